#include "neuron/ns/src/gui/nsrender3d.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "neuron/ns/src/model/nsmodel-render.h"

namespace {

// ---- Static tables -------------------------------------------------------------------------

GLfloat g_box_vertices[8][3];
const GLuint kBoxIndices[24] = {0, 2, 3, 1, 1, 3, 7, 5, 5, 7, 6, 4, 4, 6, 2, 0, 4, 0, 1, 5, 2, 6, 7, 3};
const GLfloat kFaceNormals[6][3] = {{0, 0, -1}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
GLfloat g_box_normals[8][3] = {{-1, 1, 1},  {1, 1, 1},  {-1, -1, 1},  {1, -1, 1},
                               {-1, 1, -1}, {1, 1, -1}, {-1, -1, -1}, {1, -1, -1}};
bool g_box_normals_unit = false;

void colorOf(const NsRenderState* s)
{
    glColor3f(NS_RENDER_COLOR_R(s->color) / 255.0f, NS_RENDER_COLOR_G(s->color) / 255.0f,
              NS_RENDER_COLOR_B(s->color) / 255.0f);
}

void colorWithAlpha(const NsRenderState* s)
{
    glColor4ub(NS_RENDER_COLOR_R(s->color), NS_RENDER_COLOR_G(s->color), NS_RENDER_COLOR_B(s->color),
               NS_RENDER_COLOR_A(s->color));
}

// ---- Saved state -----------------------------------------------------------------------------

void lightingOff(NsRenderState* s)
{
    s->saved_lighting = glIsEnabled(GL_LIGHTING);
    glDisable(GL_LIGHTING);
}

void lightingRestore(const NsRenderState* s)
{
    if (s->saved_lighting)
        glEnable(GL_LIGHTING);
}

void lineWidthSet(NsRenderState* s, GLfloat w)
{
    glGetFloatv(GL_LINE_WIDTH, &s->saved_line_width);
    glLineWidth(w);
}

void smoothingOn(NsRenderState* s)
{
    s->saved_smoothing = s->smooth_lines;
    if (!s->smooth_lines)
        return;
    s->saved_line_smooth = glIsEnabled(GL_LINE_SMOOTH);
    s->saved_blend = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_SRC, &s->saved_blend_src);
    glGetIntegerv(GL_BLEND_DST, &s->saved_blend_dst);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_LINE_SMOOTH);
}

void smoothingRestore(const NsRenderState* s)
{
    if (!s->saved_smoothing)
        return;
    glBlendFunc(GLenum(s->saved_blend_src), GLenum(s->saved_blend_dst));
    if (!s->saved_blend)
        glDisable(GL_BLEND);
    if (!s->saved_line_smooth)
        glDisable(GL_LINE_SMOOTH);
}

void wireframeOn(NsRenderState* s)
{
    GLint modes[2];
    glGetIntegerv(GL_POLYGON_MODE, modes);
    s->saved_polygon_modes[0] = modes[0];
    s->saved_polygon_modes[1] = modes[1];
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
}

void wireframeRestore(const NsRenderState* s)
{
    glPolygonMode(GL_FRONT, GLenum(s->saved_polygon_modes[0]));
    glPolygonMode(GL_BACK, GLenum(s->saved_polygon_modes[1]));
}

// Wireframe and smoothing for the shapes drawn as meshes, unless filled.
void meshBegin(NsRenderState* s)
{
    if (s->filled)
        return;
    wireframeOn(s);
    smoothingOn(s);
}

void meshEnd(NsRenderState* s)
{
    if (s->filled)
        return;
    wireframeRestore(s);
    smoothingRestore(s);
}

// ---- Boxes ---------------------------------------------------------------------------------------

enum : nsint32 { kBoxSetUp = 1, kBoxLightingOff = 2 };

void boxSetup(NsRenderState* s, GLfloat width, bool skip, bool keepLighting)
{
    s->saved_box_flags = 0;
    if (!skip) {
        s->saved_box_flags |= kBoxSetUp;
        if (!keepLighting) {
            lightingOff(s);
            s->saved_box_flags |= kBoxLightingOff;
        }
        lineWidthSet(s, width);
        wireframeOn(s);
        smoothingOn(s);
    }
    if (s->vertex_arrays) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, g_box_vertices);
        if (keepLighting) {
            if (!g_box_normals_unit) {
                for (auto& n : g_box_normals) {
                    const GLfloat len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    for (GLfloat& c : n)
                        c /= len;
                }
                g_box_normals_unit = true;
            }
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(GL_FLOAT, 0, g_box_normals);
        }
    }
}

