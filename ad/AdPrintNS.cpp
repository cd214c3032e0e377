// The print sheet's output on Qt: a PDF file whose pages are drawn with y
// downward, or the printer chosen in the print dialog (vector output too).
#include "ad/AdPrintNS.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QString>

#include <algorithm>

#include "ad/AdPrint.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtPrintDialog.h"

namespace {

// A printer canvas that owns its printer.
struct PrinterHolder {
    std::unique_ptr<QPrinter> owned;
};
class OwnPrinterCanvas : private PrinterHolder, public kv::QtPrinterCanvas {
public:
    explicit OwnPrinterCanvas(std::unique_ptr<QPrinter> p) : PrinterHolder{std::move(p)}, QtPrinterCanvas(*owned) {}
    QPrinter& ownPrinter() { return *owned; }
};

void install()
{
    MacFrameInSheet::printerCanvasMaker() = [](double w, double h, int& status) -> std::unique_ptr<kv::Canvas> {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        // The paper of the program's page setup, as every print.
        if (!kv::qt::runPrintPanel(*printer)) {
            status = 257;
            return nullptr;
        }
        auto c = std::make_unique<OwnPrinterCanvas>(std::move(printer));
        if (!c->isValid()) {
            status = 256;
            return nullptr;
        }
        // The sheet's page in points, fitted into the paper's printable area.
        QPrinter& p = c->ownPrinter();
        const QRectF area = p.pageRect(QPrinter::DevicePixel);
        const double s = std::min(area.width() / w, area.height() / h);
        c->scale(s, s);
        status = 0;
        return c;
    };
    MacFrameInSheet::pdfPictureMaker() = [](double w, double h, const std::function<void(kv::Canvas&)>& draw) {
        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QPdfWriter writer(&buffer);
            writer.setResolution(72);
            writer.setPageLayout(QPageLayout(QPageSize(QSizeF(std::max(w, 1.0), std::max(h, 1.0)), QPageSize::Point),
                                             QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
            QPainter painter(&writer);
            kv::QtCanvas canvas(painter);
            draw(canvas);
        }
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    MacFrameInSheet::pdfCanvasMaker() = [](const std::string& path, double w, double h) -> std::unique_ptr<kv::Canvas> {
        auto c = std::make_unique<kv::QtPdfCanvas>(QString::fromStdString(path), kv::CanvasSize{w, h}, false);
        if (!c->isValid())
            return nullptr;
        return c;
    };
}

}  // namespace

extern "C" {
bool kdAdPrintNSInstalled = (install(), true);
}

std::function<bool(QPrinter&)>& adPrintDialog()
{
    return kv::qt::printDialog();
}
