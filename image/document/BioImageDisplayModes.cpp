// Display modes: which panels an image shows, which stored channels each panel
// combines and which display-range record it uses.
#include <algorithm>

#include "foundation/messageT.h"
#include "platform/status.h"
#include "image/document/BioImage.h"

namespace {

// The F3/F4 pair of modes 9 and 15.
const char* pairName(std::int32_t order)
{
    return order == 1 ? "F3/F4" : "F4/F3";
}

} // namespace

int BioImage::displayModeNeeds(std::int32_t mode)
{
    switch (mode) {
    case 2:
    case 6:
    case 14: return 2;
    case 7:
    case 10:
    case 16: return 3;
    case 9:
    case 11:
    case 12:
    case 15:
    case 17: return 4;
    case 18: return 5;
    default: return 0;
    }
}

bool BioImage::isComputedDisplayMode(std::int32_t mode, bool includeRatioIntensity)
{
    const bool ratio = mode == 3 || mode == 6 || mode == 9 || mode == 10 || mode == 11;
    return ratio || (includeRatioIntensity && isRatioIntensityMode(mode));
}

bool BioImage::isDisplayModeAvailable(std::int32_t mode) const
{
    return displayModeNeeds(mode) <= wavelengthCount;
}

std::string BioImage::displayModeName(std::int32_t mode) const
{
    static const char* const names[19] = {"Raw", "F1", "F2", "Ratio", "Mask", "Merge", "Ratio F2", "F3 (ext1)",
                                          "RGB", "Ratio ", "Ratio F3", "Ratio F4", "F4 (ext2)",
                                          "Ratio-Intensity", "Ratio-Intensity F2", "Ratio-Intensity ",
                                          "Ratio-Intensity F3", "Ratio-Intensity F4", "F5"};
    if (mode < 0 || mode > 18)
        return std::string();
    std::string name = names[mode];
    if (mode == 9 || mode == 15)
        name += pairName(ratioParams.calcF3F4);
    return name;
}

bool BioImage::isAuxiliaryFrame(std::int64_t f) const
{
    return f < auxFrameCount() || f > frameCount_ - 1 - trailingFrameCount();
}

namespace {

// Whether the ratio panels follow the channels one to one: a normalising ratio
// kind, or a ratio of single-wavelength frames without F2 frames.
bool ratioFollowsChannels(const BioImage& image)
{
    const BioImage::RatioParams& p = image.ratioParams;
    const BioImage* src = p.image ? p.image : &image;
    const int kind = p.ratioMode;
    if (kind == 1 || kind == 2 || kind == 3)
        return true;
    return kind != 0 && !src->firstF2 && !src->lastF2 && src->wavelengthCount < 2;
}

} // namespace

int BioImage::displayChannelCount(std::int64_t frame, std::int32_t mode) const
{
    if (frame < 0)
        frame = currentFrame;
    if (mode < 0)
        mode = displayMode_;
    // An auxiliary frame holds one component; the dark frame holds them all.
    const bool darkFrame = frame == 0 && (expFlags & expDark);
    if (isAuxiliaryFrame(frame) && !darkFrame)
        return 1;
    const int w = wavelengthCount;
    if (w < 2)
        return 1;
    if (mode == 0 || mode == 5)
        return w;
    if (mode == 3) {
        if (ratioFollowsChannels(*this))
            return w;
        const int order = ratioParams.calcF3F4, f3 = ratioParams.calcF3ratio ? 1 : 0;
        if (w >= 4)
            return order == 1 || order == 2 ? 2 : 1 + f3;
        if (w == 3)
            return 1 + f3;
        return 1;
    }
    return 1;
}

