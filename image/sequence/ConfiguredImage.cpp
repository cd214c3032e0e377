// The configured image: its configuration tree, the assembly of its pixels
// from the elements of other files, and the plane copy between pixel types.
#include "image/sequence/ConfiguredImage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <set>
#include <sstream>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/keyed_archive.h"
#include "platform/status.h"
#include "platform/url.h"

std::function<std::unique_ptr<ConfiguredImageConfigWindow>(ConfiguredImageNS&)>& ConfiguredImageNS::makeWindow()
{
    static std::function<std::unique_ptr<ConfiguredImageConfigWindow>(ConfiguredImageNS&)> f;
    return f;
}

std::function<int(const std::string&, std::unique_ptr<BioImage>&)>& ConfiguredImage::openWithDispatcher()
{
    static std::function<int(const std::string&, std::unique_ptr<BioImage>&)> f;
    return f;
}

std::function<std::optional<ConfiguredImage::SaveAsChoice>(ConfiguredImage&)>& ConfiguredImage::runSaveAsPanel()
{
    static std::function<std::optional<SaveAsChoice>(ConfiguredImage&)> f;
    return f;
}

std::function<int(BioImage&, const std::string&)>& ConfiguredImage::exportAsDataFile()
{
    static std::function<int(BioImage&, const std::string&)> f;
    return f;
}

std::function<void(ConfiguredImage*)>& ConfiguredImage::discard()
{
    static std::function<void(ConfiguredImage*)> f = [](ConfiguredImage* image) { delete image; };
    return f;
}

// ---------------------------------------------------------------- element locations

std::string BioImageElement::text() const
{
    return stringf("%d %ld %ld %ld %ld %ld]", 1, long(index), long(frame), long(channel), long(subRect), long(z));
}

