// The ratio and calcium conversion of value pairs and the F0 frame window.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/document/BioImage.h"
#include "platform/byteOrder.h"

// Turns a pair of values into a ratio or a calcium value and stores the settings for this in the
// image header. convertRatioValue asks calibrates() whether the chosen dye formula fits the ratio
// mode and the number of wavelengths, which this test reports as two when F2 is flagged at either
// end or there are several components. The F0 window is clamped on reading, so the stored fields
// may lie outside the image. The header writer and reader mirror each other through shared
// offsets, option bits and word helpers, and a change to one needs the same change in the other.
bool isTwoWavelength(const Fura2Exp& exp)
{
    return exp.firstF2 || exp.lastF2 || exp.wavelengthCount > 1;
}

// The frame index equals the number of auxiliary frames: 3 of them in 10 frames give frame 3,
// while 3 in 3 frames give -1.
std::int64_t Fura2Exp::firstF2Frame() const
{
    if (!firstF2 || wavelengthCount != 1)
        return -1;
    const std::int64_t aux = auxBitCount();
    return aux < frameCount() ? aux : -1;
}

namespace {

// The first and last usable frame of the record's image (everything when it has none).
std::pair<std::int64_t, std::int64_t> usableFrames(const BioImage* image)
{
    if (!image)
        return {0, 0};
    // The pair can come out reversed: 3 frames with 2 auxiliary and 1 trailing give {2, 1}.
    return {image->auxFrameCount(), image->frameCount() - 1 - image->trailingFrameCount()};
}

} // namespace

std::int64_t BioImage::Ratio::f0Frame() const
{
    const auto [lo, hi] = usableFrames(image);
    // std::clamp is undefined when its lower bound exceeds the upper one, so a reversed pair is
    // put in order first.
    return std::clamp(f0Frame_, std::min(lo, hi), std::max(lo, hi));
}

// Limits the averaging count to the frames from the F0 frame up to the trailing ones. With 10
// frames, 1 trailing and F0 at frame 6, 3 are available: a stored 5 gives 3 and a stored 0 gives
// 1.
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

// Calcium code 1 needs two wavelengths and a mode outside 1 to 3 and 6. Codes 2 and 3 accept modes
// 1 to 3, or a single wavelength in a mode other than 0 and 6. Without an image the wavelength
// test counts as false, so code 1 does not calibrate.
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

// Repeats the condition of calibrates() for calcium code 1; the two have to change together.
bool BioImage::Ratio::furaCalibrationApplies() const
{
    const bool normalising = ratioMode == 1 || ratioMode == 2 || ratioMode == 3;
    return calcium == 1 && image && isTwoWavelength(*image) && !normalising && ratioMode != 6;
}

// Repeats the condition of calibrates() for calcium code 3.
bool BioImage::Ratio::furaptraCalibrationApplies() const
{
    const bool normalising = ratioMode == 1 || ratioMode == 2 || ratioMode == 3;
    const bool two = image ? isTwoWavelength(*image) : false;
    return calcium == 3 && (normalising || (!two && ratioMode != 0 && ratioMode != 6));
}

// The steps run in a fixed order: ratio, calibration, logarithm or percent, then sign. A zero
// divisor yields 0 instead of infinity.
double convertRatioValue(const BioImage::Ratio& ratio, double v, double r)
{
    double x;
    // For v = 150 and r = 100, mode 0 gives 150, mode 1 gives 1.5, mode 2 gives 0.5, mode 3 gives
    // 50 and mode 5 gives about 0.67.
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
            // With Kd 200, beta 5, visc 1, Rmin 0.5 and Rmax 8, a ratio of 3 gives 200 * 5 * 2.5 /
            // 5 = 500.
            const double d = f.Rmax * f.visc - x;
            x = d == 0 ? 0 : f.Kd * f.beta * (x - f.visc * f.Rmin) / d;
        } else {
            const auto& dye = ratio.calcium == 2 ? ratio.fluo : ratio.furaptra;
            // With Kapp 300 and FmaxFmin 5, a ratio of 2 gives 300 * (-1) / (-3) = 100.
            const double d = x - dye.FmaxFmin;
            x = d == 0 ? 0 : dye.Kapp * (1 - x) / d;
        }
    }
    // Zero and negative values have no logarithm and become 0, the same result as for 1.
    if (ratio.logOrPercent == 1)
        x = x > 0 ? std::log10(x) : 0;
    else if (ratio.logOrPercent == 2)
        x *= 100.0;
    return ratio.minusDisp ? -x : x;
}

