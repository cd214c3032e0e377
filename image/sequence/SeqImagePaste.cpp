#include "image/sequence/SeqImagePaste.h"

#include <algorithm>
#include <cstring>

#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"

namespace {

std::int16_t native16(const std::uint8_t* p)
{
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

float nativeFloat(const std::uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

std::int64_t pastedActiveRoi(std::int64_t copied, std::int64_t copiedCount, std::int64_t own)
{
    const std::int64_t active = std::min(copied, copiedCount - 1);
    if (active < 0)
        return -1;
    return std::min(active, std::max<std::int64_t>(own, 1) - 1);
}

int pasteSpecial(SeqImage& seq, const std::uint8_t* h, const PasteSpecialChoice& choice,
                 const refsT<Roi>& copiedRois, std::int64_t copiedActiveRoi)
{
    const auto on = [&](int group) { return choice.flags[group] != 0; };
    seq.pushParamHistory();
    bool refresh = false;
    if (on(pasteZoom))
        seq.setZoomPercent(native16(h + 210), false);
    if (on(pasteFixedBackground)) {
        seq.unpackFixedBackground(h, true);
        refresh = true;
    }
    if (on(pastePixelSize))
        seq.scaleBar.pixelSizeUm = nativeFloat(h + 846);
    if (on(pasteRois) && &seq.rois() != &copiedRois) {
        seq.rois().clear();
        for (std::int64_t i = 0; i < copiedRois.count(); ++i)
            if (!seq.rois().appendCopy(copiedRois[i]))
                break;  // the ROIs copied so far stay
        refresh = true;
    }
    if (on(pasteActiveRoi))
        seq.roiSet.activeRoi = pastedActiveRoi(copiedActiveRoi, native16(h + 270), seq.rois().count());
    if (on(pasteRoiColors)) {
        // The high bytes of the stored 16-bit components: the low bytes carry other ROI data.
        seq.roiColors.clear();
        for (int k = 0; k < 20; ++k) {
            const std::uint8_t* c = h + 456 + 6 * k;
            seq.roiColors.appendCopy(RGBColor{std::uint16_t(c[0] * 256), std::uint16_t(c[2] * 256),
                                              std::uint16_t(c[4] * 256)});
        }
        refresh = true;
    }
    if (on(pasteOvalRois)) {
        seq.roiIsOval = (h[617] >> 4) & 1;
        refresh = true;
    }
    if (on(pasteTimeWindow)) {
        seq.timeWindowStart = nativeFloat(h + 576);
        seq.timeWindowEnd = nativeFloat(h + 580);
    }
    if (refresh)
        seq.needsRender = 1;
    seq.setModified(true);
    return 0;
}
