#pragma once
// The string table and output position of the TIFF LZW decoder.
//
// reset() prepares a table whose strings live in its own store: codes 0 to 255
// stand for the single bytes, stored at the start of the string store; codes
// 256 (clear) and 257 (end of data) have no entry; the strings of the codes
// from 258 on go behind the single bytes. The TIFF decoder itself needs no
// store: every string it enters has just been written to its output, so it
// keeps in offsets where in the output each code's string starts (one table
// reused for every strip or tile of a job), and leaves out, produced and
// capacity at the end of what it wrote.
#include <cstdint>

#include "containers/heapT.h"

struct LzwStringTable {
    static constexpr int kCodes = 4096;
    static constexpr std::int64_t kStoreBytes = 20000;

    unsigned char* out = nullptr;  // next byte to write in the caller's buffer
    std::int32_t produced = 0;     // bytes decoded so far
    std::int32_t capacity = 0;     // size of the caller's buffer in bytes
    heapT<unsigned char> strings;  // the bytes of every entry, one after the other
    std::int32_t offsets[kCodes] = {};  // where the string of each code starts in strings
    std::int32_t lengths[kCodes] = {};  // length of the string of each code

    // Prepares the table for one strip decoded into output (capacity bytes): a
    // fresh zeroed store with the 256 single-byte entries. The entries of the
    // codes 256 to 4095 are left as they are. When the store cannot be
    // obtained it holds no memory and no entry is written.
    void reset(unsigned char* output, std::int32_t outputCapacity)
    {
        out = output;
        capacity = outputCapacity;
        produced = 0;
        strings.allocate(kStoreBytes, true);
        unsigned char* store = strings.data();
        if (!store)
            return;
        for (int i = 0; i < 256; ++i) {
            store[i] = static_cast<unsigned char>(i);
            offsets[i] = i;
            lengths[i] = 1;
        }
    }
};
