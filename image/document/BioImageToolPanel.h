#pragma once
// The image window's tool panel: the commands of its controls by tag, and the
// drag buttons that act while the mouse moves: two drag the display limits
// through the utility panel's range box, two rotate and shift the image by hand
// (a manual motion correction stored per frame and plane).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "containers/geometry.h"
#include "image/document/BioImage.h"

// The correction record the knobs edit: the current frame's and plane's entry
// of the per-frame table, or the single default record.
BioImage::DeformCorrectT::ShiftRotate* currentCorrectionRecord(BioImage& image);
// A slider position as an index: (count - 1) x (value - min) / (max - min), 0 for an empty range.
std::int64_t sliderIndex(std::int64_t count, double value, double minimum, double maximum);
// Moves the slider with the tag to index of count positions: min + index x (max - min) / (count - 1),
// min for a single position; a window without that slider is left alone.
void showIndexOnSlider(BioImage& image, long tag, std::int64_t index, std::int64_t count);
// Copies the current frame's correction after a drag: Command and Option keep it
// on the frame, Command alone copies it to the following frames, otherwise to
// every frame and plane.
void applyCorrectionToFrames(BioImage& image, unsigned modifiers);

struct BioImageToolPanel {
    // The value, minimum and maximum of a slider of the window; installed by the window side.
    static std::function<std::optional<std::array<double, 3>>(BioImage&, long tag)> sliderValue;
    // Moves a slider of the window to a value without it acting; installed by the window side.
    static std::function<void(BioImage&, long tag, double value)> setSliderValue;
    // Toggles the image's intensity-profile window; true when one was opened. A
    // plain pointer: the profile window's library sets it while the program starts.
    static bool (*toggleIntensityProfile)(BioImage&);
    // Sets the window's cursor by name ("CursorKnobUpDown", "closedHand", "arrow").
    static std::function<void(BioImage&, const char*)> setCursor;
};

// The drag state of one of the tool panel's drag buttons (tags 7, 8, 10, 11);
// mouse points are in the image view's coordinates.
class BioImageToolPanelButton {
public:
    explicit BioImageToolPanelButton(long tag) : tag_(tag) {}
    long tag() const { return tag_; }
    void mouseDown(BioImage& image, vec2<double> mouse);
    void mouseDragged(BioImage& image, vec2<double> mouse, unsigned modifiers);
    void mouseUp(BioImage& image, vec2<double> mouse, unsigned modifiers);

    vec2<double> mouse0{0, 0};
    vec2<double> shift0{0, 0};
    double rad0 = 0;
    bool changed = false;

private:
    long tag_;
};
