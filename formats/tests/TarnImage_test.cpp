// The analysed Tarn lab recording: the fluorescence change with dark frames,
// averaged runs and autofluorescence, the six baseline corrections, the F0
// image, the settings resource, run stepping, the information text and the
// plot bands sent to Igor Pro.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "bridges/igor.h"
#include "platform/qt/qtCanvas.h"
#include "formats/tests/tarnTestSupport.h"
#include "formats/vendor/TarnImage.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/sequence/SeqPlot.h"
#include "platform/appleDouble.h"
#include "platform/dispatch.h"
#include "platform/resourceMap.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

// A .pic with its .elc in a folder of its own for the test.
std::string writeRun(const std::string& name, const tarntest::Pic& pic, bool withElc = true)
{
    const std::string dir = kdtest::testPath("tarnruns");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(kdtest::writeFileBytes(path, pic.bytes()));
    if (withElc) {
        std::string elc = path;
        TarnImage::elcUrlOf(elc);
        EXPECT_TRUE(kdtest::writeFileBytes(elc, tarntest::elcBytes(400, [](std::int64_t i) { return std::int16_t(i); })));
    }
    return path;
}

// A recording whose fluorescence change is change(frame, x, y) at every frame
// from 2 on (frame 1, the dark frame, holds 1000; frame 0 the same).
tarntest::Pic changePic(int frames, std::function<double(int, int, int)> change, int sweeps = 1, int width = 81)
{
    tarntest::Pic pic;
    pic.comment = "c*" + std::to_string(sweeps) + "*0*50*0";
    pic.width = width;
    pic.frames = frames;
    pic.rowsPerFrame = 3;
    // Captures by value, since the returned Pic outlives this call's arguments. Rounding happens
    // here, so a change that is not whole after the multiplication is stored up to 0.5 off, which
    // the tests' tolerances have to allow for.
    pic.value = [change, sweeps](int f, int x, int y) {
        const double v = f < 2 ? 0.0 : change(f, x, y);
        return std::uint16_t(std::lround(1000 + v * sweeps) - (sweeps >= 2 ? 32000 : 0));
    };
    return pic;
}

// run0005 (change 10), run0006 without its .elc (20) and run0007 (30) in a
// folder of their own; answers run0005's path.
std::string writeNumberedRuns(const std::string& folder)
{
    const std::string dir = kdtest::testPath(folder);
    auto write = [&](const std::string& name, bool elc, double level) {
        return tarntest::writeRunFiles(dir, name, changePic(4, [level](int, int, int) { return level; }), elc, 100);
    };
    const std::string first = write("run0005.pic", true, 10);
    write("run0006.pic", false, 20);
    write("run0007.pic", true, 30);
    return first;
}

// Turns off the baseline and autofluorescence corrections, so that compute() yields the bare
// fluorescence change; the other settings keep their defaults.
TarnSettings plain()
{
    TarnSettings s;
    s.baselineMode = 0;
    s.afMode = 0;
    return s;
}

// A recording that is loaded but not yet computed. The settings are assigned after the load, so
// they are what the next compute() uses whatever the load left there. Tests may change them
// further before they call it.
struct Loaded {
    TarnImage image;
    explicit Loaded(const std::string& path, const TarnSettings& s = plain())
    {
        EXPECT_EQ(image.loadSeqFile(path, nullptr, nullptr), 0) << lastErrorMessage();
        image.settings = s;
    }
    // Reads pixel i of frame f, counted row by row. The cast holds only once compute() has made
    // the frames float.
    float at(std::int64_t f, std::int64_t i) { return static_cast<const float*>(image.frameData(f, 0, 0, 0))[i]; }
};

} // namespace

// Traced for frame 5: (32400 - 32000) / 4 = 100.
TEST(TarnImage, DeltaFSubtractsTheDarkFrameAndDividesBySweeps)
{
    // 4 sweeps: 32400 read in frame 5 against 32000 in the dark frames gives 100.
    tarntest::Pic pic;
    pic.comment = "c*4*0*50*0";
    pic.frames = 8;
    pic.value = [](int f, int, int) { return std::uint16_t(f == 5 ? 400 : 0); };
    Loaded run(writeRun("summed.pic", pic));
    ASSERT_EQ(run.image.compute(), 0);
    EXPECT_EQ(run.image.pixelType_(), kPixelFloat);
    EXPECT_EQ(run.image.runCount, 4);
    EXPECT_FLOAT_EQ(run.at(5, 17), 100.0f);
    EXPECT_FLOAT_EQ(run.at(4, 17), 0.0f);

    // A 300 ms shutter delay of 50 ms frames: the dark frame is the mean of frames 1-4.
    pic.comment = "c*1*0*50*300";
    // With 300 / 50 = 6 shutter frames, the dark frames 1 to 4 hold 100 to 400 and average 250.
    // Frames 0 and 5 hold 1000, so taking in either of them would raise the mean to 400 and show
    // in the result.
    pic.value = [](int f, int, int) { return std::uint16_t(f >= 1 && f <= 4 ? 100 * f : 1000); };
    Loaded later(writeRun("shutter.pic", pic));
    ASSERT_EQ(later.image.raw.header.shutterFrames, 6);
    ASSERT_EQ(later.image.compute(), 0);
    EXPECT_FLOAT_EQ(later.at(6, 0), 1000.0f - 250.0f);
}

