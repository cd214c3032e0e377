// The sweep computation: the signal sweep averaged with its further sweeps as
// float pixels, the baseline and autofluorescence sweeps prepared and kept
// until their settings change, the autofluorescence subtracted, then the
// bleach correction.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <strings.h>

#include "element/ElOp.h"
#include "element/KELVFileOpenPanel.h"
#include "foundation/alert.h"
#include "image/document/ImageOptions.h"
#include "processing/HighImage.h"

namespace {

// A location's element read into a work image, header only; 16-type failures as status.
int readSweepHeader(BioImage& w, HighImage::SweepLocation& l)
{
    // One work image serves many locations in turn, so path, position and loaded flag are set
    // again before each read.
    w.setFilePath(l.path);
    w.fpos = l.position;
    w.setLoaded(false);
    const int st = w.readFromDataFile(1, 0, false);
    if (st == 0)
        l.dataId = w.dataId();
    return st;
}

// Reads the pixels of the element that readSweepHeader last selected in w, so that call has to
// come first.
int loadSweep(BioImage& w)
{
    w.setLoaded(false);
    return w.loadRecord(1, 0, false);
}

// The value of pixel k of a plane of any stored type, as a float.
float valueAt(int type, const void* p, std::int64_t k)
{
    float out = 0;
    visitPixels(type, p, [&](const auto* v) { out = float(v[k]); });
    return out;
}

bool holdsData(const BioImage* im) { return im && im->databuf_valid; }

} // namespace

// Skips the leading auxBitCount frames and, for a single wavelength with firstF2, one more: a
// count of 1 then gives frame 2. The result is not checked against the frame count.
std::int64_t HighImage::firstRegularFrame(const BioImage& im)
{
    return std::int64_t(im.auxBitCount()) + (im.wavelengthCount == 1 && im.firstF2 ? 1 : 0);
}

// The index is inclusive: 100 frames with one wavelength and lastF2 give 98.
std::int64_t HighImage::lastRegularFrame(const BioImage& im)
{
    return im.frameCount() - 1 - (im.wavelengthCount == 1 && im.lastF2 ? 1 : 0);
}

std::int64_t HighImage::planePixels(const BioImage& im)
{
    // The sides of the rectangle can be negative, hence the absolute values here and wherever a
    // width or height is taken.
    const rectT<int> r = im.subRect(0);
    return std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
}

// Returns 0 for matching sweeps, otherwise a sum of bits: 1 frame size, 2 timing or frame layout,
// 4 wavelength count, 8 binning. 16 stands alone for a missing image. Callers mask out the
// differences they can handle: a sweep that differs in size and interval gives 3, which passes a
// test with & ~3.
int HighImage::checkSweepCompatibility(BioImage* a, BioImage* b)
{
    if (!a || !b)
        return 16;
    int bits = 0;
    const rectT<int> ra = a->subRect(0), rb = b->subRect(0);
    if (ra.s.x != rb.s.x || ra.s.y != rb.s.y)
        bits |= 1;
    const auto regular = [](const BioImage& im) { return lastRegularFrame(im) - firstRegularFrame(im) + 1; };
    // The interval the element's header holds: a header read alone, as the
    // sweep choosers make, has no parameter file and so no interval the user
    // assigned; an image that has one still fits its own sweeps.
    const auto interval = [](const BioImage& im) { return double(im.frameIntervalOrExposure()) * im.timeUnitMs(); };
    // Intervals are compared exactly, with no tolerance for rounding.
    if (interval(*a) != interval(*b) ||
        a->frameCount() != b->frameCount() || firstRegularFrame(*a) != firstRegularFrame(*b) ||
        regular(*a) != regular(*b) || (a->expFlags & expDark) != (b->expFlags & expDark))
        bits |= 2;
    if (a->wavelengthCount != b->wavelengthCount)
        bits |= 4;
    if (a->binning.x != b->binning.x || a->binning.y != b->binning.y)
        bits |= 8;
    return bits;
}

