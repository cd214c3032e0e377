// The movie's ROI time courses computed in coarse-to-fine passes on a worker:
// the frames of each pass, the gaps held from the frame before, the values
// published to the movie, and runs stopped by a new start or by changed ROIs.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <set>

#include "formats/SeqImageMovie.h"
#include "formats/tests/movieTestSupport.h"
#include "image/sequence/SeqPlot.h"
#include "platform/dispatch.h"
#include "platform/testing/kdtest.h"

namespace {

void addRoi(SeqImage& seq, double x, double y, double w, double h)
{
    seq.rois().plist.appendCopy(new Roi(rectT<double>(x, y, w, h)));
}

// Runs the main thread's queued jobs until the run ends and its publications are in.
bool finishRun(SeqImageBackground& calc)
{
    std::shared_ptr<kv::dispatch::Semaphore> done = calc.doneSignal;
    if (!done)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        kv::dispatch::drainMainQueue();
        QCoreApplication::processEvents();
        if (!ended && done->waitFor(std::chrono::milliseconds(2))) {
            done->signal();  // leave it signalled for the next start
            ended = true;
        }
        if (ended) {
            for (int k = 0; k < 5; ++k) {
                kv::dispatch::drainMainQueue();
                QCoreApplication::processEvents();
            }
            return true;
        }
    }
    return false;
}

struct FakeBar : MovieProgressBar {
    double lo = -1, hi = -1, value = -1;
    std::vector<bool> shown;
    void setRange(double a, double b) override { lo = a, hi = b; }
    void setValue(double v) override { value = v; }
    void setShown(bool s) override { shown.push_back(s); }
};

struct MovieRois : ::testing::Test {
    kdtest::TempFolder temp;
    std::string path = temp.path("steps.mp4");
    std::shared_ptr<FakeBar> bar = std::make_shared<FakeBar>();
    int barsAsked = 0;
    kdtest::KeptValue<SeqImageBackground::ProgressBarMaker> windowBars{SeqImageBackground::progressIndicatorBar()};
    void SetUp() override
    {
        if (!movietest::haveFfmpeg())
            GTEST_SKIP() << "the ffmpeg command is needed to make the movie";
        ASSERT_TRUE(movietest::greyStepMovie(path, 100, "100/3"));  // 3 s: 100 frames, each sampled once
        SeqImageBackground::progressIndicatorBar() = [this](BioImage&) {
            ++barsAsked;
            return bar;
        };
    }
    bool ready(SeqImageMovie& m)
    {
        m.setFilePath(path);
        return m.openPlayer() && m.readyStep() == 0;
    }
};

} // namespace

TEST(MovieRoiPasses, FramesOfEachPassAndTheGapsTheyFill)
{
    using B = SeqImageBackground;
    EXPECT_EQ(B::subPassFrames(3000, 1, 1), (std::vector<std::int64_t>{0, 1024, 2048}));
    EXPECT_EQ(B::subPassFrames(3000, 2, 1), (std::vector<std::int64_t>{512, 1536, 2560}));
    EXPECT_EQ(B::subPassFrames(3000, 4, 1), (std::vector<std::int64_t>{256, 1280, 2304}));
    EXPECT_EQ(B::subPassFrames(3000, 4, 3), (std::vector<std::int64_t>{768, 1792, 2816}));
    EXPECT_EQ(B::subPassFrames(3000, 1024, 1023), (std::vector<std::int64_t>{1023, 2047}));
    EXPECT_EQ(B::subPassFrames(1, 1, 1), (std::vector<std::int64_t>{0}));
    EXPECT_TRUE(B::subPassFrames(1, 2, 1).empty());

    // All passes together reach every frame exactly once.
    std::multiset<std::int64_t> seen;
    for (std::int64_t d = 1; d <= 1024; d *= 2)
        for (std::int64_t i = 1; i < std::max<std::int64_t>(d, 2); i += 2)
            for (std::int64_t e : B::subPassFrames(3000, d, i))
                seen.insert(e);
    EXPECT_EQ(seen.size(), 3000u);
    EXPECT_EQ(std::set<std::int64_t>(seen.begin(), seen.end()).size(), 3000u);

    std::vector<std::uint8_t> visited(3000, 0);
    visited[0] = visited[1024] = visited[2048] = 1;
    std::vector<std::pair<std::int64_t, std::int64_t>> fills;
    auto record = [&](std::int64_t a, std::int64_t b) { fills.emplace_back(a, b); };
    B::fillGaps(visited, record);
    EXPECT_EQ(fills, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1023}, {1024, 2047}, {2048, 2999}}));
    fills.clear();
    B::fillGaps(std::vector<std::uint8_t>(1, 1), record);
    EXPECT_TRUE(fills.empty());
}

