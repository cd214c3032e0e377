/*
 * Shows a browser's item tree in Qt's tree view. The model holds no items of its own: each valid
 * index carries a ListViewItem pointer, and values, loading, sorting and drag and drop pass
 * through the tree's root to the browser. attachBrowser sets up model, delegate and signals once,
 * after the browser has made its root, and detachBrowser takes the model away again. The model
 * compares shapeGeneration with the count it last saw to choose between a full reset and a reorder
 * that keeps selection and expansion. Helpers for header fonts, header heights and screen
 * coordinates complete it.
 */
#include "foundation/MyOutlineViewNS.h"

#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <set>

#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"

namespace {

// A pasteboard of its own for one drag or drop: what the browser writes is kept
// here (so it can still be read when the drag has ended) and copied into the
// drag's QMimeData.
class DragPasteboard : public kv::host::Pasteboard {
public:
    DragPasteboard() = default;
    // Copies every format at once, so the object no longer needs the QMimeData afterwards.
    explicit DragPasteboard(const QMimeData& mime)
    {
        for (const QString& f : mime.formats()) {
            const QByteArray b = mime.data(f);
            data_.emplace_back(f.toStdString(), std::vector<std::uint8_t>(b.begin(), b.end()));
        }
        // Text is kept apart from the typed data, so a text/plain entry can exist in both places.
        if (mime.hasText()) {
            hasText_ = true;
            text_ = mime.text().toStdString();
        }
    }
    void clear() override
    {
        data_.clear();
        hasText_ = false;
        text_.clear();
    }
    void write(const kv::host::PasteboardWriters& writers) override
    {
        // A write replaces the earlier content. Of several writers the data entries add up, while
        // the text of the last one that has text wins.
        clear();
        for (const kv::host::PasteboardWriter& w : writers) {
            for (const auto& d : w.data)
                data_.push_back(d);
            if (w.hasText) {
                hasText_ = true;
                text_ = w.text;
            }
        }
    }
    void writeImage(const kv::host::Image&, double, double) override {}
    std::vector<std::string> types() const override
    {
        std::vector<std::string> t;
        for (const auto& d : data_)
            t.push_back(d.first);
        return t;
    }
    bool hasText() const override { return hasText_; }
    std::string text() const override { return text_; }
    bool hasImage() const override { return false; }
    std::vector<std::uint8_t> data(const std::string& type) const override
    {
        // The first entry of a type wins. A missing type gives an empty vector, just like an entry
        // without bytes.
        for (const auto& d : data_)
            if (d.first == type)
                return d.second;
        return {};
    }
    // Makes a new object on each call and gives it to the caller, who owns it.
    QMimeData* toMime() const
    {
        auto* mime = new QMimeData;
        for (const auto& [type, bytes] : data_)
            mime->setData(QString::fromStdString(type),
                          QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        // setText stores under text/plain, so coming after the loop it takes the place of an entry
        // of that type.
        if (hasText_)
            mime->setText(QString::fromStdString(text_));
        return mime;
    }

private:
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> data_;
    bool hasText_ = false;
    std::string text_;
};

// Types without a case, an empty value among them, become an invalid QVariant, which the view
// shows as a blank cell.
QVariant toVariant(const kv::Value& v)
{
    switch (v.type()) {
    case kv::Value::Type::Bool: return QVariant(v.boolValue());
    case kv::Value::Type::Integer: return QVariant(static_cast<qlonglong>(v.longLongValue()));
    case kv::Value::Type::Real: return QVariant(v.doubleValue());
    case kv::Value::Type::String: return QVariant(QString::fromStdString(*v.asString()));
    default: return QVariant();
    }
}

kv::Value fromVariant(const QVariant& v)
{
    // Whole numbers of every listed type widen to long long. Any other valid type is passed on as
    // its text, and an invalid variant becomes an empty value.
    switch (v.typeId()) {
    case QMetaType::Bool: return kv::Value(v.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return kv::Value(static_cast<long long>(v.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return kv::Value(v.toDouble());
    default: return v.isValid() ? kv::Value(v.toString().toStdString()) : kv::Value();
    }
}

// The rectangle's origin, a 1 x 1 rectangle at the screen point, inside the
// view's bounds (an edge counts as inside)?
bool endsInside(QPoint screenPoint, const QWidget* view)
{
    // For a view of 200 x 100, the local point (200, 100) is inside and (201, 50) is outside.
    const rectT<double> r = fromScreenRect(rectT<double>(screenPoint.x(), screenPoint.y(), 1, 1), view);
    return r.o.x >= 0 && r.o.y >= 0 && r.o.x <= view->width() && r.o.y <= view->height();
}

} // namespace

// ---- the item model ----

ListViewItemModelNS::ListViewItemModelNS(MyDataBrowser* browser, QObject* parent)
    : QAbstractItemModel(parent), browser_(browser), knownShape_(browser ? browser->shapeGeneration : 0)
{
}

ListViewItemModelNS::~ListViewItemModelNS() = default;

void ListViewItemModelNS::setColumns(std::vector<std::pair<std::string, std::string>> columns)
{
    // The number and meaning of columns may both change, so the view has to start over. Settings
    // in added_ are kept by identifier and apply again when a new column bears the same one.
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void ListViewItemModelNS::addColumn(const DataBrowserColumn& column, int index)
{
    const int n = static_cast<int>(columns_.size());
    // With three columns, -1 and 7 both become 3, the end, while 1 stays 1.
    const int at = index < 0 || index > n ? n : index;
    // An empty model still shows one column: it becomes this one.
    if (n == 0) {
        // columnCount answers 1 both before and after, so announcing an inserted column would make
        // the view count two.
        beginResetModel();
        columns_.emplace_back(column.identifier, column.title);
        added_[column.identifier] = column;
        endResetModel();
        return;
    }
    beginInsertColumns(QModelIndex(), at, at);
    columns_.insert(columns_.begin() + at, {column.identifier, column.title});
    // Kept by identifier and not by position, so later insertions do not disturb it; a second
    // column with the same identifier overwrites the settings.
    added_[column.identifier] = column;
    endInsertColumns();
}

const DataBrowserColumn* ListViewItemModelNS::addedColumn(const std::string& identifier) const
{
    // None for columns that came through setColumns. Callers take that as a plain column:
    // editable, without font or check box.
    auto it = added_.find(identifier);
    return it == added_.end() ? nullptr : &it->second;
}

const std::string& ListViewItemModelNS::columnIdentifier(int column) const
{
    // Static because a reference is returned, which must outlive the call. The empty identifier
    // also answers for the one column shown while columns_ is empty.
    static const std::string none;
    return column >= 0 && column < static_cast<int>(columns_.size()) ? columns_[column].first : none;
}

ListViewItem* ListViewItemModelNS::itemOf(const QModelIndex& index) const
{
    // Qt uses an invalid index for the invisible root, so it maps to the tree's root, or to none
    // once the browser has let go of its tree.
    if (!index.isValid())
        return browser_ ? browser_->root() : nullptr;
    return static_cast<ListViewItem*>(index.internalPointer());
}

QModelIndex ListViewItemModelNS::indexOf(ListViewItem* item, int column) const
{
    // The reverse of itemOf: the root has no row and becomes the invalid index.
    if (!item || !item->parent)
        return QModelIndex();
    const int row = item->parent->indexOfChild(item);
    // The row is searched among the siblings each time, so it is right after a sort too. The index
    // holds the bare item pointer and is usable only as long as the item lives.
    return row < 0 ? QModelIndex() : createIndex(row, column, item);
}

QModelIndex ListViewItemModelNS::index(int row, int column, const QModelIndex& parent) const
{
    ListViewItem* root = browser_ ? browser_->root() : nullptr;
    // childOfItem answers none for a row out of range, which covers the row check.
    ListViewItem* child = root ? root->childOfItem(row, itemOf(parent)) : nullptr;
    if (!child || column < 0 || column >= columnCount())
        return QModelIndex();
    return createIndex(row, column, child);
}

QModelIndex ListViewItemModelNS::parent(const QModelIndex& child) const
{
    ListViewItem* item = child.isValid() ? itemOf(child) : nullptr;
    // Top-level items have the root as parent, and indexOf turns that into the invalid index Qt
    // expects.
    return item ? indexOf(item->parent) : QModelIndex();
}

int ListViewItemModelNS::rowCount(const QModelIndex& parent) const
{
    // Only the first column carries children, as is usual in Qt tree models; otherwise each cell
    // of a row would have its own copy of them.
    if (parent.column() > 0)
        return 0;
    ListViewItem* root = browser_ ? browser_->root() : nullptr;
    return root ? static_cast<int>(root->numberOfChildrenOfItem(itemOf(parent))) : 0;
}

int ListViewItemModelNS::columnCount(const QModelIndex&) const
{
    return std::max<int>(1, static_cast<int>(columns_.size()));
}

bool ListViewItemModelNS::hasChildren(const QModelIndex& parent) const
{
    ListViewItem* item = itemOf(parent);
    if (!item)
        return false;
    // Loaded children settle the question without asking the browser.
    if (!item->children().empty())
        return parent.column() <= 0;
    // Nothing is loaded yet, so the browser is asked whether the item is a container. This gives
    // the row its expand arrow before its children exist.
    return parent.isValid() && parent.column() == 0 && browser_->root()->isItemExpandable(item);
}

bool ListViewItemModelNS::canFetchMore(const QModelIndex& parent) const
{
    ListViewItem* item = parent.isValid() ? itemOf(parent) : nullptr;
    // True only while nothing is loaded. A container for which the browser adds no children stays
    // true, so it is asked again later.
    return item && item->children().empty() && browser_->root()->isItemExpandable(item);
}

void ListViewItemModelNS::fetchMore(const QModelIndex& parent)
{
    ListViewItem* item = parent.isValid() ? itemOf(parent) : nullptr;
    if (!item || !item->children().empty())
        return;
    // Reaches the browser's itemWillExpand, which adds the children to the tree during this call.
    browser_->root()->itemWillExpand(item);
    // The browser has added the children already; the view hears of them as
    // inserted rows (they are set aside while it is told they are coming).
    auto& kids = const_cast<std::vector<std::unique_ptr<ListViewItem>>&>(item->children());
    std::vector<std::unique_ptr<ListViewItem>> added;
    added.swap(kids);
    if (!added.empty()) {
        // Qt wants rows announced while rowCount still gives the old number, here 0. Three new
        // children are announced as rows 0 to 2.
        beginInsertRows(parent, 0, static_cast<int>(added.size()) - 1);
        kids.swap(added);
        endInsertRows();
    }
    // Adding the children raised the count, but the view already knows about them. Without this
    // the next reload would take them for a change and reset the whole view.
    knownShape_ = browser_->shapeGeneration;
}

void ListViewItemModelNS::collapse(const QModelIndex& index)
{
    ListViewItem* item = index.isValid() ? itemOf(index) : nullptr;
    if (!item)
        return;
    // Taken before the browser is called, because the children are gone afterwards and
    // endRemoveRows must still match the begin.
    const int n = static_cast<int>(item->children().size());
    // The children belong to the first column, whichever cell the index names. An item without
    // children announces nothing, as an empty row range is not allowed.
    if (n > 0)
        beginRemoveRows(index.siblingAtColumn(0), 0, n - 1);
    browser_->root()->itemDidCollapse(item);
    if (n > 0)
        endRemoveRows();
    knownShape_ = browser_->shapeGeneration;
}

void ListViewItemModelNS::reload()
{
    // Items may have come or gone, so pointers in old indexes can be dead. A reset drops those
    // indexes without looking into them.
    if (browser_->shapeGeneration != knownShape_) {
        beginResetModel();
        endResetModel();
        knownShape_ = browser_->shapeGeneration;
        return;
    }
    // Same items, another order: every persistent index follows its item.
    Q_EMIT layoutAboutToBeChanged();
    // Reading the item pointers is allowed only because the unchanged count says that no item was
    // removed.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    // An item sorted from row 0 to row 2 gets an index with row 2 and its old column, so selection
    // and expansion stay with it.
    for (const QModelIndex& i : before)
        after.push_back(indexOf(static_cast<ListViewItem*>(i.internalPointer()), i.column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

QVariant ListViewItemModelNS::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const std::string& id = columnIdentifier(index.column());
    if (const DataBrowserColumn* c = addedColumn(id)) {
        if (role == Qt::FontRole && c->fontSize > 0) {
            // Starts from the font of the view that owns the model, so only the size differs from
            // the other cells.
            QFont f = qobject_cast<QWidget*>(QObject::parent()) ? qobject_cast<QWidget*>(QObject::parent())->font()
                                                                : QFont();
            f.setPointSizeF(c->fontSize);
            return f;
        }
        // A check box cell answers the check state alone; every other role gets nothing, so no
        // text appears beside the box.
        if (c->checkBox) {
            if (role != Qt::CheckStateRole)
                return QVariant();
            return browser_->root()->objectValue(id, itemOf(index)).boolValue() ? Qt::Checked : Qt::Unchecked;
        }
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    return toVariant(browser_->root()->objectValue(id, itemOf(index)));
}

bool ListViewItemModelNS::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    const DataBrowserColumn* c = addedColumn(columnIdentifier(index.column()));
    // Check boxes arrive with their own role and are stored as a Bool value; a partial check
    // counts as off.
    if (c && c->checkBox && role == Qt::CheckStateRole) {
        if (!c->editable)
            return false;
        browser_->root()->setObjectValue(kv::Value(value.value<Qt::CheckState>() == Qt::Checked),
                                         columnIdentifier(index.column()), itemOf(index));
        // The browser's answer is not known here. The signal makes the view read the cell again,
        // so a value the browser did not take gives way to the one it holds.
        Q_EMIT dataChanged(index, index);
        return true;
    }
    // A column without settings counts as editable; one made by addColumn needs its editable flag.
    if (role != Qt::EditRole || (c && !c->editable))
        return false;
    browser_->root()->setObjectValue(fromVariant(value), columnIdentifier(index.column()), itemOf(index));
    Q_EMIT dataChanged(index, index);
    return true;
}

QVariant ListViewItemModelNS::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size()))
        return QVariant();
    if (role == Qt::DisplayRole)
        return QString::fromStdString(columns_[section].second);
    // Sections without an entry in headerFonts give no font, which leaves the header its own.
    if (role == Qt::FontRole) {
        auto f = headerFonts.find(section);
        return f == headerFonts.end() ? QVariant() : QVariant(f->second);
    }
    return QVariant();
}

Qt::ItemFlags ListViewItemModelNS::flags(const QModelIndex& index) const
{
    // The empty area below the rows has an invalid index; with this flag it takes drops, which
    // reach the browser with ID 0.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                      Qt::ItemIsDropEnabled;
    if (const DataBrowserColumn* c = addedColumn(columnIdentifier(index.column()))) {
        // A check box is toggled in place, so it gets the checkable flag and loses the editable
        // one, which would allow a text editor to open on it.
        if (!c->editable)
            f &= ~Qt::ItemIsEditable;
        else if (c->checkBox)
            f = (f & ~Qt::ItemIsEditable) | Qt::ItemIsUserCheckable;
    }
    return f;
}

void ListViewItemModelNS::sort(int column, Qt::SortOrder order)
{
    const std::string key = columnIdentifier(column);
    // A section without a column, such as -1 when no sort is shown, leaves order and descriptors
    // alone.
    if (key.empty())
        return;
    // The column moves to the front and the earlier ones remain as tie breakers. Sorting by 1,
    // then 2, then 1 again gives the lists 1; 2, 1; 1, 2, so no key appears twice and the list is
    // no longer than the number of distinct identifiers.
    sortDescriptors.erase(std::remove_if(sortDescriptors.begin(), sortDescriptors.end(),
                                         [&](const SortDescriptor& d) { return d.key == key; }),
                          sortDescriptors.end());
    sortDescriptors.insert(sortDescriptors.begin(), SortDescriptor{key, order == Qt::AscendingOrder});
    // Sorts the tree itself, which then calls reloadData on the view; as no item came or went,
    // reload takes its reorder path.
    browser_->root()->sortDescriptorsDidChange(sortDescriptors);
}

QStringList ListViewItemModelNS::mimeTypes() const
{
    // Every drop is offered to the browser, which decides by the types it finds.
    return {QStringLiteral("text/plain"), QStringLiteral("application/octet-stream")};
}

QMimeData* ListViewItemModelNS::mimeData(const QModelIndexList& indexes) const
{
    std::vector<ListViewItem*> items;
    // Qt passes one index for each selected cell: two rows of three columns make six indexes but
    // two items. The set drops repeats while the vector keeps the order.
    std::set<ListViewItem*> seen;
    for (const QModelIndex& i : indexes)
        if (ListViewItem* item = itemOf(i); item && seen.insert(item).second)
            items.push_back(item);
    auto pasteboard = std::make_unique<DragPasteboard>();
    // No data means no drag when the browser declines to write the items.
    if (!browser_->root()->writeItems(items, pasteboard.get()))
        return nullptr;
    QMimeData* mime = pasteboard->toMime();
    // The root keeps a bare pointer to this pasteboard and hands it to the browser if the drag
    // ends outside the view, so it has to outlive the QMimeData.
    dragPasteboard_ = std::move(pasteboard);  // kept until the next drag
    return mime;
}

bool ListViewItemModelNS::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                       const QModelIndex& parent)
{
    if (!data)
        return false;
    // Lives only for this call, so a browser must take what it needs from it before acceptDrop
    // returns.
    DragPasteboard pasteboard(*data);
    ListViewItem* target = parent.isValid() ? itemOf(parent) : nullptr;
    // Qt gives row -1 for a drop right on an item, which matches the browser's childIndex -1;
    // otherwise row is the place between the children.
    return browser_->root()->acceptDrop(&pasteboard, target, row);
}

// ---- the outline view ----

MyOutlineViewNS::MyOutlineViewNS(QWidget* parent) : QTreeView(parent) {}

MyOutlineViewNS::~MyOutlineViewNS() = default;

void MyOutlineViewNS::detachBrowser()
{
    if (!browser_)
        return;
    // A browser ignores a second view while it has one, so its tree may belong to another view and
    // must then be left to it.
    if (browser_->outline() == this)
        browser_->detachOutlineView();
    // The view lets go of the model before it is deleted. Clearing the members afterwards allows
    // attachBrowser to run again.
    setModel(nullptr);
    delete model_;
    model_ = nullptr;
    browser_ = nullptr;
}

void MyOutlineViewNS::attachBrowser(MyDataBrowser* browser, std::vector<std::pair<std::string, std::string>> columns)
{
    // Only the first browser is taken until detachBrowser; a second call changes nothing.
    if (browser_ || !browser)
        return;
    browser_ = browser;
    // Has to come first: the model and the handlers below reach the tree through browser->root(),
    // which is made here.
    browser->attachOutlineView(this, nullptr);
    model_ = new ListViewItemModelNS(browser, this);
    model_->setColumns(std::move(columns));
    setModel(model_);
    setItemDelegate(new DataBrowserDrawCellNS(browser, model_, this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    // Clicks and keys open no cell editor by themselves.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The size for all cells; a column whose fontSize is above 0 overrides it through the model's
    // font role.
    QFont cells = font();
    cells.setPointSizeF(9);
    setFont(cells);
    setHeaderHeight(this, 14);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    // The header moves its own sort indicator on a click, and that change drives the model's sort.
    connect(header(), &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) { model_->sort(section, order); });
    // Collapsing unloads the children, so the next expansion loads them afresh through
    // canFetchMore and fetchMore.
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& i) { model_->collapse(i); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& i) {
                // Stored before the browser hears of the double click, so that the column is known
                // while it handles it.
                clickedColumn_ = columnProperty(model_->columnIdentifier(i.column()));
                browser_->root()->doubleAction(model_->itemOf(i));
            });
    // setModel creates the selection model, so this must follow it; a selection model set later
    // would not be connected.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { browser_->root()->selectionDidChange(); });
}

void MyOutlineViewNS::addColumn(const DataBrowserColumn& column, int index)
{
    if (!model_)
        return;
    model_->addColumn(column, index);
    // Found by identifier, because the model may have put the column elsewhere than at index. If
    // several match, the last one counts.
    const int n = model_->columnCount();
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (model_->columnIdentifier(i) == column.identifier)
            at = i;
    if (at < 0)
        return;
    // A width not above 0 keeps the size the header gave the section. The minimum is applied last
    // and wins: with 60 to 200, a width of 300 becomes 200 and 50 becomes 60.
    int w = column.width > 0 ? column.width : header()->sectionSize(at);
    if (column.maxWidth > 0)
        w = std::min(w, column.maxWidth);
    header()->resizeSection(at, std::max(w, column.minWidth));
    // Each added column has its own handler, bound to the identifier because section numbers shift
    // when another column is inserted before it.
    connect(header(), &QHeaderView::sectionResized, this, [this, id = column.identifier](int section, int, int size) {
        if (!model_ || model_->columnIdentifier(section) != id)
            return;
        const DataBrowserColumn* c = model_->addedColumn(id);
        if (!c)
            return;
        const int kept = std::max(c->minWidth, c->maxWidth > 0 ? std::min(size, c->maxWidth) : size);
        // This resize emits sectionResized again, but the size is then within the limits, kept
        // equals it and the chain ends.
        if (kept != size)
            header()->resizeSection(section, kept);
    });
}

void MyOutlineViewNS::expandItem(ListViewItem* item)
{
    // The root gives an invalid index, for which expand does nothing.
    if (model_)
        expand(model_->indexOf(item));
}

bool MyOutlineViewNS::isItemExpanded(ListViewItem* item)
{
    return model_ && isExpanded(model_->indexOf(item));
}

void MyOutlineViewNS::reloadData()
{
    if (model_)
        model_->reload();
}

ListViewItem* MyOutlineViewNS::selectedItem()
{
    if (!model_ || !selectionModel())
        return nullptr;
    // The first selected row as the view shows it.
    QModelIndex first;
    // selectedRows promises no display order, so the topmost row is found by its position on
    // screen.
    for (const QModelIndex& i : selectionModel()->selectedRows())
        if (!first.isValid() || visualRect(i).top() < visualRect(first).top())
            first = i;
    return first.isValid() ? model_->itemOf(first) : nullptr;
}

std::vector<ListViewItem*> MyOutlineViewNS::selectedItems()
{
    std::vector<ListViewItem*> items;
    if (!model_ || !selectionModel())
        return items;
    QModelIndexList rows = selectionModel()->selectedRows();
    // Sorted by vertical position for the same reason as in selectedItem.
    std::sort(rows.begin(), rows.end(),
              [this](const QModelIndex& a, const QModelIndex& b) { return visualRect(a).top() < visualRect(b).top(); });
    for (const QModelIndex& i : rows)
        if (ListViewItem* item = model_->itemOf(i))
            items.push_back(item);
    return items;
}

void MyOutlineViewNS::selectItems(const std::vector<ListViewItem*>& items, bool replace)
{
    if (!model_ || !selectionModel())
        return;
    // Clearing and each select below change the selection, and each change is reported through
    // selectionDidChange, so the browser can hear several steps of one call.
    if (replace)
        selectionModel()->clearSelection();
    for (ListViewItem* item : items)
        selectionModel()->select(model_->indexOf(item), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The first of the list is brought into view, not the topmost.
    if (!items.empty())
        scrollTo(model_->indexOf(items.front()));
}

void MyOutlineViewNS::deselectItems(const std::vector<ListViewItem*>& items)
{
    if (!model_ || !selectionModel())
        return;
    for (ListViewItem* item : items)
        selectionModel()->select(model_->indexOf(item), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

std::vector<SortDescriptor> MyOutlineViewNS::sortDescriptors()
{
    return model_ ? model_->sortDescriptors : std::vector<SortDescriptor>();
}

kv::host::View* MyOutlineViewNS::hostView()
{
    return kv::qt::QtView::of(this);
}

void MyOutlineViewNS::selectNext()
{
    ListViewItem* first = selectedItem();
    if (!first)
        return;
    // The next row as displayed: the first child if the item is expanded, otherwise the following
    // row. On the last row there is none and the selection stays.
    const QModelIndex next = indexBelow(model_->indexOf(first));
    if (next.isValid())
        selectionModel()->select(next, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MyOutlineViewNS::keyPressEvent(QKeyEvent* event)
{
    // The browser gets each key first; one it handles does not reach the tree view's own
    // navigation.
    if (browser_ && browser_->keyDown(kv::qt::toHostEvent(event, this)))
        return;
    QTreeView::keyPressEvent(event);
}

void MyOutlineViewNS::startDrag(Qt::DropActions supportedActions)
{
    // Returns only when the drag is over, so the cursor position read next is the place of
    // release.
    QTreeView::startDrag(supportedActions);
    draggedImageEndedAt(QCursor::pos());
}

void MyOutlineViewNS::draggedImageEndedAt(QPoint screenPoint)
{
    // Drops inside the view arrive through dropMimeData; only a release beyond its edges is
    // reported here.
    if (browser_ && !endsInside(screenPoint, this))
        browser_->root()->dragReleasedOutside();
}

// ---- the table view ----

void MyTableViewNS::startDrag(Qt::DropActions supportedActions)
{
    // Blocks until the drag has ended, as in the outline view.
    QTableView::startDrag(supportedActions);
    draggedImageEndedAt(QCursor::pos());
}

void MyTableViewNS::draggedImageEndedAt(QPoint screenPoint)
{
    // The handler is optional; without one, a release outside has no effect.
    if (dragReleasedOutside && !endsInside(screenPoint, this))
        dragReleasedOutside();
}

// ---- custom cells ----

DataBrowserDrawCellNS::DataBrowserDrawCellNS(MyDataBrowser* browser, ListViewItemModelNS* model, QObject* parent)
    : QStyledItemDelegate(parent), browser_(browser), model_(model)
{
}

void DataBrowserDrawCellNS::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    ListViewItem* item = model_->itemOf(index);
    const std::string& column = model_->columnIdentifier(index.column());
    // Asked anew at each paint of a cell, so hasCustomCell should answer quickly. Cells the
    // browser does not claim get Qt's normal look.
    if (!index.isValid() || !browser_->root()->hasCustomCell(column, item)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The browser draws on the view's own painter; save and restore keep its pen, font or
    // transform changes from reaching the cells painted next.
    painter->save();
    kv::QtCanvas canvas(*painter);
    const QRect r = option.rect;
    // Mode 0 draws, where hasCustomCell asked with mode 1. The frame is in the painter's
    // coordinates, so its origin is the cell's corner and not 0, 0.
    browser_->drawItemCell(0, item->itemID, columnProperty(column), &canvas, rectT<double>(r.x(), r.y(), r.width(), r.height()));
    painter->restore();
}

// ---- geometry and header helpers ----

rectT<double> fromScreenRect(const rectT<double>& screen, const QWidget* view)
{
    if (!view || !view->window() || !view->isVisible())
        return rectT<double>();
    // mapFromGlobal is given whole points here, so the fraction is split off and added back: with
    // the view's origin at x = 4, a screen x of 10.75 gives 6 + 0.75 = 6.75. The size needs no
    // mapping and passes through.
    const QPoint p = view->mapFromGlobal(QPoint(int(screen.o.x), int(screen.o.y)));
    return rectT<double>(p.x() + (screen.o.x - int(screen.o.x)), p.y() + (screen.o.y - int(screen.o.y)), screen.s.x,
                         screen.s.y);
}

QFont headerFont(const ListViewItemModelNS& model, int column)
{
    // Without a font of its own the column answers a default QFont, not the font the header really
    // uses.
    QVariant f = model.headerData(column, Qt::Horizontal, Qt::FontRole);
    return f.isValid() ? f.value<QFont>() : QFont();
}

void setHeaderFont(ListViewItemModelNS& model, int column, const QFont& font)
{
    // Stored by section number, not by identifier, so the font stays at its position when columns
    // are inserted before it.
    model.headerFonts[column] = font;
    Q_EMIT model.headerDataChanged(Qt::Horizontal, column, column);
}

namespace {
// None for a view that is neither a tree nor a table, and for no view at all; the callers test for
// it.
QHeaderView* headerOf(const QAbstractItemView* view)
{
    if (auto* t = dynamic_cast<const QTreeView*>(view))
        return t->header();
    if (auto* t = dynamic_cast<const QTableView*>(view))
        return t->horizontalHeader();
    return nullptr;
}
} // namespace

double headerHeight(const QAbstractItemView* view)
{
    // A hidden header takes no room and counts as 0, as does a view without one.
    QHeaderView* h = headerOf(view);
    return h && !h->isHidden() ? h->height() : 0;
}

void setHeaderHeight(QAbstractItemView* view, double height)
{
    if (QHeaderView* h = headerOf(view)) {
        const QRect g = h->geometry();
        // The fixed height holds for later layouts, and the geometry applies it at once with place
        // and width unchanged. Fractions are cut off: 14.6 gives 14.
        h->setFixedHeight(int(height));
        h->setGeometry(g.x(), g.y(), g.width(), int(height));
    }
}
