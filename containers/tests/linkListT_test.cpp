/*
 * Tests a doubly linked list whose nodes hold the element, a mark and links both ways. A derived
 * list counts calls of the change hook, so each test can state how many notifications an operation
 * sends as well as what it does to the contents. Contents are read by a helper that follows the
 * links from both ends and compares the results with each other and with the stored count. Nodes
 * are also reached directly, to set marks, cut a link or take one out of the list.
 */
#include "containers/linkListT.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A derived list that counts the change notifications.
struct Counted : linkListT<std::string> {
    int changes = 0;
    void changed() override { ++changes; }
};

// Assignment through the template's own operator (it answers a status).
linkListT<std::string>& base(Counted& l)
{
    // The assignment operator that the compiler declares for the derived type hides the
    // template's. Through this reference the template's own is chosen, so its status can be
    // checked and the derived counter is not copied.
    return l;
}

std::vector<std::string> walk(const linkListT<std::string>& l)
{
    std::vector<std::string> v;
    for (auto* n = l.head; n; n = n->next)
        v.push_back(n->value);
    std::vector<std::string> back;
    // Inserting at the front turns the backward walk into forward order, so a wrong previous link
    // shows up as a difference.
    for (auto* n = l.tail; n; n = n->previous)
        back.insert(back.begin(), n->value);
    EXPECT_EQ(v, back) << "the links disagree";
    EXPECT_EQ(std::int64_t(v.size()), l.count());
    return v;
}

Counted make(std::initializer_list<const char*> values)
{
    Counted l;
    for (const char* v : values)
        l.appendCopy(v);
    // Building the list notifies too; starting again from zero lets tests count just their own
    // operations.
    l.changes = 0;
    return l;
}

TEST(LinkedList, EmptyAndSingleElement)
{
    Counted l;
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(l.data(), nullptr);
    EXPECT_EQ(l.last(), nullptr);
    EXPECT_EQ(l.at(0), nullptr);
    EXPECT_FALSE(l.isValidIndex(0));
    // Clearing notifies even when the list is already empty.
    l.clear();
    EXPECT_EQ(l.changes, 1);

    EXPECT_EQ(l.appendCopy("a"), 0);
    EXPECT_EQ(l.changes, 2);
    EXPECT_EQ(l.data(), l.last());
    EXPECT_EQ(l.data(), l.at(0));
    l.sort([](vec2<std::string*>) { return 0; });
    EXPECT_EQ(l.changes, 2);  // nothing to sort, no notification
}

TEST(LinkedList, IndexingWalksFromTheNearerEnd)
{
    Counted l = make({"a", "b", "c", "d"});
    EXPECT_EQ(*l.at(2), "c");
    EXPECT_EQ(*l.at(3), "d");
    EXPECT_EQ(l.at(4), nullptr);
    EXPECT_EQ(l.at(-1), nullptr);
    EXPECT_EQ(l.atChecked(4), nullptr);
    EXPECT_EQ(l[1], "b");

    // Cutting the forward link after "b" shows which way each index walks:
    // index 2 (4 == 2 x 2) comes from the head, index 3 from the tail.
    auto* b = l.nodeAt(1);
    auto* c = b->next;
    b->next = nullptr;
    // The walk from the head goes a, b and then meets the cut link, so the result is null.
    EXPECT_EQ(l.at(2), nullptr);
    EXPECT_EQ(*l.at(3), "d");
    // The link is restored so that the list is whole again before it is destroyed.
    b->next = c;
    EXPECT_EQ(l.changes, 0);  // reading never notifies
}

