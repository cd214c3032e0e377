// The sweep image: its settings, their header block and parameter block, the
// load of a sweep element, its save and its texts.
#include "processing/HighImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "ad/AdDialogOffline.h"
#include "foundation/flatten.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "platform/byteOrder.h"
#include "platform/keyed_archive.h"
#include "platform/status.h"

namespace {

// Record tags go into the flattened records in front of their length, and the readers refuse a
// record whose tag differs, so changing one makes the stored locations unreadable.
constexpr std::int32_t kLocationTag = 0x706B6C63;      // 'pklc'
constexpr std::int32_t kFileLocationTag = 0x66696C54;  // 'filT'
constexpr std::int32_t kFormVersion = 1;

std::uint16_t load16(const std::uint8_t* p, bool little) { return kv::load16(p, little); }
std::uint32_t load32(const std::uint8_t* p, bool little) { return kv::load32(p, little); }
void store16(std::uint8_t* p, std::uint16_t v, bool little) { kv::store16(p, v, little); }
void store32(std::uint8_t* p, std::uint32_t v, bool little) { kv::store32(p, v, little); }

// The low 16 bits of a frame offset, clamped so a large offset is not stored as a small one.
std::uint16_t clampedWord(std::int64_t v) { return std::uint16_t(std::clamp<std::int64_t>(v, 0, 65535)); }

} // namespace

// ---------------------------------------------------------------- records

void HighImage::ChannelFit::clear()
{
    valid.allocate(0, false);
    p0.allocate(0, false);
    p1.allocate(0, false);
    p2.allocate(0, false);
}

// Stops at the first array that fails and returns its status. The arrays made before it stay
// allocated until clear() or another allocate(), so a caller must not use the fit unless the
// result is 0.
int HighImage::ChannelFit::allocate(std::int64_t n)
{
    for (auto* h : {&p0, &p1, &p2})
        if (std::int64_t st = h->allocate(n, true))
            return int(st);
    return int(valid.allocate(n, true));
}

bool HighImage::SweepLocation::namesFile() const
{
    if (path.empty())
        return false;
    // The error code form does not throw, and a path that does not exist is no directory. A
    // location whose file has been moved or deleted therefore still names a file.
    std::error_code ec;
    return !std::filesystem::is_directory(path, ec);
}

// Compares position and file only; dataId takes no part. The position goes first because it costs
// no file system access. Two locations without a path are equal when their positions are.
bool HighImage::SweepLocation::sameAs(const SweepLocation& o) const
{
    if (position != o.position)
        return false;
    if (path == o.path)
        return true;
    std::error_code ec;
    // Different spellings of one existing file, such as a relative and an absolute path, count as
    // the same. If the file system cannot answer, the result is false, so missing files match only
    // by identical text.
    return !path.empty() && !o.path.empty() && std::filesystem::equivalent(path, o.path, ec);
}

void HighImage::SweepSet::addSweep(const SweepLocation& l)
{
    if (!first.namesFile())
        first = l;
    else
        further.push_back(l);
}

void HighImage::SweepParams::reset()
{
    // The sets are moved out and back because assigning a fresh SweepParams would empty them. They
    // do not come from the header block, so unpacking a header must not lose them.
    SweepSet s = std::move(signalSweeps), b = std::move(baselineSweeps), a = std::move(autofluoSweeps);
    *this = SweepParams();
    signalSweeps = std::move(s);
    baselineSweeps = std::move(b);
    autofluoSweeps = std::move(a);
}

int HighImage::SweepParams::unpackHeaderBlock(const std::uint8_t* b, bool little)
{
    reset();
    const std::uint16_t bleach = load16(b, little), autof = load16(b + 2, little);
    // Both modes are checked before any field is stored, so a refused block leaves the plain
    // defaults from reset() and not a mixture. Later code also indexes name tables with bleachMode
    // and relies on the upper limit of 6.
    if (bleach > 6 || autof > 2)
        return kStatusError;
    bleachMode = bleach;
    autofluoMode = autof;
    const std::uint32_t factor = load32(b + 4, little);
    // The factor is stored as the bit pattern of a 32-bit float. Going through an integer lets
    // load32 handle the byte order, and memcpy avoids an aliasing cast.
    std::memcpy(&autofluoFactor, &factor, 4);
    firstRangeEnd = std::int32_t(load32(b + 8, little));
    lastRangeStart = std::int32_t(load32(b + 12, little));
    const std::uint16_t f = load16(b + 16, little);
    autofluoFitted = f & 1;
    markUnfitPixels = (f >> 1) & 1;
    markUnfitAutofluo = (f >> 2) & 1;
    keepFitResults = (f >> 3) & 1;
    fitOnly = (f >> 4) & 1;
    // From here on a set bit means off, unlike the five flags above. For f = 0x123, autofluoFitted
    // and markUnfitPixels become 1, useFirstRange and eachPixel become 0, and useLastRange and
    // divisiveCorrection become 1. A zero word turns these last four on, including
    // divisiveCorrection, whose default in SweepParams is 0.
    useFirstRange = (f & 0x20) ? 0 : 1;
    useLastRange = (f & 0x40) ? 0 : 1;
    divisiveCorrection = (f & 0x80) ? 0 : 1;
    eachPixel = (f & 0x100) ? 0 : 1;
    firstRangeStart = load16(b + 20, little);
    lastRangeEndOffset = load16(b + 22, little);
    return 0;
}

