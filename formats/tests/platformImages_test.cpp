// Pictures decoded by the system's image classes and PDF pages: channels,
// pixel types and colour tables as the bitmaps give them, pixel values against
// an independent decoder (Pillow), and pages drawn again for each region.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <jpeglib.h>

#include "formats/BioImageApple.h"
#include "formats/BioImageAppleNS.h"
#include "formats/BioImagePDF.h"
#include "formats/fallbackOpen.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "image/pixels/pixelType.h"
#include "platform/memoryInfo.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/allocationBudget.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

std::vector<std::uint8_t> planeBytes(BioImage& im, int channel)
{
    const auto* p = static_cast<const std::uint8_t*>(im.frameData(0, channel, 0, 0));
    const std::size_t n = std::size_t(im.pixelsPerFrame()) * std::size_t(im.bytesPerPixel());
    return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

int readPicture(BioImageApple& im, const std::string& path)
{
    SystemImage picture;
    if (!systemImageDecoder())
        return int(kStatusError);
    if (const kvStatus st = systemImageDecoder()(path, picture))
        return int(st);
    return im.readImage(&picture, "picture");
}

// Pillow writes the pictures and the planes it decodes from them.
constexpr const char* kPillowScript = R"(
import sys, numpy as np
from PIL import Image
d = sys.argv[1]
x, y = np.meshgrid(np.arange(37), np.arange(23))
grey = ((x * 7 + y * 3) % 256).astype(np.uint8)
Image.fromarray(grey, 'L').save(d + '/grey8.png')
deep = (x * 1700 + y * 901).astype(np.uint16)
Image.fromarray(deep).save(d + '/grey16.png')
rgb = np.dstack([grey, (255 - grey), ((x * 11) % 256).astype(np.uint8)])
Image.fromarray(rgb, 'RGB').save(d + '/colour.jpg', quality=90)
rgba = np.dstack([rgb, np.full_like(grey, 128)])
Image.fromarray(rgba, 'RGBA').save(d + '/alpha.png')
for name in ['grey8.png', 'grey16.png', 'colour.jpg', 'alpha.png']:
    a = np.asarray(Image.open(d + '/' + name))
    if a.dtype != np.uint8:
        a = a.astype(np.uint16)  # Pillow reads 16-bit grey as 32-bit integers
    if a.ndim == 2:
        a = a[:, :, None]
    planes = [a[:, :, c] for c in range(min(3, a.shape[2]))]
    open(d + '/' + name + '.planes', 'wb').write(b''.join(p.astype(a.dtype.newbyteorder('<')).tobytes() for p in planes))
)";

// Pillow's planes of the pictures named: each picture's channels one after
// another, in "<name>.planes".
constexpr const char* kPillowPlanesScript = R"(
import sys, numpy as np
from PIL import Image
d = sys.argv[1]
for name in sys.argv[2:]:
    a = np.asarray(Image.open(d + '/' + name).convert('RGB'))
    open(d + '/' + name + '.planes', 'wb').write(b''.join(a[:, :, c].tobytes() for c in range(3)))
)";

// A colour JPEG of the picture as libjpeg writes it: with a restart marker
// after every row of blocks, or progressive.
QByteArray libjpegOf(const QImage& picture, bool restarts, bool progressive)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &mem, &size);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (restarts)
        info.restart_in_rows = 1;
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    QByteArray out(reinterpret_cast<const char*>(mem), qsizetype(size));
    jpeg_destroy_compress(&info);
    std::free(mem);
    return out;
}

} // namespace

