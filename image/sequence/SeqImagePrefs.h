#pragma once
// The program-wide settings of the sequences that outlive a run, and the
// preference records that carry them: 2204 (282 bytes, the sequence settings),
// 2206 (120 bytes, the default ROI colour table), 2207 (178 bytes, the trace
// analysis of the time-course plots), 2208 (868 bytes, the copied image header)
// and 2209 (164 bytes, the paste-special choice). The settings of other parts
// of the program that travel in record 2204 are kept here as the record lays
// them out; their owners read and change them in place.
#include <array>
#include <cstdint>

#include "containers/geometry.h"

// What a copied, printed or exported sequence picture contains.
struct PictureOptions {
    std::uint8_t fullFrame = 0, activeRoiOnly = 0, includeRois = 0, actualPixelSize = 0;
    std::uint8_t channel1 = 0, channel2 = 0, channel3 = 0, channel4 = 0, visibleAreaOnly = 0;
    std::uint8_t plotRaw1 = 0, plotRaw2 = 0, plotRatio = 0, plotRatioF2 = 0, view3D = 0, omitImage = 0;
    std::uint8_t plotRaw3 = 0, plotRatioF3 = 0, linkedImage = 0, igorGraphs = 0, plotRaw4 = 0, plotRatioF4 = 0;
    std::uint8_t plotRatioF3F4 = 0;
    bool operator==(const PictureOptions&) const = default;
};

// The page arrangement of the Igor Pro export.
struct PageArrangement {
    std::uint8_t imageFramesExported = 0, pictureMode = 0, allFrames = 0, pixelTimeCourses = 0, rawStack = 0;
    std::uint8_t plotSwitches[8] = {};
    std::uint8_t ninthPlotSwitch = 0, placeInLayout = 0, newLayoutNamedByDataId = 0, switchAfterDataId = 0;
    std::int32_t value = 0;
    std::uint8_t commentTextBoxes = 0, switchAfterComments = 0;
    float sizes[2] = {1, 1};
    std::int32_t commentFontSize = 12;
    rectT<double> rects[8];
    std::int32_t trailingA = 0, trailingB = 0;
    std::int64_t trailingC = 0;
};

// The options of the ROI analysis ("Analyze..."), one record for the process:
// the switches of the dialog's controls with tags 22, 23, 60 (all z slices),
// 5, 6, 7, 8 and 18 (pixel N), then the channels F1, F2, F3, F4 and ratio and
// the rows of the report. Tags 22, 23 and 5-8 are kept without effect on the analysis.
struct RoiAnalysisOptions {
    std::uint8_t tag22Option = 1, tag23Option = 1, allZSlices = 0;
    std::uint8_t tag5Option = 1, tag6Option = 1, tag7Option = 1, tag8Option = 1, pixelN = 1;
    std::uint8_t channelF1 = 1, channelF2 = 0, channelF3 = 0, channelF4 = 0, channelRatio = 0;
    std::uint8_t mean = 1, stdev = 0, median = 0, rms = 0, lineFit = 0, lineSegments = 0, maxIntensity = 0;
};

// The line-compressed image dialog: two switches, a three-way choice, four switches, two values.
struct LineCompressSettings {
    std::uint8_t first = 0, second = 0;
    std::uint8_t choice[3] = {1, 0, 0};
    std::uint8_t afterChoice = 0, next = 0, later[2] = {0, 0};
    std::int32_t value1 = 0, value2 = 0;
};

// The 3-D FFT filter, numbered by declaration: switches 1-15 and value pairs 1-6.
// At start the ROI and power-of-two switches (1, 2) and both y links (14, 15) are on.
struct Fft3DSettings {
    std::uint8_t switches[15] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    double pairs[6][2] = {};
};

// The stored settings of the trace analysis of the time-course plots, in declaration order.
struct PlotAnalysisSettings {
    std::uint8_t s1 = 0;
    double p2[2] = {};
    std::uint8_t v3[8] = {};
    std::uint8_t s4 = 0;
    double p5[2] = {};
    std::uint8_t v6[8] = {};
    std::uint8_t s7[3] = {};
    double d8 = 0;
    std::uint8_t s9 = 0;
    double p10[2] = {};
    std::uint8_t s11 = 0;
    double p12[2] = {};
    std::uint8_t s13 = 0;
    double p14[2] = {};
    std::uint8_t s15 = 0;
    double p16[2] = {};
    float f17 = 0;
    std::uint8_t s18 = 0;
    std::int32_t i19 = 0;
    double p20[2] = {};
    std::uint8_t s21[4] = {};
    double p22[2] = {};
    std::uint8_t s23[4] = {};
    double p24[2] = {};
    std::uint8_t s25 = 0;
    double p26[2] = {};
    std::uint8_t s27 = 0;
};

// The paste-special choice: 16 switches of the dialog, then 100 bytes it carries through.
struct PasteSpecialChoice {
    std::int32_t flags[16] = {};
    std::uint8_t carried[100] = {};
};

// The process-wide settings of the sequences.
struct SequenceSettings {
    PictureOptions picture;
    std::uint8_t flagA6 = 0, flagA11 = 0;  // bits without meaning, kept as read
    std::uint8_t showLinkedAdSweep = 0, roiShapeFixed = 0, showRoiNumbers = 0, flashActiveRoiInPlots = 0;
    std::uint8_t layoutPopupTag2 = 0, layoutCheckBox = 1; // the layout option dialog's options A and B
    PageArrangement page;
    RoiAnalysisOptions roiAnalysis;
    LineCompressSettings lineCompress;
    std::int32_t highlightShape = 0;
    std::int32_t roiNumberFontSize = 9;
    std::int32_t roiLineWidth = 1;
    std::int32_t plotLineWidths[2] = {1, 1};   // tags 6 and 4 of "DialogSeqImagePlotLineThick"
    std::int32_t plotLineValues[2] = {70, 95}; // tags 10 and 11
    std::uint8_t plotLineTag7 = 0, plotLineTag8 = 0;
    vec2<std::int32_t> clickPlaceRoiSize{10, 10};
    Fft3DSettings fft3D;
    std::uint8_t correlationFirst = 0, correlationSecond = 0;
    std::int32_t correlationMode = 1;
};

extern SequenceSettings sequenceSettings;
extern PlotAnalysisSettings plotAnalysisSettings;
extern PasteSpecialChoice pasteSpecialChoice;
// The image header of the last image copy (native byte order) and whether there
// is one: the header of the shared copied-image parameters.
extern std::array<std::uint8_t, 868>& copiedImageHeader;
extern bool& copiedImageHeaderValid;

inline constexpr std::size_t sequencePrefsSize = 282, roiColorPrefsSize = 120, plotAnalysisPrefsSize = 178,
                             copiedHeaderPrefsSize = 868, pasteSpecialPrefsSize = 164;

void packSequencePrefs(std::uint8_t* record);
int unpackSequencePrefs(const std::uint8_t* record);
// The page arrangement of a start without a preference file.
PageArrangement startupPageArrangement();
void packPageArrangement(std::uint8_t* record);
void unpackPageArrangement(const std::uint8_t* record);
void packPlotAnalysisSettings(std::uint8_t* record);
int unpackPlotAnalysisSettings(const std::uint8_t* record);
void packPasteSpecialChoice(std::uint8_t* record);
void unpackPasteSpecialChoice(const std::uint8_t* record);
void packRoiColorDefaults(std::uint8_t* record);
void unpackRoiColorDefaults(const std::uint8_t* record);

// Adds records 2204 and 2206-2209 to the preference file's table.
void addSequencePreferenceRecords();
