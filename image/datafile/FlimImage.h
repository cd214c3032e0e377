#pragma once
// The FLIM store of an image as its data block keeps it: blocks of photon
// arrival-time data, a start index per stored pixel (of its first entry) and,
// with more than one block, a block number per stored pixel.
#include <cstdint>
#include <vector>

class BioImage;

struct FlimImage {
    bool startIndicesDerivable = true; // the start indices follow from the pixel values
    std::vector<std::vector<std::uint8_t>> blocks;
    std::vector<std::uint32_t> startIndices;
    std::vector<std::uint16_t> blockNumbers;

    // Empties the blocks and sizes both per-pixel arrays to the image's stored pixels.
    void reset(const BioImage& image);
    // The start indices as the running sum of the pixel values (the photon counts).
    // The sum runs in 64 bits; an image whose photons reach past the 32-bit index
    // is refused with 270 (the index then stays empty).
    int rebuildStartIndices(const BioImage& image);
};
