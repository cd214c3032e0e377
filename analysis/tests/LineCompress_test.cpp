// The line-compressed image: the panel kernels, the row writer and the image
// built from a small sequence with its rows, texts and time list.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/frap/LineCompress.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "platform/status.h"

TEST(LineCompressKernels, MeansExtremesAndTheirEdges)
{
    // Rows of a 4 x 2 panel, compressed vertically (one value a row) and horizontally (one a column).
    const std::uint16_t px[8] = {10, 20, 30, 40, 5, 5, 5, 100};
    struct Case {
        const char* what;
        bool vertical, highest, lowest, underRange;
        std::int32_t n;
        std::uint16_t threshold;
        std::vector<std::uint16_t> expect;
    };
    const Case cases[] = {
        {"mean of each row", true, false, false, false, 1, 0, {25, 28}},
        {"mean of each column", false, false, false, false, 1, 0, {7, 12, 17, 70}},
        {"values equal to the threshold are left out", true, false, false, true, 1, 5, {25, 100}},
        {"every pixel under range gives 0", true, false, false, true, 1, 200, {0, 0}},
        {"the 2 highest", true, true, false, false, 2, 0, {35, 52}},
        {"the 2 lowest", true, false, true, false, 2, 0, {15, 5}},
        {"highest wins over lowest", true, true, true, false, 1, 0, {40, 100}},
        {"N above the pixel count: the mean of all", true, true, false, false, 9, 0, {25, 28}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> line(c.expect.size(), 7777);
        compressPanelToLine<std::uint16_t>(c.vertical, px, line.data(), 0, rectT<int>(0, 0, 4, 2), 4, c.threshold,
                                           c.highest, c.lowest, !c.highest && !c.lowest, c.underRange, nullptr, c.n);
        EXPECT_EQ(line, c.expect) << c.what;
    }
    // A masked row gives 0 with N = 1; a zero-width area writes nothing.
    const std::uint8_t mask[1] = {0x0f};
    std::vector<std::uint16_t> line(2, 9);
    compressPanelToLine<std::uint16_t>(true, px, line.data(), 0, rectT<int>(0, 0, 4, 2), 4, 0, true, false, false,
                                       false, mask, 1);
    EXPECT_EQ(line, (std::vector<std::uint16_t>{0, 100}));
    compressPanelToLine<std::uint16_t>(true, px, line.data(), 0, rectT<int>(1, 0, 0, 2), 4, 0, false, false, true,
                                       false, nullptr, 1);
    EXPECT_EQ(line, (std::vector<std::uint16_t>{0, 100}));
    // A float mean keeps its fraction.
    const float f[2] = {1, 2};
    float out = 0;
    compressPanelToLine<float>(true, f, &out, 0, rectT<int>(0, 0, 2, 1), 2, 0, false, false, true, false, nullptr, 1);
    EXPECT_FLOAT_EQ(out, 1.5f);
}

TEST(LineCompressKernels, RowWriterShiftsAndAverages)
{
    const std::uint8_t line[5] = {1, 2, 3, 4, 5};
    std::uint8_t row[5] = {9, 9, 9, 9, 9};
    writeLineToRow<std::uint8_t>(false, -2, row, 0, 5, 1, line, false, 1, nullptr);
    EXPECT_EQ(std::vector<int>(row, row + 5), (std::vector<int>{0, 0, 1, 2, 3}));
    writeLineToRow<std::uint8_t>(false, 7, row, 0, 5, 1, line, false, 1, nullptr);
    EXPECT_EQ(std::vector<int>(row, row + 5), (std::vector<int>(5, 0)));
    // Three lines summed without overflow, then divided with truncation.
    const std::uint8_t big[2] = {250, 1};
    std::uint8_t acc[2] = {};
    std::vector<double> sums(2, 0);
    for (int k = 0; k < 3; ++k)
        writeLineToRow<std::uint8_t>(false, 0, acc, 0, 2, 1, big, true, 3, sums.data());
    EXPECT_EQ(acc[0], 250);
    EXPECT_EQ(acc[1], 1);
    // A column of a 2-wide result.
    const std::int16_t col[3] = {-1, -2, -3};
    std::int16_t grid[6] = {};
    writeLineToRow<std::int16_t>(true, 1, grid, 1, 2, 3, col, false, 1, nullptr);
    EXPECT_EQ(std::vector<int>(grid, grid + 6), (std::vector<int>{0, -2, 0, -3, 0, 0}));
}

namespace {

// Three frames of 4 x 2 unsigned 16-bit pixels, frame f holding 10 f + column
// in row 0 and 100 + f in row 1, 250 ms apart.
struct Sequence {
    SeqImage seq;
    Sequence()
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU16, 4, 2, 1, 3, 1), 0);
        for (int f = 0; f < 3; ++f) {
            *seq.frameTimeEntry(f) = 250 * f;
            auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
            for (int x = 0; x < 4; ++x) {
                p[x] = std::uint16_t(10 * f + x);
                p[4 + x] = std::uint16_t(100 + f);
            }
        }
        seq.dataIdString("lineA", false);
    }
    std::vector<double> pixels(BioImage& im)
    {
        const rectT<int> r = im.subRect(0);
        std::vector<double> v;
        const void* p = im.frameData(0, 0, 0, 0);
        visitPixels(im.pixelType_(), p, [&](auto* t) {
            for (int i = 0; i < r.s.x * r.s.y; ++i)
                v.push_back(double(t[i]));
        });
        return v;
    }
};

} // namespace

