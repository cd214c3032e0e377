// The tracing records of an image sequence: their block 5004 in the
// parameter file, the temporary-file transfer and the tracing windows' hooks.
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "element/ElOpFile.h"
#include "foundation/fileT.h"
#include "foundation/messageT.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/canvas.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"

namespace {

using Record = SeqImageNeuronTracer::NeuronTracerT;

// An ASSERT in a void helper returns from the helper alone, so after a failed allocation the copy
// is skipped but the calling test goes on. No terminator is copied: "spines" gives a count of 6.
void fillHeap(heapT<unsigned char>& h, const std::string& text)
{
    ASSERT_EQ(h.allocate(std::int64_t(text.size()), false), 0);
    std::memcpy(h.data(), text.data(), text.size());
}

// The length comes from count(), as the heap holds no terminating zero. An empty heap gives an
// empty string without its data pointer being touched.
std::string textOf(const heapT<unsigned char>& h)
{
    return h.count() > 0 ? std::string(reinterpret_cast<const char*>(h.data()), std::size_t(h.count())) : std::string();
}

// A parameter block of id 5004 over the payload bytes.
ElOp::ExtraParams::Param tracerBlock(std::vector<std::uint8_t> payload)
{
    ElOp::ExtraParams::Param b;
    // The length is read before the next statement moves the payload away; after the move the
    // vector's size could no longer be relied on.
    b.tag = 5004, b.length = payload.size();
    b.source = std::make_shared<const std::vector<std::uint8_t>>(std::move(payload));
    return b;
}

TEST(NeuronTracerRecords, AnEmptyRecordIsItsWindowFrameAlone)
{
    // Frame 0, channel 0 and the four empty heaps write nothing of their own, so a reader has to
    // take a missing record as zero or empty.
    Record r;
    std::vector<std::uint8_t> out;
    ASSERT_EQ(SeqImageNeuronTracer::serializeSession(r, out), 0);
    // Tag 5004, 24 payload bytes: tag 7, length 16, four floats.
    ASSERT_EQ(out.size(), 32u);
    std::uint32_t w[4];
    // The size check above has to stop the test first, since this reads 16 bytes. Copying into
    // words avoids a misaligned read of the byte buffer. The float values behind the four words
    // are not compared.
    std::memcpy(w, out.data(), 16);
    EXPECT_EQ(w[0], 5004u);
    EXPECT_EQ(w[1], 24u);
    EXPECT_EQ(w[2], 7u);
    EXPECT_EQ(w[3], 16u);
}

TEST(NeuronTracerRecords, RecordsRoundTripThroughTheParameterFile)
{
    SeqImageNeuronTracer seq;
    Record* r = seq.neuronTracerList.addNew();
    // Frame and channel are the key of a record and both differ from zero here, so a value lost on
    // the way would show as a failed search below.
    r->frameIndex = 3;
    r->channel = 1;
    r->windowFrame[0] = 10, r->windowFrame[1] = 20, r->windowFrame[2] = 640, r->windowFrame[3] = 480;
    // The four heaps get different contents, so two of them exchanged on writing or reading would
    // be noticed.
    fillHeap(r->settingsText, "[settings]\nnar=1.3\n");
    fillHeap(r->swcText, "1 1 0 0 0 1 -1\n");
    fillHeap(r->spinesText, "ID\n0\n");
    fillHeap(r->workspaceBlock, std::string(44, '\x07'));
    seq.neuronTracerList.addNew();  // frame 0, channel 0, nothing but its frame
    kdtest::TempFolder dir;
    ElOpFile f(dir.path("image.prm"));
    ASSERT_EQ(f.createForWriting(), 0);
    ASSERT_EQ(seq.saveParamFile(f), 0);
    // The file is closed before a second ElOpFile reads it back by its path.
    f.close();
    std::vector<std::uint8_t> file;
    ASSERT_EQ(ElOpFile(f.path()).readAll(file), 0);
    // Find both blocks (payload length, id 5004, payload) and read them into a second image.
    SeqImageNeuronTracer back;
    int blocks = 0;
    // The scan moves byte by byte, because the blocks may start at any offset. The bound keeps the
    // two words read below inside the file.
    for (std::size_t at = 0; at + 8 <= file.size(); ++at) {
        std::uint32_t len, id;
        // In the file the length stands before the id, the reverse of serializeSession's output,
        // where 5004 is the first word and the length the second.
        std::memcpy(&len, file.data() + at, 4);
        std::memcpy(&id, file.data() + at + 4, 4);
        // Besides the id, the length must fit into the rest of the file; otherwise the iterators
        // for the payload would run past its end.
        if (id != 5004 || at + 8 + len > file.size())
            continue;
        EXPECT_EQ(back.applyParamBlock(tracerBlock({file.begin() + long(at + 8), file.begin() + long(at + 8 + len)}), false), 0);
        ++blocks;
        // Together with the loop's own ++at this moves on by 8 + len, to the byte behind the
        // payload. A payload of 24 bytes advances the scan by 32, and payload bytes are not
        // searched for further blocks.
        at += 7 + len;
    }
    EXPECT_EQ(blocks, 2);
    ASSERT_EQ(back.neuronTracerList.count(), 2);
    // The search goes by frame and channel, not by the order of addition. The pointer leads into
    // the list of back, so it is not used again once releaseData has emptied that list.
    const Record* b = back.findNeuronTracer(3, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(textOf(b->settingsText), "[settings]\nnar=1.3\n");
    EXPECT_EQ(textOf(b->swcText), "1 1 0 0 0 1 -1\n");
    EXPECT_EQ(textOf(b->spinesText), "ID\n0\n");
    EXPECT_EQ(b->workspaceBlock.count(), 44);
    EXPECT_EQ(b->windowFrame[2], 640);
    ASSERT_NE(back.findNeuronTracer(0, 0), nullptr);
    EXPECT_TRUE(back.hasExtraParams());
    EXPECT_EQ(back.paramBlockTitle(5004), "neurontracer parameters");
    // A second block of a key already held is dropped.
    std::vector<std::uint8_t> again;
    SeqImageNeuronTracer::serializeSession(*b, again);
    // The first 8 bytes are the tag and length that serializeSession puts in front; a parameter
    // block carries the payload alone. The result is 0 for a dropped duplicate too, so the
    // unchanged count is what shows the drop.
    EXPECT_EQ(back.applyParamBlock(tracerBlock({again.begin() + 8, again.end()}), false), 0);
    EXPECT_EQ(back.neuronTracerList.count(), 2);
    back.releaseData();
    EXPECT_EQ(back.neuronTracerList.count(), 0);
}

TEST(NeuronTracerRecords, CutAndLyingBlocksKeepTheRecordsBeforeThem)
{
    // Appends the word with its low byte first: 400, which is 0x190, becomes 90 01 00 00.
    auto word = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(std::uint8_t(x >> (8 * i)));
    };
    // The words are a payload without its outer tag and length: a run of records, each a tag, a
    // byte length and that many bytes. The last three fields are the values expected after
    // reading.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        std::int64_t frame;
        std::int32_t channel;
        std::int64_t swc;
    };
    // Tag 1 is the frame, 2 the channel, 4 the swc text, 7 the window frame. The swc text starts
    // with its own count: in {4, 8, 4, 0x64636261} the record has 8 bytes, a count of 4 and four
    // characters. In {4, 8, 100, 0} the count of 100 exceeds the 4 bytes left, so the heap stays
    // empty while the channel read before it is kept.
    const Case cases[] = {
        {"frame only: channel 0", {1, 4, 9}, 9, 0, 0},
        {"a record longer than the block", {1, 4, 9, 2, 4, 2, 4, 400, 3}, 9, 2, 0},
        {"a count longer than its record", {2, 4, 5, 4, 8, 100, 0}, 0, 5, 0},
        {"a frame record of 8 bytes", {1, 8, 6, 0, 4, 8, 4, 0x64636261}, 6, 0, 4},
        {"a window frame cut short", {2, 4, 1, 7, 8, 0, 0}, 0, 1, 0},
        {"a header cut short", {2, 4, 3, 1}, 0, 3, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t w : c.words)
            word(bytes, w);
        // A new record for each case, so that a value not found in the block shows as the default
        // 0 and not as a remnant of the case before.
        Record r;
        // Damage is not reported as an error: the result is 0 for the cut blocks as well, and the
        // caller sees it only in the fields that stay at their defaults.
        EXPECT_EQ(SeqImageNeuronTracer::deserializeSession(r, bytes.data(), bytes.size()), 0) << c.name;
        EXPECT_EQ(r.frameIndex, c.frame) << c.name;
        EXPECT_EQ(r.channel, c.channel) << c.name;
        EXPECT_EQ(r.swcText.count(), c.swc) << c.name;
    }
}

