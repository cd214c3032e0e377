#include "platform/qt/pictures/qtPictureReading.h"

#include <QIODevice>
#include <QImageReader>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/format.h"
#include "platform/memoryInfo.h"

namespace kv::qt {

namespace {

// The warnings of lost data the JPEG decoder gave while this thread reads a
// picture (readPicture), -1 when no picture is being read. libjpeg reports
// data that ends early or does not decode as a warning and gives a picture
// whose rest is flat grey or garbled: such a picture is cut or damaged.
thread_local int decoderWarnings = -1;
// The other warnings it gave meanwhile, of faults corrected with nothing lost.
thread_local int correctedWarnings = 0;
QtMessageHandler nextMessageHandler = nullptr;

// The libjpeg warnings that mean pixels were lost: the data of a scan ends
// early ("premature end of data segment", "Premature end of JPEG file"), does
// not decode ("bad Huffman code", "bad arithmetic code") or is not where its
// markers say ("found marker 0x.. instead of RSTn"). The others are corrected
// with nothing lost (scan parameters a sequential JPEG ignores, a JFIF
// revision, an ICC profile or Adobe transform not understood, a progression
// out of order) and the picture is whole; so are bytes between a scan's data
// and the marker after it ("N extraneous bytes before marker 0x.."), after
// the scan or restart interval has given all its blocks: the decoder skips
// them, and they hold no pixels.
bool meansLostData(const QString& message)
{
    static const char* const lost[] = {"premature end of data segment", "Premature end of JPEG file",
                                       "bad Huffman code", "bad arithmetic code", "instead of RST"};
    return std::any_of(std::begin(lost), std::end(lost), [&](const char* m) { return message.contains(QLatin1String(m)); });
}

void countDecoderWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (decoderWarnings >= 0 && type == QtWarningMsg && context.category &&
        std::string_view(context.category).starts_with("qt.gui.imageio.jpeg"))
        ++(meansLostData(message) ? decoderWarnings : correctedWarnings);
    if (nextMessageHandler)
        nextMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// libjpeg's own judgement of JPEG bytes: whether decoding them meets a fault
// that loses pixels (a warning of meansLostData's kinds, an error, or more
// scans than a whole picture has). libjpeg shows only the first warning of a
// picture, so a corrected fault met first hides any that come after it: here
// every warning is seen, by its code.
struct JpegJudge {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool lost = false;
};

bool jpegLosesData(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return true;
    jpeg_decompress_struct info;
    JpegJudge judge;
    info.err = jpeg_std_error(&judge.manager);
    judge.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegJudge*>(c->err)->jump, 1); };
    judge.manager.output_message = [](j_common_ptr) {};
    judge.manager.emit_message = [](j_common_ptr c, int level) {
        if (level >= 0)
            return;  // a trace message
        switch (c->err->msg_code) {
        case JWRN_HIT_MARKER: case JWRN_JPEG_EOF: case JWRN_HUFF_BAD_CODE: case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
            reinterpret_cast<JpegJudge*>(c->err)->lost = true;
            break;
        default: break;
        }
    };
    jpeg_progress_mgr progress{};
    progress.progress_monitor = [](j_common_ptr c) {
        constexpr int mostScans = 500;  // as many as a damaged progressive picture may hold
        if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > mostScans)
            std::longjmp(reinterpret_cast<JpegJudge*>(c->err)->jump, 1);
    };
    std::vector<JSAMPLE> row;
    // Only plain data live across the jump, and the row, made before it.
    if (setjmp(judge.jump)) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    info.out_color_space = JCS_GRAYSCALE;  // one sample a pixel: the faults are in the coded data
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    row.resize(std::size_t(info.output_width) * std::size_t(std::max(1, info.output_components)));
    while (!judge.lost && info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            judge.lost = true;
    }
    if (!judge.lost)
        jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return judge.lost;
}

