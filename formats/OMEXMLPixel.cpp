#include "formats/OMEXMLPixel.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <set>
#include <vector>

#include "image/document/BioImage.h"
#include "platform/status.h"

namespace {

// Planes a record may have when the caller gives no bound (160 MB of records).
constexpr std::int64_t kUnboundedPlaneLimit = std::int64_t(1) << 22;
// Child elements deeper than this are not converted (a nesting that deep is no OME).
constexpr int kMaxDepth = 200;

// The string under key, or none.
const std::string* stringAt(const kv::Value& dictionary, std::string_view key)
{
    const kv::Value* v = dictionary.find(key);
    return v ? v->asString() : nullptr;
}

// An integer attribute as written: blanks, a sign and digits from the start of
// the text; 0 when absent or without digits. Values beyond 64 bits saturate.
std::int64_t intAttribute(const kv::Value& dictionary, std::string_view key)
{
    const std::string* s = stringAt(dictionary, key);
    if (!s)
        return 0;
    errno = 0;
    const long long v = std::strtoll(s->c_str(), nullptr, 10);
    return std::int64_t(v);
}

// A number attribute; 0 when absent, unreadable or not finite.
double doubleAttribute(const kv::Value& dictionary, std::string_view key)
{
    const std::string* s = stringAt(dictionary, key);
    if (!s)
        return 0;
    const double v = std::strtod(s->c_str(), nullptr);
    return std::isfinite(v) ? v : 0;
}

bool hasAttribute(const kv::Value& dictionary, std::string_view key) { return stringAt(dictionary, key) != nullptr; }

// A count attribute: a whole number above 0, written as digits alone (blanks
// around them and a plus sign allowed). "0", "-2", "0x10", "2.5" or an empty
// text are no count; neither is a number beyond 64 bits.
bool positiveCount(const kv::Value& dictionary, std::string_view key, std::int64_t& count)
{
    const std::string* s = stringAt(dictionary, key);
    if (!s)
        return false;
    std::size_t i = 0, end = s->size();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < end && blank((*s)[i]))
        ++i;
    while (end > i && blank((*s)[end - 1]))
        --end;
    if (i < end && (*s)[i] == '+')
        ++i;
    if (i == end)
        return false;
    std::int64_t v = 0;
    for (; i < end; ++i) {
        const char c = (*s)[i];
        if (c < '0' || c > '9' || v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1)
        return false;
    count = v;
    return true;
}

// A single entry taken as a list of one.
kv::Value asList(const kv::Value* v)
{
    if (!v)
        return kv::Value::array();
    if (v->isArray())
        return *v;
    kv::Value list = kv::Value::array();
    list.append(*v);
    return list;
}

kv::Value convertElement(const pugi::xml_node& element, std::string& stringValue, int depth)
{
    kv::Value dictionary = kv::Value::dictionary();
    for (const pugi::xml_attribute& a : element.attributes())
        dictionary.set(a.name(), std::string(a.value()));
    stringValue.clear();
    for (const pugi::xml_node& child : element.children()) {
        const pugi::xml_node_type type = child.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata) {
            stringValue += child.value();
        } else if (type == pugi::node_element && depth < kMaxDepth) {
            std::string childText;
            kv::Value converted = convertElement(child, childText, depth + 1);
            stringValue += childText;
            // the first child of a name as it is, the second makes a list of both
            kv::Value& slot = dictionary.entryRef(child.name());
            if (slot.isNull()) {
                slot = std::move(converted);
            } else if (slot.isArray()) {
                slot.append(std::move(converted));
            } else {
                kv::Value list = kv::Value::array();
                list.append(slot);
                list.append(std::move(converted));
                slot = std::move(list);
            }
        }
    }
    if (dictionary.size() == 0) {
        kv::Value only = kv::Value::dictionary();
        only.set(element.name(), stringValue);
        return only;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const bool hasText = std::find_if_not(stringValue.begin(), stringValue.end(), blank) != stringValue.end();
    if (hasText && !dictionary.contains("text"))
        dictionary.set("text", stringValue);
    return dictionary;
}

// a x b, none when it overflows or either is negative.
bool multiply(std::int64_t a, std::int64_t b, std::int64_t& out)
{
    if (a < 0 || b < 0)
        return false;
    return !__builtin_mul_overflow(a, b, &out);
}

// The axes of the plane order, fastest first: 0 channel, 1 time, 2 z.
std::array<int, 3> planeOrder(const kv::Value& attributes)
{
    const std::string* order = stringAt(attributes, "DimensionOrder");
    std::array<int, 3> axes{0, 2, 1};  // XYCZT when the order is missing or unknown
    if (!order || order->size() != 5 || order->compare(0, 2, "XY") != 0)
        return axes;
    std::array<int, 3> read{};
    bool seen[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        const char c = (*order)[std::size_t(2 + i)];
        const int axis = c == 'C' ? 0 : c == 'T' ? 1 : c == 'Z' ? 2 : -1;
        if (axis < 0 || seen[axis])
            return axes;
        seen[axis] = true;
        read[std::size_t(i)] = axis;
    }
    return read;
}

} // namespace

