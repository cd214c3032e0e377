// kdprobe over the TIFF files of the outside test data: its planes against
// per-plane references made with the files' reference reader (see
// tools/make_tiff_plane_refs.py), its errors on files it cannot read; and over
// the program's own image data files written here by the program's writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "image/document/BioImage.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

kdtest::ChildRun kdprobe(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {KDPROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return kdtest::runChild(argv);
}

// file -> page -> sample -> digest
using Refs = std::map<std::string, std::map<int, std::map<int, std::string>>>;

Refs loadRefs()
{
    Refs refs;
    std::ifstream f(std::string(KD_TEST_DATA_DIR) + "/tiff_planes.tsv");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        std::string file, page, sample, sha;
        std::getline(s, file, '\t');
        std::getline(s, page, '\t');
        std::getline(s, sample, '\t');
        std::getline(s, sha, '\t');
        if (page == "ERROR")
            continue;
        refs[file][std::stoi(page)][std::stoi(sample)] = sha;
    }
    return refs;
}

} // namespace

TEST(Kdprobe, PlanesOfTheOutsideTiffFilesMatchTheReferences)
{
    KD_REQUIRE_TESTDATA(root);
    const Refs refs = loadRefs();
    ASSERT_GT(refs.size(), 30u);
    // Files the program reads differently from the reference on purpose: only
    // the first three samples of a pixel are read.
    int compared = 0;
    for (const auto& [file, pages] : refs) {
        SCOPED_TRACE(file);
        kdtest::ChildRun r = kdprobe({"--pages", "--planes", root + "/" + file});
        if (r.exitCode != 0) {
            // depths the program does not read (12-bit, 64-bit float) end with its message
            EXPECT_NE(r.out.find("error Unsupported TIFF format"), std::string::npos) << r.out;
            continue;
        }
        // Kinds the program's TIFF reader does not decode (1-bit pages) open
        // through the system image reader, as grey levels of 0 and 255.
        if (r.out.find(" format system picture status 0\n") != std::string::npos)
            continue;
        std::istringstream lines(r.out);
        std::string line;
        std::map<int, std::map<int, std::string>> got;
        int width = 0, height = 0;
        long long frames = 0;
        while (std::getline(lines, line)) {
            long long i = 0, t = 0;
            int z = 0, c = 0;
            char sha[65] = {};
            if (std::sscanf(line.c_str(), "plane %lld t %lld z %d c %d sha256 %64s", &i, &t, &z, &c, sha) == 5)
                got[int(t)][c] = sha;
            std::sscanf(line.c_str(), "width %d height %d frames %lld", &width, &height, &frames);
        }
        EXPECT_EQ(frames, static_cast<long long>(pages.size()));
        for (const auto& [page, samples] : pages)
            for (const auto& [sample, sha] : samples) {
                if (sample >= 3)
                    continue;
                EXPECT_EQ(got[page][sample], sha) << "page " << page << " sample " << sample;
                ++compared;
            }
    }
    EXPECT_GT(compared, 100);
}

TEST(Kdprobe, FilesItCannotReadGiveTheProgramsMessageAndAFailingExit)
{
    KD_REQUIRE_TESTDATA(root);
    struct Case {
        const char* file;
        const char* error;
    };
    for (const Case& c : {Case{"tiff/12bit.cropped.tif", "error Unsupported TIFF format: 12 byts pixel data"},
                          Case{"tiff/checkit_minimal_without_IFD.tif", "error File can not be opened."},
                          Case{"REF_tiff_family.tsv", "error File can not be opened."}}) {
        SCOPED_TRACE(c.file);
        kdtest::ChildRun r = kdprobe({root + "/" + c.file});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    }
    // a looping directory chain: the first page is read, the probe ends
    kdtest::ChildRun loop = kdprobe({root + "/tiff/test_ifd_loop_to_self.tif"});
    EXPECT_EQ(loop.exitCode, 0) << loop.out;
    EXPECT_NE(loop.out.find("width 20 height 20 frames 1 planes 1 channels 1 pixeltype 1"), std::string::npos);
    // several files: one failing makes the exit fail, the others are still printed
    kdtest::ChildRun both = kdprobe({root + "/tiff/12bit.cropped.tif", root + "/tiff/minisblack-1c-8b.tiff"});
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_NE(both.out.find("file minisblack-1c-8b.tiff format tiff status 0"), std::string::npos);
    EXPECT_NE(both.out.find("min 0 max 229"), std::string::npos);
    EXPECT_EQ(kdprobe({"--help"}).exitCode, 0);
    EXPECT_EQ(kdprobe({}).exitCode, 2);
}

