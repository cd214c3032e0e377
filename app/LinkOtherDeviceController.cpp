#include "app/LinkOtherDeviceController.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QWidget>

#include "app/BioImageDialogNS.h"
#include "app/cameraDialogs.h"
#include "ad/AdOnline.h"
#include "foundation/nalvoExtension.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtHost.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

LinkOtherDeviceController::OnlineAd (*onlineAdState)() = nullptr;

constexpr int kRowHeight = 20;
constexpr int kBoxHeight = 17;

bool boolEntry(const kv::Value& info, const char* key)
{
    const kv::Value* v = info.find(key);
    return v && v->boolValue();
}

} // namespace

void LinkOtherDeviceController::setOnlineAdState(OnlineAd (*state)())
{
    onlineAdState = state;
}

namespace {

// The camera's link window enables its on-line A/D box while the program's
// on-line A/D window is shown and not acquiring.
LinkOtherDeviceController::OnlineAd programOnlineAd()
{
    LinkOtherDeviceController::OnlineAd state;
    AdOnline* online = AdOnline::shared();
    state.exists = online != nullptr;
    kv::host::Window* w = online && online->hasController() ? online->window() : nullptr;
    state.windowVisible = w && w->isVisible();
    state.recording = online && online->acquiring();
    return state;
}

}  // namespace

// Installed while the program starts.
bool kdLinkOtherDeviceOnlineAdInstalled = (LinkOtherDeviceController::setOnlineAdState(programOnlineAd), true);

LinkOtherDeviceController::LinkOtherDeviceController()
{
    widget_ = new QWidget(nullptr, Qt::Tool);
    widget_->setWindowTitle(QStringLiteral("Link"));
    widget_->resize(260, 60);
    auto* box = new QGroupBox(QStringLiteral("vavedezscope"), widget_);
    box->setProperty("tag", qlonglong(kVavedezBoxTag));
    box->setGeometry(5, 5, 250, 30);
    vavedezBox_ = box;
    auto* c = new wincNS;
    c->initWithWindow(widget_, this);
}

LinkOtherDeviceController::~LinkOtherDeviceController()
{
    distributedNotification_.reset();
    // The check boxes taken off the window have no parent to delete them.
    for (Device& d : devices_)
        for (QCheckBox* b : {d.linkSw, d.autosaveSw})
            if (!b->parent())
                delete b;
}

void LinkOtherDeviceController::initialize(BioImageDialogNS* ccd)
{
    ccd_ = ccd;
    // Received notifications reach this window as message 30068.
    distributedNotification_ =
        std::make_unique<DistributedNotification>(this, applicationIdentifier() + ".distributedNotification");
    devices_.clear();
    initialWidth_ = widget_ ? widget_->width() : 0;
    initialHeight_ = widget_ ? widget_->height() : 0;
    // The on-line A/D box starts from the on-line window's state, not enabled by default.
    setupWindow();
}

void LinkOtherDeviceController::updateDevices()
{
    for (Device& d : devices_) {
        d.linkSw->setParent(nullptr);
        d.autosaveSw->setParent(nullptr);
    }
    if (widget_)
        widget_->resize(int(initialWidth_), int(initialHeight_));
    if (distributedNotification_)
        distributedNotification_->postMessage("quiryAvailability");
}

void LinkOtherDeviceController::showHide(bool show)
{
    if (!widget_)
        return;
    kv::host::Window* self = kv::qt::QtWindow::of(widget_);
    QWidget* cameraWidget = ccd_ ? ccd_->window() : nullptr;
    kv::host::Window* camera = cameraWidget ? kv::qt::QtWindow::of(cameraWidget) : nullptr;
    if (show) {
        updateDevices();
        // To the left of the camera window, bottom edges aligned, and from now
        // on riding on it as a child window behind it.
        if (camera)
            moveWindowSideBySide(self, camera, 2, 2);
        widget_->show();
        if (camera)
            self->attachToParent(camera, kv::host::Window::ChildOrder::below);
    } else {
        self->attachToParent(nullptr);
        widget_->hide();
    }
}

