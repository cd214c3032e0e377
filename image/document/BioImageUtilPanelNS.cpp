/*
 * Joins the image side to one Qt tool window through stored callbacks and fills that window's
 * controls from the subject image. install() sets the callbacks. openWindow() loads the window
 * once, wires its menus and fields and then publishes it in panelWindow, which the callbacks test
 * before they use it. update() accepts only the subject image, writes its values into controls
 * found by their "tag" property, and finally stacks the group boxes. Choices travel the other way:
 * a menu action carries its tag and kind back to menuAction(), and mouse events on the range box
 * go to the box object inside LutBoxViewNS.
 */
#include "image/document/BioImageUtilPanelNS.h"
#include "image/document/BioImageUtilSidePanelNS.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTextEdit>

#include <cstring>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "foundation/SlideTextEditNS.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDlgFlimViewNS.h"
#include "image/document/ImageOptions.h"
#include "image/document/UtilPanelFlim.h"
#include "platform/qt/qtAlertHost.h"
#include "platform/qt/qtButtonImages.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtCanvas.h"

LutBoxViewNS::LutBoxViewNS(QWidget* parent) : QWidget(parent)
{
    setObjectName("lutBoxView");
    // Without tracking, Qt sends move events only while a button is held, and the cursor could not
    // change as the mouse hovers over the box.
    setMouseTracking(true);
    // The box is not a widget itself, so it asks for a repaint through this callback. update()
    // only schedules the paint, so several requests in a row can end in one paintEvent().
    box.needsDisplay = [this] { QWidget::update(); };
}

void LutBoxViewNS::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    kv::QtCanvas canvas(painter);
    // The bounds are taken from the widget at every paint, so a change of size needs no handler of
    // its own.
    box.bounds = {0, 0, double(width()), double(height())};
    box.drawRect(canvas);
}

void LutBoxViewNS::mousePressEvent(QMouseEvent* e)
{
    // The last argument is the click count. The result decides whether later moves and the release
    // are passed on to the box.
    dragging_ = box.mouseDown({e->position().x(), e->position().y()}, 1);
}

void LutBoxViewNS::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Qt delivers a double click as press, release, double click, release. The box has therefore
    // already seen a mouseDown() with count 1 when this one with count 2 arrives.
    dragging_ = box.mouseDown({e->position().x(), e->position().y()}, 2);
}

void LutBoxViewNS::mouseMoveEvent(QMouseEvent* e)
{
    const vec2<double> p{e->position().x(), e->position().y()};
    // Both tests are needed: the flag says that the box accepted the press, the button state that
    // the left button is still down. During a drag the cursor keeps its shape, because the method
    // returns before choosing one.
    if (dragging_ && (e->buttons() & Qt::LeftButton)) {
        box.mouseDragged(p);
        return;
    }
    const int cursor = box.cursorAt(p);
    setCursor(cursor == 9075 ? Qt::SizeVerCursor : cursor == 9080 ? Qt::SplitVCursor : Qt::ArrowCursor);
}

void LutBoxViewNS::mouseReleaseEvent(QMouseEvent*)
{
    // The box gets mouseUp() only for a press it accepted, so its down and up calls stay paired.
    if (dragging_)
        box.mouseUp();
    dragging_ = false;
}

namespace {
// Null until openWindow() has loaded and wired the window. Callbacks may run before that and have
// to handle null.
BioImageUtilPanelNS* panelWindow = nullptr;

// Expects states 0 to 2. The value -1, for no button, would come out light gray like state 1, so
// setupChannelSwitches() skips it before calling.
QColor switchColour(int state)
{
    if (state == 2)
        return QApplication::palette().color(QPalette::Highlight);
    return state == 0 ? QColor(Qt::darkGray) : QColor(Qt::lightGray);
}

} // namespace

BioImageUtilPanelNS* BioImageUtilPanelNS::instance()
{
    return panelWindow;
}