TEST(LinkedList, AssignmentResetAndTheHookCount)
{
    Counted l = make({"a", "b"});
    // Assigning a list to itself must return before the clearing step, which would otherwise
    // destroy the source.
    EXPECT_EQ(base(l) = l, 0);
    EXPECT_EQ(l.changes, 0);
    EXPECT_EQ(walk(l), (std::vector<std::string>{"a", "b"}));

    Counted target = make({"x"});
    EXPECT_EQ(base(target) = l, 0);
    EXPECT_EQ(target.changes, 2);  // once for the clearing, once after copying
    EXPECT_EQ(walk(target), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(target.data(), l.data());

    // An empty source still causes two notifications, one for clearing and one at the end, which
    // takes the total from 2 to 4.
    base(target) = Counted();
    EXPECT_EQ(target.changes, 4);
    EXPECT_EQ(target.count(), 0);

    linkListT<std::string> copy(l);
    EXPECT_EQ(walk(copy), (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(target.reset(3), 0);
    // The 4 so far, one for clearing and one for each of the three new elements make 8; addNew
    // below brings it to 9.
    EXPECT_EQ(target.changes, 4 + 1 + 3);
    EXPECT_EQ(walk(target), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(*target.addNew(), "");
    EXPECT_EQ(target.changes, 9);
    EXPECT_EQ(target.head->mark, 0);
}

TEST(LinkedList, RemovingNodes)
{
    Counted l = make({"a", "b"});
    // With two elements, index 2 is one past the end. Refused removals give 256 and do not notify.
    EXPECT_EQ(l.removeAt(2), 256);
    EXPECT_EQ(l.removeAt(-1), 256);
    EXPECT_EQ(l.remove(nullptr, true), 256);
    EXPECT_EQ(l.changes, 0);
    EXPECT_EQ(l.removeAt(0), 0);
    EXPECT_EQ(l.changes, 1);
    EXPECT_EQ(l.head, l.tail);
    EXPECT_EQ(*l.data(), "b");

    // Unlinked but kept: the node and its element belong to the caller.
    Counted m = make({"a", "b", "c"});
    auto* middle = m.nodeAt(1);
    EXPECT_EQ(m.remove(middle, false), 0);
    EXPECT_EQ(walk(m), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(middle->value, "b");
    EXPECT_EQ(middle->next, m.tail);  // keeps its old links
    // With the second argument false the list gives the node up, so the test has to delete it.
    delete middle;

    Counted one = make({"z"});
    one.remove(one.head, true);
    EXPECT_EQ(one.head, nullptr);
    EXPECT_EQ(one.tail, nullptr);
    EXPECT_EQ(one.count(), 0);
}

TEST(LinkedList, RemoveMarkedKeepsTheOthersInOrder)
{
    Counted l = make({"a", "b", "c", "d", "e"});
    // The marked nodes are the first, the middle and the last, so both ends must be relinked. The
    // 7 shows that a mark need not be 1.
    l.nodeAt(0)->mark = 1;
    l.nodeAt(2)->mark = 7;
    l.nodeAt(4)->mark = 1;
    l.removeMarked();
    EXPECT_EQ(walk(l), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(l.head->previous, nullptr);
    EXPECT_EQ(l.tail->next, nullptr);
    EXPECT_EQ(l.changes, 3);  // once per removed node
}

TEST(LinkedList, SortRelinksWithoutMovingElements)
{
    auto byText = [](vec2<std::string*> p) { return p.x->compare(*p.y) < 0 ? -1 : (*p.x == *p.y ? 0 : 1); };
    Counted two = make({"b", "a"});
    // The address of the second element; after sorting it must be the first element's address,
    // which shows that nodes are relinked and strings are not copied.
    std::string* a = two.at(1);
    two.sort(byText);
    EXPECT_EQ(walk(two), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(two.data(), a);  // the element did not move
    EXPECT_EQ(two.changes, 1);

    Counted many = make({"m", "c", "x", "a", "q", "c", "b"});
    std::vector<std::string*> before;
    for (auto* n = many.head; n; n = n->next)
        before.push_back(&n->value);
    // Node 3 holds "a", which sorts to the front, so its mark and its address are looked for at
    // the head.
    many.nodeAt(3)->mark = 1;
    many.sort(byText);
    EXPECT_EQ(walk(many), (std::vector<std::string>{"a", "b", "c", "c", "m", "q", "x"}));
    EXPECT_EQ(many.head->mark, 1);  // marks travel with their nodes
    EXPECT_EQ(many.data(), before[3]);

    Counted same = make({"p", "q", "r", "s"});
    same.sort([](vec2<std::string*>) { return 0; });
    // The order of equal elements is not promised, so the test sorts the result and checks only
    // that none was lost or doubled.
    auto rest = walk(same);
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"p", "q", "r", "s"}));
}

TEST(LinkedList, SortOfABrokenListReportsAndChangesNothing)
{
    Counted l = make({"c", "b", "a"});
    l.count_ = 5;  // claims more nodes than the links reach
    testing::internal::CaptureStdout();
    l.sort([](vec2<std::string*> p) { return p.x->compare(*p.y); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "linklistT error!! (n=5)\r");
    // The true count is put back before the walk, which compares it with the number of nodes
    // reached.
    l.count_ = 3;
    EXPECT_EQ(walk(l), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(l.changes, 0);
}

TEST(LinkedList, NodesKeepThe32BitMark)
{
    static_assert(sizeof(linkListT<char>::Container::mark) == 4);
    linkListT<int> l;
    l.appendCopy(1);
    l.head->mark = 0x7fffffff;
    EXPECT_EQ(l.head->mark, 0x7fffffff);
}

}  // namespace
