// The particle analysis run and its report, the result store, the plots along
// frames and the overlay of the results (see ParticleAnalysisRun.h).
#include "analysis/ParticleAnalysisRun.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <cmath>
#include <limits>

#include "analysis/FindContour.h"
#include "bridges/excel.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tools/ResultImage.h"
#include "platform/cancel.h"
#include "platform/canvas.h"
#include "platform/host.h"
#include "platform/status.h"

namespace {

constexpr const char* kDisplayModeNames[] = {
    "RAW",      "F1",      "F2",         "RATIO",      "MASK",       "MERGE",
    "RATIO_F2", "F3",      "RGB",        "RATIO_F3F4", "RATIO_F3",   "RATIO_F4",
    "F4",       "RATIO_INTENSITY", "RATIO_F2_INTENSITY", "RATIO_F3F4_INTENSITY", "RATIO_F3_INTENSITY",
    "RATIO_F4_INTENSITY", "F5"};

// The measures along frames, in slot-row order: preference key and plot name part.
struct Measure {
    const char* key;
    const char* name;
};
constexpr Measure kMeasures[4] = {{"particleN", "particleN"},
                                  {"particleArea", "particleArea"},
                                  {"pixelValueSum", "particlePixSum"},
                                  {"pixelValueMean", "particlePixMean"}};
constexpr const char* kColumnNames[SeqImage::AnalyzeParticle::targetColumns] = {"f1", "f2", "ratio", "f3", "f4"};

bool flag(const kv::Value& dictionary, const char* key)
{
    const kv::Value& v = dictionary.get(key);
    return v.isNumber() && v.boolValue();
}

double number(const kv::Value& dictionary, const char* key)
{
    const kv::Value& v = dictionary.get(key);
    return v.isNumber() ? v.doubleValue() : 0.0;
}

int integer(const kv::Value& dictionary, const char* key)
{
    const double v = number(dictionary, key);
    return std::isfinite(v) ? int(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0)) : 0;
}

// Whether the image can show channel k (F2 2, F3 3, F4 4) at its current frame.
bool channelShown(SeqImage& seq, int code)
{
    const int need = code == 2 ? 2 : code == 7 ? 3 : code == 12 ? 4 : 0;
    return need == 0 || (seq.wavelengthCount >= need && !seq.isAuxiliaryFrame(seq.currentFrame));
}

// Mean and population standard deviation of values (0 for none).
template <class T>
void meanAndDeviation(const T* values, std::int64_t n, float& mean, float& deviation)
{
    mean = deviation = 0;
    if (n <= 0)
        return;
    double sum = 0, squares = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        sum += double(values[i]);
        squares += double(values[i]) * double(values[i]);
    }
    mean = float(sum / double(n));
    deviation = float(std::sqrt(std::max(0.0, (squares - sum * sum / double(n)) / double(n))));
}

void sendReport(const std::string& text, const kv::Value& output)
{
    if (flag(output, "logWindow")) {
        kv::log::setVisible(true);
        kv::log::printText(true, text);
    }
    const bool excel = flag(output, "excel");
    if (excel || flag(output, "clipboard")) {
        kv::host::Host* h = kv::host::host();
        if (kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr) {
            pb->clear();
            pb->write({kv::host::PasteboardWriter::ofText(text)});
        }
        if (excel)
            if (const int st = excel::pasteToNewExcelWorkbook(std::string()); st != 0)
                alertForError(st);
    }
}

// Packs a byte mask into rows of (width + 7) / 8 bytes, first pixel in the least significant bit.
matTb<unsigned char> packMask(const matTb<unsigned char>& bytes)
{
    const std::int64_t w = bytes.w_, h = bytes.h_;
    matTb<unsigned char> bits((w + 7) / 8, h, true);
    if (!bits.data() || !bytes.data())
        return bits;
    for (std::int64_t y = 0; y < h; ++y)
        packBytesToBits(bits.data() + y * bits.strideX_, 0, bytes.data() + y * bytes.strideX_, w);
    return bits;
}

} // namespace

