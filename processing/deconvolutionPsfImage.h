#pragma once
// The numerical parts of the deconvolution with a measured PSF image: the
// choice of the plane block, the resampling of the PSF stack onto the image's
// voxel grid and the regularised division of the spectra.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "numeric/fft3d.h"

namespace deconvolutionPsfImage {

// The initial plane count: the largest power of two not above the z-plane
// count, at least 2.
std::int64_t initialPlaneCount(std::int64_t zPlanes);

// The block of planes from the entered first plane (1-based) and count.
struct PlaneBlock {
    std::int64_t first = 0;  // 0-based
    std::int64_t count = 2;
};
PlaneBlock planeBlock(std::int64_t zPlanes, std::int64_t enteredFirst, std::int64_t enteredCount);

// A PSF stack: pw x ph x zp floats (x fastest), its display low, its pixel
// size (0 when unset) and z step (-1 when not valid).
struct PsfStack {
    const float* pixels = nullptr;
    std::int64_t pw = 0, ph = 0, zp = 0;
    float displayLow = 0;
    double pixelSize = 0, zStep = -1;
};

// Fills the cleared cube b (w x h x n) with the PSF resampled onto the image's
// grid (pixel size px, z step dz, -1 when not valid), centre on centre: each
// element the mean of the PSF voxels mapped onto it minus the PSF's display
// low; unmapped elements stay 0.
void resamplePsf(const PsfStack& psf, double px, double dz, fft3dT<float>& b);

// The deconvolution of the filled cube a by the PSF cube b with the
// regularisation g: both forward transformed and normalised to a largest
// modulus of 1, a = a conj(b) / (|b|^2 + g), transformed back, halves swapped
// and negative values set to 0. b is released.
void divideSpectra(fft3dT<float>& a, fft3dT<float>& b, double g);

}  // namespace deconvolutionPsfImage

class SeqImage;

namespace deconvolutionPsfImage {

// Where the command reads an image: the first ROI's region at the current
// frame, or the whole binned frame without ROIs. 0 or the lookup's status.
struct Region {
    int panel = 0;
    std::int64_t offset = 0;
    int stride = 0;
    std::int64_t w = 0, h = 0;
};
int regionOf(SeqImage& image, Region& r);

// The deconvolution of planes first ... first + count - 1 (time frame 0,
// channel 0) of image by the PSF image with the regularisation g: the float
// result of count frames, or none with the status of the region lookup or an
// allocation.
std::unique_ptr<SeqImage> deconvolve(SeqImage& image, SeqImage& psf, std::int64_t first, std::int64_t count, double g,
                                     int* status);

// The dialog's remembered values for the rest of the run: the plane count (0
// until first use) and the regularisation.
struct Remembered {
    std::int64_t planes = 0;
    double g = 0.01;
};
Remembered& remembered();

// The images the command offers as PSF: windows with a controller, other than
// image, offline sequences with more than one z plane, in window order.
std::vector<SeqImage*> candidates(SeqImage& image);

// The dialog "DialogDeconvolution3D" with the candidates: 1 with the chosen
// PSF image, first plane (1-based) and plane count as entered and g, 2 after
// Cancel. Installed by the dialog's side.
struct Choice {
    SeqImage* psf = nullptr;
    std::int64_t first = 1, count = 2;
    double g = 0.01;
};
std::function<long(SeqImage&, const std::vector<SeqImage*>&, Choice&)>& runDialog();

}  // namespace deconvolutionPsfImage

// The command "Deconvolution 3D using a PSF image...": 270 for a sparse image,
// 266 with "No PSF image opened!" without a candidate, 257 after Cancel, else
// the status of the computation or of opening the result "deconvoluted".
int deconvolution3DWithPSFImageCommand(SeqImage& image);
