// kdprobe on Igor Pro's binary waves and packed experiments: files the program
// writes, and files Igor Pro wrote on a Mac and on Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridges/IgorWave.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

// Hashes the floats as they lie in memory, four bytes each, without imposing a byte order as the
// digests of the integer and double tests do.
std::string floatDigest(const std::vector<float>& v)
{
    std::vector<std::uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return kdtest::sha256Hex(b);
}

class KdprobeIgor : public kdtest::TempFolderTest {};

} // namespace

TEST_F(KdprobeIgor, AWaveGivesItsHeaderAndTheDigestOfItsPoints)
{
    // All three values are exact as floats, so writing and reading them back can be compared by
    // digest without rounding.
    const std::vector<float> v{1.5f, -2.25f, 3e6f};
    igor::Wave w;
    ASSERT_EQ(igor::makeWave(w, "trace", v.data(), 3, "mV", "ms", true, 0.1, 2.0, -1.0, 1.0), 0);
    ASSERT_EQ(igor::writeIbw(w, path("t.ibw")), 0);
    const kdtest::ChildRun run = kdtest::runChild({KDPROBE, path("t.ibw")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "file t.ibw format igor wave status 0\n"
                       "wave \"trace\" type 2 points 3 dims 3 units \"mV\" xunits \"ms\" xstep 0.1 xoffset 2 "
                       "fullscale 1 -1 1 sha256 " +
                           floatDigest(v) + "\n");
    // The first bytes are the version, low byte first, here 7. Four bytes suffice, because the
    // version is expected to be refused before anything about a header or points is reported.
    kdtest::writeFileBytes(path("bad.ibw"), {7, 0, 0, 0});
    const kdtest::ChildRun bad = kdtest::runChild({KDPROBE, path("bad.ibw")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "file bad.ibw format igor wave status 266\n"
                       "error Unreadable Igor binary file format (version 7).\n");
}

TEST(KdprobeIgorOutside, FilesIgorProWroteRead)
{
    const std::string dir = kdtest::testdataDir();
    if (dir.empty())
        GTEST_SKIP() << kdtest::noTestdataMessage;
    // The float waves from both systems hold the same five points. One digest serves them all, the
    // big-endian file included, because the probe hashes the values it read and not the file's
    // bytes.
    const std::string five = floatDigest({5, 4, 3, 2, 1});
    // A null wave marks a file that must be refused, and a null error then accepts whatever
    // message comes. An empty string in wave would instead count as readable and match any output.
    struct Case {
        const char* file;
        const char* wave;  // the line up to the digest; empty for a refused file
        const char* error;
    };
    const Case cases[] = {
        {"win-version2.ibw", "wave \"version2\" type 2 points 5 dims 5", nullptr},
        {"win-version5.ibw", "wave \"version5\" type 2 points 5 dims 5", nullptr},
        {"mac-version5.ibw", "wave \"version5\" type 2 points 5 dims 5", nullptr},  // big-endian
        {"mac-double.ibw", "wave \"double\" type 4 points 5 dims 5", nullptr},
        {"mac-version3Dependent.ibw", nullptr, "error Unreadable Igor binary file format (version 3).\n"},
        {"mac-textWave.ibw", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const kdtest::ChildRun run = kdtest::runChild({KDPROBE, dir + "/igor/" + c.file});
        if (!c.wave) {
            EXPECT_EQ(run.exitCode, 1) << c.file;
            if (c.error) {
                EXPECT_NE(run.out.find(c.error), std::string::npos) << run.out;
            }
            // A refused file has no wave line or digest to look for.
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << c.file << run.out;
        EXPECT_NE(run.out.find(c.wave), std::string::npos) << run.out;
        // The expected digest was made from four-byte floats, so the double-precision wave is
        // checked by its header line alone.
        if (std::string(c.file).find("double") == std::string::npos) {
            EXPECT_NE(run.out.find("sha256 " + five), std::string::npos) << c.file << run.out;
        }
    }
    const kdtest::ChildRun pxp = kdtest::runChild({KDPROBE, dir + "/igor/polar-graphs-demo.pxp"});
    EXPECT_EQ(pxp.exitCode, 0);
    EXPECT_NE(pxp.out.find("waves 8\n"), std::string::npos) << pxp.out;
    // The eight names account for the whole count above. They are searched for one by one, so
    // their order in the experiment is free; the closing quote keeps a longer name from matching.
    for (const char* name : {"radiusData", "angleData", "W_plrX5", "W_plrY5", "angleQ1", "radiusQ1", "W_plrX6",
                             "W_plrY6"})
        EXPECT_NE(pxp.out.find(std::string("wave \"") + name + "\" type 2"), std::string::npos) << name;
}
