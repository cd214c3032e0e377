/*
 * Works out where each plane of an image lies in its storage, and runs a loader body on a detached
 * thread. PlaneTargets::of takes a snapshot of geometry and offsets, so plane can answer from that
 * alone. startPlaneLoad lets one load at a time use the image: it stops and waits for the previous
 * one, resets the shared state, then starts the next.
 */
#include "formats/tiffBackgroundLoad.h"

#include <thread>

#include "image/document/BioImage.h"

PlaneTargets PlaneTargets::of(BioImage& image)
{
    PlaneTargets t;
    t.base = image.pixelBase();
    const std::int64_t total = image.elopDatabuf.count();
    // Leaves out 4 bytes per allocated frame, the size of one time entry: 1000 bytes with 10
    // frames give 960 for pixels.
    t.bytes = t.base ? total - 4 * image.allocatedFrames : 0;
    t.times = image.frameTimeEntry(0);
    t.frames = std::min(image.frameCount(), image.allocatedFrames);
    t.channels = image.wavelengthCount;
    t.zPlanes = image.planeCount;
    const rectT<int> r = image.subRect(0);
    t.width = std::abs(r.s.x);
    t.height = std::abs(r.s.y);
    t.bytesPerPixel = image.bytesPerPixel();
    if (!t.base || t.frames <= 0)
        return t;
    t.offsets.resize(std::size_t(t.frames * t.channels * t.zPlanes));
    for (std::int64_t f = 0; f < t.frames; ++f)
        for (std::int64_t z = 0; z < t.zPlanes; ++z)
            for (std::int64_t c = 0; c < t.channels; ++c)
                t.offsets[std::size_t((f * t.zPlanes + z) * t.channels + c)] =
                    t.bytesPerPixel * image.frameOffset(f, int(c), 0, z);
    return t;
}

unsigned char* PlaneTargets::plane(std::int64_t t, std::int64_t c, std::int64_t z) const
{
    if (!base || t < 0 || t >= frames || c < 0 || c >= channels || z < 0 || z >= zPlanes)
        return nullptr;
    // With 2 z planes and 3 channels, (t 1, c 2, z 1) is entry (1 x 2 + 1) x 3 + 2 = 11.
    const std::int64_t at = offsets[std::size_t((t * zPlanes + z) * channels + c)];
    if (at < 0 || at + width * height * bytesPerPixel > bytes)
        return nullptr;
    return base + at;
}

bool planeLoadStopped(const BioImage& image) { return image.loaderStop.load() || image.closing.load(); }

void startPlaneLoad(BioImage& image, std::function<void()> body)
{
    // The load before this one has ended (the stop flag ends it early); its
    // signal is taken back so that the semaphore tells the end of this one.
    image.loaderStop = true;
    if (image.loaderSemaphore) {
        image.loaderSemaphore->wait();
    } else {
        image.loaderSemaphore = std::make_unique<kv::dispatch::Semaphore>(0);
    }
    // Cleared only after the wait; earlier, the old load could miss its stop request and overwrite
    // the fresh counters.
    image.loaderStop = false;
    image.loadFailed = false;
    image.loaderStatus = 0;
    image.loadedFrames = 0;
    kv::dispatch::Semaphore* finished = image.loaderSemaphore.get();
    // The thread holds the image by reference, so the image must outlive the final signal.
    std::thread([&image, finished, body = std::move(body)] {
        body();
        if (image.loaderStop.load() && !image.loadFailed.load())
            image.loadedFrames.store(-1, std::memory_order_release);
        finished->signal();
    }).detach();
}
