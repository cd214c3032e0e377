#include "image/tools/CalcTwoImages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/status.h"
#include "foundation/windowT.h"
#include "image/lut/LutFormulaParser.h"
#include "image/tools/ResultImage.h"

CalcTwoImagesDialog& calcTwoImagesDialog()
{
    static CalcTwoImagesDialog dialog;
    return dialog;
}

CalcTwoImagesSettings& calcTwoImagesSettings()
{
    static CalcTwoImagesSettings settings;
    return settings;
}

CalcGeometry calcGeometry(const BioImage& image)
{
    CalcGeometry g;
    g.binning = image.binning;
    g.rect = image.subRect(0);  // the first sub-rectangle, or the frame divided by the binning
    if (image.isTiled())
        g.rect.o = {0, 0};
    return g;
}

double calcOperation(int tag, double a, double b)
{
    switch (tag) {
    case 1: return a + b;
    case 2: return a - b;
    case 3: return a * b;
    case 4: return b == 0 ? 0 : a / b;
    case 5: return (a + b) * 0.5;
    case 6: return a <= b ? b : a;
    case 7: return b <= a ? b : a;
    default: return 0;
    }
}

bool calcAppliesToAllFrames(const BioImage& first, const BioImage& second, bool allFrames)
{
    return allFrames && first.frameCount() == second.frameCount() && first.frameCount() > 1;
}

std::string calcCoefficientText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.2f", value);
    if (!std::isfinite(value) || std::strtod(text, nullptr) == value)
        return text;
    for (int digits = 3; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

bool calcFormulaCompiles(const std::string& text)
{
    LutFormulaParser parser("pq");
    return parser.parseExpression(text.c_str()) == 0;
}

namespace {

// The values of one frame as doubles, read by their pixel type.
bool frameValues(BioImage& image, std::int64_t frame, std::int64_t count, std::vector<double>& out, int& type)
{
    heapT<float> buffer;
    const void* pixels = nullptr;
    if (image.currentModePixels(&pixels, &type, buffer, 0, frame) != 0 || !pixels)
        return false;
    out.resize(std::size_t(count));
    return visitPixels(type, pixels, [&](const auto* v) {
        for (std::int64_t k = 0; k < count; ++k)
            out[std::size_t(k)] = double(v[k]);
    });
}

} // namespace

int calcTwoImagesResult(BioImage& first, BioImage& second, const CalcTwoImagesSettings& settings,
                        const LutFormulaParser* formula, std::unique_ptr<BioImage>& result)
{
    const bool all = calcAppliesToAllFrames(first, second, settings.allFrames);
    const CalcGeometry g = calcGeometry(first);
    result = BioImage::makeOfflineImage();
    BioImage& r = *result;
    r.ImageBase::setPixelType(6, false);
    r.imagePixelType_ = 6;
    r.setChannelCount(1);
    r.setBinning(first.binning);
    r.sensorRect = first.frameRect();
    r.tilesX = r.tilesY = 0;
    r.subRects.clear();
    const CalcGeometry g2 = calcGeometry(second);
    rectT<int> sub = g.rect;
    sub.o.x = sub.o.x * g2.binning.x / std::max(1, g.binning.x);
    sub.o.y = sub.o.y * g2.binning.y / std::max(1, g.binning.y);
    sub.s.x = sub.s.x * g2.binning.x / std::max(1, g.binning.x);
    sub.s.y = sub.s.y * g2.binning.y / std::max(1, g.binning.y);
    *r.subRects.addNew() = sub;
    r.setFrameCount(all ? first.frameCount() : 1);
    r.planeCount = 1;
    r.currentZ = 0;
    if (int st = r.allocateData())
        return st;

    const std::int64_t w = std::abs(g.rect.s.x), h = std::abs(g.rect.s.y), n = w * h;
    const std::int64_t frames = all ? first.frameCount() : 1;
    std::vector<double> v1, v2;
    bool firstIsFloat = false;
    for (std::int64_t i = 0; i < frames; ++i) {
        const std::int64_t f1 = all ? i : first.currentFrame, f2 = all ? i : second.currentFrame;
        int type1 = 0, type2 = 0;
        if (!frameValues(first, f1, n, v1, type1) || !frameValues(second, f2, n, v2, type2))
            break;  // this frame and the ones after it stay uncomputed
        firstIsFloat = type1 == 6;
        auto* out = static_cast<float*>(r.frameData(i, 0, 0, 0));
        if (!out)
            break;
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                const std::int64_t k = y * w + x;
                double value = 0;
                if (formula) {
                    const double pq[2] = {v1[std::size_t(k)], v2[std::size_t(k)]};
                    if (formula->evaluate(&value, pq) != 0)
                        value = 0;
                } else {
                    // The second image is read only inside its rectangle; a shifted
                    // position outside it makes both operands 0.
                    const std::int64_t xs = x + settings.shiftX, ys = y + settings.shiftY;
                    double a = 0, b = 0;
                    if (xs >= 0 && xs < w && ys >= 0 && ys < h) {
                        a = settings.coefficient1 * v1[std::size_t(k)];
                        b = settings.coefficient2 * v2[std::size_t(ys * w + xs)];
                    }
                    value = calcOperation(settings.operation, a, b);
                }
                out[k] = float(value);
            }
        }
    }
    if (all)
        for (std::int64_t f = 0; f < frames; ++f)
            if (std::int32_t* from = first.frameTimeEntry(f))
                if (std::int32_t* to = r.frameTimeEntry(f))
                    *to = *from;
    r.setLoaded(true);
    BioImage::copyDisplayRanges(first, r);
    if (!firstIsFloat)
        r.fitDisplayRange(true, 0, 0, false);
    r.dataIdString(first.dataId().c_str(), true);
    r.zoomPercent = first.zoomPercent;
    return 0;
}

