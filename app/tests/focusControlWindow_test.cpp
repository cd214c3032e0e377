// The focus control window of a camera dialog with a simulated focus drive: the
// z-stack fields, the exposure-adjust curve and its plot, the autofocus panel's
// method pop-up and its two configuration dialogs.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "acquisition/camera/BioImageDialog.h"
#include "acquisition/camera/FocusControlDialogNS.h"
#include "devices/FocusDrive.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "image/tests/KeptState.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/plotXY.h"

namespace qtt = kv::qt::testing;

namespace {

// Fixture of all the tests below. SetUp registers the drive as the global focus device and
// connects it, so each test begins with a connected drive. The drive is a member and outlives
// TearDown, which takes the global pointer back and deletes the dialogs before the members are
// destroyed.
struct FocusWindow : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    OwnPrefs prefs;
    FocusDrive drive;
    void SetUp() override
    {
        qtt::host();
        kv::qt::installDialogHost();
        // Set before any window is opened, since the tests look their controls up by the tags and
        // object names of the loaded dialogs.
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        makeCameraDialogs();
        deviceGlobals::focusDevice = &drive;
        drive.connect();
    }
    void TearDown() override
    {
        // The global points into this fixture, so it must not stay set once the test object is
        // gone. The dialogs are deleted with no focus device registered.
        deviceGlobals::focusDevice = nullptr;
        deleteCameraDialogs();
    }
    BioImageDialog& d0() { return *cameraDialog(0); }
    // Null when the controller is missing or is no wincNS; control() hands that null on to
    // childWithTag.
    QWidget* top()
    {
        auto* c = dynamic_cast<wincNS*>(d0().focusControl.controller());
        return c ? c->widget() : nullptr;
    }
    QWidget* control(long tag) { return wincNS::childWithTag(top(), tag); }
    QLineEdit* field(long tag) { return qobject_cast<QLineEdit*>(control(tag)); }
    // Types a value into a field and ends the edit, as Return would.
    void type(long tag, const char* text)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // next line. The signal is emitted by hand because setText does not send editingFinished.
        QLineEdit* e = field(tag);
        ASSERT_NE(e, nullptr) << tag;
        e->setText(text);
        Q_EMIT e->editingFinished();
    }
    std::string shown(long tag)
    {
        // A tag may belong to an edit field or to a label. With neither, "?" makes a text
        // comparison fail, while std::stod on it throws.
        if (auto* e = field(tag))
            return e->text().toStdString();
        if (auto* l = qobject_cast<QLabel*>(control(tag)))
            return l->text().toStdString();
        return "?";
    }
};

// Runs each step from the dialog's own modal loop once the named dialog shows.
void whenDialogShows(const char* name, std::function<void(QWidget&)> step)
{
    // The lambda holds a share of its own function object, because the timers call it after
    // whenDialogShows has returned.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [name, step, poll] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == name) {
                // The return right after the step ends the polling, so a step runs at most once.
                // Steps capture the test's locals by reference, which works because the test is
                // still inside the blocking dialog call then.
                step(*w);
                return;
            }
        QTimer::singleShot(10, *poll);
    };
    // Only queues the first look: call this before the call that opens the dialog, whose event
    // loop then fires the timer.
    QTimer::singleShot(0, *poll);
}

} // namespace

