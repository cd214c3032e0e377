/*
 * Builds sets of correlation curves, feeds them strided sample blocks, reduces them to sums and
 * means, and stores them as tagged little-endian records. compute or read lays out the points and
 * their curves; accumulate then spreads a block over them, and the record writers and readers
 * mirror each other field by field. The set-wide operations go through collectUnits, which asks
 * the virtual points() and pairUnits(), so a segmented set answers with its mean as soon as it has
 * a second segment. A segmented set is its own first member: addSamplesSegmented fills the last
 * member, opens another when that one is full and calls averageSegments. The members list holds
 * raw pointers into segments, so the two must change together.
 */
#include "plot/correlation/correlation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/fcsSettings.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "plot/correlation/fitSettingsPreference.h"

namespace kv {

namespace {
// The least bytes of a stored point record (tag, version, two counts) and of a
// curve record (tag, version, colour, an empty G array).
constexpr std::size_t kPointRecordBytes = 20, kCurveRecordBytes = 22;
} // namespace

namespace corr {

// The table is static and handed out by reference, so a caller can change an entry and later calls
// see the new colour. The index wraps at 20: index 23 gives entry 3.
Rgb16& paletteColour(std::size_t index)
{
    static Rgb16 palette[20] = {{61440, 0, 0},         {3171, 22199, 30340}, {2048, 2048, 65535},
                                {61440, 61440, 0},     {65535, 39168, 65535}, {38912, 24576, 0},
                                {13056, 65535, 65535}, {39321, 52428, 65535}, {32768, 32768, 65535},
                                {0, 27520, 27520},     {39168, 53248, 65535}, {40960, 0, 40960},
                                {37376, 0, 0},         {60928, 18688, 10368}, {22272, 0, 0},
                                {47872, 47872, 47872}, {24576, 24576, 24576}, {24576, 24576, 24576},
                                {24576, 24576, 24576}, {24576, 24576, 24576}};
    return palette[index % 20];
}

// ---- byte streams

void ByteWriter::f32(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    u32(u);
}
void ByteWriter::f64(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    u64(u);
}
// The stored length counts its own four bytes: "abc" is written as 7 followed by three bytes, and
// an empty string as 4.
void ByteWriter::string(const std::string& s)
{
    i32(std::int32_t(4 + s.size()));
    raw(s.data(), s.size());
}
// The length in front is in bytes, not in values: three doubles store 24.
void ByteWriter::doubles(const std::vector<double>& v)
{
    i32(std::int32_t(8 * v.size()));
    for (double d : v)
        f64(d);
}
// Returns the position of the placeholder length, which endPacked needs. Since the position is
// kept by the caller, packed records can be nested, as writeCurveRecord does.
std::size_t ByteWriter::beginPacked(std::int32_t tag)
{
    i32(tag);
    const std::size_t at = bytes.size();
    i32(0);
    return at;
}
void ByteWriter::endPacked(std::size_t at)
{
    // The length leaves out the tag and itself: with the placeholder at 4 and 20 bytes written so
    // far, 20 - 4 - 4 = 12 bytes of payload.
    patch32(at, std::uint32_t(bytes.size() - at - 4));
}

// Looks without moving. With fewer than four bytes left it answers 0 and leaves ok alone, so a
// caller can test for an optional record at the end of the data.
std::int32_t ByteReader::peek32() const
{
    if (!has(4))
        return 0;
    return std::int32_t(loadLE32(p + at));
}
// A failed read clears ok, and has() then refuses whatever follows, so later reads give 0 without
// moving. That lets the record readers take a run of fields and test ok once at its end.
std::int32_t ByteReader::i32()
{
    if (!has(4)) {
        ok = false;
        return 0;
    }
    const std::int32_t v = peek32();
    at += 4;
    return v;
}
std::uint16_t ByteReader::u16()
{
    if (!has(2)) {
        ok = false;
        return 0;
    }
    const std::uint16_t v = loadLE16(p + at);
    at += 2;
    return v;
}
float ByteReader::f32()
{
    // A failed i32 gives zero bits, so the result is then 0.0f with ok cleared.
    const std::uint32_t u = std::uint32_t(i32());
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}
double ByteReader::f64()
{
    if (!has(8)) {
        ok = false;
        return 0;
    }
    const std::uint64_t u = loadLE64(p + at);
    at += 8;
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

namespace {
// Checks each lead byte for the number of continuation bytes it announces and those for their
// 10xxxxxx form. For E2 82 AC the lead gives n = 2 and both followers shift down to 2, so i moves
// on by 3.
bool validUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The second test refuses a sequence cut off by the end of the string, and keeps the loop
        // below inside it.
        if (n < 0 || i + std::size_t(n) >= s.size())
            return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + std::size_t(k)]) >> 6) != 2)
                return false;
        i += std::size_t(n) + 1;
    }
    return true;
}
} // namespace

std::string ByteReader::string()
{
    const std::int32_t n = i32();
    // Lengths of 4 or less hold no characters, and give an empty string without counting as an
    // error.
    if (!ok || n <= 4)
        return std::string();
    if (!has(std::size_t(n - 4))) {
        ok = false;
        return std::string();
    }
    std::string s(reinterpret_cast<const char*>(p + at), std::size_t(n - 4));
    at += std::size_t(n - 4);
    // Malformed text is dropped, but the position has already passed it and ok stays set, so the
    // fields after it are still read correctly.
    return validUtf8(s) ? s : std::string();
}

