// Images to Igor Pro as waves, through a channel that records the commands and
// reads the packed experiments it is asked to load.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridges/IgorWave.h"
#include "bridges/igor.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageIgorWaves.h"
#include "platform/status.h"

namespace {

struct Channel : igor::RecordingChannel {
    std::vector<std::string> packedPaths;
    int loadPackedFile(const std::string& path, bool overwrite) override
    {
        // The path is noted before the base class loads the file, so a test can look afterwards
        // whether the exporter removed it.
        packedPaths.push_back(path);
        return RecordingChannel::loadPackedFile(path, overwrite);
    }
};

struct IgorWaves : ::testing::Test {
    void SetUp() override { igor::setChannel(&igorPro); }
    // The channel is a member of the fixture, so the global pointer to it has to be cleared before
    // the fixture is destroyed.
    void TearDown() override { igor::setChannel(nullptr); }
    Channel igorPro;
};

// T has to be named by the caller, since a lambda converts to the function pointer but T cannot be
// deduced from it. T must also match the pixel type, because the frame memory is written through a
// T pointer. A failed ASSERT leaves only this function; the calling test goes on.
template <class T>
void fill(BioImage& im, int type, int w, int h, int frames, T (*value)(int f, int k))
{
    ASSERT_EQ(im.setupFormat({1, 1}, std::uint32_t(type), w, h, 1, frames, 1), 0);
    for (int f = 0; f < frames; ++f) {
        auto* p = static_cast<T*>(im.frameData(f, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        for (int k = 0; k < w * h; ++k)
            p[k] = value(f, k);
    }
}

} // namespace

TEST_F(IgorWaves, PixelTimeCoursesGoAsOnePackedExperiment)
{
    BioImage im(1);
    // The hundreds tell the pixel and the units the frame, so a wave with pixels and frames
    // exchanged cannot match.
    fill<std::uint16_t>(im, kPixelU16, 2, 2, 5, [](int f, int k) { return std::uint16_t(60000 + 100 * k + f); });
    std::string name = "base";
    ASSERT_EQ(exportImageToIgor(im, name, 0, 0, true, true, nullptr), 0) << lastErrorMessage();
    ASSERT_EQ(igorPro.waves.size(), 4u);
    // The names end in x and then y, and x runs fastest: pixel 2 of the 2 by 2 image is base_0_1.
    const char* names[] = {"base_0_0", "base_1_0", "base_0_1", "base_1_1"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(igorPro.waves[std::size_t(k)].name, names[k]);
        // unsigned 16-bit pixels stay unsigned: 60000 and more are no negative numbers in Igor
        EXPECT_EQ(igorPro.waves[std::size_t(k)].values(),
                  (std::vector<double>{60000.0 + 100 * k, 60001.0 + 100 * k, 60002.0 + 100 * k, 60003.0 + 100 * k,
                                       60004.0 + 100 * k}));
    }
    EXPECT_EQ(igorPro.traffic, (std::vector<std::string>{"LoadData 4 waves"}));
    ASSERT_EQ(igorPro.packedPaths.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(igorPro.packedPaths[0]));  // the transfer's own file, gone

    // signed 32-bit pixels are typed as 32-bit integers, not as floats
    BioImage ints(1);
    // -70000 lies outside the 16-bit range, so a narrowing on the way would change the values.
    fill<std::int32_t>(ints, kPixelS32, 1, 1, 3, [](int f, int) { return std::int32_t(-70000 * (f + 1)); });
    name = "i";
    ASSERT_EQ(exportImageToIgor(ints, name, 0, 0, true, true, nullptr), 0);
    EXPECT_EQ(igorPro.waves.back().numberType, igor::kInt32);
    EXPECT_EQ(igorPro.waves.back().values(), (std::vector<double>{-70000, -140000, -210000}));
}

TEST_F(IgorWaves, OneWaveImagesAreReshapedInIgor)
{
    BioImage im(1);
    fill<std::uint8_t>(im, kPixelU8, 3, 2, 1, [](int, int k) { return std::uint8_t(200 + k); });
    std::string name = "1 frame";
    // a per-pixel request on a single frame sends the frame as one 2-D wave
    ASSERT_EQ(exportImageToIgor(im, name, 0, 0, true, true, nullptr), 0);
    // The name is passed by reference and comes back as a legal Igor name: a letter goes before
    // the leading digit, and the space becomes an underscore.
    EXPECT_EQ(name, "a1_frame");
    ASSERT_EQ(igorPro.waves.size(), 1u);
    EXPECT_EQ(igorPro.waves[0].values(), (std::vector<double>{200, 201, 202, 203, 204, 205}));
    // The pixels travel as a flat wave and get their type and shape afterwards. /B/U makes them
    // unsigned bytes, needed for values from 200 up, and N=(3,2) is width by height.
    EXPECT_EQ(igorPro.traffic, (std::vector<std::string>{
                                   "LoadWave a1_frame",
                                   "Redimension /B/U a1_frame",
                                   "Redimension/N=(3,2) a1_frame;SetScale/P y 0,1,\"\",a1_frame;DelayUpdate",
                                   "SetScale/P z 0,1,\"\", a1_frame",
                               }));

    BioImage stack(1);
    fill<float>(stack, kPixelFloat, 2, 1, 3, [](int f, int k) { return float(f + 0.5 * k); });
    // The channel has recorded the first export too; only the commands of the stack are compared
    // below.
    igorPro.traffic.clear();
    igorPro.replies = {"other"};  // Igor lists no window of that name: a new graph
    name = "s";
    const std::string graph = "my \"graph\"";
    // With the per-pixel flag off, the three frames go as one wave of 2 by 1 by 3. The space and
    // both quotes become underscores in the window name, while the window title keeps the quotes,
    // escaped.
    ASSERT_EQ(exportImageToIgor(stack, name, 0, 0, true, false, &graph), 0);
    EXPECT_EQ(igorPro.traffic,
              (std::vector<std::string>{
                  "LoadWave s",
                  "Redimension/N=(2,1,3) s;SetScale/P y 0,1,\"\",s;SetScale/P z 0,1,\"\",s;DelayUpdate",
                  "SetScale/P z 0,1,\"\", s",
                  "fprintf 0,\"%s\", WinList(\"my__graph_\",\"\",\"WIN:1\")",
                  "Display;DoWindow/C my__graph_;DelayUpdate",
                  "DoWindow/T my__graph_,\"my \\\"graph\\\" graph\";AppendImage/T 's';SetAxis/A/R left;"
                  "ModifyGraph tick=3,noLabel=2,axThick=0",
              }));
}

TEST_F(IgorWaves, AnExistingGraphWindowIsEmptiedAndReused)
{
    // The replies are used up in order: the first answers the window list, the next two name waves
    // to remove, and the empty one ends the loop. The wave asked for is number 0 each time,
    // because removing a wave moves the next one into its place.
    igorPro.replies = {"g1", "w1", "w2", ""};
    ASSERT_EQ(prepareIgorGraphWindow("g1"), 0);
    EXPECT_EQ(igorPro.traffic, (std::vector<std::string>{
                                   "fprintf 0,\"%s\", WinList(\"g1\",\"\",\"WIN:1\")",
                                   "DoWindow/F g1",
                                   "fprintf 0,\"%s\", WaveName(\"\",0,3)",
                                   "RemoveFromGraph w1;DelayUpdate",
                                   "fprintf 0,\"%s\", WaveName(\"\",0,3)",
                                   "RemoveFromGraph w2;DelayUpdate",
                                   "fprintf 0,\"%s\", WaveName(\"\",0,3)",
                               }));
}

TEST_F(IgorWaves, SparsePixelsGiveOneTimeCourseEach)
{
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, kPixelS16, 3, 1, 1, 4, 1), 0);
    seq.fixedPixelCount = 3;
    ASSERT_EQ(seq.allocateData(), 0);
    seq.setLoaded(true);
    // The frame is only a row of three values; the positions in the picture come from this list,
    // in the same order as the values.
    const int xy[3][2] = {{5, 7}, {1, 2}, {9, 0}};
    for (const auto& p : xy)
        seq.pointList.appendCopy(vec3<unsigned short>{std::uint16_t(p[0]), std::uint16_t(p[1]), 0});
    for (int f = 0; f < 4; ++f) {
        auto* p = static_cast<std::int16_t*>(seq.frameData(f, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        for (int k = 0; k < 3; ++k)
            p[k] = std::int16_t(-10 * k + f);
    }
    const std::string graph = "g";
    ASSERT_EQ(exportSequenceToIgorWaves(seq, "px", &graph, 0), 0) << lastErrorMessage();
    ASSERT_EQ(igorPro.waves.size(), 3u);
    // A name is made of the base, the point's number counted from 1, and its x and y.
    EXPECT_EQ(igorPro.waves[0].name, "px_1_5_7");
    EXPECT_EQ(igorPro.waves[1].name, "px_2_1_2");
    EXPECT_EQ(igorPro.waves[2].name, "px_3_9_0");
    // Point 2 holds -20 + f, so its course over the four frames is -20 to -17.
    EXPECT_EQ(igorPro.waves[2].values(), (std::vector<double>{-20, -19, -18, -17}));
    EXPECT_EQ(igorPro.waves[0].xUnit, "mse");
    // The first course opens the graph under the given name, and the others are appended to it.
    EXPECT_EQ(igorPro.traffic, (std::vector<std::string>{"LoadData 3 waves", "Display /N=g px_1_5_7",
                                                         "AppendToGraph px_2_1_2", "AppendToGraph px_3_9_0"}));

    SeqImage none;
    ASSERT_EQ(none.setupFormat({1, 1}, kPixelS16, 3, 1, 1, 4, 1), 0);
    // An image without a point list has no courses to send and is refused, even though Igor is
    // present.
    EXPECT_EQ(exportSequenceToIgorWaves(none, "px", nullptr, 0), 256);
    // The sequence itself exported well above, so the missing channel alone must cause the 266 and
    // its message. TearDown clears the pointer once more, which changes nothing.
    igor::setChannel(nullptr);
    EXPECT_EQ(exportSequenceToIgorWaves(seq, "px", nullptr, 0), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
}
