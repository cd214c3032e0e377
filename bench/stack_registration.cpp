// StackReg through the installed ImageJ (java, its ij.jar and xvfb-run) on a
// time-lapse of 1024 x 1024 float frames of a textured cell moved by known
// shifts, next to ImageJ opening the same stack and doing nothing else (the
// start of java and the reading of the TIFF, which the registration pays too).
// The largest distance of a found shift from the true one is reported beside.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

std::unique_ptr<SeqImage> gSeq;
std::string gFolder, gStack;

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

BENCHMARK(imageJOpensTheStack)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(stackRegOfTheStack)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    setUp();
    const int st = runBenchmarks(argc, argv, "ImageJ started on the same stack, opening it and doing nothing else");
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
    return st;
}
