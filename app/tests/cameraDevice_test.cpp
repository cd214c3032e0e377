// The camera's small services that reach windows: the W-view option dialog,
// the picture handed to the stage map and the deferred show or hide of a window.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/StageWindow.h"
#include "acquisition/camera/BioImageDialog.h"
#include "acquisition/fullFrameHelpers.h"
#include "devices/SerialPort.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "image/tests/KeptState.h"
#include "platform/alertHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace qtt = kv::qt::testing;

namespace {

struct CameraDeviceTest : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    OwnPrefs prefs;
    void SetUp() override
    {
        qtt::host();
        kv::qt::installDialogHost();
        wincNS::installAsDefaultController();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    }
};

QWidget* shownDialog(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name)
            return w;
    return nullptr;
}

// Answers the W-view dialog: the fields it showed, then the user's values and a button.
struct WviewAnswer {
    std::string shownX, shownY;
    bool shownDivide = false;
    void answer(const char* x, const char* y, bool divide, long button)
    {
        QTimer::singleShot(0, [this, x, y, divide, button] {
            QWidget* d = shownDialog("DialogBioImageOnlineWviewOption");
            ASSERT_NE(d, nullptr);
            auto* fx = qobject_cast<QLineEdit*>(wincNS::childWithTag(d, 6));
            auto* fy = qobject_cast<QLineEdit*>(wincNS::childWithTag(d, 8));
            auto* cb = qobject_cast<QCheckBox*>(wincNS::childWithTag(d, 10));
            ASSERT_TRUE(fx && fy && cb);
            shownX = fx->text().toStdString();
            shownY = fy->text().toStdString();
            shownDivide = cb->isChecked();
            fx->setText(x);
            fy->setText(y);
            cb->setChecked(divide);
            qobject_cast<QAbstractButton*>(wincNS::childWithTag(d, button))->click();
        });
    }
};

} // namespace

TEST_F(CameraDeviceTest, TheWviewDialogStoresOnOKAndKeepsEverythingOnCancel)
{
    BioImageOnline::DeviceCommonParams p;
    p.secondViewX = 12;
    p.secondViewY = -3;
    p.secondViewRight = 1;
    WviewAnswer a;
    a.answer("40", "7", false, 2);
    EXPECT_EQ(CameraLiveImage::wviewOptionDialog(p), 257);
    EXPECT_EQ(a.shownX, "12");
    EXPECT_EQ(a.shownY, "-3");
    EXPECT_TRUE(a.shownDivide);
    EXPECT_EQ(p.secondViewX, 12) << "a cancelled dialog changes nothing";
    EXPECT_EQ(p.secondViewRight, 1);

    a.answer("40", "7", false, 1);
    EXPECT_EQ(CameraLiveImage::wviewOptionDialog(p), 0);
    EXPECT_EQ(p.secondViewX, 40);
    EXPECT_EQ(p.secondViewY, 7);
    EXPECT_EQ(p.secondViewRight, 0);
}

TEST_F(CameraDeviceTest, AFrameGoesOnTheStageMapAtTheStagePositionWithItsSizeInMM)
{
    makeCameraDialogs();
    SimulatedStageDevice stage;
    stage.range = {-2000, -2000, 4000, 4000};
    auto sc = std::make_unique<StageController>(&stage);
    BioImageDialog::FullImageT& cam = cameraDialog(0)->fullImage;
    ASSERT_EQ(cam.setupFormat({1, 1}, 2, 200, 100, 2, 1, 1), 0);
    ASSERT_EQ(cam.allocateFrameBuffer(), 0);
    cam.scaleBar.pixelSizeUm = 5;  // 1 x 0.5 mm
    cam.setLoaded(true);           // as after a take

    CameraLiveImage::stageMap = nullptr;
    EXPECT_EQ(cam.addToStageMap(), 256) << "no stage window";
    CameraLiveImage::stageMap = sc.get();
    ASSERT_EQ(sc->openStageWindow(), 0);
    EXPECT_EQ(cam.addToStageMap(), 256) << "the stage window is hidden";
    sc->setVisible(true);
    stage.moveToMM({1.0, -0.5}, true);
    const std::int32_t modeBefore = cam.displayMode();
    ASSERT_EQ(cam.addToStageMap(), 0);
    EXPECT_TRUE(sc->stageView.images.empty()) << "placed from the main queue";
    ASSERT_TRUE(qtt::pumpUntil([&] { return !sc->stageView.images.empty(); }, 5000));
    const StageView::Placed& placed = sc->stageView.images[0];
    EXPECT_DOUBLE_EQ(placed.locMM.o.x, 0.5);
    EXPECT_DOUBLE_EQ(placed.locMM.o.y, -0.75);
    EXPECT_DOUBLE_EQ(placed.locMM.s.x, 1.0);
    EXPECT_DOUBLE_EQ(placed.locMM.s.y, 0.5);
    ASSERT_TRUE(placed.image);
    EXPECT_NE(placed.image.get(), static_cast<BioImage*>(&cam)) << "a copy, not the live image";
    EXPECT_EQ(placed.image->pixelsPerFrame(), 200 * 100);
    EXPECT_EQ(placed.image->displayMode(), 5) << "two channels are shown overlaid";
    EXPECT_EQ(cam.displayMode(), modeBefore);

    // A stage window gone before the queue runs is left alone.
    ASSERT_EQ(cam.addToStageMap(), 0);
    CameraLiveImage::stageMap = nullptr;
    sc.reset();
    qtt::pumpEvents(10);
    deleteCameraDialogs();
}

