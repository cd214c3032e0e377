// The event detection dialog over a detector: the fields it fills and reads
// back, the dependent items, the baseline-method panel, detecting, Cancel,
// the ways of ending, the channel-bound mode, and the modal run that the A/D
// window's "Event detection..." (31075) opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "ad/AdDialog.h"
#include "ad/EventDetectAD.h"
#include "events/EventDetectDialog.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "events/tests/EventWindowTesting.h"
#include "image/tests/DialogTesting.h"
#include "platform/testing/kdtest.h"

namespace {

const char* const D = "DialogEventDetect";

// A window that keeps the codes of the messages it gets.
struct Owner : windowT {
    std::vector<std::int64_t> codes;
    int message(messageT* m) override
    {
        codes.push_back(m->code);
        return 0;
    }
};

// 300 samples at 1 ms with events of 5 at samples 50 and 200, values 0..10.
struct Source : EventDetect {
    std::vector<float> v = std::vector<float>(300, 0);
    int channels = 1;
    Owner owner;
    int redraws = 0;
    Source()
    {
        for (int i = 45; i < 55; ++i)
            v[std::size_t(i)] = 5;
        for (int i = 195; i < 205; ++i)
            v[std::size_t(i)] = 5;
    }
    std::int64_t samplesForTime(double ms) const override { return std::int64_t(ms); }
    double timeForSample(std::int64_t i) const override { return double(i); }
    float sampleValue(std::int64_t i) const override { return v[std::size_t(i)]; }
    float displayMaxValue() const override { return 10; }
    float displayMinValue() const override { return 0; }
    std::int64_t pointCount() const override { return std::int64_t(v.size()); }
    bool isLoaded() const override { return true; }
    vec2<double> visibleTimeRange() const override { return {0, 0.299}; }
    int channelCount() const override { return channels; }
    std::string sourceName() const override { return "cell7"; }
    std::string unitText() const override { return "pA"; }
    windowT* ownerWindow() const override { return const_cast<Owner*>(&owner); }
    void setNeedsDisplay() override { ++redraws; }
};

std::string text(const char* name) { return eventtesting::text(D, name); }
bool hidden(const char* name) { return eventtesting::hidden(D, name); }
bool enabled(const char* name) { return eventtesting::enabled(D, name); }

// An opened dialog, as openDialog opens it.
struct Opened {
    EventDetectDialog dialog;
    Opened(EventDetect& d, int mode = 0, int apply = 0) : dialog(&d, mode, apply)
    {
        d.paramsToRecord(dialog.backup.data(), true);
        dialog.backupHasResult = d.hasResult;
        EXPECT_TRUE(dialog.hasController());
        dialog.open();
        dialog.setVisible(true);
    }
    ~Opened() { dialog.setVisible(false); }
};

struct Hosts {
    Hosts()
    {
        dialogtesting::installDialogHosts();
        installEventDetectDialog();
    }
};

} // namespace

TEST(EventDetectDialog, FieldsAreFilledAndReadBack)
{
    Hosts hosts;
    Source d;
    d.sets[0].threshold = 2;
    d.sets[1].hysteresis = true;
    Opened o(d);
    EXPECT_EQ(text("set1_threshold"), "2");
    EXPECT_EQ(text("set1_minWidth"), "2");
    EXPECT_EQ(text("unit"), "[pA]");
    EXPECT_EQ(text("set1_count"), "-");
    // One channel and one trace: their items are hidden; so is "apply to all".
    EXPECT_TRUE(hidden("channel") && hidden("channelLabel") && hidden("trace") && hidden("traceLabel"));
    EXPECT_TRUE(hidden("applyAll") && hidden("applyAllLabel"));
    EXPECT_TRUE(o.dialog.isItemChecked(302));
    EXPECT_EQ(o.dialog.window()->title(), "Event Detect (cell7)");
    // A negative duration becomes 0, a negative threshold stays.
    o.dialog.setItemString(27, "-5");
    o.dialog.setItemString(28, "-5");
    EXPECT_EQ(o.dialog.handleItem(28), 0);
    o.dialog.readAllFields();
    EXPECT_EQ(d.sets[0].threshold, -5);
    EXPECT_EQ(d.sets[0].minWidthMs, 0);
    // The hysteresis and relative boxes of a set exclude each other.
    o.dialog.setItemInteger(311, 1);
    EXPECT_EQ(o.dialog.handleItem(311), 0);
    EXPECT_FALSE(o.dialog.isItemChecked(302));
    o.dialog.setItemInteger(302, 1);
    o.dialog.handleItem(302);
    EXPECT_FALSE(o.dialog.isItemChecked(311));
}