// Mirror of unpackHeaderBlock: offsets, bit positions and the inverted sense of the upper four
// flags must be changed in both together. Flags are written as 0 or 1 bits whatever nonzero value
// the field holds.
void HighImage::SweepParams::packHeaderBlock(std::uint8_t* b, bool little) const
{
    store16(b, std::uint16_t(bleachMode), little);
    store16(b + 2, std::uint16_t(autofluoMode), little);
    std::uint32_t factor = 0;
    std::memcpy(&factor, &autofluoFactor, 4);
    store32(b + 4, factor, little);
    store32(b + 8, std::uint32_t(firstRangeEnd), little);
    store32(b + 12, std::uint32_t(lastRangeStart), little);
    std::uint16_t f = 0;
    f |= autofluoFitted ? 1 : 0;
    f |= markUnfitPixels ? 2 : 0;
    f |= markUnfitAutofluo ? 4 : 0;
    f |= keepFitResults ? 8 : 0;
    f |= fitOnly ? 0x10 : 0;
    f |= useFirstRange ? 0 : 0x20;
    f |= useLastRange ? 0 : 0x40;
    f |= divisiveCorrection ? 0 : 0x80;
    f |= eachPixel ? 0 : 0x100;
    store16(b + 16, f, little);
    // These two offsets have only 16 bits in the block although the fields are 64-bit, so a value
    // above 65535 does not survive a save and load.
    store16(b + 20, clampedWord(firstRangeStart), little);
    store16(b + 22, clampedWord(lastRangeEndOffset), little);
}

bool HighImage::SweepParams::processing() const
{
    // signalSweeps.first is left out because loadRecord always fills it with the shown element;
    // only further sweeps mean averaging. The result decides whether loadRecord computes the sweep
    // or reads the element as it is.
    return bleachMode != 0 || autofluoMode != 0 || !signalSweeps.further.empty();
}

// ---------------------------------------------------------------- the image

int HighImage::jobCountOverride = 0;

// BioImage is a virtual base, so the most derived class has to initialize it. That is why
// HighImageT names BioImage(1) again, and a new subclass must do so too. No source is made here,
// and loadRecord fails until one is set.
HighImage::HighImage() : BioImage(1)
{
    sourceFormat = sweepImageKind;
}

// Defined here and not in the header because adWindow holds a type that is only forward declared
// there, and deleting it needs the complete type.
HighImage::~HighImage() = default;

void HighImage::makeAdWindow()
{
    adWindow = std::make_unique<AdDialogOffline>(false, false);
}

// ---------------------------------------------------------------- the linked A/D record

void HighImage::releaseLinkedAdRecord()
{
    if (!adWindow)
        return;
    adWindow->releaseData();
    if (adWindow->hasController())
        adWindow->updateWindowControls(false);
}

// Points the window at the file, reads a record header, then loads the data. On any failure after
// the window has been redirected its data is released, so it does not keep showing a record that
// belongs to another sweep.
int HighImage::loadLinkedAdRecord(const std::string& path, std::int64_t position, const std::string& id)
{
    if (!adWindow)
        return kStatusError;
    AdDialogOffline& w = *adWindow;
    // This has to come before setFile and the new fpos, which replace the place the window's
    // current record came from.
    w.saveBackHeader(false);
    w.setFile(ElOpFile(path));
    w.fpos = position;
    w.setLoaded(false);
    int st = position < 0 ? w.readFromDataFile(0, 0, false) : w.readFromDataFile(1, 0, false);
    // The record at the position is accepted when its id already matches; otherwise the file is
    // searched for the id. Without an id, whatever record lies at the position is taken.
    if (st == 0 && !id.empty() && w.dataId() != id)
        st = w.findDataId(id.c_str(), false);
    // A window with a controller goes through showRecord, one without through loadRecord.
    if (st == 0)
        st = w.hasController() ? w.showRecord(1, 0, false) : w.loadRecord(1, 0, false);
    if (st != 0)
        w.releaseData();
    return st;
}

AdDialogOffline* HighImage::linkedAdRecord(bool load)
{
    if (adWindow && adWindow->isRecordLoaded() && adWindow->samples.count() > 0)
        return adWindow.get();
    return SeqImageOfflineHeaderInResource::linkedAdRecord(load);
}

