#pragma once
// The plane masks of an image: one bit per pixel, set = masked (left out of
// measurements and exports), one bit plane per sub-image of a frame, shared by
// every frame, channel and z position. They live in the image's pixelMasks;
// BioImage::Mask is the set of operations on them.
//
// Plane n of w x h pixels has floor(w h / 8) + 4 bytes; pixel (x, y) is bit
// (i mod 8) of byte (i div 8), i = y w + x, least significant bit first; the
// bytes after the last pixel's byte are spare and kept. A sparse image (a list
// of selected pixels) has floor(count / 8) + 4 bytes in plane 0 and 4 in every
// other plane.
//
// Parameter-file block 22 ("image mask parameters"), little-endian: int32
// version 1, int32 plane count P, then per plane int32 byte count B and B bytes
// (framed by the usual length and id words).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "containers/matT.h"
#include "image/document/BioImage.h"

struct BioImage::Mask {
    BioImage* owner;

    explicit Mask(BioImage& image) : owner(&image) {}

    refsT<heapT<unsigned char>>& planeMasks() const { return owner->pixelMasks; }

    // Planes of a frame and their pixel width and height (a sparse image's
    // plane 0 is its pixel list as one row; its other planes have no pixels).
    std::int64_t planeCount() const;
    vec2<std::int64_t> planeSize(std::int64_t n) const;
    std::int64_t planePixels(std::int64_t n) const { const auto s = planeSize(n); return s.x * s.y; }
    std::int64_t planeByteSize(std::int64_t n) const { return planePixels(n) / 8 + 4; }

    // One mask per plane, each of its byte size (new bytes cleared, masks that
    // have the size keep their bits); the first failing resize's status.
    std::int64_t ensure();
    // Appends block 22 (frame included) to out.
    void writeParamBlock(std::vector<std::uint8_t>& out) const;
    // Reads a block 22 payload (after its 8-byte frame). 256 when it is short or
    // a mask's byte count does not fit its plane (nothing is allocated for it;
    // the masks read before stay); a newer version is ignored (0). The masks are
    // then checked against the image, and all dropped when they do not fit.
    std::int64_t readParamBlock(const std::uint8_t* p, std::size_t n);
    // Every plane's bit i = (pixel i <= threshold) for the plane's pixels of the
    // frame, channel and z, the threshold compared in the pixel type.
    std::int64_t thresholdPlanes(std::int64_t frame, int channel, std::int64_t z, double threshold);
    // Grows (every set pixel sets the box around it) or shrinks (every clear
    // pixel clears the box around it) each plane by a box of sizeX x sizeY pixels.
    void growOrShrink(bool grow, double sizeX, double sizeY);
    void clearAll();
    // Copies sub-image 0's rows from a packed bit matrix (LSB first per byte,
    // rows its row stride of bytes apart) into plane 0; 256 when it is too small.
    std::int64_t copyFromBitMatrix(const matT<unsigned char>& bits);
    // Plane 0 becomes the largest 4-connected particle of the packed bit matrix;
    // unchanged when it has none.
    std::int64_t keepLargestParticle(const matT<unsigned char>& bits);
    // Masks all of plane 0 but a band of the given widths (binned pixels) along
    // the outlines of the sequence's ROIs at the current frame; 270 for an image
    // that is not a sequence, 0 without ROIs (nothing changes).
    std::int64_t unmaskRoiEdges(double widthX, double widthY);
    // Plane 0's mask (the masks made first when there are none) with every byte
    // set to value; null with status set when it cannot be had.
    heapT<unsigned char>* firstPlaneFilled(std::uint8_t value, std::int64_t& status);
    // Set bits over all planes, exactly the pixel bits of each.
    std::int64_t maskedPixelCount() const;
    // After every change: caches and view redrawn, parameters marked modified.
    void changed();

};

// Copies count bits from src (from bit srcBit) to dst (from bit dstBit); bits
// are numbered from the least significant bit of each byte.
void copyBits(std::uint8_t* dst, std::int64_t dstBit, const std::uint8_t* src, std::int64_t srcBit,
              std::int64_t count);
