// The event information window over a detection: the fields of the current
// event, stepping, typed positions and values with their limits, deleting,
// adding and reverting events, undo of the last edit, and the text export.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <QCheckBox>
#include <QApplication>
#include <QCloseEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QImage>
#include <QComboBox>
#include <QSpinBox>

#include "bridges/excel.h"
#include "bridges/igor.h"
#include "events/EventDetectInfoDialog.h"
#include "events/EventDetectInfoGraphNS.h"
#include "events/EventIgorExport.h"
#include "foundation/Pref.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/plotXY.h"
#include "foundation/SlideTextEditNS.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "events/tests/EventTraceFixture.h"
#include "foundation/messageT.h"
#include "events/tests/EventWindowTesting.h"
#include "image/tests/DialogTesting.h"
#include "platform/panels.h"
#include "platform/testing/kdtest.h"

namespace {

const char* const D = "DialogEventDetectInfo";

// 1000 samples at 0.1 ms (1 s units when asked), events detected at 100, 300, 500, 700, 900.
struct Trace : eventtesting::Trace {
    Trace()
    {
        name = "cell7";
        unit = "mV";
        for (int p : {100, 300, 500, 700, 900})
            v[std::size_t(p)] = 4;
        baseline.method = 3;
        sets[0].enabled = true;
        sets[0].slopeWindowMs = 0.2f;
        for (int p : {100, 300, 500, 700, 900}) {
            Unit u;
            u.detected = 1;
            u.peakIndex = p;
            u.startIndex = p - 5;
            u.endIndex = p + 5;
            u.amplitude = 4;
            sets[0].events.push_back(u);
        }
        hasResult = true;
    }
};

std::string text(const char* name) { return eventtesting::text(D, name); }
bool enabled(const char* name) { return eventtesting::enabled(D, name); }

// Types a value into a field and lets the window act on it.
void type(long tag, const std::string& value)
{
    EventDetectInfoDialog& w = EventDetectInfoDialog::eventInfoWindow();
    w.setItemString(tag, value);
    w.doCommand(tag);
}

struct Shown {
    EventDetectInfoDialog& w = EventDetectInfoDialog::eventInfoWindow();
    explicit Shown(EventDetect& d)
    {
        dialogtesting::installDialogHosts();
        installEventDetectInfoWindow();
        w.showFor(&d);
    }
    ~Shown() { w.showFor(nullptr); }
};

}  // namespace

TEST(EventDetectInfoDialog, ShowsTheCurrentEventAndStepsThroughTheSet)
{
    Trace d;
    d.currentEvent = 1;
    d.baseline.noiseSD = 0.5f;
    Shown s(d);
    ASSERT_TRUE(s.w.hasController());
    EXPECT_EQ(text("dataId"), "data id: cell7  chan#: 1");
    EXPECT_EQ(text("eventNumber"), "2");
    EXPECT_EQ(text("eventCount"), " / 5");
    EXPECT_EQ(text("startIndex"), "295");
    EXPECT_EQ(text("peakIndex"), "300");
    EXPECT_EQ(text("endIndex"), "305");
    EXPECT_EQ(text("startTime"), "29.5");
    EXPECT_EQ(text("peakTime"), "30.0");
    EXPECT_EQ(text("timeUnit"), "ms:");
    EXPECT_EQ(text("peakValue"), "4.00");
    EXPECT_EQ(text("valueUnit"), "[mV]");
    EXPECT_EQ(text("slope"), "0.000 [mV/msec]");
    EXPECT_EQ(text("baseline"), "baseline 0.00, sd 0.50");
    EXPECT_FALSE(enabled("revert"));  // as detected

    // Stepping wraps; the number field selects within the list.
    s.w.doCommand(2);
    s.w.doCommand(2);
    EXPECT_EQ(d.currentEvent, 4);
    s.w.doCommand(1);
    EXPECT_EQ(d.currentEvent, 0);
    type(17, "0");
    EXPECT_EQ(d.currentEvent, 0);
    type(17, "999");
    EXPECT_EQ(d.currentEvent, 4);
    EXPECT_EQ(text("eventNumber"), "5");

    // A result that goes hides the window.
    d.clearResult();
    EXPECT_EQ(s.w.detect, nullptr);
}

