// The procedures that change intensities in place: gamma correction,
// brightness/contrast, dynamic range and noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/ns/src/std/nsthread.h"
#include "neuron/tests/nsTestSupport.h"

namespace {

// Runs four in-place intensity procedures by name on single-row images and checks the resulting
// values. Each helper wraps one procedure, fixing height, length and row alignment at 1, so a test
// supplies only the pixel type, the data, the width and the procedure's own parameters. The vector
// is both input and output, so later calls in a test start from what earlier ones left behind
// unless the test reassigns it.
class NsPixelIntensity : public ::testing::Test {
protected:
    NsProcDb db;
    void SetUp() override
    {
        // Repeated for each test in the same process, so registering the value types again must
        // also succeed.
        ASSERT_EQ(ns_pixel_register_value_types(), NS_NO_ERROR);
        ASSERT_EQ(ns_proc_db_construct(&db), NS_NO_ERROR);
        for (NsProc* p : {ns_pixel_proc_gamma_correct(), ns_pixel_proc_brightness_contrast(),
                          ns_pixel_proc_dynamic_range(), ns_pixel_proc_noise()})
            ASSERT_EQ(ns_proc_db_register(&db, p), NS_NO_ERROR);
    }
    void TearDown() override { ns_proc_db_destruct(&db); }

