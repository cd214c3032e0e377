/*
 * Does the arithmetic behind ensemble waveforms and histograms: averages groups of waveforms on a
 * common time grid, bins values, and compares a real sample with Monte Carlo surrogates. Averaging
 * and binning split their work into blocks that share no counters, while the Monte Carlo runs
 * merge their results under a lock. Both binning paths use the width that remains after float
 * rounding of start + width, and take the number of bins from histogramBinCount. MonteCarloResult
 * keeps raw counts, from which series derives the curve to draw.
 */
#include "events/ensemble/EventEnsembleWaveform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>

#include "foundation/stringf.h"
#include "numeric/statTests.h"
#include "platform/dispatch.h"
#include "platform/memoryInfo.h"

// Type 1 asks for the standard deviation and type 2 for the standard error; any other nonzero type
// becomes a standard error only when anyOtherIsSem is set. For 2, 4, 6 the squared deviations sum
// to 56 - 144 / 3 = 8, so the sd is sqrt(8 / 3) = 1.633 and the sem sqrt(8) / 3 = 0.943. An empty
// list leaves the result as constructed.
MeanAndError meanAndError(const std::vector<double>& v, int t, bool anyOtherIsSem)
{
    MeanAndError r;
    if (v.empty())
        return r;
    double s = 0, q = 0;
    for (double x : v) {
        s += x;
        q += x * x;
    }
    const double n = double(v.size());
    r.mean = s / n;
    // Rounding may make the difference slightly negative, which would turn the square root into
    // NaN.
    const double ss = std::max(0.0, q - s * s / n);
    if (t == 1)
        r.error = std::sqrt(ss / n);
    else if (t == 2 || (t != 0 && anyOtherIsSem))
        r.error = std::sqrt(ss) / n;
    return r;
}

namespace {

// Straight-line interpolation of an ascending time axis onto grid points lo
// .. hi - 1, each value that is a number added to the sums; grid points
// outside the waveform's range (and NaN values) add nothing.
void addResampled(const EventEnsembleWaveformT& w, const std::vector<float>& grid, std::size_t lo, std::size_t hi,
                  std::vector<double>& s, std::vector<double>& q, std::vector<std::int64_t>& n)
{
    // Times and values may differ in length; only the samples that have both are used.
    const std::size_t m = std::min(w.times.size(), w.values.size());
    if (m == 0)
        return;
    const std::vector<float>& t = w.times;
    // Reads grid[lo] and grid[hi - 1], so the range must not be empty. A waveform that misses the
    // whole block is dropped here without a search.
    if (grid[hi - 1] < t[0] || grid[lo] > t[m - 1])
        return;
    // The segment of the first grid point: the last sample before it.
    std::size_t j = std::size_t(std::lower_bound(t.begin(), t.begin() + std::ptrdiff_t(m), grid[lo]) - t.begin());
    j = j > 0 ? j - 1 : 0;
    for (std::size_t i = lo; i < hi; ++i) {
        const float g = grid[i];
        if (g < t[0] || g > t[m - 1])
            continue;
        // Grid points ascend, so j only moves forward and a block costs one pass over the samples
        // it spans.
        while (j + 1 < m && t[j + 1] < g)
            ++j;
        float v;
        if (t[j] == g || j + 1 >= m) {
            v = w.values[j];
        } else {
            const double t0 = t[j], t1 = t[j + 1];
            // Two samples at the same time would divide by zero; f = 0 then takes the earlier one.
            // Otherwise, with samples 2 at time 0 and 4 at time 10, the grid point 2.5 gives f =
            // 0.25 and the value 2.5.
            const double f = t1 == t0 ? 0.0 : (double(g) - t0) / (t1 - t0);
            v = float(double(w.values[j]) + f * (double(w.values[j + 1]) - double(w.values[j])));
        }
        if (std::isnan(v))
            continue;
        s[i] += v;
        q[i] += double(v) * v;
        // Counted per grid point, because waveforms of different ranges and NaN gaps leave each
        // point with its own number of contributors.
        ++n[i];
    }
}

} // namespace

