// The event detector: its parameter record and binary image, the scan of the
// four detection sets, the baseline and noise estimation, drawing and picking.
#include "numeric/eventDetect.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>

#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include "foundation/PreferenceFile.h"
#include "foundation/fileT.h"
#include "numeric/digitalFilter.h"
#include "numeric/eventMeasures.h"
#include "platform/byteOrder.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/url.h"

std::function<bool()> EventDetect::showBaselinePref;
std::function<bool()> EventDetect::showThresholdPref;
std::function<bool()> EventDetect::blinkOff;
std::function<void(double rgba[4])> EventDetect::backgroundColour;

namespace {

// Field access in the record's order: little-endian when native.
struct Field {
    std::uint8_t* p;
    bool le;
    void i16(std::size_t at, int v) const { kv::store16(p + at, std::uint16_t(std::int16_t(v)), le); }
    void i32(std::size_t at, std::int32_t v) const { kv::store32(p + at, std::uint32_t(v), le); }
    void f32(std::size_t at, double v) const
    {
        const float f = float(v);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        kv::store32(p + at, bits, le);
    }
};
struct ConstField {
    const std::uint8_t* p;
    bool le;
    std::int16_t i16(std::size_t at) const { return std::int16_t(kv::load16(p + at, le)); }
    std::uint16_t u16(std::size_t at) const { return kv::load16(p + at, le); }
    std::int32_t i32(std::size_t at) const { return std::int32_t(kv::load32(p + at, le)); }
    float f32(std::size_t at) const
    {
        const std::uint32_t bits = kv::load32(p + at, le);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
};

EventDetect::ParamRecord makeDefaults()
{
    EventDetect::ParamRecord r{};
    Field w{r.data(), true};
    w.i16(0, 4);
    w.i16(2, 0);
    w.f32(4, 100);
    for (int k = 0; k < 4; ++k) {
        const std::size_t b = 8 + 48 * std::size_t(k);
        w.i16(b, k == 0 ? 1 : 0);
        w.f32(b + 2, 1);
        w.f32(b + 6, 2);
        w.f32(b + 10, 2);
        w.f32(b + 14, 0);
        w.i16(b + 18, 0xF000);
    }
    w.i16(200, 3);
    w.i16(202, 3);
    w.f32(206, 0);
    w.i32(210, 1);
    w.f32(214, 1);
    w.i32(228, 100);
    w.f32(236, 1);
    w.f32(240, 0.9999);
    w.f32(248, 0.6);
    return r;
}

// The samples of a range, read block by block through the source's block access.
class Blocks {
public:
    static constexpr std::int64_t kSize = 4096;
    Blocks(const EventDetect& d, std::int64_t first, std::int64_t last)
        : d_(d), array_(d.sampleArray()), next_(std::max<std::int64_t>(first, 0)), last_(last)
    {
        if (array_)
            last_ = std::min(last_, d.pointCount() - 1);
    }
    bool next()
    {
        if (next_ > last_)
            return false;
        begin = next_;
        count = std::min(kSize, last_ - next_ + 1);
        if (array_) {
            values_ = array_ + begin;  // read in place
            any = false;
        } else {
            values_ = buffer_;
            any = d_.sampleBlock(begin, count, buffer_, excluded_);
        }
        next_ += count;
        return true;
    }
    bool excluded(std::int64_t k) const { return any && excluded_[k]; }
    const float& value(std::int64_t k) const { return values_[k]; }
    std::int64_t begin = 0, count = 0;
    bool any = false;

private:
    const EventDetect& d_;
    const float* array_;
    std::int64_t next_, last_;
    const float* values_ = nullptr;
    float buffer_[kSize];
    std::uint8_t excluded_[kSize];
};

// The blocks of first..last, as Blocks splits them from first (block j
// starts at first + j * kSize), and their number.
std::int64_t blockCount(std::int64_t first, std::int64_t last)
{
    first = std::max<std::int64_t>(first, 0);
    return last >= first ? (last - first) / Blocks::kSize + 1 : 0;
}

// Long ranges of a source that can be read from several threads go to every
// processor in runs of this many blocks; shorter ones stay on the caller's.
constexpr std::int64_t kBlocksPerJob = 16;

bool readsConcurrently(const EventDetect& d) { return d.sampleArray() != nullptr || d.readyForConcurrentReads(); }

// Calls f(j, b) for every block b of first..last, j its index: in order on the
// caller's thread, or in runs of blocks on all processors when parallel is
// true and the range is long. f writes only what belongs to block j.
template <class F>
void eachBlock(const EventDetect& d, std::int64_t first, std::int64_t last, bool parallel, F&& f)
{
    first = std::max<std::int64_t>(first, 0);
    const std::int64_t count = blockCount(first, last);
    const std::int64_t jobs = (count + kBlocksPerJob - 1) / kBlocksPerJob;
    if (!parallel || jobs < 2 || kv::dispatch::concurrency() < 2) {
        std::size_t j = 0;
        for (Blocks b(d, first, last); b.next(); ++j)
            f(j, b);
        return;
    }
    kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t job) {
        const std::int64_t j0 = std::int64_t(job) * kBlocksPerJob, j1 = std::min(count, j0 + kBlocksPerJob);
        std::size_t j = std::size_t(j0);
        for (Blocks b(d, first + j0 * Blocks::kSize, std::min(last, first + j1 * Blocks::kSize - 1)); b.next(); ++j)
            f(j, b);
    });
}

// Sums of x and x^2 in four lanes, so that the additions do not wait on one another.
struct Moments {
    double sum[4] = {0, 0, 0, 0}, sq[4] = {0, 0, 0, 0};
    std::int64_t n = 0;
    // Adds the values that take(k, x) gives for k = 0 .. count - 1 (it answers
    // whether sample k counts and sets its value x), sample k in lane k mod 4.
    template <class Take>
    void addBlock(std::int64_t count, Take take)
    {
        double s0 = sum[0], s1 = sum[1], s2 = sum[2], s3 = sum[3];
        double q0 = sq[0], q1 = sq[1], q2 = sq[2], q3 = sq[3];
        std::int64_t c = 0;
        double x;
        std::int64_t k = 0;
        // Without branches: a sample that does not count adds zeros.
        auto lane = [&](std::int64_t j, double& sj, double& qj) {
            const bool t = take(j, x);
            const double w = t ? x : 0.0;
            sj += w;
            qj += w * w;
            c += std::int64_t(t);
        };
        for (; k + 4 <= count; k += 4) {
            lane(k, s0, q0);
            lane(k + 1, s1, q1);
            lane(k + 2, s2, q2);
            lane(k + 3, s3, q3);
        }
        for (; k < count; ++k)
            if (take(k, x)) {
                double& sk = (k & 3) == 0 ? s0 : (k & 3) == 1 ? s1 : (k & 3) == 2 ? s2 : s3;
                double& qk = (k & 3) == 0 ? q0 : (k & 3) == 1 ? q1 : (k & 3) == 2 ? q2 : q3;
                sk += x;
                qk += x * x;
                ++c;
            }
        sum[0] = s0, sum[1] = s1, sum[2] = s2, sum[3] = s3;
        sq[0] = q0, sq[1] = q1, sq[2] = q2, sq[3] = q3;
        n += c;
    }
    // Every value of v[0 .. count - 1] counts (inside = false), or those within
    // limit of centre (inside = true). The same sums as addBlock, lane by lane
    // in the same order; two lanes to a vector register where there is one.
    void addValues(const float* v, std::int64_t count, bool inside, double centre, double limit)
    {
        addDeviations(v, nullptr, count, inside, centre, limit);
    }
    // The same over v[k] - base[k] (base may be null: v alone), centre 0 for
    // deviations. Values within limit: |x - centre| < limit.
    void addDeviations(const float* v, const float* base, std::int64_t count, bool inside, double centre,
                       double limit)
    {
        std::int64_t k = 0;
#if defined(__SSE2__)
        __m128d s01 = _mm_set_pd(sum[1], sum[0]), s23 = _mm_set_pd(sum[3], sum[2]);
        __m128d q01 = _mm_set_pd(sq[1], sq[0]), q23 = _mm_set_pd(sq[3], sq[2]);
        const __m128d c = _mm_set1_pd(centre), lim = _mm_set1_pd(limit), sign = _mm_set1_pd(-0.0);
        std::int64_t taken = 0;
        // A taken lane's mask is all ones, -1 as an integer: subtracting counts it.
        __m128i c01 = _mm_setzero_si128(), c23 = _mm_setzero_si128();
        for (; k + 4 <= count; k += 4) {
            const __m128 f = _mm_loadu_ps(v + k);
            __m128d x01 = _mm_cvtps_pd(f), x23 = _mm_cvtps_pd(_mm_movehl_ps(f, f));
            if (base) {
                const __m128 g = _mm_loadu_ps(base + k);
                x01 = _mm_sub_pd(x01, _mm_cvtps_pd(g));
                x23 = _mm_sub_pd(x23, _mm_cvtps_pd(_mm_movehl_ps(g, g)));
            }
            if (inside) {
                const __m128d m01 = _mm_cmplt_pd(_mm_andnot_pd(sign, _mm_sub_pd(x01, c)), lim);
                const __m128d m23 = _mm_cmplt_pd(_mm_andnot_pd(sign, _mm_sub_pd(x23, c)), lim);
                c01 = _mm_sub_epi64(c01, _mm_castpd_si128(m01));
                c23 = _mm_sub_epi64(c23, _mm_castpd_si128(m23));
                x01 = _mm_and_pd(m01, x01);
                x23 = _mm_and_pd(m23, x23);
            } else {
                taken += 4;
            }
            s01 = _mm_add_pd(s01, x01);
            s23 = _mm_add_pd(s23, x23);
            q01 = _mm_add_pd(q01, _mm_mul_pd(x01, x01));
            q23 = _mm_add_pd(q23, _mm_mul_pd(x23, x23));
        }
        std::int64_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), c01);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 2), c23);
        taken += lanes[0] + lanes[1] + lanes[2] + lanes[3];
        _mm_storel_pd(&sum[0], s01);
        _mm_storeh_pd(&sum[1], s01);
        _mm_storel_pd(&sum[2], s23);
        _mm_storeh_pd(&sum[3], s23);
        _mm_storel_pd(&sq[0], q01);
        _mm_storeh_pd(&sq[1], q01);
        _mm_storel_pd(&sq[2], q23);
        _mm_storeh_pd(&sq[3], q23);
        n += taken;
