// The Tarn lab format: the .pic header and its comment, the simple image
// sequence, the .elc A/D record and the pairs of the two.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>

#include "formats/openFileDispatcher.h"
#include "formats/tests/tarnTestSupport.h"
#include "formats/vendor/vendorReaders.h"
#include "formats/vendor/TarnImage.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

// Stands in for the record's window: the override counts hide and show requests instead of passing
// them to the base class, so a test can tell how often closing touched the window.
struct WatchedTarnAd : TarnAd {
    int hidden = 0, shown = 0;
    void setVisible(bool show) override { ++(show ? shown : hidden); }
};

// Writes the picture to the test path and returns that path for the reader under test. It uses
// EXPECT because gtest's ASSERT macros need a function returning void; a failed write is therefore
// reported here, but the caller still gets the path and goes on.
std::string writePic(const std::string& name, const tarntest::Pic& pic)
{
    const std::string path = kdtest::testPath(name);
    EXPECT_TRUE(kdtest::writeFileBytes(path, pic.bytes()));
    return path;
}

} // namespace

TEST(TarnLabFormat, RecordIsNeverWrittenAndClosingOnlyHidesItsWindow)
{
    const std::string file = kdtest::testPath("cell.elc");
    // The filler bytes are compared again after all the save and load calls below, so a write by
    // any one of them would show up.
    const std::vector<std::uint8_t> bytes(300, 0x5A);
    ASSERT_TRUE(kdtest::writeFileBytes(file, bytes));
    WatchedTarnAd record;
    record.setFilePath(file);
    EXPECT_EQ(record.saveToDataFile(2), 256);
    EXPECT_EQ(record.saveToDataFile(1), 256);
    EXPECT_EQ(record.writeBackHeader(), 256);
    // The one call of this group that reports 0 rather than 256; the comparison of the file's
    // bytes shows that nothing was written here either.
    EXPECT_EQ(record.saveBackHeader(false), 0);
    EXPECT_EQ(record.loadRecord(1, 1, false), 256);
    EXPECT_EQ(kdtest::readFileBytes(file), bytes);

    // The two ways of closing together give two hide requests. The record has to stay loaded and
    // listed afterwards, which the checks below confirm.
    record.requestClose();
    record.closeOfflineRecord();
    EXPECT_EQ(record.hidden, 2);
    EXPECT_TRUE(record.canClose());
    EXPECT_TRUE(record.isRecordLoaded());
    EXPECT_STREQ(record.boardName(), "Tarn Lab");
    EXPECT_EQ(record.formatLabel(), "Tarn Lab");
    EXPECT_TRUE(record.deleteOnClose && record.isListed);
    EXPECT_EQ(record.option, 0);
}

TEST(TarnLabFormat, SimpleImageStartsAsAnEightBitSequenceOwningItsReference)
{
    TarnImageSimple image;
    EXPECT_EQ(image.pixelType_(), 1);
    // The owner is compared by address: the reference must point back at this very object, not at
    // another image of equal content.
    EXPECT_EQ(image.reference.owner, &image);
    EXPECT_EQ(image.flag, 0);
}

