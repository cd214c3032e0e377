#pragma once
// Huffman8: the byte coder of the FLIM photon data in the program's image
// files. A static code from the input's own byte counts, its tree in pre-order
// at the head of the stream (1 bit: inner node, then left and right subtree;
// 0 bit: leaf, then the byte in 8 bits), then every byte's code (0 left,
// 1 right), bits packed most significant first into bytes, the last byte
// padded with 0 bits. The tree shape rules are those of the 16-bit coder.
#include <cstdint>

#include "containers/listT.h"
#include "containers/vecT.h"
#include "foundation/huffmanTree.h"

namespace Huffman8 {

struct State {
    huffmanTree::Tables tables;   // 512 nodes
    listT<unsigned char> output{0, 1000};
    std::int64_t byteCount = 0;   // bytes written by the last encode
};

void init(State& state);
void release(State& state);
// Codes count bytes into out (when given), else appends them to list. 0; 256
// without either; -108 when the list cannot grow.
int encode(State& state, const void* input, std::int64_t count, unsigned char* out, listT<unsigned char>* list);
// Empties the state's output list, gives it room for max(1000, bytes) and codes
// the bytes of the vector (in memory order) into it.
template <class T>
int encodeVector(State& state, const vecT<T>& v)
{
    const std::int64_t bytes = v.count() * std::int64_t(sizeof(T));
    state.output.clear();
    state.output.increaseNumForExpansion = bytes > 1000 ? bytes : 1000;
    return encode(state, v.data(), bytes, nullptr, &state.output);
}
// Decodes outputCount bytes; 0, or 270 when the input ends first.
int decode(State& state, const unsigned char* input, std::int64_t inputCount, std::int64_t outputCount,
           void* output);

} // namespace Huffman8