TEST(Kdprobe, OptionsItDoesNotKnowAndBadValuesAreUsageErrors)
{
    // none of these reaches a file: each ends with the usage text and exit 2
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus", "a.tif"},         {"-x"},
        {"--time-limit", "abc", "a.tif"}, {"--time-limit", "5s", "a.tif"},
        {"--time-limit", "0", "a.tif"},   {"--time-limit", "-3", "a.tif"},
        {"--time-limit", "nan", "a.tif"}, {"a.tif", "--time-limit"},
        {"--planes"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        kdtest::ChildRun r = kdprobe(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out.find("file "), std::string::npos) << r.out;
    }
    // after "--" a name that begins with '-' is a file, and a good limit is taken
    kdtest::ChildRun named = kdprobe({"--time-limit", "2.5", "--", "--no-such-file"});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_NE(named.out.find("file --no-such-file"), std::string::npos) << named.out;
}

namespace {

std::string number(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

struct OwnCase {
    const char* name;
    int type; // 2: unsigned 16-bit, 6: float
    bool compressed;
    int planes;
    std::uint32_t kind; // the stored form the writer is expected to choose
};

// The value the test stores at a sample: distinct per frame, plane and channel,
// with negative floats.
double sampleValue(const OwnCase& c, std::int64_t t, int z, int ch, int x, int y)
{
    const double v = 1000.0 * double(t) + 300.0 * z + 97.0 * ch + 3.0 * x + 7.0 * y + ((x * y) % 5);
    return c.type == 6 ? v * 0.25 - 40.5 : v;
}

struct OwnFile {
    std::string path;
    std::string probed; // what kdprobe --planes is to print for it
};

// Writes a 3-frame, 2-channel image with the program's writer. What kdprobe
// is to print is made from the samples as the test stored them.
OwnFile writeOwnImage(const OwnCase& c)
{
    constexpr int W = 24, H = 20, C = 2;
    constexpr std::int64_t F = 3;
    const std::string path = kdtest::testPath(c.name);
    std::filesystem::remove(path);
    ElOpFile(path).create();
    BioImage::globalCompressOnSave = c.compressed;
    BioImage im(1);
    EXPECT_EQ(im.setupFormat({1, 1}, std::uint32_t(c.type), W, H, C, F, c.planes), 0);
    im.exp_time = 1700000000;
    im.dataIdString("IMG___0001", false);
    double lo = 1e300, hi = -1e300;
    std::string planeLines;
    std::int64_t index = 0;
    for (std::int64_t t = 0; t < F; ++t)
        for (int z = 0; z < c.planes; ++z)
            for (int ch = 0; ch < C; ++ch) {
                std::vector<std::uint8_t> plane(std::size_t(W * H) * (c.type == 6 ? 4 : 2));
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const double v = sampleValue(c, t, z, ch, x, y);
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                        if (c.type == 6) {
                            const float f = float(v);
                            std::memcpy(&plane[4 * std::size_t(y * W + x)], &f, 4);
                        } else {
                            const std::uint16_t u = std::uint16_t(v);
                            plane[2 * std::size_t(y * W + x)] = std::uint8_t(u);
                            plane[2 * std::size_t(y * W + x) + 1] = std::uint8_t(u >> 8);
                        }
                    }
                void* dest = im.frameData(t, ch, 0, z);
                EXPECT_NE(dest, nullptr);
                if (dest)
                    std::memcpy(dest, plane.data(), plane.size());
                planeLines += "plane " + std::to_string(index++) + " t " + std::to_string(t) + " z " +
                              std::to_string(z) + " c " + std::to_string(ch) + " sha256 " +
                              kdtest::sha256Hex(plane.data(), plane.size()) + "\n";
            }
    im.setFilePath(path);
    EXPECT_EQ(im.saveToDataFile(2), 0);
    EXPECT_EQ(im.storedCompression & 0xFF, c.kind);
    BioImage::globalCompressOnSave = false;
    return {path, "file " + std::string(c.name) + " format KELV format status 0\n" +
                      "width 24 height 20 frames 3 planes " + std::to_string(c.planes) + " channels 2 pixeltype " +
                      std::to_string(c.type) + "\n" + "min " + number(lo) + " max " + number(hi) + "\n" +
                      planeLines};
}

const OwnCase kOwnCases[] = {
    {"plain16.dts", 2, false, 2, 0},
    {"frames16.DTF", 2, true, 1, 1},
    {"plainfloat.dtf", 6, false, 1, 0},
    {"planesfloat.dts", 6, true, 2, 4},
};

} // namespace

