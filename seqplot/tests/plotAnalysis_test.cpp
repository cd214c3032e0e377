// The plot analysis: measures of hand-made traces, the report byte for byte,
// references made by R (analysis_reference.R beside this file), the bands and
// result marks on the plot and the fit curves sent to Igor Pro.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "bridges/igor.h"
#include "foundation/messageT.h"
#include "platform/qt/qtCanvas.h"
#include "seqplot/SeqPlots.h"

namespace {

using Settings = SeqPlotAnalyze::AnalyzeSettings;

// Every measure off; windows as given by each test.
Settings quiet()
{
    Settings s;
    s.max.enabled = s.min.enabled = false;
    s.baseline.enabled = false;
    s.showPeakFrame = s.showPeakTime = false;
    return s;
}

// Frames one second apart (or the interval given), one trace per ROI.
struct Analysis {
    std::unique_ptr<SeqImage> seq;
    RawPlotCommon* plot = nullptr;

    explicit Analysis(const std::vector<std::vector<float>>& traces, float intervalMs = 1000)
    {
        installSeqPlots();
        seq = std::make_unique<SeqImage>();
        const std::int64_t frames = std::int64_t(traces.front().size());
        EXPECT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, frames, 1), 0);
        seq->fixedInterval = intervalMs;
        for (std::size_t r = 0; r < traces.size(); ++r)
            seq->rois().plist.appendCopy(new Roi(rectT<double>(double(r), 0, 1, 1)));
        plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
        EXPECT_NE(plot, nullptr);
        EXPECT_EQ(plot->allocateValues(true), 0);
        for (std::size_t r = 0; r < traces.size(); ++r)
            for (std::int64_t f = 0; f < frames; ++f)
                plot->setStoredValue(std::int64_t(r), f, 0, traces[r][std::size_t(f)]);
        seq->timeCoursesPending = 0;
        seq->timeWindowStart = 0;
        seq->timeWindowEnd = double(frames - 1) * intervalMs * 0.001;
        plot->setDisplayedYRange(0, 10);
        plot->headlessRect = windowRect(0, 0, 200, 100);
    }
    ~Analysis() { SeqPlotAnalyze::settings = Settings(); }
    SeqPlotAnalyze::AnalyzeResult& result(int roi) { return *plot->results.at(roi); }
    std::string id() const { return seq->dataIdText().substr(0, 10); }
    std::string run(const Settings& s)
    {
        SeqPlotAnalyze::settings = s;
        EXPECT_EQ(plot->measure(true), 0);
        return plot->lastReport;
    }
};

// A rise to 10 at frame 5 and back, eleven frames one second apart.
const std::vector<float> kPeak = {0, 0, 1, 4, 8, 10, 8, 4, 2, 0, 0};

} // namespace

