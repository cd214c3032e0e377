#include "app/kelv_cocoa.h"

#include <QMenu>
#include <QMenuBar>
#include <QTextEdit>

#include <algorithm>
#include <set>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "acquisition/StageWindow.h"
#include "acquisition/Stimulator.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdOnline.h"
#include "acquisition/CameraLiveImage.h"
#include "acquisition/camera/BioImageDialog.h"
#include "seqplot/SeqFilePlot.h"
#include "devices/AODcontrollerT.h"
#include "formats/MovieRecorderWindow.h"
#include "formats/openFileDispatcher.h"
#include "devices/DeviceElement.h"
#include "devices/DialogMirror2Pcontrol.h"
#include "devices/FocusDrive.h"
#include "devices/MaitaiLink.h"
#include "events/ensemble/EventEnsembleController.h"
#include "foundation/deviceRecords.h"
#include "image/lut/LutFormulaParser.h"
#include "app/ClockWindow.h"
#include "app/aboutPanel.h"
#include "app/appMenus.h"
#include "app/onlineCorrelation.h"
#include "app/stageLoopFiles.h"
#include "app/cameraDialogs.h"
#include "app/programHooks.h"
#include "app/spokenCommands.h"
#include "foundation/PreferenceFile.h"
#include "foundation/alert.h"
#include "platform/status.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageOptions.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "numeric/fftwPlans.h"
#include "plot/correlation/fitSettingsPreference.h"
#include "platform/InstanceBus.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/tempFolder.h"
#include "platform/windowPlacement.h"

namespace {

// The camera image a two-photon control window serves: that of a camera
// dialog, acquiring while the dialog's live or recording bits are set; its
// focus control keeps the depth-dependent exposure.
struct CameraDialogLink : DialogMirror2Pcontrol::LinkedCamera {
    explicit CameraDialogLink(int u) : unit(u) {}
    int unit;
    bool isAcquiring() const override
    {
        BioImageDialog* d = cameraDialog(unit);
        return d && (d->state.load() & (camState::liveBits | camState::recordingBits)) != 0;
    }
    // The dialog's camera images share its state word.
    bool isBusy() const override
    {
        BioImageDialog* d = cameraDialog(unit);
        return d && (d->state.load() & camState::busy) != 0;
    }
    void reanchorExposure(double powerPercent) override
    {
        if (BioImageDialog* d = cameraDialog(unit))
            d->focusControl.reanchorExposure(powerPercent);
    }
};

// The two-photon path's two control windows (one for each camera dialog) with
// the laser link (unconnected until a host is given) and the scanner's DAQ
// record (no device opened).
struct TwoPhotonControl {
    MaitaiLink link;
    SpeedyDevice scanner;
    CameraDialogLink firstCamera{0}, secondCamera{1};
    DialogMirror2Pcontrol window{&link, &scanner};
    DialogMirror2Pcontrol secondWindow{&link, &scanner, "two-photon control 2"};
    TwoPhotonControl()
    {
        window.linkedCamera = &firstCamera;
        secondWindow.linkedCamera = &secondCamera;
        // Both camera dialogs idle (status word 0): neither runs a camera the
        // mirrors would disturb.
        // The photon-counting link asks for the slave's name in the program's text dialog.
        spcLink.ask = [](const std::string& prompt, const std::string& name) -> std::optional<std::string> {
            return BioImageDialog::askText ? BioImageDialog::askText(prompt, name) : std::nullopt;
        };
        DialogMirror2Pcontrol::camerasIdle() = [] {
            for (int unit : {0, 1})
                if (BioImageDialog* d = cameraDialog(unit); d && d->state.load() != 0)
                    return false;
            return true;
        };
        // The deflector window asks the first camera dialog.
        aod.cameras.firstStatus = [] {
            BioImageDialog* d = cameraDialog(0);
            return d ? d->state.load() : std::uint16_t(0);
        };
        aod.cameras.requestStop = [] { cameraStopRequest = true; };
        aod.cameras.refreshSettings = [] {
            if (BioImageDialog* d = cameraDialog(0))
                d->updateControls();
        };
        aod.cameras.idle = DialogMirror2Pcontrol::camerasIdle();
        aod.cameras.confirmSave = [] {
            BioImageDialog* d = cameraDialog(0);
            return d ? d->liveSequence.confirmSave() : 2;
        };
    }
    ~TwoPhotonControl() { DialogMirror2Pcontrol::camerasIdle() = nullptr; }
    // The deflector scanner's window with its photon-counting link.
    SpcLink spcLink;
    AODcontrollerT aod{&spcLink, &scanner};
    // The movie recorder, on a simulated 640 x 480 camera of its own.
    MovieRecorderWindow movies{[] {
        auto camera = std::make_unique<SimulatedCamera>(2);
        camera->setupFormat({1, 1}, 2, 640, 480, 1, 1, 1);
        return camera;
    }()};
};
std::unique_ptr<TwoPhotonControl>& twoPhotonControl()
{
    static std::unique_ptr<TwoPhotonControl> c;
    return c;
}

// The stage window on its simulated stage (no stage controller answers here).
struct StageWindowOwner {
    SimulatedStageDevice device;
    StageController window{&device};
};
std::unique_ptr<StageWindowOwner>& stageWindow()
{
    static std::unique_ptr<StageWindowOwner> s;
    return s;
}

// The window an opening made: the window's own status after its window file
// loaded (its settings or place) does not unmake it.
windowT* madeBy(windowT& w, int)
{
    return w.hasController() ? &w : nullptr;
}

kelv_cocoa* sharedDelegate = nullptr;

constexpr const char* kStartText = "Kelv Desk start";
// A second start's documents on their way to the primary copy.
constexpr const char* kOpenDocumentsMessage = "application_openDocuments";

} // namespace