bool parseElementLoc(BioImageElement& e, const std::string* text, bool clampNegatives)
{
    if (!text || text->empty()) {
        e.index = 0;
        e.frame = e.channel = e.subRect = e.z = -1;
        return false;
    }
    std::istringstream in(*text);
    auto next = [&](std::int64_t& out) {
        long long v = 0;
        if (!(in >> v) || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return false;
        out = clampNegatives && v < 1 ? 0 : v;
        return true;
    };
    // The form version stands in the index until the index itself is read.
    long long version = 0;
    if (!(in >> version))
        return false;
    e.index = clampNegatives && version < 0 ? 0 : std::int32_t(version);
    if (version <= 0)
        return false;
    std::int64_t index = 0;
    if (!next(index))
        return false;
    e.index = std::int32_t(index);
    return next(e.frame) && next(e.channel) && next(e.subRect) && next(e.z);
}

namespace {

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// ---------------------------------------------------------------- the tree

void ConfiguredImageElement::setup(ConfiguredImageNS* configuration, ConfiguredImageElement* parentNode,
                                   int layerDepth)
{
    configuredImage = configuration;
    parent = parentNode;
    level = layerDepth;
    const std::size_t count = level < 4 ? std::size_t(std::max(configuration->n[level], 0)) : 0;
    while (child.size() > count)
        child.pop_back();
    while (child.size() < count)
        child.push_back(std::make_unique<ConfiguredImageElement>());
    for (auto& c : child)
        c->setup(configuration, this, level + 1);
}

bool ConfiguredImageElement::isDataidMeaningful() const
{
    if (level >= 4)
        return true;
    for (int l = std::max(level, 0); l < 4; ++l)
        if (configuredImage->n[l] >= 2)
            return false;
    return true;
}

ConfiguredImageElement* ConfiguredImageElement::keyElement()
{
    if (isKey)
        return this;
    for (auto& c : child)
        if (ConfiguredImageElement* k = c->keyElement())
            return k;
    return nullptr;
}

ConfiguredImageElement* ConfiguredImageElement::roiKeyElement(std::int64_t s)
{
    if (isRoiKey && bitem.subRect == s)
        return this;
    for (auto& c : child)
        if (ConfiguredImageElement* k = c->roiKeyElement(s))
            return k;
    return nullptr;
}

std::optional<std::string> ConfiguredImageElement::path() const
{
    if (!url)
        return std::nullopt;
    return kv::filePathOfUrl(*url);
}

void ConfiguredImageElement::setURLandFpos(BioImage& image)
{
    const ConfiguredImage* owner = configuredImage ? configuredImage->parent : nullptr;
    const std::string ownFile = owner ? owner->datafile.path() : std::string();
    const std::string ownFolder = ownFile.empty() ? std::string() : kv::deletingLastPathComponent(ownFile);
    const std::optional<std::string> p = path();
    if (!p || !fileExists(*p)) {
        std::optional<std::string> found;
        // The bookmark: the element's path relative to the configuration file's folder.
        if (!bookmark.empty() && !ownFolder.empty()) {
            const std::string rel(bookmark.begin(), bookmark.end());
            if (rel.find('\0') == std::string::npos && rel[0] != '/') {
                const std::string candidate = kv::appendingPathComponent(ownFolder, rel);
                if (fileExists(candidate))
                    found = candidate;
            }
        }
        // A bookmark the Mac made: the path it holds.
        if (!found)
            if (auto mac = parseMacBookmark(bookmark.data(), bookmark.size()); mac && fileExists(mac->path))
                found = mac->path;
        // Else a file of its name below the configuration file's folder (the log says which).
        if (!found && !ownFile.empty() && p)
            if (auto named = findReferencedFile({*p, kv::lastPathComponent(*p)}, ownFile))
                found = named->path;
        // An element that cannot be found keeps its URL: its cells stay empty
        // now, and the reference survives the next save of the configuration.
        if (found)
            url = kv::fileUrl(*found);
    }
    const std::optional<std::string> resolved = path();
    image.setFile(ElOpFile(resolved.value_or(std::string())));
    image.fpos = fpos;
    image.setLoaded(false);
}

// ---------------------------------------------------------------- the configuration

namespace {

// The cells of the tree for four counts (each below 1 as 1), in 64 bits and
// no further than one past the most a configuration holds.
constexpr std::int64_t kMostConfiguredCells = 100000;
std::int64_t configuredCells(const std::array<int, 4>& counts)
{
    std::int64_t cells = 1;
    for (int c : counts) {
        const std::int64_t v = std::max(c, 1);
        cells = v > (kMostConfiguredCells + 1) / cells ? kMostConfiguredCells + 1 : cells * v;
    }
    return cells;
}

} // namespace

ConfiguredImageNS::ConfiguredImageNS(ConfiguredImage* owner) : parent(owner)
{
    const char* keys[4] = {"ConfiguredImageFrN", "ConfiguredImageChanN", "ConfiguredImageSubrectN",
                           "ConfiguredImageZN"};
    std::array<int, 4> stored{};
    for (int i = 0; i < 4; ++i) {
        const int v = Pref(keys[i], kv::Value(0)).intValue(0);
        stored[std::size_t(i)] = v < 2 ? 1 : v;
    }
    // Counts stored that would need more cells than a configuration holds
    // (a preference file may hold anything) start from one of each.
    if (configuredCells(stored) > kMostConfiguredCells)
        stored = {1, 1, 1, 1};
    for (int i = 0; i < 4; ++i)
        n[i] = stored[std::size_t(i)];
    setupTree();
}

ConfiguredImageNS::~ConfiguredImageNS()
{
    winc.reset();
    root.reset();
}

void ConfiguredImageNS::setupTree()
{
    if (!root)
        root = std::make_unique<ConfiguredImageElement>();
    root->setup(this, nullptr, 0);
}

void ConfiguredImageNS::setCounts(const std::array<int, 4>& counts)
{
    for (int i = 0; i < 4; ++i)
        n[i] = counts[std::size_t(i)] < 1 ? 1 : counts[std::size_t(i)];
    n[4] = 0;
}

ConfiguredImageElement* ConfiguredImageNS::element(std::int64_t fr, std::int64_t chan, std::int64_t subrect,
                                                   std::int64_t z)
{
    auto at = [](ConfiguredImageElement* node, std::int64_t i) -> ConfiguredImageElement* {
        if (!node || i < 0 || std::size_t(i) >= node->child.size())
            return nullptr;
        return node->child[std::size_t(i)].get();
    };
    ConfiguredImageElement* f = at(root.get(), fr);
    ConfiguredImageElement* c = at(f, chan);
    ConfiguredImageElement* s = at(c, subrect);
    if (!s)
        return nullptr;
    if (zN() >= 2)
        return at(s, z);
    if (z != 0)
        return nullptr;
    if (subrectN() >= 2)
        return s;
    if (chanN() >= 2)
        return c;
    return f;
}

std::string ConfiguredImageNS::fileFormatChangedInSaveAsPanel(int row) const
{
    if (row == 1)
        return frN() == 1 ? "dtf" : "dts";
    return "cimg";
}

// ---- the outline

std::int64_t ConfiguredImageNS::numberOfChildrenOfItem(ConfiguredImageElement* item)
{
    ConfiguredImageElement* node = item ? item : root.get();
    if (!node)
        return item ? 0 : 1;
    const auto* level = &node->child;
    while (level->size() == 1)
        level = &level->front()->child;
    if (level->empty())
        return item ? 0 : 1;
    return std::int64_t(level->size());
}

ConfiguredImageElement* ConfiguredImageNS::childOfItem(std::int64_t i, ConfiguredImageElement* item)
{
    ConfiguredImageElement* node = item ? item : root.get();
    if (!node || i < 0)
        return nullptr;
    ConfiguredImageElement* last = node;
    const auto* level = &node->child;
    while (!level->empty()) {
        if (level->size() >= 2 && std::size_t(i) < level->size())
            return (*level)[std::size_t(i)].get();
        last = level->front().get();
        level = &last->child;
    }
    if (item)
        return nullptr;
    // The root's single row (every count 1) is the frame node: the node the
    // assembly reads for that cell. A row past the end is no row.
    if (numberOfChildrenOfItem(nullptr) == 1 && i == 0 && !root->child.empty())
        return root->child.front().get();
    return nullptr;
}

kv::Value ConfiguredImageNS::objectValue(const std::string& column, ConfiguredImageElement* item)
{
    if (!item)
        return kv::Value();
    if (column == "level") {
        static const char* names[5] = {nullptr, "frame", "chan", "subrect", "z"};
        if (item->level >= 1 && item->level <= 4)
            return kv::Value(names[item->level]);
        return kv::Value();
    }
    if (column == "description") {
        if (!item->isDataidMeaningful())
            return kv::Value("");
        if (!item->dataid || item->dataid->empty())
            return kv::Value("--");
        const BioImageElement& b = item->bitem;
        return kv::Value(*item->dataid + stringf(" (%ld:%ld:%ld:%ld:%ld)", long(b.index) + 1, long(b.frame + 1),
                                                 long(b.channel + 1), long(b.subRect + 1), long(b.z + 1)));
    }
    if (column == "keyElement")
        return kv::Value(item->isKey ? 1 : 0);
    if (column == "roiElement")
        return kv::Value(item->isRoiKey ? 1 : 0);
    return kv::Value();
}

void ConfiguredImageNS::visibleRows(ConfiguredImageElement* item, std::vector<ConfiguredImageElement*>& out)
{
    const std::int64_t count = numberOfChildrenOfItem(item);
    for (std::int64_t i = 0; i < count; ++i) {
        ConfiguredImageElement* row = childOfItem(i, item);
        if (!row)
            continue;
        out.push_back(row);
        if (isItemExpandable(row))
            visibleRows(row, out);
    }
}

ConfiguredImageElement* ConfiguredImageNS::rowBelow(ConfiguredImageElement* node)
{
    // The rows in the order of the fully expanded outline.
    std::vector<ConfiguredImageElement*> rows;
    visibleRows(nullptr, rows);
    auto it = std::find(rows.begin(), rows.end(), node);
    if (it == rows.end() || ++it == rows.end())
        return nullptr;
    return *it;
}

bool ConfiguredImageNS::acceptDrop(const std::vector<DraggedItem>& items, const std::vector<std::string>& filePaths,
                                   ConfiguredImageElement* item, std::int64_t childIndex)
{
    ConfiguredImageElement* node = childIndex >= 0 ? childOfItem(childIndex, item) : item;
    if (!node)
        return false;
    const std::string id = applicationIdentifier();
    auto find = [](const DraggedItem& d, const std::string& type) -> const kv::Bytes* {
        for (const auto& [t, bytes] : d)
            if (t == type)
                return &bytes;
        return nullptr;
    };
    auto text = [&](const DraggedItem& d, const std::string& type) -> std::optional<std::string> {
        const kv::Bytes* b = find(d, type);
        if (!b)
            return std::nullopt;
        return std::string(b->begin(), b->end());
    };
    bool placed = false;
    for (std::size_t k = 0; k < items.size() && node; ++k) {
        const DraggedItem& d = items[k];
        bool took = false;
        if (const kv::Bytes* archived = find(d, id + ".ElOpInfo.url")) {
            kv::Value decoded;
            if (kv::archive::decode(*archived, decoded) == 0 && decoded.asUrl()) {
                node->url = *decoded.asUrl();
                node->fpos = std::strtoll(text(d, id + ".ElOpInfo.fpos").value_or("0").c_str(), nullptr, 10);
                node->dataid = text(d, id + ".ElOpInfo.dataid");
                const std::optional<std::string> loc = text(d, id + ".BioImageInfo.elementLoc");
                node->bitem = BioImageElement();
                parseElementLoc(node->bitem, loc ? &*loc : nullptr, true);
                took = true;
            }
        }
        if (!took) {
            // A file of the Finder's list: the one at the item's position.
            if (k >= filePaths.size())
                continue;
            node->url = kv::fileUrl(filePaths[k]);
            node->fpos = 0;
            node->dataid = kv::lastPathComponent(filePaths[k]);
            node->bitem = BioImageElement();
        }
        if (!keyElement()) {
            node->isKey = true;
            BioImage probe(1);
            node->setURLandFpos(probe);
            if (probe.readFromDataFile(1, 0, false) == 0 && winc) {
                const double interval = double(probe.frameIntervalTicks) * probe.timeUnitMs();
                if (interval > 1)
                    winc->setFrameIntervalField(interval);
                if (probe.planeCount >= 2 && probe.zStepUm > 1)
                    winc->setZIntervalField(probe.zStepUm);
            }
        }
        if (!roiKeyElement(node->bitem.subRect))
            node->isRoiKey = true;
        if (winc)
            winc->reloadItem(node);
        placed = true;
        node = rowBelow(node);
    }
    return placed;
}

// ---- the window's controls

void ConfiguredImageNS::action()
{
    if (!winc)
        return;
    // Counts whose tree would hold more cells than a configuration can are
    // refused: the fields show the counts in force again.
    const std::array<int, 4> typed = winc->countFields();
    if (const std::int64_t cells = configuredCells(typed); cells > kMostConfiguredCells) {
        winc->setCountFields({n[0], n[1], n[2], n[3]});
        showAlert(kAlertStyleWarning, stringf("\"frames\" x \"channels\" x \"subrects\" x \"z planes\" must be at most %lld.",
                                              static_cast<long long>(kMostConfiguredCells)));
        return;
    }
    setCounts(typed);
    setupTree();
    winc->reloadOutline();
}

int ConfiguredImageNS::run()
{
    if (!winc)
        return kStatusError;
    const std::array<int, 4> counts = winc->countFields();
    const char* keys[4] = {"ConfiguredImageFrN", "ConfiguredImageChanN", "ConfiguredImageSubrectN",
                           "ConfiguredImageZN"};
    for (int i = 0; i < 4; ++i)
        Pref(keys[i]).setValue(kv::Value(counts[std::size_t(i)]));
    frameIntervalMsec = winc->frameIntervalField();
    zIntervalUm = winc->zIntervalField();
    Pref("ConfiguredImageFrameIntervalMsec").setValue(kv::Value(frameIntervalMsec));
    Pref("ConfiguredImageZintervalUm").setValue(kv::Value(zIntervalUm));
    winc->close();
    winc.reset();
    return parent ? parent->reload() : kStatusError;
}

void ConfiguredImageNS::close()
{
    if (winc)
        winc->close();
    ConfiguredImage* image = parent;
    if (image && ConfiguredImage::discard())
        ConfiguredImage::discard()(image);  // the configuration goes with it
}

// ---------------------------------------------------------------- plane copy

namespace {

template <class S>
void convertRows(void* dest, int destType, int destW, const S* src, int srcW, int rows, int cols)
{
    auto store = [&](auto* d) {
        using D = std::remove_pointer_t<decltype(d)>;
        for (int y = 0; y < rows; ++y) {
            const S* s = src + std::int64_t(y) * srcW;
            D* o = d + std::int64_t(y) * destW;
            for (int x = 0; x < cols; ++x) {
                if constexpr (std::is_floating_point_v<D>) {
                    o[x] = D(s[x]);
                } else if constexpr (std::is_floating_point_v<S>) {
                    // Toward zero, held to the destination's range.
                    const double v = std::trunc(double(s[x]));
                    const double lo = double(std::numeric_limits<D>::min()), hi = double(std::numeric_limits<D>::max());
                    o[x] = v != v ? D(0) : v <= lo ? std::numeric_limits<D>::min()
                                              : v >= hi ? std::numeric_limits<D>::max() : D(v);
                } else {
                    // Widened by the source's sign, then the low bytes kept.
                    using U = std::make_unsigned_t<D>;
                    o[x] = D(U(std::int64_t(s[x])));
                }
            }
        }
    };
    switch (destType) {
    case kPixelU8: store(static_cast<std::uint8_t*>(dest)); break;
    case kPixelS8: store(static_cast<std::int8_t*>(dest)); break;
    case kPixelS16: store(static_cast<std::int16_t*>(dest)); break;
    case kPixelU16:
    case kPixel12Bit:
    case kPixel14Bit: store(static_cast<std::uint16_t*>(dest)); break;
    case kPixelS32: store(static_cast<std::int32_t*>(dest)); break;
    case kPixelFloat: store(static_cast<float*>(dest)); break;
    default: break;
    }
}

} // namespace

void copyConfiguredPlane(void* dest, int destType, int destW, int destH, const void* src, int srcType, int srcW,
                         int srcH)
{
    const int bd = bytesPerPixelOfType(destType), bs = bytesPerPixelOfType(srcType);
    if (!dest || !src || bd == 0 || bs == 0)
        return;
    destW = std::abs(destW), destH = std::abs(destH), srcW = std::abs(srcW), srcH = std::abs(srcH);
    const int rows = std::min(destH, srcH), cols = std::min(destW, srcW);
    if (destType == srcType) {
        if (destW == srcW && destH == srcH) {
            std::memcpy(dest, src, std::size_t(destW) * std::size_t(destH) * std::size_t(bd));
            return;
        }
        for (int y = 0; y < rows; ++y)
            std::memcpy(static_cast<std::uint8_t*>(dest) + std::int64_t(y) * destW * bd,
                        static_cast<const std::uint8_t*>(src) + std::int64_t(y) * srcW * bs,
                        std::size_t(cols) * std::size_t(bd));
        return;
    }
    visitPixels(srcType, src, [&](const auto* s) { convertRows(dest, destType, destW, s, srcW, rows, cols); });
}

// ---------------------------------------------------------------- the document

ConfiguredImage::ConfiguredImage() : BioImage(1)
{
    configuration = std::make_unique<ConfiguredImageNS>(this);
}

ConfiguredImage::~ConfiguredImage()
{
    saveBackHeader(true);
    configuration.reset();
}

namespace {

bool isEmptyRect(const rectT<int>& r) { return r.s.x <= 0 || r.s.y <= 0; }

rectT<int> unionRect(const rectT<int>& a, const rectT<int>& b)
{
    if (isEmptyRect(b))
        return a;
    if (isEmptyRect(a))
        return b;
    const int l = std::min(a.o.x, b.o.x), t = std::min(a.o.y, b.o.y);
    const int r = std::max(a.o.x + a.s.x, b.o.x + b.s.x), bt = std::max(a.o.y + a.s.y, b.o.y + b.s.y);
    return rectT<int>(l, t, r - l, bt - t);
}

rectT<int> frameInBinnedPixels(const PixelFormat& p)
{
    const rectT<int> f = p.frameRect();
    const int bx = p.binning.x > 0 ? p.binning.x : 1, by = p.binning.y > 0 ? p.binning.y : 1;
    return rectT<int>(f.o.x / bx, f.o.y / by, f.s.x / bx, f.s.y / by);
}

// The rectangle sub-rectangle k covers in the binned pixels of its image.
rectT<int> elementRect(const BioImage& source, std::int64_t k)
{
    if (source.isTiled()) {
        const std::int64_t nx = source.tilesX, ny = source.tilesY;
        if (k < 0 || k >= nx * ny || nx <= 0 || source.subRects.count() == 0)
            return rectT<int>();
        const rectT<int> first = *source.subRects.at(0);
        const int bx = source.binning.x > 0 ? source.binning.x : 1, by = source.binning.y > 0 ? source.binning.y : 1;
        const int c = int(k % nx), r = int(k / nx);
        return rectT<int>(c * (first.s.x - source.overlapX / bx), r * (first.s.y - source.overlapY / by), first.s.x,
                          first.s.y);
    }
    if (source.subRects.count() > 0) {
        if (k < 0 || k >= source.subRects.count())
            return rectT<int>();
        return *source.subRects.at(k);
    }
    return frameInBinnedPixels(source);
}

// The plane size of an element's sub-rectangle k.
rectT<int> sourcePlaneRect(const BioImage& source, std::int64_t k)
{
    if (source.isTiled())
        return source.subRects.count() > 0 ? *source.subRects.at(0) : rectT<int>();
    if (source.subRects.count() == 0)
        return frameInBinnedPixels(source);
    if (k < 0 || k >= source.subRects.count())
        return rectT<int>();
    return *source.subRects.at(k);
}

} // namespace

int ConfiguredImage::loadAt(int mode, int count, bool keepOpen)
{
    if (mode != 0 || count != 0 || keepOpen)
        return kStatusError;
    ConfiguredImageNS& cfg = *configuration;
    ConfiguredImageElement* key = cfg.keyElement();
    if (!key)
        return kStatusError;

    // The key element's header: its record, or the image the dispatcher opens.
    BioImage keyImage(1);
    key->setURLandFpos(keyImage);
    const int readStatus = keyImage.readFromDataFile(1, 0, false);
    std::uint8_t keyHeader[imageHeaderSize] = {};
    std::uint8_t ownHeader[imageHeaderSize] = {};
    initRoiHeaderBlock(keyHeader + roiBlockOffset, true);
    initRoiHeaderBlock(ownHeader + roiBlockOffset, true);
    if (headerFromFile)
        packImageHeader(ownHeader, true);
    if (readStatus == 0) {
        keyImage.packImageHeader(keyHeader, true);
    } else {
        std::unique_ptr<BioImage> opened;
        const std::optional<std::string> p = key->path();
        const auto& dispatcher = openWithDispatcher();
        int st = p && dispatcher ? dispatcher(*p, opened) : kStatusNotSupported;
        if (st == 0 && !opened)
            st = kStatusError;
        if (st != 0)
            return st;
        opened->packImageHeader(keyHeader, true);
        keyImage.unpackImageHeader(keyHeader, false, true);
    }

    releaseData();
    if (int st = unpackImageHeader(keyHeader, false, true))
        return st;
    if (headerFromFile)
        unpackImageHeader(ownHeader, false, true);
    headerFromFile = true;

    // Sub-rectangles from the ROI key elements.
    subRects.clear();
    rectT<int> unionOfRects;
    for (std::int64_t s = 0; s < cfg.subrectN(); ++s) {
        rectT<int> r;
        if (ConfiguredImageElement* rk = cfg.roiKeyElement(s)) {
            if (rk == key) {
                r = elementRect(keyImage, rk->bitem.subRect);
            } else {
                BioImage other(1);
                rk->setURLandFpos(other);
                if (other.readFromDataFile(1, 0, false) == 0)
                    r = elementRect(other, rk->bitem.subRect);
            }
        }
        if (subRects.count() < maxSubRects()) {
            const rectT<int> frame = frameInBinnedPixels(*this);
            const int l = std::max(r.o.x, frame.o.x), t = std::max(r.o.y, frame.o.y);
            const int rt = std::min(r.o.x + r.s.x, frame.o.x + frame.s.x);
            const int bt = std::min(r.o.y + r.s.y, frame.o.y + frame.s.y);
            subRects.appendCopy(rt > l && bt > t ? rectT<int>(l, t, rt - l, bt - t) : rectT<int>(l, t, 0, 0));
        }
        unionOfRects = s == 0 ? r : unionRect(unionOfRects, r);
    }
    const int bx = binning.x > 0 ? binning.x : 1, by = binning.y > 0 ? binning.y : 1;
    const rectT<int> scaled(unionOfRects.o.x * bx, unionOfRects.o.y * by, unionOfRects.s.x * bx,
                            unionOfRects.s.y * by);
    const rectT<int> frame = frameRect();
    const bool xInside = scaled.o.x >= frame.o.x && scaled.o.x + scaled.s.x <= frame.o.x + frame.s.x;
    const bool yInside = scaled.o.y >= frame.o.y && scaled.o.y + scaled.s.y <= frame.o.y + frame.s.y;
    if (!xInside || !yInside)
        sensorRect = scaled;

    setFrameCount(cfg.frN());
    setChannelCount(cfg.chanN());
    planeCount = std::max(cfg.zN(), 1);
    currentZ = planeCount > 1 ? std::clamp<std::int64_t>(currentZ, 0, planeCount - 1) : 0;
    setFrameIntervalTicks(std::int64_t(double(float(cfg.frameIntervalMsec)) / timeUnitMs()));
    zStepUm = float(cfg.zIntervalUm);

    if (int st = allocateData())
        return st;

    const int destType = pixelType_();
    const std::int64_t subCount = isTiled() ? std::int64_t(tilesX) * tilesY : subRects.count();
    for (std::int64_t f = 0; f < frameCount_; ++f)
        for (int c = 0; c < wavelengthCount; ++c)
            for (std::int64_t s = 0; s < subCount; ++s)
                for (std::int64_t z = 0; z < planeCount; ++z) {
                    void* dest = frameData(f, c, s, z);
                    ConfiguredImageElement* e =
                        c < cfg.chanN() && s < cfg.subrectN() && z < cfg.zN() ? cfg.element(f, c, s, z) : nullptr;
                    if (!dest || !e || !e->url)
                        continue;
                    std::unique_ptr<BioImage> opened;
                    auto seq = std::make_unique<SeqImage>();
                    e->setURLandFpos(*seq);
                    BioImage* source = seq.get();
                    if (!e->url || seq->loadRecord(1, 0, false) != 0) {
                        const std::optional<std::string> p = e->path();
                        if (!p || !openWithDispatcher() || openWithDispatcher()(*p, opened) != 0 || !opened)
                            continue;
                        source = opened.get();
                    }
                    const BioImageElement& b = e->bitem;
                    if (b.frame < 0 || b.frame >= source->frameCount_ || b.channel < 0 ||
                        b.channel >= source->wavelengthCount || b.subRect < 0 ||
                        b.subRect >= std::max<std::int64_t>(source->subImageCount(), 1) || b.z < 0 ||
                        b.z >= source->planeCount)
                        continue;
                    const void* pixels = source->correctedFramePixels(b.frame, int(b.channel), b.subRect, b.z);
                    if (!pixels)
                        continue;
                    const rectT<int> d = isTiled() ? firstSubRect() : subRect(s);
                    const rectT<int> src = sourcePlaneRect(*source, b.subRect);
                    if (hasPointList() && destType == source->pixelType_() && d.s.x == src.s.x &&
                        d.s.y == src.s.y) {
                        if (s == 0)
                            std::memcpy(dest, pixels,
                                        std::size_t(pointList.count()) * std::size_t(bytesPerPixel()));
                        continue;
                    }
                    copyConfiguredPlane(dest, destType, d.s.x, d.s.y, pixels, source->pixelType_(), src.s.x,
                                        src.s.y);
                }
    setLoaded(true);
    return 0;
}
