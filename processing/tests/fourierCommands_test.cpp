// The 3-D Fourier commands on images: the band filter's region, extents,
// output and stored settings; the Gaussian-PSF deconvolution of every stack
// with its progress and stop; the deconvolution with a PSF image; the PSF fit
// of each ROI into the log; and the commands run from an image window through
// their dialogs on the offscreen host.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>

#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/sequence/SeqImagePrefs.h"
#include "image/tests/DialogTesting.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "processing/FFT3Ddialog.h"
#include "processing/deconvolution3D.h"
#include "processing/deconvolutionPsfImage.h"
#include "processing/psfFitCommand.h"

namespace {

// An offline sequence w x h with the pixel type, channels, frames and planes,
// every pixel value(x, y, frame, channel, plane).
template <class F>
std::unique_ptr<SeqImageOffline> makeImage(std::uint32_t type, int w, int h, int channels, std::int64_t frames,
                                           int planes, F value)
{
    // The pixels are written straight after setupFormat; an offline image needs no separate
    // allocation call here.
    auto im = std::make_unique<SeqImageOffline>(false);
    EXPECT_EQ(im->setupFormat({1, 1}, type, w, h, channels, frames, planes), 0);
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            for (int z = 0; z < planes; ++z) {
                // Points to the first pixel of one plane, whose rows follow each other without
                // padding, hence the index y * w + x.
                void* p = im->frameData(f, c, 0, z);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const double v = value(x, y, f, c, z);
                        switch (type) {
                        case kPixelU8: static_cast<std::uint8_t*>(p)[y * w + x] = std::uint8_t(v); break;
                        case kPixelFloat: static_cast<float*>(p)[y * w + x] = float(v); break;
                        // Types without a case of their own are written as 16-bit words. A type of
                        // another pixel width needs its own case, or the writes miss the layout of
                        // the plane.
                        default: static_cast<std::uint16_t*>(p)[y * w + x] = std::uint16_t(v); break;
                        }
                    }
            }
    return im;
}

// Reads one pixel of a kPixelFloat image; the cast is unchecked. The row length comes from the
// image itself, so it also fits results that were cut to a ROI or a power of two.
float floatAt(BioImage& im, std::int64_t f, int c, int z, int x, int y)
{
    const rectT<int> r = im.firstSubRect();
    return static_cast<const float*>(im.frameData(f, c, 0, z))[y * r.s.x + x];
}

// A fresh Param has the ROI and the power-of-two sizing switched on. Both are turned off here, so
// the filter takes the whole frame at its own size unless a test asks otherwise.
FFT3DdialogT::Param plainParam()
{
    FFT3DdialogT::Param p;
    p.useRoi = 0;
    p.powerOfTwo = 0;
    return p;
}

// Gathers the log text while it lives. The constructor installs it as the sink and keeps the one
// before, which the destructor puts back, so nested collectors have to end in reverse order, as
// scopes do.
struct LogCollector : kv::log::Sink {
    std::mutex lock;
    std::string text;
    LogCollector() { previous = kv::log::setSink(this); }
    ~LogCollector() override { kv::log::setSink(previous); }
    void write(std::string_view t) override
    {
        // Lines may be logged from more than one thread; the lock keeps their appends apart.
        std::lock_guard g(lock);
        text += t;
    }
    kv::log::Sink* previous = nullptr;
};

}  // namespace

// ---- the band filter on an image -----------------------------------------------------------

TEST(FFT3DfilterImage, TheRegionFillsTheOutputAndNoBandGivesItBack)
{
    // x stays below 20, so each pixel has its own value and a shifted or transposed result would
    // be noticed.
    auto im = makeImage(kPixelU16, 16, 12, 1, 1, 1, [](int x, int y, auto, int, int) { return 10 + x + 20 * y; });
    im->fixedInterval = 0;
    SeqImageOffline out(false);
    // The whole frame at its own size.
    ASSERT_EQ(FFT3DdialogT::runFilter(*im, plainParam(), &out), 0);
    ASSERT_EQ(out.pixelType_(), kPixelFloat);
    EXPECT_EQ(out.firstSubRect().s.x, 16);
    EXPECT_EQ(out.firstSubRect().s.y, 12);
    EXPECT_EQ(out.frameCount(), 1);
    for (int y : {0, 5, 11})
        for (int x : {0, 7, 15})
            EXPECT_NEAR(floatAt(out, 0, 0, 0, x, y), 10 + x + 20 * y, 1e-2) << x << "," << y;
    // One pair of brackets for each of two bands on three axes; a dash stands for a band that is
    // off.
    EXPECT_STREQ(out.comment, "FFT cutoff: (-)(-)(-)(-)(-)(-)");

    // The current ROI's bounding rectangle, with the ROI switch on.
    im->rois().plist.appendCopy(new Roi(rectT<double>(3, 2, 5, 4)));
    // Makes the ROI just added the current one, whose rectangle the filter takes.
    im->roiSet.activeRoi = 0;
    FFT3DdialogT::Param p = plainParam();
    p.useRoi = 1;
    ASSERT_EQ(FFT3DdialogT::runFilter(*im, p, &out), 0);
    ASSERT_EQ(out.firstSubRect().s.x, 5);
    ASSERT_EQ(out.firstSubRect().s.y, 4);
    // The ROI starts at (3, 2) and is 5 x 4 large: its first pixel is 10 + 3 + 40 = 53 and its
    // last, at (7, 5), is 10 + 7 + 100 = 117.
    EXPECT_NEAR(floatAt(out, 0, 0, 0, 0, 0), 10 + 3 + 20 * 2, 1e-2);
    EXPECT_NEAR(floatAt(out, 0, 0, 0, 4, 3), 10 + 7 + 20 * 5, 1e-2);

    // Power-of-two sizing cuts 16 x 12 to 8 x 8, the top-left of the region.
    p = plainParam();
    p.powerOfTwo = 1;
    FFT3DdialogT::Layout l;
    ASSERT_EQ(FFT3DdialogT::layoutFor(*im, p, l), 0);
    // The power of two lies below the extent even when that is a power itself: 16 gives 8 just as
    // 12 does, and in the dialog test further down 32 gives 16.
    EXPECT_EQ(l.x.f, 8);
    EXPECT_EQ(l.y.f, 8);
    ASSERT_EQ(FFT3DdialogT::runFilter(*im, p, &out), 0);
    EXPECT_EQ(out.firstSubRect().s.x, 8);
    EXPECT_NEAR(floatAt(out, 0, 0, 0, 7, 7), 10 + 7 + 140, 1e-2);
}

