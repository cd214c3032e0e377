// Text export of record store selections.
#include "ad/AdMetaExport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ad/tests/storedRecord.h"
#include "bridges/IgorWave.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"

namespace {

namespace fs = std::filesystem;

// Writes small records with known samples into a temporary data file, exports them as text or Igor
// waves, and checks the files that come out. The add helper stores a record and hands back an
// object that can load it again; the exporters take raw pointers to such objects, so the test
// keeps ownership. Expected names and numbers follow from the channel count, scale, offset and
// samples set there. The Igor fixture builds on the text one and shares its helper and folder.
class AdTextExport : public kdtest::TempFolderTest {
protected:
    // Appends a record of the given channels and three points to the data file.
    std::unique_ptr<AdConv> add(const char* id, int channels)
    {
        // Channel c holds raw values 10c, 10c+1 and 10c+2, and an exported value is (raw - offset)
        // x scale. For c = 2 that is (20 - 2) x 1.5 = 27, then 28.5 and 30, so a mix-up of
        // channels, scales or offsets shows in the numbers.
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
    // A record of one channel gets no channel number in its file name, yet its title line still
    // carries _1.
    EXPECT_EQ(fileText(out + "/A0001.txt"), "A0001_1\n0.000000\n0.500000\n1.000000\n");
    EXPECT_EQ(fileText(out + "/B0002_3.txt"), "B0002_3\n27.000000\n28.500000\n30.000000\n");
    EXPECT_TRUE(fs::exists(out + "/B0002_1.txt"));
    EXPECT_TRUE(one->hasNoData());  // released after

    // Resetting the options also turns the title off, so the joined file starts directly with
    // numbers.
    o = {};
    o.singleFile = true;
    const std::string one2 = path("single");
    ASSERT_EQ(writeTextFiles(one2, {three.get()}, o), 0);
    EXPECT_EQ(fileText(one2 + "/B0002.txt"), "0.000000,9.000000,27.000000\n0.500000,10.000000,28.500000\n"
                                        "1.000000,11.000000,30.000000\n");
    o.tab = true;
    o.titleAtTopLine = true;
    ASSERT_EQ(writeTextFiles(one2, {three.get()}, o), 0);  // the name is taken: _2
    // The first 37 characters are the 24 of the title line and 13 of the first row, enough to show
    // tabs in both.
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
    // The odd name comes first, so its file is already written when the second one fails with 266.
    EXPECT_EQ(writeTextFiles(out, {odd.get(), plain.get()}, AdTextExportOptions{}), 266);
    EXPECT_NE(lastErrorMessage().find("C0003.txt"), std::string::npos);
    EXPECT_TRUE(fs::exists(out + "/.._x_y.txt"));
    // Used unchanged, the id would have led out of the export folder into this one.
    EXPECT_FALSE(fs::exists(path("x")));
    // A record that cannot be loaded ends the export with its status.
    plain->fpos = 1 << 20;
    EXPECT_NE(writeTextFiles(out, {plain.get()}, AdTextExportOptions{}), 0);
}

// A file that fills the disk before it is whole is not left half written.
TEST_F(AdTextExport, AFileTheDiskCannotHoldIsNotLeftHalfWritten)
{
    auto three = add("D0004", 3);
    const std::string out = path("full");
    fs::create_directories(out);
    AdTextExportOptions o;
    o.titleAtTopLine = true;
    int st;
    {
        // The title "D0004_1" with its line end takes 8 bytes and the first value 9, so 16 bytes
        // cannot hold even the first channel's file. The inner block ends the limit before the
        // checks run.
        kdtest::FileSizeLimit full(16);
        st = writeTextFiles(out, {three.get()}, o);
    }
    EXPECT_EQ(st, kStatusMessageStored);
    EXPECT_NE(lastErrorMessage().find("could not be written"), std::string::npos);
    EXPECT_TRUE(kdtest::folderContents(out).empty());
}

class AdIgorExport : public AdTextExport {};

TEST_F(AdIgorExport, WavesPerChannelPackedPerRecordOrOnePackedFile)
{
    auto two = add("A0001", 2);
    auto one = add("B0002", 1);
    // one wave file per channel, the last channel first, in a folder made for them
    const std::string out = path("igor/waves");
    ASSERT_EQ(writeIgorBinaryFiles(out, {two.get(), one.get()}, AdIgorFileType::wavePerChannel), 0);
    igor::Wave w;
    ASSERT_EQ(igor::readIbwFile(out + "/A0001_2.ibw", w), 0);
    EXPECT_EQ(w.name, "A0001_2");
    EXPECT_EQ(w.numberType, igor::kFloat32);
    EXPECT_EQ(w.xUnit, "mse");
    EXPECT_EQ(w.values(), (std::vector<double>{9, 10, 11}));  // (10 + i - 1) x 1.0
    EXPECT_TRUE(w.fullScale);
    ASSERT_EQ(igor::readIbwFile(out + "/B0002.ibw", w), 0);
    EXPECT_EQ(w.values(), (std::vector<double>{0, 0.5, 1}));
    EXPECT_DOUBLE_EQ(w.xStep, one->samplingInterval() * 1000);
    EXPECT_TRUE(two->hasNoData());  // released after
    ASSERT_EQ(writeIgorBinaryFiles(out, {one.get()}, AdIgorFileType::wavePerChannel), 0);
    // Here _2 is the next free name of a one-channel record, whereas in A0001_2.ibw it is the
    // channel.
    EXPECT_TRUE(fs::exists(out + "/B0002_2.ibw"));

    // one packed experiment per record: a second export takes the next free name
    const std::string folder = path("igor/packed");
    ASSERT_EQ(writeIgorBinaryFiles(folder, {two.get()}, AdIgorFileType::packedPerRecord), 0);
    // The record's data was released by the earlier export, so it has to be loaded from the data
    // file again.
    ASSERT_EQ(writeIgorBinaryFiles(folder, {two.get()}, AdIgorFileType::packedPerRecord), 0);
    auto packedWaves = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<igor::Wave> waves;
        // The lambda returns a value, which rules out the ASSERT macros here.
        EXPECT_EQ(igor::readPackedWaves(bytes.data(), bytes.size(), waves), 0) << file;
        std::vector<std::string> names;
        for (const igor::Wave& x : waves)
            names.push_back(x.name);
        return names;
    };
    EXPECT_EQ(packedWaves(folder + "/A0001.pxp"), (std::vector<std::string>{"A0001_2", "A0001_1"}));
    EXPECT_TRUE(fs::exists(folder + "/A0001_2.pxp"));