int displayModeFromName(std::string_view name)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (int code = 0; code < int(std::size(kDisplayModeNames)); ++code) {
        const std::string_view n = kDisplayModeNames[code];
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
            return code;
    }
    return -1;
}

void packBytesToBits(std::uint8_t* dst, int offset, const std::uint8_t* src, std::int64_t n)
{
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t bit = offset + k;
        const std::uint8_t m = std::uint8_t(1u << (bit % 8));
        if (src[k])
            dst[bit / 8] |= m;
        else
            dst[bit / 8] &= std::uint8_t(~m);
    }
}

std::string particleThresholdMethodText(const kv::Value& s)
{
    switch (integer(s, "thresMethod")) {
    case 1: return stringf("fixed val (%.1f)", number(s, "thresFixVal"));
    case 5: {
        const double diff = number(s, "clusterDiff");
        return stringf("small cluster diff(%.*f) pixNlimit(%d)", diff < 1.0 ? 3 : 1, diff,
                       integer(s, "clusterAreaLimit"));
    }
    case 6:
        return stringf("adaptive threshold (thres:%.1f, boxsize:%.0f \xC2\xB5m)", number(s, "adaptiveThres_thres"),
                       number(s, "adaptiveThres_blocksize"));
    default: return "minimum limit of image display";
    }
}

bool SeqImage::AnalyzeParticle::plotAlongFramesOn()
{
    const kv::Value plots = settings().get("plotAlongFrames");
    for (int row = 0; row < 4; ++row)
        if (flag(plots, kMeasures[row].key))
            return true;
    return false;
}

std::int64_t SeqImage::AnalyzeParticle::resetResults()
{
    roiMasks.clear();
    frameMasks.clear();
    overlayCanvases.clear();
    const std::int64_t rois = owner ? owner->rois().count() : 0;
    for (int k = 0; k < targetColumns; ++k) {
        refsT<matTb<unsigned char>>* perRoi = roiMasks.addNew();
        if (!perRoi || !frameMasks.addNew() || !overlayCanvases.addNew())
            return kMacMemFullErr;
        for (std::int64_t i = 0; i < rois; ++i)
            if (!perRoi->addNew())
                return kMacMemFullErr;
    }
    return 0;
}

void prepareParticlePlots(SeqImage::AnalyzeParticle& a)
{
    using AP = SeqImage::AnalyzeParticle;
    SeqImage& seq = *a.owner;
    const bool on = AP::plotAlongFramesOn();
    for (int slot = 0; slot < AP::plotSlots; ++slot) {
        std::unique_ptr<SeqPlot>& plot = a.plotWindows[slot];
        rectT<int>& frame = a.plotWindowFrames[slot];
        if (on && !plot) {
            const int row = slot / AP::targetColumns, column = slot % AP::targetColumns;
            const std::string name = stringf("%s[%s]", kMeasures[row].name, kColumnNames[column]);
            plot = SeqPlot::make(seq, SeqPlot::Kind::raw, 1000, name.c_str(), frame.o.x + std::min(frame.s.x, 0),
                                 frame.o.y + std::min(frame.s.y, 0));
        } else if (!on && plot) {
            const rectT<double> f = plot->windowExists() ? plot->windowFrame() : rectT<double>(0, 0, 0, 0);
            frame = rectT<int>(int(f.o.x), int(f.o.y), int(f.s.x), int(f.s.y));
            plot->close();
            plot.reset();
        }
    }
}