// Reads only the header, into a temporary image, and stores the dataId found there in location. An
// unreadable file also gives 16, which no caller masks out, so it counts as incompatible.
int HighImage::checkSweepFileCompatibility(BioImage* image, SweepLocation* location)
{
    if (!image || !location || !location->namesFile())
        return 16;
    SeqImageOffline w(false);
    if (readSweepHeader(w, *location) != 0)
        return 16;
    return checkSweepCompatibility(image, &w);
}

// Writes or adds the sweep's pixels into target, which must hold float planes with at least as
// many pixels as the sweep's. With add false the old contents are overwritten, so the first sweep
// needs no cleared buffer.
void HighImage::accumulateSweepFrames(BioImage& target, BioImage& sweep, bool add)
{
    const int type = sweep.pixelType_();
    if (bytesPerPixelOfType(type) == 0)
        return;  // frames of another pixel code are skipped
    const std::int64_t P = planePixels(sweep);
    // The first plane of frame 0 is the dark frame of a sweep whose background is its first or dark frame.
    const bool dark = sweep.frameBackgroundOn && !(sweep.expFlags & expLastRoiBackground) && !sweep.fixedBackgroundOn;
    // The dark plane is converted once and reused for all frames and channels of this sweep. Each
    // sweep brings its own, so it is subtracted before summing. If the plane can't be had, d stays
    // empty and nothing is subtracted.
    std::vector<float> d;
    if (dark) {
        const void* p = sweep.frameData(0, 0, 0, 0);
        if (p) {
            d.resize(std::size_t(P));
            for (std::int64_t k = 0; k < P; ++k)
                d[std::size_t(k)] = valueAt(type, p, k);
        }
    }
    // Frames and planes that only one of the two images has are left alone.
    for (std::int64_t f = 0; f < sweep.frameCount() && f < target.frameCount(); ++f) {
        const int planes = std::min(sweep.frameComponents(f), target.frameComponents(f));
        for (int c = 0; c < planes; ++c) {
            const void* src = sweep.frameData(f, c, 0, 0);
            auto* dst = static_cast<float*>(target.frameData(f, c, 0, 0));
            if (!src || !dst)
                continue;
            visitPixels(type, src, [&](const auto* v) {
                const float* dk = d.empty() ? nullptr : d.data();
                std::int64_t k = 0;
                // Eight pixels a step, the rest one by one: the same sums either way.
                for (; k + 8 <= P; k += 8)
                    for (int i = 0; i < 8; ++i) {
                        // With a stored value of 500 and a dark value of 100, 400 goes in; a
                        // second sweep giving 420 makes the sum 820, which loadSweepAverage later
                        // scales to 410.
                        const float x = float(v[k + i]) - (dk ? dk[k + i] : 0.0f);
                        dst[k + i] = add ? dst[k + i] + x : x;
                    }
                for (; k < P; ++k) {
                    const float x = float(v[k]) - (dk ? dk[k] : 0.0f);
                    dst[k] = add ? dst[k] + x : x;
                }
            });
        }
    }
}

