// The ROI blocks of a sequence's parameter file: the ROI list (block 25) and
// the colour table (block 9) that the header block cannot hold, and the
// per-frame rectangles of older files (blocks 2, 7, 8 and the trailer of the
// data record). Every count and size in a block is checked against the block's
// length before anything is read; a damaged block answers 256 and leaves the
// ROIs as they were.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/messageT.h"
#include "image/document/headerBytes.h"
#include "image/sequence/SeqImage.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

namespace {

using kv::load16;
using kv::load32;

// The float's bit pattern is copied with memcpy and appended low byte first, so 1.0f goes out as
// the bytes 00 00 80 3F. Cursor::f32 undoes this step.
void putF32(std::vector<std::uint8_t>& out, float f)
{
    std::uint32_t x;
    std::memcpy(&x, &f, 4);
    kv::appendLE32(out, x);
}
void putF64(std::vector<std::uint8_t>& out, double d)
{
    std::uint64_t x;
    std::memcpy(&x, &d, 8);
    kv::appendLE64(out, x);
}

// Reads little-endian fields from a block's data, refusing to pass its end.
struct Cursor {
    // at stays at or below n, which keeps left() from wrapping round. A read that fails leaves
    // both at and the caller's variable untouched; one that succeeds moves at just past the field.
    const std::uint8_t* p;
    std::size_t n, at = 0;
    std::size_t left() const { return n - at; }
    bool i32(std::int32_t& v)
    {
        if (left() < 4)
            return false;
        v = std::int32_t(load32(p + at, true));
        at += 4;
        return true;
    }
    bool i64(std::int64_t& v)
    {
        if (left() < 8)
            return false;
        // The low word comes first: the bytes 01 00 00 00 02 00 00 00 give 2 x 2^32 + 1. Both
        // halves are widened as unsigned values, so a set top bit in the low word does not spill
        // into the high one.
        v = std::int64_t(std::uint64_t(load32(p + at, true)) | (std::uint64_t(load32(p + at + 4, true)) << 32));
        at += 8;
        return true;
    }
    bool f32(float& v)
    {
        std::int32_t x;
        if (!i32(x))
            return false;
        std::memcpy(&v, &x, 4);
        return true;
    }
    bool f64(double& v)
    {
        std::int64_t x;
        if (!i64(x))
            return false;
        std::memcpy(&v, &x, 8);
        return true;
    }
};

// Moves every ROI of from into into, whose ROIs are deleted first.
void adoptRois(refsT<Roi>& into, refsT<Roi>& from)
{
    // from must be a different list, because into is emptied before from is read.
    into.clear();
    for (std::int64_t i = 0; i < from.count(); ++i) {
        Roi** slot = from.plist.at(i);
        // The slot is nulled as the pointer is taken out, so a ROI is not owned by both lists at
        // once. If the append fails the ROI has no owner left and is deleted here.
        Roi* roi = *slot;
        *slot = nullptr;
        if (into.plist.appendCopy(roi) != 0)
            delete roi;
    }
    from.plist.clear();
}

// These two minimums bound the counts read from a file: with 100 bytes left there is room for at
// most 8 ROI records, so a count of 9 is refused before anything is created for it.
constexpr std::size_t roiRecordMin = 12;      // reserved, kind, element count
constexpr std::size_t elementRecordMin = 28;  // reserved, key frame, rectangle, point bytes
constexpr std::uint32_t listRecordTag = 25;

// Applies the 20 rectangles of frames first .. first + count - 1 to a ROI list.
void applyFrameRects(refsT<Roi>& rois, std::int64_t first, std::int64_t count, const std::uint8_t* data, bool native,
                     std::int64_t frameCount)
{
    // No ROIs are created here. A list shorter than the stored 20 leaves the surplus rectangles
    // unused, and ROIs past the header's maximum have no rectangle in the data and stay as they
    // are.
    const std::int64_t n = std::min<std::int64_t>(rois.count(), SeqImage::maxHeaderRois);
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t f = first + k;
        const std::uint8_t* frame = data + SeqImage::perFrameRectBytes * k;
        for (std::int64_t i = 0; i < n; ++i) {
            Roi& roi = *rois.at(i);
            const rectT<double> stored = rectFromQuickDraw(loadQuickDraw(frame + 8 * i, native));
            Roi::Element* e = keyedRecordAt(roi, f);
            // Both sides are compared as whole numbers, since the stored rectangles are integers:
            // a shape at 10.6 against a stored 10 counts as equal and keeps its fraction. A ROI
            // without a shape at this frame is compared with the sentinel, so a stored sentinel
            // adds no element.
            const rectT<int> now = e ? truncatedRect(roiShapeBounds(*e)) : roiSentinelIntRect();
            const rectT<int> want = truncatedRect(stored);
            if (now.o == want.o && now.s == want.s)
                continue;
            if (e)
                e->setRect(stored);
            else  // before the first key frame: filed in front, the later shapes stay
                roi.setElementAtFrame(new Roi::Element(&roi, f, stored), true, frameCount);
        }
    }
}

} // namespace

