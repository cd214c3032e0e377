#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "image/document/BioImage.h"
#include "image/sequence/SeqImageIgor.h"
#include "plot/graph/igorExport.h"

namespace {

// An Igor Pro that records what it is told.
struct RecordingIgor : igor::CommandChannel {
    bool available() const override { return true; }
    int doScript(const std::string& command) override
    {
        sent.push_back(command);
        return failAt == int(sent.size()) ? 256 : 0;
    }
    std::vector<std::string> sent;
    int failAt = 0;
};

struct Igor : ::testing::Test {
    void SetUp() override { igor::setChannel(&rec); }
    void TearDown() override { igor::setChannel(nullptr); }
    RecordingIgor rec;
};

} // namespace

TEST_F(Igor, PlotWindowNamesComeFromTheDataIdOrTheWindowTitle)
{
    BioImage im(1);
    im.dataIdString("A123456789XYZ", false);
    EXPECT_EQ(seqPlotIgorWindowName(im, "raw1"), "A123456789_raw1");
    BioImage untitled(1);
    untitled.title = "cell 2";
    EXPECT_EQ(seqPlotIgorWindowName(untitled, "ratioF2"), "cell_2_ratioF2");
}

TEST_F(Igor, CommentsAreSplitIntoTextBoxesAndCannotEndTheLiteral)
{
    struct Case {
        std::string comment, body;
    } cases[] = {
        {"a,b", "a\\rb"},
        {"x \"p,q\" y", "x 'p,q' y"},
        {"tab\tline\nend", "tab\\rline\\nend"},
        {"say \"hi\\\"; Beep", "say 'hi\\\\'; Beep"},
    };
    for (const Case& c : cases) {
        const auto commands = igorCommentCommands(c.comment, 12, std::nullopt);
        ASSERT_EQ(commands.size(), 1u) << c.comment;
        EXPECT_EQ(commands[0], "Textbox/F=0/A=LT/X=60.00/Y=8.00/B=0 \"\\Z12" + c.body + "\"") << c.comment;
    }

    // 1000 characters: three boxes, each one line lower.
    const auto three = igorCommentCommands(std::string(1000, 'c'), 12, vec2<double>{10, 20});
    ASSERT_EQ(three.size(), 3u);
    EXPECT_NE(three[0].find("/X=10.00/Y=20.00/"), std::string::npos);
    EXPECT_NE(three[1].find("/Y=22.16/"), std::string::npos);
    EXPECT_NE(three[2].find("/Y=24.32/"), std::string::npos);
    EXPECT_TRUE(igorCommentCommands("", 12, std::nullopt).empty());
}

TEST_F(Igor, TheColourIndexWaveHoldsAllRedsThenGreensThenBlues)
{
    std::array<RGBColor, 256> table{};
    for (int j = 0; j < 256; ++j)
        table[std::size_t(j)] = {std::uint16_t(j), std::uint16_t(1000 + j), std::uint16_t(2000 + j)};
    const IgorColorIndexWave w = igorColorIndexWave(table, 0, 512);
    ASSERT_EQ(w.points.size(), 768u);
    EXPECT_EQ(w.points[5], 5);
    EXPECT_EQ(w.points[256 + 5], 1005);
    EXPECT_EQ(w.points[767], 2255);
    EXPECT_EQ(w.delta, 2.0);
    EXPECT_EQ(w.offset, 2.0);
    EXPECT_FALSE(w.fullScale);
    EXPECT_TRUE(igorColorIndexWave(table, 10, 522).fullScale);
    EXPECT_EQ(igorColorIndexCommand("img"), "Redimension/N=(256,3) img_lut;ModifyImage 'img' cindex='img_lut'");
}

TEST(IgorAbsent, PicturesAnswerNotFound)
{
    EXPECT_EQ(exportLayoutToIgor("pict", {1, 2, 3}), 266);
}

TEST_F(Igor, APictureGoesThroughAUniqueTemporaryFileThatIsRemoved)
{
    ASSERT_EQ(exportLayoutToIgor("my pict", {1, 2, 3}), 0);
    ASSERT_EQ(rec.sent.size(), 1u);
    const std::string& c = rec.sent[0];
    EXPECT_EQ(c.rfind("LoadPICT /Q/O \"", 0), 0u);
    EXPECT_NE(c.find("\", my_pict"), std::string::npos);
    EXPECT_EQ(c.find("temp.pdf"), std::string::npos);
    const std::string path = c.substr(15, c.find('"', 15) - 15);
    EXPECT_FALSE(std::filesystem::exists(path));
}
