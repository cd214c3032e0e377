/*
 * Draws a 3-D window's contents with OpenGL: it holds the shader sources, builds programs from
 * them on demand, and offers helpers for blend state, textures, quads, backgrounds and pictures
 * made on a canvas. On a repaint the widget hands itself to the drawing callback, which can ask
 * for a program by shader names, choose a state and draw. The GL helpers need this view's context
 * to be current, as it is during that callback. Size, mouse, wheel and modifier events are passed
 * on to optional callbacks; an unset one is skipped.
 */
#include "volume/display/Display3DMetalViewNS.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <map>

#include "platform/canvas.h"
#include "platform/qt/qtCanvas.h"

namespace {

// A plane with a picture: corners transformed by one matrix, the picture sampled.
const char* const kTextureVertexShader = R"(#version 450 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec2 textureCoordinate;
uniform mat4 transform;
out vec2 uv;
void main() {
    uv = textureCoordinate;
    gl_Position = transform * vec4(position.xyz, 1.0);
})";
// The sample is written unchanged, so the blend function set before the draw decides how it
// combines with what is already there. Three library names share this source.
const char* const kTextureFragmentShader = R"(#version 450 core
in vec2 uv;
uniform sampler2D picture;
out vec4 colour;
void main() {
    colour = texture(picture, uv);
})";

// Geometry of one colour: positions transformed by one matrix.
const char* const kFlatVertexShader = R"(#version 450 core
layout(location = 0) in vec3 position;
uniform mat4 mvp;
void main() {
    gl_Position = mvp * vec4(position, 1.0);
})";
// Writes the uniform colour without lighting; the ray-casting axes and the overlay both use it.
const char* const kFlatFragmentShader = R"(#version 450 core
uniform vec4 colour;
out vec4 fragment;
void main() {
    fragment = colour;
})";

