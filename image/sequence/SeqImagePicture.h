#pragma once
// The geometry of a sequence picture: which part of the frame it shows, the
// channel panels it keeps, and the rules the picture options dialog applies.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "image/sequence/SeqImagePrefs.h"

class SeqImage;

// The options the program starts with: the whole frame with its ROIs and every channel panel.
PictureOptions defaultPictureOptions();

// Channel panels of the display: 1 when the channels are merged (mode 5).
int pictureChannelPanels(const SeqImage& seq);

// The options made consistent for a display of panels channel panels: the
// actual pixel size rules out the visible area, which rules out the active ROI,
// which rules out the whole frame; a gap between included panels is closed.
void fixPictureOptions(PictureOptions& o, int panels);
// Toggles channel flag k (0-3) as the dialog does: the last channel that is on stays on.
void togglePictureChannel(PictureOptions& o, int k);

// The image part of the picture: binned pixels (inPixels), else view
// coordinates at the window zoom (zoom 100 % under the actual pixel size).
// visible is the window's visible area in the same units.
rectT<double> pictureImageRect(SeqImage& seq, bool inPixels, const PictureOptions& o,
                               const rectT<double>& visible = {});

// sub, given in the coordinates of from, mapped linearly into to (integer arithmetic).
rectT<int> scaleSubRectToPanel(const rectT<int>& sub, const rectT<int>& from, const rectT<int>& to);

// The windows a picture may take in beside the image part, each already in
// image-view coordinates, in the order they are taken: the included plots, the
// 3-D view, the linked image.
struct PictureWindows {
    std::vector<rectT<double>> rects;
};

// The rectangle the whole picture covers, in image-view coordinates: the image
// part (left out under omitImage, where the first window takes its place) united
// with the windows. simplyAsInWindow gives the visible area alone.
rectT<double> pictureBounds(SeqImage& seq, const PictureOptions& o, const rectT<double>& visible,
                            const PictureWindows& windows, bool simplyAsInWindow);

// One piece of the image part: element of the current frame, its source in frame
// pixels of the stacked frame and its target in picture coordinates.
struct PicturePiece {
    int element = 0;
    rectT<int> source;
    rectT<double> target;
};
// The pieces of the image part for a picture whose origin is moved by (dx, dy),
// at the image's current zoom; visible is the visible area in binned pixels.
std::vector<PicturePiece> picturePieces(SeqImage& seq, const PictureOptions& o, double dx, double dy,
                                        const rectT<double>& visible = {});

// Draws the picture into the current canvas: the image part (at 100 % under
// actualPixelSize, the window's zoom put back afterwards), then drawWindows for
// the plots, the 3-D view and the linked image, which is not called when the
// image part fails. 0, or the first drawing error.
int drawSequencePicture(SeqImage& seq, const PictureOptions& o, double dx, double dy,
                        const std::function<void(double dx, double dy)>& drawWindows = {},
                        const rectT<double>& visible = {});

// Seconds times this factor give a time in the plot time unit (-4 picoseconds .. 3 days); 1 for other units.
double plotTimeUnitFactor(int unit);
// The Igor commands that mark the current time on a plot's graph and save the graph as a picture file.
std::string igorCurrentTimeLineCommand(const std::string& window, double timeInUnit);
std::string igorSavePictureCommand(const std::string& window, const std::string& colonPath);
