/*
 * Gathers exposure answers by broadcast, and converts A/D channel unit records to little-endian
 * blocks and back. A block is a 4-byte tag, a 4-byte payload length and the payload; the readers
 * take the payload alone, without those first 8 bytes. The stimulus pair wraps the plain pair: its
 * payload is one whole inner block followed by a two-byte flag.
 */
#include "element/ElOpRecords.h"

#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

#include <cstring>

std::vector<ExpTimeInquiry> inquireExposures()
{
    std::vector<ExpTimeInquiry> found;
    messageT m;
    m.code = msgExpTimeInquiry;
    m.objectRef = &found;
    // The receivers fill the local vector through objectRef, so that pointer is good only until
    // this function returns.
    broadcastMessageRecord(&m);
    return found;
}

int adUnitFlatten(const AdUnitRecord& r, std::vector<std::uint8_t>& out)
{
    out.clear();
    kv::appendLE32(out, adUnitTag);
    kv::appendLE32(out, std::uint32_t(adUnitPayloadSize));
    // The double travels as its raw 64 bits, low half first, so the scale comes back bit for bit.
    std::uint64_t bits;
    std::memcpy(&bits, &r.scale, 8);
    kv::appendLE32(out, std::uint32_t(bits));
    kv::appendLE32(out, std::uint32_t(bits >> 32));
    kv::appendLE32(out, std::uint32_t(std::int32_t(r.offset)));
    out.insert(out.end(), r.unit, r.unit + 6);
    for (std::int16_t s : {r.minCount, r.maxCount, r.displayMode, r.rangeLow, r.rangeHigh})
        kv::appendLE32(out, std::uint32_t(std::int32_t(s)));
    kv::appendLE32(out, std::uint32_t(r.displaySpan));
    kv::appendLE32(out, std::uint32_t(std::int32_t(r.displayBottom)));
    kv::appendLE32(out, r.enabled ? 1 : 0);
    return 0;
}

int adUnitUnflatten(AdUnitRecord& r, const std::uint8_t* p, std::size_t n)
{
    if (n < adUnitPayloadSize)
        return kStatusError;
    std::uint64_t bits = std::uint64_t(kv::loadLE32(p)) | (std::uint64_t(kv::loadLE32(p + 4)) << 32);
    std::memcpy(&r.scale, &bits, 8);
    r.offset = std::int16_t(kv::loadLE32(p + 8));
    std::memcpy(r.unit, p + 12, 6);
    // Ends the text even when the payload fills all six bytes.
    r.unit[5] = 0;
    r.minCount = std::int16_t(kv::loadLE32(p + 18));
    r.maxCount = std::int16_t(kv::loadLE32(p + 22));
    r.displayMode = 1;  // whatever the payload holds
    r.rangeLow = std::int16_t(kv::loadLE32(p + 30));
    r.rangeHigh = std::int16_t(kv::loadLE32(p + 34));
    r.displaySpan = std::uint16_t(kv::loadLE32(p + 38));
    std::int16_t v = std::int16_t(kv::loadLE32(p + 42));
    // Only -32768 is changed, to -32767.
    r.displayBottom = v < -32767 ? std::int16_t(-32767) : v;
    r.enabled = kv::loadLE32(p + 46) != 0;
    return 0;
}

int adUnitStimulusFlatten(const AdUnitRecord& r, bool channelFlag, std::vector<std::uint8_t>& out)
{
    std::vector<std::uint8_t> inner;
    adUnitFlatten(r, inner);
    out.clear();
    kv::appendLE32(out, adUnitStimulusTag);
    // With the 50-byte payload the inner block has 58 bytes, so 60 is written here.
    kv::appendLE32(out, std::uint32_t(inner.size() + 2));
    out.insert(out.end(), inner.begin(), inner.end());
    out.push_back(channelFlag ? 1 : 0);
    out.push_back(0);
    return 0;
}

int adUnitStimulusUnflatten(AdUnitRecord& r, bool& channelFlag, const std::uint8_t* p, std::size_t n)
{
    if (n < 8)
        return kStatusError;
    // Widened to 64 bits so that adding 8 to a huge length cannot wrap past the check.
    std::uint64_t innerLength = kv::loadLE32(p + 4);
    if (innerLength + 8 > n)
        return kStatusError;
    if (int st = adUnitUnflatten(r, p + 8, std::size_t(innerLength)))
        return st;
    std::size_t at = 8 + std::size_t(innerLength);
    // A payload that ends right after the inner record leaves channelFlag as the caller set it.
    if (at + 2 <= n)
        channelFlag = (p[at] | (p[at + 1] << 8)) != 0;
    return 0;
}
