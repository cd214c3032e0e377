#include "foundation/Huffman16.h"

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
    for (int64_t i = 0; i < n; ++i) {
        int32_t node = root;
        do {
            int b = r.bit();
            if (b < 0)
                return kNotSupported;
            node = b ? state.rightChild[node] : state.leftChild[node];
        } while (node >= kFirstInternal);
        uint16_t v = uint16_t(node);
        std::memcpy(out + 2 * i, &v, 2);
    }
    return 0;
}

} // namespace Huffman16
