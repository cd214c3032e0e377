#pragma once
// heapT<T>: the one owner of element memory. A contiguous array of T whose
// memory is held by a storage backend (containers/kv_memory.h): heap memory by
// default, a memory-mapped temporary file when a first request of more than
// 1,000,000,000 bytes would not fit into the free memory, or a backend the
// caller hands in (page-aligned memory for the 3-D display). The backend chosen
// at the first allocation stays for the array's life.
//
// Elements are plain values: memory is obtained, moved, copied and zeroed as
// bytes, no constructor or destructor of T runs, and new memory is zero only
// when asked. The view fields p_ and w_ stay null and 0; every answer comes
// from the backend. Statuses: 0, -108 no memory, 266 the mapped file could not
// be made (the disk-space message is the pending error text), 270 the backend
// cannot do it.
#include <cstdint>
#include <limits>

#include "containers/vecT.h"
#include "containers/kv_memory.h"

template <class T>
class heapT : public vecTmutable<T> {
public:
    kv_memory::base* memoryModule_ = nullptr;

    heapT() = default;
    heapT(std::int64_t n, bool clear) { allocate(n, clear); }
    // A deep copy of any view, array or list of T.
    heapT(const vecT<T>& source) { copyFrom(source); }
    heapT(const heapT& source) : vecTmutable<T>() { copyFrom(source); }

    ~heapT() override
    {
        if (memoryModule_) {
            memoryModule_->release();
            delete memoryModule_;
        }
    }

    // Resizes to the source's count, then copies its elements; the array keeps its
    // backend, so an array that cannot change its size copies nothing.
    heapT& operator=(const vecT<T>& source)
    {
        copyFrom(source);
        return *this;
    }
    heapT& operator=(const heapT& source)
    {
        copyFrom(source);
        return *this;
    }

    // Heap memory (the common backend) answers inline, without a virtual call.
    T* data() const override
    {
        const kv_memory::base* m = memoryModule_;
        if (!m)
            return nullptr;
        return static_cast<T*>(m->isHeap() ? static_cast<const kv_memory::c*>(m)->data() : m->data());
    }
    T* at(std::int64_t i) const override
    {
        T* d = data();
        return d ? d + i : nullptr;
    }
    std::int64_t count() const override
    {
        const kv_memory::base* m = memoryModule_;
        if (!m)
            return 0;
        return (m->isHeap() ? static_cast<const kv_memory::c*>(m)->size() : m->size()) / std::int64_t(sizeof(T));
    }
    kv_memory::metalBufferObject* metalBuffer() const override
    {
        auto* m = dynamic_cast<kv_memory::metal*>(memoryModule_);
        return m ? m->buffer() : nullptr;
    }

    // Memory for n elements, the old contents dropped (kept as they are when clear
    // is false and the size is unchanged). given, when not null, is a backend
    // without memory that the array takes over in place of its own.
    std::int64_t allocate(std::int64_t n, bool clear, kv_memory::base* given = nullptr)
    {
        if (n > maxCount()) {
            // more bytes than a size can say: no memory is obtained
            if (memoryModule_)
                memoryModule_->release();
            return -108;
        }
        const std::int64_t bytes = n > 0 ? n * std::int64_t(sizeof(T)) : 0;
        const std::int64_t current = memoryModule_ ? memoryModule_->size() : 0;
        if (!clear && current == bytes && memoryModule_)
            return 0;
        if (memoryModule_)
            memoryModule_->release();
        if (n <= 0)
            return 0;  // a given backend is not taken over here
        if (given) {
            delete memoryModule_;
            memoryModule_ = given;
        } else if (!memoryModule_) {
            memoryModule_ = kv_memory::newBackendFor(bytes);
        }
        std::int64_t status = memoryModule_->allocate(bytes, clear);
        if (status == 0)
            return 0;
        if (memoryModule_->kind() == 2)
            return kv_memory::diskShortage(bytes);
        return status;
    }

    // Changes the element count keeping the contents where the backend allows it
    // (heap memory; zeroing the grown tail when clear). A mapped file or a metal
    // backend answers 270 for another positive count and changes nothing.
    std::int64_t resize(std::int64_t n, bool clear) override
    {
        if (!memoryModule_ || memoryModule_->size() <= 0)
            return allocate(n, clear);
        if (count() == n)
            return 0;
        if (n > maxCount())
            return -108;  // as a heap that cannot grow: nothing changes
        if (n > 0)
            return memoryModule_->resize(n * std::int64_t(sizeof(T)), clear);
        memoryModule_->release();
        return 0;
    }

private:
    static constexpr std::int64_t maxCount() { return std::numeric_limits<std::int64_t>::max() / std::int64_t(sizeof(T)); }

    void copyFrom(const vecT<T>& source)
    {
        if (resize(source.count(), false) == 0)
            copyElements(*this, source);
    }
};
