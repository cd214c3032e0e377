// Argus image files built from the file layout: channels and extra frames,
// frame times, both byte-order marks, refused data kinds, marks and comments,
// and counts that the file cannot hold.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "formats/vendor/SeqImageArgus.h"
#include "image/lut/ColorLut.h"
#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Describes one test file. The defaults give three 8-bit frames of 2 x 2 pixels in one channel,
// which the reader accepts. singleChannel, firstExtra, lastExtra and marks reach the file only
// when experiment is set, because they are stored in the experiment block.
struct ArgusSpec {
    // The reverse of TIFF, where "II" means little-endian: here "II" goes with big-endian numbers
    // and "MM" with little-endian ones.
    bool bigEndianNumbers = false;  // the "II" mark
    int bits = 8;
    int records = 3;
    int width = 2, height = 2;
    bool experiment = false;
    int singleChannel = 1, firstExtra = 0, lastExtra = 0;
    std::string kind = "Intensity";
    int compression = 0;
    std::string comment;
    std::uint32_t infoCount = 0;  // 0: the entries written
    // marks: (year, name); year 0 is a zero date
    std::vector<std::pair<int, std::string>> marks;
};

// Lays the file out in b_ and remembers where blocks start as offsets, not pointers, because
// growing the vector can move its storage. Numbers follow the byte-order mark, while pixels and
// the colour table are little-endian under both marks.
class ArgusWriter {
public:
    explicit ArgusWriter(const ArgusSpec& s) : s_(s), b_(1066, 0) {}

    // Appends to b_, so one writer serves for one call. The head starts as 1066 zero bytes, and a
    // field that is not set here stays zero.
    Bytes build()
    {
        b_[0] = s_.bigEndianNumbers ? 'I' : 'M';
        b_[1] = s_.bigEndianNumbers ? 'I' : 'M';
        std::memcpy(b_.data() + 2, "HPK", 4);
        n16(32, s_.records);
        n16(34, s_.width);
        n16(36, s_.height);
        n16(56, s_.bits);

        std::vector<std::array<std::uint32_t, 3>> entries;  // kind, offset, length
        if (!s_.comment.empty()) {
            entries.push_back({1, std::uint32_t(b_.size()), std::uint32_t(s_.comment.size())});
            b_.insert(b_.end(), s_.comment.begin(), s_.comment.end());
        }
        if (s_.experiment) {
            const std::size_t at = b_.size();
            entries.push_back({2, std::uint32_t(at), 644});
            b_.resize(at + 644, 0);
            n16(at, s_.singleChannel ? 0 : 1);
            n16(at + 2, s_.firstExtra);
            n16(at + 4, s_.lastExtra);
            // A mark's time and its name lie in two arrays with a step of 14 bytes. The times
            // start at 6 and the names at 146, which leaves room for ten marks. Names are copied
            // without a terminator; the zeros from the resize end those shorter than 14 bytes.
            for (std::size_t k = 0; k < s_.marks.size(); ++k) {
                time(at + 6 + 14 * k, s_.marks[k].first, 5, 0, 250);
                std::memcpy(b_.data() + at + 146 + 14 * k, s_.marks[k].second.c_str(), s_.marks[k].second.size());
            }
        }
        // the entries go where the head says: right after it at 1066
        Bytes table;
        // Inserting the table pushes the blocks back, so its length is added to their offsets.
        // With the comment "cell 3" and an experiment block, the offsets 1066 and 1072 become 1086
        // and 1092 behind a table of 20 bytes.
        for (auto& e : entries) {
            Bytes x(10, 0);
            kv::store16(x.data(), std::uint16_t(e[0]), little());
            kv::store32(x.data() + 2, e[1] + std::uint32_t(10 * entries.size()), little());
            kv::store32(x.data() + 6, e[2], little());
            table.insert(table.end(), x.begin(), x.end());
        }
        // Must happen before the kind, colour and frame blocks are appended, because their offsets
        // are written down without a shift.
        b_.insert(b_.begin() + 1066, table.begin(), table.end());
        kv::store32(b_.data() + 1058, s_.infoCount ? s_.infoCount : std::uint32_t(entries.size()), little());

        const std::size_t kindAt = b_.size();
        b_.resize(kindAt + 58, 0);
        std::memcpy(b_.data() + kindAt, s_.kind.data(), std::min<std::size_t>(s_.kind.size(), 42));
        n16(kindAt + 42, s_.compression);
        const std::size_t lutAt = b_.size();
        // Three planes of 256 values, one after the other. The planes differ so that a mixed-up
        // plane or byte order shows: entry 3 is 768, 100, 65532.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i)
                kv::appendLE16(b_, std::uint16_t(c == 0 ? i * 256 : c == 1 ? 100 : 65535 - i));
        kv::store32(b_.data() + 8, std::uint32_t(b_.size()), little());  // the frame table
        const std::size_t tableAt = b_.size();
        b_.resize(tableAt + 64 * std::size_t(s_.records), 0);
        const int pixelBytes = s_.width * s_.height * s_.bits / 8;
        // The 64-byte frame records point to one shared kind block and one shared colour table,
        // but to a time and pixels of their own. The record's fields are at 0 (kind), 4 (time), 8
        // (pixels) and 20 (colours).
        for (int r = 0; r < s_.records; ++r) {
            const std::size_t rec = tableAt + 64 * std::size_t(r);
            kv::store32(b_.data() + rec, std::uint32_t(kindAt), little());
            kv::store32(b_.data() + rec + 20, std::uint32_t(lutAt), little());
            const std::size_t timeAt = b_.size();
            b_.resize(timeAt + 14, 0);
            // Record r is r seconds and 10 r milliseconds after 09:01:00, so record 3 lies 3030 ms
            // after the first. From record 100 on the millisecond field exceeds 999.
            time(timeAt, 2024, 1 + r / 60, r % 60, 10 * r);
            kv::store32(b_.data() + rec + 4, std::uint32_t(timeAt), little());
            kv::store32(b_.data() + rec + 8, std::uint32_t(b_.size()), little());
            // The pixels of a frame share one value that names its record: r for 8 bits, 1000 + r
            // for 16. An 8-bit value wraps at 256.
            for (int i = 0; i < pixelBytes / (s_.bits / 8); ++i)
                s_.bits == 8 ? b_.push_back(std::uint8_t(r)) : kv::appendLE16(b_, std::uint16_t(1000 + r));
        }
        return b_;
    }

private:
    bool little() const { return !s_.bigEndianNumbers; }
    void n16(std::size_t at, int v) { kv::store16(b_.data() + at, std::uint16_t(v), little()); }
    // Seven 16-bit numbers, 14 bytes in total: year, month, day, hour, minute, second and
    // millisecond. Year 0 clears month and day too, but the time of day remains.
    void time(std::size_t at, int year, int minute, int second, int ms)
    {
        const int v[7] = {year, year ? 3 : 0, year ? 14 : 0, 9, minute, second, ms};
        for (int i = 0; i < 7; ++i)
            n16(at + 2 * i, v[i]);
    }
    ArgusSpec s_;
    Bytes b_;
};

