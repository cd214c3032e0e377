#pragma once
// What the tests of the 3-D window share: a tracing window that only holds a
// workspace (made current, it is what the 3-D window works on), a record's
// window that records what the record asks of it instead of showing anything,
// and the matrices of a camera set up by hand (tests and benches).
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "neuron/app/oglWindow.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"

namespace nstest {

// 4 x 4 matrices in OpenGL's column order, to set up a view's camera by hand.
using Mat = std::array<double, 16>;

inline Mat multiply(const Mat& a, const Mat& b)
{
    Mat r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
    return r;
}

inline Mat translate(double x, double y, double z)
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

inline Mat rotateX(double deg)
{
    const double c = std::cos(deg * M_PI / 180), s = std::sin(deg * M_PI / 180);
    return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}

inline Mat rotateY(double deg)
{
    const double c = std::cos(deg * M_PI / 180), s = std::sin(deg * M_PI / 180);
    return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

// gluPerspective's matrix for a square view.
inline Mat perspective(double fov, double n, double f)
{
    const double t = 1 / std::tan(fov * M_PI / 360);
    return {t, 0, 0, 0, 0, t, 0, 0, 0, 0, (f + n) / (n - f), -1, 0, 0, 2 * f * n / (n - f), 0};
}

class WorkspaceWindow : public NeuronTracerWindowControl {
public:
    WorkspaceWindow()
    {
        workspace_construct(&ws, nullptr);
        workspace_set_voxel_size(&ws, 1, 1, 1);
    }
    ~WorkspaceWindow() override { workspace_destruct(&ws); }
    kv::host::Window* hostWindow() override { return nullptr; }
    void SendMessage(nsuint32, nsuint64, nsuint64) override {}
    _WorkspaceResource* workspace() override { return &ws; }
    _WorkspaceResource ws{};
};

// Without an OpenGL context: the picks use the record's size as the viewport.
class FakeOglHost : public OglWindowHost {
public:
    std::vector<std::pair<nsint, nsuint64>> timersBegun;
    int killed = 0, updates = 0, wheelZooms = 0, closes = 0;
    _OpenGLWindow* ogl = nullptr;
    kv::host::Window* oglHostWindow() override { return nullptr; }
    void oglEnable(bool) override {}
    void oglCenter() override {}
    void oglSetTitle(const nschar*) override {}
    bool oglMakeCurrent() override { return false; }
    void oglUpdate() override { ++updates; }
    void oglSetCursor(const kv::CursorInfo*) override {}
    void oglCheckMenuItem(nsint32, nsint) override {}
    void oglBeginTimer(nsint ms, nsuint64 id) override { timersBegun.emplace_back(ms, id); }
    void oglKillTimer() override { ++killed; }
    void oglWheelZoomed() override { ++wheelZooms; }
    void oglClose() override
    {
        ++closes;
        ogl_window_closed(ogl);
    }
    void oglClientRect(nsint32 r[4]) override { r[0] = r[1] = r[2] = r[3] = 0; }
};

} // namespace nstest
