/*
 * Turns 16-bit samples into magnitude spectra and these into an image of colour indices. For the
 * FFT window one function computes a spectrum per channel; for the chart, load cuts the samples
 * into segments of equal duration and keeps a spectrum of each. computeImage averages these over
 * frequency bands and pixel columns, and draw paints the result through the colour table. The
 * spectra must be loaded before an image or a colour range is computed; needsReload and imageDirty
 * tell which of the two stages is out of date. The chart's settings are read from and written to
 * preferences here too.
 */
#include "ad/AdFrequencyChart.h"

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "numeric/fftMagnitudes.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"

bool calcChannelSpectra(const AdConv& record, std::vector<heapT<float>>& magnitude)
{
    // A sweep still arriving gives the spectra of its points so far.
    const std::int64_t n = record.samplesAvailable();
    // Fewer than ten samples count as no data; the caller's spectra then stay untouched.
    if (record.hasNoData() || n < 10)
        return false;
    magnitude.resize(std::size_t(std::max(record.channelCount, 0)));
    for (int c = 0; c < record.channelCount; ++c) {
        // A channel without samples keeps its place with an empty spectrum, so the index remains
        // the channel number.
        magnitude[std::size_t(c)] = heapT<float>();
        if (const std::int16_t* s = record.channelSamples(c))
            magnitudeSpectrum(s, n, magnitude[std::size_t(c)]);
    }
    return true;
}

// ---------------------------------------------------------------- settings

FrequencyChartSettings FrequencyChartSettings::load()
{
    FrequencyChartSettings s;
    // Each default of the struct serves as the fallback for its own key, so a partly filled store
    // still gives complete settings.
    s.dispRangeSec = Pref("AdFrequencyChart_dispRangeSec").pointForKey(s.dispRangeSec);
    s.dispRangeFreq = Pref("AdFrequencyChart_dispRangeFreq").pointForKey(s.dispRangeFreq);
    s.lutDispRange = Pref("AdFrequencyChart_lutDispRange").pointForKey(s.lutDispRange);
    s.lutRange = Pref("AdFrequencyChart_lutRange").pointForKey(s.lutRange);
    s.timeWidthSec = Pref("AdFrequencyChart_timeWidthSec", s.timeWidthSec).doubleForKey(s.timeWidthSec);
    s.freqWidthSec = Pref("AdFrequencyChart_freqWidthSec", s.freqWidthSec).doubleForKey(s.freqWidthSec);
    return s;
}

void FrequencyChartSettings::store() const
{
    // The keys must match those in load, or a value would silently return to its default.
    Pref("AdFrequencyChart_dispRangeSec").setValue(kv::Value(stringFromPoint(dispRangeSec)));
    Pref("AdFrequencyChart_dispRangeFreq").setValue(kv::Value(stringFromPoint(dispRangeFreq)));
    Pref("AdFrequencyChart_lutDispRange").setValue(kv::Value(stringFromPoint(lutDispRange)));
    Pref("AdFrequencyChart_lutRange").setValue(kv::Value(stringFromPoint(lutRange)));
    Pref("AdFrequencyChart_timeWidthSec").setValue(kv::Value(timeWidthSec));
    Pref("AdFrequencyChart_freqWidthSec").setValue(kv::Value(freqWidthSec));
}

// ---------------------------------------------------------------- the plot

