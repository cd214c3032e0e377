// What the user sees while the live sequence records: two loops beside the
// recording worker, paced at 0.2 s, hand the newest frame (with automatic
// display ranges) and the ROI values of every new frame to the main thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "acquisition/camera/BioImageDialog.h"
#include "foundation/log.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageView.h"
#include "image/sequence/SeqPlot.h"
#include "foundation/messageT.h"
#include "platform/dispatch.h"

namespace {

void onMain(const std::function<void()>& job)
{
    kv::dispatch::sync(job);
}

// The common rhythm of the loops: a turn every 0.2 s while the recording runs.
template <class Turn>
void paced(BioImageDialog::SeqImageT& s, Turn turn)
{
    ++s.loopsRunning;
    // A loop serves its own recording only: the next segment starts loops of its own.
    const int generation = s.recordingGeneration;
    auto t = std::chrono::steady_clock::now();
    for (;;) {
        const bool going = !s.closing && generation == s.recordingGeneration &&
                           ((s.dialog->state & camState::recording) || s.workerRunning);
        if (!going)
            break;
        std::this_thread::sleep_until(t + std::chrono::milliseconds(200));
        t = std::chrono::steady_clock::now();
        turn();
    }
    if (!s.closing && generation == s.recordingGeneration)
        turn();  // what arrived during the last sleep
    --s.loopsRunning;
}

} // namespace

void BioImageDialog::BioImageDialogCamera::stampStartDate()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    exp_time = decltype(exp_time)(seconds);
    exp_time_subsec = decltype(exp_time_subsec)((seconds - std::floor(seconds)) * 65535.0);
}

void BioImageDialog::SeqImageT::recomputeRoiValues()
{
    if (scanMode == 2)
        calcLineRoiTimeCourses(0, SeqImage::lineCount());
    else if (rois().count() > 0)
        calcRoiTimeCourses();
    roiValuesStale = false;
    // The plots skipped during the recording are drawn whole once now.
    if (plotsFullRefreshPending) {
        messageT m;
        m.code = msgRoisReplaced;
        broadcastToDependants(m);
        plotsFullRefreshPending = false;
    }
    messageT m;
    m.code = msgValuesRecomputed;
    broadcastToDependants(m);
}

void BioImageDialog::SeqImageT::autoScaleDisplayRanges()
{
    if (!autoRange || hasNoData())
        return;
    const std::int64_t special = specialFrameCount();
    const std::int64_t f = currentFrame;
    int channelsToScale = std::max(wavelengthCount, 1);
    if ((f > 0 && f < special) || f >= timePointLimit())
        channelsToScale = 1;
    channelsToScale = std::min(channelsToScale, int(BioImage::maxChannels));
    const bool lineScan = scanMode == 2;
    const std::int64_t subs = subImageCount();
    if (!lineScan && subs < 1)
        return;
    for (int c = channelsToScale - 1; c >= 0; --c) {
        double lo = 0, hi = 0;
        bool any = false;
        if (lineScan) {
            any = lineScanMinMax(c, lo, hi);
        } else {
            for (std::int64_t k = 0; k < subs; ++k) {
                double a = 0, b = 0;
                if (!minMaxOfFrame(f, c, k, a, b))
                    continue;
                lo = any ? std::min(lo, a) : a;
                hi = any ? std::max(hi, b) : b;
                any = true;
            }
        }
        DisplayRangeRecord* rec = any ? displayRangeRecord(c, 0) : nullptr;
        if (!rec)
            continue;
        const double previousMax = rec->fullMax;
        rec->fullMin = lo;
        rec->fullMax = hi;
        rec->dispMin = lo;
        rec->dispMax = hi;
        if (lo > hi) {
            std::swap(rec->dispMin, rec->dispMax);
            rec->inverted = !rec->inverted;
        } else if (lo == hi) {
            if (hi != previousMax)
                rec->dispMax = hi + 1;
            else
                rec->dispMin = lo - 1;
        }
    }
    // The utility panel's LUT and range titles show the new ranges when it shows
    // this image (both callers run on the main thread).
    if (BioImage::utilityPanelRefresh)
        BioImage::utilityPanelRefresh(*this);
}

