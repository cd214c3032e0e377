/*
 * Checks the EDF/BDF reader and the edf layer beneath it, from opening a file to the values and
 * annotations handed out. Apart from a set of outside files with reference values, the tests build
 * small files in memory, write them to a temporary folder and open them from there. Many sample
 * values are chosen so that a value tells which record it came from. The random test instead reads
 * the same samples by several routes and demands equal results. The layer's table of open files
 * and the alert host are shared by the whole process, so tests that depend on them compare with an
 * earlier count or put the former host back.
 */
#include "eeg/EDFReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "eeg/EEGReaderSource.h"
#include "eeg/edfFile.h"
#include "eeg/NihonKodenEEGfile.h"
#include "eeg/NihonKodenEEGfile_m00.h"
#include "eeg/tests/edfFixture.h"
#include "platform/alertHost.h"
#include "platform/dispatch.h"
#include "platform/testing/kdtest.h"

namespace {

using namespace std::string_literals;

// EDF header texts are padded with spaces to a fixed width. Trailing spaces go, leading ones stay.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The factor that takes a value in the given unit to volts. A unit other than uV or mV gets 1.0,
// so its values are compared as they stand.
double toVolts(const std::string& unit)
{
    const std::string u = trimmed(unit);
    return u == "uV" ? 1e-6 : u == "mV" ? 1e-3 : 1.0;
}

// The outside files as MNE 1.3 reads them (REF_edf_mne.txt): channel count,
// first and last label, channel 0's rate, samples and values in volts, the
// recording's length, and the annotation count.
TEST(EDFReaderOutside, FilesReadAsTheReferenceReaderReadsThem)
{
    const std::string dir = kdtest::testdataDir();
    if (dir.empty() || !std::filesystem::exists(dir + "/edf"))
        GTEST_SKIP() << kdtest::noTestdataMessage;
    struct Ref {
        const char* file;
        std::size_t nchan;
        const char* first;
        const char* last;
        double rate;
        std::int64_t samples;
        double duration;
        double first3[3];
        double min, max;
    } refs[] = {
        {"duplicate_channel_labels.edf", 3, "EEG F1-Ref", "EEG F1-Ref", 250, 2500, 10, {4.46e-05, 4.48e-05, 4.46e-05},
         -5.48e-05, 0.0001046},
        {"test_edf_stim_channel.edf", 25, "EEG Fp1", "DIG DTRIG", 128, 1228, 9.59375,
         {0.175940656, 0.175941094, 0.175942875}, 0.175921, 0.175946},
        {"test_uneven_samp.edf", 2, "3Hz +5/-5 V", "0.2Hz Blk 1/0uV", 100, 11000, 110, {0.0, 0.9375, 1.840820312},
         -4.99512, 5},
        {"test_bdf_stim_channel.bdf", 4, "C3", "Status", 500, 5000, 10, {0.009081949, 0.009104744, 0.008906471},
         0.00885639, 0.00917199},
    };
    for (const Ref& r : refs) {
        SCOPED_TRACE(r.file);
        std::unique_ptr<EEGReaderSource> reader = eegReaderForPath(dir + "/edf/" + r.file);
        ASSERT_TRUE(dynamic_cast<EDFReader*>(reader.get()));
        ASSERT_EQ(reader->openFile(dir + "/edf/" + r.file), 0) << lastErrorMessage();
        ASSERT_EQ(reader->channels.size(), r.nchan);
        // The length need not be whole seconds: 1228 samples at 128 Hz give 9.59375 s.
        EXPECT_NEAR(reader->totalDurationSec(), r.duration, 1e-9);
        ASSERT_TRUE(reader->annotations);
        EXPECT_TRUE(reader->annotations->empty());
        const EEGChannelProtocol& c = *reader->channels[0];
        // Labels need not be unique: the first reference file has "EEG F1-Ref" as both its first
        // and its last channel.
        EXPECT_EQ(trimmed(*c.label()), r.first);
        EXPECT_EQ(trimmed(*reader->channels.back()->label()), r.last);
        EXPECT_NEAR(1 / c.sampleSec(), r.rate, 1e-9);
        EXPECT_EQ(c.sampleN(), r.samples);
        heapT<double> buf;
        c.readDataAt(0, c.sampleN(), &buf);
        ASSERT_EQ(buf.count(), r.samples);
        const double volts = toVolts(*c.unit());
        // The buffer holds digital values, so each goes through physicalValue first. The added
        // 1e-12 matters where the reference is 0.0, as in the uneven file: a purely relative
        // tolerance would demand exact equality there.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.physicalValue(*buf.at(k)) * volts, r.first3[k], 1e-6 * std::fabs(r.first3[k]) + 1e-12);
        double lo = 1e300, hi = -1e300;
        for (std::int64_t k = 0; k < buf.count(); ++k) {
            lo = std::min(lo, c.physicalValue(*buf.at(k)) * volts);
            hi = std::max(hi, c.physicalValue(*buf.at(k)) * volts);
        }
        // The extremes get ten times the relative tolerance of the first samples, because rounding
        // in the table weighs more: 0.175921 can be off by 5e-7, nearly 3e-6 of its value.
        EXPECT_NEAR(lo, r.min, 1e-5 * std::fabs(r.min));
        EXPECT_NEAR(hi, r.max, 1e-5 * std::fabs(r.max));
        // every channel read in one walk of the records, twice into the same
        // buffers, gives each channel's own values
        std::vector<heapT<double>> together(reader->channels.size());
        // The entries keep pointers into together, so that vector is sized beforehand and must not
        // be resized while they are in use.
        std::vector<EEGChannelRead> reads;
        for (std::size_t k = 0; k < together.size(); ++k)
            reads.push_back(EEGChannelRead{std::int64_t(k), 0, reader->channels[k]->sampleN(), &together[k]});
        for (int pass = 0; pass < 2; ++pass) {
            // In the second pass the buffers are already allocated and filled, so a read that
            // appended, or relied on an empty buffer, would show up.
            reader->readChannels(reads);
            for (std::size_t k = 0; k < together.size(); ++k) {
                heapT<double> own;
                reader->channels[k]->readDataAt(0, reader->channels[k]->sampleN(), &own);
                // Must stop the test on a mismatch: the comparison below takes own.count() values
                // from both buffers.
                ASSERT_EQ(together[k].count(), own.count()) << "channel " << k;
                EXPECT_TRUE(std::equal(own.data(), own.data() + own.count(), together[k].data()))
                    << "channel " << k << " pass " << pass;
            }
        }
    }
}

class EDFReaderTest : public kdtest::TempFolderTest {};

// The annotation signal sits third of four in the file, so the reader's channel 2 is signal 3 of
// the file. Counting the annotation signal among the channels would give four channels and shift
// the last label.
TEST_F(EDFReaderTest, ChannelsLeaveOutAnnotationSignalsAndKeepLabels)
{
    edffix::File f;
    f.reserved = "EDF+C";
    f.records = "10";
    f.signals.assign(3, edffix::Signal{});
    f.signals[0].label = "Fp1";
    f.signals[0].samples = 256;
    f.signals[1].label = "Fp2";
    // 20 samples of two bytes make the 40 bytes that the annotation text below is padded to.
    f.signals.insert(f.signals.begin() + 2, edffix::annotationSignal(false, 20));
    f.data = [](int r, int s) {
        // Each record opens with its own start time and an empty text, which must not count as an
        // annotation; record 3 adds a real one at 3.5 s. The s suffix keeps the zero byte inside
        // the string, where a plain literal would end.
        if (s == 2)
            return edffix::tal("+" + std::to_string(r) + "\x14\x14\x00"s + (r == 3 ? "+3.5\x14spike\x14"s : ""s), 40);
        // All 256 samples of a record hold 100 + r, so a value names its record.
        if (s == 0)
            return edffix::samples(std::vector<int>(256, 100 + r));
        return std::vector<std::uint8_t>{};
    };
    kdtest::writeFileBytes(path("rec.EDF"), edffix::build(f));
    std::unique_ptr<EEGReaderSource> reader = eegReaderForPath(path("rec.EDF"));
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->openFile(path("rec.EDF")), 0);
    ASSERT_EQ(reader->channels.size(), 3u);
    // The label keeps the padding of its 16-character field: three letters and 13 spaces.
    EXPECT_EQ(*reader->channels[0]->label(), "Fp1             ");
    EXPECT_EQ(trimmed(*reader->channels[2]->label()), "EEG Fp1");
    const EEGChannelProtocol& c = *reader->channels[0];
    EXPECT_EQ(c.sampleN(), 2560);
    EXPECT_DOUBLE_EQ(c.sampleSec(), 1.0 / 256);
    EXPECT_DOUBLE_EQ(reader->totalDurationSec(), 10);
    // Times before the start are not clamped to 0: -0.5 s at 256 samples a second is index -128.
    EXPECT_EQ(c.sec2idx(-0.5), -128);
    ASSERT_EQ(reader->annotations->size(), 1u);
    EXPECT_DOUBLE_EQ((*reader->annotations)[0].onsetSec, 3.5);
    EXPECT_EQ((*reader->annotations)[0].text, "spike");
    // The edf layer reports a missing duration as -10,000,000 ticks; the reader's annotation has 0
    // instead.
    EXPECT_EQ((*reader->annotations)[0].durationSec, 0);
    heapT<double> buf;
    // Of the 2560 samples, 2558 and 2559 are the last two of record 9 and hold 109. The count
    // stays at the five asked for.
    c.readDataAt(2558, 5, &buf);  // runs past the end: the tail is 0
    ASSERT_EQ(buf.count(), 5);
    EXPECT_EQ((std::vector<double>(buf.data(), buf.data() + 5)), (std::vector<double>{109, 109, 0, 0, 0}));
}

