// The neuron tracing windows of a two-channel 16-bit z-stack on the offscreen
// platform: "show" opens one window per channel with the current frame's
// volume and projections, "no show" closes them, the records keep where they
// stood and bring them back, and a frame change rebinds them.
#include <QApplication>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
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
#include "neuron/app/modelFiles.h"
#include "neuron/app/tracingLibrary.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/tempFolder.h"
#include "platform/testing/kdtest.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

struct Stack {
    keptstate::KeptUserInterface keptUi;
    PrefStore store;
    SeqImageOffline seq{false};

    explicit Stack(std::uint32_t pixelType = 2)
    {
        PrefStore::setCurrent(&store);
        dialogtesting::installDialogHosts();
        EXPECT_EQ(startTracingLibrary(), 0);
        installNeuronTracerWindows();
        // Two channels, two frames of four slices; pixel (f, c, z, i) = 1000 f + 100 c + 10 z + i % 7.
        EXPECT_EQ(seq.setupFormat({1, 1}, pixelType, 16, 12, 2, 2, 4), 0);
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
        windowT* w = *seq.neuronTracerWindows.at(c);  // a slot "no show" emptied holds none
        return w ? dynamic_cast<NeuronTracerDisplayWindow*>(w->nsWindowController) : nullptr;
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
        // The image's name, its frame and channel (both counted from 1).
        const std::string title = w->window()->title();
        const std::string end = " fr1 ch" + std::to_string(c + 1) + " - NeuronTracer";
        EXPECT_EQ(title.substr(title.size() - std::min(title.size(), end.size())), end) << title;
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

    // A window the program closes keeps its data in its record and comes back with "show".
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

// A signed 16-bit stack (as NIfTI volumes hold) comes in with its pixels below
// zero dark, not as the brightest voxels their bits read as unsigned.
TEST(NeuronTracerWindows, SignedPixelsBelowZeroComeInAsZero)
{
    Stack s(3);
    static_cast<std::int16_t*>(s.seq.frameData(0, 0, 0, 2))[1 * 16 + 3] = -610;
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
    ASSERT_NE(s.window(0), nullptr);
    HWorkspace ws = s.window(0)->workspace();
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(voxel(ws, 3, 1, 2), 0);
    EXPECT_EQ(voxel(ws, 4, 1, 2), 20 + (16 + 4) % 7);
    EXPECT_EQ(ws->max_intensity, nsuint64(36));
    s.waitForProjections();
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

namespace {

const char* const kCells[] = {"Nr5a1_471087815_m.swc", "Pvalb_469628681_m.swc", "Rorb_325404214_m.swc",
                              "Scnn1a_473845048_m.swc"};
// The node counts the reference gives for the four cells.
const nssize kCellNodes[] = {1531, 1247, 2191, 3783};

void fillHeap(heapT<unsigned char>& h, const std::vector<std::uint8_t>& bytes)
{
    ASSERT_EQ(h.allocate(std::int64_t(bytes.size()), false), 0);
    std::memcpy(h.data(), bytes.data(), bytes.size());
}

nssize vertices(NeuronTracerDisplayWindow* w)
{
    return ns_model_num_vertices(w->workspace()->filtered_model);
}

kv::HeadlessAlertHost& alerts()
{
    return kv::HeadlessAlertHost::shared();
}

} // namespace

TEST(NeuronTracerWindows, TheCloseBoxAsksAndOkDiscardsOnlyThisWindowsRecord)
{
    Stack s;
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
    alerts().clear();
    QWidget* box = s.window(0)->widget();
    box->close();
    kv::qt::testing::pumpEvents(10);
    ASSERT_EQ(alerts().records().size(), 1u);
    const auto question = alerts().records()[0];
    EXPECT_TRUE(question.sheet);
    EXPECT_EQ(question.window, s.window(0)->window());
    EXPECT_EQ(question.request.style, 2);
    EXPECT_EQ(question.request.title, "NeuronTracer");
    EXPECT_EQ(question.request.buttons, (std::vector<std::string>{"Ok", "Cancel"}));
    EXPECT_EQ(question.request.message,
              "Closing each NeuronTracer window discards neurite/spine information. (Closing parental image window "
              "preserves thoese infomation). Close this NeuronTracer window anyway?");
    // A second press while the question is up asks nothing more.
    box->close();
    EXPECT_EQ(alerts().records().size(), 1u);
    EXPECT_TRUE(box->isVisible());
    // "Cancel" leaves window and records.
    ASSERT_TRUE(alerts().finishSheet(0, kv::kAlertFirstButtonReturn + 1));
    kv::qt::testing::pumpEvents(10);
    EXPECT_TRUE(s.window(0) && s.window(0)->window()->isVisible());
    EXPECT_EQ(s.seq.neuronTracerList.count(), 2);
    // "Ok" closes the window and removes its frame and channel's record only.
    box->close();
    ASSERT_EQ(alerts().records().size(), 2u);
    ASSERT_TRUE(alerts().finishSheet(1, kv::kAlertFirstButtonReturn));
    kv::qt::testing::pumpEvents(10);
    EXPECT_EQ(s.window(0), nullptr);
    EXPECT_EQ(s.seq.findNeuronTracer(0, 0), nullptr);
    EXPECT_NE(s.seq.findNeuronTracer(0, 1), nullptr);
    EXPECT_TRUE(s.window(1)->window()->isVisible());
    // "show" opens it again with a fresh record.
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
    ASSERT_NE(s.window(0), nullptr);
    EXPECT_NE(s.seq.findNeuronTracer(0, 0), nullptr);
    // The record's 3-D window may always close, and is forgotten; other windows never.
    tagMainWindow* r = s.window(0)->mainWindowRec();
    r->openGLWindow = s.window(1)->window();
    r->openGLWindowOpen = true;
    EXPECT_TRUE(s.window(0)->windowShouldClose(s.window(1)->window()));
    EXPECT_EQ(r->openGLWindow, nullptr);
    EXPECT_FALSE(r->openGLWindowOpen);
    EXPECT_FALSE(s.window(0)->windowShouldClose(s.window(1)->window()));
    alerts().clear();
}

TEST(NeuronTracerWindows, SessionModelsTravelThroughTheRecordAndBack)
{
    KD_REQUIRE_TESTDATA(root);
    Stack s;
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
    SeqImageNeuronTracer::NeuronTracerT* r = s.seq.findNeuronTracer(0, 0);
    for (std::size_t i = 0; i < std::size(kCells); ++i) {
        SCOPED_TRACE(kCells[i]);
        const auto bytes = kdtest::readFileBytes(std::string(root) + "/swc/" + kCells[i]);
        ASSERT_FALSE(bytes.empty());
        // Into a fresh workspace through the record's model heap, and back.
        ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerNoShow), 0);
        fillHeap(r->swcText, bytes);
        ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
        ASSERT_EQ(vertices(s.window(0)), kCellNodes[i]);
        bool changed = false;
        ASSERT_EQ(SeqImageNeuronTracer::syncSessionFromWindow(s.seq, 0, &changed), 0);
        EXPECT_TRUE(changed) << "the record now holds the program's own SWC text";
        heapT<unsigned char> written(r->swcText);
        ASSERT_EQ(SeqImageNeuronTracer::syncSessionFromWindow(s.seq, 0, &changed), 0);
        EXPECT_FALSE(changed);
        ns_model_clear(s.window(0)->workspace()->filtered_model);
        ASSERT_EQ(SeqImageNeuronTracer::loadSessionIntoWindow(s.seq, SeqImageNeuronTracer::kindSwc, 0), 0);
        EXPECT_EQ(vertices(s.window(0)), kCellNodes[i]);
        EXPECT_EQ(r->swcText.count(), written.count());
    }
    // Moving the window alone is a change.
    bool changed = false;
    const kv::host::Rect f = s.window(0)->window()->frame();
    s.window(0)->window()->setFrame({f.x + 30, f.y, f.w, f.h});
    ASSERT_EQ(SeqImageNeuronTracer::syncSessionFromWindow(s.seq, 0, &changed), 0);
    EXPECT_TRUE(changed);
    // Kinds other than model and spines, and channels without a window, load nothing.
    EXPECT_EQ(SeqImageNeuronTracer::loadSessionIntoWindow(s.seq, SeqImageNeuronTracer::kindWorkspace, 0), 270);
    EXPECT_EQ(SeqImageNeuronTracer::loadSessionIntoWindow(s.seq, SeqImageNeuronTracer::kindSwc, 2), 256);
    EXPECT_EQ(SeqImageNeuronTracer::syncSessionFromWindow(s.seq, -1, &changed), 256);
    // A window whose frame lost its record reaches no record.
    SeqImageNeuronTracer::removeSession(s.seq.neuronTracerList, s.seq.indexOfNeuronTracer(0, 1));
    SeqImageNeuronTracer::removeSession(s.seq.neuronTracerList, -1);
    EXPECT_EQ(s.seq.neuronTracerList.count(), 1);
    EXPECT_EQ(SeqImageNeuronTracer::loadSessionIntoWindow(s.seq, SeqImageNeuronTracer::kindSwc, 1), 256);
    EXPECT_EQ(SeqImageNeuronTracer::syncSessionFromWindow(s.seq, 1, nullptr), 256);
}

TEST(NeuronTracerWindows, AFailedCopyIsShownOnceAndTheWindowKeepsItsModel)
{
    KD_REQUIRE_TESTDATA(root);
    Stack s;
    SeqImageNeuronTracer::NeuronTracerT* r = s.seq.neuronTracerList.addNew();
    fillHeap(r->swcText, kdtest::readFileBytes(std::string(root) + "/swc/" + kCells[1]));
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
    ASSERT_EQ(vertices(s.window(0)), kCellNodes[1]);
    // The user's edits: the model read again gives two of the cell.
    ASSERT_EQ(SeqImageNeuronTracer::loadSessionIntoWindow(s.seq, SeqImageNeuronTracer::kindSwc, 0), 0);
    ASSERT_EQ(vertices(s.window(0)), 2 * kCellNodes[1]);
    const heapT<unsigned char> before(r->swcText);
    // A temporary folder open to others is refused: nothing can be written
    // (a folder of this test's own, the others' stays sound).
    kdtest::TempFolder cache;
    kdtest::ScopedEnv privateCache("XDG_CACHE_HOME", cache.dir().c_str());
    const std::string tmp = kv::userTemporaryFolder();
    ASSERT_FALSE(tmp.empty());
    ASSERT_EQ(::chmod(tmp.c_str(), 0755), 0);
    alerts().clear();
    EXPECT_EQ(SeqImageNeuronTracer::syncSessionFromWindow(s.seq, 0, nullptr), 256);
    EXPECT_EQ(SeqImageNeuronTracer::syncSessionFromWindow(s.seq, 0, nullptr), 256);
    ASSERT_EQ(alerts().records().size(), 1u) << "shown once";
    EXPECT_NE(alerts().records()[0].request.message.find("could not be kept"), std::string::npos);
    EXPECT_EQ(alerts().records()[0].request.title, "NeuronTracer");
    EXPECT_EQ(r->swcText.count(), before.count());
    EXPECT_EQ(std::memcmp(r->swcText.data(), before.data(), std::size_t(before.count())), 0);
    // "no show" keeps that window open with its model; the other channel's goes.
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerNoShow), 0);
    ASSERT_NE(s.window(0), nullptr);
    EXPECT_TRUE(s.window(0)->window()->isVisible());
    EXPECT_EQ(vertices(s.window(0)), 2 * kCellNodes[1]);
    EXPECT_EQ(s.window(1), nullptr);
    EXPECT_EQ(s.seq.windowsHidden, 0);
    // Once the folder is sound again the copy succeeds and "no show" closes it.
    ASSERT_EQ(::chmod(tmp.c_str(), 0700), 0);
    EXPECT_EQ(SeqImageNeuronTracer::syncSessionFromWindow(s.seq, 0, nullptr), 0);
    EXPECT_GT(r->swcText.count(), before.count());
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerNoShow), 0);
    EXPECT_EQ(s.seq.neuronTracerWindows.count(), 0);
    EXPECT_EQ(s.seq.windowsHidden, 1);
    // "show" fills the emptied slot and brings both back.
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
    EXPECT_EQ(vertices(s.window(0)), 2 * kCellNodes[1]);
    ASSERT_NE(s.window(1), nullptr);
    EXPECT_EQ(alerts().records().size(), 1u);
    alerts().clear();
}

