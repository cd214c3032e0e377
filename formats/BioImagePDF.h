#pragma once
// A PDF document shown one page at a time: the page drawn at one pixel per
// point (less for a page beyond 8192 points a side) as three 8-bit channels,
// the pages being the image's elements. Pictures
// of a region at another size are drawn again from the document, so text and
// line art stay sharp at any zoom.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "formats/BioImageApple.h"
#include "platform/host.h"

// An open PDF document as the page image asks of it; the toolkit side opens
// and draws it.
class PdfDocument {
public:
    virtual ~PdfDocument();
    virtual std::int64_t pageCount() const = 0;
    // The page's size in points; false for no such page (0-based).
    virtual bool pageSize(std::int64_t page, double& width, double& height) const = 0;
    // Draws the page on opaque white into width x height pixels of red, green,
    // blue, alpha bytes: pixel (x, y) shows the page point (left + x / scaleX,
    // top + y / scaleY), y counted down from the page's top edge.
    virtual bool render(std::int64_t page, double scaleX, double scaleY, double left, double top, int width,
                        int height, std::vector<std::uint8_t>& rgba) const = 0;
};
// Opens a document; none when the file is not a PDF that can be read.
using PdfOpener = std::function<std::unique_ptr<PdfDocument>(const std::string& path)>;
void setPdfOpener(PdfOpener opener);

class BioImagePDF : public BioImageApple {
public:
    static constexpr std::int32_t formatPdf = 20;

    BioImagePDF();
    ~BioImagePDF() override;

    // Opens the document and shows its first page; 256 when there is no
    // document at the path (nothing changes then) or the first page fails.
    int readFile(const std::string& path);
    // 0, or 256 when the document has no such page (the page shown stays);
    // 266 with the reason stored when the page cannot be drawn in the memory free.
    int showPage(std::int64_t page);
    // The region (in page-image pixels, y down) drawn at outputSize with each
    // channel's display range applied; none without a current page.
    std::optional<kv::host::Image> imageOfRect(const rectT<double>& rect, vec2<int> outputSize) const;

    // The window's picture of a region: the page drawn again at the size of
    // the destination, then the ROIs; the page's pixels when it cannot be.
    int drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                              const rectT<double>* dirty = nullptr, std::int64_t drawingMode = 0,
                              bool forPicture = false, const ImageDeformParam* transform = nullptr,
                              bool lastFlag = true) override;

    std::int64_t elementCount() const override { return pageCount; }
    std::int64_t currentElementIndex() override { return currentPage; }
    int gotoElement(std::int64_t n) override { return showPage(n); }

    std::unique_ptr<PdfDocument> document;
    std::int64_t currentPage = 0;
    std::int64_t pageCount = 0;
    // The page image's pixels a point: 1, less for a page drawn smaller.
    double pixelsPerPoint = 1;
};
