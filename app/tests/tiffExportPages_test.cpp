// File > Export > "TIFF..." with the ImageJ hyperstack off, read back with
// tifffile: every TIFF format, written as one file and as a file a frame, from
// an image window showing its first, a middle and its last frame (or plane),
// for time-lapses and z-stacks of one and of three channels. Each page holds
// its own frame and plane (planes in order inside frames), as the window holds
// or, for "color 8", draws it; the window shows what it showed before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/openedWindows.h"
#include "foundation/Pref.h"
#include "foundation/fileT.h"
#include "foundation/stringf.h"
#include "foundation/tests/PrefTestSupport.h"
#include "formats/BioImageExportDialogView.h"
#include "formats/imageExportCommands.h"
#include "formats/movieExport.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"
#include "platform/url.h"

namespace {

const std::string kPython = "/usr/bin/python3";

bool haveTifffile()
{
    return kdtest::commandOutput(kPython + " -c 'import tifffile, numpy; print(1)' 2>/dev/null") == "1\n";
}

// One page as tifffile reads it: its shape and its values in file order.
struct Page {
    std::vector<int> shape;
    std::vector<double> values;
};

// The pages of the files, in order.
std::vector<Page> pagesByTifffile(const std::vector<std::string>& paths)
{
    std::string cmd = kPython + " -c 'import sys, tifffile\n"
                                "for f in sys.argv[1:]:\n"
                                "    with tifffile.TiffFile(f) as t:\n"
                                "        for p in t.pages:\n"
                                "            a = p.asarray()\n"
                                "            print(\",\".join(map(str, a.shape)), *a.ravel().tolist())'";
    for (const std::string& p : paths)
        cmd += " '" + p + "'";
    std::vector<Page> pages;
    std::istringstream in(kdtest::commandOutput(cmd + " 2>&1"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string shape;
        words >> shape;
        Page page;
        std::istringstream dims(shape);
        for (std::string d; std::getline(dims, d, ',');)
            page.shape.push_back(std::atoi(d.c_str()));
        for (double v; words >> v;)
            page.values.push_back(v);
        pages.push_back(std::move(page));
    }
    return pages;
}

struct Kind {
    const char* name;
    const char* axes;     // as tifffile writes the source
    int frames, channels, planes;
};

const Kind kKinds[] = {
    {"time-lapse, one channel", "TYX", 6, 1, 1},
    {"time-lapse, three channels", "TCYX", 4, 3, 1},
    {"z-stack, one channel", "ZYX", 1, 1, 5},
    {"z-stack, three channels", "ZCYX", 1, 3, 4},
};

constexpr int kWidth = 12, kHeight = 10;

// A 16-bit file whose every frame, channel and plane holds values of its own.
std::string writeSource(const kdtest::TempFolder& temp, const Kind& k)
{
    const std::string path = temp.path(std::string(k.axes) + ".tif");
    const int outer = k.frames > 1 ? k.frames : k.planes;
    std::string shape = std::to_string(outer) + (k.channels > 1 ? ", 3" : "") + ", " + std::to_string(kHeight) +
                        ", " + std::to_string(kWidth);
    const std::string script =
        kPython + " -c 'import sys, numpy, tifffile\n"
                  "o, y, x = numpy.meshgrid(range(" + std::to_string(outer) + "), range(" +
        std::to_string(kHeight) + "), range(" + std::to_string(kWidth) +
        "), indexing=\"ij\")\n"
        "a = numpy.stack([300 + 900 * o + 2900 * c + 5 * x + 31 * y for c in range(" +
        std::to_string(k.channels) + ")], axis=1).astype(numpy.uint16).reshape(" + shape +
        ")\n"
        "tifffile.imwrite(sys.argv[1], a, imagej=True, metadata={\"axes\": \"" + k.axes +
        "\"})\n"
        "print(1)' '" + path + "' 2>&1";
    EXPECT_EQ(kdtest::commandOutput(script), "1\n");
    return path;
}

// The stored values of one frame, channel and plane.
std::vector<double> stored(BioImage& img, std::int64_t f, int c, std::int64_t z)
{
    std::vector<double> v;
    const auto* p = static_cast<const std::uint16_t*>(img.frameData(f, c, 0, z));
    if (p)
        v.assign(p, p + kWidth * kHeight);
    return v;
}

// The window's picture of a frame and plane, 8-bit RGB of the page's size.
std::vector<double> drawn(BioImage& img, std::int64_t f, std::int64_t z, int width, int height)
{
    img.setCurrentFrame(f, false);
    img.setCurrentZ(z, false);
    img.renderFrame(f);
    const kv::host::ImageRef pic = img.makeImage(nullptr);
    std::vector<double> v;
    if (!pic || pic->width < width || pic->height < height)
        return v;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k)
                v.push_back(pic->rgba[std::size_t(4 * (y * pic->width + x) + k)]);
    return v;
}

// The frame and plane the window's picture was last drawn from: what its view shows.
std::pair<std::int64_t, std::int64_t> drawnFrom(const BioImage& img)
{
    return {img.channelHists.key.frame, img.channelHists.key.plane};
}

std::vector<std::uint8_t> pictureBytes(BioImage& img)
{
    const kv::host::ImageRef pic = img.makeImage(nullptr);
    return pic ? pic->rgba : std::vector<std::uint8_t>{};
}

// A page of a format as the window's data give it.
std::vector<double> expectedPage(BioImage& img, int format, std::int64_t f, std::int64_t z, const Page& page)
{
    const std::vector<double> raw = stored(img, f, 0, z);
    // "native" of a colour image shown as such is its 16-bit colour.
    if (format == 0 && img.displayMode() == 8 && img.wavelengthCount > 2)
        format = 5;
    switch (format) {
    case 0:
    case 3:
    case 6: return raw;
    case 1:
    case 2: {
        const DisplayRangeRecord* r = img.displayRangeRecord(0);
        const std::int64_t lo = std::int64_t(r->dispMin);
        std::int64_t hi = std::int64_t(r->dispMax);
        if (hi == lo)
            hi = lo + 1;
        std::vector<double> v;
        for (double s : raw) {
            const std::int64_t g = std::clamp<std::int64_t>((std::int64_t(s) - lo) * 255 / (hi - lo), 0, 255);
            v.push_back(double(r->inverted ? 255 - g : g));
        }
        return v;
    }
    case 5: {
        std::vector<double> v;
        const int channels = img.wavelengthCount >= 3 ? 3 : 1;
        std::vector<std::vector<double>> planes;
        for (int c = 0; c < channels; ++c)
            planes.push_back(stored(img, f, c, z));
        for (std::size_t k = 0; k < raw.size(); ++k)
            for (int c = 0; c < 3; ++c)
                v.push_back(planes[std::size_t(channels == 3 ? c : 0)][k]);
        return v;
    }
    case 4:
        return page.shape.size() == 3 ? drawn(img, f, z, page.shape[1], page.shape[0]) : std::vector<double>{};
    default: return {};
    }
}

const char* const kFormatNames[] = {"native", "gray 8", "index 8", "gray 16", "color 8", "color 16", "gray 32 float"};

} // namespace