namespace {

// A new one-channel sequence of the analysed one's geometry and parameters,
// float for a computed display mode, every frame zeroed; null with the status
// of the failing step.
std::unique_ptr<SeqImageOffline> newParticleStack(SeqImage& seq, int displayMode, std::int64_t& status)
{
    auto stack = std::make_unique<SeqImageOffline>(true);
    if ((status = stack->copyParamsFrom(seq)) != 0)
        return nullptr;
    stack->setChannelCount(1);
    if (BioImage::isComputedDisplayMode(displayMode, true))
        stack->setPixelTypeAndRanges(kPixelFloat, true);
    if ((status = stack->allocateData()) != 0)
        return nullptr;
    const std::size_t frameBytes = std::size_t(stack->pixelsPerFrame() * stack->bytesPerPixel());
    for (std::int64_t f = stack->frameCount() - 1; f >= 0; --f)
        for (std::int64_t z = 0; z < std::max(1, stack->planeCount); ++z)
            if (void* p = stack->frameData(f, 0, 0, z))
                std::memset(p, 0, frameBytes);
    return stack;
}

// Gives the filled stack the analysed sequence's frame times, shows it in RAW
// mode with its time-course plots and opens its window.
void showParticleStack(std::unique_ptr<SeqImageOffline> stack, SeqImage& seq)
{
    const std::int64_t frames = std::min(seq.allocatedFrames, stack->allocatedFrames);
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::int32_t* from = seq.frameTimeEntry(f);
        if (std::int32_t* to = stack->frameTimeEntry(f))
            *to = from ? *from : 0;
    }
    stack->setModified(true);
    stack->setDisplayMode(0, false);
    stack->setLoaded(true);
    // Its own time-course plots of the ROIs it took over: those with values open, the others close.
    if (stack->updateTimeCoursePlots() == 0)
        stack->refreshPlots(true, false, 0, 0);
    const std::string title = seq.dataId().substr(0, 11) + "_particle";
    showResultImage(std::move(stack), title, nullptr);
}

} // namespace

std::int64_t plotParticlesAlongFrames(SeqImage::AnalyzeParticle& a, int column, int displayMode,
                                      const kv::Value& plots, std::int64_t roiCount)
{
    using AP = SeqImage::AnalyzeParticle;
    SeqImage& seq = *a.owner;
    bool on[4];
    for (int row = 0; row < 4; ++row) {
        on[row] = flag(plots, kMeasures[row].key);
        SeqPlot* plot = a.plotWindows[row * AP::targetColumns + column].get();
        if (!plot)
            continue;
        if (on[row]) {
            if (const int st = plot->allocateValues(false))
                return st;
            plot->yDataRangeValid = false;
            plot->update(true, 0, 0);
        } else {
            plot->close();
        }
    }
    const bool wantAreas = on[1] || on[3], wantSums = on[2] || on[3];
    refsT<refsT<matTb<unsigned char>>>* perFrame =
        column < a.frameMasks.count() ? a.frameMasks.at(column) : nullptr;
    std::int64_t status = 0;
    std::unique_ptr<SeqImageOffline> stack;
    if (flag(plots, "createParticleImageStack")) {
        stack = newParticleStack(seq, displayMode, status);
        if (!stack)
            return status;
    }
    for (std::int64_t f = 0; f < seq.frameCount() && status == 0; ++f) {
        refsT<matTb<unsigned char>>* masks = perFrame ? perFrame->addNew() : nullptr;
        for (std::int64_t i = 0; i < roiCount; ++i) {
            matTb<unsigned char>* kept = masks ? masks->addNew() : nullptr;
            if (kv::cancelRequested()) {
                status = kStatusCancelled;
                break;
            }
            std::int32_t count = 0;
            heapT<int> areas;
            heapT<float> sums;
            matTb<unsigned char> mask;
            if ((status = a.analyzeFrame(displayMode, std::int32_t(i), f, &count, wantAreas ? &areas : nullptr,
                                         wantSums ? &sums : nullptr, nullptr, &mask, stack.get(), nullptr)))
                break;
            if (kept)
                *kept = packMask(mask);
            double areaSum = 0, pixSum = 0, meanSum = 0;
            for (std::int32_t k = 0; k < count; ++k) {
                const double area = wantAreas ? double(areas.data()[k]) : 0, sum = wantSums ? double(sums.data()[k]) : 0;
                areaSum += area;
                pixSum += sum;
                meanSum += area > 0 ? sum / area : 0;
            }
            const double n = double(count);
            const double value[4] = {n, count ? areaSum / n : 0, count ? pixSum / n : 0,
                                     count ? meanSum / n : std::numeric_limits<double>::quiet_NaN()};
            for (int row = 0; row < 4; ++row) {
                SeqPlot* plot = a.plotWindows[row * AP::targetColumns + column].get();
                if (!on[row] || !plot)
                    continue;
                const float v = float(value[row]);
                plot->setStoredValue(i, f, 0, v);
                if (!plot->yDataRangeValid) {
                    plot->yDataRange[0] = plot->yDataRange[1] = std::isfinite(v) ? v : 0;
                    plot->yDataRangeValid = true;
                } else if (std::isfinite(v)) {
                    plot->yDataRange[0] = std::min(plot->yDataRange[0], double(v));
                    plot->yDataRange[1] = std::max(plot->yDataRange[1], double(v));
                }
            }
        }
    }
    if (stack)  // also after a stop: the frames done so far
        showParticleStack(std::move(stack), seq);
    return status;
}

