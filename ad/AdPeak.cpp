// The peak layer of A/D records: the four peaks, their measurement and value,
// the 192-byte peak block, the fit entries of the data file header, the
// shared peak colours and the peak-defaults preference record.
#include "ad/AdPeak.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "numeric/curveFit.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

namespace {

// Preference records and the fit entries inside the peak block use the machine's byte order; the
// other peak fields follow the record's isIntel.
constexpr bool kNativeLE = std::endian::native == std::endian::little;

constexpr std::array<PeakColour, 4> defaultPeakColours = {
    PeakColour{0x7fff, 0x0400, 0x0400}, PeakColour{0x0c63, 0x56b7, 0x7684}, PeakColour{0x0800, 0x0800, 0xffff},
    PeakColour{0xa000, 0xa000, 0x0000}};
constexpr std::array<PeakColour, 4> defaultBaseColours = {
    PeakColour{0x3fff, 0x1000, 0x1000}, PeakColour{0x3000, 0xffff, 0x3000}, PeakColour{0x3000, 0x3000, 0xffff},
    PeakColour{0x4000, 0x4000, 0x4000}};

std::int16_t s16(const std::uint8_t* p, bool le) { return std::int16_t(kv::load16(p, le)); }
std::int32_t s32(const std::uint8_t* p, bool le) { return std::int32_t(kv::load32(p, le)); }
// Keeps the low 16 bits, so the same helper serves signed levels and unsigned colours such as
// 0xffff.
void put16(std::uint8_t* p, int v, bool le) { kv::store16(p, std::uint16_t(v), le); }
void put32(std::uint8_t* p, std::int64_t v, bool le) { kv::store32(p, std::uint32_t(v), le); }

// The value is narrowed to a four-byte float, and its bits are moved as an integer so that the
// byte order can be chosen.
void putFloat(std::uint8_t* p, double v, bool le)
{
    const float f = float(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    kv::store32(p, bits, le);
}

double getFloat(const std::uint8_t* p, bool le)
{
    const std::uint32_t bits = kv::load32(p, le);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The fit continuation of a type-5 entry (fitKind, measure window, k0..k4),
// 30 bytes, in the byte order given.
void putFit(std::uint8_t* p, const AdPeak::Peak& k, bool le)
{
    put16(p, k.fitKind, le);
    putFloat(p + 2, k.measureWindow.start, le);
    putFloat(p + 6, k.measureWindow.width, le);
    for (int i = 0; i < 5; ++i)
        putFloat(p + 10 + 4 * i, k.fitCoefficients[i], le);
}

// The limits keep a damaged entry usable: a negative or NaN start becomes 0, and a width below
// 0.001 or NaN becomes 0.001.
void getFit(const std::uint8_t* p, AdPeak::Peak& k, bool le)
{
    k.fitKind = s16(p, le);
    k.measureWindow.start = std::max(0.0, getFloat(p + 2, le));
    k.measureWindow.width = std::max(0.001, getFloat(p + 6, le));
    for (int i = 0; i < 5; ++i)
        k.fitCoefficients[i] = getFloat(p + 10 + 4 * i, le);
}

// A fit entry uses the bytes after its type for coefficients instead of windows and levels. Types
// outside 0 to 10 have neither form, so their entries stop after the type.
bool hasContinuation(std::int32_t type) { return type >= 0 && type <= 10 && type != AdPeak::fit; }

// Saturates instead of wrapping: 40000 becomes 32767.
std::int16_t cut16(std::int64_t v) { return std::int16_t(std::clamp<std::int64_t>(v, -32768, 32767)); }

} // namespace

// ---------------------------------------------------------------- shared tables

std::array<PeakColour, 4>& sharedPeakColours()
{
    static std::array<PeakColour, 4> t = defaultPeakColours;
    return t;
}

std::array<PeakColour, 4>& sharedBaseColours()
{
    static std::array<PeakColour, 4> t = defaultBaseColours;
    return t;
}

void resetSharedPeakColours()
{
    // The arrays are assigned in place because each Peak holds pointers to their elements.
    sharedPeakColours() = defaultPeakColours;
    sharedBaseColours() = defaultBaseColours;
}

PeakPlotExportSettings& sharedPeakPlotExportSettings()
{
    static PeakPlotExportSettings s;
    return s;
}

PeakDefaultsRect& peakDefaultsRect()
{
    static PeakDefaultsRect r;
    return r;
}

// The layout is seven 16-bit switches, the time-zero name at 14, its seconds at 34, the window at
// 38, the skip flags from 40, the peak labels from 56, the base labels from 136 and the two table
// switches at 216. read uses the same offsets, so both must change together.
void PeakPlotExportSettings::write(std::uint8_t* r) const
{
    std::memset(r, 0, recordSize);
    const bool le = kNativeLE;
    const std::int16_t head[] = {exportRaw, rawGraphInLayout, exportMean, meanGraphInLayout, exportStd, colourMode,
                                 timeZeroMode};
    for (int i = 0; i < 7; ++i)
        put16(r + 2 * i, head[i], le);
    // Texts have 20-byte places but 19 bytes are copied; the last byte stays zero from the memset.
    std::memcpy(r + 14, timeZeroId, 19);
    put32(r + 34, timeZeroSeconds, le);
    put16(r + 38, windowSeconds, le);
    for (int k = 0; k < 4; ++k) {
        put16(r + 40 + 2 * k, skipPeak[k], le);
        put16(r + 48 + 2 * k, skipBase[k], le);
        std::memcpy(r + 56 + 20 * k, peakLabels[k], 19);
        std::memcpy(r + 136 + 20 * k, baseLabels[k], 19);
    }
    put16(r + 216, saveMeanTable, le);
    put16(r + 218, copyMeanTable, le);
}

void PeakPlotExportSettings::read(const std::uint8_t* r)
{
    const bool le = kNativeLE;
    std::int16_t* head[] = {&exportRaw, &rawGraphInLayout, &exportMean, &meanGraphInLayout, &exportStd,
                            &colourMode, &timeZeroMode};
    for (int i = 0; i < 7; ++i)
        *head[i] = s16(r + 2 * i, le);
    // Clearing first and copying 19 of 20 bytes gives a terminated text even when the record holds
    // no zero.
    std::memset(timeZeroId, 0, sizeof timeZeroId);
    std::memcpy(timeZeroId, r + 14, 19);
    timeZeroSeconds = s32(r + 34, le);
    windowSeconds = s16(r + 38, le);
    for (int k = 0; k < 4; ++k) {
        skipPeak[k] = s16(r + 40 + 2 * k, le);
        skipBase[k] = s16(r + 48 + 2 * k, le);
        std::memset(peakLabels[k], 0, 20);
        std::memset(baseLabels[k], 0, 20);
        std::memcpy(peakLabels[k], r + 56 + 20 * k, 19);
        std::memcpy(baseLabels[k], r + 136 + 20 * k, 19);
    }
    saveMeanTable = s16(r + 216, le);
    copyMeanTable = s16(r + 218, le);
}

// Peak colours fill bytes 0 to 23 and base colours 24 to 47, six bytes per colour; the export
// settings follow at 48 and the window rectangle at 340.
void savePeakDefaults(std::uint8_t* r)
{
    std::memset(r, 0, peakDefaultsRecordSize);
    const bool le = kNativeLE;
    for (int i = 0; i < 4; ++i) {
        const PeakColour& p = sharedPeakColours()[std::size_t(i)];
        const PeakColour& b = sharedBaseColours()[std::size_t(i)];
        put16(r + 6 * i, p.red, le), put16(r + 6 * i + 2, p.green, le), put16(r + 6 * i + 4, p.blue, le);
        put16(r + 24 + 6 * i, b.red, le), put16(r + 26 + 6 * i, b.green, le), put16(r + 28 + 6 * i, b.blue, le);
    }
    sharedPeakPlotExportSettings().write(r + 48);
    const PeakDefaultsRect& q = peakDefaultsRect();
    // Fractions are dropped toward zero before the value is limited to 16 bits: 100.7 is stored as
    // 100.
    auto cut = [](double v) { return std::int16_t(std::clamp(std::trunc(v), -32768.0, 32767.0)); };
    // The rectangle is stored as edges, and min and max put them in order: y 300 with height -200
    // gives top 100 and bottom 300.
    put16(r + 340, cut(std::min(q.y, q.y + q.height)), le);  // top
    put16(r + 342, cut(std::min(q.x, q.x + q.width)), le);   // left
    put16(r + 344, cut(std::max(q.y, q.y + q.height)), le);  // bottom
    put16(r + 346, cut(std::max(q.x, q.x + q.width)), le);   // right
}

void loadPeakDefaults(const std::uint8_t* r)
{
    const bool le = kNativeLE;
    for (int i = 0; i < 4; ++i) {
        sharedPeakColours()[std::size_t(i)] = {kv::load16(r + 6 * i, le), kv::load16(r + 6 * i + 2, le),
                                               kv::load16(r + 6 * i + 4, le)};
        sharedBaseColours()[std::size_t(i)] = {kv::load16(r + 24 + 6 * i, le), kv::load16(r + 26 + 6 * i, le),
                                               kv::load16(r + 28 + 6 * i, le)};
    }
    sharedPeakPlotExportSettings().read(r + 48);
    const double top = s16(r + 340, le), left = s16(r + 342, le), bottom = s16(r + 344, le),
                 right = s16(r + 346, le);
    // Rebuilds origin and size from the edges, so an extent is not negative even if the stored
    // edges are swapped.
    peakDefaultsRect() = {std::min(left, right), std::min(top, bottom), std::abs(left - right),
                          std::abs(top - bottom)};
}

// Finds the pair of samples `span` apart with the largest change and returns the index of its
// first sample and the change. For 0, 5, 20, 22 with span 2 rising, the changes are 20 and 17, so
// the answer is {0, 20}.
std::pair<std::int64_t, std::int64_t> maxDifferenceOverSpan(const std::int16_t* s, std::int64_t count,
                                                            std::int64_t span, bool rising)
{
    // A span that does not fit into the samples gives {0, 0}, which looks the same as a flat
    // trace.
    if (span < 0 || span > count - 1)
        return {0, 0};
    std::int64_t bestIndex = 0, best = 0;
    for (std::int64_t i = 0; i + span <= count - 1; ++i) {
        const std::int64_t d = rising ? std::int64_t(s[i + span]) - s[i] : std::int64_t(s[i]) - s[i + span];
        // The first pair is taken whatever its sign, so a trace that falls throughout gives a
        // negative rise. Of equal changes the earliest is kept.
        if (i == 0 || d > best) {
            best = d;
            bestIndex = i;
        }
    }
    return {bestIndex, best};
}

// ---------------------------------------------------------------- time forms

std::int32_t peakTimeLong(double t)
{
    // The sign tells the two forms apart. Up to 1,000,000 a time is stored as negative
    // thousandths, 12.5 as -12500, which at most reaches -1,000,000,000 and fits 32 bits. Longer
    // times are stored as positive whole numbers without their fraction.
    const double v = t > 1000000 ? std::trunc(t) : std::trunc(-1000 * t);
    return std::int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

std::int16_t peakTimeShort(double t)
{
    // Widths above 32,767 ms keep their low 16 bits, as the stored form always did.
    const double v = t > 30 ? std::trunc(t) : std::trunc(-1000 * t);
    // The limit of 30 keeps the thousandths within 16 bits: 12.5 gives -12500 and 30 gives -30000,
    // while 45.7 is stored as 45.
    return std::int16_t(std::uint16_t(std::int64_t(std::clamp(v, -2147483648.0, 2147483647.0)) & 0xFFFF));
}

// Undoes either form by its sign: -12500 reads as 12.5 and 45 as 45.
double peakTimeFromLong(std::int32_t v) { return v < 0 ? -0.001 * v : double(v); }
double peakTimeFromShort(std::int16_t v) { return v < 0 ? -0.001 * v : double(v); }

// ---------------------------------------------------------------- peak

std::int64_t AdPeak::Peak::TimeWidth::points() const
{
    const double I = record ? record->intervalMs() : 1;
    // The width counts tenths of a millisecond: 20 is 2 ms, which at an interval of 0.5 ms makes 4
    // points.
    return std::int64_t(std::trunc(width * 0.1 / I));
}

std::int64_t AdPeak::Peak::TimeWindow::first() const
{
    const double I = record ? record->intervalMs() : 1;
    return std::int64_t(std::trunc(start / I));
}

std::int64_t AdPeak::Peak::TimeWindow::last() const
{
    const double I = record ? record->intervalMs() : 1;
    // Start and width are added before the division, so rounding happens once. Start 10 and width
    // 50 at 0.5 ms give first 20 and last 120.
    return std::int64_t(std::trunc((start + width) / I));
}

// The colour pointers lead into the shared tables, so a changed colour shows in every record's
// peaks. The widths and windows need the owner to turn milliseconds into samples; without one they
// assume an interval of 1 ms.
AdPeak::Peak::Peak(AdPeak* o, int index)
    : owner(o), peakColour(&sharedPeakColours()[std::size_t(index)]),
      baseColour(&sharedBaseColours()[std::size_t(index)])
{
    preWidth.record = postWidth.record = o;
    measureWindow.record = baseWindow.record = o;
}

// Null when the peak has no channel (-1) or its channel lies beyond those the record has; callers
// must test for it.
const AdConv::Channel* AdPeak::Peak::channelRecord() const
{
    if (channel < 0 || channel >= owner->channelCount || channel >= AdConv::maxChannelCount)
        return nullptr;
    return &owner->channels[channel];
}

bool AdPeak::Peak::isValid() const
{
    if (!channelRecord() || type < 0 || type > 10)
        return false;
    // The types measured against a baseline also need a base window that is not reversed. A window
    // whose first and last sample coincide passes.
    switch (type) {
    case negativePeak:
    case positivePeak:
    case mean:
    case absolutePeak:
        if (baseWindow.last() < baseWindow.first())
            return false;
        break;
    default: break;
    }
    switch (type) {
    // These types do not use the measure window, so a channel is enough.
    case level:
    case ratioTrace:
    case peakRatio: return true;
    default: return measureWindow.last() >= measureWindow.first();
    }
}

// Ends a measurement: the result no longer counts as set by hand or frozen, and measuredRecordId
// ties it to the record now loaded.
void AdPeak::Peak::completed()
{
    manual = false;
    frozen = false;
    owner->measuredRecordId = owner->exp_time;
}

// Slides a window of w1 + 1 + w2 samples along the trace and keeps the highest or lowest mean.
// With 2 points before and 2 after, a search from sample 10 begins with samples 8 to 12 and
// reports centre 10.
bool AdPeak::Peak::runningMean(const std::int16_t* s, std::int64_t P, std::int64_t first, std::int64_t n,
                               bool maximum, std::int16_t& best, std::int64_t& centre) const
{
    // The cast brings the point counts into 0 to 65535, so the divisor below is at least 1.
    const std::int64_t w1 = std::uint16_t(preWidth.points()), w2 = std::uint16_t(postWidth.points());
    const std::int64_t count = w1 + w2 + 1;
    // Near the start of the sweep the window begins at sample 0, so the earliest centre it can
    // report is w1.
    std::int64_t start = std::max<std::int64_t>(first - w1, 0);
    if (start > P - 1)
        return false;  // no sample falls inside
    std::int64_t end = start + count - 1;
    std::int64_t sum = 0;
    for (std::int64_t i = start; i <= std::min(end, P - 1); ++i)
        sum += s[i];
    best = cut16(sum / count);
    std::int64_t bestStart = start;
    // The last window ends w2 samples past the end of the search, which puts its centre on sample
    // first + n unless the sweep ends before that.
    const std::int64_t limit = std::min(P - 1, first + n + w2);
    while (end < limit) {
        ++end;
        // Adding the entering sample and dropping the leaving one makes each step cost the same
        // however wide the window is.
        sum += s[end];
        sum -= s[start];
        ++start;
        const std::int64_t m = sum / count;
        // The strict comparison keeps the earliest window when several means are equal.
        if (maximum ? m > best : m < best) {
            best = cut16(m);
            bestStart = start;
        }
    }
    centre = bestStart + w1;
    return true;
}

int AdPeak::Peak::measure()
{
    // A frozen peak keeps its earlier result, and this counts as success.
    if (frozen)
        return 0;
    if (!isValid() || !owner->databuf_valid)
        return kStatusError;
    const std::int16_t* s = owner->channelSamples(channel);
    const std::int64_t P = owner->pointsPerChannel();
    if (!s || P <= 0)
        return kStatusError;
    // Assumed good from here on; the branches that fail clear it again.
    measuredOk = true;
    // Both types return before completed(), so their levels, flags and the record id stay as they
    // are.
    if (type == level || type == ratioTrace)
        return 0;
    // A window beyond the sweep is measured at its last sample.
    const std::int64_t first = std::min(std::max<std::int64_t>(0, measureWindow.first()), P - 1);
    const std::int64_t last = std::min(P - 1, measureWindow.last());
    // The last sample itself is not counted: samples 20 to 120 make n 100. A window wholly beyond
    // the sweep gives n 0.
    const std::int64_t n = last - first;
    switch (type) {
    case negativePeak:
    case positivePeak:
    case mean:
    case absolutePeak: {
        const std::int64_t bFirst = std::max<std::int64_t>(0, baseWindow.first());
        const std::int64_t bLast = std::min(P - 1, baseWindow.last());
        // An empty base window, or one beyond the sweep, gives a base level of 0, so the peak is
        // then measured from zero.
        if (bFirst < bLast) {
            std::int64_t sum = 0;
            for (std::int64_t i = bFirst; i < bLast; ++i)
                sum += s[i];
            baseLevel = cut16(sum / (bLast - bFirst));
        } else {
            baseLevel = 0;
        }
        if (type == mean) {
            // Without a full interval the single sample at `first` stands for the mean, which also
            // avoids dividing by 0.
            if (n < 1) {
                peakLevel = s[first];
            } else {
                std::int64_t sum = 0;
                for (std::int64_t i = first; i < first + n; ++i)
                    sum += s[i];
                peakLevel = cut16(sum / n);
            }
            break;
        }
        std::int16_t hi = 0, lo = 0;
        std::int64_t hiAt = 0, loAt = 0;
        // The search for a maximum is skipped for a negative peak and the search for a minimum for
        // a positive one; an absolute peak needs both.
        const bool hiOk = type != negativePeak && runningMean(s, P, first, n, true, hi, hiAt);
        const bool loOk = type != positivePeak && runningMean(s, P, first, n, false, lo, loAt);
        if (type == absolutePeak && hiOk && loOk) {
            // The extreme farther from the base wins. With base 10, high 50 and low -60 the
            // distances are 40 and 70, so the low one is taken; equal distances also take the low
            // one.
            const bool takeMax = int(hi) - baseLevel > baseLevel - int(lo);
            peakLevel = takeMax ? hi : lo;
            peakIndex = takeMax ? hiAt : loAt;
        } else if (hiOk) {
            peakLevel = hi;
            peakIndex = hiAt;
        } else if (loOk) {
            peakLevel = lo;
            peakIndex = loAt;
        } else {
            measuredOk = false;
        }
        break;
    }
    case risingSlope:
    case fallingSlope: {
        if (n < 2) {
            measuredOk = false;
            return kStatusError;
        }
        std::vector<std::int16_t> smoothed;
        const std::int16_t* v = s + first;
        // Smoothing works on a copy, so the record's samples stay unchanged. Inner samples become
        // the mean of three neighbours and the two ends the mean of two.
        if (owner->smoothSlope && n > 2) {
            smoothed.resize(std::size_t(n));
            smoothed[0] = std::int16_t((int(v[0]) + v[1]) / 2);
            smoothed[std::size_t(n - 1)] = std::int16_t((int(v[n - 2]) + v[n - 1]) / 2);
            for (std::int64_t i = 1; i + 1 < n; ++i)
                smoothed[std::size_t(i)] = std::int16_t((int(v[i - 1]) + v[i] + v[i + 1]) / 3);
            v = smoothed.data();
        }
        // For slopes preWidth is the distance between the two compared samples. If it does not fit
        // into the window, the result is level 0 at the window's start.
        const auto [at, diff] = maxDifferenceOverSpan(v, n, preWidth.points(), type == risingSlope);
        // The search counts from the start of the window, so `first` is added back to give a
        // position in the sweep.
        peakIndex = first + at;
        peakLevel = cut16(diff);
        break;
    }
    case eventCount: {
        // AdPeak's own countEvents answers kStatusNotSupported, which marks the peak as not
        // measured and is passed to the caller.
        const int st = owner->countEvents(*this);
        if (st != 0) {
            measuredOk = false;
            return st;
        }
        break;
    }
    // The fit records its own success and record id and skips completed(), so the manual flag is
    // left alone.
    case fit: return fitMeasureWindow();
    default: break;  // the peak ratio is derived
    }
    completed();
    return 0;
}

int AdPeak::Peak::fitMeasureWindow()
{
    // Cleared first, so each early return below leaves the peak marked as not measured.
    measuredOk = false;
    if (!owner->databuf_valid || !isValid() || type != fit)
        return kStatusError;
    const std::int16_t* s = owner->channelSamples(channel);
    const std::int64_t P = owner->pointsPerChannel();
    if (!s || P <= 0)
        return kStatusError;
    const std::int64_t first = std::max<std::int64_t>(0, measureWindow.first());
    const std::int64_t last = std::min(P - 1, measureWindow.last());
    // Unlike in measure(), a window beyond the sweep is refused here and not moved back to the
    // last sample.
    if (!(first < last))
        return kStatusError;
    const std::int64_t n = last - first;
    const double I = owner->intervalMs();
    const AdConv::Channel& ch = *channelRecord();
    std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        // Times count from the start of the sweep, not of the window, and values are in the
        // channel's unit. fitCurveAt therefore expects milliseconds from the start of the sweep.
        x[std::size_t(i)] = double(first + i) * I;
        y[std::size_t(i)] = (double(s[first + i]) - ch.offset) * ch.scale;
    }
    // Straight line by least squares. For the points (0,1), (1,3), (2,5) num is 39 - 27 = 12 and
    // den 15 - 9 = 6, so the slope is 2 and the intercept (9 - 6) / 3 = 1.
    if (fitKind == 2) {
        double sx = 0, sy = 0, sxy = 0, sxx = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            sx += x[std::size_t(i)];
            sy += y[std::size_t(i)];
            sxy += x[std::size_t(i)] * y[std::size_t(i)];
            sxx += x[std::size_t(i)] * x[std::size_t(i)];
        }
        const double num = double(n) * sxy - sx * sy, den = double(n) * sxx - sx * sx;
        double k1, k0;
        // A window of one sample makes den 0; a fixed huge slope is stored instead of dividing by
        // it.
        if (den == 0) {
            k1 = 1e37;
            k0 = 0;
        } else if (std::abs(den) <= 1e-37) {
            // A tiny denominator could overflow the quotient, so the slope is set to 1e30 with the
            // sign the quotient would have.
            k1 = num == 0 ? 0 : ((num > 0) == (den > 0) ? 1e30 : -1e30);
            k0 = (sy - k1 * sx) / double(n);
        } else {
            k1 = num / den;
            k0 = (sy - k1 * sx) / double(n);
        }
        fitCoefficients[0] = k0;
        fitCoefficients[1] = k1;
    } else if (fitKind == 0 || fitKind == 1) {
        double c[5] = {};
        // A failed fit returns before the assignments, so the earlier coefficients remain.
        const int st = int(fitCurve(x.data(), y.data(), n, c, fitKind == 0 ? 2 : 3, 1));
        if (st != 0)
            return st;
        fitCoefficients[0] = c[0];
        fitCoefficients[1] = c[1];
        // The fit gives the exponent itself, while this class keeps the decay rate: an exponent of
        // -0.2 is stored as 0.2, and fitCurveAt puts the minus back.
        fitCoefficients[2] = -c[2];
        if (fitKind == 1) {
            fitCoefficients[3] = c[3];
            fitCoefficients[4] = -c[4];
        }
    } else {
        return kStatusError;
    }
    owner->measuredRecordId = owner->exp_time;
    measuredOk = true;
    return 0;
}

double AdPeak::Peak::fitCurveAt(double t) const
{
    const double* k = fitCoefficients;
    switch (fitKind) {
    case 0: return k[0] + k[1] * std::exp(-k[2] * t);
    case 1: return k[0] + k[1] * std::exp(-k[2] * t) + k[3] * std::exp(-k[4] * t);
    case 2: return k[0] + k[1] * t;
    default: return 0;
    }
}

double AdPeak::Peak::value() const
{
    const AdConv::Channel* ch = channelRecord();
    // Without a channel the result is in raw sample counts, with scale 1 and offset 0.
    const double gain = ch ? ch->scale : 1, offset = ch ? ch->offset : 0;
    switch (type) {
    // A dip below the base counts as positive: base 100, peak -300 and scale 0.5 give 200. In such
    // differences the offset cancels out, which is why only the level and mean cases subtract it.
    case negativePeak: return (double(baseLevel) - peakLevel) * gain;
    case positivePeak:
    case absolutePeak: return (double(peakLevel) - baseLevel) * gain;
    case level:
    case mean: return (peakLevel - offset) * gain;
    case fit: {
        // The time constant of an exponential; a straight line has none, and
        // its slope (units per ms) stands as its value.
        if (fitKind == 2)
            return fitCoefficients[1];
        // For two exponentials this is the second time constant; baselineValue gives the first. A
        // rate of 0.2 per ms gives 5 ms.
        const double rate = fitKind == 1 ? fitCoefficients[4] : fitCoefficients[2];
        return rate == 0 ? 0 : 1 / rate;
    }
    case risingSlope:
    // Change per millisecond: a level of 400 at scale 0.5 over a width of 20, which is 2 ms, gives
    // 100.
    case fallingSlope: return preWidth.width == 0 ? 0 : peakLevel * gain / (preWidth.width * 0.1);
    case peakRatio: {
        const int self = int(std::find_if(owner->peaks.begin(), owner->peaks.end(),
                                          [this](const auto& p) { return p.get() == this; }) -
                             owner->peaks.begin());
        // Peaks 0 and 1 are the operands, so as ratios they answer 0; without this test they would
        // call themselves without end.
        if (self < 2)
            return 0;
        const double denominator = owner->peak(1).value();
        return denominator == 0 ? 0 : owner->peak(0).value() / denominator;
    }
    case eventCount: return peakLevel;
    default: return 0;
    }
}

// The second number shown with a peak: the base level in channel units or, for two exponentials,
// the first time constant. A level peak has no base and gives 0 unless levelToo asks for the
// stored one.
double AdPeak::Peak::baselineValue(bool levelToo) const
{
    if (type == level && !levelToo)
        return 0;
    if (type == fit)
        return fitKind == 1 && fitCoefficients[2] != 0 ? 1 / fitCoefficients[2] : 0;
    const AdConv::Channel* ch = channelRecord();
    return ch ? (double(baseLevel) - ch->offset) * ch->scale : 0;
}

// ---------------------------------------------------------------- record

AdPeak::AdPeak(std::uint16_t boardType, std::uint16_t kind, std::int32_t version)
    : AdConv(boardType, kind, version)
{
    // Peaks are held by pointer and carry their owner's address, which they use for samples,
    // interval and neighbouring peaks.
    for (int i = 0; i < peakCount; ++i)
        peaks.push_back(std::make_unique<Peak>(this, i));
    resetPeaks();
    resetChannelSettings();
}

AdPeak::~AdPeak() = default;

double AdPeak::intervalMs() const
{
    // A divider or clock that gives no positive interval counts as 1 ms, so the time conversions
    // do not divide by zero.
    const double I = divider * boardClock();
    return I > 0 ? I : 1;
}

void AdPeak::resetPeaks()
{
    measuredRecordId = 0;
    keptFlag = false;
    smoothSlope = true;
    for (auto& p : peaks) {
        p->measuredOk = true;
        p->type = absolutePeak;
        p->keptWord = 0;
        p->baseWindow.start = 0;
        p->baseWindow.width = 10;
        p->measureWindow.start = 0;
        p->measureWindow.width = 50;
        p->manual = p->frozen = false;
        p->preWidth.width = p->postWidth.width = 20;
        p->baseLevel = p->peakLevel = 0;
        // Without a channel isValid() fails, so a reset peak is not measured until one is chosen.
        p->channel = -1;
        p->peakIndex = 0;
        p->ratioMin = 0;
        p->ratioMax = 3;
        p->eventPositions.clear();
        p->fitKind = 0;
        std::fill(std::begin(p->fitCoefficients), std::end(p->fitCoefficients), 0.0);
    }
}

void AdPeak::resetIdentity()
{
    AdConv::resetIdentity();
    resetPeaks();
}

void AdPeak::paramsToRecord(std::uint8_t* header)
{
    // The base class fills the header first; the peak block then goes in at its own offset.
    AdConv::paramsToRecord(header);
    peaksToBlock(header + blockOffset);
}

int AdPeak::paramsFromRecord(const std::uint8_t* header)
{
    // If the base class refuses the header, the peaks stay untouched. The false lets the stored
    // frozen flags replace the present ones.
    if (int st = AdConv::paramsFromRecord(header))
        return st;
    return peaksFromBlock(header + blockOffset, false);
}

void AdPeak::peaksToBlock(std::uint8_t* b) const
{
    const bool le = isIntel;
    // Bytes that a peak's type does not use stay zero in its entry.
    std::memset(b, 0, blockSize);
    put16(b, blockSize, le);
    put16(b + 2, 4, le);
    put32(b + 4, measuredRecordId, le);
    put16(b + 152, keptFlag ? 1 : 0, le);
    put16(b + 154, smoothSlope ? 1 : 0, le);
    for (int i = 0; i < peakCount; ++i) {
        const Peak& k = peak(i);
        std::uint8_t* e = b + 8 + entrySize * i;
        put16(e, k.channel, le);
        put16(e + 2, k.frozen ? 1 : 0, le);
        put16(e + 4, k.type, le);
        // Both forms end at byte 36 of the entry: the last level at 34 takes two bytes, and the
        // fit's 30 bytes start at 6. peaksFromBlock must use the same offsets.
        if (hasContinuation(k.type)) {
            put32(e + 6, k.keptWord, le);
            put32(e + 10, peakTimeLong(k.baseWindow.start), le);
            put16(e + 14, peakTimeShort(k.baseWindow.width), le);
            put16(e + 16, k.manual ? 1 : 0, le);
            put32(e + 18, peakTimeLong(k.measureWindow.start), le);
            put16(e + 22, peakTimeShort(k.measureWindow.width), le);
            put16(e + 24, k.preWidth.width, le);
            put16(e + 26, k.postWidth.width, le);
            put16(e + 28, k.baseLevel, le);
            put32(e + 30, k.peakIndex, le);
            put16(e + 34, k.peakLevel, le);
        } else if (k.type == fit) {
            putFit(e + 6, k, kNativeLE);
        }
    }
}

// With keepFrozen the peaks take over the stored settings but keep their present frozen state.
int AdPeak::peaksFromBlock(const std::uint8_t* b, bool keepFrozen)
{
    const bool le = isIntel;
    measuredRecordId = s32(b + 4, le);
    keptFlag = s16(b + 152, le) != 0;
    smoothSlope = s16(b + 154, le) != 0;
    for (int i = 0; i < peakCount; ++i) {
        Peak& k = peak(i);
        const std::uint8_t* e = b + 8 + entrySize * i;
        k.channel = s16(e, le);
        if (!keepFrozen)
            k.frozen = s16(e + 2, le) != 0;
        k.type = s16(e + 4, le);
        if (hasContinuation(std::uint16_t(k.type))) {
            k.keptWord = s32(e + 6, le);
            k.baseWindow.start = std::max(0.0, peakTimeFromLong(s32(e + 10, le)));
            // A stored width of 0 becomes 0.001, so the window does not lose its extent
            // altogether.
            k.baseWindow.width = std::max(0.001, peakTimeFromShort(s16(e + 14, le)));
            k.manual = s16(e + 16, le) != 0;
            k.measureWindow.start = std::max(0.0, peakTimeFromLong(s32(e + 18, le)));
            k.measureWindow.width = std::max(0.001, peakTimeFromShort(s16(e + 22, le)));
            // Read unsigned, unlike the neighbouring fields, so widths up to 65535 survive.
            k.preWidth.width = kv::load16(e + 24, le);
            k.postWidth.width = kv::load16(e + 26, le);
            k.baseLevel = s16(e + 28, le);
            k.peakIndex = s32(e + 30, le);
            k.peakLevel = s16(e + 34, le);
        }
        // Event positions are not part of the block, and those of the previous record would not
        // match the new samples.
        k.eventPositions.clear();
        if (k.type == fit)
            getFit(e + 6, k, kNativeLE);
    }
    return 0;
}

void AdPeak::packHeader(std::uint8_t* header)
{
    AdConv::packHeader(header);
    // Here the fit entries follow isIntel and not the machine's order, and unpackHeader reads them
    // back the same way.
    for (int i = 0; i < peakCount; ++i)
        if (peak(i).type == fit)
            putFit(header + 282 + entrySize * i, peak(i), isIntel);
}

void AdPeak::readOldPeakArea(const std::uint8_t* h)
{
    // Two peaks in the old 1024-byte header, little-endian.
    measuredRecordId = s32(h + 658, true);
    // The old header groups the values by field, so peak i lies 2 * i or 4 * i bytes into each
    // group. Times are plain whole numbers without the negative-thousandths form. Peaks 2 and 3
    // are not in it and keep their values.
    for (int i = 0; i < 2; ++i) {
        Peak& k = peak(i);
        k.channel = s16(h + 652 + 2 * i, true);
        k.frozen = s16(h + 662 + 2 * i, true) != 0;
        k.type = s16(h + 668 + 2 * i, true);
        k.keptWord = s32(h + 674 + 4 * i, true);
        k.baseWindow.start = std::max(0.0, double(s32(h + 686 + 4 * i, true)));
        k.baseWindow.width = std::max(0.001, double(s16(h + 698 + 2 * i, true)));
        k.manual = s16(h + 704 + 2 * i, true) != 0;
        k.measureWindow.start = std::max(0.0, double(s32(h + 710 + 4 * i, true)));
        k.measureWindow.width = std::max(0.001, double(s16(h + 722 + 2 * i, true)));
        k.preWidth.width = kv::loadLE16(h + 728 + 2 * i);
        k.postWidth.width = kv::loadLE16(h + 734 + 2 * i);
        k.baseLevel = s16(h + 740 + 2 * i, true);
        k.peakIndex = s32(h + 746 + 4 * i, true);
        k.peakLevel = s16(h + 758 + 2 * i, true);
        k.eventPositions.clear();
    }
}

int AdPeak::unpackHeader(const std::uint8_t* header)
{
    if (int st = AdConv::unpackHeader(header))
        return st;
    if (is_old_version) {
        char text[11] = {};
        std::memcpy(text, header, 10);
        // The version is compared as text, character by character. Up to "1.1" the peak area is
        // not read and all peaks are frozen, so measure() leaves them alone; a later one such as
        // "1.2" has its two peaks read.
        if (std::strcmp(text, "1.1") <= 0) {
            for (auto& p : peaks)
                p->frozen = true;
        } else {
            readOldPeakArea(header);
        }
    }
    if (mode == 200)
        mode = 103;
    for (int i = 0; i < peakCount; ++i)
        if (peak(i).type == fit)
            getFit(header + 282 + entrySize * i, peak(i), isIntel);
    return 0;
}

int AdPeak::countEvents(Peak& /*peak*/) { return kStatusNotSupported; }

// One failing peak does not stop the others. The answer is 0 as soon as one peak that is not
// frozen succeeds; if all valid peaks are frozen, it is kStatusError.
int AdPeak::measureAllPeaks()
{
    int measured = 0;
    for (auto& p : peaks) {
        if (p->isValid()) {
            if (p->measure() == 0 && !p->frozen)
                ++measured;
        } else {
            p->measuredOk = false;
        }
    }
    return measured > 0 ? 0 : kStatusError;
}
