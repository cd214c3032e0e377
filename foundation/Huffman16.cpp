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

namespace {

// Long outputs take up to kPeek bits at once through a table of where each
// kPeek-bit pattern leads from the root, while at least kPeek bits are left:
// the same walk, so the same values and the same end of the stream.
constexpr int kPeek = 12;

// One stream being decoded. The bits not yet read sit at the top of a 64-bit
// window; the bits below them are 0 or the stream's next bits.
struct Lane {
    const int32_t* left = nullptr;
    const int32_t* right = nullptr;
    const uint16_t* next = nullptr;
    const uint16_t* end = nullptr;
    uint64_t window = 0;
    int have = 0;
    int32_t root = 0;
    unsigned char* out = nullptr;
    int64_t i = 0, n = 0;
    std::vector<uint32_t> table;  // node << 5 | bits; empty for short outputs

    // Tops the window up a word at a time while it holds 48 bits or fewer.
    void refill()
    {
        while (have <= 48 && next < end) {
            window |= uint64_t(*next++) << (48 - have);
            have += 16;
        }
    }
    // Walks on from a node bit by bit: the value, or -1 when the stream ends first.
    int32_t walk(int32_t node)
    {
        while (node >= kFirstInternal) {
            if (have == 0) {
                refill();
                if (have == 0)
                    return -1;
            }
            const bool one = (window >> 63) != 0;
            window <<= 1;
            --have;
            node = one ? right[node] : left[node];
        }
        return node;
    }
    void store(int32_t value)
    {
        const uint16_t v = uint16_t(value);
        std::memcpy(out + 2 * i++, &v, 2);
    }
    // Decodes what is left: 0, or 270 when the stream ends before the output is full.
    int finish();
    // The values left after the fast steps, one at a time.
    int finishTail()
    {
        for (; i < n;) {
            refill();
            int32_t node = root;
            if (!table.empty() && have >= kPeek) {
                const uint32_t st = table[window >> (64 - kPeek)];
                const int bits = int(st & 31);
                window <<= bits;
                have -= bits;
                node = int32_t(st >> 5);
            }
            node = walk(node);
            if (node < 0)
                return kNotSupported;
            store(node);
        }
        return 0;
    }
};

// The fast steps of a lane, with its state in locals of the caller (so that
// the stores of the output are not taken to change it); put() hands it back.
struct Hot {
    uint64_t window;
    int have;
    const uint16_t* next;
    int64_t i;
    const uint16_t* const end;
    const uint32_t* const t;
    const int32_t* const left;
    const int32_t* const right;
    unsigned char* const out;
    const int64_t n;

