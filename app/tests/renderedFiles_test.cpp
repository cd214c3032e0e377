// Every image file of the outside test data opened as a user opens it (the
// dispatcher with the program's readers, into a real image window) and the
// picture its view draws compared with a rendering made by other programs
// (tifffile, Pillow, ffmpeg and numpy, with the program's default display range
// and colour table). The references are small PNG files made by
// tests/data/rendered/make_references.py; KD_RENDER_DUMP=<folder> writes what
// the views drew there, for a look or to compare by eye.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/windowT.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "formats/vendor/vendorReaders.h"
#include "app/tests/openedWindows.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "platform/alertHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

struct RenderedFile {
    const char* file;   // below the outside test data folder
    const char* kind;   // what the case stands for
};

// The picture files of the test data that other programs decode, one of each kind.
const RenderedFile kFiles[] = {
    {"tiff/minisblack-1c-8b.tiff", "8-bit grey"},
    {"tiff/minisblack-1c-16b.tiff", "16-bit grey, big-endian"},
    {"tiff/g16_lzw_pred2_le.tif", "16-bit grey, LZW with predictor"},
    {"tiff/g8_packbits_tiled16.tif", "8-bit grey, tiled"},
    {"tiff/bigtiff_g8_deflate_strips.tif", "BigTIFF, deflate"},
    {"tiff/video-001-gray-16bit.tiff", "16-bit grey"},
    {"tiff/palette-1c-8b.tiff", "palette"},
    {"tiff/hopper.tif", "RGB 8-bit"},
    {"tiff/tiff_adobe_deflate.tif", "RGB 8-bit, deflate with predictor"},
    {"tiff/tiff_tiled_planar_lzw.tiff", "RGB 8-bit, planar tiles"},
    {"tiff/video-001-strip-64.tiff", "RGB 8-bit, strips"},
    {"tiff/quad-lzw-compat.tiff", "RGB 8-bit, old LZW"},
    {"tiff/10ct_32bit_128.tiff", "32-bit float"},
    {"tiff/f32_lzw_pred3.tif", "32-bit float, floating-point predictor"},
    {"tiff/bw-packbits.tiff", "1-bit"},
    {"tiff/bw-deflate.tiff", "1-bit, deflate"},
    {"tiff-vendor/optical_Zeiss_AxioVision_BW.tif", "vendor 8-bit"},
    {"imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif", "ImageJ hyperstack, 3 channels"},
    {"imagej-tiff/bigtiff_24p_g16_lzw_pred2_tiled16.tif", "ImageJ hyperstack, 2 channels 16-bit"},
    {"imagej-tiff/imagej_zstack4_float32.tif", "ImageJ z stack, float"},
    {"imagej-tiff/_blobs_3d_fiji_skeleton.tif", "Fiji z stack, 8-bit"},
    {"imagej-tiff/test_loading_image_saved_with_imageJ_stack.tif", "ImageJ z stack, float, calibrated"},
    {"ome-tiff/ome_tczyx_3x2x4_u16.ome.tif", "OME-TIFF, 2 channels"},
    {"ome-tiff/multifile_set_part1.ome.tif", "OME-TIFF multi-file set"},
    {"pcx/horse.pcx", "PCX palette"},
    {"metaimage/BayesianClassifierInitializerMemberships.mhd", "MetaImage, 4 float channels"},
    {"movies/anim-1.mov", "movie, Motion JPEG"},
    {"movies/realshort.mp4", "movie, H.264 wider than high"},
};

std::string referenceFolder()
{
    return KD_SOURCE_DIR "/app/tests/data/rendered";
}

std::string referenceName(const std::string& file)
{
    std::string n = file;
    std::replace(n.begin(), n.end(), '/', '_');
    return n + ".png";
}


// The picture as means of f x f blocks (the rest of a row or column left out).
QImage blockMeans(const QImage& image, int f)
{
    if (f <= 1)
        return image;
    QImage out(image.width() / f, image.height() / f, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            int r = 0, g = 0, b = 0;
            for (int j = 0; j < f; ++j)
                for (int i = 0; i < f; ++i) {
                    const QRgb p = image.pixel(x * f + i, y * f + j);
                    r += qRed(p);
                    g += qGreen(p);
                    b += qBlue(p);
                }
            const int n = f * f;
            out.setPixel(x, y, qRgb((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n));
        }
    return out;
}

// Mean of the absolute differences of the colour components (0-255), and the
// share of pixels that differ by more than 24 in any component.
struct Difference {
    double mean = 255;
    double far = 1;
};

Difference compare(const QImage& a, const QImage& b)
{
    Difference d;
    const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    if (w == 0 || h == 0)
        return d;
    double sum = 0;
    long far = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int dr = std::abs(qRed(p) - qRed(q)), dg = std::abs(qGreen(p) - qGreen(q)),
                      db = std::abs(qBlue(p) - qBlue(q));
            sum += dr + dg + db;
            far += std::max({dr, dg, db}) > 24;
        }
    d.mean = sum / (3.0 * w * h);
    d.far = double(far) / (double(w) * h);
    return d;
}

} // namespace

