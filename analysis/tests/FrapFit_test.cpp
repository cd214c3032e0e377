// The area FRAP fit: the recovery simulation and its residual, and the command
// from its input checks to the result row and the "fit" image.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLineEdit>

#include "analysis/frap/FrapCommands.h"
#include "analysis/frap/FrapFit.h"
#include "analysis/frap/LineFrapRun.h"
#include "analysis/tests/LineScanFixture.h"
#include "analysis/tests/LogCapture.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tests/DialogTesting.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"

namespace {

// A float block image of w x h blocks: frame 0 the base, the others measured.
struct Blocks {
    SeqImage image;
    FrapWork work;
    Blocks(int w, int h, const std::vector<std::vector<float>>& frames)
    {
        EXPECT_EQ(image.setupFormat({8, 8}, kPixelFloat, w, h, 1, std::int64_t(frames.size()), 1), 0);
        for (std::size_t k = 0; k < frames.size(); ++k)
            std::copy(frames[k].begin(), frames[k].end(), static_cast<float*>(image.frameData(k, 0, 0, 0)));
        EXPECT_EQ(work.allocate(std::int64_t(w) * h), 0);
    }
};

const double noBleach = 1e300;

} // namespace

TEST(FrapSimulation, InteriorStepRingAndResidual)
{
    // 3 x 3 blocks, uniform base: the centre gains D/2 * sum of (r(m) - r) (B + B(m)) in one sub-step.
    const std::vector<float> base(9, 100), ring = {100, 100, 100, 100, 50, 100, 100, 100, 100};
    std::vector<float> measured(9, 100);
    measured[4] = 35;  // simulated 70: q = 2
    Blocks b(3, 3, {base, ring, measured});
    SeqImage out;
    ASSERT_EQ(out.setupFormat({8, 8}, kPixelFloat, 3, 3, 1, 3, 1), 0);
    std::int64_t compared = 0;
    const double r = simulateFrapRecovery(b.image, &out, 1, b.work, 0.1, 1, noBleach, &compared);
    EXPECT_FLOAT_EQ(static_cast<float*>(out.frameData(2, 0, 0, 0))[4], 70.0f);
    EXPECT_FLOAT_EQ(static_cast<float*>(out.frameData(1, 0, 0, 0))[4], 50.0f);
    EXPECT_EQ(compared, 9);
    EXPECT_DOUBLE_EQ(r, 1.0 / 9);
    // The bleach factor exp(-dt / (n tau)) scales the interior.
    simulateFrapRecovery(b.image, &out, 1, b.work, 0.1, 1, 1, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float*>(out.frameData(2, 0, 0, 0))[4], float(70 * std::exp(-1.0)));
}

TEST(FrapSimulation, RegionsWithoutInteriorFollowTheFramesAndTenIsLeftOut)
{
    struct Case {
        int w, h;
        std::vector<float> f1, f2;
        std::int64_t n, compared;
    };
    const Case cases[] = {
        {2, 1, {20, 10}, {30, 10}, 1, 1},        // a pixel of exactly 10 is not compared
        {2, 2, {20, 20, 20, 20}, {40, 11, 9, 40}, 4, 3},
    };
    for (const Case& c : cases) {
        Blocks b(c.w, c.h, {std::vector<float>(c.f1.size(), 100), c.f1, c.f2});
        std::int64_t compared = -1;
        EXPECT_EQ(simulateFrapRecovery(b.image, nullptr, c.n, b.work, 5, 1, noBleach, &compared), 0.0);
        EXPECT_EQ(compared, c.compared);
    }
    // Fewer than three frames: nothing to compare.
    Blocks two(2, 1, {{100, 100}, {20, 20}});
    EXPECT_TRUE(std::isnan(simulateFrapRecovery(two.image, nullptr, 1, two.work, 5, 1, noBleach)));
}

