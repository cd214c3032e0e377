/*
 * Gathers the pixels of each ROI's bounding rectangle over a range of z slices, fits a Gaussian to
 * them and prints one log line per fit. The command entry refuses an image without ROIs, asks for
 * the range in a modal dialog, turns the typed 1-based numbers into 0-based ones and hands them to
 * the loop over the ROIs. That loop builds one set of samples per ROI and fits it twice, so the
 * untilted and the tilted result rest on the same data.
 */
#include "processing/psfFitCommand.h"

#include <algorithm>
#include <cmath>

#include "foundation/dialogs.h"
#include "foundation/log.h"
#include "image/sequence/SeqImage.h"
#include "platform/status.h"

bool psfFitData(SeqImage& image, int roi, std::int64_t first, std::int64_t last, PsfFitData& d)
{
    d = PsfFitData();
    int panel = 0, stride = 0;
    std::int64_t offset = 0;
    rectT<int> r;
    if (image.roiPixelRegion(roi, image.currentFrame, panel, offset, r, stride) != 0)
        return false;
    // The region's size may be negative, so origin and size are normalised here: origin 10 with
    // size -4 gives w = 4, x0 = 6 and x1 = 9, both ends included.
    const std::int64_t w = std::abs(r.s.x), h = std::abs(r.s.y);
    if (w == 0 || h == 0 || last < first)
        return false;
    const double x0 = r.o.x + std::min(r.s.x, 0), y0 = r.o.y + std::min(r.s.y, 0);
    d.x0 = x0;
    d.x1 = r.o.x + std::max(r.s.x, 0) - 1;
    d.y0 = y0;
    d.y1 = r.o.y + std::max(r.s.y, 0) - 1;
    d.z0 = double(first);
    d.z1 = double(last);
    d.width = double(w);
    d.slices = double(last - first + 1);
    const std::size_t n = std::size_t(w * h * (last - first + 1));
    d.x.reserve(n);
    d.y.reserve(n);
    d.z.reserve(n);
    d.value.reserve(n);
    for (std::int64_t z = first; z <= last; ++z) {
        const void* pixels = image.correctedFramePixels(image.currentFrame, 0, panel, z);
        for (std::int64_t row = 0; row < h; ++row)
            for (std::int64_t col = 0; col < w; ++col) {
                double v = 0;
                // A slice without pixels still adds w * h samples of value 0, which keeps the four
                // arrays equally long and the sample count equal to w * h * slices.
                if (pixels)
                    visitPixels(image.pixelType_(), pixels,
                                [&](const auto* p) { v = double(p[offset + row * stride + col]); });
                d.x.push_back(x0 + double(col));
                d.y.push_back(y0 + double(row));
                d.z.push_back(double(z));
                d.value.push_back(v);
            }
    }
    return true;
}

void fitPointSpreadFunctions(SeqImage& image, std::int64_t first, std::int64_t last)
{
    const std::int64_t rois = image.rois().count();
    const double pixelSize = image.scaleBar.pixelSizeUm > 0 ? image.scaleBar.pixelSizeUm : 0;
    const double zSpacing = image.planeCount >= 2 && image.zStepUm > 0 ? image.zStepUm : 0;
    for (std::int64_t i = 0; i < rois; ++i) {
        PsfFitData d;
        if (!psfFitData(image, int(i), first, last, d))
            continue;
        for (bool tilted : {false, true}) {
            const PsfFitResult r = fitPsfGaussian(d, tilted);
            // Only completion code 2 yields a result line. The ROI number is 1-based and is passed
            // as 0 when there is just one ROI.
            const std::string line = r.completion == 2
                                         ? psfFitLine(r, tilted, rois >= 2 ? int(i + 1) : 0, pixelSize, zSpacing)
                                         : std::string("fit error\n");
            kv::log::printCString(true, line.c_str());
        }
    }
}

int fitPointSpreadFunction(SeqImage& image)
{
    if (image.rois().count() == 0)
        return int(storePendingText("no ROI selected"));
    windowT dialog;
    if (dialog.loadNibWindow("DialogPSF") != 0 || !dialog.window())
        return 256;
    const std::int64_t Z = image.planeCount;
    // The current slice, at most the next-to-last, so that the range the
    // dialog opens with always holds two slices.
    dialog.setItemInteger(4, long(std::max<std::int64_t>(std::min<std::int64_t>(Z - 2, image.currentZ), 0) + 1));
    dialog.setItemInteger(5, long(Z));
    const long code = runModalPanel(
        dialog.window(), image.window(),
        [](long tag, const kv::host::ModalEvent&) { return tag == 1 || tag == 2 ? tag : 0; }, nullptr);
    if (code != 1)
        return 257;
    if (kv::host::DialogHost* host = kv::host::dialogHost())
        host->makeFirstResponderSelf(dialog.window());
    // Both ends are limited to the stack. Typing 3 and 3 gives first = 2 and last = 2, which is
    // refused below because at least two slices are required; an image with a single plane
    // therefore always ends there.
    const std::int64_t first = std::max<std::int64_t>(std::int64_t(dialog.itemDoubleValue(4)), 1) - 1;
    const std::int64_t last = std::min<std::int64_t>(std::int64_t(dialog.itemDoubleValue(5)) - 1, Z - 1);
    if (last - first <= 0)
        return int(storePendingText("z range invalid."));
    fitPointSpreadFunctions(image, first, last);
    return 0;
}
