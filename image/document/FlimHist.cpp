/*
 * Builds photon arrival-time histograms from an image's photon store, fits their decay, and draws,
 * describes or exports them. A request enters through flimHistogram, which drops the kept
 * histograms before a redraw and passes on to showFlimHistogram; that collects the bins, has them
 * fitted and hands each result to the canvas, the fit-plot graph and the texts. The list of shown
 * histograms in the image's store is shared between these calls and is reused while its length
 * matches. Fit results live in the histogram itself, so a fit has to come before its texts, curve
 * or fit plot are made. Lifetime images take a separate path that fits one histogram per pixel in
 * parallel.
 */
#include "image/document/FlimHist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "bridges/igor.h"
#include "foundation/LinePlot.h"
#include "foundation/Pref.h"
#include "foundation/drawing.h"
#include "foundation/stringf.h"
#include "image/document/FlimFitPlot.h"
#include "image/document/FlimImage.h"
#include "image/document/ImageOptions.h"
#include "numeric/curveFit.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/byteOrder.h"
#include "platform/canvas.h"

// The bins start as 4096 zeros, so a shorter input leaves the rest at zero and a longer one is cut
// at 4096.
FlimHist::FlimHist(const std::vector<std::uint32_t>& bins)
{
    std::copy_n(bins.begin(), std::min<std::size_t>(bins.size(), binCount), counts.begin());
}

std::uint64_t FlimHist::photonCount() const
{
    std::uint64_t n = 0;
    for (std::uint32_t c : counts)
        n += c;
    return n;
}

// Needs at least one bin, as the result of the search is dereferenced directly.
std::uint32_t FlimHist::peakCount() const
{
    return *std::max_element(counts.begin(), counts.end());
}

// Slides a 9-bin sum along the histogram, adding the bin that enters and subtracting the one that
// leaves, so each step costs two operations. Because equal sums move the peak on, 4096 empty bins
// give 4086, not 0.
std::int32_t FlimHist::peakBin(std::uint64_t* maxSum9) const
{
    const std::int64_t n = std::int64_t(counts.size());
    std::uint64_t sum = 0;
    for (std::int64_t i = 0; i < std::min<std::int64_t>(9, n); ++i)
        sum += counts[std::size_t(i)];
    std::uint64_t best = sum;
    std::int32_t peak = 0;
    if (n >= 11)
        for (std::int64_t w = 1; w <= n - 10; ++w) {
            sum += counts[std::size_t(w + 8)];
            sum -= counts[std::size_t(w - 1)];
            if (sum >= best) {
                peak = std::int32_t(w);
                best = sum;
            }
        }
    if (maxSum9)
        *maxSum9 = best;
    return peak;
}

FlimHist::Options FlimHist::currentOptions()
{
    Options o;
    // Options never set take the FLIM option dialog's defaults, so that a fresh
    // program fits (a window of one bin would fail every fit).
    o.offsetFromPeakNs = Pref(kv::Value("FlimOptionOffsetFromPeakNs")).doubleForKey(1);
    o.fitRangeFromPeakNs = Pref(kv::Value("FlimOptionFitRangeFromPeakNs")).doubleForKey(10);
    o.method = ImageOptions::flimFitMethod;
    return o;
}

// Reads the preferences at each call. Code that fits many histograms should read the options once
// and use the other overload, as regionLifetimes does.
void FlimHist::fit(std::int32_t fitRangeMin, std::int32_t fitRangeMax, const double* xDouble)
{
    fit(fitRangeMin, fitRangeMax, currentOptions(), xDouble);
}

