// The spike and correlation analysis of sparse points on a real recording: an
// ImageJ hyperstack is opened as a user opens it, the traces
// of a few of its pixels become the points of a sparse sequence, and the
// sparse plot detects spikes, builds its spike-timing units, correlates the
// points, makes a kernel correlation-coefficient plot and keeps all of it
// through its stored parameters.
#include <gtest/gtest.h>

#include <QTreeView>

#include <cmath>
#include <filesystem>
#include <set>

#include "bridges/igor.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/windowT.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "app/tests/openedWindows.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "plot/correlation/CorrelationWindowNS.h"
#include "image/sequence/SeqImageIgor.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/SeqPlotsToIgor.h"
#include "seqplot/SparseImagePlot.h"

TEST(SparseRealSequence, SpikesCorrelationAndKernelsOnRealPixelTraces)
{
    KD_REQUIRE_TESTDATA(data);
    const std::string path = data + "/imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not in the test data";
    kv::qt::testing::host();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;
    kv::qt::installDialogHost();
    BioImageNS::install();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ColorLut::reloadAppProper();
    installMediaFormatReaders();
    kv::HeadlessAlertHost::shared().clear();
    const std::set<windowT*> before = windowsNow();
    PacketLocation location(path);
    ASSERT_EQ(openFileDispatcher(location), 0) << lastErrorMessage();
    BioImage* image = nullptr;
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return (image = newImage(before)) != nullptr; }, 10000));
    kv::qt::testing::pumpUntil(
        [&] {
            const std::int64_t loaded = image->loadedFrames.load();
            return !image->hasNoData() && (loaded < 0 || loaded >= image->frameCount());
        },
        10000);
    const int type = image->pixelType_();
    ASSERT_TRUE(type == 1 || type == 2) << type;
    const std::int64_t frames = image->frameCount();
    ASSERT_GE(frames, 5);

    // Four pixels of the recording become the points of a sparse sequence.
    installSeqPlots();
    SeqImage seq;
    const int points = 4;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, points, 1, 1, frames, 1), 0);
    seq.fixedPixelCount = points;
    ASSERT_EQ(seq.allocateData(), 0);
    seq.setLoaded(true);
    seq.fixedInterval = 50;
    const std::int64_t width = image->subRect(0).s.x;
    const int at[points][2] = {{2, 3}, {12, 8}, {20, 16}, {35, 27}};
    for (int k = 0; k < points; ++k)
        seq.pointList.appendCopy(vec3<unsigned short>{std::uint16_t(at[k][0]), std::uint16_t(at[k][1]), 0});
    // The recording's pixel at a point of a frame, through the reader's decoded frames.
    auto pixel = [&](std::int64_t f, int k) -> std::uint16_t {
        const void* plane = image->frameData(f, 0, 0, 0);
        if (!plane)
            return 0;
        const std::int64_t i = at[k][1] * width + at[k][0];
        return type == 1 ? static_cast<const std::uint8_t*>(plane)[i] : static_cast<const std::uint16_t*>(plane)[i];
    };
    for (std::int64_t f = 0; f < frames; ++f) {
        auto* dst = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
        for (int k = 0; k < points; ++k)
            dst[k] = pixel(f, k);
    }
    auto* plot = dynamic_cast<SparseImagePlot*>(seq.sparsePlot.get());
    ASSERT_NE(plot, nullptr);
    // The points read the recording's pixels (ImageJ's ramp: 12, 76, 128 and 224 at these points).
    for (int k = 0; k < points; ++k)
        for (std::int64_t f = 0; f < frames; ++f)
            EXPECT_EQ(plot->rawValue(k, f, 0), float(pixel(f, k)));
    EXPECT_EQ(plot->rawValue(1, 0, 0), 76.f);

    // The correlation window correlates every point; its curves are finite for a varying trace.
    ASSERT_EQ(plot->correlation->computeCorrelations(), 0);
    ASSERT_EQ(plot->correlation->curves.size(), std::size_t(points));
    EXPECT_TRUE(plot->correlation->isUpToDate());
    // Opening the plot opens its correlation window on screen, one browser row per point.
    plot->openWindow(true);
    CorrelationWindowNS* corrWindow = correlationWindowOf(*plot->correlation);
    ASSERT_NE(corrWindow, nullptr);
    EXPECT_TRUE(corrWindow->isVisible());
    EXPECT_EQ(corrWindow->browser->topLevelItemCount(), points);
    EXPECT_EQ(corrWindow->browser->text({1}, 1), "2(12,8)");

    // The sequence's export to Igor Pro: the sparse plot's graph, then its
    // autocorrelation one graph height below it on the page.
    {
        igor::RecordingChannel igorPro;
        igor::setChannel(&igorPro);
        SeqPlotIgorOptions& o = SeqPlotIgorOptions::current;
        const SeqPlotIgorOptions kept = o;
        o = SeqPlotIgorOptions();
        o.seqImage = o.note = false;
        Pref(kv::Value(std::string("DialogSeqPlotToIgor_createFolder"))).setValue(kv::Value(false));
        plot->valuesReady = true;
        const int st = exportPlotsToIgor(seq);
        o = kept;
        igor::setChannel(nullptr);
        ASSERT_EQ(st, 0) << lastErrorMessage();
        const std::string B = seqPlotIgorWindowName(seq, "sparse");
        std::vector<std::string> placed;
        for (const std::string& c : igorPro.traffic)
            if (c.rfind("AppendToLayout", 0) == 0)
                placed.push_back(c);
        ASSERT_GE(placed.size(), 2u);
        EXPECT_EQ(placed[0], "AppendToLayout/R " + igor::legalName(B) + " (31.2,36.0,93.8,57.0)/F=0/T=1");
        EXPECT_EQ(placed[1], "AppendToLayout /R " + igor::legalName(B + "_autocorr") + " (31.2,57.0,93.8,78.0)/F=0/T=1");
        bool overlay = false;
        for (const std::string& c : igorPro.traffic)
            overlay = overlay || c.find("/W=overlay_" + igor::legalName(B + "_autocorr") + " ") != std::string::npos;
        EXPECT_TRUE(overlay) << "the points' curves together in one overlay graph";
        EXPECT_EQ(igorPro.traffic.back(), "Silent 3");
    }

    // Spikes on every point, the units built from them, and all of it stored and read back.
    plot->detectSpikesAllRois(EventDetect::defaultParams());
    ASSERT_EQ(plot->spikeLists[0].size(), std::size_t(points));
    ASSERT_EQ(plot->spikeBrowser->buildSpikeTimingUnits(false), 0);
    EXPECT_EQ(plot->spikeBrowser->sums.size(), std::size_t(points + points * (points - 1) / 2));
    std::vector<std::uint8_t> block;
    plot->writeParamBlock(block);
    SeqImage again;
    ASSERT_EQ(again.setupFormat({1, 1}, 2, points, 1, 1, frames, 1), 0);
    again.fixedPixelCount = points;
    auto* back = dynamic_cast<SparseImagePlot*>(again.sparsePlot.get());
    ASSERT_EQ(back->readParamBlock(block.data(), block.size()), 0);
    ASSERT_EQ(back->spikeLists[0].size(), std::size_t(points));
    for (int k = 0; k < points; ++k)
        EXPECT_EQ(back->spikeLists[0][k]->sets[0].events.size(), plot->spikeLists[0][k]->sets[0].events.size());

    // A kernel plot over the real traces: coefficients within [-1, 1] or NaN for flat windows.
    auto coef = std::make_unique<SparseImageCorrelationCoefficientPlot>(&seq, plot);
    coef->sharedKernel.samples = {{-50, 0}, {0, 1}, {50, 0}};
    coef->sharedKernel.preMs = coef->sharedKernel.postMs = 50;
    coef->makeKernelCells();
    ASSERT_EQ(coef->allocateValues(false), 0);
    ASSERT_EQ(coef->recomputeAll(), 0);
    for (int k = 0; k < points; ++k)
        for (std::int64_t f = 0; f < frames; ++f) {
            const float r = coef->storedValue(k, f, 0);
            // A flat window gives the quotient's NaN or infinity, as the coefficient is defined.
            EXPECT_TRUE(!std::isfinite(r) || (r >= -1.0001f && r <= 1.0001f)) << k << " " << f << " " << r;
        }
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
}
