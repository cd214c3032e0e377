// Text and plain binary export: layouts, sizes and the display-mode rule.
#include <gtest/gtest.h>

#include "formats/tests/writerTestSupport.h"
#include "formats/textBinaryExport.h"
#include "foundation/fileT.h"
#include "platform/status.h"
#include "platform/url.h"

// Every row goes to the same path, and each is checked for its exact size, so bytes left by a
// longer earlier output would show: the last row expects 64 bytes where the one before it wrote
// 600.
TEST(TextBinaryExport, LayoutsOfTextAndBinary)
{
    const std::string dir = outputFolder("text");
    struct Case {
        int type, width, height, frames;
        bool text;
        std::vector<double> values;  // of frame 0
        // Text has tabs between the pixels of a row and a newline after each row, the last
        // included. Floats take six decimals, so 0.5 and -2 give 8 + 1 + 9 + 1 = 19 bytes.
        std::string expectText;
        std::size_t expectBytes;
    };
    const Case cases[] = {
        {1, 2, 2, 1, true, {1, 2, 3, 4}, "1\t2\n3\t4\n", 8},
        {3, 2, 1, 1, true, {-5, 300}, "-5\t300\n", 7},
        {7, 3, 1, 1, true, {-1, 0, 127}, "-1\t0\t127\n", 9},
        {2, 1, 2, 1, true, {65535, 7}, "65535\n7\n", 8},
        {6, 2, 1, 1, true, {0.5, -2}, "0.500000\t-2.000000\n", 19},
        {2, 10, 10, 3, false, {}, "", 600},
        {6, 4, 2, 2, false, {}, "", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.text ? " text" : " binary"));
        BioImage im(c.type);
        // Binary rows leave values empty and fall back to f * 10 + k, which tells frames apart:
        // frame 2, pixel 13 holds 33.
        fillImage(im, c.type, c.width, c.height, 1, c.frames, 1, [&](int f, int, int, int k) {
            return f == 0 && !c.values.empty() ? c.values[std::size_t(k)] : double(f * 10 + k);
        });
        const std::string path = dir + "/out";
        fileT target(kv::fileUrl(path));
        int dataType = 0;
        ASSERT_EQ(exportTextOrBinary(im, target, c.text, 0, c.frames - 1, &dataType, false), 0);
        EXPECT_EQ(dataType, c.type);
        const std::vector<unsigned char> b = kdtest::readFileBytes(path);
        EXPECT_EQ(b.size(), c.expectBytes);
        if (c.text)
            EXPECT_EQ(std::string(b.begin(), b.end()), c.expectText);
        else if (c.type == 2)
            EXPECT_EQ(le16(b, 200 * 2 + 2 * 13), 2 * 10 + 13);  // frame 2, pixel 13, little-endian
    }
}

// The target is filled beforehand so that the test can tell a refusal made before the file is
// touched from one that has already emptied it.
TEST(TextBinaryExport, ADisplayModeWithoutValuesWritesNothing)
{
    const std::string dir = outputFolder("textmode");
    BioImage im(2);
    fillImage(im, 2, 2, 2, 2, 1, 1, [](int, int, int, int k) { return k; });
    im.displayMode_ = 8;  // the colour merge shows no single value per pixel
    const std::string path = dir + "/out.txt";
    kdtest::writeFileBytes(path, {'k', 'e', 'p', 't'});
    fileT target(kv::fileUrl(path));
    int dataType = 0;
    EXPECT_EQ(exportTextOrBinary(im, target, true, 0, 0, &dataType, false), 266);
    EXPECT_EQ(lastErrorMessage(), "Display mode should be \"Raw\",\"F1\",\"F2\"..,\"Ratio\",\"Merge\"  modes");
    EXPECT_EQ(kdtest::readFileBytes(path), (std::vector<unsigned char>{'k', 'e', 'p', 't'}));
}
