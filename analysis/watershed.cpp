/*
 * Labels every pixel by flooding from the brightest level down, then turns the labels into a
 * boundary mask and one pixel list per region. WatershedStructure supplies the framed pixels and
 * their order; watershedParticleAnalysis writes labels into those pixels level by level. A region
 * number is final only after the optional merge, which joins regions in a parent table, so the
 * mask and the lists come last. runWatershedSegmentation runs the analysis, measures the regions
 * in parallel jobs and collects them under one lock, then sorts them to make the order repeatable.
 */
#include "analysis/watershed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

template <class T>
struct Pixel {
    T value;
    // Steps from the pixels flooded in earlier levels, counted inside the current level; 0 means
    // not queued. It is back at 0 once the level is done.
    std::int32_t dist;
    std::int32_t label;
};

// Negative labels mark pixels without a decision, so label >= 0 finds the flooded ones; region
// numbers start at 1. The frame stays unreached for good, so neither that test nor the one for
// inLevel picks it.
constexpr std::int32_t unreached = -3, inLevel = -2, watershedLine = 0;

template <class T>
bool sameLevel(T a, T b)
{
    return a == b;  // NaN equals nothing: each NaN pixel is a level of its own
}

// The image with a one-pixel frame, and its interior pixels brightest first.
template <class T>
struct WatershedStructure {
    std::int64_t w, h, stride;
    std::vector<Pixel<T>> pixels;
    // These point into pixels, so that vector must not be resized, nor the struct copied, while
    // order is in use.
    std::vector<Pixel<T>*> order;

    WatershedStructure(const matT<T>& image) : w(image.w_), h(image.h_), stride(image.w_ + 2)
    {
        // A 4 x 3 image gets a stride of 6 and 30 pixels, with (0, 0) at index 7. Thanks to the
        // frame, a scan of the eight neighbours stays inside the array even at the image's edge.
        pixels.assign(std::size_t(stride * (h + 2)), Pixel<T>{T{}, 0, unreached});
        for (std::int64_t y = 0; y < h; ++y) {
            const T* row = image.data() + y * image.strideX_;
            for (std::int64_t x = 0; x < w; ++x)
                at(x, y)->value = row[x];
        }
        order.resize(std::size_t(w * h));
        if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>) {
            // counting sort: equal values stay in raster order
            constexpr std::size_t bins = std::size_t(1) << (8 * sizeof(T));
            std::vector<std::int64_t> start(bins, 0);
            for (std::int64_t y = 0; y < h; ++y)
                for (std::int64_t x = 0; x < w; ++x)
                    ++start[at(x, y)->value];
            std::int64_t pos = 0;
            // Running down from the highest value turns each count into the first slot of its
            // value. For 5, 9, 5 the 9 starts at slot 0 and the 5s at slot 1, giving 9, 5, 5.
            for (std::size_t v = bins; v-- > 0;) {
                const std::int64_t c = start[v];
                start[v] = pos;
                pos += c;
            }
            for (std::int64_t y = 0; y < h; ++y)
                for (std::int64_t x = 0; x < w; ++x) {
                    Pixel<T>* p = at(x, y);
                    order[std::size_t(start[p->value]++)] = p;
                }
        } else {
            std::size_t k = 0;
            for (std::int64_t y = 0; y < h; ++y)
                for (std::int64_t x = 0; x < w; ++x)
                    order[k++] = at(x, y);
            // greater first; NaN pixels last (they match no level)
            std::stable_sort(order.begin(), order.end(), [](const Pixel<T>* a, const Pixel<T>* b) {
                if constexpr (std::is_floating_point_v<T>) {
                    // With > alone a NaN would be equivalent to every number, which breaks the
                    // strict weak ordering the sort requires. Here NaNs are equivalent to each
                    // other and come after each number.
                    if (std::isnan(a->value))
                        return false;
                    if (std::isnan(b->value))
                        return true;
                }
                return a->value > b->value;
            });
        }
    }
    Pixel<T>* at(std::int64_t x, std::int64_t y) { return &pixels[std::size_t((y + 1) * stride + x + 1)]; }
};

struct SaddlePair {
    std::uint64_t key;
    double saddle;
};

std::uint64_t pairKey(std::int32_t a, std::int32_t b)
{
    if (a > b)
        std::swap(a, b);
    return std::uint64_t(std::uint32_t(a)) << 32 | std::uint32_t(b);
}