// The sequence's own tags come first, then each plot followed by its child plots, then the base
// class. The first title that is not empty wins, so a child is asked only while its parent has
// given none.
std::string SeqImage::paramBlockTitle(std::uint32_t tag) const
{
    switch (tag) {
    case blockShapePerFrame: return "ROI shape";
    case blockShapeUniform: return "ROI shape (uniform throughout frames)";
    case blockShapeFrames: return "ROI shape differing in each frame (obsolete)";
    case blockColor: return "ROI color";
    case blockShiningDot: return "3D shining dot";
    case blockShapes: return "ROI shapes";
    default: break;
    }
    for (std::int64_t i = 0; i < plots.count(); ++i) {
        const SeqPlot* p = *plots.at(i);
        if (!p)
            continue;
        std::string t = p->paramBlockTitle(tag);
        for (const SeqPlot* child : p->childPlots())
            if (t.empty() && child)
                t = child->paramBlockTitle(tag);
        if (!t.empty())
            return t;
    }
    return BioImage::paramBlockTitle(tag);
}

void SeqImage::labelParamBlocks(ParamList& blocks)
{
    BioImage::labelParamBlocks(blocks);
    // Entries that lie inside another block are not counted; only a block standing by itself makes
    // the header's copy of the same setting superfluous.
    auto has = [&blocks](std::uint32_t tag) {
        return std::any_of(blocks.begin(), blocks.end(), [tag](const auto& b) { return b.tag == tag && !b.enclosing; });
    };
    const auto header = std::find_if(blocks.begin(), blocks.end(), [](const auto& b) { return b.tag == 1 && !b.enclosing; });
    if (header == blocks.end())
        return;
    // The header's place is kept as an index because the reserve below may move the storage and
    // leave the iterator dangling.
    const std::size_t at = std::size_t(header - blocks.begin());
    std::vector<std::pair<const char*, const char*>> entries;
    if (!has(blockShapeUniform))
        entries.push_back({"ROIshape", "ROI shape"});
    if (!has(blockShapes))
        entries.push_back({"ROIshapes", "ROI shapes"});
    entries.push_back({"ROIcolor", "ROI color"});
    // Room first, so the header block stays where the entries point.
    blocks.reserve(blocks.size() + entries.size());
    // Each entry describes the header's own byte range and points to the header as its enclosing
    // block. Inserting behind at keeps the header in place, and adding k keeps the entries in the
    // order of the list.
    for (std::size_t k = 0; k < entries.size(); ++k) {
        ExtraParams::Param e;
        e.source = blocks[at].source;
        e.tag = 1;
        e.start = blocks[at].start;
        e.length = blocks[at].length;
        e.littleEndian = blocks[at].littleEndian;
        e.title = entries[k].second;
        e.identifier = kv::Value(std::string(entries[k].first));
        e.enclosing = &blocks[at];
        blocks.insert(blocks.begin() + std::ptrdiff_t(at + 1 + k), std::move(e));
    }
}

