/*
 * Checks quickSort, which takes an array, its length and a three-way comparator that is handed
 * pointers to two elements. Small arrays pin down the final order of equal keys and the number of
 * comparator calls, larger ones are compared with std::sort. The last test sorts on a thread with
 * a small stack, using a comparator that makes up the values as it is asked. The checks after the
 * join read that comparator's state, so the sort has to call the caller's object and not a copy.
 */
#include "containers/quickSort.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Keyed {
    std::int64_t key;
    char name;
};

int byKey(const Keyed* a, const Keyed* b)
{
    // Compares instead of subtracting, because a 64-bit difference cut down to int can lose its
    // sign or become 0, as for keys 2^32 apart.
    return a->key < b->key ? -1 : (a->key > b->key ? 1 : 0);
}

std::string names(const std::vector<Keyed>& v)
{
    std::string s;
    for (const Keyed& k : v)
        s += k.name;
    return s;
}

// Equal elements change places in a fixed way (the sort is not stable).
TEST(QuickSort, OrderOfEqualElements)
{
    // Indexed by n. Three equal keys a, b, c must come out as b, c, a, so a changed swap sequence
    // fails here although the keys are still in order.
    const char* want[] = {"", "a", "ba", "bca", "cdab", "dceab"};
    for (int n = 0; n <= 5; ++n) {
        std::vector<Keyed> v;
        for (int i = 0; i < n; ++i)
            v.push_back({7, char('a' + i)});
        int calls = 0;
        quickSort(v.data(), v.size(), [&](const Keyed* a, const Keyed* b) {
            ++calls;
            return byKey(a, b);
        });
        EXPECT_EQ(names(v), want[n]) << n << " equal elements";
        if (n < 2) {
            EXPECT_EQ(calls, 0);
        }
    }
}

TEST(QuickSort, ComparatorCallsOnSmallArrays)
{
    struct Case {
        std::vector<std::int64_t> in;
        int calls;
    } cases[] = {{{1, 2}, 5}, {{1, 2, 3}, 11}, {{3, 2, 1}, 12}};
    for (const Case& c : cases) {
        std::vector<std::int64_t> v = c.in;
        int calls = 0;
        bool sameSlotGivesZero = true;
        quickSort(v.data(), v.size(), [&](const std::int64_t* a, const std::int64_t* b) {
            ++calls;
            int r = *a < *b ? -1 : (*a > *b ? 1 : 0);
            if (a == b && r != 0)
                sameSlotGivesZero = false;
            return r;
        });
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        EXPECT_TRUE(sameSlotGivesZero);
    }
    std::int64_t two[] = {9, 4};
    quickSort(two, 2, [](const std::int64_t* a, const std::int64_t* b) { return int(*a - *b); });
    EXPECT_EQ(two[0], 4);
    EXPECT_EQ(two[1], 9);
}

TEST(QuickSort, PointersAreOrderedByWhatTheyPointTo)
{
    double values[] = {5.5, -1, 3, 3, 10, 0};
    std::vector<double*> ptrs;
    for (double& d : values)
        ptrs.push_back(&d);
    quickSort(ptrs.data(), ptrs.size(), [](double* const* a, double* const* b) {
        return **a < **b ? -1 : (**a > **b ? 1 : 0);
    });
    for (std::size_t i = 1; i < ptrs.size(); ++i)
        EXPECT_LE(*ptrs[i - 1], *ptrs[i]);
    EXPECT_EQ(values[0], 5.5);  // the objects themselves stay where they are
    EXPECT_EQ(values[4], 10);
}

TEST(QuickSort, SortsLargerInputsOfEveryShape)
{
    const std::size_t n = 5000;
    std::vector<std::vector<std::int64_t>> inputs(4);
    for (std::size_t i = 0; i < n; ++i) {
        inputs[0].push_back(std::int64_t(i));
        inputs[1].push_back(std::int64_t(n - i));
        // 1013 is prime and does not divide 7919, so this scrambles 0 to 1012 (0, 828, 643, ...)
        // and repeats each value four or five times.
        inputs[2].push_back(std::int64_t((i * 7919) % 1013));
        inputs[3].push_back(42);
    }
    for (auto& v : inputs) {
        auto want = v;
        std::sort(want.begin(), want.end());
        quickSort(v.data(), v.size(), [](const std::int64_t* a, const std::int64_t* b) {
            return *a < *b ? -1 : (*a > *b ? 1 : 0);
        });
        EXPECT_EQ(v, want);
    }
}

// An adversary that decides the values as the sort compares them (McIlroy's
// "killer adversary") makes every partition split off only a few elements.
// The comparator stays consistent, so the sort must finish, and it must do so
// on a small stack: plain recursion into both parts would nest once per
// partition here and overflow it.
struct Adversary {
    // Indexed by the int being sorted, so a value stays with its element when the sort moves it.
    // An entry equal to gas is undecided; gas is n, above the decided values, which run from 0 to
    // at most n - 1.
    std::vector<int> val;
    int gas;
    int solid = 0;
    int candidate = 0;
    explicit Adversary(int n) : val(std::size_t(n), n), gas(n) {}
    int operator()(const int* a, const int* b)
    {
        int x = *a, y = *b;
        // Of two undecided elements one is fixed at the next smallest value, preferably the
        // candidate, the undecided element met last and so probably the pivot. A pivot fixed that
        // low has few elements below it.
        if (val[std::size_t(x)] == gas && val[std::size_t(y)] == gas)
            val[std::size_t(x == candidate ? x : y)] = solid++;
        if (val[std::size_t(x)] == gas)
            candidate = x;
        else if (val[std::size_t(y)] == gas)
            candidate = y;
        return val[std::size_t(x)] - val[std::size_t(y)];
    }
};

struct AdversarialRun {
    std::vector<int> slots;
    Adversary adversary{0};
};

void* sortAdversarially(void* arg)
{
    auto* run = static_cast<AdversarialRun*>(arg);
    quickSort(run->slots.data(), run->slots.size(), run->adversary);
    return nullptr;
}

TEST(QuickSort, AdversarialInputStaysWithinASmallStack)
{
    const int n = 12000;
    AdversarialRun run;
    run.slots.resize(n);
    std::iota(run.slots.begin(), run.slots.end(), 0);
    run.adversary = Adversary(n);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, sortAdversarially, &run), 0);
    // The thread works on run, a local of this test, so the join must come before the checks and
    // before run goes out of scope.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    // Elements that were never decided all still hold n, so neighbours may be equal.
    for (std::size_t i = 1; i < run.slots.size(); ++i)
        ASSERT_LE(run.adversary.val[std::size_t(run.slots[i - 1])], run.adversary.val[std::size_t(run.slots[i])]);
    EXPECT_GT(run.adversary.solid, n / 2);  // the adversary really drove the sort
}

}  // namespace
