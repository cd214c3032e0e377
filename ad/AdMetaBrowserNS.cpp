#include "ad/AdMetaBrowserNS.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/MyOutlineViewNS.h"

AdMetaBrowserNS::AdMetaBrowserNS(AdMeta& store, QWidget* parent) : QWidget(parent), browser_(store)
{
    view_ = new MyOutlineViewNS(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->attachBrowser(&browser_, {{"1000", "record"}, {"1001", "comment"}, {"1002", "time"}, {"1003", "ms"}});
    view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // The moved rows are removed after the drag has returned, so that the view
    // still finds its source rows while it completes the drag.
    browser_.afterDrag = [this](std::function<void()> job) { QTimer::singleShot(0, this, std::move(job)); };
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = buildContextMenu(this);
        menu->exec(view_->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });
    browser_.reload();
    applyColumnWidths(store);
}

namespace {

// The widest title among the rows under parent (collapsed ones included), with
// the indentation of their depth.
int widestTitle(const QTreeView& view, const QModelIndex& parent, int depth)
{
    const QAbstractItemModel* model = view.model();
    const QFontMetrics metrics(view.font());
    int widest = 0;
    for (int r = 0, n = model->rowCount(parent); r < n; ++r) {
        const QModelIndex row = model->index(r, 0, parent);
        widest = std::max(widest, metrics.horizontalAdvance(row.data().toString()) + depth * view.indentation());
        widest = std::max(widest, widestTitle(view, row, depth + 1));
    }
    return widest;
}

}  // namespace

void AdMetaBrowserNS::applyColumnWidths(AdMeta& store)
{
    QHeaderView* header = view_->header();
    for (int c = 0; c < 3; ++c)
        if (store.columnWidths[c] > 0)
            header->resizeSection(c, store.columnWidths[c]);
    // Without a stored width the title column fits the longest record id: the
    // expand arrow, the title and a margin.
    if (store.columnWidths[0] <= 0) {
        const int fit = widestTitle(*view_, QModelIndex(), 1) + 2 * view_->fontMetrics().averageCharWidth();
        header->resizeSection(0, std::max(header->sectionSize(0), fit));
    }
    // The user's widths go back into the store, which keeps them in its ".meta" file.
    connect(header, &QHeaderView::sectionResized, this, [&store](int column, int, int size) {
        if (column < 3)
            store.columnWidths[column] = size;
    });
}

AdMetaBrowserNS::~AdMetaBrowserNS() = default;

QMenu* AdMetaBrowserNS::buildContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* dismiss = menu->addAction(QStringLiteral("dismiss"));
    dismiss->setData(QVariant::fromValue<qlonglong>(AdMetaBrowser::msgDismiss));
    dismiss->setEnabled(browser_.canDismiss());
    connect(dismiss, &QAction::triggered, this, [this] { browser_.dismiss(); });
    QMenu* exports = menu->addMenu(QStringLiteral("export"));
    for (const auto& [title, action] : exportItems)
        connect(exports->addAction(title), &QAction::triggered, this, action);
    return menu;
}
