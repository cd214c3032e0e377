#include "formats/czi/CziToNifti.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "formats/czi/BioImageZeissCZI.h"
#include "formats/nifti/NiftiExport.h"
#include "platform/dispatch.h"
#include "platform/format.h"
#include "platform/status.h"

namespace {

// The user's sentence for a status; the stored text for 266.
std::string reasonOf(int status)
{
    if (status == kStatusCancelled)
        return "aborted";
    if (status != kStatusMessageStored)
        errorCodeToMessage(status);
    std::string text = lastErrorMessage();
    return text.empty() ? kv::format("error %@", status) : text;
}

std::string fileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string niftiPathForCzi(const std::string& source, const std::string& extension)
{
    const std::size_t slash = source.find_last_of('/');
    const std::size_t dot = source.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? source.substr(0, dot) : source) + "." + extension;
}

CziNiftiResult convertCziToNifti(const std::string& source, const CziNiftiOptions& options, std::uint8_t* abortFlag,
                                 const std::function<void(double)>& advance)
{
    CziNiftiResult result;
    result.source = source;
    result.target = niftiPathForCzi(source, options.extension);
    BioImageZeissCZI image;
    image.setFilePath(source);
    if (const int st = image.initWithURL(source)) {
        result.status = st;
        result.reason = reasonOf(st);
        return result;
    }
    image.describeWithoutPixels();

    // One frame of the readout region (three planes for colour files), sized
    // from the reader's checked extents in 64-bit arithmetic.
    const rectT<int> region = image.fullResolutionFrameRect();
    const std::size_t frameBytes = image.readoutPlaneBytes();
    const std::size_t planeBytes = image.colourPlanes() ? frameBytes / 3 : frameBytes;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(frameBytes);
    } catch (const std::bad_alloc&) {
        result.status = kMacMemFullErr;
        result.reason = reasonOf(result.status);
        return result;
    }

    // The writer asks for each (frame, channel, plane) once: progress moves
    // every hundredth of them.
    const std::int64_t total =
        std::max<std::int64_t>(1, image.frameCount()) * std::max<std::int64_t>(1, image.wavelengthCount) *
        std::max<std::int64_t>(1, image.planeCount);
    const std::int64_t step = std::max<std::int64_t>(1, total / 100);
    std::int64_t calls = 0;
    std::int64_t readFrame = -1, readPlane = -1;
    std::string failure;
    const BioImage::PlaneProvider provider = [&](std::int64_t frame, int channel, std::int64_t plane) -> const void* {
        if (image.colourPlanes()) {
            // one read gives the three colour planes of (frame, plane)
            if (frame != readFrame || plane != readPlane) {
                std::fill(buffer.begin(), buffer.end(), std::uint8_t(0));
                image.readPlane(buffer.data(), std::int32_t(frame), std::int32_t(plane), 0, region, true, &failure);
                readFrame = frame;
                readPlane = plane;
            }
        } else {
            std::fill(buffer.begin(), buffer.end(), std::uint8_t(0));
            image.readPlane(buffer.data(), std::int32_t(frame), std::int32_t(plane), channel, region, true, &failure);
        }
        if (++calls % step == 0 && advance)
            advance(double(step) / double(total));
        if (!failure.empty())
            return nullptr;  // a damaged sub-block fails the file rather than writing part of a volume
        return buffer.data() + (image.colourPlanes() ? std::size_t(std::clamp(channel, 0, 2)) * planeBytes : 0);
    };
    const std::string target = result.target;
    result.status = BioImage::exportNifti(image, provider, &target, abortFlag, std::max(1, options.bin), true,
                                          nullptr, false, false, false, options.inversionFlags,
                                          options.rotationFlags);
    if (result.status != 0)
        result.reason = failure.empty() ? reasonOf(result.status) : failure;
    else if (advance && calls % step != 0)
        advance(double(calls % step) / double(total));
    return result;
}

std::vector<CziNiftiResult> convertCziFilesToNifti(const std::vector<std::string>& sources,
                                                   const CziNiftiOptions& options, std::uint8_t* abortFlag,
                                                   const std::function<void(double)>& advance)
{
    std::vector<CziNiftiResult> results(sources.size());
    const double share = sources.empty() ? 0 : 1.0 / double(sources.size());
    const std::function<void(double)> scaled = [&](double part) {
        if (advance)
            advance(part * share);
    };
    kv::dispatch::parallelFor(sources.size(), [&](std::size_t i) {
        results[i] = convertCziToNifti(sources[i], options, abortFlag, scaled);
    });
    return results;
}

std::string cziNiftiSummary(const std::vector<CziNiftiResult>& results)
{
    std::string failed, aborted;
    for (const CziNiftiResult& r : results) {
        if (r.status == 0)
            continue;
        if (r.status == kStatusCancelled)
            aborted += "\n\"" + fileName(r.source) + "\"";
        else
            failed += "\n\"" + fileName(r.source) + "\": " + r.reason;
    }
    std::string text;
    if (!failed.empty())
        text = "These files were not converted:" + failed;
    if (!aborted.empty())
        text += std::string(text.empty() ? "" : "\n\n") + "The conversion was aborted; not written:" + aborted;
    return text;
}
