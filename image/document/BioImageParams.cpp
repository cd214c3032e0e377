// The parameter blocks of an image in its parameter file: the header, the
// comment, the frames' show flags, the assigned interval, the extra value pairs
// and the dependants' dictionary.
#include <cmath>
#include <cstring>
#include <vector>

#include "image/document/BioImage.h"
#include "image/document/BioImageMask.h"
#include "image/document/BioImageOpenGLCompanion.h"
#include "image/document/headerBytes.h"
#include "platform/keyed_archive.h"
#include "platform/byteOrder.h"

namespace {

enum : std::uint32_t {
    blockHeader = 1, blockCorrection = 3, blockComment = 4, blockShowFlags = 11, block3D = 12, blockInterval = 14,
    blockExtraPairs = 18, blockMasks = 22, blockGrid = 23, blockDependants = 29
};

void appendBlock(std::vector<std::uint8_t>& out, std::uint32_t tag, const void* payload, std::size_t n)
{
    kv::appendLE32(out, std::uint32_t(n));
    kv::appendLE32(out, tag);
    const auto* p = static_cast<const std::uint8_t*>(payload);
    out.insert(out.end(), p, p + n);
}

bool pairSet(const BioImage::ExtraValuePair& p) { return p.first != 0 || std::isnan(p.first); }

// The per-frame show flags of a browser summary, when it has them for every frame.
const std::uint8_t* showFlags(const ElOp::SeglistRec* rec, std::int64_t frames)
{
    if (!rec || rec->bytes.size() < std::size_t(BioImage::browserSummaryHead))
        return nullptr;
    std::int64_t n;
    std::memcpy(&n, rec->bytes.data(), 8);
    if (n <= 0 || n != frames || rec->bytes.size() < std::size_t(BioImage::browserSummaryHead + 8 * n))
        return nullptr;
    return rec->bytes.data();
}

} // namespace

std::string BioImage::paramBlockTitle(std::uint32_t tag) const
{
    switch (tag) {
    case blockHeader: return "image parameters";
    case blockCorrection: return "image deform/correction parameters";
    case blockComment: return "comment";
    case blockShowFlags: return "frame show/not show flags";
    case block3D: return "3D parameters";
    case blockInterval: return "user assigned lapse interval";
    case blockExtraPairs: return "image extra parameters";
    case blockMasks: return "image mask parameters";
    case blockGrid: return "grid in image";
    default: return ElOp::paramBlockTitle(tag);
    }
}

int BioImage::saveParamFile(ElOpFile& f)
{
    if (int st = ElOp::saveParamFile(f))
        return st;
    std::vector<std::uint8_t> out;
    std::uint8_t header[imageHeaderSize];
    packImageHeader(header, true);
    appendBlock(out, blockHeader, header, sizeof header);
    bufferSet.writeShiftRotateBlock(out);
    const std::size_t commentLen = strnlen(comment, commentLength - 1);
    if (commentLen > 0) {
        std::string text(comment, commentLen);
        appendBlock(out, blockComment, text.c_str(), text.size() + 1);
    }
    if (const std::uint8_t* b = showFlags(const_cast<BioImage*>(this)->currentSeglistRec(false), frameCount_)) {
        std::vector<std::uint8_t> flags(static_cast<std::size_t>(frameCount_));
        for (std::int64_t i = 0; i < frameCount_; ++i)
            flags[std::size_t(i)] = b[browserSummaryHead + 8 * i];
        appendBlock(out, blockShowFlags, flags.data(), flags.size());
    }
    if (fixedInterval > 0) {
        std::uint8_t v[4];
        headerBytes::Writer{v, true}.f32(0, fixedInterval);
        appendBlock(out, blockInterval, v, 4);
    }
    bool pairs = false;
    for (const ExtraValuePair& p : extraValuePairs)
        pairs = pairs || pairSet(p);
    if (pairs) {
        // A flattened record (tag 18, 80 bytes): 1; an inner record (0, 68): 1, 5, five triples.
        std::uint8_t rec[88] = {};
        headerBytes::Writer w{rec, true};
        w.u32(0, blockExtraPairs);
        w.u32(4, 80);
        w.u32(8, 1);
        w.u32(12, 0);
        w.u32(16, 68);
        w.u32(20, 1);
        w.u32(24, 5);
        for (int i = 0; i < 5; ++i) {
            w.u32(28 + 12 * i, 1);
            w.f32(32 + 12 * i, extraValuePairs[i].first);
            w.u32(36 + 12 * i, extraValuePairs[i].second);
        }
        appendBlock(out, blockExtraPairs, rec, sizeof rec);
    }
    if (validateFrameMasks(*this))
        Mask(*this).writeParamBlock(out);
    if (auto* view = dynamic_cast<BioImageOpenGLCompanion*>(openGL.get())) {
        std::uint8_t record[BioImageOpenGLCompanion::viewRecordSize] = {};
        if (view->storeViewRecord(record))
            appendBlock(out, block3D, record, sizeof record);
    }
    kv::Value deps = kv::Value::dictionary();
    if (dependantParams.size() > 0)
        deps.set("dependantParams", dependantParams);
    if (const kv::Value open = openDependantArchives(); open.size() > 0)
        deps.set("dependants", open);
    if (deps.size() > 0) {
        kv::Bytes archive;
        if (kv::archive::encode(deps, archive) == 0)
            appendBlock(out, blockDependants, archive.data(), archive.size());
    }
    return out.empty() ? 0 : f.write(out.size(), out.data());
}

