#pragma once
// All time-course plots of a sequence in Igor Pro: the export options the
// layout dialog edits, the place of each item on the Igor page, and the export
// that sends the image, the plots and a page layout in one pass.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"


class AdConv;
class BioImage;
class SeqImage;

namespace igor {
class CommandBuffer;
}

// A rectangle as x, y, width and height.
struct IgorFrame {
    double x = 0, y = 0, width = 0, height = 0;
};

struct SeqPlotIgorOptions {
    bool seqImage = true, imageModeFirst = true, imageSubOption1 = false, imageSubOption2 = false,
         imageModeThird = false, fullImage = true;
    bool raw1Plot = true, raw2Plot = true, raw3Plot = true, ratioPlot = true, ratioF2Plot = true, sixthPlot = true,
         option200 = true;
    bool adSweep = true, onLayout = true, newLayoutPage = true, adInPlotGraph = true;
    std::int32_t adExportValue = 0;
    bool note = true, plotOption26 = false;
    float lineSize = 0.1f, adLineSize = 0.1f;
    std::int32_t fontSize = 12;
    // raw1, raw2, ratio, ratio2, seq image, full image, title, note: fractions of one grid cell.
    std::array<IgorFrame, 8> frames;
    std::int32_t gridColumns = 1, gridRows = 1, gridColumn = 0, gridRow = 0;

    SeqPlotIgorOptions() { resetFrames(); }
    // The default frames, a one-cell grid and the cell (0, 0).
    void resetFrames();
    // The process-wide options.
    static SeqPlotIgorOptions current;
};

// The options in the sequence preferences record (its page arrangement): the
// stored ones become the options unless they are those of a start without a
// preference file; confirmed options are stored back.
void igorOptionsFromPreferences();
void igorOptionsToPreferences();

// A frame of one grid cell as a rectangle of the page (fractions): the grid at
// least 1 x 1, the cell clamped into it.
IgorFrame layoutCellRect(const SeqPlotIgorOptions& o, const IgorFrame& r);

// The layout dialog: the options edited in place, the image-wave name and the
// title in and out; 0 when confirmed, 257 when cancelled. Installed by the
// toolkit side; without one the stored options are used as they are.
extern std::function<int(SeqImage&, SeqPlotIgorOptions&, std::string& imageWave, std::string& title)>
    runSeqPlotIgorDialog;

// The title text box of a page layout at (percent of the page) or at its
// default place; when Igor has no layout to put it on, one is made and the box
// sent once more. 0 or the failing status.
int igorLayoutTitleBox(const std::string& title, const std::optional<vec2<double>>& at);

// The picture of an image's window as PDF data, for the reference image on the
// Igor page; installed by the toolkit side (none: no picture can be made).
std::function<std::vector<std::uint8_t>(BioImage&)>& igorWindowPicture();

// The channels of the sequence's linked A/D sweep, each as a wave named
// "<data id>_ad<i>" and shown in graphCount graphs of its own "plot<wave>_<j>"
// in its trace colour over its display range. Without a sweep 256. A sweep of
// a data file is first moved to the record with the sequence's linked data id
// (its status when none is found) and read; afterwards it is read again at
// that record, also after an error. names, low and high receive each recorded
// channel's wave name and axis range. 0 or the first failing status.
int exportLinkedAdChannelsToIgor(SeqImage& seq, AdConv* sweep, std::array<std::string, 8>& names,
                                 std::array<float, 8>& low, std::array<float, 8>& high, int graphCount,
                                 float lineSize);
// Appends the sweep's recorded channels (named and ranged as the export above
// left them) to the graph being built in buffer, each on a free axis of its
// own in the lowest quarter of the graph. 256 without a sweep, else 0 or the
// buffer's status.
int appendLinkedAdTracesToGraph(AdConv* sweep, const std::array<std::string, 8>& names,
                                const std::array<float, 8>& low, const std::array<float, 8>& high,
                                igor::CommandBuffer& buffer, float lineSize);

// The export of every plot of the sequence whose values are ready, with the
// image and a page layout as the options say; 0, 257 when the dialog was
// cancelled (nothing sent), or the first failing status.
int exportPlotsToIgor(SeqImage& seq);