TEST(FFT3DfilterImage, VolumesOfPlanesOrFramesAndTheSpectrum)
{
    // z-stack: the 3-D mode takes the planes of the current frame.
    auto stack = makeImage(kPixelFloat, 4, 4, 1, 2, 3, [](int, int, std::int64_t f, int, int z) {
        return 1 + z + 10 * double(f);
    });
    // Frame 1 holds 11, 12 and 13 in its planes, frame 0 holds 1, 2 and 3, so a read from the
    // first frame would show.
    stack->currentFrame = 1;
    SeqImageOffline out(false);
    FFT3DdialogT::Param p = plainParam();
    p.threeD = 1;
    ASSERT_EQ(FFT3DdialogT::runFilter(*stack, p, &out), 0);
    // The planes of the volume come out as frames, so floatAt gets z as its frame index.
    ASSERT_EQ(out.frameCount(), 3);
    for (int z = 0; z < 3; ++z)
        EXPECT_NEAR(floatAt(out, z, 0, 0, 1, 1), 11 + z, 1e-4);
    // The 2-D mode: the current plane alone.
    stack->currentZ = 2;
    // The same output image is used again; the run gives it a new format, from three frames down
    // to one.
    p.threeD = 0;
    ASSERT_EQ(FFT3DdialogT::runFilter(*stack, p, &out), 0);
    EXPECT_EQ(out.frameCount(), 1);
    EXPECT_NEAR(floatAt(out, 0, 0, 0, 2, 2), 13, 1e-4);

    // No z slices: the frames make the volume.
    auto movie = makeImage(kPixelU8, 4, 4, 1, 5, 1, [](int, int, std::int64_t f, int, int) { return 2.0 * double(f); });
    p.threeD = 1;
    ASSERT_EQ(FFT3DdialogT::runFilter(*movie, p, &out), 0);
    ASSERT_EQ(out.frameCount(), 5);
    // The last frame holds 2 * 4 = 8.
    EXPECT_NEAR(floatAt(out, 4, 0, 0, 0, 0), 8, 1e-4);

    // A constant 4 x 4 plane: its whole magnitude lies at the centre cell (2, 2).
    auto flat = makeImage(kPixelU8, 4, 4, 1, 1, 1, [](int, int, auto, int, int) { return 3; });
    p = plainParam();
    p.spectrum = 1;
    ASSERT_EQ(FFT3DdialogT::runFilter(*flat, p, &out), 0);
    // The zero frequency is the plain sum of the pixels, 16 * 3 = 48, not divided by their number,
    // and it is moved from the corner to the centre.
    EXPECT_NEAR(floatAt(out, 0, 0, 0, 2, 2), 48, 1e-3);
    EXPECT_NEAR(floatAt(out, 0, 0, 0, 0, 0), 0, 1e-3);

    SeqImageOffline sparse(false);
    // An image with a fixed pixel count is refused with status 270.
    sparse.fixedPixelCount = 10;
    EXPECT_EQ(FFT3DdialogT::runFilter(sparse, plainParam(), &out), 270);
}

TEST(FFT3DfilterImage, TheSettingsTravelInTheSequencePreferences)
{
    // sequenceSettings is shared by the whole program, so the test keeps a copy and puts it back
    // at the end.
    const Fft3DSettings saved = sequenceSettings.fft3D;
    // At start: ROI, power of two and both y links on.
    const FFT3DdialogT::Param start = FFT3DdialogT::fromStored(Fft3DSettings());
    EXPECT_EQ(start.useRoi, 1);
    EXPECT_EQ(start.powerOfTwo, 1);
    EXPECT_EQ(start.yBandSameAsX[0], 1);
    EXPECT_EQ(start.yBandSameAsX[1], 1);
    EXPECT_EQ(start.threeD, 0);

    // powerOfTwo and yBandSameAsX[0] are left at their defaults, which are on; the checks of the
    // record below count on that.
    FFT3DdialogT::Param p;
    p.useRoi = 0;
    p.threeD = 1;
    // The limits in this test are sums of a few powers of two. They pass through the 32-bit floats
    // of the record unchanged, so exact comparison works.
    p.axis[0].band[0] = {1, 0.25, 0.5};  // switch 5, pair 1
    p.axis[1].band[1] = {1, 0.125, 0.75};  // switch 9, pair 4
    p.axis[2].pad = 1;                   // switch 13
    p.yBandSameAsX[1] = 0;               // switch 15
    // storeShared has to come before packSequencePrefs, which gets no settings passed and packs
    // the shared ones.
    FFT3DdialogT::storeShared(p);
    std::uint8_t record[282] = {};
    packSequencePrefs(record);
    // The record's words are stored with the low byte first.
    auto u16 = [&](int at) { return std::uint16_t(record[at] | (record[at + 1] << 8)); };
    auto f32 = [&](int at) {
        float v;
        // Copied byte by byte, since an offset in the record need not be aligned for a float.
        std::memcpy(&v, record + at, 4);
        return v;
    };
    EXPECT_EQ(u16(212), 0);                   // useRoi off
    EXPECT_EQ(u16(214), 4 | 16);              // power of two on (stored inverted), link 1, 3-D
    // Switch n sits at bit n - 5 of this word: switch 5 gives 1, switch 9 gives 16 and switch 13
    // gives 256.
    EXPECT_EQ(u16(264), 1 | 16 | 256);        // x band 1, y band 2, z pad
    EXPECT_EQ(f32(216), 0.25f);
    EXPECT_EQ(f32(220), 0.5f);
    // The pairs take 8 bytes each from offset 216, the low limit first and the high limit 4 bytes
    // on. Pair 4 therefore starts at 216 + 3 * 8 = 240.
    EXPECT_EQ(f32(216 + 3 * 8), 0.125f);
    EXPECT_EQ(f32(216 + 3 * 8 + 4), 0.75f);

    // Cleared first, so that the values checked below can come from nowhere but the record.
    sequenceSettings.fft3D = Fft3DSettings();
    ASSERT_EQ(unpackSequencePrefs(record), 0);
    const FFT3DdialogT::Param back = FFT3DdialogT::loadShared();
    EXPECT_EQ(back.useRoi, 0);
    EXPECT_EQ(back.powerOfTwo, 1);
    EXPECT_EQ(back.threeD, 1);
    EXPECT_EQ(back.axis[0].band[0].enabled, 1);
    EXPECT_EQ(back.axis[0].band[0].high, 0.5);
    EXPECT_EQ(back.axis[1].band[1].low, 0.125);
    EXPECT_EQ(back.axis[2].pad, 1);
    EXPECT_EQ(back.yBandSameAsX[0], 1);
    EXPECT_EQ(back.yBandSameAsX[1], 0);
    sequenceSettings.fft3D = saved;
    // Called after the settings are restored, so that the dialog's shared parameters follow them
    // and don't keep this test's values.
    FFT3DdialogT::loadShared();
}

