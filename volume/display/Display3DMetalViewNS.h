#pragma once
// The drawing view of the 3-D windows: an OpenGL 4.5 core view (Mesa's
// software renderer where there is no GPU) that keeps the two shader programs
// the windows use, one for coloured geometry and one for textured quads, made
// from the program's shader sources by name and cached by the names. The
// window controller draws in it on demand; the view gives the picture of its
// frame buffer for copies, layouts and movies.
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>

#include <functional>
#include <memory>
#include <string>

#include "platform/value.h"

class QOpenGLShaderProgram;

// A picture as a texture of 8 bits a sample (16-bit pictures are reduced) with
// its mipmaps, rows from the top at texture coordinate 0; into texture when
// given (its storage replaced), else a new one. 0 for an empty picture; the
// caller deletes it with glDeleteTextures. The context is current.
GLuint textureFromPicture(QOpenGLExtraFunctions& gl, const QImage& picture, GLuint texture = 0);

// A textured quad of a program with attributes 0 (position) and 1 (texture
// coordinate), uniform "transform" and sampler "picture" (unit 0), drawn as a
// strip of its four corners; the caller has bound the program and set the
// state. Its buffers live in the context it was first drawn in.
class TexturedQuad {
public:
    void draw(QOpenGLExtraFunctions& gl, QOpenGLShaderProgram& program, const float vertices[4][4], const float uv[4][2],
              const float matrix[16], GLuint texture);
    // Deletes the buffers (the context current).
    void release(QOpenGLExtraFunctions& gl);

private:
    GLuint vao_ = 0, vbo_[2] = {0, 0};
};

class Display3DMetalView : public QOpenGLWidget, public QOpenGLExtraFunctions {
public:
    explicit Display3DMetalView(QWidget* parent = nullptr);
    ~Display3DMetalView() override;

    // The program for coloured geometry (depth test, alpha blending) and the
    // one for textured quads (additive blending, no depth); the cached one
    // when both names are those asked for last, none when a name is not in
    // the shader sources or the program does not link.
    QOpenGLShaderProgram* pipelineStateVertexWithVertexShaderName(const std::string& vertex, const std::string& fragment);
    QOpenGLShaderProgram* pipelineStateTextureWithVertexShaderName(const std::string& vertex, const std::string& fragment);
    // The GLSL source of a named shader function; null for a name it lacks.
    static const char* shaderSource(const std::string& name);

    // Sets the state of coloured-geometry drawing (depth test less, depth
    // writes, alpha blending) or of additive texture drawing.
    void useVertexState();
    void useTextureState();

    // The picture of the frame buffer (RGBA, 8 bits a sample), empty before
    // the view has a context.
    QImage metalViewImage();

    // The two above in the view's context (0 for a texture without one).
    GLuint textureFromPicture(const QImage& picture, GLuint texture = 0);
    void drawTexturedQuad(QOpenGLShaderProgram& program, const float vertices[4][4], const float uv[4][2],
                          const float matrix[16], GLuint texture);
    // Clears colour and depth to a "backgroundColor" value (an array r, g, b[,
    // a] of 0-1; black for anything else). The context is current.
    void clearToBackground(const kv::Value& colour);
    // A premultiplied picture (8-bit RGBA, the first row at the top) over the
    // whole view, covering what is drawn by its alpha; its texture is kept in
    // texture (made when 0). The context is current.
    void drawPictureOverView(const QImage& picture, GLuint& texture);
    // A picture of width x height drawn by draw into a canvas made current
    // for it (transparent black first): the image drawings of the 3-D windows.
    // Null when draw answers an error or the size is empty.
    static QImage pictureFromDrawing(int width, int height, const std::function<int()>& draw);

    // Called in the view's paint with its context current.
    std::function<void(Display3DMetalView&)> drawDelegate;
    std::function<void(QMouseEvent*)> mousePressed, mouseDragged, mouseReleased;
    std::function<void(QWheelEvent*)> wheelTurned;
    std::function<void(Qt::KeyboardModifiers)> modifiersChanged;
    std::function<void(int width, int height)> resized;

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    struct Pipeline;
    QOpenGLShaderProgram* pipeline(Pipeline& p, const std::string& vertex, const std::string& fragment);
    std::unique_ptr<Pipeline> vertexPipeline_, texturePipeline_;
    TexturedQuad quad_;
};