void boxTeardown(NsRenderState* s)
{
    if (s->vertex_arrays) {
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
    }
    if (s->saved_box_flags & kBoxSetUp) {
        wireframeRestore(s);
        glLineWidth(s->saved_line_width);
        smoothingRestore(s);
        if (s->saved_box_flags & kBoxLightingOff)
            lightingRestore(s);
    }
    s->saved_box_flags = 0;
}

void boxDraw(const NsRenderState* s, const GLfloat a[3], const GLfloat b[3])
{
    for (int i = 0; i < 8; ++i) {
        g_box_vertices[i][0] = (i & 1) ? b[0] : a[0];
        g_box_vertices[i][1] = (i & 2) ? b[1] : a[1];
        g_box_vertices[i][2] = (i & 4) ? b[2] : a[2];
    }
    if (s->vertex_arrays) {
        glDrawElements(GL_QUADS, 24, GL_UNSIGNED_INT, kBoxIndices);
        return;
    }
    glBegin(GL_QUADS);
    for (int f = 0; f < 6; ++f) {
        glNormal3fv(kFaceNormals[f]);
        for (int k = 0; k < 4; ++k)
            glVertex3fv(g_box_vertices[kBoxIndices[f * 4 + k]]);
    }
    glEnd();
}

// ---- Callbacks by group ----------------------------------------------------------------------------

NsVector3f voxelSize(const NsRenderState* s)
{
    return s->voxel_info ? s->voxel_info->size : NsVector3f{1, 1, 1};
}

void voxelBoxesBegin(NsRenderState* s) { boxSetup(s, 1.0f, false, false); }
void voxelBoxDraw(const NsPoint3s* c1, const NsPoint3s* c2, NsRenderState* s)
{
    const NsVector3f v = voxelSize(s);
    const GLfloat a[3] = {c1->x * v.x, c1->y * v.y, c1->z * v.z};
    const GLfloat b[3] = {c2->x * v.x, c2->y * v.y, c2->z * v.z};
    colorOf(s);
    boxDraw(s, a, b);
}

void voxelSquaresBegin(NsRenderState* s)
{
    boxSetup(s, GLfloat(s->line_width), s->filled != 0, s->lit_boxes != 0);
}
void voxelSquareDraw(const NsVector4f* p1, const NsVector4f* p2, NsRenderState* s)
{
    const GLfloat a[3] = {p1->x, p1->y, p1->z}, b[3] = {p2->x, p2->y, p2->z};
    colorOf(s);
    boxDraw(s, a, b);
}

void pointsBegin(NsRenderState* s)
{
    lightingOff(s);
    glGetFloatv(GL_POINT_SIZE, &s->saved_point_size);
    glPointSize(GLfloat(s->point_size));
    glBegin(GL_POINTS);
}
void pointDraw(const nsint8* normal, const NsVector4f* p, NsRenderState* s)
{
    colorOf(s);
    if (normal)
        glNormal3b(normal[0], normal[1], normal[2]);
    glVertex3f(p->x, p->y, p->z);
}
void pointsEnd(NsRenderState* s)
{
    glEnd();
    glPointSize(s->saved_point_size);
    lightingRestore(s);
}

void linesBegin(NsRenderState* s)
{
    lightingOff(s);
    lineWidthSet(s, GLfloat(s->line_width));
    smoothingOn(s);
    glBegin(GL_LINES);
}
void lineDraw(const NsVector4f* a, const NsVector4f* b, NsRenderState* s)
{
    colorOf(s);
    glVertex3f(a->x, a->y, a->z);
    glVertex3f(b->x, b->y, b->z);
}
void linesEnd(NsRenderState* s)
{
    glEnd();
    glLineWidth(s->saved_line_width);
    smoothingRestore(s);
    lightingRestore(s);
}