TEST(PlotAnalysis, PeakWithDurationRiseAndDecay)
{
    Analysis a({kPeak});
    Settings s = quiet();
    s.baseline = {true, 0, 1};
    s.max = {true, 2, 8, 1, 1};
    s.showPeakFrame = s.showPeakTime = true;
    s.durationEnabled = s.riseEnabled = s.decayEnabled = true;
    const std::string text = a.run(s);
    const SeqPlotAnalyze::PeakResult& p = a.result(0).maxPeak;
    EXPECT_EQ(p.frame, 5);
    EXPECT_NEAR(p.value, 26.0 / 3, 1e-12);  // frames 4..6 around the extreme
    EXPECT_DOUBLE_EQ(p.durationStart, 3.25);
    EXPECT_DOUBLE_EQ(p.durationEnd, 6.75);
    EXPECT_DOUBLE_EQ(p.riseSecond, 4.5);
    EXPECT_DOUBLE_EQ(p.riseFirst, 2.0);
    EXPECT_DOUBLE_EQ(p.decayFirst, 5.5);
    EXPECT_DOUBLE_EQ(p.decaySecond, 8.5);
    const kv::Value& v = a.result(0).values;
    EXPECT_EQ(v.get("startFrame"), kv::Value(3));
    EXPECT_EQ(v.get("endFrame"), kv::Value(7));
    EXPECT_EQ(v.get("lapseFrame"), kv::Value(5));
    EXPECT_EQ(v.get("baseVal"), kv::Value(0.0));
    const std::string id = a.id();
    EXPECT_EQ(text, "ROI#\t\t\t1\n" +
                        id + "\tbase line\t[0.00-1.00 sec]\t0.00\n" +
                        id + "\tmax val\t[2.00-8.00 sec]\t8.67\n" +
                        id + "\tmax point\t[frame#]\t6\n" +
                        id + "\tmax time\t[sec]\t5.00\n" +
                        id + "\tmax duration\t[50% peak][sec]\t3.50\n" +
                        id + "\tmax rise time\t[10-90% peak][sec]\t2.50\n" +
                        id + "\tmax decay time\t[10-90% peak][sec]\t3.00\n");

    // The minimum of the zeros is the first of them, at the plot's first
    // frame: the backward duration search finds nothing and leaves 0.
    s.max.enabled = false;
    s.min = {true, 0, 10, 0, 0};
    s.riseEnabled = s.decayEnabled = false;
    s.baseline = {true, 4, 6};
    a.run(s);
    EXPECT_EQ(a.result(0).minPeak.frame, 0);
    EXPECT_EQ(a.result(0).minPeak.durationStart, 0);
    EXPECT_GT(a.result(0).minPeak.durationEnd, 1);
}

TEST(PlotAnalysis, SteepestSlopeAndEmptySlope)
{
    Analysis a({kPeak});
    Settings s = quiet();
    s.slope = {true, 2, 6};
    s.slopeWindow = 1;
    const std::string text = a.run(s);
    const lineT<vec2<double>>& l = a.result(0).slopeLine;
    EXPECT_EQ(l.origin.x, 3);
    EXPECT_EQ(l.origin.y, 4);
    EXPECT_EQ(l.direction.x, 1);
    EXPECT_EQ(l.direction.y, 4);
    EXPECT_DOUBLE_EQ(a.result(0).values.get("slopePerMs").doubleValue(), 0.004);
    EXPECT_NE(text.find("\tslope (window 1.00)\t[2.00-6.00 sec]\t4.0000\n"), std::string::npos) << text;
    // A window shorter than the sliding window finds no slope: 1e37 everywhere.
    s.slopeWindow = 10;
    a.run(s);
    EXPECT_DOUBLE_EQ(a.result(0).values.get("slopePerMs").doubleValue(), 1e34);
    const auto [ya, yb] = SeqPlotAnalyze::slopeLineValues(a.result(0).slopeLine, 2, 6);
    EXPECT_TRUE(std::isnan(ya) && std::isnan(yb));
}

TEST(PlotAnalysis, StraightLineFitAndItsDegenerateCases)
{
    Analysis a({{1, 3, 5}});
    Settings s = quiet();
    s.fitEnabled = true;
    s.fitType = 3;
    s.fitFrom = 0;
    s.fitTo = 2;
    const std::string text = a.run(s);
    EXPECT_TRUE(a.result(0).fitValid);
    EXPECT_EQ(a.result(0).fitCoefficients[0], 1.0f);
    EXPECT_EQ(a.result(0).fitCoefficients[1], 2.0f);
    EXPECT_NE(text.find("\tline regression\t[0.000-2.000 sec] y = a + bx\n a:\t1\nb:\t2\n"), std::string::npos)
        << text;
    // All x equal: D = 0 gives b = 1e37 and a = 0; a tiny D gives +-1e30.
    struct Case {
        std::vector<double> x, y;
        double a, b;
    };
    const Case cases[] = {{{1, 1}, {2, 3}, 0, 1e37}, {{}, {}, 0, 1e37}, {{0, 1e-20}, {0, 1}, (1 - 1e10) / 2, 1e30}};
    for (const Case& c : cases) {
        const auto [ca, cb] = SeqPlotAnalyze::lineFit(c.x.data(), c.y.data(), std::int64_t(c.x.size()));
        EXPECT_EQ(cb, c.b);
        EXPECT_NEAR(ca, c.a, 1e-12 * std::max(1.0, std::abs(c.a)));
    }
}

