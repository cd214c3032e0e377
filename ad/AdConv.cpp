// The A/D record model: defaults, board tables, timing rules, channel records,
// sample storage and the filtered-sample cache.
#include "ad/AdConv.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <cmath>
#include <cstring>

#include "numeric/digitalFilter.h"

namespace {

// The clock step of a board in 10-nanosecond units.
std::int64_t clockUnits(std::uint16_t type, std::int32_t channelCount)
{
    // The step of types 2 to 4 grows with the number of channels, so for them a change of
    // channelCount also changes the timing; see setChannelCount.
    switch (type) {
    case 0: return 2000;
    case 1: return 1000;
    case 2:
    case 3: return 100 * std::int64_t(channelCount);
    case 4: return 125 * std::int64_t(channelCount);
    default: return 100;
    }
}

}  // namespace

AdConv::AdConv(std::uint16_t board, std::uint16_t kind, std::int32_t version)
    : ElOpTemporalRecCI(kind, version), boardType(board)
{
    headersize = adHeaderSize;
    fft.owner = this;
    for (int i = 0; i < maxChannelCount; ++i) {
        channels[i].owner = this;
        channels[i].index = i;
    }
    // The owner pointers must be set before this call, because adUnitSetDefaults reads the scale
    // through ch.owner and falls back to 1.0 without one.
    resetChannelSettings();
}

AdConv::~AdConv()
{
    AdConv::releaseData();
    // releaseData returns early on a locked record, so the same things are released again here
    // whatever the lock says.
    fft.clearSegments();
    releaseFilterCaches();
    excludedIntervals.clear();
    samples.allocate(0, false);
}

void AdConv::resetIdentity()
{
    resetIdentityBase();
    duration = 0.2;
    shownFrom = 0;
    shownTo = 0.2;
    divider = 1;
    points = 1;
    resetChannelSettings();
}

std::uint64_t AdConv::storedByteSize() const
{
    if (points <= 0 || channelCount <= 0)
        return 0;
    // Two bytes per 16-bit sample, multiplied in 64 bits so that a large point count cannot
    // overflow. 1000 points on 2 channels give 4000.
    return std::uint64_t(points) * std::uint64_t(channelCount) * 2;
}

std::uint64_t AdConv::minimumStoredByteSize() const
{
    // Records of up to 64 MiB answer 0. One channel of 40,000,000 points takes 80,000,000 bytes,
    // which is above that, and answers 5,000,000.
    return storedByteSize() <= (std::uint64_t(64) << 20) ? 0 : std::uint64_t(points) / 8;
}

// ---------------------------------------------------------------- board tables

double AdConv::boardClock() const { return double(clockUnits(boardType, channelCount)) * 0.00001; }

std::int32_t AdConv::minDivider() const
{
    static constexpr std::int32_t table[] = {0, 1, 5, 1, 4};
    return boardType < 5 ? table[boardType] : 1;
}

std::int32_t AdConv::maxDivider() const
{
    static constexpr std::int32_t table[] = {56, 65535, 32767, 32767, 65535};
    return boardType < 5 ? table[boardType] : INT_MAX;
}

bool AdConv::isValidPointCount(std::int64_t n) const
{
    if (n < 0)
        return false;
    // Board type 1 takes at most 65536 points; the other types have no upper limit here.
    return boardType != 1 || n < 65537;
}

std::int32_t AdConv::maxChannels() const
{
    static constexpr std::int32_t table[] = {16, 2, 8, 2, 8};
    return boardType < 5 ? table[boardType] : 8;
}

const char* AdConv::boardName() const
{
    switch (boardType) {
    case 0: return "PCN2198";
    case 1: return "ADM5198";
    case 2: return "ITC16";
    case 3: return "NIDAQ";
    case 4: return "ITC18";
    case 7: return "Dummy A/D";
    case 8: return "NIDAQmx";
    case 9: return "NISpeedy";
    default: return "no card";
    }
}

double AdConv::mVPerCount() const
{
    switch (boardType) {
    case 0:
    case 1: return 4.8828125;
    case 2:
    case 4: return 0.3125;
    case 3: return 2.44140625;
    case 8: return 0.30518043793392846;
    case 9: return 0.30517578125;
    default: return 1.0;
    }
}

// ---------------------------------------------------------------- timing

