#include <gtest/gtest.h>

#include "image/document/ImageCommands.h"
#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/macFileReferences.h"

#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "element/tests/ElOpTestSupport.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "image/document/ImageOptions.h"
#include "image/sequence/BioImageDependant.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/dispatch.h"
#include "image/tests/KeptState.h"

namespace {

// A plot that records what the sequence asks of it; shown when asked to be.
struct RecordingPlot : SeqPlot {
    using SeqPlot::SeqPlot;
    static std::vector<std::string>* log;
    int message(messageT& m) override
    {
        received.push_back(m.code);
        return 0;
    }
    int allocateValues(bool second) override
    {
        if (log)
            log->push_back(name + (second ? "+" : ""));
        if (failAllocation)
            return -108;
        return SeqPlot::allocateValues(second);
    }
    int update(bool flag, std::uint8_t a, std::uint8_t b) override
    {
        if (log)
            log->push_back("update " + name);
        return failUpdate ? 256 : SeqPlot::update(flag, a, b);
    }
    void close() override
    {
        if (log)
            log->push_back("close " + name);
        SeqPlot::close();
    }
    bool windowVisible() const override { return shown; }
    std::vector<std::int64_t> received;
    bool shown = false;
    bool failAllocation = false, failUpdate = false;
};
std::vector<std::string>* RecordingPlot::log = nullptr;

RecordingPlot& plot(std::unique_ptr<SeqPlot>& p) { return static_cast<RecordingPlot&>(*p); }

class Chain : public TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        SeqPlot::maker = [](SeqImage& s, SeqPlot::Kind k, std::int32_t id, const char* n, double x, double y) {
            return std::unique_ptr<SeqPlot>(new RecordingPlot(&s, k, id, n, x, y));
        };
        RecordingPlot::log = &log;
    }
    void TearDown() override
    {
        SeqPlot::maker = nullptr;
        RecordingPlot::log = nullptr;
        BioImage::globalKeepOnReload = false;
        BioImage::globalKeepOptions = 0;
        SeqImage::keepRoisOnReload = SeqImage::keepRoiColorsOnReload = false;
        SeqImage::dependantClasses().clear();
        kv::dispatch::drainMainQueue();
        TempFolder::TearDown();
    }
    // A loaded sequence of frames 1 s apart.
    static void shape(SeqImage& seq, int channels, std::int64_t frames)
    {
        ASSERT_EQ(seq.setupFormat({1, 1}, 1, 8, 8, channels, frames, 1), 0);
        seq.fixedInterval = 1000;
        seq.setLoaded(true);
    }
    // An own data file of one 8 x 8 frame.
    std::string imageFile(const std::string& name)
    {
        BioImage out(1);
        EXPECT_EQ(out.setupFormat({1, 1}, 1, 8, 8, 1, 1, 1), 0);
        const std::string p = path(name);
        touch(p);
        out.setFilePath(p);
        EXPECT_EQ(out.saveToDataFile(2), 0);
        return p;
    }
    std::vector<std::string> log;
};

} // namespace

TEST_F(Chain, DisplayRangeSwapsAndWidensBadPairs)
{
    struct Case {
        double low, high, rangeMax;
        double wantLow, wantHigh;
        bool inverted;
        int status;
    };
    for (const Case& c : {Case{10, 5, 255, 5, 10, true, 256}, Case{7, 7, 255, 7, 8, false, 256},
                          Case{7, 7, 7, 6, 7, false, 256}, Case{3, 9, 255, 3, 9, false, 0}}) {
        SeqImage seq;
        DisplayRangeRecord* r = seq.displayRangeRecord(seq.selectedDisplayChannel);
        ASSERT_NE(r, nullptr);
        r->rangeMax = c.rangeMax;
        EXPECT_EQ(seq.setDisplayRange(c.low, c.high), c.status) << c.low << " " << c.high;
        EXPECT_EQ(r->dispMin, c.wantLow);
        EXPECT_EQ(r->dispMax, c.wantHigh);
        EXPECT_EQ(r->inverted, c.inverted);
    }
}

