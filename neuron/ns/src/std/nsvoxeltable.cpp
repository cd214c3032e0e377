// Stores voxels in a chained hash table keyed by 3D position, with an optional sparse index of
// 8x8x8 blocks beside it. Adding a voxel links its node into a bucket, enters it in the index and
// may then grow the bucket array. The index is all or nothing: while it exists it holds each voxel
// of the table, and one that it cannot hold drops it until the table is cleared. Nodes come from
// malloc or, for recycling tables, from a process-wide pool. Dimensions feed both the hash and the
// index, so they belong before the first add.
#define NS_MODULE "ns/src/std/nsvoxeltable"
#include "neuron/ns/src/std/nsvoxeltable.h"

#include <cstdlib>
#include <cstring>

#include "neuron/ns/src/std/nshashtable.h"
#include "platform/dispatch.h"

namespace {

constexpr nssize kBlockNodes = 1024;

// Allocated whole, so its nodes must go back to the free list and never to free on their own.
struct Block {
    Block* prev;
    NsVoxel nodes[kBlockNodes];
};

// The pool: a free list linked through the nodes' data field, and the blocks.
NsVoxel* freeList = nullptr;
// New blocks are linked in front; nothing here releases them, so numBlocks only rises.
Block* blocks = nullptr;
nssize numBlocks = 0;

NsVoxel* nodeFromPool()
{
    if (!freeList) {
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
        if (!block)
            return nullptr;
        block->prev = blocks;
        blocks = block;
        ++numBlocks;
        NsVoxel* head = freeList;
        // Threads the new nodes into a list that ends in null. The last one becomes the head, so
        // nodes[1023] is handed out first and nodes[0] last.
        for (nssize i = 0; i < kBlockNodes; ++i) {
            block->nodes[i].data = head;
            head = &block->nodes[i];
        }
        freeList = head;
    }
    NsVoxel* node = freeList;
    freeList = static_cast<NsVoxel*>(node->data);
    return node;
}

// Overwrites data with the list link, so the finalizer must have seen data before this.
void nodeToPool(NsVoxel* node)
{
    node->data = freeList;
    freeList = node;
}

inline nssize hashOf(nssize num_buckets, nsuint64 width, nsuint64 plane, const NsPoint3s& p)
{
    // Coordinates are sign-extended and the sum wraps modulo 2^64, so a negative position still
    // hashes to a valid bucket. With width 10 and plane 100, position (3, 2, 1) gives 3 + 20 + 100
    // = 123, which is bucket 17 of 53.
    const nsuint64 sum = nsuint64(nsint64(p.x)) + nsuint64(nsint64(p.y)) * width + nsuint64(nsint64(p.z)) * plane;
    return nssize(sum % num_buckets);
}

void grow(NsVoxelTable* table)
{
    const nssize count = ns_hash_prime_nearest(table->num_voxels);
    if (count == table->num_buckets)
        return;
    auto** buckets = static_cast<NsVoxel**>(std::calloc(count, sizeof(NsVoxel*)));
    if (!buckets)
        return; // keeps its size
    for (nssize i = 0; i < table->num_buckets; ++i) {
        for (NsVoxel* v = table->buckets[i]; v;) {
            NsVoxel* const next = v->next;
            const nssize j = hashOf(count, nsuint64(nsint64(table->width)), table->plane_size, v->position);
            // Nodes are relinked, not copied, so pointers held by callers and by the index stay
            // valid.
            v->next = buckets[j];
            buckets[j] = v;
            v = next;
        }
    }
    std::free(table->buckets);
    table->buckets = buckets;
    table->num_buckets = count;
    // Growth is next tried at an average of three voxels per bucket.
    table->grow_limit = 3 * count;
}

// ---- The spatial index ----

constexpr nssize kIndexBlock = 8 * 8 * 8;

bool hasDimensions(const NsVoxelTable* t) { return t->width > 0 && t->height > 0 && t->length > 0; }

nssize indexEntries(const NsVoxelTable* t) { return nssize(t->index_x) * nssize(t->index_y) * nssize(t->index_z); }

void freeIndex(NsVoxelTable* t)
{
    if (t->index) {
        const nssize n = indexEntries(t);
        for (nssize i = 0; i < n; ++i)
            std::free(t->index[i]);
        std::free(t->index);
    }
    t->index = nullptr;
}

// The look-ups go to the buckets until the next clear.
void refuseIndex(NsVoxelTable* t)
{
    freeIndex(t);
    t->index_refused = NS_TRUE;
}

// Enters a node into the index, making the index or the node's block first.
void indexNode(NsVoxelTable* t, NsVoxel* node)
{
    if (t->index_refused || !hasDimensions(t))
        return;
    const NsPoint3s& p = node->position;
    // A position outside the dimensions has no slot: its shifted coordinates would name another
    // block or run past the array.
    if (p.x < 0 || p.y < 0 || p.z < 0 || p.x >= t->width || p.y >= t->height || p.z >= t->length) {
        refuseIndex(t);
        return;
    }
    if (!t->index) {
        t->index = static_cast<NsVoxel***>(std::calloc(indexEntries(t), sizeof(NsVoxel**)));
        if (!t->index) {
            refuseIndex(t);
            return;
        }
    }
    // The upper bits pick the block and the low three bits the slot. In a 20x20x20 table, with 3
    // blocks a side, (9, 2, 17) goes to block (2 * 3 + 0) * 3 + 1 = 19, slot 64 + 16 + 1 = 81.
    NsVoxel**& block = t->index[(nssize(p.z >> 3) * nssize(t->index_y) + nssize(p.y >> 3)) * nssize(t->index_x) + nssize(p.x >> 3)];
    if (!block && !(block = static_cast<NsVoxel**>(std::calloc(kIndexBlock, sizeof(NsVoxel*))))) {
        refuseIndex(t);
        return;
    }
    NsVoxel*& slot = block[((p.z & 7) << 6) | ((p.y & 7) << 3) | (p.x & 7)];
    if (slot) {
        // Two nodes at one position: which one a look-up finds is the
        // buckets' to say.
        refuseIndex(t);
        return;
    }
    slot = node;
}

} // namespace

