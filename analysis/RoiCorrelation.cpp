// Colocalisation of two channels per ROI: Pearson and Spearman coefficients of
// the pixel pairs above two thresholds with their two-sided p values, the pairs
// sent to Igor Pro; and the overlap of the particle patterns of two channels.
#include "analysis/RoiCorrelation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridges/igor.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "image/sequence/SeqImage.h"
#include "platform/status.h"

namespace {

// Ranks 1 .. n of the values; a run of equal values shares the mean of the
// ranks it spans, so that images with many equal pixels rank fairly.
std::vector<double> ranksOf(std::int64_t n, const double* v)
{
    // A negative n is treated as 0 and gives an empty result.
    const std::size_t count = std::size_t(std::max<std::int64_t>(n, 0));
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    // Indices are sorted instead of values, so that each rank can be written back to the place its
    // value had in the input. The pairing of x and y by position depends on this.
    std::sort(order.begin(), order.end(), [v](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    std::vector<double> rank(count);
    // Positions j up to but not including k hold one run of equal values. For 10, 20, 20, 30 the
    // second run has j = 1 and k = 3, so both twenties get (1 + 1 + 3) / 2 = 2.5, and the ranks
    // are 1, 2.5, 2.5, 4.
    for (std::size_t j = 0; j < count;) {
        std::size_t k = j + 1;
        while (k < count && v[order[k]] == v[order[j]])
            ++k;
        const double shared = double(j + 1 + k) / 2;  // the mean of ranks j + 1 .. k
        for (std::size_t i = j; i < k; ++i)
            rank[order[i]] = shared;
        j = k;
    }
    return rank;
}

// Values at or above the upper bound of a pixel type never count (saturated pixels).
template <class T>
T upperBound(int pixelType)
{
    // The caller tests x < bound, so the bound itself is excluded: with type 1 a pixel of 254
    // counts and one of 255 does not. Types without a case use the last value.
    switch (pixelType) {
    case 4: return T(4095);
    case 5: return T(16383);
    case 2: return T(65535);
    case 3: return T(32767);
    case 6: return T(10);
    case 1: return T(255);
    case 7: return T(127);
    default: return T(2147483647);
    }
}

// A threshold in the pixel type: truncated toward zero (saturating), floats as floats.
template <class T>
T thresholdOf(double v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        // Clamping comes before the cast because converting an out-of-range double to an integer
        // type is undefined. For 8-bit unsigned pixels 12.9 becomes 12, -4.7 becomes 0 and 300
        // becomes 255; NaN becomes 0.
        const double t = std::trunc(std::isnan(v) ? 0.0 : v);
        const double lo = double(std::numeric_limits<T>::min()), hi = double(std::numeric_limits<T>::max());
        return T(std::clamp(t, lo, hi));
    }
}

} // namespace

double spearman_correlation_coefficient(std::int64_t n, const double* x, const double* y)
{
    const std::vector<double> rx = ranksOf(n, x), ry = ranksOf(n, y);
    // The ranks sum to n(n + 1) / 2 even with ties, since a run shares the sum of its ranks, so
    // their mean is known without adding them up.
    const double m = double(n + 1) / 2;
    double sxy = 0, sxx = 0, syy = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double a = rx[std::size_t(i)] - m, b = ry[std::size_t(i)] - m;
        sxy += a * b;
        sxx += a * a;
        syy += b * b;
    }
    // If all values of one input are equal, all its ranks equal the mean, the divisor is 0 and the
    // result is NaN.
    return sxy / std::sqrt(sxx * syy);
}

double correlationPValue(double c, std::int64_t n)
{
    const std::int64_t df = n - 2;
    if (df < 1)
        return std::numeric_limits<double>::quiet_NaN();  // one or two pairs: no p value
    // With c = 0.5 and n = 12, df is 10 and t = 0.5 * sqrt(10 / 0.75), about 1.826. Then theta is
    // 30 degrees and H, the squared cosine of theta, is 0.75. For c of exactly 1 or -1, t is
    // infinite and p comes out as 0.
    const double t = c * std::sqrt(double(df) / (1 - c * c));
    const double theta = std::atan(std::fabs(t) / std::sqrt(double(df)));
    const double H = double(df) / (t * t + double(df));
    const bool odd = df % 2 == 1;
    // Student's t series: the terms of cos^0 ... cos^(df - 2) of theta.
    double S = 0;
    // With df = 1 (three pairs) the series has no terms, and theta alone determines the result.
    if (!(odd && df == 1)) {
        double term = std::sin(theta);
        S = term;
        // Each term follows from the one before. Even df uses the factors 1/2, 3/4, 5/6 and so on,
        // odd df 2/3, 4/5 and so on, each times H. In the example above k runs over 1, 3, 5, 7 and
        // S reaches about 0.902.
        for (std::int64_t k = odd ? 2 : 1; k + 1 <= df - 2; k += 2) {
            term *= double(k) * H / double(k + 1);
            S += term;
        }
    }
    // A is the probability that a t value lies between -|t| and |t|, so the rest is the two-sided
    // p value: about 0.098 in the example.
    const double A = odd ? (theta + std::sqrt(H) * S) * 2 / M_PI : S;
    return 1 - A;
}