bool calcDialogFormulaMode(long tag, long selectedCell, bool formulaMode)
{
    switch (tag) {
    case 6:
    case 12:
    case 13:
    case 15:
    case 17: return false;
    case 19: return selectedCell != 1;
    case 21:
    case 23: return true;
    default: return formulaMode;
    }
}

bool calcAllFramesEnabled(const BioImage& current, const BioImage* second)
{
    return second && current.frameCount() > 1 && second->frameCount() == current.frameCount();
}

int BioImage::calcTwoImages()
{
    std::vector<BioImage*> images;
    const listT<windowT*> windows = windowT::allWindows();
    for (std::int64_t i = 0; i < windows.count(); ++i)
        if (auto* image = dynamic_cast<BioImage*>(*windows.at(i)); image && image->hasController())
            images.push_back(image);
    if (images.empty())
        return storePendingText("There is no image window.");
    auto titleOf = [](BioImage* image) {
        kv::host::Window* w = image->window();
        return w ? w->title() : image->shownTitle;
    };
    std::stable_sort(images.begin(), images.end(), [&](BioImage* a, BioImage* b) { return titleOf(a) < titleOf(b); });
    if (!calcTwoImagesDialog())
        return 270;
    CalcTwoImagesSettings& settings = calcTwoImagesSettings();
    CalcTwoImagesSettings edited = settings;
    BioImage* second = nullptr;
    const long answer = calcTwoImagesDialog()(*this, images, edited, &second);
    if (answer == 2)
        return 257;
    if (answer != 1)
        return 256;  // the dialog could not be shown
    LutFormulaParser parser("pq");
    if (edited.formulaMode) {
        settings.formulaText = edited.formulaText;
        settings.formulaMode = true;
        if (parser.parseExpression(edited.formulaText.c_str()) != 0)
            return 256;
    }
    if (!second)
        return 0;
    if (!(calcGeometry(*second) == calcGeometry(*this)))
        return 256;
    settings = edited;

    std::unique_ptr<BioImage> result;
    if (calcTwoImagesResult(*this, *second, settings, settings.formulaMode ? &parser : nullptr, result) != 0 &&
        !result)
        return 256;
    const std::string title = dataId().substr(0, 11) + " vs " + second->dataId().substr(0, 11);
    rectT<double> placement = windowFrame;
    if (kv::host::Window* w = window()) {
        const kv::host::Rect f = w->frame();
        placement = rectT<double>(f.x, f.y, f.w, f.h);
    }
    placement.o.x += 40;
    placement.o.y += 40;
    BioImage* shown = result.get();
    const int st = shown->openImageWindow(true, &title, &placement, false, 0, false);
    if (st != 0)
        return st;  // the result is destroyed with its pointer
    shown->needsRender = 1;
    shown->setNeedsDisplayInRect(nullptr);
    if (adoptNewImage)
        adoptNewImage(std::move(result));
    return 0;
}