TEST(PlatformImage, FilesGiveTheChannelsTypesAndPixelsPillowReads)
{
    kdtest::TempFolder temp;
    const std::string script = temp.path("make.py");
    ASSERT_TRUE(kdtest::writeFileBytes(script, std::vector<std::uint8_t>(kPillowScript, kPillowScript + std::strlen(kPillowScript))));
    const kdtest::ChildRun made = kdtest::runChild({"/usr/bin/python3", script, temp.dir().string()});
    if (made.exitCode != 0)
        GTEST_SKIP() << "python3 with Pillow and numpy is needed to make the pictures";

    struct Case {
        const char* file;
        int channels;
        std::uint32_t type;
        std::int32_t mode;
    };
    const Case cases[] = {
        {"grey8.png", 1, kPixelU8, 0},
        {"grey16.png", 1, kPixelU16, 0},
        {"colour.jpg", 3, kPixelU8, 8},
        {"alpha.png", 3, kPixelU8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        BioImageApple im;
        ASSERT_EQ(readPicture(im, temp.path(c.file)), 0);
        EXPECT_EQ(im.subRect(0).s.x, 37);
        EXPECT_EQ(im.subRect(0).s.y, 23);
        EXPECT_EQ(im.wavelengthCount, c.channels);
        EXPECT_EQ(std::uint32_t(im.bytesPerPixel() == 1 ? kPixelU8 : kPixelU16), c.type);
        EXPECT_EQ(im.displayMode(), c.mode);
        const std::vector<std::uint8_t> expected = kdtest::readFileBytes(temp.path(std::string(c.file) + ".planes"));
        std::vector<std::uint8_t> got;
        for (int ch = 0; ch < c.channels; ++ch) {
            const std::vector<std::uint8_t> p = planeBytes(im, ch);
            got.insert(got.end(), p.begin(), p.end());
        }
        ASSERT_EQ(got.size(), expected.size());
        // Both decode JPEG with libjpeg; allow one step for a different IDCT choice.
        int worst = 0;
        for (std::size_t k = 0; k < got.size(); ++k)
            worst = std::max(worst, std::abs(int(got[k]) - int(expected[k])));
        EXPECT_LE(worst, std::string(c.file).ends_with(".jpg") ? 1 : 0);
        if (c.channels == 3) {
            EXPECT_EQ(im.displayRanges[0].lutIndex, 8007);
            EXPECT_EQ(im.displayRanges[1].lutIndex, 8005);
            EXPECT_EQ(im.displayRanges[2].lutIndex, 8008);
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_EQ(im.displayRanges[ch].dispMin, 0);
                EXPECT_EQ(im.displayRanges[ch].dispMax, 255);
                EXPECT_EQ(im.displayRanges[ch].rangeMax, 255);
            }
        } else {
            // One channel: the display range follows the values.
            double lo = 0, hi = 0;
            ASSERT_TRUE(im.minMaxOfFrame(0, 0, 0, lo, hi));
            EXPECT_EQ(im.displayRanges[0].dispMin, lo);
            EXPECT_EQ(im.displayRanges[0].dispMax, hi);
        }
    }
}

TEST(PlatformImage, PixelTypeFollowsTheBitsPerSample)
{
    const std::pair<int, std::uint32_t> table[] = {{1, kPixelU8},     {8, kPixelU8},     {9, kPixel12Bit},
                                                    {12, kPixel12Bit}, {13, kPixel14Bit}, {14, kPixel14Bit},
                                                    {15, kPixelU16},   {16, kPixelU16},   {17, kPixelFloat},
                                                    {32, kPixelFloat}};
    for (const auto& [bits, type] : table)
        EXPECT_EQ(pixelTypeForBitsPerSample(bits), type) << bits;
}

namespace {

// A meshed 8-bit bitmap of four samples a pixel; order gives the sample that
// holds red, green, blue and alpha.
SystemBitmap meshed(int w, int h, int samples, const int order[4], std::int64_t padding = 0)
{
    SystemBitmap b;
    b.bitsPerPixel = 32;
    b.samplesPerPixel = samples;
    b.bytesPerRow = 4 * w + padding;
    b.bytesPerPlane = b.bytesPerRow * h;
    b.data.assign(std::size_t(b.bytesPerPlane), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.data.data() + y * b.bytesPerRow + 4 * x;
            const std::uint8_t v[4] = {std::uint8_t(10 * x + y), std::uint8_t(100 + x), std::uint8_t(200 + y), 77};
            for (int s = 0; s < 4; ++s)
                p[order[s]] = v[s];
        }
    return b;
}

} // namespace

