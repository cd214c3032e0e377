/*
 * Checks a data browser together with its item tree and the Qt views that show it. The tree is
 * first tested with no view attached, then through a shown outline view whose model asks a browser
 * subclass for cell values, containers, children, drags and drawing. That subclass computes its
 * answers from the item ID and logs the callbacks it gets as strings, so a test acts on the view,
 * lets queued events run where needed, and compares the log. Attaching must come before the root
 * item is used, and the log is cleared between steps so that an exact comparison covers one
 * action.
 */
#include "foundation/MyDataBrowser.h"
#include "foundation/MyOutlineViewNS.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>

#include <map>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// Copies the list's elements into a vector, so that gtest can compare it with an expected value
// and print both on a mismatch.
std::vector<std::uint64_t> idsOf(listT<std::uint64_t> l)
{
    return std::vector<std::uint64_t>(l.data(), l.data() + l.count());
}

// Lists the direct children in their stored order and does not descend, so an expanded item's
// loaded rows never mix with the top level in the sorting checks.
std::vector<std::uint64_t> childIDs(const ListViewItem* item)
{
    std::vector<std::uint64_t> ids;
    for (const auto& c : item->children())
        ids.push_back(c->itemID);
    return ids;
}

// A browser of containers 1..n, each with `perContainer` leaves (IDs
// 1000 * container + k) loaded when the container expands. Column 1 is the ID as
// text, column 2 a sort key ((ID * 7) mod 10), column 3 is drawn by the browser.
class TestBrowser : public MyDataBrowser {
public:
    int perContainer = 9;
    // Log of callbacks in the order they arrive, as "name id" or a bare name. Tests clear it just
    // before the action they check.
    std::vector<std::string> calls;
    std::vector<std::uint64_t> dragged;
    // One accepted drop. The text is copied while the drop is handled, whereas the pasteboard is
    // kept as a bare pointer and later serves to compare identity.
    struct Drop {
        kv::host::Pasteboard* pasteboard;
        std::uint64_t id;
        std::int64_t index;
        std::string text;
    };
    std::vector<Drop> drops;
    // Counts real paints of property 3. Calls in another mode or without a canvas do not raise it.
    int cellsDrawn = 0;