TEST(NeuronTracerRecords, HeapsTravelThroughTemporaryFilesOfTheirOwn)
{
    // swcText is left empty on purpose of the third export, which has to succeed with a file of 0
    // bytes.
    Record r;
    fillHeap(r.settingsText, "settings");
    fillHeap(r.spinesText, "spines");
    fileT settings, spines, swc;
    ASSERT_EQ(SeqImageNeuronTracer::exportSessionToTempFile(r, SeqImageNeuronTracer::kindSettings, settings), 0);
    ASSERT_EQ(SeqImageNeuronTracer::exportSessionToTempFile(r, SeqImageNeuronTracer::kindSpines, spines), 0);
    ASSERT_EQ(SeqImageNeuronTracer::exportSessionToTempFile(r, SeqImageNeuronTracer::kindSwc, swc), 0);
    // Settings and spines no longer share one name; an empty heap gives an empty file.
    EXPECT_NE(*settings.pathString('/'), *spines.pathString('/'));
    EXPECT_EQ(swc.fileSize(), 0);
    EXPECT_TRUE(swc.hasSuffix(".swc", false));
    Record back;
    // The path is kept as text before the import, because the import removes the file and its
    // absence is checked afterwards.
    const std::string settingsPath = *settings.pathString('/');
    ASSERT_EQ(SeqImageNeuronTracer::importSessionFromTempFile(back, SeqImageNeuronTracer::kindSettings, settings), 0);
    ASSERT_EQ(SeqImageNeuronTracer::importSessionFromTempFile(back, SeqImageNeuronTracer::kindSpines, spines), 0);
    // Importing an empty file succeeds and leaves a heap of count 0; it is not taken for a failed
    // transfer.
    ASSERT_EQ(SeqImageNeuronTracer::importSessionFromTempFile(back, SeqImageNeuronTracer::kindSwc, swc), 0);
    EXPECT_EQ(textOf(back.settingsText), "settings");
    EXPECT_EQ(textOf(back.spinesText), "spines");
    EXPECT_EQ(back.swcText.count(), 0);
    EXPECT_FALSE(std::filesystem::exists(settingsPath));  // removed after use
    fileT none;
    // The workspace block has no transfer through a temporary file: its export is refused with
    // 270, and so is an import of kind 9.
    EXPECT_EQ(SeqImageNeuronTracer::exportSessionToTempFile(r, SeqImageNeuronTracer::kindWorkspace, none), 270);
    EXPECT_EQ(SeqImageNeuronTracer::importSessionFromTempFile(r, 9, none), 270);
}

