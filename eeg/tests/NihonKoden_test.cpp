/*
 * Builds small Nihon Kohden recordings byte by byte, writes them to a temporary folder and checks
 * what the two readers make of them. `waveFile` and `logFile` compose whole images through `put`
 * and its integer forms, so a test can damage one field at a known offset before the reader sees
 * it. The `NihonKodenSet` tests need the files side by side under the one base name `rec`, and
 * opening `rec.EEG` is what brings in the others. The `M00` tests feed a text format with one
 * header line, one label line and then rows of values. Expected values follow from the sample
 * formula and the header numbers, so a change to a builder changes what the tests must expect.
 */
#include "eeg/NihonKodenEEGfile.h"
#include "eeg/NihonKodenEEGfile_m00.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/testing/kdtest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Overwrites in place and grows the image only when the text runs past its end. The gap is filled
// with zeros, so fields that are never put read as 0. The terminating zero of a literal is not
// written.
void put(Bytes& b, std::size_t at, const std::string& text)
{
    if (b.size() < at + text.size())
        b.resize(at + text.size(), 0);
    std::memcpy(b.data() + at, text.data(), text.size());
}
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    // Low byte first: 2000 is 0x7D0 and becomes D0 07 00 00. The braces build the string from a
    // list of characters, so zero bytes are kept and the length is always 4.
    put(b, at, std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)});
}
void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    put(b, at, std::string{char(v & 0xff), char(v >> 8)});
}
void put8(Bytes& b, std::size_t at, std::uint8_t v)
{
    // Parentheses matter here: `std::string{1, char(v)}` would be a list of two characters and
    // would write two bytes.
    put(b, at, std::string(1, char(v)));
}

// Sixteen characters. At offset 129 it fills bytes 129 to 144 and so ends right before the block
// count at 145.
const std::string kSig1 = "EEG-1100A V01.00";

// A waveform file of the older devices: one control block at 2000 whose data
// blocks follow from 2100 on, each holding `rasters` rasters at `frequency` Hz
// of the channels with the given electrode codes. Sample word of channel c at
// time point t of block j: 32768 + 1000 j + 10 (t mod 100) + c.
struct WaveSpec {
    // One byte per code, ten bytes apart from offset 39. Nine codes end at 119; a tenth would land
    // on 129 and overwrite the second signature.
    std::vector<int> codes{0, 1};
    // A raster lasts a tenth of a second and `waveFile` divides by 10 in integers, so use
    // multiples of 10.
    int frequency = 100;
    // One entry per data block. The default is 20 rasters of 10 samples, which makes 2 seconds at
    // 100 Hz.
    std::vector<std::uint32_t> rasters{20};
    bool fullData = true;
};

Bytes waveFile(const WaveSpec& w)
{
    Bytes b(2000, 0);
    put(b, 0, kSig1);
    put(b, 129, kSig1);
    put8(b, 145, 1);
    // Address of the only control block. It equals the initial size of the image, so the block is
    // appended directly behind the header.
    put32(b, 146, 2000);
    put8(b, 38, std::uint8_t(w.codes.size()));
    for (std::size_t k = 0; k < w.codes.size(); ++k)
        put8(b, 39 + 10 * k, std::uint8_t(w.codes[k]));
    put8(b, 2000 + 17, std::uint8_t(w.rasters.size()));
    const std::size_t chanN = w.codes.size();
    const std::size_t raster = std::size_t(w.frequency / 10);
    std::size_t at = 2100;
    for (std::size_t j = 0; j < w.rasters.size(); ++j) {
        // The address table lies between 2018 and the first data block at 2100, 20 bytes an entry.
        // Entry 3 ends at 2081, but entry 4 would cover 2098 to 2101 and run into that block, so
        // keep to four data blocks.
        put32(b, 2000 + 18 + 20 * j, std::uint32_t(at));
        put16(b, at + 26, std::uint16_t(w.frequency | 0x4000));  // the high bits are not the rate's
        put32(b, at + 28, w.rasters[j]);
        // The samples start behind 39 fixed bytes and 10 bytes per channel. With the default two
        // channels, block 0 has its data at 2100 + 39 + 20 = 2159.
        const std::size_t data = at + 39 + 10 * chanN;
        const std::size_t points = w.rasters[j] * raster;
        for (std::size_t t = 0; t < points && (w.fullData || t + 1 < points); ++t)
            for (std::size_t c = 0; c <= chanN; ++c)
                put16(b, data + 2 * (t * (chanN + 1) + c),
                      std::uint16_t(c == chanN ? 0xABCD : 32768 + 1000 * j + 10 * (t % 100) + c));
        // The next block begins right after the last status word. In the default file that is 2159
        // + 2 * 200 * 3 = 3359, which is also the file size, so cutting even two bytes makes the
        // last raster incomplete.
        at = data + 2 * points * (chanN + 1);
    }
    return b;
}

