/*
 * Tests a list that keeps a count of used elements apart from its capacity, which is the size of
 * the heapT array inside it. The tests read that inner array directly to see when memory grows,
 * moves or is given back. Lowering the count keeps capacity and old bytes, while clearing releases
 * the memory but keeps the backend. Appending, inserting and resizing all depend on the same
 * growth, so a storage kind that cannot be resized limits the list to its first capacity.
 */
#include "containers/listT.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "containers/geometry.h"

namespace {

std::vector<int> contents(const listT<int>& l)
{
    std::vector<int> v;
    for (std::int64_t i = 0; i < l.count(); ++i)
        v.push_back(l[i]);
    return v;
}

// Three elements in a list with default settings, whose first append makes room for 1000. Later
// checks of a capacity of 1000 rely on that.
listT<int> abc()
{
    listT<int> l;
    for (int v : {1, 2, 3})
        l.appendCopy(v);
    return l;
}

TEST(ListT, NewListHoldsNothing)
{
    listT<int> l;
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(l.data(), nullptr);
    EXPECT_EQ(l.at(0), nullptr);
    EXPECT_EQ(l.last(), nullptr);
    EXPECT_FALSE(l.isValidIndex(0));
    EXPECT_EQ(l.listH.memoryModule_, nullptr);
    EXPECT_EQ(l.metalBuffer(), nullptr);
}

TEST(ListT, InitialCapacityServesTheFirstAppends)
{
    listT<int> l(20, 7);
    EXPECT_EQ(l.count(), 0);
    // The pointer is null while the count is 0, even though room for 20 elements is already there;
    // the inner array gives the real address.
    EXPECT_EQ(l.data(), nullptr);
    ASSERT_EQ(l.listH.count(), 20);
    int* memory = l.listH.data();
    EXPECT_EQ(memory[19], 0);  // zero-filled
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(l.appendCopy(i), 0);
    EXPECT_EQ(l.listH.count(), 20);
    EXPECT_EQ(l.data(), memory);
    // The 21st element no longer fits. The candidates are 20 + 7 = 27 and 20 + 10 = 30, and the
    // larger is taken.
    l.appendCopy(20);
    EXPECT_EQ(l.listH.count(), 30);  // half the capacity is more than the step
    EXPECT_EQ(l.count(), 21);
    EXPECT_EQ(l[20], 20);
    EXPECT_EQ(l[0], 0);
}

TEST(ListT, AppendedElementsWithVirtualFunctionsAreWholeObjects)
{
    // Within a zero-filled capacity and after growth: each element is the
    // object appended, its table of virtual functions included.
    using Rect = rectT<double>;
    const Rect r(1, 2, 3, 4);
    // Room for two with a step of two: the third element grows the list to 4 and the fifth to 6,
    // so both cleared and moved memory are covered.
    listT<Rect> l(2, 2);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(l.appendCopy(r), 0);
    ASSERT_EQ(l.count(), 5);
    for (std::int64_t i = 0; i < l.count(); ++i) {
        // Comparing raw bytes includes the hidden pointer to the virtual functions, which a
        // comparison of fields would miss.
        EXPECT_EQ(std::memcmp(static_cast<const void*>(l.at(i)), static_cast<const void*>(&r), sizeof(Rect)), 0) << i;
        EXPECT_EQ(l.at(i)->adjustX().right(), 4);
    }
}

TEST(ListT, CapacityGrowsByTheStepOrHalfItselfOrToTheRequest)
{
    struct Case {
        std::int64_t growth, first, second, capacityAfterFirst, capacityAfterSecond;
    };
    // The new capacity is the largest of the old one plus the step, the old one plus half of it,
    // and the request. From 5000 with step 100 these are 5100, 7500 and 5001, so 7500; with step
    // 3000 the first is 8000 and wins. A request within the capacity changes nothing.
    const Case cases[] = {
        {1000, 1, 2500, 1000, 2500},
        {1000, 1, 1001, 1000, 2000},
        {1000, 1000, 1000, 1000, 1000},
        {100, 5000, 5001, 5000, 7500},
        {3000, 5000, 5001, 5000, 8000},
        {0, 3, 4, 3, 4},  // no step: half the capacity, or what is asked
        {0, 10, 11, 10, 15},
        {-5, 3, 9, 3, 9},
    };
    for (const Case& c : cases) {
        listT<double> l(0, c.growth);
        ASSERT_EQ(l.resize(c.first, false), 0);
        EXPECT_EQ(l.listH.count(), c.capacityAfterFirst) << c.growth;
        ASSERT_EQ(l.resize(c.second, false), 0);
        EXPECT_EQ(l.listH.count(), c.capacityAfterSecond) << c.growth;
        EXPECT_EQ(l.count(), c.second);
    }
}

// A list appended to one element at a time moves a number of times that grows
// with the logarithm of its length (each move copies the whole list), and its
// spare capacity stays below half its length.
TEST(ListT, AppendingOneAtATimeGrowsGeometrically)
{
    for (std::int64_t growth : {1000, 1, 0}) {
        listT<std::int64_t> l(0, growth);
        std::int64_t capacity = 0, growths = 0;
        for (std::int64_t i = 0; i < 1000000; ++i) {
            ASSERT_EQ(l.appendCopy(i), 0);
            if (l.listH.count() != capacity) {
                capacity = l.listH.count();
                ++growths;
            }
        }
        // Growing by half each time, about 34 growths multiply a capacity by a million, and the
        // small first steps add a few. A fixed step of 1000 would need a thousand.
        EXPECT_LE(growths, 40) << growth;
        EXPECT_LE(capacity, l.count() + l.count() / 2 + 1000) << growth;
        EXPECT_EQ(l[999999], 999999);
    }
}

TEST(ListT, LoweringTheCountKeepsCapacityAndOldBytes)
{
    listT<int> l;
    for (int i = 0; i < 10; ++i)
        l.appendCopy(i + 1);
    // The clear flag does nothing when the count goes down: the old values 4 to 10 come back with
    // the next resize.
    EXPECT_EQ(l.resize(3, true), 0);
    EXPECT_EQ(l.count(), 3);
    EXPECT_EQ(l.listH.count(), 1000);
    EXPECT_EQ(l.resize(10, false), 0);
    EXPECT_EQ(contents(l), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    l.resize(3, false);
    // Growing with the flag zeroes places 3 to 9, though the capacity was there all along.
    l.resize(10, true);
    EXPECT_EQ(contents(l), (std::vector<int>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));

    int* memory = l.data();
    EXPECT_EQ(l.resize(10, true), 0);  // the current count changes nothing
    EXPECT_EQ(l[1], 2);
    // A negative count is taken as zero. The memory stays, as the unchanged address below shows.
    EXPECT_EQ(l.resize(-4, false), 0);
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(l.data(), nullptr);
    EXPECT_EQ(l.listH.count(), 1000);
    l.resize(2, false);
    EXPECT_EQ(l.data(), memory);
}

TEST(ListT, ClearGrowingWithinCapacityZeroesOnlyTheNewPlaces)
{
    listT<int> l;
    l.appendCopy(4);
    l.appendCopy(5);
    // Written through the inner array, past the count of 2, so that the resize has something to
    // clear.
    l.listH[2] = 99;  // stale bytes in the spare capacity
    ASSERT_EQ(l.resize(5, true), 0);
    EXPECT_EQ(l.listH.count(), 1000);
    EXPECT_EQ(contents(l), (std::vector<int>{4, 5, 0, 0, 0}));
}

TEST(ListT, ClearGivesMemoryBackAndKeepsTheStorageKind)
{
    listT<int> l(0, 50);
    l.appendCopy(1);
    kv_memory::base* backend = l.listH.memoryModule_;
    // Unlike a resize to zero, this drops the capacity too. The step survives, so the next append
    // makes room for 50 again.
    l.clear();
    EXPECT_EQ(l.count(), 0);
    EXPECT_EQ(l.data(), nullptr);
    EXPECT_EQ(l.listH.count(), 0);
    EXPECT_EQ(l.listH.memoryModule_, backend);
    l.appendCopy(2);
    EXPECT_EQ(l.listH.count(), 50);
    EXPECT_EQ(l.listH.memoryModule_, backend);
    EXPECT_EQ(l[0], 2);
}

TEST(ListT, InsertAndRemove)
{
    struct Case {
        std::int64_t index;
        std::vector<int> expected;
    };
    // An index from 0 to the count inserts before that place; anything outside, negative or too
    // large, appends.
    const Case inserts[] = {
        {0, {9, 1, 2, 3}}, {1, {1, 9, 2, 3}}, {3, {1, 2, 3, 9}},
        {-1, {1, 2, 3, 9}}, {-9, {1, 2, 3, 9}}, {7, {1, 2, 3, 9}},
    };
    for (const Case& c : inserts) {
        listT<int> l = abc();
        ASSERT_EQ(l.insertCopy(9, c.index), 0);
        EXPECT_EQ(contents(l), c.expected) << c.index;
    }
    // Here an index outside the list, such as 3 with three elements, removes nothing.
    const Case removals[] = {
        {1, {1, 3}}, {0, {2, 3}}, {2, {1, 2}}, {3, {1, 2, 3}}, {-1, {1, 2, 3}},
    };
    for (const Case& c : removals) {
        listT<int> l = abc();
        l.removeAt(c.index);
        EXPECT_EQ(contents(l), c.expected) << c.index;
        EXPECT_EQ(l.listH.count(), 1000);
    }

    // appending an element of the list itself, while the list has to grow
    listT<int> full(0, 1);
    full.appendCopy(5);
    // The argument refers to memory inside the list, which growing may move. With a step of 1 the
    // list is full at each call, so the value has to survive the move.
    ASSERT_EQ(full.appendCopy(full[0]), 0);
    ASSERT_EQ(full.insertCopy(full[1], 0), 0);
    EXPECT_EQ(contents(full), (std::vector<int>{5, 5, 5}));
}

TEST(ListT, AppendElementsAndFill)
{
    listT<int> l;
    for (int i = 0; i < 10; ++i)
        l.appendCopy(i);
    int src[4] = {40, 41, 42, 43};
    ASSERT_EQ(l.appendElements(vecT<int>(src, 4)), 0);
    EXPECT_EQ(l.count(), 14);
    EXPECT_EQ(l[9], 9);
    EXPECT_EQ(l[10], 40);
    EXPECT_EQ(l[13], 43);
    // from a strided view
    int wide[6] = {1, 0, 2, 0, 3, 0};
    // Three elements taken two apart are 1, 2 and 3; they land at places 14 to 16.
    l.appendElements(vecTinterval<int>(wide, 3, 2));
    EXPECT_EQ(*l.last(), 3);
    EXPECT_EQ(l[15], 2);

    listT<int> f = abc();
    // Place 3 is just past the count, so fill has to leave it alone.
    f.listH[3] = -1;
    f.fill(7);
    EXPECT_EQ(contents(f), (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(f.listH[3], -1);
}

TEST(ListT, CopiesAndAssignments)
{
    listT<int> source = abc();
    listT<int> copy(source);
    EXPECT_EQ(copy.count(), 3);
    EXPECT_EQ(copy.listH.count(), 1000);
    EXPECT_NE(copy.data(), source.data());
    copy.appendCopy(4);
    copy[0] = 100;
    EXPECT_EQ(source.count(), 3);
    EXPECT_EQ(source[0], 1);

    listT<int> target(0, 5);
    for (int i = 0; i < 7; ++i)
        target.appendCopy(-i);
    // Raising the count and lowering it again leaves a capacity of 2000 with 7 elements, so the
    // assignment has a larger capacity to replace.
    target.resize(2000, false);
    target.resize(7, false);
    ASSERT_EQ(target.listH.count(), 2000);
    // Assignment takes over the source's capacity and step along with its elements, so 2000
    // becomes 1000 and the step 5 becomes 1000.
    target = source;
    EXPECT_EQ(target.count(), 3);
    EXPECT_EQ(target.listH.count(), 1000);
    EXPECT_EQ(target.increaseNumForExpansion, 1000);
    EXPECT_EQ(contents(target), (std::vector<int>{1, 2, 3}));
}

TEST(ListT, FixedSizeStorageCannotGrow)
{
    listT<int> l;
    // Memory is set up behind the list's back: the capacity becomes 2 while the count stays 0. The
    // inner array owns the new backend.
    l.listH.allocate(2, true, new kv_memory::fileMapped);
    ASSERT_EQ(l.listH.memoryModule_->kind(), 2);
    EXPECT_EQ(l.appendCopy(1), 0);
    EXPECT_EQ(l.appendCopy(2), 0);
    // Two elements fill the mapped file. A third needs a resize, which this storage refuses with
    // 270, and the count must not have been raised by then.
    EXPECT_EQ(l.appendCopy(3), 270);
    int more[2] = {3, 4};
    EXPECT_EQ(l.appendElements(vecT<int>(more, 2)), 270);
    EXPECT_EQ(l.insertCopy(3, 0), 270);
    EXPECT_EQ(contents(l), (std::vector<int>{1, 2}));

    // an assignment the fixed storage cannot take keeps the list as it was
    listT<int> big = abc();
    l = big;
    EXPECT_EQ(contents(l), (std::vector<int>{1, 2}));
}

} // namespace