// The whole byte length is checked before out is resized, so a damaged length can't cause a huge
// allocation.
bool ByteReader::doubles(std::vector<double>& out)
{
    const std::int32_t n = i32();
    if (!ok || n < 0 || !has(std::size_t(n))) {
        ok = false;
        return false;
    }
    out.resize(std::size_t(n) / 8);
    for (double& d : out)
        d = f64();
    // A length that is no multiple of 8 leaves a tail to step over: 20 bytes give two values and 4
    // skipped bytes.
    at += std::size_t(n) % 8;
    return ok;
}

// ---- records of a curve

namespace {
// A packed record's payload as a reader of its own; the outer reader moves behind it.
bool openPacked(ByteReader& r, std::int32_t tag, ByteReader& payload)
{
    // On a different tag or a bad length the outer reader stays where it was with ok still set,
    // which makes the record optional for the caller.
    if (!r.has(8) || r.peek32() != tag)
        return false;
    const std::size_t start = r.at;
    r.at += 4;
    const std::int32_t n = r.i32();
    if (n < 0 || !r.has(std::size_t(n))) {
        r.at = start;
        return false;
    }
    // The payload reader has its own bounds and ok flag, so a fault inside the record doesn't stop
    // the outer reader. The outer position moves by the stored length, whatever part of the
    // payload is then read.
    payload = ByteReader{r.p + r.at, std::size_t(n), 0, true};
    r.at += std::size_t(n);
    return true;
}
} // namespace

void writeFitSettingsRecord(const FitSettings& s, ByteWriter& w)
{
    Bytes record;
    writeFcsSettingsRecord(toBlock(s), record);
    w.raw(record.data(), record.size());
}

// The record is read into a block made from out, and out and the position are changed only after
// success. The cursor left by the block reader gives the new position.
int readFitSettingsRecord(FitSettings& out, ByteReader& r)
{
    if (!r.ok || r.at > r.size)
        return 256;
    fcsSettings block = toBlock(out);
    const std::uint8_t* cursor = r.p + r.at;
    if (readFcsSettingsRecord(block, cursor, r.p + r.size) != 0)
        return 256;
    r.at = std::size_t(cursor - r.p);
    fromBlock(block, out);
    return 0;
}

// The order and widths here must match readCurveRecord and readFitResult. A field added to the fit
// record belongs at its end with a higher version there, as the reader decides by version which
// trailing fields to expect.
void writeCurveRecord(const FcsUnit& u, ByteWriter& w)
{
    w.i32(1);
    w.f64(2.0);
    w.u16(u.colour.r);
    w.u16(u.colour.g);
    w.u16(u.colour.b);
    w.doubles(u.G);
    // The stored count is 32 bits wide.
    w.i32(std::int32_t(std::clamp<std::int64_t>(u.processedCount(), INT32_MIN, INT32_MAX)));
    w.i32(u.totalCount());
    w.doubles(u.tau);
    const std::size_t at = w.beginPacked(9);
    w.f32(3.0f);
    writeFitSettingsRecord(u.settingsCopy(), w);
    w.i32(u.isFitted);
    w.f64(u.firstLag);
    w.f64(u.fitRz);
    w.f64(u.fitS);
    w.f64(u.rms);
    w.i32(3);
    for (int i = 0; i < 3; ++i) {
        w.f64(u.fitTauD[i]);
        w.f64(u.fitFrac[i]);
    }
    for (double d : {u.fitG0, u.fitGinf, u.fitTripletFract, u.fitTripletTau, u.fitOtherTauD, u.fitOtherFrac,
                     u.fitVelocity, u.fitFracTransport})
        w.f64(d);
    // The bleaching values are a packed record inside the fit record, so the reader can do without
    // them and still find the fields behind.
    const std::size_t b = w.beginPacked(0);
    w.f32(1.0f);
    const BleachRecord& br = u.bleachRecord;
    w.i32(br.fitted);
    for (double d : {br.offset, br.amp1, br.rate1, br.amp2, br.rate2, br.tau1, br.tau2})
        w.f64(d);
    w.endPacked(b);
    for (int i = 0; i < 3; ++i) {
        w.f64(u.fitEta[i]);
        w.f64(u.fitConc[i]);
    }
    w.f64(u.fitY);
    w.endPacked(at);
}