void FlimHist::fit(std::int32_t fitRangeMin, std::int32_t fitRangeMax, const Options& options, const double* xDouble)
{
    // The width is taken anew from the owner because the window below and the lifetimes are both
    // computed from it.
    binWidth = owner ? flim::flimBinWidth(*owner) : 0.01220703125;
    const std::int64_t bins = std::int64_t(counts.size());
    std::uint64_t maxSum9 = 0;
    const std::int32_t peak = peakBin(&maxSum9);
    // Converting a double outside the int range is undefined, so a huge preference value or a tiny
    // bin width is limited before the cast.
    auto clampToInt = [](double v) {
        return std::int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
    };
    // The window is given in ns after the peak and cut to the allowed range. With the peak at bin
    // 500, offsets of 1 and 10 ns and 0.01220703125 ns per bin, 500 + 81.92 gives start 581 and
    // 500 + 819.2 gives end 1319.
    fitStart = std::max(fitRangeMin, clampToInt(peak + options.offsetFromPeakNs / binWidth));
    fitEnd = std::min({std::int32_t(bins - 1), fitRangeMax, clampToInt(peak + options.fitRangeFromPeakNs / binWidth)});
    // Old results are cleared before any early return, so a window that is too short reports no
    // fit instead of the previous lifetime, while fitStart and fitEnd keep the new window.
    fitted = false;
    offset = a1 = tau1 = a2 = tau2 = 0;
    const int method = options.method;
    if (method == 1 || method == 2 || method == 4) {
        // At least three bins are needed, and a negative start would index before the first bin.
        if (fitStart < 0 || std::int64_t(fitEnd) - fitStart < 2)
            return;
        const std::int64_t n = std::int64_t(fitEnd) - fitStart + 1;
        std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) {
            // Time runs from the fit start, not from the start of the histogram, so xDouble is
            // read from its first element and must hold at least n values. The amplitudes
            // therefore apply at fitStart.
            x[std::size_t(i)] = xDouble ? xDouble[i] : double(i) * binWidth;
            y[std::size_t(i)] = counts[std::size_t(fitStart + i)];
        }
        const double rate = -1.0 / (100 * binWidth);  // a lifetime of 100 bins
        if (method == 2) {
            double c[2] = {y[0], rate};
            // Bounds for amplitude and rate, in the order of c. A rate no steeper than -10 per ns
            // keeps the lifetime at 0.1 ns or more.
            const double lower[2] = {0, -10}, upper[2] = {20000, 0};
            if (fitCurveLsfit(x.data(), y.data(), nullptr, n, c, flimExpModel, 2, nullptr, lower, upper, nullptr, 100,
                              nullptr, nullptr) == 0) {
                fitted = true;
                a1 = c[0];
                tau1 = -1.0 / c[1];
            }
        } else {
            // Parameters alternate amplitude and rate. The fifth one is not copied back, so offset
            // stays 0 after a fit.
            double p[5] = {y[0], rate, 0, 0, 0};
            if (method == 4) {
                // The two components start with half the amplitude each and different rates, so
                // that they do not begin as the same curve. At the usual bin width the rate of
                // -0.8192 becomes -1.2288 and -0.4096 per ns.
                p[0] = 0.5 * y[0];
                p[1] = 1.5 * rate;
                p[2] = 0.5 * y[0];
                p[3] = 0.5 * rate;
            }
            if (fitCurve(x.data(), y.data(), n, p, method == 1 ? 1 : 4, 0) == 0) {
                fitted = true;
                a1 = p[0];
                tau1 = -1.0 / p[1];
                if (method == 4) {
                    a2 = p[2];
                    tau2 = -1.0 / p[3];
                }
            }
        }
    } else if (method == 3) {
        // The 1/e time of the 100-bin moving sum from the peak on.
        if (bins > std::int64_t(peak) + 100 && std::int64_t(peak) < std::int64_t(fitEnd) - 100) {
            // The condition above guarantees that the first 100 bins exist and that the loop below
            // runs at least once. The highest index it adds stays below fitEnd, hence inside the
            // bins.
            std::uint64_t s = 0;
            for (std::int64_t i = peak; i < std::int64_t(peak) + 100; ++i)
                s += counts[std::size_t(i)];
            const double threshold = double(s) * 0.36787944117144233;
            for (std::int64_t k = 0; k < std::int64_t(fitEnd) - peak - 100; ++k) {
                s += counts[std::size_t(peak + 100 + k)];
                s -= counts[std::size_t(peak + k)];
                // The first sum below 1/e of the starting sum ends the search. If none falls that
                // low before the window ends, the histogram counts as not fitted.
                if (double(s) < threshold) {
                    fitted = true;
                    tau1 = double(k + 51) * binWidth;
                    // The amplitude is the mean of the brightest nine-bin window, not a fitted
                    // value.
                    a1 = double(maxSum9) / 9;
                    break;
                }
            }
        }
    }
    // Puts the component with the larger amplitude first, with its lifetime. The texts rely on
    // this for the ratio a2 / a1, and regionLifetimes shows tau1 alone.
    if (fitted && a2 > a1) {
        std::swap(a1, a2);
        std::swap(tau1, tau2);
    }
    if (!fitted)
        offset = a1 = tau1 = a2 = tau2 = 0;
}

