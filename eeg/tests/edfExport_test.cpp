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

// A recording seen only through the reader protocol's plainest road: its
// channels do not say that they deliver digital values and its records are not
// copied, so the export goes through every value one by one.
class ValueByValue : public EEGReaderSource {
public:
    explicit ValueByValue(const EEGReaderSource& r) : r_(r)
    {
        for (const auto& c : r.channels)
            channels.push_back(std::make_unique<Channel>(*c));
        annotations = r.annotations;
    }
    kvStatus openFile(const std::string&) override { return kStatusError; }
    bool ready() const override { return r_.ready(); }
    double totalDurationSec() const override { return r_.totalDurationSec(); }
    vec2<double> yrange() const override { return r_.yrange(); }
    std::optional<std::tm> recordingStart() const override { return r_.recordingStart(); }
    std::optional<double> recordDurationSec() const override { return r_.recordDurationSec(); }

private:
    struct Channel : EEGChannelProtocol {
        explicit Channel(const EEGChannelProtocol& c) : c_(c) {}
        std::int64_t sampleN() const override { return c_.sampleN(); }
        double sampleSec() const override { return c_.sampleSec(); }
        std::int64_t sec2idx(double s) const override { return c_.sec2idx(s); }
        std::optional<std::string> label() const override { return c_.label(); }
        vec2<int> digRange() const override { return c_.digRange(); }
        vec2<double> physRange() const override { return c_.physRange(); }
        std::optional<std::string> unit() const override { return c_.unit(); }
        void readDataAt(std::int64_t start, std::int64_t n, heapT<double>* buf) const override
        {
            c_.readDataAt(start, n, buf);
        }
        const EEGChannelProtocol& c_;
    };
    const EEGReaderSource& r_;
};

// The first byte at which two files differ, or "same".
std::string firstDifference(const std::string& a, const std::string& b)
{
    const std::string x = fileText(a), y = fileText(b);
    if (x == y)
        return "same";
    std::size_t k = 0;
    while (k < x.size() && k < y.size() && x[k] == y[k])
        ++k;
    return "sizes " + std::to_string(x.size()) + " and " + std::to_string(y.size()) + ", first difference at byte " +
           std::to_string(k);
}

