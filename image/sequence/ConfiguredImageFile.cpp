// The configuration file of a configured image (".cimg"): block 5100 with the
// configuration record and its element records, then the parameter blocks of
// the sequence. Saving, save as, opening, and the image's menu commands.
#include "foundation/menuT.h"
#include "image/sequence/ConfiguredImage.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/Pref.h"
#include "foundation/fileT.h"
#include "foundation/flatten.h"
#include "foundation/messageT.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/keyed_archive.h"
#include "platform/status.h"
#include "platform/url.h"

namespace {

constexpr std::int32_t formVersion = 1;
// Element records nest root, frame, channel, sub-rectangle, z: deeper is damage.
constexpr int deepestRecord = 4;
// Header, version, four empty archives, position, level, marks and child count.
constexpr int smallestElementRecord = 8 + 4 + 4 * 4 + 8 + 4 * 4;

// A byte count and the keyed archive of a value; count 0 for none.
int appendArchive(flatHeapT& buf, const kv::Value* v)
{
    kv::Bytes archive;
    if (v && kv::archive::encode(*v, archive) != 0)
        archive.clear();
    const std::int32_t n = std::int32_t(archive.size());
    if (int st = packBufferAppendValue(buf, n))
        return st;
    return packBufferAppend(buf, n, archive.data());
}

// Reads a byte count and its archive; nothing for a count below 1. False when
// the count runs past the record.
bool readArchive(const unsigned char*& p, const unsigned char* end, kv::Value& out)
{
    out = kv::Value();
    if (end - p < 4)
        return false;
    const std::int32_t n = readFlatInt32(p);
    p += 4;
    if (n < 1)
        return true;
    if (std::int64_t(n) > end - p)
        return false;
    kv::Value decoded;
    if (kv::archive::decode(p, std::size_t(n), decoded) == 0)
        out = decoded;
    p += n;
    return true;
}

// The element's path relative to the folder of the configuration file.
kv::Bytes relativeBookmark(const std::optional<std::string>& element, const std::string& target)
{
    if (!element || target.empty())
        return {};
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    const std::string rel = std::filesystem::path(*element).lexically_relative(folder).string();
    if (rel.empty() || std::filesystem::path(*element).is_relative())
        return {};
    return kv::Bytes(rel.begin(), rel.end());
}

int deflattenElement(ConfiguredImageElement& e, const unsigned char*& cursor, const unsigned char* end, int depth);

// Takes the record at cursor (moving past it) and checks its form version:
// p then points at the version, stop past the payload. 256 for a record that
// does not fit, 270 for another version.
int openRecord(const unsigned char*& cursor, const unsigned char* end, const unsigned char*& p,
               const unsigned char*& stop)
{
    flatRecordT rec;
    if (!readFlatRecord(cursor, end, rec))
        return kStatusError;
    p = rec.payload;
    stop = rec.payload + rec.length;
    if (stop - p < 4)
        return kStatusError;
    return readFlatInt32(p) == formVersion ? 0 : kStatusNotSupported;
}

} // namespace

int ConfiguredImageElement::flatten(flatHeapT& parentBuffer, const std::string& targetPath)
{
    flatHeapT buf;
    if (int st = flattenBegin(buf, ConfiguredImage::elementRecordTag))
        return st;
    packBufferAppendValue(buf, formVersion);
    const kv::Value urlValue = url ? kv::Value(*url) : kv::Value();
    appendArchive(buf, url ? &urlValue : nullptr);
    bookmark = relativeBookmark(path(), targetPath);
    const kv::Value mark(bookmark);
    appendArchive(buf, bookmark.empty() ? nullptr : &mark);
    const kv::Value id = dataid ? kv::Value(*dataid) : kv::Value();
    appendArchive(buf, dataid ? &id : nullptr);
    const kv::Value loc(bitem.text());
    appendArchive(buf, &loc);
    packBufferAppendValue(buf, fpos);
    packBufferAppendValue(buf, level);
    packBufferAppendValue(buf, std::int32_t(isKey ? 1 : 0));
    packBufferAppendValue(buf, std::int32_t(isRoiKey ? 1 : 0));
    packBufferAppendValue(buf, std::int32_t(child.size()));
    int status = 0;
    for (auto& c : child)
        if ((status = c->flatten(buf, targetPath)) != 0)
            break;
    if (int st = flattenAppendRecord(parentBuffer, buf))
        return st;
    return status;
}

int ConfiguredImageElement::deflatten(const unsigned char*& cursor, const unsigned char* end)
{
    return deflattenElement(*this, cursor, end, 0);
}

