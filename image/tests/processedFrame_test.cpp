// Processed planes through the one pixel entry: untouched without settings,
// cached per request, and each stage's effect in its place in the chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>
#include <atomic>
#include <algorithm>
#include <thread>
#include <future>

#include <malloc.h>

#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageBackground.h"
#include "platform/byteOrder.h"
#include "platform/host.h"
#include "platform/status.h"
#include "platform/testing/largestHeapRequest.h"

namespace {

using ShiftRotate = BioImage::DeformCorrectT::ShiftRotate;

std::unique_ptr<BioImage> makeImage(std::uint32_t type, int w, int h, int frames)
{
    auto im = std::make_unique<BioImage>(std::int32_t(type));
    EXPECT_EQ(im->setupFormat({1, 1}, type, w, h, 1, frames, 1), 0);
    EXPECT_EQ(im->allocateData(), 0);
    im->setLoaded(true);
    return im;
}

template <class T>
T* stored(BioImage& im, std::int64_t f)
{
    return static_cast<T*>(im.frameData(f, 0, 0, 0));
}

template <class T>
const T* seen(BioImage& im, std::int64_t f)
{
    return static_cast<const T*>(im.correctedFramePixels(f, 0, 0, 0));
}

} // namespace

TEST(ProcessedFrame, WithoutSettingsTheStoredPlaneItselfAndWithThemACachedCopy)
{
    auto im = makeImage(2, 4, 2, 1);
    for (int k = 0; k < 8; ++k)
        stored<std::uint16_t>(*im, 0)[k] = std::uint16_t(k + 1);
    EXPECT_EQ(seen<std::uint16_t>(*im, 0), stored<std::uint16_t>(*im, 0));

    im->mirror = 1;
    const std::uint16_t* first = seen<std::uint16_t>(*im, 0);
    ASSERT_NE(first, stored<std::uint16_t>(*im, 0));
    EXPECT_EQ(first[0], 4);
    EXPECT_EQ(first[4], 8);
    EXPECT_EQ(stored<std::uint16_t>(*im, 0)[0], 1);  // the stored pixels are never written
    EXPECT_EQ(seen<std::uint16_t>(*im, 0), first);    // the same request: the same buffer

    // the shift is part of the request: a new one recomputes
    im->bufferSet.fixed = ShiftRotate{1, 0, 0};
    const std::uint16_t* shifted = seen<std::uint16_t>(*im, 0);
    EXPECT_EQ(shifted[0], 3);  // mirrored (4 3 2 1), then one column on
    EXPECT_EQ(shifted[3], 0);
}

TEST(ProcessedFrame, KnownShiftsPerFrameAreTakenBack)
{
    // frame k holds the ramp moved right by k columns; the table shifts it back
    const int W = 8, H = 3, F = 3;
    auto im = makeImage(2, W, H, F);
    for (int k = 0; k < F; ++k)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                stored<std::uint16_t>(*im, k)[y * W + x] = std::uint16_t(std::max(x - k, 0) * 10 + y * 100 + 1);
    im->bufferSet.perFrame = matTb<ShiftRotate>(F, 1, true);
    for (int k = 0; k < F; ++k)
        im->bufferSet.perFrame.data()[k] = ShiftRotate{double(k), 0, 0};
    for (int k = 0; k < F; ++k) {
        const std::uint16_t* p = seen<std::uint16_t>(*im, k);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x + k < W; ++x)
                EXPECT_EQ(p[y * W + x], stored<std::uint16_t>(*im, 0)[y * W + x]) << k << " " << x << " " << y;
    }
}

TEST(ProcessedFrame, ARotationIsTakenBackWithinTheResamplingsError)
{
    // a linear image seen turned by 0.1 rad about the corner, turned back
    const int W = 40;
    const double theta = 0.1;
    auto im = makeImage(6, W, W, 1);
    auto original = [](double x, double y) { return 0.05 * x + 0.1 * y; };
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x) {
            const double u = x * std::cos(theta) + y * std::sin(theta), v = -x * std::sin(theta) + y * std::cos(theta);
            stored<float>(*im, 0)[y * W + x] = float(original(u, v));
        }
    im->bufferSet.fixed = ShiftRotate{0, 0, theta};
    const float* p = seen<float>(*im, 0);
    for (int y = 5; y < 30; y += 6)
        for (int x = 5; x < 30; x += 6)
            EXPECT_NEAR(p[y * W + x], original(x, y), 1e-4) << x << " " << y;
}

