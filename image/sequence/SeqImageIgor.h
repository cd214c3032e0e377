#pragma once
// A sequence's display handed to Igor Pro: the window names of its time-course
// plots, its comment as text boxes and the colour-index wave of a channel.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "foundation/drawing.h"

class BioImage;

// The Igor window name of the time-course plot plotName of image: the data id
// (at most 10 characters; the window title when it is empty) cut to 22 minus the
// plot name's length, "_" and the plot name, made a legal Igor name.
std::string seqPlotIgorWindowName(const BioImage& image, const std::string& plotName);

// The text box commands that carry comment, from position (percent of the
// page; 60, 8 without one) downwards, each at most about 394 characters.
std::vector<std::string> igorCommentCommands(const std::string& comment, int fontSize,
                                             const std::optional<vec2<double>>& position);
// Sends the image's comment as text boxes; 0 for an empty comment, else the
// first failing command's status.
int igorCommentTextboxes(const BioImage& image, int fontSize, const std::optional<vec2<double>>& position);

// The colour-index wave of a colour table over the display range low .. high:
// 256 rows of red, green, blue (all reds first), its x delta and offset, and
// whether the full-scale values apply (a non-zero display minimum).
struct IgorColorIndexWave {
    std::vector<std::uint16_t> points;
    double delta = 0, offset = 0;
    bool fullScale = false;
};
IgorColorIndexWave igorColorIndexWave(const std::array<RGBColor, 256>& table, double low, double high);
// The command that shapes the colour wave and applies it to the image wave.
std::string igorColorIndexCommand(const std::string& waveName);

// Puts a picture file on an Igor page: 266 when no Igor Pro can be reached.
int exportLayoutToIgor(const std::string& pictureName, const std::vector<std::uint8_t>& pdf);
