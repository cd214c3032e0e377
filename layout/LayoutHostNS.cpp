// Pictures and text measuring of layouts on Qt: pictures are read with
// QImage (PDF files with poppler), written as JPEG with QImage and as PDF with
// QPdfWriter; texts are measured with the canvas's own text layout.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>

#include <memory>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include <poppler-qt6.h>

#include "foundation/stringf.h"
#include "layout/LayoutHostNS.h"
#include "platform/fileIO.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/pictures/qtPictureReading.h"




namespace {

LayoutImage fromQImage(const QImage& in, double pointWidth = 0, double pointHeight = 0)
{
    return layoutImageFromQImage(in, pointWidth, pointHeight);
}

QImage toQImage(const kv::host::Image& image)
{
    return qImageOfLayoutImage(image);
}

} // namespace

LayoutImage layoutImageFromQImage(const QImage& in, double pointWidth, double pointHeight)
try {
    if (in.isNull() || in.width() > LayoutHost::kMostPictureSide || in.height() > LayoutHost::kMostPictureSide)
        return nullptr;
    const QImage q = in.convertToFormat(QImage::Format_RGBA8888);
    if (q.isNull())
        return nullptr;  // no memory for the conversion
    auto img = std::make_shared<kv::host::Image>();
    img->width = q.width();
    img->height = q.height();
    img->pointWidth = pointWidth;
    img->pointHeight = pointHeight;
    if (pointWidth <= 0) {
        // The size in points from the picture's resolution (72 dpi when it has none).
        const double dpmX = q.dotsPerMeterX(), dpmY = q.dotsPerMeterY();
        img->pointWidth = dpmX > 0 ? q.width() / (dpmX * 0.0254) * 72 : q.width();
        img->pointHeight = dpmY > 0 ? q.height() / (dpmY * 0.0254) * 72 : q.height();
    }
    img->rgba.resize(std::size_t(q.width()) * q.height() * 4);
    for (int y = 0; y < q.height(); ++y)
        std::memcpy(img->rgba.data() + std::size_t(y) * q.width() * 4, q.constScanLine(y), std::size_t(q.width()) * 4);
    return img;
} catch (const std::bad_alloc&) {
    // A picture the memory cannot hold is none, not an end of the program.
    return nullptr;
}

QImage qImageOfLayoutImage(const kv::host::Image& image)
{
    if (image.empty() || image.rgba.size() < std::size_t(image.width) * image.height * 4)
        return {};
    return QImage(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888).copy();
}