// Fills target with the mean of set.first and the further sweeps. The first sweep is required and
// supplies the parameters and frame times; the further ones are added only as far as they can be
// read and match.
int HighImage::loadSweepAverage(SweepSet& set, BioImage& target)
{
    SeqImageOffline w(false);
    int st = readSweepHeader(w, set.first);
    // A large sweep keeps its frames in its file while it is read.
    const bool wasOnDisk = ImageOptions::framesMayStayOnDisk;
    // The limit is in bytes: 30 million pixels of two bytes make 60000000 and switch the option
    // on.
    if (st == 0 && w.pixelsForFrames(w.frameCount()) * bytesPerPixelOfType(w.pixelType_()) > 50000000)
        ImageOptions::framesMayStayOnDisk = true;
    if (st == 0)
        st = loadSweep(w);
    // The option is static and so shared by other images; it is put back before the status is
    // tested, so a failed load does not leave it changed.
    ImageOptions::framesMayStayOnDisk = wasOnDisk;
    if (st) {
        set.clear();
        return st;
    }
    if (int e = target.copyParamsFrom(w))
        return e;
    // Type 6 is set before allocation because the planes are then read and written as float.
    target.setPixelTypeAndRanges(6, false);
    if (int e = target.allocateData())
        return e;
    for (std::int64_t f = 0; f < w.frameCount(); ++f) {
        const std::int32_t* from = w.frameTimeEntry(f);
        std::int32_t* to = target.frameTimeEntry(f);
        if (from && to)
            *to = *from;
    }
    // This has to happen before the loop, which reuses w for the next sweep and so loses the first
    // one's pixels.
    accumulateSweepFrames(target, w, false);
    std::int64_t n = 1;
    // The list is walked from its end, so a break leaves out the sweeps nearer its start.
    for (std::size_t i = set.further.size(); i-- > 0;) {
        SweepLocation& l = set.further[i];
        if (readSweepHeader(w, l) != 0)
            break;  // the list stays; the average divides by the sweeps added
        // Any difference counts here, even frame size, because pixels are added index by index.
        // Clearing the list does not undo the sums already made, and n still counts them.
        if (checkSweepCompatibility(&target, &w) != 0 || loadSweep(w) != 0) {
            set.further.clear();
            break;
        }
        accumulateSweepFrames(target, w, true);
        ++n;
    }
    // n counts the sweeps really added: if the first and two of four further sweeps got in, the
    // sum is divided by 3.
    const float scale = 1.0f / float(n);
    const std::int64_t P = planePixels(target);
    for (std::int64_t f = 0; f < target.frameCount(); ++f)
        for (int c = 0; c < target.frameComponents(f); ++c)
            if (auto* p = static_cast<float*>(target.frameData(f, c, 0, 0)))
                for (std::int64_t k = 0; k < P; ++k)
                    p[k] *= scale;
    // The old SCSI camera leaves its first rows and columns without signal.
    const int blankRows = target.legacyBlankRows(), blankColumns = target.legacyBlankColumns();
    if (blankRows > 0 || blankColumns > 0) {
        const rectT<int> r = target.subRect(0);
        const std::int64_t W = std::abs(r.s.x), H = std::abs(r.s.y);
        for (std::int64_t f = 0; f < target.frameCount(); ++f)
            for (int c = 0; c < target.frameComponents(f); ++c)
                if (auto* p = static_cast<float*>(target.frameData(f, c, 0, 0)))
                    for (std::int64_t v = 0; v < H; ++v)
                        for (std::int64_t u = 0; u < W; ++u)
                            if (v < blankRows || u < blankColumns)
                                p[v * W + u] = 0.0f;
    }
    // The pixels were computed here and not read by target itself, so the flag is set by hand.
    target.setLoaded(true);
    return 0;
}

