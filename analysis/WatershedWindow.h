#pragma once
// The watershed segmentation window of a sequence, its model side: the
// parameters (one preference dictionary "SeqImageWatershedSegmentation"), the
// segmentation of every ROI on the current frame, the values its histograms
// and its size-versus-intensity plot show, the overlay drawn over the image
// (the particles as one translucent 1-bit mask, the boundaries in green, the
// particle under the pointer filled) and the hover.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/watershed.h"
#include "image/document/BioImageMouseHandling.h"
#include "containers/geometry.h"
#include "image/sequence/SeqImage.h"
#include "platform/canvas.h"

// The parameters with their defaults, merged into the stored dictionary.
kv::Value watershedWindowDefaults();

// Sets the bit (most significant first in each byte) of every particle pixel
// of the ROI's results, moved by offset, into a 1-bit mask of size x size.y
// with rows of rowBytes; pixels outside are skipped. The particles are painted
// in at most 1.5 x processors chunks at once; chunks never lose each other's
// bits of a shared byte.
void paintParticleMask(const WatershedSegmentationResultRoi& result, vec2<int> offset, vec2<int> size,
                       std::int64_t rowBytes, std::uint8_t* mask);

// mapRectToDestRect: the rectangle r of source src covers when src is drawn onto dst.
rectT<int> mapRectToDestRect(const rectT<int>& r, const rectT<int>& src, const rectT<double>& dst);

class WatershedWindow : public SeqImage::PanelOverlay, public SeqImage::OwnedPart {
public:
    explicit WatershedWindow(SeqImage& seq);

    // The segmentation of every ROI (one over sub-image 0 is made when there is none).
    void analyze();
    // Stores the parameters under "SeqImageWatershedSegmentation".
    void putToPref();
    // The values histogram k counts, one list per ROI: the particles' means (k 0) or sizes (k 1).
    std::vector<std::vector<double>> histogramValues(int k) const;
    // The plot's series, one per ROI: (mean intensity, size) of each particle.
    std::vector<std::vector<vec2<double>>> intensityVsSize() const;
    // The colour of series i: ROI i's colour, or red 0xF000 beyond the table.
    kv::Color roiColor(std::int64_t i) const;
    // The overlay colour: "maskColor" with the alpha "transparency".
    kv::Color maskColor() const;
    // The colour well's colour, which fills the hovered particle: "maskColor", opaque.
    kv::Color wellColor() const;
    // The colour well picks "maskColor": the overlay redraws and the parameters are stored.
    void setWellColor(const kv::Color& c);
    // The system's colour dialog from the current colour (none when cancelled); installed by the window side.
    static std::function<std::optional<kv::Color>(const kv::Color&)>& colorPicker();

    void drawWithOffset(kv::Canvas& c, vec2<double> offset, const rectT<int>& src, const rectT<double>& dst) override;
    // The pointer at a view point of the image: the particle under it becomes
    // the hovered one (its rectangle and the old one redrawn); false when it is
    // on no particle.
    bool mouseMoved(vec2<double> viewPoint);
    // The hovered particle's pixel values in bins bins from its lowest to its highest value.
    std::vector<double> hoveredHistogram(int bins, double* start, double* width) const;

    SeqImage& seq;
    kv::Value param;
    refsT<WatershedSegmentationResultRoi> result{0, 100};
    std::int32_t roiOfMouse = -1, particleOfMouse = -1;
    rectT<double> prevInvalidatedRect;
    bool visible = true;
    // Told after each analysis (the window's graphs reload).
    std::function<void()> analyzed;
    // Shows the window of the parameters and graphs; installed by the window side.
    static std::function<void(WatershedWindow&)>& show();
    std::unique_ptr<BioImage::OwnedPart> windowPart;  // that window, closed with this
    // Told when the hovered particle changes (the window's particle histogram).
    std::function<void()> hovered;
    // Follows the pointer over the image window while this exists.
    std::unique_ptr<BioImageMouseHandling> hoverTool;
};

// The sequence's window, made on first use; shown and re-analysed (command 31151).
WatershedWindow& showWatershedSegmentation(SeqImage& seq);
