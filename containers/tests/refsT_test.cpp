/*
 * Checks refsT, a list that owns its elements through pointers, mostly by watching when elements
 * are built and destroyed. Counted logs each destruction by id and keeps a running total of live
 * objects in statics that all tests share. The fixture resets these before a test and expects no
 * live object after it. The tests use them to show the order of destruction, that elements keep
 * their addresses when others are inserted or removed, that copies are deep, and that a failed
 * growth leaves nothing behind.
 */
#include "containers/refsT.h"

#include "containers/matT.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// An element that records its constructions and destructions by id.
struct Counted {
    static inline std::vector<int> destroyed;
    static inline int alive = 0;
    static inline int nextId = 1000;

    int id;
    Counted() : id(nextId++) { ++alive; }
    explicit Counted(int i) : id(i) { ++alive; }
    // A copy takes the id of its source, so the log shows both under the same number; only alive
    // counts them separately.
    Counted(const Counted& o) : id(o.id) { ++alive; }
    Counted& operator=(const Counted&) = default;
    // Virtual, because a list of Counted can hold a Derived and must run its destructor through
    // the base pointer.
    virtual ~Counted()
    {
        --alive;
        destroyed.push_back(id);
    }
};

struct Derived : Counted {
    explicit Derived(int i, bool* gone) : Counted(i), gone_(gone) {}
    ~Derived() override { *gone_ = true; }
    bool* gone_;
};

class RefsT : public ::testing::Test {
protected:
    void SetUp() override
    {
        Counted::destroyed.clear();
        Counted::alive = 0;
        // Default-constructed elements are numbered from 1000, which keeps them apart from the
        // small ids that tests pass in.
        Counted::nextId = 1000;
    }
    // Runs after the locals of the test body are gone, so a leaked element leaves alive above 0
    // and one destroyed twice leaves it below.
    void TearDown() override { EXPECT_EQ(Counted::alive, 0); }

    // Appends one element per id. Emptying the log at the end also drops entries from before the
    // call, so a test has to check earlier destructions first.
    static void fill(refsT<Counted>& r, std::initializer_list<int> ids)
    {
        for (int id : ids)
            r.appendCopy(Counted(id));
        Counted::destroyed.clear();  // the temporaries
    }
    static std::vector<int> ids(const refsT<Counted>& r)
    {
        std::vector<int> v;
        for (std::int64_t i = 0; i < r.count(); ++i)
            v.push_back(r[i].id);
        return v;
    }
};

TEST_F(RefsT, EmptyListAndIndexing)
{
    refsT<Counted> r;
    EXPECT_EQ(r.count(), 0);
    EXPECT_EQ(r.data(), nullptr);
    EXPECT_EQ(r.last(), nullptr);
    EXPECT_EQ(r.at(0), nullptr);
    EXPECT_FALSE(r.isValidIndex(0));

    fill(r, {1, 2, 3});
    EXPECT_EQ(r.at(3), nullptr);
    EXPECT_EQ(r.at(-1), nullptr);
    EXPECT_EQ(r.atChecked(3), nullptr);
    EXPECT_EQ(r.at(2)->id, 3);
    EXPECT_EQ(r.last()->id, 3);
    EXPECT_EQ(r.data()->id, 1);
    const arrayBaseT<Counted>& base = r;
    EXPECT_EQ(base[1].id, 2);
}