// ---- the Gaussian-PSF deconvolution of an image --------------------------------------------------

TEST(Deconvolution3DImage, EveryStackOfEveryChannelWithItsProgress)
{
    // Two channels, three frames of 8 x 8 x 2: a bright voxel in each stack.
    auto src = makeImage(kPixelU8, 8, 8, 2, 3, 2, [](int x, int y, std::int64_t f, int c, int z) {
        // The peak differs from stack to stack, from 100 in frame 0 of channel 0 to 112 in frame 2
        // of channel 1, so stacks written to the wrong place can be told apart.
        return x == 4 && y == 4 && z == 1 ? 100.0 + double(f) + 10 * c : 1.0;
    });
    int st = -1;
    auto result = deconvolution3D::makeResultImage(*src, false, &st);
    ASSERT_EQ(st, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->pixelType_(), kPixelU8);
    EXPECT_EQ(result->planeCount, 2);
    EXPECT_EQ(result->frameCount(), 3);
    EXPECT_EQ(result->wavelengthCount, 2);
    // Asking for float overrides the source type.
    EXPECT_EQ(deconvolution3D::makeResultImage(*src, true, &st)->pixelType_(), kPixelFloat);

    heapT<float> kernel;
    ASSERT_EQ(deconvolution3D::gaussianKernel(1, 1, kernel), 0);
    std::vector<double> seen;
    ASSERT_EQ(deconvolution3D::deconvolveImage(
                  *src, src->liveness(), *result, result->liveness(), kernel, 3,
                  [&](std::int64_t done, std::int64_t total) { seen.push_back(double(done) / double(total)); }, {}),
              0);
    // Two channels of three frames make six stacks, and progress is reported once after each. The
    // fractions are formed by the same double division as in the callback, so the vectors compare
    // equal exactly.
    EXPECT_EQ(seen, (std::vector<double>{1 / 6.0, 2 / 6.0, 3 / 6.0, 4 / 6.0, 5 / 6.0, 1.0}));
    for (std::int64_t f = 0; f < 3; ++f)
        for (int c = 0; c < 2; ++c) {
            // Plane 1 is the one with the bright voxel.
            const auto* p = static_cast<const std::uint8_t*>(result->frameData(f, c, 0, 1));
            // The bright voxel stays the brightest and is not dimmer than it was.
            EXPECT_GE(int(p[4 * 8 + 4]), 100 + int(f) + 10 * c) << f << " " << c;
            EXPECT_LT(int(p[0]), int(p[4 * 8 + 4]));
        }

    // Zero iterations leave every pixel 0; a stop ends the run with 257.
    auto zero = deconvolution3D::makeResultImage(*src, true, &st);
    // Both callbacks may be empty: no progress is reported then and no stop is asked for.
    ASSERT_EQ(deconvolution3D::deconvolveImage(*src, src->liveness(), *zero, zero->liveness(), kernel, 0, {}, {}), 0);
    EXPECT_EQ(floatAt(*zero, 2, 1, 1, 4, 4), 0.0f);
    int asked = 0;
    // The callback says stop from its third call on, so the run has begun when it ends.
    EXPECT_EQ(deconvolution3D::deconvolveImage(*src, src->liveness(), *zero, zero->liveness(), kernel, 5, {},
                                               [&] { return ++asked > 2; }),
              257);
    // An image that went away is not touched.
    std::weak_ptr<const void> gone;
    {
        // The token dies with this block and leaves the weak pointer expired. The image itself
        // still exists, so it is the token alone that makes the run end, with the same 257 as a
        // stop.
        auto tmp = std::make_shared<int>(0);
        gone = tmp;
    }
    EXPECT_EQ(deconvolution3D::deconvolveImage(*src, src->liveness(), *zero, gone, kernel, 1, {}, {}), 257);
}

// ---- the deconvolution with a PSF image -------------------------------------------------------

TEST(DeconvolutionWithPsfImage, APointPsfGivesTheBlockBackAsFloatFrames)
{
    // Eight planes of 8 x 8; a PSF stack with one bright voxel at its centre.
    auto im = makeImage(kPixelU16, 8, 8, 1, 1, 8, [](int x, int y, auto, int, int z) { return (x + y + z) % 5; });
    im->displayRangeRecord(0)->dispMin = 0;
    auto psf = makeImage(kPixelU8, 8, 8, 1, 1, 8, [](int x, int y, auto, int, int z) {
        return x == 4 && y == 4 && z == 4 ? 200 : 0;
    });
    psf->displayRangeRecord(0)->dispMin = 0;
    // With different pixel sizes the PSF would be resampled, and the single bright voxel would no
    // longer match one image voxel.
    im->scaleBar.pixelSizeUm = psf->scaleBar.pixelSizeUm = 0.1f;  // one PSF voxel per image voxel
    // The first plane is counted from 1 in the request and from 0 in the block: 4 planes from
    // plane 3 on become first 2, count 4.
    const deconvolutionPsfImage::PlaneBlock block = deconvolutionPsfImage::planeBlock(8, 3, 4);
    EXPECT_EQ(block.first, 2);
    EXPECT_EQ(block.count, 4);
    int st = -1;
    auto out = deconvolutionPsfImage::deconvolve(*im, *psf, block.first, block.count, 1e-6, &st);
    ASSERT_EQ(st, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixelType_(), kPixelFloat);
    EXPECT_EQ(out->frameCount(), 4);
    // Each plane of the block becomes a frame of its own with a single plane.
    EXPECT_EQ(out->planeCount, 1);
    EXPECT_EQ(out->title, "deconvoluted");
    // Division by a point spectrum: the block comes back up to one overall scale.
    double ratio = 0;
    int counted = 0;
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // The block starts at plane 2 of the source, so output frame k shows source plane
                // k + 2.
                const double want = (x + y + k + 2) % 5;
                const double got = floatAt(*out, k, 0, 0, x, y);
                EXPECT_GE(got, 0);
                // Where the source is 0 there is no ratio to form, so those voxels are just
                // checked for not being negative.
                if (want > 0) {
                    const double r = got / want;
                    // The first voxel above 0 sets the scale, and the others have to agree with it
                    // to one part in a thousand.
                    if (counted++ == 0)
                        ratio = r;
                    EXPECT_NEAR(r, ratio, 1e-3 * ratio) << x << "," << y << "," << k;
                }
            }
    EXPECT_GT(ratio, 0);
}