#endif
        const std::int64_t done = k;
        addBlock(count - done, [&](std::int64_t j, double& x) {
            x = base ? double(v[done + j]) - double(base[done + j]) : double(v[done + j]);
            return !inside || std::abs(x - centre) < limit;
        });
    }
    double total() const { return (sum[0] + sum[1]) + (sum[2] + sum[3]); }
    double squares() const { return (sq[0] + sq[1]) + (sq[2] + sq[3]); }
};

// The sums of a range kept block by block and added up in block order, so
// that they are the same however many processors summed the blocks.
struct BlockMoments {
    std::vector<Moments> blocks;
    std::int64_t n = 0;
    double sum = 0, sq = 0;
    explicit BlockMoments(std::int64_t count) : blocks(std::size_t(std::max<std::int64_t>(count, 0))) {}
    void addUp()
    {
        for (const Moments& m : blocks) {
            n += m.n;
            sum += m.total();
            sq += m.squares();
        }
    }
    // The population standard deviation (0 without samples), mean on request.
    double deviation(double* mean = nullptr) const
    {
        if (mean)
            *mean = n ? sum / double(n) : 0;
        return n ? std::sqrt(std::max(0.0, (sq - sum * sum / double(n)) / double(n))) : 0;
    }
};

} // namespace

// ---------------------------------------------------------------- events

double EventDetect::Unit::value() const
{
    if (manual)
        return manualValueOverride != 0 ? double(manualValueOverride) : double(manualAmplitude);
    return valueOverride != 0 ? double(valueOverride) : double(amplitude);
}

void EventDetect::Unit::write(std::uint8_t* out) const
{
    std::memset(out, 0, kUnitSize);
    Field w{out, true};
    out[0] = detected;
    out[1] = manual;
    w.i32(4, valueOverride);
    w.i32(8, manualValueOverride);
    w.i32(12, peakIndex);
    w.i32(16, startIndex);
    w.i32(20, endIndex);
    w.i32(24, peakIndexAdjusted);
    w.i32(28, startIndexAdjusted);
    w.i32(32, endIndexAdjusted);
    w.f32(40, amplitude);
    w.f32(44, manualAmplitude);
    w.f32(52, area);
    w.f32(56, thresholdScale);
}

EventDetect::Unit EventDetect::Unit::read(const std::uint8_t* in)
{
    const ConstField r{in, true};
    Unit u;
    u.detected = in[0];
    u.manual = in[1];
    u.valueOverride = r.i32(4);
    u.manualValueOverride = r.i32(8);
    u.peakIndex = r.i32(12);
    u.startIndex = r.i32(16);
    u.endIndex = r.i32(20);
    u.peakIndexAdjusted = r.i32(24);
    u.startIndexAdjusted = r.i32(28);
    u.endIndexAdjusted = r.i32(32);
    u.amplitude = r.f32(40);
    u.manualAmplitude = r.f32(44);
    u.area = r.f32(52);
    u.thresholdScale = r.f32(56);
    return u;
}

// ---------------------------------------------------------------- parameters

EventDetect::ParamRecord& EventDetect::defaultParams()
{
    static ParamRecord r = makeDefaults();
    return r;
}

EventDetect::DialogBlock& EventDetect::dialogSettings()
{
    static DialogBlock b{};
    return b;
}

void EventDetect::addPreferenceRecord()
{
    static_assert(kParamRecordSize == kEventDefaultsSize && kDialogBlockSize == kEventDialogSize);
    PreferenceRecord r;
    r.id = 2120;
    r.size = kEventRecordSize;
    r.rule = PrefRecordRule::ZeroExtendOrCut;
    r.write = [](kv::Bytes& block) {
        std::uint8_t defaults[kEventDefaultsSize], dialog[kEventDialogSize];
        std::memcpy(defaults, defaultParams().data(), kEventDefaultsSize);
        std::memcpy(dialog, dialogSettings().data(), kEventDialogSize);
        block = eventDetectionRecord(defaults, dialog);
        return true;
    };
    r.read = [](const kv::Bytes& block) {
        std::uint8_t defaults[kEventDefaultsSize], dialog[kEventDialogSize];
        readEventDetectionRecord(block, defaults, dialog);
        std::memcpy(defaultParams().data(), defaults, kEventDefaultsSize);
        std::memcpy(dialogSettings().data(), dialog, kEventDialogSize);
    };
    ::addPreferenceRecord(std::move(r));
}

EventDetect::EventDetect()
{
    for (int k = 0; k < 4; ++k)
        sets[k].index = k;
    paramsFromRecord(defaultParams().data(), true);
}

EventDetect::~EventDetect()
{
    if (infoWindowForget())
        infoWindowForget()(this);
}

EventDetect::DialogRunner& EventDetect::dialogRunner()
{
    static DialogRunner r;
    return r;
}

EventDetect::IgorExporter& EventDetect::igorExporter()
{
    static IgorExporter e;
    return e;
}

std::function<std::string(const EventDetect&, int)>& EventDetect::eventsTable()
{
    // A set without events has no table, so texts and exports pass over it.
    static std::function<std::string(const EventDetect&, int)> f = [](const EventDetect& d, int set) {
        const Set& s = d.sets[set];
        return s.events.empty() ? std::string() : eventsTableText(d, s);
    };
    return f;
}

std::function<void(const EventDetect*)>& EventDetect::infoWindowForget()
{
    static std::function<void(const EventDetect*)> f;
    return f;
}

std::function<void(EventDetect*)>& EventDetect::infoWindowRefresh()
{
    static std::function<void(EventDetect*)> f;
    return f;
}

std::function<const EventDetect*()>& EventDetect::infoWindowSubject()
{
    static std::function<const EventDetect*()> f;
    return f;
}

std::optional<kv::host::PasteboardWriter> EventDetect::ownerPasteboardItem() const
{
    return std::nullopt;
}

int EventDetect::openDialog(int mode, kv::host::Window* passThrough, int showApplyAll, void*)
{
    if (!dialogRunner())
        return kStatusNotSupported;
    ++dialogsWaiting;
    struct Ended {
        int& waiting;
        ~Ended() { --waiting; }
    } ended{dialogsWaiting};
    return dialogRunner()(*this, mode & 0xFF, passThrough, showApplyAll);
}

std::string EventDetect::eventsText(int set) const
{
    return eventsTable() && set >= 0 && set < 4 ? eventsTable()(*this, set) : std::string();
}

std::string EventDetect::allSetsText() const
{
    std::string out;
    for (int k = 0; k < 4; ++k) {
        const std::string t = eventsText(k);
        if (!t.empty())
            out += sourceName() + " event detect set[" + std::to_string(k + 1) + "] " + t + "\n";
    }
    return out;
}

rectT<double> EventDetect::traceView(kv::host::View** view) const
{
    if (view)
        *view = nullptr;
    return rectT<double>();
}

std::int64_t EventDetect::firstVisibleSample() const
{
    return sampleAtTime(visibleTimeRange().x * 1000);
}

std::int64_t EventDetect::lastVisibleSample() const
{
    return sampleAtTime(visibleTimeRange().y * 1000);
}

int EventDetect::setTimeRange(double, double)
{
    return kStatusNotSupported;
}

void EventDetect::markChanged()
{
    unsaved = true;
    setNeedsDisplay();
}

int EventDetect::openEnsemble()
{
    return kStatusNotSupported;
}

void EventDetect::nextEvent()
{
    const Set& s = sets[std::clamp(currentSet, 0, 3)];
    ++currentEvent;
    if (currentEvent >= std::int32_t(s.events.size()))
        currentEvent = 0;
}

void EventDetect::previousEvent()
{
    const Set& s = sets[std::clamp(currentSet, 0, 3)];
    if (currentEvent < 1)
        currentEvent = std::int32_t(s.events.size()) - 1;
    else
        --currentEvent;
}

std::string EventDetect::eventCountText() const
{
    return " / " + std::to_string(sets[std::clamp(currentSet, 0, 3)].events.size());
}

void EventDetect::clearResult()
{
    hasResult = false;
    if (infoWindowForget())
        infoWindowForget()(this);
}

double EventDetect::timeForSampleCount(std::int64_t n) const
{
    const std::int64_t count = sampleCount();
    if (count < 3)
        return 0;
    const std::int64_t m = std::min<std::int64_t>(count, 10);
    return double(n) * (timeForSample(m - 1) - timeForSample(1)) / double(m - 2);
}

void EventDetect::setToBlock(const Set& s, std::uint8_t* b, bool native) const
{
    Field w{b, native};
    w.i16(0, s.enabled ? 1 : 0);
    w.f32(2, s.threshold);
    w.f32(6, s.minWidthMs);
    w.f32(10, s.slopeWindowMs);
    w.f32(14, s.endLevel);
    w.i16(18, s.colour[0]);
    w.i16(20, s.colour[1]);
    w.i16(22, s.colour[2]);
    w.f32(24, s.peakAvgBeforeMs);
    w.f32(28, s.peakAvgAfterMs);
    w.f32(32, s.spareMs);
    w.i16(36, s.hysteresis ? 1 : s.relative ? 2 : 0);
}

void EventDetect::setFromBlock(Set& s, const std::uint8_t* b, bool native)
{
    const ConstField r{b, native};
    s.enabled = r.i16(0) != 0;
    s.threshold = r.f32(2);
    s.minWidthMs = r.f32(6);
    s.slopeWindowMs = r.f32(10);
    s.endLevel = r.f32(14);
    s.colour[0] = r.u16(18);
    s.colour[1] = r.u16(20);
    s.colour[2] = r.u16(22);
    s.peakAvgBeforeMs = r.f32(24);
    s.peakAvgAfterMs = r.f32(28);
    s.spareMs = r.f32(32);
    const int mode = r.i16(36);
    s.hysteresis = mode == 1;
    s.relative = mode == 2;
}

