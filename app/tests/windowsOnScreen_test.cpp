// Where windows open: with the image tool panel shown, every window, panel and
// message box the program opens lies wholly on the screen and off the panel,
// and boxes opened one after another do not stack at one corner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "acquisition/camera/BioImageDialog.h"
#include "app/ClockWindow.h"
#include "events/TinyEventCounter.h"
#include "events/TinyEventCounterController.h"
#include "events/ensemble/EventEnsembleController.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "image/lut/ColorLut.h"
#include "layout/LayoutWindow.h"
#include "platform/alertHost.h"
#include "platform/qt/qtAlertHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPlacement.h"
#include "platform/qt/testing/qtTesting.h"

namespace qtt = kv::qt::testing;

namespace {

bool placeable(const QWidget* w)
{
    return w->isWindow() && w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip &&
           !(w->windowFlags() & Qt::BypassWindowManagerHint);
}

std::string nameOf(const QWidget* w)
{
    const QString t = w->windowTitle();
    return (t.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : t).toStdString();
}

// Every shown window on the screen and, but for the panel, off it.
void expectOnScreenAndOffThePanel(const QWidget* panel)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect p = panel->frameGeometry();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!placeable(w))
            continue;
        const QRect f = w->frameGeometry();
        EXPECT_TRUE(screen.contains(f)) << nameOf(w) << " at " << f.x() << "," << f.y() << " " << f.width() << "x"
                                        << f.height();
        if (w != panel)
            EXPECT_FALSE(f.intersects(p)) << nameOf(w) << " at " << f.x() << "," << f.y() << " " << f.width() << "x"
                                          << f.height() << " lies under the tool panel at " << p.x() << "," << p.y()
                                          << " " << p.width() << "x" << p.height();
    }
}

} // namespace

TEST(WindowsOnScreen, EveryWindowPanelAndBoxLiesOnTheScreenOffTheToolPanel)
{
    qtt::host();
    kv::qt::installDialogHost();
    kv::qt::installQtAlertHost();
    wincNS::installAsDefaultController();
    PrefStore prefs;
    PrefStore::setCurrent(&prefs);
    qtt::NewWindowsClosed closed;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    BioImageUtilPanelNS::install();

    // An image window with the tool panel beside it.
    auto image = std::make_unique<BioImage>(1);
    ASSERT_EQ(image->setupFormat({1, 1}, 1, 300, 200, 1, 1, 1), 0);
    image->displayRanges[0].setDisplayRange(0, 255);
    const std::string title = "cell 1";
    ASSERT_EQ(image->openImageWindow(true, &title, nullptr, false, -1, false), 0);
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    ASSERT_NE(panel, nullptr);
    BioImageUtilDlg::shared().setUtilPanelImage(image.get(), true);
    panel->widget()->show();
    qtt::pumpEvents(50);
    ASSERT_TRUE(panel->widget()->isVisible());

    // The windows of the other roads.
    ASSERT_EQ(theClockWindow().open(), 0);
    theClockWindow().setVisible(true);
    auto* layout = new KVLayoutFile;
    ASSERT_TRUE(layout->construct());
    layout->setVisible(true);
    auto* ensemble = new EventEnsembleController;
    ensemble->window()->show();
    QWidget big; // larger than the screen
    big.setWindowTitle("big");
    big.resize(1400, 1000);
    big.show();
    double now = 0;
    TinyEventCounterController* counter = TinyEventCounterController::initWithDevice(
        std::make_unique<SimulatedEventCounterDevice>(std::vector<double>{0.5, 0.7}, [&now] { return now; }),
        [&now] { return now; });
    ASSERT_NE(counter, nullptr);
    makeCameraDialogs();
    ASSERT_EQ(cameraDialog(0)->openWindow(), 0);
    cameraDialog(0)->setVisible(true);
    // A window the program asks to be far off the screen's right edge.
    QWidget offRight;
    offRight.setWindowTitle("off right");
    offRight.setGeometry(1280 + 355 - 300, 200, 300, 200);
    offRight.show();

    // Four message boxes in a row.
    for (int i = 0; i < 4; ++i) {
        kv::AlertRequest alert;
        alert.message = "File can not be opened.";
        kv::AlertHost::current().beginSheet(alert, nullptr, [](long) {});
    }
    qtt::pumpEvents(100);

    // A window where the panel shows again (the log under the panel at start),
    // and one where the panel grows to.
    QWidget* p = panel->widget();
    p->hide();
    QWidget under;
    under.setWindowTitle("under the panel");
    under.setGeometry(p->x() + 10, p->y() + 10, 200, 150);
    under.show();
    QWidget below;
    below.setWindowTitle("below the panel");
    below.setGeometry(p->x(), p->y() + p->height() + 40, 200, 100);
    below.show();
    qtt::pumpEvents(50);
    p->show();
    qtt::pumpEvents(50);
    p->resize(p->width(), p->height() + 100);
    qtt::pumpEvents(50);

    expectOnScreenAndOffThePanel(panel->widget());
    std::vector<QPoint> corners;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (placeable(w) && qobject_cast<QMessageBox*>(w))
            corners.push_back(w->frameGeometry().topLeft());
    ASSERT_EQ(corners.size(), 4u);
    for (std::size_t i = 0; i < corners.size(); ++i)
        for (std::size_t k = i + 1; k < corners.size(); ++k)
            EXPECT_NE(corners[i], corners[k]) << "two boxes at one corner";

    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w))
            w->close();
    delete ensemble;
    PrefStore::setCurrent(nullptr);
}
