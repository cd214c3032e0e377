#include "numeric/spikeTiming.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>

#include <specialfunctions.h>

#include "containers/clampedCast.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "platform/cancel.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/memoryInfo.h"
#include "platform/status.h"

namespace {

constexpr double kLagLimit = 1.0;

kv::Color rgb8(int r, int g, int b, double a = 1)
{
    return kv::Color::rgb(r * 256.0 / 65535.0, g * 256.0 / 65535.0, b * 256.0 / 65535.0, a);
}

// Storage up to this size is asked for without first reading how much memory
// the machine has free: that read costs more than making the small trains and
// histograms it would guard, and a refused request is caught all the same.
constexpr std::uint64_t kUncheckedBytes = 64 * 1024;

// Resizes v to n zeros; false (v empty) when the storage is not available or
// more than the machine could hand out now.
template <class V>
bool allocate(V& v, std::size_t n)
{
    const std::uint64_t bytes = std::uint64_t(n) * sizeof(typename V::value_type);
    const std::optional<std::uint64_t> avail =
        bytes <= kUncheckedBytes ? std::nullopt : kv::MemoryInfo::current().freeAndInactiveBytes();
    if (avail && bytes > *avail) {
        v.clear();
        v.shrink_to_fit();
        return false;
    }
    try {
        v.assign(n, typename V::value_type{});
        return true;
    } catch (const std::bad_alloc&) {
        v.clear();
        v.shrink_to_fit();
        return false;
    }
}

template <class V>
void release(V& v)
{
    v.clear();
    v.shrink_to_fit();
}

// The normal distribution function; for an argument the routine rejects, the
// message goes to the log and the bin takes 0.5.
double normalP(double z)
{
    try {
        const double P = alglib::normaldistribution(z);
        return std::min(P, 1 - P);
    } catch (const alglib::ap_error&) {
        kv::log::printText(true, stringf("alglib::normaldistribution(Z) error (Z=%f)", z));
        return 0.5;
    }
}

// 1 - the chi-square distribution; nothing where it is not defined.
double chiSquareComplement(double df, double chi2)
{
    if (!(df >= 1) || !std::isfinite(chi2) || chi2 < 0)
        return -1;
    try {
        return alglib::chisquarecdistribution(df, chi2);
    } catch (const alglib::ap_error&) {
        return -1;
    }
}

double invNormal(double p)
{
    try {
        return alglib::invnormaldistribution(p);
    } catch (const alglib::ap_error&) {
        return NAN;
    }
}

// Sum of r[t] * s[t] for t < L, as integers.
std::int64_t overlapProduct(const std::int32_t* r, const std::int32_t* s, std::int64_t L)
{
    std::int64_t acc = 0;
    for (std::int64_t t = 0; t < L; ++t)
        acc += std::int64_t(r[t]) * s[t];
    return acc;
}

// The same over 16-bit counts whose products sum below 2^31 (the caller
// makes sure): eight running sums of 32 bits side by side.
std::int64_t overlapProduct(const std::int16_t* r, const std::int16_t* s, std::int64_t L)
{
    std::int32_t lane[8] = {};
    std::int64_t t = 0;
    for (; t + 8 <= L; t += 8)
        for (int k = 0; k < 8; ++k)
            lane[k] += std::int32_t(r[t + k]) * s[t + k];
    std::int32_t acc = 0;
    for (std::int32_t x : lane)
        acc += x;
    for (; t < L; ++t)
        acc += std::int32_t(r[t]) * s[t];
    return acc;
}

template <class Count>
std::int64_t laggedProduct(const std::vector<Count>& r, const std::vector<Count>& s, std::int64_t j, std::int64_t& L)
{
    const std::int64_t a = std::int64_t(r.size());
    L = a - std::llabs(j);
    if (L < 1)
        return 0;
    return overlapProduct(r.data() + std::max<std::int64_t>(-j, 0), s.data() + std::max<std::int64_t>(j, 0), L);
}

const std::vector<double>& sortedOrCopy(const std::vector<double>& v, std::vector<double>& scratch)
{
    if (std::is_sorted(v.begin(), v.end()))
        return v;
    scratch = v;
    std::sort(scratch.begin(), scratch.end());
    return scratch;
}

std::atomic<int> gJobCount{0};

// x mod d for 64-bit x without a division instruction (the resampling takes
// one remainder per drawn bin, and a division costs several times a draw):
// m = floor((2^64 - 1) / d) makes the high word of x * m the quotient or one
// less, since x * (2^64 - m d) < 2^64 d; one subtraction corrects the rest.
struct Remainder {
    std::uint64_t d, m;
    explicit Remainder(std::uint64_t divisor) : d(divisor), m(~std::uint64_t(0) / divisor) {}
    std::uint64_t operator()(std::uint64_t x) const
    {
        const std::uint64_t q = std::uint64_t((static_cast<unsigned __int128>(x) * m) >> 64);
        const std::uint64_t r = x - q * d;
        return r >= d ? r - d : r;
    }
};

// Surrogate streams per processor, and the most bins of a pair of binned trains
// that each surrogate job copies for itself.
constexpr int kSurrogateStreamsPerJob = 8;
constexpr std::int64_t kOwnSurrogateSourceBins = std::int64_t(1) << 16;

} // namespace

std::int64_t SpikeTimingUnit::lagRowsBetweenChecks = 4096;

SpikeTimingPalette::SpikeTimingPalette()
    : green(rgb8(10, 180, 50)),
      red(rgb8(251, 50, 50)),
      pink(rgb8(249, 160, 208)),
      magenta(kv::Color::rgb(1, 0, 1)),
      gray(kv::Color::rgb(0.5, 0.5, 0.5)),
      lightGray(kv::Color::rgb(2.0 / 3, 2.0 / 3, 2.0 / 3)),
      halfGray(rgb8(128, 128, 128, 0.7)),
      lightCyan(kv::Color::rgb(222 * 256.0 / 65535.0, 1, 1))
{
}

SpikeTimingPalette& spikeTimingPalette()
{
    static SpikeTimingPalette p;
    return p;
}

namespace {

// Polynomials over the two-element field of degree up to 256, bit i the
// coefficient of x^i.
using Poly = std::array<std::uint64_t, 5>;

bool bit(const Poly& p, int i) { return (p[std::size_t(i / 64)] >> (i % 64)) & 1; }

// The generator's step is linear over the 256 bits of its state: n steps
// from any state are the sum (exclusive or) of the states 0 .. L-1 steps from
// it whose terms x^i are in x^n mod p, p the step's minimal polynomial of
// degree L. p is the shortest recurrence of the lowest output bit
// (Berlekamp-Massey), kept only when it maps each of the 256 single-bit
// states to zero, i.e. when p(step) is zero on every state.
struct StepPolynomial {
    Poly p{};
    int L = 0;
    bool valid = false;

