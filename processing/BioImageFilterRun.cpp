#include "processing/BioImageFilterRun.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cstring.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/status.h"
#include "processing/filterPlane.h"

namespace {

std::int32_t intParam(const kv::Value& p, const char* key)
{
    const kv::Value* v = p.find(key);
    return v ? std::int32_t(v->longLongValue()) : 0;
}

// What every job of one run shares.
struct FilterRun {
    BioImage* source = nullptr;
    BioImage* result = nullptr;
    const kv::Value* params = nullptr;
    std::string title;
    cstring description;
    std::atomic<std::int64_t> status{0};
    std::int64_t startFrame = 0;
    std::int32_t kind = 0, pixelType = 0, binX = 1, binY = 1, averageFrameN = 1;
    std::int32_t width = 0, height = 0;
    std::vector<float> buffer;  // the computed display's float frames, one after the other
    std::int64_t bufferFrameBytes = 0;
    bool useBuffer = false;
};

// One output frame: its frame time, then its channels in parallel.
void filterFrameJob(FilterRun& run, std::int64_t i)
{
    BioImage& source = *run.source;
    BioImage& result = *run.result;
    const std::int64_t f = run.startFrame + i;
    const std::int32_t* from = f < source.allocatedFrames ? source.frameTimeEntry(f) : nullptr;
    if (std::int32_t* to = i < result.allocatedFrames ? result.frameTimeEntry(i) : nullptr)
        *to = from ? *from : 0;

    // The channel jobs read a private copy of the computed frames.
    std::vector<float> own;
    if (run.useBuffer)
        own = run.buffer;
    FilterPlaneJob job;
    job.title = &run.title;
    job.parameters = *run.params;
    job.description = &run.description;
    job.parseStatus = &run.status;
    job.source = run.source;
    job.outputFrame = i;
    job.buffer = run.useBuffer ? reinterpret_cast<const unsigned char*>(own.data()) : nullptr;
    job.bufferPlaneBytes = run.bufferFrameBytes;
    job.sourceFrame = f;
    job.result = &result;
    job.framesToCombine = run.averageFrameN;
    job.kind = run.kind;
    job.pixelType = run.pixelType;
    job.binX = run.binX;
    job.binY = run.binY;
    job.width = run.width;
    job.height = run.height;
    job.useBuffer = run.useBuffer;
    const int channels = std::max<std::int32_t>(result.wavelengthCount, 1);
    kv::dispatch::parallelFor(std::size_t(channels), [&](std::size_t c) { filterPlane(job, int(c)); });
}

// The displayed (computed) image of frame f, sub-image 0, as floats.
int computedFrame(BioImage& source, std::int32_t mode, std::int64_t f, float* out, std::int64_t count)
{
    const void* values = nullptr;
    int type = 0;
    heapT<float> scratch;
    if (const int st = source.valueInDisplayMode(mode, f, 0, 0, &values, scratch, &type, true))
        return st;
    if (!values)
        return kStatusError;
    if (type == kPixelFloat) {
        std::memcpy(out, values, std::size_t(count) * sizeof(float));
        return 0;
    }
    visitPixels(type, values, [&](const auto* p) {
        for (std::int64_t k = 0; k < count; ++k)
            out[k] = float(p[k]);
    });
    return 0;
}

}  // namespace

std::int32_t filterResultPixelType(const BioImage& source, std::int32_t kind)
{
    if (BioImage::isComputedDisplayMode(source.displayMode(), true))
        return kPixelFloat;
    if (kind == 15 || kind == 16)
        return kPixelU8;
    return source.pixelType_();
}

std::int64_t filterFrameCount(const BioImage& source, const kv::Value& params)
{
    const std::int64_t frames = source.frameCount() - source.currentFrame;
    switch (intParam(params, "multiFrameSw")) {
    case 0:
        return 1;
    case 1:
        if (frames < 2)
            return 1;
        return std::max<std::int64_t>(std::min<std::int64_t>(intParam(params, "multiFrameN"), frames), 1);
    default:
        return source.frameCount();
    }
}

