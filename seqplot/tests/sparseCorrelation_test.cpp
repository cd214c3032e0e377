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
#include "platform/panels.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/SparseImagePlot.h"

namespace {

// Two points, one or two 16-bit channels, frames 10 ms apart.
struct SparseKernelFixture {
    std::unique_ptr<SeqImage> seq;
    SparseImagePlot* plot = nullptr;
    kv::ScriptedPanelHost panels;
    kv::PanelHost* before = nullptr;
    std::string dir = std::filesystem::path(::testing::TempDir()).lexically_normal().parent_path().string();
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

} // namespace
