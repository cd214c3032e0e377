#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "image/document/BioImage.h"
#include "image/document/FlimImage.h"

namespace {

FlimImage storeWithBlock(std::vector<unsigned char> bytes, std::vector<std::uint32_t> starts)
{
    FlimImage s;
    s.blocks.push_back(std::move(bytes));
    s.startIndices = std::move(starts);
    return s;
}

} // namespace

TEST(GatedPhotons, PackedEntriesAndDamagedBlocks)
{
    FlimImage s = storeWithBlock({0x34, 0x12, 0xAB}, {0, 1, 5, 0xFFFFFFFFu});
    // entry 0: field 0x234, t = 3531; entry 1: field 0xAB1, t = 1358
    EXPECT_EQ(countGatedPhotons(s, 0, 2, 0, 4095), 2);
    EXPECT_EQ(countGatedPhotons(s, 0, 2, 3531, 3531), 1);
    EXPECT_EQ(countGatedPhotons(s, 1, 1, 1358, 1358), 1);
    EXPECT_EQ(countGatedPhotons(s, 0, 0, 0, 4095), 0);
    // a count larger than the block holds stops at the block's end
    EXPECT_EQ(countGatedPhotons(s, 0, 1000, 0, 4095), 2);
    EXPECT_EQ(countGatedPhotons(s, 2, 3, 0, 4095), 0);  // starts beyond the block
    EXPECT_EQ(countGatedPhotons(s, 3, 3, 0, 4095), 0);  // the last start the index holds: past the block
    EXPECT_EQ(countGatedPhotons(s, 9, 3, 0, 4095), 0);  // no such pixel
}

TEST(CorrectedFramePixels, GateMasksAndThreads)
{
    // a sparse image of 2 points carrying photon data
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 2, 1, 1, 1, 1), 0);
    im.fixedPixelCount = 2;
    ASSERT_EQ(im.allocateData(), 0);
    im.setLoaded(true);
    auto* p = static_cast<std::uint8_t*>(im.frameData(0, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    p[0] = 2;
    p[1] = 1;
    im.flimStore = std::make_shared<FlimImage>(storeWithBlock({0x34, 0x12, 0xAB, 0, 0}, {0, 2}));
    EXPECT_EQ(im.correctedFramePixels(0, 0, 0, -1), p);  // 0..4095: the stored pixels
    im.flimStore->gateMin = 1;
    im.flimStore->gateMax = 2000;
    auto* g = static_cast<const std::uint8_t*>(im.correctedFramePixels(0, 0, 0, -1));
    ASSERT_NE(g, p);
    EXPECT_EQ(g[0], 1);  // only t = 1358
    EXPECT_EQ(g[1], 0);  // field 0x000: t = 4095 is outside

    // masks: a bit on the last pixel of a row zeroes only that pixel
    BioImage m(2);
    ASSERT_EQ(m.setupFormat({1, 1}, 2, 3, 2, 1, 1, 1), 0);
    auto* q = static_cast<std::uint16_t*>(m.frameData(0, 0, 0, 0));
    for (int i = 0; i < 6; ++i)
        q[i] = std::uint16_t(10 + i);
    heapT<unsigned char>* mask = m.pixelMasks.addNew();
    mask->allocate(6 / 8 + 4, true);
    mask->data()[0] = 1u << 2;
    auto* c = static_cast<const std::uint16_t*>(m.correctedFramePixels(0, 0, 0, -1));
    ASSERT_NE(c, q);
    EXPECT_EQ(c[1], 11);
    EXPECT_EQ(c[2], 0);
    EXPECT_EQ(c[3], 13);
    EXPECT_EQ(q[2], 12);
    // another thread asking for the same channel gets its own cached copy
    const void* other = nullptr;
    std::thread([&] { other = m.correctedFramePixels(0, 0, 0, -1); }).join();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, static_cast<const void*>(c));
    EXPECT_EQ(static_cast<const std::uint16_t*>(other)[2], 0);
    // a mask list that does not fit is dropped: the stored pixels again
    mask->allocate(2, true);
    m.bufferSet.setChangedFlags();
    EXPECT_EQ(m.correctedFramePixels(0, 0, 0, -1), q);
    EXPECT_EQ(m.pixelMasks.count(), 0);
}

TEST(CorrectedFramePixels, RegistrationOfTheCurrentFrame)
{
    BioImage single(1);
    EXPECT_EQ(single.frameRegistration(), nullptr);
    single.bufferSet.fixed = {3, -2, 0};
    ASSERT_NE(single.frameRegistration(), nullptr);
    EXPECT_EQ(single.frameRegistration()->x, 3);

    BioImage seq(1);
    seq.setFrameCount(10);
    seq.planeCount = 3;
    seq.bufferSet.fixed = {1, 1, 1};
    EXPECT_EQ(seq.frameRegistration(), nullptr);  // empty table
    seq.bufferSet.perFrame = matTb<BioImage::DeformCorrectT::ShiftRotate>(10, 3, true);
    seq.bufferSet.perFrame.data()[2 * seq.bufferSet.perFrame.strideX_ + 7] = {5, 6, 0};
    seq.setCurrentFrame(7, false);
    seq.setCurrentZ(2, false);
    ASSERT_NE(seq.frameRegistration(), nullptr);
    EXPECT_EQ(seq.frameRegistration()->x, 5);
    seq.bufferSet.perFrame = matTb<BioImage::DeformCorrectT::ShiftRotate>();
}
