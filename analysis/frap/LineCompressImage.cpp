// The line-compressed image of a sequence (see LineCompress.h): the frame
// range, the area, the background and Fbase rules, the passes over the frames
// and the finished image in its window.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "analysis/frap/LineCompress.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/resultSequence.h"
#include "platform/status.h"

namespace {

enum class Background { none, lastRoi, fixed, frame };

// Everything a run decides before the passes.
struct Run {
    Run(SeqImage& s, const LineCompressOptions& options) : seq(s), o(options) {}
    SeqImage& seq;
    const LineCompressOptions& o;
    std::int64_t panel = -1;  // -1: every panel
    rectT<int> area;          // relative to the panel, binned pixels
    std::int64_t stride = 0;
    std::int64_t length = 0;  // L
    std::int64_t rows = 0;    // R
    std::int64_t firstRow = 0;  // E
    int channel = 0;          // the shown channel c
    int workType = 0;
    bool floatOut = false;
    bool correction = false;
    Background rule = Background::none;
    double fixedF = 0, fixedSecond = 0;
    std::int32_t lastRoi = -1;
    BioImage* fbaseImage = nullptr;  // the external F0 image when it gave the Fbase
    bool bothF2 = false, multiWavelength = false, haveFbase = false;
    std::int64_t shiftRoi = -1;       // followRoi with a moving ROI
    rectT<int> shiftReference;
};

template <class T>
T clampedAs(double v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        const double t = std::trunc(v);
        return T(std::clamp(t, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
    }
}

template <class W>
int passes(Run& r, BioImage& result, std::int64_t fbaseFirst, std::int64_t fbaseCount, std::int64_t first,
           std::int64_t last, heapT<double>* times)
{
    SeqImage& seq = r.seq;
    const LineCompressOptions& o = r.o;
    const std::int64_t L = r.length;
    const std::int64_t bytes = L * std::int64_t(sizeof(W));
    std::vector<W> F, bg, bg2, fbase, f2a, f2b;
    std::vector<float> ratio;
    try {
        F.assign(std::size_t(L), W(0));
        if (r.correction) {
            bg.assign(std::size_t(L), W(0));
            bg2.assign(std::size_t(L), W(0));
            fbase.assign(std::size_t(L), W(0));
            f2a.assign(std::size_t(L), W(0));
            f2b.assign(std::size_t(L), W(0));
            ratio.assign(std::size_t(L), 0.0f);
        }
    } catch (...) {
        return int(errorf("Memory shortage."));
    }
    auto lineOf = [&](BioImage& im, std::int64_t frame, W* out, bool scalarOn, double scalar, const W* bgLine,
                      int storedChannel) {
        compressFrameToLine(im, frame, out, bytes, r.panel, o, r.area, r.stride, r.workType, scalarOn, scalar, bgLine,
                            storedChannel);
    };
    const W* bgLine = r.rule == Background::frame ? bg.data() : nullptr;
    if (r.correction) {
        if (r.rule == Background::frame) {
            lineOf(seq, backgroundFrameIndex(seq), bg.data(), false, 0, nullptr, -1);
        }
        const bool f0Based = (seq.ratioParams.ratioMode >= 1 && seq.ratioParams.ratioMode <= 3) ||
                             (seq.ratioParams.ratioMode != 0 && !seq.firstF2 && !seq.lastF2 &&
                              seq.wavelengthCount < 2);
        if (f0Based || r.channel != 0) {
            BioImage* holder = &seq;
            if (r.fbaseImage) {
                holder = r.fbaseImage;
                lineOf(*holder, holder->currentFrame, fbase.data(), false, 0, bgLine, r.channel);
            } else {
                lineOf(seq, 0, fbase.data(), false, 0, bgLine, -1);
            }
            if (r.rule == Background::lastRoi) {
                const std::int64_t z = std::min<std::int64_t>(holder->currentZ, std::max(holder->planeCount, 1) - 1);
                const float mean = seq.calcRoiMean(holder->currentFrame, r.lastRoi, r.channel, false, false,
                                                   holder->frameData(holder->currentFrame, r.channel, 0, z),
                                                   holder->pixelType_());
                for (W& v : fbase)
                    v = clampedAs<W>(double(v) - mean);
            }
            r.haveFbase = true;
        } else if (seq.wavelengthCount < 2) {
            auto f2Line = [&](std::int64_t frame, W* out) {
                const bool scalarOn = r.rule == Background::lastRoi || r.rule == Background::fixed;
                const double scalar = r.rule == Background::lastRoi ? seq.calcRoiMean(frame, r.lastRoi, 0, false, false)
                                                                    : r.fixedSecond;
                lineOf(seq, frame, out, scalarOn, scalar, nullptr, -1);
                if (bgLine)
                    for (std::int64_t j = 0; j < L; ++j)
                        out[j] = clampedAs<W>(double(out[j]) - double(bgLine[j]));
            };
            const bool lead = seq.firstF2 != 0, trail = seq.lastF2 != 0;
            if (lead)
                f2Line(seq.firstF2Frame(), f2a.data());
            if (trail)
                f2Line(seq.frameCount() - 1, f2b.data());
            if (lead && trail)
                r.bothF2 = true;
            fbase = lead ? f2a : trail ? f2b : fbase;
            r.haveFbase = lead || trail;
        } else {
            r.multiWavelength = true;
            r.haveFbase = true;
            if (r.rule == Background::frame)
                lineOf(seq, backgroundFrameIndex(seq), bg2.data(), false, 0, nullptr, 1);
        }
    }
    void* out = result.frameData(0, 0, 0, 0);
    if (!out)
        return kStatusError;
    const std::int64_t width = std::abs(result.subRect(0).s.x), height = std::abs(result.subRect(0).s.y);
    std::memset(out, 0, std::size_t(width * height) * (r.floatOut ? sizeof(float) : sizeof(W)));
    if (o.withFbaseRow && r.haveFbase && !r.multiWavelength) {
        if (r.floatOut) {
            std::vector<float> asFloat(fbase.begin(), fbase.end());
            writeLineToRow<float>(o.vertical, 0, static_cast<float*>(out), 0, width, height, asFloat.data(), false, 1,
                                  nullptr);
        } else {
            writeLineToRow<W>(o.vertical, 0, static_cast<W*>(out), 0, width, height, fbase.data(), false, 1, nullptr);
        }
    }
    const bool moving = r.shiftRoi >= 0;
    auto processFrame = [&](std::int64_t i, std::int64_t row, bool accumulate, std::int64_t divisor,
                            std::vector<double>* sums) {
        bool scalarOn = false;
        double scalar = 0;
        if (r.correction && r.rule == Background::lastRoi) {
            scalarOn = true;
            scalar = seq.calcRoiMean(i, r.lastRoi, r.channel, false, false);
        } else if (r.correction && r.rule == Background::fixed) {
            scalarOn = true;
            scalar = r.fixedF;
        }
        lineOf(seq, i, F.data(), scalarOn, scalar, r.correction ? bgLine : nullptr, -1);
        std::int64_t s = 0;
        if (moving) {
            const rectT<int> cur = roiBoundsAtFrame(seq.roiSet, std::int32_t(r.shiftRoi), i);
            const int bin = std::max(1, o.vertical ? seq.binning.y : seq.binning.x);
            s = o.vertical ? (cur.top() - r.shiftReference.top()) / bin
                           : (cur.left() - r.shiftReference.left()) / bin;
        }
        if (o.ratioToFbase) {
            if (r.multiWavelength) {
                const bool scalarSecond = r.rule == Background::lastRoi || r.rule == Background::fixed;
                const double second =
                    r.rule == Background::lastRoi
                        ? seq.calcRoiMean(i, r.lastRoi, 1, o.ignoreUnderRange, o.ignoreMasked)
                        : r.fixedSecond;
                lineOf(seq, i, fbase.data(), scalarSecond, second,
                       r.rule == Background::frame ? bg2.data() : nullptr, 1);
            } else if (r.bothF2) {
                const std::int32_t* te0 = seq.frameTimeEntry(seq.firstF2Frame());
                const std::int32_t* te1 = seq.frameTimeEntry(seq.frameCount() - 1);
                const std::int32_t* te = seq.frameTimeEntry(i);
                const long long t0 = te0 ? *te0 : 0, t1 = te1 ? *te1 : 0, t = te ? *te : 0;
                for (std::int64_t j = 0; j < L; ++j) {
                    const long long a = (long long)std::trunc(double(f2a[std::size_t(j)]));
                    const long long b = (long long)std::trunc(double(f2b[std::size_t(j)]));
                    const long long v = t1 == t0 ? a : a + (b - a) * (t - t0) / (t1 - t0);
                    fbase[std::size_t(j)] = clampedAs<W>(double(v));
                }
            }
            const int mode = seq.ratioParams.ratioMode;
            for (std::int64_t j = 0; j < L; ++j) {
                const std::int64_t k = j + s;
                float v = 0;
                if (k >= 0 && k < L) {
                    const double f = double(F[std::size_t(k)]), b = double(fbase[std::size_t(j)]);
                    if (mode == 0)
                        v = float(f);
                    else if (mode == 3)
                        v = (std::is_unsigned_v<W> && f < b) ? 0.0f : float(f - b);
                    else if (mode == 5)
                        v = f != 0 ? float(b / f) : 0.0f;
                    else
                        v = (b != 0 || std::isnan(b)) ? float(f / b) : 0.0f;
                }
                ratio[std::size_t(j)] = v;
            }
            writeLineToRow<float>(o.vertical, 0, static_cast<float*>(out), row, width, height, ratio.data(),
                                  accumulate, divisor, sums ? sums->data() : nullptr);
        } else {
            writeLineToRow<W>(o.vertical, s, static_cast<W*>(out), row, width, height, F.data(), accumulate, divisor,
                              sums ? sums->data() : nullptr);
        }
    };
    if (fbaseFirst >= 0 && fbaseCount > 0) {
        std::vector<double> sums(std::size_t(L), 0.0);
        for (std::int64_t f = fbaseFirst; f < fbaseFirst + fbaseCount; ++f)
            processFrame(f, 0, true, fbaseCount, &sums);
        if (times && times->count() > 0)
            *times->at(0) = 0;
    }
    for (std::int64_t i = first; i <= last; ++i) {
        const std::int64_t row = i - first + r.firstRow;
        processFrame(i, row, false, 1, nullptr);
        if (times && row < times->count())
            *times->at(row) = seq.timeOfFrame(i);
    }
    return 0;
}

std::string algorithmName(const LineCompressOptions& o)
{
    if (o.highest)
        return "highest";
    if (o.lowest)
        return "lowest";
    if (o.ignoreUnderRange && o.ignoreMasked)
        return "average (ignore masked pixels & pixels under range)";
    if (o.ignoreUnderRange)
        return "average (ignore pixels under range)";
    if (o.ignoreMasked)
        return "average (ignore masked pixels)";
    return "average";
}

// The display range of the result's one channel over its pixels, widened when flat.
void rangeFromPixels(BioImage& result)
{
    double lo = 0, hi = 0;
    if (!result.minMaxOfFrame(0, 0, 0, lo, hi) || !result.displayRange)
        return;
    result.displayRange->rangeMin = lo;
    result.displayRange->rangeMax = hi;
    result.setDisplayRange(lo, hi);
}

} // namespace

int createLineCompressedImage(SeqImage& seq, BioImage** out, const LineCompressOptions& o, std::int64_t fbaseFirst,
                              std::int64_t first, std::int64_t last, heapT<double>* times, std::int64_t fbaseCount)
{
    if (first < 0 || last < 0) {
        first = seq.auxFrameCount();
        last = seq.frameCount() - 1 - seq.trailingFrameCount();
    }
    if (last < first)
        return int(errorf("No frame to compress."));
    Run r(seq, o);
    const int bx = std::max(1, seq.binning.x), by = std::max(1, seq.binning.y);
    const std::int32_t active = seq.activeRoiIndex();
    rectT<int> frameRect;  // full-resolution units
    if (o.useActiveRoi && active >= 0) {
        const rectT<int> roi = roiBoundsAtFrame(seq.roiSet, active, seq.currentFrame);
        int panel = -1;
        rectT<int> clip;
        for (std::int64_t i = 0; i < seq.subImageCount() && panel < 0; ++i) {
            const rectT<int> s = seq.subRectInSensorPixels(i);
            const int l = std::max(s.left(), roi.left()), rr = std::min(s.right(), roi.right());
            const int t = std::max(s.top(), roi.top()), b = std::min(s.bottom(), roi.bottom());
            if (rr > l && b > t) {
                panel = int(i);
                clip = rectT<int>(l / bx, t / by, (rr - l) / bx, (b - t) / by);
            }
        }
        if (panel < 0)
            return kStatusError;
        const rectT<int> pr = seq.subRect(panel);
        r.panel = panel;
        r.area = rectT<int>(clip.o.x - pr.left(), clip.o.y - pr.top(), clip.s.x, clip.s.y);
        r.stride = std::abs(pr.s.x);
        r.length = o.vertical ? std::abs(clip.s.y) : std::abs(clip.s.x);
        frameRect = rectT<int>(0, 0, std::abs(clip.s.x) * bx, std::abs(clip.s.y) * by);
    } else {
        const rectT<int> u = seq.subImageUnion();
        r.length = o.vertical ? u.bottom() : u.right();
        frameRect = rectT<int>(0, 0, u.right() * bx, u.bottom() * by);
    }
    if (r.length <= 0)
        return kStatusError;
    r.firstRow = (fbaseFirst >= 0 || o.withFbaseRow) ? 1 : 0;
    r.rows = last - first + 1 + r.firstRow;
    const std::int32_t mode = seq.displayMode();
    const bool computed = BioImage::isComputedDisplayMode(mode, true);
    r.workType = computed ? kPixelFloat : seq.pixelType_();
    r.floatOut = computed || o.ratioToFbase;
    if (!o.ratioToFbase)
        r.channel = mode == 2 ? 1 : mode == 7 ? 2 : mode == 12 ? 3 : mode == 18 ? 4 : 0;
    r.correction = o.ratioToFbase || o.withFbaseRow || o.lastRoiBackground;
    if (r.correction) {
        const bool lastFlag = (seq.expFlags & Fura2Exp::expLastRoiBackground) != 0 || o.lastRoiBackground;
        if (lastFlag && seq.rois().count() >= 2) {
            r.rule = Background::lastRoi;
            r.lastRoi = std::int32_t(seq.rois().count() - 1);
        } else if (seq.fixedBackgroundOn) {
            r.rule = Background::fixed;
            r.fixedF = seq.backgroundValue(r.channel);
            const bool f0Based = seq.ratioParams.ratioMode >= 1 && seq.ratioParams.ratioMode <= 3;
            r.fixedSecond = !f0Based && (seq.firstF2 || seq.lastF2 || seq.wavelengthCount >= 2)
                                ? seq.backgroundValue(1)
                                : r.fixedF;
        } else if (seq.frameBackgroundOn && !(seq.expFlags & Fura2Exp::expLastRoiBackground)) {
            r.rule = Background::frame;
        }
        const int ratioMode = seq.ratioParams.ratioMode;
        BioImage* f0 = seq.externalF0Image();
        const bool f0Allowed = ratioMode <= 3 || (!seq.firstF2 && !seq.lastF2 && seq.wavelengthCount == 1);
        if (seq.ratioParams.f0mode == 3 && f0 && f0Allowed) {
            if (!seq.isSameImageFormat(f0))
                return kStatusError;
            r.fbaseImage = f0;
        }
    }
    if (o.followRoi) {
        bool anyMoving = false;
        for (std::int64_t i = 0; i < seq.rois().count(); ++i)
            if (const Roi* roi = seq.rois().at(i); roi && roi->elements.count() > 1)
                anyMoving = true;
        if (anyMoving) {
            r.shiftRoi = o.roiIndex;
            if (o.roiIndex < 0 || o.roiIndex >= seq.rois().count()) {
                r.shiftReference = rectT<int>(0, 0, 0, 0);
            } else if (r.fbaseImage) {
                r.shiftReference = r.fbaseImage->roiBounds(o.roiIndex, r.fbaseImage->currentFrame)
                                       .value_or(rectT<int>(0, 0, 0, 0));
            } else if (Roi::Element* e = keyedRecordAt(*seq.rois().at(o.roiIndex), 0)) {
                r.shiftReference = truncatedRect(roiShapeBounds(*e));
            } else {
                r.shiftReference = roiSentinelIntRect();
            }
        }
    }

    std::unique_ptr<SeqImage> result = newResultSequence();
    const vec2<std::int32_t> bin = o.vertical ? vec2<std::int32_t>{1, by} : vec2<std::int32_t>{bx, 1};
    const std::int32_t width = std::int32_t(o.vertical ? r.rows : frameRect.s.x / bx);
    const std::int32_t height = std::int32_t(o.vertical ? frameRect.s.y / by : r.rows);
    if (int st = result->setupFormat(bin, r.floatOut ? std::uint32_t(kPixelFloat) : std::uint32_t(r.workType), width, height, 1, 1, 1))
        return st;
    if (times)
        if (int st = int(times->allocate(r.rows, true)))
            return st;
    int st = 0;
    switch (r.workType) {
    case kPixelU8: st = passes<std::uint8_t>(r, *result, fbaseFirst, fbaseCount, first, last, times); break;
    case kPixelS8: st = passes<std::int8_t>(r, *result, fbaseFirst, fbaseCount, first, last, times); break;
    case kPixelS16: st = passes<std::int16_t>(r, *result, fbaseFirst, fbaseCount, first, last, times); break;
    case kPixelS32: st = passes<std::int32_t>(r, *result, fbaseFirst, fbaseCount, first, last, times); break;
    case kPixelFloat: st = passes<float>(r, *result, fbaseFirst, fbaseCount, first, last, times); break;
    default: st = passes<std::uint16_t>(r, *result, fbaseFirst, fbaseCount, first, last, times); break;
    }
    if (st)
        return st;
    result->setModified(true);
    rangeFromPixels(*result);
    if (!o.ratioToFbase && seq.displayRange && result->displayRange) {
        result->displayRange->rangeMin = seq.displayRange->rangeMin;
        result->displayRange->rangeMax = seq.displayRange->rangeMax;
        result->setDisplayRange(seq.displayRange->dispMin, seq.displayRange->dispMax);
    }
    result->setLutIndex(seq.activeLutIndex, seq.activeLutIndex);
    result->scaleBar.pixelSizeUm = seq.scaleBar.pixelSizeUm;
    result->derivedFrom(seq);
    const std::string sourceId = seq.dataId().substr(0, 10);
    const int c = r.channel;
    result->dataIdString((c >= 1 ? stringf("F%d-%s", c + 1, sourceId.c_str()) : sourceId).c_str(), true);
    std::string comment = stringf("line compressed image of %s; ", sourceId.c_str());
    if (c >= 1)
        comment += stringf("(F%d); ", c + 1);
    comment += stringf("area: %s; direction: %s; algorhythm: %s",
                       o.useActiveRoi && active >= 0 ? "active ROI only" : "whole frame",
                       o.vertical ? "vertical" : "horizontal", algorithmName(o).c_str());
    if (o.ratioToFbase) {
        if (seq.ratioParams.ratioMode == 0)
            comment += "(ratio: not divided F";
        else
            comment += stringf("(ratio: F%sFbase Fbase=%s)", seq.ratioParams.ratioMode == 3 ? "-" : "/",
                               r.fbaseImage ? "image in a separate file" : "first frame");
    }
    result->setComment(comment.substr(0, 127));
    std::string title = stringf("%s compress", sourceId.c_str());
    if (c >= 1)
        title += stringf("(F%d)", c + 1);
    if ((st = result->openImageWindow(true, &title, nullptr, false, 0, true)) != 0)
        return st;
    result->setWindowName(title);
    result->needsRender = 1;
    result->setNeedsDisplayInRect(nullptr);
    if (out)
        *out = result.get();
    if (BioImage::adoptNewImage)
        BioImage::adoptNewImage(std::move(result));
    else
        (void)result.release();
    return 0;
}
