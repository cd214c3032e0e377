#include "analysis/frap/FrapFit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "foundation/log.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageBleach.h"
#include "image/sequence/resultSequence.h"
#include "platform/status.h"

int FrapWork::allocate(std::int64_t count)
{
    if (int st = int(base.allocate(count, true)))
        return st;
    if (int st = int(field[0].allocate(count, true)))
        return st;
    if (int st = int(field[1].allocate(count, true)))
        return st;
    return int(ratio.allocate(count, true));
}

double simulateFrapRecovery(BioImage& blocks, BioImage* output, std::int64_t n, FrapWork& work, double d, double dt,
                            double tau, std::int64_t* compared)
{
    if (compared)
        *compared = 0;
    const rectT<int> r = blocks.subRect(0);
    const std::int64_t w = std::abs(r.s.x), h = std::abs(r.s.y), count = w * h;
    const std::int64_t frames = blocks.frameCount();
    if (n < 1 || count <= 0 || frames < 2 || work.base.count() < count || work.field[0].count() < count ||
        work.field[1].count() < count || work.ratio.count() < count)
        return std::nan("");
    const double decay = std::exp(-dt / (double(n) * tau));
    const auto* f0 = static_cast<const float*>(blocks.frameData(0, 0, 0, 0));
    const auto* f1 = static_cast<const float*>(blocks.frameData(1, 0, 0, 0));
    if (!f0 || !f1)
        return std::nan("");
    double* base = work.base.data();
    double* cur = work.field[0].data();
    double* next = work.field[1].data();
    for (std::int64_t i = 0; i < count; ++i) {
        base[i] = f0[i];
        cur[i] = f1[i];
    }
    if (output)
        for (std::int64_t k = 0; k < 2; ++k)
            if (auto* o = static_cast<float*>(output->frameData(k, 0, 0, 0)))
                std::copy_n(k == 0 ? f0 : f1, count, o);
    if (frames < 3)
        return std::nan("");  // nothing to compare: 0 / 0
    const double halfD = d / 2;
    double sum = 0;
    std::int64_t counted = 0;
    for (std::int64_t k = 1; k + 1 < frames; ++k) {
        const auto* fk = static_cast<const float*>(blocks.frameData(k, 0, 0, 0));
        const auto* fn = static_cast<const float*>(blocks.frameData(k + 1, 0, 0, 0));
        if (!fk || !fn)
            return std::nan("");
        for (std::int64_t s = 0; s < n; ++s) {
            // The ring follows the measured frames, linearly in time.
            const double weight = double(n - 1 - s) / double(n);
            auto ring = [&](std::int64_t i) { next[i] = fn[i] + (double(fk[i]) - double(fn[i])) * weight; };
            for (std::int64_t x = 0; x < w; ++x) {
                ring(x);
                if (h > 1)
                    ring((h - 1) * w + x);
            }
            for (std::int64_t y = 1; y + 1 < h; ++y) {
                ring(y * w);
                if (w > 1)
                    ring(y * w + w - 1);
            }
            // The filling ratios once per sub-step; each flux then costs no division.
            double* ratio = work.ratio.data();
            for (std::int64_t i = 0; i < count; ++i)
                ratio[i] = cur[i] / base[i];
            for (std::int64_t y = 1; y + 1 < h; ++y)
                for (std::int64_t x = 1; x + 1 < w; ++x) {
                    const std::int64_t i = y * w + x;
                    const double ri = ratio[i], bi = base[i];
                    double acc = (ratio[i - 1] - ri) * (bi + base[i - 1]) + (ratio[i + 1] - ri) * (bi + base[i + 1]);
                    acc += (ratio[i - w] - ri) * (bi + base[i - w]) + (ratio[i + w] - ri) * (bi + base[i + w]);
                    next[i] = (cur[i] + halfD * acc) * decay;
                }
            std::swap(cur, next);
        }
        float* out = output ? static_cast<float*>(output->frameData(k + 1, 0, 0, 0)) : nullptr;
        for (std::int64_t i = 0; i < count; ++i) {
            const double sim = cur[i], meas = fn[i];
            if (out)
                out[i] = float(sim);
            if (sim > 10 && meas > 10) {
                const double q = sim > meas ? sim / meas : meas / sim;
                sum += (q - 1) * (q - 1);
                ++counted;
            }
        }
    }
    if (compared)
        *compared = counted;
    return sum / double(counted);
}