// `name` has 20 bytes before the time begins, so a longer one would be overwritten. `hhmmss` is
// six digits and `sub` holds thousandths of a second: "250" adds 0.25.
struct Event {
    std::string name, hhmmss, sub;
};

// A negative `blockCountByte` stores the true number of blocks; any other value is stored as
// given, which lets a test announce blocks that do not exist. Without `subEvents` the second
// address table at 586 stays 0.
Bytes logFile(const std::vector<std::vector<Event>>& blocks, int blockCountByte = -1, bool subEvents = true)
{
    Bytes b(1000, 0);
    put(b, 0, kSig1);
    put8(b, 145, std::uint8_t(blockCountByte >= 0 ? blockCountByte : int(blocks.size())));
    std::size_t at = 1000;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Event blocks are listed from 146 and sub-event blocks from 586, with the same 20-byte
        // step. Block i of one table belongs to block i of the other, and their entries pair up by
        // index.
        put32(b, 146 + 20 * i, std::uint32_t(at));
        put8(b, at + 18, std::uint8_t(blocks[i].size()));
        for (std::size_t k = 0; k < blocks[i].size(); ++k) {
            put(b, at + 20 + 45 * k, blocks[i][k].name);
            put(b, at + 20 + 45 * k + 20, blocks[i][k].hhmmss);
        }
        at += 20 + 45 * blocks[i].size();
        if (subEvents) {
            put32(b, 586 + 20 * i, std::uint32_t(at));
            put8(b, at + 18, std::uint8_t(blocks[i].size()));
            for (std::size_t k = 0; k < blocks[i].size(); ++k)
                put(b, at + 20 + 45 * k + 24, blocks[i][k].sub);
            at += 20 + 45 * blocks[i].size();
        }
    }
    // `put` grows the image only to the last character written, so the final entry would be
    // shorter than its 45 bytes. One event "x" with sub "000" ends at 1112, while its block ends
    // at 1130.
    b.resize(std::max(b.size(), at), 0);
    return b;
}

class NihonKodenSet : public kdtest::TempFolderTest {
protected:
    // Writes rec.EEG, rec.LOG and rec.pnt; opens rec.EEG.
    kvStatus open(const Bytes& wave, const Bytes& log, const std::string& electrodes = "")
    {
        kdtest::writeFileBytes(path("rec.EEG"), wave);
        // An empty `log` means no file at all. `logFile({})` is different: it gives 1000 bytes
        // with a block count of 0, which is a valid log without events.
        if (!log.empty())
            kdtest::writeFileBytes(path("rec.LOG"), log);
        Bytes pnt;
        // The signature alone is enough of a .pnt file for these openings to succeed.
        put(pnt, 0, kSig1);
        kdtest::writeFileBytes(path("rec.pnt"), pnt);
        if (!electrodes.empty())
            kdtest::writeFileBytes(path("rec.21E"), Bytes(electrodes.begin(), electrodes.end()));
        return reader.openFile(path("rec.EEG"));
    }
    NihonKodenEEGfile reader;
};