std::int32_t AdConv::pointsForDuration() const
{
    const double interval = samplingInterval();
    if (!(interval > 0))
        return 1;
    // INT_MAX stands for "too many", and for a duration that is not a number.
    const double n = std::trunc(std::max(duration / interval, 1.0));
    // A NaN gets this far because std::max returns its first argument when the comparison fails,
    // so the order of its arguments matters. Testing before the cast keeps an oversized value from
    // being converted.
    return n < double(INT_MAX) ? std::int32_t(n) : INT_MAX;
}

int AdConv::setDuration(double seconds)
{
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(seconds > 0))
        return kStatusError;
    const double interval = samplingInterval();
    double n = 1;
    if (interval > 0)
        n = std::trunc(std::max(seconds / interval, 1.0));
    // Everything is checked before the first field is written, so a refused duration leaves the
    // record as it was.
    if (!(n < double(INT_MAX)) || !isValidPointCount(std::int64_t(n)))
        return kStatusError;
    points = std::int32_t(n);
    duration = seconds;
    // The upper limit of the shown range is 100 times the duration, so it has to be clamped again.
    // Shortening the duration to 0.001 lowers that limit to 0.1, and a shownTo of 0.2 becomes 0.1.
    setTimeRange(shownFrom, shownTo);
    traceImageStale = true;
    return 0;
}

// Reversed ends are swapped and each end is clamped to 0 up to 100 durations. The corrected range
// is stored even when kStatusError is returned; the status only says that it differs from the
// request. For example, (0.2, 0.1) stores 0.1 to 0.2 and reports an error.
int AdConv::setTimeRange(double a, double b)
{
    double lo = a < b ? a : b, hi = a < b ? b : a;
    const double top = 100 * duration;
    auto clamp = [top](double v) { return std::isnan(v) ? 0.0 : std::min(std::max(v, 0.0), top); };
    lo = clamp(lo);
    hi = clamp(hi);
    shownFrom = lo;
    shownTo = hi;
    traceImageStale = true;
    return (lo == a && hi == b) ? 0 : kStatusError;
}

int AdConv::setDivider(std::int32_t d)
{
    const std::int32_t old = divider;
    // The divider is stored before pointsForDuration is called so that the count is worked out
    // with it; the old one is put back if that count is not allowed. A clamped divider is kept but
    // reported: 70000 on board type 1 becomes 65535 and returns kStatusError.
    divider = d > maxDivider() ? maxDivider() : (d < minDivider() ? minDivider() : d);
    const std::int32_t n = pointsForDuration();
    if (n != INT_MAX && isValidPointCount(n)) {
        points = n;
        traceImageStale = true;
        return divider == d ? 0 : kStatusError;
    }
    divider = old;
    return kStatusError;
}

int AdConv::setPointCount(std::int32_t n)
{
    const double interval = samplingInterval();
    if (!isValidPointCount(n) || !(interval > 0))
        return kStatusError;
    // Looks for a duration that truncates back to exactly n points. Rounding can push n * interval
    // just below n, so half a step more is tried next: for n = 100 a quotient of 100.5 still
    // truncates to 100.
    const double candidates[] = {n * interval, (n + 0.5) * interval, (n - 0.5) * interval};
    for (double t : candidates) {
        if (std::trunc(t * (1 / interval)) == double(n)) {
            duration = t;
            points = n;
            setTimeRange(shownFrom, shownTo);
            return 0;
        }
    }
    return kStatusError;
}

int AdConv::setChannelCount(std::int32_t n)
{
    if (n > maxChannels())
        return kStatusError;
    if (n < 0)
        return kStatusError;  // a negative count names no channels at all
    channelCount = n;
    // The duration is kept and the point count worked out again, since the clock step of types 2
    // to 4 depends on the channel count just stored. If the new count is not allowed, the old
    // divider and points stay, while the channel count still changes.
    if (boardType >= 2 && (boardType <= 4 || boardType == 7)) {
        const std::int32_t old = divider;
        divider = std::min(std::max(divider, minDivider()), maxDivider());
        const std::int32_t np = pointsForDuration();
        if (np != INT_MAX && isValidPointCount(np))
            points = np;
        else
            divider = old;
    }
    for (Channel& ch : channels)
        ch.enabled = ch.index < channelCount;
    traceImageStale = true;
    return 0;
}

// ---------------------------------------------------------------- channels

