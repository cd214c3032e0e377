// Element data files: records back to back, each ending in its 4-byte size word.
#include "element/ElOp.h"

#include "platform/status.h"
#include "platform/fileIO.h"
#include "platform/plist.h"
#include "platform/byteOrder.h"
#include "platform/appleDouble.h"
#include "foundation/alert.h"
#include "foundation/stringf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <cstring>

#include <unistd.h>

namespace {

// Data ids in file order: letters upper-cased, a shorter text smaller.
int compareIds(const char* a, const char* b)
{
    // Only a to z are folded, so "ab1" equals "AB1". A terminating zero is smaller than a
    // character: "AB" sorts before "AB1". Ids that fill all dataIdLength bytes need no terminator.
    for (int i = 0; i < ElOp::dataIdLength; ++i) {
        int ca = (a[i] >= 'a' && a[i] <= 'z') ? a[i] - 32 : (unsigned char)a[i];
        int cb = (b[i] >= 'a' && b[i] <= 'z') ? b[i] - 32 : (unsigned char)b[i];
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0;
}

// Written twice in a trailer: as the tag of the block and as the tag of the flattened record
// inside it.
constexpr std::uint32_t tagExternalFileParams = 10001;

}  // namespace

// Whether a whole record starts at pos: its header size is one a record has,
// its size fits in the file, and (below 4 GiB) its size word ends it.
bool wholeRecordAt(ElOpFile& f, std::int64_t pos, std::int64_t fileSize, std::uint64_t* sizeOut)
{
    // The positional reads take their own offset, so the check can probe any place in the file
    // without a setPosition before it.
    std::uint8_t h[ElOp::elementHeaderSize];
    if (fileSize - pos < ElOp::elementHeaderSize || f.readAt(pos, sizeof h, h))
        return false;
    if (ElOp::isLegacyAdHeader(h)) {
        // Old A/D records: the record's class knows its size, not its header.
        if (sizeOut)
            *sizeOut = 0;
        return fileSize - pos >= ElOp::recordHeaderRoom;
    }
    const std::int16_t hs = std::int16_t(kv::loadLE16(h + ElOp::ofsHeaderSize));
    const std::uint64_t size = ElOp::recordSizeOf(h);
    // A record holds at least its header and the 4-byte size word. The subtraction cannot go
    // negative here, because the first check already found a header's worth of bytes after pos.
    if (hs < 1 || hs > ElOp::recordHeaderRoom || size < std::uint64_t(hs) + 4 ||
        size > std::uint64_t(fileSize - pos))
        return false;
    if (!(size >> 32)) {
        std::uint8_t w[4];
        if (f.readAt(pos + std::int64_t(size) - 4, 4, w) || kv::loadLE32(w) != size)
            return false;
    }
    // A caller gets the size only from a record that passed; 0 is kept for old A/D records, whose
    // size stays unknown.
    if (sizeOut)
        *sizeOut = size;
    return true;
}

// A last size word of 0 is written only after a record of 4 GiB or more,
// whose size its header alone keeps; zeros there are as likely the zero
// pixels or header bytes of a cut record, or bytes of another file. So the
// records are walked from the first by the sizes in their headers: the file
// is whole when the walk ends exactly at its end, in a record of 4 GiB or
// more. An old A/D record on the way stops the walk: only its class knows
// its size, and such records are never that large.
namespace {

bool endsInLargeRecord(ElOpFile& f, std::int64_t fileSize)
{
    std::int64_t pos = 0;
    std::uint64_t size = 0;
    while (pos < fileSize) {
        // A cancelled walk answers false, which makes holdsRecords treat the file as one that must
        // not be appended to.
        if (ElOpFile::cancelRequested())
            return false;
        if (!wholeRecordAt(f, pos, fileSize, &size) || size == 0)
            return false;
        pos += std::int64_t(size);
    }
    // The high half of the last size tells whether the final record has 4 GiB or more; a smaller
    // one would have had a non-zero size word. An empty file leaves size at 0 and gives false.
    return pos == fileSize && (size >> 32) != 0;
}

}  // namespace

// ---------------------------------------------------------------- navigation

// One record forward from pos: reads its header and advances by its size.
int ElOp::stepForward(ElOpFile& f, std::int64_t& pos, std::int64_t fileSize)
{
    // Passing an old A/D record overwrites this element's own fields, because its size comes from
    // unpacking it here. readFromDataFile therefore unpacks the record it finally lands on after
    // all steps are done.
    std::uint8_t h[recordHeaderRoom] = {};
    if (int st = f.setPosition(pos))
        return st;
    int st = f.read(elementHeaderSize, h);
    if (st)
        return st == kStatusCancelled ? kStatusFileIO : st;
    std::uint64_t size;
    if (isLegacyAdHeader(h)) {
        // Continues right after the header bytes just read, so h then holds the full header room
        // that unpackHeader is given.
        st = f.read(recordHeaderRoom - elementHeaderSize, h + elementHeaderSize);
        if (st)
            return st == kStatusCancelled ? kStatusFileIO : st;
        // Unpacked into this element, whose class knows the legacy data size.
        is_old_version = true;
        headersize = recordHeaderRoom;
        if (unpackHeader(h) != 0)
            return kStatusFileIO;
        size = packedSize();
    } else {
        size = recordSizeOf(h);
        if (size >> 32)
            return kStatusBeep;  // a record of 4 GiB or more cannot be skipped by its size word
    }
    if (size == 0)
        return kStatusFileIO;  // a lying size word would never advance
    pos += std::int64_t(size);
    // The record just passed was the last one, so there is nothing to step onto. A position beyond
    // the end is not caught here but by the reads and the length check that follow in
    // readFromDataFile.
    if (pos == fileSize)
        return kStatusBeep;
    return 0;
}

// Moves to a record and unpacks its header. Mode 0 starts at the first record, 1 at fpos, 2 at the
// last, and other values at the file's current position; count then steps forwards, or backwards
// when negative. With keepOpen the caller must have opened loadFile, which stays open; otherwise a
// local file is opened and closed again.
int ElOp::readFromDataFile(int mode, int count, bool keepOpen, std::uint8_t* headerBuffer)
{
    if (!isElopFormatFile_ || (mode == 1 && fpos < 0))
        return kStatusError;
    saveBackHeader(false);
    header_overwritable = false;

    ElOpFile own;
    ElOpFile& f = keepOpen ? loadFile : own;
    if (!keepOpen) {
        if (!datafile.hasLocation())
            return kStatusError;
        if (int st = datafile.resolveFSRef())
            return st;
        own.assign(datafile);
        if (int st = own.openRead())
            return st;
    }

    // A failed read leaves the element on no record: with fpos at -1, mode 1 is refused until mode
    // 0 or 2 finds a record again.
    auto fail = [&](int st) {
        if (!keepOpen)
            f.close();
        fpos = -1;
        header_overwritable = false;
        return st;
    };

    std::int64_t fileSize = f.forkSize();
    if (fileSize < 0)
        return fail(260);
    std::int64_t pos;
    if (mode == 0) {
        pos = 0;
    } else if (mode == 1) {
        pos = fpos;
        // The buffer is input as well as output: it must still hold the header of the record at
        // fpos, as the previous call left it. The first step then needs no read. With fpos 1000
        // and a size of 600, pos becomes 1600 and a count of 1 drops to 0.
        if (headerBuffer && count > 0) {
            std::uint64_t size = recordSizeOf(headerBuffer);
            if (size >> 32)
                return fail(260);
            if (size == 0)
                return fail(260);
            pos += std::int64_t(size);
            --count;
            if (pos == fileSize)
                return fail(261);
        }
    } else if (mode == 2) {
        // The last record is found from the file's end: in a file of 5000 bytes whose last word is
        // 1200, it starts at 3800. A word of 0, as written after a record of 4 GiB or more, gives
        // no start and fails.
        std::uint8_t w[4];
        if (fileSize < 4 || f.setPosition(fileSize - 4) || f.read(4, w))
            return fail(260);
        std::uint32_t size = kv::loadLE32(w);
        if (size == 0 || size > std::uint64_t(fileSize))
            return fail(260);
        pos = fileSize - std::int64_t(size);
    } else {
        pos = f.position();
        if (pos < 0)
            return fail(260);
    }

    for (int i = 0; i < count; ++i) {
        if (ElOpFile::cancelRequested())
            return fail(260);
        if (int st = stepForward(f, pos, fileSize))
            return fail(st);
    }
    // Runs only for a negative count. The 4 bytes before pos are the size word of the preceding
    // record, so pos 3800 with a word of 800 leads to 3000. At the first record there is no such
    // word, and the step fails.
    for (int i = 0; i < -count; ++i) {
        if (ElOpFile::cancelRequested())
            return fail(260);
        std::uint8_t w[4];
        if (pos < 4 || f.setPosition(pos - 4) || f.read(4, w))
            return fail(260);
        std::int32_t size = std::int32_t(kv::loadLE32(w));
        if (size <= 0 || size > pos)
            return fail(260);
        pos -= size;
    }

    fpos = pos;
    header_overwritable = false;
    // A record may be shorter than the header room (a small coded record at
    // the end of its file): read what is there, the rest stays zero.
    std::uint8_t h[recordHeaderRoom] = {};
    const std::int64_t present = std::min<std::int64_t>(recordHeaderRoom, fileSize - pos);
    if (present < elementHeaderSize || f.setPosition(pos) || f.read(std::uint64_t(present), h))
        return fail(260);
    if (headerBuffer)
        std::memcpy(headerBuffer, h, recordHeaderRoom);
    // An old A/D header always fills the whole header room, so a shorter rest of the file cannot
    // hold one.
    if (isLegacyAdHeader(h) && present < recordHeaderRoom)
        return fail(260);
    if (present < recordHeaderRoom) {
        // Only a whole record of its own size fits in so few bytes.
        const std::int16_t hs = std::int16_t(kv::loadLE16(h + ofsHeaderSize));
        // The size must cover the header and the 4-byte size word and still end inside the file. A
        // negative header size counts as 0 in this sum.
        const std::uint64_t size = recordSizeOf(h);
        if (hs > present || size < std::uint64_t(std::max<std::int16_t>(hs, 0)) + 4 ||
            size > std::uint64_t(fileSize - pos))
            return fail(260);
    }
    // The bytes from the record's start to the end of the file are known only while unpackHeader
    // runs; each way out from here sets the field back to -1.
    recordRoomInFile_ = fileSize - pos;
    int unpacked;
    if (isLegacyAdHeader(h)) {
        headersize = recordHeaderRoom;
        is_old_version = true;
        isIntel = true;
        unpacked = unpackHeader(h);
    } else {
        is_old_version = false;
        std::int16_t hs = std::int16_t(kv::loadLE16(h + ofsHeaderSize));
        // The header size is later added to fpos to find the data, so a value outside the header
        // room is refused before it reaches headersize.
        if (hs < 1 || hs > recordHeaderRoom) {
            recordRoomInFile_ = -1;
            return fail(260);
        }
        headersize = hs;
        unpacked = unpackHeader(h);
    }
    recordRoomInFile_ = -1;
    if (unpacked != 0)
        return fail(260);
    if (!keepOpen) {
        if (int st = f.close()) {
            fpos = -1;
            return st;
        }
    }
    header_overwritable = true;
    // Elements that only scan a file stop here, which spares them a look for the parameter file at
    // each record.
    if (readsHeadersOnly)
        return 0;
    // The record's marks are those of its own parameter file: a record without
    // one (or without marks in it) shows none of the record read before.
    eventMarks.deleteAll();
    eventMarks.selectedIndex = -1;
    loadParamFile(nullptr, -1);  // a missing parameter file is normal
    return 0;
}

// Ends a failed load and hands its status through. A file the caller opened stays open; the data
// are given back in either case, so no partly read buffer remains.
int ElOp::abandonLoad(int status, bool keepOpen)
{
    if (!keepOpen)
        loadFile.close();
    releaseData();
    return status;
}

// First half of a load: drops the old data, opens the file unless the caller keeps it open, reads
// the header and checks it against the file. On success loadFile stays open with fpos at the
// record, ready for the caller to allocate and read.
int ElOp::openRecordForLoad(int mode, int count, bool keepOpen, bool resolveReference)
{
    // The views let go of the data as always; the memory stays for a record of
    // the same size, and any other size (or a failure) gives it back.
    keepBufferOnRelease_ = loadKeepsBuffer();
    // The keep flag holds for this one release only; left set, a later release would also hold on
    // to the memory.
    releaseData();
    keepBufferOnRelease_ = false;
    if (!keepOpen) {
        if (!datafile.hasLocation())
            return kStatusError;
        if (resolveReference)
            if (int st = datafile.resolveFSRef())
                return st;
        loadFile.assign(datafile);
        if (int st = loadFile.openRead())
            return st;
    }
    auto fail = [&](int st) { return abandonLoad(st, keepOpen); };
    // The last argument is true whatever keepOpen says, since loadFile is open by now and the data
    // are still to be read from it.
    if (int st = readFromDataFile(mode, count, true))
        return fail(st);
    // The header must describe a record that lies inside the file before its
    // data are given memory: a lying size never sizes an allocation.
    std::uint64_t need = std::uint64_t(headersize) + minimumStoredByteSize() + 4;
    std::int64_t fileSize = loadFile.forkSize();
    // With a header of 200 bytes and 1000 stored bytes, the record must claim at least 1204, the
    // last 4 being its size word. It must also end within the file when counted from fpos.
    if (packetSizeInFile_ < need || fileSize < 0 ||
        std::uint64_t(fpos) + packetSizeInFile_ > std::uint64_t(fileSize))
        return fail(260);
    if (int st = checkBlockBeforeAllocation(loadFile))
        return fail(st);
    return 0;
}

// Reads a whole record: header, data, then trailer. The memory is allocated only after
// openRecordForLoad has checked the sizes, and the element counts as loaded only when the last
// step, closing included, has succeeded.
int ElOp::loadRecord(int mode, int count, bool keepOpen)
{
    if (int st = openRecordForLoad(mode, count, keepOpen))
        return st;
    auto fail = [&](int st) { return abandonLoad(st, keepOpen); };
    if (int st = allocateData())
        return fail(st);
    // The data follow the header directly, and headersize is the size this record states, not that
    // of the current format.
    if (int st = loadFile.setPosition(fpos + headersize))
        return fail(st);
    if (int st = read_databuf(loadFile))
        return fail(st);
    if (int st = readTrailer(loadFile))
        return fail(st);
    if (!keepOpen) {
        if (int st = loadFile.close()) {
            releaseData();
            return st;
        }
    }
    setLoaded(true);
    header_overwritable = true;
    return 0;
}

// Applies the parameter blocks stored behind the data. From its end backwards a record holds the
// 4-byte size word, the 8-byte trailer length and the trailer itself, so the trailer is found from
// the record's size. The file position is put back afterwards.
int ElOp::readTrailer(ElOpFile& f)
{
    // Cleared first, so that a record without a trailer does not keep the parameters of the one
    // loaded before.
    extraParamInPacket_ = kv::Value();
    std::int64_t saved = f.position();
    std::uint8_t h[elementHeaderSize];
    if (int st = f.setPosition(fpos))
        return st;
    if (int st = f.read(elementHeaderSize, h))
        return st;
    int result = 0;
    std::uint16_t w8 = kv::loadLE16(h + ofsSizeHigh);
    // The top bit marks a trailer, unless the whole word repeats the low 16 bits of the size. A
    // word of 0x8001 with a low size of 0x00028001 therefore means no trailer. appendRecord
    // follows the same rule when it sets the bit.
    if ((w8 & 0x8000) && w8 != (kv::loadLE32(h) & 0xFFFF)) {
        std::uint64_t size = recordSizeOf(h);
        // The most a trailer can take: a record of 1300 bytes with a 200-byte header and 1000 data
        // bytes leaves 88 after the 12 closing bytes. A smaller record gives 0 instead of wrapping
        // around.
        std::uint64_t room = size > std::uint64_t(headersize) + minimumStoredByteSize() + 12
                                 ? size - headersize - minimumStoredByteSize() - 12
                                 : 0;
        std::uint8_t lw[8];
        if (size < 12 || f.setPosition(fpos + std::int64_t(size) - 12) || f.read(8, lw)) {
            result = kStatusFileIO;
        } else if (std::uint64_t length = kv::loadLE64(lw); length >= 1) {
            if (length > room) {
                result = kStatusFileIO;  // the trailer cannot be longer than the record holds
            } else {
                auto bytes = std::make_shared<std::vector<std::uint8_t>>(length);
                // The length field starts 12 bytes before the record's end, and the trailer ends
                // where that field begins.
                result = f.setPosition(fpos + std::int64_t(size) - 12 - std::int64_t(length));
                if (!result)
                    result = f.read(length, bytes->data());
                if (!result) {
                    ParamList blocks;
                    parseExternalParamBlocks(blocks, bytes, nullptr, false);
                    // Stops at the first block that cannot be applied; its status becomes the
                    // result and makes loadRecord give up the load.
                    for (const auto& b : blocks)
                        if ((result = applyParamBlock(b, false)) != 0)
                            break;
                }
            }
        }
    }
    f.setPosition(saved);
    return result;
}

// Reads the stored data from the file's current position, which loadRecord has set. A record
// without data succeeds and reads nothing.
int ElOp::read_databuf(ElOpFile& f)
{
    std::uint64_t n = storedByteSize();
    if (n == 0)
        return 0;
    // The buffer must have been allocated for at least the stored size; otherwise the read would
    // run past its end.
    if (std::uint64_t(elopDatabuf.count()) < n)
        return kStatusError;
    return f.read(n, elopDatabuf.data());
}

// Counterpart of read_databuf: writes the same number of bytes at the current position, which in
// appendRecord is directly behind the header.
int ElOp::save_databuf(ElOpFile& f)
{
    std::uint64_t n = storedByteSize();
    if (n == 0)
        return 0;
    if (std::uint64_t(elopDatabuf.count()) < n)
        return kStatusError;
    return f.writeUncached(n, elopDatabuf.data());
}

// ---------------------------------------------------------------- saving

int ElOp::writeTrailer(ElOpFile& f)
{
    // Parameters that cannot be turned into XML become an empty text. The block is still written,
    // with just the terminating zero as its text.
    std::string xml;
    if (kv::plist::writeXml(extraParamInPacket_, xml) != 0)
        xml.clear();
    std::uint32_t n = std::uint32_t(xml.size() + 1);
    // For 99 characters of XML, n is 100 with the final zero and the block has 124 bytes. The
    // outer length is 116, leaving out its own word and the tag; the inner one is 108, the two
    // words before the text plus the text.
    std::vector<std::uint8_t> block(8 + 16 + n);
    kv::storeLE32(block.data(), 16 + n);  // block length
    kv::storeLE32(block.data() + 4, tagExternalFileParams);
    kv::storeLE32(block.data() + 8, tagExternalFileParams);  // flattened record: tag, payload length
    kv::storeLE32(block.data() + 12, 8 + n);
    kv::storeLE32(block.data() + 16, 1);
    kv::storeLE32(block.data() + 20, n);
    std::memcpy(block.data() + 24, xml.c_str(), n);
    std::int64_t start = f.position();
    std::uint64_t length = block.size();
    // Failure to store the parameters does not fail the save by itself: the record goes on with a
    // length of 0, which readTrailer takes as no parameters.
    if (f.write(block.size(), block.data()) != 0) {
        // The record keeps no half-written block: cut back, write an empty trailer.
        if (int st = f.setForkSize(start))
            return st;
        if (int st = f.setPosition(start))
            return st;
        length = 0;
    }
    // The length stands behind the block because a reader comes from the record's end and needs it
    // to find the block's start.
    std::uint8_t lw[8];
    kv::storeLE64(lw, length);
    return f.write(8, lw);
}

// Decides whether records may be added to a file. An empty file passes; otherwise its first and
// last records must be whole. Records in between are looked at only when the last size word is 0
// and the file has to be walked.
bool ElOp::holdsRecords(const ElOpFile& file)
{
    // Nothing to add to yet, or a folder, whose own refusal the writer gives.
    if (!file.exists() || file.isFolder())
        return true;
    if (kv::isSpecialFile(file.path()))
        return false;  // a pipe or a device: not even opened
    ElOpFile f(file);
    if (f.openRead())
        return false;
    const std::int64_t size = f.forkSize();
    bool whole = size == 0;
    if (size > 0 && wholeRecordAt(f, 0, size, nullptr)) {
        // The last record, found from the file's last size word, is whole too.
        std::uint8_t w[4];
        if (f.readAt(size - 4, 4, w) == 0) {
            const std::uint32_t last = kv::loadLE32(w);
            std::uint64_t found = 0;
            // A last word of 900 in a file of 5000 bytes must lead to a record at 4100 that gives
            // the same size. A found size of 0 is an old A/D record, whose header cannot confirm
            // the word.
            if (last == 0)
                whole = endsInLargeRecord(f, size);
            else
                whole = last <= size && wholeRecordAt(f, size - last, size, &found) && (found == 0 || found == last);
        }
    }
    f.close();
    return whole;
}

// Puts into words why the record at pos cannot be read. The tests go from the file as a whole to
// the record's details, so the first that fits names the most basic trouble.
std::string ElOp::recordDamage(const ElOpFile& file, std::int64_t pos)
{
    // A failed read leaves fpos at -1, and such a position is reported as the start of the file.
    pos = std::max<std::int64_t>(pos, 0);
    ElOpFile f(file);  // closed when it goes
    if (f.openRead())
        return "The file cannot be read.";
    const std::int64_t size = f.forkSize();
    const std::int64_t present = size - pos;
    std::uint8_t h[elementHeaderSize] = {};
    if (size <= 0 || present <= 0 ||
        f.readAt(pos, std::uint64_t(std::min<std::int64_t>(present, elementHeaderSize)), h))
        return size <= 0 ? "The file is empty." : stringf("The file ends before byte %ld.", pos);
    // Bytes the file does not have are zero in h and prove nothing, so a header field is judged
    // only when enough bytes were really present.
    const bool legacy = present >= 7 && isLegacyAdHeader(h);
    const std::int16_t hs = std::int16_t(kv::loadLE16(h + ofsHeaderSize));
    const std::uint64_t length = recordSizeOf(h);
    const std::string noRecord = stringf("The file holds no record of a Kelv Desk data file at byte %ld.", pos);
    if (!legacy && (present < 6 || hs < 1 || hs > recordHeaderRoom))
        return noRecord;
    if (present < (legacy ? recordHeaderRoom : elementHeaderSize))
        return stringf("The file is cut short: it ends inside the header of its record at byte %ld.", pos);
    const std::string damaged =
        stringf("The record at byte %ld is damaged: its header or data hold values no record can have.", pos);
    // An old header does not tell its record's length, so the length tests below cannot be applied
    // to it.
    if (legacy)
        return damaged;
    if (length < std::uint64_t(hs) + 4)
        return noRecord;
    // For a record at 4000 that claims 1500 bytes in a file of 5000, present is 1000, and the text
    // gives both numbers.
    if (length > std::uint64_t(present))
        return stringf("The file is cut short: its record at byte %ld holds %ld bytes, but the file ends %ld bytes "
                       "after the record's start.",
                       pos, std::int64_t(length), present);
    std::uint8_t w[4] = {};
    if (!(length >> 32) && (f.readAt(pos + std::int64_t(length) - 4, 4, w) || kv::loadLE32(w) != length))
        return stringf("The record at byte %ld is damaged: it does not end where its header says.", pos);
    // Reached when header, length and size word agree, so what remains to blame is the content.
    return damaged;
}

int ElOp::notADataFile(const ElOpFile& file)
{
    return errorf("\"%@\" is not a whole Kelv Desk data file: nothing was added to it. Choose another file name.",
                  file.name());
}

// Adds this element as a new record at the end of its data file and leaves fpos on it. The header
// is written first to hold its place, then data, trailer and size word; only then is the total
// known and the start of the header written again with it. On failure the file is cut back to its
// old end.
int ElOp::appendRecord(std::uint8_t* buf)
{
    if (!databuf_valid)
        return kStatusError;
    // Records go only after the records of a data file: any other file that
    // carries the name (whatever its extension) stays as it is.
    if (!holdsRecords(datafile))
        return notADataFile(datafile);
    isIntel = true;
    headersize = headerSize();
    kv::storeLE16(buf + ofsHeaderSize, std::uint16_t(headersize));
    // From here until the new record has its place the element belongs to no record, so an early
    // return cannot leave it pointing at the old one.
    fpos = -1;
    header_overwritable = false;

    ElOpFile f(datafile);
    if (int st = f.openWrite())
        return st;
    std::int64_t end = f.forkSize();
    if (end < 0) {
        f.close();
        return -36;
    }
    // The limit applies only behind existing records; data of any size may start an empty file.
    if (packedSize() > concatenateLimit && end > 0) {
        f.close();
        return storePendingText("Data size is too large to be concatenated to an existing file. Select a new file.");
    }
    int st = f.setPosition(end);
    if (!st) {
        fpos = end;
        packHeader(buf);
        st = f.write(std::uint64_t(headersize), buf);
    }
    if (!st)
        st = save_databuf(f);
    if (!st && hasExternalFileParams())
        st = writeTrailer(f);
    if (!st) {
        std::int64_t pos = f.position();
        // The 4 bytes are the size word still to be written. A record started at 5000 whose data
        // end at 6196 gets a size of 1200.
        packetSizeInFile_ = std::uint64_t(pos - fpos + 4);
        std::uint8_t w[4];
        // A size that does not fit in 32 bits is written as 0; its upper part is kept only in the
        // header.
        kv::storeLE32(w, packetSizeInFile_ >> 32 ? 0 : std::uint32_t(packetSizeInFile_));
        st = f.write(4, w);
    }
    if (!st) {
        // The flag must be taken from the packed header before the size fields in buf are
        // overwritten below.
        bool trailer = (kv::loadLE16(buf + ofsSizeHigh) & 0x8000) != 0;
        std::uint32_t low = std::uint32_t(packetSizeInFile_);
        std::uint16_t high = std::uint16_t((packetSizeInFile_ >> 32) & 0x7FFF);
        // The flag is left out where the word would equal the low 16 bits of the size, since
        // readTrailer takes equal words as no flag. With high 0 and a low size of 0x00018000, both
        // sides are 0x8000 and the bit stays clear.
        if (trailer && std::uint16_t(high | 0x8000) != (low & 0xFFFF))
            high |= 0x8000;
        kv::storeLE32(buf + ofsSize, low);
        kv::storeLE16(buf + ofsSizeHigh, high);
        st = f.setPosition(fpos);
        if (!st)
            st = f.write(elementHeaderSize, buf);
    }
    if (!st)
        st = f.sync();
    if (st) {
        // Never leave a half-written record as the last record of the file.
        std::int64_t start = fpos < 0 ? end : fpos;
        // The cut goes to where the new record began, so the earlier records keep their place.
        // When that is 0 the file held nothing before, and it is deleted instead of staying behind
        // empty.
        int cut = f.setForkSize(start);
        if (cut == 0)
            f.sync();
        f.close();
        if (start == 0)
            datafile.deleteFile();
        fpos = -1;
        return st;
    }
    if (int c = f.close()) {
        fpos = -1;
        return c;
    }
    return 0;
}

// Replaces the header of the record this element was read from; data, trailer and size word stay
// untouched. The header on disk is read first and must still match this element, because another
// record may have come to that position since.
int ElOp::writeBackHeader(std::uint8_t* buf)
{
    if (!isRecordCurrent())
        return kStatusError;
    ElOpFile f(datafile);
    if (int st = f.openReadWrite())
        return st;
    std::int64_t size = f.forkSize();
    if (size < fpos + elementHeaderSize) {
        f.close();
        return kStatusError;
    }
    int st = f.setPosition(fpos);
    if (!st)
        st = f.read(elementHeaderSize, buf);
    if (st) {
        f.close();
        return st;
    }
    // The byte order bit matters for the time stamp only; the size fields are little-endian in
    // both kinds of record.
    bool little = (buf[ofsKind] & 0x80) == 0;
    std::uint32_t storedStamp = kv::load32(buf + ofsTime, little);
    std::uint32_t ownStamp = std::uint32_t(std::int64_t(exp_time) - epoch1904());
    // Size, header size and time stamp must all agree. Writing over a different record would leave
    // a header that does not describe the data behind it.
    if (recordSizeOf(buf) != packetSizeInFile_ || std::int16_t(kv::loadLE16(buf + ofsHeaderSize)) != headersize ||
        storedStamp != ownStamp) {
        f.close();
        return kStatusError;  // the record on disk is no longer the one this element read
    }
    // The trailer is physically there or not: a write-back keeps its flag and
    // the stored size words.
    std::uint8_t sizeWords[2];
    // packHeader fills these bytes anew, so the stored ones are set aside and put back after it.
    std::memcpy(sizeWords, buf + ofsSizeHigh, 2);
    packHeader(buf);
    std::memcpy(buf + ofsSizeHigh, sizeWords, 2);
    st = f.setPosition(fpos);
    if (!st)
        st = f.write(std::uint64_t(headersize), buf);
    if (!st)
        st = f.sync();
    // The file is closed whatever happened before, and an earlier error takes precedence over that
    // of closing.
    int c = f.close();
    return st ? st : c;
}

// Mode 1 writes the header back in place, mode 2 appends a new record. Both are followed by the
// parameter file, which is also all that happens for an element outside a data file or for mode 1
// without a current record.
int ElOp::saveToDataFile(int saveMode)
{
    if (is_old_version)
        return kStatusError;
    int st = 0;
    if (isElopFormatFile_ && !(saveMode == 1 && fpos < 0)) {
        if (saveMode != 1 && saveMode != 2)
            return kStatusError;
        std::uint8_t buf[recordHeaderRoom] = {};
        if (!datafile.hasLocation())
            return kStatusError;
        if ((st = datafile.resolveFSRef()) != 0)
            return st;
        if (!datafile.exists())
            return kStatusError;  // callers create a new, empty data file before the first append
        st = (saveMode == 2) ? appendRecord(buf) : writeBackHeader(buf);
        // The new entry may join the list only if the list already covers the file, or if the
        // record is the file's first and so makes the list complete by itself.
        if (st == 0 && saveMode == 2 && (isSeglistComplete || fpos == 0)) {
            auto entry = std::make_unique<SeglistRec>();
            int se = makeSeglistEntry(*entry, ElOpInfo(this), buf);
            if (se == 0) {
                seglist_.push_back(std::move(entry));
                isSeglistComplete = true;
            } else {
                st = se;
            }
        } else if (st == 0 && saveMode == 1) {
            // The header written back may differ from what its entry shows, so the list has to be
            // built again before it counts as complete.
            isSeglistComplete = false;
            thisSeglistRecCache = nullptr;
        }
        header_overwritable = (st == 0);
        if (st)
            return st;
    }

    // The parameter file follows every save.
    saveNeededFlag = false;
    // An element without extra parameters must not leave an old parameter file behind, as the next
    // read would load it again.
    bool has = hasExtraParams();
    ElOpFile pf;
    if ((st = paramFileLocation(pf, has)) != 0)
        return st;
    if (has)
        st = writeParamFileAt(pf);
    else if (pf.exists())
        pf.deleteFile();
    return st;
}

int ElOp::writeParamFileAt(ElOpFile& pf)
{
    // Written beside as a temporary file of its own and renamed over the old one.
    std::string tmpPath;
    // The temporary file lies in the same folder as the target, so the rename stays within one
    // volume and replaces the old file in a single step.
    int fd = kv::createTemporaryBeside(pf.path(), tmpPath);
    if (fd < 0)
        return ElOpFile::statusOfErrno(errno);
    ::close(fd);
    ElOpFile tmp(tmpPath);
    int st = tmp.createForWriting();
    if (!st)
        st = saveParamFile(tmp);
    // The content is synced before the rename, so the final name is not given to a file whose
    // bytes are still unwritten.
    if (!st)
        st = tmp.sync();
    int c = tmp.close();
    if (!st)
        st = c;
    if (!st)
        st = tmp.renameTo(pf);
    // After any failure only the temporary file goes; the previous parameter file keeps its
    // content.
    if (st)
        tmp.deleteFile();
    return st;
}

// ---------------------------------------------------------------- searching

int ElOp::findDataId(const char* id, bool restore)
{
    if (!isElopFormatFile_)
        return kStatusError;
    // The search relies on ids rising through the file. The first comparison picks a direction,
    // and the walk ends at a match, at the file's end or once the comparison turns round. Without
    // restore the element stays where the search ended.
    std::int64_t start = fpos;
    // Reads the current record again, so that data_id is the id stored at fpos and not one changed
    // in memory.
    if (int st = readFromDataFile(1, 0, false))
        return st;
    // fpos must be set again by hand, because a failed step has made it -1 and mode 1 needs a
    // valid start.
    auto back = [&]() {
        fpos = start;
        readFromDataFile(1, 0, false);
        return kStatusError;
    };
    // Longer ids are cut to dataIdLength; shorter ones are filled with zeros, which compareIds
    // takes as their end.
    char wanted[dataIdLength + 1] = {};
    if (id)
        std::memcpy(wanted, id, strnlen(id, dataIdLength));
    if (!wanted[0]) {
        if (restore)
            return back();
        readFromDataFile(0, 0, false);
        return kStatusError;
    }
    int c = compareIds(wanted, data_id);
    if (c == 0)
        return 0;
    int dir = c > 0 ? 1 : -1;
    for (;;) {
        // Running off the end without restore leaves the element on the last record, or on the
        // first when searching backwards.
        if (readFromDataFile(1, dir, false) != 0) {
            if (restore)
                return back();
            readFromDataFile(dir > 0 ? 2 : 0, 0, false);
            return kStatusError;
        }
        c = compareIds(wanted, data_id);
        if (c == 0)
            return 0;
        // With ids A1, A3 and A5, a search for A2 from A1 goes forwards. At A3 the comparison
        // turns negative, so A2 cannot come later; without restore the element stays on A3 and 256
        // is returned.
        if ((c > 0 ? 1 : -1) != dir)
            return restore ? back() : 256;  // passed the place where the id would be
    }
}

// Reads the last record's id through a separate element, so this one keeps its position and data.
// A file without a readable last record gives an empty text.
std::string ElOp::fileDataID()
{
    if (!isElopFormatFile_)
        return std::string();
    ElOp last;
    last.readsHeadersOnly = true;
    last.setFile(datafile);
    if (last.readFromDataFile(2, 0, false) != 0)
        return std::string();
    return last.dataId();
}

// Works like fileDataID but returns the number in the last record's id, or 0 when there is no such
// record.
long ElOp::dataIDNumber()
{
    if (!isElopFormatFile_)
        return 0;
    ElOp last;
    last.readsHeadersOnly = true;
    last.setFile(datafile);
    if (last.readFromDataFile(2, 0, false) != 0)
        return 0;
    return last.ownDataIdNumber();
}

// ---------------------------------------------------------------- segment list

int ElOp::makeSeglistEntry(SeglistRec& entry, const ElOpInfo& location, const std::uint8_t* header)
{
    // The header is unpacked into a temporary element, so building an entry does not change the
    // element whose list it joins.
    entry.item = location;
    ElOp probe;
    probe.is_old_version = isLegacyAdHeader(header);
    bool ok = probe.unpackHeader(header) == 0;
    // A header that cannot be unpacked still gets an entry, with a size of 0.
    entry.recordSize = ok ? std::uint32_t(probe.packetSizeInFile_) : 0;
    entry.recordTime = probe.exp_time;
    entry.dataId = probe.dataId();
    // The comment field may be filled to its last byte without a terminating zero, so the length
    // is bounded.
    entry.comment = std::string(probe.comment, strnlen(probe.comment, commentLength));
    entry.text3.clear();
    entry.bytes.clear();
    return 0;
}

// Throws the list away and reads it anew from the headers in the file. Pointers to earlier entries
// are invalid afterwards, which is why the cached one is cleared first.
int ElOp::rebuildSegmentList()
{
    isSeglistComplete = false;
    thisSeglistRecCache = nullptr;
    seglist_.clear();
    // An element that is not in a data file is listed as a single entry made from its own fields.
    if (!isElopFormatFile_) {
        auto entry = std::make_unique<SeglistRec>();
        entry->item = ElOpInfo(this);
        entry->dataId = dataId();
        entry->recordTime = exp_time;
        entry->recordSize = std::uint32_t(packetSizeInFile_);
        entry->comment = std::string(comment, strnlen(comment, commentLength));
        seglist_.push_back(std::move(entry));
        isSeglistComplete = true;
        return 0;
    }
    // A second element does the walking, so this one's fpos, header and marks stay as they are.
    ElOp reader;
    reader.readsHeadersOnly = true;
    reader.setFile(datafile);
    reader.loadFile.assign(datafile);
    if (int st = reader.loadFile.openRead())
        return st;
    // Each call gives the buffer back with the header just read, and the next forward call takes
    // the size of its first step from it.
    std::uint8_t h[recordHeaderRoom];
    int result = 0;
    const std::int64_t fileSize = reader.loadFile.forkSize();
    // Only a record that lies wholly inside the file is listed, and each step
    // must move on (forwards to a later, backwards to an earlier position): a
    // damaged file ends its list instead of listing beyond its end or in a circle.
    std::int64_t last = -1;
    auto inside = [&](bool forwards) {
        const std::int64_t at = reader.fpos;
        const std::uint64_t size = recordSizeOf(h);
        if (at < 0 || size == 0 || size > std::uint64_t(fileSize - at))
            return false;
        if (last >= 0 && (forwards ? at <= last : at >= last))
            return false;
        last = at;
        return true;
    };
    if (reader.readFromDataFile(0, 0, true, h) == 0) {
        do {
            if (!inside(true))
                break;
            auto entry = std::make_unique<SeglistRec>();
            if ((result = makeSeglistEntry(*entry, ElOpInfo(&reader), h)) != 0)
                break;
            seglist_.push_back(std::move(entry));
        } while (reader.readFromDataFile(1, 1, true, h) == 0);
    } else if (reader.readFromDataFile(2, 0, true, h) == 0) {
        do {
            if (!inside(false))
                break;
            auto entry = std::make_unique<SeglistRec>();
            if ((result = makeSeglistEntry(*entry, ElOpInfo(&reader), h)) != 0)
                break;
            seglist_.insert(seglist_.begin(), std::move(entry));
        } while (reader.readFromDataFile(1, -1, true, h) == 0);
    }
    reader.loadFile.close();
    // Running out of readable records is the normal end of the walk; only an entry that could not
    // be made leaves the list incomplete.
    isSeglistComplete = (result == 0);
    return result;
}

// Finds the entry whose position equals fpos and remembers it. The cached form returns the last
// answer without a search, so after fpos has moved it must be asked once without the cache.
ElOp::SeglistRec* ElOp::currentSeglistRec(bool useCached)
{
    if (useCached)
        return thisSeglistRecCache;
    thisSeglistRecCache = nullptr;
    for (auto& e : seglist_)
        if (e->item.value == fpos) {
            thisSeglistRecCache = e.get();
            break;
        }
    return thisSeglistRecCache;
}

// ---------------------------------------------------------------- packets

namespace {

// Gives the time of day in the local time zone, without the date.
std::string clockTextOf(std::int32_t t)
{
    const std::time_t tt = t;
    std::tm tm{};
    localtime_r(&tt, &tm);
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return b;
}

}  // namespace

// Adds one line of id, time and comment for each record to the caller's list, which is not emptied
// first. The filter sees the raw header, and a record it turns down is passed over without ending
// the walk.
int ElOp::listPackets(std::vector<PacketDescription>& packets, const std::function<bool(const std::uint8_t*)>& filter)
{
    if (!datafile.hasLocation())
        return kStatusError;
    ElOp reader;
    reader.readsHeadersOnly = true;
    reader.setFile(datafile);
    reader.loadFile.assign(datafile);
    if (int st = reader.loadFile.openRead())
        return st;
    std::uint8_t h[recordHeaderRoom];
    std::int64_t last = -1;
    // Positions must keep rising, so a step that does not move forwards ends the loop.
    for (int st = reader.readFromDataFile(0, 0, true, h); st == 0 && reader.fpos > last;
         st = reader.readFromDataFile(1, 1, true, h)) {
        last = reader.fpos;
        if (filter && !filter(h))
            continue;
        PacketDescription p;
        p.position = reader.fpos;
        p.text = reader.dataId() + " " + clockTextOf(reader.exp_time) + " " +
                 std::string(reader.comment, strnlen(reader.comment, commentLength));
        if (p.text.size() > 127)
            p.text.resize(127);
        packets.push_back(std::move(p));
    }
    reader.loadFile.close();
    return 0;
}

// One chooser serves the whole program. It starts empty and is installed through the returned
// reference; until then selectPackets answers kStatusNotSupported.
ElOp::PacketChooser& ElOp::packetChooser()
{
    static PacketChooser chooser;
    return chooser;
}

int ElOp::selectPackets(std::vector<std::int64_t>& positions, bool single)
{
    std::vector<PacketDescription> packets;
    if (int st = listPackets(packets))
        return st;
    if (!packetChooser())
        return kStatusNotSupported;
    return packetChooser()(*this, packets, single, positions);
}

// Reads at the file's current position and leaves it behind the header, so a caller that wants the
// whole record must set the position again. A cancel or a failed read gives -1.
std::int64_t ElOp::recordLengthAt(ElOpFile& file)
{
    std::uint8_t h[elementHeaderSize];
    if (ElOpFile::cancelRequested() || file.read(elementHeaderSize, h) != 0)
        return -1;
    return std::int64_t(recordSizeOf(h));
}

// The records are chosen before the destination is touched, so giving up the choice creates no
// file. An existing file of another type or creator is used only after the user agrees.
int ElOp::appendSegmentsTo(const ElOpFile& destination, std::uint32_t creator, std::uint32_t type)
{
    if (!datafile.hasLocation())
        return kStatusError;
    std::vector<std::int64_t> positions;
    if (int st = selectPackets(positions, false))
        return st;
    if (destination.exists()) {
        kv::forks::FinderInfo info;
        kv::forks::readFinderInfo(destination.path(), info);
        if (info.creator() != creator || info.type() != type)
            if (alertf({}, true,
                       "File type and/or creator is different from the current file. Appending the segments anyway?") ==
                kStatusCancelled)
                return kStatusCancelled;
    } else if (int st = destination.create(creator, type)) {
        return st;
    }
    return appendRecordsTo(destination, positions);
}

// Copies whole records byte for byte, size words included. They stay valid at their new place
// because their sizes count from their own start.
int ElOp::appendRecordsTo(const ElOpFile& destination, const std::vector<std::int64_t>& positions)
{
    std::vector<std::uint8_t> buffer;
    // Takes the largest buffer that can be had; a smaller one only means more rounds of copying.
    for (std::size_t size : {std::size_t(1000000), std::size_t(128000), std::size_t(30000)}) {
        try {
            buffer.resize(size);
            break;
        } catch (const std::bad_alloc&) {
            buffer.clear();
        }
    }
    if (buffer.empty())
        return -108;
    if (!holdsRecords(destination))
        return notADataFile(destination);
    ElOpFile out(destination);
    if (int st = out.openReadWrite())
        return st;
    // Kept as the place to cut back to if a copy fails halfway.
    const std::int64_t oldEnd = out.forkSize();
    ElOpFile in(datafile);
    int st = oldEnd < 0 ? kStatusFileIO : in.openRead();
    if (st == 0)
        st = out.setPosition(oldEnd);
    for (std::size_t i = 0; st == 0 && i < positions.size(); ++i) {
        if ((st = in.setPosition(positions[i])) != 0)
            break;
        const std::int64_t length = recordLengthAt(in);
        if (length < 1)
            continue;
        // recordLengthAt has moved the position past the header, which has to be copied too.
        if ((st = in.setPosition(positions[i])) != 0)
            break;
        // A record of 2500000 bytes passes through a buffer of 1000000 in three rounds, the last
        // with 500000.
        for (std::int64_t done = 0; st == 0 && done < length;) {
            const std::uint64_t n = std::uint64_t(std::min<std::int64_t>(length - done, std::int64_t(buffer.size())));
            st = in.read(n, buffer.data());
            if (st == 0)
                st = out.write(n, buffer.data());
            done += std::int64_t(n);
        }
    }
    // A failed copy takes back what it wrote: the destination ends where it ended.
    if (st != 0 && oldEnd >= 0)
        out.setForkSize(oldEnd);
    const int closed = out.close();
    in.close();
    return st ? st : closed;
}
