#pragma once
// listT<T>: the growable list. A logical count (w_) that rises and falls freely
// over a capacity that only grows: by increaseNumForExpansion elements (1000
// unless told otherwise) or by half the capacity, whichever is more, so that a
// list appended to one element at a time is moved a number of times that grows
// with the logarithm of its length, not with the length. The capacity is an owning array (listH), so the
// choice of storage, the disk-space message and the statuses are the owning
// array's. Elements are plain values moved and copied as bytes; a list of
// pointers does not own what they point to. Addresses of elements are valid
// until the next call that may grow the list. An appended element is built in
// its place (the capacity holds raw bytes), so elements with virtual functions
// get their own type's table.
#include <cstdint>
#include <cstring>
#include <new>

#include "containers/heapT.h"
#include "containers/vecT.h"

template <class T>
class listT : public vecTmutable<T> {
public:
    heapT<T> listH;
    std::int64_t increaseNumForExpansion = 1000;

    // An empty list; an initial capacity is allocated zero-filled, and a failure
    // to get it only leaves the list without capacity.
    explicit listT(std::int64_t initialCapacity = 0, std::int64_t growth = 1000) : increaseNumForExpansion(growth)
    {
        if (initialCapacity > 0)
            listH.allocate(initialCapacity, true, nullptr);
    }
    // A copy with memory of its own: the whole capacity is copied, spare places included.
    listT(const listT& other)
        : vecTmutable<T>(nullptr, other.w_), listH(other.listH), increaseNumForExpansion(other.increaseNumForExpansion)
    {
    }
    // The target keeps its storage kind. When its capacity cannot be made the
    // source's, it keeps its own elements and growth step.
    listT& operator=(const listT& other)
    {
        if (listH.resize(other.listH.count(), false) == 0) {
            copyElements(listH, other.listH);
            this->w_ = other.w_;
            increaseNumForExpansion = other.increaseNumForExpansion;
        } else if (this->w_ > listH.count()) {
            this->w_ = listH.count();
        }
        return *this;
    }
    ~listT() override = default;

    T* data() const override { return this->w_ != 0 ? listH.data() : nullptr; }
    T* at(std::int64_t i) const override
    {
        T* d = data();
        return d ? d + i : nullptr;
    }

    // Sets the count to n (0 for a negative n), growing the capacity when needed;
    // when clear, the places from the old count up to n are zeroed.
    std::int64_t resize(std::int64_t n, bool clear) override
    {
        std::int64_t& w = this->w_;
        if (n <= w) {
            w = n < 0 ? 0 : n;
            return 0;
        }
        std::int64_t capacity = listH.count();
        if (n > capacity) {
            const std::int64_t step = increaseNumForExpansion > capacity / 2 ? increaseNumForExpansion : capacity / 2;
            const std::int64_t grown = capacity + step;
            std::int64_t status = listH.resize(n > grown ? n : grown, false);
            if (status != 0)
                return status;
        }
        if (clear && listH.data())
            std::memset(static_cast<void*>(listH.data() + w), 0, std::size_t(n - w) * sizeof(T));
        w = n;
        return 0;
    }

    std::int64_t appendCopy(const T& value)
    {
        const T v = value;  // value may lie in this list's memory, which growth can move
        // Within the capacity an append is a store and a count.
        const std::int64_t n = this->w_;
        if (n < listH.count()) {
            ::new (static_cast<void*>(listH.data() + n)) T(v);
            this->w_ = n + 1;
            return 0;
        }
        std::int64_t status = resize(this->count() + 1, false);
        if (status != 0)
            return status;
        if (T* p = at(this->count() - 1))
            ::new (static_cast<void*>(p)) T(v);
        return 0;
    }

    std::int64_t appendElements(const vecT<T>& source)
    {
        std::int64_t n = this->count();
        std::int64_t k = source.count();
        std::int64_t status = resize(n + k, false);
        if (status != 0)
            return status;
        copyElements(vecT<T>(at(n), k), source);
        return 0;
    }

    // Inserts at index, moving the following elements up; a negative index, or
    // one past the end, appends.
    std::int64_t insertCopy(const T& value, std::int64_t index)
    {
        const T v = value;
        std::int64_t n = this->count();
        std::int64_t status = resize(n + 1, false);
        if (status != 0)
            return status;
        if (index < 0 || index > n)
            index = n;
        if (index < n)
            std::memmove(static_cast<void*>(data() + index + 1), static_cast<const void*>(data() + index),
                         std::size_t(n - index) * sizeof(T));
        copyElements(vecT<T>(at(index), 1), vecT<T>(const_cast<T*>(&v), 1));
        return 0;
    }

    // Removes the element at index, moving the following ones down; nothing for an invalid index.
    void removeAt(std::int64_t index)
    {
        if (!this->isValidIndex(index))
            return;
        std::int64_t n = this->count();
        std::memmove(static_cast<void*>(at(index)), static_cast<const void*>(at(index + 1)),
                     std::size_t(n - index - 1) * sizeof(T));
        resize(n - 1, false);
    }

    // Empties the list and gives its memory back; the storage kind and growth step stay.
    void clear()
    {
        this->w_ = 0;
        if (listH.memoryModule_)
            listH.memoryModule_->release();
    }
};
