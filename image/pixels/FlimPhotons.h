#pragma once
// Photon arrival times of a FLIM image: per stored pixel the start of its
// entries in one of the photon blocks. A block packs 12-bit entries two into
// three bytes; entry j starts at byte j + j / 2 and holds the complement of the
// arrival-time channel (t = 4095 - field).
#include <cstdint>

#include "containers/heapT.h"
#include "containers/refsT.h"

struct FlimPhotonStore {
    std::int32_t gateMin = 0;
    std::int32_t gateMax = 4095;
    refsT<heapT<unsigned char>> blocks{0, 100};
    heapT<std::int32_t> startIndex;      // per stored pixel
    heapT<std::uint16_t> blockNumber;    // per stored pixel: 0 and 1 the first block, k block k - 1
    std::uint8_t gateChanged = 0;

    // Whether the gate is narrower than the full range of channels.
    bool gateActive() const { return gateMin >= 1 || gateMax < 4095; }
};

// The photons of stored pixel i (photonCount of them) whose arrival time lies
// inside minimum..maximum. Entries are read only inside the pixel's block.
std::int64_t countGatedPhotons(const FlimPhotonStore& store, std::int64_t i, std::int64_t photonCount,
                               std::int64_t minimum, std::int64_t maximum);

// Copies sub-image pixels (w x h of bytesPerPixel each), writing 0 where the
// mask bit is set (bit k of byte k / 8 for pixel k, rows running on).
void copyMaskedSubImage(const void* source, void* destination, std::int64_t w, std::int64_t h, int bytesPerPixel,
                        const unsigned char* mask, std::int64_t maskBytes);