// A signal of the fixtures with its digital and physical range.
edffix::Signal rangedSignal(const std::string& label, int samples, const std::string& digMin,
                            const std::string& digMax, const std::string& physMin, const std::string& physMax)
{
    edffix::Signal s;
    s.label = label;
    s.samples = samples;
    s.digMin = digMin;
    s.digMax = digMax;
    s.physMin = physMin;
    s.physMax = physMax;
    return s;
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

// An EDF or BDF recording whose digital values are kept is copied record by
// record from the file; the bytes are those of the road through every value:
// values outside a signal's digital range clamped to it, several rates, a
// digital range other than the full 16 bits, annotations, BDF channels of 16
// bits' range moved into 16 bits beside 24-bit ones that are scaled, and
// records too large for one piece of the writing (their channels in turn).
TEST_F(EdfExport, CopiedRecordsAreTheBytesOfTheValueByValueRoad)
{
    auto wave = [](int r, int s, int n, int lo, int hi, bool bdf) {
        std::vector<int> v;
        for (int k = 0; k < n; ++k)
            v.push_back(lo + int((std::int64_t(r + 1) * 7919 * (k + 1) + s * 104729) % (std::int64_t(hi) - lo + 1)));
        // Past both ends of the digital range, where the file holds such values.
        if (n > 2) {
            v[0] = bdf ? -8388608 : -32768;
            v[1] = bdf ? 8388607 : 32767;
        }
        return edffix::samples(v, bdf);
    };
    auto bothRoads = [this](const std::string& in) {
        EDFReader source;
        ASSERT_EQ(source.openFile(in), 0) << lastErrorMessage();
        ASSERT_EQ(writeEDFRecording(source, path("copied.edf")), 0) << lastErrorMessage();
        ValueByValue plain(source);
        ASSERT_EQ(writeEDFRecording(plain, path("valued.edf")), 0) << lastErrorMessage();
        EXPECT_EQ(firstDifference(path("copied.edf"), path("valued.edf")), "same");
    };
    struct Case {
        const char* what;
        bool bdf;
        const char *reserved, *records, *duration;
        std::vector<edffix::Signal> signals;
    };
    const Case cases[] = {
        {"EDF: three rates and digital ranges", false, "", "5", "1",
         {rangedSignal("Fp1", 200, "-32768", "32767", "-3276.8", "3276.7"),
          rangedSignal("O2", 50, "-2048", "2047", "-500", "1500.25"), rangedSignal("Resp", 3, "0", "1000", "0", "1")}},
        {"EDF+ with annotations", false, "EDF+C", "3", "0.5",
         {rangedSignal("C3", 64, "-32768", "32767", "-100", "100"), edffix::annotationSignal(false, 40)}},
        {"BDF: kept 16-bit ranges beside a scaled 24-bit one", true, "", "4", "1",
         {rangedSignal("Status", 30, "0", "65535", "0", "65535"),
          rangedSignal("Cz", 30, "-8388608", "8388607", "-262144", "262143"),
          rangedSignal("Pz", 10, "-1000", "1000", "-50", "50")}},
        // 3 x 200,000 two-byte samples: a record of 1.2 MB.
        {"records larger than a piece", false, "", "2", "600",
         {rangedSignal("A", 200000, "-32768", "32767", "-1", "1"), rangedSignal("B", 200000, "-4000", "4000", "-40", "40"),
          rangedSignal("C", 7, "-32768", "32767", "-1", "1"), rangedSignal("D", 200000, "-32768", "32767", "-1", "1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        edffix::File f;
        f.bdf = c.bdf;
        f.reserved = c.reserved;
        f.records = c.records;
        f.duration = c.duration;
        f.signals = c.signals;
        f.data = [&f, &wave](int r, int s) {
            const edffix::Signal& g = f.signals[std::size_t(s)];
            if (g.label.find("Annotations") != std::string::npos) {
                std::string t = "+" + std::to_string(r * 0.5).substr(0, 3) + "\x14\x14\x00"s;
                if (r == 1)
                    t += "+0.75\x14" "blink\x14\x00"s;
                return edffix::tal(t, std::size_t(2 * g.samples));
            }
            return wave(r, s, g.samples, std::atoi(g.digMin.c_str()), std::atoi(g.digMax.c_str()), f.bdf);
        };
        const std::string in = path(c.bdf ? "source.bdf" : "source.edf");
        kdtest::writeFileBytes(in, edffix::build(f));
        bothRoads(in);
    }
    // The outside recordings.
    if (const std::string root = kdtest::testdataDir(); !root.empty())
        for (const char* name : {"test_edf_stim_channel.edf", "test_uneven_samp.edf", "duplicate_channel_labels.edf",
                                 "test_bdf_stim_channel.bdf"}) {
            SCOPED_TRACE(name);
            bothRoads(root + "/edf/" + name);
        }
}

// The export tells its progress between its steps; stopped at any of them (the
// first, one among the pieces, the last once every byte is written) it ends as
// cancelled with no message, leaves no file (nor a temporary one) where there
// was none and an earlier file at the name whole. Left alone, the fraction
// never goes back and reaches 1. Both for a recording whose values are copied
// and for one whose values need a pass first (a text export).
TEST_F(EdfExport, AnExportStoppedBetweenItsStepsLeavesNoFileAndAnEarlierFileWhole)
{
    // 16 channels x 256 samples x 300 records: about 2.5 MB, three pieces.
    edffix::File f;
    f.records = "300";
    f.signals.assign(16, edffix::Signal{});
    for (std::size_t c = 0; c < f.signals.size(); ++c) {
        f.signals[c].label = "ch" + std::to_string(c);
        f.signals[c].samples = 256;
    }
    f.data = [](int r, int s) { return edffix::samples(std::vector<int>(256, r * 16 + s)); };
    kdtest::writeFileBytes(path("long.edf"), edffix::build(f));
    std::string text = "TimePoints=300000 Channels=3 BeginSweep[ms]=0.00 SamplingInterval[ms]=2.000 Bins/uV=1.000 "
                       "Time=10:11:12\nFp1 O2 Cz\n";
    for (int k = 0; k < 300000; ++k)
        text += std::to_string(k % 1000) + " " + std::to_string(-(k % 77)) + " " + std::to_string(k % 5) + "\n";
    kdtest::writeFileBytes(path("long.m00"), std::vector<std::uint8_t>(text.begin(), text.end()));

    const std::string folder = path("out"), target = folder + "/export.edf";
    const std::string earlierText = "0       an earlier export, kept whole";
    const std::vector<std::uint8_t> earlier(earlierText.begin(), earlierText.end());
    for (const char* name : {"long.edf", "long.m00"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<EEGReaderSource> source = eegReaderForPath(path(name));
        ASSERT_EQ(source->openFile(path(name)), 0) << lastErrorMessage();
        // Left alone: how many steps, and their fractions.
        std::vector<double> fractions;
        std::filesystem::create_directories(folder);
        ASSERT_EQ(writeEDFRecording(*source, target, nullptr,
                                    [&](double x) {
                                        fractions.push_back(x);
                                        return true;
                                    }),
                  0)
            << lastErrorMessage();
        ASSERT_GE(fractions.size(), 3u);
        for (std::size_t n = 1; n < fractions.size(); ++n) {
            EXPECT_LE(fractions[n - 1], fractions[n]) << n;
            EXPECT_LT(fractions[n - 1], 1.0) << n;
        }
        EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
        const std::string whole = fileText(target);

        const std::size_t steps = fractions.size();
        for (const std::size_t stopAt : {std::size_t(1), steps / 2 + 1, steps})
            for (const bool earlierFile : {false, true}) {
                SCOPED_TRACE("stopped at step " + std::to_string(stopAt) + " of " + std::to_string(steps) +
                             (earlierFile ? ", an earlier file at the name" : ", no file at the name"));
                std::filesystem::remove_all(folder);
                std::filesystem::create_directories(folder);
                if (earlierFile)
                    ASSERT_TRUE(kdtest::writeFileBytes(target, earlier));
                lastErrorMessage(std::string(), std::nullopt);
                std::size_t calls = 0;
                EXPECT_EQ(writeEDFRecording(*source, target, nullptr, [&](double) { return ++calls < stopAt; }), 257);
                EXPECT_EQ(calls, stopAt);
                EXPECT_EQ(lastErrorMessage(), "");
                std::vector<std::string> left;
                for (const auto& e : std::filesystem::directory_iterator(folder))
                    left.push_back(e.path().filename().string());
                EXPECT_EQ(left, earlierFile ? std::vector<std::string>{"export.edf"} : std::vector<std::string>{});
                if (earlierFile)
                    EXPECT_EQ(kdtest::readFileBytes(target), earlier);
            }
        // And the file written whole once more is the same.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ASSERT_EQ(writeEDFRecording(*source, target), 0);
        EXPECT_TRUE(fileText(target) == whole);
    }
}