// runFiles lists the runs averaged in addition to the loaded one. The weight of a run is its
// number of sweeps: at frame 4, pixel 3, (2 x 43 + 3 x 123) / 5 = 91, whereas a plain mean of the
// two runs would be 83.
TEST(TarnImage, AveragedRunsAddTheirSweeps)
{
    tarntest::Pic a = changePic(6, [](int f, int x, int) { return 10.0 * f + x; }, 2);
    tarntest::Pic b = changePic(6, [](int f, int x, int) { return 30.0 * f + x; }, 3);
    Loaded run(writeRun("av1.pic", a));
    run.image.runFiles = {writeRun("av2.pic", b)};
    ASSERT_EQ(run.image.compute(), 0);
    EXPECT_EQ(run.image.runCount, 5);
    // (2 x (10 f + x) + 3 x (30 f + x)) / 5 over the common dark frame.
    EXPECT_NEAR(run.at(4, 3), (2 * (40 + 3) + 3 * (120 + 3)) / 5.0, 1e-3);

    // A run of another width cannot be added pixel by pixel, so compute() fails with 266 and names
    // the file without its folder.
    tarntest::Pic other = b;
    other.width = 90;
    run.image.runFiles = {writeRun("wide.pic", other)};
    EXPECT_EQ(run.image.compute(), 266);
    EXPECT_EQ(lastErrorMessage(), "Format incompatible (\"wide.pic\")!");
}

TEST(TarnImage, AutofluorescenceByValueOrByARecordingClampedToItsEdge)
{
    Loaded run(writeRun("af.pic", changePic(5, [](int, int, int) { return 500.0; })));
    TarnSettings s = plain();
    s.afMode = 2;
    s.afFixedValue = 120.5f;
    run.image.settings = s;
    ASSERT_EQ(run.image.compute(), 0);
    EXPECT_FLOAT_EQ(run.at(3, 40), 500.0f - 120.5f);

    // A recording of the upper row only: the lower rows take its values.
    tarntest::Pic upper = changePic(5, [](int f, int x, int) { return f * 10.0 + x; }, 2);
    upper.rowsPerFrame = 2;
    s.afMode = 1;
    s.afUseFit = 0;
    s.afFactor = 0.5f;
    run.image.settings = s;
    ASSERT_EQ(run.image.loadAutofluorescenceImage(writeRun("afupper.pic", upper, false)), 0);
    ASSERT_EQ(run.image.compute(), 0);
    const int w = 81;
    EXPECT_NEAR(run.at(3, 7), 500 - (30 + 7) * 0.5, 1e-3);
    EXPECT_NEAR(run.at(3, w + 7), 500 - (30 + 7) * 0.5, 1e-3);

    // A recording of another frame interval is refused.
    tarntest::Pic slow = upper;
    slow.comment = "c*2*0*40*0";
    ASSERT_EQ(run.image.loadAutofluorescenceImage(writeRun("afslow.pic", slow, false)), 0);
    EXPECT_EQ(run.image.compute(), 256);
}

// Pixel 0 is 100 + 5 f. Frames 2 to 5 average 117.5 and frames 10 to 13 average 157.5, so K = 40 /
// 8 = 5. Taking K d off leaves 120 in the corrected frames, and the factor F1 / (F1 + K d) then
// makes the expected values differ. At frame 4 d is 0 and the value stays as it was.
TEST(TarnImage, FirstAndLastLinearCorrection)
{
    // 14 frames, first baseline frame 2, window 4: K = (F2 - F1) / (14 - 4 - 2).
    Loaded run(writeRun("lin.pic", changePic(14, [](int f, int x, int) { return 100.0 + 5 * f + x; })));
    TarnSettings s = plain();
    s.baselineMode = 1;
    s.f0Count = 4;
    run.image.settings = s;
    ASSERT_EQ(run.image.compute(), 0);
    // Reference values: F1 = 117.5, F2 = 157.5, K = 5, d = j - 4; v' = F1 / (F1 + K d) (v - K d).
    const double expected[] = {0, 0, 117.5 * 120 / 107.5, 117.5 * 120 / 112.5, 120, 117.5 * 120 / 122.5,
                               117.5 * 120 / 127.5, 117.5 * 120 / 132.5, 117.5 * 120 / 137.5, 117.5 * 120 / 142.5,
                               117.5 * 120 / 147.5, 117.5 * 120 / 152.5, 117.5 * 120 / 157.5, 117.5 * 120 / 162.5};
    for (int j = 2; j < 14; ++j)
        EXPECT_NEAR(run.at(j, 0), expected[j], 1e-3) << j;
    EXPECT_FLOAT_EQ(run.at(1, 0), 0.0f);           // before the first baseline frame: untouched
    EXPECT_NEAR(run.at(4, 81 + 80), 200.0, 1e-3);  // the last row is corrected too (x 80: 100 + 20 + 80)
}

