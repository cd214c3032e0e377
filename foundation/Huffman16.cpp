#include "foundation/Huffman16.h"
#include "platform/status.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Huffman16 {

namespace {

constexpr int32_t kFirstInternal = 65536;
constexpr int kNotSupported = 270;

struct Reader {
    const uint16_t* next;
    const uint16_t* end;
    int error = 0;
    uint32_t word = 0;
    int bitsLeft = 0;

    // Next bit, or -1 at the end of the stream.
    int bit()
    {
        if (bitsLeft == 0) {
            if (next >= end)
                return -1;
            word = *next++;
            bitsLeft = 16;
        }
        --bitsLeft;
        return (word >> bitsLeft) & 1;
    }
};

// Reads the tree without recursion: a damaged stream may nest 65535 levels deep.
int32_t readTree(Reader& r, DecodeState& s)
{
    struct Frame {
        int32_t id;
        int filled; // children read so far
    };
    std::vector<Frame> stack;
    int32_t nextId = kFirstInternal;
    int32_t result = 0;
    for (;;) {
        // Read one node; its value is either final (a leaf or a surplus node) or a new parent.
        int32_t node = 0;
        bool parent = false;
        int b = r.error ? -1 : r.bit();
        if (b < 0) {
            r.error = kNotSupported;
            node = 0;
        } else if (b == 0) {
            int32_t v = 0;
            for (int i = 0; i < 16; ++i) {
                int x = r.bit();
                if (x < 0) {
                    r.error = kNotSupported;
                    v = 0;
                    break;
                }
                v = (v << 1) | x;
            }
            node = v;
        } else {
            int32_t id = nextId++;
            if (id > DecodeState::kNodes - 1) {
                node = 0; // more internal nodes than a tree can have: the subtree becomes 0
            } else {
                node = id;
                parent = true;
            }
        }
        if (r.error) {
            node = 0;
            parent = false;
        }
        if (parent) {
            stack.push_back({node, 0});
            continue;
        }
        // Hand the finished node to its parents, closing every parent it completes.
        for (;;) {
            if (stack.empty()) {
                result = node;
                return result;
            }
            Frame& f = stack.back();
            if (f.filled == 0) {
                s.leftChild[f.id] = node;
                f.filled = 1;
                break;
            }
            s.rightChild[f.id] = node;
            node = f.id;
            stack.pop_back();
        }
        if (r.error) {
            // Once the stream has ended every further node reads as 0; finish quickly.
            while (!stack.empty()) {
                Frame& f = stack.back();
                if (f.filled == 0)
                    s.leftChild[f.id] = 0;
                s.rightChild[f.id] = 0;
                stack.pop_back();
            }
            return 0;
        }
    }
}

} // namespace

int decode(DecodeState& state, const uint16_t* stream, int64_t streamBytes, int64_t outputBytes,
           void* output)
{
    if (outputBytes <= 0)
        return 0;
    Reader r{stream, stream + (streamBytes > 0 ? streamBytes / 2 : 0)};
    int32_t root = readTree(r, state);
    if (r.error)
        return r.error;
    if (outputBytes == 1)
        return 0;
    int64_t n = outputBytes / 2;
    auto* out = static_cast<unsigned char*>(output);
    if (root < kFirstInternal) {
        uint16_t v = uint16_t(root);
        for (int64_t i = 0; i < n; ++i)
            std::memcpy(out + 2 * i, &v, 2);
        return 0;
    }
    // The bits not yet read sit at the top of a 64-bit window, refilled a word
    // at a time while it holds 48 bits or fewer.
    const uint16_t* next = r.next;
    const uint16_t* const end = r.end;
    uint64_t window = r.bitsLeft > 0 ? uint64_t(r.word & ((1u << r.bitsLeft) - 1)) << (64 - r.bitsLeft) : 0;
    int have = r.bitsLeft;
    auto refill = [&] {
        while (have <= 48 && next < end) {
            window |= uint64_t(*next++) << (48 - have);
            have += 16;
        }
    };
    // Long outputs first take up to kPeek bits at once through a table of where
    // each kPeek-bit pattern leads from the root, while at least kPeek bits are
    // left: the same walk, so the same values and the same end of the stream.
    // The table is filled from the tree's top kPeek levels, each leaf above
    // that depth covering the patterns that start with its code.
    constexpr int kPeek = 12;
    std::vector<uint32_t> table;  // node << 5 | bits
    if (n >= 4096) {
        table.resize(1u << kPeek);
        struct Visit {
            int32_t node;
            uint32_t prefix;
            int depth;
        };
        Visit stack[kPeek + 2];  // a pending sibling per level
        int top = 0;
        stack[top++] = {root, 0, 0};
        while (top > 0) {
            const Visit v = stack[--top];
            if (v.node < kFirstInternal || v.depth == kPeek) {
                const uint32_t first = v.prefix << (kPeek - v.depth), count = 1u << (kPeek - v.depth);
                std::fill(table.begin() + first, table.begin() + first + count,
                          uint32_t(v.node) << 5 | uint32_t(v.depth));
                continue;
            }
            stack[top++] = {state.rightChild[v.node], v.prefix << 1 | 1, v.depth + 1};
            stack[top++] = {state.leftChild[v.node], v.prefix << 1, v.depth + 1};
        }
    }
    const int32_t* const left = state.leftChild;
    const int32_t* const right = state.rightChild;
    for (int64_t i = 0; i < n; ++i) {
        refill();
        int32_t node = root;
        if (!table.empty() && have >= kPeek) {
            const uint32_t st = table[window >> (64 - kPeek)];
            const int bits = int(st & 31);
            window <<= bits;
            have -= bits;
            node = int32_t(st >> 5);
        }
        while (node >= kFirstInternal) {
            if (have == 0) {
                refill();
                if (have == 0)
                    return kNotSupported;
            }
            const bool one = (window >> 63) != 0;
            window <<= 1;
            --have;
            node = one ? right[node] : left[node];
        }
        uint16_t v = uint16_t(node);
        std::memcpy(out + 2 * i, &v, 2);
    }
    return 0;
}

} // namespace Huffman16

