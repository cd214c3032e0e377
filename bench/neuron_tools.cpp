// The 3-D view's picks, headless (the pick ray through the view's matrices,
// no display needed).
//
// Seed pick: a click of the Seed tool over a neurite of a 1024 x 1024 x 200
// stack (0.2 x 0.2 x 1 um voxels, twelve bright tubes, their splats made
// beforehand): the pick ray and the seed search along it through the splats
// with its rayburst into the neurite, next to numpy taking the maximum of the
// stack's voxels sampled along the same ray (one sample per 0.2 um between
// where the ray enters and leaves the stack).
//
// Model pick: an Option-click of the Neurite tool on a node of the Scnn1a
// cell (3,783 nodes): the press and the release that select the vertices
// under the click, next to numpy testing the same ray against the spheres of
// all nodes.
//
// The stack goes to a file in the temporary folder for numpy and is deleted
// after; the numpy figures are in the context lines "numpy seed" and "numpy
// model".
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "bench/benchMain.h"
#include "neuron/app/oglTools.h"
#include "neuron/app/oglWindow.h"
#include "neuron/app/splatControls.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/nsprojection.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nssplats.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "neuron/tests/oglTestSupport.h"

namespace {

// Both views are square windows of kSide pixels. The projection matrix in View is built from an
// angle and two depths with no aspect ratio, so width and height have to stay equal.
constexpr int kSide = 600;
constexpr int kW = 1024, kH = 1024, kL = 200;

// Stands in for the tracing window: it has no host window and drops each message, and its one real
// answer is the workspace. Fixture's useStack and useCell switch ws, so the same object serves
// both picks.
struct Tracing : NeuronTracerWindowControl {
    _WorkspaceResource* ws = nullptr;
    kv::host::Window* hostWindow() override { return nullptr; }
    void SendMessage(nsuint32, nsuint64, nsuint64) override {}
    _WorkspaceResource* workspace() override { return ws; }
};

using nstest::Mat;
using nstest::multiply;
using nstest::perspective;
using nstest::rotateX;
using nstest::translate;

// A 3-D view looking at centre from distance, tilted about x; the view point
// where a point shows.
struct View {
    // use() hands the address of this record to the library as the current one, so a View must
    // stay where it is while it is current. Here it lives inside the static Fixture.
    _OpenGLWindow ogl{};
    Mat mv{}, pr{};
    void look(double cx, double cy, double cz, double distance, double tilt)
    {
        ogl_window_init(&ogl, nullptr, nullptr);
        ogl.width = ogl.height = kSide;
        // The near plane, far plane and angle are given twice, here to the record and below to
        // perspective(). Change them together, or the record and the matrix describe different
        // cameras.
        ogl.near_plane = 1, ogl.far_plane = 100000, ogl.field_of_view = 45;
        // Read from right to left: the centre moves to the origin, the scene tilts about x, then
        // it is pushed back by distance. The centre itself ends at (0, 0, -distance) whatever the
        // tilt.
        mv = multiply(multiply(translate(0, 0, -distance), rotateX(tilt)), translate(-cx, -cy, -cz));
        pr = perspective(45, 1, 100000);
        use();
    }
    // The matrices of the last drawing are this view's; it is the current record.
    void use()
    {
        // The library's two matrices are shared by both views, and the last look() or use() wins.
        // A view must therefore be put back before its picks are run.
        std::copy(mv.begin(), mv.end(), ogl_modelview_matrix());
        std::copy(pr.begin(), pr.end(), ogl_projection_matrix());
        ogl_set_current(&ogl);
    }
    // Projects with the library's current matrices, not with mv and pr, so look() or use() of this
    // same view has to come first.
    std::array<int, 2> at(double x, double y, double z)
    {
        const nsint vp[4] = {0, 0, kSide, kSide};
        double wx = 0, wy = 0, wz = 0;
        ns_project_point(x, y, z, ogl_modelview_matrix(), ogl_projection_matrix(), vp, &wx, &wy, &wz);
        // Projected y counts up from the bottom while clicks count down from the top, hence the
        // flip: wy = 0 becomes 599 and wy = 599 becomes 0. Rounding to whole pixels means the pick
        // ray passes near the point, not exactly through it.
        return {int(std::lround(wx)), int(std::lround(kSide - 1 - wy))};
    }
};

struct Fixture {
    Tracing tracing;
    _WorkspaceResource stack{}, cell{};
    View seedView, modelView;
    std::array<int, 2> seedClick{}, modelClick{};
    // Copies of the rays taken at set-up, so that numpy gets the same rays whatever the benchmarks
    // later do to the records.
    NsRay3d seedRay{}, modelRay{};
    // Empty when the set-up succeeded. Both benchmarks and numpyFigures test it before they touch
    // anything else here.
    std::string error;