TEST(PlatformImage, BitmapLayoutsGiveTheSameChannels)
{
    const int rgba[4] = {0, 1, 2, 3}, argb[4] = {1, 2, 3, 0};
    BioImageApple a, b;
    ASSERT_EQ(a.readBitmap(meshed(5, 3, 4, rgba), "a"), 0);
    SystemBitmap first = meshed(5, 3, 4, argb);
    first.alphaFirst = true;
    ASSERT_EQ(b.readBitmap(first, "b"), 0);
    ASSERT_EQ(a.wavelengthCount, 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(planeBytes(a, c), planeBytes(b, c)) << c;
    EXPECT_EQ(planeBytes(a, 1)[4], 104);

    // Three samples stored in four bytes: the fourth byte is not a channel.
    BioImageApple rgbx;
    ASSERT_EQ(rgbx.readBitmap(meshed(5, 3, 3, rgba), "x"), 0);
    EXPECT_EQ(rgbx.subRect(0).s.x, 5);
    EXPECT_EQ(planeBytes(rgbx, 2), planeBytes(a, 2));

    // Bytes beyond the pixels of a row become extra columns.
    BioImageApple padded;
    ASSERT_EQ(padded.readBitmap(meshed(5, 3, 4, rgba, 8), "p"), 0);
    EXPECT_EQ(padded.subRect(0).s.x, 7);
    EXPECT_EQ(padded.subRect(0).s.y, 3);

    // Planar 16-bit: one plane per sample, rows of bytesPerRow bytes.
    SystemBitmap planar;
    planar.planar = true;
    planar.bitsPerPixel = 16;
    planar.samplesPerPixel = 3;
    planar.bytesPerRow = 8;
    planar.bytesPerPlane = 16;
    for (int k = 0; k < 24; ++k) {
        planar.data.push_back(std::uint8_t(k));
        planar.data.push_back(std::uint8_t(0x80 + k));
    }
    planar.data.resize(48);
    BioImageApple p;
    ASSERT_EQ(p.readBitmap(planar, "planar"), 0);
    EXPECT_EQ(p.bytesPerPixel(), 2);
    EXPECT_EQ(p.subRect(0).s.x, 4);
    EXPECT_EQ(planeBytes(p, 1), std::vector<std::uint8_t>(planar.data.begin() + 16, planar.data.begin() + 32));
    EXPECT_EQ(p.displayRanges[1].dispMax, 65535);

    // Layouts the copy has no form for, and bitmaps shorter than they say.
    SystemBitmap greyAlpha = meshed(5, 3, 4, rgba);
    greyAlpha.samplesPerPixel = 2;
    SystemBitmap shortData = meshed(5, 3, 4, rgba);
    shortData.data.resize(10);
    BioImageApple refused;
    EXPECT_EQ(refused.readBitmap(greyAlpha, "g"), 256);
    EXPECT_EQ(refused.readBitmap(shortData, "s"), 256);
    EXPECT_EQ(refused.readImage(nullptr, "none"), 256);
}

TEST(PlatformImage, PicturesWithoutABitmapAreDrawnAtTheirSizeRoundedUp)
{
    SystemImage vector;
    vector.width = 3.2;
    vector.height = 1.5;
    vector.render = [](int w, int h, std::vector<std::uint8_t>& rgba) {
        rgba.clear();
        for (int k = 0; k < w * h; ++k)
            rgba.insert(rgba.end(), {std::uint8_t(k), std::uint8_t(50 + k), std::uint8_t(90), 0});
        return true;
    };
    BioImageApple im;
    ASSERT_EQ(im.readImage(&vector, "drawing"), 0);
    EXPECT_EQ(im.subRect(0).s.x, 4);
    EXPECT_EQ(im.subRect(0).s.y, 2);
    EXPECT_EQ(im.wavelengthCount, 3);
    EXPECT_EQ(planeBytes(im, 1), (std::vector<std::uint8_t>{50, 51, 52, 53, 54, 55, 56, 57}));
    EXPECT_EQ(im.displayMode(), 8);
}

// File > Open takes a picture as the other picture roads do: measured at the
// depth it is stored in against its coded bytes (a GIF's empty screen by its
// frames), and at the memory it takes decoded against the memory free; a
// picture whose decoder warns that its data ends early is cut, one whose
// decoder warns of a fault it corrects is whole; a picture it refuses is said
// with its size or kind and the cause, and no converter is looked for.
TEST(PlatformImage, FileOpenMeasuresPicturesAsEveryRoadAndNamesTheSizeItRefuses)
{
    installMediaFormatReaders();
    kdtest::TempFolder temp;
    // A flat grey picture of 6000 x 6000 pixels codes in some 50 KB.
    QImage grey(6000, 6000, QImage::Format_Grayscale8);
    grey.fill(128);
    ASSERT_TRUE(grey.save(QString::fromStdString(temp.path("grey.png"))));
    // A GIF of one 1 x 1 frame on a logical screen of 16000 x 16000 pixels, in 35 bytes.
    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0x80, 0x3e, 0x80, 0x3e, 0x80, 0, 0, 0, 0,
                                           0, 0xff, 0xff, 0xff, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, ';'};
    ASSERT_TRUE(kdtest::writeFileBytes(temp.path("screen.gif"), gif));
    // The same GIF with a logical screen of 0 x 0 and a frame of 16000 x 16000
    // pixels, and with a screen of 8192 x 8192: 64 MB at the byte a pixel it
    // is stored in, 256 MB decoded.
    std::vector<std::uint8_t> frame = gif, floor = gif;
    frame[6] = frame[7] = frame[8] = frame[9] = 0;
    frame[24] = frame[26] = 0x80, frame[25] = frame[27] = 0x3e;
    floor[6] = floor[8] = 0, floor[7] = floor[9] = 0x20;
    ASSERT_TRUE(kdtest::writeFileBytes(temp.path("frame.gif"), frame));
    ASSERT_TRUE(kdtest::writeFileBytes(temp.path("floor.gif"), floor));
    // A JPEG of noise cut at half its bytes: its decoder gives the upper part, with a warning.
    {
        const QImage noise = kv::qt::testing::patternPicture(400, 300);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(noise.save(&buffer, "JPEG", 90));
        const auto* b = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
        ASSERT_TRUE(kdtest::writeFileBytes(temp.path("cut.jpg"), std::vector<std::uint8_t>(b, b + jpeg.size() / 2)));
        // Whole JPEGs of it: as written, with a scan start libjpeg warns about
        // and corrects, and a 12-bit one.
        const auto save = [&](const char* name, const QByteArray& bytes) {
            const auto* c = reinterpret_cast<const std::uint8_t*>(bytes.constData());
            return !bytes.isEmpty() && kdtest::writeFileBytes(temp.path(name), std::vector<std::uint8_t>(c, c + bytes.size()));
        };
        ASSERT_TRUE(save("whole.jpg", kv::qt::testing::jpegOf(noise)));
        ASSERT_TRUE(save("scan-start-1.jpg", kv::qt::testing::jpegOf(noise, 1)));
        ASSERT_TRUE(save("twelve-bit.jpg", kv::qt::testing::jpegOf(noise, 0, 12)));
    }
    // The corrected scan start gives the whole picture, the pixels of the file as written.
    {
        SystemImage whole, corrected;
        ASSERT_EQ(systemImageDecoder()(temp.path("whole.jpg"), whole), kStatusOK);
        ASSERT_EQ(systemImageDecoder()(temp.path("scan-start-1.jpg"), corrected), kStatusOK) << lastErrorMessage();
        ASSERT_EQ(corrected.bitmaps.size(), 1u);
        EXPECT_EQ(corrected.width, 400);
        EXPECT_TRUE(corrected.bitmaps[0].data == whole.bitmaps[0].data);
        PacketLocation l(temp.path("scan-start-1.jpg"));
        std::unique_ptr<BioImage> opened;
        EXPECT_EQ(openFileDispatcher(l, &opened, true, nullptr, true), 0) << lastErrorMessage();
    }

    PacketLocation open(temp.path("grey.png"));
    std::unique_ptr<BioImage> image;
    EXPECT_EQ(openFileDispatcher(open, &image, true, nullptr, true), 0) << lastErrorMessage();
    ImageSlot picture;
    ASSERT_EQ(openSystemPicture(temp.path("grey.png"), picture), 0);
    EXPECT_EQ(picture->subRect(0).s.x, 6000);
    EXPECT_EQ(picture->subRect(0).s.y, 6000);
    EXPECT_EQ(picture->wavelengthCount, 1);
    picture.reset();

    // 6000 x 6000 x 4 bytes, twice, is more than 200 MB of free memory.
    kv::FixedMemoryInfo little(std::uint64_t(200) << 20);
    const struct {
        const char* file;
        const kv::MemoryInfo* memory;
        const char* said;
    } refused[] = {
        {"screen.gif", nullptr,
         "The picture \"screen.gif\" cannot be read: its header gives 16000 x 16000 pixels, more than its 35 bytes "
         "can hold."},
        {"frame.gif", nullptr,
         "The picture \"frame.gif\" cannot be read: its header gives 16000 x 16000 pixels, more than its 35 bytes "
         "can hold."},
        {"floor.gif", nullptr,
         "The picture \"floor.gif\" cannot be read: its header gives 8192 x 8192 pixels, more than its 35 bytes "
         "can hold."},
        {"cut.jpg", nullptr, "The picture \"cut.jpg\" cannot be read: it is cut or damaged."},
        {"twelve-bit.jpg", nullptr,
         "The picture \"twelve-bit.jpg\" cannot be read: it is a 12-bit JPEG, which this program does not read (it "
         "reads 8-bit JPEGs)."},
        {"grey.png", &little,
         "The picture \"grey.png\" cannot be read: it is 6000 x 6000 pixels, 138 MB once decoded, more than the "
         "memory free for it."},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.file);
        kv::MemoryInfo::setCurrent(r.memory);
        PacketLocation l(temp.path(r.file));
        EXPECT_EQ(openFileDispatcher(l, &image, true, nullptr, true), kStatusMessageStored);
        kv::MemoryInfo::setCurrent(nullptr);
        EXPECT_FALSE(image);
        EXPECT_EQ(lastErrorMessage(), r.said);
    }
}

