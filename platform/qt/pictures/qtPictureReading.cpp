#include "platform/qt/pictures/qtPictureReading.h"

#include <QIODevice>
#include <QImageReader>

#include <algorithm>

#include "platform/format.h"
#include "platform/memoryInfo.h"

namespace kv::qt {

void setPictureReadingLimit()
{
    QImageReader::setAllocationLimit(kMostPictureMegabytes);
}

std::int64_t decodedPictureBytes(QSize size, int bytesPerPixel)
{
    if (!size.isValid())
        return 0;
    return std::int64_t(size.width()) * size.height() * std::max(1, bytesPerPixel);
}

bool pictureJustifiedBy(std::int64_t decodedBytes, std::int64_t sourceBytes)
{
    constexpr std::int64_t checkFrom = std::int64_t(64) << 20, mostRatio = 1024;
    return decodedBytes <= checkFrom || decodedBytes / mostRatio <= sourceBytes;
}

QSize statedPictureSize(QImageReader& reader)
{
    // Qt's GIF reader gives the first frame's size, or none, before decoding,
    // and then decodes every frame into a picture of the logical screen that
    // the file's first 10 bytes state.
    const QSize size = reader.size();  // which opens a file the reader reads
    QIODevice* device = reader.device();
    const QByteArray head = device && device->isReadable() ? device->peek(10) : QByteArray();
    if (head.size() == 10 && (head.startsWith("GIF87a") || head.startsWith("GIF89a"))) {
        const auto byte = [&](int i) { return int(std::uint8_t(head[i])); };
        const QSize screen(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8);
        if (!screen.isEmpty())
            return screen.expandedTo(size);
    }
    return size;
}

std::string pictureSizeFault(QImageReader& reader, std::int64_t sourceBytes)
{
    const QSize size = statedPictureSize(reader);
    if (!size.isValid())
        return {};
    // As the reader decodes it (deep pictures take more than four bytes a
    // pixel), and at least as the four-sample copy the program keeps.
    const int bits = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
    const std::int64_t pixels = std::int64_t(size.width()) * size.height();
    const std::int64_t decoded = decodedPictureBytes(size, std::max(4, bits / 8));
    const std::int64_t megabytes = (decoded + (1 << 20) - 1) >> 20;
    const std::int64_t w = size.width(), h = size.height();
    // What the coded bytes must hold: the pixels at the depth they are stored in.
    if (!pictureJustifiedBy(pixels * std::max(1, bits > 0 ? bits : 8) / 8, sourceBytes))
        return format("its header gives %@ x %@ pixels, more than its %@ bytes can hold", w, h,
                      sourceBytes);
    const std::string picture = format("it is %@ x %@ pixels, %@ MB once decoded, ", w, h, megabytes);
    if (decoded > (std::int64_t(kMostPictureMegabytes) << 20))
        return picture + format("more than the %@ MB a picture may take", std::int64_t(kMostPictureMegabytes));
    if (!pictureFitsInMemory(decoded))
        return picture + "more than the memory free for it";
    return {};
}

std::string readPicture(QImageReader& reader, std::int64_t sourceBytes, QImage& out)
{
    out = QImage();
    if (std::string fault = pictureSizeFault(reader, sourceBytes); !fault.empty())
        return fault;
    if (!reader.read(&out) || out.isNull()) {
        out = QImage();
        return "it is cut or damaged";
    }
    return {};
}

} // namespace kv::qt
