#pragma once
// Hand-made Tarn lab-format files: a .pic of rows of 16-bit values with the
// header at the start of its first row, and its .elc companion.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <filesystem>

#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"

namespace tarntest {

struct Pic {
    std::string comment = "cell1*1*10*50*0";
    bool little = true;
    int originX = 0, originY = 0, width = 100, binX = 1, binY = 1;
    int frames = 4, rowsPerFrame = 4;  // the leading row included
    int totalRows = -1;                // the header's row count; -1: frames x rowsPerFrame
    int gain = 2;
    std::uint8_t word104[2] = {0, 0};
    // The stored value of a pixel (x, y of the frame's image rows) in a frame.
    std::function<std::uint16_t(int frame, int x, int y)> value = [](int f, int x, int y) {
        return std::uint16_t(1000 + 100 * f + 10 * y + x);
    };

    std::vector<std::uint8_t> bytes() const
    {
        // The file holds frames x rowsPerFrame rows whatever the header claims.
        const int rows = totalRows < 0 ? frames * rowsPerFrame : totalRows;
        std::vector<std::uint8_t> b(std::size_t(2) * std::max(width, 1) * std::max(frames * rowsPerFrame, 1), 0);
        for (int f = 0; f < frames; ++f)
            for (int y = 0; y + 1 < rowsPerFrame; ++y)
                for (int x = 0; x < width; ++x) {
                    const std::size_t at = 2 * (std::size_t(f * rowsPerFrame + 1 + y) * width + x);
                    if (at + 1 < b.size())
                        kv::storeLE16(b.data() + at, value(f, x, y));
                }
        if (b.size() < 161)
            b.resize(161, 0);
        std::memset(b.data(), 0, 161);
        std::memcpy(b.data(), comment.data(), std::min<std::size_t>(comment.size(), 64));
        b[99] = little ? 0x40 : 0;
        b[104] = word104[0];
        b[105] = word104[1];
        auto put = [&](int at, int v) { kv::store16(b.data() + at, std::uint16_t(v), little); };
        put(116, originX);
        put(118, originY);
        put(120, width);
        put(122, rows);
        put(124, binX);
        put(126, binY);
        put(138, rowsPerFrame);
        if (little)
            put(140, gain);
        return b;
    }
};

// An .elc of count samples, sample i being value(i).
inline std::vector<std::uint8_t> elcBytes(std::int64_t count, const std::function<std::int16_t(std::int64_t)>& value)
{
    std::vector<std::uint8_t> b(std::size_t(2 * count));
    for (std::int64_t i = 0; i < count; ++i)
        kv::storeLE16(b.data() + 2 * i, std::uint16_t(value(i)));
    return b;
}

// Writes name into dir from pic, with an .elc of elcBytes zero bytes beside it when asked; answers the path.
inline std::string writeRunFiles(const std::string& dir, const std::string& name, const Pic& pic, bool elc,
                                 std::size_t elcBytes = 40)
{
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name;
    if (!kdtest::writeFileBytes(path, pic.bytes()))
        return {};
    if (elc && !kdtest::writeFileBytes(dir + "/" + std::filesystem::path(name).stem().string() + ".elc",
                                       std::vector<std::uint8_t>(elcBytes, 0)))
        return {};
    return path;
}

} // namespace tarntest
