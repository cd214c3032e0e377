#include "foundation/PreferenceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "foundation/LogWindow.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "platform/appleDouble.h"
#include "platform/fileIO.h"
#include "platform/defaults.h"
#include "platform/url.h"
#include "platform/keyed_archive.h"

namespace fs = std::filesystem;
using kv::Bytes;
using kv::Value;

namespace {

// ---------------------------------------------------------------- the record table

// The order in which the settings blocks are read: first those of a whole
// load (acquisition, camera and sweep windows), then those of every load. The
// on-line window's stimulus set comes before its header and settings, which
// take it along when they are applied.
constexpr std::int16_t kReadOrder[] = {2099, 2112, 2113, 2118, 2201, 2211, 2215, 2216, 2115, 2116, 2120, 2110,
                                       2109, 2114, 2203, 2210, 2204, 2205, 2206, 2207, 2208, 2209, 2500, 2800};

std::mutex& tableLock()
{
    static std::mutex m;
    return m;
}

std::vector<PreferenceRecord>& table()
{
    static std::vector<PreferenceRecord> t;
    return t;
}

std::size_t readRank(const PreferenceRecord& r)
{
    if (r.type == kPrefRecordType)
        for (std::size_t i = 0; i < std::size(kReadOrder); ++i)
            if (kReadOrder[i] == r.id)
                return i;
    return std::size(kReadOrder);
}

std::vector<PreferenceRecord> recordsInReadOrder()
{
    std::vector<PreferenceRecord> t;
    {
        std::lock_guard<std::mutex> g(tableLock());
        t = table();
    }
    std::stable_sort(t.begin(), t.end(),
                     [](const PreferenceRecord& a, const PreferenceRecord& b) { return readRank(a) < readRank(b); });
    return t;
}

std::mutex& stateLock()
{
    static std::mutex m;
    return m;
}

fileT& currentFile()
{
    static fileT f;
    return f;
}

// ---------------------------------------------------------------- forks on disk

// The file's path; empty when the object has no location.
std::string pathOf(fileT& file)
{
    return file.pathString('/').value_or(std::string());
}

// The whole data fork, read through a file object of its own.
std::optional<Bytes> readDataFork(const std::string& path)
{
    fileT f(kv::fileUrl(path));
    if (f.openRead() != 0)
        return std::nullopt;
    std::int64_t size = f.fileSize();
    std::optional<Bytes> out;
    // A preference file is a few hundred kilobytes; anything far larger is not one.
    constexpr std::int64_t kLargest = std::int64_t{256} << 20;
    if (size >= 0 && size <= kLargest) {
        Bytes b(static_cast<std::size_t>(size));
        if (size == 0 || f.read(size, b.data()) == 0)
            out = std::move(b);
    }
    f.close();
    return out;
}

// What a file's sidecar holds of its resource fork.
struct ForkRead {
    kv::ResourceMap map;        // the records read
    kv::forks::Sidecar sidecar; // empty when the sidecar could not be read
    bool damaged = false;       // the sidecar or its fork could not be read whole
    std::vector<std::pair<std::uint32_t, std::int16_t>> unreadable;  // damaged records the map names
};

// The resource map of a file's sidecar; empty when it has none. Of a damaged
// fork the records that are whole are read.
ForkRead resourcesOf(const std::string& path)
{
    ForkRead f;
    const int e = kv::forks::readSidecar(path, f.sidecar);
    if (e != 0) {
        f.sidecar = kv::forks::Sidecar();
        f.damaged = e != ENOENT;
        return f;
    }
    const Bytes& fork = f.sidecar.resourceFork;
    if (kv::ResourceMap::parse(fork.data(), fork.size(), f.map) == 0)
        return f;
    f.damaged = true;
    kv::ResourceMap::salvage(fork.data(), fork.size(), f.map, f.unreadable);
    return f;
}

// ---------------------------------------------------------------- records

// A record sized by its rule; none when the rule refuses it.
std::optional<Bytes> sizedRecord(const kv::ResourceMap& map, const PreferenceRecord& r)
{
    const kv::Resource* res = map.find(r.type, r.id);
    if (!res)
        return std::nullopt;
    Bytes b = res->data;
    switch (r.rule) {
    case PrefRecordRule::ZeroExtendOrCut: b.resize(r.size, 0); break;
    case PrefRecordRule::AtLeastSize:
        if (b.size() < r.size)
            return std::nullopt;
        b.resize(r.size);
        break;
    case PrefRecordRule::ExactSize:
        if (b.size() != r.size)
            return std::nullopt;
        break;
    case PrefRecordRule::AnySize: break;
    }
    return b;
}

// The text of an archived attributed string (the log's text storage): its
// "NSString" field, a plain or a mutable string. Its attributes are not used.
std::optional<std::string> attributedStringText(const Value& v)
{
    if (const std::string* s = v.asString())
        return *s;
    const kv::Opaque* o = v.asOpaque();
    if (!o || o->objects.empty())
        return std::nullopt;
    auto uid = o->objects[0].get("NSString").asUid();
    if (!uid || uid->index < 1 || uid->index > o->objects.size())
        return std::nullopt;
    const Value& s = o->objects[uid->index - 1];
    if (const std::string* text = s.asString())
        return *text;
    if (const std::string* text = s.get("NS.string").asString())
        return *text;
    return std::nullopt;
}

// The log's text as an archived text storage, as the Mac's text system keeps it.
Value archivedTextStorage(const std::string& text)
{
    Value classes = Value::array(false);
    for (const char* c : {"NSTextStorage", "NSMutableAttributedString", "NSAttributedString", "NSObject"})
        classes.append(Value(c));
    Value record = Value::dictionaryOf({{"NSString", Value(kv::Uid{3})}, {"$class", Value(kv::Uid{2})}});
    Value classDesc = Value::dictionaryOf({{"$classes", classes}, {"$classname", "NSTextStorage"}});
    return Value(kv::Opaque{"NSTextStorage", {record, classDesc, Value(text)}});
}

// Seconds since 1 January 1904 of a file's modification time; 0 when it has none.
std::uint64_t stampOf(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || st.st_mtime < -2082844800)
        return 0;
    return static_cast<std::uint64_t>(st.st_mtime + 2082844800LL);
}

