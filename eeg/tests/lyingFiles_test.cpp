// Truncated and damaged recordings end in the reader's error status, never a
// crash, a hang or a huge allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "eeg/EDFReader.h"
#include "eeg/NihonKodenEEGfile.h"
#include "eeg/NihonKodenEEGfile_m00.h"
#include "eeg/edfFile.h"
#include "eeg/tests/edfFixture.h"
#include "platform/testing/kdtest.h"

namespace {

using namespace std::string_literals;

// A header of 768 bytes and three records of 8 + 48 bytes, 936 bytes in all.
std::vector<std::uint8_t> plusRecording()
{
    edffix::File f;
    f.reserved = "EDF+C";
    f.records = "3";
    f.signals = {edffix::Signal{}, edffix::annotationSignal(false, 24)};
    f.data = [](int r, int s) {
        // The s suffix keeps the text after the zero byte that separates the two TALs; a plain
        // literal would end there. The 2 has its own literal because \x152 would be one escape.
        if (s == 1)
            return edffix::tal("+" + std::to_string(r) + "\x14\x14\x00+0.5\x15" "2\x14note\x14"s, 48);
        return edffix::samples({r, -r, 7, 8});
    };
    return edffix::build(f);
}

class LyingFiles : public kdtest::TempFolderTest {};

TEST_F(LyingFiles, EveryTruncationOfAnEdfPlusFileIsRefused)
{
    const std::vector<std::uint8_t> whole = plusRecording();
    // The lengths run from 0, an empty file, to 931, so the whole 936 bytes are never written.
    for (std::size_t n = 0; n < whole.size(); n += 7) {
        kdtest::writeFileBytes(path("t.edf"), std::vector<std::uint8_t>(whole.begin(), whole.begin() + long(n)));
        EDFReader r;
        EXPECT_EQ(r.openFile(path("t.edf")), 266) << n;
    }
    // Each reader is gone by now, so a refused file that stayed open would be counted here.
    EXPECT_EQ(edf_open_file_count(), 0);
}

TEST_F(LyingFiles, DamagedBytesEndInAStatusAndLeaveNothingOpen)
{
    const std::vector<std::uint8_t> whole = plusRecording();
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(68);
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::uint8_t> b = whole;
        for (int k = 0; k < 3; ++k)
            b[random() % b.size()] = std::uint8_t(random());
        kdtest::writeFileBytes(path("d.edf"), b);
        EDFReader r;
        const kvStatus st = r.openFile(path("d.edf"));
        // Damage to a sample or a free text can leave the file readable, so success is allowed
        // too.
        EXPECT_TRUE(st == 0 || st == 266);
        if (st == 0)
            for (const auto& c : r.channels) {
                heapT<double> buf;
                c->readDataAt(0, c->sampleN(), &buf);
                EXPECT_EQ(buf.count(), c->sampleN());
            }
    }
    EXPECT_EQ(edf_open_file_count(), 0);
}

TEST_F(LyingFiles, NihonKodenAndTextExportsTruncatedAnywhere)
{
    // a small set: one control block, one data block of 10 rasters of 2 channels at 100 Hz
    std::vector<std::uint8_t> wave(2000, 0), log(1000, 0), pnt(16, 0);
    const std::string sig = "EEG-1100A V01.00";
    std::copy(sig.begin(), sig.end(), wave.begin());
    std::copy(sig.begin(), sig.end(), wave.begin() + 129);
    std::copy(sig.begin(), sig.end(), log.begin());
    std::copy(sig.begin(), sig.end(), pnt.begin());
    wave[145] = 1;
    // Low byte first: 0x07D0 is 2000, and 0x0834 below is 2100.
    wave[146] = 0xD0, wave[147] = 0x07;  // control block at 2000
    wave[38] = 2;
    // The file has to grow before the writes from 2017 on. Samples begin at 2100 + 59 = 2159 and
    // take 600 bytes, which makes 2759.
    wave.resize(2100 + 59 + 2 * 100 * 3, 0);
    std::fill(wave.begin() + 2159, wave.end(), std::uint8_t(0x80));
    wave[2000 + 17] = 1;
    wave[2018] = 0x34, wave[2019] = 0x08;  // data block at 2100
    wave[2100 + 26] = 100;
    wave[2100 + 28] = 10;
    kdtest::writeFileBytes(path("s.LOG"), log);
    kdtest::writeFileBytes(path("s.pnt"), pnt);
    kdtest::writeFileBytes(path("s.EEG"), wave);
    {
        // The whole set has to open first; otherwise the refusals below could come from a mistake
        // in the set itself.
        NihonKodenEEGfile whole;
        ASSERT_EQ(whole.openFile(path("s.EEG")), 0) << lastErrorMessage();
        EXPECT_EQ(whole.sampleN(), 100);
    }
    for (std::size_t n = 0; n < wave.size(); n += 5) {
        kdtest::writeFileBytes(path("s.EEG"), std::vector<std::uint8_t>(wave.begin(), wave.begin() + long(n)));
        NihonKodenEEGfile r;
        EXPECT_NE(r.openFile(path("s.EEG")), 0) << n;
    }
    const std::string text =
        "TimePoints=4 Channels=2 BeginSweep[ms]=0 SamplingInterval[ms]=1 Bins/uV=1 Time=1:2:3\r\nA B\r\n1 2\r\n3 4\r\n";
    // The full length is included. A cut text may still open, but then it has to give the 4 values
    // that TimePoints announces, though the table has at most two rows.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        kdtest::writeFileBytes(path("t.m00"), std::vector<std::uint8_t>(text.begin(), text.begin() + long(n)));
        NihonKodenEEGfile_m00 r;
        const kvStatus st = r.openFile(path("t.m00"));
        if (st == 0) {
            heapT<double> buf;
            r.channels[1]->readDataAt(0, r.channels[1]->sampleN(), &buf);
            EXPECT_EQ(buf.count(), 4);
        }
    }
}

} // namespace
