#pragma once
// Movie export: every exported frame of an image, drawn as its window draws it,
// becomes one frame of an H.264 QuickTime movie whose presentation time follows
// the frame's acquisition time, sped up by a factor. Runs on the main thread,
// since it moves the image through its frames.
#include <cstdint>
#include <functional>

#include "platform/host.h"

class BioImage;
class fileT;

// The presentation time (ms, before the speed factor) of a frame: the start of
// its segment after the first exported segment's start, plus its time after
// the first exported frame of its segment, in whole milliseconds.
std::int64_t moviePresentationMs(double segmentStartSeconds, double firstSegmentStartSeconds, double frameTimeMs,
                                 double firstFrameTimeMs);

// The picture of an image's 3-D view window, installed by the 3-D views;
// none without a view (the 3-D variant then answers 256).
extern std::function<kv::host::ImageRef(BioImage&)> movieFrameOf3DView;

// Frames first .. last of the current segment (segmentCount below 1), or
// segmentCount whole segments. 0, 256 for the 3-D variant of an image without
// a 3-D view, or the writer's status; the image shows the same frame after.
int exportMovie(BioImage& img, fileT& target, std::int64_t firstFrame, std::int64_t lastFrame, int segmentCount,
                bool threeD, float speed);