TEST_F(NihonKodenSet, OpensWithChannelsSamplesAndEvents)
{
    WaveSpec w;
    // Three ways to a label: 50 takes its default name from the table (DC01 is 42, so 50 is DC09)
    // and has the unit mV, 200 is shown as "-", and 3 is renamed by the .21E text to a name padded
    // to 16 characters.
    w.codes = {50, 200, 3};
    ASSERT_EQ(open(waveFile(w), logFile({{{"Eyes open", "103005", "250"}, {"A\x01\x7f", "000010", "000"}}}),
                   "[ELECTRODE]\r\n3=Fp1\r\n300=Nope\r\n[REFERENCE]\r\n0=Later\r\n"),
              0)
        << lastErrorMessage();
    ASSERT_TRUE(reader.ready());
    ASSERT_EQ(reader.channels.size(), 3u);
    EXPECT_EQ(*reader.channels[0]->label(), "DC09");
    EXPECT_EQ(*reader.channels[0]->unit(), "mV");
    EXPECT_EQ(*reader.channels[1]->label(), "-");
    EXPECT_EQ(*reader.channels[1]->unit(), "uV");
    EXPECT_EQ(*reader.channels[2]->label(), "Fp1             ");
    EXPECT_EQ(reader.sampleN(), 200);  // 20 rasters of 10 samples
    EXPECT_DOUBLE_EQ(reader.channels[0]->sampleSec(), 0.01);
    EXPECT_DOUBLE_EQ(reader.totalDurationSec(), 2.0);
    EXPECT_EQ(reader.channels[0]->physRange(), (vec2<double>{0, 0}));
    ASSERT_EQ(reader.annotations->size(), 2u);
    // 10 h 30 min 5 s is 36000 + 1800 + 5 = 37805 seconds, and the sub-event adds 0.25. The onset
    // is the clock time written in the log.
    EXPECT_DOUBLE_EQ((*reader.annotations)[0].onsetSec, 37805.25);
    EXPECT_EQ((*reader.annotations)[0].text, "Eyes open           ");
    // The zero bytes that fill up the name and the control byte 0x01 become spaces, while 0x7f
    // becomes a dot. The text keeps the full 20 characters.
    EXPECT_EQ((*reader.annotations)[1].text, "A .                 ");
    EXPECT_DOUBLE_EQ((*reader.annotations)[1].onsetSec, 10);
    // The sample words: channel c at time point t is 1000 j + 10 (t mod 100) + c above 32768.
    heapT<double> buf;
    reader.channels[2]->readDataAt(0, 3, &buf);
    EXPECT_EQ((std::vector<double>(buf.data(), buf.data() + 3)), (std::vector<double>{2, 12, 22}));
    // Time points 197 to 199 are the last three of the file: 10 * 97 + 1 = 971. Reading up to the
    // very end must work.
    reader.channels[1]->readDataAt(197, 3, &buf);
    EXPECT_EQ((std::vector<double>(buf.data(), buf.data() + 3)), (std::vector<double>{971, 981, 991}));
}

