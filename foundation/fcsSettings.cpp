#include "foundation/fcsSettings.h"
#include "platform/status.h"

#include <cstring>

namespace {

class Writer {
public:
    explicit Writer(kv::Bytes& b) : b_(b) {}
    void i32(std::int32_t v)
    {
        std::uint32_t u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            b_.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }
    void flag(bool v) { i32(v ? 1 : 0); }
    void f32(float v)
    {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        i32(static_cast<std::int32_t>(u));
    }
    void f64(double v)
    {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i)
            b_.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    }

private:
    kv::Bytes& b_;
};

class Reader {
public:
    explicit Reader(const std::uint8_t* p) : p_(p) {}
    std::int32_t i32()
    {
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
        p_ += 4;
        return static_cast<std::int32_t>(u);
    }
    bool flag() { return i32() != 0; }
    float f32()
    {
        std::uint32_t u = static_cast<std::uint32_t>(i32());
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    double f64()
    {
        std::uint64_t u = 0;
        for (int i = 0; i < 8; ++i)
            u |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
        p_ += 8;
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }

private:
    const std::uint8_t* p_;
};

// Payload bytes up to the end of the fields of each version.
constexpr std::size_t kBaseEnd = 280;  // version 1: up to member 36
std::size_t payloadNeeded(float version)
{
    std::size_t n = kBaseEnd;
    if (version > 1.5f) n += 4;        // member 43
    if (version > 2.5f) n += 4 + 16;   // members 37, 38, 39
    if (version > 3.5f) n += 4;        // member 34
    if (version > 4.5f) n += 4;        // member 33
    if (version > 5.5f) n += 4;        // member 35
    if (version > 6.5f) n += 4;        // member 31
    if (version > 7.5f) n += 16 + 4;   // members 40, 41, 42
    return n;
}

static_assert(kFcsSettingsPayload == 340);

} // namespace

kvStatus writeFcsSettingsRecord(const fcsSettings& s, kv::Bytes& heap)
{
    kv::Bytes payload;
    Writer w(payload);
    w.f32(8.0f);
    for (const fcsRange& r : s.range) {
        w.f64(r.start);
        w.f64(r.end);
        w.i32(r.count);
    }
    w.flag(s.m8); w.flag(s.m9); w.i32(s.m10); w.i32(s.m11);
    w.flag(s.m12); w.flag(s.m13); w.flag(s.m14); w.f64(s.m15); w.i32(s.m16);
    w.flag(s.m17); w.flag(s.m18); w.flag(s.m19);
    w.f64(s.m20); w.f64(s.m21); w.f64(s.m22); w.f64(s.m23);
    w.flag(s.m24); w.f64(s.m25); w.flag(s.m26); w.flag(s.m27); w.flag(s.m28);
    w.f64(s.m29); w.i32(s.m30); w.f64(s.m32); w.f64(s.m36);
    w.flag(s.m43);
    w.flag(s.m37); w.f64(s.m38); w.f64(s.m39);
    w.flag(s.m34); w.flag(s.m33); w.flag(s.m35); w.i32(s.m31);
    w.f64(s.m40); w.f64(s.m41); w.flag(s.m42);
    Writer h(heap);
    h.i32(kFcsSettingsTag);
    h.i32(static_cast<std::int32_t>(payload.size()));
    heap.insert(heap.end(), payload.begin(), payload.end());
    return payload.size() == kFcsSettingsPayload ? 0 : 256;
}

kvStatus readFcsSettingsRecord(fcsSettings& s, const std::uint8_t*& cursor, const std::uint8_t* end)
{
    if (!cursor || end < cursor || end - cursor < 8)
        return kStatusError;
    Reader head(cursor);
    const std::int32_t tag = head.i32();
    const std::uint64_t length = static_cast<std::uint32_t>(head.i32());
    if (tag != kFcsSettingsTag || length > static_cast<std::uint64_t>(end - cursor - 8) || length < 4)
        return kStatusError;
    const std::uint8_t* payload = cursor + 8;
    Reader r(payload);
    const float version = r.f32();
    if (!(version == version) || length < payloadNeeded(version))  // NaN versions are refused too
        return kStatusError;
    fcsSettings v = s;
    for (fcsRange& range : v.range) {
        range.start = r.f64();
        range.end = r.f64();
        range.count = r.i32();
    }
    v.m8 = r.flag(); v.m9 = r.flag(); v.m10 = r.i32(); v.m11 = r.i32();
    v.m12 = r.flag(); v.m13 = r.flag(); v.m14 = r.flag(); v.m15 = r.f64(); v.m16 = r.i32();
    v.m17 = r.flag(); v.m18 = r.flag(); v.m19 = r.flag();
    v.m20 = r.f64(); v.m21 = r.f64(); v.m22 = r.f64(); v.m23 = r.f64();
    v.m24 = r.flag(); v.m25 = r.f64(); v.m26 = r.flag(); v.m27 = r.flag(); v.m28 = r.flag();
    v.m29 = r.f64(); v.m30 = r.i32(); v.m32 = r.f64(); v.m36 = r.f64();
    if (version > 1.5f) v.m43 = r.flag();
    if (version > 2.5f) { v.m37 = r.flag(); v.m38 = r.f64(); v.m39 = r.f64(); }
    if (version > 3.5f) v.m34 = r.flag();
    if (version > 4.5f) v.m33 = r.flag();
    if (version > 5.5f) v.m35 = r.flag();
    if (version > 6.5f) v.m31 = r.i32();
    if (version > 7.5f) { v.m40 = r.f64(); v.m41 = r.f64(); v.m42 = r.flag(); }
    s = v;
    cursor += 8 + length;
    return 0;
}

kvStatus writeFcsSettingsRecord(const fcsSettings& s, flatHeapT& heap)
{
    kv::Bytes record;
    kvStatus st = writeFcsSettingsRecord(s, record);
    if (st != 0)
        return st;
    return packBufferAppend(heap, static_cast<std::int64_t>(record.size()), record.data());
}
