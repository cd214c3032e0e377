// The stage window's model on a simulated stage and the simulated camera: moves
// in millimetres, the location loop and its files, the tiling and the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "acquisition/StageWindow.h"
#include "acquisition/camera/BioImageDialog.h"
#include "ad/tests/logCapture.h"
#include "devices/DeviceClock.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "platform/cancel.h"
#include "platform/dispatch.h"
#include "platform/testing/kdtest.h"

namespace {

struct Stage : ::testing::Test {
    OwnPrefs prefs;
    SteppedDeviceClock clock;
    SimulatedStageDevice device;
    std::unique_ptr<StageController> stage;
    void SetUp() override
    {
        setDeviceClock(&clock);
        makeCameraDialogs();
        BioImageDialog::FullImageT& f = cameraDialog(0)->fullImage;
        f.quietAlerts = true;
        f.exposureMs[0] = 1;
        auto sensor = std::make_shared<SimulatedCameraSensor>();
        sensor->flat = true;
        f.sensor = sensor;
        ASSERT_EQ(f.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
        f.scaleBar.pixelSizeUm = 125;  // 8 pixels of 125 um: a 1 mm field of view
        stage = std::make_unique<StageController>(&device);
    }
    void TearDown() override
    {
        stage.reset();
        deleteCameraDialogs();
        setDeviceClock(nullptr);
    }
};

} // namespace

TEST_F(Stage, MovesInMillimetresAreClampedAndMapped)
{
    axisMap zero{0, 0, 5, 10};
    EXPECT_DOUBLE_EQ(zero.toOther(3), 5.0) << "a zero divisor leaves the origin";
    EXPECT_DOUBLE_EQ(axisMap({0, 10, 0, 0}).toMM(4), 0.0);
    device.moveToMM({1.5, -2}, true);
    EXPECT_DOUBLE_EQ(device.position().x, 1500);
    EXPECT_DOUBLE_EQ(device.position().y, -2000);
    device.moveToMM({1000, 0}, true);  // beyond the travel range
    EXPECT_DOUBLE_EQ(device.positionMM().x, 50.0);
    // Arrow keys step by the level's setting; a level above 5 gives no step.
    device.moveToMM({0, 0}, true);
    stage->arrowKey(0xF703, 1);  // right, 2.5 um
    device.waitStopped();
    EXPECT_NEAR(device.positionMM().x, 0.0025, 1e-12);
    stage->arrowKey(0xF700, 6);
    device.waitStopped();
    EXPECT_NEAR(device.positionMM().y, 0.0, 1e-12);
    EXPECT_EQ(stage->descriptionForCurrentStatus(), "xy-stage (simulated stage) (0.0025, 0)[mm]");
}

TEST_F(Stage, TheLoopWritesOneFilePerLocationAndSkipsARefusedSnap)
{
    const std::filesystem::path dir = kdtest::testPath("loop");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    stage->urlBase = (dir / "cellA").string();
    EXPECT_EQ(stage->locationFilePath(1.234, -5, false, 0), (dir / "cellA1.23_-5.00.dtf").string());
    device.moveToMM({1.234, -5}, true);
    stage->addToList();
    ASSERT_EQ(stage->locations.size(), 1u);
    EXPECT_EQ(*stage->locations[0].find("title")->asString(), "1.2, -5.0 mm");
    Pref(kv::Value("StageController_loopN")).setValue(kv::Value(1));
    ASSERT_EQ(stage->startLoop(), 0);
    stage->waitLoopEnd();
    EXPECT_EQ(stage->passesDone.load(), 1);
    ASSERT_EQ(stage->filesWritten.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "cellA1.23_-5.00.dtf"));
    EXPECT_GT(std::filesystem::file_size(dir / "cellA1.23_-5.00.dtf"), 0u);

    // The other dialog busy but waiting: the snap is refused; the loop logs,
    // skips the location and ends instead of waiting for ever.
    cameraDialog(1)->setStateBits(camState::busy | camState::waiting);
    stage->filesWritten.clear();
    ASSERT_EQ(stage->startLoop(), 0);
    stage->waitLoopEnd();
    EXPECT_EQ(stage->passesDone.load(), 1);
    EXPECT_TRUE(stage->filesWritten.empty());
    cameraDialog(1)->clearStateBits(0xFFFF);

