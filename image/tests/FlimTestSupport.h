#pragma once
// Photon data for the FLIM tests: arrival times packed as the photon blocks
// store them, one block, a start index per stored pixel.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Pref.h"
#include "image/document/FlimImage.h"

namespace flimtesting {

// Arrival times (bins 1-4095) as their 12-bit codes (4095 - time), two
// records in three bytes: an even record in bits 0-11 of the little-endian
// word at its byte, an odd one in bits 4-15.
inline std::vector<unsigned char> packTimes(const std::vector<int>& times)
{
    std::vector<unsigned char> bytes(times.size() * 3 / 2 + 2, 0);
    for (std::size_t j = 0; j < times.size(); ++j) {
        const unsigned code = unsigned(4095 - times[j]);
        const std::size_t at = j + j / 2;
        if (j % 2 == 0) {
            bytes[at] = std::uint8_t(code);
            bytes[at + 1] = std::uint8_t((bytes[at + 1] & 0xF0) | (code >> 8));
        } else {
            bytes[at] = std::uint8_t((bytes[at] & 0x0F) | ((code & 0x0F) << 4));
            bytes[at + 1] = std::uint8_t(code >> 4);
        }
    }
    return bytes;
}

// FLIM data holding each stored pixel's arrival times, pixel after pixel, in one block.
inline std::shared_ptr<FlimImage> storeOf(const std::vector<std::vector<int>>& perPixel)
{
    auto store = std::make_shared<FlimImage>();
    std::vector<int> all;
    store->startIndices.assign(perPixel.size(), 0);
    for (std::size_t i = 0; i < perPixel.size(); ++i) {
        store->startIndices[i] = std::uint32_t(all.size());
        all.insert(all.end(), perPixel[i].begin(), perPixel[i].end());
    }
    store->blocks.push_back(packTimes(all));
    return store;
}

// Preferences for the time of a test holding the fit window of the FLIM
// options dialog's defaults: from 1 ns to 10 ns after the peak.
class FitWindowPreferences {
public:
    explicit FitWindowPreferences(double fromNs = 1, double toNs = 10) : previous_(PrefStore::current())
    {
        store_.setPref(kv::Value::dictionary());
        PrefStore::setCurrent(&store_);
        Pref(kv::Value("FlimOptionOffsetFromPeakNs")).setValue(kv::Value(fromNs));
        Pref(kv::Value("FlimOptionFitRangeFromPeakNs")).setValue(kv::Value(toNs));
    }
    ~FitWindowPreferences() { PrefStore::setCurrent(previous_); }
    FitWindowPreferences(const FitWindowPreferences&) = delete;
    FitWindowPreferences& operator=(const FitWindowPreferences&) = delete;

private:
    PrefStore store_;
    PrefStore* previous_;
};

} // namespace flimtesting
