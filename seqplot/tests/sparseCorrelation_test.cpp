// The correlation-coefficient plot of a sparse image: made from the sparse
// plot's menu command with a kernel file, its coefficients per point and
// channel, its window titles, and a refused or cancelled kernel file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/SparseImageCorrelationCoefficientPlot.h"
#include "seqplot/SparseImagePlot.h"

namespace {

// Two points, one or two 16-bit channels, frames 10 ms apart.
struct SparseKernelFixture {
    std::unique_ptr<SeqImage> seq;
    SparseImagePlot* plot = nullptr;
    kv::ScriptedPanelHost panels;
    kv::PanelHost* before = nullptr;
    // A folder of the test's own: tests of other runs write kernel files of the same names.
    kdtest::TempFolder folder;
    std::string dir = folder.dir().string();
    PrefStore store;
    std::function<bool(SeqPlotBase*)> windowsBefore = SeqPlotBase::windowMaker;

    SparseKernelFixture(int channels, const std::vector<std::vector<int>>& traces)
    {
        installSeqPlots();
        seq = std::make_unique<SeqImage>();
        const int points = int(traces.size()), frames = int(traces[0].size());
        EXPECT_EQ(seq->setupFormat({1, 1}, 2, points, 1, channels, frames, 1), 0);
        seq->fixedPixelCount = points;
        EXPECT_EQ(seq->allocateData(), 0);
        seq->setLoaded(true);
        seq->fixedInterval = 10;
        for (int k = 0; k < points; ++k)
            seq->pointList.appendCopy(vec3<unsigned short>{std::uint16_t(k), 0, 0});
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c) {
                auto* p = static_cast<std::uint16_t*>(seq->frameData(f, c, 0, 0));
                for (int k = 0; k < points; ++k)
                    p[k] = std::uint16_t(traces[std::size_t(k)][std::size_t(f)] * (c + 1));
            }
        plot = dynamic_cast<SparseImagePlot*>(seq->sparsePlot.get());
        before = kv::PanelHost::setCurrent(&panels);
        PrefStore::setCurrent(&store);
        SeqPlotBase::windowMaker = [](SeqPlotBase*) { return true; };
        kv::HeadlessAlertHost::shared().clear();
    }
    ~SparseKernelFixture()
    {
        kv::PanelHost::setCurrent(before);
        PrefStore::setCurrent(nullptr);
        SeqPlotBase::windowMaker = windowsBefore;
    }