namespace {
// Everything is read into locals first and copied to the curve only once the reader is still ok at
// the end, so a damaged fit record leaves the curve's earlier fit untouched.
int readFitResult(FcsUnit& u, ByteReader& outer)
{
    ByteReader r;
    if (!openPacked(outer, 9, r))
        return 256;
    const float v = r.f32();
    FitSettings s = u.settingsCopy();
    readFitSettingsRecord(s, r);
    const bool fitted = r.i32() != 0;
    const double firstLag = r.f64(), fitRz = r.f64(), fitS = r.f64(), rms = r.f64();
    const std::int32_t c = r.i32();
    // Each component takes two doubles, so c components need 16 * c bytes. Checking this first
    // bounds the loop below by the data that is really there.
    if (!r.ok || c < 0 || !r.has(std::size_t(c) * 16))
        return 256;
    double tauD[3] = {}, frac[3] = {}, eta[3] = {}, conc[3] = {};
    for (std::int32_t i = 0; i < c; ++i) {
        const double a = r.f64(), b = r.f64();
        // The curve keeps three components, but surplus ones are still read to hold the position:
        // with c = 5, 80 bytes are consumed and the first 48 used.
        if (i < 3)
            tauD[i] = a, frac[i] = b;
    }
    double rest[8];
    for (double& d : rest)
        d = r.f64();
    // Starts from the curve's present values, which stand if the nested record is absent or cut
    // short.
    BleachRecord br = u.bleachRecord;
    if (ByteReader b; openPacked(r, 0, b)) {
        b.f32();
        br.fitted = b.i32() != 0;
        for (double* d : {&br.offset, &br.amp1, &br.rate1, &br.amp2, &br.rate2, &br.tau1, &br.tau2})
            *d = b.f64();
        if (!b.ok)
            br = u.bleachRecord;
    }
    // The second set of component pairs came with a version above 1.5 and fitY with one above 2.5.
    // Older records end earlier, leaving eta and conc at 0 and fitY as the curve had it.
    if (v > 1.5f)
        for (std::int32_t i = 0; i < c; ++i) {
            const double a = r.f64(), b = r.f64();
            if (i < 3)
                eta[i] = a, conc[i] = b;
        }
    double fitY = u.fitY;
    if (v > 2.5f)
        fitY = r.f64();
    if (!r.ok)
        return 256;
    // The settings go in before the results, so that the stored results have the last word over
    // anything this call changes in them.
    u.applyFitSettings(s);
    u.isFitted = fitted;
    u.firstLag = firstLag;
    u.fitRz = fitRz;
    u.fitS = fitS;
    u.rms = rms;
    for (int i = 0; i < 3; ++i) {
        u.fitTauD[i] = tauD[i];
        u.fitFrac[i] = frac[i];
        u.fitEta[i] = eta[i];
        u.fitConc[i] = conc[i];
    }
    u.fitG0 = rest[0];
    u.fitGinf = rest[1];
    u.fitTripletFract = rest[2];
    u.fitTripletTau = rest[3];
    u.fitOtherTauD = rest[4];
    u.fitOtherFrac = rest[5];
    u.fitVelocity = rest[6];
    u.fitFracTransport = rest[7];
    u.fitY = fitY;
    u.bleachRecord = br;
    u.isFitted = fitted;
    return 0;
}
} // namespace

bool lagsAreFinite(const std::vector<double>& lags)
{
    return std::all_of(lags.begin(), lags.end(), [](double t) { return std::isfinite(t); });
}

// Versions add fields: from 1.1 the two sample counts, from 2.0 the curve's own lags and the fit
// record. Once the values are read the curve is changed in place, so a later 256 leaves it partly
// filled and the caller must discard it.
int readCurveRecord(FcsUnit& u, ByteReader& r, const std::vector<double>* tauList)
{
    if (r.i32() != 1 || !r.ok)
        return 256;
    const double v = r.f64();
    if (!r.ok)
        return 256;
    if (v > 2.0)
        return 266;
    Rgb16 c;
    c.r = r.u16();
    c.g = r.u16();
    c.b = r.u16();
    std::vector<double> g;
    if (!r.doubles(g))
        return 256;
    u.colour = c;
    u.G = std::move(g);
    u.records.clear();
    // The peak starts at 0, so a curve whose values are all negative gets 0. A NaN value is passed
    // over because its comparison is false.
    u.maxG = 0;
    for (double x : u.G)
        u.maxG = std::max(u.maxG, x);
    if (v >= 1.1) {
        u.storedSampleCount = r.i32();
        u.storedTotalCount = r.i32();
    }
    if (v >= 2.0) {
        std::vector<double> t;
        if (!r.doubles(t) || !lagsAreFinite(t))
            return 256;
        u.tau = std::move(t);
        // The status is ignored on purpose of the format's optional fit: openPacked either leaves
        // the reader in place or moves it behind the record, so a missing or damaged fit doesn't
        // cost the curve.
        readFitResult(u, r);
    } else if (tauList) {
        // An older curve has the lags of its set's tau list, as many as it holds values.
        u.tau.assign(tauList->begin(), tauList->begin() + std::ptrdiff_t(std::min(tauList->size(), u.G.size())));
    }
    // Lags and values are used by the same index, so their lengths must agree. Five values with
    // three lags get two lags of 0; surplus lags are cut.
    if (u.tau.size() != u.G.size())
        u.tau.resize(u.G.size(), 0);
    return r.ok ? 0 : 256;
}

} // namespace corr

// ---- the set