    StepPolynomial()
    {
        constexpr int N = 512;
        Xorshift128 g;
        std::vector<int> s(N), C(N + 1, 0), B(N + 1, 0);
        for (int& b : s)
            b = int(g.next() & 1);
        C[0] = B[0] = 1;
        int m = 1;
        for (int n = 0; n < N; ++n) {
            int d = s[std::size_t(n)];
            for (int i = 1; i <= L; ++i)
                d ^= C[std::size_t(i)] & s[std::size_t(n - i)];
            if (!d) {
                ++m;
                continue;
            }
            const std::vector<int> T = C;
            for (int i = 0; i + m <= N; ++i)
                C[std::size_t(i + m)] ^= B[std::size_t(i)];
            if (2 * L <= n) {
                L = n + 1 - L;
                B = T;
                m = 1;
            } else {
                ++m;
            }
        }
        if (L < 1 || L > 256)
            return;
        set(p, L);
        for (int i = 1; i <= L; ++i)
            if (C[std::size_t(i)])
                set(p, L - i);
        for (int k = 0; k < 256; ++k) {
            Xorshift128 e{0, 0, 0, 0};
            std::uint64_t* words[4] = {&e.x, &e.y, &e.z, &e.w};
            *words[k / 64] = std::uint64_t(1) << (k % 64);
            if (!isZero(apply(p, e, L + 1)))
                return;
        }
        valid = true;
    }
    static void set(Poly& q, int i) { q[std::size_t(i / 64)] |= std::uint64_t(1) << (i % 64); }
    static bool isZero(const Xorshift128& g) { return (g.x | g.y | g.z | g.w) == 0; }
    // The sum of the states i steps from g over the terms x^i of q below terms.
    static Xorshift128 apply(const Poly& q, Xorshift128 g, int terms)
    {
        Xorshift128 sum{0, 0, 0, 0};
        for (int i = 0; i < terms; ++i) {
            if (bit(q, i)) {
                sum.x ^= g.x;
                sum.y ^= g.y;
                sum.z ^= g.z;
                sum.w ^= g.w;
            }
            g.next();
        }
        return sum;
    }
    // a * x mod p.
    void timesX(Poly& a) const
    {
        std::uint64_t carry = 0;
        for (std::uint64_t& w : a) {
            const std::uint64_t next = w >> 63;
            w = (w << 1) | carry;
            carry = next;
        }
        if (bit(a, L))
            for (std::size_t i = 0; i < a.size(); ++i)
                a[i] ^= p[i];
    }
    Poly times(const Poly& a, Poly b) const
    {
        Poly r{};
        for (int i = 0; i < L; ++i) {
            if (bit(a, i))
                for (std::size_t w = 0; w < r.size(); ++w)
                    r[w] ^= b[w];
            timesX(b);
        }
        return r;
    }
    // x^n mod p.
    Poly power(std::uint64_t n) const
    {
        Poly r{}, x{};
        r[0] = 1;
        x[0] = 1;
        timesX(x);
        for (; n; n >>= 1) {
            if (n & 1)
                r = times(r, x);
            x = times(x, x);
        }
        return r;
    }
    // x^(j n) mod p for j = 0 .. count - 1 (none when p is not valid).
    std::vector<Poly> powers(std::uint64_t n, int count) const
    {
        std::vector<Poly> out;
        if (!valid || count < 1)
            return out;
        out.resize(std::size_t(count));
        out[0][0] = 1;
        const Poly step = power(n);
        for (std::size_t j = 1; j < out.size(); ++j)
            out[j] = times(out[j - 1], step);
        return out;
    }
};

const StepPolynomial& stepPolynomial()
{
    static const StepPolynomial p;
    return p;
}

// g advanced by n = j x the steps of jumps[1] (jumps from StepPolynomial::powers).
Xorshift128 advancedGenerator(const Xorshift128& g, const std::vector<Poly>& jumps, int j, std::uint64_t n)
{
    if (j < 0 || std::size_t(j) >= jumps.size())
        return advancedGenerator(g, n);
    return StepPolynomial::apply(jumps[std::size_t(j)], g, stepPolynomial().L);
}

} // namespace

Xorshift128 advancedGenerator(const Xorshift128& g, std::uint64_t n)
{
    const StepPolynomial& p = stepPolynomial();
    if (!p.valid || n < std::uint64_t(p.L)) {
        Xorshift128 h = g;
        for (std::uint64_t k = 0; k < n; ++k)
            h.next();
        return h;
    }
    return StepPolynomial::apply(p.power(n), g, p.L);
}

Xorshift128& spikeTimingGenerator()
{
    static Xorshift128 g;
    return g;
}

void setSpikeTimingJobCount(int jobs) { gJobCount = std::max(jobs, 0); }

int spikeTimingJobCount()
{
    const int j = gJobCount;
    return j > 0 ? j : std::max(kv::dispatch::concurrency(), 1);
}

void traceMeanAndVariance(const std::vector<float>& v, double& mean, double& variance)
{
    mean = variance = 0;
    if (v.empty())
        return;
    double s = 0, ss = 0;
    for (float x : v) {
        s += x;
        ss += double(x) * double(x);
    }
    const double n = double(v.size());
    mean = s / n;
    variance = ss / n - mean * mean;
}

std::vector<double> filterBursts(std::vector<double>& list, double interval)
{
    std::sort(list.begin(), list.end());
    std::vector<double> kept;
    kept.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        if (i == 0 || list[i] > list[i - 1] + interval)
            kept.push_back(list[i]);
    return kept;
}

// ---- binned trains ----

void BinnedTimeEvents::bin(const std::vector<double>& train, double duration, double binWidth)
{
    release();
    const double inv = 1 / binWidth;
    const double nd = std::trunc(duration * inv);
    if (!(nd >= 1) || nd > double(kSpikeTimingMaxTrainBins))
        return;
    if (!allocate(*this, std::size_t(nd)))
        return;
    const std::int64_t n = std::int64_t(size());
    for (double t : train) {
        const double i = std::trunc(t * inv);
        if (i >= 0 && i < double(n))
            ++(*this)[std::size_t(i)];
    }
    maxCount = n ? *std::max_element(begin(), end()) : 0;
    poissonP = calcPoissonP();
}

float BinnedTimeEvents::calcPoissonP() const
{
    if (maxCount < 2 || empty())
        return 0;
    const std::size_t classes = std::size_t(maxCount) + 1;
    std::vector<double> freq(classes, 0.0), E(classes, 0.0);
    // Integer tallies, exact as the doubles they become; four taken in turn,
    // so that a run of equal counts does not wait on its own stores.
    std::vector<std::int64_t> tally(4 * classes, 0);
    std::int64_t spikes = 0;
    for (std::size_t i = 0; i < size(); ++i) {
        const std::int32_t c = (*this)[i];
        ++tally[(i & 3) * classes + std::size_t(c)];
        spikes += c;
    }
    for (std::size_t c = 0; c < classes; ++c)
        freq[c] = double(tally[c] + tally[classes + c] + tally[2 * classes + c] + tally[3 * classes + c]);
    const double total = double(spikes);
    const double N = double(size());
    const double lambda = total / N;
    std::int32_t last = maxCount;
    double power = 1, factorial = 1, sum = 0;
    for (std::int32_t c = 0; c <= maxCount; ++c) {
        if (c > 0) {
            power *= lambda;
            factorial *= c;
        }
        const double term = N * power * std::exp(-lambda) / factorial;
        if (term < 1) {
            E[std::size_t(c)] = N - sum;
            last = c == 0 ? maxCount : c;
            break;
        }
        E[std::size_t(c)] = term;
        sum += term;
    }
    double chi2 = 0;
    for (std::int32_t c = 0; c <= last; ++c) {
        const double d = freq[std::size_t(c)] - E[std::size_t(c)];
        chi2 += d * d / E[std::size_t(c)];
    }
    const double p = chiSquareComplement(double(last - 1), chi2);
    return p < 0 ? 0.0f : float(p);
}

// ---- synchrony index ----

void SpikeTimingUnit::SyncIndexT::compute(const std::vector<double>& h, std::int32_t lo, std::int32_t hi)
{
    const std::int32_t N = std::int32_t(h.size());
    binCount = N;
    if (N < 1) {
        *this = SyncIndexT{};
        return;
    }
    lo = std::clamp(lo, 0, N - 1);
    hi = std::clamp(hi, 0, N - 1);
    peakWidth = hi - lo + 1;
    double inside = 0, outside = 0;
    for (std::int32_t i = 0; i < N; ++i)
        (i >= lo && i <= hi ? inside : outside) += h[std::size_t(i)];
    total = inside + outside;
    baseline = N > peakWidth ? outside / double(N - peakWidth) : 0;
    si = (N == peakWidth || total == 0) ? 0 : (inside - baseline * peakWidth) / total;
}

double SpikeTimingUnit::SyncIndexT::threshold(double alpha) const
{
    if (binCount <= 0 || total <= 0)
        return 0;
    const double N = binCount, w = peakWidth;
    return invNormal(1 - alpha) * std::sqrt(w / ((N - w) * total)) + invNormal(1 - 0.5 / N) / std::sqrt(N * total);
}

// ---- the unit ----

SpikeTimingUnit::SpikeTimingUnit() = default;

SpikeTimingUnit::SpikeTimingUnit(const SpikeTimingUnit& other) : SpikeTimingUnit() { assign(other); }

void SpikeTimingUnit::assign(const SpikeTimingUnit& o)
{
    if (this == &o)
        return;
    duration = o.duration;
    train1 = o.train1;
    train2 = o.train2;
    lags = o.lags;
    expName = o.expName;
    name1 = o.name1;
    name2 = o.name2;
    isAuto = o.isAuto;
    dirty = o.dirty;
    binnedMode = o.binnedMode;
    baseBin = o.baseBin;
    rate1 = o.rate1;
    rate2 = o.rate2;
    mean1 = o.mean1;
    mean2 = o.mean2;
    sd1 = o.sd1;
    sd2 = o.sd2;
    correlogram = o.correlogram;
    pairName = o.pairName;
}

void SpikeTimingUnit::set(const char* en, const char* n1, const char* n2, std::int64_t count1, const float* times1,
                          double dur, std::int64_t count2, const float* times2)
{
    duration = dur;
    lags.clear();
    expName = en ? en : "";
    name1 = n1 ? n1 : "";
    train1.assign(times1, times1 + std::max<std::int64_t>(count1, 0));
    isAuto = n2 == nullptr;
    if (!isAuto) {
        name2 = n2;
        train2.assign(times2, times2 + std::max<std::int64_t>(count2, 0));
    }
    dirty = true;
}