namespace {

// A FRAP series of 16 x 8 pixels (2 x 1 blocks) with a decaying intensity,
// frames 500 ms apart, ROI 1 over the blocks and ROI 2 as background.
struct Series {
    SeqImageOffline seq{false};
    explicit Series(int frames)
    {
        EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU16, 16, 8, 1, frames, 1), 0);
        for (int f = 0; f < frames; ++f) {
            *seq.frameTimeEntry(f) = 500 * f;
            auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
            for (int i = 0; i < 16 * 8; ++i)
                p[i] = std::uint16_t(100 + 1000 * std::exp(-0.25 * f) + (i % 16 < 8 ? 0 : 5000));
        }
        seq.dataIdString("frapA", false);
    }
    void addRois()
    {
        seq.rois().plist.appendCopy(new Roi(rectT<double>(16, 8, -16, -8)));  // stored with negative extents
        seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
    }
    void addFbase()
    {
        auto f0 = std::make_unique<SeqImage>();
        EXPECT_EQ(f0->setupFormat({1, 1}, kPixelU16, 16, 8, 1, 1, 1), 0);
        // Brighter than every frame after the bleach, as a "before" image is.
        auto* p = static_cast<std::uint16_t*>(f0->frameData(0, 0, 0, 0));
        std::fill(p, p + 16 * 8, std::uint16_t(7000));
        seq.externalF0 = std::move(f0);
    }
};

} // namespace

TEST(FrapFit, InputChecksInTheirOrder)
{
    Series s(6);
    s.seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 16, 8)));
    EXPECT_EQ(fitFrap(s.seq, nullptr), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "external Fbase image must have been set as a 'before' image.");
    s.addFbase();
    EXPECT_EQ(fitFrap(s.seq, nullptr), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "Roi1 and Roi2 must be set for bleached area and background, respectively.");
    // One data frame has no interval: refused with a message, which the
    // command's failure then shows (a general error would replace it).
    Series one(1);
    one.addFbase();
    one.addRois();
    EXPECT_EQ(fitFrap(one.seq, nullptr), kStatusMessageStored);
    EXPECT_NE(lastErrorMessage().find("at least two frames"), std::string::npos);
    EXPECT_EQ(messageForFailure(kStatusMessageStored), 2);
    EXPECT_NE(lastErrorMessage().find("at least two frames"), std::string::npos);
}