template <class T>
int channelCorrelationOfRegion(const std::string& name, const T* a, const T* b, std::int64_t offset,
                               const rectT<int>& region, std::int64_t stride, T thresholdA, T thresholdB, T bound)
{
    std::vector<T> xs, ys;
    // A rectangle's sides may be negative, so only their lengths are used; offset already gives
    // the first pixel.
    const std::int64_t w = std::abs(region.s.x), h = std::abs(region.s.y);
    for (std::int64_t row = 0; row < h; ++row)
        for (std::int64_t col = 0; col < w; ++col) {
            const std::int64_t k = offset + row * stride + col;
            const T x = a[k], y = b[k];
            // A pixel is kept only if both channels pass, so xs and ys stay equally long and index
            // i names the same pixel in both.
            if (thresholdA <= x && x < bound && thresholdB <= y && y < bound) {
                xs.push_back(x);
                ys.push_back(y);
            }
        }
    const std::int64_t n = std::int64_t(xs.size());
    // An empty selection is reported but returns 0, which lets the caller go on to the next ROI.
    if (n == 0) {
        kv::log::printFormat(true, "%s: No data points.\n", name.c_str());
        return 0;
    }
    // The sums and ranks need doubles, while xs and ys keep the pixel type for the waves sent
    // below.
    std::vector<double> dx(xs.begin(), xs.end()), dy(ys.begin(), ys.end());
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        sx += dx[std::size_t(i)];
        sy += dy[std::size_t(i)];
        sxx += dx[std::size_t(i)] * dx[std::size_t(i)];
        syy += dy[std::size_t(i)] * dy[std::size_t(i)];
        sxy += dx[std::size_t(i)] * dy[std::size_t(i)];
    }
    // Sums about the means are derived from the raw sums: for x = 1, 2, 3 this is 14 - 36 / 3 = 2.
    // A channel whose kept values are all equal has no spread, so no meaningful coefficient exists
    // for it.
    const double Sxx = sxx - sx * sx / double(n), Syy = syy - sy * sy / double(n), Sxy = sxy - sx * sy / double(n);
    const double r = Sxy / std::sqrt(Sxx * Syy);
    kv::log::printText(true, stringf("%s: Pearson's correlation coefficient %f (n=%d), p = %g\n", name.c_str(), r,
                                     int(n), correlationPValue(r, n)));
    const double rho = spearman_correlation_coefficient(n, dx.data(), dy.data());
    kv::log::printText(false, stringf("%s: Spearman's correlation coefficient (by ranks) %f (n=%d), p = %g\n",
                                      name.c_str(), rho, int(n), correlationPValue(rho, n)));

    igor::Wave w1, w2;
    const std::string n1 = name + "_1", n2 = name + "_2";
    // Both waves are built before either is sent, and the first nonzero status is returned. That
    // status also stops the caller's loop over the ROIs.
    if (int st = igor::makeWave(w1, n1, xs.data(), n, "", "", false, 1, 0, 0, 0))
        return st;
    if (int st = igor::makeWave(w2, n2, ys.data(), n, "", "", false, 1, 0, 0, 0))
        return st;
    if (int st = igor::sendToIgor(w1, true))
        return st;
    if (int st = igor::sendToIgor(w2, true))
        return st;
    // The graph can be asked for only once both waves have been sent, and it refers to them by the
    // names stored in the waves.
    return igor::send(stringf("Display %s vs %s; ModifyGraph mode=2", w1.name.c_str(), w2.name.c_str()));
}

// The template's body is in this source file and the header only declares it, so other source
// files can link only to the pixel types instantiated explicitly here and below.
template int channelCorrelationOfRegion<float>(const std::string&, const float*, const float*, std::int64_t,
                                               const rectT<int>&, std::int64_t, float, float, float);

template int channelCorrelationOfRegion<std::uint8_t>(const std::string&, const std::uint8_t*, const std::uint8_t*,
                                                      std::int64_t, const rectT<int>&, std::int64_t, std::uint8_t,
                                                      std::uint8_t, std::uint8_t);

ChannelCorrelationThresholds& ChannelCorrelationThresholds::shared()
{
    // One object serves the whole process. It is created at the first call with both thresholds 0.
    static ChannelCorrelationThresholds t;
    return t;
}