// Compares the wanted settings with those last applied: 0 keeps what is there, 1 asks for a load,
// 2 for a release. The factor counts as a change although loading does not use it, because the
// kept baseline was corrected with it and must be rebuilt.
int HighImage::autofluoNeedsReload()
{
    const SweepParams& p = params;
    if (p.autofluoMode == 2)
        return sameSweepSet(p.autofluoSweeps, applied.autofluoSweeps) && applied.autofluoMode == 2 &&
                       holdsData(autofluo.get()) && p.autofluoFactor == applied.autofluoFactor
                   ? 0
                   : 1;
    if (p.autofluoMode == 1) {
        // A copy is passed because the check writes a dataId into its location, and this test
        // should leave params as they are.
        SweepLocation first = p.signalSweeps.first;
        // A sweep of another frame size is subtracted by its nearest pixels: only other differences release it.
        if ((checkSweepFileCompatibility(autofluo.get(), &first) & ~1) != 0 && holdsData(autofluo.get()))
            return 2;
        return sameSweepSet(p.autofluoSweeps, applied.autofluoSweeps) && applied.autofluoMode == 1 &&
                       holdsData(autofluo.get()) && p.autofluoFactor == applied.autofluoFactor &&
                       p.markUnfitAutofluo == applied.markUnfitAutofluo
                   ? 0
                   : 1;
    }
    // With a fixed background there is nothing to load; 2 here mainly tells baselineNeedsReload
    // that the values subtracted from the kept baseline have changed.
    if (fixedBackgroundOn) {
        if (!fixedBackgroundApplied)
            return 2;
        for (int c = 0; c < wavelengthCount; ++c) {
            const double v = SeqImageOfflineHeaderInResource::backgroundValue(c);
            const double* was = fixedBackgroundValues.at(c);
            // Written as a negated equality so that a NaN also counts as changed.
            if (!was || !(v == *was))
                return 2;
        }
        return 0;
    }
    return fixedBackgroundApplied ? 2 : 0;
}

// Same codes as autofluoNeedsReload. Only modes 4 to 6 fit a separate baseline sweep; in the
// others a held baseline is released.
int HighImage::baselineNeedsReload()
{
    if (params.bleachMode < 4 || params.bleachMode > 6)
        return holdsData(baseline.get()) ? 2 : 0;
    // computeSweep calls this after reloading the autofluorescence but before updating applied, so
    // a changed factor, for example, still shows up here and forces a new baseline.
    if (autofluoNeedsReload() != 0 || !holdsData(baseline.get()) ||
        !sameSweepSet(params.baselineSweeps, applied.baselineSweeps) || params.bleachMode != applied.bleachMode ||
        params.eachPixel != applied.eachPixel)
        return 1;
    // No header is read when the baseline is kept, so the location gets its dataId from the image
    // in memory.
    params.baselineSweeps.first.dataId = baseline->dataId();
    return 0;
}