TEST(PlotAnalysis, StatisticsAndTheirRowsNeverTakeTheRootOfANegativeNumber)
{
    Analysis a({{1, 3}});
    a.plot->setDisplayedYRange(0, 5);  // value decimals 3
    Settings s = quiet();
    s.stat1 = {true, true, true, true, 0, 1};
    const std::string text = a.run(s);
    const std::string id = a.id();
    EXPECT_NE(text.find(id + "\taverage(1)\t[0.000-1.000 sec; n=2]\t2.0000\n" + id +
                        "\tstdev(1)\t[0.000-1.000 sec; n=2]\t1.00000\n" + id +
                        "\tsem(1)\t[0.000-1.000 sec; n=2]\t0.70711\n" + id +
                        "\trms(1)\t[0.000-1.000 sec; n=2]\t2.2361\n"),
              std::string::npos)
        << text;
    // 23 equal values whose sum of squares rounds just below the square of the sum over n.
    std::uint32_t bits = 0x45467d03;
    float v;
    std::memcpy(&v, &bits, 4);
    Analysis flat({std::vector<float>(23, v)});
    s.stat1 = {false, true, true, false, 0, 22};
    flat.run(s);
    EXPECT_EQ(flat.plot->roiStats[0].stat[0].stdev, 0.0);
    EXPECT_EQ(flat.plot->roiStats[0].stat[0].sem, 0.0);
    // A window of one frame writes no statistics.
    s.stat1 = {true, false, false, false, 0, 0};
    EXPECT_EQ(a.run(s).find("average"), std::string::npos);
}

TEST(PlotAnalysis, MatchesRsLinearModelMeanAndSd)
{
    std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/analysis_reference.txt");
    ASSERT_TRUE(in) << "analysis_reference.txt";
    std::map<std::string, std::array<double, 5>> ref;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        std::string name;
        std::array<double, 5> v{};
        f >> name >> v[0] >> v[1] >> v[2] >> v[3] >> v[4];
        ref[name] = v;
    }
    ASSERT_EQ(ref.size(), 2u);
    // The traces of the script, exact in single precision.
    std::vector<float> ta, tb;
    for (int t = 0; t < 30; ++t) {
        ta.push_back(float(((t * 7) % 11) * 0.25 + 0.5 * t));
        tb.push_back(float(40 - 1.25 * t + ((t * 5) % 7) * 0.5));
    }
    Analysis a({ta, tb});
    Settings s = quiet();
    s.fitEnabled = true;
    s.fitType = 3;
    s.fitFrom = 0;
    s.fitTo = 29;
    s.stat1 = {true, true, false, false, 5, 24};
    a.run(s);
    int roi = 0;
    for (const char* name : {"a", "b"}) {
        const std::array<double, 5>& r = ref[name];
        const double n = r[4];
        EXPECT_NEAR(a.result(roi).fitCoefficients[0], r[0], 1e-5 * std::abs(r[0])) << name;
        EXPECT_NEAR(a.result(roi).fitCoefficients[1], r[1], 1e-5 * std::abs(r[1])) << name;
        const auto& st = a.plot->roiStats[std::size_t(roi)].stat[0];
        EXPECT_NEAR(st.average, r[2], 1e-12) << name;
        // R's sd divides by n - 1, the analysis by n.
        EXPECT_NEAR(st.stdev * std::sqrt(n / (n - 1)), r[3], 1e-12) << name;
        ++roi;
    }
}

