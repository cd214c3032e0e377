// The event detector on an A/D channel: what the trace looks like to the
// detector, synthetic events found at their times, the detection drawn over
// the sweep (marks, extents, rate bars) without estimating anything while
// drawing, the window's event detection item and the Igor Pro overlay.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "ad/AdDialog.h"
#include "ad/AdPeakDialog.h"
#include "ad/EventDetectAD.h"
#include "bridges/igor.h"
#include "foundation/messageT.h"
#include "platform/dispatch.h"
#include "platform/panels.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"
#include "platform/url.h"

namespace {

// A record of one channel at `divider` us per sample (board 7: 1 us clock steps), 0.01 mV per count.
struct Record : AdDialog {
    Record(int points, int dividerUs = 100)
    {
        boardType = 7;
        EXPECT_EQ(setChannelCount(1), 0);
        EXPECT_EQ(setDivider(dividerUs), 0);
        EXPECT_EQ(setPointCount(points), 0);
        channels[0].scale = 0.01;
        channels[0].offset = 0;
        EXPECT_EQ(allocateData(), 0);
        setLoaded(true);
    }
};

// exp(-t/decay) - exp(-t/rise), peak 1 at its maximum.
struct Shape {
    double rise, decay;
    double raw(double t) const { return t < 0 ? 0 : std::exp(-t / decay) - std::exp(-t / rise); }
    double peakTime() const { return std::log(decay / rise) * decay * rise / (decay - rise); }
    double operator()(double t) const { return raw(t) / raw(peakTime()); }
};

// Restores the drawing preferences.
struct Prefs {
    kdtest::KeptValue<std::function<bool()>> b{EventDetect::showBaselinePref}, t{EventDetect::showThresholdPref};
};

} // namespace