// Only stores callbacks and creates no window, so it can run before the panel exists. The
// callbacks look up panelWindow and the subject each time they run instead of capturing them, and
// so follow later changes of both.
void BioImageUtilPanelNS::install()
{
    BioImage::utilityPanelLink = [](BioImage& image, bool makeSubject) {
        BioImageUtilDlg& dlg = BioImageUtilDlg::shared();
        if (makeSubject) {
            dlg.setUtilPanelImage(&image, false);
            return;
        }
        // An image window opens or changes its layout: the panel exists and shows it when it is the subject.
        dlg.openWindow();
        if (dlg.subject() == &image)
            dlg.requestRefresh();
    };
    BioImage::isUtilPanelImage = [](const BioImage& image) { return BioImageUtilDlg::shared().subject() == &image; };
    // Image windows open beside the panel, not under it. The panel is asked
    // while the first image window opens, before it shows for the first time;
    // it opens where it is then.
    BioImage::documentWindowsLeftEdge = []() -> std::optional<double> {
        QWidget* w = panelWindow ? panelWindow->widget() : nullptr;
        if (!w)
            return std::nullopt;
        return kv::qt::QtWindow::of(w)->frame().maxX();
    };
    BioImage::utilityPanelRefresh = [](BioImage& image) {
        // The panel shows one image at a time, so changes of an image other than the subject must
        // not reach its controls.
        if (!panelWindow || BioImageUtilDlg::shared().subject() != &image)
            return;
        if (panelWindow->lutView_)
            panelWindow->lutView_->QWidget::update();
        // The range buttons show the new display range too.
        if (BioImageUtilDialogLutBoxView::updateDispRangeTitles)
            BioImageUtilDialogLutBoxView::updateDispRangeTitles();
    };
    BioImage::utilityPanelStatus = [](BioImage& image, const std::string& text) {
        if (panelWindow && BioImageUtilDlg::shared().subject() == &image)
            panelWindow->setText(2, QString::fromStdString(text));
    };
    BioImage::utilityPanelIsMain = [] { return panelWindow && panelWindow->widget() && panelWindow->widget()->isActiveWindow(); };
    BioImage::updateUtilityPanelSwitches = [] {
        if (panelWindow)
            panelWindow->updateOptionSwitches();
    };
    // 0 means the window is there, 256 that it could not be loaded. update() uses the same two
    // values for done and refused.
    BioImageUtilDlg::openWindowHook = [] { return BioImageUtilPanelNS::openWindow() ? 0 : 256; };
    BioImageUtilDlg::runTextInputDialog = [](const std::string& prompt, const std::string& text) {
        return kv::qt::askText(panelWindow ? panelWindow->widget() : nullptr, QString(), prompt, text);
    };
    BioImageUtilDlg::setControlEnabled = [](int tag, bool enabled) {
        if (panelWindow)
            if (QWidget* c = panelWindow->control(tag))
                c->setEnabled(enabled);
    };
    BioImageUtilDlg::placeBesidePanel = [](windowT& dialog) {
        auto* qw = dynamic_cast<kv::qt::QtWindow*>(dialog.window());
        QWidget* d = qw ? qw->widget() : nullptr;
        if (!d || !panelWindow || !panelWindow->widget())
            return;
        const QRect f = panelWindow->widget()->frameGeometry();
        // QRect::right() is the last column inside the rectangle, so the first free one is one
        // further. A panel frame at x 100 with width 300 has right() 399, and the dialog goes to
        // 400.
        d->move(f.right() + 1, f.top());
    };
    BioImageUtilDlg::turnSegAnimation = [](BioImage& image, bool on) {
        // The cast yields null for a missing controller or one of another class, and the request
        // is then dropped.
        if (auto* c = dynamic_cast<BioImageNS*>(image.controller()))
            c->turnSegAnimation(on);
    };
    BioImageUtilDlg::applySlideEdit = [](kv::host::View* control, const BioImageUtilDlg::SlideEditSettings& s) {
        auto* q = dynamic_cast<kv::qt::QtView*>(control);
        auto* field = q ? dynamic_cast<SlideTextEditNS*>(q->widget()) : nullptr;
        SlideTextEdit* te = field ? field->slideTextEdit() : nullptr;
        if (!te)
            return;
        te->isInteger = s.isInteger;
        te->isLinear = s.isLinear;
        te->step = s.step;
        te->minValue = s.minValue;
        te->maxValue = s.maxValue;
        te->autoStepKind = s.autoStepKind;
        te->format = s.format;
        te->values = s.values;
        te->valueCount = s.valueCount;
        // The callback and its object belong together and are replaced as a pair. Settings without
        // a callback leave the field's present pair in place.
        if (s.callback) {
            te->callback = s.callback;
            te->callbackObject = s.callbackObject;
        }
    };
}