std::string argusFile(const std::string& name, const ArgusSpec& s)
{
    const std::string p = kdtest::testPath(name + ".img");
    kdtest::writeFileBytes(p, ArgusWriter(s).build());
    return p;
}

// Reads the first pixel, which is enough to tell which record ended up at this frame and channel.
// For 8-bit files only.
int value8(BioImage& image, std::int64_t frame, int channel)
{
    return *static_cast<const std::uint8_t*>(image.frameData(frame, channel, 0, 0));
}

} // namespace

TEST(SeqImageArgus, SingleChannelSeriesWithTimesAndColourTable)
{
    ArgusSpec s;
    s.records = 4;
    SeqImageArgus image;
    ASSERT_EQ(image.readFile(argusFile("single_channel", s)), 0) << lastErrorMessage();
    EXPECT_EQ(image.dataId(), "single_cha");  // the file's name, cut to 10 characters
    // The first record's time, a local time without daylight saving, is the image's.
    std::tm first{};
    first.tm_year = 2024 - 1900;
    first.tm_mon = 2;
    first.tm_mday = 14;
    first.tm_hour = 9;
    first.tm_min = 1;
    first.tm_isdst = 0;
    EXPECT_EQ(image.exp_time, std::int32_t(std::mktime(&first)));
    EXPECT_EQ(image.frameCount(), 4);
    EXPECT_EQ(image.wavelengthCount, 1);
    EXPECT_EQ(image.sourceFormat, 9);
    EXPECT_EQ(image.formatName(), "Argus format");
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(value8(image, f, 0), f);
        EXPECT_EQ(*image.frameTimeEntry(f), 1010 * f);  // one second and 10 ms a record
    }
    ASSERT_EQ(image.ownLuts.size(), 1u);
    EXPECT_EQ(image.ownLuts[0]->name, "argus");
    const ColorLut::Entry e = image.ownLuts[0]->rgbU16(3);
    EXPECT_EQ(e.x, 768);
    EXPECT_EQ(e.y, 100);
    EXPECT_EQ(e.z, 65532);
}