TEST(EventDetectAD, TheRecordAsTheDetectorSeesIt)
{
    Record r(1000, 100);  // 0.1 ms per sample
    EventDetectAD* d = r.eventDetector(true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(r.eventDetector(false), d);
    EXPECT_EQ(r.eventDetector(true), d);
    EXPECT_DOUBLE_EQ(d->interval(), 0.1);
    EXPECT_EQ(d->samplesForTime(2.55), 25);
    EXPECT_EQ(d->samplesForTime(-0.05), 0);  // toward zero, not -1
    EXPECT_DOUBLE_EQ(d->timeForSample(30), 3.0);
    r.rawChannel(0)[5] = 250;
    r.channels[0].offset = 50;
    EXPECT_FLOAT_EQ(d->sampleValue(5), 2.0f);
    // The shown counts: the custom range's top is low + span - 1.
    r.channels[0].displayMode = 1;
    r.channels[0].displayBottom = -100;
    r.channels[0].displaySpan = 300;
    EXPECT_FLOAT_EQ(d->displayMaxValue(), (199 - 50) * 0.01f);
    EXPECT_FLOAT_EQ(d->displayMinValue(), (-100 - 50) * 0.01f);
    // Texts: a data id of exactly 10 characters whole, a longer one cut; an empty unit.
    std::strcpy(r.data_id, "0123456789");
    EXPECT_EQ(d->sourceName(), "0123456789");
    std::memset(r.channels[0].unit, 0, sizeof r.channels[0].unit);
    EXPECT_EQ(d->unitText(), "");
    EXPECT_EQ(d->channelCount(), 1);
    EXPECT_EQ(d->traceCount(), 1);
    EXPECT_EQ(d->ownerWindow(), static_cast<windowT*>(&r));
    // Releasing the samples ends the detection that was made on them.
    d->hasResult = true;
    r.releaseData();
    EXPECT_FALSE(d->hasResult);
    EXPECT_TRUE(d->canMakeEnsemble());
    EXPECT_EQ(d->openEnsemble(), 0);
    // The shown range as samples, clamped to the record.
    ASSERT_EQ(r.setTimeRange(0.01, 0.2), 0);
    EXPECT_EQ(d->firstVisibleSample(), 100);
    EXPECT_EQ(d->lastVisibleSample(), 999);
    // Without a clock every time is sample 1.
    r.divider = 0;
    EXPECT_EQ(d->samplesForTime(123), 1);
    EXPECT_EQ(d->firstVisibleSample(), 1);
    r.divider = 100;
    // A detector without a window has no owner window.
    EventDetectAD lone(nullptr);
    EXPECT_EQ(lone.ownerWindow(), nullptr);
    EXPECT_FALSE(lone.isLoaded());
    // A copy of the window has a detector of its own with the same parameters.
    d->sets[2].enabled = true;
    d->sets[2].threshold = -7;
    Record plain(10);
    AdDialog copy(r), copyOfPlain(plain);
    ASSERT_NE(copy.eventDetector(false), nullptr);
    EXPECT_NE(copy.eventDetector(false), d);
    EXPECT_EQ(copy.eventDetector(false)->sets[2].threshold, -7);
    EXPECT_EQ(copy.eventDetector(false)->record, static_cast<AdConv*>(&copy));
    EXPECT_EQ(copyOfPlain.eventDetector(false), nullptr);
}

TEST(EventDetectAD, SyntheticEventsAreFoundAtTheirTimes)
{
    // 2 s at 0.1 ms: fifteen events of 1 mV (100 counts), rise 0.3 ms and
    // decay 4 ms, over a slow drift and noise of 1 count.
    const int n = 20000;
    Record r(n);
    const Shape shape{0.3, 4};
    std::vector<double> onsets;
    for (int k = 0; k < 15; ++k)
        onsets.push_back(120 + 120.0 * k + 7.3 * (k % 4));  // ms
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0, 1);
    for (int i = 0; i < n; ++i) {
        const double t = i * 0.1;
        double v = 20 * std::sin(t / 700) + noise(gen);
        for (double o : onsets)
            v += 100 * shape(t - o);
        r.rawChannel(0)[i] = std::int16_t(std::lround(v));
    }
    EventDetectAD& d = *r.eventDetector(true);
    d.baseline.method = 1;
    d.baseline.windowMs = 20;
    d.sets[0].threshold = 8;  // 8 x the noise
    d.sets[0].relative = true;
    d.sets[0].minWidthMs = 1;
    d.resetScanAll();
    ASSERT_EQ(d.detectRange(0, n - 1, false, true), 0);
    const auto& events = d.sets[0].events;
    ASSERT_EQ(events.size(), onsets.size());
    // The noiseless trace crosses the threshold (in counts) at the event's start.
    const double level = 8 * d.baseline.noiseSD / 0.01;
    for (std::size_t k = 0; k < events.size(); ++k) {
        int start = int(std::ceil(onsets[k] / 0.1));
        while (100 * shape(start * 0.1 - onsets[k]) < level)
            ++start;
        EXPECT_NEAR(events[k].startIndex, start, 1) << k;
        // The peak sits on a flat top under noise of a count.
        const double peak = (onsets[k] + shape.peakTime()) / 0.1;
        EXPECT_NEAR(events[k].peakIndex, peak, 3.0) << k;
        EXPECT_NEAR(events[k].amplitude, 1.0, 0.05) << k;
        EXPECT_EQ(events[k].thresholdScale, d.baseline.noiseSD);
    }
}