TEST(DeconvolutionWithPsfImage, TheCommandWantsAnOpenZStack)
{
    // The dialog hosts have to be in place before a command or window asks for them.
    dialogtesting::installDialogHosts();
    auto im = makeImage(kPixelU8, 8, 8, 1, 1, 4, [](int, int, auto, int, int) { return 1; });
    // No image window is open yet, so there is no PSF to offer and the command ends with a stored
    // message, not a dialog.
    EXPECT_EQ(deconvolution3DWithPSFImageCommand(*im), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "No PSF image opened!");
    const std::string title = "bead";
    // flat has a single plane and so can't serve as a PSF stack, though its window is open.
    auto flat = makeImage(kPixelU8, 8, 8, 1, 1, 1, [](int, int, auto, int, int) { return 1; });
    auto bead = makeImage(kPixelU8, 8, 8, 1, 1, 4, [](int, int, auto, int, int) { return 1; });
    ASSERT_EQ(flat->openImageWindow(true, &title, nullptr, false, 0, false), 0);
    ASSERT_EQ(bead->openImageWindow(true, &title, nullptr, false, 0, false), 0);
    ASSERT_EQ(im->openImageWindow(true, &title, nullptr, false, 0, false), 0);
    // Only the other image with planes is offered.
    EXPECT_EQ(deconvolutionPsfImage::candidates(*im), (std::vector<SeqImage*>{bead.get()}));
    EXPECT_EQ(deconvolutionPsfImage::initialPlaneCount(10), 8);
    // Open windows are what the PSF choice is made from, so one left open here would turn up in
    // the menu that a later test reads.
    for (auto* i : {flat.get(), bead.get(), im.get()})
        i->windowT::close();
}

// ---- the PSF fit ----------------------------------------------------------------------------

TEST(PsfFitImage, EachRoiGetsAnAlignedAndATiltedLine)
{
    // A Gaussian bead centred at (10, 9, 3) with sigma 2 pixels and 1.5 slices.
    auto im = makeImage(kPixelFloat, 20, 20, 1, 1, 7, [](int x, int y, auto, int, int z) {
        // The divisors are the squared sigmas: 2 * 2 = 4 across and 1.5 * 1.5 = 2.25 along z.
        const double dx = x - 10, dy = y - 9, dz = z - 3;
        return 5 + 100 * std::exp(-0.5 * ((dx * dx + dy * dy) / 4 + dz * dz / 2.25));
    });
    im->rois().plist.appendCopy(new Roi(rectT<double>(4, 3, 12, 12)));
    PsfFitData d;
    ASSERT_TRUE(psfFitData(*im, 0, 0, 6, d));
    EXPECT_EQ(d.value.size(), std::size_t(12 * 12 * 7));
    EXPECT_EQ(d.x0, 4);
    // The bounds include their last pixel: 4 + 12 - 1 = 15 in x and 3 + 12 - 1 = 14 in y.
    EXPECT_EQ(d.x1, 15);
    EXPECT_EQ(d.y1, 14);
    // Values run along the rows of the ROI: index 13 = 1 * 12 + 1 is one step right and one down
    // from (4, 3).
    EXPECT_EQ(d.x[13], 5);  // second row, second column
    EXPECT_EQ(d.y[13], 4);
    {
        // The collector lives in its own block, so the second fit below starts with empty text and
        // the log gets its former sink back in between.
        LogCollector log;
        fitPointSpreadFunctions(*im, 0, 6);
        const std::string& t = log.text;
        // One ROI gives two lines, the aligned fit and the tilted one.
        ASSERT_EQ(std::count(t.begin(), t.end(), '\n'), 2) << t;
        EXPECT_EQ(t.rfind("PSF gaussian fit:  A: ", 0), 0u) << t;
        // The search stops after three decimals, leaving room for small differences in the fit.
        EXPECT_NE(t.find("sigma(rho): 2.000"), std::string::npos) << t;
        EXPECT_NE(t.find("[pix], sigma(z): 1.500"), std::string::npos) << t;
        EXPECT_NE(t.find("[z], center(10.000"), std::string::npos) << t;
        EXPECT_NE(t.find("PSF gaussian fit(tilt): "), std::string::npos) << t;
        // A single ROI gets no number.
        EXPECT_EQ(t.find("(ROI1)"), std::string::npos) << t;
    }
    // Two ROIs are numbered; micrometres with a calibration.
    im->rois().plist.appendCopy(new Roi(rectT<double>(5, 4, 10, 10)));
    im->scaleBar.pixelSizeUm = 0.5f;
    im->zStepUm = 2;
    {
        LogCollector log;
        fitPointSpreadFunctions(*im, 0, 6);
        EXPECT_NE(log.text.find("(ROI2) "), std::string::npos) << log.text;
        // The pixel size turns 2 pixels into 2 * 0.5 = 1 µm, and the z step turns 1.5 slices into
        // 1.5 * 2 = 3 µm.
        EXPECT_NE(log.text.find("sigma(rho): 1.000000[um], sigma(z): 3.000"), std::string::npos) << log.text;
    }
    // An image without any ROI has nothing to fit, and the command says so before it opens a
    // dialog.
    SeqImageOffline none(false);
    EXPECT_EQ(fitPointSpreadFunction(none), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "no ROI selected");
}