TEST_F(EDFReaderTest, AnnotationOnlyFileHasNoChannels)
{
    edffix::File f;
    f.reserved = "EDF+C";
    // A record duration of 0 has to be accepted here: without data signals there is no sampling
    // rate to derive from it.
    f.duration = "0";
    f.records = "1";
    f.signals = {edffix::annotationSignal(false, 30)};
    f.data = [](int, int) { return edffix::tal("+0\x14\x14\x00+1\x14one\x14"s, 60); };
    kdtest::writeFileBytes(path("a.edf"), edffix::build(f));
    EDFReader r;
    ASSERT_EQ(r.openFile(path("a.edf")), 0);
    EXPECT_TRUE(r.channels.empty());
    EXPECT_EQ(r.chanN(), 0);
    ASSERT_EQ(r.annotations->size(), 1u);
}

// An annotation whose text is not UTF-8 keeps its onset with an empty text;
// its neighbours keep theirs.
TEST_F(EDFReaderTest, AnAnnotationThatIsNotUtf8HasAnEmptyText)
{
    edffix::File f;
    f.reserved = "EDF+C";
    f.records = "3";
    // Appended after the default data signal, so the annotations are signal 1 and the data
    // function answers signal 0 with no bytes.
    f.signals.push_back(edffix::annotationSignal(false, 30));
    f.data = [](int r, int s) {
        if (s == 0)
            return std::vector<std::uint8_t>{};
        // 0xff and 0xfe never occur in UTF-8, and 0xc3 needs a continuation byte, which "(" is
        // not. The third text ends in a valid two-byte character, so text beyond ASCII must
        // survive. The record number is the index, so the array needs as many texts as the file
        // has records.
        const std::string texts[] = {"eyes closed", "\xff\xfe\xc3(", "caf\xc3\xa9"};
        return edffix::tal("+" + std::to_string(r) + "\x14\x14\x00+"s + std::to_string(r) + ".5\x14"s + texts[r] +
                               "\x14"s,
                           60);
    };
    kdtest::writeFileBytes(path("notes.edf"), edffix::build(f));
    EDFReader r;
    ASSERT_EQ(r.openFile(path("notes.edf")), 0);
    ASSERT_EQ(r.annotations->size(), 3u);
    const std::pair<double, std::string> expected[] = {{0.5, "eyes closed"}, {1.5, ""}, {2.5, "caf\xc3\xa9"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ((*r.annotations)[i].onsetSec, expected[i].first) << i;
        EXPECT_EQ((*r.annotations)[i].text, expected[i].second) << i;
    }
}

// A channel of a reader that holds no open file hands back an empty buffer,
// not zeros that look like a flat recording.
TEST_F(EDFReaderTest, AChannelOfAReaderThatIsNotReadyGivesNoValues)
{
    std::vector<std::uint8_t> bad = edffix::build(edffix::File{});
    // One byte short is enough: the file size must match the header exactly.
    bad.pop_back();
    kdtest::writeFileBytes(path("bad.edf"), bad);
    EDFReader r;
    ASSERT_NE(r.openFile(path("bad.edf")), 0);
    ASSERT_FALSE(r.ready());
    const EDFChannel c(&r, 0);
    heapT<double> buf;
    // Three values are allocated beforehand, so a count of 0 afterwards shows that the read
    // emptied the buffer and did not just leave it alone.
    ASSERT_EQ(buf.allocate(3, true), 0);
    c.readDataAt(0, 4, &buf);
    EXPECT_EQ(buf.count(), 0);
}

TEST_F(EDFReaderTest, ReopeningClosesAndDamageIsReported)
{
    edffix::File f;
    kdtest::writeFileBytes(path("a.edf"), edffix::build(f));
    kdtest::writeFileBytes(path("b.edf"), edffix::build(f));
    std::vector<std::uint8_t> bad = edffix::build(f);
    bad.pop_back();
    kdtest::writeFileBytes(path("bad.edf"), bad);
    // The table of open files belongs to the process, so the counts below are taken relative to
    // what is already open.
    const int before = edf_open_file_count();
    {
        // The inner block ends the reader's life before the last count, which therefore checks
        // that its destructor gives the handle back.
        EDFReader r;
        ASSERT_EQ(r.openFile(path("a.edf")), 0);
        ASSERT_EQ(r.openFile(path("b.edf")), 0);
        // Opening b.edf released a.edf: one handle more than before, not two.
        EXPECT_EQ(edf_open_file_count(), before + 1);
        // The failures in this test share status 266, so the message is what tells them apart.
        EXPECT_EQ(r.openFile(path("bad.edf")), 266);
        EXPECT_EQ(lastErrorMessage(), "the file is not EDF(+) or BDF(+) compliant (it contains format errors)");
        EXPECT_FALSE(r.ready());
        // The failed opening also gave up b.edf, which was open until then; the reader does not
        // fall back to the earlier file.
        EXPECT_EQ(edf_open_file_count(), before);
        EXPECT_EQ(r.openFile(path("missing.edf")), 266);
        EXPECT_EQ(lastErrorMessage(), "can not open file, no such file or directory");
        // A sound file of more signals than the reader takes is not called damaged.
        edffix::File many;
        many.signals.assign(1000, edffix::Signal{});
        kdtest::writeFileBytes(path("many.edf"), edffix::build(many));
        EXPECT_EQ(r.openFile(path("many.edf")), 266);
        EXPECT_EQ(lastErrorMessage(), "the file holds more signals than the 640 this reader takes");
        // After a row of failures the same reader must still open a sound file.
        ASSERT_EQ(r.openFile(path("a.edf")), 0);
    }
    EXPECT_EQ(edf_open_file_count(), before);
}

// Another program cuts the file while it is open: the samples that can no
// longer be read are zeros, and the user is told once, whichever read met it.
TEST_F(EDFReaderTest, AFileCutWhileOpenReadsZerosAndTheUserIsTold)
{
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    // The headless host keeps alerts as records that the test can count. It replaces a
    // process-wide setting, so the former host is remembered and put back at the end.
    kv::AlertHost* previous = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    edffix::File f;
    f.records = "64";
    f.signals[0].samples = 4096;
    // Record r holds 1000 + r throughout, so none of the values is 0 and zeros read later can't be
    // mistaken for data.
    f.data = [](int r, int) { return edffix::samples(std::vector<int>(4096, 1000 + r)); };
    kdtest::writeFileBytes(path("cut.edf"), edffix::build(f));
    EDFReader r;
    ASSERT_EQ(r.openFile(path("cut.edf")), 0);
    const EEGChannelProtocol& c = *r.channels[0];
    const std::int64_t last = 63 * 4096;
    heapT<double> one, walked;
    c.readDataAt(last, 4096, &one);
    ASSERT_EQ(one.count(), 4096);
    // Proves that the last record, 63, is readable before the cut: 1000 + 63.
    EXPECT_EQ(*one.at(4095), 1063);
    // The header of a one-signal file takes 512 bytes, so 1024 leave 256 two-byte samples of
    // record 0 and nothing of the other records.
    std::filesystem::resize_file(path("cut.edf"), 1024);
    c.readDataAt(last, 4096, &one);
    r.readChannels({EEGChannelRead{0, last, 4096, &walked}});
    // Overwrites the walk's first result, so the check below sees record 0. It still has 256
    // samples on disk, yet the whole record must read as zeros because the rest of it is gone.
    r.readChannels({EEGChannelRead{0, 0, 4096, &walked}});
    ASSERT_EQ(walked.count(), 4096);
    EXPECT_TRUE(std::all_of(walked.data(), walked.data() + 4096, [](double v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(one.data(), one.data() + one.count(), [](double v) { return v == 0; }));
    // Work waiting on the main queue has to run before the alerts are counted.
    kv::dispatch::drainMainQueue();
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 1u) << "told once";
    EXPECT_EQ(alerts[0].request.message,
              "The file \"cut.edf\" was cut or changed by another program while it was open: samples that can no "
              "longer be read are shown as zeros. Open the file again to see what it holds now.");
    kv::HeadlessAlertHost::shared().clear();
    kv::AlertHost::setCurrent(previous);
}

TEST_F(EDFReaderTest, BdfValuesAreNotRescaled)
{
    edffix::File f;
    f.bdf = true;
    f.records = "1";
    // The full range of a signed 24-bit sample. Both test values lie outside 16 bits, so a
    // narrowing on the way would change them.
    f.signals[0].digMin = "-8388608";
    f.signals[0].digMax = "8388607";
    f.signals[0].samples = 2;
    f.data = [](int, int) { return edffix::samples({100000, -8000000}, true); };
    kdtest::writeFileBytes(path("x.Bdf"), edffix::build(f));
    std::unique_ptr<EEGReaderSource> reader = eegReaderForPath(path("x.Bdf"));
    ASSERT_TRUE(dynamic_cast<EDFReader*>(reader.get()));
    ASSERT_EQ(reader->openFile(path("x.Bdf")), 0);
    heapT<double> buf;
    reader->channels[0]->readDataAt(0, 2, &buf);
    EXPECT_EQ((std::vector<double>(buf.data(), buf.data() + 2)), (std::vector<double>{100000, -8000000}));
}

TEST_F(EDFReaderTest, ChannelsReadTogetherGiveEachChannelsOwnValues)
{
    // random EDF and BDF files: signals of different rates, an annotation
    // signal among them, digital ranges that clamp, records of every size
    struct Case {
        bool bdf, plus;
        int records;
        std::vector<int> samples;  // per data signal and record
        unsigned seed;
    };
    // The record sizes range widely: case 5 has 4000 records of 8 bytes, case 3 has 300 of 2064
    // bytes, and case 4 has a single record of 15,000 data bytes plus 30 of annotations.
    const Case cases[] = {{false, true, 37, {256, 7, 1, 64}, 1},
                          {true, false, 12, {3, 100}, 2},
                          {false, false, 300, {1024, 2, 2, 2, 2}, 3},
                          {true, true, 1, {5000}, 4},
                          {false, false, 4000, {1, 3}, 5},
                          {false, false, 700, {509, 3}, 6}};
    for (const Case& c : cases) {
        // A fixed seed per case makes the bytes repeatable, and the failure messages print it.
        std::mt19937 gen(c.seed);
        std::uniform_int_distribution<int> byte(0, 255);
        edffix::File f;
        f.bdf = c.bdf;
        f.records = std::to_string(c.records);
        f.signals.clear();
        for (int n : c.samples) {
            edffix::Signal g;
            g.samples = n;
            // Narrower than what the bytes can hold: a random 16-bit sample lies beyond -30000 ...
            // 30000 in about 8 of 100 cases and must then be clamped.
            g.digMin = c.bdf ? "-8000000" : "-30000";
            g.digMax = c.bdf ? "8000000" : "30000";
            f.signals.push_back(g);
        }
        if (c.plus) {
            f.reserved = c.bdf ? "BDF+C" : "EDF+C";
            // Placed after the first data signal, so from data signal 1 on the file's signal
            // number is one higher than the channel number.
            f.signals.insert(f.signals.begin() + 1, edffix::annotationSignal(c.bdf, 10));
        }
        const int w = c.bdf ? 3 : 2;
        // One entry per record and signal, record by record. The annotation signal gets an entry
        // too, though it goes unused, so that r * ns + s finds the right one.
        std::vector<std::vector<std::uint8_t>> bytes;
        for (int r = 0; r < c.records; ++r)
            for (const auto& g : f.signals) {
                bytes.emplace_back(std::size_t(g.samples * w));
                for (auto& b : bytes.back())
                    b = std::uint8_t(byte(gen));
            }
        const std::size_t ns = f.signals.size();
        const bool plus = c.plus;
        // bytes is captured by reference and must stay alive and unchanged until the file is
        // built.
        f.data = [&bytes, ns, plus, w](int r, int s) {
            if (plus && s == 1)
                return edffix::tal("+" + std::to_string(r) + "\x14\x14\x00"s, std::size_t(10 * w));
            return bytes[std::size_t(r) * ns + std::size_t(s)];
        };
        const std::string p = path(c.bdf ? "r.bdf" : "r.edf");
        kdtest::writeFileBytes(p, edffix::build(f));
        EDFReader reader;
        ASSERT_EQ(reader.openFile(p), 0) << c.seed;
        const std::int64_t channels = std::int64_t(c.samples.size());
        ASSERT_EQ(reader.chanN(), channels);

        // the layer's walk against each signal's own read; each signal's
        // values start at another place in a 64-byte line of the cache, and
        // nothing before or after them is written
        const int handle = reader.hdr()->handle;
        // walked has 16 values more than the signal needs, filled with 7 as guards around the
        // data; own has the exact length.
        std::vector<std::vector<int>> walked(static_cast<std::size_t>(channels)), own(static_cast<std::size_t>(channels));
        std::vector<int*> bufs;
        // The offset of a signal's first value, counted in values: 16 ints or 8 doubles fill a
        // 64-byte line. With seed 1, signal 2 starts at 11 for ints and at 3 for doubles. The
        // offset stays below the number of spare values, so at least one guard remains behind the
        // data.
        auto shift = [&c](std::int64_t k, int line) { return std::size_t(k * 5 + c.seed) % std::size_t(line); };
        for (std::int64_t k = 0; k < channels; ++k) {
            const std::int64_t n = std::int64_t(c.samples[std::size_t(k)]) * c.records;
            walked[std::size_t(k)].assign(std::size_t(n) + 16, 7);
            own[std::size_t(k)].assign(std::size_t(n), 9);
            // Signal 1 gets a null entry, so the walk must step over its bytes without storing
            // them.
            bufs.push_back(k == 1 ? nullptr : walked[std::size_t(k)].data() + shift(k, 16));
            ASSERT_EQ(edf_seek_samples(handle, int(k), 0), 0);
            ASSERT_EQ(edf_read_digital(handle, int(k), int(n), own[std::size_t(k)].data()), n);
        }
        // Five records too many are asked for; the answer must stop at the records the file has,
        // which is also all that the buffers have room for.
        ASSERT_EQ(edf_read_records_digital(handle, 0, c.records + 5, bufs.data()), c.records);
        for (std::int64_t k = 0; k < channels; ++k) {
            if (k == 1)
                continue;
            // Guards, the signal's own values, then guards up to the full length. Comparing whole
            // vectors also catches a write outside the data.
            std::vector<int> expected(shift(k, 16), 7);
            expected.insert(expected.end(), own[std::size_t(k)].begin(), own[std::size_t(k)].end());
            expected.resize(walked[std::size_t(k)].size(), 7);
            EXPECT_EQ(walked[std::size_t(k)], expected) << c.seed << " signal " << k;
        }
        // the same walk into doubles, from a record inside the file on
        {
            // A third of the way in: 37 records start at 12 and leave 25. A file of one record
            // starts at 0. The count passed below again reaches past the end, except in that last
            // case.
            const std::int64_t from = c.records / 3;
            std::vector<std::vector<double>> values(static_cast<std::size_t>(channels));
            std::vector<double*> at;
            for (std::int64_t k = 0; k < channels; ++k) {
                values[std::size_t(k)].assign(std::size_t(c.samples[std::size_t(k)]) * std::size_t(c.records - from) + 8,
                                              -1);
                at.push_back(k == 1 ? nullptr : values[std::size_t(k)].data() + shift(k, 8));
            }
            ASSERT_EQ(edf_read_records_digital_double(handle, from, c.records, at.data()), c.records - from);
            for (std::int64_t k = 0; k < channels; ++k) {
                if (k == 1)
                    continue;
                std::vector<double> expected(shift(k, 8), -1);
                // Skips the samples of the records before from, which the walk did not read.
                expected.insert(expected.end(), own[std::size_t(k)].begin() + from * c.samples[std::size_t(k)],
                                own[std::size_t(k)].end());
                expected.resize(values[std::size_t(k)].size(), -1);
                EXPECT_EQ(values[std::size_t(k)], expected) << c.seed << " signal " << k;
            }
        }
        // Starting right behind the last record is the end of the file, answered with 0; a
        // negative record, a missing buffer list and a bad handle are errors, answered with -1.
        EXPECT_EQ(edf_read_records_digital(handle, c.records, 1, bufs.data()), 0);
        EXPECT_EQ(edf_read_records_digital(handle, -1, 1, bufs.data()), -1);
        EXPECT_EQ(edf_read_records_digital(handle, 0, 1, nullptr), -1);
        EXPECT_EQ(edf_read_records_digital(-1, 0, 1, bufs.data()), -1);

        // random blocks of random channels (some twice, some past the end,
        // one of a channel the reader lacks) against each channel's readDataAt
        for (int trial = 0; trial < 12; ++trial) {
            std::vector<EEGChannelRead> reads;
            // Two more reads than there are channels go to randomly picked channels, so at least
            // one channel comes up twice. Sized in advance because the reads point into it.
            std::vector<heapT<double>> got(std::size_t(channels + 3));
            for (std::size_t i = 0; i < got.size(); ++i) {
                // The last read asks for index channels, one past the last valid channel.
                const std::int64_t ch = i + 1 == got.size() ? channels : std::int64_t(gen() % std::uint64_t(channels));
                // For that missing channel the last one's length stands in, which keeps the index
                // in range.
                const std::int64_t total = reader.channels[std::size_t(std::min(ch, channels - 1))]->sampleN();
                // start may equal total, and n reaches up to three samples past the end. With 10
                // samples and start 10, n is 0 ... 3, so empty reads and reads wholly past the end
                // occur too.
                const std::int64_t start = std::int64_t(gen() % std::uint64_t(total + 1));
                const std::int64_t n = std::int64_t(gen() % std::uint64_t(total - start + 4));
                reads.push_back(EEGChannelRead{ch, start, n, &got[i]});
            }
            reader.readChannels(reads);
            for (const EEGChannelRead& r : reads) {
                // Stays empty for the missing channel, so the reader must leave that buffer with
                // no values.
                heapT<double> expected;
                if (r.channel < channels)
                    reader.channels[std::size_t(r.channel)]->readDataAt(r.start, r.n, &expected);
                ASSERT_EQ(r.buf->count(), expected.count()) << c.seed << " channel " << r.channel;
                EXPECT_TRUE(std::equal(expected.data(), expected.data() + expected.count(), r.buf->data()))
                    << c.seed << " channel " << r.channel << " from " << r.start << " n " << r.n;
            }
        }
    }
}

TEST(EEGReaderChoice, ByExtensionIgnoringCase)
{
    struct Case {
        const char* name;
        int kind;  // 0 none, 1 EDF, 2 Nihon Kohden set, 3 .m00
    } cases[] = {{"a.edf", 1}, {"a.EDF", 1}, {"a.bdf", 1}, {"a.BDF", 1}, {"a.Eeg", 2},
                 {"a.M00", 3}, {"a.txt", 0}, {"edf", 0},   {"a.edf.gz", 0}};
    for (const Case& c : cases) {
        // Nothing is opened, so the name alone decides. What counts is the last extension:
        // "a.edf.gz" and the bare name "edf" get no reader.
        std::unique_ptr<EEGReaderSource> r = eegReaderForPath(std::string("/tmp/") + c.name);
        // -1 stands for a reader of some other class and matches no entry of the table, so it
        // fails the check.
        const int kind = !r ? 0
                         : dynamic_cast<EDFReader*>(r.get())          ? 1
                         : dynamic_cast<NihonKodenEEGfile*>(r.get()) ? 2
                         : dynamic_cast<NihonKodenEEGfile_m00*>(r.get()) ? 3
                                                                          : -1;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

} // namespace
