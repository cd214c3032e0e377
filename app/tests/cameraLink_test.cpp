// The camera dialogs made at launch and the link window of a camera window.
#include <QCheckBox>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/BioImageDialogNS.h"
#include "app/CameraWindowController.h"
#include "app/LinkOtherDeviceController.h"
#include "app/cameraDialogs.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/timeBase.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "platform/InstanceBus.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/plist.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/recordingBus.h"

TEST(CameraDialogs, BuiltWithTheirInitialValuesAndLiveSequences)
{
    const double before = currentSeconds();
    makeCameraDialogs();
    BioImageDialog* d0 = cameraDialog(0);
    BioImageDialog* d1 = cameraDialog(1);
    ASSERT_NE(d0, nullptr);
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(cameraDialog(2), nullptr);
    for (BioImageDialog* d : {d0, d1}) {
        EXPECT_EQ(d->frame.o, (vec2<double>{50, 50}));
        EXPECT_EQ(d->frame.s, (vec2<double>{412, 312}));
        EXPECT_EQ(d->selectedExpset, -1);
        EXPECT_FALSE(d->serialLink.isOpen());
        EXPECT_EQ(d->externalCommand.length(), 0);
        EXPECT_FALSE(d->hasController()); // a plain core window without nib
        ASSERT_EQ(d->cameras.count(), 8);
        for (std::int64_t i = 0; i < 8; ++i) {
            EXPECT_EQ(d->cameras.at(i)->dialog, d);
            EXPECT_EQ(d->cameras.at(i)->unit, d->unit);
            EXPECT_EQ(d->cameras.at(i)->auxiliary, nullptr);
        }
        EXPECT_EQ(d->fullImage.dialog, d);
        EXPECT_EQ(d->fullImage.cutoffLowPercent, 0);
        EXPECT_EQ(d->fullImage.cutoffHighPercent, 100);
        EXPECT_EQ(d->fullImage.exposureMs[0], 100.0f);
        EXPECT_EQ(d->fullImage.exposureMs[1], 100.0f);
        EXPECT_EQ(d->fullImage.liveFilterCode, 1);
        EXPECT_TRUE(d->fullImage.savePanelOption);
        EXPECT_FALSE(d->fullImage.useSubArrays);
        EXPECT_EQ(d->fullImage.history.count(), 0);
        EXPECT_EQ(d->liveSequence.dialog, d);
        EXPECT_EQ(d->liveSequence.segmentLimit, 10);
        EXPECT_TRUE(d->liveSequence.livePlotUpdate);
        EXPECT_TRUE(d->liveSequence.lapsePlotAutoscale);
        EXPECT_EQ(d->liveSequence.optionFlag(), 1);
        EXPECT_GE(d->liveSequence.segmentTimerStart, 0.0);
        EXPECT_EQ(d->focusControl.owner, d);
        EXPECT_EQ(d->focusControl.fullImage, &d->fullImage);
        EXPECT_EQ(d->focusControl.liveSequence, &d->liveSequence);
        EXPECT_EQ(d->focusSettings.level, 256);
        EXPECT_DOUBLE_EQ(d->focusSettings.step, 0.4);
        EXPECT_DOUBLE_EQ(d->focusSettings.range, 10.0);
        EXPECT_EQ(d->focusSettings.count, 1);
        EXPECT_EQ(d->focusSettings.selection, -1);
        EXPECT_EQ(d->easyTimelapse.focus, &d->focusControl);
        EXPECT_EQ(d->easyTimelapse.interval, 10);
        EXPECT_EQ(d->easyTimelapse.count, 5);
        EXPECT_TRUE(d->easyTimelapse.mode);
        EXPECT_GE(d->easyTimelapse.startTime, before);
        EXPECT_FALSE(cameraDialogWindowVisible(d->unit));
    }
    EXPECT_EQ(d0->unit, 0);
    EXPECT_EQ(d1->unit, 1);
    // Only unit 0 holds the shared devices' settings, zeroed.
    ASSERT_NE(d0->deviceSettings, nullptr);
    EXPECT_EQ(d0->deviceSettings->flags, 0);
    EXPECT_EQ(d0->deviceSettings->gain, 0);
    EXPECT_EQ(d1->deviceSettings, nullptr);
    EXPECT_EQ(liveSequence(0), &d0->liveSequence);
    EXPECT_EQ(liveSequence(1), &d1->liveSequence);
    // The empty default device: no driver answers, so the camera type is the default.
    EXPECT_EQ(d0->fullImage.cameraTypeCode(), 100);

    makeCameraDialogs(); // a second call keeps the dialogs
    EXPECT_EQ(cameraDialog(0), d0);
    deleteCameraDialogs();
    EXPECT_EQ(cameraDialog(0), nullptr);
    EXPECT_EQ(cameraDialog(1), nullptr);
    EXPECT_EQ(liveSequence(0), nullptr);
    EXPECT_EQ(liveSequence(1), nullptr);
}

