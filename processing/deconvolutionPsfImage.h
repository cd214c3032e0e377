#pragma once
// The numerical parts of the deconvolution with a measured PSF image: the
// choice of the plane block, the resampling of the PSF stack onto the image's
// voxel grid and the regularised division of the spectra.
#include <cstdint>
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
