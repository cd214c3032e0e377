// The camera window as a scientist uses it with the simulated camera: open it,
// focus live, stop, take frames and save them into one image data file.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/camera/BioImageDialog.h"
#include "app/appMenus.h"
#include "devices/DeviceElement.h"
#include "element/ViewElOpSaveAs.h"
#include "formats/openFileDispatcher.h"
#include "foundation/messageT.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "image/tests/KeptState.h"
#include "platform/alertHost.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/urlOpener.h"

namespace qtt = kv::qt::testing;

namespace {

// What every camera window test runs under: the user interface state kept and
// put back, the Qt host with the windows the test opens closed at its end, a
// preference store of its own, the dialog host and the default controller.
struct CameraWindowHost {
    keptstate::KeptUserInterface keptUi;
    kv::qt::QtHost* host = qtt::host();
    qtt::NewWindowsClosed windowsClosed;
    OwnPrefs prefs;
    CameraWindowHost()
    {
        kv::qt::installDialogHost();
        wincNS::installAsDefaultController();
    }
};

// Makes the camera dialogs and shows the first one's window, its recordings'
// alerts quiet; none when the window cannot open.
BioImageDialog* showFirstCameraWindowForRecording()
{
    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    d.liveSequence.quietAlerts = true;
    if (d.openWindow() != 0)
        return nullptr;
    d.setVisible(true);
    return &d;
}

} // namespace

namespace {

// The save panel as a user answers it: the typed name, and yes to appending.
class TypedSavePanel : public ElOpSavePanelHost {
public:
    std::string typed;
    std::string into;  // the folder the user goes to; empty: the one shown first
    int runModal(const Setup& s, ViewElOpSaveAs& a, std::string& folder) override
    {
        a.userEnteredFilename(typed, true);
        folder = into.empty() ? s.folder : into;
        return 1;
    }
    int confirmAppend(const std::string&) override { return 0; }
};

kv::host::View* control(BioImageDialog& d, long tag)
{
    return d.contentView() ? d.contentView()->viewWithTag(tag) : nullptr;
}

std::string text(BioImageDialog& d, long tag)
{
    kv::host::View* v = control(d, tag);
    return v ? kv::host::dialogHost()->stringValue(v) : std::string();
}

void click(BioImageDialog& d, long tag)
{
    kv::host::View* v = control(d, tag);
    ASSERT_NE(v, nullptr) << tag;
    kv::host::dialogHost()->performClick(v);
}

// A connected filter drive in use with the positions dark, F1, F2 and the
// extra positions up to lastPosition, at F1; the program's drive while it lives.
class ConnectedFilterDrive : public FilterDrive {
public:
    explicit ConnectedFilterDrive(std::int32_t last = 5) : last_(last), kept_(deviceGlobals::filterDrive)
    {
        connected = true;
        inUse = true;
        currentPosition = 1;
        deviceGlobals::filterDrive = this;
    }
    ~ConnectedFilterDrive() override { deviceGlobals::filterDrive = kept_; }
    std::int32_t lastPosition() const override { return last_; }

private:
    std::int32_t last_;
    FilterDrive* kept_;
};

// The dialogs made, unit 0's window loaded and shown.
BioImageDialog& shownCameraWindow()
{
    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    EXPECT_EQ(d.openWindow(), 0);
    d.setVisible(true);
    return d;
}

// Sub-camera 0 holds a valid frame of the sequence's pixel type and binning.
void giveMatchingSubCamera(BioImageDialog& d)
{
    BioImageDialog::BioImageDialogCamera& sub = *d.cameras.at(0);
    ASSERT_EQ(sub.setupFormat(d.liveSequence.binning, d.liveSequence.pixelType_(), 16, 16, 1, 1, 1), 0);
    ASSERT_EQ(sub.allocateFrameBuffer(), 0);
    sub.frameValid = true;
    d.subCameraUsed[0] = true;
}

} // namespace

TEST(CameraWindow, FocusLiveTakeFramesAndSaveThemIntoOneFile)
{
    CameraWindowHost windowHost;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    kdtest::TempFolder temp;
    TypedSavePanel panel;
    setElOpSavePanelHost(&panel);

    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    d.fullImage.quietAlerts = true;
    ASSERT_EQ(d.openWindow(), 0);
    d.setVisible(true);
    ASSERT_TRUE(cameraDialogWindowVisible(0));
    // The Window menu lists the camera window.
    messageT entry;
    entry.code = msgWindowMenuEntry;
    EXPECT_EQ(d.message(&entry), 0);
    EXPECT_EQ(entry.object.get("window"), windowNumber(&d));
    EXPECT_EQ(text(d, 28), "take");
    EXPECT_EQ(text(d, 34), "focus");
    EXPECT_FALSE(control(d, 37)->isEnabled());  // nothing to save yet

    // Focus with 10 ms frames: the live picture runs in the full-frame window.
    kv::host::dialogHost()->setDoubleValue(control(d, 81), 10);
    d.doCommand(81);
    EXPECT_EQ(d.fullImage.exposureMs[1], 10.0f);
    click(d, 32);  // auto gain
    EXPECT_TRUE(d.fullImage.autoGain);
    click(d, 34);
    EXPECT_TRUE(d.state & camState::focusing);
    EXPECT_EQ(text(d, 34), "stop");
    EXPECT_FALSE(control(d, 28)->isEnabled());  // no take while focusing
    ASSERT_TRUE(qtt::pumpUntil([&] { return d.fullImage.framesShown >= 10; }, 10000));
    ASSERT_TRUE(d.fullImage.window());
    EXPECT_TRUE(d.fullImage.window()->isVisible());
    EXPECT_NE(text(d, 51), "min/max - / -");
    click(d, 34);  // stop
    ASSERT_TRUE(qtt::pumpUntil([&] { return d.state == 0; }, 10000));
    EXPECT_EQ(d.fullImage.runStatus, 0);
    EXPECT_EQ(text(d, 34), "focus");

    // Three takes, each saved into the same data file.
    kv::host::dialogHost()->setDoubleValue(control(d, 41), 20);
    d.doCommand(41);
    const std::string path = temp.path("takes.dtf");
    panel.typed = "takes.dtf";
    std::vector<std::uintmax_t> sizes;
    for (int i = 0; i < 3; ++i) {
        click(d, 28);
        ASSERT_TRUE(qtt::pumpUntil([&] { return d.state == 0; }, 10000)) << i;
        EXPECT_EQ(d.fullImage.runStatus, 0);
        EXPECT_TRUE(control(d, 37)->isEnabled());
        // The panel starts in the image's folder, which the first save sets.
        if (i == 0)
            d.fullImage.datafile = ElOpFile(path);
        click(d, 37);
        ASSERT_TRUE(std::filesystem::exists(path));
        sizes.push_back(std::filesystem::file_size(path));
    }
    EXPECT_GT(sizes[1], sizes[0]);
    EXPECT_EQ(sizes[2] - sizes[1], sizes[1] - sizes[0]);  // one record per take
    EXPECT_EQ(d.fullImage.history.count(), 2);  // the focus settings and the take settings

    // The file opens again with the frame that was taken.
    std::unique_ptr<BioImage> again;
    PacketLocation at(path);
    ASSERT_EQ(openFileDispatcher(at, &again, true, nullptr, false), 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixelsPerFrame(), d.fullImage.pixelsPerFrame());
    EXPECT_EQ(again->pixelType_(), 2);

    setElOpSavePanelHost(nullptr);
    deleteCameraDialogs();
}

