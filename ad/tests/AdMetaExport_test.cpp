// Text export of record store selections.
#include "ad/AdMetaExport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ad/tests/storedRecord.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

namespace fs = std::filesystem;

class AdTextExport : public kdtest::TempFolderTest {
protected:
    // Appends a record of the given channels and three points to the data file.
    std::unique_ptr<AdConv> add(const char* id, int channels)
    {
        return storedRecord(path("cells.dta"), id, channels, 3, [channels](AdConv& r) {
            for (int c = 0; c < channels; ++c) {
                r.channels[c].scale = 0.5 * (c + 1);
                r.channels[c].offset = std::int16_t(c);
                for (int i = 0; i < 3; ++i)
                    r.rawChannel(c)[i] = std::int16_t(10 * c + i);
            }
        });
    }
};

TEST_F(AdTextExport, FilesPerChannelOrPerRecordWithTheirOwnScales)
{
    auto one = add("A0001", 1);
    auto three = add("B0002", 3);
    const std::string out = path("out/deeper");
    AdTextExportOptions o;
    o.titleAtTopLine = true;
    ASSERT_EQ(writeTextFiles(out, {one.get(), three.get()}, o), 0);
    EXPECT_EQ(fileText(out + "/A0001.txt"), "A0001_1\n0.000000\n0.500000\n1.000000\n");
    EXPECT_EQ(fileText(out + "/B0002_3.txt"), "B0002_3\n27.000000\n28.500000\n30.000000\n");
    EXPECT_TRUE(fs::exists(out + "/B0002_1.txt"));
    EXPECT_TRUE(one->hasNoData());  // released after

    o = {};
    o.singleFile = true;
    const std::string one2 = path("single");
    ASSERT_EQ(writeTextFiles(one2, {three.get()}, o), 0);
    EXPECT_EQ(fileText(one2 + "/B0002.txt"), "0.000000,9.000000,27.000000\n0.500000,10.000000,28.500000\n"
                                        "1.000000,11.000000,30.000000\n");
    o.tab = true;
    o.titleAtTopLine = true;
    ASSERT_EQ(writeTextFiles(one2, {three.get()}, o), 0);  // the name is taken: _2
    EXPECT_EQ(fileText(one2 + "/B0002_2.txt").substr(0, 37), "B0002_1\tB0002_2\tB0002_3\n0.000000\t9.00");
}

TEST_F(AdTextExport, NamesStayInTheFolderAndUnwritableFilesAreReported)
{
    auto odd = add("../x/y", 1);
    auto plain = add("C0003", 1);
    const std::string out = path("out");
    fs::create_directories(out);
    // A name that leads nowhere: the file cannot be created.
    fs::create_symlink(path("missing/C0003.txt"), out + "/C0003.txt");
    EXPECT_EQ(writeTextFiles(out, {odd.get(), plain.get()}, AdTextExportOptions{}), 266);
    EXPECT_NE(lastErrorMessage().find("C0003.txt"), std::string::npos);
    EXPECT_TRUE(fs::exists(out + "/.._x_y.txt"));
    EXPECT_FALSE(fs::exists(path("x")));
    // A record that cannot be loaded ends the export with its status.
    plain->fpos = 1 << 20;
    EXPECT_NE(writeTextFiles(out, {plain.get()}, AdTextExportOptions{}), 0);
}

}  // namespace