namespace {

struct Camera : BioImageDialogNS {
    std::string seqTitle() override { return "cam"; }
    int unitID() override { return 0; }
    bool busy() override { return false; }
    void startRecordWithAutosave(bool autosave) override { recorded.push_back(autosave); }
    QWidget* window() override { return nullptr; }
    std::vector<bool> recorded;
};

LinkOtherDeviceController::OnlineAd adState;
LinkOtherDeviceController::OnlineAd currentAdState()
{
    return adState;
}

// Delivers a message of the link channel as the bus would, from the sender.
void receive(LinkOtherDeviceController& link, const std::string& sender, kv::Value info)
{
    kv::Bytes bytes;
    ASSERT_EQ(kv::plist::writeBinary(info, bytes), 0);
    link.distributedNotification()->notification(bytes, sender);
}

} // namespace

TEST(LinkWindow, RowsPerAnswerAndTheOnlineAdBox)
{
    kv::qt::testing::host();
    Camera camera;
    LinkOtherDeviceController link;
    link.initialize(&camera);
    const int h0 = link.widget()->height();
    auto answer = [&](const char* from, const char* title, bool busy) {
        receive(link, from,
                kv::Value::dictionaryOf({{"message", "availability"}, {"title", title}, {"busy", busy}}));
    };
    answer("A", "left rig", false);
    answer("B", "right rig", true);
    // A second answer from a listed copy after the same query: one more row, its boxes
    // exist once and move to the bottom row.
    answer("A", "left rig", false);
    ASSERT_EQ(link.devices().size(), 2u);
    EXPECT_EQ(link.widget()->height(), h0 + 60);
    const auto& a = link.devices()[0];
    const auto& b = link.devices()[1];
    EXPECT_EQ(a.linkSw->text().toStdString(), "left rig");
    EXPECT_EQ(a.autosaveSw->text().toStdString(), "autosave");
    EXPECT_GT(a.linkSw->y(), b.linkSw->y());
    EXPECT_EQ(a.linkSw->y(), a.autosaveSw->y());
    EXPECT_TRUE(a.linkSw->isEnabled());
    EXPECT_FALSE(b.linkSw->isEnabled()); // busy: the link box is disabled ...
    EXPECT_TRUE(b.autosaveSw->isEnabled()); // ... its autosave box is not

    // A start from a copy that never asked for this one's availability is not taken.
    receive(link, "C", kv::Value::dictionaryOf({{"message", "startRecord"}, {"autosave", true}}));
    EXPECT_TRUE(camera.recorded.empty());

    // The on-line A/D box follows messages 31063 and 31064.
    LinkOtherDeviceController::setOnlineAdState(currentAdState);
    QWidget* box = nullptr;
    for (QWidget* w : link.widget()->findChildren<QWidget*>())
        if (w->property("tag").toLongLong() == LinkOtherDeviceController::kVavedezBoxTag)
            box = w;
    ASSERT_NE(box, nullptr);
    struct {
        LinkOtherDeviceController::OnlineAd state;
        int code;
        bool enabled;
    } cases[] = {
        {{true, true, false}, 31063, true},
        {{true, true, true}, 31064, false},
        {{true, false, false}, 31063, false},
        {{false, true, false}, 31063, false},
    };
    for (const auto& c : cases) {
        adState = c.state;
        messageT m;
        m.code = c.code;
        EXPECT_EQ(link.message(&m), 0);
        EXPECT_EQ(box->isEnabled(), c.enabled) << c.code;
    }
    LinkOtherDeviceController::setOnlineAdState(nullptr);
}

using kdtest::RecordingBus;

TEST(LinkWindow, AnswersWithTitleAndBusyAndTakesStartsFromTheCopiesThatAsked)
{
    kv::qt::testing::host();
    RecordingBus bus;
    kv::setInstanceBus(&bus);
    {
        Camera camera;
        LinkOtherDeviceController link;
        link.initialize(&camera);
        auto ask = [&](const char* from) {
            bus.posts.clear();
            receive(link, from, kv::Value::dictionaryOf({{"message", "quiryAvailability"}}));
            return bus.posts.empty() ? kv::Value() : bus.posts.back();
        };
        kv::Value reply = ask("Q");
        EXPECT_EQ(reply.get("message"), kv::Value("availability"));
        EXPECT_EQ(reply.get("to"), kv::Value("Q"));
        EXPECT_EQ(reply.get("title"), kv::Value("cam"));
        EXPECT_EQ(reply.get("busy"), kv::Value(false));

        // A copy whose second camera dialog is shown names the camera by its unit.
        makeCameraDialogs();
        auto* w = new QWidget(nullptr, Qt::Window);
        (new wincNS)->initWithWindow(w, cameraDialog(1));
        w->show();
        EXPECT_EQ(ask("R").get("title"), kv::Value("cam 1"));
        deleteCameraDialogs();

        // Starts from the copies that asked are taken, with their autosave value (off when missing).
        receive(link, "Q", kv::Value::dictionaryOf({{"message", "startRecord"}, {"autosave", true}}));
        receive(link, "R", kv::Value::dictionaryOf({{"message", "startRecord"}}));
        EXPECT_EQ(camera.recorded, (std::vector<bool>{true, false}));
    }
    kv::setInstanceBus(nullptr);
}

