#include "volume/surface/StackSurfaceT.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "image/document/BioImage.h"
#include "image/document/BioImageHiRes.h"
#include "numeric/binnedBlockMean.h"
#include "numeric/boxMeanFilter.h"
#include "numeric/gaussianFilter2D.h"
#include "platform/dispatch.h"
#include "foundation/cstring.h"
#include "foundation/log.h"
#include "volume/surface/dilateErode3D.h"
#include "volume/surface/watershed3D.h"

namespace {

bool aborted(const std::atomic<bool>* f) { return f && f->load(std::memory_order_relaxed); }

// The processor count, read once for every instance.
std::int64_t processorCount()
{
    static const std::int64_t n = std::max<std::int64_t>(1, std::int64_t(std::thread::hardware_concurrency()));
    return n;
}

// Left, top, width and height of a rectangle whose size may be negative.
struct Edges {
    int left, top, right, bottom;
};
Edges edgesOf(const rectT<int>& r)
{
    const int l = r.o.x + std::min(r.s.x, 0), t = r.o.y + std::min(r.s.y, 0);
    return {l, t, l + std::abs(r.s.x), t + std::abs(r.s.y)};
}

// The factor of an image time unit code (-4 ps .. 3 d).
double timeUnitFactor(int code)
{
    switch (code) {
    case -4: return 1e12;
    case -3: return 1e9;
    case -2: return 1e6;
    case -1: return 1e3;
    case 0: return 1;
    case 1: return 1.0 / 60;
    case 2: return 1.0 / 3600;
    case 3: return 1.0 / 86400;
    default: return 1;
    }
}

// The largest window that mirrors without repeating over n samples: odd, at most 2n - 1.
int clampWindow(int w, std::int64_t n)
{
    return int(2 * boxHalfWidth(std::max<std::int64_t>(n, 1), w) + 1);
}

} // namespace

int adaptiveWindow(double sizeUm, double voxelUm)
{
    int w = voxelUm > 0 && std::isfinite(sizeUm / voxelUm) ? int(std::min(sizeUm / voxelUm, 1e9)) : 0;
    if (w % 2 == 0)
        --w;
    return std::max(w, 3);
}

StackSurfaceSettingsSnapshot StackSurfaceSettingsSnapshot::of(const StackSurfaceAnalysisSettings& s)
{
    StackSurfaceSettingsSnapshot r;
    r.report = s.report;
    r.simpleMethod = s.simpleMethod;
    r.lineRegression = s.lineRegression;
    r.keepValueCube = s.keepValueCube;
    r.sdMode = s.sdMode;
    r.sdFactor = s.sdFactor;
    r.timeWindow = s.timeWindow;
    r.showSdStack = s.showSdStack;
    return r;
}

template <class T>
const kv::Value& StackSurfaceT<T>::chan() const
{
    return resultDic->chanParam;
}

template <class T>
int StackSurfaceT<T>::chanInt(const char* key) const
{
    return intForKeyOrDefault(chan(), key, 0);
}

template <class T>
bool StackSurfaceT<T>::chanBool(const char* key) const
{
    const kv::Value* v = chan().find(key);
    return v && v->boolValue();
}

template <class T>
StackSurfaceT<T>::StackSurfaceT(const StackSurfaceSource& src, rectT<int> region, int ch, std::int64_t zFrom,
                                std::int64_t zTo, bool hiResAsked, bool wholeStructure,
                                const std::atomic<bool>* abortFlag, std::function<void(double)> progress)
    : controller(&src), image(src.image), channel(ch)
{
    auto report_ = [&](double f) {
        if (progress)
            progress(f);
    };
    // 1-3: the parameters, the display state and the channel's settings.
    result.param = archivedCopy(src.param);
    resultDic = std::make_shared<StackSurfaceChannelResult>();
    resultDic->chanParam = archivedCopy(src.param.get("ch" + std::to_string(ch + 1)));
    if (!image) {
        status = 256;
        return;
    }
    computedMode = BioImage::isComputedDisplayMode(image->displayMode(), false);
    // At full resolution only where the image holds reduced frames and offers their full resolution.
    hiRes = hiResAsked && image->hasHiResData() && !computedMode;
    frameRect = hiRes ? hiResFrameRect(*image) : image->subRect(0);
    viaCopy = computedMode;
    thres = double(std::int64_t(std::trunc(chan().get("thres").doubleValue())));
    bin = std::max<std::int64_t>(1, src.param.get("bin").intValue());
    // 4: the atlas restriction.
    if (!wholeStructure)
        regionIndices = src.referenceBrainIndice;
    // 5: the region, clipped to the frame.
    const Edges f = edgesOf(frameRect), r = edgesOf(region);
    result.xrange = {std::clamp(r.left, f.left, f.right), std::clamp(r.right, f.left, f.right)};
    result.yrange = {std::clamp(r.top, f.top, f.bottom), std::clamp(r.bottom, f.top, f.bottom)};
    // 6: the ranges.
    const std::int64_t slices = std::max<std::int64_t>(1, image->planeCount);
    result.frRange = {0, image->frameCount()};
    result.zrange = {std::clamp<std::int64_t>(zFrom, 0, slices), std::clamp<std::int64_t>(zTo, 0, slices)};
    timeAxis = result.zrange.y - result.zrange.x < 2;
    result.zaxisRange = timeAxis ? result.frRange : result.zrange;
    // 7, 8: dimensions and voxel size.
    const std::int32_t planes = std::int32_t(std::max<std::int64_t>(0, result.zaxisRange.y - result.zaxisRange.x));
    result.binxy = {std::int32_t(bin), std::int32_t(bin)};
    result.rawdim = {result.xrange.y - result.xrange.x, result.yrange.y - result.yrange.x, planes};
    result.bindim = {std::int32_t(result.rawdim.x / bin), std::int32_t(result.rawdim.y / bin), planes};
    const double px = image->scaleBar.pixelSizeUm > 0 ? double(image->scaleBar.pixelSizeUm) : 1.0;
    const double aspect = image->pixelAspectRatio > 0 ? image->pixelAspectRatio : 1.0;
    // A pixel of the frame read: the held pixel, or its share at full resolution.
    const rectT<int> held = image->subRect(0);
    const double pixelX = std::max(1, image->binning.x) * (hiRes && frameRect.s.x ? std::abs(double(held.s.x) / frameRect.s.x) : 1.0);
    const double pixelY = std::max(1, image->binning.y) * (hiRes && frameRect.s.y ? std::abs(double(held.s.y) / frameRect.s.y) : 1.0);
    result.voxelUm = {px * pixelX * double(bin), aspect * px * pixelY * double(bin),
                      image->planeCount >= 2 && image->zStepUm > 0 ? double(image->zStepUm) : 1.0};
    result.dimUm = {result.bindim.x * result.voxelUm.x, result.bindim.y * result.voxelUm.y,
                    result.bindim.z * result.voxelUm.z};
    // 9: the settings, a copy of the shared record taken now: no worker writes it.
    settings = StackSurfaceSettingsSnapshot::of(StackSurfaceAnalysisSettings::shared());
    sdInEachFrame = settings.sdMode == 2;
    if (timeAxis) {
        report = settings.report;
        lineRegression = settings.lineRegression;
        sdAlongTime = settings.sdMode == 1;
    } else {
        report = lineRegression = sdAlongTime = false;
        settings.simpleMethod = true;
    }
    // 10, 11: the cubes.
    result.method = 1;
    if (result.bindim.x <= 0 || result.bindim.y <= 0 || result.bindim.z <= 0)
        return;  // nothing to analyse
    // Particle voxels are 16-bit coordinates: a longer side cannot be listed.
    if (result.bindim.x > 32767 || result.bindim.y > 32767 || result.bindim.z > 32767) {
        kv::log::printText(false, "Size too large.\n");
        status = 256;
        return;
    }
    labels.volume = cubeTb<unsigned char>(result.bindim.x, result.bindim.y, result.bindim.z, true);
    if (!voxels.data()) {
        status = -108;
        return;
    }
    if (report || sdAlongTime || sdInEachFrame || settings.keepValueCube)
        viaCopy = true;
    if (viaCopy) {
        values = cubeTb<T>(result.bindim.x, result.bindim.y, result.bindim.z, true);
        if (!values.data()) {
            status = -108;
            return;
        }
    }
    // 12: the first frame may still be loading; the wait ends with the abort
    // token, or with 268 after the time-out.
    {
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock lk(m);
        const auto until = std::chrono::steady_clock::now() + frameWaitTimeout;
        while (!image->frameData(0, channel, 0, 0)) {
            if (aborted(abortFlag)) {
                status = 257;
                return;
            }
            if (std::chrono::steady_clock::now() >= until) {
                status = 268;
                return;
            }
            cv.wait_for(lk, std::chrono::milliseconds(5));
        }
    }
    // 13: thresholds.
    report_(0.02);
    thresholdStack(abortFlag);
    report_(0.2);
    if (aborted(abortFlag)) {
        status = 257;
        return;
    }
    // 14: morphology: closing, opening, or opening then closing.
    const bool dil = chanBool("dilate"), ero = chanBool("erode");
    if (dil || ero) {
        cubeTb<unsigned char> tmp(result.bindim.x, result.bindim.y, result.bindim.z, false);
        if (tmp.data()) {
            DilateErodePass dilate{true, true, true, true}, erode{true, false, true, true};
            auto pair = [&](const DilateErodePass& a, const DilateErodePass& b) {
                dilateErode3D(a, voxels, tmp);
                dilateErode3D(b, tmp, voxels);
            };
            if (ero)
                pair(erode, dilate);
            if (dil)
                pair(dilate, erode);
        }
    }
    // 15: the standard-deviation masking writes the voxels in its modes.
    buildSdStack();
    report_(0.2);
    // 16: segmentation.
    segmentParticles(abortFlag);
    report_(0.4);
    if (aborted(abortFlag)) {
        status = 257;
        return;
    }
    // 17: report and surfaces.
    reportParticles();
    if (aborted(abortFlag)) {
        status = 257;
        return;
    }
    markExposedFaces();
    if (aborted(abortFlag)) {
        status = 257;
        return;
    }
    if (buildSurfaces(abortFlag, progress, 0.4, 1.0) == 257 || aborted(abortFlag))
        status = 257;
}

