/*
 * Checks the views vecT and vecTinterval and the functions copyElements and copyValues that work
 * on them. The views own nothing, so each test supplies a local buffer and then looks at the
 * buffer itself, including the elements that had to stay untouched. Contiguous views take the
 * block path for filling and copying, others go element by element through at(), and the tests
 * cover both. The last test overrides at() to show that the inherited operations follow it.
 */
#include "containers/vecT.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(VecT, ViewOverNothingAnswersNullAndDoesNothing)
{
    // The count stays 5 although there is no memory, so the null answers below come from the data
    // pointer and not from the count.
    vecT<int> v(nullptr, 5);
    EXPECT_EQ(v.data(), nullptr);
    for (std::int64_t i : {-1, 0, 4, 5})
        EXPECT_EQ(v.at(i), nullptr);
    EXPECT_EQ(v.atChecked(0), nullptr);
    EXPECT_EQ(v.last(), nullptr);
    EXPECT_FALSE(v.isValidIndex(0));
    v.fill(7);  // must not touch anything

    int buf[3] = {1, 2, 3};
    vecT<int> real(buf, 3);
    EXPECT_EQ(copyElements(real, v), 0);
    EXPECT_EQ(copyElements(v, real), 0);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(v.metalBuffer(), nullptr);
}

TEST(VecT, IndexValidity)
{
    int buf[4] = {};
    // Here there is memory but no element; without the check for a count of 0, last() would return
    // buf - 1.
    vecT<int> empty(buf, 0);
    EXPECT_EQ(empty.last(), nullptr);
    EXPECT_FALSE(empty.isValidIndex(0));

    vecT<int> one(buf, 1);
    EXPECT_TRUE(one.isValidIndex(0));
    EXPECT_FALSE(one.isValidIndex(1));
    EXPECT_FALSE(one.isValidIndex(-1));

    vecT<int> four(buf, 4);
    EXPECT_EQ(four.at(4), buf + 4);  // one past the end, used as the end of a fill
    EXPECT_EQ(four.atChecked(4), nullptr);
    EXPECT_EQ(four.atChecked(3), buf + 3);
    EXPECT_EQ(four.last(), buf + 3);
    four[2] = 9;
    EXPECT_EQ(buf[2], 9);
}

TEST(VecT, FillContiguousAndBytes)
{
    // The view covers five of the six elements; the sixth shows that fill stops at the count.
    std::vector<double> d(6, 1.0);
    vecT<double>(d.data(), 5).fill(2.5);
    EXPECT_EQ(d, (std::vector<double>{2.5, 2.5, 2.5, 2.5, 2.5, 1.0}));

    unsigned char b[4] = {0, 0, 0, 0};
    vecT<unsigned char>(b, 3).fill(0xAB);
    EXPECT_EQ(b[2], 0xAB);
    EXPECT_EQ(b[3], 0);
}

TEST(VecT, CopyElementsTakesTheShorterCount)
{
    std::vector<int> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<int> four{-1, -1, -1, -1};
    EXPECT_EQ(copyElements(vecT<int>(four.data(), 4), vecT<int>(ten.data(), 10)), 0);
    EXPECT_EQ(four, (std::vector<int>{0, 1, 2, 3}));

    std::vector<int> dest(10, -1);
    std::vector<int> src{7, 8, 9, 10};
    copyElements(vecT<int>(dest.data(), 10), vecT<int>(src.data(), 4));
    EXPECT_EQ(dest, (std::vector<int>{7, 8, 9, 10, -1, -1, -1, -1, -1, -1}));

    // overlapping ranges move as one block
    std::vector<int> o{1, 2, 3, 4, 5};
    // The destination starts one element after the source. A plain forward loop would read back
    // what it had just written and give 1, 1, 1, 1, 1.
    copyElements(vecT<int>(o.data() + 1, 4), vecT<int>(o.data(), 4));
    EXPECT_EQ(o, (std::vector<int>{1, 1, 2, 3, 4}));
}