TEST_F(Chain, ParameterCopiesTakeTheRoisOfAnotherSequenceOnly)
{
    SeqImage a, b;
    a.rois().appendCopy(Roi(rectT<double>(1, 2, 3, 4)));
    b.rois().appendCopy(Roi(rectT<double>(5, 6, 7, 8)));
    b.rois().appendCopy(Roi(rectT<double>(9, 9, 2, 2)));
    EXPECT_EQ(a.copyParamsFrom(a), 0);
    EXPECT_EQ(a.rois().count(), 1);
    EXPECT_EQ(a.copyParamsFrom(b), 0);
    ASSERT_EQ(a.rois().count(), 2);
    EXPECT_EQ(a.rois().at(1)->elements.count(), b.rois().at(1)->elements.count());
    BioImage plain(1);
    EXPECT_EQ(a.copyParamsFrom(plain), 0);
    EXPECT_EQ(a.rois().count(), 2);
}

TEST_F(Chain, ReloadKeepsOnlyWithTheMasterSwitchAndAPart)
{
    SeqImage seq;
    BioImage plain(1);
    SeqImage::keepRoiColorsOnReload = true;
    EXPECT_FALSE(seq.keepsParamsOnReload());
    BioImage::globalKeepOnReload = true;
    EXPECT_TRUE(seq.keepsParamsOnReload());
    EXPECT_FALSE(plain.keepsParamsOnReload());
}

TEST_F(Chain, DeletingTheSelectionTakesTheActiveRoi)
{
    SeqImage seq;
    EXPECT_EQ(seq.deleteActiveRoi(), -1);
    seq.rois().appendCopy(Roi(rectT<double>(1, 1, 4, 4)));
    seq.rois().appendCopy(Roi(rectT<double>(2, 2, 4, 4)));
    seq.roiSet.activeRoi = 5;
    EXPECT_EQ(seq.activeRoiIndex(), -1);
    seq.roiSet.activeRoi = 0;
    EXPECT_EQ(seq.deleteActiveRoi(), 0);
    EXPECT_EQ(seq.rois().count(), 1);
    EXPECT_EQ(seq.roiSet.activeRoi, -1);
}

// A three-channel image gets the third channel's raw plot and, when asked,
// its ratio plot; the fourth channel's plots stay out whatever is asked of them.
TEST_F(Chain, ThreeChannelsReallocateTheThirdChannelsPlotsOnly)
{
    for (const bool f3 : {true, false}) {
        SeqImage seq;
        shape(seq, 3, 5);
        seq.ratioParams.calcF3ratio = f3;
        seq.ratioParams.calcF4ratio = true;
        seq.ratioParams.calcF3F4 = 1;
        seq.rois().appendCopy(Roi(rectT<double>(1, 1, 4, 4)));
        log.clear();
        EXPECT_EQ(seq.updateTimeCoursePlots(), 0);
        std::vector<std::string> want{"raw1+", "raw2+", "ratioF2", "raw3+"};
        if (f3)
            want.push_back("ratioF3");
        want.push_back("ratio");
        EXPECT_EQ(log, want) << "F3 ratio " << f3;
    }
}

TEST_F(Chain, TimeCoursesReallocateThePlotsOfTheChannelsPresent)
{
    struct Case {
        int channels;
        bool f3, f4;
        std::int32_t f3f4;
        std::vector<std::string> want;
    };
    for (const Case& c : {Case{1, false, false, 0, {"raw1+", "ratio"}},
                          Case{2, false, false, 0, {"raw1+", "raw2+", "ratioF2", "ratio"}},
                          Case{4, true, true, 2,
                               {"raw1+", "raw2+", "ratioF2", "raw3+", "ratioF3", "raw4+", "ratioF4", "ratioF3F4",
                                "ratio"}},
                          Case{4, false, false, 0, {"raw1+", "raw2+", "ratioF2", "raw3+", "raw4+", "ratio"}}}) {
        SeqImage seq;
        shape(seq, c.channels, 5);
        seq.ratioParams.calcF3ratio = c.f3;
        seq.ratioParams.calcF4ratio = c.f4;
        seq.ratioParams.calcF3F4 = c.f3f4;
        log.clear();
        EXPECT_EQ(seq.updateTimeCoursePlots(), 0);
        EXPECT_TRUE(log.empty());  // no ROIs: nothing is allocated
        seq.rois().appendCopy(Roi(rectT<double>(1, 1, 4, 4)));
        EXPECT_EQ(seq.updateTimeCoursePlots(), 0);
        EXPECT_EQ(log, c.want) << c.channels;
        EXPECT_EQ(seq.timeCoursesPending, 1);
    }

    // The first failure stops the allocation and resets the plots again.
    SeqImage seq;
    shape(seq, 2, 5);
    seq.rois().appendCopy(Roi(rectT<double>(1, 1, 4, 4)));
    plot(seq.raw2Plot).failAllocation = true;
    log.clear();
    EXPECT_EQ(seq.updateTimeCoursePlots(), -108);
    EXPECT_EQ(log, (std::vector<std::string>{"raw1+", "raw2+"}));
    EXPECT_EQ(plot(seq.ratioPlot).received, (std::vector<std::int64_t>{31258, 31258}));
    EXPECT_EQ(seq.timeCoursesPending, 0);
}

