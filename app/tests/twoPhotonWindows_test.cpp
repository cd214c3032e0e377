// The two-photon path's windows: the control window opens its configuration
// dialog, whose mirror fields are remembered for the run and whose modulator
// calibration runs on a worker and is then drawn as a curve with its range.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "devices/DialogMirror2Pcontrol.h"
#include "devices/DialogMirror2PcontrolNS.h"
#include "devices/MaitaiLink.h"
#include "devices/TwoPhotonPath.h"
#include "foundation/deviceRecords.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

QWidget* topLevelNamed(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->findChild<QWidget*>(name))
            return w;
    return nullptr;
}

// Any pixel within one of (x, y) drawn (lines are antialiased).
bool dark(const QImage& img, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (img.valid(x + dx, y + dy) && qGray(img.pixel(x + dx, y + dy)) < 200)
                return true;
    return false;
}

TEST(TwoPhotonWindows, TheCalibrationGraphDrawsTheCurveInsideItsFrame)
{
    kv::qt::testing::app();
    AOMcalibrationT table;
    table.commandValues.allocate(10, true);
    table.measuredValues.allocate(10, true);
    for (int i = 0; i < 10; ++i) {
        table.commandValues[i] = float(i) * 0.1f;
        table.measuredValues[i] = 2.0f + float(i);  // a straight rise
    }
    auto draw = [](const AOMcalibrationT* t) {
        QImage img(100, 60, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            kv::QtCanvas c(p);
            c.setStrokeColor(kv::Color{0, 0, 0, 1});
            c.setLineWidth(1);
            drawAOMcalibration(c, {0, 0, 100, 60}, t);
        }
        return img;
    };
    const QImage curve = draw(&table);
    EXPECT_TRUE(dark(curve, 1, 30)) << "the frame, inset by 1";
    EXPECT_TRUE(dark(curve, 98, 30));
    // From the lower left corner of the plot rectangle to its upper right.
    EXPECT_TRUE(dark(curve, 3, 57));
    EXPECT_TRUE(dark(curve, 97, 3));
    EXPECT_TRUE(dark(curve, 50, 30));
    EXPECT_FALSE(dark(curve, 50, 45));

    // A flat reading stays on the bottom edge; no table gives the frame alone.
    for (int i = 0; i < 10; ++i)
        table.measuredValues[i] = 1.0f;
    const QImage flat = draw(&table);
    EXPECT_TRUE(dark(flat, 50, 57));
    EXPECT_FALSE(dark(flat, 50, 40));
    const QImage none = draw(nullptr);
    EXPECT_TRUE(dark(none, 1, 30));
    EXPECT_FALSE(dark(none, 50, 55));
}

TEST(TwoPhotonWindows, TheConfigurationDialogKeepsTheMirrorPlaceAndDrawsTheCalibration)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    MaitaiLink link;
    SpeedyDevice scanner;
    DialogMirror2Pcontrol control(&link, &scanner);
    ASSERT_EQ(control.openControlWindow(), 0);
    ASSERT_NE(dynamic_cast<DialogMirror2PcontrolNS*>(control.controller()), nullptr);
    EXPECT_EQ(control.window()->title(), "two-photon control");
    messageT entry;
    entry.code = 30065;
    EXPECT_EQ(control.message(&entry), 0);
    control.configSettleMs = 1;
    DialogMirror2Pcontrol::configX() = 0;

    // Each step runs from the dialog's own loop, which acts on a control once the step returns.
    bool sawGraph = false, sawRange = false, closeRefused = false;
    QWidget* dialog = nullptr;
    auto control_ = [&](long tag) { return wincNS::childWithTag(dialog, tag); };
    std::function<void()> waitForRange;
    waitForRange = [&] {
        auto* range = qobject_cast<QLabel*>(control_(DialogMirror2Pconfig::tagRange));
        if (!range || !range->text().contains(" - ")) {
            QTimer::singleShot(10, waitForRange);
            return;
        }
        sawRange = range->text().toStdString() == "0.00 - 0.00";  // no DAQ answers here
        auto* graph = dialog->findChild<AOMcalibrationGraphViewNS*>("aomCalibrationGraphView");
        sawGraph = graph && graph->calibration() && graph->calibration()->commandValues.count() == 10 &&
                   graph->calibration()->commandValues[9] == 9 * 0.1f;
        auto* ok = qobject_cast<QPushButton*>(control_(1));
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
    };
    QTimer::singleShot(0, [&] {
        dialog = topLevelNamed("aomCalibrationGraphView");
        ASSERT_NE(dialog, nullptr);
        auto* x = qobject_cast<QLineEdit*>(control_(DialogMirror2Pconfig::tagX));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->text().toStdString(), "0.0");
        x->setFocus();
        x->selectAll();
        QTest::keyClicks(x, "1.5");
        Q_EMIT x->editingFinished();  // the edit ends (the offscreen window has no keyboard focus)
        QTimer::singleShot(20, [&] {
            qobject_cast<QPushButton*>(control_(DialogMirror2Pconfig::tagCalibrate))->click();
            QTimer::singleShot(0, [&] {
                closeRefused = !control_(1)->isEnabled() && !control_(2)->isEnabled();
                waitForRange();
            });
        });
    });
    EXPECT_TRUE(control.doCommand(DialogMirror2Pcontrol::tagConfig));
    EXPECT_TRUE(closeRefused) << "the dialog cannot close while it calibrates";
    EXPECT_TRUE(sawRange);
    EXPECT_TRUE(sawGraph);
    EXPECT_DOUBLE_EQ(DialogMirror2Pcontrol::configX(), 1.5) << "kept for the next use";
    EXPECT_EQ(topLevelNamed("aomCalibrationGraphView"), nullptr) << "the dialog is gone";
}

}  // namespace
