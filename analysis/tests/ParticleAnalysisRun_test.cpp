// The particle analysis run and report, the result store, the plots along
// frames and the ROIs made from a preview.
#include "analysis/ParticleAnalysisRun.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "foundation/Pref.h"
#include "analysis/tests/LogCapture.h"
#include "bridges/excel.h"
#include "foundation/log.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tests/DialogTesting.h"
#include "platform/cancel.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// A private preference store holding the analysis group of one test.
struct Settings {
    PrefStore store;
    PrefStore* shared = PrefStore::current();
    explicit Settings(kv::Value group)
    {
        kv::qt::testing::host();  // the clipboard
        PrefStore::setCurrent(&store);
        Pref(kv::Value("SeqImageParticleAnalysis")).setValue(group);
    }
    ~Settings() { PrefStore::setCurrent(shared); }
};

kv::Value group(std::vector<std::pair<const char*, kv::Value>> values)
{
    kv::Value d = kv::Value::dictionary();
    for (auto& [k, v] : values)
        d.set(k, v);
    return d;
}

kv::Value flags(std::vector<std::pair<const char*, bool>> values)
{
    kv::Value d = kv::Value::dictionary();
    for (auto& [k, v] : values)
        d.set(k, kv::Value(v));
    return d;
}

// A time-course plot that notes which sequence asked it to update (with a
// redraw) or to close.
struct NotingPlot : SeqPlot {
    using SeqPlot::SeqPlot;
    static std::vector<std::pair<const SeqImage*, std::string>>* notes;
    int update(bool flag, std::uint8_t a, std::uint8_t b) override
    {
        if (notes && flag)
            notes->emplace_back(image, "update " + name);
        return SeqPlot::update(flag, a, b);
    }
    void close() override
    {
        if (notes)
            notes->emplace_back(image, "close " + name);
        SeqPlot::close();
    }
};
std::vector<std::pair<const SeqImage*, std::string>>* NotingPlot::notes = nullptr;

void fill(std::uint8_t* px, int w, int x0, int y0, int x1, int y1, std::uint8_t v)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            px[y * w + x] = v;
}

// 20 x 10 pixels, value 10, with a 3 x 3 square at (2, 2) and one at (10, 2)
// and a 4 x 5 block at (14, 4), all 200; frame 1 (when there is one) is empty.
void paint(SeqImageOffline& seq, int frames = 1)
{
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 20, 10, 1, frames, 1), 0);
    for (int f = 0; f < frames; ++f)
        std::memset(seq.frameData(f, 0, 0, 0), 10, 200);
    auto* px = static_cast<std::uint8_t*>(seq.frameData(0, 0, 0, 0));
    fill(px, 20, 2, 2, 4, 4, 200);
    fill(px, 20, 10, 2, 12, 4, 200);
    fill(px, 20, 14, 4, 17, 8, 200);
}

void twoRois(SeqImage& seq)
{
    seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 8, 10)));
    seq.rois().plist.appendCopy(new Roi(rectT<double>(8, 0, 12, 10)));
}

const kv::Value fixedThreshold = group({{"thresMethod", kv::Value(1.0)},
                                        {"thresFixVal", kv::Value(100.0)},
                                        {"minPixN", kv::Value(1.0)}});

} // namespace

TEST(ParticleAnalysisRun, ReportHasOneColumnPerParticleAndRoiAndGoesToLogAndClipboard)
{
    Settings settings(fixedThreshold);
    SeqImageOffline seq;
    paint(seq);
    twoRois(seq);
    LogCapture log;
    std::string report;
    ASSERT_EQ(runParticleAnalysis(seq.particleAnalysis, 0, &report), 0);
    // Particles largest first; positions in the ROI's own coordinates; the
    // deviations are those of the population (areas 20 and 9: 5.5).
    const std::string expected =
        "ROI#\t1\t2\n"
        "Particle analysis Minimum number of pixels=1; maximum particle number=200; Method of thresholding = "
        "fixed val (100.0)\n"
        "Particle analysis (F1) Roi(1)\n"
        "particle area\t9\n"
        "sum of pixel value in each particle\t1800.0\n"
        "particle position\t(3,3)\n"
        "Particle analysis (F1) Roi(2)\n"
        "particle area\t20\t9\n"
        "sum of pixel value in each particle\t4000.0\t1800.0\n"
        "particle position\t(7,6)\t(3,3)\n"
        "number of particles\t1\t2\n"
        "mean of particle area\t9.0\t14.5\n"
        "stdev of particle area\t0.0\t5.5\n"
        "mean of sum of pixel values in each particle\t1800.0\t2900.0\n"
        "stdev of sum of pixel values in each particle\t0.0\t1100.0\n";
    EXPECT_EQ(report, expected);
    EXPECT_NE(log.text.find(expected), std::string::npos);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);

    // The result store: five target columns, the F1 column's masks per ROI.
    SeqImage::AnalyzeParticle& a = seq.particleAnalysis;
    EXPECT_EQ(a.resultValid[0], 1);
    EXPECT_EQ(a.resultValid[1], 1);
    ASSERT_EQ(a.roiMasks.count(), 5);
    ASSERT_EQ(a.roiMasks[0].count(), 2);
    const matTb<unsigned char>& m = a.roiMasks[0][1];
    ASSERT_EQ(m.w_, 12);
    EXPECT_NE(m.data()[2 * m.strideX_ + 2], 0);   // (10, 2) in the image
    EXPECT_EQ(m.data()[0], 0);
    EXPECT_EQ(a.frameMasks.count(), 5);
    EXPECT_EQ(a.overlayCanvases.count(), 5);
}