TEST(EventDetectAD, ALongFilteredChannelIsDetectedOnEveryProcessorAsItsValuesAre)
{
    // 40 s at 0.1 ms through a moving average, long enough to be read and
    // scanned on several processors: the filtered samples are made once,
    // before the threads read them, and the detection is that of the same
    // values handed over as one array.
    const int n = 400000;
    Record r(n);
    r.filters[0].type = 1;  // moving average
    r.filters[0].option = 4;
    std::mt19937 gen(9);
    std::normal_distribution<double> noise(0, 3);
    for (int i = 0; i < n; ++i)
        r.rawChannel(0)[i] = std::int16_t(std::lround(noise(gen) + (i % 900 < 40 ? 150 * std::exp(-(i % 900) / 12.0) : 0)));
    EventDetectAD& d = *r.eventDetector(true);
    struct Plain : EventDetect {
        std::vector<float> v;
        double dt = 0;
        std::int64_t samplesForTime(double ms) const override { return std::int64_t(std::trunc(ms / dt)); }
        double timeForSample(std::int64_t i) const override { return double(i) * dt; }
        float sampleValue(std::int64_t i) const override { return v[std::size_t(i)]; }
        const float* sampleArray() const override { return v.data(); }
        float displayMaxValue() const override { return 1; }
        float displayMinValue() const override { return 0; }
        std::int64_t pointCount() const override { return std::int64_t(v.size()); }
        bool isLoaded() const override { return true; }
        vec2<double> visibleTimeRange() const override { return {0, 1}; }
    } plain;
    plain.dt = d.interval();
    ASSERT_GT(plain.dt, 0);
    for (EventDetect* e : {static_cast<EventDetect*>(&d), static_cast<EventDetect*>(&plain)}) {
        e->baseline.method = 1;
        e->baseline.windowMs = 5;
        e->sets[0].threshold = 6;
        e->sets[0].relative = true;
        e->sets[0].minWidthMs = 0.5;
    }
    d.resetScanAll();
    ASSERT_EQ(d.detectRange(0, n - 1, false, true), 0);
    // The filtered values as the detector reads them, taken after it ran.
    plain.v.resize(std::size_t(n));
    for (int i = 0; i < n; ++i)
        plain.v[std::size_t(i)] = d.sampleValue(i);
    plain.resetScanAll();
    ASSERT_EQ(plain.detectRange(0, n - 1, false, true), 0);
    EXPECT_EQ(d.baseline.noiseSD, plain.baseline.noiseSD);
    EXPECT_TRUE(d.baseline.values == plain.baseline.values);
    EXPECT_EQ(d.sets[0].events, plain.sets[0].events);
    EXPECT_GT(d.sets[0].events.size(), 400u);
}

