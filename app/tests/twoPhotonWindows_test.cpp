// The two-photon path's windows: the control window opens its configuration
// dialog, whose mirror fields are remembered for the run and whose modulator
// calibration runs on a worker and is then drawn as a curve with its range.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <gtest/gtest.h>

#include "platform/alertHost.h"

#include "acquisition/CameraLiveImage.h"
#include "app/appMenus.h"
#include "devices/AODcontrollerT.h"
#include "devices/DialogMirror2Pcontrol.h"
#include "devices/DialogMirror2PcontrolNS.h"
#include "devices/LabjackExodriver.h"
#include "devices/MaitaiLink.h"
#include "devices/TwoPhotonPath.h"
#include "formats/MovieRecorderWindow.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/deviceRecords.h"
#include "platform/dispatch.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "foundation/Pref.h"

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
    // The points go through the trace drawer in table order: one that lies
    // left of the last widens the last column instead of drawing back.
    table.commandValues.allocate(3, true);
    table.measuredValues.allocate(3, true);
    const float back[3][2] = {{0, 0}, {1, 1}, {0.5f, 0}};
    for (int i = 0; i < 3; ++i) {
        table.commandValues[i] = back[i][0];
        table.measuredValues[i] = back[i][1];
    }
    const QImage turned = draw(&table);
    EXPECT_TRUE(dark(turned, 95, 40)) << "the last column down to the lowest value";
    EXPECT_FALSE(dark(turned, 73, 30)) << "no line back to the middle";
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
    // The shutter on a simulated LabJack.
    auto* board = new SimulatedLabjackU3;
    labjackList.addNew()->handle.reset(board);
    twoPhotonShutter().connected = true;

    // Each step runs from the dialog's own loop, which acts on a control once the step returns.
    bool sawGraph = false, sawRange = false, closeRefused = false, itemsHeld = true, shutterOpenAfter = false;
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
        shutterOpenAfter = board->digital[7] == 1;  // closed by the calibration, then as box 8 asks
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
            qobject_cast<QCheckBox*>(control_(DialogMirror2Pconfig::tagShutter))->click();  // shutter open
            qobject_cast<QPushButton*>(control_(DialogMirror2Pconfig::tagCalibrate))->click();
            QTimer::singleShot(0, [&] {
                closeRefused = !control_(1)->isEnabled() && !control_(2)->isEnabled();
                for (long tag : {DialogMirror2Pconfig::tagHold, DialogMirror2Pconfig::tagX, DialogMirror2Pconfig::tagY,
                                 DialogMirror2Pconfig::tagShutter})
                    itemsHeld = itemsHeld && !control_(tag)->isEnabled();
                waitForRange();
            });
        });
    });
    EXPECT_TRUE(control.doCommand(DialogMirror2Pcontrol::tagConfig));
    EXPECT_TRUE(closeRefused) << "the dialog cannot close while it calibrates";
    EXPECT_TRUE(itemsHeld) << "nor move the mirrors or the shutter";
    EXPECT_TRUE(shutterOpenAfter);
    EXPECT_EQ(board->digital[7], 0) << "closed with the dialog";
    while (labjackList.count() > 0)
        labjackList.removeAt(0);
    twoPhotonShutter().connected = false;
    twoPhotonShutter().currentPosition = -1;
    EXPECT_TRUE(sawRange);
    EXPECT_TRUE(sawGraph);
    EXPECT_DOUBLE_EQ(DialogMirror2Pcontrol::configX(), 1.5) << "kept for the next use";
    EXPECT_EQ(topLevelNamed("aomCalibrationGraphView"), nullptr) << "the dialog is gone";
}