TEST(ParticleAnalysisRun, ASequenceWithoutRoisIsAnalysedAsOneRoiOverTheFrame)
{
    Settings settings(fixedThreshold);
    SeqImageOffline seq;
    paint(seq);
    std::string report;
    ASSERT_EQ(runParticleAnalysis(seq.particleAnalysis, 0, &report), 0);
    EXPECT_EQ(report.rfind("Particle analysis Minimum number of pixels=1;", 0), 0u) << report;
    EXPECT_NE(report.find("number of particles\t3\n"), std::string::npos) << report;
    EXPECT_EQ(seq.rois().count(), 0);
}

TEST(ParticleAnalysisRun, TargetsPlanesAndOutputsFollowTheSettings)
{
    // F3 on a one-channel image is skipped without a line; every plane gets its part.
    kv::Value g = fixedThreshold.deepCopy();
    g.set("target", flags({{"F1", true}, {"F2", false}, {"F3", true}, {"F4", false}, {"ratio", false}}));
    g.set("allZstack", kv::Value(true));
    g.set("output", flags({{"logWindow", false}, {"clipboard", false}, {"excel", false}}));
    Settings settings(g);
    SeqImageOffline seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 20, 10, 1, 1, 3), 0);
    seq.setCurrentZ(1, false);
    QGuiApplication::clipboard()->setText("untouched");
    LogCapture log;
    std::string report;
    ASSERT_EQ(runParticleAnalysis(seq.particleAnalysis, 0, &report), 0);
    EXPECT_EQ(report.find("(F3)"), std::string::npos);
    for (const char* part : {"z stack 1\n", "z stack 2\n", "z stack 3\n"})
        EXPECT_NE(report.find(part), std::string::npos) << part;
    // A ROI without particles: title lines without values and zero summaries.
    EXPECT_NE(report.find("particle area\nsum of pixel value in each particle\nparticle position\nnumber of "
                          "particles\t0\nmean of particle area\t0.0\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(seq.currentZ, 1);
    EXPECT_EQ(log.text, "");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "untouched");

    // Excel puts the report on the clipboard even with the clipboard off, and
    // pastes it into a new workbook.
    g.set("output", flags({{"logWindow", false}, {"clipboard", false}, {"excel", true}}));
    g.set("allZstack", kv::Value(false));
    Pref(kv::Value("SeqImageParticleAnalysis")).setValue(g);
    excel::RecordingChannel excelApp;
    excel::setChannel(&excelApp);
    ASSERT_EQ(runParticleAnalysis(seq.particleAnalysis, 0, &report), 0);
    excel::setChannel(nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), report);
    ASSERT_EQ(excelApp.scripts.size(), 1u);
    EXPECT_NE(excelApp.scripts[0].find("make new workbook\n"), std::string::npos);
    EXPECT_EQ(excelApp.pastes, std::vector<std::string>{"Microsoft Excel||" + report});
    EXPECT_EQ(log.text, "");
}

