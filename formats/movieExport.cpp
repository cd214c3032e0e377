#include "formats/movieExport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/fileT.h"
#include "foundation/stringf.h"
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

namespace {

// The time of ms at speed, in whole milliseconds; false when it is beyond what
// a movie's time line holds (some 285 years), where no frame could last so long.
bool timeAtSpeed(double ms, float speed, std::int64_t& out)
{
    const double t = ms / double(speed);
    if (!(std::fabs(t) <= 9e15))
        return false;
    out = std::int64_t(t);
    return true;
}

// The sentence for a frame of frameMs that would last lastsMs at speed, longer than longestMs.
kvStatus speedRefused(float speed, double frameMs, double lastsMs, std::int64_t longestMs)
{
    // The speed as it was given: the shortest text of its single-precision value.
    char text[32] = {};
    std::to_chars(text, text + sizeof text - 1, speed);
    const std::string lasts = lastsMs <= 9e15 ? kv::numberText(std::llround(lastsMs)) : stringf("%.3g", lastsMs);
    return errorf("The movie cannot be written at the speed %@: a frame of %@ ms would last %@ ms, longer than the "
                  "%@ ms a frame of a movie may last.",
                  std::string(text), kv::numberText(std::llround(frameMs)), lasts, longestMs);
}

int writeMovie(BioImage& img, fileT& target, std::int64_t firstFrame, std::int64_t lastFrame, int segmentCount,
               bool threeD, float speed, int& moved)
{
    // The 3-D views draw through their own window; without one there is nothing to record.
    kv::host::ImageRef view3D = threeD && img.openGL && movieFrameOf3DView ? movieFrameOf3DView(img) : nullptr;
    if (threeD && (!view3D || view3D->empty()))
        return 256;
    if (!(speed > 0))
        speed = 1;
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
    if (kvStatus st = writer.start(target, int(g.width), int(g.height)))
        return int(st);
    std::vector<std::uint8_t> rgb(std::size_t(g.width * g.height * 3));
    const double firstSegmentStart = double(img.exp_time);
    std::int64_t lastMs = -1, lastDuration = 0;
    double lastAt = 0;  // the last frame's time at speed 1
    kvStatus status = 0;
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
            const double at =
                double(moviePresentationMs(segmentStart, firstSegmentStart, img.timeOfFrame(f), firstTime));
            std::int64_t ms = 0;
            // The frame before lasts up to this one.
            if (!timeAtSpeed(at, speed, ms) || (lastMs >= 0 && ms - lastMs > writer.longestFrameMs())) {
                status = speedRefused(speed, at - lastAt, (at - lastAt) / double(speed), writer.longestFrameMs());
                break;
            }
            lastAt = at;
            if ((status = writer.append(rgb.data(), ms)) != 0)
                break;
            if (lastMs >= 0)
                lastDuration = ms - lastMs;
            lastMs = ms;
        }
        img.setCurrentFrame(segmentKept, false);
    }
    if (status != 0)
        return int(status);
    if (lastMs < 0)
        return 256;  // no frame to show: no movie
    // The last frame lasts as long as the one before it (a single frame: one frame interval).
    if (lastDuration <= 0) {
        const double interval = double(img.frameIntervalOrExposure()) * img.timeUnitMs();
        if (!timeAtSpeed(interval, speed, lastDuration) || lastDuration > writer.longestFrameMs())
            return int(speedRefused(speed, interval, interval / double(speed), writer.longestFrameMs()));
        lastDuration = std::max<std::int64_t>(lastDuration, 1);
    }
    return int(writer.finish(lastMs + lastDuration));
}

} // namespace

int exportMovie(BioImage& img, fileT& target, std::int64_t firstFrame, std::int64_t lastFrame, int segmentCount,
                bool threeD, float speed)
{
    // The window shows its frame again, drawn, once the movie is written.
    tiffpages::ShownPlace shown(img);
    int moved = 0;  // the segments stepped on
    int st = 0;
    try {
        st = writeMovie(img, target, firstFrame, lastFrame, segmentCount, threeD, speed, moved);
    } catch (const std::bad_alloc&) {
        // The writer has removed its temporary file.
        st = int(errorf("The movie cannot be written: there is no memory for its frames."));
    }
    if (moved > 0)
        img.reloadFromFile(1, -moved, 1, 0);
    return st;
}
