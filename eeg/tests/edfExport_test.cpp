// Recordings written as EDF+ files and read back with the program's EDF reader:
// the outside EDF and BDF files, an EDF+ file with annotations, and Nihon
// Kohden text exports.
#include "eeg/edfExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eeg/EDFReader.h"
#include "eeg/EEGReaderSource.h"
#include "eeg/NihonKodenEEGfile_m00.h"
#include "eeg/tests/edfFixture.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

using namespace std::string_literals;

namespace {

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::vector<double> physical(const EEGChannelProtocol& c)
{
    heapT<double> buf;
    c.readDataAt(0, c.sampleN(), &buf);
    std::vector<double> out;
    for (std::int64_t k = 0; k < buf.count(); ++k)
        out.push_back(c.physicalValue(buf.data()[k]));
    return out;
}

std::string fileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The written file's channels, rates, samples (within tolerance[c] of the
// source's physical values, 0 for equal), start and annotations against the
// source's.
void expectSameRecording(const EEGReaderSource& source, const std::string& written, double bdfSteps)
{
    EDFReader back;
    ASSERT_EQ(back.openFile(written), 0) << lastErrorMessage();
    ASSERT_EQ(back.channels.size(), source.channels.size());
    for (std::size_t i = 0; i < source.channels.size(); ++i) {
        const EEGChannelProtocol& a = *source.channels[i];
        const EEGChannelProtocol& b = *back.channels[i];
        EXPECT_EQ(trimmed(*b.label()), trimmed(a.label().value_or(""))) << i;
        EXPECT_NEAR(b.sampleSec(), a.sampleSec(), 1e-9 * a.sampleSec()) << i;
        EXPECT_EQ(b.sampleN(), a.sampleN()) << i;
        const std::vector<double> va = physical(a), vb = physical(b);
        ASSERT_EQ(va.size(), vb.size()) << i;
        // A scaled channel's step: its range over 65535 values.
        double lo = 1e300, hi = -1e300;
        for (double v : va)
            lo = std::min(lo, v), hi = std::max(hi, v);
        const double tolerance = bdfSteps > 0 ? bdfSteps * std::max(hi - lo, 2.0) / 65535 : 1e-9 * std::max(1.0, hi - lo);
        std::size_t off = 0;
        for (std::size_t k = 0; k < va.size(); ++k)
            if (std::fabs(va[k] - vb[k]) > tolerance)
                ++off;
        EXPECT_EQ(off, 0u) << "channel " << i << " of " << va.size() << " samples";
    }
    const std::optional<std::tm> ta = source.recordingStart(), tb = back.recordingStart();
    ASSERT_EQ(ta.has_value(), tb.has_value());
    if (ta) {
        EXPECT_EQ(tb->tm_year, ta->tm_year);
        EXPECT_EQ(tb->tm_mon, ta->tm_mon);
        EXPECT_EQ(tb->tm_mday, ta->tm_mday);
        EXPECT_EQ(tb->tm_hour, ta->tm_hour);
        EXPECT_EQ(tb->tm_min, ta->tm_min);
        EXPECT_EQ(tb->tm_sec, ta->tm_sec);
    }
    const std::size_t na = source.annotations ? source.annotations->size() : 0;
    ASSERT_EQ(back.annotations ? back.annotations->size() : 0, na);
    for (std::size_t k = 0; k < na; ++k) {
        EXPECT_NEAR((*back.annotations)[k].onsetSec, (*source.annotations)[k].onsetSec, 1e-7) << k;
        EXPECT_EQ((*back.annotations)[k].text, (*source.annotations)[k].text) << k;
    }
}

class EdfExport : public kdtest::TempFolderTest {};

} // namespace