TEST(TarnLabFormat, CommentTokens)
{
    struct Case {
        const char* comment;
        int status;
        const char* name;
        int sweeps, interval, frameMs, shutterMs;
    };
    // Each row gives the comment, the expected status and the parsed fields. Sweeps and frame time
    // come out as at least 1: in "c* -3x*+7*abc*" the -3 becomes 1 sweep, +7 is read as 7, "abc"
    // gives a frame time of 1 ms, and the missing shutter delay stays 0. A comment starting with
    // '*' has an empty name, and its first number is still the sweep count.
    const Case cases[] = {
        {"cell1*4*10*50*200", 0, "cell1", 4, 10, 50, 200},
        {"*4*10*50*200", 0, "", 4, 10, 50, 200},
        {"**4***10*50*200", 0, "", 4, 10, 50, 200},           // runs of '*' are one separator
        {"*4*10*50*200*9", 0, "", 4, 10, 50, 200},            // without a name the fifth number is ignored
        {"cell1*4*10*50*200*9", 266, "cell1", 0, 0, 0, 0},    // six tokens
        {"cell1", 0, "cell1", 1, 0, 1, 0},                    // no numbers: one sweep, 1 ms frames
        {"c* -3x*+7*abc*", 0, "c", 1, 7, 1, 0},               // signs, blanks and text stop a number
        {"", 0, "", 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        tarntest::Pic pic;
        pic.comment = c.comment;
        const std::string path = writePic("tokens.pic", pic);
        TarnHeader h{};
        storePendingText("");
        EXPECT_EQ(TarnImageSimple::readHeader(&h, path), c.status);
        // A refused comment is checked by status and message alone; the name and zeros in its row
        // are not compared.
        if (c.status == 266) {
            EXPECT_EQ(lastErrorMessage(), "token in comment too much!");
            continue;
        }
        EXPECT_STREQ(h.name, c.name);
        EXPECT_EQ(h.sweepCount, c.sweeps);
        EXPECT_EQ(h.sweepIntervalSec, c.interval);
        EXPECT_EQ(h.frameIntervalMs, c.frameMs);
        EXPECT_EQ(h.shutterDelayMs, c.shutterMs);
    }

    // A name running through all 64 comment bytes keeps 63 of them.
    tarntest::Pic pic;
    pic.comment = std::string(64, 'n');
    TarnHeader h{};
    ASSERT_EQ(TarnImageSimple::readHeader(&h, writePic("long.pic", pic)), 0);
    // The 64th place of the name is needed for the terminating zero, without which building a
    // string from h.name would read on into the next field.
    EXPECT_EQ(std::string(h.name), std::string(63, 'n'));
}

TEST(TarnLabFormat, FramesShutterAndByteOrder)
{
    // The first row of members is what goes into the picture, the second what the header must hold
    // afterwards. Frame time and shutter delay travel in the comment, the row counts in fields of
    // their own.
    struct Case {
        int totalRows, rowsPerFrame, frameMs, shutterMs, frames;
        int status, frameCount, lines, shutterFrames, firstBaseline;
    };
    // Shutter frames are the delay divided by the frame time, rounded down: 200 / 50 = 4 and 100 /
    // 30 = 3. The cap on the first baseline frame is a quarter of the frame count and depends on
    // the run's length: 20 frames of 30 ms last 600 ms and are capped at 5, 8 frames of 50 ms last
    // 400 ms and are not. In the first row 1200 = 9 * 121 + 111, so the rows can't be divided and
    // form one frame.
    const Case cases[] = {
        {1200, 121, 50, 0, 0, 0, 1, 1200, 0, 2},    // not a multiple: one frame of all rows
        {121, 121, 50, 0, 0, 0, 1, 121, 0, 2},
        {160, 4, 50, 200, 0, 0, 40, 4, 4, 7},       // 2000 ms: cap 10, 7 stays
        {32, 4, 50, 200, 0, 0, 8, 4, 4, 7},         // 400 ms: no cap
        {80, 4, 50, 200, 0, 0, 20, 4, 4, 5},        // 1000 ms: lowered to 20 / 4
        {80, 4, 30, 100, 0, 0, 20, 4, 3, 5},        // max(4, 250 / 30 = 8), 600 ms: lowered to 5
        {40, 0, 50, 0, 0, 256, 0, 0, 0, 0},         // no rows per frame
        {32, 4, 1, INT32_MAX, 0, 0, 8, 4, INT32_MAX, INT32_MAX},  // the largest delay: no overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.totalRows << "/" << c.rowsPerFrame << " shutter " << c.shutterMs);
        tarntest::Pic pic;
        pic.comment = "x*1*0*" + std::to_string(c.frameMs) + "*" + std::to_string(c.shutterMs);
        pic.totalRows = c.totalRows;
        pic.rowsPerFrame = c.rowsPerFrame;
        pic.frames = 1;
        TarnHeader h{};
        ASSERT_EQ(TarnImageSimple::readHeader(&h, writePic("frames.pic", pic)), c.status);
        // A refused header ends the case here, as its fields are not meant to be used.
        if (c.status)
            continue;
        EXPECT_EQ(h.frameCount, c.frameCount);
        EXPECT_EQ(h.linesPerFrame, c.lines);
        EXPECT_EQ(h.shutterFrames, c.shutterFrames);
        EXPECT_EQ(h.firstBaselineFrame, c.firstBaseline);
    }

    // The same values are written in both byte orders and must read back alike, apart from the
    // gain code. Width, frame count and lines per frame are not set here, so the checks on them
    // rely on the defaults of tarntest::Pic.
    for (const bool little : {true, false}) {
        tarntest::Pic pic;
        pic.little = little;
        pic.originX = 16;
        pic.originY = 8;
        pic.binX = 2;
        pic.binY = 4;
        pic.gain = 10;
        // The bytes 0 and 1 read as 0 + 1 * 256 = 256 in little-endian order; following a
        // big-endian header they would give 1.
        pic.word104[0] = 0;
        pic.word104[1] = 1;
        TarnHeader h{};
        ASSERT_EQ(TarnImageSimple::readHeader(&h, writePic("order.pic", pic)), 0);
        EXPECT_EQ(h.littleEndian, little ? 1 : 0);
        EXPECT_EQ(h.originX, 16);
        EXPECT_EQ(h.originY, 8);
        EXPECT_EQ(h.width, 100);
        EXPECT_EQ(h.binX, 2);
        EXPECT_EQ(h.binY, 4);
        EXPECT_EQ(h.frameCount, 4);
        EXPECT_EQ(h.linesPerFrame, 4);
        EXPECT_EQ(h.word104, 256);  // little-endian in both orders
        // The gain code is taken over from little-endian files only; a big-endian one gives 0,
        // which leads readElcFile to a different scale.
        EXPECT_EQ(h.gainCode, little ? 10 : 0);
    }
}

TEST(TarnLabFormat, ShortFilesAreRefused)
{
    const std::vector<std::uint8_t> full = tarntest::Pic{}.bytes();
    TarnHeader h{};
    EXPECT_EQ(TarnImageSimple::readHeader(&h, kdtest::testPath("missing.pic")), 256);
    const std::string path = kdtest::testPath("short.pic");
    ASSERT_TRUE(kdtest::writeFileBytes(path, std::vector<std::uint8_t>(full.begin(), full.begin() + 100)));
    EXPECT_EQ(TarnImageSimple::readHeader(&h, path), 256);
    ASSERT_TRUE(kdtest::writeFileBytes(path, std::vector<std::uint8_t>(full.begin(), full.begin() + 160)));
    EXPECT_EQ(TarnImageSimple::readHeader(&h, path), 256);
    // The header is filled while reading, so a refused file can leave some fields set. Callers
    // must go by the status, not by whether a name is present.
    EXPECT_STREQ(h.name, "cell1");  // the comment was read before the file ran out
    EXPECT_EQ(h.frameIntervalMs, 50);
    EXPECT_EQ(TarnImageSimple::readHeader(nullptr, path), 256);
}

TEST(TarnLabFormat, ReadsFramesGeometryAndIdentity)
{
    tarntest::Pic pic;
    pic.comment = "cell1*3*10*50*200";
    pic.originX = 17;
    pic.originY = 9;
    pic.binX = 2;
    pic.binY = 2;
    pic.width = 90;
    pic.frames = 5;
    pic.rowsPerFrame = 4;
    // Every pixel depends on frame, column and row, so a mix-up of any of them changes the value
    // read. The single 0xFFFF is there to make the 32000 offset wrap.
    pic.value = [](int f, int x, int y) { return std::uint16_t(f == 2 && x == 3 && y == 1 ? 0xFFFF : f * 7 + x + y); };
    const std::string path = writePic("recording_0012.pic", pic);

    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw);
        TarnImageSimple image;
        ASSERT_EQ(image.readFile(path, raw), 0);
        // A new image starts with pixel type 1; loading must switch it to 2, and the frames are
        // read as 16-bit values below.
        EXPECT_EQ(image.pixelType_(), 2);
        EXPECT_EQ(image.frameCount(), 5);
        EXPECT_EQ(image.binning.x, 2);
        EXPECT_EQ(image.sensorRect.s.x, 384);
        EXPECT_EQ(image.sensorRect.s.y, 288);
        // Origins rounded down to the binning; one binned row more for the leading row.
        const rectT<int> r = image.subRect(0);
        // Worked through: 17 goes down to 16, and 16 / 2 = 8; 9 goes down to 8, 8 / 2 = 4, and the
        // leading row makes it 5. That row is not part of the picture, so 4 rows per frame leave a
        // height of 3.
        EXPECT_EQ(r.o.x, 8);
        EXPECT_EQ(r.o.y, 5);
        EXPECT_EQ(r.s.x, 90);
        EXPECT_EQ(r.s.y, 3);
        const auto* f2 = static_cast<const std::uint16_t*>(image.frameData(2, 0, 0, 0));
        ASSERT_NE(f2, nullptr);
        // A summed file's values are offset by 32000, wrapping; raw keeps them.
        EXPECT_EQ(f2[90 * 1 + 3], raw ? 65535 : 31999);
        EXPECT_EQ(f2[90 * 2 + 5], raw ? 21 : 32021);
        ASSERT_NE(image.frameTimeEntry(4), nullptr);
        // Frame times are in milliseconds from the first frame: 4 * 50 = 200.
        EXPECT_EQ(*image.frameTimeEntry(4), 200);
        EXPECT_STREQ(image.data_id, "recording_");
        EXPECT_STREQ(image.comment, "cell1");
        EXPECT_EQ(image.sourceType, raw ? 7 : 6);
        EXPECT_EQ(image.formatName(), "Tarn Lab format");
        EXPECT_STREQ(image.header.name, "cell1");
        EXPECT_EQ(image.header.sweepCount, 3);
    }
}

