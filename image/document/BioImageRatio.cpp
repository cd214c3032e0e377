// The ratio and calcium conversion of value pairs and the F0 frame window.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/document/BioImage.h"

bool isTwoWavelength(const Fura2Exp& exp)
{
    return exp.firstF2 || exp.lastF2 || exp.wavelengthCount > 1;
}

std::int64_t Fura2Exp::firstF2Frame() const
{
    if (!firstF2 || wavelengthCount != 1)
        return -1;
    const std::int64_t aux = auxBitCount();
    return aux < frameCount() ? aux : -1;
}

void BioImage::Ratio::copyHeaderBytes(const Ratio& o)
{
    std::memcpy(header112, o.header112, sizeof header112);
    std::memcpy(header622, o.header622, sizeof header622);
    std::memcpy(header762, o.header762, sizeof header762);
    std::memcpy(header810, o.header810, sizeof header810);
}

namespace {

// The first and last usable frame of the record's image (everything when it has none).
std::pair<std::int64_t, std::int64_t> usableFrames(const BioImage* image)
{
    if (!image)
        return {0, 0};
    return {image->auxFrameCount(), image->frameCount() - 1 - image->trailingFrameCount()};
}

} // namespace

std::int64_t BioImage::Ratio::f0Frame() const
{
    const auto [lo, hi] = usableFrames(image);
    return std::clamp(f0Frame_, std::min(lo, hi), std::max(lo, hi));
}

std::int64_t BioImage::Ratio::f0AverageFrameN() const
{
    const std::int64_t n = f0AverageFrameN_;
    const std::int64_t frames = image ? image->frameCount() : 1;
    const std::int64_t trailing = image ? image->trailingFrameCount() : 0;
    const std::int64_t available = frames - trailing - f0Frame();
    if (available >= 2)
        return std::max<std::int64_t>(1, std::min(n, available));
    return n >= 2 ? 1 : std::max(available, n);
}

bool BioImage::Ratio::calibrates() const
{
    const bool two = image ? isTwoWavelength(*image) : false;
    const bool normalising = ratioMode == 1 || ratioMode == 2 || ratioMode == 3;
    if (calcium == 1)
        return two && !normalising && ratioMode != 6;
    if (calcium == 2 || calcium == 3)
        return normalising || (!two && ratioMode != 0 && ratioMode != 6);
    return false;
}

bool BioImage::Ratio::furaCalibrationApplies() const
{
    const bool normalising = ratioMode == 1 || ratioMode == 2 || ratioMode == 3;
    return calcium == 1 && image && isTwoWavelength(*image) && !normalising && ratioMode != 6;
}

bool BioImage::Ratio::furaptraCalibrationApplies() const
{
    const bool normalising = ratioMode == 1 || ratioMode == 2 || ratioMode == 3;
    const bool two = image ? isTwoWavelength(*image) : false;
    return calcium == 3 && (normalising || (!two && ratioMode != 0 && ratioMode != 6));
}

double convertRatioValue(const BioImage::Ratio& ratio, double v, double r)
{
    double x;
    switch (ratio.ratioMode) {
    case 0: x = v; break;
    case 5: x = v == 0 ? 0 : r / v; break;
    case 3: x = v - r; break;
    case 2: x = r == 0 ? 0 : (v - r) / r; break;
    default: x = r == 0 ? 0 : v / r; break;
    }
    if (ratio.calibrates()) {
        if (ratio.calcium == 1) {
            const auto& f = ratio.fura;
            const double d = f.Rmax * f.visc - x;
            x = d == 0 ? 0 : f.Kd * f.beta * (x - f.visc * f.Rmin) / d;
        } else {
            const auto& dye = ratio.calcium == 2 ? ratio.fluo : ratio.furaptra;
            const double d = x - dye.FmaxFmin;
            x = d == 0 ? 0 : dye.Kapp * (1 - x) / d;
        }
    }
    if (ratio.logOrPercent == 1)
        x = x > 0 ? std::log10(x) : 0;
    else if (ratio.logOrPercent == 2)
        x *= 100.0;
    return ratio.minusDisp ? -x : x;
}
