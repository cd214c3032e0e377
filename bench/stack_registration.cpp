// StackReg through the installed ImageJ (java, its ij.jar and xvfb-run) on a
// time-lapse of 1024 x 1024 float frames of a textured cell moved by known
// shifts, next to ImageJ opening the same stack and doing nothing else (the
// start of java and the reading of the TIFF, which the registration pays too).
// The largest distance of a found shift from the true one is reported beside.
//
// Then the same on 100 noisy 512 x 512 frames of that cell drifting, beside
// scikit-image's phase_cross_correlation of every frame with the first
// (upsampled 100 times, not normalised) on the same TIFF, timed inside Python
// without its start and the reading: the registration's time (which includes
// writing the frames for ImageJ and ImageJ's start) is also given as a multiple
// of that reference's of the same run. Skipped where ImageJ (java, its ij.jar,
// xvfb-run) or scikit-image is absent.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/benchMain.h"
#include "bridges/ImageJ.h"
#include "foundation/fileT.h"
#include "formats/stackRegistration.h"
#include "formats/tiffWriter.h"
#include "image/sequence/SeqImage.h"
#include "platform/defaults.h"
#include "platform/url.h"

namespace {

constexpr int kSide = 1024, kFrames = 8;
constexpr int kDriftSide = 512, kDriftFrames = 100;

std::unique_ptr<SeqImage> gSeq, gDrift;
std::string gFolder, gStack, gDriftStack;
double gReferenceSeconds = 0;  // of the last reference run, 0 before

std::pair<double, double> shiftOf(int f)
{
    return {7.3 * std::sin(f * 0.9), 40.0 * f / kFrames - 3.6};
}

double cell(double x, double y)
{
    double v = 200 + 400 * std::exp(-((x - 512) * (x - 512) + (y - 480) * (y - 480)) / (2 * 200.0 * 200.0));
    for (int k = 0; k < 60; ++k) {
        const double cx = 100 + std::fmod(373.1 * k, 824), cy = 100 + std::fmod(591.7 * k + 13, 824);
        const double s = 4 + std::fmod(1.7 * k, 12);
        v += (50 + std::fmod(71.0 * k, 150)) * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s));
    }
    return v;
}

// The drifting stack's frame f is moved by this from where the picture lies.
std::pair<double, double> driftOf(int f)
{
    return {7.3 * std::sin(f * 0.9) + 0.013 * f, 40.0 * f / kDriftFrames - 3.6};
}

double worstError(const std::vector<std::pair<double, double>>& found)
{
    double worst = 0;
    const auto [x0, y0] = driftOf(0);
    for (std::size_t f = 1; f < found.size(); ++f) {
        const auto [x, y] = driftOf(int(f));
        worst = std::max(worst, std::hypot(found[f].first - (x - x0), found[f].second - (y - y0)));
    }
    return worst;
}

bool haveImageJ()
{
    return imagej::ImageJController().found() && !commandOutput("command -v xvfb-run").empty();
}

void setUp()
{
    gFolder = benchTempFile("stack_registration");
    std::filesystem::create_directories(gFolder);
    // ImageJ's folder of the program's plug-in goes into the scratch folder, and java
    // runs under a virtual display as ImageJ's commands need one.
    setenv("XDG_DATA_HOME", gFolder.c_str(), 1);
    const std::string wrapper = gFolder + "/java-on-xvfb";
    std::ofstream(wrapper) << "#!/bin/sh\nexec xvfb-run -a java \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    kv::Defaults::standard()->setValue("javaProgram", kv::Value(wrapper));
    gSeq = std::make_unique<SeqImage>();
    if (gSeq->setupFormat({1, 1}, 6, kSide, kSide, 1, kFrames, 1) != 0)
        std::abort();
    for (int f = 0; f < kFrames; ++f) {
        auto* p = static_cast<float*>(gSeq->frameData(f, 0, 0, 0));
        const auto [sx, sy] = shiftOf(f);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                p[std::size_t(y) * kSide + std::size_t(x)] = float(cell(x - sx, y - sy));
    }
    gStack = gFolder + "/frames.tif";
    fileT target(kv::fileUrl(gStack));
    if (writeTiffStack(*gSeq, target, 0, kFrames - 1, 0, false) != 0)
        std::abort();
    // The middle of the large cell, moved and under pixel noise of 2 counts.
    gDrift = std::make_unique<SeqImage>();
    if (gDrift->setupFormat({1, 1}, 6, kDriftSide, kDriftSide, 1, kDriftFrames, 1) != 0)
        std::abort();
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 2);
    for (int f = 0; f < kDriftFrames; ++f) {
        auto* p = static_cast<float*>(gDrift->frameData(f, 0, 0, 0));
        const auto [sx, sy] = driftOf(f);
        for (int y = 0; y < kDriftSide; ++y)
            for (int x = 0; x < kDriftSide; ++x)
                p[std::size_t(y) * kDriftSide + std::size_t(x)] =
                    float(cell(x + 256 - sx, y + 256 - sy) + noise(random));
    }
    gDriftStack = gFolder + "/drift.tif";
    fileT driftTarget(kv::fileUrl(gDriftStack));
    if (writeTiffStack(*gDrift, driftTarget, 0, kDriftFrames - 1, 0, false) != 0)
        std::abort();
}