// Returns the existing window on later calls, after making it the dialog's host again. If the
// window cannot be loaded, the new object is deleted and panelWindow stays null, so the next call
// tries afresh.
BioImageUtilPanelNS* BioImageUtilPanelNS::openWindow()
{
    if (panelWindow) {
        BioImageUtilDlg::shared().setHost(panelWindow);
        return panelWindow;
    }
    auto* p = new BioImageUtilPanelNS;
    if (!p->initWithWindowNibName("BioImageUtilPanel", &BioImageUtilDlg::shared())) {
        delete p;
        return nullptr;
    }
    QWidget* w = p->widget();
    w->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    const char* names[utilPanelBoxCount] = {"boxSegment", "boxFrame", "boxZstack", "boxLambda", "boxFlim"};
    for (int k = 0; k < utilPanelBoxCount; ++k) {
        p->boxes_[k] = w->findChild<QGroupBox*>(names[k]);
        if (p->boxes_[k]) {
            const QRect g = p->boxes_[k]->geometry();
            // Records the top and bottom edges of each box before anything is moved, counted
            // downwards from the top: top 120 and height 80 give {120, 200}. update() hands these
            // starting positions to the layout every time, so shifts do not add up from one image
            // to the next.
            p->framePos_[k] = {double(g.top()), double(g.top() + g.height())};
        }
    }
    if (QWidget* placeholder = w->findChild<QWidget*>("lutview")) {
        p->lutView_ = new LutBoxViewNS(w);
        p->lutView_->setGeometry(placeholder->geometry());
        placeholder->hide();
    }
    // The FLIM histogram view shows the panel's subject.
    if (QWidget* placeholder = w->findChild<QWidget*>("flimView")) {
        // geometry() is relative to the parent widget, so the view needs the placeholder's own
        // parent for the copied rectangle to land in the same spot.
        p->flimView_ = new BioImageUtilDlgFlimView(placeholder->parentWidget());
        p->flimView_->setGeometry(placeholder->geometry());
        placeholder->hide();
    }
    // The lambda box stays where the window file puts it, under the slots the
    // FLIM box takes: the FLIM box covers it, its view and controls drawn whole.
    if (QGroupBox* flim = p->boxes_[boxFlim]) {
        flim->setAutoFillBackground(true);
        flim->raise();
    }
    // Cuts the window off just above the z-stack box: with that box's top at 300 the height
    // becomes 299.
    w->resize(w->width(), int(p->framePos_[boxZstack].x - 1));
    // The buttons' images by tag: forward, back, skip to start and end, the contrast button's sort glyph.
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
        const QVariant tag = b->property("tag");
        if (!tag.isValid())
            continue;
        int kind = 0;
        switch (tag.toInt()) {
        case 21: case 4: case 44: case 203: kind = 1; break;
        case 22: case 10: case 43: case 204: kind = 2; break;
        case 2101: kind = 4; break;
        case 2100: kind = 3; break;
        case 104: kind = 7; break;
        default: break;
        }
        if (kind)
            kv::qt::setButtonImage(b, panelButtonIconName(kind));
    }
    // Floats above the image windows only while the program is active.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, p, [w](Qt::ApplicationState s) {
        const bool active = s == Qt::ApplicationActive;
        // Changing a window flag makes Qt hide the window, so this is done only when the flag
        // really differs, and a window that was visible is shown again afterwards.
        if (active != bool(w->windowFlags() & Qt::WindowStaysOnTopHint)) {
            const bool shown = w->isVisible();
            w->setWindowFlag(Qt::WindowStaysOnTopHint, active);
            if (shown)
                w->show();
        }
    });
    // The LUT and filter pop-ups are menus rebuilt each time they open.
    auto attachMenu = [p, w](const char* name, QMenu*& menu) {
        auto* button = w->findChild<QPushButton*>(name);
        if (!button)
            return;
        // The button is the menu's parent, so Qt deletes the menu together with it.
        menu = new QMenu(button);
        button->setMenu(menu);
        QMenu* m = menu;
        QObject::connect(m, &QMenu::aboutToShow, p, [p, m] { p->menuNeedsUpdate(m); });
        QObject::connect(m, &QMenu::triggered, p, [p](QAction* a) { p->menuAction(a); });
    };
    attachMenu("lutPopUp", p->lutMenu_);
    attachMenu("popupFilter", p->filterMenu_);
    QFont info("Helvetica", 9), comment("Helvetica", 11);
    if (auto* t = w->findChild<QTextEdit*>("infoTE"))
        t->setFont(info);
    if (auto* t = w->findChild<QTextEdit*>("commentTE")) {
        t->setFont(comment);
        QObject::connect(t, &QTextEdit::textChanged, p, [p, t] {
            BioImage* image = BioImageUtilDlg::shared().subject();
            // update() loads the comment with setPlainText(), which also emits textChanged.
            // Without the updating_ test, merely showing an image would write its comment back and
            // mark it as modified.
            if (!image || p->updating_)
                return;
            const std::string text = clippedComment(t->toPlainText().toStdString());
            // The whole array is cleared first, so a shorter text leaves no tail of a longer one
            // behind. The copy checks no length itself and relies on clippedComment() to return no
            // more bytes than the array holds.
            std::memset(image->comment, 0, sizeof image->comment);
            std::memcpy(image->comment, text.data(), text.size());
            image->setModified(true);
        });
    }
    BioImageUtilDlg& dlg = BioImageUtilDlg::shared();
    dlg.setHost(p);
    dlg.placeAtStoredLocation();
    // Reads a control as a number according to its kind: a line edit by its text, with 0 for text
    // that is no number, a combo box by its item data or else its index, a button as 1 or 0. An
    // unknown tag gives 0, so callers cannot tell it from a real zero.
    dlg.fieldValue = [p](int tag) {
        QWidget* c = p->control(tag);
        if (auto* e = qobject_cast<QLineEdit*>(c))
            return e->text().toDouble();
        if (auto* cb = qobject_cast<QComboBox*>(c))
            return cb->currentData().isValid() ? cb->currentData().toDouble() : double(cb->currentIndex());
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            return b->isChecked() ? 1.0 : 0.0;
        return 0.0;
    };
    // Tag 13 shows the lower end of the range and 12 the upper. Without a subject or a display
    // range record, both keep their last text.
    BioImageUtilDialogLutBoxView::updateDispRangeTitles = [p] {
        if (BioImage* image = BioImageUtilDlg::shared().subject())
            if (const DisplayRangeRecord* r = image->displayRange) {
                const bool isFloat = image->pixelType == 6;
                p->setText(13, QString::fromStdString(dispRangeTitle(r->dispMin, r->rangeMin, isFloat)));
                p->setText(12, QString::fromStdString(dispRangeTitle(r->dispMax, r->rangeMax, isFloat)));
            }
    };
    // Items are added only to an empty combo box, so entries that came with the window are neither
    // replaced nor doubled. The data equals the index, which suits both fieldValue, reading the
    // data, and update(), setting the index.
    if (auto* zMode = qobject_cast<QComboBox*>(p->control(45)); zMode && zMode->count() == 0) {
        zMode->addItem(QStringLiteral("A"), 0);
        zMode->addItem(QStringLiteral("B"), 1);
    }
    // From here on instance() and the callbacks can see the panel. It is set before the next two
    // calls so that code they run finds it too.
    panelWindow = p;
    attachDataBrowser(*p);
    toggleSidePanel(*p);
    return p;
}

