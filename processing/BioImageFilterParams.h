#pragma once
// The image filter parameter dictionary: its defaults, the dictionary shared by
// all images under the preference "BioImageDigitalFilterParams" (missing keys
// filled from the older settings), and the clamping of the bin factors to an
// image. A filter run takes its own copy of the dictionary as an argument, so
// a preview that installs other settings for a while cannot change it.
#include <cstdint>

#include "containers/geometry.h"
#include "platform/value.h"

class BioImage;

struct BioImageFilterParams {
    // A new dictionary of the default values.
    static kv::Value defaultParam();
    // The stored dictionary with every missing key filled in (and stored).
    static kv::Value sharedParam();
    // Stores d as the shared dictionary.
    static void setSharedParam(const kv::Value& d);
    // Clamps "binx" and "biny" of param to 1 .. the image's frame size in binned
    // pixels, writes them back and returns them.
    static vec2<std::int32_t> adjustBin(kv::Value& param, const BioImage& image);
};
