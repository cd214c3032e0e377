// Hash tables and hash lists: growth and shrinking, replacement, removal and
// the finalizers, insertion order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "neuron/ns/src/std/nshashtable.h"
#include "neuron/ns/src/std/nsstring.h"
#include "neuron/ns/src/std/nsutil.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// Drives the hash table and the insertion-ordered hash list with heap-allocated strings and checks
// sizes, bucket counts, order and ownership. The finalizers copy each string into keysFreed or
// valuesFreed before freeing it, so a test can tell exactly which keys and values were given up
// and when. Both fixtures empty these shared logs before constructing their container and destruct
// it afterwards. Two smaller tests cover pointer keys and the choice of bucket count.
std::vector<std::string> keysFreed, valuesFreed;
// The text has to be copied before the free, since the log outlives the string.
void freeKey(nspointer p)
{
    keysFreed.emplace_back(static_cast<char*>(p));
    std::free(p);
}
void freeValue(nspointer p)
{
    valuesFreed.emplace_back(static_cast<char*>(p));
    std::free(p);
}

// Makes a separate heap copy for each use, because the containers release keys and values one by
// one through freeKey and freeValue.
char* dup(const std::string& s)
{
    return ns_ascii_strdup(s.c_str());
}

class NsHashTableTest : public ::testing::Test {
protected:
    NsHashTable table;
    void SetUp() override
    {
        keysFreed.clear();
        valuesFreed.clear();
        ASSERT_EQ(ns_hash_table_construct(&table, ns_ascii_hash, ns_ascii_streq_keys, freeKey, freeValue), NS_NO_ERROR);
    }
    void TearDown() override { ns_hash_table_destruct(&table); }
    // Entry i is "k<i>" with the value "v<i>". For a new key the table takes over both strings;
    // use it only for keys not yet present, since the key string of a repeated insert stays with
    // the caller.
    void insert(int i) { ASSERT_EQ(ns_hash_table_insert(&table, dup("k" + std::to_string(i)), dup("v" + std::to_string(i))), NS_NO_ERROR); }
};

TEST_F(NsHashTableTest, GrowsAndShrinksThroughItsPrimes)
{
    EXPECT_EQ(ns_hash_table_num_buckets(&table), 53u);
    // The table grows when the count reaches three times the buckets: 3 * 53 = 159 and 3 * 193 =
    // 579. One node fewer leaves it as it was.
    const struct {
        int count;
        nssize buckets;
    } steps[] = {{158, 53}, {159, 193}, {578, 193}, {579, 769}};
    int n = 0;
    for (const auto& s : steps) {
        while (n < s.count)
            insert(n++);
        EXPECT_EQ(ns_hash_table_num_buckets(&table), s.buckets) << s.count;
    }
    // Every node has to be found again after two rounds of redistribution.
    for (int i = 0; i < n; ++i) {
        nspointer v = nullptr;
        ASSERT_TRUE(ns_hash_table_lookup(&table, ("k" + std::to_string(i)).c_str(), &v)) << i;
        EXPECT_STREQ(static_cast<char*>(v), ("v" + std::to_string(i)).c_str());
    }
    // 769 buckets hold 579 nodes; removing down to 256 (769 >= 3 * 256) shrinks
    // to the prime nearest 256.
    while (n > 257)
        ASSERT_TRUE(ns_hash_table_remove(&table, ("k" + std::to_string(--n)).c_str()));
    // At 257 nodes 3 * 257 = 771 is still more than 769, so nothing shrinks until the next
    // removal.
    EXPECT_EQ(ns_hash_table_num_buckets(&table), 769u);
    ASSERT_TRUE(ns_hash_table_remove(&table, ("k" + std::to_string(--n)).c_str()));
    // Of the neighbouring primes, 193 is 63 away from 256 and 389 is 133 away.
    EXPECT_EQ(ns_hash_table_num_buckets(&table), 193u);
    EXPECT_EQ(ns_hash_table_size(&table), 256u);
    // Removal went from the highest number down, so k0 to k255 must have survived the shrink.
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(ns_hash_table_contains(&table, ("k" + std::to_string(i)).c_str())) << i;
}

TEST_F(NsHashTableTest, ShrinksFrom193To53At64Nodes)
{
    for (int i = 0; i < 159; ++i)
        insert(i);
    ASSERT_EQ(ns_hash_table_num_buckets(&table), 193u);
    // Leaves 65 nodes, and 3 * 65 = 195 is above 193. Removing k64 makes it 3 * 64 = 192, which
    // triggers the shrink; 53 is closer to 64 than 97 is.
    for (int i = 158; i >= 65; --i)
        ns_hash_table_remove(&table, ("k" + std::to_string(i)).c_str());
    EXPECT_EQ(ns_hash_table_num_buckets(&table), 193u);
    ns_hash_table_remove(&table, "k64");
    EXPECT_EQ(ns_hash_table_num_buckets(&table), 53u);
}