// Runs just before a menu opens, so check marks and titles match the image at that moment. Without
// a subject the menu keeps its previous content.
void BioImageUtilPanelNS::menuNeedsUpdate(QMenu* menu)
{
    BioImage* image = BioImageUtilDlg::shared().subject();
    if (!image || !menu)
        return;
    if (menu == lutMenu_) {
        // A pull-down: its first item is the button's title, not a choice.
        std::vector<UtilMenuItem> items = lutMenuItems(*image);
        if (!items.empty())
            items.erase(items.begin());
        fillMenu(menu, items);
    }
    else if (menu == filterMenu_)
        fillMenu(menu, filterMenuItems(*image));
}

void BioImageUtilPanelNS::fillMenu(QMenu* menu, const std::vector<UtilMenuItem>& items)
{
    menu->clear();
    for (const UtilMenuItem& i : items) {
        if (i.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromStdString(i.title));
        // The tag and action kind travel as a list of two, which menuAction() unpacks in the same
        // order and rejects at any other length. Change both places together.
        a->setData(QVariantList{qlonglong(i.tag), int(i.action)});
        // Only the checked item is made checkable, so the others show no empty check box. The mark
        // may toggle on a click, but the next opening rebuilds it.
        a->setCheckable(i.checked);
        a->setChecked(i.checked);
        a->setEnabled(i.enabled);
        if (!i.toolTip.empty())
            a->setToolTip(QString::fromStdString(i.toolTip));
    }
}