    std::string kernelFile(const std::string& name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    int create()
    {
        messageT m;
        m.code = 31283;
        return plot->message(&m);
    }
};

TEST(SparseCorrelationCoefficientPlot, KernelFileMakesAComputedPlot)
{
    SparseKernelFixture fx(2, {{0, 5, 0, 5, 0}, {1, 2, 3, 4, 5}, {2, 2, 2, 2, 2}});
    ASSERT_NE(fx.plot, nullptr);
    fx.panels.choose(fx.kernelFile("tri.txt", "-10\t0\n0\t1\n10\t0\n"));
    ASSERT_EQ(fx.create(), 0);
    ASSERT_EQ(fx.plot->coefficientPlots.size(), 1u);
    SparseImageCorrelationCoefficientPlot& c = *fx.plot->coefficientPlots[0];
    EXPECT_EQ(c.plotId, 1014);
    EXPECT_EQ(c.name, fx.plot->name + "_corr_coef");
    EXPECT_EQ(c.kernelColumns, 2);
    EXPECT_EQ(c.kernelRows, 3);
    EXPECT_EQ(c.itemTitle(1, 2), "tri.txt (-10.0 \u2013 10.0 ms)");
    // Both channels: the second is the first times two, which leaves r unchanged.
    for (int u = 0; u < 2; ++u) {
        const float want0[] = {0, 1, -1, 1, 0};
        for (int f = 0; f < 5; ++f) {
            EXPECT_NEAR(c.storedValue(0, f, u), want0[f], 1e-6) << f;
            EXPECT_NEAR(c.storedValue(1, f, u), 0, 1e-6) << f;
        }
        EXPECT_EQ(c.storedValue(2, 0, u), 0.f);
        EXPECT_TRUE(std::isnan(c.storedValue(2, 2, u)));  // a flat window
    }
    EXPECT_NEAR(c.yDataRange[0], -1, 1e-6);
    EXPECT_NEAR(c.yDataRange[1], 1, 1e-6);
    ASSERT_EQ(fx.panels.seen().size(), 1u);
    EXPECT_EQ(fx.panels.seen()[0].message, "file of kernel wave (\"msec TAB value TAB..\"");

    // A cell of its own keeps its kernel; the others use the shared one.
    auto own = std::make_unique<SparseImageCorrelationCoefficientPlot::Kernel>();
    own->label = "wide";
    own->samples = {{-20, 0}, {0, 1}, {20, 0}};
    own->preMs = own->postMs = 20;
    *c.cell(0, 1) = std::move(own);
    EXPECT_EQ(c.itemTitle(0, 1), "wide (-20.0 \u2013 20.0 ms)");
    EXPECT_EQ(c.itemTitle(1, 1), "tri.txt (-10.0 \u2013 10.0 ms)");
    EXPECT_EQ(c.cell(2, 0), nullptr);
    EXPECT_EQ(c.itemTitle(5, 9), "tri.txt (-10.0 \u2013 10.0 ms)");
    ASSERT_EQ(c.computeCorrelation(0, 1), 0);
    EXPECT_EQ(c.storedValue(1, 1, 0), 0.f);  // lo = -2: frames 0 and 1 are outside
    EXPECT_NEAR(c.storedValue(1, 2, 0), 0, 1e-6);
}

// A detection on the coefficients shows, and exports, the trace they were
// computed from; on the sparse plot itself the trace is its own. Spike
// detections answer for themselves, not for the plot's per-ROI detectors, and
// both kinds open an ensemble of the plot's sequence.
TEST(SparseCorrelationCoefficientPlot, DetectionsOnTheCoefficientsShowTheSourceTrace)
{
    SparseKernelFixture fx(1, {{0, 5, 0, 5, 0}, {1, 2, 3, 4, 5}});
    fx.panels.choose(fx.kernelFile("tri.txt", "-10\t0\n0\t1\n10\t0\n"));
    ASSERT_EQ(fx.create(), 0);
    ASSERT_EQ(fx.plot->coefficientPlots.size(), 1u);
    SparseImageCorrelationCoefficientPlot& c = *fx.plot->coefficientPlots[0];
    EventDetectSeqSpike onCoefficients, onTrace;
    onCoefficients.bindSpike(&c, 1, 0);
    onTrace.bindSpike(fx.plot, 1, 0);
    EXPECT_TRUE(onCoefficients.hasDisplayTrace());
    EXPECT_FALSE(onTrace.hasDisplayTrace());
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(onCoefficients.sampleValue(f), c.calcPlotValues(1, f, 0)) << f;
        EXPECT_EQ(onCoefficients.displayValue(f), float(f + 1)) << f;
        EXPECT_EQ(onCoefficients.displayValueForExport(f), fx.plot->rawValue(1, f, 0)) << f;
        EXPECT_EQ(onTrace.displayValue(f), onTrace.sampleValue(f)) << f;
    }
    EXPECT_EQ(onCoefficients.sourceName(), c.titleWithFilters() + "-2");

    // Its own count, table and stepping: the plot has no per-ROI detectors.
    onCoefficients.sets[0].events.resize(2);
    EXPECT_EQ(onCoefficients.eventCountText(), " / 2");
    onCoefficients.currentEvent = 1;
    onCoefficients.nextEvent();
    EXPECT_EQ(onCoefficients.currentEvent, 0);
    EXPECT_TRUE(onCoefficients.overlayChannelNames().empty());

    std::vector<SeqPlotBase*> asked;
    kdtest::KeptValue<std::function<void(SeqPlotBase&)>> keep(SeqPlotBase::ensembleMaker);
    SeqPlotBase::ensembleMaker = [&](SeqPlotBase& p) { asked.push_back(&p); };
    EXPECT_TRUE(onCoefficients.canMakeEnsemble());
    EXPECT_EQ(onCoefficients.openEnsemble(), 0);
    EXPECT_EQ(onTrace.openEnsemble(), 0);
    EXPECT_EQ(asked, (std::vector<SeqPlotBase*>{&c, fx.plot}));
}

