// The neuron tracing windows of a two-channel 16-bit z-stack on the offscreen
// platform: "show" opens one window per channel with the current frame's
// volume and projections, "no show" closes them, the records keep where they
// stood and bring them back, and a frame change rebinds them.
#include <QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/neuronTracerWindows.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/ns/src/gui/workspace.h"
#include "platform/dispatch.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

struct Stack {
    keptstate::KeptUserInterface keptUi;
    PrefStore store;
    SeqImageOffline seq{false};

    Stack()
    {
        PrefStore::setCurrent(&store);
        dialogtesting::installDialogHosts();
        EXPECT_EQ(startTracingLibrary(), 0);
        installNeuronTracerWindows();
        // Two channels, two frames of four slices; pixel (f, c, z, i) = 1000 f + 100 c + 10 z + i % 7.
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, 16, 12, 2, 2, 4), 0);
        for (int f = 0; f < 2; ++f)
            for (int c = 0; c < 2; ++c)
                for (int z = 0; z < 4; ++z) {
                    auto* p = static_cast<std::uint16_t*>(seq.frameData(f, c, 0, z));
                    for (int i = 0; i < 16 * 12; ++i)
                        p[i] = std::uint16_t(1000 * f + 100 * c + 10 * z + i % 7);
                }
        const std::string title = "stack";
        EXPECT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    }
    ~Stack()
    {
        seq.close();
        waitForProjections();
        SeqImageNeuronTracer::bindTracingWindow = nullptr;
        SeqImageNeuronTracer::syncSessionFromWindow = nullptr;
        SeqImageNeuronTracer::tracingWindowVisible = nullptr;
        SeqImageNeuronTracer::deleteTracingWindow = nullptr;
        SeqImageNeuronTracer::shollOverlayOf = nullptr;
        PrefStore::setCurrent(nullptr);
    }
    int send(std::int64_t code)
    {
        messageT m;
        m.code = code;
        return seq.handleMessage(&m);
    }
    NeuronTracerDisplayWindow* window(int c)
    {
        if (c >= seq.neuronTracerWindows.count())
            return nullptr;
        return dynamic_cast<NeuronTracerDisplayWindow*>((*seq.neuronTracerWindows.at(c))->nsWindowController);
    }
    static void waitForProjections()
    {
        while (workspace_projections_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kv::dispatch::drainMainQueue();
    }
};

std::uint16_t voxel(HWorkspace ws, nssize x, nssize y, nssize z)
{
    return static_cast<const std::uint16_t*>(ns_image_slice(&ws->volume, z))[y * 16 + x];
}

TEST(NeuronTracerWindows, ShowOpensAWindowPerChannelWithTheFramesVolume)
{
    Stack s;
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
    ASSERT_EQ(s.seq.neuronTracerWindows.count(), 2);
    for (int c = 0; c < 2; ++c) {
        NeuronTracerDisplayWindow* w = s.window(c);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->window()->title(), "NeuronTracer (chan " + std::to_string(c) + ")");
        EXPECT_TRUE(w->window()->isVisible());
        HWorkspace ws = w->workspace();
        ASSERT_NE(ws, nullptr);
        EXPECT_EQ(ns_image_width(&ws->volume), 16u);
        EXPECT_EQ(ns_image_height(&ws->volume), 12u);
        EXPECT_EQ(ns_image_length(&ws->volume), 4u);
        EXPECT_EQ(voxel(ws, 3, 1, 2), 100 * c + 20 + (16 + 3) % 7);
        // Brightest 100 c + 36: the volume is marked 12-bit.
        EXPECT_EQ(ns_image_pixel_type(&ws->volume), NS_PIXEL_LUM_U12);
        EXPECT_EQ(ws->max_intensity, nsuint64(100 * c + 36));
        EXPECT_EQ(w->dispMax(), 100 * c + 36);
        s.waitForProjections();
        ASSERT_NE(ns_image_pixels(&ws->deep_proj_xy), nullptr) << "channel " << c;
        EXPECT_EQ(static_cast<const std::uint16_t*>(ns_image_pixels(&ws->deep_proj_xy))[0], 100 * c + 30);
        EXPECT_EQ(ns_image_width(&ws->proj_zy), 4u);
        ASSERT_NE(s.seq.findNeuronTracer(0, c), nullptr);
    }
    // The menu offers "no show" while windows are on screen.
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = SeqImageNeuronTracer::msgNeuronTracerNoShow;
    EXPECT_EQ(s.seq.handleMessage(&q), 0);

    // A window closed by its close box keeps its data in its record and comes back with "show".
    workspace_set_view_zoom(s.window(0)->workspace(), 0, 0, 3.0f);
    (*s.seq.neuronTracerWindows.at(0))->close();
    _WorkspaceResource kept{};
    ASSERT_EQ(workspace_construct(&kept, nullptr), NS_NO_ERROR);
    ASSERT_EQ(workspace_load_block(&kept, s.seq.findNeuronTracer(0, 0)->workspaceBlock), 0);
    EXPECT_EQ(workspace_view_zoom(&kept, 0, 0), 3.0f);
    EXPECT_EQ(s.window(0), nullptr);
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
    ASSERT_NE(s.window(0), nullptr);
    EXPECT_TRUE(s.window(0)->window()->isVisible());
    EXPECT_EQ(s.seq.neuronTracerWindows.count(), 2);

    workspace_set_view_zoom(s.window(1)->workspace(), 0, 0, 4.0f);
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerNoShow), 0);
    EXPECT_EQ(s.seq.neuronTracerWindows.count(), 0);
    ASSERT_EQ(workspace_load_block(&kept, s.seq.findNeuronTracer(0, 1)->workspaceBlock), 0);
    EXPECT_EQ(workspace_view_zoom(&kept, 0, 0), 4.0f); // hidden windows leave their data in the records
    workspace_destruct(&kept);
    EXPECT_EQ(s.seq.windowsHidden, 1);
    EXPECT_EQ(s.seq.neuronTracerList.count(), 2); // the records stay
    EXPECT_NE(s.seq.handleMessage(&q), 0);
}

