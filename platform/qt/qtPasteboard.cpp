// The pasteboard over the clipboard: the program's types as MIME types.
#include "platform/qt/qtHost.h"
#include "platform/qt/qtCanvas.h"

#include <QBuffer>
#include <algorithm>
#include <QImageReader>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QApplication>
#include <QPrinter>

#include "platform/qt/pictures/qtPictureReading.h"
#include "platform/qt/qtPrintDialog.h"

namespace kv::qt {

// ---- pasteboard ----

QImage toQImage(const host::Image& image)
{
    // A buffer shorter than width * height * 4 bytes gives a null QImage, since the wrapper below
    // would read past its end.
    if (image.empty() || image.rgba.size() < std::size_t(image.width) * image.height * 4)
        return {};
    QImage q(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    // The QImage above only borrows the pixels of image.rgba; the copy owns its own and may
    // outlive image.
    return q.copy();
}

// The pointer is never null: a null picture gives a default Image, so callers test the image and
// not the pointer.
std::shared_ptr<host::Image> fromQImage(const QImage& picture)
{
    auto out = std::make_shared<host::Image>();
    if (picture.isNull())
        return out;
    const QImage img = picture.convertToFormat(QImage::Format_RGBA8888);
    out->width = img.width();
    out->height = img.height();
    // The point size is the pixel size over the device pixel ratio: 200 pixels at a ratio of 2 are
    // 100 points.
    const double dpr = img.devicePixelRatio() > 0 ? img.devicePixelRatio() : 1.0;
    out->pointWidth = img.width() / dpr;
    out->pointHeight = img.height() / dpr;
    out->rgba.resize(std::size_t(img.width()) * std::size_t(img.height()) * 4);
    // Copied row by row, because a QImage's scan lines may lie further apart than width * 4 bytes,
    // while out->rgba holds its rows without gaps.
    for (int y = 0; y < img.height(); ++y)
        std::copy_n(img.constScanLine(y), std::size_t(img.width()) * 4,
                    out->rgba.data() + std::size_t(y) * std::size_t(img.width()) * 4);
    return out;
}

// All writers are merged into one QMimeData, so for a type written twice the later bytes win. The
// caller owns the result until it hands it to the clipboard.
QMimeData* toMimeData(const host::PasteboardWriters& writers)
{
    auto* mime = new QMimeData;
    for (const host::PasteboardWriter& w : writers) {
        for (const auto& [type, bytes] : w.data)
            mime->setData(QString::fromUtf8(type.c_str()),
                          QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        // PDF bytes already set, by this writer's data or by an earlier writer, are kept over the
        // image's own PDF.
        if (w.image && !w.image->empty()) {
            mime->setImageData(toQImage(*w.image));
            // A picture drawn as lines and text goes along as its PDF.
            if (w.image->hasPdf() && !mime->hasFormat(QStringLiteral("application/pdf")))
                mime->setData(QStringLiteral("application/pdf"),
                              QByteArray(reinterpret_cast<const char*>(w.image->pdf->data()), qsizetype(w.image->pdf->size())));
        }
        if (w.hasText)
            mime->setText(QString::fromUtf8(w.text.c_str()));
    }
    return mime;
}

// Gives a null QImage when nothing could be read. The fault keeps the first failure even when a
// later type is then read, so test the picture before the fault.
QImage pictureOfMimeData(const QMimeData* mime, std::string* fault)
{
    if (fault)
        fault->clear();
    if (!mime)
        return {};
    // A clipboard this program filled holds the bytes as written; another
    // program's offers its types: each is tried by its bytes, read as picture
    // files are read (measured before it is decoded). The toolkit's image
    // object of such a clipboard is decoded from the same bytes unmeasured, so
    // it is taken only where no picture bytes are offered: a picture this
    // program put there as an image.
    QStringList types = {QStringLiteral("image/png"), QStringLiteral("image/tiff"), QStringLiteral("image/jpeg")};
    // The three usual types are tried first, then the others in the order offered; the contains
    // test keeps a type from being tried twice.
    for (const QString& f : mime->formats())
        if (f.startsWith(QStringLiteral("image/")) && !types.contains(f))
            types.push_back(f);
    // An image set with setImageData is listed as application/x-qt-image, which does not begin
    // with "image/", so it does not count as bytes here.
    const bool offersBytes =
        std::any_of(types.begin(), types.end(), [&](const QString& t) { return mime->hasFormat(t); });
    if (!offersBytes && mime->hasImage()) {
        const QImage q = qvariant_cast<QImage>(mime->imageData());
        if (!q.isNull())
            return q;
    }
    for (const QString& t : types) {
        if (!mime->hasFormat(t))
            continue;
        QByteArray bytes = mime->data(t);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QImage q;
        const std::string why = readPicture(reader, std::int64_t(bytes.size()), q);
        // An empty answer from readPicture means q holds the picture; otherwise the next type gets
        // its turn.
        if (why.empty())
            return q;
        if (fault && fault->empty())
            *fault = why;  // the first picture offered says why
    }
    return {};
}

namespace {

// Holds no state: each call asks the clipboard anew, so it sees what other programs have put there
// meanwhile.
class QtPasteboard : public host::Pasteboard {
public:
    void clear() override { QGuiApplication::clipboard()->clear(); }
    void write(const host::PasteboardWriters& writers) override
    {
        // The clipboard takes ownership of the QMimeData and drops what it held before.
        QGuiApplication::clipboard()->setMimeData(toMimeData(writers));
    }
    void writeImage(const host::Image& image, double pointWidth, double pointHeight) override
    {
        QImage q = toQImage(image);
        // Without a usable picture the clipboard keeps what it has.
        if (q.isNull())
            return;
        // A point is 1/72 inch and an inch 0.0254 m: 600 pixels over 144 points are 300 per inch,
        // set as 11811 dots per metre. Both sizes must be positive, or the resolution stays as it
        // is.
        if (pointWidth > 0 && pointHeight > 0) // the size in points rides on the resolution
            q.setDotsPerMeterX(int(std::lround(q.width() / pointWidth * 72 / 0.0254))),
                q.setDotsPerMeterY(int(std::lround(q.height() / pointHeight * 72 / 0.0254)));
        // As TIFF and as PNG, the picture type most programs paste.
        auto* mime = new QMimeData;
        for (const char* format : {"TIFF", "PNG"}) {
            QByteArray bytes;
            QBuffer buf(&bytes);
            buf.open(QIODevice::WriteOnly);
            q.save(&buf, format);
            mime->setData(QStringLiteral("image/") + QString::fromLatin1(format).toLower(), bytes);
        }
        QGuiApplication::clipboard()->setMimeData(mime);
    }
    std::vector<std::string> types() const override
    {
        std::vector<std::string> out;
        if (const QMimeData* m = QGuiApplication::clipboard()->mimeData())
            for (const QString& f : m->formats())
                out.push_back(f.toStdString());
        return out;
    }
    bool hasText() const override
    {
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        return m && m->hasText();
    }
    std::string text() const override { return QGuiApplication::clipboard()->text().toStdString(); }
    bool hasImage() const override
    {
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        // writeImage stores encoded bytes and no image object, which hasImage alone may not
        // report; asking for TIFF makes such a clipboard count.
        return m && (m->hasImage() || m->hasFormat(QStringLiteral("image/tiff")));
    }
    // An absent type and one without bytes both give an empty vector; types() tells them apart.
    std::vector<std::uint8_t> data(const std::string& type) const override
    {
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        if (!m)
            return {};
        QByteArray b = m->data(QString::fromUtf8(type.c_str()));
        return std::vector<std::uint8_t>(b.begin(), b.end());
    }
};

} // namespace

// Made on first use and kept by the host, so callers must not delete it.
host::Pasteboard* QtHost::generalPasteboard()
{
    if (!pasteboard_)
        pasteboard_ = std::make_unique<QtPasteboard>();
    return pasteboard_.get();
}

std::unique_ptr<kv::Canvas> QtHost::openPdfCanvas(const std::string& path, double w, double h)
{
    auto c = std::make_unique<kv::QtPdfCanvas>(QString::fromUtf8(path.c_str()), kv::CanvasSize{w, h}, true);
    if (!c->isValid())
        return nullptr;
    return c;
}

// Returned by reference so that a caller can put another function in its place, which
// runPrintPanel then calls. A replacement must not be empty, and must return true only when the
// choices left in the printer are to be kept.
std::function<bool(QPrinter&)>& printDialog()
{
    static std::function<bool(QPrinter&)> f = [](QPrinter& printer) {
        QPrintDialog dialog(&printer, QApplication::activeWindow());
        return dialog.exec() == QDialog::Accepted;
    };
    return f;
}

std::function<bool(QPrinter&)>& pageSetupDialog()
{
    static std::function<bool(QPrinter&)> f = [](QPrinter& printer) {
        QPageSetupDialog dialog(&printer, QApplication::activeWindow());
        dialog.setWindowTitle(QStringLiteral("Page Setup"));
        return dialog.exec() == QDialog::Accepted;
    };
    return f;
}

// The one page layout that runPageSetup and runPrintPanel share: each starts from it and stores
// the accepted one back. It begins as the default printer's layout, read at the first call.
QPageLayout& sharedPageLayout()
{
    static QPageLayout layout = [] {
        QPrinter printer(QPrinter::HighResolution);
        return printer.pageLayout();
    }();
    return layout;
}

bool runPageSetup()
{
    // This printer only carries the layout into the dialog and back; a cancelled dialog leaves the
    // shared layout untouched.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(sharedPageLayout());
    if (!pageSetupDialog()(printer))
        return false;
    sharedPageLayout() = printer.pageLayout();
    return true;
}

bool runPrintPanel(QPrinter& printer)
{
    // Set before the dialog so that it opens with the last accepted layout; the caller's printer
    // keeps this layout even when the dialog is cancelled.
    printer.setPageLayout(sharedPageLayout());
    if (!printDialog()(printer))
        return false;
    sharedPageLayout() = printer.pageLayout();
    return true;
}

// Returns 0 once drawn, 270 for a null view or one that is no QtView, 257 when the dialog is
// cancelled and 256 when painting cannot begin on the printer.
int QtHost::printView(host::View* view)
{
    auto* v = dynamic_cast<QtView*>(view);
    if (!v)
        return 270;
    QPrinter printer;
    if (!runPrintPanel(printer))
        return 257;
    QPainter p;
    if (!p.begin(&printer))
        return 256;
    // The widget is drawn once, without scaling or a call to newPage, so the output is a single
    // page.
    v->widget()->render(&p);
    p.end();
    return 0;
}

} // namespace kv::qt
