// The toolkit side of the Igor Pro export of a sequence: a window's picture as PDF data.
#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QWidget>

#include "image/document/BioImage.h"
#include "platform/qt/qtHost.h"
#include "seqplot/SeqPlotsToIgor.h"

namespace {

std::vector<std::uint8_t> windowPdf(BioImage& image)
{
    auto* w = dynamic_cast<kv::qt::QtWindow*>(image.window());
    QWidget* widget = w ? w->widget() : nullptr;
    if (!widget)
        return {};
    const QImage picture = widget->grab().toImage();
    if (picture.isNull())
        return {};
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter pdf(&buffer);
        pdf.setResolution(72);
        pdf.setPageSize(QPageSize(QSizeF(picture.width(), picture.height()), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&pdf);
        painter.drawImage(QRectF(0, 0, picture.width(), picture.height()), picture);
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

// Linking the toolkit side in installs the picture maker.
extern "C" {
bool kdSeqPlotsToIgorNSInstalled = (igorWindowPicture() = &windowPdf, true);
}