double flimExpModel(const double* c, double* gradient, void*, double x)
{
    const double arg = c[1] * x;
    // Exponents beyond these limits get 0 or infinity directly without calling exp.
    const double e = arg <= -708.3964185322641 ? 0.0
                     : arg >= 709.782712893384 ? std::numeric_limits<double>::infinity()
                                               : std::exp(arg);
    // The derivatives follow the order of c, amplitude first and then rate. A null gradient asks
    // for the value alone.
    if (gradient) {
        gradient[0] = e;
        gradient[1] = x * c[0] * e;
    }
    return c[0] * e;
}

int FlimHist::displayBinCount(std::uint64_t total)
{
    // 8 bins under 200 photons, doubling with every doubling of the photons.
    int bins = 8;
    // For 450 photons the limits 200 and 400 are passed and 800 is not, which gives 32 bins. 51199
    // photons give 2048 and 51200 leave the loop for 4096. The results are powers of two, so they
    // divide 4096 evenly, as draw needs when it sums bins.
    for (std::uint64_t limit = 200; limit <= 51200; limit *= 2, bins *= 2)
        if (total < limit)
            return bins;
    return binCount;
}

// A sparse histogram is drawn by a second call on a coarser copy, after which this call adds the
// fitted curve in the same coordinates. The base line comes last, over the bars.
void FlimHist::draw(kv::Canvas& c, const kv::CanvasRect& rect, std::int32_t fitRangeMin, std::int32_t fitRangeMax,
                    bool highlight, const kv::Color* colour)
{
    const std::int64_t n = std::int64_t(counts.size());
    if (n == 0)
        return;
    int shown = 0;  // the display bins of a sparse histogram
    // Only a full histogram is fitted and regrouped. The coarse copy has fewer bins, skips this
    // block and so ends the recursion after one level.
    if (n == binCount) {
        fit(fitRangeMin, fitRangeMax);
        if (const int display = displayBinCount(photonCount()); display < binCount)
            shown = display;
    }
    double x0 = rect.x, y0 = rect.y, w0 = rect.width, h0 = rect.height;
    // A rectangle with negative width or height is turned into the same area with positive sizes,
    // since the edges below assume left before right.
    if (w0 < 0) {
        x0 += w0;
        w0 = -w0;
    }
    if (h0 < 0) {
        y0 += h0;
        h0 = -h0;
    }
    const double left = x0 + 2, right = x0 + w0, width = right - left, base = y0, height = h0;
    // Maps bins 0 to 4095 onto the width whatever the size of the histogram, so the shading and
    // the curve keep their place when a coarse copy is drawn.
    auto xOf = [&](double i) { return left + i * width / 4095; };
    double maxCount = 0;
    if (shown) {
        // Each display bin sums 4096 / shown bins and is drawn as a histogram of its own.
        FlimHist coarse;
        coarse.counts.assign(std::size_t(shown), 0);
        // With 32 display bins each one sums 128 bins.
        const int per = binCount / shown;
        for (int k = 0; k < shown; ++k)
            for (int j = 0; j < per; ++j)
                coarse.counts[std::size_t(k)] += counts[std::size_t(k * per + j)];
        coarse.draw(c, rect, fitRangeMin, fitRangeMax, highlight, colour);
        // The curve must be scaled by the highest coarse bin, because that is what the bars were
        // scaled by.
        maxCount = coarse.peakCount();
    } else {
        kv::CanvasStateScope state(c);
        // The bins outside the fit range, shaded (darker in the dark appearance).
        const double grey = double(0xBB00) / 65535, dim = isDarkAppearance() ? 0.6 : 1.0;
        c.setFillColor(highlight ? kv::Color{dim, 0.6 * dim, dim, 1} : kv::Color{grey * dim, grey * dim, grey * dim, 1});
        // The shading starts one bin outside each limit. A limit at or beyond the edge of the
        // rectangle shades nothing there.
        const double low = xOf(fitRangeMin - 1), high = xOf(fitRangeMax + 1);
        if (low > x0)
            c.fillRect({x0, y0, low - x0, h0});
        if (right > high)
            c.fillRect({high, y0, right - high, h0});
        maxCount = peakCount();
        c.setFillColor(colour ? *colour : kv::Color{0, 0, 0, 1});
        const double step = n > 1 ? width / double(n - 1) : 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const double xi = left + double(i) * step;
            // An empty histogram has a maximum of 0, and the check avoids dividing by it.
            const double hi = maxCount > 0 ? double(counts[std::size_t(i)]) * height / maxCount : 0;
            if (step < 1)
                c.fillRect({xi - 0.5, base + hi - 0.5, 1, 1});
            else if (hi > 0)
                c.fillRect({xi, base, step, hi});
        }
    }
    // The fitted decay, scaled as the display bins are.
    if (n == binCount && fitted) {
        LinePlot plot;
        // The fit gives photons per original bin, while a coarse bar holds many of them: with 32
        // display bins the curve is multiplied by 4096 / 32 = 128.
        const double scale = shown ? double(binCount) / shown : 1;
        // The curve goes on to the last bin, past fitEnd, and so also shows the decay outside the
        // fitted part.
        for (std::int32_t j = fitStart; j < binCount; ++j) {
            const double t = double(j - fitStart) * binWidth;
            double v = offset + a1 * std::exp(-t / tau1);
            // A single component has tau2 = 0, and at t = 0 the exponent would be 0 / 0, so the
            // second term is left out.
            if (a2 != 0)
                v += a2 * std::exp(-t / tau2);
            v *= scale;
            plotPointDecimated(plot, xOf(j), maxCount > 0 ? base + v * height / maxCount : base);
        }
        kv::CanvasPath curve;
        bezierPathFromPoints(plot, curve);
        kv::CanvasStateScope state(c);
        c.setStrokeColor(kv::Color{1, 0, 0, 1});
        c.strokePath(curve);
    }
    // The base line with its two end ticks.
    kv::CanvasStateScope state(c);
    const double grey = double(0xBB00) / 65535;
    c.setStrokeColor(kv::Color{grey, grey, grey, 1});
    kv::CanvasPath line;
    line.moveTo(x0 + 1, base - 3);
    line.lineTo(x0 + 1, base);
    line.lineTo(right, base);
    line.lineTo(right, base - 3);
    c.strokePath(line);
}