std::int64_t runParticleAnalysis(SeqImage::AnalyzeParticle& a, std::int64_t frame, std::string* reportOut)
{
    using AP = SeqImage::AnalyzeParticle;
    SeqImage& seq = *a.owner;
    const kv::Value s = AP::settings();
    std::string text;

    std::int64_t rois = seq.rois().count();
    bool inserted = false;
    if (rois == 0) {
        const rectT<int> r = seq.subRectInSensorPixels(0);
        if (seq.insertRoi(rectT<double>(r.o.x, r.o.y, r.s.x, r.s.y), -1) == 0)
            inserted = true;
        rois = seq.rois().count();
    } else if (rois >= 2) {
        text += "ROI#";
        for (std::int64_t i = 1; i <= rois; ++i)
            text += stringf("\t%d", int(i));
        text += "\n";
    }
    const std::string method = particleThresholdMethodText(s);

    std::int64_t status = a.resetResults();
    prepareParticlePlots(a);
    const bool alongFrames = AP::plotAlongFramesOn();

    const std::int64_t planes = std::max<std::int64_t>(seq.planeCount, 1);
    const std::int64_t before = std::clamp<std::int64_t>(seq.currentZ, 0, planes - 1);
    const bool allZ = flag(s, "allZstack");
    const kv::Value target = s.get("target");
    for (std::int64_t z = allZ ? 0 : before; z < (allZ ? planes : before + 1); ++z) {
        seq.setCurrentZ(z, false);
        if (planes > 1)
            text += stringf("z stack %ld\n", long(z + 1));
        int column = -1;
        for (const kv::Entry& e : target.entries()) {
            ++column;
            if (!e.second.isNumber() || !e.second.boolValue())
                continue;
            const int code = displayModeFromName(e.first);
            if (!channelShown(seq, code))
                continue;
            text += stringf("Particle analysis Minimum number of pixels=%d; maximum particle number=%d; Method of "
                            "thresholding = %s\n",
                            integer(s, "minPixN"), integer(s, "particleNlimit"), method.c_str());
            if (status != 0)
                continue;
            std::vector<int> counts(std::size_t(rois), 0);
            std::vector<float> stats(std::size_t(rois) * 4, 0.0f);
            for (std::int64_t i = 0; i < rois && status == 0; ++i) {
                std::int32_t count = 0;
                heapT<int> areas;
                heapT<float> sums;
                heapT<vec2<double>> positions;
                matTb<unsigned char>* mask = nullptr;
                if (column < a.roiMasks.count() && i < a.roiMasks[column].count())
                    mask = a.roiMasks[column].at(i);
                if ((status = a.analyzeFrame(code, std::int32_t(i), frame, &count, &areas, &sums, &positions, mask,
                                             nullptr, nullptr)))
                    break;
                counts[std::size_t(i)] = count;
                float* st = &stats[std::size_t(i) * 4];
                meanAndDeviation(areas.data(), count, st[0], st[1]);
                meanAndDeviation(sums.data(), count, st[2], st[3]);
                text += stringf("Particle analysis (%s) Roi(%d)\n", e.first.c_str(), int(i + 1));
                text += "particle area";
                for (std::int32_t k = 0; k < count; ++k)
                    text += stringf("\t%d", areas.data()[k]);
                text += "\nsum of pixel value in each particle";
                for (std::int32_t k = 0; k < count; ++k)
                    text += stringf("\t%.1f", double(sums.data()[k]));
                text += "\nparticle position";
                for (std::int32_t k = 0; k < count; ++k)
                    text += stringf("\t(%ld,%ld)", long(positions.data()[k].x), long(positions.data()[k].y));
                text += "\n";
            }
            if (status != 0)
                continue;
            text += "number of particles";
            for (int n : counts)
                text += stringf("\t%d", n);
            text += "\n";
            constexpr const char* titles[4] = {"mean of particle area", "stdev of particle area",
                                               "mean of sum of pixel values in each particle",
                                               "stdev of sum of pixel values in each particle"};
            for (int t = 0; t < 4; ++t) {
                text += titles[t];
                for (std::int64_t i = 0; i < rois; ++i)
                    text += stringf("\t%.1f", double(stats[std::size_t(i) * 4 + std::size_t(t)]));
                text += "\n";
            }
            if (seq.frameCount() > 1 && alongFrames) {
                status = plotParticlesAlongFrames(a, column, code, s.get("plotAlongFrames"), rois);
                seq.setNeedsDisplayInRect(nullptr);
                if (status != 0)
                    break;
            }
        }
    }
    seq.setCurrentZ(before, false);
    if (inserted && seq.rois().count() > 0) {
        seq.rois().removeLast();
        seq.updateTimeCoursePlots();
    }
    if (alongFrames)
        for (std::unique_ptr<SeqPlot>& plot : a.plotWindows)
            if (plot && plot->windowVisible()) {
                plot->yDataRangeValid = false;
                plot->update(true, 0, 0);
            }
    a.resultValid[0] = a.resultValid[1] = status == 0 ? 1 : 0;
    seq.setNeedsDisplayInRect(nullptr);
    sendReport(text, s.get("output"));
    if (reportOut)
        *reportOut = text;
    return status;
}

