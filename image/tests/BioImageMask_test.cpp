/*
 * Checks an image's one-bit-per-pixel masks: their packing, the operations that change them, and
 * the parameter block that stores them. The tests build a small image, change its mask through
 * BioImage::Mask and read the raw bytes back from the image's pixelMasks, so both work on the same
 * state. Expected results are bytes worked out by hand or slow per-pixel versions of the same
 * rule. Blocks from writeParamBlock or laid out by hand go through blockOf into applyParamBlock.
 */
#include "image/document/BioImageMask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "image/sequence/Roi.h"
#include "image/sequence/SeqImageOffline.h"

namespace {

// Rows follow each other without padding, so i is y * width + x; pixel 29 is byte 3, bit 5. The
// index is not range-checked.
bool bit(const heapT<unsigned char>& m, std::int64_t i) { return (m.data()[i >> 3] >> (i & 7)) & 1; }

std::vector<std::uint8_t> bytesOf(const heapT<unsigned char>& m) { return {m.data(), m.data() + m.count()}; }

// An unsigned 8-bit image of one w x h plane.
void shape(BioImage& im, int w, int h)
{
    ASSERT_EQ(im.setupFormat({1, 1}, kPixelU8, w, h, 1, 1, 1), 0);
}

// Cuts off the 8-byte frame and keeps a copy of the rest as the body. The length comes from the
// bytes present and not from the stored word, so a block framed with length 0 still works. Needs
// at least 8 bytes.
ElOp::ExtraParams::Param blockOf(const std::vector<std::uint8_t>& bytes)
{
    ElOp::ExtraParams::Param b;
    std::uint32_t len = 0, id = 0;
    std::memcpy(&len, bytes.data(), 4);
    std::memcpy(&id, bytes.data() + 4, 4);
    b.source = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin() + 8, bytes.end());
    b.tag = id;
    b.length = bytes.size() - 8;
    return b;
}

void appendLE32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int k = 0; k < 4; ++k)
        v.push_back(std::uint8_t(x >> (8 * k)));
}

TEST(BioImageMask, LayoutIsLsbFirstWithFourSpareBytes)
{
    BioImage im(1);
    shape(im, 10, 3);
    BioImage::Mask mask(im);
    EXPECT_EQ(mask.planeByteSize(0), 7);  // 30 pixel bits, 2 more bits of byte 3, 3 spare bytes
    ASSERT_EQ(mask.ensure(), 0);
    ASSERT_EQ(im.pixelMasks.count(), 1);
    EXPECT_EQ(im.pixelMasks.at(0)->count(), 7);
    EXPECT_TRUE(validateFrameMasks(im));

    // Threshold at 100.7 masks 0 ... 100; pixel 9 lands in byte 1, bit 1.
    std::uint8_t* px = static_cast<std::uint8_t*>(im.frameData(0, 0, 0, 0));
    // All pixels start above the threshold, so only lowered ones can be masked; 100 and 101 lie on
    // either side of 100.7.
    for (int i = 0; i < 30; ++i)
        px[i] = 200;
    px[9] = 100;
    px[0] = 101;
    px[29] = 0;
    im.pixelMasks.at(0)->data()[6] = 0xA5;  // a spare byte keeps its value
    ASSERT_EQ(mask.thresholdPlanes(0, 0, 0, 100.7), 0);
    const heapT<unsigned char>& m = *im.pixelMasks.at(0);
    EXPECT_EQ(m.data()[1], 2);
    EXPECT_EQ(m.data()[0], 0);
    EXPECT_EQ(m.data()[3], 0x20);  // pixel 29, the bits after it cleared
    EXPECT_EQ(m.data()[6], 0xA5);
    EXPECT_EQ(mask.maskedPixelCount(), 2);
    m.data()[4] = 0xFF;  // bits beyond the pixels are not counted
    EXPECT_EQ(mask.maskedPixelCount(), 2);
}