TEST_F(Chain, RefreshUpdatesOrClosesAndStopsAtAFailure)
{
    SeqImage seq;
    seq.raw1Plot->allocateValues(false);
    log.clear();
    EXPECT_EQ(seq.refreshPlots(false, false, 1, 2), 0);
    EXPECT_EQ(log.front(), "update raw1");
    EXPECT_EQ(log[1], "close raw2");
    EXPECT_EQ(seq.raw1Plot->displayB, 2);

    plot(seq.raw2Plot).failUpdate = true;
    log.clear();
    EXPECT_EQ(seq.refreshPlots(false, true, 0, 0), 256);
    EXPECT_EQ(log, (std::vector<std::string>{"update raw1", "update raw2"}));

    seq.plots.clear();
    messageT m;
    m.code = 31260;
    EXPECT_EQ(seq.broadcastToDependants(m), 0);
}

// The frames of 0, 1, 2 and 3 s on the time axis of the plot shown: the
// image's frame range follows its time window.
TEST_F(Chain, TheTimeWindowGivesFramesOfTheFirstVisiblePlot)
{
    SeqImage seq;
    shape(seq, 1, 4);
    EXPECT_EQ(seq.frameRange(), (std::pair<std::int64_t, std::int64_t>{0, 4}));
    plot(seq.raw2Plot).shown = true;
    struct Case {
        double start, end;
        std::int64_t first, end_;
    };
    for (const Case& c : {Case{1.5, 2.5, 2, 4}, Case{1, 2, 1, 3}, Case{1.5, 9, 2, 4}, Case{0, 0.5, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << c.start << " .. " << c.end);
        seq.timeWindowStart = c.start;
        seq.timeWindowEnd = c.end;
        EXPECT_EQ(seq.frameRange(), (std::pair<std::int64_t, std::int64_t>{c.first, c.end_}));
    }
}

TEST_F(Chain, AReloadResetsAWindowOutsideTheSequenceAndRestoresKeptRois)
{
    SeqImage seq;
    shape(seq, 1, 11);
    seq.timeWindowStart = 50;
    seq.timeWindowEnd = 60;
    BioImage::globalKeepOnReload = true;
    SeqImage::keepRoisOnReload = true;
    seq.rois().appendCopy(Roi(rectT<double>(1, 1, 4, 4)));
    EXPECT_EQ(seq.keepParamsBeforeReload(), 0);
    EXPECT_EQ(plot(seq.raw1Plot).received.back(), 31082);
    seq.rois().clear();
    EXPECT_EQ(seq.restoreParamsAfterReload(), 0);
    EXPECT_EQ(seq.timeWindowStart, 0);
    EXPECT_EQ(seq.timeWindowEnd, 10);
    EXPECT_EQ(seq.rois().count(), 1);

    seq.timeWindowStart = 2;
    seq.timeWindowEnd = 5;
    EXPECT_EQ(seq.restoreParamsAfterReload(), 0);
    EXPECT_EQ(seq.timeWindowEnd, 5);
}

TEST_F(Chain, DependantsAreMadeLaterAndNeverForAClosedImage)
{
    struct Dependant : windowT {
        using windowT::windowT;
    };
    int made = 0;
    kv::Value seen;
    const kdtest::KeptValue keptClasses{SeqImage::dependantClasses()};
    SeqImage::dependantClasses()["Histogram"] = [&](SeqImage&, const kv::Value& p) -> windowT* {
        ++made;
        seen = p;
        return nullptr;
    };
    auto archive = [] {
        kv::Value deps = kv::Value::dictionary();
        deps.set("Histogram", kv::Value(std::string("bins 64")));
        deps.set("NoSuchClass", kv::Value(std::string("kept")));
        kv::Value root = kv::Value::dictionary();
        root.set("dependants", deps);
        return root;
    };
    {
        auto seq = std::make_unique<SeqImage>();
        seq->pendingArchive = archive();
        seq->restoreDependants();
        EXPECT_EQ(made, 0);
        EXPECT_TRUE(seq->pendingArchive.isNull() || seq->pendingArchive.size() == 0);
        kv::dispatch::drainMainQueue();
        EXPECT_EQ(made, 1);
        ASSERT_NE(seen.asString(), nullptr);
        EXPECT_EQ(*seen.asString(), "bins 64");
    }
    auto seq = std::make_unique<SeqImage>();
    seq->pendingArchive = archive();
    seq->restoreDependants();
    seq.reset();
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(made, 1);
}

TEST_F(Chain, WindowsOpenWhenSavedReopenWithTheirParameters)
{
    struct Window : BioImageDependant {
        using BioImageDependant::BioImageDependant;
    };
    kv::Value seen;
    const kdtest::KeptValue keptClasses{SeqImage::dependantClasses()};
    SeqImage::dependantClasses()["StackSurface3DController"] = [&](SeqImage&, const kv::Value& p) -> windowT* {
        seen = p;
        return nullptr;
    };
    SeqImage saved;
    Window w(&saved, nullptr, "stackSurface3D", "NoSuchPref");
    w.param = kv::Value::dictionary();
    w.param.set("bin", kv::Value(2));
    saved.dependants["StackSurface3DController"] = &w;
    const kv::Value open = saved.openDependantArchives();
    saved.dependants.clear();
    ASSERT_TRUE(open.contains("StackSurface3DController"));
    // Read back with an image: its windows come back from the next turn of the main loop.
    SeqImage read;
    read.pendingArchive = kv::Value::dictionary();
    read.pendingArchive.set("dependants", open);
    read.adoptDependantParams();
    kv::dispatch::drainMainQueue();
    ASSERT_FALSE(seen.isNull());
    Window again(&read, &seen, "stackSurface3D", "NoSuchPref");
    EXPECT_EQ(again.param.get("bin").intValue(), 2);
}

TEST_F(Chain, OfflineMenuAnswers)
{
    struct Case {
        std::int64_t tag;
        int channels;
        std::int64_t frames;
        int want;
    };
    for (const Case& c : {Case{31106, 1, 1, 256}, Case{31106, 1, 3, 0}, Case{31110, 1, 1, 0}, Case{31115, 1, 1, 0},
                          Case{31122, 1, 1, 0}, Case{31123, 1, 1, 0}, Case{31128, 1, 3, 256}, Case{31128, 2, 3, 0},
                          Case{31114, 1, 3, 0}, Case{31114, 1, 1, 256}, Case{31111, 1, 3, 0}}) {
        // The analyses are items of other parts of the program: enabled by these
        // rules once their command is there, disabled before.
        kdtest::KeptValue keptTable(imageCommandTable());
        if (c.tag != 31106 && c.tag != 31110) {
            imageCommandTable().erase(c.tag);
            SeqImageOffline bare(false);
            shape(bare, c.channels, c.frames);
            messageT q;
            q.code = msgMenuQuery;
            q.param1 = c.tag;
            EXPECT_EQ(bare.handleMessage(&q), 256) << c.tag << " without its command";
            setImageCommandAction(c.tag, [](BioImage&, messageT&) { return 0; });
        }
        SeqImageOffline seq(false);
        shape(seq, c.channels, c.frames);
        messageT m;
        m.code = msgMenuQuery;
        m.param1 = c.tag;
        EXPECT_EQ(seq.handleMessage(&m), c.want) << c.tag << " " << c.channels << " " << c.frames;
    }
    SeqImageOffline seq(false);
    EXPECT_EQ(seq.paramBlockTitle(21), "reference image file");
    EXPECT_EQ(seq.paramBlockTitle(17), "reference image file");
    EXPECT_EQ(seq.paramBlockTitle(10), "external F0 iamage file");
    EXPECT_TRUE(SeqImageOffline::acceptsReferenceFile("a.dtf", 0));
    EXPECT_TRUE(SeqImageOffline::acceptsReferenceFile("x", BioImage::imageFileType));
    EXPECT_FALSE(SeqImageOffline::acceptsReferenceFile("a.tif", 0));
}

TEST_F(Chain, FrameIntervalDialogShowsTheIntervalOrTheFrameSpacing)
{
    SeqImageOffline seq(false);
    shape(seq, 1, 3);
    seq.fixedInterval = 0;
    *seq.frameTimeEntry(0) = 0;
    *seq.frameTimeEntry(1) = 333;  // 33.3 ms in units of 0.1 ms
    seq.plotTimeUnit = 0;
    const SeqImageOffline::FrameIntervalChoice shown = seq.frameIntervalShown();
    EXPECT_EQ(shown.cell, 1);
    const double spacing = seq.timeOfFrame(1) - seq.timeOfFrame(0);
    if (spacing > 0)
        EXPECT_EQ(shown.field, std::optional<long>(long(spacing)));
    seq.applyFrameInterval({2, 40});
    EXPECT_EQ(seq.fixedInterval, 40.0f);
    EXPECT_EQ(seq.frameIntervalShown().cell, 2);
    seq.applyFrameInterval({1, 40});
    EXPECT_EQ(seq.fixedInterval, 0.0f);
}

TEST_F(Chain, TheReferenceRoundTripsThroughItsBlockAndAMissingOneLeavesTheSequenceUsable)
{
    const std::string refPath = imageFile("full frame.dts");
    SeqImageOffline seq(false);
    shape(seq, 1, 3);
    seq.setFilePath(path("seq.dts"));
    {
        // Without a reference no block 21 is written.
        ElOpFile f(path("none.prm"));
        ASSERT_EQ(f.createForWriting(), 0);
        ASSERT_EQ(seq.saveParamFile(f), 0);
        f.close();
    }
    ASSERT_EQ(seq.openReference(refPath, 0, false), 0);
    EXPECT_TRUE(seq.reference.databuf_valid);
    EXPECT_EQ(seq.reference.windowTitle(), "[full frame.dts]");
    EXPECT_TRUE(seq.hasExtraParams());
    EXPECT_EQ(seq.referenceImage(), &seq.reference);
    ElOpFile f(path("seq.prm"));
    ASSERT_EQ(f.createForWriting(), 0);
    ASSERT_EQ(seq.saveParamFile(f), 0);
    f.close();

    auto findBlock = [](const std::vector<std::uint8_t>& bytes) -> std::optional<ElOp::ExtraParams::Param> {
        for (std::size_t at = 0; at + 8 <= bytes.size();) {
            const std::uint32_t len = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t(bytes[at + 3]) << 24;
            const std::uint32_t id = bytes[at + 4] | bytes[at + 5] << 8;
            if (at + 8 + len > bytes.size())
                break;
            if (id == 21) {
                ElOp::ExtraParams::Param b;
                b.source = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin() + long(at) + 8,
                                                                            bytes.begin() + long(at + 8 + len));
                b.tag = 21;
                b.length = len;
                return b;
            }
            at += 8 + len;
        }
        return std::nullopt;
    };
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(ElOpFile(path("none.prm")).readAll(bytes), 0);
    EXPECT_FALSE(findBlock(bytes));
    ASSERT_EQ(ElOpFile(path("seq.prm")).readAll(bytes), 0);
    const auto block = findBlock(bytes);
    ASSERT_TRUE(block);

    SeqImageOffline back(false);
    shape(back, 1, 3);
    EXPECT_EQ(back.applyParamBlock(*block, false), 0);
    EXPECT_TRUE(back.reference.databuf_valid);
    EXPECT_EQ(back.reference.datafile.path(), refPath);
    EXPECT_EQ(back.reference.fpos, 0);

    // Too short a block, a file that is gone (ignored) and one that cannot be read.
    ElOp::ExtraParams::Param shortBlock = *block;
    shortBlock.length = 7;
    SeqImageOffline other(false);
    shape(other, 1, 3);
    EXPECT_EQ(other.applyParamBlock(shortBlock, false), 256);
    std::filesystem::resize_file(refPath, 20);
    EXPECT_NE(other.applyParamBlock(*block, false), 0);
    EXPECT_FALSE(other.reference.databuf_valid);
    EXPECT_TRUE(other.databuf_valid);
    EXPECT_NE(other.frameData(1, 0, 0, 0), nullptr);
    std::filesystem::remove(refPath);
    EXPECT_EQ(other.applyParamBlock(*block, false), 0);
}

