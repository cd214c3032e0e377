// Igor binary wave files and packed experiments: the bytes the program writes,
// set against a file laid out field by field here; files of other writers
// (version 2, big-endian) read back; damaged files refused; and, where the
// python3-igor reader is installed, its reading of what the program wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridges/IgorWave.h"
#include "bridges/igor.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"

namespace {

// Goes through the double's 64-bit pattern so that the same value can be laid down in either byte
// order; at is a byte offset and need not be a multiple of 8 (the headers put doubles at 148, for
// one).
void putF64(std::vector<std::uint8_t>& b, std::size_t at, double v, bool little = true)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    kv::store64(b.data() + at, bits, little);
}

// Copies the letters without a closing NUL: the buffer must already be zeroed there, and the text
// must be shorter than its field for a reader to find its end.
void putText(std::vector<std::uint8_t>& b, std::size_t at, const char* text)
{
    std::memcpy(b.data() + at, text, std::strlen(text));
}

// Adds the bytes as 16-bit words in the file's byte order, wrapping at 65536. An odd last byte is
// left out.
std::uint16_t wordSum(const std::vector<std::uint8_t>& b, std::size_t bytes, bool little = true)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
        sum = std::uint16_t(sum + kv::load16(b.data() + i, little));
    return sum;
}