    // No passes: nothing runs, the loop still ends.
    Pref(kv::Value("StageController_loopN")).setValue(kv::Value(0));
    ASSERT_EQ(stage->startLoop(), 0);
    stage->waitLoopEnd();
    EXPECT_EQ(stage->passesDone.load(), 0);
    EXPECT_FALSE(stage->duringLoop);
}

// The calibration drives each axis to both ends of the travel and back,
// reporting its progress; a stop ends it where the stage is. From the stage
// window it runs on a worker (a second one is refused meanwhile) and the
// cancel key stops it.
TEST_F(Stage, CalibrationRunsOverTheTravelWithProgressAndStops)
{
    device.calibrationSteps = 2;
    device.moveToMM({1, 2}, true);
    struct Case {
        double stopAt;  // the fraction whose report answers stop (above 1: never)
        int status;
        vec2<double> endsAt;  // device units
        std::size_t reports;
    };
    for (const Case& c : {Case{2.0, 0, {1000, 2000}, 12}, Case{0.25, 257, {0, 2000}, 3}}) {
        std::vector<double> fractions;
        double lowestX = 0, highestX = 0;
        const int st = device.calibrate([&](double f) {
            fractions.push_back(f);
            lowestX = std::min(lowestX, device.position().x);
            highestX = std::max(highestX, device.position().x);
            return f < c.stopAt;
        });
        EXPECT_EQ(st, c.status) << c.stopAt;
        EXPECT_EQ(fractions.size(), c.reports) << c.stopAt;
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_EQ(device.position().x, c.endsAt.x) << c.stopAt;
        EXPECT_EQ(device.position().y, c.endsAt.y) << c.stopAt;
        EXPECT_EQ(lowestX, -50000) << c.stopAt;
        if (c.status == 0) {
            EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
            EXPECT_EQ(highestX, 50000);
        }
        device.moveToMM({1, 2}, true);
    }

    auto waitEnd = [&] {
        for (int i = 0; i < 20000 && stage->calibrating; ++i) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !stage->calibrating;
    };
    ASSERT_EQ(stage->doCalibration(), 0);
    EXPECT_EQ(stage->doCalibration(), 270) << "one calibration at a time";
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(stage->calibrationStatus, 0);
    EXPECT_DOUBLE_EQ(device.positionMM().x, 1.0);
    kv::setCancelRequested(true);
    ASSERT_EQ(stage->doCalibration(), 0);
    ASSERT_TRUE(waitEnd());
    kv::setCancelRequested(false);
    EXPECT_EQ(stage->calibrationStatus, 257);
    EXPECT_DOUBLE_EQ(device.positionMM().x, -24.5) << "stopped after its first step";
}

