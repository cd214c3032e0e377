#pragma once
// The FLIM services the image window and its utility panel use: a photon
// arrival-time histogram (4096 time bins) with its lifetime fit, the FLIM
// state an image keeps (its fit range), and the image's own histogram drawn
// with its texts or handed on as a lifetime table.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/document/BioImage.h"

namespace kv {
class Canvas;
struct CanvasRect;
struct Color;
}

// A photon-arrival histogram and the results of its last fit. Bin i holds the
// photons i bin widths after the start of the counting window. The fit models
// the counts from the fit start bin on as a1 exp(-t / tau1) + a2 exp(-t / tau2),
// t being ns since the fit start; a2 = tau2 = 0 for one component.
struct FlimHist {
    static constexpr int binCount = 4096;
    std::vector<std::uint32_t> counts = std::vector<std::uint32_t>(binCount, 0);
    const BioImage* owner = nullptr;  // the image whose bin width applies
    double offset = 0, a1 = 0, tau1 = 0, a2 = 0, tau2 = 0;
    std::int32_t fitStart = 0, fitEnd = 0;
    double binWidth = 0.01220703125;  // ns per bin, the owner's at each fit
    bool fitted = false;

    // What a fit reads besides the bins: the window (ns after the peak where
    // it starts and ends) and the fit method.
    struct Options {
        double offsetFromPeakNs = 0, fitRangeFromPeakNs = 0;
        std::int32_t method = 1;
    };
    // The preferences "FlimOptionOffsetFromPeakNs" and
    // "FlimOptionFitRangeFromPeakNs" (1 and 10 stored when missing, the FLIM
    // option dialog's defaults) and the fit method.
    static Options currentOptions();

    FlimHist() = default;
    explicit FlimHist(const BioImage* image) : owner(image) {}
    explicit FlimHist(const std::vector<std::uint32_t>& bins);

    std::uint64_t photonCount() const;
    std::uint32_t peakCount() const;
    // The first bin of the 9-bin window with the largest sum (the last of equal
    // ones; 0 for fewer than 11 bins); that sum in maxSum9 when given.
    std::int32_t peakBin(std::uint64_t* maxSum9 = nullptr) const;
    // Fits the decay after the peak inside fitRangeMin..fitRangeMax by the fit
    // method: 1 one exponential, 2 one exponential inside bounds, 3 the 1/e
    // time of a 100-bin moving sum, 4 two exponentials; another method clears
    // the result but keeps the window. xDouble, when given, holds i x binWidth
    // for every bin.
    void fit(std::int32_t fitRangeMin, std::int32_t fitRangeMax, const double* xDouble = nullptr);
    void fit(std::int32_t fitRangeMin, std::int32_t fitRangeMax, const Options& options, const double* xDouble);
    // The bins a histogram of total photons is shown in: 8 under 200 photons,
    // twice as many for every doubling, all 4096 from 51200 photons on.
    static int displayBinCount(std::uint64_t total);
    // Draws the histogram into rect, counts growing from its smaller y toward
    // larger y: a 4096-bin histogram is fitted first and shown in its display
    // bins with the fitted decay in red; the bins outside the fit range are
    // shaded (light magenta when highlight, else grey); bars, or 1 x 1 dots
    // where bins are narrower than a point, in colour (black when none).
    void draw(kv::Canvas& c, const kv::CanvasRect& rect, std::int32_t fitRangeMin, std::int32_t fitRangeMax,
              bool highlight, const kv::Color* colour = nullptr);
    // Sends the histogram to Igor Pro: the wave "<owner's time code>_flim" (32-bit
    // integers, x in ns from one bin width on, a bin width a point) into a new
    // data folder, shown there as markers in black. 0, or the first failing step's status.
    int exportToIgor() const;
};

// c0 exp(c1 x), with the gradient (exp(c1 x), x c0 exp(c1 x)) when asked.
double flimExpModel(const double* c, double* gradient, void* user, double x);