nssize _ns_voxel_table_pool_blocks()
{
    return numBlocks;
}

nserror ns_voxel_table_construct(NsVoxelTable* table, NsFinalizeFunc finalize)
{
    std::memset(table, 0, sizeof *table);
    table->finalize = finalize;
    table->num_buckets = 53;
    table->grow_limit = 3 * 53;
    table->buckets = static_cast<NsVoxel**>(std::calloc(table->num_buckets, sizeof(NsVoxel*)));
    if (!table->buckets) {
        // With null buckets and a count of 0, ns_voxel_table_destruct can still be called after
        // this failure.
        table->num_buckets = 0;
        return ns_error_nomem();
    }
    return NS_NO_ERROR;
}

void ns_voxel_table_destruct(NsVoxelTable* table)
{
    ns_voxel_table_clear(table);
    freeIndex(table);
    std::free(table->buckets);
    table->buckets = nullptr;
    table->num_buckets = 0;
}

void ns_voxel_table_set_dimensions(NsVoxelTable* table, nsint width, nsint height, nsint length)
{
    table->width = width;
    table->height = height;
    table->length = length;
    // Multiplied in 64 bits: 50000 by 50000 is 2,500,000,000, too large for a 32-bit int.
    table->plane_size = nsuint64(nsint64(width) * nsint64(height));
    // Must come before index_x, index_y and index_z change, since freeIndex works out the old
    // array's length from them.
    freeIndex(table);
    // Rounds up to whole blocks: a width of 20 gives 27 / 8 = 3, and 16 gives 23 / 8 = 2.
    table->index_x = hasDimensions(table) ? (width + 7) / 8 : 0;
    table->index_y = hasDimensions(table) ? (height + 7) / 8 : 0;
    table->index_z = hasDimensions(table) ? (length + 7) / 8 : 0;
    // Voxels already in the table were hashed with the former dimensions:
    // what the buckets find of them is theirs to say.
    table->index_refused = table->num_voxels > 0 ? NS_TRUE : NS_FALSE;
}