TEST(NeuronTracerWindows, AFrameChangeStoresEachModelLoadsTheNewFramesAndKeepsTheXYView)
{
    KD_REQUIRE_TESTDATA(root);
    Stack s;
    ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
    // Frame 0's windows trace a cell each; frame 1's records hold others and another view state.
    for (int c = 0; c < 2; ++c) {
        SeqImageNeuronTracer::NeuronTracerT* r = s.seq.findNeuronTracer(0, c);
        fillHeap(r->swcText, kdtest::readFileBytes(std::string(root) + "/swc/" + kCells[c]));
        ASSERT_EQ(SeqImageNeuronTracer::loadSessionIntoWindow(s.seq, SeqImageNeuronTracer::kindSwc, c), 0);
        ASSERT_EQ(vertices(s.window(c)), kCellNodes[c]);
        r->swcText.allocate(0, false);
        SeqImageNeuronTracer::NeuronTracerT* next = s.seq.neuronTracerList.addNew();
        next->frameIndex = 1;
        next->channel = c;
        fillHeap(next->swcText, kdtest::readFileBytes(std::string(root) + "/swc/" + kCells[2 + c]));
        _WorkspaceResource other{};
        ASSERT_EQ(workspace_construct(&other, nullptr), NS_NO_ERROR);
        workspace_set_view_zoom(&other, 0, 0, 5.0f);
        other.brightness = 0.25f;
        ASSERT_EQ(workspace_save_block(&other, next->workspaceBlock), 0);
        workspace_destruct(&other);
    }
    HWorkspace ws0 = s.window(0)->workspace();
    workspace_set_view_zoom(ws0, 0, 0, 3.0f);
    workspace_set_view_position(ws0, 0, 0, 2, 1);
    s.seq.setCurrentFrame(1, false);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_GT(s.seq.findNeuronTracer(0, c)->swcText.count(), 0) << "frame 0's model stored";
        EXPECT_EQ(vertices(s.window(c)), kCellNodes[2 + c]) << "frame 1's model loaded";
        EXPECT_EQ(s.window(c)->workspace()->brightness, 0.25f) << "frame 1's view state";
    }
    // The XY view stays as the user had it.
    nsint64 x = 0, y = 0;
    workspace_view_position(s.window(0)->workspace(), 0, 0, &x, &y);
    EXPECT_EQ(workspace_view_zoom(s.window(0)->workspace(), 0, 0), 3.0f);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(nsint64(2), nsint64(1)));
    s.seq.setCurrentFrame(0, false);
    EXPECT_EQ(vertices(s.window(1)), kCellNodes[1]);
}