bool BioImageDialog::SeqImageT::lineScanMinMax(int channel, double& lo, double& hi)
{
    // A line is as wide as the first sub-rectangle, else the frame; a frame holds at most 32767 lines.
    const std::int64_t width =
        subRects.count() > 0 ? subRects.at(0)->s.x : sensorRect.s.x / std::max(binning.x, 1);
    const std::int64_t lines = lineCounter;
    bool any = false;
    for (std::int64_t i = 0; i < lines; ++i) {
        const std::int64_t f = i / 32767, row = i % 32767;
        for (std::int64_t x = 0; x < width; ++x) {
            double v = 0;
            if (pixelValueAt(v, row * width + x, 0, f, channel, 0) != 0)
                return any;
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            any = true;
        }
    }
    return any;
}

void BioImageDialog::SeqImageT::showNewLines()
{
    clearImageBufferSet(bufferSet);
    autoScaleDisplayRanges();
    renderFrame(-1);
    // The newest line stays in sight at the bottom of the view.
    BioImageView* view = imageViewCore;
    if (!view)
        return;
    const rectT<double> v = view->visibleRect();
    const double lineY = double(std::max<std::int64_t>(framesShown - 1, 0)) * std::max(binning.y, 1) *
                         double(zoomPercent) * double(aspectPercent) * 1e-4;
    const double target = std::max(0.0, lineY - std::abs(v.s.y));
    const double lowerY = v.s.y < 0 ? v.o.y + v.s.y : v.o.y;
    if (lowerY != target)
        view->scrollVisibleOriginTo({v.s.x < 0 ? v.o.x + v.s.x : v.o.x, target});
    view->displayNow();
}

void BioImageDialog::SeqImageT::displayRefreshLoop()
{
    paced(*this, [this] {
        if (scanMode == 2) {
            const std::int64_t lines = lineCounter;
            if (lines > framesShown) {
                framesShown = lines;
                ++displayRefreshes;
                onMain([this] { showNewLines(); });
            }
            return;
        }
        const std::int64_t frames = frameCounter, plane = planeCounter;
        if (frames > framesShown || plane != subFrameShown) {
            framesShown = frames;
            subFrameShown = plane;
            ++displayRefreshes;
            onMain([this, frames, plane] {
                if (frames > 0)
                    setCurrentFrame(frames - 1, false);
                currentZ = std::max<std::int64_t>(plane - 1, 0);
                autoScaleDisplayRanges();
                // The newest frame is drawn from its pixels, not from the last picture shown.
                needsRender = 1;
                setNeedsDisplayInRect(nullptr);
                BioImageUtilDlg::shared().invalidate(nullptr);
            });
        }
    });
}

void BioImageDialog::SeqImageT::copyRoiValuesOfFrame(std::int64_t from, std::int64_t to)
{
    const std::int64_t n = rois().count();
    for (int k = 0; SeqPlot* p = timeCoursePlot(k); ++k)
        for (int set = 0; set < 2; ++set)
            for (std::int64_t r = 0; r < n; ++r)
                p->setStoredValue(r, to, set, p->storedValue(r, from, set));
}

void BioImageDialog::SeqImageT::plotNewFrames(std::int64_t g, std::int64_t h)
{
    if (scanMode == 2)
        calcLineRoiTimeCourses(g, h);
    else if (rois().count() > 0)
        for (std::int64_t f = g; f < h; ++f) {
            calcRoiTimeCoursesAtFrame(f, f == h - 1 && livePlotUpdate);
            // The end F2 frame's place holds the leading F2 frame until the
            // real one is taken: its row shows that frame's values meanwhile.
            if (endF2Reserved() && firstF2 && f == auxBitCount())
                copyRoiValuesOfFrame(f, frameCount() - 1);
        }
    evaluatedFrames = h;
    const double t0 = timeOfFrame(std::max<std::int64_t>(g - 1, 0)) * 0.001;
    const double t1 = timeOfFrame(h - 1) * 0.001;
    if (t1 > timeWindowEnd) {
        // The time axis grows by half the time so far, at most 10 s: the plots
        // are drawn again whole only now and then.
        timeWindowEnd = t1 + std::min(t1 / 2.0, 10.0);
        messageT m;
        m.code = 31260;
        broadcastToDependants(m);
    } else {
        // The lines from the last frame drawn to the newest.
        for (std::int64_t i = 0; i < plots.count(); ++i)
            if (SeqPlot* p = *plots.at(i))
                p->redrawTimeStrip(t0, t1);
    }
}