bool SpikeTimingUnit::needsCalc(const SpikeTimingParams& p) const
{
    const CorrelogramT& c = correlogram;
    return dirty || p.logScale != c.logScale || p.statType != c.statType || !(p.rangeStart == c.rangeStart) ||
           !(p.rangeEnd == c.rangeEnd) || !(p.binWidth == c.binWidth) || !(p.burstFilter == c.burstFilter);
}

void SpikeTimingUnit::resetResults()
{
    CorrelogramT& c = correlogram;
    c.bins1.release();
    c.bins2.release();
    release(c.histogram);
    release(c.pValues);
    c.logScale = c.statType = 0;
    c.rangeStart = c.rangeEnd = c.binWidth = c.burstFilter = 0;
    c.syncIndex = SyncIndexT{};
    c.peakLow = c.peakHigh = -1;
    c.peak = 0;
    displayCache.clear();
}

void SpikeTimingUnit::calc(const SpikeTimingParams& p)
{
    if (!needsCalc(p))
        return;
    resetResults();
    calcBody(p);
}

std::string SpikeTimingUnit::label() const
{
    return stringf("%s[%s%@]", expName.c_str(), name1.c_str(),
                   isAuto ? std::string() : stringf("-%s", name2.c_str()));
}

namespace {

// The linear histogram's bins: a lag v falls at x = (v - start) x count / span
// and is counted in bin trunc(x) when -1 < x < the bin count.
struct LinearBins {
    float start, scale, span, top;
    std::int64_t offset, n;
    double* h;
    explicit LinearBins(SpikeTimingUnit::CorrelogramT& c)
        : start(c.linStart), scale(float(c.linBinCount)), span(c.linSpan), top(float(c.histogram.size())),
          offset(c.linIndexOffset), n(std::int64_t(c.histogram.size())), h(c.histogram.data())
    {
    }
    float position(float v) const { return (v - start) * scale / span; }
    bool inside(float x) const { return x > -1.0f && x < top; }
    void count(float x) const
    {
        if (inside(x)) {
            const std::int64_t index = offset + std::int64_t(x);
            if (index >= 0 && index < n)
                h[index] += 1;
        }
    }
};

// A cross unit's rows of lags: the partners of spike A[i] within one second are
// B[lo, hi), those inside the linear histogram B[from, to). Both trains are
// ascending, so all four move forward with the row.
struct LagWindow {
    const std::vector<double>& A;
    const std::vector<double>& B;
    std::size_t lo = 0, hi = 0, from = 0, to = 0;

    // Moves the window to row i. Its end starts over from lo on a fresh row and
    // where the spike does not follow the one before (a value that is not a number).
    void moveTo(std::size_t i, bool fresh)
    {
        const double a = A[i];
        const std::size_t nb = B.size();
        while (lo < nb && float(B[lo] - a) < -float(kLagLimit))
            ++lo;
        if (fresh || !(a >= A[i - 1]) || hi < lo)
            hi = from = to = lo;
        while (hi < nb && float(B[hi] - a) <= float(kLagLimit))
            ++hi;
    }
    // Writes the row's hi - lo lags to out.
    void write(std::size_t i, float* out) const
    {
        const double a = A[i];
        std::size_t j = lo;
        for (; j + 4 <= hi; j += 4, out += 4)
            for (std::size_t k = 0; k < 4; ++k)
                out[k] = float(B[j + k] - a);
        for (; j < hi; ++j)
            *out++ = float(B[j] - a);
    }
    // Counts the row's lags inside the histogram; row[k - lo] is the lag of
    // B[k] (the row as write gave it). A row's lags ascend, so those inside are
    // one stretch of the window, and it moves forward with the window.
    void count(const float* row, const LinearBins& bins)
    {
        from = std::max(from, lo);
        while (from < hi && !(bins.position(row[from - lo]) > -1.0f))
            ++from;
        to = std::max(to, from);
        while (to < hi && bins.position(row[to - lo]) < bins.top)
            ++to;
        for (std::size_t k = from; k < to; ++k)
            bins.count(bins.position(row[k - lo]));
    }
};

// Rows of the first train per job of a parallel lag collection, at least; the
// fewest rows worth sharing out (below, starting the jobs costs about what they
// save); and the most histogram bins each job counts into a copy of its own.
constexpr std::size_t kLagRowsPerJob = 64;
constexpr std::size_t kLagRowsForJobs = 1024;
constexpr std::int64_t kLagJobHistogramBins = 1 << 14;

bool finiteAscending(const std::vector<double>& v, std::size_t begin, std::size_t end)
{
    for (std::size_t i = begin; i < end; ++i)
        if (!std::isfinite(v[i]) || (i > 0 && v[i] < v[i - 1]))
            return false;
    return true;
}

} // namespace

void SpikeTimingUnit::collectLags(const std::vector<double>& A, const std::vector<double>& B, bool countLinear)
{
    if (!isAuto) {
        const std::size_t byRows = A.size() >= kLagRowsForJobs ? A.size() / kLagRowsPerJob : 1;
        const std::size_t jobs = std::min(std::size_t(spikeTimingJobCount()), byRows);
        if (jobs > 1 && (!countLinear || std::int64_t(correlogram.histogram.size()) <= kLagJobHistogramBins) &&
            collectLagsInJobs(A, B, countLinear, jobs))
            return;
    }
    // The storage stays: the next collection of the same trains needs as much.
    lags.clear();
    const std::size_t na = A.size();
    LagWindow w{A, B};
    std::int64_t sinceCheck = 0;
    const LinearBins bins(correlogram);
    try {
        for (std::size_t i = 0; i < na; ++i) {
            if (sinceCheck >= lagRowsBetweenChecks) {
                sinceCheck = 0;
                if (kv::cancelRequested())
                    return;
            }
            if (isAuto) {
                const double a = A[i];
                for (std::size_t j = i + 1; j < na; ++j) {
                    const float d = float(A[j] - a);
                    if (!(std::fabs(d) <= kLagLimit))
                        break;
                    lags.push_back(std::fabs(d));
                }
                sinceCheck += 1;
                continue;
            }
            w.moveTo(i, i == 0);
            const std::size_t at = lags.size(), count = w.hi - w.lo;
            lags.resize(at + count);
            w.write(i, lags.data() + at);
            sinceCheck += std::int64_t(count) + 1;
            if (countLinear)
                w.count(lags.data() + at, bins);
        }
    } catch (const std::bad_alloc&) {
        // the lags gathered so far stay
    }
}