namespace {

// A trace of 2.5 s at 1 ms per sample over a 250 x 100 image (one pixel per
// 10 ms, one point per 0.1 of value), events of 31 samples with peaks of 5 at the given samples.
struct Drawn {
    Record r{2500, 1000};
    EventDetectAD* d = r.eventDetector(true);
    Drawn(std::vector<int> peaks)
    {
        r.channels[0].scale = 0.01;
        r.channels[0].displayMode = 1;
        r.channels[0].displayBottom = 0;
        r.channels[0].displaySpan = 1001;  // 0 .. 10
        for (int p : peaks)
            for (int i = p - 15; i <= p + 15; ++i)
                r.rawChannel(0)[i] = std::int16_t(i == p ? 500 : 300);
        d->sets[0].threshold = 2;
        d->resetScanAll();
        EXPECT_EQ(d->detectRange(0, 2499, false, true), 0);
        EXPECT_EQ(d->sets[0].events.size(), peaks.size());
    }
    QImage draw(double t0 = 0, double t1 = 2.5)
    {
        QImage image(250, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        kv::QtImageCanvas canvas(image);
        d->draw(canvas, rectT<double>(0, 0, 250, 100), t0, t1);
        return image;
    }
};

bool red(const QImage& im, int x, int y)
{
    const QRgb p = im.pixel(x, y);
    return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}

// The rows from the top of column x that are red.
int barLength(const QImage& im, int x)
{
    int y = 0;
    while (y < im.height() && red(im, x, y))
        ++y;
    return y;
}

} // namespace

TEST(EventDetectAD, DetectionsAreDrawnWithTheirMarksAndRateBars)
{
    Prefs keep;
    EventDetect::showBaselinePref = EventDetect::showThresholdPref = [] { return false; };
    Drawn w({100, 200, 300, 2100});
    // The peak mark: a triangle pointing up at the peak value (5 of 10: y = 50)
    // from 2 points below it.
    w.d->displayFlags = 1;
    QImage im = w.draw();
    EXPECT_TRUE(red(im, 10, 55));
    EXPECT_TRUE(red(im, 20, 55));
    EXPECT_FALSE(red(im, 10, 47));
    EXPECT_FALSE(red(im, 50, 55));
    // The extent marks run along the lower edge.
    w.d->displayFlags = 2;
    im = w.draw();

    EXPECT_TRUE(red(im, 10, 99));
    EXPECT_FALSE(red(im, 10, 50));
    EXPECT_FALSE(red(im, 50, 99));
    // Rate bars hang from the top: three events in the first second of 1000
    // ms bins are 3 points; the last bin holds 0.5 s, so one event there is 2.
    w.d->displayFlags = 4;
    w.d->rateBinMs = 1000;
    im = w.draw();
    EXPECT_EQ(barLength(im, 50), 3);
    EXPECT_EQ(barLength(im, 150), 0);
    EXPECT_EQ(barLength(im, 220), 2);
    w.d->rateDivisor = 3;
    EXPECT_EQ(barLength(w.draw(), 50), 1);
    // An event half outside the shown range gets no mark.
    w.d->displayFlags = 3;
    im = w.draw(0.1, 0.35);  // the first event starts at 0.099 s
    EXPECT_FALSE(red(im, 0, 99));
    EXPECT_TRUE(red(im, (200 - 100) * 250 / 250, 99));
    // Nothing without a result.
    w.d->hasResult = false;
    im = w.draw();
    EXPECT_FALSE(red(im, 10, 99));
}

TEST(EventDetectAD, DrawingNeverEstimatesTheBaselineItself)
{
    Prefs keep;
    EventDetect::showBaselinePref = [] { return true; };
    EventDetect::showThresholdPref = [] { return false; };
    Drawn w({100, 400});
    w.d->baseline.method = 1;
    w.d->baseline.windowMs = 20;
    w.d->resetScanAll();
    ASSERT_EQ(w.d->detectRange(0, 2499, false, true), 0);
    w.d->baseline.values.clear();  // as after a two-pass detection or a load
    ASSERT_TRUE(w.d->baselineMissing());
    const std::size_t events = w.d->sets[0].events.size();
    w.draw();
    EXPECT_TRUE(w.d->baseline.values.empty()) << "estimated inside the drawing";
    w.draw();  // queued once
    // The estimation runs afterwards on the main thread, leaving the events.
    kv::dispatch::drainMainQueue();
    kv::qt::testing::pumpEvents(10);
    EXPECT_EQ(w.d->baseline.values.size(), 2500u);
    EXPECT_EQ(w.d->sets[0].events.size(), events);
    EXPECT_TRUE(w.d->hasResult);
    EXPECT_FALSE(w.d->baselineMissing());
    // A detector gone before the queued job runs is left alone.
    w.d->baseline.values.clear();
    w.draw();
    w.d = nullptr;
    w.r.deleteEventDetector();
    kv::dispatch::drainMainQueue();
    kv::qt::testing::pumpEvents(10);
}

TEST(EventDetectAD, TheEventDetectionItemMakesOrRemovesTheDetector)
{
    Record r(100);
    kdtest::KeptValue<EventDetect::DialogRunner> keep(EventDetect::dialogRunner());
    int answer = 0, runs = 0;
    EventDetect::dialogRunner() = [&](EventDetect& d, int mode, kv::host::Window*, int showApplyAll) {
        ++runs;
        EXPECT_EQ(mode, 0);
        EXPECT_EQ(showApplyAll, 0);
        d.sets[1].enabled = true;
        return answer;
    };
    messageT m{31075};
    EXPECT_EQ(r.message(&m), 0);
    ASSERT_NE(r.eventDetector(false), nullptr);
    EXPECT_TRUE(r.eventDetector(false)->sets[1].enabled);
    EXPECT_TRUE(r.isModified());
    EXPECT_EQ(r.message(&m), 0);
    EXPECT_EQ(r.eventDetector(false), nullptr);
    // Cancel is no error to show, and leaves no detector behind: the next
    // choice opens the dialog again.
    answer = 257;
    EXPECT_EQ(r.message(&m), 0);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(r.eventDetector(false), nullptr);
    answer = 0;
    EXPECT_EQ(r.message(&m), 0);
    EXPECT_EQ(runs, 3);
    EXPECT_NE(r.eventDetector(false), nullptr);
}

// While the detector's own dialog waits, "Event detection..." (its row and
// its key, Ctrl+T, which the dialog lets through to the record) is refused:
// it would delete the detector the dialog edits. Once the dialog has ended it
// removes the detector as before.
TEST(EventDetectAD, TheEventDetectionItemWaitsWhileTheDetectorsDialogWaits)
{
    Record r(100);
    kdtest::KeptValue<EventDetect::DialogRunner> keep(EventDetect::dialogRunner());
    EventDetect* edited = nullptr;
    int rowDuring = -1;
    bool keptDuring = false;
    EventDetect::dialogRunner() = [&](EventDetect& d, int, kv::host::Window*, int) {
        edited = &d;
        messageT query{msgMenuQuery};
        query.param1 = 31075;
        rowDuring = r.message(&query);
        messageT toggle{31075};
        r.message(&toggle);  // Ctrl+T in the record meanwhile
        keptDuring = r.eventDetector(false) == edited;
        return 0;
    };
    messageT m{31075};
    EXPECT_EQ(r.message(&m), 0);
    EXPECT_EQ(rowDuring, 1) << "the row is offered while its dialog waits";
    EXPECT_TRUE(keptDuring) << "the detector the dialog edits went";
    ASSERT_NE(r.eventDetector(false), nullptr);
    messageT query{msgMenuQuery};
    query.param1 = 31075;
    EXPECT_EQ(r.message(&query), 0);
    EXPECT_EQ(r.message(&m), 0);
    EXPECT_EQ(r.eventDetector(false), nullptr);
}

TEST(EventDetectAD, TheIgorOverlaySendsTheSwitchedOnWaves)
{
    Prefs keep;
    EventDetect::showBaselinePref = EventDetect::showThresholdPref = [] { return true; };
    Drawn w({100, 200});
    w.d->baseline.method = 1;
    w.d->baseline.windowMs = 20;
    w.d->resetScanAll();
    ASSERT_EQ(w.d->detectRange(0, 2499, false, true), 0);
    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    EXPECT_EQ(appendToIgorGraph(*w.d, "trace1", 1), 0);
    igor::setChannel(nullptr);
    std::vector<std::string> names;
    for (const igor::Wave& wave : igorPro.waves)
        names.push_back(wave.name);
    EXPECT_EQ(names, (std::vector<std::string>{"trace1_base", "trace1_thres1", "trace1_pkpos1", "trace1_pkval1"}));
    ASSERT_EQ(igorPro.waves.size(), 4u);
    EXPECT_EQ(igorPro.waves[0].points, 2500);
    EXPECT_DOUBLE_EQ(igorPro.waves[0].xStep, 0.001);
    // Peaks from the last to the first, in seconds.
    const std::vector<double> pos = igorPro.waves[2].values();
    ASSERT_EQ(pos.size(), 2u);
    EXPECT_NEAR(pos[0], 0.2, 1e-6);
    EXPECT_NEAR(pos[1], 0.1, 1e-6);
    bool marker = false;
    for (const std::string& c : igorPro.traffic)
        marker = marker || c.find("ModifyGraph mode(trace1_pkval1)=3,marker(trace1_pkval1)=22") != std::string::npos;
    EXPECT_TRUE(marker);
    // A failing send ends the overlay with its status.
    igor::RecordingChannel failing;
    failing.failWith = 266;
    igor::setChannel(&failing);
    EXPECT_EQ(appendToIgorGraph(*w.d, "trace1", 1), 266);
    igor::setChannel(nullptr);
}

TEST(EventDetectAD, DetectedEventsExportAsTextAndFollowTheWindowIntoTheInformationWindow)
{
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    std::vector<EventDetect*> shown;
    kdtest::KeptValue<std::function<void(EventDetect*)>> keep(EventDetect::infoWindowRefresh());
    EventDetect::infoWindowRefresh() = [&](EventDetect* d) { shown.push_back(d); };
    Record r(100);
    EventDetectAD* d = r.eventDetector(true);
    d->hasResult = true;
    d->sets[1].enabled = true;
    EventDetect::Unit u;
    u.startIndex = 10;
    u.peakIndex = 12;
    u.endIndex = 20;
    d->sets[1].events = {u};
    messageT text{31079};
    const std::string base = kdtest::testPath("events");
    // The panel starts in the recording's folder, as the record's other exports do.
    std::filesystem::create_directories(kdtest::testPath("cells"));
    r.setFilePath(kdtest::testPath("cells") + "/cells.dta");
    panels.choose(base);
    EXPECT_EQ(r.message(&text), 0);
    ASSERT_FALSE(panels.seen().empty());
    EXPECT_EQ(panels.seen().back().directory, kdtest::testPath("cells"));
    const std::vector<std::uint8_t> got = kdtest::readFileBytes(base + ".2.txt");
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(std::string(got.begin(), got.end()), d->eventsText(1));
    panels.cancel();
    EXPECT_EQ(r.message(&text), 257);

    // Either export to a file that cannot be written says why, and what stood
    // at the file's name stays as it was.
    struct Export {
        std::int64_t code;
        const char* written;  // the file the chosen name gives
        const char* suffix;   // what the export adds to the chosen name
    } const exports[] = {{31078, "events", ""}, {31079, "events.2.txt", ".2.txt"}};
    for (const Export& e : exports) {
        kdtest::TempFolder targets;
        for (const kdtest::UnwritableTarget& t : kdtest::unwritableTargets(targets.dir(), e.written)) {
            SCOPED_TRACE(std::to_string(e.code) + ": " + t.what);
            const auto before = kdtest::folderContents(targets.dir());
            panels.choose(t.path.substr(0, t.path.size() - std::strlen(e.suffix)));
            messageT m{e.code};
            int st;
            {
                std::optional<kdtest::FileSizeLimit> full;
                if (t.diskFull)
                    full.emplace(16);
                st = r.message(&m);
            }
            EXPECT_EQ(st, kStatusMessageStored);
            EXPECT_EQ(lastErrorMessage(), "Could not write the file (" + kv::lastPathComponent(t.path) + ").");
            EXPECT_EQ(kdtest::folderContents(targets.dir()), before);
        }
    }

    // Becoming main shows the record's detector; a record without one shows none.
    r.activate(true);
    r.activate(false);
    Record plain(100);
    plain.activate(true);
    plain.activate(false);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], d);
    EXPECT_EQ(shown[1], nullptr);
    EXPECT_EQ(plain.eventDetector(false), nullptr);

    // Imported events are shown in the information window.
    std::vector<std::uint8_t> bytes;
    d->toBinary(bytes);
    const std::string file = kdtest::testPath("events.bin");
    ASSERT_TRUE(kdtest::writeFileBytes(file, bytes));
    panels.choose(file);
    messageT import{31080};
    EXPECT_EQ(plain.message(&import), 0);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2], plain.eventDetector(false));
    EXPECT_EQ(plain.eventDetector(false)->sets[1].events.size(), 1u);
}

TEST(EventDetectAD, AnEventCountPeakCountsWithADetectorOfItsOwn)
{
    // Pulses of 1 mV (100 counts) and 3 ms every 50 ms over a flat trace.
    Record r(10000);
    for (int k = 0; k < 20; ++k)
        for (int i = 0; i < 30; ++i)
            r.rawChannel(0)[100 + 500 * k + i] = 100;
    auto& detect = r.peakControls().detectEvents;
    ASSERT_TRUE(detect);
    std::vector<int> events;
    // Samples 2000 .. 6999 hold the pulses 4 .. 13.
    ASSERT_EQ(detect(0, 2000, 6999, 0.5, events), 0);
    ASSERT_EQ(events.size(), 10u);
    for (std::size_t k = 0; k < events.size(); ++k) {
        EXPECT_GE(events[k], 100 + 500 * int(k + 4)) << k;
        EXPECT_LT(events[k], 130 + 500 * int(k + 4)) << k;
    }
    // The count leaves the record without a detector of its own.
    EXPECT_EQ(r.eventDetector(false), nullptr);
}