void AdConv::resetChannelSettings()
{
    channelCount = 1;
    for (Channel& ch : channels) {
        ch.enabled = true;
        ch.rangeLow = ch.rangeHigh = 0;
        // Span and bottom together cover -32767 to 32767, since -32767 + 65534 = 32767. The count
        // -32768 is left out, as it is in the clamps further down.
        ch.displaySpan = 65534;
        ch.displayBottom = -32767;
        ch.minCount = ch.maxCount = 0;
        adUnitSetDefaults(ch);
    }
    traceImageStale = true;
}

void AdConv::adUnitSetDefaults(Channel& ch) const
{
    ch.displayMode = 1;
    ch.offset = 0;
    ch.scale = ch.owner ? ch.owner->mVPerCount() : 1.0;
    // Clears the whole field first so that no characters of a longer unit remain after "mV".
    std::fill(std::begin(ch.unit), std::end(ch.unit), '\0');
    ch.unit[0] = 'm';
    ch.unit[1] = 'V';
}

int AdConv::adUnitSetValueAndApply(Channel& ch, int value, double x)
{
    ch.displayBottom = std::int16_t(std::min(std::max(value, -32767), 32767));
    if (ch.owner)
        ch.owner->channelDisplayChanged(ch.index, x);
    return 0;
}

void AdConv::adChannelMinMax(Channel& ch) const
{
    // Without valid data the previous extremes stay untouched. With a filter set they are those of
    // the filtered trace, because channelSamples supplies the samples.
    if (!databuf_valid || ch.index >= channelCount)
        return;
    const std::int16_t* s = channelSamples(ch.index);
    if (!s || points <= 0)
        return;
    auto mm = std::minmax_element(s, s + points);
    ch.minCount = *mm.first;
    ch.maxCount = *mm.second;
}

void AdConv::adChannelFitDisplay(Channel& ch)
{
    // Raising -32768 to -32767 keeps the limits within the range adUnitSetValueAndApply allows,
    // and the widest span is then 65534, which fits 16 unsigned bits. Extremes of -100 and 300
    // give a span of 400 and a bottom of -100.
    ch.minCount = std::max<std::int16_t>(ch.minCount, -32767);
    ch.maxCount = std::max<std::int16_t>(ch.maxCount, -32767);
    if (!(ch.minCount < ch.maxCount))
        std::swap(ch.minCount, ch.maxCount);
    ch.displaySpan = std::uint16_t(int(ch.maxCount) - int(ch.minCount));
    ch.displayBottom = ch.minCount;
}

// ---------------------------------------------------------------- samples

void AdConv::releaseFilterCaches() const
{
    for (auto& f : filteredSamples)
        f.allocate(0, false);
}

int AdConv::allocateData()
{
    int st = 0;
    // A locked record keeps its present buffer and the call returns 0, but the filter caches are
    // still dropped and the record is marked as not loaded.
    if (!isLocked()) {
        const std::uint64_t n = storedByteSize() / 2;
        if (n > std::uint64_t(INT64_MAX / 4))
            st = -108;
        else
            st = int(samples.allocate(std::int64_t(n), true));
    }
    releaseFilterCaches();
    setLoaded(false);
    return st;
}

void AdConv::releaseData()
{
    // The lock holds everything, caches and fft segments included, so pointers handed out by
    // channelSamples are not released by this call.
    if (isLocked())
        return;
    ElOp::releaseData();
    samples.allocate(0, false);
    releaseFilterCaches();
    setLoaded(false);
    fft.clearSegments();
}

std::int16_t* AdConv::rawChannel(int c)
{
    // The setters change points and channelCount without resizing the buffer, so the size is
    // compared here and a buffer too small for the present settings gives null. Samples lie
    // channel after channel: with 1000 points, channel 2 starts at sample 2000.
    if (c < 0 || c >= channelCount || !samples.data() || points <= 0 ||
        samples.count() < std::int64_t(points) * channelCount)
        return nullptr;
    return samples.data() + std::int64_t(c) * points;
}