// ---- the commands from an image window ------------------------------------------------------

namespace {

// An image in an open window with an empty preference store of its own, for running menu commands.
// The store is declared before the image and so destroyed after it. With two of these alive, the
// store of the later one is the current one.
struct WindowImage {
    PrefStore store;
    std::unique_ptr<SeqImageOffline> image;
    std::vector<QWidget*> before;
    template <class F>
    WindowImage(std::uint32_t type, int w, int h, int planes, F value, const char* title = "cells")
    {
        dialogtesting::installDialogHosts();
        PrefStore::setCurrent(&store);
        image = makeImage(type, w, h, 1, 1, planes, value);
        const std::string t = title;
        EXPECT_EQ(image->openImageWindow(true, &t, nullptr, false, 0, false), 0);
        // The list is taken after the image's own window has opened, so opened() reports just the
        // windows that came later.
        for (QWidget* q : QApplication::topLevelWidgets())
            before.push_back(q);
    }
    ~WindowImage()
    {
        // The window closes while its image and the store still exist, and the current store is
        // unset before the member it points to is destroyed.
        image->windowT::close();
        PrefStore::setCurrent(nullptr);
    }
    // Sends a menu command to the image and returns its status. A command with a dialog comes back
    // when the dialog has ended, so the steps that operate it must be queued beforehand.
    int run(std::int64_t code)
    {
        messageT m{code};
        return image->message(&m);
    }
    // The image windows that opened since, by title.
    QWidget* opened(const char* title) const
    {
        // A window that has been closed may still be listed by Qt, hence the test for visibility.
        // The first match is returned, and null if there is none.
        for (QWidget* q : QApplication::topLevelWidgets())
            if (std::find(before.begin(), before.end(), q) == before.end() && q->isVisible() &&
                q->windowTitle().toStdString() == title)
                return q;
        return nullptr;
    }
};

void press(const char* dialog, const char* name) { dialogtesting::pressAsUser(dialog, name); }

// Gives the image behind a window, or null when the window belongs to something else. The window
// keeps its image; the caller gets no ownership.
BioImage* imageOf(QWidget* w)
{
    windowT* core = dialogtesting::dialogCore(w);
    return dynamic_cast<BioImage*>(core);
}

}  // namespace

TEST(FourierCommands, TheZStackCommandsNeedTwoPlanes)
{
    WindowImage one(kPixelU8, 8, 8, 1, [](int, int, auto, int, int) { return 1; });
    WindowImage stack(kPixelU8, 8, 8, 3, [](int, int, auto, int, int) { return 1; });
    // 31119 is the PSF fit, 31120 the deconvolution with a PSF image and 31121 the one with a
    // Gaussian PSF.
    for (std::int64_t code : {31119, 31120, 31121}) {
        messageT q{msgMenuQuery, code};
        // A menu query answers 0 when the command is available and another value when it is not.
        EXPECT_NE(one.image->message(&q), 0) << code;
        EXPECT_EQ(stack.image->message(&q), 0) << code;
    }
    // The band filter, 31115, also works on a single plane.
    messageT q{msgMenuQuery, 31115};
    EXPECT_EQ(one.image->message(&q), 0);
}

TEST(FourierCommands, TheFilterDialogPreviewsAndOKFiltersIntoANewWindow)
{
    // The values stay between 50 and 181, inside the range of a byte.
    WindowImage w(kPixelU8, 32, 32, 1, [](int x, int y, auto, int, int) { return 100 + 50 * std::cos(x * 0.4) + y; });
    const Fft3DSettings saved = sequenceSettings.fft3D;
    // Starts from the default settings, with the power-of-two sizing on, so that the sizes read
    // from the dialog don't depend on earlier tests.
    sequenceSettings.fft3D = Fft3DSettings();
    const char* D = "DialogBioImageFFT3D";
    std::string sizes, previewTitle;
    bool lowShownBefore = true, lowShownAfter = false;
    // The steps are queued now and run while the command below holds the dialog open. The last one
    // has to close it, or the command would not return. They may capture locals by reference
    // because the command returns within this scope.
    dialogtesting::soonSteps(D, {[&] {
                                     sizes = dialogtesting::child<QLabel>(D, "sizex")->text().toStdString() + "x" +
                                             dialogtesting::child<QLabel>(D, "sizey")->text().toStdString();
                                     lowShownBefore = dialogtesting::child<QWidget>(D, "lowx1")->isVisible();
                                     dialogtesting::click(D, "bandx1");
                                 },
                                 [&] {
                                     // Read in a step of its own, after the dialog has reacted to
                                     // the click on the band switch.
                                     lowShownAfter = dialogtesting::child<QWidget>(D, "lowx1")->isVisible();
                                     // The dialog takes per cent: 10 and 50 are stored as the
                                     // fractions 0.1 and 0.5.
                                     dialogtesting::child<QLineEdit>(D, "lowx1")->setText("10");
                                     dialogtesting::child<QLineEdit>(D, "highx1")->setText("50");
                                     dialogtesting::click(D, "originalSize");
                                 },
                                 [&] {
                                     sizes += " " + dialogtesting::child<QLabel>(D, "sizex")->text().toStdString();
                                     dialogtesting::click(D, "ok");
                                 }});
    ASSERT_EQ(w.run(31115), 0);
    EXPECT_EQ(sizes, "16x16 32");  // power of two cuts 32 to 16; the original size keeps it
    EXPECT_FALSE(lowShownBefore);
    EXPECT_TRUE(lowShownAfter);
    const FFT3DdialogT::Param& p = FFT3DdialogT::sharedParam;
    EXPECT_EQ(p.powerOfTwo, 0);
    EXPECT_EQ(p.axis[0].band[0].enabled, 1);
    EXPECT_DOUBLE_EQ(p.axis[0].band[0].low, 0.1);
    EXPECT_DOUBLE_EQ(p.axis[0].band[0].high, 0.5);
    // The array counts from 0, so index 4 is switch 5, the first x band.
    EXPECT_EQ(sequenceSettings.fft3D.switches[4], 1);  // stored for the preference file
    QWidget* out = w.opened("FFT filtered");
    ASSERT_NE(out, nullptr);
    BioImage* result = imageOf(out);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->firstSubRect().s.x, 32);
    EXPECT_STREQ(result->comment, "FFT cutoff: (10.00-50.00)(-)(-)(-)(-)(-)");
    // Closed before the dialog is run again, so that no result window of this run is left on the
    // screen.
    result->windowT::close();

    // Cancel: nothing opens and the settings stay.
    dialogtesting::soonSteps(D, {[&] { dialogtesting::click(D, "cancel"); }});
    EXPECT_EQ(w.run(31115), kStatusCancelled);
    // Still the value from the OK above, not the default 1.
    EXPECT_EQ(FFT3DdialogT::sharedParam.powerOfTwo, 0);
    sequenceSettings.fft3D = saved;
}

