// The peak dialogs on the offscreen host: the peak dialog's window shows the
// current peak and stores what the user enters, the note output and Igor
// export dialogs store on OK and keep everything on Cancel, and the colour
// picker hands back the chosen colour.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <functional>
#include <vector>

#include "ad/AdPeakDialog.h"
#include "ad/AdPeakDialogNS.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/AdPreferences.h"
#include "bridges/igor.h"
#include "foundation/alert.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/recordingUrlOpener.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// Searches all descendants of `in`, at any depth, and returns the first one of type W whose
// dynamic "tag" property has the wanted number. A widget without that property reads as 0, so only
// nonzero tags tell widgets apart. The result is null when nothing matches.
template <class W>
W* tagged(QWidget* in, int tag)
{
    for (W* w : in->findChildren<W*>())
        if (w->property("tag").toInt() == tag)
            return w;
    return nullptr;
}

// Runs act on the modal dialog once it is up.
void whenModal(std::function<void(QWidget*)> act)
{
    // Must be called before the call that opens the dialog: that call blocks, and its own event
    // loop then fires this zero timer. `act` has to close the dialog, or the blocking call never
    // returns. A failing ASSERT leaves only the lambda, not the test.
    QTimer::singleShot(0, [act] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_TRUE(w);
        act(w);
    });
}

// In the note output and Igor export dialogs, tag 1 is the button that accepts and tag 2 the one
// that cancels. A missing button ends this helper only; the calling test runs on.
void click(QWidget* dialog, int tag)
{
    QPushButton* b = tagged<QPushButton>(dialog, tag);
    ASSERT_TRUE(b) << tag;
    b->click();
}

void enter(QLineEdit* e, const QString& text)
{
    ASSERT_TRUE(e);
    e->setText(text);
    // setText does not emit editingFinished, so it is emitted by hand, after the text is in place,
    // for the handlers to read the new value.
    Q_EMIT e->editingFinished();
}

TEST(AdPeakDialogWindow, ShowsTheCurrentPeakAndStoresWhatIsEntered)
{
    kv::qt::testing::host();
    installAdPeakDialogs();
    AdPeak r(7);
    r.setChannelCount(1);
    r.setDivider(100);
    r.setPointCount(2000);
    r.channels[0].scale = 1;
    ASSERT_EQ(r.allocateData(), 0);
    r.setLoaded(true);
    AdPeakPlotIgor plot(&r);
    std::int32_t current = 0;
    AdPeakControls peaks(r, plot, current);
    peaks.windowVisible = [] { return true; };
    peaks.windowTitle = [] { return std::string("cell3"); };
    peaks.peakDialogOn = true;
    AdPeak::Peak& p = r.peak(0);
    p.channel = 0;
    p.type = AdPeak::positivePeak;
    // Start 40 and width 30, which fields 13 and 14 are expected to show below.
    p.measureWindow = {&r, 40, 30};

    // The dialog is a single shared instance that all these window tests reuse, so what one test
    // leaves in it is seen by the next.
    AdPeakDialog& d = AdPeakDialog::shared();
    ASSERT_TRUE(d.loadWindow());
    auto* w = dynamic_cast<QWidget*>(d.controls);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->objectName(), "DialogPeak");
    peaks.refreshPeakDialog(true);
    kv::qt::testing::pumpEvents(20);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "cell3");
    // The controls show the peak: its type, channel and measure window.
    EXPECT_EQ(tagged<QComboBox>(w, 5)->currentData().toInt(), AdPeak::positivePeak);
    EXPECT_EQ(tagged<QComboBox>(w, 3)->currentIndex(), 1);
    EXPECT_EQ(tagged<QLineEdit>(w, 13)->text(), "40");
    EXPECT_EQ(tagged<QLineEdit>(w, 14)->text(), "30");
    // What the user enters is stored, with the lower bounds of the fields.
    enter(tagged<QLineEdit>(w, 14), "12.5");
    EXPECT_DOUBLE_EQ(p.measureWindow.width, 12.5);
    // A start below zero is stored as 0, and the field's text is rewritten to match, so that it
    // does not go on showing -3.
    enter(tagged<QLineEdit>(w, 13), "-3");
    EXPECT_DOUBLE_EQ(p.measureWindow.start, 0);
    EXPECT_EQ(tagged<QLineEdit>(w, 13)->text(), "0");
    QComboBox* type = tagged<QComboBox>(w, 5);
    type->setCurrentIndex(type->findData(int(AdPeak::negativePeak)));
    // A change of index made in code does not emit activated, which Qt keeps for the user's own
    // choice, so the test emits it.
    Q_EMIT type->activated(type->currentIndex());
    EXPECT_EQ(p.type, AdPeak::negativePeak);
    // Closing the window switches the record's peak switch off and hides it.
    w->close();
    kv::qt::testing::pumpEvents(20);
    EXPECT_FALSE(peaks.peakDialogOn);
    EXPECT_FALSE(w->isVisible());
    // The shared dialog outlives this test's local objects, so its pointer is cleared before they
    // are destroyed.
    d.record = nullptr;
}

