#include "numeric/fftwPlans.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/kdtest.h"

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

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool isPipe(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Runs job on a thread of its own and waits for it for a minute at most (a job
// that hangs would otherwise hang the test); on giving up, unstick() is called
// and the job waited for to its end.
bool endsWithinAMinute(const std::function<void()>& job, const std::function<void()>& unstick)
{
    std::future<void> done = std::async(std::launch::async, job);
    if (done.wait_for(std::chrono::minutes(1)) == std::future_status::ready)
        return true;
    unstick();
    done.wait();
    return false;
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

// The wisdom file is read only when it is a regular file of a wisdom's size,
// not through a link: a named pipe would make the planner wait for a writer
// (and every plan of the program wait for the planner), a device never ends.
// Such a file is passed over and the plan estimated.
TEST(FftwPlans, WisdomIsReadOnlyFromARegularFileOfAWisdomsSize)
{
    // A writer that finds the reader gone must not end the test.
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
    std::mutex lock;
    std::vector<unsigned> asked;
    const fftwPlans::Maker maker = recordingMaker(lock, asked);
    // The measured wisdom of the transform, and a copy of it beside the file.
    fftwPlans::reset();
    const std::string wisdom = fftwPlans::defaultWisdomPath();
    ASSERT_FALSE(wisdom.empty());
    std::filesystem::remove(wisdom);
    fftwPlans::useWisdomFile(wisdom);
    ASSERT_TRUE(fftwPlans::slotFor("test r2c", maker));
    fftwPlans::waitForMeasurements();
    const std::string text = fileText(wisdom);
    ASSERT_NE(text.find("fftw"), std::string::npos) << text;
    const std::string copy = wisdom + " copy";
    writeText(copy, text);

    struct Case {
        const char* what;
        std::function<void()> put;  // puts the case's file at the wisdom's place
        bool read;
    };
    const Case cases[] = {
        {"a regular file", [&] { writeText(wisdom, text); }, true},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(wisdom.c_str(), 0600), 0); }, false},
        {"a link to a wisdom file", [&] { std::filesystem::create_symlink(copy, wisdom); }, false},
        {"a wisdom followed by 256 MB of zeros",
         [&] {
             writeText(wisdom, text);
             std::filesystem::resize_file(wisdom, 256u << 20);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fftwPlans::reset();
        std::filesystem::remove(wisdom);
        c.put();
        fftwPlans::useWisdomFile(wisdom);
        std::future<fftwPlans::PlanPtr> plan =
            std::async(std::launch::async, [&] { return fftwPlans::planFor("test r2c", maker); });
        // A reader waiting at the pipe gets the wisdom (and would then measure).
        while (plan.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            if (isPipe(wisdom))
                if (const int fd = ::open(wisdom.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                    (void)!::write(fd, text.data(), text.size());
                    ::close(fd);
                }
        const fftwPlans::PlanPtr p = plan.get();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->measured, c.read);
        fftwPlans::waitForMeasurements();
    }
    fftwPlans::reset();
    std::signal(SIGPIPE, previousPipe);
}

// A wisdom tool that never ends (here a stand-in on PATH) is ended when it has
// measured for its time limit, the transform then measured here, and when the
// program quits, when nothing more is measured; it outlives neither.
TEST(FftwPlans, AWisdomToolThatNeverEndsIsEndedAtItsLimitAndAtQuit)
{
    kdtest::TempFolder tools;
    const std::string started = tools.path("started");
    writeText(tools.path("fftwf-wisdom"), "#!/bin/sh\necho $$ > '" + started + "'\nexec sleep 100000\n");
    std::filesystem::permissions(tools.path("fftwf-wisdom"), std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string previousPath = path ? path : "";
    ::setenv("PATH", (tools.dir().string() + ":" + previousPath).c_str(), 1);

    struct Case {
        const char* what;
        double limit;  // seconds
        bool quit;
        bool measuredHere;
    };
    const Case cases[] = {{"at its limit", 0.2, false, true}, {"at quit", 1e6, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fftwPlans::reset();
        const std::string wisdom = fftwPlans::defaultWisdomPath();
        std::filesystem::remove(wisdom);
        std::filesystem::remove(started);
        fftwPlans::useWisdomFile(wisdom);
        fftwPlans::setToolTimeLimit(c.limit);
        std::mutex lock;
        std::vector<unsigned> asked;
        const fftwPlans::Maker maker = recordingMaker(lock, asked);
        std::shared_ptr<fftwPlans::Slot> slot =
            fftwPlans::slotFor("tool r2c", maker, fftwPlans::Measure::yes, {"rof4096", 1});
        ASSERT_TRUE(slot);
        pid_t tool = 0;
        for (int i = 0; i < 6000 && tool <= 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            tool = pid_t(std::atol(fileText(started).c_str()));
        }
        ASSERT_GT(tool, 0) << "the stand-in was not started";
        const bool ended = endsWithinAMinute(
            [&] { c.quit ? fftwPlans::endMeasurements() : fftwPlans::waitForMeasurements(); },
            [&] { ::kill(tool, SIGKILL); });
        EXPECT_TRUE(ended) << "the measurement did not end";
        EXPECT_NE(::kill(tool, 0), 0) << "the tool still runs";
        EXPECT_EQ(slot->current()->measured, c.measuredHere);
        EXPECT_EQ(asked.back() == FFTW_MEASURE, c.measuredHere);
    }
    fftwPlans::reset();
    ::setenv("PATH", previousPath.c_str(), 1);
}
