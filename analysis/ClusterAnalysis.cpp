/*
 * Turns the current frame of a sequence into data points, fits a Gaussian mixture to them and
 * reports the result as histograms, logs and a hit test. calc_base fills mean with one value per
 * channel and pixel block or ROI; calcGmm reads mean, has the points labelled by calcGmmClusters
 * and copies the channels' values into classified by label. The logs and testCluster read gmm and
 * classified, so the order is calc_base, calcGmm, then those. Point j must mean the same block or
 * ROI in each channel.
 */
#include "analysis/ClusterAnalysis.h"

#include <algorithm>
#include <cmath>

#include "analysis/RoiStatistics.h"
#include "foundation/stringf.h"
#include "image/sequence/SeqImage.h"

// Kept values are packed, so an index in out is no block number once a masked block has been
// dropped. calc_base hands the same mask to each channel, which keeps the packed indices equal
// across channels.
template <class T>
void gatherPixelValues(const T* pixels, std::int64_t w, std::int64_t h, const unsigned char* mask,
                       std::int64_t blockSize, heapT<float>& out)
{
    // A block has at least one pixel, whatever the field says.
    const std::int64_t b = std::max<std::int64_t>(blockSize, 1);
    // A rectangle may come with negative extents; the block counts and the index y * w + x need
    // their absolute values.
    w = std::abs(w);
    h = std::abs(h);
    const std::int64_t bw = w / b, bh = h / b;
    // Mask bits run on from row to row without padding: with w = 10, pixel (3, 2) is bit 23, that
    // is bit 7 of byte 2. A null mask excludes nothing.
    auto masked = [&](std::int64_t x, std::int64_t y) {
        const std::int64_t bit = y * w + x;
        return mask && (mask[bit >> 3] >> (bit & 7) & 1) != 0;
    };
    if (out.allocate(bw * bh, false) != 0 || !pixels)
        return;
    std::int64_t n = 0;
    float* o = out.data();
    for (std::int64_t i = 0; i < bh; ++i)
        for (std::int64_t j = 0; j < bw; ++j) {
            float sum = 0;
            bool left = false;
            // The first masked pixel ends both loops: break leaves the row, left stops the outer
            // loop, and the partial sum is dropped.
            for (std::int64_t y = i * b; y < i * b + b && !left; ++y)
                for (std::int64_t x = j * b; x < j * b + b; ++x) {
                    if (masked(x, y)) {
                        left = true;
                        break;
                    }
                    sum += float(pixels[y * w + x]);
                }
            if (!left)
                o[n++] = sum;
        }
    // Sums become means here: with b = 2 the pixels 1, 2, 3 and 6 sum to 12, and the scale 0.25
    // makes that 3.
    if (b > 1) {
        const float scale = 1.0f / float(b * b);
        for (std::int64_t k = 0; k < n; ++k)
            o[k] *= scale;
    }
    out.resize(n, false);
}

std::vector<std::int64_t> clusterHistogram(const float* values, std::int64_t count, std::int64_t n, double from,
                                           double to)
{
    n = std::max<std::int64_t>(n, 1);
    std::vector<std::int64_t> bins(std::size_t(n), 0);
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t bin;
        if (to != from) {
            // With n = 6 and a range of 0 to 100 the factor is 4 / 100: the value 30 gives 1.2,
            // cut to 1, and lands in bin 2; the value 100 gives 4 and lands in bin 5, the last.
            const double kd = std::trunc((double(values[i]) - from) * double(n - 2) / (to - from));
            // The limits are tested in double before the cast, so a huge or infinite value cannot
            // overflow the integer. NaN is counted in bin 0.
            if (kd < 0 || std::isnan(kd))
                bin = 0;
            else if (kd >= double(n - 1))
                bin = n - 1;
            else
                bin = std::int64_t(kd) + 1;
        } else {
            bin = n == 1 ? 0 : 1;
        }
        ++bins[std::size_t(std::clamp<std::int64_t>(bin, 0, n - 1))];
    }
    return bins;
}

std::string clusterHistogramText(const std::string& fileName, const std::vector<ClusterHistogramChannel>& channels,
                                 std::int64_t n, const std::string& d)
{
    std::string text = fileName + "\n";
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const ClusterHistogramChannel& ch = channels[c];
        text += stringf("ch%d", int(c));
        text += stringf("%sback: %ld%s< %.1f%s", d.c_str(), long(ch.background), d.c_str(), ch.from, d.c_str());
        if (n >= 3)
            for (std::int64_t i = 0; i <= n - 3; ++i)
                text += stringf("%.1f%s", ch.from + double(i) * (ch.to - ch.from) / double(n - 2), d.c_str());
        // The two delimiters skip the cells of the channel name and the background, so the counts
        // start under the "<" cell. With n = 5 and a range of 0 to 90 the header cells are "<
        // 0.0", "0.0", "30.0", "60.0" and ">90.0", one above each of the five counts.
        text += stringf(">%.1f\n%s%s", ch.to, d.c_str(), d.c_str());
        // n can exceed the number of stored counts; the missing ones print as 0.
        auto count = [&](std::int64_t i) {
            return i < std::int64_t(ch.counts.size()) ? long(ch.counts[std::size_t(i)]) : 0L;
        };
        if (n >= 2) {
            for (std::int64_t i = 0; i < n - 1; ++i)
                text += stringf("%ld%s", count(i), d.c_str());
            text += stringf("%ld\n", count(n - 1));
        } else {
            text += stringf("%ld\n", count(0));
        }
    }
    return text;
}