// Fits a curve to the frames outside the stimulus and scales each frame from the first baseline
// frame on by the curve's start over its current value. Frames without a response become flat,
// while the response stays visible and is scaled as well.
TEST(TarnImage, FirstAndLastFitsFlattenTheDriftOutsideTheStimulus)
{
    struct Case {
        int mode;
        std::function<double(int)> drift;
        double tolerance;
    };
    // The quadratic drift has whole values, which are stored exactly. The exponential one is
    // rounded when stored, hence its wider tolerance.
    const Case cases[] = {
        {2, [](int f) { return 500.0 + 30 * f - f * f; }, 1e-5},
        {3, [](int f) { return 200.0 + 800 * std::exp(-0.1 * f); }, 3e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A response of 50 in frames 8-10, the stimulus period.
        auto change = [&](int f, int, int) { return c.drift(f) + (f >= 8 && f <= 10 ? 50.0 : 0.0); };
        Loaded run(writeRun("fit" + std::to_string(c.mode) + ".pic", changePic(20, change)));
        TarnSettings s = plain();
        s.baselineMode = std::uint16_t(c.mode);
        // The limits are given in reverse on purpose: the period still has to be taken as frames 8
        // to 10, or the response would bend the fit.
        s.stimFirst = 10;
        s.stimLast = 8;
        run.image.settings = s;
        ASSERT_EQ(run.image.compute(), 0);
        const double start = c.drift(2);
        for (int m = 2; m < 20; ++m) {
            // For the quadratic drift the start is 556 and frame 9 has 689, so the response there
            // becomes (689 + 50) x 556 / 689, about 596.35, and a frame without response becomes
            // 556.
            const double v = m >= 8 && m <= 10 ? (c.drift(m) + 50) * start / c.drift(m) : start;
            EXPECT_NEAR(run.at(m, 5), v, c.tolerance * v) << m;
        }
    }

    // A stimulus period over every frame from the first baseline frame on: nothing is fitted.
    Loaded run(writeRun("allstim.pic", changePic(10, [](int f, int, int) { return 100.0 + 9 * f; })));
    TarnSettings s = plain();
    s.baselineMode = 2;
    s.stimFirst = 2;
    s.stimLast = 20;
    run.image.settings = s;
    ASSERT_EQ(run.image.compute(), 0);
    EXPECT_FLOAT_EQ(run.at(7, 0), 163.0f);
}

// In modes 4 to 6 the curve is fitted to a second recording, and the run is scaled by that curve's
// value at the first baseline frame over its value at the current frame. The pixels of the run are
// 2, 3 or 4 times the baseline, so the scaling must work by ratio and not by difference.
TEST(TarnImage, FittedBaselineRecordingScalesLaterFrames)
{
    struct Case {
        int mode;
        std::function<double(double)> drift;  // of the frame time in ms
        double tolerance;
    };
    // At 50 ms a frame the first two drifts come to whole numbers, 1000 - 25 f and 1000 - 20 f + f
    // x f, and are stored exactly; the exponential is not.
    const Case cases[] = {
        {4, [](double t) { return 1000.0 - 0.5 * t; }, 1e-5},
        {5, [](double t) { return 1000.0 - 0.4 * t + 0.0004 * t * t; }, 1e-5},
        {6, [](double t) { return 300.0 + 700 * std::exp(-0.002 * t); }, 3e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string tag = std::to_string(c.mode);
        auto baseline = [&](int f, int, int) { return c.drift(50.0 * f); };
        auto signal = [&](int f, int x, int) { return (2.0 + x % 3) * c.drift(50.0 * f) + (f == 9 ? 40.0 : 0.0); };
        Loaded run(writeRun("sig" + tag + ".pic", changePic(16, signal)));
        TarnSettings s = plain();
        s.baselineMode = std::uint16_t(c.mode);
        run.image.settings = s;
        ASSERT_EQ(run.image.loadBaselineImage(writeRun("base" + tag + ".pic", changePic(16, baseline), false)), 0);
        ASSERT_EQ(run.image.compute(), 0);
        ASSERT_EQ(run.image.baselineImage->fittedMode, c.mode);
        EXPECT_EQ(*run.image.baselineImage->fitValid.at(4), 1);
        const double first = 2.0 * c.drift(100);  // pixel 0 at frame 2, the first baseline frame
        EXPECT_NEAR(run.at(2, 0), first, 0.5);  // unchanged: the stored change, rounded
        for (int k = 3; k < 16; ++k) {
            // In mode 4 the baseline is 950 at frame 2 and 775 at frame 9, so the response frame
            // gives (1550 + 40) x 950 / 775, about 1949.03.
            const double v = (2.0 * c.drift(50.0 * k) + (k == 9 ? 40.0 : 0.0)) * c.drift(100) / c.drift(50.0 * k);
            EXPECT_NEAR(run.at(k, 0), v, c.tolerance * v) << k;
        }
    }
}

// The fit is kept between calls of compute() together with the settings it was made with. Here
// stimFirst has no part in a mode 4 fit and must not trigger a new one, but afFactor changes the
// baseline values themselves and must.
TEST(TarnImage, TheBaselineRecordingIsRefittedOnlyWhenItsInputsChange)
{
    auto drift = [](int f, int, int) { return 900.0 - 4.0 * f; };
    Loaded run(writeRun("keep.pic", changePic(12, drift)));
    TarnSettings s = plain();
    s.baselineMode = 4;
    s.afMode = 1;
    s.afUseFit = 0;
    run.image.settings = s;
    ASSERT_EQ(run.image.loadBaselineImage(writeRun("keepbase.pic", changePic(12, drift), false)), 0);
    ASSERT_EQ(run.image.loadAutofluorescenceImage(writeRun("keepaf.pic", changePic(12, drift), false)), 0);
    ASSERT_EQ(run.image.compute(), 0);
    TarnImageBaseline& b = *run.image.baselineImage;
    *b.coef0.at(0) = 12345;  // a mark that a refit would overwrite
    run.image.settings.stimFirst = 5;
    ASSERT_EQ(run.image.compute(), 0);
    EXPECT_EQ(*b.coef0.at(0), 12345);
    run.image.settings.afFactor = 0.5f;
    ASSERT_EQ(run.image.compute(), 0);
    EXPECT_NE(*b.coef0.at(0), 12345);
    EXPECT_EQ(b.settingsUsed.afFactor, 0.5f);

    // An autofluorescence mode 1 without its recording cannot be computed.
    run.image.afImage.reset();
    EXPECT_EQ(run.image.compute(), 256);
}

// At pixel 4 the frames 2 to 4 hold 24, 34 and 44, mean 34. The second range asks for frames 8 to
// 12, of which 8 and 9 exist: (84 + 94) / 2 = 89.
TEST(TarnImage, TheF0ImageIsTheMeanOfItsRange)
{
    Loaded run(writeRun("f0.pic", changePic(10, [](int f, int x, int) { return 10.0 * f + x; })));
    TarnSettings s = plain();
    s.f0First = 2;
    s.f0Count = 3;
    s.roiUsesF0Range2 = 1;
    s.f0First2 = 8;
    s.f0Count2 = 5;  // clamped to the frames
    run.image.settings = s;
    // compute() builds the F0 image from the first range even though roiUsesF0Range2 is set; the
    // second range has to be asked for with makeF0Image(true).
    ASSERT_EQ(run.image.compute(), 0);
    BioImage* f0 = run.image.externalF0Image();
    ASSERT_NE(f0, nullptr);
    EXPECT_EQ(f0->frameCount(), 1);
    EXPECT_FLOAT_EQ(static_cast<const float*>(f0->frameData(0, 0, 0, 0))[4], 34.0f);
    ASSERT_EQ(run.image.makeF0Image(true), 0);
    EXPECT_FLOAT_EQ(static_cast<const float*>(f0->frameData(0, 0, 0, 0))[4], 89.0f);
}

// Packs the settings, reads them back through a resource fork and checks what survives when the
// resource is short or its alias lengths do not fit. The negative f0First and the reserved entry
// show that sign and unused space are stored too.
TEST(TarnImage, SettingsResourceAndMissingCompanion)
{
    TarnSettings s;
    s.baselineMode = 2;
    s.f0First = -3;
    s.afFactor = 0.25f;
    s.stimLast = 9;
    s.reserved[100] = 7;
    std::uint8_t bytes[TarnSettings::storedSize];
    s.pack(bytes);
    EXPECT_EQ(kv::loadLE16(bytes + 32), 9);
    EXPECT_EQ(TarnSettings::unpack(bytes), s);
    EXPECT_EQ(TarnImageBaseline::zeroSettings().f0Count, 0);

    // A resource of exactly 290 bytes sets the settings and leaves the aliases.
    const std::string path = writeRun("res.pic", changePic(4, [](int, int, int) { return 1.0; }));
    kv::ResourceMap map;
    map.put(0x6B766864, 2000, std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
    std::vector<std::uint8_t> fork;
    ASSERT_EQ(map.serialize(fork), 0);
    ASSERT_EQ(kv::forks::writeResourceFork(path, fork), 0);
    TarnImage image;
    // Set beforehand, so that a read which carries no baseline alias can be seen to keep the old
    // one.
    image.baselineAlias = {'b'};
    ASSERT_EQ(image.loadSeqFile(path, nullptr, nullptr), 0);
    EXPECT_EQ(image.loadParamsAndSettings(nullptr, -1), 256);  // no parameter file: the resource is not read
    EXPECT_NE(image.settings, s);
    ASSERT_EQ(image.readSettingsResource(), 0);
    EXPECT_EQ(image.settings, s);
    // Reading the resource also sets the static lastSettings, which outlives the image. The test
    // puts the defaults back further down so that later tests do not inherit these values.
    EXPECT_EQ(TarnImage::lastSettings, s);
    EXPECT_EQ(image.baselineAlias, std::vector<std::uint8_t>{'b'});
    EXPECT_TRUE(image.fullFrameAlias.empty());

    // The alias records that follow, as far as their lengths fit; a short resource is not used.
    std::vector<std::uint8_t> longer(bytes, bytes + sizeof bytes);
    // Alias records have a 4-byte little-endian length and then their bytes. The first is "ful";
    // the second has length 0; the third claims 9 bytes where one is left. Neither of the last two
    // stores anything, so the baseline alias stays and the autofluorescence alias remains empty.
    for (int b : {3, 0, 0, 0, int('f'), int('u'), int('l'), 0, 0, 0, 0, 9, 0, 0, 0, int('x')})
        longer.push_back(std::uint8_t(b));
    map.put(0x6B766864, 2000, longer);
    ASSERT_EQ(map.serialize(fork), 0);
    ASSERT_EQ(kv::forks::writeResourceFork(path, fork), 0);
    ASSERT_EQ(image.readSettingsResource(), 0);
    EXPECT_EQ(image.fullFrameAlias, (std::vector<std::uint8_t>{'f', 'u', 'l'}));
    EXPECT_EQ(image.baselineAlias, std::vector<std::uint8_t>{'b'});
    EXPECT_TRUE(image.afAlias.empty());
    // One byte less than the settings need: the read fails with 256 and the settings keep their
    // values.
    map.put(0x6B766864, 2000, std::vector<std::uint8_t>(bytes, bytes + 289));
    ASSERT_EQ(map.serialize(fork), 0);
    ASSERT_EQ(kv::forks::writeResourceFork(path, fork), 0);
    image.settings = TarnSettings{};
    EXPECT_EQ(image.readSettingsResource(), 256);
    EXPECT_EQ(image.settings, TarnSettings{});
    TarnImage::lastSettings = TarnSettings{};

    // Both failures return 266, so the message is what tells a missing companion file from a
    // missing recording.
    const std::string lonely = writeRun("lonely.pic", changePic(4, [](int, int, int) { return 1.0; }), false);
    TarnImage alone;
    EXPECT_EQ(alone.loadSeqFile(lonely, nullptr, nullptr), 266);
    EXPECT_EQ(lastErrorMessage(), "Failed loading an .ELC file.");
    EXPECT_EQ(alone.loadSeqFile(kdtest::testPath("tarnruns/none.pic"), nullptr, nullptr), 266);
    EXPECT_EQ(lastErrorMessage(), "Failed loading seq file \"none.pic\"!");
}

// The index is the run number less one, so run0005 answers 4. A step carries the settings over to
// the new run and computes it, which the level 30 at run0007 shows.
TEST(TarnImage, SteppingSkipsRunsWithoutElcAndStopsAfterTheLast)
{
    const std::string first = writeNumberedRuns("stepping");
    TarnImage image;
    ASSERT_EQ(image.loadSeqFile(first, nullptr, nullptr), 0);
    image.settings = plain();
    image.settings.f0Count = 2;
    EXPECT_EQ(image.runIndex(), 4);
    ASSERT_EQ(image.stepToRun(1, 1, 0), 0) << lastErrorMessage();
    EXPECT_EQ(std::filesystem::path(image.datafile.path()).filename(), "run0007.pic");
    EXPECT_EQ(image.settings.f0Count, 2);
    EXPECT_FLOAT_EQ(static_cast<const float*>(image.frameData(3, 0, 0, 0))[0], 30.0f);
    // Going past the last run returns 261 and keeps the current file loaded. Arguments that are
    // not accepted return 256 instead.
    EXPECT_EQ(image.stepToRun(1, 1, 0), 261);
    EXPECT_EQ(std::filesystem::path(image.datafile.path()).filename(), "run0007.pic");
    EXPECT_EQ(image.stepToRun(1, 2, 0), 256);
    EXPECT_EQ(image.stepToRun(0, 1, 0), 256);
}

// The text for a null option pointer joins its parts with commas. With a stimulus in frames 3 to 5
// of 8, the fitted segments appear as 2-2 and 6-7, frames included at both ends.
TEST(TarnImage, InformationText)
{
    Loaded run(writeRun("info1.pic", changePic(8, [](int, int, int) { return 1.0; })));
    TarnSettings s = plain();
    s.baselineMode = 2;
    s.stimFirst = 3;
    s.stimLast = 5;
    s.afMode = 2;
    s.afFixedValue = 12.5f;
    run.image.settings = s;
    ASSERT_EQ(run.image.compute(), 0);
    std::string text = run.image.infoText(nullptr);
    EXPECT_NE(text.find(",ratio plot(F/F0) image(raw)single run,shutter interval 0[ms],baseline:"
                        "1stLast(sq;2-2,6-7),autofluorescence:fix val(12.500)"),
              std::string::npos)
        << text;

    // Averaged files: six to a line after the first three.
    for (int i = 0; i < 8; ++i)
        run.image.runFiles.push_back("/x/r" + std::to_string(i) + ".pic");
    run.image.runCount = 9;
    MemoOutOptions lines;
    // This separator puts the parts on lines of their own. The loaded run and three averaged ones
    // fill the first line, and the remaining five follow on the next.
    lines.memoSeparator = 3;
    text = run.image.infoText(&lines);
    EXPECT_NE(text.find("\naveraging 9 runs 9 files: info1 r0 r1 r2\n r3 r4 r5 r6 r7\nshutter"), std::string::npos)
        << text;
}

// Bands are given in seconds along the bottom axis and span the plot's full height, 1 to 0. Four
// F0 frames of 50 ms end at 0.2.
TEST(TarnImage, PlotBandsAsIgorCommands)
{
    Loaded run(writeRun("bands.pic", changePic(40, [](int, int, int) { return 1.0; })));
    TarnSettings s = plain();
    s.f0First = 0;
    s.f0Count = 4;
    run.image.settings = s;
    ASSERT_EQ(run.image.compute(), 0);
    EXPECT_EQ(run.image.igorPlotBackgroundText(),
              "SetDrawLayer UserBack;"
              "SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(47872,47872,47872),linethick=0,fillpat=4;"
              "drawRect 0,1,0.2,0;SetDrawLayer UserFront");

    // The second F0 range and both fit segments, even with an empty stimulus period.
    s.roiUsesF0Range2 = 1;
    s.f0First2 = 10;
    s.f0Count2 = 2;
    s.baselineMode = 3;
    s.stimFirst = 20;
    s.stimLast = 19;
    run.image.settings = s;
    igor::RecordingChannel channel;
    // The channel is a local object, so it is taken out again before the first ASSERT, which could
    // leave the function with the pointer still set. The call with false succeeds without sending,
    // hence one entry in the traffic.
    igor::setChannel(&channel);
    EXPECT_EQ(run.image.igorPlotBackground(true), 0);
    EXPECT_EQ(run.image.igorPlotBackground(false), 0);
    igor::setChannel(nullptr);
    ASSERT_EQ(channel.traffic.size(), 1u);
    EXPECT_EQ(channel.traffic[0],
              "SetDrawLayer UserBack;"
              "SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(47872,47872,47872),linethick=0,fillpat=4;"
              "drawRect 0,1,0.2,0;"
              "SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(39321,52428,65535),linethick=0,fillpat=3;"
              "drawRect 0.5,1,0.6,0;"
              "SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(52224,65535,26112),linethick=0,fillpat=3;"
              "drawRect 0.1,1,1,0;"
              "SetDrawEnv xcoord=bottom,ycoord=prel,fillfgc=(52224,65535,26112),linethick=0,fillpat=3;"
              "drawRect 1,1,2,0;SetDrawLayer UserFront");
}

// compareTarnFiles answers with 0, 1 or 2. A difference of degree 2 outweighs one of degree 1: the
// case with fewer frames also changes the frame height, which alone gives 1. Vertical binning does
// not count, and a folder or a missing file gives 2.
TEST(TarnImage, OpenDialogFileRules)
{
    const std::string dir = kdtest::testPath("dialogfiles");
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const tarntest::Pic& pic, bool elc) {
        return tarntest::writeRunFiles(dir, name, pic, elc);
    };
    tarntest::Pic base;
    base.comment = "first*1*0*50*0";
    const std::string main = write("cell1.pic", base, true);
    struct Case {
        const char* what;
        std::function<void(tarntest::Pic&)> edit;
        int expected;
    };
    const Case cases[] = {
        {"the same", [](tarntest::Pic&) {}, 0},
        {"another origin", [](tarntest::Pic& p) { p.originX = 8; }, 1},
        {"another frame height", [](tarntest::Pic& p) { p.rowsPerFrame = 5; }, 1},
        {"fewer frames per file", [](tarntest::Pic& p) { p.rowsPerFrame = 8; p.frames = 2; }, 2},
        {"another frame interval", [](tarntest::Pic& p) { p.comment = "x*1*0*40*0"; }, 2},
        {"another horizontal binning", [](tarntest::Pic& p) { p.binX = 2; }, 2},
        {"another vertical binning", [](tarntest::Pic& p) { p.binY = 2; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that the edits do not add up; other.pic is overwritten
        // each time.
        tarntest::Pic other = base;
        c.edit(other);
        EXPECT_EQ(compareTarnFiles(main, write("other.pic", other, false)), c.expected);
    }
    EXPECT_EQ(compareTarnFiles(main, dir + "/"), 2);
    EXPECT_EQ(compareTarnFiles(main, dir + "/missing.pic"), 2);

    const std::string lone = write("full.pic", base, false);
    // The dialog's title selects the rule. For a raw image the .elc must be there, for a full
    // frame image it must not, and in the raw dialog a folder can be chosen.
    EXPECT_TRUE(tarnPanelShouldEnable(dir, true, "Open a raw image file"));
    EXPECT_TRUE(tarnPanelShouldEnable(main, false, "Open a raw image file"));
    EXPECT_FALSE(tarnPanelShouldEnable(lone, false, "Open a raw image file"));
    EXPECT_TRUE(tarnPanelShouldEnable(lone, false, "Open a full frame image"));
    EXPECT_FALSE(tarnPanelShouldEnable(main, false, "Open a full frame image"));

    // The listing starts at number 1, passes over a run without .elc and ends at the first missing number.
    tarntest::Pic second = base;
    second.comment = "second*1*0*50*0";
    // cell2 is skipped and cell4 does not exist, so the complete cell5 is not reached. The text
    // behind the colon is the part of the comment before its first asterisk.
    write("cell2.pic", second, false);
    write("cell3.pic", second, true);
    write("cell5.pic", second, true);
    std::string lines;
    EXPECT_EQ(listTarnRecordings(dir + "/cell3.pic", lines), 0);
    EXPECT_EQ(lines, "cell1 : first\ncell3 : second\n");
    lines.clear();
    EXPECT_EQ(listTarnRecordings(lone, lines), 256);  // a name without a number
    EXPECT_TRUE(lines.empty());
}

// The F0 range starts at frame 3, so the data range covers 103 to 109. Frame 0 stores 0 and frame
// 2 would give 102; either would pull the lower limit down if it counted.
TEST(TarnImage, FramesBeforeTheF0RangeNeverWidenThePlotsDataRange)
{
    Loaded run(writeRun("courses.pic", changePic(10, [](int f, int, int) { return 100.0 + f; })));
    TarnSettings s = plain();
    s.f0First = 3;
    run.image.settings = s;
    ASSERT_EQ(run.image.compute(), 0);
    ASSERT_EQ(run.image.addRectRoi(rectT<double>(2, 1, 4, 1)), 0);
    SeqPlot* plot = run.image.timeCoursePlot(0);
    ASSERT_NE(plot, nullptr);
    // The value store must exist before the time courses are calculated into it.
    ASSERT_EQ(plot->allocateValues(false), 0);
    ASSERT_EQ(run.image.calcRoiTimeCourses(), 0);
    ASSERT_TRUE(plot->hasValues());
    EXPECT_FLOAT_EQ(plot->storedValue(0, 0, 0), 0.0f);  // frame 0 holds no change
    EXPECT_TRUE(plot->yDataRangeValid);
    EXPECT_DOUBLE_EQ(plot->yDataRange[0], 103.0);
    EXPECT_DOUBLE_EQ(plot->yDataRange[1], 109.0);
}

namespace {

// Records the filled rectangles in drawing order and still paints them. The colour is copied along
// with the rectangle because it is canvas state that the next band changes.
struct FillCanvas : kv::QtImageCanvas {
    using QtImageCanvas::QtImageCanvas;
    void fillRect(const kv::CanvasRect& r) override
    {
        fills.push_back({r, fillColor()});
        QtImageCanvas::fillRect(r);
    }
    std::vector<std::pair<kv::CanvasRect, kv::Color>> fills;
};

} // namespace

// The stimulus in frames 10 to 20 splits the fit band in two: frames 2 to 9 cover 10 to 50 points,
// and frames 21 to 39 cover 105 to 200.
TEST(TarnImage, PlotBandsBehindTheTraces)
{
    Loaded run(writeRun("screenbands.pic", changePic(40, [](int, int, int) { return 1.0; })));
    TarnSettings s = plain();
    s.f0Count = 4;
    s.baselineMode = 2;
    s.stimFirst = 10;
    s.stimLast = 20;
    run.image.settings = s;
    ASSERT_EQ(run.image.compute(), 0);
    QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
    FillCanvas c(img);
    // 0 to 2 s over 200 points: 5 points a frame of 50 ms.
    run.image.drawPlotBackground(c, kv::CanvasRect{0, 0, 200, 100}, 0, 2000, true);
    ASSERT_EQ(c.fills.size(), 3u);
    EXPECT_DOUBLE_EQ(c.fills[0].first.x, 0);
    EXPECT_DOUBLE_EQ(c.fills[0].first.width, 20);  // the F0 frames 0-3
    EXPECT_DOUBLE_EQ(c.fills[0].second.red, 47872 / 65535.0);
    EXPECT_DOUBLE_EQ(c.fills[1].first.x, 10);       // the first baseline frame 2 ...
    EXPECT_DOUBLE_EQ(c.fills[1].first.width, 40);   // ... to the end of frame 9
    EXPECT_DOUBLE_EQ(c.fills[1].second.green, 1.0);
    EXPECT_DOUBLE_EQ(c.fills[2].first.x, 105);      // frame 21 to the end of the last
    EXPECT_DOUBLE_EQ(c.fills[2].first.width, 95);
    EXPECT_DOUBLE_EQ(c.fills[2].first.height, 100);

    // Modes without first-and-last fits draw the F0 band alone; no flag, nothing; a zero range maps to the left edge.
    run.image.settings.baselineMode = 4;
    c.fills.clear();
    run.image.drawPlotBackground(c, kv::CanvasRect{0, 0, 200, 100}, 0, 2000, false);
    EXPECT_TRUE(c.fills.empty());
    // A time range from 1000 to 1000 has no length to divide by, so the band collapses to width 0
    // at the rectangle's left edge, x = 5.
    run.image.drawPlotBackground(c, kv::CanvasRect{5, 0, 200, 100}, 1000, 1000, true);
    ASSERT_EQ(c.fills.size(), 1u);
    EXPECT_DOUBLE_EQ(c.fills[0].first.x, 5);
    EXPECT_DOUBLE_EQ(c.fills[0].first.width, 0);
}

// The image is destroyed before the folder is listed, so that files written or left behind by its
// destructor would be noticed too.
TEST(TarnImage, ARunLeavesItsFolderAsItWas)
{
    const std::string dir = kdtest::testPath("untouched");
    const std::string path = tarntest::writeRunFiles(dir, "run1.pic", changePic(6, [](int f, int, int) { return f; }), true);
    {
        TarnImage image;
        ASSERT_EQ(image.loadSeqFile(path, nullptr, nullptr), 0);
        ASSERT_EQ(image.compute(), 0);
        image.settings.f0Count = 2;
        ASSERT_EQ(image.compute(), 0);
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"run1.elc", "run1.pic"}));
}

// The ratio at frame 8 goes to plot 4: 180 / 125 = 1.44 with the first range, 180 / 165, about
// 1.09, with the second, and 15 when the second F0 is subtracted. Measuring with the second range
// must not leave its F0 image or ratio mode behind for the display.
TEST(TarnImage, RoisAreMeasuredAgainstTheSecondF0RangeWhileTheDisplayKeepsTheFirst)
{
    // The change is 100 + 10 f everywhere: the first range (frames 2-3) has
    // F0 125, the second (frames 6-7) 165; frame 8 holds 180.
    struct Case {
        std::int16_t useSecond, subtract;
        float ratioAt8;
    } cases[] = {
        {0, 0, 180.0f / 125.0f},
        {0, 1, 180.0f / 125.0f},  // subtracting is the second range's only
        {1, 0, 180.0f / 165.0f},
        {1, 1, 180.0f - 165.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "second " << c.useSecond << " subtract " << c.subtract);
        Loaded run(writeRun("ranges.pic", changePic(10, [](int f, int, int) { return 100.0 + 10.0 * f; })));
        TarnSettings s = plain();
        s.f0First = 2;
        s.f0Count = 2;
        s.roiUsesF0Range2 = c.useSecond;
        s.roiSubtract = c.subtract;
        s.f0First2 = 6;
        s.f0Count2 = 2;
        run.image.settings = s;
        run.image.ratioParams.f0mode = 3;  // F0 from the run's F0 image
        ASSERT_EQ(run.image.compute(), 0);
        ASSERT_EQ(run.image.addRectRoi(rectT<double>(2, 1, 4, 1)), 0);
        for (int k : {0, 4})
            ASSERT_EQ(run.image.timeCoursePlot(k)->allocateValues(false), 0);
        ASSERT_EQ(run.image.calcRoiTimeCourses(), 0);
        EXPECT_NEAR(run.image.timeCoursePlot(4)->storedValue(0, 8, 0), c.ratioAt8, 1e-4);
        // Afterwards the display divides by the first range again, F/F0.
        EXPECT_EQ(run.image.ratioParams.ratioMode, 1);
        EXPECT_FLOAT_EQ(static_cast<const float*>(run.image.externalF0Image()->frameData(0, 0, 0, 0))[0], 125.0f);
    }
}

// Treats runs as elements: the count is answered with -1, yet the current index is known. Index 4
// is run0005 and index 6 is run0007, as run0006 has no .elc.
TEST(TarnImage, TheRunsAreTheElementsOfTheRecording)
{
    const std::string first = writeNumberedRuns("elements");
    TarnImage image;
    ASSERT_EQ(image.loadSeqFile(first, nullptr, nullptr), 0);
    image.settings = plain();
    ASSERT_EQ(image.compute(), 0);
    EXPECT_EQ(image.elementCount(), -1);
    EXPECT_EQ(image.currentElementIndex(), 4);
    // The next element is the next complete run, reached through the reload from the file.
    ASSERT_EQ(image.stepElement(1), 0) << lastErrorMessage();
    EXPECT_EQ(std::filesystem::path(image.datafile.path()).filename(), "run0007.pic");
    EXPECT_EQ(image.currentElementIndex(), 6);
    // The bare level 30 shows that the settings without corrections were kept through the reload.
    EXPECT_FLOAT_EQ(static_cast<const float*>(image.frameData(3, 0, 0, 0))[0], 30.0f);
    EXPECT_EQ(image.stepElement(1), 261);
    EXPECT_EQ(std::filesystem::path(image.datafile.path()).filename(), "run0007.pic");
    // Here 0 steps back, from run0007 past the incomplete run0006 to run0005.
    ASSERT_EQ(image.stepRun(0), 0) << lastErrorMessage();
    EXPECT_EQ(std::filesystem::path(image.datafile.path()).filename(), "run0005.pic");
    // A full-frame image read into the run's kind steps nowhere.
    image.sourceType = 7;
    EXPECT_EQ(image.elementCount(), 1);
    EXPECT_EQ(image.currentElementIndex(), -1);
    EXPECT_EQ(image.stepRun(1), 256);
}

// The frames are set when the image is constructed, without a file. Both are 120 high, and 250 +
// 120 leaves 30 before the next one at 400. The plot's position has to agree with its stored
// frame.
TEST(TarnImage, ItsPlotsOpenOneAboveTheOther)
{
    TarnImage image;
    const std::pair<int, rectT<double>> expected[] = {{0, rectT<double>(10, 250, 300, 120)},
                                                       {4, rectT<double>(10, 400, 300, 120)}};
    for (const auto& [k, frame] : expected) {
        SeqPlot* plot = image.timeCoursePlot(k);
        ASSERT_NE(plot, nullptr);
        EXPECT_EQ(plot->storedFrame.o, frame.o) << k;
        EXPECT_EQ(plot->storedFrame.s, frame.s) << k;
        EXPECT_DOUBLE_EQ(plot->position.x, frame.o.x);
        EXPECT_DOUBLE_EQ(plot->position.y, frame.o.y);
    }
}

namespace {

// Stands in for the panel's window and notes which control tags were shown or hidden. A tag
// missing from the map was not touched. update() accepts the panel's current subject and refuses
// other images with 256, which updateToolWindow() passes on.
struct PanelHost : BioImageUtilDlg::Host {
    std::map<int, bool> shown;
    int update(BioImage& image) override { return &image == BioImageUtilDlg::shared().subject() ? 0 : 256; }
    void setPanelVisible(bool) override {}
    bool panelVisible() const override { return true; }
    vec2<double> origin() const override { return {0, 0}; }
    void moveOrigin(vec2<double>) override {}
    void redraw() override {}
    void hideSequenceControls() override { shown[17] = shown[31] = false; }
    void setControlVisible(int tag, bool on) override { shown[tag] = on; }
};

} // namespace

TEST(TarnImage, TheUtilityPanelShowsTheSettingsControl)
{
    kv::dispatch::setMainThread();
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    // The panel is shared by the whole program, so its host is kept here and put back at the end,
    // before the local host goes out of scope.
    BioImageUtilDlg::Host* keptHost = panel.host();
    PanelHost host;
    panel.setHost(&host);
    {
        Loaded run(writeRun("panel.pic", changePic(4, [](int, int, int) { return 1.0; })));
        TarnImage& image = run.image;
        // Not the panel's subject: nothing is touched.
        EXPECT_EQ(image.updateToolWindow(), 256);
        EXPECT_TRUE(host.shown.empty());
        panel.setUtilPanelImage(&image, false);
        // Runs the work queued by the change of subject, so that it does not mix with the calls
        // recorded below.
        kv::dispatch::drainMainQueue();
        // Control 18 needs three things at once: frames on disk, a region, and time courses that
        // are not stale. The first three cases leave out one condition each, and the last meets
        // them all.
        struct Case {
            bool onDisk, roi, stale, shows18;
        } cases[] = {{false, true, false, false}, {true, false, false, false}, {true, true, true, false},
                     {true, true, false, true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.onDisk << c.roi << c.stale);
            image.framesOnDisk = c.onDisk;
            image.onDiskTimeCoursesStale = c.stale;
            image.rois().clear();
            if (c.roi)
                ASSERT_EQ(image.addRectRoi(rectT<double>(1, 0, 2, 1)), 0);
            host.shown.clear();
            EXPECT_EQ(image.updateToolWindow(), 0);
            // Indexing adds a missing tag as false, so this accepts both a hidden control and an
            // untouched one. The check after the change of sourceType uses count() because there
            // the control must be untouched.
            EXPECT_EQ(host.shown[18], c.shows18);
            EXPECT_TRUE(host.shown[16]);
            EXPECT_FALSE(host.shown[17]);  // the sequence controls are hidden first
        }
        image.framesOnDisk = false;
        image.sourceType = 7;
        host.shown.clear();
        EXPECT_EQ(image.updateToolWindow(), 0);
        EXPECT_EQ(host.shown.count(16), 0u);
        // The panel lets go of the image, and the queue is drained, while the image still exists;
        // the block's end destroys it.
        panel.dropImage(&image);
        kv::dispatch::drainMainQueue();
    }
    panel.setHost(keptHost);
}
