/*
 * Supplies the arithmetic around a deconvolution run and leaves the iteration itself to KVfftwf. A
 * run converts the two sigmas to voxels, builds the kernel from them, passes it with each stack to
 * deconvolveStack and turns the floats that come back into pixels with storeValue. preparePlans
 * can go ahead of all this to get the transforms ready; it has to pad with the same kernel size as
 * deconvolveStack. Failures come back as status codes.
 */
#include "processing/deconvolution3D.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "image/pixels/pixelType.h"
#include "numeric/KVfftwf.h"

namespace deconvolution3D {

int gaussianKernel(double sigma, double sigmaZ, heapT<float>& kernel)
{
    if (!(sigma > 0) || !(sigmaZ > 0) || !std::isfinite(sigma) || !std::isfinite(sigmaZ))
        return 256;
    const std::int64_t n = kernelSize * kernelSize * kernelSize;
    if (kernel.allocate(n, false) != 0)
        return -108;
    const float a = float(1.0 / (sigma * sigma));
    const float b = float(1.0 / (sigmaZ * sigmaZ));
    float* k = kernel.data();
    // Summed in double, since adding 32768 small floats in single precision would lose part of the
    // tails.
    double sum = 0;
    for (std::int64_t z = 0; z < kernelSize; ++z)
        for (std::int64_t y = 0; y < kernelSize; ++y)
            for (std::int64_t x = 0; x < kernelSize; ++x) {
                // An even size has no middle voxel: offsets run from -16 to 15, so the peak is at
                // index 16.
                const float dx = float(x - 16), dy = float(y - 16), dz = float(z - 16);
                const float v = std::exp(-0.5f * ((dx * dx + dy * dy) * a + dz * dz * b));
                k[(z * kernelSize + y) * kernelSize + x] = v;
                sum += v;
            }
    const double scale = 1.0 / sum;
    for (std::int64_t i = 0; i < n; ++i)
        k[i] = float(double(k[i]) * scale);
    return 0;
}

double sigmaInPixels(double sigma, double pixelSize, int binningX)
{
    // With binning 2 and a pixel size of 0.1, sigma 0.5 gives 0.5 / 0.2 = 2.5 pixels.
    if (pixelSize > 0)
        return sigma / double(float(binningX) * float(pixelSize));
    return sigma;
}

double sigmaInPlanes(double sigmaZ, double zStep, std::int64_t planeCount)
{
    return planeCount >= 2 && zStep > 0 ? sigmaZ / zStep : sigmaZ;
}

std::int32_t resultPixelType(std::int32_t sourceType, bool floatData)
{
    if (floatData)
        return kPixelFloat;
    // Signed 16-bit sources get an unsigned result too, so their values below 0 are stored as 0.
    switch (sourceType) {
    case kPixelU16:
    case kPixelS16:
    case kPixel12Bit:
    case kPixel14Bit:
        return kPixelU16;
    default:
        return sourceType;
    }
}

namespace {
template <class T>
void storeAs(float v, void* pixel)
{
    T out = 0;
    if (!std::isnan(v)) {
        // Clamped before the cast, because converting an out-of-range value to T is undefined. For
        // uint8, 300.7 becomes 255 and -3.2 becomes 0.
        const double t = std::trunc(double(v));
        const double lo = double(std::numeric_limits<T>::lowest()), hi = double(std::numeric_limits<T>::max());
        out = T(t < lo ? lo : t > hi ? hi : t);
    }
    std::memcpy(pixel, &out, sizeof out);
}
}  // namespace

void storeValue(float value, std::int32_t type, void* pixel)
{
    switch (type) {
    case kPixelU8: storeAs<std::uint8_t>(value, pixel); break;
    case kPixelS8: storeAs<std::int8_t>(value, pixel); break;
    case kPixelS16: storeAs<std::int16_t>(value, pixel); break;
    case kPixelS32: storeAs<std::int32_t>(value, pixel); break;
    case kPixelFloat: std::memcpy(pixel, &value, sizeof value); break;
    default: storeAs<std::uint16_t>(value, pixel); break;
    }
}

void preparePlans(std::int64_t w, std::int64_t h, std::int64_t n)
{
    KVfftwf::setupThreads();
    KVfftwf::preparePlans(KVfftwf::paddedSize({w, h, n}, {kernelSize, kernelSize, kernelSize}));
}

int deconvolveStack(const heapT<float>& stack, std::int64_t w, std::int64_t h, std::int64_t n,
                    const heapT<float>& kernel, int iterations, heapT<float>& result,
                    const std::function<bool()>& stop)
{
    if (result.allocate(w * h * n, true) != 0)
        return -108;
    KVfftwf::setupThreads();
    return KVfftwf().deconvolve(stack, {w, h, n}, kernel, result, {kernelSize, kernelSize, kernelSize}, iterations,
                                stop);
}

}  // namespace deconvolution3D