void BioImageUtilPanelNS::menuAction(QAction* a)
{
    BioImage* image = BioImageUtilDlg::shared().subject();
    const QVariantList d = a ? a->data().toList() : QVariantList();
    if (!image || d.size() != 2)
        return;
    const long tag = long(d[0].toLongLong());
    switch (d[1].toInt()) {
    case UtilMenuItem::lutAction:
        popupLutAction(*image, tag);
        break;
    case UtilMenuItem::editLut:
        // The editor is an optional callback; while it is unset, choosing the item does nothing.
        if (BioImageUtilDlg::editLut)
            BioImageUtilDlg::editLut(*image);
        break;
    case UtilMenuItem::filterAction:
        popupFilterAction(*image, tag);
        // The filter button's text is set in update() and not here, so a choice has to ask for a
        // refresh.
        BioImageUtilDlg::shared().requestRefresh();
        break;
    default:
        break;
    }
}

// Searches all descendants on each call and returns the first match, so tags should be unique
// within the window. Widgets without the property are skipped explicitly, because an invalid value
// converts to 0 and would otherwise match a search for tag 0.
QWidget* BioImageUtilPanelNS::control(int tag) const
{
    if (!widget())
        return nullptr;
    for (QWidget* c : widget()->findChildren<QWidget*>())
        if (c->property("tag").isValid() && c->property("tag").toInt() == tag)
            return c;
    return nullptr;
}

// Casting a null pointer yields null, so an unknown tag is silently ignored. update() relies on
// this and writes its texts without testing for each control.
void BioImageUtilPanelNS::setText(int tag, const QString& text)
{
    QWidget* c = control(tag);
    if (auto* e = qobject_cast<QLineEdit*>(c))
        e->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(c))
        l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(c))
        b->setText(text);
}

void BioImageUtilPanelNS::setFieldText(int tag, const std::string& text)
{
    setText(tag, QString::fromStdString(text));
}

void BioImageUtilPanelNS::updateOptionSwitches()
{
    for (int tag = 500; tag <= 508; ++tag)
        if (auto* b = qobject_cast<QAbstractButton*>(control(tag))) {
            const BioImageUtilDlg::SwitchState s = BioImageUtilDlg::optionSwitchState(tag);
            // Must come before setChecked(), which has no effect on a button that is not
            // checkable.
            b->setCheckable(true);
            b->setChecked(s.on);
            b->setEnabled(s.enabled);
        }
}