TEST_F(FocusWindow, OpensHiddenListedInTheWindowMenuAndTakesTheStackFromItsFields)
{
    BioImageDialog::FocusControl& w = d0().focusControl;
    ASSERT_EQ(w.openFocusControlWindow(), 0);
    ASSERT_NE(dynamic_cast<FocusControlDialogNS*>(w.controller()), nullptr);
    EXPECT_EQ(w.window()->title(), "focus control");
    EXPECT_FALSE(w.window()->isVisible());
    messageT entry;
    entry.code = 30065;
    // The answer comes back in the message itself: the handler returns 0 and fills entry.object.
    EXPECT_EQ(w.message(&entry), 0);
    EXPECT_TRUE(entry.object.contains("window"));
    EXPECT_EQ(qobject_cast<QAbstractButton*>(control(1))->isChecked(), true) << "the drive is connected";
    EXPECT_FALSE(control(30)->isEnabled()) << "this drive runs no stack by itself";

    type(5, "0");
    type(7, "10");
    type(11, "3");
    // Planes are the whole steps that fit plus one: 10 / 3 gives 3 steps, so 4 planes.
    EXPECT_EQ(shown(9), "4") << "start 0, end 10, step 3";
    // The other way round, a typed plane count sets the step: 10 / (6 - 1) = 2.
    type(9, "6");
    EXPECT_EQ(shown(11), "2");
    type(11, "0");
    EXPECT_EQ(shown(11), "0.1") << "a step of 0 becomes 0.1";
    // The corrected step is what counts: 10 / 0.1 + 1 = 101.
    EXPECT_EQ(shown(9), "101");
    type(11, "2.5");
    qobject_cast<QAbstractButton*>(control(20))->click();
    d0().focusControl.prepareZStack(d0().fullImage);
    // 10 / 2.5 + 1 = 5 planes.
    EXPECT_EQ(d0().fullImage.planeCount, 5) << "snaps take the stack of the fields";
    EXPECT_FLOAT_EQ(d0().fullImage.zStepUm, 2.5f);
    d0().focusControl.prepareZStack(d0().liveSequence);
    EXPECT_EQ(d0().liveSequence.planeCount, 1) << "the time lapse does not";

    // A typed position moves the connected drive; nothing changes while a recording runs.
    type(3, "42");
    // The drive arrives only while events are handled, so the test pumps them. Comparing floats
    // exactly works here because 42 has an exact float value.
    kv::qt::testing::pumpUntil([&] { return drive.currentValue == 42.0f; }, 30000);
    EXPECT_FLOAT_EQ(drive.currentValue, 42.0f);
    // Only the state bit is set, no recording runs. The refused edit must restore both the text
    // and zEnd, and the bit is cleared again before the dialogs are deleted.
    d0().setStateBits(camState::recording);
    type(7, "50");
    EXPECT_EQ(shown(7), "10") << "the typing is undone";
    EXPECT_EQ(w.zEnd, 10);
    d0().clearStateBits(camState::recording);
}

TEST_F(FocusWindow, FitsLambdaAndPlotsTheExposureCurveOverTheStack)
{
    BioImageDialog::FocusControl& w = d0().focusControl;
    ASSERT_EQ(w.openFocusControlWindow(), 0);
    type(5, "0");
    type(7, "100");
    auto* from = top()->findChild<QLineEdit*>("adjustFrom");
    auto* to = top()->findChild<QLineEdit*>("adjustTo");
    ASSERT_TRUE(from && to);
    from->setText("20");
    Q_EMIT from->editingFinished();
    to->setText("80");
    Q_EMIT to->editingFinished();
    EXPECT_EQ(Pref(kv::Value("FocusControlExposeAdjustFrom")).value().doubleValue(), 20);
    type(53, "0");
    qobject_cast<QAbstractButton*>(control(51))->click();
    // The exposure grows as From * exp(z / lambda). To reach 80 from 20 over a depth of 100,
    // lambda must be 100 / ln(80 / 20), about 72.13.
    const double lambda = 100 / std::log(4.0);
    EXPECT_NEAR(Pref(kv::Value("FocusControlExposeAdjustLambda")).value().doubleValue(), lambda, 1e-9);
    // The preference keeps the full double, the field a rounded text, hence the wider tolerance.
    EXPECT_NEAR(std::stod(shown(55)), lambda, 1e-3) << "the field shows the fitted lambda";
    EXPECT_NEAR(std::stod(shown(54)), 20, 1e-3) << "beta = From at depth 0";

    // The plot: a point per pixel of the plot area, from 20 at the start to 80 at the end.
    auto* c = dynamic_cast<FocusControlDialogNS*>(w.controller());
    GraphViewNS* plot = c->aomPlot();
    ASSERT_NE(plot, nullptr);
    c->boxAOM()->resize(c->boxAOM()->size());
    // Shown and laid out before loading, because the number of points follows the width of the
    // plot.
    w.setVisible(true);
    QApplication::processEvents();
    ASSERT_TRUE(plot->tryLoadData());
    auto* curve = dynamic_cast<graph::PlotXY<double, double>*>(plot->graph()->plots.at(0));
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->seriesCount(), 1);
    const heapT<double>& y = *curve->seriesValues.at(0);
    // Stops on a curve too short to have two ends, before y[0] and y[count - 1] are read.
    ASSERT_GE(y.count(), 2);
    EXPECT_GT(y.count(), 100) << "about a point per pixel across";
    EXPECT_LE(y.count(), plot->width());
    EXPECT_NEAR(y[0], 20, 1e-9);
    EXPECT_NEAR(y[y.count() - 1], 80, 1e-9);
    // The y axis spans 0 to 100 although the curve only covers 20 to 80; the x axis spans the
    // stack's depth.
    EXPECT_EQ(plot->graph()->yaxes.at(0)->dispStart, 0);
    EXPECT_EQ(plot->graph()->yaxes.at(0)->dispWidth, 100);
    EXPECT_EQ(plot->graph()->xaxes.at(0)->dispWidth, 100);

    // Equal From and To refuse the fit: lambda stays.
    to->setText("20");
    Q_EMIT to->editingFinished();
    qobject_cast<QAbstractButton*>(control(52))->click();
    // ln(20 / 20) is 0 and would be the divisor, so the value fitted from 20 and 80 has to
    // survive.
    EXPECT_NEAR(Pref(kv::Value("FocusControlExposeAdjustLambda")).value().doubleValue(), lambda, 1e-9);
}