TEST(EventDetectDialog, DetectingCountsTheEventsAndCancelRestoresEverything)
{
    Hosts hosts;
    Source d;
    d.sets[0].threshold = 2;
    d.sets[0].minWidthMs = 0;
    d.sets[2].colour[1] = 0x1111;
    Opened o(d);
    EXPECT_TRUE(enabled("detect"));
    EXPECT_FALSE(enabled("ok"));
    ASSERT_EQ(o.dialog.handleItem(1), 0);
    EXPECT_TRUE(d.hasResult);
    EXPECT_EQ(d.sets[0].events.size(), 2u);
    EXPECT_EQ(text("set1_count"), "2");
    EXPECT_FALSE(enabled("detect"));
    EXPECT_TRUE(enabled("ok"));
    // Edit > Copy (the controller's "copy:") puts the tables of all sets on the pasteboard.
    kv::host::Pasteboard* pb = kv::host::host()->generalPasteboard();
    ASSERT_NE(pb, nullptr);
    pb->clear();
    messageT query{msgMenuQuery};
    query.param1 = msgCopy;
    EXPECT_EQ(o.dialog.message(&query), 0);
    ASSERT_TRUE(o.dialog.controller()->performAction("copy:"));
    EXPECT_EQ(pb->text(), d.allSetsText());
    EXPECT_FALSE(pb->text().empty());
    // The trace's window hears that a detection finished.
    EXPECT_NE(std::find(d.owner.codes.begin(), d.owner.codes.end(), 31076), d.owner.codes.end());
    // The periodic tick reaches the trace's window while the dialog is main.
    messageT tick{31154};
    o.dialog.message(&tick);
    EXPECT_EQ(d.owner.codes.back(), 31154);
    // An edit makes the result stale; Cancel brings the opening back.
    o.dialog.setItemString(27, "4");
    o.dialog.handleItem(27);
    EXPECT_FALSE(d.hasResult);
    o.dialog.setItemInteger(405, 2);  // sliding mean
    o.dialog.handleItem(405);
    EXPECT_EQ(d.baseline.method, 1);
    o.dialog.readAllFields();
    EXPECT_EQ(d.sets[0].threshold, 4);
    EXPECT_EQ(o.dialog.handleItem(2), 2);
    EXPECT_EQ(d.sets[0].threshold, 2);
    EXPECT_EQ(d.baseline.method, 3);
    EXPECT_FALSE(d.hasResult);
    EXPECT_EQ(d.sets[2].colour[1], 0x1111);
}

TEST(EventDetectDialog, TheMethodPanelShowsTheMethodsParameters)
{
    Hosts hosts;
    Source d;
    d.baseline.method = 0;
    d.baseline.windowMs = 0;
    Opened o(d);
    // 300 samples at 1 ms: a window of min(30, 100) samples, stored.
    EXPECT_EQ(text("row1Label"), "detect window");
    EXPECT_EQ(text("row1Value"), "30.000");
    EXPECT_EQ(d.baseline.windowMs, 30);
    EXPECT_TRUE(hidden("row2Value") && hidden("row3Label"));
    EXPECT_TRUE(hidden("excludeFraction"));
    // The penalised least squares show all three rows; the value fields set their parameters.
    o.dialog.setItemInteger(405, 5);
    o.dialog.handleItem(405);
    EXPECT_EQ(d.baseline.method, 4);
    EXPECT_FALSE(hidden("row2Value") || hidden("row3Unit"));
    EXPECT_EQ(text("row2Label"), "weight");
    EXPECT_EQ(text("row3Label"), "smooth factor");
    o.dialog.setItemString(64, "7.9");
    o.dialog.handleItem(64);
    EXPECT_EQ(d.baseline.iterations, 7);
    o.dialog.setItemString(404, "1e4");
    o.dialog.handleItem(404);
    EXPECT_EQ(d.baseline.smoothFactor, 1e4);
    o.dialog.setItemInteger(410, 1);
    o.dialog.handleItem(410);
    EXPECT_TRUE(d.baseline.autoExclude);
    EXPECT_FALSE(hidden("excludeFraction"));
    // The fixed value with its unit.
    o.dialog.setItemInteger(405, 4);
    o.dialog.handleItem(405);
    EXPECT_EQ(text("row1Label"), "fix value");
    EXPECT_EQ(text("row1Unit"), "[pA]");
    EXPECT_TRUE(hidden("row2Label"));
}

