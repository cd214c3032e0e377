#include "image/display/DisplayRangeRecord.h"

PixelTypeRange pixelTypeRange(std::int64_t pixelType)
{
    switch (pixelType) {
    case 1: return {0, 255};
    case 2: return {0, 65535};
    case 3: return {-32768, 32767};
    case 4: return {0, 4095};
    case 5: return {0, 16383};
    case 6: return {-10, 10};
    case 7: return {-128, 127};
    case 8: return {-2147483648.0, 2147483647.0};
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
        status = 256;
    } else if (low == high) {
        if (high != rangeMax)
            dispMax = high + 1;
        else
            dispMin = low - 1;
        status = 256;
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
    if (fullMin == fullMax)
        dispMin = rangeMin = fullMin - 1;
}