// With two channels the records after the extra ones are taken in pairs. One extra and 200 paired
// records give 1 + 100 = 101 frames, and frame f from 1 on holds records 2f - 1 and 2f.
TEST(SeqImageArgus, RatioSeriesPutTheExtraFramesFirst)
{
    ArgusSpec first;
    first.experiment = true;
    first.singleChannel = 0;
    first.firstExtra = 1;
    first.records = 201;
    SeqImageArgus a;
    ASSERT_EQ(a.readFile(argusFile("first", first)), 0) << lastErrorMessage();
    EXPECT_EQ(a.wavelengthCount, 2);
    EXPECT_EQ(a.frameCount(), 101);
    EXPECT_EQ(value8(a, 0, 0), 0);
    EXPECT_EQ(value8(a, 1, 0), 1);
    EXPECT_EQ(value8(a, 1, 1), 2);
    EXPECT_EQ(value8(a, 100, 1), 200);

    // The last extra record moves up to frame 1 and takes over the time of frame 0. The pairs then
    // start at frame 2 with records 2f - 3 and 2f - 2, so frame 101 ends with record 200.
    ArgusSpec both = first;
    both.lastExtra = 1;
    both.records = 202;
    SeqImageArgus b;
    ASSERT_EQ(b.readFile(argusFile("both", both)), 0) << lastErrorMessage();
    EXPECT_EQ(b.frameCount(), 102);
    EXPECT_EQ(value8(b, 0, 0), 0);
    EXPECT_EQ(value8(b, 1, 0), 201 % 256);  // the last record
    EXPECT_EQ(*b.frameTimeEntry(1), *b.frameTimeEntry(0));
    EXPECT_EQ(value8(b, 2, 0), 1);
    EXPECT_EQ(value8(b, 2, 1), 2);
    EXPECT_EQ(value8(b, 101, 1), 200);
}

// A width of 3 would read as 768 in the wrong order, and colour entry 1 would give 1 instead of
// 256, so the test tells the two byte orders apart in one file.
TEST(SeqImageArgus, IIMarkedFileReadsNumbersBigEndianAndPixelsLittleEndian)
{
    ArgusSpec s;
    s.bigEndianNumbers = true;
    s.bits = 16;
    s.records = 2;
    s.width = 3;
    SeqImageArgus image;
    ASSERT_EQ(image.readFile(argusFile("ii", s)), 0) << lastErrorMessage();
    EXPECT_EQ(image.swapBytes, 1);
    EXPECT_EQ(image.pixelType_(), 2);
    EXPECT_EQ(image.sensorRect.s.x, 3);
    EXPECT_EQ(image.frameCount(), 2);
    EXPECT_EQ(kv::loadLE16(image.frameData(1, 0, 0, 0)), 1001);
    EXPECT_EQ(*image.frameTimeEntry(1), 1010);
    EXPECT_EQ(image.ownLuts[0]->rgbU16(1).x, 256);
}