// The close box hides the window, as the window system asks it to; the next
// detection shown brings it back.
TEST(EventDetectInfoDialog, TheCloseBoxHidesTheWindow)
{
    Trace d;
    Shown s(d);
    QWidget* top = dialogtesting::openDialog(D);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(top->isVisible());
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    qApp->notify(top, &close);
    kv::qt::testing::pumpEvents(10);
    EXPECT_FALSE(top->isVisible());
    EXPECT_TRUE(s.w.canClose());
    s.w.showFor(&d);
    EXPECT_TRUE(top->isVisible());
}

// The set pop-up's items "1" to "4" stand for the detection's sets: it shows
// the current set, and the set chosen there becomes the current one.
TEST(EventDetectInfoDialog, TheSetPopUpShowsAndChoosesTheSet)
{
    Trace d;
    d.sets[1].enabled = true;
    d.sets[1].events.push_back(d.sets[0].events[2]);
    Shown s(d);
    auto* set = dialogtesting::child<QComboBox>(D, "set");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->currentText().toStdString(), "1");
    set->setCurrentIndex(1);
    s.w.doCommand(24);
    EXPECT_EQ(d.currentSet, 1);
    EXPECT_EQ(set->currentText().toStdString(), "2");
    EXPECT_EQ(text("eventCount"), " / 1");
    set->setCurrentIndex(0);
    s.w.doCommand(24);
    EXPECT_EQ(d.currentSet, 0);
    EXPECT_EQ(text("eventCount"), " / 5");
}

TEST(EventDetectInfoDialog, TypedPositionsAndValuesWithTheirLimitsAndUndo)
{
    Trace d;
    d.currentEvent = 2;  // 495 / 500 / 505
    Shown s(d);
    EventDetect::Unit& u = d.sets[0].events[2];
    type(11, "10");  // an end below the start gives start + 1
    EXPECT_EQ(u.endIndexAdjusted, 496);
    type(6, "800");  // a start beyond the end gives end - 1
    EXPECT_EQ(u.startIndexAdjusted, 495);
    type(19, "600");
    EXPECT_EQ(u.peakIndexAdjusted, 496);
    EXPECT_TRUE(enabled("revert"));
    EXPECT_EQ(text("peakIndex"), "496");
    // Undo brings back the state before the last edit.
    EventDetectInfoDialog::eventInfoWindow().sliding = false;
    messageT undo;
    undo.code = 30038;
    EXPECT_EQ(s.w.message(&undo), 0);
    EXPECT_EQ(d.sets[0].events[2].peakIndexAdjusted, -1);
    EXPECT_EQ(d.sets[0].events[2].endIndexAdjusted, 496);
    EXPECT_TRUE(d.scratchBytes.empty());
    EXPECT_EQ(s.w.message(&undo), 0);  // nothing more to undo
    EXPECT_EQ(d.sets[0].events[2].endIndexAdjusted, 496);

    // Edits while a slide edit is dragged take no snapshot: the undo goes
    // back to the last edit made without dragging.
    type(12, "50.8");  // a time in ms
    EXPECT_EQ(d.sets[0].events[2].endIndexAdjusted, 508);
    s.w.sliding = true;
    type(12, "51.2");
    type(12, "51.5");
    s.w.sliding = false;
    EXPECT_EQ(d.sets[0].events[2].endIndexAdjusted, 515);
    EXPECT_EQ(s.w.message(&undo), 0);
    EXPECT_EQ(d.sets[0].events[2].endIndexAdjusted, 496);

    // A typed value makes the event a manual one; revert gives the detected one back.
    type(10, "2.5");
    EXPECT_TRUE(d.sets[0].events[2].manual);
    EXPECT_FLOAT_EQ(float(d.sets[0].events[2].value()), 2.5f);
    s.w.doCommand(20);
    EXPECT_FALSE(d.sets[0].events[2].manual);
    EXPECT_EQ(d.sets[0].events[2].endIndexAdjusted, -1);

    // With seconds as the time unit, 0.0502 typed as the start means 50.2 ms.
    d.unitCode = 0;
    type(8, "0.0502");
    EXPECT_EQ(d.sets[0].events[2].startIndexAdjusted, 502);
    EXPECT_EQ(text("timeUnit"), "s:");
}

