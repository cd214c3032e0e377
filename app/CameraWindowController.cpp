/*
 * Ties a camera dialog to its toolkit window. install() runs during static initialisation and sets
 * the dialog class's hooks: windowLoaded creates the controller and stores it in the dialog's
 * windowSide, and the other hooks find it there through of() and pass their calls to its link
 * panel. The controller writes its check boxes and spin boxes into the dialog's devlink settings.
 * Two event filters serve it as well, one for dragging the cut-off button, one for bringing the
 * focus window along when the camera window becomes active.
 */
#include "app/CameraWindowController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QSpinBox>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <cstring>

#include "acquisition/camera/BioImageDialog.h"
#include "platform/qt/qtDialogHost.h"

// Watches the cut-off button's mouse: a press holds the point and the pair,
// each move sets the pair from them, the release clicks only when nothing moved.
class FullAutoGainCutoffButtonNS : public QObject {
public:
    FullAutoGainCutoffButtonNS(BioImageDialog& dialog, QAbstractButton* button) : dialog_(dialog), button_(button)
    {
        button_->installEventFilter(this);
    }
    // A QPointer turns null when Qt destroys the button, so the filter can outlive it.
    ~FullAutoGainCutoffButtonNS() override
    {
        if (button_)
            button_->removeEventFilter(this);
    }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Once the button is gone button_ is null and differs from o, so the first test also keeps
        // isEnabled from being called on a null pointer.
        if (o != button_ || !button_->isEnabled())
            return false;
        BioImageDialog::FullImageT& f = dialog_.fullImage;
        switch (e->type()) {
        case QEvent::Enter:
            // The up-down cursor while the live picture runs (the pair can be dragged on it).
            if (dialog_.state & camState::focusing)
                button_->setCursor(kv::qt::QtDialogHost::cursorFor(18005));
            else
                button_->unsetCursor();
            return false;
        case QEvent::Leave:
            button_->unsetCursor();
            return false;
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() != Qt::LeftButton)
                return false;
            // The movement passed to draggedCutoff is the whole distance from this point, not the
            // step since the last move, so the pair at the press is kept along with it.
            start_ = m->position();
            startLow_ = f.cutoffLowPercent;
            startHigh_ = f.cutoffHighPercent;
            dragged_ = false;
            button_->setDown(true);
            // Returning true keeps the event from the button itself, so its pressed look is set by
            // hand and the command sent on release takes the place of its click.
            return true;
        }
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (!(m->buttons() & Qt::LeftButton))
                return false;
            const QPointF d = m->position() - start_;
            // Upward on the screen is a positive vertical movement.
            const auto [low, high] = BioImageDialog::draggedCutoff(startLow_, startHigh_, f.cutoffLowPercent,
                                                                   f.cutoffHighPercent, d.x(), -d.y());
            f.cutoffLowPercent = low;
            f.cutoffHighPercent = high;
            button_->setText(QString::asprintf("%d/%d", low, high));
            button_->setEnabled(f.autoGain);
            // Any move with the left button held counts, even one that leaves the pair unchanged.
            dragged_ = true;
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() != Qt::LeftButton)
                return false;
            button_->setDown(false);
            if (!dragged_ && button_->rect().contains(m->position().toPoint()))
                dialog_.doCommand(126);
            dragged_ = false;
            return true;
        }
        default:
            return false;
        }
    }

private:
    BioImageDialog& dialog_;
    QPointer<QAbstractButton> button_;
    QPointF start_;
    int startLow_ = 0, startHigh_ = 100;
    bool dragged_ = false;
};

// Tells the controller when its window becomes the active one.
class KeyWatcherNS : public QObject {
public:
    KeyWatcherNS(CameraWindowController& c, QWidget* w) : c_(c), w_(w) { w_->installEventFilter(this); }
    ~KeyWatcherNS() override
    {
        if (w_)
            w_->removeEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == w_ && e->type() == QEvent::WindowActivate)
            c_.windowDidBecomeKey();
        // The event is only observed here; the window still handles it.
        return false;
    }

private:
    CameraWindowController& c_;
    QPointer<QWidget> w_;
};

