// The tracing window's 3-D scene. One redraw of the Scnn1a cell (3,783 nodes)
// with 10^6 splats, as the 3-D view draws it with its first-launch options
// (background, lighting, the vertices as spheres and the edges as lines
// through the 3-D renderer, the splats as sprites, or as points while the
// camera moves; with lighting and without) in the drawing state the 3-D
// window sets up (back faces culled), next to glDrawArrays of the same
// vertices (the spheres' strips, lit, and the edges as lines) and the same
// points (the splats' positions, colours and normals, lit and blended) in a
// bare context: the same 600 x 600 window of the same compatibility context,
// each frame swapped and finished. Run under xvfb-run (Mesa's software
// renderer).
//
// And the splat creation of a 512 x 512 x 100 stack through the tracing
// window's creation worker, next to one pass of the library's voxel scan (the
// voxel accessor's visitor) over the same stack.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchMain.h"
#include "neuron/app/oglScene.h"
#include "neuron/app/oglWindow.h"
#include "neuron/app/splatControls.h"
#include "neuron/app/viewerCommands.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/nsrender3d.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nssplats.h"
#include "neuron/ns/src/image/nsvoxelinfo.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "neuron/ns/src/model/nsmodel.h"

namespace {

constexpr int kSide = 600;

struct Tracing : NeuronTracerWindowControl {
    _WorkspaceResource* ws = nullptr;
    kv::host::Window* hostWindow() override { return nullptr; }
    void SendMessage(nsuint32, nsuint64, nsuint64) override {}
    _WorkspaceResource* workspace() override { return ws; }
};

// A window of the 3-D view's size with a compatibility context.
class Window {
public:
    Window()
    {
        QSurfaceFormat f;
        f.setVersion(2, 1);
        f.setProfile(QSurfaceFormat::CompatibilityProfile);
        f.setDepthBufferSize(24);
        f.setSwapInterval(0);
        window_.setSurfaceType(QSurface::OpenGLSurface);
        window_.setFormat(f);
        window_.resize(kSide, kSide);
        window_.show();
        context_.setFormat(f);
        ok = context_.create() && context_.makeCurrent(&window_);
    }
    void begin()
    {
        context_.makeCurrent(&window_);
        glViewport(0, 0, kSide, kSide);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
    }
    void end()
    {
        context_.swapBuffers(&window_);
        glFinish();
    }
    bool ok = false;

private:
    QWindow window_;
    QOpenGLContext context_;
};

// The cell over a 512 x 512 x 160 µm stack of 1 µm voxels holding a
// 100 x 100 x 100 block of bright voxels, every one of which is a splat.
struct Scene {
    _WorkspaceResource ws{};
    Tracing tracing;
    bool ok = false;
    std::vector<GLfloat> lines;                   // the edges' end points
    std::vector<GLfloat> spheres, sphere_normals; // the vertices' spheres, strip after strip
    std::vector<GLint> strip_first;
    std::vector<GLsizei> strip_count;
    std::vector<GLfloat> points, colours;         // the splats' positions and colours
    std::vector<GLbyte> normals;

