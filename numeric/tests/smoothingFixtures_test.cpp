// The box and Gaussian means of fixed random planes give the outputs the
// filters gave when they summed through whole-plane buffers: the digests of
// those outputs, for planes of one pixel to several blocks of rows, windows
// wider than the plane, both border modes and the sample types.
#include "numeric/boxMeanFilter.h"
#include "numeric/gaussianFilter2D.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Hashes the raw bytes in the manner of FNV-1a, xor first and then multiply, with the product
// wrapping modulo 2^64. Equality therefore means bit-identical output: a float that differs in its
// last bit, or -0 in place of 0, changes the digest. The bytes are taken in memory order, so the
// tables also depend on the byte order of the machine.
template <class T>
std::uint64_t digest(const std::vector<T>& v)
{
    // This start value and the multiplier below are baked into each digest of the tables; changing
    // either invalidates them all.
    std::uint64_t h = 1469598103934665603ull;
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    for (std::size_t i = 0; i < v.size() * sizeof(T); ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// The planes must be the same wherever the test runs, as the digests depend on them. The standard
// fixes the number sequence of mt19937, but not the results of its distribution classes, so the
// values are derived with plain arithmetic instead.
template <class T>
std::vector<T> plane(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<T> v(std::size_t(w) * std::size_t(h));
    for (T& x : v) {
        // Floating-point samples run from -100000 / 37 to 100000 / 37, about -2702.7 to 2702.7,
        // mostly with fractions that make rounding visible. The cast to int comes before the
        // subtraction because rng() is unsigned and would wrap instead of going negative. Integer
        // samples keep the low bits of the draw and so cover the whole range of their type.
        if constexpr (std::is_floating_point_v<T>)
            x = T(int(rng() % 200001) - 100000) / T(37);
        else
            x = T(rng());
    }
    return v;
}

// One row of a table, shared by both tests. The kind selects the sample types and also the seed,
// and for the Gaussian the sigma, none of which appear in the row itself.
struct Case {
    const char* kind;
    int w, h, a, b;  // plane size; box: window kx, ky; Gaussian: taps, border mode
    std::uint64_t digest;
};

// S is the sample type read and D the one written, so a 16-bit plane can be averaged into 16-bit
// or float output. The digest is taken from the vector, not from the matT, and relies on the
// filter writing through the pointer handed over. The output starts at zero, so a pixel left out
// would be hashed as 0.
template <class S, class D>
std::uint64_t boxDigest(const Case& c, unsigned seed)
{
    std::vector<S> in = plane<S>(c.w, c.h, seed);
    std::vector<D> out(in.size());
    matT<S> s(in.data(), c.w, c.h);
    matT<D> d(out.data(), c.w, c.h);
    boxMeanFilter<S, D>(s, d, c.a, c.b);
    return digest(out);
}

// The smoothed plane into a plane of its own, or into the source plane itself.
template <class T>
std::uint64_t gaussianDigest(const Case& c, unsigned seed, double sigma, bool inPlace)
{
    // The plane is generated anew for each call, since an in-place run overwrites it and the next
    // run needs the original samples.
    std::vector<T> in = plane<T>(c.w, c.h, seed);
    std::vector<T> out(in.size());
    matT<T> s(in.data(), c.w, c.h), d(out.data(), c.w, c.h);
    gaussianFilter2D<T>(s, inPlace ? s : d, c.a, c.b, sigma);
    // In place, the result is in the input vector and out still holds its zeros, so the digest has
    // to follow the same choice as the call above.
    return digest(inPlace ? in : out);
}

TEST(SmoothingFixtures, BoxMeansEqualThePlaneBufferedOutputs)
{
    // Four plane sizes by five windows by three kinds make 60 rows. On the one-pixel plane each
    // kind has a single digest whatever the window, as the mean of one pixel is that pixel. On the
    // 2 x 3 plane 31 x 31 and 101 x 7 agree too, because seven rows around any of the three cover
    // them all. On 37 x 23 seven rows no longer reach everywhere, and the digests part.
    const Case cases[] = {
        {"float", 1, 1, 3, 3, 0xb546ea5d30a916b7ull},
        {"u16", 1, 1, 3, 3, 0x993e3f00c44b08d7ull},
        {"u16f", 1, 1, 3, 3, 0xcfe659a1711ba6efull},
        {"float", 1, 1, 31, 31, 0xb546ea5d30a916b7ull},
        {"u16", 1, 1, 31, 31, 0x993e3f00c44b08d7ull},
        {"u16f", 1, 1, 31, 31, 0xcfe659a1711ba6efull},
        {"float", 1, 1, 5, 2, 0xb546ea5d30a916b7ull},
        {"u16", 1, 1, 5, 2, 0x993e3f00c44b08d7ull},
        {"u16f", 1, 1, 5, 2, 0xcfe659a1711ba6efull},
        {"float", 1, 1, 1, 9, 0xb546ea5d30a916b7ull},
        {"u16", 1, 1, 1, 9, 0x993e3f00c44b08d7ull},
        {"u16f", 1, 1, 1, 9, 0xcfe659a1711ba6efull},
        {"float", 1, 1, 101, 7, 0xb546ea5d30a916b7ull},
        {"u16", 1, 1, 101, 7, 0x993e3f00c44b08d7ull},
        {"u16f", 1, 1, 101, 7, 0xcfe659a1711ba6efull},
        {"float", 2, 3, 3, 3, 0xc60ab1dfdd09afdcull},
        {"u16", 2, 3, 3, 3, 0x139f9e30a48436d4ull},
        {"u16f", 2, 3, 3, 3, 0xa854eef0589f29d9ull},
        {"float", 2, 3, 31, 31, 0xf449b0d3ef303519ull},
        {"u16", 2, 3, 31, 31, 0xe9019085ab82b8c7ull},
        {"u16f", 2, 3, 31, 31, 0xce5a5e5fe7e94163ull},
        {"float", 2, 3, 5, 2, 0x937cae9161c0cf0bull},
        {"u16", 2, 3, 5, 2, 0x103b1632692c3c18ull},
        {"u16f", 2, 3, 5, 2, 0x0a93e844c99f382full},
        {"float", 2, 3, 1, 9, 0xd1fe3c90101fabe4ull},
        {"u16", 2, 3, 1, 9, 0x7eacd2677f096419ull},
        {"u16f", 2, 3, 1, 9, 0x1c0c6a205aa207f0ull},
        {"float", 2, 3, 101, 7, 0xf449b0d3ef303519ull},
        {"u16", 2, 3, 101, 7, 0xe9019085ab82b8c7ull},
        {"u16f", 2, 3, 101, 7, 0xce5a5e5fe7e94163ull},
        {"float", 37, 23, 3, 3, 0x7b1126d953925b71ull},
        {"u16", 37, 23, 3, 3, 0xf29eaaee72778b35ull},
        {"u16f", 37, 23, 3, 3, 0x6f4d6cd95cd9d3faull},
        {"float", 37, 23, 31, 31, 0x9ed2118d4146cf2bull},
        {"u16", 37, 23, 31, 31, 0xd303f5875f709006ull},
        {"u16f", 37, 23, 31, 31, 0xbda4cf4be1cae3ccull},
        {"float", 37, 23, 5, 2, 0xe89e966e307fc898ull},
        {"u16", 37, 23, 5, 2, 0x7495986728e65c25ull},
        {"u16f", 37, 23, 5, 2, 0xdc4b5898985229a3ull},
        {"float", 37, 23, 1, 9, 0x3b4f337dc1aabd3eull},
        {"u16", 37, 23, 1, 9, 0x71105d5eb1655445ull},
        {"u16f", 37, 23, 1, 9, 0xd141347dfaea6dbfull},
        {"float", 37, 23, 101, 7, 0x86c3abc6b2d7c2beull},
        {"u16", 37, 23, 101, 7, 0x64050556b7b46656ull},
        {"u16f", 37, 23, 101, 7, 0x84ba4fe43f0d72c4ull},
        {"float", 130, 67, 3, 3, 0x07b70aa8adc7f419ull},
        {"u16", 130, 67, 3, 3, 0x6ec026f1ea15ceebull},
        {"u16f", 130, 67, 3, 3, 0x1a7b3029b38c3377ull},
        {"float", 130, 67, 31, 31, 0x73a54d2298fbb06eull},
        {"u16", 130, 67, 31, 31, 0xa12029b52792d8aaull},
        {"u16f", 130, 67, 31, 31, 0x103975f4f423558aull},
        {"float", 130, 67, 5, 2, 0x0d19c5aa470b3f6bull},
        {"u16", 130, 67, 5, 2, 0xaf24b12168b216efull},
        {"u16f", 130, 67, 5, 2, 0x1aaacb0d58678e52ull},
        {"float", 130, 67, 1, 9, 0xb09944667648f331ull},
        {"u16", 130, 67, 1, 9, 0x6a04b71620410089ull},
        {"u16f", 130, 67, 1, 9, 0x93934ee1c8cd5159ull},
        {"float", 130, 67, 101, 7, 0x1d9c8306da695eb8ull},
        {"u16", 130, 67, 101, 7, 0xa2d56cc6ff0135deull},
        {"u16f", 130, 67, 101, 7, 0x60f8ebb9f9f4f47full},
    };
    for (const Case& c : cases) {
        // Converted to std::string so that == compares the text; on two const char* it would
        // compare addresses.
        const std::string k = c.kind;
        // Each kind has its own seed, 1 to 3 here and 4 to 6 for the Gaussian. The last branch
        // takes whatever is neither "float" nor "u16", so a new kind needs a branch of its own or
        // it runs as the 16-bit to float case.
        const std::uint64_t got = k == "float"  ? boxDigest<float, float>(c, 1)
                                  : k == "u16"  ? boxDigest<std::uint16_t, std::uint16_t>(c, 2)
                                                : boxDigest<std::uint16_t, float>(c, 3);
        // An EXPECT lets the remaining rows run after a mismatch, so one run shows which kinds,
        // sizes and windows are affected.
        EXPECT_EQ(got, c.digest) << k << " " << c.w << " x " << c.h << " window " << c.a << " x " << c.b;
    }
}

TEST(SmoothingFixtures, GaussianMeansEqualThePlaneBufferedOutputs)
{
    // Four plane sizes by four tap counts by two border modes by three kinds make 96 rows, each
    // run twice below. The border mode changes nothing on one pixel, where both rows of a pair
    // share a digest, but it does on each larger plane. The tap count can show even on one pixel:
    // the float digest for 21 taps is not the one for 3, 5 and 8.
    const Case cases[] = {
        {"float", 1, 1, 3, 0, 0x0580ce6a23a469e9ull},
        {"u16", 1, 1, 3, 0, 0x9ba4ac00c6547811ull},
        {"s16", 1, 1, 3, 0, 0x98ca5c00c3e84990ull},
        {"float", 1, 1, 3, 1, 0x0580ce6a23a469e9ull},
        {"u16", 1, 1, 3, 1, 0x9ba4ac00c6547811ull},
        {"s16", 1, 1, 3, 1, 0x98ca5c00c3e84990ull},
        {"float", 1, 1, 5, 0, 0x0580ce6a23a469e9ull},
        {"u16", 1, 1, 5, 0, 0x9ba90c00c6590408ull},
        {"s16", 1, 1, 5, 0, 0x98cd6400c3ea8cffull},
        {"float", 1, 1, 5, 1, 0x0580ce6a23a469e9ull},
        {"u16", 1, 1, 5, 1, 0x9ba90c00c6590408ull},
        {"s16", 1, 1, 5, 1, 0x98cd6400c3ea8cffull},
        {"float", 1, 1, 8, 0, 0x0580ce6a23a469e9ull},
        {"u16", 1, 1, 8, 0, 0x9ba90c00c6590408ull},
        {"s16", 1, 1, 8, 0, 0x98ca5c00c3e84990ull},
        {"float", 1, 1, 8, 1, 0x0580ce6a23a469e9ull},
        {"u16", 1, 1, 8, 1, 0x9ba90c00c6590408ull},
        {"s16", 1, 1, 8, 1, 0x98ca5c00c3e84990ull},
        {"float", 1, 1, 21, 0, 0xdcc6dc98c19605daull},
        {"u16", 1, 1, 21, 0, 0x9ba90c00c6590408ull},
        {"s16", 1, 1, 21, 0, 0x98ca5c00c3e84990ull},
        {"float", 1, 1, 21, 1, 0xdcc6dc98c19605daull},
        {"u16", 1, 1, 21, 1, 0x9ba90c00c6590408ull},
        {"s16", 1, 1, 21, 1, 0x98ca5c00c3e84990ull},
        {"float", 2, 3, 3, 0, 0xc995637ece2c2c46ull},
        {"u16", 2, 3, 3, 0, 0xb89ece3169c08fb1ull},
        {"s16", 2, 3, 3, 0, 0x946641eba2260b05ull},
        {"float", 2, 3, 3, 1, 0x103b384900740e6bull},
        {"u16", 2, 3, 3, 1, 0x46a439639fc178a7ull},
        {"s16", 2, 3, 3, 1, 0xb48689d2b37da758ull},
        {"float", 2, 3, 5, 0, 0xf409cb6dde009425ull},
        {"u16", 2, 3, 5, 0, 0x091cec44647ce869ull},
        {"s16", 2, 3, 5, 0, 0xbe640874f7db257full},
        {"float", 2, 3, 5, 1, 0x33c902e571c40a84ull},
        {"u16", 2, 3, 5, 1, 0xcfde114b109cf896ull},
        {"s16", 2, 3, 5, 1, 0xd2daca3acf937758ull},
        {"float", 2, 3, 8, 0, 0xdcc29668bf8cd621ull},
        {"u16", 2, 3, 8, 0, 0xbfb673c00037d626ull},
        {"s16", 2, 3, 8, 0, 0x7b9232b57344a01full},
        {"float", 2, 3, 8, 1, 0xb094b645654573a0ull},
        {"u16", 2, 3, 8, 1, 0x8629df8e969ea721ull},
        {"s16", 2, 3, 8, 1, 0x6aa8c7e4418eb6a0ull},
        {"float", 2, 3, 21, 0, 0xd6d28c3e8527b048ull},
        {"u16", 2, 3, 21, 0, 0x50870e42a5c241d0ull},
        {"s16", 2, 3, 21, 0, 0x9ee8549697f4d27aull},
        {"float", 2, 3, 21, 1, 0xcc068c2d92c4ccecull},
        {"u16", 2, 3, 21, 1, 0x9c645f82e511d8f9ull},
        {"s16", 2, 3, 21, 1, 0x2ee3f6b3a04ab102ull},
        {"float", 37, 23, 3, 0, 0xf87f491304b0acfdull},
        {"u16", 37, 23, 3, 0, 0xe35dc7e1d8fe27f7ull},
        {"s16", 37, 23, 3, 0, 0x40af09817e37d574ull},
        {"float", 37, 23, 3, 1, 0xd9d6d5f3e9defb83ull},
        {"u16", 37, 23, 3, 1, 0x2a0452b9ee1a301bull},
        {"s16", 37, 23, 3, 1, 0x8bb3adcb346a6e1aull},
        {"float", 37, 23, 5, 0, 0xcb2c5fd34e51a31aull},
        {"u16", 37, 23, 5, 0, 0x3249a4e54fe4ced5ull},
        {"s16", 37, 23, 5, 0, 0xfc96adfc9ed6d3bcull},
        {"float", 37, 23, 5, 1, 0xaee84653b3e326a3ull},
        {"u16", 37, 23, 5, 1, 0x060b066ca5303f87ull},
        {"s16", 37, 23, 5, 1, 0x710b5066b46096c0ull},
        {"float", 37, 23, 8, 0, 0xc6b0fd1b24f1709eull},
        {"u16", 37, 23, 8, 0, 0x35ad1c35586a7a5dull},
        {"s16", 37, 23, 8, 0, 0x4a6882dfdf02d12full},
        {"float", 37, 23, 8, 1, 0x2e49d252ecaac044ull},
        {"u16", 37, 23, 8, 1, 0xf53c8757328e4251ull},
        {"s16", 37, 23, 8, 1, 0x06e2f2c7820205d4ull},
        {"float", 37, 23, 21, 0, 0x40319cf7584f16d8ull},
        {"u16", 37, 23, 21, 0, 0xc0d8b8499ef47a38ull},
        {"s16", 37, 23, 21, 0, 0xdce119f2e9075d90ull},
        {"float", 37, 23, 21, 1, 0x2e855f5a9fb5a45cull},
        {"u16", 37, 23, 21, 1, 0x40630e03acd6883full},
        {"s16", 37, 23, 21, 1, 0x2d47778fff0172c9ull},
        {"float", 130, 67, 3, 0, 0x6cf40d1f1083eec7ull},
        {"u16", 130, 67, 3, 0, 0x41afc5fd5734a5f3ull},
        {"s16", 130, 67, 3, 0, 0x093a27c05125689full},
        {"float", 130, 67, 3, 1, 0xed84d3c8078ae4beull},
        {"u16", 130, 67, 3, 1, 0xa02ae74d503e3afcull},
        {"s16", 130, 67, 3, 1, 0xc2e2dfa4e5516fa6ull},
        {"float", 130, 67, 5, 0, 0x357029c211b8eb92ull},
        {"u16", 130, 67, 5, 0, 0x13f154645f6790bfull},
        {"s16", 130, 67, 5, 0, 0x6e2ef34eff5f4979ull},
        {"float", 130, 67, 5, 1, 0xbe80736267a5f7a8ull},
        {"u16", 130, 67, 5, 1, 0x8fb4fffc32817789ull},
        {"s16", 130, 67, 5, 1, 0x1ed216c5b9176e83ull},
        {"float", 130, 67, 8, 0, 0xdafd0a86b8f5b015ull},
        {"u16", 130, 67, 8, 0, 0x829abff5dba33b88ull},
        {"s16", 130, 67, 8, 0, 0x7f81839890a638bdull},
        {"float", 130, 67, 8, 1, 0x295c394e387b6625ull},
        {"u16", 130, 67, 8, 1, 0x309afa75b02f7475ull},
        {"s16", 130, 67, 8, 1, 0x9301935bee528c93ull},
        {"float", 130, 67, 21, 0, 0xb7ae1ab9776ade7aull},
        {"u16", 130, 67, 21, 0, 0x14ec8e764447108dull},
        {"s16", 130, 67, 21, 0, 0xe322f09e4577bd16ull},
        {"float", 130, 67, 21, 1, 0xbc5e854fd2354b1full},
        {"u16", 130, 67, 21, 1, 0xffbbfe2ac1aa6c18ull},
        {"s16", 130, 67, 21, 1, 0xceafab5eabdc6370ull},
    };
    // The source may be the destination: the result is the same.
    for (const Case& c : cases)
        for (const bool inPlace : {false, true}) {
            const std::string k = c.kind;
            // The sigma is fixed per kind, 1.3 for u16 and -1 for the other two, and is part of
            // what the digests record. Both runs of a row use the same seed and are held to the
            // same digest, which is how in-place filtering is shown to match filtering into a
            // separate plane.
            const std::uint64_t got = k == "float" ? gaussianDigest<float>(c, 4, -1, inPlace)
                                      : k == "u16" ? gaussianDigest<std::uint16_t>(c, 5, 1.3, inPlace)
                                                   : gaussianDigest<std::int16_t>(c, 6, -1, inPlace);
            EXPECT_EQ(got, c.digest) << k << " " << c.w << " x " << c.h << " taps " << c.a << " border " << c.b
                                     << (inPlace ? " in place" : "");
        }
}

} // namespace
