#pragma once
// The image filter run: builds (or refills) a result sequence of the right
// pixel type, size and frame count from a source image and fills it by
// filtering every output frame and channel in parallel. Every setting comes
// from the parameter dictionary handed to the run, never from the shared one,
// so a preview that installs other settings for a while cannot change a run.
#include <cstdint>
#include <memory>

#include "platform/value.h"

class BioImage;

// The pixel type of a run's result: float when the source shows a computed
// display mode, unsigned 8-bit for the Sobel and Laplacian kinds (15, 16),
// else the source's type.
std::int32_t filterResultPixelType(const BioImage& source, std::int32_t kind);

// The number of output frames: "multiFrameSw" 0 one frame; 1 "multiFrameN"
// frames from the current one (at least one, at most those left); 2 every
// frame (the run then starts at frame 0).
std::int64_t filterFrameCount(const BioImage& source, const kv::Value& params);

// Filters source with params into result (refilled) or, when result is null,
// into a new sequence. A new result is opened in a window of its own above the
// source's window. The result is stored in slot when one is given and the run
// succeeded or was handed its result; a new result of a failed run is
// deleted; without a slot a new result is handed to BioImage::adoptNewImage.
// The source's current frame is the same afterwards. 0 or the failing status.
int runFilter(BioImage& source, const kv::Value& params, BioImage* result, std::unique_ptr<BioImage>* slot);
