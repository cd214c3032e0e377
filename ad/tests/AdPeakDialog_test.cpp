// The peak dialog's refresh and control actions over a record's peaks, with
// the dialog's controls kept in a table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "ad/AdPeakDialog.h"
#include "ad/AdPeakPlotIgor.h"

namespace {

// The dialog's controls as values by tag.
struct Controls : PeakDialogControls {
    // Stored inverted: a tag that was never passed to show() or enable() reads false here, so it
    // counts as shown and enabled. The same holds for shown(), where a true result alone does not
    // prove that show() was called.
    std::map<long, bool> hidden, disabled;
    std::map<long, std::string> texts;
    std::map<long, double> values;
    std::map<long, bool> states;
    std::map<long, int> index, itemTag;
    std::map<long, std::pair<double, double>> limits;
    bool typeBoxEnabled = true;
    void show(long tag, bool shown) override { hidden[tag] = !shown; }
    void enable(long tag, bool enabled) override { disabled[tag] = !enabled; }
    void setText(long tag, const std::string& t) override { texts[tag] = t; }
    void setValue(long tag, double v) override { values[tag] = v; }
    // Reading through operator[] inserts a zero for an unknown tag, so a test that forgets to set
    // a field hands the dialog 0 and gets no failure from the lookup.
    double value(long tag) override { return values[tag]; }
    void setState(long tag, bool on) override { states[tag] = on; }
    bool state(long tag) override { return states[tag]; }
    void selectIndex(long tag, int i) override { index[tag] = i; }
    int selectedIndex(long tag) override { return index[tag]; }
    void selectItemTag(long tag, int t) override { itemTag[tag] = t; }
    int selectedItemTag(long tag) override { return itemTag[tag]; }
    void enableItem(long, int, bool) override {}
    void setLimits(long tag, double lo, double hi, double) override { limits[tag] = {lo, hi}; }
    void clearLimits(long tag) override { limits.erase(tag); }
    void setTextColour(long, const PeakColour&) override {}
    void enableTypeBox(bool on) override { typeBoxEnabled = on; }
    bool shown(long tag) { return !hidden[tag]; }
};

// The members depend on their order: plot takes the address of r, and peaks is built from r, plot
// and current, so these three must be declared before it.
struct Fixture {
    AdPeak r{7};
    AdPeakPlotIgor plot{&r};
    std::int32_t current = 0;
    AdPeakControls peaks{r, plot, current};
    Controls controls;
    bool dialogVisible = false;
    int marks = 0;
    Fixture()
    {
        r.setChannelCount(1);
        // With 2000 points at 0.1 ms the sweep lasts 200 ms, and sample i lies at i / 10 ms.
        r.setDivider(100);  // 0.1 ms
        r.setPointCount(2000);
        r.channels[0].scale = 1;
        EXPECT_EQ(r.allocateData(), 0);
        // A step of 1000 counts over a base of 100, in samples 500 to 599 or 50 to 60 ms. It lies
        // inside the measure window set below, which runs from 40 to 70 ms.
        for (int i = 0; i < 2000; ++i)
            r.rawChannel(0)[i] = std::int16_t(i >= 500 && i < 600 ? 1100 : 100);
        r.setLoaded(true);
        // The dialog is one object shared by the tests, and the callbacks given to it capture this
        // fixture.
        AdPeakDialog& d = AdPeakDialog::shared();
        d.controls = &controls;
        d.setVisible = [this](bool on) { dialogVisible = on; };
        d.isVisible = [this] { return dialogVisible; };
        peaks.windowVisible = [] { return true; };
        peaks.markHeaderChanged = [this] { ++marks; };
        peaks.peakDialogOn = true;
        AdPeak::Peak& p = r.peak(0);
        p.channel = 0;
        p.type = AdPeak::positivePeak;
        p.measureWindow = {&r, 40, 30};
        p.preWidth.width = p.postWidth.width = 10;
    }
    // Detaches the shared dialog from the controls, the record and the callbacks, which would
    // otherwise dangle once the fixture is gone and be reached by the next test.
    ~Fixture()
    {
        AdPeakDialog& d = AdPeakDialog::shared();
        d.controls = nullptr;
        d.record = nullptr;
        d.setVisible = nullptr;
        d.isVisible = nullptr;
    }
};

TEST(AdPeakDialog, RatioLimitsAreShownAndStoredByTheSameControls)
{
    Fixture f;
    AdPeak::Peak& p = f.r.peak(0);
    p.type = AdPeak::ratioTrace;
    p.ratioMin = 0.25;
    p.ratioMax = 4;
    f.peaks.refreshPeakDialog(false);
    // Tags 11 and 13 hold the ratio limits for this type. For a positive peak, tag 13 holds the
    // start of the measure window instead, as the manual level test uses it.
    EXPECT_EQ(f.controls.values[11], 0.25);
    EXPECT_EQ(f.controls.values[13], 4);
    f.controls.values[11] = 0.5;
    EXPECT_EQ(f.peaks.doPeakControl(11), 0);
    EXPECT_EQ(p.ratioMin, 0.5);
    EXPECT_EQ(p.ratioMax, 4);
    f.controls.values[13] = 6;
    f.peaks.doPeakControl(13);
    EXPECT_EQ(p.ratioMax, 6);
    EXPECT_EQ(f.peaks.doPeakControl(18), 0);  // the plot is off
    f.plot.enabled = 1;
    EXPECT_EQ(f.peaks.doPeakControl(18), 270);  // no replot without the window's sweep loader
    f.plot.enabled = 0;
    f.peaks.refreshPeakDialog(false);
    EXPECT_EQ(f.controls.values[11], 0.5);
    EXPECT_EQ(f.controls.values[13], 6);
    // Matches the two limits stored above, through controls 11 and 13.
    EXPECT_EQ(f.marks, 2);
}

TEST(AdPeakDialog, WhatTheRefreshShowsForEachType)
{
    Fixture f;
    AdPeak::Peak& p = f.r.peak(0);
    f.peaks.refreshPeakDialog(false);
    EXPECT_TRUE(f.dialogVisible);
    EXPECT_EQ(AdPeakDialog::shared().record, &f.peaks);
    EXPECT_EQ(f.controls.index[3], 1);
    EXPECT_EQ(f.controls.texts[8], "peak");
    EXPECT_EQ(f.controls.texts[25], "peak average width [ms]:pre");
    EXPECT_TRUE(f.controls.shown(29));
    p.type = AdPeak::peakRatio;
    f.peaks.refreshPeakDialog(false);
    EXPECT_FALSE(f.controls.shown(3));
    EXPECT_EQ(f.controls.texts[8], "ratio");
    for (int t : {AdPeak::ratioTrace, AdPeak::fit}) {
        p.type = t;
        f.peaks.refreshPeakDialog(false);
        EXPECT_TRUE(f.controls.shown(3)) << t;
        EXPECT_FALSE(f.controls.shown(30)) << t;
        EXPECT_FALSE(f.controls.shown(31)) << t;
    }
    EXPECT_TRUE(f.controls.shown(4));  // the fit text
    p.type = AdPeak::risingSlope;
    f.peaks.refreshPeakDialog(false);
    EXPECT_EQ(f.controls.texts[25], "slope detect window [ms]");
    // 3 x 0.1 ms, compared with a tolerance because 0.1 has no exact binary form.
    EXPECT_DOUBLE_EQ(f.controls.limits[26].first, 0.3);  // three sampling intervals
    EXPECT_EQ(f.controls.limits[26].second, 30);
    // All four peaks frozen: no values and the type box disabled.
    p.type = AdPeak::positivePeak;
    for (auto& q : f.r.peaks)
        q->frozen = true;
    f.peaks.refreshPeakDialog(false);
    EXPECT_TRUE(f.controls.states[35]);
    EXPECT_FALSE(f.controls.typeBoxEnabled);
    EXPECT_FALSE(f.controls.shown(29));
    EXPECT_FALSE(f.controls.shown(30));
    // The peak switch off hides the dialog.
    f.peaks.peakDialogOn = false;
    f.peaks.refreshPeakDialog(false);
    EXPECT_FALSE(f.dialogVisible);
}

TEST(AdPeakDialog, WidthWarning)
{
    Fixture f;
    AdPeak::Peak& p = f.r.peak(0);
    // Widths here count points: 20 and 30 points at 0.1 ms are 2 and 3 ms. The measure window is
    // in ms, so at 3 ms the bound is 2.4 ms and the warning shows, while at 4 ms it is 3.2 ms and
    // the warning goes.
    p.preWidth.width = 20;
    p.postWidth.width = 30;
    p.measureWindow.width = 3;
    f.peaks.refreshPeakDialog(false);
    EXPECT_TRUE(f.controls.shown(120));  // 3 ms > 0.8 x 3 ms
    p.measureWindow.width = 4;
    f.peaks.refreshPeakDialog(false);
    EXPECT_FALSE(f.controls.shown(120));
}

TEST(AdPeakDialog, ManualLevelsAreNotMeasuredAgain)
{
    Fixture f;
    AdPeak::Peak& p = f.r.peak(0);
    f.controls.states[16] = true;
    f.peaks.doPeakControl(16);  // manual
    ASSERT_TRUE(p.manual);
    // A level the measurement would not give, since the automatic one below finds 1100. If it
    // survives the move of the window, nothing was measured again.
    p.peakLevel = 777;
    f.controls.values[13] = 45;
    f.peaks.doPeakControl(13);
    EXPECT_EQ(p.measureWindow.start, 45);
    EXPECT_EQ(p.peakLevel, 777);
    f.peaks.doPeakControl(15);  // automatic: measured
    EXPECT_FALSE(p.manual);
    // The stored level is the raw count. The value panel shows it above the baseline: 1100 - 100 =
    // 1000 at a scale of 1.
    EXPECT_EQ(p.peakLevel, 1100);
    EXPECT_GE(f.marks, 3);
    // The value panel.
    EXPECT_EQ(f.controls.texts[30], "1000.000");
    EXPECT_EQ(f.controls.texts[31], "val [mV]");
}

TEST(AdPeakDialog, WindowsFromTheShownRange)
{
    Fixture f;
    AdPeak::Peak& p = f.r.peak(0);
    f.r.setTimeRange(0.1, 0.4);
    f.peaks.doPeakControl(32);
    // The shown range begins at 100 ms, so the window starts 100 ms into it; its width is 0.01 ms
    // short of 100 ms.
    EXPECT_NEAR(p.measureWindow.start, 200, 1e-9);
    EXPECT_NEAR(p.measureWindow.width, 99.99, 1e-9);
    f.peaks.doPeakControl(33);
    EXPECT_NEAR(p.baseWindow.start, 200, 1e-9);
    p.type = AdPeak::eventCount;
    f.r.setDuration(0.2);
    f.peaks.doPeakControl(32);
    // An event count takes the sweep from 0 for its whole duration of 200 ms, not a part of the
    // shown range.
    EXPECT_EQ(p.measureWindow.start, 0);
    EXPECT_NEAR(p.measureWindow.width, 200, 1e-9);
}

TEST(AdPeakDialog, FitTexts)
{
    AdPeak r;
    AdPeak::Peak& p = r.peak(0);
    p.fitKind = 1;
    // A constant, then two pairs of amplitude and rate. The double exponential prints the second
    // pair first, and each tau is the inverse of a rate: 1 / 0.1 = 10 and 1 / 0.5 = 2.
    const double k[5] = {1, -2, 0.5, 3, 0.1};
    std::copy(std::begin(k), std::end(k), p.fitCoefficients);
    EXPECT_EQ(AdPeakControls::fitText(p), "Y = 1  +  3 E(-0.1 t)  -  2 E(-0.5 t)\rtau = 10, 2 msec");
    p.fitKind = 0;
    EXPECT_EQ(AdPeakControls::fitText(p), "Y = 1  -  2 E(-t/2)\rtau = 2 msec");
    p.fitKind = 2;
    // The line fit prints its slope with the sign as it is, where the exponentials turn a negative
    // amplitude into a minus.
    EXPECT_EQ(AdPeakControls::fitText(p), "Y = 1 + -2 * x");
    p.fitKind = 1;
    // A rate of 0 has no finite time constant, so the whole text becomes "invalid".
    p.fitCoefficients[4] = 0;
    EXPECT_EQ(AdPeakControls::fitText(p), "invalid");
}

TEST(AdPeakDialog, PlotRangesAndEventCounts)
{
    Fixture f;
    f.plot.ranges[0].peakMax = 5;
    f.controls.values[39] = 5;
    EXPECT_EQ(f.peaks.doPeakControl(39), 0);
    f.controls.values[39] = 8;
    f.peaks.doPeakControl(39);
    EXPECT_EQ(f.plot.ranges[0].peakMax, 8);
    // An event count whose detection fails keeps its level and has no events.
    AdPeak::Peak& p = f.r.peak(0);
    p.type = AdPeak::eventCount;
    p.peakLevel = 9;
    // A leftover event, so that the empty list after the failure shows it was cleared.
    p.eventPositions.appendCopy(3);
    f.peaks.detectEvents = [](int, std::int64_t, std::int64_t, double, std::vector<int>&) { return 256; };
    EXPECT_EQ(f.peaks.countEvents(p), 256);
    EXPECT_EQ(p.peakLevel, 9);
    EXPECT_EQ(p.eventPositions.count(), 0);
    f.controls.values[101] = 50;
    // This detector reports the first and last sample it was asked to search as its two events,
    // which exposes the range passed to it. The threshold comes from control 101.
    f.peaks.detectEvents = [](int, std::int64_t first, std::int64_t last, double threshold, std::vector<int>& e) {
        EXPECT_EQ(threshold, 50);
        e = {int(first), int(last)};
        return 0;
    };
    EXPECT_EQ(f.peaks.countEvents(p), 0);
    // For an event count the peak level holds the number of events.
    EXPECT_EQ(p.peakLevel, 2);
    // The end of the measure window as a sample: (40 + 30) ms / 0.1 ms = 700.
    EXPECT_EQ(*p.eventPositions.at(1), 700);
}

TEST(AdPeakDialog, RangeFieldsFollowAClearedLog)
{
    Fixture f;
    f.plot.enabled = 1;
    f.peaks.refreshPeakDialog(false);
    ASSERT_EQ(AdPeakDialog::shared().record, &f.peaks);
    ASSERT_EQ(f.r.peak(0).measure(), 0);  // 1000 above the base
    f.plot.addUnit(f.r);
    for (long t : {38L, 39L, 40L, 41L})
        f.controls.values[t] = -5;  // what the fields showed before
    // A cleared log takes new ranges from the next sweep; the fields show them.
    f.plot.reset();
    ASSERT_EQ(f.plot.addUnit(f.r), 0);
    const AdPeakPlot::Range& r = f.plot.ranges[0];
    // Guards the comparisons below: with a range of -5, a field that was never updated would pass
    // too.
    EXPECT_NE(r.peakMax, -5);
    EXPECT_EQ(f.controls.values[38], r.peakMin);
    EXPECT_EQ(f.controls.values[39], r.peakMax);
    EXPECT_EQ(f.controls.values[40], r.baseMin);
    EXPECT_EQ(f.controls.values[41], r.baseMax);
    // Another record's plot, or another peak than the current, leaves them.
    AdPeak other{8};
    AdPeakPlotIgor otherPlot{&other};
    f.controls.values[39] = -5;
    // The first call differs in the plot, the second only in the peak, 2 where the current one is
    // 0.
    AdPeakDialog::shared().plotRangesChanged(&otherPlot, 0);
    AdPeakDialog::shared().plotRangesChanged(&f.plot, 2);
    EXPECT_EQ(f.controls.values[39], -5);
}

} // namespace