int SeqImage::applyParamBlock(const ExtraParams::Param& given, bool flag)
{
    // An entry shown inside a block has no data of its own, so the outermost block supplies the
    // tag, the bytes and the byte order.
    const ExtraParams::Param* top = &given;
    while (top->enclosing)
        top = top->enclosing;
    const std::uint8_t* p = top->payload();
    const std::size_t L = p ? top->length : 0;
    const bool native = top->littleEndian;
    const std::int64_t F = std::max<std::int64_t>(frameCount_, 1);
    switch (top->tag) {
    case blockShapePerFrame:
        // Dividing the length avoids a product of frame count and record size that could overflow.
        // Bytes beyond the last frame are tolerated.
        if (std::uint64_t(L) / perFrameRectBytes < std::uint64_t(F))
            return kStatusError;
        if (int st = applyPerFrameRoiBlock(p, L, native))
            return st;
        refreshAfterDataChange();
        return 0;
    case blockShapeUniform:
        // Eight bytes make one rectangle, so a block of 24 bytes describes three ROIs.
        rebuildRoisFromRects(roiSet, std::int64_t(L / 8), p, native);
        refreshAfterDataChange();
        return 0;
    case blockShapeFrames: {
        // k is the number of ROIs per frame: 480 bytes over 10 frames hold 60 rectangles, hence 6
        // ROIs. It is k, not the total, that goes to the rebuild.
        const std::int64_t k = std::int64_t(L / 8) / F;
        if (std::uint64_t(F) * std::uint64_t(k) * 8 > L)
            return kStatusError;
        rebuildRoisFromRects(roiSet, k, p, native);
        refreshAfterDataChange();
        return 0;
    }
    case blockColor: {
        // A colour is three 16-bit components, so 120 bytes give 20 colours and a remainder
        // shorter than 6 bytes is ignored. The block replaces the whole table, whatever its former
        // size.
        const std::int64_t n = std::int64_t(L / 6);
        if (roiColors.resize(n, false) != 0)
            return kStatusError;
        for (std::int64_t i = 0; i < n; ++i)
            *roiColors.at(i) = RGBColor{load16(p + 6 * i, native), load16(p + 6 * i + 2, native),
                                        load16(p + 6 * i + 4, native)};
        return 0;
    }
    case blockShapes: {
        // The data repeats its own record header; its length must fit the block.
        if (L < 12 || load32(p, true) != listRecordTag || std::uint64_t(load32(p + 4, true)) + 8 > L)
            return kStatusError;
        // The 12 bytes skipped are the tag, the length and a zero word. The list itself is
        // little-endian in every file, so the block's byte order is not passed on.
        if (int st = readRoiList(p + 12, L - 12))
            return st;
        refreshAfterDataChange();
        return 0;
    }
    default: {
        // Plots are offered the block before the base class and report through handled. They
        // receive the entry as given, not its outermost block, so they can tell which entry was
        // meant.
        std::int64_t handled = 0;
        messageT m;
        m.code = SeqPlot::msgApplyParamBlock;
        m.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&given));
        m.resultPtr = &handled;
        sendToPlots(m);
        if (handled)
            return 0;
        return BioImage::applyParamBlock(given, flag);
    }
    }
}