// ---- KVAppController ----

KVAppController::KVAppController()
{
    store_.setPref(kv::Value::dictionary());
    store_.setVolatileGlobal(kv::Value::dictionary());
    PrefStore::setCurrent(&store_);
}

KVAppController::~KVAppController()
{
    if (PrefStore::current() == &store_)
        PrefStore::setCurrent(nullptr);
}

// ---- statics of the module ----

LogWindow& theLogWindow()
{
    static LogWindow* log = new LogWindow; // the process's log until it ends
    return *log;
}

refsT<PacketLocation>& kelv_cocoa::launchQueue()
{
    static refsT<PacketLocation> queue;
    return queue;
}

void broadcastWindowMessage(messageT* m)
{
    deliverToEveryWindow(m);
}

// ---- the delegate ----

kelv_cocoa::kelv_cocoa() : kelv_cocoa(Environment()) {}

kelv_cocoa::kelv_cocoa(Environment env) : env_(std::move(env))
{
    sharedDelegate = this;
    setApplicationDelegate(this);
    setSpeechRecognitionToggle([this] { return toggleSpeechRecognition(); });
}

kelv_cocoa::~kelv_cocoa()
{
    if (channel_)
        channel_->postMessage("releasing");
    server.stop();
    // The log this delegate linked forwards through it no more, whichever log
    // is the shared one now.
    if (linkedLog_ && theLogWindow().instanceLink() == this)
        theLogWindow().setInstanceLink(nullptr);
    channel_.reset();
    if (applicationDelegate() == this) {
        setApplicationDelegate(nullptr);
        setSpeechRecognitionToggle(nullptr);
    }
    if (sharedDelegate == this)
        sharedDelegate = nullptr;
    if (launched_ && env_.withWindows)
        forgetWindowsMadeOnFirstUse();
}

kelv_cocoa* kelv_cocoa::shared()
{
    return sharedDelegate;
}

std::string kelv_cocoa::primaryUniqueID()
{
    const std::string* id = primaryApp_.get("uniqueID").asString();
    return id ? *id : std::string();
}

kv::Value kelv_cocoa::senderDict(const kv::Value& info)
{
    kv::Value d = kv::Value::dictionary();
    for (const auto& [from, to] : {std::pair{"from", "uniqueID"}, {"ipaddr", "ipaddr"}, {"portID", "portID"}})
        if (const kv::Value* v = info.find(from))
            d.set(to, *v);
    return d;
}

int kelv_cocoa::message(messageT* m)
{
    if (!m || m->code != msgNotification)
        return KVAppController::message(m);
    const kv::Value& info = m->object;
    auto* agent = static_cast<DistributedNotification*>(m->objectRef);
    const std::string* name = info.get("message").asString();
    if (!name)
        return KVAppController::message(m);
    const kv::Value& from = info.get("from");
    if (*name == "applicationDidFinishLaunching") {
        if (const kv::Value* p = info.find("IamPrimaryApp"); p && p->boolValue())
            return statusOK;
        // Only the primary answers: a newcomer must not take another secondary for it.
        if (!IamPrimaryApp())
            return statusOK;
        secondaryApps_.push_back(senderDict(info));
        if (const std::string* f = from.asString(); f && agent)
            agent->postMessage("IamPrimaryApp", *f, kv::Value());
        return statusOK;
    }
    if (*name == "IamPrimaryApp") {
        primaryApp_ = senderDict(info);
        theLogWindow().setVisible(false);
        return statusOK;
    }
    if (*name == "releasing") {
        if (!primaryApp_.isNull() && primaryApp_.get("uniqueID") == from) {
            primaryApp_ = kv::Value();
            theLogWindow().setVisible(true);
        }
        auto it = std::find_if(secondaryApps_.begin(), secondaryApps_.end(),
                               [&](const kv::Value& r) { return r.get("uniqueID") == from; });
        if (it != secondaryApps_.end())
            secondaryApps_.erase(it);
        return statusOK;
    }
    // Log text and log requests come only from the copies registered as secondary.
    if ((*name == "log_append" || *name == "log_showWindow") && !isSecondaryApp(from))
        return statusOK;
    if (*name == "log_append") {
        const std::string* s = info.get("string").asString();
        theLogWindow().appendText(s ? *s : std::string());
        return statusOK;
    }
    if (*name == "log_showWindow") {
        theLogWindow().setVisible(true);
        return statusOK;
    }
    if (*name == kOpenDocumentsMessage) {
        if (IamPrimaryApp())
            for (const kv::Value& p : info.get("paths").items())
                if (const std::string* s = p.asString())
                    applicationOpenFile(*s);
        return statusOK;
    }
    return KVAppController::message(m);
}

bool kelv_cocoa::isSecondaryApp(const kv::Value& uniqueID) const
{
    return std::any_of(secondaryApps_.begin(), secondaryApps_.end(),
                       [&](const kv::Value& r) { return r.get("uniqueID") == uniqueID; });
}

void kelv_cocoa::menuAction(kv::host::MenuItem* item)
{
    if (item && performApplicationAction(item))
        return;
    if (item && importAction(item->action()))
        return;
    KVAppController::menuAction(item);
}

void kelv_cocoa::forwardDocumentsToPrimary(const std::vector<std::string>& paths)
{
    openChannel();
    kv::Value list = kv::Value::array();
    for (const std::string& p : paths)
        list.append(kv::Value(std::filesystem::absolute(p).string()));
    kv::Value info = kv::Value::dictionary();
    info.set("paths", list);
    channel_->postMessage(kOpenDocumentsMessage, {}, info);
}

void kelv_cocoa::openChannel()
{
    // Received notifications reach the delegate as message 30068.
    if (!channel_)
        channel_ = std::make_unique<DistributedNotification>(this, applicationIdentifier() + "_app");
}

void kelv_cocoa::step(const char* name)
{
    if (env_.trace)
        env_.trace(name);
}

bool kelv_cocoa::applicationOpenFile(const std::string& path)
{
    PacketLocation l(std::filesystem::absolute(path).string());
    if (finishInitialization)
        openLocation(l);
    else
        launchQueue().appendCopy(l);
    return true;
}

void kelv_cocoa::openLocation(PacketLocation& l)
{
    if (!env_.openFileDispatcher)
        return;
    alertForError(env_.openFileDispatcher(l));
}