namespace {

// The messages posted to one copy, in order.
std::vector<std::string> postsTo(const kdtest::RecordingBus& bus, const std::string& to)
{
    std::vector<std::string> out;
    for (const kv::Value& p : bus.posts)
        if (p.get("to") == kv::Value(to))
            if (const std::string* m = p.get("message").asString())
                out.push_back(*m);
    return out;
}

} // namespace

// A camera window makes its link window when it is loaded; check box 111 and
// the camera window show and hide it, and its recordings reach the linked copies.
TEST(LinkWindow, TheCameraWindowShowsItsLinkWindowAndTellsItOfItsRecordings)
{
    kv::qt::testing::host();
    kv::qt::testing::NewWindowsClosed windowsClosed;
    OwnPrefs prefs;
    kv::qt::installDialogHost();
    wincNS::installAsDefaultController();
    BioImageNS::install();  // the recording shows in an image window
    RecordingBus bus;
    kv::setInstanceBus(&bus);
    makeCameraDialogs();
    {
        BioImageDialog& d = *cameraDialog(0);
        BioImageDialog::SeqImageT& s = d.liveSequence;
        s.quietAlerts = true;
        ASSERT_EQ(d.openWindow(), 0);
        CameraWindowController* c = CameraWindowController::of(d);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->unitID(), 0);
        EXPECT_FALSE(c->busy());
        EXPECT_EQ(c->window(), kv::qt::widgetOf(d.window()));
        LinkOtherDeviceController& link = c->linkOtherDevice();
        d.setVisible(true);
        EXPECT_FALSE(link.widget()->isVisible());

        // Check box 111 shows it left of the camera window and asks the other copies.
        kv::host::View* box = d.contentView()->viewWithTag(111);
        ASSERT_NE(box, nullptr);
        // (the camera window wholly on the screen: a window shown lies on it)
        const kv::host::Rect visible = d.window()->screenVisibleFrame();
        d.window()->setFrameTopLeftPoint(400, visible.maxY());
        bus.posts.clear();
        kv::host::dialogHost()->performClick(box);
        EXPECT_TRUE(d.linkPanelVisible);
        ASSERT_TRUE(link.widget()->isVisible());
        EXPECT_LT(link.widget()->frameGeometry().left(), c->window()->frameGeometry().left());
        EXPECT_EQ(link.widget()->frameGeometry().bottom(), c->window()->frameGeometry().bottom());
        // It rides on the camera window as a child window behind it: moved with it
        // (and under a window manager: RidesOnItsCameraWindowUnderAWindowManager).
        kv::host::Window* linkWindow = kv::qt::QtWindow::of(link.widget());
        EXPECT_EQ(linkWindow->attachedParent(), d.window());
        EXPECT_EQ(linkWindow->childOrder(), kv::host::Window::ChildOrder::below);
        const QPoint linkBefore = link.widget()->pos();
        c->window()->move(c->window()->pos() + QPoint(-30, 20));
        kv::qt::testing::pumpEvents();
        EXPECT_EQ(link.widget()->pos(), linkBefore + QPoint(-30, 20)) << "moved with its camera window";
        ASSERT_FALSE(bus.posts.empty());
        EXPECT_EQ(bus.posts.back().get("message"), kv::Value("quiryAvailability"));
        EXPECT_EQ(d.windic()->get("showLinkOtherDeviceWindow"), kv::Value(true));

        // A copy answers and is linked with auto-save: a recording starts and ends in it too.
        receive(link, "B", kv::Value::dictionaryOf({{"message", "availability"}, {"title", "rig B"}, {"busy", false}}));
        ASSERT_EQ(link.devices().size(), 1u);
        link.devices()[0].linkSw->setChecked(true);
        link.devices()[0].autosaveSw->setChecked(true);
        s.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1);
        s.setExposureTicks(10);
        s.setFrameIntervalTicks(20);
        s.setTimePointCount(2);
        ASSERT_EQ(s.allocateSequenceBuffers(), 0);
        const int before = s.finishCount;
        bus.posts.clear();
        kv::host::dialogHost()->performClick(d.contentView()->viewWithTag(1));
        ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return s.finishCount > before && d.state == 0; }, 20000));
        EXPECT_TRUE(kv::qt::testing::pumpUntil([&] { return s.loopsRunning == 0; }, 10000));
        EXPECT_EQ(postsTo(bus, "B"), (std::vector<std::string>{"startRecord", "finishRecord"}));
        EXPECT_EQ(bus.posts.front().get("autosave"), kv::Value(true));

        // The link window goes and comes with the camera window, and goes with its box.
        s.skipSaveConfirmation = true;
        d.setVisible(false);
        EXPECT_FALSE(link.widget()->isVisible());
        d.setVisible(true);
        EXPECT_TRUE(link.widget()->isVisible());
        kv::host::dialogHost()->performClick(box);
        EXPECT_FALSE(link.widget()->isVisible());
        EXPECT_EQ(linkWindow->attachedParent(), nullptr) << "hidden, it no longer rides on the camera window";
        EXPECT_EQ(d.windic()->get("showLinkOtherDeviceWindow"), kv::Value(false));
        // Hidden, it tells nobody of a recording.
        bus.posts.clear();
        BioImageDialog::SeqImageT::linkedCopiesNotice(d, "startRecord");
        EXPECT_TRUE(postsTo(bus, "B").empty());
    }
    deleteCameraDialogs();
    kv::setInstanceBus(nullptr);
}

