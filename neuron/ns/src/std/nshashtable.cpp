#define NS_MODULE "ns/src/std/nshashtable"
#include "neuron/ns/src/std/nshashtable.h"

#include <cstdlib>

#include "neuron/ns/src/std/nsprint.h"

namespace {

const nssize kPrimes[] = {53,       97,       193,       389,       769,       1543,      3079,
                          6151,     12289,    24593,     49157,     98317,     196613,    393241,
                          786433,   1572869,  3145739,   6291469,   12582917,  25165843,  50331653,
                          100663319, 201326611, 402653189, 805306457, 1610612741};
constexpr nssize kNumPrimes = sizeof kPrimes / sizeof kPrimes[0];

inline nssize bucketOfHash(nsuint h, nssize num_buckets)
{
    return h < num_buckets ? h : h % num_buckets;
}

inline nssize bucketOf(const NsHashTable* table, nsconstpointer key)
{
    return bucketOfHash(table->hash(key), table->num_buckets);
}

NsHashTableNode** newBuckets(nssize count)
{
    return static_cast<NsHashTableNode**>(std::calloc(count, sizeof(NsHashTableNode*)));
}

void resizeIfNeeded(NsHashTable* table)
{
    const nssize b = table->num_buckets, n = table->num_nodes;
    if (!(b >= 3 * n || n >= 3 * b))
        return;
    const nssize count = ns_hash_prime_nearest(nsuint(n));
    if (count == b)
        return;
    NsHashTableNode** buckets = newBuckets(count);
    if (!buckets)
        return; // keeps working with the buckets it has
    for (nssize i = 0; i < b; ++i) {
        for (NsHashTableNode* node = table->buckets[i]; node;) {
            NsHashTableNode* const next = node->next;
            const nssize j = bucketOfHash(node->hash, count);
            node->next = buckets[j];
            buckets[j] = node;
            node = next;
        }
    }
    std::free(table->buckets);
    table->buckets = buckets;
    table->num_buckets = count;
}

} // namespace

nssize ns_hash_prime_nearest(nssize c)
{
    if (c < kPrimes[0])
        return kPrimes[0];
    if (c >= kPrimes[kNumPrimes - 1])
        return kPrimes[kNumPrimes - 1];
    nssize i = 0;
    while (kPrimes[i + 1] <= c)
        ++i;
    const nssize p = kPrimes[i], q = kPrimes[i + 1];
    return c - p < q - c ? p : q;
}

nserror ns_hash_table_construct(NsHashTable* table, NsHashFunc hash, NsEqualFunc equal,
                                NsFinalizeFunc key_finalize, NsFinalizeFunc value_finalize)
{
    table->hash = hash;
    table->equal = equal;
    table->key_finalize = key_finalize;
    table->value_finalize = value_finalize;
    table->num_nodes = 0;
    table->num_buckets = kPrimes[0];
    table->buckets = newBuckets(table->num_buckets);
    if (!table->buckets) {
        table->num_buckets = 0;
        return ns_error_nomem();
    }
    return NS_NO_ERROR;
}

void ns_hash_table_destruct(NsHashTable* table)
{
    for (nssize i = 0; i < table->num_buckets; ++i) {
        for (NsHashTableNode* node = table->buckets[i]; node;) {
            NsHashTableNode* const next = node->next;
            if (table->key_finalize)
                table->key_finalize(node->key);
            if (table->value_finalize)
                table->value_finalize(node->value);
            std::free(node);
            node = next;
        }
    }
    std::free(table->buckets);
    table->buckets = nullptr;
    table->num_buckets = table->num_nodes = 0;
}

nserror ns_hash_table_insert(NsHashTable* table, nspointer key, nspointer value)
{
    const nsuint h = table->hash(key);
    const nssize i = bucketOfHash(h, table->num_buckets);
    for (NsHashTableNode* node = table->buckets[i]; node; node = node->next) {
        if (table->equal(key, node->key)) {
            if (table->value_finalize)
                table->value_finalize(node->value);
            node->value = value;
            return NS_NO_ERROR;
        }
    }
    auto* node = static_cast<NsHashTableNode*>(std::malloc(sizeof(NsHashTableNode)));
    if (!node)
        return ns_error_nomem();
    node->key = key;
    node->value = value;
    node->hash = h;
    node->next = table->buckets[i];
    table->buckets[i] = node;
    ++table->num_nodes;
    resizeIfNeeded(table);
    return NS_NO_ERROR;
}