// The program's shader functions by name.
const std::map<std::string, const char*>& shaderLibrary()
{
    // Built on first use and kept until exit. SSVertexShader unpacks eight bytes a triangle: three
    // 16-bit coordinates of the first corner, then 16 bits whose lower twelve hold the offsets of
    // the other two corners, two signed bits an axis (-2 to 1, so binary 11 is -1). Normals take
    // seven bytes a triangle, nine signed six-bit fields in 54 of 56 bits; the field at bit 30
    // takes two bits from the low word and four from the high one. A negative lightingMode reads
    // plain 16-bit triples instead. Buffers filled for these blocks must match their std430 and
    // std140 layouts.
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
        {"SSVertexShader", R"(#version 450 core
layout(std430, binding = 1) readonly buffer Triangles { uint tri[]; };
layout(std430, binding = 4) readonly buffer Normals { uint nrm[]; };
layout(std140, binding = 2) uniform SSDrawUniforms {
    mat4 model; mat4 scaleShift; mat3 normalMatrix;
    uvec2 color; uvec2 color2; uvec2 specular; float shininess; float reserved; int lightingMode;
} D;
layout(std140, binding = 3) uniform SSEyeUniforms {
    vec4 eye; mat4 viewProjection; uvec2 lightDirection; uvec2 ambient; uvec2 diffuse; uvec2 lightColor;
    float opacity; uint distanceAware;
} E;
out vec3 worldNormal;
out vec3 worldPosition;
int s16(uint v) { return int(v << 16) >> 16; }
int two(uint w, int b) { return int(w << (30 - b)) >> 30; }
uint byteAt(uint i) { return (nrm[i >> 2] >> ((i & 3u) * 8u)) & 255u; }
int field6(uint lo, uint hi, int p) {
    uint v = p < 32 ? ((lo >> p) | (p > 26 ? (hi << (32 - p)) : 0u)) : (hi >> (p - 32));
    return int((v & 63u) << 26) >> 26;
}
void main() {
    uint v = uint(gl_VertexID);
    vec3 p;
    vec3 n = vec3(0.0, 0.0, 1.0);
    if (D.lightingMode < 0) {
        uint b = v * 6u;  // three int16 a vertex
        uint w0 = tri[b >> 2], w1 = tri[(b + 4u) >> 2];
        uint x = (b & 2u) == 0u ? w0 & 65535u : w0 >> 16;
        uint y = (b & 2u) == 0u ? w0 >> 16 : w1 & 65535u;
        uint z = (b & 2u) == 0u ? w1 & 65535u : w1 >> 16;
        p = vec3(s16(x), s16(y), s16(z));
    } else {
        uint t = v / 3u, j = v % 3u;
        uint a = tri[2u * t], c = tri[2u * t + 1u];
        ivec3 q = ivec3(s16(a & 65535u), s16(a >> 16), s16(c & 65535u));
        uint w = c >> 16;
        if (j > 0u) {
            int o = int(j - 1u) * 6;
            q += ivec3(two(w, o), two(w, o + 2), two(w, o + 4));
        }
        p = vec3(q);
        if (D.lightingMode == 1) {
            uint b = t * 7u;
            uint lo = byteAt(b) | (byteAt(b + 1u) << 8) | (byteAt(b + 2u) << 16) | (byteAt(b + 3u) << 24);
            uint hi = byteAt(b + 4u) | (byteAt(b + 5u) << 8) | (byteAt(b + 6u) << 16);
            int base = int(j) * 18;
            n = vec3(field6(lo, hi, base), field6(lo, hi, base + 6), field6(lo, hi, base + 12));
        }
    }
    vec4 world = D.model * vec4(p, 1.0);
    worldPosition = world.xyz;
    worldNormal = D.normalMatrix * n;
    gl_Position = D.scaleShift * E.viewProjection * world;
})"},
        {"SSFragmentShader", R"(#version 450 core
layout(std140, binding = 2) uniform SSDrawUniforms {
    mat4 model; mat4 scaleShift; mat3 normalMatrix;
    uvec2 color; uvec2 color2; uvec2 specular; float shininess; float reserved; int lightingMode;
} D;
layout(std140, binding = 3) uniform SSEyeUniforms {
    vec4 eye; mat4 viewProjection; uvec2 lightDirection; uvec2 ambient; uvec2 diffuse; uvec2 lightColor;
    float opacity; uint distanceAware;
} E;
in vec3 worldNormal;
in vec3 worldPosition;
out vec4 colour;
vec3 h3(uvec2 v) { return vec3(unpackHalf2x16(v.x), unpackHalf2x16(v.y).x); }
void main() {
    vec3 base = h3(D.color);
    if (D.lightingMode < 0) { colour = vec4(base, 1.0); return; }
    float alpha = E.opacity;
    if (E.distanceAware != 0u) {
        // Nearer surfaces stay more opaque than those far behind them.
        float d = length(E.eye.xyz - worldPosition) / max(length(E.eye.xyz), 1e-6);
        alpha = clamp(alpha * (1.5 - 0.5 * d), 0.0, 1.0);
    }
    if (D.lightingMode == 0) { colour = vec4(base, alpha); return; }
    vec3 n = normalize(worldNormal);
    vec3 l = normalize(h3(E.lightDirection));
    float diff = abs(dot(n, l));
    vec3 v = normalize(E.eye.xyz - worldPosition);
    vec3 r = reflect(-l, faceforward(n, -l, n));
    float spec = pow(max(dot(r, v), 0.0), D.shininess);
    vec3 c = h3(E.ambient) * base + h3(E.diffuse) * base * diff + h3(D.specular) * h3(E.lightColor) * spec * 0.3;
    colour = vec4(c, alpha);
})"},
        // The axes of the ray-casting window: lines in texture coordinates of the volume.
        {"RaycastVertexShader", kFlatVertexShader},
        {"RaycastFragmentShader", kFlatFragmentShader},
        // What an image draws over its plane in the stacked-plane window.
        {"OverlayVertexShader", kFlatVertexShader},
        {"OverlayFragmentShader", kFlatFragmentShader},
        // The pictures of the windows that compute their view on the CPU.
        {"PictureVertexShader", kTextureVertexShader},
        {"PictureFragmentShader", kTextureFragmentShader},
        // The QDot tracks: one mesh (sphere or cube) per instance centre, the
        // instance being the vertex id divided by the mesh's vertex count; a
        // count of 0 draws the mesh buffer as it is (the axes), unlit.
        {"QDTSphereShader", R"(#version 450 core
layout(std430, binding = 1) readonly buffer Centres { float centre[]; };
layout(std430, binding = 4) readonly buffer Mesh { float mesh[]; };
layout(std140, binding = 2) uniform QDTUniforms {
    mat4 transform; mat4 model; mat4 normalMatrix;
    vec4 ambient; vec4 diffuse; vec4 specular; float shininess; int meshCount;
} U;
out vec3 worldNormal;
out vec3 worldPosition;
void main() {
    uint v = uint(gl_VertexID);
    vec3 p;
    vec3 n = vec3(0.0, 0.0, 1.0);
    if (U.meshCount == 0) {
        p = vec3(mesh[3u * v], mesh[3u * v + 1u], mesh[3u * v + 2u]);
    } else {
        uint count = uint(U.meshCount);
        uint i = v / count, k = v % count;
        vec3 m = vec3(mesh[3u * k], mesh[3u * k + 1u], mesh[3u * k + 2u]);
        n = length(m) > 0.0 ? normalize(m) : n;
        p = m + vec3(centre[3u * i], centre[3u * i + 1u], centre[3u * i + 2u]);
    }
    vec4 w = U.model * vec4(p, 1.0);
    worldPosition = w.xyz;
    worldNormal = mat3(U.normalMatrix) * n;
    gl_Position = U.transform * w;
})"},
        {"QDTFragmentShader", R"(#version 450 core
layout(std140, binding = 2) uniform QDTUniforms {
    mat4 transform; mat4 model; mat4 normalMatrix;
    vec4 ambient; vec4 diffuse; vec4 specular; float shininess; int meshCount;
} U;
in vec3 worldNormal;
in vec3 worldPosition;
out vec4 colour;
void main() {
    if (U.meshCount == 0) { colour = vec4(U.diffuse.rgb, 1.0); return; }
    vec3 n = normalize(worldNormal);
    vec3 l = normalize(vec3(0.3, 0.5, 1.0));
    vec3 e = vec3(0.0, 0.0, 1.0);
    float d = max(dot(n, l), 0.0);
    vec3 h = normalize(l + e);
    float s = pow(max(dot(n, h), 0.0), max(U.shininess, 0.01));
    vec3 c = 0.4 * U.ambient.rgb + 0.2 * U.diffuse.rgb + U.diffuse.rgb * d + U.specular.rgb * s;
    colour = vec4(min(c, vec3(1.0)), 1.0);
})"},
        // The textured planes of both 3-D windows that show the image itself.
        {"QDTTextureVertexShader", kTextureVertexShader},
        {"QDTTextureFragmentShader", kTextureFragmentShader},
        {"SSTextureVertexShader", kTextureVertexShader},
        {"SSTextureFragmentShader", kTextureFragmentShader},
    };
    return lib;
}

} // namespace