void kelv_cocoa::applicationDidFinishLaunching()
{
    if (launched_)
        return;
    launched_ = true;

    // Is another copy of the program running? Only a copy alone cleans up.
    // Every copy marks its run first, so that a start on another session bus
    // (which the instance bus does not reach) leaves its temporaries alone.
    step("otherCopyTest");
    kv::markRunning(kv::userTemporaryFolder(), kv::processName());
    otherCopy_ = kv::instanceBus().otherCopyRunning(applicationIdentifier());
    if (!otherCopy_) {
        step("temporaryCleanup");
        cleanTemporaryFolder();
    }

    step("server");
    serverStopRequested = false;
    server.start(); // a failure only means that no server runs

    secondaryApps_.clear();
    step("instanceChannel");
    openChannel();
    theLogWindow().setInstanceLink(this);
    linkedLog_ = true;

    // A copy that finds another one running announces itself as secondary, so that
    // the primary answers and this copy learns whom to forward its log to.
    step("announce");
    kv::Value info = kv::Value::dictionary();
    info.set("ipaddr", kv::Value("127.0.0.1"));
    int port = server.listeningPort();
    info.set("portID", kv::Value(port > 0 ? port : -1));
    info.set("IamPrimaryApp", kv::Value(!otherCopy_));
    channel_->postMessage("applicationDidFinishLaunching", {}, info);
    if (otherCopy_ && env_.pumpUntil)
        env_.pumpUntil([this] { return !primaryApp_.isNull(); }, 2000);

    step("menus");
    buildApplicationMenus();

    step("deviceElements");
    deviceGlobals::filterDrive = new FilterDrive;
    cameraLaunchHooks::afterFilterDrive();
    makeCameraDialogs();
    cameraLaunchHooks::afterCameraDialogs();
    // A finished segment of a recording adds its point to the sequence's lapse (file) plot.
    BioImageDialog::SeqImageT::addLapsePointHook = [](BioImageDialog::SeqImageT& s) {
        auto* plot = dynamic_cast<SeqFilePlot*>(s.filePlot.get());
        if (!plot)
            return 0;
        return plot->addSegmentPoint(s.specialFrameCount(), double(s.exp_time) + double(s.exp_time_subsec) / 65535.0,
                                     s.lapsePlotAutoscale);
    };

    // The on-line A/D window, on the simulated board ("Dummy A/D"); its window
    // waits hidden until the user shows it from the Window menu.
    step("onlineAd");
    if (!AdOnline::shared()) {
        AdOnline::formulaEvaluator() = [](const std::string& text) -> std::optional<double> {
            LutFormulaParser p;
            double v = 0;
            if (p.parseExpression(text.c_str()) != 0 || p.evaluate(&v, nullptr) != 0)
                return std::nullopt;
            return v;
        };
        AdOnline::makeStimulator() = [](AdOnlineStimulusOwner& owner) -> std::unique_ptr<AdOnlineStimulus> {
            return std::make_unique<Stimulator>(&owner);
        };
        AdOnline::shared() = new AdOnline;
        if (env_.withWindows) {
            addWindowMadeOnFirstUse("on-line Vavedez", true, []() -> windowT* {
                AdOnline* online = AdOnline::shared();
                return online ? madeBy(*online, online->openOnlineWindow()) : nullptr;
            });
            // Its stimulator's window, listed beside it.
            addWindowMadeOnFirstUse("stimulator", true, []() -> windowT* {
                auto* stim = AdOnline::shared() ? dynamic_cast<Stimulator*>(AdOnline::shared()->stimulator()) : nullptr;
                return stim ? madeBy(*stim, stim->openStimulatorWindow()) : nullptr;
            });
        }
    }
    // The two-photon control, deflector and movie recorder windows, listed in the Window menu.
    if (!twoPhotonControl()) {
        twoPhotonControl() = std::make_unique<TwoPhotonControl>();
        if (env_.withWindows) {
            TwoPhotonControl& c = *twoPhotonControl();
            for (DialogMirror2Pcontrol* control : {&c.window, &c.secondWindow})
                addWindowMadeOnFirstUse(control->controlTitle(), false, [control]() -> windowT* {
                    return twoPhotonControl() ? madeBy(*control, control->openControlWindow()) : nullptr;
                });
            addWindowMadeOnFirstUse("AOD controller", false, []() -> windowT* {
                TwoPhotonControl* c = twoPhotonControl().get();
                return c ? madeBy(c->aod, c->aod.openControllerWindow()) : nullptr;
            });
            addWindowMadeOnFirstUse(c.movies.recorder.title(), true, []() -> windowT* {
                TwoPhotonControl* c = twoPhotonControl().get();
                return c ? madeBy(c->movies, c->movies.openRecorderWindow()) : nullptr;
            });
        }
    }

    // The focus drive (simulated: no z-drive answers here, it starts disconnected)
    // and each camera dialog's focus control window, listed in the Window menu.
    if (!deviceGlobals::focusDevice)
        deviceGlobals::focusDevice = new FocusDrive;
    if (env_.withWindows)
        for (int unit = 0; unit < 2; ++unit)
            if (BioImageDialog* d = cameraDialog(unit))
                addWindowMadeOnFirstUse(d->focusControl.focusControlTitle(), false, [unit]() -> windowT* {
                    BioImageDialog* d = cameraDialog(unit);
                    return d ? madeBy(d->focusControl, d->focusControl.openFocusControlWindow()) : nullptr;
                });
    // A sparse-pixel recording feeds its sequence's correlation window while it records.
    installOnlineCorrelation();
    // The stage window as well; its loop's files come on screen as they are written.
    StageController::openLocationFile = openStageLoopFile;
    if (env_.withWindows && !stageWindow()) {
        stageWindow() = std::make_unique<StageWindowOwner>();
        CameraLiveImage::stageMap = &stageWindow()->window;
        addWindowMadeOnFirstUse("stage controller", true, []() -> windowT* {
            StageWindowOwner* s = stageWindow().get();
            return s ? madeBy(s->window, s->window.openStageWindow()) : nullptr;
        });
    }

    // This system has acquisition support but no acquisition hardware answers: off-line.
    step("onlineFlags");
    kv::about::setOnlineFlags(true, kStatusError);
    kv::about::setDeviceNames({[] {
        BioImageDialog* d = cameraDialog(0);
        return d ? d->fullImage.cameraTypeName(d->fullImage.cameraTypeCode()) : std::string();
    }, [] {
        return deviceGlobals::filterDrive ? deviceGlobals::filterDrive->name() : std::string();
    }});

    step("aboutPanel");
    if (env_.withWindows)
        kv::about::showAboutDialog(2.5);

    step("logWindow");
    setupLogWindow();

    step("preferenceFile");
    choosePreferenceFile();
    // A library of stimulus parameter sets kept only in the preference dictionary.
    if (AdOnline* online = AdOnline::shared(); online && !online->stimulusLibraryRead)
        online->readStimulusLibrary(nullptr);
    // Their settings now; their windows (shown again when they were) with the other waiting windows.
    restoreCameraDialogs(false);
    if (env_.withWindows) {
        bool panelShown = false;
        for (int unit = 0; unit < 2; ++unit)
            if (BioImageDialog* d = cameraDialog(unit))
                panelShown = panelShown || d->visible;
        if (panelShown) {
            waitingWindows_.push_back([] { openCameraDialogWindows(); });
        } else if (BioImageDialog* first = cameraDialog(0)) {
            // Neither panel was shown last time: the first is made when chosen in
            // the Window menu, the second when the first one's menu shows it.
            addWindowMadeOnFirstUse(
                first->panelTitle(), true,
                []() -> windowT* {
                    BioImageDialog* d = cameraDialog(0);
                    return d ? madeBy(*d, d->openWindow()) : nullptr;
                },
                [] {
                    BioImageDialog* d = cameraDialog(0);
                    return d ? d->cameraOutlineEntries() : kv::Value::array();
                });
        }
    }

    step("logMaintenance");
    maintainLog();

    step("resultWindow");
    restoreResultWindow();

    step("speechRecognition");
    startSpeechAtLaunch();

    // The averaged and multi-sweep windows: their places are the ones they had
    // when the program last quit (read with the preferences), where the first
    // records that reach them make and show them; until then nothing of them
    // is made.
    step("adWindows");

    finishInitialization = true;
    step("freeSpace");
    warnOnFreeSpace();

    step("launchQueue");
    openQueued();

    if (kv::about::isOnlineMode()) {
        step("clockWindow");
        theClockWindow().open();
    }

    // A copy with nothing else to show shows its own log, a secondary copy too:
    // every running copy keeps a window the user can reach.
    if (env_.withWindows && theLogWindow().hasController()) {
        // The about panel closes by itself and doesn't count.
        windowT* about = kv::about::aboutWindow();
        kv::host::Window* panel = about ? about->window() : nullptr;
        bool shown = false;
        for (kv::host::Window* w : kv::host::appWindows())
            shown = shown || (w != panel && w->isVisible());
        // A camera window shown last time comes back with the waiting windows.
        for (int unit = 0; unit < 2; ++unit)
            if (BioImageDialog* d = cameraDialog(unit))
                shown = shown || d->visible;
        if (!shown)
            theLogWindow().showHere();
    }
    // Once the launch's first window is on screen, the Window menu lists the
    // instrument windows (made only when chosen there: most sessions never
    // show them), and the camera panels shown last time are made: their window
    // files are much of the launch's work, and the about panel need not wait
    // for them.
    if (env_.withWindows) {
        std::weak_ptr<bool> alive = alive_;
        kv::dispatch::async([this, alive] {
            if (alive.lock())
                makeWaitingWindows();
        });
    }
}