int channelCorrelation(SeqImage& seq, std::int64_t frame, int channelA, int channelB, double thresholdA,
                       double thresholdB)
{
    if (seq.isSparse())
        return kStatusNotSupported;
    if (seq.roiIsOval)
        return errorf("Oval ROI is not supported by this function.");
    if (channelA < 0 || channelA >= seq.wavelengthCount || channelB < 0 || channelB >= seq.wavelengthCount)
        return kStatusError;
    const auto [first, end] = seq.dataFrameRange();
    if (frame < first || frame >= end)
        return kStatusError;
    // The checks above return before this point, so a refused call never leaves a temporary ROI
    // behind. From here on, errors must leave the loop through status, not by returning, or the
    // removal at the end would be skipped.
    const bool temporary = seq.rois().count() == 0;
    if (temporary) {
        const rectT<int> s = seq.subRectInSensorPixels(0);
        seq.insertRoi(rectT<double>(s.o.x, s.o.y, s.s.x, s.s.y), -1);
    }
    const std::string id = seq.dataId().substr(0, 10);
    // The current plane is limited to the last one: with 5 planes a currentZ of 7 becomes 4.
    const std::int64_t z = std::min<std::int64_t>(seq.currentZ, seq.planeCount - 1);
    int status = 0;
    for (std::int64_t i = 0; i < seq.rois().count() && status == 0; ++i) {
        int panel = 0, stride = 0;
        std::int64_t offset = 0;
        rectT<int> region;
        if (seq.roiPixelRegion(int(i), frame, panel, offset, region, stride) != 0) {
            status = kStatusError;
            break;
        }
        const std::int64_t sub = seq.subImageCount() > 0 ? panel : 0;
        const void* a = seq.correctedFramePixels(frame, channelA, sub, z);
        const void* b = seq.correctedFramePixels(frame, channelB, sub, z);
        // A ROI lacking pixels in either channel is skipped without changing the status.
        if (!a || !b)
            continue;
        // With id "abc" and channels 0 and 1 the name is "abc_1_2" for the temporary region and
        // "abc_1_2_roi3" for the third ROI. The waves add "_1" and "_2" to it.
        const std::string name = temporary ? stringf("%s_%d_%d", id.c_str(), channelA + 1, channelB + 1)
                                           : stringf("%s_%d_%d_roi%d", id.c_str(), channelA + 1, channelB + 1,
                                                     int(i + 1));
        const int type = seq.pixelType_();
        // visitPixels supplies the pixel type through pa. The other channel belongs to the same
        // sequence and is cast to the same type.
        visitPixels(type, a, [&](const auto* pa) {
            using T = std::remove_cv_t<std::remove_pointer_t<decltype(pa)>>;
            status = channelCorrelationOfRegion<T>(name, pa, static_cast<const T*>(b), offset, region, stride,
                                                   thresholdOf<T>(thresholdA), thresholdOf<T>(thresholdB),
                                                   upperBound<T>(type));
        });
    }
    // Emptying the list is right only because it was empty before the temporary ROI went in.
    if (temporary)
        while (seq.rois().count() > 0)
            seq.rois().removeLast();
    if (temporary)
        seq.updateTimeCoursePlots();
    return status;
}

// roiMasks is indexed by channel first and by ROI second.
bool particlePatternsShown(const SeqImage& seq)
{
    const auto& masks = seq.particleAnalysis.roiMasks;
    return masks.count() >= 2 && masks[0].count() > 0;
}

int particlePatternCorrelation(SeqImage& seq)
{
    const auto& masks = seq.particleAnalysis.roiMasks;
    const std::int64_t rois = seq.rois().count();
    const std::size_t count = static_cast<std::size_t>(rois);
    std::vector<std::int64_t> n1(count), n2(count), both(count);
    for (std::int64_t i = 0; i < rois; ++i) {
        const matTb<unsigned char>* a = masks.count() > 0 && i < masks[0].count() ? &masks[0][i] : nullptr;
        const matTb<unsigned char>* b = masks.count() > 1 && i < masks[1].count() ? &masks[1][i] : nullptr;
        // A missing mask ends the function before anything has been logged, so no partial table
        // appears.
        if (!a || !b || !a->data() || !b->data())
            return kStatusError;
        // Masks of different sizes are compared only over the length they share.
        const std::int64_t bytes = std::min(a->count(), b->count());
        for (std::int64_t k = 0; k < bytes; ++k) {
            // The particle engine marks particle pixels with 1 and leaves the rest 0.
            const bool pa = a->data()[k] != 0, pb = b->data()[k] != 0;
            // Each comparison adds 0 or 1. Masks 1, 1, 0, 1 and 0, 1, 1, 1 give 3 and 3 particle
            // pixels and an overlap of 2.
            n1[std::size_t(i)] += pa;
            n2[std::size_t(i)] += pb;
            both[std::size_t(i)] += pa && pb;
        }
    }
    kv::log::printText(true, stringf("%s Correlation of particle patterns between ch1 and ch2\n",
                                     seq.dataId().substr(0, 11).c_str()));
    // With a single ROI the table has one value column and needs no ROI numbers.
    if (rois >= 2) {
        std::string header = "ROI";
        for (std::int64_t i = 1; i <= rois; ++i)
            header += stringf("\t%d", int(i));
        kv::log::printText(true, header + "\n");
    }
    auto line = [&](const char* label, const std::vector<std::int64_t>& v) {
        std::string text = label;
        for (std::int64_t x : v)
            text += stringf("\t%d", int(x));
        kv::log::printText(false, text + "\n");
    };
    line("pixel N (ch1)", n1);
    line("pixel N (ch2)", n2);
    line("pixel N (overlap)", both);
    return 0;
}
