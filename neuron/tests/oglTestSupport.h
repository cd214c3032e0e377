#pragma once
// What the tests of the 3-D window share: a tracing window that only holds a
// workspace (made current, it is what the 3-D window works on), and a record's
// window that records what the record asks of it instead of showing anything.
#include <utility>
#include <vector>

#include "neuron/app/oglWindow.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"

namespace nstest {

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