std::optional<bool> EventDetect::recordIsNative(const std::uint8_t* record)
{
    switch (kv::load16(record, true)) {
    case 4: return true;
    case 1024: return false;
    default: return std::nullopt;
    }
}

void EventDetect::paramsToRecord(std::uint8_t* record, bool native) const
{
    std::memset(record, 0, kParamRecordSize);
    Field w{record, native};
    w.i16(0, 4);
    w.i16(2, channel);
    w.f32(4, baseline.windowMs);
    for (int k = 0; k < 4; ++k)
        setToBlock(sets[k], record + 8 + 48 * k, native);
    w.i16(200, displayFlags);
    w.i16(202, originAtTraceStart ? 1 : 0);
    w.f32(206, baseline.fixedValue);
    w.i32(210, rateBinMs);
    w.f32(214, rateDivisor);
    w.i16(220, trace);
    w.i16(222, baseline.method);
    w.f32(224, baseline.noiseSD);
    w.i32(228, baseline.iterations);
    w.i16(232, baseline.twoPass ? 1 : 0);
    w.f32(236, baseline.smoothFactor);
    w.f32(240, baseline.weight);
    w.i16(244, baseline.autoExclude ? 1 : 0);
    w.f32(248, baseline.excludeFraction);
}

void EventDetect::paramsFromRecord(const std::uint8_t* record, bool native)
{
    const ConstField r{record, native};
    channel = r.i16(2);
    baseline.windowMs = r.f32(4);
    for (int k = 0; k < 4; ++k)
        setFromBlock(sets[k], record + 8 + 48 * k, native);
    displayFlags = r.i16(200);
    const std::int16_t options = r.i16(202);
    originAtTraceStart = (options & 1) != 0;
    baseline.fixedValue = r.f32(206);
    rateBinMs = r.i32(210);
    rateDivisor = r.f32(214);
    trace = r.i16(220);
    baseline.method = (options & 2) != 0 ? 3 : r.u16(222);
    baseline.noiseSD = r.f32(224);
    baseline.iterations = r.i32(228);
    baseline.twoPass = r.i16(232) != 0;
    const float smooth = r.f32(236);
    baseline.smoothFactor = smooth <= 0 ? 1.0 : double(smooth);
    baseline.weight = r.f32(240);
    baseline.autoExclude = r.i16(244) != 0;
    baseline.excludeFraction = r.f32(248);
    hasResult = unsaved = false;
}

void EventDetect::resetScan(Set& s)
{
    s.events.clear();
    s.events.shrink_to_fit();
    s.inEvent = false;
    s.minWidthSamples = samplesForTime(s.minWidthMs);
    s.slopeSamples = std::int32_t(samplesForTime(s.slopeWindowMs));
    s.gapSamples = std::max<std::int64_t>(samplesForTime(s.endLevel), 0);
}

void EventDetect::resetScanAll()
{
    for (Set& s : sets)
        resetScan(s);
}

// ---------------------------------------------------------------- binary image

void EventDetect::toBinary(std::vector<std::uint8_t>& out) const
{
    std::size_t total = kParamRecordSize + 16;
    for (const Set& s : sets)
        total += kUnitSize * s.events.size();
    out.assign(total, 0);
    paramsToRecord(out.data(), true);
    std::size_t at = kParamRecordSize;
    for (const Set& s : sets) {
        kv::store32(out.data() + at, std::uint32_t(s.events.size()), true);
        at += 4;
        for (const Unit& u : s.events) {
            u.write(out.data() + at);
            at += kUnitSize;
        }
    }
}

int EventDetect::fromBinary(const std::uint8_t* bytes, std::size_t length)
{
    if (!bytes || length < kParamRecordSize)
        return kStatusError;
    paramsFromRecord(bytes, true);
    for (Set& s : sets)
        s.events.clear();
    const std::int16_t k = std::int16_t(kv::load16(bytes, true));
    if (k <= 0) {
        hasResult = true;
        return 0;
    }
    std::size_t at = kParamRecordSize;
    int st = 0;
    for (int i = 0; i < std::min<int>(k, 4) && st == 0; ++i) {
        if (length - at < 4) {
            st = kStatusError;
            break;
        }
        const std::int32_t n = std::int32_t(kv::load32(bytes + at, true));
        at += 4;
        if (n <= 0)
            continue;
        if (std::uint64_t(n) * kUnitSize > length - at) {
            st = kStatusError;
            break;
        }
        sets[i].events.reserve(std::size_t(n));
        for (std::int32_t e = 0; e < n; ++e, at += kUnitSize)
            sets[i].events.push_back(Unit::read(bytes + at));
    }
    if (st != 0) {
        for (Set& s : sets)
            s.events.clear();
        hasResult = false;
        return st;
    }
    hasResult = true;
    return 0;
}

namespace {

// The save panel of an export under "<source> event detect": 0 with the
// chosen path, or the panel's status.
int chooseExportPath(const EventDetect& d, const char* title, const char* message, const std::string& folder,
                     std::string& path)
{
    fileT::savePanelRequestT request;
    const kv::Url where = kv::fileUrl(folder, true);
    const int st = fileT::runSavePanel(request, folder.empty() ? nullptr : &where, kv::Value(),
                                       d.sourceName() + " event detect", title, message, "");
    if (st != 0)
        return st;
    const std::optional<std::string> p = request.file.url ? kv::filePathOfUrl(*request.file.url) : std::nullopt;
    if (!p)
        return kStatusError;
    path = *p;
    return 0;
}

// The old file stays whole until the new one is complete; 256 with the
// sentence when it cannot be written.
int writeExport(const std::string& path, const std::uint8_t* bytes, std::size_t n)
{
    if (const int e = kv::writeFileAtomically(path, bytes, n); e != 0) {
        if (e == kv::kErrnoMessageStored)
            return kStatusMessageStored;  // refused, with the sentence that says why
        errorf("Could not write the file (%@).", kv::lastPathComponent(path));
        return kStatusError;
    }
    return 0;
}

}  // namespace

int EventDetect::shownStatus(int exportStatus)
{
    if (exportStatus == kStatusError && !lastErrorMessage().empty())
        return kStatusMessageStored;
    return int(failureWithMessage(exportStatus));
}

int EventDetect::exportBinary()
{
    storePendingText(std::string());  // a sentence stored from here on is this export's
    std::vector<std::uint8_t> bytes;
    toBinary(bytes);
    std::string path;
    if (const int st = chooseExportPath(*this, "Export to a binary file", "Export detected events as a binary file.", "", path))
        return st;
    if (const int st = writeExport(path, bytes.data(), bytes.size()))
        return st;
    unsaved = false;
    return 0;
}

int EventDetect::exportTextFiles()
{
    storePendingText(std::string());  // a sentence stored from here on is this export's
    std::string path;
    // The text files start beside the recording, as the record's other exports do.
    if (const int st = chooseExportPath(*this, "Export to text files",
                                        "Export detected events as text file(s).  '.txt' is added.",
                                        sourceFolder(), path))
        return st;
    // The set number goes before the ".txt" a typed name may end with: "ev1.txt"
    // gives ev1.1.txt, as "ev1" does.
    if (::strcasecmp(kv::pathExtensionOf(kv::lastPathComponent(path)).c_str(), "txt") == 0)
        path.resize(path.size() - 4);
    for (int i = 0; i < 4; ++i) {
        const std::string table = eventsText(i);
        if (table.empty())
            continue;
        const std::string file = path + "." + std::to_string(i + 1) + ".txt";
        if (const int st = writeExport(file, reinterpret_cast<const std::uint8_t*>(table.data()), table.size()))
            return st;
    }
    return 0;
}

int EventDetect::importBinary()
{
    kv::PanelOptions panel;
    panel.isOpenPanel = true;
    panel.message = "Choose Event Detect data file.";
    const auto chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty())
        return kStatusCancelled;
    const std::string& path = chosen->front();
    std::vector<std::uint8_t> bytes;
    // A detection of 2^31 events per set is far beyond any file this reads.
    const int e = kv::readWholeFile(path, bytes, std::int64_t(1) << 34);
    unsaved = false;
    if (e != 0 || bytes.empty())
        return errorf("File (%@) is empty!", kv::lastPathComponent(path));
    return fromBinary(bytes.data(), bytes.size());
}

// ---------------------------------------------------------------- baseline and noise

void EventDetect::resetBaseline()
{
    for (Set& s : sets)
        s.ownBaseline.clear();
    baseline.excludedRanges.clear();
    if (baseline.method == 3) {
        baseline.values.clear();
        return;
    }
    const std::size_t n = std::size_t(std::max<std::int64_t>(pointCount(), 0));
    constexpr std::size_t kStretch = std::size_t(1) << 16;
    if (baseline.values.size() == n && n >= 16 * kStretch) {
        // A long baseline of the same length cleared on every processor.
        float* v = baseline.values.data();
        kv::dispatch::parallelFor((n + kStretch - 1) / kStretch, [&](std::size_t p) {
            std::fill(v + p * kStretch, v + std::min(n, (p + 1) * kStretch), 0.0f);
        });
    } else {
        baseline.values.assign(n, 0.0f);
    }
    baseline.windowSamples = samplesForTime(baseline.windowMs);
}

bool EventDetect::sampleBlock(std::int64_t first, std::int64_t n, float* values, std::uint8_t* excluded) const
{
    bool any = false;
    for (std::int64_t k = 0; k < n; ++k) {
        const bool ex = isSampleExcluded(first + k);
        excluded[k] = ex ? 1 : 0;
        any = any || ex;
        values[k] = ex ? 0.0f : sampleValue(first + k);
    }
    return any;
}

