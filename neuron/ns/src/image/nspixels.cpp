// Describes pixel types and reads, writes and converts single pixels through tables of function
// pointers indexed by type. Two constant tables drive it: kTypes gives the layout of each type,
// and infos() turns that into linked channel records from which bit counts and buffer sizes are
// summed. A buffer pixel passes through a row reader into an NsPixel, then through a converter if
// the wanted type differs; writing runs the other way. Channel accessors skip the NsPixel and work
// on the row bytes. The end of the code wraps reading and writing as closures that take their
// arguments as NsValue arrays.
#define NS_MODULE "ns/src/image/nspixels"
#include "neuron/ns/src/image/nspixels.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "neuron/ns/src/image/nsprocdb.h"
#include "neuron/ns/src/std/nsfile.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

// One channel as stored: bits is the room it takes, significant the part that carries the value,
// and index its slot in NsPixelInfo::channels, which need not match its position in storage.
struct ChannelSpec {
    const nschar* name;
    NsPixelChannelType type;
    nssize bits, significant, index;
};

// One row of kTypes; num_channels says how many entries of channels are filled, and the rest stay
// zero.
struct TypeSpec {
    const nschar* text;
    NsPixelFormat format;
    nssize num_channels;
    ChannelSpec channels[4]; // storage order
};

// Indexed by NsPixelType, so the rows must stay in the order of the enum. LUM_U12 takes 16 bits of
// storage with 12 significant ones. Alpha has index 3 even in the two-channel luminance-alpha
// type, and BGR lists blue first in storage while blue keeps index 2.
const TypeSpec kTypes[NS_PIXEL_NUM_TYPES] = {
    {"null", NS_PIXEL_FORMAT_NULL, 0, {}},
    {"1-bit luminance NS_PIXEL_LUM_U1", NS_PIXEL_FORMAT_LUM, 1, {{"luminance", NS_PIXEL_CHANNEL_UINT, 1, 1, 0}}},
    {"8-bit luminance NS_PIXEL_LUM_U8", NS_PIXEL_FORMAT_LUM, 1, {{"luminance", NS_PIXEL_CHANNEL_UINT, 8, 8, 0}}},
    {"12-bit luminance NS_PIXEL_LUM_U12", NS_PIXEL_FORMAT_LUM, 1, {{"luminance", NS_PIXEL_CHANNEL_UINT, 16, 12, 0}}},
    {"16-bit luminance NS_PIXEL_LUM_U16", NS_PIXEL_FORMAT_LUM, 1, {{"luminance", NS_PIXEL_CHANNEL_UINT, 16, 16, 0}}},
    {"32-bit luminance NS_PIXEL_LUM_F32", NS_PIXEL_FORMAT_LUM, 1, {{"luminance", NS_PIXEL_CHANNEL_FLOAT, 32, 32, 0}}},
    {"16-bit luminance-alpha NS_PIXEL_LUM_ALPHA_U8_U8", NS_PIXEL_FORMAT_LUM_ALPHA, 2,
     {{"luminance", NS_PIXEL_CHANNEL_UINT, 8, 8, 0}, {"alpha", NS_PIXEL_CHANNEL_UINT, 8, 8, 3}}},
    {"24-bit RGB NS_PIXEL_RGB_U8_U8_U8", NS_PIXEL_FORMAT_RGB, 3,
     {{"red", NS_PIXEL_CHANNEL_UINT, 8, 8, 0}, {"green", NS_PIXEL_CHANNEL_UINT, 8, 8, 1},
      {"blue", NS_PIXEL_CHANNEL_UINT, 8, 8, 2}}},
    {"32-bit RGBA NS_PIXEL_RGBA_U8_U8_U8_U8", NS_PIXEL_FORMAT_RGBA, 4,
     {{"red", NS_PIXEL_CHANNEL_UINT, 8, 8, 0}, {"green", NS_PIXEL_CHANNEL_UINT, 8, 8, 1},
      {"blue", NS_PIXEL_CHANNEL_UINT, 8, 8, 2}, {"alpha", NS_PIXEL_CHANNEL_UINT, 8, 8, 3}}},
    {"24-bit BGR NS_PIXEL_BGR_U8_U8_U8", NS_PIXEL_FORMAT_BGR, 3,
     {{"blue", NS_PIXEL_CHANNEL_UINT, 8, 8, 2}, {"green", NS_PIXEL_CHANNEL_UINT, 8, 8, 1},
      {"red", NS_PIXEL_CHANNEL_UINT, 8, 8, 0}}},
    {"32-bit BGRA NS_PIXEL_BGRA_U8_U8_U8_U8", NS_PIXEL_FORMAT_BGRA, 4,
     {{"blue", NS_PIXEL_CHANNEL_UINT, 8, 8, 2}, {"green", NS_PIXEL_CHANNEL_UINT, 8, 8, 1},
      {"red", NS_PIXEL_CHANNEL_UINT, 8, 8, 0}, {"alpha", NS_PIXEL_CHANNEL_UINT, 8, 8, 3}}},
};

// The description records, built once; their channel lists point into them.
const std::array<NsPixelInfo, NS_PIXEL_NUM_TYPES>& infos()
{
    static const std::array<NsPixelInfo, NS_PIXEL_NUM_TYPES> table = [] {
        // Value initialisation leaves unused slots with type NS_PIXEL_CHANNEL_NULL, which
        // hasChannel tests for, and leaves first null for the null type, so its bit count comes
        // out as 0.
        std::array<NsPixelInfo, NS_PIXEL_NUM_TYPES> t{};
        for (nsint i = 0; i < NS_PIXEL_NUM_TYPES; ++i) {
            NsPixelInfo& info = t[i];
            const TypeSpec& spec = kTypes[i];
            info.pixel_type = NsPixelType(i);
            info.format = spec.format;
            info.num_channels = spec.num_channels;
            NsPixelChannel* previous = nullptr;
            for (nssize c = 0; c < spec.num_channels; ++c) {
                const ChannelSpec& cs = spec.channels[c];
                // The slot comes from the channel index, while the list is linked in storage
                // order. For BGR the list runs through slots 2, 1, 0; for luminance-alpha it runs
                // through slots 0 and 3.
                NsPixelChannel& ch = info.channels[cs.index];
                ch = NsPixelChannel{cs.type, cs.bits, cs.significant, cs.name, cs.index, nullptr};
                if (previous)
                    previous->next = &ch;
                else
                    info.first = &ch;
                previous = &ch;
            }
        }
        return t;
    }();
    return table;
}

