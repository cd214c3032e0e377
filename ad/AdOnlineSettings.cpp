/*
 * Moves the on-line settings between their struct and a flat byte record by copying each value at
 * a fixed offset. toRecord rebuilds the record from nothing, while fromRecord overwrites the
 * fields of an existing object. The two are not mirror images: the fixed rectangle, the parameter
 * numbers, the marker and the trailer are written but not read back. The remaining functions turn
 * a stored rectangle into a frame and a typed text into the number that goes into the record.
 */
#include "ad/AdOnlineSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Field offsets in the record.
constexpr std::size_t oExternalTrigger = 0, oAutoTrigger = 2, oOnlineRect = 4, oFixedRect = 12,
                      oStimulatorRect = 20, oScrollWindow = 28, oScrollWidth = 30, oOutputs = 38,
                      oStimulatorHeader = 2422, oStimulatorInUse = 3114, oOnlineShown = 3116,
                      oStimulatorShown = 3118, oRepeatUnlimited = 3120, oRepeatCount = 3122,
                      oIntervalNumber = 3126, oPeakDisplay = 3134, oPeakPlot = 3136,
                      oKeepHardwareGains = 3138, oKeepTracePosition = 3140, oParamNumbers = 3142,
                      oStimulusComment = 3154, oOnlineEventDetect = 3156, oScrollDisplay = 3158,
                      oFormula = 3160, oMarker = 3190, oTrailer = 3192;
// The offsets must agree with the block sizes, so the build checks them: 38 + 8 * 298 = 2422
// starts the header, 2422 + 692 = 3114 ends it, and 3192 + 8 = 3200 ends the record.
static_assert(oOutputs + kAdOnlineOutputCount * kAdOnlineOutputBlockSize == oStimulatorHeader);
static_assert(oStimulatorHeader + kAdOnlineHeaderSize == oStimulatorInUse);
static_assert(oTrailer + 8 == kAdOnlineSettingsSize);

// The value's type decides how many bytes are written, so callers name std::int16_t for two bytes
// and pass 0.0 for eight. memcpy is needed because fields are not aligned, such as the double at
// offset 30.
template <typename T>
void put(std::uint8_t* r, std::size_t at, T v) {
    std::memcpy(r + at, &v, sizeof v);
}
template <typename T>
T get(const std::uint8_t* r, std::size_t at) {
    T v;
    std::memcpy(&v, r + at, sizeof v);
    return v;
}
// A flag takes two bytes; it is written as 1 or 0, and any nonzero value reads as true.
void putFlag(std::uint8_t* r, std::size_t at, bool v) { put<std::int16_t>(r, at, v ? 1 : 0); }
bool getFlag(const std::uint8_t* r, std::size_t at) { return get<std::int16_t>(r, at) != 0; }
void putRect(std::uint8_t* r, std::size_t at, const AdOnlineRect& v) {
    put(r, at, v.top);
    put(r, at + 2, v.left);
    put(r, at + 4, v.bottom);
    put(r, at + 6, v.right);
}
AdOnlineRect getRect(const std::uint8_t* r, std::size_t at) {
    return {get<std::int16_t>(r, at), get<std::int16_t>(r, at + 2), get<std::int16_t>(r, at + 4),
            get<std::int16_t>(r, at + 6)};
}

}  // namespace

// Top 300, left 400, bottom 100, right 100 gives x 100, y 100, width 300, height 200. The
// subtraction is done in int, so even the widest 16-bit rectangle does not overflow.
AdOnlineFrame adOnlineFrameFromRect(const AdOnlineRect& r) {
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::abs(r.right - r.left),
            std::abs(r.bottom - r.top)};
}

// Reading stops at the first character that does not fit a number, so "0.12 s" gives 0.12 and an
// empty text gives 0.
float adOnlineParamNumber(const std::string& text) {
    double v = 0;
    if (std::sscanf(text.c_str(), "%lf", &v) != 1) return 0.0f;
    return float(v);
}