void BioImageDialog::SeqImageT::plotRefreshLoop()
{
    if (scanMode != 2 && frameCount() - specialFrameCount() < 1)
        return;
    std::int64_t plotted = 0;
    paced(*this, [this, &plotted] {
        const std::int64_t D = scanMode == 2 ? lineCounter : frameCounter;
        if (plotted >= D)
            return;
        const std::int64_t g = plotted, h = D;
        onMain([this, g, h] { plotNewFrames(g, h); });
        plotted = D;
    });
}

BioImageDialog::SeqImageT::OnlineCorrelation& BioImageDialog::SeqImageT::onlineCorrelation()
{
    static OnlineCorrelation c;
    return c;
}

void BioImageDialog::SeqImageT::onlineCorrelationLoop()
{
    ++loopsRunning;
    const int generation = recordingGeneration;
    // Hands the frames not yet correlated to the window (a pixel type it cannot
    // read is passed over), then redraws it.
    auto turn = [this] {
        onMain([this] {
            const std::int64_t frames = frameCounter;
            if (frames <= framesCorrelated)
                return;
            const OnlineCorrelation& c = onlineCorrelation();
            const std::int64_t pixels = fixedPixelCount, channels = std::max(wavelengthCount, 1);
            const int type = int(pixelType);
            const bool readable = type >= 1 && type <= 8;
            if (readable && c.feed)
                if (const void* data = frameData(framesCorrelated, 0, 0, 0))
                    c.feed(*this, data, type, frames - framesCorrelated, pixels * channels, pixels);
            if (c.refresh)
                c.refresh(*this);
            framesCorrelated = frames;
        });
    };
    auto t = std::chrono::steady_clock::now();
    for (;;) {
        const bool going = !closing && generation == recordingGeneration &&
                           ((dialog->state & camState::recording) || workerRunning || frameCounter > framesCorrelated);
        if (!going)
            break;
        std::this_thread::sleep_until(t + std::chrono::milliseconds(200));
        t = std::chrono::steady_clock::now();
        turn();
    }
    if (!closing && generation == recordingGeneration)
        kv::dispatch::async([this] { logSparsePixelRates(); });
    --loopsRunning;
}

namespace {

// The value of pixel p in a frame of a pixel type (0 for a type that is not read).
double sparseValue(const void* frame, int type, std::int64_t p)
{
    switch (type) {
    case 1: return static_cast<const std::uint8_t*>(frame)[p];
    case 7: return static_cast<const std::int8_t*>(frame)[p];
    case 3: return static_cast<const std::int16_t*>(frame)[p];
    case 6: return static_cast<const float*>(frame)[p];
    case 8: return static_cast<const std::int32_t*>(frame)[p];
    case 2:
    case 4:
    case 5: return static_cast<const std::uint16_t*>(frame)[p];
    default: return 0;
    }
}

} // namespace

std::string BioImageDialog::SeqImageT::sparsePixelRatesText()
{
    const std::int64_t n = fixedPixelCount, C = std::max(wavelengthCount, 1);
    const std::int64_t F = std::max<std::int64_t>(frameCount() - specialFrameCount(), 0);
    std::vector<double> sums(std::size_t(std::max<std::int64_t>(n * C, 0)), 0.0);
    const int type = int(pixelType);
    for (std::int64_t f = 0; f < F; ++f)
        for (std::int64_t c = 0; c < C; ++c)
            if (const void* frame = frameData(f, int(c), 0, 0))
                for (std::int64_t p = 0; p < n; ++p)
                    sums[std::size_t(p * C + c)] += sparseValue(frame, type, p);
    double seconds = F > 0 ? timeOfFrame(F - 1) * 0.001 : 0;
    if (!(seconds > 0))
        seconds = double(F) * double(frameIntervalOrExposure()) * timeUnitMs() * 0.001;
    std::string text;
    char b[64];
    for (std::int64_t p = 0; p < n; ++p)
        for (std::int64_t c = 0; c < C; ++c) {
            const double kHz = seconds > 0 ? sums[std::size_t(p * C + c)] / seconds / 1000.0 : 0.0;
            if (C == 1)
                std::snprintf(b, sizeof b, "%s[%d]\t%.2f", p > 0 ? "\t" : "", int(p + 1), kHz);
            else
                std::snprintf(b, sizeof b, "%s[%d-%d]\t%.2f", p > 0 || c > 0 ? "\t" : "", int(p + 1), int(c + 1), kHz);
            text += b;
        }
    return text + "\t[kHz]";
}

void BioImageDialog::SeqImageT::logSparsePixelRates()
{
    kv::log::printf(true, "%s\n", sparsePixelRatesText().c_str());
}