namespace flim {

bool hasFlimData(const BioImage& image)
{
    return image.flimStore != nullptr;
}

bool fitWithImageSettings(const BioImage& image, FlimHist& h)
{
    const FlimImage* f = image.flimStore.get();
    // The owner has to be set before the fit, which takes the bin width from it.
    h.owner = &image;
    h.fit(f ? f->fitRangeMin : 0, f ? f->fitRangeMax : 4095);
    return h.fitted;
}

double flimBinWidth(const BioImage& image)
{
    // A range of 50 with gain 4 gives 50 / (4 x 4096) = 0.0030517578125 ns; with gain 1 it is the
    // common width.
    if (image.sourceType == 16 || image.sourceType == 22) {
        // The converter range (float at byte 20) and gain (int16 at byte 56), in the file's byte order.
        const std::uint32_t bits = kv::load32(image.acqParams + 20, image.isIntel);
        float range;
        // The bytes are put in order as an integer first and only then reinterpreted as a float,
        // so no float is ever made from swapped bytes.
        std::memcpy(&range, &bits, 4);
        const std::int16_t gain = std::int16_t(kv::load16(image.acqParams + 56, image.isIntel));
        // A gain or range that cannot make a width leaves the common one.
        if (gain > 0 && std::isfinite(range) && range > 0)
            return double(range) / (double(gain) * 4096);
    }
    return 0.01220703125;
}

FlimHist imageHistogram(BioImage& image)
{
    FlimHist h(&image);
    h.binWidth = flimBinWidth(image);
    const FlimImage* store = image.flimStore.get();
    if (!store)
        return h;
    // Keeps the channel valid when the selection is out of range, and gives channel 0 when the
    // image reports no wavelengths.
    const int channel = std::clamp(image.selectedDisplayChannel, 0, std::max(0, image.wavelengthCount - 1));
    const std::int64_t frames = std::max<std::int64_t>(1, image.flimFrameCount());
    // The time point is taken to begin at the current frame, and is cut at the end of the
    // sequence.
    const std::int64_t last = std::min(image.frameCount(), image.currentFrame + frames);
    for (std::int64_t f = image.currentFrame; f < last; ++f)
        for (std::int64_t s = 0; s < image.subImageCount(); ++s) {
            const rectT<int> r = image.subRect(s);
            const std::int64_t n = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
            const std::int64_t first = image.frameOffset(f, channel, s, -1);
            for (std::int64_t i = 0; i < n; ++i) {
                double count = 0;
                // The pixel value is the number of photons to fetch for that pixel. Pixels that
                // cannot be read or hold no photons add nothing.
                if (image.pixelValueAt(count, i, s, f, channel, -1) == 0 && count > 0)
                    store->addPixelPhotons(first + i, std::int64_t(count), h.counts.data());
            }
        }
    return h;
}

// Tries the store's ready lifetime image first and falls back to fitting each requested pixel from
// its photons. The output holds one value with a point, otherwise the whole region.
int regionLifetimes(BioImage& image, std::int64_t frame, std::int64_t region, int channel, heapT<float>& out,
                    const vec2<int>* point)
{
    FlimImage* store = image.flimStore.get();
    if (!store || frame < 0 || frame >= image.frameCount() || region < 0 || region >= image.subImageCount() ||
        channel < 0 || channel >= std::max(1, image.wavelengthCount))
        return kStatusError;
    const rectT<int> r = image.subRect(region);
    const std::int64_t w = std::abs(r.s.x), n = w * std::abs(r.s.y);
    std::int64_t first = 0, count = n;
    if (point) {
        if (point->x < 0 || point->y < 0 || point->x >= w || point->y >= std::abs(r.s.y))
            return kStatusError;
        // The index counts along rows: in a region 64 pixels wide, point (3, 2) is pixel 2 x 64 +
        // 3 = 131.
        first = std::int64_t(point->y) * w + point->x;
        count = 1;
    }
    // A frame in memory of a single-frame time point: the lifetime image,
    // binned and kept in the cache.
    if (image.flimFrameCount() <= 1) {
        heapT<float> whole;
        // An image that fails or whose size differs from the region is not used, and the pixels
        // are fitted below instead.
        if (store->lifetimeImage(image, frame, region, channel, whole) == 0 && whole.count() == n) {
            if (const std::int64_t st = out.allocate(count, false))
                return int(st);
            std::copy_n(whole.data() + first, count, out.data());
            return 0;
        }
    }
    // Otherwise each pixel is fitted from its photons over the frames of the time point.
    if (const std::int64_t st = out.allocate(count, false))
        return int(st);
    // The frames of the time point that holds the frame.
    const std::int64_t frames = std::max<std::int64_t>(1, image.flimFrameCount());
    // Integer division rounds down to the first frame of the time point. With 3 frames each, frame
    // 7 gives start 6 and end 9, or less at the end of the sequence.
    const std::int64_t start = frame / frames * frames, end = std::min(image.frameCount(), start + frames);
    std::vector<std::int64_t> offsets;
    for (std::int64_t f = start; f < end; ++f)
        offsets.push_back(image.frameOffset(f, channel, region, -1));
    // The photon counts are read here (frames may come from disk); the fits run in parallel.
    const std::size_t blockFrames = offsets.size();
    // Counts are stored pixel by pixel, with the frames of one pixel next to each other. Reads
    // that fail or give no photons leave the initial 0.
    std::vector<std::int64_t> photons(std::size_t(count) * blockFrames, 0);
    for (std::int64_t k = 0; k < count; ++k)
        for (std::size_t b = 0; b < blockFrames; ++b) {
            double value = 0;
            if (image.pixelValueAt(value, first + k, region, start + std::int64_t(b), channel, -1) == 0 && value > 0)
                photons[std::size_t(k) * blockFrames + b] = std::int64_t(value);
        }
    // The options are read once, here, for every pixel's fit.
    const FlimHist::Options options = FlimHist::currentOptions();
    float* o = out.data();
    // Each task has its own histogram and writes only its own output element, so the results need
    // no lock. The store is shared, which means addPixelPhotons must allow concurrent calls.
    kv::dispatch::parallelFor(std::size_t(count), [&](std::size_t k) {
        const std::int64_t i = first + std::int64_t(k);
        FlimHist h(&image);
        std::int64_t total = 0;
        for (std::size_t b = 0; b < blockFrames; ++b)
            if (const std::int64_t c = photons[k * blockFrames + b]; c > 0) {
                store->addPixelPhotons(offsets[b] + i, c, h.counts.data());
                total += c;
            }
        // A pixel without photons skips the fit. The options are passed in so that no preference
        // is read inside the tasks.
        if (total > 0)
            h.fit(store->fitRangeMin, store->fitRangeMax, options, nullptr);
        o[k] = total > 0 && h.fitted ? float(h.tau1) : 0.0f;
    });
    return 0;
}

} // namespace flim