// A version-5 file as Igor's format describes it, field by field.
std::vector<std::uint8_t> handMadeV5(const char* name, std::int16_t type, const std::vector<std::uint8_t>& data,
                                     int pointSize, const char* dataUnit, const char* xUnit, double dx, double x0,
                                     bool fs, double low, double high, bool little = true)
{
    // The data must hold whole points, since the count is a plain division: 12 bytes of 4-byte
    // floats give 3 points.
    const std::uint32_t n = std::uint32_t(data.size() / std::size_t(pointSize));
    // 64 bytes of file header and 320 of wave header. Starting from zeros matters twice: fields
    // not set below stay 0, and the texts get their closing NUL.
    std::vector<std::uint8_t> b(384, 0);
    kv::store16(b.data() + 0, 5, little);
    // Counts the wave header and the points but not the 64 bytes in front, so 3 floats give 320 +
    // 12 = 332.
    kv::store32(b.data() + 4, std::uint32_t(320 + data.size()), little);
    kv::store32(b.data() + 64 + 12, n, little);
    kv::store16(b.data() + 64 + 16, std::uint16_t(type), little);
    kv::store16(b.data() + 64 + 26, 1, little);
    putText(b, 64 + 28, name);
    // The point count stands a second time, as the size of the first dimension; both must agree
    // for a one-dimensional wave.
    kv::store32(b.data() + 64 + 68, n, little);
    putF64(b, 64 + 84, dx, little);
    putF64(b, 64 + 116, x0, little);
    putText(b, 64 + 148, dataUnit);
    putText(b, 64 + 152, xUnit);
    kv::store16(b.data() + 64 + 168, fs ? 1 : 0, little);
    // The upper limit comes before the lower one in the file, the reverse of the parameter order.
    putF64(b, 64 + 172, high, little);
    putF64(b, 64 + 180, low, little);
    // Must come after every other header field and while this word is still 0. It stores the
    // negated sum, so the 192 header words then add up to 0 modulo 65536: a sum of 0x1234 stores
    // 0xEDCC. The points are appended afterwards because the checksum covers the headers only.
    kv::store16(b.data() + 2, std::uint16_t(0 - wordSum(b, 384, little)), little);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<std::uint8_t> floatBytes(const std::vector<float>& v)
{
    std::vector<std::uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// Both modules must import, as the test uses both. Without Python or the package the command
// prints nothing on standard output, the comparison fails and the answer is false.
bool havePythonIgor()
{
    return kdtest::commandOutput("/usr/bin/python3 -c 'import igor.binarywave, igor.packed; print(\"ok\")' 2>/dev/null") == "ok\n";
}

} // namespace

TEST(IgorWaveFile, VersionFiveBytesAreTheFormatsFieldByField)
{
    const std::vector<float> v{1.5f, -2.25f, 3e6f};
    igor::Wave w;
    // "msec" is one character too long for a unit, so the expected file below is built with "mse".
    ASSERT_EQ(igor::makeWave(w, "trace", v.data(), 3, "mV", "msec", true, 0.1, 2.0, -1.0, 1.0), 0);
    const std::vector<std::uint8_t> bytes = igor::ibwBytes(w);
    EXPECT_EQ(bytes, handMadeV5("trace", 2, floatBytes(v), 4, "mV", "mse", 0.1, 2.0, true, -1.0, 1.0));
    EXPECT_EQ(wordSum(bytes, 384), 0);

    // No points: the headers alone, wfmSize 320.
    igor::Wave empty;
    // The element type is spelled out because nullptr gives the template nothing to deduce it
    // from; double is what makes the type code 4 below.
    ASSERT_EQ(igor::makeWave<double>(empty, "e", nullptr, 0, "", "", false, 1, 0, 0, 1), 0);
    const std::vector<std::uint8_t> e = igor::ibwBytes(empty);
    ASSERT_EQ(e.size(), 384u);
    EXPECT_EQ(kv::loadLE32(e.data() + 4), 320u);
    EXPECT_EQ(kv::loadLE16(e.data() + 64 + 16), 4);
    EXPECT_EQ(wordSum(e, 384), 0);

    // A name of 40 letters keeps 31 and a NUL; every type code and its point size.
    igor::Wave longName;
    const std::int32_t ints[] = {-7, 1 << 30};
    ASSERT_EQ(igor::makeWave(longName, std::string(40, 'q'), ints, 2, "", "", false, 1, 0, 0, 1), 0);
    const std::vector<std::uint8_t> l = igor::ibwBytes(longName);
    // Reading up to the first NUL gives the length kept. The field starts at 28 in the wave
    // header, so 31 letters fill 28 to 58 and the NUL falls on 59.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.data() + 64 + 28)), std::string(31, 'q'));
    EXPECT_EQ(l[64 + 59], 0);
    EXPECT_EQ(kv::loadLE16(l.data() + 64 + 16), 32);
    EXPECT_EQ(l.size(), 384u + 8u);
    // 0x40 added to an integer code marks it unsigned and leaves the size alone: 0x48 is 0x40 + 8,
    // one byte. A code without a number type, such as 1, has size 0.
    for (auto [type, size] : {std::pair{2, 4}, {4, 8}, {8, 1}, {16, 2}, {32, 4}, {0x48, 1}, {0x50, 2}, {1, 0}})
        EXPECT_EQ(igor::bytesPerPoint(type), size) << type;
}

TEST(IgorWaveFile, FilesOfOtherWritersRead)
{
    // A version-2 file: BinHeader2 of 16 bytes, WaveHeader2 of 110, then the points.
    std::vector<std::uint8_t> v2(126, 0);
    kv::storeLE16(v2.data(), 2);
    // The 110-byte wave header starts at 16, so each offset is written as 16 plus the place within
    // it. Its fields are packed closer than in version 5: the point count stands at 42 and the
    // step at 48.
    kv::storeLE16(v2.data() + 16 + 0, 16);  // 16-bit integers
    putText(v2, 16 + 6, "old_wave");
    putText(v2, 16 + 34, "pA");
    putText(v2, 16 + 38, "s");
    kv::storeLE32(v2.data() + 16 + 42, 3);
    putF64(v2, 16 + 48, 0.5);
    putF64(v2, 16 + 56, -1.0);
    kv::storeLE16(v2.data() + 16 + 68, 1);
    putF64(v2, 16 + 70, 100.0);
    putF64(v2, 16 + 78, -100.0);
    // Low byte first, to match the little-endian header: -3 is 0xFFFD and goes in as FD FF.
    for (std::int16_t s : {std::int16_t(-3), std::int16_t(0), std::int16_t(32000)}) {
        v2.push_back(std::uint8_t(s & 0xff));
        v2.push_back(std::uint8_t((s >> 8) & 0xff));
    }
    igor::Wave w;
    ASSERT_EQ(igor::readIbw(v2.data(), v2.size(), w), 0) << lastErrorMessage();
    EXPECT_EQ(w.name, "old_wave");
    EXPECT_EQ(w.numberType, igor::kInt16);
    EXPECT_EQ(w.points, 3);
    EXPECT_EQ(w.dataUnit, "pA");
    EXPECT_EQ(w.xUnit, "s");
    EXPECT_EQ(w.xStep, 0.5);
    EXPECT_EQ(w.xOffset, -1.0);
    EXPECT_TRUE(w.fullScale);
    EXPECT_EQ(w.fullScaleMin, -100.0);
    EXPECT_EQ(w.fullScaleMax, 100.0);
    EXPECT_EQ(w.values(), (std::vector<double>{-3, 0, 32000}));

    // A big-endian version-5 file of unsigned bytes, as a PowerPC Mac wrote them.
    const std::vector<std::uint8_t> be =
        handMadeV5("be", 0x48, {0, 200, 255}, 1, "V", "ms", 2, 0, false, 0, 1, false);
    // readIbw is given no byte order and has to find it in the file: the version bytes 00 05 would
    // be 1280 if read low byte first. w still holds the version-2 wave, so the read must also
    // replace its contents.
    ASSERT_EQ(igor::readIbw(be.data(), be.size(), w), 0) << lastErrorMessage();
    EXPECT_EQ(w.name, "be");
    EXPECT_TRUE(w.isUnsigned);
    EXPECT_EQ(w.values(), (std::vector<double>{0, 200, 255}));
    EXPECT_EQ(w.xStep, 2);
    const std::vector<float> f{1, 2};
    // Single bytes cannot show whether the points are swapped, floats can: 3F 80 00 00 is 1 and 40
    // 00 00 00 is 2, high byte first.
    const std::vector<std::uint8_t> bef = handMadeV5("f", 2, {0x3f, 0x80, 0, 0, 0x40, 0, 0, 0}, 4, "", "", 1, 0,
                                                     false, 0, 1, false);
    ASSERT_EQ(igor::readIbw(bef.data(), bef.size(), w), 0);
    EXPECT_EQ(w.values(), (std::vector<double>{1, 2}));
}

TEST(IgorWaveFile, DamagedFilesEndInAnErrorNeverACrash)
{
    const std::vector<float> v{1, 2, 3, 4};
    igor::Wave w;
    ASSERT_EQ(igor::makeWave(w, "w", v.data(), 4, "", "", false, 1, 0, 0, 1), 0);
    const std::vector<std::uint8_t> good = igor::ibwBytes(w);
    igor::Wave out;
    // The file has 384 + 16 = 400 bytes, so lengths 0 to 399 cut it in the headers and in the
    // points; each must be refused, and only the full length is read.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(igor::readIbw(good.data(), n, out), 266) << n;
    ASSERT_EQ(igor::readIbw(good.data(), good.size(), out), 0);

    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        int width;
        const char* message;
    };
    // Each case overwrites one field of width bytes at offset at. The file has room for 4 points,
    // so a count of 1000000 would need 4,000,000 bytes; 0x80000000 is -2147483648 as a signed
    // count; type 3 is 2 (float) with the complex bit 1. A null message means only the status is
    // compared.
    const Case cases[] = {
        {"version 3", 0, 3, 2, "Unreadable Igor binary file format (version 3)."},
        {"points beyond the file", 64 + 12, 1000000, 4, nullptr},
        {"negative points", 64 + 12, 0x80000000u, 4, nullptr},
        {"complex floats", 64 + 16, 3, 2, nullptr},
        {"text wave", 64 + 16, 0, 2, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the damage of one out of the next.
        std::vector<std::uint8_t> bad = good;
        if (c.width == 2)
            kv::storeLE16(bad.data() + c.at, std::uint16_t(c.value));
        else
            kv::storeLE32(bad.data() + c.at, c.value);
        EXPECT_EQ(igor::readIbw(bad.data(), bad.size(), out), 266) << c.what;
        if (c.message) {
            EXPECT_EQ(lastErrorMessage(), c.message) << c.what;
        }
    }
}

TEST(IgorWaveFile, PackedExperimentsAreRecordsOfWaveFiles)
{
    kdtest::TempFolder temp;
    const std::string path = temp.path("two.pxp");
    const std::uint16_t a[] = {1, 2, 3, 4, 5};
    const float b[] = {0.5f, -0.5f};
    igor::Wave wa, wb;
    ASSERT_EQ(igor::makeWave(wa, "base_0_0", a, 5, "", "", false, 1, 0, 0, 1), 0);
    ASSERT_EQ(igor::makeWave(wb, "base_1_0", b, 2, "", "mse", false, 0.25, 0.25, 0, 1), 0);
    igor::IgorPackedFile f;
    ASSERT_EQ(f.open(path), 0);
    ASSERT_EQ(f.writeWaveRecord(wa), 0);
    ASSERT_EQ(f.writeWaveRecord(wb), 0);
    EXPECT_FALSE(std::filesystem::exists(path));  // complete or not at all
    // The file appears at its path only through close, so its status decides whether there is an
    // experiment at all.
    ASSERT_EQ(f.close(), 0);
    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(path);
    // Each record is 8 bytes of record header and a whole wave file: 8 + 384 = 392 before the
    // points, then 5 × 2 or 2 × 4 bytes of them. Asserted, because the reads below index into
    // these bytes.
    ASSERT_EQ(bytes.size(), 392u + 10u + 392u + 8u);
    EXPECT_EQ(kv::loadLE16(bytes.data()), 3);
    EXPECT_EQ(kv::loadLE16(bytes.data() + 2), 0);
    // The length leaves out the record's own 8 bytes: 384 + 10 = 394. The next record therefore
    // starts at 8 + 394 = 402.
    EXPECT_EQ(kv::loadLE32(bytes.data() + 4), 394u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 402), igor::ibwBytes(wa));
    EXPECT_EQ(kv::loadLE32(bytes.data() + 402 + 4), 392u);

    std::vector<igor::Wave> waves;
    ASSERT_EQ(igor::readPackedWaves(bytes.data(), bytes.size(), waves), 0);
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_EQ(waves[0].name, "base_0_0");
    EXPECT_EQ(waves[0].values(), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(waves[1].xUnit, "mse");
    // A cut at 402 would fall exactly between the records and leave a complete experiment of one
    // wave, so that length is not expected to fail.
    for (std::size_t n = 1; n < bytes.size(); n += 37)
        if (n != 402) {
            EXPECT_EQ(igor::readPackedWaves(bytes.data(), n, waves), 266) << n;
        }
}

// A wave file or packed experiment that cannot be written answers the
// program's status for the system's reason (which the menu shows as its
// sentence), not the system's raw number, and leaves what stood there.
TEST(IgorWaveFile, AFileThatCannotBeWrittenAnswersTheProgramsStatus)
{
    kdtest::TempFolder temp;
    const float v[] = {1.5f, -2.25f, 3e6f};
    igor::Wave w;
    ASSERT_EQ(igor::makeWave(w, "trace_1", v, 3, "mV", "ms", true, 0.1, 2.0, -1.0, 1.0), 0);
    for (const std::string kind : {"ibw", "pxp"}) {
        std::filesystem::create_directories(temp.path(kind));
        for (const kdtest::UnwritableTarget& t : kdtest::unwritableTargets(temp.path(kind), "w." + kind)) {
            SCOPED_TRACE(kind + ": " + t.what);
            // Taken over the whole temporary folder, so a leftover working file shows as well as a
            // changed target.
            const auto before = kdtest::folderContents(temp.dir());
            int st = 0;
            {
                // Lives only in this inner block, so the limit is lifted before the checks run.
                // Both outputs exceed 256: the wave file takes 384 + 12 = 396 bytes, the packed
                // one 404.
                std::optional<kdtest::FileSizeLimit> full;
                if (t.diskFull)
                    full.emplace(256);
                if (kind == "ibw") {
                    st = igor::writeIbw(w, t.path);
                } else {
                    igor::IgorPackedFile f;
                    st = f.open(t.path);
                    if (st == 0)
                        st = f.writeWaveRecord(w);
                    // Closed even when an earlier step failed. The first failure is kept, and the
                    // status of close counts only when all went well before, since a write can
                    // fail as late as that.
                    const int closed = f.close();
                    if (st == 0)
                        st = closed;
                }
            }
            // The sign tells the two kinds of failure apart: system errors are negative, the
            // program's own 266 is positive.
            EXPECT_LT(st, 0);  // a file system error, as the file layer answers it
            const struct {
                const char* what;
                kvStatus status;
            } reasons[] = {{"its folder is a plain file", kMacDirNotFoundErr},
                           {"a folder stands at its name", kMacObjectIsFolderErr},
                           {"the disk fills while it is written", kMacIOErr}};
            for (const auto& r : reasons)
                if (t.what == r.what)
                    EXPECT_EQ(st, r.status);
            if (st == kMacObjectIsFolderErr) {
                // This call turns the status into the pending text, so it must come before
                // lastErrorMessage is read.
                EXPECT_NE(errorCodeToMessage(st), 0);
                EXPECT_EQ(lastErrorMessage(), "A folder exists with that name.");
            }
            EXPECT_EQ(kdtest::folderContents(temp.dir()), before);
        }
    }
}

TEST(IgorWaveFile, PythonIgorReadsWhatTheProgramWrites)
{
    if (!havePythonIgor())
        GTEST_SKIP() << "python3-igor is not installed";
    kdtest::TempFolder temp;
    const std::string ibw = temp.path("w.ibw"), pxp = temp.path("p.pxp");
    const float v[] = {1.5f, -2.25f, 3e6f};
    const short s[] = {-5, 7};
    igor::Wave w, w2;
    ASSERT_EQ(igor::makeWave(w, "trace_1", v, 3, "mV", "ms", true, 0.1, 2.0, -1.0, 1.0), 0);
    ASSERT_EQ(igor::makeWave(w2, "second", s, 2, "pA", "s", false, 1, 0, 0, 1), 0);
    ASSERT_EQ(igor::writeIbw(w, ibw), 0);
    igor::IgorPackedFile f;
    ASSERT_EQ(f.open(pxp), 0);
    ASSERT_EQ(f.writeWaveRecord(w), 0);
    ASSERT_EQ(f.writeWaveRecord(w2), 0);
    ASSERT_EQ(f.close(), 0);
    const std::string script = temp.path("read.py");
    // The lambda is called on the spot to turn the script's text into the bytes writeFileBytes
    // takes.
    kdtest::writeFileBytes(script, [] {
        const std::string t =
            "import sys\n"
            "import igor.binarywave as bw, igor.packed as pk\n"
            "d = bw.load(sys.argv[1])['wave']\n"
            "h = d['wave_header']\n"
            "t = lambda a: b''.join(a).decode()\n"
            "print(h['bname'].decode(), list(map(float, d['wData'])), t(h['dataUnits']),\n"
            "      t(h['dimUnits'][0]), h['sfA'][0], h['sfB'][0], h['topFullScale'], h['botFullScale'])\n"
            "recs, fs = pk.load(sys.argv[2])\n"
            "for r in recs:\n"
            "    if r.__class__.__name__ == 'WaveRecord':\n"
            "        h = r.wave['wave']['wave_header']\n"
            "        print('record', h['bname'].decode(), list(map(float, r.wave['wave']['wData'])))\n";
        return std::vector<std::uint8_t>(t.begin(), t.end());
    }());
    // Standard error is joined to the output, so a Python traceback appears in the failed
    // comparison below.
    const std::string out = kdtest::commandOutput("/usr/bin/python3 '" + script + "' '" + ibw + "' '" + pxp + "' 2>&1");
    // The samples 1.5, -2.25 and 3e6 are exact as 32-bit floats and so print without rounding
    // digits. The script prints the upper full-scale limit first, hence 1.0 before -1.0.
    EXPECT_EQ(out,
              "trace_1 [1.5, -2.25, 3000000.0] mV ms 0.1 2.0 1.0 -1.0\n"
              "record trace_1 [1.5, -2.25, 3000000.0]\n"
              "record second [-5.0, 7.0]\n");
}