namespace {

// The ratio block's places in the image header.
enum : int {
    // Byte offsets. hUnion starts five 32-bit words and hAutoMask2 three floats. The last field
    // ends at byte 816, so the header buffer must be at least that long.
    hAutoMask2 = 112, hOption = 622, hUnion = 624, hAutoMask1 = 762, hOption2 = 766, hF0Frame = 810, hF0Count = 814
};

// caparam option bits.
enum : std::uint16_t {
    // The F0 code is spread over three separate bits, mask 0x0C10; the dye mask is 0x3001.
    oFura = 0x0001, oF1F2 = 0x0002, oFF0 = 0x0004, oFminusF0 = 0x0008, oF0a = 0x0010, oDeltaF = 0x0020,
    oMinus = 0x0040, oPercent = 0x0080, oCutoff = 0x0100, oLog = 0x0200, oF0b = 0x0400, oF0c = 0x0800,
    oFluo = 0x1000, oFuraptra = 0x2000, oAutoMask = 0x4000, oF3Ratio = 0x8000,
    oF0Code = oF0a | oF0b | oF0c, oDye = oFura | oFluo | oFuraptra
};
// caparam2 bits.
enum : std::uint16_t { o2F3F4 = 0x01, o2F4Ratio = 0x02, o2F4F3 = 0x04, o2Flim = 0x08, o2NoDivide = 0x10 };

// The F0 code of each F0 mode.
constexpr std::uint16_t f0Codes[6] = {0, oF0b, oF0c | oF0a, oF0a, oF0c, oF0b | oF0a};

// Big-endian unions of a header whose option word carries 0x0010 or 0x0800
// hold each word as two 16-bit halves, the low half first.
bool unionInHalves(std::uint16_t option) { return option & (oF0a | oF0c); }

std::uint32_t floatBits(double v)
{
    // The value is narrowed to single precision before its bits are taken, so a constant read back
    // may differ from the double that was stored.
    const float f = float(v);
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    return x;
}

float bitsFloat(std::uint32_t x)
{
    float f;
    std::memcpy(&f, &x, 4);
    return f;
}

// Packs 3 and 5 as 0x00050003. Each value is cut to 16 bits, and the cast through an unsigned type
// stops a negative low value from filling the high half.
std::uint32_t pairWord(std::int32_t low, std::int32_t high)
{
    return std::uint32_t(std::uint16_t(low)) | std::uint32_t(std::uint16_t(high)) << 16;
}

// The word 0x00050003 is stored as bytes 03 00 05 00 when native, 00 03 00 05 in halves and 00 05
// 00 03 as plain big-endian.
void storeWord(std::uint8_t* at, std::uint32_t v, bool native, bool halves)
{
    if (native) {
        kv::storeLE32(at, v);
    } else if (halves) {
        kv::storeBE16(at, std::uint16_t(v));
        kv::storeBE16(at + 2, std::uint16_t(v >> 16));
    } else {
        kv::storeBE32(at, v);
    }
}

std::uint32_t loadWord(const std::uint8_t* at, bool native, bool halves)
{
    if (native)
        return kv::loadLE32(at);
    if (halves)
        return std::uint32_t(kv::loadBE16(at)) | std::uint32_t(kv::loadBE16(at + 2)) << 16;
    return kv::loadBE32(at);
}

void storeFloat(std::uint8_t* at, float v, bool native) { kv::store32(at, floatBits(v), native); }
float loadFloat(const std::uint8_t* at, bool native) { return bitsFloat(kv::load32(at, native)); }

} // namespace