void imageDraw(const NsPoint3s*, const NsImage*, const NsImage*, const NsImage*, NsRenderState*) {}
void textDraw(const NsVector4f*, const nschar*, NsRenderState*) {}

void trianglesBegin(NsRenderState* s)
{
    meshBegin(s);
    glBegin(GL_TRIANGLES);
}
void triangleDraw(const NsVector3f* n1, const NsVector4f* p1, const NsVector3f* n2, const NsVector4f* p2,
                  const NsVector3f* n3, const NsVector4f* p3, NsRenderState* s)
{
    colorOf(s);
    glNormal3f(n1->x, n1->y, n1->z);
    glVertex3f(p1->x, p1->y, p1->z);
    glNormal3f(n2->x, n2->y, n2->z);
    glVertex3f(p2->x, p2->y, p2->z);
    glNormal3f(n3->x, n3->y, n3->z);
    glVertex3f(p3->x, p3->y, p3->z);
}
void trianglesEnd(NsRenderState* s)
{
    glEnd();
    meshEnd(s);
}

void buildSphereList(NsRenderState* s)
{
    s->display_list = glGenLists(1);
    glNewList(s->display_list, GL_COMPILE);
    for (const auto& strip : ns_render_3d_unit_sphere_strips(s->complexity)) {
        glBegin(GL_TRIANGLE_STRIP);
        for (const NsVector3f& p : strip) {
            glNormal3f(p.x, p.y, p.z);
            glVertex3f(p.x, p.y, p.z);
        }
        glEnd();
    }
    glEndList();
}

void buildCylinderList(NsRenderState* s)
{
    s->display_list = glGenLists(1);
    glNewList(s->display_list, GL_COMPILE);
    const std::vector<NsVector3f> strip = ns_render_3d_unit_cylinder_strip(s->complexity);
    if (!strip.empty()) {
        glBegin(GL_TRIANGLE_STRIP);
        for (size_t i = 0; i + 1 < strip.size(); i += 2) {
            glNormal3f(strip[i + 1].x, strip[i + 1].y, strip[i + 1].z);
            glVertex3f(strip[i].x, strip[i].y, strip[i].z);
        }
        glEnd();
    }
    glEndList();
}

void deleteList(NsRenderState* s)
{
    if (s->display_list)
        glDeleteLists(s->display_list, 1);
    s->display_list = 0;
}

void spheresBegin(NsRenderState* s)
{
    meshBegin(s);
    buildSphereList(s);
}
void sphereDraw(const NsVector4f* c, NsRenderState* s, nsfloat r)
{
    glPushMatrix();
    glTranslatef(c->x, c->y, c->z);
    glScalef(r, r, r);
    colorWithAlpha(s);
    glCallList(s->display_list);
    glPopMatrix();
}
void ellipseDraw(const NsVector4f* c, const NsVector3f* radii, NsRenderState* s)
{
    glPushMatrix();
    glTranslatef(c->x, c->y, c->z);
    glScalef(radii->x, radii->y, radii->z);
    colorWithAlpha(s);
    glCallList(s->display_list);
    glPopMatrix();
}
void meshListEnd(NsRenderState* s)
{
    meshEnd(s);
    deleteList(s);
}

void aaboxesBegin(NsRenderState* s)
{
    lightingOff(s);
    lineWidthSet(s, GLfloat(s->line_width));
    smoothingOn(s);
    colorOf(s);
    glBegin(GL_LINES);
}
void aaboxDraw(const NsAABBox3d* box, NsRenderState*)
{
    ns_aabbox3d_corner_lines(
        box,
        [](void*, const NsPoint3d* a, const NsPoint3d* b) {
            glVertex3d(a->x, a->y, a->z);
            glVertex3d(b->x, b->y, b->z);
        },
        nullptr);
}

