#pragma once
// Reading pictures with Qt's image readers, the same way on every road (picture
// files, the pictures a layout stores, the clipboard): within the process's one
// limit (pictureReadingLimit.h) and the memory at hand, with the cause named
// when a picture cannot be read.
#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>

#include "platform/qt/pictures/pictureReadingLimit.h"

class QImageReader;

namespace kv::qt {

// The bytes of a picture of size decoded at bytesPerPixel (0 for no size).
std::int64_t decodedPictureBytes(QSize size, int bytesPerPixel = 4);

// Whether sourceBytes coded bytes can hold a picture of decodedBytes: above
// 64 MB a picture may be at most 1024 times its coded bytes (deflate stays
// below 1032:1, and real pictures compress far less), so that a header that
// lies about its size is not believed.
bool pictureJustifiedBy(std::int64_t decodedBytes, std::int64_t sourceBytes);

// The size of the picture reader is about to decode, as its header states:
// the reader's, and for a GIF its logical screen (which Qt decodes every
// frame at, whatever the frames' own sizes); invalid when neither is known.
QSize statedPictureSize(QImageReader& reader);

// Why the picture reader is about to decode from sourceBytes coded bytes
// cannot be decoded here, from its header: "it is 30000 x 30000 pixels, 3433
// MB once decoded, more than the memory free for it", "... more than the 4096
// MB a picture may take", or "its header gives 30000 x 30000 pixels, more
// than its 82 bytes can hold"; empty when it fits, or when the header gives
// no size (statedPictureSize: the decoder then finds the size as it goes,
// within the process's limit).
std::string pictureSizeFault(QImageReader& reader, std::int64_t sourceBytes);

// Reads the picture of reader (from sourceBytes coded bytes) into out; on
// failure, why, as pictureSizeFault says or "it is cut or damaged" (empty on
// success).
std::string readPicture(QImageReader& reader, std::int64_t sourceBytes, QImage& out);

} // namespace kv::qt