// Tries the routes from cheapest to widest: the record already held, an open window, the file
// named like the image, then a file named from the id. The first success ends the search.
// loadRecord ignores the status, so a missing record does not stop the sweep from loading.
int HighImage::linkAdRecord()
{
    if (!adWindow)
        return kStatusError;
    const std::string id = linkedAdId();
    if (id.empty()) {
        releaseLinkedAdRecord();
        return 0;
    }
    // Avoids reading the record again when one sweep after another links to the same one.
    if (adWindow->databuf_valid && adWindow->dataId() == id)
        return 0;
    // An open window gives file and position directly, so no id is passed for a search. The own
    // window is excluded because loading it from itself would gain nothing; a failed load falls
    // through to the file routes.
    if (AdDialogOffline* open = AdDialogOffline::findByDataID(id, true))
        if (open != adWindow.get() && loadLinkedAdRecord(open->datafile.path(), open->fpos) == 0)
            return 0;
    // The remaining routes derive a file name from the image's own path, so an image without a
    // file ends here.
    const std::string own = datafile.path();
    if (own.empty()) {
        releaseLinkedAdRecord();
        return kStatusError;
    }
    std::filesystem::path named(own);
    named.replace_extension(adWindow->fileExtension());
    std::error_code ec;
    int st = std::filesystem::is_regular_file(named, ec) ? loadLinkedAdRecord(named.string(), -1, id) : kStatusError;
    if (st == 0)
        return 0;
    // Above 7 characters, at least 4 remain once the last 4 are cut off.
    if (id.size() > 7) {
        // The id's series part (all but its last 4 characters) up to where it
        // first differs from the image's own data id names the file.
        const std::string series = id.substr(0, id.size() - 4), mine = dataId();
        std::size_t i = 0;
        while (i < series.size() && i < mine.size() &&
               std::toupper(static_cast<unsigned char>(series[i])) == std::toupper(static_cast<unsigned char>(mine[i])))
            ++i;
        // With id "ABCD0001" and own data id "ABXY0002", series is "ABCD", the comparison stops at
        // i = 2, and the file tried is "AB" plus the A/D extension. The comparison ignores case,
        // but the name keeps the id's spelling. When the own data id equals the whole series there
        // is no difference to cut at, and the route is skipped.
        if (i < series.size() || i < mine.size()) {
            const std::filesystem::path other =
                std::filesystem::path(own).parent_path() / stringf("%.*s.%s", int(i), id.c_str(), adWindow->fileExtension());
            if (std::filesystem::is_regular_file(other, ec))
                st = loadLinkedAdRecord(other.string(), -1, id);
            if (st == 0)
                return 0;
        }
    }
    releaseLinkedAdRecord();
    return st;
}

std::unique_ptr<HighImage> HighImage::newInstance() const
{
    return std::make_unique<HighImage>();
}

int HighImage::duplicateWindow()
{
    std::unique_ptr<HighImage> copy = newInstance();
    if (!copy)
        return -108;
    saveBackHeader(false);
    ElOpInfo at;
    at.file = datafile;
    at.value = fpos;
    // On a failed open, and on the return without a controller below, the unique_ptr still owns
    // the copy and destroys it.
    if (int st = copy->openDataFile(at, true, true))
        return st;
    if (!copy->hasController())
        return 0;  // nothing to show it in
    if (hasController()) {
        const windowRect r = contentRectTopLeft();
        // A rectangle may have a negative size, in which case its origin is the right or bottom
        // edge. With r.o.x = 300 and r.s.x = -100 the left edge is 200, so the copy goes to x =
        // 220.
        copy->moveTo((r.s.x < 0 ? r.o.x + r.s.x : r.o.x) + 20, (r.s.y < 0 ? r.o.y + r.s.y : r.o.y) + 20);
    }
    copy.release();  // its window owns it from now on
    return 0;
}

int HighImage::handleMessage(messageT* m)
{
    if (m && m->code == msgMenuQuery && m->param1 == msgDuplicateData)
        return databuf_valid ? 0 : 256;
    // Answered here completely; the base class does not see the duplicate command or its menu
    // query.
    if (m && m->code == msgDuplicateData)
        return duplicateWindow();
    if (m && m->code == 31065 && adWindow) {
        const std::string id = linkedAdId();
        if (id.empty()) {
            releaseLinkedAdRecord();
        } else if (AdDialogOffline* open = AdDialogOffline::findByDataID(id, false)) {
            // The own window is skipped since it already holds the record. The message then still
            // goes on to the base class, which may have work of its own for it.
            if (open != adWindow.get())
                loadLinkedAdRecord(open->datafile.path(), open->fpos);
        }
    }
    return SeqImageOfflineHeaderInResource::handleMessage(m);
}

// The base class reads the common header first, and the settings block is touched only if that
// worked and the whole header was asked for. A block with invalid modes does not fail the read:
// the settings fall back to defaults, headerWord to 0, and the base status is returned.
int HighImage::unpackImageHeader(const std::uint8_t* record, bool paramsOnly, bool native)
{
    const int st = SeqImageOfflineHeaderInResource::unpackImageHeader(record, paramsOnly, native);
    if (st == 0 && record && !paramsOnly) {
        const std::uint8_t* b = record + headerBlockOffset;
        // The native flag is handed on as the little-endian flag of the block.
        if (params.unpackHeaderBlock(b, native) == 0)
            headerWord = load16(b + 18, native);
        else
            headerWord = 0;
    }
    return st;
}