std::vector<std::int32_t> Correlation::lagGrid(double dt, double tmax)
{
    std::vector<std::int32_t> L;
    // Written as negated comparisons so that a NaN also ends in an empty grid.
    if (!(dt > 0) || !(tmax > dt))
        return L;
    L.reserve(1000);
    double x = dt;
    // The exponent is rounded up to a tenth of a decade, so the steps after the first never fall
    // below dt.
    double d = std::ceil(10 * std::log10(dt)) / 10;
    do {
        if (x >= dt) {
            const double q = std::trunc(x / dt);
            // Ends the grid before the conversion, as a multiple beyond the 32-bit range can't be
            // converted.
            if (q > 2147483647.0)
                break;
            const std::int32_t k = std::int32_t(q);
            if (L.empty() || L.back() != k)
                L.push_back(k);
        }
        d += 0.01;
        x = std::pow(10.0, d);
    } while (x < tmax);
    return L;
}

namespace {
// A tau list takes precedence over the grid L. With pairing and two or more channels, the first
// two get the fixed channel colours, and a given colour goes to the cross curve and any further
// channels.
void setUpPoint(corr::Point& pt, std::int64_t K, bool paired, const std::vector<std::int32_t>* L,
                const std::vector<double>* tauList, std::int32_t mode, double dt, const corr::Rgb16* colour)
{
    pt.units.clear();
    auto add = [&](const corr::Rgb16* c) {
        auto u = std::make_unique<corr::FcsUnit>();
        u->setUp(tauList ? nullptr : L, tauList, mode, dt);
        if (c)
            u->colour = *c;
        pt.units.push_back(std::move(u));
    };
    if (K >= 2 && paired) {
        add(&corr::kChannel1Colour);
        add(&corr::kChannel2Colour);
        for (std::int64_t k = 2; k < K; ++k)
            add(colour);
        pt.cross.setUp(tauList ? nullptr : L, tauList, mode, dt);
        pt.cross.colour = colour ? *colour : corr::kCrossColour;
        // Must come after the units are made, since the cross curve keeps plain pointers to the
        // first two. They stay valid while the vector grows because the curves are held by
        // unique_ptr.
        pt.linkCross();
        return;
    }
    for (std::int64_t k = 0; k < K; ++k)
        add(colour);
    pt.cross.release();
    pt.linkCross();
}
} // namespace

// Starts by destroying the present curves, so pointers taken earlier from collectUnits or
// firstUnit are no longer valid.
void Correlation::compute(std::int64_t P, std::int64_t K, const std::vector<double>* tauList, std::int32_t mode,
                          const std::vector<corr::Rgb16>* colours, double dt, double tmax, bool pairs)
{
    ownPoints.clear();
    ownPairUnits.clear();
    const std::vector<std::int32_t> L = tauList ? std::vector<std::int32_t>() : lagGrid(dt, tmax);
    const bool hasColours = colours && !colours->empty();
    for (std::int64_t i = 0; i < P; ++i) {
        auto pt = std::make_unique<corr::Point>();
        pt->cross.release();
        const bool paired = usesChannelPairs();
        const corr::Rgb16* colour = nullptr;
        // A single point with paired channels keeps the fixed pair colours even when a colour list
        // is given.
        if (hasColours && !(P == 1 && usesChannelPairs()))
            colour = &(*colours)[std::size_t(i) % colours->size()];
        setUpPoint(*pt, K, paired, &L, tauList, mode, dt, colour);
        ownPoints.push_back(std::move(pt));
    }
    if (pairs && P > 1 && K > 0) {
        std::size_t t = 0;
        for (std::int64_t c = 0; c + 1 < P; ++c)
            for (std::int64_t q = c + 1; q < P; ++q)
                for (std::int64_t k = 0; k < K; ++k, ++t)
                    for (int half = 0; half < 2; ++half) {
                        auto u = std::make_unique<corr::FcsUnit>();
                        u->setUp(tauList ? nullptr : &L, tauList, mode, dt);
                        // Pair curves go on in the colour list behind the points. With P = 3 and K
                        // = 1 the points take 0 to 2, the first pair 3 and 4, the next 5 and 6,
                        // wrapping at the end of the list.
                        if (hasColours)
                            u->colour = (*colours)[(std::size_t(P) + 2 * t + std::size_t(half)) % colours->size()];
                        ownPairUnits.push_back(std::move(u));
                    }
    }
}

// The empty tau list builds curves without lags, and shape then gives them their size. The model
// mustn't be this set's own ownPoints, because compute clears that list before it is read here.
void Correlation::computeLike(const std::vector<std::unique_ptr<corr::Point>>& mp, std::size_t maxLags)
{
    const std::vector<double> noLags;
    const std::int64_t K = mp.empty() ? 0 : std::int64_t(mp[0]->units.size());
    compute(std::int64_t(mp.size()), K, &noLags, 0, nullptr, 0, 0, false);
    auto shape = [maxLags](corr::FcsUnit& u, const corr::FcsUnit& m) {
        // Takes the shortest of the three, so lags and values come out equally long; SIZE_MAX as
        // maxLags means no limit.
        const std::size_t n = std::min({maxLags, m.tau.size(), m.G.size()});
        u.tau.assign(m.tau.begin(), m.tau.begin() + std::ptrdiff_t(n));
        u.G.assign(n, 0);
    };
    for (std::size_t i = 0; i < ownPoints.size(); ++i) {
        corr::Point& p = *ownPoints[i];
        const corr::Point& m = *mp[i];
        for (std::size_t k = 0; k < p.units.size() && k < m.units.size(); ++k)
            shape(*p.units[k], *m.units[k]);
        if (m.cross.present())
            shape(p.cross, m.cross);
        else
            p.cross.release();
        p.linkCross();
    }
}