// Changes x in place; x must hold float planes, as loadSweepAverage makes them. It serves both the
// baseline and the signal sweep, so that the fits and the data they correct have had the same
// background removed.
int HighImage::subtractAutofluorescence(BioImage* x)
{
    if (!holdsData(x))
        return kStatusError;
    std::int64_t first = x->auxBitCount();
    // Leading auxiliary frames are normally left as they are. If such an image has nothing else,
    // the start moves back by one: a count of 1 with a single frame gives first = 0, so that frame
    // is still corrected.
    if (x->wavelengthCount == 1 && x->firstF2 && x->frameCount() <= first)
        first -= 1;
    first = std::max<std::int64_t>(first, 0);
    const std::int64_t last = x->frameCount() - 1;
    const std::int64_t P = planePixels(*x);
    // Gives null for a component the frame does not have, and the loops below skip it.
    auto planeOf = [&](std::int64_t j, int c) -> float* {
        return c < x->frameComponents(j) ? static_cast<float*>(x->frameData(j, c, 0, 0)) : nullptr;
    };
    const int mode = params.autofluoMode;
    if (mode == 0) {
        if (!fixedBackgroundOn)
            return 0;
        const int channels = std::min(x->wavelengthCount, fittedChannels);
        for (int c = 0; c < channels; ++c) {
            const float v = float(SeqImageOfflineHeaderInResource::backgroundValue(c));
            for (std::int64_t j = first; j <= last; ++j)
                if (float* p = planeOf(j, c))
                    for (std::int64_t k = 0; k < P; ++k)
                        p[k] -= v;
        }
        return 0;
    }
    if (!holdsData(autofluo.get()))
        return kStatusError;
    const int channels = std::min({x->wavelengthCount, autofluo->wavelengthCount, fittedChannels});
    const rectT<int> rx = x->subRect(0), ra = autofluo->subRect(0);
    const int W = std::abs(rx.s.x), H = std::abs(rx.s.y), Wa = std::abs(ra.s.x), Ha = std::abs(ra.s.y);
    // std::clamp needs an upper bound not below the lower one, so an empty frame is refused before
    // indexOf is used.
    if (Wa < 1 || Ha < 1)
        return kStatusError;
    // The autofluorescence pixel of (u, v), clamped into the autofluorescence frame.
    auto indexOf = [&](int u, int v) {
        // Pixels are matched by position without scaling; those outside take the nearest edge. For
        // a 64 by 48 autofluorescence frame, (70, 3) reads 3 * 64 + 63 = 255.
        return std::int64_t(std::clamp(v, 0, Ha - 1)) * Wa + std::clamp(u, 0, Wa - 1);
    };
    const float factor = params.autofluoFactor;
    if (mode == 1) {
        // A different frame size is accepted because indexOf handles it; different timing is not,
        // since frames are paired by number.
        if ((checkSweepCompatibility(autofluo.get(), x) & ~1) != 0)
            return kStatusError;
        for (int c = 0; c < channels; ++c) {
            const ChannelFit& F = autofluoFits[c];
            for (int v = 0; v < H; ++v)
                for (int u = 0; u < W; ++u) {
                    const std::int64_t k = indexOf(u, v), at = std::int64_t(v) * W + u;
                    // The counts are tested too, because the fit arrays can be empty or shorter
                    // when this channel was not fitted.
                    const bool valid = k < F.valid.count() && F.valid[k] && k < F.p0.count() &&
                                       k < F.p1.count() && k < F.p2.count();
                    // Three outcomes: a valid fit is evaluated and subtracted, an unfit pixel is
                    // set to -1 if marking is on, and otherwise the measured autofluorescence of
                    // the same frame is subtracted.
                    if (params.autofluoFitted && (valid || params.markUnfitAutofluo)) {
                        for (std::int64_t j = first; j <= last; ++j)
                            if (float* p = planeOf(j, c)) {
                                if (valid) {
                                    // The parabola is evaluated at x's own frame time: p2 = 0, p1
                                    // = -0.01 and p0 = 50 at t = 1000 give 40, and a factor of 0.5
                                    // takes off 20.
                                    const float t = float(x->timeOfFrame(j));
                                    p[at] -= (F.p2[k] * t * t + F.p1[k] * t + F.p0[k]) * factor;
                                } else {
                                    p[at] = -1;
                                }
                            }
                    } else {
                        for (std::int64_t j = first; j <= last; ++j) {
                            float* p = planeOf(j, c);
                            const float* a = j < autofluo->frameCount() && c < autofluo->frameComponents(j)
                                                 ? static_cast<const float*>(autofluo->frameData(j, c, 0, 0))
                                                 : nullptr;
                            if (p && a)
                                p[at] -= a[k] * factor;
                        }
                    }
                }
        }
        return 0;
    }
    // An external image: one plane, or the mean of a few of its frames.
    if ((checkSweepCompatibility(autofluo.get(), x) & ~3) != 0)
        return kStatusError;
    // Frame numbers start at 0 and a count below 1 is taken as 1. Of 10 frames, first 8 with count
    // 2 is allowed; count 3 is an error.
    const std::int64_t e0 = params.extImageFirstFrame, en = std::max<std::int64_t>(params.extImageFrameCount, 1);
    if (autofluo->frameCount() < e0 + en || e0 < 0)
        return errorf("Frame# of Autofluorescence file exceeds the actual frame number.");
    const std::int64_t Pa = std::int64_t(Wa) * Ha;
    std::vector<float> e(std::size_t(Pa), 0.0f);
    const int atype = autofluo->pixelType_();
    for (std::int64_t f = e0; f < e0 + en; ++f) {
        // Only component 0 is read, and its mean is subtracted from every channel treated below.
        const void* p = autofluo->frameData(f, 0, 0, 0);
        if (!p)
            return kStatusError;
        for (std::int64_t k = 0; k < Pa; ++k)
            e[std::size_t(k)] += valueAt(atype, p, k);
    }
    if (en > 1)
        for (float& v : e)
            v /= float(en);
    for (int c = 0; c < channels; ++c)
        for (std::int64_t j = first; j <= last; ++j)
            if (float* p = planeOf(j, c))
                for (int v = 0; v < H; ++v)
                    for (int u = 0; u < W; ++u)
                        p[std::int64_t(v) * W + u] -= e[std::size_t(indexOf(u, v))] * factor;
    return 0;
}