    Fixture()
    {
        // The library has to start before the workspaces are constructed; the chain stops at the
        // first step that fails.
        if (startTracingLibrary() != 0 || workspace_construct(&stack, nullptr) != NS_NO_ERROR ||
            workspace_construct(&cell, nullptr) != NS_NO_ERROR) {
            error = "the tracing library did not start";
            return;
        }
        makeStack();
        if (error.empty())
            loadCell();
    }
    ~Fixture()
    {
        // The library still points at the control and at a view, both members of this object, so
        // those pointers are cleared before anything is torn down.
        app_set_current_window(nullptr);
        ogl_set_current(nullptr);
        ns_splats_clear(splats_record());
        workspace_destruct(&stack);
        workspace_destruct(&cell);
    }

    void makeStack()
    {
        if (ns_image_create(&stack.volume, NS_PIXEL_LUM_U8, kW, kH, kL, 1) != NS_NO_ERROR) {
            error = "no memory for the stack";
            return;
        }
        workspace_set_voxel_size(&stack, 0.2f, 0.2f, 1.0f);
        // A fixed seed, so the noise is the same in each run.
        std::mt19937 rng(11);
        auto* p = static_cast<nsuint8*>(ns_image_pixels(&stack.volume));
        // The noise runs from 0 to 11 and the tubes are 200, so the splat threshold of 100 further
        // down falls clearly between them.
        for (nssize i = 0; i < nssize(kW) * kH * kL; ++i)
            p[i] = nsuint8(rng() % 12);
        // Twelve straight tubes of radius 2.5 voxels across the stack.
        std::uniform_real_distribution<double> ux(40, kW - 40), uy(40, kH - 40), uz(20, kL - 20);
        for (int t = 0; t < 12; ++t) {
            const double ax = ux(rng), ay = uy(rng), az = uz(rng), bx = ux(rng), by = uy(rng), bz = uz(rng);
            const double len = std::hypot(bx - ax, by - ay, bz - az);
            // Steps of half a voxel leave no gaps along the axis. Neighbouring balls overlap and
            // write the same value again, which changes nothing.
            for (double s = 0; s <= len; s += 0.5) {
                const double cx = ax + (bx - ax) * s / len, cy = ay + (by - ay) * s / len, cz = az + (bz - az) * s / len;
                // Three voxels each way are enough for a radius of 2.5 even though int() drops the
                // fraction. With cx = 10.9 the farthest voxel inside is 13, which is int(10.9) +
                // 3.
                for (int dz = -3; dz <= 3; ++dz)
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx) {
                            const int x = int(cx) + dx, y = int(cy) + dy, z = int(cz) + dz;
                            // The tube ends keep 40 voxels from the sides and 20 from the first
                            // and last planes, so the box stays inside the stack; this test
                            // protects the index should those margins shrink.
                            if (x < 0 || y < 0 || z < 0 || x >= kW || y >= kH || z >= kL)
                                continue;
                            // 6.25 is 2.5 squared. The distance is in voxels, so in micrometres
                            // the tubes are five times thicker along z than across x and y.
                            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= 6.25)
                                p[(nssize(z) * kH + y) * kW + x] = 200;
                        }
            }
            // The midpoint of the first tube lies on its axis, so a click there aims at the inside
            // of a neurite. It is scaled to micrometres, the unit the view works in.
            if (t == 0)
                target = {(ax + bx) / 2 * 0.2, (ay + by) / 2 * 0.2, (az + bz) / 2 * 1.0};
        }
        // The second corner is the last voxel itself (1023, 1023, 199), not one past it.
        stack.roi = NsCubei{{0, 0, 0}, {kW - 1, kH - 1, kL - 1}};
        stack.applied_roi = stack.roi;
        // The splats go into the record that splats_record() returns, outside the workspace, and
        // BM_seedPick searches it later. A result with no splats counts as a failure, since there
        // would be nothing to pick.
        if (ns_splats_create_by_threshold(splats_record(), &stack.volume, nullptr, nullptr, nullptr, nullptr, 100,
                                          NS_SPLATS_COMBINE_NONE, NS_FALSE, 0, nullptr) != NS_NO_ERROR ||
            splats_record()->count == 0) {
            error = "the splats could not be made";
            return;
        }
        // Seen from above the stack's middle, 250 um away, tilted 20 degrees.
        seedView.look(kW * 0.1, kH * 0.1, kL * 0.5, 250, 20);
        // look() has just made this view current, so at() and the pick ray use its matrices.
        // Moving these lines after loadCell would project through the model's view.
        seedClick = seedView.at(target[0], target[1], target[2]);
        ogl_pick_ray(&seedView.ogl, seedClick[0], seedClick[1]);
        seedRay = seedView.ogl.pick_ray;
    }

    void loadCell()
    {
        const std::string path = benchTestdata() + "/swc/Scnn1a_473845048_m.swc";
        NsModel* m = workspace_filtered_model(&cell);
        // A file without vertices is refused too, because the code below dereferences a middle
        // vertex.
        if (ns_model_read_swc(m, nullptr, path.c_str(), 0, nullptr) != NS_NO_ERROR || ns_model_num_vertices(m) == 0) {
            error = "no Scnn1a cell in KD_TESTDATA";
            return;
        }
        // The box starts inside out, so the first vertex sets all its limits.
        double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
        nsmodelvertex middle = ns_model_begin_vertices(m);
        nssize k = 0;
        for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v)) {
            const NsPoint3f& c = ns_model_vertex(v)->position;
            const double q[3] = {c.x, c.y, c.z};
            for (int a = 0; a < 3; ++a)
                lo[a] = std::min(lo[a], q[a]), hi[a] = std::max(hi[a], q[a]);
            // k is compared before it is raised: with 3,783 nodes the vertex at index 1891 is
            // taken. Until then middle holds the first vertex, so it is valid throughout.
            if (k++ == ns_model_num_vertices(m) / 2)
                middle = v;
        }
        const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        // At 1.5 times the largest side, half the 45 degree view spans 1.5 * tan(22.5°) = 0.62 of
        // that side at the centre's depth. That is more than the half needed, so the cell fits
        // there.
        modelView.look((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2, 1.5 * extent, 30);
        const NsPoint3f& c = ns_model_vertex(middle)->position;
        modelClick = modelView.at(c.x, c.y, c.z);
        ogl_pick_ray(&modelView.ogl, modelClick[0], modelClick[1]);
        modelRay = modelView.ogl.pick_ray;
    }

    // Points the library at the stack's workspace, the control and the seed view together. Call it
    // before a seed pick, since useCell and the set-up leave the model's view current.
    void useStack()
    {
        tracing.ws = &stack;
        app_set_current_window(&tracing);
        seedView.use();
    }
    void useCell()
    {
        tracing.ws = &cell;
        app_set_current_window(&tracing);
        modelView.use();
    }

    // The point in micrometres that the seed click aims at, set by makeStack.
    std::array<double, 3> target{};
};