TEST(FourierCommands, TheFilterPreviewIsAChildWindowThatMovesWithTheDialog)
{
    WindowImage w(kPixelU8, 32, 32, 1, [](int x, int y, auto, int, int) { return 100 + 50 * std::cos(x * 0.4) + y; });
    const char* D = "DialogBioImageFFT3D";
    QPoint offsetBefore, offsetAfter, dialogMoved;
    bool attached = false, stillAttached = false;
    QRect previewFrame, dialogFrame, screen;
    // Looked up afresh each time, since the preview may have gone or been replaced between two
    // steps.
    auto preview = [&] { return w.opened("FFT filtered"); };
    dialogtesting::soonSteps(D, {[&] {
                                     QWidget* d = dialogtesting::openDialog(D);
                                     QWidget* p = preview();
                                     // A failed ASSERT leaves just this lambda. The later steps
                                     // still run, and the last one cancels the dialog, so the test
                                     // doesn't hang.
                                     ASSERT_NE(p, nullptr);
                                     previewFrame = p->frameGeometry();
                                     dialogFrame = d->frameGeometry();
                                     screen = p->screen()->availableGeometry();
                                     attached = kv::qt::QtWindow::of(p)->attachedParent() == kv::qt::QtWindow::of(d);
                                     offsetBefore = p->pos() - d->pos();
                                     // Holds the old position at first; the next step turns it
                                     // into the distance moved.
                                     dialogMoved = d->pos();
                                     // The two shifts differ, so swapped axes would be noticed.
                                     d->move(d->pos() + QPoint(37, 23));
                                 },
                                 [&] {
                                     QWidget* d = dialogtesting::openDialog(D);
                                     QWidget* p = preview();
                                     ASSERT_NE(p, nullptr);
                                     dialogMoved = d->pos() - dialogMoved;
                                     // Measured before the click below makes the dialog place its
                                     // preview anew, so it shows that the preview followed the
                                     // move by itself.
                                     offsetAfter = p->pos() - d->pos();
                                     dialogtesting::click(D, "bandx1");  // the preview is placed again
                                 },
                                 [&] {
                                     QWidget* p = preview();
                                     // The null test comes first, because the preview could be
                                     // gone after it was placed again.
                                     stillAttached = p && kv::qt::QtWindow::of(p)->attachedParent() ==
                                                              kv::qt::QtWindow::of(dialogtesting::openDialog(D));
                                     dialogtesting::click(D, "cancel");
                                 }});
    EXPECT_EQ(w.run(31115), kStatusCancelled);
    // Beside the dialog, not behind it, and wholly on the screen.
    EXPECT_FALSE(previewFrame.intersects(dialogFrame));
    EXPECT_TRUE(screen.contains(previewFrame)) << previewFrame.x() << "," << previewFrame.y() << " "
                                               << previewFrame.width() << "x" << previewFrame.height();
    EXPECT_TRUE(attached);
    EXPECT_EQ(dialogMoved, QPoint(37, 23));
    EXPECT_EQ(offsetAfter, offsetBefore);
    EXPECT_TRUE(stillAttached);
    EXPECT_EQ(preview(), nullptr);  // closed with the dialog
}

TEST(FourierCommands, TheGaussianDeconvolutionFillsItsWindowWhileTheBarAdvances)
{
    WindowImage w(kPixelU8, 16, 16, 4, [](int x, int y, auto, int, int z) {
        return x == 8 && y == 8 && z == 2 ? 200 : 10;
    });
    // At 0.2 µm per pixel, the sigma of 0.2 entered below is one pixel.
    w.image->scaleBar.pixelSizeUm = 0.2f;
    const char* D = "DialogDeconvolution3Dclarity";
    std::string unit, pixelSize;
    dialogtesting::soonSteps(D, {[&] {
                                     unit = dialogtesting::child<QLabel>(D, "sigmaUnit")->text().toStdString();
                                     pixelSize = dialogtesting::child<QLabel>(D, "pixelSize")->text().toStdString();
                                     dialogtesting::child<QLineEdit>(D, "sigma")->setText("0.2");
                                     dialogtesting::child<QLineEdit>(D, "sigmaZ")->setText("1");
                                     dialogtesting::child<QLineEdit>(D, "iterations")->setText("3");
                                     press(D, "ok");
                                 }});
    ASSERT_EQ(w.run(31121), 0);
    EXPECT_EQ(unit, "[µm]");
    EXPECT_EQ(pixelSize, "0.200 µm");
    // The dialog keeps its entries as preferences under its own name. The 0 is the fallback, so a
    // missing entry can't pass for 3.
    EXPECT_EQ(Pref(kv::Value(std::string("DialogDeconvolution3Dclarity_iter"))).intValue(0), 3);
    // The command returns once the window is open, while a worker still fills it.
    QWidget* out = w.opened("deconvolved");
    ASSERT_NE(out, nullptr);
    // Beside its source window, which stays in view, on the screen.
    auto* sourceWindow = dynamic_cast<kv::qt::QtWindow*>(w.image->window());
    QWidget* source = sourceWindow ? sourceWindow->widget() : nullptr;
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(out->frameGeometry().intersects(source->frameGeometry()));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(out->frameGeometry()));
    auto* bar = out->findChild<QProgressBar*>("workProgressBar");
    ASSERT_NE(bar, nullptr);
    // The worker ends by hiding its bar.
    for (int i = 0; i < 2000 && bar->isVisible(); ++i)
        kv::qt::testing::pumpEvents(5);
    // The wait above is bounded, so a worker that hangs fails here and doesn't block the run.
    ASSERT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->value(), bar->maximum());
    BioImage* result = imageOf(out);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->pixelType_(), kPixelU8);
    // Plane 2 is the one with the bright voxel.
    const auto* centre = static_cast<const std::uint8_t*>(result->frameData(0, 0, 0, 2));
    EXPECT_GT(int(centre[8 * 16 + 8]), int(centre[0]));
    // Has to go before the refused run below, which checks that no window of this title is open.
    result->windowT::close();

    // A sigma of 0 is refused before anything opens.
    dialogtesting::soonSteps(D, {[&] {
                                     dialogtesting::child<QLineEdit>(D, "sigma")->setText("0");
                                     press(D, "ok");
                                 }});
    // The refusal stores a message, which sets it apart from the cancel that follows.
    EXPECT_EQ(w.run(31121), kStatusMessageStored);
    EXPECT_EQ(w.opened("deconvolved"), nullptr);
    dialogtesting::soonSteps(D, {[&] { press(D, "cancel"); }});
    EXPECT_EQ(w.run(31121), kStatusCancelled);
}