    // Splits containers from leaves by ID alone. Leaves start at 1001 (container 1, k = 1), so
    // container IDs must stay below 1000 and perContainer below 1000 too, or the leaves of two
    // containers would share IDs.
    static bool isContainer(std::uint64_t id) { return id < 1000; }
    // Answers reads from the ID and logs writes without storing them, so a cell reads the same
    // after an edit. Returning 0 reports success; properties not handled here go to the base
    // class.
    int itemData(std::uint64_t id, int property, kv::Value& data, bool set) override
    {
        // Tested before the property, so that a write to property 1 or 2 is logged instead of
        // being answered as a read.
        if (set) {
            calls.push_back("set " + std::to_string(id));
            return 0;
        }
        if (property == kItemPropertyContainer) {
            data = kv::Value(isContainer(id));
            return 0;
        }
        if (property == 1) {
            data = kv::Value(std::to_string(id));
            return 0;
        }
        if (property == 2) {
            data = kv::Value(static_cast<long long>((id * 7) % 10));
            return 0;
        }
        return MyDataBrowser::itemData(id, property, data, set);
    }
    // The sign gives the order: negative puts a first. The unsigned values are turned into double
    // before subtracting, because 1 - 8 in unsigned arithmetic would wrap to a huge positive
    // number.
    double compareItems(std::uint64_t a, std::uint64_t b, int property) override
    {
        if (property == 2)
            return double((a * 7) % 10) - double((b * 7) % 10);
        return double(a) - double(b);
    }
    // Supplies the children at the moment of expansion, by adding them to the tree under the
    // expanding item. Expanding 7 adds 7001 to 7009.
    void itemWillExpand(std::uint64_t id) override
    {
        calls.push_back("expand " + std::to_string(id));
        std::vector<std::uint64_t> kids;
        for (int k = 1; k <= perContainer; ++k)
            kids.push_back(1000 * id + k);
        root()->add(kids.data(), static_cast<std::int64_t>(kids.size()), id);
    }
    void itemDidCollapse(std::uint64_t id) override { calls.push_back("collapse " + std::to_string(id)); }
    void itemSelected(std::uint64_t id) override { calls.push_back("selected " + std::to_string(id)); }
    void selectionChanged() override { calls.push_back("selection"); }
    void itemDoubleClicked(std::uint64_t id) override { calls.push_back("double " + std::to_string(id)); }
    bool deleteSelection() override
    {
        calls.push_back("delete");
        return true;
    }
    // Records the dragged IDs and writes one pasteboard item with two forms: a custom type whose
    // single byte is the number of IDs, and the plain text "items" that the drop checks read back.
    bool writeDragItems(listT<std::uint64_t>& ids, kv::host::Pasteboard* pasteboard) override
    {
        dragged = idsOf(ids);
        kv::host::PasteboardWriter w;
        w.data.push_back({"application/x-kelvdesk.ids", {std::uint8_t(ids.count())}});
        w.hasText = true;
        w.text = "items";
        pasteboard->write({w});
        return true;
    }
    bool acceptDrop(kv::host::Pasteboard* pasteboard, std::uint64_t id, std::int64_t index) override
    {
        drops.push_back({pasteboard, id, index, pasteboard ? pasteboard->text() : ""});
        return true;
    }
    // Returns true for property 3 in every mode, painting or not, to claim the cell; false leaves
    // other columns to the standard drawing. Painting fills the whole frame, so any pixel inside
    // the cell can be sampled.
    bool drawItemCell(int mode, std::uint64_t, int property, kv::Canvas* canvas, const rectT<double>& frame) override
    {
        if (property != 3)
            return false;
        if (mode == 0 && canvas) {
            ++cellsDrawn;
            canvas->setFillColor(kv::Color::rgb(1, 0, 0));
            canvas->fillRect({frame.o.x, frame.o.y, frame.s.x, frame.s.y});
        }
        return true;
    }
};

