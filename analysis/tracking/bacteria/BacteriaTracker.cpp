/*
 * Finds small bodies in an image sequence by template matching and links them into tracks.
 * takeTemplatesFromRois cuts a window out of each ROI, turns the windows to a common orientation
 * and averages them, and has to run before trackThroughFrames has anything to match. Tracking
 * copies that template, builds its rotations and matches frames in parallel, while a second
 * background task takes the positions in frame order and passes them to a Linker. The two tasks
 * meet through one semaphore per frame, and the calling thread runs events until both are done.
 * Finished tracks end up in particles.
 */
#include "analysis/tracking/bacteria/BacteriaTracker.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <semaphore>
#include <vector>

#include "foundation/LastValueCue.h"
#include "foundation/dialogs.h"
#include "image/document/BioImage.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "numeric/ParticleAnalysis.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

// Running totals from which a mean or a variance follows without a second pass over the values.
struct Stat2 {
    double sum = 0;
    std::int64_t count = 0;
    double sumSq = 0;
};

// Rows are strideX_ apart, which need not equal the width. The index is not checked against the
// size.
double& at(matTb<double>& m, std::int64_t x, std::int64_t y) { return m.data()[y * m.strideX_ + x]; }
double at(const matT<double>& m, std::int64_t x, std::int64_t y) { return m.data()[y * m.strideX_ + x]; }

// Population variance of n values given their sum and sum of squares.
double variance(double sum, double sumSq, double n) { return (sumSq - sum * sum / n) / n; }

// The orientation metric: the variance over the rows of each row's variance.
double rowVarianceSpread(const matT<double>& m)
{
    const std::int64_t w = m.w_, h = m.h_;
    // Zero when all rows vary equally. Rows (0, 2) and (0, 2) both have variance 1 and give 0,
    // while rows (0, 2) and (0, 0) have variances 1 and 0 and give 0.25.
    double s = 0, ss = 0;
    for (std::int64_t y = 0; y < h; ++y) {
        double rs = 0, rss = 0;
        for (std::int64_t x = 0; x < w; ++x) {
            const double v = at(m, x, y);
            rs += v;
            rss += v * v;
        }
        const double b = variance(rs, rss, double(w));
        s += b;
        ss += b * b;
    }
    return variance(s, ss, double(h));
}

// Calls f with the typed pixels of a pixel type code; false for another code.
template <class F>
bool withPixels(int type, const void* p, F&& f)
{
    return visitPixels(type, p, f);
}

} // namespace

// Averages an n by n window over rings around its centre and returns the variance of the ring
// means. It is large when brightness changes with the distance from the centre. The window may lie
// inside a larger matrix whose rows are stride apart.
double radialProfileContrast(const double* window, std::int64_t n, std::int64_t stride)
{
    // A negative n must not turn into a huge unsigned size. With n of 0 or less the loops do
    // nothing and the result is 0.
    std::vector<Stat2> rings(std::size_t(std::max<std::int64_t>(n, 0)));
    const double c = double(n) * 0.5;
    for (std::int64_t r = 0; r < n; ++r)
        for (std::int64_t k = 0; k < n; ++k) {
            const double d = std::sqrt((r - c) * (r - c) + (k - c) * (k - c));
            // The ring is the whole part of the distance. With n = 4 the centre is 2, and the
            // pixel (0, 0) at distance 2.83 falls in ring 2. The bound keeps the index inside the
            // vector.
            const std::int64_t ring = std::min<std::int64_t>(std::int64_t(d), n - 1);
            const double v = window[r * stride + k];
            rings[std::size_t(ring)].sum += v;
            rings[std::size_t(ring)].count += 1;
            rings[std::size_t(ring)].sumSq += v * v;
        }
    double s = 0, ss = 0;
    std::int64_t m = 0;
    // Rings of one or two pixels are left out, as their mean is little more than a single pixel.
    // For an even n that includes ring 0, which holds just the centre pixel.
    for (const Stat2& ring : rings)
        if (ring.count >= 3) {
            const double mean = ring.sum / double(ring.count);
            s += mean;
            ss += mean * mean;
            ++m;
        }
    return m ? variance(s, ss, double(m)) : 0;
}