bool SpikeTimingUnit::collectLagsInJobs(const std::vector<double>& A, const std::vector<double>& B, bool countLinear,
                                        std::size_t jobs)
{
    // Each job takes an even share of the rows, in order, with a window of its
    // own. On finite ascending trains a window started at any row (its start
    // found by bisection) is where the window moved along from the first row
    // would be, so the lags come out as one job gathers them; other trains are
    // left to the one job. A first pass counts each share's lags, so that the
    // second writes them in place.
    const std::size_t na = A.size(), nb = B.size();
    auto rowsOf = [&](std::size_t job, std::size_t n) { return std::pair{n * job / jobs, n * (job + 1) / jobs}; };
    auto windowAt = [&](std::size_t row) {
        LagWindow w{A, B};
        const double a = A[row];
        w.lo = std::size_t(std::partition_point(B.begin(), B.end(),
                                                [a](double b) { return float(b - a) < -float(kLagLimit); }) -
                           B.begin());
        return w;
    };
    std::vector<std::size_t> counts(jobs, 0), written(jobs, 0);
    std::vector<std::uint8_t> usable(jobs, 0), finished(jobs, 0);
    kv::dispatch::parallelFor(jobs, [&](std::size_t job) {
        const auto [first, last] = rowsOf(job, na);
        const auto [bFirst, bLast] = rowsOf(job, nb);
        if (!finiteAscending(A, first, last) || !finiteAscending(B, bFirst, bLast))
            return;
        LagWindow w = windowAt(first);
        std::size_t n = 0;
        for (std::size_t i = first; i < last; ++i) {
            w.moveTo(i, i == first);
            n += w.hi - w.lo;
        }
        counts[job] = n;
        usable[job] = 1;
    });
    if (std::find(usable.begin(), usable.end(), 0) != usable.end())
        return false;
    std::vector<std::size_t> offsets(jobs + 1, 0);
    for (std::size_t job = 0; job < jobs; ++job)
        offsets[job + 1] = offsets[job] + counts[job];
    // Each job's tallies start on a cache line of their own, two lines apart.
    const std::size_t n = correlogram.histogram.size(), stride = (n + 7) / 8 * 8 + 16;
    std::vector<double> tallies;
    try {
        // The lags of the last collection are left in place to be written over:
        // a recollection of the same trains sizes nothing, and a longer one fills
        // only what it adds (the jobs write each line of it themselves).
        lags.resize(offsets[jobs]);
        if (countLinear)
            tallies.assign(jobs * stride + 8, 0.0);
    } catch (const std::bad_alloc&) {
        lags.clear();
        return false;
    }
    double* const aligned =
        tallies.data() + (8 - reinterpret_cast<std::uintptr_t>(tallies.data()) / sizeof(double) % 8) % 8;
    const LinearBins bins(correlogram);
    kv::dispatch::parallelFor(jobs, [&](std::size_t job) {
        const auto [first, last] = rowsOf(job, na);
        LagWindow w = windowAt(first);
        LinearBins mine = bins;
        mine.h = aligned + job * stride;
        float* const start = lags.data() + offsets[job];
        float* out = start;
        std::int64_t sinceCheck = 0;
        std::size_t i = first;
        for (; i < last; ++i) {
            if (sinceCheck >= lagRowsBetweenChecks) {
                sinceCheck = 0;
                if (kv::cancelRequested())
                    break;
            }
            w.moveTo(i, i == first);
            const std::size_t count = w.hi - w.lo;
            w.write(i, out);
            if (countLinear)
                w.count(out, mine);
            out += count;
            sinceCheck += std::int64_t(count) + 1;
        }
        written[job] = std::size_t(out - start);
        finished[job] = i == last;
    });
    // A cancelled collection keeps the rows before the first share that
    // stopped, and the rows that share had gathered.
    std::size_t kept = 0;
    while (kept < jobs && finished[kept])
        ++kept;
    if (kept < jobs)
        lags.resize(offsets[kept] + written[kept]);
    if (countLinear)
        for (std::size_t job = 0; job < std::min(jobs, kept + 1); ++job)
            for (std::size_t k = 0; k < n; ++k)
                correlogram.histogram[k] += aligned[job * stride + k];
    return true;
}

void SpikeTimingUnit::binnedCorrelation()
{
    CorrelogramT& c = correlogram;
    const bool two = !rate2.empty();
    const std::vector<float>& B = two ? rate2 : rate1;
    const double meanB = two ? mean2 : mean1;
    const double D = two ? sd1 * sd2 : sd1 * sd1;
    const std::int64_t N = std::int64_t(rate1.size());
    // Base bins in a bin: a count beyond the series leaves no lag to sum, so it is
    // kept within N + 1 (a tiny base bin must not overflow the count).
    std::int64_t m = baseBin > 0 ? clampedCast<std::int64_t>(std::min(c.binWidth / baseBin, double(N) + 1)) : 1;
    if (m < 2)
        m = 1;
    for (std::size_t k = 0; k < c.histogram.size(); ++k) {
        double& out = c.histogram[k];
        out = 0;
        // A flat series has no correlation to show.
        if (!(D != 0) || !std::isfinite(D) || baseBin <= 0)
            continue;
        const double tau = c.rangeStart + double(k) * c.binWidth;
        const double jd = std::trunc(tau / baseBin);
        if (!(std::fabs(jd) < double(N)))
            continue;
        const std::int64_t j = std::int64_t(jd);
        const std::int64_t L = N - std::llabs(j) - m;
        if (L < 0 || std::int64_t(B.size()) < N)
            continue;
        const float* p1 = rate1.data() + std::max<std::int64_t>(-j, 0);
        const float* p2 = B.data() + std::max<std::int64_t>(j, 0);
        double acc = 0;
        for (std::int64_t g = 0; g <= L / m; ++g) {
            double s1 = 0, s2 = 0;
            for (std::int64_t t = 0; t < m; ++t) {
                s1 += p1[g * m + t];
                s2 += p2[g * m + t];
            }
            acc += (s1 - double(m) * mean1) * (s2 - double(m) * meanB);
        }
        out = L > 0 ? acc / (double(L) * D) : 0;
    }
}

void SpikeTimingUnit::calcBody(const SpikeTimingParams& p)
{
    CorrelogramT& c = correlogram;
    c.logScale = p.logScale;
    c.rangeStart = p.rangeStart;
    c.rangeEnd = p.rangeEnd;
    c.binWidth = p.binWidth;
    c.burstFilter = p.burstFilter;
    // The histogram's geometry and storage; the lags are collected either way.
    auto prepareHistogram = [&]() -> bool {
        if (!(p.binWidth > 0) || !(p.rangeStart < p.rangeEnd))
            return false;
        double nd;
        if (p.logScale == 0) {
            nd = std::trunc((p.rangeEnd - p.rangeStart) / p.binWidth);
            if (!(nd >= 1) || nd > double(kSpikeTimingMaxHistogramBins))
                return false;
            c.linStart = float(p.rangeStart);
            c.linSpan = float(p.rangeEnd) - c.linStart;
            c.linIndexOffset = 0;
            c.linBinCount = std::int32_t(nd);
            c.zeroIndex = c.linSpan == 0 ? 0 : clampedCast<std::int32_t>(float(c.linBinCount) * (0 - c.linStart) / c.linSpan);
        } else {
            const double lo = std::floor(std::log10(p.binWidth)), hi = std::ceil(std::log10((p.rangeEnd - p.rangeStart) * 0.5));
            if (!std::isfinite(lo) || !std::isfinite(hi) || std::fabs(lo) > 1e6 || std::fabs(hi) > 1e6)
                return false;
            c.logLow = std::int32_t(lo);
            c.logHigh = std::int32_t(hi);
            nd = 2.0 * (c.logHigh - c.logLow) + 2;
            c.zeroIndex = c.logHigh - c.logLow + 1;
            if (nd <= 0)
                return false;
        }
        return allocate(c.histogram, std::size_t(nd));
    };
    const bool histogram = prepareHistogram();
    // A cross unit's linear histogram is counted while its lags are collected.
    const bool countedWithLags = histogram && duration > 0 && !binnedMode && !isAuto && p.logScale == 0 && c.linSpan != 0;
    if (duration > 0 && !binnedMode) {
        std::vector<double> fa, fb, sa, sb;
        const std::vector<double>* A = &train1;
        if (p.burstFilter > 0) {
            fa = filterBursts(train1, p.burstFilter);
            A = &fa;
        } else {
            A = &sortedOrCopy(train1, sa);
        }
        const std::vector<double>* B = A;
        if (!isAuto) {
            if (p.burstFilter > 0) {
                fb = filterBursts(train2, p.burstFilter);
                B = &fb;
            } else {
                B = &sortedOrCopy(train2, sb);
            }
        }
        // The binned trains and the lags do not depend on each other: with
        // several jobs and trains long enough to share out, they are made at
        // the same time.
        auto make = [&](std::size_t part) {
            if (part == 0)
                collectLags(*A, *B, countedWithLags);
            else if (part == 1)
                c.bins1.bin(*A, duration, p.binWidth);
            else
                c.bins2.bin(*B, duration, p.binWidth);
        };
        const std::size_t parts = isAuto ? 2 : 3;
        if (spikeTimingJobCount() > 1 && A->size() >= kLagRowsForJobs)
            kv::dispatch::parallelFor(parts, make);
        else
            for (std::size_t part = 0; part < parts; ++part)
                make(part);
    }
    if (!histogram)
        return;
    const std::int64_t n = std::int64_t(c.histogram.size());
    if (binnedMode) {
        binnedCorrelation();
    } else if (p.logScale == 0 && !countedWithLags) {
        if (c.linSpan == 0) {
            if (c.linIndexOffset < n)
                c.histogram[std::size_t(c.linIndexOffset)] += double(lags.size());
        } else {
            const LinearBins bins(c);
            // Most lags lie far outside the range: the positions of a block of
            // lags are worked out together (the same roundings as one by one),
            // and a block with none inside is passed over whole.
            const float* v = lags.data();
            const std::size_t count = lags.size();
            std::size_t i = 0;
            for (; i + 8 <= count; i += 8) {
                float x[8];
                int inside = 0;
                for (int k = 0; k < 8; ++k) {
                    x[k] = bins.position(v[i + std::size_t(k)]);
                    inside |= int(bins.inside(x[k]));
                }
                if (inside)
                    for (float xk : x)
                        bins.count(xk);
            }
            for (; i < count; ++i)
                bins.count(bins.position(v[i]));
        }
    } else if (p.logScale != 0) {
        const std::int64_t span = c.logHigh - c.logLow + 1;
        for (float v : lags) {
            double index;
            if (v < 0)
                index = double(c.logHigh) - std::ceil(std::log10(-v));
            else if (v == 0)
                index = double(span);
            else
                index = std::ceil(std::log10(v)) + double(span) - c.logLow;
            if (index >= 0 && index < double(n))
                c.histogram[std::size_t(index)] += 1;
        }
    }
    calcStatistics(p.statType);
}