// Both control windows take the motor range the laser reports as their motor
// field's slide range; a device field is shown and hands its value on only
// once something is bound to it; the power field re-anchors the exposure of
// the camera image served, unless that camera acquires.
TEST(TwoPhotonWindows, TheControlWindowsTakeTheMotorRangeAndHandFieldsToWhatTheyServe)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    PrefStore store;
    PrefStore::setCurrent(&store);
    SimulatedMaitai laser;
    ASSERT_EQ(laser.start(), 0);
    laser.motorMinReply = "0.05";
    laser.motorMaxReply = "80.5";
    MaitaiLink link;
    ASSERT_EQ(link.connect("127.0.0.1", laser.listeningPort()), 0);
    SpeedyDevice scanner;
    struct Camera : DialogMirror2Pcontrol::LinkedCamera {
        bool acquiring = false, busy = false;
        std::vector<double> powers;
        bool isAcquiring() const override { return acquiring; }
        bool isBusy() const override { return busy; }
        void reanchorExposure(double p) override { powers.push_back(p); }
    } camera;
    const std::size_t windowsBefore = DialogMirror2Pcontrol::all().size();
    {
        DialogMirror2Pcontrol first(&link, &scanner), second(&link, &scanner, "two-photon control 2");
        EXPECT_EQ(DialogMirror2Pcontrol::all().size(), windowsBefore + 2);
        ASSERT_EQ(first.openControlWindow(), 0);
        ASSERT_EQ(second.openControlWindow(), 0);
        EXPECT_EQ(second.window()->title(), "two-photon control 2");
        QWidget* top = static_cast<wincNS*>(first.controller())->widget();
        auto motorField = [](DialogMirror2Pcontrol& w) {
            return dynamic_cast<SlideTextEditNS*>(
                wincNS::childWithTag(static_cast<wincNS*>(w.controller())->widget(), DialogMirror2Pcontrol::tagMotor));
        };
        ASSERT_TRUE(motorField(first) && motorField(second));

        ASSERT_TRUE(first.pollLaser(1000));
        ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return link.pollsFinished() > 0; }));
        kv::dispatch::drainMainQueue();
        for (DialogMirror2Pcontrol* w : {&first, &second}) {
            const SlideTextEdit* te = motorField(*w)->slideTextEdit();
            EXPECT_EQ(te->minValue, 0.05);
            EXPECT_EQ(te->maxValue, 80.5);
            EXPECT_EQ(te->format, "%.2f");
        }
        motorField(first)->setStringValue("80.00");
        motorField(first)->startAction();
        motorField(first)->shift(3);
        EXPECT_EQ(motorField(first)->stringValue(), "80.50") << "kept within the laser's limits";

        auto* device1 = qobject_cast<QLineEdit*>(wincNS::childWithTag(top, 11));
        auto* device2 = qobject_cast<QLineEdit*>(wincNS::childWithTag(top, 12));
        ASSERT_TRUE(device1 && device2);
        EXPECT_TRUE(device1->isHidden() && device2->isHidden()) << "nothing bound";
        std::vector<double> handed;
        first.bindDeviceField(12, [&](double v) { handed.push_back(v); });
        EXPECT_FALSE(device2->isHidden());
        EXPECT_TRUE(device1->isHidden());
        device2->setText("3.5");
        Q_EMIT device2->editingFinished();
        EXPECT_EQ(handed, std::vector<double>{3.5});
        EXPECT_TRUE(first.doCommand(11)) << "an unbound field's value goes nowhere";
        first.bindDeviceField(12, nullptr);
        EXPECT_TRUE(device2->isHidden());

        auto* power = qobject_cast<QLineEdit*>(wincNS::childWithTag(top, DialogMirror2Pcontrol::tagPower));
        ASSERT_NE(power, nullptr);
        power->setText("40");
        Q_EMIT power->editingFinished();
        EXPECT_TRUE(camera.powers.empty()) << "no camera served yet";
        first.linkedCamera = &camera;
        Q_EMIT power->editingFinished();
        camera.acquiring = true;
        power->setText("50");
        Q_EMIT power->editingFinished();
        EXPECT_EQ(camera.powers, std::vector<double>{40}) << "not while the camera acquires";

        // An option control enables control 16 while the camera served is not busy.
        QWidget* cameraIdle = wincNS::childWithTag(top, DialogMirror2Pcontrol::tagCameraIdle);
        ASSERT_NE(cameraIdle, nullptr);
        auto option = [&](long tag) { return qobject_cast<QCheckBox*>(wincNS::childWithTag(top, tag)); };
        for (long tag = 901; tag <= 905; ++tag)
            ASSERT_NE(option(tag), nullptr) << tag;
        first.linkedCamera = nullptr;
        cameraIdle->setEnabled(false);
        option(901)->click();
        EXPECT_FALSE(cameraIdle->isEnabled()) << "nothing while no camera is served";
        first.linkedCamera = &camera;
        option(902)->click();
        EXPECT_TRUE(cameraIdle->isEnabled());
        camera.busy = true;
        option(905)->click();
        EXPECT_FALSE(cameraIdle->isEnabled()) << "the camera is busy";
        EXPECT_FALSE(first.doCommand(906)) << "not an option control";
    }
    EXPECT_EQ(DialogMirror2Pcontrol::all().size(), windowsBefore) << "gone windows take no range";
    laser.stop();
    PrefStore::setCurrent(nullptr);
}