template <class T>
void StackSurfaceT<T>::planeImage(std::int64_t k, std::int64_t& frame, std::int64_t& slice) const
{
    if (timeAxis) {
        frame = result.frRange.x + k;
        slice = result.zrange.x;
    } else {
        frame = result.frRange.x;
        slice = result.zrange.x + k;
    }
}

template <class T>
const T* StackSurfaceT<T>::slicePixels(std::int64_t k, std::int64_t* rowStride) const
{
    if (viaCopy) {
        if (rowStride)
            *rowStride = values.strideX_;
        return values.data() ? values.data() + k * values.strideX_ * values.strideY_ : nullptr;
    }
    std::int64_t frame = 0, slice = 0;
    planeImage(k, frame, slice);
    const T* p = static_cast<const T*>(hiRes ? hiResFramePixels(*image, frame, channel, 0, slice)
                                             : image->frameData(frame, channel, 0, slice));
    const Edges f = edgesOf(frameRect);
    const std::int64_t stride = f.right - f.left;
    if (rowStride)
        *rowStride = stride;
    if (!p)
        return nullptr;
    return p + (result.xrange.x - f.left) + stride * (result.yrange.x - f.top);
}

template <class T>
void StackSurfaceT<T>::sliceRow(std::int64_t y, std::int64_t k, std::int64_t x0, T* out, std::int64_t n) const
{
    std::int64_t stride = 0;
    const T* p = slicePixels(k, &stride);
    if (!p) {
        std::fill(out, out + n, T(0));
        return;
    }
    // The value cube holds the bin means already.
    if (viaCopy || bin == 1) {
        const T* row = p + y * stride + x0;
        std::copy(row, row + n, out);
        return;
    }
    if constexpr (std::is_integral_v<T>) {
        const matT<T> block(const_cast<T*>(p) + y * bin * stride + x0 * bin, n * bin, bin, stride);
        matT<T> one(out, n, 1, n);
        binnedBlockMean<T>(block, one, bin * bin);
    } else {
        const float scale = 1.0f / float(bin * bin);
        for (std::int64_t i = 0; i < n; ++i) {
            float s = 0;
            for (std::int64_t j = 0; j < bin; ++j) {
                const T* row = p + (y * bin + j) * stride + (x0 + i) * bin;
                for (std::int64_t q = 0; q < bin; ++q)
                    s += float(row[q]);
            }
            out[i] = s * scale;
        }
    }
}

template <class T>
bool StackSurfaceT<T>::allowed(std::int64_t x, std::int64_t y, std::int64_t k) const
{
    if (regionIndices.empty())
        return true;
    if (!controller->regionCodeAt)
        return false;
    const int code = controller->regionCodeAt(int(result.xrange.x + x * bin), int(result.yrange.x + y * bin),
                                              int(result.zaxisRange.x + k));
    return std::find(regionIndices.begin(), regionIndices.end(), code) != regionIndices.end();
}

