/*
 * Presents a tree of browser items to Qt as a one-column model, with a tree view on top. A model
 * index carries a raw pointer to its item, and an invalid index stands for the root item, which
 * has no row of its own. Rows are read from the item's children() as the view asks for them.
 * Replacing the root folder frees the items, so it happens inside a model reset.
 */
#include "layout/LayoutBrowserNS.h"

#include <QHeaderView>
#include <QMouseEvent>

LayoutBrowserModelNS::LayoutBrowserModelNS(bool isDirBrowser, QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<KVLayoutBrowserItem>()), isDirBrowser_(isDirBrowser)
{
    root_->setURL({}, nullptr, isDirBrowser);
}

LayoutBrowserModelNS::~LayoutBrowserModelNS() = default;

void LayoutBrowserModelNS::setRoot(const std::string& folder)
{
    // The reset must enclose setURL: it frees the child items whose addresses the existing indexes
    // hold.
    beginResetModel();
    root_->setURL(folder, nullptr, isDirBrowser_);
    endResetModel();
}

KVLayoutBrowserItem* LayoutBrowserModelNS::itemOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<KVLayoutBrowserItem*>(index.internalPointer()) : root_.get();
}

QModelIndex LayoutBrowserModelNS::index(int row, int column, const QModelIndex& parent) const
{
    KVLayoutBrowserItem* p = itemOf(parent);
    // The row is checked before the cast, as a negative one would turn into a huge index; child()
    // answers null past the end.
    KVLayoutBrowserItem* c = p && row >= 0 ? p->child(std::size_t(row)) : nullptr;
    return c ? createIndex(row, column, c) : QModelIndex();
}

QModelIndex LayoutBrowserModelNS::parent(const QModelIndex& child) const
{
    KVLayoutBrowserItem* c = itemOf(child);
    KVLayoutBrowserItem* p = child.isValid() && c ? c->parent() : nullptr;
    // A child of the root item gets an invalid parent, which is how Qt marks a top-level row.
    if (!p || p == root_.get())
        return {};
    KVLayoutBrowserItem* g = p->parent();
    const auto& list = g->children();
    // An item does not know its own row, so the parent's row is searched for among the
    // grandparent's children.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == p)
            return createIndex(int(i), 0, p);
    return {};
}

int LayoutBrowserModelNS::rowCount(const QModelIndex& parent) const
{
    KVLayoutBrowserItem* p = itemOf(parent);
    return p ? int(p->numberOfChildren()) : 0;
}

bool LayoutBrowserModelNS::hasChildren(const QModelIndex& parent) const
{
    // Below the root the answer comes from the path alone, without listing the folder, so showing
    // a row does not read its contents. An empty folder therefore counts as having children.
    KVLayoutBrowserItem* p = itemOf(parent);
    // A lab note is a package: chosen, not opened as a folder.
    return p && (parent.isValid() ? p->isDirectory() && !p->isLabnote() : p->numberOfChildren() > 0);
}

QVariant LayoutBrowserModelNS::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return QString::fromStdString(itemOf(index)->name());
}

QVariant LayoutBrowserModelNS::headerData(int, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return QString::fromStdString(root_->name());
}

Qt::ItemFlags LayoutBrowserModelNS::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Folders are opened, not selected, in the folder browser.
    if (isDirBrowser_ && itemOf(index)->isDirectory() && !itemOf(index)->isLabnote())
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// The view is the model's QObject parent, so the model is deleted with it.
LayoutBrowserViewNS::LayoutBrowserViewNS(bool isDirBrowser, QWidget* parent)
    : QTreeView(parent), model_(new LayoutBrowserModelNS(isDirBrowser, this))
{
    setModel(model_);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    setStyleSheet(QStringLiteral("QTreeView::item { height: 12px; }"));
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this] {
        if (clickedOutsideRows)
            clickedOutsideRows();
    });
}

void LayoutBrowserViewNS::mousePressEvent(QMouseEvent* e)
{
    // With a callback installed, a press below the rows goes to it instead of to the tree view's
    // own mouse handling.
    if (!indexAt(e->position().toPoint()).isValid() && clickedOutsideRows) {
        clickedOutsideRows();
        return;
    }
    QTreeView::mousePressEvent(e);
}
