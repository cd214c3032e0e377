// Images derived from the active image: the F1/F2 split, the reversed image,
// the cross mask and the floating point image.
#include "image/tools/DerivedImages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/sequence/resultSequence.h"
#include "image/tools/ResultImage.h"
#include "platform/status.h"

std::function<long(BioImage&, CrossMaskChoice&)>& crossMaskDialog()
{
    static std::function<long(BioImage&, CrossMaskChoice&)> dialog;
    return dialog;
}

std::function<long(BioImage&, FloatImageRequest&)>& floatImageDialog()
{
    static std::function<long(BioImage&, FloatImageRequest&)> dialog;
    return dialog;
}

namespace {

constexpr int kPassOn = 270;

// The source's data id, at most 10 characters.
std::string shortDataId(const BioImage& image)
{
    return image.dataId().substr(0, 10);
}

void copyFrameTime(BioImage& from, std::int64_t f, BioImage& to, std::int64_t t)
{
    const std::int32_t* source = f < from.allocatedFrames ? from.frameTimeEntry(f) : nullptr;
    if (std::int32_t* dest = t < to.allocatedFrames ? to.frameTimeEntry(t) : nullptr)
        *dest = source ? *source : 0;
}

// Opens the window of a finished new image under a name, then hands the image on.
int showNamed(std::unique_ptr<BioImage> image, const std::string& name)
{
    image->setLoaded(true);
    BioImage* shown = image.get();
    const int st = shown->openImageWindow(true, &name, nullptr, false, 0, false);
    if (st != 0)
        return st;  // destroyed with its pointer
    // Made here and saved nowhere yet (the reversed copy carries its source's
    // file): closing it, or quitting, asks about it.
    shown->saveNeededFlag = true;
    shown->setWindowName(name);
    shown->needsRender = 1;
    shown->setNeedsDisplayInRect(nullptr);
    if (kv::host::Window* w = shown->window())
        w->show();
    if (BioImage::adoptNewImage)
        BioImage::adoptNewImage(std::move(image));
    return 0;
}

template <class T>
void reverseAll(T* p, std::int64_t n, std::int64_t maximum)
{
    using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
    for (std::int64_t k = 0; k < n; ++k)
        p[k] = T(Wide(maximum) - Wide(p[k]));  // wraps in the pixel type
}

// Output pixel = data pixel where the mask pixel reaches the threshold, else 0.
// Integer types compare with the threshold's integer part; a threshold beyond
// the type's range passes every pixel (below it) or none (above it).
template <class T>
void maskPixels(T* out, const T* data, const T* mask, std::int64_t n, double threshold)
{
    if constexpr (std::is_floating_point_v<T>) {
        const T t = T(threshold);
        for (std::int64_t k = 0; k < n; ++k)
            out[k] = mask[k] >= t ? data[k] : T(0);  // a NaN mask pixel gives 0
    } else {
        const double whole = std::trunc(threshold);
        if (std::isnan(whole) || whole > double(std::numeric_limits<T>::max())) {
            std::fill(out, out + n, T(0));
            return;
        }
        const T t = whole < double(std::numeric_limits<T>::min()) ? std::numeric_limits<T>::min() : T(whole);
        for (std::int64_t k = 0; k < n; ++k)
            out[k] = mask[k] >= t ? data[k] : T(0);
    }
}

// A new offline image with the source's parameters and the channel count
// given; none when the parameters cannot be copied (the status in st).
std::unique_ptr<SeqImageOfflineHeaderInResource> newHeaderInResource(BioImage& source, std::int32_t channels, int& st)
{
    auto image = std::make_unique<SeqImageOfflineHeaderInResource>();
    if ((st = image->copyParamsFrom(source)) != 0)
        return nullptr;
    image->setChannelCount(channels);
    return image;
}

} // namespace

std::int64_t reversedTypeMaximum(std::int64_t pixelType)
{
    switch (pixelType) {
    case kPixel12Bit: return 4095;
    case kPixel14Bit: return 16383;
    case kPixelU16: return 65535;
    case kPixelS16: return 32767;
    case kPixelU8: return 255;
    case kPixelS8: return 127;
    case kPixelS32: return 2147483647;
    default: return 0;
    }
}

