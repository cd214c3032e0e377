// The system image reader on Qt: the picture kinds Qt's image plug-ins decode.
#include "formats/BioImageAppleNS.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstring>
#include <filesystem>
#include <new>

#include "platform/qt/pictures/qtPictureReading.h"
#include "platform/status.h"

namespace {

// Reads the picture of reader (from sourceBytes coded bytes, of the file
// named name, empty for bytes in memory) as the decoders answer: the same size
// check as every other picture road, a picture refused for its size storing
// why, naming its size.
kvStatus readWith(QImageReader& reader, std::int64_t sourceBytes, const std::string& name, SystemImage& out)
{
    // The allocation limit is the process's own, set at start (setPictureReadingLimit).
    reader.setAutoTransform(false);
    const auto refused = [&](const std::string& fault) {
        return name.empty() ? errorf("The picture cannot be read: %@.", fault)
                            : errorf("The picture \"%@\" cannot be read: %@.", name, fault);
    };
    if (const std::string fault = kv::qt::pictureSizeFault(reader, sourceBytes); !fault.empty())
        return refused(fault);
    QImage image;
    bool cut = false;
    if (const std::string fault = kv::qt::readPicture(reader, sourceBytes, image, &cut); !fault.empty())
        // Bytes that give no picture at all are for the other readers (the
        // converter) to try; a picture whose decoder warned is cut.
        return cut || fault != "it is cut or damaged" ? refused(fault) : kStatusError;
    return systemImageFromQImage(image, out) ? kStatusOK : refused("it takes more than the memory free for it");
}

kvStatus decodeFile(const std::string& path, SystemImage& out)
{
    QImageReader reader(QString::fromStdString(path));
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return readWith(reader, ec ? 0 : std::int64_t(size), std::filesystem::path(path).filename().string(), out);
}

bool decodeBytes(const std::vector<std::uint8_t>& bytes, SystemImage& out)
{
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readWith(reader, std::int64_t(bytes.size()), {}, out) == kStatusOK;
}

bool isGrey(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return true;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
        return image.allGray() && !image.hasAlphaChannel();
    default:
        return false;
    }
}

} // namespace

bool systemImageFromQImage(const QImage& source, SystemImage& out)
try {
    if (source.isNull())
        return false;
    QImage image;
    int samples = 0, bytesPerSample = 1;
    const bool alpha = source.hasAlphaChannel();
    if (isGrey(source)) {
        const bool deep = source.format() == QImage::Format_Grayscale16;
        image = source.convertToFormat(deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
        samples = 1;
        bytesPerSample = deep ? 2 : 1;
    } else {
        const int depthPerSample = source.depth() / 4;  // Qt stores colour pixels as four samples
        if (depthPerSample > 16) {
            image = source.convertToFormat(alpha ? QImage::Format_RGBA32FPx4 : QImage::Format_RGBX32FPx4);
            bytesPerSample = 4;
        } else if (depthPerSample > 8) {
            image = source.convertToFormat(alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
            bytesPerSample = 2;
        } else {
            image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
        }
        samples = alpha ? 4 : 3;
    }
    if (image.isNull())
        return false;  // the conversion found no memory for it
    const int group = samples == 1 ? 1 : 4;
    SystemBitmap bm;
    bm.samplesPerPixel = samples;
    bm.bitsPerPixel = 8 * bytesPerSample * group;
    bm.bytesPerRow = std::int64_t(image.width()) * bytesPerSample * group;
    bm.bytesPerPlane = bm.bytesPerRow * image.height();
    bm.data.resize(std::size_t(bm.bytesPerPlane));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(bm.data.data() + std::size_t(y) * std::size_t(bm.bytesPerRow), image.constScanLine(y),
                    std::size_t(bm.bytesPerRow));
    out.width = image.width();
    out.height = image.height();
    out.bitmaps.clear();
    out.bitmaps.push_back(std::move(bm));
    return true;
} catch (const std::bad_alloc&) {
    // A picture the memory cannot hold converted is refused, not an end of the program.
    return false;
}

// Linking the toolkit side in installs it before main runs.
extern "C" {
bool kdBioImageAppleNSInstalled = (setSystemImageDecoder(decodeFile, decodeBytes), true);
}
