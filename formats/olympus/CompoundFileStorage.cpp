/*
 * Turns the bytes of a compound file, taken from a caller's buffer or read through an open
 * descriptor, into sector chains, a directory tree and stream reads. load() must succeed before
 * paths or streams are used: it reads the header, then the FAT, whose chains lead to the mini FAT,
 * the directory and the mini stream, so each step rests on the one before. A CompoundFileStream
 * follows its chain once, when it is built, and keeps a reference to the storage, which must
 * outlive it. Every read of file bytes ends in fetch(), which cuts the request at the file's size,
 * so a truncated file shows up as a short count.
 */
#include "formats/olympus/CompoundFileStorage.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/byteOrder.h"

namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Directory records have this fixed size, so entry i starts at byte i * 128 and a 512-byte sector
// holds four of them.
constexpr std::size_t kRecord = 128;

std::uint32_t le32(const std::uint8_t* p) { return kv::loadLE32(p); }
std::uint16_t le16(const std::uint8_t* p) { return kv::loadLE16(p); }

} // namespace

// The fill value equals SectorTable::freeSector, so a slot that load() has not yet filled names no
// sector.
CompoundFileHeader::CompoundFileHeader() { std::fill(std::begin(headerDifat), std::end(headerDifat), 0xFFFFFFFFu); }

// ---- allocation tables

std::vector<std::uint32_t> SectorTable::follow(std::uint32_t start, std::size_t expected) const
{
    std::vector<std::uint32_t> chain;
    const std::size_t limit = entries.size();
    // This also covers a start of endOfChain or freeSector, whose values lie far above the table's
    // size: an absent stream simply gets an empty chain.
    if (start >= limit)
        return chain;
    // expected comes from a size the file declares, so it is capped by the table before memory is
    // set aside: with 128 entries no more than 128 places are reserved.
    if (expected > 0)
        chain.reserve(std::min<std::size_t>(expected, limit));
    // Each sector has one next sector, so a chain that meets a sector again
    // goes round for ever, and one that reaches its end holds no sector twice.
    // The walk is therefore cut at the table's size, and only a walk cut there
    // is walked once more, remembering the sectors met, to end before the
    // first one met again.
    std::uint32_t n = start;
    // A free sector needs no test of its own because 0xFFFFFFFF fails n < limit. With entries {1,
    // 2, endOfChain} a walk from 0 gives 0, 1, 2.
    while (n != difatSector && n != fatSector && n != endOfChain && n < limit) {
        // A chain that already holds limit sectors and still has a valid next number must have
        // repeated one; a loop-free chain of that length has left through the loop's condition.
        // With entries {1, 2, 1, endOfChain} the walk from 0 gathers 0, 1, 2, 1, and the second
        // walk returns 0, 1, 2.
        if (chain.size() == limit) {
            chain.clear();
            std::vector<bool> met(limit, false);
            for (n = start; n < limit && !met[n]; n = entries[n]) {
                met[n] = true;
                chain.push_back(n);
            }
            break;
        }
        chain.push_back(n);
        n = entries[n];
    }
    return chain;
}

// ---- directory

CompoundFileDirectory::CompoundFileDirectory()
{
    // Before load() the directory holds one root without a child, so "/" resolves to entry 0 and
    // lists nothing.
    DirectoryEntry root;
    root.valid = true;
    root.name = "Root Entry";
    root.storage = true;
    entries.push_back(root);
}

