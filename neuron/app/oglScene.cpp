/*
 * Draws one frame of the 3-D view and keeps the small state that outlives a frame in a single
 * Scene object: the model and region centres, the grid spacing with its text, and the window
 * pointer. ogl_scene_draw is the entry point. It paints the background, sets the perspective,
 * moves the chosen centre to the origin, then draws opaque parts before the splats and the
 * translucent box faces. The renderModel step also stores the matrices that mouse picking relies
 * on, so picking matches the last frame drawn. The remaining functions set state for the next
 * frame or compute grid, octree and centre geometry.
 */
#include "neuron/app/oglScene.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "neuron/app/oglTools.h"
#include "neuron/app/oglWindow.h"
#include "neuron/app/splatControls.h"
#include "neuron/app/viewerCommands.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/nsrender3d.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/ns/src/std/nsprint.h"

// Corner numbers 0 to 7 carry x in bit 0, y in bit 1 and z in bit 2, so each pair here differs in
// exactly one bit. Any corner array drawn with this table must use the same numbering.
const nsuint32 ogl_box_line_indices[32] = {0, 1, 1, 3, 3, 2, 2, 0, 1, 3, 3, 7, 7, 5, 5, 1,
                                           5, 4, 4, 6, 6, 7, 7, 5, 4, 0, 0, 2, 2, 6, 6, 4};