// Built on the first call, which comes from numpyFigures in main, so neither the stack nor the
// cell is made while a benchmark is timed.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_seedPick(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    f.useStack();
    _OpenGLWindow& ogl = f.seedView.ogl;
    nsint found = 0;
    for (auto _ : state) {
        // The ray is made anew in each round, so its cost is part of the figure along with the
        // search.
        ogl_pick_ray(&ogl, f.seedClick[0], f.seedClick[1]);
        ogl_seed_search(&ogl);
        found += ogl.found;
        benchmark::DoNotOptimize(ogl.picked_voxel);
    }
    state.counters["splats"] = double(splats_record()->count);
    // The mean of ogl.found over the rounds, which shows whether the timed searches hit something.
    state.counters["found"] = double(found) / double(state.iterations());
}

void BM_modelPick(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    f.useCell();
    _OpenGLWindow& ogl = f.modelView.ogl;
    // The tools are installed and the mode is set before the first click, all outside the timing.
    ogl_tools_install();
    ogl_window_proc(&ogl, OGL_MSG_SET_MOUSE_MODE, 0, 5);
    app_options().option_down = true;
    // The press and the release share one position, so the pair is a click and not a drag.
    const nsuint64 at = gui_pack_position(f.modelClick[0], f.modelClick[1]);
    for (auto _ : state) {
        ogl_window_proc(&ogl, OGL_MSG_LBUTTONDOWN, 0, at);
        ogl_window_proc(&ogl, OGL_MSG_LBUTTONUP, 0, at);
    }
    // One click more: what a single click selects.
    if (state.iterations() % 2 == 0) {
        ogl_window_proc(&ogl, OGL_MSG_LBUTTONDOWN, 0, at);
        ogl_window_proc(&ogl, OGL_MSG_LBUTTONUP, 0, at);
    }
    nssize selected = 0;
    NsModel* m = workspace_filtered_model(&f.cell);
    for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v))
        selected += ns_model_vertex_is_selected(v) ? 1 : 0;
    // The Option key's state and the mouse mode outlast this function, so both are set again for
    // whatever runs next.
    app_options().option_down = false;
    ogl_window_proc(&ogl, OGL_MSG_SET_MOUSE_MODE, 0, 1);
    state.counters["nodes"] = double(ns_model_num_vertices(m));
    state.counters["selected"] = double(selected);
}