// Bytes between a scan's data and the marker after it (before the end of
// image, after a restart interval, between the scans of a progressive JPEG)
// hold no pixels: libjpeg warns of them and skips them, and the picture opens
// with the pixels of the file without them, the pixels Pillow decodes.
TEST(PlatformImage, JpegsWithBytesBeforeAMarkerOpenWithThePixelsPillowDecodes)
{
    installMediaFormatReaders();
    kdtest::TempFolder temp;
    const QImage noise = kv::qt::testing::patternPicture(120, 72);
    const struct {
        const char* name;
        QByteArray clean;
    } kinds[] = {
        {"baseline.jpg", libjpegOf(noise, false, false)},
        {"restarts.jpg", libjpegOf(noise, true, false)},
        {"progressive.jpg", libjpegOf(noise, false, true)},
        {"qt-progressive.jpg", kv::qt::testing::progressiveJpegOf(noise)},
    };
    const auto save = [&](const std::string& name, const QByteArray& bytes) {
        const auto* c = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        return !bytes.isEmpty() && kdtest::writeFileBytes(temp.path(name), std::vector<std::uint8_t>(c, c + bytes.size()));
    };
    std::vector<std::string> extra;
    for (const auto& k : kinds) {
        const QByteArray withBytes = kv::qt::testing::withBytesBeforeMarkers(k.clean);
        ASSERT_GT(withBytes.size(), k.clean.size()) << k.name;
        ASSERT_TRUE(save(std::string("clean-") + k.name, k.clean));
        ASSERT_TRUE(save(std::string("extra-") + k.name, withBytes));
        extra.push_back(std::string("extra-") + k.name);
    }
    const std::string script = temp.path("planes.py");
    ASSERT_TRUE(kdtest::writeFileBytes(
        script, std::vector<std::uint8_t>(kPillowPlanesScript, kPillowPlanesScript + std::strlen(kPillowPlanesScript))));
    std::vector<std::string> args = {"/usr/bin/python3", script, temp.dir().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const bool pillow = kdtest::runChild(args).exitCode == 0;

    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string name = std::string("extra-") + k.name;
        BioImageApple clean, im;
        ASSERT_EQ(readPicture(clean, temp.path(std::string("clean-") + k.name)), 0);
        ASSERT_EQ(readPicture(im, temp.path(name)), 0) << lastErrorMessage();
        ASSERT_EQ(im.wavelengthCount, 3);
        std::vector<std::uint8_t> got;
        for (int ch = 0; ch < 3; ++ch) {
            const std::vector<std::uint8_t> p = planeBytes(im, ch);
            EXPECT_TRUE(p == planeBytes(clean, ch)) << "channel " << ch;
            got.insert(got.end(), p.begin(), p.end());
        }
        PacketLocation l(temp.path(name));
        std::unique_ptr<BioImage> opened;
        EXPECT_EQ(openFileDispatcher(l, &opened, true, nullptr, true), 0) << lastErrorMessage();
        if (!pillow)
            continue;
        // Both decode with libjpeg; allow one step for a different IDCT choice.
        const std::vector<std::uint8_t> expected = kdtest::readFileBytes(temp.path(name + ".planes"));
        ASSERT_EQ(got.size(), expected.size());
        int worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
        EXPECT_LE(worst, 1);
    }
    // Such a JPEG cut in its pixels is still cut, though the first warning
    // its decoder gives is of the bytes it skips; so is one with a scan
    // header its decoder corrects.
    const QByteArray restarts = kv::qt::testing::withBytesBeforeMarkers(kinds[1].clean);
    const QByteArray scanStart = kv::qt::testing::jpegOf(noise, 1);
    ASSERT_TRUE(save("cut.jpg", restarts.left(restarts.size() / 2)));
    ASSERT_TRUE(save("cut-scan-start.jpg", scanStart.left(scanStart.size() / 2)));
    for (const char* cut : {"cut.jpg", "cut-scan-start.jpg"}) {
        SCOPED_TRACE(cut);
        PacketLocation l(temp.path(cut));
        std::unique_ptr<BioImage> opened;
        EXPECT_EQ(openFileDispatcher(l, &opened, true, nullptr, true), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "The picture \"" + std::string(cut) + "\" cannot be read: it is cut or damaged.");
    }
    if (!pillow)
        GTEST_SKIP() << "python3 with Pillow and numpy is needed to compare the pixels";
}