void imageJOpensTheStack(benchmark::State& state)
{
    imagej::ImageJController imageJ;
    for (auto _ : state)
        if (imageJ.runMacro("open(getArgument());\n", gStack) != 0)
            state.SkipWithError("ImageJ did not run");
}

void stackRegOfTheStack(benchmark::State& state)
{
    for (auto _ : state)
        if (stackReg(*gSeq) != 0)
            state.SkipWithError("StackReg did not run");
    double worst = 0;
    const auto [x0, y0] = shiftOf(0);
    for (int f = 1; f < kFrames; ++f) {
        const auto& s = gSeq->bufferSet.perFrame.data()[f];
        const auto [x, y] = shiftOf(f);
        worst = std::max(worst, std::hypot(s.x - (x - x0), s.y - (y - y0)));
    }
    state.counters["worst error px"] = worst;
}

// scikit-image's registration of every drifting frame with the first, each round
// a figure; its shift (rows, columns) is where the frame's content lies from the
// first frame's.
void skimageRegistersTheDriftingFrames(benchmark::State& state)
{
    std::istringstream out(commandOutput(
        "/usr/bin/python3 -c 'import sys, time, numpy as np, tifffile\n"
        "from skimage.registration import phase_cross_correlation as pcc\n"
        "st = tifffile.imread(sys.argv[1]).astype(np.float64)\n"
        "t = time.perf_counter()\n"
        "s = [pcc(f, st[0], upsample_factor=100, normalization=None)[0] for f in st[1:]]\n"
        "print(time.perf_counter() - t)\n"
        "for r in s: print(r[1], r[0])\n' '" +
        gDriftStack + "' 2>/dev/null"));
    double seconds = 0;
    std::vector<std::pair<double, double>> found(1);
    if (!(out >> seconds)) {
        state.SkipWithError("scikit-image could not run (python3-skimage?)");
        return;
    }
    for (double x, y; out >> x >> y;)
        found.emplace_back(x, y);
    for (auto _ : state)
        state.SetIterationTime(seconds);
    gReferenceSeconds = seconds;
    state.counters["worst error px"] = worstError(found);
}

void imageJOpensTheDriftingFrames(benchmark::State& state)
{
    if (!haveImageJ()) {
        state.SkipWithError("ImageJ (java, its ij.jar, xvfb-run) is not installed");
        return;
    }
    imagej::ImageJController imageJ;
    for (auto _ : state)
        if (imageJ.runMacro("open(getArgument());\n", gDriftStack) != 0)
            state.SkipWithError("ImageJ did not run");
}

// The program's command, as the image window runs it: the frames written for
// ImageJ, ImageJ started, the plug-in run and its shifts read back.
void stackRegOfTheDriftingFrames(benchmark::State& state)
{
    if (!haveImageJ()) {
        state.SkipWithError("ImageJ (java, its ij.jar, xvfb-run) is not installed");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (stackReg(*gDrift) != 0)
            state.SkipWithError("StackReg did not run");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::vector<std::pair<double, double>> found;
    for (int f = 0; f < kDriftFrames; ++f) {
        const auto& s = gDrift->bufferSet.perFrame.data()[f];
        found.emplace_back(s.x, s.y);
    }
    state.counters["worst error px"] = worstError(found);
    if (gReferenceSeconds > 0 && state.iterations() > 0)
        state.counters["times the reference"] = seconds / double(state.iterations()) / gReferenceSeconds;
}

BENCHMARK(imageJOpensTheStack)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(stackRegOfTheStack)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(skimageRegistersTheDriftingFrames)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(imageJOpensTheDriftingFrames)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(stackRegOfTheDriftingFrames)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    setUp();
    const int st = runBenchmarks(argc, argv, "ImageJ started on the same stack, opening it and doing nothing else");
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
    return st;
}