TEST_F(Stage, TilingGridOrderSizeAndFocus)
{
    StageTiling& t = stage->tiling;
    EXPECT_EQ(t.setDim({1, 1}), 0);
    t.marginUm = 300;
    EXPECT_EQ(t.totalTileSizeText(), "1.0 x 1.0 mm") << "one tile: the field of view whatever the margin";
    EXPECT_EQ(t.setDim({3, 2}), 0);
    EXPECT_EQ(t.totalTileSizeText(), "2.4 x 1.7 mm");
    EXPECT_NEAR(t.stepMM().x, 0.7, 1e-12);
    // A grid beyond the bound is refused and the old one kept.
    EXPECT_EQ(t.setDim({524287, 524287}), 256);
    EXPECT_EQ(t.dim().x, 3);
    for (long c = 0; c < 3; ++c)
        for (long r = 0; r < 2; ++r)
            t.setTile(c, r, true);
    const std::vector<vec2<long>> order = t.visitingOrder();
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[2].x, 2);
    EXPECT_EQ(order[3].x, 2);  // the second row goes back
    EXPECT_EQ(order[5].x, 0);
    // A location at a tile gives its z; elsewhere the inverse-distance mean.
    std::vector<kv::Value> locs;
    for (auto [x, y, z] : {std::tuple{0.0, 0.0, 0.010}, std::tuple{2.0, 0.0, 0.030}}) {
        kv::Value l = kv::Value::dictionary();
        l.set("x", kv::Value(x));
        l.set("y", kv::Value(y));
        l.set("z", kv::Value(z));
        locs.push_back(l);
    }
    EXPECT_DOUBLE_EQ(StageTiling::interpolatedZ({2.0005, 0}, locs), 0.030);
    EXPECT_DOUBLE_EQ(StageTiling::interpolatedZ({1.0, 0}, locs), 0.020);
    // A margin equal to the field of view: every tile at the same place.
    t.marginUm = 1000;
    EXPECT_DOUBLE_EQ(t.tilePositionMM(2, 1).x, t.leftTopPosMM.x);
    // The run takes one snap per selected tile.
    t.marginUm = 0;
    SimulatedCamera mosaic(2);
    mosaic.tilesX = 3;
    mosaic.tilesY = 2;
    ASSERT_EQ(mosaic.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
    mosaic.tilesX = 3;
    mosaic.tilesY = 2;
    ASSERT_EQ(mosaic.allocateFrameBuffer(), 0);
    std::atomic<bool> done{false};
    int status = -1;
    std::thread worker([&] {
        status = t.runTiling(mosaic);
        done = true;
    });
    while (!done) {  // the snaps hand their ends to this (the main) thread
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_EQ(status, 0);
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(t.tilesTaken.load(), 6);
    EXPECT_NEAR(device.positionMM().x, t.tilePositionMM(0, 1).x, 1e-9) << "the last tile of the serpentine";

    // The other dialog busy but waiting: every snap is refused; each tile is
    // logged and skipped, and the run ends instead of waiting for ever.
    adtest::LogCapture log;
    cameraDialog(1)->setStateBits(camState::busy | camState::waiting);
    const int taken = t.tilesTaken;
    done = false;
    std::thread refused([&] {
        status = t.runTiling(mosaic);
        done = true;
    });
    while (!done) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    refused.join();
    cameraDialog(1)->clearStateBits(0xFFFF);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t.tilesTaken.load(), taken);
    EXPECT_NE(log.text.find("tiling: no image for tile 1, 1 at "), std::string::npos) << log.text;
    std::size_t skipped = 0;
    for (std::size_t at = 0; (at = log.text.find("the tile is skipped.", at)) != std::string::npos; ++at)
        ++skipped;
    EXPECT_EQ(skipped, 6u);

    // The first dialog acquiring (running live) holds the run before its
    // first snap; the abort ends that wait and the run.
    cameraDialog(0)->setStateBits(camState::busy);
    t.abortFlag = false;
    done = false;
    std::thread held([&] {
        status = t.runTiling(mosaic);
        done = true;
    });
    for (int i = 0; i < 50; ++i) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(done) << "waits for the camera";
    t.abortTiling();
    for (int i = 0; i < 5000 && !done; ++i) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool ended = done;
    cameraDialog(0)->clearStateBits(0xFFFF);  // lets a run that did not end go on
    while (!done) {
        kv::dispatch::drainMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    held.join();
    EXPECT_TRUE(ended) << "the abort ends the wait";
    EXPECT_EQ(status, 257);
    EXPECT_EQ(t.tilesTaken.load(), taken);
}

TEST(StageMap, NewerImagesHideOlderOnesAndTheMaskStaysBounded)
{
    StageView v;
    v.mapMM = {{0, 10, 0, 400}, {0, 10, 0, 400}};
    v.bounds = rectT<double>(0, 0, 400, 400);
    v.addImage(nullptr, rectT<double>(1, 1, 2, 2));
    v.addImage(nullptr, rectT<double>(5, 5, 2, 2));
    EXPECT_EQ(v.images.size(), 2u);
    v.addImage(nullptr, rectT<double>(1, 1, 2, 2));  // exactly over the first
    EXPECT_EQ(v.images.size(), 2u);
    EXPECT_DOUBLE_EQ(v.images[1].locMM.o.x, 5.0);
    // Footprints far outside the view: no mask of their size is made.
    v.addImage(nullptr, rectT<double>(-1e9, -1e9, 2e9, 2e9));
    EXPECT_EQ(v.images.size(), 1u) << "the huge newest image hides everything in the view";
}

namespace {

// The map's three views 298 points wide inside 300 x 300, as the window lays them out.
void layOutChain(StageController& c)
{
    for (StageView* v : {&c.stageView, &c.zoomView1, &c.zoomView2})
        v->bounds = rectT<double>(0, 0, 300, 300);
    c.stageView.initZoominViewFrame(0);
}

rectT<double> frameOf(const StageView& v) { return v.zoominViewFrame.rect(); }
std::string text(const rectT<double>& r) { return stringFromRect(r); }

} // namespace

// The top view shows the travel range; each view's zoom frame (a sixth of the
// view, centred, unless its preference keeps another) is the next one's area.
TEST_F(Stage, TheMapsChainShowsEachZoomFrameInTheNextView)
{
    Pref(kv::Value("StageController_StageView_1")).setValue(kv::Value("{{10, 20}, {30, 40}}"));
    Pref(kv::Value("StageController_StageView_2")).setValue(kv::Value(7));
    layOutChain(*stage);
    const StageView &top = stage->stageView, &mid = stage->zoomView1, &deep = stage->zoomView2;
    EXPECT_EQ((std::vector<int>{top.order(), mid.order(), deep.order()}), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ((std::vector<int>{top.depth, mid.depth, deep.depth}), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(text(frameOf(top)), "{{125, 125}, {50, 50}}") << "the default frame";
    EXPECT_EQ(*Pref(kv::Value("StageController_StageView_0")).value().asString(), "{{125, 125}, {50, 50}}")
        << "the default is stored when none is kept";
    EXPECT_EQ(text(frameOf(mid)), "{{10, 25}, {30, 30}}") << "the kept frame, squared about its centre";
    EXPECT_EQ(text(frameOf(deep)), "{{0, 0}, {0, 0}}") << "a kept value that is no rectangle";
    EXPECT_EQ(text(top.frameMM()), "{{-50, -50}, {100, 100}}");
    // Each zoomed view shows the frame of the view above it, in mm.
    const double mmPerPoint = 100.0 / 298;
    const rectT<double> m = mid.frameMM();
    EXPECT_NEAR(m.o.x, -50 + 124 * mmPerPoint, 1e-9);
    EXPECT_NEAR(m.s.x, 50 * mmPerPoint, 1e-9);
    const rectT<double> d = deep.frameMM();
    EXPECT_NEAR(d.o.x, m.o.x + (10 - 1) * m.s.x / 298, 1e-9);
    EXPECT_NEAR(d.o.y, m.o.y + (25 - 1) * m.s.y / 298, 1e-9);
    EXPECT_NEAR(d.s.x, 30 * m.s.x / 298, 1e-9);
    stage->stageView.setNeedsDisplayRecurs();  // no window: the size texts have nowhere to go
}

// Dragging the zoom frame of a view: inside moves it, an edge resizes it
// about its centre, a corner (or any press on a frame too small to hold)
// resizes it about its centre by the mouse's distance from there; the frame
// is kept in its preference at the release.
TEST_F(Stage, TheZoomFrameMovesAndResizesUnderTheMouse)
{
    layOutChain(*stage);
    struct Case {
        const char* name;
        rectT<double> frame;
        vec2<double> press, to;
        int dragging;
        rectT<double> expected;
    };
    const double grow = std::hypot(35.0, 35.0) - std::hypot(25.0, 25.0);  // the corner's distance gained
    const Case cases[] = {
        {"inside", {125, 125, 50, 50}, {150, 150}, {170, 160}, -1, {145, 135, 50, 50}},
        // The edge follows the mouse and the square keeps its centre; the
        // release drags once more from there.
        {"left edge", {125, 125, 50, 50}, {125, 150}, {115, 150}, -2, {117.5, 117.5, 65, 65}},
        {"corner", {125, 125, 50, 50}, {125, 125}, {115, 115}, -3,
         {125 - grow, 125 - grow, 50 + 2 * grow, 50 + 2 * grow}},
        {"too small to hold", {100, 100, 4, 4}, {102, 102}, {112, 102}, -3, {90, 90, 24, 24}},
    };
    StageView& top = stage->stageView;
    device.moveToMM({40, 40}, true);  // the field of view away from the frames
    for (const Case& c : cases) {
        top.zoominViewFrame.setFrame(c.frame);
        top.mouseDown(c.press);
        EXPECT_EQ(top.dragging, c.dragging) << c.name;
        top.mouseDragged(c.to);
        top.mouseUp(c.to);
        const rectT<double> f = frameOf(top);
        EXPECT_NEAR(f.o.x, c.expected.o.x, 1e-9) << c.name;
        EXPECT_NEAR(f.o.y, c.expected.o.y, 1e-9) << c.name;
        EXPECT_NEAR(f.s.x, c.expected.s.x, 1e-9) << c.name;
        EXPECT_NEAR(f.s.y, c.expected.s.y, 1e-9) << c.name;
        EXPECT_EQ(top.dragging, 0) << c.name;
        EXPECT_EQ(*Pref(kv::Value("StageController_StageView_0")).value().asString(), stringFromRect(f)) << c.name;
    }
    // A click beside the frame of a view with a deeper one leaves the stage alone;
    // in the deepest view it goes to the centre of the field-of-view cell under it.
    device.moveToMM({0, 0}, true);
    top.mouseDown({20, 280});
    top.mouseUp({20, 280});
    device.waitStopped();
    EXPECT_EQ(device.positionMM(), (vec2<double>{0, 0}));
    StageView& deep = stage->zoomView2;
    deep.updateMapMM();
    const rectT<double> box = deep.fovBox();
    ASSERT_GT(box.s.x, 10);
    const vec2<double> click{box.o.x - 0.5 * box.s.x, box.o.y + 1.5 * box.s.y};  // the cell left and below
    deep.mouseDown(click);
    EXPECT_EQ(deep.dragging, 0);
    deep.mouseUp(click);
    device.waitStopped();
    EXPECT_NEAR(device.positionMM().x, -1.0, 1e-9);
    EXPECT_NEAR(device.positionMM().y, 1.0, 1e-9);
}

// In tiling mode the map's tiles answer the mouse: a press inside a tile
// toggles it at the release; a press on a tile's edge drags the whole grid.
TEST_F(Stage, TilesToggleByClickAndTheGridMovesByItsEdges)
{
    layOutChain(*stage);
    StageTiling& t = stage->tiling;
    ASSERT_EQ(t.setDim({2, 2}), 0);
    t.marginUm = 0;
    t.leftTopPosMM = {0, 0};
    device.moveToMM({-1.3, -1.3}, true);  // the field of view off the tiles
    StageView& deep = stage->zoomView2;
    deep.updateMapMM();
    const rectT<double> tile = deep.tileRect(1, 0);
    const vec2<double> inside{tile.o.x + tile.s.x / 2, tile.o.y + tile.s.y / 2};
    EXPECT_EQ(deep.testMouse(inside), 0) << "not in tiling mode";
    stage->tilingTabSelected = true;
    EXPECT_EQ(deep.testMouse(inside), 3);
    deep.mouseDown(inside);
    deep.mouseUp(inside);
    EXPECT_TRUE(t.tile(1, 0));
    EXPECT_FALSE(t.tile(0, 0));
    deep.mouseDown(inside);
    deep.mouseUp(inside);
    EXPECT_FALSE(t.tile(1, 0)) << "a second click deselects it";
    // The grid by a tile's edge: moved by the mouse's distance in mm.
    const vec2<double> edge{tile.o.x + 1, tile.o.y + tile.s.y / 2};
    deep.mouseDown(edge);
    EXPECT_EQ(deep.dragging, 2);
    deep.mouseDragged({edge.x + 30, edge.y - 15});
    deep.mouseUp({edge.x + 30, edge.y - 15});
    EXPECT_NEAR(t.leftTopPosMM.x, deep.mapMM.x.distanceToMM(30), 1e-9);
    EXPECT_NEAR(t.leftTopPosMM.y, deep.mapMM.y.distanceToMM(-15), 1e-9);
    EXPECT_DOUBLE_EQ(Pref(kv::Value("StageController_tiling_leftTopTilePosMMx")).value().doubleValue(),
                     t.leftTopPosMM.x);
    // The field of view comes first: a press on it drags the stage.
    device.moveToMM({0, 0}, true);
    deep.updateMapMM();
    EXPECT_EQ(deep.testMouse({inside.x - tile.s.x, inside.y}), 1);
}