TEST_F(MovieRois, EveryFrameIsMeasuredAndPublishedToTheMovie)
{
    SeqImageMovie m;
    // Before the movie is ready nothing runs and no progress shows.
    EXPECT_EQ(m.backgroundCalculator.calcRoiTimeCourses(), 256);
    EXPECT_EQ(m.calcRoiTimeCourses(), 0);
    EXPECT_EQ(barsAsked, 0);

    ASSERT_TRUE(ready(m));
    addRoi(m, 10, 10, 20, 20);
    ASSERT_EQ(m.calcRoiTimeCourses(), 0);
    ASSERT_TRUE(finishRun(m.backgroundCalculator));
    EXPECT_EQ(m.backgroundCalculator.computedCount.load(), 100);
    EXPECT_EQ(m.backgroundCalculator.publicationCount.load(), 1024);  // one per sub-pass
    EXPECT_FALSE(m.firstResultsPending);
    EXPECT_EQ(m.timeCoursesPending, 0);

    SeqPlot* raw = m.timeCoursePlot(0);
    ASSERT_TRUE(raw && raw->hasValues());
    SeqImageMovie reference;
    ASSERT_TRUE(ready(reference));
    for (std::int64_t f = 0; f < 100; ++f) {
        const auto* p = static_cast<const std::uint8_t*>(reference.frameData(f, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        ASSERT_FLOAT_EQ(raw->storedValue(0, f, 0), float(p[20 * 64 + 20])) << f;
    }
    EXPECT_EQ(bar->lo, 0);
    EXPECT_EQ(bar->hi, 99);
    EXPECT_EQ(bar->value, 100);
    EXPECT_EQ(bar->shown, (std::vector<bool>{true, false}));
}

TEST_F(MovieRois, AHandDrawnRoiHasItsPlotsFittedOnceEveryFrameIsMeasured)
{
    // Plots that count the requests to fit their values (30069).
    struct Counting : SeqPlot {
        using SeqPlot::SeqPlot;
        int fits = 0;
        int message(messageT& m) override { return fits += m.code == SeqImage::msgRoisReplaced, 0; }
    };
    const SeqPlot::Maker kept = SeqPlot::maker;
    SeqPlot::maker = [](SeqImage& image, SeqPlot::Kind kind, std::int32_t id, const char* name, double x, double y) {
        return std::make_unique<Counting>(&image, kind, id, name, x, y);
    };
    {
        SeqImageMovie m;
        ASSERT_TRUE(ready(m));
        addRoi(m, 10, 10, 20, 20);
        ASSERT_EQ(m.calcRoiTimeCourses(), 0);
        ASSERT_TRUE(finishRun(m.backgroundCalculator));
        auto* raw = dynamic_cast<Counting*>(m.timeCoursePlot(0));
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->fits, 1);  // the movie's first results

        // A ROI drawn by hand: one request, after the last frame.
        addRoi(m, 0, 0, 8, 8);
        m.notifyAfterTimeCourses = 1;
        ASSERT_EQ(m.calcRoiTimeCourses(), 0);
        ASSERT_TRUE(finishRun(m.backgroundCalculator));
        EXPECT_EQ(raw->fits, 2);
        EXPECT_EQ(m.notifyAfterTimeCourses, 0);

        // A recalculation nobody asked to fit: none.
        ASSERT_EQ(m.calcRoiTimeCourses(), 0);
        ASSERT_TRUE(finishRun(m.backgroundCalculator));
        EXPECT_EQ(raw->fits, 2);
    }
    SeqPlot::maker = kept;
}

TEST_F(MovieRois, ANewStartOrChangedRoisStopTheRun)
{
    {
        SeqImageMovie m;
        ASSERT_TRUE(ready(m));
        addRoi(m, 10, 10, 20, 20);
        ASSERT_EQ(m.calcRoiTimeCourses(), 0);
        // The user draws a second ROI before the first values arrive: they are dropped.
        addRoi(m, 0, 0, 8, 8);
        ASSERT_TRUE(finishRun(m.backgroundCalculator));
        EXPECT_LT(m.backgroundCalculator.computedCount.load(), 100);
        EXPECT_EQ(m.backgroundCalculator.publicationCount.load(), 0);
        EXPECT_TRUE(m.firstResultsPending);

        // A new start while a run goes on stops it, waits, and computes afresh.
        ASSERT_EQ(m.calcRoiTimeCourses(), 0);
        ASSERT_EQ(m.calcRoiTimeCourses(), 0);
        ASSERT_TRUE(finishRun(m.backgroundCalculator));
        EXPECT_EQ(m.backgroundCalculator.computedCount.load(), 100);
        SeqPlot* raw = m.timeCoursePlot(0);
        ASSERT_TRUE(raw && raw->hasValues());
        EXPECT_GT(raw->storedValue(1, 99, 0), raw->storedValue(1, 0, 0));

        // Closing the movie during a run waits for the frame being computed.
        ASSERT_EQ(m.calcRoiTimeCourses(), 0);
    }
    SUCCEED();
}