DisplayRangeRecord* BioImage::displayRangeRecord(int channel, std::int32_t mode)
{
    if (mode < 0)
        mode = displayMode_;
    if (channel < 0 || channel >= maxChannels)
        return nullptr;
    auto ratio = [this](int k) { return &displayRanges[ratioRecordBase + k]; };
    switch (mode) {
    case 0:
    case 5:
    case 8: return &displayRanges[channel];
    case 1: return &displayRanges[0];
    case 2: return &displayRanges[1];
    case 3:
    case 13: {
        if (ratioFollowsChannels(*this))
            return ratio(channel);
        const int w = wavelengthCount, order = ratioParams.calcF3F4;
        if (channel == 1 && ((w >= 4 && (order == 1 || order == 2)) || (w >= 3 && ratioParams.calcF3ratio)))
            return ratio(2);
        return ratio(0);
    }
    case 6:
    case 14: return ratio(1);
    case 7: return &displayRanges[2];
    case 9:
    case 10:
    case 15:
    case 16: return ratio(2);
    case 11:
    case 17: return ratio(3);
    case 12: return &displayRanges[3];
    case 18: return &displayRanges[4];
    default: return nullptr;  // Mask and unknown codes
    }
}

std::pair<std::int32_t, std::int32_t> BioImage::displayModeChannels(std::int32_t mode, int channel) const
{
    const std::int32_t order = ratioParams.calcF3F4;
    const std::pair<std::int32_t, std::int32_t> pair34 = order == 2 ? std::pair{3, 2} : std::pair{2, 3};
    switch (mode) {
    case 0:
    case 5:
    case 8:
    case 13: return {channel, -1};
    case 1: return {0, -1};
    case 2:
    case 6:
    case 14: return {1, -1};
    case 3: {
        const int kind = ratioParams.ratioMode;
        if (kind == 1 || kind == 2 || kind == 3 || wavelengthCount < 2 || ratioFollowsChannels(*this))
            return {channel, -1};
        if (channel == 0)
            return kind == 4 ? std::pair{0, 1} : std::pair{1, 0};
        if (channel == 1) {
            if (wavelengthCount >= 4 && (order == 1 || order == 2))
                return pair34;
            return {2, -1};
        }
        return {channel + 1, -1};
    }
    case 7:
    case 10:
    case 16: return {2, -1};
    case 9:
    case 15: return pair34;
    case 11:
    case 12:
    case 17: return {3, -1};
    case 18: return {4, -1};
    default: return {-1, -1};
    }
}

void BioImage::refreshDisplayRecord()
{
    const int c = isChannelSelectingMode(displayMode_) ? std::clamp(selectedDisplayChannel, 0, maxChannels - 1) : 0;
    if (DisplayRangeRecord* record = displayRangeRecord(c, displayMode_)) {
        displayRange = record;
        setLutIndex(record->lutIndex, 0);
    }
}

void BioImage::selectDisplayChannel(std::int32_t channel)
{
    selectedDisplayChannel = channel;
    refreshDisplayRecord();
}

void BioImage::copyDisplayRanges(const BioImage& source, BioImage& destination)
{
    std::copy(std::begin(source.displayRanges), std::end(source.displayRanges), std::begin(destination.displayRanges));
    destination.refreshDisplayRecord();
}

void BioImage::setLutIndex(std::int16_t requested, std::int16_t effective)
{
    if (displayMode_ == 8) {
        // RGB: each channel shows in its own colour
        static constexpr std::int16_t colours[3] = {8007, 8005, 8008};
        effective = selectedDisplayChannel >= 0 && selectedDisplayChannel < 3 ? colours[selectedDisplayChannel] : 8000;
    }
    ImageBase::setLutIndex(requested, effective);
}

std::int32_t BioImage::setChannelCount(std::int32_t n)
{
    const std::int32_t count = std::max(n, 1);
    if (count == wavelengthCount)
        return count;
    wavelengthCount = count;
    // The selected channel survives the switch to Raw, clamped to the channels left.
    const std::int32_t selected = selectedDisplayChannel;
    if (displayModeNeeds(displayMode_) > count || (displayMode_ == 8 && count < 3))
        setDisplayMode(0, false);
    selectedDisplayChannel = std::min(selected, count - 1);
    refreshDisplayRecord();
    return count;
}