template <class T>
T StackSurfaceT<T>::fixedThreshold() const
{
    if constexpr (std::is_integral_v<T>)
        return T(std::clamp<double>(thres, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
    else
        return T(thres);
}

namespace {

// Exact bin sums for integer pixels, single precision for float ones.
template <class T>
using BinSum = std::conditional_t<std::is_integral_v<T>, std::int64_t, float>;

template <class T>
BinSum<T> blockSum(const T* p, std::int64_t stride, std::int64_t bx, std::int64_t by)
{
    BinSum<T> s = 0;
    for (std::int64_t j = 0; j < by; ++j) {
        const T* row = p + j * stride;
        for (std::int64_t q = 0; q < bx; ++q)
            s += BinSum<T>(row[q]);
    }
    return s;
}

// The bin mean kept in the value cube: for integer pixels the sum in single
// precision times the single-precision reciprocal of the area, cut toward
// zero and held inside the type (a product reaching 2^31 saturates).
template <class T>
T binValue(BinSum<T> s, std::int64_t area)
{
    if constexpr (std::is_integral_v<T>) {
        const float f = float(1.0 / double(area));
        const double v = std::trunc(double(float(s) * f));
        return T(std::clamp<double>(v, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
    } else {
        return T(s / float(area));
    }
}

// A computed display mode's float value as a pixel of T: cut toward zero and
// held inside the type (not a number reads 0).
template <class T>
T shownValue(float v)
{
    if constexpr (std::is_integral_v<T>) {
        if (v != v)
            return T(0);
        return T(std::clamp<double>(std::trunc(double(v)), double(std::numeric_limits<T>::lowest()),
                                    double(std::numeric_limits<T>::max())));
    } else {
        return v;
    }
}

} // namespace

template <class T>
void StackSurfaceT<T>::thresholdRow(const T* src, unsigned char* out, std::int64_t srcStride, std::int64_t count, T tT,
                                    std::int64_t row, std::int64_t slice) const
{
    if (bin == 1) {
        if (regionIndices.empty()) {
            for (std::int64_t x = 0; x < count; ++x)
                out[x] = src[x] >= tT ? 1 : 0;
            return;
        }
        for (std::int64_t x = 0; x < count; ++x)
            if (allowed(x, row, slice))
                out[x] = src[x] >= tT ? 1 : 0;
        return;
    }
    const BinSum<T> level = BinSum<T>(tT) * BinSum<T>(bin * bin);
    for (std::int64_t x = 0; x < count; ++x)
        if (allowed(x, row, slice))
            out[x] = blockSum(src + x * bin, srcStride, bin, bin) >= level ? 1 : 0;
}

template <class T>
void StackSurfaceT<T>::thresholdCopyRow(const T* src, unsigned char* out, T* dst, std::int64_t srcStride,
                                        std::int64_t count, bool doThreshold, T tT, std::int64_t row,
                                        std::int64_t slice) const
{
    if (!doThreshold)
        out = nullptr;
    if (bin != 1) {
        const BinSum<T> level = BinSum<T>(tT) * BinSum<T>(bin * bin);
        for (std::int64_t x = 0; x < count; ++x) {
            if (!allowed(x, row, slice))
                continue;
            const BinSum<T> s = blockSum(src + x * bin, srcStride, bin, bin);
            if (out)
                out[x] = s >= level ? 1 : 0;
            if (dst)
                dst[x] = binValue<T>(s, bin * bin);
        }
        return;
    }
    // Integer rows pass the atlas test once per group of 8 pixels (its first
    // pixel decides for the group), the rest of the row pixel by pixel.
    std::int64_t x = 0;
    if constexpr (std::is_integral_v<T>) {
        for (; x + 8 < count; x += 8) {
            if (!allowed(x, row, slice))
                continue;
            for (std::int64_t i = x; i < x + 8; ++i) {
                if (out)
                    out[i] = src[i] >= tT ? 1 : 0;
                if (dst)
                    dst[i] = src[i];
            }
        }
    }
    for (; x < count; ++x) {
        if (!allowed(x, row, slice))
            continue;
        if (out)
            out[x] = src[x] >= tT ? 1 : 0;
        if (dst)
            dst[x] = src[x];
    }
}

template <class T>
void StackSurfaceT<T>::thresholdPlaneFixed(std::int64_t k)
{
    std::int64_t stride = 0;
    const T* p = slicePixels(k, &stride);
    if (!p)
        return;
    const std::int64_t nx = result.bindim.x, ny = result.bindim.y;
    unsigned char* out = voxels.data() + k * nx * ny;
    const T tT = fixedThreshold();
    for (std::int64_t y = 0; y < ny; ++y)
        thresholdRow(p + y * bin * stride, out + y * nx, stride, nx, tT, y, k);
}

template <class T>
void StackSurfaceT<T>::copyPlane(std::int64_t k, const T* plane, std::int64_t stride)
{
    const std::int64_t nx = result.bindim.x, ny = result.bindim.y;
    const bool writeVoxels = !sdAlongTime && !sdInEachFrame;
    const T tT = fixedThreshold();
    kv::dispatch::parallelFor(std::size_t(ny), [&](std::size_t yy) {
        const std::int64_t y = std::int64_t(yy);
        unsigned char* o = voxels.data() + (k * ny + y) * nx;
        T* v = values.data() ? values.data() + (k * ny + y) * nx : nullptr;
        thresholdCopyRow(plane + y * bin * stride, o, v, stride, nx, writeVoxels, tT, y, k);
    });
}

template <class T>
void StackSurfaceT<T>::thresholdStack(const std::atomic<bool>* abortFlag)
{
    const std::int64_t planes = result.bindim.z;
    if (viaCopy) {
        // Always the fixed threshold, from the corrected planes, or from the
        // values a computed display mode shows.
        const Edges f = edgesOf(frameRect);
        const std::int64_t stride = f.right - f.left;
        heapT<float> shown;
        std::vector<T> shownAsT;
        for (std::int64_t k = 0; k < planes; ++k) {
            if (aborted(abortFlag))
                return;
            std::int64_t frame = 0, slice = 0;
            planeImage(k, frame, slice);
            const T* p = nullptr;
            if (computedMode) {
                if (image->getRegionPixels(image->displayMode(), frame, 0, channel, shown, nullptr, nullptr) != 0 ||
                    shown.count() < stride * (f.bottom - f.top))
                    continue;
                if constexpr (std::is_same_v<T, float>) {
                    p = shown.data();
                } else {
                    shownAsT.resize(std::size_t(shown.count()));
                    for (std::int64_t i = 0; i < shown.count(); ++i)
                        shownAsT[std::size_t(i)] = shownValue<T>(shown.data()[i]);
                    p = shownAsT.data();
                }
            } else {
                p = static_cast<const T*>(hiRes ? hiResFramePixels(*image, frame, channel, 0, slice)
                                                : image->correctedFramePixels(frame, channel, 0, slice));
            }
            if (!p)
                continue;
            copyPlane(k, p + (result.xrange.x - f.left) + stride * (result.yrange.x - f.top), stride);
        }
        return;
    }
    if (sdAlongTime || sdInEachFrame)
        return;  // the voxels come from the standard-deviation pass
    if (!timeAxis && chanBool("adaptiveThres")) {
        adaptiveThreshold(abortFlag);
        return;
    }
    if (!timeAxis) {
        // Chunks of planes, at most ten a processor.
        const std::size_t chunks = std::size_t(std::min<std::int64_t>(planes, 10 * processorCount()));
        const std::int64_t per = planes / std::int64_t(std::max<std::size_t>(chunks, 1)) + 1;
        kv::dispatch::parallelFor(chunks, [&](std::size_t b) {
            if (aborted(abortFlag))
                return;
            for (std::int64_t k = std::int64_t(b) * per; k < std::min(planes, (std::int64_t(b) + 1) * per); ++k)
                thresholdPlaneFixed(k);
        });
        return;
    }
    for (std::int64_t k = 0; k < planes; ++k) {
        if (aborted(abortFlag))
            return;
        thresholdPlaneFixed(k);
    }
}

template <class T>
void StackSurfaceT<T>::adaptiveThreshold(const std::atomic<bool>* abortFlag)
{
    using A = BinSum<T>;
    const std::int64_t nx = result.bindim.x, ny = result.bindim.y, D = result.bindim.z;
    const double s = chan().get("adaptiveThresBlockSize").doubleValue();
    // The windows, each clamped to the samples of its axis (the z window to the planes there are).
    const int wx = clampWindow(adaptiveWindow(s, result.voxelUm.x), result.rawdim.x);
    const int wy = clampWindow(adaptiveWindow(s, result.voxelUm.y), result.rawdim.y);
    const int wz = clampWindow(adaptiveWindow(s, result.voxelUm.z), D);
    const int hz = (wz - 1) / 2;
    const std::int64_t slots = std::min<std::int64_t>(wz + 1, D);
    std::vector<matTb<A>> ring;
    ring.reserve(std::size_t(slots));
    std::vector<std::int64_t> held(std::size_t(slots), -1);
    for (std::int64_t i = 0; i < slots; ++i) {
        ring.emplace_back(nx, ny, false);  // every slot is written before it is read
        if (!ring.back().data())
            return;
    }
    // The box sums of plane k, computed when first needed into slot k mod slots.
    auto planeSums = [&](std::int64_t k) -> const A* {
        const std::size_t slot = std::size_t(k % slots);
        if (held[slot] != k) {
            std::int64_t stride = 0;
            const T* p = slicePixels(k, &stride);
            matTb<A>& out = ring[slot];
            // The box sums write every element; a missing plane sums to 0.
            if (!p)
                out.fill(A(0));
            if (p) {
                if constexpr (std::is_integral_v<T>) {
                    const matT<T> plane(const_cast<T*>(p), result.rawdim.x, result.rawdim.y, stride);
                    boxSum2D<T, std::int64_t>(plane, out, wx, wy, bin, bin);
                } else {
                    matTb<float> plane(result.rawdim.x, result.rawdim.y, false);
                    if (plane.data()) {
                        kv::dispatch::parallelFor(std::size_t(result.rawdim.y), [&](std::size_t y) {
                            for (std::int64_t x = 0; x < result.rawdim.x; ++x)
                                plane.data()[std::int64_t(y) * plane.strideX_ + x] =
                                    float(p[std::int64_t(y) * stride + x]);
                        });
                        boxSumPlaneBinned(plane, out, wx, wy, bin, bin);
                    }
                }
            }
            held[slot] = k;
        }
        return ring[slot].data();
    };
    auto mirror = [D](std::int64_t j) { return j < 0 ? -j : (j > D - 1 ? 2 * (D - 1) - j : j); };
    // The plane entering the window of plane z: integer sums take the plane
    // before the centre once the window passes the last plane, float sums its mirror.
    auto entering = [&](std::int64_t z) -> std::int64_t {
        if constexpr (std::is_integral_v<T>)
            return z + hz <= D - 1 ? z + hz : z - 1;
        else
            return mirror(z + hz);
    };
    // The first planes of the ring all at once: each is its own slot.
    kv::dispatch::parallelFor(std::size_t(slots), [&](std::size_t k) { planeSums(std::int64_t(k)); });
    // The window of plane 0: its planes added in this order, element by element.
    std::vector<const A*> first;
    for (std::int64_t j = hz; j >= 1; --j)
        first.push_back(planeSums(mirror(-j)));
    for (std::int64_t j = 0; j <= hz; ++j)
        first.push_back(planeSums(mirror(j)));
    std::vector<A> zsum(std::size_t(nx * ny), A(0));
    kv::dispatch::parallelFor(std::size_t(ny), [&](std::size_t y0, std::size_t y1) {
        for (const A* p : first)
            for (std::size_t i = y0 * std::size_t(nx); i < y1 * std::size_t(nx); ++i)
                zsum[i] += p[i];
    });
    const double volume = double(bin * bin) * double(std::int64_t(wx) * wy * wz);
    const bool restricted = !regionIndices.empty();
    for (std::int64_t z = 0; z < D; ++z) {
        if (aborted(abortFlag))
            return;
        // The ring holds every plane from the leaving one to the entering one.
        const A* enter = z > 0 ? planeSums(entering(z)) : nullptr;
        const A* leave = z > 0 ? planeSums(mirror(z - hz - 1)) : nullptr;
        unsigned char* out = voxels.data() + z * nx * ny;
        // The window moves and the plane is binarised row by row, a range of rows a job.
        kv::dispatch::parallelFor(std::size_t(ny), [&](std::size_t y0, std::size_t y1) {
            std::vector<T> row(static_cast<std::size_t>(nx));
            for (std::int64_t y = std::int64_t(y0); y < std::int64_t(y1); ++y) {
                A* zs = zsum.data() + y * nx;
                if (enter) {
                    const A *e = enter + y * nx, *l = leave + y * nx;
                    for (std::int64_t x = 0; x < nx; ++x)
                        zs[x] += e[x];
                    for (std::int64_t x = 0; x < nx; ++x)
                        zs[x] += -l[x];
                }
                sliceRow(y, z, 0, row.data(), nx);
                auto on = [&](std::int64_t x) -> unsigned char {
                    const A sum = zs[x];
                    if constexpr (std::is_integral_v<T>) {
                        // The value against the block mean plus "thres", in double.
                        return double(row[std::size_t(x)]) > double(sum) * (1.0 / volume) + thres ? 1 : 0;
                    } else {
                        const float mean = sum * (1.0f / float(volume));
                        return row[std::size_t(x)] > mean + float(thres) ? 1 : 0;
                    }
                };
                unsigned char* o = out + y * nx;
                if (restricted) {
                    for (std::int64_t x = 0; x < nx; ++x)
                        if (allowed(x, y, z))
                            o[x] = on(x);
                } else {
                    for (std::int64_t x = 0; x < nx; ++x)
                        o[x] = on(x);
                }
            }
        });
    }
}

template <class T>
int StackSurfaceT<T>::segmentParticles(const std::atomic<bool>* abortFlag)
{
    const kv::Value* w = chan().find("watershed");
    const int method = w ? w->intValue() : 0;
    if (method < 0 || method > 2)
        return 1000;
    if (aborted(abortFlag))
        return 257;
    if (method == 1 || method == 2) {
        // A working cube, plane or list that cannot be had ends the
        // segmentation; the particles stay as they were.
        int st = 0;
        try {
            st = method == 1 ? watershedHMaxima(abortFlag) : watershedGradient(abortFlag);
        } catch (const std::bad_alloc&) {
            st = -108;
        }
        if (st != 0)
            return st;
    } else {
        // Plain 6-connected labelling.
        const std::int64_t st = labels.labelParticles(1, 2, nullptr);
        if (st != 0)
            return int(st);
        if (aborted(abortFlag))
            return 257;
        labels.sortParticlesBySize();
        const int limit = chanInt("particleNlimit");
        if (chanBool("particleNlimitSw") && limit < labels.particles.count())
            labels.particles.truncate(std::max(limit, 0));
    }
    const std::int64_t n = labels.particles.count();
    if (n == 0)
        return 1000;
    if (n == 1 && labels.particles.at(0)->count() == voxels.count())
        return 1001;
    return 0;
}

template <class T>
int StackSurfaceT<T>::watershedHMaxima(const std::atomic<bool>* abortFlag)
{
    const int nx = result.bindim.x + 2, ny = result.bindim.y + 2, nz = result.bindim.z + 2;
    const std::size_t n = std::size_t(nx) * std::size_t(ny) * std::size_t(nz);
    // The voxel cube inside a frame of background, and the labels' cube at 0:
    // both written slice by slice in parallel.
    const std::size_t plane = std::size_t(nx) * std::size_t(ny);
    auto mask = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    auto label = std::make_unique_for_overwrite<std::int32_t[]>(n);
    kv::dispatch::parallelFor(std::size_t(nz), [&](std::size_t k) {
        std::fill_n(mask.get() + k * plane, plane, std::uint8_t(0));
        std::fill_n(label.get() + k * plane, plane, std::int32_t(0));
        if (k == 0 || k + 1 == std::size_t(nz))
            return;
        const int z = int(k) - 1;
        for (int y = 0; y < result.bindim.y; ++y) {
            const unsigned char* row = voxels.data() + (std::int64_t(z) * result.bindim.y + y) * result.bindim.x;
            std::uint8_t* out = mask.get() + (std::size_t(z + 1) * ny + std::size_t(y + 1)) * nx + 1;
            for (int x = 0; x < result.bindim.x; ++x)
                out[x] = row[x] ? 1 : 0;
        }
    });
    const int h = intForKeyOrDefault(chan(), "watershed_h_maxima", 2);
    const int P = hMaximaWatershed3D(mask.get(), nx, ny, nz, std::uint16_t(h), label.get(), abortFlag);
    if (aborted(abortFlag))
        return 257;
    mask.reset();
    if (chanBool("merge")) {
        const double t = chan().find("thres_for_merge") ? chan().get("thres_for_merge").doubleValue() : 200;
        const int rowN = nx - 2;
        auto rows = [this, rowN, ny](int z, float* values) {
            std::vector<T> row(static_cast<std::size_t>(rowN));
            for (int y = 1; y <= ny - 2; ++y) {
                sliceRow(y - 1, z - 1, 0, row.data(), rowN);
                std::copy(row.begin(), row.end(), values + std::size_t(y - 1) * std::size_t(rowN));
            }
        };
        if (!mergeBasins3D(label.get(), nx, ny, nz, P, t, rows, abortFlag))
            return 257;
    }
    return applyParticleLimits(P, label.get() + (std::size_t(ny) + 1) * nx + 1, nx, std::int64_t(nx) * ny, abortFlag);
}

template <class T>
int StackSurfaceT<T>::watershedGradient(const std::atomic<bool>* abortFlag)
{
    using G = std::conditional_t<std::is_floating_point_v<T>, float, std::int32_t>;
    const int X = result.bindim.x, Y = result.bindim.y, Z = result.bindim.z;
    const int nx = X + 4, ny = Y + 4, nz = Z + 4;
    const std::int64_t sy = nx, sz = std::int64_t(nx) * ny;
    const std::size_t n = std::size_t(sz) * std::size_t(nz);
    const T lowest = std::is_floating_point_v<T> ? -std::numeric_limits<T>::max() : std::numeric_limits<T>::lowest();
    // The smoothed intensity inside the voxel mask, the lowest value outside it.
    std::vector<T> intensity(n, T(0));
    kv::dispatch::parallelFor(std::size_t(Z), [&](std::size_t k) {
        if (aborted(abortFlag))
            return;
        const int z = int(k);
        auto plane = std::vector<T>(std::size_t(X) * std::size_t(Y));
        auto blurred = std::vector<T>(plane.size());
        for (int y = 0; y < Y; ++y)
            sliceRow(y, z, 0, plane.data() + std::size_t(y) * X, X);
        const matT<T> source(plane.data(), X, Y, X);
        matT<T> destination(blurred.data(), X, Y, X);
        gaussianFilter2D<T>(source, destination, 5, 1, -1);
        const unsigned char* mask = voxels.data() + std::int64_t(z) * Y * X;
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x)
                intensity[std::size_t((z + 2) * sz + (y + 2) * sy + x + 2)] =
                    mask[y * X + x] ? blurred[std::size_t(y) * X + x] : lowest;
    });
    if (aborted(abortFlag))
        return 257;
    std::vector<std::int32_t> label(n, 0);
    int P = 0;
    {
        // The magnitude of the central differences (no factor one half), held in G's range.
        std::vector<G> gradient(n, G(0));
        for (int z = 2; z < nz - 2; ++z)
            for (int y = 2; y < ny - 2; ++y)
                for (int x = 2; x < nx - 2; ++x) {
                    const std::int64_t v = z * sz + y * sy + x;
                    const double dx = double(intensity[std::size_t(v + 1)]) - double(intensity[std::size_t(v - 1)]);
                    const double dy = double(intensity[std::size_t(v + sy)]) - double(intensity[std::size_t(v - sy)]);
                    const double dz = double(intensity[std::size_t(v + sz)]) - double(intensity[std::size_t(v - sz)]);
                    const double g = std::sqrt(dx * dx + dy * dy + dz * dz);
                    // Against the background marker 2^31 below the data, a 32-bit
                    // pixel's difference says nothing of the data: it counts as
                    // the largest gradient (left out of the Otsu level), as a
                    // float's difference against the lowest float does.
                    if constexpr (std::is_same_v<T, std::int32_t>) {
                        const std::int64_t nb[6] = {1, -1, sy, -sy, sz, -sz};
                        bool marked = false;
                        for (const std::int64_t d : nb)
                            marked = marked || intensity[std::size_t(v + d)] == lowest;
                        if (marked) {
                            gradient[std::size_t(v)] = std::numeric_limits<G>::max();
                            continue;
                        }
                    }
                    // A value that is not a number stays one in the float cube (the flood's top level).
                    if (g != g)
                        gradient[std::size_t(v)] = std::is_floating_point_v<G> ? G(g) : std::numeric_limits<G>::max();
                    else
                        gradient[std::size_t(v)] = G(std::min(g, double(std::numeric_limits<G>::max())));
                }
        // The outer frame is never entered.
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    if (z == 0 || z == nz - 1 || y == 0 || y == ny - 1 || x == 0 || x == nx - 1)
                        label[std::size_t(z * sz + y * sy + x)] = -2;
        P = intensityMaxima3D<T>(intensity.data(), label.data(), nx, ny, nz, lowest);
        const double level = gradientOtsuLevel<G>(gradient.data(), std::int64_t(n),
                                                  [&](std::int64_t i) { return intensity[std::size_t(i)] != lowest &&
                                                                               label[std::size_t(i)] != -2; });
        gradientFlood3D<G>(gradient.data(), nx, ny, nz, label.data(), level, abortFlag);
        if (aborted(abortFlag))
            return 257;
    }
    if (chanBool("merge")) {
        const double t = chan().find("thres_for_merge") ? chan().get("thres_for_merge").doubleValue() : 200;
        auto rows = [&](int z, float* values) {
            for (int y = 1; y <= ny - 2; ++y)
                for (int x = 1; x <= nx - 2; ++x)
                    values[std::size_t(y - 1) * std::size_t(nx - 2) + std::size_t(x - 1)] =
                        float(intensity[std::size_t(z * sz + y * sy + x)]);
        };
        // The frame's -2 and the margin are no basins: merged like the distance watershed's labels.
        if (!mergeBasins3D(label.data(), nx, ny, nz, P, t, rows, abortFlag))
            return 257;
    }
    return applyParticleLimits(P, label.data() + std::size_t(2 * sz + 2 * sy + 2), sy, sz, abortFlag);
}

template <class T>
int StackSurfaceT<T>::applyParticleLimits(int P, const std::int32_t* view, std::int64_t rowStride,
                                          std::int64_t planeStride, const std::atomic<bool>* abortFlag)
{
    const int X = result.bindim.x, Y = result.bindim.y, Z = result.bindim.z;
    // Each label's voxels in raster order (z, then y, then x): the slices are
    // cut into runs, each run counts its labels, and from those counts every
    // run knows where its voxels go in each list.
    const std::size_t L = std::size_t(std::max(P, 0)) + 1;
    const std::size_t runs = std::size_t(std::clamp(Z, 1, 64));
    std::vector<std::int64_t> runCounts(runs * L, 0);
    auto firstSlice = [&](std::size_t r) { return int(std::int64_t(r) * Z / std::int64_t(runs)); };
    kv::dispatch::parallelFor(runs, [&](std::size_t r) {
        std::int64_t* counts = runCounts.data() + r * L;
        for (int z = firstSlice(r); z < firstSlice(r + 1); ++z)
            for (int y = 0; y < Y; ++y) {
                const std::int32_t* row = view + z * planeStride + y * rowStride;
                for (int x = 0; x < X; ++x)
                    if (row[x] >= 1 && row[x] <= P)
                        ++counts[std::size_t(row[x])];
            }
    });
    if (aborted(abortFlag))
        return 257;
    // Each label's total, and every run's first place in its list.
    std::vector<std::int64_t> total(L, 0);
    for (std::size_t l = 1; l < L; ++l)
        for (std::size_t r = 0; r < runs; ++r) {
            const std::int64_t c = runCounts[r * L + l];
            runCounts[r * L + l] = total[l];
            total[l] += c;
        }
    const int minimum = chanInt("particlePixelNthres");
    std::vector<std::int32_t> kept;
    for (std::size_t l = 1; l < L; ++l)
        if (total[l] > 0 && total[l] >= minimum)
            kept.push_back(std::int32_t(l));
    std::stable_sort(kept.begin(), kept.end(), [&](std::int32_t a, std::int32_t b) { return total[a] > total[b]; });
    const int limit = chanInt("particleNlimit");
    if (chanBool("particleNlimitSw") && limit < std::int64_t(kept.size()))
        kept.resize(std::size_t(std::max(limit, 0)));
    // The kept voxel lists are had in full first, and filled in place: when
    // one cannot be had the particle list and the voxel cube stay as they were.
    const std::int64_t k = std::int64_t(kept.size()), before = labels.particles.count();
    refsT<heapT<vec3<short>>> fresh;
    std::vector<vec3<short>*> list(L, nullptr);
    for (const std::int32_t l : kept) {
        heapT<vec3<short>>* V = fresh.addNew();
        if (!V || V->allocate(total[std::size_t(l)], false) != 0)
            return -108;
        list[std::size_t(l)] = V->data();
    }
    kv::dispatch::parallelFor(runs, [&](std::size_t r) {
        std::int64_t* next = runCounts.data() + r * L;
        for (int z = firstSlice(r); z < firstSlice(r + 1); ++z)
            for (int y = 0; y < Y; ++y) {
                const std::int32_t* row = view + z * planeStride + y * rowStride;
                for (int x = 0; x < X; ++x)
                    if (const std::int32_t l = row[x]; l >= 1 && l <= P && list[std::size_t(l)])
                        list[std::size_t(l)][next[std::size_t(l)]++] = {short(x), short(y), short(z)};
            }
    });
    if (aborted(abortFlag))
        return 257;
    try {
        while (labels.particles.count() < k)
            if (!labels.particles.addNew())
                throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        labels.particles.truncate(before);
        return -108;
    }
    // The particle list and the voxel cube change only now, when the run is
    // neither cancelled nor short of memory: the new lists move over.
    for (std::int64_t i = 0; i < k; ++i) {
        heapT<vec3<short>>*& slot = *fresh.plist.at(i);
        labels.particles.replaceAt(slot, i);
        slot = nullptr;
    }
    labels.particles.truncate(k);
    // The cube keeps the voxels of the kept particles, slice by slice.
    kv::dispatch::parallelFor(std::size_t(Z), [&](std::size_t z) {
        for (int y = 0; y < Y; ++y) {
            const std::int32_t* row = view + std::int64_t(z) * planeStride + y * rowStride;
            unsigned char* out = voxels.data() + (std::int64_t(z) * Y + y) * X;
            for (int x = 0; x < X; ++x)
                out[x] = row[x] >= 1 && row[x] <= P && list[std::size_t(row[x])] ? 1 : 0;
        }
    });
    return 0;
}

template <class T>
void StackSurfaceT<T>::buildSdStack()
{
    if (!sdAlongTime && !sdInEachFrame)
        return;
    const std::int64_t X = result.bindim.x, Y = result.bindim.y, D = result.bindim.z, N = X * Y;
    const double k = settings.sdFactor;
    unsigned char* out = voxels.data();
    auto plane = [&](std::int64_t z) {
        std::int64_t stride = 0;
        return slicePixels(z, &stride);  // the value cube: rows of X
    };
    if (sdInEachFrame) {
        for (std::int64_t z = 0; z < D; ++z) {
            const T* v = plane(z);
            double sum = 0, sq = 0;
            std::int64_t n = 0;
            for (std::int64_t i = 0; v && i < N; ++i)
                if (v[i] != T(0)) {
                    sum += double(v[i]), sq += double(v[i]) * double(v[i]);
                    ++n;
                }
            unsigned char* o = out + z * N;
            if (n == 0) {
                std::fill(o, o + N, 0);
                continue;
            }
            const double mean = sum / double(n), sd = std::sqrt(std::max(0.0, (sq - sum * sum / double(n)) / double(n)));
            const double t = mean + k * sd;
            for (std::int64_t i = 0; i < N; ++i)
                o[i] = double(v[i]) >= t ? 1 : 0;
        }
        return;
    }
    if (!settings.lineRegression) {
        std::vector<double> sum(std::size_t(N), 0), sq(std::size_t(N), 0);
        std::vector<std::int64_t> count(std::size_t(N), 0);
        std::vector<char> excluded(std::size_t(N), 0);
        for (std::int64_t z = 0; z < D; ++z) {
            const T* v = plane(z);
            for (std::int64_t i = 0; v && i < N; ++i) {
                if (excluded[std::size_t(i)])
                    continue;
                if (v[i] == T(0)) {
                    excluded[std::size_t(i)] = 1;
                    continue;
                }
                sum[std::size_t(i)] += double(v[i]);
                sq[std::size_t(i)] += double(v[i]) * double(v[i]);
                ++count[std::size_t(i)];
            }
        }
        std::vector<double> thres(std::size_t(N), 0);
        for (std::int64_t i = 0; i < N; ++i) {
            const double n = double(count[std::size_t(i)]);
            if (n > 0) {
                const double mean = sum[std::size_t(i)] / n;
                thres[std::size_t(i)] = mean + k * std::sqrt(std::max(0.0, (sq[std::size_t(i)] - sum[std::size_t(i)] * mean) / n));
            }
        }
        for (std::int64_t z = 0; z < D; ++z) {
            const T* v = plane(z);
            unsigned char* o = out + z * N;
            for (std::int64_t i = 0; i < N; ++i)
                o[i] = !excluded[std::size_t(i)] && v && double(v[i]) >= thres[std::size_t(i)] ? 1 : 0;
        }
        return;
    }
    // Against a local linear trend: the line of the window's samples, then the
    // line of those not above it by more than k standard errors.
    if (D < 3)
        return;
    const std::int64_t m = std::clamp<std::int64_t>(settings.timeWindow, 3, D);
    auto times = std::vector<double>(std::size_t(D));
    for (std::int64_t z = 0; z < D; ++z)
        times[std::size_t(z)] = image->timeOfFrame(result.frRange.x + z);
    std::unique_ptr<BioImage> sd;
    float* residuals = nullptr;
    if (settings.showSdStack && BioImage::makeOfflineImage && controller->showResultImage) {
        sd = BioImage::makeOfflineImage();
        // A checked allocation: without the image the masking goes on.
        if (!sd || sd->setupFormat({1, 1}, 6, std::int32_t(X), std::int32_t(Y), 1, D, 1) != 0)
            sd.reset();
    }
    struct Fit {
        bool ok = false;
        double a = 0, b = 0, se = 0;
    };
    auto fit = [](const double* t, const double* v, int n) {
        Fit f;
        if (n < 1)
            return f;
        double st = 0, sv = 0, stt = 0, stv = 0, svv = 0;
        for (int i = 0; i < n; ++i) {
            st += t[i], sv += v[i], stt += t[i] * t[i], stv += t[i] * v[i], svv += v[i] * v[i];
        }
        const double sxx = n * stt - st * st, num = n * stv - st * sv;
        if (std::fabs(sxx) <= 1e-37) {
            if (n < 2 || num == 0)
                return f;  // all times equal: no line
            f.b = num * sxx >= 0 ? 1e30 : -1e30;
        } else {
            f.b = num / sxx;
        }
        f.a = (sv - f.b * st) / n;
        const double rss = svv - sv * sv / n - f.b * (stv - st * sv / n);
        f.se = n > 2 ? std::sqrt(std::max(0.0, rss / (n - 2))) : 0;
        f.ok = true;
        return f;
    };
    auto wt = std::vector<double>(std::size_t(m)), wv = wt, kt = wt, kv_ = wt;
    for (std::int64_t c = 0; c < D; ++c) {
        const std::int64_t first = c >= m ? c - m + 1 : 0;
        const T* cur = plane(c);
        unsigned char* o = out + c * N;
        if (sd)
            residuals = static_cast<float*>(sd->frameData(c, 0, 0, 0));
        for (std::int64_t i = 0; i < N; ++i) {
            for (std::int64_t j = 0; j < m; ++j) {
                const T* p = plane(first + j);
                wt[std::size_t(j)] = times[std::size_t(first + j)];
                wv[std::size_t(j)] = p ? double(p[i]) : 0;
            }
            float r = 0;
            unsigned char on = 0;
            const Fit f1 = fit(wt.data(), wv.data(), int(m));
            if (f1.ok) {
                int n2 = 0;
                for (std::int64_t j = 0; j < m; ++j)
                    if (wv[std::size_t(j)] <= f1.a + f1.b * wt[std::size_t(j)] + k * f1.se) {
                        kt[std::size_t(n2)] = wt[std::size_t(j)];
                        kv_[std::size_t(n2++)] = wv[std::size_t(j)];
                    }
                const Fit f2 = n2 >= 3 ? fit(kt.data(), kv_.data(), n2) : Fit{};
                if (f2.ok && cur) {
                    const double res = double(cur[i]) - (f2.a + f2.b * times[std::size_t(c)]);
                    r = float(res);
                    on = res > k * f2.se ? 1 : 0;
                }
            }
            o[i] = on;
            if (residuals)
                residuals[i] = r;
        }
    }
    if (sd && controller->showResultImage) {
        sd->setZoomPercent(int(image->zoomPercent * bin), false);
        controller->showResultImage(std::move(sd), image->title + " sd stack");
    }
}

template <class T>
double StackSurfaceT<T>::planeTime(std::int64_t z) const
{
    return image->timeOfFrame(result.frRange.x + z) * 0.001 * timeUnitFactor(image->plotTimeUnit);
}

template <class T>
double StackSurfaceT<T>::voxelValue(std::int64_t x, std::int64_t y, std::int64_t z) const
{
    std::int64_t stride = 0;
    const T* p = slicePixels(z, &stride);
    return p ? double(p[y * stride + x]) : 0.0;
}

template <class T>
void StackSurfaceT<T>::reportParticles()
{
    resultDic->particles.clear();
    const int minimum = chanInt("particlePixelNthres");
    const std::int64_t n = labels.particles.count();
    for (std::int64_t i = 0; i < n; ++i) {
        heapT<vec3<short>>* V = labels.particles.at(i);
        if (!V || V->count() < minimum) {
            labels.particles.truncate(i);
            break;
        }
        auto info = std::make_shared<StackSurfaceParticleInfo>();
        resultDic->particles.push_back(info);
        info->totalPix = V->count();
        if (!report)
            continue;
        if (settings.simpleMethod) {
            analyzeSimple(*V, i, *info);
            continue;
        }
        // The complex method: trimmed to its half level.
        const vec3<short>* v = V->data();
        double mx = -std::numeric_limits<double>::infinity(), mn = std::numeric_limits<double>::infinity();
        std::int64_t top = 0;
        std::vector<double> val(std::size_t(V->count()));
        for (std::int64_t j = 0; j < V->count(); ++j) {
            val[std::size_t(j)] = voxelValue(v[j].x, v[j].y, v[j].z);
            const double a = val[std::size_t(j)];
            if (a > mx || (a == mx && v[j].z > v[top].z)) {
                mx = a;
                top = j;
            }
            mn = std::min(mn, a);
        }
        const vec3<short> topVoxel = v[top];
        const double G = (mx - mn) * 0.5 + mn;
        thres = G;
        std::int64_t kept = 0;
        for (std::int64_t j = 0; j < V->count(); ++j) {
            if (val[std::size_t(j)] < G) {
                voxels.data()[(std::int64_t(v[j].z) * result.bindim.y + v[j].y) * result.bindim.x + v[j].x] = 0;
            } else {
                V->data()[kept++] = v[j];
            }
        }
        heapT<vec3<short>> trimmed(kept, false);
        std::copy(V->data(), V->data() + kept, trimmed.data());
        analyzeSimple(trimmed, i, *info);
        info->timeToTopPix = planeTime(topVoxel.z) - info->startTime;
        info->toppixVal = mx;
        info->toppix = {std::int32_t(topVoxel.x) * result.binxy.x, std::int32_t(topVoxel.y) * result.binxy.y};
    }
}

template <class T>
void StackSurfaceT<T>::analyzeSimple(const heapT<vec3<short>>& voxelList, std::int64_t, StackSurfaceParticleInfo& info)
{
    const std::int64_t n = voxelList.count();
    if (n == 0)
        return;
    const vec3<short>* v = voxelList.data();
    const float r = float(thres);
    const float bx = float(result.binxy.x), by = float(result.binxy.y);
    std::vector<FrameInf> rec;
    rec.reserve(100);
    FrameInf cur;
    double sx = 0, sy = 0, sxs = 0, sys = 0;
    auto close = [&] {
        cur.signalCenter = {float(sxs) * bx / cur.signalSum, float(sys) * by / cur.signalSum};
        cur.pixCenter = {bx * float(sx) / float(cur.pixN), by * float(sy) / float(cur.pixN)};
        rec.push_back(cur);
        cur = FrameInf{};
        sx = sy = sxs = sys = 0;
    };
    for (std::int64_t j = 0; j < n; ++j) {
        if (j > 0 && v[j].z != v[j - 1].z)
            close();
        const float s = float(voxelValue(v[j].x, v[j].y, v[j].z)) - r;
        cur.pixN += 1;
        cur.signalSum += s;
        sx += v[j].x;
        sy += v[j].y;
        sxs += double(v[j].x) * s;
        sys += double(v[j].y) * s;
    }
    close();
    const std::int64_t z0 = v[0].z;
    auto T_ = [&](std::int64_t k) { return planeTime(z0 + k); };
    const std::int64_t K = std::int64_t(rec.size());
    // Peaks: the latest of equal maxima.
    std::int64_t f = 0, g = K - 1;
    std::int32_t h = -1;
    float m = 0;
    bool positive = false;
    for (std::int64_t k = 0; k < K; ++k) {
        if (rec[std::size_t(k)].pixN >= h) {
            h = rec[std::size_t(k)].pixN;
            f = k;
        }
        const float s = rec[std::size_t(k)].signalSum;
        if (s > 0 && (!positive || s >= m)) {
            m = s;
            g = k;
            positive = true;
        }
    }
    info.pixnAtSignalPeak = positive ? rec[std::size_t(g)].pixN : 0;
    // Half-maximum planes: the latest at or above, and the one before the earliest
    // at or above (the earliest itself when it is the particle's first plane).
    auto halfMax = [&](auto value, double threshold, std::int64_t& after, std::int64_t& before) {
        after = 0;
        before = -1;
        for (std::int64_t k = 0; k < K; ++k)
            if (value(k) >= threshold) {
                after = k;
                if (before < 0)
                    before = std::max<std::int64_t>(k - 1, 0);
            }
        if (before < 0)
            before = 0;
    };
    std::int64_t u = 0, vb = 0, o = 0, t = 0;
    halfMax([&](std::int64_t k) { return double(rec[std::size_t(k)].pixN); }, std::floor(h / 2.0), u, vb);
    halfMax([&](std::int64_t k) { return double(rec[std::size_t(k)].signalSum); }, 0.5 * m, o, t);
    info.startTime = planeTime(v[0].z);
    info.duration = planeTime(v[n - 1].z) - info.startTime;
    auto c2 = [](vec2<float> c) { return vec2<double>{double(c.x), double(c.y)}; };
    info.pix.totalSignal = double(n);
    info.pix.totalSignalAtPeak = h;
    info.pix.timeToPeak = T_(f) - info.startTime;
    info.pix.halfMaxTimeBeforePeak = T_(f) - T_(vb);
    info.pix.halfMaxTimeAfterPeak = T_(u) - T_(f);
    info.pix.centerTime0 = c2(rec.front().pixCenter);
    info.pix.centerTimeEnd = c2(rec.back().pixCenter);
    info.pix.centerAtPeak = c2(rec[std::size_t(f)].pixCenter);
    double total = 0;
    for (const FrameInf& q : rec)
        total += q.signalSum;
    info.signal.totalSignal = total;
    info.signal.totalSignalAtPeak = m;
    info.signal.timeToPeak = T_(g) - info.startTime;
    info.signal.halfMaxTimeBeforePeak = T_(g) - T_(t);
    info.signal.halfMaxTimeAfterPeak = T_(o) - T_(g);
    info.signal.centerTime0 = c2(rec.front().signalCenter);
    info.signal.centerTimeEnd = c2(rec.back().signalCenter);
    info.signal.centerAtPeak = c2(rec[std::size_t(g)].signalCenter);
}

template <class T>
void StackSurfaceT<T>::markExposedFaces()
{
    const std::int64_t nx = result.bindim.x, ny = result.bindim.y, nz = result.bindim.z;
    if (nz < 3 || ny < 3 || !voxels.data())
        return;
    unsigned char* c = voxels.data();
    const std::int64_t sy = nx, sz = nx * ny;
    // A code is never 0, so the planes are coded in parallel in place: a
    // neighbour read while its own plane is coded is zero before and after.
    auto empty = [](unsigned char* q) { return std::atomic_ref<unsigned char>(*q).load(std::memory_order_relaxed) == 0; };
    kv::dispatch::parallelFor(std::size_t(nz - 2), [&](std::size_t k) {
        const std::int64_t z = std::int64_t(k) + 1;
        for (std::int64_t y = 1; y < ny - 1; ++y)
            for (std::int64_t x = 1; x < nx - 1; ++x) {
                unsigned char* p = c + z * sz + y * sy + x;
                if (empty(p))
                    continue;
                const std::uint8_t code = std::uint8_t(1 | (empty(p - 1) ? 2 : 0) | (empty(p + 1) ? 4 : 0) |
                                                       (empty(p - sy) ? 8 : 0) | (empty(p + sy) ? 16 : 0) |
                                                       (empty(p - sz) ? 32 : 0) | (empty(p + sz) ? 64 : 0));
                std::atomic_ref<unsigned char>(*p).store(code, std::memory_order_relaxed);
            }
    });
}

namespace {

// What the voxel tasks of one build share.
struct SurfaceGrid {
    unsigned char* cube;
    std::int64_t nx, ny, nz;
    std::uint8_t content(std::int64_t x, std::int64_t y, std::int64_t z) const
    {
        return std::atomic_ref<unsigned char>(cube[(z * ny + y) * nx + x]).load(std::memory_order_relaxed) & 127;
    }
    bool inCellRange(std::int64_t x, std::int64_t y, std::int64_t z) const
    {
        return x >= 1 && x <= nx - 2 && y >= 1 && y <= ny - 2 && z >= 1 && z <= nz - 2;
    }
    void makeCell(int ox, int oy, int oz, SSCubeCellRec& cell) const
    {
        cell.setCell(ox, oy, oz, [this](int x, int y, int z) { return content(x, y, z) != 0; });
    }
};

// The cells around one cell, each triangulated once when its first corner
// normal asks for it (the same triangles as made afresh each time).
struct NeighbourCache {
    const SurfaceGrid* grid;
    int ox = 0, oy = 0, oz = 0;
    std::array<std::int8_t, 27> state{};  // 0 not made, 1 none, 2 triangulated
    std::array<SSCubeCellRec, 27> cells;
    void reset(int x, int y, int z)
    {
        ox = x, oy = y, oz = z;
        state.fill(0);
    }
};

// The neighbour cache of this thread, made at its first use: a cache in
// thread-local storage itself would be set up (8.9 KB of every thread's stack)
// in each thread of the program, surfaces built or not.
NeighbourCache& threadNeighbourCache()
{
    thread_local std::unique_ptr<NeighbourCache> cache;
    if (!cache)
        cache = std::make_unique<NeighbourCache>();
    return *cache;
}

bool neighbourCell(const void* context, int ox, int oy, int oz, SSCubeCellRec& cell)
{
    auto* c = static_cast<NeighbourCache*>(const_cast<void*>(context));
    const int i = (ox - c->ox + 1) + 3 * (oy - c->oy + 1) + 9 * (oz - c->oz + 1);
    if (i < 0 || i >= 27)
        return false;
    std::int8_t& st = c->state[std::size_t(i)];
    if (st == 0) {
        st = 1;
        if (c->grid->inCellRange(ox, oy, oz)) {
            SSCubeCellRec& made = c->cells[std::size_t(i)];
            c->grid->makeCell(ox, oy, oz, made);
            if (made.cubeIndex != 0 && made.cubeIndex != 255) {
                marchingCubesCell(made);
                st = 2;
            }
        }
    }
    if (st != 2)
        return false;
    cell = c->cells[std::size_t(i)];
    return true;
}

} // namespace

template <class T>
int StackSurfaceT<T>::buildSurfaces(const std::atomic<bool>* abortFlag, const std::function<void(double)>& progress,
                                    double from, double to)
{
    const kv::Value& p = controller->param;
    const bool illuminate = p.get("illuminate").boolValue();
    const int mode = !illuminate ? 0 : (p.get("fastIllumination").boolValue() ? 1 : 2);  // none, fast, full
    if (!voxels.data())
        return 0;
    const SurfaceGrid grid{voxels.data(), result.bindim.x, result.bindim.y, result.bindim.z};
    const std::int64_t pn = labels.particles.count();
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < pn; ++i)
        total += labels.particles.at(i)->count();
    // Each particle's triangles and normals, joined into the two buffers in
    // particle order once every particle is done.
    std::vector<std::vector<SSCompactTriangle>> particleTriangles(static_cast<std::size_t>(pn));
    std::vector<std::vector<std::uint8_t>> particleNorms(static_cast<std::size_t>(pn));
    std::atomic<std::int64_t> visited{0};
    std::atomic<double> lastReported{0};
    kv::dispatch::parallelFor(std::size_t(pn), [&](std::size_t pi) {
        const heapT<vec3<short>>& V = *labels.particles.at(std::int64_t(pi));
        std::vector<SSCompactTriangle>& tris = particleTriangles[pi];
        std::vector<std::uint8_t>& norms = particleNorms[pi];
        std::mutex particleLock;
        const std::int64_t n = V.count();
        // Blocks of voxels a job: each block's triangles join the particle's
        // lists under its lock once.
        constexpr std::int64_t block = 1024;
        kv::dispatch::parallelFor(std::size_t((n + block - 1) / block), [&](std::size_t bi) {
            if (aborted(abortFlag))
                return;
            const std::int64_t v0 = std::int64_t(bi) * block, v1 = std::min(n, v0 + block);
            const std::int64_t c = visited += v1 - v0;
            const double f = total > 0 ? double(c) / double(total) : 1.0;
            if (f - lastReported.load(std::memory_order_relaxed) > 0.02) {
                lastReported.store(f, std::memory_order_relaxed);
                if (progress)
                    progress(from + (to - from) * f);
            }
            // One staging mesh and neighbour cache a worker thread, reused.
            thread_local SSCompactMesh mesh;
            NeighbourCache& cache = threadNeighbourCache();
            mesh.triangles.clear();
            mesh.norms.clear();
            cache.grid = &grid;
            for (std::int64_t vi = v0; vi < v1; ++vi) {
                const vec3<short> q = V.data()[vi];
                const std::uint8_t own = grid.content(q.x, q.y, q.z);
                if ((own & 126) == 0 || own == 127)
                    continue;
                for (int k = 0; k < 8; ++k) {
                    const int ox = q.x - cellCornerOffset[k][0], oy = q.y - cellCornerOffset[k][1],
                              oz = q.z - cellCornerOffset[k][2];
                    if (!grid.inCellRange(ox, oy, oz))
                        continue;
                    // Claim the cell: one builder per cell.
                    const unsigned char was =
                        std::atomic_ref<unsigned char>(grid.cube[(oz * grid.ny + oy) * grid.nx + ox])
                            .fetch_or(128, std::memory_order_relaxed);
                    if (was & 128)
                        continue;
                    SSCubeCellRec cell;
                    grid.makeCell(ox, oy, oz, cell);
                    marchingCubesCell(cell);
                    cache.reset(ox, oy, oz);
                    for (int t = 0; t < cell.triangleCount; ++t) {
                        if (mode == 0) {
                            mesh.appendTriangle(cell.triangles[t], nullptr);
                        } else {
                            float normals[3][4];
                            cornerNormals(cell, t, mode == 2 ? &neighbourCell : nullptr, &cache, normals);
                            mesh.appendTriangle(cell.triangles[t], normals);
                        }
                    }
                }
            }
            if (mesh.triangles.empty())
                return;
            std::lock_guard lk(particleLock);
            // The block's triangles join both lists or neither.
            const std::size_t t0 = tris.size(), n0 = norms.size();
            try {
                tris.insert(tris.end(), mesh.triangles.begin(), mesh.triangles.end());
                norms.resize(n0 + 7 * mesh.norms.size());
                std::uint8_t* out = norms.data() + n0;
                for (const SSCompactNorm& nr : mesh.norms)
                    for (int b = 0; b < 7; ++b)
                        *out++ = std::uint8_t(nr.bits >> (8 * b));
            } catch (const std::bad_alloc&) {
                tris.resize(t0);
                norms.resize(n0);
            }
        });
        if (aborted(abortFlag) || tris.empty())
            return;
        StackSurfaceParticleInfo* info =
            pi < resultDic->particles.size() ? resultDic->particles[pi].get() : nullptr;
        if (info) {
            // Its voxels as runs along x, from which the window masks a hidden
            // particle out of the other 3-D windows of the image, open now or later.
            info->particleChunks.clear();
            const std::int64_t m = std::min(info->totalPix, n);
            std::uint64_t runStart = 0, prev = 0, length = 0;
            for (std::int64_t i = 0; i < m; ++i) {
                const std::uint64_t key = voxelRasterKey(V.data()[i]);
                if (length > 0 && key == prev + 1) {
                    ++length;
                } else {
                    if (length > 0)
                        info->particleChunks.push_back(runStart + (length << 48));
                    runStart = key;
                    length = 1;
                }
                prev = key;
            }
            if (length > 0)
                info->particleChunks.push_back(runStart + (length << 48));
            info->particleChunks.shrink_to_fit();
        }
    });
    // A cancelled build publishes nothing: the window keeps its previous surface.
    if (aborted(abortFlag))
        return 257;
    // The buffers in particle order; a particle whose triangles no longer fit
    // is left out of both.
    std::vector<std::size_t> firstTriangle(static_cast<std::size_t>(pn) + 1, 0), firstNorm(firstTriangle.size(), 0);
    for (std::size_t i = 0; i < std::size_t(pn); ++i) {
        firstTriangle[i + 1] = firstTriangle[i] + particleTriangles[i].size();
        firstNorm[i + 1] = firstNorm[i] + particleNorms[i].size();
    }
    if (firstTriangle.back() == 0)
        return 0;
    std::vector<SSCompactTriangle> globalTriangles;
    std::vector<std::uint8_t> globalNorms;
    try {
        globalTriangles.resize(firstTriangle.back());
        globalNorms.resize(firstNorm.back());
    } catch (const std::bad_alloc&) {
        globalTriangles = {};
        globalNorms = {};
        // Short of memory for the whole: particle after particle while they fit.
        for (std::size_t i = 0; i < std::size_t(pn); ++i) {
            const std::size_t t0 = globalTriangles.size(), n0 = globalNorms.size();
            try {
                globalTriangles.insert(globalTriangles.end(), particleTriangles[i].begin(), particleTriangles[i].end());
                globalNorms.insert(globalNorms.end(), particleNorms[i].begin(), particleNorms[i].end());
            } catch (const std::bad_alloc&) {
                globalTriangles.resize(t0);
                globalNorms.resize(n0);
                particleTriangles[i] = {};
                particleNorms[i] = {};
            }
            firstTriangle[i] = t0;
            firstNorm[i] = n0;
            if (i < resultDic->particles.size() && resultDic->particles[i] && !particleTriangles[i].empty()) {
                resultDic->particles[i]->trivertN = std::int64_t(particleTriangles[i].size()) * 3;
                resultDic->particles[i]->vertexListOfs = std::int64_t(t0) * 3;
            }
            particleTriangles[i] = {};
            particleNorms[i] = {};
        }
        if (globalTriangles.empty())
            return 0;
    }
    // (After the fallback every particle's lists are already empty.)
    kv::dispatch::parallelFor(std::size_t(pn), [&](std::size_t i) {
        if (particleTriangles[i].empty())
            return;
        std::copy(particleTriangles[i].begin(), particleTriangles[i].end(),
                  globalTriangles.begin() + std::ptrdiff_t(firstTriangle[i]));
        std::copy(particleNorms[i].begin(), particleNorms[i].end(),
                  globalNorms.begin() + std::ptrdiff_t(firstNorm[i]));
        if (i < resultDic->particles.size() && resultDic->particles[i]) {
            resultDic->particles[i]->trivertN = std::int64_t(particleTriangles[i].size()) * 3;
            resultDic->particles[i]->vertexListOfs = std::int64_t(firstTriangle[i]) * 3;
        }
        particleTriangles[i] = {};
        particleNorms[i] = {};
    });
    resultDic->vertexBuffer = std::make_shared<const std::vector<SSCompactTriangle>>(std::move(globalTriangles));
    if (mode == 0)
        resultDic->normBuffer = std::make_shared<const std::vector<std::uint8_t>>(16, std::uint8_t(0));
    else
        resultDic->normBuffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(globalNorms));
    return 0;
}

template class StackSurfaceT<float>;
template class StackSurfaceT<unsigned short>;
template class StackSurfaceT<unsigned char>;
template class StackSurfaceT<signed char>;
template class StackSurfaceT<short>;
template class StackSurfaceT<int>;
