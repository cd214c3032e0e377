// PDF documents on poppler: pages drawn by its Splash renderer with
// anti-aliased text and line art, on opaque white.
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <poppler/qt6/poppler-qt6.h>

#include "formats/BioImagePDF.h"
#include "platform/qt/pictures/qtPictureReading.h"

namespace {

class PopplerDocument final : public PdfDocument {
public:
    explicit PopplerDocument(std::unique_ptr<Poppler::Document> d) : doc_(std::move(d))
    {
        doc_->setRenderHint(Poppler::Document::Antialiasing, true);
        doc_->setRenderHint(Poppler::Document::TextAntialiasing, true);
        doc_->setPaperColor(Qt::white);
    }

    std::int64_t pageCount() const override { return doc_->numPages(); }

    bool pageSize(std::int64_t page, double& width, double& height) const override
    {
        std::unique_ptr<Poppler::Page> p = pageAt(page);
        if (!p)
            return false;
        const QSizeF s = p->pageSizeF();
        width = s.width();
        height = s.height();
        return true;
    }

    bool render(std::int64_t page, double scaleX, double scaleY, double left, double top, int width, int height,
                std::vector<std::uint8_t>& rgba) const override
    {
        std::unique_ptr<Poppler::Page> p = pageAt(page);
        if (!p || width <= 0 || height <= 0)
            return false;
        // Poppler places the region in pixels of the page drawn at the
        // resolution; it is drawn by bands of rows, on white, so that parts
        // of the region beyond the page stay white too.
        const int x = int(std::lround(left * scaleX)), y = int(std::lround(top * scaleY));
        const double pageRows = p->pageSizeF().height() * scaleY;
        return kv::qt::drawByRows(width, height, [&](int first, int rows) {
            if (y + first >= pageRows) {  // a band below the page: white
                QImage white(1, 1, QImage::Format_RGBA8888);
                white.fill(Qt::white);
                return white;
            }
            return p->renderToImage(72.0 * scaleX, 72.0 * scaleY, x, y + first, width, rows);
        }, rgba);
    }

private:
    std::unique_ptr<Poppler::Page> pageAt(std::int64_t page) const
    {
        if (page < 0 || page >= doc_->numPages())
            return nullptr;
        return doc_->page(int(page));
    }
    std::unique_ptr<Poppler::Document> doc_;
};

std::unique_ptr<PdfDocument> openWithPoppler(const std::string& path)
{
    std::unique_ptr<Poppler::Document> d = Poppler::Document::load(QString::fromStdString(path));
    // A document locked by a password is not opened: there is no one to ask.
    if (d && d->isLocked()) {
        storePendingText("The PDF document is locked by a password.");
        return nullptr;
    }
    if (!d || d->numPages() < 1)
        return nullptr;
    return std::make_unique<PopplerDocument>(std::move(d));
}

} // namespace

extern "C" {
bool kdBioImagePDFNSInstalled = (setPdfOpener(openWithPoppler), true);
}