TEST_F(NihonKodenSet, RastersAcrossDataBlocks)
{
    WaveSpec w;
    // 600 rasters of 10 time points make 6000 per block, so raster 600 and sample 6000 are the
    // first ones of the second block.
    w.rasters = {600, 600};
    ASSERT_EQ(open(waveFile(w), logFile({})), 0) << lastErrorMessage();
    const NihonKodenDataBlock& b0 = reader.controlBlocks()[0].dataBlocks[0];
    const NihonKodenDataBlock& b1 = reader.controlBlocks()[0].dataBlocks[1];
    const std::int64_t words = 10 * 3;  // a raster: 10 time points of 2 channels and the status word
    EXPECT_EQ(reader.rasterOffset(599), std::int64_t(b0.address) + 39 + 20 + 2 * 599 * words);
    EXPECT_EQ(reader.rasterOffset(600), std::int64_t(b1.address) + 39 + 20);
    // There are 1200 rasters in all, so index 1200 is one past the last, and 0 stands for "no such
    // raster".
    EXPECT_EQ(reader.rasterOffset(1200), 0);
    heapT<double> buf;
    // One read spans both blocks. Sample 5999 is 10 * 99 + 1 = 991; the next has j = 1 and t = 0
    // and gives 1000 + 1. A reader that ran on from block 0 would take the header of block 1 for
    // samples.
    reader.channels[1]->readDataAt(5999, 2, &buf);  // the last of block 0, the first of block 1
    EXPECT_EQ((std::vector<double>(buf.data(), buf.data() + 2)), (std::vector<double>{991, 1001}));
}

TEST_F(NihonKodenSet, RefusesWithItsMessages)
{
    // Each case damages one field of a valid set. Some numbers aim at 32-bit arithmetic: 99999999
    // rasters of 10 time points and 3 words need 5999999940 bytes, more than 2^32, and offsets
    // added to 0xFFFFFFF0 wrap to small addresses. A rate of 9 gives 9 / 10 = 0 samples a raster.
    // A file of 144 bytes loses the last character of its second signature.
    struct Case {
        const char* what;
        std::function<void(Bytes& wave, Bytes& log)> change;
        kvStatus status;
        const char* message;
    } cases[] = {
        {"second signature of another kind", [](Bytes& w, Bytes&) { put(w, 129, "EEG-1200A V01.00"); }, 256, ""},
        {"unknown first signature", [](Bytes& w, Bytes&) { put(w, 0, "EEG-9999A V01.00"); }, 270, ""},
        {"no log", [](Bytes&, Bytes& l) { l.clear(); }, 266, "Error, .log file has unknown signature"},
        {"log of another kind", [](Bytes&, Bytes& l) { put(l, 0, "EEG-1200A V01.00"); }, 266,
         "Error, .log file has unknown signature"},
        {"a log block beyond the log", [](Bytes&, Bytes& l) { put32(l, 146, 1u << 30); }, 266,
         "Error reading .log file."},
        {"record duration 9", [](Bytes& w, Bytes&) { put32(w, 2100 + 28, 9); }, 266, "record duration is wrong."},
        {"a control block beyond the file", [](Bytes& w, Bytes&) { put32(w, 146, 0xFFFFFFF0u); }, 266,
         "Error reading inputfile"},
        {"rasters beyond the file", [](Bytes& w, Bytes&) { w.resize(w.size() - 2); }, 266,
         "Error reading inputfile"},
        {"a raster count that would wrap 32 bits", [](Bytes& w, Bytes&) { put32(w, 2100 + 28, 99999999); }, 266,
         "Error reading inputfile"},
        {"a sampling frequency of 0", [](Bytes& w, Bytes&) { put16(w, 2100 + 26, 0x4000); }, 266,
         "Error reading inputfile"},
        {"a sampling frequency below one sample a raster", [](Bytes& w, Bytes&) { put16(w, 2100 + 26, 9); }, 266,
         "Error reading inputfile"},
        {"a file of 144 bytes", [](Bytes& w, Bytes&) { w.resize(144); }, 256, ""},
    };
    for (const Case& c : cases) {
        Bytes wave = waveFile(WaveSpec{}), log = logFile({{{"x", "000000", "000"}}});
        c.change(wave, log);
        // The folder is shared by all cases. Without the removal, the "no log" case would find the
        // log of the case before it and open.
        std::filesystem::remove(path("rec.LOG"));
        NihonKodenEEGfile r;
        kdtest::writeFileBytes(path("rec.EEG"), wave);
        if (!log.empty())
            kdtest::writeFileBytes(path("rec.LOG"), log);
        Bytes pnt;
        put(pnt, 0, kSig1);
        kdtest::writeFileBytes(path("rec.pnt"), pnt);
        storePendingText("");
        EXPECT_EQ(r.openFile(path("rec.EEG")), c.status) << c.what;
        // The text is compared for status 266 only. For 256 and 270 the status alone is checked,
        // and their empty `message` is a filler.
        if (c.status == 266)
            EXPECT_EQ(lastErrorMessage(), c.message) << c.what;
        EXPECT_FALSE(r.ready()) << c.what;
    }
}