void particlePreviewToRois(SeqImage::AnalyzeParticle& a)
{
    SeqImage& seq = *a.owner;
    while (seq.rois().count() > 0)
        seq.rois().removeLast();
    const rectT<int> F = seq.frameRect();
    const int bx = std::max(1, int(seq.binning.x)), by = std::max(1, int(seq.binning.y));
    const vec2<int> origin{F.left() / bx, F.top() / by};
    vec2<int> size{std::abs(F.s.x) / bx, std::abs(F.s.y) / by};
    if (seq.subImageCount() > 1) {
        const rectT<int> r = seq.subRect(0);
        size = {std::abs(r.s.x), std::abs(r.s.y)};
    }
    matTb<unsigned char> bits;
    {
        std::lock_guard<std::mutex> hold(a.previewLock);
        bits = a.previewMask;
        a.previewMask = matTb<unsigned char>();
    }
    if (!bits.data())
        return;
    FindContour<short, int> contours;
    contours.find(bits, size, true, true);
    for (std::int64_t k = 0; k < contours.count(); ++k) {
        const FindContourBorder<short>& c = contours[k];
        if (c.parent != -1 || c.count() < 3)
            continue;
        listT<vec2<int>> points{0, 1000};
        for (std::int64_t i = 0; i < c.count(); ++i)
            points.appendCopy({int(c.at(i)->x) + origin.x, int(c.at(i)->y) + origin.y});
        auto* roi = new Roi(points, 0);
        if (seq.roiSet.rois.plist.appendCopy(roi) != 0)
            delete roi;
    }
    seq.setNeedsDisplayInRect(nullptr);
    seq.updateTimeCoursePlots();
}
