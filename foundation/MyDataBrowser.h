#pragma once
// The program's data browsers: a tree of items shown in an outline view, each
// item known only by a 64-bit item ID, all content kept by the browser.
//
// ListViewItem is the tree. Its root (ID 0) answers every question of the outline
// view by calling one of the browser's virtual operations with the item ID and a
// property number: cell values, whether an item can expand, sort comparison,
// custom drawing, drag and drop, selection, double click, expansion and
// collapse. Children below the root are loaded on demand: collapsing an item
// drops its children, and expanding an item that has none asks the browser to add
// them. The outline view itself (MyOutlineViewNS on Qt) is reached through the
// OutlineViewHost interface, so the tree and the browsers run without a display.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "foundation/controlT.h"
#include "platform/host.h"
#include "platform/value.h"

namespace kv {
class Canvas;
}
class ListViewItem;
class MyDataBrowser;

// Property number of "the item is a container and may be expanded".
inline constexpr int kItemPropertyContainer = 4;
// Item states of ListViewItem::itemsAtState.
inline constexpr std::uint32_t kItemStateAll = 0;
inline constexpr std::uint32_t kItemStateAllBits = 0xFFFFFFFFu;
inline constexpr std::uint32_t kItemStateExpanded = 2;
// Answer of MyDataBrowser::itemData for a property it does not have.
inline constexpr int kErrDataBrowserPropertyNotSupported = -4979;

// One sort key of the view: the key is a column's property number as text.
struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

// The integer value of a column identifier or sort key ("12" -> 12; 0 for none).
int columnProperty(const std::string& identifier);

// A column a browser adds to its outline view (MyDataBrowser::addColumn).
struct DataBrowserColumn {
    std::string identifier, title;
    int minWidth = 0, maxWidth = 0;
    int width = -1;         // the view's default when not above 0
    float fontSize = 0;     // the cells' font size; the view's when not above 0
    bool checkBox = false;  // the cells are check boxes without a title
    bool editable = false;
};

// What the tree needs of its outline view.
class OutlineViewHost {
public:
    virtual ~OutlineViewHost() = default;
    // Adds a column at index (-1: after the others).
    virtual void addColumn(const DataBrowserColumn& /*column*/, int /*index*/) {}
    virtual void expandItem(ListViewItem* item) = 0;
    virtual bool isItemExpanded(ListViewItem* item) = 0;
    // Shows the tree again after it changed.
    virtual void reloadData() = 0;
    // The item of the first selected row; none when no row is selected.
    virtual ListViewItem* selectedItem() = 0;
    // The items of every selected row, top to bottom.
    virtual std::vector<ListViewItem*> selectedItems()
    {
        ListViewItem* first = selectedItem();
        return first ? std::vector<ListViewItem*>{first} : std::vector<ListViewItem*>{};
    }
    // Selects the items' rows (replacing the selection when asked) and shows the first.
    virtual void selectItems(const std::vector<ListViewItem*>& /*items*/, bool /*replace*/) {}
    // Deselects the items' rows; the other rows keep their selection.
    virtual void deselectItems(const std::vector<ListViewItem*>& /*items*/) {}
    virtual void selectAll() = 0;
    virtual std::vector<SortDescriptor> sortDescriptors() = 0;
    // The view as a host view (the browser's control_); none without one.
    virtual kv::host::View* hostView() = 0;
    // The column (its property number) of the last double click; 0 when unknown.
    virtual int clickedColumn() const { return 0; }
};

class ListViewItem {
public:
    // initWithID:parent:myDataBrowser:
    ListViewItem(std::uint64_t id, ListViewItem* parent, MyDataBrowser* browser);
    ListViewItem(const ListViewItem&) = delete;
    ListViewItem& operator=(const ListViewItem&) = delete;

    std::uint64_t itemID;
    ListViewItem* parent;  // not owned; none for the root
    MyDataBrowser* myDataBrowser;
    kv::host::Pasteboard* pasteBoardForDrag = nullptr;  // the last drag's pasteboard, not owned

    const std::vector<std::unique_ptr<ListViewItem>>& children() const { return children_; }
    void setChildren(std::vector<std::unique_ptr<ListViewItem>> children);
    // The index of child among the children; -1 when it is not one.
    int indexOfChild(const ListViewItem* child) const;

    ListViewItem* rootItem();
    // The first item with the ID in a pre-order walk of this subtree; none when absent.
    ListViewItem* find(std::uint64_t id);
    // add:under: appends a new item to parent's children.
    ListViewItem* add(std::uint64_t id, ListViewItem* under);
    // add:parent: looks the parent up from the root; a parent not in the tree adds nothing.
    ListViewItem* addToParent(std::uint64_t id, std::uint64_t parentID);
    // add:num:container: and remove:num:container:; both answer 0.
    int add(const std::uint64_t* ids, std::int64_t n, std::uint64_t container);
    int remove(const std::uint64_t* ids, std::int64_t n, std::uint64_t container);
    OutlineViewHost* outlineView() const;
    // Expands again every loaded subtree below the root (after a reload).
    void reExpand();
    // The IDs of the children (state 0 or all bits: all; 2: only when this item is
    // expanded; other states: none), each followed by its own list when recursing.
    listT<std::uint64_t> itemsAtState(std::uint32_t state, bool recurse);
    // Whether a strict ancestor has the ID.
    bool isSuccessorOf(std::uint64_t id) const;

