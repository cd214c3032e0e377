#pragma once
// The settings of the on-line acquisition window and its stimulator as one
// fixed 3200-byte record, in the machine's byte order: the preference file
// keeps it as resource 2113 and every stimulus parameter set holds one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kAdOnlineSettingsSize = 3200;
inline constexpr std::size_t kAdOnlineHeaderSize = 692;
inline constexpr std::size_t kAdOnlineOutputBlockSize = 298;
inline constexpr std::size_t kAdOnlineOutputCount = 8;  // DA0..DA3, TTL0..TTL3
inline constexpr std::size_t kAdOnlineFormulaMax = 29;

// A rectangle as the record keeps it: top, left, bottom, right.
struct AdOnlineRect {
    std::int16_t top = 0, left = 0, bottom = 0, right = 0;
};

// A window frame made from a stored rectangle: the smaller coordinates and the
// absolute extents, so a rectangle stored upside down still gives a frame.
struct AdOnlineFrame {
    int x = 0, y = 0, width = 0, height = 0;
};
AdOnlineFrame adOnlineFrameFromRect(const AdOnlineRect& r);

// The number a stimulator parameter text stands for ("%lf"); 0 when it does
// not read as one.
float adOnlineParamNumber(const std::string& text);

struct AdOnlineSettings {
    bool externalTrigger = false;
    bool autoTrigger = false;
    AdOnlineRect onlineRect;
    AdOnlineRect stimulatorRect;
    bool scrollWindow = false;
    double scrollWidth = 1.0;  // seconds
    std::array<std::array<std::uint8_t, kAdOnlineOutputBlockSize>, kAdOnlineOutputCount> outputBlocks{};
    std::array<std::uint8_t, kAdOnlineHeaderSize> stimulatorHeader{};
    bool stimulatorInUse = false;
    bool onlineShown = false;
    bool stimulatorShown = false;
    bool repeatUnlimited = false;
    std::int32_t repeatCount = 1;
    bool peakDisplay = false;
    bool peakPlot = false;
    bool keepHardwareGains = false;
    bool keepTracePosition = false;
    std::array<std::string, 3> paramTexts{"0.01", "0.12", "0"};
    bool stimulusComment = false;
    bool onlineEventDetect = false;
    bool scrollDisplay = false;
    std::string intervalFormula;

    // Writes the whole record; the formula is cut to 29 characters, the three
    // parameter texts go in as numbers beside them.
    void toRecord(std::uint8_t* record) const;
    // Reads the record's fields (the parameter texts are not in it and stay).
    // A nonzero interval number replaces the formula by its "%f" text; the
    // scroll width is at least 1 second.
    void fromRecord(const std::uint8_t* record);
};
