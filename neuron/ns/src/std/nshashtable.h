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

struct NsHashList {
    NsHashTable hash;
    NsList list;
    NsFinalizeFunc key_finalize;
    NsFinalizeFunc value_finalize;
};

typedef nslistiter nshashlistiter;

nserror ns_hash_list_construct(NsHashList* list, NsHashFunc hash, NsEqualFunc equal,
                               NsFinalizeFunc key_finalize, NsFinalizeFunc value_finalize);
void ns_hash_list_destruct(NsHashList* list);
void ns_hash_list_clear(NsHashList* list);
// Keys are unique: callers look a key up before they add it.
nserror ns_hash_list_add(NsHashList* list, nspointer key, nspointer value);
nserror ns_hash_list_insert(NsHashList* list, nshashlistiter position, nspointer key, nspointer value);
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
