#pragma once
// The background load of a TIFF image's planes. One load writes into an image
// at a time: it runs on a thread of its own with readers (descriptors) of its
// own and touches only the pixel storage, the frame-time table and the
// loaded-frame count, through targets taken before it starts. The image's
// loader semaphore tells its end to everything that waits for it (a new
// allocation, releasing the data, destruction); the image's stop flag ends it
// early.
#include <cstdint>
#include <functional>
#include <vector>

class BioImage;

// Where the planes of an image go, in bytes from the first pixel.
struct PlaneTargets {
    unsigned char* base = nullptr;
    std::int64_t bytes = 0;
    std::int32_t* times = nullptr;  // the frame-time table, one entry per frame
    std::int64_t frames = 0, channels = 0, zPlanes = 0;
    std::int64_t width = 0, height = 0, bytesPerPixel = 0;
    std::vector<std::int64_t> offsets;  // (t, c, z) at (t x zPlanes + z) x channels + c

    // The targets of the image's current geometry and storage (channels up to
    // the image's channel count, sub-image 0).
    static PlaneTargets of(BioImage& image);
    // The first byte of a plane; none outside the image or its storage.
    unsigned char* plane(std::int64_t t, std::int64_t c, std::int64_t z) const;
    // The time entry of frame t; none outside.
    std::int32_t* time(std::int64_t t) const { return times && t >= 0 && t < frames ? times + t : nullptr; }
};

// Starts body on a thread of its own as the image's background load, after the
// load before it (if any) has ended. The image's loaded-frame count is 0 when
// body starts; body raises it. When body returns: with the stop flag set the
// count becomes -1 (the storage is being released or replaced); after
// loadFailed the count stays where the load ended; the loader semaphore is
// signalled last.
void startPlaneLoad(BioImage& image, std::function<void()> body);

// Whether the image's stop flag is set (a new allocation, release or destruction waits).
bool planeLoadStopped(const BioImage& image);
