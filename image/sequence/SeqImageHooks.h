#pragma once
// What a sequence answers to the utility panel, the 3-D view and its time-course
// plots beside its drawing: which sequence controls the panel shows, the pixel
// region the 3-D view takes and the frames inside a plot's time range.
#include <cstdint>
#include <functional>
#include <utility>

#include "containers/geometry.h"
#include "platform/host.h"

class SeqImage;

// The utility panel's sequence controls: 17 (the file plot) for a data file of
// kind 0 or 2 holding two elements or more, 31 (one ROI shape for all frames)
// while some ROI has a shape of its own on some frames.
struct SequencePanelControls {
    bool filePlot = false, frameIndependentRois = false;
};
SequencePanelControls sequencePanelControls(const SeqImage& seq);

// The region of the stack the 3-D view shows, in binned pixels: the active
// ROI's box (activeRoiOnly) or the visible area (visibleAreaOnly, given in view
// units) clipped to the frame, else, or when that leaves nothing, the first sub-image.
rectT<int> view3DRegion(SeqImage& seq, bool activeRoiOnly, bool visibleAreaOnly, const rectT<double>& visible);

// The frames lo .. hi-1 of a plot whose times lie in from .. to (both taken at
// single precision): the first at or after from (hi when none), and two past the
// last at or before to (at least lo).
std::pair<std::int64_t, std::int64_t> plotVisibleFrameRange(double from, double to, std::int64_t lo, std::int64_t hi,
                                                            const std::function<double(std::int64_t)>& frameTime);

// The front layout's taking of a sequence with its plots, appended (asPage
// false) or as a page of its own; installed by the application. Without one,
// "append to Layout" pastes the sequence's picture as any window does.
std::function<int(SeqImage&, bool asPage)>& sequenceToLayout();

// The Layout menu of a sequence in front: with attached plots "append to
// Layout" reads "append image and plots to Layout", and the page command
// follows it.
void addSequenceLayoutItems(const SeqImage& seq, kv::host::Menu& menu);