void HighImage::packImageHeader(std::uint8_t* record, bool native)
{
    SeqImageOfflineHeaderInResource::packImageHeader(record, native);
    if (!record)
        return;
    // The block is laid over the finished base header, so this must follow the base call. Bytes
    // 18-19 come from headerWord, because packHeaderBlock leaves them alone.
    std::uint8_t* b = record + headerBlockOffset;
    params.packHeaderBlock(b, native);
    store16(b + 18, std::uint16_t(headerWord), native);
}

// True when some setting does not fit into the image header. Bleach modes 1-3 work on the sweep's
// own frames and need no location, and the external frame range counts only when it differs from
// its defaults, first frame 0 and count 1.
bool HighImage::needsParamBlock(const SweepParams& p)
{
    return !p.signalSweeps.further.empty() || (p.bleachMode >= 4 && p.bleachMode <= 6 && p.baselineSweeps.first.namesFile()) ||
           (p.autofluoMode != 0 && p.autofluoSweeps.first.namesFile()) || p.extImageFirstFrame >= 1 ||
           p.extImageFrameCount > 1;
}

// Order matters: the same further sweeps in another sequence count as a different set.
bool HighImage::sameSweepSet(const SweepSet& a, const SweepSet& b)
{
    if (!a.first.sameAs(b.first) || a.further.size() != b.further.size())
        return false;
    for (std::size_t i = 0; i < a.further.size(); ++i)
        if (!a.further[i].sameAs(b.further[i]))
            return false;
    return true;
}

bool HighImage::hasExtraParams() const
{
    return SeqImageOfflineHeaderInResource::hasExtraParams() || needsParamBlock(params);
}

std::string HighImage::paramBlockTitle(std::uint32_t tag) const
{
    if (tag == blockSweepLocations)
        return "image meta information";
    return SeqImageOfflineHeaderInResource::paramBlockTitle(tag);
}

// ---------------------------------------------------------------- block 19

int appendCountedString(heapT<unsigned char>& buffer, const std::string& text)
{
    // The count includes its own 4 bytes: "abc" is stored as 7 and three characters, an empty text
    // as 4. BlockReader::location subtracts the 4 again.
    const std::uint32_t n = std::uint32_t(text.size() + 4);
    if (int st = packBufferAppendValue(buffer, n))
        return st;
    return packBufferAppend(buffer, std::int64_t(text.size()), text.data());
}

namespace {

// A null value or a failed encoding is stored as length 0 with no bytes, which
// BlockReader::archive reads back as a null value. The record's layout thus stays intact either
// way.
int appendArchive(heapT<unsigned char>& buffer, const kv::Value* v)
{
    kv::Bytes bytes;
    if (v && kv::archive::encode(*v, bytes) != 0)
        bytes.clear();
    const std::uint32_t n = std::uint32_t(bytes.size());
    if (int st = packBufferAppendValue(buffer, n))
        return st;
    return packBufferAppend(buffer, std::int64_t(n), bytes.data());
}

// The file's bookmark here: its path relative to the folder of the base file.
kv::Bytes relativeBookmark(const std::string& path, const std::string& basePath)
{
    // A relative path gets no bookmark, as it cannot be set against the base file's folder; the
    // reader then has only the file name to go by.
    if (path.empty() || basePath.empty() || std::filesystem::path(path).is_relative())
        return {};
    // Worked out from the path texts alone, so neither file has to exist. For "/data/b/x.dts" and
    // the base file "/data/a/y.hi" the result is "../b/x.dts", which still holds after the whole
    // data folder has been moved.
    const std::string rel =
        std::filesystem::path(path).lexically_relative(std::filesystem::path(basePath).parent_path()).string();
    return rel.empty() ? kv::Bytes() : kv::Bytes(rel.begin(), rel.end());
}

} // namespace

// Stores the bare file name and the relative path but not the absolute path. An empty path gives a
// valid block with two empty archives, which reads back as an empty path.
int writeFileLocationBlock(const std::string& path, heapT<unsigned char>& buffer, const std::string& basePath)
{
    heapT<unsigned char> inner;
    if (int st = flattenBegin(inner, kFileLocationTag))
        return st;
    packBufferAppendValue(inner, kFormVersion);
    const std::string name = path.empty() ? std::string() : std::filesystem::path(path).filename().string();
    const kv::Value nameValue(name);
    appendArchive(inner, name.empty() ? nullptr : &nameValue);
    const kv::Bytes mark = relativeBookmark(path, basePath);
    const kv::Value markValue(mark);
    appendArchive(inner, mark.empty() ? nullptr : &markValue);
    return flattenAppendRecord(buffer, inner);
}