TEST(EventDetectInfoDialog, DeletingAddingAndTheTextExport)
{
    Trace d;
    d.currentEvent = 2;
    Shown s(d);
    // Added after event 3 (peak 500): start, peak and end 510 as event 4.
    s.w.doCommand(4);
    ASSERT_EQ(d.sets[0].events.size(), 6u);
    EXPECT_EQ(d.currentEvent, 3);
    const EventDetect::Unit added = d.sets[0].events[3];
    EXPECT_EQ(added.peak(), 510);
    EXPECT_EQ(added.start(), 510);
    EXPECT_EQ(added.end(), 510);
    EXPECT_TRUE(added.manual);
    EXPECT_FALSE(added.detected);
    // Revert leaves an event added by hand as it is.
    s.w.doCommand(20);
    EXPECT_EQ(d.sets[0].events[3], added);

    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    const std::string base = kdtest::testPath("cell");
    panels.choose(base);
    s.w.doCommand(103);
    const std::vector<std::uint8_t> got = kdtest::readFileBytes(base + ".1.txt");
    EXPECT_EQ(std::string(got.begin(), got.end()), d.eventsText(0));

    // Deleting down to none: only the add button stays enabled.
    while (!d.sets[0].events.empty())
        s.w.doCommand(3);
    EXPECT_EQ(text("eventNumber"), "-");
    EXPECT_EQ(text("peakIndex"), "-");
    EXPECT_EQ(text("valueUnit"), "");
    EXPECT_TRUE(enabled("addEvent"));
    EXPECT_FALSE(enabled("deleteEvent"));
    EXPECT_FALSE(enabled("next"));
    // Adding to an empty set: positions 0, manual.
    s.w.doCommand(4);
    ASSERT_EQ(d.sets[0].events.size(), 1u);
    EXPECT_EQ(d.sets[0].events[0].peak(), 0);
    EXPECT_TRUE(d.sets[0].events[0].manual);
    EXPECT_EQ(d.sets[0].events[0].peakIndexAdjusted, -1);
}

namespace {

// A trace in a window of its own, which counts what it is told.
struct OwnedTrace : Trace {
    struct Owner : windowT {
        int invalidated = 0, told = 0;
        void invalidate(const windowRect*) override { ++invalidated; }
        int message(messageT* m) override
        {
            told += m->code == 31154;
            return 0;
        }
    } owner;
    windowT* ownerWindow() const override { return const_cast<Owner*>(&owner); }
    bool canMakeEnsemble() const override { return ensemble; }
    bool ensemble = false;
};

long ask(EventDetectInfoDialog& w, long code)
{
    messageT q;
    q.code = msgMenuQuery;
    q.param1 = code;
    return w.message(&q);
}

}  // namespace

