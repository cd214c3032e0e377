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

class QOpenGLShaderProgram;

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
};