TEST_F(NihonKodenSet, LogBlockCountsAndManyEvents)
{
    // The count byte claims 200 blocks where one exists. The opening still succeeds, but not even
    // the event of the real block is taken over.
    EXPECT_EQ(open(waveFile(WaveSpec{}), logFile({{{"x", "000000", "000"}}}, 200)), 0);
    EXPECT_TRUE(reader.annotations->empty());
    // The event count is a single byte, so 200 also checks that it is read as unsigned; as a
    // signed char it would be -56.
    std::vector<Event> many(200, Event{"ev", "010203", "500"});
    NihonKodenEEGfile again;
    // Only the log is replaced; `rec.EEG` and `rec.pnt` are still those written by `open` above.
    kdtest::writeFileBytes(path("rec.LOG"), logFile({many}, -1, false));
    ASSERT_EQ(again.openFile(path("rec.EEG")), 0);
    ASSERT_EQ(again.annotations->size(), 200u);
    EXPECT_DOUBLE_EQ((*again.annotations)[199].onsetSec, 3723);  // no sub-events: whole seconds
}

TEST_F(NihonKodenSet, ZeroChannelsOpenEmpty)
{
    WaveSpec w;
    // A time point is then just its status word, so the file still has valid rasters although
    // there is nothing to show.
    w.codes = {};
    ASSERT_EQ(open(waveFile(w), logFile({})), 0) << lastErrorMessage();
    EXPECT_TRUE(reader.channels.empty());
    EXPECT_EQ(reader.channel(0), nullptr);
    EXPECT_EQ(reader.channel(-1), nullptr);
}

TEST(NihonKodenTables, ElectrodeNamesAndDefaults)
{
    // The table is indexed by electrode code, and codes without a name hold an empty string. The
    // later part runs evenly: 104 is X16, and 149 codes on, 253 is X165.
    std::vector<std::string> t = NihonKodenEEGfile::defaultLabels();
    EXPECT_EQ(t[0], "EEG FP1");
    EXPECT_EQ(t[26], "EEG X1");
    EXPECT_EQ(t[35], "");
    EXPECT_EQ(t[42], "DC01");
    EXPECT_EQ(t[73], "DC32");
    EXPECT_EQ(t[77], "EEG X15/BP4");
    EXPECT_EQ(t[104], "EEG X16");
    EXPECT_EQ(t[253], "EEG X165");
    EXPECT_EQ(t[254], "");
    // a name far longer than a line buffer is cut to 16 characters
    NihonKodenEEGfile::readElectrodeTable(
        "[ELECTRODE]\n5=" + std::string(5000, 'N') + "\n6=\xc4pfel\xb5\n7 = spaced\n-1=neg\n", t);
    EXPECT_EQ(t[5], std::string(16, 'N'));
    EXPECT_EQ(t[6], "Apfelu          ");
    EXPECT_EQ(t[7], "EEG P4");  // "%d=%s" takes no space before the equals sign
    EXPECT_EQ(NihonKodenEEGfile::transliterate(0x80), 'E');
    EXPECT_EQ(NihonKodenEEGfile::transliterate(0x99), ' ');
    EXPECT_EQ(NihonKodenEEGfile::transliterate(0xF8), '0');
    EXPECT_EQ(NihonKodenEEGfile::transliterate(0xDF), 's');
    EXPECT_EQ(NihonKodenEEGfile::transliterate(0xFF), 'y');
    // Differs from event names, where the same byte becomes a dot.
    EXPECT_EQ(NihonKodenEEGfile::transliterate(0x7F), ' ');
}