// Works in a fixed order: build the wave, create the data folder, send the wave, then display it.
// The first nonzero status ends the export, so a later step never runs after a failed one.
int FlimHist::exportToIgor() const
{
    const std::string code = owner ? sequenceTimeCode(owner->exp_time, owner->exp_time_subsec) : std::string();
    std::vector<std::int32_t> bins(counts.size());
    // The wave holds signed 32-bit integers, so larger counts are capped at 2147483647 instead of
    // turning negative.
    for (std::size_t i = 0; i < counts.size(); ++i)
        bins[i] = std::int32_t(std::min<std::uint32_t>(counts[i], std::numeric_limits<std::int32_t>::max()));
    igor::Wave w;
    if (int st = igor::makeWave(w, stringf("%s_flim", code.c_str()), bins.data(), std::int64_t(bins.size()), "",
                                "ns", false, binWidth, binWidth, 0, 0))
        return st;
    std::string folder;
    if (int st = igor::newDataFolder("", folder))
        return st;
    if (int st = igor::sendToIgor(w, true))
        return st;
    // Takes the name from the finished wave, not from the text requested above.
    return igor::send(stringf("Display %s; ModifyGraph mode=2,rgb=(0,0,0)", w.name.c_str()));
}

namespace flim {

HistTexts textsOf(const FlimHist& h)
{
    HistTexts t;
    // Two components whose amplitudes differ by at most about 1 % are shown as tau1 alone.
    // Amplitudes 100 and 50 with lifetimes 2.5 and 0.6 give "2.5 / 0.6(50%) ns ".
    if (!h.fitted)
        t.lifetime = "fit error";
    else if (h.a2 == 0 || (h.a2 / h.a1 >= 0.99 && h.a2 / h.a1 <= 1.01))
        t.lifetime = stringf("%.4g ns ", h.tau1);
    else
        t.lifetime = stringf("%.3g / %.3g(%ld%%) ns ", h.tau1, h.tau2, long(std::trunc(h.a2 / h.a1 * 100)));
    t.photons = flimPhotonCountText(h);
    t.peak = flimPeakCountText(h);
    return t;
}

std::string resultText(const FlimHist& h)
{
    if (!h.fitted)
        return "-";
    // Unlike textsOf, nearly equal amplitudes are not merged here, so the table keeps both
    // lifetimes.
    if (h.a2 == 0)
        return stringf("%g", h.tau1);
    return stringf("tau1\ttau2\ta2/a1\ta1\ta2\n%g\t%g\t%g%%\t%g\t%g\n", h.tau1, h.tau2, h.a2 / h.a1 * 100, h.a1,
                   h.a2);
}

std::string resultHeader(const BioImage& image)
{
    // The data id is cut to 11 characters. The closing line break matters to showFlimHistogram,
    // which inserts the ROI name just before it.
    return stringf("%s\t%s\t%s\n", image.fileName().c_str(), image.dataId().substr(0, 11).c_str(),
                   sequenceTimeCode(image.exp_time, image.exp_time_subsec).c_str());
}

RoiFlimHooks& roiFlimHooks()
{
    static RoiFlimHooks hooks;
    return hooks;
}

void clearFlimHistograms(BioImage& image)
{
    if (image.flimStore)
        image.flimStore->shownHistograms.clear();
}

// Chooses between one ROI, up to five sparse pixels and the whole image, then sends each histogram
// through the same output step. The given texts are appended to, so a caller wanting fresh ones
// passes empty strings.
int showFlimHistogram(BioImage& image, kv::Canvas* canvas, const kv::CanvasRect& rect, std::string* lifetimeText,
                      std::string* photonText, std::string* peakText, std::string* resultString, bool toIgor)
{
    if (!hasFlimData(image))
        return kStatusNotSupported;
    FlimImage& store = *image.flimStore;
    // Without an installed histogram hook there is no way to collect ROI photons, so a selected
    // ROI is ignored and another branch is used.
    const int roi = roiFlimHooks().histogram ? image.activeRoiIndex() : -1;
    if (resultString) {
        std::string header = resultHeader(image);
        if (roi >= 0)
            header.insert(header.size() - 1, stringf("\tRoi(%d)", roi + 1));
        *resultString += header;
    }
    // Must come before the first output, which adds plots to this graph. When exporting, output
    // returns before adding any, so the graph stays empty.
    prepareExternalFlimGraph(image);
    auto& list = store.shownHistograms;
    std::string summary;
    int status = 0;
    auto output = [&](FlimHist& h, const kv::Color* colour) {
        if (!summary.empty())
            summary += ",";
        summary += flimPhotonCountText(h);
        if (toIgor) {
            // After the first failure no further histogram is sent, but the photon counts of the
            // remaining ones still enter the summary.
            if (status == 0)
                status = h.exportToIgor();
            return;
        }
        // Both branches fit the histogram, and this has to happen before addFlimFitPlot and
        // textsOf read the window and the results.
        if (canvas)
            h.draw(*canvas, rect, store.fitRangeMin, store.fitRangeMax, store.fitRangeEdited, colour);
        else
            fitWithImageSettings(image, h);
        addFlimFitPlot(image, h, colour);
        const HistTexts t = textsOf(h);
        if (lifetimeText)
            *lifetimeText += t.lifetime;
        if (photonText)
            *photonText += t.photons;
        if (peakText)
            *peakText += t.peak;
        if (resultString)
            *resultString += resultText(h);
    };
    const std::int64_t m = image.fixedPixelCount;
    if (roi >= 0) {
        // Reuse looks at the length of the list alone, not at the ROI, frame or channel it was
        // built for. After such a change clearFlimHistograms must be called, or the old photons
        // are shown again.
        if (list.size() != 1) {
            list.clear();
            auto h = std::make_shared<FlimHist>(&image);
            h->binWidth = flimBinWidth(image);
            const int channel = std::clamp(image.selectedDisplayChannel, 0, std::max(0, image.wavelengthCount - 1));
            const std::int64_t frames = std::max<std::int64_t>(1, image.flimFrameCount());
            const std::int64_t last = std::min(image.frameCount(), image.currentFrame + frames);
            for (std::int64_t f = image.currentFrame; f < last; ++f)
                roiFlimHooks().histogram(image, f, roi, channel, *h);
            list.push_back(std::move(h));
        }
        const std::optional<kv::Color> own =
            roiFlimHooks().colour ? roiFlimHooks().colour(image, roi) : std::optional<kv::Color>();
        const kv::Color colour = own.value_or(kv::Color{double(0xF000) / 65535, 0, 0, 1});
        output(*list[0], &colour);
    } else if (m > 0) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(m, 5));
        if (list.size() != n)
            list.clear();
        // The distance between the values of one pixel in successive frames: 2 wavelengths and 3
        // pixels give 6.
        const std::int64_t step = std::int64_t(std::max(1, image.wavelengthCount)) * m;
        for (std::size_t i = 0; i < n; ++i) {
            // The list was emptied above if its length was wrong, so either all of the pixels are
            // collected anew or none is.
            if (i >= list.size()) {
                auto h = std::make_shared<FlimHist>(&image);
                h->binWidth = flimBinWidth(image);
                store.accumulateHistogram(image, std::int64_t(i), image.frameCount(), step, h->counts.data());
                list.push_back(std::move(h));
            }
            const std::optional<kv::Color> colour =
                roiFlimHooks().pointColour ? roiFlimHooks().pointColour(image, int(i)) : std::optional<kv::Color>();
            output(*list[i], colour ? &*colour : nullptr);
        }
    } else {
        if (list.size() != 1) {
            list.clear();
            list.push_back(std::make_shared<FlimHist>(imageHistogram(image)));
        }
        output(*list[0], nullptr);
    }
    externalFlimInfoText() = summary;
    return status;
}