// A picture whose copy the memory cannot hold is refused with a sentence, not
// an end of the program (the failed allocation is caught on the picture road).
TEST(PlatformImage, APictureTheMemoryCannotHoldCopiedIsRefusedWithASentence)
{
    kdtest::TempFolder temp;
    QImage picture(1000, 1000, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 10));
    ASSERT_TRUE(picture.save(QString::fromStdString(temp.path("red.png"))));
    ASSERT_TRUE(systemImageDecoder());
    SystemImage decoded;
    kvStatus st = kStatusOK;
    {
        // The decoder's own buffers are not counted; the 4 MB copy is.
        kvtest::AllocationBudget budget(std::size_t(1) << 20);
        EXPECT_NO_THROW(st = systemImageDecoder()(temp.path("red.png"), decoded));
    }
    EXPECT_EQ(st, kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "The picture \"red.png\" cannot be read: it takes more than the memory free for it.");
    EXPECT_EQ(systemImageDecoder()(temp.path("red.png"), decoded), kStatusOK);
}

// ---- PDF pages ----

namespace {

// A PDF of US-letter pages, each with a large letter and a thin line.
void writeLetterPdf(const std::string& path, int pages)
{
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter p(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        QFont f("DejaVu Sans");
        f.setPixelSize(60);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QPointF(100, 200), QString("Page %1 Ag").arg(i + 1));
        p.fillRect(QRectF(300, 400, 50, 20), QColor(0, 0, 255));
    }
}