namespace {

// Keeps the URLs the program asks the browser to open.
class KeptUrls : public kv::UrlOpener {
public:
    std::vector<std::string> urls;
    int openUrl(const std::string& url, std::string*) override
    {
        urls.push_back(url);
        return 0;
    }
};

} // namespace

TEST(CameraWindow, RecordSaveAndOptionCommands)
{
    CameraWindowHost windowHost;
    BioImageNS::install();
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    kv::AlertHost* keptAlerts = kv::AlertHost::setCurrent(&alerts);
    alerts.clear();
    KeptUrls browser;
    kv::UrlOpener* keptOpener = kv::UrlOpener::setCurrent(&browser);

    BioImageDialog* shown = showFirstCameraWindowForRecording();
    ASSERT_NE(shown, nullptr);
    BioImageDialog& d = *shown;
    BioImageDialog::SeqImageT& s = d.liveSequence;
    int answer = 0;  // the user's answer about an unsaved recording: 0 keeps it
    s.confirmDiscardHook = [&] { return answer; };

    // Options that change the recording wait for the answer.
    click(d, 43);
    EXPECT_EQ(s.firstF2, 0) << "kept the recording: nothing changes";
    answer = 2;
    s.setChannelCount(2);
    {
        // The merge needs the drive in use, the dark frame and a matching sub-camera.
        ConnectedFilterDrive drive;
        s.expFlags |= Fura2Exp::expDark;
        giveMatchingSubCamera(d);
        d.updateControls();
        click(d, 15);
        EXPECT_TRUE(d.mergeSubCamera);
        s.expFlags &= ~Fura2Exp::expDark;
        d.subCameraUsed[0] = false;

        // The channels of a take, by their boxes (dark, F1, F2, F3, extra 2, extra 3).
        d.fullImage.takeChannels = {};
        for (long tag : {300L, 125L, 120L})
            click(d, tag);
        EXPECT_EQ(d.fullImage.takeChannels, (std::array<bool, 6>{true, false, true, false, false, true}));
    }
    // With two channels the F2 boxes cannot be clicked; the command makes the sequence one channel.
    EXPECT_FALSE(control(d, 43)->isEnabled());
    kv::host::dialogHost()->setState(control(d, 43), 1);
    d.doCommand(43);
    EXPECT_EQ(s.firstF2, 1);
    EXPECT_EQ(s.wavelengthCount, 1) << "a first F2 frame makes the sequence one channel";
    click(d, 44);
    EXPECT_EQ(s.lastF2, 1);
    click(d, 44);
    EXPECT_EQ(s.lastF2, 0);

    // The sub-array flag clears only while no camera acquires.
    s.subArrayFlag = true;
    d.setStateBits(camState::busy);
    d.doCommand(3);
    EXPECT_TRUE(s.subArrayFlag);
    d.clearStateBits(camState::busy);
    d.doCommand(3);
    EXPECT_FALSE(s.subArrayFlag);

    // Saving each full frame of the repeated runs needs full-frame runs first.
    click(d, 58);
    EXPECT_FALSE(d.saveFullAfterRun);
    click(d, 60);
    EXPECT_TRUE(d.repeatedRunsFullFrame);
    EXPECT_TRUE(d.fullImageMode);
    kv::host::dialogHost()->setState(control(d, 58), 0);
    click(d, 58);
    EXPECT_TRUE(d.saveFullAfterRun);
    EXPECT_TRUE(d.saveFullImages);

    // Help commands open their manual pages.
    d.doCommand(59);
    d.doCommand(93);
    ASSERT_EQ(browser.urls.size(), 2u);
    EXPECT_NE(browser.urls[0].find("imaging.html#filter"), std::string::npos) << browser.urls[0];
    EXPECT_NE(browser.urls[1].find("imaging.html#fullFrame"), std::string::npos);

    // Nothing recorded yet: the save says so.
    alerts.clear();
    click(d, 2);
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message,
              "Nothing is recorded: there is no sequence to save. \"record\" records one.");

    // Record three frames, then save them.
    s.firstF2 = 0;
    s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1);
    s.setExposureTicks(10);
    s.setFrameIntervalTicks(20);
    s.setTimePointCount(3);
    ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    const int before = s.finishCount;
    click(d, 1);
    ASSERT_TRUE(qtt::pumpUntil([&] { return s.finishCount > before && d.state == 0; }, 20000));
    EXPECT_EQ(s.workerStatus.load(), 0);
    EXPECT_EQ(s.frameCounter, 3);
    EXPECT_TRUE(s.hasRecordedData);
    // The display loops hand their last turns to the main thread: serve them before the dialogs go.
    EXPECT_TRUE(qtt::pumpUntil([&] { return s.loopsRunning == 0; }, 10000));

    kv::UrlOpener::setCurrent(keptOpener);
    kv::AlertHost::setCurrent(keptAlerts);
    deleteCameraDialogs();
}

// A camera window records into an image window: when none can be made the
// start fails and the camera is ready again; with a window it records.
TEST(CameraWindow, ARecordingWhoseImageWindowCannotOpenDoesNotStart)
{
    CameraWindowHost windowHost;
    BioImageDialog* shown = showFirstCameraWindowForRecording();
    ASSERT_NE(shown, nullptr);
    BioImageDialog& d = *shown;
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1);
    s.setExposureTicks(10);
    s.setFrameIntervalTicks(20);
    s.setTimePointCount(2);
    struct WindowsBack {
        ~WindowsBack() { BioImageNS::install(); }
    } windowsBack;
    BioImage::makeImageWindowController = [] { return static_cast<windowControllerT*>(nullptr); };
    const int before = s.finishCount;
    EXPECT_EQ(s.startSequence(false, false), 256);
    EXPECT_EQ(d.state & camState::recordingBits, 0);
    EXPECT_TRUE(control(d, 28)->isEnabled()) << "the controls are released";
    EXPECT_FALSE(s.workerRunning) << "no worker started";
    EXPECT_EQ(s.window(), nullptr);

    BioImageNS::install();
    ASSERT_EQ(s.startSequence(false, false), 0);
    EXPECT_NE(s.window(), nullptr);
    ASSERT_TRUE(qtt::pumpUntil([&] { return s.finishCount > before && d.state == 0; }, 20000));
    EXPECT_EQ(s.workerStatus.load(), 0);
    EXPECT_TRUE(qtt::pumpUntil([&] { return s.loopsRunning == 0; }, 10000));
    deleteCameraDialogs();
}

