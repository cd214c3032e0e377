/*
 * Checks how ROIs, ROI colours and plot data travel through tagged parameter blocks, and through
 * the trailer that old data records carry. Blocks come either from a sequence that saves its
 * parameter file, which is then parsed back, or from bytes built by hand in older layouts, in
 * either byte order or with damage. They are applied to a sequence, whose ROI list, colour table
 * and comment are compared with the numbers that went in. The calls answer 0 on success and 256
 * for data that is too short or contradicts itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "element/tests/ElOpTestSupport.h"
#include "foundation/messageT.h"
#include "image/document/headerBytes.h"
#include "image/sequence/SeqImage.h"
#include "platform/byteOrder.h"

namespace {

using Param = ElOp::ExtraParams::Param;
using Bytes = std::vector<std::uint8_t>;

// Makes a block that shares ownership of its bytes, so it can be applied without a file behind it.
Param block(std::uint32_t tag, Bytes payload, bool little = true)
{
    Param b;
    b.source = std::make_shared<const Bytes>(std::move(payload));
    b.tag = tag;
    // The length comes from the stored vector, because payload has already been moved from.
    b.length = b.source->size();
    b.littleEndian = little;
    return b;
}

// Classic rectangles (top, left, bottom, right) in either byte order.
Bytes quickDraw(std::initializer_list<std::int16_t> words, bool little = true)
{
    Bytes b;
    for (std::int16_t w : words) {
        // The bytes are cut from the unsigned form, so negative coordinates keep their two's
        // complement pattern. 80 is 0x0050, stored as 50 00 in little-endian order and as 00 50 in
        // big-endian order.
        const auto v = std::uint16_t(w);
        b.push_back(std::uint8_t(little ? v : v >> 8));
        b.push_back(std::uint8_t(little ? v >> 8 : v));
    }
    return b;
}

// A plot that wants parameter blocks, writes one and takes block 500.
struct BlockPlot : SeqPlot {
    using SeqPlot::SeqPlot;
    int message(messageT& m) override
    {
        switch (m.code) {
        // The answer is a single byte, hence the cast before the store.
        case msgHasExtraParams: *reinterpret_cast<std::uint8_t*>(m.resultPtr) = wants; return 0;
        case msgSaveParamFile: {
            // A block in the file starts with its length, then its tag, both little-endian: 4
            // payload bytes, then 0xF4 + 0x100 = 500, then the payload itself.
            const std::uint8_t b[12] = {4, 0, 0, 0, 0xF4, 1, 0, 0, 'p', 'l', 'o', 't'};
            return reinterpret_cast<ElOpFile*>(m.param1)->write(sizeof b, b);
        }
        case msgApplyParamBlock:
            // The result is set only for the plot's own tag. For other tags it stays as it was,
            // which lets the sequence offer the block elsewhere.
            if (reinterpret_cast<const Param*>(m.param1)->tag == 500)
                *m.resultPtr = 1;
            return 0;
        default: return 270;
        }
    }
    std::string paramBlockTitle(std::uint32_t tag) const override { return tag == 500 ? "plot block" : ""; }
    std::uint8_t wants = 0;
};

// Puts the plot both in the sequence's plot table, which holds a plain pointer, and in raw1Plot,
// which takes over ownership. The returned pointer is valid only as long as raw1Plot keeps this
// plot.
BlockPlot* installBlockPlot(SeqImage& seq)
{
    auto plot = std::make_unique<BlockPlot>(&seq, SeqPlot::Kind::raw, 1001, "raw1", 0, 0);
    // Taken before the move below, after which plot is null.
    BlockPlot* p = plot.get();
    *seq.plots.at(0) = p;
    seq.raw1Plot = std::move(plot);
    return p;
}

class SequenceParams : public TempFolder {
protected:
    // The blocks a sequence writes to its parameter file.
    ElOp::ParamList written(SeqImage& seq)
    {
        ElOpFile f(path("p.kvprm"));
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so cannot
        // be used in a function that returns one.
        EXPECT_EQ(f.createForWriting(), 0);
        EXPECT_EQ(seq.saveParamFile(f), 0);
        f.close();
        // Held by shared_ptr because the blocks are read after this function has returned.
        auto bytes = std::make_shared<Bytes>();
        EXPECT_EQ(f.readAll(*bytes), 0);
        ElOp::ParamList blocks;
        ElOp::parseExternalParamBlocks(blocks, bytes, nullptr, false);
        return blocks;
    }
    // Returns the first block with the tag, or null. The pointer leads into the list, so callers
    // keep the list in a named variable for as long as they use the result.
    static const Param* find(const ElOp::ParamList& blocks, std::uint32_t tag)
    {
        for (const Param& b : blocks)
            if (b.tag == tag)
                return &b;
        return nullptr;
    }
};

} // namespace

TEST_F(SequenceParams, RoiBlocksAreWrittenOnlyWhenTheHeaderCannotHoldTheRois)
{
    // One rectangle per ROI for a few ROIs needs no ROI block. A polygon, a second shape at a
    // later frame or a 21st ROI calls for block 25, and of these cases only the 21 ROIs bring the
    // colour block 9 as well.
    const struct {
        const char* what;
        int rois;
        bool polygon, perFrame, has25, has9;
    } cases[] = {{"three rectangles", 3, false, false, false, false},
                 {"a polygon", 1, true, false, true, false},
                 {"shapes per frame", 2, false, true, true, false},
                 {"21 ROIs", 21, false, false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SeqImage seq;
        for (int i = 0; i < c.rois; ++i)
            seq.rois().appendCopy(Roi(rectT<double>(i, i, 5, 5)));
        if (c.polygon)
            seq.rois().at(0)->kind = Roi::kindPolygon;
        if (c.perFrame)
            seq.rois().at(1)->setElementAtFrame(new Roi::Element(nullptr, 3, rectT<double>(1, 1, 2, 2)), false, 5);
        const bool extra = c.has25;
        // Compared with the base class's answer, because the image may want a parameter file for
        // reasons of its own.
        EXPECT_EQ(seq.hasExtraParams(), extra || seq.BioImage::hasExtraParams());
        // The file is written even where hasExtraParams() may say no, so the absence of a block is
        // checked for the plain rectangles too.
        const ElOp::ParamList blocks = written(seq);
        EXPECT_EQ(find(blocks, 25) != nullptr, c.has25);
        EXPECT_EQ(find(blocks, 9) != nullptr, c.has9);
        EXPECT_NE(find(blocks, 1), nullptr);
        // These older layouts can be applied, as a later test does, but are not written any more.
        for (std::uint32_t readOnly : {2u, 7u, 8u})
            EXPECT_EQ(find(blocks, readOnly), nullptr) << readOnly;
        if (c.has9) {
            // Three 16-bit components make 6 bytes a colour, and the table holds 20 colours, not
            // 21: 120 bytes.
            EXPECT_EQ(find(blocks, 9)->length, 6u * 20);
        }
    }
}

TEST_F(SequenceParams, TheRoiListAndColoursReadBackFromTheirBlocks)
{
    SeqImage seq;
    // 21 ROIs, so that the colour block is written too; a polygon alone would bring only block 25.
    for (int i = 0; i < 21; ++i)
        seq.rois().appendCopy(Roi(rectT<double>(i, 2 * i, 5, 5)));
    Roi& poly = *seq.rois().at(4);
    poly.kind = Roi::kindPolygon;
    // The key frame needs more than 32 bits and the rectangle's values have no exact float form,
    // so the checks below show what the record keeps of each.
    auto* late = new Roi::Element(&poly, 0x100000007ll, rectT<double>(1.1, 2.2, 3.3, -4.4));
    late->points.appendCopy({1.25, 2.5});
    late->points.appendCopy({3.75, 4.125});
    poly.setElementAtFrame(late, false, 10);
    *seq.roiColors.at(3) = RGBColor{1, 0x8000, 0xFFFF};
    const ElOp::ParamList blocks = written(seq);
    const Param* list = find(blocks, 25);
    ASSERT_NE(list, nullptr);
    // The block's data repeats its record header: tag 25 and the length that follows.
    EXPECT_EQ(kv::load32(list->payload(), true), 25u);
    // The length in the record leaves out the 8 bytes of tag and length, while the block's own
    // length includes them.
    EXPECT_EQ(kv::load32(list->payload() + 4, true) + 8, list->length);

    SeqImage back;
    ASSERT_EQ(back.applyParamBlock(*list, false), 0);
    ASSERT_EQ(back.applyParamBlock(*find(blocks, 9), false), 0);
    ASSERT_EQ(back.rois().count(), 21);
    const Roi& p = *back.rois().at(4);
    EXPECT_TRUE(p.isPolygon());
    ASSERT_EQ(p.elements.count(), 2);
    const Roi::Element& e = *p.elements.at(1);
    // Only the low 32 bits of 0x100000007 survive.
    EXPECT_EQ(e.keyFrame, 7);
    // The owner must be the ROI in the list that was read, not the one that was written.
    EXPECT_EQ(e.owner, &p);
    // Rectangles are stored as floats, so the exact match is with 1.1 rounded to float, not with
    // 1.1.
    EXPECT_EQ(e.rect.o.x, double(1.1f));
    EXPECT_EQ(e.rect.s.y, double(-4.4f));
    ASSERT_EQ(e.points.count(), 2);
    EXPECT_EQ(*e.points.at(1), (vec2<double>{3.75, 4.125}));
    EXPECT_FALSE(back.rois().at(5)->isPolygon());
    ASSERT_EQ(back.roiColors.count(), 20);
    EXPECT_EQ(*back.roiColors.at(3), (RGBColor{1, 0x8000, 0xFFFF}));

    // Colours of a big-endian file.
    ASSERT_EQ(back.applyParamBlock(block(9, {0x12, 0x34, 0, 1, 0xFF, 0, 0xAB, 0xCD}, false), false), 0);
    // The new table replaces the 20 colours. Eight bytes hold one whole colour of 6, and the two
    // left over are ignored.
    ASSERT_EQ(back.roiColors.count(), 1);
    // With the high byte first, 12 34 gives 0x1234, 00 01 gives 1 and FF 00 gives 0xFF00.
    EXPECT_EQ(*back.roiColors.at(0), (RGBColor{0x1234, 1, 0xFF00}));
}

TEST_F(SequenceParams, DamagedRoiListsFailAndLeaveTheRoisAsTheyWere)
{
    // Each ROI is a polygon with one point, so the record has a ROI count, element counts and
    // point byte counts to damage.
    SeqImage src;
    for (int i = 0; i < 2; ++i) {
        Roi* r = src.rois().appendCopy(Roi(rectT<double>(i, i, 3, 3)));
        r->kind = Roi::kindPolygon;
        r->elements.at(0)->points.appendCopy({1, 2});
    }
    const Bytes good = src.roiListRecord();
    // Returns a copy of the good record with one 32-bit word replaced, so each case has a single
    // fault.
    auto patched = [&good](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        kv::store32(b.data() + at, v, true);
        return b;
    };
    // Offsets follow the record: tag at 0, length at 4, and a ROI count whose low half is at 12
    // and high half at 16. The first ROI starts at 20, with its element count 8 bytes in (28) and
    // its first element 12 bytes in (32). That element's point byte count is 24 bytes further, at
    // 56. Using the whole record size as the length overshoots by the 8 header bytes.
    std::vector<std::pair<std::string, Bytes>> damaged = {
        {"ROI count far beyond the data", patched(12, 0x7FFFFFFF)},
        {"negative ROI count", patched(16, 0x80000000)},
        {"element count beyond the data", patched(20 + 8, 1000000)},
        {"negative element count", patched(20 + 8, 0xFFFFFFFF)},
        {"point bytes beyond the data", patched(20 + 12 + 24, 0x10000)},
        {"negative point bytes", patched(20 + 12 + 24, 0xFFFFFFF0)},
        {"record length beyond the block", patched(4, std::uint32_t(good.size()))},
        {"another record tag", patched(0, 26)},
    };
    // Every truncation, with the record's length made to agree with it.
    for (std::size_t n = 0; n < good.size(); ++n) {
        Bytes b(good.begin(), good.begin() + std::ptrdiff_t(n));
        // With the length corrected, the reader cannot reject the cut on the length alone and must
        // notice the missing content. Below 8 bytes there is no complete length field to correct.
        if (n >= 8)
            kv::store32(b.data() + 4, std::uint32_t(n - 8), true);
        damaged.push_back({"cut at " + std::to_string(n), b});
    }
    for (const auto& [what, bytes] : damaged) {
        // A fresh sequence for each case, with one recognisable ROI that a failed read must
        // neither remove nor alter.
        SeqImage seq;
        seq.rois().appendCopy(Roi(rectT<double>(9, 9, 9, 9)));
        EXPECT_EQ(seq.applyParamBlock(block(25, bytes), false), 256) << what;
        ASSERT_EQ(seq.rois().count(), 1) << what;
        EXPECT_EQ(seq.rois().at(0)->elements.at(0)->rect.o.x, 9) << what;
    }
    // The undamaged record is accepted, so the failures above come from the damage and not from
    // the way the block is built.
    SeqImage seq;
    EXPECT_EQ(seq.applyParamBlock(block(25, good), false), 0);
    EXPECT_EQ(seq.rois().count(), 2);
}

TEST_F(SequenceParams, UniformAndPerFrameRectangleBlocksOfOlderFiles)
{
    // Block 7: L / 8 rectangles, byte-swapped from a big-endian file.
    for (bool little : {true, false}) {
        SeqImage seq;
        ASSERT_EQ(seq.applyParamBlock(block(7, quickDraw({80, 50, 20, 10, 0, 0, 1, 1, 5, 6, 7, 8}, little), little),
                                      false),
                  0);
        // 12 words are 24 bytes, and at 8 bytes a rectangle that makes 3 ROIs.
        ASSERT_EQ(seq.rois().count(), 3);
        // The first rectangle has its edges reversed (top 80, left 50, bottom 20, right 10); the
        // bounds still start at the smaller values, x = 10 and y = 20.
        EXPECT_EQ(roiBoundsAtFrame(seq.roiSet, 0, 0).o, (vec2<int>{10, 20}));
        EXPECT_EQ(roiBoundsAtFrame(seq.roiSet, 2, 0).s, (vec2<int>{2, 2}));
    }
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 8, 8, 1, 3, 1), 0);
    seq.rois().appendCopy(Roi(rectT<double>(10, 20, 40, 60)));
    Roi* poly = seq.rois().appendCopy(Roi(rectT<double>(0, 0, 2, 2)));
    poly->kind = Roi::kindPolygon;

    // Block 2 needs 160 bytes a frame; short data changes nothing.
    Bytes frames(3 * 160, 0);
    // Each frame has room for 20 rectangles of 8 bytes. The first two repeat the current shapes,
    // since x 10, y 20, width 40, height 60 is top 20, left 10, bottom 80, right 50; the rest stay
    // zero.
    for (int f = 0; f < 3; ++f) {
        const Bytes same = quickDraw({20, 10, 80, 50, 0, 0, 2, 2});
        std::copy(same.begin(), same.end(), frames.begin() + 160 * f);
    }
    // One byte short of 3 * 160 = 480.
    EXPECT_EQ(seq.applyParamBlock(block(2, Bytes(frames.begin(), frames.end() - 1)), false), 256);
    EXPECT_EQ(seq.applyParamBlock(block(2, frames), false), 0);
    // Rectangles equal to the shape already in effect add no elements.
    EXPECT_EQ(seq.rois().at(0)->elements.count(), 1);
    EXPECT_EQ(seq.rois().at(1)->elements.count(), 1);

    // Frame 2 moves ROI 0 and reshapes the polygon: the element in effect takes it.
    const Bytes moved = quickDraw({1, 2, 3, 4, 0, 0, 5, 6});
    // 320 is 2 * 160, the start of frame 2.
    std::copy(moved.begin(), moved.end(), frames.begin() + 320);
    ASSERT_EQ(seq.applyParamBlock(block(2, frames), false), 0);
    ASSERT_EQ(seq.rois().at(0)->elements.count(), 1);
    // The only element is keyed at frame 0, so changing it for frame 2 also changes frame 0: left
    // 2 and top 1 become the origin.
    EXPECT_EQ(roiBoundsAtFrame(seq.roiSet, 0, 0).o, (vec2<int>{2, 1}));
    const Roi::Element& reshaped = *seq.rois().at(1)->elements.at(0);
    EXPECT_EQ(reshaped.points.count(), 4);
    // The polygon now has the rectangle's four corners as points; index 2 is the bottom right one,
    // right 6 and bottom 5.
    EXPECT_EQ(*reshaped.points.at(2), (vec2<double>{6, 5}));

    // A ROI with nothing in effect at a frame gets a new element keyed there.
    seq.rois().at(0)->elements.at(0)->keyFrame = 1;
    ASSERT_EQ(seq.applyParamBlock(block(2, frames), false), 0);
    ASSERT_EQ(seq.rois().at(0)->elements.count(), 2);
    // The element now keyed at 1 leaves frame 0 uncovered. The new one is sorted in before it and
    // takes frame 0's rectangle, 50 - 10 = 40 wide.
    EXPECT_EQ(seq.rois().at(0)->elements.at(0)->keyFrame, 0);
    EXPECT_EQ(seq.rois().at(0)->elements.at(0)->rect.s.x, 40);

    // Block 8: k rectangles a frame; the list comes from the first frame's.
    Bytes obsolete = quickDraw({0, 0, 1, 1, 0, 0, 2, 2, 5, 5, 6, 6, 5, 5, 7, 7, 9, 9, 9, 9, 9, 9, 9, 9});
    ASSERT_EQ(seq.applyParamBlock(block(8, obsolete), false), 0);
    // 24 words are 6 rectangles, which over 3 frames makes 2 a frame and so 2 ROIs.
    ASSERT_EQ(seq.rois().count(), 2);
    EXPECT_EQ(roiBoundsAtFrame(seq.roiSet, 1, 0).s, (vec2<int>{2, 2}));
}

TEST_F(SequenceParams, TitlesLabelsAndBlocksOfOthers)
{
    SeqImage seq;
    BlockPlot* plot = installBlockPlot(seq);
    const struct {
        std::uint32_t id;
        const char* title;
    } titles[] = {{2, "ROI shape"},
                  {7, "ROI shape (uniform throughout frames)"},
                  {8, "ROI shape differing in each frame (obsolete)"},
                  {9, "ROI color"},
                  {20, "3D shining dot"},
                  {25, "ROI shapes"},
                  {500, "plot block"},
                  {4, "comment"}};
    // Tag 500 gets its title from the plot and tag 4 from the image, so the lookup has to go
    // beyond the sequence's own blocks.
    for (const auto& t : titles)
        EXPECT_EQ(seq.paramBlockTitle(t.id), t.title) << t.id;

    // Under the image parameters: the ROI parts a user can import.
    ElOp::ParamList blocks = {block(1, Bytes(868, 0)), block(7, Bytes(8, 0))};
    seq.labelParamBlocks(blocks);
    // Two entries are inserted behind block 1, which moves block 7 from index 1 to index 3.
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].title, "image parameters");
    EXPECT_EQ(blocks[1].title, "ROI shapes");
    EXPECT_EQ(*blocks[1].identifier.asString(), "ROIshapes");
    // The link points at an element of the same list, so it holds only while the elements stay
    // where they are.
    EXPECT_EQ(blocks[1].enclosing, &blocks[0]);
    EXPECT_EQ(*blocks[2].identifier.asString(), "ROIcolor");
    EXPECT_EQ(blocks[3].tag, 7u);

    // A block the sequence does not own goes to its plots, then to the image.
    seq.setComment("old");
    // The zero ends the text.
    const Bytes text = {'n', 'e', 'w', 0};
    EXPECT_EQ(seq.applyParamBlock(block(4, text), false), 0);
    EXPECT_EQ(std::string(seq.comment), "new");
    EXPECT_EQ(seq.applyParamBlock(block(500, text), false), 0);

    // A plot that wants blocks makes the sequence write its parameter file, with the plot's block.
    EXPECT_EQ(seq.hasExtraParams(), seq.BioImage::hasExtraParams());
    // Until here the plot wanted nothing and the answer was the image's own; this flag is all that
    // changes.
    plot->wants = 1;
    EXPECT_TRUE(seq.hasExtraParams());
    const ElOp::ParamList out = written(seq);
    ASSERT_NE(find(out, 500), nullptr);
    // Only the four letters count; the 8 bytes of length and tag do not.
    EXPECT_EQ(find(out, 500)->length, 4u);
}

TEST_F(SequenceParams, TheRoiTrailerAtTheEndOfTheDataRecordShapesTheFrames)
{
    // An old file's record ends with 160 bytes a frame and 4 more; here they are
    // the last pixel bytes of the record, written as rectangles.
    SeqImage out;
    const int frames = 3;
    ASSERT_EQ(out.setupFormat({1, 1}, 1, 16, 16, 1, frames, 1), 0);
    out.exp_time = 1700000000;
    Roi* roi = out.rois().appendCopy(Roi(rectT<double>(10, 20, 40, 60)));
    // Gives the ROI a different shape at frame 2, so the saved shapes are not uniform.
    roi->setElementAtFrame(new Roi::Element(roi, 2, rectT<double>(0, 0, 1, 1)), false, frames);
    out.roiTrailerInData = 1;
    auto* last = static_cast<std::uint8_t*>(out.frameData(frames - 1, 0, 0, 0));
    // The trailer takes 480 bytes but a frame has only 256, so it starts 224 bytes before the last
    // frame. This relies on the frames lying one after another in memory.
    std::uint8_t* trailer = last + 256 - frames * 160;
    for (int f = 0; f < frames; ++f) {
        // Frames 0 and 1 repeat the ROI's rectangle; frame 2 has top 5, left 6 and a size of 2 x
        // 2.
        const Bytes r = f < 2 ? quickDraw({20, 10, 80, 50}) : quickDraw({5, 6, 7, 8});
        std::copy(r.begin(), r.end(), trailer + 160 * f);
    }
    const std::string p = path("t.dts");
    touch(p);
    out.setFilePath(p);
    ASSERT_EQ(out.saveToDataFile(2), 0);
    // Shapes that differ between frames make the save write block 25 to a parameter file, which is
    // located here.
    ElOpFile params;
    ASSERT_EQ(out.paramFileLocation(params, false), 0);
    params.deleteFile();  // the blocks of a newer file would replace the ROIs

    SeqImage in;
    in.setFilePath(p);
    ASSERT_EQ(in.loadRecord(0, 0, false), 0);
    EXPECT_EQ(in.roiTrailerInData, 1);
    EXPECT_EQ(in.roiShapesUniform, 0);
    // The header gave the ROI one element from frame 0; frames 0 and 1 match
    // it, frame 2 differs, so the element in effect there takes frame 2's shape.
    ASSERT_EQ(in.rois().count(), 1);
    ASSERT_EQ(in.rois().at(0)->elements.count(), 1);
    EXPECT_EQ(roiBoundsAtFrame(in.roiSet, 0, 0).o, (vec2<int>{6, 5}));
    EXPECT_EQ(roiBoundsAtFrame(in.roiSet, 0, 0).s, (vec2<int>{2, 2}));

    // A record too short for the trailer its header announces is damaged.
    SeqImage tiny;
    // Three frames of one pixel are far fewer bytes than the 480 the trailer needs.
    ASSERT_EQ(tiny.setupFormat({1, 1}, 1, 1, 1, 1, frames, 1), 0);
    tiny.exp_time = 1700000000;
    Roi* two = tiny.rois().appendCopy(Roi(rectT<double>(1, 2, 3, 4)));
    two->setElementAtFrame(new Roi::Element(two, 1, rectT<double>(0, 0, 1, 1)), false, frames);
    tiny.roiTrailerInData = 1;
    const std::string q = path("tiny.dts");
    touch(q);
    tiny.setFilePath(q);
    ASSERT_EQ(tiny.saveToDataFile(2), 0);
    SeqImage damaged;
    damaged.setFilePath(q);
    EXPECT_EQ(damaged.loadRecord(0, 0, false), 256);
}
