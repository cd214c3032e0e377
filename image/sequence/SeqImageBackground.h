#pragma once
// The background settings of a sequence as its preferences dialog edits them:
// the background mode and the mask preview of the ignore thresholds.
#include <cstdint>

#include "containers/heapT.h"
#include "containers/refsT.h"

class BioImage;

// The background modes, named by their radio buttons.
enum BackgroundMode : int { bgFrame = 4, bgLastRoi = 5, bgFixedValues = 6, bgNone = 8 };

// 6 with fixed values on, else 5 with the last-ROI background, else 4 with the
// first (or dark) frame background, else 8.
int backgroundMode(const BioImage& image);
// Sets the image's background flags for a mode.
void applyBackgroundMode(BioImage& image, int mode);

// Gives the image one empty mask plane per sub-image unless its planes fit it already.
void ensureMaskPlanes(BioImage& image);

// While a threshold slider is dragged, the pixels it would ignore are shown in
// the image's mask; the mask as it was comes back on release and when the
// preview ends.
class BackgroundMaskPreview {
public:
    explicit BackgroundMaskPreview(BioImage& image);
    ~BackgroundMaskPreview();
    BackgroundMaskPreview(const BackgroundMaskPreview&) = delete;
    BackgroundMaskPreview& operator=(const BackgroundMaskPreview&) = delete;

    // Marks the pixels of channel below the value in frames current .. lastFrame
    // (at most the last frame) on top of the saved mask.
    void show(int channel, double below, std::int64_t lastFrame);
    // Puts the saved mask planes back.
    void restore();

private:
    BioImage& image_;
    refsT<heapT<unsigned char>> saved_{0, 100};
};

// The threshold sliders of the background dialog (tags 16, 20, 21, 22 for
// channels 1-4): while the mouse is held the pixels under the slider value plus
// the channel's display minimum are shown in the mask, from the current frame to
// lastFrame; on release the mask comes back. True for a slider tag, which also
// asks for a redraw.
bool backgroundSliderCommand(BackgroundMaskPreview& preview, BioImage& image, int tag, double value, bool mouseHeld,
                             std::int64_t lastFrame);