// The first loop climbs to the root, the second hangs the entries passed on the way directly under
// it, which shortens later searches. With 5 under 3 and 3 under 1, a call for 5 returns 1 and
// leaves 5 under 1.
std::int32_t findRoot(std::vector<std::int32_t>& parent, std::int32_t i)
{
    std::int32_t r = i;
    while (parent[std::size_t(r)] != r)
        r = parent[std::size_t(r)];
    while (parent[std::size_t(i)] != r) {
        const std::int32_t next = parent[std::size_t(i)];
        parent[std::size_t(i)] = r;
        i = next;
    }
    return r;
}

} // namespace

// The work is done in locals, and analysis is written only after the mask and all lists are
// allocated, so each error return leaves the caller's record as it was.
template <class T>
std::int64_t watershedParticleAnalysis(matT<T> image, ParticleAnalysis* analysis, bool mergeNeighbor,
                                       double mergeMinProminence, double mergeSaddleRatioThres, long mergeRegionArea)
{
    const std::int64_t W = image.w_, H = image.h_;
    if (W <= 0 || H <= 0 || !image.data() || !analysis)
        return kStatusError;
    if (W > kMaxParticleSide || H > kMaxParticleSide) {
        storePendingText("Watershed segmentation: the image is too large (a side is over 32767 pixels).");
        return kStatusError;
    }
    WatershedStructure<T> ws(image);
    const std::int64_t S = ws.stride;
    // the 8 neighbours, in the order every scan visits them
    const std::int64_t nb[8] = {1, 1 - S, 1 + S, -1, -1 - S, -1 + S, -S, S};
    // One buffer serves both passes of a level. A pixel enters it at most once per pass, since its
    // dist or label changes as it is queued, so W * H slots are enough.
    std::vector<Pixel<T>*> queue(std::size_t(W * H));
    std::int32_t L = 0;

    const std::size_t total = ws.order.size();
    for (std::size_t begin = 0; begin < total;) {
        // end starts one past begin, so a NaN, unequal even to itself, still forms a level of one
        // pixel and the loop advances.
        std::size_t end = begin + 1;
        while (end < total && sameLevel(ws.order[end]->value, ws.order[begin]->value))
            ++end;
        std::size_t qlen = 0;
        for (std::size_t k = begin; k < end; ++k) {
            Pixel<T>* p = ws.order[k];
            p->label = inLevel;
            for (std::int64_t o : nb)
                if ((p + o)->label >= 0) {
                    p->dist = 1;
                    queue[qlen++] = p;
                    break;
                }
        }
        std::int32_t d = 1;
        std::size_t endOfDist = qlen;
        for (std::size_t read = 0; read < qlen; ++read) {
            // endOfDist is where the pixels of distance d end in the queue. If 3 pixels at
            // distance 1 queue 2 more, reaching entry 3 sets d to 2 and the end to 5.
            if (read == endOfDist) {
                ++d;
                endOfDist = qlen;
            }
            Pixel<T>* p = queue[read];
            for (std::int64_t o : nb) {
                Pixel<T>* q = p + o;
                // Neighbours already labelled at the same distance count too. If two level pixels
                // lie side by side between regions 1 and 2 in a one-row image, the first takes
                // label 1; the second meets both 2 and that 1 and becomes the line. With < the
                // regions would touch without a line.
                if (q->dist <= d && q->label >= 0) {
                    if (q->label > 0) {
                        if (p->label == inLevel)
                            p->label = q->label;
                        else if (p->label != q->label)
                            p->label = watershedLine;
                    } else if (p->label == inLevel) {
                        // A line pixel met first makes p a line, and p stays one, since a region
                        // label met afterwards differs from 0. A region met first is kept when a
                        // line pixel follows. The order in nb therefore matters.
                        p->label = watershedLine;
                    }
                } else if (q->label == inLevel && q->dist == 0) {
                    q->dist = d + 1;
                    queue[qlen++] = q;
                }
            }
        }
        // Pixels still inLevel here touch nothing flooded, neither directly nor through their
        // plateau: each connected group is a new peak and gets the next region number. dist
        // returns to 0 so that later levels accept these pixels as flooded at any d.
        for (std::size_t k = begin; k < end; ++k) {
            Pixel<T>* p = ws.order[k];
            p->dist = 0;
            if (p->label != inLevel)
                continue;
            p->label = ++L;
            std::size_t n = 0;
            queue[n++] = p;
            for (std::size_t r = 0; r < n; ++r)
                for (std::int64_t o : nb) {
                    Pixel<T>* q = queue[r] + o;
                    if (q->label == inLevel) {
                        q->label = L;
                        queue[n++] = q;
                    }
                }
        }
        begin = end;
    }

    std::vector<std::int32_t> parent(std::size_t(L) + 1);
    for (std::int32_t i = 0; i <= L; ++i)
        parent[std::size_t(i)] = i;
    if (mergeNeighbor && L >= 2) {
        std::vector<double> peak(std::size_t(L) + 1, 0);
        std::vector<std::int64_t> pixelN(std::size_t(L) + 1, 0);
        std::vector<SaddlePair> pairs;
        pairs.reserve(std::size_t(4) * std::size_t(L));
        for (std::int64_t y = 0; y < H; ++y)
            for (std::int64_t x = 0; x < W; ++x) {
                Pixel<T>* p = ws.at(x, y);
                const double v = double(p->value);
                if (p->label > 0) {
                    const std::size_t r = std::size_t(p->label);
                    // The first pixel sets the peak whatever its value, because the initial 0
                    // would hide the peak of a region with negative values only.
                    if (pixelN[r]++ == 0 || v > peak[r])
                        peak[r] = v;
                    continue;
                }
                std::int32_t regions[8];
                int nr = 0;
                for (std::int64_t o : nb) {
                    const std::int32_t l = (p + o)->label;
                    if (l > 0 && std::find(regions, regions + nr, l) == regions + nr)
                        regions[nr++] = l;
                }
                if (nr == 2) {
                    const std::uint64_t key = pairKey(regions[0], regions[1]);
                    if (!pairs.empty() && pairs.back().key == key)
                        pairs.back().saddle = std::max(pairs.back().saddle, v);
                    else
                        pairs.push_back({key, v});
                } else if (nr > 2) {
                    // Where three or more regions meet, the pixel is a saddle for each pair:
                    // regions 1, 2 and 3 give (1, 2), (1, 3) and (2, 3).
                    for (int a = 0; a < nr; ++a)
                        for (int b = a + 1; b < nr; ++b)
                            pairs.push_back({pairKey(regions[a], regions[b]), v});
                }
            }
        // Sorting by key brings equal pairs together, and folding keeps the highest saddle of
        // each. folded does not pass i, so the copy in place overwrites no entry still to be read.
        std::sort(pairs.begin(), pairs.end(), [](const SaddlePair& a, const SaddlePair& b) { return a.key < b.key; });
        std::size_t folded = 0;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (folded > 0 && pairs[folded - 1].key == pairs[i].key)
                pairs[folded - 1].saddle = std::max(pairs[folded - 1].saddle, pairs[i].saddle);
            else
                pairs[folded++] = pairs[i];
        }
        pairs.resize(folded);
        // The highest saddle goes first, and each merge changes the peak and size that later tests
        // see, so another order could give other regions.
        std::sort(pairs.begin(), pairs.end(),
                  [](const SaddlePair& a, const SaddlePair& b) { return a.saddle > b.saddle; });
        for (const SaddlePair& sp : pairs) {
            const std::int32_t a = findRoot(parent, std::int32_t(sp.key >> 32));
            const std::int32_t b = findRoot(parent, std::int32_t(sp.key & 0xFFFFFFFFu));
            if (a == b)
                continue;
            const double m = std::min(peak[std::size_t(a)], peak[std::size_t(b)]);
            const double s = sp.saddle;
            // With peaks 100 and 80 and a saddle of 70 the lower peak rises by 10: the two merge
            // for a mergeMinProminence of at least 10 or a mergeSaddleRatioThres of at most 0.875.
            const bool merge = mergeMinProminence >= m - s || (m > 0 && s >= m * mergeSaddleRatioThres) ||
                               (mergeRegionArea > 0 &&
                                std::min(pixelN[std::size_t(a)], pixelN[std::size_t(b)]) < mergeRegionArea);
            if (!merge)
                continue;
            // Only the entries of root a are brought up to date; those of b are stale from here
            // on, which is why the loop looks up roots before it reads peak or pixelN.
            parent[std::size_t(b)] = a;
            peak[std::size_t(a)] = std::max(peak[std::size_t(a)], peak[std::size_t(b)]);
            pixelN[std::size_t(a)] += pixelN[std::size_t(b)];
        }
        for (std::int32_t i = 1; i <= L; ++i)
            parent[std::size_t(i)] = findRoot(parent, i);
    }

    cubeTb<unsigned char> mask(W, H, 1, true);
    if (!mask.data())
        return kMacMemFullErr;
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0; x < W; ++x) {
            Pixel<T>* p = ws.at(x, y);
            if (mergeNeighbor) {
                if (p->label > 0) {
                    // Labels are rewritten while later pixels still read them. That works because
                    // a root is its own parent: a neighbour leads to the same root whether it has
                    // been renumbered yet or not.
                    p->label = parent[std::size_t(p->label)];
                    continue;
                }
                std::int32_t root = -1;
                bool several = false, any = false;
                for (std::int64_t o : nb) {
                    const std::int32_t l = (p + o)->label;
                    if (l < 1)
                        continue;
                    const std::int32_t r = parent[std::size_t(l)];
                    if (!any) {
                        root = r;
                        any = true;
                    } else if (r != root) {
                        several = true;
                    }
                }
                if (!any)
                    continue;
                // A line pixel between different roots stays on the boundary; one whose neighbours
                // all lead to one root joins that region, and pixels scanned later see it as part
                // of it. So once 1 and 2 are merged, the line between them is left out of the
                // mask.
                if (several)
                    mask.data()[y * W + x] = 1;
                else
                    p->label = root;
            } else if (p->label == watershedLine) {
                // The frame's label is not 0 either, so a line pixel on the image's edge is
                // marked; one surrounded by line pixels is not.
                for (std::int64_t o : nb)
                    if ((p + o)->label != watershedLine) {
                        mask.data()[y * W + x] = 1;
                        break;
                    }
            }
        }

    std::vector<std::int64_t> count(std::size_t(L) + 1, 0);
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0; x < W; ++x)
            if (const std::int32_t l = ws.at(x, y)->label; l > 0)
                ++count[std::size_t(l)];
    std::vector<heapT<vec3<short>>*> lists(std::size_t(L) + 1, nullptr);
    refsT<heapT<vec3<short>>> fresh{0, 100};
    std::vector<std::int64_t> fill(std::size_t(L) + 1, 0);
    for (std::int32_t l = 1; l <= L; ++l) {
        // Region numbers merged away have no pixels left and get no list. The others are allocated
        // at their exact count, which the second raster pass then fills.
        if (count[std::size_t(l)] == 0)
            continue;
        heapT<vec3<short>>* list = fresh.addNew();
        if (!list || list->allocate(count[std::size_t(l)], false) != 0)
            return kMacMemFullErr;
        lists[std::size_t(l)] = list;
    }
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0; x < W; ++x)
            if (const std::int32_t l = ws.at(x, y)->label; l > 0)
                lists[std::size_t(l)]->data()[fill[std::size_t(l)]++] = {short(x), short(y), 0};
    analysis->volume = mask;
    analysis->particles.plist.clear();
    for (std::int64_t i = 0; i < fresh.count(); ++i) {
        // The slot is emptied before the list is handed on, so that fresh no longer holds it;
        // after a failed append it still belongs to this loop, which deletes it.
        heapT<vec3<short>>* list = *fresh.plist.at(i);
        *fresh.plist.at(i) = nullptr;
        if (analysis->particles.plist.appendCopy(list) != 0)
            delete list;
    }
    analysis->sortParticlesBySize();
    return 0;
}

