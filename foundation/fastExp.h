#pragma once
// Fast exponentials for inner loops (correlation, curve fits, lifetime fits): one
// multiply-add, one table load and a short polynomial, no call into the math
// library. fastExpFloat has a relative error below 1e-5 while e^x is a normal
// float; fastExpDouble below 1e-12 over its whole range. The tables are built
// once, on first use, and only read afterwards (from any number of threads).
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

struct FastExpFloatTable {
    float lower = -88.0f;
    float upper = 88.0f;
    float a;  // 1024 / ln 2 in single precision (0x44b8aa3b)
    float b;  // ln 2 / 1024 in single precision (0x3a317218)
    std::uint32_t fraction[1024];  // fraction bits of 2^(i/1024)
};

struct FastExpDoubleTable {
    double C1 = 1.0;
    double C2 = 0.16666666685227835064;
    double C3 = 3.0000000027955394;
    double a = 2954.639443740597;      // 2048 / ln 2
    double ra = 0.0003384507717577858; // ln 2 / 2048
    std::uint64_t fraction[2048];      // fraction bits of 2^(i/2048)
    double lower = -708.3964185322641; // ln of the smallest normal double
    double upper = 709.782712893384;   // ln of the largest double
    double pairUpper = 709.782725693384;
};

const FastExpFloatTable& fastExpFloatTable();
const FastExpDoubleTable& fastExpDoubleTable();

// Approximately e^x; arguments are held inside [-88, 88]; NaN gives NaN.
inline float fastExpFloat(float x)
{
    const FastExpFloatTable& T = fastExpFloatTable();
    if (x > T.upper)
        x = T.upper;
    if (x < T.lower)
        x = T.lower;
    // lrintf rounds to nearest, ties to even; a NaN gives an unspecified integer
    // but no undefined behaviour, and t carries the NaN into the result.
    const std::int32_t r = static_cast<std::int32_t>(std::lrintf(x * T.a));
    const std::uint32_t v = static_cast<std::uint32_t>(r) & 1023u;
    const float t = x - static_cast<float>(r) * T.b;
    const std::uint32_t bits = (((static_cast<std::uint32_t>(r) << 13) & 0xff800000u) + 0x3f800000u) | T.fraction[v];
    return (t + 1.0f) * std::bit_cast<float>(bits);
}

namespace fastexp_detail {
inline double core(const FastExpDoubleTable& T, double x)
{
    const double shift = 6755399441055744.0;  // 3 * 2^51: rounds x * a to an integer in the low bits
    const double d = x * T.a + shift;
    const std::uint32_t i = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d));
    const double t = (d - shift) * T.ra - x;
    const double y = ((t * t) * (T.C3 - t)) * T.C2 - t + T.C1;
    const std::uint64_t bits =
        ((static_cast<std::uint64_t>(i & 0x7ff800u) << 41) + 0x3ff0000000000000ull) | T.fraction[i & 0x7ffu];
    return std::bit_cast<double>(bits) * y;
}
} // namespace fastexp_detail

// Approximately e^x: 0 at or below -708.3964185322641, +infinity at or above
// 709.782712893384; NaN gives NaN.
inline double fastExpDouble(double x)
{
    const FastExpDoubleTable& T = fastExpDoubleTable();
    if (x <= T.lower)
        return 0.0;
    if (x >= T.upper)
        return INFINITY;
    return fastexp_detail::core(T, x);
}

// e^x0 and e^x1 side by side; each argument is held inside
// [-708.3964185322641, 709.782725693384] first (so a very negative one gives the
// smallest normal double, about 2.2251e-308, not 0).
inline std::pair<double, double> fastExpDoublePair(double x0, double x1)
{
    const FastExpDoubleTable& T = fastExpDoubleTable();
    auto clamp = [&](double x) { return x < T.lower ? T.lower : (x > T.pairUpper ? T.pairUpper : x); };
    return {fastexp_detail::core(T, clamp(x0)), fastexp_detail::core(T, clamp(x1))};
}