// ---- .m00 ----

class M00 : public kdtest::TempFolderTest {
protected:
    kvStatus open(const std::string& text)
    {
        kdtest::writeFileBytes(path("a.m00"), Bytes(text.begin(), text.end()));
        return reader.openFile(path("a.m00"));
    }
    // One reader serves several openings within a test, so each opening has to replace what the
    // last one left behind.
    NihonKodenEEGfile_m00 reader;
};

const char* const kHeader =
    "TimePoints=3 Channels=2 BeginSweep[ms]=0.00 SamplingInterval[ms]=2.000 Bins/uV=1.000 Time=10:00:00";

TEST_F(M00, ReadsHeaderValuesAndRanges)
{
    ASSERT_EQ(open(std::string(kHeader) + "\nFp1 Fp2\n12.7 -1500\n-3.2 20\n1 -5\n"), 0) << lastErrorMessage();
    EXPECT_EQ(reader.sampleN(), 3);
    EXPECT_DOUBLE_EQ(reader.sampleSec(), 0.002);
    EXPECT_DOUBLE_EQ(reader.totalDurationSec(), 0.006);
    EXPECT_EQ(reader.absTime0sec, 36000);
    ASSERT_EQ(reader.channels.size(), 2u);
    // Range ends are cut toward zero: -3.2 becomes -3 and 12.7 becomes 12. The physical range
    // repeats these whole numbers, so a value may lie slightly outside it.
    EXPECT_EQ(reader.channels[0]->digRange(), (vec2<int>{-3, 12}));
    EXPECT_EQ(reader.channels[0]->physRange(), (vec2<double>{-3.0, 12.0}));
    // The low end stops at -1000 although channel 1 reaches -1500. Only the display range is
    // limited; the samples read below keep -1500.
    EXPECT_EQ(reader.yrange(), (vec2<double>{-1000, 20}));
    EXPECT_EQ(*reader.channels[1]->label(), "Fp2");
    EXPECT_EQ(*reader.channels[0]->unit(), "\xC2\xB5V");
    heapT<double> buf;
    reader.channels[1]->readDataAt(0, 3, &buf);
    EXPECT_EQ((std::vector<double>(buf.data(), buf.data() + 3)), (std::vector<double>{-1500, 20, -5}));
    EXPECT_FALSE(reader.annotations);
}

TEST_F(M00, SweepStartYrangeAndMissingValues)
{
    ASSERT_EQ(open("TimePoints=4 Channels=2 BeginSweep[ms]=10 SamplingInterval[ms]=2 Bins/uV=1 Time=0:0:0\n"
                   "OnlyOne\n-1500 -5\n20 300\n7\n"),
              0);
    // Indexes count from the sweep start: (14 - 10) / 2 = 2, and time 0 lies before the start at
    // (0 - 10) / 2 = -5. The result is not held at 0.
    EXPECT_EQ(reader.channels[0]->sec2idx(0.014), 2);
    EXPECT_EQ(reader.channels[0]->sec2idx(0), -5);
    EXPECT_EQ(reader.yrange(), (vec2<double>{-1000, 300}));
    // The label line names one channel of two; the second gets no label rather than an empty one.
    EXPECT_FALSE(reader.channels[1]->label());
    heapT<double> buf;
    reader.channels[1]->readDataAt(0, 4, &buf);
    // The text has five of eight values. The row "7" ends before channel 1, so that channel is 0
    // from there on.
    EXPECT_EQ((std::vector<double>(buf.data(), buf.data() + 4)), (std::vector<double>{-5, 300, 0, 0}));
    EXPECT_EQ(reader.channels[1]->digRange(), (vec2<int>{-5, 300}));
}