// Turns m by a radians about its middle. Each source pixel is spread over the four target pixels
// around its new place, and everything is reckoned as a difference from the mean of the border, so
// areas that no source pixel reaches take that mean.
matTb<double> rotateMatrix(const matT<double>& m, double a)
{
    const std::int64_t w = m.w_, h = m.h_;
    if (a == 0)
        return matTb<double>(m);
    // The sides are summed without their corners, which belong to the top and bottom rows. A 5 by
    // 4 matrix has 4 + 10 = 14 border pixels, which is 2 * 5 + 2 * 4 - 4.
    double border = 0;
    for (std::int64_t y = 1; y + 1 < h; ++y)
        border += at(m, 0, y) + at(m, w - 1, y);
    for (std::int64_t x = 0; x < w; ++x)
        border += at(m, x, 0) + (h > 1 ? at(m, x, h - 1) : 0);
    const double count = double(2 * w + 2 * h - 4);
    const double b = count > 0 ? border / count : 0;
    matTb<double> out(w, h, true);
    if (!out.data())
        return out;
    const double cx = double(w) * 0.5, cy = double(h) * 0.5, ca = std::cos(a), sa = std::sin(a);
    // Weight that lands outside the matrix is dropped.
    auto add = [&](std::int64_t x, std::int64_t y, double v) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            at(out, x, y) += v;
    };
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            // With a quarter turn the cosine is 0 and the sine 1, so a pixel one to the right of
            // the centre moves to one below it.
            const double u = ca * (x - cx) - sa * (y - cy) + cx;
            const double v = sa * (x - cx) + ca * (y - cy) + cy;
            // floor, not a cast, so that u = -0.5 gives column -1 and half the weight still
            // reaches column 0. The four weights add up to 1: for u = 3.25 and v = 7.5 they are
            // 0.375, 0.125, 0.375 and 0.125.
            const double x0 = std::floor(u), y0 = std::floor(v), fx = u - x0, fy = v - y0;
            const double d = at(m, x, y) - b;
            const std::int64_t ix = std::int64_t(x0), iy = std::int64_t(y0);
            add(ix, iy, d * (1 - fx) * (1 - fy));
            add(ix + 1, iy, d * fx * (1 - fy));
            add(ix, iy + 1, d * (1 - fx) * fy);
            add(ix + 1, iy + 1, d * fx * fy);
        }
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            at(out, x, y) += b;
    return out;
}

// Rotates at five times the size and averages back down. Spreading source pixels leaves some
// targets with more weight than others, and the mean over 25 of them evens this out.
matTb<double> rotateSupersampled(const matT<double>& m, double angle)
{
    const std::int64_t w = m.w_, h = m.h_;
    matTb<double> big(5 * w, 5 * h, false);
    // On a failed allocation the caller gets an empty matrix and has to cope with it.
    if (!big.data())
        return matTb<double>();
    // Integer division repeats each pixel as a 5 by 5 block, so columns 0 to 4 all come from
    // column 0.
    for (std::int64_t y = 0; y < 5 * h; ++y)
        for (std::int64_t x = 0; x < 5 * w; ++x)
            at(big, x, y) = at(m, x / 5, y / 5);
    const matTb<double> turned = rotateMatrix(big, angle);
    matTb<double> out(w, h, true);
    if (!out.data() || !turned.data())
        return out;
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            double s = 0;
            for (std::int64_t j = 0; j < 5; ++j)
                for (std::int64_t i = 0; i < 5; ++i)
                    s += at(turned, 5 * x + i, 5 * y + j);
            // 0.04 is 1 / 25, the mean of the block.
            at(out, x, y) = s * 0.04;
        }
    return out;
}