TEST(PlotAnalysis, AFailedFitIsReportedAndTheAnalysisGoesOn)
{
    std::vector<float> good, bad(12, std::nanf(""));
    for (int t = 0; t < 12; ++t)
        good.push_back(float(1 + 2 * std::exp(-0.5 * t)));
    Analysis a({bad, good});
    Settings s = quiet();
    s.fitEnabled = true;
    s.fitType = 1;
    s.fitFrom = 0;
    s.fitTo = 11;
    s.stat1 = {true, false, false, false, 0, 11};
    const std::string text = a.run(s);
    EXPECT_FALSE(a.result(0).fitValid);
    ASSERT_TRUE(a.result(1).fitValid);
    EXPECT_NEAR(a.result(1).fitCoefficients[2], -0.5, 1e-3);
    EXPECT_NE(text.find("k0:\tfit error\t1"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntau [sec]\tfit error\t2.0"), std::string::npos) << text;
    EXPECT_NE(text.find("average(1)"), std::string::npos) << "the rows after the fit";
    // A rate constant of 0 has an infinite time constant.
    a.result(1).fitCoefficients[2] = 0;
    EXPECT_NE(a.plot->report().find("\ntau [sec]\tfit error\tINF\n"), std::string::npos);
}

TEST(PlotAnalysis, EventsAboveAndBelowThresholds)
{
    struct Case {
        std::vector<float> trace;
        double threshold;
        std::vector<std::array<float, 4>> events;  // start, duration, mean, peak
        std::string row;
    };
    std::vector<float> up(20, 0), down(20, 0), held = {0, 0, 0, 5, 5};
    up[5] = 3, up[6] = 5, up[7] = 3, up[14] = 4;
    down[10] = -3, down[11] = -6;
    const Case cases[] = {
        {up, 2, {{5, 2, 11.0f / 3, 5}, {14, 0, 4, 4}},
         "event detect roi[1] 2 events\rtime[sec]\t5.000\t14.000\rduration[sec]\t2.000\t0.000\rmean\t3.7\t4.0"
         "\rpeak\t5.0\t4.0\n"},
        {down, -2, {{10, 1, -4.5f, -6}}, "event detect roi[1] 1 event\rtime[sec]\t10.000\rduration[sec]\t1.000"},
        {held, 2, {{3, 1, 5, 5}}, "1 event\r"},  // still above at the last frame
        {up, 0, {}, "event detect roi[1] no event\n"},
    };
    for (const Case& c : cases) {
        Analysis a({c.trace});
        a.seq->timeWindowEnd = 1;  // time decimals 3
        Settings s = quiet();
        s.eventEnabled = true;
        s.eventThreshold = c.threshold;
        s.eventBaselineLength = 1;
        const std::string text = a.run(s);
        const listT<SeqPlotAnalyze::EventParam>& ev = a.result(0).events;
        ASSERT_EQ(ev.count(), std::int64_t(c.events.size())) << text;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(ev.at(std::int64_t(i))->startTime, c.events[i][0]);
            EXPECT_EQ(ev.at(std::int64_t(i))->duration, c.events[i][1]);
            EXPECT_FLOAT_EQ(ev.at(std::int64_t(i))->meanAmplitude, c.events[i][2]);
            EXPECT_EQ(ev.at(std::int64_t(i))->peakAmplitude, c.events[i][3]);
        }
        EXPECT_NE(text.find(c.row), std::string::npos) << text;
    }
}

TEST(PlotAnalysis, ReportHeaderAndDecimals)
{
    struct Case {
        double span;
        int decimals;
    };
    for (const Case& c : {Case{20, 2}, Case{0.02, 4}, Case{2000, 0}, Case{1e-16, 3}, Case{-20, 2}})
        EXPECT_EQ(SeqPlotAnalyze::decimalsFor(c.span), c.decimals) << c.span;
    Analysis one({{1, 2, 3}});
    EXPECT_EQ(one.run(quiet()), "ROI#\t\t\t1\n");
    Analysis two({{1, 2}, {3, 4}});
    EXPECT_EQ(two.run(quiet()), "ROI#\t\t\t1\t2\n");
    // Without ROIs nothing is measured.
    two.seq->rois().plist.clear();
    EXPECT_EQ(two.plot->measure(false), kStatusError);
    EXPECT_EQ(two.plot->results.count(), 0);
}

TEST(PlotAnalysis, WindowsFramesAndMovingIntoView)
{
    Analysis a({kPeak});
    // Frames of a window: bounds between frames, beyond the range, reversed.
    a.run(quiet());
    struct Case {
        double from, to;
        std::int64_t first, last;
    };
    for (const Case& c : {Case{2.5, 6.5, 3, 6}, Case{2, 6, 2, 6}, Case{-5, 50, 0, 10}, Case{8, 3, 8, 8}})
        EXPECT_EQ(a.plot->windowFrames(c.from, c.to), (std::pair<std::int64_t, std::int64_t>{c.first, c.last}))
            << c.from << " " << c.to;

    // Frames switched to 'No Show' at the start of a window move its first frame on
    // and are left out of the means.
    auto event = [](kv::host::Event::Type type, double x) {
        kv::host::Event e;
        e.type = type;
        e.location = {x, 50};
        e.modifiers = kv::host::ModShift;
        return e;
    };
    a.plot->mouseDown(event(kv::host::Event::MouseDown, 2 * 20));
    a.plot->mouseDragged(event(kv::host::Event::MouseDragged, 3 * 20));
    a.plot->mouseUp(event(kv::host::Event::MouseUp, 3 * 20));
    a.seq->timeCoursesPending = 0;  // the traces stay as made here
    Settings b = quiet();
    b.baseline = {true, 2, 5};
    a.run(b);
    EXPECT_EQ(a.plot->windowFrames(2, 6), (std::pair<std::int64_t, std::int64_t>{4, 6}));
    EXPECT_FLOAT_EQ(a.result(0).baseline, (8 + 10) / 2.0f);

    // Windows outside the displayed range 0..10 go to their fractions of it; the slope stays.
    Settings s;
    s.max.from = 20, s.max.to = 30;
    s.baseline.from = 9.9, s.baseline.to = 12;  // less than three frame intervals inside
    s.stat1.from = 4, s.stat1.to = 8;
    s.slope.from = 40, s.slope.to = 50;
    SeqPlotAnalyze::settings = s;
    a.plot->moveWindowsIntoView();
    const Settings& m = SeqPlotAnalyze::settings;
    EXPECT_DOUBLE_EQ(m.max.from, 1);
    EXPECT_DOUBLE_EQ(m.max.to, 9);
    EXPECT_DOUBLE_EQ(m.baseline.from, 2);
    EXPECT_DOUBLE_EQ(m.baseline.to, 8);
    EXPECT_EQ(m.stat1.from, 4);
    EXPECT_EQ(m.slope.from, 40);
}

TEST(PlotAnalysis, RunsThroughTheDialogAndDropsStaleResults)
{
    Analysis a({kPeak});
    SeqPlotAnalyze::settings = quiet();
    long code = 2;
    bool sawOpen = false;
    SeqPlotAnalyze::runDialog = [&](SeqPlotAnalyze& p, bool& modified) {
        sawOpen = p.dialogOpen;
        SeqPlotAnalyze::settings.stat1.average = true;
        modified = true;
        return code;
    };
    messageT analyze{31008};
    EXPECT_EQ(a.plot->message(&analyze), kStatusCancelled);
    EXPECT_TRUE(sawOpen);
    EXPECT_FALSE(a.plot->dialogOpen);
    EXPECT_FALSE(SeqPlotAnalyze::settings.stat1.average);  // Cancel restores
    code = 90;
    EXPECT_EQ(a.plot->message(&analyze), 0);
    EXPECT_EQ(a.plot->results.count(), 1);
    EXPECT_NE(a.plot->lastReport.find("average(1)"), std::string::npos);
    messageT stale{31257};
    EXPECT_EQ(a.plot->message(&stale), 0);
    EXPECT_EQ(a.plot->results.count(), 0);
    SeqPlotAnalyze::runDialog = nullptr;
}

namespace {

struct MarkCanvas : kv::QtImageCanvas {
    using QtImageCanvas::QtImageCanvas;
    void fillRect(const kv::CanvasRect& r) override
    {
        fills.push_back({r, fillColor()});
        QtImageCanvas::fillRect(r);
    }
    void strokePath(const kv::CanvasPath& p) override
    {
        strokes.push_back({p.bounds(), strokeColor()});
        QtImageCanvas::strokePath(p);
    }
    std::vector<std::pair<kv::CanvasRect, kv::Color>> fills, strokes;
};

} // namespace

TEST(PlotAnalysisMarks, BandsInTheirColoursAndDashedResultMarks)
{
    const kv::Color dark = SeqPlotAnalyze::bandColor(0, true);
    EXPECT_DOUBLE_EQ(dark.red, 0.6);
    EXPECT_NEAR(dark.green, 0.6 * 0x9900 / 65535.0, 1e-12);
    EXPECT_NEAR(dark.green, 0.359, 1e-3);
    EXPECT_DOUBLE_EQ(dark.alpha, 0.25);
    const kv::Color fit = SeqPlotAnalyze::bandColor(4, false);
    EXPECT_DOUBLE_EQ(fit.blue, double(0x4000) / 65535);

    Analysis a({kPeak, kPeak});
    a.seq->roiColors.clear();
    a.seq->roiColors.appendCopy(RGBColor{65535, 0, 0});
    a.seq->roiColors.appendCopy(RGBColor{0, 0, 65535});
    Settings s = quiet();
    s.max = {true, 2, 8, 1, 1};
    s.baseline = {true, 0, 1};
    SeqPlotAnalyze::settings = s;
    QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
    const windowRect r(0, 0, 200, 100);
    {
        // Nothing before an analysis; with the dialog open, the bands only.
        MarkCanvas c(img);
        a.plot->drawRangeBands(c, r, true);
        EXPECT_TRUE(c.fills.empty());
        a.plot->dialogOpen = true;
        a.plot->drawRangeBands(c, r, true);
        a.plot->drawResultMarks(c, r);
        ASSERT_EQ(c.fills.size(), 2u);  // maximum, then baseline
        EXPECT_DOUBLE_EQ(c.fills[0].first.x, 40);
        EXPECT_DOUBLE_EQ(c.fills[0].first.width, 120);
        EXPECT_DOUBLE_EQ(c.fills[0].second.green, double(0x9900) / 65535);
        EXPECT_DOUBLE_EQ(c.fills[1].second.red, double(0xBB00) / 65535);
        EXPECT_TRUE(c.strokes.empty());
    }
    a.plot->dialogOpen = false;
    a.run(s);
    {
    MarkCanvas c(img);
    a.plot->drawResultMarks(c, r);
    // The ROIs from the last to the first, each in its colour: the averaged
    // maximum from 4 s to 6 s at 8.67 and the baseline from 0 s to 1 s.
    ASSERT_EQ(c.strokes.size(), 2u);
    EXPECT_EQ(c.strokes[0].second.blue, 1.0);
    EXPECT_EQ(c.strokes[1].second.red, 1.0);
    EXPECT_DOUBLE_EQ(c.strokes[1].first.x, 0);
    EXPECT_DOUBLE_EQ(c.strokes[1].first.width, 120);
    }
    // Only the active ROI when the plots show only it.
    a.seq->plotDisplay.onlyActiveRoi = true;
    a.seq->roiSet.activeRoi = 1;
    MarkCanvas only(img);
    a.plot->drawResultMarks(only, r);
    ASSERT_EQ(only.strokes.size(), 1u);
    EXPECT_EQ(only.strokes[0].second.blue, 1.0);
}

TEST(PlotAnalysisIgor, FitCurvesTimeConstantsAndTheFitBand)
{
    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    Analysis a({kPeak});
    SeqPlotAnalyze& p = *a.plot;
    Settings s = quiet();
    s.fitEnabled = true;
    s.fitType = 1;
    s.fitFrom = 0;
    s.fitTo = 10;
    a.run(s);
    p.fitFirstFrame = 0;
    p.fitLastFrame = 10;
    SeqPlotAnalyze::AnalyzeResult& r = a.result(0);
    r.fitValid = true;
    const float k[5] = {1, 2, -2, 0, 0};
    std::copy(k, k + 5, r.fitCoefficients);
    struct Case {
        std::int32_t unit;
        const char* tau;
    };
    for (const Case& c : {Case{0, ": 500.0\""}, Case{-1, ": 0.5\""}}) {
        a.seq->plotTimeUnit = c.unit;
        igorPro.traffic.clear();
        igorPro.waves.clear();
        ASSERT_EQ(p.exportFitsToIgor("w"), 0);
        ASSERT_EQ(igorPro.waves.size(), 1u);
        EXPECT_EQ(igorPro.waves[0].name, "fit_w_1");
        EXPECT_EQ(igorPro.waves[0].points, 200);
        EXPECT_FLOAT_EQ(float(igorPro.waves[0].values()[0]), 3.0f);  // k0 + k1 at x = 0
        ASSERT_EQ(igorPro.traffic.size(), 2u);
        const std::string& line = igorPro.traffic[1];
        EXPECT_NE(line.find("AppendToGraph fit_w_1;ModifyGraph rgb(fit_w_1)="), std::string::npos) << line;
        EXPECT_NE(line.find("Textbox/F=0/A=RB/X=0.96/Y=18.52 \"\\Z08tau[msec]:\\n\\K("), std::string::npos) << line;
        EXPECT_NE(line.find(c.tau), std::string::npos) << line;
        EXPECT_NE(line.find("fillfgc=(61440,61440,16384),linethick=0,fillpat=4;drawRect 0,1,"), std::string::npos)
            << line;
    }
    // A straight line sends its curve without a text box; a failed one nothing.
    a.seq->plotTimeUnit = 0;
    SeqPlotAnalyze::settings.fitType = 3;
    igorPro.traffic.clear();
    ASSERT_EQ(p.exportFitsToIgor("w"), 0);
    EXPECT_EQ(igorPro.traffic.back().find("Textbox"), std::string::npos);
    r.fitValid = false;
    igorPro.traffic.clear();
    ASSERT_EQ(p.exportFitsToIgor("w"), 0);
    EXPECT_EQ(igorPro.traffic.size(), 1u);  // the fit band only
    // Without an Igor Pro the export says so.
    r.fitValid = true;
    igor::setChannel(nullptr);
    EXPECT_EQ(p.exportFitsToIgor("w"), 266);
}

TEST(PlotAnalysisMarks, TheSequenceDrawsItsCurvesIntoItsChannelPlots)
{
    installSeqPlots();
    struct Call {
        int channel;
        double fromMs, toMs, yLow, yHigh;
    };
    struct Curves : SeqImage {
        Curves() : BioImage(1) {}
        std::vector<Call> calls;
        void drawPlotCurves(kv::Canvas&, const kv::CanvasRect&, double fromMs, double toMs, int channel,
                            double yLow, double yHigh, bool flag) override
        {
            if (flag)
                calls.push_back({channel, fromMs, toMs, yLow, yHigh});
        }
    } seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 8, 8, 2, 11, 1), 0);
    seq.timeWindowStart = 1;
    seq.timeWindowEnd = 9;
    QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
    const windowRect r(0, 0, 200, 100);
    const std::pair<SeqPlot*, int> plots[] = {
        {seq.raw1Plot.get(), 0}, {seq.raw2Plot.get(), 1}, {seq.ratioPlot.get(), -1}};
    for (const auto& [p, channel] : plots) {
        auto* plot = dynamic_cast<SeqPlotBase*>(p);
        ASSERT_NE(plot, nullptr) << channel;
        plot->setDisplayedYRange(2 + channel, 20);
        seq.calls.clear();
        MarkCanvas c(img);
        plot->drawUnderlay(c, r, true);
        ASSERT_EQ(seq.calls.size(), 1u) << channel;
        const Call& k = seq.calls[0];
        EXPECT_EQ(k.channel, channel);
        EXPECT_DOUBLE_EQ(k.fromMs, 1000);
        EXPECT_DOUBLE_EQ(k.toMs, 9000);
        EXPECT_DOUBLE_EQ(k.yLow, 2 + channel);
        EXPECT_DOUBLE_EQ(k.yHigh, 20);
    }
}
