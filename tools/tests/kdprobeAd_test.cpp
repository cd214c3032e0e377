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

// Runs the probe as its own process with the file's path as the only argument; the tests see only
// its exit code and printed text.
kdtest::ChildRun kdprobe(const std::string& file) { return kdtest::runChild({KDPROBE, file}); }

// Each sample is laid down as two bytes, low byte first, before hashing, so the digest does not
// depend on the machine's byte order. A sample of -2 becomes 65534 and is hashed as FE FF.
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
    // The two records differ in shape, 3 channels of 1000 points and then 1 channel of 1001, so a
    // reader that carried the first layout over to the second would print the wrong lines.
    for (int k = 0; k < 2; ++k) {
        AdConv r(2);
        r.exp_time = 1700000000;
        std::snprintf(r.data_id, sizeof r.data_id, "CELL0%d", k);
        r.setChannelCount(k == 0 ? 3 : 1);
        r.setDivider(50);
        r.setPointCount(1000 + k);
        ASSERT_EQ(r.allocateData(), 0);
        // Values run from -1500 to 1499, and the step grows with the channel: point 1 is -1493 in
        // channel 0 and -1492 in channel 1. Swapped or shifted channels therefore change the
        // digests.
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
            // The digest covers the raw samples; scale and offset are checked only through their
            // printed text.
            expected += line + digest(r.rawChannel(c), r.points) + "\n";
        }
    }
    kdtest::ChildRun run = kdprobe(p);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, expected);

    // A damaged or cut record: the program's sentence naming it, and a failing exit.
    const std::vector<std::uint8_t> two = kdtest::readFileBytes(p);
    std::vector<std::uint8_t> lying(692, 0);
    kv::storeLE32(lying.data(), 100);
    kv::storeLE16(lying.data() + 4, 692);
    // Records lie end to end from byte 0, so the size stored at the start of the first is also the
    // position of the second, and the rest of the file is the second's size.
    const std::int64_t second = std::int64_t(kv::loadLE32(two.data()));  // the first record's size
    const std::int64_t secondSize = std::int64_t(two.size()) - second;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const Case cases[] = {
        {"a size below its header", lying, "\"cells.dta\": The file holds no record of a Kelv Desk data file at byte 0."},
        {"the second record cut", std::vector<std::uint8_t>(two.begin(), two.end() - 40),
         "\"cells.dta\": The file is cut short: its record at byte " + std::to_string(second) + " holds " +
             std::to_string(secondSize) + " bytes, but the file ends " + std::to_string(secondSize - 40) +
             " bytes after the record's start."},
        {"the first record cut", std::vector<std::uint8_t>(two.begin(), two.begin() + second - 1),
         "\"cells.dta\": The file is cut short: its record at byte 0 holds " + std::to_string(second) +
             " bytes, but the file ends " + std::to_string(second - 1) + " bytes after the record's start."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same path, which keeps the file name in the messages constant;
        // the good bytes stay in memory in two.
        ASSERT_TRUE(kdtest::writeFileBytes(p, c.bytes));
        run = kdprobe(p);
        EXPECT_EQ(run.exitCode, 1);
        // The whole output is compared, so no record line may come before the error, not even for
        // the intact first record when only the second is cut.
        EXPECT_EQ(run.out, "file cells.dta format A/D data status 266\nerror " + c.error + "\n");
    }
}

TEST_F(KdprobeAd, PulseRawDataIsOneRecordInPicoamperes)
{
    const std::string p = path("run.dat");
    std::vector<std::int16_t> samples(3001);
    // The product passes the 16-bit range near the end: sample 2978 is 32758, while 2979 gives
    // 32769 and wraps to -32767. Negative values are thus covered too.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(i * 11);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), 6002 + 1);
    FSRefT ref;
    ASSERT_EQ(makeFSRef(p, ref), 0);
    // Type and creator must be on the file before the probe starts, since the child process is
    // handed nothing but the path.
    ASSERT_EQ(setFileTypeCreator(ref, kv::fourCharCode("Puls"), kv::fourCharCode("BINA")), 0);
    const kdtest::ChildRun run = kdprobe(p);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "file run.dat format pulse raw data status 0\nrecords 1\n"
                       "record 0 id run_dat channels 1 points 3001 interval 0.1\n"
                       "channel 0 0 unit pA scale 0.003125 offset 0 sha256 " +
                           digest(samples.data(), 3001) + "\n");
}

}  // namespace