TEST(EventDetectInfoDialog, MenusCopyTheBlinkTickAndSlideEdits)
{
    OwnedTrace d;
    Shown s(d);
    BioImageUtilPanelNS::install();  // the slide fields' settings, as at the program's start
    // Export and copy with a detection; undo once an edit left a snapshot.
    EXPECT_EQ(ask(s.w, 30018), 0);
    EXPECT_EQ(ask(s.w, 30027), 0);
    EXPECT_NE(ask(s.w, 30038), 0);
    s.w.doCommand(3);
    EXPECT_EQ(ask(s.w, 30038), 0);

    // The action menu: its ensemble item only where an ensemble can be made;
    // the File menu's export submenu gets the same items.
    kv::host::Menu* actions = s.w.actionMenu();
    ASSERT_NE(actions, nullptr);
    auto itemOf = [](kv::host::Menu* m, long tag) -> kv::host::MenuItem* {
        for (int i = 0; i < m->itemCount(); ++i)
            if (m->item(i)->tag() == tag)
                return m->item(i);
        return nullptr;
    };
    s.w.menuNeedsUpdate(actions);
    ASSERT_NE(itemOf(actions, 113), nullptr);
    EXPECT_FALSE(itemOf(actions, 113)->isEnabled());
    d.ensemble = true;
    s.w.menuNeedsUpdate(actions);
    EXPECT_TRUE(itemOf(actions, 113)->isEnabled());
    std::unique_ptr<kv::host::Menu> exportMenu = kv::host::host()->createMenu("Export");
    exportMenu->addItem("stale", "", "", 7, 0);
    messageT fill;
    fill.code = 30013;
    fill.objectRef = exportMenu.get();
    EXPECT_EQ(s.w.message(&fill), 0);
    ASSERT_EQ(exportMenu->itemCount(), actions->itemCount());
    for (int i = 0; i < actions->itemCount(); ++i)
        EXPECT_EQ(exportMenu->item(i)->tag(), actions->item(i)->tag());

    // Copy goes to the event graph.
    int copies = 0;
    kdtest::KeptValue<std::function<int(EventDetectInfoDialog&)>> keep(EventDetectInfoDialog::graphCopier());
    EventDetectInfoDialog::graphCopier() = [&](EventDetectInfoDialog&) { return ++copies, 0; };
    s.w.doCommand(101);
    EXPECT_EQ(copies, 1);

    // The blink tick redraws the owner while marks are shown and goes on to it.
    d.displayFlags = 1;
    messageT tick;
    tick.code = 31154;
    s.w.message(&tick);
    d.displayFlags = 4;
    s.w.message(&tick);
    EXPECT_EQ(d.owner.invalidated, 1);
    EXPECT_EQ(d.owner.told, 2);

    // A dragged peak index runs between start and end and takes no undo snapshot.
    auto* field = dialogtesting::child<SlideTextEditNS>(D, "peakIndex");
    ASSERT_NE(field, nullptr);
    s.w.prepareSlideEdit(kv::qt::QtView::of(field));
    const EventDetect::Unit& u = d.sets[0].events[std::size_t(d.currentEvent)];
    ASSERT_NE(field->slideTextEdit(), nullptr);
    EXPECT_EQ(field->slideTextEdit()->minValue, u.start());
    EXPECT_EQ(field->slideTextEdit()->maxValue, u.end());
    d.scratchBytes.clear();
    s.w.setItemInteger(19, u.start() + 1);
    ASSERT_NE(field->slideTextEdit()->callback, nullptr);
    field->slideTextEdit()->callback(nullptr, field->slideTextEdit()->callbackObject, 0);
    EXPECT_EQ(u.peakIndexAdjusted, u.start() + 1);
    EXPECT_TRUE(d.scratchBytes.empty());
    EXPECT_FALSE(s.w.sliding);
}

TEST(EventDetectInfoDialog, TheIgorExportAsksItsSettingsFirst)
{
    Trace d;
    d.sets[0].colour[0] = 65535;
    Shown s(d);
    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    kdtest::KeptValue<EventIgorSettings> keep(EventIgorSettings::current());
    EventIgorSettings::current() = EventIgorSettings();
    // Cancelled: nothing is sent, the settings stay.
    dialogtesting::soonSteps("DialogEventDetectIgor", {[] { dialogtesting::click("DialogEventDetectIgor", "cancel"); }});
    s.w.doCommand(100);
    EXPECT_TRUE(igorPro.waves.empty());
    EXPECT_TRUE(EventIgorSettings::current().peaks);
    // Peaks off, slopes on, 5 bins, times in ms, bins by number: stored and used.
    dialogtesting::soonSteps("DialogEventDetectIgor",
                             {[] {
                                  EXPECT_EQ(eventtesting::text("DialogEventDetectIgor", "slopesUnit"), "mV/msec");
                                  EXPECT_EQ(eventtesting::text("DialogEventDetectIgor", "rateBin"), "0.001 [sec]");
                                  dialogtesting::click("DialogEventDetectIgor", "peaks");
                                  dialogtesting::click("DialogEventDetectIgor", "slopes");
                                  dialogtesting::typeInto("DialogEventDetectIgor", "slopesBins", "5");
                                  dialogtesting::typeInto("DialogEventDetectIgor", "baselinesWidth", "-2");
                                  auto* unit = dialogtesting::child<QComboBox>("DialogEventDetectIgor", "timeUnit");
                                  ASSERT_NE(unit, nullptr);
                                  unit->setCurrentIndex(3);
                              },
                              [] { dialogtesting::click("DialogEventDetectIgor", "binsByNumber"); },
                              [] { dialogtesting::click("DialogEventDetectIgor", "ok"); }});
    s.w.doCommand(100);
    igor::setChannel(nullptr);
    const EventIgorSettings& now = EventIgorSettings::current();
    EXPECT_FALSE(now.peaks);
    EXPECT_TRUE(now.slopes);
    EXPECT_EQ(now.slopeBins, 5);
    EXPECT_EQ(now.baseBinWidth, 0.0f);
    EXPECT_EQ(now.timeUnit, -1);
    EXPECT_FALSE(now.binsByWidth);
    std::vector<std::string> names;
    for (const igor::Wave& w : igorPro.waves)
        names.push_back(w.name);
    EXPECT_EQ(names, (std::vector<std::string>{"cell7_1_lapse", "cell7_1_base", "cell7_1_opentm", "cell7_1_slope"}));
}

