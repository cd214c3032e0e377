#pragma once
// The scan lines of a line-scan recording as an image, for placing the
// counting windows of scanning FCS on the bright part of the line: one column
// per group of lines (time), one row per sample position within the line,
// each pixel the 16-bit sum of its group's samples at that position. The
// line-phase search moves the line offset so that the brightest position of
// the mean line profile lies in the middle of the line.
#include <cstdint>
#include <vector>

namespace kv::corr {

// What the scan image reads and may rewrite of a window's scanning settings.
struct ScanImageSettings {
    double lineN = 1000, lineOffset = 0.5, secondWindowOfsMs = 0, sampleInterval = 0;
    std::int32_t frameNForCount = 3;
};

struct ScanLineImage {
    std::int64_t width = 0, height = 0, linesPerColumn = 0;
    std::vector<std::int16_t> pixels;  // row j, column c at j * width + c
    std::int16_t at(std::int64_t c, std::int64_t j) const { return pixels[std::size_t(j * width + c)]; }
    // The rows of the counting windows: the first from top over height rows
    // (0 for a window one sample wide); second < 0 when there is none.
    double firstWindowTop = 0, secondWindowTop = -1, windowHeight = 0;
};

// Builds the image of channel 0 (samples[k * stride], k < count) with the
// settings' line count and line offset, storing the sample interval (ms) in
// them; with autoPhase the phase search first rewrites the line offset and,
// when the second window offset is above 0, sets it to the next bright peak
// (kept when none is found). 0; 256 for fewer than 500 lines (no column) or
// no complete line, with the image left empty.
template <class T>
int buildScanLineImage(ScanImageSettings& s, const T* samples, std::int64_t count, std::int64_t stride,
                       double intervalMs, bool autoPhase, ScanLineImage& out);

} // namespace kv::corr