TEST_F(NsHashTableTest, AnExistingKeyKeepsItsNodeAndGetsTheValue)
{
    insert(1);
    // Equal text at a different address, so the table must recognise it by content.
    char* second = dup("k1");
    ASSERT_EQ(ns_hash_table_insert(&table, second, dup("new")), NS_NO_ERROR);
    // The replaced value is finalized at once, while the stored key stays and no key is finalized.
    EXPECT_EQ(valuesFreed, std::vector<std::string>{"v1"});
    EXPECT_TRUE(keysFreed.empty());
    EXPECT_EQ(ns_hash_table_size(&table), 1u);
    nspointer v;
    ASSERT_TRUE(ns_hash_table_lookup(&table, "k1", &v));
    EXPECT_STREQ(static_cast<char*>(v), "new");
    std::free(second); // the given key is the caller's

    EXPECT_FALSE(ns_hash_table_remove(&table, "absent"));
    EXPECT_EQ(valuesFreed.size(), 1u);
    // Preset to a recognisable address to show that a failed lookup leaves the output slot alone.
    nspointer untouched = &v;
    EXPECT_FALSE(ns_hash_table_lookup(&table, "absent", &untouched));
    EXPECT_EQ(untouched, &v);
    insert(2);
    ns_hash_table_destruct(&table);
    // Keys k1 and k2 make two; values v1, "new" and v2 make three.
    EXPECT_EQ(keysFreed.size(), 2u);
    EXPECT_EQ(valuesFreed.size(), 3u);
    // TearDown destructs the table once more, so it needs a constructed one. It stays empty and
    // needs no finalizers.
    ASSERT_EQ(ns_hash_table_construct(&table, ns_ascii_hash, ns_ascii_streq_keys, nullptr, nullptr), NS_NO_ERROR);
}

TEST(NsHashTablePointers, KeysAreFoundOnlyByTheIdenticalPointer)
{
    NsHashTable t;
    ASSERT_EQ(ns_hash_table_construct(&t, ns_pointer_hash, ns_pointer_equal, nullptr, nullptr), NS_NO_ERROR);
    // Two arrays with equal text but different addresses: a content comparison would find b as
    // well.
    char a[] = "same", b[] = "same";
    ASSERT_EQ(ns_hash_table_insert(&t, a, b), NS_NO_ERROR);
    EXPECT_TRUE(ns_hash_table_contains(&t, a));
    EXPECT_FALSE(ns_hash_table_contains(&t, b));
    ns_hash_table_destruct(&t);
}

TEST(NsHashPrime, NearestOfTheList)
{
    const struct {
        // Ties go to the larger prime: 75 is 22 away from both 53 and 97 and gives 97, and 291 is
        // 98 away from both 193 and 389 and gives 389. Counts beyond either end are held to the
        // first or last prime.
        nssize count, prime;
    } cases[] = {{0, 53}, {52, 53}, {74, 53}, {75, 97}, {159, 193}, {256, 193}, {291, 389}, {1610612741, 1610612741},
                 {~nssize(0), 1610612741}};
    for (const auto& c : cases)
        EXPECT_EQ(ns_hash_prime_nearest(c.count), c.prime) << c.count;
}

class NsHashListTest : public ::testing::Test {
protected:
    NsHashList list;
    void SetUp() override
    {
        keysFreed.clear();
        valuesFreed.clear();
        ASSERT_EQ(ns_hash_list_construct(&list, ns_ascii_hash, ns_ascii_streq_keys, freeKey, freeValue), NS_NO_ERROR);
    }
    void TearDown() override { ns_hash_list_destruct(&list); }
    // Walks the list from front to back and copies the keys, so the result stays valid when the
    // list changes.
    std::vector<std::string> order()
    {
        std::vector<std::string> keys;
        for (nshashlistiter i = ns_hash_list_begin(&list); i != ns_hash_list_end(&list); i = ns_hash_list_iter_next(i))
            keys.emplace_back(static_cast<char*>(ns_hash_list_iter_key(i)));
        return keys;
    }
};

TEST_F(NsHashListTest, KeepsInsertionOrderAndFinalizesOnRemoval)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        // 37 and 300 share no factor, so each key from key0 to key299 appears once, in scrambled
        // order: key0, key37, key74. Order by number or by hash would not match it.
        const std::string k = "key" + std::to_string((i * 37) % 300);
        ASSERT_EQ(ns_hash_list_add(&list, dup(k), dup("value of " + k)), NS_NO_ERROR);
        expected.push_back(k);
    }
    EXPECT_EQ(order(), expected);
    nshashlistiter at;
    ASSERT_TRUE(ns_hash_list_find(&list, "key37", &at));
    EXPECT_STREQ(static_cast<char*>(ns_hash_list_iter_value(at)), "value of key37");
    // The new entry goes in front of the iterator, so "before37" takes position 1 and key37 moves
    // to 2.
    ASSERT_EQ(ns_hash_list_insert(&list, at, dup("before37"), dup("b")), NS_NO_ERROR);
    EXPECT_EQ(order()[1], "before37");
    EXPECT_EQ(order()[2], "key37");

    EXPECT_TRUE(ns_hash_list_remove(&list, "key37"));
    EXPECT_EQ(keysFreed, std::vector<std::string>{"key37"});
    EXPECT_EQ(valuesFreed, std::vector<std::string>{"value of key37"});
    // 300 added, one inserted and one removed.
    EXPECT_EQ(ns_hash_list_size(&list), 300u);
    EXPECT_FALSE(ns_hash_list_remove(&list, "key37"));
    // The iterator argument may be null when only presence matters.
    EXPECT_FALSE(ns_hash_list_find(&list, "key37", nullptr));

    ns_hash_list_clear(&list);
    EXPECT_TRUE(ns_hash_list_is_empty(&list));
    // The log already held key37, and clearing adds the 300 entries that were left.
    EXPECT_EQ(keysFreed.size(), 301u);
    EXPECT_EQ(valuesFreed.size(), 301u);
    // A cleared list can be filled again without a new construct.
    ASSERT_EQ(ns_hash_list_add(&list, dup("again"), dup("x")), NS_NO_ERROR);
    EXPECT_EQ(order(), std::vector<std::string>{"again"});
    EXPECT_STREQ(static_cast<char*>(ns_hash_list_iter_key(ns_hash_list_rev_begin(&list))), "again");
}

} // namespace
