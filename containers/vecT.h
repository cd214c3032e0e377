#pragma once
// Element access shared by every indexed container, and the non-owning views.
//
// arrayBaseT<T> is the interface that views, owning arrays, lists, lists of
// owned objects and linked lists all answer, so code written against it reads
// any of them. The default operations of vecT<T> reach each other only through
// the virtual data(), at() and count(): a container that replaces those three
// changes the meaning of all the others with them.
//
// Elements are plain values; views copy, move and fill them as bytes and own
// nothing. at() and the element operators do not check the index; atChecked()
// and isValidIndex() do.
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kv_memory {
// What a storage backend hands to the 3-D display for device access; opaque here.
struct metalBufferObject;
}

template <class T>
class arrayBaseT {
public:
    virtual ~arrayBaseT() = default;
    virtual T* data() const = 0;
    virtual T* at(std::int64_t i) const = 0;
    virtual T* atChecked(std::int64_t i) const = 0;
    virtual T* last() const = 0;
    virtual std::int64_t count() const = 0;
    virtual T& operator[](std::int64_t i) = 0;
    virtual const T& operator[](std::int64_t i) const = 0;
    virtual bool isValidIndex(std::int64_t i) const = 0;
};

// A view of count elements lying contiguously from data.
template <class T>
class vecT : public arrayBaseT<T> {
public:
    T* p_ = nullptr;
    std::int64_t w_ = 0;

    vecT() = default;
    vecT(T* data, std::int64_t count) : p_(data), w_(count) {}
    vecT(const vecT&) = default;
    vecT& operator=(const vecT&) = default;
    ~vecT() override = default;

    T* data() const override { return p_; }
    T* at(std::int64_t i) const override
    {
        T* d = data();
        return d ? d + i : nullptr;
    }
    T* atChecked(std::int64_t i) const override { return isValidIndex(i) ? at(i) : nullptr; }
    T* last() const override
    {
        std::int64_t n = count();
        return (data() && n != 0) ? at(n - 1) : nullptr;
    }
    std::int64_t count() const override { return w_; }
    T& operator[](std::int64_t i) override { return *at(i); }
    const T& operator[](std::int64_t i) const override { return *at(i); }
    bool isValidIndex(std::int64_t i) const override
    {
        std::int64_t n = count();
        if (!data() || n == 0)
            return false;
        return i >= 0 && i <= n - 1;
    }
    virtual bool isContiguous() const { return true; }
    virtual kv_memory::metalBufferObject* metalBuffer() const { return nullptr; }
    virtual void fill(const T& value)
    {
        std::int64_t n = count();
        if (isContiguous()) {
            T* b = data();
            T* e = at(n);
            if (b && e > b)
                std::fill(b, e, value);  // a memset for one-byte elements
            return;
        }
        for (std::int64_t i = 0; i < n; ++i)
            *at(i) = value;
    }
};

// A view that can change its element count; owning arrays and lists implement it.
template <class T>
class vecTmutable : public vecT<T> {
public:
    using vecT<T>::vecT;
    // Returns 0 on success, otherwise the status of the storage.
    virtual std::int64_t resize(std::int64_t n, bool clear) = 0;
};

// A view of count elements, stride elements apart: element i is at data + i * stride.
template <class T>
class vecTinterval : public vecT<T> {
public:
    std::int64_t stride_ = 1;

    vecTinterval() = default;
    vecTinterval(T* data, std::int64_t count, std::int64_t stride) : vecT<T>(data, count), stride_(stride) {}
    ~vecTinterval() override = default;

    T* data() const override { return this->p_; }
    T* at(std::int64_t i) const override
    {
        T* d = data();
        return d ? d + i * stride_ : nullptr;
    }
    bool isContiguous() const override { return stride_ == 1; }
};

namespace vecT_detail {
// How many elements a copy moves: none when either side has no memory.
template <class D, class S>
std::int64_t copyCount(const vecT<D>& destination, const vecT<S>& source)
{
    if (!destination.data() || !source.data())
        return 0;
    return std::max<std::int64_t>(0, std::min(destination.count(), source.count()));
}
} // namespace vecT_detail

// Copies min(destination.count(), source.count()) elements; the rest of the
// destination is untouched. Overlapping contiguous ranges are allowed. Returns 0.
template <class T>
std::int64_t copyElements(const vecT<T>& destination, const vecT<T>& source)
{
    const std::int64_t n = vecT_detail::copyCount(destination, source);
    if (n == 0)
        return 0;
    if (destination.isContiguous() && source.isContiguous()) {
        std::memmove(static_cast<void*>(destination.data()), static_cast<const void*>(source.data()),
                     std::size_t(n) * sizeof(T));
        return 0;
    }
    for (std::int64_t i = 0; i < n; ++i)
        *destination.at(i) = *source.at(i);
    return 0;
}

// As copyElements, converting each element by the ordinary numeric conversion.
template <class D, class S>
std::int64_t copyValues(const vecT<D>& destination, const vecT<S>& source)
{
    const std::int64_t n = vecT_detail::copyCount(destination, source);
    if (n == 0)
        return 0;
    if (destination.isContiguous() && source.isContiguous()) {
        D* d = destination.data();
        const S* s = source.data();
        for (std::int64_t i = 0; i < n; ++i)
            d[i] = static_cast<D>(s[i]);
        return 0;
    }
    for (std::int64_t i = 0; i < n; ++i)
        *destination.at(i) = static_cast<D>(*source.at(i));
    return 0;
}