void SpikeTimingUnit::calcStatistics(std::int32_t statType)
{
    CorrelogramT& c = correlogram;
    c.peak = c.histogram.empty() ? 0 : *std::max_element(c.histogram.begin(), c.histogram.end());
    c.statType = statType;
    if (c.logScale == 0) {
        if (isAuto) {
            c.autoSignificance(std::int32_t(c.histogram.size() / 2));
        } else {
            c.findPeak();
            switch (statType) {
            case 1: c.gaussianSignificance(); break;
            case 2:
            case 3:
            case 4: c.surrogateSignificance(2000, statType); break;
            default: release(c.pValues); break;
            }
        }
    }
    dirty = false;
}

// ---- significance ----

void SpikeTimingUnit::CorrelogramT::findPeak()
{
    const std::size_t n = histogram.size();
    peakLow = peakHigh = -1;
    if (n > 0) {
        double m = 0;
        for (double v : histogram)
            m += v;
        m /= double(n);
        std::vector<double> cum(n);
        double s = 0;
        for (std::size_t i = 0; i < n; ++i)
            cum[i] = s += histogram[i] - m;
        bool chosen = false, open = false;
        std::int32_t f = -1, g = -1;
        auto candidate = [&] {
            if (!chosen || cum[std::size_t(g)] - cum[std::size_t(f)] > cum[std::size_t(peakHigh)] - cum[std::size_t(peakLow)]) {
                peakLow = f;
                peakHigh = g;
                chosen = true;
            }
        };
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (cum[i] <= cum[i + 1]) {
                if (!open)
                    f = std::int32_t(i);
                g = std::int32_t(i + 1);
                open = true;
            } else if (cum[i] > cum[i + 1]) {
                if (open)
                    candidate();
                open = false;
            }
        }
        if (open)
            candidate();
    }
    syncIndex.compute(histogram, peakLow, peakHigh);
}

void SpikeTimingUnit::CorrelogramT::gaussianSignificance()
{
    const std::size_t a = bins1.size();
    if (a == 0 || bins2.size() != a || peak < 1) {
        release(pValues);
        return;
    }
    double mu1 = 0, mu2 = 0, q1 = 0, q2 = 0;
    for (std::size_t t = 0; t < a; ++t) {
        mu1 += bins1[t];
        mu2 += bins2[t];
        q1 += double(bins1[t]) * bins1[t];
        q2 += double(bins2[t]) * bins2[t];
    }
    mu1 /= double(a);
    mu2 /= double(a);
    q1 /= double(a);
    q2 /= double(a);
    const double V = q1 * q2 - (mu1 * mu2) * (mu1 * mu2);
    if (!allocate(pValues, histogram.size()))
        return;
    for (std::size_t k = 0; k < histogram.size(); ++k) {
        std::int64_t L = 0;
        const std::int64_t S = laggedProduct(bins1, bins2, std::int64_t(k) - zeroIndex, L);
        const double z = (double(S) / double(L) - mu1 * mu2) / std::sqrt(V / double(L));
        pValues[k] = float(normalP(z));
    }
}

void SpikeTimingUnit::CorrelogramT::surrogateSignificance(int surrogates, int mode)
{
    const std::int64_t a = std::int64_t(bins1.size());
    if (a == 0 || std::int64_t(bins2.size()) != a || peak < 1) {
        release(pValues);
        return;
    }
    const std::int64_t n = std::int64_t(histogram.size());
    if (!allocate(pValues, std::size_t(n)))
        return;
    std::fill(pValues.begin(), pValues.end(), -1.0f);
    const std::int64_t lo = peakLow, hi = std::min<std::int64_t>(peakHigh, n - 1);
    if (lo < 0 || hi < lo)
        return;
    const std::size_t K = std::size_t(hi - lo + 1);
    std::vector<std::int64_t> observed(K), overlap(K);
    for (std::size_t k = 0; k < K; ++k)
        observed[k] = laggedProduct(bins1, bins2, lo + std::int64_t(k) - zeroIndex, overlap[k]);

    const int P = spikeTimingJobCount();
    const int T = surrogates - surrogates % P;
    // Counts that fit 16 bits, with products over a whole train summing
    // below 2^31, are resampled and multiplied as 16-bit numbers: the same
    // sums from half the memory, several products to an instruction.
    std::int32_t least = 0, most = 0;
    for (const BinnedTimeEvents* b : {&bins1, &bins2})
        for (std::int32_t x : *b) {
            least = std::min(least, x);
            most = std::max(most, x);
        }
    const bool narrow = least >= 0 && most <= 32767 && std::int64_t(most) * most * a < (std::int64_t(1) << 31);
    std::vector<std::int64_t> total(K, 0);
    auto run = [&](auto zero) {
        using Count = decltype(zero);
        // What the surrogates resample: the binned trains as Count, and for the
        // mixed test each train followed by the other.
        struct Sources {
            std::vector<Count> src1, src2, pool1, pool2;
        };
        auto makeSources = [&] {
            Sources r{std::vector<Count>(bins1.begin(), bins1.end()), std::vector<Count>(bins2.begin(), bins2.end()),
                      {}, {}};
            if (mode == 4) {
                r.pool1.reserve(std::size_t(2 * a));
                r.pool1.insert(r.pool1.end(), r.src1.begin(), r.src1.end());
                r.pool1.insert(r.pool1.end(), r.src2.begin(), r.src2.end());
                r.pool2.reserve(std::size_t(2 * a));
                r.pool2.insert(r.pool2.end(), r.src2.begin(), r.src2.end());
                r.pool2.insert(r.pool2.end(), r.src1.begin(), r.src1.end());
            }
            return r;
        };
        // One job draws from the shared generator itself. With several processors
        // the surrogates are split into streams, several per processor, each
        // seeding its own generator from four draws of the shared one, in stream
        // order, so that no two share a state and the run is the same whatever
        // order the surrogates run in. Every surrogate takes the same number of
        // draws, so surrogate j of a stream starts j surrogates' draws on from
        // the stream's seed, wherever a processor picks it up.
        const int streams = P > 1 ? std::min(T, P * kSurrogateStreamsPerJob) : 1;
        // Several jobs make small sources each for itself: a copy that one
        // thread writes where the jobs of the run before read theirs (the
        // allocator hands back the same memory) waits for every other
        // processor to let go of those lines, and costs more than the copies.
        const bool ownSources = streams > 1 && a <= kOwnSurrogateSourceBins;
        const Sources common = ownSources ? Sources{} : makeSources();
        Xorshift128& shared = spikeTimingGenerator();
        std::vector<Xorshift128> gens(static_cast<std::size_t>(streams));
        if (streams > 1)
            for (Xorshift128& g : gens) {
                g.x = shared.next();
                g.y = shared.next();
                g.z = shared.next();
                g.w = shared.next();
                if ((g.x | g.y | g.z | g.w) == 0)
                    g.w = 88675123;
            }
        const Remainder byA{std::uint64_t(a)}, byTwoA{std::uint64_t(2 * a)};
        // One surrogate from gen: resampled trains, then at each lag of the peak
        // whether its product exceeds the observed one. The generator works on a
        // copy held in registers, written back at the end, on one job as on many.
        auto surrogate = [&](Xorshift128& gen, const Sources& from, std::vector<Count>& A, std::vector<Count>& B,
                             std::vector<std::int64_t>& cnt) {
            Xorshift128 g = gen;
            if (mode == 4) {
                for (std::int64_t t = 0; t < a; ++t)
                    A[std::size_t(t)] = from.pool1[std::size_t(byTwoA(g.next()))];
                for (std::int64_t t = 0; t < a; ++t)
                    B[std::size_t(t)] = from.pool2[std::size_t(byTwoA(g.next()))];
            } else {
                for (std::int64_t t = 0; t < a; ++t)
                    A[std::size_t(t)] = from.src1[std::size_t(byA(g.next()))];
                if (mode == 3)
                    for (std::int64_t t = 0; t < a; ++t)
                        B[std::size_t(t)] = from.src2[std::size_t(byA(g.next()))];
            }
            gen = g;
            const std::vector<Count>& Bs = mode == 2 ? from.src2 : B;
            for (std::size_t k = 0; k < K; ++k) {
                std::int64_t L = 0;
                const std::int64_t S = laggedProduct(A, Bs, lo + std::int64_t(k) - zeroIndex, L);
                if (L >= 1 && observed[k] < S)
                    ++cnt[k];
            }
        };
        const std::size_t Bsize = mode == 2 ? 0 : static_cast<std::size_t>(a);
        if (streams <= 1) {
            std::vector<Count> A(static_cast<std::size_t>(a)), B(Bsize);
            for (int s = 0; s < T; ++s)
                surrogate(shared, common, A, B, total);
        } else {
            // Stream s has share + 1 surrogates when s < extra, share otherwise;
            // surrogate t (in stream order) is surrogate j of stream s.
            const int share = T / streams, extra = T % streams, longShares = extra * (share + 1);
            auto place = [&](int t, int& s, int& j) {
                if (t < longShares) {
                    s = t / (share + 1);
                    j = t % (share + 1);
                } else {
                    s = extra + (t - longShares) / share;
                    j = (t - longShares) % share;
                }
            };
            // The first surrogate of a stream at or before surrogate t.
            auto streamStart = [&](int t) {
                return t <= longShares ? t - t % (share + 1) : t - (t - longShares) % share;
            };
            const std::uint64_t draws = std::uint64_t(mode == 2 ? a : 2 * a);
            // The jumps to surrogate j of a stream, made by the first job to start
            // while the others begin their streams from the seeds.
            std::vector<Poly> jumps;
            std::atomic<int> jumpsState{0};  // 0 not begun, 1 under way, 2 made
            auto makeJumps = [&] {
                int expected = 0;
                if (!jumpsState.compare_exchange_strong(expected, 1, std::memory_order_acquire))
                    return;
                try {
                    jumps = stepPolynomial().powers(draws, share + (extra > 0 ? 1 : 0));
                } catch (const std::bad_alloc&) {
                    // Without the table every jump is worked out on its own.
                    jumps.clear();
                }
                jumpsState.store(2, std::memory_order_release);
                jumpsState.notify_all();
            };
            auto awaitJumps = [&] {
                makeJumps();
                for (int v; (v = jumpsState.load(std::memory_order_acquire)) != 2;)
                    jumpsState.wait(v, std::memory_order_acquire);
            };
            // Each job takes runs of surrogates (in stream order) from a shared
            // counter, a run being a share of what is left, cut back to the end of
            // a stream when it reaches one, and at least one surrogate: the runs
            // shrink towards the end, so the jobs finish together however fast
            // each processor goes; within a run the generator moves on from one
            // surrogate to the next, and only a run that starts inside a stream
            // jumps there. The P jobs go one to each worker, so that every
            // processor takes surrogates (a loop left to split itself may hand
            // one worker two jobs, which it runs one after the other).
            std::atomic<int> claimed{0};
            std::mutex m;
            kv::dispatch::parallelForEvenly(std::size_t(P), [&](std::size_t) {
                makeJumps();
                int begin = claimed.load(std::memory_order_relaxed);
                if (begin >= T)
                    return;
                // The scratch trains and counts are the job's own, kept over all its runs.
                std::vector<Count> A(static_cast<std::size_t>(a)), B(Bsize);
                std::vector<std::int64_t> cnt(K, 0);
                const Sources mine = ownSources ? makeSources() : Sources{};
                const Sources& from = ownSources ? mine : common;
                Xorshift128 g;
                int s = -1, j = -1;
                while (begin < T) {
                    int end = begin + std::max(1, (T - begin) / (2 * P));
                    if (const int cut = streamStart(end); cut > begin)
                        end = cut;
                    // A failed exchange leaves the counter's value in begin.
                    if (!claimed.compare_exchange_weak(begin, end, std::memory_order_relaxed))
                        continue;
                    for (int t = begin; t < end; ++t) {
                        int ts = 0, tj = 0;
                        place(t, ts, tj);
                        // The surrogate after the last one of the same stream starts where it ended.
                        if (ts != s || tj != j + 1) {
                            if (tj == 0) {
                                g = gens[std::size_t(ts)];
                            } else {
                                awaitJumps();
                                g = advancedGenerator(gens[std::size_t(ts)], jumps, tj, std::uint64_t(tj) * draws);
                            }
                        }
                        s = ts;
                        j = tj;
                        surrogate(g, from, A, B, cnt);
                    }
                    begin = claimed.load(std::memory_order_relaxed);
                }
                const std::lock_guard<std::mutex> lock(m);
                for (std::size_t k = 0; k < K; ++k)
                    total[k] += cnt[k];
            });
        }
    };
    if (narrow)
        run(std::int16_t{});
    else
        run(std::int32_t{});
    for (std::size_t k = 0; k < K; ++k)
        pValues[std::size_t(lo) + k] = float(double(total[k] + 1) / double(T + 1));
}