// Nests the file block between the version and the position. The order version, file, 64-bit
// position, counted data id is what BlockReader::location expects.
int writeSweepLocationRecord(const HighImage::SweepLocation& l, heapT<unsigned char>& buffer,
                             const std::string& basePath)
{
    heapT<unsigned char> inner;
    if (int st = flattenBegin(inner, kLocationTag))
        return st;
    int st = packBufferAppendValue(inner, kFormVersion);
    if (!st)
        st = writeFileLocationBlock(l.path, inner, basePath);
    if (!st)
        st = packBufferAppendValue(inner, l.position);
    if (!st)
        st = appendCountedString(inner, l.dataId);
    if (st)
        return st;
    return flattenAppendRecord(buffer, inner);
}

// Field order is the format: applyParamBlock must read the same sequence. signalSweeps.first is
// not stored, since it is the element the block belongs to and loadRecord sets it.
int HighImage::writeBlock19(ElOpFile& f)
{
    const std::string base = datafile.path();
    heapT<unsigned char> buf;
    if (int st = flattenBegin(buf, std::int32_t(blockSweepLocations)))
        return st;
    int st = packBufferAppendValue(buf, kFormVersion);
    // Writes a count and then that many records. Once st is nonzero nothing more is appended, so
    // the calls below can follow each other without a test, and the first error is the one
    // returned.
    auto list = [&](const std::vector<SweepLocation>& v) {
        if (st)
            return;
        st = packBufferAppendValue(buf, std::int32_t(v.size()));
        for (const SweepLocation& l : v)
            if (!st)
                st = writeSweepLocationRecord(l, buf, base);
    };
    list(params.signalSweeps.further);
    if (!st)
        st = writeSweepLocationRecord(params.baselineSweeps.first, buf, base);
    list(params.baselineSweeps.further);
    if (!st)
        st = writeSweepLocationRecord(params.autofluoSweeps.first, buf, base);
    list(params.autofluoSweeps.further);
    if (!st)
        st = packBufferAppendValue(buf, params.extImageFirstFrame);
    if (!st)
        st = packBufferAppendValue(buf, params.extImageFrameCount);
    // An empty location closes the payload. applyParamBlock stops in front of it, but it is part
    // of the stored layout.
    if (!st)
        st = writeSweepLocationRecord(SweepLocation(), buf, base);
    if (st)
        return st;
    // The block: payload length, then 19, then the payload.
    const std::uint32_t n = flattenedLength(buf);
    // The flattened buffer starts with tag and length, while a block in the parameter file has
    // length first and then tag. So a new 8-byte head is written and the buffer's own is skipped
    // with data() + 8.
    std::uint8_t head[8];
    kv::storeLE32(head, n);
    kv::storeLE32(head + 4, blockSweepLocations);
    if (int st = f.write(8, head))
        return st;
    return f.write(n, buf.data() + 8);
}

// Block 19 follows the base class's blocks in the same file. It is written even if only the base
// class had something to store, in which case its lists have count 0.
int HighImage::saveParamFile(ElOpFile& f)
{
    if (int st = SeqImageOfflineHeaderInResource::saveParamFile(f))
        return st;
    return writeBlock19(f);
}

namespace {

// A cursor over the payload of block 19; basePath is the image's data file, against which stored
// locations are resolved. Limits are tested as bytes remaining against bytes needed, so a huge
// stored length cannot push a pointer past the end before it is checked.
struct BlockReader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    std::string basePath;