int BioImage::setDisplayMode(std::int32_t mode, bool redraw)
{
    if (mode == displayMode_)
        return 0;
    // Unknown codes are refused like modes the image lacks the channels for.
    if (mode < 0 || mode > 18 || displayModeNeeds(mode) > wavelengthCount)
        return kStatusError;
    const int oldPanels = displayMode_ == 5 ? 1 : displayChannelCount(-1, -1);
    selectedDisplayChannel = 0;
    displayMode_ = mode;
    refreshDisplayRecord();
    if (redraw) {
        if (isComputedDisplayMode(mode, true)) {
            auto [first, end] = dataFrameRange();
            if (currentFrame < first)
                setCurrentFrame(first, true);
            else if (currentFrame > end - 1 && end > first)
                setCurrentFrame(end - 1, true);
        }
        const int newPanels = displayChannelCount(-1, -1);
        onMainThread([this, oldPanels, newPanels, mode] {
            if (hasController()) {
                refitWindowHeight(oldPanels, mode, newPanels);
                invalidate(nullptr);
            }
        });
        needsRender = 1;
        saveBackHeaderNeeded_ = true;
    }
    if (!applicationTerminating.load())
        broadcastToWindows(msgDisplayModeChanged, std::int64_t(reinterpret_cast<std::intptr_t>(this)));
    return 0;
}

int BioImage::valueInDisplayMode(std::int32_t mode, std::int64_t frame, std::int64_t subImage, int channel,
                                 const void** pixels, heapT<float>& floatBuffer, int* pixelTypeOut, bool corrected)
{
    if (frame < 0)
        frame = currentFrame;
    if (isComputedDisplayMode(mode, true)) {
        const int st = getRegionPixels(mode, frame, subImage, channel, floatBuffer, nullptr, nullptr);
        if (pixels)
            *pixels = st == 0 ? floatBuffer.data() : nullptr;
        if (pixelTypeOut)
            *pixelTypeOut = 6;
        return st;
    }
    switch (mode) {
    case 0:
    case 1:
    case 2:
    case 5:
    case 7:
    case 12:
    case 18: {
        const int c = displayModeChannels(mode, channel).first;
        const std::int64_t z = std::min<std::int64_t>(currentZ, planeCount - 1);
        const void* p = corrected ? correctedFramePixels(frame, c, subImage, z) : frameData(frame, c, subImage, z);
        if (pixels)
            *pixels = p;
        if (pixelTypeOut)
            *pixelTypeOut = pixelType_();
        return 0;
    }
    default:
        return int(errorf("Display mode should be \"Raw\",\"F1\",\"F2\"..,\"Ratio\",\"Merge\"  modes"));
    }
}

int BioImage::currentModePixels(const void** pixels, int* pixelTypeOut, heapT<float>& floatBuffer,
                                std::int64_t subImage, std::int64_t frame)
{
    if (frame < 0)
        frame = currentFrame;
    const std::int32_t mode = displayMode_;
    if (isComputedDisplayMode(mode, true)) {
        const int st = getRegionPixels(mode, frame, subImage, 0, floatBuffer, nullptr, nullptr);
        if (pixels)
            *pixels = st == 0 ? floatBuffer.data() : nullptr;
        if (pixelTypeOut)
            *pixelTypeOut = 6;
        return st;
    }
    const int c = displayModeChannels(mode, 0).first;
    const std::int64_t z = std::min<std::int64_t>(currentZ, planeCount - 1);
    if (pixels)
        *pixels = c >= 0 ? correctedFramePixels(frame, c, subImage, z) : nullptr;
    if (pixelTypeOut)
        *pixelTypeOut = pixelType_();
    return 0;
}