TEST(EventDetectDialog, SetsBoundToChannels)
{
    Hosts hosts;
    Source d;
    d.channels = 2;
    for (auto& s : d.sets)
        s.enabled = true;
    Opened o(d, 1, 1);
    // Sets 2 and 3 have no channel: off, disabled, their wells hidden.
    EXPECT_FALSE(d.sets[2].enabled || d.sets[3].enabled);
    EXPECT_FALSE(enabled("set3") || enabled("set4_threshold"));
    EXPECT_TRUE(hidden("set3_colour") && hidden("set4_colour"));
    EXPECT_FALSE(hidden("channel"));
    EXPECT_FALSE(hidden("applyAll"));  // mode 1 with "apply to all"
    // Choosing channel 2 enables set 1 alone.
    o.dialog.setItemString(11, "2");
    o.dialog.handleItem(11);
    EXPECT_EQ(d.channel, 1);
    EXPECT_FALSE(d.sets[0].enabled);
    EXPECT_TRUE(d.sets[1].enabled);
    EXPECT_FALSE(o.dialog.isItemChecked(26));
    EXPECT_TRUE(o.dialog.isItemChecked(35));
    // A detection on a channel the source lacks is refused.
    d.channel = 5;
    d.channels = 2;
    EXPECT_EQ(o.dialog.detect(), 256);
    EXPECT_EQ(o.dialog.handleItem(9999), 9999);
}

// A value typed and "detect" clicked at once: the field tells of its edit only
// when it loses the focus, after the click. The result the click made stays,
// with OK enabled; a notice of a value that does change the settings still
// makes it stale.
TEST(EventDetectDialog, AFieldsNoticeAfterDetectKeepsTheResultOfItsValue)
{
    Hosts hosts;
    Source d;
    d.sets[0].threshold = 8;
    d.sets[0].minWidthMs = 0;
    Opened o(d);
    o.dialog.setItemString(27, "2");  // typed, its notice not yet given
    ASSERT_EQ(o.dialog.handleItem(1), 0);
    ASSERT_TRUE(d.hasResult);
    EXPECT_EQ(d.sets[0].events.size(), 2u);
    EXPECT_EQ(o.dialog.handleItem(27), 0);  // the notice, after the click
    EXPECT_TRUE(d.hasResult);
    EXPECT_TRUE(enabled("ok"));
    EXPECT_FALSE(enabled("detect"));
    EXPECT_EQ(text("set1_count"), "2");
    o.dialog.setItemString(27, "6");
    o.dialog.handleItem(27);
    EXPECT_FALSE(d.hasResult);
    EXPECT_FALSE(enabled("ok"));
}

