#pragma once
// The application-wide image options and the shared digital-filter parameters,
// kept in the preference file as two fixed-size records (resource type 'kvPr',
// ids 2203 and 2210, the machine's byte order).
#include <cstdint>
#include <string>

struct ImageOptions {
    static constexpr int recordId = 2203;
    static constexpr int recordSize = 278;
    // Option bits of the record's word at byte 2.
    enum : std::uint16_t {
        bitSaveBackParameters = 1u << 2,
        bitKeepDisplayRange = 1u << 3,   // keep-on-reload item 1
        bitKeepWindowPosition = 1u << 4, // item 2
        bitKeepMask = 1u << 5,           // item 3
        bitKeepBackground = 1u << 6,     // item 4: background, ratio and calcium parameters
        bitFramesOnDisk = 1u << 7,
        bitKeepMaster = 1u << 8,
        bitMouseTrackingOff = 1u << 10,
        bitKeepAll = 1u << 12,           // item 0
    };
    static constexpr std::uint16_t keepItemBits =
        bitKeepAll | bitKeepDisplayRange | bitKeepWindowPosition | bitKeepMask | bitKeepBackground;

    static bool saveBackParameters;
    static bool framesMayStayOnDisk;
    static bool mouseTrackingOff;
    static float animationRate;           // frames a second; shown as "--" when not positive
    // The memo switches and separator are those of MemoOutOptions::shared(): the
    // record's word at byte 16 holds the switch with dialog tag b + 5 (b < 16)
    // or b + 10 in bit b, its word at byte 20 the separator.
    // The time-text fields of the record as stored (read only when the format code is positive).
    struct TimeText {
        std::uint16_t flags = 0; // bits 0-8
        std::int16_t format = 0;
        std::int32_t value30 = 0;
        std::int32_t value32 = 0;
        std::int16_t value36 = 0;
    };
    static TimeText timeText;
    static std::int32_t flimFitMethod;
};

// The older image filter settings, kept in the preference file: the
// fallbacks of a filter parameter dictionary that lacks a key.
struct DigitalFilterParams {
    static constexpr int recordId = 2210;
    static constexpr int recordSize = 648;
    std::int32_t kind = 0;
    std::int32_t binx = 2, biny = 2;
    std::int32_t averageFrameN = 1;
    std::string functionFilterCmd; // at most 127 bytes
    std::int32_t multiFrameSw = 0, multiFrameN = 1;
    static DigitalFilterParams shared;
};

// Sets the process-wide options from a 278-byte record (and the FLIM fit method
// from the user defaults, "self.delegate.pref.FlimFitMethod"); 0.
int readImageOptions(const std::uint8_t* record);
// Fills a 278-byte record from the options.
void writeImageOptions(std::uint8_t* record);
int readFilterParams(const std::uint8_t* record);
void writeFilterParams(std::uint8_t* record);
// Adds the filter settings record to the preference file's table.
void addFilterParamsPreferenceRecord();
// Adds the image options record to the preference file's table.
void addImageOptionsPreferenceRecord();