TEST(ListViewItemTree, AddFindRemoveAndWalks)
{
    MyDataBrowser browser;
    // With neither a view nor columns the browser still gets a root item, which lets the tree be
    // tested without a QApplication.
    browser.attachOutlineView(nullptr, nullptr);
    ListViewItem* root = browser.root();
    ASSERT_NE(root, nullptr);
    const std::uint64_t top[] = {5, 6};
    // Parent ID 0 names the root itself, here and in the remove calls below.
    EXPECT_EQ(root->add(top, 2, 0), 0);
    EXPECT_EQ(childIDs(root), (std::vector<std::uint64_t>{5, 6}));
    EXPECT_EQ(root->children()[0]->find(6), nullptr) << "find searches the receiver's subtree only";
    EXPECT_EQ(root->find(6), root->children()[1].get());
    // 9 was never added. Removing it along with 6 must skip it and still take out 6.
    const std::uint64_t gone[] = {6, 9};
    root->remove(gone, 2, 0);
    EXPECT_EQ(childIDs(root), (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(root->addToParent(7, 42), nullptr) << "a parent not in the tree adds nothing";
    // Removing under an unknown parent must be harmless, like the add before it.
    root->remove(gone, 2, 42);

    // root -> {1 -> {3, 4}, 2}
    MyDataBrowser b2;
    b2.attachOutlineView(nullptr, nullptr);
    ListViewItem* r = b2.root();
    const std::uint64_t one[] = {1, 2}, three[] = {3, 4};
    r->add(one, 2, 0);
    r->add(three, 2, 1);
    // With the second argument true the walk goes depth first, each parent before its children, so
    // 3 and 4 come between 1 and 2. With false it stays on the top level.
    EXPECT_EQ(idsOf(r->itemsAtState(kItemStateAllBits, true)), (std::vector<std::uint64_t>{1, 3, 4, 2}));
    EXPECT_EQ(idsOf(r->itemsAtState(kItemStateAll, false)), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(idsOf(r->itemsAtState(1, true)).empty());
    // Without a view nothing below the root is expanded: state 2 stops at the top level.
    EXPECT_EQ(idsOf(r->itemsAtState(kItemStateExpanded, true)), (std::vector<std::uint64_t>{1, 2}));
    ListViewItem* four = r->find(4);
    EXPECT_EQ(four->rootItem(), r);
    // 0 stands for the root, which is above every item. An item does not count as its own
    // successor, which is why 4 under 4 and the root under 0 are both false.
    EXPECT_TRUE(four->isSuccessorOf(0));
    EXPECT_TRUE(four->isSuccessorOf(1));
    EXPECT_FALSE(four->isSuccessorOf(4));
    EXPECT_FALSE(r->isSuccessorOf(0));
    // Two top-level items make 0 and 1 the valid indexes. One past the end and a negative index
    // must both give null instead of reading outside the list.
    EXPECT_EQ(r->childOfItem(2, nullptr), nullptr);
    EXPECT_EQ(r->childOfItem(-1, nullptr), nullptr);
    EXPECT_FALSE(r->isItemExpandable(r));
    EXPECT_TRUE(r->objectValue("1", r->find(1)).isNull()) << "the base browser answers no property";
}

TEST(ListViewItemTree, SortDescriptorsApplyLastFirstSoTheFirstIsPrimary)
{
    TestBrowser browser;
    browser.attachOutlineView(nullptr, nullptr);
    ListViewItem* r = browser.root();
    const std::uint64_t ids[] = {13, 4, 21, 2, 11, 3};
    r->add(ids, 6, 0);
    // Primary key 2 ((id*7) % 10: 13->1, 4->8, 21->7, 2->4, 11->7, 3->1), ties by ID.
    r->sortDescriptorsDidChange({{"2", true}, {"1", true}});
    // Keys in this order are 1, 1, 4, 7, 7, 8. Sorting by ID first and by key second gives this
    // only if the second sort is stable: 3 stays before 13, and 11 before 21.
    EXPECT_EQ(childIDs(r), (std::vector<std::uint64_t>{3, 13, 2, 11, 21, 4}));
    r->sortDescriptorsDidChange({{"2", false}});
    // Descending reverses the keys but not the ties. 11 and 21 share key 7 and keep the order the
    // previous sort left them in, as do 3 and 13.
    EXPECT_EQ(childIDs(r), (std::vector<std::uint64_t>{4, 11, 21, 2, 3, 13}));

    // Delete and Backspace run the delete-selection operation.
    kv::host::Event key;
    key.type = kv::host::Event::KeyDown;
    key.keyChar = 127;
    EXPECT_TRUE(browser.keyDown(key));
    key.keyChar = 8;
    EXPECT_TRUE(browser.keyDown(key));
    key.keyChar = 'a';
    // An ordinary character is reported as not handled and must add nothing to the log checked
    // next.
    EXPECT_FALSE(browser.keyDown(key));
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"delete", "delete"}));
}

// Fixture with a shown outline view over 30 closed containers, IDs 1 to 30, and three columns
// whose identifiers are the property numbers as text.
class OutlineBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before the first widget is constructed.
        kv::qt::testing::app();
        view = new MyOutlineViewNS;
        view->resize(420, 500);
        view->attachBrowser(&browser, {{"1", "ID"}, {"2", "Key"}, {"3", "Drawn"}});
        std::vector<std::uint64_t> top;
        for (std::uint64_t id = 1; id <= 30; ++id)
            top.push_back(id);
        // The items go straight into the tree, so reloadData must follow for the view's model to
        // present them.
        browser.root()->add(top.data(), 30, 0);
        view->reloadData();
        ASSERT_TRUE(kv::qt::testing::showAndWait(view));
    }
    // Runs before the fixture's members are destroyed, so the view goes while the browser it is
    // attached to still exists.
    void TearDown() override { delete view; }
    // Looks the row up afresh on each call. A QModelIndex must not be kept across sorting,
    // collapsing or reloading, since it may then point at another row or at a removed item.
    QModelIndex rowOf(std::uint64_t id) { return view->itemModel()->indexOf(browser.root()->find(id)); }
    TestBrowser browser;
    MyOutlineViewNS* view = nullptr;
};