TEST(CameraWindow, EasyTimeLapseSubArraysReadRegionAndSnapshot)
{
    CameraWindowHost windowHost;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    d.fullImage.quietAlerts = true;
    ASSERT_EQ(d.openWindow(), 0);
    d.setVisible(true);
    BioImageDialog::EasyTimelapse& e = d.easyTimelapse;

    // The easy time-lapse record follows its controls.
    click(d, 4003);
    EXPECT_TRUE(e.enabled);
    e.framesDone = 4;
    click(d, 4003);
    EXPECT_FALSE(e.enabled);
    EXPECT_EQ(e.framesDone, 0) << "toggling starts the count again";
    kv::host::dialogHost()->setIntegerValue(control(d, 4007), 7);
    d.doCommand(4007);
    EXPECT_EQ(e.count, 7);
    d.setItemInteger(4002, 30);
    d.doCommand(4002);
    EXPECT_EQ(e.interval, 30);
    click(d, 4006);
    EXPECT_FALSE(e.mode);
    EXPECT_EQ(kv::host::dialogHost()->state(control(d, 4005)), 0);
    EXPECT_EQ(kv::host::dialogHost()->state(control(d, 4006)), 1);
    click(d, 4005);
    EXPECT_TRUE(e.mode);
    EXPECT_EQ(kv::host::dialogHost()->state(control(d, 4006)), 0);
    e.second = 5;
    const double before = e.startTime;
    click(d, 4011);
    EXPECT_GE(e.startTime, before);
    EXPECT_EQ(e.second, 0);

    // Sub-array mode: a camera without several channels on sub-arrays makes the sequence one channel.
    BioImageDialog::SeqImageT& s = d.liveSequence;
    int answer = 0;
    s.confirmDiscardHook = [&] { return answer; };
    s.setupFormat({1, 1}, 2, 64, 32, 2, 1, 1);
    click(d, 24);
    EXPECT_FALSE(s.subArrayMode) << "kept the recording";
    answer = 2;
    click(d, 24);
    EXPECT_TRUE(s.subArrayMode);
    EXPECT_EQ(s.wavelengthCount, 1);
    d.setStateBits(camState::busy);
    click(d, 56);
    EXPECT_TRUE(s.subArrayMode) << "not while a camera acquires";
    d.clearStateBits(camState::busy);
    click(d, 56);
    EXPECT_FALSE(s.subArrayMode);

    // The whole frame again after a region was read.
    BioImageDialog::setReadRegion(s, rectT<int>(8, 8, 16, 8));
    ASSERT_EQ(s.pixelsPerFrame(), 16 * 8);
    click(d, 25);
    EXPECT_EQ(s.pixelsPerFrame(), s.frameRect().s.x * s.frameRect().s.y);

    // A snapshot of a take opens in a window of its own with the same pixels.
    kv::host::dialogHost()->setDoubleValue(control(d, 41), 10);
    d.doCommand(41);
    click(d, 28);
    ASSERT_TRUE(qtt::pumpUntil([&] { return d.state == 0; }, 10000));
    ASSERT_EQ(d.fullImage.runStatus, 0);
    messageT valid;
    valid.code = 30003;
    valid.param1 = 30043;
    EXPECT_EQ(d.fullImage.message(&valid), 0) << "enabled with a frame";
    BioImage* shown = nullptr;
    auto keptAdopt = BioImage::adoptNewImage;
    std::unique_ptr<BioImage> adopted;
    BioImage::adoptNewImage = [&](std::unique_ptr<BioImage> im) { adopted = std::move(im); };
    messageT snap;
    snap.code = 30043;
    EXPECT_EQ(d.fullImage.message(&snap), 0);
    ASSERT_TRUE(adopted);
    shown = adopted.get();
    ASSERT_TRUE(shown->window());
    EXPECT_TRUE(shown->window()->isVisible());
    EXPECT_EQ(shown->displayMode(), 1);
    ASSERT_EQ(shown->pixelsPerFrame(), d.fullImage.pixelsPerFrame());
    const std::size_t bytes = std::size_t(shown->pixelsPerFrame()) * 2;
    EXPECT_EQ(std::memcmp(shown->frameData(0, 0, 0, 0), d.fullImage.frameData(0, 0, 0, 0), bytes), 0);
    adopted.reset();
    BioImage::adoptNewImage = keptAdopt;
    deleteCameraDialogs();
}

// The mark button while recording: the external command goes to the serial
// port only with the Control key held; every mark is noted in the comment.
TEST(CameraWindow, TheMarkSendsTheExternalCommandOnlyWithControlHeld)
{
    qtt::host();
    OwnPrefs prefs;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char name[256];
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    auto received = [&] {
        std::string got;
        char b[64];
        for (ssize_t n; (n = read(master, b, sizeof b)) > 0;)
            got.append(b, std::size_t(n));
        return got;
    };
    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    ASSERT_EQ(d.serialLink.open(name), 0);
    d.sendExternalCommand = true;
    d.externalCommand.assignCString("MARK");
    d.setStateBits(camState::recording);

    EXPECT_TRUE(d.doCommand(52));
    EXPECT_EQ(received(), "");
    QWidget keys;
    QTest::keyPress(&keys, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(d.doCommand(52));
    QTest::keyRelease(&keys, Qt::Key_Control);
    EXPECT_NE(received().find("MARK\n"), std::string::npos);
    const std::string comment(d.liveSequence.comment);
    EXPECT_EQ(comment.rfind("mark", 0), 0u) << comment;
    EXPECT_NE(comment.find(" mark", 1), std::string::npos) << comment;

    d.clearStateBits(camState::recording);
    d.serialLink.close();
    close(master);
    close(slave);
    deleteCameraDialogs();
}

// Deleting the dialogs right after a recording: the sequence's display loops
// hand their last turns to the main thread through the event loop, and the
// deletion serves them before the sequence goes.
TEST(CameraWindow, DialogsDeletedRightAfterARecordingServeTheLoopsLastTurns)
{
    qtt::host();
    OwnPrefs prefs;
    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.quietAlerts = true;
    s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1);
    s.setExposureTicks(10);
    s.setFrameIntervalTicks(20);
    s.setTimePointCount(3);
    ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    const int before = s.finishCount;
    EXPECT_TRUE(d.doCommand(1));
    ASSERT_TRUE(qtt::pumpUntil([&] { return s.finishCount > before && d.state == 0; }, 20000));
    EXPECT_EQ(s.frameCounter, 3);
    deleteCameraDialogs();
    EXPECT_EQ(cameraDialog(0), nullptr);
    // Nothing is left for the event loop that would reach the deleted sequence.
    qtt::pumpEvents(300);
}

namespace {

QPushButton* buttonTitled(QWidget* w, const char* title)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == QString::fromLatin1(title))
            return b;
    return nullptr;
}

} // namespace

// The two table sheets of the camera window as a user works them: the sparse
// pixels pasted in as "x,y" lines and copied out again, and a pixel size typed
// into the objective list.
TEST(CameraWindow, TheSparsePixelEditorAndTheObjectiveListEditTheirRows)
{
    qtt::host();
    OwnPrefs prefs;
    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    ASSERT_TRUE(BioImageDialog::sparsePixelEditor);
    ASSERT_TRUE(BioImageDialog::objectiveSheetHost);

    QApplication::clipboard()->setText("3,4\nabc\n5 , 6\n");
    std::string copied;
    QTimer::singleShot(0, [&copied] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* table = dialog->findChild<QTableWidget*>();
        ASSERT_NE(table, nullptr);
        table->selectRow(0);
        buttonTitled(dialog, "Paste")->click();  // after the selected row
        EXPECT_EQ(table->rowCount(), 3);
        EXPECT_EQ(table->item(2, 0)->text(), "3");
        table->clearSelection();
        table->selectRow(1);
        buttonTitled(dialog, "Copy")->click();
        copied = QApplication::clipboard()->text().toStdString();
        static_cast<QDialog*>(dialog)->accept();
    });
    const auto pixels = BioImageDialog::sparsePixelEditor(d, {{1, 2}});
    ASSERT_TRUE(pixels);
    EXPECT_EQ(*pixels, (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(copied, "3,4\n");

    BioImageDialog::ObjectiveSheet sheet;
    kv::Value row = kv::Value::dictionary();
    row.set("objectiveName", kv::Value("x40"));
    sheet.rows.push_back(row);
    sheet.selection = 0;
    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* table = dialog->findChild<QTableWidget*>();
        ASSERT_NE(table, nullptr);
        table->item(0, 2)->setText("0.33");
        static_cast<QDialog*>(dialog)->accept();
    });
    const auto rows = BioImageDialog::objectiveSheetHost(d, sheet);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->first.size(), 1u);
    EXPECT_EQ(rows->first[0].get("objectiveName"), kv::Value("x40"));
    EXPECT_DOUBLE_EQ(rows->first[0].get("pixelSizeUm").doubleValue(), 0.33);
    EXPECT_EQ(rows->second, 0);
    deleteCameraDialogs();
}