// The first 24 entries are the six faces, four corners each in ring order. The zeros after them
// only fill the array, and boxFaces stops at 24.
const nsuint32 ogl_box_quad_indices[32] = {0, 2, 3, 1, 1, 3, 7, 5, 5, 7, 6, 4, 4, 6, 2, 0,
                                           4, 0, 1, 5, 2, 6, 7, 3, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

struct Scene {
    NsPoint3f model_centre{};
    bool model_centre_set = false;  // false: the model had no centre, the image's is used
    NsPoint3f roi_centre{};
    // A value of 0 or less means no spacing is chosen yet; drawGrid then picks one and keeps it
    // for later frames.
    nsfloat grip_step = -1;
    // Handed out by pointer as the overlay text, so it has to live in this static object and not
    // on the stack of a draw call.
    nschar grip_text[32] = {};
    NeuronTracerWindowControl* window = nullptr;
};

Scene& scene()
{
    static Scene s;
    return s;
}

NsRenderer3D& renderer()
{
    static NsRenderer3D r;
    return r;
}

// Scales 8-bit channels to the 0 to 1 range OpenGL takes, so 255 becomes 1.0 and 51 becomes 0.2.
void colourOf(nsuint32 c, GLfloat out[3])
{
    out[0] = NS_RENDER_COLOR_R(c) / 255.0f;
    out[1] = NS_RENDER_COLOR_G(c) / 255.0f;
    out[2] = NS_RENDER_COLOR_B(c) / 255.0f;
}

// Lighting off for the lifetime of the scope, back on after when it was on.
class NoLighting {
public:
    NoLighting() : was_(glIsEnabled(GL_LIGHTING)) { glDisable(GL_LIGHTING); }
    ~NoLighting()
    {
        if (was_)
            glEnable(GL_LIGHTING);
    }
    // A copy would switch lighting back on as soon as the first of the two objects went out of
    // scope.
    NoLighting(const NoLighting&) = delete;
    NoLighting& operator=(const NoLighting&) = delete;

private:
    GLboolean was_;
};

// While this is true the frame leaves out the seed and region markers and asks for the fast splat
// drawing.
bool busy(_WorkspaceResource* ws)
{
    return app_tracer_running() || ns_model_spines_is_running(workspace_filtered_model(ws));
}

// Either clears to one flat colour, or covers the view with a shaded strip. The strip fills the
// whole view, so that path clears only depth and never the colour buffer.
void drawBackground(_WorkspaceResource* ws)
{
    const OglViewOptions& o = ogl_view_options();
    GLfloat c[3];
    colourOf(workspace_color(ws, 0), c);
    if (o.solidBackground) {
        glClearColor(c[0], c[1], c[2], 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    if (o.lighting) {
        glEnable(GL_NORMALIZE);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        const GLfloat none[4] = {0, 0, 0, 1};
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0);
    }
    // Saves the lighting switches, current colour and matrix mode, which the strip changes;
    // glPopAttrib puts them back together.
    glPushAttrib(GL_LIGHTING_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT | GL_ENABLE_BIT);
    glDisable(GL_LIGHTING);
    glShadeModel(GL_SMOOTH);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glClear(GL_DEPTH_BUFFER_BIT);
    // With both matrices at identity, -1 to 1 spans the view. Top right gets the full colour, top
    // left and bottom right half of it, and bottom left a quarter.
    glBegin(GL_TRIANGLE_STRIP);
    glColor3f(c[0] / 2, c[1] / 2, c[2] / 2);
    glVertex3f(-1, 1, -1);
    glColor3f(c[0] / 4, c[1] / 4, c[2] / 4);
    glVertex3f(-1, -1, -1);
    glColor3f(c[0], c[1], c[2]);
    glVertex3f(1, 1, -1);
    glColor3f(c[0] / 2, c[1] / 2, c[2] / 2);
    glVertex3f(1, -1, -1);
    glEnd();
    // The strip lies at z = -1, which is the nearest depth under identity matrices. Without this
    // second clear it would hide everything drawn later.
    glClear(GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    // glPopAttrib has just brought back the lighting enabled at the top, so it is switched off
    // again here; the axes that follow are drawn unlit.
    if (o.lighting) {
        glDisable(GL_NORMALIZE);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
    }
}

void drawAxes(const NsPoint3f& e)
{
    glBegin(GL_LINES);
    glColor3f(1, 0, 0);
    glVertex3f(0, 0, 0);
    glVertex3f(e.x, 0, 0);
    glColor3f(0, 1, 0);
    glVertex3f(0, 0, 0);
    glVertex3f(0, e.y, 0);
    glColor3f(0, 0, 1);
    glVertex3f(0, 0, 0);
    glVertex3f(0, 0, e.z);
    glEnd();
}

// Fills the renderer's state from the workspace, then overrides the parts that the 3-D options
// decide. Line width is at least 1 even without a display window, and points are twice as wide as
// lines.
void renderModel(_WorkspaceResource* ws)
{
    const OglViewOptions& o = ogl_view_options();
    NsRenderer3D& r = renderer();
    NsRenderState& s = r.state();
    display_render_state_setup(&s, ws);
    s.wait_for_lock = 1;
    s.complexity = o.complexity;
    // Circles stop gaining segments at 16, whatever the complexity: 8 gives 8 segments, 40 gives
    // 16.
    s.circle_segments = std::min<nsint32>(o.complexity, 16);
    s.smooth_lines = o.antiAliasing ? 1 : 0;
    s.vertex_arrays = 1;
    s.lit_boxes = o.lighting ? 1 : 0;
    const nsint32* line = display_window_current() ? display_window_line_width_pointer() : nullptr;
    s.line_width = nsuint64(std::max<nsint32>(line ? *line : 1, 1));
    s.point_size = 2 * s.line_width;
    // The matrices of the drawing, for picking with the mouse.
    glGetDoublev(GL_PROJECTION_MATRIX, ogl_projection_matrix());
    // Read here because the camera, the half turn and the centring are all applied by now.
    // Un-projecting with these matrices therefore yields image micrometres directly; capturing
    // them outside the push and pop of ogl_scene_draw would shift every picked point.
    glGetDoublev(GL_MODELVIEW_MATRIX, ogl_modelview_matrix());
    r.paint(workspace_displayed_model(ws), workspace_sampler(ws), workspace_voxel_info(ws));
}

void dashedLines(bool on)
{
    if (on) {
        glEnable(GL_LINE_STIPPLE);
        // Each pattern bit covers 3 pixels and the bits alternate, giving dashes of 3 pixels on
        // and 3 off.
        glLineStipple(3, 0x5555);
    } else {
        glDisable(GL_LINE_STIPPLE);
    }
}

// Marks the seed by three dashed lines that run the full extent of the volume and cross at the
// seed voxel's least corner.
void drawSeed(_WorkspaceResource* ws, const NsPoint3f& e)
{
    const NsVoxelInfo* vi = workspace_voxel_info(ws);
    const NsPoint3s seed = workspace_seed(ws);
    const GLfloat x = seed.x * vi->size.x, y = seed.y * vi->size.y, z = seed.z * vi->size.z;
    NoLighting off;
    dashedLines(true);
    glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    glVertex3f(0, y, z), glVertex3f(e.x, y, z);
    glVertex3f(x, 0, z), glVertex3f(x, e.y, z);
    glVertex3f(x, y, 0), glVertex3f(x, y, e.z);
    glEnd();
    dashedLines(false);
}

// The ROI's corners in micrometres: its least voxel and its greatest + 1.
std::array<GLfloat, 24> roiCorners(_WorkspaceResource* ws)
{
    const NsCubei& roi = *workspace_roi(ws);
    const NsVoxelInfo* vi = workspace_voxel_info(ws);
    const GLfloat lo[3] = {roi.c1.x * vi->size.x, roi.c1.y * vi->size.y, roi.c1.z * vi->size.z};
    // The greatest voxel belongs to the region, so its far side is the boundary. With c1.x = 10,
    // c2.x = 19 and a voxel 0.5 wide, x runs from 5 to 10.
    const GLfloat hi[3] = {(roi.c2.x + 1) * vi->size.x, (roi.c2.y + 1) * vi->size.y, (roi.c2.z + 1) * vi->size.z};
    std::array<GLfloat, 24> v{};
    // Bit a of k selects the far side on axis a: corner 5, binary 101, takes the far x, the near y
    // and the far z.
    for (int k = 0; k < 8; ++k)
        for (int a = 0; a < 3; ++a)
            v[size_t(3 * k + a)] = (k >> a) & 1 ? hi[a] : lo[a];
    return v;
}

std::array<GLfloat, 24> boxCorners(const NsPoint3f& e)
{
    std::array<GLfloat, 24> v{};
    const GLfloat hi[3] = {e.x, e.y, e.z};
    for (int k = 0; k < 8; ++k)
        for (int a = 0; a < 3; ++a)
            v[size_t(3 * k + a)] = (k >> a) & 1 ? hi[a] : 0;
    return v;
}

void drawRoiOutline(_WorkspaceResource* ws)
{
    const std::array<GLfloat, 24> v = roiCorners(ws);
    NoLighting off;
    dashedLines(true);
    glColor3f(1, 1, 1);
    // The rectangles at the least and the greatest z, and the four edges between them.
    static const int kRing[4] = {0, 1, 3, 2};
    for (int face : {0, 4}) {
        glBegin(GL_LINE_LOOP);
        for (int k : kRing)
            glVertex3fv(&v[size_t(3 * (face + k))]);
        glEnd();
    }
    glBegin(GL_LINES);
    for (int k : kRing)
        glVertex3fv(&v[size_t(3 * k)]), glVertex3fv(&v[size_t(3 * (k + 4))]);
    glEnd();
    dashedLines(false);
}

// The region's handles, the one being dragged highlighted.
void drawRoiHandles(_WorkspaceResource* ws)
{
    OglRoiHandles h;
    roi_handles_build(&h, OGL_ROI_ALL_FACES, workspace_roi(ws), workspace_volume(ws), workspace_voxel_info(ws),
                      ogl_roi_dragged_face());
    ogl_roi_handles_draw(&h);
}

void boxLines(const std::array<GLfloat, 24>& v, const GLfloat colour[4])
{
    NoLighting off;
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, v.data());
    glColor4fv(colour);
    glDrawElements(GL_LINES, 32, GL_UNSIGNED_INT, ogl_box_line_indices);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Blends the six faces over what is already in the frame, so it has to run after the opaque
// drawing.
void boxFaces(const std::array<GLfloat, 24>& v, const GLfloat colour[4])
{
    // Faces that wrote depth would hide each other and anything drawn behind them. Depth writing
    // must be back on at the end, because glClear obeys the mask and the next frame's depth clear
    // would otherwise do nothing.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, v.data());
    glColor4fv(colour);
    glDrawElements(GL_QUADS, 24, GL_UNSIGNED_INT, ogl_box_quad_indices);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
}

// Walks the edge octree with two callbacks, one drawing a node's box and one setting the colour.
// The corner array is a local of the node callback; that works because glDrawElements reads client
// memory before it returns.
void drawOctree(_WorkspaceResource* ws)
{
    NsModel* model = workspace_displayed_model(ws);
    if (!model)
        return;
    NoLighting off;
    glEnableClientState(GL_VERTEX_ARRAY);
    ns_model_octree_render(
        model, NS_MODEL_EDGE_OCTREE,
        [](const NsOctreeNode* node, nspointer) {
            if (!ogl_octree_node_shown(ogl_view_options().octreeTag, ns_vector_size(&node->objects)))
                return;
            const std::array<NsPoint3d, 8> c = ogl_octree_node_corners(node);
            glVertexPointer(3, GL_DOUBLE, 0, c.data());
            glDrawElements(GL_LINES, 32, GL_UNSIGNED_INT, ogl_box_line_indices);
        },
        [](nspointer, nsfloat r, nsfloat g, nsfloat b) { glColor3f(r, g, b); }, nullptr);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Chooses the spacing on the first call after a reset, then reuses it, so the grid does not change
// from frame to frame.
void drawGrid(const NsPoint3f& e)
{
    Scene& s = scene();
    if (s.grip_step <= 0) {
        ns_println("dim = %f", double(std::min({e.x, e.y, e.z})));
        s.grip_step = ogl_grip_step_for(e.x, e.y, e.z);
        ns_println("step size was chosen to be %f", double(s.grip_step));
    }
    NoLighting off;
    glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    for (const std::array<NsPoint3f, 2>& l : ogl_grid_lines(e.x, e.y, e.z, s.grip_step))
        glVertex3f(l[0].x, l[0].y, l[0].z), glVertex3f(l[1].x, l[1].y, l[1].z);
    glEnd();
}

void drawPickLine(const NsLine3d& line)
{
    NoLighting off;
    glColor3f(1, 0, 0);
    glBegin(GL_LINES);
    glVertex3d(line.P1.x, line.P1.y, line.P1.z);
    glVertex3d(line.P2.x, line.P2.y, line.P2.z);
    glEnd();
}

} // namespace

void ogl_scene_set_window(NeuronTracerWindowControl* window)
{
    scene().window = window;
}

NeuronTracerWindowControl* ogl_scene_window()
{
    return scene().window;
}

void ogl_scene_redraw()
{
    if (NeuronTracerWindowControl* w = scene().window)
        w->redraw();
}

void ogl_scene_launch_reset()
{
    // A value of -1 makes the next drawGrid choose the spacing from the volume's extents at that
    // time.
    scene().grip_step = -1;
}

nsfloat ogl_grip_step()
{
    return scene().grip_step;
}

const nschar* ogl_grip_text()
{
    return scene().grip_text;
}

void ogl_scene_set_roi_centre(const NsPoint3f& centre)
{
    scene().roi_centre = centre;
}

nsfloat ogl_grip_step_for(nsfloat x_extent, nsfloat y_extent, nsfloat z_extent)
{
    const nsfloat d = std::min({x_extent, y_extent, z_extent});
    // From here on d is at least the first table entry, so the loop scores at least one step.
    if (d < 0.01f)
        return d;
    static const nsfloat kSteps[] = {0.01f, 0.025f, 0.05f, 0.1f, 0.25f, 0.5f, 1, 2.5f, 5, 10, 25, 50, 100, 250, 500, 1000};
    nsfloat best = kSteps[0];
    double score = -1;
    // Scores each step by how far d / step is from 10. For d = 30 the step 2.5 gives 12 lines and
    // scores 2, while 5 gives 6 and scores 4, so 2.5 wins. The negative start value marks that
    // nothing is scored yet.
    for (nsfloat step : kSteps) {
        if (step > d)
            break;
        const double sc = std::fabs(10.0 - double(d) / double(step));
        if (score < 0 || sc < score)
            best = step, score = sc;
    }
    return best;
}

std::vector<std::array<NsPoint3f, 2>> ogl_grid_lines(nsfloat xe, nsfloat ye, nsfloat ze, nsfloat step)
{
    std::vector<std::array<NsPoint3f, 2>> lines;
    // The positions 0, step, 2 step ... below the extent, then the extent itself.
    auto positions = [step](nsfloat extent) {
        std::vector<nsfloat> at;
        if (step > 0)
            for (nssize k = 0; nsfloat(k) * step < extent; ++k)
                at.push_back(nsfloat(k) * step);
        at.push_back(extent);
        return at;
    };
    for (nsfloat x : positions(xe))
        lines.push_back({NsPoint3f{x, ye, ze}, NsPoint3f{x, 0, ze}});
    for (nsfloat y : positions(ye))
        lines.push_back({NsPoint3f{0, y, ze}, NsPoint3f{xe, y, ze}});
    for (nsfloat x : positions(xe))
        lines.push_back({NsPoint3f{x, ye, 0}, NsPoint3f{x, ye, ze}});
    for (nsfloat z : positions(ze))
        lines.push_back({NsPoint3f{0, ye, z}, NsPoint3f{xe, ye, z}});
    return lines;
}

// Tag 40088 hides every node, 40089 keeps only the empty ones, 40090 only those holding objects,
// and any other value shows all.
bool ogl_octree_node_shown(nsint32 mode, nssize n)
{
    if (mode == 40088)
        return false;
    if (mode == 40089 && n > 0)
        return false;
    if (mode == 40090 && n == 0)
        return false;
    return true;
}

std::array<NsPoint3d, 8> ogl_octree_node_corners(const NsOctreeNode* node)
{
    // The origin has the least x but the greatest y and z, hence the subtractions: origin y 8 with
    // height 3 spans 5 to 8.
    const NsAABBox3d& b = node->box;
    std::array<NsPoint3d, 8> c{};
    for (int k = 0; k < 8; ++k) {
        c[size_t(k)].x = b.origin.x + ((k & 1) ? b.width : 0);
        c[size_t(k)].y = b.origin.y - ((k & 2) ? b.height : 0);
        c[size_t(k)].z = b.origin.z - ((k & 4) ? b.length : 0);
    }
    return c;
}

bool ogl_centre_on(nsint32 tag, _WorkspaceResource* ws)
{
    Scene& s = scene();
    // Choosing the current tag again does nothing, not even for the model. Its centre stays as
    // computed when the tag was last switched to, even if the model has changed since.
    if (tag == ogl_view_options().centreTag)
        return false;
    if (tag == 40319) {
        ns_println("finding model center...");
        s.model_centre_set = false;
        if (NsModel* m = ws ? workspace_displayed_model(ws) : nullptr) {
            double weight = 0;
            for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v))
                weight += ns_model_vertex(v)->radius;
            // A zero sum of radii gives no weighted mean, so the flag stays false and
            // ogl_scene_centre falls back to the image.
            if (weight != 0) {
                ns_model_weighted_center(m, &s.model_centre);
                s.model_centre_set = true;
            }
        }
        ns_println(" DONE");
    }
    ogl_view_options().centreTag = tag;
    return true;
}

NsPoint3f ogl_scene_centre(_WorkspaceResource* ws)
{
    const Scene& s = scene();
    const NsPoint3f e = workspace_volume_size_um(ws);
    const NsPoint3f image{e.x / 2, e.y / 2, e.z / 2};
    switch (ogl_view_options().centreTag) {
    case 40319: return s.model_centre_set ? s.model_centre : image;
    case 40326: return s.roi_centre;
    case 40327: {
        const NsVoxelInfo* vi = workspace_voxel_info(ws);
        const NsPoint3s seed = workspace_seed(ws);
        return NsPoint3f{seed.x * vi->size.x, seed.y * vi->size.y, seed.z * vi->size.z};
    }
    default: return image;
    }
}

void ogl_scene_light()
{
    // The fourth position value of 0 makes this a directional light in OpenGL, so its distance
    // plays no part.
    static const OglLight kLight{GL_LIGHT0, {0, 1, 1, 0}, {1, 1, 1, 1}, {0.1f, 0.1f, 0.1f, 1}, {1, 1, 1, 1}};
    ogl_set_light(&kLight);
}

void ogl_scene_closed()
{
    // Cleared first, so that any redraw request from here on finds no window.
    scene().window = nullptr;
    splats_free();
    // The window's OpenGL context goes with it, and the splat texture made there.
    splats_forget_texture();
}

void ogl_scene_draw(OglSceneView& view)
{
    _WorkspaceResource* ws = app_current_workspace();
    if (!ws) {
        view.overlay_text = nullptr;
        return;
    }
    Scene& s = scene();
    const OglViewOptions& o = ogl_view_options();
    const NsVoxelInfo* vi = workspace_voxel_info(ws);
    const NsPoint3f e = workspace_volume_size_um(ws);
    const bool running = busy(ws);

    drawBackground(ws);

    // Both planes scale with the voxel's z size: 0.5 gives a near plane at 0.5 and a far plane at
    // 16000.
    view.near_plane = vi->size.z;
    view.far_plane = 32000 * vi->size.z;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(view.field_of_view, double(view.width) / double(std::max(view.height, 1)), view.near_plane,
                   view.far_plane);
    glMatrixMode(GL_MODELVIEW);

    glPushMatrix();
    // The half turn about x flips y and z, so image rows run down the view. Points are centred
    // first and turned next, since the last matrix call acts on them first.
    glRotatef(180, 1, 0, 0);
    const NsPoint3f c = ogl_scene_centre(ws);
    glTranslatef(-c.x, -c.y, -c.z);

    if (o.axes)
        drawAxes(e);
    if (o.lighting) {
        glEnable(GL_NORMALIZE);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        const GLfloat specular[4] = {1, 1, 1, 1};
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 50);
    }
    renderModel(ws);
    const AppOptions& ao = app_options();
    if ((view.mouse_mode == 2 || ao.seed_always_visible) && !running)
        drawSeed(ws, e);
    if ((view.mouse_mode == 6 || ao.roi_always_visible) && !running) {
        drawRoiOutline(ws);
        drawRoiHandles(ws);
    }
    // Skips the whole octree walk when the mode would reject each node anyway.
    if (o.octreeTag != 40088)
        drawOctree(ws);
    if (o.grid)
        drawGrid(e);
    const GLfloat grey[4] = {0.2f, 0.2f, 0.2f, 1}, translucent[4] = {0, 0, 0.1f, 0.2f};
    if (o.roiBox)
        boxLines(roiCorners(ws), grey);
    if (o.imageBox)
        boxLines(boxCorners(e), grey);
    if ((view.mouse_mode == 3 || view.mouse_mode == 4 || view.mouse_mode == 5) && view.pick_line && !view.rubber_band)
        drawPickLine(*view.pick_line);
    // The splats come after the opaque parts, and the translucent faces after the splats, so each
    // blends over what is already there.
    splats_draw(ws, o.palette, o.lighting, view.fast || running);
    if (o.roiBox)
        boxFaces(roiCorners(ws), translucent);
    if (o.imageBox)
        boxFaces(boxCorners(e), translucent);
    glPopMatrix();
    if (o.lighting) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        glDisable(GL_NORMALIZE);
    }

    // Formatted after drawGrid, which may only now have chosen the step; earlier, the first frame
    // would show -1.0.
    if (o.grid)
        std::snprintf(s.grip_text, sizeof s.grip_text, "Grip Step: %.1f \xC2\xB5m", double(s.grip_step));
    view.overlay_text = o.grid ? s.grip_text : nullptr;
}