TEST(ProcessedFrame, FilterOutliersAndRowWindowRunInTheirPlaces)
{
    auto im = makeImage(1, 7, 7, 1);
    std::memset(stored<std::uint8_t>(*im, 0), 100, 49);
    stored<std::uint8_t>(*im, 0)[3 * 7 + 3] = 200;
    im->outlierFilters[0] = BioImage::OutlierFilter{1, 5.0f};
    EXPECT_EQ(seen<std::uint8_t>(*im, 0)[3 * 7 + 3], 100);
    im->outlierFilters[0] = BioImage::OutlierFilter{};

    im->displayFilter = 6;  // median 3 x 3: the outer ring stays 0 in the processed plane
    const std::uint8_t* median = static_cast<const std::uint8_t*>(im->correctedFramePixels(0, 0, 0, 0, 0, false, nullptr));
    EXPECT_EQ(median[3 * 7 + 3], 100);
    EXPECT_EQ(median[0], 0);
    // the caller may ask for the plane without the filter
    const std::uint8_t* unfiltered = static_cast<const std::uint8_t*>(im->correctedFramePixels(0, 0, 0, 0, 1, true, nullptr));
    EXPECT_EQ(unfiltered, stored<std::uint8_t>(*im, 0));
    im->displayFilter = 0;

    // a line scan with an average of 2: each row with the one below
    for (int y = 0; y < 7; ++y)
        std::memset(stored<std::uint8_t>(*im, 0) + y * 7, 10 * y, 7);
    im->ratioParams.f0mode = 2;
    im->averageCount = 2;
    EXPECT_EQ(seen<std::uint8_t>(*im, 0)[0], 5);
    EXPECT_EQ(seen<std::uint8_t>(*im, 0)[6 * 7], 60);
}

TEST(RigidCorrection, HeaderFieldsOfTheSingleImage)
{
    auto im = makeImage(2, 4, 4, 1);
    auto& s = im->bufferSet;
    std::uint8_t record[868] = {};
    const double pi = 3.141592653589793;
    const struct {
        double x, y, angle;
        std::int16_t fx, fy;
        std::uint16_t fa;
    } cases[] = {{3.7, -3.7, pi / 2, 3, -3, 16383},
                 {40000, -40000, -pi / 2, 32767, -32768, 49151},  // held at the 16-bit limits
                 {0, 0, -2 * pi, 0, 0, 65535},
                 {0, 0, 2 * pi, 0, 0, 0}};
    for (bool native : {true, false})
        for (const auto& c : cases) {
            s.fixed = ShiftRotate{c.x, c.y, c.angle};
            s.writeDeformParamToHeader(record, native);
            EXPECT_EQ(std::int16_t(kv::load16(record + 770, native)), c.fx) << c.x;
            EXPECT_EQ(std::int16_t(kv::load16(record + 772, native)), c.fy) << c.y;
            EXPECT_EQ(kv::load16(record + 866, native), c.fa) << c.angle;
            ASSERT_EQ(s.readDeformParamFromHeader(record, native), 0);
            EXPECT_EQ(s.fixed.x, c.fx);
            EXPECT_EQ(s.fixed.angle, c.fa * 6.283185307179586 / 65535);
        }
    // several frames keep their correction in the table: zeros in the header
    auto stack = makeImage(2, 4, 4, 3);
    stack->bufferSet.fixed = ShiftRotate{5, 5, 1};
    stack->bufferSet.writeDeformParamToHeader(record, true);
    EXPECT_EQ(kv::load16(record + 770, true), 0);
    EXPECT_EQ(kv::load16(record + 866, true), 0);
}

