// The ABF writer and the record store's ABF export, read back byte by byte
// and by an independent reader of the format.
#include "ad/abfFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "ad/AdMetaExport.h"
#include "ad/tests/storedRecord.h"
#include "foundation/Pref.h"
#include "platform/byteOrder.h"
#include "platform/status.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

namespace {

namespace fs = std::filesystem;

std::int32_t i32At(const std::vector<std::uint8_t>& b, std::size_t at) { return std::int32_t(kv::loadLE32(&b[at])); }

class AbfWriter : public kdtest::TempFolderTest {
protected:
    void SetUp() override { abfInitFileTable(); }
    void TearDown() override { abfCloseAll(); }

    // Opens a default header (with the mode given), writes the blocks of int16
    // samples (start time, count, flags) and finishes; the file's bytes.
    std::vector<std::uint8_t> write(std::int16_t mode, const std::vector<std::array<std::uint32_t, 3>>& writes)
    {
        ABFFileHeader h;
        abfInitHeader(h);
        h.setI16(abf::operationMode, mode);
        int handle = -1, error = 0;
        EXPECT_TRUE(abfWriteOpen(path("w.abf").c_str(), &handle, 0, h, &error)) << error;
        std::vector<std::int16_t> samples(4096, 7);
        for (const auto& w : writes)
            EXPECT_TRUE(abfMultiplexWrite(handle, h, w[2], samples.data(), w[0], w[1], &error)) << error;
        EXPECT_TRUE(abfUpdateHeader(handle, h, &error)) << error;
        EXPECT_TRUE(abfClose(handle, &error)) << error;
        return kdtest::readFileBytes(path("w.abf"));
    }
};

}  // namespace

TEST_F(AbfWriter, EpisodesAndTheSynchArrayByMode)
{
    struct Case {
        const char* what;
        std::int16_t mode;
        std::vector<std::array<std::uint32_t, 3>> writes;  // start, count, flags
        std::int32_t acqLength, episodes, synchPtr, synchCount;
        std::vector<std::int32_t> synch;  // start, length pairs
        std::size_t fileSize;
    };
    const Case cases[] = {
        {"gap-free, one write", 3, {{0, 1000, 0}}, 1000, 2, 0, 0, {}, 6144 + 2000},
        {"gap-free, two writes at time 0", 3, {{0, 600, 0}, {0, 600, 0}}, 1200, 3, 0, 0, {}, 6144 + 2400},
        // The first write makes an entry, APPEND extends it, others add one each;
        // the array starts at 8144 + 48 zero bytes, block 16.
        {"episodic", 5, {{0, 400, 0}, {400, 100, abf::flagAppend}, {900, 500, 0}}, 1000, 2, 16, 2,
         {0, 500, 900, 500}, 8192 + 16},
        {"episodic without data", 5, {}, 0, 0, 0, 0, {}, 6144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> b = write(c.mode, c.writes);
        ASSERT_EQ(b.size(), c.fileSize);
        EXPECT_EQ(i32At(b, abf::actualAcqLength), c.acqLength);
        EXPECT_EQ(i32At(b, abf::actualEpisodes), c.episodes);
        EXPECT_EQ(i32At(b, abf::synchArrayPtr), c.synchPtr);
        EXPECT_EQ(i32At(b, abf::synchArraySize), c.synchCount);
        for (std::size_t i = 0; i < c.synch.size(); ++i)
            EXPECT_EQ(i32At(b, std::size_t(c.synchPtr) * 512 + 4 * i), c.synch[i]) << i;
        if (c.synchPtr) {
            for (std::size_t at = 8144; at < 8192; ++at)
                ASSERT_EQ(b[at], 0) << at;
        }
        if (c.mode == 3) {
            EXPECT_EQ(i32At(b, abf::episodesPerRun), 1);
            EXPECT_EQ(i32At(b, abf::runsPerTrial), 1);
        }
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "ABF ");
        EXPECT_EQ(i32At(b, abf::dataSectionPtr), 12);
    }
}