// The mirror offsets are those typed in the first control window, whichever
// window moves the mirrors and whenever: typed while a camera ran, they count
// when the centre box is turned off.
TEST(TwoPhotonWindows, TheMirrorsGoToTheFirstWindowsOffsets)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    MaitaiLink link;
    SimulatedSpeedy daq;
    SpeedyDevice scanner;
    scanner.device = &daq;
    DialogMirror2Pcontrol first(&link, &scanner), second(&link, &scanner, "two-photon control 2");
    ASSERT_EQ(DialogMirror2Pcontrol::all().front(), &first);
    ASSERT_EQ(first.openControlWindow(), 0);
    ASSERT_EQ(second.openControlWindow(), 0);
    bool idle = false;
    DialogMirror2Pcontrol::camerasIdle() = [&idle] { return idle; };
    first.setItemString(DialogMirror2Pcontrol::tagOffsetX, "2");
    first.setItemString(DialogMirror2Pcontrol::tagOffsetY, "-30");
    EXPECT_TRUE(first.doCommand(DialogMirror2Pcontrol::tagOffsetX));
    EXPECT_EQ(scanner.values1.count(), 0) << "not while a camera runs";
    // (The path ends within float rounding of its end point.)
    first.centre(true);
    EXPECT_NEAR(scanner.values1[998], 0.0f, 1e-3);
    first.centre(false);
    EXPECT_NEAR(scanner.values1[998], 2.0f, 1e-3);
    EXPECT_NEAR(scanner.values1[999], -kMirrorLimit, 1e-3);
    first.centre(true);
    idle = true;
    second.setItemString(DialogMirror2Pcontrol::tagOffsetX, "5");
    EXPECT_TRUE(second.doCommand(DialogMirror2Pcontrol::tagOffsetX));
    EXPECT_NEAR(scanner.values1[998], 2.0f, 1e-3);
    DialogMirror2Pcontrol::camerasIdle() = nullptr;
}

