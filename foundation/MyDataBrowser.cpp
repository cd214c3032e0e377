/*
 * Keeps the item tree behind an outline view and gives the browser that owns it its base
 * behaviour. Questions from the view enter at the root item, which turns them into calls of the
 * browser's virtual operations by item ID and property number; commands of the browser go the
 * other way, to the attached view. The tree lives from attachOutlineView to detachOutlineView.
 * Adding or dropping items raises shapeGeneration while sorting leaves it alone, so a view can
 * tell new content from a mere reorder.
 */
#include "foundation/MyDataBrowser.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/messageT.h"

int columnProperty(const std::string& identifier)
{
    // atoi stops at the first character that is not a digit, so "12ab" gives 12 too; text without
    // leading digits gives 0, the same as a real "0".
    return std::atoi(identifier.c_str());
}

// ---- the tree ----

ListViewItem::ListViewItem(std::uint64_t id, ListViewItem* p, MyDataBrowser* browser)
    : itemID(id), parent(p), myDataBrowser(browser)
{
}

void ListViewItem::setChildren(std::vector<std::unique_ptr<ListViewItem>> children)
{
    // The former children are destroyed here with their subtrees, so no pointer to one of them may
    // be used after this call.
    children_ = std::move(children);
    // Upward walks such as rootItem and isSuccessorOf follow parent, so it must name the new
    // owner. The children's myDataBrowser is left as they were built.
    for (auto& c : children_)
        c->parent = this;
    if (myDataBrowser)
        ++myDataBrowser->shapeGeneration;
}

// Compares addresses, not IDs, so two siblings with the same ID still get their own index.
int ListViewItem::indexOfChild(const ListViewItem* child) const
{
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child)
            return static_cast<int>(i);
    return -1;
}

ListViewItem* ListViewItem::rootItem()
{
    ListViewItem* item = this;
    while (item->parent)
        item = item->parent;
    return item;
}

ListViewItem* ListViewItem::find(std::uint64_t id)
{
    // The item is tested before its children, so on the root the ID 0 finds the root itself; that
    // is how container 0 means the top level in add and remove.
    if (itemID == id)
        return this;
    for (auto& c : children_)
        if (ListViewItem* found = c->find(id))
            return found;
    return nullptr;
}

ListViewItem* ListViewItem::add(std::uint64_t id, ListViewItem* under)
{
    if (!under)
        return nullptr;
    // The new item takes its browser from the item it goes under. The returned pointer survives
    // later additions, because the vector moves only the owning pointers and not the items.
    under->children_.push_back(std::make_unique<ListViewItem>(id, under, under->myDataBrowser));
    if (under->myDataBrowser)
        ++under->myDataBrowser->shapeGeneration;
    return under->children_.back().get();
}

ListViewItem* ListViewItem::addToParent(std::uint64_t id, std::uint64_t parentID)
{
    // The search starts at the root, so this may be called on any item of the tree.
    ListViewItem* p = rootItem()->find(parentID);
    return p ? add(id, p) : nullptr;
}

int ListViewItem::add(const std::uint64_t* ids, std::int64_t n, std::uint64_t container)
{
    // Existing IDs are not looked for, so adding an ID twice makes two items.
    for (std::int64_t i = 0; i < n; ++i)
        addToParent(ids[i], container);
    return 0;
}

int ListViewItem::remove(const std::uint64_t* ids, std::int64_t n, std::uint64_t container)
{
    ListViewItem* c = rootItem()->find(container);
    if (!c)
        return 0;
    // Runs backwards so that an erase does not shift children still to be tested: with children 5,
    // 6, 7 and ids 5 and 7, index 2 drops 7, index 1 keeps 6, index 0 drops 5. Only direct
    // children are compared; their subtrees go with them.
    for (std::size_t i = c->children_.size(); i-- > 0;) {
        if (std::find(ids, ids + n, c->children_[i]->itemID) != ids + n) {
            c->children_.erase(c->children_.begin() + static_cast<std::ptrdiff_t>(i));
            if (myDataBrowser)
                ++myDataBrowser->shapeGeneration;
        }
    }
    return 0;
}

OutlineViewHost* ListViewItem::outlineView() const
{
    return myDataBrowser ? myDataBrowser->outline() : nullptr;
}

void ListViewItem::reExpand()
{
    // The root has no row to expand and is skipped. An item is expanded before its children are
    // visited.
    if (parent && !children_.empty())
        if (OutlineViewHost* v = outlineView())
            v->expandItem(this);
    for (auto& c : children_)
        c->reExpand();
}

listT<std::uint64_t> ListViewItem::itemsAtState(std::uint32_t state, bool recurse)
{
    listT<std::uint64_t> ids(0, 1000);
    // Decided anew for each item of the recursion. With state 2, a root holding 1 (expanded, child
    // 2) and 3 (collapsed, child 4) gives 1, 2, 3: a collapsed item is listed but adds nothing
    // below it. The root counts as expanded.
    bool admits = state == kItemStateAll || state == kItemStateAllBits;
    if (state == kItemStateExpanded) {
        OutlineViewHost* v = outlineView();
        admits = !parent || (v && v->isItemExpanded(this));
    }
    if (!admits)
        return ids;
    for (auto& c : children_) {
        ids.appendCopy(c->itemID);
        if (recurse) {
            listT<std::uint64_t> below = c->itemsAtState(state, true);
            ids.appendElements(below);
        }
    }
    return ids;
}

