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

} // namespace

TEST(ClipboardImage, NewFromClipboardTakesEveryPictureTypeAndSaysWhenThereIsNone)
{
    kv::host::Pasteboard* pb = kv::qt::testing::host()->generalPasteboard();
    ASSERT_NE(pb, nullptr);
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.clear();
    alerts.setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&alerts);
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa d(env);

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
    kv::AlertHost::setCurrent(kept);
    alerts.setEcho(true);
}
