// The command "Deconvolution 3D using a PSF image...": the PSF image chosen
// among the open z-stacks, the image's block of planes divided by its
// resampled spectrum, and the float result "deconvoluted".
#include <algorithm>
#include <cmath>

#include "image/sequence/SeqImageOffline.h"
#include "platform/status.h"
#include "processing/deconvolutionPsfImage.h"
#include "image/sequence/resultSequence.h"

namespace deconvolutionPsfImage {

std::function<long(SeqImage&, const std::vector<SeqImage*>&, Choice&)>& runDialog()
{
    static std::function<long(SeqImage&, const std::vector<SeqImage*>&, Choice&)> dialog;
    return dialog;
}

Remembered& remembered()
{
    static Remembered r;
    return r;
}

int regionOf(SeqImage& image, Region& r)
{
    r = Region();
    if (image.rois().count() > 0) {
        rectT<int> rect;
        if (const int st = image.roiPixelRegion(0, image.currentFrame, r.panel, r.offset, rect, r.stride))
            return st;
        r.w = std::abs(rect.s.x);
        r.h = std::abs(rect.s.y);
        return 0;
    }
    const rectT<int> f = image.firstSubRect();
    r.w = std::abs(f.s.x);
    r.h = std::abs(f.s.y);
    r.stride = int(r.w);
    return 0;
}

namespace {

float displayLow(SeqImage& image)
{
    const DisplayRangeRecord* d = image.displayRangeRecord(0);
    return d ? float(d->dispMin) : 0.0f;
}

// Calls put(x, y, value) for the region's pixels of one plane (frame 0, channel 0).
template <class Put>
void eachPixel(SeqImage& image, const Region& r, std::int64_t z, Put put)
{
    const void* pixels = image.correctedFramePixels(0, 0, r.panel, z);
    if (!pixels)
        return;
    visitPixels(image.pixelType_(), pixels, [&](const auto* p) {
        for (std::int64_t y = 0; y < r.h; ++y) {
            const auto* row = p + r.offset + y * r.stride;
            for (std::int64_t x = 0; x < r.w; ++x)
                put(x, y, float(row[x]));
        }
    });
}

double zStepOf(const SeqImage& image) { return image.planeCount >= 2 && image.zStepUm > 0 ? image.zStepUm : -1.0; }

}  // namespace

std::unique_ptr<SeqImage> deconvolve(SeqImage& image, SeqImage& psf, std::int64_t first, std::int64_t count, double g,
                                     int* status)
{
    int st = 0;
    auto fail = [&](int s) {
        if (status)
            *status = s;
        return std::unique_ptr<SeqImage>();
    };
    Region r;
    if ((st = regionOf(image, r)) != 0)
        return fail(st);
    if (r.w <= 0 || r.h <= 0 || count <= 0)
        return fail(kStatusError);
    fft3dT<float> a, b;
    if (a.allocate(r.w, r.h, count, false) != 0 || b.allocate(r.w, r.h, count, true) != 0)
        return fail(-108);
    const float low = displayLow(image);
    complexT<float>* cells = a.data();
    for (std::int64_t k = 0; k < count; ++k) {
        complexT<float>* plane = cells + k * r.w * r.h;
        std::fill(plane, plane + r.w * r.h, complexT<float>{0, 0});
        eachPixel(image, r, first + k, [&](std::int64_t x, std::int64_t y, float v) {
            plane[y * r.w + x] = {v - low, 0};
        });
    }
    Region pr;
    if ((st = regionOf(psf, pr)) != 0)
        return fail(st);
    const std::int64_t zp = std::max<std::int32_t>(psf.planeCount, 1);
    std::vector<float> stack(std::size_t(pr.w * pr.h * zp), 0.0f);
    for (std::int64_t z = 0; z < zp; ++z)
        eachPixel(psf, pr, z, [&](std::int64_t x, std::int64_t y, float v) {
            stack[std::size_t((z * pr.h + y) * pr.w + x)] = v;
        });
    PsfStack p;
    p.pixels = stack.data();
    p.pw = pr.w;
    p.ph = pr.h;
    p.zp = zp;
    p.displayLow = displayLow(psf);
    p.pixelSize = psf.scaleBar.pixelSizeUm;
    p.zStep = zStepOf(psf);
    resamplePsf(p, image.scaleBar.pixelSizeUm, zStepOf(image), b);
    divideSpectra(a, b, g);

    std::unique_ptr<SeqImage> result = newResultSequence();
    const std::string title = "deconvoluted";
    const complexT<float>* done = a.data();
    st = result->setupFormat(
        {1, 1}, kPixelFloat, std::int32_t(r.w), std::int32_t(r.h), 1, count, 1,
        [&](BioImage& im) {
            for (std::int64_t k = 0; k < count; ++k)
                if (auto* out = static_cast<float*>(im.frameData(k, 0, 0, 0)))
                    for (std::int64_t i = 0; i < r.w * r.h; ++i)
                        out[i] = done[k * r.w * r.h + i].re;
            return 0;
        },
        &title);
    if (st != 0)
        return fail(st);
    if (status)
        *status = 0;
    return result;
}

std::vector<SeqImage*> candidates(SeqImage& image)
{
    std::vector<SeqImage*> found;
    const listT<windowT*> windows = windowT::allWindows();
    for (std::int64_t i = 0; i < windows.count(); ++i) {
        auto* s = dynamic_cast<SeqImageOffline*>(*windows.at(i));
        if (s && s != &image && s->hasController() && s->planeCount > 1 &&
            std::find(found.begin(), found.end(), s) == found.end())
            found.push_back(s);
    }
    return found;
}

}  // namespace deconvolutionPsfImage

int deconvolution3DWithPSFImageCommand(SeqImage& image)
{
    using namespace deconvolutionPsfImage;
    if (image.isSparse())
        return 270;
    const std::vector<SeqImage*> psfs = candidates(image);
    if (psfs.empty())
        return int(storePendingText("No PSF image opened!"));
    if (!runDialog())
        return 270;
    Remembered& kept = remembered();
    if (kept.planes == 0)
        kept.planes = initialPlaneCount(image.planeCount);
    Choice c;
    c.psf = psfs.front();
    c.first = 1;
    c.count = kept.planes;
    c.g = kept.g;
    if (runDialog()(image, psfs, c) != 1 || !c.psf)
        return 257;
    const PlaneBlock block = planeBlock(image.planeCount, c.first, c.count);
    kept.planes = block.count;
    kept.g = c.g;
    int st = 0;
    std::unique_ptr<SeqImage> result = deconvolve(image, *c.psf, block.first, block.count, c.g, &st);
    if (!result)
        return st;
    const std::string title = "deconvoluted";
    if ((st = result->openImageWindow(true, &title, nullptr, false, 0, false)) != 0)
        return st;
    result->setWindowName(title);
    result->needsRender = 1;
    result->setNeedsDisplayInRect(nullptr);
    if (BioImage::adoptNewImage)
        BioImage::adoptNewImage(std::move(result));
    else
        (void)result.release();
    return 0;
}