// The box rule applied one source pixel at a time, as the sequential definition says.
std::vector<bool> growShrinkReference(const std::vector<bool>& src, int w, int h, bool grow, double sx, double sy)
{
    // Truncation toward zero gives size 3 the offsets -1 ... 1, size 2 the offsets 0 ... 1 and
    // size 1 only 0. With 0.5 in place of 0.499, size 2 would start at -1 and span three pixels.
    const int loX = int(std::trunc(-0.499 * sx)), hiX = int(std::trunc(0.5 * sx));
    const int loY = int(std::trunc(-0.499 * sy)), hiY = int(std::trunc(0.5 * sy));
    // Growing sets pixels in an empty plane, shrinking clears them in a copy. src stays as it was,
    // so a changed pixel does not spread further in the same pass.
    std::vector<bool> out = grow ? std::vector<bool>(src.size(), false) : src;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Growing spreads from masked pixels, shrinking from unmasked ones. Positions outside
            // the plane are never a source, so shrinking does not eat inward from the border.
            if (src[std::size_t(y * w + x)] != grow)
                continue;
            for (int yy = y + loY; yy <= y + hiY; ++yy)
                for (int xx = x + loX; xx <= x + hiX; ++xx)
                    if (xx >= 0 && yy >= 0 && xx < w && yy < h)
                        out[std::size_t(yy * w + xx)] = grow;
        }
    return out;
}

TEST(BioImageMask, GrowAndShrinkFollowTheBoxRule)
{
    struct Case {
        bool grow;
        double sx, sy;
    };
    std::mt19937 rng(7);
    // Rows that do not start on byte boundaries; a plane wider than the
    // column blocks of the work, with rows of whole bytes or not.
    for (const vec2<int> size : {vec2<int>{37, 29}, vec2<int>{150, 41}, vec2<int>{136, 23}})
    for (const Case& c : {Case{true, 3, 3}, Case{true, 2, 2}, Case{true, 1, 1}, Case{false, 1, 1},
                          Case{false, 3, 3}, Case{true, 10, 1}, Case{false, 2, 5}, Case{true, 4, 7}}) {
        const int w = size.x, h = size.y;
        BioImage im(1);
        shape(im, w, h);
        BioImage::Mask mask(im);
        ASSERT_EQ(mask.ensure(), 0);
        std::vector<bool> src(std::size_t(w * h));
        heapT<unsigned char>& m = *im.pixelMasks.at(0);
        for (int i = 0; i < w * h; ++i) {
            // About 1 pixel in 23 is masked before growing and 8 in 9 before shrinking, so that
            // the result is less likely to be a uniform plane that hides errors.
            src[std::size_t(i)] = c.grow ? rng() % 23 == 0 : rng() % 9 != 0;
            if (src[std::size_t(i)])
                m.data()[i >> 3] |= std::uint8_t(1u << (i & 7));
        }
        // m was bound before this call and is read after it, so the operation has to keep the same
        // mask object in pixelMasks.
        mask.growOrShrink(c.grow, c.sx, c.sy);
        const std::vector<bool> want = growShrinkReference(src, w, h, c.grow, c.sx, c.sy);
        int wrong = 0;
        for (int i = 0; i < w * h; ++i)
            wrong += bit(m, i) != want[std::size_t(i)];
        EXPECT_EQ(wrong, 0) << (c.grow ? "grow " : "shrink ") << c.sx << " x " << c.sy << " on " << w << " x " << h;
    }
    // One masked pixel: size 2 adds its right, lower and lower-right neighbours; at the border the box is clipped.
    BioImage im(1);
    shape(im, 5, 4);
    BioImage::Mask mask(im);
    ASSERT_EQ(mask.ensure(), 0);
    im.pixelMasks.at(0)->data()[0] = 1 << 6;  // (1, 1)
    mask.growOrShrink(true, 2, 2);
    EXPECT_EQ(mask.maskedPixelCount(), 4);
    EXPECT_TRUE(bit(*im.pixelMasks.at(0), 12));
    mask.clearAll();
    im.pixelMasks.at(0)->data()[2] = 0x08;  // pixel 19, the lower right corner (4, 3)
    mask.growOrShrink(true, 3, 3);
    EXPECT_EQ(mask.maskedPixelCount(), 4);  // columns 3 ... 4 of rows 2 ... 3
}