TEST(FrapFit, LogsTheHeaderAndTheResultRow)
{
    dialogtesting::installDialogHosts();
    Series s(6);
    s.addFbase();
    s.addRois();
    LogCapture log;
    ASSERT_EQ(fitFrap(s.seq, nullptr), 0);
    EXPECT_NE(log.text.find("Fit FRAP file name\tDeff[pix^2/unit time]\tDeff[um^2/sec]\tinterval[sec]\tbleach tau "
                            "[sec]\tsqrt(rr)\tRoi left\ttop\tright\tbottom\n"),
              std::string::npos)
        << log.text;
    // Two blocks are all ring: every D fits exactly; the first (largest) D is kept, and the
    // second sub-step level, as good as the first, ends the search. Uncalibrated: 0 um^2/s.
    EXPECT_NE(log.text.find("frapA\t100000\t0\t0.500000 / 2\t"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("\t0.000000\t0\t0\t16\t8\n"), std::string::npos) << log.text;
}

// Frames no brighter than the background leave no block above 10 to compare:
// the search finds no D, which is a failure with a message, not a D of 0
// logged with success.
TEST(FrapFit, NoComparableBlockIsAFailureNotADiffusionConstantOfZero)
{
    dialogtesting::installDialogHosts();
    Series s(6);
    for (int f = 0; f < 6; ++f)  // the whole frame fades like the background ROI
        std::fill_n(static_cast<std::uint16_t*>(s.seq.frameData(f, 0, 0, 0)), 16 * 8,
                    std::uint16_t(100 + 1000 * std::exp(-0.25 * f)));
    s.addFbase();
    s.addRois();
    LogCapture log;
    lastErrorMessage("", std::nullopt);
    EXPECT_EQ(fitFrap(s.seq, nullptr), kStatusMessageStored);
    EXPECT_NE(lastErrorMessage().find("No diffusion constant fits"), std::string::npos) << lastErrorMessage();
    EXPECT_EQ(log.text.find("frapA\t"), std::string::npos) << log.text;
}

namespace {

// A block image of 6 x 6 blocks whose frames 2 .. M were made by the
// simulation itself with a planted D and sub-step count: the base holds a
// brighter band, frame 1 a bleached middle, the ring stays at 100.
struct Planted {
    std::vector<std::vector<float>> frames;
    Planted(double d, std::int64_t n, int count, double dt, double tau)
    {
        std::vector<float> base(36), first(36, 100);
        for (int i = 0; i < 36; ++i)
            base[std::size_t(i)] = i % 6 < 3 ? 100.0f : 160.0f;
        for (int y = 2; y < 4; ++y)
            for (int x = 1; x < 5; ++x)
                first[std::size_t(y * 6 + x)] = 20;
        frames = {base, first};
        for (int k = 2; k < count; ++k)
            frames.push_back(std::vector<float>(36, 100));
        Blocks b(6, 6, frames);
        SeqImage out;
        EXPECT_EQ(out.setupFormat({8, 8}, kPixelFloat, 6, 6, 1, count, 1), 0);
        simulateFrapRecovery(b.image, &out, n, b.work, d, dt, tau);
        for (int k = 2; k < count; ++k) {
            const float* p = static_cast<const float*>(out.frameData(k, 0, 0, 0));
            frames[std::size_t(k)].assign(p, p + 36);
        }
    }
};

} // namespace

// The search finds a D planted with two sub-steps: the level of one sub-step
// comes within 0.001 of the exact second level, so the search ends there and
// reports the second level's D, which reproduces the frames. Planted with one
// sub-step the search also ends after the second level (the last level run is
// reported, whose D lasts half the interval: D x 2 is the planted D).
TEST(FrapSearch, FindsAPlantedDiffusionConstant)
{
    struct Case {
        double d;
        std::int64_t n;
    };
    for (const Case c : {Case{0.02, 2}, Case{0.05, 2}, Case{0.1, 2}, Case{0.003, 1}, Case{0.01, 1}}) {
        const Planted planted(c.d, c.n, 8, 0.5, 20);
        Blocks b(6, 6, planted.frames);
        const FrapSearchResult r = searchFrapDiffusion(b.image, b.work, 0.5, 20);
        ASSERT_TRUE(r.found) << c.d;
        EXPECT_EQ(r.n, 2) << c.d;
        // The narrowing ends within 1 % (or once a scan improves by less than 0.00001).
        EXPECT_NEAR(r.d * double(r.n), c.d * double(c.n), 0.01 * c.d * double(c.n)) << c.d;
        if (c.n == 2) {
            EXPECT_LT(r.residual, 1e-6) << c.d;
        }
    }
}

// The levels go on while two consecutive best residuals differ by 0.001 or
// more. Planted with four sub-steps at D 0.1, the best residual of one
// sub-step lies more than 0.01 above that of two: the search goes on to four
// sub-steps, which reproduce the frames, and ends there (within 0.001 of two).
// Planted at D 0.05, one and two sub-steps already come within 0.001 of each
// other: the search ends after two.
TEST(FrapSearch, LevelsGoOnWhileTheirBestResidualsDifferByAThousandth)
{
    const struct {
        double d;
        std::int64_t n, found;
    } cases[] = {{0.1, 4, 4}, {0.05, 4, 2}};
    for (const auto& c : cases) {
        const Planted planted(c.d, c.n, 8, 0.5, 20);
        Blocks b(6, 6, planted.frames);
        const FrapSearchResult r = searchFrapDiffusion(b.image, b.work, 0.5, 20);
        ASSERT_TRUE(r.found) << c.d;
        EXPECT_EQ(r.n, c.found) << c.d;
        if (c.found == c.n) {
            EXPECT_NEAR(r.d, c.d, 0.01 * c.d);
            EXPECT_LT(r.residual, 1e-6);
        }
    }
}

namespace {

// Captures the images the command opens, in order, and gives the hook back.
struct Adopted {
    std::function<void(std::unique_ptr<BioImage>)> kept = BioImage::adoptNewImage;
    std::vector<std::unique_ptr<BioImage>> images;
    Adopted()
    {
        BioImage::adoptNewImage = [this](std::unique_ptr<BioImage> im) { images.push_back(std::move(im)); };
    }
    ~Adopted() { BioImage::adoptNewImage = kept; }
};

} // namespace

// The block image: 8 x 8 means of the pixels under ROI 1 minus the mean of
// ROI 2 in the first data frame; a ROI 20 pixels wide from column 4 gives two
// blocks (columns 4-11 and 12-19), the last 4 columns dropped. Pixels are
// 10 x + y + e(f), e decaying, so a block's mean is 10 (its middle column) + 3.5 + e(f).
TEST(FrapFit, TheBlockImageHoldsTheBackgroundCorrectedBlockMeans)
{
    dialogtesting::installDialogHosts();
    SeqImageOffline seq{false};
    const int W = 28, H = 8, frames = 6;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelU16, W, H, 1, frames, 1), 0);
    // The right block stays above 10 over the background, so that a D is found.
    auto e = [](int f) { return int(100 * std::exp(-0.25 * f)); };
    for (int f = 0; f < frames; ++f) {
        *seq.frameTimeEntry(f) = 500 * f;
        auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                p[y * W + x] = std::uint16_t(10 * x + y + e(f));
    }
    seq.rois().plist.appendCopy(new Roi(rectT<double>(4, 0, 20, 8)));
    seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));  // 0, 1, 10, 11: mean 5.5 + e(0)
    auto f0 = std::make_unique<SeqImage>();
    ASSERT_EQ(f0->setupFormat({1, 1}, kPixelU16, W, H, 1, 1, 1), 0);
    std::fill_n(static_cast<std::uint16_t*>(f0->frameData(0, 0, 0, 0)), W * H, std::uint16_t(3000));
    seq.externalF0 = std::move(f0);
    LogCapture log;
    Adopted adopted;
    ASSERT_EQ(fitFrap(seq, nullptr), 0);
    ASSERT_GE(adopted.images.size(), 1u);
    BioImage& blocks = *adopted.images[0];
    ASSERT_EQ(blocks.frameCount(), frames + 1);
    ASSERT_EQ(std::abs(blocks.subRect(0).s.x), 2);
    ASSERT_EQ(std::abs(blocks.subRect(0).s.y), 1);
    const float bg = 5.5f + float(e(0));
    const float* fbase = static_cast<const float*>(blocks.frameData(0, 0, 0, 0));
    EXPECT_FLOAT_EQ(fbase[0], 3000 - bg);
    EXPECT_FLOAT_EQ(fbase[1], 3000 - bg);
    for (int k = 1; k <= frames; ++k) {
        const float* p = static_cast<const float*>(blocks.frameData(k, 0, 0, 0));
        EXPECT_FLOAT_EQ(p[0], 75 + 3.5f + float(e(k - 1)) - bg) << k;
        EXPECT_FLOAT_EQ(p[1], 155 + 3.5f + float(e(k - 1)) - bg) << k;
    }
}