TEST(ParticleAnalysisRun, MethodTextsAndDisplayModeNames)
{
    struct Row {
        double method, diff;
        const char* text;
    };
    for (const Row& r : {Row{0, 100, "minimum limit of image display"}, Row{1, 100, "fixed val (100.0)"},
                         Row{5, 0.5, "small cluster diff(0.500) pixNlimit(100)"},
                         Row{5, 2, "small cluster diff(2.0) pixNlimit(100)"},
                         Row{6, 100, "adaptive threshold (thres:100.0, boxsize:100 \xC2\xB5m)"},
                         Row{3, 100, "minimum limit of image display"}}) {
        Settings settings(group({{"thresMethod", kv::Value(r.method)}, {"clusterDiff", kv::Value(r.diff)}}));
        EXPECT_EQ(particleThresholdMethodText(SeqImage::AnalyzeParticle::settings()), r.text) << r.method;
    }
    for (auto [name, code] : std::vector<std::pair<const char*, int>>{
             {"RAW", 0}, {"f1", 1}, {"F2", 2}, {"ratio", 3}, {"F3", 7}, {"F4", 12}, {"Ratio_F3F4_Intensity", 15},
             {"F5", 18}, {"F6", -1}, {"", -1}})
        EXPECT_EQ(displayModeFromName(name), code) << name;
}