bool ListViewItem::isSuccessorOf(std::uint64_t id) const
{
    // Every item below the root answers true for 0, since the walk ends at the root.
    for (const ListViewItem* a = parent; a; a = a->parent)
        if (a->itemID == id)
            return true;
    return false;
}

// ---- data source and delegate ----

std::int64_t ListViewItem::numberOfChildrenOfItem(ListViewItem* item)
{
    return static_cast<std::int64_t>((item ? item : this)->children_.size());
}

ListViewItem* ListViewItem::childOfItem(std::int64_t index, ListViewItem* item)
{
    ListViewItem* of = item ? item : this;
    // Checked while still signed; cast first, -1 would become a huge index.
    if (index < 0 || index >= static_cast<std::int64_t>(of->children_.size()))
        return nullptr;
    return of->children_[static_cast<std::size_t>(index)].get();
}

bool ListViewItem::isItemExpandable(ListViewItem* item)
{
    if (!item || item->itemID == 0 || !myDataBrowser)
        return false;
    // The status of itemData is ignored: a browser that does not know the property leaves this
    // false, and the item cannot be expanded.
    kv::Value flag(false);
    myDataBrowser->itemData(item->itemID, kItemPropertyContainer, flag, false);
    return flag.boolValue();
}

kv::Value ListViewItem::objectValue(const std::string& column, ListViewItem* item)
{
    kv::Value value;
    if (item && item->itemID != 0 && myDataBrowser)
        myDataBrowser->itemData(item->itemID, columnProperty(column), value, false);
    return value;
}

void ListViewItem::setObjectValue(const kv::Value& value, const std::string& column, ListViewItem* item)
{
    if (!item || item->itemID == 0 || !myDataBrowser)
        return;
    // itemData takes a changeable reference for both directions, so the caller's value is copied
    // first.
    kv::Value v = value;
    myDataBrowser->itemData(item->itemID, columnProperty(column), v, true);
}

bool ListViewItem::hasCustomCell(const std::string& column, ListViewItem* item)
{
    if (column.empty() || !item || item->itemID == 0 || !myDataBrowser)
        return false;
    return myDataBrowser->drawItemCell(1, item->itemID, columnProperty(column), nullptr, rectT<double>());
}

void ListViewItem::itemWillExpand(ListViewItem* item)
{
    // Items that already have children are left alone, so nothing is loaded twice.
    if (item && item->itemID != 0 && item->children_.empty() && myDataBrowser)
        myDataBrowser->itemWillExpand(item->itemID);
}

void ListViewItem::itemDidCollapse(ListViewItem* item)
{
    if (!item || item->itemID == 0)
        return;
    // The browser hears of it while the children still exist. It may drop them itself, hence the
    // test for emptiness afterwards.
    if (myDataBrowser)
        myDataBrowser->itemDidCollapse(item->itemID);
    if (!item->children_.empty()) {
        item->children_.clear();
        if (myDataBrowser)
            ++myDataBrowser->shapeGeneration;
    }
}

void ListViewItem::selectionDidChange()
{
    if (!myDataBrowser)
        return;
    OutlineViewHost* v = outlineView();
    ListViewItem* selected = v ? v->selectedItem() : nullptr;
    // Only the first selected item is named, but selectionChanged follows even when nothing is
    // selected.
    if (selected && selected->itemID != 0)
        myDataBrowser->itemSelected(selected->itemID);
    myDataBrowser->selectionChanged();
}

void ListViewItem::doubleAction(ListViewItem* clicked)
{
    if (clicked && myDataBrowser)
        myDataBrowser->itemDoubleClicked(clicked->itemID);
}

bool ListViewItem::writeItems(const std::vector<ListViewItem*>& items, kv::host::Pasteboard* pasteboard)
{
    listT<std::uint64_t> ids(0, 1000);
    for (ListViewItem* i : items)
        ids.appendCopy(i->itemID);
    // Stored on the item this is called on, so dragReleasedOutside must be called on that same
    // item, and the pasteboard has to live until then.
    pasteBoardForDrag = pasteboard;
    return myDataBrowser && myDataBrowser->writeDragItems(ids, pasteboard);
}

bool ListViewItem::acceptDrop(kv::host::Pasteboard* pasteboard, ListViewItem* item, std::int64_t childIndex)
{
    return myDataBrowser && myDataBrowser->acceptDrop(pasteboard, item ? item->itemID : 0, childIndex);
}

void ListViewItem::dragReleasedOutside()
{
    if (myDataBrowser)
        myDataBrowser->acceptDrop(pasteBoardForDrag, 0, -1);
}