// The baseline's two-pass and automatic exclusion switches are settings of
// the detection like its fields: switched, they make the result stale ("ok"
// off, "detect" on) until detecting again gives the events of the new
// setting; a notice of a switch left as it was keeps the result.
TEST(EventDetectDialog, TheBaselineSwitchesMakeTheResultStale)
{
    Hosts hosts;
    // Both events of the trace over a threshold of 2, whatever their width.
    auto twoEvents = [](Source& s) {
        s.sets[0].threshold = 2;
        s.sets[0].minWidthMs = 0;
    };
    Source d;
    twoEvents(d);
    Opened o(d);
    ASSERT_EQ(o.dialog.handleItem(1), 0);
    ASSERT_TRUE(d.hasResult);
    const struct {
        long item;
        bool on;
    } steps[] = {{402, true}, {402, false}, {410, true}, {402, true}, {410, false}, {402, false}};
    for (const auto& step : steps) {
        o.dialog.setItemInteger(step.item, step.on ? 1 : 0);
        ASSERT_EQ(o.dialog.handleItem(step.item), 0);
        EXPECT_FALSE(d.hasResult) << step.item << " " << step.on;
        EXPECT_FALSE(enabled("ok")) << step.item << " " << step.on;
        EXPECT_TRUE(enabled("detect")) << step.item << " " << step.on;
        ASSERT_EQ(o.dialog.handleItem(1), 0);
        ASSERT_TRUE(d.hasResult);
        // The events are those a detector set so from the start finds.
        Source fresh;
        twoEvents(fresh);
        fresh.baseline.twoPass = d.baseline.twoPass;
        fresh.baseline.autoExclude = d.baseline.autoExclude;
        ASSERT_EQ(fresh.detectRange(0, fresh.pointCount() - 1, false, true), 0);
        ASSERT_EQ(d.sets[0].events.size(), fresh.sets[0].events.size()) << step.item << " " << step.on;
        for (std::size_t k = 0; k < fresh.sets[0].events.size(); ++k)
            EXPECT_EQ(d.sets[0].events[k], fresh.sets[0].events[k]) << step.item << " " << step.on << " #" << k;
        // The notice of the switch as it is changes nothing.
        ASSERT_EQ(o.dialog.handleItem(step.item), 0);
        EXPECT_TRUE(d.hasResult) << step.item << " " << step.on;
        EXPECT_TRUE(enabled("ok")) << step.item << " " << step.on;
    }
}

TEST(EventDetectDialog, TheAdWindowsItemRunsItModally)
{
    Hosts hosts;
    // 1000 samples at 0.1 ms with one event of 2 mV.
    AdDialog r;
    r.boardType = 7;
    ASSERT_EQ(r.setDivider(100), 0);
    ASSERT_EQ(r.setPointCount(1000), 0);
    r.channels[0].scale = 0.01;
    ASSERT_EQ(r.allocateData(), 0);
    for (int i = 500; i < 530; ++i)
        r.rawChannel(0)[i] = 200;
    r.setLoaded(true);
    EventDetectDialog::savedX = EventDetectDialog::savedY = -10000;
    dialogtesting::soonSteps(D, {[] { dialogtesting::typeAsUser(D, "set1_threshold", "1"); }, [] { dialogtesting::pressAsUser(D, "detect"); }, [] { dialogtesting::pressAsUser(D, "ok"); }});
    messageT m{31075};
    EXPECT_EQ(r.message(&m), 0);
    EventDetectAD* d = r.eventDetector(false);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sets[0].threshold, 1);
    ASSERT_EQ(d->sets[0].events.size(), 1u);
    EXPECT_EQ(d->sets[0].events[0].startIndex, 500);
    EXPECT_TRUE(d->hasResult);
    // The dialog's place is kept for the next one.
    EXPECT_GT(EventDetectDialog::savedY, -100);
    // Cancel in a new dialog puts the threshold back.
    dialogtesting::soonSteps(D, {[] { dialogtesting::typeAsUser(D, "set1_threshold", "3"); }, [] { dialogtesting::pressAsUser(D, "cancel"); }});
    EXPECT_EQ(d->openDialog(0, nullptr, 0), 257);
    EXPECT_EQ(d->sets[0].threshold, 1);
    EXPECT_TRUE(d->hasResult);
}

