#pragma once
// Stack registration through ImageJ: the frames of an image go to ImageJ as a
// TIFF stack in a folder of the registration's own, the program's StackRegKELV
// plug-in registers every frame by translation to the first and writes the
// shifts beside the stack, and the shifts become the pixel shifts of the
// image's frames (the pixels are not changed). The region every shifted frame
// still covers becomes a rectangle ROI of a sequence.
#include <string>
#include <vector>

#include "containers/geometry.h"

class BioImage;

// One group of the plug-in's shift text: the frame number and two points; the
// shift is the first point less the second.
struct StackRegRecord {
    int frame = 0;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
// The groups of five numbers of a shift text, in order; reading stops at the
// first text that is no number and an incomplete last group is dropped.
std::vector<StackRegRecord> parseStackRegShifts(const std::string& text);

// What the shifts give: the shifts stored per frame (frame 0 keeps none) and the
// rectangle of a sub-image (binned pixels) that every shifted frame still covers.
struct StackRegOutcome {
    rectT<double> covered;
    std::int64_t largest = -1;  // the record with the largest shift
};
StackRegOutcome applyStackRegShifts(BioImage& img, const std::vector<StackRegRecord>& records);

// Registers the image's frames through ImageJ. 0; 266 when ImageJ is missing;
// 256 with a text when no stack could be written, ImageJ failed or wrote no
// shift, in which case the image keeps the shifts it had. The log reports the
// largest shift, or the error.
int stackReg(BioImage& img);
