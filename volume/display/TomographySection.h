#pragma once
// The sampling of the tomography section: a straight line drawn on a
// sequence becomes the section's columns (two samples per binned pixel), the
// layers of the sequence (its z slices, or its frames when it has one slice)
// its rows. A z-stack may be cut on a tilted plane: each row then samples a
// copy of the line shifted along the line's normal.
#include <cstdint>
#include <vector>

#include "containers/geometry.h"

// A shift that changes linearly over rows: base at row `from`, base + delta at
// row from + span (single precision; base alone when span is 0).
struct RowRamp {
    std::int32_t from = 0;
    std::int32_t span = 1;
    float base = 0;
    float delta = 1;
    float at(int y) const { return span == 0 ? base : base + float(y - from) * delta / float(span); }
};

struct TomographyGeometry {
    int width = 0;      // samples along the line
    int layers = 0;     // z slices or data frames
    int rows = 0;       // stored rows: layers, or layers x layerRows on a tilted cut
    bool zStack = false;
    bool tilted = false;
    vec2<std::int32_t> binning{1, 4};
    RowRamp shiftX, shiftY;
    vec2<double> topTrace[2], bottomTrace[2];
};

// The section's geometry for the line p1 -> p2 (binned pixels); layers < 2 of
// a time section, or a line shorter than half a pixel, give width or layers 0.
TomographyGeometry tomographyGeometry(vec2<double> p1, vec2<double> p2, int zSlices, std::int64_t dataFrames,
                                      std::int64_t currentZ, double tiltDegrees, int layerRows = 4);

// The band of the current layer of a z-stack section in view coordinates:
// the unbinned source rows of slice min(layers - 1, currentZ) (layerRows rows
// a slice on a tilted cut, one otherwise, times the binning) across the
// section's width, mapped from the drawn source rectangle (unbinned) to its
// view rectangle, each normalised; a zero source width or height maps that
// offset to 0. Empty for a time section.
rectT<double> tomographyLayerBand(const TomographyGeometry& g, std::int64_t currentZ, int layerRows,
                                  const rectT<double>& source, const rectT<double>& dest);

// The sampling positions relative to the region origin, from the end with
// the smaller x (the smaller y for a vertical line) to the other.
std::vector<vec2<float>> tomographyPositions(vec2<double> p1, vec2<double> p2, vec2<double> regionOrigin, int width);

// One section row: bilinear samples of the source plane (rowLength pixels a
// row, pixelCount pixels) at the positions shifted by (sx, sy), written in the
// pixel type (codes 1-8; integers truncated toward zero). A sample whose 2 x 2
// neighbourhood leaves the plane, or the row, is 0. False for an unknown type.
bool sampleTomographyRow(const void* source, int pixelType, std::int64_t rowLength, std::int64_t pixelCount,
                         const vec2<float>* positions, int width, float sx, float sy, void* destinationRow);
