/*
 * Turns property-list data, archived objects or formulas into shared table objects, hands out
 * their entries as 16-bit, float or drawing colours, and finds a table by its index. The entries
 * are the primary data; the packed 8-bit colour space is derived from them and has to be rebuilt
 * whenever they are filled. The built-in list is read from disk once and the user's list is
 * decoded again only when the stored preference differs. Both lists live in function-local
 * statics, so their table objects are shared by all callers.
 */
#include "image/lut/ColorLut.h"

#include "foundation/Pref.h"
#include "image/lut/LutFormulaParser.h"
#include "platform/plist.h"
#include "platform/resourceFolder.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

// Reading and writing both go through this exact spelling; changing it would leave the tables
// already stored under it unread.
const char* const userPrefKey = "ColotLut_UserPref";

std::string& resourceFolderSetting()
{
    static std::string folder;
    return folder;
}

std::int16_t int16Of(const kv::Value& v) { return std::int16_t(v.longLongValue()); }

// Keeps an absent formula (null pointer or a value that is no string) distinct from a present but
// empty one, so that encoding writes back only what was there.
std::optional<std::string> optionalString(const kv::Value* v)
{
    if (v && v->asString())
        return *v->asString();
    return std::nullopt;
}

}  // namespace

ColorLut::ColorLut(const std::string& n, std::int16_t i) : index(i), name(n) {}

ColorLutRef ColorLut::initWithDictionary(const kv::Value& d)
{
    auto lut = std::make_shared<ColorLut>();
    if (const std::string* n = d.get("name").asString())
        lut->name = *n;
    lut->index = int16Of(d.get("idx"));
    const kv::Value& list = d.get("rgblist16");
    std::size_t n = list.size();
    // The list keeps its own length here, without resampling; rgbU16 gives black for a table with
    // fewer than 256 entries.
    if (list.isArray() && n > 0 && lut->rgbs_.allocate(std::int64_t(n), true) == 0) {
        Entry* e = lut->rgbs_.data();
        for (std::size_t i = 0; i < n; ++i) {
            const kv::Value& c = list.at(i);
            e[i].x = static_cast<unsigned short>(c.get("red").longLongValue());
            e[i].y = static_cast<unsigned short>(c.get("green").longLongValue());
            e[i].z = static_cast<unsigned short>(c.get("blue").longLongValue());
        }
    }
    lut->resetColorSpace();
    lut->byFormula = false;
    return lut;
}

ColorLutRef ColorLut::copy() const
{
    // Sharing the colour space is sound because resetColorSpace puts a new array in place and
    // never writes into the existing one, so refilling either table leaves the other's colours
    // alone.
    auto c = std::make_shared<ColorLut>(name, index);
    if (rgbs_.data() && rgbs_.count() > 0 && c->rgbs_.allocate(rgbs_.count(), false) == 0)
        std::copy(rgbs_.data(), rgbs_.data() + rgbs_.count(), c->rgbs_.data());
    c->colorSpace_ = colorSpace_;
    c->formulaR = formulaR;
    c->formulaG = formulaG;
    c->formulaB = formulaB;
    c->byFormula = byFormula;
    return c;
}

// ---------------------------------------------------------------- entries

void ColorLut::computeFromFormulas()
{
    if (rgbs_.allocate(256, true) != 0)
        return;
    const std::optional<std::string>* formulas[3] = {&formulaR, &formulaG, &formulaB};
    LutFormulaParser parsers[3];
    bool usable[3] = {false, false, false};
    for (int c = 0; c < 3; ++c) {
        // The variable name has to be set before parsing, since the parser resolves names while it
        // compiles. x is the only variable given a value below.
        parsers[c].variableNames[0] = 'x';
        const auto& f = *formulas[c];
        // A channel whose formula is absent, empty or does not compile stays 0 in every entry; the
        // other channels are still computed.
        usable[c] = f && !f->empty() && parsers[c].parseExpression(f->c_str()) == 0;
    }
    Entry* e = rgbs_.data();
    for (int i = 0; i < 256; ++i) {
        double x = i / 255.0 * 65536.0;  // 0 to 65536 in 255 equal steps
        unsigned short v[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            double r;
            // A failure counts for this entry and channel only: log(x) fails at i = 0, where x is
            // 0, and leaves 0 there, while later entries get their values.
            if (!usable[c] || parsers[c].evaluate(&r, &x) != 0 || std::isnan(r))
                continue;
            r = std::trunc(r);
            // Clamped before the cast, because converting an out-of-range double to an integer is
            // undefined. With the formula x, entry 128 is 32896.5 cut to 32896, and entry 255 is
            // 65536 held at 65535.
            v[c] = static_cast<unsigned short>(r < 0 ? 0 : r > 65535 ? 65535 : r);
        }
        e[i] = Entry{v[0], v[1], v[2]};
    }
    resetColorSpace();
}