void AdOnlineSettings::toRecord(std::uint8_t* r) const {
    // The formula copy below relies on these zeros to end its text and fill the unused bytes.
    std::memset(r, 0, kAdOnlineSettingsSize);
    putFlag(r, oExternalTrigger, externalTrigger);
    putFlag(r, oAutoTrigger, autoTrigger);
    putRect(r, oOnlineRect, onlineRect);
    putRect(r, oFixedRect, AdOnlineRect{100, 100, 300, 400});
    putRect(r, oStimulatorRect, stimulatorRect);
    putFlag(r, oScrollWindow, scrollWindow);
    put(r, oScrollWidth, scrollWidth);
    for (std::size_t i = 0; i < kAdOnlineOutputCount; ++i)
        std::memcpy(r + oOutputs + i * kAdOnlineOutputBlockSize, outputBlocks[i].data(),
                    kAdOnlineOutputBlockSize);
    std::memcpy(r + oStimulatorHeader, stimulatorHeader.data(), kAdOnlineHeaderSize);
    putFlag(r, oStimulatorInUse, stimulatorInUse);
    putFlag(r, oOnlineShown, onlineShown);
    putFlag(r, oStimulatorShown, stimulatorShown);
    putFlag(r, oRepeatUnlimited, repeatUnlimited);
    put(r, oRepeatCount, repeatCount);
    // Zero here makes fromRecord take the formula text instead of a number.
    put(r, oIntervalNumber, 0.0);
    putFlag(r, oPeakDisplay, peakDisplay);
    putFlag(r, oPeakPlot, peakPlot);
    putFlag(r, oKeepHardwareGains, keepHardwareGains);
    putFlag(r, oKeepTracePosition, keepTracePosition);
    for (std::size_t i = 0; i < 3; ++i) put(r, oParamNumbers + 4 * i, adOnlineParamNumber(paramTexts[i]));
    putFlag(r, oStimulusComment, stimulusComment);
    putFlag(r, oOnlineEventDetect, onlineEventDetect);
    putFlag(r, oScrollDisplay, scrollDisplay);
    // At most 29 of the field's 30 bytes are filled, which leaves a terminating zero.
    std::memcpy(r + oFormula, intervalFormula.data(), std::min(intervalFormula.size(), kAdOnlineFormulaMax));
    put<std::int16_t>(r, oMarker, 150);
    put(r, oTrailer, 0.0);
}

void AdOnlineSettings::fromRecord(const std::uint8_t* r) {
    externalTrigger = getFlag(r, oExternalTrigger);
    autoTrigger = getFlag(r, oAutoTrigger);
    onlineRect = getRect(r, oOnlineRect);
    stimulatorRect = getRect(r, oStimulatorRect);
    scrollWindow = getFlag(r, oScrollWindow);
    // A zero, negative or NaN width becomes 1.
    scrollWidth = std::max(1.0, get<double>(r, oScrollWidth));
    for (std::size_t i = 0; i < kAdOnlineOutputCount; ++i)
        std::memcpy(outputBlocks[i].data(), r + oOutputs + i * kAdOnlineOutputBlockSize,
                    kAdOnlineOutputBlockSize);
    std::memcpy(stimulatorHeader.data(), r + oStimulatorHeader, kAdOnlineHeaderSize);
    stimulatorInUse = getFlag(r, oStimulatorInUse);
    onlineShown = getFlag(r, oOnlineShown);
    stimulatorShown = getFlag(r, oStimulatorShown);
    repeatUnlimited = getFlag(r, oRepeatUnlimited);
    repeatCount = get<std::int32_t>(r, oRepeatCount);
    const double number = get<double>(r, oIntervalNumber);
    // A stored 2.5 becomes the formula "2.500000"; the next toRecord then saves it as text.
    if (number != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", number);
        intervalFormula = text;
    } else {
        const char* f = reinterpret_cast<const char*>(r + oFormula);
        // The length is bounded by the 30-byte field, so a text without a terminator does not run
        // on into the marker.
        intervalFormula.assign(f, strnlen(f, kAdOnlineFormulaMax + 1));
    }
    peakDisplay = getFlag(r, oPeakDisplay);
    peakPlot = getFlag(r, oPeakPlot);
    keepHardwareGains = getFlag(r, oKeepHardwareGains);
    keepTracePosition = getFlag(r, oKeepTracePosition);
    stimulusComment = getFlag(r, oStimulusComment);
    onlineEventDetect = getFlag(r, oOnlineEventDetect);
    scrollDisplay = getFlag(r, oScrollDisplay);
}