TEST_F(FocusWindow, TheAutofocusPanelOffersTheMethodsAndEnablesByTheOffset)
{
    BioImageDialog::FocusControl& w = d0().focusControl;
    ASSERT_EQ(w.openFocusControlWindow(), 0);
    auto* popup = qobject_cast<QComboBox*>(control(110));
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->count(), 2) << "no ZDC unit here";
    EXPECT_EQ(popup->itemText(0).toStdString(), "normalized variance (suitable to transmit optics)");
    EXPECT_EQ(popup->itemText(1).toStdString(), "autocorelation (suitable to fluorescence)");
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_EQ(control(105)->toolTip().toStdString(), "Conditions for software autofocus are selected.");
    EXPECT_TRUE(control(102)->isEnabled());
    EXPECT_FALSE(control(104)->isEnabled()) << "the offset is measured first";
    EXPECT_FALSE(control(103)->isEnabled()) << "no offset to clear";

    BioImageDialog::AutofocusT& af = d0().autofocus;
    // Written straight into the autofocus state, past the controls, so they follow only after
    // updateFocusControls.
    af.needsOffset = false;
    af.offsetUm = 2;
    w.updateFocusControls();
    EXPECT_TRUE(control(104)->isEnabled());
    EXPECT_TRUE(control(103)->isEnabled());
    d0().setStateBits(camState::busy);
    w.updateFocusControls();
    EXPECT_FALSE(control(102)->isEnabled()) << "a software search needs the camera";
    EXPECT_FALSE(control(104)->isEnabled());
    d0().clearStateBits(camState::busy);

    popup->setCurrentIndex(1);
    // setCurrentIndex does not send activated, which Qt keeps for a user's choice. The index is
    // not the method number: entry 1 stores method 3.
    Q_EMIT popup->activated(1);
    EXPECT_EQ(af.method, 3);
    EXPECT_EQ(Pref(kv::Value("Autofocus_method")).value().doubleValue(), 3);
    EXPECT_EQ(af.offsetUm, 0) << "a method change clears the offset";
    EXPECT_TRUE(af.needsOffset);
    EXPECT_EQ(popup->currentIndex(), 1);

    qobject_cast<QAbstractButton*>(control(106))->click();
    EXPECT_TRUE(af.snapAutofocus);
    qobject_cast<QAbstractButton*>(control(107))->click();
    EXPECT_TRUE(d0().liveSequence.periodicAutofocus);
    type(108, "45");
    EXPECT_EQ(d0().liveSequence.autofocusIntervalSec, 45);
}

TEST_F(FocusWindow, TheSoftwareConfigurationDialogKeepsItsFieldsOnlyOnOK)
{
    ASSERT_EQ(d0().focusControl.openFocusControlWindow(), 0);
    BioImageDialog::AutofocusT& af = d0().autofocus;
    // Typing into a field does not end the dialog; OK takes the fields and the area.
    std::string startShown, minShown;
    // Must be queued before configure(), which returns only when the dialog has ended.
    whenDialogShows("DialogAutofocusConfig", [&](QWidget& d) {
        auto* start = qobject_cast<QLineEdit*>(wincNS::childWithTag(&d, 7));
        auto* minimum = qobject_cast<QLineEdit*>(wincNS::childWithTag(&d, 9));
        startShown = start->text().toStdString();
        minShown = minimum->text().toStdString();
        start->clear();
        // Real key presses, unlike type(), so that a dialog ending during the typing would show
        // up.
        QTest::keyClicks(start, "20");
        minimum->clear();
        QTest::keyClicks(minimum, "1.5");
        d.findChild<QRadioButton*>("regionThird")->setChecked(true);
        // The click waits for the next turn of the event loop, so the step has returned before the
        // dialog closes.
        QTimer::singleShot(0, [&d] { qobject_cast<QAbstractButton*>(wincNS::childWithTag(&d, 1))->click(); });
    });
    EXPECT_EQ(af.configure(), 0);
    EXPECT_EQ(startShown, "10.0");
    EXPECT_EQ(minShown, "0.4");
    EXPECT_EQ(af.startRangeUm, 20);
    EXPECT_EQ(af.minRangeUm, 1.5);
    // The middle choice, regionThird, is stored as 2.
    EXPECT_EQ(af.region, 2);

    whenDialogShows("DialogAutofocusConfig", [&](QWidget& d) {
        auto* start = qobject_cast<QLineEdit*>(wincNS::childWithTag(&d, 7));
        start->clear();
        QTest::keyClicks(start, "99");
        d.findChild<QRadioButton*>("regionEntire")->setChecked(true);
        QTimer::singleShot(0, [&d] { qobject_cast<QAbstractButton*>(wincNS::childWithTag(&d, 2))->click(); });
    });
    // Cancel returns 257, and 99 and the entire region are dropped: the values accepted by the
    // first dialog remain.
    EXPECT_EQ(af.configure(), 257);
    EXPECT_EQ(af.startRangeUm, 20);
    EXPECT_EQ(af.region, 2);
}