const heapT<ColorLut::Entry>& ColorLut::rgbs()
{
    // Entries already present are returned as they are, so after a change of formula resetRgbs
    // must be called before new values appear.
    if (byFormula && (!rgbs_.data() || rgbs_.count() < 256))
        computeFromFormulas();
    return rgbs_;
}

void ColorLut::setRgbs(const std::vector<Entry>& source)
{
    std::size_t n = source.size();
    // An empty source leaves the table unchanged; it also must not reach the loop, where n - 1
    // would wrap around.
    if (n == 0 || rgbs_.allocate(256, false) != 0)
        return;
    Entry* e = rgbs_.data();
    // The first and last source entries are always kept. 256 sources map one to one; with 512,
    // entry 1 takes source 511 / 255 = 2 and entry 255 takes source 511.
    for (std::size_t i = 0; i < 256; ++i)
        e[i] = source[(i * (n - 1)) / 255];
    resetColorSpace();
}

void ColorLut::setColorSpecs(const ColorSpec* specs)
{
    if (!specs || rgbs_.allocate(256, true) != 0)
        return;
    Entry* e = rgbs_.data();
    // Records are taken by position; their value field is not consulted. The caller must supply
    // 256 of them, as no count is passed.
    for (int i = 0; i < 256; ++i)
        e[i] = Entry{specs[i].red, specs[i].green, specs[i].blue};
    resetColorSpace();
}

ColorLut::Entry ColorLut::rgbU16(int i)
{
    // Going through rgbs() rather than the member makes a formula table compute itself on the
    // first colour asked for.
    const heapT<Entry>& t = rgbs();
    if (!t.data() || t.count() < 256 || i < 0 || i > 255)
        return Entry{0, 0, 0};
    return t.data()[i];
}

vec3<float> ColorLut::rgbFloat(int i)
{
    Entry e = rgbU16(i);
    return vec3<float>{e.x / 65535.0f, e.y / 65535.0f, e.z / 65535.0f};
}

kv::Color ColorLut::color(int i)
{
    Entry e = rgbU16(i);
    // This is 1 / 65535, so a full channel of 65535 becomes 1.0.
    const double k = 1.5259021896696422e-05;
    return kv::Color::rgb(e.x * k, e.y * k, e.z * k, 1);
}

kv::Color ColorLut::symbolColor()
{
    // These indices have a fixed symbol colour whatever their entries hold; any other table is
    // represented by its brightest entry.
    switch (index) {
    case 8000: case 8001: case 8002: return kv::Color::rgb(1.0 / 3, 1.0 / 3, 1.0 / 3);  // dark grey
    case 8005: return kv::Color::rgb(0, 1, 0);
    case 8007: return kv::Color::rgb(1, 0, 0);
    case 8008: return kv::Color::rgb(0, 0, 1);
    case 8009: return kv::Color::rgb(1, 0, 1);
    case 8020: case 8021: case 8025: return kv::Color::rgb(0.5, 0, 0.5);  // purple
    default: break;
    }
    const heapT<Entry>& t = rgbs();
    int best = 0;
    // Starting below 0 lets an all-black table choose entry 0; the strict comparison below keeps
    // the first of equally bright entries.
    long bestSum = -1;
    std::int64_t n = t.data() ? std::min<std::int64_t>(t.count(), 256) : 0;
    for (std::int64_t i = 0; i < n; ++i) {
        long s = long(t.data()[i].x) + t.data()[i].y + t.data()[i].z;
        if (s > bestSum) {
            bestSum = s;
            best = int(i);
        }
    }
    if (n < 256)
        return kv::Color::rgb(0, 0, 0);  // a table without entries has no brightest one
    return color(best);
}

// Must follow every change of the entries, as nothing else refreshes the packed colours. Without
// entries the previous colour space stays in place.
void ColorLut::resetColorSpace()
{
    if (!rgbs_.data() || rgbs_.count() == 0)
        return;
    auto cs = std::make_shared<ColorSpace>();
    std::int64_t n = rgbs_.count();
    for (int i = 0; i < 256; ++i) {
        // Positions beyond a short table become opaque black. The shift keeps the high byte of
        // each channel: 0x12AB is stored as 0x12.
        Entry e = i < n ? rgbs_.data()[i] : Entry{0, 0, 0};
        (*cs)[i] = 0xFF000000u | (std::uint32_t(e.x >> 8) << 16) | (std::uint32_t(e.y >> 8) << 8) | (e.z >> 8);
    }
    colorSpace_ = std::move(cs);
}