std::int64_t dataFrameCountOf(const BioImage& image)
{
    return image.frameCount() - image.auxFrameCount() - image.trailingFrameCount();
}

// ---------------------------------------------------------------- F1/F2 split

std::unique_ptr<BioImage> makeSplitImage(BioImage& source, int* status)
{
    int ignored = 0;
    int& st = status ? *status : ignored;
    auto image = newHeaderInResource(source, 2, st);
    if (!image)
        return nullptr;
    const rectT<int> r = source.subRect(0);
    const std::int64_t W = std::abs(r.s.x), h = std::abs(r.s.y), half = W / 2;
    const vec2<std::int32_t> bin = source.binning;
    const rectT<int> binned(r.o.x, r.o.y, int(half), r.s.y);
    const rectT<int> unbinned(r.o.x * bin.x, r.o.y * bin.y, int(half) * bin.x, r.s.y * bin.y);
    image->setGeometryFromRect(binned, unbinned, bin);
    if ((st = image->allocateData()) != 0)
        return nullptr;

    const std::int64_t bpp = source.bytesPerPixel();
    const std::int64_t frames = std::min(source.frameCount(), image->frameCount());
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t z = 0; z < image->planeCount; ++z) {
            const auto* src = static_cast<const unsigned char*>(source.frameData(f, 0, 0, z));
            auto* f1 = static_cast<unsigned char*>(image->frameData(f, 0, 0, z));
            auto* f2 = static_cast<unsigned char*>(image->frameData(f, 1, 0, z));
            if (!src || !f1 || !f2)
                continue;  // an auxiliary frame holds one component only
            for (std::int64_t y = 0; y < h; ++y) {
                const unsigned char* row = src + y * W * bpp;
                std::memcpy(f1 + y * half * bpp, row, std::size_t(half * bpp));
                std::memcpy(f2 + y * half * bpp, row + half * bpp, std::size_t(half * bpp));
            }
        }
        copyFrameTime(source, f, *image, f);
    }
    image->setLoaded(true);
    return image;
}

int divideIntoF1F2(BioImage& source)
{
    if (source.wavelengthCount != 1)
        return 0;
    int st = 0;
    std::unique_ptr<BioImage> image = makeSplitImage(source, &st);
    if (!image)
        return kPassOn;  // the base handler takes the record
    return showNamed(std::move(image), shortDataId(source) + " f1/f2");
}

// ---------------------------------------------------------------- reversed image

bool reversePixelValues(BioImage& image)
{
    const int type = image.pixelType_();
    const std::int64_t V = reversedTypeMaximum(type);
    if (V == 0)
        return false;
    unsigned char* base = image.pixelBase();
    const std::int64_t held = std::min(image.loadedFrameCount(), image.allocatedFrames);
    const std::int64_t n = image.pixelsForFrames(held);
    if (base && n > 0)
        visitPixels(type, base, [&](const auto* p) {
            using T = std::remove_const_t<std::remove_pointer_t<decltype(p)>>;
            reverseAll(const_cast<T*>(p), n, V);
        });
    if (DisplayRangeRecord* r = image.displayRange) {
        const double low = r->dispMin, high = r->dispMax, lutLow = r->rangeMin, lutHigh = r->rangeMax;
        // The adjustable range turned around stays ordered, lowest first.
        r->rangeMin = double(V) - lutHigh;
        r->rangeMax = double(V) - lutLow;
        image.setDisplayRange(double(V) - low, double(V) - high);
    }
    return true;
}

std::unique_ptr<BioImage> makeReversedImage(BioImage& source, int* status)
{
    int ignored = 0;
    int& st = status ? *status : ignored;
    if (source.pixelType_() == kPixelFloat) {
        st = kPassOn;
        return nullptr;
    }
    auto image = std::make_unique<SeqImageOffline>(true);
    if ((st = image->copyDataFrom(source)) != 0)
        return nullptr;
    image->dataIdString(source.dataId().c_str(), false);
    image->exp_time = source.exp_time;
    image->exp_time_subsec = source.exp_time_subsec;
    image->refreshDisplayRecord();
    reversePixelValues(*image);
    return image;
}

