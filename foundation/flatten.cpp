/*
 * Builds and reads flat records: a little-endian 32-bit tag, a little-endian 32-bit payload
 * length, then the payload. flattenBegin must come first, since it writes the 8-byte header that
 * packBufferAppend extends and flattenAppendRecord nests whole records into. The heap is usually
 * larger than its record, so the stored length, not heap.count(), marks where the data ends.
 * readFlatRecord walks such records in plain memory.
 */
#include "foundation/flatten.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

#include <algorithm>

namespace {

constexpr std::int64_t kStep = 1024;

} // namespace

std::uint32_t readFlatUInt32(const unsigned char* p)
{
    return kv::loadLE32(p);
}

std::int32_t readFlatInt32(const unsigned char* p) { return static_cast<std::int32_t>(readFlatUInt32(p)); }

int flattenBegin(flatHeapT& heap, std::int32_t tag)
{
    int status;
    if (heap.memoryModule_) {
        heap.memoryModule_->release();
        status = heap.allocate(kStep, true);
    } else {
        status = heap.allocate(kStep, true, new kv_memory::c);
    }
    // A successful allocation too small for the header is answered as 256.
    if (status != 0 || heap.count() < 8)
        return status != 0 ? status : 256;
    unsigned char* d = heap.data();
    kv::storeLE32(d, static_cast<std::uint32_t>(tag));
    kv::storeLE32(d + 4, 0);
    return 0;
}

int packBufferAppend(flatHeapT& heap, std::int64_t count, const void* bytes)
{
    if (count <= 0)
        return 0;
    if (!bytes || heap.count() < 8)
        return kStatusError;
    std::uint32_t length = readFlatUInt32(heap.data() + 4);
    // Summed in 64 bits and tested before anything changes, because the length field holds only 32
    // bits.
    if (std::uint64_t(length) + std::uint64_t(count) > 0xFFFFFFFFull)
        return kStatusError;
    const std::int64_t needed = 8 + std::int64_t(length) + count;
    if (heap.count() < needed) {
        // Growing by at least kStep spares small appends a resize each: with 1024 bytes held,
        // length 1010 and count 20, needed is 1038 and the heap becomes 2048.
        std::int64_t grown = std::max(heap.count() + kStep, needed);
        int status = heap.resize(grown, false);
        if (status != 0)
            return status;
        if (heap.count() < needed)
            return kStatusError;
    }
    // Fetched after the resize, which may move the memory.
    unsigned char* d = heap.data();
    std::memmove(d + 8 + length, bytes, static_cast<std::size_t>(count));
    kv::storeLE32(d + 4, length + static_cast<std::uint32_t>(count));
    return 0;
}

int flattenAppendRecord(flatHeapT& outer, const flatHeapT& inner)
{
    if (inner.count() < 8)
        return kStatusError;
    const unsigned char* d = inner.data();
    std::uint32_t length = readFlatUInt32(d + 4);
    if (std::int64_t(length) + 8 > inner.count())
        return kStatusError;
    // Copied from inner's memory, which outer never shares.
    int status = packBufferAppend(outer, 4, d);
    if (status == 0)
        status = packBufferAppend(outer, 4, d + 4);
    if (status == 0)
        status = packBufferAppend(outer, length, d + 8);
    return status;
}

// A heap without a header answers 0, just like a record tagged 0.
std::int32_t flattenedTag(const flatHeapT& heap) { return heap.count() >= 8 ? readFlatInt32(heap.data()) : 0; }

std::uint32_t flattenedLength(const flatHeapT& heap)
{
    return heap.count() >= 8 ? readFlatUInt32(heap.data() + 4) : 0;
}

std::int64_t flattenedSize(const flatHeapT& heap)
{
    return heap.count() >= 8 ? 8 + std::int64_t(flattenedLength(heap)) : 0;
}

// On false, cursor and out are unchanged. The payload points into the caller's bytes, so they must
// outlive out. With 20 bytes left, a length of 12 is accepted and 13 refused.
bool readFlatRecord(const unsigned char*& cursor, const unsigned char* end, flatRecordT& out)
{
    if (!cursor || !end || end < cursor)
        return false;
    const std::uint64_t remaining = static_cast<std::uint64_t>(end - cursor);
    if (remaining < 8)
        return false;
    const std::uint32_t length = readFlatUInt32(cursor + 4);
    // 64-bit arithmetic: a length near 2^32 cannot wrap the comparison.
    if (8 + std::uint64_t(length) > remaining)
        return false;
    out.tag = readFlatInt32(cursor);
    out.length = length;
    out.payload = cursor + 8;
    cursor += 8 + std::uint64_t(length);
    return true;
}