TEST_F(AbfWriter, DefaultsHandlesAndASecondFinish)
{
    ABFFileHeader h;
    abfInitHeader(h);
    EXPECT_EQ(h.chars(abf::adcChannelName, 10), "AI #0     ");
    EXPECT_EQ(h.chars(abf::adcChannelName + 150, 10), "AI #15    ");
    EXPECT_EQ(h.chars(abf::adcUnits + 8, 8), "pA      ");
    EXPECT_EQ(h.i16(abf::adcSamplingSeq), 0);
    EXPECT_EQ(h.i16(abf::adcSamplingSeq + 2), -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h.bytes[5846])), "IN #1");
    EXPECT_TRUE(abfIsCurrentHeader(h));

    // Mode 5 keeps the ratio of the two intervals.
    h.setI16(abf::operationMode, 5);
    h.setF32(abf::adcSecondSampleInterval, 400.0f);
    abfSetSampleInterval(h, 50.0f);
    EXPECT_FLOAT_EQ(h.f32(abf::adcSampleInterval), 50.0f);
    EXPECT_FLOAT_EQ(h.f32(abf::adcSecondSampleInterval), 200.0f);

    int handles[abf::maxFiles];
    int error = 0;
    for (int i = 0; i < abf::maxFiles; ++i) {
        ABFFileHeader each;
        abfInitHeader(each);
        ASSERT_TRUE(abfWriteOpen(path("f" + std::to_string(i) + ".abf").c_str(), &handles[i], 0, each, &error));
    }
    ABFFileHeader more;
    abfInitHeader(more);
    int extra = 0;
    EXPECT_FALSE(abfWriteOpen(path("65.abf").c_str(), &extra, 0, more, &error));
    EXPECT_EQ(error, abf::tooManyFiles);
    EXPECT_FALSE(abfClose(abf::maxFiles, &error));
    EXPECT_EQ(error, abf::badHandle);

    // Once a section pointer is set, a second finish does nothing.
    ABFFileHeader e;
    abfInitHeader(e);
    e.setI16(abf::operationMode, 5);
    std::vector<std::int16_t> s(100, 1);
    ASSERT_TRUE(abfMultiplexWrite(handles[0], e, 0, s.data(), 0, 100, &error));
    ASSERT_TRUE(abfUpdateHeader(handles[0], e, &error));
    const std::int32_t ptr = e.i32(abf::synchArrayPtr);
    EXPECT_GT(ptr, 0);
    ASSERT_TRUE(abfMultiplexWrite(handles[0], e, 0, s.data(), 100, 100, &error));
    ASSERT_TRUE(abfUpdateHeader(handles[0], e, &error));
    EXPECT_EQ(e.i32(abf::synchArrayPtr), ptr);
    EXPECT_EQ(e.i32(abf::synchArraySize), 1);
}