namespace {

// A page rendered at twice its point size, so that it stays sharp when the
// page is zoomed; a poster-sized page at less.
struct PageRender {
    double scale = 0;
    std::int64_t width = 0, height = 0;
    std::int64_t bytes() const { return width * height * 4; }
};
PageRender pageRender(const QSizeF& pts)
{
    PageRender r;
    r.scale = kv::qt::drawnPageScale(pts.width(), pts.height(), 2);
    if (r.scale > 0) {
        r.width = std::int64_t(std::ceil(pts.width() * r.scale));
        r.height = std::int64_t(std::ceil(pts.height() * r.scale));
    }
    return r;
}

// The PDF library sets up its global state (its font configuration among
// it) when the first of its documents opens and drops it with the last: one
// empty page kept open for the program's life holds that state, so that each
// stored picture opens without setting it up again.
std::unique_ptr<Poppler::Document> loadPdf(const QByteArray& bytes)
{
    static const Poppler::Document* const keeper = [] {
        const char* const objects[] = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 1 1]>>"};
        QByteArray page("%PDF-1.4\n");
        QByteArray xref("xref\n0 4\n0000000000 65535 f \n");
        for (int k = 0; k < 3; ++k) {
            xref += QByteArray::number(page.size()).rightJustified(10, '0') + " 00000 n \n";
            page += QByteArray::number(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
        }
        const QByteArray start = QByteArray::number(page.size());
        page += xref + "trailer\n<</Size 4/Root 1 0 R>>\nstartxref\n" + start + "\n%%EOF\n";
        return Poppler::Document::loadFromData(page).release();
    }();
    (void)keeper;
    return Poppler::Document::loadFromData(bytes);
}

// The first page of a PDF as a picture shows it, checked before anything is
// drawn: none when the document is locked or damaged, or its page would not
// fit in the memory free or in the largest picture a layout shows.
struct OpenedPdfPage {
    std::unique_ptr<Poppler::Document> doc;
    std::unique_ptr<Poppler::Page> page;
    QSizeF pts;
    PageRender render;
};
std::optional<OpenedPdfPage> openPdfPage(const QByteArray& bytes)
{
    OpenedPdfPage o;
    o.doc = loadPdf(bytes);
    if (!o.doc || o.doc->isLocked() || o.doc->numPages() < 1)
        return std::nullopt;
    o.page = o.doc->page(0);
    if (!o.page)
        return std::nullopt;
    o.pts = o.page->pageSizeF();
    // None beyond the memory free (pictureFault says so).
    o.render = pageRender(o.pts);
    if (!(o.render.scale > 0) || !kv::qt::pictureFitsInMemory(o.render.bytes()))
        return std::nullopt;
    if (o.render.width > LayoutHost::kMostPictureSide || o.render.height > LayoutHost::kMostPictureSide)
        return std::nullopt;
    return o;
}

// The opened page drawn at render's size, carrying pdf (the page's own bytes).
LayoutImage drawnPage(OpenedPdfPage& o, const PageRender& render, std::shared_ptr<const std::vector<std::uint8_t>> pdf)
{
    const double scale = render.scale;
    o.doc->setRenderHint(Poppler::Document::Antialiasing, true);
    o.doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    // Drawn by bands of rows straight into the picture's pixels.
    auto picture = std::make_shared<kv::host::Image>();
    if (!kv::qt::drawByRows(int(render.width), int(render.height), [&](int top, int rows) {
            return o.page->renderToImage(72 * scale, 72 * scale, 0, top, int(render.width), rows);
        }, picture->rgba))
        return nullptr;
    picture->width = int(render.width);
    picture->height = int(render.height);
    picture->pointWidth = o.pts.width();
    picture->pointHeight = o.pts.height();
    // The page itself goes along: printing and PDF files place it as it is.
    picture->pdf = std::move(pdf);
    return picture;
}

LayoutImage fromPdf(const QByteArray& bytes)
{
    std::optional<OpenedPdfPage> o = openPdfPage(bytes);
    if (!o)
        return nullptr;
    return drawnPage(*o, o->render, std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

// Whether every pixel of the picture is opaque: the PDF then holds it
// without a soft mask.
bool isOpaque(const kv::host::Image& image)
{
    const std::uint8_t* rgba = image.rgba.data();
    const std::size_t n = std::size_t(image.width) * std::size_t(image.height) * 4;
    for (std::size_t i = 3; i < n; i += 4)
        if (rgba[i] != 0xff)
            return false;
    return true;
}

// Whether the picture file states its resolution where the toolkit's readers
// take it from: a JFIF density in dots per inch or centimetre, a PNG pHYs in
// dots per metre, TIFF X and Y resolutions of a unit other than none, the
// pixels per metre of a BMP. A picture that states none is read at 72 dots
// per inch, one pixel a point, as the readers of the program's own system
// take it (the toolkit would take its screen's resolution instead).
bool statesResolution(const std::vector<std::uint8_t>& b)
{
    const std::size_t n = b.size();
    auto be16 = [&](std::size_t at) { return at + 2 <= n ? unsigned(b[at]) << 8 | b[at + 1] : 0u; };
    auto be32 = [&](std::size_t at) { return at + 4 <= n ? std::uint32_t(be16(at)) << 16 | be16(at + 2) : 0u; };
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        // The markers up to the first frame or scan; JFIF's APP0 gives units and densities.
        for (std::size_t at = 2; at + 4 <= n && b[at] == 0xFF;) {
            const unsigned marker = b[at + 1];
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xFF) {
                at += marker == 0xFF ? 1 : 2;
                continue;
            }
            if (marker == 0xDA || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                   marker != 0xCC))
                return false;
            const unsigned length = be16(at + 2);
            if (length < 2)
                return false;
            if (marker == 0xE0 && length >= 16 && at + 4 + 12 <= n && std::memcmp(&b[at + 4], "JFIF\0", 5) == 0) {
                const unsigned units = b[at + 11];
                return (units == 1 || units == 2) && be16(at + 12) > 0 && be16(at + 14) > 0;
            }
            at += 2 + length;
        }
        return false;
    }
    if (n >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        for (std::size_t at = 8; at + 8 <= n;) {
            const std::uint32_t length = be32(at);
            if (std::memcmp(&b[at + 4], "IDAT", 4) == 0 || length > n - at - 8)
                return false;
            if (std::memcmp(&b[at + 4], "pHYs", 4) == 0)
                return length >= 9 && b[at + 16] == 1 && be32(at + 8) > 0 && be32(at + 12) > 0;
            at += 12 + std::size_t(length);
        }
        return false;
    }
    if (n >= 8 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                   (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42))) {
        const bool little = b[0] == 'I';
        auto u16 = [&](std::size_t at) {
            return at + 2 > n ? 0u : little ? unsigned(b[at]) | unsigned(b[at + 1]) << 8 : be16(at);
        };
        auto u32 = [&](std::size_t at) {
            return at + 4 > n ? 0u : little ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16 : be32(at);
        };
        // The first directory: X and Y resolutions (rationals whose numerator is not 0), their unit.
        const std::uint32_t ifd = u32(4);
        if (ifd < 8 || ifd > n - 2)
            return false;
        const unsigned count = u16(ifd);
        bool x = false, y = false;
        unsigned unit = 2; // inches when no unit is given
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t entry = std::size_t(ifd) + 2 + 12 * std::size_t(i);
            if (entry + 12 > n)
                break;
            const unsigned tag = u16(entry), type = u16(entry + 2);
            if ((tag == 282 || tag == 283) && type == 5) {
                const std::uint32_t at = u32(entry + 8);
                const bool stated = at <= n - 8 && u32(at) > 0 && u32(at + 4) > 0;
                (tag == 282 ? x : y) = stated;
            } else if (tag == 296) {
                unit = u16(entry + 8);
            }
        }
        return x && y && unit != 1;
    }
    if (n >= 54 && b[0] == 'B' && b[1] == 'M') {
        auto le32 = [&](std::size_t at) {
            return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
                   std::uint32_t(b[at + 3]) << 24;
        };
        return le32(14) >= 40 && le32(38) > 0 && le32(42) > 0;
    }
    return false;
}