std::vector<float> EventDetect::gatherSamples(std::int64_t first, std::int64_t last) const
{
    std::vector<float> out;
    if (last < first)
        return out;
    out.resize(std::size_t(last - first + 1));
    bool valid = false;
    float lastValid = 0;
    std::size_t leading = 0;
    for (Blocks b(*this, first, last); b.next();)
        for (std::int64_t k = 0; k < b.count; ++k) {
            if (!b.excluded(k)) {
                lastValid = b.value(k);
                if (!valid)
                    std::fill(out.begin(), out.begin() + std::ptrdiff_t(leading), lastValid);
                valid = true;
            } else if (!valid) {
                ++leading;
            }
            out[std::size_t(b.begin + k - first)] = lastValid;
        }
    return out;
}

float EventDetect::noiseLevel(bool useRawValues, std::int64_t first, std::int64_t last, const double* clip,
                              const bool* sign, double* mean) const
{
    if (last < 1)
        last = sampleCount() - 1;
    const bool parallel = readsConcurrently(*this);
    if (useRawValues || baseline.method == 3) {
        const double fixed = baseline.fixedValue;
        // Without a clip every sample counts (no limit excludes anything).
        const double limit = clip ? *clip : INFINITY;
        BlockMoments m(blockCount(first, last));
        eachBlock(*this, first, last, parallel, [&](std::size_t j, const Blocks& b) {
            if (b.any)
                m.blocks[j].addBlock(b.count, [&](std::int64_t k, double& x) {
                    x = b.value(k);
                    return !b.excluded(k) && (!clip || std::abs(x - fixed) < limit);
                });
            else
                m.blocks[j].addValues(&b.value(0), b.count, clip != nullptr, fixed, limit);
        });
        m.addUp();
        return float(m.deviation(mean));
    }
    const std::int64_t from = first + (baseline.method <= 1 ? baseline.windowSamples : 0);
    const auto& ranges = baseline.excludedRanges;
    const std::int64_t end = std::min<std::int64_t>(last, std::int64_t(baseline.values.size()) - 1);
    const float* base = baseline.values.data();
    const double limit = clip ? *clip : 0;
    BlockMoments m(blockCount(from, end));
    eachBlock(*this, from, end, parallel, [&](std::size_t j, const Blocks& b) {
        // The first excluded range that does not end before the block.
        std::size_t r = std::size_t(std::lower_bound(ranges.begin(), ranges.end(), b.begin,
                                                     [](const auto& e, std::int64_t at) { return e.second < at; }) -
                                    ranges.begin());
        // Past the excluded ranges, in a block without skipped samples and
        // with no sign asked for, the deviations go in as they are.
        const bool clear = r == ranges.size() || ranges[r].first > b.begin + b.count - 1;
        if (!b.any && !sign && clear) {
            m.blocks[j].addDeviations(&b.value(0), base + b.begin, b.count, clip != nullptr, 0.0, limit);
            return;
        }
        m.blocks[j].addBlock(b.count, [&](std::int64_t k, double& x) {
            const std::int64_t i = b.begin + k;
            while (r < ranges.size() && ranges[r].second < i)
                ++r;
            if ((r < ranges.size() && i >= ranges[r].first) || b.excluded(k))
                return false;
            x = double(b.value(k)) - base[i];
            return (!clip || std::abs(x) < limit) && (!sign || (x > 0) == *sign);
        });
    });
    m.addUp();
    return float(m.deviation(mean));
}

float EventDetect::setBaselineAt(const Set& s, std::int64_t i) const
{
    if (baseline.method == 3)
        return float(baseline.fixedValue);
    const std::vector<float>& a = s.ownBaseline.empty() ? baseline.values : s.ownBaseline;
    return i >= 0 && std::size_t(i) < a.size() ? a[std::size_t(i)] : 0.0f;
}

namespace {

// Penalised least-squares baselines: (W + lambda D'D) z = W y, reweighted.
bool leastSquaresBaseline(std::vector<double>& y, int iterations, double lambda, double p, bool reweighted)
{
    const int n = int(y.size());
    if (n < 3 || iterations < 1)
        return false;
    // lambda D'D is pentadiagonal: row j of D holds 1, -2, 1 at columns j, j+1, j+2,
    // so (D'D)(i, k) sums d(r, i) d(r, k) over the rows r that reach both columns.
    auto dtd = [n](int i, int k) {
        static const double c[3] = {1, -2, 1};
        double v = 0;
        for (int r = std::max(0, std::max(i, k) - 2); r <= std::min(n - 3, std::min(i, k)); ++r)
            v += c[i - r] * c[k - r];
        return v;
    };
    // The band written column by column straight into the compressed storage,
    // rows in increasing order: the matrix a list of (row, column, value) entries
    // would give, without sorting the list into place. The diagonal entries
    // are noted where each iteration puts lambda (D'D)(j, j) + w(j).
    Eigen::SparseMatrix<double> A(n, n);
    std::int64_t nonZeros = 0;
    for (int k = 0; k < n; ++k)
        nonZeros += std::min(n - 1, k + 2) - std::max(0, k - 2) + 1;
    A.resizeNonZeros(Eigen::Index(nonZeros));
    std::vector<double*> diagonal(static_cast<std::size_t>(n));
    std::vector<double> penalty(static_cast<std::size_t>(n));
    {
        int* outer = A.outerIndexPtr();
        int* inner = A.innerIndexPtr();
        double* value = A.valuePtr();
        int at = 0;
        for (int k = 0; k < n; ++k) {
            outer[k] = at;
            for (int i = std::max(0, k - 2); i <= std::min(n - 1, k + 2); ++i, ++at) {
                inner[at] = i;
                value[at] = lambda * dtd(i, k) + (i == k ? 1.0 : 0.0);
                if (i == k)
                    diagonal[std::size_t(k)] = value + at;
            }
            penalty[std::size_t(k)] = lambda * dtd(k, k);
        }
        outer[n] = at;
    }
    Eigen::Map<Eigen::VectorXd> Y(y.data(), n);
    Eigen::VectorXd w = Eigen::VectorXd::Ones(n), z(n);
    // The pattern is the same in every iteration: it is analysed once.
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver;
    solver.analyzePattern(A);
    for (int it = 0; it < iterations; ++it) {
        if (it > 0)
            for (int j = 0; j < n; ++j)
                *diagonal[std::size_t(j)] = penalty[std::size_t(j)] + w[j];
        solver.factorize(A);
        if (solver.info() != Eigen::Success)
            return false;
        z = solver.solve(w.cwiseProduct(Y));
        if (solver.info() != Eigen::Success || !z.allFinite())
            return false;
        if (!reweighted) {
            for (int j = 0; j < n; ++j)
                w[j] = Y[j] > z[j] ? p : 1 - p;
            continue;
        }
        const Eigen::VectorXd d = Y - z;
        double sum = 0, sq = 0;
        int count = 0;
        for (int j = 0; j < n; ++j)
            if (d[j] < 0) {
                sum += d[j];
                sq += d[j] * d[j];
                ++count;
            }
        if (count < 2)
            return false;
        const double m = sum / count, sd = std::sqrt(std::max(0.0, sq / count - m * m));
        if (!(sd > 0))
            return false;
        Eigen::VectorXd wn(n);
        for (int j = 0; j < n; ++j) {
            wn[j] = 1 / (1 + std::exp(2 * (d[j] - (2 * sd - m)) / sd));
            if (std::isnan(wn[j]))
                return false;
        }
        const bool done = (w - wn).norm() / w.norm() < p;
        w = wn;
        if (done)
            break;
    }
    for (int j = 0; j < n; ++j)
        y[std::size_t(j)] = z[j];
    return true;
}

} // namespace

namespace {

// The moving mean's window: the last W accepted values as whole multiples
// of unit in a ring, and their sum. The sum is exact, so it depends only on
// the values in the window, never on the order they were added in: a window
// started anywhere holds the same sum as the one carried from the start of
// the segment once it holds the same values.
struct MeanWindow {
    std::vector<std::int64_t> ring;
    std::int64_t sum = 0, count = 0;
    std::size_t slot = 0;
    double est = 0, unit = 0, perUnit = 0;