// The check boxes show the dialog's settings after a refresh (a panel record
// read at start, an experiment setting applied), not only after their clicks.
TEST(CameraWindow, CheckBoxesShowTheSettingsAfterARefresh)
{
    CameraWindowHost windowHost;
    BioImageDialog& d = shownCameraWindow();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.setChannelCount(1);
    s.firstF2 = 1;
    s.lastF2 = 0;
    d.mergeSubCamera = true;
    d.fullImage.takeChannels = {false, false, true, false, false, false};
    s.sequenceOption = true;
    d.updateControls();
    auto on = [&](long tag) { return kv::host::dialogHost()->state(control(d, tag)) != 0; };
    EXPECT_TRUE(on(43));
    EXPECT_FALSE(on(44));
    EXPECT_TRUE(on(15));
    EXPECT_TRUE(on(125));
    EXPECT_FALSE(on(124));
    EXPECT_TRUE(on(4));
    deleteCameraDialogs();
}

// Which controls can be used follows the filter drive (its connection, use,
// position and channels), the sequence's channels, the merge's sub-camera and
// the options of the repeated runs.
TEST(CameraWindow, ControlsAreUsableAsTheDriveAndTheRunOptionsAllow)
{
    CameraWindowHost windowHost;
    BioImageDialog& d = shownCameraWindow();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.setChannelCount(1);
    auto usable = [&](long tag) {
        kv::host::View* v = control(d, tag);
        return v && v->isEnabled();
    };
    auto expectUsable = [&](const std::vector<long>& on, const std::vector<long>& off, const char* when) {
        d.updateControls();
        for (long t : on)
            EXPECT_TRUE(usable(t)) << t << " " << when;
        for (long t : off)
            EXPECT_FALSE(usable(t)) << t << " " << when;
    };

    expectUsable({14, 10, 20, 48, 43, 44}, {67, 300, 124, 125, 122, 121, 120, 13, 15, 88, 97}, "without a drive");
    {
        ConnectedFilterDrive drive(3);  // dark, F1, F2 and F3
        expectUsable({67, 300, 124, 125, 122, 13, 88}, {121, 120, 97, 15}, "with dark, F1, F2 and F3");
        drive.currentPosition = -1;
        expectUsable({67, 88}, {13}, "at no valid position");
        drive.currentPosition = 1;
        d.setStateBits(camState::busy);
        expectUsable({13}, {67, 300, 124}, "while the camera acquires");
        d.clearStateBits(camState::busy);
        s.expFlags |= Fura2Exp::expDark;
        expectUsable({}, {15}, "with the dark frame but no matching sub-camera");
        giveMatchingSubCamera(d);
        expectUsable({15}, {}, "with the dark frame and a matching sub-camera");
        drive.inUse = false;
        expectUsable({67, 14}, {15, 13, 88}, "with the drive not in use");
    }
    {
        ConnectedFilterDrive drive(5);
        expectUsable({121, 120, 97}, {}, "with every extra position");
        s.setChannelCount(2);
        expectUsable({33, 88, 97}, {43, 44}, "with two channels");
        s.setChannelCount(1);
    }

    // The repeated runs.
    expectUsable({70, 60}, {39, 58, 49, 73, 77}, "with no run option");
    click(d, 60);
    expectUsable({39, 58}, {49}, "with full-frame runs");
    click(d, 60);
    click(d, 70);
    expectUsable({39, 49}, {58, 73}, "with auto-save of each run");
    click(d, 49);
    expectUsable({}, {73}, "acknowledged but without ROIs");
    ASSERT_EQ(s.addRectRoi(rectT<double>(2, 2, 4, 4)), 0);
    expectUsable({73}, {77}, "acknowledged with a ROI");
    click(d, 73);
    expectUsable({73, 77}, {}, "with the lapse plot on");

    // The run limit field shows only with a limit; the runs done only while the runs are on.
    EXPECT_TRUE(control(d, 82)->isHidden());
    s.segmentLimit = 7;
    click(d, 99);
    EXPECT_FALSE(control(d, 82)->isHidden());
    EXPECT_EQ(kv::host::dialogHost()->integerValue(control(d, 82)), 7);
    EXPECT_EQ(text(d, 110), "");
    click(d, 39);
    ASSERT_TRUE(d.repeatedRuns);
    s.segmentCount = 3;
    d.updateControls();
    EXPECT_EQ(text(d, 110), "3 /");
    click(d, 39);
    EXPECT_EQ(text(d, 110), "");
    deleteCameraDialogs();
}

// With the channels shown as panels one below the other, a sub-array is
// grabbed, moved and shown in whichever panel the mouse is over.
TEST(CameraWindow, SubArraysAreEditedInTheChannelPanelUnderTheMouse)
{
    CameraWindowHost windowHost;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    BioImageDialog& d = shownCameraWindow();
    BioImageDialog::FullImageT& f = d.fullImage;
    BioImageDialog::SeqImageT& s = d.liveSequence;
    f.quietAlerts = true;
    ASSERT_EQ(s.setupFormat({1, 1}, 2, 100, 100, 1, 1, 1), 0);
    ASSERT_EQ(f.setupFormat({1, 1}, 2, 100, 100, 2, 1, 1), 0);
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    f.zoomPercent = 100;
    f.aspectPercent = 100;
    f.setDisplayMode(0, false);
    f.showImageWindow();
    ASSERT_TRUE(f.window());
    ASSERT_EQ(f.displayChannelCount(), 2);
    const double panelHeight = std::abs(f.visibleRect().s.y) / 2;
    ASSERT_GT(panelHeight, 40);
    d.seqMode = 1;
    s.subRects.truncate(0);
    s.subRects.appendCopy(rectT<int>(10, 10, 20, 20));

    EXPECT_EQ(f.subArrayCursorAt({20, 20}), 8003) << "inside, first panel";
    EXPECT_EQ(f.subArrayCursorAt({20, 20 + panelHeight}), 8003) << "inside, second panel";
    ASSERT_TRUE(f.beginSubArrayEdit({20, 20 + panelHeight}));
    EXPECT_EQ(f.edit.offset, (vec2<double>{0, panelHeight}));
    EXPECT_EQ(f.edit.editIndex, 0);
    EXPECT_TRUE(f.edit.moving);
    f.dragSubArrayEdit({25, 27 + panelHeight});
    EXPECT_EQ(f.endSubArrayEdit(), 0);
    ASSERT_EQ(s.subRects.count(), 1);
    EXPECT_EQ(s.subRects.at(0)->o, (vec2<int>{15, 17}));
    EXPECT_EQ(s.subRects.at(0)->s, (vec2<int>{20, 20}));
    EXPECT_EQ(f.edit.offset, (vec2<double>{0, 0})) << "cleared with the edit";
    deleteCameraDialogs();
}

