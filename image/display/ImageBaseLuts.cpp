// The colour tables an image can draw through.
#include <array>

#include "image/display/ImageBase.h"

namespace {

const std::array<std::uint32_t, 256>& greyColorSpace()
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i)
            t[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
        return t;
    }();
    return table;
}

} // namespace

// Only the default grey table is known until the colour-table list is linked in.
ImageBase::LutFound ImageBase::findLut(std::int16_t index) const
{
    if (index == 8000)
        return {true, greyColorSpace().data()};
    return {};
}