// ---- stored pixels ----

template <NsPixelType T>
constexpr nssize storageBytes()
{
    // Whole bytes per stored pixel. One-bit pixels get 0 because eight of them share a byte;
    // readRow and writeRow handle them apart and never use this size for them.
    switch (T) {
    case NS_PIXEL_LUM_U8: return 1;
    case NS_PIXEL_LUM_U12:
    case NS_PIXEL_LUM_U16:
    case NS_PIXEL_LUM_ALPHA_U8_U8: return 2;
    case NS_PIXEL_RGB_U8_U8_U8:
    case NS_PIXEL_BGR_U8_U8_U8: return 3;
    case NS_PIXEL_LUM_F32:
    case NS_PIXEL_RGBA_U8_U8_U8_U8:
    case NS_PIXEL_BGRA_U8_U8_U8_U8: return 4;
    default: return 0;
    }
}

// Fills both value and type, so the pixel needs no preparation. One-bit pixels start at the lowest
// bit of each byte: x = 10 is bit 2 of byte 1.
template <NsPixelType T>
void readRow(NsPixel* pixel, nsconstpointer row, nssize x)
{
    // Types shorter than four bytes leave the rest of the value untouched, so it is cleared first.
    std::memset(pixel->value.bytes, 0, 4);
    pixel->type = T;
    const auto* bytes = static_cast<const nsuint8*>(row);
    if constexpr (T == NS_PIXEL_LUM_U1)
        pixel->value.lum_u1 = (bytes[x / 8] >> (x % 8)) & 1;
    else
        std::memcpy(pixel->value.bytes, bytes + x * storageBytes<T>(), storageBytes<T>());
}

// Stores the value bytes as they are without looking at pixel->type; a caller must already have
// converted the pixel to T, as ns_pixel_write does.
template <NsPixelType T>
void writeRow(const NsPixel* pixel, nspointer row, nssize x)
{
    auto* bytes = static_cast<nsuint8*>(row);
    if constexpr (T == NS_PIXEL_LUM_U1) {
        // The byte also holds seven neighbouring pixels, so one bit is set or cleared and the
        // others are written back unchanged.
        const nsuint8 bit = nsuint8(1u << (x % 8));
        bytes[x / 8] = pixel->value.lum_u1 ? nsuint8(bytes[x / 8] | bit) : nsuint8(bytes[x / 8] & ~bit);
    } else {
        // memcpy puts no alignment demand on the address, which a typed store of two or four bytes
        // would.
        std::memcpy(bytes + x * storageBytes<T>(), pixel->value.bytes, storageBytes<T>());
    }
}

// ---- conversions ----

// A float truncated toward zero to 32 bits (values beyond, and NaN, give the
// lowest value, as the processor's conversion does).
nsint32 trunc32(nsfloat f)
{
    // The test is written as a negation so that NaN, which fails both comparisons, takes this
    // branch. The lower literal rounds to -2147483648 in single precision, so that exact value
    // lands here too and gives the same result.
    if (!(f > -2147483649.0f && f < 2147483648.0f))
        return INT32_MIN;
    return nsint32(f);
}

// The weights add up to 1 and the 0.5 rounds to nearest, so the result stays within a byte: white
// gives 255.5, cut to 255, and (10, 20, 30) gives 3 + 11.8 + 3.3 + 0.5 = 18.6, cut to 18.
nsuint8 luminanceOf(nsuint8 r, nsuint8 g, nsuint8 b)
{
    const nsfloat sum = (nsfloat(r) * 0.3f + nsfloat(g) * 0.59f) + nsfloat(b) * 0.11f + 0.5f;
    return nsuint8(nsint32(sum));
}

// Relies on the enum placing the four colour types last, from RGB on; a new luminance type has to
// go before them.
bool isColour(NsPixelType t)
{
    return t >= NS_PIXEL_RGB_U8_U8_U8;
}

// Speaks of colour types alone: luminance-alpha has an alpha channel too but answers false here,
// and convertPixel handles it separately.
bool hasAlpha(NsPixelType t)
{
    return t == NS_PIXEL_RGBA_U8_U8_U8_U8 || t == NS_PIXEL_BGRA_U8_U8_U8_U8;
}

// Splits a colour pixel by its own type, with alpha 255 where none is stored. The default branch
// takes the pixel as BGRA, so callers must pass a colour type.
void colourOf(const NsPixel* p, nsuint8* r, nsuint8* g, nsuint8* b, nsuint8* a)
{
    switch (p->type) {
    case NS_PIXEL_RGB_U8_U8_U8: *r = p->value.rgb.r, *g = p->value.rgb.g, *b = p->value.rgb.b, *a = 255; break;
    case NS_PIXEL_RGBA_U8_U8_U8_U8:
        *r = p->value.rgba.r, *g = p->value.rgba.g, *b = p->value.rgba.b, *a = p->value.rgba.a;
        break;
    case NS_PIXEL_BGR_U8_U8_U8: *r = p->value.bgr.r, *g = p->value.bgr.g, *b = p->value.bgr.b, *a = 255; break;
    default: *r = p->value.bgra.r, *g = p->value.bgra.g, *b = p->value.bgra.b, *a = p->value.bgra.a; break;
    }
}