// Set this while the table is empty. Clearing goes by the current flag, and a pool node passed to
// free would be a pointer into the middle of a Block.
void ns_voxel_table_set_recycle(NsVoxelTable* table, nsboolean recycle)
{
    table->recycle = recycle;
}

nssize ns_voxel_table_hash(const NsVoxelTable* table, const NsPoint3s* position)
{
    return hashOf(table->num_buckets, nsuint64(nsint64(table->width)), table->plane_size, *position);
}

NsVoxel* _ns_voxel_table_find_hashed(const NsVoxelTable* table, const NsPoint3s* p)
{
    for (NsVoxel* v = table->buckets[ns_voxel_table_hash(table, p)]; v; v = v->next)
        if (v->position.x == p->x && v->position.y == p->y && v->position.z == p->z)
            return v;
    return nullptr;
}

// Does not look for a voxel already at the position: a second one is linked in front of the first,
// and the index, if in use, is dropped. A failed allocation leaves the table unchanged.
nserror ns_voxel_table_add(NsVoxelTable* table, const NsPoint3s* position, nspointer data, NsVoxel** out,
                           nsfloat value)
{
    NsVoxel* node = table->recycle ? nodeFromPool() : static_cast<NsVoxel*>(std::malloc(sizeof(NsVoxel)));
    if (!node)
        return ns_error_nomem();
    node->data = data;
    node->position = *position;
    node->flags = 0;
    node->value = value;
    const nssize i = ns_voxel_table_hash(table, position);
    node->next = table->buckets[i];
    table->buckets[i] = node;
    indexNode(table, node);
    if (++table->num_voxels >= table->grow_limit)
        grow(table);
    if (out)
        *out = node;
    return NS_NO_ERROR;
}

void ns_voxel_table_clear(NsVoxelTable* table)
{
    // Reset before the early return, so that even an empty table may build an index again.
    table->index_refused = NS_FALSE;
    // An empty table has nothing to free (no background job for it either:
    // every model without a tracing run clears one when it goes).
    if (!table->buckets || table->num_voxels == 0)
        return;
    // The index holds pointers to the nodes, so it goes before they do.
    freeIndex(table);
    if (table->finalize || table->recycle) {
        for (nssize i = 0; i < table->num_buckets; ++i) {
            for (NsVoxel* v = table->buckets[i]; v;) {
                // Read first, because the node is freed or reused by the pool before the loop
                // moves on.
                NsVoxel* const next = v->next;
                if (table->finalize)
                    table->finalize(v->data);
                if (table->recycle)
                    nodeToPool(v);
                else
                    std::free(v);
                v = next;
            }
            table->buckets[i] = nullptr;
        }
    } else {
        // The nodes go to a background job with a copy of the buckets; the
        // table is empty at once and may be refilled meanwhile.
        const nssize n = table->num_buckets;
        auto** detached = static_cast<NsVoxel**>(std::malloc(n * sizeof(NsVoxel*)));
        if (detached) {
            std::memcpy(detached, table->buckets, n * sizeof(NsVoxel*));
            // The job captures only the copied array and its length, not the table, so the table
            // may be refilled or destructed while it runs.
            kv::dispatch::globalAsync([detached, n] {
                for (nssize i = n; i-- > 0;)
                    for (NsVoxel* v = detached[i]; v;) {
                        NsVoxel* const next = v->next;
                        std::free(v);
                        v = next;
                    }
                std::free(detached);
            });
        } else {
            // No room for the copy: free the nodes here.
            for (nssize i = 0; i < n; ++i)
                for (NsVoxel* v = table->buckets[i]; v;) {
                    NsVoxel* const next = v->next;
                    std::free(v);
                    v = next;
                }
        }
        // Both paths leave the old heads behind; zeroing them keeps later look-ups away from nodes
        // that are freed or about to be.
        std::memset(table->buckets, 0, n * sizeof(NsVoxel*));
    }
    table->num_voxels = 0;
}
