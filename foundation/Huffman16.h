#pragma once
// Decoder of the program's Huffman stream for 16-bit values: a code tree in
// pre-order at the head (1 bit: internal node, then left and right subtree;
// 0 bit: leaf, then its 16-bit value), then the code of every value, all packed
// into 16-bit words, first bit in the most significant bit of the first word.
#include <cstdint>

namespace Huffman16 {

// Work area of the decoder: the children of the internal nodes (ids 65536 up).
struct DecodeState {
    static constexpr int kNodes = 131072;
    int32_t* leftChild = nullptr;  // kNodes entries
    int32_t* rightChild = nullptr; // kNodes entries
};

// Decodes outputBytes / 2 values from streamBytes bytes of native-order words
// (an odd last byte is ignored). 0 on success (also for outputBytes <= 0);
// 270 when the stream ends before the output is full.
int decode(DecodeState& state, const uint16_t* stream, int64_t streamBytes, int64_t outputBytes,
           void* output);

} // namespace Huffman16
