/*
 * Carries selected settings from a copied header, ROI list and mask over to a sequence.
 * pasteSpecial saves the parameter history before its first change, then works through the groups
 * in a fixed order, reading fields at fixed offsets of the header. ROIs go in before the active
 * ROI number, which is limited by the new count. Changes that affect the image end in one full
 * refresh; otherwise the plots alone may be notified.
 */
#include "image/sequence/SeqImagePaste.h"

#include <algorithm>
#include <cstring>

#include "image/sequence/Roi.h"
#include "image/sequence/SeqImageBackground.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"

namespace {

// memcpy allows a field to be read at any offset, aligned or not.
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

// With copied 7, copiedCount 5 and own 3, the number is first cut to 4 and then to 2. A copied -1
// stays -1.
std::int64_t pastedActiveRoi(std::int64_t copied, std::int64_t copiedCount, std::int64_t own)
{
    const std::int64_t active = std::min(copied, copiedCount - 1);
    if (active < 0)
        return -1;
    return std::min(active, std::max<std::int64_t>(own, 1) - 1);
}

void pasteMaskBits(const MaskClipboard& clip, SeqImage& image)
{
    // The planes must exist before the loop below counts and fills them.
    ensureMaskPlanes(image);
    const bool rescale = clip.binning != image.binning;
    // A zero binning in the image leaves the scale at 1 instead of dividing by zero. Going from
    // binning 2 to 4 gives 0.5, so x = 11 lands on 5.
    const double sx = image.binning.x ? double(clip.binning.x) / image.binning.x : 1.0;
    const double sy = image.binning.y ? double(clip.binning.y) / image.binning.y : 1.0;
    std::vector<rectT<int>> regions;
    for (std::int64_t p = 0; p < std::max<std::int64_t>(image.panelCount(), 1); ++p)
        regions.push_back(image.panelRect(p));
    for (std::size_t f = 0; f < clip.planes.size() && std::int64_t(f) < image.pixelMasks.count(); ++f) {
        const MaskClipboard::Plane& plane = clip.planes[f];
        heapT<unsigned char>& target = *image.pixelMasks.at(std::int64_t(f));
        const int w = std::abs(plane.rect.s.x), h = std::abs(plane.rect.s.y);
        const int x0 = plane.rect.left(), y0 = plane.rect.top();
        for (std::int64_t i = 0; i < std::int64_t(w) * h; ++i) {
            // Pixel 10 is bit 2 of byte 1. Pixels beyond the end of a short bit array count as
            // unset.
            if (std::size_t(i >> 3) >= plane.bits.size() || !((plane.bits[std::size_t(i >> 3)] >> (i & 7)) & 1))
                continue;
            int x = x0 + int(i % w), y = y0 + int(i / w);
            if (rescale) {
                x = int(x * sx);
                y = int(y * sy);
            }
            for (const rectT<int>& r : regions) {
                const int rw = std::abs(r.s.x);
                if (x < r.left() || x >= r.left() + rw || y < r.top() || y >= r.top() + std::abs(r.s.y))
                    continue;
                // The bit number counts from the region's own corner, in rows of its width: x 105,
                // y 2 in a region at (100, 0) and 50 wide gives 5 + 2 x 50 = 105, which is bit 1
                // of byte 13. Bits already set in the target remain.
                const std::int64_t bit = std::int64_t(x - r.left()) + std::int64_t(y - r.top()) * rw;
                if ((bit >> 3) < target.count())
                    target[bit >> 3] |= std::uint8_t(1u << (bit & 7));
            }
        }
    }
}

int pasteSpecial(SeqImage& seq, const std::uint8_t* h, const PasteSpecialChoice& choice,
                 const refsT<Roi>& copiedRois, std::int64_t copiedActiveRoi, const MaskClipboard* mask)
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
    if (on(pasteDisplay))
        seq.unpackDisplaySettings(h, true);  // the current mode's record is selected again
    if (on(pastePixelSize))
        seq.scaleBar.pixelSizeUm = nativeFloat(h + 846);
    // When the copied list is the sequence's own, clearing it would destroy the source, so the
    // group is skipped.
    if (on(pasteRois) && &seq.rois() != &copiedRois) {
        seq.rois().clear();
        for (std::int64_t i = 0; i < copiedRois.count(); ++i)
            if (!seq.rois().appendCopy(copiedRois[i]))
                break;  // the ROIs copied so far stay
        if (seq.updateTimeCoursePlots() == 0)
            seq.refreshPlots(true, false, 0, 0);
        refresh = true;
    }
    if (on(pasteActiveRoi))
        seq.roiSet.activeRoi = pastedActiveRoi(copiedActiveRoi, native16(h + 270), seq.rois().count());
    if (on(pasteRoiColors)) {
        // The high bytes of the stored 16-bit components: the low bytes carry other ROI data.
        seq.roiColors.clear();
        // Each colour takes 6 bytes and one byte per component is used, as the upper half: 171
        // becomes 43776.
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
    if (on(pasteMask) && mask)
        pasteMaskBits(*mask, seq);
    // The full refresh runs once, after every group is in place; the message to the plots is sent
    // only when that refresh is not due.
    if (refresh) {
        seq.refreshAfterDataChange();
    } else if (on(pasteMask) || on(pastePlotRanges) || on(pasteTimeWindow)) {
        messageT m{};
        m.code = 31260;
        seq.sendToPlots(m);
    }
    seq.needsRender = 1;
    seq.setModified(true);
    return 0;
}