void frustaBegin(NsRenderState* s)
{
    meshBegin(s);
    buildCylinderList(s);
}
void frustumDraw(const NsVector4f* v1, const NsVector4f* v2, NsRenderState* s, nsfloat r1, nsfloat r2)
{
    const double dx = v2->x - v1->x, dy = v2->y - v1->y, dz = v2->z - v1->z;
    const double L = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A zero-length frustum has no axis; one narrowing to no radius at all
    // has no matrix that maps the cylinder onto it.
    if (!(L > 0) || !(r2 > 0))
        return;
    glPushMatrix();
    glTranslatef(v1->x, v1->y, v1->z);
    glRotated(-std::atan2(dz, dx) * 180.0 / M_PI, 0, 1, 0);
    glRotated(-std::acos(std::clamp(dy / L, -1.0, 1.0)) * 180.0 / M_PI, 0, 0, 1);
    colorWithAlpha(s);
    const GLfloat k = r1 / r2;
    const GLfloat m[16] = {r1, 0, 0, 0, 0, GLfloat(L) * k, 0, k - 1, 0, 0, r1, 0, 0, 0, 0, 1};
    glPushMatrix();
    glMultMatrixf(m);
    glCallList(s->display_list);
    glPopMatrix();
    glPopMatrix();
}

// ---- Splats ----------------------------------------------------------------------------------------

struct SplatQuad {
    GLfloat t[2];
    GLfloat v[3];
};

struct Splats {
    SplatQuad quad[4] = {{{1, 1}, {0, 0, 0}}, {{0, 1}, {0, 0, 0}}, {{1, 0}, {0, 0, 0}}, {{0, 0}, {0, 0, 0}}};
    nsfloat half = 0.5f;
    GLuint texture = 0;
    bool made = false;
    bool nearest = false;  // the texture's filter: nearest, else bilinear
    GLfloat D[3] = {0, 0, 0}, G[3] = {0, 0, 0};
    // Point sprites: a splat as one point whose square takes the texture.
    // Used where the projection draws a splat's square as a square of
    // pixels: its side in pixels is size over the eye depth (perspective) or
    // size (parallel), and the points draw it while it stays within the
    // largest point size; other splats go out as their two triangles.
    bool sprites = false;
    bool perspective = false;
    GLfloat size = 0, largest = 0, saved_point_size = 1;
    GLdouble depth_row[4] = {0, 0, 0, 0}; // the modelview's row giving the eye z
};

Splats& splats()
{
    static Splats s;
    return s;
}

// The splat's profile: 16 x 16 alphas falling off as a cosine from the
// centre to nothing at 8 texels, under white.
GLubyte splatProfile(int i, int j)
{
    i = std::clamp(i, 0, 15), j = std::clamp(j, 0, 15);
    const double d = std::sqrt(double((i - 8) * (i - 8) + (j - 8) * (j - 8)));
    return d <= 8 ? GLubyte(std::trunc(std::cos(d * M_PI / 8) * 127 + 128)) : 0;
}

// The texture holds the profile as bilinear filtering would sample it, at
// kSplatTexels x kSplatTexels points, and a splat of at most that many pixels
// across samples the nearest one: the same splat to within a few levels of
// alpha, for much less of the software renderer's time per pixel than a
// bilinear lookup. Larger splats filter it bilinearly, as smooth as before
// (one filter for both, so that no pixel asks which one applies).
constexpr int kSplatTexels = 64;

void makeSplatTexture(Splats& sp)
{
    sp.made = true;
    auto* texels = static_cast<GLubyte*>(std::malloc(kSplatTexels * kSplatTexels * 4));
    if (!texels)
        return;
    for (int i = 0; i < kSplatTexels; ++i)
        for (int j = 0; j < kSplatTexels; ++j) {
            // The point's place among the profile's texel centres.
            const double y = (i + 0.5) * 16 / kSplatTexels - 0.5, x = (j + 0.5) * 16 / kSplatTexels - 0.5;
            const int i0 = int(std::floor(y)), j0 = int(std::floor(x));
            const double fy = y - i0, fx = x - j0;
            const double a = (1 - fy) * ((1 - fx) * splatProfile(i0, j0) + fx * splatProfile(i0, j0 + 1)) +
                             fy * ((1 - fx) * splatProfile(i0 + 1, j0) + fx * splatProfile(i0 + 1, j0 + 1));
            GLubyte* t = texels + (i * kSplatTexels + j) * 4;
            t[0] = t[1] = t[2] = 255;
            t[3] = GLubyte(std::lround(a));
        }
    glGenTextures(1, &sp.texture);
    glBindTexture(GL_TEXTURE_2D, sp.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    sp.nearest = true;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSplatTexels, kSplatTexels, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    std::free(texels);
}

} // namespace

