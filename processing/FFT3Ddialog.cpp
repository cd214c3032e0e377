/*
 * Turns the settings of the band filter into a filtered image or a spectrum image. The command
 * asks the installed dialog for settings, which arrive through the shared settings, and runs the
 * filter with them. The filter first settles the region and the extents per axis, copies the
 * pixels into a complex volume, transforms it, and copies the used part back into a float sequence
 * that it shows. The extents computed at the start govern both copies, so filling and reading back
 * must use the same offsets and sizes. The settings also have a stored form in the sequence
 * preferences, read and written by position.
 */
#include "processing/FFT3Ddialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/sequence/SeqImageOffline.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/dispatch.h"
#include "image/sequence/resultSequence.h"

// Holds the defaults of Param until loadShared or storeShared replaces it as a whole.
FFT3DdialogT::Param FFT3DdialogT::sharedParam;
// The function object lives inside the accessor, so it is constructed on first use. The dialog's
// file assigns it during static initialization, when the order between source files is not fixed;
// a plain global might not exist yet.
std::function<int(SeqImage&)>& FFT3DdialogT::runDialog()
{
    static std::function<int(SeqImage&)> dialog;
    return dialog;
}

// For n = 100 the loop stops at p = 128. With pad the axis gets f = 128, o = 14 and u = 100;
// without it f = 64, o = 0 and u = 64, so only the first 64 pixels are used. An n that already is
// a power of two stays as it is with pad but is halved without: 64 gives 32. A negative n counts
// by its size.
FFT3DdialogT::Extent FFT3DdialogT::axisExtent(std::int64_t n, bool powerOfTwo, bool pad)
{
    Extent e;
    e.n = std::max<std::int64_t>(n < 0 ? -n : n, 1);
    e.f = e.n;
    if (powerOfTwo && e.n >= 2) {
        std::int64_t p = 1;
        while (p < e.n)
            p <<= 1;
        if (pad) {
            e.f = p;
            e.o = (p - e.n) / 2;
        } else {
            e.f = p / 2;
        }
    }
    // The used extent never exceeds the region or the transform, so both copy loops stay inside
    // image and volume.
    e.u = std::min(e.n, e.f);
    return e;
}

// A cell at distance (dx, dy, dz) from the zero frequency is tested against two ellipsoids per
// band, using squared distances times 1 / cutoff^2 to avoid roots and divisions in the inner loop.
// An axis whose band is disabled contributes 0 to both sums, so the band extends along that axis
// without limit; a band disabled on all axes gives inner = 0 and removes nothing.
void FFT3DdialogT::removeBands(fft3dT<float>& volume, const Param& p)
{
    complexT<float>* base = volume.data();
    if (!base)
        return;
    const std::int64_t F[3] = {volume.w_, volume.h_, volume.d_};
    // cL[b][a], cH[b][a]: 1 / cutoff^2 of band b on axis a, 0 when disabled
    double cL[2][3] = {}, cH[2][3] = {};
    for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 3; ++a) {
            // The link is resolved here only; the y axis' own values stay untouched in p.
            const Band& band = (a == 1 && p.yBandSameAsX[b]) ? p.axis[0].band[b] : p.axis[a].band[b];
            if (!band.enabled)
                continue;
            const double f = double(F[a]);
            // The floor of 0.5 / f keeps a cutoff of 0 from dividing by zero and still lies below
            // the first frequency step. With f = 256, low 0.1 and high 0.5 give L = 12.8 and H =
            // 64, so along x alone the distances 13 to 63 are zeroed.
            const double L = std::max(f / 2 * band.low, 0.5 / f);
            const double H = std::max(f / 2 * band.high, 0.5 / f);
            cL[b][a] = 1 / (L * L);
            cH[b][a] = 1 / (H * H);
        }
    // Indices of the upper half stand for negative frequencies: with f = 8, index 6 lies at
    // distance 2, the same as index 2. Both get the same treatment, which keeps the spectrum
    // symmetric and the filtered image real.
    auto sq = [](std::int64_t i, std::int64_t f) {
        const std::int64_t d = i < f / 2 ? i : f - i;
        return double(d) * double(d);
    };
    const std::int64_t rs = volume.strideX_, ps = volume.strideY_ * rs;
    // Each task writes only its own z slice and reads shared constants, so no locking is needed.
    kv::dispatch::parallelFor(std::size_t(F[2]), [&](std::size_t kk) {
        const std::int64_t k = std::int64_t(kk);
        const double dz = sq(k, F[2]);
        for (std::int64_t j = 0; j < F[1]; ++j) {
            const double dy = sq(j, F[1]);
            complexT<float>* row = base + k * ps + j * rs;
            for (std::int64_t i = 0; i < F[0]; ++i) {
                const double dx = sq(i, F[0]);
                for (int b = 0; b < 2; ++b) {
                    const double inner = dx * cL[b][0] + dy * cL[b][1] + dz * cL[b][2];
                    const double outer = dx * cH[b][0] + dy * cH[b][1] + dz * cH[b][2];
                    // Both comparisons are strict, so cells exactly on either ellipsoid are kept.
                    if (inner > 1 && outer < 1) {
                        row[i] = {0, 0};
                        break;
                    }
                }
            }
        }
    });
}