void CompoundFileDirectory::load(const std::uint8_t* buffer, std::size_t length)
{
    // Cleared before the length test, so a buffer shorter than one record leaves no entries, which
    // CompoundFileStorage::load() takes as a failure.
    entries.clear();
    if (length < kRecord)
        return;
    entries.reserve(length / kRecord);
    for (std::size_t i = 0; i < length / kRecord; ++i) {
        const std::uint8_t* r = buffer + i * kRecord;
        DirectoryEntry e;
        // The length counts bytes, two per UTF-16 unit with the closing zero included. It bounds
        // the loop below, together with the 64 bytes of the name field. For "ab" it is 6: the loop
        // takes b at offset 2 and stops at the zero at offset 4.
        const std::uint16_t nameLength = le16(r + 0x40);
        if (r[0] != 0 && nameLength != 0) {
            e.name.push_back(char(r[0]));
            // only the low byte of each UTF-16 code unit
            for (std::size_t k = 2; k < std::min<std::size_t>(nameLength, 64) && r[k] != 0; k += 2)
                e.name.push_back(char(r[k]));
        }
        // A leading control character, as in the names of property set streams, is dropped, so a
        // path has to name such a stream without it.
        if (r[0] < 32 && !e.name.empty())
            e.name.erase(0, 1);
        const std::uint8_t type = r[0x42];
        // 1 is a storage, 2 a stream and 5 the root. A record of another type stays in the list as
        // invalid, because left, right and child are indices that would shift if it were left out.
        e.valid = (type == 1 || type == 2 || type == 5) && nameLength != 0;
        // This is true for invalid records as well, so valid has to be tested along with it.
        e.storage = type != 2;
        e.size = le32(r + 0x78);
        e.start = le32(r + 0x74);
        e.left = le32(r + 0x44);
        e.right = le32(r + 0x48);
        e.child = le32(r + 0x4C);
        entries.push_back(std::move(e));
    }
}

std::vector<std::uint32_t> CompoundFileDirectory::children(std::uint32_t index) const
{
    std::vector<std::uint32_t> out;
    const std::size_t n = entries.size();
    // An empty storage has the child number 0xFFFFFFFF, which fails the range test and gives an
    // empty list.
    if (index >= n || !entries[index].valid || entries[index].child >= n)
        return out;
    // A pre-order walk (the entry, its left subtree, its right subtree) kept
    // on a stack of its own, so that a degenerate tree cannot exhaust the
    // call stack; an entry met again ends its branch.
    std::vector<bool> collected(n, false);
    std::vector<std::uint32_t> pending{entries[index].child};
    while (!pending.empty()) {
        const std::uint32_t e = pending.back();
        pending.pop_back();
        // Two entries may link to the same third one before it is collected, so the test made when
        // pushing has to be repeated here. An invalid entry also ends the walk into its own
        // subtrees.
        if (e >= n || !entries[e].valid || collected[e])
            continue;
        collected[e] = true;
        out.push_back(e);
        const std::uint32_t l = entries[e].left, r = entries[e].right;
        // The right link is pushed first because the stack returns the last one pushed: an entry 3
        // with left 1 and right 5 comes out as 3, 1, 5. Number 0 is the root record and counts as
        // no link.
        if (r != 0 && r < n && !collected[r])
            pending.push_back(r);
        if (l != 0 && l < n && !collected[l])
            pending.push_back(l);
    }
    return out;
}

// Walks down from the root one path part at a time, comparing names exactly, including case, with
// the shortened names that load() built.
std::int64_t CompoundFileDirectory::entry(const std::string& path) const
{
    if (path.empty())
        return -1;
    if (path == "/")
        return entries.empty() ? -1 : 0;
    // One leading slash is optional and a trailing one adds no part. A doubled slash gives an
    // empty part, which matches no name, so "a//b" is not found.
    const std::string rest = path[0] == '/' ? path.substr(1) : path;
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from < rest.size()) {
        const std::size_t slash = rest.find('/', from);
        if (slash == std::string::npos) {
            parts.push_back(rest.substr(from));
            break;
        }
        parts.push_back(rest.substr(from, slash - from));
        from = slash + 1;
    }
    if (entries.empty())
        return -1;
    std::uint32_t current = 0;
    for (const std::string& part : parts) {
        std::int64_t match = -1;
        for (std::uint32_t c : children(current)) {
            const DirectoryEntry& e = entries[c];
            // A name of a single character never matches, and among siblings of the same name the
            // last in walk order wins.
            if (e.valid && e.name.size() >= 2 && e.name == part)
                match = c;
        }
        // Besides -1 for no match this refuses 0: a child link may name the root itself, and
        // accepting it would lead the path back to the top.
        if (match <= 0)
            return -1;
        current = std::uint32_t(match);
    }
    return current;
}

