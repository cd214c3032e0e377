// kdprobe on the open road the user takes: numbered TIFF series with the
// answers stored in the preference file, a member that cannot be read, a
// picture only the system image reader decodes, and the same answers with or
// without a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/tests/tiffTestSupport.h"
#include "foundation/Pref.h"
#include "foundation/PreferenceFile.h"
#include "foundation/tests/PrefTestSupport.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;

namespace {

kdtest::ChildRun kdprobe(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {KDPROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return kdtest::runChild(argv);
}

// A one-page grey 8-bit TIFF of 4 x 3 pixels of value v; with jpeg, its
// compression is one the program's reader does not decode.
void writeMember(const std::string& path, int v, bool jpeg = false)
{
    TiffBuilder b;
    const std::uint32_t at = b.addData(std::vector<unsigned char>(12, std::uint8_t(v)));
    b.addDirectory({TiffBuilder::longTag(256, 4), TiffBuilder::longTag(257, 3), TiffBuilder::shortTag(258, 8),
                    TiffBuilder::shortTag(259, jpeg ? 7 : 1), TiffBuilder::shortTag(262, 1),
                    TiffBuilder::longTag(273, at), TiffBuilder::shortTag(277, 1), TiffBuilder::longTag(278, 3),
                    TiffBuilder::longTag(279, 12)},
                   4);
    ASSERT_TRUE(kdtest::writeFileBytes(path, b.bytes));
}

std::string sizeLineOf(const std::string& out)
{
    const auto at = out.find("\nwidth ");
    return at == std::string::npos ? std::string() : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

} // namespace

TEST(KdprobeRoad, NumberedSeriesFollowTheAnswersStoredInThePreferenceFile)
{
    kdtest::TempFolder temp;
    kdtest::ScopedEnv config("XDG_CONFIG_HOME", temp.path("config").c_str());
    OwnPrefs prefs;
    const std::string folder = temp.path("series");
    fs::create_directories(folder);
    for (int n = 1; n <= 3; ++n)
        writeMember(folder + "/s00" + std::to_string(n) + ".tif", 10 * n);
    struct Case {
        const char* what;
        int asStack;     // "tiffNumberedFileAsStack"
        bool timeLapse;  // "tiffMultiframeTimeLapse"
        const char* structure;
    };
    for (const Case& c : {Case{"no preference file", -1, false, "frames 1 planes 3 channels 1"},
                          Case{"a z stack", 0, false, "frames 1 planes 3 channels 1"},
                          Case{"a time lapse", 0, true, "frames 3 planes 1 channels 1"},
                          Case{"each file alone", 1, false, "frames 1 planes 1 channels 1"}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(temp.path("config"));
        if (c.asStack >= 0) {
            fs::create_directories(fs::path(defaultPreferenceFilePath()).parent_path());
            Pref("tiffNumberedFileAsStack").setValue(kv::Value(c.asStack));
            Pref("tiffMultiframeTimeLapse").setValue(kv::Value(c.timeLapse));
            ASSERT_EQ(savePreferenceFile(defaultPreferenceFilePath()), 0);
        }
        // from the middle file too: the series runs from its first file
        for (const char* from : {"/s001.tif", "/s002.tif"}) {
            kdtest::ChildRun r = kdprobe({folder + from});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(sizeLineOf(r.out), std::string("width 4 height 3 ") + c.structure + " pixeltype 1") << r.out;
        }
    }
}

TEST(KdprobeRoad, ANumberedSeriesWithAMemberThatCannotBeReadFailsWithTheProgramsMessage)
{
    kdtest::TempFolder temp;
    kdtest::ScopedEnv config("XDG_CONFIG_HOME", temp.path("config").c_str());
    const std::string folder = temp.path("series");
    fs::create_directories(folder);
    writeMember(folder + "/s001.tif", 10);
    writeMember(folder + "/s002.tif", 20, true);
    writeMember(folder + "/s003.tif", 30);
    // The system image reader would open the first file alone; the probe, as
    // File > Open, answers with the series' failure instead.
    kdtest::ChildRun r = kdprobe({"--planes", folder + "/s001.tif"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "file s001.tif format tiff status 266\nerror Unsupported TIFF format: unknown compression (7)\n");
}

TEST(KdprobeRoad, PicturesOnlyTheSystemReaderDecodesOpenTheSameWithAndWithoutADisplay)
{
    kdtest::TempFolder temp;
    // a 3 x 2 colour picture the system reads (portable pixmap)
    std::vector<std::uint8_t> ppm = {'P', '6', '\n', '3', ' ', '2', '\n', '2', '5', '5', '\n'};
    std::vector<std::uint8_t> red, green, blue;
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t rgb[3] = {std::uint8_t(40 * i), std::uint8_t(200 - 7 * i), std::uint8_t(i * i)};
        ppm.insert(ppm.end(), rgb, rgb + 3);
        red.push_back(rgb[0]);
        green.push_back(rgb[1]);
        blue.push_back(rgb[2]);
    }
    const std::string picture = temp.path("colours.ppm");
    ASSERT_TRUE(kdtest::writeFileBytes(picture, ppm));
    const std::string expected = "file colours.ppm format system picture status 0\n"
                                 "width 3 height 2 frames 1 planes 1 channels 3 pixeltype 1\n"
                                 "min 0 max 200\n"
                                 "plane 0 t 0 z 0 c 0 sha256 " + kdtest::sha256Hex(red) + "\n" +
                                 "plane 1 t 0 z 0 c 1 sha256 " + kdtest::sha256Hex(green) + "\n" +
                                 "plane 2 t 0 z 0 c 2 sha256 " + kdtest::sha256Hex(blue) + "\n";
    std::vector<std::string> files = {picture};
    const std::string root = kdtest::testdataDir();
    if (!root.empty())
        for (const char* f : {"pdf/tiff2pdf_3pages.pdf", "office/example.pptx", "tiff/hopper_jpg.tif"})
            files.push_back(root + "/" + f);
    std::vector<std::string> args = {"--planes"};
    args.insert(args.end(), files.begin(), files.end());
    std::string first;
    // no display named at all; one that does not exist; one the platform plug-in cannot reach
    for (const auto& [display, platform] : std::vector<std::pair<const char*, const char*>>{
             {nullptr, nullptr}, {":97", nullptr}, {":97", "xcb"}}) {
        SCOPED_TRACE(std::string(display ? display : "no display") + " " + (platform ? platform : ""));
        kdtest::ScopedEnv d("DISPLAY", display), w("WAYLAND_DISPLAY", nullptr), q("QT_QPA_PLATFORM", platform);
        kdtest::ChildRun r = kdprobe(args);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out.substr(0, expected.size()), expected);
        if (first.empty())
            first = r.out;
        EXPECT_EQ(r.out, first);
    }
}

// A colour picture of 6000 x 6000 pixels, 137 MB once decoded at four bytes a
// pixel (above the toolkit's own 128 MB reading limit), is read as the program
// reads it.
TEST(KdprobeRoad, AColourPictureAboveTheToolkitsOwnLimitIsRead)
{
    kdtest::TempFolder temp;
    const std::string header = "P6\n6000 6000\n255\n";
    std::vector<std::uint8_t> ppm(header.begin(), header.end());
    ppm.resize(header.size() + std::size_t(6000) * 6000 * 3);
    for (std::size_t i = header.size(); i < ppm.size(); ++i)
        ppm[i] = std::uint8_t(i % 3 == 0 ? 30 : i % 7);
    const std::string picture = temp.path("big.ppm");
    ASSERT_TRUE(kdtest::writeFileBytes(picture, ppm));
    // 108 MB to decode: on a machine busy with other builds that takes longer
    // than the probe's own ten seconds, which this test is not about.
    kdtest::ChildRun r = kdprobe({"--time-limit", "300", picture});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(sizeLineOf(r.out), "width 6000 height 6000 frames 1 planes 1 channels 3 pixeltype 1") << r.out;
}
