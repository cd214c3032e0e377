#pragma once
// The geometry of a sequence picture: which part of the frame it shows, the
// channel panels it keeps, and the rules the picture options dialog applies.
#include <optional>

#include "containers/geometry.h"
#include "image/sequence/SeqImagePrefs.h"

class SeqImage;

// Channel panels of the display: 1 when the channels are merged (mode 5).
int pictureChannelPanels(const SeqImage& seq);

// The options made consistent for a display of panels channel panels: the
// actual pixel size rules out the visible area, which rules out the active ROI,
// which rules out the whole frame; a gap between included panels is closed.
void fixPictureOptions(PictureOptions& o, int panels);
// Toggles channel flag k (0-3) as the dialog does: the last channel that is on stays on.
void togglePictureChannel(PictureOptions& o, int k);

// The image part of the picture: binned pixels (inPixels), else view
// coordinates at the window zoom (zoom 100 % under the actual pixel size).
// visible is the window's visible area in the same units.
rectT<double> pictureImageRect(SeqImage& seq, bool inPixels, const PictureOptions& o,
                               const rectT<double>& visible = {});

// sub, given in the coordinates of from, mapped linearly into to (integer arithmetic).
rectT<int> scaleSubRectToPanel(const rectT<int>& sub, const rectT<int>& from, const rectT<int>& to);