void kelv_cocoa::makeWaitingWindows()
{
    std::vector<std::function<void()>> jobs;
    jobs.swap(waitingWindows_);
    if (terminated_ || applicationTerminating)
        return;
    listWindowsMadeOnFirstUse();
    for (const std::function<void()>& make : jobs)
        make();
}

void kelv_cocoa::setupLogWindow()
{
    LogWindow& log = theLogWindow();
    if (!env_.withWindows || log.hasController())
        return;
    log.openWindow(windowRect(100, 100, 200, 300), "Log", false);
    // The text's contextual menu starts with "to Excel" (message 30024) and a separator.
    auto* c = dynamic_cast<wincNS*>(log.controller());
    QTextEdit* edit = c && c->widget() ? c->widget()->findChild<QTextEdit*>() : nullptr;
    if (!edit)
        return;
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit, [edit](const QPoint& at) {
        std::unique_ptr<QMenu> menu = logTextContextMenu(theLogWindow(), edit, at);
        QAction* excel = menu->actions().value(0);
        if (menu->exec(edit->mapToGlobal(at)) == excel) {
            messageT m;
            m.code = msgExportToExcel;
            kvStatus st = theLogWindow().message(&m);
            if (st != statusOK)
                alertForError(st);
        }
    });
}

void kelv_cocoa::choosePreferenceFile()
{
    PreferenceLaunchChoice choice;
    choice.alternateKeyHeld = env_.optionKeyHeld && env_.optionKeyHeld();
    choice.askForFile = env_.askPreferenceFile;
    std::vector<std::string> documents;
    refsT<PacketLocation>& q = launchQueue();
    for (std::int64_t i = 0; i < q.count(); ++i)
        documents.push_back(q.at(i)->path());
    choice.documents = &documents;
    // Every settings block joins the file's table before it is read.
    addProgramPreferenceRecords();
    choosePreferenceFileAtLaunch(choice);
    // The preference document that was taken leaves the queue.
    if (std::int64_t(documents.size()) < q.count())
        for (std::int64_t i = 0; i < q.count(); ++i)
            if (i >= std::int64_t(documents.size()) || q.at(i)->path() != documents[size_t(i)]) {
                q.removeAt(i);
                break;
            }
}

