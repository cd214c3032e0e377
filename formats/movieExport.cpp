#include "formats/movieExport.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/fileT.h"
#include "formats/MovieWriter.h"
#include "formats/tiffPages.h"
#include "image/document/BioImage.h"
#include "platform/cancel.h"

std::int64_t moviePresentationMs(double segmentStartSeconds, double firstSegmentStartSeconds, double frameTimeMs,
                                 double firstFrameTimeMs)
{
    return std::int64_t((segmentStartSeconds - firstSegmentStartSeconds) * 1000.0) +
           std::int64_t(std::trunc(frameTimeMs - firstFrameTimeMs));
}

int exportMovie(BioImage& img, fileT& target, std::int64_t firstFrame, std::int64_t lastFrame, int segmentCount,
                bool threeD, float speed)
{
    // The 3-D views draw through their own window; without one there is nothing to record.
    if (threeD && !img.openGL)
        return 256;
    if (!(speed > 0))
        speed = 1;
    const std::int64_t keptFrame = img.currentFrame;
    const bool segments = segmentCount >= 1;
    img.setCurrentFrame(segments ? 0 : std::max<std::int64_t>(firstFrame, 0), false);

    tiffpages::Region g = tiffpages::frameRegion(img, false);
    const windowRect r = img.frameToSave();
    if (img.hasController() && r.s.x >= 1 && r.s.y >= 1) {
        g.width = std::int64_t(r.s.x);
        g.height = std::int64_t(r.s.y);
    }
    MovieWriter writer;
    if (kvStatus st = writer.start(target, int(g.width), int(g.height))) {
        img.setCurrentFrame(keptFrame, false);
        return int(st);
    }
    std::vector<std::uint8_t> rgb(std::size_t(g.width * g.height * 3));
    const double firstSegmentStart = double(img.exp_time);
    std::int64_t lastMs = -1, lastDuration = 0;
    kvStatus status = 0;
    int moved = 0;
    const int n = segments ? segmentCount : 1;
    for (int s = 0; s < n && status == 0; ++s) {
        if (s > 0) {
            if (img.stepElement(1) != 0)
                break;
            ++moved;
            img.setCurrentFrame(0, false);
        }
        const std::int64_t segmentKept = img.currentFrame;
        const std::int64_t last = segments ? img.frameCount() - 1 : std::min(lastFrame, img.frameCount() - 1);
        const std::int64_t first = img.currentFrame;
        const double firstTime = img.timeOfFrame(first);
        const double segmentStart = double(img.exp_time);
        for (std::int64_t f = first; f <= last && status == 0; ++f) {
            if (kv::cancelRequested()) {
                status = kStatusCancelled;
                break;
            }
            img.setCurrentFrame(f, false);
            if (img.isFrameSkipped(f))
                continue;  // no video frame, and the previous one lasts until the next
            img.renderFrame(f);
            tiffpages::renderedColor(img, f, g, rgb.data());
            const std::int64_t ms = std::int64_t(
                double(moviePresentationMs(segmentStart, firstSegmentStart, img.timeOfFrame(f), firstTime)) / speed);
            if ((status = writer.append(rgb.data(), ms)) != 0)
                break;
            if (lastMs >= 0)
                lastDuration = ms - lastMs;
            lastMs = ms;
        }
        img.setCurrentFrame(segmentKept, false);
    }
    if (moved > 0)
        img.reloadFromFile(1, -moved, 1, 0);
    img.setCurrentFrame(keptFrame, false);
    if (status != 0)
        return int(status);
    if (lastMs < 0)
        return 256;  // no frame to show: no movie
    // The last frame lasts as long as the one before it (a single frame: one frame interval).
    if (lastDuration <= 0)
        lastDuration = std::max<std::int64_t>(
            std::int64_t(double(img.frameIntervalOrExposure()) * img.timeUnitMs() / speed), 1);
    return int(writer.finish(lastMs + lastDuration));
}
