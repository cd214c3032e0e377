#include "analysis/frap/LineFrapRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "analysis/frap/LineCompress.h"
#include "analysis/frap/LineFrapFit.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageBleach.h"
#include "image/sequence/resultSequence.h"
#include "platform/status.h"

std::function<int(SeqImage&, LineFrapSettings&)> runLineFrapDialog;

LineFrapSettings& LineFrapSettings::shared()
{
    static LineFrapSettings s;
    return s;
}

double LineFrapSettings::maxDivision(int exponent)
{
    if (exponent == 3)
        return 2000;
    return std::pow(10.0, std::clamp(exponent, 0, 7));
}

namespace {

void announceActiveRoi(SeqImage& seq)
{
    messageT m;
    m.code = 31263;
    m.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(&seq)));
    broadcastMessageRecord(&m);
}

std::string baseName(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// The single-frame x-t image of a line scan: the prebleach row, then rows first .. last, cut to ROI 1's columns.
int lineScanImage(SeqImage& seq, const LineFrapSettings& s, int channel, std::unique_ptr<SeqImage>& out,
                  heapT<double>& times)
{
    const int bx = std::max(1, seq.binning.x);
    const rectT<int> roi = seq.rois().count() > 0 ? roiBoundsAtFrame(seq.roiSet, 0, seq.currentFrame)
                                                  : seq.subRectInSensorPixels(0);
    const std::int64_t left = roi.left() / bx, width = std::abs(roi.s.x) / bx;
    const rectT<int> frame = seq.subRect(0);
    const std::int64_t rowLength = std::abs(frame.s.x), rows = std::abs(frame.s.y);
    const std::int64_t first = std::clamp<std::int64_t>(s.first, 0, rows - 1);
    const std::int64_t last = std::clamp<std::int64_t>(s.last, first, rows - 1);
    const std::int64_t fbase = std::clamp<std::int64_t>(s.fbaseFirst, 0, rows - 1);
    const std::int64_t w = std::clamp<std::int64_t>(width, 1, rowLength - std::clamp<std::int64_t>(left, 0, rowLength));
    const std::int64_t l = std::clamp<std::int64_t>(left, 0, rowLength - 1);
    out = newResultSequence();
    out->copyParamsFrom(seq);
    out->rois().plist.clear();
    if (int st = out->setupFormat({bx, 1}, std::uint32_t(seq.pixelType_()), std::int32_t(w),
                                  std::int32_t(last - first + 2), 1, 1, 1))
        return st;
    const auto* src = static_cast<const std::uint8_t*>(seq.correctedFramePixels(seq.currentFrame, channel, 0, 0));
    auto* dst = static_cast<std::uint8_t*>(out->frameData(0, 0, 0, 0));
    if (!src || !dst)
        return kStatusError;
    const std::int64_t bytes = seq.bytesPerPixel();
    auto copyRow = [&](std::int64_t from, std::int64_t to) {
        std::memcpy(dst + to * w * bytes, src + (from * rowLength + l) * bytes, std::size_t(w * bytes));
    };
    copyRow(fbase, 0);
    for (std::int64_t r = first; r <= last; ++r)
        copyRow(r, r - first + 1);
    out->setModified(true);
    if (int st = int(times.allocate(last - first + 2, true)))
        return st;
    const double perRow = s.rowTimeMs > 0 ? s.rowTimeMs : lineScanRowTimeMs(seq);
    for (std::int64_t i = 0; i < times.count(); ++i)
        *times.at(i) = double(i) * perRow;
    const std::string title = stringf("fit from (%s)", seq.title.c_str());
    rectT<double> at;
    const windowRect c = seq.contentRectTopLeft();
    at = rectT<double>(c.o.x + c.s.x, c.o.y, 0, 0);
    if (int st = out->openImageWindow(true, &title, c.s.x > 0 ? &at : nullptr, false, 0, true))
        return st;
    // Beside the line scan, which stays in view.
    if (kv::host::Window* w = out->window(); w && seq.hasController())
        w->openBeside(seq.window());
    out->setWindowName(title.substr(0, 127));
    return 0;
}

template <class T>
void fillProfiles(void* pixels, LineFRAPfitJob& job, std::int64_t w, std::int64_t h, bool vertical, int smoothing)
{
    if (vertical)
        copyLineProfilesTransposed(static_cast<T*>(pixels), job.data, w, h, smoothing);
    else
        copyLineProfiles(static_cast<T*>(pixels), job.data, w, h, smoothing);
}

int runChannel(SeqImage& seq, const LineFrapSettings& s, int c, bool computedPass)
{
    auto job = std::make_shared<LineFRAPfitJob>();
    BioImage* xt = nullptr;
    std::unique_ptr<SeqImage> lineScan;
    int binning = std::max<std::int32_t>(s.binning, 1);
    if (s.sourceKind == 1) {
        const std::int32_t active = seq.activeRoiIndex();
        seq.roiSet.activeRoi = seq.rois().count() > 0 ? 0 : -1;
        announceActiveRoi(seq);
        LineCompressOptions o;
        o.useActiveRoi = true;
        o.vertical = s.vertical;
        o.highest = s.combine == 1;
        o.lowest = false;
        o.average = s.combine == 2;
        o.ignoreMasked = s.ignoreMasked;
        o.topCount = 5;
        o.withFbaseRow = s.withFbaseRow;
        o.lastRoiBackground = s.lastRoiBackground;
        const int st = createLineCompressedImage(seq, &xt, o, std::max<std::int64_t>(s.fbaseFirst, 0), s.first,
                                                 s.last, &job->rowTimes, std::max<std::int64_t>(s.fbaseCount, 1));
        seq.roiSet.activeRoi = active < 0 ? -1 : std::min<std::int32_t>(active, std::int32_t(seq.rois().count() - 1));
        announceActiveRoi(seq);
        if (st)
            return st;
    } else {
        binning = 1;
        if (int st = lineScanImage(seq, s, computedPass ? 0 : c - 1, lineScan, job->rowTimes))
            return st;
        xt = lineScan.get();
        if (BioImage::adoptNewImage)
            BioImage::adoptNewImage(std::move(lineScan));
        else
            (void)lineScan.release();
    }
    if (binning >= 2) {
        if (!BioImage::applySharedDigitalFilter)
            return int(errorf("Binning needs the image filters, which this program lacks."));
        std::unique_ptr<BioImage> binned;
        if (int st = BioImage::applySharedDigitalFilter(*xt, binning, binning, binned))
            return st;
        xt->requestClose();  // the unbinned image goes
        xt = binned.get();
        if (BioImage::adoptNewImage)
            BioImage::adoptNewImage(std::move(binned));
        else
            (void)binned.release();
    }
    if (s.estimateBleach) {
        const int region = seq.rois().count() >= 2 && s.estimateRegion == 2 ? 1 : -1;
        // The estimate fits a decay to the frames (or, of a line scan, the
        // rows) of its range: a range the image does not hold, or of one
        // point, is told as such rather than as a general error.
        const bool frames = s.sourceKind == 1;
        const char* unit = frames ? "frames" : "rows";
        const std::int64_t count = frames ? seq.frameCount() : std::int64_t(std::abs(seq.subRect(0).s.y));
        if (s.estimateFirst < 0 || s.estimateLast >= count || s.estimateLast - s.estimateFirst < 1)
            return int(errorf("The bleaching estimate needs at least two %s of the image's %lld: %lld to %lld is set.",
                              unit, (long long)count, (long long)(s.estimateFirst + 1),
                              (long long)(s.estimateLast + 1)));
        double tau = LineFrapSettings::shared().bleachTau;
        const int st = frames
                           ? int(bleachRateOfFrames(seq, tau, s.estimateFirst, s.estimateLast + 1, c - 1, region))
                           : int(bleachRateOfLineScan(seq, tau, seq.currentFrame, s.estimateFirst, s.estimateLast,
                                                      c - 1, region,
                                                      s.rowTimeMs > 0 ? s.rowTimeMs : lineScanRowTimeMs(seq)));
        if (st == kStatusError)
            return int(errorf("The bleaching time constant could not be estimated from the %s %lld to %lld.", unit,
                              (long long)(s.estimateFirst + 1), (long long)(s.estimateLast + 1)));
        if (st)
            return st;
        LineFrapSettings::shared().bleachTau = tau;
    }
    const rectT<int> r = xt->subRect(0);
    const std::int64_t w = std::abs(r.s.x), h = std::abs(r.s.y);
    job->data = s.vertical ? matTb<double>(h, w, true) : matTb<double>(w, h, true);
    job->model = s.vertical ? matTb<double>(h, w, true) : matTb<double>(w, h, true);
    if (!job->data.data() || !job->model.data())
        return int(errorf("Memory shortage."));
    void* pixels = xt->frameData(0, 0, 0, 0);
    if (!pixels)
        return kStatusError;
    const int smoothing = s.smoothing ? 4 : 1;
    switch (xt->pixelType_()) {
    case kPixelU8: fillProfiles<std::uint8_t>(pixels, *job, w, h, s.vertical, smoothing); break;
    case kPixelS8: fillProfiles<std::int8_t>(pixels, *job, w, h, s.vertical, smoothing); break;
    case kPixelS16: fillProfiles<std::int16_t>(pixels, *job, w, h, s.vertical, smoothing); break;
    case kPixelS32: fillProfiles<std::int32_t>(pixels, *job, w, h, s.vertical, smoothing); break;
    case kPixelFloat: fillProfiles<float>(pixels, *job, w, h, s.vertical, smoothing); break;
    default: fillProfiles<std::uint16_t>(pixels, *job, w, h, s.vertical, smoothing); break;
    }
    double lo = 0, hi = 0;
    if (xt->minMaxOfFrame(0, 0, 0, lo, hi) && xt->displayRange) {
        xt->displayRange->rangeMin = lo;
        xt->displayRange->rangeMax = hi;
        xt->setDisplayRange(lo, hi);
    }
    xt->zoomPercent = binning * seq.zoomPercent;
    xt->setLutIndex(8025, 8025);
    xt->needsRender = 1;
    xt->setNeedsDisplayInRect(nullptr);
    job->zoom = float(seq.zoomPercent) / 100.0f;
    // The picture whole below the window's tool panel, the window wholly on
    // the screen (beside the line scan, where it opened).
    const vec2<double> size = xt->windowSizeShowingPicture(double(w) * binning * job->zoom, double(h) * job->zoom);
    xt->setContentSize(size.x, size.y);
    if (kv::host::Window* win = xt->window())
        win->placeAgain();
    std::string name = baseName(seq.datafile.path());
    if (name.empty())
        name = seq.dataId().substr(0, 10);
    job->fileName = c != 1 ? stringf("F%d-%s", c, name.c_str()) : name;
    job->roi = seq.rois().count() > 0 ? roiBoundsAtFrame(seq.roiSet, 0, seq.currentFrame) : seq.subRectInSensorPixels(0);
    job->micronsPerPoint = double(float(std::max(1, seq.binning.x)) * seq.scaleBar.pixelSizeUm * float(binning));
    job->bleachTau = LineFrapSettings::shared().bleachTau;
    job->binning = binning;
    job->method = s.method;
    job->lineImage = xt;
    job->lineImageAlive = xt->liveness();
    job->maxXDivision = LineFrapSettings::maxDivision(s.xExponent);
    job->maxTimeDivision = LineFrapSettings::maxDivision(s.timeExponent);
    job->immobileFixed = s.immobileFixed;
    job->fixedImmobile = s.fixedImmobile;
    LineFRAPfitJob::run(job);
    return 0;
}

} // namespace