std::string keepLastThreeStartDays(const std::string& text)
{
    const std::string stamp = kStartText;
    std::vector<std::size_t> recorded;
    long previousKey = -1;
    for (std::size_t p = text.find(stamp); p != std::string::npos; p = text.find(stamp, p + 1)) {
        if (p <= 20)
            continue;
        std::string before = text.substr(p - 20, 20);
        int month = 0, day = 0, year = 0;
        char s1 = 0, s2 = 0;
        if (std::sscanf(before.c_str(), "%d%c%d%c%d", &month, &s1, &day, &s2, &year) != 5 || s1 != '/' || s2 != '/')
            continue;
        long key = day + (long(year) * 12 + month) * 31;
        if (key != previousKey) {
            recorded.push_back(p);
            previousKey = key;
        }
    }
    if (recorded.size() <= 2)
        return text;
    std::size_t q = recorded[recorded.size() - 3];
    return "\n" + text.substr(q - 20);
}

void kelv_cocoa::maintainLog()
{
    LogWindow& log = theLogWindow();
    std::string text = log.text();
    std::string cut = keepLastThreeStartDays(text);
    if (cut != text)
        log.setText(cut.data(), std::int64_t(cut.size()));
    if (IamPrimaryApp()) {
        std::string now = dateTimeString(ClockWindow::currentTime());
        if (log.text().empty())
            log.printFormat(false, "%@ %@\n", now, kStartText);
        else
            log.printFormat(false, "\n%@ %@\n", now, kStartText);
    }
}

