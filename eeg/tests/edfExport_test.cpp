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
void expectSameRecording(const EEGReaderSource& source, const std::string& written, double bdfSteps0)
{
    EDFReader back;
    ASSERT_EQ(back.openFile(written), 0) << lastErrorMessage();
    ASSERT_EQ(back.channels.size(), source.channels.size());
    for (std::size_t i = 0; i < source.channels.size(); ++i) {
        double bdfSteps = bdfSteps0;
        const EEGChannelProtocol& a = *source.channels[i];
        const EEGChannelProtocol& b = *back.channels[i];
        EXPECT_EQ(trimmed(*b.label()), trimmed(a.label().value_or(""))) << i;
        EXPECT_NEAR(b.sampleSec(), a.sampleSec(), 1e-9 * a.sampleSec()) << i;
        EXPECT_EQ(b.sampleN(), a.sampleN()) << i;
        std::vector<double> va = physical(a);
        const std::vector<double> vb = physical(b);
        // BDF's trigger channel comes back as its codes' low 16 bits, exactly.
        if (trimmed(a.label().value_or("")) == "Status" && double(a.digRange().y) - double(a.digRange().x) > 65535) {
            heapT<double> raw;
            a.readDataAt(0, a.sampleN(), &raw);
            for (std::int64_t k = 0; k < raw.count(); ++k)
                va[std::size_t(k)] = double(std::int64_t(raw.data()[k]) & 0xFFFF);
            bdfSteps = 0;
        }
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
        EXPECT_NEAR((*back.annotations)[k].durationSec, (*source.annotations)[k].durationSec, 1e-7) << k;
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

const std::string kPython = "/usr/bin/python3";

bool mneInstalled()
{
    return kdtest::commandOutput(kPython + " -c 'import mne; print(1)' 2>/dev/null") == "1\n";
}

// What MNE reads from an EDF or BDF file (eeg/tests/data/mneReadEdf.py).
struct MneRead {
    std::map<std::string, std::string> facts;  // sfreq, nchan, ntimes, start, events
    std::vector<std::pair<std::string, std::vector<double>>> channels;
    std::vector<bool> stim;  // trigger channels: MNE gives their values as whole numbers
    struct Annotation {
        double onset, duration;
        std::string text;
    };
    std::vector<Annotation> annotations;
};

MneRead mneRead(const std::string& file)
{
    MneRead m;
    std::istringstream lines(
        kdtest::commandOutput(kPython + " " KD_SOURCE_DIR "/eeg/tests/data/mneReadEdf.py '" + file + "' 2>&1"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        const std::string key = line.substr(0, tab), rest = tab == std::string::npos ? "" : line.substr(tab + 1);
        if (key == "ch" || key == "stim") {
            const std::size_t t2 = rest.find('\t');
            std::istringstream v(rest.substr(t2 + 1));
            std::vector<double> values;
            for (double x; v >> x;)
                values.push_back(x);
            m.channels.emplace_back(rest.substr(0, t2), values);
            m.stim.push_back(key == "stim");
        } else if (key == "annotation") {
            const std::size_t t2 = rest.find('\t'), t3 = rest.find('\t', t2 + 1);
            m.annotations.push_back({std::stod(rest.substr(0, t2)), std::stod(rest.substr(t2 + 1, t3 - t2 - 1)),
                                     rest.substr(t3 + 1)});
        } else {
            m.facts[key] = rest;
        }
    }
    return m;
}

// One 16-bit step of a scaled channel's values, a little more for rounding.
double scaledStep(const std::vector<double>& values)
{
    double lo = 1e300, hi = -1e300;
    for (double v : values)
        if (std::isfinite(v))
            lo = std::min(lo, v), hi = std::max(hi, v);
    return std::max(hi - lo, 2.0) / 65535 * 1.01 + 1e-7 * std::max(std::fabs(lo), std::fabs(hi));
}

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

// Annotations keep their onsets (before, inside and after a record), durations
// and UTF-8 texts; the TAL's own separators in a text become blanks.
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
            t += "+0.625\x15" "0.25\x14" "eyes closed\x14\x00"s + "+0.875\x14" "caf\xc3\xa9\x14\x00"s;
        if (r == 3)
            t += "+1.9999\x14" "end\x14\x00"s;
        return edffix::tal(t, 80);
    };
    kdtest::writeFileBytes(path("notes.edf"), edffix::build(f));
    EDFReader source;
    ASSERT_EQ(source.openFile(path("notes.edf")), 0);
    ASSERT_EQ(source.annotations->size(), 3u);
    EXPECT_DOUBLE_EQ((*source.annotations)[0].durationSec, 0.25);
    EXPECT_EQ((*source.annotations)[1].durationSec, 0);  // none given
    ASSERT_EQ(writeEDFRecording(source, path("notes.out.edf")), 0) << lastErrorMessage();
    expectSameRecording(source, path("notes.out.edf"), 0);
}

// A text export's microvolts are scaled to 16 bits over their range; a count
// that a record near one second divides gives whole records, as does one that
// another divisor within the rules' record size divides; one that none divides
// fills its last record with the last values and says so. The header's clock
// time is the file's start time (its date unknown).
TEST_F(EdfExport, NihonKohdenTextExportsBecomeRecordsOfAboutASecond)
{
    const struct {
        int points;
        std::int64_t recordSamples, records;
        bool padded;
        int channels = 2;
    } cases[] = {
        {1000, 500, 2, false},   // 2 ms: one second is 500 samples
        {1200, 400, 3, false},   // 400 divides it
        {1001, 1001, 1, false},  // no divisor between 250 and 1000: one record of all (7 x 11 x 13)
        {2501, 2501, 1, false},  // 41 x 61
        {1009, 500, 3, true, 40},  // a prime whose one record would pass 61440 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        std::string text = "TimePoints=" + std::to_string(c.points) + " Channels=" + std::to_string(c.channels) +
                           " BeginSweep[ms]=0.00 SamplingInterval[ms]=2.000 Bins/uV=1.000 Time=10:11:12\nFp1 O2";
        for (int j = 2; j < c.channels; ++j)
            text += " C" + std::to_string(j);
        text += "\n";
        for (int k = 0; k < c.points; ++k) {
            text += std::to_string(std::sin(k * 0.01) * 250.25) + " " + std::to_string(-40 + (k % 17) * 0.5);
            for (int j = 2; j < c.channels; ++j)
                text += " " + std::to_string(j);
            text += "\n";
        }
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
        ASSERT_EQ(back.channels.size(), std::size_t(c.channels));
        EXPECT_EQ(fileText(out).substr(168, 16), "01.01.8510.11.12");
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

// A constant channel is written over a range around its value, wide enough to
// show in 8 characters however large the value (past 2^53 a range of +-1 has
// no width), and reads back as its value, within the range's 16-bit step.
TEST_F(EdfExport, AConstantChannelOfAnySizeReadsBackAsItsValue)
{
    for (const double v : {1e17, -1e17, 2.5e30, 123456789.0, 0.25, 0.0}) {
        SCOPED_TRACE(v);
        char value[64];
        std::snprintf(value, sizeof value, "%.17g", v);
        std::string text = "TimePoints=8 Channels=2 BeginSweep[ms]=0.00 SamplingInterval[ms]=2.000 Bins/uV=1.000 "
                           "Time=10:11:12\nA B\n";
        for (int k = 0; k < 8; ++k)
            text += std::string(value) + " " + std::to_string(k) + "\n";
        const std::string in = path("constant.m00"), out = path("constant.edf");
        kdtest::writeFileBytes(in, std::vector<std::uint8_t>(text.begin(), text.end()));
        NihonKodenEEGfile_m00 source;
        ASSERT_EQ(source.openFile(in), 0);
        ASSERT_EQ(writeEDFRecording(source, out), 0) << lastErrorMessage();
        EDFReader back;
        ASSERT_EQ(back.openFile(out), 0) << lastErrorMessage();
        // The text's values as the file holds them (single precision).
        const double held = physical(*source.channels[0]).at(0);
        const double lo = back.hdr()->signalparam[0].phys_min, hi = back.hdr()->signalparam[0].phys_max;
        EXPECT_LT(lo, held);
        EXPECT_GT(hi, held);
        const std::vector<double> read = physical(*back.channels[0]);
        ASSERT_EQ(read.size(), 8u);
        for (const double b : read)
            ASSERT_NEAR(b, held, (hi - lo) / 65535) << lo << " to " << hi;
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
    if (!mneInstalled())
        GTEST_SKIP() << "MNE is not installed for " << kPython << " (python3-mne)";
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
        MneRead m = mneRead(out);
        auto& facts = m.facts;
        auto& channels = m.channels;
        auto& annotations = m.annotations;
        auto& stim = m.stim;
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
            std::vector<double> want = physical(*source->channels[i]);
            // A trigger channel of more than 16 bits (BDF's Status) comes as its codes' low 16 bits.
            const vec2<int> dr = source->channels[i]->digRange();
            if (stim[i] && double(dr.y) - double(dr.x) > 65535) {
                heapT<double> raw;
                source->channels[i]->readDataAt(0, source->channels[i]->sampleN(), &raw);
                for (std::int64_t k = 0; k < raw.count(); ++k)
                    want[std::size_t(k)] = double(std::int64_t(raw.data()[k]) & 0xFFFF);
            }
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
            EXPECT_NEAR(annotations[k].onset, (*source->annotations)[k].onsetSec, 1e-6);
            EXPECT_EQ(annotations[k].text, (*source->annotations)[k].text);
        }
    }
}

namespace {

// A made BDF of one EEG channel and a "Status" channel that holds code n over
// samples 60 n + 20 ... 60 n + 59 (0 between them), in records of 256 samples.
std::vector<std::uint8_t> statusBdf(const std::vector<int>& codes)
{
    edffix::File f;
    f.bdf = true;
    f.records = "3";
    f.signals[0].label = "Cz";
    f.signals[0].physMin = "-262144";
    f.signals[0].physMax = "262143";
    f.signals[0].digMin = "-8388608";
    f.signals[0].digMax = "8388607";
    f.signals[0].samples = 256;
    edffix::Signal status = f.signals[0];
    status.label = "Status";
    status.unit = "Boolean";
    status.physMin = "-8388608";
    status.physMax = "8388607";
    f.signals.push_back(status);
    f.data = [codes](int r, int s) {
        std::vector<int> v(256, 0);
        for (int k = 0; k < 256; ++k) {
            const int at = r * 256 + k;
            if (s == 0)
                v[std::size_t(k)] = (at * 7919) % 200000 - 100000;
            else if (at % 60 >= 20 && at / 60 < int(codes.size()))
                v[std::size_t(k)] = codes[std::size_t(at / 60)];
        }
        return edffix::samples(v, true);
    };
    return edffix::build(f);
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

// Each export reads in MNE as its recording does: channels (names, samples
// within one 16-bit step, trigger codes exact), the events found on its
// trigger channels, annotations with their durations, the start and the
// sample counts; the sentences of the Log say what EDF could not hold as it
// was. Recordings MNE cannot read (.m00, a plain EDF with a signal labelled as
// EDF+'s annotations) are compared with the program's own reading of them.
TEST_F(EdfExport, ExportsReadInMneAsTheirRecordings)
{
    if (!mneInstalled())
        GTEST_SKIP() << "MNE is not installed for " << kPython << " (python3-mne)";
    KD_REQUIRE_TESTDATA(root);
    // codes up to 65535 fit 16 bits; those past them are kept as annotations too
    kdtest::writeFileBytes(path("codes.bdf"), statusBdf({1, 2, 3, 255, 256, 4095, 65280, 65535, 1}));
    kdtest::writeFileBytes(path("wide.bdf"), statusBdf({1, 65536, 65537, 131071, 2}));
    // the word 0xFFFFFF, which the reader gives as -1
    kdtest::writeFileBytes(path("word.bdf"), statusBdf({1, -1, 2}));
    // an EDF+ file whose annotations last 0.25, 10, 1 and 2.5 s (and one without a duration)
    {
        edffix::File f;
        f.reserved = "EDF+C";
        f.records = "4";
        f.signals[0].samples = 8;
        f.signals.push_back(edffix::annotationSignal(false, 60));
        f.data = [](int r, int s) {
            if (s == 0)
                return edffix::samples(std::vector<int>(8, 100 * r - 150));
            std::string t = "+" + std::to_string(r) + "\x14\x14\x00"s;
            if (r == 0)
                t += "+0.5\x15" "0.25\x14" "blink\x14\x00"s + "+0.75\x15" "10\x14" "sleep\x14\x00"s;
            if (r == 2)
                t += "+2.125\x15" "1\x14" "move\x14\x00"s + "+2.5\x14" "mark\x14\x00"s;
            if (r == 3)
                t += "+3\x15" "2.5\x14" "end\x14\x00"s;
            return edffix::tal(t, 120);
        };
        kdtest::writeFileBytes(path("durations.edf"), edffix::build(f));
    }
    // a text export with a clock time and a sample count no record near a second divides (41 x 61)
    {
        std::string m00 = "TimePoints=2501 Channels=2 BeginSweep[ms]=0.00 SamplingInterval[ms]=2.000 Bins/uV=1.000 "
                          "Time=10:11:12\nFp1 O2\n";
        for (int k = 0; k < 2501; ++k)
            m00 += std::to_string(std::sin(k * 0.01) * 250.25) + " " + std::to_string(k % 7 - 3.5) + "\n";
        kdtest::writeFileBytes(path("clock.m00"), bytesOf(m00));
    }
    // a plain EDF whose second data signal is labelled as EDF+'s annotation signal
    {
        edffix::File f;
        f.records = "3";
        f.signals[0].label = "Fp1";
        f.signals[0].samples = 16;
        f.signals.push_back(f.signals[0]);
        f.signals[1].label = "EDF Annotations";
        f.data = [](int r, int s) {
            std::vector<int> v;
            for (int k = 0; k < 16; ++k)
                v.push_back((s + 1) * (r * 16 + k) - 20);
            return edffix::samples(v);
        };
        kdtest::writeFileBytes(path("label.edf"), edffix::build(f));
    }
    // a text export with a sample without a value
    kdtest::writeFileBytes(path("nan.m00"),
                           bytesOf("TimePoints=5 Channels=2 BeginSweep[ms]=0.00 SamplingInterval[ms]=2.000 "
                                   "Bins/uV=1.000 Time=10:11:12\nC0 C1\n0 1\nnan 11\n20 21\n30 31\n40 41\n"));
    // channels with NaN beside a real value at the finite minimum (-5), with
    // +inf and -inf, one without any, and a trigger channel with codes past 16
    // bits among samples without a finite value
    kdtest::writeFileBytes(path("nonfinite.m00"),
                           bytesOf("TimePoints=8 Channels=4 BeginSweep[ms]=0.00 SamplingInterval[ms]=2.000 "
                                   "Bins/uV=1.000 Time=10:11:12\nA B C Status\n"
                                   "0 1 7 0\nnan 2 8 nan\n20 inf 9 65536\n30 3 10 inf\n"
                                   "40 -inf 11 65536\n-5 4 12 3\nnan inf 13 -inf\n10 5 14 0\n"));

    const struct {
        std::string source;
        const char* start;  // for a recording MNE cannot read (none for one it reads): the start MNE gives the export
        std::vector<std::string> labels;  // the export's, where they differ from the recording's
        std::vector<std::string> codeNotes;  // annotations the export adds for codes past 16 bits
        const char* note;  // a piece of the Log's sentences; "" for none
        const char* events = nullptr;  // MNE's events of the export, where they differ from the recording's
        double thirdNoteAt = 80 / 256.0;  // the onset of the third annotation of the codes
    } cases[] = {
        {root + "/edf/test_edf_stim_channel.edf", nullptr, {}, {}, ""},
        {root + "/edf/test_bdf_stim_channel.bdf", nullptr, {}, {}, ""},
        {root + "/edf/test_uneven_samp.edf", nullptr, {}, {}, ""},
        {root + "/edf/duplicate_channel_labels.edf", nullptr, {}, {}, ""},
        {path("codes.bdf"), nullptr, {}, {}, ""},
        {path("wide.bdf"), nullptr, {},
         {"Status 1", "Status 0", "Status 65536", "Status 0", "Status 65537", "Status 0", "Status 131071", "Status 0",
          "Status 2", "Status 0"},
         "The trigger channel \"Status\" has codes past 16 bits: it is written as their low 16 bits (0 to 65535), and "
         "each of its 10 changes of code as an annotation \"Status <code>\".",
         "20:0:1 140:0:1 200:0:65535 260:0:2"},  // the low 16 bits: 65536 reads as 0, 65537 as 1
        // BDF's 24-bit trigger word as the unsigned value it is
        {path("word.bdf"), nullptr, {},
         {"Status 1", "Status 0", "Status 16777215", "Status 0", "Status 2", "Status 0"},
         "The trigger channel \"Status\" has codes past 16 bits: it is written as their low 16 bits (0 to 65535), and "
         "each of its 6 changes of code as an annotation \"Status <code>\".",
         "20:0:1 80:0:65535 140:0:2"},  // its low 16 bits (MNE reads the recording's as 131071)
        {path("durations.edf"), nullptr, {}, {}, ""},
        {path("clock.m00"), "1985-01-01 10:11:12", {}, {}, ""},
        {path("label.edf"), "2003-02-01 10:20:30", {"Fp1", "EDF_Annotations"}, {},
         "The channel \"EDF Annotations\" is written as \"EDF_Annotations\": EDF+ keeps its label for the "
         "annotations."},
        {path("nan.m00"), "1985-01-01 10:11:12", {}, {},
         "1 sample has no finite value and is written as its channel's digital minimum (EDF holds no missing or "
         "infinite values): \"C0\" (1 NaN)."},
        {path("nonfinite.m00"), "1985-01-01 10:11:12", {}, {"Status 65536", "Status 3", "Status 0"},
         "8 samples have no finite value and are written as their channel's digital minimum (EDF holds no missing or "
         "infinite values): \"A\" (2 NaN), \"B\" (2 +inf, 1 -inf), \"Status\" (1 NaN, 1 +inf, 1 -inf).\n"
         "The trigger channel \"Status\" has codes past 16 bits: it is written as their low 16 bits (0 to 65535), "
         "and each of its 3 changes of code as an annotation \"Status <code>\".",
         nullptr, 7 * 0.002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        std::unique_ptr<EEGReaderSource> source = eegReaderForPath(c.source);
        ASSERT_TRUE(source);
        ASSERT_EQ(source->openFile(c.source), 0);
        const std::string out = path("export.edf");
        std::string note;
        ASSERT_EQ(writeEDFRecording(*source, out, &note), 0) << lastErrorMessage();
        EXPECT_EQ(note, c.note);
        const MneRead e = mneRead(out);
        ASSERT_EQ(e.channels.size(), source->channels.size()) << e.facts.size();
        const bool mneReadsSource = !c.start;
        MneRead s;
        if (mneReadsSource) {
            s = mneRead(c.source);
            ASSERT_EQ(s.channels.size(), e.channels.size());
            for (const char* fact : {"sfreq", "ntimes", "start", "events"}) {
                auto get = [fact](const MneRead& m) {
                    const auto at = m.facts.find(fact);
                    return at == m.facts.end() ? std::string() : at->second;
                };
                EXPECT_EQ(get(e), fact == "events"s && c.events ? c.events : get(s)) << fact;
            }
        } else {
            EXPECT_EQ(std::stoll(e.facts.at("ntimes")), source->channels[0]->sampleN());
            EXPECT_NEAR(std::stod(e.facts.at("sfreq")), 1 / source->channels[0]->sampleSec(), 1e-6);
            EXPECT_EQ(e.facts.at("start"), c.start);
        }
        for (std::size_t i = 0; i < e.channels.size(); ++i) {
            SCOPED_TRACE(i);
            const std::string label = trimmed(source->channels[i]->label().value_or(""));
            EXPECT_EQ(e.channels[i].first,
                      !c.labels.empty() ? c.labels[i] : mneReadsSource ? s.channels[i].first : label);
            std::vector<double> want = mneReadsSource ? s.channels[i].second : physical(*source->channels[i]);
            if (e.stim[i])  // codes: their low 16 bits
                for (double& v : want)
                    if (std::isfinite(v))
                        v = double(std::int64_t(v) & 0xFFFF);
            const std::vector<double>& got = e.channels[i].second;
            ASSERT_EQ(got.size(), want.size());
            const double step = e.stim[i] ? 0 : scaledStep(want);
            // A sample without a finite value reads as the digital minimum: a
            // trigger channel's code 0, a scaled channel's value below every
            // finite one (which one step less of the range holds).
            const double lowest = *std::min_element(got.begin(), got.end());
            std::size_t off = 0;
            for (std::size_t k = 0; k < want.size(); ++k) {
                if (!std::isfinite(want[k]))
                    EXPECT_EQ(got[k], e.stim[i] ? 0 : lowest) << "sample " << k << " without a finite value";
                else if (!e.stim[i] && got[k] == lowest && std::any_of(want.begin(), want.end(), [](double v) {
                             return !std::isfinite(v);
                         }))
                    ADD_FAILURE() << "sample " << k << " (" << want[k] << ") reads as the mark of a missing one";
                else
                    off += std::fabs(got[k] - want[k]) > step;
            }
            EXPECT_EQ(off, 0u);
        }
        // the recording's annotations, then those of the codes
        std::vector<MneRead::Annotation> want = s.annotations;
        if (const std::size_t n = c.codeNotes.size()) {
            ASSERT_EQ(e.annotations.size(), want.size() + n);
            for (std::size_t k = 0; k < n; ++k)
                EXPECT_EQ(e.annotations[want.size() + k].text, c.codeNotes[k]) << k;
            EXPECT_NEAR(e.annotations[want.size() + 2].onset, c.thirdNoteAt, 1e-6);  // wide.bdf: 65536 at sample 80
        }
        ASSERT_EQ(e.annotations.size(), want.size() + c.codeNotes.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_NEAR(e.annotations[k].onset, want[k].onset, 1e-6) << k;
            EXPECT_NEAR(e.annotations[k].duration, want[k].duration, 1e-6) << k;
            EXPECT_EQ(e.annotations[k].text, want[k].text) << k;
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
// first, one among the pieces, the last once the file is on the disk) it ends as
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
