/*
 * Writes small data files record by record, then opens, reloads, lists and steps through them with
 * other image objects. Most tests start from twoRecords, whose two records differ in frame count,
 * zoom and display range, so a value read back tells which record it came from. The settings kept
 * across a reload are chosen by static members of BioImage, which outlive a test and are therefore
 * reset in TearDown. One test needs no file and sets size fields directly to check the arithmetic
 * at the 64-bit limit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "element/tests/ElOpTestSupport.h"
#include "image/document/BioImage.h"
#include "image/document/ImageOptions.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/dispatch.h"
#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"

namespace {

class Reload : public TempFolder {
protected:
    // The keep settings are static and would carry over into the next test. Work waiting in the
    // main queue is run while the folder still exists, since the base TearDown comes last.
    void TearDown() override
    {
        BioImage::globalKeepOnReload = false;
        BioImage::globalKeepOptions = 0;
        kv::dispatch::drainMainQueue();
        TempFolder::TearDown();
    }
    // Two records: 3 frames shown at zoom 100 and 6 frames at zoom 200, with their own ranges.
    std::string twoRecords(const std::string& name)
    {
        const std::string p = path(name);
        touch(p);
        // Saving a fresh image to the same path twice adds a second record and does not replace
        // the first.
        for (int k = 0; k < 2; ++k) {
            BioImage im(1);
            EXPECT_EQ(im.setupFormat({1, 1}, 2, 16, 16, 1, k ? 6 : 3, 1), 0);
            im.exp_time = 1700000000 + k;
            im.dataIdString(k ? "REC___0002" : "REC___0001", false);
            im.zoomPercent = k ? 200 : 100;
            im.displayRanges[0].setDisplayRange(k ? 50 : 10, k ? 500 : 100);
            im.currentFrame = k ? 0 : 2;
            im.setFilePath(p);
            EXPECT_EQ(im.saveToDataFile(2), 0);
        }
        return p;
    }
};

} // namespace

TEST_F(Reload, OpensByTypeOrExtension)
{
    const std::string p = twoRecords("upper.DTF");
    ElOpInfo at;
    at.file = ElOpFile(p);
    at.value = 0;
    BioImage im(1);
    ASSERT_EQ(im.openDataFile(at, true, false), 0);
    EXPECT_EQ(im.frameCount(), 3);
    EXPECT_EQ(im.title, "upper.DTF");
    // The same bytes under another extension are refused with 270, so valid contents alone do not
    // open a file.
    const std::string tif = path("image.tif");
    std::filesystem::copy_file(p, tif);
    at.file = ElOpFile(tif);
    BioImage other(1);
    EXPECT_EQ(other.openDataFile(at, true, false), 270);
}

TEST_F(Reload, KeptDisplayRangeSurvivesTheNextRecord)
{
    const std::string p = twoRecords("two.dts");
    ElOpInfo at;
    at.file = ElOpFile(p);
    at.value = 0;
    BioImage im(1);
    ASSERT_EQ(im.openDataFile(at, true, false), 0);
    EXPECT_EQ(im.currentFrame, 2);
    // 7 to 70 matches neither record (10 to 100 and 50 to 500), so finding it after the reload
    // proves it was kept.
    im.displayRanges[0].setDisplayRange(7, 70);
    BioImage::globalKeepOnReload = true;
    BioImage::globalKeepOptions = ImageOptions::bitKeepDisplayRange;
    // The second argument is the step in records: 1 goes from the first record to the second, and
    // -1 below goes back.
    ASSERT_EQ(im.reloadFromFile(1, 1, 1, 0), 0);
    EXPECT_EQ(im.frameCount(), 6);
    EXPECT_EQ(im.zoomPercent, 200); // the new record's other settings
    EXPECT_EQ(im.displayRanges[0].dispMin, 7);
    EXPECT_EQ(im.displayRanges[0].dispMax, 70);
    EXPECT_TRUE(im.saveBackHeaderNeeded_);

    // Without keeping, the record's own ranges; a frame beyond the count shows frame 0.
    BioImage::globalKeepOnReload = false;
    // Frame 5 is the last of the six shown now, but lies outside the three of the record about to
    // load.
    im.currentFrame = 5;
    ASSERT_EQ(im.reloadFromFile(1, -1, 1, 0), 0);
    EXPECT_EQ(im.frameCount(), 3);
    EXPECT_EQ(im.displayRanges[0].dispMin, 10);
    EXPECT_LT(im.currentFrame, 3);

    // A failed reload that keeps settings stays on its record.
    const std::int64_t before = im.fpos;
    // Five records on from the first is past the end of a file with two.
    EXPECT_NE(im.reloadFromFile(1, 5, 1, 0), 0);
    EXPECT_EQ(im.fpos, before);
}

TEST_F(Reload, BrowserSummaryDescribesEachRecord)
{
    const std::string p = twoRecords("browse.dts");
    BioImage im(1);
    im.setFilePath(p);
    ASSERT_EQ(im.rebuildSegmentList(), 0);
    ASSERT_EQ(im.segmentList().size(), 2u);
    const std::vector<std::uint8_t>& b = im.segmentList()[1]->bytes;
    // A summary is a head of 56 bytes and 8 bytes for each frame: 56 + 8 * 6 = 104.
    ASSERT_EQ(b.size(), 56u + 8 * 6);
    std::int64_t v;
    std::memcpy(&v, b.data(), 8);
    EXPECT_EQ(v, 6);
    std::memcpy(&v, b.data() + 8, 8);
    EXPECT_EQ(v, 1);
    std::memcpy(&v, b.data() + 24, 8);
    EXPECT_EQ(v, 1);
    float t;
    // The second half of the sixth frame's entry, at 56 + 40 + 4 = 100, which is the last float of
    // the 104 bytes.
    std::memcpy(&t, b.data() + 56 + 8 * 5 + 4, 4);
    EXPECT_EQ(t, -1.0f);

    // A record header that cannot be read describes the image itself.
    std::uint8_t broken[1024] = {};
    ElOp::SeglistRec entry;
    // Four frames and two channels occur in neither record of the file, so these numbers can only
    // come from the image itself.
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 4, 4, 2, 4, 1), 0);
    im.describeForBrowser(entry, ElOpInfo(&im), broken);
    std::memcpy(&v, entry.bytes.data(), 8);
    EXPECT_EQ(v, 4);
    std::memcpy(&v, entry.bytes.data() + 8, 8);
    EXPECT_EQ(v, 2);

    // The duration is the last frame's time in seconds; the linked A/D record's id follows the flags.
    for (int f = 0; f < 4; ++f)
        *im.frameTimeEntry(f) = 500 * f;
    // Copies the ten characters without a terminator. They must reappear at bytes 43 to 52 of the
    // entry, after three flag bytes that start at 40.
    std::memcpy(im.linkedAdId_, "AD00000012", 10);
    im.describeForBrowser(entry, ElOpInfo(&im), broken);
    ASSERT_GE(entry.bytes.size(), 56u);
    double duration;
    std::memcpy(&duration, entry.bytes.data() + 32, 8);
    EXPECT_EQ(duration, 1.5);
    // Both strings get an explicit length of 16, because the expected bytes begin with zeros and
    // would otherwise end there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.bytes.data()) + 40, 16),
              std::string("\0\0\0AD00000012\0\0\0", 16));
}

TEST_F(Reload, ARecordClaimingMoreFramesThanItHoldsGetsNoPerFrameEntries)
{
    const std::string p = twoRecords("lying.dts");
    std::vector<std::uint8_t> bytes = kdtest::readFileBytes(p);
    // The frame count of the first record: 3, at 198 bytes into its image header.
    constexpr std::size_t at = 156 + 198;
    ASSERT_GT(bytes.size(), at + 4);
    // The file may be in either byte order. Whichever reading gives 3 is the one used to write the
    // claimed count back.
    const bool little = kv::loadLE32(bytes.data() + at) == 3;
    ASSERT_TRUE(little || kv::loadBE32(bytes.data() + at) == 3);
    for (const std::uint32_t claimed : {std::uint32_t(600000), std::uint32_t(0x7FFFFFFF)}) {
        SCOPED_TRACE(claimed);
        if (little)
            kv::storeLE32(bytes.data() + at, claimed);
        else
            kv::storeBE32(bytes.data() + at, claimed);
        ASSERT_TRUE(kdtest::writeFileBytes(p, bytes));
        BioImage im(1);
        im.setFilePath(p);
        ASSERT_EQ(im.rebuildSegmentList(), 0);
        ASSERT_EQ(im.segmentList().size(), 2u);
        const std::vector<std::uint8_t>& b = im.segmentList()[0]->bytes;
        ASSERT_EQ(b.size(), 56u);  // the summary head alone
        // The head still reports the count as the record states it; only the entries per frame are
        // left out.
        EXPECT_EQ(kv::loadLE64(b.data()), claimed);
        EXPECT_EQ(im.segmentList()[1]->bytes.size(), 56u + 8 * 6);  // the next record is whole
    }
}

TEST(BioImageSizes, HeaderSizesBeyondSixtyThreeBitsAreAnsweredAsTooLarge)
{
    constexpr std::int64_t tooLarge = std::numeric_limits<std::int64_t>::max();
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 4, 4, 1, 2, 1), 0);
    EXPECT_EQ(im.pixelsForFrames(2), 32);
    // The fields are set directly, with no allocation, so sizes far beyond real memory can be
    // tried.
    im.fixedPixelCount = std::int64_t(1) << 40;
    im.planeCount = 30000;
    im.wavelengthCount = 7;
    im.frameCount_ = 2000000000;
    // 210000 * 2^40 is about 2.3 * 10^17 and still fits below 2^63, which is about 9.2 * 10^18.
    EXPECT_EQ(im.pixelsForFrames(1), std::int64_t(7 * 30000) << 40);
    EXPECT_EQ(im.pixelsForFrames(im.frameCount_), tooLarge);  // the frames multiply it beyond 2^63
    EXPECT_EQ(im.packedSize(), std::uint64_t(tooLarge));
    im.fixedPixelCount = std::int64_t(1) << 50;
    EXPECT_EQ(im.pixelsForFrames(1), tooLarge);  // a frame's pixels x its planes already are
    EXPECT_EQ(im.dataByteSize(), std::uint64_t(tooLarge));
    im.planeCount = 1;
    im.wavelengthCount = 1;
    // Two frames of 2^61 pixels make 2^62, which fits. At 2 bytes each that is 2^63, one more than
    // the largest signed value, so just the byte size is answered as too large.
    im.fixedPixelCount = std::int64_t(1) << 61;
    EXPECT_EQ(im.pixelsForFrames(2), std::int64_t(1) << 62);
    EXPECT_EQ(im.dataByteSize(), std::uint64_t(tooLarge));  // 2^62 pixels of 2 bytes
    EXPECT_EQ(im.allocateData(), -108);
}

namespace {

// The type and creator codes of a file, read through the program's file layer.
std::pair<std::uint32_t, std::uint32_t> typeAndCreator(const std::string& p)
{
    FSRefT ref;
    std::uint8_t finder[16] = {};
    EXPECT_EQ(makeFSRef(p, ref), 0);
    // The type is in the first four bytes and the creator in the next four, both big-endian
    // whatever the machine.
    EXPECT_EQ(getFinderInfo(ref, finder, nullptr, nullptr), 0);
    return {kv::loadBE32(finder), kv::loadBE32(finder + 4)};
}

// Appends one record, creating the file if there is none. A failed ASSERT leaves just this helper,
// and the calling test runs on.
void saveOneImage(const std::string& p)
{
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, 2, 1), 0);
    im.dataIdString("REC___0001", false);
    im.setFilePath(p);
    ASSERT_EQ(im.appendToDataFile(), 0);
}

} // namespace

TEST_F(Reload, NewImageFileIsTypedAndOpensByTypeOrExtension)
{
    const std::string p = path("new.dtf");
    saveOneImage(p);
    EXPECT_EQ(typeAndCreator(p), std::make_pair(kv::fourCharCode("kvBI"), kv::fourCharCode("keLv")));

    // Appending to an existing file keeps the codes it has.
    const std::string other = path("other.dts");
    touch(other);
    FSRefT ref;
    ASSERT_EQ(makeFSRef(other, ref), 0);
    // The creator is passed first and the type second, the reverse of the pair that typeAndCreator
    // returns.
    ASSERT_EQ(setFileTypeCreator(ref, kv::fourCharCode("XCEL"), kv::fourCharCode("TEXT")), 0);
    saveOneImage(other);
    EXPECT_EQ(typeAndCreator(other), std::make_pair(kv::fourCharCode("TEXT"), kv::fourCharCode("XCEL")));

    // The type code admits any name; without it only the image extensions open.
    struct Case {
        const char* name;
        bool typed;
        int status;
    } cases[] = {{"typed.dat", true, 0}, {"plain.xyz", false, 270}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string q = path(c.name);
        std::filesystem::copy_file(p, q);
        ASSERT_EQ(makeFSRef(q, ref), 0);
        if (c.typed)
            ASSERT_EQ(setFileTypeCreator(ref, kv::fourCharCode("keLv"), kv::fourCharCode("kvBI")), 0);
        // Confirms the copy's type before opening. If copying had brought the type along, the
        // untyped case would open for the wrong reason.
        ASSERT_EQ(typeAndCreator(q).first == kv::fourCharCode("kvBI"), c.typed);
        ElOpInfo at;
        at.file = ElOpFile(q);
        at.value = 0;
        BioImage im(1);
        EXPECT_EQ(im.openDataFile(at, true, false), c.status);
    }
}

TEST_F(Reload, EachKeepOptionKeepsItsOwnSettings)
{
    struct Case {
        const char* what;
        std::uint32_t options;
        // Whether each setting must survive the reload. For zoom and range a false means the
        // second record's own value must appear; window and background are checked only where
        // true.
        bool zoom, range, window, background;
    };
    const Case cases[] = {
        {"all parameters", ImageOptions::bitKeepAll, true, true, false, true},
        {"display range", ImageOptions::bitKeepDisplayRange, false, true, false, false},
        {"window position", ImageOptions::bitKeepWindowPosition, false, false, true, false},
        {"background", ImageOptions::bitKeepBackground, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // a file of its own: kept settings are saved back into the record
        const std::string p = twoRecords(std::string("keep") + std::to_string(c.options) + ".dts");
        ElOpInfo at;
        at.file = ElOpFile(p);
        at.value = 0;
        BioImage im(1);
        ASSERT_EQ(im.openDataFile(at, true, false), 0);
        // These values differ from the second record's zoom of 200 and range of 50 to 500, so a
        // kept setting can be told from a loaded one.
        im.zoomPercent = 150;
        im.displayRanges[0].setDisplayRange(7, 70);
        im.windowFrame = rectT<double>(30, 40, 300, 200);
        im.fixedBackgroundOn = 1;
        BioImage::globalKeepOnReload = true;
        BioImage::globalKeepOptions = c.options;
        ASSERT_EQ(im.reloadFromFile(1, 1, 1, 0), 0);
        EXPECT_EQ(im.frameCount(), 6);
        EXPECT_EQ(im.zoomPercent, c.zoom ? 150 : 200);
        EXPECT_EQ(im.displayRanges[0].dispMin, c.range ? 7 : 50);
        if (c.window) {
            EXPECT_EQ(im.windowFrame.o.x, 30);
            EXPECT_EQ(im.windowFrame.o.y, 40);
            EXPECT_EQ(im.windowFrame.s.x, 300);
            EXPECT_EQ(im.windowFrame.s.y, 200);
        }
        if (c.background)
            EXPECT_EQ(im.fixedBackgroundOn, 1);
        // Switched off inside the loop, so the next case writes and opens its file without keeping
        // anything.
        BioImage::globalKeepOnReload = false;
    }
}

// The elements of an own data file are its records, in file order, whatever
// numbers their data ids carry: a file whose ids begin at a frame's time (as
// the camera window makes them) or skip numbers counts and steps like one
// numbered from 1.
TEST_F(Reload, ElementsAreTheRecordsOfTheFileWhateverTheirIdsCarry)
{
    struct Case {
        const char* name;
        const char* ids[3];
    };
    for (const Case& c : {Case{"one.dts", {"REC___0001", "REC___0002", "REC___0003"}},
                          Case{"time.dts", {"T___9173", "T___9174", "T___9175"}},
                          Case{"gaps.dts", {"GAP___0001", "GAP___0002", "GAP___0005"}}}) {
        SCOPED_TRACE(c.name);
        const std::string p = path(c.name);
        for (int k = 0; k < 3; ++k) {
            BioImage im(1);
            // Record k has 1 + k frames, so the frame count identifies a record independently of
            // its id.
            ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, 1 + k, 1), 0);
            im.exp_time = 1700000000 + k;
            im.dataIdString(c.ids[k], false);
            im.setFilePath(p);
            ASSERT_EQ(im.appendToDataFile(), 0);
        }
        ElOpInfo at;
        at.file = ElOpFile(p);
        at.value = 0;
        SeqImageOffline seq(false);
        ASSERT_EQ(seq.openDataFile(at, true, false), 0);
        EXPECT_EQ(seq.elementCount(), 3);
        EXPECT_EQ(seq.currentElementIndex(), 0);
        // each element is the record of its place: its id and its frame count
        auto shows = [&](int k) {
            EXPECT_EQ(seq.currentElementIndex(), k);
            EXPECT_EQ(seq.dataId(), c.ids[k]);
            EXPECT_EQ(seq.frameCount(), 1 + k);
        };
        ASSERT_EQ(seq.stepElement(1), 0);
        shows(1);
        ASSERT_EQ(seq.gotoElement(2), 0);
        shows(2);
        EXPECT_NE(seq.stepElement(1), 0);  // past the last: stays on it
        shows(2);
        // Going back matters as much as going forward: the place must still match the record after
        // the failed step past the end.
        ASSERT_EQ(seq.gotoElement(1), 0);
        shows(1);
        ASSERT_EQ(seq.gotoElement(0), 0);
        shows(0);
        EXPECT_EQ(seq.elementCount(), 3);
        // a record appended while the file is open is counted
        BioImage more(1);
        // Written through a separate image while seq stays on element 0. The count of 4 shows that
        // it follows the file and is not fixed when the file is opened.
        ASSERT_EQ(more.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
        more.dataIdString("NEW___0009", false);
        more.setFilePath(p);
        ASSERT_EQ(more.appendToDataFile(), 0);
        EXPECT_EQ(seq.elementCount(), 4);
        ASSERT_EQ(seq.gotoElement(3), 0);
        EXPECT_EQ(seq.currentElementIndex(), 3);
        EXPECT_EQ(seq.dataId(), "NEW___0009");
    }
}
