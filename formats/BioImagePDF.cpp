#include "formats/BioImagePDF.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <filesystem>

#include "image/pixels/pixelType.h"
#include "platform/canvas.h"
#include "platform/qt/pictures/pictureReadingLimit.h"

namespace {
PdfOpener& opener()
{
    static PdfOpener o;
    return o;
}

// Pages are drawn into memory: a page larger than this many pixels a side is
// refused rather than allocated.
constexpr double kMaxPageSide = 32768;

// A page's side in points as a sentence gives it (at most two decimals).
std::string pointText(double points)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(points * 100) / 100);
    return text;
}
} // namespace

PdfDocument::~PdfDocument() = default;

void setPdfOpener(PdfOpener o)
{
    opener() = std::move(o);
}

BioImagePDF::BioImagePDF() : BioImage(kPixelU8)
{
    sourceFormat = formatPdf;
}

BioImagePDF::~BioImagePDF() = default;

int BioImagePDF::readFile(const std::string& path)
{
    // The opener tells why a document it recognised cannot be opened (a lock);
    // a file that is no document at all is a plain error.
    storePendingText("");
    std::unique_ptr<PdfDocument> doc = opener() ? opener()(path) : nullptr;
    if (!doc)
        return lastErrorMessage().empty() ? int(kStatusError) : int(kStatusMessageStored);
    document = std::move(doc);
    pageCount = document->pageCount();
    setFilePath(path);
    if (const int st = showPage(0))
        return st;
    finishSetup();
    return 0;
}

int BioImagePDF::showPage(std::int64_t page)
{
    double pw = 0, ph = 0;
    if (!document || page < 0 || page >= pageCount || !document->pageSize(page, pw, ph))
        return int(kStatusError);
    // One pixel a point, less for a page larger than a page is drawn at.
    const double scale = kv::qt::drawnPageScale(pw, ph, 1);
    const double wt = std::trunc(pw * scale), ht = std::trunc(ph * scale);
    const std::string title = std::filesystem::path(datafile.path()).filename().string();
    // A page so thin that its longer side drawn at its most leaves the other
    // below a pixel.
    if (pw > 0 && ph > 0 && (wt < 1 || ht < 1) && wt <= kMaxPageSide && ht <= kMaxPageSide)
        return int(errorf("\"%@\" cannot be shown: its page %ld is %@ x %@ points, less than a pixel %@ when drawn "
                          "at %@ pixels a side.",
                          title, page + 1, pointText(pw), pointText(ph), wt < 1 ? "wide" : "high",
                          kv::qt::kMostDrawnPageSide));
    if (!(wt >= 1 && ht >= 1 && wt <= kMaxPageSide && ht <= kMaxPageSide))
        return int(kStatusError);
    const int w = int(wt), h = int(ht);
    // Drawn as four bytes a pixel before the image takes its three.
    const std::int64_t drawn = std::int64_t(w) * h * 4;
    if (!kv::qt::pictureFitsInMemory(drawn))
        return int(errorf("Page %ld of \"%@\" cannot be shown: it is %@ x %@ pixels, %@ MB once drawn, more than the "
                          "memory free for it.",
                          page + 1, title, w, h, (drawn + (1 << 20) - 1) >> 20));
    std::vector<std::uint8_t> rgba;
    if (!document->render(page, scale, scale, 0, 0, w, h, rgba) || rgba.size() < std::size_t(w) * std::size_t(h) * 4)
        return int(kStatusError);
    if (const int st = setupFromRgba(rgba, w, h, title))
        return st;
    currentPage = page;
    pixelsPerPoint = scale;
    return 0;
}

std::optional<kv::host::Image> BioImagePDF::imageOfRect(const rectT<double>& rect, vec2<int> outputSize) const
{
    double pw = 0, ph = 0;
    const int ow = outputSize.x, oh = outputSize.y;
    if (!document || !document->pageSize(currentPage, pw, ph) || ow <= 0 || oh <= 0 || ow > kMaxPageSide ||
        oh > kMaxPageSide)
        return std::nullopt;
    // A rectangle given from its other corner is taken the right way round,
    // in the page's points.
    const double x = (rect.s.x < 0 ? rect.o.x + rect.s.x : rect.o.x) / pixelsPerPoint;
    const double y = (rect.s.y < 0 ? rect.o.y + rect.s.y : rect.o.y) / pixelsPerPoint;
    const double rw = std::abs(rect.s.x) / pixelsPerPoint, rh = std::abs(rect.s.y) / pixelsPerPoint;
    if (rw <= 0 || rh <= 0)
        return std::nullopt;
    const double sx = ow / rw, sy = oh / rh;
    std::vector<std::uint8_t> rgba;
    if (!document->render(currentPage, sx, sy, x, y, ow, oh, rgba) || rgba.size() < std::size_t(ow) * std::size_t(oh) * 4)
        return std::nullopt;

    // Each channel's display range stretched over the full intensity.
    float lo[3], scale[3];
    for (int c = 0; c < 3; ++c) {
        const double a = displayRanges[c].dispMin / 255.0, b = displayRanges[c].dispMax / 255.0;
        lo[c] = float(a);
        scale[c] = b == a ? 0.0f : float(1.0 / (b - a));
    }
    kv::host::Image out;
    out.width = ow;
    out.height = oh;
    out.pointWidth = ow;
    out.pointHeight = oh;
    out.rgba = std::move(rgba);
    for (std::size_t k = 0; k < out.rgba.size(); k += 4)
        for (int c = 0; c < 3; ++c) {
            const float v = (out.rgba[k + std::size_t(c)] / 255.0f - lo[c]) * scale[c];
            out.rgba[k + std::size_t(c)] = std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        }
    return out;
}

int BioImagePDF::drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                                       const rectT<double>* dirty, std::int64_t drawingMode, bool forPicture,
                                       const ImageDeformParam* transform, bool lastFlag)
{
    kv::Canvas* canvas = kv::currentCGContext();
    const double ow = std::ceil(std::abs(dest.s.x)), oh = std::ceil(std::abs(dest.s.y));
    std::optional<kv::host::Image> picture;
    // The colour view of the page without a transformation is drawn from the
    // document; other views (one channel, registered frames) from the pixels.
    if (canvas && panel == 0 && !transform && displayMode() == 8 && ow >= 1 && oh >= 1)
        picture = imageOfRect(rectT<double>(source.o.x, source.o.y, source.s.x, source.s.y),
                              {int(std::min(ow, kMaxPageSide)), int(std::min(oh, kMaxPageSide))});
    if (!picture)
        return BioImageApple::drawBioImagePanelCore(panel, source, dest, dirty, drawingMode, forPicture, transform,
                                                    lastFlag);
    {
        kv::CanvasStateScope state(*canvas);
        // Images stand on their last row: flip the y-down view around the destination.
        const double top = dest.s.y < 0 ? dest.o.y + dest.s.y : dest.o.y;
        canvas->translate(0, 2 * top + std::abs(dest.s.y));
        canvas->scale(1, -1);
        const kv::CanvasImage image{picture->rgba.data(), picture->width, picture->height,
                                    std::ptrdiff_t(picture->width) * 4, kv::PixelFormat::RGBA8888};
        canvas->drawImage(kv::CanvasRect{dest.s.x < 0 ? dest.o.x + dest.s.x : dest.o.x, top, std::abs(dest.s.x),
                                         std::abs(dest.s.y)},
                          image);
    }
    drawRois(panel, source, dest, dirty, 2, false);
    return 0;
}