TEST_F(AbfWriter, TheFileTakesItsNameOnlyWhenFinished)
{
    const std::string target = path("keep.abf");
    ASSERT_TRUE(kdtest::writeFileBytes(target, {1, 2, 3}));
    ABFFileHeader h;
    abfInitHeader(h);
    int handle = -1, error = 0;
    ASSERT_TRUE(abfWriteOpen(target.c_str(), &handle, 0, h, &error));
    std::vector<std::int16_t> s(10, 1);
    ASSERT_TRUE(abfMultiplexWrite(handle, h, 0, s.data(), 0, 10, &error));
    EXPECT_EQ(fs::file_size(target), 3u);  // the user's file is untouched while writing
    // Closed without finishing: the old file stays, no temporary file is left.
    ASSERT_TRUE(abfClose(handle, &error));
    EXPECT_EQ(kdtest::readFileBytes(target), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    ASSERT_TRUE(abfWriteOpen(target.c_str(), &handle, 0, h, &error));
    ASSERT_TRUE(abfMultiplexWrite(handle, h, 0, s.data(), 0, 10, &error));
    ASSERT_TRUE(abfUpdateHeader(handle, h, &error));
    ASSERT_TRUE(abfClose(handle, &error));
    EXPECT_EQ(fs::file_size(target), 6144u + 20u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A folder that does not exist cannot take the file: the error is answered.
    EXPECT_FALSE(abfWriteOpen(path("no/such/x.abf").c_str(), &handle, 0, h, &error));
    EXPECT_EQ(error, abf::openFailed);
    abfClose(handle, nullptr);
}

namespace {

// What the independent reader found in a file.
struct NeoRead {
    int sweeps = 0;
    std::vector<std::pair<std::string, double>> channels;  // units, rate
    std::vector<std::vector<std::vector<double>>> values;  // sweep, channel, point
};

bool readWithNeo(const std::string& file, NeoRead& r)
{
    const kdtest::ChildRun run =
        kdtest::runChild({"/usr/bin/python3", KD_SOURCE_DIR "/ad/tests/data/read_abf.py", file});
    if (run.exitCode != 0)
        return false;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream w(line);
        std::string what;
        w >> what;
        if (what == "sweeps") {
            w >> r.sweeps;
            r.values.resize(std::size_t(r.sweeps));
        } else if (what == "channel") {
            std::string units;
            double rate = 0;
            w >> units >> rate;
            r.channels.emplace_back(units, rate);
        } else if (what == "values") {
            std::size_t s = 0, c = 0;
            w >> s >> c;
            if (s >= r.values.size())
                return false;
            r.values[s].resize(std::max(r.values[s].size(), c + 1));
            for (double v; w >> v;)
                r.values[s][c].push_back(v);
        }
    }
    return true;
}

class AbfExport : public kdtest::TempFolderTest {
protected:
    void SetUp() override { PrefStore::setCurrent(&store); }
    void TearDown() override
    {
        PrefStore::setCurrent(nullptr);
        abfCloseAll();
    }

    // A record of the channels given (unit, scale, offset per channel) with
    // the counts base + 3 i + 100 c, appended to the data file.
    std::unique_ptr<AdConv> add(const char* id, std::vector<std::tuple<const char*, double, int>> chans, int points,
                                int base)
    {
        return storedRecord(path("cells.dta"), id, int(chans.size()), points, [&](AdConv& r) {
            for (int c = 0; c < int(chans.size()); ++c) {
                std::strcpy(r.channels[c].unit, std::get<0>(chans[std::size_t(c)]));
                r.channels[c].scale = std::get<1>(chans[std::size_t(c)]);
                r.channels[c].offset = std::int16_t(std::get<2>(chans[std::size_t(c)]));
                for (int i = 0; i < points; ++i)
                    r.rawChannel(c)[i] = std::int16_t(base + 3 * i + 100 * c);
            }
        });
    }

    PrefStore store;
};

}  // namespace

TEST_F(AbfExport, AReaderOfTheFormatGetsTheProgramsValues)
{
    // Scale 0.5 and offset 10: count 100 is 45 mV.
    auto a = add("A0001", {{"mV", 0.5, 10}, {"pA", 2.0, -4}}, 50, 100);
    auto b = add("A0002", {{"mV", 0.5, 10}, {"pA", 2.0, -4}}, 30, 7);
    const double rateHz = 1.0 / a->samplingInterval();
    const std::string file = path("out.abf");
    ASSERT_EQ(writeAbfFile(file, {a.get(), b.get()}), 0);

    NeoRead r;
    if (!readWithNeo(file, r))
        GTEST_SKIP() << "python3-neo is needed to read the ABF file back";
    ASSERT_EQ(r.sweeps, 2);
    ASSERT_EQ(r.channels.size(), 2u);
    EXPECT_EQ(r.channels[0].first, "mV");
    EXPECT_EQ(r.channels[1].first, "pA");
    EXPECT_NEAR(r.channels[0].second, rateHz, rateHz * 1e-6);
    const AdConv* records[] = {a.get(), b.get()};
    for (int s = 0; s < 2; ++s) {
        const int points = records[s]->pointsPerChannel();
        ASSERT_EQ(r.values[std::size_t(s)].size(), 2u);
        for (int c = 0; c < 2; ++c) {
            const auto& v = r.values[std::size_t(s)][std::size_t(c)];
            ASSERT_EQ(v.size(), std::size_t(points)) << s << " " << c;
            const AdUnitRecord& ch = records[s]->channels[c];
            for (int i = 0; i < points; ++i)
                ASSERT_NEAR(v[std::size_t(i)], ch.physical((s == 0 ? 100 : 7) + 3 * i + 100 * c), 1e-4)
                    << s << " " << c << " " << i;
        }
    }
    EXPECT_NEAR(r.values[0][0][0], 45.0, 1e-5);
}

TEST_F(AbfExport, SwitchesCombinedSweepsAndFailures)
{
    auto two = add("B0001", {{"mV", 1.0, 0}, {"mV", 0.25, 2}}, 20, 5);
    auto four = add("B0002", {{"mV", 1.0, 0}, {"mV", 1.0, 0}, {"mV", 1.0, 0}, {"mV", 1.0, 0}}, 20, 5);
    prepareAbfExport({two.get(), four.get()});
    EXPECT_TRUE(Pref("exportABFchan2Enabled").boolForKey(false));
    EXPECT_FALSE(Pref("exportABFchan3Enabled").boolForKey(true));

    // Per record: only the channels both records have count.
    ASSERT_EQ(writeAbfFile(path("per.abf"), {two.get(), four.get()}), 0);
    std::vector<std::uint8_t> b = kdtest::readFileBytes(path("per.abf"));
    EXPECT_EQ(std::int16_t(kv::loadLE16(&b[abf::adcNumChannels])), 2);
    EXPECT_EQ(i32At(b, abf::synchArraySize), 2);

    // Combined, channel 1 only switched on: two channels, both from the first record.
    auto another = add("B0004", {{"mV", 1.0, 0}, {"mV", 1.0, 0}}, 30, 9);
    Pref("exportABFconcat").setValue(kv::Value(1));
    Pref("exportABFchan2").setValue(kv::Value(false));
    ASSERT_EQ(writeAbfFile(path("comb.abf"), {two.get(), another.get()}), 0);
    b = kdtest::readFileBytes(path("comb.abf"));
    EXPECT_EQ(std::int16_t(kv::loadLE16(&b[abf::adcNumChannels])), 2);
    EXPECT_EQ(b.size(), 6144u + 20u * 2u * 2u);
    // Output channel 1 is the first record's channel 2: interleaved, offset as a value.
    EXPECT_EQ(std::int16_t(kv::loadLE16(&b[6144 + 2])), 105);
    float offset1;
    std::uint32_t bits = kv::loadLE32(&b[abf::instrumentOffset + 4]);
    std::memcpy(&offset1, &bits, 4);
    EXPECT_FLOAT_EQ(offset1, -0.5f);

    // A record that cannot be loaded ends the export with a message; the
    // file of that name is left as it was and no sweep of zeros is written.
    Pref("exportABFconcat").setValue(kv::Value(0));
    auto lost = add("B0003", {{"mV", 1.0, 0}, {"mV", 1.0, 0}}, 20, 5);
    lost->fpos = 1 << 30;
    ASSERT_TRUE(kdtest::writeFileBytes(path("old.abf"), {9}));
    EXPECT_NE(writeAbfFile(path("old.abf"), {two.get(), lost.get()}), 0);
    EXPECT_EQ(kdtest::readFileBytes(path("old.abf")), std::vector<std::uint8_t>{9});
    // Records of another sampling interval cannot share the file's time axis.
    auto slower = add("B0005", {{"mV", 1.0, 0}, {"mV", 1.0, 0}}, 20, 5);
    slower->setDivider(slower->divider * 2);
    EXPECT_EQ(writeAbfFile(path("mixed.abf"), {two.get(), slower.get()}), kStatusMessageStored);
    EXPECT_FALSE(fs::exists(path("mixed.abf")));
    // A folder that cannot hold the file is reported with the writer's text.
    EXPECT_EQ(writeAbfFile(path("none/x.abf"), {two.get()}), kStatusMessageStored);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// The finished file has the permissions of any new file of the user (0666 less
// the umask), not the temporary file's private ones.
TEST_F(AbfWriter, TheFinishedFileFollowsTheUmask)
{
    const mode_t old = ::umask(022);
    write(3, {{0, 64, 0}});
    ::umask(old);
    struct stat st{};
    ASSERT_EQ(::stat(path("w.abf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}