namespace flim {

// Whether the image has FLIM data (photon arrival times).
bool hasFlimData(const BioImage& image);
// Fits a histogram with the image's fit range (the whole range without FLIM
// data), the window options and the fit method; answers whether it fitted.
bool fitWithImageSettings(const BioImage& image, FlimHist& h);
// ns per bin: for the photon-counting scanners (source types 16 and 22) the
// converter range over 4096 x its gain, else 0.01220703125 (50 ns / 4096).
double flimBinWidth(const BioImage& image);
// The histogram of every photon of the current time point in the selected channel.
FlimHist imageHistogram(BioImage& image);
// The lifetimes shown in the lifetime display mode: for every pixel of a
// region (row order; only the one at point when given) the first lifetime
// (ns) of the fit of its photons over the time point that holds the frame,
// with the image's fit settings; 0 for a pixel without photons or whose fit
// fails. 256 without photon data, or for a frame, region or channel out of range.
int regionLifetimes(BioImage& image, std::int64_t frame, std::int64_t region, int channel, heapT<float>& out,
                    const vec2<int>* point);

// The three texts of a fitted histogram: the lifetime ("fit error" when the
// fit failed), the photon count and the peak count.
struct HistTexts {
    std::string lifetime, photons, peak;
};
HistTexts textsOf(const FlimHist& h);
// The result text of a histogram: "-" without a fit, the lifetime alone for
// one component, else a header line and the line of both lifetimes, their
// amplitude ratio and amplitudes.
std::string resultText(const FlimHist& h);
// The line that heads an image's results: its file name, data id and time code.
std::string resultHeader(const BioImage& image);

// The image's FLIM histogram: mode 0 draws it into rect (with a canvas) and
// fills the texts, or, with table given, leaves the result header and text there;
// mode 1 hands it to Igor Pro.
int flimHistogram(BioImage& image, kv::Canvas* canvas, const kv::CanvasRect& rect, HistTexts* texts,
                  std::string* table, int mode);

// What the FLIM view asks of a sequence's ROIs, installed by the sequence
// layer: the photons of ROI roi in a frame and channel added to a histogram
// (0, or 256), the colour of ROI roi (none when its colour table has no
// entry for it), and the colour of the histogram of sparse pixel i (a
// sequence's ROI colour i; none, the view's own colour, for other images).
struct RoiFlimHooks {
    std::function<int(BioImage&, std::int64_t frame, int roi, int channel, FlimHist&)> histogram;
    std::function<std::optional<kv::Color>(BioImage&, int roi)> colour;
    std::function<std::optional<kv::Color>(BioImage&, int i)> pointColour;
};
RoiFlimHooks& roiFlimHooks();

// Empties the image's list of shown histograms (the FLIM view does before every redraw).
void clearFlimHistograms(BioImage& image);
// The image's FLIM histograms shown, copied or exported: one of the whole
// image (every pixel of the displayed channel in the frames the display
// averages), or for a sparse-pixel image one per pixel, at most 5, each
// summed over every frame. The list is reused while it holds as many
// histograms as shown. Each is drawn into rect with a canvas (which fits
// it), else fitted; it becomes a fit plot of the external FLIM view; its
// texts are appended to the texts given and its result to resultString
// (after the image's result header). With a selected ROI of a sequence, the
// one histogram is that ROI's in the frames the display averages, drawn in the
// ROI's colour (red without one), and the result header names the ROI. The
// external view's info text becomes the photon counts separated by ",". toIgor hands the histograms to Igor
// Pro instead (exportToIgor, stopping at the first failure). 270 without FLIM data, else 0 or the error.
int showFlimHistogram(BioImage& image, kv::Canvas* canvas, const kv::CanvasRect& rect, std::string* lifetimeText,
                      std::string* photonText, std::string* peakText, std::string* resultString, bool toIgor);

} // namespace flim

// "0", "999", "1,000", "-1,234,567": groups of three digits.
std::string formatWithThousands(std::int32_t value);
// "%s photons" with the sum of the bins; "%s " with the highest bin.
std::string flimPhotonCountText(const FlimHist& h);
std::string flimPeakCountText(const FlimHist& h);