// The whole bytes the reader reads from, or none (a sequential device).
QByteArray readerBytes(QImageReader& reader)
{
    QIODevice* device = reader.device();
    if (!device || !device->isReadable() || device->isSequential())
        return {};
    const qint64 at = device->pos();
    QByteArray bytes;
    if (device->seek(0))
        bytes = device->readAll();
    device->seek(at);
    return bytes;
}

} // namespace

void setPictureReadingLimit()
{
    QImageReader::setAllocationLimit(kMostPictureMegabytes);
    static std::once_flag installed;
    std::call_once(installed, [] { nextMessageHandler = qInstallMessageHandler(countDecoderWarnings); });
}

std::int64_t decodedPictureBytes(QSize size, int bytesPerPixel)
{
    if (!size.isValid())
        return 0;
    return std::int64_t(size.width()) * size.height() * std::max(1, bytesPerPixel);
}

QSize statedPictureSize(QImageReader& reader)
{
    // Qt's GIF reader gives the first frame's extent (its offset and size),
    // or none, before decoding, and then decodes every frame into a picture
    // of the logical screen that the file's first 10 bytes state; on a screen
    // of no size, into one of that first frame's extent.
    const QSize size = reader.size();  // which opens a file the reader reads
    QIODevice* device = reader.device();
    const QByteArray head = device && device->isReadable() ? device->peek(10) : QByteArray();
    if (head.size() == 10 && (head.startsWith("GIF87a") || head.startsWith("GIF89a"))) {
        const auto byte = [&](int i) { return int(std::uint8_t(head[i])); };
        const QSize screen(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8);
        if (!screen.isEmpty())
            return screen.expandedTo(size);
    }
    // A BMP whose rows go top down states a negative height, which Qt's
    // reader gives as it stands and decodes at its magnitude.
    if (reader.format() == "bmp" && size.width() > 0 && size.height() < 0 && size.height() > INT_MIN)
        return QSize(size.width(), -size.height());
    return size;
}

int jpegSamplePrecision(QIODevice* device)
{
    if (!device || !device->isReadable())
        return 0;
    // From the start of the bytes, wherever a reader has read to.
    QByteArray head;
    constexpr qint64 mostHead = qint64(1) << 20;  // the headers before a frame's: a few segments of 64 KB at most
    if (device->isSequential()) {
        head = device->peek(mostHead);
    } else {
        const qint64 at = device->pos();
        if (device->seek(0))
            head = device->read(mostHead);
        device->seek(at);
    }
    const auto byte = [&](qsizetype i) { return i < head.size() ? int(std::uint8_t(head[i])) : -1; };
    if (byte(0) != 0xFF || byte(1) != 0xD8)
        return 0;
    qsizetype i = 2;
    for (;;) {
        if (byte(i) != 0xFF)
            return 0;
        while (byte(i) == 0xFF)
            ++i;
        const int marker = byte(i++);
        if (marker < 0 || marker == 0xD9 || marker == 0xDA)  // no frame header before the pixels
            return 0;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // markers without a segment
        const int length = byte(i) < 0 || byte(i + 1) < 0 ? -1 : byte(i) << 8 | byte(i + 1);
        if (length < 2)
            return 0;
        // A start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return std::max(0, byte(i + 2));
        i += length;
    }
}

std::string pictureKindFault(QImageReader& reader)
{
    const int precision = jpegSamplePrecision(reader.device());
    if (precision > 0 && precision != 8)
        return format("it is a %@-bit JPEG, which this program does not read (it reads 8-bit JPEGs)", precision);
    return {};
}