namespace {

// The Log's first start: shown at the screen's top left, where a window with
// no place of its own opens, and as wide as its menu bar (which comes with the
// first show), so that every menu shows in it rather than behind the bar's
// extension button; at most as wide as the screen.
void showFirstLog(LogWindow& log)
{
    log.setVisible(true);
    kv::host::Window* w = log.window();
    auto* c = dynamic_cast<wincNS*>(log.controller());
    QWidget* widget = c ? c->widget() : nullptr;
    if (!w || !widget)
        return;
    // A few points more than the bar asks for: at its bare width the last
    // menu still goes behind the extension button.
    constexpr int barSlack = 8;
    int width = 200;
    if (auto* bar = widget->findChild<QMenuBar*>(QStringLiteral("kd.menuBar"), Qt::FindDirectChildrenOnly))
        width = std::max(width, bar->sizeHint().width() + barSlack);
    w->setContentSize(width, 300);
    const kv::host::Rect v = kv::host::visibleFrameFor(w->frame());
    kv::host::setStoredTopLeft(*w, v.minX(), v.maxY());
}

} // namespace

void kelv_cocoa::restoreResultWindow()
{
    LogWindow& log = theLogWindow();
    // The shape the Log had when the program last quit; none at the first start.
    if (Pref("ResultWindow_windowShape").value().isNull()) {
        showFirstLog(log);
        return;
    }
    kv::Value shape =
        Pref("ResultWindow_windowShape", kv::Value(stringFromRect(rectT<double>(100, 100, 200, 300)))).value();
    // A rectangle text or a stored rectangle; anything else is the empty rectangle.
    kv::Value holder = kv::Value::dictionary();
    holder.set("shape", shape);
    rectT<double> r = rectFromDictionary(holder, "shape", rectT<double>(0, 0, 0, 0));
    if (kv::host::Window* w = log.window())
        kv::host::setStoredFrame(*w, toHostRect(r));
    log.setVisible(true);
}

std::optional<double> freeSpaceWarningMegabytes(std::optional<double> freeBytes)
{
    double bytes = freeBytes ? *freeBytes : -1.0;
    if (bytes >= 1000000000.0)
        return std::nullopt;
    return bytes / 1000000.0;
}

std::optional<double> startupDiskFreeBytes()
{
    const char* home = std::getenv("HOME");
    const std::string parent = std::filesystem::path(home ? home : "/").parent_path().string();
    struct statvfs s {};
    if (::statvfs(parent.empty() ? "/" : parent.c_str(), &s) != 0)
        return std::nullopt;
    return double(s.f_bavail) * double(s.f_frsize);
}

void kelv_cocoa::warnOnFreeSpace()
{
    const std::optional<double> freeBytes = env_.freeDiskBytes ? env_.freeDiskBytes() : std::nullopt;
    if (std::optional<double> mb = freeSpaceWarningMegabytes(freeBytes))
        alertCriticalf(nullptr, false,
                       "Free space of the startup disk is too short (%.1f Mbytes) for stable run. At least 2G "
                       "bytes free space is disireble.",
                       *mb);
}

