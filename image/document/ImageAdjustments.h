#pragma once
// What the image adjustment dialogs edit: the application-wide time-stamp
// settings, the preferences of the position and length measurement, and the
// clamps the dialogs apply to what is typed.
#include <cstdint>

// How the time of the current frame is written on images.
struct TimeStampOptions {
    std::uint8_t showDays = 0, showHours = 0, showMinutes = 1, showSeconds = 1;
    std::uint8_t showMilliseconds = 0, showMicroseconds = 0;
    std::uint8_t visible = 0;  // written on images at all
    std::uint8_t atLeft = 0;   // 5 points from the left edge; else right-aligned
    std::uint8_t atTop = 0;    // 5 points below the top; else above the bottom
    std::int32_t fontSize = 12;  // points, 2 to 96
    std::int32_t decimals = 0;   // of the smallest unit, 0 to 10
    std::uint16_t color[3] = {0, 0, 0};

    // The settings the images use now, and making them the ones they use:
    // the time format of frame times, the label style of the images and the
    // time text of the image preference record.
    static TimeStampOptions current();
    void apply() const;

    // A typed font size and decimal count kept to their ranges.
    static std::int32_t clampFontSize(double typed);
    static std::int32_t clampDecimals(double typed);
};

// Reads the three preferences of the position and length measurement so that
// missing keys are stored with their defaults (format 3, length on, angle off).
void ensurePositionLengthMeasurePrefs();