// Adds one template taken from a rectangle of the frame. It picks the window of size by size with
// the strongest radial contrast, then turns it to the angle at which its rows vary most alike.
// pixels is the whole frame, with rows rowLength apart. A rectangle smaller than the template adds
// nothing, which takeTemplatesFromRois can tell from the count.
template <class T>
void BacteriaTracker::Template::addFromRegion(const T* pixels, std::int64_t width, std::int64_t height,
                                              std::int64_t left, std::int64_t top, std::int64_t rowLength)
{
    if (width < size || height < size || size < 1)
        return;
    matTb<double> region(width, height, false);
    if (!region.data())
        return;
    for (std::int64_t r = 0; r < height; ++r)
        for (std::int64_t c = 0; c < width; ++c)
            at(region, c, r) = double(pixels[(top + r) * rowLength + left + c]);
    std::int64_t bx = 0, by = 0;
    // The search runs if the region is larger in both directions. Otherwise the window starts at
    // its top left corner.
    if (size < width && size < height) {
        double best = -1e20;
        for (std::int64_t y = 0; y < height - size; ++y)
            for (std::int64_t x = 0; x < width - size; ++x) {
                // The pointer steps by width, so this relies on region being stored without
                // padding between rows.
                const double score = radialProfileContrast(region.data() + y * width + x, size, width);
                if (score > best) {
                    best = score;
                    bx = x;
                    by = y;
                }
            }
    }
    matTb<double> w(size, size, false);
    if (!w.data())
        return;
    for (std::int64_t r = 0; r < size; ++r)
        for (std::int64_t c = 0; c < size; ++c)
            at(w, c, r) = at(region, bx + c, by + r);
    double keptMetric = 1e21, keptAngle = -1;
    // Tries half a turn in steps of 1.8 degrees, from the top down. Choosing by one metric gives
    // windows cut at different angles the same orientation, without which their average would
    // blur. On a tie the larger angle stays.
    for (double angle = 3.141592653589793; angle >= 0; angle -= 0.031415926535897934) {
        const double metric = rowVarianceSpread(rotateSupersampled(w, angle));
        if (metric < keptMetric) {
            keptMetric = metric;
            keptAngle = angle;
        }
    }
    adjustedTemplates.appendCopy(rotateSupersampled(w, keptAngle));
}

void BacteriaTracker::Template::average()
{
    // Replaced even if there are no templates, so no average from earlier ROIs survives.
    averagedTemplate = matTb<double>(size, size, true);
    const std::int64_t n = adjustedTemplates.count();
    if (n == 0 || !averagedTemplate.data())
        return;
    for (std::int64_t k = 0; k < n; ++k) {
        const matTb<double>& t = *adjustedTemplates.at(k);
        // A template smaller than size adds what it has, though the sum is still divided by the
        // number of all templates.
        for (std::int64_t y = 0; y < std::min(size, t.h_); ++y)
            for (std::int64_t x = 0; x < std::min(size, t.w_); ++x)
                at(averagedTemplate, x, y) += at(t, x, y);
    }
    const double f = 1.0 / double(n);
    for (std::int64_t i = 0; i < size * size; ++i)
        averagedTemplate.data()[i] *= f;
}

int BacteriaTracker::Template::buildRotations(double intervalDegrees)
{
    rotatedTemplateBattery.plist.clear();
    // Written as a negation so that NaN is refused too. A step of 0 would never end the loop
    // below. The battery is already cleared, so a refused call leaves no rotations.
    if (!(intervalDegrees > 0))
        return kStatusError;
    // Degrees to radians. The angles cover half a turn, enough for a shape that looks the same
    // after 180 degrees: an interval of 50 gives 0, 50, 100 and 150.
    const double step = intervalDegrees * 0.017453292519943295;
    if (averagedTemplate.data())
        for (double angle = 0; angle < 3.141592653589793; angle += step)
            rotatedTemplateBattery.appendCopy(rotateSupersampled(averagedTemplate, angle));
    if (int st = int(ovalXranges.allocate(size, true)))
        return st;
    const double c = double(size - 1) / 2, g = double(size - 1);
    for (std::int64_t i = 0; i < size; ++i) {
        // Columns of an inscribed circle in row i, the end being exclusive. For size 9 the middle
        // row gives 0 to 9 and row 0 gives 4 to 5. In row 2, q is 48 and half is 3.46, which gives
        // 0 to 8.
        const double q = g * g - 4 * (i - c) * (i - c);
        const double half = q > 0 ? 0.5 * std::sqrt(q) : 0;
        *ovalXranges.at(i) = {std::int32_t(c - half), std::int32_t(c + half + 1)};
    }
    return 0;
}