TEST(VecTinterval, StrideAddressesFillAndContiguity)
{
    int buf[10];
    for (int i = 0; i < 10; ++i)
        buf[i] = -i;
    // Five elements two apart lie at offsets 0, 2, 4, 6 and 8, so the odd offsets are gaps that
    // fill must leave alone.
    vecTinterval<int> s(buf, 5, 2);
    EXPECT_EQ(s.at(3), buf + 6);
    EXPECT_EQ(s.count(), 5);
    EXPECT_FALSE(s.isContiguous());
    EXPECT_EQ(s.last(), buf + 8);
    s.fill(42);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(buf[i], i % 2 == 0 ? 42 : -i) << i;

    vecTinterval<int> unit(buf, 3, 1);
    EXPECT_TRUE(unit.isContiguous());
    unit.fill(5);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(buf[1], 5);
    EXPECT_EQ(buf[2], 5);
    EXPECT_EQ(buf[3], -3);

    vecTinterval<int> none(nullptr, 3, 2);
    EXPECT_EQ(none.at(1), nullptr);
}

TEST(VecTinterval, CopiesHonourTheStrideOnEitherSide)
{
    int src[6] = {10, 11, 12, 13, 14, 15};
    int dst[3] = {0, 0, 0};
    // One side with a stride is enough to rule out the block copy, which would have delivered 10,
    // 11, 12.
    copyElements(vecT<int>(dst, 3), vecTinterval<int>(src, 3, 2));
    EXPECT_EQ(dst[0], 10);
    EXPECT_EQ(dst[1], 12);
    EXPECT_EQ(dst[2], 14);

    int wide[6] = {};
    copyElements(vecTinterval<int>(wide, 3, 2), vecT<int>(dst, 3));
    EXPECT_EQ(wide[0], 10);
    EXPECT_EQ(wide[1], 0);
    EXPECT_EQ(wide[4], 14);

    double dd[3] = {};
    // Two elements with stride 2 use dd[0] and dd[2]; the source is read without gaps, hence 10
    // and 11.
    copyValues(vecTinterval<double>(dd, 2, 2), vecT<int>(src, 2));
    EXPECT_EQ(dd[0], 10.0);
    EXPECT_EQ(dd[1], 0.0);
    EXPECT_EQ(dd[2], 11.0);
}

TEST(VecT, CopyValuesConverts)
{
    std::int16_t s[2] = {-3, 300};
    float f[2] = {};
    EXPECT_EQ(copyValues(vecT<float>(f, 2), vecT<std::int16_t>(s, 2)), 0);
    EXPECT_EQ(f[0], -3.0f);
    EXPECT_EQ(f[1], 300.0f);

    float tenth = 0.1f;
    double d = 0;
    copyValues(vecT<double>(&d, 1), vecT<float>(&tenth, 1));
    // Widening keeps the exact value of the float, which is not the double nearest to 0.1.
    EXPECT_EQ(d, static_cast<double>(0.1f));
    EXPECT_NE(d, 0.1);

    // Above 2^53 a double can hold only even integers, so this value converts exactly, while a
    // detour through float would round it to 2^53.
    std::int64_t big = (std::int64_t(1) << 53) + 2;
    double g = 0;
    copyValues(vecT<double>(&g, 1), vecT<std::int64_t>(&big, 1));
    EXPECT_EQ(g, 9007199254740994.0);
}

// A derived view that replaces data, at and count changes the defaults with them.
struct Reversed : vecT<int> {
    using vecT<int>::vecT;
    int* at(std::int64_t i) const override { return p_ ? p_ + (w_ - 1 - i) : nullptr; }
    // Has to be false, or copyElements would move the block from data() in memory order and miss
    // the reversal. With three elements at(0) is buf + 2 and at(2) is buf.
    bool isContiguous() const override { return false; }
};

TEST(VecT, DefaultsGoThroughTheVirtualOperations)
{
    int buf[3] = {1, 2, 3};
    Reversed r(buf, 3);
    const arrayBaseT<int>& base = r;
    EXPECT_EQ(base[0], 3);
    EXPECT_EQ(base.last(), buf);
    EXPECT_EQ(base.atChecked(0), buf + 2);
    int out[3] = {};
    copyElements(vecT<int>(out, 3), r);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[2], 1);
}

} // namespace