namespace graph {

// Each entry is opaque with equal red, green and blue: index 128 gives 0xFF808080.
FrequencyChartPlot::FrequencyChartPlot(Graph* g, Axis* y, Axis* x) : Plot(g, y, x)
{
    // A grey ramp until the window gives its colour table.
    for (std::uint32_t i = 0; i < 256; ++i)
        colourTable[i] = 0xFF000000u | i << 16 | i << 8 | i;
}

void FrequencyChartPlot::axisRangeChanged(Axis*) { imageDirty = true; }

void FrequencyChartPlot::clear()
{
    spectra.clear();
    segmentTimes.clear();
    imageBuffer.clear();
    segmentCount = 0;
    needsReload = true;
    imageDirty = true;
}

void FrequencyChartPlot::draw()
{
    kv::Canvas* c = kv::currentCGContext();
    if (!c || !xAxis || !yAxis)
        return;
    const double left = std::min(xAxis->pixelPosition, xAxis->pixelPosition + xAxis->pixelLength);
    const double bottom = std::min(yAxis->pixelPosition, yAxis->pixelPosition + yAxis->pixelLength);
    const double w = std::fabs(xAxis->pixelLength), h = std::fabs(yAxis->pixelLength);
    // One more than the axis length, so that the pixels at both ends are covered.
    const int W = int(w) + 1, H = int(h) + 1;
    if (imageDirty || width_ != W || height_ != H)
        computeImage(W, H, xAxis->dispStart, xAxis->dispEnd(), yAxis->dispStart, yAxis->dispEnd());
    // The copy below reads W times H bytes, so a buffer of any other size is not drawn.
    if (segmentCount <= 0 || imageBuffer.size() != std::size_t(W) * std::size_t(H))
        return;
    // The canvas puts an image's first row at the top: the highest frequency first.
    flipped_.resize(imageBuffer.size());
    // Row 0 of the buffer holds the lowest frequency; with H = 100 the picture's row 0 takes
    // buffer row 99.
    for (int y = 0; y < H; ++y)
        std::copy_n(imageBuffer.data() + std::size_t(H - 1 - y) * std::size_t(W), W,
                    flipped_.data() + std::size_t(y) * std::size_t(W));
    kv::CanvasImage image{flipped_.data(), W, H, W, kv::PixelFormat::Indexed8, colourTable.data(), 256};
    kv::CanvasStateScope keep(*c);
    c->setShouldAntialias(false);
    c->drawImage({left, bottom, double(W), double(H)}, image);
}

// ---------------------------------------------------------------- loading

void FrequencyChartPlot::load(const AdConv& record, double width)
{
    load(record.channelSamples(0), record.pointsPerChannel(), record.samplingInterval(), record.duration, width);
}

void FrequencyChartPlot::load(const std::int16_t* samples, std::int64_t points, double interval, double duration,
                              double width, bool parallel)
{
    sampleInterval = interval;
    halfPoints = points / 2;
    timeWidth = width;
    // One width is taken off before the division: 10.5 s at a width of 2 s gives 4.25, so 4
    // segments. A record shorter than two widths has none.
    const double count = width > 0 ? std::trunc((duration - width) / width) : 0;
    // The bounds are tested on the double, before the conversion, because a NaN or huge value
    // cannot be converted to an integer.
    segmentCount = samples && count > 0 && count < 1e9 ? std::int64_t(count) : 0;
    segmentTimes.assign(std::size_t(segmentCount), 0);
    spectra.resize(std::size_t(segmentCount));
    // Whole samples only: 1 s at an interval of 0.0003 s gives 3333.
    const std::int64_t perSegment = interval > 0 ? std::int64_t(width / interval) : 0;
    auto segment = [&](std::size_t s) {
        // Both ends stay within the points present, so a record with fewer samples than its
        // duration implies ends in short or empty segments.
        const std::int64_t from = std::min(points, std::max<std::int64_t>(0, std::int64_t(s) * perSegment));
        const std::int64_t to = std::min(points, std::max<std::int64_t>(0, (std::int64_t(s) + 1) * perSegment));
        spectra[s] = heapT<float>();
        magnitudeSpectrum(samples + from, to - from, spectra[s]);  // fewer than 4 samples: empty
        segmentTimes[s] = int(std::trunc(double(s) * width));
    };
    // Each segment writes just its own elements of vectors sized beforehand, so the segments can
    // run in any order or at once.
    if (parallel)
        kv::dispatch::parallelFor(std::size_t(segmentCount), segment);
    else
        for (std::size_t s = 0; s < std::size_t(segmentCount); ++s)
            segment(s);
    timeLimits[0] = 0;
    timeLimits[1] = duration - width;
    freqLimits[0] = duration > 0 ? 2 / duration : 0;
    freqLimits[1] = interval > 0 ? 1 / interval : 0;
    // The zero pair marks the colour range as not yet determined, which makes optimizeLUT compute
    // it from the new spectra.
    powerMinmax = {0, 0};
    // Set even when there are no segments, so an empty record is not loaded again at every
    // drawing.
    needsReload = false;
    imageDirty = true;
}

// ---------------------------------------------------------------- the image

void FrequencyChartPlot::computeImage(int width, int height, double t0, double t1, double f0, double f1)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // Pixels outside the data keep index 0.
    imageBuffer.assign(std::size_t(width_) * std::size_t(height_), 0);
    // Cleared before the early returns, so a chart without data does not compute its image each
    // time it is drawn.
    imageDirty = false;
    // The negated comparison also catches a NaN width, by which the times are divided below.
    if (segmentCount <= 0 || width_ == 0 || height_ == 0 || !(timeWidth > 0))
        return;
    // Pixel to value along each axis, and time to segment index.
    const double dt = width_ > 1 ? (t1 - t0) / double(width_ - 1) : 0;
    const double df = height_ > 1 ? (f1 - f0) / double(height_ - 1) : 0;
    auto timeAt = [&](double x) { return t0 + x * dt; };
    auto indexAt = [&](double x) { return timeAt(x) / timeWidth; };
    // The visible segments: those whose index falls into the shown time range.
    const std::int64_t first = std::clamp<std::int64_t>(std::int64_t(std::ceil(t0 / timeWidth)), 0, segmentCount - 1);
    const std::int64_t last = std::clamp<std::int64_t>(std::int64_t(std::floor(t1 / timeWidth)), 0, segmentCount - 1);
    if (last < first)
        return;
    const std::int64_t visible = last - first + 1;
    // The rows within the frequency data limits, and each row's bins.
    std::vector<int> rows;
    for (int y = 0; y < height_; ++y) {
        const double f = f0 + double(y) * df;
        if (f >= freqLimits[0] && f <= freqLimits[1])
            rows.push_back(y);
    }
    if (rows.empty())
        return;
    // Band [f, f + freqWidth] of a row: the bins whose frequency j / (N dt) lies
    // in it, or the one nearest f when the band holds none; clamped to the spectrum.
    auto binsOf = [&](const heapT<float>& s, double f, std::int64_t& lo, std::int64_t& hi) {
        const std::int64_t n = s.count();
        // A spectrum of n bins stands for N = 2n samples: 500 bins at 0.001 s give 1 bin per Hz,
        // so a band of 5 Hz from 10 Hz covers bins 10 to 15.
        const double perHz = 2.0 * double(n) * sampleInterval;  // N dt
        lo = std::int64_t(std::ceil(f * perHz));
        hi = std::int64_t(std::floor((f + freqWidth) * perHz));
        // A band can fall between two bins: at 1 bin per Hz, 10.3 to 10.5 gives lo = 11 and hi =
        // 10, and bin 10 is taken.
        if (hi < lo)
            lo = hi = std::int64_t(std::llround(f * perHz));
        lo = std::clamp<std::int64_t>(lo, 0, n - 1);
        hi = std::clamp<std::int64_t>(hi, 0, n - 1);
    };
    // Holds one block of rows per segment, so the parallel tasks write to separate parts.
    std::vector<float> power(rows.size() * std::size_t(visible), 0.0f);
    kv::dispatch::parallelFor(std::size_t(visible), [&](std::size_t v) {
        const heapT<float>& s = spectra[std::size_t(first) + v];
        const float* p = s.data();
        // An empty spectrum leaves its block at zero; binsOf needs at least one bin to clamp to.
        if (!p || s.count() == 0)
            return;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::int64_t lo = 0, hi = 0;
            binsOf(s, f0 + double(rows[r]) * df, lo, hi);
            double sum = 0;
            for (std::int64_t j = lo; j <= hi; ++j)
                sum += p[j];
            // The mean rather than the sum, so that a wider band does not raise the colour by
            // itself.
            power[v * rows.size() + r] = float(sum / double(hi - lo + 1));
        }
    });
    // Equal limits give scale 0 and index 0 everywhere. For 0..51 the scale is 5: a mean of 10
    // gives index 50, a mean of 60 is held at 255.
    const double scale = lutHigh != lutLow ? 255.0 / (lutHigh - lutLow) : 0;
    kv::dispatch::parallelFor(std::size_t(width_), [&](std::size_t x) {
        const double t = timeAt(double(x));
        if (t < timeLimits[0] || t > timeLimits[1])
            return;
        // A column averages the segments from its own time to that of the next column. At 2.5
        // segments per pixel, column 1 runs from 2.5 to 5 and takes segments 2 to 5. Zoomed in,
        // neighbouring columns repeat one segment.
        const std::int64_t a = std::clamp<std::int64_t>(std::int64_t(indexAt(double(x))), first, last);
        // The lower bound a keeps at least one segment, so the weight is finite.
        const std::int64_t b = std::clamp<std::int64_t>(std::int64_t(indexAt(double(x) + 1)), a, last);
        const float weight = 1.0f / float(b - a + 1);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            float sum = 0;
            for (std::int64_t k = a; k <= b; ++k)
                sum += power[std::size_t(k - first) * rows.size() + r];
            const double mean = double(sum * weight);
            const std::uint8_t byte =
                scale == 0 ? 0 : std::uint8_t(std::trunc(std::clamp((mean - lutLow) * scale, 0.0, 255.0)));
            imageBuffer[std::size_t(rows[r]) * std::size_t(width_) + x] = byte;
        }
    });
}

