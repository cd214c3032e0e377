#include "image/document/ownFileElements.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "element/ElOp.h"

namespace {

// The file positions of the records, first to last. Only a record that lies
// wholly inside the file is listed, and each step must move on: a damaged file
// ends its list instead of listing beyond its end or in a circle. A file whose
// first record cannot be read is listed back from its last.
// The end of the last record listed forwards is kept: bytes after it are a
// record cut short, or no record.
struct Records {
    std::vector<std::int64_t> positions;
    std::int64_t wholeEnd = -1;  // where the whole records end; -1 when they fill the file
};

Records recordPositions(const ElOpFile& file)
{
    Records records;
    std::vector<std::int64_t>& positions = records.positions;
    ElOp reader;
    reader.setFile(file);
    reader.loadFile.assign(file);
    if (reader.loadFile.openRead() != 0)
        return records;
    std::uint8_t h[ElOp::recordHeaderRoom];
    const std::int64_t size = reader.loadFile.forkSize();
    auto inside = [&](bool forwards) {
        const std::int64_t at = reader.fpos;
        const std::uint64_t n = ElOp::recordSizeOf(h);
        if (at < 0 || n == 0 || n > std::uint64_t(size - at))
            return false;
        if (!positions.empty() && (forwards ? at <= positions.back() : at >= positions.back()))
            return false;
        return true;
    };
    if (reader.readFromDataFile(0, 0, true, h) == 0) {
        std::int64_t end = 0;
        do {
            if (!inside(true))
                break;
            positions.push_back(reader.fpos);
            end = reader.fpos + std::int64_t(ElOp::recordSizeOf(h));
        } while (reader.readFromDataFile(1, 1, true, h) == 0);
        if (!positions.empty() && end < size)
            records.wholeEnd = end;
    } else if (reader.readFromDataFile(2, 0, true, h) == 0) {
        do {
            if (!inside(false))
                break;
            positions.push_back(reader.fpos);
        } while (reader.readFromDataFile(1, -1, true, h) == 0);
        std::reverse(positions.begin(), positions.end());
    }
    reader.loadFile.close();
    return records;
}

// The last file listed, kept while its size and modification time stay: records
// are only ever appended or rewritten in place, so a file of the same size and
// time has the same records. Counting and stepping ask again and again.
struct Listed {
    std::string path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    Records records;
};

std::mutex listedLock;
Listed listed;

template <typename F>
auto withRecords(const ElOpFile& file, F use)
{
    std::error_code e1, e2;
    const std::uintmax_t size = std::filesystem::file_size(file.path(), e1);
    const auto time = std::filesystem::last_write_time(file.path(), e2);
    std::lock_guard<std::mutex> hold(listedLock);
    if (e1 || e2) {
        listed = Listed{};
        const Records none;
        return use(none);
    }
    if (listed.path != file.path() || listed.size != size || listed.time != time)
        listed = Listed{file.path(), size, time, recordPositions(file)};
    return use(listed.records);
}

}  // namespace

std::int64_t ownFileElementCount(const ElOpFile& file)
{
    return withRecords(file, [](const Records& r) { return std::int64_t(r.positions.size()); });
}

std::int64_t ownFileElementIndex(const ElOpFile& file, std::int64_t position)
{
    return withRecords(file, [position](const Records& r) {
        const std::vector<std::int64_t>& p = r.positions;
        const auto at = std::lower_bound(p.begin(), p.end(), position);
        return at != p.end() && *at == position ? std::int64_t(at - p.begin()) : std::int64_t(-1);
    });
}

std::int64_t ownFileBytesAfterRecords(const ElOpFile& file)
{
    return withRecords(file, [](const Records& r) { return r.wholeEnd; });
}