TEST(FourierCommands, TheDeconvolutionDialogNamesTheUnitsOfTheImage)
{
    struct Case {
        float pixelSize, zStep;
        const char *sigmaUnit, *sigmaZUnit, *pixelSizeText, *zStepText;
    };
    // The unit of sigma follows the pixel size alone. The unit of the z sigma is µm when pixel
    // size and z step are both known: 0.2 with -1 and 0 with 2 both leave it at pixels.
    const Case cases[] = {
        {0, -1, "[pixel]", "[pixel]", "-", "-"},
        {0.2f, 0.5f, "[µm]", "[µm]", "0.200 µm", "0.5 µm"},
        {0.2f, -1, "[µm]", "[pixel]", "0.200 µm", "-"},
        // An uncalibrated stack with a spacing (ImageJ's without a unit): pixels.
        {0, 2, "[pixel]", "[pixel]", "-", "2.0 pixel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zStepText);
        // Each case has its own window and empty preference store, so nothing carries over to the
        // next.
        WindowImage w(kPixelU8, 16, 16, 4, [](int, int, auto, int, int) { return 10; });
        w.image->scaleBar.pixelSizeUm = c.pixelSize;
        w.image->zStepUm = c.zStep;
        const char* D = "DialogDeconvolution3Dclarity";
        std::string texts[4];
        dialogtesting::soonSteps(D, {[&] {
                                         const char* names[4] = {"sigmaUnit", "sigmaZUnit", "pixelSize", "zStep"};
                                         for (int i = 0; i < 4; ++i)
                                             texts[i] = dialogtesting::child<QLabel>(D, names[i])->text().toStdString();
                                         // The texts are all that is wanted, so the dialog is
                                         // cancelled and no worker starts.
                                         press(D, "cancel");
                                     }});
        EXPECT_EQ(w.run(31121), kStatusCancelled);
        EXPECT_EQ(texts[0], c.sigmaUnit);
        EXPECT_EQ(texts[1], c.sigmaZUnit);
        EXPECT_EQ(texts[2], c.pixelSizeText);
        EXPECT_EQ(texts[3], c.zStepText);
    }
}

TEST(FourierCommands, TheDeconvolutionDialogProposesValuesThatRun)
{
    struct Case {
        float pixelSize, zStep;
        const char *sigma, *sigmaZ;
    };
    // The proposal is one pixel and one plane in the units of the image: 1 and 1 without a
    // calibration, 0.2 and 0.5 with one.
    const Case cases[] = {{0, 0, "1", "1"}, {0.2f, 0.5f, "0.2", "0.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigma);
        // The store is new for each case. With a shared one, the entries kept by the first OK
        // would be proposed in the second case.
        WindowImage w(kPixelU8, 16, 16, 4, [](int x, int y, auto, int, int z) {
            return x == 8 && y == 8 && z == 2 ? 200 : 10;
        });
        w.image->scaleBar.pixelSizeUm = c.pixelSize;
        w.image->zStepUm = c.zStep;
        const char* D = "DialogDeconvolution3Dclarity";
        std::string sigma, sigmaZ, iterations;
        dialogtesting::soonSteps(D, {[&] {
                                         sigma = dialogtesting::child<QLineEdit>(D, "sigma")->text().toStdString();
                                         sigmaZ = dialogtesting::child<QLineEdit>(D, "sigmaZ")->text().toStdString();
                                         iterations =
                                             dialogtesting::child<QLineEdit>(D, "iterations")->text().toStdString();
                                         press(D, "ok");
                                     }});
        // OK on what the dialog proposes deconvolves.
        ASSERT_EQ(w.run(31121), 0) << lastErrorMessage();
        EXPECT_EQ(sigma, c.sigma);
        EXPECT_EQ(sigmaZ, c.sigmaZ);
        // Ten iterations are proposed when no preference is stored.
        EXPECT_EQ(iterations, "10");
        QWidget* out = w.opened("deconvolved");
        ASSERT_NE(out, nullptr);
        auto* bar = out->findChild<QProgressBar*>("workProgressBar");
        // Waits for the worker to end before the window is closed, and goes on at once if there is
        // no bar.
        for (int i = 0; bar && i < 2000 && bar->isVisible(); ++i)
            kv::qt::testing::pumpEvents(5);
        imageOf(out)->windowT::close();
    }
}

TEST(FourierCommands, CancelStopsTheDeconvolutionAndLeavesNoResult)
{
    WindowImage w(kPixelFloat, 64, 64, 16, [](int x, int y, auto, int, int z) { return double((x * y + z) % 7); });
    // The dialog reads its entries from the preferences, so setting them here leaves just OK to
    // press. They go to the store of the WindowImage above, which therefore has to be built first.
    Pref(kv::Value(std::string("DialogDeconvolution3Dclarity_sigma"))).setValue(kv::Value(2.0));
    Pref(kv::Value(std::string("DialogDeconvolution3Dclarity_sigmaZ"))).setValue(kv::Value(2.0));
    // So many iterations that the run can't end by itself before the cancel button is pressed.
    Pref(kv::Value(std::string("DialogDeconvolution3Dclarity_iter"))).setValue(kv::Value(100000));
    const char* D = "DialogDeconvolution3Dclarity";
    dialogtesting::soonSteps(D, {[&] { press(D, "ok"); }});
    ASSERT_EQ(w.run(31121), 0);
    QWidget* out = w.opened("deconvolved");
    ASSERT_NE(out, nullptr);
    // Beside its source window, which stays in view, on the screen.
    auto* sourceWindow = dynamic_cast<kv::qt::QtWindow*>(w.image->window());
    QWidget* source = sourceWindow ? sourceWindow->widget() : nullptr;
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(out->frameGeometry().intersects(source->frameGeometry()));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(out->frameGeometry()));
    auto* bar = out->findChild<QProgressBar*>("workProgressBar");
    auto* cancel = out->findChild<QAbstractButton*>("workProgressCancel");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(cancel, nullptr);
    // The button shows while the worker runs.
    EXPECT_TRUE(cancel->isVisible());
    // The utility panel shows the result, as when its window was last active.
    BioImage* result = imageOf(out);
    ASSERT_NE(result, nullptr);
    BioImageUtilDlg::shared().setUtilPanelImage(result, false);
    // Installed before the click, so that the message about the stop is caught.
    LogCollector log;
    cancel->click();
    // The stopped run offers no half-made result: its window goes, and the log
    // says that it was cancelled.
    for (int i = 0; i < 4000 && w.opened("deconvolved"); ++i)
        kv::qt::testing::pumpEvents(5);
    EXPECT_EQ(w.opened("deconvolved"), nullptr);
    // "cells" is the default title of WindowImage, and one channel with one frame makes the one
    // stack.
    EXPECT_NE(log.text.find("Deconvolution 3D of cells cancelled after 0 of 1 stacks: no result.\n"), std::string::npos)
        << log.text;
    // The result, kept after its window went, is no longer the panel's image.
    EXPECT_NE(BioImageUtilDlg::shared().subject(), result);
    // Reached with a window just when the check above has failed; it is closed then so that later
    // tests don't find it.
    if (QWidget* left = w.opened("deconvolved"))
        imageOf(left)->windowT::close();
}

TEST(FourierCommands, ThePsfImageDialogOffersTheOpenStacks)
{
    WindowImage w(kPixelU16, 8, 8, 4, [](int x, int y, auto, int, int z) { return 1 + (x + y + z) % 3; });
    // A single bright voxel in the centre, so dividing by its spectrum stays well behaved.
    auto bead = makeImage(kPixelU8, 8, 8, 1, 1, 4, [](int x, int y, auto, int, int z) {
        return x == 4 && y == 4 && z == 2 ? 100 : 0;
    });
    const std::string beadTitle = "bead";
    ASSERT_EQ(bead->openImageWindow(true, &beadTitle, nullptr, false, 0, false), 0);
    const char* D = "DialogDeconvolution3D";
    std::string offered, range, count;
    dialogtesting::soonSteps(D, {[&] {
                                     auto* menu = dialogtesting::child<QComboBox>(D, "psfImage");
                                     // Gathers the whole menu, so an extra entry, such as the
                                     // image itself, would fail the comparison too.
                                     for (int i = 0; menu && i < menu->count(); ++i)
                                         offered += menu->itemText(i).toStdString() + ";";
                                     range = dialogtesting::child<QLabel>(D, "planeRange")->text().toStdString();
                                     count = dialogtesting::child<QLineEdit>(D, "count")->text().toStdString();
                                     // More planes than the stack has; the count is cut and not
                                     // refused.
                                     dialogtesting::child<QLineEdit>(D, "count")->setText("20");
                                     dialogtesting::click(D, "ok");
                                 }});
    ASSERT_EQ(w.run(31120), 0);
    EXPECT_EQ(offered, "bead;");
    EXPECT_EQ(range, "(1..4)");
    // The rule that proposes 8 planes for a stack of 10 leaves 4 at 4.
    EXPECT_EQ(count, "4");
    QWidget* out = w.opened("deconvoluted");
    ASSERT_NE(out, nullptr);
    BioImage* result = imageOf(out);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->frameCount(), 4);  // 20 planes asked, 4 there
    EXPECT_EQ(result->pixelType_(), kPixelFloat);
    result->windowT::close();
    // No WindowImage holds the bead, so its window is closed by hand before the image is
    // destroyed.
    bead->windowT::close();
}