TEST_F(FocusWindow, TheZdcDialogStoresTheObjectiveAtOnceAndCancelPutsItBack)
{
    BioImageDialog::AutofocusT& af = d0().autofocus;
    // A known starting value, different from the one chosen below, so that the restoring can be
    // seen.
    UserDefault(kv::Value("OlympusZDCAFTBL")).setValue(kv::Value(std::int64_t(19)));
    int items = 0;
    long storedMeanwhile = 0;
    std::string upTip;
    whenDialogShows("DialogAutofocusConfig zdc", [&](QWidget& d) {
        auto* popup = qobject_cast<QComboBox*>(wincNS::childWithTag(&d, 10));
        items = popup->count();
        upTip = wincNS::childWithTag(&d, 7)->toolTip().toStdString();
        // An entry not found gives -1, which selects nothing, and the check for 41 fails.
        const int i = popup->findText("UPLSAPO 60X W");
        popup->setCurrentIndex(i);
        Q_EMIT popup->activated(i);
        // Reads the stored value while the dialog is still open, then cancels. It runs after the
        // step has returned, so it may use the test's locals and the dialog, but not popup or i.
        QTimer::singleShot(0, [&, &dd = d] {
            storedMeanwhile = long(UserDefault(kv::Value("OlympusZDCAFTBL")).value().doubleValue());
            qobject_cast<QAbstractButton*>(wincNS::childWithTag(&dd, 2))->click();
        });
    });
    EXPECT_EQ(BioImageDialog::AutofocusT::hooks().configDialog(af, true), 257);
    EXPECT_EQ(items, 43);
    EXPECT_EQ(upTip, "autofocus search upto this distance.");
    EXPECT_EQ(storedMeanwhile, 41);
    // 41 was stored while the dialog was open; Cancel brings back 19.
    EXPECT_EQ(long(UserDefault(kv::Value("OlympusZDCAFTBL")).value().doubleValue()), 19);
    EXPECT_EQ(Pref(kv::Value("Autofocus_ZDC_downwardSearchRangeUm")).value().doubleValue(), 300);
}

TEST_F(FocusWindow, TheArduinoWheelStepsTheFocusFromWhereItIs)
{
    BioImageDialog::FocusControl& w = d0().focusControl;
    ASSERT_EQ(w.openFocusControlWindow(), 0);
    auto* c = dynamic_cast<FocusControlDialogNS*>(w.controller());
    ASSERT_NE(c, nullptr);
    // Sets the position without a move, so the wheel's 5 counts from 10 and must end at 15.
    drive.currentValue = 10;
    ArduinoMouseEvent wheel{};
    wheel.wheel = 5;
    c->arduinoMouseEvent(&wheel);
    kv::qt::testing::pumpUntil([&] { return drive.currentValue == 15.0f; }, 30000);
    EXPECT_FLOAT_EQ(drive.currentValue, 15.0f);
    EXPECT_EQ(shown(3), "15");
    ArduinoMouseEvent still{};
    c->arduinoMouseEvent(&still);
    QApplication::processEvents();
    EXPECT_FLOAT_EQ(drive.currentValue, 15.0f) << "no wheel, no move";
    drive.disconnect();
    wheel.wheel = -2;
    c->arduinoMouseEvent(&wheel);
    QApplication::processEvents();
    // 15 - 2 = 13, reached without pumpUntil because no move has to be waited for.
    EXPECT_FLOAT_EQ(drive.currentValue, 13.0f) << "a disconnected drive takes the value as it is";
}