// Collects the option bits and union words first and writes them afterwards, because the byte
// order of the words depends on the finished option word.
void writeCalciumParamToHeader(const BioImage::Ratio& ratio, std::uint8_t* header, bool native)
{
    std::uint16_t option = 0, option2 = 0;
    std::uint32_t words[5] = {};
    if (ratio.calcF3F4 == 1)
        option2 |= o2F3F4;
    if (ratio.calcF4ratio)
        option2 |= o2F4Ratio;
    if (ratio.calcF3F4 == 2)
        option2 |= o2F4F3;
    // Mode 5 sets no bit; the reader falls back to it when no mode bit is found.
    switch (ratio.ratioMode) {
    case 0: option2 |= o2NoDivide; break;
    case 1: option |= oFF0; break;
    case 2: option |= oFF0 | oDeltaF; break;
    case 3: option |= oFminusF0; break;
    case 4: option |= oF1F2; break;
    case 6: option2 |= o2Flim; break;
    default: break;
    }
    if (ratio.f0mode >= 0 && ratio.f0mode <= 5)
        option |= f0Codes[ratio.f0mode];
    if (ratio.f0mode == 2)
        words[0] = pairWord(ratio.f0Line.from, ratio.f0Line.averageN);
    else if (ratio.f0mode == 4 || ratio.f0mode == 5)
        words[0] = pairWord(ratio.f0Smooth.nxn, ratio.f0Smooth.lowestN);
    // A dye's constants take the union; they replace any F0 pair in word 0.
    if (ratio.calcium == 3 || ratio.calcium == 2) {
        const auto& dye = ratio.calcium == 3 ? ratio.furaptra : ratio.fluo;
        option |= ratio.calcium == 3 ? oFuraptra : oFluo;
        words[0] = floatBits(dye.Kapp);
        words[1] = floatBits(dye.FmaxFmin);
    } else if (ratio.calcium == 1) {
        option |= oFura;
        const auto& f = ratio.fura;
        const double values[5] = {f.Kd, f.Rmin, f.Rmax, f.beta, f.visc};
        for (int i = 0; i < 5; ++i)
            words[i] = floatBits(values[i]);
    }
    if (ratio.minusDisp)
        option |= oMinus;
    if (ratio.logOrPercent == 1)
        option |= oLog;
    else if (ratio.logOrPercent == 2)
        option |= oPercent;
    if (ratio.cutoffDimmPixel)
        option |= oCutoff;
    if (ratio.autoMask)
        option |= oAutoMask;
    if (ratio.calcF3ratio)
        option |= oF3Ratio;

    kv::store16(header + hOption, option, native);
    // Must follow the F0 code: the reader derives the same choice from the stored option word.
    const bool halves = unionInHalves(option);
    for (int i = 0; i < 5; ++i)
        storeWord(header + hUnion + 4 * i, words[i], native, halves);
    kv::store16(header + hOption2, option2, native);

    const float* thresholds = ratio.image ? ratio.image->autoMaskThresholds : nullptr;
    // Stores the clamped frame and count, not the raw fields.
    kv::store32(header + hF0Frame, std::uint32_t(std::int32_t(ratio.f0Frame())), native);
    kv::store16(header + hF0Count, std::uint16_t(std::int16_t(ratio.f0AverageFrameN())), native);
    // The first threshold is stored 10 lower, so 25 is written as 15 and a zero field reads back
    // as 10.
    storeFloat(header + hAutoMask1, thresholds ? thresholds[0] - 10.0f : -10.0f, native);
    for (int i = 1; i < 4; ++i)
        storeFloat(header + hAutoMask2 + 4 * (i - 1), thresholds ? thresholds[i] : 0.0f, native);
}