bool FFT3DdialogT::filterVolume(fft3dT<float>& volume, const Param& p)
{
    bool done = volume.transform(true);
    if (p.spectrum) {
        volume.swapHalves();
        return done;
    }
    removeBands(volume, p);
    // The inverse transform stands left of && so that it runs whatever the forward one returned.
    return volume.transform(false) && done;
}

std::string FFT3DdialogT::cutoffComment(const Param& p)
{
    std::string s = "FFT cutoff: ";
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 2; ++b) {
            const Band& band = p.axis[a].band[b];
            if (band.enabled) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%.2f-%.2f)", band.low * 100, band.high * 100);
                s += buf;
            } else {
                s += "(-)";
            }
        }
    // Six groups of "(100.00-100.00)" after the 12-character prefix make 102 characters, so
    // fractions from 0 to 1 are never cut.
    if (s.size() > 127)
        s.resize(127);
    return s;
}

// ---- the stored settings ------------------------------------------------------------

// The switches and value pairs in the order of the fields: useRoi, powerOfTwo,
// spectrum, threeD, then per axis band 1 (switch, pair), band 2 (switch, pair)
// and pad, then the two y links.
FFT3DdialogT::Param FFT3DdialogT::fromStored(const Fft3DSettings& f)
{
    Param p;
    p.useRoi = f.switches[0] ? 1 : 0;
    p.powerOfTwo = f.switches[1] ? 1 : 0;
    p.spectrum = f.switches[2] ? 1 : 0;
    p.threeD = f.switches[3] ? 1 : 0;
    // Each axis takes three switches and two pairs: x uses switches 4 to 6, y 7 to 9 and z 10 to
    // 12, which leaves 13 and 14 for the links. toStored must walk in the same order, or saved
    // settings change their meaning.
    int sw = 4, pair = 0;
    for (AxisParam& a : p.axis) {
        for (Band& b : a.band) {
            b.enabled = f.switches[sw++] ? 1 : 0;
            b.low = f.pairs[pair][0];
            b.high = f.pairs[pair][1];
            ++pair;
        }
        a.pad = f.switches[sw++] ? 1 : 0;
    }
    p.yBandSameAsX[0] = f.switches[13] ? 1 : 0;
    p.yBandSameAsX[1] = f.switches[14] ? 1 : 0;
    return p;
}

void FFT3DdialogT::toStored(const Param& p, Fft3DSettings& f)
{
    f.switches[0] = p.useRoi;
    f.switches[1] = p.powerOfTwo;
    f.switches[2] = p.spectrum;
    f.switches[3] = p.threeD;
    int sw = 4, pair = 0;
    for (const AxisParam& a : p.axis) {
        for (const Band& b : a.band) {
            f.switches[sw++] = b.enabled;
            f.pairs[pair][0] = b.low;
            f.pairs[pair][1] = b.high;
            ++pair;
        }
        f.switches[sw++] = a.pad;
    }
    f.switches[13] = p.yBandSameAsX[0];
    f.switches[14] = p.yBandSameAsX[1];
}