// Slides the rotated templates over the frame and writes the best normalised correlation of each
// position into map, at the middle of the window. It changes no member, so several frames can be
// matched at once with the same template.
template <class T>
void BacteriaTracker::Template::matchFrame(bool oval, int method, const T* pixels, std::int64_t width,
                                           std::int64_t height, std::int64_t left, std::int64_t top,
                                           std::int64_t rowLength, matTb<double>& map) const
{
    std::vector<double> frame;
    try {
        frame.resize(std::size_t(std::max<std::int64_t>(width * height, 0)));
    } catch (...) {
        // Without memory for the copy, map stays as the caller passed it.
        return;
    }
    // The pixel type matters only for this copy. The matching itself works on doubles.
    for (std::int64_t r = 0; r < height; ++r)
        for (std::int64_t k = 0; k < width; ++k)
            frame[std::size_t(r * width + k)] = double(pixels[(top + r) * rowLength + left + k]);
    map = matTb<double>(width, height, true);
    const std::int64_t templates = rotatedTemplateBattery.count();
    if (templates == 0 || !map.data())
        return;
    const std::int64_t rows = height - size;
    if (rows <= 0)
        return;
    static const int processors = std::max(1, kv::dispatch::concurrency());
    // Rounded up so that no row is left over: 10 rows on 4 processors give chunks of 3, 3, 3 and
    // 1. A job writes only its own rows of map, so no lock is needed.
    const std::int64_t chunk = (rows + processors - 1) / processors;
    const std::int64_t half = size / 2;
    // With the oval, corners of the window are left out of all sums. If buildRotations has not
    // filled the ranges for this size, the full square is used.
    const bool useOval = oval && ovalXranges.count() >= size;
    kv::dispatch::parallelFor(std::size_t(processors), [&](std::size_t j) {
        for (std::int64_t y = std::int64_t(j) * chunk; y < std::min((std::int64_t(j) + 1) * chunk, rows); ++y)
            for (std::int64_t x = 0; x < width - size; ++x) {
                double best = -1e22;
                bool defined = false;
                for (std::int64_t k = 0; k < templates; ++k) {
                    const matTb<double>& t = *rotatedTemplateBattery.at(k);
                    double st = 0, sx = 0, stt = 0, sxx = 0, stx = 0, n = 0;
                    for (std::int64_t r = 0; r < size; ++r) {
                        const std::int64_t c0 = useOval ? ovalXranges.at(r)->x : 0;
                        const std::int64_t c1 = useOval ? ovalXranges.at(r)->y : size;
                        const double* f = frame.data() + (y + r) * width + x;
                        const double* tr = t.data() + r * t.strideX_;
                        for (std::int64_t c = c0; c < c1; ++c) {
                            const double tv = tr[c], fv = f[c];
                            st += tv;
                            sx += fv;
                            stt += tv * tv;
                            sxx += fv * fv;
                            stx += tv * fv;
                        }
                        n += double(c1 - c0);
                    }
                    double score, product;
                    // Method 1 correlates the raw values, other methods subtract the means first,
                    // which makes the score independent of brightness. Template (1, 2) on pixels
                    // (11, 12) scores 35 / sqrt(5 * 265) = 0.96 with method 1 and 1 without it.
                    if (method == 1) {
                        product = stt * sxx;
                        score = stx / std::sqrt(product);
                    } else {
                        product = n < 1 ? 0 : (stt - st * st / n) * (sxx - sx * sx / n);
                        score = (stx - st * sx / n) / std::sqrt(product);
                    }
                    // A flat window or template has no variance and so no score. Rounding can also
                    // make the product slightly negative, which the test for a finite score
                    // catches.
                    if (product == 0 || !std::isfinite(score))
                        continue;
                    defined = true;
                    best = std::max(best, score);
                }
                // A position where no rotation gave a score becomes NaN, which fails the threshold
                // comparison in findParticles.
                map.data()[(y + half) * width + x + half] = defined ? best : std::nan("");
            }
    });
}

// Turns a score map into positions: neighbouring pixels at or above the threshold form one group,
// and its centre is the plain mean of their coordinates. Pixels (3, 5) and (4, 5) give (3.5, 5).
// The list is also empty when memory or labelling fails, so a caller can not tell that from a
// frame without matches.
listT<vec2<double>> BacteriaTracker::Template::findParticles(const matT<double>& map, double threshold)
{
    listT<vec2<double>> found(0, 1000);
    const std::int64_t w = map.w_, h = map.h_;
    if (w <= 0 || h <= 0 || !map.data())
        return found;
    ParticleAnalysis labels(w, h, 1);
    unsigned char* plane = labels.volume.data();
    if (!plane)
        return found;
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            plane[y * w + x] = at(map, x, y) >= threshold ? 1 : 0;
    if (labels.labelParticles(1, 2) != 0)
        return found;
    for (std::int64_t i = 0; i < labels.particles.count(); ++i) {
        const heapT<vec3<short>>& voxels = *labels.particles.at(i);
        double sx = 0, sy = 0;
        for (std::int64_t k = 0; k < voxels.count(); ++k) {
            sx += voxels.at(k)->x;
            sy += voxels.at(k)->y;
        }
        if (voxels.count() > 0)
            found.appendCopy({sx / double(voxels.count()), sy / double(voxels.count())});
    }
    return found;
}