TEST(BioImageMask, OperationsRoundTripThroughTheParameterBlock)
{
    BioImage im(1);
    shape(im, 21, 13);
    BioImage::Mask mask(im);
    std::uint8_t* px = static_cast<std::uint8_t*>(im.frameData(0, 0, 0, 0));
    for (int i = 0; i < 21 * 13; ++i)
        px[i] = std::uint8_t((i * 37) % 251);
    ASSERT_EQ(mask.thresholdPlanes(0, 0, 0, 60), 0);
    mask.growOrShrink(true, 2, 3);
    // Two particles in a bit matrix of 3-byte rows: the larger one is kept.
    matTb<unsigned char> bits(3, 13, true);
    ASSERT_NE(bits.data(), nullptr);
    bits.data()[0] = 0x03;                 // (0, 0), (1, 0)
    // Matrix rows start on a byte boundary, unlike mask rows, so byte 1 of a row begins at column
    // 8. (8, 6) touches (8, 5), which makes a particle of 5 pixels against 2.
    bits.data()[3 * 5 + 1] = 0x0F;         // (8 ... 11, 5)
    bits.data()[3 * 6 + 1] = 0x01;         // (8, 6)
    std::vector<std::uint8_t> out;
    // Taken before the next call changes the mask, so the first pass of the loop below checks the
    // thresholded and grown mask.
    mask.writeParamBlock(out);
    ASSERT_EQ(mask.keepLargestParticle(bits), 0);
    EXPECT_EQ(mask.maskedPixelCount(), 5);
    EXPECT_TRUE(bit(*im.pixelMasks.at(0), 5 * 21 + 8));
    EXPECT_FALSE(bit(*im.pixelMasks.at(0), 0));

    for (bool useOps : {false, true}) {
        if (useOps) {
            // All 7 matrix bits return, which also shows that keepLargestParticle left the
            // caller's matrix alone.
            ASSERT_EQ(mask.copyFromBitMatrix(bits), 0);
            EXPECT_EQ(mask.maskedPixelCount(), 7);
            out.clear();
            mask.writeParamBlock(out);
        }
        // The block: length, id 22, version 1, one plane of 38 bytes.
        ASSERT_EQ(out.size(), std::size_t(8 + 8 + 4 + 21 * 13 / 8 + 4));
        std::uint32_t words[5];
        // 273 pixels give 273 / 8 + 4 = 38 mask bytes after these 20, so the block has 58 bytes
        // and its length word, which leaves out the frame, holds 50.
        std::memcpy(words, out.data(), 20);
        EXPECT_EQ(words[0], out.size() - 8);
        EXPECT_EQ(words[1], 22u);
        EXPECT_EQ(words[2], 1u);
        EXPECT_EQ(words[3], 1u);
        EXPECT_EQ(words[4], std::uint32_t(21 * 13 / 8 + 4));
        BioImage back(1);
        shape(back, 21, 13);
        ASSERT_EQ(back.applyParamBlock(blockOf(out), false), 0);
        ASSERT_EQ(back.pixelMasks.count(), 1);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 20, out.end()), bytesOf(*back.pixelMasks.at(0)));
    }
    // The image's own parameter file carries the block.
    ElOpFile f((std::filesystem::temp_directory_path() / ("mask-" + std::to_string(::getpid()) + ".prm")).string());
    ASSERT_EQ(f.createForWriting(), 0);
    ASSERT_EQ(im.saveParamFile(f), 0);
    f.close();
    std::vector<std::uint8_t> file;
    ASSERT_EQ(ElOpFile(f.path()).readAll(file), 0);
    std::filesystem::remove(f.path());
    // out holds the block of the loop's last pass, which matches the mask im still has. The search
    // accepts any position in the file.
    const auto at = std::search(file.begin(), file.end(), out.begin(), out.end());
    EXPECT_NE(at, file.end());
}