FrapSearchResult searchFrapDiffusion(BioImage& blocks, FrapWork& work, double dt, double tau)
{
    constexpr double top = 100000, bottom = 0.00001;
    FrapSearchResult result;
    double previous = -1;
    for (std::int64_t n = 1; n <= 1024; n *= 2) {
        double upper = top, lower = bottom;
        int divisions = 20;
        double best = -1;
        for (;;) {
            const double ratio = upper / lower;
            const bool geometric = ratio > 1000;
            best = -1;
            double improvement = 0;
            if (upper < lower)
                break;
            const double step = (upper - lower) / divisions;
            const double factor = std::pow(ratio, 1.0 / divisions);
            auto consider = [&](double d) {
                const double r = simulateFrapRecovery(blocks, nullptr, n, work, d, dt, tau);
                if (std::isfinite(r) && (best < 0 || r < best)) {
                    improvement = best - r;
                    result.d = d;
                    result.n = n;
                    result.residual = r;
                    result.found = true;
                    best = r;
                }
            };
            if (geometric) {
                for (double d = upper; d >= lower; d /= factor)
                    consider(d);
            } else {
                for (double d = upper; d >= lower; d -= step)
                    consider(d);
            }
            if (best < 0)
                break;
            if (geometric) {
                upper = result.d * factor;
                lower = result.d / factor;
            } else {
                upper = result.d + step;
                lower = result.d - step;
            }
            upper = std::min(upper, top);
            lower = std::max(lower, bottom);
            if ((upper - lower) / upper < 0.01)
                break;
            divisions = 10;
            if (!(std::fabs(improvement) > 0.00001))
                break;
        }
        if (std::fabs(previous - best) < 0.001)
            break;
        previous = best;
    }
    return result;
}

namespace {

// ROI 1's rectangle at the displayed frame as the result row shows it.
std::string roiEdgesText(const rectT<int>& r)
{
    const long left = r.o.x + std::min(r.s.x, 0), top = r.o.y + std::min(r.s.y, 0);
    const long right = r.o.x + std::max(r.s.x, 0), bottom = r.o.y + std::max(r.s.y, 0);
    return stringf("%s%ld%c%ld%c%ld%c%ld%s", "", left, '\t', top, '\t', right, '\t', bottom, "");
}

// Block (i, j) of the 8 x 8 means of a panel's pixels, minus the background.
template <class T>
void averageBlocks(const T* src, std::int64_t stride, int x0, int y0, std::int64_t bw, std::int64_t bh, float bg,
                   float* out)
{
    for (std::int64_t j = 0; j < bh; ++j)
        for (std::int64_t i = 0; i < bw; ++i) {
            float sum = 0;
            for (std::int64_t y = 0; y < 8; ++y) {
                const T* row = src + (y0 + 8 * j + y) * stride + x0 + 8 * i;
                for (std::int64_t x = 0; x < 8; ++x)
                    sum += float(row[x]);
            }
            out[j * bw + i] = sum * 0.015625f - bg;
        }
}

rectT<double> shiftedFrame(SeqImage& seq, double by)
{
    const windowRect c = seq.contentRectTopLeft();
    return rectT<double>(c.o.x + by, c.o.y + by, c.s.x, c.s.y);
}

void keepResult(std::unique_ptr<SeqImage> image)
{
    if (BioImage::adoptNewImage)
        BioImage::adoptNewImage(std::move(image));
    else
        (void)image.release();  // the window keeps it
}

} // namespace