void LinkOtherDeviceController::setupWindow()
{
    OnlineAd ad = onlineAdState ? onlineAdState() : OnlineAd{};
    bool enable = ad.exists && ad.windowVisible && !ad.recording;
    if (vavedezBox_)
        vavedezBox_->setEnabled(enable);
}

int LinkOtherDeviceController::message(messageT* m)
{
    if (!m)
        return statusNotHandled;
    if (m->code == msgAdDisplayStarted || m->code == msgAdDisplayStopped) {
        setupWindow();
        return statusOK;
    }
    if (m->code != msgNotification)
        return windowT::message(m);
    const kv::Value& info = m->object;
    auto* agent = static_cast<DistributedNotification*>(m->objectRef);
    const std::string* name = info.get("message").asString();
    const std::string* from = info.get("from").asString();
    if (!name || !from || !agent)
        return statusOK;
    if (*name == "quiryAvailability") {
        replyAvailability(*agent, *from);
    } else if (*name == "availability") {
        availability(*from, info);
    } else if (*name == "startRecord") {
        // Only a copy that asked for this one's availability may start its recording.
        if (ccd_ && askedBy_.count(*from))
            ccd_->startRecordWithAutosave(boolEntry(info, "autosave"));
    }
    return statusOK;
}

void LinkOtherDeviceController::replyAvailability(DistributedNotification& agent, const std::string& to)
{
    if (!ccd_)
        return;
    std::string title = ccd_->seqTitle();
    // A copy that runs two cameras names each of them.
    if (cameraDialogWindowVisible(1))
        title += " " + std::to_string(ccd_->unitID() + 1);
    askedBy_.insert(to);
    kv::Value reply = kv::Value::dictionary();
    reply.set("title", kv::Value(title));
    reply.set("busy", kv::Value(ccd_->busy()));
    agent.postMessage("availability", to, reply);
}

void LinkOtherDeviceController::availability(const std::string& from, const kv::Value& info)
{
    Device* entry = nullptr;
    for (Device& d : devices_)
        if (d.uniqueID == from)
            entry = &d; // the last match wins
    if (!entry) {
        const std::string* title = info.get("title").asString();
        Device d;
        d.uniqueID = from;
        d.linkSw = new QCheckBox(QString::fromStdString(title ? *title : std::string()));
        d.autosaveSw = new QCheckBox(QStringLiteral("autosave"));
        for (QCheckBox* b : {d.linkSw, d.autosaveSw}) {
            b->setFixedHeight(kBoxHeight);
            b->adjustSize();
        }
        devices_.push_back(d);
        entry = &devices_.back();
    }
    const bool busy = boolEntry(info, "busy");
    QCheckBox* linkSw = entry->linkSw;
    QCheckBox* autosaveSw = entry->autosaveSw;
    auto place = [this, linkSw, autosaveSw, busy] {
        if (!widget_)
            return;
        // One row more at the bottom; the rows above keep their distance from the top.
        widget_->resize(widget_->width(), widget_->height() + kRowHeight);
        const int y = widget_->height() - 3 - kBoxHeight;
        for (QCheckBox* b : {linkSw, autosaveSw}) {
            b->setParent(widget_);
            b->show();
        }
        linkSw->move(5, y);
        autosaveSw->move(140, y);
        linkSw->setEnabled(!busy);
    };
    if (kv::dispatch::isMainThread())
        place();
    else
        kv::dispatch::async(place);
}

void LinkOtherDeviceController::postToLinked(const char* message)
{
    // Nothing goes out while the window is hidden, even with link boxes on.
    if (!widget_ || !widget_->isVisible() || !distributedNotification_)
        return;
    for (const Device& d : devices_) {
        if (!d.linkSw->isChecked())
            continue;
        kv::Value info = kv::Value::dictionary();
        info.set("autosave", kv::Value(d.autosaveSw->isChecked()));
        distributedNotification_->postMessage(message, d.uniqueID, info);
    }
}

void LinkOtherDeviceController::startRecord()
{
    postToLinked("startRecord");
}

void LinkOtherDeviceController::finishRecord()
{
    postToLinked("finishRecord");
}
