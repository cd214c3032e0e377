/*
 * Checks the view record of BioImage3D, the stored form and the dialog of the stack-surface
 * analysis settings, and the scene geometry, commands and plane drawing of BioImageOpenGL. The
 * record tests store a view, restore it into another object and compare fields and bytes, in both
 * byte orders. The dialog and the control panel are replaced by doubles that keep their state in
 * maps. Tests that need the shared window host or the shared dialog maker swap a hook in it and
 * put the former one back when done, since other tests in the process use the same object.
 */
#include "volume/display/BioImage3D.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/document/headerBytes.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"

namespace {

// Rewrites a little-endian record field by field into big-endian order.
BioImage3D::Record toBigEndian(const BioImage3D::Record& le)
{
    // Reader and writer use the same offset but opposite byte orders, so a 32-bit field 01 00 00
    // 00 becomes 00 00 00 01. Floats are moved as raw 32-bit patterns and need no case of their
    // own. Bytes from 156 on stay zero.
    BioImage3D::Record be{};
    const headerBytes::Reader r{le.data(), true};
    headerBytes::Writer w{be.data(), false};
    // 16-bit fields up to the frame, 32-bit ones where the layout has them.
    const int wide[] = {26, 30, 42, 46, 60, 64, 68, 72, 76, 80, 84, 88, 100, 110, 116, 120, 124, 128, 132, 136, 140,
                        144, 148, 152};
    // The walk depends on the table of 32-bit offsets: the fields are packed, not aligned (one
    // starts at 26, the next at 30). An offset left out of the table would be swapped as two
    // 16-bit halves, which gives a different value.
    int at = 0;
    while (at < 156) {
        if (std::find(std::begin(wide), std::end(wide), at) != std::end(wide)) {
            w.u32(at, r.u32(at));
            at += 4;
        } else {
            w.u16(at, r.u16(at));
            at += 2;
        }
    }
    return be;
}

// The fractions used here (2.5, 0.5, 30.5) are exact in binary, so the comparisons can ask for
// equality without a tolerance.
TEST(BioImage3DRecord, RoundTripsInBothByteOrders)
{
    BioImage3D a(nullptr);
    a.textureBin = {2, 3};
    a.highlightColour[0] = 4000;
    a.backgroundColour[2] = 65535;
    a.switch15 = a.switch31 = a.useFrameRange = true;
    a.switch26 = false;
    a.value18 = 2.5f;
    a.planeSpacing = 4;
    a.mode = 2;
    a.value27 = -7;
    a.value30 = 123456;
    a.fraction = 0.5f;
    a.thresholds[0] = 10;
    a.thresholds[1] = 20;
    a.thresholds[2] = 30.5;
    a.region = rectT<int>(5, 6, 512, 256);
    a.zFrom = 3;
    a.zTo = 7;
    a.windowFrame = rectT<double>(100, 200, 640, 480);
    BioImage3D::Record le{};
    a.storeViewParams(le.data());
    // toBigEndian stops at byte 156, so the converted record is complete only while
    // storeViewParams leaves the rest zero.
    for (int i = 156; i < 232; ++i)
        ASSERT_EQ(le[i], 0) << i;
    for (bool native : {true, false}) {
        const BioImage3D::Record rec = native ? le : toBigEndian(le);
        BioImage3D b(nullptr);
        b.restoreViewParams(rec.data(), native);
        // The record is stored again in the same way in both passes and compared with le: the byte
        // order a view was read from must not show in what it writes.
        BioImage3D::Record again{};
        b.storeViewParams(again.data());
        EXPECT_EQ(again, le) << (native ? "native" : "big-endian");
        EXPECT_EQ(b.textureBin, a.textureBin);
        EXPECT_EQ(b.region.s, a.region.s);
        EXPECT_EQ(b.zTo, 7);
        EXPECT_EQ(b.thresholds[2], 30.5);
        EXPECT_EQ(b.windowFrame.s, a.windowFrame.s);
    }
}

// Each case spoils one field of an otherwise good record. The restore must refuse the record as a
// whole, so planeSpacing keeps its 2 even where the spoilt field is another one.
TEST(BioImage3DRecord, InvalidRecordsChangeNothingAndStayUntouched)
{
    BioImage3D a(nullptr);
    a.planeSpacing = 2;
    const BioImage3D::Record good = BioImage3D::freshDefaultRecord();
    struct Case {
        const char* what;
        int at;
        bool wide;
        double value;
    } cases[] = {{"bin x 0", 0, false, 0}, {"bin y 0", 2, false, 0}, {"value18 0.1", 26, true, 0.1},
                 {"spacing 0", 30, true, 0}, {"spacing negative", 30, true, -1}};
    for (const Case& c : cases) {
        BioImage3D::Record bad = good;
        headerBytes::Writer w{bad.data(), true};
        if (c.wide)
            w.f32(c.at, float(c.value));
        else
            w.u16(c.at, std::uint16_t(c.value));
        // restoreViewParams gets a writable buffer here; the copy shows that it neither swaps nor
        // corrects the caller's bytes in place.
        const BioImage3D::Record given = bad;
        a.restoreViewParams(bad.data(), true);
        EXPECT_EQ(bad, given) << c.what;
        EXPECT_EQ(a.planeSpacing, 2) << c.what;
    }
}

TEST(BioImage3DRecord, RestoreRulesOfSingleFields)
{
    BioImage3D a(nullptr);
    BioImage3D::Record r = BioImage3D::freshDefaultRecord();
    headerBytes::Writer w{r.data(), true};
    // A dim highlight colour keeps the current one.
    w.u16(4, 500);
    // The three components are all non-zero and at most 1000, yet the restored view must still
    // show 49152, the component it had before.
    w.u16(6, 900);
    w.u16(8, 1000);
    // A frame of 10 points or less is not applied.
    w.i16(52, 0);
    // The edges 0, 0, 10 and 300 give one side of exactly 10 and one of 300: the limit itself
    // counts as too small, and one short side is enough to refuse the frame.
    w.i16(54, 0);
    w.i16(56, 10);
    w.i16(58, 300);
    // A fraction of 0 becomes 1; no threshold 1 keeps the thresholds unset.
    w.f32(116, 0);
    const rectT<double> frameBefore = a.windowFrame;
    a.restoreViewParams(r.data(), true);
    EXPECT_EQ(a.highlightColour[1], 49152);
    EXPECT_EQ(a.windowFrame.s, frameBefore.s);
    EXPECT_EQ(a.fraction, 1);
    // NaN marks an unset threshold. It is unequal even to itself, so the check needs isnan rather
    // than a comparison.
    EXPECT_TRUE(std::isnan(a.thresholds[0]));
    // A big-endian bin of 00 02.
    BioImage3D::Record be = toBigEndian(BioImage3D::freshDefaultRecord());
    // Read with the high byte first, 00 02 is 2; read the other way round it would be 512.
    be[0] = 0;
    be[1] = 2;
    a.restoreViewParams(be.data(), false);
    EXPECT_EQ(a.textureBin.x, 2);
}

TEST(BioImage3DRecord, DefaultsAsTheProcessKeepsThem)
{
    BioImage3D a(nullptr);
    EXPECT_EQ(a.textureBin, (vec2<std::int32_t>{1, 1}));
    EXPECT_TRUE(a.switch26);
    EXPECT_EQ(a.value27, 20);
    EXPECT_EQ(a.value30, 10);
    EXPECT_EQ(a.value18, 3);
    // The default frame (top 20, left 20, bottom 120, right 120) replaces the first one.
    EXPECT_EQ(a.windowFrame.o, (vec2<double>{20, 20}));
    EXPECT_EQ(a.windowFrame.s, (vec2<double>{100, 100}));
    const BioImage3D::Record d = BioImage3D::freshDefaultRecord();
    const headerBytes::Reader r{d.data(), true};
    EXPECT_EQ(r.f32(60), 100);
    EXPECT_EQ(r.i32(110), 100);  // the analysis settings' time window
}

// The same order flag goes to store and restore, so this proves that the two agree with each
// other, not which byte comes first. keepValueCube is not set on the source and must come back as
// its default.
TEST(StackSurfaceAnalysisSettings, TwentyTwoBytesInEitherOrder)
{
    StackSurfaceAnalysisSettings s;
    s.report = false;
    s.simpleMethod = false;
    s.sdMode = 2;
    s.sdFactor = 2.5f;
    s.extraFlag = true;
    s.lineRegression = true;
    s.timeWindow = 77;
    s.showSdStack = true;
    for (bool native : {true, false}) {
        std::uint8_t b[StackSurfaceAnalysisSettings::recordBytes] = {};
        s.store(b, native);
        StackSurfaceAnalysisSettings t;
        t.restore(b, native);
        EXPECT_EQ(t.report, false);
        EXPECT_EQ(t.simpleMethod, false);
        EXPECT_EQ(t.sdMode, 2);
        EXPECT_EQ(t.sdFactor, 2.5f);
        EXPECT_EQ(t.extraFlag, true);
        EXPECT_EQ(t.keepValueCube, false);
        EXPECT_EQ(t.lineRegression, true);
        EXPECT_EQ(t.timeWindow, 77);
        EXPECT_EQ(t.showSdStack, true);
    }
}

// The dialog's controls as a table of states and a script of actions.
struct ScriptedDialog : StackSurfaceSettingsDialogHost {
    std::map<int, bool> on, hidden, enabled;
    std::map<int, std::string> texts;
    std::vector<int> script;
    // Runs before each action is handed out, with that action's index. A test can look at what the
    // dialog made of the previous actions and change controls before the next one.
    std::function<void(ScriptedDialog&, int)> beforeAction;
    std::size_t next = 0;
    void setChecked(int tag, bool v) override { on[tag] = v; }
    // count comes before at, which would throw for a missing key: a control that was never set
    // reads as off, and in text() as empty.
    bool checked(int tag) const override { return on.count(tag) && on.at(tag); }
    void setText(int tag, const std::string& t) override { texts[tag] = t; }
    std::string text(int tag) const override { return texts.count(tag) ? texts.at(tag) : ""; }
    void setHidden(int tag, bool v) override { hidden[tag] = v; }
    void setEnabled(int tag, bool v) override { enabled[tag] = v; }
    int nextAction() override
    {
        if (beforeAction)
            beforeAction(*this, int(next));
        // An exhausted script keeps answering 2, Cancel, so a dialog loop that asks for more
        // actions than were scripted ends instead of running for ever.
        return next < script.size() ? script[next++] : 2;
    }
    void commitEditing() override {}
};

TEST(StackSurfaceAnalysisSettings, DialogCancelKeepsAndOkStores)
{
    StackSurfaceAnalysisSettings s;
    s.sdMode = 1;
    s.timeWindow = 9;
    ScriptedDialog cancel;
    cancel.script = {16, 5, 2};  // mode 0, complex, Cancel
    // Actions 16 and 5 changed only the dialog's own state. The settings still hold mode 1 and the
    // simple method after Cancel.
    EXPECT_EQ(runStackSurfaceSettingsDialog(s, cancel), 257);
    EXPECT_EQ(s.sdMode, 1);
    EXPECT_TRUE(s.simpleMethod);
    // Mode 0 hides the time window and the k field.
    EXPECT_TRUE(cancel.hidden[13]);
    EXPECT_TRUE(cancel.hidden[8]);
    EXPECT_EQ(cancel.texts[13], "9");
    EXPECT_EQ(cancel.texts[8], "3.000");

    ScriptedDialog ok;
    ok.script = {6, 1};  // mode 1, OK
    ok.beforeAction = [](ScriptedDialog& d, int step) {
        // Step 1 is the OK press, so by now the dialog has dealt with action 6. At step 0 the
        // controls would still show the state of mode 0.
        if (step == 1) {
            EXPECT_TRUE(d.enabled[11]);
            EXPECT_FALSE(d.enabled[14]);  // needs check box 11 on
            d.on[14] = true;              // read back whatever its enabled state
            d.texts[8] = "1.5";
            d.texts[13] = "12";
        }
    };
    // Starting from mode 0 makes sure that the 1 found afterwards comes from action 6 and not from
    // the earlier setup.
    s.sdMode = 0;
    EXPECT_EQ(runStackSurfaceSettingsDialog(s, ok), 0);
    EXPECT_EQ(s.sdMode, 1);
    EXPECT_EQ(s.sdFactor, 1.5f);
    EXPECT_EQ(s.timeWindow, 12);
    EXPECT_TRUE(s.showSdStack);
}

} // namespace

