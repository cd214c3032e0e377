#pragma once
// The doubly linked list NsList and the pointer vector NsVector. Both hold
// untyped pointers; a container owns its elements only through the finalizer
// given at construction, called once on each element it removes, clears or
// destroys. A list links to the sentinel inside its record: a list holding
// nodes is never copied or moved in memory.
#include "neuron/ns/src/std/nserror.h"

struct NsListNode {
    NsListNode* prev;
    NsListNode* next;
    nspointer data;
};

struct NsList {
    NsListNode sentinel;
    NsListNode* end;
    nssize size;
    NsFinalizeFunc finalize;
};

typedef NsListNode* nslistiter;
// True when a must come strictly before b.
typedef nsboolean (*NsListPrecedesFunc)(nsconstpointer a, nsconstpointer b);

void ns_list_construct(NsList* list, NsFinalizeFunc finalize);
void ns_list_destruct(NsList* list);
void ns_list_clear(NsList* list);
nserror ns_list_push_back(NsList* list, nspointer data);
nserror ns_list_push_front(NsList* list, nspointer data);
// Links a new node before the position.
nserror ns_list_insert(NsList* list, nslistiter position, nspointer data);
// Unlinks and releases the node (finalizing its data); answers the next position.
nslistiter ns_list_erase(NsList* list, nslistiter position);
void ns_list_pop_front(NsList* list);
void ns_list_pop_back(NsList* list);
void ns_list_reverse(NsList* list);
// Moves every node of src to the end of dest, in order, finalizing nothing.
void ns_list_append_list(NsList* dest, NsList* src);
void ns_list_sort(NsList* list, NsListPrecedesFunc precedes);
// n nodes on (n < 0: back); the end position counts as a step.
nslistiter ns_list_iter_offset(nslistiter position, nslong n);

inline nssize ns_list_size(const NsList* list) { return list->size; }
inline nsboolean ns_list_is_empty(const NsList* list) { return list->size == 0; }
inline nslistiter ns_list_begin(const NsList* list) { return list->sentinel.next; }
inline nslistiter ns_list_end(const NsList* list) { return list->end; }
inline nslistiter ns_list_rev_begin(const NsList* list) { return list->sentinel.prev; }
inline nslistiter ns_list_rev_end(const NsList* list) { return list->end; }
inline nslistiter ns_list_iter_next(nslistiter i) { return i->next; }
inline nslistiter ns_list_iter_prev(nslistiter i) { return i->prev; }
inline nspointer ns_list_iter_get_object(nslistiter i) { return i->data; }
inline void ns_list_iter_set_object(nslistiter i, nspointer data) { i->data = data; }
inline nsboolean ns_list_iter_equal(nslistiter a, nslistiter b) { return a == b; }

// Unlinks a node without finalizing its data or releasing it (the graph moves
// edge nodes this way).
void _ns_list_unlink(NsList* list, nslistiter node);
// Links a node the caller allocated with malloc before the position; the list
// releases it as its own (a record may begin with its node: one block).
void _ns_list_link(NsList* list, nslistiter position, NsListNode* node);

struct NsVector {
    nspointer* begin;
    nspointer* end;
    nspointer* capacity_end;
    NsFinalizeFunc finalize;
};

nserror ns_vector_construct(NsVector* vector, nssize capacity, NsFinalizeFunc finalize);
void ns_vector_destruct(NsVector* vector);
void ns_vector_clear(NsVector* vector);
// Below the size: finalizes the elements past count (capacity kept). Above the
// capacity: makes room for exactly count (size kept).
nserror ns_vector_resize(NsVector* vector, nssize count);
nserror ns_vector_push_back(NsVector* vector, nspointer element);

inline nssize ns_vector_size(const NsVector* vector) { return nssize(vector->end - vector->begin); }
inline nssize ns_vector_capacity(const NsVector* vector) { return nssize(vector->capacity_end - vector->begin); }
inline nspointer ns_vector_at(const NsVector* vector, nssize index) { return vector->begin[index]; }
