// The colour tables an image can draw through: the built-in tables, the user's
// and the image's own, in that order of lookup.
#include "image/display/ImageBase.h"
#include "image/lut/ColorLut.h"

ImageBase::LutFound ImageBase::findLut(std::int16_t index) const
{
    ColorLutRef lut = ColorLut::lutOfIndex(index, ownLuts.empty() ? nullptr : &ownLuts);
    if (!lut)
        return {};
    const ColorLut::ColorSpace* space = lut->colorSpace();
    return {true, space ? space->data() : nullptr};
}