TEST(RigidCorrection, Block3RoundTripsInItsForms)
{
    // the whole table of a 3-frame image, written and read back
    auto im = makeImage(2, 4, 4, 3);
    auto& s = im->bufferSet;
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(s.writeShiftRotateBlock(out));  // no table: no block
    s.perFrame = matTb<ShiftRotate>(3, 1, true);
    s.perFrame.data()[1] = ShiftRotate{1.5, -2, 0.25};
    ASSERT_TRUE(s.writeShiftRotateBlock(out));
    ASSERT_EQ(out.size(), 8u + 36u);
    EXPECT_EQ(kv::load32(out.data(), true), 36u);
    EXPECT_EQ(kv::load32(out.data() + 4, true), 3u);
    s.perFrame = matTb<ShiftRotate>();
    ASSERT_EQ(s.readShiftRotateBlock(out.data() + 8, 36, true), 0);
    ASSERT_TRUE(s.hasShiftRotate());
    EXPECT_EQ(s.perFrame.data()[1].x, 1.5);
    EXPECT_EQ(s.perFrame.data()[1].angle, double(0.25f));
    // legacy records, one per frame, in the other byte order: copied to every slice
    const std::uint8_t legacy[18] = {0xff, 0xfd, 0x00, 0x05, 0x40, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(s.readShiftRotateBlock(legacy, 18, false), 0);
    EXPECT_EQ(s.perFrame.data()[0].x, -3);
    EXPECT_EQ(s.perFrame.data()[0].y, 5);
    EXPECT_NEAR(s.perFrame.data()[0].angle, 1.5708202956, 1e-9);
    // an all-zero table leaves none; a 12-byte block sets the single correction only
    const std::vector<std::uint8_t> zeros(36, 0);
    ASSERT_EQ(s.readShiftRotateBlock(zeros.data(), 36, true), 0);
    EXPECT_FALSE(s.hasShiftRotate());
    ASSERT_EQ(s.readShiftRotateBlock(out.data() + 8 + 12, 12, true), 0);
    EXPECT_EQ(s.fixed.x, 1.5);
    EXPECT_FALSE(s.hasShiftRotate());
    // a length no form has: 256, the state cleared
    s.perFrame = matTb<ShiftRotate>(3, 1, true);
    s.perFrame.data()[0].x = 1;
    EXPECT_EQ(s.readShiftRotateBlock(zeros.data(), 7, true), 256);
    EXPECT_FALSE(s.hasShiftRotate());
    // a single image: written only while not zero (NaN counts)
    auto one = makeImage(2, 4, 4, 1);
    out.clear();
    EXPECT_FALSE(one->bufferSet.writeShiftRotateBlock(out));
    one->bufferSet.fixed.angle = std::nan("");
    EXPECT_TRUE(one->bufferSet.writeShiftRotateBlock(out));
    EXPECT_EQ(out.size(), 8u + 12u);
}

// A block whose length is none of the table's forms sizes nothing: an image
// of 20 million frames of 2 slices (a table of 960 MB) asks no memory for it.
TEST(RigidCorrection, ABlockOfNoFormGetsNoTable)
{
    BioImage im(1);
    const std::int64_t F = 20000000, Z = 2;
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 1, 1, 1, F, int(Z)), 0);
    ASSERT_EQ(im.frameCount(), F);
    const std::vector<std::uint8_t> payload(64, 0);
    for (std::int64_t length : {std::int64_t(7), 12 * F * Z + 12, 12 * F + 6, 6 * F - 6, std::int64_t(24)}) {
        SCOPED_TRACE(length);
        kvtest::LargestHeapRequest heap;
        EXPECT_EQ(im.bufferSet.readShiftRotateBlock(payload.data(), length, true), 256);
        EXPECT_FALSE(im.bufferSet.hasShiftRotate());
        if (kvtest::LargestHeapRequest::available())
            EXPECT_LT(heap.bytes(), std::size_t(1) << 20);
    }
}

TEST(RigidCorrection, RotationSnapsAndPropagatesByTheKeys)
{
    auto im = makeImage(2, 4, 4, 10);
    auto& s = im->bufferSet;
    const double pi = 3.141592653589793;
    im->currentFrame = 3;
    s.rotateAboutViewCentre(-0.02, 1, {0, 0}, 0);
    EXPECT_EQ(s.currentEntry()->angle, 0);
    s.rotateAboutViewCentre(1.5882496, 1, {0, 0}, 0);  // 91 degrees
    EXPECT_EQ(s.currentEntry()->angle, pi / 2);
    s.rotateAboutViewCentre(1.5882496, 0.1, {0, 0}, 0);
    EXPECT_EQ(s.currentEntry()->angle, 1.5882496);
    // the shift keeps the centre in place: turning a quarter about (10, 0)
    s.rotateAboutViewCentre(0, 1, {10, 0}, 0);
    const ShiftRotate before = *s.currentEntry();
    s.rotateAboutViewCentre(pi / 2, 1, {10, 0}, 0);
    EXPECT_NEAR(s.currentEntry()->x - before.x, -10, 1e-9);
    EXPECT_NEAR(s.currentEntry()->y - before.y, -10, 1e-9);

    // Command: the later frames only; Command and Option: none
    s.propagateShiftRotate(kv::host::ModCommand);
    EXPECT_EQ(s.perFrame.data()[2].angle, 0);
    EXPECT_EQ(s.perFrame.data()[9].angle, pi / 2);
    s.perFrame.data()[9].angle = 0;
    s.propagateShiftRotate(kv::host::ModCommand | kv::host::ModOption);
    EXPECT_EQ(s.perFrame.data()[9].angle, 0);
    s.propagateShiftRotate(0);
    EXPECT_EQ(s.perFrame.data()[0].angle, pi / 2);
}

