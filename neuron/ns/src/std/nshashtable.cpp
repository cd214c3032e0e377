// Provides a chained hash table, a pool of small memory blocks, and a hash list that keeps entries
// in list order and finds them by key. The table stores the hash in its nodes, so a resize only
// relinks them, without hashing a key or moving a node. The hash list depends on that: its table
// nodes lie inside its own entry blocks, so it links and unlinks them itself instead of calling
// the table's insert and remove. Entry blocks come from the heap or from a pool, which recycles
// them by size and frees its chunks only when destructed.
#define NS_MODULE "ns/src/std/nshashtable"
#include "neuron/ns/src/std/nshashtable.h"

#include <cstdlib>

#include "neuron/ns/src/std/nsprint.h"

namespace {

// Bucket counts in ascending order, which the scan in ns_hash_prime_nearest needs. The 53 written
// out in ns_hash_list_clear is this first entry.
const nssize kPrimes[] = {53,       97,       193,       389,       769,       1543,      3079,
                          6151,     12289,    24593,     49157,     98317,     196613,    393241,
                          786433,   1572869,  3145739,   6291469,   12582917,  25165843,  50331653,
                          100663319, 201326611, 402653189, 805306457, 1610612741};
constexpr nssize kNumPrimes = sizeof kPrimes / sizeof kPrimes[0];

// The remainder of a 32-bit hash by a 32-bit bucket count through the
// count's magic number: two multiplications, exact for every such pair.
inline nsuint64 magicOf(nssize num_buckets)
{
    // This is 2^64 / num_buckets rounded up. A count of 0, a table without buckets, gives 0
    // instead of a division by zero.
    return num_buckets ? ~nsuint64(0) / num_buckets + 1 : 0;
}

inline nssize bucketOfHash(nsuint h, nssize num_buckets, nsuint64 magic)
{
    if (h < num_buckets)
        return h;
    // With h = 60 and 53 buckets, low holds the fraction 7/53 scaled to 64 bits, and 53 times that
    // has 7 above bit 64. The magic must belong to this very count, so the two fields are changed
    // together.
    const nsuint64 low = magic * h;
    return nssize((static_cast<unsigned __int128>(low) * num_buckets) >> 64);
}

inline nssize bucketOfHash(nsuint h, const NsHashTable* table)
{
    return bucketOfHash(h, table->num_buckets, table->bucket_magic);
}

inline nssize bucketOf(const NsHashTable* table, nsconstpointer key)
{
    return bucketOfHash(table->hash(key), table);
}

NsHashTableNode** newBuckets(nssize count)
{
    // Zeroed memory makes each bucket an empty chain.
    return static_cast<NsHashTableNode**>(std::calloc(count, sizeof(NsHashTableNode*)));
}

// Keeps nodes and buckets within a factor of three of each other. With 53 buckets the table grows
// at 159 nodes, to 193, the listed prime nearest 159. It shrinks back to 53 once 64 nodes are
// left, as 193 >= 3 * 64.
void resizeIfNeeded(NsHashTable* table)
{
    const nssize b = table->num_buckets, n = table->num_nodes;
    if (!(b >= 3 * n || n >= 3 * b))
        return;
    const nssize count = ns_hash_prime_nearest(nsuint(n));
    // With 17 nodes or fewer in 53 buckets the test above holds on every call; this return avoids
    // a pointless rebuild.
    if (count == b)
        return;
    NsHashTableNode** buckets = newBuckets(count);
    if (!buckets)
        return; // keeps working with the buckets it has
    const nsuint64 magic = magicOf(count);
    for (nssize i = 0; i < b; ++i) {
        for (NsHashTableNode* node = table->buckets[i]; node;) {
            NsHashTableNode* const next = node->next;
            // The stored hash spares a call of the hash function, and the node keeps its address,
            // which matters for nodes embedded in hash list blocks.
            const nssize j = bucketOfHash(node->hash, count, magic);
            node->next = buckets[j];
            buckets[j] = node;
            node = next;
        }
    }
    std::free(table->buckets);
    table->buckets = buckets;
    table->num_buckets = count;
    table->bucket_magic = magic;
}

} // namespace

