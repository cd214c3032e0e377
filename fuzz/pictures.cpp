// The picture road on any bytes: Qt's image readers as every road of the
// program uses them (picture files, the pictures a layout stores, the
// clipboard), with the size checks against the coded bytes and the decoders'
// warnings of lost data. No application object is made, as kdprobe makes none.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstdint>

#include "platform/qt/pictures/pictureReadingLimit.h"
#include "platform/qt/pictures/qtPictureReading.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kv::qt::setPictureReadingLimit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    QImageReader reader(&buffer);
    QImage picture;
    bool cut = false;
    kv::qt::readPicture(reader, std::int64_t(size), picture, &cut);
    return 0;
}
