#pragma once
// Matrices: rows of equal length, one after the other in one block, with a row
// stride that may exceed the row length, so that a matrix describes a whole
// frame, a rectangle cut out of a larger frame, or a dense table.
//
// matT<T> is a view: it neither allocates nor frees. Element (x, y) is at
// p_ + y * strideX_ + x; the flat operations of the element-access interface
// (at, last, atChecked, operator[]) index the memory from p_ without regard to
// rows. matTb<T> owns its elements in a heapT and is always contiguous.
//
// Assigning to a matrix that holds data copies the overlapping elements into
// it; assigning to an empty matrix makes it a view. Owning matrices copy deeply.
// Elements are plain values, moved as bytes. The two attributes bitW_ and
// bitPad_ are carried for the matrices' users and never used for addressing;
// a negative bitPad_ means "no value given" and is not passed on.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "containers/heapT.h"
#include "containers/vecT.h"

// The step between the one-dimensional view and the matrix: the two attributes.
template <class T>
class vecTbit : public vecT<T> {
public:
    std::int32_t bitW_ = 0;
    std::int32_t bitPad_ = 0;

protected:
    vecTbit() = default;
    vecTbit(T* data, std::int64_t count, std::int32_t bitW, std::int32_t bitPad)
        : vecT<T>(data, count), bitW_(bitW), bitPad_(bitPad)
    {
    }
};

template <class T>
class matT : public vecTbit<T> {
public:
    std::int64_t h_ = 0;        // rows
    std::int64_t strideX_ = 0;  // elements from one row's start to the next's

    matT() = default;
    // A view of width x height elements from data; the stride is at least the
    // width (the width when not given), a negative width or bitPad becomes 0.
    matT(T* data, std::int64_t width, std::int64_t height, std::int64_t stride = 0,
         std::int32_t bitW = 0, std::int32_t bitPad = 0)
    {
        this->p_ = data;
        this->w_ = width < 0 ? 0 : width;
        h_ = height;
        strideX_ = std::max(stride, width);
        this->bitW_ = bitW;
        this->bitPad_ = bitPad < 0 ? 0 : bitPad;
    }
    // A view of the other matrix's elements.
    matT(const matT& source) : vecTbit<T>() { assign(source); }
    matT& operator=(const matT& source) { return assign(source); }
    ~matT() override = default;

    std::int64_t count() const override { return this->w_ * h_; }
    bool isContiguous() const override { return strideX_ == this->w_; }

    // Row r as a one-dimensional view; no range check.
    vecT<T> row(std::int64_t r) const
    {
        T* d = this->data();
        return vecT<T>(d ? d + r * strideX_ : nullptr, this->w_);
    }

    // Fills the w_ x h_ elements; the gap between rows keeps its contents.
    void fill(const T& value) override
    {
        if (isContiguous()) {
            vecT<T>::fill(value);
            return;
        }
        T* d = this->data();
        if (!d)
            return;
        for (std::int64_t r = h_ - 1; r >= 0; --r) {
            T* start = d + r * strideX_;
            std::fill(start, start + this->w_, value);
        }
    }

    // A matrix with data receives copies of the source's overlapping elements
    // (its own size, stride and memory stay); an empty one becomes a view of
    // the source.
    matT& assign(const matT& source)
    {
        if (this->data()) {
            matT view;
            view.assign(source);
            return copyPixels(view);
        }
        this->p_ = source.data();
        if (source.w_ >= 0)
            this->w_ = source.w_;
        this->bitW_ = source.bitW_;
        if (source.bitPad_ >= 0)
            this->bitPad_ = source.bitPad_;
        h_ = source.h_;
        strideX_ = std::max(source.strideX_, source.w_);
        return *this;
    }

    // Copies the common top-left block of the source into this matrix and takes
    // over its attributes. Elements outside the block and the gaps keep theirs.
    matT& copyPixels(const matT& source)
    {
        this->bitW_ = source.bitW_;
        if (source.bitPad_ >= 0)
            this->bitPad_ = source.bitPad_;
        T* d = this->data();
        const T* s = source.data();
        if (!d || !s)
            return *this;
        const std::int64_t w = std::min(this->w_, source.w_);
        const std::int64_t h = std::min(h_, source.h_);
        if (this->w_ == source.w_ && h_ == source.h_ && isContiguous() && source.isContiguous()) {
            if (w > 0 && h > 0)
                std::memmove(static_cast<void*>(d), static_cast<const void*>(s), std::size_t(w * h) * sizeof(T));
            return *this;
        }
        if (w <= 0 || h <= 0)
            return *this;
        for (std::int64_t r = 0; r < h; ++r)
            std::memmove(static_cast<void*>(d + r * strideX_), static_cast<const void*>(s + r * source.strideX_),
                         std::size_t(w) * sizeof(T));
        return *this;
    }
};

// An owning matrix: a dense matT whose elements live in buf.
template <class T>
class matTb : public matT<T> {
public:
    heapT<T> buf;

    matTb() = default;
    // width x height elements, zeroed when clear. An allocation failure leaves
    // no memory (p_ null) with the asked size; buf has reported it.
    matTb(std::int64_t width, std::int64_t height, bool clear)
    {
        buf.allocate(width * height, clear);
        this->p_ = buf.data();
        this->w_ = width < 0 ? 0 : width;
        this->h_ = height;
        this->strideX_ = std::max<std::int64_t>(width, 0);
    }
    // Deep copies of any matrix: dense, with memory of their own.
    matTb(const matT<T>& source) : matT<T>() { copyFrom(source); }
    matTb(const matTb& source) : matT<T>() { copyFrom(source); }
    matTb& operator=(const matT<T>& source) { return copyFrom(source); }
    matTb& operator=(const matTb& source) { return copyFrom(source); }
    ~matTb() override = default;

    kv_memory::metalBufferObject* metalBuffer() const override { return buf.metalBuffer(); }

    // Reallocates to the source's size and copies its elements densely: the
    // gap between the source's rows is dropped and strideX_ equals w_.
    matTb& copyFrom(const matT<T>& source)
    {
        if (&source == this)
            return *this;
        this->strideX_ = 0;
        if (!source.data()) {
            if (buf.memoryModule_)
                buf.memoryModule_->release();
            this->p_ = nullptr;
            return *this;
        }
        buf.allocate(source.w_ * source.h_, false);
        this->p_ = buf.data();
        if (source.w_ >= 0)
            this->w_ = source.w_;
        this->bitW_ = 0;
        this->bitPad_ = 0;
        this->h_ = source.h_;
        this->strideX_ = std::max<std::int64_t>(source.w_, 0);
        if (source.isContiguous()) {
            matT<T> view(source);
            this->copyPixels(view);
        } else if (this->data()) {
            for (std::int64_t r = 0; r < this->h_; ++r)
                copyElements(this->row(r), source.row(r));
        }
        return *this;
    }
};