TEST(NeuronTracerRecords, ShowAndNoShowGoThroughTheWindowHooks)
{
    SeqImageNeuronTracer seq;
    seq.wavelengthCount = 2;
    messageT query;
    query.code = msgMenuQuery;
    // A menu query names the command in param1 and is answered by the result: 0 when the command
    // is available, 1 when it is not. With no hooks set, "show" is unavailable.
    query.param1 = SeqImageNeuronTracer::msgNeuronTracerShow;
    EXPECT_EQ(seq.handleMessage(&query), 1);  // no tracing windows to open
    std::vector<std::pair<std::int64_t, std::int32_t>> bound;
    int deleted = 0;
    // An address that stands for a window. The hooks of this test compare or return it but do not
    // dereference it, and both channels share it.
    static windowT* const fake = reinterpret_cast<windowT*>(std::uintptr_t(0x1000));
    // The hooks are static members, so they outlive seq and are seen by other tests in the
    // process. This one gets null for a channel without a window and supplies one; an existing
    // window is handed back, which keeps it in the list.
    SeqImageNeuronTracer::bindTracingWindow = [&](SeqImageNeuronTracer&, windowT* existing, std::int64_t frame,
                                                  std::int32_t channel) {
        bound.emplace_back(frame, channel);
        return existing ? existing : fake;
    };
    SeqImageNeuronTracer::tracingWindowVisible = [](windowT*) { return true; };
    SeqImageNeuronTracer::deleteTracingWindow = [&](windowT*) { ++deleted; };
    EXPECT_EQ(seq.handleMessage(&query), 0);
    messageT show;
    show.code = SeqImageNeuronTracer::msgNeuronTracerShow;
    // One message opens a window for each of the two channels at frame 0 and adds the records (0,
    // 0) and (0, 1) that were missing.
    EXPECT_EQ(seq.handleMessage(&show), 0);
    EXPECT_EQ(seq.neuronTracerWindows.count(), 2);
    EXPECT_NE(seq.findNeuronTracer(0, 0), nullptr);
    EXPECT_NE(seq.findNeuronTracer(0, 1), nullptr);
    EXPECT_EQ(bound.size(), 2u);
    query.param1 = SeqImageNeuronTracer::msgNeuronTracerNoShow;
    EXPECT_EQ(seq.handleMessage(&query), 0);
    messageT noShow;
    noShow.code = SeqImageNeuronTracer::msgNeuronTracerNoShow;
    // Hiding deletes both windows through the hook.
    EXPECT_EQ(seq.handleMessage(&noShow), 0);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(seq.neuronTracerWindows.count(), 0);
    EXPECT_EQ(seq.neuronTracerList.count(), 2);  // the records stay
    EXPECT_EQ(seq.handleMessage(&query), 1);     // hidden: "no show" is off
    // Fewer channels: the surplus windows go.
    EXPECT_EQ(seq.windowsFrame, 0);
    EXPECT_EQ(seq.handleMessage(&show), 0);
    seq.wavelengthCount = 1;
    // Opening again with one channel trims the list to one window. The deletion count goes from 2
    // to 3, so just the surplus window was deleted.
    EXPECT_EQ(seq.openNeuronTracerWindows(), 0);
    EXPECT_EQ(seq.neuronTracerWindows.count(), 1);
    EXPECT_EQ(deleted, 3);
    // The made-up pointers leave the list before seq is destroyed. The hooks are reset after that,
    // since they hold references to locals of this test.
    seq.neuronTracerWindows.clear();
    SeqImageNeuronTracer::bindTracingWindow = nullptr;
    SeqImageNeuronTracer::tracingWindowVisible = nullptr;
    SeqImageNeuronTracer::deleteTracingWindow = nullptr;
}