// A Mac's parameter file names the reference by a bookmark of its Mac path:
// the file of its name beside the parameter file is loaded.
TEST_F(Chain, AMacsReferenceBookmarkFindsTheFileBesideTheParameterFile)
{
    std::filesystem::create_directories(path("moved"));
    const std::string refPath = imageFile("moved/full frame.dts");
    const std::vector<std::uint8_t> bookmark = kdtest::macBookmark({"Users", "me", "full frame.dts"});
    std::vector<std::uint8_t> bytes;
    kv::appendLE32(bytes, std::uint32_t(8 + bookmark.size()));
    kv::appendLE32(bytes, 21);
    kv::appendLE64(bytes, 0);
    bytes.insert(bytes.end(), bookmark.begin(), bookmark.end());
    const std::string prm = path("moved/seq.kvprm");
    ASSERT_TRUE(kdtest::writeFileBytes(prm, bytes));
    SeqImageOffline seq(false);
    shape(seq, 1, 3);
    seq.setFilePath(path("seq.dts"));
    const ElOpFile file(prm);
    ASSERT_EQ(seq.loadParamFile(&file, 21), 0);
    EXPECT_TRUE(seq.reference.databuf_valid);
    EXPECT_EQ(seq.reference.datafile.path(), refPath);
    // Gone from there too: the block is ignored.
    std::filesystem::remove(refPath);
    SeqImageOffline other(false);
    shape(other, 1, 3);
    EXPECT_EQ(other.loadParamFile(&file, 21), 0);
    EXPECT_FALSE(other.reference.databuf_valid);
}