TEST_F(OutlineBrowser, ExpansionLoadsChildrenOnDemandAndCollapseDropsThem)
{
    ListViewItemModelNS* model = view->itemModel();
    EXPECT_EQ(model->rowCount(), 30);
    // An edited cell goes to the browser as a set of its column's property.
    EXPECT_TRUE(model->setData(model->index(2, 1), QString("new"), Qt::EditRole));
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"set 3"}));
    browser.calls.clear();
    // No child of item 4 is loaded yet. The answer comes from the container property, which is
    // what lets the row be expanded in the first place.
    EXPECT_TRUE(model->hasChildren(rowOf(4)));
    EXPECT_EQ(model->data(rowOf(4), Qt::DisplayRole).toString(), "4");
    for (std::uint64_t id = 1; id <= 30; ++id)
        view->expand(rowOf(id));
    kv::qt::testing::pumpEvents();
    // Exactly one call for each of the 30 containers. A second request for children would show
    // here as a larger count.
    EXPECT_EQ(browser.calls.size(), 30u);
    EXPECT_EQ(browser.calls.front(), "expand 1");
    // 30 containers plus 30 times 9 leaves, 300 items in all.
    EXPECT_EQ(idsOf(browser.root()->itemsAtState(kItemStateAllBits, true)).size(), 30u + 30 * 9);
    EXPECT_EQ(model->rowCount(rowOf(7)), 9);
    EXPECT_EQ(model->data(model->index(2, 0, rowOf(7)), Qt::DisplayRole).toString(), "7003");
    EXPECT_FALSE(model->hasChildren(model->index(2, 0, rowOf(7)))) << "a leaf is not a container";

    browser.calls.clear();
    view->collapse(rowOf(7));
    kv::qt::testing::pumpEvents();
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"collapse 7"}));
    EXPECT_TRUE(browser.root()->find(7)->children().empty());
    EXPECT_EQ(browser.root()->find(7003), nullptr);
    // State 2 lists the children of expanded items only.
    std::vector<std::uint64_t> shown = idsOf(browser.root()->itemsAtState(kItemStateExpanded, true));
    // Item 7 still counts as a row but its nine leaves do not: 30 + 261 = 291.
    EXPECT_EQ(shown.size(), 30u + 29 * 9);
    // Expanding again asks again.
    browser.calls.clear();
    view->expand(rowOf(7));
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"expand 7"}));
    EXPECT_EQ(model->rowCount(rowOf(7)), 9);

    // A rebuilt tree (the browser replaced the children) is expanded again by reExpand.
    const std::uint64_t first[] = {1};
    // Changes the tree behind the view's back, so the model has to be reloaded first and the
    // expansion restored after that; reExpand can only open rows the model knows.
    browser.root()->remove(first, 1, 0);
    view->reloadData();
    browser.root()->reExpand();
    EXPECT_EQ(model->rowCount(), 29);
    EXPECT_TRUE(view->isExpanded(rowOf(7)));
    EXPECT_TRUE(view->isItemExpanded(browser.root()->find(30)));
}