TEST(EventDetectDialog, TheEventRateSettingsAskForTheBinAndTheDivisor)
{
    Hosts hosts;
    Source d;
    d.displayFlags = 3;
    d.rateBinMs = 1;
    Opened o(d);
    static const char* const P = "DialogEventDetectPulseCount";
    // Switched on, it asks: at least 100 samples (0.1 s) a bin to begin with.
    QString shownBin;
    dialogtesting::soonSteps(P, {[&] {
                                     if (auto* e = dialogtesting::child<QLineEdit>(P, "bin"))
                                         shownBin = e->text();
                                     dialogtesting::typeAsUser(P, "bin", "1.5");
                                 },
                                 [] { dialogtesting::typeAsUser(P, "divisor", "3"); },
                                 [] { dialogtesting::pressAsUser(P, "ok"); }});
    EXPECT_EQ(o.dialog.handleItem(67), 0);
    EXPECT_EQ(shownBin.toStdString(), "0.10");
    EXPECT_EQ(d.displayFlags, 7);
    EXPECT_EQ(d.rateBinMs, 1500);
    EXPECT_EQ(d.rateDivisor, 3);
    EXPECT_TRUE(o.dialog.isItemChecked(67));
    // Off again without asking; on again and cancelled: on with the old settings.
    EXPECT_EQ(o.dialog.handleItem(67), 0);
    EXPECT_EQ(d.displayFlags, 3);
    dialogtesting::soonSteps(P, {[] { dialogtesting::typeAsUser(P, "bin", "9"); },
                                 [] { dialogtesting::pressAsUser(P, "cancel"); }});
    o.dialog.handleItem(67);
    EXPECT_EQ(d.displayFlags, 7);
    EXPECT_EQ(d.rateBinMs, 1500);
}

TEST(EventDetectDialog, ADialogOpensWhereTheLastOneWas)
{
    Hosts hosts;
    Source d;
    EventDetectDialog::savedX = 300;
    EventDetectDialog::savedY = 200;
    {
        Opened o(d);
        const windowRect r = o.dialog.contentRectTopLeft();
        EXPECT_NEAR(r.left(), 300, 1);
        EXPECT_NEAR(r.top(), 200, 1);
        // Every read of the fields keeps the place for the next dialog.
        o.dialog.window()->setFrameTopLeftPoint(120, std::abs(o.dialog.window()->screenFrame().h) - 90);
        o.dialog.readAllFields();
    }
    EXPECT_NEAR(EventDetectDialog::savedX, 120, 3);
    // Reopened, its content lies where it was left, not a border further.
    const double x = EventDetectDialog::savedX, y = EventDetectDialog::savedY;
    Opened again(d);
    EXPECT_NEAR(again.dialog.contentRectTopLeft().left(), x, 0.5);
    EXPECT_NEAR(again.dialog.contentRectTopLeft().top(), y, 0.5);
    EventDetectDialog::savedX = EventDetectDialog::savedY = -10000;
}

// "show baseline" (71) and "show threshold" (72) are the program's two
// preferences: a click stores them and redraws the trace, and the next
// dialog, of any detector, shows them as stored.
TEST(EventDetectDialog, TheBaselineAndThresholdSwitchesAreThePreferences)
{
    Hosts hosts;
    PrefStore store;
    PrefStore::setCurrent(&store);
    {
        Source d;
        Opened o(d);
        EXPECT_FALSE(o.dialog.isItemChecked(71));
        EXPECT_FALSE(o.dialog.isItemChecked(72));
        const QCheckBox* box = dialogtesting::child<QCheckBox>(D, "showBaseline");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), "show baseline");
        o.dialog.setItemInteger(71, 1);
        const int before = d.redraws;
        o.dialog.handleItem(71);
        EXPECT_GT(d.redraws, before);
        EXPECT_TRUE(Pref(EventDetect::showBaselineKey).boolForKey(false));
        EXPECT_FALSE(Pref(EventDetect::showThresholdKey).boolForKey(true));
        o.dialog.setItemInteger(72, 1);
        o.dialog.handleItem(72);
        o.dialog.setItemInteger(71, 0);
        o.dialog.handleItem(71);
    }
    Source other;
    Opened again(other);
    EXPECT_FALSE(again.dialog.isItemChecked(71));
    EXPECT_TRUE(again.dialog.isItemChecked(72));
    PrefStore::setCurrent(nullptr);
}