    bool take32(std::int32_t& v)
    {
        if (end - p < 4)
            return false;
        v = readFlatInt32(p);
        p += 4;
        return true;
    }
    bool take64(std::int64_t& v)
    {
        if (end - p < 8)
            return false;
        v = std::int64_t(kv::loadLE64(p));
        p += 8;
        return true;
    }
    // A length and a keyed archive; a null value for an empty one.
    bool archive(const std::uint8_t*& q, const std::uint8_t* stop, kv::Value& out)
    {
        out = kv::Value();
        if (stop - q < 4)
            return false;
        const std::uint32_t n = readFlatUInt32(q);
        q += 4;
        // The sum of position and length is never formed before this test; n is compared with what
        // is left up to stop, the end of the enclosing record.
        if (n > std::uint64_t(stop - q))
            return false;
        if (n > 0)
            kv::archive::decode(q, n, out);
        // Moves on by the stored length, not by what the decoder used, so the next field is found
        // even when this value stays null.
        q += n;
        return true;
    }
    // The file of a file-location block: the bookmark against the base file's
    // folder when that file exists, else the name in that folder (or as a path).
    int fileLocation(const std::uint8_t*& q, const std::uint8_t* stop, std::string& path)
    {
        // The 12 bytes are tag, length and version. The length counts from byte 8, so it includes
        // the version.
        if (stop - q < 12 || readFlatInt32(q) != kFileLocationTag)
            return kStatusError;
        const std::uint32_t A = readFlatUInt32(q + 4);
        if (A > std::uint64_t(stop - q - 8))
            return kStatusError;
        const std::uint8_t* next = q + 8 + A;
        const std::uint8_t* r = q + 12;
        kv::Value name, mark;
        if (!archive(r, next, name) || !archive(r, next, mark))
            return kStatusError;
        // The cursor goes to the end given by the length, so extra bytes behind the two archives
        // are passed over. It is set before the path is resolved, which needs only the decoded
        // values.
        q = next;
        const std::filesystem::path folder =
            basePath.empty() ? std::filesystem::path() : std::filesystem::path(basePath).parent_path();
        path.clear();
        if (const kv::Bytes* m = mark.asData(); m && !m->empty() && !basePath.empty()) {
            const std::string rel(m->begin(), m->end());
            const std::filesystem::path candidate = (folder / rel).lexically_normal();
            std::error_code ec;
            // The relative path is used only if something exists there. Otherwise the name is
            // tried in the image's own folder, which finds files that were copied together into
            // one place. That second path is not tested for existence.
            if (std::filesystem::exists(candidate, ec))
                path = candidate.string();
        }
        const std::string* n = name.asString();
        if (path.empty() && n && !n->empty()) {
            // Only the last component of a stored name is used.
            const std::string leaf = std::filesystem::path(*n).filename().string();
            if (leaf.empty() || leaf == "." || leaf == "..")
                return kStatusError;
            path = basePath.empty() ? leaf : (folder / leaf).string();
        }
        return 0;
    }
    // One sweep-location record; a location that names no file is an empty one.
    int location(HighImage::SweepLocation& l)
    {
        if (end - p < 12 || readFlatInt32(p) != kLocationTag)
            return kStatusError;
        const std::uint32_t L = readFlatUInt32(p + 4);
        if (L > std::uint64_t(end - p - 8))
            return kStatusError;
        const std::uint8_t* next = p + 8 + L;
        const std::uint8_t* q = p + 12;
        l = HighImage::SweepLocation();
        if (int st = fileLocation(q, next, l.path))
            return st;
        // The position takes 8 bytes and the text count 4. A failure before the end leaves p where
        // the record began.
        if (next - q < 12)
            return kStatusError;
        l.position = std::int64_t(kv::loadLE64(q));
        const std::uint32_t m = readFlatUInt32(q + 8);
        q += 12;
        // A count of 7 means three characters. A count of 4 or less is an empty id, and the test
        // also keeps m - 4 from wrapping around.
        if (m > 4) {
            if (m - 4 > std::uint64_t(next - q))
                return kStatusError;
            l.dataId.assign(reinterpret_cast<const char*>(q), m - 4);
        }
        p = next;
        return 0;
    }
    int list(std::vector<HighImage::SweepLocation>& v)
    {
        v.clear();
        std::int32_t n = 0;
        if (!take32(n) || n < 0)
            return kStatusError;
        // A count larger than the data can hold does no harm to the loop: each record needs at
        // least 12 bytes, so location() fails once the payload is used up. No memory is reserved
        // from the count.
        for (std::int32_t i = 0; i < n; ++i) {
            HighImage::SweepLocation l;
            if (int st = location(l))
                return st;
            // First sweeps may be empty, meaning none is chosen, but a further one must have a
            // file, since its mere presence adds to the number of sweeps averaged.
            if (l.path.empty())
                return kStatusError;  // a further sweep without a file
            v.push_back(std::move(l));
        }
        return 0;
    }
};

} // namespace

int HighImage::applyParamBlock(const ExtraParams::Param& block, bool flag)
{
    // Other tags, and blocks with enclosing set, belong to the base class.
    if (block.tag != blockSweepLocations || block.enclosing)
        return SeqImageOfflineHeaderInResource::applyParamBlock(block, flag);
    const std::uint8_t* p = block.payload();
    if (!p)
        return kStatusError;
    BlockReader r{p, p + block.length, datafile.path()};
    std::int32_t version = 0;
    if (!r.take32(version))
        return kStatusError;
    if (int st = r.list(params.signalSweeps.further))
        return st;
    if (int st = r.location(params.baselineSweeps.first))
        return st;
    if (int st = r.list(params.baselineSweeps.further))
        return st;
    if (int st = r.location(params.autofluoSweeps.first))
        return st;
    if (int st = r.list(params.autofluoSweeps.further))
        return st;
    if (!r.take64(params.extImageFirstFrame) || !r.take64(params.extImageFrameCount))
        return kStatusError;
    return 0;  // the trailing empty record is not used
}

// ---------------------------------------------------------------- load and save