// The outside files: EDF keeps its digital values (the same physical values),
// record duration and per-channel rates; BDF's 24-bit values come within one
// 16-bit step.
TEST_F(EdfExport, OutsideRecordingsReadBackWithTheirChannelsSamplesAndStart)
{
    KD_REQUIRE_TESTDATA(root);
    const std::string dir = root + "/edf";
    for (const char* name : {"test_edf_stim_channel.edf", "test_uneven_samp.edf", "duplicate_channel_labels.edf",
                             "test_bdf_stim_channel.bdf"}) {
        SCOPED_TRACE(name);
        const bool bdf = std::string(name).ends_with(".bdf");
        EDFReader source;
        ASSERT_EQ(source.openFile(dir + "/" + name), 0);
        const std::string out = path(std::string(name) + ".out.edf");
        std::string note;
        ASSERT_EQ(writeEDFRecording(source, out, &note), 0) << lastErrorMessage();
        EXPECT_EQ(note, "");
        expectSameRecording(source, out, bdf ? 1.0 : 0.0);
        EDFReader back;
        ASSERT_EQ(back.openFile(out), 0);
        EXPECT_DOUBLE_EQ(*back.recordDurationSec(), *source.recordDurationSec());
        EXPECT_EQ(fileText(out).substr(192, 5), "EDF+C");
    }
}

// Annotations keep their onsets (before, inside and after a record) and UTF-8
// texts; the TAL's own separators in a text become blanks.
TEST_F(EdfExport, AnnotationsOfAnEdfPlusRecordingReadBack)
{
    edffix::File f;
    f.reserved = "EDF+C";
    f.records = "4";
    f.duration = "0.5";
    f.signals[0].samples = 8;
    f.signals.push_back(edffix::annotationSignal(false, 40));
    f.data = [](int r, int s) {
        if (s == 0) {
            std::vector<int> v;
            for (int k = 0; k < 8; ++k)
                v.push_back(r * 100 + k * 7 - 30);
            return edffix::samples(v);
        }
        std::string t = "+" + std::string(r == 0 ? "0" : r == 1 ? "0.5" : r == 2 ? "1" : "1.5") + "\x14\x14\x00"s;
        if (r == 1)
            t += "+0.625\x14" "eyes closed\x14\x00"s + "+0.875\x14" "caf\xc3\xa9\x14\x00"s;
        if (r == 3)
            t += "+1.9999\x14" "end\x14\x00"s;
        return edffix::tal(t, 80);
    };
    kdtest::writeFileBytes(path("notes.edf"), edffix::build(f));
    EDFReader source;
    ASSERT_EQ(source.openFile(path("notes.edf")), 0);
    ASSERT_EQ(source.annotations->size(), 3u);
    ASSERT_EQ(writeEDFRecording(source, path("notes.out.edf")), 0) << lastErrorMessage();
    expectSameRecording(source, path("notes.out.edf"), 0);
}