// ---- Geometry of the display lists ---------------------------------------------------------------

std::vector<std::vector<NsVector3f>> ns_render_3d_unit_sphere_strips(nsint n)
{
    std::vector<std::vector<NsVector3f>> strips;
    if (n <= 0)
        return strips;
    const double step = (M_PI / 2) / n;
    const nsint count = std::max(4 * n, 1);
    for (nsint k = 0; k < count; ++k) {
        const double p0 = k * step, p1 = p0 + step;
        std::vector<NsVector3f> strip{{0, 1, 0}};
        for (nsint i = 1; i <= 2 * n - 1; ++i) {
            const double t = i * step;
            strip.push_back({float(std::cos(p0) * std::sin(t)), float(std::cos(t)), float(-std::sin(p0) * std::sin(t))});
            strip.push_back({float(std::cos(p1) * std::sin(t)), float(std::cos(t)), float(-std::sin(p1) * std::sin(t))});
        }
        strip.push_back({0, -1, 0});
        strips.push_back(std::move(strip));
    }
    return strips;
}

std::vector<NsVector3f> ns_render_3d_unit_cylinder_strip(nsint n)
{
    std::vector<NsVector3f> out;
    if (n <= 0)
        return out;
    const double step = (M_PI / 2) / n;
    double a = 0;
    for (nsint i = 0; i < n; ++i) {
        const float top = float(1.0 - double(i) / n), bottom = float(1.0 - double(i + 1) / n);
        for (nsint k = 0; k < 4 * n + 1; ++k) {
            const float c = float(std::cos(a)), s = float(std::sin(a));
            out.push_back({c, top, s});
            out.push_back({c, 0, s});
            out.push_back({c, bottom, s});
            out.push_back({c, 0, s});
            a += step;
        }
    }
    return out;
}

void ns_render_3d_install(NsRenderState* state)
{
    NsRenderCallbacks& c = state->callbacks;
    c.voxel_boxes = {voxelBoxesBegin, voxelBoxDraw, boxTeardown};
    c.points = {pointsBegin, pointDraw, pointsEnd};
    c.lines = {linesBegin, lineDraw, linesEnd};
    c.images = {nullptr, imageDraw, nullptr};
    c.texts = {nullptr, textDraw, nullptr};
    c.triangles = {trianglesBegin, triangleDraw, trianglesEnd};
    c.spheres = {spheresBegin, sphereDraw, meshListEnd};
    c.ellipses = {spheresBegin, ellipseDraw, meshListEnd};
    c.aaboxes = {aaboxesBegin, aaboxDraw, linesEnd};
    c.frusta = {frustaBegin, frustumDraw, meshListEnd};
    c.voxel_squares = {voxelSquaresBegin, voxelSquareDraw, boxTeardown};
}

// ---- Splats ----------------------------------------------------------------------------------------

nsfloat splats_set_size(nsfloat side)
{
    splats().half = side / 2;
    return splats().half;
}

namespace {

// Turns the point sprites on when the projection maps a splat's square (at
// one eye depth, parallel to the screen) to a square of pixels: no rotation
// or shear, the same scale across and up.
void beginSprites(Splats& sp, const GLdouble m[16])
{
    sp.sprites = false;
    GLdouble p[16];
    GLint viewport[4];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const bool perspective = p[11] == -1 && p[15] == 0;
    const bool parallel = p[11] == 0 && p[15] == 1;
    if (!(perspective || parallel) || p[1] != 0 || p[4] != 0 || p[3] != 0 || p[7] != 0 || p[2] != 0 || p[6] != 0)
        return;
    const double across = p[0] * viewport[2] / 2, up = p[5] * viewport[3] / 2;
    if (!(across > 0) || std::fabs(across - std::fabs(up)) > 1e-6 * across)
        return;
    GLfloat range[2] = {0, 0};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
    if (!(range[1] > 1))
        return;
    sp.perspective = perspective;
    sp.size = GLfloat(2 * sp.half * across);
    sp.largest = range[1];
    for (int i = 0; i < 4; ++i)
        sp.depth_row[i] = m[i * 4 + 2];
    glGetFloatv(GL_POINT_SIZE, &sp.saved_point_size);
    const GLfloat attenuation[3] = {perspective ? 0.0f : 1.0f, 0, perspective ? 1.0f : 0.0f};
    glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
    glPointParameterf(GL_POINT_SIZE_MAX, sp.largest);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, 0);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glPointSize(sp.size);
    glEnable(GL_POINT_SPRITE);
    sp.sprites = glGetError() == GL_NO_ERROR;
    if (!sp.sprites)
        glDisable(GL_POINT_SPRITE);
}