// The deflector window on the simulated photon-counting server: connecting
// shows the counting module's settings and enables the panels of the ready
// detector cards; a field sends its parameter; the overload state is read at
// most every 500 ms; the window shrinks to its compact height and back; the
// point test starts and stops; without a modulator port the RF switch stays off.
TEST(TwoPhotonWindows, TheDeflectorWindowConnectsSetsParametersAndReadsOverloads)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    kdtest::TempFolder temp;
    kdtest::ScopedEnv config{"XDG_CONFIG_HOME", temp.path("config").c_str()};
    SimulatedSpcServer server;
    server.moduleType[0] = 150;
    server.moduleStatus[0] = 0;
    server.cardModel[0] = 100;
    server.cardInit[0] = 0;
    server.cardActive[0] = 1;
    server.cardStatus[0] = 0;
    ASSERT_EQ(server.start(), 0);
    SpcLink link;
    link.port = server.listeningPort();
    link.discoverySeconds = 0.05;
    UserDefault("AOD2P_SPCslave_IPADDRESS").setValue(std::string("127.0.0.1"));
    SpeedyDevice scanner;
    {
        AODcontrollerT aod(&link, &scanner);
        const float threshold = 12.5f;
        std::memcpy(aod.spcSettings.data() + 12, &threshold, 4);
        double clock = 100;
        aod.now = [&clock] { return clock; };
        ASSERT_EQ(aod.openControllerWindow(), 0);
        QWidget* top = static_cast<wincNS*>(aod.controller())->widget();
        ASSERT_NE(top, nullptr);
        auto control = [&](long tag) { return wincNS::childWithTag(top, tag); };
        EXPECT_FALSE(control(2101)->isEnabled()) << "the counting panel waits for the link";
        EXPECT_FALSE(control(3105)->isEnabled());

        EXPECT_TRUE(aod.doCommand(AODcontrollerT::tagConnect));
        ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return !link.isConnecting(); }));
        ASSERT_TRUE(link.isConnected());
        EXPECT_EQ(aod.connectStatus, 0);
        EXPECT_EQ(qobject_cast<QPushButton*>(control(2004))->text().toStdString(), "disconnect");
        EXPECT_TRUE(control(2101)->isEnabled());
        float shown = 0;
        std::memcpy(&shown, aod.spc.params.data() + 12, 4);
        EXPECT_NE(shown, 0.0f);
        EXPECT_EQ(qobject_cast<QLineEdit*>(control(2101))->text(), QString::asprintf("%.1f", double(shown)));
        EXPECT_TRUE(control(3105)->isEnabled()) << "the ready card's panel";
        EXPECT_FALSE(control(23105)->isEnabled()) << "no second card";

        // A field sends its parameter once its edit ends.
        auto* field = qobject_cast<QLineEdit*>(control(2101));
        field->setText("20");
        const std::size_t before = server.commands().size();
        Q_EMIT field->editingFinished();
        EXPECT_GT(server.commands().size(), before);

        // The overload state: read now and shown, not again within 500 ms, and
        // not while both indicators are on; the card's reset clears them.
        auto reads = [&] {
            const std::vector<int> sent = server.commands();
            return std::count(sent.begin(), sent.end(), 1073);
        };
        auto* over1 = qobject_cast<QCheckBox*>(control(3201));
        auto* over2 = qobject_cast<QCheckBox*>(control(3202));
        ASSERT_TRUE(over1 && over2);
        EXPECT_FALSE(over1->isEnabled());
        const auto r0 = reads();
        aod.idle();
        const auto r1 = reads();
        EXPECT_GT(r1, r0);
        EXPECT_TRUE(over1->isChecked() && over1->isEnabled());
        EXPECT_TRUE(over2->isChecked() && over2->isEnabled());  // the simulated card reports both
        over2->setChecked(false);
        clock += 0.2;
        aod.idle();
        EXPECT_EQ(reads(), r1) << "within 500 ms of the last read";
        over2->setChecked(true);
        clock += 0.4;
        aod.idle();
        EXPECT_EQ(reads(), r1) << "both indicators are on already";
        qobject_cast<QPushButton*>(control(3106))->click();
        EXPECT_FALSE(over1->isChecked() || over1->isEnabled());
        EXPECT_FALSE(over2->isChecked() || over2->isEnabled());
        clock += 0.6;
        aod.idle();
        EXPECT_GT(reads(), r1);

        // A slider in tenths and its field show each other's value and send parameter 12.
        auto* coolField = qobject_cast<QLineEdit*>(control(3005));
        auto* coolSlider = qobject_cast<QSlider*>(control(3004));
        ASSERT_TRUE(coolField && coolSlider && control(3006) && control(3007) && control(23005));
        EXPECT_TRUE(coolField->isEnabled());
        const std::size_t sentBefore = server.commands().size();
        coolField->setText("1.5");
        Q_EMIT coolField->editingFinished();
        EXPECT_EQ(coolSlider->value(), 15);
        ASSERT_GT(server.commands().size(), sentBefore);
        EXPECT_EQ(server.commands().back(), 1064);

        // Compact and full height.
        auto* full = qobject_cast<QCheckBox*>(control(AODcontrollerT::tagFullHeight));
        ASSERT_NE(full, nullptr);
        const int tall = top->height();
        full->click();
        EXPECT_LT(top->height(), tall / 4) << "ends just below the switch";
        full->click();
        EXPECT_EQ(top->height(), tall);

        // Without a modulator port the switch goes back off.
        auto* rf = qobject_cast<QCheckBox*>(control(AODcontrollerT::tagModulator));
        rf->click();
        EXPECT_FALSE(rf->isChecked());

        // The point test holds until it is pressed again.
        aod.doCommand(AODcontrollerT::tagPointTest);
        EXPECT_TRUE(aod.pointTest.isRunning());
        aod.doCommand(AODcontrollerT::tagPointTest);
        EXPECT_TRUE(kv::qt::testing::pumpUntil([&] { return !aod.pointTest.isRunning(); }));

        aod.doCommand(AODcontrollerT::tagConnect);
        EXPECT_FALSE(link.isConnected());
        EXPECT_FALSE(control(2101)->isEnabled());

        // Shutting the server down without a connection connects first, behind
        // the window, then sends the shutdown and closes the link.
        aod.connectStatus = -1;
        EXPECT_TRUE(aod.doCommand(AODcontrollerT::tagShutdown));
        EXPECT_TRUE(link.isConnecting());
        ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return !link.isConnecting(); }));
        EXPECT_EQ(aod.connectStatus, 0) << "connected for the shutdown";
        EXPECT_FALSE(link.isConnected());
        EXPECT_FALSE(control(2101)->isEnabled());
        EXPECT_EQ(qobject_cast<QPushButton*>(control(2004))->text().toStdString(), "connect");
    }
    server.stop();
}

