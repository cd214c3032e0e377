#pragma once
// The display-range record of one channel or ratio image: the value window
// mapped onto the colour table, the adjustable range the controls show, the
// value range seen, the colour table chosen and the inversion switch.
#include <cstdint>

// Nominal value range of a pixel type code (1-8); 0, 0 for any other code.
struct PixelTypeRange {
    double minimum = 0, maximum = 0;
};
PixelTypeRange pixelTypeRange(std::int64_t pixelType);

struct DisplayRangeRecord {
    double dispMin = 0;     // mapped to the first colour-table entry
    double dispMax = 255;   // mapped to the last colour-table entry
    double rangeMin = 0;    // adjustable range of the display-range controls
    double rangeMax = 255;
    double fullMin = 0;     // lowest value seen by the last rendering
    double fullMax = 255;
    std::int16_t lutIndex = 8000;
    bool inverted = false;

    // Stores the display window keeping dispMin < dispMax: a reversed pair is
    // stored swapped with the inversion toggled, an empty one is widened by 1
    // (downward when it sits at rangeMax); both answer 256. The adjustable range
    // then grows to include the window (one side per call).
    int setDisplayRange(double low, double high);
    // Resets every range to the nominal range of a pixel type, not inverted;
    // a code without a range gets -1 .. 0.
    void resetToPixelType(std::int64_t pixelType);
};

// An image's records: 0-4 the channels F1-F5, 5-9 their ratio images.
inline constexpr int displayRangeRecordCount = 10;
inline constexpr int ratioRecordBase = 5;