namespace {

int deflattenElement(ConfiguredImageElement& e, const unsigned char*& cursor, const unsigned char* end, int depth)
{
    if (depth > deepestRecord || end - cursor < 8 || readFlatInt32(cursor) != ConfiguredImage::elementRecordTag)
        return kStatusError;
    const unsigned char *p = nullptr, *stop = nullptr;
    if (int st = openRecord(cursor, end, p, stop))
        return st;
    p += 4;
    kv::Value url, mark, id, loc;
    if (!readArchive(p, stop, url) || !readArchive(p, stop, mark) || !readArchive(p, stop, id) ||
        !readArchive(p, stop, loc))
        return kStatusError;
    if (stop - p < 8 + 4 * 4)
        return kStatusError;
    e.url = url.asUrl() ? std::optional<kv::Url>(*url.asUrl()) : std::nullopt;
    e.bookmark = mark.asData() ? *mark.asData() : kv::Bytes();
    e.dataid = id.asString() ? std::optional<std::string>(*id.asString()) : std::nullopt;
    parseElementLoc(e.bitem, loc.asString(), false);
    e.fpos = std::int64_t(kv::loadLE64(p));
    e.level = readFlatInt32(p + 8);
    e.isKey = readFlatInt32(p + 12) != 0;
    e.isRoiKey = readFlatInt32(p + 16) != 0;
    const std::int32_t count = readFlatInt32(p + 20);
    p += 24;
    e.child.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        auto c = std::make_unique<ConfiguredImageElement>();
        c->parent = &e;
        c->configuredImage = e.configuredImage;
        ConfiguredImageElement& added = *c;
        e.child.push_back(std::move(c));
        if (int st = deflattenElement(added, p, stop, depth + 1))
            return st;
    }
    return 0;
}

} // namespace

int ConfiguredImageNS::flatten(flatHeapT& buffer, const std::string& targetPath)
{
    if (int st = flattenBegin(buffer, ConfiguredImage::blockConfiguration))
        return st;
    packBufferAppendValue(buffer, formVersion);
    for (int i = 0; i < 4; ++i)
        packBufferAppendValue(buffer, std::int32_t(n[i]));
    packBufferAppendValue(buffer, frameIntervalMsec);
    packBufferAppendValue(buffer, zIntervalUm);
    if (!root)
        setupTree();
    return root->flatten(buffer, targetPath);
}

int ConfiguredImageNS::deflatten(const unsigned char*& cursor, const unsigned char* end)
{
    const unsigned char *p = nullptr, *stop = nullptr;
    if (int st = openRecord(cursor, end, p, stop))
        return st;
    if (stop - p < 36)
        return kStatusError;
    const std::array<int, 4> counts = {readFlatInt32(p + 4), readFlatInt32(p + 8), readFlatInt32(p + 12),
                                       readFlatInt32(p + 16)};
    // A saved tree is complete: counts that need more element records than the
    // record can hold are damage, and must not size the tree.
    double nodes = 1, width = 1;
    for (int c : counts) {
        width *= c < 1 ? 1 : c;
        nodes += width;
    }
    if (nodes > double(stop - p - 36) / double(smallestElementRecord))
        return kStatusError;
    setCounts(counts);
    std::memcpy(&frameIntervalMsec, p + 20, 8);
    std::memcpy(&zIntervalUm, p + 28, 8);
    if (!root)
        root = std::make_unique<ConfiguredImageElement>();
    root->configuredImage = this;
    p += 36;
    const int st = root->deflatten(p, stop);
    // The tree is complete for the counts whatever the file held.
    setupTree();
    return st;
}

// ---------------------------------------------------------------- the document's file

int ConfiguredImage::saveParamFile(ElOpFile& f)
{
    flatHeapT record;
    configuration->flatten(record, datafile.path());
    const std::int64_t size = flattenedSize(record);
    if (size <= 0)
        return kStatusError;
    std::uint8_t head[8];
    kv::store32(head, std::uint32_t(size), true);
    kv::store32(head + 4, blockConfiguration, true);
    if (int st = f.write(8, head))
        return st;
    if (int st = f.write(std::uint64_t(size), record.data()))
        return st;
    return SeqImageOffline::saveParamFile(f);
}

int ConfiguredImage::saveToDataFile(int)
{
    if (!datafile.hasLocation())
        return 0;
    // Written beside as a temporary file and renamed over the old one only when complete.
    const std::string target = datafile.path();
    // The data file the image's window shows is the image's own to replace.
    const kv::OwnFileSave ownSave(target);
    std::string tmpPath;
    const int fd = kv::createTemporaryBeside(target, tmpPath);
    if (fd < 0)
        return ElOpFile::statusOfErrno(errno);
    ::close(fd);
    ElOpFile tmp(tmpPath);
    int st = tmp.createForWriting();
    if (st == 0)
        st = saveParamFile(tmp);
    if (st == 0)
        st = tmp.sync();
    const int closed = tmp.close();
    if (st == 0)
        st = closed;
    if (st == 0)
        st = tmp.renameTo(datafile);
    if (st != 0) {
        tmp.deleteFile();
        return st;
    }
    fileT named(kv::fileUrl(target));
    named.create(fileCode, fileCode);
    saveBackHeaderNeeded_ = false;
    return 0;
}