int removeOwnTemporaryFiles(const std::string& folder, const std::string& prefix)
{
    // While another run of the program holds its mark here, what is here may
    // be its own: nothing goes until a start finds no other run.
    if (folder.empty() || prefix.empty() || kv::otherRunMarked(folder, prefix))
        return 0;
    // First the files an earlier run was writing beside their targets (a PDF
    // export that was ended), named by its notes here.
    int removed = kv::removeNotedTemporaries(folder, prefix);
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return removed;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.empty() || n[0] == '.' || n.rfind(prefix, 0) != 0)
            continue;
        names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) {
        std::string path = folder + "/" + n;
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::getuid())
            continue;
        if (removeFileItem(path) == 0)
            ++removed;
    }
    return removed;
}

void kelv_cocoa::cleanTemporaryFolder()
{
    // Only in the program's own per-user folder, never in a folder others share.
    removeOwnTemporaryFiles(kv::userTemporaryFolder(), kv::processName());
}

void kelv_cocoa::openQueued()
{
    // Taken out of the queue first: a file that asks a question runs the event
    // loop, and what arrives meanwhile must not change the list being opened.
    // A quit asked for meanwhile opens no further file.
    refsT<PacketLocation>& q = launchQueue();
    std::vector<PacketLocation> files;
    for (std::int64_t i = 0; i < q.count(); ++i)
        files.push_back(*q.at(i));
    q.clear();
    // A document named twice (a MetaImage by its header and its data file) opens once.
    for (PacketLocation& l : eachDocumentOnce(std::move(files))) {
        if (applicationTerminating)
            break;
        openLocation(l);
    }
}

bool kelv_cocoa::applicationShouldTerminate()
{
    // Each window is asked once, however many host windows (a camera window
    // and its link window) stand for it.
    // A question's answer may close windows (an image's Don't Save closes its
    // plots, a press closes the about panel): each window is reached only
    // while it is still open when its turn comes.
    std::set<const void*> asked;
    bool refused = false;
    kv::host::forEachOpenWindow([&](kv::host::Window* w) {
        if (refused)
            return;
        auto* c = w ? dynamic_cast<windowControllerT*>(w->owner()) : nullptr;
        if (!c || !asked.insert(c->windowt() ? static_cast<const void*>(c->windowt()) : c).second)
            return;
        refused = c->refuseQuitApplication();
    });
    if (refused)
        return false;
    // The ensemble windows hold their documents in their own controllers.
    return !EventEnsembleController::refuseQuitApplication();
}

void kelv_cocoa::applicationWillTerminate()
{
    if (terminated_)
        return;
    terminated_ = true;
    // Ensemble windows that still hold unsaved changes ask, without a Cancel.
    EventEnsembleController::appWillTerminate();
    if (IamPrimaryApp()) {
        step("quitLine");
        theLogWindow().printFormat(false, "\n%@ Kelv Desk quit", dateTimeString(ClockWindow::currentTime()));
    }
    step("savePreferences");
    if (currentPreferenceFile().url)
        alertForError(savePreferenceFile(currentPreferenceFile()));
    step("terminating");
    applicationTerminating = true;
    // No word acts on the windows and devices that go now.
    kv::speech::stopRecognition();

    // FFTW's wisdom tool measures in a process of its own: it ends with the
    // program, and what it measured to the end is kept for the next start.
    step("fftwMeasurements");
    fftwPlans::endMeasurements();

    step("deviceElements");
    delete deviceGlobals::focusDevice;
    deviceGlobals::focusDevice = nullptr;
    cameraLaunchHooks::quit();
    CameraLiveImage::stageMap = nullptr;
    stageWindow().reset();  // its loop ends first: it snaps with the camera dialogs
    deleteCameraDialogs();
    delete AdOnline::shared();
    deleteSharedCombinedWindows();
    twoPhotonControl().reset();
    closeAllDeviceElements();
    deviceGlobals::filterDrive = nullptr;
    deviceGlobals::instrument1 = nullptr;
    deviceGlobals::instrument2 = nullptr;

    step("terminatingMessage");
    // Every window whose work exists nowhere else asks once more unless it was
    // answered at the quit: Don't Save or Save, unanswered Don't Save.
    EndOfRunQuestions ending;
    messageT m;
    m.code = msgTerminating;
    broadcastWindowMessage(&m);
}
