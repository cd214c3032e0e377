/*
 * Tests the magnitude spectrum of 16-bit samples and the list element type KV_VDSP. Seeded traces
 * are turned into spectra and compared with a numpy script's output, with closed-form values for a
 * constant signal, and between threads and a serial run. Because trace() returns the same samples
 * for the same length and seed, the tests regenerate a signal where they need it again instead of
 * keeping it.
 */
#include "numeric/fftMagnitudes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "containers/refsT.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

std::vector<std::int16_t> trace(std::int64_t n, unsigned seed)
{
    // A sine with noise and an offset, as an amplified recording looks.
    std::mt19937 gen(seed);
    // Offset and amplitude reach 6800 at most, so the noise would have to exceed 86 standard
    // deviations to leave the 16-bit range.
    std::normal_distribution<double> noise(0, 300);
    std::vector<std::int16_t> v(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        v[std::size_t(i)] = std::int16_t(std::lround(800 + 6000 * std::sin(0.07 * double(i)) + noise(gen)));
    return v;
}

std::vector<float> spectrum(const std::vector<std::int16_t>& v)
{
    // The values are copied into a vector because the buffer ends with this function.
    heapT<float> out;
    EXPECT_EQ(magnitudeSpectrum(v.data(), std::int64_t(v.size()), out), 0);
    return std::vector<float>(out.data(), out.data() + out.count());
}

}  // namespace

TEST(MagnitudeSpectrum, MatchesNumpyWithinOneMillionthOfThePeak)
{
    kdtest::TempFolder temp;
    const std::vector<std::int64_t> sizes = {4, 7, 1000, 1024, 4097, 65536};
    // One script run serves all lengths: each trace is a file of its own on the command line, and
    // the script's output is read back as one line per file in the same order.
    std::vector<std::string> argv = {"/usr/bin/python3", KD_SOURCE_DIR "/numeric/tests/data/hann_spectrum.py"};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto v = trace(sizes[i], unsigned(i));
        std::vector<std::uint8_t> bytes(v.size() * 2);
        // Samples are written low byte first whatever the host's byte order. Going through
        // uint16_t keeps the bit pattern of negative values: -2 is 0xFFFE and gives FE, FF.
        for (std::size_t k = 0; k < v.size(); ++k) {
            bytes[2 * k] = std::uint8_t(std::uint16_t(v[k]));
            bytes[2 * k + 1] = std::uint8_t(std::uint16_t(v[k]) >> 8);
        }
        argv.push_back(temp.path("t" + std::to_string(i)));
        ASSERT_TRUE(kdtest::writeFileBytes(argv.back(), bytes));
    }
    const kdtest::ChildRun ref = kdtest::runChild(argv);
    // Any nonzero exit of the script skips the comparison, so a machine without numpy does not
    // report a failure.
    if (ref.exitCode != 0)
        GTEST_SKIP() << "python3-numpy is needed for the reference spectra";
    std::istringstream lines(ref.out);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream values(line);
        std::vector<double> want;
        for (double d; values >> d;)
            want.push_back(d);
        const std::vector<float> got = spectrum(trace(sizes[i], unsigned(i)));
        ASSERT_EQ(got.size(), want.size()) << sizes[i] << " samples";
        // The tolerance follows the largest reference value, since small bins carry rounding
        // errors of the size the large ones cause.
        double peak = 0;
        for (double w : want)
            peak = std::max(peak, w);
        for (std::size_t j = 0; j < want.size(); ++j)
            ASSERT_NEAR(got[j], want[j], 1e-6 * peak) << sizes[i] << " samples, bin " << j;
    }
}

TEST(MagnitudeSpectrum, LengthsAndTheConstantSignal)
{
    heapT<float> out;
    const std::vector<std::int16_t> three(3, 1);
    // Three samples are too few: the call returns 256 and the output stays empty, while four are
    // accepted in the numpy comparison above.
    EXPECT_EQ(magnitudeSpectrum(three.data(), 3, out), 256);
    EXPECT_EQ(out.count(), 0);
    // The length is cut to the largest power of two that fits, and half as many values come out:
    // 1000 samples use 512 and give 256, 1024 are used whole and give 512.
    EXPECT_EQ(spectrum(trace(1000, 1)).size(), 256u);
    EXPECT_EQ(spectrum(trace(1024, 1)).size(), 512u);
    // c over N samples: sqrt(2) c N in bin 0, c N / 2 leaking into bin 1, nothing above.
    const double c = 100, n = 256;
    const std::vector<float> s = spectrum(std::vector<std::int16_t>(256, std::int16_t(c)));
    EXPECT_NEAR(s[0], std::sqrt(2.0) * c * n, 1e-3);
    EXPECT_NEAR(s[1], c * n / 2, 1e-3);
    for (std::size_t j = 2; j < s.size(); ++j)
        EXPECT_NEAR(s[j], 0, 1e-2) << j;
    // The view takes a pointer to non-const, hence the cast. This overload must refuse three
    // samples with the same code.
    const vecT<short> view(const_cast<short*>(three.data()), 3);
    EXPECT_EQ(magnitudeSpectrum(view, out), 256);
}

TEST(MagnitudeSpectrum, ThreadsSharingThePlansGetTheSerialResults)
{
    // First use of each length from many threads at once: each plan is made
    // once, under the planner lock, and every thread gets the serial answer.
    const std::vector<std::int64_t> sizes = {64, 128, 256, 512, 2048, 8192, 16384, 32768};
    std::vector<std::vector<float>> serial;
    // Sized before the threads start, so that no element moves and each thread can append to its
    // own one without a lock.
    std::vector<std::vector<std::vector<float>>> parallel(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (std::size_t t = 0; t < parallel.size(); ++t)
        threads.emplace_back([&, t] {
            for (std::int64_t n : sizes) {
                heapT<float> out;
                const auto v = trace(n, 7);
                magnitudeSpectrum(v.data(), n, out);
                parallel[t].emplace_back(out.data(), out.data() + out.count());
            }
        });
    for (auto& th : threads)
        th.join();
    // The serial spectra are computed only after the join; done earlier, they would have made the
    // plans before the threads could compete for them. The comparison below is exact, without a
    // tolerance.
    for (std::int64_t n : sizes)
        serial.push_back(spectrum(trace(n, 7)));
    for (const auto& p : parallel)
        EXPECT_EQ(p, serial);
}

TEST(fftMagnitudes, ListElementsStartWithoutPlanOrBuffers)
{
    refsT<KV_VDSP> spectra(2, 100);
    ASSERT_EQ(spectra.count(), 2);
    KV_VDSP* added = spectra.addNew();
    ASSERT_NE(added, nullptr);
    // The count is read again here, so the loop also covers the element just added.
    for (std::int64_t i = 0; i < spectra.count(); ++i) {
        EXPECT_FALSE(spectra[i].valid());
        EXPECT_EQ(spectra[i].realp, nullptr);
        EXPECT_EQ(spectra[i].imagp, nullptr);
    }
    // A set-up element beside them is released with the list.
    spectra.plist.appendCopy(new KV_VDSP(8));
    EXPECT_TRUE(spectra.last()->valid());
}