// Whether a picture of this size (from its header) is one a layout shows;
// a format that gives no size in its header is decoded to learn it.
bool sideOk(const QSize& size)
{
    return !size.isValid() ||
           (size.width() <= LayoutHost::kMostPictureSide && size.height() <= LayoutHost::kMostPictureSide);
}

class QtLayoutHost : public LayoutHost {
public:
    LayoutImage readPicture(const std::string& path) override
    {
        std::vector<std::uint8_t> bytes;
        if (kv::readWholeFile(path, bytes, std::int64_t(1) << 30) != 0)
            return nullptr;
        return decodePicture(bytes);
    }
    std::vector<std::string> readableImageTypes() const override
    {
        std::vector<std::string> types;
        for (const QByteArray& t : QImageReader::supportedMimeTypes())
            types.push_back(t.toStdString());
        return types;
    }
    LayoutImage decodePicture(const std::vector<std::uint8_t>& bytes) override
    {
        if (bytes.size() < 4)
            return nullptr;
        const QByteArray b(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        if (b.startsWith("%PDF"))
            return fromPdf(b);
        QBuffer buffer;
        buffer.setData(b);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The size from the header: a picture too large to show, or to hold, is not decoded at all.
        if (!sideOk(reader.size()))
            return nullptr;
        QImage q;
        if (!kv::qt::readPicture(reader, std::int64_t(bytes.size()), q).empty())
            return nullptr;
        if (!statesResolution(bytes))
            return fromQImage(q, q.width(), q.height());
        return fromQImage(q);
    }
    bool pdfPageShows(const std::vector<std::uint8_t>& bytes) override
    {
        const QByteArray b = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        return b.startsWith("%PDF") && openPdfPage(b).has_value();
    }
    double devicePixelRatio(kv::Canvas& c) override
    {
        auto* q = dynamic_cast<kv::QtCanvas*>(&c);
        const QPaintDevice* d = q ? q->painter().device() : nullptr;
        return d && d->devicePixelRatio() > 0 ? d->devicePixelRatio() : 1;
    }
    LayoutImage pdfPageAtSize(const std::shared_ptr<const std::vector<std::uint8_t>>& pdf, double width,
                              double height) override
    {
        if (!pdf)
            return nullptr;
        const QByteArray b = QByteArray::fromRawData(reinterpret_cast<const char*>(pdf->data()), qsizetype(pdf->size()));
        std::optional<OpenedPdfPage> o = b.startsWith("%PDF") ? openPdfPage(b) : std::nullopt;
        if (!o || !(o->pts.width() > 0) || !(o->pts.height() > 0))
            return nullptr;
        // At least a pixel a side; no larger than a shown page is drawn.
        const double wanted = std::max({width / o->pts.width(), height / o->pts.height(),
                                        1 / std::min(o->pts.width(), o->pts.height())});
        PageRender render;
        render.scale = kv::qt::drawnPageScale(o->pts.width(), o->pts.height(), std::isfinite(wanted) ? wanted : 1);
        render.width = std::int64_t(std::ceil(o->pts.width() * render.scale));
        render.height = std::int64_t(std::ceil(o->pts.height() * render.scale));
        if (!(render.scale > 0) || !kv::qt::pictureFitsInMemory(render.bytes()))
            return nullptr;
        return drawnPage(*o, render, pdf);
    }
    std::string pictureFault(const std::vector<std::uint8_t>& bytes) override
    {
        if (bytes.empty())
            return "it is empty";
        const QByteArray b(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        if (b.startsWith("%PDF")) {
            const std::unique_ptr<Poppler::Document> doc = loadPdf(b);
            if (!doc || doc->isLocked() || doc->numPages() < 1)
                return "it is cut or damaged";
            const std::unique_ptr<Poppler::Page> page = doc->page(0);
            if (!page)
                return "it is cut or damaged";
            const PageRender render = pageRender(page->pageSizeF());
            if (render.scale > 0 && !kv::qt::pictureFitsInMemory(render.bytes()))
                return stringf("its page is %@ x %@ pixels, %@ MB once drawn, more than the memory free for it",
                               render.width, render.height, (render.bytes() + (1 << 20) - 1) >> 20);
            return std::string();
        }
        QBuffer buffer;
        buffer.setData(b);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        if (!reader.canRead())
            return "it holds no picture this program reads, or it is cut";
        if (std::string fault = kv::qt::pictureKindFault(reader); !fault.empty())
            return fault;
        // A format whose header gives no size is decoded to learn whether it is whole.
        const QSize size = reader.size();
        if (!size.isValid())
            return decodePicture(bytes) ? std::string() : "it is cut or damaged";
        if (!sideOk(size))
            return stringf("it is %@ x %@ pixels, more than the %@ a side a layout shows", std::int64_t(size.width()),
                           std::int64_t(size.height()), std::int64_t(LayoutHost::kMostPictureSide));
        if (std::string fault = kv::qt::pictureSizeFault(reader, std::int64_t(bytes.size())); !fault.empty())
            return fault;
        // A sound header: whether the data is whole, its decoder says (a cut
        // picture's start decodes, with a warning).
        return decodePicture(bytes) ? std::string() : "it is cut or damaged";
    }
    bool encodeJpeg(const kv::host::Image& image, double quality, std::vector<std::uint8_t>& out) override
    {
        QImage q = toQImage(image);
        if (q.isNull())
            return false;
        QImage flat(q.size(), QImage::Format_RGB888);
        flat.fill(Qt::white);
        {
            QPainter p(&flat);
            p.drawImage(0, 0, q);
        }
        const kv::CanvasSize pts = pictureSize(std::make_shared<kv::host::Image>(image));
        if (pts.width > 0)
            flat.setDotsPerMeterX(int(std::lround(q.width() / pts.width * 72 / 0.0254)));
        if (pts.height > 0)
            flat.setDotsPerMeterY(int(std::lround(q.height() / pts.height * 72 / 0.0254)));
        QByteArray b;
        QBuffer buf(&b);
        buf.open(QIODevice::WriteOnly);
        if (!flat.save(&buf, "JPEG", int(quality * 100)))
            return false;
        out.assign(b.begin(), b.end());
        return true;
    }
    bool encodePdf(const kv::host::Image& image, std::vector<std::uint8_t>& out) override
    {
        // A picture drawn as lines and text is its own PDF.
        if (image.hasPdf()) {
            out = *image.pdf;
            return true;
        }
        if (image.empty() || image.rgba.size() < std::size_t(image.width) * std::size_t(image.height) * 4)
            return false;
        // The pixels where the picture holds them, not a copy: a picture of a
        // few gigabytes goes to the writer band by band.
        const QImage q(image.rgba.data(), image.width, image.height, qsizetype(image.width) * 4,
                       isOpaque(image) ? QImage::Format_RGBX8888 : QImage::Format_RGBA8888);
        double w = image.pointWidth > 0 ? image.pointWidth : image.width;
        double h = image.pointHeight > 0 ? image.pointHeight : image.height;
        QByteArray b;
        {
            QBuffer buf(&b);
            buf.open(QIODevice::WriteOnly);
            QPdfWriter writer(&buf);
            writer.setResolution(72);
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setPageSize(QPageSize(QSizeF(w, h), QPageSize::Point));
            QPainter p;
            if (!p.begin(&writer))
                return false;
            // The pixels at their own resolution, compressed without loss.
            p.setRenderHint(QPainter::LosslessImageRendering, true);
            const bool drawn = kv::drawImageInBands(p, QRectF(0, 0, w, h), q);
            p.end();
            if (!drawn)
                return false;
        }
        out.assign(b.begin(), b.end());
        return !out.empty();
    }
    kv::CanvasSize measure(const kv::AttributedString& text, double maxWidth) override
    {
        QImage scratch(1, 1, QImage::Format_ARGB32);
        QPainter p(&scratch);
        kv::QtCanvas c(p);
        return c.measureAttributedString(text, maxWidth);
    }
};

} // namespace

// Linking the toolkit side in installs it before main runs.
extern "C" {
bool kdLayoutHostNSInstalled = (setLayoutHost(new QtLayoutHost), true);
}
