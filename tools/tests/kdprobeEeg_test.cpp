// kdprobe on EEG recordings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "eeg/tests/edfFixture.h"
#include "platform/byteOrder.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

using namespace std::string_literals;

// Hashes the exact bits of each double, low byte first, so a value that differs only in its last
// bit, or 0 against -0, gives another digest. Expected values must come out of the scaling
// exactly.
std::string digest(const std::vector<double>& values)
{
    std::vector<std::uint8_t> b;
    for (double v : values) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        std::uint8_t le[8];
        kv::storeLE64(le, bits);
        b.insert(b.end(), le, le + 8);
    }
    return kdtest::sha256Hex(b);
}

class KdprobeEeg : public kdtest::TempFolderTest {};

TEST_F(KdprobeEeg, ChannelsWithPhysicalDigestsAndAnnotations)
{
    edffix::File f;
    f.reserved = "EDF+C";
    f.records = "2";
    // The second signal carries annotations only. The probe is expected to leave it out of the
    // channel count, hence "channels 1" below.
    f.signals = {edffix::Signal{}, edffix::annotationSignal(false, 20)};
    f.signals[0].label = "Fp1";
    // 200 physical units over 2000 digital steps make 0.1 a step. The stored samples 0, -500 and
    // 100, -500 of the two records thus become 0, -50, 10, -50, the values digested below.
    f.signals[0].physMin = "-100";
    f.signals[0].physMax = "100";
    f.signals[0].digMin = "-1000";
    f.signals[0].digMax = "1000";
    f.signals[0].samples = 2;
    f.data = [](int r, int s) {
        // Each record's annotation signal opens with its own start time and no text, as EDF+
        // requires; these entries are not counted as annotations. Record 1 adds the one real
        // entry, at 1.5. The s suffix matters: the text holds a zero byte, at which a plain C
        // string would end.
        if (s == 1)
            return edffix::tal("+" + std::to_string(r) + "\x14\x14\x00"s + (r == 1 ? "+1.5\x14seizure\x14"s : ""s), 40);
        return edffix::samples({r * 100, -500});
    };
    kdtest::writeFileBytes(path("rec.edf"), edffix::build(f));
    const kdtest::ChildRun run = kdtest::runChild({KDPROBE, path("rec.edf")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "file rec.edf format eeg status 0\n"
                       "channels 1 duration 2 annotations 1\n"
                       "channel 0 label \"Fp1             \" rate 2 unit \"uV      \" physmin -100 physmax 100 "
                       "samples 4 sha256 " +
                           digest({0, -50, 10, -50}) +
                           "\n"
                           "annotation 0 onset 1.5 text \"seizure\"\n");

    std::vector<std::uint8_t> bad = edffix::build(f);
    // One byte beyond the records the header declares. The file is still reported as eeg, but
    // refused with status 266 and no channel lines.
    bad.push_back(0);
    kdtest::writeFileBytes(path("bad.BDF"), bad);
    const kdtest::ChildRun refused = kdtest::runChild({KDPROBE, path("bad.BDF")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "file bad.BDF format eeg status 266\n"
                           "error the file is not EDF(+) or BDF(+) compliant (it contains format errors)\n");
}

TEST_F(KdprobeEeg, OutsideFilesGiveTheirChannels)
{
    const std::string dir = kdtest::testdataDir();
    // The recordings lie outside the temporary folder and may be absent, in which case the test is
    // skipped rather than failed.
    if (dir.empty() || !std::filesystem::exists(dir + "/edf"))
        GTEST_SKIP() << kdtest::noTestdataMessage;
    struct Case {
        const char* file;
        const char* channels;
        const char* firstChannel;
    } cases[] = {
        {"duplicate_channel_labels.edf", "channels 3 duration 10 annotations 0",
         "channel 0 label \"EEG F1-Ref      \" rate 250 unit \"uV      \" physmin -6553.4 physmax 6553.4 samples 2500"},
        {"test_edf_stim_channel.edf", "channels 25 duration 9.59375 annotations 0",
         "channel 0 label \"EEG Fp1         \" rate 128 unit \"uV      \" physmin 175921 physmax 175946 samples 1228"},
        {"test_uneven_samp.edf", "channels 2 duration 110 annotations 0",
         "channel 0 label \"3Hz +5/-5 V     \" rate 100 unit \"V       \" physmin -10 physmax 10 samples 11000"},
        {"test_bdf_stim_channel.bdf", "channels 4 duration 10 annotations 0",
         "channel 0 label \"C3              \" rate 500 unit \"uV      \" physmin -187470 physmax 187470 samples 5000"},
    };
    for (const Case& c : cases) {
        const kdtest::ChildRun run = kdtest::runChild({KDPROBE, dir + "/edf/" + c.file});
        EXPECT_EQ(run.exitCode, 0) << c.file;
        // The three pieces must follow one another directly, so the first channel has to come
        // right after the summary line. Further channels and the digest's value are not compared.
        EXPECT_NE(run.out.find("format eeg status 0\n"s + c.channels + "\n" + c.firstChannel + " sha256 "),
                  std::string::npos)
            << run.out;
    }
}

} // namespace