// The counterpart of colourOf: p->type must already be set to a colour type, and alpha is dropped
// for RGB and BGR.
void setColour(NsPixel* p, nsuint8 r, nsuint8 g, nsuint8 b, nsuint8 a)
{
    switch (p->type) {
    case NS_PIXEL_RGB_U8_U8_U8: p->value.rgb = {r, g, b}; break;
    case NS_PIXEL_RGBA_U8_U8_U8_U8: p->value.rgba = {r, g, b, a}; break;
    case NS_PIXEL_BGR_U8_U8_U8: p->value.bgr = {b, g, r}; break;
    default: p->value.bgra = {b, g, r, a}; break;
    }
}

// Sets a luminance destination from an 8-bit luminance (the rows of luminance-
// alpha and colour sources), with the alpha the destination keeps when it has one.
void fromLum8(NsPixel* d, nsuint8 l, nsuint8 a)
{
    // Wider integer types get the byte shifted up, not stretched, so 255 becomes 4080 in 12 bits
    // and 65280 in 16. One bit takes the top bit, so 128 and above give 1. The float keeps the
    // number itself, 255 as 255.0.
    switch (d->type) {
    case NS_PIXEL_LUM_U1: d->value.lum_u1 = l >> 7; break;
    case NS_PIXEL_LUM_U8: d->value.lum_u8 = l; break;
    case NS_PIXEL_LUM_U12: d->value.lum_u12 = nsuint16(l << 4); break;
    case NS_PIXEL_LUM_U16: d->value.lum_u16 = nsuint16(l << 8); break;
    case NS_PIXEL_LUM_F32: d->value.lum_f32 = nsfloat(l); break;
    case NS_PIXEL_LUM_ALPHA_U8_U8: d->value.lum_alpha = {l, a}; break;
    default: setColour(d, l, l, l, a); break;
    }
}

// S and D decide the conversion, not the types recorded in the pixels. The result is built in a
// local and copied to d last, so s and d may be the same pixel.
void convertPixel(NsPixelType S, NsPixelType D, const NsPixel* s, NsPixel* d)
{
    // An unsupported type on either side means a plain copy, including the source's type field, so
    // d does not end up with type D in that case.
    if (S == D || S == NS_PIXEL_UNSUPPORTED || D == NS_PIXEL_UNSUPPORTED) {
        *d = *s;
        return;
    }
    NsPixel out;
    std::memset(&out, 0, sizeof out);
    // fromLum8 and setColour choose the member to write from this type, so it has to be set before
    // they run.
    out.type = D;
    switch (S) {
    case NS_PIXEL_LUM_U1: {
        // A set bit becomes the largest value of the integer types, 4095 or 65535, which the
        // shifts in fromLum8 would miss. The float gets 1.0, not 255.0.
        const bool on = s->value.lum_u1 != 0;
        switch (D) {
        case NS_PIXEL_LUM_U8: out.value.lum_u8 = on ? 255 : 0; break;
        case NS_PIXEL_LUM_U12: out.value.lum_u12 = on ? 4095 : 0; break;
        case NS_PIXEL_LUM_U16: out.value.lum_u16 = on ? 65535 : 0; break;
        case NS_PIXEL_LUM_F32: out.value.lum_f32 = nsfloat(s->value.lum_u1); break;
        default: fromLum8(&out, on ? 255 : 0, 255); break;
        }
        break;
    }
    case NS_PIXEL_LUM_U8: {
        const nsuint8 v = s->value.lum_u8;
        switch (D) {
        case NS_PIXEL_LUM_F32: out.value.lum_f32 = nsfloat(v); break;
        default: fromLum8(&out, v, 255); break;
        }
        break;
    }
    // These two types share their code and differ in the shifts. One bit takes the top significant
    // bit, so a 12-bit 2047 gives 0 and 2048 gives 1. Going from 12 to 16 bits turns 4095 into
    // 65520, and going back drops the low four bits. The float keeps the unscaled number.
    case NS_PIXEL_LUM_U12:
    case NS_PIXEL_LUM_U16: {
        const nsuint16 v = S == NS_PIXEL_LUM_U12 ? s->value.lum_u12 : s->value.lum_u16;
        const int toByte = S == NS_PIXEL_LUM_U12 ? 4 : 8;
        switch (D) {
        case NS_PIXEL_LUM_U1: out.value.lum_u1 = nsuint8(v >> (S == NS_PIXEL_LUM_U12 ? 11 : 15)); break;
        case NS_PIXEL_LUM_U12: out.value.lum_u12 = nsuint16(v >> 4); break;
        case NS_PIXEL_LUM_U16: out.value.lum_u16 = nsuint16(v << 4); break;
        case NS_PIXEL_LUM_F32: out.value.lum_f32 = nsfloat(v); break;
        default: fromLum8(&out, nsuint8(v >> toByte), 255); break;
        }
        break;
    }
    case NS_PIXEL_LUM_F32: {
        // The float is taken as a number in the destination's own range, without scaling or
        // clamping; the casts below keep the low bits, so 300.7 becomes 300 and then 44 in a byte.
        const nsint32 i = trunc32(s->value.lum_f32);
        switch (D) {
        case NS_PIXEL_LUM_U1: out.value.lum_u1 = (nsuint8(i) >> 7) & 1; break;
        case NS_PIXEL_LUM_U12: out.value.lum_u12 = nsuint16(i); break;
        case NS_PIXEL_LUM_U16: out.value.lum_u16 = nsuint16(i); break;
        default: fromLum8(&out, nsuint8(i), 255); break;
        }
        break;
    }
    case NS_PIXEL_LUM_ALPHA_U8_U8: {
        const nsuint8 l = s->value.lum_alpha.l;
        // The source alpha survives when going to RGBA or BGRA. Luminance-alpha to itself never
        // gets here, because equal types were copied at the top.
        fromLum8(&out, l, hasAlpha(D) ? s->value.lum_alpha.a : 255);
        break;
    }
    // The four colour sources. Colour to colour reorders the bytes, while a luminance destination
    // gets the weighted sum, with the source alpha kept for luminance-alpha.
    default: {
        nsuint8 r, g, b, a;
        colourOf(s, &r, &g, &b, &a);
        if (isColour(D)) {
            setColour(&out, r, g, b, hasAlpha(D) ? a : 255);
        } else {
            const nsuint8 l = luminanceOf(r, g, b);
            fromLum8(&out, l, hasAlpha(S) ? a : 255);
        }
        break;
    }
    }
    *d = out;
}