    void accept(double y)
    {
        const std::int64_t u = std::int64_t(y * perUnit);
        if (count < std::int64_t(ring.size()))
            ++count;
        else
            sum -= ring[slot];
        ring[slot] = u;
        if (++slot == ring.size())
            slot = 0;
        sum += u;
        est = double(sum) * unit / double(count);
    }
    bool sameAs(const MeanWindow& o) const
    {
        return sum == o.sum && count == o.count && slot == o.slot && ring == o.ring;
    }
};

// The moving-mean baseline (method 1) of first..last into out, for finite
// samples whose largest magnitude is top; firstValue stands for an excluded
// first sample. A value beyond limit from the mean once the window is full,
// and an excluded one, is taken as the mean.
//
// Long ranges of a source read from several threads are cut into one chunk
// per processor. The window arriving at a chunk depends on the replacements
// before it, so each chunk starts its own window 32 windows early; such a
// window soon holds the same values as the one carried from the start (the
// replaced values lose their difference a window at a time), and from there
// the two go on alike. A chunk whose early window is not yet the carried one
// at its first sample is run again from the carried window: the result is
// always that of one pass from the start.
void movingMean(const EventDetect& d, std::int64_t first, std::int64_t last, std::int64_t W, double limit, float top,
                std::optional<double> firstValue, float* out)
{
    MeanWindow start;
    start.ring.assign(std::size_t(W), 0);
    // |values| < 2^e, so |sum| < W * 2^bits < 2^62.
    const int e = top > 0 ? std::ilogb(top) + 2 : 0;
    const int bits = 62 - int(std::bit_width(std::uint64_t(W)));
    start.unit = std::ldexp(1.0, e - bits);
    start.perUnit = std::ldexp(1.0, bits - e);
    auto run = [&](MeanWindow& w, std::int64_t from, std::int64_t to, bool write) {
        for (Blocks b(d, from, to); b.next();) {
            std::int64_t k = 0;
            for (; k < b.count && (b.any || w.count < W); ++k) {
                const std::int64_t i = b.begin + k;
                double y;
                if (b.excluded(k)) {
                    y = i == first && firstValue ? *firstValue : w.est;
                } else {
                    y = b.value(k);
                    if (w.count >= W && std::abs(y - w.est) > limit)
                        y = w.est;
                }
                w.accept(y);
                if (write)
                    out[i] = float(w.est);
            }
            if (k == b.count)
                continue;
            // A full window over samples none of which is excluded: the same
            // steps as accept, the window's state in locals.
            const float* v = &b.value(0);
            float* o = out + b.begin;
            std::int64_t* ring = w.ring.data();
            std::int64_t sum = w.sum;
            std::size_t slot = w.slot;
            double est = w.est;
            const double unit = w.unit, perUnit = w.perUnit, count = double(w.count);
            for (; k < b.count; ++k) {
                double y = v[k];
                // A branch, not a select: the mean waits on a division,
                // which a select would put on the sum's chain of additions.
                if (std::abs(y - est) > limit) [[unlikely]] {
                    y = est;
#if defined(__GNUC__)
                    __asm__("" : "+x"(y));
#endif
                }
                const std::int64_t u = std::int64_t(y * perUnit);
                sum += u - ring[slot];
                ring[slot] = u;
                if (++slot == w.ring.size())
                    slot = 0;
                est = double(sum) * unit / count;
                if (write)
                    o[k] = float(est);
            }
            w.sum = sum;
            w.slot = slot;
            w.est = est;
        }
    };
    const std::int64_t n = last - first + 1, early = 32 * W;
    const std::int64_t chunks =
        readsConcurrently(d) ? std::min<std::int64_t>(kv::dispatch::concurrency(), n / std::max<std::int64_t>(4 * early, 1 << 16))
                             : 1;
    if (chunks < 2) {
        run(start, first, last, true);
        return;
    }
    std::vector<std::int64_t> at(std::size_t(chunks) + 1);
    for (std::int64_t p = 0; p <= chunks; ++p)
        at[std::size_t(p)] = first + n * p / chunks;
    std::vector<MeanWindow> guessed(static_cast<std::size_t>(chunks)), ended(static_cast<std::size_t>(chunks));
    std::vector<std::uint8_t> exact(std::size_t(chunks), 0);
    kv::dispatch::parallelFor(std::size_t(chunks), [&](std::size_t p) {
        const std::int64_t from = std::max(first, at[p] - early);
        MeanWindow w = start;
        w.slot = std::size_t((from - first) % W);
        if (from < at[p])
            run(w, from, at[p] - 1, false);
        exact[p] = from == first ? 1 : 0;
        if (!exact[p])
            guessed[p] = w;
        run(w, at[p], at[p + 1] - 1, true);
        ended[p] = std::move(w);
    });
    MeanWindow carried = std::move(ended[0]);
    for (std::size_t p = 1; p < std::size_t(chunks); ++p) {
        if (exact[p] || guessed[p].sameAs(carried))
            carried = std::move(ended[p]);
        else
            run(carried, at[p], at[p + 1] - 1, true);
    }
}

} // namespace

int EventDetect::estimateBaseline(std::int64_t first, std::int64_t last)
{
    if (!isLoaded())
        return kStatusError;
    last = std::min(last, sampleCount() - 1);
    if (first > last || baseline.method == 3)
        return 0;
    if (baseline.values.empty() || std::size_t(last) >= baseline.values.size() || first < 0)
        return kStatusError;
    float* out = baseline.values.data();
    const bool upward = sets[0].threshold >= 0;
    switch (baseline.method) {
    case 0:
    case 1: {
        const std::int64_t W = baseline.windowSamples;
        if (W <= 0)
            return 0;
        double mu = 0;
        const float s = noiseLevel(true, first, last, nullptr, nullptr, &mu);
        // The spread of the values within 2 s of their mean; with it the
        // largest magnitude of the samples and whether all are finite.
        BlockMoments m(blockCount(first, last));
        std::vector<float> tops(m.blocks.size(), 0.0f);
        std::vector<std::uint8_t> finite(m.blocks.size(), 1);
        eachBlock(*this, first, last, readsConcurrently(*this), [&](std::size_t j, const Blocks& b) {
            float top = 0;
            bool ok = true;
            if (b.any) {
                m.blocks[j].addBlock(b.count, [&](std::int64_t k, double& x) {
                    x = b.value(k);
                    return !b.excluded(k) && std::abs(x - mu) < 2.0 * s;
                });
                for (std::int64_t k = 0; k < b.count; ++k)
                    if (!b.excluded(k)) {
                        const float a = std::abs(b.value(k));
                        ok = ok && a <= FLT_MAX;
                        top = std::max(top, a);
                    }
            } else {
                m.blocks[j].addValues(&b.value(0), b.count, true, mu, 2.0 * s);
                const float* v = &b.value(0);
                for (std::int64_t k = 0; k < b.count; ++k) {
                    const float a = std::abs(v[k]);
                    ok = ok && a <= FLT_MAX;
                    top = std::max(top, a);
                }
            }
            tops[j] = top;
            finite[j] = ok ? 1 : 0;
        });
        m.addUp();
        const double s2 = m.deviation();
        const double limit = 2 * double(float(s2));
        std::optional<double> firstValue;
        if (isSampleExcluded(first)) {
            std::int64_t j = first + 1;
            while (j <= last && isSampleExcluded(j))
                ++j;
            if (j > last)
                return 0;
            firstValue = sampleValue(j);
        }
        if (baseline.method == 1 && std::all_of(finite.begin(), finite.end(), [](std::uint8_t f) { return f != 0; })) {
            movingMean(*this, first, last, W, limit, *std::max_element(tops.begin(), tops.end()), firstValue, out);
            return 0;
        }
        // The line through the window (method 0), and the moving mean of a
        // trace with samples that are not numbers or infinite, in double.
        std::vector<double> ring(std::size_t(W), 0);
        double Sy = 0, Sx = 0, Sxx = 0, Sxy = 0, est = 0, slope = 0, intercept = 0;
        std::int64_t count = 0;
        std::size_t slot = 0;
        const bool line = baseline.method == 0;
        for (Blocks b(*this, first, last); b.next();)
        for (std::int64_t k = 0; k < b.count; ++k) {
            const std::int64_t i = b.begin + k;
            double y;
            const bool full = count >= W;
            const double predicted = line ? slope * double(i + 1) + intercept : est;
            auto replacement = [&] { return line && full ? Sy / double(count) : est; };
            if (b.excluded(k)) {
                y = i == first && firstValue ? *firstValue : replacement();
            } else {
                y = b.value(k);
                if (full && std::abs(y - predicted) > limit)
                    y = replacement();
            }
            const double x = double(i);
            if (count < W) {
                ++count;
            } else {
                const double oy = ring[slot], ox = double(i - W);
                Sy -= oy;
                if (line) {
                    Sx -= ox;
                    Sxx -= ox * ox;
                    Sxy -= ox * oy;
                }
            }
            ring[slot] = y;
            if (++slot == std::size_t(W))
                slot = 0;  // the slot of sample i is (i - first) mod W
            Sy += y;
            if (line) {
                Sx += x;
                Sxx += x * x;
                Sxy += x * y;
            }
            if (!line) {
                est = Sy / double(count);
            } else if (count < W) {
                est = y;
            } else {
                const double n = double(count), den = n * Sxx - Sx * Sx;
                slope = den != 0 ? (n * Sxy - Sx * Sy) / den : 0;
                intercept = (Sy - slope * Sx) / n;
                est = slope * double(i + 1) + intercept;
            }
            out[i] = float(est);
        }
        return 0;
    }
    case 2: {
        const std::vector<float> s = gatherSamples(first, last);
        std::vector<float> c = s;
        const std::size_t n = s.size();
        if (n >= 3)
            for (std::int32_t it = 0; it < baseline.iterations; ++it)
                for (std::size_t k = 1; k + 1 < n; ++k) {
                    const float m = (c[k - 1] + c[k + 1]) / 2;
                    if (upward ? m < c[k] : m > c[k])
                        c[k] = m;
                }
        std::vector<float> r(n);
        for (std::size_t k = 0; k < n; ++k)
            r[k] = s[k] - c[k];
        const float M = percentileOfFloats(r.data(), std::int64_t(n), 50);
        for (std::size_t k = 0; k < n; ++k)
            out[first + std::int64_t(k)] = c[k] + M;
        double sum = 0, sq = 0;
        std::int64_t cnt = 0;
        for (float v : r)
            if (upward ? v <= M : v >= M) {
                sum += v;
                sq += double(v) * v;
                ++cnt;
            }
        baseline.noiseSD = cnt ? float(std::sqrt(std::max(0.0, (sq - sum * sum / double(cnt)) / double(cnt)))) : 0;
        return 0;
    }
    case 4:
    case 5: {
        const std::vector<float> s = gatherSamples(first, last);
        std::vector<double> y(s.begin(), s.end());
        if (!upward)
            for (double& v : y)
                v = -v;
        const double p = std::clamp(baseline.weight, 0.0001, 0.9999);
        const bool ok = leastSquaresBaseline(y, baseline.iterations, baseline.smoothFactor, p, baseline.method == 5);
        for (std::size_t k = 0; k < s.size(); ++k)
            out[first + std::int64_t(k)] = ok ? float(upward ? y[k] : -y[k]) : s[k];
        return 0;
    }
    default: return 0;
    }
}

