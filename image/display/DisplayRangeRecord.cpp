/*
 * Maps a pixel type code to its nominal value range and keeps a display window inside an
 * adjustable range. A reset derives the window and both ranges from the type, while later window
 * changes only widen the adjustable range.
 */
#include "image/display/DisplayRangeRecord.h"
#include "image/pixels/pixelType.h"
#include "platform/status.h"

PixelTypeRange pixelTypeRange(std::int64_t pixelType)
{
    switch (pixelType) {
    case kPixelU8: return {0, 255};
    case kPixelU16: return {0, 65535};
    case kPixelS16: return {-32768, 32767};
    case kPixel12Bit: return {0, 4095};
    case kPixel14Bit: return {0, 16383};
    case kPixelFloat: return {-10, 10};
    case kPixelS8: return {-128, 127};
    case kPixelS32: return {-2147483648.0, 2147483647.0};
    default: return {0, 0};
    }
}

int DisplayRangeRecord::setDisplayRange(double low, double high)
{
    int status = 0;
    dispMin = low;
    dispMax = high;
    if (low > high) {
        inverted = !inverted;
        dispMin = high;
        dispMax = low;
        status = kStatusError;
    } else if (low == high) {
        // With rangeMax 255, the pair 10, 10 becomes 10..11, but 255, 255 becomes 254..255, so the
        // widening does not push the window past the top.
        if (high != rangeMax)
            dispMax = high + 1;
        else
            dispMin = low - 1;
        status = kStatusError;
    }
    if (dispMin < rangeMin)
        rangeMin = dispMin;
    else if (dispMax > rangeMax)
        rangeMax = dispMax;
    return status;
}

void DisplayRangeRecord::resetToPixelType(std::int64_t pixelType)
{
    PixelTypeRange r = pixelTypeRange(pixelType);
    inverted = false;
    fullMin = r.minimum;
    fullMax = r.maximum;
    dispMin = rangeMin = fullMin;
    dispMax = rangeMax = fullMax;
    // Only the lower ends move, so fullMin and fullMax both stay 0.
    if (fullMin == fullMax)
        dispMin = rangeMin = fullMin - 1;
}