namespace Huffman16 {

namespace {

constexpr int kValues = 65536;

// Appends bits to the list as 16-bit words, most significant bit first.
class BitWriter {
public:
    explicit BitWriter(listT<unsigned short>& out) : out_(out) {}
    // The low n (at most 48) bits of value.
    int put(std::uint64_t value, int n)
    {
        acc_ = (acc_ << n) | (value & ((std::uint64_t(1) << n) - 1));
        pending_ += n;
        while (pending_ >= 16) {
            pending_ -= 16;
            if (int st = emit(std::uint16_t(acc_ >> pending_)))
                return st;
        }
        return 0;
    }
    int flush()
    {
        if (pending_ > 0) {
            if (int st = emit(std::uint16_t(acc_ << (16 - pending_))))
                return st;
            pending_ = 0;
        }
        return drain();
    }
    std::int64_t words() const { return written_; }

private:
    int emit(std::uint16_t w)
    {
        buffer_[used_++] = w;
        ++written_;
        return used_ == kBuffer ? drain() : 0;
    }
    int drain()
    {
        if (used_ == 0)
            return 0;
        const std::int64_t n = out_.count();
        if (out_.resize(n + used_, false) != 0) {
            used_ = 0;
            return -108;
        }
        std::memcpy(out_.data() + n, buffer_, std::size_t(used_) * 2);
        used_ = 0;
        return 0;
    }
    static constexpr int kBuffer = 4096;
    listT<unsigned short>& out_;
    std::uint64_t acc_ = 0;
    int pending_ = 0;
    std::uint16_t buffer_[kBuffer];
    int used_ = 0;
    std::int64_t written_ = 0;
};

// Pre-order, without recursion (a tree of 65536 leaves can be 65535 deep).
int writeTree(BitWriter& w, const huffmanTree::Tables& t, std::int32_t root)
{
    std::vector<std::int32_t> stack{root};
    while (!stack.empty()) {
        const std::int32_t node = stack.back();
        stack.pop_back();
        if (node < kFirstInternal) {
            if (int st = w.put(std::uint64_t(node), 17)) // a 0 bit and the 16-bit value
                return st;
        } else {
            if (int st = w.put(1, 1))
                return st;
            stack.push_back(t.right[std::size_t(node)]);
            stack.push_back(t.left[std::size_t(node)]);
        }
    }
    return 0;
}

} // namespace

void init(State& state)
{
    state.tables.allocate(2 * kValues);
    state.wordCount = 0;
}

void release(State& state)
{
    state.tables = huffmanTree::Tables();
    state.wordCount = 0;
}

int encode(State& state, const void* values, std::int64_t byteCount, listT<unsigned short>* out)
{
    state.wordCount = 0;
    if (!out)
        return kStatusError;
    if (!state.tables.allocated())
        init(state);
    huffmanTree::Tables& t = state.tables;
    const std::int64_t n = byteCount > 0 ? byteCount / 2 : 0;
    const auto* in = static_cast<const unsigned char*>(values);
    std::fill(t.counts.begin(), t.counts.begin() + kValues, 0u);
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        ++t.counts[v];
    }
    const std::int32_t root = t.build(kValues, kFirstInternal + 1);
    BitWriter w(*out);
    int st = writeTree(w, t, root);
    if (st == 0 && root >= kFirstInternal) {
        std::vector<std::uint64_t> code;
        std::vector<std::uint8_t> length;
        const bool direct = t.codes(kValues, code, length);
        for (std::int64_t i = 0; i < n && st == 0; ++i) {
            std::uint16_t v;
            std::memcpy(&v, in + 2 * i, 2);
            if (direct && length[v] <= 48) {
                st = w.put(code[v], length[v]);
                continue;
            }
            // A code too long for one word of bits: the path from the leaf, written root side first.
            std::vector<int> path;
            for (std::int32_t link = t.parentLink[v]; link != 0; link = t.parentLink[std::size_t(link < 0 ? -link : link)])
                path.push_back(link < 0 ? 1 : 0);
            for (auto it = path.rbegin(); it != path.rend() && st == 0; ++it)
                st = w.put(std::uint64_t(*it), 1);
        }
    }
    if (st == 0)
        st = w.flush();
    state.wordCount = std::int32_t(w.words());
    return st;
}

int decode(State& state, const uint16_t* stream, int64_t streamBytes, int64_t outputBytes, void* output)
{
    if (!state.tables.allocated())
        init(state);
    DecodeState view = state.decodeView();
    return decode(view, stream, streamBytes, outputBytes, output);
}

} // namespace Huffman16