nsboolean ns_hash_table_remove(NsHashTable* table, nsconstpointer key)
{
    NsHashTableNode** link = &table->buckets[bucketOf(table, key)];
    for (; *link; link = &(*link)->next) {
        NsHashTableNode* const node = *link;
        if (table->equal(key, node->key)) {
            *link = node->next;
            if (table->key_finalize)
                table->key_finalize(node->key);
            if (table->value_finalize)
                table->value_finalize(node->value);
            std::free(node);
            --table->num_nodes;
            resizeIfNeeded(table);
            return NS_TRUE;
        }
    }
    return NS_FALSE;
}

nsboolean ns_hash_table_lookup(const NsHashTable* table, nsconstpointer key, nspointer* value)
{
    for (NsHashTableNode* node = table->buckets[bucketOf(table, key)]; node; node = node->next) {
        if (table->equal(key, node->key)) {
            if (value)
                *value = node->value;
            return NS_TRUE;
        }
    }
    return NS_FALSE;
}

nsboolean ns_hash_table_contains(const NsHashTable* table, nsconstpointer key)
{
    return ns_hash_table_lookup(table, key, nullptr);
}

// ---- hash lists ----

nserror ns_hash_list_construct(NsHashList* list, NsHashFunc hash, NsEqualFunc equal,
                               NsFinalizeFunc key_finalize, NsFinalizeFunc value_finalize)
{
    ns_list_construct(&list->list, nullptr);
    list->key_finalize = key_finalize;
    list->value_finalize = value_finalize;
    return ns_hash_table_construct(&list->hash, hash, equal, nullptr, nullptr);
}

void ns_hash_list_clear(NsHashList* list)
{
    // Every entry goes, first to last: the inner table is emptied at once
    // rather than key by key.
    while (!ns_list_is_empty(&list->list)) {
        nslistiter const first = ns_list_begin(&list->list);
        NsHashListEntry* const entry = ns_hash_list_iter_entry(first);
        if (list->key_finalize)
            list->key_finalize(entry->key);
        if (list->value_finalize)
            list->value_finalize(entry->value);
        ns_list_erase(&list->list, first); // the entry shares the node's block

    }
    NsHashTable* const t = &list->hash;
    for (nssize i = 0; i < t->num_buckets; ++i)
        for (NsHashTableNode* node = t->buckets[i]; node;) {
            NsHashTableNode* const next = node->next;
            std::free(node);
            node = next;
        }
    t->num_nodes = 0;
    if (t->num_buckets != 53) {
        if (auto* buckets = newBuckets(53)) {
            std::free(t->buckets);
            t->buckets = buckets;
            t->num_buckets = 53;
            return;
        }
    }
    for (nssize i = 0; i < t->num_buckets; ++i)
        t->buckets[i] = nullptr;
}

void ns_hash_list_destruct(NsHashList* list)
{
    ns_hash_list_clear(list);
    ns_hash_table_destruct(&list->hash);
}

namespace {
// An entry and its list node in one block, the node first.
struct EntryBlock {
    NsListNode node;
    NsHashListEntry entry;
};
} // namespace

nserror ns_hash_list_insert(NsHashList* list, nshashlistiter position, nspointer key, nspointer value)
{
    auto* block = static_cast<EntryBlock*>(std::malloc(sizeof(EntryBlock)));
    if (!block)
        return ns_error_nomem();
    block->entry.key = key;
    block->entry.value = value;
    block->node.data = &block->entry;
    _ns_list_link(&list->list, position, &block->node);
    const nserror e = ns_hash_table_insert(&list->hash, key, &block->node);
    if (ns_is_error(e))
        ns_list_erase(&list->list, &block->node); // the list has no finalizer
    return e;
}

nserror ns_hash_list_add(NsHashList* list, nspointer key, nspointer value)
{
    return ns_hash_list_insert(list, ns_list_end(&list->list), key, value);
}

nsboolean ns_hash_list_find(const NsHashList* list, nsconstpointer key, nshashlistiter* position)
{
    nspointer node;
    if (!ns_hash_table_lookup(&list->hash, key, &node))
        return NS_FALSE;
    if (position)
        *position = static_cast<nshashlistiter>(node);
    return NS_TRUE;
}

nshashlistiter ns_hash_list_erase(NsHashList* list, nshashlistiter position)
{
    NsHashList* const hl = list;
    NsHashListEntry* const node = ns_hash_list_iter_entry(position);
    ns_verify( ns_hash_table_remove( &hl->hash, node->key ) );
    if (list->key_finalize)
        list->key_finalize(node->key);
    if (list->value_finalize)
        list->value_finalize(node->value);
    return ns_list_erase(&list->list, position); // the entry shares the node's block
}

nsboolean ns_hash_list_remove(NsHashList* list, nsconstpointer key)
{
    nshashlistiter position;
    if (!ns_hash_list_find(list, key, &position))
        return NS_FALSE;
    ns_hash_list_erase(list, position);
    return NS_TRUE;
}