template <class T>
void Correlation::accumulate(const T* s, std::int64_t count, std::int64_t ss, std::int64_t cs, std::int64_t ps)
{
    if (count <= 0)
        return;
    auto& pts = ownPoints;
    dispatch::parallelFor(pts.size(), [&](std::size_t b, std::size_t e) {
        for (std::size_t g = b; g < e; ++g) {
            corr::Point& pt = *pts[g];
            const T* base = s + std::int64_t(g) * ps;
            const std::size_t nu = pt.units.size();
            const bool withCross = nu > 1 && pt.cross.present();
            // Index nu, one past the channels, stands for the cross curve: two channels with a
            // cross curve make three work items. The cross curve takes its samples from channels 0
            // and 1.
            dispatch::parallelFor(nu + (withCross ? 1 : 0), [&](std::size_t ub, std::size_t ue) {
                for (std::size_t u = ub; u < ue; ++u) {
                    if (u == nu)
                        pt.cross.accumulate(base, base + cs, count, ss);
                    else
                        pt.units[u]->accumulate<T>(base + std::int64_t(u) * cs, nullptr, count, ss);
                }
            });
        }
    });
    if (ownPairUnits.empty())
        return;
    const std::int64_t P = std::int64_t(pts.size()), K = pts.empty() ? 0 : std::int64_t(pts[0]->units.size());
    // Walks points and channels in the nesting order in which compute created the pair curves, two
    // per channel: first r against j, then j against r. The running index i relies on this, so
    // both loops must be changed together.
    std::size_t i = 0;
    for (std::int64_t r = 0; r + 1 < P; ++r)
        for (std::int64_t j = r + 1; j < P; ++j)
            for (std::int64_t c = 0; c < K && i + 1 < ownPairUnits.size() + 1; ++c) {
                const T* xr = s + r * ps + c * cs;
                const T* xj = s + j * ps + c * cs;
                if (i < ownPairUnits.size())
                    ownPairUnits[i++]->accumulate(xr, xj, count, ss);
                if (i < ownPairUnits.size())
                    ownPairUnits[i++]->accumulate(xj, xr, count, ss);
            }
}

// Lists each point's channel curves, then its cross curve, and the pair curves last. The pointers
// are borrowed and hold until the points are rebuilt or deleted.
void Correlation::collectUnits(std::vector<corr::FcsUnit*>& out)
{
    for (auto& p : points()) {
        for (auto& u : p->units)
            out.push_back(u.get());
        if (p->cross.present())
            out.push_back(&p->cross);
    }
    for (auto& u : pairUnits())
        out.push_back(u.get());
}

double Correlation::maxG(double m)
{
    std::vector<corr::FcsUnit*> all;
    collectUnits(all);
    for (corr::FcsUnit* u : all)
        m = std::max(m, u->maxG);
    return m;
}

double Correlation::minTau(double t)
{
    std::vector<corr::FcsUnit*> all;
    collectUnits(all);
    for (corr::FcsUnit* u : all)
        if (!u->tau.empty() && u->tau.front() > 0)
            t = std::min(t, u->tau.front());
    return t;
}

double Correlation::maxTau(double t)
{
    std::vector<corr::FcsUnit*> all;
    collectUnits(all);
    for (corr::FcsUnit* u : all)
        if (!u->tau.empty())
            t = std::max(t, u->tau.back());
    return t;
}

std::int32_t Correlation::countUnits(std::int32_t n)
{
    std::vector<corr::FcsUnit*> all;
    collectUnits(all);
    return n + std::int32_t(all.size());
}

bool Correlation::hasCrossUnit()
{
    auto& p = points();
    return !p.empty() && p[0]->cross.present();
}

void Correlation::resetSums()
{
    std::vector<corr::FcsUnit*> all;
    collectUnits(all);
    for (corr::FcsUnit* u : all) {
        std::fill(u->G.begin(), u->G.end(), 0.0);
        u->gSquares.assign(u->G.size(), 0.0);
    }
}

// Expects G to hold the sums and gSquares the sums of squares. The deviation divides by N - 1, so
// it takes at least two members. For values 1 and 3, s = 4 and q = 10 give a mean of 2 and
// sqrt((10 - 8) / 1) = 1.41.
void Correlation::finishMean(std::int32_t N)
{
    std::vector<corr::FcsUnit*> all;
    collectUnits(all);
    const double n = double(N);
    for (corr::FcsUnit* u : all) {
        u->gSquares.resize(u->G.size(), 0.0);
        for (std::size_t j = 0; j < u->G.size(); ++j) {
            // Both sums are fetched before either array is overwritten, as the deviation needs the
            // plain sum and not the mean.
            const double s = u->G[j], q = u->gSquares[j];
            u->gSquares[j] = std::sqrt((q - s * s / n) / (n - 1));
            u->G[j] = s / n;
        }
        u->maxG = u->G.empty() ? 0 : *std::max_element(u->G.begin(), u->G.end());
    }
}

void Correlation::clearSelection()
{
    for (auto& p : points())
        p->selected = false;
}