void BioImageUtilPanelNS::setupChannelSwitches()
{
    BioImage* image = BioImageUtilDlg::shared().subject();
    if (!image || !widget())
        return;
    const char* groups[ChannelSwitchState::groupCount] = {"bnRGB", "bnF1F2", "bnF1F2F3", "bnF1F2F3F4", "bnF12345"};
    const ChannelSwitchState s = channelSwitchState(*image);
    for (int g = 0; g < ChannelSwitchState::groupCount; ++g)
        if (QWidget* group = widget()->findChild<QWidget*>(groups[g]))
            group->setVisible(s.shown[std::size_t(g)]);
    // Names exist for four channels, whereas the colours below run over five.
    for (int c = 0; c < 4; ++c)
        for (int tag : channelNameTags(c))
            setText(tag, QString::fromStdString(statusChannelName(*image, c)));
    for (int c = 0; c < 5; ++c) {
        if (s.state[std::size_t(c)] < 0)
            continue;
        const QColor colour = switchColour(s.state[std::size_t(c)]);
        // Buttons in hidden groups are coloured too, as the tags cover all groups.
        for (int tag : channelSwitchTags(c))
            if (QWidget* b = control(tag)) {
                QPalette pal = b->palette();
                pal.setColor(QPalette::Button, colour);
                b->setPalette(pal);
                b->setAutoFillBackground(true);
                b->setProperty("switchState", s.state[std::size_t(c)]);
            }
    }
}

void BioImageUtilPanelNS::updateDisplayModePopUp(BioImage& image)
{
    auto* popup = qobject_cast<QComboBox*>(control(15));
    if (!popup)
        return;
    const std::vector<UtilMenuItem> items = displayModeItems(image);
    // Clearing and refilling would emit index changes that a connected slot could take for the
    // user's choice of a mode.
    const QSignalBlocker block(popup);
    popup->clear();
    for (const UtilMenuItem& i : items) {
        popup->addItem(QString::fromStdString(i.title), qlonglong(i.tag));
        if (!i.enabled)
            if (auto* model = qobject_cast<QStandardItemModel*>(popup->model()))
                model->item(popup->count() - 1)->setEnabled(false);
        if (i.checked)
            popup->setCurrentIndex(popup->count() - 1);
    }
}

void BioImageUtilPanelNS::updateInfoText()
{
    auto* t = widget() ? widget()->findChild<QTextEdit*>("infoTE") : nullptr;
    if (!t)
        return;
    BioImage* image = BioImageUtilDlg::shared().subject();
    t->setPlainText(image ? QString::fromStdString(utilPanelInfoText(*image)).replace('\r', '\n') : QString());
    t->moveCursor(QTextCursor::Start);
}