TEST(RigidCorrection, AClearedTableIsNoCorrection)
{
    // a cleared table keeps its size but has no storage: the stored plane is read as it is
    auto im = makeImage(2, 4, 4, 2);
    im->bufferSet.perFrame = matTb<ShiftRotate>(2, 1, true);
    im->bufferSet.perFrame.data()[1].x = 1;
    EXPECT_TRUE(im->bufferSet.hasShiftRotate());
    clearImageBufferSet(im->bufferSet);
    EXPECT_FALSE(im->bufferSet.hasShiftRotate());
    EXPECT_EQ(seen<std::uint16_t>(*im, 1), stored<std::uint16_t>(*im, 1));
}

TEST(ProcessedFrame, DepthAndBleachConstantsComeFromTheImage)
{
    // two frames of two z slices; frame f, slice z: v = 100 + (10 - 100) e^(n / tau) about baseline 100
    auto im = std::make_unique<BioImage>(2);
    ASSERT_EQ(im->setupFormat({1, 1}, 2, 2, 1, 1, 2, 2), 0);
    ASSERT_EQ(im->allocateData(), 0);
    im->setLoaded(true);
    for (int f = 0; f < 2; ++f)
        for (int z = 0; z < 2; ++z)
            for (int k = 0; k < 2; ++k)
                static_cast<std::uint16_t*>(im->frameData(f, 0, 0, z))[k] = 200;
    auto at = [&](int f, int z) { return static_cast<const std::uint16_t*>(im->correctedFramePixels(f, 0, 0, z))[0]; };
    EXPECT_EQ(at(1, 1), 200);
    im->depthCorrections[0] = BioImage::IntensityCorrection{2.0f, 100.0f};
    im->bufferSet.setChangedFlags();
    EXPECT_EQ(at(1, 1), std::uint16_t(std::trunc(100 + 100 * std::exp(0.5))));  // slice 1
    EXPECT_EQ(at(1, 0), 200);                                                 // slice 0: e^0
    im->depthCorrections[0] = BioImage::IntensityCorrection{};
    im->bleachCorrection = BioImage::IntensityCorrection{-1.0f, 0.0f};
    im->bufferSet.setChangedFlags();
    EXPECT_EQ(at(1, 0), std::uint16_t(std::trunc(200 * std::exp(-1.0))));  // frame 1
    // the depth pair is the channel's own: another channel's does nothing here
    im->bleachCorrection = BioImage::IntensityCorrection{};
    im->depthCorrections[1] = BioImage::IntensityCorrection{2.0f, 100.0f};
    im->bufferSet.setChangedFlags();
    EXPECT_EQ(at(1, 1), 200);
}