TEST(EventDetectInfoDialog, ExcelSheetNamesOfASetKeepWholeCharacters)
{
    const std::string a14 = "\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4";
    const std::string a6 = "\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4";
    struct Case {
        std::string source;
        int set;
        std::string sheet;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 0, "ABCDEFGHIJKL_RSTUVWXYZ0123(1)"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ(4)"},  // 26 bytes: whole
        {"rec:1/a*b", 2, "rec_1_a_b(3)"},
        {a14, 0, a6 + "_" + a6 + "(1)"},  // 28 bytes of two-byte characters
    };
    for (const Case& c : cases)
        EXPECT_EQ(excelSheetName(c.source, c.set), c.sheet) << c.source;
}

TEST(EventDetectInfoDialog, TheExcelExportMakesAWorksheetPerSetWithEvents)
{
    Trace d;
    d.name = "cell:7";
    d.sets[2] = d.sets[0];
    d.sets[2].events.resize(2);
    Shown s(d);
    kv::host::Pasteboard* pb = kv::host::host()->generalPasteboard();
    ASSERT_NE(pb, nullptr);
    pb->clear();
    pb->write({kv::host::PasteboardWriter::ofText("kept")});
    // No Excel here: not supported, the pasteboard left as it was.
    ASSERT_EQ(excel::channel(), nullptr);
    EXPECT_EQ(s.w.exportToExcel(), 270);
    s.w.doCommand(104);
    EXPECT_EQ(pb->text(), "kept");

    excel::RecordingChannel excelApp;
    excel::setChannel(&excelApp);
    EXPECT_EQ(s.w.exportToExcel(), 0);
    excel::setChannel(nullptr);
    const std::string tell = "tell application \"Microsoft Excel\"\n", normal = "set view of active window to normal view\n";
    EXPECT_EQ(excelApp.scripts,
              (std::vector<std::string>{
                  tell + "make new workbook\nset name of active sheet to \"cell_7(1)\"\n" + normal + "\rend tell",
                  tell + "make new worksheet at end of active workbook\nset name of active sheet to \"cell_7(3)\"\n" +
                      normal + "\rend tell"}));
    EXPECT_EQ(excelApp.pastes, (std::vector<std::string>{"Microsoft Excel|cell_7(1)|" + d.eventsText(0),
                                                         "Microsoft Excel|cell_7(3)|" + d.eventsText(2)}));
}

namespace {

// A trace that lays another one over the event graph on an axis of -3 .. 9.
struct OverlaidTrace : Trace {
    mutable double askedHeight = -1;
    bool setupGraphOverlay(std::int64_t, double, double, double, double graphPlotHeight,
                           vec2<double>& axisRange) override
    {
        askedHeight = graphPlotHeight;
        axisRange = {-3, 9};
        return true;
    }
};

// Preferences of the test's own while it runs; the earlier ones come back after it.
struct ScratchPrefs {
    PrefStore prefs;
    PrefStore* const previous = PrefStore::current();
    ScratchPrefs() { PrefStore::setCurrent(&prefs); }
    ~ScratchPrefs() { PrefStore::setCurrent(previous); }
};

}  // namespace

