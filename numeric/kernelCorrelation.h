#pragma once
// Kernel correlation of a trace: a kernel is a short template time course given
// as (time in ms, value) pairs relative to its reference frame. Slid along a
// trace frame by frame, it gives at each frame the Pearson coefficient between
// the kernel, resampled at the frame interval, and the piece of trace it covers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

struct KernelSample {
    float timeMs = 0;
    float value = 0;
    bool operator==(const KernelSample&) const = default;
};

// The decimal numbers of a kernel text taken in pairs (time, value): white space,
// line ends and commas separate them; scanning stops at the first text that is not
// a number and an unpaired last number is dropped.
std::vector<KernelSample> parseKernelText(std::string_view text);

// A kernel resampled at the frame interval: the window covers frames h + lo .. h + hi
// of position h; d holds the mean-free resampled values (hi - lo + 1 of them).
struct KernelWindow {
    std::int64_t lo = 0, hi = 0;
    std::vector<double> d;
    double sumD = 0, sumDD = 0;
    std::int64_t size() const { return hi - lo + 1; }
    // The positions whose window lies inside a trace of n frames: [first, last];
    // empty when last < first.
    std::int64_t firstPosition() const { return lo < 0 ? -lo : 0; }
    std::int64_t lastPosition(std::int64_t n) const { return hi > 0 ? n - 1 - hi : n - 1; }
};

// Resamples a kernel of at least 2 samples for a frame interval dtMs > 0; times
// outside the kernel extrapolate linearly from its first or last segment.
KernelWindow resampleKernel(const std::vector<KernelSample>& samples, double preMs, double postMs,
                            double dtMs);

// Writes the coefficients of positions begin .. end - 1 (all inside the trace's
// computable positions) to out[h * stride], reading each trace value once through
// value(frame) with a ring of the window's length. A window of equal values gives
// the IEEE quotient (NaN for 0/0). Every coefficient written widens range, which
// starts at (0, 0); a NaN widens nothing.
struct KernelRange {
    float min = 0, max = 0;
    void widen(float r)
    {
        if (r < min)
            min = r;
        if (r > max)
            max = r;
    }
    void merge(const KernelRange& o)
    {
        widen(o.min);
        widen(o.max);
    }
};
void kernelCorrelationRun(const KernelWindow& w, std::int64_t begin, std::int64_t end,
                          const std::function<float(std::int64_t frame)>& value, float* out,
                          std::ptrdiff_t stride, KernelRange& range);
