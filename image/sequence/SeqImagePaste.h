#pragma once
// Paste special: the chosen groups of a copied image's settings applied to a sequence.
#include <cstdint>

#include "containers/refsT.h"
#include "image/sequence/SeqImagePrefs.h"

class SeqImage;
class Roi;

// The paste-special groups, by their place in the choice.
enum PasteGroup : int {
    pasteFixedBackground = 0,
    pasteRatioParams = 1,
    pasteActiveRoi = 2,
    pasteRois = 3,
    pasteRoiColors = 4,
    pasteOvalRois = 5,
    pasteViewOptions = 6,
    pasteDisplay = 7,
    pasteZoom = 8,
    pastePixelSize = 9,
    pasteScaleBar = 10,
    pastePlotRanges = 11,
    pasteTimeWindow = 12,
    pastePlotSizes = 13,
    pasteDeformation = 14,
    pasteMask = 15,
};

// The active ROI after a paste: the copied number, at most the copied header's
// ROI count - 1 (-1 when that is negative), else at most max(own ROIs, 1) - 1.
std::int64_t pastedActiveRoi(std::int64_t copied, std::int64_t copiedCount, std::int64_t own);

// Applies the groups of choice from the copied 868-byte header (native byte
// order), the copied ROIs and the copied active ROI number; records the
// parameters first and marks the sequence modified. Returns 0.
int pasteSpecial(SeqImage& seq, const std::uint8_t* header, const PasteSpecialChoice& choice,
                 const refsT<Roi>& copiedRois, std::int64_t copiedActiveRoi);