TEST_F(OutlineBrowser, HeaderClicksSortThroughTheBrowserKeepingExpansion)
{
    view->expand(rowOf(3));
    view->header()->setSortIndicator(1, Qt::AscendingOrder);  // the "Key" column
    kv::qt::testing::pumpEvents();
    ASSERT_EQ(view->sortDescriptors().size(), 1u);
    EXPECT_EQ(view->sortDescriptors()[0].key, "2");
    std::vector<std::uint64_t> order = childIDs(browser.root());
    // Neighbours may be equal, because 30 IDs share ten key values. The first row therefore has
    // key 0, which belongs to 10, 20 and 30.
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LE((order[i - 1] * 7) % 10, (order[i] * 7) % 10) << i;
    EXPECT_TRUE(view->isExpanded(rowOf(3))) << "a reordering keeps the rows' expansion";
    // The shown rows follow the new order.
    EXPECT_EQ(view->itemModel()->data(view->itemModel()->index(0, 0), Qt::DisplayRole).toString(),
              QString::number(order[0]));

    view->header()->setSortIndicator(0, Qt::DescendingOrder);
    kv::qt::testing::pumpEvents();
    // The newly clicked column moves to the front and the earlier one stays behind it as the tie
    // breaker. IDs are unique, so here the first key alone decides and 30 leads.
    ASSERT_EQ(view->sortDescriptors().size(), 2u);
    EXPECT_EQ(view->sortDescriptors()[0].key, "1");
    EXPECT_FALSE(view->sortDescriptors()[0].ascending);
    EXPECT_EQ(childIDs(browser.root()).front(), 30u);
}

TEST_F(OutlineBrowser, SelectionDoubleClickAndKeysReachTheBrowser)
{
    view->setCurrentIndex(rowOf(5));
    kv::qt::testing::pumpEvents();
    // Only the last two entries are checked, since selecting may log more before them. The order
    // matters: the item is told first, then the selection as a whole.
    ASSERT_GE(browser.calls.size(), 2u);
    EXPECT_EQ(browser.calls[browser.calls.size() - 2], "selected 5");
    EXPECT_EQ(browser.calls.back(), "selection");

    browser.calls.clear();
    view->selectNext();
    EXPECT_EQ(view->selectedItem()->itemID, 6u);
    view->setCurrentIndex(rowOf(30));
    view->selectNext();
    EXPECT_EQ(view->selectedItem()->itemID, 30u) << "after the last row nothing changes";

    browser.calls.clear();
    // The rectangle is in viewport coordinates, so the mouse events go to the viewport and not to
    // the view, whose own origin lies above the header.
    const QRect r = view->visualRect(rowOf(2));
    // A plain click first, because Qt's item views take a double click on a row only after a press
    // on that same row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    kv::qt::testing::pumpEvents();
    // Searched for instead of compared exactly, as the clicks also log selection and expansion.
    EXPECT_NE(std::find(browser.calls.begin(), browser.calls.end(), "double 2"), browser.calls.end());

    browser.calls.clear();
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"delete"}));

    // Select all through the window message, and its menu query.
    messageT query;
    query.code = msgMenuQuery;
    query.param1 = msgSelectAll;
    EXPECT_EQ(browser.message(&query), statusOK);
    messageT all;
    all.code = msgSelectAll;
    browser.message(&all);
    // Every shown row: the 30 items and the 9 children of item 2, which the double click expanded.
    EXPECT_TRUE(view->isExpanded(rowOf(2)));
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 39);
}