std::string pictureSizeFault(QImageReader& reader, std::int64_t sourceBytes)
{
    // A reader given a file's name opens it on first use.
    if (reader.device() && !reader.device()->isOpen())
        reader.canRead();
    if (std::string fault = pictureKindFault(reader); !fault.empty())
        return fault;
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
    // What the coded bytes must hold: the pixels at the depth they are stored
    // in, once the picture decoded takes more than a little memory.
    if (!pictureJustifiedBy(decoded, pixels * std::max(1, bits > 0 ? bits : 8) / 8, sourceBytes))
        return format("its header gives %@ x %@ pixels, more than its %@ bytes can hold", w, h,
                      sourceBytes);
    const std::string picture = format("it is %@ x %@ pixels, %@ MB once decoded, ", w, h, megabytes);
    if (decoded > (std::int64_t(kMostPictureMegabytes) << 20))
        return picture + format("more than the %@ MB a picture may take", std::int64_t(kMostPictureMegabytes));
    if (!pictureFitsInMemory(decoded))
        return picture + "more than the memory free for it";
    return {};
}

std::string readPicture(QImageReader& reader, std::int64_t sourceBytes, QImage& out, bool* cut)
{
    out = QImage();
    if (cut)
        *cut = false;
    if (std::string fault = pictureSizeFault(reader, sourceBytes); !fault.empty())
        return fault;
    // A picture is whole only when its decoder did not warn about its data.
    const int outer = decoderWarnings, outerCorrected = correctedWarnings;
    decoderWarnings = correctedWarnings = 0;
    bool read = false;
    bool warned = false;
    try {
        read = reader.read(&out) && !out.isNull();
        warned = decoderWarnings > 0;
        // A corrected fault (bytes skipped before a marker, a scan header set
        // right) was the first warning: libjpeg itself tells whether others,
        // which it did not show, lost pixels.
        if (read && !warned && correctedWarnings > 0)
            warned = jpegLosesData(readerBytes(reader));
    } catch (const std::bad_alloc&) {
        decoderWarnings = outer, correctedWarnings = outerCorrected;
        out = QImage();
        return "it takes more than the memory free for it";
    }
    decoderWarnings = outer, correctedWarnings = outerCorrected;
    if (cut)
        *cut = read && warned;
    if (!read || warned) {
        out = QImage();
        return "it is cut or damaged";
    }
    return {};
}

bool drawByRows(int width, int height, const std::function<QImage(int top, int rows)>& drawRows,
                std::vector<std::uint8_t>& rgba)
try {
    rgba.clear();
    if (width <= 0 || height <= 0)
        return false;
    const std::size_t rowBytes = std::size_t(width) * 4;
    rgba.assign(rowBytes * std::size_t(height), 255);
    // A picture of up to 16 MB (a figure page, a window's view) in one draw; a
    // larger one in sixteen bands or more, of 1 to 32 MB: a band drawn takes
    // a small part of the picture itself.
    const std::size_t total = rowBytes * std::size_t(height), mb = std::size_t(1) << 20;
    const std::size_t bandBytes = total <= 16 * mb ? total : std::clamp(total / 16, mb, 32 * mb);
    const int band = int(std::clamp<std::size_t>(bandBytes / rowBytes, 1, std::size_t(height)));
    for (int top = 0; top < height; top += band) {
        const int rows = std::min(band, height - top);
        QImage drawn = drawRows(top, rows);
        if (drawn.isNull())
            return rgba.clear(), false;
        if (drawn.format() != QImage::Format_RGBA8888)
            drawn.convertTo(QImage::Format_RGBA8888);  // in place where the depth stays
        if (drawn.isNull() || drawn.format() != QImage::Format_RGBA8888)
            return rgba.clear(), false;
        const int h = std::min(rows, drawn.height());
        const std::size_t cols = std::size_t(std::min(width, drawn.width())) * 4;
        for (int y = 0; y < h; ++y)
            std::memcpy(rgba.data() + std::size_t(top + y) * rowBytes, drawn.constScanLine(y), cols);
    }
    return true;
} catch (const std::bad_alloc&) {
    rgba.clear();
    rgba.shrink_to_fit();
    return false;
}

} // namespace kv::qt
