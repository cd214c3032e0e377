#pragma once
// What the tests of the program's real start-up share: the run of the program,
// a turn of the main loop between two steps, the quit asked for when a test's
// steps are through, and a 16-bit time-lapse TIFF written as another program
// writes one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/kelvMain.h"
#include "formats/tests/tiffTestSupport.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/testing/kdtest.h"

namespace startuptest {

// Events and the main queue, rounds times.
inline void pump(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        kv::dispatch::drainMainQueue();
    }
}

// Asks the program to quit once the test's steps are through, however they went
// (the events pumped meanwhile would run a quit asked for at once).
struct QuitAfterwards {
    ~QuitAfterwards() { QTimer::singleShot(0, [] { requestQuit(); }); }
};

// Runs the program's start-up and its main loop with the files on its command
// line; the answer is kelvMain's. The arguments stay for the whole run, as a
// process's own do.
inline int runProgram(KelvMainOptions options, const std::vector<std::string>& files = {})
{
    static std::vector<std::string> words;
    static std::vector<char*> argv;
    words = {"kelvdesk"};
    words.insert(words.end(), files.begin(), files.end());
    argv.clear();
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return kelvMain(int(words.size()), argv.data(), std::move(options));
}

// A 16-bit grey time-lapse of one page per frame, the frames 1 s apart, each
// pixel's value given by value(frame, x, y).
inline void writeTimeLapse(const std::string& path, int width, int height, int frames,
                           const std::function<std::uint16_t(int, int, int)>& value)
{
    TiffBuilder b;
    std::uint32_t next = 4;
    for (int f = 0; f < frames; ++f) {
        std::vector<unsigned char> pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                kv::appendLE16(pixels, value(f, x, y));
        const std::uint32_t at = b.addData(pixels);
        next = b.addDirectory({TiffBuilder::longTag(256, std::uint32_t(width)),
                               TiffBuilder::longTag(257, std::uint32_t(height)), TiffBuilder::shortTag(258, 16),
                               TiffBuilder::shortTag(259, 1), TiffBuilder::shortTag(262, 1),
                               TiffBuilder::longTag(273, at), TiffBuilder::shortTag(277, 1),
                               TiffBuilder::longTag(278, std::uint32_t(height)),
                               TiffBuilder::longTag(279, std::uint32_t(pixels.size())),
                               TiffBuilder::asciiTag(306, "2024:05:01 10:00:0" + std::to_string(f))},
                              next);
    }
    ASSERT_TRUE(kdtest::writeFileBytes(path, b.bytes));
}

} // namespace startuptest