// Empties the entries only; the colour space keeps the old colours until the table is filled
// again.
void ColorLut::resetRgbs() { rgbs_.allocate(0, false); }

// ---------------------------------------------------------------- keyed coding

kv::Value ColorLut::encodeWithCoder() const
{
    kv::Value d = kv::Value::dictionary();
    d.set("index", int(index));
    d.set("name", name);
    if (formulaR)
        d.set("formulaR", *formulaR);
    if (formulaG)
        d.set("formulaG", *formulaG);
    if (formulaB)
        d.set("formulaB", *formulaB);
    d.set("byFormula", byFormula);
    if (rgbs_.data() && rgbs_.count() > 0) {
        kv::Bytes b;
        // Six bytes an entry, each channel low byte first whatever the machine's byte order:
        // 0x1234 is written as 34 12. A 256-entry table takes 1536 bytes.
        b.reserve(std::size_t(rgbs_.count()) * 6);
        for (std::int64_t i = 0; i < rgbs_.count(); ++i) {
            const Entry& e = rgbs_.data()[i];
            for (unsigned short c : {e.x, e.y, e.z}) {
                b.push_back(std::uint8_t(c));
                b.push_back(std::uint8_t(c >> 8));
            }
        }
        d.set("rgbsU16", kv::Value(std::move(b)));
    }
    return d;
}

ColorLutRef ColorLut::initWithCoder(const kv::Value& d)
{
    auto lut = std::make_shared<ColorLut>();
    lut->index = int16Of(d.get("index"));
    if (const std::string* n = d.get("name").asString())
        lut->name = *n;
    lut->formulaR = optionalString(d.find("formulaR"));
    lut->formulaG = optionalString(d.find("formulaG"));
    lut->formulaB = optionalString(d.find("formulaB"));
    lut->byFormula = d.get("byFormula").boolValue();
    // 1536 bytes are 256 entries of 6. Shorter data is ignored, which leaves a formula table to
    // compute its entries on first use; bytes after the last whole entry are dropped.
    if (const kv::Bytes* b = d.get("rgbsU16").asData(); b && b->size() >= 1536) {
        std::vector<Entry> src(b->size() / 6);
        for (std::size_t i = 0; i < src.size(); ++i) {
            const std::uint8_t* p = b->data() + 6 * i;
            src[i] = Entry{static_cast<unsigned short>(p[0] | (p[1] << 8)),
                           static_cast<unsigned short>(p[2] | (p[3] << 8)),
                           static_cast<unsigned short>(p[4] | (p[5] << 8))};
        }
        // Brings longer data down to 256 entries and builds the colour space as well.
        lut->setRgbs(src);
    }
    return lut;
}

// The object's record refers to its class description and its string values
// by position (1 = the record itself) among the records of the archived object.
kv::Value ColorLut::archivedObject() const
{
    kv::Value keys = encodeWithCoder();
    kv::Opaque o;
    o.className = "ColorLut";
    kv::Value record = kv::Value::dictionary();
    o.objects.push_back(kv::Value());  // the record, filled below
    kv::Value classDesc = kv::Value::dictionary();
    classDesc.set("$classes", kv::Value(kv::Array{kv::Value("ColorLut"), kv::Value("NSObject")}, false));
    classDesc.set("$classname", "ColorLut");
    o.objects.push_back(classDesc);
    // The class description was added second, right after the place held for the record.
    record.set("$class", kv::Value(kv::Uid{2}));
    for (const auto& [k, v] : keys.entries()) {
        if (v.isString()) {
            o.objects.push_back(v);
            // Taken after the string is added, so the size is its 1-based position: the first
            // string gets 3.
            record.set(k, kv::Value(kv::Uid{o.objects.size()}));
        } else {
            record.set(k, v);
        }
    }
    for (const char* k : {"formulaR", "formulaG", "formulaB"})
        if (!record.contains(k))
            record.set(k, kv::Value(kv::Uid{0}));  // nil
    // Stored last because the references are known only once all strings have been added.
    o.objects[0] = record;
    return kv::Value(std::move(o));
}

