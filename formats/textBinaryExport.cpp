/*
 * Writes the displayed pixel values of a run of frames to a file, as tab-separated text or as raw
 * values. Each pass of the frame loop checks for cancellation, asks the image for that frame's
 * values and writes them to the replacement file. The first step to fail ends the loop with its
 * status, and commit is reached only when the status is still 0.
 */
#include "platform/byteOrder.h"
#include "formats/textBinaryExport.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "foundation/fileT.h"
#include "foundation/ReplacingFile.h"
#include "image/document/BioImage.h"
#include "platform/cancel.h"

namespace {

// One frame in the text layout.
template <class T>
void appendText(std::string& out, const T* p, std::int64_t width, std::int64_t height)
{
    // A float at its largest prints as 39 digits, a point and 6 decimals; with sign, separator and
    // closing zero that is 49 bytes.
    char buf[64];
    for (std::int64_t r = 0; r < height; ++r)
        for (std::int64_t c = 0; c < width; ++c) {
            const char end = c + 1 == width ? '\n' : '\t';
            const T v = p[r * width + c];
            int n;
            if constexpr (std::is_floating_point_v<T>)
                n = std::snprintf(buf, sizeof buf, "%f%c", double(v), end);
            else
                n = std::snprintf(buf, sizeof buf, "%d%c", int(v), end);
            out.append(buf, std::size_t(n));
        }
}

} // namespace

int exportTextOrBinary(BioImage& img, fileT& target, bool text, std::int64_t firstFrame, std::int64_t lastFrame,
                       int* dataType, bool modification)
{
    ReplacingFile out;
    if (kvStatus st = out.open(target))
        return int(st);
    const rectT<int> r = img.subRect(0);
    const std::int64_t width = std::abs(r.s.x), height = std::abs(r.s.y);
    const std::int32_t mode = img.displayMode();
    kvStatus status = 0;
    heapT<float> floats;
    std::string line;
    for (std::int64_t f = firstFrame; f <= lastFrame && status == 0; ++f) {
        if (kv::cancelRequested()) {
            status = kStatusCancelled;
            break;
        }
        const void* pixels = nullptr;
        int type = img.pixelType_();
        // The display mode decides: a stored channel's plane, the computed image, or 266.
        const bool computed = BioImage::isComputedDisplayMode(mode, true);
        if (int st = img.valueInDisplayMode(mode, f, 0, img.selectedDisplayChannel, &pixels, floats, &type,
                                            modification)) {
            status = st;
            break;
        }
        // Settled before the write, because the type code decides how visitPixels and
        // bytesPerPixelOfType treat the buffer.
        if (computed)
            type = 6;
        if (!pixels) {
            status = kStatusError;
            break;
        }
        // Stays untouched when no frame gets this far, as with an empty range.
        if (dataType)
            *dataType = type;
        if (text) {
            line.clear();
            visitPixels(type, pixels, [&](auto* p) { appendText(line, p, width, height); });
            status = out.fork().write(std::int64_t(line.size()), line.data());
        } else {
            status = out.fork().write(width * height * bytesPerPixelOfType(type), pixels);
        }
    }
    if (status != 0)
        return int(status);
    // An empty frame range also arrives here with status 0 and commits a file without values.
    return int(out.commit(kv::fourCharCode("keLv"), text ? kv::fourCharCode("TEXT") : kv::fourCharCode("????")));
}
