#include "numeric/fftwPlans.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include "platform/testing/privateCacheHome.h"

namespace {

constexpr int kLength = 4096;

// The r2c spectrum of a random vector through a plan of kLength.
std::vector<float> spectrum(const fftwPlans::Plan& plan)
{
    float* in = fftwf_alloc_real(kLength);
    fftwf_complex* out = fftwf_alloc_complex(kLength / 2 + 1);
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < kLength; ++i)
        in[i] = u(gen);
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan.plan), in, out);
    std::vector<float> v(reinterpret_cast<float*>(out), reinterpret_cast<float*>(out) + 2 * (kLength / 2 + 1));
    fftwf_free(in);
    fftwf_free(out);
    return v;
}

// A maker of kLength's r2c plan that notes the flags of every plan it makes.
fftwPlans::Maker recordingMaker(std::mutex& lock, std::vector<unsigned>& asked)
{
    return [&lock, &asked](unsigned flags) -> void* {
        {
            std::lock_guard<std::mutex> hold(lock);
            asked.push_back(flags);
        }
        float* in = fftwf_alloc_real(kLength);
        fftwf_complex* out = fftwf_alloc_complex(kLength / 2 + 1);
        fftwf_plan p = fftwf_plan_dft_r2c_1d(kLength, in, out, flags);
        fftwf_free(in);
        fftwf_free(out);
        return p;
    };
}

}  // namespace

TEST(FftwPlans, MeasuredOnceInTheBackgroundAndKeptForTheNextStart)
{
    fftwPlans::reset();
    const std::string wisdom = fftwPlans::defaultWisdomPath();
    ASSERT_FALSE(wisdom.empty());
    std::filesystem::remove(wisdom);
    std::mutex lock;
    std::vector<unsigned> asked;  // the flags of every plan made
    const fftwPlans::Maker maker = recordingMaker(lock, asked);

    // without a wisdom file: estimates only, nothing measured
    fftwPlans::PlanPtr estimate = fftwPlans::planFor("test r2c", maker);
    ASSERT_TRUE(estimate);
    fftwPlans::waitForMeasurements();
    EXPECT_FALSE(fftwPlans::planFor("test r2c", maker)->measured);
    EXPECT_EQ(asked, (std::vector<unsigned>{FFTW_ESTIMATE}));
    EXPECT_FALSE(std::filesystem::exists(wisdom));

    // with one: the estimate at once, the measured plan after the background's measurement
    fftwPlans::reset();
    fftwPlans::useWisdomFile(wisdom);
    asked.clear();
    std::shared_ptr<fftwPlans::Slot> slot = fftwPlans::slotFor("test r2c", maker);
    ASSERT_TRUE(slot);
    fftwPlans::waitForMeasurements();
    const fftwPlans::PlanPtr measured = slot->current();
    EXPECT_TRUE(measured->measured);
    EXPECT_EQ(asked, (std::vector<unsigned>{FFTW_MEASURE | FFTW_WISDOM_ONLY, FFTW_ESTIMATE, FFTW_MEASURE}));
    EXPECT_GT(std::filesystem::file_size(wisdom), 0u);
    EXPECT_EQ(fftwPlans::slotFor("test r2c", maker), slot);

    // both give the spectrum to float rounding
    const std::vector<float> a = spectrum(*estimate), b = spectrum(*measured);
    float peak = 0, err = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        peak = std::max(peak, std::fabs(a[i]));
        err = std::max(err, std::fabs(a[i] - b[i]));
    }
    EXPECT_LT(err / peak, 1e-5f);

    // the next start reads the file: measured at once, nothing measured again
    fftwPlans::reset();
    fftwPlans::useWisdomFile(wisdom);
    asked.clear();
    EXPECT_TRUE(fftwPlans::planFor("test r2c", maker)->measured);
    fftwPlans::waitForMeasurements();
    EXPECT_EQ(asked, (std::vector<unsigned>{FFTW_MEASURE | FFTW_WISDOM_ONLY}));
    fftwPlans::reset();
}

// A transform that names its problem is measured by FFTW's wisdom tool in a
// process of its own: the planner here only reads the tool's wisdom back (no
// measuring under the planner lock). A name that does not match the plan
// leaves the tool's wisdom unused and the transform is measured here.
TEST(FftwPlans, ANamedProblemIsMeasuredByTheWisdomToolAndAWrongNameHere)
{
    if (!std::filesystem::exists("/usr/bin/fftwf-wisdom"))
        GTEST_SKIP() << "fftwf-wisdom (package libfftw3-bin) is not installed";
    struct Case {
        const char* name;
        std::vector<unsigned> asked;
    };
    const Case cases[] = {
        {"rof4096", {FFTW_MEASURE | FFTW_WISDOM_ONLY, FFTW_ESTIMATE, FFTW_MEASURE | FFTW_WISDOM_ONLY}},
        {"rof4095", {FFTW_MEASURE | FFTW_WISDOM_ONLY, FFTW_ESTIMATE, FFTW_MEASURE | FFTW_WISDOM_ONLY, FFTW_MEASURE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fftwPlans::reset();
        const std::string wisdom = fftwPlans::defaultWisdomPath();
        ASSERT_FALSE(wisdom.empty());
        std::filesystem::remove(wisdom);
        fftwPlans::useWisdomFile(wisdom);
        std::mutex lock;
        std::vector<unsigned> asked;
        const fftwPlans::Maker maker = recordingMaker(lock, asked);
        std::shared_ptr<fftwPlans::Slot> slot =
            fftwPlans::slotFor("tool r2c", maker, fftwPlans::Measure::yes, {c.name, 1});
        ASSERT_TRUE(slot);
        fftwPlans::waitForMeasurements();
        EXPECT_TRUE(slot->current()->measured);
        EXPECT_EQ(fftwPlans::describe(slot->current()).rfind("measured ", 0), 0u);
        EXPECT_EQ(asked, c.asked);
        EXPECT_GT(std::filesystem::file_size(wisdom), 0u);  // kept for the next start either way
    }
    fftwPlans::reset();
}