// The camera window's image windows and its focus control go and come with it.
TEST(CameraWindow, ItsImageWindowsAndFocusControlGoAndComeWithIt)
{
    CameraWindowHost windowHost;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    BioImageDialog& d = shownCameraWindow();
    BioImageDialog::FullImageT& f = d.fullImage;
    f.quietAlerts = true;
    ASSERT_EQ(f.allocateFrameBuffer(), 0);
    f.showImageWindow();
    ASSERT_TRUE(f.window() && f.window()->isVisible());
    ASSERT_EQ(d.focusControl.openFocusControlWindow(), 0);
    d.focusControl.window()->show();
    d.setVisible(false);
    EXPECT_FALSE(d.window()->isVisible());
    EXPECT_FALSE(f.window()->isVisible());
    EXPECT_FALSE(d.focusControl.window()->isVisible());
    d.setVisible(true);
    EXPECT_TRUE(d.window()->isVisible());
    EXPECT_TRUE(f.window()->isVisible()) << "the full frame comes back";
    deleteCameraDialogs();
}

// Hiding the camera window while its cameras work: a live picture is ended, a
// recording is ended and its frames are offered for saving before anything is
// given up, and the frame buffers of the full frame, the sequence and the
// sub-cameras are released; showing the window gives them buffers again.
TEST(CameraWindow, HidingItEndsTheRunsAndReleasesTheFrameBuffers)
{
    CameraWindowHost windowHost;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    BioImageDialog& d = shownCameraWindow();
    BioImageDialog::FullImageT& f = d.fullImage;
    BioImageDialog::SeqImageT& s = d.liveSequence;
    f.quietAlerts = true;
    s.quietAlerts = true;
    giveMatchingSubCamera(d);
    BioImageDialog::BioImageDialogCamera& sub = *d.cameras.at(0);
    const auto keptPanel = BioImageDialog::SeqImageT::confirmSavePanel;
    std::vector<long> answers;  // the answers still to give, first last
    int asked = 0;
    BioImageDialog::SeqImageT::confirmSavePanel = [&](BioImageDialog::SeqImageT&) {
        ++asked;
        const long a = answers.empty() ? 6 : answers.back();
        if (!answers.empty())
            answers.pop_back();
        return a;
    };

    // The live picture runs when the window goes.
    kv::host::dialogHost()->setDoubleValue(control(d, 81), 10);
    d.doCommand(81);
    click(d, 34);
    ASSERT_TRUE(qtt::pumpUntil([&] { return f.framesShown >= 3; }, 10000));
    d.setVisible(false);
    EXPECT_FALSE(d.window()->isVisible());
    EXPECT_FALSE(f.running.load());
    EXPECT_EQ(f.runsActive.load(), 0);
    EXPECT_EQ(d.state.load(), 0);
    EXPECT_TRUE(f.hasNoData());
    EXPECT_TRUE(s.hasNoData());
    EXPECT_TRUE(sub.hasNoData());
    EXPECT_FALSE(sub.frameValid);
    EXPECT_EQ(asked, 0) << "nothing recorded, nothing asked";

    d.setVisible(true);
    EXPECT_TRUE(d.window()->isVisible());
    EXPECT_FALSE(f.hasNoData());
    EXPECT_FALSE(s.hasNoData());
    ASSERT_TRUE(f.window());
    EXPECT_TRUE(f.window()->isVisible());

    // A long recording runs when the window is asked to go.
    s.firstF2 = 0;
    s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1);
    s.setExposureTicks(10);
    s.setFrameIntervalTicks(20);
    s.setTimePointCount(1000);
    ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    click(d, 1);
    ASSERT_TRUE(qtt::pumpUntil([&] { return s.frameCounter >= 3; }, 20000));
    answers = {6};  // cancel: the window stays, the frames so far are kept
    d.setVisible(false);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(d.window()->isVisible());
    EXPECT_EQ(s.recordingsActive.load(), 0);
    EXPECT_EQ(s.loopsRunning.load(), 0);
    EXPECT_EQ(d.state.load(), 0);
    const std::int64_t recorded = s.frameCounter;
    EXPECT_GE(recorded, 3);
    EXPECT_LT(recorded, 1000);
    EXPECT_TRUE(s.hasRecordedData);
    EXPECT_NE(s.frameData(recorded - 1, 0, 0, 0), nullptr);

    answers = {1};  // do not save: the window goes with the frames
    d.setVisible(false);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(d.window()->isVisible());
    EXPECT_TRUE(s.hasNoData());
    EXPECT_FALSE(s.hasRecordedData);
    EXPECT_TRUE(f.hasNoData());

    BioImageDialog::SeqImageT::confirmSavePanel = keptPanel;
    deleteCameraDialogs();
}

// A first start, with no stored settings: the sequence records the camera's
// frame, and the recording saved into a data file opens again.
TEST(CameraWindow, AFirstStartRecordsSavesAndReopensASequence)
{
    CameraWindowHost windowHost;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    kdtest::TempFolder temp;
    BioImageDialog& d = shownCameraWindow();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.quietAlerts = true;
    EXPECT_EQ(s.pixelsPerFrame(), d.fullImage.pixelsPerFrame()) << "the sequence's camera is the full frame's";

    kv::host::dialogHost()->setDoubleValue(control(d, 22), 10);
    d.doCommand(22);
    kv::host::dialogHost()->setDoubleValue(control(d, 17), 3);
    d.doCommand(17);
    const int before = s.finishCount;
    click(d, 1);
    ASSERT_TRUE(qtt::pumpUntil([&] { return s.finishCount > before && d.state == 0; }, 20000));
    EXPECT_EQ(s.workerStatus.load(), 0);
    EXPECT_EQ(s.frameCounter, 3);
    ASSERT_TRUE(s.hasRecordedData);
    EXPECT_TRUE(qtt::pumpUntil([&] { return s.loopsRunning == 0; }, 10000));

    // No data file yet: "save seq" asks for one and saves the recording there.
    const std::string path = temp.path("recording.dts");
    s.datafile = ElOpFile();
    TypedSavePanel panel;
    panel.typed = "recording.dts";
    panel.into = temp.path("");
    setElOpSavePanelHost(&panel);
    click(d, 2);
    setElOpSavePanelHost(nullptr);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(s.unsavedData);
    std::unique_ptr<BioImage> again;
    PacketLocation at(path);
    ASSERT_EQ(openFileDispatcher(at, &again, true, nullptr, false), 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixelsPerFrame(), 512 * 512);
    EXPECT_EQ(again->frameCount(), 3);
    deleteCameraDialogs();
}

// The pause button while a time-lapse records: paused, the status word
// waits, the button reads "resume", the stop button "pausing" and cannot be
// clicked, and the full frame's take and focus can be used; resumed, the
// recording goes on with take and focus locked again until the stop.
TEST(CameraWindow, PauseAndResumeHandTheLiveViewControlsToTheUserAndBack)
{
    CameraWindowHost windowHost;
    BioImageNS::install();
    BioImageDialog* shown = showFirstCameraWindowForRecording();
    ASSERT_NE(shown, nullptr);
    BioImageDialog& d = *shown;
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1);
    s.setExposureTicks(5);
    s.useFixedInterval = true;
    s.fixedIntervalMs = 30;
    s.setTimePointCount(2000);
    ASSERT_EQ(s.allocateSequenceBuffers(), 0);
    const int before = s.finishCount;
    click(d, 1);
    ASSERT_TRUE(qtt::pumpUntil([&] { return s.frameCounter >= 2; }, 20000));
    EXPECT_EQ(d.state & camState::recordingBits, camState::runningRecording);
    EXPECT_FALSE(control(d, 28)->isEnabled());
    EXPECT_FALSE(control(d, 34)->isEnabled());

    struct Step {
        const char* name;
        bool paused;
        const char* pauseTitle;
        const char* stopTitle;
    };
    for (const Step& step : {Step{"pause", true, "resume", "pausing"}, Step{"resume", false, "pause", "stop"}}) {
        const std::int64_t frames = s.frameCounter;
        click(d, 21);
        EXPECT_EQ(s.pauseRequested, step.paused) << step.name;
        if (step.paused) {
            ASSERT_TRUE(qtt::pumpUntil([&] { return (d.state & camState::waiting) != 0; }, 10000)) << step.name;
        } else {
            ASSERT_TRUE(qtt::pumpUntil([&] { return s.frameCounter > frames + 1; }, 10000)) << step.name;
            EXPECT_EQ(d.state & camState::waiting, 0) << step.name;
        }
        ASSERT_TRUE(qtt::pumpUntil([&] { return control(d, 28)->isEnabled() == step.paused; }, 10000)) << step.name;
        EXPECT_EQ(control(d, 34)->isEnabled(), step.paused) << step.name;
        EXPECT_EQ(text(d, 21), step.pauseTitle) << step.name;
        EXPECT_EQ(text(d, 40), step.stopTitle) << step.name;
        EXPECT_EQ(control(d, 40)->isEnabled(), !step.paused) << step.name;
    }
    click(d, 40);
    ASSERT_TRUE(qtt::pumpUntil([&] { return s.finishCount > before && d.state == 0; }, 20000));
    EXPECT_LT(s.frameCounter, 2000);
    EXPECT_GE(s.pauses.load(), 1);
    EXPECT_TRUE(qtt::pumpUntil([&] { return s.loopsRunning == 0; }, 10000));
    deleteCameraDialogs();
}