// The intensity-mask palette's two entries; the others are the ordinary ones.
void convertForMaskPalette(NsPixelType S, NsPixelType D, const NsPixel* s, NsPixel* d)
{
    // Reducing to 8 bits is the one case treated differently, since a plain shift would turn small
    // nonzero values into 0 and a whole range of high values into 255.
    if (D == NS_PIXEL_LUM_U8 && (S == NS_PIXEL_LUM_U12 || S == NS_PIXEL_LUM_U16)) {
        const nsuint32 v = S == NS_PIXEL_LUM_U12 ? s->value.lum_u12 : s->value.lum_u16;
        const nsuint32 shift = S == NS_PIXEL_LUM_U12 ? 4 : 8;
        const nsuint32 small = (1u << shift) - 1;       // 15 or 255
        const nsuint32 top = (255u << shift);           // 4080 or 65280
        // For 12 bits: 0 stays 0, 1 to 15 become 1, and 16 to 4079 are shifted to 1 to 254. From
        // 4080 on, 15 is subtracted first, so 4094 gives 4079 >> 4 = 254 and 4095 alone gives 4080
        // >> 4 = 255. With 16 bits, 65534 gives 254 and 65535 gives 255 in the same way.
        nsuint8 out;
        if (v == 0)
            out = 0;
        else if (v <= small)
            out = 1;
        else if (v < top)
            out = nsuint8(v >> shift);
        else
            out = nsuint8((v - small) >> shift);
        NsPixel p;
        std::memset(&p, 0, sizeof p);
        p.type = NS_PIXEL_LUM_U8;
        p.value.lum_u8 = out;
        *d = p;
        return;
    }
    convertPixel(S, D, s, d);
}

// NsPixelConvertFunc has no room for the two types, so each pair gets its own function with the
// types fixed as template arguments.
template <int S, int D>
void convertEntry(const NsPixel* s, NsPixel* d)
{
    convertPixel(NsPixelType(S), NsPixelType(D), s, d);
}

template <int S, int D>
void maskEntry(const NsPixel* s, NsPixel* d)
{
    convertForMaskPalette(NsPixelType(S), NsPixelType(D), s, d);
}

// Expands D over all types to make the row of converters for one source type; convertTable stacks
// these rows over S.
template <int S, int... D>
constexpr std::array<NsPixelConvertFunc, NS_PIXEL_NUM_TYPES> convertRow(std::integer_sequence<int, D...>, bool mask)
{
    return mask ? std::array<NsPixelConvertFunc, NS_PIXEL_NUM_TYPES>{&maskEntry<S, D>...}
                : std::array<NsPixelConvertFunc, NS_PIXEL_NUM_TYPES>{&convertEntry<S, D>...};
}

template <int... S>
constexpr auto convertTable(std::integer_sequence<int, S...>, bool mask)
{
    return std::array<std::array<NsPixelConvertFunc, NS_PIXEL_NUM_TYPES>, NS_PIXEL_NUM_TYPES>{
        convertRow<S>(std::make_integer_sequence<int, NS_PIXEL_NUM_TYPES>(), mask)...};
}

// Both tables are indexed [source][destination]. They differ in behaviour solely for 12-bit and
// 16-bit luminance going to 8-bit luminance.
const auto kConverters = convertTable(std::make_integer_sequence<int, NS_PIXEL_NUM_TYPES>(), false);
const auto kMaskConverters = convertTable(std::make_integer_sequence<int, NS_PIXEL_NUM_TYPES>(), true);

template <int... T>
constexpr std::array<NsPixelRowReadFunc, NS_PIXEL_NUM_TYPES> readers(std::integer_sequence<int, T...>)
{
    // Type 0 has no storage, so its slot is null and must not be called; the converter tables, by
    // contrast, have a function in every slot.
    return {(T == 0 ? nullptr : &readRow<NsPixelType(T)>)...};
}
template <int... T>
constexpr std::array<NsPixelRowWriteFunc, NS_PIXEL_NUM_TYPES> writers(std::integer_sequence<int, T...>)
{
    return {(T == 0 ? nullptr : &writeRow<NsPixelType(T)>)...};
}
const auto kReaders = readers(std::make_integer_sequence<int, NS_PIXEL_NUM_TYPES>());
const auto kWriters = writers(std::make_integer_sequence<int, NS_PIXEL_NUM_TYPES>());

// ---- channels ----

// The byte of a channel within one stored colour or luminance-alpha pixel.
nssize channelByte(NsPixelType t, nssize channel)
{
    switch (t) {
    case NS_PIXEL_LUM_ALPHA_U8_U8: return channel == NS_PIXEL_CHANNEL_ALPHA ? 1 : 0;
    case NS_PIXEL_BGR_U8_U8_U8:
    case NS_PIXEL_BGRA_U8_U8_U8_U8: return channel == NS_PIXEL_CHANNEL_ALPHA ? 3 : 2 - channel;
    default: return channel;
    }
}

// Reads one channel of column x as an unsigned number in its stored range. Single-channel types
// ignore the channel argument.
nsuint32 getUint(NsPixelType t, nssize channel, const nsuint8* at, nssize x)
{
    switch (t) {
    case NS_PIXEL_LUM_U1: return (at[x / 8] >> (x % 8)) & 1;
    case NS_PIXEL_LUM_U8: return at[x];
    case NS_PIXEL_LUM_U12:
    case NS_PIXEL_LUM_U16: {
        nsuint16 w;
        std::memcpy(&w, at + 2 * x, 2);
        return w;
    }
    case NS_PIXEL_LUM_F32: {
        nsfloat f;
        std::memcpy(&f, at + 4 * x, 4);
        // The fraction is cut off and a negative number wraps: -1.5 becomes -1 and is returned as
        // 4294967295.
        return nsuint32(trunc32(f));
    }
    default: {
        // The remaining types have 8-bit channels, so the pixel size in whole bytes and the
        // channel's byte offset give the address.
        const nssize bytes = ns_pixel_bits(t) / 8;
        return at[x * bytes + channelByte(t, channel)];
    }
    }
}