// With no slave to be found the search runs behind the window: the connect
// button counts the wait's seconds and, pressed again, cancels the search,
// which asks nothing more and leaves the link unconnected.
TEST(TwoPhotonWindows, TheDeflectorWindowsSearchForTheSlaveShowsItsWaitAndCancels)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    kdtest::TempFolder temp;
    kdtest::ScopedEnv config{"XDG_CONFIG_HOME", temp.path("config").c_str()};
    slaveT nobody;
    ASSERT_EQ(nobody.start(), 0);
    SpcLink link;
    link.port = nobody.listeningPort();
    nobody.stop();  // nothing listens there now
    link.broadcast = "127.0.0.1";
    SimulatedDiscoveryServer stranger;  // answers with another name: the search goes on
    ASSERT_TRUE(stranger.start(0, "someone-else"));
    link.discoveryPort = stranger.port();
    link.discoverySeconds = 30;
    int asked = 0;
    link.ask = [&](const std::string&, const std::string&) -> std::optional<std::string> {
        ++asked;
        return std::nullopt;
    };
    UserDefault("AOD2P_SPCslave_IPADDRESS").setValue(std::string("nobody-here"));
    SpeedyDevice scanner;
    AODcontrollerT aod(&link, &scanner);
    ASSERT_EQ(aod.openControllerWindow(), 0);
    QWidget* top = static_cast<wincNS*>(aod.controller())->widget();
    auto* button = qobject_cast<QPushButton*>(wincNS::childWithTag(top, AODcontrollerT::tagConnect));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(link.isConnecting());
    EXPECT_EQ(button->text().toStdString(), "cancel (0 s)");
    aod.idle();  // the window keeps running while the worker looks
    button->click();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return !link.isConnecting(); }));
    EXPECT_EQ(aod.connectStatus, 257);
    EXPECT_FALSE(link.isConnected());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(button->text().toStdString(), "connect");
    EXPECT_FALSE(wincNS::childWithTag(top, 2101)->isEnabled());
}

// A slave that cannot be reached, at the stored address and at the one typed,
// is told when the search ends; a prompt the user cancels ends it quietly.
TEST(TwoPhotonWindows, TheDeflectorWindowTellsWhenNoSlaveAnswers)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    kdtest::TempFolder temp;
    kdtest::ScopedEnv config{"XDG_CONFIG_HOME", temp.path("config").c_str()};
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    slaveT nobody;
    ASSERT_EQ(nobody.start(), 0);
    const int closedPort = nobody.listeningPort();
    nobody.stop();  // nothing listens there now
    for (bool typed : {true, false}) {
        SCOPED_TRACE(typed);
        SpcLink link;
        link.port = closedPort;
        link.discoverySeconds = 0;
        link.pauseSeconds = 0;
        link.ask = [&](const std::string&, const std::string&) -> std::optional<std::string> {
            return typed ? std::optional<std::string>("127.0.0.1") : std::nullopt;
        };
        UserDefault("AOD2P_SPCslave_IPADDRESS").setValue(std::string("127.0.0.1"));
        SpeedyDevice scanner;
        AODcontrollerT aod(&link, &scanner);
        ASSERT_EQ(aod.openControllerWindow(), 0);
        alerts.clear();
        aod.doCommand(AODcontrollerT::tagConnect);
        ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return !link.isConnecting(); }, 20000));
        EXPECT_FALSE(link.isConnected());
        const auto shown = alerts.records();
        if (typed) {
            EXPECT_NE(aod.connectStatus, 0);
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(shown[0].request.message.find("No photon-counting slave PC answered"), std::string::npos);
        } else {
            EXPECT_EQ(aod.connectStatus, 257);
            EXPECT_TRUE(shown.empty());
        }
    }
}

