#pragma once
// Paste special: the chosen groups of a copied image's settings applied to a sequence.
#include <cstdint>
#include <vector>

#include "containers/geometry.h"

#include "containers/refsT.h"
#include "image/sequence/SeqImagePrefs.h"

class BioImage;
class SeqImage;
class Roi;

// A copied mask: the source's binning and its planes, each a rectangle (binned
// pixels) and its bits, least significant first, rows one after the other.
struct MaskClipboard {
    vec2<std::int32_t> binning{1, 1};
    struct Plane {
        rectT<int> rect;
        std::vector<std::uint8_t> bits;
    };
    std::vector<Plane> planes;
};

// Sets in the image's mask every pixel set in the clipboard, scaled when the
// binnings differ, in each of the image's regions that holds it.
void pasteMaskBits(const MaskClipboard& clip, SeqImage& image);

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
                 const refsT<Roi>& copiedRois, std::int64_t copiedActiveRoi, const MaskClipboard* mask = nullptr);