TEST(TiffExportPages, EveryPageHoldsItsOwnFrameAndPlaneAndTheWindowStaysAsItWas)
{
    if (!haveTifffile())
        GTEST_SKIP() << "tifffile is not installed for " << kPython;
    dialogtesting::installDialogHosts();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;
    installImageExportCommands();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    kdtest::TempFolder temp;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        BioImage* img = openedAsTheUserOpensIt(writeSource(temp, kind));
        ASSERT_NE(img, nullptr) << lastErrorMessage();
        ASSERT_EQ(img->frameCount(), kind.frames);
        ASSERT_EQ(img->wavelengthCount, kind.channels);
        ASSERT_EQ(std::max<std::int64_t>(img->planeCount, 1), kind.planes);
        const bool lapse = kind.frames > 1;
        const std::int64_t n = lapse ? kind.frames : kind.planes;
        for (const std::int64_t at : {std::int64_t(0), n / 2, n - 1})
            for (int format = 0; format < 7; ++format)
                for (const bool oneFile : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << kFormatNames[format] << (oneFile ? ", one file" : ", a file a frame")
                                                      << ", shown " << at + 1 << " of " << n);
                    // The window shows frame (or plane) `at`, drawn.
                    img->setCurrentFrame(lapse ? at : 0, false);
                    img->setCurrentZ(lapse ? 0 : at, false);
                    img->renderFrame(img->currentFrame);
                    const std::vector<std::uint8_t> before = pictureBytes(*img);
                    ASSERT_FALSE(before.empty());

                    kv::Value pref = PrefBase::mergeDefaults(kv::Value(), BioImageExportDialogView::defaultPrefs());
                    pref.set("tiffFormat", kv::Value(std::int64_t(format)));
                    pref.set("ImageJHyperstack", kv::Value(false));
                    pref.set("packIntoStack", kv::Value(oneFile));
                    pref.set("withModification", kv::Value(false));
                    pref.set("isOriginalDataInCaseForRGB", kv::Value(false));
                    const std::string base = temp.path(stringf("%s-%d-%d-%d", kind.axes, int(at), format, int(oneFile)));
                    ExportChoices c;
                    c.path = base + ".tif";
                    c.first = 0;
                    c.last = kind.frames - 1;
                    c.pref = pref;
                    ASSERT_EQ(exportImage(*img, BioImageExportDialogView::formatTiff, c), 0) << lastErrorMessage();

                    EXPECT_EQ(img->currentFrame, lapse ? at : 0);
                    EXPECT_EQ(img->currentZ, lapse ? 0 : at);
                    EXPECT_TRUE(pictureBytes(*img) == before) << "the window draws what it drew before";
                    EXPECT_EQ(drawnFrom(*img), std::make_pair(img->currentFrame, img->currentZ))
                        << "the window shows its frame and plane, not the last one written";

                    std::vector<std::string> files;
                    if (oneFile || kind.frames == 1)
                        files.push_back(c.path);
                    else
                        for (int f = 0; f < kind.frames; ++f)
                            files.push_back(stringf("%s.%d.tif", base.c_str(), f + 1));
                    const std::vector<Page> pages = pagesByTifffile(files);
                    ASSERT_EQ(pages.size(), std::size_t(kind.frames * kind.planes));
                    for (std::size_t k = 0; k < pages.size(); ++k) {
                        const std::int64_t f = std::int64_t(k) / kind.planes, z = std::int64_t(k) % kind.planes;
                        EXPECT_EQ(pages[k].values, expectedPage(*img, format, f, z, pages[k]))
                            << "page " << k << ": frame " << f + 1 << ", plane " << z + 1;
                    }
                }
    }
}

