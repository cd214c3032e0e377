#pragma once
// The particle analysis of a sequence's frames: a region (the whole first
// panel or one ROI's bounding rectangle) is thresholded into a foreground map
// by one of the threshold methods, its 4-connected particles are labelled,
// ordered by size, capped in number, counted from a least size and measured
// in parallel jobs (pixel count, sum of values, centroid, a particle mask and,
// on request, the particles' values written into a particle image stack).
// Settings are read from the preference group "SeqImageParticleAnalysis" at
// every call, so a change takes effect at the next frame.
#include <cstdint>
#include <optional>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/matT.h"
#include "image/sequence/SeqImage.h"
#include "numeric/ParticleAnalysis.h"

// SeqImage::AnalyzeParticle::analyzeFrame and settings (declared with the
// record in SeqImage.h) are defined with the engine in ParticleEngine.cpp.

// A fixed threshold that parts the bright objects of a frame from its
// background: the least value above the Otsu threshold of the whole first
// panel under the display mode (values at least it are objects). None when
// the frame cannot be read or holds one value only.
std::optional<double> particleObjectThreshold(SeqImage& seq, std::int32_t displayMode, std::int64_t frameIndex);

// Turns a region of a frame (pixel (x, y) at frame[offset + y stride + x])
// into a foreground map of w x h bytes (1 foreground) by the method the
// settings name: 6 the adaptive threshold over a box mean, 5 the small-cluster
// test, any other the plain threshold (value at least threshold). Pixels the
// sequence's mask excludes (when masked pixels are ignored) and, with oval
// ROIs, pixels outside the inscribed ellipse are background. valueBuffer,
// laid out like the frame, receives each foreground pixel's value above its
// threshold (methods other than 6).
template <class T>
void binarizeRegion(SeqImage::AnalyzeParticle& analyzer, std::int64_t stride, std::int64_t w, std::int64_t h,
                    const T* frame, std::int64_t offset, unsigned char* map, T threshold, int panel, T* valueBuffer,
                    const AbortFlag* abortFlag);