TEST(ProcessedFrame, FilteredSlicesAreCachedForTheWindowsOfLaterSlices)
{
    // three 3 x 3 slices of 10, 20, 30 with a bright centre in slice 0; mean 3 x 3, then a mean over 2 slices
    auto im = std::make_unique<BioImage>(2);
    ASSERT_EQ(im->setupFormat({1, 1}, 2, 3, 3, 1, 1, 3), 0);
    ASSERT_EQ(im->allocateData(), 0);
    im->setLoaded(true);
    for (int z = 0; z < 3; ++z)
        for (int k = 0; k < 9; ++k)
            static_cast<std::uint16_t*>(im->frameData(0, 0, 0, z))[k] = std::uint16_t(10 * (z + 1));
    static_cast<std::uint16_t*>(im->frameData(0, 0, 0, 0))[4] = 100;
    im->displayFilter = 2;
    im->planeWindowSelector = 1;
    im->planeWindowA = 2;
    auto seenAt = [&](int z) { return static_cast<const std::uint16_t*>(im->correctedFramePixels(0, 0, 0, z)); };
    const std::uint16_t* s0 = seenAt(0);
    // filtered slice 0: corner 130 / 4, edge 150 / 6, centre 180 / 9; slice 1 stays 20
    EXPECT_EQ(s0[0], (32 + 20) / 2);
    EXPECT_EQ(s0[1], (25 + 20) / 2);
    EXPECT_EQ(s0[4], 20);
    BioImage::DeformCorrectT::ImgBufT* slot = im->bufferSet.perFrameEntries.at(0)->at(0);
    ASSERT_EQ(slot->planes.count(), 3);
    EXPECT_EQ(slot->planes.at(2)->data(), nullptr);  // not in slice 0's window
    const unsigned char* slice1 = slot->planes.at(1)->data();
    ASSERT_NE(slice1, nullptr);
    EXPECT_EQ(seenAt(1)[0], 25);
    EXPECT_EQ(slot->planes.at(1)->data(), slice1);  // taken from the cache, not filtered again
    EXPECT_EQ(seenAt(2)[4], 30);                    // the last slice: a window of one
    // a plane produced without a filter empties the cache
    im->displayFilter = 0;
    im->mirror = 1;
    im->bufferSet.setChangedFlags();
    seenAt(0);
    EXPECT_EQ(im->bufferSet.perFrameEntries.count(), 0);
}

TEST(ProcessedFrame, JointChannelsOfASequenceAreUnmixed)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 2, 1, 2, 1, 1), 0);
    ASSERT_EQ(seq.allocateData(), 0);
    seq.setLoaded(true);
    auto stored = [&](int c) { return static_cast<std::uint16_t*>(seq.frameData(0, c, 0, 0)); };
    auto seen = [&](int c) { return static_cast<const std::uint16_t*>(seq.correctedFramePixels(0, c, 0, 0)); };
    for (int k = 0; k < 2; ++k) {
        stored(0)[k] = 100;
        stored(1)[k] = 50;
    }
    seq.headerFlag2 = 1;
    const double shear[12] = {1, 0.2, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        *seq.bleedThroughParams.at(i) = shear[i];
    EXPECT_EQ(seen(0)[1], 90);
    EXPECT_EQ(seen(1)[1], 50);
    seq.fixedBackgroundOn = 1;
    *seq.backgroundValues.at(0) = 10;
    *seq.backgroundValues.at(1) = 10;
    seq.bufferSet.setChangedFlags();
    EXPECT_EQ(seen(0)[0], 92);
    EXPECT_EQ(seen(1)[0], 50);
    // a singular matrix answers with a message and leaves the channels as they are
    for (int i = 0; i < 12; ++i)
        *seq.bleedThroughParams.at(i) = 0;
    seq.bufferSet.setChangedFlags();
    EXPECT_EQ(seen(0)[0], 100);
    EXPECT_EQ(seen(1)[0], 50);
    EXPECT_NE(lastErrorMessage().find("singular"), std::string::npos);
    EXPECT_EQ(stored(0)[0], 100);  // the stored pixels are never written
}

namespace {

// Two joint channels of 4 x 1 pixels over three frames, unmixed with
// M = [[1, 0.2], [0, 1]]: (s - b) = (80, 40) gives u = (72, 40).
struct JointPair {
    static constexpr int W = 4;
    SeqImage seq;
    JointPair()
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, 2, W, 1, 2, 3, 1), 0);
        EXPECT_EQ(seq.allocateData(), 0);
        seq.setLoaded(true);
        seq.headerFlag2 = 1;
        const double shear[12] = {1, 0.2, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        for (int i = 0; i < 12; ++i)
            *seq.bleedThroughParams.at(i) = shear[i];
    }
    std::uint16_t* stored(std::int64_t f, int c) { return static_cast<std::uint16_t*>(seq.frameData(f, c, 0, 0)); }
    std::vector<int> seen(std::int64_t f, int c)
    {
        const auto* p = static_cast<const std::uint16_t*>(seq.correctedFramePixels(f, c, 0, 0));
        return p ? std::vector<int>(p, p + W) : std::vector<int>();
    }
};

} // namespace