// Appends at most one mean waveform per group of in to the same index of out. The out list grows
// when needed but is neither cleared nor shortened, so curves already there stay in front; a group
// without a usable time axis adds nothing.
void averageWaveforms(EventEnsembleWaveformLists& out, const EventEnsembleWaveformLists& in, int errorType,
                      const void* owner)
{
    if (out.size() < in.size())
        out.resize(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
        const EventEnsembleWaveformList& group = in[k];
        bool any = false;
        float start = 0, end = 0;
        std::size_t m = 0;
        for (const auto& w : group) {
            if (w->times.empty())
                continue;  // a waveform without a time axis is not read
            // Only the ends of each axis are looked at, which covers its range as long as the
            // times ascend, as addResampled needs anyway.
            for (float t : {w->times.front(), w->times.back()}) {
                start = any ? std::min(start, t) : t;
                end = any ? std::max(end, t) : t;
                any = true;
            }
            m = std::max(m, w->times.size());
        }
        if (!any || m < 2)
            continue;
        // Five grid points per sample of the longest waveform. The step is the range divided by g,
        // so the last point lies one step before the end: 4 samples over 0 to 10 give 20 points
        // from 0 to 9.5.
        const std::size_t g = 5 * m;
        std::vector<float> grid(g);
        for (std::size_t i = 0; i < g; ++i)
            grid[i] = float(double(start) + double(i) * (double(end) - double(start)) / double(g));
        // Each waveform is interpolated straight onto the grid and summed, in
        // waveform order at every grid point (sums in double: float sums of many
        // waveforms lose the spread); blocks of grid points run in parallel.
        std::vector<double> s(g, 0), q(g, 0);
        std::vector<std::int64_t> n(g, 0);
        constexpr std::size_t kBlock = 64;
        // The block count is rounded up: 100 grid points make the blocks 0 to 63 and 64 to 99. A
        // block writes only its own indices of s, q and n, so the sums need no lock.
        kv::dispatch::parallelFor((g + kBlock - 1) / kBlock, [&](std::size_t b) {
            const std::size_t lo = b * kBlock, hi = std::min(g, lo + kBlock);
            for (const auto& w : group)
                addResampled(*w, grid, lo, hi, s, q, n);
        });
        auto mean = std::make_unique<EventEnsembleWaveformT>();
        mean->times = grid;
        mean->values.assign(g, 0.0f);
        if (errorType != 0)
            mean->errors.assign(g, 0.0f);
        mean->owner = owner;
        for (std::size_t i = 0; i < g; ++i) {
            // A grid point that no waveform reaches keeps the value 0 and, where errors are kept,
            // the error 0.
            if (n[i] == 0)
                continue;
            const double nn = double(n[i]);
            mean->values[i] = float(s[i] / nn);
            if (errorType != 0) {
                const double ss = std::max(0.0, q[i] - s[i] * s[i] / nn);
                // With a single contributor the spread is 0, so the error is 0 as well.
                mean->errors[i] = float(errorType == 1 ? std::sqrt(ss / nn) : std::sqrt(ss) / nn);
            }
        }
        out[k].push_back(std::move(mean));
    }
}

namespace {

// Counts the values into bins floor((v - start) / w), and below and above
// them; blocks of values in parallel, each with counts of its own (slot 0
// below, 1 .. nbins the bins, nbins + 1 above), added up afterwards.
void binValues(const float* values, std::int64_t n, float start, float w, std::int64_t nbins,
               std::vector<std::int64_t>& counts, std::int64_t& below, std::int64_t& above)
{
    constexpr std::int64_t kBlock = 1 << 18;
    const std::int64_t blocks = (n + kBlock - 1) / kBlock;
    // Two slots more than bins, so that values below and above are counted without extra branches
    // in the totals.
    const std::size_t slots = std::size_t(nbins) + 2;
    std::vector<std::vector<std::int64_t>> partial(static_cast<std::size_t>(blocks));
    const float top = float(nbins);
    kv::dispatch::parallelFor(std::size_t(blocks), [&](std::size_t b) {
        std::vector<std::int64_t>& c = partial[b];
        c.assign(slots, 0);
        const std::int64_t lo = std::int64_t(b) * kBlock, hi = std::min(n, lo + kBlock);
        for (std::int64_t i = lo; i < hi; ++i) {
            // With start 0, width 0.5 and 4 bins, 1.2 gives f = 2 and goes to slot 3, while 2.0
            // gives f = 4 and counts as above: the upper edge is not part of the last bin. The
            // comparison with top is made in float, before the conversion to an index, since
            // converting a float out of range is undefined.
            const float f = std::floor((values[i] - start) / w);
            // NaN counts as above, like every value that is not below or in a bin.
            const std::size_t slot = f < 0 ? 0 : f < top ? std::size_t(f) + 1 : slots - 1;
            ++c[slot];
        }
    });
    for (const std::vector<std::int64_t>& c : partial) {
        below += c[0];
        above += c[slots - 1];
        for (std::size_t k = 0; k < std::size_t(nbins); ++k)
            counts[k] += c[k + 1];
    }
}

} // namespace

