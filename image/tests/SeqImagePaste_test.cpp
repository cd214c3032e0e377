/*
 * Checks pasting chosen parts of a copied image onto a sequence: ROIs, the active ROI, colours,
 * the oval setting and mask bits. The fixture gives the sequence, the copied header and the copied
 * ROI list different values, so each result shows where it came from. Flags in the choice decide
 * which groups pasteSpecial() takes over, while pastedActiveRoi() and pasteMaskBits() are also
 * called directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePaste.h"

namespace {

// The x position serves as a label that tells the ROIs apart after a paste.
void addRoi(refsT<Roi>& rois, double x)
{
    rois.plist.appendCopy(new Roi(rectT<double>(x, 0, 2, 2)));
}

struct Paste : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 8, 8, 1, 1, 1), 0);
        for (int i = 0; i < 5; ++i)
            addRoi(seq.rois(), i);
        seq.roiSet.activeRoi = 4;
        header.fill(0);
        // The header's zoom and ROI count differ from the sequence's 100 percent and 5 ROIs, so an
        // unwanted paste would show.
        const std::int16_t zoom = 300, count = 3;
        std::memcpy(header.data() + 210, &zoom, 2);
        std::memcpy(header.data() + 270, &count, 2);
        // Colour 19, the last of 20, starts at 456 + 6 * 19 = 570. Only the first byte of each
        // 16-bit component is set, and it is the high one: 0x12 reads as 0x1200.
        header[456 + 6 * 19] = 0x12;
        header[458 + 6 * 19] = 0x34;
        header[460 + 6 * 19] = 0x56;
        // The bit that arrives as roiIsOval = 1.
        header[617] = 0x10;
        for (int i = 0; i < 3; ++i)
            addRoi(copied, 10 + i);
    }
    SeqImage seq;
    std::array<std::uint8_t, 868> header{};
    refsT<Roi> copied{0, 100};
};

} // namespace

TEST(PasteSpecialRules, TheActiveRoiStaysWithinBothRoiLists)
{
    // The index is held below both counts: 7 with 3 copied and 5 own gives 2, and 6 with 9 and 4
    // gives 3. An empty copied list gives -1, but an empty own list gives 0.
    struct Case {
        std::int64_t copied, copiedCount, own, want;
    } cases[] = {
        {7, 3, 5, 2}, {1, 3, 5, 1}, {4, 0, 5, -1}, {2, 3, 0, 0}, {6, 9, 4, 3}, {-1, 3, 5, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pastedActiveRoi(c.copied, c.copiedCount, c.own), c.want) << c.copied << " " << c.copiedCount;
}

TEST_F(Paste, WithEveryFlagOffOnlyTheHistoryAndTheModifiedMarkChange)
{
    const auto history = seq.paramHistory.count();
    // Cleared first, so that the mark found afterwards must come from the paste.
    seq.setModified(false);
    PasteSpecialChoice none;
    EXPECT_EQ(pasteSpecial(seq, header.data(), none, copied, 7), 0);
    EXPECT_EQ(seq.paramHistory.count(), history + 1);
    EXPECT_TRUE(seq.isModified());
    EXPECT_EQ(seq.rois().count(), 5);
    EXPECT_EQ(seq.roiSet.activeRoi, 4);
    EXPECT_EQ(seq.zoomPercent, 100);
    EXPECT_EQ(seq.roiIsOval, 0);
}

TEST_F(Paste, TheChosenGroupsComeFromTheHeaderAndTheCopiedRois)
{
    PasteSpecialChoice choice;
    for (int g : {pasteActiveRoi, pasteRois, pasteRoiColors, pasteOvalRois})
        choice.flags[g] = 1;
    EXPECT_EQ(pasteSpecial(seq, header.data(), choice, copied, 7), 0);
    ASSERT_EQ(seq.rois().count(), 3);
    // Checked before the result is dereferenced in the next line.
    ASSERT_TRUE(seq.roiBounds(0, 0));
    EXPECT_EQ(seq.roiBounds(0, 0)->o.x, 10);
    EXPECT_EQ(seq.roiSet.activeRoi, 2);  // 7 copied, 3 in the header, 3 own now
    ASSERT_EQ(seq.roiColors.count(), 20);
    EXPECT_EQ(*seq.roiColors.at(19), (RGBColor{0x1200, 0x3400, 0x5600}));
    EXPECT_EQ(seq.roiIsOval, 1);
    EXPECT_EQ(seq.zoomPercent, 100);  // zoom was not chosen

    // Pasting a sequence's own ROIs onto it keeps them.
    choice = PasteSpecialChoice{};
    choice.flags[pasteRois] = 1;
    // Source and destination are the same list here, so emptying the destination before copying
    // would lose the ROIs.
    EXPECT_EQ(pasteSpecial(seq, header.data(), choice, seq.rois(), 0), 0);
    EXPECT_EQ(seq.rois().count(), 3);
}

TEST_F(Paste, MaskBitsLandInEveryRegionHoldingThemScaledForTheBinning)
{
    // One 4 x 2 plane from (2, 3): bits 0 and 5 set, that is (2, 3) and (3, 4).
    MaskClipboard clip;
    clip.planes.push_back({rectT<int>(2, 3, 4, 2), {0x21}});
    pasteMaskBits(clip, seq);
    ASSERT_EQ(seq.pixelMasks.count(), 1);
    // Masks are packed 8 pixels a byte, lowest bit first, in rows of 8: (2, 3) is bit 2 + 24 = 26,
    // which is bit 2 of byte 3.
    const auto bit = [&](int x, int y) { return (seq.pixelMasks.at(0)->data()[(x + 8 * y) >> 3] >> ((x + 8 * y) & 7)) & 1; };
    EXPECT_EQ(bit(2, 3), 1);
    EXPECT_EQ(bit(3, 4), 1);
    // The neighbour between the two set pixels stays clear, so the plane's rows of 4 were not read
    // as rows of 8.
    EXPECT_EQ(bit(3, 3), 0);

    // From an image binned 2 x 2 onto our 1 x 1 pixels: (1, 1) lands on (2, 2).
    SeqImage other;
    ASSERT_EQ(other.setupFormat({1, 1}, kPixelU8, 8, 8, 1, 1, 1), 0);
    MaskClipboard binned;
    binned.binning = {2, 2};
    // 0x08 is bit 3, which in a plane 2 wide is (1, 1).
    binned.planes.push_back({rectT<int>(0, 0, 2, 2), {0x08}});
    PasteSpecialChoice choice;
    choice.flags[pasteMask] = 1;
    EXPECT_EQ(pasteSpecial(other, header.data(), choice, copied, 0, &binned), 0);
    const unsigned char* bits = other.pixelMasks.at(0)->data();
    // (2, 2) is bit 2 + 16 = 18, which is bit 2 of byte 2.
    EXPECT_EQ((bits[(2 + 8 * 2) >> 3] >> ((2 + 8 * 2) & 7)) & 1, 1);
    EXPECT_EQ(bits[0], 0);
}