// ---------------------------------------------------------------- helpers

int indexOfString(std::string_view s, std::initializer_list<std::string_view> candidates)
{
    int i = 1;
    for (std::string_view c : candidates) {
        if (c == s)
            return i;
        ++i;
    }
    return 0;
}

double omeTimeUnitFactorMs(std::string_view unit)
{
    static const double factors[] = {1000, 1000, 1, 0.001, 0.001, 0.000001, 60000};
    const int i = indexOfString(unit, {"s", "sec", "ms", "\xC2\xB5s", "us", "ns", "min"});
    return i > 0 ? factors[i - 1] : 0;
}

double omeLengthUnitFactorUm(std::string_view unit)
{
    static const double factors[] = {1, 1, 10000, 1000, 0.001};
    const int i = indexOfString(unit, {"\xC2\xB5m", "um", "cm", "mm", "nm"});
    return i > 0 ? factors[i - 1] : 0;
}

const kv::Value* omeChild(const kv::Value& dictionary, std::string_view localName)
{
    if (const kv::Value* v = dictionary.find(localName))
        return v;
    // Writers that prefix the OME namespace ("ome:TiffData") name the same element.
    for (const kv::Entry& e : dictionary.entries()) {
        const std::size_t colon = e.first.rfind(':');
        if (colon != std::string::npos && std::string_view(e.first).substr(colon + 1) == localName)
            return &e.second;
    }
    return nullptr;
}

std::string plainFileName(std::string_view name)
{
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos)
        name.remove_prefix(cut + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return {};
    return std::string(name);
}

kv::Value xmlElementDictionary(const pugi::xml_node& element)
{
    std::string text;
    return convertElement(element, text, 0);
}

// ---------------------------------------------------------------- records

const OMEXMLPixel::Rec* OMEXMLPixel::plane(std::int64_t c, std::int64_t t, std::int64_t z) const
{
    if (!planes.data() || c < 0 || c >= channels() || t < 0 || t >= times() || z < 0 || z >= zPlanes())
        return nullptr;
    return planes.data() + (z * times() + t) * channels() + c;
}

OMEXMLPixel::Rec* OMEXMLPixel::plane(std::int64_t c, std::int64_t t, std::int64_t z)
{
    return const_cast<Rec*>(static_cast<const OMEXMLPixel*>(this)->plane(c, t, z));
}

kv::Value OMEXMLPixel::tiffDataList() const { return asList(omeChild(attributes, "TiffData")); }

std::string OMEXMLPixel::tiffDataFileName(std::int64_t index) const
{
    const kv::Value* entry = omeChild(attributes, "TiffData");
    if (!entry)
        return {};
    if (entry->isArray()) {
        if (index < 0 || std::size_t(index) >= entry->size())
            return {};
        entry = &entry->at(std::size_t(index));
    }
    const kv::Value* uuid = omeChild(*entry, "UUID");
    const std::string* name = uuid ? stringAt(*uuid, "FileName") : nullptr;
    return name ? plainFileName(*name) : std::string();
}