// The deflector window and the camera dialogs: the stop button stops only an
// acquisition that can be stopped, the scanner option changes only while the
// cameras are idle and unsaved data is given up or kept, the scan settings and
// the z mode refresh the camera's image settings; a running point test takes
// new places at once but its duration only at its next start, and its button
// reads "stop" while it runs.
TEST(TwoPhotonWindows, TheDeflectorWindowAsksTheCameraDialog)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    SpcLink link;
    SpeedyDevice scanner;
    AODcontrollerT aod(&link, &scanner);
    ASSERT_EQ(aod.openControllerWindow(), 0);
    QWidget* top = static_cast<wincNS*>(aod.controller())->widget();
    auto control = [&](long tag) { return wincNS::childWithTag(top, tag); };

    std::uint16_t status = 0;
    int stops = 0, refreshes = 0, asked = 0, answer = 2;
    bool idle = true;
    aod.cameras.firstStatus = [&] { return status; };
    aod.cameras.requestStop = [&] { ++stops; };
    aod.cameras.refreshSettings = [&] { ++refreshes; };
    aod.cameras.idle = [&] { return idle; };
    aod.cameras.confirmSave = [&] {
        ++asked;
        return answer;
    };

    ASSERT_NE(qobject_cast<QPushButton*>(control(AODcontrollerT::tagStopCamera)), nullptr);
    struct StopCase {
        std::uint16_t status;
        bool stops;
    };
    for (const StopCase& c : {StopCase{0x0009, true}, StopCase{0x000C, true}, StopCase{0x000D, true},
                              StopCase{0x0008, false}, StopCase{0x0001, false}, StopCase{0x0100, false},
                              StopCase{0, false}}) {
        status = c.status;
        stops = 0;
        qobject_cast<QPushButton*>(control(AODcontrollerT::tagStopCamera))->click();
        EXPECT_EQ(stops, c.stops ? 1 : 0) << c.status;
    }

    auto* option = qobject_cast<QCheckBox*>(control(AODcontrollerT::tagScannerOption));
    ASSERT_NE(option, nullptr);
    struct OptionCase {
        bool idle;
        int answer;
        bool changes;
        int asks;
    };
    for (const OptionCase& c : {OptionCase{true, 2, true, 1}, OptionCase{true, 1, true, 1},
                                OptionCase{true, 0, false, 1}, OptionCase{false, 2, false, 0}}) {
        idle = c.idle;
        answer = c.answer;
        asked = 0;
        const bool before = option->isChecked();
        option->click();
        EXPECT_EQ(option->isChecked() != before, c.changes) << c.idle << " " << c.answer;
        EXPECT_EQ(asked, c.asks);
    }

    for (long tag : {AODcontrollerT::tagZoom, AODcontrollerT::tagCentre, AODcontrollerT::tagScanSetting,
                     AODcontrollerT::tagZMode})
        EXPECT_TRUE(aod.doCommand(tag)) << tag;
    EXPECT_EQ(refreshes, 4);

    struct RestartCase {
        long tag;
        bool restarts;
    };
    for (const RestartCase& c : {RestartCase{1101, true}, RestartCase{1104, true}, RestartCase{1113, true},
                                 RestartCase{1130, true}, RestartCase{1137, true}, RestartCase{1140, true},
                                 RestartCase{1111, false}, RestartCase{1112, false}, RestartCase{1105, false}})
        EXPECT_EQ(AODcontrollerT::restartsPointTest(c.tag), c.restarts) << c.tag;

    auto* testButton = qobject_cast<QPushButton*>(control(AODcontrollerT::tagPointTest));
    std::atomic<int> outputs{0};
    aod.pointTest.onOutput = [&](const AodPointSettings&) { ++outputs; };
    aod.setItemString(1111, "0");
    testButton->click();
    EXPECT_TRUE(aod.pointTest.isRunning());
    EXPECT_EQ(testButton->text().toStdString(), "stop");
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return outputs.load() == 1; }));
    aod.setItemString(1101, "90");
    aod.doCommand(1101);
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return outputs.load() == 2; }));
    EXPECT_TRUE(aod.pointTest.isRunning());
    testButton->click();
    EXPECT_TRUE(kv::qt::testing::pumpUntil([&] { return testButton->text().toStdString() == "test"; }));
    EXPECT_FALSE(aod.pointTest.isRunning());
    EXPECT_EQ(aod.pointTest.lastWords[0] & 0xffff, std::uint32_t(aodTuningWord(90, 850)));
}