// ---- storage

CompoundFileStorage::CompoundFileStorage(const std::uint8_t* b, std::uint64_t n) : bytes(b), count(b ? n : 0)
{
    // Provisional sizes of 512 and 64 bytes from the header's default shifts; load() replaces them
    // with the file's own.
    fat.sectorSize = std::uint64_t(1) << header.bigSectorShift;
    miniFat.sectorSize = std::uint64_t(1) << header.miniSectorShift;
}

std::unique_ptr<CompoundFileStorage> CompoundFileStorage::onFile(const std::string& path, std::uint64_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // The size is compared as unsigned, and only regular files pass, since count is taken from
    // st_size and must be the true length of the data.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        return nullptr;
    }
    // Built without a buffer and then given the descriptor, which the destructor closes. fetch()
    // uses pread whenever fd_ is set, so the null bytes pointer is not read.
    auto s = std::make_unique<CompoundFileStorage>(nullptr, 0);
    s->fd_ = fd;
    s->count = std::uint64_t(st.st_size);
    return s;
}

CompoundFileStorage::~CompoundFileStorage()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::uint64_t CompoundFileStorage::fetch(std::uint64_t at, std::uint8_t* to, std::uint64_t n) const
{
    // This test has to come before the subtraction below, which would otherwise wrap round for a
    // position past the end.
    if (at >= count)
        return 0;
    n = std::min(n, count - at);
    if (fd_ < 0) {
        std::memcpy(to, bytes + at, std::size_t(n));
        return n;
    }
    std::uint64_t got = 0;
    // pread may deliver fewer bytes than asked for, so it is repeated from where it stopped; an
    // interrupted call counts as no result and is tried again.
    while (got < n) {
        const ssize_t r = ::pread(fd_, to + got, std::size_t(n - got), off_t(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;  // an error, or the file is shorter now than when it was opened
        got += std::uint64_t(r);
    }
    return got;
}

std::uint64_t CompoundFileStorage::readSector(std::uint32_t n, std::uint64_t offset, std::uint8_t* to,
                                              std::uint64_t max) const
{
    const std::uint64_t size = fat.sectorSize;
    if (offset >= size)
        return 0;
    // Cut at the sector's own end: with 512-byte sectors, offset 500 and max 100 deliver 12 bytes.
    return readSectors(n, offset, to, std::min(max, size - offset));
}

std::uint64_t CompoundFileStorage::readSectors(std::uint32_t n, std::uint64_t offset, std::uint8_t* to,
                                               std::uint64_t max) const
{
    // The header takes the place of one sector, so sector 0 starts at sectorSize and sector 2 at
    // byte 1536 when sectors have 512 bytes. Widening before the addition keeps 0xFFFFFFFF from
    // wrapping to 0.
    return fetch((std::uint64_t(n) + 1) * fat.sectorSize + offset, to, max);
}

std::uint64_t CompoundFileStorage::readChainInto(const std::vector<std::uint32_t>& chain, std::uint8_t* to,
                                                std::uint64_t room) const
{
    // Only what the file holds: the chain ends with the first sector that the
    // file does not hold whole. Sectors that follow one another in the file
    // are read at once.
    const std::uint64_t size = fat.sectorSize;
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < chain.size() && done < room;) {
        // For the chain 4, 5, 6, 9 with 512-byte sectors the first pass reads 1536 bytes from
        // offset 2560, and the second pass reads sector 9.
        std::size_t run = 1;
        while (i + run < chain.size() && chain[i + run] == chain[i] + run)
            ++run;
        const std::uint64_t at = (std::uint64_t(chain[i]) + 1) * size;
        const std::uint64_t want = at >= count ? 0 : std::min({run * size, count - at, room - done});
        const std::uint64_t got = readSectors(chain[i], 0, to + done, want);
        done += got;
        // A short run ends everything, even if later sectors lie in the file, because their bytes
        // would otherwise close up over the gap and land at wrong offsets.
        if (got < run * size)
            break;
        i += run;
    }
    return done;
}

std::vector<std::uint8_t> CompoundFileStorage::readChain(const std::vector<std::uint32_t>& chain) const
{
    // the buffer never outgrows the file
    std::vector<std::uint8_t> out(std::size_t(std::min<std::uint64_t>(chain.size() * fat.sectorSize, count)));
    // The first size is only an upper bound; the vector is cut here to the bytes really read.
    out.resize(std::size_t(readChainInto(chain, out.data(), out.size())));
    return out;
}

void CompoundFileStorage::loadTable(SectorTable& table, const std::vector<std::uint32_t>& chain) const
{
    // One entry per whole 4 bytes, read straight into the table's entries and
    // then put in the host's order.
    const std::uint64_t room = std::min<std::uint64_t>(chain.size() * fat.sectorSize, count);
    // Rounded up so that all room bytes fit: 1030 bytes need 258 entries. The division after the
    // read rounds down again and drops an incomplete last entry.
    table.entries.assign(std::size_t((room + 3) / 4), 0);
    auto* bytes = reinterpret_cast<std::uint8_t*>(table.entries.data());
    table.entries.resize(std::size_t(readChainInto(chain, bytes, room) / 4));
    // The entries hold raw little-endian bytes until this loop; on a little-endian host it changes
    // nothing.
    for (std::uint32_t& e : table.entries)
        e = le32(reinterpret_cast<const std::uint8_t*>(&e));
}

// Result is set ahead of each group of checks, so an early return already reports the right
// reason, and opened becomes true only at the very end.
bool CompoundFileStorage::load()
{
    opened = false;
    result = notLoaded;
    // Zeroed first, so that the fields of a file shorter than the header are read as 0 and not as
    // stray memory.
    std::uint8_t h[CompoundFileHeader::size] = {};
    fetch(0, h, sizeof h);
    std::memcpy(header.signature, h, 8);
    header.bigSectorShift = le16(h + 0x1E);
    header.miniSectorShift = le16(h + 0x20);
    header.fatSectorCount = le32(h + 0x2C);
    header.firstDirectorySector = le32(h + 0x30);
    header.miniStreamCutoff = le32(h + 0x38);
    header.firstMiniFatSector = le32(h + 0x3C);
    header.miniFatSectorCount = le32(h + 0x40);
    header.firstDifatSector = le32(h + 0x44);
    header.difatSectorCount = le32(h + 0x48);
    for (int i = 0; i < 109; ++i)
        header.headerDifat[i] = le32(h + 0x4C + 4 * i);

    result = notCompoundFile;
    if (count < 8 || std::memcmp(header.signature, kSignature, 8) != 0)
        return false;
    result = badCompoundFile;
    const std::uint32_t nFat = header.fatSectorCount, nDifat = header.difatSectorCount;
    // Without DIFAT sectors the header's 109 slots list the FAT; each 512-byte DIFAT sector adds
    // 127, so two of them allow 363. A shift of at least 7 means that a sector holds at least one
    // whole 128-byte directory record.
    if (count < CompoundFileHeader::size || header.miniStreamCutoff != 4096 || nFat == 0 ||
        (nFat >= 110 && nFat > std::uint32_t(127u * nDifat + 109u)) || (nFat < 109 && nDifat != 0) ||
        header.miniSectorShift > header.bigSectorShift || header.bigSectorShift < 7 || header.bigSectorShift > 30)
        return false;
    // Set before the first sector is read, since readSector() and loadTable() compute file
    // positions from these sizes.
    fat.sectorSize = std::uint64_t(1) << header.bigSectorShift;
    miniFat.sectorSize = std::uint64_t(1) << header.miniSectorShift;
    const std::uint64_t sectorSize = fat.sectorSize;

    // The FAT sectors: no more than the file has sectors.
    const std::uint64_t listLength = std::min<std::uint64_t>(nFat, count / sectorSize);
    std::vector<std::uint32_t> list(std::size_t(listLength), 0);
    for (std::size_t i = 0; i < list.size() && i < 109; ++i)
        list[i] = header.headerDifat[i];
    // A DIFAT sector is a list of FAT sector numbers whose last four bytes name the next DIFAT
    // sector: with 512 bytes, 127 numbers and the link at offset 508.
    if (nFat >= 110 && nDifat > 0) {
        std::size_t next = 109;
        std::uint32_t d = header.firstDifatSector;
        std::unordered_set<std::uint32_t> met;
        std::vector<std::uint8_t> sector(static_cast<std::size_t>(sectorSize));
        for (std::uint32_t k = 0; k < nDifat && next < list.size(); ++k) {
            // Links that lead back to a sector already read end the list here.
            if (!met.insert(d).second)
                break;
            const std::uint64_t got = readSector(d, 0, sector.data(), sectorSize);
            for (std::uint64_t o = 0; o + 4 <= got && o < sectorSize - 4 && next < list.size(); o += 4)
                list[next++] = le32(sector.data() + o);
            if (got < sectorSize)
                break;  // the next DIFAT sector's number is not in the file
            d = le32(sector.data() + sectorSize - 4);
        }
    }
    // The FAT has to be complete before the first follow(), since the chains below all run through
    // it.
    loadTable(fat, list);

    // Without a mini FAT the start number is outside the table, the chain is empty and miniFat
    // keeps what it held.
    const std::vector<std::uint32_t> miniFatChain = fat.follow(header.firstMiniFatSector);
    if (!miniFatChain.empty())
        loadTable(miniFat, miniFatChain);

    const std::vector<std::uint8_t> dir = readChain(fat.follow(header.firstDirectorySector));
    directory.load(dir.data(), dir.size());
    if (directory.entries.empty())
        return false;  // no root record: no mini stream to read either
    // The root record's start field names the first sector of the mini stream. Reading it at 0x74
    // stays inside dir, because a directory with an entry has at least 128 bytes.
    miniStreamChain = fat.follow(le32(dir.data() + 0x74));
    result = loaded;
    opened = true;
    return true;
}

std::vector<std::string> CompoundFileStorage::entries(const std::string& path) const
{
    std::vector<std::string> names;
    const std::int64_t e = directory.entry(path);
    // at() answers null for the -1 of an unknown path, so the next test covers a missing entry and
    // a stream alike.
    const DirectoryEntry* d = directory.at(e);
    if (!d || !d->valid || !d->storage || d->child >= directory.entries.size())
        return names;
    for (std::uint32_t c : directory.children(std::uint32_t(e)))
        names.push_back(directory.entries[c].name);
    return names;
}

// ---- streams

CompoundFileStream::CompoundFileStream(const CompoundFileStorage& s, std::uint32_t e, std::string name)
    : storage(s), entry(e), fullName(std::move(name))
{
    // An entry number outside the directory leaves an empty chain and a size of 0, so reads
    // deliver nothing.
    const DirectoryEntry* d = storage.directory.at(e);
    if (!d)
        return;
    // Streams below the cutoff live in the mini stream: 4095 bytes make a mini stream, 4096 bytes
    // an ordinary one.
    mini = d->size < storage.header.miniStreamCutoff;
    const SectorTable& table = mini ? storage.miniFat : storage.fat;
    // The division only estimates the room for the chain: 1000 bytes in 64-byte mini sectors give
    // 16.
    chain = table.follow(d->start, std::size_t(d->size / table.sectorSize + 1));
}

std::uint64_t CompoundFileStream::size() const
{
    const DirectoryEntry* d = storage.directory.at(entry);
    return d ? d->size : 0;
}

// Finds the count without reading any data. It places sectors by the same rules as read(), so the
// two have to change together.
std::uint64_t CompoundFileStream::readableSize() const
{
    // the sectors a read from 0 goes through, as far as the file holds each
    const std::uint64_t declared = size();
    const std::uint64_t big = storage.fat.sectorSize;
    const std::uint64_t unit = mini ? storage.miniFat.sectorSize : big;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < chain.size() && total < declared; ++i) {
        const std::uint64_t want = std::min(unit, declared - total);
        std::uint64_t at = 0;
        if (mini) {
            // With 64-byte mini sectors and 512-byte big ones, mini sector 10 starts at byte 640
            // of the mini stream, which is offset 128 in the second sector of its chain.
            const std::uint64_t byte = std::uint64_t(chain[i]) * unit;
            if (byte / big >= storage.miniStreamChain.size())
                break;
            at = (std::uint64_t(storage.miniStreamChain[std::size_t(byte / big)]) + 1) * big + byte % big;
        } else {
            at = (std::uint64_t(chain[i]) + 1) * big;
        }
        const std::uint64_t held = at >= storage.count ? 0 : std::min(want, storage.count - at);
        total += held;
        if (held < want)
            break;
    }
    return total;
}