// Returns 256 and changes nothing unless the image is the subject, otherwise 0 after refreshing
// the whole panel.
int BioImageUtilPanelNS::update(BioImage& image)
{
    if (&image != BioImageUtilDlg::shared().subject())
        return 256;
    // Stays set until the end so that the comment field's handler ignores the text loaded below. A
    // return added in between would have to clear it, or the user's edits of the comment would no
    // longer be stored.
    updating_ = true;
    QWidget* w = widget();
    // The image window's title (a recorded sequence has no stored title of its own);
    // without one the program's name, never the executable's that the window system shows.
    kv::host::Window* imageWindow = image.window();
    const std::string title = imageWindow ? imageWindow->title() : image.title;
    w->setWindowTitle(title.empty() ? QStringLiteral("Kelv Desk") : QString::fromStdString(title));
    // The filter pop-up shows the image's filter.
    if (auto* filter = w->findChild<QPushButton*>("popupFilter")) {
        // The button takes the title of the item whose tag equals the image's filter code. If none
        // matches, it keeps its former text.
        for (const UtilMenuItem& i : filterMenuItems(image))
            if (!i.separator && i.tag == image.displayFilter)
                filter->setText(QString::fromStdString(i.title));
        filter->setEnabled(true);
    }
    // The status callback writes into this same field, so each full update wipes the last status
    // text.
    setText(2, QString());
    const int nav = elementNavigation(image);
    const bool segment = nav != 0 && image.elementCount() != 1;
    const bool frame = image.frameCount() > 1 || image.isLineScan();
    const bool zstack = image.planeCount > 1;
    // The navigation value is a pair of bits, 1 for the button with tag 22 and 256 for the one
    // with tag 21. A value of 257 shows both, 0 neither.
    if (QWidget* c = control(22))
        c->setVisible(nav & 1);
    if (QWidget* c = control(21))
        c->setVisible(nav & 256);
    const std::int64_t element = image.currentElementIndex();
    for (int tag : {19, 20})
        if (QWidget* c = control(tag))
            c->setVisible(segment && element >= 0);
    // Indexes count from 0 and the display from 1: index 0 of 5 elements reads "1" and "/ 5". A
    // negative index would read "0" or less, which is why both fields were hidden for it above.
    setText(19, QString::number(element + 1));
    setText(20, QString::asprintf("/ %ld", long(image.elementCount())));
    if (auto* b = qobject_cast<QAbstractButton*>(control(23)))
        b->setChecked(image.elementAnimationOn);
    setText(1, QString::number(image.currentFrame + 1));
    setText(3, QString::asprintf("/ %ld", long(image.frameCount())));
    setText(26, QString::number(BioImageUtilDlg::shared().framesToLayout));
    setText(32, QString::number(image.averageCount));
    setText(2003, QString::number(long(levelValues(image).first)));
    setText(2004, QString::number(long(levelValues(image).second)));
    setText(8, QString::number(image.zoomPercent));
    for (int tag : {16, 18, 24})
        if (QWidget* c = control(tag))
            c->hide();
    // Hidden only when there are elements to step through but no frames; an image with neither
    // still shows it.
    if (QWidget* c = control(28))
        c->setVisible(!(segment && !frame));
    if (auto* lut = w->findChild<QPushButton*>("lutPopUp")) {
        const std::vector<UtilMenuItem> items = lutMenuItems(image);
        lut->setText(items.empty() ? QString() : QString::fromStdString(items.front().title));
        lut->setEnabled(image.displayMode() != 8);
    }
    updateDisplayModePopUp(image);
    if (lutView_)
        lutView_->QWidget::update();
    setupChannelSwitches();
    if (BioImageUtilDialogLutBoxView::updateDispRangeTitles)
        BioImageUtilDialogLutBoxView::updateDispRangeTitles();
    if (auto* t = w->findChild<QTextEdit*>("commentTE")) {
        // strnlen() stops at the array's end, so a comment that fills it without a closing zero is
        // still read within bounds.
        t->setPlainText(QString::fromUtf8(image.comment, int(strnlen(image.comment, sizeof image.comment))));
        t->moveCursor(QTextCursor::Start);
    }
    updateInfoText();
    setText(2001, QString::number(long(lambdaPair(image, false).first)));
    setText(2002, QString::number(long(lambdaPair(image, false).second)));
    setText(2005, QString::number(long(lambdaPair(image, true).first)));
    setText(2006, QString::number(long(lambdaPair(image, true).second)));
    if (zstack) {
        // Keeps the shown plane within the stack: with 10 planes and a current index of 12, the
        // index becomes 9 and the field reads "10".
        const std::int64_t plane = std::min<std::int64_t>(image.planeCount - 1, image.currentZ);
        setText(42, QString::number(plane + 1));
        setText(47, QString::asprintf("/ %ld", long(image.planeCount)));
        if (auto* zMode = qobject_cast<QComboBox*>(control(45))) {
            // Keeps setting the index here from being signalled as a choice by the user.
            const QSignalBlocker block(zMode);
            zMode->setCurrentIndex(image.planeWindowSelector == 1 ? 1 : 0);
        }
        setText(46, QString::number(zCountOfMode(image)));
        if (auto* b = qobject_cast<QAbstractButton*>(control(1100)))
            b->setChecked(image.segAnimationStepsPlanes);
        setText(1101, QString::fromStdString(zPositionText(image)));
    }
    const bool flim = UtilPanelFlim::hasFlimData(image);
    // Called with false as well, so that the view can also be turned off for an image without such
    // data.
    if (UtilPanelFlim::showFlimView)
        UtilPanelFlim::showFlimView(flim);
    if (flim) {
        if (flimView_)
            flimView_->update();
        setText(304, QString::number(UtilPanelFlim::binning));
        if (auto* fit = qobject_cast<QComboBox*>(control(305))) {
            const QSignalBlocker block(fit);
            // findData() returns -1 for a method that is not listed, and the combo box then shows
            // no selection.
            fit->setCurrentIndex(fit->findData(ImageOptions::flimFitMethod));
        }
        const double binWidth = UtilPanelFlim::binWidth ? UtilPanelFlim::binWidth(image) : 0;
        if (auto* to = w->findChild<QLabel*>("flimTo"))
            to->setText(QString::asprintf("%ld ns", long(binWidth * 4096)));
        const vec2<std::int32_t> r = UtilPanelFlim::fitRange ? UtilPanelFlim::fitRange(image) : vec2<std::int32_t>{0, 0};
        setText(306, QString::number(r.x));
        setText(307, QString::number(r.y));
        if (QWidget* c = control(308))
            c->setEnabled(UtilPanelFlim::fitRangeSet && UtilPanelFlim::fitRangeSet(image));
    }

    // Boxes stack by what the image has; the content height is the one at the start.
    const double height = w->height();
    const double flimHeight = boxes_[boxFlim] ? boxes_[boxFlim]->height() : 0;
    const UtilPanelLayout layout = layoutUtilPanelBoxes(framePos_, height, segment, frame, zstack, flim, flimHeight);
    // The lambda box is left out because it keeps its place from the window file.
    for (int k : {boxSegment, boxFrame, boxZstack, boxFlim}) {
        QGroupBox* b = boxes_[k];
        if (!b)
            continue;
        b->setVisible(layout.shown[k]);
        // The layout measures a box's lower edge upwards from the bottom, while Qt wants its upper
        // edge down from the top. With height 400, origin 250 and a box 100 high, the box moves to
        // y 50.
        if (layout.shown[k])
            b->move(b->x(), int(height - layout.originY[k] - b->height()));
    }
    // Fixes the height so that it cannot be dragged by hand. The next update() reads it back
    // through w->height() as its starting height.
    w->setFixedHeight(int(layout.contentHeight));
    updating_ = false;
    return 0;
}