listT<vec2<double>> BacteriaTracker::Template::matchAndFindParticles(SeqImage& seq, int method, std::int64_t frame,
                                                                     int channel, double threshold,
                                                                     matTb<double>* map) const
{
    // Used when the caller does not want to see the score map.
    matTb<double> own;
    matTb<double>& m = map ? *map : own;
    // Local, so frames matched at the same time do not share a buffer, and alive for as long as
    // pixels is used.
    BioImage::DeformCorrectT::ImgBufT scratch;
    const void* pixels = seq.correctedFramePixels(frame, channel, 0, 0, 0, false, &scratch);
    const rectT<int> r = seq.subRect(0);
    const std::int64_t w = std::abs(r.s.x), h = std::abs(r.s.y);
    if (pixels)
        withPixels(seq.pixelType_(), pixels, [&](auto* typed) {
            matchFrame(seq.roiIsOval == 1, method, typed, w, h, 0, 0, w, m);
        });
    return findParticles(m, threshold);
}

// Rebuilds the averaged template from the ROIs on the current frame and returns how many ROIs gave
// none, so 0 means that all were used.
std::int64_t BacteriaTracker::takeTemplatesFromRois(SeqImage& seq, std::int64_t size)
{
    // Set first, because addFromRegion and average both read it.
    templ.size = size;
    templ.adjustedTemplates.plist.clear();
    // At least 1, since the ROI bounds are divided by it to reach binned pixels.
    const int bx = std::max(1, seq.binning.x), by = std::max(1, seq.binning.y);
    const rectT<int> frame = seq.subRect(0);
    const std::int64_t fw = std::abs(frame.s.x), fh = std::abs(frame.s.y);
    BioImage::DeformCorrectT::ImgBufT scratch;
    const void* pixels = seq.correctedFramePixels(seq.currentFrame, 0, 0, 0, 0, false, &scratch);
    for (std::int64_t i = 0; i < seq.rois().count() && pixels; ++i) {
        const rectT<int> b = roiBoundsAtFrame(seq.roiSet, std::int32_t(i), -1);
        std::int64_t left = b.o.x / bx, top = b.o.y / by, width = b.s.x / bx, height = b.s.y / by;
        // A ROI drawn from right to left has a negative width: left 50 and width -10 become left
        // 40 and width 10.
        if (width < 0) {
            left += width;
            width = -width;
        }
        if (height < 0) {
            top += height;
            height = -height;
        }
        // The region is read from the frame's pixels: it is clipped to the frame.
        const std::int64_t l = std::max<std::int64_t>(left, 0), t = std::max<std::int64_t>(top, 0);
        // A ROI from -3 with width 10 is cut to columns 0 to 7. One that lies wholly outside the
        // frame is skipped and counts as having given no template.
        const std::int64_t r = std::min(left + width, fw), bt = std::min(top + height, fh);
        if (r <= l || bt <= t)
            continue;
        withPixels(seq.pixelType_(), pixels,
                   [&](auto* typed) { templ.addFromRegion(typed, r - l, bt - t, l, t, fw); });
    }
    templ.average();
    return seq.rois().count() - templ.adjustedTemplates.count();
}

// The limit is squared once, so distances can be compared without square roots. kept is held by
// reference and must outlive the linker.
BacteriaTracker::Linker::Linker(double shiftLimit, std::int64_t chunkLimit, refsT<Particle>& kept)
    : s2(shiftLimit * shiftLimit), chunkLimit(chunkLimit), kept(kept)
{
}

void BacteriaTracker::Linker::keep(const Particle& p)
{
    // Both ends count: a track from frame 3 to 7 is 5 frames long.
    if (p.lastFrame - p.firstFrame + 1 >= chunkLimit)
        kept.appendCopy(p);
}

