#pragma once
// The settings every A/D record window shares, as the preference file keeps
// them: record 2110 (728 bytes) with the shared options, the eight trace
// colours, the peak colours, the independent peak settings and the peak
// panel's frame; record 2109 (360 bytes) with the per-channel settings of the
// export of records to Igor Pro. Both are in the machine's byte order; a
// stored record of another size is zero-extended or cut before it is read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "ad/AdPeak.h"

inline constexpr std::size_t kAdWindowPrefsSize = 728;
inline constexpr std::size_t kAdExportChannelPrefsSize = 360;

// The eight trace colours (16-bit red, green, blue), channel 1 first.
std::array<PeakColour, 8>& adChannelColors();
// Puts the trace colours back to their initial values.
void resetAdChannelColors();

// The fields of record 2110 that no other part of the program holds: the peak
// panel's stored frame and the settings of the Igor export, carried through unchanged.
struct AdWindowPrefsExtra {
    double panelX = 0, panelY = 0, panelWidth = 0, panelHeight = 0;
    std::uint8_t igorExport[8] = {0xff, 0xff, 0x07, 0, 0, 0, 0, 0};  // int16 -1, switches 0-2, float32 0.1 below
    AdWindowPrefsExtra();
};
AdWindowPrefsExtra& adWindowPrefsExtra();
// The peak panel's content rectangle (top-down screen coordinates) while it
// has a window; none installed: the stored frame is written.
std::function<bool(double& x, double& y, double& w, double& h)>& adPeakPanelFrame();

// Reads record 2110 (count bytes; shorter records read as zero-extended).
void readAdWindowPrefs(const std::uint8_t* bytes, std::size_t count);
// Writes record 2110 into 728 bytes.
void writeAdWindowPrefs(std::uint8_t* buffer);

// One channel's settings of the Igor export of records.
struct AdExportChannel {
    bool enabled = true;
    std::int16_t mode = 0;       // 0..2
    std::int16_t percentA = 100; // 0..100
    std::int16_t percentB = 0;   // 0..100
    float factor = 1.0f;         // 0..10000
    float scale = 1.0f;
};
std::array<AdExportChannel, 8>& adExportChannels();
void readAdExportChannelPrefs(const std::uint8_t* bytes, std::size_t count);
void writeAdExportChannelPrefs(std::uint8_t* buffer);

// What the A/D settings dialog edits: the eight trace colours, the two
// colours of the four peak settings, the line thickness and four flags of the
// combined windows (the averaged and the multi-sweep window's return to
// source, hide after multi-sweep, hide after log).
struct AdSettingsEdit {
    std::array<PeakColour, 8> traces{};
    std::array<PeakColour, 4> peaks{}, bases{};
    double lineThickness = 1.0;
    bool meanReturnToSource = true, multiReturnToSource = true, hideAfterMultiSweep = true, hideAfterLog = false;
};
AdSettingsEdit currentAdSettings();
// Installs the edits: "lineThickness" of "AdDialog_pref" (at least 0.1); when a
// colour or the thickness changed, the colours, and message 31062 to every
// window; the four flags. Returns whether the windows were told.
bool applyAdSettings(const AdSettingsEdit& edit);

// Adds the A/D records (2109, 2110, and the combined windows' 2115 and 2116)
// to the preference file's table.
void addAdPreferenceRecords();
