#include "foundation/Huffman16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Packs bits into 16-bit words, first bit in the most significant bit.
struct Bits {
    std::vector<uint16_t> words;
    int used = 16;
    void put(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 16) {
                words.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1)
                words.back() |= uint16_t(1u << (15 - used));
            ++used;
        }
    }
};

struct Decoder {
    std::vector<int32_t> tree = std::vector<int32_t>(2 * Huffman16::DecodeState::kNodes);
    Huffman16::DecodeState state{tree.data(), tree.data() + Huffman16::DecodeState::kNodes};
    int run(const std::vector<uint16_t>& w, int64_t outBytes, std::vector<uint16_t>& out)
    {
        out.assign(size_t(std::max<int64_t>(outBytes, 0) + 1) / 2, 0xEEEE);
        return Huffman16::decode(state, w.data(), int64_t(w.size() * 2), outBytes, out.data());
    }
};

} // namespace

TEST(Huffman16, DecodesTheStreamForm)
{
    // Two values: 1 on the left (code 0), 2 on the right (code 1); 8 codes, 43 bits.
    Bits b;
    b.put(1, 1);
    b.put(0, 1), b.put(1, 16);
    b.put(0, 1), b.put(2, 16);
    const unsigned codes[] = {0, 1, 1, 0, 1, 0, 0, 1};
    for (unsigned c : codes)
        b.put(c, 1);
    ASSERT_EQ(b.words.size(), 3u);
    Decoder d;
    std::vector<uint16_t> out;
    EXPECT_EQ(d.run(b.words, 16, out), 0);
    EXPECT_EQ(out, (std::vector<uint16_t>{1, 2, 2, 1, 2, 1, 1, 2}));
    EXPECT_EQ(d.run(b.words, 26, out), 0);   // the 5 filler bits read as codes of 1
    EXPECT_EQ(out.back(), 1);
    EXPECT_EQ(d.run(b.words, 28, out), 270); // then the stream ends
    EXPECT_EQ(d.run(b.words, 1, out), 0);
    EXPECT_EQ(out[0], 0xEEEE);               // one byte: nothing written
    EXPECT_EQ(d.run(b.words, 0, out), 0);

    // A single value: 17 bits, every output that value.
    EXPECT_EQ(d.run({0x4000, 0x8000}, 2000, out), 0);
    EXPECT_EQ(out, std::vector<uint16_t>(1000, 0x8001));
}

TEST(Huffman16, DamagedStreamsEndInAnErrorWithoutCrashing)
{
    Decoder d;
    std::vector<uint16_t> out;
    // Nothing but 1 bits: internal nodes nested 65536 deep, then surplus nodes that
    // read as the value 0; cut before the tree is complete, or long enough to end it.
    EXPECT_EQ(d.run(std::vector<uint16_t>(4000, 0xFFFF), 64, out), 270);
    EXPECT_EQ(d.run(std::vector<uint16_t>(20000, 0xFFFF), 64, out), 0);
    EXPECT_EQ(out, std::vector<uint16_t>(32, 0));
    EXPECT_EQ(d.run({}, 64, out), 270);
    EXPECT_EQ(d.run({0x8000}, 64, out), 270); // a tree cut short
}

namespace {

std::vector<uint16_t> encodeValues(const std::vector<uint16_t>& v, int64_t bytes = -1)
{
    Huffman16::State s;
    Huffman16::init(s);
    listT<unsigned short> out(0, 1000);
    EXPECT_EQ(Huffman16::encode(s, v.data(), bytes < 0 ? int64_t(v.size() * 2) : bytes, &out), 0);
    EXPECT_EQ(s.wordCount, out.count());
    return std::vector<uint16_t>(out.data(), out.data() + out.count());
}

} // namespace