TEST_F(M00, EveryKindOfLineEnd)
{
    for (const char* end : {"\n", "\r\n", "\r"}) {
        const std::string e = end;
        NihonKodenEEGfile_m00 r;
        const std::string text = std::string(kHeader) + e + "A B" + e + "1.5 2" + e + "3 4.25" + e + "5 6" + e;
        kdtest::writeFileBytes(path("e.m00"), Bytes(text.begin(), text.end()));
        ASSERT_EQ(r.openFile(path("e.m00")), 0);
        EXPECT_EQ(*r.channels[1]->label(), "B");
        heapT<double> buf;
        r.channels[1]->readDataAt(0, 3, &buf);
        EXPECT_EQ((std::vector<double>(buf.data(), buf.data() + 3)), (std::vector<double>{2, 4.25, 6})) << int(e[0]);
    }
}

TEST_F(M00, RangesHoldHugeValuesAndSkipNaN)
{
    struct Case {
        const char* values;  // channel 0's values, one a line
        vec2<int> dig;
    };
    // Converting a floating-point value outside the range of int is undefined in C++, so the
    // limits have to be applied before the conversion. A NaN compares false with everything; as
    // the first value it would stick as minimum and maximum unless skipped. With nothing but NaN
    // the range is {0, 0}.
    const Case cases[] = {
        {"0\n3e38\n20\n", {0, std::numeric_limits<int>::max()}},
        {"0\n-3e38\n20\n", {std::numeric_limits<int>::min(), 20}},
        {"0\nnan\n20\n", {0, 20}},
        {"nan\n-7.5\n20\n", {-7, 20}},
        {"1e39\n5\n-1e39\n", {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}},
        {"nan\nnan\nnan\n", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        ASSERT_EQ(open("TimePoints=3 Channels=1 BeginSweep[ms]=0 SamplingInterval[ms]=2 Bins/uV=1 Time=0:0:0\nA\n" +
                       std::string(c.values)),
                  0);
        EXPECT_EQ(reader.channels[0]->digRange(), c.dig);
        EXPECT_EQ(reader.channels[0]->physRange(), (vec2<double>{double(c.dig.x), double(c.dig.y)}));
        EXPECT_FALSE(std::isnan(reader.yrange().x) || std::isnan(reader.yrange().y));
        // "nan" counts as a value that was read, so the file is not reported as cut.
        EXPECT_TRUE(reader.damageNote.empty()) << reader.damageNote;
    }
}

TEST_F(M00, CutFileOpensWithANoteAndTimesOutOfRangeAreRefused)
{
    ASSERT_EQ(open("TimePoints=40 Channels=2 BeginSweep[ms]=0 SamplingInterval[ms]=2 Bins/uV=1 Time=10:11:12\n"
                   "C0 C1\n100 200\n101 201\n"),
              0);
    // The length stays that of the header, 40, although only two rows were found; the note tells
    // the user which part is filled in.
    EXPECT_EQ(reader.sampleN(), 40);
    EXPECT_EQ(reader.damageNote,
              "The .m00 file \"a.m00\" is cut: it holds 2 of its 40 time points; the missing ones are shown as 0.");
    // a whole file clears the note of the last opening
    ASSERT_EQ(open(std::string(kHeader) + "\nA B\n1 2\n3 4\n5 6\n"), 0);
    EXPECT_TRUE(reader.damageNote.empty());

    // Each time leaves the range of int in its own way: through the hours, the minutes, the sum
    // with the seconds, by a single second, and below the minimum (-596524 * 3600 = -2147486400).
    for (const char* time : {"1000000:11:12", "0:40000000:0", "0:1:2147483647", "596523:14:08", "-596524:0:0"}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(open("TimePoints=1 Channels=1 BeginSweep[ms]=0 SamplingInterval[ms]=2 Bins/uV=1 Time=" +
                       std::string(time) + "\nA\n1\n"),
                  266);
        EXPECT_EQ(lastErrorMessage(), "The header of the .m00 file is wrong.");
    }
    // The largest time that fits: 596523 * 3600 + 14 * 60 + 7 = 2147483647.
    ASSERT_EQ(open("TimePoints=1 Channels=1 BeginSweep[ms]=0 SamplingInterval[ms]=2 Bins/uV=1 Time=596523:14:07\nA\n1\n"),
              0);
    EXPECT_EQ(reader.absTime0sec, std::numeric_limits<int>::max());
}

TEST_F(M00, RefusesLyingHeaders)
{
    // Counts must be positive, and so must the interval. The fifth header asks for 4e12 values and
    // has to be refused before memory is taken for them. In "2,5" the number ends at the comma, so
    // the text expected next does not follow.
    const char* const headers[] = {
        "TimePoints=0 Channels=2 BeginSweep[ms]=0 SamplingInterval[ms]=2 Bins/uV=1 Time=0:0:0",
        "TimePoints=3 Channels=-2 BeginSweep[ms]=0 SamplingInterval[ms]=2 Bins/uV=1 Time=0:0:0",
        "TimePoints=3 Channels=2 BeginSweep[ms]=0 SamplingInterval[ms]=0 Bins/uV=1 Time=0:0:0",
        "TimePoints=3 Channels=2 BeginSweep[ms]=0 SamplingInterval[ms]=-1 Bins/uV=1 Time=0:0:0",
        "TimePoints=2000000000 Channels=2000 BeginSweep[ms]=0 SamplingInterval[ms]=1 Bins/uV=1 Time=0:0:0",
        "TimePoints=3 Channels=2 BeginSweep[ms]=0 SamplingInterval[ms]=2,5 Bins/uV=1 Time=0:0:0",
        "not a header",
    };
    for (const char* h : headers) {
        NihonKodenEEGfile_m00 r;
        // The rows fit a header of 3 time points and 2 channels, so the refusal comes from the
        // header line and not from the values.
        const std::string text = std::string(h) + "\nA B\n1 2\n3 4\n5 6\n";
        kdtest::writeFileBytes(path("l.m00"), Bytes(text.begin(), text.end()));
        EXPECT_EQ(r.openFile(path("l.m00")), 266) << h;
        EXPECT_EQ(lastErrorMessage(), "The header of the .m00 file is wrong.") << h;
        EXPECT_FALSE(r.ready());
    }
    NihonKodenEEGfile_m00 r;
    EXPECT_NE(r.openFile(path("missing.m00")), 0);
}

// The descriptors this process holds.
std::size_t openDescriptors()
{
    std::size_t n = 0;
    // Walking the folder itself takes a descriptor, which is counted too. It adds the same one to
    // each call, so two results can be compared but neither is exact. `/proc/self/fd` exists on
    // Linux.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Every file of a Nihon Kohden set and every .m00 is closed once read: a
// hundred opens leave the process holding the descriptors it held before.
TEST_F(NihonKodenSet, OpensGiveEveryDescriptorBack)
{
    ASSERT_EQ(open(waveFile(WaveSpec{}), logFile({{{"Eyes open", "103005", "250"}}}), "[ELECTRODE]\r\n3=Fp1\r\n"), 0)
        << lastErrorMessage();
    const std::string m00 = std::string(kHeader) + "\nFp1 Fp2\n12.7 -1500\n-3.2 20\n1 -5\n";
    kdtest::writeFileBytes(path("a.m00"), Bytes(m00.begin(), m00.end()));
    // Counted after the first opening. `reader` lives through both counts, so whatever it holds is
    // in both and cancels out.
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        NihonKodenEEGfile set;
        ASSERT_EQ(set.openFile(path("rec.EEG")), 0);
        NihonKodenEEGfile_m00 text;
        ASSERT_EQ(text.openFile(path("a.m00")), 0);
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