double lineScanRowTimeMs(const SeqImage& seq) { return double(seq.lineCount()) * seq.timeUnitMs(); }

int runLineFrap(SeqImage& seq, const LineFrapSettings& s)
{
    const std::int32_t mode = seq.displayMode();
    if (mode == 3)
        return runChannel(seq, s, 1, true);
    const int channels = std::min<std::int32_t>(seq.wavelengthCount, 3);
    int st = 0;
    for (int c = channels; c >= 1 && st == 0; --c) {
        seq.setDisplayMode(c == 1 ? 1 : c == 2 ? 2 : 7, true);
        st = runChannel(seq, s, c, false);
    }
    seq.setDisplayMode(mode, true);
    return st;
}

int fitLineFrap(SeqImage& seq)
{
    LineFrapSettings& s = LineFrapSettings::shared();
    const std::int64_t frames = seq.frameCount();
    const std::int64_t rows = std::abs(seq.subRect(0).s.y);
    if (!s.initialised) {
        s.estimateFirst = 2;
        s.estimateLast = std::max<std::int64_t>(frames - 1, 0);
        s.first = 2;
        s.initialised = true;
    }
    s.last = frames == 1 ? rows - 1 : frames - 1;
    if (frames == 1)
        s.sourceKind = 2;
    // The row time shown and used: the one set for this image, else its own.
    const std::shared_ptr<const void> alive = seq.liveness().lock();
    if (!alive || s.rowTimeImage.lock() != alive || !(s.rowTimeMs > 0)) {
        s.rowTimeMs = lineScanRowTimeMs(seq);
        s.rowTimeImage = seq.liveness();
    }
    if (!runLineFrapDialog)
        return kStatusError;
    if (int st = runLineFrapDialog(seq, s))
        return st;
    if (s.sourceKind == 2)
        s.binning = 1;
    return runLineFrap(seq, s);
}
