// Lists and vectors: order, sorting, moving nodes and the finalizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "neuron/ns/src/std/nslist.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// Elements are small records: a key to sort by and a tag telling them apart.
struct Item {
    // fill() sets the tag to the element's index at insertion, so the tags show where equal keys
    // ended up.
    int key, tag;
};

// Shared by the tests and outliving each of them, so a test that checks it has to clear it first.
std::vector<int> finalized;
// Records the tag and frees nothing, because the elements belong to the fixture's vector.
void finalizeTag(nspointer p)
{
    finalized.push_back(static_cast<Item*>(p)->tag);
}

// A strict comparison: equal keys answer false in both directions, which leaves their order to the
// sort.
nsboolean keyLess(nsconstpointer a, nsconstpointer b)
{
    return static_cast<const Item*>(a)->key < static_cast<const Item*>(b)->key;
}

std::vector<int> tags(const NsList& list)
{
    std::vector<int> out;
    for (nslistiter i = ns_list_begin(&list); i != ns_list_end(&list); i = ns_list_iter_next(i))
        out.push_back(static_cast<Item*>(ns_list_iter_get_object(i))->tag);
    return out;
}

// Fixture whose list nodes point into the items vector. The vector outlives TearDown, so
// finalizers run there can still read the tags.
class NsListTest : public ::testing::Test {
protected:
    NsList list;
    std::vector<Item> items;
    // Constructs the list without destructing an earlier one, so a test that fills twice must call
    // ns_list_destruct in between. Reserving first matters: the list stores addresses of the
    // items, and a growing vector would move them.
    void fill(const std::vector<int>& keys, NsFinalizeFunc finalize = nullptr)
    {
        ns_list_construct(&list, finalize);
        items.clear();
        items.reserve(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            items.push_back({keys[i], int(i)});
            ASSERT_EQ(ns_list_push_back(&list, &items.back()), NS_NO_ERROR);
        }
    }
    // Runs after every test, so each test has to leave a constructed list behind.
    void TearDown() override { ns_list_destruct(&list); }
};