void BacteriaTracker::Linker::startTrack(std::int64_t f, vec2<double> p)
{
    Particle* t = active.addNew();
    t->firstFrame = t->lastFrame = f;
    t->positions.appendCopy(p);
}

// Continues the active tracks with the positions of frame f in two passes. A position within 2
// pixels of a track's end joins it at once. The rest are paired with all tracks in reach, and the
// pairs are served from the shortest distance up. What is still free then starts a track.
void BacteriaTracker::Linker::link(std::int64_t f, const listT<vec2<double>>& P)
{
    struct Loc {
        vec2<double> position;
        bool free = true;
    };
    // locIndex counts in locs, not in P, because positions attached at once never enter locs.
    struct Pair {
        std::int64_t locIndex, particleIndex;
        double distanceSquared;
    };
    std::vector<Loc> locs;
    std::vector<Pair> pairs;
    for (std::int64_t k = 0; k < P.count(); ++k) {
        const vec2<double> p = *P.at(k);
        std::vector<Pair> candidates;
        bool attached = false;
        for (std::int64_t j = 0; j < active.count(); ++j) {
            Particle& T = *active.at(j);
            // Only right after a gap frame do tracks end before f - 1: none links across it.
            if (T.lastFrame < f - 1)
                break;
            // A track that already has a position for f keeps this large distance, which rules it
            // out as a candidate for any ordinary limit.
            double d2 = 1e20;
            if (T.lastFrame == f - 1) {
                const vec2<double> q = *T.positions.at(T.positions.count() - 1);
                d2 = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
                // A squared distance, so 2 pixels, whatever the shift limit: an offset of (1, 1)
                // gives 2 and joins. The first such track in the list takes the position.
                if (d2 <= 4) {
                    T.lastFrame = f;
                    T.positions.appendCopy(p);
                    attached = true;
                    break;
                }
            }
            if (d2 < s2)
                candidates.push_back({std::int64_t(locs.size()), j, d2});
        }
        if (attached)
            continue;
        locs.push_back({p, true});
        pairs.insert(pairs.end(), candidates.begin(), candidates.end());
    }
    // Stable, so that equal distances keep the order of positions and then of tracks and the
    // result is repeatable.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.distanceSquared < b.distanceSquared; });
    for (const Pair& pr : pairs) {
        Loc& l = locs[std::size_t(pr.locIndex)];
        Particle& T = *active.at(pr.particleIndex);
        // lastFrame also marks a track as taken, here or in the first pass. With tracks ending at
        // 0 and 10 and new positions 4 and 7, the pair 7 and 10 (9) goes first, then 4 and 0 (16),
        // and the two longer pairs find both sides used.
        if (l.free && T.lastFrame == f - 1) {
            T.lastFrame = f;
            T.positions.appendCopy(l.position);
            l.free = false;
        }
    }
    for (const Loc& l : locs)
        if (l.free)
            startTrack(f, l.position);
}

// Takes the positions of one frame. Frames must come in rising order, since only a track that
// ended at f - 1 can go on.
void BacteriaTracker::Linker::frame(std::int64_t f, const listT<vec2<double>>& P)
{
    if (first) {
        for (std::int64_t k = 0; k < P.count(); ++k)
            startTrack(f, *P.at(k));
    } else {
        link(f, P);
    }
    // Tracks that did not reach f are over and are kept if long enough. Going backwards means that
    // a removal does not shift the ones still to be visited. An empty list of positions therefore
    // ends all tracks.
    for (std::int64_t j = active.count() - 1; j >= 0; --j)
        if (active.at(j)->lastFrame < f) {
            keep(*active.at(j));
            active.removeAt(j);
        }
    first = false;
}

// Hands over the tracks that run to the last frame. It does not clear them, so a second call would
// keep them twice.
void BacteriaTracker::Linker::finish()
{
    for (std::int64_t j = 0; j < active.count(); ++j)
        keep(*active.at(j));
}

int BacteriaTracker::trackThroughFrames(SeqImage& seq, double rotationInterval, int method, std::int64_t start,
                                        double threshold, double shiftLimit, std::int64_t chunkLimit)
{
    // Tracking works on its own copy, as events run meanwhile and templ might change. A failure
    // here returns before any state has been set.
    auto copy = std::make_shared<Template>(templ);
    if (int st = copy->buildRotations(rotationInterval))
        return st;
    duringTracking.store(true);
    auto hold = std::make_shared<BioImage::TrackingHold>();
    seq.trackingHold = hold;
    const std::int64_t N = seq.frameCount();
    const std::int64_t n = std::max<std::int64_t>(N - start, 0);
    // One slot per frame. The matching job fills it before it releases the semaphore and the
    // linking task reads it after acquiring, so the lists need no lock.
    std::vector<listT<vec2<double>>> lists(std::size_t(n), listT<vec2<double>>(0, 1000));
    std::vector<std::unique_ptr<std::binary_semaphore>> ready;
    // Held by pointer because a semaphore can be neither copied nor moved into the vector.
    for (std::int64_t i = 0; i < n; ++i)
        ready.push_back(std::make_unique<std::binary_semaphore>(0));
    std::vector<std::uint8_t> gap(std::size_t(n), 0);
    for (std::int64_t i = 0; i < n; ++i)
        gap[std::size_t(i)] = seq.isGapFrame(start + i) ? 1 : 0;
    std::atomic<bool> matchingDone{false}, done{false};
    // Both tasks capture locals by reference, so this function must not return before they have
    // ended.
    kv::dispatch::globalAsync([&] {
        kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t i) {
            const std::int64_t f = start + std::int64_t(i);
            if (f >= 0 && f < N && !gap[i] && !hold->stop.load())
                lists[i] = copy->matchAndFindParticles(seq, method, f, 0, threshold, nullptr);
            // Released for skipped frames and after a stop as well, otherwise the linking task
            // would wait forever. Such frames simply have an empty list.
            ready[i]->release();
        });
        matchingDone.store(true);
    });
    kv::dispatch::globalAsync([&] {
        {
            LastValueCue<long> progress;
            particles.plist.clear();
            Linker linker(shiftLimit, chunkLimit, particles);
            for (std::int64_t i = 0; i < n; ++i) {
                // Matching finishes in any order, but waiting on the semaphores one after another
                // gives the linker its frames in sequence.
                ready[std::size_t(i)]->acquire();
                const std::int64_t f = start + i;
                // A gap frame is not passed on at all. If frame 5 is one, the tracks end at 4 and
                // frame 6 finds none that ended at 5, so they are closed there.
                if (f < 0 || f >= N || gap[std::size_t(i)])
                    continue;
                linker.frame(f, lists[std::size_t(i)]);
                progress.post(long(f), [&seq](long frame) {
                    kv::dispatch::sync([&seq, frame] { seq.setCurrentFrame(frame, true); });
                });
            }
            linker.finish();
        }  // the last progress call has ended
        // The last release comes before the matching task has ended, and that task still uses
        // locals of this function.
        while (!matchingDone.load())
            std::this_thread::yield();
        done.store(true);
        kv::dispatch::async([] {});
    });
    runEventsUntil([&done] { return done.load(); });
    seq.trackingHold.reset();
    duringTracking.store(false);
    // The local pointer keeps the hold alive after the sequence has let go of it. In this case the
    // sequence is not touched again.
    if (hold->closeAfter)
        return 1;
    seq.setCurrentFrame(start, true);
    return 0;
}

// The two member templates are defined in this source file, so a pixel type used from elsewhere
// needs its instance here or the program will not link.
#define KD_BACTERIA_TYPES(T)                                                                                       \
    template void BacteriaTracker::Template::addFromRegion<T>(const T*, std::int64_t, std::int64_t, std::int64_t,  \
                                                              std::int64_t, std::int64_t);                          \
    template void BacteriaTracker::Template::matchFrame<T>(bool, int, const T*, std::int64_t, std::int64_t,        \
                                                           std::int64_t, std::int64_t, std::int64_t, matTb<double>&) \
        const;
KD_BACTERIA_TYPES(std::uint8_t)
KD_BACTERIA_TYPES(std::uint16_t)
KD_BACTERIA_TYPES(std::int16_t)
KD_BACTERIA_TYPES(float)
KD_BACTERIA_TYPES(std::int8_t)
KD_BACTERIA_TYPES(std::int32_t)
#undef KD_BACTERIA_TYPES
