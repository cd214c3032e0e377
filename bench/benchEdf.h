#pragma once
// A generated EDF recording for the benchmarks: channels "EEG 0", "EEG 1", ...
// in microvolts over the full 16 bits (+-3276.8 uV), in one-second records at
// rate Hz; sample i of record r of channel c is ((r * rate + i) * (c + 3)) %
// 4001 - 2000. Flushed to the disk once written, so that its writing slows no
// figure taken after it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline void writeBenchEdf(const std::string& path, int channels, int rate, int seconds)
{
    auto pad = [](std::string s, std::size_t n) {
        s.resize(n, ' ');
        return s;
    };
    std::string h = pad("0", 8) + pad("X X X X", 80) + pad("Startdate X X X X", 80) + "01.01.20" + "10.00.00" +
                    pad(std::to_string(256 * (channels + 1)), 8) + pad("", 44) + pad(std::to_string(seconds), 8) +
                    pad("1", 8) + pad(std::to_string(channels), 4);
    auto each = [&](const std::string& v, std::size_t w) {
        for (int c = 0; c < channels; ++c)
            h += pad(v == "#" ? "EEG " + std::to_string(c) : v, w);
    };
    each("#", 16);
    each("", 80);
    each("uV", 8);
    each("-3276.8", 8);
    each("3276.7", 8);
    each("-32768", 8);
    each("32767", 8);
    each("", 80);
    each(std::to_string(rate), 8);
    each("", 32);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(h.data(), std::streamsize(h.size()));
        std::vector<std::int16_t> record(std::size_t(channels) * std::size_t(rate));
        for (int r = 0; r < seconds; ++r) {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < rate; ++i)
                    record[std::size_t(c) * std::size_t(rate) + std::size_t(i)] =
                        std::int16_t((std::int64_t(r * rate + i) * (c + 3)) % 4001 - 2000);
            out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size() * 2));
        }
    }
    if (const int fd = ::open(path.c_str(), O_RDONLY); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
