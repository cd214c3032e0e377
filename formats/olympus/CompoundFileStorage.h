#pragma once
// CompoundFileStorage: read-only access to a compound file (the structured
// storage container of Microsoft's Compound File Binary Format, OLE2) held
// wholly in memory, as an Olympus FV1000 .oib data set is. It checks the
// header, loads the sector allocation table through the header and the extra
// DIFAT sectors, the mini allocation table, the directory and the mini-stream
// chain, then answers which entry a slash-separated path names, which names
// lie under a storage and which bytes a stream holds.
//
// The file is outside input: every table is built only from bytes that lie in
// the file, chains never loop, and stream reads end at the stream's declared
// size and at the first byte that the file does not hold.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CompoundFileHeader {
    std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::uint16_t bigSectorShift = 9;
    std::uint16_t miniSectorShift = 6;
    std::uint32_t fatSectorCount = 0;
    std::uint32_t firstDirectorySector = 0;
    std::uint32_t miniStreamCutoff = 4096;
    std::uint32_t firstMiniFatSector = 0;
    std::uint32_t miniFatSectorCount = 0;
    std::uint32_t firstDifatSector = 0;
    std::uint32_t difatSectorCount = 0;
    std::uint32_t headerDifat[109];
    CompoundFileHeader();
    static constexpr std::size_t size = 512;
};

// One allocation table: one 32-bit entry per sector.
struct SectorTable {
    enum : std::uint32_t { freeSector = 0xFFFFFFFF, endOfChain = 0xFFFFFFFE, fatSector = 0xFFFFFFFD,
                           difatSector = 0xFFFFFFFC };
    std::uint64_t sectorSize = 512;
    std::vector<std::uint32_t> entries = std::vector<std::uint32_t>(128, freeSector);

    // The chain from start: empty when start is not below the table size; it
    // ends at a special value, an out-of-range number or a sector met before.
    // expected, when known, is room made for the chain at once.
    std::vector<std::uint32_t> follow(std::uint32_t start, std::size_t expected = 0) const;
};

struct DirectoryEntry {
    bool valid = false;
    std::string name;
    bool storage = false;
    std::uint32_t size = 0;
    std::uint32_t start = 0xFFFFFFFF;
    std::uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
};

class CompoundFileDirectory {
public:
    CompoundFileDirectory();
    std::vector<DirectoryEntry> entries;

    // Every whole 128-byte record becomes an entry, valid or not, so that an
    // entry's number is its index; fewer than 128 bytes leave no entry.
    void load(const std::uint8_t* buffer, std::size_t length);
    // The entry numbers under an entry in the order of a pre-order walk of its
    // sibling tree (each entry once).
    std::vector<std::uint32_t> children(std::uint32_t index) const;
    // The entry a path names ("/" the root), or -1.
    std::int64_t entry(const std::string& path) const;
    const DirectoryEntry* at(std::int64_t index) const
    {
        return index >= 0 && std::uint64_t(index) < entries.size() ? &entries[std::size_t(index)] : nullptr;
    }
};

class CompoundFileStorage {
public:
    enum Result : std::int32_t { loaded = 0, notLoaded = 1, notCompoundFile = 2, badCompoundFile = 3 };

    // The bytes stay the caller's and must outlive the storage.
    CompoundFileStorage(const std::uint8_t* bytes, std::uint64_t count);
    // Over the file at path, read where the tables and streams lie while the
    // storage lives (no copy of the file is made); none when the file cannot
    // be opened or holds more than maxBytes. A file cut while open reads as
    // ending where it now ends.
    static std::unique_ptr<CompoundFileStorage> onFile(const std::string& path, std::uint64_t maxBytes);
    ~CompoundFileStorage();
    CompoundFileStorage(const CompoundFileStorage&) = delete;
    CompoundFileStorage& operator=(const CompoundFileStorage&) = delete;

    // Loads the tables and the directory; true when the result is loaded.
    bool load();
    // The names directly under the storage a path names; empty for a stream or nothing.
    std::vector<std::string> entries(const std::string& path) const;

    // Copies up to max bytes of big sector n from offset on; the bytes that lie in the file.
    std::uint64_t readSector(std::uint32_t n, std::uint64_t offset, std::uint8_t* to, std::uint64_t max) const;
    // The same over sectors n, n + 1, ... that follow one another in the file.
    std::uint64_t readSectors(std::uint32_t n, std::uint64_t offset, std::uint8_t* to, std::uint64_t max) const;

    const std::uint8_t* bytes;
    std::uint64_t count;
    Result result = loaded;
    bool opened = false;
    CompoundFileHeader header;
    CompoundFileDirectory directory;
    SectorTable fat, miniFat;
    std::vector<std::uint32_t> miniStreamChain;

private:
    // Up to n bytes of the file from at on: those it holds.
    std::uint64_t fetch(std::uint64_t at, std::uint8_t* to, std::uint64_t n) const;
    int fd_ = -1;
    // The sectors of a chain one after another, as far as the file holds them.
    std::vector<std::uint8_t> readChain(const std::vector<std::uint32_t>& chain) const;
    // The same into to, at most room bytes; the count read.
    std::uint64_t readChainInto(const std::vector<std::uint32_t>& chain, std::uint8_t* to, std::uint64_t room) const;
    // An allocation table from the sectors of a chain: one entry per whole 4 bytes read.
    void loadTable(SectorTable& table, const std::vector<std::uint32_t>& chain) const;
};

// One stream of a loaded storage, by its directory entry.
class CompoundFileStream {
public:
    CompoundFileStream(const CompoundFileStorage& storage, std::uint32_t entry, std::string fullName = {});

    // Copies up to maximum bytes from position on, never past the stream's
    // declared size nor past what the file holds; the count copied. The
    // position is the caller's to advance.
    std::uint64_t read(std::uint64_t position, std::uint8_t* destination, std::uint64_t maximum) const;
    std::uint64_t size() const;
    // How many bytes a read of the whole stream delivers: the declared size,
    // cut where the chain or the file ends.
    std::uint64_t readableSize() const;

    const CompoundFileStorage& storage;
    std::uint32_t entry;
    std::string fullName;
    std::uint64_t position = 0;
    std::vector<std::uint32_t> chain;
    bool mini = false;
};