// A ROI 1 that holds no whole block of 8 x 8 pixels leaves nothing to fit: it
// is refused with a message, not logged as a diffusion constant of 0.
TEST(FrapFit, ARoiSmallerThanOneBlockIsRefused)
{
    dialogtesting::installDialogHosts();
    for (const rectT<double> r : {rectT<double>(2, 1, 6, 7), rectT<double>(0, 0, 16, 7), rectT<double>(9, 0, 7, 8)}) {
        Series s(6);
        s.addFbase();
        s.seq.rois().plist.appendCopy(new Roi(r));
        s.seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
        LogCapture log;
        lastErrorMessage("", std::nullopt);
        EXPECT_EQ(fitFrap(s.seq, nullptr), kStatusMessageStored) << r.s.x << " x " << r.s.y;
        EXPECT_EQ(lastErrorMessage(), "Roi1 must hold at least one block of 8 x 8 pixels.");
        EXPECT_EQ(log.text.find("frapA\t"), std::string::npos) << log.text;
    }
}

// The line FRAP run's bleach estimate over a range the image does not hold (a
// line scan of 8 rows left with the frame defaults 3 to 1) is refused with a
// message naming the range, not with a general error.
TEST(LineFrapRun, ABleachRangeOutsideTheImageIsToldWithTheRange)
{
    dialogtesting::installDialogHosts();
    Adopted adopted;
    Series s(1);
    s.seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 16, 8)));
    LineFrapSettings settings;
    settings.sourceKind = 2;
    settings.first = 2;
    settings.last = 7;
    settings.fbaseFirst = 1;
    settings.estimateBleach = true;
    struct Case {
        std::int64_t first, last;
        const char* message;
    };
    const Case cases[] = {
        {2, 0, "The bleaching estimate needs at least two rows of the image's 8: 3 to 1 is set."},
        {2, 8, "The bleaching estimate needs at least two rows of the image's 8: 3 to 9 is set."},
        {4, 4, "The bleaching estimate needs at least two rows of the image's 8: 5 to 5 is set."},
    };
    for (const Case& c : cases) {
        settings.estimateFirst = c.first;
        settings.estimateLast = c.last;
        lastErrorMessage("", std::nullopt);
        EXPECT_EQ(runLineFrap(s.seq, settings), kStatusMessageStored) << c.message;
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
}