void Correlation::markSelected()
{
    // An existing mark is kept, so marks gather over several selections.
    for (auto& p : points())
        p->marked = p->marked || p->selected;
}

void Correlation::deleteMarked()
{
    auto& pts = points();
    pts.erase(std::remove_if(pts.begin(), pts.end(), [](const auto& p) { return p->marked; }), pts.end());
}

void Correlation::applyFitSettings(const corr::FitSettings& s)
{
    // Renews the links first, so that the cross curves refer to the current channel curves when
    // they take the settings.
    for (auto& p : points())
        p->linkCross();
    std::vector<corr::FcsUnit*> all;
    collectUnits(all);
    for (corr::FcsUnit* u : all)
        u->applyFitSettings(s);
}

// The header takes its channel count, cross flag and lags from the first point, while each point
// record carries its own counts. Curves between points are not stored, and read builds none.
void Correlation::write(corr::ByteWriter& w)
{
    // The set's own curves are stored (a segmented set's mean is recomputed on reading).
    w.i32(3);
    w.f64(1.1);
    const corr::Point* p0 = ownPoints.empty() ? nullptr : ownPoints[0].get();
    w.i32(std::int32_t(ownPoints.size()));
    w.i32(p0 ? std::int32_t(p0->units.size()) : 0);
    w.i32(p0 && p0->cross.present() ? 1 : 0);
    w.string(storedName);
    w.doubles(p0 && !p0->units.empty() ? p0->units[0]->tau : std::vector<double>());
    for (const auto& p : ownPoints) {
        w.i32(2);
        w.f64(1.1);
        w.i32(std::int32_t(p->units.size()));
        w.i32(p->cross.present() ? 1 : 0);
        for (const auto& u : p->units)
            corr::writeCurveRecord(*u, w);
        if (p->cross.present())
            corr::writeCurveRecord(p->cross, w);
    }
}

// A failure after compute leaves the set partly filled; readSegmentedRecords clears it then, and a
// direct caller has to see to that itself.
int Correlation::read(corr::ByteReader& r)
{
    if (r.i32() != 3 || !r.ok)
        return 256;
    const double v = r.f64();
    if (!r.ok)
        return 256;
    // 1.1 passes, because write stores the same double bit for bit.
    if (v > 1.1)
        return 266;
    const std::int32_t P = r.i32(), K = r.i32();
    r.i32();
    std::string nm = r.string();
    std::vector<double> tauList;
    if (!r.ok || !r.doubles(tauList) || P < 0 || K < 0 || !corr::lagsAreFinite(tauList))
        return 256;
    // Every point record takes at least 20 bytes and holds a curve record of
    // at least 22 bytes for each of its K channels: counts the rest of the
    // data cannot hold are refused before anything is built.
    const std::size_t left = r.size - r.at;
    // K is bounded first, which keeps the product in the second test from overflowing. For K = 2 a
    // point takes at least 20 + 44 = 64 bytes, so 640 remaining bytes admit at most 10 points.
    if (std::size_t(K) > left / kCurveRecordBytes ||
        std::size_t(P) > left / (kPointRecordBytes + std::size_t(K) * kCurveRecordBytes))
        return 256;
    storedName = nm;
    // The points and their curves are built without lags; each curve takes
    // its lags and values from its own record, so that what is allocated is
    // what the records hold.
    const std::vector<double> noLags;
    const double t0 = tauList.empty() ? 0 : tauList.front(), t1 = tauList.empty() ? 0 : tauList.back();
    compute(P, K, &noLags, 0, nullptr, t0, t1, false);
    for (auto& p : ownPoints) {
        if (r.i32() != 2 || !r.ok)
            return 256;
        const double pv = r.f64();
        if (pv > 1.1)
            return 266;
        const std::int32_t a = r.i32(), c = r.i32();
        // A point holds a curve for each channel of the set.
        if (!r.ok || a < 0 || c < 0 || std::size_t(a) < p->units.size())
            return 256;
        for (std::int32_t i = 0; i < a; ++i) {
            corr::FcsUnit scratch;
            // Curves beyond the set's channel count are read into a scratch unit and dropped, as
            // the reader must still get past them to reach the next record.
            corr::FcsUnit& u = std::size_t(i) < p->units.size() ? *p->units[std::size_t(i)] : scratch;
            if (const int st = corr::readCurveRecord(u, r, &tauList); st != 0)
                return st;
        }
        for (std::int32_t i = 0; i < c; ++i) {
            corr::FcsUnit scratch;
            if (const int st = corr::readCurveRecord(i == 0 ? p->cross : scratch, r, &tauList); st != 0)
                return st;
        }
        p->linkCross();
    }
    return 0;
}

// ---- the segmented set

void CorrelationDivMean::clearSelection()
{
    selected = false;
    Correlation::clearSelection();
}

void CorrelationDivMean::markSelected()
{
    marked = marked || selected;
    Correlation::markSelected();
}

void CorrelationDivMean::deleteMarked()
{
    // A position goes from the set's own curves, its mean and every segment.
    auto& pts = points();
    // Runs from the back so that an erased position doesn't shift those still to be visited. pts
    // is itself one of the lists erased from, so the mark is read before anything is removed.
    for (std::size_t i = pts.size(); i-- > 0;) {
        if (!pts[i]->marked)
            continue;
        for (auto* v : {&ownPoints, &mean.ownPoints})
            if (i < v->size())
                v->erase(v->begin() + std::ptrdiff_t(i));
        for (auto& seg : segments)
            if (i < seg->ownPoints.size())
                seg->ownPoints.erase(seg->ownPoints.begin() + std::ptrdiff_t(i));
    }
    marked = marked || ownPoints.empty();
}

