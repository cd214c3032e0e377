/*
 * Checks the command text that image and plot exports send to Igor Pro, with no Igor running. The
 * fixture installs a channel that records commands and can be told to fail at one of them, and the
 * tests compare the recorded text. Where an export needs an answer from Igor or hands over wave
 * data, the test replaces a global function (igorCommandWithReply, igorWaveTransfer) with its own.
 * These replacements refer to local variables, so they are swapped out again before the test ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageIgor.h"
#include "image/sequence/SeqImagePrefs.h"
#include "plot/graph/igorExport.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "image/tests/KeptState.h"

namespace {

// An Igor Pro that records what it is told.
struct RecordingIgor : igor::CommandChannel {
    bool available() const override { return true; }
    int doScript(const std::string& command) override
    {
        sent.push_back(command);
        // failAt counts from 1, since the command is stored before the comparison; 0 therefore
        // fails nothing. Clearing sent starts the count again.
        if (failAt != int(sent.size()))
            return 0;
        // With a text set, the failure code comes from storePendingText, so that the exporter can
        // tell failures apart by their text.
        return failText.empty() ? 256 : storePendingText(failText);
    }
    std::vector<std::string> sent;
    int failAt = 0;
    std::string failText;
};

struct Igor : ::testing::Test {
    void SetUp() override { igor::setChannel(&rec); }
    // The recorder dies with the fixture, so the global pointer is cleared first.
    void TearDown() override { igor::setChannel(nullptr); }
    RecordingIgor rec;
};

} // namespace

TEST_F(Igor, PlotWindowNamesComeFromTheDataIdOrTheWindowTitle)
{
    BioImage im(1);
    im.dataIdString("A123456789XYZ", false);
    // Only the first ten characters of the id are used, so XYZ is dropped.
    EXPECT_EQ(seqPlotIgorWindowName(im, "raw1"), "A123456789_raw1");
    BioImage untitled(1);
    untitled.title = "cell 2";
    // Without a data id the window title serves, with its space made an underscore.
    EXPECT_EQ(seqPlotIgorWindowName(untitled, "ratioF2"), "cell_2_ratioF2");
}

TEST_F(Igor, CommentsAreSplitIntoTextBoxesAndCannotEndTheLiteral)
{
    // A comma outside quotes starts a new line, while one inside quotes stays. Double quotes turn
    // into single ones and backslashes are doubled. In the last case the text after the quote and
    // backslash thus stays inside the literal, and Beep is never run as a command.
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
    // The given position applies to the first box. At size 12 the step is 2.16, so the boxes lie
    // at 20, 22.16 and 24.32.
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
    // Entry 767 is 2 * 256 + 255, the last blue, 2000 + 255.
    EXPECT_EQ(w.points[767], 2255);
    // The range of 512 is divided among 256 colours, 2 for each.
    EXPECT_EQ(w.delta, 2.0);
    EXPECT_EQ(w.offset, 2.0);
    EXPECT_FALSE(w.fullScale);
    EXPECT_TRUE(igorColorIndexWave(table, 10, 522).fullScale);
    // Igor stores a matrix column by column, so the flat 768 points become the red, green and blue
    // columns without being moved.
    EXPECT_EQ(igorColorIndexCommand("img"), "Redimension/N=(256,3) img_lut;ModifyImage 'img' cindex='img_lut'");
}

TEST(IgorAbsent, PicturesAnswerNotFound)
{
    // No fixture is used here, so no channel is installed.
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
    // The file is named in Igor's colon form; it is gone afterwards.
    std::string path = "/" + c.substr(15, c.find('"', 15) - 15);
    std::replace(path.begin(), path.end(), ':', '/');
    EXPECT_NE(path.find(kv::userTemporaryFolder()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Igor, PicturesArePlacedOnANamedLayoutOrAppendedToTheFrontOne)
{
    const rectT<double> box = igorLayoutBox(rectT<double>(0, 0, 1200, 400), std::nullopt);
    // 1200 by 400 gives 300 by 100, and the height is raised to 200. The numbers are left, top,
    // right, bottom: 36 + 300 = 336 and 36 + 200 = 236.
    EXPECT_EQ(igorBoxText(box), "(36,36,336,236)");  // a quarter, at least 200
    EXPECT_EQ(igorBoxText(igorLayoutBox(rectT<double>(0, 0, 10, 10), vec2<double>{10, 10})), "(50,64,250,264)");

    const std::string layout = "L1";
    ASSERT_EQ(exportLayoutToIgor("pict", {1}, true, &layout, &box), 0);
    ASSERT_EQ(rec.sent.size(), 2u);
    EXPECT_EQ(rec.sent[1], "Layout /C=1 pict(36,36,336,236)/O=8/F=0 as \"L1\";DoWindow/C L1");

    // With no layout open, appending fails with Igor's text and a new layout is made.
    rec.sent.clear();
    // Command 1 loads the picture, so the second one, the append, is the one that fails.
    rec.failAt = 2;
    rec.failText = "there are no page layouts";
    ASSERT_EQ(exportLayoutToIgor("pict", {1}, true, nullptr, &box), 0);
    ASSERT_EQ(rec.sent.size(), 3u);
    EXPECT_EQ(rec.sent[1], "AppendToLayout pict(36,36,336,236)/O=8/F=0");
    EXPECT_EQ(rec.sent[2], "Layout /C=1 pict(36,36,336,236)/O=8/F=0");
    // Any other failure is the answer.
    rec.sent.clear();
    rec.failText = "out of memory";
    // failAt is still 2, so the append fails again, but with another text. No new layout is tried,
    // and the recorder stays at two commands.
    EXPECT_EQ(exportLayoutToIgor("pict", {1}, true, nullptr, &box), 266);
    EXPECT_EQ(rec.sent.size(), 2u);
}

TEST_F(Igor, WindowRectanglesComeFromIgorsAnswers)
{
    std::vector<std::string> replies, asked;
    const kdtest::KeptValue keptReply{igorCommandWithReply};
    igorCommandWithReply = [&](const std::string& c, std::string& reply) {
        asked.push_back(c);
        // Replies are handed out by call number, and a call beyond the list gets an empty one.
        // Clearing asked starts again at the first reply.
        reply = asked.size() <= replies.size() ? replies[asked.size() - 1] : std::string();
        return 0;
    };
    rectT<double> r;
    // The size is 300 - 100 = 200 by 200 - 50 = 150. The origin adds the third answer to the last
    // two numbers: 100 + 10 = 110 and 50 + 20 = 70.
    replies = {"A1_raw1", "300 200 100 50", "10 20"};
    ASSERT_EQ(igorWindowRect("A1_raw1", r), 0);
    EXPECT_EQ(asked[0], "fprintf 0,\"%s\", WinList(\"A1_raw1\",\"\",\"WIN:1\")");
    EXPECT_EQ(rec.sent[0], "GetWindow A1_raw1, gsize");
    EXPECT_EQ(r.o.x, 110);
    EXPECT_EQ(r.o.y, 70);
    EXPECT_EQ(r.s.x, 200);
    EXPECT_EQ(r.s.y, 150);
    // A window Igor does not list, or too short an answer.
    asked.clear();
    replies = {""};
    EXPECT_EQ(igorWindowRect("A1_raw1", r), 256);
    asked.clear();
    replies = {"A1_raw1", "1 2 3"};
    EXPECT_EQ(igorWindowRect("A1_raw1", r), 256);
    // The replacement above refers to the local lists, so one without captures takes its place
    // before they go.
    igorCommandWithReply = [](const std::string& c, std::string& reply) {
        reply.clear();
        return igor::send(c);
    };
}

TEST_F(Igor, LabelsAndPathsAreWrittenForIgor)
{
    ASSERT_EQ(igorInfoTextbox("cell \"2\"", std::nullopt), 0);
    // Here double quotes are escaped with a backslash, not turned into single quotes as in the
    // comment boxes.
    EXPECT_EQ(rec.sent[0], "Textbox/F=0/A=LB/X=77.000000/y=94.000000 \"\\Z20\\f01cell \\\"2\\\"\"");
    EXPECT_EQ(pathTextOfFile("/tmp/a b/c.pdf", ':'), "tmp:a b:c.pdf");
    EXPECT_EQ(pathTextOfFile("/tmp/c.pdf", '/'), "/tmp/c.pdf");

    PageArrangement a;
    defaultIgorPageLayout(a);
    EXPECT_EQ(a.rects[4].o.x, 0.1);
    EXPECT_EQ(a.rects[4].s.y, 0.15);
    EXPECT_EQ(a.rects[7].o.y, 0.08);
    EXPECT_EQ(a.rects[7].s.x, 0.35);
    EXPECT_EQ(a.trailingA, 1);
}

TEST_F(Igor, ChannelGraphsGoOnePerPanelDownTheNamedLayout)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, 8, 8, 3, 1, 1), 0);
    std::vector<std::string> graphs;
    const kdtest::KeptValue keptTransfer{igorWaveTransfer};
    igorWaveTransfer.image = [&](SeqImage&, int, bool, bool, const std::string&, const std::string& graph) {
        graphs.push_back(graph);
        return 0;
    };
    igorWaveTransfer.colorWave = [](const std::string&, const IgorColorIndexWave& w) {
        // A colour wave that is not 256 by 3 is refused, which would make the whole export fail.
        return w.points.size() == 768 ? 0 : 256;
    };
    const std::string layout = "L1";
    ASSERT_EQ(exportGraphsToIgorLayout(seq, true, &layout, false, false, false, false, "cell", std::nullopt), 0);
    // The first panel has no number; the others count from 2.
    EXPECT_EQ(graphs, (std::vector<std::string>{"cell_grph", "cell_grph_2", "cell_grph_3"}));
    std::vector<std::string> placing;
    for (const std::string& c : rec.sent)
        if (c.rfind("Layout", 0) == 0 || c.rfind("AppendToLayout", 0) == 0 || c.rfind("DoWindow", 0) == 0)
            placing.push_back(c);
    // The panels are 200 high and stacked from 36 down, each starting where the one above ends.
    // The first creates and names the layout; the later ones are appended, and the layout is
    // brought to the front again.
    EXPECT_EQ(placing, (std::vector<std::string>{
                           "Layout /C=1 cell_grph(36,36,236,236) as \"L1\";DoWindow/C L1",
                           "AppendToLayout cell_grph_2(36,236,236,436)/F=0",
                           "DoWindow /F L1",
                           "AppendToLayout cell_grph_3(36,436,236,636)/F=0",
                           "DoWindow /F L1",
                       }));

    // A raw stack of several channels is not sent; nor is a picture that cannot be made.
    rec.sent.clear();
    EXPECT_EQ(exportGraphsToIgorLayout(seq, true, &layout, false, false, false, true, "cell", std::nullopt), 270);
    EXPECT_EQ(exportGraphsToIgorLayout(seq, true, &layout, true, false, false, false, "cell", std::nullopt), 256);
    // Both refusals come before a command is sent, so Igor is not left with half an export.
    EXPECT_TRUE(rec.sent.empty());
    // The image function holds a reference to the local graphs list, so the default transfer is
    // put back.
    igorWaveTransfer = IgorWaveTransfer{};
}
