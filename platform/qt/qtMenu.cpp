// Menus and their items over QMenu and QAction; an item's tag is in its data.
#include "platform/qt/qtHost.h"
#include "platform/qt/qtTextResponder.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

#include <algorithm>

namespace kv::qt {

// ---- menus ----

namespace {
const char* const actionProperty = "kdAction";

// Never destroyed: menus held by function-local statics (the shared
// submenus) go away at exit, possibly after a registry of static storage
// would have, and each takes itself out of it.
std::vector<QtMenu*>& menuRegistry()
{
    static auto* r = new std::vector<QtMenu*>;
    return *r;
}

QString menuText(const std::string& title)
{
    return QString::fromUtf8(title.c_str()).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// How many chosen items' actions are running. An action may run a modal loop
// in which the menus are rebuilt; the menu in which the item was chosen goes on
// with its own handling of the choice after the action returns, so menus and
// items dropped meanwhile are deleted only once the last running action has
// returned, from the event loop.
int runningActions = 0;

std::vector<QPointer<QObject>>& laidAside()
{
    static auto* v = new std::vector<QPointer<QObject>>;
    return *v;
}

void deleteWhenNoActionRuns(QObject* o)
{
    if (runningActions > 0)
        laidAside().emplace_back(o);
    else
        o->deleteLater();
}

struct RunningAction {
    RunningAction() { ++runningActions; }
    ~RunningAction()
    {
        if (--runningActions > 0)
            return;
        std::vector<QPointer<QObject>> gone;
        gone.swap(laidAside());
        for (const QPointer<QObject>& o : gone)
            if (o)
                o->deleteLater();
    }
    RunningAction(const RunningAction&) = delete;
    RunningAction& operator=(const RunningAction&) = delete;
};
} // namespace

QtMenuItem::QtMenuItem(QtMenu* menu, QAction* action) : menu_(menu), a_(action) {}

long QtMenuItem::tag() const
{
    return long(a_->data().toLongLong());
}

void QtMenuItem::setTag(long tag)
{
    a_->setData(QVariant::fromValue<qlonglong>(tag));
}

std::string QtMenuItem::title() const
{
    return a_->text().replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
}

void QtMenuItem::setTitle(const std::string& title)
{
    a_->setText(menuText(title));
}

std::string QtMenuItem::action() const
{
    return a_->property(actionProperty).toString().toStdString();
}

bool QtMenuItem::isEnabled() const
{
    return a_->isEnabled();
}

void QtMenuItem::setEnabled(bool enabled)
{
    a_->setEnabled(enabled);
}

bool QtMenuItem::isChecked() const
{
    return a_->isChecked();
}

void QtMenuItem::setChecked(bool checked)
{
    a_->setCheckable(checked || a_->isCheckable());
    a_->setChecked(checked);
}

void QtMenuItem::setSubmenu(host::Menu* submenu)
{
    submenu_ = submenu;
    auto* qm = dynamic_cast<QtMenu*>(submenu);
    a_->setMenu(qm ? qm->qmenu() : nullptr);
}

host::Menu* QtMenuItem::menu() const
{
    return menu_;
}

bool QtMenuItem::isSeparator() const
{
    return a_->isSeparator();
}

std::string QtMenuItem::toolTip() const
{
    return a_->toolTip().toStdString();
}

void QtMenuItem::setToolTip(const std::string& text)
{
    a_->setToolTip(QString::fromStdString(text));
}

QtMenu::QtMenu(const std::string& title) : m_(new QMenu(menuText(title)))
{
    // An item's tool tip shows under the pointer, a disabled item's too (which
    // may say what the item needs).
    m_->setToolTipsVisible(true);
    menuRegistry().push_back(this);
    QObject::connect(m_, &QMenu::aboutToShow, this, [this] { prepareToShow(); });
}

QtMenu::~QtMenu()
{
    auto& r = menuRegistry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
    if (auto* h = dynamic_cast<QtHost*>(host::host()))
        h->removeKeyEquivalentMenu(this);
    items_.clear();
    // The menu may be showing (a nested loop runs inside it): hide it and let
    // the event loop delete it.
    m_->hide();
    deleteWhenNoActionRuns(m_);
}

QtMenu* QtMenu::of(QMenu* m)
{
    for (QtMenu* x : menuRegistry())
        if (x->m_ == m)
            return x;
    return nullptr;
}

const std::vector<QtMenu*>& QtMenu::all()
{
    return menuRegistry();
}

std::string QtMenu::title() const
{
    return m_->title().replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
}

host::MenuItem* QtMenu::item(int index) const
{
    if (index < 0 || index >= int(items_.size()))
        return nullptr;
    return items_[std::size_t(index)].get();
}

host::MenuItem* QtMenu::addItem(const std::string& title, const std::string& action, const std::string& key,
                                long tag, unsigned modifiers)
{
    QAction* a = m_->addAction(menuText(title));
    a->setData(QVariant::fromValue<qlonglong>(tag));
    a->setProperty(actionProperty, QString::fromUtf8(action.c_str()));
    if (!key.empty()) {
        // Shown in the menu; the host performs key equivalents itself so that it
        // can validate the item first.
        a->setShortcut(keySequenceFor(key, modifiers));
        a->setShortcutContext(Qt::WidgetShortcut);
    }
    auto item = std::make_unique<QtMenuItem>(this, a);
    item->setKey(key, modifiers);
    QtMenuItem* raw = item.get();
    items_.push_back(std::move(item));
    QObject::connect(a, &QAction::triggered, this, [this, raw] { chosen(raw); });
    return raw;
}

host::MenuItem* QtMenu::addSeparator()
{
    QAction* a = m_->addSeparator();
    auto item = std::make_unique<QtMenuItem>(this, a);
    QtMenuItem* raw = item.get();
    items_.push_back(std::move(item));
    return raw;
}

host::MenuItem* QtMenu::insertItem(int index, const std::string& title, const std::string& action,
                                   const std::string& key, long tag, unsigned modifiers)
{
    host::MenuItem* added = addItem(title, action, key, tag, modifiers);
    moveLastTo(index);
    return added;
}

host::MenuItem* QtMenu::insertSeparator(int index)
{
    host::MenuItem* added = addSeparator();
    moveLastTo(index);
    return added;
}

void QtMenu::moveLastTo(int index)
{
    if (index < 0 || index >= int(items_.size()) - 1)
        return;
    // Move the new item (last) in front of the item at index, in the menu and in the list.
    std::unique_ptr<QtMenuItem> item = std::move(items_.back());
    items_.pop_back();
    m_->removeAction(item->action_());
    m_->insertAction(items_[std::size_t(index)]->action_(), item->action_());
    items_.insert(items_.begin() + index, std::move(item));
}

void QtMenu::removeItem(host::MenuItem* item)
{
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->get() == item) {
            std::unique_ptr<QtMenuItem> old = std::move(*it);
            items_.erase(it);
            QAction* a = old->action_();
            m_->removeAction(a);
            deleteWhenNoActionRuns(a);
            return;
        }
}

void QtMenu::removeAllItems()
{
    std::vector<std::unique_ptr<QtMenuItem>> old;
    old.swap(items_);
    for (auto& i : old) {
        QAction* a = i->action_();
        m_->removeAction(a);
        deleteWhenNoActionRuns(a); // an item may be removed from inside its own action
    }
}

void QtMenu::popUp(host::Point screenLocation)
{
    QPointer<QtMenu> self(this);
    const bool was = poppedUp_;
    poppedUp_ = true;
    m_->exec(toQtScreenPoint(screenLocation).toPoint());
    if (self)
        poppedUp_ = was;
}

void QtMenu::prepareToShow()
{
    if (delegate_)
        delegate_->menuNeedsUpdate(this);
    if (autoenables_ && delegate_)
        for (auto& i : items_)
            if (!i->isSeparator())
                i->setEnabled(delegate_->validateMenuItem(i.get()));
    // The edit commands the focused text control takes are its to enable
    // (in the menu bar; a view's context menu copies what it was opened on).
    if (!poppedUp_)
        for (auto& i : items_)
            if (TextAnswer a = focusedTextAnswer(i->action()); a != TextAnswer::notTaken)
                i->setEnabled(a == TextAnswer::enabled);
}

QtMenuItem* QtMenu::itemFor(QAction* a) const
{
    for (auto& i : items_)
        if (i->action_() == a)
            return i.get();
    return nullptr;
}

QtMenuItem* QtMenu::itemForKey(const QKeySequence& seq)
{
    if (delegate_)
        delegate_->menuNeedsUpdate(this);
    for (auto& i : items_) {
        if (!i->keyEquivalent().empty() && keySequenceFor(i->keyEquivalent(), i->keyModifiers()) == seq)
            return i.get();
        if (auto* sub = dynamic_cast<QtMenu*>(i->submenu()))
            if (QtMenuItem* found = sub->itemForKey(seq))
                return found;
    }
    return nullptr;
}

void QtMenu::chosen(QtMenuItem* item)
{
    if (item && !poppedUp_ && focusedTextPerform(item->action()))
        return;
    if (delegate_) {
        RunningAction running;
        delegate_->menuItemChosen(item);  // this menu may be gone afterwards
    }
}

} // namespace kv::qt
