#include "formats/movieExport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/fileT.h"
#include "foundation/MovieWriter.h"
#include "formats/tiffPages.h"
#include "image/document/BioImage.h"
#include "platform/cancel.h"

std::function<kv::host::ImageRef(BioImage&)> movieFrameOf3DView;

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
    kv::host::ImageRef view3D = threeD && img.openGL && movieFrameOf3DView ? movieFrameOf3DView(img) : nullptr;
    if (threeD && (!view3D || view3D->empty()))
        return 256;
    if (!(speed > 0))
        speed = 1;
    const std::int64_t keptFrame = img.currentFrame;
    const bool segments = segmentCount >= 1;
    img.setCurrentFrame(segments ? 0 : std::max<std::int64_t>(firstFrame, 0), false);

    tiffpages::Region g = tiffpages::frameRegion(img, false);
    const windowRect r = img.frameToSave();
    if (view3D) {
        g.width = view3D->width;
        g.height = view3D->height;
    } else if (img.hasController() && r.s.x >= 1 && r.s.y >= 1) {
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
            if (threeD) {
                // The 3-D view draws the new frame; its picture keeps the size the movie started with.
                kv::host::ImageRef pic = movieFrameOf3DView(img);
                if (!pic || pic->width < g.width || pic->height < g.height) {
                    status = kStatusError;
                    break;
                }
                for (std::int64_t y = 0; y < g.height; ++y)
                    for (std::int64_t x = 0; x < g.width; ++x)
                        std::memcpy(&rgb[std::size_t(3 * (y * g.width + x))],
                                    &pic->rgba[std::size_t(4 * (y * pic->width + x))], 3);
            } else {
                tiffpages::renderedColor(img, f, g, rgb.data());
            }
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