TEST(LineCompressedImage, RowsTextsAndTimes)
{
    dialogtesting::installDialogHosts();
    Sequence s;
    LineCompressOptions o;
    o.highest = false;
    o.average = true;
    BioImage* made = nullptr;
    heapT<double> times;
    ASSERT_EQ(createLineCompressedImage(s.seq, &made, o, 0, -1, -1, &times, 3), 0);
    ASSERT_NE(made, nullptr);
    // Row 0: the mean of the three frames' lines; rows 1-3 the frames (column means, truncated).
    EXPECT_EQ(s.pixels(*made), (std::vector<double>{55, 55, 56, 56, 50, 50, 51, 51, 55, 56, 56, 57, 61, 61, 62, 62}));
    EXPECT_EQ(made->dataId(), "lineA");
    EXPECT_EQ(std::string(made->comment),
              std::string("line compressed image of lineA; area: whole frame; direction: horizontal; algorhythm: average"));
    EXPECT_EQ(made->title, "lineA compress");
    ASSERT_EQ(times.count(), 4);
    EXPECT_EQ(std::vector<double>(times.data(), times.data() + 4), (std::vector<double>{0, 0, 250, 500}));

    // The second channel shown, a vertical line over the active ROI, the highest pixel.
    Sequence two;
    ASSERT_EQ(two.seq.setupFormat({1, 1}, kPixelU16, 4, 2, 2, 3, 1), 0);
    for (int f = 0; f < 3; ++f) {
        auto* p = static_cast<std::uint16_t*>(two.seq.frameData(f, 1, 0, 0));
        for (int i = 0; i < 8; ++i)
            p[i] = std::uint16_t(f * 8 + i);
    }
    two.seq.setDisplayMode(2, false);
    two.seq.rois().plist.appendCopy(new Roi(rectT<double>(1, 0, 2, 2)));
    two.seq.roiSet.activeRoi = 0;
    o = LineCompressOptions();
    o.useActiveRoi = o.vertical = true;
    ASSERT_EQ(createLineCompressedImage(two.seq, &made, o, -1, 1, 2, nullptr, 1), 0);
    // Columns are frames 1 and 2: the larger of columns 1 and 2 in each row.
    EXPECT_EQ(two.pixels(*made), (std::vector<double>{10, 18, 14, 22}));
    EXPECT_EQ(made->dataId(), "F2-lineA");
    EXPECT_EQ(made->title, "lineA compress(F2)");
    EXPECT_NE(std::string(made->comment).find("line compressed image of lineA; (F2); area: active ROI only; direction: "
                                          "vertical; algorhythm: highest"),
              std::string::npos);
}

TEST(LineCompressedImage, RatioModeZeroWritesTheCorrectedLineAsFloat)
{
    dialogtesting::installDialogHosts();
    Sequence s;
    s.seq.fixedBackgroundOn = 1;
    s.seq.backgroundValues[0] = 5;
    LineCompressOptions o;
    o.highest = false;
    o.ratioToFbase = true;
    BioImage* made = nullptr;
    ASSERT_EQ(createLineCompressedImage(s.seq, &made, o, -1, 0, 0, nullptr, 1), 0);
    EXPECT_EQ(made->pixelType_(), kPixelFloat);
    EXPECT_EQ(s.pixels(*made), (std::vector<double>{45, 45, 46, 46}));
    const std::string comment = std::string(made->comment);
    EXPECT_EQ(comment.rfind("(ratio: not divided F"), comment.size() - 21) << comment;
}