void ListViewItem::sortDescriptorsDidChange(const std::vector<SortDescriptor>& descriptors)
{
    if (children_.empty())
        return;
    for (auto d = descriptors.rbegin(); d != descriptors.rend(); ++d) {
        const int property = columnProperty(d->key);
        const bool ascending = d->ascending;
        MyDataBrowser* browser = myDataBrowser;
        // A positive comparison places a after b; the passes are stable, so the
        // first descriptor ends up the primary key.
        std::stable_sort(children_.begin(), children_.end(), [&](const auto& a, const auto& b) {
            // Reduced to its sign, so that descending order is a plain negation and equal items
            // give 0 both ways, keeping the order of earlier passes.
            double x = browser ? browser->compareItems(a->itemID, b->itemID, property) : 0;
            int s = x > 0 ? 1 : (x < 0 ? -1 : 0);
            return (ascending ? s : -s) < 0;
        });
    }
    for (auto& c : children_)
        c->sortDescriptorsDidChange(descriptors);
    if (OutlineViewHost* v = outlineView())
        v->reloadData();
}

// ---- the browser ----

MyDataBrowser::~MyDataBrowser() = default;

int MyDataBrowser::addColumn(std::uint64_t code, const std::string& title, int minWidth, int maxWidth, int width,
                             float fontSize, std::uint32_t kind, int flags, int position)
{
    DataBrowserColumn c;
    c.identifier = std::to_string(code);
    c.title = title;
    c.minWidth = minWidth;
    c.maxWidth = maxWidth;
    c.width = width;
    c.fontSize = fontSize;
    c.checkBox = kind == kColumnKindCheckBox;
    c.editable = (flags & 1) != 0;
    // Turns the 1-based position into an index: 1 gives 0, 3 gives 2, and 0 or less gives -1 for
    // the end. Without a view the column is not remembered, so attach first.
    if (outline_)
        outline_->addColumn(c, position >= 1 ? position - 1 : -1);
    return 0;
}

int MyDataBrowser::message(messageT* m)
{
    if (m->code == msgSelectAll) {
        if (outline_)
            outline_->selectAll();
        return statusOK;
    }
    if (m->code == msgMenuQuery && m->param1 == msgSelectAll)
        return statusOK;
    return controlT::message(m);
}

bool MyDataBrowser::keyDown(const kv::host::Event& event)
{
    if (event.keyChar == 127 || event.keyChar == 8)
        return deleteSelection();
    return false;
}

int MyDataBrowser::itemData(std::uint64_t, int, kv::Value&, bool)
{
    return kErrDataBrowserPropertyNotSupported;
}

double MyDataBrowser::compareItems(std::uint64_t a, std::uint64_t b, int)
{
    return a < b ? 1.0 : 0.0;
}

bool MyDataBrowser::writeDragItems(listT<std::uint64_t>&, kv::host::Pasteboard*)
{
    return false;
}

bool MyDataBrowser::acceptDrop(kv::host::Pasteboard*, std::uint64_t, std::int64_t)
{
    return false;
}

bool MyDataBrowser::drawItemCell(int, std::uint64_t, int, kv::Canvas*, const rectT<double>&)
{
    return false;
}

int MyDataBrowser::selectItems(const std::vector<std::uint64_t>& ids, int mode)
{
    OutlineViewHost* view = outline_;
    if (!root_ || !view)
        return 0;
    std::vector<ListViewItem*> rows;
    for (std::uint64_t id : ids)
        if (ListViewItem* item = root_->find(id))
            rows.push_back(item);
    switch (mode) {
    case 0: view->selectItems(rows, false); break;
    case 1: view->selectItems(rows, true); break;
    case 2: {
        // The selection is read before it is changed. With 1 and 2 selected and the list 2, 3,
        // item 2 is deselected, 3 is added, and only 3 reaches itemSelected.
        const std::vector<ListViewItem*> selected = view->selectedItems();
        std::vector<ListViewItem*> on, off;
        for (ListViewItem* r : rows)
            (std::find(selected.begin(), selected.end(), r) != selected.end() ? off : on).push_back(r);
        view->deselectItems(off);
        view->selectItems(on, false);
        rows = on;
        break;
    }
    case 3: view->deselectItems(rows); return 0;
    default: return 0;
    }
    for (ListViewItem* r : rows)
        itemSelected(r->itemID);
    return 0;
}

void MyDataBrowser::detachOutlineView()
{
    outline_ = nullptr;
    word_ = nullptr;
    control_ = nullptr;
    // Destroys every item, so item pointers held elsewhere end here.
    root_.reset();
}

void MyDataBrowser::attachOutlineView(OutlineViewHost* view, void* word)
{
    // Only the view is tested: after attaching none there is a tree without a view, and the next
    // call replaces that tree.
    if (outline_)
        return;
    outline_ = view;
    word_ = word;
    control_ = view ? view->hostView() : nullptr;
    root_ = std::make_unique<ListViewItem>(0, nullptr, this);
    // Comes last, when the view, control_ and the root are all set.
    installContextMenu();
}