// How the splat at p goes out: as its two triangles, as a point sprite
// larger than the texture, or as one within it.
enum Drawn : int { kSquare, kLargeSprite, kSmallSprite };
Drawn drawnAs(const Splats& sp, const nsfloat p[3])
{
    if (!sp.sprites)
        return kSquare;
    const double depth = sp.perspective ? -(sp.depth_row[0] * p[0] + sp.depth_row[1] * p[1] +
                                            sp.depth_row[2] * p[2] + sp.depth_row[3])
                                        : 1;
    if (!(depth > 0 && sp.size <= sp.largest * depth))
        return kSquare;
    return sp.size <= kSplatTexels * depth ? kSmallSprite : kLargeSprite;
}

// The texture's filter for splats drawn that way.
void filterFor(Splats& sp, Drawn drawn)
{
    const bool nearest = drawn == kSmallSprite;
    if (!sp.texture || sp.nearest == nearest)
        return;
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    sp.nearest = nearest;
}

void endSprites(Splats& sp)
{
    if (!sp.sprites)
        return;
    glDisable(GL_POINT_SPRITE);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_FALSE);
    const GLfloat attenuation[3] = {1, 0, 0};
    glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, 1);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_UPPER_LEFT);
    glPointSize(sp.saved_point_size);
    sp.sprites = false;
}

} // namespace

void splats_begin()
{
    Splats& sp = splats();
    glDepthMask(GL_FALSE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    if (!sp.made)
        makeSplatTexture(sp);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    GLdouble m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    const double h = sp.half;
    for (int i = 0; i < 3; ++i) {
        const double right = m[i * 4], up = m[i * 4 + 1];
        sp.D[i] = GLfloat((right + up) * h);
        sp.G[i] = GLfloat((right - up) * h);
    }
    if (sp.texture)
        glBindTexture(GL_TEXTURE_2D, sp.texture);
    else
        glDisable(GL_TEXTURE_2D);
    glInterleavedArrays(GL_T2F_V3F, 0, sp.quad);
    beginSprites(sp, m);
}

namespace {

// The square's four corners around a position: +D, -G, +G, -D.
void splatCorners(const Splats& sp, const nsfloat p[3], GLfloat corners[4][3])
{
    for (int i = 0; i < 3; ++i) {
        corners[0][i] = p[i] + sp.D[i];
        corners[1][i] = p[i] - sp.G[i];
        corners[2][i] = p[i] + sp.G[i];
        corners[3][i] = p[i] - sp.D[i];
    }
}

} // namespace

void splats_draw(const nsfloat p[4], const nsfloat color[4])
{
    Splats& sp = splats();
    glColor4fv(color);
    const Drawn drawn = drawnAs(sp, p);
    filterFor(sp, drawn);
    if (drawn != kSquare) {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        glBegin(GL_POINTS);
        glVertex3fv(p);
        glEnd();
        glInterleavedArrays(GL_T2F_V3F, 0, sp.quad);
        return;
    }
    GLfloat corners[4][3];
    splatCorners(sp, p, corners);
    for (int k = 0; k < 4; ++k)
        std::copy(corners[k], corners[k] + 3, sp.quad[k].v);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

namespace {

// Splats [first, first + n) of a batch as their squares' two triangles each,
// (0, 1, 2) and (2, 1, 3) of the strip.
void drawSquares(const Splats& sp, nssize n, const nsfloat* positions, const nsfloat* colors, const nsint8* normals)
{
    static const int kOrder[6] = {0, 1, 2, 2, 1, 3};
    static std::vector<GLfloat> v, t, c;
    static std::vector<GLbyte> nv;
    v.resize(n * 18), t.resize(n * 12), c.resize(n * 24), nv.resize(normals ? n * 18 : 0);
    for (nssize k = 0; k < n; ++k) {
        GLfloat corners[4][3];
        splatCorners(sp, positions + 3 * k, corners);
        for (int j = 0; j < 6; ++j) {
            const nssize at = 6 * k + nssize(j);
            std::copy(corners[kOrder[j]], corners[kOrder[j]] + 3, &v[3 * at]);
            std::copy(sp.quad[kOrder[j]].t, sp.quad[kOrder[j]].t + 2, &t[2 * at]);
            std::copy(colors + 4 * k, colors + 4 * k + 4, &c[4 * at]);
            if (normals)
                std::copy(normals + 3 * k, normals + 3 * k + 3, &nv[3 * at]);
        }
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, v.data());
    glTexCoordPointer(2, GL_FLOAT, 0, t.data());
    glColorPointer(4, GL_FLOAT, 0, c.data());
    if (normals)
        glNormalPointer(GL_BYTE, 0, nv.data());
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(6 * n));
}

// Splats as point sprites, straight from the caller's arrays.
void drawSprites(nssize n, const nsfloat* positions, const nsfloat* colors, const nsint8* normals)
{
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions);
    glColorPointer(4, GL_FLOAT, 0, colors);
    if (normals)
        glNormalPointer(GL_BYTE, 0, normals);
    glDrawArrays(GL_POINTS, 0, GLsizei(n));
}

} // namespace

