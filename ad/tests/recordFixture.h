#pragma once
// Small loaded records for the record window tests: channels of given samples
// at 0.1 ms per sample (board 7, 1 us clock steps) with the data id
// "REC" followed by the record number in seven places.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ad/AdConv.h"
#include "ad/AdDialog.h"
#include "element/ElOpFile.h"
#include "foundation/Pref.h"

namespace adtest {

inline void fill(AdDialog& r, long number, const std::vector<std::vector<std::int16_t>>& channels, int divider = 100)
{
    r.boardType = 7;
    r.divider = divider;
    r.setChannelCount(int(channels.size()));
    r.setPointCount(channels.empty() ? 1 : std::int32_t(channels[0].size()));
    r.allocateData();
    for (std::size_t c = 0; c < channels.size(); ++c) {
        r.channels[c].enabled = true;
        std::memcpy(r.rawChannel(int(c)), channels[c].data(), channels[c].size() * sizeof(std::int16_t));
    }
    char id[16];
    std::snprintf(id, sizeof id, "REC%07ld", number);
    r.dataIdString(id, false);
    r.setLoaded(true);
}

inline std::unique_ptr<AdDialog> record(long number, const std::vector<std::vector<std::int16_t>>& channels,
                                        int divider = 100)
{
    auto r = std::make_unique<AdDialog>();
    fill(*r, number, channels, divider);
    return r;
}

// A data file at path of n one-channel records with ids "CELL01a000"..,
// one a minute; answers the path.
inline std::string writeMinuteRecords(const std::string& path, int n)
{
    ElOpFile(path).create();
    for (int i = 0; i < n; ++i) {
        AdConv r(7);
        r.exp_time = 1700000000 + 60 * i;
        std::snprintf(r.data_id, sizeof r.data_id, "CELL01a%03d", i);
        r.setChannelCount(1);
        r.setDivider(100);
        r.setPointCount(20);
        if (r.allocateData() != 0)
            return std::string();
        r.setLoaded(true);
        r.setFilePath(path);
        if (r.saveToDataFile(2) != 0)
            return std::string();
    }
    return path;
}

inline std::vector<std::int16_t> samplesOf(AdConv& r, int c)
{
    const std::int16_t* s = r.channelSamples(c);
    return s ? std::vector<std::int16_t>(s, s + r.pointsPerChannel()) : std::vector<std::int16_t>();
}

// Preferences of the test's own for as long as it lives.
struct PrefScope {
    PrefStore store;
    PrefScope() { PrefStore::setCurrent(&store); }
    ~PrefScope() { PrefStore::setCurrent(nullptr); }
};

inline std::string commentOf(const ElOp& e)
{
    return std::string(e.comment, strnlen(e.comment, ElOp::commentLength));
}

}  // namespace adtest