// Integer channels are not normalised: a byte of 255 comes back as 255.0, not 1.0.
nsfloat getFloat(NsPixelType t, nssize channel, const nsuint8* at, nssize x)
{
    if (t == NS_PIXEL_LUM_F32) {
        nsfloat f;
        std::memcpy(&f, at + 4 * x, 4);
        return f;
    }
    return nsfloat(getUint(t, channel, at, x));
}

// A value for one-bit storage in a pixel value treats the float by its sign,
// in a row by its truncated value.
void setUint(NsPixelType t, nssize channel, nsuint8* at, nssize x, nsuint32 v)
{
    switch (t) {
    case NS_PIXEL_LUM_U1: {
        const nsuint8 bit = nsuint8(1u << (x % 8));
        at[x / 8] = v ? nsuint8(at[x / 8] | bit) : nsuint8(at[x / 8] & ~bit);
        break;
    }
    case NS_PIXEL_LUM_U8: at[x] = nsuint8(v); break;
    case NS_PIXEL_LUM_U12:
    case NS_PIXEL_LUM_U16: {
        const nsuint16 w = nsuint16(v);
        std::memcpy(at + 2 * x, &w, 2);
        break;
    }
    case NS_PIXEL_LUM_F32: {
        const nsfloat f = nsfloat(v);
        std::memcpy(at + 4 * x, &f, 4);
        break;
    }
    default: {
        const nssize bytes = ns_pixel_bits(t) / 8;
        at[x * bytes + channelByte(t, channel)] = nsuint8(v);
        break;
    }
    }
}

void setFloat(NsPixelType t, nssize channel, nsuint8* at, nssize x, nsfloat f)
{
    if (t == NS_PIXEL_LUM_F32) {
        std::memcpy(at + 4 * x, &f, 4);
        return;
    }
    // Truncation comes before the store, so 0.5 clears a one-bit pixel in a row, while -1.0 wraps
    // to a nonzero number and sets it.
    setUint(t, channel, at, x, nsuint32(trunc32(f)));
}

// This and the next three templates fix type and channel so that the accessors fit function
// pointers that take just a row and a column.
template <int T, int C>
nsuint32 rowGetUint(nsconstpointer row, nssize x)
{
    return getUint(NsPixelType(T), C, static_cast<const nsuint8*>(row), x);
}
template <int T, int C>
nsfloat rowGetFloat(nsconstpointer row, nssize x)
{
    return getFloat(NsPixelType(T), C, static_cast<const nsuint8*>(row), x);
}
template <int T, int C>
void rowSetUint(nspointer row, nssize x, nsuint32 v)
{
    setUint(NsPixelType(T), C, static_cast<nsuint8*>(row), x, v);
}
template <int T, int C>
void rowSetFloat(nspointer row, nssize x, nsfloat f)
{
    setFloat(NsPixelType(T), C, static_cast<nsuint8*>(row), x, f);
}

// All four channel slots are filled for every type, even for channels the type lacks; hasChannel
// keeps those from being handed out.
template <int T>
struct ChannelFuncs {
    static constexpr std::array<NsPixelChannelReadUintFunc, 4> readUint{&rowGetUint<T, 0>, &rowGetUint<T, 1>,
                                                                         &rowGetUint<T, 2>, &rowGetUint<T, 3>};
    static constexpr std::array<NsPixelChannelReadFloatFunc, 4> readFloat{&rowGetFloat<T, 0>, &rowGetFloat<T, 1>,
                                                                           &rowGetFloat<T, 2>, &rowGetFloat<T, 3>};
    static constexpr std::array<NsPixelChannelWriteUintFunc, 4> writeUint{&rowSetUint<T, 0>, &rowSetUint<T, 1>,
                                                                           &rowSetUint<T, 2>, &rowSetUint<T, 3>};
    static constexpr std::array<NsPixelChannelWriteFloatFunc, 4> writeFloat{&rowSetFloat<T, 0>, &rowSetFloat<T, 1>,
                                                                             &rowSetFloat<T, 2>, &rowSetFloat<T, 3>};
};

template <int... T>
constexpr auto readUintTable(std::integer_sequence<int, T...>)
{
    return std::array<std::array<NsPixelChannelReadUintFunc, 4>, NS_PIXEL_NUM_TYPES>{ChannelFuncs<T>::readUint...};
}
template <int... T>
constexpr auto readFloatTable(std::integer_sequence<int, T...>)
{
    return std::array<std::array<NsPixelChannelReadFloatFunc, 4>, NS_PIXEL_NUM_TYPES>{ChannelFuncs<T>::readFloat...};
}
template <int... T>
constexpr auto writeUintTable(std::integer_sequence<int, T...>)
{
    return std::array<std::array<NsPixelChannelWriteUintFunc, 4>, NS_PIXEL_NUM_TYPES>{ChannelFuncs<T>::writeUint...};
}
template <int... T>
constexpr auto writeFloatTable(std::integer_sequence<int, T...>)
{
    return std::array<std::array<NsPixelChannelWriteFloatFunc, 4>, NS_PIXEL_NUM_TYPES>{ChannelFuncs<T>::writeFloat...};
}
// The four accessor tables are indexed [type][channel].
const auto kReadUint = readUintTable(std::make_integer_sequence<int, NS_PIXEL_NUM_TYPES>());
const auto kReadFloat = readFloatTable(std::make_integer_sequence<int, NS_PIXEL_NUM_TYPES>());
const auto kWriteUint = writeUintTable(std::make_integer_sequence<int, NS_PIXEL_NUM_TYPES>());
const auto kWriteFloat = writeFloatTable(std::make_integer_sequence<int, NS_PIXEL_NUM_TYPES>());