    explicit Hot(const Lane& l)
        : window(l.window), have(l.have), next(l.next), i(l.i), end(l.end), t(l.table.data()), left(l.left),
          right(l.right), out(l.out), n(l.table.empty() ? 0 : l.n)
    {
    }
    void put(Lane& l) const
    {
        l.window = window;
        l.have = have;
        l.next = next;
        l.i = i;
    }
    // Whether a step may run: four words and four values left (and a table).
    bool fast() const { return n - i >= 4 && end - next >= 4; }
    // The window topped up to at least 49 bits without a branch (the next four
    // words ORed in below the bits held; the part of a word not yet counted is
    // ORed in again, the same bits, by the next top-up), then up to four values
    // of at most kPeek bits each from the table. A longer code is walked on from
    // where the table leaves it, and the step ends after it. 0, or 270 when the
    // stream ends inside a code.
    [[gnu::always_inline]] int step()
    {
        const uint64_t four =
            uint64_t(next[0]) << 48 | uint64_t(next[1]) << 32 | uint64_t(next[2]) << 16 | uint64_t(next[3]);
        window |= four >> have;  // have is at most 63 here: every value takes a bit
        const int words = (64 - have) >> 4;
        next += words;
        have += words << 4;
        for (int k = 0; k < 4; ++k) {
            const uint32_t st = t[window >> (64 - kPeek)];
            const int bits = int(st & 31);
            window <<= bits;
            have -= bits;
            int32_t node = int32_t(st >> 5);
            if (node >= kFirstInternal) {
                // A code longer than the table: at least 49 - 4 x 12 bits are held;
                // the walk tops the window up as the tail does.
                while (node >= kFirstInternal) {
                    if (have == 0) {
                        while (have <= 48 && next < end) {
                            window |= uint64_t(*next++) << (48 - have);
                            have += 16;
                        }
                        if (have == 0)
                            return kNotSupported;
                    }
                    const bool one = (window >> 63) != 0;
                    window <<= 1;
                    --have;
                    node = one ? right[node] : left[node];
                }
                put16(node);
                return 0;
            }
            put16(node);
        }
        return 0;
    }
    [[gnu::always_inline]] void put16(int32_t value)
    {
        const uint16_t v = uint16_t(value);
        std::memcpy(out + 2 * i++, &v, 2);
    }
};

int Lane::finish()
{
    Hot h(*this);
    int st = 0;
    while (h.fast() && (st = h.step()) == 0) {
    }
    h.put(*this);
    return st ? st : finishTail();
}

// Reads the stream's tree and sets the lane up for the values still to be
// decoded (none when the output is empty, a single byte or one repeated
// value, which are written here). 0, or the tree's error.
int begin(Lane& lane, DecodeState& state, const uint16_t* stream, int64_t streamBytes, int64_t outputBytes,
          void* output)
{
    if (outputBytes <= 0)
        return 0;
    Reader r{stream, stream + (streamBytes > 0 ? streamBytes / 2 : 0)};
    const int32_t root = readTree(r, state);
    if (r.error)
        return r.error;
    if (outputBytes == 1)
        return 0;
    const int64_t n = outputBytes / 2;
    auto* out = static_cast<unsigned char*>(output);
    if (root < kFirstInternal) {
        const uint16_t v = uint16_t(root);
        for (int64_t i = 0; i < n; ++i)
            std::memcpy(out + 2 * i, &v, 2);
        return 0;
    }
    lane.left = state.leftChild;
    lane.right = state.rightChild;
    lane.next = r.next;
    lane.end = r.end;
    lane.window = r.bitsLeft > 0 ? uint64_t(r.word & ((1u << r.bitsLeft) - 1)) << (64 - r.bitsLeft) : 0;
    lane.have = r.bitsLeft;
    lane.root = root;
    lane.out = out;
    lane.n = n;
    // The table is filled from the tree's top kPeek levels, each leaf above
    // that depth covering the patterns that start with its code.
    if (n >= 4096) {
        std::vector<uint32_t>& table = lane.table;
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
    return 0;
}

} // namespace

int decode(DecodeState& state, const uint16_t* stream, int64_t streamBytes, int64_t outputBytes,
           void* output)
{
    Lane lane;
    if (const int st = begin(lane, state, stream, streamBytes, outputBytes, output))
        return st;
    return lane.finish();
}

void decodePair(Job& a, Job& b)
{
    Lane la, lb;
    a.status = begin(la, *a.state, a.stream, a.streamBytes, a.outputBytes, a.output);
    b.status = begin(lb, *b.state, b.stream, b.streamBytes, b.outputBytes, b.output);
    if (a.status || b.status) {
        // A stream whose tree failed is left; the other is decoded alone.
        if (!a.status)
            a.status = la.finish();
        if (!b.status)
            b.status = lb.finish();
        return;
    }
    // Side by side: the two streams' steps are independent work that the
    // processor overlaps.
    int sa = 0, sb = 0;
    {
        Hot ha(la), hb(lb);
        while (ha.fast() && hb.fast()) {
            sa = ha.step();
            sb = hb.step();
            if (sa || sb)
                break;
        }
        ha.put(la);
        hb.put(lb);
    }
    a.status = sa ? sa : la.finish();
    b.status = sb ? sb : lb.finish();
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