#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "volume/display/BioImageOpenGL.h"

namespace {

// A control panel held in maps: the test types through values and reads back what the view wrote.
// A tag without a value reads as 0.
struct TableControls : BioImage3DControls {
    std::map<int, double> values;
    std::map<int, std::string> texts;
    std::map<int, bool> hidden;
    double value(int tag) const override { return values.count(tag) ? values.at(tag) : 0; }
    void setText(int tag, const std::string& t) override { texts[tag] = t; }
    void setHidden(int tag, bool h) override { hidden[tag] = h; }
};

TEST(BioImageOpenGL, SceneMappingPlanesAndCommands)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 512, 256, 1, 1, 20), 0);
    BioImageOpenGL gl(&seq);
    gl.region = rectT<int>(0, 0, 512, 256);
    const BioImageOpenGL::SceneMapping m = gl.sceneMapping({1, 1});
    // The longer side, 512, is fitted to 0.8 scene units, from -0.4 to 0.4. At the same scale 256
    // rows take 0.4, from 0.2 down to -0.2: image rows run downwards while scene y runs upwards,
    // hence the negative extent.
    EXPECT_DOUBLE_EQ(m.s, 0.8 / 512);
    EXPECT_DOUBLE_EQ(m.x.start, -0.4);
    EXPECT_DOUBLE_EQ(m.x.start + m.x.extent, 0.4);
    EXPECT_DOUBLE_EQ(m.y.start, 0.2);
    EXPECT_DOUBLE_EQ(m.y.start + m.y.extent, -0.2);
    gl.mode = 2;
    gl.zFrom = 2;
    gl.zTo = 6;
    // Planes 2 to 6 are five planes; they are expected as indices centred on 0, not as z values.
    EXPECT_EQ(gl.planeIndices(), (std::vector<int>{-2, -1, 0, 1, 2}));
    // A drag of 10 points to the right turns the scene by 5 degrees about y.
    const double y0 = gl.angleY, x0 = gl.angleX;
    gl.dragBy(10, 0, false);
    EXPECT_DOUBLE_EQ(gl.angleY, y0 + 5);
    EXPECT_DOUBLE_EQ(gl.angleX, x0);
    // A distance of 10 with the eye at (3, 4, 0) puts the eye at (6, 8, 0).
    TableControls c;
    gl.controls = &c;
    gl.eye[0] = 3;
    gl.eye[1] = 4;
    gl.eye[2] = 0;
    // The eye starts at distance 5 (a 3-4-5 triangle), so a requested 10 doubles each coordinate
    // and keeps the direction.
    c.values[21] = 10;
    EXPECT_EQ(gl.doCommand(21), 1);
    EXPECT_FLOAT_EQ(gl.eye[0], 6);
    EXPECT_FLOAT_EQ(gl.eye[1], 8);
    EXPECT_EQ(c.texts[21], "10");
    EXPECT_EQ(c.texts[5], "6.0");
    EXPECT_EQ(gl.doCommand(9), 0);
    // In mode 3 the settings button opens the stack-surface analysis settings.
    auto& maker = stackSurfaceSettingsDialogMaker();
    // maker refers to the shared object itself, so the former function has to be copied before it
    // is replaced.
    const auto keptMaker = maker;
    int dialogs = 0;
    maker = [&]() -> std::unique_ptr<StackSurfaceSettingsDialogHost> {
        ++dialogs;
        auto d = std::make_unique<ScriptedDialog>();
        d->script = {2};
        return d;
    };
    gl.mode = 3;
    EXPECT_EQ(gl.doCommand(202), 1);
    EXPECT_EQ(dialogs, 1);
    maker = keptMaker;
    // Smaller values get more decimals: three for 0.05, two for 0.5.
    EXPECT_EQ(BioImageOpenGL::formatBySize(0.05), "0.050");
    EXPECT_EQ(BioImageOpenGL::formatBySize(0.5), "0.50");
    // c was declared after gl and is destroyed before it, so the view must let go of the pointer
    // first.
    gl.controls = nullptr;
}