    // ---- the outline view's data source and delegate (on the root; none = the root) ----
    std::int64_t numberOfChildrenOfItem(ListViewItem* item);
    ListViewItem* childOfItem(std::int64_t index, ListViewItem* item);
    bool isItemExpandable(ListViewItem* item);
    kv::Value objectValue(const std::string& column, ListViewItem* item);
    void setObjectValue(const kv::Value& value, const std::string& column, ListViewItem* item);
    // Whether the browser draws this cell itself (a DataBrowserDrawCellNS on Qt).
    bool hasCustomCell(const std::string& column, ListViewItem* item);
    void itemWillExpand(ListViewItem* item);
    // Tells the browser, then drops the item's children.
    void itemDidCollapse(ListViewItem* item);
    void selectionDidChange();
    void doubleAction(ListViewItem* clicked);
    bool writeItems(const std::vector<ListViewItem*>& items, kv::host::Pasteboard* pasteboard);
    // Every drop is accepted with every operation.
    static constexpr std::uint64_t validateDrop() { return ~std::uint64_t(0); }
    bool acceptDrop(kv::host::Pasteboard* pasteboard, ListViewItem* item, std::int64_t childIndex);
    void dragReleasedOutside();
    // Sorts the children by each descriptor, last first, then each child's
    // children; the view reloads once for every item that has children.
    void sortDescriptorsDidChange(const std::vector<SortDescriptor>& descriptors);

private:
    std::vector<std::unique_ptr<ListViewItem>> children_;
};

class MyDataBrowser : public controlT {
public:
    MyDataBrowser() = default;
    ~MyDataBrowser() override;

    // Runs select-all for 30035 and answers the 30003 query for it; passes the rest on.
    int message(messageT* m) override;

    // Delete or Backspace runs deleteSelection; other keys are not handled.
    virtual bool keyDown(const kv::host::Event& event);
    virtual bool deleteSelection() { return false; }
    // Get: the value is stored into data (a number for property 4); set: data is
    // the new value. The base has no properties.
    virtual int itemData(std::uint64_t id, int property, kv::Value& data, bool set);
    // Positive: a sorts after b. The base: 1.0 when a < b, else 0.0.
    virtual double compareItems(std::uint64_t a, std::uint64_t b, int property);
    virtual bool writeDragItems(listT<std::uint64_t>& ids, kv::host::Pasteboard* pasteboard);
    // childIndex -1 on the item itself, or with ID 0 for items dragged out of the view.
    virtual bool acceptDrop(kv::host::Pasteboard* pasteboard, std::uint64_t id, std::int64_t childIndex);
    // Mode 1 asks whether the browser draws the cell (canvas none, frame empty);
    // mode 0 draws it into canvas, within frame.
    virtual bool drawItemCell(int mode, std::uint64_t id, int property, kv::Canvas* canvas, const rectT<double>& frame);
    virtual void itemSelected(std::uint64_t) {}
    virtual void selectionChanged() {}
    virtual void itemDoubleClicked(std::uint64_t) {}
    // The browser adds the item's children (add(ids, n, id) on the root).
    virtual void itemWillExpand(std::uint64_t) {}
    virtual void itemDidCollapse(std::uint64_t) {}

    // The rows of the items with these IDs (IDs the tree does not hold are left out):
    // mode 1 replaces the selection with them, mode 0 adds them, mode 2 toggles
    // them (selected rows are deselected, the others added), mode 3 deselects
    // them. In modes 0 to 2 every row then selected from the list is told to
    // itemSelected. 0.
    int selectItems(const std::vector<std::uint64_t>& ids, int mode);

    // Adds a column to the outline view: its identifier the code as decimal
    // text, its header title, minimum and maximum width, the width when above
    // 0, the cells' font size when above 0; kind "chbx" makes its cells check
    // boxes (any other kind, e.g. "text", keeps text cells); flags bit 0 makes
    // it editable; position (1-based, 1 or more) places it, -1 leaves it last. 0.
    static constexpr std::uint32_t kColumnKindCheckBox = 0x63686278;  // 'chbx'
    static constexpr std::uint32_t kColumnKindText = 0x74657874;      // 'text'
    int addColumn(std::uint64_t code, const std::string& title, int minWidth, int maxWidth, int width, float fontSize,
                  std::uint32_t kind, int flags, int position);
    // Brings the browser's view up to date; the base has nothing to do. 0.
    virtual int update() { return 0; }

    // Binds the browser to its outline view once: makes the root item.
    void attachOutlineView(OutlineViewHost* view, void* word);
    // Forgets the outline view (its window goes); the tree goes with it, and
    // a later attachOutlineView binds a new view.
    void detachOutlineView();

    ListViewItem* root() const { return root_.get(); }
    OutlineViewHost* outline() const { return outline_; }
    // Counts changes of the tree's shape (items added or removed) so that the view
    // knows whether a reload only reorders.
    std::uint64_t shapeGeneration = 0;

private:
    std::unique_ptr<ListViewItem> root_;
    OutlineViewHost* outline_ = nullptr;
    void* word_ = nullptr;
};