int HighImage::loadRecord(int mode, int count, bool keepOpen)
{
    if (!source)
        return kStatusError;
    // The source reads the element's header; on failure it points back where it was.
    const ElOpFile previousFile = source->datafile;
    const std::int64_t previousPosition = source->fpos;
    source->datafile.assign(datafile);
    source->fpos = fpos;
    source->setLoaded(false);
    if (int st = source->readFromDataFile(mode, count, false)) {
        source->datafile.assign(previousFile);
        source->fpos = previousPosition;
        return st;
    }
    if (int st = copyParamsFrom(*source))
        return st;
    fpos = source->fpos;
    sourceFormat = source->sourceFormat;
    // Only an element of kind 0 is accepted as a signal sweep; for a computed image the kind is
    // changed further down.
    if (sourceFormat != 0)
        return kStatusError;
    // The sweep sets are the element's own, from its block 19: an element
    // without one averages nothing, whatever the element shown before had.
    params.signalSweeps.clear();
    params.baselineSweeps.clear();
    params.autofluoSweeps.clear();
    eventMarks.deleteAll();  // and so are its marks
    eventMarks.selectedIndex = -1;
    loadParamFile(nullptr, -1);  // block 19 (a missing parameter file is normal)
    // During a reload that keeps settings, those saved by keepParamsBeforeReload replace what the
    // file says. This must come after loadParamFile, which would otherwise overwrite them.
    if (reloading && keepOnReload && globalKeepOnReload)
        params = kept;
    // Set after the kept settings are restored, because these still name the element shown before.
    params.signalSweeps.first = SweepLocation{datafile.path(), fpos, source->dataId()};
    linkAdRecord();  // a record that cannot be found leaves the sweep to load as it is
    // Tested only now, when the further sweeps from block 19 or the kept settings are in place.
    if (!params.processing()) {
        // A plain sweep: read like any sequence (the header again, then the block).
        const SweepParams keep = params;
        const int st = SeqImageOfflineHeaderInResource::loadRecord(1, 0, keepOpen);
        params = keep;
        return st;
    }
    sourceFormat = sweepImageKind;
    return readProcessedSweep();
}

std::int64_t HighImage::currentElementIndex()
{
    return source ? source->currentElementIndex() : -1;
}

int HighImage::gotoElement(std::int64_t n)
{
    if (!source)
        return kStatusError;
    // Element 0 is loaded directly with mode 0. Any other is reached by a relative step: from
    // element 3 to 5 the count is 2. The segment list is rebuilt once if it has fewer than two
    // entries, and the call fails if it still has.
    if (n == 0)
        return reloadFromFile(0, 0, 1, 1);
    if (source->segmentList().size() < 2)
        source->rebuildSegmentList();
    if (source->segmentList().size() < 2)
        return kStatusError;
    return reloadFromFile(1, n - currentElementIndex(), 1, 1);
}

int HighImage::stepElement(int direction)
{
    // Direction 0 steps back one element, any other value steps forward one.
    return reloadFromFile(1, direction == 0 ? -1 : 1, 1, 1);
}

int HighImage::readProcessedSweep()
{
    sweepsLoadedOk = 1;
    // The copy shows whether computeSweep altered the chosen sets. If the baseline or
    // autofluorescence set differs afterwards, sweepsLoadedOk becomes 0 and
    // restoreParamsAfterReload reports it. Signal sweeps are not compared.
    const SweepParams before = params;
    const int r = computeSweep();
    if (r == 0)
        setLoaded(true);
    if (!sameSweepSet(before.baselineSweeps, params.baselineSweeps) ||
        !sameSweepSet(before.autofluoSweeps, params.autofluoSweeps))
        sweepsLoadedOk = 0;
    // Done on failure too, since the buffers may have been changed by then.
    bufferSet.setChangedFlags();
    return r;
}

int HighImage::keepParamsBeforeReload()
{
    const int st = SeqImageOfflineHeaderInResource::keepParamsBeforeReload();
    kept = params;
    return st;
}

int HighImage::restoreParamsAfterReload()
{
    int result = 0;
    if (!sweepsLoadedOk)
        result = errorf("baseline and/or autofluorescence sweeps can not be loaded properly!");
    // The base class's restore is skipped when a computed sweep was reloaded with kept settings,
    // because loadRecord has already used them for the computation.
    if (!(params.processing() && reloading && keepOnReload && globalKeepOnReload))
        SeqImageOfflineHeaderInResource::restoreParamsAfterReload();
    return result;
}

// A plain element is saved by the base class. For a computed one the float result is not stored:
// the file keeps the raw sweep, and only settings and sweep locations are updated, from which the
// result is computed again on loading.
int HighImage::saveToDataFile(int mode)
{
    if (!source)
        return kStatusError;
    if (sourceFormat == 0) {
        // The header block travels in the packed header; the element saves as any.
        return SeqImageOfflineHeaderInResource::saveToDataFile(mode);
    }
    if (mode != 1 || sourceFormat != sweepImageKind)
        return 0;
    // The source stores the unprocessed sweep with this image's settings: its
    // record's header is read again, takes this image's parameters and the
    // sweep block, and is written back.
    source->datafile.assign(datafile);
    source->fpos = fpos;
    // The source must hold this element's header before it is changed, as it may last have read
    // another element.
    if (int st = source->readFromDataFile(1, 0, false))
        return st;
    std::uint8_t header[imageHeaderSize] = {};
    packImageHeader(header, source->isIntel);
    if (int st = source->unpackImageHeader(header, true, source->isIntel))
        return st;
    // The settings block is copied as raw bytes, already packed in the source's byte order. It has
    // to be in place before saveToDataFile writes the record.
    std::memcpy(source->calciumParams, header + headerBlockOffset, headerBlockSize);
    if (int st = source->saveToDataFile(1))
        return st;
    ElOpFile pf;
    const bool has = hasExtraParams();
    if (int st = paramFileLocation(pf, has))
        return st;
    if (has)
        return writeParamFileAt(pf);
    // With no extra settings left, an existing parameter file is deleted; otherwise the next load
    // would bring back the old sweep lists.
    if (pf.exists())
        pf.deleteFile();
    return 0;
}