// A cache slot for one linked program, keyed by the pair of shader names it was built from.
struct Display3DMetalView::Pipeline {
    std::string vertex, fragment;
    std::unique_ptr<QOpenGLShaderProgram> program;
    // Set as soon as a build is tried, so made with a null program is a remembered failure and not
    // a reason to compile again on the next frame.
    bool made = false;
};

// Two slots let a frame switch between geometry and textured planes without rebuilding a program
// at each switch.
Display3DMetalView::Display3DMetalView(QWidget* parent)
    : QOpenGLWidget(parent), vertexPipeline_(std::make_unique<Pipeline>()), texturePipeline_(std::make_unique<Pipeline>())
{
    // The format is a request that counts only if set before the widget creates its context.
    // Version 4.5 core matches the "#version 450 core" line of the shaders; the depth size
    // actually granted may differ.
    QSurfaceFormat f;
    f.setVersion(4, 5);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setDepthBufferSize(32);
    f.setStencilBufferSize(8);
    setFormat(f);
    // The modifier callbacks depend on key events, which reach the widget only while it has the
    // keyboard focus.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
}

Display3DMetalView::~Display3DMetalView()
{
    // The programs belong to the view's context.
    if (context()) {
        // GL objects can be deleted only with their context current, so both programs and the quad
        // are freed here and not left to the member destructors, which run after doneCurrent. A
        // view that never got a context has nothing to free.
        makeCurrent();
        vertexPipeline_.reset();
        texturePipeline_.reset();
        quad_.release(*this);
        doneCurrent();
    }
}

