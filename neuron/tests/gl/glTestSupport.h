#pragma once
// The OpenGL tests' drawing surface (run under xvfb-run with Mesa's software
// OpenGL): a compatibility context on an offscreen surface drawing into a
// framebuffer of side x side pixels with a depth buffer, cleared to black,
// with pixels read back by glReadPixels and the whole frame as a picture.
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <memory>

class GlFrame {
public:
    explicit GlFrame(int side) : side_(side)
    {
        QSurfaceFormat f;
        f.setVersion(2, 1);
        f.setProfile(QSurfaceFormat::CompatibilityProfile);
        f.setDepthBufferSize(24);
        surface_.setFormat(f);
        surface_.create();
        context_.setFormat(f);
        if (!context_.create() || !context_.makeCurrent(&surface_))
            return;
        fbo_ = std::make_unique<QOpenGLFramebufferObject>(side, side, QOpenGLFramebufferObject::Depth);
        if (!fbo_->bind())
            return;
        glViewport(0, 0, side, side);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ok = true;
    }
    ~GlFrame()
    {
        if (context_.makeCurrent(&surface_))
            fbo_.reset();
    }
    GlFrame(const GlFrame&) = delete;
    GlFrame& operator=(const GlFrame&) = delete;

    // The pixel at column x, row y counted from the bottom.
    std::array<int, 3> pixel(int x, int y)
    {
        glFinish();
        GLubyte p[4] = {0, 0, 0, 0};
        glReadPixels(std::clamp(x, 0, side_ - 1), std::clamp(y, 0, side_ - 1), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    // The frame, upright.
    QImage picture()
    {
        glFinish();
        return fbo_->toImage().convertToFormat(QImage::Format_RGB888);
    }
    int side() const { return side_; }
    bool ok = false;

private:
    int side_;
    QOffscreenSurface surface_;
    QOpenGLContext context_;
    std::unique_ptr<QOpenGLFramebufferObject> fbo_;
};