TEST(NeuronTracerWindows, RecordsBringTheWindowsBackWhereTheyStood)
{
    std::vector<std::vector<std::uint8_t>> blocks;
    {
        Stack s;
        ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
        s.window(1)->window()->setFrame({60, 80, 500, 420});
        HWorkspace ws = s.window(1)->workspace();
        workspace_set_view_zoom(ws, 0, 0, 2.5f);
        // What saving stores: each window's data into its record, one block per record.
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(SeqImageNeuronTracer::syncSessionFromWindow(s.seq, c, nullptr), 0);
        bool changed = false;
        ASSERT_EQ(SeqImageNeuronTracer::syncSessionFromWindow(s.seq, 1, &changed), 0);
        EXPECT_FALSE(changed);
        for (int i = 0; i < s.seq.neuronTracerList.count(); ++i) {
            std::vector<std::uint8_t> b;
            SeqImageNeuronTracer::serializeSession(*s.seq.neuronTracerList.at(i), b);
            blocks.push_back(b);
        }
        EXPECT_EQ(s.seq.findNeuronTracer(0, 1)->workspaceBlock.count(), 44);
        EXPECT_GT(s.seq.findNeuronTracer(0, 1)->settingsText.count(), 0);
    }
    ASSERT_EQ(blocks.size(), 2u);
    Stack again;
    for (const auto& b : blocks) {
        SeqImageNeuronTracer::NeuronTracerT* r = again.seq.neuronTracerList.addNew();
        ASSERT_EQ(SeqImageNeuronTracer::deserializeSession(*r, b.data() + 8, b.size() - 8), 0);
    }
    ASSERT_EQ(again.seq.reopenSessionWindows(), 0);
    ASSERT_EQ(again.seq.neuronTracerWindows.count(), 2);
    const kv::host::Rect f = again.window(1)->window()->frame();
    EXPECT_EQ(f.w, 500);
    EXPECT_EQ(f.h, 420);
    EXPECT_EQ(workspace_view_zoom(again.window(1)->workspace(), 0, 0), 2.5f);
}

TEST(NeuronTracerWindows, AFrameChangeRebindsTheWindowsWhenTheFrameHasRecords)
{
    Stack s;
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
    NeuronTracerDisplayWindow* before = s.window(0);
    // Frame 1 has no record: the windows stay with frame 0.
    s.seq.setCurrentFrame(1, false);
    EXPECT_EQ(s.window(0)->workspace()->host_frame, 0);
    EXPECT_EQ(voxel(s.window(0)->workspace(), 0, 0, 0), 0);
    // With a record for frame 1 the windows follow, and the other channel gets one.
    s.seq.setCurrentFrame(0, false);
    SeqImageNeuronTracer::NeuronTracerT* r = s.seq.neuronTracerList.addNew();
    r->frameIndex = 1;
    r->channel = 0;
    s.seq.setCurrentFrame(1, false);
    EXPECT_EQ(s.window(0), before); // the same window, bound anew
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(s.window(c)->workspace()->host_frame, 1);
        EXPECT_EQ(voxel(s.window(c)->workspace(), 0, 0, 0), 1000 + 100 * c);
    }
    EXPECT_NE(s.seq.findNeuronTracer(1, 1), nullptr);
}

} // namespace