// The range tests come first because the last test uses both arguments as array indices.
// Luminance-alpha therefore has channels 0 and 3 but not 1 or 2.
bool hasChannel(NsPixelType type, nssize channel)
{
    return type != NS_PIXEL_UNSUPPORTED && type < NS_PIXEL_NUM_TYPES && channel < 4 &&
           infos()[type].channels[channel].type != NS_PIXEL_CHANNEL_NULL;
}

void fetchType(NsValue* value, va_list* args)
{
    // An enum passed through a variadic call arrives as an integer, so it is read as one and cast
    // back. The list comes by pointer so that the caller's position moves on past the argument.
    const NsPixelType t = NsPixelType(va_arg(*args, nsint));
    ns_value_set_unsync(value, "NsPixelType", &t);
}

void fetchPixel(NsValue* value, va_list* args)
{
    nspointer p = va_arg(*args, nspointer);
    // The payload is the pointer itself, hence the address of p; the pixel stays the caller's and
    // must live as long as the value is used.
    ns_value_set_unsync(value, "NsPixel*", &p);
}

void fetchRegion(NsValue* value, va_list* args)
{
    nspointer p = va_arg(*args, nspointer);
    ns_value_set_unsync(value, "NsPixelRegion*", &p);
}

} // namespace

// Forces the function-local static in infos() to be built now. Other functions may still run
// earlier, since the first call to infos() builds it, whoever makes it.
void ns_pixel_tables_init()
{
    (void)infos();
}

// Gives null for a number beyond the enum, so callers need a fallback, as
// _ns_pixel_proc_unsupported has; the unsupported type itself gives "null".
const nschar* ns_pixel_type_to_string(NsPixelType type)
{
    return type < NS_PIXEL_NUM_TYPES ? kTypes[type].text : nullptr;
}

const nschar* ns_pixel_format_to_string(NsPixelFormat format)
{
    // Indexed by NsPixelFormat, so the order must follow the enum, with CIE XYZ as the last entry.
    static const nschar* const kFormats[] = {"null",
                                             "luminance",
                                             "luminance alpha",
                                             "red green blue",
                                             "red green blue alpha",
                                             "blue green red",
                                             "blue green red alpha",
                                             "hue saturation value",
                                             "cyan magenta yellow black",
                                             "Commission Internationale de l'Eclairage XYZ"};
    return format <= NS_PIXEL_FORMAT_CIE_XYZ ? kFormats[format] : nullptr;
}

const nschar* ns_pixel_channel_type_to_string(NsPixelChannelType type)
{
    static const nschar* const kKinds[] = {"null", "unsigned int", "float"};
    return type <= NS_PIXEL_CHANNEL_FLOAT ? kKinds[type] : nullptr;
}

// Unlike the string functions, this does not test the range: type must be below
// NS_PIXEL_NUM_TYPES. The same holds for the bit counts and for the converter, reader and writer
// lookups below.
NsPixelInfo* ns_pixel_info(NsPixelInfo* info, NsPixelType type)
{
    *info = infos()[type];
    return info;
}

// Counts storage including padding bits, so LUM_U12 gives 16 here and 12 from
// ns_pixel_significant_bits. Sizes and offsets must be based on this one.
nssize ns_pixel_bits(NsPixelType type)
{
    nssize bits = 0;
    for (const NsPixelChannel* c = infos()[type].first; c; c = c->next)
        bits += c->bits;
    return bits;
}

nssize ns_pixel_significant_bits(NsPixelType type)
{
    nssize bits = 0;
    for (const NsPixelChannel* c = infos()[type].first; c; c = c->next)
        bits += c->significant_bits;
    return bits;
}

nssize ns_pixel_buffer_row_size(NsPixelType type, nssize width, nssize row_align)
{
    // Bits are rounded up to whole bytes, then to the alignment. Ten one-bit pixels need 17 / 8 =
    // 2 bytes, or 4 with row_align 4; five RGB pixels need 15 bytes, or 16. The mask works because
    // row_align is a power of two.
    const nssize bytes = (width * ns_pixel_bits(type) + 7) / 8;
    return (bytes + row_align - 1) & ~(row_align - 1);
}

// Every row counts with its padding, the last one too, so slices follow each other at a fixed
// distance.
nssize ns_pixel_buffer_slice_size(NsPixelType type, nssize width, nssize height, nssize row_align)
{
    return height * ns_pixel_buffer_row_size(type, width, row_align);
}

nssize ns_pixel_buffer_size(NsPixelType type, nssize width, nssize height, nssize length, nssize row_align)
{
    return length * ns_pixel_buffer_slice_size(type, width, height, row_align);
}

// Prepares a pixel for ns_pixel_read or the channel setters, which take the wanted type from the
// pixel.
NsPixel* ns_pixel_init(NsPixel* pixel, NsPixelType type)
{
    std::memset(pixel->value.bytes, 0, 4);
    pixel->type = type;
    return pixel;
}

NsPixelConvertFunc ns_pixel_converter(NsPixelType src, NsPixelType dest)
{
    return kConverters[src][dest];
}

NsPixelConvertFunc ns_pixel_mask_palette_converter(NsPixelType src, NsPixelType dest)
{
    return kMaskConverters[src][dest];
}

NsPixelRowReadFunc ns_pixel_row_reader(NsPixelType type)
{
    return kReaders[type];
}

NsPixelRowWriteFunc ns_pixel_row_writer(NsPixelType type)
{
    return kWriters[type];
}

// pixel->type is an input and must be set beforehand, since it selects the conversion. buffer_type
// must be a supported type, because the reader for type 0 is null. A pixel of unsupported type
// receives the stored pixel unconverted and takes over buffer_type.
void ns_pixel_read(NsPixel* pixel, NsPixelType buffer_type, nsconstpointer row, nssize x)
{
    if (pixel->type == buffer_type) {
        kReaders[buffer_type](pixel, row, x);
        return;
    }
    NsPixel stored;
    kReaders[buffer_type](&stored, row, x);
    kConverters[buffer_type][pixel->type](&stored, pixel);
}

