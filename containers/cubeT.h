#pragma once
// Cubes: stacks of equally shaped planes in one block of memory, every plane a
// matrix with the cube's row stride.
//
// cubeT<T> is a view. Voxel (x, y, z) is at p_ + x + (y + z * strideY_) * strideX_:
// strideX_ counts elements from one row to the next, strideY_ rows from one
// plane to the next. cubeTb<T> owns its voxels in a heapT and is contiguous.
// Assigning to a cube with data copies voxels; assigning to an empty one makes
// it a view; owning cubes copy deeply. Copies of padded or differently shaped
// cubes run one parallel job per plane, each writing only its own plane.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/matT.h"
#include "platform/dispatch.h"

template <class T>
class cubeT : public matT<T> {
public:
    std::int64_t strideY_ = 0;  // rows from one plane's start to the next's
    std::int64_t d_ = 0;        // planes

    cubeT() = default;
    // A view of width x height x depth voxels from data; the strides are at
    // least the width and the height, a negative width or bitPad becomes 0.
    cubeT(T* data, std::int64_t width, std::int64_t height, std::int64_t depth, std::int64_t rowStride = 0,
          std::int64_t planeStride = 0, std::int32_t bitW = 0, std::int32_t bitPad = 0)
    {
        this->p_ = data;
        this->w_ = width < 0 ? 0 : width;
        this->bitW_ = bitW;
        this->bitPad_ = bitPad < 0 ? 0 : bitPad;
        this->h_ = height;
        this->strideX_ = std::max(rowStride, width);
        strideY_ = std::max(planeStride, height);
        d_ = depth;
    }
    // A view of the other cube's voxels.
    cubeT(const cubeT& other) : matT<T>() { becomeViewOf(other); }
    cubeT& operator=(const cubeT& other) { return assign(other); }
    ~cubeT() override = default;

    std::int64_t count() const override { return this->w_ * this->h_ * d_; }
    bool isContiguous() const override { return this->strideX_ == this->w_ && strideY_ == this->h_; }

    // The view of the block of at most w x h x d voxels from (x0, y0, z0).
    cubeT subCube(std::int64_t x0, std::int64_t y0, std::int64_t z0, std::int64_t w, std::int64_t h,
                  std::int64_t d) const
    {
        auto extent = [](std::int64_t want, std::int64_t parent, std::int64_t offset) {
            return std::max<std::int64_t>(0, std::min(want, parent > offset ? parent - offset : 0));
        };
        cubeT v;
        v.p_ = voxel(x0, y0, z0);
        v.w_ = extent(w, this->w_, x0);
        v.h_ = extent(h, this->h_, y0);
        v.d_ = extent(d, d_, z0);
        v.bitW_ = this->bitW_;
        v.bitPad_ = std::max(this->bitPad_, 0);
        v.strideX_ = std::max(this->strideX_, v.w_);
        v.strideY_ = std::max(strideY_, v.h_);
        return v;
    }

    // Plane z as a matrix of at most w x h voxels.
    matT<T> planeView(std::int64_t z, std::int64_t w, std::int64_t h) const
    {
        const std::int64_t width = std::max<std::int64_t>(0, std::min(w, std::max<std::int64_t>(this->w_, 0)));
        const std::int64_t height = std::min(h, std::max<std::int64_t>(this->h_, 0));
        return matT<T>(voxel(0, 0, z), width, height, std::max(this->strideX_, width), this->bitW_,
                       std::max(this->bitPad_, 0));
    }

    // A cube with data receives copies of the other's overlapping voxels; an
    // empty one becomes a view of it.
    cubeT& assign(const cubeT& other)
    {
        if (this->data())
            copyVoxels(other);
        else
            becomeViewOf(other);
        return *this;
    }

    // Copies the common w x h x d block of the other cube into this one and
    // takes over its attributes; voxels outside the block keep theirs.
    void copyVoxels(const cubeT& other)
    {
        this->bitW_ = other.bitW_;
        if (other.bitPad_ >= 0)
            this->bitPad_ = other.bitPad_;
        if (!this->data() || !other.data())
            return;
        if (isContiguous() && other.isContiguous() && this->w_ == other.w_ && this->h_ == other.h_ &&
            d_ == other.d_) {
            const std::int64_t n = count();
            if (n > 0)
                std::memmove(static_cast<void*>(this->data()), static_cast<const void*>(other.data()),
                             std::size_t(n) * sizeof(T));
            return;
        }
        const std::int64_t w = std::min(this->w_, other.w_);
        const std::int64_t h = std::min(this->h_, other.h_);
        const std::int64_t d = std::min(d_, other.d_);
        if (d <= 0)
            return;
        kv::dispatch::parallelFor(std::size_t(d), [&](std::size_t z) {
            matT<T> target = planeView(std::int64_t(z), w, h);
            target.copyPixels(other.planeView(std::int64_t(z), w, h));
        });
    }

