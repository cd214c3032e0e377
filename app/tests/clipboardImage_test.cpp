// File > New > "from Clipboard": every picture type the clipboard offers
// becomes an image, the program's own Copy of an image among them, and a
// clipboard without a picture is said.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <functional>

#include "app/kelv_cocoa.h"
#include "image/sequence/SeqImage.h"
#include "platform/alertHost.h"
#include "platform/memoryInfo.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

QByteArray encoded(const QImage& picture, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, format)) << format;
    return bytes;
}

void putOnly(const char* type, const QByteArray& bytes)
{
    auto* mime = new QMimeData;
    mime->setData(QString::fromUtf8(type), bytes);
    QGuiApplication::clipboard()->setMimeData(mime);
}

// The program's delegate without windows, the clipboard, and the alerts it shows.
struct FromClipboard {
    kv::host::Pasteboard* pb = kv::qt::testing::host()->generalPasteboard();
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    // The alerts are caught before the delegate is made.
    kv::AlertHost* kept = [this] {
        alerts.clear();
        alerts.setEcho(false);
        return kv::AlertHost::setCurrent(&alerts);
    }();
    kelv_cocoa::Environment env = [] {
        kelv_cocoa::Environment e;
        e.withWindows = false;
        return e;
    }();
    kelv_cocoa d{env};
    ~FromClipboard()
    {
        kv::AlertHost::setCurrent(kept);
        alerts.setEcho(true);
    }
};

} // namespace

TEST(ClipboardImage, NewFromClipboardTakesEveryPictureTypeAndSaysWhenThereIsNone)
{
    FromClipboard c;
    kv::host::Pasteboard* pb = c.pb;
    ASSERT_NE(pb, nullptr);
    auto& alerts = c.alerts;
    kelv_cocoa& d = c.d;

    QImage picture(7, 5, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 10));
    struct Offer {
        const char* what;
        std::function<void()> put;
    };
    const Offer pictures[] = {
        {"the program's own Copy of an image (TIFF)",
         [&] {
             kv::host::Image copied;
             copied.width = 7;
             copied.height = 5;
             copied.rgba.assign(7 * 5 * 4, 255);
             pb->writeImage(copied, 7, 5);
         }},
        {"PNG bytes", [&] { putOnly("image/png", encoded(picture, "PNG")); }},
        {"JPEG bytes", [&] { putOnly("image/jpeg", encoded(picture, "JPEG")); }},
        {"BMP bytes", [&] { putOnly("image/bmp", encoded(picture, "BMP")); }},
        {"a picture object", [&] { QGuiApplication::clipboard()->setImage(picture); }},
    };
    std::size_t made = 0;
    for (const Offer& o : pictures) {
        SCOPED_TRACE(o.what);
        o.put();
        d.newImageFromClipboard();
        ASSERT_EQ(d.importedImages().size(), ++made);
        const SeqImage& image = *d.importedImages().back();
        EXPECT_EQ(image.firstSubRect().s.x, 7);
        EXPECT_EQ(image.firstSubRect().s.y, 5);
    }
    EXPECT_TRUE(alerts.records().empty());

    // Text only, and nothing at all: nothing opens, and the user is told.
    const std::function<void()> noPicture[] = {[&] { pb->write({kv::host::PasteboardWriter::ofText("cell 1")}); },
                                               [&] { pb->clear(); }};
    for (const auto& put : noPicture) {
        put();
        alerts.clear();
        d.newImageFromClipboard();
        EXPECT_EQ(d.importedImages().size(), made);
        ASSERT_EQ(alerts.records().size(), 1u);
        EXPECT_EQ(alerts.records()[0].request.message,
                  "The clipboard holds no picture. Copy an image first (Edit > Copy of an image window, or a "
                  "picture in another program).");
    }
}