int HighImage::appendDataPacket(fileT& target, std::int64_t firstFrame, std::int64_t lastFrame)
{
    if (sourceFormat == 0)
        return SeqImageOfflineHeaderInResource::appendDataPacket(target, firstFrame, lastFrame);
    if (sourceFormat != sweepImageKind || !source)
        return kStatusError;
    saveBackHeader(false);
    source->datafile.assign(datafile);
    source->fpos = fpos;
    source->setLoaded(false);
    // Unlike the save, this needs the pixels and not just the header, so the whole record is
    // loaded. The source is emptied again below whether or not the append worked.
    int st = source->loadRecord(1, 0, false);
    if (st == 0)
        st = source->appendDataPacket(target, firstFrame, lastFrame);
    source->releaseData();
    source->setLoaded(false);
    return st;
}

// ---------------------------------------------------------------- texts

std::string HighImage::formatName() const
{
    return source ? source->formatName() : SeqImageOfflineHeaderInResource::formatName();
}

std::string HighImage::sweepSetText(const SweepSet& set)
{
    if (set.further.empty())
        return set.first.dataId;
    // The count includes the first sweep: two further ones give "averaging 3 sweeps:" followed by
    // three ids.
    std::string s = stringf("averaging %d sweeps: %s", int(set.further.size() + 1), set.first.dataId.c_str());
    for (const SweepLocation& l : set.further)
        s += stringf(" %s", l.dataId.c_str());
    return s;
}

std::string HighImage::dataIdText() const
{
    if (!params.signalSweeps.first.namesFile())
        return std::string();
    if (!params.signalSweeps.further.empty())
        return sweepSetText(params.signalSweeps);
    return "data id:" + sweepSetText(params.signalSweeps);
}

double HighImage::backgroundValue(int n) const
{
    // In a computed sweep the background is already gone from the pixels, so returning the value
    // here would subtract it twice.
    if (params.processing() && (params.autofluoMode != 0 || fixedBackgroundOn))
        return 0.0;  // subtracted as autofluorescence
    return SeqImageOfflineHeaderInResource::backgroundValue(n);
}

std::string HighImage::backgroundModeText(const std::string& separator) const
{
    if (sourceFormat != sweepImageKind)
        return SeqImageOfflineHeaderInResource::backgroundModeText(separator);
    const SweepParams& p = params;
    std::string s;
    if (p.autofluoMode == 2) {
        // Frames are shown counted from 1: first frame 2 with a count of 3 appears as 3-5.
        s = stringf("external image (%s fr:%d-%d)", p.autofluoSweeps.first.dataId.c_str(),
                    int(p.extImageFirstFrame + 1), int(p.extImageFirstFrame + p.extImageFrameCount));
    } else if (p.autofluoMode == 1) {
        s = stringf("external sweep (%s factor:%.2f %s", sweepSetText(p.autofluoSweeps).c_str(),
                    double(p.autofluoFactor), p.autofluoFitted ? "fitted" : "");
    } else if (fixedBackgroundOn) {
        // Asks the base class, because this class's backgroundValue returns 0 for a computed sweep
        // with fixed values.
        s = stringf("fixVal(%.2f", SeqImageOfflineHeaderInResource::backgroundValue(0));
        if (firstF2 || lastF2 || wavelengthCount > 1)
            s += stringf(" %.2f", SeqImageOfflineHeaderInResource::backgroundValue(1));
        s += ")";
    } else {
        s = SeqImageOfflineHeaderInResource::backgroundModeText(separator);
    }
    if (p.bleachMode != 0) {
        s += stringf("%cbleachCorr:", separator.empty() ? ',' : separator[0]);
        const bool each = p.eachPixel != 0;
        if (p.bleachMode >= 4) {
            // Modes 4-6 depend on the baseline sweep. Without its data the text says "none",
            // whatever mode is set.
            if (baseline && baseline->databuf_valid) {
                static const char* const names[] = {"linear (", "square (", "exp ("};
                // Mode 4 gives index 0 and mode 6 index 2; the table further down does the same
                // for modes 1-3. A new mode needs an entry here and a new limit in
                // unpackHeaderBlock.
                s += names[p.bleachMode - 4];
                s += stringf("%s pixel)(%s)", each ? "each" : "all", sweepSetText(p.baselineSweeps).c_str());
            } else {
                s += "none";
            }
        } else {
            static const char* const names[] = {"linear", "sq", "exp"};
            const FitRanges r = fitRanges(*this);
            s += stringf("1stLast(%s pixel)(", each ? "each" : "all");
            s += names[p.bleachMode - 1];
            s += stringf(";%d-%d,%d-%d)", int(r.S1), int(r.E1), int(r.S2), int(r.L2));
        }
    }
    return s;
}
