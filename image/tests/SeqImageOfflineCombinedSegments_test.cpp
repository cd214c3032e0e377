// Combined segments: records of several files or of one file joined into one sequence.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/sequence/SeqImageOfflineCombinedSegments.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace {

// The tests fill this by position, so the order of the fields matters: {1700000010, 5, 8, 1, 0,
// 100} is start, frames, width, channels, flags and base.
struct Segment {
    std::int32_t start = 1700000000;  // seconds
    int frames = 5;
    int width = 8;
    int channels = 1;
    std::int32_t expFlags = 0;
    std::uint16_t base = 0;  // the first pixel of frame f is base + f
};

// Appends one record per segment to the file (made when missing).
void appendSegments(const std::string& path, const std::vector<Segment>& segments)
{
    if (!std::filesystem::exists(path))
        ElOpFile(path).create();
    for (const Segment& s : segments) {
        BioImage im(1);
        ASSERT_EQ(im.setupFormat({1, 1}, 2, s.width, 4, s.channels, s.frames, 1), 0);
        im.expFlags = s.expFlags;
        im.exp_time = s.start;
        // Frame times are stored in units of the image, not in milliseconds. With a unit of 0.5
        // ms, frame 3 at 300 ms would get the entry 600.
        const double unit = im.timeUnitMs();
        for (int f = 0; f < s.frames; ++f) {
            if (std::int32_t* t = im.frameTimeEntry(f))
                *t = std::int32_t(100 * f / unit);  // 100 ms apart
            // Channel c adds 1000 to the pixel, so a value tells segment, frame and channel: base
            // 50, frame 1, channel 1 gives 1051.
            for (int c = 0; c < s.channels; ++c)
                if (auto* p = static_cast<std::uint16_t*>(im.frameData(f, c, 0, 0)))
                    p[0] = std::uint16_t(s.base + f + 1000 * c);
        }
        im.setFilePath(path);
        ASSERT_EQ(im.saveToDataFile(2), 0);
    }
}

// 0xFFFF stands for a frame without pixels; the values written by these tests stay far below it.
std::uint16_t firstPixel(BioImage& im, std::int64_t f, int c = 0)
{
    auto* p = static_cast<std::uint16_t*>(im.frameData(f, c, 0, 0));
    return p ? p[0] : 0xFFFF;
}

// Records lie one behind the other, so the packed size of the record at position 0 is the position
// of the second.
std::int64_t secondRecord(const std::string& path)
{
    BioImage first(1);
    ElOpInfo at;
    at.file = ElOpFile(path);
    at.value = 0;
    EXPECT_EQ(first.openDataFile(at, false, false), 0);
    return std::int64_t(first.packedSize());
}

class CombinedSegments : public kdtest::TempFolderTest {
protected:
    // Turns pairs of path and record position into the location list, in the order given; any
    // sorting is left to openCombinedSegments. The image is handed back through the pointer, and a
    // test may reuse it for several calls.
    int open(std::vector<std::pair<std::string, std::int64_t>> where,
             std::unique_ptr<SeqImageOfflineCombinedSegments>& image)
    {
        refsT<PacketLocation> list;
        for (auto& [p, pos] : where) {
            PacketLocation l(p);
            l.position = pos;
            list.appendCopy(l);
        }
        return openCombinedSegments(list, &image);
    }
};

} // namespace

TEST_F(CombinedSegments, FilesJoinInTheOrderOfTheirStartsWithTheRealTimeBetween)
{
    // handed over out of order; the middle one starts 10 s after the first
    appendSegments(path("b.dtf"), {{1700000010, 5, 8, 1, 0, 100}});
    appendSegments(path("a.dtf"), {{1700000000, 5, 8, 1, 0, 0}});
    appendSegments(path("c.dtf"), {{1700000020, 5, 8, 1, 0, 200}});
    appendSegments(path("wide.dtf"), {{1700000030, 5, 16, 1, 0, 300}});  // another frame size
    std::unique_ptr<SeqImageOfflineCombinedSegments> im;
    ASSERT_EQ(open({{path("c.dtf"), 0}, {path("a.dtf"), 0}, {path("wide.dtf"), 0}, {path("b.dtf"), 0}}, im), 0)
        << lastErrorMessage();
    ASSERT_TRUE(im);
    // Three segments of 5 frames; the file of width 16 is left out without making the call fail.
    ASSERT_EQ(im->frameCount(), 15);
    EXPECT_EQ(firstPixel(*im, 0), 0);
    EXPECT_EQ(firstPixel(*im, 5), 100);
    // Frame 14 is the fifth frame of the third segment, c.dtf: 200 + 4.
    EXPECT_EQ(firstPixel(*im, 14), 204);
    // Frame 5 opens the second segment, whose start is 10 s later, so the gap is 10000 ms and not
    // the 100 ms between frames of one segment.
    EXPECT_NEAR(im->timeOfFrame(5) - im->timeOfFrame(0), 10000, 1);
    EXPECT_NEAR(im->timeOfFrame(6) - im->timeOfFrame(5), 100, 1);
    EXPECT_EQ(im->datafile.path(), path("a.dtf"));  // the first segment's file
}