void SpikeTimingUnit::CorrelogramT::autoSignificance(std::int32_t M)
{
    const std::size_t n = bins1.size();
    if (n < 1 || bins1.maxCount <= 0 || M < 0) {
        release(pValues);
        return;
    }
    double mu = 0, q = 0;
    for (std::int32_t x : bins1) {
        mu += x;
        q += double(x) * x;
    }
    mu /= double(n);
    q /= double(n);
    if (!allocate(pValues, std::size_t(M)))
        return;
    const double N = double(n);
    for (std::int32_t h = 1; h <= M; ++h) {
        std::int64_t L = 0;
        const std::int64_t S = laggedProduct(bins1, bins1, h, L);
        const double Ld = double(L);
        const double var = (Ld * q * q + (2 * N - 4 * h) * q * mu * mu - (3 * N - 5 * h) * mu * mu * mu * mu) / (Ld * Ld);
        const double z = (double(S) / Ld - mu * mu) / std::sqrt(var);
        pValues[std::size_t(h - 1)] = float(normalP(z));
    }
}

float SpikeTimingUnit::CorrelogramT::pValueOfBin(std::int64_t i, bool isAuto) const
{
    const std::int64_t e = isAuto ? i - zeroIndex : i;
    if (e < 0 || e >= std::int64_t(pValues.size()))
        return -1;
    return pValues[std::size_t(e)];
}

void SpikeTimingUnit::accumulateLags(LagAccumulator& acc, bool significantOnly, const CorrelogramT& c) const
{
    const double n = double(c.histogram.size());
    const float fs = float(c.rangeStart), span = float(c.rangeEnd) - fs;
    if (significantOnly && c.pValues.empty())
        return;
    for (float v : lags) {
        if (!(v >= c.rangeStart && v <= c.rangeEnd))
            continue;
        if (significantOnly) {
            const double x = span == 0 ? 0 : std::trunc(double(v - fs) * n / double(span));
            if (!(x >= 0 && x < 1e18))
                continue;
            const float pv = c.pValueOfBin(std::int64_t(x), isAuto);
            if (!(pv >= 0 && pv < 0.05f))
                continue;
        }
        acc.sum += v;
        acc.count += 1;
        acc.sumOfSquares += double(v) * v;
    }
}

// ---- jitter-based synchrony ----

std::int64_t SpikeTimingUnit::jitterSynchrony(double& outZ, double& outJbsi, double& outWindowMs) const
{
    const bool firstIsReference = train1.size() <= train2.size();
    std::vector<double> sr, st;
    const std::vector<double>& R = sortedOrCopy(firstIsReference ? train1 : train2, sr);
    const std::vector<double>& T = sortedOrCopy(firstIsReference ? train2 : train1, st);
    if (R.size() < 6 || T.size() < 6) {
        outZ = outJbsi = -10;
        return errorf("JBSI: Number of spikes too small (< 6).");
    }
    std::vector<double> Z(100, -1.0), J(100, -1.0);
    kv::dispatch::parallelFor(100, [&](std::size_t k) {
        const double tau = double(k + 1) * 0.001;
        double E = 0, V = 0, count = 0;
        std::size_t start = 0;
        for (double r : R) {
            while (start < T.size() && T[start] - r < -3 * tau)
                ++start;
            double weights = 0;
            bool any = false;
            for (std::size_t i = start; i < T.size(); ++i) {
                const double d = T[i] - r, ad = std::fabs(d);
                if (ad <= 3 * tau) {
                    weights += ad <= tau ? 2 * tau : 3 * tau - ad;
                    any = true;
                } else if (d > 0) {
                    break;
                }
            }
            if (any) {
                const double p = weights / (4 * tau);
                E += p;
                V += p * (1 - p);
                count += 1;
            }
        }
        Z[k] = V > 0 ? (count - E) / std::sqrt(V) : -1;
        J[k] = 2 * (count - E) / double(R.size());
    });
    std::size_t best = 0;
    for (std::size_t k = 1; k < 100; ++k)
        if (J[k] > J[best])
            best = k;
    outJbsi = J[best];
    outZ = Z[best];
    outWindowMs = double(best + 1);
    return 0;
}