// Under a window manager, which frames the windows some time after they show:
// the link window stands left of its camera window, bottom edges aligned, and
// follows it when the camera window moves.
TEST(LinkWindow, RidesOnItsCameraWindowUnderAWindowManager)
{
    if (!std::getenv("KD_UNDER_WINDOW_MANAGER"))
        GTEST_SKIP() << "needs a window manager (app.wm_link_window_rides_on_its_camera_window runs it under one)";
    namespace qtt = kv::qt::testing;
    qtt::host();
    qtt::NewWindowsClosed windowsClosed;
    OwnPrefs prefs;
    kv::qt::installDialogHost();
    wincNS::installAsDefaultController();
    RecordingBus bus;
    kv::setInstanceBus(&bus);
    makeCameraDialogs();
    {
        BioImageDialog& d = *cameraDialog(0);
        ASSERT_EQ(d.openWindow(), 0);
        CameraWindowController* c = CameraWindowController::of(d);
        ASSERT_NE(c, nullptr);
        d.setVisible(true);
        QWidget* camera = c->window();
        ASSERT_TRUE(qtt::pumpUntil([&] { return camera->frameGeometry() != camera->geometry(); }, 5000))
            << "the window manager frames the camera window";
        // Room for the link window on its left.
        ASSERT_TRUE(qtt::pumpUntil(
            [&] {
                if (camera->frameGeometry().left() < 500)
                    camera->move(600, 100);
                return camera->frameGeometry().left() >= 500;
            },
            5000));
        kv::host::dialogHost()->performClick(d.contentView()->viewWithTag(111));
        QWidget* link = c->linkOtherDevice().widget();
        ASSERT_TRUE(link->isVisible());
        auto placed = [&] {
            const QRect l = link->frameGeometry(), f = camera->frameGeometry();
            return l.right() < f.left() && l.bottom() == f.bottom();
        };
        EXPECT_TRUE(qtt::pumpUntil(placed, 5000))
            << "left of the camera window, bottom edges aligned: link " << link->frameGeometry().x() << ","
            << link->frameGeometry().y() << " " << link->frameGeometry().width() << "x" << link->frameGeometry().height()
            << ", camera " << camera->frameGeometry().x() << "," << camera->frameGeometry().y() << " "
            << camera->frameGeometry().width() << "x" << camera->frameGeometry().height();
        EXPECT_EQ(kv::qt::QtWindow::of(link)->attachedParent(), d.window());
        for (const QPoint by : {QPoint(-40, 30), QPoint(25, -10)}) {
            const QPoint before = link->pos(), cameraBefore = camera->pos();
            camera->move(camera->pos() + by);
            EXPECT_TRUE(qtt::pumpUntil([&] { return camera->pos() == cameraBefore + by && link->pos() == before + by; }, 5000))
                << "moved with its camera window by " << by.x() << ", " << by.y() << ": at " << link->pos().x() << ", "
                << link->pos().y() << " from " << before.x() << ", " << before.y();
        }
        kv::host::dialogHost()->performClick(d.contentView()->viewWithTag(111));
        EXPECT_FALSE(link->isVisible());
        EXPECT_EQ(kv::qt::QtWindow::of(link)->attachedParent(), nullptr) << "hidden, it no longer follows";
    }
    deleteCameraDialogs();
    kv::setInstanceBus(nullptr);
}