// Frames taken without bleaching: the whole frame's sum stays level (diffusion only
// moves the dye) up to a noise of 1e-4. The decay fitted to such sums has an arbitrary
// rate; simulated with it, the recovery fades and a wrong D makes up for the fade. The
// frames are simulated without bleaching, and the planted D comes back.
TEST(FrapFit, FramesWithoutBleachingGiveThePlantedDiffusionConstant)
{
    dialogtesting::installDialogHosts();
    // The sums' noise, in parts of the level, frame by frame: one with a slight fall
    // (within the noise) to which a decay fits, and one where no decay fits at all.
    const std::vector<std::vector<double>> noises = {{0.6, -0.4, 0.8, -0.8, 0.4, -0.6, 0.1},
                                                     {-0.5, 1, -1, 0.5, -1, 1, -0.5}};
    for (const std::vector<double>& noiseOf : noises) {
    SCOPED_TRACE(noiseOf[1]);
    const double D = 0.05;
    const int count = 8;  // block frames: the base and 7 after the bleach
    const Planted planted(D, 2, count, 0.5, noBleach);
    // 48 x 48 pixels of blocks, 8 columns that hold the rest of the dye, 8 of background.
    const int W = 64, H = 48, frames = count - 1;
    const float bg = 100;
    auto blockSum = [&](int k) {
        double s = 0;
        for (float v : planted.frames[std::size_t(k)])
            s += 64.0 * (v + bg);
        return s;
    };
    double total = 0;
    for (int k = 1; k < count; ++k)
        total = std::max(total, blockSum(k));
    total += 8.0 * H * 500;
    SeqImageOffline seq{false};
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelFloat, W, H, 1, frames, 1), 0);
    for (int f = 0; f < frames; ++f) {
        *seq.frameTimeEntry(f) = 500 * f;
        auto* p = static_cast<float*>(seq.frameData(f, 0, 0, 0));
        const std::vector<float>& b = planted.frames[std::size_t(f + 1)];
        // The level sum, with noise of 1e-4 of it.
        const double noise = 1e-4 * total * noiseOf[std::size_t(f)];
        const float rest = float((total + noise - blockSum(f + 1)) / (8.0 * H));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                p[y * W + x] = x < 48 ? b[std::size_t((y / 8) * 6 + x / 8)] + bg : (x < 56 ? rest : bg);
    }
    seq.dataIdString("level", false);
    seq.scaleBar.pixelSizeUm = 1;
    seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 48, 48)));
    seq.rois().plist.appendCopy(new Roi(rectT<double>(58, 0, 4, 4)));
    auto f0 = std::make_unique<SeqImage>();
    ASSERT_EQ(f0->setupFormat({1, 1}, kPixelFloat, W, H, 1, 1, 1), 0);
    auto* p0 = static_cast<float*>(f0->frameData(0, 0, 0, 0));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            p0[y * W + x] = x < 48 ? planted.frames[0][std::size_t((y / 8) * 6 + x / 8)] + bg : bg;
    seq.externalF0 = std::move(f0);
    LogCapture log;
    Adopted adopted;
    ASSERT_EQ(fitFrap(seq, nullptr), 0) << lastErrorMessage();
    const std::size_t row = log.text.find("level\t");
    ASSERT_NE(row, std::string::npos) << log.text;
    double d = 0, microns = 0, interval = 0, tau = 0;
    int n = 0;
    char tauText[32] = {};
    ASSERT_EQ(std::sscanf(log.text.c_str() + row, "level\t%lf\t%lf\t%lf / %d\t%31s", &d, &microns, &interval, &n,
                          tauText),
              5)
        << log.text;
    tau = std::strtod(tauText, nullptr);
    EXPECT_TRUE(std::isinf(tau)) << tauText;
    // D in block units per interval (two sub-steps of the planted D): within 5 %.
    EXPECT_NEAR(d * double(n), D * 2, 0.05 * D * 2) << log.text;
    EXPECT_NE(log.text.find("no bleaching"), std::string::npos) << log.text;
    // Where a decay fits, the sentence gives its fall and the noise it stays under.
    const std::size_t said = log.text.find("sums fall by ");
    if (said != std::string::npos) {
        double fall = 0, noise = 0;
        ASSERT_EQ(std::sscanf(log.text.c_str() + said, "sums fall by %lf, less than three times their noise of %lf",
                              &fall, &noise),
                  2)
            << log.text;
        EXPECT_LT(fall, 3 * noise) << log.text;
    }
    }
}

