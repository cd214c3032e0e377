#pragma once
// The limit of the memory a decoded picture may take, the same on every road
// a picture is read by (picture files, the pictures a layout stores, the
// clipboard), set once for the whole process at start, and the size PDF
// pages are drawn at. Free of Qt headers, so that tools without windows can
// set it too, and model code can size a page.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/memoryInfo.h"

namespace kv::qt {

// The most a decoded picture may take, in megabytes: a picture of 32768 pixels
// a side at four bytes a pixel, the largest one the program shows or writes.
inline constexpr int kMostPictureMegabytes = 4096;

// Sets kMostPictureMegabytes as the allocation limit of every image reader of
// the process (Qt's own default refuses pictures above 128 MB), and hooks the
// toolkit's messages so that a picture its decoder warns about is taken as
// cut (readPicture). Called at start.
void setPictureReadingLimit();

// Whether a picture of decodedBytes fits the memory at hand: decoded and
// copied once, within the free and inactive memory. True when the figures
// cannot be read.
inline bool pictureFitsInMemory(std::int64_t decodedBytes)
{
    const std::optional<std::uint64_t> available = MemoryInfo::current().freeAndInactiveBytes();
    return !available || std::uint64_t(std::max<std::int64_t>(0, decodedBytes)) * 2 <= *available;
}

// Whether sourceBytes coded bytes can hold a picture of decodedBytes once
// decoded and storedBytes at the depth it is stored in: above 64 MB decoded, a
// picture's stored bytes may be at most 1024 times its coded bytes (deflate
// stays below 1032:1, and real pictures compress far less), so that a header
// that lies about its size is not believed. The same rule for the frames of a
// movie, against the bytes of its file.
inline bool pictureJustifiedBy(std::int64_t decodedBytes, std::int64_t storedBytes, std::int64_t sourceBytes)
{
    constexpr std::int64_t checkFrom = std::int64_t(64) << 20, mostRatio = 1024;
    return decodedBytes <= checkFrom || storedBytes / mostRatio <= sourceBytes;
}

// The most pixels a side a PDF page is drawn at to be shown, in an image
// window or on a layout: a page that large is a poster, not a figure panel,
// and a larger one is drawn at a lower resolution.
inline constexpr int kMostDrawnPageSide = 8192;

// The pixels a point a page of width x height points is drawn at when asked
// for pixelsPerPoint: lowered so that neither side exceeds kMostDrawnPageSide.
inline double drawnPageScale(double width, double height, double pixelsPerPoint)
{
    const double side = std::max(width, height) * pixelsPerPoint;
    return side > kMostDrawnPageSide ? pixelsPerPoint * kMostDrawnPageSide / side : pixelsPerPoint;
}

} // namespace kv::qt