    Scene()
    {
        if (startTracingLibrary() != 0 || workspace_construct(&ws, nullptr) != NS_NO_ERROR ||
            ns_image_create(&ws.volume, NS_PIXEL_LUM_U8, 512, 512, 160, 1) != NS_NO_ERROR)
            return;
        std::mt19937 rng(5);
        for (nssize z = 0; z < 160; ++z) {
            auto* p = static_cast<nsuint8*>(ns_image_slice(&ws.volume, z));
            for (nssize y = 0; y < 512; ++y)
                for (nssize x = 0; x < 512; ++x)
                    p[y * 512 + x] = x >= 200 && x < 300 && y >= 200 && y < 300 && z >= 30 && z < 130
                                         ? nsuint8(120 + rng() % 100)
                                         : 0;
        }
        ws.roi.c2 = {511, 511, 159};
        ws.applied_roi = ws.roi;
        workspace_set_voxel_size(&ws, 1, 1, 1);
        ws.colors[11] = 0x00FFFF;
        if (workspace_allocate_projections(&ws) != NS_NO_ERROR)
            return;
        const std::string cell = benchTestdata() + "/swc/Scnn1a_473845048_m.swc";
        if (ns_model_read_swc(workspace_filtered_model(&ws), nullptr, cell.c_str(), 0, nullptr) != NS_NO_ERROR)
            return;
        tracing.ws = &ws;
        app_set_current_window(&tracing);
        const std::string config = benchTempFile("config");
        if (std::FILE* f = std::fopen(config.c_str(), "w")) {
            std::fputs("[splats]\ncurrent_threshold=20\n", f);
            std::fclose(f);
        }
        ogl_view_options().allLayers = true;
        splats_create(&ws, config, nullptr);
        std::remove(config.c_str());
        const NsSplats* s = splats_record();
        if (!splat_controls().ready || s->count != 1000000)
            return;
        for (nssize i = 0; i < s->count; ++i) {
            const NsSplat& r = s->by_z[i];
            points.insert(points.end(), {GLfloat(r.x), GLfloat(r.y), GLfloat(r.z)});
            colours.insert(colours.end(), {1, 1, 0, r.intensity / 255.0f});
            normals.insert(normals.end(), {GLbyte(r.nx), GLbyte(r.ny), GLbyte(r.nz)});
        }
        NsModel* m = workspace_filtered_model(&ws);
        const auto unit = ns_render_3d_unit_sphere_strips(ogl_view_options().complexity);
        for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v)) {
            const NsPoint3f& c = ns_model_vertex(v)->position;
            const float r = ns_model_vertex(v)->radius;
            for (const auto& strip : unit) {
                strip_first.push_back(GLint(spheres.size() / 3));
                strip_count.push_back(GLsizei(strip.size()));
                for (const NsVector3f& p : strip) {
                    spheres.insert(spheres.end(), {c.x + r * p.x, c.y + r * p.y, c.z + r * p.z});
                    sphere_normals.insert(sphere_normals.end(), {p.x, p.y, p.z});
                }
            }
        }
        for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v))
            for (nsmodeledge e = ns_model_vertex_begin_edges(v); e != ns_model_vertex_end_edges(v);
                 e = ns_model_edge_next(e)) {
                const NsPoint3f& a = ns_model_vertex(v)->position;
                const NsPoint3f& b = ns_model_vertex(ns_model_edge_dest(e))->position;
                lines.insert(lines.end(), {a.x, a.y, a.z, b.x, b.y, b.z});
            }
        ok = true;
    }
    ~Scene()
    {
        splats_free();
        app_set_current_window(nullptr);
        workspace_destruct(&ws);
    }
    // The launch's camera: the stack's width over tan(0.52) away.
    static void camera()
    {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -float(512 / std::tan(0.52)));
    }
};

std::unique_ptr<Window> theWindow;
std::unique_ptr<Scene> theScene;

bool ready(benchmark::State& state)
{
    if (!theWindow)
        theWindow = std::make_unique<Window>();
    if (!theWindow->ok) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return false;
    }
    if (!theScene)
        theScene = std::make_unique<Scene>();
    if (!theScene->ok) {
        state.SkipWithError("no Scnn1a cell in KD_TESTDATA, or the splats could not be made");
        return false;
    }
    return true;
}

void BM_sceneRedraw(benchmark::State& state)
{
    if (!ready(state))
        return;
    OglSceneView view;
    view.width = view.height = kSide;
    view.fast = state.range(0) != 0;  // the camera moves: the splats as points
    ogl_view_options().lighting = state.range(1) != 0;
    for (auto _ : state) {
        theWindow->begin();
        ogl_window_gl_state();  // as the 3-D window draws: back faces culled
        Scene::camera();
        ogl_scene_draw(view);
        theWindow->end();
    }
    glDisable(GL_CULL_FACE);  // the bare context of the baseline again
    state.counters["splats"] = double(splats_record()->count);
    ogl_view_options().lighting = true;
}

void BM_glDrawArrays(benchmark::State& state)
{
    if (!ready(state))
        return;
    Scene& s = *theScene;
    for (auto _ : state) {
        theWindow->begin();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const double n = 1, t = n * std::tan(45 * M_PI / 360);
        glFrustum(-t, t, -t, t, n, 32000);
        Scene::camera();
        // The scene's lighting: light 0 with the colour as material.
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_COLOR_MATERIAL);
        glEnable(GL_NORMALIZE);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glColor3f(1, 1, 0);
        glVertexPointer(3, GL_FLOAT, 0, s.spheres.data());
        glNormalPointer(GL_FLOAT, 0, s.sphere_normals.data());
        for (size_t i = 0; i < s.strip_first.size(); ++i)
            glDrawArrays(GL_TRIANGLE_STRIP, s.strip_first[i], s.strip_count[i]);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisable(GL_LIGHTING);
        glVertexPointer(3, GL_FLOAT, 0, s.lines.data());
        glDrawArrays(GL_LINES, 0, GLsizei(s.lines.size() / 3));
        glEnable(GL_LIGHTING);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glVertexPointer(3, GL_FLOAT, 0, s.points.data());
        glColorPointer(4, GL_FLOAT, 0, s.colours.data());
        glNormalPointer(GL_BYTE, 0, s.normals.data());
        glDrawArrays(GL_POINTS, 0, GLsizei(s.points.size() / 3));
        glDisable(GL_BLEND);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisable(GL_NORMALIZE);
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        theWindow->end();
    }
    state.counters["splats"] = double(s.points.size() / 3);
}

