/*
 * Packs a SeqImage into the ROI block of its image header, checks chosen bytes at fixed offsets,
 * and unpacks the block into a SeqImage to see which values survive. The helpers read the block
 * directly, so an error made the same way in packing and unpacking does not cancel out. Most of
 * the work is in the lossy cases: truncated rectangles, saturating or wrapping coordinates,
 * colours cut to their high bytes and short floats. The last test carries the block inside a whole
 * image header and through a data file.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "element/tests/ElOpTestSupport.h"
#include "SeqTestSupport.h"
#include "image/document/headerBytes.h"
#include "image/sequence/SeqImage.h"
#include "platform/byteOrder.h"

namespace {

using Block = std::array<std::uint8_t, BioImage::roiBlockSize>;

Block pack(SeqImage& seq, bool native)
{
    Block b;
    // The filler makes a byte that packing leaves alone read as 0xEE, so it cannot pass for a
    // packed zero.
    b.fill(0xEE);
    seq.packRoiBlock(b.data(), native);
    return b;
}

// The cast to a signed word keeps coordinates such as -1000 comparable as plain integers.
std::int16_t i16(const Block& b, int at, bool native) { return std::int16_t(kv::load16(b.data() + at, native)); }
float f32(const Block& b, int at, bool native) { return headerBytes::Reader{b.data(), native}.f32(at); }
// A value of an extended plot record, spread over two odd bytes.
std::int16_t spread(const Block& b, int at, bool native)
{
    // The even bytes between belong to the colours, so the value sits at at+1 and at+3. 40000 is
    // 0x9C40: in native order byte 187 holds 0x40 and byte 189 holds 0x9C, otherwise the two are
    // exchanged.
    return std::int16_t(native ? b[at + 1] | (b[at + 3] << 8) : (b[at + 1] << 8) | b[at + 3]);
}

} // namespace

TEST(RoiHeaderBlock, FieldsGoToTheirOffsetsAndReadBackInEitherByteOrder)
{
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "little-endian" : "big-endian");
        SeqImage seq;
        // The fractions and the negative height are deliberate: they show how a rectangle is
        // truncated and turned upright in the block.
        seq.rois().appendCopy(Roi(rectT<double>(10.7, 20.2, 30.9, -5)));
        Roi* later = seq.rois().appendCopy(Roi());
        later->setRect(rectT<double>(1, 1, 1, 1), 5, false, 10);  // nothing in effect at frame 0
        seq.raw1Plot->storedFrame = rectT<double>(40000, 5, 100, 50);
        seq.raw3Plot->storedFrame = rectT<double>(40000, 5, 100, 50);
        // 250 and 0.05 go through the short float of the extended record. 250 survives exactly,
        // while 0.05 becomes 51/1024. The raw1 limits below are full floats and come back
        // unchanged.
        seq.raw3Plot->rangeLow = 250;
        seq.raw3Plot->rangeHigh = 0.05;
        seq.raw1Plot->rangeLow = -1;
        seq.raw1Plot->rangeHigh = 2;
        *seq.roiColors.at(0) = RGBColor{0x1234, 0xABCD, 0xFF00};
        seq.timeWindowStart = 1.5;
        seq.timeWindowEnd = 7.25;
        seq.plotTimeUnit = -2;
        seq.roiIsOval = 1;
        seq.ignoreMaskedPixels = 1;
        seq.plotFlagA = 2;  // only a byte of exactly 1 sets its bit
        const Block b = pack(seq, native);

        EXPECT_EQ(i16(b, 0, native), 2);
        // Words run top, left, bottom, right. Origin and size are truncated before they are added:
        // left 10, right 10 + 30 = 40 (not 41 from 41.6), bottom 20, top 20 - 5 = 15. A ROI
        // without a shape at frame 0 is stored as a 1 by 1 square at -1000, and the ninth word is
        // the still empty third slot.
        const std::int16_t rects[] = {15, 10, 20, 40, -1000, -1000, -999, -999, 0};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(i16(b, 2 + 2 * i, native), rects[i]) << "word " << i;
        // The raw1 frame saturates at 162; the raw3 record (186) wraps.
        EXPECT_EQ(i16(b, 162, native), 5);
        EXPECT_EQ(i16(b, 164, native), 32767);
        EXPECT_EQ(i16(b, 168, native), 32767);
        // The raw3 record begins with left and then top, whereas the raw1 record begins with top.
        // 40000 wraps to -25536 and the right edge 40100 to -25436.
        EXPECT_EQ(spread(b, 186, native), std::int16_t(40000 - 65536));
        EXPECT_EQ(spread(b, 190, native), 5);
        EXPECT_EQ(spread(b, 194, native), std::int16_t(40100 - 65536));
        EXPECT_EQ(std::uint16_t(spread(b, 202, native)), 0x2003);
        EXPECT_EQ(std::uint16_t(spread(b, 206, native)), 51 * 32);
        // Colours keep their high bytes in the even bytes, whatever the order.
        EXPECT_EQ(b[186], 0x12);
        EXPECT_EQ(b[188], 0xAB);
        EXPECT_EQ(b[190], 0xFF);
        EXPECT_EQ(f32(b, 306, native), 1.5f);
        EXPECT_EQ(f32(b, 310, native), 7.25f);
        EXPECT_EQ(f32(b, 314, native), -1.0f);
        EXPECT_EQ(f32(b, 318, native), 2.0f);
        // The time unit is one signed byte, so -2 is 0xFE in both byte orders.
        EXPECT_EQ(b[346], 0xFE);
        // 0x02 says that the ROIs keep one shape over all frames. The other two bits come from
        // roiIsOval and ignoreMaskedPixels; plotFlagA adds none, as it is 2.
        EXPECT_EQ(b[347], 0x02 | 0x04 | 0x10);

        SeqImage back;
        ASSERT_EQ(back.unpackRoiBlock(b.data(), true, native), 0);
        ASSERT_EQ(back.rois().count(), 2);
        EXPECT_EQ(roiBoundsAtFrame(back.roiSet, 0, 0).o, (vec2<int>{10, 15}));
        EXPECT_EQ(roiBoundsAtFrame(back.roiSet, 0, 0).s, (vec2<int>{30, 5}));
        expectRect(back.rois().at(1)->elements.at(0)->rect, -1000, -1000, 1, 1);
        // Both edges saturated at 32767, so the width is lost and reads back as 0. In the raw3
        // frame both edges wrapped by the same amount, and its width of 100 survives.
        expectRect(back.raw1Plot->storedFrame, 32767, 5, 0, 50);
        expectRect(back.raw3Plot->storedFrame, 40000 - 65536, 5, 100, 50);
        EXPECT_EQ(back.raw3Plot->rangeLow, 250);
        EXPECT_EQ(back.raw3Plot->rangeHigh, 51.0 / 1024);
        EXPECT_EQ(back.raw1Plot->rangeLow, -1);
        // Only the high bytes fit beside the raw3 record, so 0x1234 returns as 0x1200.
        EXPECT_EQ(*back.roiColors.at(0), (RGBColor{0x1200, 0xAB00, 0xFF00}));
        EXPECT_EQ(back.timeWindowEnd, 7.25);
        EXPECT_EQ(back.plotTimeUnit, -2);
        EXPECT_EQ(back.roiIsOval, 1);
        EXPECT_EQ(back.ignoreMaskedPixels, 1);
        EXPECT_EQ(back.roiShapesUniform, 1);
        EXPECT_EQ(back.plotFlagA, 0);
    }
}

TEST(RoiHeaderBlock, AtMostTwentyRoisAndPerFrameShapesClearTheUniformBit)
{
    SeqImage seq;
    for (int i = 0; i < 25; ++i)
        seq.rois().appendCopy(Roi(rectT<double>(i, 2 * i, 3, 4)));
    Block b = pack(seq, true);
    EXPECT_EQ(i16(b, 0, true), 20);
    // A ROI takes four words, or 8 bytes, after the count word. Slot 19 is the last one; ROIs 20
    // to 24 are dropped.
    EXPECT_EQ(i16(b, 2 + 8 * 19 + 2, true), 19);  // left of ROI 19
    EXPECT_EQ(b[347] & 2, 2);
    SeqImage back;
    back.unpackRoiBlock(b.data(), true, true);
    ASSERT_EQ(back.rois().count(), 20);
    EXPECT_EQ(back.rois().at(19)->elements.at(0)->rect.o.y, 38);

    Roi& fourth = *seq.rois().at(3);
    // A second element from frame 4 on gives this ROI a shape that changes with the frame, which
    // the block can only report by clearing the bit.
    fourth.setElementAtFrame(new Roi::Element(&fourth, 4, rectT<double>(0, 0, 1, 1)), false, 10);
    b = pack(seq, true);
    EXPECT_EQ(b[347] & 2, 0);
    back.unpackRoiBlock(b.data(), true, true);
    EXPECT_EQ(back.roiShapesUniform, 0);
    // A count beyond 20 in a header is limited to 20.
    b[0] = 99;
    b[1] = 0;
    back.unpackRoiBlock(b.data(), true, true);
    // The same image has now been unpacked into three times and still holds 20 ROIs, so unpacking
    // replaces the list and does not append to it.
    EXPECT_EQ(back.rois().count(), 20);
}

TEST(RoiHeaderBlock, ShortFloatsKeepAboutThreeDigits)
{
    // Bit 15 is the sign, the bits from 5 up count 1024ths, bit 4 is the sign of the decimal
    // exponent and the bits below it are its size. 250 is 0.25 * 10^3: 256 * 32 + 3 = 0x2003. 1 is
    // 0.1 * 10^1, and 102.4 is cut to 102.
    const struct {
        double value;
        std::uint16_t word;
        double back;
    } cases[] = {{250, 0x2003, 250}, {0.05, 51 * 32, 51.0 / 1024}, {0.005, 16 | 1, 0}, {-3, 0x8000, -0.0},
                 {0, 0, 0},          {NAN, 0, 0},                {1, 102 * 32 + 1, 102.0 / 1024 * 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(encodeShortFloat(c.value), c.word) << c.value;
        const double v = decodeShortFloatValue(c.word);
        EXPECT_EQ(v, c.back) << c.value;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign that is left of -3 needs its own
        // check.
        EXPECT_EQ(std::signbit(v), std::signbit(c.back)) << c.value;
    }
    EXPECT_EQ(decodeShortFloatValue(0x2000 | 0x10 | 3), 0.0);  // a negative exponent reads as 0
}

TEST(RoiHeaderBlock, AZeroBlockGivesTheDefaultsAndAnEmptyTimeWindowOneSecond)
{
    for (bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "extended" : "plain");
        SeqImage seq;
        // The ROI is there to be removed: a count of zero must empty the list.
        seq.rois().appendCopy(Roi(rectT<double>(1, 1, 1, 1)));
        const Block zeros{};
        ASSERT_EQ(seq.unpackRoiBlock(zeros.data(), extended, true), 0);
        EXPECT_EQ(seq.rois().count(), 0);
        ASSERT_EQ(seq.roiColors.count(), 20);
        EXPECT_EQ(*seq.roiColors.at(1), (RGBColor{3171, 22199, 30340}));
        expectRect(seq.raw1Plot->storedFrame, 50, 50, 100, 150);
        expectRect(seq.raw2Plot->storedFrame, 60, 60, 100, 150);
        expectRect(seq.ratioPlot->storedFrame, 70, 70, 100, 150);
        expectRect(seq.sparsePlot->storedFrame, 80, 80, 70, 20);
        expectRect(seq.filePlot->storedFrame, 80, 80, 70, 20);
        EXPECT_EQ(seq.timeWindowStart, 0);
        // Start and end both zero give the default window of 0 to 10 s, unlike the equal but
        // nonzero times further down, which give 0 to 1 s.
        EXPECT_EQ(seq.timeWindowEnd, 10);
        EXPECT_EQ(seq.plotTimeUnit, 0);
        if (extended) {
            expectRect(seq.raw3Plot->storedFrame, 80, 80, 100, 150);
            expectRect(seq.ratioF2Plot->storedFrame, 100, 100, 100, 150);
            expectRect(seq.ratioF3F4Plot->storedFrame, 120, 120, 100, 150);
        } else {
            expectRect(seq.raw3Plot->storedFrame, 160, 500, 0, 0);  // kept
            // Without a record of its own this frame is placed from the ratio plot's: a third of
            // the width 100 to the right of 70, and half the height 150 below 70.
            expectRect(seq.ratioF2Plot->storedFrame, 70 + 100.0 / 3, 70 + 75, 100, 150);
        }
    }
    // A window of 5 to 5 s (and one that ends before it starts) reads back as 0 to 1 s.
    for (float end : {5.0f, 3.0f}) {
        SeqImage seq;
        Block b = pack(seq, true);
        headerBytes::Writer w{b.data(), true};
        w.f32(306, 5.0f);
        w.f32(310, end);
        seq.unpackRoiBlock(b.data(), true, true);
        EXPECT_EQ(seq.timeWindowStart, 0);
        EXPECT_EQ(seq.timeWindowEnd, 1);
    }
}

TEST(RoiHeaderBlock, APlainHeaderHoldsFullColoursAndNoExtraPlots)
{
    for (bool native : {true, false}) {
        SeqImage seq;
        seq.raw4Plot->storedFrame = rectT<double>(1, 2, 3, 4);
        Block b = pack(seq, native);
        // These are the bytes that the extended layout shares between colours and the raw3 record.
        // Read as plain, they are whole 16-bit colour words.
        kv::store16(b.data() + 186, 0x1234, native);
        kv::store16(b.data() + 188, 0x5678, native);
        kv::store16(b.data() + 190, 0x9ABC, native);
        SeqImage back;
        back.raw4Plot->storedFrame = rectT<double>(9, 9, 9, 9);
        back.unpackRoiBlock(b.data(), false, native);
        EXPECT_EQ(*back.roiColors.at(0), (RGBColor{0x1234, 0x5678, 0x9ABC}));
        // The block was packed with 1, 2, 3, 4 for this plot, so the untouched 9s show that a
        // plain read ignores the extra records.
        expectRect(back.raw4Plot->storedFrame, 9, 9, 9, 9);
    }
}

class SequenceHeader : public TempFolder {};

TEST_F(SequenceHeader, TheImageHeaderCarriesTheRoisThroughTheOwnDataFile)
{
    SeqImage out;
    ASSERT_EQ(out.setupFormat({1, 1}, 1, 16, 16, 1, 3, 1), 0);
    out.exp_time = 1700000000;
    out.rois().appendCopy(Roi(rectT<double>(2, 3, 4, 5)));
    out.rois().appendCopy(Roi(rectT<double>(6, 7, 8, 9)));
    out.timeWindowEnd = 4;
    out.roiIsOval = 1;
    out.raw2Plot->storedFrame = rectT<double>(300, 200, 120, 80);

    // The image header's flags word marks the extended layout.
    std::uint8_t header[BioImage::imageHeaderSize] = {};
    out.packImageHeader(header, true);
    EXPECT_EQ(header[10] & 2, 2);

    const std::string p = path("s.dts");
    touch(p);
    out.setFilePath(p);
    ASSERT_EQ(out.saveToDataFile(2), 0);
    SeqImage in;
    in.setFilePath(p);
    ASSERT_EQ(in.loadRecord(0, 0, false), 0);
    ASSERT_EQ(in.rois().count(), 2);
    EXPECT_EQ(roiBoundsAtFrame(in.roiSet, 1, 0).o, (vec2<int>{6, 7}));
    EXPECT_EQ(in.timeWindowEnd, 4);
    EXPECT_EQ(in.roiIsOval, 1);
    expectRect(in.raw2Plot->storedFrame, 300, 200, 120, 80);

    // A plain image keeps the block's bytes as they were read.
    BioImage plain(1);
    std::memset(plain.roiHeader, 0x5A, sizeof plain.roiHeader);
    plain.packImageHeader(header, true);
    EXPECT_EQ(header[270], 0x5A);
    // The block starts at byte 270 of the image header, so 617 is block offset 347, the flags
    // byte.
    EXPECT_EQ(header[617], 0x5A);
}