const char* Display3DMetalView::shaderSource(const std::string& name)
{
    // The answer points at a literal, so it stays valid for the whole run; an unknown name answers
    // null, which pipeline treats as a failed build.
    auto it = shaderLibrary().find(name);
    return it == shaderLibrary().end() ? nullptr : it->second;
}

// Answers the slot's program if the same two names are asked for again, and otherwise compiles and
// links a new one. A slot holds one pair, so asking for A, B and then A again builds three times.
// The pointer belongs to the slot and is good only until the slot is asked for another pair;
// callers must check it for null.
QOpenGLShaderProgram* Display3DMetalView::pipeline(Pipeline& p, const std::string& vertex, const std::string& fragment)
{
    if (p.made && p.vertex == vertex && p.fragment == fragment)
        return p.program.get();
    p.vertex = vertex;
    p.fragment = fragment;
    p.made = true;
    // The old program goes before the new one is tried, so a failed build leaves null and not a
    // program that belongs to other names.
    p.program.reset();
    const char* vs = shaderSource(vertex);
    const char* fs = shaderSource(fragment);
    if (!vs || !fs || !context())
        return nullptr;
    // A local pointer owns the program until linking succeeds; on an early return it is destroyed
    // and the slot stays empty.
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, vs) ||
        !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fs) || !program->link())
        return nullptr;
    p.program = std::move(program);
    return p.program.get();
}

// Uses the geometry slot, so it does not displace the program held for textures.
QOpenGLShaderProgram* Display3DMetalView::pipelineStateVertexWithVertexShaderName(const std::string& v, const std::string& f)
{
    return pipeline(*vertexPipeline_, v, f);
}

QOpenGLShaderProgram* Display3DMetalView::pipelineStateTextureWithVertexShaderName(const std::string& v, const std::string& f)
{
    return pipeline(*texturePipeline_, v, f);
}