TEST(Huffman16, EncodesTheStatedStreams)
{
    EXPECT_EQ(encodeValues({}), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(encodeValues(std::vector<uint16_t>(1000, 0x8001)), (std::vector<uint16_t>{0x4000, 0x8000}));

    // a = 7 three times, b = 9 five times: a left (code 0), b right (code 1); 35 + 8 bits.
    const std::vector<uint16_t> v{9, 7, 9, 9, 7, 9, 7, 9};
    Bits b;
    b.put(1, 1), b.put(0, 1), b.put(7, 16), b.put(0, 1), b.put(9, 16);
    for (uint16_t x : v)
        b.put(x == 9 ? 1 : 0, 1);
    EXPECT_EQ(encodeValues(v), b.words);

    // Equal counts: the smaller value nearer the left.
    Bits e;
    e.put(1, 1), e.put(0, 1), e.put(3, 16), e.put(0, 1), e.put(5, 16), e.put(1, 1), e.put(0, 1);
    EXPECT_EQ(encodeValues({5, 3}), e.words);

    // An odd byte count codes the whole values only.
    EXPECT_EQ(encodeValues({5, 3, 0x1234}, 5), e.words);

    Huffman16::State s;
    EXPECT_EQ(Huffman16::encode(s, v.data(), 16, nullptr), 256);
}

namespace {

// Values of three shapes: random over two bands, every value once, and skewed
// (codes from one bit long to past the decoder's look-ahead).
struct Samples {
    std::vector<uint16_t> random = std::vector<uint16_t>(100000);
    std::vector<uint16_t> wide = std::vector<uint16_t>(70000);
    std::vector<uint16_t> skewed = std::vector<uint16_t>(50000);
    Samples();
};

} // namespace

TEST(Huffman16, RoundTripsRandomAndSingleValueData)
{
    const Samples v;
    for (const auto* input : {&v.random, &v.wide, &v.skewed}) {
        const std::vector<uint16_t> coded = encodeValues(*input);
        Decoder d;
        std::vector<uint16_t> out;
        ASSERT_EQ(d.run(coded, int64_t(input->size() * 2), out), 0);
        EXPECT_EQ(out, *input);
        // Cut short, the stream ends in 270.
        std::vector<uint16_t> cut(coded.begin(), coded.begin() + coded.size() / 2);
        EXPECT_EQ(d.run(cut, int64_t(input->size() * 2), out), 270);
    }
    const std::vector<uint16_t> same(5000, 0xBEEF);
    Decoder d;
    std::vector<uint16_t> out;
    ASSERT_EQ(d.run(encodeValues(same), 10000, out), 0);
    EXPECT_EQ(out, same);
}

Samples::Samples()
{
    // The same sequence of pseudo-random numbers as ever, the skewed after the random.
    uint32_t x = 12345;
    for (auto& r : random) {
        x = x * 1103515245u + 12345u;
        r = uint16_t((x >> 16) % 3000 + ((x >> 8) & 1 ? 0 : 60000));
    }
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = uint16_t(i * 7919u);
    for (auto& r : skewed) {
        x = x * 1103515245u + 12345u;
        uint16_t k = 0;
        for (uint32_t b = x >> 8; (b & 1) && k < 20; b >>= 1)
            ++k;
        r = uint16_t(k == 20 ? (x >> 16) : k);
    }
}

// Two streams decoded side by side give what each gives alone: the values and
// the status, whichever of the two is longer, shorter, cut or one repeated value.
TEST(Huffman16, APairDecodesAsEachAlone)
{
    const Samples v;
    const std::vector<uint16_t> few(v.random.begin(), v.random.begin() + 300);
    const std::vector<uint16_t> same(9000, 0xBEEF);
    struct Stream {
        std::vector<uint16_t> coded;
        int64_t outBytes;
    };
    auto whole = [](const std::vector<uint16_t>& values) {
        return Stream{encodeValues(values), int64_t(values.size() * 2)};
    };
    auto cut = [](const std::vector<uint16_t>& values) {
        std::vector<uint16_t> c = encodeValues(values);
        c.resize(c.size() * 2 / 3);
        return Stream{c, int64_t(values.size() * 2)};
    };
    const std::vector<std::pair<Stream, Stream>> cases = {
        {whole(v.random), whole(v.skewed)}, {whole(v.skewed), whole(v.random)}, {whole(v.wide), whole(few)},
        {cut(v.random), whole(v.skewed)},   {whole(v.wide), cut(v.skewed)},     {whole(same), whole(v.random)},
        {Stream{{}, 2000}, whole(v.wide)},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& [sa, sb] = cases[k];
        Decoder alone, da, db;
        std::vector<uint16_t> wantA, wantB;
        const int stA = alone.run(sa.coded, sa.outBytes, wantA);
        const int stB = alone.run(sb.coded, sb.outBytes, wantB);
        std::vector<uint16_t> outA(std::size_t(sa.outBytes / 2), 0xEEEE), outB(std::size_t(sb.outBytes / 2), 0xEEEE);
        Huffman16::Job a{&da.state, sa.coded.data(), int64_t(sa.coded.size() * 2), sa.outBytes, outA.data()};
        Huffman16::Job b{&db.state, sb.coded.data(), int64_t(sb.coded.size() * 2), sb.outBytes, outB.data()};
        Huffman16::decodePair(a, b);
        EXPECT_EQ(a.status, stA) << k;
        EXPECT_EQ(b.status, stB) << k;
        wantA.resize(outA.size());
        wantB.resize(outB.size());
        if (stA == 0)
            EXPECT_EQ(outA, wantA) << k;
        if (stB == 0)
            EXPECT_EQ(outB, wantB) << k;
    }
}
