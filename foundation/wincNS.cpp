#include "foundation/wincNS.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>

#include "foundation/SlideTextEditNS.h"
#include "foundation/WindowFileLoaderNS.h"
#include "foundation/dialogs.h"
#include "foundation/log.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtLiveResize.h"
#include "platform/resourceFolder.h"

namespace {
std::string& uiDir()
{
    static std::string d = kv::resourcePath("ui");
    return d;
}
} // namespace

wincNS::~wincNS()
{
    delete liveResize_.data();
    if (widget_) {
        widget_->removeEventFilter(this);
        // The window stays listed among the program's windows until the event
        // loop deletes it: it must not name this controller as its owner meanwhile.
        kv::host::Window* w = window();
        if (w && w->owner() == this)
            w->setOwner(nullptr);
        widget_->hide();
        widget_->deleteLater();
    }
}

void wincNS::setUiDirectory(const std::string& dir)
{
    uiDir() = dir;
}

std::string wincNS::uiDirectory()
{
    return uiDir();
}

void wincNS::installAsDefaultController()
{
    setWindowControllerFactory([] { return new wincNS; });
}

QWidget* wincNS::loadWindowFile(const std::string& nibName)
{
    if (nibName.empty() || nibName.find('/') != std::string::npos || nibName.find("..") != std::string::npos)
        return nullptr;
    QFile file(QString::fromStdString(uiDir() + "/" + nibName + ".ui"));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    WindowFileLoaderNS loader;
    return loader.load(&file);
}

bool wincNS::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    QWidget* loaded = loadWindowFile(nibName);
    if (!loaded)
        return false;
    bind(loaded, w);
    return true;
}

bool wincNS::initWithWindow(QWidget* window, windowT* w)
{
    if (!window)
        return false;
    bind(window, w);
    return true;
}

void wincNS::bind(QWidget* window, windowT* w)
{
    widget_ = window;
    widget_->setAttribute(Qt::WA_DeleteOnClose, false);
    initWithWindowT(w);
    widget_->installEventFilter(this);
    liveResize_ = new kv::qt::LiveResizeWatch(widget_, [this] { sendMessage(msgLiveResizeEnded); });
    connectControls();
    awakeFromNib();
}

QWidget* wincNS::childWithTag(QWidget* root, long tag)
{
    if (!root)
        return nullptr;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (const QVariant t = w->property("tag"); t.isValid() && t.toLongLong() == tag)
            return w;
    return nullptr;
}

void wincNS::connectControls()
{
    for (QWidget* c : widget_->findChildren<QWidget*>()) {
        if (!c->property("tag").isValid())
            continue;
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            QObject::connect(b, &QAbstractButton::clicked, this, [this, b] { action(b); });
        else if (auto* f = dynamic_cast<SlideTextEditNS*>(c)) {
            // A slide field reports its own action: at the end of an edit or of a
            // slide, or at each change when the window file marks it continuous.
            if (c->property("continuous").toBool())
                f->continuous = true;
        }
        else if (auto* e = qobject_cast<QLineEdit*>(c))
            QObject::connect(e, &QLineEdit::textEdited, this, [this, e] { action(e); });
        else if (auto* cb = qobject_cast<QComboBox*>(c))
            QObject::connect(cb, &QComboBox::activated, this, [this, cb] { action(cb); });
        else if (auto* s = qobject_cast<QAbstractSlider*>(c))
            QObject::connect(s, &QAbstractSlider::valueChanged, this, [this, s] { action(s); });
        else if (auto* sp = qobject_cast<QAbstractSpinBox*>(c))
            QObject::connect(sp, &QAbstractSpinBox::editingFinished, this, [this, sp] { action(sp); });
    }
}

kv::host::Window* wincNS::window()
{
    return widget_ ? kv::qt::QtWindow::of(widget_) : nullptr;
}

void wincNS::release()
{
    // Called from inside the controller's own event handling: go away after it.
    if (widget_)
        widget_->hide();
    deleteLater();
}

QPushButton* wincNS::makeButton(QWidget* parent, const std::string& title, const kv::host::Rect& frame, long tag,
                                const std::string& key, bool toggles)
{
    auto* b = new QPushButton(QString::fromUtf8(title.c_str()), parent);
    b->setCheckable(toggles);
    b->setProperty("tag", qlonglong(tag));
    kv::qt::QtView::of(b)->setFrame(frame);
    if (!key.empty())
        b->setShortcut(kv::qt::keySequenceFor(key, 0));
    QObject::connect(b, &QAbstractButton::clicked, this, [this, b] { action(b); });
    return b;
}