// Each control is optional, and one that is not found is skipped. The stored values are shown
// before the signals are connected, so filling the controls neither writes settings nor starts a
// new interleave cycle.
CameraWindowController::CameraWindowController(BioImageDialog& dialog) : dialog_(dialog)
{
    link_.initialize(this);
    if (kv::host::View* content = dialog_.contentView())
        if (kv::host::View* v = content->viewWithTag(126))
            if (auto* b = qobject_cast<QAbstractButton*>(kv::qt::widgetOf(v)))
                cutoffButton_ = std::make_unique<FullAutoGainCutoffButtonNS>(dialog_, b);
    if (QWidget* w = window()) {
        keyWatcher_ = std::make_unique<KeyWatcherNS>(*this, w);
        // The link settings' switches and cycle counts, each shown and set by its control.
        struct Switch {
            const char* control;
            const char* key;
        };
        for (const Switch& k : {Switch{"adLink", "isLinkAD"}, Switch{"adInterleaveExpose", "adIsInterleaveExpose"},
                                Switch{"adAutoSave", "adAutoSave"}})
            if (auto* sw = w->findChild<QCheckBox*>(QString::fromUtf8(k.control))) {
                const kv::Value* on = dialog_.devlink.find(k.key);
                sw->setChecked(on && on->boolValue());
                // k refers to an entry of a list that ends with the loop, so the handler keeps its
                // own copy of the key.
                const std::string key = k.key;
                QObject::connect(sw, &QCheckBox::toggled, sw, [this, key](bool checked) {
                    dialog_.devlink.set(key, kv::Value(checked));
                    if (key == "adIsInterleaveExpose")
                        adLinkInterleaveExposeSw(checked);
                });
            }
        for (const char* key : {"adInterleaveExposeOn", "adInterleaveExposeOff"})
            if (auto* box = w->findChild<QSpinBox*>(QString::fromUtf8(key))) {
                const kv::Value* n = dialog_.devlink.find(key);
                // QSpinBox limits the value to the box's range; a missing key asks for 0.
                box->setValue(n ? int(n->intValue()) : 0);
                const std::string k = key;
                QObject::connect(box, &QSpinBox::valueChanged, box, [this, k](int value) {
                    dialog_.devlink.set(k, kv::Value(value));
                });
            }
    }
}

// Switching off leaves the counter and the measured time as they are.
void CameraWindowController::adLinkInterleaveExposeSw(bool on)
{
    // The link settings' counter is the dialog's interleave counter: a new cycle,
    // and no camera turn measured for it yet.
    if (on) {
        dialog_.devlink.set("adInterleaveCounter", kv::Value(0));
        dialog_.liveSequence.cameraTurnMs = 0;
    }
}

void CameraWindowController::windowDidBecomeKey()
{
    kv::host::Window* self = dialog_.window();
    kv::host::Window* focus = dialog_.focusControl.window();
    // A focus window already attached to this one ends the call, so repeated activation changes
    // nothing.
    if (!self || !focus || focus->attachedParent() == self)
        return;
    focus->attachToParent(self, kv::host::Window::ChildOrder::below);
}

CameraWindowController::~CameraWindowController()
{
    // The panel is hidden while link_ still exists; the members are destroyed after this body.
    link_.showHide(false);
}

std::string CameraWindowController::seqTitle()
{
    BioImageDialog::SeqImageT& s = dialog_.liveSequence;
    std::string title = s.fileName();
    if (title.empty())
        if (kv::host::Window* w = s.window())
            title = w->title();
    return title;
}

int CameraWindowController::unitID()
{
    return dialog_.unit;
}

bool CameraWindowController::busy()
{
    // state holds flags, so any one that is set counts as busy, the running live picture included.
    return dialog_.state != 0;
}

void CameraWindowController::startRecordWithAutosave(bool autosave)
{
    dialog_.startRecordWithAutosave(autosave);
}

QWidget* CameraWindowController::window()
{
    kv::host::Window* w = dialog_.window();
    return w ? kv::qt::widgetOf(w) : nullptr;
}

// The static_cast relies on windowSide holding a CameraWindowController, which windowLoaded below
// puts there. While windowSide is empty the result is null, and the hooks that call this then do
// nothing.
CameraWindowController* CameraWindowController::of(BioImageDialog& dialog)
{
    return static_cast<CameraWindowController*>(dialog.windowSide.get());
}

namespace {

bool install()
{
    BioImageDialog::windowLoaded = [](BioImageDialog& d) {
        // A second load keeps the existing controller, so the event filters are not installed
        // twice.
        if (!d.windowSide)
            d.windowSide = std::make_shared<CameraWindowController>(d);
    };
    BioImageDialog::showLinkWindow = [](BioImageDialog& d, bool show) {
        if (CameraWindowController* c = CameraWindowController::of(d))
            c->linkOtherDevice().showHide(show);
    };
    // The link panel follows the interleave counter as a segment moves it.
    BioImageDialog::SeqImageT::interleaveRefresh = [](BioImageDialog& d) {
        if (CameraWindowController* c = CameraWindowController::of(d))
            c->linkOtherDevice().setupWindow();
    };
    BioImageDialog::SeqImageT::linkedCopiesNotice = [](BioImageDialog& d, const char* message) {
        CameraWindowController* c = CameraWindowController::of(d);
        if (!c)
            return;
        // strcmp gives 0 for equal strings; a message other than these two is ignored.
        if (!std::strcmp(message, "startRecord"))
            c->linkOtherDevice().startRecord();
        else if (!std::strcmp(message, "finishRecord"))
            c->linkOtherDevice().finishRecord();
    };
    return true;
}

} // namespace

extern "C" {
// Initialising this variable is what runs install(), so the hooks are set without an explicit
// call; the value true carries no result of its own.
bool kdCameraWindowControllerInstalled = install();
}