// A line scan (one frame, its rows the scans): the dialog shows the row time
// it will use, the image's own at first, and a row time typed in is the one
// the fit takes: the diffusion constant in pixel^2/s goes with its inverse.
TEST(LineFrapRun, TheRowTimeShownIsTheOneTheFitUses)
{
    dialogtesting::installDialogHosts();
    installLineFrap();
    Adopted adopted;
    LineFrapSettings& shared = LineFrapSettings::shared();
    const LineFrapSettings kept = shared;
    // The recovery of D = 20 pixel^2/s with rows 50 ms apart, 200 x 80 floats.
    const LineFRAPfitJob planted = lineScanOfKnownD(20);
    SeqImageOffline seq{false};
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelFloat, 200, 80, 1, 1, 1), 0);
    auto* px = static_cast<float*>(seq.frameData(0, 0, 0, 0));
    for (int i = 0; i < 200 * 80; ++i)
        px[i] = float(planted.data.data()[i]);
    seq.scaleBar.pixelSizeUm = 1;
    seq.dataIdString("scan", false);
    const char* dialog = "DialogLineFRAPfitNS";
    auto fitWith = [&](const char* rowTime, std::string& shown) {
        LogCapture log;
        dialogtesting::soonSteps(dialog, {[&] {
            auto field = [&](const char* name, const char* text) {
                dialogtesting::child<QLineEdit>(dialog, name)->setText(text);
            };
            shown = dialogtesting::child<QLineEdit>(dialog, "field34")->text().toStdString();
            if (rowTime)
                field("field34", rowTime);
            field("field13", "1");   // the prebleach row
            field("field10", "2");   // the recovery from the next
            field("field7", "0");    // no bleaching
            field("field27", "0");
            field("field28", "2");
            dialogtesting::click(dialog, "estimateNo");
        },
                                          [&] { dialogtesting::click(dialog, "ok"); }});
        EXPECT_EQ(fitLineFrap(seq), 0) << lastErrorMessage();
        EXPECT_TRUE(kv::qt::testing::pumpUntil([&] { return log.text.find("\nscan\t") != std::string::npos; }, 60000))
            << log.text;
        const std::size_t row = log.text.find("\nscan\t");
        if (row == std::string::npos)
            return 0.0;
        const std::size_t d = log.text.find('\t', row + 6);  // past the method's name
        return std::strtod(log.text.c_str() + d + 1, nullptr);
    };
    std::string first, second;
    const double atOwn = fitWith(nullptr, first);
    EXPECT_EQ(first, "80") << "80 rows of 1 ms";
    const double at50 = fitWith("50", second);
    EXPECT_EQ(second, "80");
    EXPECT_NEAR(at50, 20, 1.0);
    EXPECT_NEAR(atOwn * 80, at50 * 50, 0.05 * at50 * 50);
    std::string third;
    fitWith("100", third);
    EXPECT_EQ(third, "50") << "the row time set for the image stays";
    shared = kept;
}