FFT3DdialogT::Param& FFT3DdialogT::loadShared()
{
    sharedParam = fromStored(sequenceSettings.fft3D);
    return sharedParam;
}

void FFT3DdialogT::storeShared(const Param& p)
{
    sharedParam = p;
    toStored(p, sequenceSettings.fft3D);
}

// ---- the filter on an image ------------------------------------------------------------

std::int64_t FFT3DdialogT::usableFrames(const SeqImage& image)
{
    return image.frameCount() - image.auxFrameCount() - image.trailingFrameCount();
}

// Without a usable ROI the first sub-rectangle is taken, and its sides may be negative: the stride
// uses the absolute width and axisExtent the absolute sizes. In 3-D, z planes take precedence over
// frames; with fewer than two of either the depth stays 1.
int FFT3DdialogT::layoutFor(SeqImage& image, const Param& p, Layout& l)
{
    if (image.isSparse())
        return 270;
    l = Layout();
    std::int64_t w = 0, h = 0;
    const std::int32_t roi = image.activeRoiIndex();
    if (p.useRoi && roi >= 0) {
        rectT<int> r;
        if (const int st = image.roiPixelRegion(roi, image.currentFrame, l.panel, l.offset, r, l.stride))
            return st;
        w = r.s.x;
        h = r.s.y;
    } else {
        const rectT<int> f = image.firstSubRect();
        w = f.s.x;
        h = f.s.y;
        l.stride = int(std::abs(w));
    }
    std::int64_t nz = 1;
    if (p.threeD) {
        if (image.planeCount >= 2)
            nz = image.planeCount;
        else if (const std::int64_t m = usableFrames(image); m >= 2)
            nz = m;
    }
    l.x = axisExtent(w, p.powerOfTwo, p.axis[0].pad);
    l.y = axisExtent(h, p.powerOfTwo, p.axis[1].pad);
    l.z = axisExtent(nz, p.powerOfTwo, p.axis[2].pad);
    return 0;
}

namespace {

// The output's window: at the source window's content rectangle moved 50
// points right and down, then fitted to the image.
int showOutput(SeqImage& image, SeqImage& out, bool isNew)
{
    rectT<double> placement = resultPlacementBelowRight(image, 50);
    const std::string title = "FFT filtered";
    const int st = out.openImageWindow(true, &title, isNew ? &placement : nullptr, !isNew, 0, false);
    if (st != 0)
        return st;
    out.setWindowName(title);
    out.needsRender = 1;
    if (kv::dispatch::isMainThread())
        out.setNeedsDisplayInRect(nullptr);
    else
        kv::dispatch::async([alive = out.liveness(), o = &out] {
            // The sequence may be destroyed before the main thread gets here, so its liveness is
            // checked before the raw pointer is used.
            if (!alive.expired())
                o->setNeedsDisplayInRect(nullptr);
        });
    return 0;
}

}  // namespace

