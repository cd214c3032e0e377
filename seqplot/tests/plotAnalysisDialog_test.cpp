// The plot analysis dialog on the offscreen host (where it opens, its fields in
// the display unit, the bands dragged on the plot and Cancel) and the plot's
// display range dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include "foundation/dialogs.h"
#include "foundation/messageT.h"
#include "image/tests/DialogTesting.h"
#include "plot/graph/PlotWindowNS.h"
#include "foundation/SlideTextEditNS.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "seqplot/SeqImageDispRangeDialog.h"
#include "seqplot/SeqImagePlotAnalyzeDialog.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

namespace {

using Settings = SeqPlotAnalyze::AnalyzeSettings;

// Eleven frames one second apart in a plot window.
struct DialogPlot {
    std::unique_ptr<SeqImage> seq;
    RawPlotCommon* plot = nullptr;
    DialogPlot()
    {
        dialogtesting::installDialogHosts();
        installSeqPlots();
        installSeqPlotWindows();
        seq = std::make_unique<SeqImage>();
        EXPECT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 11, 1), 0);
        seq->fixedInterval = 1000;
        seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
        plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
        EXPECT_EQ(plot->allocateValues(true), 0);
        for (int f = 0; f < 11; ++f)
            plot->setStoredValue(0, f, 0, float(f));
        seq->timeCoursesPending = 0;
        seq->timeWindowStart = 0;
        seq->timeWindowEnd = 10;
        plot->setDisplayedYRange(0, 10);
        EXPECT_EQ(plot->openWindow(true), 0);
        kv::qt::testing::pumpEvents(20);
        Settings s;
        s.min.enabled = s.baseline.enabled = false;
        SeqPlotAnalyze::settings = s;
    }
    ~DialogPlot()
    {
        SeqPlotAnalyze::settings = Settings();
        plot->windowT::close();
        SeqPlotBase::windowMaker = nullptr;
        SeqPlotAnalyze::runDialog = nullptr;
    }
    QWidget* coreView() const
    {
        auto* ns = dynamic_cast<SeqPlotBaseNS*>(plot->controller());
        return ns ? static_cast<QWidget*>(ns->plotview()->plotCoreView()) : nullptr;
    }
    double x(double t) const { return plot->plotRect().right() * t / 10; }
};

// Presses a button of the dialog as a click does.
void press(const char* name)
{
    dialogtesting::pressAsUser("DlgSeqImagePlotAnalyze", name);
}

std::string fieldText(const char* name, const char* dialog = "DlgSeqImagePlotAnalyze")
{
    auto* e = dialogtesting::child<QLineEdit>(dialog, name);
    return e ? e->text().toStdString() : "(none)";
}

} // namespace

