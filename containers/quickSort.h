#pragma once
// The program's general-purpose sort: an in-place quicksort of a contiguous
// array under a caller's comparator.
//
// The comparator is called with the addresses of two elements lying in place
// (const T*) and answers a signed 32-bit value: > 0 when the first sorts after
// the second, < 0 when before, 0 when equal. It must be consistent (cmp(x, x)
// is 0, opposite signs for swapped arguments, transitive): the scans make no
// bounds test of their own. Elements move only by swapping two slots; the
// pivot is compared where it lies. The sort is not stable.
//
// Median of three keeps sorted, reversed and all-equal input shallow. The
// smaller part is sorted by recursion and the larger one by looping, so input
// built against median of three costs time but never more than about log2 of
// count levels of stack.
#include <cstdint>
#include <utility>

// Partitions count (>= 2) elements around the median of the first, middle and
// last; answers the split: every element before it sorts before or equal to
// the pivot, every element from it on after or equal. Both parts are non-empty.
template <class T, class Compare>
T* quickSortPartition(T* first, std::uint64_t count, Compare& cmp)
{
    if (count < 2)
        return first + 1;
    using std::swap;
    T* last = first + (count - 1);
    T* mid = first + (count - 1) / 2;
    if (cmp(static_cast<const T*>(first), static_cast<const T*>(mid)) > 0)
        swap(*first, *mid);
    if (cmp(static_cast<const T*>(mid), static_cast<const T*>(last)) > 0) {
        swap(*mid, *last);
        if (cmp(static_cast<const T*>(first), static_cast<const T*>(mid)) > 0)
            swap(*first, *mid);
    }
    T* pivot = mid;
    T* i = first;
    T* j = last;
    for (;;) {
        while (cmp(static_cast<const T*>(i), static_cast<const T*>(pivot)) < 0)
            ++i;
        while (cmp(static_cast<const T*>(pivot), static_cast<const T*>(j)) < 0)
            --j;
        if (!(i < j))
            return j + 1;
        swap(*i, *j);
        if (pivot == j)
            pivot = i;
        else if (pivot == i)
            pivot = j;
        ++i;
        --j;
    }
}

template <class T, class Compare>
void quickSort(T* first, std::uint64_t count, Compare&& cmp)
{
    while (count >= 2) {
        T* split = quickSortPartition(first, count, cmp);
        const std::uint64_t left = std::uint64_t(split - first);
        const std::uint64_t right = count - left;
        if (left <= right) {
            quickSort(first, left, cmp);
            first = split;
            count = right;
        } else {
            quickSort(split, right, cmp);
            count = left;
        }
    }
}
