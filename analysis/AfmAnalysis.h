#pragma once
// Analysis of atomic-force-microscope height images: a third-order polynomial
// surface is fitted by a Nelder-Mead simplex and subtracted (over every pixel,
// or over the substrate pixels at or below a height threshold), the flattened
// heights are shown as a new float image, split into particles by the
// watershed, and the height histograms and each particle's highest point go to
// Igor Pro (skipped when no Igor Pro can be reached).
#include <cstdint>
#include <string>
#include <vector>

class BioImage;
class SeqImage;

// The simplex step factor: (sqrt(11) - 1) / (10 + sqrt(11) - 1).
double afmSimplexConstant();

struct AfmAnalysis {
    // z(x, y) = p0 + p1 x + p2 x^2 + p3 x^3 + p4 y + p5 y^2 + p6 y^3 + p7 x y + p8 x y^2 + p9 x y^3
    double p[10] = {0.01, 0.001, 1e-5, 0.01, 0.001, 1e-5, 0.001, 1e-4, 1e-5, 0};
    double threshold = 0;
    double residual = 0;
    std::int32_t iterations = 0;
    std::int32_t allPixels = 0;
    const float* selectionHeights = nullptr;  // the flattened heights that choose the substrate pixels
    SeqImage* source = nullptr;
    BioImage* resultImage = nullptr;  // "AFM 3rd poly filtered", made at the first display
    std::int32_t width = 0, height = 0;
    std::vector<double> data;  // width x height heights, row by row

    static constexpr int kSurfaceTerms = 10;  // p0 ... p9
    static double surface(const double* p, double x, double y);
    // The pixels the substrate fit takes: those whose height (the result
    // image's, when there is one, else the data's) is at most the threshold.
    std::int64_t substratePixelCount() const;
    // Reads frame 0 (channel 0) of the image as doubles; 256 without pixels.
    int loadFrame(SeqImage& image);
    // The sum of squared differences between the surface and the included pixels.
    double objective(const double* params) const;
    // Fits the surface (every pixel, or the substrate pixels) and subtracts it from the data.
    void fitSurface(bool all);
    // Makes the result image on first use (float, the source's binning, display
    // ranges and zoom, colour table 8001) or updates its pixels.
    int showResult();
    // Sends the data as the wave "<name>_<suffix>" and its histogram; 0 when no Igor Pro is there.
    int sendHistogram(const char* suffix);
    // The highest flattened value of every watershed particle (largest first), at least 0.
    std::vector<float> particleMaxima(SeqImage* boundaryOwner);
};

// The whole analysis after the dialog's choice: the final fit over the
// substrate pixels, the result image, its histogram and the particle maxima
// as the wave "<name>_AFMmaxval<n>" with its histogram (n counting analyses).
int finishAfmAnalysis(AfmAnalysis& afm);
// How many analyses have named their maxima wave (the next one's number).
extern std::int32_t afmAnalysisCount;
