#pragma once
// The program's Huffman coder for 16-bit values. One code is built for the
// whole array from the counts of all 65536 values; the stream holds the code
// tree in pre-order at its head (1 bit: internal node, then left and right
// subtree; 0 bit: leaf, then its 16-bit value), then the code of every value
// (0 a step to the left child, 1 to the right), all packed into 16-bit words,
// first bit in the most significant bit of the first word, the last word
// filled up with 0 bits. The stream holds neither its length nor the value
// count. A/D data files, the program's own image files and compressed socket
// replies all use this one form.
#include <cstdint>

#include "containers/listT.h"
#include "foundation/huffmanTree.h"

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

// One stream of a pair decoded side by side: its tree tables, its stream and
// output as for decode, and decode's answer for it.
struct Job {
    DecodeState* state = nullptr;
    const uint16_t* stream = nullptr;
    int64_t streamBytes = 0;
    int64_t outputBytes = 0;
    void* output = nullptr;
    int status = 0;
};
// Decodes two streams (each with tree tables of its own) as decode would, the
// two side by side so that the processor overlaps their work.
void decodePair(Job& a, Job& b);

// The working state of one coder (encoding and decoding); one thread at a time.
struct State {
    huffmanTree::Tables tables; // counts, heap, children and parent links of 131072 nodes
    std::int32_t wordCount = 0; // words written by the last encode
    DecodeState decodeView() { return {tables.left.data(), tables.right.data()}; }
};

// Allocates the tables (about 3 MiB).
void init(State& state);
// Frees them.
void release(State& state);
// Codes byteCount / 2 values (an odd last byte is ignored) and appends the
// stream to out. 0; -108 when the list cannot grow; 256 without a list.
int encode(State& state, const void* values, std::int64_t byteCount, listT<unsigned short>* out);
// decode with the state's tree tables (init first).
int decode(State& state, const uint16_t* stream, int64_t streamBytes, int64_t outputBytes, void* output);

} // namespace Huffman16