std::string& manualHistoryPage()
{
    static std::string p;
    return p;
}

Value decodedDictionary(const Bytes& bytes)
{
    Value v;
    if (kv::archive::decode(bytes, v) != 0 || !v.isDictionary())
        return Value();
    return v;
}

// The log's text that a file keeps: the archived text storage (2006), else the
// plain text (2003). Record 2005 holds the text as flattened RTFD, which is not read here.
std::optional<std::string> storedLogText(const kv::ResourceMap& map)
{
    if (const kv::Resource* r = map.find(kPrefRecordType, 2006)) {
        Value top;
        if (kv::archive::decodeTop(r->data.data(), r->data.size(), top) == 0)
            if (auto text = attributedStringText(top.get("textStorage")))
                return text;
    }
    if (const kv::Resource* r = map.find(kPrefRecordType, 2003); r && !r->data.empty()) {
        std::string text(reinterpret_cast<const char*>(r->data.data()), r->data.size());
        return text.substr(0, text.find('\0'));
    }
    return std::nullopt;
}

// Whether the log took the file's text.
bool loadLogText(const kv::ResourceMap& map)
{
    LogWindow* log = LogWindow::shared();
    if (!log || !log->hasController())
        return false;
    std::optional<std::string> text = storedLogText(map);
    if (!text)
        return false;
    log->setText(text->data(), static_cast<std::int64_t>(text->size()));
    return true;
}

// What this copy last read from or wrote to its preference file. Another
// running copy may write the same file meanwhile; a save over such a file
// keeps what the other copy changed and this one did not.
struct SyncedFile {
    std::string path;
    std::string identity; // of the data fork then; empty when there was none
    Value pref;
    kv::ResourceMap records;
};

SyncedFile& synced()
{
    static SyncedFile s;
    return s;
}

