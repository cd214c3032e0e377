/*
 * Turns bytes into a Huffman bit stream that carries its own tree, and back. Encoding counts the
 * bytes, builds the tree, and sends first the tree and then the codes through one BitWriter;
 * decoding rebuilds the tree in the same left and right tables and walks it once per output byte.
 * A node number below 256 is a leaf and is the byte itself, a number from 256 on is an inner node.
 * The stream does not say how many bytes it codes, so the caller of decode must know.
 */
#include "image/datafile/Huffman8.h"
#include "platform/status.h"

#include <algorithm>
#include <cstring>

namespace Huffman8 {

namespace {

constexpr int kSymbols = 256;
constexpr int kNodes = 512;

// Collects bits in current_ and emits each full byte. When both targets are given, out wins and
// the list stays untouched; out must have room for the whole stream.
class BitWriter {
public:
    BitWriter(unsigned char* out, listT<unsigned char>* list) : out_(out), list_(list) {}
    int put(std::uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            current_ = std::uint8_t((current_ << 1) | ((value >> i) & 1));
            if (++used_ == 8)
                if (int st = emit())
                    return st;
        }
        return 0;
    }
    int flush()
    {
        if (used_ == 0)
            return 0;
        // Moves the pending bits to the top of the byte: 101 with used_ at 3 becomes 10100000.
        current_ = std::uint8_t(current_ << (8 - used_));
        return emit();
    }
    std::int64_t count() const { return count_; }

private:
    int emit()
    {
        if (out_) {
            out_[count_] = current_;
        } else if (list_->appendCopy(current_) != 0) {
            return -108;
        }
        ++count_;
        current_ = 0;
        used_ = 0;
        return 0;
    }
    unsigned char* out_;
    listT<unsigned char>* list_;
    std::uint8_t current_ = 0;
    int used_ = 0;
    std::int64_t count_ = 0;
};

int writeTree(BitWriter& w, const huffmanTree::Tables& t, std::int32_t node)
{
    // The leaf flag and the byte go out as one number, since a node below 256 leaves the ninth bit
    // 0: byte 65 gives 0 01000001.
    if (node < kSymbols)
        return w.put(std::uint32_t(node), 9);
    if (int st = w.put(1, 1))
        return st;
    if (int st = writeTree(w, t, t.left[std::size_t(node)]))
        return st;
    return writeTree(w, t, t.right[std::size_t(node)]);
}

struct BitReader {
    const unsigned char* next;
    const unsigned char* end;
    std::uint8_t current = 0;
    int left = 0;
    int error = 0;
    int bit()
    {
        if (left == 0) {
            if (next >= end) {
                error = kStatusNotSupported;
                return 0;
            }
            current = *next++;
            left = 8;
        }
        --left;
        return (current >> left) & 1;
    }
};

// Inner nodes from 256 on; a tree asking for more than 511 reads its surplus
// subtrees as the byte 0, so the tables are never overrun. The depth is at most
// 256 levels of inner nodes.
std::int32_t readTree(BitReader& r, huffmanTree::Tables& t, std::int32_t& nextInner)
{
    if (r.error)
        return 0;
    if (r.bit() == 0) {
        std::int32_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 1) | r.bit();
        return r.error ? 0 : v;
    }
    if (r.error || nextInner >= kNodes)
        return 0;
    // Numbered before its subtrees are read, so the root is 256 and an inner child has a higher
    // number than its parent. That rules out cycles, and the walk in decode must end at a leaf.
    const std::int32_t id = nextInner++;
    const std::int32_t l = readTree(r, t, nextInner);
    const std::int32_t rt = readTree(r, t, nextInner);
    t.left[std::size_t(id)] = l;
    t.right[std::size_t(id)] = rt;
    return id;
}

} // namespace

void init(State& state)
{
    state.tables.allocate(kNodes);
    state.byteCount = 0;
}

void release(State& state)
{
    state.tables = huffmanTree::Tables();
    state.output.clear();
}

int encode(State& state, const void* input, std::int64_t count, unsigned char* out, listT<unsigned char>* list)
{
    state.byteCount = 0;
    if (!out && !list)
        return kStatusError;
    if (!state.tables.allocated())
        init(state);
    huffmanTree::Tables& t = state.tables;
    const auto* in = static_cast<const unsigned char*>(input);
    std::fill(t.counts.begin(), t.counts.begin() + kSymbols, 0u);
    for (std::int64_t i = 0; i < count; ++i)
        ++t.counts[in[i]];
    const std::int32_t root = t.build(kSymbols, kSymbols + 1);
    BitWriter w(out, list);
    int st = writeTree(w, t, root);
    // A tree of one leaf needs no codes: the stream is its 9 bits, padded to two bytes, whatever
    // count is.
    if (st == 0 && root >= kSymbols) {
        std::vector<std::uint64_t> code;
        std::vector<std::uint8_t> length;
        t.codes(kSymbols, code, length); // at most 255 levels; codes longer than 64 bits cannot
                                         // arise from 64-bit counts of real inputs
        for (std::int64_t i = 0; i < count && st == 0; ++i) {
            const std::uint8_t v = in[i];
            const int n = length[v];
            // Sent bit by bit because a code may have up to 64 bits and put takes a 32-bit value.
            for (int k = n - 1; k >= 0 && st == 0; --k)
                st = w.put(std::uint32_t((code[v] >> k) & 1), 1);
        }
    }
    if (st == 0)
        st = w.flush();
    state.byteCount = w.count();
    return st;
}

int decode(State& state, const unsigned char* input, std::int64_t inputCount, std::int64_t outputCount,
           void* output)
{
    if (outputCount <= 0)
        return 0;
    if (!state.tables.allocated())
        init(state);
    huffmanTree::Tables& t = state.tables;
    BitReader r{input, input + std::max<std::int64_t>(inputCount, 0)};
    std::int32_t nextInner = kSymbols;
    const std::int32_t root = readTree(r, t, nextInner);
    if (r.error)
        return r.error;
    auto* out = static_cast<unsigned char*>(output);
    // The counterpart of the one-leaf stream: the root is the byte that fills the whole output.
    if (root < kSymbols) {
        std::memset(out, root, std::size_t(outputCount));
        return 0;
    }
    for (std::int64_t i = 0; i < outputCount; ++i) {
        std::int32_t node = root;
        while (node >= kSymbols) {
            const int b = r.bit();
            // Bytes decoded before the input ran out stay in the output.
            if (r.error)
                return kStatusNotSupported;
            node = b ? t.right[std::size_t(node)] : t.left[std::size_t(node)];
        }
        out[i] = std::uint8_t(node);
    }
    return 0;
}

} // namespace Huffman8
