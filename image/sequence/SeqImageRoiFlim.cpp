#include "image/sequence/SeqImageRoiFlim.h"

#include <type_traits>
#include <vector>

#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/status.h"

int roiFlimHistogram(SeqImage& im, std::int64_t frame, int roi, int channel, bool useMask, FlimHist& h)
{
    const FlimImage* store = im.flimStore.get();
    if (!store)
        return kStatusError;
    int panel = 0, stride = 0;
    std::int64_t offset = 0;
    rectT<int> rect;
    std::vector<std::int32_t> sparse;
    if (im.roiPixelRegion(roi, frame, panel, offset, rect, stride, &sparse) != 0)
        return kStatusError;
    const std::int64_t z = std::min<std::int64_t>(im.currentZ, im.planeCount - 1);
    // The stored frame data: the photon counts, whatever a gate shows.
    const void* plane = im.frameData(frame, channel, im.subImageCount() > 0 ? panel : 0, z);
    const unsigned char* base = im.pixelBase();
    const int bytes = im.bytesPerPixel();
    if (!plane || !base || bytes <= 0)
        return kStatusError;
    // Pixels are known to the photon store by their place from the first pixel of the first plane.
    const std::int64_t first = (static_cast<const unsigned char*>(plane) - base) / bytes;
    std::shared_ptr<const std::vector<std::int32_t>> shape;
    const std::vector<std::int32_t>* indices = &sparse;
    if (!im.isSparse()) {
        Roi* r = im.rois().at(roi);
        Roi::Element* e = r ? keyedRecordAt(*r, frame) : nullptr;
        if (!e)
            return kStatusError;
        const std::uint8_t* mask = nullptr;
        if (useMask && panel < im.pixelMasks.count())
            if (heapT<unsigned char>* m = im.pixelMasks.at(panel); m && m->data())
                mask = m->data();
        shape = pixelIndicesInRect(*e, im.roiIsOval != 0, im.binning, im.panelRect(panel), mask);
        indices = shape.get();
    }
    visitPixels(im.pixelType_(), plane, [&](const auto* p) {
        for (std::int32_t i : *indices)
            if (i >= 0 && p[i] > 0)
                store->addPixelPhotons(first + i, std::int64_t(p[i]), h.counts.data());
    });
    return 0;
}

float roiFlimLifetime(SeqImage& im, std::int64_t frame, int roi)
{
    FlimHist h;
    h.binWidth = flim::flimBinWidth(im);
    if (roiFlimHistogram(im, frame, roi, 0, true, h) != 0)
        return 0;
    return flim::fitWithImageSettings(im, h) ? float(h.tau1) : 0.0f;
}

namespace {

// The FLIM view's histogram of a sequence's selected ROI and its colour.
const bool roiFlimHooksInstalled = [] {
    flim::RoiFlimHooks& hooks = flim::roiFlimHooks();
    hooks.histogram = [](BioImage& im, std::int64_t frame, int roi, int channel, FlimHist& h) {
        auto* s = dynamic_cast<SeqImage*>(&im);
        return s ? roiFlimHistogram(*s, frame, roi, channel, false, h) : int(kStatusError);
    };
    hooks.colour = [](BioImage& im, int roi) -> std::optional<kv::Color> {
        auto* s = dynamic_cast<SeqImage*>(&im);
        const RGBColor* c = s && roi >= 0 && roi < s->roiColors.count() ? s->roiColors.at(roi) : nullptr;
        if (!c)
            return std::nullopt;
        return kv::Color{c->red / 65535.0, c->green / 65535.0, c->blue / 65535.0, 1};
    };
    hooks.pointColour = [](BioImage& im, int i) -> std::optional<kv::Color> {
        auto* s = dynamic_cast<SeqImage*>(&im);
        if (!s)
            return std::nullopt;
        return s->roiColor(i);
    };
    return true;
}();

} // namespace
