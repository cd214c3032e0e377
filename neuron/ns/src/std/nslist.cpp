#define NS_MODULE "ns/src/std/nslist"
#include "neuron/ns/src/std/nslist.h"

#include <cstdlib>

#include "neuron/ns/src/std/nsprint.h"

namespace {

void linkBefore(NsListNode* position, NsListNode* node)
{
    node->next = position;
    node->prev = position->prev;
    position->prev->next = node;
    position->prev = node;
}

void unlink(NsListNode* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

// The sort works on the nodes as a chain linked through next alone and sets
// the prev links once at the end. Its splits and base cases are those of a
// top-down merge sort: a run of 2 to 12 nodes is sorted by insertion, where a
// node goes after the nearest node before it that precedes it (so a later node
// ends up in front of its equals); a longer run keeps its first half (n / 2
// nodes) and merges the second half into it, a node of the second half going
// in front only when it strictly precedes (the first half stays ahead of its
// equals). Runs are taken from the chain in order, so no half is looked for.
struct Chain {
    NsListNode* next; // the first node not yet taken
    NsListPrecedesFunc precedes;
};

NsListNode* insertionRun(Chain& chain, nssize n)
{
    NsListNode* run[12];
    for (nssize i = 0; i < n; ++i) {
        NsListNode* const q = chain.next;
        chain.next = q->next;
        nssize j = i;
        while (j > 0 && !chain.precedes(run[j - 1]->data, q->data)) {
            run[j] = run[j - 1];
            --j;
        }
        run[j] = q;
    }
    for (nssize i = 0; i + 1 < n; ++i)
        run[i]->next = run[i + 1];
    run[n - 1]->next = nullptr;
    return run[0];
}

// Sorts the next n nodes of the chain; answers the first, the last linking to null.
NsListNode* sortRun(Chain& chain, nssize n)
{
    if (n <= 12)
        return insertionRun(chain, n);
    NsListNode* kept = sortRun(chain, n / 2);
    NsListNode* moved = sortRun(chain, n - n / 2);
    NsListNode head;
    NsListNode* tail = &head;
    while (kept && moved) {
        if (chain.precedes(moved->data, kept->data)) {
            tail->next = moved;
            moved = moved->next;
        } else {
            tail->next = kept;
            kept = kept->next;
        }
        tail = tail->next;
    }
    tail->next = kept ? kept : moved;
    return head.next;
}

void mergeSort(NsList* list, NsListPrecedesFunc precedes)
{
    const nssize n = list->size;
    if (n < 2)
        return;
    Chain chain{list->sentinel.next, precedes};
    NsListNode* first = sortRun(chain, n);
    NsListNode* prev = list->end;
    list->sentinel.next = first;
    for (NsListNode* node = first; node; node = node->next) {
        node->prev = prev;
        prev = node;
    }
    prev->next = list->end;
    list->end->prev = prev;
}

} // namespace

void ns_list_construct(NsList* list, NsFinalizeFunc finalize)
{
    list->sentinel.prev = list->sentinel.next = &list->sentinel;
    list->sentinel.data = nullptr;
    list->end = &list->sentinel;
    list->size = 0;
    list->finalize = finalize;
}

void ns_list_destruct(NsList* list)
{
    ns_list_clear(list);
}

void ns_list_clear(NsList* list)
{
    while (list->sentinel.next != list->end)
        ns_list_erase(list, list->sentinel.next);
}

nserror ns_list_insert(NsList* list, nslistiter position, nspointer data)
{
    auto* node = static_cast<NsListNode*>(std::malloc(sizeof(NsListNode)));
    if (!node)
        return ns_error_nomem();
    node->data = data;
    linkBefore(position, node);
    ++list->size;
    return NS_NO_ERROR;
}

nserror ns_list_push_back(NsList* list, nspointer data)
{
    return ns_list_insert(list, list->end, data);
}

nserror ns_list_push_front(NsList* list, nspointer data)
{
    return ns_list_insert(list, list->sentinel.next, data);
}

nslistiter ns_list_erase(NsList* list, nslistiter position)
{
    NsListNode* const next = position->next;
    unlink(position);
    --list->size;
    if (list->finalize)
        list->finalize(position->data);
    std::free(position);
    return next;
}

void _ns_list_link(NsList* list, nslistiter position, NsListNode* node)
{
    linkBefore(position, node);
    ++list->size;
}

void _ns_list_unlink(NsList* list, nslistiter node)
{
    unlink(node);
    --list->size;
}

void ns_list_pop_front(NsList* list)
{
    ns_list_erase(list, list->sentinel.next);
}

void ns_list_pop_back(NsList* list)
{
    ns_list_erase(list, list->sentinel.prev);
}

nslistiter ns_list_iter_offset(nslistiter position, nslong n)
{
    for (; n > 0; --n)
        position = position->next;
    for (; n < 0; ++n)
        position = position->prev;
    return position;
}

void ns_list_reverse(NsList* list)
{
    if (list->size < 2)
        return;
    // Swapping each node's links reverses the list in one pass; data stays
    // with its node.
    NsListNode* node = &list->sentinel;
    do {
        NsListNode* const next = node->next;
        node->next = node->prev;
        node->prev = next;
        node = next;
    } while (node != &list->sentinel);
}

void ns_list_append_list(NsList* dest, NsList* src)
{
    if (dest->finalize != src->finalize)
        ns_warning(NS_WARNING_LEVEL_CAUTION NS_LOCATION " Lists have different finalizers.");
    if (src->size == 0)
        return;
    NsListNode* const first = src->sentinel.next;
    NsListNode* const last = src->sentinel.prev;
    first->prev = dest->sentinel.prev;
    dest->sentinel.prev->next = first;
    last->next = dest->end;
    dest->sentinel.prev = last;
    dest->size += src->size;
    src->sentinel.next = src->sentinel.prev = src->end;
    src->size = 0;
}

void ns_list_sort(NsList* list, NsListPrecedesFunc precedes)
{
    mergeSort(list, precedes);
}

// ---- vectors ----

namespace {

nserror reserve(NsVector* vector, nssize capacity)
{
    const nssize size = ns_vector_size(vector);
    auto* block = static_cast<nspointer*>(std::realloc(vector->begin, capacity * sizeof(nspointer)));
    if (!block)
        return ns_error_nomem();
    vector->begin = block;
    vector->end = block + size;
    vector->capacity_end = block + capacity;
    return NS_NO_ERROR;
}

void finalizeFrom(NsVector* vector, nssize index)
{
    if (vector->finalize)
        for (nspointer* p = vector->begin + index; p < vector->end; ++p)
            vector->finalize(*p);
    vector->end = vector->begin + index;
}

} // namespace

nserror ns_vector_construct(NsVector* vector, nssize capacity, NsFinalizeFunc finalize)
{
    vector->begin = vector->end = vector->capacity_end = nullptr;
    vector->finalize = finalize;
    return capacity ? reserve(vector, capacity) : NS_NO_ERROR;
}

void ns_vector_clear(NsVector* vector)
{
    if (vector->begin)
        finalizeFrom(vector, 0);
    std::free(vector->begin);
    vector->begin = vector->end = vector->capacity_end = nullptr;
}

void ns_vector_destruct(NsVector* vector)
{
    ns_vector_clear(vector);
}

nserror ns_vector_resize(NsVector* vector, nssize count)
{
    if (!vector->begin)
        return count ? reserve(vector, count) : NS_NO_ERROR;
    if (count < ns_vector_size(vector)) {
        finalizeFrom(vector, count);
        return NS_NO_ERROR;
    }
    return ns_vector_capacity(vector) < count ? reserve(vector, count) : NS_NO_ERROR;
}

nserror ns_vector_push_back(NsVector* vector, nspointer element)
{
    if (vector->end == vector->capacity_end) {
        const nssize n = ns_vector_size(vector);
        const nserror e = reserve(vector, vector->begin ? n + n / 2 + 1 : 1);
        if (ns_is_error(e))
            return e;
    }
    *vector->end++ = element;
    return NS_NO_ERROR;
}
