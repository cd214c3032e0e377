#pragma once
// Flattened records: the one byte format in which the program's objects store
// their state in files and on the pasteboard.
//
//   offset 0  tag     32-bit integer, little-endian
//   offset 4  length  unsigned 32-bit count of payload bytes, little-endian
//   offset 8  payload (length bytes: packed fields and/or complete child records)
//
// No padding, alignment or terminator anywhere; text is stored without its NUL.
// A record is built in a byte heap (flattenBegin, packBufferAppend,
// flattenAppendRecord); whoever stores it takes exactly 8 + length bytes from the
// heap's start (flattenedSize). Readers never read past the bytes they are given:
// a child whose header or 8 + length does not fit ends the walk, without error.
#include <cstdint>
#include <cstring>

#include "containers/heapT.h"

using flatHeapT = heapT<unsigned char>;

// Starts a record: the heap's memory is released (its backend kept; a new heap
// memory backend when it has none), 1024 zeroed bytes are allocated, and the header
// gets the tag and length 0. When the memory cannot be had the heap holds no record
// and later appends do nothing; the status of the allocation is answered.
int flattenBegin(flatHeapT& heap, std::int32_t tag);

// Appends count bytes to the record's payload, growing the heap by at least 1024
// bytes when it must grow. count <= 0 does nothing. When the heap holds no record,
// cannot grow, or the length would pass 32 bits, nothing is written and a non-zero
// status is answered (256, or the storage's status).
int packBufferAppend(flatHeapT& heap, std::int64_t count, const void* bytes);

// Appends the record held in inner as a child of the record in outer: its tag, its
// length and its payload.
int flattenAppendRecord(flatHeapT& outer, const flatHeapT& inner);

// Appends one field of a plain type in its byte form (host order, little-endian here).
template <class T>
int packBufferAppendValue(flatHeapT& heap, const T& value)
{
    return packBufferAppend(heap, sizeof(T), &value);
}

// The tag, the payload length and the size 8 + length of the record in a heap
// (0 for a heap that holds no record).
std::int32_t flattenedTag(const flatHeapT& heap);
std::uint32_t flattenedLength(const flatHeapT& heap);
std::int64_t flattenedSize(const flatHeapT& heap);

// Little-endian reads of fields at any offset.
std::int32_t readFlatInt32(const unsigned char* p);
std::uint32_t readFlatUInt32(const unsigned char* p);

// One record found by a reader.
struct flatRecordT {
    std::int32_t tag = 0;
    std::uint32_t length = 0;
    const unsigned char* payload = nullptr;
};

// Reads the record at cursor when its header and payload fit before end, and
// advances the cursor past it (before its fields are decoded). False, with the
// cursor unchanged, when it does not fit.
bool readFlatRecord(const unsigned char*& cursor, const unsigned char* end, flatRecordT& out);

// The child walk over a payload of count bytes: calls visit(record) for each
// complete child in order and stops at the first child that does not fit.
// Answers the number of children visited.
template <class Visit>
std::int64_t forEachFlatChild(const unsigned char* payload, std::uint64_t count, Visit&& visit)
{
    const unsigned char* cursor = payload;
    const unsigned char* end = payload ? payload + count : payload;
    std::int64_t n = 0;
    flatRecordT r;
    while (cursor && readFlatRecord(cursor, end, r)) {
        visit(static_cast<const flatRecordT&>(r));
        ++n;
    }
    return n;
}