int createReversedImage(BioImage& source)
{
    int st = 0;
    std::unique_ptr<BioImage> image = makeReversedImage(source, &st);
    if (!image)
        return st ? st : kStatusError;
    kv::host::Window* w = source.window();
    const std::string title = (w ? w->title() : source.shownTitle) + " rev";
    return showNamed(std::move(image), title);
}

// ---------------------------------------------------------------- cross mask

std::unique_ptr<BioImage> makeCrossMaskImage(BioImage& source, double threshold, int choice, int* status)
{
    int ignored = 0;
    int& st = status ? *status : ignored;
    auto image = newHeaderInResource(source, 1, st);
    if (!image || (st = image->allocateData()) != 0)
        return nullptr;
    const int dataChannel = choice == 1 ? 0 : 1, maskChannel = choice == 1 ? 1 : 0;
    const rectT<int> r = source.subRect(0);
    const std::int64_t n = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
    const int type = source.pixelType_();
    const std::int64_t frames = std::min(source.frameCount(), image->frameCount());
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t z = 0; z < image->planeCount; ++z) {
            const void* data = source.correctedFramePixels(f, dataChannel, 0, z, 0, false, nullptr);
            const void* mask = source.correctedFramePixels(f, maskChannel, 0, z, 1, false, nullptr);
            void* out = image->frameData(f, 0, 0, z);
            if (!data || !mask || !out)
                continue;
            visitPixels(type, data, [&](const auto* d) {
                using T = std::remove_const_t<std::remove_pointer_t<decltype(d)>>;
                maskPixels(static_cast<T*>(out), d, static_cast<const T*>(mask), n, threshold);
            });
        }
        copyFrameTime(source, f, *image, f);
    }
    image->setLoaded(true);
    return image;
}

int crossMaskCommand(BioImage& source)
{
    if (source.wavelengthCount < 2 || !crossMaskDialog())
        return kPassOn;
    CrossMaskChoice c;
    if (crossMaskDialog()(source, c) != 1)
        return kPassOn;  // Cancel: the base handler takes the record
    int st = 0;
    std::unique_ptr<BioImage> image = makeCrossMaskImage(source, c.threshold, c.choice, &st);
    if (!image)
        return kPassOn;
    return showNamed(std::move(image), shortDataId(source) + " crossmask");
}

// ---------------------------------------------------------------- float image

int floatImageCommand(BioImage& source)
{
    const std::int64_t D = dataFrameCountOf(source);
    if (D <= 0)
        return kStatusError;
    if (!floatImageDialog())
        return kPassOn;
    FloatImageRequest request;
    request.rangeShown = D != 1;
    request.firstFrame = source.auxFrameCount() + 1;
    request.lastFrame = long(source.frameCount() - source.trailingFrameCount());
    if (floatImageDialog()(source, request) != 1)
        return 0;
    std::int64_t first = source.currentFrame, last = source.currentFrame;
    if (request.rangeShown && request.choice != 1) {
        first = request.firstFrame - 1;
        last = request.lastFrame - 1;
    }
    return source.makeFloatImage(first, last);
}

