// Parameter files: the tagged blocks an element keeps beside its data file.
#include "element/ElOp.h"

#include "foundation/fileT.h"
#include "platform/keyed_archive.h"
#include "platform/panels.h"
#include "platform/url.h"
#include "platform/status.h"
#include "platform/plist.h"
#include "platform/byteOrder.h"

#include <sys/stat.h>

#include <cctype>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

void appendBlock(std::vector<std::uint8_t>& out, std::uint32_t tag, const std::uint8_t* payload, std::size_t n)
{
    kv::appendLE32(out, std::uint32_t(n));
    kv::appendLE32(out, tag);
    out.insert(out.end(), payload, payload + n);
}

constexpr std::uint32_t tagExtraParams = 2000;
constexpr std::uint32_t tagBookmark = 16;
constexpr std::uint32_t tagPosition32 = 6;
constexpr std::uint32_t tagPosition64 = 15;
constexpr std::uint32_t tagEventMarks = 10000;
constexpr std::uint32_t tagExternalFileParams = 10001;

// The parameter file read last, kept while it is the same file with the same
// size and modification time: opening an element applies its file several
// times (to the image's source, for its sweep settings, with its own header),
// and it is read once. A file written again is a new file (written beside and
// renamed), so it is read again.
struct ReadParamFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t modifiedSec = 0, modifiedNsec = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    bool describes(const std::string& p, const struct stat& st) const
    {
        return bytes && path == p && device == st.st_dev && inode == st.st_ino && size == st.st_size &&
               modifiedSec == std::int64_t(st.st_mtim.tv_sec) && modifiedNsec == std::int64_t(st.st_mtim.tv_nsec);
    }
};

std::mutex readParamFileLock;
ReadParamFile readParamFile;

// The bytes of a parameter file; none when it is missing or cannot be read.
std::shared_ptr<const std::vector<std::uint8_t>> paramFileBytes(const ElOpFile& file)
{
    struct stat before {};
    if (!file.exists() || ::stat(file.path().c_str(), &before) != 0)
        return nullptr;
    {
        std::lock_guard<std::mutex> hold(readParamFileLock);
        if (readParamFile.describes(file.path(), before))
            return readParamFile.bytes;
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    if (file.readAll(*bytes) != 0)
        return nullptr;
    // Kept only when the file did not change while it was read.
    struct stat after {};
    if (::stat(file.path().c_str(), &after) == 0 && S_ISREG(after.st_mode)) {
        ReadParamFile read{file.path(), after.st_dev, after.st_ino, after.st_size, std::int64_t(after.st_mtim.tv_sec),
                           std::int64_t(after.st_mtim.tv_nsec), bytes};
        std::lock_guard<std::mutex> hold(readParamFileLock);
        readParamFile = read.describes(file.path(), before) ? std::move(read) : ReadParamFile{};
    }
    return bytes;
}

}  // namespace

void ElOp::parseExternalParamBlocks(ParamList& blocks, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                    ElOp* element, bool /*readPreference*/)
{
    blocks.clear();
    if (!bytes)
        return;
    const std::size_t total = bytes->size();
    std::size_t pos = 0;
    while (pos + 8 <= total) {
        const std::uint8_t* p = bytes->data() + pos;
        std::uint32_t length = kv::loadLE32(p);
        std::uint32_t tag = kv::loadLE32(p + 4);
        bool little = true;
        if ((tag & 0xFFFF) == 0) {  // tags are below 65536: this block is big-endian
            tag = kv::loadBE32(p + 4);
            length = kv::loadBE32(p);
            little = false;
        }
        ExtraParams::Param b;
        b.source = bytes;
        b.tag = tag;
        b.start = pos + 8;
        b.length = std::min<std::uint64_t>(length, total - (pos + 8));
        b.littleEndian = little;
        std::size_t present = b.length;
        blocks.push_back(std::move(b));
        if (present < length)
            break;  // the payload ran past the end of the bytes
        pos += 8 + present;
    }
    if (element)
        element->labelParamBlocks(blocks);
}

int ElOp::paramFileLocation(ElOpFile& file, bool create)
{
    file.assign(datafile);
    std::string name = datafile.name();
    if (name.empty() || name == ".")
        return kStatusError;
    std::string leaf;
    std::size_t idLen = strnlen(data_id, dataIdLength);
    if (isElopFormatFile_ || idLen > 0) {
        std::string id(data_id, idLen);
        for (char& c : id)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        leaf = name + "_" + id + ".kvprm";
    } else {
        leaf = name + ".kvprm";
    }
    if (!paramFilesInFolder()) {
        file.setLeafName(leaf);
        return 0;
    }
    file.setLeafName(name + ".kvprm");
    if (create)
        file.createDirectories();  // a failure shows when the file is written
    file.appendPathComponent(leaf);
    return 0;
}

std::string ElOp::exportFolder() const
{
    return datafile.hasLocation() ? datafile.folder() : std::string();
}

int ElOp::exportParamsDialog(const std::string& titleSuffix)
{
    kv::PanelOptions panel;
    panel.isOpenPanel = false;
    // In the document's folder, whatever file it was read from.
    if (const std::string folder = exportFolder(); !folder.empty())
        panel.directory = folder;
    panel.defaultName = std::string(data_id, strnlen(data_id, dataIdLength)) + ".kvprm";
    panel.title = titleSuffix.empty() ? std::string("Exporting Parameters") : "Exporting Parameters " + titleSuffix;
    panel.message = "Export THIS Image's parameters.";
    const auto chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty() || chosen->front().empty())
        return kStatusCancelled;
    ElOpFile target(chosen->front());
    if (int st = writeParamFileAt(target))
        return st;
    const std::uint32_t unknown = kv::fourCharCode("????");
    fileT named(kv::fileUrl(target.path()));
    named.create(unknown, unknown);
    return 0;
}