void SeqImageClusterAnalysis::calc_base(SeqImage& seq)
{
    actualChanN = std::clamp<std::int64_t>(seq.wavelengthCount, 0, 3);
    mean.resize(std::size_t(actualChanN));
    if (!targetRoi) {
        const rectT<int> plane = seq.firstSubRect();
        // A plane count of 0 is taken as 1, so that the upper limit of z is 0 and not -1.
        const std::int64_t z = std::min<std::int64_t>(seq.currentZ, std::max<std::int64_t>(seq.planeCount, 1) - 1);
        const unsigned char* mask = nullptr;
        if (seq.pixelMasks.count() > 0)
            if (heapT<unsigned char>* m = seq.pixelMasks.at(0); m && m->data())
                mask = m->data();
        for (std::int64_t c = 0; c < actualChanN; ++c) {
            const void* pixels = seq.correctedFramePixels(seq.currentFrame, int(c), 0, z);
            if (!pixels)
                continue;
            heapT<float> values;
            const bool known = visitPixels(seq.pixelType_(), pixels, [&](const auto* p) {
                gatherPixelValues(p, plane.s.x, plane.s.y, mask, pixelBin, values);
            });
            if (known)
                mean[std::size_t(c)].assign(values.data(), values.data() + values.count());
        }
    } else {
        const std::int64_t rois = seq.rois().count();
        static constexpr std::int32_t kModes[3] = {1, 2, 7};
        for (std::int64_t c = 0; c < actualChanN; ++c) {
            std::vector<float>& m = mean[std::size_t(c)];
            // Each ROI keeps its slot: one whose statistics fail or that has no pixels stays at 0,
            // so the index in mean equals the ROI number in each channel.
            m.assign(std::size_t(rois), 0.0f);
            for (std::int64_t r = 0; r < rois; ++r) {
                SeqImageAnalyzeRoiParam rec;
                // the second channel's ROI regions may be widened
                rec.regionFactor = c == 1 ? &chan2RoiExpandFactor : nullptr;
                if (calcRoiStatistics(seq, kModes[c], seq.currentFrame, std::int32_t(r), rec) == 0)
                    m[std::size_t(r)] = rec.n > 0 ? float(rec.sum / double(rec.n)) : 0.0f;
            }
        }
    }
    needsCalcBase = false;
}

void SeqImageClusterAnalysis::calcGmm(std::string* output)
{
    // Cleared before the early return below, so a fit that is switched off also counts as up to
    // date.
    gmmNeedsCalc = false;
    std::vector<std::int64_t> targets;
    for (std::int64_t c = 0; c < std::min<std::int64_t>(actualChanN, 3); ++c)
        if (gmmTarget[c] && c < std::int64_t(mean.size()))
            targets.push_back(c);
    if (!gmmOn || targets.empty()) {
        gmm.reset();
        return;
    }
    if (!gmm)
        gmm = std::make_unique<GmmClusters>();
    const std::int64_t n = pointCount();
    // One column a channel (points past a channel's values stay 0), read in order.
    const std::size_t dims = targets.size();
    // Rows are points and columns are target channels: with two targets, the second value of point
    // 3 is data[3 * 2 + 1], that is data[7].
    std::vector<double> data(std::size_t(n) * dims, 0.0);
    for (std::size_t i = 0; i < dims; ++i) {
        const std::vector<float>& m = mean[std::size_t(targets[i])];
        const std::int64_t have = std::min<std::int64_t>(n, std::int64_t(m.size()));
        double* column = data.data() + i;
        for (std::int64_t j = 0; j < have; ++j)
            column[std::size_t(j) * dims] = double(m[std::size_t(j)]);
    }
    calcGmmClusters(*gmm, data.data(), std::int64_t(targets.size()), n, gmmClusterN, gmmIsDiag, gmmLearnEuclidean,
                    gmmAssignEuclidean, gmmVarFloor, gmmSeedMode, gmmKmIter, gmmEmIter, output);
    classified.resize(std::size_t(actualChanN));
    // Each channel is sorted by the labels, also one that was not a target of the fit.
    for (std::int64_t c = 0; c < actualChanN; ++c) {
        auto& lists = classified[std::size_t(c)];
        // The lists grow here but do not shrink. After a fit with fewer clusters the surplus lists
        // remain, so a loop over clusters has to end at gmm->clusterN, as in log's per-channel
        // text and testCluster.
        if (std::int64_t(lists.size()) < gmm->clusterN)
            lists.resize(std::size_t(gmm->clusterN));
        if (!gmm->valid)
            continue;
        for (std::int32_t k = 0; k < gmm->clusterN; ++k) {
            lists[std::size_t(k)].clear();
            lists[std::size_t(k)].reserve(gmm->counts.data()[k]);
        }
        const std::vector<float>& m = mean[std::size_t(c)];
        const std::int64_t have = std::min({n, gmm->labels.count(), std::int64_t(m.size())});
        const unsigned char* label = gmm->labels.data();
        // Points are taken in order, so entry i of a cluster belongs to the same point in each
        // channel, which testCluster relies on. A label is used directly as an index and must be
        // below the number of lists.
        for (std::int64_t j = 0; j < have; ++j)
            lists[label[j]].push_back(m[std::size_t(j)]);
    }
}

