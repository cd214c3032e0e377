/*
 * Checks how outline text becomes polygons, first line by line through parseOutlineLine, then as
 * whole files through readCellposeOutlines. Results are turned into plain vectors, so a table row
 * can state the polygons it wants. The file tests write exact bytes into a temporary folder and
 * read them back, and a log sink installed around the failing reads catches their messages.
 */
#include "analysis/cellposeOutlines.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "platform/testing/kdtest.h"

namespace {

using Polygon = std::vector<vec2<int>>;

std::vector<Polygon> polygonsOf(const refsT<listT<vec2<int>>>& list)
{
    std::vector<Polygon> out;
    for (std::int64_t i = 0; i < list.count(); ++i) {
        const listT<vec2<int>>& p = list[i];
        out.emplace_back(p.data(), p.data() + p.count());
    }
    return out;
}

std::vector<Polygon> parse(std::string_view line, vec2<int> binning = {1, 1})
{
    refsT<listT<vec2<int>>> list;
    parseOutlineLine(line, binning, list);
    return polygonsOf(list);
}

TEST(OutlineLine, IntegersSeparatedByPunctuationInPairs)
{
    struct Case {
        const char* line;
        std::vector<Polygon> want;
    } cases[] = {
        {"1,2,3,4,5,6", {{{1, 2}, {3, 4}, {5, 6}}}},
        {"1,2,3,4,5,6,7", {{{1, 2}, {3, 4}, {5, 6}}}},     // a last x without its y
        {"-1,-2;3:4/(5)[6]", {{{1, 2}, {3, 4}, {5, 6}}}},  // minus signs are punctuation
        {"1,2,3,4", {}},                                   // two points: no polygon
        {"1,2,3,4,5,6 7,8", {{{1, 2}, {3, 4}, {5, 6}}}},   // a space ends the line
        {"1,2,3,4 5,6", {}},
        {"10\xE3\x80\x81" "20\xE2\x80\x94" "30,40,50,60", {{{10, 20}, {30, 40}, {50, 60}}}},  // CJK comma, em dash
        {"1,2,3,4,5,6,x,8,9,10", {{{1, 2}, {3, 4}, {5, 6}}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.line), c.want) << c.line;
}

TEST(OutlineLine, ScaledByBinningWithoutOverflow)
{
    EXPECT_EQ(parse("1,2,3,4,5,6", {2, 3}), (std::vector<Polygon>{{{2, 6}, {6, 12}, {10, 18}}}));
    // 99999999999 and 3000000000 do not fit an int, and both x values end at 2147483647 even with
    // the factor 4. The third point shows ordinary scaling, 1 * 4 = 4.
    EXPECT_EQ(parse("99999999999,1,3000000000,2,1,1", {4, 1}),
              (std::vector<Polygon>{{{2147483647, 1}, {2147483647, 2}, {4, 1}}}));
}

struct OutlineFile : ::testing::Test {
    kdtest::TempFolder temp;
    // Built from temp, so it must stay declared after it.
    std::filesystem::path path = temp.dir() / "outlines.txt";
    void write(const std::string& bytes)
    {
        // Binary mode keeps \r and \n as given. The temporary stream closes at the end of the
        // statement, so the file is complete before it is read.
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

struct Collector : kv::log::Sink {
    std::string text;
    void write(std::string_view t) override { text += t; }
};

TEST_F(OutlineFile, EveryLineTerminatorEndsALine)
{
    write("\xEF\xBB\xBF" "1,1,2,2,3,3\r\n4,4,5,5\r6,6,7,7,8,8\n9,9,1,2,3,4\xE2\x80\xA8" "5,5,6,6,7,7");
    auto list = readCellposeOutlines({2, 1}, path.string());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(polygonsOf(*list), (std::vector<Polygon>{{{2, 1}, {4, 2}, {6, 3}},
                                                       {{12, 6}, {14, 7}, {16, 8}},
                                                       {{18, 9}, {2, 2}, {6, 4}},
                                                       {{10, 5}, {12, 6}, {14, 7}}}));
    EXPECT_EQ(list->plist.increaseNumForExpansion, 100);
    EXPECT_EQ((*list)[0].increaseNumForExpansion, 1000);

    write("");
    EXPECT_EQ(readCellposeOutlines({1, 1}, path.string())->count(), 0);
}

TEST_F(OutlineFile, UnreadableFilesGiveAnEmptyListAndALogLine)
{
    Collector log;
    kv::log::Sink* previous = kv::log::setSink(&log);
    auto missing = readCellposeOutlines({1, 1}, (path.parent_path() / "no such outlines.txt").string());
    // The first line alone would give a polygon, but the bytes in the second make the whole file
    // yield nothing.
    write("1,2,3,4,5,6\n\xFF\xFE,1,2\n");
    auto notText = readCellposeOutlines({1, 1}, path.string());
    auto directory = readCellposeOutlines({1, 1}, path.parent_path().string());
    // Put back before the checks, because log ends with this test and must not remain the sink.
    kv::log::setSink(previous);

    EXPECT_EQ(missing->count(), 0);
    EXPECT_EQ(notText->count(), 0);
    EXPECT_EQ(directory->count(), 0);
    EXPECT_NE(log.text.find("Outline file can not be read: " + (path.parent_path() / "no such outlines.txt").string()),
              std::string::npos)
        << log.text;
    EXPECT_NE(log.text.find("Outline file is not UTF-8 text: " + path.string()), std::string::npos) << log.text;
    // The newline matters: the missing file's path begins with this folder, so without it that
    // file's message would match too.
    EXPECT_NE(log.text.find("Outline file can not be read: " + path.parent_path().string() + "\n"), std::string::npos)
        << log.text;
}

}  // namespace