// A text export's microvolts are scaled to 16 bits over their range; a count
// that a record near one second divides gives whole records, one that none
// divides fills its last record with the last values and says so.
TEST_F(EdfExport, NihonKohdenTextExportsBecomeRecordsOfAboutASecond)
{
    const struct {
        int points;
        std::int64_t recordSamples, records;
        bool padded;
    } cases[] = {
        {1000, 500, 2, false},  // 2 ms: one second is 500 samples
        {1200, 400, 3, false},  // 400 divides it
        {1001, 500, 3, true},   // no divisor between 250 and 1000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        std::string text = "TimePoints=" + std::to_string(c.points) +
                           " Channels=2 BeginSweep[ms]=0.00 SamplingInterval[ms]=2.000 Bins/uV=1.000 "
                           "Time=10:11:12\nFp1 O2\n";
        for (int k = 0; k < c.points; ++k)
            text += std::to_string(std::sin(k * 0.01) * 250.25) + " " + std::to_string(-40 + (k % 17) * 0.5) + "\n";
        const std::string in = path("rec" + std::to_string(c.points) + ".m00");
        kdtest::writeFileBytes(in, std::vector<std::uint8_t>(text.begin(), text.end()));
        NihonKodenEEGfile_m00 source;
        ASSERT_EQ(source.openFile(in), 0);
        const std::string out = path("rec" + std::to_string(c.points) + ".edf");
        std::string note;
        ASSERT_EQ(writeEDFRecording(source, out, &note), 0) << lastErrorMessage();
        EXPECT_EQ(!note.empty(), c.padded) << note;
        EDFReader back;
        ASSERT_EQ(back.openFile(out), 0) << lastErrorMessage();
        ASSERT_EQ(back.channels.size(), 2u);
        EXPECT_EQ(trimmed(*back.channels[0]->label()), "Fp1");
        EXPECT_EQ(trimmed(*back.channels[0]->unit()), "uV");
        EXPECT_EQ(back.hdr()->datarecords_in_file, c.records);
        EXPECT_EQ(back.hdr()->signalparam[0].smp_in_datarecord, c.recordSamples);
        EXPECT_NEAR(back.channels[0]->sampleSec(), 0.002, 1e-12);
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<double> a = physical(*source.channels[std::size_t(ch)]);
            const std::vector<double> b = physical(*back.channels[std::size_t(ch)]);
            ASSERT_EQ(b.size(), std::size_t(c.records * c.recordSamples));
            double lo = 1e300, hi = -1e300;
            for (double v : a)
                lo = std::min(lo, v), hi = std::max(hi, v);
            const double step = (hi - lo) / 65535 * 1.01 + 1e-6;
            for (std::size_t k = 0; k < b.size(); ++k)
                ASSERT_NEAR(b[k], a[std::min(k, a.size() - 1)], step) << "channel " << ch << " sample " << k;
        }
    }
}