namespace {

// A FRAP series of 64 x 48 pixels whose recovery is diffusion with a known
// constant, made here by explicit five-point steps (two per frame interval):
// 6 x 6 blocks of 8 x 8 pixels over a uniform structure of 150, the bleached
// 4 x 4 interior at 20 after the bleach, the ring of blocks held at 100; a
// column of 8 pixels beside the blocks keeps the frame's sum level (no
// bleaching by imaging) and the rest is a background of 100. Pixels 0.1 um:
// a block is 0.8 um wide. Optionally a frame taken before the bleach (the
// blocks at the structure's 150, as in the "before" image) comes first.
struct KnownDiffusion {
    static constexpr double dUm2PerS = 0.5, intervalS = 0.5, pixelUm = 0.1;
    static constexpr int W = 64, H = 48, after = 8;
    SeqImageOffline seq{false};
    explicit KnownDiffusion(bool preBleachFrameFirst)
    {
        const double blockUm = 8 * pixelUm;
        const double perStep = dUm2PerS * intervalS / 2 / (blockUm * blockUm);  // two steps per interval
        std::vector<std::vector<double>> blocks;
        std::vector<double> c(36, 100);
        for (int y = 1; y < 5; ++y)
            for (int x = 1; x < 5; ++x)
                c[std::size_t(y * 6 + x)] = 20;
        blocks.push_back(c);
        for (int k = 1; k < after; ++k) {
            for (int step = 0; step < 2; ++step) {
                std::vector<double> next = c;
                for (int y = 1; y < 5; ++y)
                    for (int x = 1; x < 5; ++x) {
                        const std::size_t i = std::size_t(y * 6 + x);
                        next[i] = c[i] + perStep * (c[i - 1] + c[i + 1] + c[i - 6] + c[i + 6] - 4 * c[i]);
                    }
                c = next;
            }
            blocks.push_back(c);
        }
        if (preBleachFrameFirst)
            blocks.insert(blocks.begin(), std::vector<double>(36, 150));
        const double bg = 100;
        auto blockSum = [&](const std::vector<double>& b) {
            double s = 0;
            for (double v : b)
                s += 64 * (v + bg);
            return s;
        };
        double total = 0;
        for (const auto& b : blocks)
            total = std::max(total, blockSum(b));
        total += 8.0 * H * 500;
        const int frames = int(blocks.size());
        EXPECT_EQ(seq.setupFormat({1, 1}, kPixelFloat, W, H, 1, frames, 1), 0);
        for (int f = 0; f < frames; ++f) {
            *seq.frameTimeEntry(f) = std::int32_t(1000 * intervalS * f);
            auto* p = static_cast<float*>(seq.frameData(f, 0, 0, 0));
            const auto& b = blocks[std::size_t(f)];
            const double rest = (total - blockSum(b)) / (8.0 * H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    p[y * W + x] = float(x < 48 ? b[std::size_t((y / 8) * 6 + x / 8)] + bg : x < 56 ? rest : bg);
        }
        seq.dataIdString("known", false);
        seq.scaleBar.pixelSizeUm = float(pixelUm);
        seq.rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 48, 48)));
        seq.rois().plist.appendCopy(new Roi(rectT<double>(58, 0, 4, 4)));
        auto f0 = std::make_unique<SeqImage>();
        EXPECT_EQ(f0->setupFormat({1, 1}, kPixelFloat, W, H, 1, 1, 1), 0);
        auto* p0 = static_cast<float*>(f0->frameData(0, 0, 0, 0));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                p0[y * W + x] = float(x < 48 ? 150 + bg : bg);
        seq.externalF0 = std::move(f0);
    }
};

} // namespace