// State for solid and translucent geometry. A fragment passes only if it is nearer than the stored
// depth, so at equal depth the first one drawn stays. Translucent fragments write depth too, which
// makes the drawing order matter: a near surface drawn first hides those behind it.
void Display3DMetalView::useVertexState()
{
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glEnable(GL_BLEND);
    // Ordinary alpha blending: red 1 with alpha 0.25 over red 0 gives 0.25.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// State for planes that add their light. With the depth test off no plane hides another, and depth
// is not written either, so the order of the planes does not change the sum.
void Display3DMetalView::useTextureState()
{
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // The source is multiplied by itself and added to what is there: 0.5 adds 0.25 while 1.0 adds
    // 1.0, so dim parts of a picture fade more than bright ones.
    glBlendFunc(GL_SRC_COLOR, GL_ONE);
}

// grabFramebuffer renders the view again before reading it back, so the drawing callback runs
// during this call. The result has its bytes in the order red, green, blue, alpha; without a
// context it is a null image.
QImage Display3DMetalView::metalViewImage()
{
    if (!context())
        return QImage();
    return grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
}

// Uploads a picture and answers the texture's name. Passing 0 creates a texture; passing an
// earlier name refills that one, even at another size. The caller keeps the name and owns the
// texture. A null picture answers 0 and leaves the passed texture alone.
GLuint textureFromPicture(QOpenGLExtraFunctions& gl, const QImage& picture, GLuint texture)
{
    if (picture.isNull())
        return 0;
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    if (!texture)
        gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The row length is counted in pixels, not bytes: a line of 20 bytes is 5 pixels of four
    // bytes.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, int(rgba.bytesPerLine() / 4));
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rgba.width(), rgba.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    rgba.constBits());
    // The unpack setting belongs to the context, so it is put back to 0; left set, it would skew
    // later uploads of another width.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Planes seen from afar read their smaller levels: far less memory to fetch.
    gl.glGenerateMipmap(GL_TEXTURE_2D);
    // Reads the closest smaller level and interpolates within it. This filter needs the complete
    // set of levels generated just above.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps interpolation at a border from mixing in texels of the opposite edge.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// Draws four corners as a strip, with one texture coordinate for each. The program must already be
// bound, because the uniforms are written to the program in use. The matrix is read column by
// column, as it is passed without transposing.
void TexturedQuad::draw(QOpenGLExtraFunctions& gl, QOpenGLShaderProgram& program, const float vertices[4][4],
                        const float uv[4][2], const float matrix[16], GLuint texture)
{
    // The vertex array and its buffers are made on the first draw, when a context is surely
    // current. The array remembers the attribute layout, so later draws only refill the buffers.
    if (!vao_) {
        gl.glGenVertexArrays(1, &vao_);
        gl.glGenBuffers(2, vbo_);
        gl.glBindVertexArray(vao_);
        gl.glBindBuffer(GL_ARRAY_BUFFER, vbo_[0]);
        gl.glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(float), nullptr, GL_STREAM_DRAW);
        gl.glEnableVertexAttribArray(0);
        // The attribute takes its data from the buffer bound at this moment, so vbo_[0] has to be
        // bound before this call and vbo_[1] before the one for attribute 1. The strides are four
        // floats (16 bytes) and two floats (8 bytes).
        gl.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        gl.glBindBuffer(GL_ARRAY_BUFFER, vbo_[1]);
        gl.glBufferData(GL_ARRAY_BUFFER, 8 * sizeof(float), nullptr, GL_STREAM_DRAW);
        gl.glEnableVertexAttribArray(1);
        gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    }
    gl.glBindVertexArray(vao_);
    gl.glBindBuffer(GL_ARRAY_BUFFER, vbo_[0]);
    gl.glBufferSubData(GL_ARRAY_BUFFER, 0, 16 * sizeof(float), vertices);
    gl.glBindBuffer(GL_ARRAY_BUFFER, vbo_[1]);
    gl.glBufferSubData(GL_ARRAY_BUFFER, 0, 8 * sizeof(float), uv);
    gl.glUniformMatrix4fv(program.uniformLocation("transform"), 1, GL_FALSE, matrix);
    // The sampler gets the number of a texture unit, not a texture name; 0 matches GL_TEXTURE0,
    // where the texture is bound next.
    gl.glUniform1i(program.uniformLocation("picture"), 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // The strip makes its triangles from corners 0, 1, 2 and 1, 2, 3, so the corners must come in
    // zigzag order and not around the outline.
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl.glBindVertexArray(0);
}

// Needs the context the objects were made in to be current. A second call does nothing, and since
// vao_ is back to 0 a later draw would make the objects anew.
void TexturedQuad::release(QOpenGLExtraFunctions& gl)
{
    if (!vao_)
        return;
    gl.glDeleteVertexArrays(1, &vao_);
    gl.glDeleteBuffers(2, vbo_);
    vao_ = 0;
}

GLuint Display3DMetalView::textureFromPicture(const QImage& picture, GLuint texture)
{
    // The leading colons choose the free function; without them the member would be found instead.
    return context() ? ::textureFromPicture(*this, picture, texture) : 0;
}

void Display3DMetalView::drawTexturedQuad(QOpenGLShaderProgram& program, const float vertices[4][4],
                                          const float uv[4][2], const float matrix[16], GLuint texture)
{
    quad_.draw(*this, program, vertices, uv, matrix, texture);
}

// Takes an array of three or four numbers as red, green, blue and optional alpha: [0.2, 0.4, 0.6]
// clears to that colour with alpha 1. Anything else, such as an array of two, gives opaque black.
// Depth is cleared along with the colour, so this comes before the geometry of a frame.
void Display3DMetalView::clearToBackground(const kv::Value& v)
{
    const bool given = v.isArray() && v.size() >= 3;
    auto at = [&](std::size_t i, double fallback) { return given && v.size() > i ? float(v.at(i).doubleValue()) : float(fallback); };
    glClearColor(at(0, 0), at(1, 0), at(2, 0), at(3, 1));
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void Display3DMetalView::drawPictureOverView(const QImage& picture, GLuint& texture)
{
    QOpenGLShaderProgram* prog = pipelineStateTextureWithVertexShaderName("PictureVertexShader", "PictureFragmentShader");
    if (!prog || picture.isNull())
        return;
    // The texture name goes back through the reference, so the caller's next call refills the same
    // texture and does not create another.
    texture = textureFromPicture(picture, texture);
    // This comes before the blend function below, which replaces the additive one set here; in the
    // other order the additive one would stay.
    useTextureState();
    // Premultiplied: the picture covers what lies behind it by its alpha.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    prog->bind();
    // The corners are already in clip coordinates, hence the identity matrix. Top left (-1, 1) is
    // paired with texture coordinate (0, 0), where the picture's first row was uploaded, so the
    // picture stands upright without a flip.
    const float corners[4][4] = {{-1, 1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}, {1, -1, 0, 1}};
    const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    drawTexturedQuad(*prog, corners, uv, identity, texture);
    prog->release();
}

// Runs a drawing function against an image instead of the screen. The function draws on the
// current canvas and answers 0 for success; another answer discards the picture. A size of zero or
// less, or an image that cannot be allocated, gives a null picture without calling it.
QImage Display3DMetalView::pictureFromDrawing(int width, int height, const std::function<int()>& draw)
{
    if (width <= 0 || height <= 0)
        return QImage();
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return QImage();
    // A new QImage has undefined pixels, so it is cleared first; whatever the drawing leaves
    // untouched stays transparent.
    picture.fill(Qt::transparent);
    int st;
    {
        // The inner block ends the scope and then the canvas before the picture is returned, so
        // nothing is still drawing on it by then.
        kv::QtImageCanvas canvas(picture);
        kv::CurrentCanvasScope scope(canvas);
        st = draw();
    }
    return st == 0 ? picture : QImage();
}

void Display3DMetalView::initializeGL()
{
    // Qt calls this once, with the context current, before the first resize and paint. The gl
    // functions used through this object cannot be called until they are resolved here.
    initializeOpenGLFunctions();
}

// Qt has made the context current and bound the widget's framebuffer before this call, so the
// callback can draw at once. Without a callback the view is cleared to black.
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
    // Taking the focus on a press makes sure that a Ctrl key pressed afterwards reaches this view.
    setFocus();
    if (mousePressed)
        mousePressed(e);
}

void Display3DMetalView::mouseMoveEvent(QMouseEvent* e)
{
    // For a move event Qt reports the held buttons in buttons(), while button() names none, so the
    // held set is tested. Moves with only another button down are not passed on as drags.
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
    // Expects an event for Control or Meta: a key other than Control is taken as Meta, and both
    // callers test for the two keys first.
    const Qt::KeyboardModifier k = e->key() == Qt::Key_Control ? Qt::ControlModifier : Qt::MetaModifier;
    Qt::KeyboardModifiers m = e->modifiers();
    // The key's own flag is forced to its new state and the others are kept: a Ctrl press reported
    // without modifiers gives Control, and a Ctrl release reported as Control and Shift gives
    // Shift.
    return down ? (m | k) : (m & ~Qt::KeyboardModifiers(k));
}

} // namespace

void Display3DMetalView::keyPressEvent(QKeyEvent* e)
{
    // Repeats of a held key are left out, so the callback runs once for a press. The event still
    // goes to the base class, whose normal key handling is kept.
    if (modifiersChanged && !e->isAutoRepeat() && (e->key() == Qt::Key_Control || e->key() == Qt::Key_Meta))
        modifiersChanged(after(e, true));
    QOpenGLWidget::keyPressEvent(e);
}

void Display3DMetalView::keyReleaseEvent(QKeyEvent* e)
{
    // Auto-repeat can send release events while the key is still down; skipping them keeps the
    // modifier from seeming to be let go.
    if (modifiersChanged && !e->isAutoRepeat() && (e->key() == Qt::Key_Control || e->key() == Qt::Key_Meta))
        modifiersChanged(after(e, false));
    QOpenGLWidget::keyReleaseEvent(e);
}