TEST_F(CameraDeviceTest, AWindowIsShownAndHiddenFromTheMainQueue)
{
    auto w = std::make_unique<windowT>();
    ASSERT_EQ(w->loadNibWindow("DialogBioImageOnlineWviewOption"), 0);
    ASSERT_TRUE(w->window());
    setVisibleLater(*w, true);
    EXPECT_FALSE(w->window()->isVisible());
    EXPECT_TRUE(qtt::pumpUntil([&] { return w->window()->isVisible(); }, 5000));
    setVisibleLater(*w, false);
    EXPECT_TRUE(qtt::pumpUntil([&] { return !w->window()->isVisible(); }, 5000));
    setVisibleLater(*w, true);
    w->close();
    w.reset();
    qtt::pumpEvents(10);  // the window is gone: nothing happens
}

namespace {

// Answers the external-command dialog: the text it showed, then the user's text, switch and button.
struct ExternalCommandAnswer {
    std::string shown, note;
    void answer(const char* text, bool send, long button)
    {
        QTimer::singleShot(0, [this, text, send, button] {
            QWidget* d = shownDialog("DialogExternalCmdWithMark");
            ASSERT_NE(d, nullptr);
            auto* field = qobject_cast<QLineEdit*>(wincNS::childWithTag(d, 5));
            auto* box = qobject_cast<QCheckBox*>(wincNS::childWithTag(d, 3));
            auto* label = qobject_cast<QLabel*>(wincNS::childWithTag(d, 6));
            ASSERT_TRUE(field && box && label);
            shown = field->text().toStdString();
            note = label->text().toStdString();
            field->setText(text);
            box->setChecked(send);
            qobject_cast<QAbstractButton*>(wincNS::childWithTag(d, button))->click();
        });
    }
};

} // namespace

TEST_F(CameraDeviceTest, TheExternalCommandOpensTheSecondAdaptorPortOrClearsItsSwitch)
{
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    kv::AlertHost* keptAlerts = kv::AlertHost::setCurrent(&alerts);
    alerts.clear();
    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    d.externalCommand.assignCString("GO");

    ExternalCommandAnswer a;
    a.answer("STOP", true, 2);
    EXPECT_EQ(d.externalCommandDialog(), 257);
    EXPECT_EQ(a.shown, "GO");
    EXPECT_NE(a.note.find("Use the second port of the USB-serial adaptor."), std::string::npos) << a.note;
    EXPECT_STREQ(d.externalCommand.text(), "GO") << "cancelled: nothing stored";
    EXPECT_FALSE(d.sendExternalCommand);

    // No adaptor: the text is kept, the switch goes off and the lookup says why.
    setSerialPortLister([] { return std::vector<std::string>{}; });
    a.answer("TRIG 1", true, 1);
    EXPECT_EQ(d.externalCommandDialog(), 0);
    EXPECT_STREQ(d.externalCommand.text(), "TRIG 1");
    EXPECT_FALSE(d.sendExternalCommand);
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message,
              "No serial port was found.  Check if device driver for USB-serial is properly installed.");

    // Two ports of the adaptor: the second one is opened.
    int master[2] = {-1, -1}, slave[2] = {-1, -1};
    kdtest::TempFolder temp;
    std::vector<std::string> ports;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(openpty(&master[i], &slave[i], nullptr, nullptr, nullptr), 0);
        char name[256];
        ASSERT_EQ(ttyname_r(slave[i], name, sizeof name), 0);
        ports.push_back(temp.path(i == 0 ? "tty.USA19QW1P1.1" : "tty.USA19QW1P2.2"));
        std::filesystem::create_symlink(name, ports.back());
    }
    setSerialPortLister([ports] { return ports; });
    a.answer("TRIG 2", true, 1);
    EXPECT_EQ(d.externalCommandDialog(), 0);
    EXPECT_TRUE(d.sendExternalCommand);
    ASSERT_TRUE(d.serialLink.isOpen());
    // The mark button's command goes to the second port as written, one line.
    ASSERT_EQ(d.sendMarkCommand(), 0);
    char got[32] = {};
    const ssize_t n = read(master[1], got, sizeof got - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(got, std::size_t(n)), "TRIG 2\n");

    // Switched off, the port closes.
    a.answer("TRIG 2", false, 1);
    EXPECT_EQ(d.externalCommandDialog(), 0);
    EXPECT_FALSE(d.serialLink.isOpen());

    setSerialPortLister(nullptr);
    for (int i = 0; i < 2; ++i) {
        close(master[i]);
        close(slave[i]);
    }
    kv::AlertHost::setCurrent(keptAlerts);
    deleteCameraDialogs();
}