// The instrument windows wait hidden and are listed in the Window menu, the
// movie recorder in bold among the windows of the program's own.
TEST(TwoPhotonWindows, TheInstrumentWindowsAreListedInTheWindowMenu)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::installAsDefaultController();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    buildApplicationMenus();
    kv::host::Menu* windowMenu = mainMenu()->item(5)->submenu();
    MaitaiLink laser;
    SpeedyDevice scanner;
    SpcLink link;
    DialogMirror2Pcontrol control(&laser, &scanner);
    AODcontrollerT aod(&link, &scanner);
    auto camera = std::make_unique<SimulatedCamera>(2);
    camera->setupFormat({1, 1}, 2, 64, 48, 1, 1, 1);
    MovieRecorderWindow movies(std::move(camera));
    ASSERT_EQ(control.openControlWindow(), 0);
    ASSERT_EQ(aod.openControllerWindow(), 0);
    ASSERT_EQ(movies.openRecorderWindow(), 0);
    EXPECT_FALSE(aod.window()->isVisible()) << "waits hidden";
    windowMenu->delegate()->menuNeedsUpdate(windowMenu);
    std::map<std::string, bool> listed;  // title, bold
    for (int i = 0; i < windowMenu->itemCount(); ++i)
        if (auto* item = dynamic_cast<kv::qt::QtMenuItem*>(windowMenu->item(i)))
            listed[item->title()] = item->action_()->font().bold();
    ASSERT_TRUE(listed.count("two-photon control"));
    EXPECT_FALSE(listed["two-photon control"]);
    ASSERT_TRUE(listed.count("AOD controller"));
    const std::string recorder = movies.recorder.title();
    ASSERT_TRUE(listed.count(recorder)) << recorder;
    EXPECT_TRUE(listed[recorder]);
}

// What the movie recorder's window leaves goes to its camera: the camera's
// share of the message first, then the image's own commands; Save As is
// never the live image's.
TEST(TwoPhotonWindows, TheMovieRecordersCameraTakesWhatItsWindowLeaves)
{
    auto camera = std::make_unique<SimulatedCamera>(2);
    camera->setupFormat({1, 1}, 2, 64, 48, 1, 1, 1);
    MovieRecorderWindow movies(std::move(camera));
    const struct {
        std::int64_t code, item;
        int answer;
        const char* why;
    } cases[] = {
        {30003, 30009, 256, "Save As is disabled by the camera's share"},
        {30009, 0, 270, "and the live image does not save itself"},
        {30003, 31028, 256, "the save-back switch is the camera's too"},
        {30003, 31012, 0, "the option menus' \"Grid...\" is enabled by the image's own commands"},
        {31294, 0, 0, "the camera's own command"},
    };
    for (const auto& c : cases) {
        messageT m;
        m.code = c.code;
        m.param1 = c.item;
        EXPECT_EQ(movies.message(&m), c.answer) << c.code << " " << c.item << ": " << c.why;
    }
    cameraStopRequest = false;
    messageT stop;
    stop.code = 31004;
    movies.message(&stop);
    EXPECT_TRUE(cameraStopRequest.exchange(false)) << "a stop request reaches the camera";
}

}  // namespace
