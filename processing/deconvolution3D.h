#pragma once
// The numerical parts of the Gaussian-PSF 3-D deconvolution: the 32 x 32 x 32
// Gaussian kernel, the conversion of its sigmas to pixels and planes, the
// result's pixel type and the storing of deconvolved values, and the
// deconvolution of one z-stack.
#include <cstdint>
#include <functional>
#include <memory>

#include "containers/heapT.h"

namespace deconvolution3D {

constexpr std::int64_t kernelSize = 32;  // voxel i stands for offset i - 16

// The kernel exp(-0.5 ((x^2 + y^2) / sigma^2 + z^2 / sigmaZ^2)) normalised to
// sum 1. 256 (kernel untouched) when a sigma is not positive or not finite.
int gaussianKernel(double sigma, double sigmaZ, heapT<float>& kernel);

// The lateral sigma in pixels: sigma / (binning x pixel size, in single
// precision) when the pixel size is positive, else sigma as it is.
double sigmaInPixels(double sigma, double pixelSize, int binningX);
// The axial sigma in planes: sigma / z step when the step is valid (at least
// two planes and a positive step), else as it is.
double sigmaInPlanes(double sigmaZ, double zStep, std::int64_t planeCount);

// The pixel type code of the result: float when asked, unsigned 16-bit for the
// 16-bit kinds, the source's own otherwise.
std::int32_t resultPixelType(std::int32_t sourceType, bool floatData);

// Stores value in a pixel of the given type: truncation toward zero, clamped to
// the type's range; not-a-number stores 0.
void storeValue(float value, std::int32_t type, void* pixel);

// Starts making (and measuring) the transforms deconvolveStack runs on a stack
// of w x h x n, in the background; returns at once.
void preparePlans(std::int64_t w, std::int64_t h, std::int64_t n);

// Deconvolves one stack of w x h x n floats (x fastest) with the kernel by
// Richardson-Lucy iteration on volumes enlarged by 32 voxels on each axis.
int deconvolveStack(const heapT<float>& stack, std::int64_t w, std::int64_t h, std::int64_t n,
                    const heapT<float>& kernel, int iterations, heapT<float>& result,
                    const std::function<bool()>& stop = {});

}  // namespace deconvolution3D

class SeqImage;

// The command "Deconvolution 3D...": the dialog "DialogDeconvolution3Dclarity"
// (sigma, sigma(z), iterations, float data, bound to their preferences), then
// the result image "deconvolved", which opens at once and fills in stack by
// stack on a worker while a bar in its window advances; the bar's Cancel stops
// the worker. 0 when the worker started, 257 after Cancel in the dialog, 266
// with its message for a sigma that is not above 0.
int deconvolution3DCommand(SeqImage& image);

namespace deconvolution3D {

// The parameters the dialog leaves in the preferences.
struct Settings {
    double sigma = 0, sigmaZ = 0;
    int iterations = 0;
    bool floatData = false;
};
Settings storedSettings();
void storeSettings(const Settings& s);

// The result image for source with the settings' pixel type: same binned frame,
// binning, planes, frames, channels and calibration; none with the status when
// it cannot be allocated.
std::unique_ptr<SeqImage> makeResultImage(SeqImage& source, bool floatData, int* status);

// Deconvolves every (frame, channel) stack of source into result with kernel
// (sigma, sigmaZ in pixels and planes). Pixels are read and written on the main
// thread; the iterations run on the calling thread. progress(done, total) is
// called on the main thread after each stack; stop is asked between stacks and
// iterations. 0, 257 when stopped, or the first failing status; an image whose
// liveness token expires meanwhile ends the run with 257 and is not touched.
int deconvolveImage(SeqImage& source, std::weak_ptr<const void> sourceAlive, SeqImage& result,
                    std::weak_ptr<const void> resultAlive, const heapT<float>& kernel, int iterations,
                    const std::function<void(std::int64_t, std::int64_t)>& progress,
                    const std::function<bool()>& stop);

}  // namespace deconvolution3D
