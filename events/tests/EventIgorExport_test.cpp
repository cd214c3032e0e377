// Detected events to Igor Pro: the waves of each set with their values and
// units, the histogram commands by width or by number of bins, the skipped
// sets, the data id made a legal Igor name, and Igor Pro missing.
#include "events/EventIgorExport.h"
#include "events/EventDetectDialog.h"

#include <cstring>

#include <gtest/gtest.h>

#include "bridges/igor.h"
#include "events/tests/EventTraceFixture.h"
#include "platform/status.h"

namespace {

// 1000 samples at 0.1 ms in mV.
struct Trace : eventtesting::Trace {
    Trace()
    {
        name = "cell:7";
        unit = "mV";
    }
};

EventDetect::Unit event(std::int32_t s, std::int32_t p, std::int32_t e, float a)
{
    EventDetect::Unit u;
    u.startIndex = s;
    u.peakIndex = p;
    u.endIndex = e;
    u.amplitude = a;
    return u;
}

std::vector<float> valuesOf(const igor::Wave& w)
{
    std::vector<float> v(std::size_t(w.points));
    std::memcpy(v.data(), w.data.data(), v.size() * 4);
    return v;
}

struct UseChannel {
    explicit UseChannel(igor::CommandChannel& c) { igor::setChannel(&c); }
    ~UseChannel() { igor::setChannel(nullptr); }
};

}  // namespace

TEST(EventIgorExport, WavesAndHistogramsOfEachFilledSet)
{
    igor::RecordingChannel igorPro;
    UseChannel use(igorPro);
    Trace d;
    d.baseline.method = 3;
    d.baseline.fixedValue = 0.5;
    // Only set 3 has events: an open time of 250 samples is 0.025 s.
    d.sets[2].events = {event(100, 150, 350, 2), event(400, 420, 500, 4), event(600, 650, 700, 3)};
    EventIgorSettings how;
    how.closeTimes = true;
    how.peakBinWidth = 0.5;
    ASSERT_EQ(exportEventsToIgor(d, how), 0);
    ASSERT_EQ(igorPro.waves.size(), 5u);
    const char* names[] = {"cell_7_3_lapse", "cell_7_3_peak", "cell_7_3_base", "cell_7_3_opentm", "cell_7_3_closetm"};
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_EQ(igorPro.waves[k].name, names[k]);
    EXPECT_EQ(valuesOf(igorPro.waves[0]), (std::vector<float>{0.015f, 0.042f, 0.065f}));
    EXPECT_EQ(igorPro.waves[0].dataUnit, "s");
    EXPECT_EQ(valuesOf(igorPro.waves[1]), (std::vector<float>{2, 4, 3}));
    EXPECT_EQ(igorPro.waves[1].dataUnit, "mV");
    EXPECT_EQ(valuesOf(igorPro.waves[2]), (std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(valuesOf(igorPro.waves[3]), (std::vector<float>{0.025f, float(100 * 0.1 / 1000), float(100 * 0.1 / 1000)}));
    // Gaps from the trace start and between events.
    EXPECT_EQ(valuesOf(igorPro.waves[4]), (std::vector<float>{0.01f, float(50 * 0.1 / 1000), float(100 * 0.1 / 1000)}));
    // Peaks 2..4 in bins of 0.5: four bins, fitted.
    const std::string peakHist =
        "Make cell_7_3_peak_hist;Histogram /B={2.000000,0.500000,4} cell_7_3_peak,cell_7_3_peak_hist;"
        "Duplicate /O cell_7_3_peak_hist,cell_7_3_peak_fit;CurveFit gauss cell_7_3_peak_hist /D=cell_7_3_peak_fit;"
        "Display cell_7_3_peak_hist,cell_7_3_peak_fit;ModifyGraph mode(cell_7_3_peak_hist)=5,"
        "rgb(cell_7_3_peak_hist)=(61440,0,0);TextBox/F=0/A=MT \\\"cell_7_3_peak\\\"";
    EXPECT_NE(std::find(igorPro.traffic.begin(), igorPro.traffic.end(), peakHist), igorPro.traffic.end());
    // The same baselines leave no histogram by width (fewer than 2 bins).
    for (const std::string& t : igorPro.traffic)
        EXPECT_EQ(t.find("base_hist"), std::string::npos) << t;

    // By number of bins the same values still get a histogram, of width 0.
    igorPro.traffic.clear();
    igorPro.waves.clear();
    how.binsByWidth = false;
    how.gaussFit = false;
    how.openTimes = how.closeTimes = how.peaks = false;
    ASSERT_EQ(exportEventsToIgor(d, how), 0);
    ASSERT_EQ(igorPro.traffic.size(), 3u);
    EXPECT_EQ(igorPro.traffic[2],
              "Make cell_7_3_base_hist;Histogram /B={0.500000,0.000000,20} cell_7_3_base,cell_7_3_base_hist;"
              "Display cell_7_3_base_hist;ModifyGraph mode(cell_7_3_base_hist)=5,rgb(cell_7_3_base_hist)=(61440,0,0);"
              "TextBox/F=0/A=MT \\\"cell_7_3_base\\\"");

    // A failing transfer stops the export with its status.
    igorPro.failWith = 256;
    EXPECT_EQ(exportEventsToIgor(d, how), 256);
    igor::setChannel(nullptr);
    EXPECT_EQ(exportEventsToIgor(d, how), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
    // under a base of the caller's (a sequence plot's ROI)
    igor::setChannel(&igorPro);
    igorPro.failWith = 0;
    igorPro.waves.clear();
    how.baseName = "raw1_3_ev";
    ASSERT_EQ(exportEventsToIgor(d, how), 0);
    ASSERT_FALSE(igorPro.waves.empty());
    EXPECT_EQ(igorPro.waves[0].name, "raw1_3_ev_3_lapse");
}

// A sequence plot sent to Igor Pro hands each ROI's detection to the installed
// exporter, which appends the detection's overlay to the graph: baselines,
// thresholds and peak marks under the given base, peak times in the graph's
// time unit (here milliseconds), not the per-event measure waves.
TEST(EventIgorExport, ATraceSentToAGraphTakesItsDetectionOverlayAlong)
{
    installEventDetectDialog();
    igor::RecordingChannel igorPro;
    UseChannel use(igorPro);
    Trace d;
    d.hasResult = true;
    d.displayFlags = 1;
    d.baseline.method = 3;
    d.baseline.fixedValue = 0.5;
    d.sets[0].events = {event(100, 150, 350, 2), event(400, 420, 500, 4)};
    const auto keepBase = EventDetect::showBaselinePref, keepThres = EventDetect::showThresholdPref;
    EventDetect::showBaselinePref = [] { return false; };
    EventDetect::showThresholdPref = [] { return true; };
    const int st = EventDetect::igorExporter()(d, "cell_1_ev", -1);
    EventDetect::showBaselinePref = keepBase;
    EventDetect::showThresholdPref = keepThres;
    ASSERT_EQ(st, 0);
    std::vector<std::string> names;
    for (const igor::Wave& w : igorPro.waves)
        names.push_back(w.name);
    EXPECT_EQ(names, (std::vector<std::string>{"cell_1_ev_thres1", "cell_1_ev_pkpos1", "cell_1_ev_pkval1"}));
    ASSERT_EQ(igorPro.waves.size(), 3u);
    // Peaks from the last event to the first, 0.1 ms a sample.
    EXPECT_EQ(valuesOf(igorPro.waves[1]), (std::vector<float>{42.0f, 15.0f}));
    EXPECT_EQ(valuesOf(igorPro.waves[2]), (std::vector<float>{4.5f, 2.5f}));
}