void EventDetect::findExcludedRanges(std::int64_t first, std::int64_t last)
{
    baseline.excludedRanges.clear();
    if (!baseline.autoExclude || last < first)
        return;
    std::vector<float> x = gatherSamples(first, last);
    FilterSetting smooth;
    smooth.type = 1;
    smooth.option = 10;
    applyFilterSetting(smooth, x.data(), x.data(), std::int64_t(x.size()), 1);
    const auto [mnIt, mxIt] = std::minmax_element(x.begin(), x.end());
    const double mn = *mnIt, mx = *mxIt;
    if (mn == mx)
        return;
    const int bins = 301;
    const double bw = (mx - mn) / 300;
    std::vector<double> cdf(bins, 0);
    for (float v : x)
        cdf[std::size_t(std::min(int((v - mn) / bw), bins - 1))] += 1;
    for (int k = 1; k < bins; ++k)
        cdf[std::size_t(k)] += cdf[std::size_t(k - 1)];
    for (double& v : cdf)
        v /= double(x.size());
    const bool positive = sets[0].threshold >= 0;
    const double frac = baseline.excludeFraction;
    int k0 = -1, step = 1;
    if (positive) {
        for (int k = 0; k < bins; ++k)
            if (cdf[std::size_t(k)] >= frac) {
                k0 = k;
                break;
            }
    } else {
        step = -1;
        for (int k = bins - 1; k >= 0; --k)
            if (cdf[std::size_t(k)] <= 1 - frac) {
                k0 = k;
                break;
            }
    }
    if (k0 < 0)
        return;
    double bestFreq = -1, prevFreq = 0;
    int bestBin = -1;
    bool firstFreq = true;
    int prevBin = -1;
    for (int k = k0 + step; k >= 0 && k < bins; k += step) {
        if (prevBin < 0) {
            prevBin = k;  // the first bin visited is only the reference
            continue;
        }
        const double f = std::abs(cdf[std::size_t(k)] - cdf[std::size_t(prevBin)]);
        if (firstFreq || f > prevFreq) {
            if (f > bestFreq) {
                bestFreq = f;
                bestBin = k;
            }
        }
        firstFreq = false;
        prevFreq = f;
        prevBin = k;
    }
    if (bestBin < 0 || !(bestFreq > 1.0 / 150))
        return;
    const float L = float(mn + bestBin * bw);  // compared with the float samples
    std::int64_t runStart = -1;
    const std::int64_t n = std::int64_t(x.size());
    for (std::int64_t j = 0; j < n; ++j) {
        const bool in = positive ? x[std::size_t(j)] >= L : x[std::size_t(j)] <= L;
        if (in && runStart < 0)
            runStart = j;
        if (!in && runStart >= 0) {
            if (j - runStart >= 11)
                baseline.excludedRanges.emplace_back(first + runStart, first + j - 1);
            runStart = -1;
        }
    }
    if (runStart >= 0)
        baseline.excludedRanges.emplace_back(first + runStart, first + n - 1);
}

// ---------------------------------------------------------------- the scan

void EventDetect::stepSet(Set& s, std::int64_t i, double v, double bl, double noise)
{
    if (!s.enabled)
        return;
    const double d = v - bl;
    const bool pos = s.positive();
    Unit* last = s.events.empty() ? nullptr : &s.events.back();
    auto startEvent = [&] {
        Unit u;
        u.detected = 1;
        u.peakIndex = u.startIndex = u.endIndex = std::int32_t(i);
        u.amplitude = float(d);
        u.thresholdScale = s.relative ? float(noise) : 0.0f;
        s.events.push_back(u);
        s.prevTime = timeForSample(i);
        s.prevDeviation = d;
    };
    auto extend = [&](Unit& e) {
        if (pos ? d >= e.amplitude : d < e.amplitude) {
            e.peakIndex = std::int32_t(i);
            e.amplitude = float(d);
            e.valueOverride = 0;
        }
        const double t = timeForSample(i);
        e.area += float((t - s.prevTime) * (d + s.prevDeviation) / 2);
        s.prevTime = t;
        s.prevDeviation = d;
    };
    if (s.hysteresis) {
        if (s.inEvent && last) {
            const double e = s.endLevel * noise;
            last->endIndex = std::int32_t(i);
            if (pos ? d <= e : d > e) {
                if (i - last->startIndex + 1 < s.minWidthSamples)
                    s.events.pop_back();
                s.inEvent = false;
                return;
            }
            extend(*last);
            return;
        }
        const double th = s.threshold * noise;
        if (pos ? d > th : d <= th) {
            s.inEvent = true;
            startEvent();
        }
        return;
    }
    const double t = s.relative ? s.threshold * noise : s.threshold;
    const bool beyond = pos ? d >= t : d < t;
    if (!beyond) {
        if (last && i - last->endIndex > s.gapSamples && last->endIndex - last->startIndex < s.minWidthSamples)
            dropLastEvent(s);
        return;
    }
    if (last && i <= last->endIndex + s.gapSamples + 1) {
        last->endIndex = std::int32_t(i);
        extend(*last);
        return;
    }
    startEvent();
}

namespace {

// Whether a run of samples k0 .. k1 - 1 of a block can start an event of a
// set: false only when its highest (lowest) deviation does not reach the
// set's start level, as d rises with v - b. Blocks with skipped samples, and
// runs that the tests below do not cover, may always start one.
struct StartTest {
    bool pos = true, hyst = false;
    double level = 0, fixedBl = 0;
    const float* av = nullptr;  // the baseline array; none for a fixed value
    std::int64_t an = 0;

    bool none(double hi, double lo) const
    {
        return hyst ? (pos ? !(hi > level) : !(lo <= level)) : (pos ? !(hi >= level) : !(lo < level));
    }
    bool mayStart(const Blocks& b, std::int64_t k0, std::int64_t k1) const
    {
        if (b.any)
            return true;
        if (!av) {
            float hi[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY}, lo[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
            std::int64_t k = k0;
#if defined(__SSE2__)
            // maxps(v, hi) is v > hi ? v : hi, as below, four lanes at a time.
            __m128 vhi = _mm_loadu_ps(hi), vlo = _mm_loadu_ps(lo);
            for (; k + 4 <= k1; k += 4) {
                const __m128 v = _mm_loadu_ps(&b.value(k));
                vhi = _mm_max_ps(v, vhi);
                vlo = _mm_min_ps(v, vlo);
            }
            _mm_storeu_ps(hi, vhi);
            _mm_storeu_ps(lo, vlo);
#endif
            for (; k + 4 <= k1; k += 4)
                for (int l = 0; l < 4; ++l) {
                    const float v = b.value(k + l);
                    hi[l] = v > hi[l] ? v : hi[l];
                    lo[l] = v < lo[l] ? v : lo[l];
                }
            for (; k < k1; ++k) {
                const float v = b.value(k);
                hi[0] = v > hi[0] ? v : hi[0];
                lo[0] = v < lo[0] ? v : lo[0];
            }
            const double dhi = double(std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]))) - fixedBl;
            const double dlo = double(std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]))) - fixedBl;
            return !none(dhi, dlo);
        }
#if defined(__SSE2__)
        // Against a baseline array the same test runs on d = v - b,
        // highest and lowest over the run, two samples at a time.
        if (b.begin + k1 <= an && (k1 - k0) % 2 == 0) {
            const __m128d inf = _mm_set1_pd(INFINITY);
            __m128d dhi = _mm_sub_pd(_mm_setzero_pd(), inf), dlo = inf;
            const float* vv = &b.value(0);
            const float* bb = av + b.begin;
            for (std::int64_t k = k0; k < k1; k += 2) {
                const __m128d d = _mm_sub_pd(_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(vv + k)))),
                                             _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(bb + k)))));
                dhi = _mm_max_pd(d, dhi);
                dlo = _mm_min_pd(d, dlo);
            }
            double h[2], l[2];
            _mm_storeu_pd(h, dhi);
            _mm_storeu_pd(l, dlo);
            return !none(std::max(h[0], h[1]), std::min(l[0], l[1]));
        }
#endif
        return true;
    }
};

constexpr std::int64_t kRun = 64;

bool dropPending(const EventDetect::Set& s)
{
    return !s.hysteresis && !s.events.empty() && s.events.back().endIndex - s.events.back().startIndex < s.minWidthSamples;
}

} // namespace