TEST(ProcessedFrame, JointChannelsAreUnmixedAgainstTheLastRoiMeanOrTheBackgroundFrame)
{
    {
        // The mean of the last ROI (x 2-3) on each channel's plane: (20, 10).
        JointPair j;
        const int c0[4] = {100, 100, 20, 20}, c1[4] = {50, 50, 10, 10};
        for (int x = 0; x < 4; ++x) {
            j.stored(1, 0)[x] = std::uint16_t(c0[x]);
            j.stored(1, 1)[x] = std::uint16_t(c1[x]);
        }
        j.seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 1)));
        j.seq.rois().plist.appendCopy(new Roi(rectT<double>(2, 0, 2, 1)));
        j.seq.setLastRoiBackground(true);
        EXPECT_EQ(j.seen(1, 0), (std::vector<int>{92, 92, 20, 20}));
        EXPECT_EQ(j.seen(1, 1), (std::vector<int>{50, 50, 10, 10}));
    }
    {
        // Frame 0 is the background, pixel by pixel: (20 + x, 10) under (100 + x, 50).
        JointPair j;
        for (int f = 0; f < 3; ++f)
            for (int x = 0; x < 4; ++x) {
                j.stored(f, 0)[x] = std::uint16_t((f == 0 ? 20 : 100) + x);
                j.stored(f, 1)[x] = std::uint16_t(f == 0 ? 10 : 50);
            }
        j.seq.frameBackgroundOn = 1;
        EXPECT_EQ(j.seen(1, 0), (std::vector<int>{92, 93, 94, 95}));
        EXPECT_EQ(j.seen(1, 1), (std::vector<int>{50, 50, 50, 50}));
        EXPECT_EQ(j.seen(0, 0), (std::vector<int>{20, 21, 22, 23}));  // the background frame against itself
        EXPECT_EQ(j.seen(0, 1), (std::vector<int>{10, 10, 10, 10}));
        // Under a rigid shift the background is taken in the stored geometry,
        // before the shift moves the unmixed plane one column on.
        j.seq.bufferSet.perFrame = matTb<ShiftRotate>(3, 1, true);
        for (int f = 0; f < 3; ++f)
            j.seq.bufferSet.perFrame.data()[f] = ShiftRotate{1, 0, 0};
        j.seq.bufferSet.setChangedFlags();
        EXPECT_EQ(j.seen(1, 0), (std::vector<int>{93, 94, 95, 0}));
        EXPECT_EQ(j.stored(0, 0)[1], 21);  // the stored pixels are never written
    }
}

TEST(ProcessedFrame, TheBackgroundFrameIsFilteredAsTheChannelsAre)
{
    // With the 3 x 3 mean on, frame 1 is frame 0 plus (80, 40) everywhere, so
    // after filtering too the signal over the background is (80, 40), unmixed
    // (72, 40), at every pixel the filter reaches, the one beside frame 0's
    // bright pixel included. The background frame itself comes back filtered.
    JointPair j;
    for (int f = 0; f < 2; ++f)
        for (int x = 0; x < 4; ++x) {
            const int spike = x == 1 ? 90 : 0;
            j.stored(f, 0)[x] = std::uint16_t(20 + spike + (f == 1 ? 80 : 0));
            j.stored(f, 1)[x] = std::uint16_t(10 + spike + (f == 1 ? 40 : 0));
        }
    j.seq.frameBackgroundOn = 1;
    j.seq.displayFilter = 2;
    const std::vector<int> b0 = j.seen(0, 0), b1 = j.seen(0, 1), s0 = j.seen(1, 0), s1 = j.seen(1, 1);
    ASSERT_EQ(b0.size(), 4u);
    ASSERT_NE(b0, (std::vector<int>{20, 110, 20, 20}));  // the filter changed the background frame
    for (int x = 0; x < 4; ++x) {
        if (b0[std::size_t(x)] == 0 && s0[std::size_t(x)] == 0)
            continue;  // a pixel the filter leaves out
        EXPECT_EQ(s0[std::size_t(x)] - b0[std::size_t(x)], 72) << x;
        EXPECT_EQ(s1[std::size_t(x)] - b1[std::size_t(x)], 40) << x;
    }
}

