#pragma once
// The histogram and profile windows' views of real images: a sequence as the
// histogram window gathers its values, and an image as the profile window
// samples it.
#include "analysis/IntensityProfile.h"
#include "analysis/SeqHistogram.h"

class BioImage;
class SeqImage;

namespace seqhisto {

// The current frame of a sequence in its current display mode. The panel's
// channel is shown while a panel's values or range are read, then the shown
// channel goes back.
class SeqImageSource : public HistogramSequence {
public:
    explicit SeqImageSource(SeqImage& seq) : seq_(seq) {}
    int panelCount() const override;
    std::int64_t roiCount() const override;
    std::int64_t scanPointCount() const override;
    bool computedDisplayMode() const override;
    int displayPixelType() const override;
    std::pair<double, double> displayRange(int panel) const override;
    void forEachRoiPixelValue(std::int64_t roi, int panel,
                              const std::function<void(std::int64_t, double)>& block) const override;
    std::optional<std::array<std::uint16_t, 3>> roiColor(std::int64_t i) const override;
    SeqImage& seq() const { return seq_; }

private:
    SeqImage& seq_;
};

} // namespace seqhisto

namespace profile {

// The current frame and plane of an image in its current display mode.
class BioImageSource : public ProfileImage {
public:
    explicit BioImageSource(BioImage& image) : image_(image) {}
    std::vector<int> profileChannels() const override;
    rectT<double> profileFrame() const override;
    double profileValue(int channel, std::int64_t x, std::int64_t y) const override;
    std::pair<double, double> profileDisplayRange(int channel) const override;
    std::optional<kv::Color> profileColor(int channel) const override;
    vec2<double> profileBinning() const override;
    double profileMicronsPerPixel() const override;

private:
    BioImage& image_;
};

} // namespace profile

// The value at index i of pixels of a pixel type code (1 u8, 3 s16, 6 float,
// 7 s8, 8 s32, any other u16).
double typedPixelValue(int pixelType, const void* pixels, std::int64_t i);
