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
// Whether a picture of decodedBytes fits the memory at hand: decoded and
// copied once, within the free and inactive memory. True when the figures
// cannot be read.
bool pictureFitsInMemory(std::int64_t decodedBytes);

// Why the picture reader is about to decode cannot be decoded here, from its
// header: "it is 30000 x 30000 pixels, 3433 MB once decoded, more than the memory
// free for it" or "... more than the 4096 MB a picture may take"; empty when
// it fits, or when the header gives no size.
std::string pictureSizeFault(QImageReader& reader);

// Reads the picture of reader into out; on failure, why, as pictureSizeFault
// says or "it is cut or damaged" (empty on success).
std::string readPicture(QImageReader& reader, QImage& out);

} // namespace kv::qt