void splats_draw_batch(nssize n, const nsfloat* positions, const nsfloat* colors, const nsint8* normals)
{
    if (n == 0)
        return;
    Splats& sp = splats();
    glEnableClientState(GL_COLOR_ARRAY);
    if (normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    // Runs of splats drawn the same way, in order: blending sees them as the
    // single draws would.
    for (nssize first = 0; first < n;) {
        const Drawn drawn = drawnAs(sp, positions + 3 * first);
        nssize last = first + 1;
        while (last < n && drawnAs(sp, positions + 3 * last) == drawn)
            ++last;
        const nsint8* nv = normals ? normals + 3 * first : nullptr;
        filterFor(sp, drawn);
        if (drawn != kSquare)
            drawSprites(last - first, positions + 3 * first, colors + 4 * first, nv);
        else
            drawSquares(sp, last - first, positions + 3 * first, colors + 4 * first, nv);
        first = last;
    }
    glDisableClientState(GL_COLOR_ARRAY);
    if (normals)
        glDisableClientState(GL_NORMAL_ARRAY);
    // The single-square draw goes on with the quad.
    glInterleavedArrays(GL_T2F_V3F, 0, sp.quad);
}

void splats_end()
{
    endSprites(splats());
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
}

nsuint32 splats_texture()
{
    return splats().texture;
}

void splats_forget_texture()
{
    splats().texture = 0;
    splats().made = false;
}

// ---- Projection ------------------------------------------------------------------------------------

void ns_projection_init(NsProjection* pr, const nsdouble* modelview, const nsdouble* projection, nsint height,
                        nsdouble near_distance, nsdouble, nsdouble field_of_view, const nsint* given)
{
    pr->modelview = modelview;
    pr->projection = projection;
    GLint viewport[4] = {0, 0, 0, 0};
    if (given)
        std::copy(given, given + 4, viewport);
    else
        glGetIntegerv(GL_VIEWPORT, viewport);
    for (int i = 0; i < 4; ++i)
        pr->viewport[i] = viewport[i];
    pr->scale = height / (std::tan(field_of_view * M_PI / 180.0 / 2.0) * 2.0 * near_distance);
}

// ---- Renderer object ---------------------------------------------------------------------------------

NsRenderer3D::NsRenderer3D()
{
    ns_render_state_init(&state_);
    ns_render_3d_install(&state_);
    ns_render_state_set_default_order(&state_);
    state_.dimension = 3;
}

void NsRenderer3D::paint(NsModel* model, NsSampler* sampler, const NsVoxelInfo* voxel_info)
{
    state_.model = model;
    state_.sampler = sampler;
    state_.voxel_info = voxel_info;
    ns_model_render(&state_);
}
