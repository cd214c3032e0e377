#pragma once
// A record of the channels and points given, filled by the caller, appended to
// a data file (made when missing); answers its copy without samples, as a
// record store holds it.
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ad/AdConv.h"

inline std::unique_ptr<AdConv> storedRecord(const std::string& dataFile, const char* id, int channels, int points,
                                            const std::function<void(AdConv&)>& fill)
{
    ElOpFile(dataFile).create();
    AdConv r(7);
    r.exp_time = 1700000000;
    std::strcpy(r.data_id, id);
    r.setChannelCount(channels);
    r.setPointCount(points);
    EXPECT_EQ(r.allocateData(), 0);
    fill(r);
    r.setLoaded(true);
    r.setFilePath(dataFile);
    EXPECT_EQ(r.saveToDataFile(2), 0);
    auto copy = r.copyRecord();
    copy->releaseData();
    return copy;
}

// The whole text of a file ("" when it cannot be read).
inline std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
