/*
 * Parses a kernel text into samples, resamples them to a mean-free template at the frame interval,
 * and slides that over a trace, writing one correlation coefficient per position. The template's
 * sums are computed once during resampling and reused at each position, while the trace's sums are
 * formed anew from a ring buffer. A window that resampling left without values makes the run
 * return without writing.
 */
#include "numeric/kernelCorrelation.h"

#include <cmath>
#include <cstdlib>
#include <string>

std::vector<KernelSample> parseKernelText(std::string_view text)
{
    std::vector<KernelSample> out;
    // strtod needs a terminating zero, which a string_view need not have.
    std::string buf(text);
    const char* p = buf.c_str();
    const char* end = p + buf.size();
    bool haveTime = false;
    float time = 0;
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ','))
            ++p;
        if (p >= end)
            break;
        char* stop = nullptr;
        const double v = std::strtod(p, &stop);
        if (stop == p)
            break;
        // strtod also reads "inf", "nan" and hexadecimal forms: only decimal numbers count.
        bool decimal = false;
        for (const char* q = p; q < stop; ++q)
            if (*q >= '0' && *q <= '9')
                decimal = true;
        for (const char* q = p; q < stop; ++q)
            if (*q == 'x' || *q == 'X' || *q == 'n' || *q == 'N' || *q == 'i' || *q == 'I')
                decimal = false;
        if (!decimal)
            break;
        p = stop;
        if (!haveTime) {
            time = float(v);
            haveTime = true;
        } else {
            out.push_back({time, float(v)});
            haveTime = false;
        }
    }
    return out;
}

KernelWindow resampleKernel(const std::vector<KernelSample>& s, double preMs, double postMs,
                            double dtMs)
{
    KernelWindow w;
    // Truncation toward zero keeps the window inside the span asked for: preMs = 10, postMs = 20
    // and dtMs = 3 give lo = -3, hi = 6 and N = 10.
    w.lo = std::int64_t(std::trunc(-preMs / dtMs));
    w.hi = std::int64_t(std::trunc(postMs / dtMs));
    const std::int64_t N = w.size();
    if (N < 1 || s.size() < 2)
        return w;
    w.d.resize(std::size_t(N));
    const std::size_t last = s.size() - 1;
    std::size_t j = 0;
    double mean = 0;
    for (std::int64_t k = 0; k < N; ++k) {
        const double t = double(w.lo + k) * dtMs;
        while (j < last && t > double(s[j].timeMs))
            ++j;
        // Samples e and e + 1 bound the segment around t; before the first time it is the first
        // segment, past the last time the last one. j moves only forward, which relies on sample
        // times in ascending order.
        const std::size_t e = j == 0 ? 0 : j - 1;
        const double t0 = s[e].timeMs, t1 = s[e + 1].timeMs, v0 = s[e].value, v1 = s[e + 1].value;
        const double v = t1 == t0 ? v0 : v0 + (v1 - v0) * (t - t0) / (t1 - t0);
        w.d[std::size_t(k)] = v;
        mean += v;
    }
    mean /= double(N);
    for (double& v : w.d) {
        v -= mean;
        w.sumD += v;
        w.sumDD += v * v;
    }
    return w;
}

void kernelCorrelationRun(const KernelWindow& w, std::int64_t begin, std::int64_t end,
                          const std::function<float(std::int64_t frame)>& value, float* out,
                          std::ptrdiff_t stride, KernelRange& range)
{
    const std::int64_t N = w.size();
    if (begin >= end || N < 1 || std::int64_t(w.d.size()) != N)
        return;
    // Each value is kept twice, at its slot and N slots on, so that the window
    // (oldest first, at the slot after the newest) always lies in one straight run.
    const std::size_t n = std::size_t(N);
    std::vector<double> ring(2 * n);
    // Loads all but the newest value of the first window, so each position below reads one new
    // frame. With N = 3, slots 0 and 1 are filled here and slot 2 next; the second position
    // overwrites slot 0 and its copy in slot 3, and its window is slots 1 to 3.
    for (std::int64_t k = 0; k + 1 < N; ++k)
        ring[std::size_t(k)] = ring[std::size_t(k) + n] = value(begin + w.lo + k);
    const double* d = w.d.data();
    const double dN = double(N);
    std::size_t slot = n - 1;
    for (std::int64_t h = begin; h < end; ++h) {
        ring[slot] = ring[slot + n] = value(h + w.hi);
        const std::size_t first = slot + 1 == n ? 0 : slot + 1;
        const double* x = ring.data() + first;
        // Four partial sums of each kind, so that the additions do not wait on each other.
        double sx4[4] = {}, sxx4[4] = {}, sxd4[4] = {};
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4)
            for (std::size_t q = 0; q < 4; ++q) {
                sx4[q] += x[k + q];
                sxx4[q] += x[k + q] * x[k + q];
                sxd4[q] += x[k + q] * d[k + q];
            }
        // At most three values remain, so q stays within the four sums.
        for (std::size_t q = 0; k < n; ++k, ++q) {
            sx4[q] += x[k];
            sxx4[q] += x[k] * x[k];
            sxd4[q] += x[k] * d[k];
        }
        const double sx = (sx4[0] + sx4[1]) + (sx4[2] + sx4[3]);
        const double sxx = (sxx4[0] + sxx4[1]) + (sxx4[2] + sxx4[3]);
        const double sxd = (sxd4[0] + sxd4[1]) + (sxd4[2] + sxd4[3]);
        const float r = float((dN * sxd - w.sumD * sx) / std::sqrt((dN * sxx - sx * sx) * dN * w.sumDD));
        out[h * stride] = r;
        range.widen(r);
        slot = first;
    }
}