// A series whose first frame was taken before the bleach: counted as the
// first frame after it, the fit made the bleach a recovery and logged a D
// far from the planted one as a result. It is said in the log, with the
// settings that make such a frame a leading one, and no D is given; with the
// frame counted as a leading frame, or without it, the planted D comes back.
TEST(FrapFit, AFrameTakenBeforeTheBleachIsSaidAndGivesNoDiffusionConstant)
{
    dialogtesting::installDialogHosts();
    const struct {
        const char* name;
        bool preBleach;
        int firstF2;
        bool gives;
    } cases[] = {
        {"the pre-bleach frame counted as data", true, 0, false},
        {"the pre-bleach frame a leading frame", true, 1, true},
        {"no pre-bleach frame", false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KnownDiffusion k(c.preBleach);
        k.seq.firstF2 = c.firstF2;
        LogCapture log;
        Adopted adopted;
        lastErrorMessage("", std::nullopt);
        const int st = fitFrap(k.seq, nullptr);
        const std::size_t row = log.text.find("known\t");
        if (!c.gives) {
            EXPECT_EQ(st, kStatusMessageStored);
            EXPECT_EQ(row, std::string::npos) << log.text;
            EXPECT_TRUE(adopted.images.empty()) << "no block image, no fit image";
            const std::size_t said = log.text.find("FRAP of known: frame 1, taken as the first frame after the bleach, "
                                                   "is not darker in Roi1 than the 'before' image (mean 150 against "
                                                   "150");
            EXPECT_NE(said, std::string::npos) << log.text;
            EXPECT_NE(log.text.find("\"F2 first\"", said), std::string::npos) << log.text;
            EXPECT_NE(lastErrorMessage().find("no diffusion constant is given"), std::string::npos);
            continue;
        }
        ASSERT_EQ(st, 0) << lastErrorMessage();
        ASSERT_NE(row, std::string::npos) << log.text;
        double d = 0, microns = 0;
        ASSERT_EQ(std::sscanf(log.text.c_str() + row, "known\t%lf\t%lf", &d, &microns), 2) << log.text;
        EXPECT_NEAR(microns, KnownDiffusion::dUm2PerS, 0.05 * KnownDiffusion::dUm2PerS) << log.text;
        EXPECT_EQ(log.text.find("not darker"), std::string::npos) << log.text;
    }
}