TEST(TarnLabFormat, InformationTextNamesSweepsAndShutter)
{
    for (const int sweeps : {1, 2}) {
        tarntest::Pic pic;
        pic.comment = "a*" + std::to_string(sweeps) + "*0*50*0";
        TarnImageSimple image;
        ASSERT_EQ(image.readFile(writePic("info.pic", pic), false), 0);
        MemoOutOptions newline;
        // Separator 3 puts the parts on lines of their own; without options, as in the last check
        // of this loop, they are joined by commas.
        newline.memoSeparator = 3;
        const std::string text = image.infoText(&newline);
        const std::string tail = sweeps == 1 ? "\n1 sweep (interval 0 sec)\nshutter interval 0 [ms]"
                                             : "\n2 sweeps (interval 0 sec)\nshutter interval 0 [ms]";
        // Must stop the test on failure: the sizes are unsigned, so a text shorter than the tail
        // would wrap the subtraction and make substr throw.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        const std::string plain = image.infoText(nullptr);
        EXPECT_NE(plain.find(",shutter interval 0 [ms]"), std::string::npos);
    }
}

TEST(TarnLabFormat, LyingHeadersAreRefusedBeforeAnythingIsAllocated)
{
    struct Case {
        const char* what;
        std::function<void(tarntest::Pic&)> edit;
        std::int64_t cutTo;  // bytes kept of the file, -1 all
        int status = 256;    // 260: the file ends before its frames
    };
    // Each row spoils one thing in an otherwise valid picture. 32000 rows of 4 claim 8000 frames;
    // 700 bytes can't hold even one default frame of 4 * 100 * 2 = 800; a frame of one row has
    // nothing left after its leading row; and 400 pixels exceed the sensor's 384.
    const Case cases[] = {
        {"more frames than the file holds", [](tarntest::Pic& p) { p.totalRows = 32000; p.rowsPerFrame = 4; }, -1, 260},
        {"a file cut short", [](tarntest::Pic&) {}, 700, 260},
        {"no pixels per row", [](tarntest::Pic& p) { p.width = 0; }, 400},
        {"negative pixels per row", [](tarntest::Pic& p) { p.width = -100; }, -1},
        {"rows per frame 0", [](tarntest::Pic& p) { p.rowsPerFrame = 0; p.totalRows = 16; }, -1},
        {"a frame of one row", [](tarntest::Pic& p) { p.rowsPerFrame = 1; p.totalRows = 1; }, -1},
        {"no binning", [](tarntest::Pic& p) { p.binX = 0; }, -1},
        {"wider than the sensor", [](tarntest::Pic& p) { p.width = 400; }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarntest::Pic pic;
        c.edit(pic);
        std::vector<std::uint8_t> bytes = pic.bytes();
        // The cut comes after the bytes are built, so the header still promises the full size.
        if (c.cutTo >= 0)
            bytes.resize(std::size_t(c.cutTo));
        const std::string path = kdtest::testPath("lying.pic");
        ASSERT_TRUE(kdtest::writeFileBytes(path, bytes));
        TarnImageSimple image;
        EXPECT_EQ(image.readFile(path, false), c.status);
        // A refused file must leave the image without frames, whichever check turned it down.
        EXPECT_EQ(image.frameData(0, 0, 0, 0), nullptr);
    }
    TarnImageSimple image;
    EXPECT_EQ(image.readFile(kdtest::testPath("nowhere.pic"), false), 256);
}

TEST(TarnLabFormat, ElcRecordChannelsTimingAndGains)
{
    // Two headers differing in byte order supply the gain for the same record: code 10 from the
    // little-endian one, 0 from the other. Both describe 40 frames of 50 ms, which is 2 s.
    tarntest::Pic pic;
    pic.comment = "r*1*0*50*0";
    pic.frames = 40;
    pic.gain = 10;
    TarnHeader little{};
    ASSERT_EQ(TarnImageSimple::readHeader(&little, writePic("gain.pic", pic)), 0);
    pic.little = false;
    TarnHeader big{};
    ASSERT_EQ(TarnImageSimple::readHeader(&big, writePic("gainbig.pic", pic)), 0);

    // One channel of 2000 samples, a marker word at the end: 2 s at 1 ms.
    std::vector<std::uint8_t> elc = tarntest::elcBytes(2001, [](std::int64_t i) { return std::int16_t(i % 300 - 100); });
    // Byte 4000 begins word 2000, the last one. It is the marker and must not be counted as a
    // sample, hence 2000 points from 2001 words. The first word is -100, which leaves the record
    // at one channel.
    elc[2 * 2000] = 0x40;
    const std::string path = kdtest::testPath("gain.elc");
    ASSERT_TRUE(kdtest::writeFileBytes(path, elc));
    {
        TarnAd record;
        ASSERT_EQ(readElcFile(record, path, little), 0);
        EXPECT_EQ(record.boardType, 5);
        EXPECT_EQ(record.channelCount, 1);
        EXPECT_EQ(record.points, 2000);
        EXPECT_NEAR(record.duration, 2.0, 1e-12);
        EXPECT_NEAR(record.samplingInterval(), 0.001, 1e-12);
        // Compared exactly, as 0.48828125 / 16 has an exact binary form; the scale for the other
        // header divides by 3.1623 and is rounded, so that check allows for it.
        EXPECT_EQ(record.channels[0].scale, 0.030517578125);
        EXPECT_EQ(record.rawChannel(0)[1999], std::int16_t(1999 % 300 - 100));
        // The samples run from 0 - 100 to 299 - 100, and the marker word takes no part in the
        // range.
        EXPECT_EQ(record.channels[0].minCount, -100);
        EXPECT_EQ(record.channels[0].maxCount, 199);
        EXPECT_STREQ(record.data_id, "gain");
        EXPECT_EQ(record.shownTo, record.duration);
    }
    {
        TarnAd record;
        ASSERT_EQ(readElcFile(record, path, big), 0);
        EXPECT_DOUBLE_EQ(record.channels[0].scale, 0.48828125 / 3.1623);
    }

    // A first word of 2: two channels; 20 002 bytes with the marker give
    // 10 000 points each, and the second channel runs past the file's end.
    std::vector<std::uint8_t> two = tarntest::elcBytes(10001, [](std::int64_t i) { return std::int16_t(i == 0 ? 2 : 5); });
    two[20000] = 0x40;
    const std::string twoPath = kdtest::testPath("two.elc");
    ASSERT_TRUE(kdtest::writeFileBytes(twoPath, two));
    TarnAd record;
    // Two channels of 10 000 two-byte points need 40 000 bytes, but the file has 20 002. The
    // channel and point counts stay set after the refusal, so hasNoData() is what tells that no
    // samples were loaded.
    EXPECT_EQ(readElcFile(record, twoPath, little), 260);
    EXPECT_EQ(record.channelCount, 2);
    EXPECT_EQ(record.points, 10000);
    EXPECT_TRUE(record.hasNoData());
    EXPECT_EQ(readElcFile(record, kdtest::testPath("none.elc"), little), 256);
}

TEST(TarnLabFormat, PairsOfPicAndElc)
{
    const std::string dir = kdtest::testPath("pairs");
    std::filesystem::create_directories(dir);
    // All files get the same filler, so pairKind can only tell them apart by name and by which
    // files exist.
    const std::vector<std::uint8_t> some(200, 1);
    for (const char* name : {"run12.PIC", "run12.elc", "run13.pic", "run14.pic", "run14.elc"})
        ASSERT_TRUE(kdtest::writeFileBytes(dir + "/" + name, some));
    // Kind 0 covers what is not taken as a picture of this format: the upper-case extension even
    // with an .elc beside it, a file that does not exist, and a directory. Kind 1 is a .pic alone,
    // kind 2 one with its .elc.
    EXPECT_EQ(TarnImage::pairKind(dir + "/run12.PIC"), 0);
    EXPECT_EQ(TarnImage::pairKind(dir + "/run13.pic"), 1);
    EXPECT_EQ(TarnImage::pairKind(dir + "/run14.pic"), 2);
    EXPECT_EQ(TarnImage::pairKind(dir + "/run15.pic"), 0);
    EXPECT_EQ(TarnImage::pairKind(dir), 0);
    std::string path = dir + "/run14.pic";
    // The path is changed in place. A second call finds no .pic ending to replace, reports 256 and
    // must leave the path as it is.
    EXPECT_EQ(TarnImage::elcUrlOf(path), 0);
    EXPECT_EQ(path, dir + "/run14.elc");
    EXPECT_EQ(TarnImage::elcUrlOf(path), 256);
    EXPECT_EQ(path, dir + "/run14.elc");
}

TEST(TarnLabFormat, TheDispatcherTellsTarnRecordingsFromBioradImages)
{
    installVendorFormatReaders();
    // Kept before fallbackOpen is cleared, because the host is shared state that outlives this
    // test. With no fallback, a successful open has to come from the installed readers.
    kdtest::KeptValue<DispatcherHost> keptHost(dispatcherHost());
    dispatcherHost().fallbackOpen = nullptr;
    const std::string path = writePic("dispatched.pic", tarntest::Pic{});
    std::unique_ptr<BioImage> slot;
    PacketLocation location(path);
    ASSERT_EQ(openFileDispatcher(location, &slot, true, nullptr, true), 0) << lastErrorMessage();
    // Without its .elc a .pic is a full-frame image, read as it is.
    auto* tarn = dynamic_cast<TarnImageSimple*>(slot.get());
    ASSERT_NE(tarn, nullptr);
    EXPECT_EQ(tarn->frameCount(), 4);

    // With it, the run's fluorescence change, its record beside it.
    ASSERT_TRUE(kdtest::writeFileBytes(kdtest::testPath("dispatched.elc"), std::vector<std::uint8_t>(800, 0)));
    // Emptied before the same location is opened again, so the next cast can't find the image of
    // the first open.
    slot.reset();
    ASSERT_EQ(openFileDispatcher(location, &slot, true, nullptr, true), 0) << lastErrorMessage();
    auto* run = dynamic_cast<TarnImage*>(slot.get());
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->pixelType_(), kPixelFloat);
    ASSERT_NE(run->elcRecord, nullptr);
    // 800 bytes are 400 two-byte samples. The last word is zero and no marker, so it counts as a
    // sample, unlike the end of gain.elc.
    EXPECT_EQ(run->elcRecord->points, 400);

    // The Bio-Rad file id at byte 54 sends the file to the Bio-Rad reader.
    std::vector<std::uint8_t> biorad = tarntest::Pic{}.bytes();
    // Changed in the finished bytes, so the file differs from a readable Tarn picture in this one
    // word only.
    kv::storeLE16(biorad.data() + 54, 12345);
    const std::string bioradPath = kdtest::testPath("biorad.pic");
    ASSERT_TRUE(kdtest::writeFileBytes(bioradPath, biorad));
    slot.reset();
    PacketLocation other(bioradPath);
    // The status is not looked at, since the test is only about which reader gets the file: an
    // empty slot passes as well as an image of another type.
    openFileDispatcher(other, &slot, true, nullptr, true);
    EXPECT_EQ(dynamic_cast<TarnImageSimple*>(slot.get()), nullptr);
}