TEST(FourierCommands, ThePsfFitDialogTakesTheSliceRange)
{
    WindowImage w(kPixelFloat, 16, 16, 5, [](int x, int y, auto, int, int z) {
        // The bead lies at (8, 7, 2) with sigma 1.5 across, since 1.5 * 1.5 = 2.25, and sigma 1
        // along z.
        const double dx = x - 8, dy = y - 7, dz = z - 2;
        return 2 + 50 * std::exp(-0.5 * ((dx * dx + dy * dy) / 2.25 + dz * dz));
    });
    w.image->rois().plist.appendCopy(new Roi(rectT<double>(2, 1, 12, 12)));
    // Counted from 0, so this is slice 5 of 5 in the dialog, which counts from 1.
    w.image->currentZ = 4;
    const char* D = "DialogPSF";
    std::string first, last;
    LogCollector log;
    dialogtesting::soonSteps(D, {[&] {
                                     first = dialogtesting::child<QLineEdit>(D, "first")->text().toStdString();
                                     last = dialogtesting::child<QLineEdit>(D, "last")->text().toStdString();
                                     // Widens the range from the proposed slices 4 and 5 to the
                                     // whole stack, which takes in the bead's centre in slice 3.
                                     dialogtesting::child<QLineEdit>(D, "first")->setText("1");
                                     press(D, "ok");
                                 }});
    ASSERT_EQ(w.run(31119), 0);
    EXPECT_EQ(first, "4");  // the current slice, at most the next to last
    EXPECT_EQ(last, "5");
    EXPECT_NE(log.text.find("sigma(rho): 1.500"), std::string::npos) << log.text;
    dialogtesting::soonSteps(D, {[&] {
                                     // The first slice lies behind the last, so the command ends
                                     // with a message and fits nothing.
                                     dialogtesting::child<QLineEdit>(D, "first")->setText("5");
                                     dialogtesting::child<QLineEdit>(D, "last")->setText("3");
                                     press(D, "ok");
                                 }});
    EXPECT_EQ(w.run(31119), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "z range invalid.");
}