int BioImage::makeFloatImage(std::int64_t firstFrame, std::int64_t lastFrame)
{
    int copied = 0;
    auto image = newHeaderInResource(*this, wavelengthCount, copied);
    if (!image)
        return copied;
    image->setPixelTypeAndRanges(kPixelFloat, true);
    for (DisplayRangeRecord& r : image->modeRanges)
        r.resetToPixelType(kPixelFloat);
    // The copy holds the values the source shows: it shows them as they are.
    // The source's display mode, display filter, outlier filters, display
    // averaging and registration already made them; applied again to the copy
    // (a ratio of the ratio, a filter of the filtered values) they would show
    // other numbers than the source's.
    image->setDisplayMode(0, false);
    image->displayFilter = 0;
    for (auto& f : image->outlierFilters)
        f.radius = 0;
    image->averageCount = 1;
    clearImageBufferSet(image->bufferSet);

    // The request kept inside the source's frames, first before last.
    const std::int64_t frames = frameCount();
    std::int64_t first = firstFrame < 0 ? currentFrame : firstFrame;
    std::int64_t last = lastFrame < 0 ? currentFrame : lastFrame;
    first = std::clamp<std::int64_t>(first, 0, frames - 1);
    last = std::clamp<std::int64_t>(last, 0, frames - 1);
    if (last < first)
        std::swap(first, last);
    // A float image has no auxiliary frames of its own: every frame is a data frame.
    image->expFlags = 0;
    image->firstF2 = image->lastF2 = 0;
    image->setChannelCount(std::clamp(displayChannelCount(first), 1, 2));
    image->setFrameCount(last - first + 1);
    image->currentFrame = 0;
    if (const int st = image->allocateData())
        return st;

    std::int64_t subPixels = 0;
    for (std::int64_t s = 0; s < subImageCount(); ++s)
        subPixels += std::int64_t(std::abs(subRect(s).s.x)) * std::abs(subRect(s).s.y);
    const auto [dataFirst, dataEnd] = dataFrameRange();
    heapT<float> buffer;
    std::vector<float> converted;
    for (std::int64_t m = first; m <= last; ++m) {
        copyFrameTime(*this, m, *image, m - first);
        const bool auxiliary = m < dataFirst || m >= dataEnd;
        const int panels = auxiliary ? 1 : displayChannelCount(m);
        const int channels = std::min(panels, int(image->wavelengthCount));
        for (int c = 0; c < channels; ++c) {
            auto* out = static_cast<float*>(image->frameData(m - first, c, 0, 0));
            if (!out)
                continue;
            std::int64_t written = 0;
            for (std::int64_t s = 0; s < subImageCount() && written < subPixels; ++s) {
                const std::int64_t count = std::int64_t(std::abs(subRect(s).s.x)) * std::abs(subRect(s).s.y);
                const void* values = nullptr;
                int type = 0;
                const std::int32_t mode = auxiliary ? 0 : displayMode();
                if (const int st = valueInDisplayMode(mode, m, s, c, &values, buffer, &type, true))
                    return st;  // the partial image goes with its pointer
                if (!values)
                    return kStatusError;
                if (type == kPixelFloat) {
                    std::memcpy(out + written, values, std::size_t(count) * sizeof(float));
                } else {
                    visitPixels(type, values, [&](const auto* p) {
                        for (std::int64_t k = 0; k < count; ++k)
                            out[written + k] = float(p[k]);
                    });
                }
                written += count;
            }
        }
    }
    image->setLoaded(true);
    image->exp_time = exp_time;
    image->exp_time_subsec = exp_time_subsec;
    image->dataIdString(data_id, true);

    // The source window's content, 30 points further out on every side.
    rectT<double> placement = resultPlacementBelowRight(*this, -30);
    placement.s.x += 60;
    placement.s.y += 60;
    const std::string title = image->dataId() + " float " + std::to_string(first + 1);
    BioImage* shown = image.get();
    const int st = shown->openImageWindow(true, &title, &placement, false, 0, false);
    if (st != 0)
        return st;
    shown->needsRender = 1;
    shown->setNeedsDisplayInRect(nullptr);
    if (adoptNewImage)
        adoptNewImage(std::move(image));
    return 0;
}

// ---------------------------------------------------------------- the commands

void installDerivedImageCommands()
{
    setImageCommandAction(31131, [](BioImage& im, messageT&) { return divideIntoF1F2(im); });
    setImageCommandAction(31132, [](BioImage& im, messageT&) { return createReversedImage(im); });
    setImageCommandAction(31127, [](BioImage& im, messageT&) { return crossMaskCommand(im); });
    setImageCommandAction(31130, [](BioImage& im, messageT&) { return floatImageCommand(im); });
}