// A part of a bin at the end counts as a whole one: 0 to 2.2 in steps of 0.5 gives 5 bins. The
// negated test also catches NaN, and the cap is applied before the conversion to integer, so an
// infinite quotient ends at the maximum.
std::int64_t histogramBinCount(float width, float start, float end)
{
    const float bins = std::ceil((end - start) / width);
    if (!(bins > 0))
        return 0;
    // A bin count from a document is outside input: no more bins than kMaxHistogramBins.
    return std::int64_t(std::min(bins, float(kMaxHistogramBins)));
}

// A width that is zero, negative or NaN returns at once and leaves out and outside untouched.
// Otherwise out is replaced by one number per bin: counts, or fractions of n when normalised, and
// running totals when cumulative.
void histogramOfValues(const float* values, std::int64_t n, std::vector<double>& out, bool normalise,
                       bool cumulative, HistogramOutside* outside, float width, float start, float end)
{
    if (!(width > 0))
        return;
    const std::int64_t nbins = histogramBinCount(width, start, end);
    const volatile float sum = width + start;  // the width the bins really have, in float
    const float w = sum - start;
    std::vector<std::int64_t> counts(std::size_t(nbins), 0);
    HistogramOutside local;
    // The cumulative curve starts from the count below the first bin, so a local record is needed
    // when the caller did not ask for one.
    HistogramOutside* o = outside ? outside : (cumulative ? &local : nullptr);
    std::int64_t below = 0, above = 0;
    // The effective width is 0 when the width vanishes beside start: at start 1e8 a float cannot
    // hold a step of 1. All values then go to the first bin, or count as above when there is none,
    // and no division by zero occurs.
    if (w != 0) {
        binValues(values, n, start, w, nbins, counts, below, above);
    } else if (nbins < 1) {
        above = n;
    } else {
        counts[0] = n;
    }
    if (o) {
        o->below = double(below);
        o->above = double(above);
        if (normalise && n > 0) {
            o->below /= double(n);
            o->above /= double(n);
        }
    }
    out.assign(counts.begin(), counts.end());
    if (normalise && n > 0)
        for (double& v : out)
            v /= double(n);
    // Must follow the normalising, so that o->below and the bins are in the same unit. With 1
    // value below, bins of 2 and 3 and 10 values in all, the normalised curve is 0.3, 0.6; it
    // stays under 1 while values lie above.
    if (cumulative && !out.empty()) {
        out[0] += o->below;
        for (std::size_t i = 1; i < out.size(); ++i)
            out[i] += out[i - 1];
    }
}

// The total includes the values below and above the bins, so the last point reaches 1 only when
// nothing lies above. An empty histogram gives zeros.
std::vector<double> cumulativeProbability(const MonteCarloHistogram& h)
{
    std::vector<double> out(std::size_t(h.nbins), 0);
    double run = double(h.below);
    for (std::size_t i = 0; i < out.size(); ++i) {
        run += double(h.counts[i]);
        out[i] = h.total ? run / double(h.total) : 0.0;
    }
    return out;
}

std::vector<double> MonteCarloResult::series(bool normalise, bool cumulative) const
{
    const MonteCarloHistogram& h = histogram;
    std::vector<double> out(std::size_t(h.nbins), 0);
    if (normalise && cumulative)
        return cumulativeProbability(h);
    // At least 1, so that a result without runs does not divide by zero.
    const std::int64_t r = std::max(1, runs);
    std::int64_t run = h.below;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (normalise) {
            out[i] = h.total ? double(h.counts[i]) / double(h.total) : 0.0;
        } else if (cumulative) {
            run += h.counts[i];
            // The running sum is divided, not each bin, so whole-number remainders do not pile up:
            // bins of 7 and 7 over 2 runs give 3, 7. The plain counts below are divided bin by bin
            // and give 3, 3.
            out[i] = double(run / r);
        } else {
            out[i] = double(h.counts[i] / r);
        }
    }
    return out;
}

// Divides by n - 1, unlike the errors above, which divide by n: 1, 2, 3, 4 give 5 / 3 = 1.667.
// Fewer than two values have no variance and give 0.
double sampleVariance(const std::vector<float>& v)
{
    if (v.size() < 2)
        return 0;
    double s = 0, q = 0;
    for (float x : v) {
        s += x;
        q += double(x) * x;
    }
    const double n = double(v.size());
    return std::max(0.0, (q - s * s / n) / (n - 1));
}