TEST_F(CombinedSegments, AWholeFileOrOnlyTheChosenRecords)
{
    const std::string trials = path("trials.dtf");
    appendSegments(trials, {{1700000000, 2, 8, 1, 0, 0},
                            {1700000005, 2, 8, 1, 0, 10},
                            {1700000010, 2, 8, 1, 0, 20},
                            {1700000015, 2, 8, 1, 0, 30}});
    std::unique_ptr<SeqImageOfflineCombinedSegments> im;
    // Position 0 given alone for a file stands for all its records: 4 of 2 frames each.
    ASSERT_EQ(open({{trials, 0}}, im), 0);
    EXPECT_EQ(im->frameCount(), 8);

    const std::int64_t second = secondRecord(trials);
    // With a second position of the same file in the list, 0 means just the first record, so 2 + 2
    // frames remain. They are handed over in reverse, and frame 2 with the value 10 shows that the
    // starts decide the order.
    ASSERT_EQ(open({{trials, second}, {trials, 0}}, im), 0);
    ASSERT_EQ(im->frameCount(), 4);
    EXPECT_EQ(firstPixel(*im, 2), 10);
}

TEST_F(CombinedSegments, AuxiliaryFramesOnlyAndTwoChannels)
{
    // each segment holds only its bit-2 frame: one frame per segment, one channel
    appendSegments(path("aux.dtf"), {{1700000000, 1, 8, 1, Fura2Exp::expExtra1, 0},
                                     {1700000001, 1, 8, 1, Fura2Exp::expExtra1, 7}});
    std::unique_ptr<SeqImageOfflineCombinedSegments> im;
    ASSERT_EQ(open({{path("aux.dtf"), 0}}, im), 0) << lastErrorMessage();
    EXPECT_EQ(im->frameCount(), 2);
    EXPECT_EQ(im->wavelengthCount, 1);
    EXPECT_EQ(firstPixel(*im, 1), 7);

    // F1/F2 pairs: channel 1 of each frame comes from the same source frame
    appendSegments(path("dual.dtf"), {{1700000000, 3, 8, 2, 0, 0}, {1700000004, 3, 8, 2, 0, 50}});
    ASSERT_EQ(open({{path("dual.dtf"), 0}}, im), 0);
    ASSERT_EQ(im->frameCount(), 6);
    EXPECT_EQ(im->wavelengthCount, 2);
    // Frame 4 is the second frame of the second segment: 50 + 1, plus 1000 for channel 1.
    EXPECT_EQ(firstPixel(*im, 4, 1), 1051);

    // nothing to join
    kdtest::writeFileBytes(path("junk.dtf"), std::vector<std::uint8_t>(40, 0));
    std::filesystem::create_directory(path("folder.dtf"));
    // The two links point at each other, so neither path can be resolved to a file.
    std::filesystem::create_symlink(path("loop_b.dtf"), path("loop_a.dtf"));
    std::filesystem::create_symlink(path("loop_a.dtf"), path("loop_b.dtf"));
    // An unreadable entry does not end the call with an error of its own; with no usable frame in
    // the whole list, the result is 266 and one common message.
    EXPECT_EQ(open({{path("junk.dtf"), 0}, {path("gone.dtf"), 0}, {path("folder.dtf"), 0}, {path("loop_a.dtf"), 0}},
                   im),
              266);
    EXPECT_EQ(lastErrorMessage(), "No valid (F1 or F1/F2) frames in the selected file(s).");
}