    // A null region means the whole row. The width counts pixels, not vector elements: two RGBA
    // pixels take eight elements.
    template <class T>
    nserror gamma(NsPixelType type, std::vector<T>& px, nssize w, double g, NsPixelRegion* region = nullptr)
    {
        return ns_proc_db_run(&db, "_ns_pixel_proc_gamma_correct", nullptr, nullptr, type, (void*)px.data(), w,
                              nssize(1), nssize(1), nssize(1), g, region, (NsProgress*)nullptr);
    }
    template <class T>
    nserror bc(NsPixelType type, std::vector<T>& px, nssize w, double b, double c)
    {
        return ns_proc_db_run(&db, "_ns_pixel_proc_brightness_contrast", nullptr, nullptr, type, (void*)px.data(), w,
                              nssize(1), nssize(1), nssize(1), b, c, (NsPixelRegion*)nullptr, (NsProgress*)nullptr);
    }
    template <class T>
    nserror range(NsPixelType type, std::vector<T>& px, nssize w, nsfloat lo, nsfloat hi)
    {
        // The bounds arrive as nsfloat and are widened explicitly, because the procedure is given
        // them as doubles.
        return ns_proc_db_run(&db, "_ns_pixel_proc_dynamic_range", nullptr, nullptr, type, (void*)px.data(), w,
                              nssize(1), nssize(1), nssize(1), double(lo), double(hi), (NsPixelRegion*)nullptr,
                              (NsProgress*)nullptr);
    }
    // The ratio comes back through snr, while the return value carries only the error.
    template <class T>
    nserror noise(NsPixelType type, std::vector<T>& px, nssize w, double level, nssize iterations, double average,
                  double* snr)
    {
        return ns_proc_db_run(&db, "_ns_pixel_proc_noise", nullptr, nullptr, type, (void*)px.data(), w, nssize(1),
                              nssize(1), nssize(1), level, iterations, average, snr, (NsPixelRegion*)nullptr,
                              (NsProgress*)nullptr);
    }
};

TEST_F(NsPixelIntensity, GammaMapsThroughItsTable)
{
    std::vector<nsuint8> px = {0, 64, 128, 255};
    ASSERT_EQ(gamma(NS_PIXEL_LUM_U8, px, 4, 1.0), NS_NO_ERROR);
    EXPECT_EQ(px, (std::vector<nsuint8>{0, 64, 128, 255}));
    ASSERT_EQ(gamma(NS_PIXEL_LUM_U8, px, 4, 2.0), NS_NO_ERROR);
    // The exponent is 1 / gamma, so 2.0 brightens: 255 x sqrt(64 / 255) = 127.7, stored as 128.
    EXPECT_EQ(px[1], 128);
    // A region limits the change; alpha is never touched.
    std::vector<nsuint8> rgba = {64, 64, 64, 64, 64, 64, 64, 64};
    // One pixel at x = 1, so the first pixel keeps its 64s.
    NsPixelRegion second{1, 0, 0, 1, 1, 1};
    ASSERT_EQ(gamma(NS_PIXEL_RGBA_U8_U8_U8_U8, rgba, 2, 2.0, &second), NS_NO_ERROR);
    EXPECT_EQ(rgba, (std::vector<nsuint8>{64, 64, 64, 64, 128, 128, 128, 64}));
    // 12-bit words beyond 4095 are looked up at the last entry.
    std::vector<nsuint16> u12 = {4095, 5000};
    ASSERT_EQ(gamma(NS_PIXEL_LUM_U12, u12, 2, 1.0), NS_NO_ERROR);
    EXPECT_EQ(u12, (std::vector<nsuint16>{4095, 4095}));
    std::vector<float> f(2, 0.5f);
    nstest::PrintedText printed;
    EXPECT_EQ(gamma(NS_PIXEL_LUM_F32, f, 2, 2.0), ns_error_make(81, 1));
    EXPECT_NE(printed.take().find("nspixels-gammacorrect::__FUNCTION__()::193 Pixel format '32-bit luminance "
                                  "NS_PIXEL_LUM_F32' not supported for procedure '_ns_pixel_proc_gamma_correct'."),
              std::string::npos);
}

TEST_F(NsPixelIntensity, BrightnessAndContrast)
{
    std::vector<nsuint8> px = {0, 100, 127, 128, 200, 255};
    ASSERT_EQ(bc(NS_PIXEL_LUM_U8, px, 6, 0, 0), NS_NO_ERROR);
    EXPECT_EQ(px, (std::vector<nsuint8>{0, 100, 127, 128, 200, 255}));
    px = {100, 127, 128, 200};
    ASSERT_EQ(bc(NS_PIXEL_LUM_U8, px, 4, 0, 1), NS_NO_ERROR);
    // Full contrast is steep but not a plain threshold: 127 and 128 end up at 77 and 178, mirrored
    // about the middle (77 + 178 = 255), while values further out reach 0 and 255.
    EXPECT_EQ(px, (std::vector<nsuint8>{0, 77, 178, 255}));
    std::vector<nsuint8> la = {100, 9, 200, 8};
    ASSERT_EQ(bc(NS_PIXEL_LUM_ALPHA_U8_U8, la, 2, 0, 1), NS_NO_ERROR);
    EXPECT_EQ(la, (std::vector<nsuint8>{0, 9, 255, 8}));
    px = {0, 128, 255};
    ASSERT_EQ(bc(NS_PIXEL_LUM_U8, px, 3, -0.5, 0), NS_NO_ERROR); // darker: v (1 + b)
    // 255 x 0.5 = 127.5 is rounded up to 128.
    EXPECT_EQ(px, (std::vector<nsuint8>{0, 64, 128}));
}

TEST_F(NsPixelIntensity, DynamicRangeStretchesAndSaturates)
{
    std::vector<nsuint8> px = {10, 15, 20};
    ASSERT_EQ(range(NS_PIXEL_LUM_U8, px, 3, 0, 255), NS_NO_ERROR);
    // The smallest and largest pixels found in the image become the bounds: (15 - 10) / (20 - 10)
    // x 255 = 127.5, stored as 128.
    EXPECT_EQ(px, (std::vector<nsuint8>{0, 128, 255}));
    std::vector<float> f = {0, 0.5f, 1};
    ASSERT_EQ(range(NS_PIXEL_LUM_F32, f, 3, 0, 1), NS_NO_ERROR);
    // Float results carry an added 0.5 and are not cut at the upper bound: 1 maps to 1 + 0.5.
    EXPECT_EQ(f, (std::vector<float>{0.5f, 1.0f, 1.5f}));
    std::vector<nsuint16> w = {100, 200};
    // The two pixels map to -1000 and 70000, both outside 16 bits, and are held at 0 and 65535
    // instead of wrapping.
    ASSERT_EQ(range(NS_PIXEL_LUM_U16, w, 2, -1000, 70000), NS_NO_ERROR);
    EXPECT_EQ(w, (std::vector<nsuint16>{0, 65535}));
    px = {42, 42};
    ASSERT_EQ(range(NS_PIXEL_LUM_U8, px, 2, 0, 255), NS_NO_ERROR); // one value: nothing to stretch
    EXPECT_EQ(px, (std::vector<nsuint8>{42, 42}));
    std::vector<nsuint8> rgb(3, 1);
    EXPECT_EQ(range(NS_PIXEL_RGB_U8_U8_U8, rgb, 1, 0, 255), ns_error_make(81, 1));
}

TEST_F(NsPixelIntensity, NoiseStaysInRangeAndReportsItsRatio)
{
    // Restarts the random sequence so that the noise does not depend on which tests ran before.
    ns_randf_reset(0);
    std::vector<nsuint8> px(200);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = nsuint8(i % 2 ? 250 : 5);
    const auto original = px;
    double snr = 0;
    ASSERT_EQ(noise(NS_PIXEL_LUM_U8, px, 200, 0, 12, 128, &snr), NS_NO_ERROR);
    EXPECT_EQ(px, original);
    // With level 0 the pixels do not change, so there is no noise to divide by and the ratio is
    // infinite.
    EXPECT_EQ(snr, std::numeric_limits<double>::infinity());
    ASSERT_EQ(noise(NS_PIXEL_LUM_U8, px, 200, 100, 12, 128, &snr), NS_NO_ERROR);
    EXPECT_NE(px, original);
    EXPECT_TRUE(std::isfinite(snr));
    // 12-bit words may reach 65535 (their storage), not only 4095.
    std::vector<nsuint16> u12(100, 4000);
    ASSERT_EQ(noise(NS_PIXEL_LUM_U12, u12, 100, 60000, 4, 0, &snr), NS_NO_ERROR);
    EXPECT_GT(*std::max_element(u12.begin(), u12.end()), 4095);
    // Eight bytes hold the 64 one-bit pixels given as the width.
    std::vector<nsuint8> bits(8, 0x55);
    ASSERT_EQ(noise(NS_PIXEL_LUM_U1, bits, 64, 10, 4, 0, &snr), NS_NO_ERROR); // stays bits
    // Zero iterations is an error of its own, distinct from the one for an unsupported pixel type.
    EXPECT_EQ(noise(NS_PIXEL_LUM_U8, px, 200, 10, 0, 128, &snr), ns_error_make(28, 2));
    std::vector<float> f(2);
    EXPECT_EQ(noise(NS_PIXEL_LUM_F32, f, 2, 10, 12, 0, &snr), ns_error_make(81, 1));
}

} // namespace
