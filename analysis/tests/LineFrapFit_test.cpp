// The line FRAP model, its fit and the profile kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/frap/LineFrapFit.h"
#include "analysis/frap/LineFrapRun.h"

namespace {

// A job over an H x W profile matrix made by fill, rows 500 ms apart.
LineFRAPfitJob jobOf(std::int64_t w, std::int64_t h, double (*fill)(std::int64_t, std::int64_t))
{
    LineFRAPfitJob job;
    job.data = matTb<double>(w, h, false);
    for (std::int64_t k = 0; k < h; ++k)
        for (std::int64_t j = 0; j < w; ++j)
            job.data.data()[k * w + j] = fill(j, k);
    job.rowTimes.allocate(h, true);
    for (std::int64_t k = 0; k < h; ++k)
        *job.rowTimes.at(k) = 500.0 * double(k);
    return job;
}

double modelAt(const LineFRAPfitJob& job, std::int64_t k, std::int64_t j) { return job.model.data()[k * job.model.w_ + j]; }

} // namespace

TEST(LineFrapModel, ConstantRowsStayAndBleachingScales)
{
    for (int method : {1, 2, 3}) {
        LineFRAPfitJob job = jobOf(6, 5, [](std::int64_t, std::int64_t) { return 40.0; });
        job.method = method;
        job.xDivision = 2;
        job.timeDivision = 4;
        job.simulate(3, 0.3);
        for (std::int64_t k = 0; k < 5; ++k)
            for (std::int64_t j = 0; j < 6; ++j)
                EXPECT_NEAR(modelAt(job, k, j), 40.0, 1e-9) << method << " " << k << "," << j;
    }
    // Without flux through the ends (method 3) every row interval scales everything by exp(-dt / tau).
    LineFRAPfitJob job = jobOf(4, 4, [](std::int64_t, std::int64_t) { return 10.0; });
    job.method = 3;
    job.bleachTau = 2;
    job.timeDivision = 3;
    job.simulate(1, 0.5);
    EXPECT_NEAR(modelAt(job, 2, 1), 10 * std::exp(-0.25), 1e-9);
    EXPECT_NEAR(modelAt(job, 3, 3), 10 * std::exp(-0.5), 1e-9);
    // Two rows only: the model is the data.
    LineFRAPfitJob two = jobOf(3, 2, [](std::int64_t j, std::int64_t k) { return double(j + 10 * k); });
    two.simulate(5, 0.1);
    EXPECT_EQ(modelAt(two, 1, 2), 12.0);
}

TEST(LineFrapModel, DiffusionStepOfTheMobilePart)
{
    // Method 2, one sub-step: interior point i gets r (m[i+1] - 2 m[i] + m[i-1]).
    LineFRAPfitJob job = jobOf(3, 3, [](std::int64_t j, std::int64_t k) { return k == 1 && j == 1 ? 0.0 : 10.0; });
    job.method = 2;
    job.simulate(0.4, 0);  // r = 0.4 * 0.5 s
    EXPECT_NEAR(modelAt(job, 2, 1), 0.2 * 20, 1e-12);
    EXPECT_NEAR(modelAt(job, 2, 0), 10, 1e-12);  // the ends follow the measured rows
}

TEST(LineFrapFit, RecoversTheDiffusionConstantOfItsOwnModel)
{
    // A bleached dip recovering with D = 2 pixel^2/s and an immobile fraction of 0.2.
    LineFRAPfitJob truth = jobOf(15, 12, [](std::int64_t j, std::int64_t k) {
        return k == 0 ? 100.0 : 100.0 - 80.0 * std::exp(-double((j - 7) * (j - 7)) / 6.0);
    });
    truth.method = 2;
    truth.xDivision = 2;
    truth.timeDivision = 8;
    truth.simulate(2, 0.2);
    LineFRAPfitJob job = jobOf(15, 12, [](std::int64_t, std::int64_t) { return 0.0; });
    for (std::int64_t i = 0; i < 15 * 12; ++i)
        job.data.data()[i] = i < 2 * 15 ? truth.data.data()[i] : truth.model.data()[i];
    job.method = 2;
    job.maxXDivision = 4;
    job.maxTimeDivision = 64;
    FitParam records[3];
    const int best = job.fitAll(records);
    ASSERT_GE(best, 0);
    EXPECT_NEAR(records[best].deff, 2, 0.02);
    EXPECT_NEAR(records[best].immobile, 0.2, 0.01);
    EXPECT_LT(records[best].rms, 0.05);
    // Held fixed, the immobile fraction is reported as given.
    job.immobileFixed = true;
    job.fixedImmobile = 0.2;
    const int fixedBest = job.fitAll(records);
    ASSERT_GE(fixedBest, 0);
    EXPECT_EQ(records[fixedBest].immobile, 0.2);
    // No division allowed: nothing is fitted.
    job.maxXDivision = 0;
    EXPECT_EQ(job.fitAll(records), -1);
}

