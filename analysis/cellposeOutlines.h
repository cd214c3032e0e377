#pragma once
// Outline text files of the Cellpose segmentation tool (its text output): one
// polygon per line, written as integers x1,y1,x2,y2,... read into polygons in
// the image's pixel coordinates (file coordinates times the image's binning).
#include <memory>
#include <string>
#include <string_view>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "containers/refsT.h"

// Reads one line: integers separated by punctuation only (every punctuation
// character is skipped, minus signs included, so values are read without sign
// - the tool's coordinates are never negative); any other character, a space
// included, ends the line. The integers are taken in pairs (x, y), a last
// unpaired one ignored, and scaled by binning. The polygon (a list with growth
// step 1000) is appended to polygons when it has at least three points.
void parseOutlineLine(std::string_view line, vec2<int> binning, refsT<listT<vec2<int>>>& polygons);

// Reads the whole file at path as UTF-8 text and parses each of its lines (any
// line terminator ends a line), in order. Never null; a file that cannot be
// read or is not UTF-8 gives an empty list and a line in the log.
std::unique_ptr<refsT<listT<vec2<int>>>> readCellposeOutlines(vec2<int> binning, const std::string& path);