TEST(PlotAnalysisDialog, OpensBesideThePlotWithItsFieldsInTheDisplayUnit)
{
    DialogPlot p;
    p.seq->plotTimeUnit = -1;  // msec
    SeqPlotAnalyze::settings.max.from = 0.5;
    SeqPlotAnalyze::settings.max.to = 2;
    SeqPlotAnalyze::settings.max.averageBefore = 0.25f;
    p.plot->window()->setFrameOrigin(0, p.plot->window()->frame().y);
    SeqImagePlotAnalyzeDialog d(p.seq.get(), p.plot);
    ASSERT_TRUE(d.hasController());
    d.open();
    kv::qt::testing::pumpEvents(10);
    const kv::host::Rect dialog = d.window()->frame(), plot = p.plot->window()->frame();
    if (plot.maxX() + 2 + dialog.w <= d.window()->screenVisibleFrame().maxX())
        EXPECT_DOUBLE_EQ(dialog.minX(), plot.maxX() + 2);
    else
        EXPECT_LE(dialog.maxX(), d.window()->screenVisibleFrame().maxX());  // pulled inside the screen
    EXPECT_DOUBLE_EQ(dialog.maxY(), plot.maxY());
    EXPECT_TRUE(p.plot->dialogOpen);
    // The shown number decides the decimals: 0.5 s is 500 ms, not 500.000.
    EXPECT_EQ(fieldText("fromMax"), "500");
    EXPECT_EQ(fieldText("toMax"), "2000");
    EXPECT_EQ(fieldText("beforeMax"), "250");
    EXPECT_EQ(fieldText("durationLevel"), "50");
    auto* label = dialogtesting::child<QLabel>("DlgSeqImagePlotAnalyze", "rangeLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "range [msec]");
    struct Case {
        double shown;
        int digits, decimals;
    };
    for (const Case& c : {Case{500, 3, 0}, Case{2.5, 3, 2}, Case{0.5, 3, 3}, Case{0.00005, 3, 4}, Case{0, 3, 0}})
        EXPECT_EQ(SeqImagePlotAnalyzeDialog::fieldDecimals(c.shown, c.digits), c.decimals) << c.shown;
    d.finish(2);
    EXPECT_FALSE(p.plot->dialogOpen);
}

TEST(PlotAnalysisDialog, DraggingABandMovesAndWidensItAndItsFieldsFollow)
{
    DialogPlot p;
    Settings& s = SeqPlotAnalyze::settings;
    s.max.from = 2, s.max.to = 4;
    s.min.enabled = true;
    s.min.from = 3, s.min.to = 5;  // overlaps: the maximum comes first
    SeqImagePlotAnalyzeDialog d(p.seq.get(), p.plot);
    d.open();
    using E = kv::host::Event;
    const double y = 20, second = p.x(1);
    EXPECT_TRUE(d.plotMouse(E::MouseDown, {p.x(3.5), y}));
    EXPECT_TRUE(d.plotMouse(E::MouseDragged, {p.x(3.5) + second, y}));
    EXPECT_NEAR(s.max.from, 3, 1e-9);
    EXPECT_NEAR(s.max.to, 5, 1e-9);
    EXPECT_EQ(s.min.from, 3);
    // Straight down by 10 points: 5 points wider on each side.
    EXPECT_TRUE(d.plotMouse(E::MouseDragged, {p.x(3.5) + second, y + 10}));
    EXPECT_NEAR(s.max.from, 3 - 5 / second, 1e-9);
    EXPECT_NEAR(s.max.to, 5 + 5 / second, 1e-9);
    EXPECT_EQ(fieldText("fromMax"), stringf("%.*f", SeqImagePlotAnalyzeDialog::fieldDecimals(s.max.from, 3), s.max.from));
    EXPECT_FALSE(d.modified);
    EXPECT_TRUE(d.plotMouse(E::MouseUp, {p.x(3.5) + second, y + 10}));
    EXPECT_TRUE(d.modified);
    // Outside every band: taken, but the drag that follows goes to the plot.
    EXPECT_TRUE(d.plotMouse(E::MouseDown, {p.x(9), y}));
    EXPECT_FALSE(d.plotMouse(E::MouseDragged, {p.x(9.5), y}));
    EXPECT_FALSE(d.plotMouse(E::MouseUp, {p.x(9.5), y}));
    // Outside the core view the plot takes the press.
    EXPECT_FALSE(d.plotMouse(E::MouseDown, {-5, y}));
    d.finish(2);
}

TEST(PlotAnalysisDialog, TheModalRunTakesTheMouseOnThePlotAndCancelRestores)
{
    DialogPlot p;
    Settings& s = SeqPlotAnalyze::settings;
    s.max.from = 2, s.max.to = 6;  // inside the shown range: not moved
    installPlotAnalyzeDialog();
    QWidget* core = p.coreView();
    ASSERT_NE(core, nullptr);
    double movedTo = 0;
    auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        const QPointF at(x, 20);
        QMouseEvent e(type, at, core->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(core, &e);
    };
    dialogtesting::soonSteps("DlgSeqImagePlotAnalyze",
                             {[&] {
                                  send(QEvent::MouseButtonPress, p.x(3), Qt::LeftButton);
                                  send(QEvent::MouseMove, p.x(5), Qt::LeftButton);
                                  send(QEvent::MouseButtonRelease, p.x(5), Qt::NoButton);
                                  movedTo = s.max.to;
                              },
                              [] { press("cancel"); }});
    messageT analyze{31008};
    EXPECT_EQ(p.plot->message(&analyze), kStatusCancelled);
    EXPECT_NEAR(movedTo, 8, 0.1);  // two seconds to the right while the dialog ran
    EXPECT_EQ(s.max.from, 2);
    EXPECT_EQ(s.max.to, 6);
    EXPECT_FALSE(p.plot->dialogOpen);
    EXPECT_EQ(p.plot->results.count(), 0);

    // OK measures and reports.
    dialogtesting::soonSteps("DlgSeqImagePlotAnalyze", {[] { press("ok"); }});
    EXPECT_EQ(p.plot->message(&analyze), 0);
    EXPECT_EQ(p.plot->results.count(), 1);
    EXPECT_NE(p.plot->lastReport.find("max val"), std::string::npos);
}

// The key the context menu shows for "Analyze..." runs it from the plot window;
// the bare letter does not.
TEST(PlotAnalysisDialog, CtrlYInThePlotWindowRunsTheAnalysis)
{
    DialogPlot p;
    installPlotAnalyzeDialog();
    kv::host::Event key;
    key.type = kv::host::Event::KeyDown;
    key.keyChar = 'y';
    EXPECT_FALSE(p.plot->keyDown(key));
    EXPECT_EQ(p.plot->results.count(), 0);
    key.modifiers = kv::host::ModCommand;
    dialogtesting::soonSteps("DlgSeqImagePlotAnalyze", {[] { press("ok"); }});
    EXPECT_TRUE(p.plot->keyDown(key));
    EXPECT_EQ(p.plot->results.count(), 1);
}

// The frame interval read-out shows the interval the frames are timed by, in
// the display unit: the one assigned, else that of the frames' time table,
// with the decimals it has.
TEST(PlotDispRangeDialog, TheFrameIntervalReadOutIsTheIntervalInEffect)
{
    DialogPlot p;
    const char* const D = "DlgSeqImagePlotDispRange";
    p.seq->plotTimeUnit = 0;  // seconds
    p.seq->fixedInterval = 0;
    for (int f = 0; f < 11; ++f)
        *p.seq->frameTimeEntry(f) = std::int32_t(std::lround(500 * f / p.seq->timeUnitMs()));
    ASSERT_DOUBLE_EQ(p.seq->timeOfFrame(1), 500);
    const struct {
        float assigned;
        std::int32_t unit;
        const char* text;
    } cases[] = {
        {0, 0, "0.50"},             // 0.5 s frames of the time table
        {0, -1, "500.00"},          // in msec
        {33.6f, 0, "0.0336"},       // an assigned interval of more decimals
        {1000, 0, "1.00"},
        {2000, 1, "0.0333333333"},  // in minutes: the digits that read back as the interval
    };
    for (const auto& c : cases) {
        p.seq->fixedInterval = c.assigned;
        p.seq->plotTimeUnit = c.unit;
        SeqImageDispRangeDialog d(p.seq.get(), p.plot);
        ASSERT_TRUE(d.hasController());
        d.open();
        EXPECT_EQ(fieldText("interval", D), c.text) << c.assigned << " unit " << c.unit;
        d.setVisible(false);
    }
}

TEST(PlotDispRangeDialog, EditsApplyAtOnceButtonsSwapAndResetAndCancelRestores)
{
    DialogPlot p;
    const char* const D = "DlgSeqImagePlotDispRange";
    p.seq->plotTimeUnit = -1;
    p.seq->timeWindowEnd = 2;
    SeqImageDispRangeDialog d(p.seq.get(), p.plot);
    ASSERT_TRUE(d.hasController());
    d.open();
    EXPECT_EQ(fieldText("start", D), "0");
    EXPECT_EQ(fieldText("end", D), "2000");
    EXPECT_EQ(fieldText("interval", D), "1000.00");
    EXPECT_EQ(fieldText("max", D), "10.00");
    BioImageUtilPanelNS::install();
    d.prepareSlideEdit(d.contentView()->viewWithTag(8));
    const SlideTextEdit* te = dialogtesting::child<SlideTextEditNS>(D, "start")->slideTextEdit();
    EXPECT_EQ(te->minValue, 0);
    EXPECT_EQ(te->maxValue, 2000);  // up to the shown end, in msec
    EXPECT_EQ(te->format, "%.0f");
    auto* label = dialogtesting::child<QLabel>(D, "xAxisLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "X axis  [msec]");
    // With the width kept, a new start moves the end along.
    d.setItemInteger(17, 1);
    d.setItemString(8, "500");
    EXPECT_TRUE(d.doCommand(8));
    EXPECT_DOUBLE_EQ(p.plot->timeRange().x, 0.5);
    EXPECT_DOUBLE_EQ(p.plot->timeRange().y, 2.5);
    EXPECT_EQ(fieldText("end", D), "2500");
    EXPECT_FALSE(d.startEdit(500));  // the same start again changes nothing
    // Swapping twice gives the first orientation back.
    EXPECT_EQ(d.act(3), 1);
    EXPECT_EQ(p.plot->displayedYRange().x, 10);
    EXPECT_EQ(fieldText("min", D), "10.00");
    d.act(3);
    EXPECT_EQ(p.plot->displayedYRange().x, 0);
    // The full range turns the kept width off.
    d.act(16);
    EXPECT_EQ(p.plot->timeRange().y, 10);
    EXPECT_FALSE(d.isItemChecked(17));
    // A new frame interval rescales the time axis; Cancel puts everything back.
    d.setItemString(19, "500");
    d.act(19);
    EXPECT_EQ(p.seq->fixedInterval, 500);
    EXPECT_DOUBLE_EQ(p.plot->frameTime(2), 1.0);
    p.seq->plotTimeUnit = 0;
    EXPECT_EQ(d.act(2), kStatusCancelled);
    EXPECT_EQ(p.seq->fixedInterval, 1000);
    EXPECT_EQ(p.seq->plotTimeUnit, -1);
    EXPECT_EQ(p.plot->timeRange().x, 0);
    EXPECT_EQ(p.plot->timeRange().y, 2);
    d.setVisible(false);  // the run below opens a dialog of its own

    // From the plot's context menu item: swap, then OK keeps it.
    dialogtesting::soonSteps(D, {[&] { dialogtesting::click(D, "swap"); }, [&] { dialogtesting::click(D, "ok"); }});
    messageT m{31023};
    EXPECT_EQ(p.plot->message(&m), 0);
    EXPECT_EQ(p.plot->displayedYRange().x, 10);
}

TEST(PlotAnalysisDialog, PercentFieldsKeepTheirNumberAndUnchangedBoundsAreNoChange)
{
    DialogPlot p;
    Settings& s = SeqPlotAnalyze::settings;
    for (int round = 0; round < 3; ++round) {
        SeqImagePlotAnalyzeDialog d(p.seq.get(), p.plot);
        d.open();
        EXPECT_EQ(fieldText("rise1"), round == 0 ? "10" : "29");
        EXPECT_EQ(fieldText("durationLevel"), round == 0 ? "50" : "90");
        d.setItemString(61, "29");
        d.setItemString(58, "90");
        // The bound as it stands is no change.
        EXPECT_TRUE(d.doCommand(21));
        EXPECT_FALSE(d.modified);
        d.finish(1);
        EXPECT_EQ(s.riseLevels[0], double(0.29f));
        EXPECT_EQ(s.durationLevel, double(0.9f));
    }
}

TEST(PlotAnalysisDialog, SlideFieldsStayBetweenTheDataAndTheOtherBound)
{
    DialogPlot p;
    BioImageUtilPanelNS::install();  // the slide fields' settings, as at the program's start
    Settings& s = SeqPlotAnalyze::settings;
    s.max.from = 2, s.max.to = 6;
    SeqImagePlotAnalyzeDialog d(p.seq.get(), p.plot);
    d.open();
    auto limits = [&](const char* name, long tag) {
        auto* f = dialogtesting::child<SlideTextEditNS>("DlgSeqImagePlotAnalyze", name);
        EXPECT_NE(f, nullptr) << name;
        d.prepareSlideEdit(d.contentView()->viewWithTag(tag));
        const SlideTextEdit* te = f ? f->slideTextEdit() : nullptr;
        return te ? std::pair<double, double>{te->minValue, te->maxValue} : std::pair<double, double>{-1, -1};
    };
    EXPECT_EQ(limits("fromMax", 21), (std::pair<double, double>{0, 6}));
    EXPECT_EQ(limits("toMax", 22), (std::pair<double, double>{2, 10}));
    EXPECT_EQ(limits("beforeMax", 10), (std::pair<double, double>{0, 134217727}));
    d.finish(2);
}

// A slide with the mouse on a window bound: each step goes one entry of the
// decade table, and however far the slide goes the bound stays on its side of
// the other one.
TEST(PlotAnalysisDialog, SlidingABoundStepsThroughTheDecadesAndStopsAtTheOtherBound)
{
    DialogPlot p;
    BioImageUtilPanelNS::install();
    Settings& s = SeqPlotAnalyze::settings;
    s.max.from = 1.5, s.max.to = 6;
    SeqImagePlotAnalyzeDialog d(p.seq.get(), p.plot);
    d.open();
    auto slide = [&](const char* name, double dy) {
        auto* f = dialogtesting::child<SlideTextEditNS>("DlgSeqImagePlotAnalyze", name);
        ASSERT_NE(f, nullptr) << name;
        const QPointF at(f->width() / 2.0, f->height() / 2.0);
        const QPointF to(at.x(), dy < 0 ? dy : f->height() + dy);
        QMouseEvent down(QEvent::MouseButtonPress, at, f->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QMouseEvent drag(QEvent::MouseMove, to, f->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent up(QEvent::MouseButtonRelease, to, f->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(f, &down);
        QCoreApplication::sendEvent(f, &drag);
        QCoreApplication::sendEvent(f, &up);
    };
    struct Case {
        const char* field;
        double dy;  // above the field (negative) steps up, below it steps down
        const char* shown;
        double from, to;
    };
    const Case cases[] = {
        {"fromMax", -1, "1.6", 1.6, 6},    // one step: the next mantissa of 1.0, 1.1 ... 1.9, 2 ... 9
        {"fromMax", -9, "2.0", 2.0, 6},    // four steps: 1.7 1.8 1.9 2.0
        {"fromMax", -300, "6.0", 6, 6},    // far past the end of the window: stops at its end
        {"fromMax", 6, "3.0", 3, 6},       // three steps down: 5 4 3
        {"toMax", 300, "3.0", 3, 3},       // the end slid down far stops at the start
        {"toMax", -1, "4.0", 3, 4},        // and one step up again
        {"toMax", -600, "10.0", 3, 10},    // the end of the data
    };
    for (const Case& c : cases) {
        slide(c.field, c.dy);
        EXPECT_EQ(fieldText(c.field), c.shown) << c.field << " " << c.dy;
        EXPECT_NEAR(s.max.from, c.from, 1e-6) << c.field << " " << c.dy;
        EXPECT_NEAR(s.max.to, c.to, 1e-6) << c.field << " " << c.dy;
        EXPECT_LE(s.max.from, s.max.to);
    }
    d.finish(2);
}

// The refresh control brings the dialog in line with settings changed meanwhile
// and counts as a change.
TEST(PlotAnalysisDialog, TheRefreshControlShowsTheSettingsAgainAndCountsAsAChange)
{
    DialogPlot p;
    Settings& s = SeqPlotAnalyze::settings;
    SeqImagePlotAnalyzeDialog d(p.seq.get(), p.plot);
    d.open();
    ASSERT_TRUE(d.isItemChecked(5));
    bool shownBefore = true, shownAfter = true, modifiedBefore = true;
    dialogtesting::soonSteps("DlgSeqImagePlotAnalyze", {[&] {
                                                            s.max.enabled = false;
                                                            shownBefore = d.isItemChecked(5);
                                                            modifiedBefore = d.modified;
                                                            press("refresh");
                                                            shownAfter = d.isItemChecked(5);
                                                        },
                                                        [] { press("cancel"); }});
    EXPECT_EQ(d.runModal(), 2);
    EXPECT_TRUE(shownBefore);
    EXPECT_FALSE(modifiedBefore);
    EXPECT_FALSE(shownAfter);
    EXPECT_TRUE(d.modified);
    d.finish(2);
}

// A quit asked while the display range dialog waits (Ctrl+Q, the session's
// end) ends it as its Cancel, even when the quit asks again each time the
// dialog returns, as it does until no dialog waits: the dialog gives the
// plot back as it was and returns, and the quit goes on.
TEST(PlotDispRangeDialog, AQuitWhileItWaitsEndsItAsCancel)
{
    DialogPlot p;
    const char* const D = "DlgSeqImagePlotDispRange";
    p.seq->timeWindowEnd = 2;
    int asked = 0;
    bool quitWentOn = false;
    std::function<void()> quit = [&] {
        // The program's quit: while a dialog waits it ends it and asks again afterwards.
        if (dialogWaits() && ++asked < 50) {
            afterDialogsEnd(quit);
            return;
        }
        if (asked >= 50) {
            dialogtesting::click(D, "cancel");  // it never ended: the user gives up
            return;
        }
        quitWentOn = true;
    };
    dialogtesting::soonSteps(D, {[&] {
                                    dialogtesting::click(D, "swap");
                                    QTimer::singleShot(30, [&] { quit(); });
                                }});
    messageT m{31023};
    EXPECT_EQ(p.plot->message(&m), kStatusCancelled);
    for (int i = 0; i < 50 && !quitWentOn; ++i)
        kv::qt::testing::pumpEvents(10);
    EXPECT_TRUE(quitWentOn);
    EXPECT_EQ(asked, 1) << "the dialog came back after the quit had ended it";
    EXPECT_EQ(p.plot->displayedYRange().x, 0) << "Cancel gives the range back";
}

// "Analyze..." chosen again from the plot's menu while its dialog waits brings
// that dialog forward instead of opening a second one over it.
TEST(PlotAnalysisDialog, ChosenAgainWhileItWaitsTheOpenOneComesForward)
{
    DialogPlot p;
    installPlotAnalyzeDialog();
    const char* const D = "DlgSeqImagePlotAnalyze";
    auto shown = [D] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->objectName() == D && w->isVisible();
        return n;
    };
    int again = -1, shownMost = 0;
    // Whatever opened is answered OK in the end, innermost first.
    auto* answer = new QTimer(kv::qt::testing::testScope());
    QObject::connect(answer, &QTimer::timeout, answer, [&] {
        shownMost = std::max(shownMost, shown());
        if (again == -1)
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == D && w->isVisible())
                if (auto* ok = w->findChild<QAbstractButton*>("ok"))
                    ok->click();
    });
    answer->start(300);
    dialogtesting::soonSteps(D, {[&] {
        messageT m{31008};
        again = 0;
        again = p.plot->message(&m);  // the plot's menu: Analyze... again
        shownMost = std::max(shownMost, shown());
    }});
    messageT m{31008};
    EXPECT_EQ(p.plot->message(&m), 0);
    delete answer;
    EXPECT_EQ(again, kStatusCancelled);
    EXPECT_EQ(shownMost, 1) << "a second Analyze dialog opened over the first";
    EXPECT_EQ(p.plot->results.count(), 1);
}