// Returns 0 when done, and also when there is nothing to compare; the histogram then has no bins
// filled in. It returns 256 with the reason in result.info when memory does not suffice. The
// collect function is called from several runs at once and outside the lock, so it must not change
// shared state without protection of its own.
int monteCarloComparison(const std::vector<float>& real, float start, float width, float end, int runs,
                         std::uint64_t seed,
                         const std::function<void(std::uint64_t*, EventEnsembleValueList&)>& collect,
                         MonteCarloResult& result)
{
    result = MonteCarloResult();
    result.runs = runs;
    const std::size_t n = real.size();
    if (n == 0 || runs < 1)
        return 0;
    MonteCarloHistogram& h = result.histogram;
    h.start = start;
    h.width = width;
    h.nbins = width > 0 ? histogramBinCount(width, start, end) : 0;
    h.counts.assign(std::size_t(h.nbins), 0);
    // The surrogate values are reserved at once: refused when they would not fit.
    const std::uint64_t bytes = std::uint64_t(n) * std::uint64_t(runs) * sizeof(float);
    // When the free memory cannot be told, the check is skipped and a failing reserve below
    // reports the shortage instead.
    const std::optional<std::uint64_t> avail = kv::MemoryInfo::current().freeAndInactiveBytes();
    if (avail && bytes > *avail) {
        result.info = stringf("The Monte Carlo comparison needs %.0f Mbytes for its surrogate values; only %.0f "
                              "Mbytes are available.",
                              double(bytes) / 1048576.0, double(*avail) / 1048576.0);
        return 256;
    }
    try {
        result.surrogate.reserve(std::size_t(n) * std::size_t(runs));
    } catch (const std::bad_alloc&) {
        result.info = stringf("The Monte Carlo comparison needs %.0f Mbytes for its surrogate values.",
                              double(bytes) / 1048576.0);
        return 256;
    }
    std::mutex lock;
    const volatile float sum = width + start;
    const float w = sum - start;
    kv::dispatch::parallelFor(std::size_t(runs), [&](std::size_t run) {
        // Each run has its own generator, seeded from the seed and its index.
        std::uint64_t state = seed ^ (0x9E3779B97F4A7C15ull * (std::uint64_t(run) + 1));
        EventEnsembleValueList values;
        collect(&state, values);
        std::vector<float> f(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            f[i] = float(values[i].value);
        // Taken only after the values are collected and converted, so the costly part runs in
        // parallel; it guards the histogram and the surrogate list.
        std::lock_guard<std::mutex> g(lock);
        // At most as many values per run as the real sample has enter the histogram, whereas the
        // surrogate list takes all of them.
        for (std::size_t i = 0; i < std::min(n, f.size()); ++i) {
            // An effective width of 0 puts each value into bin 0, which the tests below turn into
            // above when there are no bins.
            const float b = w != 0 ? std::floor((f[i] - start) / w) : 0.0f;
            if (b < 0)
                ++h.below;
            else if (b >= float(h.nbins))
                ++h.above;
            else
                ++h.counts[std::size_t(b)];
            ++h.total;
        }
        result.surrogate.insert(result.surrogate.end(), f.begin(), f.end());
    });
    // The runs end in any order: sorted, the surrogate sample is the same every time.
    std::sort(result.surrogate.begin(), result.surrogate.end());
    double p = 0, stat = 0;
    const std::string fText = statTest::fTestFloats(real.data(), std::int64_t(n), result.surrogate.data(),
                                                    std::int64_t(result.surrogate.size()), &p, &stat) == 0
                                  ? stringf("f=%.4g, p=%.4g", stat, p)
                                  : std::string("error");
    // The F-test text is already formatted at this point, so p and stat can be overwritten.
    const std::string ksText = statTest::ksTestFloats(real.data(), std::int64_t(n), result.surrogate.data(),
                                                      std::int64_t(result.surrogate.size()), &p, &stat) == 0
                                   ? stringf("d:%.4g p=%.4g", stat, p)
                                   : std::string("error");
    // The literal is split after the escape because a hexadecimal escape takes in all hex digits
    // that follow, and the F of "F-test" is one. The figures s1 and s2 are variances, of the real
    // sample and of the surrogates.
    result.info = stringf("Montecarlo s1 %f s2 %f \x10"
                          "F-test %@; Kolmogorov-Smirnov test %@",
                          sampleVariance(real), sampleVariance(result.surrogate), fText, ksText);
    return 0;
}