// numpy's figures on the same data: the stack through a raw file, the nodes
// and both rays through a text file.
std::string numpyFigures()
{
    Fixture& f = fixture();
    if (!f.error.empty())
        return "not timed: " + f.error;
    // The echo runs only if the import succeeded. Error text is captured as well, so the output is
    // searched for the word instead of being tested for emptiness.
    const std::string probe = commandOutput("/usr/bin/python3 -c 'import numpy' 2>&1 && echo yes");
    if (probe.find("yes") == std::string::npos)
        return "not timed: python3-numpy is not installed";
    const std::string raw = benchTempFile("tools_stack") + ".raw", text = benchTempFile("tools_nodes") + ".txt",
                      script = benchTempFile("tools_numpy") + ".py";
    {
        std::FILE* out = std::fopen(raw.c_str(), "wb");
        if (!out)
            return "not timed: the stack could not be written";
        // With items of one byte fwrite returns the bytes written, 209,715,200 for the whole
        // stack. Anything less, as on a full disk, drops the file and the comparison.
        const bool ok = std::fwrite(ns_image_pixels(&f.stack.volume), 1, nssize(kW) * kH * kL, out) ==
                        nssize(kW) * kH * kL;
        std::fclose(out);
        if (!ok) {
            std::remove(raw.c_str());
            return "not timed: the stack could not be written";
        }
    }
    {
        std::ofstream out(text);
        // Seventeen digits bring a double back unchanged, so numpy tests the very same rays.
        out.precision(17);
        // The script relies on this order: row 0 is the seed ray, row 1 the model ray, and the
        // nodes start at row 2.
        const NsRay3d rays[2] = {f.seedRay, f.modelRay};
        for (const NsRay3d& r : rays)
            out << r.origin.x << " " << r.origin.y << " " << r.origin.z << " " << r.direction.x << " "
                << r.direction.y << " " << r.direction.z << "\n";
        NsModel* m = workspace_filtered_model(&f.cell);
        for (nsmodelvertex v = ns_model_begin_vertices(m); v != ns_model_end_vertices(m); v = ns_model_vertex_next(v)) {
            const NsModelVertex* p = ns_model_vertex(v);
            // The two zeros pad a node to the six columns of a ray, because loadtxt wants equally
            // long rows.
            out << p->position.x << " " << p->position.y << " " << p->position.z << " " << p->radius << " 0 0\n";
        }
    }
    {
        // In the script, seed() cuts the ray with the stack's three pairs of faces: it enters at
        // the latest of the near crossings, not before 0, and leaves at the earliest far one. A
        // zero direction component gives infinities, hence the silenced warnings. A sample on the
        // far face rounds to index 1024 and is clipped to 1023.
        std::ofstream out(script);
        // model() takes tc, a centre's distance along the ray, and d2, its squared distance from
        // the ray's line, which needs a direction of unit length; spheres wholly behind the start
        // are left out. best() keeps the lowest of five averages, which dampens disturbances from
        // the rest of the machine.
        out << "import sys, time, numpy as np\n"
               "vol = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(" << kL << ", " << kH << ", " << kW << ")\n"
               "t = np.loadtxt(sys.argv[2])\n"
               "o, d = t[0, :3], t[0, 3:6]\n"
               "mo, md = t[1, :3], t[1, 3:6]\n"
               "nodes = t[2:]\n"
               "size = np.array([0.2, 0.2, 1.0])\n"
               "ext = np.array([" << kW << ", " << kH << ", " << kL << "]) * size\n"
               "def seed():\n"
               "    with np.errstate(divide='ignore', invalid='ignore'):\n"
               "        a, b = (0 - o) / d, (ext - o) / d\n"
               "    t0 = max(np.minimum(a, b).max(), 0.0); t1 = np.maximum(a, b).min()\n"
               "    ts = np.arange(t0, t1, 0.2)\n"
               "    p = o + ts[:, None] * d\n"
               "    i = np.clip(np.rint(p / size).astype(np.int64), 0, np.array([" << kW - 1 << ", " << kH - 1
            << ", " << kL - 1 << "]))\n"
               "    return vol[i[:, 2], i[:, 1], i[:, 0]].max(), len(ts)\n"
               "def model():\n"
               "    oc = nodes[:, :3] - mo\n"
               "    tc = oc @ md\n"
               "    d2 = (oc * oc).sum(axis=1) - tc * tc\n"
               "    return int(((d2 <= nodes[:, 3] ** 2) & (tc + nodes[:, 3] >= 0)).sum())\n"
               "def best(f, n):\n"
               "    r = None\n"
               "    for k in range(5):\n"
               "        s = time.perf_counter()\n"
               "        for j in range(n): v = f()\n"
               "        us = (time.perf_counter() - s) / n * 1e6\n"
               "        r = us if r is None else min(r, us)\n"
               "    return r, v\n"
               "(su, (m, n)) = best(seed, 200)\n"
               "(mu, hits) = best(model, 2000)\n"
               "print('%.1f us for the maximum %d of %d samples' % (su, m, n))\n"
               "print('%.1f us for %d nodes, %d met' % (mu, len(nodes), hits))\n";
    }
    // The files were closed at the end of their blocks above, so Python reads them complete. They
    // are removed whether or not the script succeeded.
    const std::string out = commandOutput("/usr/bin/python3 '" + script + "' '" + raw + "' '" + text + "'");
    std::remove(raw.c_str());
    std::remove(text.c_str());
    std::remove(script.c_str());
    if (out.empty())
        return "failed";
    const auto nl = out.find('\n');
    // The script prints two lines. For "A\nB\n" nl is 1, and the second line starts at 2 with
    // length 3 - 1 - 1 = 1, giving "B".
    benchmark::AddCustomContext("numpy model", out.substr(nl + 1, out.find('\n', nl + 1) - nl - 1));
    return out.substr(0, nl);
}

} // namespace

// Wall-clock time, as the script's perf_counter measures, so the two can be compared.
BENCHMARK(BM_seedPick)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_modelPick)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Runs before the benchmarks, since the context is printed ahead of the results.
    benchmark::AddCustomContext("numpy seed", numpyFigures());
    return runBenchmarks(argc, argv,
                         "numpy in the same run (context lines \"numpy seed\" and \"numpy model\"): the maximum of "
                         "the stack sampled along the seed pick's ray, and the same ray against all nodes' spheres; "
                         "the data read before the timing");
}