// A model read from an SWC file is drawn on the image where its coordinates
// lie, in micrometres of the image's calibration: an uncalibrated image counts
// a pixel as a micrometre (as its window does), a calibrated one its pixel size.
TEST(NeuronTracerWindows, AnImportedModelIsDrawnOnTheImageWhereItsCoordinatesLie)
{
    // Pixels of the vertices (a soma, a fork to the right, a dendrite to the
    // left), of an edge, and pixels away from the model.
    const std::pair<int, int> vertices[] = {{8, 6}, {11, 6}, {14, 3}, {14, 9}, {5, 6}, {2, 6}};
    const std::pair<int, int> edge{3, 6}, away[] = {{1, 1}, {14, 11}, {8, 11}, {4, 1}};
    const int parents[] = {-1, 1, 2, 2, 1, 5};
    for (const double pixel : {0.0, 0.5}) {
        SCOPED_TRACE(pixel);
        Stack s;
        s.seq.scaleBar.pixelSizeUm = float(pixel);
        ASSERT_EQ(s.send(SeqImageNeuronTracer::msgNeuronTracerShow), 0);
        NeuronTracerDisplayWindow* w = s.window(0);
        ASSERT_NE(w, nullptr);
        s.waitForProjections();
        HWorkspace ws = w->workspace();
        const double um = pixel > 0 ? pixel : 1.0;
        EXPECT_FLOAT_EQ(workspace_voxel_info(ws)->size.x, float(um));
        kdtest::TempFolder dir;
        std::string text;
        for (int i = 0; i < 6; ++i)
            text += std::to_string(i + 1) + (i == 0 ? " 1 " : " 3 ") + std::to_string(vertices[i].first * um) + " " +
                    std::to_string(vertices[i].second * um) + " " + std::to_string(2 * um) + " " +
                    std::to_string((i == 0 ? 1.5 : 0.3) * um) + " " + std::to_string(parents[i]) + "\n";
        ASSERT_TRUE(kdtest::writeFileBytes(dir.path("cell.swc"), std::vector<std::uint8_t>(text.begin(), text.end())));
        app_set_current_window(w);
        import_swc(dir.path("cell.swc").c_str());
        ASSERT_EQ(ns_model_num_vertices(workspace_filtered_model(ws)), 6u);
        // At zoom 10 from the corner: pixel p covers the view's 10 p .. 10 p + 9.
        workspace_set_view_zoom(ws, 0, 0, 10);
        workspace_set_view_position(ws, 0, 0, 0, 0);
        auto grab = [&](bool model) {
            app_options().flash_model = !model;
            w->mainView()->repaint();
            const QImage image = w->mainView()->grab().toImage();
            app_options().flash_model = false;
            return image;
        };
        for (const bool image : {true, false}) {  // over the image and with the image off
            SCOPED_TRACE(image ? "image" : "no image");
            if (!image)
                workspace_toggle_display_flags(ws, 1);
            const QImage bare = grab(false), drawn = grab(true);
            ASSERT_GE(drawn.width(), 160);
            ASSERT_GE(drawn.height(), 120);
            auto marked = [&](std::pair<int, int> p) {
                const QPoint at(10 * p.first + 5, 10 * p.second + 5);
                return bare.pixel(at) != drawn.pixel(at);
            };
            for (auto p : vertices)
                EXPECT_TRUE(marked(p)) << "no vertex at pixel " << p.first << "," << p.second;
            EXPECT_TRUE(marked(edge)) << "no edge";
            for (auto p : away)
                EXPECT_FALSE(marked(p)) << "a mark at pixel " << p.first << "," << p.second;
        }
        workspace_toggle_display_flags(ws, 1);
    }
}