TEST(ParticleAnalysisRun, PackBytesToBitsKeepsTheBitsAroundTheRun)
{
    std::uint8_t dst[2] = {0xFF, 0x00};
    const std::uint8_t src[6] = {0, 1, 0, 1, 1, 0};
    packBytesToBits(dst, 3, src, 6);
    EXPECT_EQ(dst[0], 0b1101'0111);
    EXPECT_EQ(dst[1], 0b0000'0000);
}

TEST(ParticleAnalysisRun, MeasuresArePlottedAlongFramesPerRoi)
{
    kv::Value g = fixedThreshold.deepCopy();
    g.set("plotAlongFrames", flags({{"particleN", true}, {"particleArea", false}, {"pixelValueSum", false},
                                    {"pixelValueMean", true}, {"createParticleImageStack", false}}));
    g.set("output", flags({{"logWindow", false}, {"clipboard", false}, {"excel", false}}));
    Settings settings(g);
    SeqImageOffline seq;
    paint(seq, 2);
    twoRois(seq);
    SeqImage::AnalyzeParticle& a = seq.particleAnalysis;
    ASSERT_EQ(runParticleAnalysis(a, 0), 0);
    SeqPlot* count = a.plotWindows[0].get();
    SeqPlot* mean = a.plotWindows[15].get();
    ASSERT_TRUE(count && mean);
    EXPECT_EQ(count->name, "particleN[f1]");
    EXPECT_EQ(mean->name, "particlePixMean[f1]");
    EXPECT_EQ(count->storedValue(0, 0, 0), 1);
    EXPECT_EQ(count->storedValue(1, 0, 0), 2);
    EXPECT_EQ(count->storedValue(1, 1, 0), 0);                 // the empty frame
    EXPECT_FLOAT_EQ(mean->storedValue(1, 0, 0), 200);
    EXPECT_TRUE(std::isnan(mean->storedValue(1, 1, 0)));     // a gap without particles
    EXPECT_EQ(a.plotWindows[5]->hasValues(), false);         // area plot: off
    // Per frame and ROI the packed masks for the overlay.
    ASSERT_EQ(a.frameMasks[0].count(), 2);
    ASSERT_EQ(a.frameMasks[0][0].count(), 2);
    const matTb<unsigned char>& packed = a.frameMasks[0][0][1];
    EXPECT_EQ(packed.data()[2 * packed.strideX_ + 0], 0b0001'1100);  // x 10 .. 12 of ROI 2 at 2 .. 4

    // Every measure off closes the plots, keeping their frames.
    g.set("plotAlongFrames", flags({{"particleN", false}}));
    Pref(kv::Value("SeqImageParticleAnalysis")).setValue(g);
    ASSERT_EQ(runParticleAnalysis(a, 0), 0);
    for (const auto& p : a.plotWindows)
        EXPECT_FALSE(p);

    // Command-period stops the loop with 257 and no result overlay.
    g.set("plotAlongFrames", flags({{"particleN", true}}));
    Pref(kv::Value("SeqImageParticleAnalysis")).setValue(g);
    kv::setCancelRequested(true);
    EXPECT_EQ(runParticleAnalysis(a, 0), 257);
    kv::setCancelRequested(false);
    EXPECT_EQ(a.resultValid[0], 0);
}

TEST(ParticleAnalysisRun, ParticleImageStackHoldsTheParticlePixelsOfEveryFrame)
{
    kv::Value g = fixedThreshold.deepCopy();
    g.set("plotAlongFrames", flags({{"particleN", true}, {"createParticleImageStack", true}}));
    g.set("output", flags({{"logWindow", false}, {"clipboard", false}, {"excel", false}}));
    Settings settings(g);
    dialogtesting::installDialogHosts();  // the stack's window
    std::vector<std::pair<const SeqImage*, std::string>> notes;
    NotingPlot::notes = &notes;
    SeqPlot::maker = [](SeqImage& s, SeqPlot::Kind k, std::int32_t id, const char* n, double x, double y) {
        return std::unique_ptr<SeqPlot>(new NotingPlot(&s, k, id, n, x, y));
    };
    SeqImageOffline seq;
    paint(seq, 2);
    seq.dataIdString("ABCDEFGHIJKLMNO", false);
    *seq.frameTimeEntry(1) = 1234;
    twoRois(seq);
    // The stack is a new offline sequence in a window of its own, which it goes with.
    const std::set<windowT*> before = dialogtesting::imageWindowsNow();
    ASSERT_EQ(runParticleAnalysis(seq.particleAnalysis, 0), 0);
    SeqPlot::maker = nullptr;
    NotingPlot::notes = nullptr;
    BioImage* made = dialogtesting::newImageWindow(before);
    ASSERT_NE(made, nullptr);
    std::unique_ptr<BioImage> owned(made);  // deleted at the end, as its window would
    BioImage& stack = *made;
    // The stack took the two ROIs: its plot of the one channel opens with their
    // time courses, the plots of channels it does not have are closed.
    const auto* stackSeq = dynamic_cast<const SeqImage*>(&stack);
    auto noted = [&](const char* what) {
        return std::count(notes.begin(), notes.end(), std::pair<const SeqImage*, std::string>(stackSeq, what));
    };
    EXPECT_EQ(noted("update raw1"), 1);
    EXPECT_EQ(noted("close raw2"), 1);
    EXPECT_EQ(noted("close raw1"), 0);
    EXPECT_EQ(stack.wavelengthCount, 1);
    EXPECT_EQ(stack.pixelType_(), kPixelU8);
    ASSERT_EQ(stack.frameCount(), 2);
    EXPECT_EQ(*stack.frameTimeEntry(1), 1234);
    ASSERT_TRUE(stack.window());
    EXPECT_EQ(stack.window()->title(), "ABCDEFGHIJ_particle");  // the id keeps 10 characters
    // Frame 0: the kernel's value (pixel minus the threshold of 100) at every
    // pixel of a counted particle, 0 elsewhere; frame 1 has no particle.
    const auto* p0 = static_cast<const std::uint8_t*>(stack.frameData(0, 0, 0, 0));
    const auto* p1 = static_cast<const std::uint8_t*>(stack.frameData(1, 0, 0, 0));
    ASSERT_TRUE(p0 && p1);
    std::uint8_t expected[200] = {};
    fill(expected, 20, 2, 2, 4, 4, 100);
    fill(expected, 20, 10, 2, 12, 4, 100);
    fill(expected, 20, 14, 4, 17, 8, 100);
    EXPECT_EQ(std::memcmp(p0, expected, 200), 0);
    EXPECT_EQ(std::count(p1, p1 + 200, 0), 200);
}

TEST(ParticleAnalysisRun, PreviewOuterBordersBecomeRois)
{
    SeqImageOffline seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 24, 12, 1, 1, 1), 0);
    seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 4, 4)));
    SeqImage::AnalyzeParticle& a = seq.particleAnalysis;
    a.previewMask = matTb<unsigned char>(3, 12, true);
    auto set = [&](int x, int y) { a.previewMask.data()[y * a.previewMask.strideX_ + x / 8] |= 0x80 >> (x % 8); };
    for (int y = 1; y <= 5; ++y)          // a ring: 5 x 5 with a hole
        for (int x = 1; x <= 5; ++x)
            if (x == 1 || x == 5 || y == 1 || y == 5)
                set(x, y);
    for (int y = 2; y <= 4; ++y)          // a filled rectangle
        for (int x = 9; x <= 12; ++x)
            set(x, y);
    set(16, 2);                           // two pixels
    set(17, 2);
    for (int x = 15; x <= 20; ++x)        // a straight line
        set(x, 9);
    particlePreviewToRois(a);
    ASSERT_EQ(seq.rois().count(), 2);
    EXPECT_EQ(a.previewMask.data(), nullptr);
    const Roi& ring = seq.rois()[0];
    const Roi& box = seq.rois()[1];
    EXPECT_TRUE(ring.isPolygon());
    ASSERT_EQ(box.elements.count(), 1);
    EXPECT_EQ(box.elements[0].points.count(), 4);
    EXPECT_EQ(box.elements[0].points[0], (vec2<double>{9, 2}));
}