TEST(SparseCorrelationCoefficientPlot, RefusedOrCancelledKernelMakesNoPlot)
{
    SparseKernelFixture fx(1, {{0, 5, 0, 5, 0}});
    ASSERT_NE(fx.plot, nullptr);
    fx.panels.cancel();
    EXPECT_EQ(fx.create(), 0);
    EXPECT_TRUE(fx.plot->coefficientPlots.empty());
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
    // A header line stops the scan before any pair: no kernel, an error alert.
    fx.panels.choose(fx.kernelFile("header.txt", "msec\tvalue\n-10 0\n0 1\n10 0\n"));
    EXPECT_EQ(fx.create(), 0);
    EXPECT_TRUE(fx.plot->coefficientPlots.empty());
    EXPECT_EQ(kv::HeadlessAlertHost::shared().records().size(), 1u);
    // Two pairs are too few.
    fx.panels.choose(fx.kernelFile("short.txt", "-10,0,10,1"));
    EXPECT_EQ(fx.create(), 0);
    EXPECT_TRUE(fx.plot->coefficientPlots.empty());
    // The folder of the last choice is where the next panel starts.
    const auto seen = fx.panels.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].defaultName, "header.txt");
    EXPECT_EQ(seen[2].directory, std::optional<std::string>(fx.dir));
}

TEST(SparseCorrelationCoefficientPlot, KernelsSurviveTheStoredBlockAndLyingSectionsMakeNoPlot)
{
    SparseKernelFixture fx(2, {{0, 5, 0, 5, 0}, {1, 2, 3, 4, 5}, {2, 2, 2, 2, 2}});
    fx.panels.choose(fx.kernelFile("tri.txt", "-10\t0\n0\t1\n10\t0\n"));
    ASSERT_EQ(fx.create(), 0);
    SparseImageCorrelationCoefficientPlot& c = *fx.plot->coefficientPlots[0];
    auto own = std::make_unique<SparseImageCorrelationCoefficientPlot::Kernel>();
    own->label = "own";
    own->samples = {{-20, 0}, {0, 1}, {20, 0}, {30, 0.5f}};
    own->preMs = 15;
    own->postMs = 25;
    *c.cell(1, 2) = std::move(own);
    // The source lists the plot among its children, saved as child records of kind 1014.
    const std::vector<SeqPlot*> children = fx.plot->childPlots();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], &c);
    EXPECT_EQ(c.childKind(), 1014);
    EXPECT_EQ(c.paramBlockTitle(2003), "sparse image event correlation");

    kv::ByteWriter w(true);
    w.u32(2002).u32(1014);
    c.writeParamBlock(w.bytes);
    SparseKernelFixture other(2, {{0, 5, 0, 5, 0}, {1, 2, 3, 4, 5}, {2, 2, 2, 2, 2}});
    ASSERT_EQ(other.plot->readParamBlock(w.bytes.data(), w.bytes.size()), 0);
    ASSERT_EQ(other.plot->coefficientPlots.size(), 1u);
    SparseImageCorrelationCoefficientPlot& back = *other.plot->coefficientPlots[0];
    EXPECT_EQ(back.sharedKernel.label, std::optional<std::string>("tri.txt"));
    EXPECT_EQ(back.sharedKernel.samples.size(), 3u);
    EXPECT_EQ(back.kernelColumns, 2);
    EXPECT_EQ(back.kernelRows, 3);
    EXPECT_EQ(back.itemTitle(1, 2), "own (-15.0 \u2013 25.0 ms)");
    EXPECT_EQ(back.kernelOf(1, 2).samples.size(), 4u);
    EXPECT_EQ(back.kernelOf(1, 2).samples[3].value, 0.5f);
    EXPECT_EQ(back.cell(0, 2)->get(), nullptr);

    // Where the kernel section starts: after the base's block 2004.
    const std::size_t section = 8 + 8 + kv::load32(w.bytes.data() + 12, true);
    ASSERT_EQ(kv::load32(w.bytes.data() + section, true), 2003u);
    // Section tag and version, then the shared kernel record: version, label
    // length, label, pre, post, sample bytes, samples.
    const std::size_t label = section + 12 + 8;
    const std::uint32_t L = kv::load32(w.bytes.data() + label, true);
    const std::size_t shape = label + 4 + L + 16 + 4 + 24;
    auto lying = [&](std::size_t at, std::uint32_t v) {
        std::vector<std::uint8_t> b = w.bytes;
        kv::store32(b.data() + at, v, true);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"label longer than the block", lying(label, 0x7fffff00)},
        {"label that is no archived text", lying(label + 4, 0x12345678)},
        {"more columns than channels", lying(shape, 3)},
        {"more rows than points", lying(shape + 4, 4)},
        {"huge matrix", lying(shape, 0x7fffffff)},
        {"cell outside the matrix", lying(shape + 12 + 4, 3)},
        {"more cells than stored", lying(shape + 8, 5)},
        {"sample bytes past the block", lying(shape - 28, 0x7ffffff0)},
    };
    for (const Case& k : cases) {
        SparseKernelFixture keep(2, {{0, 5, 0, 5, 0}, {1, 2, 3, 4, 5}, {2, 2, 2, 2, 2}});
        EXPECT_EQ(keep.plot->readParamBlock(k.bytes.data(), k.bytes.size()), kStatusError) << k.what;
        EXPECT_TRUE(keep.plot->coefficientPlots.empty()) << k.what;
    }
}

