#pragma once
// The two-image calculator: the image of the current window combined pixel by
// pixel with a second image into a new image of float pixels, by an arithmetic
// operation (coefficients, shift of the second image) or by a formula in p and q.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "image/document/BioImage.h"

class LutFormulaParser;

// The calculator's settings; they last as long as the program runs.
struct CalcTwoImagesSettings {
    bool formulaMode = false;
    int operation = 1;  // 1 sum, 2 difference, 3 product, 4 ratio, 5 mean, 6 maximum, 7 minimum
    double coefficient1 = 1, coefficient2 = 1;
    std::int32_t shiftX = 0, shiftY = 0;
    bool allFrames = false;
    std::string formulaText;
    // The second image chosen at the last OK and the title its window had then:
    // the next dialog starts on it while that window is still open. Only
    // compared with the open images, never followed.
    const BioImage* secondImage = nullptr;
    std::string secondTitle;
};
CalcTwoImagesSettings& calcTwoImagesSettings();

// The binning and the frame rectangle in binned pixels that two operands must share.
struct CalcGeometry {
    vec2<std::int32_t> binning{1, 1};
    rectT<int> rect;
    bool operator==(const CalcGeometry& o) const
    {
        return binning.x == o.binning.x && binning.y == o.binning.y && rect.o.x == o.rect.o.x &&
               rect.o.y == o.rect.o.y && rect.s.x == o.rect.s.x && rect.s.y == o.rect.s.y;
    }
};
CalcGeometry calcGeometry(const BioImage& image);

// Operation tag of a and b; 0 for a tag outside 1-7.
double calcOperation(int tag, double a, double b);

// Whether the frames of both images are all computed: allFrames is set and both
// have the same count above 1.
bool calcAppliesToAllFrames(const BioImage& first, const BioImage& second, bool allFrames);

// Makes the result image of first and second (equal geometries) and computes
// its frames; formula is the compiled formula in formula mode, else none.
// 0, or the status of allocating the result (which is then made but not computed).
int calcTwoImagesResult(BioImage& first, BioImage& second, const CalcTwoImagesSettings& settings,
                        const LutFormulaParser* formula, std::unique_ptr<BioImage>& result);

// The dialog of the calculator: given the current image, the candidate second
// images sorted by window title (entries whose geometry differs are to be shown
// disabled) and the settings shown, it lets the user edit the settings and pick
// the second image. Answers 1 for OK (second set, or null for none chosen) or 2
// for Cancel, 0 when it cannot be shown. The Qt side installs it
// (installCalcTwoImagesDialog); without one the calculator answers 270.
using CalcTwoImagesDialog = std::function<long(BioImage& current, const std::vector<BioImage*>& candidates,
                                               CalcTwoImagesSettings& settings, BioImage** second)>;
CalcTwoImagesDialog& calcTwoImagesDialog();

// A coefficient as its dialog field shows it: "%.2f" when that reads back as
// the same value, else the shortest text that does, so OK on an untouched
// field keeps the coefficient (0.125 stays 0.125, 1/3 stays 1/3).
std::string calcCoefficientText(double value);

// Whether the formula text compiles with the variables p (current image) and q (second image).
bool calcFormulaCompiles(const std::string& text);

// The dialog's mode after a control acted: the operation controls (6, 12, 13,
// 15, 17) choose operation mode, the formula field (21) and its check button
// (23) formula mode, the mode cells (19) the selected cell (1 operation, 2
// formula); other tags leave the mode.
bool calcDialogFormulaMode(long tag, long selectedCell, bool formulaMode);
// Whether the all-frames box can be used: a second image is chosen, the current
// image has more than one frame and both have as many.
bool calcAllFramesEnabled(const BioImage& current, const BioImage* second);
