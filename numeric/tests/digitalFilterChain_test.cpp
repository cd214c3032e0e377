// The names of the filter kinds and the stored defaults of each kind.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/Pref.h"
#include "numeric/digitalFilterChain.h"

namespace {

// Values past the fifth are dropped, and parameters not given keep what DigitalFilter starts with.
DigitalFilter filter(int type, int option, std::vector<double> p = {})
{
    DigitalFilter f;
    f.type = type;
    f.option = option;
    for (std::size_t i = 0; i < p.size() && i < 5; ++i)
        f.params[i] = p[i];
    return f;
}

} // namespace

TEST(DigitalFilterChain, NamesOfTheKinds)
{
    const struct {
        int type;
        double family;
        const char* name;
    } cases[] = {{0, 0, "none"},          {1, 0, "Moving average"},          {2, 0, "Linear regress"},
                 {3, 0, "Butterworth"},   {4, 0, "FFT"},                     {5, 0, "Bessel"},
                 {6, -1, "Wavelet daubechies"}, {6, 1, "Wavelet daubechies-centered"}, {6, 3.7, "Wavelet haar-centered"},
                 {6, 9, "Wavelet bspline-centered"}, {7, 0, "Median"}, {8, 0, "none"}, {-1, 0, "none"}};
    // The family sits in p3. It is cut to a whole number and held to the known range: 3.7 names
    // family 3, -1 the first and 9 the last. Kinds outside 1 to 7 give "none".
    for (const auto& c : cases)
        EXPECT_EQ(digitalFilterName(filter(c.type, 0, {0, 0, 0, c.family})), c.name) << c.type << " " << c.family;
    EXPECT_EQ(digitalFilterNames({filter(1, 5), filter(7, 3)}), "Moving average; Median");
    EXPECT_EQ(waveletFamilyOrders(2), std::vector<int>{2});
    EXPECT_EQ(waveletFamilyOrders(5).size(), 11u);
    EXPECT_EQ(waveletFamilyOrders(-3).front(), 4);
}

TEST(DigitalFilterChain, DefaultRecordLayout)
{
    const auto b = flattenDigitalFilterDefault(filter(5, 2, {3, 0.5, 250, 1, 4}));
    DigitalFilter back;
    ASSERT_TRUE(readDigitalFilterDefault(b.data(), b.size(), back));
    EXPECT_EQ(back.type, 5);
    EXPECT_EQ(back.option, 2);
    const double want[5] = {3, 0.5, 250, 1, 4};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(back.params[i], want[i]);
    // The header is 24 bytes of little-endian 32-bit integers, with the type at byte 12, the
    // option at 16 and the parameter count at 20. The parameters follow as eight-byte doubles, so
    // p1 starts at 24 + 8 = 32 and a full record takes 64 bytes.
    const std::uint8_t head[24] = {0, 0, 0, 0, 56, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0};
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(b[std::size_t(i)], head[i]) << i;
    // 0.5 as float64 at the offset of p1.
    const std::uint8_t half[8] = {0, 0, 0, 0, 0, 0, 0xE0, 0x3F};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b[std::size_t(32 + i)], half[i]);
}

TEST(DigitalFilterChain, StoredCountSaysHowManyParametersAreRead)
{
    auto b = flattenDigitalFilterDefault(filter(3, 1, {2, 20, 30, 1, 5}));
    const struct {
        std::uint8_t count;
        std::size_t size;
        double p2, p3;
    } cases[] = {{3, 64, 30, 9}, {0, 64, 9, 9}, {5, 40, 9, 9}, {200, 64, 30, 1}, {5, 48, 30, 9}};
    // The number read is the smallest of the stored count, five and the whole doubles after the
    // header. Size 40 leaves (40 - 24) / 8 = 2, so p2 keeps its 9 although the count says 5; a
    // count of 200 reads five.
    for (const auto& c : cases) {
        b[20] = c.count;
        DigitalFilter f = filter(0, 0, {9, 9, 9, 9, 9});
        ASSERT_TRUE(readDigitalFilterDefault(b.data(), c.size, f));
        EXPECT_EQ(f.type, 3);
        EXPECT_EQ(f.params[2], c.p2) << int(c.count) << " " << c.size;
        EXPECT_EQ(f.params[3], c.p3) << int(c.count) << " " << c.size;
        EXPECT_EQ(f.params[4], c.count >= 5 && c.size == 64 ? 5 : 9);
    }
    DigitalFilter untouched = filter(1, 4);
    // One byte short of the header: the read is refused before the filter is changed.
    EXPECT_FALSE(readDigitalFilterDefault(b.data(), 23, untouched));
    EXPECT_EQ(untouched.type, 1);
    EXPECT_EQ(untouched.option, 4);
}

TEST(DigitalFilterChain, LoadingAKindTakesItsStoredOrBuiltInDefault)
{
    PrefStore prefs;
    PrefStore* previous = PrefStore::current();
    // The store is a local, so the previous one must be put back before the test returns. A
    // failing ASSERT would return early and leave the current pointer dangling; EXPECT carries on
    // to the end.
    PrefStore::setCurrent(&prefs);
    DigitalFilter f = filter(1, 9, {7, 7, 7, 7, 7});
    loadDigitalFilterDefault(f, 7);  // median: only its window
    EXPECT_EQ(f.type, 7);
    EXPECT_EQ(f.option, 5);
    EXPECT_EQ(f.params[1], 7);
    loadDigitalFilterDefault(f, 3);
    EXPECT_EQ(f.option, 0);
    EXPECT_EQ(f.params[0], 4);
    EXPECT_EQ(f.params[4], 3);

    storeDigitalFilterDefault(filter(6, 1, {0, 12, 13, 2, 0}));  // "Wavelet haar"
    // The family must be set before loading, because it selects which wavelet record is looked up.
    DigitalFilter w = filter(0, 5, {0, 0, 0, 2, 0});
    loadDigitalFilterDefault(w, 6);  // the family in p3 picks the key
    EXPECT_EQ(w.option, 1);
    EXPECT_EQ(w.params[1], 12);
    DigitalFilter d = filter(0, 5, {0, 0, 0, 0, 0});
    loadDigitalFilterDefault(d, 6);  // daubechies: nothing stored
    EXPECT_EQ(d.params[1], 100);

    // A stored value of another type or too short is not a default.
    Pref(kv::Value("DigitalFilter_FFT")).setValue(kv::Value(3));
    DigitalFilter fft;
    loadDigitalFilterDefault(fft, 4);
    EXPECT_EQ(fft.params[1], 100);
    PrefStore::setCurrent(previous);
}