int ConfiguredImage::applyParamBlock(const ExtraParams::Param& block, bool flag)
{
    if (!block.enclosing && block.tag == blockConfiguration) {
        const unsigned char* p = block.payload();
        if (!p)
            return kStatusError;
        return configuration->deflatten(p, p + block.length);
    }
    if (!block.enclosing && block.tag == 1 && block.length >= std::size_t(imageHeaderSize)) {
        if (int st = unpackImageHeader(block.payload(), false, block.littleEndian))
            return st;
        headerFromFile = true;
        return 0;
    }
    return SeqImageOffline::applyParamBlock(block, flag);
}

std::string ConfiguredImage::paramBlockTitle(std::uint32_t tag) const
{
    if (tag == blockConfiguration)
        return "configured image file";
    return SeqImageOffline::paramBlockTitle(tag);
}

int ConfiguredImage::openConfigurationFile(const std::string& path, bool showWindow)
{
    headerFromFile = false;
    setFile(ElOpFile(path));
    const ElOpFile file(path);
    if (int st = ElOp::loadParamFile(&file, -1))
        return st;
    return reloadFromFile(0, 0, 1, showWindow ? 1 : 0);
}

std::unique_ptr<ConfiguredImage> ConfiguredImage::openFile(const std::string& path, bool showWindow, int& status)
{
    auto image = std::make_unique<ConfiguredImage>();
    status = image->openConfigurationFile(path, showWindow);
    if (status != 0)
        image.reset();
    return image;
}

int ConfiguredImage::saveAs(const std::string& path, int row)
{
    if (row == 1) {
        const int st = exportAsDataFile() ? exportAsDataFile()(*this, path) : kStatusNotSupported;
        setFile(ElOpFile());
        return st;
    }
    const ElOpFile previous(datafile);
    setFile(ElOpFile(path));
    const int st = saveToDataFile(1);
    if (st != 0 && previous.hasLocation())
        setFile(previous);  // the image stays bound to the file it had
    else if (st != 0)
        setFile(ElOpFile());
    if (st == 0) {
        // Saved: the window, and the tool panel while it shows this image, are
        // named after the configuration file the image now is, as an opened one
        // is, and nothing is left to ask at Close or Quit.
        saveNeededFlag = false;
        setWindowName(datafile.name());
        updateToolWindow();
    }
    return st;
}

// ---------------------------------------------------------------- commands

int ConfiguredImage::handleMessage(messageT* m)
{
    if (!m)
        return kStatusNotSupported;
    if (m->code == msgMenuQuery) {
        if (m->param1 == msgSaveAs)
            return 0;
        if (m->param1 == msgSave)
            return isDirty() ? 1 : 0;
        if (m->param1 == cmdReconfigure)
            return 0;
        return SeqImageOffline::handleMessage(m);
    }
    switch (m->code) {
    case msgSave:
        // A file that cannot be written says so.
        if (isDirty())
            return int(failureWithMessage(saveToDataFile(1)));
        [[fallthrough]];
    case msgSaveAs: {
        if (!runSaveAsPanel())
            return kStatusNotSupported;
        const std::optional<SaveAsChoice> choice = runSaveAsPanel()(*this);
        if (!choice)
            return kStatusCancelled;
        return int(failureWithMessage(saveAs(choice->path, choice->row)));
    }
    case cmdReconfigure:
        return openConfigWindow();
    default:
        return SeqImageOffline::handleMessage(m);
    }
}

bool ConfiguredImage::buildContextMenu(bool queryOnly, kv::host::Menu* menu)
{
    if (queryOnly || !menu)
        return true;
    menu->addItem("Reconfigure...", "menuAction:", "", cmdReconfigure, 0);
    menu->addSeparator();
    return true;
}

bool ConfiguredImage::addExportMenu(bool queryOnly, menuT* menu)
{
    if (!queryOnly && menu && menu->nsMenu)
        buildContextMenu(false, menu->nsMenu);
    return SeqImageOffline::addExportMenu(queryOnly, menu);
}

int ConfiguredImage::openConfigWindow()
{
    ConfiguredImageNS& cfg = *configuration;
    cfg.winc.reset();
    if (!ConfiguredImageNS::makeWindow())
        return kStatusNotSupported;
    cfg.winc = ConfiguredImageNS::makeWindow()(cfg);
    if (!cfg.winc)
        return kStatusError;
    ConfiguredImageConfigWindow& w = *cfg.winc;
    w.setCountFields({cfg.frN(), cfg.chanN(), cfg.subrectN(), cfg.zN()});
    const double shown = double(frameIntervalTicks) * timeUnitMs();
    const double storedInterval = Pref("ConfiguredImageFrameIntervalMsec", kv::Value(0)).doubleForKey(0);
    w.setFrameIntervalField(float(shown > 0 ? shown : storedInterval > 0 ? storedInterval : 1.0));
    const double storedZ = Pref("ConfiguredImageZintervalUm", kv::Value(0)).doubleForKey(0);
    w.setZIntervalField(planeCount >= 2 && zStepUm > 0 ? double(zStepUm) : storedZ > 0 ? storedZ : 1.0);
    w.setCreationMode(!databuf_valid);
    kv::host::Window* shownWindow = hasController() ? window() : nullptr;
    w.present(shownWindow && shownWindow->isVisible());
    return 0;
}