int readCalciumParamFromHeader(BioImage::Ratio& ratio, const std::uint8_t* header, bool native)
{
    // The line settings survive the reset because the header carries them just for F0 mode 2
    // without a dye.
    const auto line = ratio.f0Line;
    static_cast<BioImage::RatioBase&>(ratio) = BioImage::RatioBase{};
    ratio.f0Line = line;

    const std::uint16_t option = kv::load16(header + hOption, native);
    const std::uint16_t option2 = kv::load16(header + hOption2, native);
    const bool halves = unionInHalves(option);
    std::uint32_t words[5];
    for (int i = 0; i < 5; ++i)
        words[i] = loadWord(header + hUnion + 4 * i, native, halves);

    ratio.calcF3F4 = option2 & o2F3F4 ? 1 : option2 & o2F4F3 ? 2 : 0;
    ratio.calcF4ratio = option2 & o2F4Ratio;
    // The order decides when several mode bits are set: no-divide comes first, then the
    // difference, then division by F0.
    if (option2 & o2NoDivide)
        ratio.ratioMode = 0;
    else if (option & oFminusF0)
        ratio.ratioMode = 3;
    else if (option & oFF0)
        ratio.ratioMode = option & oDeltaF ? 2 : 1;
    else if (option & oF1F2)
        ratio.ratioMode = 4;
    else if (option2 & o2Flim)
        ratio.ratioMode = 6;
    else
        ratio.ratioMode = 5;

    // Every F0 code the writer stores reads back as its own mode. A pair in
    // word 0 is taken only when no dye constant took that word's place.
    const std::uint16_t code = option & oF0Code;
    const int dye = option & oDye;
    // If several dye bits are set, dye equals none of the three codes; no dye is chosen and word 0
    // is read as a pair.
    const bool pairStored = dye != oFura && dye != oFluo && dye != oFuraptra;
    // The exact codes are tested before the looser mask test, which would otherwise claim codes
    // 0x0410, 0x0010 and 0x0800 for mode 2.
    if (code == f0Codes[5]) {
        ratio.f0mode = 5;
    } else if (code == f0Codes[3]) {
        ratio.f0mode = 3;
    } else if (code == f0Codes[4]) {
        ratio.f0mode = 4;
    } else if (code & (oF0a | oF0c)) {
        ratio.f0mode = 2;
    } else if (code == f0Codes[1]) {
        ratio.f0mode = 1;
    }
    if (pairStored && ratio.f0mode == 2) {
        ratio.f0Line.from = std::int32_t(words[0] & 0xFFFF);
        ratio.f0Line.averageN = std::int32_t(words[0] >> 16);
    } else if (pairStored && (ratio.f0mode == 4 || ratio.f0mode == 5)) {
        ratio.f0Smooth.nxn = std::int32_t(words[0] & 0xFFFF);
        // This half is read as signed, so 0xFFFF gives -1, while the other halves read as 0 to
        // 65535.
        ratio.f0Smooth.lowestN = std::int16_t(words[0] >> 16);
    }

    if (dye == oFuraptra) {
        ratio.calcium = 3;
        ratio.furaptra = {bitsFloat(words[0]), bitsFloat(words[1])};
    } else if (dye == oFluo) {
        ratio.calcium = 2;
        ratio.fluo = {bitsFloat(words[0]), bitsFloat(words[1])};
    } else if (dye == oFura) {
        ratio.calcium = 1;
        ratio.fura = {bitsFloat(words[0]), bitsFloat(words[1]), bitsFloat(words[2]), bitsFloat(words[3]),
                      bitsFloat(words[4])};
    }
    ratio.cutoffDimmPixel = option & oCutoff;
    ratio.autoMask = option & oAutoMask;
    ratio.minusDisp = option & oMinus;
    ratio.logOrPercent = option & oLog ? 1 : option & oPercent ? 2 : 0;
    ratio.calcF3ratio = option & oF3Ratio;

    // The raw fields are set without a range check; f0Frame() and f0AverageFrameN() limit them on
    // use.
    ratio.f0Frame_ = std::int32_t(kv::load32(header + hF0Frame, native));
    ratio.f0AverageFrameN_ = std::int16_t(kv::load16(header + hF0Count, native));
    if (BioImage* image = ratio.image) {
        image->autoMaskThresholds[0] = loadFloat(header + hAutoMask1, native) + 10.0f;
        for (int i = 1; i < 4; ++i)
            image->autoMaskThresholds[i] = loadFloat(header + hAutoMask2 + 4 * (i - 1), native);
    }
    return 0;
}