struct PdfFixture : ::testing::Test {
    kdtest::TempFolder temp;
    std::string pdf = temp.path("letter.pdf");
    void SetUp() override { writeLetterPdf(pdf, 2); }
};

} // namespace

TEST_F(PdfFixture, PagesAreImagesOfOnePixelPerPoint)
{
    BioImagePDF im;
    ASSERT_EQ(im.readFile(pdf), 0);
    EXPECT_EQ(im.subRect(0).s.x, 612);
    EXPECT_EQ(im.subRect(0).s.y, 792);
    EXPECT_EQ(im.wavelengthCount, 3);
    EXPECT_EQ(im.bytesPerPixel(), 1);
    EXPECT_EQ(im.displayMode(), 8);
    EXPECT_EQ(im.sourceFormat, 20);
    EXPECT_EQ(im.elementCount(), 2);
    EXPECT_EQ(im.displayRanges[0].lutIndex, 8007);
    // The blue box: no red or green, full blue; white around it.
    const std::int64_t inBox = 410 * 612 + 320, outside = 10 * 612 + 10;
    EXPECT_EQ(planeBytes(im, 0)[inBox], 0);
    EXPECT_EQ(planeBytes(im, 2)[inBox], 255);
    EXPECT_EQ(planeBytes(im, 0)[outside], 255);

    const std::vector<std::uint8_t> first = planeBytes(im, 0);
    EXPECT_EQ(im.gotoElement(2), 256);
    EXPECT_EQ(im.currentElementIndex(), 0);
    EXPECT_EQ(planeBytes(im, 0), first);
    EXPECT_EQ(im.stepElement(1), 0);
    EXPECT_EQ(im.currentElementIndex(), 1);
    EXPECT_NE(planeBytes(im, 0), first);
    EXPECT_EQ(im.stepElement(1), 256);
    EXPECT_EQ(im.currentElementIndex(), 1);
}