// ---- column texts ----

namespace {

kv::TextAttributes colour(const kv::Color& c)
{
    kv::TextAttributes a;
    a.color = c;
    return a;
}

kv::Color pColour(double p, const kv::Color& otherwise)
{
    const SpikeTimingPalette& pal = spikeTimingPalette();
    return p < 0.01 ? pal.red : p < 0.05 ? pal.magenta : otherwise;
}

} // namespace

kv::AttributedString SpikeTimingUnit::columnText(int columnId, const SpikeTimingParams& p, double asymmetryThreshold)
{
    calc(p);
    if (auto it = displayCache.find(columnId); it != displayCache.end())
        return it->second;
    const SpikeTimingPalette& pal = spikeTimingPalette();
    const CorrelogramT& c = correlogram;
    kv::AttributedString v;
    const std::size_t n = c.histogram.size();
    switch (columnId) {
    case 101:
        v.append(pairName, {});
        break;
    case 103:
        if (isAuto) {
            v.append(stringf("Bernoulli:%s, Poisson:%s(p=%.2f)", c.bins1.maxCount < 2 ? "yes" : "no",
                             c.bins1.poissonP > 0.05f ? "yes" : "no", double(c.bins1.poissonP)),
                     {});
        } else if (n > 0) {
            correlogram.syncIndex.compute(c.histogram, c.peakLow, c.peakHigh);
            const SyncIndexT& s = c.syncIndex;
            const kv::Color col = s.si >= s.threshold(0.01)   ? pal.red
                                  : s.si >= s.threshold(0.05) ? pal.magenta
                                                              : pal.secondaryText;
            v.append(stringf("%.3f ", s.si), colour(col));
            v.append(text(2), {});
        }
        break;
    case 104:
        if (!isAuto && n > 0) {
            // The counts are ints as shown; a sum beyond the int range (or a bin
            // that is not a number) stops at the range's end rather than
            // overflowing, and their totals are taken in 64 bits.
            std::int32_t left = 0, right = 0, leftSig = 0, rightSig = 0;
            double lo = c.histogram[0], hi = c.histogram[0];
            for (std::size_t i = 0; i < n; ++i) {
                const double h = c.histogram[i];
                if (std::isnan(h))
                    continue;  // a bin that is not a number counts nothing
                lo = std::min(lo, h);
                hi = std::max(hi, h);
                const float pv = c.pValueOfBin(std::int64_t(i), false);
                const bool sig = pv >= 0 && pv < 0.05f;
                if (std::int64_t(i) < c.zeroIndex) {
                    left = clampedCast<std::int32_t>(double(left) + h);
                    if (sig)
                        leftSig = clampedCast<std::int32_t>(double(leftSig) + h);
                } else {
                    right = clampedCast<std::int32_t>(double(right) + h);
                    if (sig)
                        rightSig = clampedCast<std::int32_t>(double(rightSig) + h);
                }
            }
            std::string bracket = binnedMode ? stringf("(%g-%g)", lo, hi) : std::string();
            bracket += stringf("(%d/%d)(%d/%d)", left, right, leftSig, rightSig);
            const std::int64_t total = std::int64_t(left) + right, totalSig = std::int64_t(leftSig) + rightSig;
            if (total < 6) {
                v.append(stringf("- %s", bracket.c_str()), {});
                break;
            }
            auto test = [](double l, double r, double E) {
                const double chi2 = ((r - E) * (r - E) + (l - E) * (l - E)) / E;
                return chiSquareComplement(1, chi2);
            };
            const double E = double(total) / 2;
            const double pv = test(left, right, E);
            const double share = double(std::min(left, right)) / double(total);
            v.append(stringf("%.1f%% ", share * 100), {});
            v.append(bracket, colour(asymmetryThreshold >= share ? pal.red : pal.standardText));
            v.append(stringf(" %.3f", pv), colour(pColour(pv, pal.standardText)));
            if (totalSig >= 6) {
                const double G = double(totalSig / 2);
                v.append(stringf(" %.3f", test(leftSig, rightSig, G)), {});
            } else {
                v.append("-", {});
            }
        }
        break;
    case 105:
        if (!isAuto) {
            LagAccumulator sig, all;
            accumulateLags(sig, true, c);
            accumulateLags(all, false, c);
            auto ms = [](const LagAccumulator& a, double& mean, double& sd) {
                mean = a.sum / double(a.count);
                sd = std::sqrt(std::max(0.0, (a.sumOfSquares - a.sum * a.sum / double(a.count)) / double(a.count)));
            };
            double m, s;
            if (sig.count >= 2 && sig.sumOfSquares != 0) {
                ms(sig, m, s);
                v.append(stringf("%.1f±%.1f", m * 1000, s * 1000), colour(pal.red));
            }
            if (all.count >= 2 && all.sumOfSquares != 0) {
                ms(all, m, s);
                v.append(stringf(" %.1f±%.1f", m * 1000, s * 1000), colour(pal.lightGray));
            }
        }
        break;
    case 200:
        if (!isAuto) {
            double z = 0, j = 0, w = 0;
            v.append(jitterSynchrony(z, j, w) != 0 ? std::string("-") : stringf("%.3f, %.3f, %.0f ms", j, z, w), {});
        }
        break;
    default:
        break;
    }
    if (v.empty())
        displayCache.erase(columnId);
    else
        displayCache[columnId] = v;
    return v;
}

// ---- presentation texts ----

std::string SpikeTimingUnit::siText() const
{
    const SyncIndexT& s = correlogram.syncIndex;
    return stringf("%f\t%f\t%f\t%d-%d\t%.2f\t%d\t%d\t%d", s.si, s.threshold(0.05), s.threshold(0.01),
                   correlogram.peakLow, correlogram.peakHigh, s.baseline, clampedCast<int>(s.total), s.binCount, s.peakWidth);
}

std::string SpikeTimingUnit::siSummary() const
{
    const SyncIndexT& s = correlogram.syncIndex;
    return stringf("(%.3f, %.3f) [%d-%d] %.2f, %d, %d, %d", s.threshold(0.05), s.threshold(0.01), correlogram.peakLow,
                   correlogram.peakHigh, s.baseline, clampedCast<int>(s.total), s.binCount, s.peakWidth);
}

std::string SpikeTimingUnit::lagStatisticsText(const CorrelogramT& c) const
{
    std::string t;
    for (bool sig : {true, false}) {
        LagAccumulator a;
        accumulateLags(a, sig, c);
        if (a.count > 1 && a.sumOfSquares != 0) {
            const double mean = a.sum / double(a.count);
            const double sd = std::sqrt(std::max(0.0, (a.sumOfSquares - a.sum * a.sum / double(a.count)) / double(a.count)));
            t += stringf(sig ? "\tm %.1f, s %.1f" : "\t(m %.1f, s %.1f)", mean * 1000, sd * 1000);
        }
    }
    return t;
}

std::string SpikeTimingUnit::text(int type) const
{
    const CorrelogramT& c = correlogram;
    const SyncIndexT& s = c.syncIndex;
    if (type == 3) {
        std::string t = stringf("%s\t%@\t", pairName.c_str(), label());
        if (isAuto) {
            t += stringf("Bernoulli:%s, Poisson:%s(p=%.2f)\n", c.bins1.maxCount < 2 ? "yes" : "no",
                         c.bins1.poissonP > 0.05f ? "yes" : "no", double(c.bins1.poissonP));
        } else {
            static const char* const methods[] = {"", "z-test", "b-strap(x)", "b-strap(xy)", "b-strap(xyMix)"};
            t += c.statType >= 1 && c.statType <= 4 ? methods[c.statType] : "";
            t += stringf("\tbin: %.1fmsec, range: [%.0f-%.0f]\t%@\n", c.binWidth * 1000, c.rangeStart * 1000,
                         c.rangeEnd * 1000, siText());
        }
        if (!c.pValues.empty()) {
            for (std::size_t i = isAuto ? std::size_t(std::max(c.zeroIndex, 0)) : 0; i < c.histogram.size(); ++i) {
                const float pv = c.pValueOfBin(std::int64_t(i), isAuto);
                if (c.histogram[i] == 0 || !(pv >= 0 && pv < 0.05f))
                    continue;
                const double from = (double(i) - c.zeroIndex) * c.binWidth * 1000, to = from + c.binWidth * 1000;
                t += stringf(c.binWidth > 0.01 ? "[%.0f - %.0f]" : "[%.1f - %.1f]", from, to);
                t += stringf("\t%d\t%g\n", clampedCast<int>(c.histogram[i]), double(pv));
            }
        }
        return t;
    }
    std::string t = type == 0 ? stringf("%s\t", pairName.c_str()) : std::string();
    t += lagStatisticsText(c);
    if (isAuto)
        return t;
    if (s.binCount < 1 || !(s.total > 0))
        return t + "-";
    if (type == 0)
        return t + siText();
    if (type == 1)
        return stringf("%.3f %@", s.si, siSummary());
    return siSummary();
}