class RenderedFiles : public ::testing::TestWithParam<RenderedFile> {};

TEST_P(RenderedFiles, TheViewShowsWhatOtherProgramsDecode)
{
    KD_REQUIRE_TESTDATA(data);
    const RenderedFile c = GetParam();
    const std::string path = data + "/" + c.file;
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not in the test data";

    kv::qt::testing::host();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;  // so that the view really draws without interpolation
    kv::qt::installDialogHost();
    BioImageNS::install();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ColorLut::reloadAppProper();
    Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value(false));
    installVendorFormatReaders();
    installMediaFormatReaders();
    kv::HeadlessAlertHost::shared().clear();

    const std::set<windowT*> before = windowsNow();
    PacketLocation location(path);
    ASSERT_EQ(openFileDispatcher(location), 0) << c.kind << ": " << lastErrorMessage();
    BioImage* image = nullptr;
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return (image = newImage(before)) != nullptr; }, 10000))
        << c.kind << ": no image window opened";
    // Frames loaded in the background, and movies getting ready, are waited for.
    kv::qt::testing::pumpUntil(
        [&] {
            const std::int64_t loaded = image->loadedFrames.load();
            return !image->hasNoData() && (loaded < 0 || loaded >= image->frameCount());
        },
        10000);
    kv::qt::testing::pumpEvents(200);
    auto* controller = dynamic_cast<BioImageNS*>(image->controller());
    ASSERT_NE(controller, nullptr) << c.kind;
    QWidget* view = controller->imageView();
    ASSERT_NE(view, nullptr);
    const QImage reference(QString::fromStdString(referenceFolder() + "/" + referenceName(c.file)));
    ASSERT_FALSE(reference.isNull()) << "no reference for " << c.file;
    // A movie's view takes its picture's size once its first frame is decoded, which
    // on a busy machine can come after the frames count as loaded.
    kv::qt::testing::pumpUntil(
        [&] { return view->width() >= reference.width() && view->height() >= reference.height(); }, 10000);
    const QImage ref = reference.convertToFormat(QImage::Format_RGB32);
    const int g = std::min(ref.width(), ref.height()) >= 16 ? 4 : 2;
    // Grabs the view and compares it with the reference. The references keep
    // pictures larger than 160 pixels as block means, as here. Compared as 4 x 4
    // block means (2 x 2 for tiny pictures): the references come from other
    // decoders (ffmpeg's colour conversion of movies, for one), whose pixels may
    // differ from ours by a level or an edge; a wrong picture differs over whole
    // blocks.
    QImage shot;
    auto measure = [&]() -> std::optional<Difference> {
        shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int f = std::max(1, (std::max(shot.width(), shot.height()) + 159) / 160);
        const QImage drawn = blockMeans(shot, f);
        if (drawn.width() < ref.width() || drawn.height() < ref.height())
            return std::nullopt;
        return compare(blockMeans(drawn.copy(0, 0, ref.width(), ref.height()), g), blockMeans(ref, g));
    };
    // On a busy machine a movie's later frames and display settings can still
    // be arriving: the picture is taken again until it settles on the reference
    // or the time is up (a wrong picture never does).
    std::optional<Difference> measured;
    kv::qt::testing::pumpUntil(
        [&] {
            measured = measure();
            return measured && measured->mean < 10.0 && measured->far < 0.15;
        },
        5000);
    if (const char* dump = std::getenv("KD_RENDER_DUMP")) {
        QDir().mkpath(dump);
        shot.save(QString::fromStdString(std::string(dump) + "/" + referenceName(c.file)));
    }
    ASSERT_TRUE(measured.has_value()) << c.kind << ": the view is smaller than the reference";
    const Difference d = *measured;
    // A blank, black or wrongly coloured picture differs by 60 and more.
    EXPECT_LT(d.mean, 10.0) << c.kind << ": " << c.file;
    EXPECT_LT(d.far, 0.15) << c.kind << ": " << c.file;
}

INSTANTIATE_TEST_SUITE_P(TestData, RenderedFiles, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<RenderedFile>& i) {
                             std::string n = std::filesystem::path(i.param.file).stem().string();
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });
