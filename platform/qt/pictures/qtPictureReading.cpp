#include "platform/qt/pictures/qtPictureReading.h"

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

bool pictureFitsInMemory(std::int64_t decodedBytes)
{
    const std::optional<std::uint64_t> available = MemoryInfo::current().freeAndInactiveBytes();
    return !available || std::uint64_t(std::max<std::int64_t>(0, decodedBytes)) * 2 <= *available;
}

std::string pictureSizeFault(QImageReader& reader)
{
    const QSize size = reader.size();
    if (!size.isValid())
        return {};
    // As the reader decodes it (deep pictures take more than four bytes a pixel).
    const int depth = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
    const std::int64_t decoded = decodedPictureBytes(size, std::max(4, depth / 8));
    const std::int64_t megabytes = (decoded + (1 << 20) - 1) >> 20;
    const std::string picture = format("it is %@ x %@ pixels, %@ MB once decoded, ", std::int64_t(size.width()),
                                       std::int64_t(size.height()), megabytes);
    if (decoded > (std::int64_t(kMostPictureMegabytes) << 20))
        return picture + format("more than the %@ MB a picture may take", std::int64_t(kMostPictureMegabytes));
    if (!pictureFitsInMemory(decoded))
        return picture + "more than the memory free for it";
    return {};
}

std::string readPicture(QImageReader& reader, QImage& out)
{
    out = QImage();
    if (std::string fault = pictureSizeFault(reader); !fault.empty())
        return fault;
    if (!reader.read(&out) || out.isNull()) {
        out = QImage();
        return "it is cut or damaged";
    }
    return {};
}

} // namespace kv::qt