// The panel's "?" opens the manual's section on peaks.
TEST(AdPeakDialogWindow, TheQuestionMarkOpensTheManualOnPeaks)
{
    kv::qt::testing::host();
    installAdPeakDialogs();
    kdtest::RecordingUrlOpener browser;
    kdtest::UseAsCurrent<kv::UrlOpener> useBrowser(browser);
    AdPeakDialog& d = AdPeakDialog::shared();
    ASSERT_TRUE(d.loadWindow());
    auto* w = dynamic_cast<QWidget*>(d.controls);
    ASSERT_TRUE(w);
    QAbstractButton* help = kv::qt::testing::helpButton(w);
    ASSERT_NE(help, nullptr);
    help->click();
    // An ASSERT, because the next line indexes the list and needs the entry to exist.
    ASSERT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(browser.urls[0], helpPageUrl("electrophysiology.html#peakDetect"));
}

TEST(AdPeakDialogWindow, TheRowLabelsDragThePeakAndTheBaseline)
{
    kv::qt::testing::host();
    installAdPeakDialogs();
    AdPeak r(7);
    r.setChannelCount(1);
    AdPeakPlotIgor plot(&r);
    std::int32_t current = 0;
    AdPeakControls peaks(r, plot, current);
    peaks.windowVisible = [] { return true; };
    peaks.windowTitle = [] { return std::string("cell3"); };
    peaks.peakDialogOn = true;
    r.peak(0).channel = 0;
    r.peak(0).type = AdPeak::positivePeak;
    std::vector<int> begun;
    int moves = 0, ends = 0;
    // Captured by reference in beginPeakDrag, so setting it to false later makes the next drag be
    // refused without installing a new callback.
    bool starts = true;
    peaks.beginPeakDrag = [&](int which) {
        begun.push_back(which);
        return starts;
    };
    peaks.dragPeak = [&] { ++moves; };
    peaks.endPeakDrag = [&] { ++ends; };
    AdPeakDialog& d = AdPeakDialog::shared();
    ASSERT_TRUE(d.loadWindow());
    auto* w = dynamic_cast<QWidget*>(d.controls);
    ASSERT_TRUE(w);
    peaks.refreshPeakDialog(true);
    kv::qt::testing::pumpEvents(20);
    // Sends press, a move 9 pixels down, and release. sendEvent delivers at once, so the counters
    // are up to date when this returns, with no events to pump. As Qt has it, the move names no
    // button but lists the left one as held, and the release no longer lists it.
    auto drag = [&](int tag) {
        QPushButton* b = tagged<QPushButton>(w, tag);
        ASSERT_TRUE(b) << tag;
        const QPointF at(4, 4);
        QMouseEvent press(QEvent::MouseButtonPress, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(b, &press);
        QMouseEvent move(QEvent::MouseMove, at + QPointF(0, 9), b->mapToGlobal(at + QPointF(0, 9)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(b, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, at, b->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(b, &release);
    };
    // Row 8 drags the peak (0), row 7 the baseline (1).
    drag(8);
    drag(7);
    EXPECT_EQ(begun, (std::vector<int>{0, 1}));
    // One move and one end for each of the two drags.
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(ends, 2);
    // Where no drag starts, nothing follows the mouse.
    starts = false;
    drag(8);
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(ends, 2);
    w->close();
    kv::qt::testing::pumpEvents(20);
    d.record = nullptr;
}

TEST(AdPeakDialogWindow, TheStoredFrameIsThePanelsOwnOnceItHasAWindow)
{
    kv::qt::testing::host();
    installAdPeakDialogs();
    AdPeakDialog& d = AdPeakDialog::shared();
    ASSERT_TRUE(d.loadWindow());
    auto* w = dynamic_cast<QWidget*>(d.controls);
    ASSERT_TRUE(w);
    // A copy, not a reference: the preferences are shared state and are put back at the end.
    const AdWindowPrefsExtra kept = adWindowPrefsExtra();
    // Values unlike the window's position, so the check on the left edge can tell which of the two
    // was written.
    adWindowPrefsExtra().panelX = 5;
    adWindowPrefsExtra().panelY = 6;
    w->setGeometry(120, 80, 300, 200);
    std::uint8_t b[kAdWindowPrefsSize];
    writeAdWindowPrefs(b);
    // The expected values come from the geometry the window really has, which may differ from the
    // one asked for.
    const QRect g = w->geometry();
    // Reads a signed 16-bit value in native byte order; memcpy avoids an unaligned access into the
    // byte buffer.
    auto field = [&](std::size_t at) {
        std::int16_t v;
        std::memcpy(&v, b + at, 2);
        return int(v);
    };
    // Top, left, bottom, right of the window's content.
    EXPECT_EQ(field(312), g.y());
    EXPECT_EQ(field(314), g.x());
    // The bottom is y plus height, for instance 80 + 200 = 280. QRect::bottom() would give 279.
    EXPECT_EQ(field(316), g.y() + g.height());
    EXPECT_EQ(field(318), g.x() + g.width());
    EXPECT_NE(field(314), 5);
    adWindowPrefsExtra() = kept;
}

TEST(AdPeakDialogWindow, ColourPickerHandsBackTheChosenColour)
{
    kv::qt::testing::host();
    PeakColour c{0xFFFF, 0, 0};
    whenModal([](QWidget* w) {
        auto* picker = qobject_cast<QColorDialog*>(w);
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->currentColor(), QColor(255, 0, 0));
        picker->setCurrentColor(QColor(0, 128, 255));
        picker->accept();
    });
    ASSERT_TRUE(pickPeakColour(c));
    // Each 8-bit component is widened by 257, so 255 becomes 0xFFFF and 128 becomes 32896.
    EXPECT_EQ(c, (PeakColour{0, 128 * 257, 0xFFFF}));
    whenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(pickPeakColour(c));
    EXPECT_EQ(c, (PeakColour{0, 128 * 257, 0xFFFF}));
}

TEST(AdPeakDialogWindow, NoteOutputTakesTheTimeZeroOnOkAndKeepsItOnCancel)
{
    kv::qt::testing::host();
    installAdPeakDialogs();
    AdPeakPlot plot;
    // Serves both ways: its values fill the fields, and accepting writes the edited ones back.
    AdPeakPlot::NoteRequest request{"A0012345678", 95};
    whenModal([](QWidget* w) {
        EXPECT_EQ(w->objectName(), "DialogPeakPlotNoteOut");
        EXPECT_EQ(tagged<QLineEdit>(w, 6)->text(), "A0012345678");
        EXPECT_EQ(tagged<QLineEdit>(w, 7)->text(), "95");
        tagged<QLineEdit>(w, 6)->setText("B7");
        tagged<QLineEdit>(w, 7)->setText("120");
        click(w, 1);
    });
    ASSERT_TRUE(AdPeakPlot::noteDialog(plot, request));
    EXPECT_EQ(request.timeZeroId, "B7");
    EXPECT_EQ(request.timeZeroSeconds, 120);
    whenModal([](QWidget* w) {
        // Edited before cancelling, so the 120 checked afterwards proves that the edit was
        // dropped.
        tagged<QLineEdit>(w, 7)->setText("5");
        click(w, 2);
    });
    EXPECT_FALSE(AdPeakPlot::noteDialog(plot, request));
    EXPECT_EQ(request.timeZeroSeconds, 120);
}

TEST(AdPeakDialogWindow, IgorExportStoresItsSettingsOnOkAndKeepsThemOnCancel)
{
    kv::qt::testing::host();
    installAdPeakDialogs();
    AdPeak rec(7);
    rec.setChannelCount(1);
    rec.channels[0].scale = 1;
    rec.setFilePath("/tmp/cell3.dta");
    AdPeak::Peak& p = rec.peak(0);
    p.channel = 0;
    p.type = AdPeak::positivePeak;
    AdPeakPlotIgor plot(&rec);
    plot.enabled = 1;
    // Adds three units at times 1000, 1060 and 1120 with levels 100, 101 and 102, reusing one
    // record. Only the first peak is given values, which decides which peak boxes are enabled
    // below.
    for (int i = 0; i < 3; ++i) {
        rec.exp_time = 1000 + 60 * i;
        p.peakLevel = std::int16_t(100 + i);
        p.measuredOk = true;
        ASSERT_EQ(plot.addUnit(rec), 0);
    }
    // The settings are shared, so they start from their defaults here; the 300 and the ticked
    // boxes expected below depend on that.
    sharedPeakPlotExportSettings() = PeakPlotExportSettings();
    igor::RecordingChannel igor;
    igor::setChannel(&igor);

    // Cancel: nothing is sent and the settings stay as they were.
    whenModal([](QWidget* w) {
        EXPECT_EQ(w->objectName(), "AdPeakPlotIgorDialog");
        // Toggles the raw export box, so that exportRaw still being 1 after the cancel means
        // something.
        tagged<QCheckBox>(w, 5)->click();
        click(w, 2);
    });
    // Cancelling yields 257, which callers can tell from the 0 of a finished export.
    EXPECT_EQ(plot.exportDialog(), 257);
    EXPECT_EQ(sharedPeakPlotExportSettings().exportRaw, 1);
    EXPECT_TRUE(igor.waves.empty());

    // The controls show the settings; OK stores the edited ones and exports.
    whenModal([](QWidget* w) {
        EXPECT_TRUE(tagged<QCheckBox>(w, 5)->isChecked());
        EXPECT_EQ(tagged<QLineEdit>(w, 8)->text(), "300");
        EXPECT_TRUE(tagged<QCheckBox>(w, 35)->isEnabled());
        EXPECT_TRUE(tagged<QCheckBox>(w, 35)->isChecked());
        EXPECT_FALSE(tagged<QCheckBox>(w, 36)->isEnabled());  // peak 2 has no values
        tagged<QCheckBox>(w, 6)->click();                    // no means
        tagged<QLineEdit>(w, 8)->setText("60");
        tagged<QLineEdit>(w, 43)->setText("amplitude of the first peak");
        click(w, 1);
    });
    EXPECT_EQ(plot.exportDialog(), 0);
    const PeakPlotExportSettings& s = sharedPeakPlotExportSettings();
    EXPECT_EQ(s.exportMean, 0);
    EXPECT_EQ(s.windowSeconds, 60);
    // The label is cut to its first 19 characters.
    EXPECT_STREQ(s.peakLabels[0], "amplitude of the fi");
    EXPECT_FALSE(igor.waves.empty());
    // The channel is a local object, so it is unregistered before it goes out of scope.
    igor::setChannel(nullptr);
    sharedPeakPlotExportSettings() = PeakPlotExportSettings();
}

} // namespace