// The pixel itself stays unchanged; any conversion goes into a local copy. Here too buffer_type
// must be a supported type.
void ns_pixel_write(const NsPixel* pixel, NsPixelType buffer_type, nspointer row, nssize x)
{
    if (pixel->type == buffer_type) {
        kWriters[buffer_type](pixel, row, x);
        return;
    }
    NsPixel converted;
    kConverters[pixel->type][buffer_type](pixel, &converted);
    kWriters[buffer_type](&converted, row, x);
}

void ns_pixel_get_lum_u8(const NsPixel* pixel, nsuint8* lum)
{
    // Needs no initialisation, because a converter overwrites the whole destination pixel, type
    // included.
    NsPixel p;
    kConverters[pixel->type][NS_PIXEL_LUM_U8](pixel, &p);
    *lum = p.value.lum_u8;
}

// Keeps the pixel's type and replaces its whole value, so an alpha channel becomes 255 whatever it
// held before. For a one-bit pixel 127 gives 0 and 128 gives 1.
void ns_pixel_set_lum_u8(NsPixel* pixel, nsuint8 lum)
{
    NsPixel p;
    ns_pixel_init(&p, NS_PIXEL_LUM_U8);
    p.value.lum_u8 = lum;
    const NsPixelType type = pixel->type;
    kConverters[NS_PIXEL_LUM_U8][type](&p, pixel);
}

nsuint32 ns_pixel_get_channel_uint(const NsPixel* pixel, nssize channel)
{
    if (pixel->type == NS_PIXEL_LUM_U1)
        return pixel->value.lum_u1;
    // The value is laid out like one stored pixel, so it can be treated as a row of one pixel at
    // column 0. The channel should be one the type has, since no test is made here.
    return getUint(pixel->type, channel, pixel->value.bytes, 0);
}

void ns_pixel_set_channel_uint(NsPixel* pixel, nssize channel, nsuint32 value)
{
    if (pixel->type == NS_PIXEL_LUM_U1)
        pixel->value.lum_u1 = value != 0;
    else
        setUint(pixel->type, channel, pixel->value.bytes, 0, value);
}

nsfloat ns_pixel_get_channel_float(const NsPixel* pixel, nssize channel)
{
    if (pixel->type == NS_PIXEL_LUM_U1)
        return nsfloat(pixel->value.lum_u1);
    return getFloat(pixel->type, channel, pixel->value.bytes, 0);
}

// A one-bit pixel is set by any positive value, so 0.25 gives 1 where the row writer would
// truncate it to 0; negative values and NaN give 0.
void ns_pixel_set_channel_float(NsPixel* pixel, nssize channel, nsfloat value)
{
    if (pixel->type == NS_PIXEL_LUM_U1)
        pixel->value.lum_u1 = value > 0.0f;
    else
        setFloat(pixel->type, channel, pixel->value.bytes, 0, value);
}

// A null result tells the caller that the type lacks this channel, so it has to be checked before
// the call. The next three functions keep the same rule.
NsPixelChannelReadUintFunc ns_pixel_channel_reader_uint(NsPixelType type, nssize channel)
{
    return hasChannel(type, channel) ? kReadUint[type][channel] : nullptr;
}

NsPixelChannelReadFloatFunc ns_pixel_channel_reader_float(NsPixelType type, nssize channel)
{
    return hasChannel(type, channel) ? kReadFloat[type][channel] : nullptr;
}

NsPixelChannelWriteUintFunc ns_pixel_channel_writer_uint(NsPixelType type, nssize channel)
{
    return hasChannel(type, channel) ? kWriteUint[type][channel] : nullptr;
}

NsPixelChannelWriteFloatFunc ns_pixel_channel_writer_float(NsPixelType type, nssize channel)
{
    return hasChannel(type, channel) ? kWriteFloat[type][channel] : nullptr;
}

// The result may point to scratch, which must then outlive it. When a region is given, scratch is
// left untouched.
const NsPixelRegion* ns_pixel_region_or_all(const NsPixelRegion* region, NsPixelRegion* scratch, nssize width,
                                            nssize height, nssize length)
{
    if (region)
        return region;
    *scratch = NsPixelRegion{0, 0, 0, width, height, length};
    return scratch;
}

// The start must lie inside the buffer and the end may touch its edge. A region that starts at x
// == width fails even if its own width is 0.
void ns_pixel_region_verify(const NsPixelRegion* region, nssize width, nssize height, nssize length)
{
    ns_verify( region->x < width );
    ns_verify( region->y < height );
    ns_verify( region->z < length );
    ns_verify( region->x + region->width <= width );
    ns_verify( region->y + region->height <= height );
    ns_verify( region->z + region->length <= length );
}

// Allocates one entry for each value of the channel: 256 for 8 significant bits, 4096 for 12. A
// 32-bit float channel wraps to a shift of 0 and gets a single entry. The caller fills the entries
// and releases them with ns_pixel_lut_destruct.
nserror ns_pixel_lut_construct(NsPixelLut* lut, const NsPixelChannel* channel)
{
    lut->size = nssize(1) << (channel->significant_bits % 32);
    lut->values = static_cast<nsuint32*>(std::malloc(lut->size * sizeof(nsuint32)));
    if (!lut->values) {
        // Keeps size in step with the null pointer, so a loop over the entries does nothing after
        // a failure.
        lut->size = 0;
        return ns_error_nomem();
    }
    return NS_NO_ERROR;
}

// Resetting the fields makes a second call free a null pointer, which does nothing.
void ns_pixel_lut_destruct(NsPixelLut* lut)
{
    std::free(lut->values);
    lut->values = nullptr;
    lut->size = 0;
}