    // Fills the w_ x h_ x d_ voxels; the gaps between rows and planes keep theirs.
    void fill(const T& value) override
    {
        if (isContiguous()) {
            matT<T>::fill(value);
            return;
        }
        if (!this->data())
            return;
        for (std::int64_t z = d_ - 1; z >= 0; --z)
            planeView(z, this->w_, this->h_).fill(value);
    }

    // Multiplies both parts of every voxel by 1 / n, formed once in double;
    // each product is rounded to float. Used after an inverse 3-D FFT.
    cubeT& scaleByInverse(std::int64_t n)
        requires std::is_same_v<T, complexT<float>>
    {
        if (d_ <= 0 || !this->data())
            return *this;
        const double f = 1.0 / double(n);
        for (std::int64_t z = 0; z < d_; ++z) {
            matT<T> plane = planeView(z, this->w_, this->h_);
            for (std::int64_t y = 0; y < plane.h_; ++y) {
                T* row = plane.data() + y * plane.strideX_;
                for (std::int64_t x = 0; x < plane.w_; ++x) {
                    row[x].re = float(double(row[x].re) * f);
                    row[x].im = float(double(row[x].im) * f);
                }
            }
        }
        return *this;
    }

protected:
    // Address of voxel (x, y, z); null for a cube without data.
    T* voxel(std::int64_t x, std::int64_t y, std::int64_t z) const
    {
        T* d = this->data();
        return d ? d + x + (y + z * strideY_) * this->strideX_ : nullptr;
    }

    void becomeViewOf(const cubeT& other)
    {
        this->p_ = other.data();
        this->w_ = std::max<std::int64_t>(other.w_, 0);
        this->bitW_ = other.bitW_;
        this->bitPad_ = std::max(other.bitPad_, 0);
        this->h_ = other.h_;
        this->strideX_ = std::max(other.strideX_, other.w_);
        d_ = other.d_;
        strideY_ = std::max(other.strideY_, other.h_);
    }
};

// An owning cube: a dense cubeT whose voxels live in buf.
template <class T>
class cubeTb : public cubeT<T> {
public:
    heapT<T> buf;

    cubeTb() = default;
    // width x height x depth voxels, zeroed when clear. An allocation failure
    // leaves no memory (p_ null) with the asked size; buf has reported it.
    cubeTb(std::int64_t width, std::int64_t height, std::int64_t depth, bool clear)
    {
        buf.allocate(width * height * depth, clear);
        this->p_ = buf.data();
        this->w_ = width < 0 ? 0 : width;
        this->h_ = height;
        this->strideX_ = std::max<std::int64_t>(width, 0);
        this->d_ = depth;
        this->strideY_ = std::max<std::int64_t>(height, 0);
    }
    // Deep copies of any cube: dense, with memory of their own.
    cubeTb(const cubeT<T>& other) : cubeT<T>() { copyFrom(other); }
    cubeTb(const cubeTb& other) : cubeT<T>() { copyFrom(other); }
    cubeTb& operator=(const cubeT<T>& other) { return copyFrom(other); }
    cubeTb& operator=(const cubeTb& other) { return copyFrom(other); }
    ~cubeTb() override = default;

    kv_memory::metalBufferObject* metalBuffer() const override { return buf.metalBuffer(); }

    // Reallocates to the other cube's size and copies its voxels densely. After
    // a failed allocation the cube keeps the other's dimensions without memory.
    cubeTb& copyFrom(const cubeT<T>& other)
    {
        if (&other == this)
            return *this;
        takeShapeOf(other);
        if (!other.data()) {
            if (buf.memoryModule_)
                buf.memoryModule_->release();
            return *this;
        }
        const std::int64_t status = buf.allocate(other.w_ * other.h_ * other.d_, false);
        takeShapeOf(other);
        this->p_ = buf.data();
        if (status == 0)
            this->copyVoxels(other);
        return *this;
    }

private:
    void takeShapeOf(const cubeT<T>& other)
    {
        this->p_ = nullptr;
        if (other.w_ >= 0)
            this->w_ = other.w_;
        this->bitW_ = 0;
        this->bitPad_ = 0;
        this->h_ = other.h_;
        this->strideX_ = std::max<std::int64_t>(other.w_, 0);
        this->d_ = other.d_;
        this->strideY_ = std::max<std::int64_t>(other.h_, 0);
    }
};