ColorLutRef ColorLut::fromArchivedObject(const kv::Value& object)
{
    // A plain dictionary is taken as the keys themselves, with no references to resolve.
    if (object.isDictionary())
        return initWithCoder(object);
    const kv::Opaque* o = object.asOpaque();
    if (!o || o->className != "ColorLut" || o->objects.empty() || !o->objects[0].isDictionary())
        return nullptr;
    // Resolve references to the string objects the record names.
    kv::Value keys = kv::Value::dictionary();
    for (const auto& [k, v] : o->objects[0].entries()) {
        if (k == "$class")
            continue;
        if (auto uid = v.asUid()) {
            // Reference 0 stands for nil and one past the end has no target; both leave the key
            // out, so an absent formula comes back absent.
            if (uid->index == 0 || uid->index > o->objects.size())
                continue;
            const kv::Value& target = o->objects[uid->index - 1];
            if (target.isString())
                keys.set(k, target);
            else if (const kv::Value* s = target.find("NS.string"); s && s->isString())
                keys.set(k, *s);
            else if (target.isData())
                keys.set(k, target);
            continue;
        }
        keys.set(k, v);
    }
    return initWithCoder(keys);
}

// ---------------------------------------------------------------- sources

void ColorLut::setResourceFolder(const std::string& folder) { resourceFolderSetting() = folder; }

std::string ColorLut::resourceFolder()
{
    if (!resourceFolderSetting().empty())
        return resourceFolderSetting();
    return kv::resourcesFolder();
}

namespace {
ColorLutList& appProperStorage()
{
    static ColorLutList list;
    return list;
}
bool& appProperLoaded()
{
    static bool loaded = false;
    return loaded;
}
}  // namespace

void ColorLut::reloadAppProper()
{
    // Empties the very list that lutsAppProper returns by reference; tables still held through a
    // ColorLutRef stay alive.
    appProperStorage().clear();
    appProperLoaded() = false;
}

ColorLutList& ColorLut::lutsAppProper()
{
    ColorLutList& list = appProperStorage();
    if (appProperLoaded())
        return list;
    // Set before reading, so a missing or unreadable file is not tried again on each call;
    // reloadAppProper allows another attempt.
    appProperLoaded() = true;
    std::string folder = resourceFolder();
    if (folder.empty())
        return list;
    std::ifstream in(folder + "/clut.plist", std::ios::binary);
    if (!in)
        return list;
    kv::Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    kv::Value root;
    if (kv::plist::read(bytes, root) != 0 || !root.isArray())
        return list;
    for (const kv::Value& d : root.items())
        list.push_back(initWithDictionary(d));
    return list;
}

ColorLutList ColorLut::lutsUserPref()
{
    kv::Value stored = Pref(userPrefKey).value();
    if (stored.isNull()) {
        // The first use stores an empty array, so later calls find a value.
        Pref(userPrefKey).setValue(kv::Value::array());
        return {};
    }
    // The tables are made again only when the stored array changed, so a formula
    // table computes its entries once.
    static kv::Value lastStored;
    static ColorLutList lastList;
    // The returned list is a copy, but its tables are the cached objects: a change to one is seen
    // by later callers, and is stored only through setLutsUserPref.
    if (stored == lastStored)
        return lastList;
    ColorLutList list;
    for (const kv::Value& v : stored.items())
        if (ColorLutRef lut = fromArchivedObject(v))
            list.push_back(lut);
    lastStored = stored;
    lastList = list;
    return list;
}

void ColorLut::setLutsUserPref(const ColorLutList& luts)
{
    kv::Value a = kv::Value::array();
    for (const ColorLutRef& l : luts)
        if (l)
            a.append(l->archivedObject());
    Pref(userPrefKey).setValue(a);
}

// Either value may be absent; the result is the first's tables followed by the
// second's.
ColorLutList ColorLut::mergeIntoArray(const ColorLutList* first, const ColorLutList* second)
{
    ColorLutList out;
    if (first)
        out = *first;
    if (second)
        out.insert(out.end(), second->begin(), second->end());
    return out;
}

ColorLutList ColorLut::lutsWithImage(const ColorLutList* imageLuts)
{
    ColorLutList user = lutsUserPref();
    // Tables with the same index are all kept, in the order lutOfIndex searches them.
    ColorLutList both = mergeIntoArray(&lutsAppProper(), &user);
    return mergeIntoArray(&both, imageLuts);
}

ColorLutRef ColorLut::lutOfIndex(std::int16_t i, const ColorLutList* imageLuts)
{
    // The first match wins: a built-in table hides a user or image table of the same index.
    for (const ColorLutRef& l : lutsAppProper())
        if (l && l->index == i)
            return l;
    for (const ColorLutRef& l : lutsUserPref())
        if (l && l->index == i)
            return l;
    if (imageLuts)
        for (const ColorLutRef& l : *imageLuts)
            if (l && l->index == i)
                return l;
    return nullptr;
}

// Null when neither the built-in nor the user's tables hold this index.
ColorLutRef ColorLut::defaultLut() { return lutOfIndex(defaultIndex, nullptr); }
