#include "eeg/edfFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "eeg/tests/edfFixture.h"
#include "platform/testing/kdtest.h"

namespace {

using edffix::File;
using edffix::Signal;
using namespace std::string_literals;

class EdfLayer : public kdtest::TempFolderTest {
protected:
    // Writes the file and opens it: the result code (0, or the error code).
    int open(const File& f, edf_hdr_struct& h, const std::string& name = "t.edf")
    {
        kdtest::writeFileBytes(path(name), edffix::build(f));
        return openPath(path(name), h);
    }
    int openPath(const std::string& p, edf_hdr_struct& h)
    {
        if (edf_open_read(p.c_str(), &h) != 0)
            return h.filetype;
        handles.push_back(h.handle);
        return 0;
    }
    void TearDown() override
    {
        for (int handle : handles)
            edf_close(handle);
    }
    std::vector<int> handles;
    edf_hdr_struct hdr{};
};

// An EDF+ file with one data signal and an annotation signal of m samples
// whose bytes in record r are tals[r].
File plusFile(const std::vector<std::string>& tals, int annotationSamples = 30, bool bdf = false)
{
    File f;
    f.bdf = bdf;
    f.reserved = bdf ? "BDF+C" : "EDF+C";
    f.records = std::to_string(tals.size());
    f.signals = {Signal{}, edffix::annotationSignal(bdf, annotationSamples)};
    if (bdf)
        f.signals[0].digMin = "-8388608", f.signals[0].digMax = "8388607";
    f.data = [tals, annotationSamples, bdf](int r, int s) {
        if (s == 1)
            return edffix::tal(tals[std::size_t(r)], std::size_t(annotationSamples * (bdf ? 3 : 2)));
        return std::vector<std::uint8_t>{};
    };
    return f;
}

std::string tk(int second)  // a record's time-keeping TAL
{
    return "+" + std::to_string(second) + "\x14\x14\x00"s;
}

TEST_F(EdfLayer, HeaderRules)
{
    struct Case {
        const char* what;
        std::function<void(File&)> change;
        int expected;
    } cases[] = {
        {"plain EDF", [](File&) {}, 0},
        {"EDF+C followed by more text in an EDF file", [](File& f) { f.reserved = "EDF+C extra"; }, -3},
        {"other EDF+ text in an EDF file", [](File& f) { f.reserved = "EDF+X"; }, -3},
        {"other reserved text in an EDF file is plain EDF", [](File& f) { f.reserved = "reserved"; }, 0},
        {"a signal's reserved field not all spaces", [](File& f) { f.signals[0].reserved = "r"; }, -3},
        {"start time 24.00.00", [](File& f) { f.time = "24.00.00"; }, -3},
        {"start time 23.59.59", [](File& f) { f.time = "23.59.59"; }, 0},
        {"start date 32.01.01", [](File& f) { f.date = "32.01.01"; }, -3},
        {"a record count of -1", [](File& f) { f.records = "-1"; }, -3},
        {"a record count with a leading space", [](File& f) { f.records = " 2"; }, -3},
        {"a wrong header size", [](File& f) { f.headerBytes = "256"; }, -3},
        {"641 signals", [](File& f) { f.signals.assign(641, Signal{}); }, EDFLIB_TOO_MANY_SIGNALS},
        {"1000 signals", [](File& f) { f.signals.assign(1000, Signal{}); }, EDFLIB_TOO_MANY_SIGNALS},
        {"640 signals", [](File& f) { f.signals.assign(640, Signal{}); }, 0},
        {"equal physical minimum and maximum", [](File& f) { f.signals[0].physMax = "-3276.8"; }, -3},
        {"digital maximum not above the minimum", [](File& f) { f.signals[0].digMax = "-32768"; }, -3},
        {"a digital minimum below the EDF range", [](File& f) { f.signals[0].digMin = "-32769"; }, -3},
        {"a non-printable label", [](File& f) { f.signals[0].label = "a\tb"; }, -3},
        {"no samples per record", [](File& f) { f.signals[0].samples = 0; }, -3},
        {"a physical minimum in exponent notation", [](File& f) { f.signals[0].physMin = "-3.2E+3"; }, 0},
        {"a physical minimum that is no number", [](File& f) { f.signals[0].physMin = "1.2.3"; }, -3},
        {"a zero record duration with a data signal", [](File& f) { f.duration = "0"; }, -3},
        {"EDF+D", [](File& f) {
             f = plusFile({tk(0), tk(1)});
             f.reserved = "EDF+D";
         }, -10},
        {"EDF+ patient X X X X", [](File& f) { f = plusFile({tk(0), tk(1)}); }, 0},
        {"EDF+ patient without a space", [](File& f) {
             f = plusFile({tk(0), tk(1)});
             f.patient = "XXXX";
         }, -3},
        {"EDF+ recording date a century off", [](File& f) {
             f = plusFile({tk(0), tk(1)});
             f.date = "01.01.84";
             f.recording = "Startdate 01-JAN-1984 X X X";
         }, -3},
        {"EDF+ recording date that agrees", [](File& f) {
             f = plusFile({tk(0), tk(1)});
             f.date = "01.01.84";
             f.recording = "Startdate 01-JAN-2084 X X X";
         }, 0},
        {"EDF+ without an annotation signal", [](File& f) { f.reserved = "EDF+C"; }, -3},
        {"BDF+C followed by more text in a BDF file is plain BDF", [](File& f) {
             f.bdf = true;
             f.reserved = "BDF+C extra";
         }, 0},
    };
    for (const Case& c : cases) {
        File f;
        c.change(f);
        edf_hdr_struct h{};
        EXPECT_EQ(open(f, h), c.expected) << c.what;
        if (c.expected == 0) {
            edf_close(h.handle);
            handles.pop_back();
        }
    }
    EXPECT_EQ(edf_open_file_count(), 0);
}

TEST_F(EdfLayer, FileSizeMustMatchExactly)
{
    std::vector<std::uint8_t> b = edffix::build(File{});
    kdtest::writeFileBytes(path("long.edf"), [&] { auto c = b; c.push_back(0); return c; }());
    kdtest::writeFileBytes(path("short.edf"), std::vector<std::uint8_t>(b.begin(), b.end() - 1));
    EXPECT_EQ(openPath(path("long.edf"), hdr), -3);
    EXPECT_EQ(openPath(path("short.edf"), hdr), -3);
}

// A header whose record size times record count is 2^32: in 32-bit arithmetic the
// expected size would wrap to the header alone, which is all the file holds.
TEST_F(EdfLayer, SizeArithmeticDoesNotWrap)
{
    File f;
    f.reserved = "EDF+C";
    f.signals = {edffix::annotationSignal(false, 65536)};
    f.records = "32768";
    f.recording = "Startdate X X X X";
    std::vector<std::uint8_t> b = edffix::build(File{f.bdf, f.reserved, f.patient, f.recording, f.date, f.time, "0",
                                                      f.duration, f.signals, nullptr, ""});
    // the header says 32768 records; the file has none
    const std::string count = edffix::pad("32768", 8);
    std::memcpy(b.data() + 236, count.data(), 8);
    ASSERT_EQ(b.size(), 512u);
    kdtest::writeFileBytes(path("wrap.edf"), b);
    EXPECT_EQ(openPath(path("wrap.edf"), hdr), -3);
}

TEST_F(EdfLayer, StartDateCenturyAndPlainFields)
{
    File f;
    f.date = "01.01.84";
    f.patient = "patient text";
    ASSERT_EQ(open(f, hdr, "a.edf"), 0);
    EXPECT_EQ(hdr.startdate_year, 2084);
    EXPECT_EQ(hdr.filetype, EDFLIB_FILETYPE_EDF);
    EXPECT_EQ(std::string(hdr.patient), edffix::pad("patient text", 80));
    EXPECT_EQ(hdr.patientcode[0], 0);
    EXPECT_EQ(hdr.annotations_in_file, 0);
    f.date = "01.01.85";
    ASSERT_EQ(open(f, hdr, "b.edf"), 0);
    EXPECT_EQ(hdr.startdate_year, 1985);
}

TEST_F(EdfLayer, PlusSubfields)
{
    File f = plusFile({tk(0)});
    f.patient = "MCH-0234567 F 02-MAY-1951 Haagse_Harry extra  info";
    f.recording = "Startdate 02-MAR-2003 EMG561 BK/JOP Sony. MNC R Median Nerve";
    f.date = "02.03.03";
    ASSERT_EQ(open(f, hdr), 0);
    EXPECT_EQ(hdr.filetype, EDFLIB_FILETYPE_EDFPLUS);
    EXPECT_STREQ(hdr.patientcode, "MCH-0234567");
    EXPECT_STREQ(hdr.sex, "Female");
    EXPECT_STREQ(hdr.gender, "Female");
    EXPECT_STREQ(hdr.birthdate, "02 may 1951");
    EXPECT_EQ(hdr.birthdate_month, 5);
    EXPECT_EQ(hdr.birthdate_year, 1951);
    EXPECT_STREQ(hdr.patient_name, "Haagse Harry");
    EXPECT_EQ(std::string(hdr.patient_additional), edffix::pad("extra  info", 80 - 39));
    EXPECT_STREQ(hdr.admincode, "EMG561");
    EXPECT_STREQ(hdr.technician, "BK/JOP");
    EXPECT_STREQ(hdr.equipment, "Sony.");
    EXPECT_EQ(std::string(hdr.recording_additional).substr(0, 17), "MNC R Median Nerv");
    EXPECT_EQ(hdr.patient[0], 0);
    EXPECT_EQ(hdr.edfsignals, 1);
}

TEST_F(EdfLayer, AnnotationPass)
{
    const std::string t0 = tk(0);
    struct Case {
        const char* what;
        std::vector<std::string> tals;
        int expected;
    } cases[] = {
        {"time-keeping +0 then +1", {tk(0), tk(1)}, 0},
        {"time-keeping +0 then +1.0", {tk(0), "+1.0\x14\x14"}, 0},
        {"time-keeping +0 then +2", {tk(0), tk(2)}, -3},
        {"a first onset of +1.5", {"+1.5\x14\x14", "+2.5\x14\x14"}, -3},
        {"a first onset of -0.5", {"-0.5\x14\x14", "+0.5\x14\x14"}, -3},
        {"no time-keeping annotation", {"\x14\x14"}, -3},
        {"a bell in a text", {t0 + "+0.5\x14" "a\x07" "b\x14"}, -3},
        {"tab, line feed and UTF-8 in a text", {t0 + "+0.5\x14" "a\tb\nc\xc3\xa4\x14"}, 0},
        {"a carriage return and line feed in a text", {t0 + "+0.5\x14" "a\r\nb\x14"}, 0},
        {"a form feed in a text", {t0 + "+0.5\x14" "a\fb\x14"}, -3},
        {"a non-zero byte after two zero bytes", {t0 + std::string("\0", 1) + "+1\x14x\x14"}, -3},
        {"an onset +.5", {t0 + "+.5\x14x\x14"}, -3},
        {"an onset +5.", {t0 + "+5.\x14x\x14"}, -3},
        {"an onset +0.5", {t0 + "+0.5\x14x\x14"}, 0},
        {"a last byte that is not zero", {std::string(60, 'x')}, -3},
    };
    for (const Case& c : cases) {
        edf_hdr_struct h{};
        const int got = open(plusFile(c.tals), h);
        EXPECT_EQ(got, c.expected) << c.what;
        if (got == 0) {
            edf_close(h.handle);
            handles.pop_back();
        }
    }
    EXPECT_EQ(edf_open_file_count(), 0);
}

TEST_F(EdfLayer, AnnotationsAreCollected)
{
    const std::string long600(600, 'y');
    File f = plusFile({"+0.25\x14\x14\x00+0.5\x15" "1.5\x14" "one\x14two\x14\x00+0.75\x14" "three\x14"s,
                       "+1.25\x14\x14\x00+1.5\x14"s + long600 + "\x14"},
                      400);
    ASSERT_EQ(open(f, hdr), 0);
    EXPECT_EQ(hdr.starttime_subsecond, 2500000);
    ASSERT_EQ(hdr.annotations_in_file, 4);
    edf_annotation_struct a{};
    ASSERT_EQ(edf_get_annotations(hdr.handle, 0, &a), 0);
    EXPECT_STREQ(a.annotation, "one");
    EXPECT_EQ(a.onset, 2500000);  // 0.5 s minus the subsecond start
    EXPECT_EQ(a.duration, 15000000);
    EXPECT_STREQ(a.duration_str, "1.5");
    ASSERT_EQ(edf_get_annotations(hdr.handle, 1, &a), 0);
    EXPECT_STREQ(a.annotation, "two");
    EXPECT_EQ(a.duration, 15000000);
    ASSERT_EQ(edf_get_annotations(hdr.handle, 2, &a), 0);
    EXPECT_STREQ(a.annotation, "three");
    EXPECT_EQ(a.duration, -10000000);
    EXPECT_STREQ(a.duration_str, "");
    ASSERT_EQ(edf_get_annotations(hdr.handle, 3, &a), 0);
    EXPECT_EQ(std::strlen(a.annotation), 512u);
    EXPECT_EQ(edf_get_annotations(hdr.handle, 4, &a), -1);
    EXPECT_EQ(edf_get_annotations(hdr.handle, -1, &a), -1);
    EXPECT_EQ(edf_get_annotations(63, 0, &a), -1);
}

TEST_F(EdfLayer, TableLimitsAndSamePath)
{
    const std::vector<std::uint8_t> b = edffix::build(File{});
    std::vector<int> open;
    for (int i = 0; i < 64; ++i) {
        const std::string p = path("f" + std::to_string(i) + ".edf");
        kdtest::writeFileBytes(p, b);
        edf_hdr_struct h{};
        ASSERT_EQ(edf_open_read(p.c_str(), &h), 0) << i;
        open.push_back(h.handle);
    }
    kdtest::writeFileBytes(path("last.edf"), b);
    edf_hdr_struct h{};
    EXPECT_EQ(edf_open_read(path("last.edf").c_str(), &h), -1);
    EXPECT_EQ(h.filetype, -4);
    EXPECT_EQ(h.handle, -1);
    EXPECT_EQ(edf_open_file_count(), 64);
    EXPECT_EQ(edf_close(open[10]), 0);
    EXPECT_EQ(edf_close(open[10]), -1);
    EXPECT_EQ(edf_open_read(path("f0.edf").c_str(), &h), -1);
    EXPECT_EQ(h.filetype, -6);
    ASSERT_EQ(edf_open_read(path("last.edf").c_str(), &h), 0);
    EXPECT_EQ(h.handle, 10);
    open[10] = h.handle;
    for (int handle : open)
        EXPECT_EQ(edf_close(handle), 0);
    EXPECT_EQ(edf_open_file_count(), 0);
    EXPECT_EQ(edf_close(-1), -1);
    EXPECT_EQ(edf_close(64), -1);
}

TEST_F(EdfLayer, SampleReads)
{
    File f;
    f.records = "3";
    f.signals = {Signal{}, Signal{}};
    f.signals[0].digMin = "-30000";
    f.signals[1].samples = 2;
    f.data = [](int r, int s) {
        if (s == 0)
            return edffix::samples({r * 10 + 0, r * 10 + 1, -32768, 32767});
        return edffix::samples({100 + r, 200 + r});
    };
    ASSERT_EQ(open(f, hdr), 0);
    ASSERT_EQ(hdr.signalparam[0].smp_in_file, 12);
    int buf[16] = {};
    EXPECT_EQ(edf_seek_samples(hdr.handle, 0, 8), 8);
    EXPECT_EQ(edf_read_digital(hdr.handle, 0, 10, buf), 4);
    EXPECT_EQ((std::vector<int>(buf, buf + 4)), (std::vector<int>{20, 21, -30000, 32767}));  // clamped to -30000
    EXPECT_EQ(edf_read_digital(hdr.handle, 0, 10, buf), 0);
    EXPECT_EQ(edf_seek_samples(hdr.handle, 0, -5), 0);
    EXPECT_EQ(edf_seek_samples(hdr.handle, 0, 22), 12);
    EXPECT_EQ(edf_seek_samples(hdr.handle, 1, 1), 1);
    EXPECT_EQ(edf_read_digital(hdr.handle, 1, 4, buf), 4);
    EXPECT_EQ((std::vector<int>(buf, buf + 4)), (std::vector<int>{200, 101, 201, 102}));
    EXPECT_EQ(edf_seek_samples(hdr.handle, 2, 0), -1);
    EXPECT_EQ(edf_read_digital(hdr.handle, 0, -1, buf), -1);
    EXPECT_EQ(edf_read_digital(hdr.handle, 0, 0, buf), 0);
}

TEST_F(EdfLayer, AFileCutShorterWhileOpenFailsTheReadInsteadOfTheProgram)
{
    File f;
    f.records = "4096";  // 8 KB a record of 4096 samples: 32 MB
    f.signals[0].samples = 4096;
    ASSERT_EQ(open(f, hdr), 0);
    std::vector<int> buf(4096);
    ASSERT_EQ(edf_seek_samples(hdr.handle, 0, 4095 * 4096), 4095 * 4096);
    ASSERT_EQ(edf_read_digital(hdr.handle, 0, 4096, buf.data()), 4096);
    std::filesystem::resize_file(path("t.edf"), 1024);
    EXPECT_EQ(edf_seek_samples(hdr.handle, 0, 4095 * 4096), 4095 * 4096);
    EXPECT_EQ(edf_read_digital(hdr.handle, 0, 4096, buf.data()), -1);
    EXPECT_EQ(edf_tell_samples(hdr.handle, 0), 4095 * 4096);
}

TEST_F(EdfLayer, BdfSamplesAreTwentyFourBit)
{
    File f;
    f.bdf = true;
    f.records = "1";
    f.signals[0].digMin = "-8388608";
    f.signals[0].digMax = "8388607";
    f.signals[0].samples = 3;
    f.data = [](int, int) {
        return std::vector<std::uint8_t>{0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00};
    };
    ASSERT_EQ(open(f, hdr, "t.bdf"), 0);
    EXPECT_EQ(hdr.filetype, EDFLIB_FILETYPE_BDF);
    int buf[3] = {};
    ASSERT_EQ(edf_read_digital(hdr.handle, 0, 3, buf), 3);
    EXPECT_EQ((std::vector<int>(buf, buf + 3)), (std::vector<int>{8388607, -8388608, 1}));
}

TEST(EdfText, Helpers)
{
    EXPECT_EQ(edf_check_integer_text("+12  "), 0);
    EXPECT_NE(edf_check_integer_text(" 12"), 0);
    EXPECT_NE(edf_check_integer_text("-"), 0);
    EXPECT_NE(edf_check_integer_text(""), 0);
    EXPECT_NE(edf_check_integer_text("1 2"), 0);
    EXPECT_EQ(edf_check_number_text("-1.5e-3 "), 0);
    EXPECT_EQ(edf_check_number_text(".5"), 0);
    EXPECT_NE(edf_check_number_text("1e"), 0);
    EXPECT_NE(edf_check_number_text("."), 0);
    EXPECT_DOUBLE_EQ(edf_parse_double("-3276.8 "), -3276.8);
    EXPECT_DOUBLE_EQ(edf_parse_double("2E3"), 2000);
    EXPECT_EQ(edf_parse_int("  -42x"), -42);
    EXPECT_EQ(edf_duration_ticks("9.59375 "), 95937500);
    EXPECT_EQ(edf_duration_ticks("0.123456789"), 1234560);  // the field holds 8 characters
    EXPECT_EQ(edf_duration_ticks("1E-1"), 1000000);
    EXPECT_EQ(edf_tal_time_ticks("-1.25"), -12500000);
}

} // namespace