std::uint64_t CompoundFileStream::read(std::uint64_t at, std::uint8_t* destination, std::uint64_t maximum) const
{
    const std::uint64_t declared = size();
    if (maximum == 0 || !destination || at >= declared)
        return 0;
    // The test above has made sure that at lies below declared, so the subtraction cannot wrap.
    maximum = std::min(maximum, declared - at);
    const std::uint64_t big = storage.fat.sectorSize;
    const std::uint64_t unit = mini ? storage.miniFat.sectorSize : big;
    // Where sector i of the chain lies: the big sector that holds it and its
    // offset there; none for a mini sector beyond the mini stream's chain.
    auto place = [&](std::uint64_t i, std::uint32_t& sector, std::uint64_t& offset) {
        if (!mini) {
            sector = chain[std::size_t(i)];
            offset = 0;
            return true;
        }
        const std::uint64_t byte = std::uint64_t(chain[std::size_t(i)]) * unit;
        if (byte / big >= storage.miniStreamChain.size())
            return false;
        sector = storage.miniStreamChain[std::size_t(byte / big)];
        offset = byte % big;
        return true;
    };
    auto fileByte = [&](std::uint32_t sector, std::uint64_t offset) { return (std::uint64_t(sector) + 1) * big + offset; };
    std::uint64_t delivered = 0;
    // Position 1000 with 512-byte sectors starts in the chain's sector 1 at offset 488.
    std::uint64_t index = at / unit, within = at % unit;
    while (delivered < maximum && index < chain.size()) {
        std::uint32_t sector = 0;
        std::uint64_t offset = 0;
        if (!place(index, sector, offset))
            break;  // the mini stream holds no such sector
        // sectors whose bytes follow one another in the file are read at once
        const std::uint64_t from = fileByte(sector, offset);
        // The first sector gives only what follows within, the later ones count whole: for 1200
        // bytes from position 100 in sectors 7, 8, 9 the span grows as 412, 924, 1200 and takes
        // one read.
        std::uint64_t run = 1, span = std::min(unit - within, maximum - delivered);
        for (std::uint32_t s = 0; delivered + span < maximum && index + run < chain.size(); ++run) {
            std::uint64_t o = 0;
            if (!place(index + run, s, o) || fileByte(s, o) != from + run * unit)
                break;
            span += std::min(unit, maximum - delivered - span);
        }
        const std::uint64_t got = storage.readSectors(sector, offset + within, destination + delivered, span);
        delivered += got;
        if (got < span)
            break;  // the file ends inside the run
        index += run;
        // Only the first sector of a read can be entered midway; each later run starts at a
        // sector's beginning.
        within = 0;
    }
    return delivered;
}