TEST_F(OutlineBrowser, DragsAndDropsGoThroughTheBrowserAndItsPasteboard)
{
    ListViewItemModelNS* model = view->itemModel();
    // mimeData returns a new object that the caller owns, hence the unique_ptr.
    std::unique_ptr<QMimeData> mime(model->mimeData({rowOf(4), model->index(0, 1, QModelIndex()), rowOf(9)}));
    ASSERT_NE(mime, nullptr);
    // Row 0 of column 1 is item 1; the IDs come in the order given, each once.
    EXPECT_EQ(browser.dragged, (std::vector<std::uint64_t>{4, 1, 9}));
    EXPECT_TRUE(mime->hasFormat("application/x-kelvdesk.ids"));
    EXPECT_EQ(mime->text(), "items");
    kv::host::Pasteboard* dragPasteboard = browser.root()->pasteBoardForDrag;
    ASSERT_NE(dragPasteboard, nullptr);

    // Row 3 under the parent row of item 12 must reach the browser as index 3 in ID 12.
    ASSERT_TRUE(model->dropMimeData(mime.get(), Qt::CopyAction, 3, 0, rowOf(12)));
    ASSERT_EQ(browser.drops.size(), 1u);
    EXPECT_EQ(browser.drops[0].id, 12u);
    EXPECT_EQ(browser.drops[0].index, 3);
    EXPECT_EQ(browser.drops[0].text, "items");
    mime.reset();  // the drag's data is gone; the browser's pasteboard stays readable

    // The end of the drag: on the edge counts as inside, beyond it as released outside.
    const QPoint corner = view->mapToGlobal(QPoint(view->width(), view->height()));
    view->draggedImageEndedAt(corner);
    view->draggedImageEndedAt(view->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(browser.drops.size(), 1u);
    view->draggedImageEndedAt(corner + QPoint(1, 0));
    ASSERT_EQ(browser.drops.size(), 2u);
    // A release outside reaches the browser as a drop on ID 0 at index -1 with the drag's own
    // pasteboard, which tells it from a drop on a row.
    EXPECT_EQ(browser.drops[1].id, 0u);
    EXPECT_EQ(browser.drops[1].index, -1);
    EXPECT_EQ(browser.drops[1].pasteboard, dragPasteboard);
    EXPECT_EQ(browser.drops[1].text, "items");

    MyTableViewNS table;
    int outside = 0;
    // The table has no browser here and reports through this callback. The middle of the 100 by 80
    // widget does not call it; one pixel left of the edge does.
    table.dragReleasedOutside = [&] { ++outside; };
    table.resize(100, 80);
    ASSERT_TRUE(kv::qt::testing::showAndWait(&table));
    table.draggedImageEndedAt(table.mapToGlobal(QPoint(50, 40)));
    table.draggedImageEndedAt(table.mapToGlobal(QPoint(-1, 40)));
    EXPECT_EQ(outside, 1);
}

TEST_F(OutlineBrowser, TheBrowserDrawsItsOwnCellsAndHeadersKeepTheirGeometry)
{
    const QImage shot = view->grab().toImage();
    EXPECT_GT(browser.cellsDrawn, 0);
    const QRect cell = view->visualRect(view->itemModel()->index(0, 2));
    const QPoint inside = view->viewport()->mapTo(view, cell.center());
    // The image covers the whole view, header included, and is stored in device pixels. The cell's
    // centre is therefore mapped from the viewport to the view and scaled before sampling.
    EXPECT_EQ(shot.pixelColor(inside * shot.devicePixelRatio()), QColor(255, 0, 0));

    EXPECT_DOUBLE_EQ(headerHeight(view), 14);
    setHeaderHeight(view, 17);
    // Taken at height 17, so after going back to 14 only the position and width can be compared
    // with it.
    const QRect before = view->header()->geometry();
    setHeaderHeight(view, 14);
    const QRect after = view->header()->geometry();
    EXPECT_EQ(after.height(), 14);
    EXPECT_EQ(after.topLeft(), before.topLeft());
    EXPECT_EQ(after.width(), before.width());

    QFont bold("DejaVu Sans", 11, QFont::Bold);
    // Setting the font of a header must leave its title alone, which the last of these checks
    // reads back.
    setHeaderFont(*view->itemModel(), 1, bold);
    EXPECT_EQ(headerFont(*view->itemModel(), 1), bold);
    EXPECT_EQ(view->itemModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Key");

    MyTableViewNS noHeader;
    noHeader.horizontalHeader()->hide();
    EXPECT_DOUBLE_EQ(headerHeight(&noHeader), 0);
    QWidget loose;
    // A widget that was never shown gives the origin (0, 0), not the (10, 10) passed in.
    EXPECT_EQ(fromScreenRect(rectT<double>(10, 10, 1, 1), &loose).o, (vec2<double>{0, 0}));
}

} // namespace

// Selecting by IDs: replace, add, toggle and deselect; the rows left selected
// from the list are told to the browser, rows turned off and unknown IDs are not.
TEST_F(OutlineBrowser, SelectItemsReplacesAddsTogglesAndDeselects)
{
    // Sorted, so that the checks do not depend on the order in which the view returns its
    // selection.
    auto selectedIDs = [&] {
        std::vector<std::uint64_t> ids;
        for (ListViewItem* i : view->selectedItems())
            ids.push_back(i->itemID);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto told = [&](std::uint64_t id) {
        return std::count(browser.calls.begin(), browser.calls.end(), "selected " + std::to_string(id));
    };
    // The second argument picks the mode: 1 replaces, 0 adds, 2 toggles and 3 deselects. The
    // unknown ID 999999 is passed over without spoiling the rest.
    browser.selectItems({3, 4, 999999}, 1);
    EXPECT_EQ(selectedIDs(), (std::vector<std::uint64_t>{3, 4}));
    browser.selectItems({8}, 1);
    EXPECT_EQ(selectedIDs(), (std::vector<std::uint64_t>{8}));
    browser.selectItems({10, 11}, 0);
    EXPECT_EQ(selectedIDs(), (std::vector<std::uint64_t>{8, 10, 11}));

    browser.calls.clear();
    browser.selectItems({10, 12}, 2);
    // From 8, 10, 11 the toggle turns 10 off and 12 on.
    EXPECT_EQ(selectedIDs(), (std::vector<std::uint64_t>{8, 11, 12}));
    EXPECT_GE(told(12), 1);
    EXPECT_EQ(told(10), 0) << "a row toggled off is not told";

    browser.calls.clear();
    browser.selectItems({8, 12, 20}, 3);
    // 20 was not selected, and deselecting it must not select it. From 8, 11, 12 only 11 remains.
    EXPECT_EQ(selectedIDs(), (std::vector<std::uint64_t>{11}));
    EXPECT_EQ(told(8) + told(12) + told(20), 0);
}

TEST_F(OutlineBrowser, AddedColumnsTakeTheirPlaceWidthsFontAndCellKind)
{
    ListViewItemModelNS* model = view->itemModel();
    QHeaderView* header = view->header();
    // A text column third from the left: the default width within 65..70, font size 9, not editable.
    EXPECT_EQ(browser.addColumn(2003, "count/s", 65, 70, -1, 9, MyDataBrowser::kColumnKindText, 0, 3), 0);
    ASSERT_EQ(model->columnCount(), 4);
    EXPECT_EQ(model->columnIdentifier(2), "2003");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "count/s");
    EXPECT_GE(header->sectionSize(2), 65);
    EXPECT_LE(header->sectionSize(2), 70);
    header->resizeSection(2, 200);
    EXPECT_EQ(header->sectionSize(2), 70) << "the maximum holds when the user widens it";
    EXPECT_EQ(model->data(model->index(0, 2), Qt::FontRole).value<QFont>().pointSizeF(), 9);
    EXPECT_FALSE(model->flags(model->index(0, 2)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model->setData(model->index(0, 2), QString("x"), Qt::EditRole));
    EXPECT_EQ(model->columnIdentifier(3), "3") << "the columns after it move right";

    // An editable check-box column left last: the cells show the property as a check state.
    EXPECT_EQ(browser.addColumn(2, "on", 20, 30, 24, 0, MyDataBrowser::kColumnKindCheckBox, 1, -1), 0);
    ASSERT_EQ(model->columnCount(), 5);
    EXPECT_EQ(model->columnIdentifier(4), "2");
    // The box is checked for a nonzero value: item 1 has 7 % 10 = 7, item 10 has 70 % 10 = 0.
    EXPECT_EQ(model->data(rowOf(1).siblingAtColumn(4), Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_EQ(model->data(rowOf(10).siblingAtColumn(4), Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    EXPECT_FALSE(model->data(rowOf(1).siblingAtColumn(4), Qt::DisplayRole).isValid()) << "no title in the box";
    EXPECT_TRUE(model->flags(rowOf(1).siblingAtColumn(4)) & Qt::ItemIsUserCheckable);
    browser.calls.clear();
    // A click on the box arrives as a check-state edit and must take the same path to the browser
    // as a text edit.
    EXPECT_TRUE(model->setData(rowOf(1).siblingAtColumn(4), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(browser.calls, (std::vector<std::string>{"set 1"}));
}
