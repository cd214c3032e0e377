/*
 * Adapts an open image to the two interfaces that the histogram and the line profile read from.
 * SeqImageSource hands out pixel values of a ROI or of the whole image through a callback, and
 * selects the wanted channel for that time with ShownChannel. BioImageSource answers for single
 * positions and leaves the selection alone. Neither keeps pixel data: each call reads the image's
 * present frame, plane and display mode, so answers change with them.
 */
#include "analysis/ImageSources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "containers/standardizedRect.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"

// i counts elements, not bytes, and p must hold the type that the code names; an unlisted code is
// read as unsigned 16-bit. Each of these types fits a double without loss.
double typedPixelValue(int type, const void* p, std::int64_t i)
{
    switch (type) {
    case 1: return static_cast<const std::uint8_t*>(p)[i];
    case 3: return static_cast<const std::int16_t*>(p)[i];
    case 6: return static_cast<const float*>(p)[i];
    case 7: return static_cast<const std::int8_t*>(p)[i];
    case 8: return static_cast<const std::int32_t*>(p)[i];
    default: return static_cast<const std::uint16_t*>(p)[i];
    }
}

namespace {

// Shows a channel for the length of a scope.
class ShownChannel {
public:
    // The old selection is stored in the initializer list, before the body changes it.
    ShownChannel(BioImage& image, int channel) : image_(image), previous_(image.selectedDisplayChannel)
    {
        image_.selectDisplayChannel(channel);
    }
    // Restoring in the destructor covers the early returns of forEachRoiPixelValue and an
    // exception thrown by its callback.
    ~ShownChannel() { image_.selectDisplayChannel(previous_); }

private:
    BioImage& image_;
    std::int32_t previous_;
};

} // namespace

namespace seqhisto {

int SeqImageSource::panelCount() const
{
    return seq_.displayChannelCount();
}

std::int64_t SeqImageSource::roiCount() const
{
    return seq_.rois().count();
}

std::int64_t SeqImageSource::scanPointCount() const
{
    return seq_.pointList.count();
}

bool SeqImageSource::computedDisplayMode() const
{
    return BioImage::isComputedDisplayMode(seq_.displayMode(), true);
}

int SeqImageSource::displayPixelType() const
{
    return seq_.pixelType_();
}

std::pair<double, double> SeqImageSource::displayRange(int panel) const
{
    // The returned pair is built before shown is destroyed, so the record is read while the
    // panel's channel is still selected.
    ShownChannel shown(seq_, panel);
    const DisplayRangeRecord* r = seq_.displayRangeRecord(panel);
    return r ? std::pair{r->dispMin, r->dispMax} : std::pair{0.0, 0.0};
}

// The callback runs with the panel's channel selected and gets an index and a value. An invalid
// ROI number means no ROI: scan points then come from each frame, so an index repeats from frame
// to frame, while an image gives its current frame only.
void SeqImageSource::forEachRoiPixelValue(std::int64_t roi, int panel,
                                          const std::function<void(std::int64_t, double)>& block) const
{
    ShownChannel shown(seq_, panel);
    const std::int64_t frame = seq_.currentFrame;
    const bool validRoi = roi >= 0 && roi < seq_.rois().count();
    // The outer max matters when planeCount is 0: the min then gives -1, which becomes 0.
    const std::int64_t z = std::max<std::int64_t>(0, std::min<std::int64_t>(seq_.currentZ, seq_.planeCount - 1));
    const int type = seq_.pixelType_();

    if (seq_.pointList.count() > 0) {
        // Scan points: the points inside the ROI's binned bounds, or every point
        // of every frame without a ROI.
        std::vector<std::int64_t> points;
        rectT<int> b{0, 0, 0, 0};
        if (validRoi) {
            b = standardizedRect(roiBoundsAtFrame(seq_.roiSet, std::int32_t(roi), frame));
            // A binning of 0 would divide by zero, so it is taken as 1.
            const int bx = std::max(1, seq_.binning.x), by = std::max(1, seq_.binning.y);
            b = rectT<int>(b.o.x / bx, b.o.y / by, b.s.x / bx, b.s.y / by);
        }
        for (std::int64_t i = 0; i < seq_.pointList.count(); ++i) {
            const vec3<unsigned short> p = *seq_.pointList.at(i);
            // Both ends are included. Bounds from 10 with width 20 and binning 4 become origin 2
            // and size 5, so the x positions 2 to 7 are taken.
            if (!validRoi || (p.x >= b.o.x && p.x <= b.o.x + b.s.x && p.y >= b.o.y && p.y <= b.o.y + b.s.y))
                points.push_back(i);
        }
        const std::int64_t first = validRoi ? frame : 0, last = validRoi ? frame : seq_.frameCount() - 1;
        // A frame without data is skipped, and the callback gets nothing for it.
        for (std::int64_t f = first; f <= last; ++f)
            if (const void* data = seq_.frameData(f, panel, 0, z))
                for (std::int64_t i : points)
                    block(i, typedPixelValue(type, data, i));
        return;
    }

    rectT<int> part{0, 0, 0, 0};
    // A negative index means that no sub-image belongs to the ROI, and no value is reported.
    // Without a ROI the first sub-image is used.
    const int sub = validRoi ? seq_.panelIndexForRect(roi, frame, &part) : 0;
    if (sub < 0)
        return;
    const void* pixels = nullptr;
    heapT<float> floats;
    int valueType = 0;
    if (seq_.valueInDisplayMode(seq_.displayMode(), frame, sub, panel, &pixels, floats, &valueType, true) != 0 ||
        !pixels)
        return;
    // The sub-image's pixel mask, when it covers the plane.
    const rectT<int> s = seq_.subRect(sub);
    // One bit per pixel, rounded up to whole bytes: 10 x 3 pixels are 30 bits and need 4 bytes. A
    // shorter mask is ignored, as reading it would run past its end.
    const std::int64_t need = (std::int64_t(std::abs(s.s.x)) * std::abs(s.s.y) + 7) / 8;
    const heapT<unsigned char>* m = sub < seq_.pixelMasks.count() ? seq_.pixelMasks.at(sub) : nullptr;
    const std::uint8_t* mask = m && m->data() && m->count() >= need ? m->data() : nullptr;
    const std::int32_t r = validRoi ? std::int32_t(roi) : -1;
    // The cast follows valueType, set by valueInDisplayMode, and not the stored pixel type, which
    // may differ from it. The codes are those of typedPixelValue.
    switch (valueType) {
    case 1: seq_.forEachRoiPixel(frame, sub, r, static_cast<const unsigned char*>(pixels), mask, block); break;
    case 3: seq_.forEachRoiPixel(frame, sub, r, static_cast<const short*>(pixels), mask, block); break;
    case 6: seq_.forEachRoiPixel(frame, sub, r, static_cast<const float*>(pixels), mask, block); break;
    case 7: seq_.forEachRoiPixel(frame, sub, r, static_cast<const signed char*>(pixels), mask, block); break;
    case 8: seq_.forEachRoiPixel(frame, sub, r, static_cast<const int*>(pixels), mask, block); break;
    default: seq_.forEachRoiPixel(frame, sub, r, static_cast<const unsigned short*>(pixels), mask, block); break;
    }
}

std::optional<std::array<std::uint16_t, 3>> SeqImageSource::roiColor(std::int64_t i) const
{
    if (i < 0 || i >= seq_.roiColors.count())
        return std::nullopt;
    const RGBColor c = *seq_.roiColors.at(i);
    return std::array<std::uint16_t, 3>{c.red, c.green, c.blue};
}

} // namespace seqhisto

