#pragma once
// Adding at the head of a linked list: the new element comes first and every
// other keeps its place after it.
#include <new>

#include "containers/linkListT.h"

// Links a node holding a default element before the head, counts it, runs the
// list's change hook and answers the element; null (nothing changes) when no
// node can be made.
template <class T>
T* addFirst(linkListT<T>& list)
{
    auto* n = new (std::nothrow) typename linkListT<T>::Container();
    if (!n)
        return nullptr;
    n->next = list.head;
    if (list.head)
        list.head->previous = n;
    else
        list.tail = n;
    list.head = n;
    ++list.count_;
    list.changed();
    return &n->value;
}