// Prepares the sources in the order they depend on each other: autofluorescence, then the baseline
// that has it subtracted, then the signal sweep that needs both. A source that fails to load is
// dropped and the run goes on to the signal.
int HighImage::computeSweep()
{
    // The autofluorescence source.
    const int a = autofluoNeedsReload();
    if (a == 2 && autofluo) {
        autofluo->releaseData();
        autofluo->setLoaded(false);
    } else if (a == 1 && autofluo) {
        int st = 0;
        if (params.autofluoMode == 2) {
            SweepLocation& l = params.autofluoSweeps.first;
            // The external image is loaded as stored, not averaged to float, which is why it is
            // later read through valueAt.
            st = l.namesFile() ? readSweepHeader(*autofluo, l) : kStatusError;
            if (st == 0)
                st = loadSweep(*autofluo);
        } else if (params.autofluoMode == 1) {
            st = loadSweepAverage(params.autofluoSweeps, *autofluo);
            if (st == 0 && params.autofluoFitted) {
                const std::int64_t R0 = firstRegularFrame(*autofluo), RL = lastRegularFrame(*autofluo);
                for (int c = 0; c < std::min(autofluo->wavelengthCount, 2) && st == 0; ++c) {
                    ChannelFit& F = autofluoFits[c];
                    heapT<float>* p[] = {&F.p0, &F.p1, &F.p2};
                    // Both starts agree when there are two wavelengths, since firstRegularFrame
                    // adds its extra frame only for a single one.
                    st = autofluo->collectFrameValues(0, c, c == 0 ? R0 : autofluo->auxBitCount(), RL, 2, 3, true,
                                                      F.valid, p, true, true);
                }
                if (st == 0)
                    autofluoFitModel = 5;
            }
        }
        // Clearing the selection along with the data keeps a failed choice from being recorded as
        // applied. With the mode still set, the later subtraction then reports an error and the
        // user is told.
        if (st) {
            autofluo->releaseData();
            autofluo->setLoaded(false);
            params.autofluoSweeps.clear();
        }
    }
    // The baseline sweep.
    const int b = baselineNeedsReload();
    if (b == 2 && baseline) {
        baseline->releaseData();
        baseline->setLoaded(false);
    } else if (b == 1 && baseline) {
        int st = loadSweepAverage(params.baselineSweeps, *baseline);
        // The subtraction comes before the fit so that the curves describe the bleaching signal
        // without its background.
        if (st == 0)
            st = subtractAutofluorescence(baseline.get());
        if (st == 0)
            st = fitBaselineSweep();
        if (st) {
            baseline->releaseData();
            baseline->setLoaded(false);
            params.baselineSweeps.clear();
        }
    }
    // Recorded only now, because both reload checks compare against the previous settings. Sweeps
    // cleared after a failure are recorded as empty.
    applied = params;
    fixedBackgroundApplied = params.autofluoMode == 0 ? fixedBackgroundOn : 0;
    // The array only grows, so entries beyond the current wavelength count may be old; the
    // comparison reads only the current channels.
    if (fixedBackgroundValues.count() < wavelengthCount)
        fixedBackgroundValues.resize(wavelengthCount, true);
    for (int c = 0; c < wavelengthCount; ++c)
        fixedBackgroundValues[c] = SeqImageOfflineHeaderInResource::backgroundValue(c);

    releaseData();
    setLoaded(false);
    SeqImageOffline w(false);
    int r = loadSweepAverage(params.signalSweeps, w);
    // The test is on the pixels held and not on r, so nothing is corrected when the load left no
    // data.
    if (w.databuf_valid) {
        const int e = subtractAutofluorescence(&w);
        if (e != 0) {
            std::string detail;
            if (e == 266) {
                std::string text = lastErrorMessage();
                detail = "(" + text + ")";
            }
            // A failed subtraction does not end the run; correctBleaching still follows, and only
            // an answer of 257 changes the result.
            if (alertf(nullptr, true,
                       "Error occured in autofluorescence subtraction%@. The image is not properly calculated.",
                       detail) == 257)
                r = 257;
        }
        correctBleaching(&w);
    }
    return r;
}