TEST(BioImageOpenGL, AnImageRectangleBecomesATexturedPlaneCutToTheFrame)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 512, 256, 2, 1, 1), 0);
    BioImageOpenGL gl(&seq);
    gl.region = rectT<int>(0, 0, 512, 256);
    // No drawing pass runs here, so the mapping that turns pixels into scene coordinates is set by
    // hand.
    gl.passMapping = gl.sceneMapping({1, 1});
    std::vector<BioImageOpenGL::TexturePlane> drawn;
    auto& host = BioImageOpenGL::windowHost();
    const auto kept = host.drawTexture;
    host.drawTexture = [&](BioImageOpenGL&, BioImage&, const BioImageOpenGL::TexturePlane& p) {
        drawn.push_back(p);
        return 0;
    };
    // x -10 .. 90 and y 200 .. 300 keep the frame's part, 0 .. 90 x 200 .. 256, on the second panel.
    EXPECT_EQ(gl.drawImagePlaneTexture(seq, {-10, 100}, {200, 100}, 1, -0.25), 0);
    ASSERT_EQ(drawn.size(), 1u);
    const BioImageOpenGL::TexturePlane& p = drawn[0];
    // Ranges are passed as start and extent. In x, -10 + 100 ends at 90 and the part below 0 is
    // cut; in y, 200 + 100 is cut at 256, which leaves 56 rows.
    EXPECT_EQ(p.source.o, (vec2<int>{0, 200}));
    EXPECT_EQ(p.source.s, (vec2<int>{90, 56}));
    EXPECT_EQ(p.selector, 1);
    // With s = 0.0015625, X1 is -0.4 + 0.140625 = -0.259375 and Y0 is 0.2 - 0.3125 = -0.1125. The
    // corners come upper left, upper right, lower left, lower right, the order of a triangle
    // strip.
    const float s = 0.8f / 512, X1 = -0.4f + 90 * s, Y0 = 0.2f - 200 * s, Y1 = -0.2f;
    const float expected[4][4] = {{-0.4f, Y0, -0.25f, 0}, {X1, Y0, -0.25f, 0}, {-0.4f, Y1, -0.25f, 0}, {X1, Y1, -0.25f, 0}};
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(p.vertices[v][k], expected[v][k], 1e-6) << v << "," << k;
    // A rectangle outside the frame draws nothing; without a window side the plane is not drawn.
    EXPECT_EQ(gl.drawImagePlaneTexture(seq, {600, 10}, {0, 10}, 0, 0), 0);
    EXPECT_EQ(drawn.size(), 1u);
    // Clipping everything away counts as success and returns 0, while a missing drawing hook
    // returns 270, so a caller can tell the two apart.
    host.drawTexture = nullptr;
    EXPECT_EQ(gl.drawImagePlaneTexture(seq, {0, 10}, {0, 10}, 0, 0), 270);
    host.drawTexture = kept;
}