const std::int16_t* AdConv::channelSamples(int c) const
{
    const std::int16_t* raw = const_cast<AdConv*>(this)->rawChannel(c);
    if (!raw)
        return nullptr;
    // A non-null raw pointer has already proved that c is in range, so filters and filteredSamples
    // can be indexed from here on.
    const DigitalFilter& f = filters[c];
    if (f.type == 0)
        return raw;
    heapT<std::int16_t>& cache = filteredSamples[c];
    // Only the length is compared. A changed filter setting, or new samples of the same length,
    // goes unnoticed until releaseFilterCaches has emptied the cache.
    if (cache.data() && cache.count() == points)
        return cache.data();
    // When the cache cannot be allocated or the filter fails, the caller gets the unfiltered
    // samples rather than null.
    if (cache.allocate(points, true) != 0)
        return raw;
    const double interval = samplingInterval();
    // Filtered about the channel's zero count: a pass that removes the
    // baseline leaves the trace at 0 in the channel's unit.
    const int st = applyDigitalFilter(filterSettingOf(f), raw, cache.data(), points, interval > 0 ? 1 / interval : 0,
                                      double(channels[c].offset));
    if (st != 0) {
        cache.allocate(0, false);  // tried again on the next request
        return raw;
    }
    return cache.data();
}

FilterSetting filterSettingOf(const DigitalFilter& f)
{
    FilterSetting s;
    s.type = f.type;
    s.option = f.option;
    const double p[5] = {f.params[0], f.params[1], f.params[2], f.params[3], f.params[4]};
    std::copy(std::begin(p), std::end(p), s.params);
    return s;
}

// Differences in a parameter that the kind does not use are ignored: two settings of type 4 that
// differ only in params[0] count as the same.
bool sameFilterSetting(const DigitalFilter& a, const DigitalFilter& b)
{
    if (a.type != b.type)
        return false;
    // Every field that the kind reads.
    auto params = [&](std::initializer_list<int> used) {
        for (int k : used)
            if (a.params[k] != b.params[k])
                return false;
        return true;
    };
    switch (a.type) {
    case 1:
    case 2:
    case 7: return a.option == b.option;
    case 3:
    case 5:
        // The zero-phase switch counts as on or off.
        return a.option == b.option && params({0, 1, 2}) && (a.params[3] != 0) == (b.params[3] != 0);
    case 4: return a.option == b.option && params({1, 2});
    case 6: return a.option == b.option && params({1, 2, 3, 4});
    default: return true;
    }
}

// ---------------------------------------------------------------- settings

int AdConv::copySettingsFrom(AdConv& other, bool settingsOnly)
{
    std::vector<std::uint8_t> header(adHeaderSize, 0);
    // The settings travel through the packed header, so both branches below read them as they
    // would from a stored record. The excluded intervals are copied separately, whatever the
    // status.
    other.packHeader(header.data());
    // The scratch record keeps this record's samples.
    const int st = settingsOnly ? paramsFromRecord(header.data()) : unpackHeader(header.data());
    excludedIntervals = other.excludedIntervals;
    return st;
}

std::unique_ptr<AdConv> AdConv::copyRecord() const
{
    auto r = std::make_unique<AdConv>(boardType, kindCode(), mode);
    copyRecordInto(*r);
    return r;
}

// Copies settings and identity but no samples, filter caches or fft segments; a caller that needs
// data in the target has to allocate and fill it.
void AdConv::copyRecordInto(AdConv& target) const
{
    AdConv* r = &target;
    r->boardType = boardType;
    r->mode = mode;
    r->fpos = fpos;
    r->headersize = headersize;
    r->packetSizeInFile_ = packetSizeInFile_;
    r->datafile.assign(datafile);
    std::memcpy(r->data_id, data_id, sizeof data_id);
    std::memcpy(r->comment, comment, sizeof comment);
    r->exp_time = exp_time;
    r->exp_time_subsec = exp_time_subsec;
    r->is_old_version = is_old_version;
    r->dataversion[0] = dataversion[0];
    r->dataversion[1] = dataversion[1];
    r->isIntel = isIntel;
    r->duration = duration;
    r->shownFrom = shownFrom;
    r->shownTo = shownTo;
    r->divider = divider;
    r->points = points;
    r->channelCount = channelCount;
    for (int c = 0; c < maxChannelCount; ++c) {
        r->channels[c] = channels[c];
        // The assignment above also copied the owner pointer. Without this line the target's
        // channels would take their scale from the source record and send display changes to it.
        r->channels[c].owner = r;
        r->filters[c] = filters[c];
    }
    r->excludedIntervals = excludedIntervals;
}