std::string spikeTimingTauText(const std::vector<const SpikeTimingUnit*>& rows)
{
    std::string t;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it)
            t += (*it)->text(3) + "\n";
    return t;
}

// ---- drawing ----

void SpikeTimingUnit::draw(kv::Canvas& cv, const kv::CanvasRect& cell, const SpikeTimingParams& p)
{
    SpikeTimingPalette& pal = spikeTimingPalette();
    calc(p);
    const CorrelogramT& c = correlogram;
    if (c.histogram.empty())
        return;
    const std::int64_t n = std::int64_t(c.histogram.size());
    kv::CanvasStateScope scope(cv);
    cv.clipToRect({cell.x - 1, cell.y - 1, cell.width + 2, cell.height + 2});
    cv.setShouldAntialias(false);
    const double left = cell.x, W = cell.width - 1, H = cell.height;
    // The view's coordinates run downwards: the baseline sits one point above the bottom edge.
    const double base = cell.y + cell.height - 1;
    const double rs = c.rangeStart, re = c.rangeEnd;
    if (!(re - rs > 0))
        return;
    int group = 0;
    if (std::sscanf(pairName.c_str(), "[%d]", &group) == 1 && group > 1) {
        cv.setFillColor(pal.lightCyan);
        cv.fillRect(cell);
    }
    cv.setLineWidth(1);
    if (c.logScale == 0) {
        const double step = std::pow(10.0, std::trunc(std::log10((re - rs) / 20)));
        for (double t = std::floor(rs / step) * step; t < re; t += step) {
            if (t < rs)
                continue;
            const double x = left + (t - rs) * W / (re - rs);
            cv.setStrokeColor(std::fabs(t) < step / 10 ? pal.gray : pal.lightGray);
            cv.strokeLine(x, cell.y, x, cell.y + cell.height);
        }
    } else {
        cv.setStrokeColor(pal.lightGray);
        for (std::int64_t i = isAuto ? std::max<std::int64_t>(c.zeroIndex, 1) : 1; i < n; ++i) {
            const double x = left + double(i) * W / double(n);
            cv.strokeLine(x, cell.y, x, cell.y + cell.height);
        }
    }
    const auto range = std::minmax_element(c.histogram.begin(), c.histogram.end());
    const double lo = *range.first, hi = *range.second;
    auto height = [&](double v) { return hi == lo ? 0.0 : std::trunc((v - lo) * H / (hi - lo)); };
    if (!isAuto && c.peak > 0 && c.logScale == 0 && c.peakLow >= 0) {
        cv.setFillColor(pal.halfGray);
        const double x0 = left + double(c.peakLow) * W / double(n), x1 = left + double(c.peakHigh + 1) * W / double(n);
        cv.fillRect({x0, cell.y, x1 - x0, cell.height});
    }
    const bool coloured = (c.statType != 0 || isAuto) && !c.pValues.empty();
    for (std::int64_t i = isAuto ? std::max(c.zeroIndex, 0) : 0; i < n; ++i) {
        const double v = c.histogram[std::size_t(i)];
        if (v == 0)
            continue;
        kv::Color col = pal.standardText;
        if (coloured) {
            const float pv = c.pValueOfBin(i, isAuto);
            col = pv < 0 ? pal.standardText : pv < 0.01f ? pal.pink : pv < 0.05f ? pal.red : pal.green;
        }
        const double h = height(v);
        const double x0 = left + double(i) * W / double(n);
        if (cell.width > double(n)) {
            cv.setFillColor(col);
            cv.fillRect({x0, base - h, left + double(i + 1) * W / double(n) - x0, h});
        } else {
            cv.setStrokeColor(col);
            cv.strokeLine(x0, base, x0, base - h);
        }
    }
    if (isAuto)
        return;
    for (bool sig : {false, true}) {
        LagAccumulator a;
        accumulateLags(a, sig, c);
        if (a.count <= 1 || a.sumOfSquares == 0)
            continue;
        const double mean = a.sum / double(a.count);
        const double var = (a.sumOfSquares - a.sum * a.sum / double(a.count)) / double(a.count);
        if (!(var > 0))
            continue;
        kv::CanvasPath path;
        for (double x = left; x <= left + W; x += 1) {
            const double lag = rs + (x - left) * (re - rs) / W;
            const double y = std::min(H, std::exp(-(lag - mean) * (lag - mean) / (2 * var)) * H);
            if (x == left)
                path.moveTo(x, base - y);
            else
                path.lineTo(x, base - y);
        }
        cv.setStrokeColor(sig ? pal.red : pal.lightGray);
        cv.strokePath(path);
    }
}

// ---- sums ----

void SpikeTimingChildren::changed()
{
    if (owner_)
        owner_->dirty = true;
}

std::size_t SpikeTimingChildren::removeMarked()
{
    const std::size_t before = nodes_.size();
    std::erase_if(nodes_, [](const Node& n) { return n.mark != 0; });
    const std::size_t removed = before - nodes_.size();
    if (removed)
        changed();
    return removed;
}

SpikeTimingSum::SpikeTimingSum(const SpikeTimingSum& o)
    : SpikeTimingUnit(o), calculatedChildren(o.calculatedChildren), expanded(o.expanded), children(this)
{
    for (std::size_t i = 0; i < o.children.size(); ++i)
        children.nodes_.push_back({std::make_unique<SpikeTimingUnit>(o.children[i]), 0});
}

std::int32_t SpikeTimingSum::lagCount() const
{
    if (children.empty())
        return SpikeTimingUnit::lagCount();
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < children.size(); ++i)
        n += std::uint32_t(children[i].lagCount());
    return std::int32_t(n);
}

bool SpikeTimingSum::needsCalc(const SpikeTimingParams& p) const
{
    if (SpikeTimingUnit::needsCalc(p) || calculatedChildren.size() != children.size())
        return true;
    for (std::size_t i = 0; i < children.size(); ++i)
        if (calculatedChildren[i] != &children[i])
            return true;
    return false;
}

void SpikeTimingSum::calc(const SpikeTimingParams& p)
{
    if (!needsCalc(p))
        return;
    resetResults();
    release(calculatedChildren);
    if (children.empty()) {
        calcBody(p);
        return;
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        SpikeTimingUnit& ch = children[i];
        ch.resetResults();
        ch.calcBody(p);
        calculatedChildren.push_back(&ch);
        if (i == 0) {
            assign(ch);
            release(train1);
            release(train2);
            release(lags);
            continue;
        }
        CorrelogramT& c = correlogram;
        const CorrelogramT& cc = ch.correlogram;
        for (std::size_t k = 0; k < std::min(c.histogram.size(), cc.histogram.size()); ++k)
            c.histogram[k] += cc.histogram[k];
        duration += ch.duration;
        try {
            if (!cc.bins1.empty())
                c.bins1.insert(c.bins1.end(), cc.bins1.begin(), cc.bins1.end());
            if (!cc.bins2.empty())
                c.bins2.insert(c.bins2.end(), cc.bins2.begin(), cc.bins2.end());
        } catch (const std::bad_alloc&) {
            c.bins1.release();
            c.bins2.release();
        }
    }
    calcStatistics(p.statType);
}

std::string SpikeTimingSum::label() const
{
    if (children.empty())
        return SpikeTimingUnit::label();
    std::string t;
    for (std::size_t i = 0; i < children.size(); ++i)
        t += (i ? ", " : "") + children[i].label();
    return t;
}

void SpikeTimingSum::accumulateLags(LagAccumulator& acc, bool significantOnly, const CorrelogramT& c) const
{
    if (children.empty()) {
        SpikeTimingUnit::accumulateLags(acc, significantOnly, c);
        return;
    }
    for (std::size_t i = 0; i < children.size(); ++i)
        children[i].accumulateLags(acc, significantOnly, correlogram);
}

void SpikeTimingSum::tidy()
{
    children.removeMarked();
    if (children.size() == 1) {
        const std::unique_ptr<SpikeTimingUnit> only = std::move(children.nodes_[0].unit);
        assign(*only);
        children.clear();
        release(calculatedChildren);
    }
}