void OMEXMLPixel::setFromElement(OMEXMLPixel& record, const pugi::xml_node& element, const OMEPlaneBound* bound)
{
    record.attributes = xmlElementDictionary(element);
    record.planes = cubeTb<Rec>();
    record.valid = false;
    record.refusedCount.clear();
    const kv::Value& a = record.attributes;
    // Every count is a whole number above 0; a missing SizeZ is one plane.
    std::int64_t C = 0, T = 0, Z = 1;
    for (auto [key, count] : {std::pair{"SizeC", &C}, std::pair{"SizeT", &T}, std::pair{"SizeZ", &Z}}) {
        if (std::string_view(key) == "SizeZ" && !hasAttribute(a, key))
            continue;
        if (!positiveCount(a, key, *count)) {
            const std::string* text = stringAt(a, key);
            record.refusedCount = std::string(key) + "=\"" + (text ? text->substr(0, 40) : std::string()) + "\"";
            return;
        }
    }
    const kv::Value tiffData = record.tiffDataList();

    // The plane cube is sized only when the counts fit the files they describe.
    std::int64_t count = 0, ct = 0;
    if (!multiply(C, T, ct) || !multiply(ct, Z, count))
        return;
    std::int64_t limit = kUnboundedPlaneLimit;
    if (bound && bound->directories) {
        std::set<std::string> files;
        for (std::size_t i = 0; i < tiffData.size(); ++i)
            files.insert(record.tiffDataFileName(std::int64_t(i)));
        if (files.empty())
            files.insert(std::string());
        std::int64_t directories = 0;
        for (const std::string& f : files)
            directories += std::max<std::int64_t>(bound->directories(f), 0);
        if (!multiply(directories, std::max<std::int64_t>(bound->samplesPerDirectory, 1), limit))
            limit = std::numeric_limits<std::int64_t>::max();
        limit = std::min(limit, kUnboundedPlaneLimit * 16);
    }
    if (count > limit)
        return;
    record.planes = cubeTb<Rec>(C, T, Z, true);
    if (count > 0 && !record.planes.data())
        return;
    record.valid = true;
    if (count == 0)
        return;

    // A Channel of several samples (RGB) is one plane in the TiffData and Plane
    // entries: their channel index counts Channel elements, and the plane's
    // record is that of the Channel's first sample.
    std::vector<std::int64_t> firstSample;
    const kv::Value channelList = asList(omeChild(a, "Channel"));
    std::int64_t samples = 0;
    for (std::size_t k = 0; k < channelList.size() && samples <= C; ++k) {
        firstSample.push_back(samples);
        samples += std::max<std::int64_t>(intAttribute(channelList.at(k), "SamplesPerPixel"), 1);
    }
    if (samples != C) {
        firstSample.resize(std::size_t(std::min<std::int64_t>(C, kUnboundedPlaneLimit)));
        for (std::size_t k = 0; k < firstSample.size(); ++k)
            firstSample[k] = std::int64_t(k);
    }
    const std::int64_t planesC = std::int64_t(firstSample.size());
    const auto recordOf = [&](std::int64_t c, std::int64_t t, std::int64_t z) -> Rec* {
        return c >= 0 && c < planesC ? record.plane(firstSample[std::size_t(c)], t, z) : nullptr;
    };
    std::int64_t planeTotal = 0;
    multiply(planesC * T, Z, planeTotal);

    // TiffData: each entry covers PlaneCount planes in the dimension order from
    // its first plane, on consecutive directories from IFD. Without PlaneCount it
    // covers one plane when it names an IFD, else every plane.
    const std::array<int, 3> order = planeOrder(a);
    const std::int64_t sizes[3] = {planesC, T, Z};
    const std::int64_t n0 = sizes[order[0]], n1 = sizes[order[1]];
    // A set that lists far more planes than it has stops being read (a lying file must not hang).
    std::int64_t budget = count * 8 + 1024;
    for (std::size_t i = 0; i < tiffData.size() && budget > 0; ++i) {
        const kv::Value& e = tiffData.at(i);
        std::int64_t first[3] = {intAttribute(e, "FirstC"), intAttribute(e, "FirstT"), intAttribute(e, "FirstZ")};
        if (first[0] < 0 || first[0] >= planesC || first[1] < 0 || first[1] >= T || first[2] < 0 || first[2] >= Z)
            continue;
        const std::int64_t ifd = intAttribute(e, "IFD");
        std::int64_t planeCount = intAttribute(e, "PlaneCount");
        if (planeCount <= 0)
            planeCount = hasAttribute(e, "IFD") ? 1 : planeTotal;
        const std::int64_t start = first[order[0]] + n0 * (first[order[1]] + n1 * first[order[2]]);
        const std::int64_t n = std::min(planeCount, planeTotal - start);
        for (std::int64_t k = 0; k < n && budget > 0; ++k, --budget) {
            std::int64_t rest = start + k;
            std::int64_t at[3];
            at[order[0]] = rest % n0;
            rest /= n0;
            at[order[1]] = rest % n1;
            at[order[2]] = rest / n1;
            Rec* r = recordOf(at[0], at[1], at[2]);
            if (!r || ifd > std::numeric_limits<std::int64_t>::max() - k)
                break;
            *r = Rec{ifd + k, std::int64_t(i), 0, 0, 0};
        }
    }

    // Plane: the time and stage position of each plane; the first Plane that
    // names a unit gives it to the whole image.
    const kv::Value planeList = asList(omeChild(a, "Plane"));
    for (std::size_t i = 0; i < planeList.size(); ++i) {
        const kv::Value& p = planeList.at(i);
        if (Rec* r = recordOf(intAttribute(p, "TheC"), intAttribute(p, "TheT"), intAttribute(p, "TheZ"))) {
            r->deltaT = doubleAttribute(p, "DeltaT");
            r->positionX = doubleAttribute(p, "PositionX");
            r->positionY = doubleAttribute(p, "PositionY");
        }
        for (const char* key : {"DeltaTUnit", "PositionXUnit", "PositionYUnit"})
            if (!record.attributes.contains(key))
                if (const std::string* unit = stringAt(p, key))
                    record.attributes.set(key, *unit);
    }
}