TEST(LineFrapFit, EqualResidualsKeepTheEarlierStart)
{
    // Constant rows are reproduced by every diffusion constant: the three starts fit equally well.
    LineFRAPfitJob job = jobOf(8, 6, [](std::int64_t, std::int64_t) { return 40.0; });
    job.method = 2;
    job.maxXDivision = 2;
    job.maxTimeDivision = 4;
    FitParam records[3];
    const int best = job.fitAll(records);
    ASSERT_GE(best, 0);
    for (int s = 0; s < 3; ++s)
        ASSERT_EQ(records[s].rms, records[0].rms) << s;
    EXPECT_EQ(best, 0);
}

TEST(LineFrapFit, ProfilesAndDivisionLimits)
{
    std::uint16_t px[6] = {10, 20, 40, 1, 2, 3};
    matTb<double> p(3, 2, true), t(2, 3, true);
    copyLineProfilesTransposed(px, t, 3, 2, 1);
    EXPECT_EQ(t.data()[2 * 2 + 1], 3.0);  // pixel (row 1, column 2) to row 2, column 1
    copyLineProfiles(px, p, 3, 2, 4);
    // (2 x 10 + 20) / 3, (10 + 40 + 40) / 4, (20 + 80) / 3, truncated; written back into the pixels.
    EXPECT_EQ(std::vector<double>(p.data(), p.data() + 3), (std::vector<double>{13, 22, 33}));
    EXPECT_EQ(px[1], 22);
    EXPECT_EQ(LineFrapSettings::maxDivision(3), 2000);
    EXPECT_EQ(LineFrapSettings::maxDivision(4), 10000);
    EXPECT_EQ(LineFrapSettings::maxDivision(0), 1);
}

#include <atomic>
#include <thread>

#include "analysis/tests/LineScanFixture.h"
#include "analysis/tests/LogCapture.h"
#include "platform/jobProgress.h"

TEST(LineFrapFit, FindsTheDiffusionConstantOfALineScanWithinItsBounds)
{
    LineFRAPfitJob job = lineScanOfKnownD(20);
    job.maxXDivision = 4;
    job.maxTimeDivision = 100;
    auto progress = kv::JobProgressHost::current().begin("fit");
    job.progress = progress;
    FitParam records[3];
    const int best = job.fitAll(records);
    ASSERT_GE(best, 0);
    EXPECT_NEAR(records[best].deff, 20, 1.0) << records[best].xDivision << " " << records[best].timeDivision
                                              << " rms " << records[best].rms;  // within 5 %
    EXPECT_LT(records[best].immobile, 0.02);
    EXPECT_FALSE(job.wasAborted);
    EXPECT_EQ(progress->fraction(), 1.0);
}

TEST(LineFrapFit, AnAbortOrTheIterationBoundEndsTheFit)
{
    // Aborted while it runs: the fit ends without a result and says so.
    LineFRAPfitJob job = lineScanOfKnownD(20);
    job.maxXDivision = 8;
    job.maxTimeDivision = 1000;
    job.progress = kv::JobProgressHost::current().begin("fit");
    std::atomic<bool> started{false};
    FitParam records[3];
    int best = 0;
    std::thread worker([&] {
        started = true;
        best = job.fitAll(records);
    });
    while (!started)
        std::this_thread::yield();
    job.progress->abort();
    worker.join();
    EXPECT_EQ(best, -1);
    EXPECT_TRUE(job.wasAborted);

    // An optimiser allowed one iteration stops there, is counted and does not succeed.
    LineFRAPfitJob bounded = lineScanOfKnownD(20);
    bounded.maxXDivision = 1;
    bounded.maxTimeDivision = 4;
    bounded.maxIterations = 1;
    auto boundedJob = std::make_shared<LineFRAPfitJob>(std::move(bounded));
    const int none = boundedJob->fitAll(records);
    EXPECT_GT(boundedJob->passesAtIterationBound, 0);
    EXPECT_FALSE(boundedJob->wasAborted);
    // The report says so, and that nothing was fitted.
    LogCapture log;
    ASSERT_EQ(none, -1);
    LineFRAPfitJob::report(records, none, boundedJob);
    EXPECT_NE(log.text.find(" fit(s) stopped after 1 iterations without settling.\n"), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("fit line FRAP failed.\n"), std::string::npos) << log.text;
}