// Members must be reset together with segments, or it would keep pointers to destroyed sets. The
// set itself stays as its first member; the skip time and segment length are kept.
void CorrelationDivMean::clear()
{
    received = 0;
    ownPoints.clear();
    ownPairUnits.clear();
    segments.clear();
    mean.ownPoints.clear();
    mean.ownPairUnits.clear();
    members.assign(1, this);
}

namespace {
void copyCurve(corr::FcsUnit& dst, const corr::FcsUnit& src)
{
    dst.G = src.G;
    dst.records = src.records;
    dst.liveSampleCount = src.liveSampleCount;
    if (dst.tau.size() != src.tau.size())
        dst.tau = src.tau;
}
// Adds over the lags both curves have, so a shorter segment curve leaves the rest of the sum as it
// was.
void addCurve(corr::FcsUnit& dst, const corr::FcsUnit& src)
{
    const std::size_t n = std::min(dst.G.size(), src.G.size());
    for (std::size_t i = 0; i < n; ++i)
        dst.G[i] += src.G[i];
}
void scaleCurve(corr::FcsUnit& u, double w)
{
    for (double& g : u.G)
        g *= w;
    u.maxG = u.G.empty() ? 0 : *std::max_element(u.G.begin(), u.G.end());
}
// The first channel's count stands for the whole set, as accumulate gives the channel curves the
// same number of samples.
std::int64_t firstProcessed(Correlation* c)
{
    if (c->ownPoints.empty() || c->ownPoints[0]->units.empty())
        return 0;
    return c->ownPoints[0]->units[0]->processedCount();
}
} // namespace

void CorrelationDivMean::averageSegments()
{
    std::size_t n = members.size();
    if (n < 2)
        return;
    const double sFirst = firstProcessed(this), sLast = firstProcessed(members.back());
    // A last segment with less than 80 % of the first one's samples is left out: with 1000 and
    // 700, 800 > 700 drops it, with 1000 and 900 it counts. If fewer than two members remain, the
    // mean stays as it is.
    if (0.8 * sFirst > sLast)
        --n;
    if (n < 2)
        return;
    const double w = 1.0 / double(n);
    const bool cross = !ownPoints.empty() && ownPoints[0]->cross.present();
    auto average = [&](auto pick) {
        corr::FcsUnit* own = pick(static_cast<Correlation*>(this));
        corr::FcsUnit* m = pick(&mean);
        if (!own || !m)
            return;
        // Begins again from the set's own curve each time, so repeated calls while samples stream
        // in don't add to the previous mean. Curves of 2 and 4 at one lag give (2 + 4) * 0.5 = 3.
        copyCurve(*m, *own);
        for (std::size_t j = 1; j < n; ++j)
            if (corr::FcsUnit* s = pick(members[j]))
                addCurve(*m, *s);
        scaleCurve(*m, w);
    };
    for (std::size_t i = 0; i < ownPoints.size(); ++i) {
        const std::size_t nu = ownPoints[i]->units.size();
        for (std::size_t k = nu; k-- > 0;)
            average([i, k](Correlation* c) -> corr::FcsUnit* {
                return i < c->ownPoints.size() && k < c->ownPoints[i]->units.size() ? c->ownPoints[i]->units[k].get()
                                                                                     : nullptr;
            });
        if (cross)
            average([i](Correlation* c) -> corr::FcsUnit* {
                return i < c->ownPoints.size() ? &c->ownPoints[i]->cross : nullptr;
            });
    }
    for (std::size_t k = 0; k < ownPairUnits.size(); ++k)
        average([k](Correlation* c) -> corr::FcsUnit* {
            return k < c->ownPairUnits.size() ? c->ownPairUnits[k].get() : nullptr;
        });
}

