/*
 * Puts the Qt side of the live A/D window in place: loading wires the edit fields, the input menu
 * and the stimulus outline to the AdOnline behind the controller. The handlers hold no settings of
 * their own; they look the window up through adonline() when they run and do nothing if it is
 * gone. A static initializer registers the factory that creates these controllers.
 */
#include "ad/AdOnlineNS.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "ad/AdOnline.h"
#include "ad/StimParamNS.h"

AdOnline* AdOnlineNS::adonline() const
{
    // Null when the controller's dialog is missing or is not an on-line window, so callers test
    // the result.
    return dynamic_cast<AdOnline*>(ad());
}

bool AdOnlineNS::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    if (!AdDialogNS::initWithWindowNibName(nibName, w))
        return false;
    QWidget* top = widget();
    if (!top)
        return true;
    // Number and formula fields act once their edit ends, not on every key.
    for (long tag : {2002L, 2004L, 2014L, 2018L, 2019L})
        if (auto* e = qobject_cast<QLineEdit*>(childWithTag(top, tag))) {
            QObject::disconnect(e, &QLineEdit::textEdited, this, nullptr);
            QObject::connect(e, &QLineEdit::editingFinished, this, [this, e] { action(e); });
        }
    makeStimParamOutline(top);
    if (auto* b = qobject_cast<QPushButton*>(childWithTag(top, 2005))) {
        auto* menu = new QMenu(b);
        b->setMenu(menu);
        QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            // Rebuilt at each opening, so the count and check marks follow the slots. This also
            // corrects the mark Qt toggles on a click when chooseInput keeps the only selected
            // input.
            menu->clear();
            AdOnline* a = adonline();
            if (!a)
                return;
            QAction* title = menu->addAction(QString::fromStdString(a->inputMenuTitle()));
            title->setEnabled(false);
            for (int s = 0; s < AdOnline::slotCount; ++s) {
                if (!a->slots[s].available)
                    continue;
                // Slots 0 to 7 give tags 1 to 8; slots 8 and 9 give 100 and 101, shown as "extra
                // 1" and "extra 2".
                const long tag = s < 8 ? s + 1 : 100 + (s - 8);
                const QString name = s < 8 ? QStringLiteral("ad %1").arg(s + 1) : QStringLiteral("extra %1").arg(s - 7);
                QAction* item = menu->addAction(name);
                item->setCheckable(true);
                item->setChecked(a->slots[s].selected);
                item->setData(qlonglong(tag));
                QObject::connect(item, &QAction::triggered, this, [this, tag] {
                    if (AdOnline* o = adonline())
                        o->chooseInput(tag);
                });
            }
        });
    }
    return true;
}

void AdOnlineNS::makeStimParamOutline(QWidget* top)
{
    QWidget* placeholder = top->findChild<QWidget*>("stimParamOutlineView");
    AdOnline* a = adonline();
    if (!placeholder || !a || stimParamOutlineView)
        return;
    auto* view = new StimParamOutlineViewNS(top);
    view->setGeometry(placeholder->geometry());
    view->setObjectName("stimParamOutlineView");
    // Geometry is copied before this delete, and the new view carries the same object name, so the
    // member test above is what stops a second replacement.
    delete placeholder;
    view->show();
    stimParamOutlineView = view;
    view->setupWitnOutlineView(&a->stimparam, a);
    view->setButtons(top->findChild<QPushButton*>("deleteParamButton"), top->findChild<QPushButton*>("updateParamButton"));
    auto button = [&](const char* name, void (StimParamOutlineViewNS::*action)()) {
        if (auto* b = top->findChild<QPushButton*>(name))
            QObject::connect(b, &QPushButton::clicked, view, action);
    };
    button("newGroupButton", &StimParamOutlineViewNS::newGroup);
    button("newUnitButton", &StimParamOutlineViewNS::newUnit);
    button("updateParamButton", &StimParamOutlineViewNS::update);
    button("deleteParamButton", &StimParamOutlineViewNS::deleteParam);
}

StimParam* AdOnlineNS::stimparam() const
{
    AdOnline* a = adonline();
    return a ? &a->stimparam : nullptr;
}

void AdOnlineNS::install()
{
    AdOnline::makeOnlineController() = [] { return new AdOnlineNS(); };
}

extern "C" {
// The comma expression runs install() during static initialization and then yields true.
bool kdAdOnlineNSInstalled = (AdOnlineNS::install(), true);
}
