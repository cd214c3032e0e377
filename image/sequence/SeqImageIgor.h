#pragma once
// A sequence's display handed to Igor Pro: the window names of its time-course
// plots, its comment as text boxes and the colour-index wave of a channel.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "foundation/drawing.h"

struct PageArrangement;

class BioImage;
class SeqImage;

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

// The default page arrangement: where the plots, the image frames, the label and
// the comment go on the page, in fractions of the page.
void defaultIgorPageLayout(PageArrangement& a);

// The layout box of a picture: at position (percent of the page) or at (36, 36),
// a quarter of the picture's size but at least 200 points each way.
rectT<double> igorLayoutBox(const rectT<double>& pictureBounds, const std::optional<vec2<double>>& position);
// "(left,top,right,bottom)" of a box, the larger edges right and bottom.
std::string igorBoxText(const rectT<double>& box);

// Igor commands that answer with text go through this: status, and the reply
// text. Without an Igor Pro it answers as the command channel does (266).
extern std::function<int(const std::string& command, std::string& reply)> igorCommandWithReply;
// The plot area of an Igor graph window in screen points: 256 when Igor does not
// list the window or answers too briefly, else 0 or the failing command's status.
int igorWindowRect(const std::string& window, rectT<double>& out);

// Sends a one-line label as a text box, at position (percent) or at 77, 94.
int igorInfoTextbox(const std::string& text, const std::optional<vec2<double>>& position);

// The path of a file for Igor: with ':' its components joined by ':' (no leading
// separator), with any other separator the path itself.
std::string pathTextOfFile(const std::string& path, char separator);

// Puts a picture on an Igor page: loads it from a temporary PDF file of our own,
// then (when placing) opens or extends a layout. layout null appends to the
// front layout, making one when Igor has none; an empty layout name is "layout_a".
// 266 when no Igor Pro can be reached, 256 when the file cannot be written.
int exportLayoutToIgor(const std::string& pictureName, const std::vector<std::uint8_t>& pdf, bool place = false,
                       const std::string* layout = nullptr, const rectT<double>* box = nullptr);

// How the data of a sequence reach Igor Pro as waves; installed where a wave
// transfer exists. Each answers a status; a missing one answers 270.
struct IgorWaveTransfer {
    // The whole one-channel stack as one wave of width x height x frames.
    std::function<int(SeqImage&, const std::string& name)> stack;
    // One trace per stored pixel of a sparse-pixel image's channel.
    std::function<int(SeqImage&, int channel, const std::string& wave, const std::string& graph)> sparse;
    // A channel's image (its frames, or its pixel time courses) shown in a graph.
    std::function<int(SeqImage&, int channel, bool allFrames, bool pixelTimeCourses, const std::string& wave,
                      const std::string& graph)>
        image;
    // An unsigned 16-bit wave.
    std::function<int(const std::string& name, const IgorColorIndexWave& wave)> colorWave;
    // The picture of the image window as PDF data; empty when there is none.
    std::function<std::vector<std::uint8_t>(SeqImage&)> picture;
};
extern IgorWaveTransfer igorWaveTransfer;
// The transfer through the wave files and packed experiments of bridges/ (SeqImageIgorWaves.h).
IgorWaveTransfer defaultIgorWaveTransfer();

// Hands the sequence to Igor Pro: its window picture (pictureMode), or one
// image graph per channel panel with the display's colour table, each placed
// one box lower on the layout when placing. 0, or the first failing status
// (270 for a raw stack of several channels, 256 without a window picture).
int exportGraphsToIgorLayout(SeqImage& seq, bool place, const std::string* layout, bool pictureMode, bool allFrames,
                             bool pixelTimeCourses, bool rawStack, const std::string& baseName,
                             const std::optional<vec2<double>>& position);
