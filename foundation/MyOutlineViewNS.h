#pragma once
// The Qt side of the data browsers: the outline view (a QTreeView) and the table
// view (a QTableView) over ListViewItemModelNS, an item model that turns every
// question of the view into the tree's data-source operations and so into the
// browser's virtual operations; DataBrowserDrawCellNS, the delegate through which
// a browser draws its own cells on the Canvas; and the table-header helpers.
#include <QAbstractItemModel>
#include <QFont>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "containers/geometry.h"
#include "foundation/MyDataBrowser.h"

class QMimeData;

class ListViewItemModelNS : public QAbstractItemModel {
public:
    explicit ListViewItemModelNS(MyDataBrowser* browser, QObject* parent = nullptr);
    ~ListViewItemModelNS() override;

    // The columns: identifier (the property number as text) and title.
    void setColumns(std::vector<std::pair<std::string, std::string>> columns);
    // One more column at index (-1: last), with its cell kind and font.
    void addColumn(const DataBrowserColumn& column, int index);
    // The added column with the identifier; none for the other columns.
    const DataBrowserColumn* addedColumn(const std::string& identifier) const;
    const std::string& columnIdentifier(int column) const;

    ListViewItem* itemOf(const QModelIndex& index) const;
    QModelIndex indexOf(ListViewItem* item, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    // Asks the browser for the children of an item being expanded.
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A click on a column header: that column's key becomes the first sort descriptor.
    void sort(int column, Qt::SortOrder order) override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) const override { return true; }
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }

    // Collapsing: tells the browser and drops the item's children.
    void collapse(const QModelIndex& index);
    // Shows the tree again: a reordering keeps the rows' expansion; a changed shape resets.
    void reload();

    std::vector<SortDescriptor> sortDescriptors;
    std::map<int, QFont> headerFonts;

private:
    MyDataBrowser* browser_;
    std::vector<std::pair<std::string, std::string>> columns_;
    std::map<std::string, DataBrowserColumn> added_;
    std::uint64_t knownShape_ = 0;
    mutable std::unique_ptr<kv::host::Pasteboard> dragPasteboard_;
};

class MyOutlineViewNS : public QTreeView, public OutlineViewHost {
public:
    explicit MyOutlineViewNS(QWidget* parent = nullptr);
    ~MyOutlineViewNS() override;

    // Binds the browser (once): its root item becomes the view's data source,
    // double clicks, selection, expansion and sorting go to it; cells in a 9-point
    // font, header 14 high.
    void attachBrowser(MyDataBrowser* browser, std::vector<std::pair<std::string, std::string>> columns);
    // Lets go of the browser (it forgets the view too): the view shows nothing.
    void detachBrowser();
    ListViewItemModelNS* itemModel() const { return model_; }
    MyDataBrowser* browser() const { return browser_; }

    // Selects the row after the first selected row, replacing the selection;
    // nothing without a selection or on the last row.
    void selectNext();
    // The end of a drag at a screen point: outside the view's bounds (an edge
    // counts as inside) the data source hears dragReleasedOutside.
    void draggedImageEndedAt(QPoint screenPoint);

    // OutlineViewHost
    void expandItem(ListViewItem* item) override;
    bool isItemExpanded(ListViewItem* item) override;
    void reloadData() override;
    ListViewItem* selectedItem() override;
    std::vector<ListViewItem*> selectedItems() override;
    void selectItems(const std::vector<ListViewItem*>& items, bool replace) override;
    void deselectItems(const std::vector<ListViewItem*>& items) override;
    void selectAll() override { QTreeView::selectAll(); }
    std::vector<SortDescriptor> sortDescriptors() override;
    // The column goes into the model; its header section gets its width and
    // keeps within its minimum and maximum when the user resizes it.
    void addColumn(const DataBrowserColumn& column, int index) override;
    kv::host::View* hostView() override;
    int clickedColumn() const override { return clickedColumn_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    MyDataBrowser* browser_ = nullptr;
    ListViewItemModelNS* model_ = nullptr;
    int clickedColumn_ = 0;
};

class MyTableViewNS : public QTableView {
public:
    using QTableView::QTableView;
    // The data source's answer to a drag released outside the view.
    std::function<void()> dragReleasedOutside;
    void draggedImageEndedAt(QPoint screenPoint);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};

// Draws the cells that the browser draws itself (drawItemCell mode 1 says so)
// through a Canvas on the painter, with the cell frame; others as usual.
class DataBrowserDrawCellNS : public QStyledItemDelegate {
public:
    DataBrowserDrawCellNS(MyDataBrowser* browser, ListViewItemModelNS* model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    MyDataBrowser* browser_;
    ListViewItemModelNS* model_;
};

// A rectangle in screen coordinates in the view's coordinates; the empty
// rectangle at the origin for a view that is not in a window.
rectT<double> fromScreenRect(const rectT<double>& screen, const QWidget* view);

// Header helpers: a column's own header font; the header's height (0 without a
// header), and setting it with its origin and width kept.
QFont headerFont(const ListViewItemModelNS& model, int column);
void setHeaderFont(ListViewItemModelNS& model, int column, const QFont& font);
double headerHeight(const QAbstractItemView* view);
void setHeaderHeight(QAbstractItemView* view, double height);