int FFT3DdialogT::runFilter(SeqImage& image, const Param& p, SeqImage* output)
{
    Layout l;
    if (const int st = layoutFor(image, p, l))
        return st;
    fft3dT<float> volume;
    // The fill below writes only the real parts of the used cells; the zeros in the padding and
    // the imaginary parts have to come from this allocation.
    if (const std::int64_t st = volume.allocate(l.x.f, l.y.f, l.z.f, true); st != 0)
        return int(st);
    complexT<float>* cells = volume.data();
    const std::int64_t zSlices = image.planeCount;
    const std::int64_t currentZ = std::clamp<std::int64_t>(image.currentZ, 0, std::max<std::int64_t>(zSlices - 1, 0));
    const std::int32_t type = image.pixelType_();
    for (std::int64_t k = 0; k < l.z.u; ++k) {
        std::int64_t frame = image.currentFrame, z = currentZ;
        // This choice has to match layoutFor, which took the depth from the planes or from the
        // data frames; those start after the auxiliary ones.
        if (p.threeD && zSlices >= 2)
            z = k;
        else if (p.threeD)
            frame = image.auxFrameCount() + k;
        const void* pixels = image.correctedFramePixels(frame, 0, l.panel, z, 0, false, nullptr);
        if (!pixels)
            continue;
        visitPixels(type, pixels, [&](const auto* px) {
            for (std::int64_t y = 0; y < l.y.u; ++y) {
                const auto* row = px + l.offset + y * l.stride;
                // With x.f = 128, x.o = 14 and no offset in y and z, the first pixel of row 3 goes
                // to cell 3 * 128 + 14 = 398.
                complexT<float>* dst = cells + ((l.z.o + k) * l.y.f + l.y.o + y) * l.x.f + l.x.o;
                for (std::int64_t x = 0; x < l.x.u; ++x)
                    dst[x].re = float(row[x]);
            }
        });
    }
    filterVolume(volume, p);

    std::unique_ptr<SeqImage> made;
    SeqImage* out = output;
    if (!out) {
        made = newResultSequence();
        out = made.get();
    }
    const vec2<std::int32_t> bin = image.binning;
    if (const int st = out->setupFormat(bin, kPixelFloat, std::int32_t(l.x.u), std::int32_t(l.y.u), 1, l.z.u, 1))
        return st;
    for (DisplayRangeRecord& r : out->modeRanges)
        r.resetToPixelType(kPixelFloat);
    for (std::int64_t k = 0; k < l.z.u; ++k) {
        auto* dst = static_cast<float*>(out->frameData(k, 0, 0, 0));
        if (!dst)
            continue;
        for (std::int64_t y = 0; y < l.y.u; ++y) {
            const complexT<float>* src = cells + ((l.z.o + k) * l.y.f + l.y.o + y) * l.x.f + l.x.o;
            // Only the used part is copied, so padding is dropped again. For a spectrum of n = 100
            // padded to 128, the zero frequency at cell 64 lands in column 64 - 14 = 50, the
            // middle of the output.
            for (std::int64_t x = 0; x < l.x.u; ++x)
                dst[y * l.x.u + x] = p.spectrum ? std::sqrt(src[x].re * src[x].re + src[x].im * src[x].im) : src[x].re;
        }
        const std::int32_t* from = k < image.allocatedFrames ? image.frameTimeEntry(k) : nullptr;
        if (std::int32_t* to = k < out->allocatedFrames ? out->frameTimeEntry(k) : nullptr)
            *to = from ? *from : 0;
    }
    // The volume is given up before the window opens; cells must not be used from here on.
    volume.buf.allocate(0, false);
    out->saveNeededFlag = true;
    out->scaleBar.pixelSizeUm = image.scaleBar.pixelSizeUm;
    BioImage::copyDisplayRanges(image, *out);
    out->zoomPercent = image.zoomPercent;
    const std::string comment = cutoffComment(p);
    std::memset(out->comment, 0, sizeof out->comment);
    // One byte less than the field is copied at most, so the cleared field keeps its terminating
    // zero.
    std::memcpy(out->comment, comment.data(), std::min(comment.size(), sizeof out->comment - 1));
    const int shown = showOutput(image, *out, made != nullptr);
    if (made) {
        if (shown != 0)
            return shown;  // no window: the new sequence goes
        if (BioImage::adoptNewImage)
            BioImage::adoptNewImage(std::move(made));
        else
            (void)made.release();  // kept with its window until the process ends
    }
    return 0;
}

// A nonzero dialog status, such as 257 for Cancel, ends the command before anything is computed.
// After 0 the dialog has already put its settings into sharedParam.
int FFT3DdialogT::command(SeqImage& image)
{
    if (image.isSparse())
        return 270;
    if (!runDialog())
        return 270;
    const int st = runDialog()(image);
    if (st != 0)
        return st;
    return runFilter(image, sharedParam, nullptr);
}