TEST(NeuronTracerRecords, ARenderedFrameRebindsTheWindowsWhenItHasRecords)
{
    SeqImageNeuronTracer seq;
    seq.setFrameCount(3);
    std::vector<std::int64_t> bound;
    int stored = 0;
    static windowT* const fake = reinterpret_cast<windowT*>(std::uintptr_t(0x1000));
    SeqImageNeuronTracer::bindTracingWindow = [&](SeqImageNeuronTracer&, windowT* existing, std::int64_t frame,
                                                  std::int32_t) {
        bound.push_back(frame);
        return existing ? existing : fake;
    };
    // Stands for storing a window's data in its record and counts the calls; with one channel that
    // is one call for a stored frame.
    SeqImageNeuronTracer::syncSessionFromWindow = [&](SeqImageNeuronTracer&, std::int32_t, bool*) {
        ++stored;
        return 0;
    };
    SeqImageNeuronTracer::deleteTracingWindow = [](windowT*) {};
    ASSERT_EQ(seq.openNeuronTracerWindows(), 0);
    messageT rendered;
    rendered.code = BioImage::msgFrameRendered;
    // A rendered message carries the address of its image. The cast to BioImage comes first, so
    // that the number is the address of the base object, which need not equal that of the derived
    // one.
    rendered.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(&seq)));
    // The frame moved on without a record: the windows keep theirs, their data stored.
    seq.currentFrame = 1;
    seq.handleMessage(&rendered);
    EXPECT_EQ(bound, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(stored, 1);
    // Another image's frame is none of theirs.
    Record* r = seq.neuronTracerList.addNew();
    r->frameIndex = 1;
    messageT other = rendered;
    // The value 4 is not the address of this image. Frame 1 now has a record, so the windows would
    // be bound again if the sender were not checked.
    other.param1 = 4;
    seq.handleMessage(&other);
    EXPECT_EQ(bound.size(), 1u);
    // Frame 2 has no record, so its message stores the data and leaves the windows bound as they
    // are: stored is 2. Back on frame 1 the data are stored a third time and the window is bound
    // to that frame.
    seq.currentFrame = 2;
    seq.handleMessage(&rendered);
    seq.currentFrame = 1;
    seq.handleMessage(&rendered);
    EXPECT_EQ(bound, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(stored, 3);
    seq.handleMessage(&rendered); // bound to the current frame: nothing more
    EXPECT_EQ(bound.size(), 2u);
    seq.neuronTracerWindows.clear();
    SeqImageNeuronTracer::bindTracingWindow = nullptr;
    SeqImageNeuronTracer::syncSessionFromWindow = nullptr;
    SeqImageNeuronTracer::deleteTracingWindow = nullptr;
}


// The Window menu's entry of an image lists its tracing windows, titled by
// channel when the image has more than one, after the image's own entry.
TEST(NeuronTracerRecords, TheWindowMenuListsTheTracingWindows)
{
    // Pointer arithmetic gives each channel an address of its own (fake + c), so the entries can
    // be matched to their windows. The addresses are not dereferenced here.
    static windowT* const fake = reinterpret_cast<windowT*>(std::uintptr_t(0x2000));
    SeqImageNeuronTracer::bindTracingWindow = [](SeqImageNeuronTracer&, windowT* existing, std::int64_t,
                                                 std::int32_t c) { return existing ? existing : fake + c; };
    SeqImageNeuronTracer::deleteTracingWindow = [](windowT*) {};
    struct Case {
        std::int32_t channels;
        std::vector<std::string> titles;
    };
    // With one channel the title has no number; with three, the channels are counted from 0.
    const Case cases[] = {
        {1, {"NeuronTracer"}},
        {3, {"NeuronTracer (chan 0)", "NeuronTracer (chan 1)", "NeuronTracer (chan 2)"}},
    };
    for (const Case& k : cases) {
        SeqImageNeuronTracer seq;
        seq.wavelengthCount = k.channels;
        messageT entry;
        entry.code = msgWindowMenuEntry;
        EXPECT_EQ(seq.handleMessage(&entry), 0) << "the image answers, so the Window menu lists it";
        EXPECT_FALSE(entry.object.get("children").isArray()) << "no tracing windows, no children";
        ASSERT_EQ(seq.openNeuronTracerWindows(), 0);
        // A new message, so that the children found in it come from this answer and not from the
        // first one.
        messageT listed;
        listed.code = msgWindowMenuEntry;
        EXPECT_EQ(seq.handleMessage(&listed), 0);
        const kv::Value children = listed.object.get("children");
        ASSERT_TRUE(children.isArray());
        // The image's own entry takes index 0, hence the one more: three channels give 4 children,
        // and channel i is found at i + 1. The assertion also protects the indexed access below.
        ASSERT_EQ(children.size(), k.titles.size() + 1) << k.channels;
        EXPECT_EQ(*children.at(0).get("title").asString(), "image");
        for (std::size_t i = 0; i < k.titles.size(); ++i) {
            EXPECT_EQ(*children.at(i + 1).get("title").asString(), k.titles[i]);
            EXPECT_EQ(children.at(i + 1).get("window").asInteger(),
                      std::int64_t(reinterpret_cast<std::intptr_t>(fake + i)));
        }
        seq.neuronTracerWindows.clear();
    }
    SeqImageNeuronTracer::bindTracingWindow = nullptr;
    SeqImageNeuronTracer::deleteTracingWindow = nullptr;
}

// The image is modified when its flag is set or when a tracing window's data
// differ from its record; the asking stops at the first window that differs.
TEST(NeuronTracerRecords, AChangedTracingWindowMakesTheImageModified)
{
    SeqImageNeuronTracer seq;
    seq.wavelengthCount = 2;
    static windowT* const fake = reinterpret_cast<windowT*>(std::uintptr_t(0x3000));
    SeqImageNeuronTracer::bindTracingWindow = [](SeqImageNeuronTracer&, windowT* existing, std::int64_t,
                                                 std::int32_t) { return existing ? existing : fake; };
    SeqImageNeuronTracer::deleteTracingWindow = [](windowT*) {};
    ASSERT_EQ(seq.openNeuronTracerWindows(), 0);
    EXPECT_FALSE(seq.isModified()) << "without the window logic nothing is asked";
    std::vector<std::int32_t> asked;
    std::vector<bool> differs{false, false};
    // The same hook serves two purposes: with a non-null changed it reports whether the window
    // differs from its record, and it sets the flag but does not reset it.
    SeqImageNeuronTracer::syncSessionFromWindow = [&](SeqImageNeuronTracer&, std::int32_t c, bool* changed) {
        asked.push_back(c);
        if (changed && differs[std::size_t(c)])
            *changed = true;
        return 0;
    };
    EXPECT_FALSE(seq.isModified());
    EXPECT_EQ(asked, (std::vector<std::int32_t>{0, 1}));
    // Both windows differ now, yet channel 0 alone is asked, as its answer already decides the
    // result.
    differs = {true, true};
    asked.clear();
    EXPECT_TRUE(seq.isModified());
    EXPECT_EQ(asked, (std::vector<std::int32_t>{0}));
    differs = {false, false};
    asked.clear();
    seq.setModified(true);
    EXPECT_TRUE(seq.isModified());
    EXPECT_TRUE(asked.empty()) << "the image's own flag answers first";
    // Data stored on a frame change stay the image's to save once the windows are gone.
    seq.setModified(false);
    // The same index is set twice and differs is what changes between the calls, so the flag comes
    // from the windows' data and not from a new frame.
    seq.setCurrentFrame(0, false);
    EXPECT_FALSE(seq.saveBackHeaderNeeded_);
    // Channel 1 alone differs, so the flag is raised only if the second window is reached too.
    differs = {false, true};
    seq.setCurrentFrame(0, false);
    EXPECT_TRUE(seq.saveBackHeaderNeeded_);
    seq.neuronTracerWindows.clear();
    SeqImageNeuronTracer::bindTracingWindow = nullptr;
    SeqImageNeuronTracer::deleteTracingWindow = nullptr;
    SeqImageNeuronTracer::syncSessionFromWindow = nullptr;
}

// The Sholl result of a tracing window over the image's panel: soma, tips,
// the links to the parents and the circles round the first node, placed by the
// pixel size; a tree that failed its check shows its nodes and error points.
TEST(NeuronTracerRecords, TheShollResultIsDrawnOverThePanel)
{
    kv::qt::testing::app();
    using Node = bonfire::SWCunitBonfire;
    listT<Node> nodes{0, 10};
    listT<vec2<double>> errors{0, 10};
    SeqImageNeuronTracer::ShollOverlay overlay;
    // The overlay holds pointers to the two lists, so the nodes each case puts into them are drawn
    // without setting the overlay again. The radii start at the soma's own: 1 and 1 + 3 = 4 pixels
    // in the first case, and 4 pixels at zoom 200 are 8 in the view, from (10, 10) to (18, 10).
    overlay.circleCount = 2, overlay.radiusStep = 3, overlay.nodes = &nodes, overlay.errorPoints = &errors;
    static windowT* const fake = reinterpret_cast<windowT*>(std::uintptr_t(0x4000));
    SeqImageNeuronTracer::bindTracingWindow = [](SeqImageNeuronTracer&, windowT* existing, std::int64_t,
                                                 std::int32_t) { return existing ? existing : fake; };
    SeqImageNeuronTracer::deleteTracingWindow = [](windowT*) {};
    SeqImageNeuronTracer::shollOverlayOf = [&](windowT*, SeqImageNeuronTracer::ShollOverlay& o) {
        o = overlay;
        return true;
    };
    auto channel = [](QRgb p) { return std::array<int, 3>{qRed(p), qGreen(p), qBlue(p)}; };
    struct Case {
        float pixelSize;  // micrometres; 0 uncalibrated
        double scale;     // the node coordinates: micrometres per pixel as the case places them
        bool failedCheck;
        std::vector<std::pair<QPoint, std::array<int, 3>>> expected;
    };
    const Case cases[] = {
        // Zoom 200: node pixel (5, 5) is view (10, 10) (its fill read beside the
        // link); the tip (15, 15) is (30, 30); the link passes (20, 20); the
        // second circle (radius 1 + 3) crosses (18, 10).
        {0, 1, false,
         {{{9, 10}, {96, 96, 96}}, {{30, 30}, {240, 0, 0}}, {{20, 20}, {128, 128, 128}}, {{18, 10}, {0, 0, 255}}}},
        // Half a micrometre per pixel: the same places in micrometres.
        {0.5f, 0.5, false, {{{9, 10}, {96, 96, 96}}, {{30, 30}, {240, 0, 0}}}},
        // A failed check: every node in blue, the error points in red.
        {0, 1, true, {{{10, 10}, {0, 0, 255}}, {{30, 30}, {0, 0, 255}}, {{30, 10}, {255, 0, 0}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.pixelSize << " " << k.failedCheck);
        SeqImageNeuronTracer seq;
        ASSERT_EQ(seq.setupFormat({1, 1}, 1, 20, 20, 1, 1, 1), 0);
        seq.scaleBar.pixelSizeUm = k.pixelSize;
        nodes.clear();
        errors.clear();
        Node soma;
        // The coordinates are multiplied by the scale and divided by the pixel size on drawing. In
        // the second case 5 * 0.5 = 2.5 micrometres, and 2.5 / 0.5 is pixel 5 again.
        soma.type = 1, soma.x = 5 * k.scale, soma.y = 5 * k.scale, soma.radius = 1 * k.scale, soma.parent = -1;
        Node tip;
        // Parents are counted from 1, so 1 is the soma appended first; -1 marks a node without a
        // parent.
        tip.type = 6, tip.x = 15 * k.scale, tip.y = 15 * k.scale, tip.radius = 1 * k.scale, tip.parent = 1;
        ASSERT_EQ(nodes.appendCopy(soma), 0);
        ASSERT_EQ(nodes.appendCopy(tip), 0);
        // Nothing but a non-empty error list tells the drawing that the check failed. The point
        // (15, 5) appears at view (30, 10).
        if (k.failedCheck)
            ASSERT_EQ(errors.appendCopy(vec2<double>{15, 5}), 0);
        QImage target(40, 40, QImage::Format_RGB32);
        target.fill(Qt::white);
        {
            // The inner block ends the canvas and the painter before the pixels of the target are
            // read.
            QPainter painter(&target);
            kv::QtCanvas canvas(painter);
            // Without antialiasing the lines keep their full colours; blended edges would miss the
            // tolerance of 2 per colour.
            canvas.setShouldAntialias(false);
            // The draw call takes no canvas argument; it paints on the one this scope makes
            // current.
            kv::CurrentCanvasScope scope(canvas);
            EXPECT_EQ(seq.drawBioImagePanelCore(0, rectT<int>(0, 0, 20, 20), rectT<double>(0, 0, 40, 40)), 0);
            // The windows open between two draws: the first has no overlay to ask for, the second
            // paints it over the panel, and its pixels are the ones compared.
            EXPECT_EQ(seq.openNeuronTracerWindows(), 0);
            EXPECT_EQ(seq.drawBioImagePanelCore(0, rectT<int>(0, 0, 20, 20), rectT<double>(0, 0, 40, 40)), 0);
        }
        for (const auto& [at, rgb] : k.expected) {
            const auto got = channel(target.pixel(at));
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[std::size_t(i)], rgb[std::size_t(i)], 2) << at.x() << "," << at.y() << " channel " << i;
        }
        seq.neuronTracerWindows.clear();
    }
    SeqImageNeuronTracer::bindTracingWindow = nullptr;
    SeqImageNeuronTracer::deleteTracingWindow = nullptr;
    SeqImageNeuronTracer::shollOverlayOf = nullptr;
}

} // namespace