// Status 266 comes with a message naming the unsupported feature; counts, depths and signatures
// that cannot be used give 256.
TEST(SeqImageArgus, OtherKindsCompressionAndLyingCountsAreRefused)
{
    ArgusSpec fluor;
    fluor.kind = "Fluorescence ratio";  // a name of more than 10 bytes, no NUL among them
    SeqImageArgus a;
    EXPECT_EQ(a.readFile(argusFile("kind", fluor)), 266);
    EXPECT_EQ(lastErrorMessage(), "'Fluorescen' format is not supported by the current version.");

    ArgusSpec packed;
    packed.compression = 1;
    SeqImageArgus b;
    EXPECT_EQ(b.readFile(argusFile("packed", packed)), 266);
    EXPECT_EQ(lastErrorMessage(), "Data is compressed, which is not supported by the current version.");

    struct Case {
        const char* name;
        ArgusSpec spec;
        int status;
    };
    ArgusSpec infos;
    // At 10 bytes an entry this count needs far more than the file holds, and the product does not
    // fit in 32 bits either.
    infos.infoCount = 0x7FFFFFFF;
    ArgusSpec depth;
    depth.bits = 12;
    ArgusSpec none;
    none.records = 0;
    const Case cases[] = {{"infos", infos, 256}, {"depth", depth, 256}, {"none", none, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeqImageArgus image;
        EXPECT_EQ(image.readFile(argusFile(c.name, c.spec)), c.status);
        EXPECT_FALSE(image.isLoaded());
    }

    // More records than the file holds.
    ArgusSpec many;
    many.records = 3;
    Bytes file = ArgusWriter(many).build();
    // Patched after building, so that the records written remain three. The default file has
    // little-endian numbers, which is why storeLE16 fits. A table of 60000 records would take
    // 3840000 bytes, and the file has 2906.
    kv::storeLE16(file.data() + 32, 60000);
    const std::string lying = kdtest::testPath("lying.img");
    kdtest::writeFileBytes(lying, file);
    SeqImageArgus c;
    EXPECT_EQ(c.readFile(lying), 256);

    Bytes notArgus = ArgusWriter(many).build();
    notArgus[3] = 'X';
    const std::string other = kdtest::testPath("other.img");
    kdtest::writeFileBytes(other, notArgus);
    SeqImageArgus d;
    EXPECT_EQ(d.readFile(other), 256);
}

// The times of the marks come first, then their names. The mark with the zero date adds neither,
// and the one without a name adds its time alone: 240.25 s after the first record, shown as 240.
TEST(SeqImageArgus, MarksAndCommentAreCutTo127Characters)
{
    ArgusSpec s;
    s.experiment = true;
    s.records = 2;
    s.comment = "cell 3";
    s.marks = {{2024, "stim"}, {0, "zero"}, {2024, ""}};
    SeqImageArgus image;
    ASSERT_EQ(image.readFile(argusFile("marks", s)), 0) << lastErrorMessage();
    // marks at 09:05:00.250 against the first record at 09:01:00.000
    EXPECT_EQ(std::string(image.comment), "cell 3 mark240sec mark240sec mk1(stim)");

    ArgusSpec longer;
    longer.comment = std::string(200, 'c');
    SeqImageArgus cut;
    ASSERT_EQ(cut.readFile(argusFile("long", longer)), 0);
    EXPECT_EQ(std::string(cut.comment), std::string(127, 'c'));
}

// Four records make two whole two-channel frames, so the last pixel byte belongs to a frame. The
// file has 3655 bytes, and the steps of 7 run from an empty file to 3654 bytes, a single byte
// short.
TEST(SeqImageArgus, EveryCutCopyIsRefused)
{
    ArgusSpec s;
    s.experiment = true;
    s.singleChannel = 0;
    s.records = 4;
    s.comment = "cut";
    const Bytes full = ArgusWriter(s).build();
    const std::string path = kdtest::testPath("cut.img");
    for (std::size_t n = 0; n < full.size(); n += 7) {
        SCOPED_TRACE(n);
        kdtest::writeFileBytes(path, Bytes(full.begin(), full.begin() + std::ptrdiff_t(n)));
        SeqImageArgus image;
        EXPECT_NE(image.readFile(path), 0);
    }
}

// A changed byte may be refused or accepted, so no status is demanded. Up to offset 1100 the bytes
// are changed one by one, which covers the head, the entry table and the start of the experiment
// block; after that one in 13 is. 0xFF and 0x7F push counts and offsets to large values.
TEST(SeqImageArgus, AnyHeaderOrTableByteChangedEndsCleanly)
{
    ArgusSpec s;
    s.experiment = true;
    s.singleChannel = 0;
    s.firstExtra = s.lastExtra = 1;
    s.records = 6;
    const Bytes full = ArgusWriter(s).build();
    const std::string path = kdtest::testPath("changed.img");
    for (std::size_t at = 0; at < full.size(); at += (at < 1100 ? 1 : 13)) {
        for (std::uint8_t v : {std::uint8_t(0xFF), std::uint8_t(0x7F)}) {
            Bytes b = full;
            b[at] = v;
            kdtest::writeFileBytes(path, b);
            SeqImageArgus image;
            const int status = image.readFile(path);
            if (status == 0)  // what opened has every frame it counts
                for (std::int64_t f = 0; f < image.frameCount(); ++f)
                    ASSERT_NE(image.frameData(f, 0, 0, 0), nullptr) << at;
        }
    }
}