// Switching the repeated runs off between two segments (the camera idle, the
// controls still locked for the next segment) releases the controls at once:
// the record button is back and the stop button gone.
TEST(CameraWindow, RepeatedRunsSwitchedOffBetweenSegmentsReleaseTheControls)
{
    CameraWindowHost windowHost;
    BioImageDialog& d = shownCameraWindow();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.continueAfterFullImage = true;
    s.saveEachSegment = true;
    d.updateControls();
    click(d, 39);
    ASSERT_TRUE(s.segmentedRecording);
    // A segment has ended and the next is due: the controls stay locked.
    s.waiting = false;
    d.setRecordingLock(true);
    ASSERT_TRUE(control(d, 1)->isHidden());
    ASSERT_FALSE(control(d, 40)->isHidden());
    click(d, 39);
    EXPECT_FALSE(s.segmentedRecording);
    EXPECT_FALSE(control(d, 1)->isHidden()) << "the record button is back";
    EXPECT_TRUE(control(d, 40)->isHidden());
    EXPECT_TRUE(control(d, 25)->isEnabled());
    deleteCameraDialogs();
}

namespace {

QWidget* shownWindowNamed(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name)
            return w;
    return nullptr;
}

QString fieldText(QWidget* dialog, long tag)
{
    auto* field = qobject_cast<QLineEdit*>(wincNS::childWithTag(dialog, tag));
    return field ? field->text() : QString();
}

void pressButton(QWidget* dialog, long tag)
{
    if (auto* b = qobject_cast<QAbstractButton*>(wincNS::childWithTag(dialog, tag)))
        b->click();
}

} // namespace

// The auto-gain cut-off button: a drag moves the pair (right raises the lower
// cut-off, never above the upper one); a press without a drag opens the sheet,
// whose OK stores its fields ordered and whose Cancel puts the pair back even
// after its Reset.
TEST(CameraWindow, TheCutoffButtonDragsThePairAndItsClickOpensTheSheet)
{
    CameraWindowHost windowHost;
    BioImageDialog& d = shownCameraWindow();
    BioImageDialog::FullImageT& f = d.fullImage;
    f.autoGain = true;
    f.cutoffLowPercent = 10;
    f.cutoffHighPercent = 90;
    d.updateControls();
    auto* button = qobject_cast<QPushButton*>(kv::qt::widgetOf(control(d, 126)));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());

    const QPoint at(5, 5);
    QTest::mousePress(button, Qt::LeftButton, {}, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(50, 0)), button->mapToGlobal(QPointF(at + QPoint(50, 0))),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(button, &move);
    QTest::mouseRelease(button, Qt::LeftButton, {}, at + QPoint(50, 0));
    EXPECT_EQ(f.cutoffLowPercent, 20) << "50 points right raise the lower cut-off by 10";
    EXPECT_EQ(f.cutoffHighPercent, 90);
    EXPECT_EQ(button->text(), QString("20/90"));
    EXPECT_EQ(shownWindowNamed("DialogFullframeAutogainCutoff"), nullptr) << "a drag is no click";

    // Far to the right: the lower cut-off stops at the upper one.
    QTest::mousePress(button, Qt::LeftButton, {}, at);
    QMouseEvent far(QEvent::MouseMove, QPointF(at + QPoint(1000, 0)), button->mapToGlobal(QPointF(at + QPoint(1000, 0))),
                    Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(button, &far);
    QTest::mouseRelease(button, Qt::LeftButton, {}, at);
    EXPECT_EQ(f.cutoffLowPercent, 90);
    EXPECT_EQ(f.cutoffHighPercent, 90);

    // A click: the sheet shows the pair; OK stores 70 and 20 as 20/70.
    QString shownLow, shownHigh;
    QTimer::singleShot(0, [&] {
        QWidget* s = shownWindowNamed("DialogFullframeAutogainCutoff");
        ASSERT_NE(s, nullptr);
        shownLow = fieldText(s, 6);
        shownHigh = fieldText(s, 7);
        qobject_cast<QLineEdit*>(wincNS::childWithTag(s, 6))->setText("70");
        qobject_cast<QLineEdit*>(wincNS::childWithTag(s, 7))->setText("20");
        pressButton(s, 1);
    });
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
    EXPECT_EQ(shownLow, QString("90"));
    EXPECT_EQ(shownHigh, QString("90"));
    EXPECT_EQ(f.cutoffLowPercent, 20);
    EXPECT_EQ(f.cutoffHighPercent, 70);
    EXPECT_EQ(button->text(), QString("20/70"));

    // Reset puts 0 and 100 in at once; Cancel afterwards brings 20/70 back, OK keeps 0/100.
    for (long end : {2L, 1L}) {
        QString afterReset;
        QTimer::singleShot(0, [&] {
            QWidget* s = shownWindowNamed("DialogFullframeAutogainCutoff");
            ASSERT_NE(s, nullptr);
            pressButton(s, 8);
            QTimer::singleShot(0, [&, s] {
                afterReset = fieldText(s, 6) + "/" + fieldText(s, 7);
                pressButton(s, end);
            });
        });
        d.doCommand(126);
        EXPECT_EQ(afterReset, QString("0/100"));
        if (end == 2) {
            EXPECT_EQ(f.cutoffLowPercent, 20);
            EXPECT_EQ(f.cutoffHighPercent, 70);
        } else {
            EXPECT_EQ(f.cutoffLowPercent, 0);
            EXPECT_EQ(f.cutoffHighPercent, 100);
        }
    }
    deleteCameraDialogs();
}