void wincNS::action(QWidget* sender)
{
    windowT* w = windowt_;
    if (!w || !sender)
        return;
    kv::host::View* v = kv::qt::QtView::of(sender);
    w->lastActionSender = v;
    if (w->helpControl.control_ && w->helpControl.control_ == v)
        return; // the help page opens with the dialog helpers
    w->doCommand(v->tag());
}

void wincNS::actWhenEditEnds(const std::vector<long>& tags)
{
    if (!widget_)
        return;
    for (QLineEdit* e : widget_->findChildren<QLineEdit*>()) {
        const QVariant t = e->property("tag");
        if (!t.isValid() || dynamic_cast<SlideTextEditNS*>(e))
            continue;
        if (!tags.empty() && std::find(tags.begin(), tags.end(), long(t.toLongLong())) == tags.end())
            continue;
        QObject::disconnect(e, &QLineEdit::textEdited, this, nullptr);
        QObject::connect(e, &QLineEdit::editingFinished, this, [this, e] { action(e); });
    }
}

void wincNS::log()
{
    windowT* w = windowt_;
    if (!w)
        return;
    std::string buffer;
    buffer.reserve(20002);
    messageT m;
    m.code = msgLog;
    m.param1 = reinterpret_cast<std::int64_t>(&buffer);
    if (w->message(&m) != statusOK)
        return;
    if (buffer.size() > 20000)
        buffer.resize(20000);
    if (!kv::log::isValidUtf8(buffer))
        buffer.clear();
    if (!buffer.empty())
        kv::log::appendText(buffer);
    kv::log::setVisible(true);
}

bool wincNS::windowShouldClose()
{
    if (applicationTerminating)
        return true;
    if (windowt_) {
        if (!closeWaitsForDialog(*windowt_))
            windowt_->requestClose();
        return false;
    }
    return true;
}

void wincNS::sendMessage(std::int64_t code)
{
    if (!windowt_)
        return;
    messageT m;
    m.code = code;
    windowt_->message(&m);
}

bool wincNS::eventFilter(QObject* o, QEvent* e)
{
    if (o != widget_)
        return QObject::eventFilter(o, e);
    windowT* w = windowt_;
    switch (e->type()) {
    case QEvent::Close: {
        auto* qw = kv::qt::QtWindow::of(widget_);
        if (qw->closingByProgram() || windowShouldClose()) {
            if (!applicationTerminating && windowt_)
                sendMessage(msgWillClose);
            e->accept();
            return false;
        }
        e->ignore();
        return true;
    }
    case QEvent::Move:
        sendMessage(msgMoved);
        break;
    case QEvent::Resize:
        sendMessage(msgResized);
        if (liveResize_)
            liveResize_->resized();
        break;
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        if (w && !applicationTerminating)
            w->activate(e->type() == QEvent::WindowActivate);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::KeyPress: {
        if (!w)
            break;
        kv::host::Event ev = kv::qt::toHostEvent(e, widget_);
        switch (ev.type) {
        case kv::host::Event::MouseDown:
            // Only clicks that hit the content view reach the core window.
            if (widget_ && kv::qt::QtView::of(widget_)->hitTest(ev.location) && w->mouseDown(ev))
                return true;
            break;
        case kv::host::Event::MouseDragged:
            if (w->mouseDragged(ev))
                return true;
            break;
        case kv::host::Event::MouseMoved:
            w->mouseMoved(ev);
            break;
        case kv::host::Event::MouseUp:
            w->mouseUp(ev);
            break;
        case kv::host::Event::ScrollWheel: {
            bool handled = false;
            if (ev.deltaX != 0)
                handled = w->scrollWheel(ev.modifiers, 0, int(std::trunc(ev.deltaX)), ev.location.x, ev.location.y);
            if (ev.deltaY != 0)
                handled = w->scrollWheel(ev.modifiers, 1, int(std::trunc(ev.deltaY)), ev.location.x, ev.location.y) ||
                          handled;
            if (handled)
                return true;
            break;
        }
        case kv::host::Event::KeyDown:
            if (w->keyDown(ev))
                return true;
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(o, e);
}