TEST_F(Chain, AnExternalF0ChosenFromAnOwnDataFileIsLoadedAndAttached)
{
    // The program's own opener is in place without any window side installing one.
    ASSERT_TRUE(SeqImageOffline::openF0Element);
    const std::string p = imageFile("f0.dts");
    SeqImageOffline seq(false);
    shape(seq, 1, 3);
    ASSERT_EQ(seq.attachExternalF0(p, 0), 0);
    ASSERT_NE(seq.externalF0Image(), nullptr);
    EXPECT_TRUE(seq.externalF0Image()->databuf_valid);
    EXPECT_EQ(seq.externalF0Image()->frameCount(), 1);
    EXPECT_EQ(seq.externalF0Image()->subRect(0).s, seq.subRect(0).s);

    // A file that is not there leaves the sequence without an F0 image.
    SeqImageOffline other(false);
    shape(other, 1, 3);
    EXPECT_NE(other.attachExternalF0(path("missing.dts"), 0), 0);
    EXPECT_EQ(other.externalF0Image(), nullptr);
}

TEST_F(Chain, TheReferenceOfTheSameElementNeverWritesItsHeaderAndHandsOnMessages)
{
    const std::string p = imageFile("one.dts");
    SeqImageOffline seq(false);
    seq.setFilePath(p);
    ASSERT_EQ(seq.loadRecord(0, 0, false), 0);
    ASSERT_EQ(seq.openReference(p, seq.fpos, false), 0);
    EXPECT_FALSE(seq.referenceIsSeparate());
    EXPECT_FALSE(seq.reference.isRecordCurrent());

    // 31096 is the sequence's answer; the reference does not handle it itself.
    messageT m;
    m.code = SeqImageOffline::msgWindowPartQuery;
    EXPECT_EQ(seq.reference.handleMessage(&m), 0);
    m.code = 31155;
    EXPECT_EQ(seq.reference.handleMessage(&m), 0);
}

namespace {

// A sequence that records the threads its view redraws on.
struct RedrawProbe : SeqImage {
    RedrawProbe() : BioImage(1) {}
    void setNeedsDisplayInRect(const windowRect*) override { threads.push_back(std::this_thread::get_id()); }
    std::vector<std::thread::id> threads;
};

}  // namespace

TEST(SeqImageRedraw, ARequestOffTheMainThreadRunsOnTheMainQueue)
{
    RedrawProbe seq;
    seq.requestRedraw();  // on the main thread: at once
    ASSERT_EQ(seq.threads.size(), 1u);
    EXPECT_EQ(seq.threads[0], std::this_thread::get_id());
    std::thread worker([&] { seq.requestRedraw(); });
    worker.join();
    EXPECT_EQ(seq.threads.size(), 1u);  // queued, not run on the worker
    kv::dispatch::drainMainQueue();
    ASSERT_EQ(seq.threads.size(), 2u);
    EXPECT_EQ(seq.threads[1], std::this_thread::get_id());
    // a request for an image gone by the time the queue runs touches nothing
    auto gone = std::make_unique<RedrawProbe>();
    std::thread late([&] { gone->requestRedraw(); });
    late.join();
    gone.reset();
    kv::dispatch::drainMainQueue();
}