TEST(BioImageOpenGL, ViewRecordKeepsTheCameraAndOnlyAfterTheViewWasOpened)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 8, 8, 1, 1, 4), 0);
    BioImageOpenGL a(&seq);
    std::uint8_t rec[BioImage3D::recordSize] = {};
    EXPECT_FALSE(a.storeViewRecord(rec));  // never opened: no block in the file
    a.eye[2] = 7.5f;
    a.angleY = 12;
    a.showWindow(nullptr);
    ASSERT_TRUE(a.storeViewRecord(rec));
    // Restored with an image that has no window (one read for another
    // image), the view opens no window of its own.
    kv::dispatch::drainMainQueue();
    // The hook is replaced only after the queue has been drained; otherwise work queued by
    // a.showWindow could be counted as a window of b.
    auto& host = BioImageOpenGL::windowHost();
    const auto keptShow = host.show;
    int shown = 0;
    host.show = [&shown](BioImageOpenGL&) { ++shown; };
    BioImageOpenGL b(&seq);
    b.restoreViewParams(rec, true);
    // A show posted by the restore would still be waiting in the queue, so it is drained before
    // the count is read.
    kv::dispatch::drainMainQueue();
    host.show = keptShow;
    EXPECT_EQ(shown, 0);
    EXPECT_FLOAT_EQ(b.eye[2], 7.5f);
    EXPECT_DOUBLE_EQ(b.angleY, 12);
    // A restored view counts as opened although it showed no window, so saving the image again
    // does not lose its record.
    EXPECT_TRUE(b.storeViewRecord(rec));
}

} // namespace
