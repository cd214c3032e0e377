#pragma once
// The background settings of a sequence as its preferences dialog edits them:
// the background mode and the mask preview of the ignore thresholds.
#include <cstdint>
#include <functional>
#include <memory>

#include "containers/heapT.h"
#include "containers/refsT.h"
#include "image/document/BioImage.h"

class SeqImage;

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

// The background level of up to three channels of one frame, plane and region,
// found from the image's background settings when the record is made: the
// mean of the last ROI, the fixed per-channel values, or a recorded background
// frame used pixel by pixel. Made, read and destroyed within one computation;
// the per-pixel images stay valid while the record lives.
class BackgroundValues {
public:
    struct Slot {
        std::int32_t channel = -1;  // outside 0 .. channels - 1: not valid
        const void* pixels = nullptr;  // the channel's frame pixels, for the ROI-mean rule
        int pixelType = 0;
        // The holder through which a background frame is read (its cached planes).
        std::unique_ptr<BioImage::DeformCorrectT::ImgBufT> holder;
        double value = 0;
        const void* image = nullptr;  // per-pixel background in the image's pixel type, or none
    };

    // How a background frame's plane of a channel is read at the record's
    // plane and region; none when it cannot be read.
    using FrameReader = std::function<const void*(std::int64_t frame, int channel)>;
    // Without readFrame a background frame is read through correctedFramePixels;
    // the producer of processed planes, which must not reenter itself, passes
    // its own reader.
    BackgroundValues(SeqImage& seq, std::int64_t frame, std::int64_t plane, std::int64_t region, int channelA,
                     const void* pixelsA, int typeA, int channelB, const void* pixelsB, int typeB, int channelC,
                     const void* pixelsC, int typeC, const FrameReader* readFrame = nullptr);
    BackgroundValues(const BackgroundValues&) = delete;
    BackgroundValues& operator=(const BackgroundValues&) = delete;

    Slot a, b, c;
    std::int64_t frame, plane, region;

private:
    bool valid(const SeqImage& seq, const Slot& s) const;
};
