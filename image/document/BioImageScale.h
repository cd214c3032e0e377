#pragma once
// The scale bar of an image: its header fields, geometry, hit test, drawing and
// the scale dialog. The record itself is BioImage::ScaleBar.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "image/document/BioImage.h"

using BioImageScale = BioImage::ScaleBar;

// The bar's length label: "%.0f µm" from 1 µm, "%.1f µm" from 0.1, else
// "%.2f µm"; a time bar of line-scan images appends ", %ld ms" (ms >= 0).
std::string scaleBarLabelText(double barMicrons, long ms = -1);

// The time bar of a line-scan image: the largest power of ten milliseconds not
// above a fifth of the time the visible panel spans.
double scaleBarTimeMs(double panelHeight, double zoom, double msPerLine);

// The colour picker the scale and grid dialogs open (16-bit components); none when the
// user cancels. Installed by the window side.
extern std::function<std::optional<std::array<std::uint16_t, 3>>(const std::array<std::uint16_t, 3>&)>
    pickOverlayColor;
