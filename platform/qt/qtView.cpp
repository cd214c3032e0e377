// Views: a widget seen through the program's view interface.
#include "platform/qt/qtHost.h"

#include <QLabel>
#include <QMenuBar>

#include <algorithm>

namespace kv::qt {

// ---- views ----

namespace {
const char* const viewWrapperName = "kd.host.view";

// A widget with this property set counts from its top-left corner, as a flipped
// document view does, and so does the clip view around it: its frame and the
// rectangles it is given run downward.
bool isFlipped(const QWidget* w)
{
    return w->property(flippedViewProperty).toBool();
}
} // namespace

QtView::QtView(QWidget* w) : QObject(w), w_(w)
{
    setObjectName(viewWrapperName);
}

QtView* QtView::of(QWidget* w)
{
    if (!w)
        return nullptr;
    for (QObject* c : w->children())
        if (c->objectName() == QLatin1String(viewWrapperName))
            if (auto* v = dynamic_cast<QtView*>(c))
                return v;
    return new QtView(w);
}

long QtView::tag() const
{
    QVariant t = w_->property("tag");
    return t.isValid() ? long(t.toLongLong()) : 0;
}

host::View* QtView::viewWithTag(long t)
{
    if (tag() == t)
        return this;
    // Breadth of the tree is small; depth first over the widget children.
    for (QObject* c : w_->children()) {
        auto* cw = qobject_cast<QWidget*>(c);
        if (!cw || cw->isWindow())
            continue;
        if (host::View* v = QtView::of(cw)->viewWithTag(t))
            return v;
    }
    return nullptr;
}

host::View* QtView::superview()
{
    if (w_->isWindow())
        return nullptr;
    return QtView::of(w_->parentWidget());
}

host::Window* QtView::window()
{
    QWidget* top = w_->window();
    return top ? QtWindow::of(top) : nullptr;
}

host::Rect QtView::frame() const
{
    if (w_->isWindow())
        return QtWindow::of(w_)->contentFrameInWindow();
    QRect g = w_->geometry();
    if (isFlipped(w_))
        return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
    double ph = w_->parentWidget() ? w_->parentWidget()->height() : 0;
    return {double(g.x()), ph - (double(g.y()) + double(g.height())), double(g.width()), double(g.height())};
}

void QtView::setFrame(const host::Rect& r)
{
    if (w_->isWindow()) {
        w_->resize(int(std::lround(std::abs(r.w))), int(std::lround(std::abs(r.h))) + QtWindow::of(w_)->menuBarInset());
        return;
    }
    double ph = w_->parentWidget() ? w_->parentWidget()->height() : 0;
    double top = isFlipped(w_) ? r.minY() : ph - r.maxY();
    w_->setGeometry(int(std::lround(r.minX())), int(std::lround(top)), int(std::lround(std::abs(r.w))),
                    int(std::lround(std::abs(r.h))));
}

void QtView::setFrameOrigin(double x, double y)
{
    host::Rect f = frame();
    setFrame({x, y, f.w, f.h});
}

void QtView::setFrameSize(double w, double h)
{
    host::Rect f = frame();
    setFrame({f.x, f.y, w, h});
}

bool QtView::isHidden() const
{
    return w_->isHidden();
}

void QtView::setHidden(bool hidden)
{
    w_->setHidden(hidden);
    // A caption made the field's buddy in the window file goes and comes with it.
    if (!w_->isWindow())
        for (QLabel* caption : w_->window()->findChildren<QLabel*>())
            if (caption->buddy() == w_)
                caption->setHidden(hidden);
}

bool QtView::isEnabled() const
{
    return w_->isEnabled();
}

void QtView::setEnabled(bool enabled)
{
    w_->setEnabled(enabled);
}

host::Rect QtView::visibleRect() const
{
    QRect r = w_->rect();
    for (QWidget* p = w_->parentWidget(); p && !r.isEmpty(); p = p->parentWidget()) {
        r &= QRect(w_->mapFrom(p, QPoint(0, 0)), p->size());
        if (p->isWindow())
            break;
    }
    if (r.isEmpty())
        return {};
    if (isFlipped(w_))
        return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
    return {double(r.x()), double(w_->height()) - (double(r.y()) + double(r.height())), double(r.width()),
            double(r.height())};
}

void QtView::setNeedsDisplay(const host::Rect* r)
{
    if (!r) {
        w_->update();
        return;
    }
    double top = isFlipped(w_) ? r->minY() : w_->height() - r->maxY();
    w_->update(QRect(int(std::floor(r->minX())), int(std::floor(top)), int(std::ceil(std::abs(r->w))),
                     int(std::ceil(std::abs(r->h)))));
}

void QtView::setMenu(host::Menu* menu)
{
    if (this->menu() == menu)
        return;
    menu_ = menu;
    menuObject_ = dynamic_cast<QObject*>(menu);
    if (menu && !menuObject_)
        menu_ = nullptr; // only menus of this host can be shown here
    menu = menu_;
    w_->setContextMenuPolicy(menu ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
    QObject::disconnect(w_, &QWidget::customContextMenuRequested, this, nullptr);
    if (menu)
        QObject::connect(w_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
            if (host::Menu* m = this->menu())
                m->popUp(toProgramScreenPoint(QPointF(w_->mapToGlobal(pos))));
        });
}

QPoint QtView::widgetPointFromWindow(host::Point p) const
{
    QWidget* top = w_->window();
    QtWindow* win = QtWindow::of(top);
    host::Rect cf = win->contentFrameInWindow();
    // Window coordinates to the top-level widget's own (y down from its top, below a menu bar).
    QPointF inTop(p.x - cf.x, cf.y + cf.h - p.y + win->menuBarInset());
    return w_->mapFrom(top, inTop.toPoint());
}

host::Point QtView::windowPointFromWidget(const QPointF& p) const
{
    QWidget* top = w_->window();
    QtWindow* win = QtWindow::of(top);
    host::Rect cf = win->contentFrameInWindow();
    QPointF inTop = w_->mapTo(top, p);
    return {inTop.x() + cf.x, cf.y + cf.h - (inTop.y() - win->menuBarInset())};
}

host::View* QtView::hitTest(host::Point p)
{
    QPoint local = widgetPointFromWindow(p);
    if (!w_->rect().contains(local))
        return nullptr;
    QWidget* c = w_->childAt(local);
    return QtView::of(c ? c : w_);
}

host::ImageRef QtView::makeImage()
{
    // A window's picture is its content: the menu bar the window carries at its
    // top (the program's menus, which stand apart from the windows elsewhere) is
    // left out.
    QRect area = w_->rect();
    if (w_->isWindow())
        for (QMenuBar* bar : w_->findChildren<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly))
            if (bar->isVisible() && bar->y() <= 0)
                area.setTop(std::max(area.top(), bar->geometry().bottom() + 1));
    std::shared_ptr<host::Image> out = fromQImage(w_->grab(area).toImage());
    if (out->empty())
        return out;
    if (auto* source = dynamic_cast<PdfPictureSource*>(w_))
        if (std::vector<std::uint8_t> pdf = source->pdfPicture(); !pdf.empty())
            out->pdf = std::make_shared<const std::vector<std::uint8_t>>(std::move(pdf));
    return out;
}

} // namespace kv::qt