void OMEXMLPixel::applyToImage(const OMEXMLPixel& record, BioImage& image)
{
    const kv::Value& a = record.attributes;
    const auto int32 = [](std::int64_t v) {
        return std::int32_t(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
    };
    const std::int32_t w = int32(intAttribute(a, "SizeX")), h = int32(intAttribute(a, "SizeY"));
    image.setBinning({1, 1});
    image.sensorRect = rectT<int>(0, 0, w, h);
    image.setSubRect(rectT<int>(0, 0, w, h));
    // The image model holds at most maxChannels channels; further ones are not shown.
    image.setChannelCount(std::min<std::int32_t>(int32(intAttribute(a, "SizeC")), BioImage::maxChannels));
    image.setFrameCount(std::max<std::int64_t>(intAttribute(a, "SizeT"), 0));
    if (hasAttribute(a, "SizeZ")) {
        image.planeCount = std::max(int32(intAttribute(a, "SizeZ")), 1);
        image.currentZ = std::clamp<std::int64_t>(image.currentZ, 0, image.planeCount - 1);
    } else {
        image.planeCount = 1;
        image.currentZ = 0;
    }
    // Units as the OME model defines them: micrometres and seconds when not named.
    const auto lengthFactor = [&](const char* unitKey) {
        const std::string* unit = stringAt(a, unitKey);
        return unit ? omeLengthUnitFactorUm(*unit) : 1.0;
    };
    const double sizeX = doubleAttribute(a, "PhysicalSizeX");
    if (sizeX > 0 && lengthFactor("PhysicalSizeXUnit") > 0)
        image.scaleBar.pixelSizeUm = float(sizeX * lengthFactor("PhysicalSizeXUnit"));
    const double sizeZ = doubleAttribute(a, "PhysicalSizeZ");
    if (sizeZ > 0 && lengthFactor("PhysicalSizeZUnit") > 0)
        image.zStepUm = float(sizeZ * lengthFactor("PhysicalSizeZUnit"));
    const double increment = doubleAttribute(a, "TimeIncrement");
    const std::string* timeUnit = stringAt(a, "TimeIncrementUnit");
    const double factor = timeUnit ? omeTimeUnitFactorMs(*timeUnit) : 1000.0;
    if (increment > 0 && factor > 0) {
        const double ms = std::min(increment * factor, double(std::numeric_limits<std::int32_t>::max()));
        image.setFrameIntervalTicks(std::max<std::int64_t>(std::int64_t(ms), 1));
    }
}

int readOMEXMLPixels(refsT<OMEXMLPixel>& records, std::string_view text, const OMEPlaneBound* bound)
{
    records.clear();
    if (text.empty())
        return kStatusError;
    try {
        pugi::xml_document document;
        const pugi::xml_parse_result parsed =
            document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
        if (!parsed)
            return kStatusError;
        const pugi::xpath_node_set nodes = document.select_nodes("//*[local-name()='Pixels']");
        for (const pugi::xpath_node& n : nodes) {
            const pugi::xml_node element = n.node();
            if (element.type() != pugi::node_element)
                continue;
            OMEXMLPixel* record = records.addNew();
            if (!record)
                return kStatusError;
            OMEXMLPixel::setFromElement(*record, element, bound);
        }
    } catch (const std::exception&) {
        records.clear();
        return kStatusError;
    }
    return records.count() > 0 ? kStatusOK : kStatusError;
}