TEST(SparseCorrelationCoefficientPlot, ClosingOrAResetEndsThePlotAndItemsActOnOneCell)
{
    SparseKernelFixture fx(1, {{0, 5, 0, 5, 0}, {1, 2, 3, 4, 5}});
    for (int k = 0; k < 2; ++k) {
        fx.panels.choose(fx.kernelFile("tri.txt", "-10\t0\n0\t1\n10\t0\n"));
        ASSERT_EQ(fx.create(), 0);
    }
    ASSERT_EQ(fx.plot->coefficientPlots.size(), 2u);
    SparseImageCorrelationCoefficientPlot& c = *fx.plot->coefficientPlots[0];

    // Two items concerned: no item menu, no action.
    c.correlation->computeCorrelations();
    ASSERT_EQ(c.correlation->items.size(), 2u);
    EXPECT_FALSE(c.correlationItemMenu(false, nullptr));
    EXPECT_EQ(c.correlationItemAction(1501), kStatusNotSupported);
    // One selected item: 1501 gives its cell a copy of the shared kernel to adjust.
    c.correlation->setSelection({1});
    EXPECT_TRUE(c.correlationItemMenu(true, nullptr));
    SparseImageCorrelationCoefficientPlot::Kernel* adjusted = nullptr;
    auto dialogBefore = SparseImageCorrelationCoefficientPlot::kernelDialog;
    SparseImageCorrelationCoefficientPlot::kernelDialog = [&](SparseImageCorrelationCoefficientPlot&,
                                                              SparseImageCorrelationCoefficientPlot::Kernel& k) {
        adjusted = &k;
    };
    EXPECT_EQ(c.correlationItemAction(1501), 0);
    ASSERT_NE(c.cell(0, 1)->get(), nullptr);
    EXPECT_EQ(adjusted, c.cell(0, 1)->get());
    EXPECT_EQ(adjusted->label, c.sharedKernel.label);
    EXPECT_EQ(c.correlationItemAction(1400), kStatusNotSupported);
    messageT adjust;
    adjust.code = 31284;
    EXPECT_EQ(c.message(&adjust), 0);
    EXPECT_EQ(adjusted, &c.sharedKernel);
    SparseImageCorrelationCoefficientPlot::kernelDialog = dialogBefore;

    // The window's close box ends the plot; 31082 ends the other.
    c.requestClose();
    kv::dispatch::drainMainQueue();
    ASSERT_EQ(fx.plot->coefficientPlots.size(), 1u);
    messageT reset;
    reset.code = 31082;
    EXPECT_EQ(fx.plot->coefficientPlots[0]->message(&reset), 0);
    kv::dispatch::drainMainQueue();
    EXPECT_TRUE(fx.plot->coefficientPlots.empty());
}

} // namespace