// ---- splat creation ------------------------------------------------------------------------

// A 512 x 512 x 100 8-bit stack of noise below the threshold with forty bright tubes.
struct Stack {
    _WorkspaceResource ws{};
    bool ok = false;
    Stack()
    {
        if (startTracingLibrary() != 0 || workspace_construct(&ws, nullptr) != NS_NO_ERROR ||
            ns_image_create(&ws.volume, NS_PIXEL_LUM_U8, 512, 512, 100, 1) != NS_NO_ERROR)
            return;
        std::mt19937 rng(3);
        auto* p = static_cast<nsuint8*>(ns_image_pixels(&ws.volume));
        const NsImage& image = ws.volume;
        for (nssize i = 0; i < ns_image_size(&image); ++i)
            p[i] = nsuint8(rng() % 15);
        for (int k = 0; k < 40; ++k) {
            const double ax = rng() % 512, ay = rng() % 512, az = rng() % 100;
            const double bx = rng() % 512, by = rng() % 512, bz = rng() % 100;
            const double len = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay) + (bz - az) * (bz - az));
            for (double t = 0; t <= len; t += 0.5)
                for (int dz = -3; dz <= 3; ++dz)
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx) {
                            const int x = int(ax + (bx - ax) * t / len) + dx, y = int(ay + (by - ay) * t / len) + dy,
                                      z = int(az + (bz - az) * t / len) + dz;
                            if (dx * dx + dy * dy + dz * dz <= 9 && x >= 0 && y >= 0 && z >= 0 && x < 512 &&
                                y < 512 && z < 100)
                                p[nssize(z) * image.slice_size + nssize(y) * image.row_size + nssize(x)] = 200;
                        }
        }
        ws.roi.c2 = {511, 511, 99};
        ws.applied_roi = ws.roi;
        ok = workspace_allocate_projections(&ws) == NS_NO_ERROR;
    }
    ~Stack() { workspace_destruct(&ws); }
};

Stack& stack()
{
    static Stack s;
    return s;
}

void BM_voxelScan(benchmark::State& state)
{
    Stack& s = stack();
    if (!s.ok) {
        state.SkipWithError("no memory for the stack");
        return;
    }
    NsVoxelAccess va;
    ns_voxel_access_init(&va, &s.ws.volume);
    const NsCubei box = s.ws.applied_roi;
    for (auto _ : state) {
        std::uint64_t count = 0;
        va.for_each(
            &va, &box,
            [](const NsPoint3s*, nsuint32 value, nspointer user) {
                *static_cast<std::uint64_t*>(user) += value >= 20;
            },
            &count, nullptr);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(ns_image_size(&s.ws.volume)));
}

void BM_splatsCreate(benchmark::State& state)
{
    Stack& s = stack();
    if (!s.ok) {
        state.SkipWithError("no memory for the stack");
        return;
    }
    const std::string config = benchTempFile("config");
    if (std::FILE* f = std::fopen(config.c_str(), "w")) {
        std::fputs("[splats]\ncurrent_threshold=20\n", f);
        std::fclose(f);
    }
    splat_controls() = SplatControls{};
    for (auto _ : state) {
        splats_create(&s.ws, config, nullptr);
        benchmark::DoNotOptimize(splats_record()->count);
    }
    state.counters["splats"] = double(splats_record()->count);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(ns_image_size(&s.ws.volume)));
    splats_free();
    std::remove(config.c_str());
}

} // namespace

BENCHMARK(BM_sceneRedraw)->ArgNames({"moving", "lighting"})->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_glDrawArrays)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_voxelScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_splatsCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int st = runBenchmarks(argc, argv,
                                 "BM_glDrawArrays: the cell's edges and the splats' points drawn with glDrawArrays in "
                                 "the same window (for BM_sceneRedraw/0 sprites and /1 points); BM_voxelScan: one "
                                 "pass of the voxel accessor's visitor over the same stack (for BM_splatsCreate)");
    theScene.reset();
    theWindow.reset();
    return st;
}