int BioImage::applyParamBlock(const ExtraParams::Param& given, bool flag)
{
    const ExtraParams::Param* top = &given;
    while (top->enclosing)
        top = top->enclosing;
    const std::uint8_t* p = top->payload();
    const std::size_t n = top->length;
    const bool little = top->littleEndian;
    switch (top->tag) {
    case blockHeader:
        if (n < std::size_t(imageHeaderSize))
            return 0;
        // Only the settings: the geometry always comes from the record itself.
        return unpackImageHeader(p, true, little);
    case blockCorrection: {
        // The file's floats are little-endian, the machine's order here.
        const int st = bufferSet.readShiftRotateBlock(p, std::int64_t(n), little);
        needsRender = 1;
        setNeedsDisplayInRect(nullptr);
        refreshAfterDataChange();
        return st;
    }
    case blockComment: {
        std::memset(comment, 0, sizeof comment);
        if (n > 0)
            std::memcpy(comment, p, strnlen(reinterpret_cast<const char*>(p), std::min<std::size_t>(n, 127)));
        return 0;
    }
    case blockShowFlags: {
        if (segmentList().empty())
            rebuildSegmentList();
        SeglistRec* rec = currentSeglistRec(false);
        if (!showFlags(rec, frameCount_) || std::int64_t(n) != frameCount_ || rec->bytes[41] != 0)
            return 0;
        for (std::int64_t i = 0; i < frameCount_; ++i)
            rec->bytes[std::size_t(browserSummaryHead + 8 * i)] = p[i] ? 1 : 0;
        rec->bytes[41] = 1;
        return 0;
    }
    case blockInterval:
        if (n < 4)
            return 0;
        fixedInterval = headerBytes::Reader{p, little}.f32(0);
        return 0;
    case blockExtraPairs: {
        if (n < 28)
            return 0;
        const headerBytes::Reader r{p, little};
        const std::int64_t count = std::min<std::int64_t>(r.i32(24), 5);
        if (count < 0 || std::size_t(28 + 12 * count) > n)
            return 0;
        for (std::int64_t i = 0; i < count; ++i) {
            extraValuePairs[i].first = r.f32(int(32 + 12 * i));
            extraValuePairs[i].second = r.u32(int(36 + 12 * i));
        }
        return 0;
    }
    case block3D:
        if (auto* view = dynamic_cast<BioImageOpenGLCompanion*>(openGL.get()); view && n >= BioImageOpenGLCompanion::viewRecordSize)
            view->restoreViewParams(p, little);
        return 0;
    case blockMasks: {
        const std::int64_t st = Mask(*this).readParamBlock(p, n);
        needsRender = 1;
        setNeedsDisplayInRect(nullptr);
        return int(st);
    }
    case blockDependants: {
        kv::Value root;
        kv::Value fresh = kv::Value::dictionary();
        if (n > 0 && kv::archive::decode(p, n, root) == 0 && root.isDictionary())
            fresh = root.deepCopy().withMutability(true);
        pendingArchive = fresh;
        return 0;
    }
    default:
        return ElOp::applyParamBlock(given, flag);
    }
}

bool BioImage::hasExtraParams() const
{
    if (eventMarks.count() > 0 || sourceFormat != 0)
        return true;
    if (bufferSet.hasShiftRotate())
        return true;
    if (!childWindows.empty() || dependantParams.size() > 0 || pixelMasks.count() > 0)
        return true;
    if (const std::uint8_t* b = showFlags(thisSeglistRecCache, frameCount_))
        for (std::int64_t i = 0; i < frameCount_; ++i)
            if (b[browserSummaryHead + 8 * i])
                return true;
    for (const ExtraValuePair& p : extraValuePairs)
        if (pairSet(p))
            return true;
    return !ownLuts.empty();
}