namespace profile {

std::vector<int> BioImageSource::profileChannels() const
{
    std::vector<int> channels;
    const int n = image_.displayChannelCount();
    // Switches count only in display mode 5. The test against maxChannels comes first so that
    // channelSwitches is not read past its end; channels beyond it are listed.
    for (int c = 0; c < n; ++c)
        if (image_.displayMode() != 5 || c >= BioImage::maxChannels || image_.channelSwitches[c])
            channels.push_back(c);
    return channels;
}

rectT<double> BioImageSource::profileFrame() const
{
    const rectT<int> r = image_.subRect(0);  // the first sub-rectangle, or the frame divided by the binning
    return rectT<double>(r.o.x, r.o.y, r.s.x, r.s.y);
}

// Each failure gives 0, so a caller cannot tell it from a pixel whose value is 0.
double BioImageSource::profileValue(int channel, std::int64_t x, std::int64_t y) const
{
    const std::int32_t mode = image_.displayMode();
    // In a computed mode the value comes from getRegionPixels for this one position; otherwise it
    // is a stored pixel of the channel that displayModeChannels names.
    if (BioImage::isComputedDisplayMode(mode, false)) {
        heapT<float> out;
        const vec2<int> at{int(x), int(y)};
        if (image_.getRegionPixels(mode, image_.currentFrame, 0, channel, out, &at, nullptr) != 0 || out.count() < 1)
            return 0;
        return out[0];
    }
    // A negative index means that no mark was found for the position.
    const std::int64_t index = image_.nearestMarkIndex(double(x), double(y), 0);
    if (index < 0)
        return 0;
    double v = 0;
    const int stored = image_.displayModeChannels(mode, channel).first;
    const std::int64_t z = std::max<std::int64_t>(0, std::min<std::int64_t>(image_.currentZ, image_.planeCount - 1));
    return image_.pixelValueAt(v, index, 0, image_.currentFrame, stored, z) == 0 ? v : 0;
}

std::pair<double, double> BioImageSource::profileDisplayRange(int channel) const
{
    const DisplayRangeRecord* r = image_.displayRangeRecord(channel);
    return r ? std::pair{r->dispMin, r->dispMax} : std::pair{0.0, 0.0};
}

std::optional<kv::Color> BioImageSource::profileColor(int channel) const
{
    const DisplayRangeRecord* r = image_.displayRangeRecord(channel);
    std::int16_t index = r ? r->lutIndex : 0;
    // A missing record and a stored index of 0 both fall back to the image's active table.
    if (index == 0)
        index = image_.activeLutIndex;
    // The image's own tables are passed only if it has some, else a null pointer. Without a table
    // the caller gets no colour.
    ColorLutRef lut = ColorLut::lutOfIndex(index, image_.ownLuts.empty() ? nullptr : &image_.ownLuts);
    if (!lut)
        return std::nullopt;
    return lut->symbolColor();
}

vec2<double> BioImageSource::profileBinning() const
{
    return {double(image_.binning.x), double(image_.binning.y)};
}

double BioImageSource::profileMicronsPerPixel() const
{
    return image_.scaleBar.pixelSizeUm;
}

} // namespace profile