void EventDetect::runPass(std::int64_t first, std::int64_t last, bool ownBaselines)
{
    const double noise = baseline.noiseSD;
    const bool fixed = baseline.method == 3;
    const std::int64_t from = first + (baseline.method <= 1 ? baseline.windowSamples : 0);
    StartTest tests[4];
    for (int si = 0; si < 4; ++si) {
        const Set& s = sets[si];
        // The set's baseline: a fixed value or an array.
        const std::vector<float>& a = ownBaselines && !s.ownBaseline.empty() ? s.ownBaseline : baseline.values;
        StartTest& t = tests[si];
        t.pos = s.positive();
        t.hyst = s.hysteresis;
        t.level = s.hysteresis || s.relative ? double(s.threshold) * noise : double(s.threshold);
        t.fixedBl = fixed ? baseline.fixedValue : 0.0;
        t.av = !fixed && !a.empty() ? a.data() : nullptr;
        t.an = std::int64_t(a.size());
    }
    // One block of one set.
    auto scan = [&](Set& s, const StartTest& t, const Blocks& b) {
        const bool pos = t.pos, hyst = t.hyst;
        const double level = t.level;
        // Samples that cannot change the set go by without a step: beyond
        // neither the start level, nor near a short last event to drop.
        bool pending = dropPending(s);
        const float* av = t.av;
        const std::int64_t an = t.an;
        for (std::int64_t k0 = 0; k0 < b.count; k0 += kRun) {
            const std::int64_t k1 = std::min(k0 + kRun, b.count);
            if (!pending && !s.inEvent && !t.mayStart(b, k0, k1))
                continue;
            for (std::int64_t k = k0; k < k1; ++k) {
                const std::int64_t i = b.begin + k;
                const double bl = av ? (i < an ? double(av[i]) : 0.0) : t.fixedBl;
                const double v = b.value(k);
                const double d = v - bl;
                const bool start = hyst ? (pos ? d > level : d <= level) : (pos ? d >= level : d < level);
                if (!start && !pending && !s.inEvent)
                    continue;
                if (b.excluded(k))
                    continue;
                stepSet(s, i, v, bl, noise);
                pending = dropPending(s);
            }
        }
    };
    const std::int64_t blocks = blockCount(from, last);
    const std::int64_t chunks = readsConcurrently(*this) && blocks >= 2 * kBlocksPerJob
                                    ? std::min<std::int64_t>(kv::dispatch::concurrency(), blocks / kBlocksPerJob)
                                    : 1;
    if (chunks < 2) {
        for (Blocks b(*this, from, last); b.next();)
            for (int si = 0; si < 4; ++si)
                if (sets[si].enabled)
                    scan(sets[si], tests[si], b);
        return;
    }
    // A long range on every processor: each set scans chunks of whole blocks
    // on its own, every chunk but the first from a set without events. A
    // chunk begins where the set goes on alike: not in an event, no short
    // last event waiting to be dropped, and the last event too far back for
    // the chunk's samples to continue it. Then the chunk's events follow
    // those before it as they are; a chunk that does not begin so is scanned
    // again from the set as the chunks before it left it.
    auto begin = [&](std::int64_t p) { return from + blocks * p / chunks * Blocks::kSize; };
    auto end = [&](std::int64_t p) { return std::min(last, begin(p + 1) - 1); };
    std::vector<int> enabled;
    for (int si = 0; si < 4; ++si)
        if (sets[si].enabled)
            enabled.push_back(si);
    std::vector<Set> copies;
    copies.reserve(enabled.size() * std::size_t(chunks));
    for (int si : enabled) {
        // The copies scan against the set's baseline through its test, not
        // through their own baseline arrays.
        std::vector<float> own = std::move(sets[si].ownBaseline);
        for (std::int64_t p = 0; p < chunks; ++p) {
            copies.push_back(sets[si]);
            if (p > 0) {
                copies.back().events.clear();
                copies.back().inEvent = false;
            }
        }
        sets[si].ownBaseline = std::move(own);
    }
    kv::dispatch::parallelFor(copies.size(), [&](std::size_t k) {
        const int si = enabled[k / std::size_t(chunks)];
        const std::int64_t p = std::int64_t(k % std::size_t(chunks));
        for (Blocks b(*this, begin(p), end(p)); b.next();)
            scan(copies[k], tests[si], b);
    });
    for (std::size_t e = 0; e < enabled.size(); ++e) {
        Set& s = sets[enabled[e]];
        Set* state = &copies[e * std::size_t(chunks)];
        for (std::int64_t p = 1; p < chunks; ++p) {
            Set& copy = copies[e * std::size_t(chunks) + std::size_t(p)];
            const bool alike = !state->inEvent && !dropPending(*state) &&
                               (state->events.empty() || begin(p) > state->events.back().endIndex + state->gapSamples + 1);
            if (alike) {
                state->events.insert(state->events.end(), copy.events.begin(), copy.events.end());
                state->inEvent = copy.inEvent;
                state->prevTime = copy.prevTime;
                state->prevDeviation = copy.prevDeviation;
            } else {
                for (Blocks b(*this, begin(p), end(p)); b.next();)
                    scan(*state, tests[enabled[e]], b);
            }
        }
        s.events = std::move(state->events);
        s.inEvent = state->inEvent;
        s.prevTime = state->prevTime;
        s.prevDeviation = state->prevDeviation;
    }
}

void EventDetect::bridgeBaseline(Set& s)
{
    if (!s.enabled)
        return;
    s.ownBaseline = baseline.values;
    if (s.ownBaseline.empty())
        return;
    for (const Unit& e : s.events) {
        const std::int64_t a = e.startIndex, b = e.endIndex;
        const double ga = setBaselineAt(s, a), gb = setBaselineAt(s, b);
        for (std::int64_t i = a + 1; i < b; ++i)
            if (i >= 0 && std::size_t(i) < s.ownBaseline.size())
                s.ownBaseline[std::size_t(i)] = float(ga + double(i - a) * (gb - ga) / double(b - a));
    }
}

int EventDetect::refinePeaks(Set& s)
{
    if (!s.enabled)
        return 0;
    const std::int64_t pre = samplesForTime(s.peakAvgBeforeMs), post = samplesForTime(s.peakAvgAfterMs);
    if (pre == 0 && post == 0)
        return 0;
    if (baseline.method != 3 && s.ownBaseline.empty() && baseline.values.empty())
        return kStatusError;
    const std::int64_t n = sampleCount();
    auto dev = [&](std::int64_t i) { return double(sampleValue(i)) - setBaselineAt(s, i); };
    const bool pos = s.positive();
    for (Unit& e : s.events) {
        const std::int64_t st = e.startIndex, en = std::min<std::int64_t>(e.endIndex, n - 1);
        std::int64_t lo = std::max<std::int64_t>(st - pre, 0), hi = std::min(st + post, n - 1);
        double sum = 0;
        std::int64_t count = 0;
        for (std::int64_t i = lo; i <= hi; ++i) {
            sum += dev(i);
            ++count;
        }
        double best = count ? sum / double(count) : 0;
        for (std::int64_t k = 0; k < en - std::max<std::int64_t>(st, 0); ++k) {
            if (lo >= 0 && count > 0 && lo <= hi) {
                sum -= dev(lo);
                --count;
            }
            ++lo;
            ++hi;
            if (hi < n) {
                sum += dev(hi);
                ++count;
            }
            if (count > 0) {
                const double m = sum / double(count);
                if (pos ? m >= best : m < best)
                    best = m;
            }
        }
        e.amplitude = float(best);
        e.valueOverride = 0;
    }
    return 0;
}

int EventDetect::detectRange(std::int64_t first, std::int64_t last, bool baselineOnly, bool finalize)
{
    if (!isLoaded())
        return kStatusError;
    last = std::min(last, sampleCount() - 1);
    if (first > last)
        return 0;
    rangeFirst = first;
    rangeLast = last;
    resetBaseline();
    findExcludedRanges(first, last);
    // The baseline segment by segment around the excluded ranges.
    const auto ranges = baseline.excludedRanges;
    auto fill = [&](std::int64_t a, std::int64_t b, std::int64_t from) {
        if (baseline.values.empty())
            return;
        const float v = from >= 0 && std::size_t(from) < baseline.values.size() ? baseline.values[std::size_t(from)] : 0;
        for (std::int64_t i = std::max<std::int64_t>(a, 0); i <= b && std::size_t(i) < baseline.values.size(); ++i)
            baseline.values[std::size_t(i)] = v;
    };
    if (ranges.empty()) {
        estimateBaseline(first, last);
    } else {
        std::int64_t p = first;
        std::optional<std::pair<std::int64_t, std::int64_t>> held;
        for (const auto& [a, b] : ranges) {
            if (p < a)
                estimateBaseline(p, std::min(a - 1, last));
            if (held) {
                fill(held->first, held->second, held->second + 1);
                held.reset();
            }
            if (a >= 1)
                fill(a, b, a - 1);
            else
                held = std::make_pair(a, b);
            p = b + 1;
        }
        if (p <= last)
            estimateBaseline(p, last);
        if (held)
            fill(held->first, held->second, held->second + 1);
    }
    // The noise.
    if (baseline.method <= 1 || baseline.method == 3) {
        const double s = noiseLevel(false, first, last, nullptr, nullptr);
        const double clip = 2 * s;
        baseline.noiseSD = noiseLevel(false, first, last, &clip, nullptr);
    } else if (baseline.method >= 4) {
        const bool sign = baseline.weight > 0.5;
        baseline.noiseSD = noiseLevel(false, first, last, nullptr, &sign);
    }
    if (!baselineOnly)
        runPass(first, last, false);
    if (baseline.twoPass) {
        for (Set& s : sets)
            bridgeBaseline(s);
        baseline.values.clear();
        if (!baselineOnly) {
            for (Set& s : sets)
                if (s.enabled)
                    resetScan(s);
            runPass(first, last, true);
        }
    }
    if (baselineOnly)
        return 0;
    hasResult = unsaved = true;
    if (finalize)
        for (Set& s : sets) {
            if (!s.enabled)
                continue;
            for (std::size_t k = s.events.size(); k-- > 0;) {
                const Unit& e = s.events[k];
                if (e.endIndex - e.startIndex + 1 < s.minWidthSamples)
                    s.events.erase(s.events.begin() + std::ptrdiff_t(k));
            }
            refinePeaks(s);
        }
    return 0;
}

double EventDetect::thresholdLevel(const Set& s) const
{
    return s.hysteresis || s.relative ? double(s.threshold) * baseline.noiseSD : double(s.threshold);
}

// ---------------------------------------------------------------- drawing and the mouse