// A reader that is not open, or a folder that does not exist, writes nothing
// and says why; an earlier file at the target stays whole.
TEST_F(EdfExport, FailuresWriteNothing)
{
    EDFReader closed;
    EXPECT_EQ(writeEDFRecording(closed, path("none.edf")), 266);
    EXPECT_EQ(lastErrorMessage(), "The recording is not open: there is nothing to export.");
    EXPECT_FALSE(std::filesystem::exists(path("none.edf")));

    kdtest::writeFileBytes(path("a.edf"), edffix::build(edffix::File{}));
    EDFReader source;
    ASSERT_EQ(source.openFile(path("a.edf")), 0);
    EXPECT_NE(writeEDFRecording(source, path("missing/folder/a.edf")), 0);
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

// The written files read in MNE (Debian's python3-mne, where it is installed)
// with the recording's channels, rate, start, samples (within one 16-bit
// step where the values were scaled) and annotations.
TEST_F(EdfExport, MneReadsTheWrittenFiles)
{
    const std::string python = "/usr/bin/python3";
    if (kdtest::commandOutput(python + " -c 'import mne; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "MNE is not installed for " << python << " (python3-mne)";
    KD_REQUIRE_TESTDATA(root);
    // The annotated recording of the test above, and a text export.
    edffix::File f;
    f.reserved = "EDF+C";
    f.records = "2";
    f.signals[0].samples = 10;
    f.signals.push_back(edffix::annotationSignal(false, 30));
    f.data = [](int r, int s) {
        if (s == 0)
            return edffix::samples(std::vector<int>(10, 1000 * r - 77));
        return edffix::tal("+" + std::to_string(r) + "\x14\x14\x00"s + (r ? "+1.25\x14spike\x14\x00"s : ""s), 60);
    };
    kdtest::writeFileBytes(path("notes.edf"), edffix::build(f));
    std::string m00 = "TimePoints=1000 Channels=2 BeginSweep[ms]=0.00 SamplingInterval[ms]=2.000 Bins/uV=1.000 "
                      "Time=10:11:12\nFp1 O2\n";
    for (int k = 0; k < 1000; ++k)
        m00 += std::to_string(std::sin(k * 0.01) * 250.25) + " " + std::to_string(k % 7 - 3.5) + "\n";
    kdtest::writeFileBytes(path("text.m00"), std::vector<std::uint8_t>(m00.begin(), m00.end()));

    const std::string sources[] = {root + "/edf/test_edf_stim_channel.edf", root + "/edf/test_bdf_stim_channel.bdf",
                                   path("notes.edf"), path("text.m00")};
    for (const std::string& src : sources) {
        SCOPED_TRACE(src);
        std::unique_ptr<EEGReaderSource> source = eegReaderForPath(src);
        ASSERT_TRUE(source);
        ASSERT_EQ(source->openFile(src), 0);
        const std::string out = path("mne.edf");
        ASSERT_EQ(writeEDFRecording(*source, out), 0) << lastErrorMessage();
        std::istringstream lines(kdtest::commandOutput(python + " " KD_SOURCE_DIR "/eeg/tests/data/mneReadEdf.py '" +
                                                       out + "' 2>&1"));
        std::map<std::string, std::string> facts;
        std::vector<std::pair<std::string, std::vector<double>>> channels;
        std::vector<std::pair<double, std::string>> annotations;
        std::vector<bool> stim;  // trigger channels: MNE gives their values as whole numbers
        for (std::string line; std::getline(lines, line);) {
            const std::size_t tab = line.find('\t');
            const std::string key = line.substr(0, tab), rest = tab == std::string::npos ? "" : line.substr(tab + 1);
            if (key == "ch" || key == "stim") {
                const std::size_t t2 = rest.find('\t');
                std::istringstream v(rest.substr(t2 + 1));
                std::vector<double> values;
                for (double x; v >> x;)
                    values.push_back(x);
                channels.emplace_back(rest.substr(0, t2), values);
                stim.push_back(key == "stim");
            } else if (key == "annotation") {
                const std::size_t t2 = rest.find('\t');
                annotations.emplace_back(std::stod(rest.substr(0, t2)), rest.substr(t2 + 1));
            } else {
                facts[key] = rest;
            }
        }
        ASSERT_EQ(channels.size(), source->channels.size()) << facts["sfreq"];
        EXPECT_NEAR(std::stod(facts["sfreq"]), 1 / source->channels[0]->sampleSec(), 1e-6);
        EXPECT_EQ(std::stoll(facts["ntimes"]), source->channels[0]->sampleN());
        if (const std::optional<std::tm> t = source->recordingStart()) {
            char want[32];
            std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1,
                          t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
            EXPECT_EQ(facts["start"], want);
        }
        for (std::size_t i = 0; i < channels.size(); ++i) {
            EXPECT_EQ(channels[i].first, trimmed(source->channels[i]->label().value_or(""))) << i;
            const std::vector<double> want = physical(*source->channels[i]);
            ASSERT_EQ(channels[i].second.size(), want.size()) << i;
            double lo = 1e300, hi = -1e300;
            for (double v : want)
                lo = std::min(lo, v), hi = std::max(hi, v);
            const double step = stim[i] ? 1.0
                                        : std::max(hi - lo, 2.0) / 65535 * 1.01 +
                                              1e-7 * std::max(std::fabs(lo), std::fabs(hi));
            std::size_t off = 0;
            for (std::size_t k = 0; k < want.size(); ++k)
                off += std::fabs(channels[i].second[k] - want[k]) > step;
            EXPECT_EQ(off, 0u) << "channel " << i;
        }
        const std::size_t na = source->annotations ? source->annotations->size() : 0;
        ASSERT_EQ(annotations.size(), na);
        for (std::size_t k = 0; k < na; ++k) {
            EXPECT_NEAR(annotations[k].first, (*source->annotations)[k].onsetSec, 1e-6);
            EXPECT_EQ(annotations[k].second, (*source->annotations)[k].text);
        }
    }
}
