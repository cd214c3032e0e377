#pragma once
// The code tree shared by the program's two Huffman coders (16-bit samples and
// bytes): leaves are the symbol values 0 .. symbols-1, inner nodes are numbered
// from firstInner on in the order they are made. Both coders build the tree
// the same way, so equal counts always give the same tree:
//  - the symbols with a non-zero count go into a 1-based heap in ascending
//    value order, which is then made a min-heap by count (a right child is
//    taken only when its count is strictly smaller than the left one's, an
//    item stays above a child of equal count);
//  - the two smallest are merged into a new inner node, the first taken being
//    its left child (code bit 0) and the second its right child (code bit 1).
#include <cstdint>
#include <vector>

namespace huffmanTree {

struct Tables {
    std::vector<std::uint32_t> counts; // symbols + inner nodes
    std::vector<std::int32_t> heap;    // 1-based
    std::vector<std::int32_t> left, right;
    std::vector<std::int32_t> parentLink; // +parent for a left child, -parent for a right one, 0 for the root
    std::int32_t heapCount = 0;

    void allocate(int nodes)
    {
        counts.assign(std::size_t(nodes), 0);
        heap.assign(std::size_t(nodes), 0);
        left.assign(std::size_t(nodes), 0);
        right.assign(std::size_t(nodes), 0);
        parentLink.assign(std::size_t(nodes), 0);
    }
    bool allocated() const { return !counts.empty(); }

    void siftDown(std::int32_t pos)
    {
        const std::int32_t item = heap[std::size_t(pos)];
        const std::uint32_t c = counts[std::size_t(item)];
        for (;;) {
            std::int32_t child = 2 * pos;
            if (child > heapCount)
                break;
            if (child + 1 <= heapCount &&
                counts[std::size_t(heap[std::size_t(child + 1)])] < counts[std::size_t(heap[std::size_t(child)])])
                ++child;
            if (c <= counts[std::size_t(heap[std::size_t(child)])])
                break;
            heap[std::size_t(pos)] = heap[std::size_t(child)];
            pos = child;
        }
        heap[std::size_t(pos)] = item;
    }

    // Builds the tree from counts[0 .. symbols-1]; returns the root (a symbol when
    // fewer than two symbols occur: the only one, or 0).
    std::int32_t build(int symbols, std::int32_t firstInner)
    {
        heapCount = 0;
        heap[1] = 0;
        for (int v = 0; v < symbols; ++v)
            if (counts[std::size_t(v)] != 0)
                heap[std::size_t(++heapCount)] = v;
        std::fill(parentLink.begin(), parentLink.end(), 0);
        if (heapCount < 2)
            return heap[1];
        for (std::int32_t i = heapCount / 2; i >= 1; --i)
            siftDown(i);
        std::int32_t node = firstInner;
        std::int32_t root = 0;
        while (heapCount >= 2) {
            const std::int32_t a = heap[1];
            heap[1] = heap[std::size_t(heapCount)];
            --heapCount;
            siftDown(1);
            const std::int32_t b = heap[1];
            counts[std::size_t(node)] = counts[std::size_t(a)] + counts[std::size_t(b)];
            heap[1] = node;
            siftDown(1);
            left[std::size_t(node)] = a;
            right[std::size_t(node)] = b;
            parentLink[std::size_t(a)] = node;
            parentLink[std::size_t(b)] = -node;
            root = node++;
        }
        return root;
    }

    // The code of every symbol, root side in the most significant of `length`
    // bits; false when a code is longer than 64 bits (the caller then walks the
    // parent links value by value).
    bool codes(int symbols, std::vector<std::uint64_t>& code, std::vector<std::uint8_t>& length) const
    {
        code.assign(std::size_t(symbols), 0);
        length.assign(std::size_t(symbols), 0);
        for (int v = 0; v < symbols; ++v) {
            if (counts[std::size_t(v)] == 0)
                continue;
            std::uint64_t bits = 0;
            int n = 0;
            for (std::int32_t link = parentLink[std::size_t(v)]; link != 0;
                 link = parentLink[std::size_t(link < 0 ? -link : link)]) {
                if (n == 64)
                    return false;
                if (link < 0)
                    bits |= std::uint64_t(1) << n;
                ++n;
            }
            code[std::size_t(v)] = bits;
            length[std::size_t(v)] = std::uint8_t(n);
        }
        return true;
    }
};

} // namespace huffmanTree