// Parses into a separate list and swaps it in as the last step, so a block that fails halfway
// leaves the sequence's ROIs unchanged. The layout must match what roiListRecord writes.
int SeqImage::readRoiList(const std::uint8_t* data, std::size_t length)
{
    Cursor c{data, length};
    std::int64_t count = 0;
    if (!data || !c.i64(count) || count < 0 || std::uint64_t(count) > c.left() / roiRecordMin)
        return kStatusError;
    refsT<Roi> fresh(0, 100);
    for (std::int64_t i = 0; i < count; ++i) {
        std::int32_t reserved = 0, kind = 0, elements = 0;
        if (!c.i32(reserved) || !c.i32(kind) || !c.i32(elements) || elements < 0 ||
            std::uint64_t(elements) > c.left() / elementRecordMin)
            return kStatusError;
        Roi* roi = fresh.addNew();
        if (!roi)
            return kStatusError;
        // Any kind other than zero is read as a polygon.
        roi->kind = kind != 0 ? Roi::kindPolygon : Roi::kindRectangle;
        for (std::int32_t j = 0; j < elements; ++j) {
            std::int32_t keyFrame = 0, pointBytes = 0;
            float x, y, w, h;
            if (!c.i32(reserved) || !c.i32(keyFrame) || !c.f32(x) || !c.f32(y) || !c.f32(w) || !c.f32(h) ||
                !c.i32(pointBytes) || pointBytes < 0 || std::uint64_t(pointBytes) > c.left())
                return kStatusError;
            auto* e = new Roi::Element(roi, keyFrame, rectT<double>(x, y, w, h));
            // Once appended, the element belongs to its ROI; until then it must be deleted here on
            // failure.
            if (roi->elements.plist.appendCopy(e) != 0) {
                delete e;
                return kStatusError;
            }
            // The point bytes were checked against what is left, so the f64 reads below cannot
            // fail. Jumping to end also skips a partial point: 40 bytes give two points and 8
            // skipped bytes.
            const std::size_t end = c.at + std::size_t(pointBytes);
            for (std::int32_t k = 0; k < pointBytes / 16; ++k) {
                vec2<double> pt{0, 0};
                c.f64(pt.x);
                c.f64(pt.y);
                e->points.appendCopy(pt);
            }
            c.at = end;
        }
    }
    adoptRois(roiSet.rois, fresh);
    return 0;
}

// Writes the record that readRoiList parses after its first 12 bytes. Rectangles are narrowed to
// float while polygon points keep double precision, so a rectangle may come back slightly rounded.
std::vector<std::uint8_t> SeqImage::roiListRecord() const
{
    std::vector<std::uint8_t> rec;
    kv::appendLE32(rec, listRecordTag);
    kv::appendLE32(rec, 0);  // the length, filled in below
    kv::appendLE32(rec, 0);
    kv::appendLE64(rec, std::uint64_t(rois().count()));
    for (std::int64_t i = 0; i < rois().count(); ++i) {
        const Roi& roi = *rois().at(i);
        kv::appendLE32(rec, 0);
        kv::appendLE32(rec, roi.kind);
        kv::appendLE32(rec, std::uint32_t(roi.elements.count()));
        for (std::int64_t j = 0; j < roi.elements.count(); ++j) {
            const Roi::Element& e = *roi.elements.at(j);
            kv::appendLE32(rec, 0);
            kv::appendLE32(rec, std::uint32_t(std::uint64_t(e.keyFrame)));
            putF32(rec, float(e.rect.o.x));
            putF32(rec, float(e.rect.o.y));
            putF32(rec, float(e.rect.s.x));
            putF32(rec, float(e.rect.s.y));
            kv::appendLE32(rec, std::uint32_t(16 * e.points.count()));
            for (std::int64_t k = 0; k < e.points.count(); ++k) {
                putF64(rec, e.points.at(k)->x);
                putF64(rec, e.points.at(k)->y);
            }
        }
    }
    // The length leaves out the tag and the length field itself. An empty list makes 20 bytes and
    // stores 12; one ROI with a single element and no points makes 60 and stores 52.
    const std::uint32_t len = std::uint32_t(rec.size() - 8);
    for (int b = 0; b < 4; ++b)
        rec[std::size_t(4 + b)] = std::uint8_t(len >> (8 * b));
    return rec;
}

// The shape and count tests here must agree with those in saveParamFile, which decide whether the
// ROI list is written.
bool SeqImage::hasExtraParams() const
{
    if (BioImage::hasExtraParams() || hasPerFrameShapes() || rois().count() > maxHeaderRois)
        return true;
    for (std::int64_t i = 0; i < rois().count(); ++i)
        if (rois().at(i)->isPolygon())
            return true;
    std::uint8_t wanted = 0;
    messageT m;
    m.code = SeqPlot::msgHasExtraParams;
    m.resultPtr = reinterpret_cast<std::int64_t*>(&wanted);
    sendToPlots(m);
    return wanted != 0;
}