TEST(Kdprobe, OwnImageFilesGiveThePlanesAndRangeTheWriterStored)
{
    for (const OwnCase& c : kOwnCases) {
        SCOPED_TRACE(c.name);
        const OwnFile f = writeOwnImage(c);
        kdtest::ChildRun r = kdprobe({"--planes", f.path});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out, f.probed);
    }
}

TEST(Kdprobe, DamagedOwnImageFilesGiveTheProgramsMessageAndAFailingExit)
{
    for (const OwnCase& c : kOwnCases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeOwnImage(c).path;
        const std::uintmax_t size = std::filesystem::file_size(path);
        if (c.kind != 0) {
            // coded records overwritten in the middle, the record intact around
            // them: the frames' background load fails after the file opened
            std::vector<char> bytes(size);
            std::ifstream(path, std::ios::binary).read(bytes.data(), std::streamsize(size));
            std::fill(bytes.begin() + std::ptrdiff_t(size / 2), bytes.begin() + std::ptrdiff_t(size / 2 + 200), '\xff');
            const std::string bad = path + ".bad.dts";
            std::ofstream(bad, std::ios::binary).write(bytes.data(), std::streamsize(size));
            kdtest::ChildRun r = kdprobe({"--planes", bad});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.out.find("status 0\nwidth 24 height 20 frames 3"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("error File is corrupted!\n"), std::string::npos) << r.out;
        }
        // cut in the pixel data: the record's end word and the later frames are gone
        std::filesystem::resize_file(path, size * 2 / 3);
        kdtest::ChildRun r = kdprobe({"--planes", path});
        EXPECT_EQ(r.exitCode, 1);
        // The program's own sentence: where the record ends against the file's end.
        EXPECT_EQ(r.out.rfind("file " + std::string(c.name) + " format KELV format status 266\nerror The file is cut short: "
                              "its record at byte 0 holds ",
                              0),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find(" bytes after the record's start.\n"), std::string::npos) << r.out;
    }
}

// Three takes appended one after the other, their data ids numbered from a
// frame's time as the camera window makes them: each element is printed, in
// file order, and the file reads to its end.
TEST(Kdprobe, EveryElementOfAnOwnFileWhoseIdsDoNotStartAtOne)
{
    const std::string path = kdtest::testPath("takes.dts");
    std::filesystem::remove(path);
    const char* ids[] = {"T___9173", "T___9174", "T___9175"};
    for (int k = 0; k < 3; ++k) {
        BioImage im(1);
        ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, 1 + k, 1), 0);
        im.exp_time = 1700000000 + k;
        im.dataIdString(ids[k], false);
        im.setFilePath(path);
        ASSERT_EQ(im.appendToDataFile(), 0);
    }
    kdtest::ChildRun r = kdprobe({path});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::string want = "file takes.dts format KELV format status 0\nelements 3\n";
    for (int k = 0; k < 3; ++k)
        want += "element " + std::to_string(k) + "\nwidth 8 height 8 frames " + std::to_string(1 + k) +
                " planes 1 channels 1 pixeltype 2\nmin 0 max 0\n";
    EXPECT_EQ(r.out, want);
    std::filesystem::remove(path);
}

// A file whose last record is cut prints the whole records before it, then
// the program's sentence for the cut, and fails.
TEST(Kdprobe, AnOwnFileWithACutLastRecordPrintsTheWholeOnesAndNamesTheCut)
{
    const std::string path = kdtest::testPath("cuttakes.dts");
    std::filesystem::remove(path);
    std::vector<std::uintmax_t> ends;
    for (int k = 0; k < 3; ++k) {
        BioImage im(1);
        ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
        im.dataIdString(("TAKE000" + std::to_string(k)).c_str(), false);
        im.setFilePath(path);
        ASSERT_EQ(im.appendToDataFile(), 0);
        ends.push_back(std::filesystem::file_size(path));
    }
    const std::string image = "width 8 height 8 frames 1 planes 1 channels 1 pixeltype 2\nmin 0 max 0\n";
    // cut 10 bytes before the end of the last record
    std::filesystem::resize_file(path, ends[2] - 10);
    kdtest::ChildRun r = kdprobe({path});
    EXPECT_EQ(r.exitCode, 1);
    const std::uintmax_t third = ends[2] - ends[1];
    EXPECT_EQ(r.out, "file cuttakes.dts format KELV format status 266\nelements 2\nelement 0\n" + image +
                         "element 1\n" + image + "error \"cuttakes.dts\": The file is cut short: its record at byte " +
                         std::to_string(ends[1]) + " holds " + std::to_string(third) + " bytes, but the file ends " +
                         std::to_string(third - 10) + " bytes after the record's start.\n");
    std::filesystem::remove(path);
}