    // one packed experiment of every record, under the chosen name with "pxp"
    std::ofstream(path("all.pxp")) << "taken";
    ASSERT_EQ(writeIgorBinaryFiles(path("all.txt"), {two.get(), one.get()}, AdIgorFileType::onePacked), 0);
    // Records keep the order of the selection, while the channels inside a record run from last to
    // first.
    EXPECT_EQ(packedWaves(path("all_2.pxp")), (std::vector<std::string>{"A0001_2", "A0001_1", "B0002"}));
    EXPECT_EQ(fileText(path("all.pxp")), "taken");
}

TEST_F(AdIgorExport, AFileThatCannotBeWrittenEndsTheExport)
{
    auto one = add("C0003", 1);
    std::ofstream(path("plain")) << "a file, not a folder";
    EXPECT_NE(writeIgorBinaryFiles(path("plain"), {one.get()}, AdIgorFileType::wavePerChannel), 0);
    // One packed file needs an existing parent folder, unlike the wave export above, which made
    // its own.
    EXPECT_NE(writeIgorBinaryFiles(path("missing/all.pxp"), {one.get()}, AdIgorFileType::onePacked), 0);
    // a record that cannot be loaded is passed over
    auto lost = add("D0004", 1);
    lost->fpos = 1 << 20;
    // The lost record stands first, so C0003.ibw shows that the export went on after it; the text
    // export answers the same fault with an error.
    ASSERT_EQ(writeIgorBinaryFiles(path("some"), {lost.get(), one.get()}, AdIgorFileType::wavePerChannel), 0);
    EXPECT_TRUE(fs::exists(path("some/C0003.ibw")));
    EXPECT_FALSE(fs::exists(path("some/D0004.ibw")));
}

}  // namespace
