// kdprobe on A/D data files and pulse raw data.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ad/AdConv.h"
#include "foundation/fileT.h"
#include "platform/byteOrder.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

kdtest::ChildRun kdprobe(const std::string& file) { return kdtest::runChild({KDPROBE, file}); }

std::string digest(const std::int16_t* s, int n)
{
    std::vector<std::uint8_t> b;
    for (int i = 0; i < n; ++i)
        kv::appendLE16(b, std::uint16_t(s[i]));
    return kdtest::sha256Hex(b);
}

class KdprobeAd : public kdtest::TempFolderTest {};

TEST_F(KdprobeAd, DataFilesGiveEveryRecordsChannelsAndTheirDigests)
{
    const std::string p = path("cells.dta");
    ElOpFile(p).create();
    std::string expected = "file cells.dta format A/D data status 0\nrecords 2\n";
    for (int k = 0; k < 2; ++k) {
        AdConv r(2);
        r.exp_time = 1700000000;
        std::snprintf(r.data_id, sizeof r.data_id, "CELL0%d", k);
        r.setChannelCount(k == 0 ? 3 : 1);
        r.setDivider(50);
        r.setPointCount(1000 + k);
        ASSERT_EQ(r.allocateData(), 0);
        for (int c = 0; c < r.channelCount; ++c)
            for (int i = 0; i < r.points; ++i)
                r.rawChannel(c)[i] = std::int16_t((i * (c + 7)) % 3000 - 1500);
        r.channels[0].offset = -12;
        std::strcpy(r.channels[r.channelCount - 1].unit, "pA");
        r.setLoaded(true);
        r.setFilePath(p);
        ASSERT_EQ(r.saveToDataFile(2), 0);
        char line[200];
        std::snprintf(line, sizeof line, "record %d id CELL0%d channels %d points %d interval %.9g\n", k, k,
                      int(r.channelCount), int(r.points), r.divider * r.boardClock());
        expected += line;
        for (int c = 0; c < r.channelCount; ++c) {
            std::snprintf(line, sizeof line, "channel %d %d unit %s scale %.9g offset %d sha256 ", k, c,
                          r.channels[c].unit, r.channels[c].scale, int(r.channels[c].offset));
            expected += line + digest(r.rawChannel(c), r.points) + "\n";
        }
    }
    kdtest::ChildRun run = kdprobe(p);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, expected);

    // A damaged record: the reason and a failing exit.
    std::vector<std::uint8_t> bytes(692, 0);
    kv::storeLE32(bytes.data(), 100);
    kv::storeLE16(bytes.data() + 4, 692);
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), 692);
    run = kdprobe(p);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.rfind("file cells.dta format A/D data status 260\nerror ", 0), 0u) << run.out;
}

TEST_F(KdprobeAd, PulseRawDataIsOneRecordInPicoamperes)
{
    const std::string p = path("run.dat");
    std::vector<std::int16_t> samples(3001);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(i * 11);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), 6002 + 1);
    FSRefT ref;
    ASSERT_EQ(makeFSRef(p, ref), 0);
    ASSERT_EQ(setFileTypeCreator(ref, kv::fourCharCode("Puls"), kv::fourCharCode("BINA")), 0);
    const kdtest::ChildRun run = kdprobe(p);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "file run.dat format pulse raw data status 0\nrecords 1\n"
                       "record 0 id run_dat channels 1 points 3001 interval 0.1\n"
                       "channel 0 0 unit pA scale 0.003125 offset 0 sha256 " +
                           digest(samples.data(), 3001) + "\n");
}

}  // namespace