int flimHistogram(BioImage& image, kv::Canvas* canvas, const kv::CanvasRect& rect, HistTexts* texts,
                  std::string* table, int mode)
{
    if (!hasFlimData(image))
        return kStatusNotSupported;
    // Without a canvas the list is kept, so a copy or export right after drawing uses the
    // histograms on display.
    if (canvas)
        clearFlimHistograms(image);  // a redraw shows the current frame, channel and pixels
    HistTexts t;
    const int st = showFlimHistogram(image, canvas, rect, &t.lifetime, &t.photons, &t.peak, table, mode == 1);
    // The texts are replaced as a whole, and left untouched when exporting.
    if (texts && mode != 1)
        *texts = t;
    return st;
}

} // namespace flim

std::string formatWithThousands(std::int32_t value)
{
    if (value == 0)
        return "0";
    // Negating as unsigned also works for -2147483648, whose positive value does not fit into 32
    // signed bits.
    std::uint32_t magnitude = value < 0 ? 0u - std::uint32_t(value) : std::uint32_t(value);
    std::vector<unsigned> groups;
    while (magnitude > 0) {
        groups.push_back(magnitude % 1000);
        magnitude /= 1000;
    }
    std::string out = value < 0 ? "-" : "";
    out += stringf("%d", int(groups.back()));
    // The groups were collected from the lowest up, so they are written backwards, each lower one
    // padded to three digits: 1005 gives groups 5 and 1, and the text "1,005".
    for (std::size_t k = groups.size() - 1; k-- > 0;)
        out += stringf(",%03d", int(groups[k]));
    return out;
}

std::string flimPhotonCountText(const FlimHist& h)
{
    // The formatter takes a signed 32-bit number, so a larger sum is shown as 2,147,483,647.
    const std::uint64_t n = std::min<std::uint64_t>(h.photonCount(), std::numeric_limits<std::int32_t>::max());
    return formatWithThousands(std::int32_t(n)) + " photons";
}

std::string flimPeakCountText(const FlimHist& h)
{
    const std::uint64_t n = std::min<std::uint64_t>(h.peakCount(), std::numeric_limits<std::int32_t>::max());
    return formatWithThousands(std::int32_t(n)) + " ";
}