nserror ns_pixel_register_value_types()
{
    nserror e;
    // The chain stops at the first failure and returns that error; types registered before it are
    // not taken back here.
    if (ns_is_error(e = ns_value_register("NsPixelType", sizeof(NsPixelType), nullptr, nullptr, fetchType)) ||
        ns_is_error(e = ns_value_register("NsPixel*", sizeof(nspointer), nullptr, nullptr, fetchPixel)) ||
        ns_is_error(e = ns_value_register("NsPixelRegion*", sizeof(nspointer), nullptr, nullptr, fetchRegion)) ||
        ns_is_error(e = ns_progress_register_value_type()) || ns_is_error(e = ns_file_register_value_type()))
        return e;
    return NS_NO_ERROR;
}

// Copies the payload without checking what the value holds, so it must be one set as
// "NsPixelType".
NsPixelType ns_value_get_pixel_type(const NsValue* value)
{
    NsPixelType t;
    std::memcpy(&t, value->payload, sizeof t);
    return t;
}

NsPixel* ns_value_get_pixel(const NsValue* value)
{
    return static_cast<NsPixel*>(ns_value_get_pointer(value));
}

NsPixelRegion* ns_value_get_pixel_region(const NsValue* value)
{
    return static_cast<NsPixelRegion*>(ns_value_get_pointer(value));
}

// ---- the single-pixel procedures ----

nserror _ns_pixel_proc_unsupported(const nschar* location, NsPixelType type, const nschar* procedure)
{
    const nschar* text = ns_pixel_type_to_string(type);
    // The level macro is joined to the format as adjacent string literals, so it has to be a
    // literal itself.
    ns_warning(NS_WARNING_LEVEL_RECOVERABLE "%s Pixel format '%s' not supported for procedure '%s'.", location,
               text ? text : "null", procedure);
    return ns_error_noimp();
}

namespace {

nserror unsupported(NsPixelType type, const nschar* procedure)
{
    return _ns_pixel_proc_unsupported(NS_LOCATION, type, procedure);
}

// The place of one pixel as found by locate: row is the start of its row, x the column in it, and
// pixel the caller's NsPixel. A null row tells getPixel and setPixel to report the type as
// unsupported.
struct PixelAt {
    NsPixelType type;
    nspointer row;
    nssize x;
    NsPixel* pixel;
};

// The indices follow kGetParams and kSetParams, which must keep the same order. Length, at index
// 4, is not needed to find the address. The coordinates are used as given, so the caller must keep
// them within the buffer.
PixelAt locate(const NsValue* params)
{
    const NsPixelType type = ns_value_get_pixel_type(params + 0);
    // Shared by both procedures, so the buffer is fetched as const and the const removed; getPixel
    // does not write through it.
    auto* pixels = static_cast<nsuint8*>(const_cast<void*>(ns_value_get_const_pointer(params + 1)));
    const nssize width = ns_value_get_size(params + 2), height = ns_value_get_size(params + 3);
    const nssize row_align = ns_value_get_size(params + 5);
    const nssize x = ns_value_get_size(params + 6), y = ns_value_get_size(params + 7), z = ns_value_get_size(params + 8);
    // Must come before the size calculations, which use the type as an array index.
    if (type == NS_PIXEL_UNSUPPORTED || type >= NS_PIXEL_NUM_TYPES)
        return PixelAt{type, nullptr, x, ns_value_get_pixel(params + 9)};
    // For RGB with width 5, height 3 and row_align 4, a row is 16 bytes and a slice 48, so z = 1,
    // y = 2 starts at 48 + 32 = 80. The row reader or writer adds the column.
    nsuint8* row = pixels + z * ns_pixel_buffer_slice_size(type, width, height, row_align) +
                   y * ns_pixel_buffer_row_size(type, width, row_align);
    return PixelAt{type, row, x, ns_value_get_pixel(params + 9)};
}

nserror getPixel(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const PixelAt at = locate(params);
    if (!at.row)
        return unsupported(at.type, "_ns_pixel_proc_get_pixel");
    ns_pixel_read(at.pixel, at.type, at.row, at.x);
    return NS_NO_ERROR;
}

nserror setPixel(NsClosure*, NsValue* params, nssize, NsValue*)
{
    const PixelAt at = locate(params);
    if (!at.row)
        return unsupported(at.type, "_ns_pixel_proc_set_pixel");
    ns_pixel_write(at.pixel, at.type, at.row, at.x);
    return NS_NO_ERROR;
}

// The names and types of the arguments in the order locate reads them. The two lists differ in the
// pixels entry, const for reading and writable for storing, and their length must match the 10 in
// the NsProc records.
const NsClosureParam kGetParams[] = {
    {"pixel_type", "NsPixelType"}, {"pixels", "nsconstpointer"}, {"width", "nssize"}, {"height", "nssize"},
    {"length", "nssize"},          {"row_align", "nssize"},       {"x", "nssize"},     {"y", "nssize"},
    {"z", "nssize"},               {"pixel", "NsPixel*"},
};
const NsClosureParam kSetParams[] = {
    {"pixel_type", "NsPixelType"}, {"pixels", "nspointer"}, {"width", "nssize"}, {"height", "nssize"},
    {"length", "nssize"},          {"row_align", "nssize"}, {"x", "nssize"},     {"y", "nssize"},
    {"z", "nssize"},               {"pixel", "NsPixel*"},
};

} // namespace

NsProc* ns_pixel_proc_get_pixel()
{
    // One static record serves all callers and is filled again on each call; the caller does not
    // own it, and changes made through the pointer last until the next call.
    static NsProc proc;
    proc = NsProc{"_ns_pixel_proc_get_pixel", nullptr, nullptr, nullptr, kGetParams, 10, {nullptr, "void"}, getPixel};
    return &proc;
}

NsProc* ns_pixel_proc_set_pixel()
{
    static NsProc proc;
    proc = NsProc{"_ns_pixel_proc_set_pixel", nullptr, nullptr, nullptr, kSetParams, 10, {nullptr, "void"}, setPixel};
    return &proc;
}
