// The system image reader on Qt: the picture kinds Qt's image plug-ins decode.
#include "formats/BioImageApple.h"

#include <QImage>
#include <QImageReader>

#include <cstring>

namespace {

bool decodeWithQt(const std::string& path, SystemImage& out)
{
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false);
    // Pictures larger than this many megabytes are refused before they are decoded.
    reader.setAllocationLimit(2048);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return false;
    out.width = image.width();
    out.height = image.height();
    const std::size_t pixels = std::size_t(out.width) * std::size_t(out.height);
    if (image.isGrayscale() && image.depth() <= 8) {
        image = image.convertToFormat(QImage::Format_Grayscale8);
        out.channels = 1;
        out.bytesPerSample = 1;
    } else if (image.format() == QImage::Format_Grayscale16) {
        out.channels = 1;
        out.bytesPerSample = 2;
    } else {
        image = image.convertToFormat(QImage::Format_RGB888);
        out.channels = 3;
        out.bytesPerSample = 1;
    }
    out.planes.assign(pixels * std::size_t(out.channels * out.bytesPerSample), 0);
    const std::size_t rowBytes = std::size_t(out.width) * std::size_t(out.bytesPerSample);
    for (int y = 0; y < out.height; ++y) {
        const uchar* line = image.constScanLine(y);
        if (out.channels == 1) {
            std::memcpy(out.planes.data() + std::size_t(y) * rowBytes, line, rowBytes);
            continue;
        }
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.planes[std::size_t(c) * pixels + std::size_t(y) * std::size_t(out.width) + std::size_t(x)] =
                    line[3 * x + c];
    }
    return true;
}

} // namespace

// Linking the toolkit side in installs it before main runs.
extern "C" {
bool kdBioImageAppleNSInstalled = (setSystemImageDecoder(decodeWithQt), true);
}