int fitFrap(SeqImage& seq, messageT*)
{
    BioImage* fbase = seq.externalF0Image();
    if (!fbase)
        return int(errorf("external Fbase image must have been set as a 'before' image."));
    if (seq.rois().count() < 2)
        return int(errorf("Roi1 and Roi2 must be set for bleached area and background, respectively."));
    const std::int64_t lead = seq.auxFrameCount();
    const std::int64_t trail = seq.wavelengthCount == 1 ? seq.trailingFrameCount() : 0;
    const std::int64_t frames = seq.frameCount();
    const std::int64_t firstData = lead, lastData = frames - 1 - trail, dataCount = frames - lead - trail;
    // The interval is the mean spacing of the data frames: one frame has none.
    if (dataCount < 2)
        return int(errorf("FRAP analysis needs at least two frames after the bleach (%lld found).",
                          (long long)std::max<std::int64_t>(dataCount, 0)));
    double tau = 0;
    BleachFit fade;
    // Frames whose sums do not fall beyond their noise were not bleached while they
    // were taken: the rate of a decay fitted to them is arbitrary (or no decay fits
    // at all), and the simulation would impose its fade on the recovery. They are
    // simulated without bleaching.
    if (bleachRateOfFrames(seq, tau, firstData, lastData + 1, 0, -1, &fade) != 0) {
        kv::log::printf(false, "\nFRAP: no decay fits the frames' sums: no bleaching while they were taken "
                               "(bleach tau inf).\n");
        tau = std::numeric_limits<double>::infinity();
    } else if (!bleachingShown(fade)) {
        kv::log::printf(false, "\nFRAP: the frames' sums fall by %g, less than three times their noise of %g: no "
                               "bleaching while they were taken (bleach tau inf).\n",
                        fade.fade, fade.noise);
        tau = std::numeric_limits<double>::infinity();
    }

    // The panel that holds ROI 1 and the part of ROI 1 inside it, in binned pixels.
    const rectT<int> roi = roiBoundsAtFrame(seq.roiSet, 0, seq.currentFrame);
    const int bx = std::max(1, seq.binning.x), by = std::max(1, seq.binning.y);
    int panel = -1;
    rectT<int> clip, panelRect;
    for (std::int64_t i = 0; i < seq.subImageCount() && panel < 0; ++i) {
        const rectT<int> s = seq.subRectInSensorPixels(i);
        const int l = std::max(s.left(), roi.left()), r = std::min(s.right(), roi.right());
        const int t = std::max(s.top(), roi.top()), b = std::min(s.bottom(), roi.bottom());
        if (r > l && b > t) {
            panel = int(i);
            clip = rectT<int>(l / bx, t / by, (r - l) / bx, (b - t) / by);
            panelRect = seq.subRect(i);
        }
    }
    if (panel < 0)
        return kStatusError;
    const std::int64_t bw = std::abs(clip.s.x) / 8, bh = std::abs(clip.s.y) / 8;
    // The fit works on 8 x 8 means: a ROI without one whole block has nothing to fit.
    if (bw < 1 || bh < 1)
        return int(errorf("Roi1 must hold at least one block of 8 x 8 pixels."));
    const int x0 = clip.left() - panelRect.left(), y0 = clip.top() - panelRect.top();
    const std::int64_t stride = std::abs(panelRect.s.x);

    std::unique_ptr<SeqImage> blocks = newResultSequence();
    if (int st = blocks->setupFormat({8 * bx, 8 * by}, kPixelFloat, std::int32_t(bw), std::int32_t(bh), 1,
                                     dataCount + 1, 1))
        return st;
    const double dt = (seq.timeOfFrame(lastData) - seq.timeOfFrame(firstData)) / 1000.0 / double(dataCount - 1);
    const float bg = seq.calcRoiMean(firstData, 1, 0, false, false);
    const std::int64_t z = std::clamp<std::int64_t>(seq.currentZ, 0, std::max(seq.planeCount, 1) - 1);
    const int type = seq.pixelType_();
    for (std::int64_t k = 0; k <= dataCount; ++k) {
        const std::int64_t source = k == 0 ? firstData : firstData + k - 1;
        if (std::int32_t* to = blocks->frameTimeEntry(k))
            if (const std::int32_t* from = seq.frameTimeEntry(source))
                *to = *from;
        const void* pixels = k == 0 ? fbase->correctedFramePixels(fbase->currentFrame, 0, panel, 0)
                                    : seq.correctedFramePixels(source, 0, panel, z);
        auto* out = static_cast<float*>(blocks->frameData(k, 0, 0, 0));
        if (!pixels || !out)
            continue;
        visitPixels(type, pixels, [&](auto* src) { averageBlocks(src, stride, x0, y0, bw, bh, bg, out); });
    }
    // The simulation starts from the first data frame as the bleached state. A
    // frame no darker in ROI 1 than the "before" image was taken before the
    // bleach (the sequence counts it as data): the fit would make the bleach
    // itself a recovery and its D means nothing, so none is given.
    {
        const auto* before = static_cast<const float*>(blocks->frameData(0, 0, 0, 0));
        const auto* first = static_cast<const float*>(blocks->frameData(1, 0, 0, 0));
        double sumBefore = 0, sumFirst = 0;
        for (std::int64_t i = 0; before && first && i < bw * bh; ++i)
            sumBefore += before[i], sumFirst += first[i];
        if (before && first && !(sumFirst < sumBefore)) {
            const std::string said = stringf(
                "FRAP of %@: frame %lld, taken as the first frame after the bleach, is not darker in Roi1 than the "
                "'before' image (mean %g against %g, background subtracted): it was taken before the bleach, and "
                "no diffusion constant is given. The frames before the bleach must be leading frames of the "
                "sequence (\"F2 first\" or \"dark\" when it is recorded), or be left out of it.",
                seq.dataId(), (long long)(firstData + 1), sumFirst / double(bw * bh), sumBefore / double(bw * bh));
            kv::log::printf(true, "\n%s\n", said.c_str());
            return int(errorf("%@", said));
        }
    }
    blocks->setModified(true);
    blocks->dataIdString(seq.dataId().c_str(), true);
    BioImage::copyDisplayRanges(seq, *blocks);
    blocks->setLutIndex(seq.activeLutIndex, seq.activeLutIndex);
    blocks->zoomPercent = seq.zoomPercent * 8;
    {
        const std::string untitled;
        const rectT<double> at = shiftedFrame(seq, 30);
        if (int st = blocks->openImageWindow(true, &untitled, &at, false, 0, true))
            return st;
    }
    BioImage& blockImage = *blocks;
    keepResult(std::move(blocks));

    FrapWork work;
    if (int st = work.allocate(bw * bh))
        return st;
    const FrapSearchResult found = searchFrapDiffusion(blockImage, work, dt, tau);
    // Only blocks above 10 in both the simulation and the frames are compared:
    // without any, no D can be told from another, and a D of 0 would be a
    // made-up result. The block image stays open for a look at the blocks.
    if (!found.found)
        return int(errorf("No diffusion constant fits: no block stays above 10 (background subtracted) in the "
                          "frames after the bleach."));
    const double d = found.d;
    const std::int64_t n = found.n;
    const float blockMicrons = 8.0f * float(bx) * seq.scaleBar.pixelSizeUm;
    const double microns = d * double(blockMicrons) * double(blockMicrons) / (dt / double(n));
    kv::log::printCString(false, "Fit FRAP file name\tDeff[pix^2/unit time]\tDeff[um^2/sec]\tinterval[sec]\tbleach "
                                 "tau [sec]\tsqrt(rr)\tRoi left\ttop\tright\tbottom\n");
    kv::log::printFormat(true, "%@\t%g\t%g\t%f / %d\t%f\t%f\t%@\n", seq.dataId().substr(0, 10), d, microns, dt,
                         int(n), tau, std::sqrt(found.residual), roiEdgesText(roi));

    std::unique_ptr<SeqImage> fit = newResultSequence();
    if (int st = fit->copyDataFrom(blockImage))
        return st;
    simulateFrapRecovery(blockImage, fit.get(), n, work, d, dt, tau);
    fit->zoomPercent = blockImage.zoomPercent;
    const std::string title = "fit";
    const rectT<double> at = shiftedFrame(seq, 60);
    if (int st = fit->openImageWindow(true, &title, &at, false, 0, true))
        return st;
    fit->needsRender = 1;
    fit->setNeedsDisplayInRect(nullptr);
    keepResult(std::move(fit));
    return 0;
}
