#pragma once
// The chained hash table NsHashTable and the insertion-ordered hash list
// NsHashList. Keys and values are untyped pointers; hashing, equality and the
// release of keys and values are callbacks fixed at construction. A table
// keeps between one node per three buckets and three nodes per bucket,
// resizing to the prime of its list nearest to its node count.
#include "neuron/ns/src/std/nslist.h"

struct NsHashTableNode {
    nspointer key;
    nspointer value;
    NsHashTableNode* next;
    nsuint hash; // the key's hash, kept for resizing
};

struct NsHashTable {
    NsHashTableNode** buckets;
    nssize num_buckets;
    nsuint64 bucket_magic; // 2^64 / num_buckets rounded up: a hash's bucket without a division
    nssize num_nodes;
    NsHashFunc hash;
    NsEqualFunc equal;
    NsFinalizeFunc key_finalize;
    NsFinalizeFunc value_finalize;
};

nserror ns_hash_table_construct(NsHashTable* table, NsHashFunc hash, NsEqualFunc equal,
                                NsFinalizeFunc key_finalize, NsFinalizeFunc value_finalize);
void ns_hash_table_destruct(NsHashTable* table);
// An existing key keeps its node and key and gets the value (its old value
// finalized).
nserror ns_hash_table_insert(NsHashTable* table, nspointer key, nspointer value);
nsboolean ns_hash_table_remove(NsHashTable* table, nsconstpointer key);
nsboolean ns_hash_table_lookup(const NsHashTable* table, nsconstpointer key, nspointer* value);
nsboolean ns_hash_table_contains(const NsHashTable* table, nsconstpointer key);
inline nssize ns_hash_table_size(const NsHashTable* table) { return table->num_nodes; }
inline nssize ns_hash_table_num_buckets(const NsHashTable* table) { return table->num_buckets; }

// The prime of the bucket list nearest to a count (53 below 53, the last at
// or above it; a tie goes to the larger).
nssize ns_hash_prime_nearest(nssize count);

struct NsHashListEntry {
    nspointer key;
    nspointer value;
};

// Blocks for the entries of hash lists with one owner (a settings store's
// keys): carved in order from chunks of 64 KiB, a released block kept for the
// next one of its size, all of them free again at once when the pool is
// emptied (the chunks stay for reuse) and returned to the system when it is
// destructed. A pool serves one thread at a time.
struct NsBlockPoolChunk;
struct NsBlockPool {
    NsBlockPoolChunk* first;
    NsBlockPoolChunk* current;
    nschar* at;
    nschar* end;
    nspointer released[80]; // by size in steps of 16 bytes
};

void ns_block_pool_construct(NsBlockPool* pool);
void ns_block_pool_destruct(NsBlockPool* pool);
// Every block is free again; only callers that dropped all their blocks call it.
void ns_block_pool_empty(NsBlockPool* pool);

struct NsHashList {
    NsHashTable hash;
    NsList list;
    NsFinalizeFunc key_finalize;
    NsFinalizeFunc value_finalize;
    NsBlockPool* pool; // where the entries' blocks come from; null: the heap
};

typedef nslistiter nshashlistiter;

nserror ns_hash_list_construct(NsHashList* list, NsHashFunc hash, NsEqualFunc equal,
                               NsFinalizeFunc key_finalize, NsFinalizeFunc value_finalize);
void ns_hash_list_destruct(NsHashList* list);
void ns_hash_list_clear(NsHashList* list);
// Keys are unique: callers look a key up before they add it.
nserror ns_hash_list_add(NsHashList* list, nspointer key, nspointer value);
nserror ns_hash_list_insert(NsHashList* list, nshashlistiter position, nspointer key, nspointer value);
// The entries' blocks come from the pool (set while the list is empty; the
// pool outlives the list).
void ns_hash_list_set_pool(NsHashList* list, NsBlockPool* pool);
// A value of size bytes living in the block of its own entry (aligned as
// malloc aligns), to be filled and then added with its key (a key inside the
// value is fine); the value finalizer then finalizes and never releases it.
// Null when memory is short.
nspointer ns_hash_list_new_value(NsHashList* list, nssize size);
// Releases such a value that was never added.
void ns_hash_list_delete_value(NsHashList* list, nspointer value);
// Adds at the end the value made by ns_hash_list_new_value with its key;
// false, adding nothing, when the key is there already (the value stays the
// caller's).
nsboolean ns_hash_list_add_value(NsHashList* list, nspointer key, nspointer value);
nsboolean ns_hash_list_find(const NsHashList* list, nsconstpointer key, nshashlistiter* position);
nsboolean ns_hash_list_remove(NsHashList* list, nsconstpointer key);
nshashlistiter ns_hash_list_erase(NsHashList* list, nshashlistiter position);

inline nssize ns_hash_list_size(const NsHashList* list) { return ns_list_size(&list->list); }
inline nsboolean ns_hash_list_is_empty(const NsHashList* list) { return ns_list_is_empty(&list->list); }
inline nshashlistiter ns_hash_list_begin(const NsHashList* list) { return ns_list_begin(&list->list); }
inline nshashlistiter ns_hash_list_end(const NsHashList* list) { return ns_list_end(&list->list); }
inline nshashlistiter ns_hash_list_rev_begin(const NsHashList* list) { return ns_list_rev_begin(&list->list); }
inline nshashlistiter ns_hash_list_iter_next(nshashlistiter i) { return i->next; }
inline nshashlistiter ns_hash_list_iter_prev(nshashlistiter i) { return i->prev; }
inline NsHashListEntry* ns_hash_list_iter_entry(nshashlistiter i) { return static_cast<NsHashListEntry*>(i->data); }
inline nspointer ns_hash_list_iter_key(nshashlistiter i) { return ns_hash_list_iter_entry(i)->key; }
inline nspointer ns_hash_list_iter_value(nshashlistiter i) { return ns_hash_list_iter_entry(i)->value; }
