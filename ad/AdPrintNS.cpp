// The print sheet's output on Qt: a PDF file whose pages are drawn with y
// downward, or the printer chosen in the print dialog (vector output too).
#include "ad/AdPrintNS.h"

#include <QPageSize>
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