// File > Export > "Movie file...": the window shows the frame it showed, drawn
// as before, once the movie is written.
TEST(TiffExportPages, AMovieExportGivesTheWindowItsFrameBack)
{
    if (!haveTifffile())
        GTEST_SKIP() << "tifffile is not installed for " << kPython;
    dialogtesting::installDialogHosts();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;
    installImageExportCommands();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    kdtest::TempFolder temp;
    BioImage* img = openedAsTheUserOpensIt(writeSource(temp, kKinds[0]));
    ASSERT_NE(img, nullptr);
    img->setCurrentFrame(1, true);
    img->renderFrame(1);
    const std::vector<std::uint8_t> before = pictureBytes(*img);
    fileT movie(kv::fileUrl(temp.path("lapse.mp4")));
    ASSERT_EQ(exportMovie(*img, movie, 0, img->frameCount() - 1, 0, false, 1.0f), 0) << lastErrorMessage();
    EXPECT_TRUE(std::filesystem::exists(temp.path("lapse.mp4")));
    EXPECT_EQ(img->currentFrame, 1);
    EXPECT_EQ(drawnFrom(*img), std::make_pair(std::int64_t(1), std::int64_t(0)))
        << "the window shows frame 2 again, not the movie's last";
    EXPECT_TRUE(pictureBytes(*img) == before);
}

// A file a frame and channel files onto a folder where one of the files the
// export would make is open in a window: nothing is written, the export says
// which file it would have replaced, and the window's file stays as it was.
TEST(TiffExportPages, AnExportDoesNotReplaceAFileAnOpenWindowShows)
{
    if (!haveTifffile())
        GTEST_SKIP() << "tifffile is not installed for " << kPython;
    dialogtesting::installDialogHosts();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;
    kdtest::TempFolder temp;
    BioImage* lapse = openedAsTheUserOpensIt(writeSource(temp, kKinds[0]));
    BioImage* colours = openedAsTheUserOpensIt(writeSource(temp, kKinds[1]));
    ASSERT_NE(lapse, nullptr);
    ASSERT_NE(colours, nullptr);
    // The open windows' files, renamed as the export would name its files.
    struct Case {
        BioImage* image;
        bool pack;
        const char* open;  // the file of the other window, as the export names one of its files
    } const cases[] = {{lapse, false, "tl.3.tif"}, {colours, true, "c_F2.tif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        BioImage* other = c.image == lapse ? colours : lapse;
        const std::string shown = other->datafile.path();
        std::filesystem::rename(shown, temp.path(c.open));
        other->datafile = ElOpFile(temp.path(c.open));
        const std::vector<std::uint8_t> before = kdtest::readFileBytes(temp.path(c.open));
        const auto folderBefore = kdtest::folderContents(temp.dir());

        kv::Value pref = PrefBase::mergeDefaults(kv::Value(), BioImageExportDialogView::defaultPrefs());
        pref.set("ImageJHyperstack", kv::Value(false));
        pref.set("packIntoStack", kv::Value(c.pack));
        pref.set("tiffFormat", kv::Value(std::int64_t(3)));
        ExportChoices choice;
        choice.path = temp.path(c.pack ? "c.tif" : "tl.tif");
        choice.first = 0;
        choice.last = c.image->frameCount() - 1;
        choice.pref = pref;
        lastErrorMessage("", std::nullopt);
        EXPECT_EQ(exportImage(*c.image, BioImageExportDialogView::formatTiff, choice), 266);
        EXPECT_NE(lastErrorMessage().find(std::string("\"") + c.open + "\""), std::string::npos) << lastErrorMessage();
        EXPECT_EQ(kdtest::folderContents(temp.dir()), folderBefore) << "nothing is written";
        EXPECT_TRUE(kdtest::readFileBytes(temp.path(c.open)) == before);
    }
}