// When the analysis fails, record stays empty, so the result ends up with no particles and an
// empty boundary.
template <class T>
void runWatershedSegmentation(WatershedParam* param, matT<T> image)
{
    if (!param || !param->resultRoi)
        return;
    WatershedSegmentationResultRoi& result = *param->resultRoi;
    ParticleAnalysis record;
    std::mutex lock;
    watershedParticleAnalysis(image, &record, param->mergeNeighbor, param->mergeMinProminence,
                              param->mergeSaddleRatioThres, long(param->mergeRegionArea));
    result.particles.plist.clear();
    result.boundary = record.volume.data() ? matT<unsigned char>(record.volume.data(), record.volume.w_,
                                                                 record.volume.h_, record.volume.strideX_)
                                           : matT<unsigned char>();
    const std::int64_t n = record.particles.count();
    // Jobs only read image and record, and each builds its own particle, so the append is the one
    // step that needs the lock.
    kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t i) {
        const heapT<vec3<short>>& region = *record.particles.at(std::int64_t(i));
        auto* particle = new WatershedSegmentationResultRoi::Particle;
        particle->self = particle;
        particle->pixels.resize(region.count(), false);
        particle->pixels.resize(0, false);
        double sum = 0;
        std::int64_t kept = 0;
        for (std::int64_t k = 0; k < region.count(); ++k) {
            const vec3<short>& p = region.data()[k];
            const double v = double(image.data()[std::int64_t(p.y) * image.strideX_ + p.x]);
            // NaN needs its own test, since comparing it with the threshold gives false and would
            // keep it.
            if (std::isnan(v) || v < param->inensityThres)
                continue;
            if (kept == 0) {
                particle->min = particle->max = v;
                particle->xMin = particle->xMax = p.x;
                particle->yMin = particle->yMax = p.y;
            } else {
                particle->min = std::min(particle->min, v);
                particle->max = std::max(particle->max, v);
                particle->xMin = std::min<std::int32_t>(particle->xMin, p.x);
                particle->xMax = std::max<std::int32_t>(particle->xMax, p.x);
                particle->yMin = std::min<std::int32_t>(particle->yMin, p.y);
                particle->yMax = std::max<std::int32_t>(particle->yMax, p.y);
            }
            sum += v;
            ++kept;
            particle->pixels.appendCopy({p.x, p.y, v});
        }
        // A particle needs kept pixels: without any its values would mean nothing.
        if (kept == 0 || kept < param->minPixN) {
            // The return ends this job alone. A particle that gets past here has a pixel 0, which
            // the sort at the end reads.
            delete particle;
            return;
        }
        particle->mean = sum / double(kept);
        const vec2<double> c = watershedParticleCentre(particle->pixels);
        particle->centerX = c.x;
        particle->centerY = c.y;
        std::lock_guard guard(lock);
        if (result.particles.plist.appendCopy(particle) != 0)
            delete particle;
    });
    // Jobs finish in any order: list the particles by their first pixel.
    auto first = [](WatershedSegmentationResultRoi::Particle* p) {
        // Regions share no pixel, so no two of these keys are equal and the order is fully
        // determined.
        const WatershedSegmentationResultRoi::Pixel& f = *p->pixels.at(0);
        return std::pair(f.y, f.x);
    };
    if (WatershedSegmentationResultRoi::Particle** list = result.particles.plist.data())
        std::sort(list, list + result.particles.plist.count(), [&](auto* a, auto* b) { return first(a) < first(b); });
}

vec2<double> watershedParticleCentre(const listT<WatershedSegmentationResultRoi::Pixel>& pixels)
{
    const std::int64_t n = pixels.count();
    if (n == 0)
        return {std::nan(""), std::nan("")};
    const WatershedSegmentationResultRoi::Pixel& b = *pixels.at(0);
    std::int64_t area = 0;
    double sx = 0, sy = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const WatershedSegmentationResultRoi::Pixel& q = *pixels.at(i);
        const WatershedSegmentationResultRoi::Pixel& r = *pixels.at(i == 0 ? n - 1 : i - 1);
        // For (0, 0), (1, 0), (0, 1) the terms are 0, 0 and -1, so area, sx and sy are all -1 and
        // the centre is (1/3, 1/3). The sign depends on the direction of the polygon and cancels
        // in the division.
        const std::int64_t o = std::int64_t(r.y - b.y) * (q.x - b.x) + std::int64_t(b.y - q.y) * (r.x - b.x);
        area += o;
        sx += double(o) * double(q.x + r.x - 2 * b.x);
        sy += double(o) * double(q.y + r.y - 2 * b.y);
    }
    // 0 / 0 for pixels on one line: the centre is not a number then
    return {b.x + sx / (3.0 * double(area)), b.y + sy / (3.0 * double(area))};
}

// The template bodies are in this source, not in the header, so callers link against these
// instances; another pixel type needs a line of its own below.
#define KD_WATERSHED_INSTANCE(T)                                                                                  \
    template std::int64_t watershedParticleAnalysis<T>(matT<T>, ParticleAnalysis*, bool, double, double, long); \
    template void runWatershedSegmentation<T>(WatershedParam*, matT<T>);
KD_WATERSHED_INSTANCE(float)
KD_WATERSHED_INSTANCE(unsigned short)
KD_WATERSHED_INSTANCE(unsigned char)
KD_WATERSHED_INSTANCE(signed char)
KD_WATERSHED_INSTANCE(short)
KD_WATERSHED_INSTANCE(int)
