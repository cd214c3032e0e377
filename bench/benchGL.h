#pragma once
// The OpenGL set-up of the GL benchmarks: a window of side x side pixels with
// an OpenGL 4.5 core context of the 3-D views' format (depth and stencil, no
// wait for the vertical blank), programs made from the program's named
// shader functions, and a frame that is cleared, drawn, swapped and finished.
// Run under xvfb-run: the frames go through Mesa's software renderer to the X
// server as the program's windows do.
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QSurfaceFormat>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "volume/display/Display3DMetalViewNS.h"

class BenchGL {
public:
    explicit BenchGL(int side) : side_(side)
    {
        QSurfaceFormat f;
        f.setVersion(4, 5);
        f.setProfile(QSurfaceFormat::CoreProfile);
        f.setDepthBufferSize(24);
        f.setStencilBufferSize(8);
        f.setSwapInterval(0);
        window_.setSurfaceType(QSurface::OpenGLSurface);
        window_.setFormat(f);
        window_.resize(side, side);
        window_.show();
        context_.setFormat(f);
        if (!context_.create() || !context_.makeCurrent(&window_))
            return;
        const QSurfaceFormat got = context_.format();
        if (got.majorVersion() * 10 + got.minorVersion() < 45)
            return;
        gl = context_.extraFunctions();
        ok = true;
    }
    ~BenchGL()
    {
        if (context_.makeCurrent(&window_)) {
            programs_.clear();
            context_.doneCurrent();
        }
    }
    BenchGL(const BenchGL&) = delete;
    BenchGL& operator=(const BenchGL&) = delete;

    // The program of two named shader functions; null when one does not compile.
    QOpenGLShaderProgram* program(const std::string& vertex, const std::string& fragment)
    {
        auto p = std::make_unique<QOpenGLShaderProgram>();
        if (!p->addShaderFromSourceCode(QOpenGLShader::Vertex, Display3DMetalView::shaderSource(vertex)) ||
            !p->addShaderFromSourceCode(QOpenGLShader::Fragment, Display3DMetalView::shaderSource(fragment)) ||
            !p->link())
            return nullptr;
        programs_.push_back(std::move(p));
        return programs_.back().get();
    }

    bool makeCurrent() { return context_.makeCurrent(&window_); }

    // The start of a frame: the window's frame buffer cleared to black.
    void beginFrame()
    {
        context_.makeCurrent(&window_);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, context_.defaultFramebufferObject());
        gl->glViewport(0, 0, side_, side_);
        gl->glClearColor(0, 0, 0, 1);
        gl->glClearDepthf(1);
        gl->glClearStencil(0);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    // The end of a frame: swapped to the window and finished.
    void endFrame()
    {
        context_.swapBuffers(&window_);
        gl->glFinish();
    }

    QOpenGLExtraFunctions* gl = nullptr;
    bool ok = false;

private:
    int side_;
    QWindow window_;
    QOpenGLContext context_;
    std::vector<std::unique_ptr<QOpenGLShaderProgram>> programs_;
};