int SeqImage::saveParamFile(ElOpFile& f)
{
    if (int st = BioImage::saveParamFile(f))
        return st;
    bool polygon = false;
    for (std::int64_t i = 0; i < rois().count(); ++i)
        polygon = polygon || rois().at(i)->isPolygon();
    const bool many = rois().count() > maxHeaderRois;
    // Both blocks are gathered here and written in one call, after the base class's data and
    // before the plots are told to add theirs. Each starts with its length and tag as 32-bit
    // little-endian words; 25 colours give a length of 150.
    std::vector<std::uint8_t> out;
    if (polygon || many || hasPerFrameShapes()) {
        const std::vector<std::uint8_t> rec = roiListRecord();
        kv::appendLE32(out, std::uint32_t(rec.size()));
        kv::appendLE32(out, blockShapes);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    if (many) {
        kv::appendLE32(out, std::uint32_t(6 * roiColors.count()));
        kv::appendLE32(out, blockColor);
        for (std::int64_t i = 0; i < roiColors.count(); ++i) {
            const RGBColor& c = *roiColors.at(i);
            for (std::uint16_t v : {c.red, c.green, c.blue}) {
                out.push_back(std::uint8_t(v));
                out.push_back(std::uint8_t(v >> 8));
            }
        }
    }
    if (!out.empty())
        if (int st = f.write(out.size(), out.data()))
            return st;
    messageT m;
    m.code = SeqPlot::msgSaveParamFile;
    m.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&f));
    sendToPlots(m);
    return 0;
}

int SeqImage::applyPerFrameRoiBlock(const std::uint8_t* data, std::size_t length, bool native)
{
    const std::int64_t F = std::max<std::int64_t>(frameCount_, 1);
    if (!data || std::uint64_t(length) / perFrameRectBytes < std::uint64_t(F))
        return kStatusError;
    // The rectangles are applied to a copy, which then replaces the sequence's list in one step.
    refsT<Roi> work(rois());
    applyFrameRects(work, 0, F, data, native, F);
    adoptRois(roiSet.rois, work);
    return 0;
}

int SeqImage::readRoiTrailer(ElOpFile& f, bool native)
{
    const std::int64_t F = std::max<std::int64_t>(frameCount_, 1);
    // Reading in pieces of at most 16 MiB bounds the buffer for long sequences. At 160 bytes a
    // frame a piece holds 104857 frames, so 200000 frames take two reads, of 104857 and 95143.
    constexpr std::int64_t chunkFrames = (std::int64_t(16) << 20) / perFrameRectBytes;
    std::vector<std::uint8_t> chunk(std::size_t(std::min(F, chunkFrames)) * perFrameRectBytes);
    // A read error in a later piece discards this copy, and the sequence keeps the ROIs it had.
    // The caller must have set the file position to the trailer's first byte.
    refsT<Roi> work(rois());
    for (std::int64_t first = 0; first < F; first += chunkFrames) {
        const std::int64_t n = std::min(chunkFrames, F - first);
        if (int st = f.read(std::uint64_t(n) * perFrameRectBytes, chunk.data()))
            return st;
        applyFrameRects(work, first, n, chunk.data(), native, F);
    }
    adoptRois(roiSet.rois, work);
    return 0;
}

int SeqImage::read_databuf(ElOpFile& f)
{
    if (int st = BioImage::read_databuf(f))
        return st;
    if (roiTrailerInData != 1 || roiShapesUniform != 0)
        return 0;
    // The trailer's frame count x 160 + 4 bytes must lie inside the record's data.
    const std::uint64_t F = std::uint64_t(std::max<std::int64_t>(frameCount_, 1));
    const std::uint64_t record = packetSizeInFile_;
    const std::uint64_t head = std::uint64_t(std::max(headersize, 0));
    // The test against head + 4 comes first so that the subtraction after it cannot wrap, and
    // dividing avoids overflow for a huge frame count.
    if (fpos < 0 || record < head + 4 || F > (record - head - 4) / perFrameRectBytes)
        return kStatusError;
    // The rectangles end four bytes before the record does. With fpos 1000, a record of 5000 bytes
    // and 10 frames, they start at 1000 + 5000 - 1600 - 4 = 4396.
    const std::int64_t start = fpos + std::int64_t(record - F * perFrameRectBytes - 4);
    if (int st = f.setPosition(start))
        return st;
    return readRoiTrailer(f, isIntel);
}
