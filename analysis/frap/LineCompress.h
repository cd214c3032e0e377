#pragma once
// The line-compressed image: every frame of a sequence reduced to one line of
// values (the pixels across the line combined) and the lines stacked into one
// position-by-time image, optionally background-corrected and divided by (or
// reduced by) a reference line Fbase taken before the bleach.
#include <cstdint>

#include "containers/geometry.h"
#include "containers/heapT.h"

class BioImage;
class SeqImage;
struct LineCompressSettings;

struct LineCompressOptions {
    bool useActiveRoi = false;      // the active ROI only, else the whole frame
    bool vertical = false;          // the line runs along y
    bool highest = true;            // the mean of the topCount highest pixels
    bool lowest = false;            // the mean of the topCount lowest pixels
    bool average = false;           // the mean of the pixels (also when neither of the two above)
    bool ignoreUnderRange = false;  // mean only: pixels not above the display minimum are left out
    bool ignoreMasked = false;
    bool ratioToFbase = false;      // divide by (or subtract) the Fbase line, with background correction
    bool followRoi = false;         // shift each line by the movement of ROI roiIndex
    std::int32_t roiIndex = 0;
    std::int32_t topCount = 1;
    bool withFbaseRow = false;      // row 0 holds the Fbase line
    bool lastRoiBackground = false; // the last ROI's mean is the background

    // The record the sequence preferences keep (the dialog's options), and back.
    static LineCompressOptions fromSettings(const LineCompressSettings& s);
    void toSettings(LineCompressSettings& s) const;
};

// One panel's area reduced to line[offset ...]: for a vertical line one value
// per row of the area, else one per column. mask: one bit a panel pixel, set
// for a masked pixel; none for no mask.
template <class T>
void compressPanelToLine(bool vertical, const T* pixels, T* line, std::int64_t offset, const rectT<int>& area,
                         std::int64_t stride, T threshold, bool highest, bool lowest, bool average,
                         bool ignoreUnderRange, const std::uint8_t* mask, std::int32_t topCount);

// A line written into row (horizontal) or column (vertical) `row` of a width x
// height result, shifted by s (element j takes line[j + s], 0 outside the
// line). With accumulate the values add to sums (one per element of the
// target, kept between calls) and the element is the sum divided by divisor.
template <class T>
void writeLineToRow(bool vertical, std::int64_t s, T* result, std::int64_t row, std::int64_t width,
                    std::int64_t height, const T* line, bool accumulate, std::int64_t divisor, double* sums);

// Frame `frame` of an image (the sequence or its external F0 image) reduced to a line of the working pixel type:
// every panel (panel -1, each over its full extent at its own stretch of the
// line) or one panel over area; then a scalar or a background line is
// subtracted. channel is the sequence channel whose stored pixels are read
// (-1: the pixels of the display mode). 0.
int compressFrameToLine(BioImage& image, std::int64_t frame, void* line, std::int64_t lineBytes, std::int64_t panel,
                        const LineCompressOptions& o, const rectT<int>& area, std::int64_t stride, int workType,
                        bool useScalar, double scalar, const void* backgroundLine, int channel = -1);

// The frame whose line is the frame background.
std::int64_t backgroundFrameIndex(const SeqImage& seq);

// Builds the line-compressed image of frames first .. last (either negative:
// the data frames), with row 0 the mean line of fbaseCount frames from
// fbaseFirst when that is not negative, opens it in its window and hands it
// out. times, when given, receives the time (ms) of every row's frame.
int createLineCompressedImage(SeqImage& seq, BioImage** out, const LineCompressOptions& o, std::int64_t fbaseFirst,
                              std::int64_t first, std::int64_t last, heapT<double>* times, std::int64_t fbaseCount);

// The ROI index the options dialog stores for a shown (1-based) ROI number:
// clamped to the ROIs, -1 on a sequence without ROIs.
std::int32_t lineCompressRoiIndex(long shown, std::int64_t roiCount);
// The options dialog ("DialogCreateLineCompressImage") over the options the
// sequence preferences keep: 0 after OK (stored), 257 after Cancel, 256 when
// it cannot be shown. Installed by the window side.
int lineCompressDialog(SeqImage& seq);