void BioImageUtilPanelNS::setPanelVisible(bool show)
{
    if (widget())
        widget()->setVisible(show);
}

bool BioImageUtilPanelNS::panelVisible() const
{
    return widget() && widget()->isVisible();
}

// For a top-level window x() and y() include the frame, and move() in moveOrigin() does too, so a
// position read here can be set again without drifting. Without a window it gives {0, 0}.
vec2<double> BioImageUtilPanelNS::origin() const
{
    return widget() ? vec2<double>{double(widget()->x()), double(widget()->y())} : vec2<double>{0, 0};
}

void BioImageUtilPanelNS::moveOrigin(vec2<double> p)
{
    if (widget())
        widget()->move(int(p.x), int(p.y));
}

void BioImageUtilPanelNS::redraw()
{
    if (widget())
        widget()->update();
}

// For controls whose visibility update() decides itself, such as tags 19 to 22 and 28, the setting
// lasts only until the next update.
void BioImageUtilPanelNS::setControlVisible(int tag, bool shown)
{
    if (QWidget* c = control(tag))
        c->setVisible(shown);
}

// update() does not touch these two controls, so they remain hidden until something shows them
// again, for example setControlVisible().
void BioImageUtilPanelNS::hideSequenceControls()
{
    for (int tag : {17, 31})
        if (QWidget* c = control(tag))
            c->hide();
}