// The first lag serves as the sample interval in ms, turning the times into sample counts: a skip
// time of 2 with a first lag of 0.5 gives 2000 / 0.5 = 4000 samples.
template <class T>
void CorrelationDivMean::addSamplesSegmented(const T* s, std::int64_t count, std::int64_t ss, std::int64_t cs,
                                             std::int64_t ps)
{
    if (count <= 0)
        return;
    const corr::FcsUnit* u0 = ownPoints.empty() || ownPoints[0]->units.empty() ? nullptr : ownPoints[0]->units[0].get();
    const double tau1 = u0 && !u0->tau.empty() ? u0->tau.front() : 1;
    const double tauLast = u0 && !u0->tau.empty() ? u0->tau.back() : 1;
    const std::int64_t skip = std::int64_t(std::trunc(skipTime * 1000 / tau1));
    const std::int64_t before = received;
    received += count;
    if (received < skip)
        return;
    // The block that crosses the end of the skipped stretch is used in part. With skip = 4000,
    // 3000 received before and 1500 arriving, the pointer moves on by 1000 samples and 500 remain.
    if (skip - before > 0) {
        s += (skip - before) * ss;
        count -= skip - before;
    }
    if (!(segmentDuration > 0)) {
        accumulate(s, count, ss, cs, ps);
        return;
    }
    const std::int64_t segSamples = std::int64_t(std::trunc(segmentDuration * 1000 / tau1));
    // Fills the last segment and opens further ones until the block is used up. With 1000 samples
    // per segment, 800 already there and 1500 arriving, 200 complete the segment, 1000 fill the
    // next and 300 begin a third.
    for (;;) {
        Correlation* seg = members.back();
        const std::int64_t already = firstProcessed(seg);
        const std::int64_t k = std::min(std::max<std::int64_t>(segSamples - already, 0), count);
        seg->accumulate(s, k, ss, cs, ps);
        // A block ending exactly on a segment boundary returns here, and the next segment is
        // opened when more samples come. The second test ends the loop for a segment length that
        // truncates to 0, which would otherwise open segments forever.
        if (k >= count || segSamples <= 0) {
            if (!segments.empty())
                averageSegments();
            return;
        }
        auto next = std::make_unique<Correlation>();
        next->compute(std::int64_t(ownPoints.size()), ownChannelCount(), nullptr, 0, nullptr, tau1, tauLast, false);
        // The plain pointer is taken before ownership moves to segments; it stays valid because
        // the set itself isn't moved. From the second push on, points() answers with the mean's
        // points.
        members.push_back(next.get());
        segments.push_back(std::move(next));
        s += k * ss;
        count -= k;
    }
}

void CorrelationDivMean::writeSegmented(corr::ByteWriter& w)
{
    const std::size_t at = w.beginPacked(7);
    w.f64(1.0);
    w.f64(skipTime);
    w.f64(segmentDuration);
    w.i32(std::int32_t(members.size()));
    // The set is its own first member, so its curves come first and the stored count includes it.
    for (Correlation* m : members)
        m->write(w);
    w.endPacked(at);
}

// The set is cleared rather than left half built, so members and segments agree again before the
// error is returned.
int CorrelationDivMean::readSegmented(corr::ByteReader& r)
{
    // Storage that cannot be had part way abandons the whole set.
    try {
        return readSegmentedRecords(r);
    } catch (const std::bad_alloc&) {
        clear();
        return kMacMemFullErr;
    }
}

int CorrelationDivMean::readSegmentedRecords(corr::ByteReader& r)
{
    selected = false;
    skipTime = segmentDuration = 0;
    clear();
    const std::int32_t tag = r.peek32();
    int st = 256;
    if (tag == 7) {
        const std::size_t start = r.at;
        r.at += 4;
        const std::int32_t len = r.i32();
        if (!r.ok || len < 0 || !r.has(std::size_t(len))) {
            r.at = start;
            return 256;
        }
        corr::ByteReader b{r.p + r.at, std::size_t(len), 0, true};
        // The outer reader moves behind the whole record before its contents are read, so it ends
        // there whether or not they turn out valid.
        r.at += std::size_t(len);
        b.f64();
        const double skip = b.f64(), dur = b.f64();
        const std::int32_t n = b.i32();
        // A correlation record takes at least 32 bytes: tag 4, version 8, three counts 12, and the
        // lengths of the name and of the tau list 4 each. A count the payload can't hold is
        // refused before any segment is built.
        if (!b.ok || n < 1 || std::size_t(n) > (b.size - b.at) / 32)
            return 256;
        skipTime = skip;
        segmentDuration = dur;
        st = Correlation::read(b);
        // Starts at 1 because the first record has gone into the set itself. A segment that fails
        // is still added, but the clear below removes it with the rest.
        for (std::int32_t i = 1; i < n && st == 0; ++i) {
            auto seg = std::make_unique<Correlation>();
            st = seg->read(b);
            members.push_back(seg.get());
            segments.push_back(std::move(seg));
        }
    } else if (tag == 3) {
        st = Correlation::read(r);
    } else {
        return 256;
    }
    if (st == 0 && !segments.empty() && !ownPoints.empty()) {
        // The mean gets the shape of the set's own curves and their average.
        mean.computeLike(ownPoints, SIZE_MAX);
        averageSegments();
    }
    if (st != 0)
        clear();
    return st;
}

// The template bodies are in this source file, so the sample types used elsewhere must be
// instantiated here; a type missing from the list shows up as an unresolved symbol when linking.
#define KV_CORR_SET_INSTANCES(T)                                                                                    \
    template void Correlation::accumulate<T>(const T*, std::int64_t, std::int64_t, std::int64_t, std::int64_t);     \
    template void CorrelationDivMean::addSamplesSegmented<T>(const T*, std::int64_t, std::int64_t, std::int64_t,    \
                                                             std::int64_t);
KV_CORR_SET_INSTANCES(std::uint8_t)
KV_CORR_SET_INSTANCES(std::int8_t)
KV_CORR_SET_INSTANCES(std::uint16_t)
KV_CORR_SET_INSTANCES(std::int16_t)
KV_CORR_SET_INSTANCES(std::int32_t)
KV_CORR_SET_INSTANCES(float)
KV_CORR_SET_INSTANCES(double)
#undef KV_CORR_SET_INSTANCES

} // namespace kv
