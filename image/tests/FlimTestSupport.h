#pragma once
// Photon data for the FLIM tests: arrival times packed as the photon blocks
// store them, one block, a start index per stored pixel.
#include <cstring>
#include <memory>
#include <vector>

#include "image/pixels/FlimPhotons.h"

namespace flimtesting {

// Arrival times (0-4095) as 12-bit complements, two entries in three bytes.
inline std::vector<unsigned char> packTimes(const std::vector<int>& times)
{
    std::vector<unsigned char> bytes(times.size() * 3 / 2 + 2, 0);
    for (std::size_t j = 0; j < times.size(); ++j) {
        const unsigned field = unsigned(4095 - times[j]);
        const std::size_t at = j + j / 2;
        if (j % 2 == 0) {
            bytes[at] = std::uint8_t(field >> 4);
            bytes[at + 1] = std::uint8_t((bytes[at + 1] & 0x0F) | ((field & 0x0F) << 4));
        } else {
            bytes[at] = std::uint8_t((bytes[at] & 0xF0) | (field >> 8));
            bytes[at + 1] = std::uint8_t(field);
        }
    }
    return bytes;
}

// A store holding each stored pixel's arrival times, pixel after pixel.
inline std::unique_ptr<FlimPhotonStore> storeOf(const std::vector<std::vector<int>>& perPixel)
{
    auto store = std::make_unique<FlimPhotonStore>();
    std::vector<int> all;
    store->startIndex.allocate(std::int64_t(perPixel.size()), true);
    for (std::size_t i = 0; i < perPixel.size(); ++i) {
        store->startIndex[std::int64_t(i)] = std::int32_t(all.size());
        all.insert(all.end(), perPixel[i].begin(), perPixel[i].end());
    }
    const std::vector<unsigned char> bytes = packTimes(all);
    heapT<unsigned char>* b = store->blocks.addNew();
    b->allocate(std::int64_t(bytes.size()), true);
    std::memcpy(b->data(), bytes.data(), bytes.size());
    return store;
}

} // namespace flimtesting