TEST_F(CameraDeviceTest, TheOptionsMenuItemsAndWhatTheyDo)
{
    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    std::vector<BioImageDialog::OptionsItem> items = d.optionsMenuItems();
    std::vector<long> tags;
    for (const auto& i : items)
        tags.push_back(i.tag);
    EXPECT_EQ(tags, (std::vector<long>{100, 101, 102, 103, 105, 0, 110, 111}));
    EXPECT_EQ(items[5].title, "W-view not available");
    EXPECT_FALSE(items[5].enabled);

    EXPECT_EQ(d.optionsMenuAction(111), 0);
    EXPECT_TRUE(d.liveSequence.skipSaveConfirmation);
    EXPECT_TRUE(d.optionsMenuItems().back().checked);
    EXPECT_EQ(d.optionsMenuAction(105), 0);
    EXPECT_TRUE(d.screenOffDuringExposure);

    // The W-View mode is unit 0's, whichever dialog sets it.
    BioImageDialog& d1 = *cameraDialog(1);
    EXPECT_EQ(d1.optionsMenuAction(107), 0);
    EXPECT_EQ(d.wviewMode, 1);
    EXPECT_EQ(d1.wviewMode, 0);
    ASSERT_TRUE(d.deviceSettings);
    EXPECT_EQ(d.deviceSettings->splitView, 1);
    EXPECT_EQ(d.optionsMenuAction(106), 0);
    EXPECT_EQ(d.wviewMode, 0);
    EXPECT_EQ(d.optionsMenuAction(104), 256) << "not an item";
    deleteCameraDialogs();
}

namespace {

// Presses the button of a shown question window as soon as it is up.
void pressWhenShown(const char* window, long button)
{
    QTimer::singleShot(0, [window, button] {
        QWidget* d = shownDialog(window);
        ASSERT_NE(d, nullptr) << window;
        auto* b = qobject_cast<QAbstractButton*>(wincNS::childWithTag(d, button));
        ASSERT_NE(b, nullptr) << button;
        b->click();
    });
}

} // namespace

// An unsaved recording is given up only after the question "DialogConfirmSave",
// and repeated runs that save each run start after "DialogBioImageDialogConfirmAutoSave".
TEST_F(CameraDeviceTest, AnUnsavedRecordingAndAutoSavedRunsAreAskedAbout)
{
    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.hasRecordedData = true;
    s.unsavedData = true;
    pressWhenShown("DialogConfirmSave", 6);
    EXPECT_EQ(s.confirmDiscard(), 0) << "cancelled";
    pressWhenShown("DialogConfirmSave", 1);
    EXPECT_EQ(s.confirmDiscard(), 1) << "not saved, given up";
    // Cancelled, a command that would drop the recording changes nothing.
    const vec2<std::int32_t> binning = s.binning;
    pressWhenShown("DialogConfirmSave", 6);
    d.sequenceField(11, 4);
    EXPECT_EQ(s.binning, binning);
    s.unsavedData = false;

    s.continueAfterFullImage = true;  // auto-save of each run, not yet acknowledged
    s.saveEachSegment = false;
    pressWhenShown("DialogBioImageDialogConfirmAutoSave", 2);
    s.doControl(39, 1);
    EXPECT_FALSE(s.segmentedRecording) << "cancelled";
    pressWhenShown("DialogBioImageDialogConfirmAutoSave", 3);
    s.doControl(39, 1);
    EXPECT_TRUE(s.segmentedRecording);
    EXPECT_TRUE(s.saveEachSegment) << "acknowledged: not asked again";
    s.doControl(39, 0);
    EXPECT_FALSE(s.segmentedRecording);
    s.doControl(39, 1);
    EXPECT_TRUE(s.segmentedRecording) << "started without a question";
    s.doControl(39, 0);
    deleteCameraDialogs();
}

// The filter changed by hand: the panel names the channel, OK goes on (0) and
// Cancel stops (257).
TEST_F(CameraDeviceTest, TheManualFilterPanelNamesTheChannelAndAnswersOkOrCancel)
{
    makeCameraDialogs();
    BioImageDialog::FullImageT& cam = cameraDialog(0)->fullImage;
    ASSERT_FALSE(CameraLiveImage::manualFilterPanel) << "the panel of the window file is the program's";
    const struct {
        int code;
        long button;
        const char* name;
        int status;
    } cases[] = {{4, 1, "extra 1 (F3)", 0}, {0, 2, "dark", 257}, {3, 1, "???", 0}};
    for (const auto& c : cases) {
        std::string shown;
        QTimer::singleShot(0, [&] {
            QWidget* d = shownDialog("DialogWaitManualFilterChange");
            ASSERT_NE(d, nullptr);
            auto* label = qobject_cast<QLabel*>(wincNS::childWithTag(d, 3));
            ASSERT_NE(label, nullptr);
            shown = label->text().toStdString();
            qobject_cast<QAbstractButton*>(wincNS::childWithTag(d, c.button))->click();
        });
        EXPECT_EQ(cam.waitManualFilterChange(c.code), c.status) << c.code;
        EXPECT_EQ(shown, c.name);
    }
    deleteCameraDialogs();
}
