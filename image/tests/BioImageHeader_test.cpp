/*
 * Packs BioImage objects into header records, reads them into other images and checks what comes
 * back, in both byte orders. One helper fills a source image with unusual values and another
 * compares two images field by field, so a round trip passes only if the compared fields survive.
 * Other tests overwrite bytes of a packed record at fixed offsets before reading it, which ties
 * them to the record layout. They check that bad values are repaired, or that the record is
 * refused with a status. The last test reads pseudo-random records and checks that the accepted
 * ones respect the basic ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image/document/BioImage.h"
#include "platform/status.h"

namespace {

// An image whose header fields all differ from the defaults.
void configure(BioImage& im)
{
    // Binning 2 x 1, type 2, 64 x 32 pixels, 2 wavelengths, 6 frames, 3 planes. The values set
    // below must stay within what the reader accepts, or they would come back repaired and fail
    // the comparison: frame 4 and an average of 3 both fit the 6 frames, and the 8 x 8 rectangle
    // at (4, 4) fits the frame.
    im.setupFormat({2, 1}, 2, 64, 32, 2, 6, 3);
    im.subRects.appendCopy(rectT<int>(4, 4, 8, 8));
    im.expFlags = Fura2Exp::expDark | Fura2Exp::expExtra2;
    im.exposureTicks = 40;
    im.frameIntervalTicks = 55;
    im.sourceType = 18;
    // Two markers far apart, so a copy that stops before index 107 is caught by the comparison of
    // the whole block.
    im.acqParams[0] = 0xAB;
    im.acqParams[107] = 0xCD;
    im.roiHeader[0] = 7;
    im.calciumParams[23] = 9;
    im.fixedBackgroundOn = 1;
    *im.backgroundValues.at(0) = 12.5;
    *im.backgroundValues.at(1) = -3;
    im.frameBackgroundOn = 1;
    im.headerFlag2 = 1;
    im.channelSwitches[1] = 0;
    im.rotationDegrees = 12.5f;
    im.zoomPercent = 150;
    im.aspectPercent = 80;
    im.windowFrame = rectT<double>(10, 20, 300, 200);
    im.scrollOrigin[0] = 3;
    // The negative element is the one expectSame compares, so its sign has to survive the record.
    im.scrollOrigin[1] = -4;
    im.timeOffset = 2.25f;
    im.currentFrame = 4;
    im.averageCount = 3;
    im.zStepUm = 0.5f;
    im.channel2Offset = {2, -3};
    im.displayFilter = 8;
    im.displayFilterSize = 7;
    im.bleedThroughOn = 1;
    // Multiples of a quarter, 0 to 2.75, are exact in binary floating point, so they can be
    // compared with EXPECT_EQ whether they are stored as float or double.
    for (int i = 0; i < 12; ++i)
        *im.bleedThroughParams.at(i) = 0.25 * i;
    // Radii up to 31 come back unchanged; ReadingClampsAndRepairsFields shows that 33 is replaced
    // by 1.
    im.outlierFilters[0] = {3, 1.5f};
    im.outlierFilters[1] = {17, 2.0f};
    im.outlierFilters[2] = {31, 0.75f};
    im.sparseMarksOn = 0;
    im.sparseMarkSize = 9;
    im.sparseMarkLineWidth = 2;
    im.plotWindowShown = 0;
    // Copies exactly ten characters, without a terminating zero.
    std::memcpy(im.linkedAdId_, "AD12345678", 10);
    im.scaleBar.pixelSizeUm = 0.125f;
    im.exp_time_subsec = 1234;
    im.displayRanges[0].setDisplayRange(100, 2000);
    im.displayRanges[1].setDisplayRange(5, 60000);
    im.displayRanges[1].lutIndex = 8005;
    im.displayRanges[5].setDisplayRange(0.5, 2.5);
    im.displayRanges[6].setDisplayRange(1, 3);
    im.displayRanges[6].inverted = true;
    im.displayRanges[3].setDisplayRange(16, 64);
}

// Compares with exact equality, floats included, which works because the values given in configure
// are exactly representable. The parameter blocks are compared whole, so bytes that configure
// never set must match too. A field newly added to the header needs a line here and a distinct
// value in configure, or its loss goes unnoticed.
void expectSame(const BioImage& a, const BioImage& b)
{
    EXPECT_EQ(a.pixelType_(), b.pixelType_());
    EXPECT_EQ(a.expFlags, b.expFlags);
    EXPECT_EQ(a.wavelengthCount, b.wavelengthCount);
    EXPECT_EQ(a.planeCount, b.planeCount);
    EXPECT_EQ(a.firstF2, b.firstF2);
    EXPECT_EQ(a.lastF2, b.lastF2);
    EXPECT_EQ(a.binning.x, b.binning.x);
    EXPECT_EQ(a.sensorRect.s.x, b.sensorRect.s.x);
    // Ends this helper when the counts differ, before the loop could index past the shorter list.
    // An ASSERT leaves only the function it stands in, so the calling test goes on.
    ASSERT_EQ(a.subRects.count(), b.subRects.count());
    for (std::int64_t i = 0; i < a.subRects.count(); ++i) {
        EXPECT_EQ(a.subRects.at(i)->o.x, b.subRects.at(i)->o.x);
        EXPECT_EQ(a.subRects.at(i)->s.y, b.subRects.at(i)->s.y);
    }
    EXPECT_EQ(a.frameCount(), b.frameCount());
    EXPECT_EQ(a.exposureTicks, b.exposureTicks);
    EXPECT_EQ(a.frameIntervalTicks, b.frameIntervalTicks);
    EXPECT_EQ(a.sourceType, b.sourceType);
    EXPECT_EQ(0, std::memcmp(a.acqParams, b.acqParams, sizeof a.acqParams));
    EXPECT_EQ(0, std::memcmp(a.roiHeader, b.roiHeader, sizeof a.roiHeader));
    EXPECT_EQ(0, std::memcmp(a.calciumParams, b.calciumParams, sizeof a.calciumParams));
    EXPECT_EQ(a.fixedBackgroundOn, b.fixedBackgroundOn);
    EXPECT_EQ(a.backgroundValue(0), b.backgroundValue(0));
    EXPECT_EQ(a.backgroundValue(1), b.backgroundValue(1));
    EXPECT_EQ(a.frameBackgroundOn, b.frameBackgroundOn);
    EXPECT_EQ(a.headerFlag2, b.headerFlag2);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(a.channelSwitches[c], b.channelSwitches[c]);
        EXPECT_EQ(a.outlierFilters[c].radius, b.outlierFilters[c].radius);
        EXPECT_EQ(a.outlierFilters[c].threshold, b.outlierFilters[c].threshold);
    }
    EXPECT_EQ(a.rotationDegrees, b.rotationDegrees);
    EXPECT_EQ(a.zoomPercent, b.zoomPercent);
    EXPECT_EQ(a.aspectPercent, b.aspectPercent);
    EXPECT_EQ(a.windowFrame.o.x, b.windowFrame.o.x);
    EXPECT_EQ(a.windowFrame.s.y, b.windowFrame.s.y);
    EXPECT_EQ(a.scrollOrigin[1], b.scrollOrigin[1]);
    EXPECT_EQ(a.timeOffset, b.timeOffset);
    EXPECT_EQ(a.currentFrame, b.currentFrame);
    EXPECT_EQ(a.averageCount, b.averageCount);
    EXPECT_EQ(a.zStepUm, b.zStepUm);
    EXPECT_EQ(a.channel2Offset.y, b.channel2Offset.y);
    EXPECT_EQ(a.displayFilter, b.displayFilter);
    EXPECT_EQ(a.displayFilterSize, b.displayFilterSize);
    EXPECT_EQ(a.bleedThroughOn, b.bleedThroughOn);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(*a.bleedThroughParams.at(i), *b.bleedThroughParams.at(i));
    EXPECT_EQ(a.sparseMarksOn, b.sparseMarksOn);
    EXPECT_EQ(a.sparseMarkSize, b.sparseMarkSize);
    EXPECT_EQ(a.sparseMarkLineWidth, b.sparseMarkLineWidth);
    EXPECT_EQ(a.plotWindowShown, b.plotWindowShown);
    EXPECT_EQ(a.fitTabShown, b.fitTabShown);
    EXPECT_EQ(a.linkedAdId(), b.linkedAdId());
    EXPECT_EQ(a.scaleBar.pixelSizeUm, b.scaleBar.pixelSizeUm);
    EXPECT_EQ(a.exp_time_subsec, b.exp_time_subsec);
    EXPECT_EQ(a.displayMode(), b.displayMode());
    // The trace puts the index into a failure message, which the expressions alone would not show.
    // Index 4 is not compared.
    for (int r : {0, 1, 2, 3, 5, 6, 7, 8}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(a.displayRanges[r].dispMin, b.displayRanges[r].dispMin);
        EXPECT_EQ(a.displayRanges[r].dispMax, b.displayRanges[r].dispMax);
        EXPECT_EQ(a.displayRanges[r].rangeMin, b.displayRanges[r].rangeMin);
        EXPECT_EQ(a.displayRanges[r].rangeMax, b.displayRanges[r].rangeMax);
        EXPECT_EQ(a.displayRanges[r].lutIndex, b.displayRanges[r].lutIndex);
        EXPECT_EQ(a.displayRanges[r].inverted, b.displayRanges[r].inverted);
    }
}

} // namespace

TEST(ImageHeader, RoundTripsInBothByteOrders)
{
    BioImage source(2);
    configure(source);
    for (bool native : {true, false}) {
        SCOPED_TRACE(native);
        std::uint8_t record[BioImage::imageHeaderSize];
        source.packImageHeader(record, native);
        // The record starts with the 16-bit value 2. Native order is expected to put its low byte
        // first, so these two checks assume a little-endian host.
        EXPECT_EQ(record[0], native ? 2 : 0);
        EXPECT_EQ(record[1], native ? 0 : 2);
        // Built with another type than the source, so a matching pixel type must have come from
        // the record.
        BioImage back(1);
        ASSERT_EQ(back.unpackImageHeader(record, false, native), 0);
        expectSame(source, back);
    }
    // the whole element record: element header, then the image header
    source.isIntel = false;
    source.exp_time = 1700000000;
    std::uint8_t element[ElOp::recordHeaderRoom] = {};
    source.packHeader(element);
    BioImage copy(1);
    ASSERT_EQ(copy.unpackHeader(element), 0);
    EXPECT_FALSE(copy.isIntel);
    expectSame(source, copy);
}

TEST(ImageHeader, DefaultImageRoundTrips)
{
    BioImage source(1);
    source.setupFormat({1, 1}, 1, 100, 100, 1, 1, 1);
    std::uint8_t record[BioImage::imageHeaderSize];
    source.packImageHeader(record, true);
    BioImage back(3);
    ASSERT_EQ(back.unpackImageHeader(record, false, true), 0);
    expectSame(source, back);
    // displayRange is a pointer into the image's own array. After reading it must point at this
    // object's first range, not at one belonging to the source.
    EXPECT_EQ(back.displayRange, &back.displayRanges[0]);
}

TEST(ImageHeader, ReadingClampsAndRepairsFields)
{
    BioImage source(1);
    source.setupFormat({1, 1}, 1, 100, 80, 1, 4, 1);
    // Two more than the seven sub-rectangles the reader is expected to return.
    for (int i = 0; i < 9; ++i)
        source.subRects.appendCopy(rectT<int>(i, i, 10, 10));
    source.sparseMarkSize = 256;
    source.outlierFilters[0].radius = 33;
    source.displayFilter = 7;
    source.averageCount = 50;
    std::uint8_t record[BioImage::imageHeaderSize];
    source.packImageHeader(record, true);
    // rotation beyond a full turn, a degenerate sub-rectangle, a reversed and an empty range
    const float rotation = 400.0f;
    // 400 degrees is reset to 0, not wrapped round to 40.
    std::memcpy(record + 92, &rotation, 4);
    const std::int16_t slot1[4] = {5, 7, 5, 7};  // top, left, bottom, right: zero extent
    // Sub-rectangle slots start at offset 36 and take 8 bytes each, four 16-bit values, so slot 1
    // lies at 44.
    std::memcpy(record + 36 + 8, slot1, 8);
    const float range0[4] = {300, 100, 0, 255};  // dispMin > dispMax
    // The four floats of range 0 are not contiguous in the record: dispMin is at 842, and the
    // other three follow from 854. Those of range 1 lie together from 782.
    std::memcpy(record + 842, &range0[0], 4);
    std::memcpy(record + 854, &range0[1], 12);
    const float range1[4] = {40, 40, 0, 40};  // equal, at the range maximum
    std::memcpy(record + 782, range1, 16);

    BioImage back(1);
    ASSERT_EQ(back.unpackImageHeader(record, false, true), 0);
    EXPECT_EQ(back.rotationDegrees, 0);
    EXPECT_EQ(back.subRects.count(), 7);
    // A slot holds top before left, so x comes from the second value and y from the first. The
    // clipped extents are 100 - 7 = 93 and 80 - 5 = 75.
    const rectT<int> s1 = *back.subRects.at(1);
    EXPECT_EQ(s1.o.x, 7);
    EXPECT_EQ(s1.o.y, 5);
    EXPECT_EQ(s1.s.x, 93);  // 500 x 500 clipped to the 100 x 80 frame
    EXPECT_EQ(s1.s.y, 75);
    // Some bad values are replaced by a default instead of being cut to the nearest limit: mark
    // size 256 gives 5, radius 33 gives 1, filter 7 gives 10 with size 5. The average is cut to
    // the frame count, 50 to 4.
    EXPECT_EQ(back.sparseMarkSize, 5);
    EXPECT_EQ(back.outlierFilters[0].radius, 1);
    EXPECT_EQ(back.displayFilter, 10);
    EXPECT_EQ(back.displayFilterSize, 5);
    EXPECT_EQ(back.averageCount, 4);
    // The reversed limits are swapped into ascending order, and the inverted flag keeps the
    // direction they expressed.
    EXPECT_EQ(back.displayRanges[0].dispMin, 100);
    EXPECT_EQ(back.displayRanges[0].dispMax, 300);
    EXPECT_TRUE(back.displayRanges[0].inverted);
    // Equal limits would leave a range of zero width. With both at the maximum of 40 the lower one
    // gives way, to 39.
    EXPECT_EQ(back.displayRanges[1].dispMin, 39);
    EXPECT_EQ(back.displayRanges[1].dispMax, 40);

    // a trailing-F2 field above 1 marks the record as damaged
    const std::int16_t lastF2 = 2;
    std::memcpy(record + 8, &lastF2, 2);
    EXPECT_EQ(back.unpackImageHeader(record, false, true), 256);
}

// Uses the non-native byte order, so the tile counts and the overlap are also checked through the
// swap. Six sub-images come from 3 x 2 tiles, while subRect(0) still gives the size of a single
// tile.
TEST(ImageHeader, TiledFrameKeepsItsTiles)
{
    BioImage source(1);
    source.setSubRect(rectT<int>(0, 0, 64, 32));
    source.tilesX = 3;
    source.tilesY = 2;
    source.overlapX = 4;
    std::uint8_t record[BioImage::imageHeaderSize];
    source.packImageHeader(record, false);
    BioImage back(1);
    ASSERT_EQ(back.unpackImageHeader(record, false, false), 0);
    EXPECT_EQ(back.tilesX, 3);
    EXPECT_EQ(back.tilesY, 2);
    EXPECT_EQ(back.overlapX, 4);
    EXPECT_EQ(back.subImageCount(), 6);
    EXPECT_EQ(back.subRect(0).s.x, 64);
    EXPECT_EQ(back.frameRect().s.x, source.frameRect().s.x);
}

// A record's tile count, tile size and binning are 16-bit each; their product
// may pass what an int holds: such a frame is refused, and one just within it is
// read with its size whole.
TEST(ImageHeader, ATiledFrameLargerThanAnIntIsRefusedWithASentence)
{
    // The width is tiles x binning x tileWidth. The first product, 687321017971, would wrap in 32
    // bits to 126250611, a plausible positive size, so looking for a negative result would not
    // catch it. The third, 2147352578, is 131069 below the limit of 2147483647, and the last,
    // 3221028867, is above it.
    const struct {
        std::int16_t tiles, binning, tileWidth;
        std::int64_t width;  // of the frame, 0 when refused
    } cases[] = {
        {769, 32767, 27277, 0},
        {32767, 1, 32767, 1073676289},         // within an int
        {2, 32767, 32767, 2147352578},         // within an int, near its end
        {3, 32767, 32767, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tiles);
        BioImage source(1);
        source.setSubRect(rectT<int>(0, 0, 64, 32));
        source.tilesX = 3;
        source.tilesY = 2;
        std::uint8_t record[BioImage::imageHeaderSize];
        source.packImageHeader(record, true);
        // Offset 44 is where the second sub-rectangle slot lies in an untiled record; in a tiled
        // one the tiles across are stored there.
        std::memcpy(record + 44, &k.tiles, 2);          // tiles across
        std::memcpy(record + 28, &k.binning, 2);        // binning across
        std::memcpy(record + 36 + 6, &k.tileWidth, 2);  // the tile's right edge (its left is 0)
        BioImage back(1);
        if (k.width == 0) {
            EXPECT_EQ(back.unpackImageHeader(record, false, true), kStatusMessageStored);
            // The factors are 16-bit, so one is widened to 64 bits before the multiplication; as
            // plain int the product would overflow here as well. The height of 64 is 32 rows times
            // 2 tiles.
            EXPECT_EQ(lastErrorMessage(), "The image's tiled frame, " +
                                              std::to_string(std::int64_t(k.tiles) * k.binning * k.tileWidth) +
                                              " x 64 pixels in " + std::to_string(k.tiles) +
                                              " x 2 tiles, is larger than any frame the program can hold (at most "
                                              "2147483647 pixels a side).");
            // A refused record must not leave the image half set up as tiled.
            EXPECT_FALSE(back.isTiled());
            continue;
        }
        ASSERT_EQ(back.unpackImageHeader(record, false, true), 0);
        EXPECT_EQ(back.frameRect().s.x, k.width);
        EXPECT_EQ(back.tiledFrameSize().x, k.width);
    }
}

TEST(ImageHeader, DamagedRecordsReadIntoUsableImages)
{
    // The fixed seed makes each run produce the same 500 records, so a failure can be reproduced.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of a generator with a power-of-two modulus
        // repeat after short periods.
        return std::uint8_t(seed >> 24);
    };
    for (int round = 0; round < 500; ++round) {
        std::uint8_t record[BioImage::imageHeaderSize];
        for (std::uint8_t& b : record)
            b = next();
        std::memset(record + 100, 0, 4);  // point counts size an allocation: tested above
        BioImage im(1);
        const bool native = round % 2 == 0;
        const int st = im.unpackImageHeader(record, false, native);
        // A damaged record may be rejected with 256; the checks below apply only to those that
        // were accepted.
        ASSERT_TRUE(st == 0 || st == 256);
        if (st != 0)
            continue;
        EXPECT_GE(im.wavelengthCount, 1);
        EXPECT_LE(im.wavelengthCount, 5);
        EXPECT_GE(im.planeCount, 1);
        EXPECT_LE(im.subRects.count(), 7);
        EXPECT_GE(im.frameCount(), 1);
        EXPECT_GE(im.currentFrame, 0);
        EXPECT_LT(im.currentFrame, im.frameCount());
        EXPECT_GE(im.averageCount, 1);
        EXPECT_GE(im.sparseMarkSize, 1);
        EXPECT_LE(std::fabs(im.rotationDegrees), 360.0f);
        EXPECT_GE(im.binning.x, 1);
        EXPECT_GE(im.binning.y, 1);
        // addressing stays arithmetic without a buffer
        EXPECT_EQ(im.frameData(0, 0, 0, 0), nullptr);
        // The results are ignored: these calls only have to get through whatever geometry the
        // random bytes produced.
        im.pixelsPerFrame();
        im.displayChannelCount();
    }
}