// The identity of the file's two forks: a file replaced or rewritten since gets another.
std::string fileIdentity(const std::string& path)
{
    std::string id;
    // The sidecar is the one beside the file a link at path leads to.
    const std::string file = kv::replacedFileOf(path);
    for (const std::string& p : {path, kv::forks::sidecarPath(file.empty() ? path : file)}) {
        struct stat st {};
        if (p.empty() || ::stat(p.c_str(), &st) != 0) {
            id += "-;";
            continue;
        }
        id += stringf("%lu:%lu:%lld:%lld.%ld;", static_cast<unsigned long>(st.st_dev),
                      static_cast<unsigned long>(st.st_ino), static_cast<long long>(st.st_size),
                      static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
    }
    return id == "-;-;" ? std::string() : id;
}

void rememberSynced(const std::string& path, const Value& pref, const kv::ResourceMap& records)
{
    std::lock_guard<std::mutex> g(stateLock());
    synced() = SyncedFile{path, fileIdentity(path), pref, records};
}

// ---------------------------------------------------------------- damaged files

// The record a data-fork key names ("kelvPref_6b765072_2204").
std::optional<std::pair<std::uint32_t, std::int16_t>> recordOfCopyKey(const std::string& key)
{
    unsigned type = 0;
    int id = 0, used = 0;
    if (std::sscanf(key.c_str(), "kelvPref_%x_%d%n", &type, &id, &used) != 2 ||
        used != static_cast<int>(key.size()) || id < -32768 || id > 32767)
        return std::nullopt;
    return std::make_pair(static_cast<std::uint32_t>(type), static_cast<std::int16_t>(id));
}

// A damaged file is copied beside itself, both forks, before the next save
// replaces it: "Kelv Desk.pref.damaged" (with a number when an earlier,
// different one is there). Answers the copy's name; none when it cannot be made.
std::optional<std::string> keepDamagedAside(const std::string& path)
{
    const std::string sidecar = kv::forks::sidecarPath(path);
    constexpr std::int64_t kLargest = std::int64_t{256} << 20;
    Bytes data, side;
    const bool hasData = kv::readWholeFile(path, data, kLargest) == 0;
    const bool hasSide = kv::readWholeFile(sidecar, side, kLargest) == 0;
    for (int n = 1; n < 100; ++n) {
        const std::string copy = path + (n == 1 ? std::string(".damaged") : stringf(".damaged %d", n));
        const std::string copySide = kv::forks::sidecarPath(copy);
        std::error_code ec;
        if (fs::exists(copy, ec) || fs::exists(copySide, ec)) {
            Bytes was, wasSide;
            const bool same = (kv::readWholeFile(copy, was, kLargest) == 0) == hasData && was == data &&
                              (kv::readWholeFile(copySide, wasSide, kLargest) == 0) == hasSide && wasSide == side;
            if (same)
                return fs::path(copy).filename().string();
            continue;
        }
        if ((hasData && kv::writeFileAtomically(copy, data.data(), data.size()) != 0) ||
            (hasSide && kv::writeFileAtomically(copySide, side.data(), side.size()) != 0))
            return std::nullopt;
        return fs::path(copy).filename().string();
    }
    return std::nullopt;
}

// The records whose bytes are an archive (the log's text, the dictionary):
// such a record, or its copy, is whole only when it decodes.
bool isArchiveRecord(std::uint32_t type, std::int16_t id)
{
    return type == kPrefRecordType && (id == 2006 || id == 3001);
}

bool archiveDecodes(const Bytes& bytes)
{
    Value top;
    return kv::archive::decodeTop(bytes.data(), bytes.size(), top) == 0;
}

// The records of a damaged fork that it lost come from the copies the data
// fork keeps of every record (so does a log record whose archive does not
// decode), each copy checked as the fork's records are. Answers what the user
// is told: which settings could not be read (the log's earlier lines among
// them), and where the damaged file is kept when it is the one the next save
// replaces; none when the fork is whole.
std::optional<std::string> recoverDamagedRecords(const std::string& path, ForkRead& fork, const Value& copies)
{
    for (std::int16_t id : {std::int16_t(2006), std::int16_t(3001)})
        if (const kv::Resource* r = fork.map.find(kPrefRecordType, id); r && !archiveDecodes(r->data)) {
            fork.unreadable.push_back({kPrefRecordType, id});
            fork.map.remove(kPrefRecordType, id);
            fork.damaged = true;
        }
    if (!fork.damaged)
        return std::nullopt;
    std::size_t taken = 0;
    if (copies.isDictionary())
        for (const kv::Entry& e : copies.entries())
            if (auto record = recordOfCopyKey(e.first))
                if (const Bytes* b = e.second.asData(); b && !fork.map.find(record->first, record->second)) {
                    if (isArchiveRecord(record->first, record->second) && !archiveDecodes(*b)) {
                        fork.unreadable.push_back(*record);  // its copy is damaged too
                        continue;
                    }
                    fork.map.put(record->first, record->second, *b);
                    ++taken;
                }
    std::vector<std::string> lost;
    bool logLost = false;
    for (const auto& [type, id] : fork.unreadable)
        if (!fork.map.find(type, id)) {
            if (type == kPrefRecordType && id == 2006) {
                logLost = true;
                continue;
            }
            if (type == kPrefRecordType && id == 3001 && copies.size() > 0)
                continue;  // the dictionary is read from the data fork's own entries

            const char code[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
            const std::string name =
                type == kPrefRecordType ? stringf("%d", int(id)) : stringf("'%@' %d", std::string(code), int(id));
            if (std::find(lost.begin(), lost.end(), name) == lost.end())
                lost.push_back(name);
        }
    const std::string name = fs::path(path).filename().string();
    std::string said;
    if (fork.map.empty())
        said = stringf("The preference file '%@' is damaged and could not be read: every setting is at its default.",
                       name);
    else if (lost.empty() && !logLost)
        said = stringf("The preference file '%@' is damaged: its settings were read from the copy the file keeps "
                       "of them.",
                       name);
    else {
        const std::string others = taken ? "the others were read from the copy the file keeps of them."
                                         : "the others were read.";
        std::string ids;
        for (const std::string& l : lost)
            ids += (ids.empty() ? "" : ", ") + l;
        if (lost.empty())
            said = stringf("The preference file '%@' is damaged: the Log's earlier lines could not be read and are "
                           "lost; its other settings were read%@.",
                           name, taken ? " from the copy the file keeps of them" : "");
        else
            said = stringf("The preference file '%@' is damaged: the settings of record%@ %@ could not be read and "
                           "are at their defaults%@; %@",
                           name, lost.size() == 1 ? "" : "s", ids,
                           logLost ? ", and the Log's earlier lines are lost" : "", others);
    }
    if (path == pathOf(currentFile())) {
        if (std::optional<std::string> kept = keepDamagedAside(path))
            said += stringf(" The damaged file is kept as '%@'.", *kept);
    }
    return said;
}

} // namespace

// ---------------------------------------------------------------- table

void addPreferenceRecord(PreferenceRecord record)
{
    std::lock_guard<std::mutex> g(tableLock());
    auto& t = table();
    for (auto& r : t)
        if (r.type == record.type && r.id == record.id) {
            r = std::move(record);
            return;
        }
    t.push_back(std::move(record));
}

void removePreferenceRecord(std::uint32_t type, std::int16_t id)
{
    std::lock_guard<std::mutex> g(tableLock());
    std::erase_if(table(), [&](const PreferenceRecord& r) { return r.type == type && r.id == id; });
}

PreferenceRecord fcsSettingsPreferenceRecord(fcsSettings& settings)
{
    PreferenceRecord r;
    r.id = 2800;
    r.rule = PrefRecordRule::AnySize;
    r.startFromExisting = true;
    r.write = [&settings](Bytes& block) {
        block.clear();
        return writeFcsSettingsRecord(settings, block) == 0;
    };
    r.read = [&settings](const Bytes& block) {
        const std::uint8_t* cursor = block.data();
        readFcsSettingsRecord(settings, cursor, block.data() + block.size());
    };
    return r;
}

void setManualHistoryPage(const std::string& path)
{
    std::lock_guard<std::mutex> g(stateLock());
    manualHistoryPage() = path;
}

// ---------------------------------------------------------------- fixed layouts

namespace {

std::int16_t truncated16(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<std::int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

void put16(std::uint8_t* p, std::int16_t v)
{
    std::memcpy(p, &v, 2);  // host byte order, as the block is kept
}

std::int16_t get16(const std::uint8_t* p)
{
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

} // namespace

Bytes sweepWindowRecord(const rectT<double>& r, bool flag)
{
    static_assert(kSweepWindowRecordSize == 5 * 2 + 40);
    Bytes b(kSweepWindowRecordSize, 0);
    put16(&b[0], truncated16(std::min(r.o.y, r.o.y + r.s.y)));
    put16(&b[2], truncated16(std::min(r.o.x, r.o.x + r.s.x)));
    put16(&b[4], truncated16(std::max(r.o.y, r.o.y + r.s.y)));
    put16(&b[6], truncated16(std::max(r.o.x, r.o.x + r.s.x)));
    put16(&b[8], flag ? 1 : 0);
    return b;
}

void readSweepWindowRecord(const Bytes& block, rectT<double>& rect, bool& flag)
{
    Bytes b = block;
    b.resize(kSweepWindowRecordSize, 0);
    const double top = get16(&b[0]), left = get16(&b[2]), bottom = get16(&b[4]), right = get16(&b[6]);
    rect.o = {std::min(left, right), std::min(top, bottom)};
    rect.s = {std::fabs(left - right), std::fabs(top - bottom)};
    rect.adjustX().adjustY();
    flag = get16(&b[8]) != 0;
}

Bytes eventDetectionRecord(const std::uint8_t (&defaults)[kEventDefaultsSize],
                           const std::uint8_t (&dialog)[kEventDialogSize])
{
    static_assert(kEventRecordSize == kEventDefaultsSize + kEventDialogSize + 256);
    Bytes b(kEventRecordSize, 0);
    std::memcpy(b.data(), defaults, kEventDefaultsSize);
    std::memcpy(b.data() + kEventDefaultsSize, dialog, kEventDialogSize);
    return b;
}

void readEventDetectionRecord(const Bytes& block, std::uint8_t (&defaults)[kEventDefaultsSize],
                              std::uint8_t (&dialog)[kEventDialogSize])
{
    Bytes b = block;
    b.resize(kEventRecordSize, 0);
    std::memcpy(defaults, b.data(), kEventDefaultsSize);
    std::memcpy(dialog, b.data() + kEventDefaultsSize, kEventDialogSize);
}

// ---------------------------------------------------------------- location

std::string defaultPreferenceFilePath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".config";
    else
        base = "/tmp";
    return (base / "Kelv Desk" / "Kelv Desk.pref").string();
}

bool isPreferenceFile(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".kvpref")
        return true;
    kv::forks::FinderInfo info;
    bool found = false;
    return kv::forks::readFinderInfo(path, info, &found) == 0 && found && info.type() == kPrefFileType;
}

fileT& currentPreferenceFile()
{
    return currentFile();
}

kvStatus choosePreferenceFileAtLaunch(PreferenceLaunchChoice& choice, std::uint64_t* stamp)
{
    std::string chosen;
    if (choice.alternateKeyHeld && choice.askForFile) {
        if (auto picked = choice.askForFile())
            chosen = *picked;
    }
    if (chosen.empty()) {
        Value setting = UserDefault("PreferenceFile").value();
        if (const std::string* s = setting.asString(); s && !s->empty())
            chosen = *s;
    }
    if (chosen.empty() && choice.documents) {
        auto& docs = *choice.documents;
        auto it = std::find_if(docs.begin(), docs.end(), [](const std::string& d) { return isPreferenceFile(d); });
        if (it != docs.end()) {
            chosen = *it;
            docs.erase(it);
        }
    }
    if (chosen.empty())
        chosen = defaultPreferenceFilePath();
    currentFile().setURL(kv::fileUrl(chosen));
    return loadPreferenceFile(currentFile(), true, stamp);
}

// ---------------------------------------------------------------- load

kvStatus loadPreferenceFile(fileT& file, bool whole, std::uint64_t* stamp)
{
    fileT local;
    local.assign(file);
    return loadPreferenceFile(pathOf(local), whole, stamp);
}

kvStatus loadPreferenceFile(const std::string& path, bool whole, std::uint64_t* stamp)
{
    if (stamp)
        *stamp = 0;
    if (path.empty())
        return 0;
    // A file opened while the program runs that gives nothing is said so:
    // the settings in force stay.
    const auto holdsNothing = [&] {
        return storePendingText(stringf("The preference file '%@' holds no settings that can be read.",
                                        fs::path(path).filename().string()));
    };
    auto dataFork = readDataFork(path);
    if (!dataFork) {
        if (!whole)
            return holdsNothing();  // far larger than a preference file, or unreadable
        rememberSynced(path, Value::dictionary(), kv::ResourceMap());
        return 0;  // no file: the program runs on its defaults
    }
    // A copy that lost its sidecar still has its data fork; its resource fork is then empty.
    ForkRead fork = resourcesOf(path);
    const Value copies = decodedDictionary(*dataFork);
    std::optional<std::string> said = recoverDamagedRecords(path, fork, copies);
    if (!whole && fork.map.empty())
        return holdsNothing();  // only the records are read from such a file

    if (said)
        alertWarningf(nullptr, false, "%@", *said);
    const kv::ResourceMap& map = fork.map;

    if (whole) {
        Value loaded;
        if (const kv::Resource* r = map.find(kPrefRecordType, 3001))
            loaded = decodedDictionary(r->data);
        if (loaded.size() == 0 && fork.damaged) {
            // The dictionary of a damaged file comes from its data fork, which
            // also holds every entry; the record copies there are not entries.
            loaded = Value::dictionary();
            for (const kv::Entry& e : copies.entries())
                if (!recordOfCopyKey(e.first))
                    loaded.set(e.first, e.second);
        } else if (loaded.size() == 0) {
            loaded = copies;
        }
        PrefStore* store = PrefStore::current();
        if (store && loaded.size() > 0) {
            Value old = store->pref();
            Value merged = loaded.withMutability(true);
            for (const kv::Entry& e : old.entries())
                if (!merged.contains(e.first))
                    merged = setDictionaryValue(merged, e.first, e.second);
            store->setPref(merged);
        }
        // Lines written before the file was read are gone with the old text;
        // from here on the log counts what this copy adds.
        if (loadLogText(map))
            LogWindow::shared()->markAppended();
        rememberSynced(path, loaded, map);
    }

    for (const PreferenceRecord& r : recordsInReadOrder()) {
        if (r.wholeLoadOnly && !whole)
            continue;
        if (auto block = sizedRecord(map, r); block && r.read)
            r.read(*block);
    }
    // Every open window and panel shows again what is now in force.
    messageT redraw;
    redraw.code = msgRedraw;
    broadcastMessageRecord(&redraw);
    if (stamp) {
        *stamp = 0;
        if (const kv::Resource* r = map.find(kPrefRecordType, 2002)) {
            std::uint8_t b[8] = {};  // a short record is zero-extended like the others
            std::memcpy(b, r->data.data(), std::min<std::size_t>(r->data.size(), 8));
            std::memcpy(stamp, b, 8);  // host byte order, as the block is stored
        }
    }
    return 0;
}

// ---------------------------------------------------------------- save

std::string preferenceCopyKey(std::uint32_t type, std::int16_t id)
{
    return stringf("kelvPref_%x_%d", static_cast<unsigned>(type), static_cast<int>(id));
}

void writePreferenceRecord(Value& copies, kv::ResourceMap& map, const std::uint8_t* bytes, std::size_t count,
                           std::int16_t id, std::uint32_t type)
{
    Bytes b(bytes, bytes + (bytes ? count : 0));
    map.put(type, id, b);
    copies.set(preferenceCopyKey(type, id), Value(std::move(b)));
}

kvStatus savePreferenceFile(fileT& file)
{
    fileT local;
    local.assign(file);
    return savePreferenceFile(pathOf(local));
}

kvStatus savePreferenceFile(const std::string& path)
{
    std::string history;
    {
        std::lock_guard<std::mutex> g(stateLock());
        history = manualHistoryPage();
    }
    // Every window stores its settings in the preferences before anything is
    // written (on the main thread; the caller waits).
    messageT storeMessage;
    storeMessage.code = msgStorePreferences;
    broadcastMessageRecord(&storeMessage);

    const std::string name = fs::path(path).filename().string();
    auto failed = [&] {
        return errorf("Failed to write to the preference file '%@'. It is suggested to remove it.", name);
    };
    // A write that the file system refused (a full disk, a read-only volume)
    // leaves the old file whole: the reason is told, not that it be removed.
    auto failedWriting = [&](int err) {
        messageForFailure(macErrorFromErrno(err));
        const std::string reason = lastErrorMessage();
        return errorf("Failed to write to the preference file '%@'. %@", name, reason);
    };
    if (path.empty() || name.empty())
        return failed();
    fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (path == defaultPreferenceFilePath())
        fs::create_directories(folder, ec);  // the program's own folder is made on first use
    fileT target(kv::fileUrl(path));
    if (target.resolveFSRef() != 0)  // a missing folder leaves its own text, then ours
        return failed();

    // Records of other ids already in the file stay (of a damaged fork, those
    // that are whole).
    ForkRead fork = resourcesOf(path);
    kv::forks::Sidecar side = std::move(fork.sidecar);
    kv::ResourceMap map = std::move(fork.map);
    Value copies = Value::dictionary();

    // Written by another copy since this one read or wrote it: this copy's
    // changes go over the file's state, not over its own old one.
    SyncedFile base;
    {
        std::lock_guard<std::mutex> g(stateLock());
        base = synced();
    }
    const bool merging = base.path == path && fileIdentity(path) != base.identity;
    std::vector<PreferenceRecord> keptFromFile;

    for (const PreferenceRecord& r : recordsInReadOrder()) {
        if (!r.write)
            continue;
        Bytes block;
        if (r.startFromExisting) {
            const kv::Resource* old = map.find(r.type, r.id);
            block = old ? old->data : Bytes(4, 0);
        } else if (r.rule != PrefRecordRule::AnySize) {
            block.assign(r.size, 0);
        }
        if (!r.write(block))
            continue;
        if (r.soleOfItsType) {
            std::vector<std::int16_t> others;
            for (const kv::Resource& res : map.resources())
                if (res.type == r.type && res.id != r.id)
                    others.push_back(res.id);
            for (std::int16_t other : others)
                map.remove(r.type, other);
        }
        if (merging)
            if (const kv::Resource* now = map.find(r.type, r.id)) {
                const kv::Resource* was = base.records.find(r.type, r.id);
                if (!was || was->data == block) {
                    // Not changed here: the other copy's block stays, and is read back below.
                    copies.set(preferenceCopyKey(r.type, r.id), Value(now->data));
                    keptFromFile.push_back(r);
                    continue;
                }
            }
        writePreferenceRecord(copies, map, block.data(), block.size(), r.id, r.type);
    }

    // Only a primary copy (or one alone) writes the log: a secondary copy's lines
    // went to the primary's log. Over a log another copy wrote, this copy's own
    // lines since it read the file are added at its end.
    LogWindow* log = LogWindow::shared();
    std::optional<std::string> mergedLog;
    if (log && !log->forwardsToPrimary()) {
        std::string text = log->text();
        if (merging) {
            text = storedLogText(map).value_or(std::string()) + log->appendedSinceMark();
            mergedLog = text;
        }
        Bytes archive;
        Value top = Value::dictionaryOf({{"textStorage", archivedTextStorage(text)}});
        if (kv::archive::encodeTop(top, archive) == 0)
            writePreferenceRecord(copies, map, archive.data(), archive.size(), 2006, kPrefRecordType);
    }

    std::uint64_t stamp = stampOf(history);
    std::uint8_t stampBytes[8];
    std::memcpy(stampBytes, &stamp, 8);
    writePreferenceRecord(copies, map, stampBytes, 8, 2002, kPrefRecordType);

    PrefStore* store = PrefStore::current();
    Value pref = store ? store->pref() : Value::dictionary();
    std::optional<Value> mergedPref;
    if (merging) {
        // The file's entries, with those this copy changed, added or removed since it read the file.
        Value onDisk;
        if (const kv::Resource* r = map.find(kPrefRecordType, 3001))
            onDisk = decodedDictionary(r->data);
        if (onDisk.size() == 0)
            if (auto fork = readDataFork(path))
                onDisk = decodedDictionary(*fork);
        Value merged = onDisk.isDictionary() ? onDisk.withMutability(true) : Value::dictionary();
        for (const kv::Entry& e : pref.entries())
            if (const Value* was = base.pref.find(e.first); !was || !(*was == e.second))
                merged.set(e.first, e.second);
        for (const kv::Entry& e : base.pref.entries())
            if (!pref.contains(e.first))
                merged.remove(e.first);
        pref = merged;
        mergedPref = merged;
    }
    if (pref.size() > 0) {
        Bytes archive;
        if (kv::archive::encode(pref, archive) == 0) {
            map.put(kPrefRecordType, 3001, archive);
        }
    }

    // The data fork repeats every record written and every preference entry.
    for (const kv::Entry& e : pref.entries())
        copies.set(e.first, e.second);
    Bytes dataFork;
    const bool haveDataFork = kv::archive::encode(copies, dataFork) == 0;

    // The sidecar first (its other entries kept), then the data fork; the type
    // and creator also go to the extended attribute of the new data fork.
    side.hasFinderInfo = true;
    side.finder.setType(kPrefFileType);
    side.finder.setCreator(kPrefFileCreator);
    side.hasResourceFork = true;
    if (map.serialize(side.resourceFork) != 0)
        return failed();
    // What the road refuses (a file the user may not write, one a window
    // shows, a pipe nobody reads) is refused before the sidecar is touched.
    if (const int e = kv::replacementRefused(path); e != 0)
        return failedWriting(e);
    // The sidecar "._<name>" beside the file keeps the settings: its name must fit too.
    {
        const std::string file = kv::replacedFileOf(path);
        const fs::path real(file.empty() ? path : file);
        const long most = ::pathconf(real.parent_path().empty() ? "." : real.parent_path().c_str(), _PC_NAME_MAX);
        struct stat st {};
        const bool forks = ::stat(real.c_str(), &st) != 0 || S_ISREG(st.st_mode);
        if (forks && most > 0 && real.filename().string().size() + 2 > std::size_t(most))
            return errorf("Failed to write to the preference file '%@'. Its name is too long for the file beside "
                          "it that keeps its settings (\"._\" and the name): choose a name of at most %d characters.",
                          name, int(most - 2));
    }
    if (const int e = kv::forks::writeSidecar(path, side); e != 0)
        return failedWriting(e);
    // A dictionary that cannot be archived leaves the old data fork as it was;
    // a new file still gets its (empty) data fork.
    if (haveDataFork || !fs::exists(path, ec)) {
        const Bytes& bytes = haveDataFork ? dataFork : Bytes();
        if (const int e = kv::writeFileAtomically(path, bytes.data(), bytes.size()); e != 0)
            return failedWriting(e);
    }
    kv::forks::writeFinderInfo(path, side.finder);

    // This copy now holds what the file holds.
    if (mergedPref && store)
        store->setPref(*mergedPref);
    for (const PreferenceRecord& r : keptFromFile)
        if (auto block = sizedRecord(map, r); block && r.read)
            r.read(*block);
    if (log) {
        if (mergedLog)
            log->setText(mergedLog->data(), static_cast<std::int64_t>(mergedLog->size()));
        log->markAppended();
    }
    rememberSynced(path, pref, map);
    return 0;
}

kvStatus updatePreferenceFile()
{
    return savePreferenceFile(currentPreferenceFile());
}

kvStatus savePreferenceAs()
{
    fileT::savePanelRequestT request;
    kvStatus s = fileT::runSavePanel(request, nullptr, kv::Value("kvpref"), "my preference", "",
                                     "Save personal preference", "");
    if (s != 0)
        return s;
    return savePreferenceFile(request.file);
}
