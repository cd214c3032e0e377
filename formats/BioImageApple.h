#pragma once
// An image decoded by the system's image classes (PNG, JPEG, BMP, GIF, WebP
// and the other kinds the toolkit's plug-ins read): one frame, one plane, grey
// as one channel and colour as red, green and blue, at the pixel type of the
// bitmap's sample depth. The decoder is installed by the user interface;
// headless there is none and no file is taken. The PDF page image and the
// pictures of Office documents derive from it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/BioImageExternalFormat.h"

// One bitmap representation of a decoded picture, described as the system's
// bitmap classes describe theirs.
struct SystemBitmap {
    int bitsPerPixel = 0;        // of one pixel of a meshed bitmap (three samples count as four)
    int samplesPerPixel = 0;     // colour samples plus alpha
    std::int64_t bytesPerRow = 0;
    std::int64_t bytesPerPlane = 0;  // one plane: rows x bytesPerRow
    bool planar = false;         // one plane per sample, else samples meshed per pixel
    bool alphaFirst = false;     // four samples with alpha before the colours
    std::vector<std::uint8_t> data;  // the planes one after another; samples in native byte order
};

// A decoded picture: its bitmap representations, or, for a picture with none
// (vector drawings), a drawing of it as 8-bit red, green, blue, alpha bytes.
struct SystemImage {
    std::vector<SystemBitmap> bitmaps;
    double width = 0, height = 0;  // the picture's size in points
    std::function<bool(int width, int height, std::vector<std::uint8_t>& rgba)> render;
};

// Decodes the file: 0 with the picture in out; 266 with the reason stored for
// a picture the system reads that is too large to be taken (naming its size);
// 256 when it is not a picture the system reads, or cannot be decoded.
using SystemImageDecoder = std::function<kvStatus(const std::string& path, SystemImage& out)>;
// Decodes bytes held in memory (a picture inside a container file).
using SystemImageDataDecoder = std::function<bool(const std::vector<std::uint8_t>& bytes, SystemImage& out)>;
void setSystemImageDecoder(SystemImageDecoder decoder, SystemImageDataDecoder dataDecoder = {});
const SystemImageDecoder& systemImageDecoder();
const SystemImageDataDecoder& systemImageDataDecoder();

// The pixel type of a bitmap's bits per sample: 1 up to 8, 4 up to 12, 5 up to
// 14, 2 up to 16 and 6 (float) above.
std::uint32_t pixelTypeForBitsPerSample(int bitsPerSample);

class BioImageApple : public BioImageExternalFormat {
public:
    BioImageApple();
    ~BioImageApple() override;

    // The first bitmap of the picture, or a drawing of it at its size rounded
    // up as three 8-bit channels; 256 without a picture, else the set-up's status.
    int readImage(const SystemImage* image, const std::string& name);
    // One bitmap: width = bytes per row / bytes per pixel, height = bytes per
    // plane / bytes per row; 256 for a layout the copy cannot take.
    int readBitmap(const SystemBitmap& bitmap, const std::string& name);
    // Display mode, colour tables and ranges once the pixels are in, and the
    // window fitted to the frame when it is open.
    void finishSetup();

protected:
    // A one-frame image of three 8-bit channels from red, green, blue, alpha
    // bytes (alpha dropped); the set-up's status, 256 for too few bytes.
    int setupFromRgba(const std::vector<std::uint8_t>& rgba, int width, int height, const std::string& name);
};