// Values outside the table of primes are clamped to its ends. A tie goes to the larger prime: 75
// is 22 away from both 53 and 97 and gives 97.
nssize ns_hash_prime_nearest(nssize c)
{
    if (c < kPrimes[0])
        return kPrimes[0];
    if (c >= kPrimes[kNumPrimes - 1])
        return kPrimes[kNumPrimes - 1];
    nssize i = 0;
    // Stays within the array because values from the last prime upwards have already returned.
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
    table->bucket_magic = magicOf(table->num_buckets);
    table->buckets = newBuckets(table->num_buckets);
    // With a count of zero, a destruct after this failure visits no bucket and frees a null
    // pointer.
    if (!table->buckets) {
        table->num_buckets = 0;
        table->bucket_magic = 0;
        return ns_error_nomem();
    }
    return NS_NO_ERROR;
}

// Leaves the table without buckets, so it must be constructed again before a key is inserted or
// looked up.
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
    table->bucket_magic = 0;
}

nserror ns_hash_table_insert(NsHashTable* table, nspointer key, nspointer value)
{
    const nsuint h = table->hash(key);
    const nssize i = bucketOfHash(h, table);
    for (NsHashTableNode* node = table->buckets[i]; node; node = node->next) {
        if (table->equal(key, node->key)) {
            // For a key already present only the value changes hands: the old one is finalized,
            // the stored key stays, and the key passed in is neither kept nor finalized.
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
    // Comes last, since i is an index into the bucket array that a resize replaces.
    resizeIfNeeded(table);
    return NS_NO_ERROR;
}

nsboolean ns_hash_table_remove(NsHashTable* table, nsconstpointer key)
{
    // link points at the pointer that leads to the node, either the bucket or the previous node's
    // next, so the head of a chain needs no special case.
    NsHashTableNode** link = &table->buckets[bucketOf(table, key)];
    for (; *link; link = &(*link)->next) {
        NsHashTableNode* const node = *link;
        if (table->equal(key, node->key)) {
            *link = node->next;
            // The key argument is not read after the match, so it may be the stored key that is
            // finalized here.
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

// On a miss *value is left untouched; the return value tells a stored null from an absent key.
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

// ---- block pools ----

struct NsBlockPoolChunk {
    NsBlockPoolChunk* next;
    // One past the chunk's last byte, kept so that entering the chunk again can restore the pool's
    // limit.
    nschar* end;
};

namespace {
constexpr nssize kChunkBytes = 64 * 1024;
// Blocks are filed under bytes / 16, so the largest pooled size is (kPoolClasses - 1) * 16 bytes.
constexpr nssize kPoolClasses = sizeof(NsBlockPool::released) / sizeof(nspointer);

// Chunk data begins 16 bytes in, so blocks keep malloc's alignment.
nschar* chunkData(NsBlockPoolChunk* chunk)
{
    return reinterpret_cast<nschar*>(chunk) + 16;
}
static_assert(sizeof(NsBlockPoolChunk) <= 16);

// A null chunk leaves at null, which sends the next poolTake to look for a chunk.
void enterChunk(NsBlockPool* pool, NsBlockPoolChunk* chunk)
{
    pool->current = chunk;
    pool->at = chunk ? chunkData(chunk) : nullptr;
    pool->end = chunk ? chunk->end : nullptr;
}

// A block of bytes (a multiple of 16, of a size class).
nspointer poolTake(NsBlockPool* pool, nssize bytes)
{
    const nssize c = bytes / 16;
    // A released block of the same size goes first; its first word holds the link to the next one.
    if (nspointer block = pool->released[c]) {
        pool->released[c] = *static_cast<nspointer*>(block);
        return block;
    }
    // Moves on until a chunk has room, leaving the rest of the current one unused. Chunks kept by
    // ns_block_pool_empty are entered again before a new one is allocated. The request must fit
    // the 65520 bytes behind a chunk's header, or the loop would find no chunk to stop at.
    while (!pool->at || nssize(pool->end - pool->at) < bytes) {
        NsBlockPoolChunk* next = pool->current ? pool->current->next : pool->first;
        if (!next) {
            next = static_cast<NsBlockPoolChunk*>(std::malloc(kChunkBytes));
            if (!next)
                return nullptr;
            next->next = nullptr;
            next->end = reinterpret_cast<nschar*>(next) + kChunkBytes;
            if (pool->current)
                pool->current->next = next;
            else
                pool->first = next;
        }
        enterChunk(pool, next);
    }
    nspointer block = pool->at;
    pool->at += bytes;
    return block;
}
} // namespace

void ns_block_pool_construct(NsBlockPool* pool)
{
    pool->first = pool->current = nullptr;
    pool->at = pool->end = nullptr;
    for (nspointer& r : pool->released)
        r = nullptr;
}

// Blocks taken from the pool die with its chunks, so lists that use it have to be destructed
// first. The pool itself is ready for use again.
void ns_block_pool_destruct(NsBlockPool* pool)
{
    for (NsBlockPoolChunk* chunk = pool->first; chunk;) {
        NsBlockPoolChunk* const next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
    ns_block_pool_construct(pool);
}

// Keeps the chunks and hands out their memory from the start again, so lists must have given up
// their blocks before. The released chains are dropped because they point into that same memory.
void ns_block_pool_empty(NsBlockPool* pool)
{
    enterChunk(pool, pool->first);
    for (nspointer& r : pool->released)
        r = nullptr;
}

// ---- hash lists ----

nserror ns_hash_list_construct(NsHashList* list, NsHashFunc hash, NsEqualFunc equal,
                               NsFinalizeFunc key_finalize, NsFinalizeFunc value_finalize)
{
    ns_list_construct(&list->list, nullptr);
    list->key_finalize = key_finalize;
    list->value_finalize = value_finalize;
    list->pool = nullptr;
    // The inner table gets no finalizers: the list calls its own, once per entry.
    return ns_hash_table_construct(&list->hash, hash, equal, nullptr, nullptr);
}

namespace {
// An entry, its list node and its table node in one block, the list node
// first, then the bytes of a value kept in the block: one allocation per entry.
struct EntryBlock {
    NsListNode node;
    NsHashListEntry entry;
    // Part of this block and not a malloc'd node, so the table functions that free nodes must not
    // meet it.
    NsHashTableNode hashed;
    nssize bytes; // the whole block's
};
// A value kept in the block starts right behind it and so gets 16-byte alignment.
static_assert(sizeof(EntryBlock) % 16 == 0);

EntryBlock* blockOf(nshashlistiter position)
{
    return reinterpret_cast<EntryBlock*>(position);
}

// Blocks of a pooled list come from its pool up to the largest size class;
// larger ones and those of other lists from the heap.
EntryBlock* takeBlock(NsHashList* list, nssize value_size)
{
    // Rounds the total up to a multiple of 16: a value of 20 bytes adds 32 to the block.
    const nssize bytes = (sizeof(EntryBlock) + value_size + 15) / 16 * 16;
    void* block = list->pool && bytes / 16 < kPoolClasses ? poolTake(list->pool, bytes) : std::malloc(bytes);
    if (!block)
        return nullptr;
    auto* b = static_cast<EntryBlock*>(block);
    // releaseBlock reads this to find the size class, or to see that the block came from the heap.
    b->bytes = bytes;
    return b;
}

// Decides between pool and heap by the same test as takeBlock, so the list's pool must be the one
// it had when the block was taken.
void releaseBlock(NsHashList* list, EntryBlock* block)
{
    const nssize c = block->bytes / 16;
    if (list->pool && c < kPoolClasses) {
        *reinterpret_cast<nspointer*>(block) = list->pool->released[c];
        list->pool->released[c] = block;
    } else {
        std::free(block);
    }
}

// Links a filled block at the position, its table node at the head of the
// bucket of the key's hash h.
void linkBlock(NsHashList* list, nshashlistiter position, EntryBlock* block, nspointer key, nspointer value,
               nsuint h)
{
    block->entry.key = key;
    block->entry.value = value;
    block->node.data = &block->entry;
    _ns_list_link(&list->list, position, &block->node);
    NsHashTable* const t = &list->hash;
    NsHashTableNode* const node = &block->hashed;
    node->key = key;
    // The table's value is the list node, so that a lookup gives a position in the list.
    node->value = &block->node;
    node->hash = h;
    const nssize i = bucketOfHash(h, t);
    node->next = t->buckets[i];
    t->buckets[i] = node;
    ++t->num_nodes;
    resizeIfNeeded(t);
}
} // namespace

// Finalizers must not look anything up in the list: until the loop ends, the buckets still lead to
// blocks already released.
void ns_hash_list_clear(NsHashList* list)
{
    // Every entry goes, first to last; its table node shares its block, so
    // the inner table is emptied at once rather than key by key.
    while (!ns_list_is_empty(&list->list)) {
        nslistiter const first = ns_list_begin(&list->list);
        NsHashListEntry* const entry = ns_hash_list_iter_entry(first);
        if (list->key_finalize)
            list->key_finalize(entry->key);
        if (list->value_finalize)
            list->value_finalize(entry->value);
        _ns_list_unlink(&list->list, first);
        releaseBlock(list, blockOf(first));
    }
    NsHashTable* const t = &list->hash;
    t->num_nodes = 0;
    // A table that has grown goes back to the starting size. If that allocation fails, the present
    // buckets are emptied in place below.
    if (t->num_buckets != 53) {
        if (auto* buckets = newBuckets(53)) {
            std::free(t->buckets);
            t->buckets = buckets;
            t->num_buckets = 53;
            t->bucket_magic = magicOf(53);
            return;
        }
    }
    for (nssize i = 0; i < t->num_buckets; ++i)
        t->buckets[i] = nullptr;
}

void ns_hash_list_destruct(NsHashList* list)
{
    // Must come first: it leaves the table without nodes, and ns_hash_table_destruct would
    // otherwise free pointers into the middle of blocks.
    ns_hash_list_clear(list);
    ns_hash_table_destruct(&list->hash);
}

// To be called while the list holds no blocks, values from ns_hash_list_new_value included,
// because a block is released according to the pool set at that time.
void ns_hash_list_set_pool(NsHashList* list, NsBlockPool* pool)
{
    list->pool = pool;
}

nserror ns_hash_list_insert(NsHashList* list, nshashlistiter position, nspointer key, nspointer value)
{
    EntryBlock* const block = takeBlock(list, 0);
    if (!block)
        return ns_error_nomem();
    // Keys are unique (callers look them up first): no walk of the bucket.
    linkBlock(list, position, block, key, value, list->hash.hash(key));
    return NS_NO_ERROR;
}

nserror ns_hash_list_add(NsHashList* list, nspointer key, nspointer value)
{
    return ns_hash_list_insert(list, ns_list_end(&list->list), key, value);
}

// The memory is uninitialized and not yet in the list; it must end up in ns_hash_list_add_value or
// ns_hash_list_delete_value. Once added it goes with its entry's block, so the value finalizer
// must not free it.
nspointer ns_hash_list_new_value(NsHashList* list, nssize size)
{
    EntryBlock* const block = takeBlock(list, size);
    return block ? block + 1 : nullptr;
}

// Only for a value that was never added: nothing is unlinked and no finalizer runs. The block's
// header lies directly before the value.
void ns_hash_list_delete_value(NsHashList* list, nspointer value)
{
    releaseBlock(list, static_cast<EntryBlock*>(value) - 1);
}

// The value must come from ns_hash_list_new_value of this list. When the key is already present
// nothing changes, and the caller still has to delete the value.
nsboolean ns_hash_list_add_value(NsHashList* list, nspointer key, nspointer value)
{
    // One hash serves the search for the key and the link.
    const NsHashTable* const t = &list->hash;
    const nsuint h = t->hash(key);
    for (const NsHashTableNode* node = t->buckets[bucketOfHash(h, t)]; node; node = node->next)
        if (node->hash == h && t->equal(key, node->key))
            return NS_FALSE;
    linkBlock(list, ns_list_end(&list->list), static_cast<EntryBlock*>(value) - 1, key, value, h);
    return NS_TRUE;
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

// Returns the following position, so a loop can erase as it goes. The end position must not be
// passed.
nshashlistiter ns_hash_list_erase(NsHashList* list, nshashlistiter position)
{
    NsHashTable* const t = &list->hash;
    EntryBlock* const block = blockOf(position);
    NsHashTableNode* const node = &block->hashed;
    NsHashTableNode** link = &t->buckets[bucketOfHash(node->hash, t)];
    // Searches by address with the stored hash and calls no key function. There is no test for
    // null, so the node must be in this list.
    while (*link != node)
        link = &(*link)->next;
    *link = node->next;
    --t->num_nodes;
    resizeIfNeeded(t);
    if (list->key_finalize)
        list->key_finalize(block->entry.key);
    if (list->value_finalize)
        list->value_finalize(block->entry.value);
    // Read before the release, which may overwrite or free the node.
    NsListNode* const next = position->next;
    _ns_list_unlink(&list->list, position);
    releaseBlock(list, block);
    return next;
}

nsboolean ns_hash_list_remove(NsHashList* list, nsconstpointer key)
{
    nshashlistiter position;
    if (!ns_hash_list_find(list, key, &position))
        return NS_FALSE;
    ns_hash_list_erase(list, position);
    return NS_TRUE;
}