// A page beyond 8192 points a side is drawn smaller, so that its longer side
// is 8192 pixels, and its regions are drawn from the same place of the page; a
// page the memory free cannot hold drawn is refused, saying its size.
TEST_F(PdfFixture, APosterPageIsDrawnAtMost8192PixelsASideAndOneBeyondTheMemoryIsSaid)
{
    const std::string poster = temp.path("poster.pdf");
    // 20000 x 100 points, a blue box at points 10000 to 10100 across, 20 to 80 down.
    ASSERT_TRUE(kv::qt::testing::writePdfPageWithABox(poster, 20000, 100, QRectF(10000, 20, 100, 60)));
    BioImagePDF im;
    ASSERT_EQ(im.readFile(poster), 0);
    EXPECT_EQ(im.subRect(0).s.x, 8192);
    EXPECT_EQ(im.subRect(0).s.y, 40);  // 100 points at 0.4096 pixels a point
    // The box lies at pixels 4096 to 4137 across, 8 to 32 down.
    const std::int64_t inBox = 20 * 8192 + 4110, before = 20 * 8192 + 4080;
    EXPECT_EQ(planeBytes(im, 0)[inBox], 0);
    EXPECT_EQ(planeBytes(im, 2)[inBox], 255);
    EXPECT_EQ(planeBytes(im, 0)[before], 255);
    // A region of the page image, drawn at its own size, is those pixels.
    std::optional<kv::host::Image> region = im.imageOfRect(rectT<double>(4080, 0, 60, 40), {60, 40});
    ASSERT_TRUE(region);
    EXPECT_EQ(region->rgba[std::size_t(20 * 60 + 30) * 4], 0);       // pixel 4110
    EXPECT_EQ(region->rgba[std::size_t(20 * 60 + 30) * 4 + 2], 255);
    EXPECT_EQ(region->rgba[std::size_t(20 * 60 + 0) * 4], 255);     // pixel 4080

    // 612 x 792 x 4 bytes, twice, is more than 2 MB of free memory.
    kv::FixedMemoryInfo little(std::uint64_t(2) << 20);
    kv::MemoryInfo::setCurrent(&little);
    BioImagePDF refused;
    EXPECT_EQ(refused.readFile(pdf), kStatusMessageStored);
    kv::MemoryInfo::setCurrent(nullptr);
    EXPECT_EQ(lastErrorMessage(), "Page 1 of \"letter.pdf\" cannot be shown: it is 612 x 792 pixels, 2 MB once "
                                  "drawn, more than the memory free for it.");

    // A page of 1 x 14400 points drawn 8192 pixels high is less than a pixel wide: its size is said.
    const std::string thin = temp.path("thin.pdf");
    ASSERT_TRUE(kv::qt::testing::writePdfPageWithABox(thin, 1, 14400, QRectF(0, 0, 1, 100)));
    BioImagePDF narrow;
    EXPECT_EQ(narrow.readFile(thin), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "\"thin.pdf\" cannot be shown: its page 1 is 1 x 14400 points, less than a pixel "
                                  "wide when drawn at 8192 pixels a side.");
}

// A page drawn large is held once, with the image made of it: the memory it
// takes at its peak is at most twice the page drawn.
TEST_F(PdfFixture, APageDrawnLargeTakesAtMostTwiceItsPixels)
{
    const std::string poster = temp.path("poster.pdf");
    ASSERT_TRUE(kv::qt::testing::writePdfPageWithABox(poster, 4096, 4096, QRectF(100, 100, 2000, 3000)));
    kdtest::ResidentPeak peak;
    if (!peak.available())
        GTEST_SKIP() << "the peak resident memory cannot be measured here";
    BioImagePDF im;
    ASSERT_EQ(im.readFile(poster), 0);
    ASSERT_EQ(im.subRect(0).s.x, 4096);
    const std::int64_t drawn = std::int64_t(4096) * 4096 * 4;
    EXPECT_LE(peak.bytesAbove(), 2 * drawn) << "a page of " << (drawn >> 20) << " MB drawn";
}

TEST_F(PdfFixture, RegionsAreDrawnAgainAtTheAskedSize)
{
    BioImagePDF im;
    ASSERT_EQ(im.readFile(pdf), 0);
    // At one pixel per point a region is the page image's own pixels.
    const rectT<double> region(90, 140, 200, 80);
    std::optional<kv::host::Image> same = im.imageOfRect(region, {200, 80});
    ASSERT_TRUE(same);
    const std::vector<std::uint8_t> red = planeBytes(im, 0);
    int worst = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x)
            worst = std::max(worst, std::abs(int(same->rgba[std::size_t(4 * (y * 200 + x))]) -
                                             int(red[std::size_t((140 + y) * 612 + 90 + x)])));
    EXPECT_LE(worst, 2);

    // At twice the size the text is drawn at double resolution: an enlarged
    // picture would have every 2 x 2 block of one colour.
    std::optional<kv::host::Image> twice = im.imageOfRect(region, {400, 160});
    ASSERT_TRUE(twice);
    int mixedBlocks = 0;
    for (int y = 0; y < 160; y += 2)
        for (int x = 0; x < 400; x += 2) {
            auto at = [&](int dx, int dy) { return twice->rgba[std::size_t(4 * ((y + dy) * 400 + x + dx))]; };
            if (at(0, 0) != at(1, 0) || at(0, 0) != at(0, 1) || at(0, 0) != at(1, 1))
                ++mixedBlocks;
        }
    EXPECT_GT(mixedBlocks, 200);

    // A rectangle given from its other corner is the same region.
    std::optional<kv::host::Image> flipped = im.imageOfRect(rectT<double>(290, 220, -200, -80), {200, 80});
    ASSERT_TRUE(flipped);
    EXPECT_EQ(flipped->rgba, same->rgba);
}