// The overlay's axis at the right, its texts and its plot in dark red.
TEST(EventDetectInfoDialog, TheEventGraphLaysAnotherTraceOverOnADarkRedAxis)
{
    ScratchPrefs prefs;
    OverlaidTrace d;
    d.currentEvent = 1;
    Shown s(d);
    GraphViewNS* view = eventInfoGraphView();
    ASSERT_NE(view, nullptr);
    graph::Graph& g = *view->graph();
    ASSERT_EQ(g.yaxes.count(), 2);
    ASSERT_EQ(g.plots.count(), 2);
    const kv::Color darkRed{0.3398489356832227, 0, 0, 1};
    graph::Axis* right = g.yaxes.at(1);
    EXPECT_EQ(right->dispStart, -3);
    EXPECT_EQ(right->dispWidth, 12);
    EXPECT_EQ(graph::colorFromValue(right->textAttributes().get("NSColor")), std::optional<kv::Color>(darkRed));
    auto* over = dynamic_cast<graph::PlotXY<double, double>*>(g.plots.at(1));
    ASSERT_NE(over, nullptr);
    ASSERT_FALSE(over->seriesColors.empty());
    EXPECT_EQ(over->seriesColors[0], std::optional<kv::Color>(darkRed));
    // Asked again once the window is laid out: the graph's plot height as it is now.
    kv::qt::testing::pumpEvents(50);
    EventDetectInfoDialog::graphSetup()(s.w);
    EXPECT_GT(d.askedHeight, 0);
    EXPECT_EQ(d.askedHeight, std::abs(g.plotAreaRect().height));
    s.w.showFor(nullptr);
}

// The five events of the fixture have one shape, so their curves, the average and
// the current event lie on one another: what shows is the curve drawn last.
TEST(EventDetectInfoDialog, TheCurrentEventIsDrawnOverTheAverageAndTheOtherEvents)
{
    ScratchPrefs prefs;
    Trace d;
    d.currentEvent = 2;
    Shown s(d);
    GraphViewNS* view = eventInfoGraphView();
    ASSERT_NE(view, nullptr);
    for (const char* box : {"peakDispAverage", "peakDispAllPeaks"}) {
        auto* b = dialogtesting::child<QCheckBox>(D, box);
        ASSERT_NE(b, nullptr) << box;
        b->setChecked(true);
    }
    ASSERT_TRUE(view->tryLoadData());
    auto* curves = dynamic_cast<graph::PlotXY<double, double>*>(view->graph()->plots.at(0));
    ASSERT_NE(curves, nullptr);
    ASSERT_EQ(curves->seriesCount(), 7);
    const QImage im = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int grey = 0, blue = 0;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) {
            const QColor c = im.pixelColor(x, y);
            if (c.blue() > 180 && c.red() < 90 && c.green() < 90)
                ++blue;
            else if (std::abs(c.red() - 128) < 12 && std::abs(c.green() - 128) < 12 && std::abs(c.blue() - 128) < 12)
                ++grey;
        }
    // A curve on top is a thousand pixels or so; the scale bars' antialiased texts give a few greys.
    EXPECT_LT(blue, 100) << "the average covers the current event";
    EXPECT_LT(grey, 100) << "another event covers the current event";
    for (const char* box : {"peakDispAverage", "peakDispAllPeaks"})
        dialogtesting::child<QCheckBox>(D, box)->setChecked(false);
}