TEST(ProcessedFrame, BackgroundFramesOfJointChannelsAreReadWhileOtherThreadsProducePlanes)
{
    // Records of the background frame read it through the producer while
    // other threads produce planes that take the background frame as their
    // background from inside the producer: no thread waits on another's
    // locks in the reverse order, and each gets the planes a lone reader gets.
    JointPair j;
    for (int f = 0; f < 3; ++f)
        for (int x = 0; x < 4; ++x) {
            j.stored(f, 0)[x] = std::uint16_t((f == 0 ? 20 : f == 1 ? 100 : 60) + x);
            j.stored(f, 1)[x] = std::uint16_t(f == 0 ? 10 : f == 1 ? 50 : 30);
        }
    j.seq.frameBackgroundOn = 1;
    const std::vector<int> expected[3][2] = {{{20, 21, 22, 23}, {10, 10, 10, 10}},
                                             {{92, 93, 94, 95}, {50, 50, 50, 50}},
                                             {{56, 57, 58, 59}, {30, 30, 30, 30}}};  // (40, 20) gives u = (36, 20)
    for (int f = 0; f < 3; ++f)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(j.seen(f, c), expected[f][c]);
    std::atomic<int> wrong{0}, finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if ((i + t) % 2 == 0) {
                    const BackgroundValues bv(j.seq, 1 + i % 2, 0, 0, 0, nullptr, 2, 1, nullptr, 2, -1, nullptr, 0);
                    const auto* a = static_cast<const std::uint16_t*>(bv.a.image);
                    const auto* b = static_cast<const std::uint16_t*>(bv.b.image);
                    if (!a || !b || !std::equal(a, a + 4, expected[0][0].begin()) ||
                        !std::equal(b, b + 4, expected[0][1].begin()))
                        ++wrong;
                } else {
                    const int f = 1 + (i / 2) % 2, c = i % 2;
                    if (j.seen(f, c) != expected[f][c])
                        ++wrong;
                }
            }
            ++finished;
        });
    for (int n = 0; finished.load() < 6; ++n) {
        if (n % 64 == 0)
            j.seq.bufferSet.setChangedFlags();
        std::this_thread::yield();
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ProcessedFrame, TheJointSwitchAloneLeavesImagesWithoutJointChannelsAsStored)
{
    SeqImage one;
    ASSERT_EQ(one.setupFormat({1, 1}, 2, 2, 1, 1, 1, 1), 0);
    ASSERT_EQ(one.allocateData(), 0);
    one.setLoaded(true);
    static_cast<std::uint16_t*>(one.frameData(0, 0, 0, 0))[0] = 7;
    one.headerFlag2 = 1;
    EXPECT_EQ(one.correctedFramePixels(0, 0, 0, 0), one.frameData(0, 0, 0, 0));  // not a plane of zeros
    auto plain = makeImage(2, 2, 1, 1);
    plain->headerFlag2 = 1;
    EXPECT_EQ(plain->correctedFramePixels(0, 0, 0, 0), plain->frameData(0, 0, 0, 0));
}