int ElOp::saveParamFile(ElOpFile& f)
{
    std::vector<std::uint8_t> out;
    if (extraParams().size() > 0) {
        kv::Bytes archive;
        if (kv::archive::encode(extraParams(), archive) == 0)
            appendBlock(out, tagExtraParams, archive.data(), archive.size());
    }
    if (datafile.hasLocation()) {
        std::string url = datafile.url();
        appendBlock(out, tagBookmark, reinterpret_cast<const std::uint8_t*>(url.data()), url.size());
    }
    std::vector<std::uint8_t> v;
    kv::appendLE32(v, std::uint32_t(fpos));
    appendBlock(out, tagPosition32, v.data(), v.size());
    v.clear();
    kv::appendLE64(v, std::uint64_t(fpos));
    appendBlock(out, tagPosition64, v.data(), v.size());
    if (eventMarks.count() > 0) {
        // A flattened record: tag, payload length, version 2, count, entries.
        std::vector<std::uint8_t> rec;
        std::uint32_t n = std::uint32_t(eventMarks.count());
        kv::appendLE32(rec, tagEventMarks);
        kv::appendLE32(rec, 8 + 36 * n);
        kv::appendLE32(rec, 2);
        kv::appendLE32(rec, n);
        for (const EventMark& m : eventMarks.marks) {
            kv::appendLE64(rec, std::bit_cast<std::uint64_t>(m.time));
            kv::appendLE64(rec, m.value);
            kv::appendLE64(rec, std::uint64_t(m.kind));
            kv::appendLE32(rec, m.skip ? 1 : 0);
            kv::appendLE64(rec, std::bit_cast<std::uint64_t>(m.depth));
        }
        appendBlock(out, tagEventMarks, rec.data(), rec.size());
    }
    return f.write(out.size(), out.data());
}

int ElOp::loadParamFile(const ElOpFile* file, int blockId)
{
    ElOpFile own;
    if (!file) {
        if (int st = paramFileLocation(own, false))
            return st;
        file = &own;
    }
    const std::shared_ptr<const std::vector<std::uint8_t>> bytes = paramFileBytes(*file);
    if (!bytes)
        return kStatusError;
    ParamList blocks;
    parseExternalParamBlocks(blocks, bytes, nullptr, false);
    if (blocks.empty())
        return kStatusError;
    bool any = false, marksReplaced = false;
    // Blocks naming other files look for them beside this one (an image's
    // blocks may load further images, whose own files then nest).
    struct Applying {
        std::string& slot;
        std::string before;
        ~Applying() { slot = before; }
    } applying{paramFileBeingApplied_, paramFileBeingApplied_};
    paramFileBeingApplied_ = file->path();
    for (const auto& b : blocks) {
        if (blockId != -1 && b.tag != std::uint32_t(blockId))
            continue;
        any = true;
        // The file's marks replace the element's: an element whose file is
        // applied again (an open applies it more than once) lists them once.
        if (b.tag == tagEventMarks && !marksReplaced) {
            eventMarks.deleteAll();
            eventMarks.selectedIndex = -1;
            marksReplaced = true;
        }
        if (int st = applyParamBlock(b, false))
            return st;
    }
    return any ? 0 : 256;
}

void ElOp::labelParamBlocks(ParamList& blocks)
{
    for (auto& b : blocks) {
        std::string t = paramBlockTitle(b.tag);
        if (!t.empty())
            b.title = t;
    }
}

std::string ElOp::paramBlockTitle(std::uint32_t tag) const
{
    return tag == tagEventMarks ? std::string("event marks") : std::string();
}

int ElOp::applyParamBlock(const ExtraParams::Param& block, bool)
{
    const std::uint8_t* p = block.payload();
    const std::size_t n = block.length;
    switch (block.tag) {
    case tagExtraParams: {
        kv::Value dict = kv::Value::dictionary();
        if (n > 0) {
            kv::Value root;
            if (kv::archive::decode(p, n, root) == 0 && root.isDictionary())
                dict = root.deepCopy().withMutability(true);
        }
        setExtraParams(dict);
        return 0;
    }
    case tagExternalFileParams: {
        if (n < 16)
            return 0;
        std::size_t count = kv::loadLE32(p + 12);
        std::size_t have = std::min(count, n - 16);
        const std::uint8_t* text = p + 16;
        std::size_t len = strnlen(reinterpret_cast<const char*>(text), have);
        kv::Value v;
        if (kv::plist::readXml(text, len, v) == 0)
            extraParamInPacket_ = v;
        return 0;
    }
    case tagEventMarks: {
        if (n < 8 || std::uint64_t(kv::loadLE32(p + 4)) + 8 > n)
            return kStatusError;
        if (n < 16)
            return kStatusError;
        std::uint32_t version = kv::loadLE32(p + 8);
        if (version != 1 && version != 2)
            return kStatusNotSupported;
        std::int32_t count = std::int32_t(kv::loadLE32(p + 12));
        std::size_t entry = version == 2 ? 36 : 24;
        for (std::int32_t i = 0; i < count; ++i) {
            std::size_t at = 16 + std::size_t(i) * entry;
            if (at + entry > n)
                break;  // entries only as far as the payload holds them
            EventMark m;
            m.time = std::bit_cast<double>(kv::loadLE64(p + at));
            m.value = kv::loadLE64(p + at + 8);
            m.kind = std::int64_t(kv::loadLE64(p + at + 16));
            if (version == 2) {
                m.skip = kv::loadLE32(p + at + 24) != 0;
                m.depth = std::bit_cast<double>(kv::loadLE64(p + at + 28));
            }
            eventMarks.append(m);
        }
        return 0;
    }
    default:
        return 0;
    }
}