int EventDetect::draw(kv::Canvas& c, const rectT<double>& rect, double t0, double t1)
{
    if (!hasResult || displayFlags == 0)
        return 0;
    const std::int64_t n = pointCount();
    if (n <= 0)
        return 0;
    const std::int64_t first = std::clamp<std::int64_t>(sampleAtTime(t0 * 1000), 0, n - 1);
    const std::int64_t last = std::clamp<std::int64_t>(sampleAtTime(t1 * 1000), 0, n - 1);
    const double left = rect.left(), width = rect.right() - rect.left();
    const double top = rect.top(), bottom = rect.bottom(), height = bottom - top;
    const double vmin = displayMinValue(), vmax = displayMaxValue();
    auto xOf = [&](std::int64_t i) {
        return t1 == t0 ? left : left + (timeForSample(i) * 0.001 - t0) * width / (t1 - t0);
    };
    // Values grow upward from the rectangle's lower edge; offsets are in points upward.
    auto yOf = [&](double v, double up = 0) {
        return bottom - ((vmax == vmin ? 0 : (v - vmin) * height / (vmax - vmin)) + up);
    };
    kv::CanvasStateScope state(c);
    c.clipToRect(kv::CanvasRect{left, top, width, height});
    // Excluded ranges: the area between the trace and the baseline level at each range's end.
    if (baseline.autoExclude && !baseline.excludedRanges.empty() && !baseline.values.empty()) {
        const std::vector<float> trace = gatherSamples(0, n - 1);
        c.setFillColor(kv::Color{0.6, 0.8, 1.0, 0.2});
        for (const auto& [a, b] : baseline.excludedRanges) {
            if (a < 0 || b >= n || b < a)
                continue;
            kv::CanvasPath shape;
            double column = NAN;
            for (std::int64_t i = a; i <= b; ++i) {
                const double x = xOf(i), y = yOf(trace[std::size_t(i)]);
                if (shape.isEmpty())
                    shape.moveTo(x, y);
                else if (std::floor(x) != column || i == b)
                    shape.lineTo(x, y);
                column = std::floor(x);
            }
            const double level = yOf(baseline.values[std::size_t(b)]);
            shape.lineTo(xOf(b), level);
            shape.lineTo(xOf(a), level);
            shape.closeSubpath();
            c.fillPath(shape);
        }
    }
    const bool showBase = showBaselinePref && showBaselinePref();
    const bool showThres = showThresholdPref && showThresholdPref();
    bool baselineDrawn = false;
    for (Set& s : sets) {
        if (!s.enabled)
            continue;
        const kv::Color col{s.colour[0] / 65535.0, s.colour[1] / 65535.0, s.colour[2] / 65535.0, 1};
        for (int pass = 0; pass < 2; ++pass) {
            const bool thresholdLine = pass == 0;
            if (thresholdLine ? !showThres : !showBase)
                continue;
            if (!thresholdLine && baselineDrawn && (baseline.method == 3 || !baseline.values.empty()))
                continue;
            const double level = thresholdLine ? thresholdLevel(s) : 0;
            c.setStrokeColor(thresholdLine ? col : kv::Color{0.375, 0.375, 0.375, 1});
            kv::CanvasPath path;
            if (baseline.method == 3) {
                const double y = yOf(baseline.fixedValue + level);
                path.moveTo(left, y);
                path.lineTo(left + 2, y);
            } else {
                if (s.ownBaseline.empty() && baseline.values.empty()) {
                    // Never estimated inside a drawing: left out now, drawn once it is there.
                    scheduleBaseline();
                    continue;
                }
                const std::vector<float>& a = s.ownBaseline.empty() ? baseline.values : s.ownBaseline;
                double column = NAN;
                for (std::int64_t i = first; i <= last && std::size_t(i) < a.size(); ++i) {
                    const double x = xOf(i), y = yOf(a[std::size_t(i)] + level);
                    if (std::floor(x) != column || path.isEmpty()) {
                        column = std::floor(x);
                        path.isEmpty() ? path.moveTo(x, y) : path.lineTo(x, y);
                    } else {
                        path.lineTo(x, y);
                    }
                }
                c.setLineDash(0, {2, 2});
            }
            if (!path.isEmpty())
                c.strokePath(path);
            c.setLineDash(0, {});
            if (!thresholdLine)
                baselineDrawn = true;
        }
        if (displayFlags & 3) {
            const double dir = (s.threshold > 0) == (vmin < vmax) ? -1 : 1;
            for (std::size_t k = 0; k < s.events.size(); ++k) {
                const Unit& e = s.events[k];
                if (e.start() < first || e.start() > last || e.end() < first || e.end() > last)
                    continue;
                const bool current = s.index == currentSet && std::int32_t(k) == currentEvent;
                const bool hidden = current && drawingToScreen && blinkOff && blinkOff();
                kv::Color k2 = col;
                if (hidden) {
                    double bg[4] = {1, 1, 1, 1};
                    if (backgroundColour)
                        backgroundColour(bg);
                    k2 = kv::Color{bg[0], bg[1], bg[2], bg[3]};
                }
                c.setStrokeColor(k2);
                c.setFillColor(k2);
                if (displayFlags & 1) {
                    const std::int64_t p = e.peak();
                    const double up = (vmax == vmin ? 0 : (setBaselineAt(s, p) + e.value() - vmin) * height / (vmax - vmin)) +
                                      2 * dir;
                    if (std::abs(up) <= 100000) {
                        const double y = bottom - up, x = xOf(p);
                        kv::CanvasPath bar;
                        bar.moveTo(xOf(p - samplesForTime(s.peakAvgBeforeMs)), y);
                        bar.lineTo(xOf(p + samplesForTime(s.peakAvgAfterMs)), y);
                        c.strokePath(bar);
                        kv::CanvasPath tri;
                        tri.moveTo(x, y);
                        tri.lineTo(x - 3, y - 5 * dir);
                        tri.lineTo(x + 3, y - 5 * dir);
                        tri.closeSubpath();
                        c.fillPath(tri);
                    }
                }
                if (displayFlags & 2) {
                    kv::CanvasPath extent;
                    extent.moveTo(xOf(std::max<std::int64_t>(e.start(), first)), bottom);
                    extent.lineTo(xOf(std::min<std::int64_t>(e.end(), last)), bottom);
                    c.setLineWidth(3);
                    c.strokePath(extent);
                    c.setLineWidth(1);
                }
            }
        }
        if ((displayFlags & 4) && !s.events.empty() && rateBinMs > 0) {
            const double B = rateBinMs, T = timeForSampleCount(sampleCount());
            const double t0ms = timeForSample(std::max<std::int64_t>(first, s.events.front().peak()));
            const double endMs = B * (std::floor(std::min(timeForSample(last), T) / B) + 1);
            c.setFillColor(col);
            for (double Q = B * std::floor(t0ms / B); Q < endMs; Q += B) {
                const std::int64_t a = samplesForTime(Q), b = samplesForTime(Q + B);
                int count = 0;
                for (const Unit& e : s.events)
                    count += e.peak() >= a && e.peak() < b ? 1 : 0;
                if (count == 0)
                    continue;
                const double len = Q + B > T ? T - Q : B;
                const double h = count * 1000.0 / (len * rateDivisor);
                const double xa = left + (Q * 0.001 - t0) * width / (t1 - t0);
                const double xb = left + ((Q + B) * 0.001 - t0) * width / (t1 - t0) - 1;
                c.fillRect(kv::CanvasRect{xa, top, xb - xa, h});
            }
        }
    }
    return 0;
}

std::pair<int, int> EventDetect::eventAtMouse(vec2<double> mouse, const rectT<double>& bounds) const
{
    if (!hasResult || !isLoaded())
        return {-1, -1};
    const vec2<double> tr = visibleTimeRange();
    const std::int64_t first = sampleAtTime(tr.x * 1000), last = sampleAtTime(tr.y * 1000);
    const double vmin = displayMinValue(), vmax = displayMaxValue();
    const double left = bounds.left(), width = bounds.right() - bounds.left();
    const double bottom = bounds.bottom(), height = bounds.bottom() - bounds.top();
    for (int k = 0; k < 4; ++k) {
        const Set& s = sets[k];
        for (std::size_t i = 0; i < s.events.size(); ++i) {
            const Unit& e = s.events[i];
            const std::int64_t p = e.peak();
            const double v = setBaselineAt(s, p) + e.value();
            const double x = last == first ? left : left + double(p - first) * width / double(last - first);
            const double y = vmax == vmin ? bottom : bottom - (v - vmin) * height / (vmax - vmin);
            if (std::abs(x - mouse.x) <= 4 && std::abs(y - mouse.y) <= 10)
                return {k, int(i)};
        }
    }
    return {-1, -1};
}

bool EventDetect::pickEventAt(vec2<double> mouse, const rectT<double>& bounds)
{
    const auto [set, index] = eventAtMouse(mouse, bounds);
    if (set < 0)
        return false;
    currentSet = set;
    currentEvent = index;
    if (infoWindowRefresh())
        infoWindowRefresh()(this);
    return true;
}

bool EventDetect::addEventAtMouse(vec2<double> mouse, const rectT<double>& bounds)
{
    if (!isLoaded() || !hasResult)
        return false;
    const double width = bounds.right() - bounds.left(), height = bounds.bottom() - bounds.top();
    if (!(width > 0) || !(height > 0))
        return false;
    const std::int64_t first = firstVisibleSample(), last = lastVisibleSample();
    const std::int64_t v = std::int64_t(std::trunc(double(first) + (mouse.x - bounds.left()) * double(last - first) / width));
    const double vmin = displayMinValue(), vmax = displayMaxValue();
    const double y = vmin + (bounds.bottom() - mouse.y) * (vmax - vmin) / height;
    Set& s = sets[std::clamp(currentSet, 0, 3)];
    Unit u;
    u.manual = 1;
    u.peakIndex = u.startIndex = u.endIndex = 0;
    u.peakIndexAdjusted = u.startIndexAdjusted = u.endIndexAdjusted = std::int32_t(v);
    u.manualAmplitude = float(y - setBaselineAt(s, v));
    std::size_t J = 0;
    while (J < s.events.size() && s.events[J].peak() <= v)
        ++J;
    s.events.insert(s.events.begin() + std::ptrdiff_t(J), u);
    currentEvent = std::int32_t(J);
    markChanged();
    if (infoWindowRefresh())
        infoWindowRefresh()(this);
    return true;
}

int EventDetect::dropLastEvent(Set& s)
{
    if (s.events.empty())
        return kStatusError;
    s.events.pop_back();
    return 0;
}

bool EventDetect::baselineMissing() const
{
    if (!hasResult || displayFlags == 0 || baseline.method == 3 || !baseline.values.empty())
        return false;
    const bool lines = (showBaselinePref && showBaselinePref()) || (showThresholdPref && showThresholdPref());
    if (!lines)
        return false;
    for (const Set& s : sets)
        if (s.enabled && s.ownBaseline.empty())
            return true;
    return false;
}

bool EventDetect::prepareDrawing()
{
    if (!baselineMissing() || !isLoaded())
        return false;
    resetBaseline();
    detectRange(0, sampleCount() - 1, true, true);
    return true;
}

void EventDetect::scheduleBaseline()
{
    if (alive_.queued)
        return;
    alive_.queued = true;
    std::weak_ptr<int> token = alive_.token;
    kv::dispatch::async([this, token] {
        if (token.expired())
            return;
        alive_.queued = false;
        if (prepareDrawing())
            setNeedsDisplay();
    });
}