std::string SeqImageClusterAnalysis::logHeader() const
{
    return stringf("cluster analysis (%s)\nchan#\tcluster#\tn\tmean\tstdev\ttotal amount(-back)\n",
                   gmmIsDiag ? "diag" : "full");
}

std::string SeqImageClusterAnalysis::logOfChan(std::int64_t c, std::int64_t k) const
{
    static const std::vector<float> none;
    // An index outside classified selects the empty list, for which the mean and the deviation
    // print as 0 without a division by zero.
    const std::vector<float>& v = c >= 0 && c < std::int64_t(classified.size()) && k >= 0 &&
                                          k < std::int64_t(classified[std::size_t(c)].size())
                                      ? classified[std::size_t(c)][std::size_t(k)]
                                      : none;
    double sum = 0, squares = 0;
    for (float x : v) {
        sum += x;
        squares += double(x) * x;
    }
    const double m = double(v.size());
    const unsigned size = gmm && k >= 0 && k < gmm->counts.count() ? gmm->counts.data()[k] : 0;
    const float back = c >= 0 && c < 3 ? float(fixedBackground[c]) : 0.0f;
    // For the values 2 and 4 the sum is 6 and the squares are 20, so the deviation is the root of
    // (20 - 36 / 2) / 2 = 1. The last column takes the background off once per point in the
    // model's count: with background 1 it is 6 - 2 * 1 = 4.
    return stringf("%d\t%d\t%u\t%g\t%g\t%g\n", int(c + 1), int(k + 1), size, m > 0 ? sum / m : 0.0,
                   m > 0 ? std::sqrt((squares - sum * sum / m) / m) : 0.0, sum - double(float(size) * back));
}

std::string SeqImageClusterAnalysis::logOfChan(std::int64_t c) const
{
    // The loop below dereferences gmm, so a missing or invalid model has to return first.
    if (!gmmAvail())
        return "error";
    std::string text;
    for (std::int32_t k = 0; k < gmm->clusterN; ++k)
        text += logOfChan(c, k);
    return text;
}

std::string SeqImageClusterAnalysis::log() const
{
    std::string text = logHeader();
    for (std::size_t c = 0; c < classified.size(); ++c)
        text += logOfChan(std::int64_t(c));
    return text;
}

std::int32_t SeqImageClusterAnalysis::testCluster(int cx, int cy, double x, double y, double r) const
{
    if (!gmmAvail() || gmm->clusterN < 2 || cx < 0 || cy < 0 || cx >= int(classified.size()) ||
        cy >= int(classified.size()))
        return -1;
    for (std::int32_t k = gmm->clusterN - 1; k >= 0; --k) {
        const auto& xs = classified[std::size_t(cx)];
        const auto& ys = classified[std::size_t(cy)];
        if (std::size_t(k) >= xs.size() || std::size_t(k) >= ys.size())
            continue;
        // The smallest of the three sizes is the limit, so neither list is read past its end when
        // they differ in length.
        const std::size_t n = std::min({std::size_t(gmm->counts.data()[k]), xs[std::size_t(k)].size(),
                                        ys[std::size_t(k)].size()});
        for (std::size_t i = 0; i < n; ++i) {
            const double dx = xs[std::size_t(k)][i] - x, dy = ys[std::size_t(k)][i] - y;
            // Comparing squares spares the root, and a point exactly r away counts: offsets 3 and
            // 4 with r = 5 give 25 <= 25, a hit.
            if (dx * dx + dy * dy <= r * r)
                return k;
        }
    }
    return -1;
}

#define KD_GATHER_INSTANCE(T) \
    template void gatherPixelValues<T>(const T*, std::int64_t, std::int64_t, const unsigned char*, std::int64_t, \
                                       heapT<float>&);
// The template body is visible only in this source file, so a pixel type used elsewhere needs its
// instance here, or linking fails.
KD_GATHER_INSTANCE(std::uint8_t)
KD_GATHER_INSTANCE(std::int8_t)
KD_GATHER_INSTANCE(std::uint16_t)
KD_GATHER_INSTANCE(std::int16_t)
KD_GATHER_INSTANCE(std::int32_t)
KD_GATHER_INSTANCE(float)