// The A/D interleave switch sets the link settings' flag and, turned on,
// starts the interleave cycle again; the camera window becoming key takes the
// focus control window as its child (once).
TEST(CameraWindow, TheInterleaveSwitchAndTheFocusControlChildWindow)
{
    CameraWindowHost windowHost;
    BioImageDialog& d = shownCameraWindow();
    auto* sw = kv::qt::widgetOf(d.window())->findChild<QCheckBox*>("adInterleaveExpose");
    ASSERT_NE(sw, nullptr);
    EXPECT_FALSE(sw->isChecked());
    d.devlink.set("adInterleaveCounter", kv::Value(5));
    sw->click();
    EXPECT_TRUE(d.devlink.find("adIsInterleaveExpose")->boolValue());
    EXPECT_EQ(d.devlink.find("adInterleaveCounter")->intValue(), 0);
    d.devlink.set("adInterleaveCounter", kv::Value(3));
    sw->click();
    EXPECT_FALSE(d.devlink.find("adIsInterleaveExpose")->boolValue());
    EXPECT_EQ(d.devlink.find("adInterleaveCounter")->intValue(), 3) << "turning it off keeps the cycle";
    // Turning it on again starts a cycle with no camera turn measured yet.
    d.liveSequence.cameraTurnMs = 40;
    sw->click();
    EXPECT_EQ(d.liveSequence.cameraTurnMs, 0);
    sw->click();

    // The link's other settings, each by its control.
    QWidget* w = kv::qt::widgetOf(d.window());
    for (const auto& [name, key] : {std::pair{"adLink", "isLinkAD"}, std::pair{"adAutoSave", "adAutoSave"}}) {
        auto* box = w->findChild<QCheckBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        box->click();
        EXPECT_TRUE(d.devlink.find(key)->boolValue()) << name;
        box->click();
        EXPECT_FALSE(d.devlink.find(key)->boolValue()) << name;
    }
    for (const auto& [name, value] : {std::pair{"adInterleaveExposeOn", 3}, std::pair{"adInterleaveExposeOff", 2}}) {
        auto* box = w->findChild<QSpinBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        box->setValue(value);
        EXPECT_EQ(d.devlink.find(name)->intValue(), value) << name;
    }

    ASSERT_EQ(d.focusControl.openFocusControlWindow(), 0);
    kv::host::Window* focus = d.focusControl.window();
    ASSERT_EQ(focus->attachedParent(), nullptr);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(kv::qt::widgetOf(d.window()), &activate);
    EXPECT_EQ(focus->attachedParent(), d.window());
    EXPECT_EQ(focus->childOrder(), kv::host::Window::ChildOrder::below);
    QApplication::sendEvent(kv::qt::widgetOf(d.window()), &activate);
    EXPECT_EQ(focus->attachedParent(), d.window());
    deleteCameraDialogs();
}

// The Window menu lists the camera window with its two images (full frame,
// then sequence), and both control panels once the second camera window shows.
TEST(CameraWindow, TheWindowMenuListsTheControlPanelsWithTheirImages)
{
    CameraWindowHost windowHost;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    WindowMenu menu; // a Window menu of its own, outside the menu bar
    kv::host::Menu* windowMenu = menu.createMenu("Window");
    BioImageDialog& d = shownCameraWindow();
    // Before the images have windows their entries show, disabled.
    if (!d.fullImage.window() && !d.liveSequence.window()) {
        menu.update();
        kv::host::MenuItem* panel = qtt::menuItemTitled(windowMenu, d.window()->title());
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(panel->submenu(), nullptr);
        ASSERT_EQ(panel->submenu()->itemCount(), 3);
        for (int i : {1, 2}) {
            EXPECT_EQ(panel->submenu()->item(i)->title(), i == 1 ? "full frame" : "image");
            EXPECT_FALSE(panel->submenu()->item(i)->isEnabled()) << i;
        }
    } else {
        ADD_FAILURE() << "the camera's images have windows before their first frame";
    }
    d.fullImage.quietAlerts = true;
    ASSERT_EQ(d.fullImage.allocateFrameBuffer(), 0);
    d.fullImage.showImageWindow();
    ASSERT_TRUE(d.fullImage.window());
    d.liveSequence.quietAlerts = true;
    ASSERT_EQ(d.liveSequence.allocateFrameBuffer(), 0);
    ASSERT_EQ(d.liveSequence.openImageWindow(true, nullptr, nullptr, true, d.liveSequence.aspectPercent, false), 0);
    auto imagesOf = [](BioImageDialog& u) {
        return std::vector<kv::Value>{windowNumber(&u.fullImage), windowNumber(&u.liveSequence)};
    };
    auto windowsOf = [](const kv::Value& entries) {
        std::vector<kv::Value> w;
        for (const kv::Value& e : entries.items())
            w.push_back(e.get("window"));
        return w;
    };

    messageT one;
    one.code = msgWindowMenuEntry;
    ASSERT_EQ(d.message(&one), 0);
    EXPECT_EQ(one.object.get("window"), windowNumber(&d));
    EXPECT_TRUE(one.object.get("isBold").boolValue());
    EXPECT_FALSE(one.object.contains("title"));
    EXPECT_EQ(windowsOf(one.object.get("children")), imagesOf(d));
    menu.update();
    kv::host::MenuItem* panel = qtt::menuItemTitled(windowMenu, d.window()->title());
    ASSERT_NE(panel, nullptr);
    const std::string title = d.window()->title();
    // Each image under its own window's title, not both as "image".
    const std::vector<std::string> images{d.fullImage.window()->title(), d.liveSequence.window()->title()};
    EXPECT_NE(images[0], images[1]);
    EXPECT_EQ(qtt::menuTitles(panel->submenu()), (std::vector<std::string>{title, images[0], images[1]}));
    d.liveSequence.window()->orderOut();
    EXPECT_TRUE(menu.choose(panel->submenu()->item(2)));
    EXPECT_TRUE(d.liveSequence.window()->isVisible()) << "the sequence's entry shows its window";
    d.setVisible(false);
    EXPECT_TRUE(menu.choose(panel->submenu()->item(0)));
    EXPECT_TRUE(d.window()->isVisible()) << "the camera window's own entry shows it";

    BioImageDialog& d1 = *cameraDialog(1);
    ASSERT_EQ(d1.openWindow(), 0);
    d1.setVisible(true);
    messageT both;
    both.code = msgWindowMenuEntry;
    ASSERT_EQ(d.message(&both), 0);
    EXPECT_EQ(both.object.get("title"), kv::Value(d.window()->title()));
    EXPECT_FALSE(both.object.contains("window"));
    const kv::Value& panels = both.object.get("children");
    ASSERT_EQ(panels.size(), 2u);
    BioImageDialog* units[] = {&d, &d1};
    for (std::size_t i = 0; i < 2; ++i) {
        const kv::Value& p = panels.at(i);
        EXPECT_EQ(p.get("title"), kv::Value(i == 0 ? "control panel 1" : "control panel 2"));
        EXPECT_EQ(p.get("window"), windowNumber(units[i]));
        EXPECT_TRUE(p.get("isBold").boolValue());
        EXPECT_EQ(p.get("children").size(), 2u);
    }
    EXPECT_EQ(windowsOf(panels.at(0).get("children")), imagesOf(d));
    menu.update();
    panel = qtt::menuItemTitled(windowMenu, d.window()->title());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->action(), "");
    EXPECT_EQ(qtt::menuTitles(panel->submenu()), (std::vector<std::string>{"control panel 1", "control panel 2"}));
    kv::host::MenuItem* second = qtt::menuItemTitled(panel->submenu(), "control panel 2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(qtt::menuTitles(second->submenu()), (std::vector<std::string>{"control panel 2", "full frame", "image"}))
        << "the second panel's images have no windows yet";
    deleteCameraDialogs();
}