TEST_F(NsListTest, SortingEqualElementsFollowsItsTwoMethods)
{
    // Insertion puts a later element before its equals; the merge keeps the
    // first half ahead of the second.
    fill(std::vector<int>(12, 0));
    ns_list_sort(&list, keyLess);
    // Twelve elements are still sorted by insertion alone, so equal keys come out fully reversed.
    EXPECT_EQ(tags(list), (std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    ns_list_destruct(&list);
    fill(std::vector<int>(13, 0));
    ns_list_sort(&list, keyLess);
    // Thirteen elements are split into 6 and 7. Insertion reverses tags 0 to 5 and 6 to 12
    // separately, and the merge then puts the first half in front.
    EXPECT_EQ(tags(list), (std::vector<int>{5, 4, 3, 2, 1, 0, 12, 11, 10, 9, 8, 7, 6}));
}

TEST_F(NsListTest, SortingOrdersAnyLength)
{
    std::mt19937 random(7);
    // The lengths cover the empty list and both sides of the change of method between 12 and 13.
    // With 50 possible keys, the lists of 100 and 1000 are sure to hold duplicates.
    for (int n : {0, 1, 2, 3, 12, 13, 20, 25, 100, 1000}) {
        std::vector<int> keys(n);
        for (int& k : keys)
            k = int(random() % 50);
        fill(keys);
        ns_list_sort(&list, keyLess);
        std::vector<int> sorted;
        for (nslistiter i = ns_list_begin(&list); i != ns_list_end(&list); i = i->next)
            sorted.push_back(static_cast<Item*>(i->data)->key);
        std::vector<int> expected = keys;
        std::sort(expected.begin(), expected.end());
        // Keys are compared, not tags, because the order of equal elements differs from that of
        // std::sort.
        EXPECT_EQ(sorted, expected) << n;
        EXPECT_EQ(ns_list_size(&list), nssize(n));
        // the links agree backwards too
        nssize back = 0;
        for (nslistiter i = ns_list_rev_begin(&list); i != ns_list_end(&list); i = i->prev)
            ++back;
        EXPECT_EQ(back, nssize(n));
        ns_list_destruct(&list);
    }
    // The loop ended with a destructed list; this one checks two sorted elements and gives
    // TearDown something to destruct.
    fill({1, 2});
    ns_list_sort(&list, keyLess);
    EXPECT_EQ(tags(list), (std::vector<int>{0, 1}));
}

TEST_F(NsListTest, ReverseOffsetsAndAppend)
{
    fill({1, 2, 3, 4, 5});
    ns_list_reverse(&list);
    EXPECT_EQ(tags(list), (std::vector<int>{4, 3, 2, 1, 0}));
    // The list is circular through its end position, so one step back from the first element lands
    // on the end.
    EXPECT_EQ(ns_list_iter_offset(ns_list_begin(&list), -1), ns_list_end(&list));
    EXPECT_EQ(ns_list_iter_offset(ns_list_begin(&list), 2)->data, &items[2]);
    EXPECT_EQ(ns_list_iter_offset(ns_list_begin(&list), 0), ns_list_begin(&list));
    // From the last element, step one reaches the end position and step two the first element: the
    // end counts as a step.
    EXPECT_EQ(ns_list_iter_offset(ns_list_rev_begin(&list), 2), ns_list_begin(&list)); // past the end, around

    std::vector<Item> more{{9, 7}, {9, 8}};
    NsList other;
    ns_list_construct(&other, nullptr);
    ns_list_push_back(&other, &more[0]);
    ns_list_push_back(&other, &more[1]);
    // Appending moves the nodes and leaves the source empty but constructed, so a second append
    // adds nothing and the size stays 7.
    ns_list_append_list(&list, &other);
    EXPECT_EQ(tags(list), (std::vector<int>{4, 3, 2, 1, 0, 7, 8}));
    EXPECT_TRUE(ns_list_is_empty(&other));
    ns_list_append_list(&list, &other);
    EXPECT_EQ(ns_list_size(&list), 7u);
    ns_list_push_back(&other, &more[0]);
    EXPECT_EQ(tags(other), std::vector<int>{7}); // still usable
    ns_list_destruct(&other);
}

TEST_F(NsListTest, MovingBetweenListsOfOtherFinalizersWarns)
{
    nstest::PrintedText printed;
    fill({1}, finalizeTag);
    NsList other;
    ns_list_construct(&other, nullptr);
    // The warning depends on the finalizers alone, for the list being appended is empty.
    ns_list_append_list(&list, &other);
    EXPECT_NE(printed.take().find("(level::caution)** ns::ns/src/std/nslist::__FUNCTION__()::"), std::string::npos);
    ns_list_destruct(&other);
    // TearDown still finalizes the one element after this line, so the next user of the record
    // cannot rely on finding it empty.
    finalized.clear();
}

TEST_F(NsListTest, TheFinalizerSeesEveryRemovedElementOnce)
{
    finalized.clear();
    fill({0, 0, 0, 0}, finalizeTag);
    ns_list_pop_front(&list);
    // With tag 0 popped the list is 1, 2, 3, and the second element is tag 2.
    ns_list_erase(&list, ns_list_iter_next(ns_list_begin(&list)));
    EXPECT_EQ(finalized, (std::vector<int>{0, 2}));
    ns_list_sort(&list, keyLess);
    ns_list_reverse(&list);
    EXPECT_EQ(finalized.size(), 2u); // moving is not removing
    // Sorting the equal keys turned 1, 3 into 3, 1 and reversing restored 1, 3; clearing finalizes
    // from the front, hence 1 before 3.
    ns_list_clear(&list);
    EXPECT_EQ(finalized, (std::vector<int>{0, 2, 1, 3}));
    EXPECT_TRUE(ns_list_is_empty(&list));
    EXPECT_EQ(ns_list_begin(&list), ns_list_end(&list));
    finalized.clear();
}

std::vector<intptr_t> vfinalized;
// The vector's elements are numbers cast to pointers, so they are recorded as numbers and never
// dereferenced.
void finalizeNumber(nspointer p)
{
    vfinalized.push_back(reinterpret_cast<intptr_t>(p));
}

TEST(NsVector, GrowsByHalfAndResizesAsTold)
{
    vfinalized.clear();
    NsVector v;
    ASSERT_EQ(ns_vector_construct(&v, 0, finalizeNumber), NS_NO_ERROR);
    // A capacity of 0 allocates nothing until the first element is pushed.
    EXPECT_EQ(v.begin, nullptr);
    EXPECT_EQ(ns_vector_size(&v), 0u);
    std::vector<nssize> capacities;
    for (intptr_t i = 1; i <= 12; ++i) {
        ASSERT_EQ(ns_vector_push_back(&v, reinterpret_cast<nspointer>(i)), NS_NO_ERROR);
        if (capacities.empty() || capacities.back() != ns_vector_capacity(&v))
            capacities.push_back(ns_vector_capacity(&v));
    }
    // The steps fit c + c / 2 + 1 in whole numbers: 4 grows to 4 + 2 + 1 = 7, and 7 to 7 + 3 + 1 =
    // 11. The added 1 is what gets an empty vector off 0.
    EXPECT_EQ(capacities, (std::vector<nssize>{1, 2, 4, 7, 11, 17}));
    EXPECT_EQ(ns_vector_at(&v, 11), reinterpret_cast<nspointer>(12));

    // Resizing upwards changes the capacity and leaves the 12 elements. Resizing downwards
    // finalizes what is cut off, in order, yet the capacity is still 40 after a resize to 0.
    ASSERT_EQ(ns_vector_resize(&v, 40), NS_NO_ERROR);
    EXPECT_EQ(ns_vector_size(&v), 12u);
    EXPECT_EQ(ns_vector_capacity(&v), 40u);
    ASSERT_EQ(ns_vector_resize(&v, 10), NS_NO_ERROR);
    EXPECT_EQ(vfinalized, (std::vector<intptr_t>{11, 12}));
    ASSERT_EQ(ns_vector_resize(&v, 0), NS_NO_ERROR);
    EXPECT_EQ(vfinalized.size(), 12u);
    EXPECT_EQ(ns_vector_capacity(&v), 40u);

    ns_vector_push_back(&v, reinterpret_cast<nspointer>(99));
    ns_vector_clear(&v);
    EXPECT_EQ(vfinalized.back(), 99);
    // Unlike a resize to 0, clearing gives up the storage too, and the vector can be pushed to
    // again without a new construct.
    EXPECT_EQ(v.begin, nullptr);
    ASSERT_EQ(ns_vector_push_back(&v, reinterpret_cast<nspointer>(5)), NS_NO_ERROR);
    ns_vector_destruct(&v);
    EXPECT_EQ(vfinalized.back(), 5);

    ASSERT_EQ(ns_vector_construct(&v, 3, nullptr), NS_NO_ERROR);
    EXPECT_EQ(ns_vector_capacity(&v), 3u);
    EXPECT_EQ(ns_vector_size(&v), 0u);
    ns_vector_destruct(&v);
}

} // namespace
