#pragma once
// Storage backends of the owning arrays. An owning array (heapT) holds one
// backend object, asks it for the address and size of its memory, and never
// calls an allocator itself. A backend's destructor never gives memory back:
// its owner calls release() first, then deletes it.
//
// Kinds: 0 base (holds nothing), 1 c (heap memory), 2 fileMapped (a temporary
// file mapped into memory, for arrays larger than the free memory), 4 metal
// (page-aligned memory that the 3-D display hands in for device access).
// Statuses: 0 success, -108 no memory obtained, 270 not supported.
#include <cstdint>
#include <string>

namespace kv_memory {

class base {
public:
    virtual ~base() = default;
    virtual std::int32_t kind() const { return 0; }
    // Address of the memory; null when there is none.
    virtual void* data() const { return nullptr; }
    // Size of the memory in bytes; 0 when there is none.
    virtual std::int64_t size() const { return 0; }
    // Releases what it holds, then obtains bytes bytes (zero-filled when clear).
    virtual std::int64_t allocate(std::int64_t bytes, bool clear);
    // Changes the size keeping the contents; zeroes the grown tail when clearNew.
    virtual std::int64_t resize(std::int64_t bytes, bool clearNew);
    // Gives the memory back; afterwards data() is null and size() is 0.
    virtual void release() {}
    // Whether this is heap memory (class c), whose address and size the owning
    // arrays read without a virtual call.
    bool isHeap() const { return heap_; }

protected:
    bool heap_ = false;
};

// Ordinary heap memory.
class c : public base {
public:
    c() { heap_ = true; }
    std::int32_t kind() const override { return 1; }
    void* data() const final { return block_; }
    std::int64_t size() const final { return size_; }
    std::int64_t allocate(std::int64_t bytes, bool clear) override;
    std::int64_t resize(std::int64_t bytes, bool clearNew) override;
    void release() override;

private:
    void* block_ = nullptr;
    std::int64_t size_ = 0;
};

// A new temporary file of the user's private temporary folder, mapped shared
// into memory. The file is private to the user (0600), its space is reserved
// on disk in advance, and its name is removed as soon as it is open: the space
// goes back when the memory is released or the process ends, however it ends.
class fileMapped : public base {
public:
    struct mapping {
        void* address = nullptr;
        int descriptor = -1;
        std::int64_t length = 0;
        std::string file;  // path of the backing file
    };

    std::int32_t kind() const override { return 2; }
    void* data() const override { return mapping_ ? mapping_->address : nullptr; }
    std::int64_t size() const override { return mapping_ ? mapping_->length : 0; }
    // clear is not needed: a newly extended file reads as zeros.
    std::int64_t allocate(std::int64_t bytes, bool clear) override;
    void release() override;
    // Path the backing file had (no longer in the folder); empty without a mapping.
    std::string backingFile() const { return mapping_ ? mapping_->file : std::string(); }

private:
    mapping* mapping_ = nullptr;
};

// The buffer a metal backend hands out: page-aligned, zero-filled host memory.
struct metalBufferObject {
    void* contents = nullptr;
    std::int64_t length = 0;
};

// Memory for the 3-D display: the caller creates the backend and hands it to
// an owning array's allocate, which then owns it. Its size cannot change.
class metal : public base {
public:
    metal() = default;
    metal(const metal&) = delete;
    metal& operator=(const metal&) = delete;
    // Unlike the other backends it gives its buffer back when destroyed, so a
    // buffer whose owner forgot to release it is not lost.
    ~metal() override { release(); }
    std::int32_t kind() const override { return 4; }
    void* data() const override { return buffer_ ? buffer_->contents : nullptr; }
    std::int64_t size() const override { return buffer_ ? buffer_->length : 0; }
    // clear is not needed: new buffers are zero-filled.
    std::int64_t allocate(std::int64_t bytes, bool clear) override;
    void release() override;
    // The buffer object, not handed over to the caller; null without memory.
    metalBufferObject* buffer() const { return buffer_; }

private:
    metalBufferObject* buffer_ = nullptr;
};

// Requests above this many bytes are checked against the free memory.
inline constexpr std::int64_t largeRequestBytes = 1000000000;

// A new backend for an owning array's first allocation of bytes: heap memory,
// or a mapped file when more than largeRequestBytes would not fit into the
// free plus inactive memory less largeRequestBytes. The caller owns it.
base* newBackendFor(std::int64_t bytes);

// Stores the disk-space message for a mapped file of bytes that could not be
// made as the pending error text and returns 266.
std::int64_t diskShortage(std::int64_t bytes);

} // namespace kv_memory