TEST_F(RefsT, DestructionClearAndTruncateGoLastFirst)
{
    {
        refsT<Counted> r;
        fill(r, {0, 1, 2});
    }
    EXPECT_EQ(Counted::destroyed, (std::vector<int>{2, 1, 0}));

    refsT<Counted> r;
    fill(r, {0, 1, 2});
    r.clear();
    EXPECT_EQ(Counted::destroyed, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(r.count(), 0);
    EXPECT_EQ(r.data(), nullptr);
    EXPECT_EQ(r.plist.listH.count(), 0);
    // clear() gave up the pointer slots too, so this element makes the list reserve 100 again. It
    // gets id 1000, since ids passed in do not advance nextId, and as element 0 it is the last one
    // destroyed by truncate(0) below.
    r.addNew();
    EXPECT_EQ(r.plist.listH.count(), 100);

    fill(r, {1, 2});
    r.truncate(5);
    EXPECT_TRUE(Counted::destroyed.empty());
    r.truncate(0);
    EXPECT_EQ(Counted::destroyed, (std::vector<int>{2, 1, 1000}));
    EXPECT_EQ(r.plist.listH.count(), 100);  // removing keeps the pointer capacity
}

TEST_F(RefsT, ResizeAddsDefaultsAndRemovesFromTheEnd)
{
    refsT<Counted> r(2);
    EXPECT_EQ(ids(r), (std::vector<int>{1000, 1001}));
    EXPECT_EQ(r.resize(5), 0);
    EXPECT_EQ(ids(r), (std::vector<int>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_EQ(r.resize(1), 0);
    EXPECT_EQ(Counted::destroyed, (std::vector<int>{1004, 1003, 1002, 1001}));
    // A negative length counts as 0 and empties the list.
    r.truncate(-3);
    EXPECT_EQ(r.count(), 0);
}

TEST_F(RefsT, InsertKeepsEveryElementAtItsAddress)
{
    refsT<Counted> r;
    fill(r, {1, 2, 3});
    // The list stores pointers, so an insertion shifts those and leaves the objects where they
    // are; pointers held by callers stay valid.
    Counted* before[3] = {r.at(0), r.at(1), r.at(2)};
    Counted* e = r.insertCopy(Counted(9), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(r.at(0), e);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.at(i + 1), before[i]);

    // An index that is negative or not below the count appends. The list holds 4 elements at the
    // first pass and 6 when index 6 comes up, so that one is exactly the end and 99 lies beyond
    // it.
    for (std::int64_t index : {-1, -7, 6, 99}) {
        Counted* a = r.insertCopy(Counted(int(index)), index);
        EXPECT_EQ(r.last(), a) << index;
    }
    EXPECT_EQ(ids(r), (std::vector<int>{9, 1, 2, 3, -1, -7, 6, 99}));
}

TEST_F(RefsT, RemoveAtDestroysOnlyTheRemovedElement)
{
    refsT<Counted> r;
    fill(r, {1, 2, 3});
    r.removeAt(3);
    r.removeAt(-1);
    EXPECT_EQ(r.count(), 3);
    EXPECT_TRUE(Counted::destroyed.empty());
    Counted* second = r.at(1);
    r.removeAt(0);
    EXPECT_EQ(Counted::destroyed, (std::vector<int>{1}));
    EXPECT_EQ(r.at(0), second);
    EXPECT_EQ(ids(r), (std::vector<int>{2, 3}));
    r.removeLast();
    EXPECT_EQ(ids(r), (std::vector<int>{2}));
}

TEST_F(RefsT, ReplaceAtDestroysTheOldElementAndKeepsTheOthersInPlace)
{
    refsT<Counted> r;
    fill(r, {1, 2, 3});
    Counted* first = r.at(0);
    Counted* third = r.at(2);
    // The list takes ownership only when replaceAt succeeds. After the two rejected indices the
    // object still belongs to the test, which is why the same pointer can be offered again.
    auto* stray = new Counted(9);
    EXPECT_EQ(r.replaceAt(stray, 3), nullptr);
    EXPECT_EQ(r.replaceAt(stray, -1), nullptr);
    EXPECT_TRUE(Counted::destroyed.empty());
    EXPECT_EQ(r.replaceAt(stray, 1), stray);
    EXPECT_EQ(Counted::destroyed, (std::vector<int>{2}));
    EXPECT_EQ(ids(r), (std::vector<int>{1, 9, 3}));
    EXPECT_EQ(r.at(0), first);
    EXPECT_EQ(r.at(1), stray);
    EXPECT_EQ(r.at(2), third);
}

TEST_F(RefsT, CopiesAreDeep)
{
    refsT<Counted> source(0, 7);
    fill(source, {1, 2});
    refsT<Counted> copy(source);
    EXPECT_EQ(ids(copy), (std::vector<int>{1, 2}));
    EXPECT_NE(copy.at(0), source.at(0));
    // The copy has 100 here although the source was built with 7 as its second argument, so that
    // setting does not travel with the elements.
    EXPECT_EQ(copy.plist.increaseNumForExpansion, 100);
    copy[0].id = 50;
    EXPECT_EQ(source[0].id, 1);

    // Copying a list onto itself must not destroy the elements before they have been read.
    copy.copyFrom(copy);
    EXPECT_EQ(ids(copy), (std::vector<int>{50, 2}));

    refsT<Counted> target;
    fill(target, {7, 8, 9});
    target = source;
    EXPECT_EQ(ids(target), (std::vector<int>{1, 2}));
    EXPECT_EQ(Counted::destroyed, (std::vector<int>{9, 8, 7}));

    // nested lists copy at every level
    refsT<refsT<Counted>> outer;
    refsT<Counted>* inner = outer.addNew();
    fill(*inner, {4, 5});
    refsT<refsT<Counted>> outerCopy(outer);
    ASSERT_EQ(outerCopy.count(), 1);
    EXPECT_NE(outerCopy.at(0), inner);
    EXPECT_NE(outerCopy[0].at(0), inner->at(0));
    outerCopy[0][1].id = 55;
    EXPECT_EQ((*inner)[1].id, 5);
}

TEST_F(RefsT, AppendCopiesKeepsTheOldElements)
{
    refsT<Counted> r;
    fill(r, {1, 2, 3});
    refsT<Counted> two;
    fill(two, {4, 5});
    Counted* first = r.at(0);
    EXPECT_EQ(r.appendCopies(two), 0);
    EXPECT_EQ(ids(r), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.at(0), first);

    // The list grows while it is being read, so a loop that ran up to the current count would
    // never end.
    EXPECT_EQ(two.appendCopies(two), 0);  // the elements present at the start, once
    EXPECT_EQ(ids(two), (std::vector<int>{4, 5, 4, 5}));
}

TEST_F(RefsT, HandedOverObjectsAreOwnedAndDestroyedWithTheirOwnDestructor)
{
    bool gone = false;
    {
        refsT<Counted> r;
        fill(r, {1});
        // What is copied here is the pointer, not the object: the list takes over the Derived
        // itself. The log below shows id 2 once, so no second object was made.
        ASSERT_EQ(r.plist.appendCopy(new Derived(2, &gone)), 0);
        EXPECT_EQ(r.count(), 2);
        EXPECT_EQ(r.last()->id, 2);
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(Counted::destroyed, (std::vector<int>{2, 1}));
}

TEST_F(RefsT, FailedGrowthLeavesTheListUnchangedAndNoElementBehind)
{
    refsT<Counted> r;
    // pointer slots that cannot grow past two
    ASSERT_EQ(r.plist.listH.allocate(2, true, new kv_memory::metal), 0);
    fill(r, {1, 2});
    // Both slots are taken, so each of the three calls must destroy the element it could not store
    // and return null. The alive count of 2 afterwards proves it, and the ids show that insertCopy
    // did not shift anything before it failed.
    EXPECT_EQ(r.addNew(), nullptr);
    EXPECT_EQ(r.appendCopy(Counted(3)), nullptr);
    EXPECT_EQ(r.insertCopy(Counted(4), 0), nullptr);
    EXPECT_EQ(ids(r), (std::vector<int>{1, 2}));
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(r.resize(3), 256);

    refsT<Counted> more;
    fill(more, {5});
    // The status of the failed growth is passed on, and the list keeps its two elements with no
    // part of the other list added.
    EXPECT_EQ(r.appendCopies(more), 256);
    EXPECT_EQ(ids(r), (std::vector<int>{1, 2}));
}

TEST_F(RefsT, NestedListsFreeEverythingBeneathThemInnermostLastFirst)
{
    {
        refsT<refsT<Counted>> outer;
        fill(*outer.addNew(), {1, 2});
        fill(*outer.addNew(), {11, 12});
        EXPECT_EQ(Counted::alive, 4);
    }
    // The outer list destroys its second list first, which gives 12, 11, and then the first one,
    // which gives 2, 1.
    EXPECT_EQ(Counted::destroyed, (std::vector<int>{12, 11, 2, 1}));

    // Lists of lists of 8-bit images: every inner list and every image buffer
    // goes with the outer list (a leak or a double free shows in the sanitizer run).
    refsT<refsT<refsT<matTb<unsigned char>>>> buffers;
    for (int k = 0; k < 2; ++k) {
        refsT<refsT<matTb<unsigned char>>>* lists = buffers.addNew();
        ASSERT_NE(lists, nullptr);
        for (int j = 0; j < 3; ++j) {
            refsT<matTb<unsigned char>>* images = lists->addNew();
            ASSERT_NE(images, nullptr);
            ASSERT_NE(images->appendCopy(matTb<unsigned char>(16, 8, true)), nullptr);
            // Puts a default-constructed image beside the 16 x 8 one, so copying and freeing also
            // meet an element that was never given a size.
            ASSERT_NE(images->addNew(), nullptr);
        }
    }
    refsT<refsT<refsT<matTb<unsigned char>>>> copy(buffers);
    EXPECT_EQ(copy[1][2][0].count(), 128);
    EXPECT_NE(copy[1][2][0].data(), buffers[1][2][0].data());
    // Frees one branch by itself and the rest through clear(); the deep copy must keep both of its
    // branches.
    buffers.removeAt(0);
    buffers.clear();
    EXPECT_EQ(copy.count(), 2);
}

} // namespace