TEST(EventDetectInfoDialog, TheEventGraphShowsTheEventItsAverageAndItsMenu)
{
    ScratchPrefs prefs;
    Trace d;
    d.currentEvent = 1;
    Shown s(d);
    GraphViewNS* view = eventInfoGraphView();
    ASSERT_NE(view, nullptr);
    graph::Graph& g = *view->graph();
    // ScaleX 0 in milliseconds: -1 .. 1 ms.
    EXPECT_EQ(g.xaxes.at(0)->dispStart, -1);
    EXPECT_EQ(g.xaxes.at(0)->dispWidth, 2);
    EXPECT_EQ(g.xaxes.at(0)->unit.text, "ms");
    // A trace shown as sampled has no unfiltered values of its own to show instead.
    EXPECT_FALSE(eventtesting::enabled(D, "peakDispRawData"));
    // The average on: the average in blue and the current event; the others feed it only.
    auto* average = dialogtesting::child<QCheckBox>(D, "peakDispAverage");
    ASSERT_NE(average, nullptr);
    average->setChecked(true);
    ASSERT_TRUE(view->tryLoadData());
    auto* curves = dynamic_cast<graph::PlotXY<double, double>*>(g.plots.at(0));
    ASSERT_NE(curves, nullptr);
    EXPECT_EQ(curves->seriesCount(), 2);
    ASSERT_EQ(curves->seriesColors.size(), 2u);
    EXPECT_EQ(*curves->seriesColors[1], kv::Color::rgb(0, 0, 1));
    // ScaleX 2: -100 .. 100 ms.
    auto* scaleX = dialogtesting::child<QSpinBox>(D, "peakDispScaleX");
    ASSERT_NE(scaleX, nullptr);
    scaleX->setValue(2);
    EXPECT_EQ(g.xaxes.at(0)->dispStart, -100);
    EXPECT_EQ(g.xaxes.at(0)->dispWidth, 200);
    // The menu: the average's two items while it is shown; copying it as text.
    EXPECT_EQ(eventInfoGraphMenuTitles(),
              (std::vector<std::string>{"copy average as text",
                                        "export average wave form as a text file (msec TAG value TAG...)",
                                        "export all displayed plots to Igor"}));
    chooseEventInfoGraphMenuItem("copyAverageAsText:", 0);
    kv::host::Pasteboard* pb = kv::host::host()->generalPasteboard();
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->text().rfind("-100.000000\t ", 0), 0u);
    average->setChecked(false);
    EXPECT_EQ(eventInfoGraphMenuTitles()[0], "copy average as text (off)");
    scaleX->setValue(0);
}

// A detection run again that finds nothing leaves nothing of the earlier list:
// every field of the event shows "-", the baseline line is empty and the graph
// draws no waveform.
TEST(EventDetectInfoDialog, ADetectionThatFindsNothingClearsTheEarlierEvent)
{
    ScratchPrefs prefs;
    Trace d;
    d.currentEvent = 2;
    d.baseline.noiseSD = 0.5f;
    Shown s(d);
    GraphViewNS* view = eventInfoGraphView();
    ASSERT_NE(view, nullptr);
    graph::Graph& g = *view->graph();
    auto* curves = dynamic_cast<graph::PlotXY<double, double>*>(g.plots.at(0));
    ASSERT_NE(curves, nullptr);
    ASSERT_TRUE(view->tryLoadData());
    ASSERT_GT(curves->seriesCount(), 0);
    ASSERT_EQ(text("peakTime"), "50.0");
    ASSERT_NE(text("baseline"), "");

    d.sets[0].events.clear();  // the new detection's list: empty, the result kept
    s.w.showFor(&d);
    kv::qt::testing::pumpEvents(5);
    s.w.refresh();
    for (const char* field : {"eventNumber", "eventCount", "startIndex", "peakIndex", "endIndex", "startTime",
                              "peakTime", "endTime", "peakValue", "slope"})
        EXPECT_EQ(text(field), "-") << field;
    EXPECT_EQ(text("valueUnit"), "");
    EXPECT_EQ(text("baseline"), "");
    view->tryLoadData();
    for (std::int64_t i = 0; i < g.plots.count(); ++i)
        if (auto* p = dynamic_cast<graph::PlotXY<double, double>*>(g.plots.at(i)))
            EXPECT_EQ(p->seriesCount(), 0) << "plot " << i;
    EXPECT_TRUE(enabled("addEvent"));  // an event can be added by hand to the empty set
}