// Closed with its close box, the camera window comes back from its Window
// menu entry, as the other device windows do.
TEST(CameraWindow, ClosedItComesBackFromTheWindowMenu)
{
    CameraWindowHost windowHost;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    WindowMenu menu;
    kv::host::Menu* windowMenu = menu.createMenu("Window");
    BioImageDialog& d = shownCameraWindow();
    ASSERT_TRUE(d.window() && d.window()->isVisible());
    const std::string title = d.window()->title();
    QWidget* widget = static_cast<kv::qt::QtWindow*>(d.window())->widget();
    widget->close();
    qtt::pumpEvents(20);
    ASSERT_FALSE(d.hasController() && d.window()->isVisible()) << "the close box left it on screen";
    menu.update();
    kv::host::MenuItem* panel = qtt::menuItemTitled(windowMenu, title);
    ASSERT_NE(panel, nullptr) << "no entry for the closed camera window";
    kv::host::MenuItem* own = panel->submenu() ? panel->submenu()->item(0) : panel;
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->isEnabled());
    EXPECT_TRUE(menu.choose(own));
    qtt::pumpEvents(20);
    EXPECT_TRUE(d.hasController() && d.window() && d.window()->isVisible()) << "the entry opened no window";
    deleteCameraDialogs();
}

namespace {

// Notes, for each exposure, whether the displays were captured while it ran.
class DisplayWatchingSensor : public SimulatedCameraSensor {
public:
    std::atomic<int> exposures{0}, whileCaptured{0};
    int expose(double ms) override
    {
        ++exposures;
        if (kv::host::host()->displaysCaptured())
            ++whileCaptured;
        return SimulatedCameraSensor::expose(ms);
    }
};

} // namespace

// With "Turn off Screen on exposrue" each exposure of a take runs with every
// screen covered black; the screens come back when it ends. Without it they stay.
TEST(CameraWindow, TheScreenOffOptionCapturesTheDisplaysForEachExposure)
{
    CameraWindowHost windowHost;
    BioImageDialog& d = shownCameraWindow();
    kv::host::dialogHost()->setDoubleValue(control(d, 41), 10);
    d.doCommand(41);
    for (bool screenOff : {true, false}) {
        auto sensor = std::make_shared<DisplayWatchingSensor>();
        d.fullImage.sensor = sensor;
        d.screenOffDuringExposure = screenOff;
        click(d, 28);
        ASSERT_TRUE(qtt::pumpUntil([&] { return d.state == 0; }, 10000));
        EXPECT_EQ(d.fullImage.runStatus, 0);
        ASSERT_GT(sensor->exposures.load(), 0);
        EXPECT_EQ(sensor->whileCaptured.load(), screenOff ? sensor->exposures.load() : 0) << screenOff;
        EXPECT_FALSE(windowHost.host->displaysCaptured());
    }
    // Captured: one black window over each screen, in front; released: gone.
    windowHost.host->captureDisplays();
    const std::vector<QPointer<QWidget>> shields = windowHost.host->displayShields();
    ASSERT_EQ(shields.size(), std::size_t(QGuiApplication::screens().size()));
    EXPECT_EQ(shields[0]->geometry(), QGuiApplication::screens()[0]->geometry());
    EXPECT_TRUE(shields[0]->isVisible());
    EXPECT_TRUE(shields[0]->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(shields[0]->palette().color(QPalette::Window), QColor(Qt::black));
    windowHost.host->captureDisplays();
    EXPECT_EQ(windowHost.host->displayShields().size(), shields.size()) << "captured once";
    windowHost.host->releaseDisplays();
    EXPECT_FALSE(windowHost.host->displaysCaptured());
    EXPECT_TRUE(shields[0].isNull() || !shields[0]->isVisible());
    deleteCameraDialogs();
}

// The camera's two range rows show its range values; nothing in them is for
// the user to change with this camera, and their options stay off.
TEST(CameraWindow, TheRangeRowsShowTheCameraValuesAndStayDisabled)
{
    CameraWindowHost windowHost;
    BioImageDialog& d = shownCameraWindow();
    d.fullImage.deviceParams().gain = 12;
    d.fullImage.deviceParams().offset = 345;
    kv::host::DialogHost* h = kv::host::dialogHost();
    for (long option : {402L, 407L}) {
        ASSERT_NE(control(d, option), nullptr) << option;
        h->setState(control(d, option), 1);
    }
    d.updateControls(false);
    for (long tag : {400L, 401L, 402L, 405L, 406L, 407L}) {
        ASSERT_NE(control(d, tag), nullptr) << tag;
        EXPECT_FALSE(control(d, tag)->isEnabled()) << tag;
    }
    EXPECT_EQ(h->state(control(d, 402)), 0);
    EXPECT_EQ(h->state(control(d, 407)), 0);
    EXPECT_EQ(text(d, 401), "12");
    EXPECT_EQ(text(d, 406), "345");
    deleteCameraDialogs();
}

// Each control of the camera window shows its whole text inside the window and
// beside, not over, the others; the range labels also with the widest texts
// they take.
TEST(CameraWindow, ItsControlsShowTheirWholeTextsApartInsideTheWindow)
{
    CameraWindowHost windowHost;
    BioImageDialog& d = shownCameraWindow();
    BioImageDialog::FullImageT& f = d.fullImage;
    QWidget* top = kv::qt::widgetOf(d.window());
    ASSERT_NE(top, nullptr);
    // The controls stand on the panel the window file makes.
    QWidget* window = top->objectName() == QLatin1String("BioImageDialog")
                          ? top
                          : top->findChild<QWidget*>(QStringLiteral("BioImageDialog"));
    ASSERT_NE(window, nullptr);
    f.frameValid = true;
    f.exposureTicks = 100;
    d.liveSequence.exposureTicks = 100;
    d.liveSequence.binning = f.binning;
    DisplayRangeRecord* r = f.displayRangeRecord(0, 0);
    ASSERT_NE(r, nullptr);
    const struct {
        double min, max;
        const char* assumed;
    } cases[] = {
        {100, 1111, "assumed min/max:100/1111"},
        {9999, 9999, "assumed min/max:9999/9999"},
        {65535, 65535, "asmd.mn/mx:65535/65535"},
    };
    for (const auto& c : cases) {
        r->fullMin = c.min;
        r->fullMax = c.max;
        d.updateControls();
        EXPECT_EQ(text(d, 74), c.assumed);
        for (const std::string& fault : kv::qt::testing::textLayoutFaults(window))
            ADD_FAILURE() << fault << " " << c.assumed;
    }
    deleteCameraDialogs();
}

// The sequence window a recording opens is titled after the camera window's
// part that drives it, and keeps that title when a new layout reopens it and
// when it zooms.
TEST(CameraWindow, TheSequenceWindowKeepsItsTitleThroughReopeningAndZoom)
{
    CameraWindowHost windowHost;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    BioImageDialog& d = shownCameraWindow();
    BioImageDialog::SeqImageT& s = d.liveSequence;
    s.quietAlerts = true;
    kv::host::dialogHost()->setDoubleValue(control(d, 22), 10);
    d.doCommand(22);
    kv::host::dialogHost()->setDoubleValue(control(d, 17), 2);
    d.doCommand(17);
    const int before = s.finishCount;
    click(d, 1);
    ASSERT_TRUE(qtt::pumpUntil([&] { return s.finishCount > before && d.state == 0; }, 20000));
    ASSERT_TRUE(qtt::pumpUntil([&] { return s.loopsRunning == 0; }, 10000));
    ASSERT_TRUE(s.hasController() && s.window());
    EXPECT_EQ(s.window()->title(), "sequence");
    s.unsavedData = false;
    ASSERT_EQ(d.rePrepareSequence(), 0);
    EXPECT_EQ(s.window()->title(), "sequence");
    s.setZoomPercent(200, false);
    EXPECT_EQ(s.window()->title(), "sequence");
    deleteCameraDialogs();
}
