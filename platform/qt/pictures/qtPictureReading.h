#pragma once
// Reading pictures with Qt's image readers, the same way on every road (picture
// files, the pictures a layout stores, the clipboard): within the process's one
// limit (pictureReadingLimit.h) and the memory at hand, with the cause named
// when a picture cannot be read.
#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/pictures/pictureReadingLimit.h"

class QIODevice;
class QImageReader;

namespace kv::qt {

// The bytes of a picture of size decoded at bytesPerPixel (0 for no size).
std::int64_t decodedPictureBytes(QSize size, int bytesPerPixel = 4);

// The size of the picture reader is about to decode, as its header states:
// the reader's, and for a GIF its logical screen (which Qt decodes every
// frame at, whatever the frames' own sizes); invalid when neither is known.
QSize statedPictureSize(QImageReader& reader);

// The sample precision a JPEG's frame header gives (8, 12, 16), read from the
// start of the device; 0 when its bytes are no JPEG or give no frame header.
int jpegSamplePrecision(QIODevice* device);

// Why the picture of reader is of a kind this program does not decode,
// though its reader takes it: "it is a 12-bit JPEG, which this program does
// not read (it reads 8-bit JPEGs)" (the system's JPEG decoder is built for
// 8-bit samples); empty otherwise.
std::string pictureKindFault(QImageReader& reader);

// Why the picture reader is about to decode from sourceBytes coded bytes
// cannot be decoded here, from its header: "it is 30000 x 30000 pixels, 3433
// MB once decoded, more than the memory free for it", "... more than the 4096
// MB a picture may take", or "its header gives 30000 x 30000 pixels, more
// than its 82 bytes can hold"; empty when it fits, or when the header gives
// no size (statedPictureSize: the decoder then finds the size as it goes,
// within the process's limit). A kind it does not decode (pictureKindFault)
// is said first.
std::string pictureSizeFault(QImageReader& reader, std::int64_t sourceBytes);

// Reads the picture of reader (from sourceBytes coded bytes) into out; on
// failure, why, as pictureSizeFault says or "it is cut or damaged" (empty on
// success). A picture its decoder warns of lost data in (data that ends early
// or does not decode) is cut or damaged too, though the decoder gives its start.
// Reading a picture that way needs the message hook setPictureReadingLimit
// installs.
// cut, when given, tells whether the decoder gave a picture it warned about.
std::string readPicture(QImageReader& reader, std::int64_t sourceBytes, QImage& out, bool* cut = nullptr);

// Draws a picture of width x height pixels into rgba (red, green, blue and
// alpha, a byte each, rows packed) band by band: drawRows(top, rows) draws
// rows top .. top + rows - 1 (a smaller picture leaves the rest white). So a
// large page held drawn takes its one copy and a band, not the copies of its
// conversions. False when a band cannot be drawn or the memory cannot hold
// the picture.
bool drawByRows(int width, int height, const std::function<QImage(int top, int rows)>& drawRows,
                std::vector<std::uint8_t>& rgba);

} // namespace kv::qt
