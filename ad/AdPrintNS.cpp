// The print sheet's output on Qt: a PDF file whose pages are drawn with y downward.
#include <QString>

#include "ad/AdPrint.h"
#include "platform/qt/qtCanvas.h"

namespace {

void install()
{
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