// The program's own Copy of a 6000 x 6000 image (a TIFF above the toolkit's
// own 128 MB reading limit once decoded) pastes as an image; a picture on the
// clipboard that cannot be read is named with its cause, not taken for none.
TEST(ClipboardImage, ALargeCopyPastesAndAPictureThatCannotBeReadIsNamed)
{
    FromClipboard c;
    kv::host::Pasteboard* pb = c.pb;
    ASSERT_NE(pb, nullptr);
    auto& alerts = c.alerts;
    kelv_cocoa& d = c.d;
    {
        kv::host::Image copied;
        copied.width = copied.height = 6000;
        copied.rgba.assign(std::size_t(6000) * 6000 * 4, 0);
        for (std::size_t i = 0; i < copied.rgba.size(); i += 4)
            copied.rgba[i] = copied.rgba[i + 1] = copied.rgba[i + 2] = 90, copied.rgba[i + 3] = 255;
        pb->writeImage(copied, 6000, 6000);
    }
    d.newImageFromClipboard();
    EXPECT_TRUE(alerts.records().empty()) << alerts.records().front().request.message;
    ASSERT_EQ(d.importedImages().size(), 1u);
    EXPECT_EQ(d.importedImages().back()->firstSubRect().s.x, 6000);
    EXPECT_EQ(d.importedImages().back()->firstSubRect().s.y, 6000);
    pb->clear();

    QImage picture(1000, 1000, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 10));
    const QByteArray png = encoded(picture, "PNG"), tiff = encoded(picture, "TIFF");
    // A whole JPEG whose scan header libjpeg corrects with a warning pastes.
    putOnly("image/jpeg", kv::qt::testing::jpegOf(picture, 1));
    d.newImageFromClipboard();
    EXPECT_TRUE(alerts.records().empty()) << alerts.records().front().request.message;
    ASSERT_EQ(d.importedImages().size(), 2u);
    EXPECT_EQ(d.importedImages().back()->firstSubRect().s.x, 1000);
    // So does one with bytes libjpeg skips with a warning before its end marker.
    putOnly("image/jpeg", kv::qt::testing::withBytesBeforeMarkers(kv::qt::testing::jpegOf(picture)));
    d.newImageFromClipboard();
    EXPECT_TRUE(alerts.records().empty()) << alerts.records().front().request.message;
    ASSERT_EQ(d.importedImages().size(), 3u);
    EXPECT_EQ(d.importedImages().back()->firstSubRect().s.x, 1000);
    // A grey map whose header says 30000 x 30000 pixels, in 83 bytes.
    const QByteArray lying = QByteArray("P5\n30000 30000\n255\n") + QByteArray(64, '\0');
    // A GIF of one 1 x 1 frame on a logical screen of 16000 x 16000 pixels, in 35 bytes.
    const QByteArray screen = QByteArray::fromHex("474946383961803e803e800000000000ffffff2c00000000010001000002024401003b");
    // The same with a logical screen of 0 x 0 and one frame of 16000 x 16000
    // pixels, and with a screen of 8192 x 8192 (64 MB at its byte a pixel, 256 MB decoded).
    const QByteArray frame = QByteArray::fromHex("47494638396100000000800000000000ffffff2c00000000803e803e0002024401003b");
    const QByteArray floor = QByteArray::fromHex("47494638396100200020800000000000ffffff2c00000000010001000002024401003b");
    // A BMP of 96 bytes whose rows go top down, stating 12 x 16777218 pixels
    // (a negative height): 805 MB once decoded.
    const QByteArray topDown = QByteArray::fromHex("424d015600000000000001000000280000000c000000fefffffe01001800000000000020010000000000000000fd000000fd000000fd00fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd");
    // A JPEG without its last bytes: its decoder gives the picture and only warns.
    const QByteArray jpeg = encoded(picture, "JPEG");
    // 1000 x 1000 x 4 bytes, twice, is more than 6 MB of free memory.
    kv::FixedMemoryInfo little(std::uint64_t(6) << 20);
    const struct {
        const char* what;
        QByteArray bytes;
        const char* type;
        const kv::MemoryInfo* memory;
        const char* cause;
    } unreadable[] = {
        {"a cut PNG", png.left(png.size() / 2), "image/png", nullptr, "it is cut or damaged"},
        {"a cut TIFF", tiff.left(tiff.size() / 2), "image/tiff", nullptr, "it is cut or damaged"},
        {"bytes that are no picture", QByteArray(300, 'x'), "image/png", nullptr, "it is cut or damaged"},
        {"a grey map whose header lies", lying, "image/x-portable-graymap", nullptr,
         "its header gives 30000 x 30000 pixels, more than its 83 bytes can hold"},
        {"a GIF whose logical screen is 16000 x 16000 pixels", screen, "image/gif", nullptr,
         "its header gives 16000 x 16000 pixels, more than its 35 bytes can hold"},
        {"a GIF of an empty screen and a frame of 16000 x 16000 pixels", frame, "image/gif", nullptr,
         "its header gives 16000 x 16000 pixels, more than its 35 bytes can hold"},
        {"a GIF whose logical screen is 8192 x 8192 pixels", floor, "image/gif", nullptr,
         "its header gives 8192 x 8192 pixels, more than its 35 bytes can hold"},
        {"a top-down BMP whose header lies", topDown, "image/bmp", nullptr,
         "its header gives 12 x 16777218 pixels, more than its 96 bytes can hold"},
        {"a JPEG cut in its pixels", jpeg.left(jpeg.size() - 40), "image/jpeg", nullptr, "it is cut or damaged"},
        {"a 12-bit JPEG", kv::qt::testing::jpegOf(picture, 0, 12), "image/jpeg", nullptr,
         "it is a 12-bit JPEG, which this program does not read (it reads 8-bit JPEGs)"},
        {"a PNG the memory cannot hold", png, "image/png", &little,
         "it is 1000 x 1000 pixels, 4 MB once decoded, more than the memory free for it"},
    };
    // Each offered as its bytes, and as another program's clipboard arrives:
    // the bytes and the toolkit's image object, which it decodes from them
    // unmeasured (here a small stand-in).
    const std::size_t made = d.importedImages().size();
    for (const bool withImageObject : {false, true})
        for (const auto& u : unreadable) {
            SCOPED_TRACE(u.what);
            SCOPED_TRACE(withImageObject ? "with the toolkit's image object" : "as bytes");
            if (withImageObject) {
                auto* mime = new QMimeData;
                mime->setData(QString::fromUtf8(u.type), u.bytes);
                mime->setImageData(QImage(3, 3, QImage::Format_RGB32));
                QGuiApplication::clipboard()->setMimeData(mime);
            } else {
                putOnly(u.type, u.bytes);
            }
            alerts.clear();
            kv::MemoryInfo::setCurrent(u.memory);
            d.newImageFromClipboard();
            kv::MemoryInfo::setCurrent(nullptr);
            EXPECT_EQ(d.importedImages().size(), made);
            ASSERT_EQ(alerts.records().size(), 1u);
            EXPECT_EQ(alerts.records()[0].request.message,
                      std::string("The picture on the clipboard cannot be read: ") + u.cause + ".");
        }
}

TEST(ClipboardImage, ACopiedPictureIsOfferedAsPngAndTiff)
{
    FromClipboard c;
    ASSERT_NE(c.pb, nullptr);
    kv::host::Image copied;
    copied.width = 7;
    copied.height = 5;
    copied.rgba.assign(std::size_t(7 * 5 * 4), 255);
    for (std::size_t i = 0; i < copied.rgba.size(); i += 4)
        copied.rgba[i] = std::uint8_t(i), copied.rgba[i + 1] = 40, copied.rgba[i + 2] = 200;
    c.pb->writeImage(copied, 7, 5);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    for (const char* type : {"image/png", "image/tiff"}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(mime->hasFormat(QString::fromLatin1(type)));
        const QImage back = QImage::fromData(mime->data(QString::fromLatin1(type)));
        ASSERT_EQ(back.size(), QSize(7, 5));
        EXPECT_EQ(back.pixel(3, 2), qRgb(4 * (2 * 7 + 3) % 256, 40, 200));
    }
    c.pb->clear();
}