// Damaged blocks end in 256 at once, without an allocation of the claimed size,
// and leave no mask that does not fit the image.
TEST(BioImageMask, LyingBlocksAreRefused)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;  // after the 8-byte frame
        std::size_t maskBytes;             // bytes that follow the words
        std::int64_t status;
        std::int64_t masksLeft;
    };
    // A 10 x 3 plane takes 7 bytes, so 8 is refused even though the block holds 8. The huge plane
    // count passes because the image has one plane and its mask is present. A newer version is
    // skipped without an error and leaves no mask.
    const std::vector<Case> cases = {
        {"byte count beyond the block", {1, 1, 0x7FFFFFF0}, 10, 256, 0},
        {"negative byte count", {1, 1, 0xFFFFFFFF}, 10, 256, 0},
        {"byte count not the plane's", {1, 1, 8}, 8, 256, 0},
        {"plane count beyond the image's", {1, 0x7FFFFFFF, 7}, 7, 0, 1},
        {"no plane count", {1}, 0, 256, 0},
        {"empty", {}, 0, 256, 0},
        {"mask missing", {1, 1}, 0, 256, 0},
        {"newer version", {2, 1, 7}, 7, 0, 0},
        {"fits", {1, 1, 7}, 7, 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> block;
        appendLE32(block, 0);
        appendLE32(block, 22);
        for (std::uint32_t w : c.words)
            appendLE32(block, w);
        block.resize(block.size() + c.maskBytes, 0x5A);
        BioImage im(1);
        shape(im, 10, 3);
        EXPECT_EQ(im.applyParamBlock(blockOf(block), false), c.status) << c.name;
        EXPECT_EQ(im.pixelMasks.count(), c.masksLeft) << c.name;
    }
}

TEST(BioImageMask, CopyBitsAtEveryOffset)
{
    std::mt19937 rng(3);
    std::vector<std::uint8_t> src(40);
    for (auto& b : src)
        b = std::uint8_t(rng());
    // Offsets 0, 8 and 16 lie on byte boundaries, the others do not; 13 -> 5 starts at bit 5 of a
    // byte on both sides. The longest reach is 166 of 320 bits.
    for (int srcBit : {0, 3, 8, 13})
        for (int dstBit : {0, 3, 5, 16})
            for (int count : {0, 1, 7, 8, 9, 64, 150}) {
                // 0xC3 mixes set and clear bits, and whole buffers are compared, so a bit changed
                // outside the range is noticed.
                std::vector<std::uint8_t> dst(40, 0xC3), want = dst;
                for (int i = 0; i < count; ++i) {
                    const int s = srcBit + i, d = dstBit + i;
                    const bool v = (src[std::size_t(s >> 3)] >> (s & 7)) & 1;
                    want[std::size_t(d >> 3)] = std::uint8_t((want[std::size_t(d >> 3)] & ~(1 << (d & 7))) | (v << (d & 7)));
                }
                copyBits(dst.data(), dstBit, src.data(), srcBit, count);
                EXPECT_EQ(dst, want) << srcBit << " -> " << dstBit << " x " << count;
            }
}

TEST(BioImageMask, RoiEdgesStayUnmasked)
{
    SeqImageOffline seq(false);
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU8, 30, 30, 1, 1, 1), 0);
    BioImage::Mask mask(seq);
    EXPECT_EQ(mask.unmaskRoiEdges(2, 2), 0);  // no ROI: nothing
    EXPECT_EQ(seq.pixelMasks.count(), 0);
    seq.roiSet.rois.appendCopy(Roi(rectT<double>(5, 5, 10, 10)));
    // The call has to create the mask itself and leave pixels away from the ROI's sides masked,
    // inside as well as outside.
    ASSERT_EQ(mask.unmaskRoiEdges(2, 2), 0);
    const heapT<unsigned char>& m = *seq.pixelMasks.at(0);
    auto masked = [&](int x, int y) { return bit(m, y * 30 + x); };
    EXPECT_FALSE(masked(5, 10));   // on the left side
    EXPECT_FALSE(masked(4, 10));
    EXPECT_FALSE(masked(10, 14));  // on the lower side
    EXPECT_TRUE(masked(10, 10));   // inside
    EXPECT_TRUE(masked(2, 10));    // outside the band
    EXPECT_TRUE(masked(0, 0));
    EXPECT_TRUE(masked(10, 17));
    // Four sides of 10 pixels with a band 3 wide make 120 of 900 pixels, so more than 780 have to
    // stay masked.
    EXPECT_GT(mask.maskedPixelCount(), 30 * 30 - 4 * 10 * 3);
}

} // namespace