TEST_F(PdfFixture, TheWindowDrawsThePageAgainAtItsZoom)
{
    BioImagePDF im;
    ASSERT_EQ(im.readFile(pdf), 0);
    const rectT<int> region(90, 140, 200, 80);
    QImage shown(400, 160, QImage::Format_ARGB32_Premultiplied);
    shown.fill(qRgb(1, 2, 3));
    {
        kv::QtImageCanvas canvas(shown);
        kv::CurrentCanvasScope scope(canvas);
        ASSERT_EQ(im.drawBioImagePanelCore(0, region, rectT<double>(0, 0, 400, 160)), 0);
    }
    std::optional<kv::host::Image> drawn = im.imageOfRect(rectT<double>(90, 140, 200, 80), {400, 160});
    ASSERT_TRUE(drawn);
    int worst = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 400; ++x)
            worst = std::max(worst, std::abs(qRed(shown.pixel(x, y)) - int(drawn->rgba[std::size_t(4 * (y * 400 + x))])));
    EXPECT_LE(worst, 1);  // upright, in place, at the window's size
}

TEST_F(PdfFixture, DisplayRangesApplyToTheDrawnColours)
{
    BioImagePDF im;
    ASSERT_EQ(im.readFile(pdf), 0);
    im.displayRanges[0].dispMin = im.displayRanges[0].dispMax = 100;
    im.displayRanges[1].dispMin = 0;
    im.displayRanges[1].dispMax = 127.5;
    std::optional<kv::host::Image> pic = im.imageOfRect(rectT<double>(0, 0, 612, 792), {306, 396});
    ASSERT_TRUE(pic);
    bool redZero = true;
    for (std::size_t k = 0; k < pic->rgba.size(); k += 4)
        redZero = redZero && pic->rgba[k] == 0;
    EXPECT_TRUE(redZero);
    // White stays white in green (the range ends below it); the blue box keeps its blue.
    EXPECT_EQ(pic->rgba[std::size_t(4 * (5 * 306 + 5) + 1)], 255);
    EXPECT_EQ(pic->rgba[std::size_t(4 * (205 * 306 + 160) + 2)], 255);
    EXPECT_EQ(pic->rgba[std::size_t(4 * (205 * 306 + 160) + 3)], 255);
}

TEST(PdfFiles, DocumentsOfOtherProgramsOpenOrAreRefused)
{
    KD_REQUIRE_TESTDATA(data);
    BioImagePDF a4;
    ASSERT_EQ(a4.readFile(data + "/pdf/a-text.pdf"), 0);
    EXPECT_EQ(a4.subRect(0).s.x, 595);
    EXPECT_EQ(a4.subRect(0).s.y, 841);
    EXPECT_EQ(a4.elementCount(), 2);

    BioImagePDF three;
    ASSERT_EQ(three.readFile(data + "/pdf/tiff2pdf_3pages.pdf"), 0);
    EXPECT_EQ(three.elementCount(), 3);
    EXPECT_EQ(three.subRect(0).s.x, 37);
    EXPECT_EQ(three.gotoElement(2), 0);

    // Locked by a password there is no one to ask for: refused, nothing changes.
    BioImagePDF locked;
    EXPECT_EQ(locked.readFile(data + "/pdf/a-text-pass-peanuts.pdf"), 266);
    EXPECT_EQ(lastErrorMessage(), "The PDF document is locked by a password.");
    EXPECT_EQ(locked.elementCount(), 0);
    EXPECT_EQ(locked.readFile(data + "/pdf/MANIFEST.txt"), 256);
}

TEST_F(PdfFixture, TheDispatcherOpensPdfFiles)
{
    installMediaFormatReaders();
    PacketLocation l(pdf);
    std::unique_ptr<BioImage> image;
    ASSERT_EQ(openFileDispatcher(l, &image, true, nullptr, true), 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->elementCount(), 2);
    EXPECT_EQ(image->subRect(0).s.x, 612);

    // A locked document is told as such, with its name, whatever the fallback finds.
    const std::string data = kdtest::testdataDir();
    if (data.empty())
        return;
    PacketLocation locked(data + "/pdf/a-text-pass-peanuts.pdf");
    EXPECT_EQ(openFileDispatcher(locked, &image, true, nullptr, true), 266);
    EXPECT_FALSE(image);
    EXPECT_EQ(lastErrorMessage(), "\"a-text-pass-peanuts.pdf\": The PDF document is locked by a password.");
}