int runFilter(BioImage& source, const kv::Value& params, BioImage* given, std::unique_ptr<BioImage>* slot)
{
    FilterRun run;
    run.source = &source;
    run.params = &params;
    run.kind = intParam(params, "kind");
    run.binX = intParam(params, "binx");
    run.binY = intParam(params, "biny");
    const std::int32_t mode = source.displayMode();
    const bool computed = BioImage::isComputedDisplayMode(mode, true);
    const std::int64_t frameBefore = source.currentFrame;

    std::unique_ptr<BioImage> created;
    if (!given) {
        created = BioImage::makeOfflineImage();
        if (!created)
            return kStatusError;
    }
    BioImage& result = given ? *given : *created;
    run.result = &result;
    if (!given)
        result.derivedFrom(source);
    run.pixelType = filterResultPixelType(source, run.kind);
    result.setPixelTypeAndRanges(std::uint32_t(run.pixelType), !given);

    // Geometry: the source's frame, its binning (times the bin factors for
    // binning) and its first sub-image in the result's binned pixels.
    vec2<std::int32_t> bin = source.binning;
    if (run.kind == 1)
        bin = {bin.x * std::max(run.binX, 1), bin.y * std::max(run.binY, 1)};
    result.tilesX = result.tilesY = 0;
    result.sensorRect = source.frameRect();
    result.binning = bin;
    const rectT<int> sensorSub = source.subRectInSensorPixels(0);
    result.subRects.clear();
    result.setSubRect(rectT<int>(sensorSub.o.x / bin.x, sensorSub.o.y / bin.y, sensorSub.s.x / bin.x,
                                 sensorSub.s.y / bin.y));
    result.ratioParams.f0mode = source.ratioParams.f0mode == 2 ? 2 : 0;

    const std::int64_t n = filterFrameCount(source, params);
    if (intParam(params, "multiFrameSw") != 0 && intParam(params, "multiFrameSw") != 1)
        source.setCurrentFrame(0, true);
    run.startFrame = source.currentFrame;
    result.expFlags = 0;
    result.firstF2 = result.lastF2 = 0;
    result.setChannelCount(computed ? 1 : std::max<std::int32_t>(source.wavelengthCount, 1));
    result.setFrameCount(n);
    result.currentFrame = 0;
    result.currentZ = 0;
    result.planeCount = 1;
    run.averageFrameN = std::max(intParam(params, "averageFrameN"), 1);

    auto finish = [&](int st) {
        if (given || st == 0) {
            if (slot && created)
                *slot = std::move(created);
        }
        if (source.currentFrame != frameBefore)
            source.setCurrentFrame(frameBefore, true);
        return st;
    };

    if (const int st = result.allocateData())
        return finish(st);
    const std::size_t planeBytes = std::size_t(result.pixelsPerFrame()) * std::size_t(result.bytesPerPixel());
    for (std::int64_t i = 0; i < n; ++i)
        for (int c = 0; c < result.wavelengthCount; ++c)
            if (void* p = result.frameData(i, c, 0, -1))
                std::memset(p, 0, planeBytes);
    run.title = stringf("%s filter ", source.dataId().substr(0, 11));

    const rectT<int> first = source.subRect(0);
    run.width = std::abs(first.s.x);
    run.height = std::abs(first.s.y);

    if (computed) {
        const std::int64_t R = run.startFrame;
        const std::int64_t U = std::min<std::int64_t>(R + n + run.averageFrameN - 1, source.frameCount());
        const std::int64_t count = std::int64_t(run.width) * run.height;
        const std::int64_t frames = U - 1 <= R ? 1 : U - R;
        try {
            run.buffer.assign(std::size_t(frames * count), 0.0f);
        } catch (const std::bad_alloc&) {
            return finish(kStatusError);
        }
        for (std::int64_t k = 0; k < frames; ++k)
            if (const int st = computedFrame(source, mode, R + k, run.buffer.data() + k * count, count))
                return finish(st);
        run.bufferFrameBytes = frames > 1 ? count * std::int64_t(sizeof(float)) : 0;
        run.useBuffer = true;
    }

    kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t i) { filterFrameJob(run, std::int64_t(i)); });

    int st = int(run.status.load());
    if (st == 0) {
        result.setLoaded(true);
        result.frameIntervalTicks = source.frameIntervalTicks;
        result.exposureTicks = source.exposureTicks;
        result.fixedInterval = source.fixedInterval;
        result.displayFilter = source.displayFilter;
        result.displayFilterSize = source.displayFilterSize;
        result.exp_time = source.exp_time;
        result.exp_time_subsec = 0;
        result.dataIdString(source.dataId().substr(0, 10).c_str(), true);
        result.scaleBar.pixelSizeUm = source.scaleBar.pixelSizeUm;
        if (source.binning.x != 0)
            result.zoomPercent = source.zoomPercent * result.binning.x / source.binning.x;
        result.setDisplayMode(computed ? 0 : mode, false);
        if (created) {
            BioImage::copyDisplayRanges(source, result);
            auto* from = dynamic_cast<SeqImage*>(&source);
            auto* to = dynamic_cast<SeqImage*>(&result);
            if (from && to && from->rois().count() > 0) {
                const std::vector<std::uint8_t> record = from->roiListRecord();
                to->readRoiList(record.data(), record.size());
                to->updateTimeCoursePlots();
                to->refreshAfterDataChange();
            }
            rectT<double> placement = source.windowFrame;
            if (source.hasController()) {
                const windowRect content = source.contentRectTopLeft();
                placement = rectT<double>(content.o.x, content.o.y - std::abs(content.s.y), content.s.x,
                                          content.s.y);
            }
            const std::string name = run.title;
            st = result.openImageWindow(true, &name, source.hasController() ? &placement : nullptr, false, 0, false);
            // Above the source; where the screen has no room there (the result
            // would come down over its source), beside the source.
            kv::host::Window* shown = st == 0 ? result.window() : nullptr;
            if (kv::host::Window* from = source.hasController() ? source.window() : nullptr; shown && from) {
                const kv::host::Rect f = from->frame(), v = from->screenVisibleFrame();
                if (v.w != 0 && f.maxY() + std::abs(f.h) > std::max(v.y, v.y + v.h) + 0.5)
                    shown->openBeside(from);
            }
        } else {
            // A result refilled by another run (the dialog's preview, filtered
            // again for each kind chosen and at OK) takes the name of what it now holds.
            result.setWindowName(run.title);
        }
        result.needsRender = 1;
        result.setNeedsDisplayInRect(nullptr);
        if (st == 0) {
            std::string text(run.description.text() ? run.description.text() : "");
            if (run.averageFrameN > 1)
                text += stringf("; temporal average %d frames", run.averageFrameN);
            result.setComment(text.substr(0, 127));
        }
    }
    if (created && st == 0 && !slot && BioImage::adoptNewImage) {
        BioImage::adoptNewImage(std::move(created));
        return finish(st);
    }
    return finish(st);
}
