// Z-compression: the maximum of every pixel over the planes of a frame.
#include <cmath>
#include <cstring>

#include "image/tools/ResultImage.h"

namespace {

// Raises every out[k] to src[k] where src[k] is greater (a NaN never wins).
template <class T>
void raiseToMaximum(T* out, const T* src, std::int64_t n)
{
    for (std::int64_t k = 0; k < n; ++k)
        if (src[k] > out[k])
            out[k] = src[k];
}

// The file name without its extension.
std::string baseName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

int BioImage::zCompress()
{
    const std::int64_t f = currentFrame;
    const std::int64_t planes = planeCount;
    const rectT<int> first = subRect(0);
    const std::int64_t n = std::int64_t(std::abs(first.s.x)) * std::abs(first.s.y);

    std::unique_ptr<BioImage> result = makeOfflineImage();
    int st = result->copyParamsFrom(*this);
    result->dataIdString(data_id, true);
    // The copied parameters carry the source window's place; the result opens
    // where a new window goes, not over its source.
    result->windowFrame = BioImage::defaultWindowFrame();
    result->setFrameCount(1);
    result->planeCount = 1;
    result->currentZ = 0;
    if (st == 0)
        st = result->allocateData();
    // Without pixels there is nothing to project into: the new image is dropped.
    if (st != 0)
        return st;

    const int channels = frameComponents(f);
    const int type = pixelType_();
    const std::size_t outBytes = std::size_t(result->pixelsPerFrame() * result->bytesPerPixel());
    const std::string title = baseName(fileName()) + " zcompress";
    BioImage* shown = result.get();
    for (int c = channels - 1; c >= 0; --c) {
        void* out = shown->frameData(0, c, 0, 0);
        if (!out)
            continue;
        std::memset(out, 0, outBytes);
        for (std::int64_t z = 0; z < planes; ++z) {
            const void* src = correctedFramePixels(f, c, 0, z);
            if (!src)
                continue;  // a plane that cannot be read adds nothing
            visitPixels(type, src, [&](const auto* s) {
                using T = std::remove_const_t<std::remove_pointer_t<decltype(s)>>;
                raiseToMaximum(static_cast<T*>(out), s, n);
            });
        }
        shown->setLoaded(true);
        if (result) {
            showResultImage(std::move(result), title, nullptr);
        } else {
            shown->openImageWindow(true, &title, nullptr, false, 0, false);
            shown->needsRender = 1;
            shown->setNeedsDisplayInRect(nullptr);
        }
    }
    // The maxima lie above most of the source plane's values: the new image
    // starts from a display range of its own pixels, not its source's.
    if (!result) {
        shown->fitDisplayRange(true, 0, -1, false);
        shown->needsRender = 1;
        shown->setNeedsDisplayInRect(nullptr);
    }
    return 0;  // with no channel to project the new image is dropped unshown
}