// ---------------------------------------------------------------- choosing sweeps

bool HighImage::sweepFileFilter(const std::string& path, bool notFolder, std::uint32_t type, std::uint32_t)
{
    // Folders pass so that the user can open them. Files pass by type code or by extension in any
    // letter case, so RUN.DTS is accepted.
    if (!notFolder || type == imageFileType)
        return true;
    const std::string name = std::filesystem::path(path).filename().string();
    auto endsWith = [&](const char* tail) {
        const std::size_t n = std::strlen(tail);
        // The length is tested first, since a name shorter than the tail would put the pointer
        // before its start.
        return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, tail) == 0;
    };
    return endsWith(".dts") || endsWith(".dtf");
}

namespace {

// Runs the panel; the element filter reads each listed element's header into
// one work image made here, on the main thread, because an image must end
// there (the listing job runs one at a time and ends before the panel returns).
int runSweepPanel(std::vector<HighImage::SweepLocation>& out, bool single, BioImage* reference, bool allowRect,
                  bool allowTiming)
{
    KELVFileOpenPanel::PacketFilter packetFilter;
    auto work = std::make_shared<SeqImageOffline>(false);
    auto lock = std::make_shared<std::mutex>();
    // The image and the lock are captured as shared pointers, so they live as long as any copy of
    // the filter. The lock is needed because every call reads into the same image.
    if (reference)
        packetFilter = [=](const ElOp& element) {
            std::lock_guard<std::mutex> g(*lock);
            HighImage::SweepLocation l{element.datafile.path(), element.fpos, std::string()};
            if (readSweepHeader(*work, l) != 0)
                return false;
            const int bits = HighImage::checkSweepCompatibility(reference, work.get());
            // Anything above 3 means other wavelengths, other binning or an unreadable header and
            // is always refused. A value of 3 passes only if both allowances are given.
            return bits <= 3 && (allowTiming || !(bits & 2)) && (allowRect || !(bits & 1));
        };
    refsT<PacketLocation> chosen(0, 10);
    const int st = runFileOpenPanel(chosen, single, HighImage::sweepFileFilter, packetFilter);
    if (st != 0)
        return st;
    for (std::int64_t i = 0; i < chosen.count(); ++i) {
        PacketLocation& at = *chosen.at(i);
        // Choices are appended, so entries already in out are kept.
        out.push_back(HighImage::SweepLocation{at.path(), at.position, at.name});
        if (single)
            break;
    }
    return out.empty() ? int(kStatusCancelled) : 0;
}

} // namespace

int HighImage::chooseSweepFile(SweepLocation& out, BioImage* reference, bool allowRect, bool allowTiming)
{
    std::vector<SweepLocation> chosen;
    const int st = runSweepPanel(chosen, true, reference, allowRect, allowTiming);
    // A status of 0 means the local list is not empty, so front() is valid; on cancel or error out
    // keeps its old value.
    if (st == 0)
        out = chosen.front();
    return st;
}

int HighImage::chooseSweepFiles(std::vector<SweepLocation>& out, BioImage* reference, bool allowRect,
                                bool allowTiming)
{
    return runSweepPanel(out, false, reference, allowRect, allowTiming);
}
