// The record store's outline: rows, properties, selection, merging,
// dismissing and dragging.
#include "ad/AdMetaBrowser.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/messageT.h"
#include "platform/alertHost.h"
#include "ad/tests/bytesPasteboard.h"
#include "ad/tests/storeShape.h"
#include "platform/byteOrder.h"

namespace {

// An outline view without a display: it keeps the selection.
class FakeOutline : public OutlineViewHost {
public:
    void expandItem(ListViewItem*) override {}
    bool isItemExpanded(ListViewItem*) override { return false; }
    void reloadData() override {}
    ListViewItem* selectedItem() override { return selected.empty() ? nullptr : selected.front(); }
    std::vector<ListViewItem*> selectedItems() override { return selected; }
    void selectItems(const std::vector<ListViewItem*>& items, bool replace) override
    {
        if (replace)
            selected.clear();
        selected.insert(selected.end(), items.begin(), items.end());
    }
    void selectAll() override {}
    std::vector<SortDescriptor> sortDescriptors() override { return {}; }
    kv::host::View* hostView() override { return nullptr; }
    std::vector<ListViewItem*> selected;
};

using FakePasteboard = adtest::BytesPasteboard;

std::unique_ptr<AdDialog> record(const char* id, std::uint16_t board = 7)
{
    AdConv r(board);
    std::strcpy(r.data_id, id);
    r.exp_time = 1700000000;
    r.setDivider(50);
    r.setDuration(0.5);
    return AdDialog::recordCopyOf(r);
}

// A store from a description: groups separated by "|", mean groups by ",",
// record ids by "+".
void fill(AdMeta& m, const std::string& groups)
{
    m.groups.clear();
    std::size_t g0 = 0;
    while (g0 <= groups.size()) {
        const std::size_t g1 = std::min(groups.find('|', g0), groups.size());
        AdMultiT* g = m.groups.appendEmptyGroup();
        std::size_t m0 = g0;
        while (m0 < g1) {
            const std::size_t m1 = std::min(groups.find(',', m0), g1);
            auto mean = std::make_unique<AdMeanT>();
            std::size_t r0 = m0;
            while (r0 < m1) {
                const std::size_t r1 = std::min(groups.find('+', r0), m1);
                mean->members.push_back(record(groups.substr(r0, r1 - r0).c_str()));
                r0 = r1 + 1;
            }
            g->means.push_back(std::move(mean));
            m0 = m1 + 1;
        }
        g0 = g1 + 1;
    }
}

std::string shape(const AdMeta& m) { return storeShape(m, [](const AdConv& r) { return r.dataId(); }); }

// Rows as text: "g" group, "m" mean, "r<id>" record, with the parent's item id.
std::string rowText(const AdMetaBrowser& b)
{
    std::string s;
    for (const AdMetaRec& r : b.rowList()) {
        s += r.isGroupRow() ? "g" : r.isMeanRow() ? "m" : "r" + r.record->dataId();
        s += "^" + std::to_string(r.parentItem) + (r.visible ? "" : "~") + " ";
    }
    return s;
}

std::size_t childCount(AdMetaBrowser& b, std::uint64_t id) { return b.root()->find(id)->children().size(); }

struct Browser {
    AdMeta store;
    AdMetaBrowser browser{store};
    FakeOutline outline;
    explicit Browser(const std::string& groups)
    {
        browser.attachOutlineView(&outline, nullptr);
        browser.afterDrag = [](std::function<void()> job) { job(); };
        browser.optionKeyHeld = [] { return false; };
        fill(store, groups);
        browser.reload();
    }
    // Selects rows by item id (the view's items stand in for rows it shows).
    void select(std::initializer_list<std::uint64_t> ids)
    {
        outline.selected.clear();
        for (std::uint64_t id : ids) {
            items.push_back(std::make_unique<ListViewItem>(id, nullptr, &browser));
            outline.selected.push_back(items.back().get());
        }
    }
    std::vector<std::unique_ptr<ListViewItem>> items;
};

TEST(AdMetaBrowser, RowsOfGroupsMeansAndRecords)
{
    struct Case {
        const char* store;
        const char* rows;
    };
    const Case cases[] = {
        {"A1|A2|A3", "rA1^0 rA2^0 rA3^0 "},
        {"B1,B2", "g^0 rB1^1~ rB2^1~ "},
        {"C1+C2", "m^0 rC1^1~ rC2^1~ "},
        {"D1+D2,D3|D4", "g^0 m^1~ rD1^2~ rD2^2~ rD3^1~ rD4^0 "},
        {"z9|a1,A0", "g^0 rA0^1~ ra1^1~ rz9^0 "},  // sorted by data id, letters folded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        Browser b(c.store);
        EXPECT_EQ(rowText(b.browser), c.rows);
        EXPECT_TRUE(b.store.rebuildPending);
    }
    // Expanding a group adds exactly the rows whose parent it is; ids stay positions + 1.
    Browser b("D1+D2,D3|D4");
    EXPECT_EQ(childCount(b.browser, 0), 2u);
    b.browser.itemWillExpand(1);
    EXPECT_TRUE(b.store.groups.at(0)->expanded);
    EXPECT_EQ(childCount(b.browser, 1), 2u);
    EXPECT_EQ(b.browser.root()->find(1)->children()[1]->itemID, 5u);
    b.browser.itemWillExpand(2);
    EXPECT_EQ(childCount(b.browser, 2), 2u);
    b.browser.itemDidCollapse(1);
    EXPECT_FALSE(b.store.groups.at(0)->expanded);
    b.browser.itemWillExpand(1);
    b.browser.reload();
    EXPECT_EQ(rowText(b.browser), "g^0 m^1 rD1^2 rD2^2 rD3^1 rD4^0 ");
    EXPECT_EQ(b.browser.rowOf(0, 1), 4);
    EXPECT_EQ(b.browser.rowOf(1), 5);
    EXPECT_EQ(b.browser.rowOf(2), -1);
}

TEST(AdMetaBrowser, PropertiesOfTheRows)
{
    Browser b("D1+D2,D3");
    b.store.groups.at(0)->comment = "group comment";
    b.store.groups.at(0)->means[0]->membersListed = true;
    auto get = [&](std::uint64_t id, int property) {
        kv::Value v;
        EXPECT_EQ(b.browser.itemData(id, property, v, false), 0);
        return v.asString() ? *v.asString() : v.describe();
    };
    EXPECT_EQ(get(1, 1000), "multi D1..D3");
    EXPECT_EQ(get(2, 1000), "multi D1..D2");
    EXPECT_EQ(get(3, 1000), "D1");
    EXPECT_EQ(get(1, 1001), "group comment");
    EXPECT_EQ(get(3, 1003), "0.05/500");
    const std::string t = timeOfDayText(":", false, 1700000000);
    EXPECT_EQ(get(1, 1002), t + "-" + t);
    EXPECT_EQ(get(3, 1002), t);
    kv::Value v(std::string("new"));
    EXPECT_EQ(b.browser.itemData(2, 1001, v, true), 0);
    EXPECT_EQ(b.store.groups.at(0)->means[0]->name, "new");
    EXPECT_EQ(b.browser.itemData(2, 1000, v, true), -4979);
    EXPECT_EQ(b.browser.itemData(2, 1004, v, false), -4979);
    EXPECT_EQ(b.browser.itemData(99, 1000, v, false), -4979);
    EXPECT_EQ(timeOfDayText(":", true, 0.25).substr(8), ".250");
}

TEST(AdMetaBrowser, SelectionSwitchesGroupsOrMovesTheSweep)
{
    Browser b("A1+A2+A3|B1");
    b.browser.itemSelected(5);  // B1, another group
    EXPECT_EQ(b.store.currentGroup, 1);
    EXPECT_FALSE(b.store.rebuildPending);
    b.browser.itemSelected(3);  // A2: the first group is shown
    EXPECT_EQ(b.store.currentGroup, 0);
    EXPECT_EQ(b.store.focusRecord, 1);
    b.browser.itemSelected(4);  // A3 of the shown group: only the sweep moves
    EXPECT_EQ(b.store.currentGroup, 0);
    EXPECT_EQ(b.store.focusRecord, 2);
    auto& host = kv::HeadlessAlertHost::shared();
    host.clear();
    b.store.locked = true;
    b.browser.itemSelected(5);
    EXPECT_EQ(b.store.currentGroup, 0);
    ASSERT_EQ(host.records().size(), 1u);
    EXPECT_EQ(host.records()[0].request.message, "Sweep cannot be changed at this moment.");
}

TEST(AdMetaBrowser, DoubleClicksMergeAndToggle)
{
    Browser b("C3,A1,B2");
    b.browser.itemDoubleClicked(1);
    EXPECT_EQ(shape(b.store), "A1+B2+C3");
    EXPECT_EQ(rowText(b.browser), "m^0 rA1^1~ rB2^1~ rC3^1~ ");
    // "multi" on a mean group alone in its group: the reload splits it.
    b.browser.itemDoubleClicked(1);
    EXPECT_EQ(shape(b.store), "A1,B2,C3");
    EXPECT_FALSE(b.store.groups.at(0)->means[0]->membersListed);
    Browser t("A1+A2,B1");
    t.browser.itemWillExpand(1);
    t.browser.itemDoubleClicked(2);
    EXPECT_TRUE(t.store.groups.at(0)->means[0]->membersListed);
    t.browser.itemDoubleClicked(2);
    EXPECT_FALSE(t.store.groups.at(0)->means[0]->membersListed);
    Browser c("A1+A2,B1");
    c.browser.itemDoubleClicked(1);  // a larger mean group: nothing merges
    EXPECT_EQ(shape(c.store), "A1+A2,B1");
}

TEST(AdMetaBrowser, DismissSplitsGroupsAndMeanGroups)
{
    Browser b("A1+A2+A3|B1,B2");
    b.select({1});
    EXPECT_TRUE(b.browser.canDismiss());
    messageT query;
    query.code = 30003;
    query.param1 = 31068;
    EXPECT_EQ(b.browser.message(&query), 0);
    b.select({2});
    EXPECT_FALSE(b.browser.canDismiss());  // a record row
    b.select({1, 5});
    EXPECT_FALSE(b.browser.canDismiss());  // two rows
    EXPECT_NE(b.browser.message(&query), 0);
    b.select({1});
    messageT dismiss;
    dismiss.code = 31068;
    EXPECT_EQ(b.browser.message(&dismiss), 0);
    EXPECT_EQ(shape(b.store), "A1|A2|A3|B1,B2");
    b.select({4});  // the group B1,B2
    b.browser.dismiss();
    EXPECT_EQ(shape(b.store), "A1|A2|A3|B1|B2");
    Browser c("A1+A2,B1");
    c.browser.itemWillExpand(1);
    c.select({2});  // the mean group A1+A2 of a larger group
    c.browser.dismiss();
    EXPECT_EQ(shape(c.store), "A1,A2,B1");
}

TEST(AdMetaBrowser, DraggingMovesWithinAStoreAndCopiesBetweenStores)
{
    // A record onto a mean row of the same store: it moves.
    Browser b("A1+A2|B1");
    FakePasteboard pb;
    listT<std::uint64_t> ids(0, 10);
    ids.appendCopy(4);  // B1
    ASSERT_TRUE(b.browser.writeDragItems(ids, &pb));
    ASSERT_EQ(pb.types(), std::vector<std::string>{AdMetaBrowser::metaPasteboardType()});
    EXPECT_EQ(pb.data(AdMetaBrowser::metaPasteboardType()).size(), 8u + 20);
    EXPECT_TRUE(b.browser.acceptDrop(&pb, 1, -1));
    EXPECT_EQ(shape(b.store), "A1+A2+B1");
    EXPECT_TRUE(b.store.groups.at(0)->means[0]->expanded);

    // From another store's window: copied, the other store untouched.
    Browser other("C1|C2");
    listT<std::uint64_t> two(0, 10);
    two.appendCopy(1);
    two.appendCopy(2);
    ASSERT_TRUE(other.browser.writeDragItems(two, &pb));
    EXPECT_TRUE(b.browser.acceptDrop(&pb, 0, -1));
    EXPECT_EQ(shape(other.store), "C1|C2");
    EXPECT_EQ(shape(b.store), "A1+A2+B1|C1|C2");

    // A mean group on empty space: a new group, sorted into place.
    Browser m("B1|A1+A2|C1");
    listT<std::uint64_t> mean(0, 10);
    mean.appendCopy(1);  // the mean group A1+A2 (sorted first)
    ASSERT_TRUE(m.browser.writeDragItems(mean, &pb));
    EXPECT_TRUE(m.browser.acceptDrop(&pb, 0, -1));
    EXPECT_EQ(shape(m.store), "A1+A2|B1|C1");

    // A group onto a row is refused, nothing changes.
    Browser g("A1,A2|B1");
    listT<std::uint64_t> group(0, 10);
    group.appendCopy(1);
    ASSERT_TRUE(g.browser.writeDragItems(group, &pb));
    EXPECT_FALSE(g.browser.acceptDrop(&pb, 4, -1));
    EXPECT_EQ(shape(g.store), "A1,A2|B1");

    // Records of another clock are refused: the drop ends false.
    Browser clock("A1|B1");
    clock.store.groups.at(1)->means[0]->members[0] = record("B1", 4);
    listT<std::uint64_t> rec(0, 10);
    rec.appendCopy(2);
    ASSERT_TRUE(clock.browser.writeDragItems(rec, &pb));
    EXPECT_FALSE(clock.browser.acceptDrop(&pb, 1, -1));
    EXPECT_EQ(shape(clock.store), "A1|B1");
}

TEST(AdMetaBrowser, DropsFromElsewhereAreRefused)
{
    Browser b("A1|B1");
    FakePasteboard pb;
    listT<std::uint64_t> ids(0, 10);
    ids.appendCopy(2);
    ASSERT_TRUE(b.browser.writeDragItems(ids, &pb));
    const auto good = pb.data(AdMetaBrowser::metaPasteboardType());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
    };
    auto edited = [&](std::size_t at, std::uint64_t v, int bytes) {
        auto d = good;
        for (int i = 0; i < bytes; ++i)
            d.at(at + std::size_t(i)) = std::uint8_t(v >> (8 * i));
        return d;
    };
    std::vector<Case> cases = {
        {"another process's drag", edited(0, kv::loadLE64(good.data()) ^ 1, 8)},
        {"a store that is not open", edited(8, 999999, 8)},
        {"a group beyond the store", edited(16, 7, 4)},
        {"a mean group beyond its group", edited(20, 3, 4)},
        {"a record beyond its mean group", edited(24, 3, 4)},
        {"no token at all", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pb.items = {{AdMetaBrowser::metaPasteboardType(), c.data}};
        EXPECT_FALSE(b.browser.acceptDrop(&pb, 0, -1));
        EXPECT_EQ(shape(b.store), "A1|B1");
    }
    // An empty drag of this process changes nothing and succeeds.
    pb.items = {{AdMetaBrowser::metaPasteboardType(), std::vector<std::uint8_t>(good.begin(), good.begin() + 8)}};
    EXPECT_TRUE(b.browser.acceptDrop(&pb, 0, -1));
    EXPECT_EQ(shape(b.store), "A1|B1");
}

TEST(AdMetaBrowser, OptionDropsSpreadOverConsecutiveGroups)
{
    Browser b("A1,A2|B1,B2|C1|D1");
    b.browser.optionKeyHeld = [] { return true; };
    // C1 and D1 onto the first group: C1 to group 0, D1 to group 1.
    FakePasteboard pb;
    listT<std::uint64_t> ids(0, 10);
    ids.appendCopy(8);  // D1
    ids.appendCopy(7);  // C1
    ASSERT_TRUE(b.browser.writeDragItems(ids, &pb));
    EXPECT_TRUE(b.browser.acceptDrop(&pb, 1, -1));
    EXPECT_EQ(shape(b.store), "A1,A2,C1|B1,B2,D1");
    EXPECT_EQ(b.store.currentGroup, 0);
}

}  // namespace