vec2<double> FrequencyChartPlot::optimizeLUT()
{
    // The range is kept until the next load, so repeated calls do not sort again.
    if (powerMinmax.x == 0 && powerMinmax.y == 0 && !spectra.empty()) {
        // Every fifth of the chart; with fewer than five segments, every segment.
        const std::int64_t step = std::max<std::int64_t>(1, segmentCount / 5);
        double largest = 0;
        std::vector<float> sorted;
        for (std::int64_t s = 0; s < segmentCount; s += step) {
            const heapT<float>& sp = spectra[std::size_t(s)];
            if (!sp.data() || sp.count() == 0)
                continue;
            sorted.assign(sp.data(), sp.data() + sp.count());
            std::sort(sorted.begin(), sorted.end());
            // The 98th sample percentile, interpolated between sorted values.
            const double at = 0.98 * double(sorted.size() - 1);
            // With 11 values the position is 9.8, so the result lies 0.8 of the way from sorted[9]
            // to sorted[10]. A few high peaks thus hardly move the range, as the maximum would.
            const std::size_t i = std::size_t(at);
            const double frac = at - double(i);
            const double v = i + 1 < sorted.size() ? sorted[i] + frac * (sorted[i + 1] - sorted[i]) : sorted[i];
            largest = std::max(largest, v);
        }
        // A largest percentile of 4 gives the range 0..20, in which a value of 4 gets index 51.
        powerMinmax = {0, 5 * largest};
    }
    // Only the plot's copy is set here; the caller takes the returned range into the settings.
    lutLow = powerMinmax.x;
    lutHigh = powerMinmax.y;
    imageDirty = true;
    return powerMinmax;
}

}  // namespace graph
