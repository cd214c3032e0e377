#pragma once
// Fixtures written by tifffile at test time, and waiting for background loads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "formats/tests/writerTestSupport.h"
#include "image/document/BioImage.h"
#include "platform/testing/kdtest.h"

// Runs body as a Python script with numpy as np, tifffile and the output
// folder as `out`; false (with the script's output in log) when it fails.
inline bool writeWithTifffile(const std::string& folder, const std::string& body, std::string& log)
{
    const std::string script = folder + "/make_fixture.py";
    std::ofstream(script) << "import sys, os, numpy as np, tifffile\nout = sys.argv[1]\n" << body;
    return runCommand(kPython + " '" + script + "' '" + folder + "'", log) == 0;
}

#define KD_REQUIRE_TIFFFILE()                                                              \
    if (!haveTifffile())                                                                   \
    GTEST_SKIP() << "python3-tifffile is not installed: the fixture cannot be written"

// A completion that a test can wait for.
class LoadDone {
public:
    std::function<void()> completion()
    {
        return [this] {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
            cv_.notify_all();
        };
    }
    bool wait(int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; });
    }
    bool done()
    {
        std::lock_guard<std::mutex> lock(m_);
        return done_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Waits until a background load of the image has ended (a minute at most).
inline void waitForFrames(BioImage& image)
{
    for (int i = 0; i < 60000; ++i) {
        const std::int64_t n = image.loadedFrames.load();
        if (n < 0 || n >= image.frameCount() || image.loadFailed.load())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the load did not end";
}

// SHA-256 of the planes of every frame in the order time, channel, z (tifffile's TCZYX).
inline std::string tczDigest(BioImage& image)
{
    std::vector<std::uint8_t> all;
    const std::size_t n = std::size_t(image.pixelsPerFrame() * image.bytesPerPixel());
    for (std::int64_t t = 0; t < image.frameCount(); ++t)
        for (int c = 0; c < image.wavelengthCount; ++c)
            for (std::int64_t z = 0; z < image.planeCount; ++z) {
                const auto* p = static_cast<const std::uint8_t*>(image.frameData(t, c, 0, z));
                if (!p)
                    return "missing plane";
                all.insert(all.end(), p, p + n);
            }
    return kdtest::sha256Hex(all);
}
