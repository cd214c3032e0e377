#pragma once
// The image adjustment dialogs on Qt: the tiling overlap ("DialogBioImageTiling")
// and the F1/F2 gap ("DialogBioImageGapCorrect") with live preview, the time
// stamp ("DialogBioImageLapseDisp") and the position and length measurement
// options ("DialogLengthPosMeasure").
#include <functional>
#include <optional>

#include "foundation/drawing.h"

class BioImage;
struct TimeStampOptions;
namespace kv::host {
class Window;
}

// The overlap of a tiled image: 0 after OK, 257 after Cancel (the overlap
// and the sub-image border switch as before).
int tilingDialog(BioImage& image);
// The shift between F1 and F2: 0 either way; Cancel restores the shift.
int gapCorrectionDialog(BioImage& image);
// The time-stamp settings, opened beside the window given: 0 after OK (the record
// filled in), 257 after Cancel (unchanged).
int timeStampOptionsDialog(TimeStampOptions& options, kv::host::Window* beside = nullptr);
// The position and length measurement preferences, edited as the controls act,
// opened beside the window given: 0.
int positionLengthMeasureDialog(kv::host::Window* beside = nullptr);

// The colour picker of the time stamp's colour button: the chosen colour, none
// when cancelled. The system colour dialog unless a test installs its own.
std::function<std::optional<RGBColor>(const RGBColor&)>& timeStampColorPicker();

// Puts the four dialogs into the image command table.
void installImageAdjustDialogs();
