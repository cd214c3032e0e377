#include "volume/display/Display3DMetalViewNS.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <map>

namespace {

// The program's shader functions by name.
const std::map<std::string, const char*>& shaderLibrary()
{
    static const std::map<std::string, const char*> lib = {
        {"I3DVertexShader", R"(#version 450 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 normal;
layout(location = 2) in vec4 ambientColour;
layout(location = 3) in vec4 diffuseColour;
layout(location = 4) in vec4 specularColour;
layout(location = 5) in float shininess;
uniform mat4 model;
uniform mat4 shift;
uniform mat3 normalMatrix;
uniform mat4 viewProjection;
uniform vec3 eye;
out vec3 worldNormal;
out vec3 worldPosition;
out vec4 ambient;
out vec4 diffuse;
out vec4 specular;
out float shine;
void main() {
    vec4 w = model * vec4(position.xyz, 1.0);
    worldPosition = w.xyz;
    worldNormal = normalMatrix * normal.xyz;
    ambient = ambientColour;
    diffuse = diffuseColour;
    specular = specularColour;
    shine = shininess;
    gl_Position = shift * viewProjection * w;
})"},
        {"I3DFragmentShader", R"(#version 450 core
in vec3 worldNormal;
in vec3 worldPosition;
in vec4 ambient;
in vec4 diffuse;
in vec4 specular;
in float shine;
uniform vec3 eye;
uniform vec3 lightVector;
uniform vec3 ambientLight;
uniform vec3 diffuseLight;
uniform vec3 specularLight;
uniform int lightingOn;
uniform int drawingAxes;
out vec4 colour;
void main() {
    if (drawingAxes != 0) { colour = vec4(1.0, 1.0, 1.0, 1.0); return; }
    if (lightingOn == 0) { colour = vec4(diffuse.rgb, 1.0); return; }
    vec3 n = normalize(worldNormal);
    vec3 l = normalize(lightVector);
    float d = abs(dot(n, l));
    vec3 v = normalize(eye - worldPosition);
    vec3 r = reflect(-l, faceforward(n, -l, n));
    float s = pow(max(dot(r, v), 0.0), shine);
    vec3 c = ambientLight * ambient.rgb + diffuseLight * diffuse.rgb * d + specularLight * specular.rgb * s;
    colour = vec4(c, 1.0);
})"},
        {"QDTTextureVertexShader", R"(#version 450 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec2 textureCoordinate;
uniform mat4 transform;
out vec2 uv;
void main() {
    uv = textureCoordinate;
    gl_Position = transform * vec4(position.xyz, 1.0);
})"},
        {"QDTTextureFragmentShader", R"(#version 450 core
in vec2 uv;
uniform sampler2D picture;
out vec4 colour;
void main() {
    colour = texture(picture, uv);
})"},
    };
    return lib;
}

} // namespace

struct Display3DMetalView::Pipeline {
    std::string vertex, fragment;
    std::unique_ptr<QOpenGLShaderProgram> program;
    bool made = false;
};

Display3DMetalView::Display3DMetalView(QWidget* parent)
    : QOpenGLWidget(parent), vertexPipeline_(std::make_unique<Pipeline>()), texturePipeline_(std::make_unique<Pipeline>())
{
    QSurfaceFormat f;
    f.setVersion(4, 5);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setDepthBufferSize(32);
    f.setStencilBufferSize(8);
    setFormat(f);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
}

Display3DMetalView::~Display3DMetalView()
{
    // The programs belong to the view's context.
    if (context()) {
        makeCurrent();
        vertexPipeline_.reset();
        texturePipeline_.reset();
        doneCurrent();
    }
}

const char* Display3DMetalView::shaderSource(const std::string& name)
{
    auto it = shaderLibrary().find(name);
    return it == shaderLibrary().end() ? nullptr : it->second;
}

QOpenGLShaderProgram* Display3DMetalView::pipeline(Pipeline& p, const std::string& vertex, const std::string& fragment)
{
    if (p.made && p.vertex == vertex && p.fragment == fragment)
        return p.program.get();
    p.vertex = vertex;
    p.fragment = fragment;
    p.made = true;
    p.program.reset();
    const char* vs = shaderSource(vertex);
    const char* fs = shaderSource(fragment);
    if (!vs || !fs || !context())
        return nullptr;
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, vs) ||
        !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fs) || !program->link())
        return nullptr;
    p.program = std::move(program);
    return p.program.get();
}

QOpenGLShaderProgram* Display3DMetalView::pipelineStateVertexWithVertexShaderName(const std::string& v, const std::string& f)
{
    return pipeline(*vertexPipeline_, v, f);
}

QOpenGLShaderProgram* Display3DMetalView::pipelineStateTextureWithVertexShaderName(const std::string& v, const std::string& f)
{
    return pipeline(*texturePipeline_, v, f);
}

void Display3DMetalView::useVertexState()
{
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void Display3DMetalView::useTextureState()
{
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_COLOR, GL_ONE);
}

QImage Display3DMetalView::metalViewImage()
{
    if (!context())
        return QImage();
    return grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
}

void Display3DMetalView::initializeGL()
{
    initializeOpenGLFunctions();
}

void Display3DMetalView::paintGL()
{
    if (drawDelegate)
        drawDelegate(*this);
    else {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
}

void Display3DMetalView::resizeGL(int w, int h)
{
    if (resized)
        resized(w, h);
}

void Display3DMetalView::mousePressEvent(QMouseEvent* e)
{
    setFocus();
    if (mousePressed)
        mousePressed(e);
}

void Display3DMetalView::mouseMoveEvent(QMouseEvent* e)
{
    if ((e->buttons() & Qt::LeftButton) && mouseDragged)
        mouseDragged(e);
}

void Display3DMetalView::mouseReleaseEvent(QMouseEvent* e)
{
    if (mouseReleased)
        mouseReleased(e);
}

void Display3DMetalView::wheelEvent(QWheelEvent* e)
{
    if (wheelTurned)
        wheelTurned(e);
}

namespace {

// The modifiers after the key event: the window system may report those from
// before the key went down or up.
Qt::KeyboardModifiers after(QKeyEvent* e, bool down)
{
    const Qt::KeyboardModifier k = e->key() == Qt::Key_Control ? Qt::ControlModifier : Qt::MetaModifier;
    Qt::KeyboardModifiers m = e->modifiers();
    return down ? (m | k) : (m & ~Qt::KeyboardModifiers(k));
}

} // namespace

void Display3DMetalView::keyPressEvent(QKeyEvent* e)
{
    if (modifiersChanged && !e->isAutoRepeat() && (e->key() == Qt::Key_Control || e->key() == Qt::Key_Meta))
        modifiersChanged(after(e, true));
    QOpenGLWidget::keyPressEvent(e);
}

void Display3DMetalView::keyReleaseEvent(QKeyEvent* e)
{
    if (modifiersChanged && !e->isAutoRepeat() && (e->key() == Qt::Key_Control || e->key() == Qt::Key_Meta))
        modifiersChanged(after(e, false));
    QOpenGLWidget::keyReleaseEvent(e);
}