TEST(ProcessedFrame, ConcurrentReadersOfAllSlicesFinishWithTheirOwnPlanes)
{
    // Readers on several threads take slice locks, the plane cache's lock and
    // their own slots in the one order, while others empty the cache (planes
    // read without the filter) and mark it changed; every reader gets the
    // planes a lone reader gets.
    const int W = 16, H = 8, Z = 4;
    auto im = std::make_unique<BioImage>(2);
    ASSERT_EQ(im->setupFormat({1, 1}, 2, W, H, 1, 1, Z), 0);
    ASSERT_EQ(im->allocateData(), 0);
    im->setLoaded(true);
    for (int z = 0; z < Z; ++z)
        for (int k = 0; k < W * H; ++k)
            static_cast<std::uint16_t*>(im->frameData(0, 0, 0, z))[k] = std::uint16_t((k * 37 + z * 101) % 997);
    im->displayFilter = 6;
    im->planeWindowSelector = 1;
    im->planeWindowA = 3;
    im->mirror = 1;
    std::vector<std::vector<std::uint16_t>> expected[2];
    for (int plain = 0; plain < 2; ++plain)
        for (int z = 0; z < Z; ++z) {
            const auto* p = static_cast<const std::uint16_t*>(im->correctedFramePixels(0, 0, 0, z, 0, plain, nullptr));
            ASSERT_NE(p, nullptr);
            expected[plain].emplace_back(p, p + W * H);
        }
    std::atomic<int> mismatches{0}, finished{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                const int z = (i * 7 + t) % Z, plain = (t % 3 == 0) ? i % 2 : 0;
                const auto* p =
                    static_cast<const std::uint16_t*>(im->correctedFramePixels(0, 0, 0, z, 0, plain != 0, nullptr));
                if (!p || !std::equal(p, p + W * H, expected[plain][std::size_t(z)].begin()))
                    ++mismatches;
            }
            ++finished;
        });
    for (int n = 0; finished.load() < 6; ++n) {
        if (n % 64 == 0)
            im->bufferSet.setChangedFlags();  // a change of settings while planes are made
        std::this_thread::yield();
    }
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ProcessedFrame, ASlotServingAnotherRequestForgetsTheSlicesOfTheLastOne)
{
    // slice 1 of frame 0, then slices 0 and 1 of frame 1 through one slot
    auto im = std::make_unique<BioImage>(2);
    ASSERT_EQ(im->setupFormat({1, 1}, 2, 2, 1, 1, 2, 2), 0);
    ASSERT_EQ(im->allocateData(), 0);
    im->setLoaded(true);
    for (int f = 0; f < 2; ++f)
        for (int z = 0; z < 2; ++z) {
            auto* p = static_cast<std::uint16_t*>(im->frameData(f, 0, 0, z));
            p[0] = std::uint16_t(10 * f + z);
            p[1] = 0;
        }
    im->mirror = 1;
    BioImage::DeformCorrectT::ImgBufT slot;
    auto seenIn = [&](int f, int z) {
        return static_cast<const std::uint16_t*>(im->correctedFramePixels(f, 0, 0, z, 0, false, &slot))[1];
    };
    EXPECT_EQ(seenIn(0, 1), 1);
    EXPECT_EQ(seenIn(1, 0), 10);
    EXPECT_EQ(seenIn(1, 1), 11);
}

TEST(ProcessedFrame, TheGaussianFilterTakesTheImagesFilterSize)
{
    // a uniform float plane stays uniform (the taps add up to 1); an impulse spreads by the size set
    auto im = makeImage(6, 9, 9, 1);
    float* p = stored<float>(*im, 0);
    for (int k = 0; k < 81; ++k)
        p[k] = 0;
    p[4 * 9 + 4] = 1;
    im->displayFilter = 10;
    im->displayFilterSize = 3;
    const float* three = seen<float>(*im, 0);
    ASSERT_NE(three, p);
    EXPECT_GT(three[4 * 9 + 5], 0.0f);
    EXPECT_EQ(three[4 * 9 + 6], 0.0f);  // three taps reach one pixel
    im->displayFilterSize = 5;
    im->bufferSet.setChangedFlags();
    EXPECT_GT(seen<float>(*im, 0)[4 * 9 + 6], 0.0f);
    EXPECT_EQ(p[4 * 9 + 4], 1.0f);  // the stored pixels are never written
}

TEST(ProcessedFrame, ClearingTheCachesLeavesThePlanesAnotherThreadReadsInPlace)
{
    // A worker holds the processed plane it was given while the main thread
    // clears the correction state; freed memory is overwritten here, so a
    // plane deleted under the worker would read back changed.
    const int W = 64, H = 32;
    auto im = makeImage(2, W, H, 1);
    for (int k = 0; k < W * H; ++k)
        stored<std::uint16_t>(*im, 0)[k] = std::uint16_t(k % 1000 + 1);
    im->mirror = 1;
    std::vector<std::uint16_t> expected(std::size_t(W * H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            expected[std::size_t(y * W + x)] = stored<std::uint16_t>(*im, 0)[y * W + (W - 1 - x)];
    ASSERT_EQ(mallopt(M_PERTURB, 0x5A), 1);
    std::promise<void> given, cleared;
    bool same = false, again = false;
    std::thread worker([&] {
        const std::uint16_t* p = seen<std::uint16_t>(*im, 0);
        given.set_value();
        cleared.get_future().wait();
        same = p && std::equal(p, p + W * H, expected.begin());
        const std::uint16_t* q = seen<std::uint16_t>(*im, 0);  // made again on the next read
        again = q && std::equal(q, q + W * H, expected.begin());
    });
    given.get_future().wait();
    clearImageBufferSet(im->bufferSet);
    cleared.set_value();
    worker.join();
    mallopt(M_PERTURB, 0);
    EXPECT_TRUE(same);
    EXPECT_TRUE(again);
}
