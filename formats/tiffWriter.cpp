#include "platform/byteOrder.h"
#include "formats/tiffWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>
#include <vector>

#include "containers/quickSort.h"
#include "foundation/Pref.h"
#include "foundation/fileT.h"
#include "foundation/ReplacingFile.h"
#include "formats/tiffPages.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "platform/cancel.h"
#include "platform/url.h"

namespace kv_tiff {

namespace {

void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

} // namespace

bool Entries::add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value)
{
    Entry_* e = addNew();
    if (!e)
        return false;
    e->tag = tag;
    e->type = type;
    e->count = count;
    e->value = value;
    return true;
}

int compareEntries(const Entry_* a, const Entry_* b) { return a->tag < b->tag ? -1 : 1; }

void Entries::sortByTag()
{
    if (count() > 1)
        quickSort(plist.data(), std::uint64_t(count()),
                  [](Entry_* const* a, Entry_* const* b) { return compareEntries(*a, *b); });
}

std::vector<std::uint8_t> Entries::directoryBytes() const
{
    const std::int64_t n = count();
    std::vector<std::uint8_t> d(std::size_t(2 + 12 * n + 4), 0);
    put16(d.data(), std::uint32_t(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const Entry_* e = at(i);
        std::uint8_t* p = d.data() + 2 + 12 * i;
        put16(p, e->tag);
        put16(p + 2, e->type);
        put32(p + 4, e->count);
        put32(p + 8, e->value);
    }
    return d;
}

FrameDate frameDate(const BioImage& img, std::int64_t frame)
{
    FrameDate d;
    const double offset = img.timeOfFrame(frame) / 1000.0;
    const double whole = std::floor(offset);
    // An image without an acquisition time is dated by the time it is written,
    // not by the first second of 1970.
    const std::time_t start = img.exp_time != 0 ? std::time_t(img.exp_time) : std::time(nullptr);
    std::time_t t = start + std::time_t(whole);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::snprintf(d.dateTime, sizeof d.dateTime, "%.4d:%.2d:%.2d %.2d:%.2d:%.2d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const int ms = std::clamp(int((offset - whole) * 1000.0), 0, 999);
    std::snprintf(d.subSec, sizeof d.subSec, "%.3d", ms);
    return d;
}

kvStatus PageWriter::writeHeader()
{
    const std::uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    if (kvStatus st = file_.setPosition(fsFromStart, 0))
        return st;
    if (kvStatus st = file_.write(8, header))
        return st;
    end_ = 8;
    link_ = 4;
    return 0;
}

kvStatus PageWriter::append(const void* bytes, std::int64_t n, std::uint32_t& offset, bool pad)
{
    // Offsets are 32-bit in a classic TIFF file: nothing may start or end beyond 4 GB.
    if (end_ + n + 1 > std::int64_t(UINT32_MAX))
        return errorf("The TIFF file would exceed 4 GB.");
    if (kvStatus st = file_.setPosition(fsFromStart, end_))
        return st;
    offset = std::uint32_t(end_);
    if (n > 0)
        if (kvStatus st = file_.write(n, bytes))
            return st;
    end_ += n;
    if (pad && (n & 1)) {
        const std::uint8_t zero = 0;
        if (kvStatus st = file_.write(1, &zero))
            return st;
        ++end_;
    }
    return 0;
}

std::int64_t PageWriter::reserve(std::int64_t n)
{
    const std::int64_t at = end_;
    end_ += n;
    return at;
}

kvStatus PageWriter::writeAt(std::int64_t offset, const void* bytes, std::int64_t n)
{
    if (offset + n > std::int64_t(UINT32_MAX))
        return errorf("The TIFF file would exceed 4 GB.");
    if (kvStatus st = file_.setPosition(fsFromStart, offset))
        return st;
    return n > 0 ? file_.write(n, bytes) : 0;
}

kvStatus PageWriter::finishPage(Entries& entries)
{
    entries.sortByTag();
    const std::vector<std::uint8_t> d = entries.directoryBytes();
    std::uint32_t at = 0;
    if (kvStatus st = append(d.data(), std::int64_t(d.size()), at))
        return st;
    std::uint8_t link[4];
    put32(link, at);
    if (kvStatus st = file_.setPosition(fsFromStart, link_))
        return st;
    if (kvStatus st = file_.write(4, link))
        return st;
    link_ = std::int64_t(at) + std::int64_t(d.size()) - 4;
    return 0;
}

int tiffFormatOfName(const std::string& name)
{
    static const char* const names[] = {"native", "gray 8", "index 8", "gray 16", "color 8", "color 16",
                                        "gray 32 float"};
    for (int i = 0; i < 7; ++i)
        if (name == names[i])
            return i;
    return -1;
}

} // namespace kv_tiff

using kv_tiff::Entries;
using kv_tiff::PageWriter;

namespace tiffpages {

bool exportActiveRoiPref()
{
    Pref pref(kv::Value("BioImageExportPref"));
    return pref.value().get("activeROI").boolValue();
}

std::optional<rectT<int>> activeRoiRect(BioImage& img)
{
    auto* seq = dynamic_cast<SeqImage*>(&img);
    if (!seq || seq->roiSet.activeRoi < 0 || !exportActiveRoiPref())
        return std::nullopt;
    std::optional<rectT<int>> r = seq->roiBounds(seq->roiSet.activeRoi, img.currentFrame);
    if (!r || r->s.x == 0 || r->s.y == 0)
        return std::nullopt;
    // The ROI is kept in binned pixels already; only its part inside the frame is written.
    rectT<int> frame = img.subRect(0);
    const int x0 = std::max(std::min(r->o.x, r->o.x + r->s.x), frame.o.x);
    const int y0 = std::max(std::min(r->o.y, r->o.y + r->s.y), frame.o.y);
    const int x1 = std::min(std::max(r->o.x, r->o.x + r->s.x), frame.o.x + std::abs(frame.s.x));
    const int y1 = std::min(std::max(r->o.y, r->o.y + r->s.y), frame.o.y + std::abs(frame.s.y));
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return rectT<int>(x0, y0, x1 - x0, y1 - y0);
}

Region frameRegion(BioImage& img, bool allowRoi)
{
    const rectT<int> frame = img.subRect(0);
    Region g;
    g.stride = std::abs(frame.s.x);
    g.frameHeight = std::abs(frame.s.y);
    g.width = g.stride;
    g.height = g.frameHeight;
    if (allowRoi)
        if (std::optional<rectT<int>> r = activeRoiRect(img)) {
            g.x = r->o.x - frame.o.x;
            g.y = r->o.y - frame.o.y;
            g.width = r->s.x;
            g.height = r->s.y;
        }
    return g;
}

kvStatus checkSize(std::int64_t width, std::int64_t height)
{
    // The reader refuses larger pages, so the writer makes none.
    if (width < 1 || height < 1 || width > 32767 || height > 32767)
        return errorf("image size is too large.");
    return 0;
}

bool combinesPlanes(BioImage& img, std::int64_t /*frame*/, bool modification)
{
    // Decided for the whole image, so that every page of an export has one sample type.
    return modification && img.averageCount > 1;
}

kvStatus addDateEntries(PageWriter& w, Entries& e, const BioImage& img, std::int64_t frame)
{
    const kv_tiff::FrameDate d = kv_tiff::frameDate(img, frame);
    std::uint32_t at = 0;
    if (kvStatus st = w.append(d.dateTime, 20, at))
        return st;
    e.add(306, 2, 20, at);
    if (kvStatus st = w.append(d.dateTime, 20, at))
        return st;
    e.add(36867, 2, 20, at);
    // An ASCII value of up to 4 bytes is stored inline, its bytes in file order.
    std::uint8_t b[4];
    std::memcpy(b, d.subSec, 4);
    e.add(37521, 2, 4, std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                           std::uint32_t(b[3]) << 24);
    return 0;
}

kvStatus addColorMap(PageWriter& w, Entries& e, ColorLut& lut)
{
    std::uint8_t map[1536];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) {
            const ColorLut::Entry rgb = lut.rgbU16(i);
            const std::uint16_t v = c == 0 ? rgb.x : (c == 1 ? rgb.y : rgb.z);
            map[2 * (c * 256 + i)] = std::uint8_t(v);
            map[2 * (c * 256 + i) + 1] = std::uint8_t(v >> 8);
        }
    std::uint32_t at = 0;
    if (kvStatus st = w.append(map, sizeof map, at))
        return st;
    e.add(320, 3, 768, at);
    return 0;
}

kvStatus addResolution(PageWriter& w, Entries& e, const BioImage& img, ResolutionUnit unit)
{
    const float pixelSize = img.scaleBar.pixelSizeUm;
    if (!(pixelSize > 0))
        return 0;
    // Pixels per centimetre, or per micrometre where an ImageJ description names
    // the unit (ImageJ takes the resolution in the description's unit), as a
    // RATIONAL: the denominator is the largest power of ten up to a million
    // that keeps the numerator within 32 bits.
    const double perUnit = (unit == ResolutionUnit::centimetre ? 10000.0 : 1.0) / double(pixelSize);
    std::uint32_t denominator = 1000000;
    while (denominator > 1 && perUnit * denominator > 4.0e9)
        denominator /= 10;
    std::uint32_t numerator = std::uint32_t(std::llround(std::min(perUnit * denominator, 4.0e9)));
    const std::uint32_t common = std::gcd(numerator, denominator);
    if (common > 1) {
        numerator /= common;
        denominator /= common;
    }
    std::uint8_t r[8];
    kv_tiff::put32le(r, numerator);
    kv_tiff::put32le(r + 4, denominator);
    std::uint32_t at = 0;
    if (kvStatus st = w.append(r, 8, at))
        return st;
    e.add(282, 5, 1, at);
    if (kvStatus st = w.append(r, 8, at))
        return st;
    e.add(283, 5, 1, at);
    e.add(296, 3, 1, unit == ResolutionUnit::centimetre ? 3 : 1);
    return 0;
}

} // namespace tiffpages

namespace kv_tiff {
void put32le(std::uint8_t* p, std::uint32_t v) { put32(p, v); }
} // namespace kv_tiff

// ---------------------------------------------------------------- conversions

namespace {

using tiffpages::Region;
using tiffpages::Source;

template <class T>
inline T sampleAt(const T* p, const Region& g, std::int64_t row, std::int64_t col)
{
    return p[(g.y + row) * g.stride + g.x + col];
}

template <class F>
void forEachValue(const Source& s, const Region& g, F&& f)
{
    visitPixels(s.type, s.pixels, [&](auto* p) {
        std::int64_t k = 0;
        for (std::int64_t r = 0; r < g.height; ++r)
            for (std::int64_t c = 0; c < g.width; ++c, ++k)
                f(k, sampleAt(p, g, r, c));
    });
}

void toGray8(const Source& s, const Region& g, const DisplayRangeRecord& range, std::uint8_t* out)
{
    const bool inv = range.inverted;
    auto finish = [inv](std::int64_t v) {
        v = std::clamp<std::int64_t>(v, 0, 255);
        return std::uint8_t(inv ? 255 - v : v);
    };
    if (s.type == 6) {
        const double lo = range.dispMin, hi = range.dispMax;
        forEachValue(s, g, [&](std::int64_t k, auto v) {
            const double d = hi == lo ? 0.0 : (double(v) - lo) * 255.0 / (hi - lo);
            out[k] = finish(std::int64_t(std::clamp(d, -1.0, 256.0)));
        });
        return;
    }
    const std::int64_t lo = std::int64_t(range.dispMin);
    std::int64_t hi = std::int64_t(range.dispMax);
    if (hi == lo)
        hi = lo + 1;
    forEachValue(s, g, [&](std::int64_t k, auto v) { out[k] = finish((std::int64_t(v) - lo) * 255 / (hi - lo)); });
}

void toGray16(const Source& s, const Region& g, const DisplayRangeRecord& range, std::uint16_t* out)
{
    switch (s.type) {
    case 1: forEachValue(s, g, [&](std::int64_t k, auto v) { out[k] = std::uint16_t(v); }); break;
    case 7: forEachValue(s, g, [&](std::int64_t k, auto v) { out[k] = std::uint16_t(int(v) + 128); }); break;
    case 2:
    case 3:
    case 4:
    case 5: forEachValue(s, g, [&](std::int64_t k, auto v) { out[k] = std::uint16_t(v); }); break;
    case 6: {
        const double lo = range.dispMin, hi = range.dispMax;
        const bool inv = range.inverted;
        forEachValue(s, g, [&](std::int64_t k, auto v) {
            double d = hi == lo ? 0.0 : 65535.0 * (double(v) - lo) / (hi - lo);
            if (inv)
                d = 65535.0 - d;
            out[k] = std::uint16_t(std::clamp(d, 0.0, 65535.0));
        });
        break;
    }
    default: break;  // 32-bit integers have no 16-bit form: the page keeps zeros
    }
}

void toFloat(const Source& s, const Region& g, float* out)
{
    forEachValue(s, g, [&](std::int64_t k, auto v) { out[k] = float(v); });
}

void copyNative(const Source& s, const Region& g, int bytes, std::uint8_t* out)
{
    const auto* p = static_cast<const std::uint8_t*>(s.pixels);
    for (std::int64_t r = 0; r < g.height; ++r)
        std::memcpy(out + r * g.width * bytes, p + ((g.y + r) * g.stride + g.x) * bytes, std::size_t(g.width * bytes));
}

// One channel of a colour page, mapped to 0 .. 255 from its own display range
// (no inversion), 0 when the range is empty.
void colorChannel8(const Source& s, const Region& g, const DisplayRangeRecord& range, bool collapsed8, int at,
                   std::uint8_t* out)
{
    if (s.type == 1 || s.type == 7) {
        forEachValue(s, g, [&](std::int64_t k, auto v) { out[3 * k + at] = std::uint8_t(v); });
    } else if (collapsed8) {
        forEachValue(s, g, [&](std::int64_t k, auto v) {
            out[3 * k + at] = std::uint8_t(std::clamp(double(v), 0.0, 255.0));
        });
    } else {
        const double lo = range.dispMin, hi = range.dispMax;
        forEachValue(s, g, [&](std::int64_t k, auto v) {
            const double d = hi == lo ? 0.0 : (double(v) - lo) * 255.0 / (hi - lo);
            out[3 * k + at] = std::uint8_t(std::clamp(d, 0.0, 255.0));
        });
    }
}

void colorChannel16(const Source& s, const Region& g, int at, std::uint16_t* out)
{
    forEachValue(s, g, [&](std::int64_t k, auto v) {
        out[3 * k + at] = std::uint16_t(std::clamp<double>(double(std::int64_t(v)), 0.0, 65535.0));
    });
}

} // namespace

// ---------------------------------------------------------------- pages

namespace tiffpages {

kvStatus framePlane(BioImage& img, std::int64_t frame, int channel, bool computed, bool modification,
                    heapT<float>& floats, Source& s)
{
    if (computed) {
        const void* p = nullptr;
        int type = 6;
        if (int st = img.valueInDisplayMode(img.displayMode(), frame, 0, channel, &p, floats, &type, modification))
            return st;
        s.pixels = p;
        s.type = type;
    } else if (combinesPlanes(img, frame, modification)) {
        if (int st = img.copyFramePixels(0, frame, img.averageCountAt(frame), floats, channel))
            return st;
        s.pixels = floats.data();
        s.type = 6;
    } else {
        s.pixels = modification ? img.correctedFramePixels(frame, channel, 0, -1) : img.frameData(frame, channel, 0, -1);
        s.type = img.pixelType_();
    }
    return s.pixels ? 0 : kStatusError;
}

} // namespace tiffpages

namespace {

struct PageSpec {
    int format = 0;
    int bytesPerPixel = 1;
    bool rgb = false;
    bool isFloat = false;
    bool isSigned = false;
};

} // namespace

namespace tiffpages {

// The rendered colour page: the window's picture when it has one of the
// region's size, else the rendered frame through the channel's colour table.
void renderedColor(BioImage& img, std::int64_t frame, const Region& g, std::uint8_t* out)
{
    kv::host::ImageRef pic = img.makeImage(nullptr);
    if (pic && pic->width >= g.width && pic->height >= g.height) {
        for (std::int64_t r = 0; r < g.height; ++r)
            for (std::int64_t c = 0; c < g.width; ++c) {
                const std::uint8_t* p = pic->rgba.data() + 4 * (r * pic->width + c);
                std::memcpy(out + 3 * (r * g.width + c), p, 3);
            }
        return;
    }
    Source s;
    heapT<float> floats;
    if (tiffpages::framePlane(img, frame, 0, false, false, floats, s) != 0)
        return;
    std::vector<std::uint8_t> gray(std::size_t(g.width * g.height));
    DisplayRangeRecord* range = img.displayRangeRecord(0);
    DisplayRangeRecord fallback;
    toGray8(s, g, range ? *range : fallback, gray.data());
    ColorLutRef lut = ColorLut::lutOfIndex(range ? range->lutIndex : ColorLut::defaultIndex, &img.ownLuts);
    for (std::size_t k = 0; k < gray.size(); ++k) {
        ColorLut::Entry e = lut ? lut->rgbU16(gray[k]) : ColorLut::Entry{std::uint16_t(gray[k] * 257),
                                                                          std::uint16_t(gray[k] * 257),
                                                                          std::uint16_t(gray[k] * 257)};
        out[3 * k] = std::uint8_t(e.x >> 8);
        out[3 * k + 1] = std::uint8_t(e.y >> 8);
        out[3 * k + 2] = std::uint8_t(e.z >> 8);
    }
}

ShownPlace::ShownPlace(BioImage& img) : img_(img), frame_(img.currentFrame), z_(img.currentZ) {}

ShownPlace::~ShownPlace()
{
    img_.setCurrentFrame(frame_, false);
    img_.setCurrentZ(z_, false);
    // The picture is drawn again from the kept frame and plane: an export that
    // drew others leaves none of them on the screen.
    if (img_.hasController() && img_.databuf_valid)
        img_.renderFrame(frame_);
    img_.needsRender = 1;
    if (img_.hasController())
        img_.setNeedsDisplayInRect(nullptr);
}

} // namespace tiffpages

int writeTiffFile(BioImage& img, int channel, bool computed, fileT& target, int format, std::int64_t firstFrame,
                  std::int64_t lastFrame, int segmentCount, std::uint32_t creator, bool rgbFromChannelData,
                  bool modification, bool allPlanes)
{
    if (format < 0 || format > 6)
        return kStatusNotSupported;
    const int typeBytes = bytesPerPixelOfType(img.pixelType_());
    static const int formatBytes[7] = {0, 1, 1, 2, 3, 6, 4};
    PageSpec spec;
    spec.format = format;
    spec.bytesPerPixel = format == 0 ? typeBytes : formatBytes[format];
    spec.rgb = format == 4 || format == 5;
    const bool channelColor = format == 4 && rgbFromChannelData && img.wavelengthCount >= 3;

    ReplacingFile out;
    if (kvStatus st = out.open(target))
        return int(st);
    PageWriter w(out.fork());
    if (kvStatus st = w.writeHeader())
        return int(out.failed(st));

    ColorLutRef lut;
    if (format == 2) {
        DisplayRangeRecord* r = img.displayRangeRecord(channel);
        lut = ColorLut::lutOfIndex(r ? r->lutIndex : ColorLut::defaultIndex, &img.ownLuts);
    }

    // Every plane of a written frame is a page of its own, in plane order
    // inside frame order; the window's frame and plane are given back after.
    const std::int64_t planes = allPlanes ? std::max<std::int64_t>(1, img.planeCount) : 1;
    tiffpages::ShownPlace shown(img);
    const int segments = std::max(1, segmentCount);
    int written = 0;
    kvStatus status = 0;
    heapT<std::uint8_t> buffer;
    heapT<float> floats;
    for (int s = 0; s < segments && status == 0; ++s) {
        if (s > 0 && img.stepElement(1) != 0)
            break;
        ++written;
        Region g = tiffpages::frameRegion(img, true);
        if (format == 4 && !channelColor) {
            const windowRect r = img.frameToSave();
            if (r.s.x >= 1 && r.s.y >= 1 && img.hasController()) {
                g.width = std::int64_t(r.s.x);
                g.height = std::int64_t(r.s.y);
            }
        }
        if ((status = tiffpages::checkSize(g.width, g.height)) != 0)
            break;
        const bool cut = g.isCut();
        const std::int64_t first = segmentCount >= 1 ? 0 : std::max<std::int64_t>(firstFrame, 0);
        const std::int64_t last = segmentCount >= 1 ? img.frameCount() - 1 : std::min(lastFrame, img.frameCount() - 1);
        const std::int64_t pageBytes = g.width * g.height * spec.bytesPerPixel;
        if (buffer.count() < pageBytes)
            if (std::int64_t st = buffer.allocate(pageBytes, true)) {
                status = st;
                break;
            }
        for (std::int64_t k = first * planes; k < (last + 1) * planes && status == 0; ++k) {
            const std::int64_t f = k / planes;
            if (kv::cancelRequested()) {
                status = kStatusCancelled;
                break;
            }
            if (planes > 1)
                img.setCurrentZ(k % planes, false);
            if (channel > 0 && img.frameComponents(f) <= channel)
                continue;  // a special frame stores only its first channel
            const bool collapsed = !computed && tiffpages::combinesPlanes(img, f, modification);
            Source src;
            const std::uint8_t* pixels = buffer.data();
            spec.isFloat = false;
            spec.isSigned = false;
            if (spec.rgb) {
                std::memset(buffer.data(), 0, std::size_t(pageBytes));
                if (format == 4 && !channelColor) {
                    // The window's picture is of the frame and plane it last drew: this one is drawn first.
                    if (img.hasController() && img.databuf_valid) {
                        img.setCurrentFrame(f, false);
                        img.renderFrame(f);
                    }
                    tiffpages::renderedColor(img, f, g, buffer.data());
                } else if (img.wavelengthCount >= 3) {
                    for (int c = 0; c < 3 && status == 0; ++c) {
                        Source cs;
                        if ((status = tiffpages::framePlane(img, f, c, false, modification, floats, cs)) != 0)
                            break;
                        DisplayRangeRecord* range = img.displayRangeRecord(c);
                        DisplayRangeRecord fallback;
                        if (format == 4)
                            colorChannel8(cs, g, range ? *range : fallback, collapsed && typeBytes == 1, c,
                                          buffer.data());
                        else
                            colorChannel16(cs, g, c, reinterpret_cast<std::uint16_t*>(buffer.data()));
                    }
                } else if (format == 5) {
                    // Fewer than three channels: the channel's grey 16-bit values in all three components.
                    if ((status = tiffpages::framePlane(img, f, channel, computed, modification, floats, src)) != 0)
                        break;
                    DisplayRangeRecord* range = img.displayRangeRecord(channel);
                    DisplayRangeRecord fallback;
                    std::vector<std::uint16_t> gray(std::size_t(g.width * g.height));
                    toGray16(src, g, range ? *range : fallback, gray.data());
                    auto* rgb16 = reinterpret_cast<std::uint16_t*>(buffer.data());
                    for (std::size_t i = 0; i < gray.size(); ++i)
                        rgb16[3 * i] = rgb16[3 * i + 1] = rgb16[3 * i + 2] = gray[i];
                }
            } else {
                if ((status = tiffpages::framePlane(img, f, channel, computed, modification, floats, src)) != 0)
                    break;
                DisplayRangeRecord* range = img.displayRangeRecord(channel);
                DisplayRangeRecord fallback;
                const DisplayRangeRecord& rr = range ? *range : fallback;
                const int srcBytes = bytesPerPixelOfType(src.type);
                if (spec.bytesPerPixel == 1 && !(format == 0 && srcBytes == 1)) {
                    toGray8(src, g, rr, buffer.data());
                } else if (spec.bytesPerPixel == 2 && !(format == 0 && srcBytes == 2)) {
                    toGray16(src, g, rr, reinterpret_cast<std::uint16_t*>(buffer.data()));
                } else if (spec.bytesPerPixel == 4 && src.type == 6 && !cut) {
                    pixels = static_cast<const std::uint8_t*>(src.pixels);  // float frames as they are
                    spec.isFloat = true;
                } else if (spec.bytesPerPixel == 4 && (format == 6 || src.type == 6 || cut)) {
                    toFloat(src, g, reinterpret_cast<float*>(buffer.data()));
                    spec.isFloat = true;
                } else if (!cut) {
                    pixels = static_cast<const std::uint8_t*>(src.pixels);  // straight from image memory
                    spec.isSigned = src.type == 3 || src.type == 7 || src.type == 8;
                } else {
                    copyNative(src, g, spec.bytesPerPixel, buffer.data());
                    spec.isSigned = src.type == 3 || src.type == 7 || src.type == 8;
                }
            }
            if (status)
                break;

            Entries e;
            e.add(259, 3, 1, 1);
            e.add(256, 3, 1, std::uint32_t(g.width));
            e.add(257, 3, 1, std::uint32_t(g.height));
            if ((status = tiffpages::addDateEntries(w, e, img, f)) != 0)
                break;
            if (!spec.rgb) {
                e.add(277, 3, 1, 1);
                e.add(258, 3, 1, std::uint32_t(8 * spec.bytesPerPixel));
                if (lut && spec.bytesPerPixel == 1) {
                    if ((status = tiffpages::addColorMap(w, e, *lut)) != 0)
                        break;
                    e.add(262, 3, 1, 3);
                } else {
                    e.add(262, 3, 1, 1);
                }
                if (spec.isFloat)
                    e.add(339, 3, 1, 3);
                else if (spec.isSigned)
                    e.add(339, 3, 1, 2);
            } else {
                const std::uint32_t bits = format == 4 ? 8 : 16;
                std::uint8_t triple[6];
                for (int i = 0; i < 3; ++i) {
                    triple[2 * i] = std::uint8_t(bits);
                    triple[2 * i + 1] = 0;
                }
                std::uint32_t at = 0;
                if ((status = w.append(triple, 6, at)) != 0)
                    break;
                e.add(277, 3, 1, 3);
                e.add(258, 3, 3, at);
                e.add(262, 3, 1, 2);
            }
            if ((status = tiffpages::addResolution(w, e, img, tiffpages::ResolutionUnit::centimetre)) != 0)
                break;
            std::uint32_t at = 0;
            if ((status = w.append(pixels, pageBytes, at, true)) != 0)
                break;
            e.add(273, 4, 1, at);
            e.add(279, 4, 1, std::uint32_t(pageBytes));
            status = w.finishPage(e);
        }
    }
    if (written > 1)
        img.reloadFromFile(1, 1 - written, 1, 0);
    if (status != 0)
        return int(out.failed(status));  // the temporary file is removed; the target stays as it was
    return int(out.commit(creator, kv::fourCharCode("TIFF")));
}

namespace {

// The format a TIFF export writes: "native" of an image shown in colour from
// more than two channels is its colour format.
int exportedTiffFormat(const BioImage& img, int format)
{
    if (format == 0 && img.displayMode() == 8 && img.wavelengthCount > 2) {
        const int bytes = img.bytesPerPixel();
        return bytes == 1 ? 4 : (bytes == 2 ? 5 : 0);
    }
    return format;
}

} // namespace

std::vector<std::string> tiffChannelFilePaths(const BioImage& img, const std::string& path, int format)
{
    std::vector<std::string> paths;
    format = exportedTiffFormat(img, format);
    if (BioImage::isComputedDisplayMode(img.displayMode(), false) || format == 4 || format == 5)
        return paths;
    const std::string base = kv::deletingPathExtensionOf(kv::lastPathComponent(path));
    const std::string folder = kv::deletingLastPathComponent(path);
    for (int k = 2; k <= img.wavelengthCount; ++k)
        paths.push_back(kv::appendingPathComponent(folder, stringf("%@_F%d.tif", base, k)));
    return paths;
}

std::vector<std::string> exportTiff(BioImage& img, fileT& target, int format, std::int64_t firstFrame,
                                    std::int64_t lastFrame, int segmentCount, std::uint32_t creator,
                                    bool rgbFromChannelData, bool modification, int* status, bool allPlanes)
{
    std::vector<std::string> names;
    int ignored = 0;
    int& st = status ? *status : ignored;
    st = 0;
    const bool computed = BioImage::isComputedDisplayMode(img.displayMode(), false);
    format = exportedTiffFormat(img, format);
    if ((st = writeTiffFile(img, 0, computed, target, format, firstFrame, lastFrame, segmentCount, creator,
                            rgbFromChannelData, modification, allPlanes)) != 0)
        return names;
    names.push_back(target.name());
    const std::string path = target.pathString('/').value_or(std::string());
    int k = 1;
    for (const std::string& channelPath : tiffChannelFilePaths(img, path, format)) {
        fileT other(kv::fileUrl(channelPath));
        if ((st = writeTiffFile(img, k++, false, other, format, firstFrame, lastFrame, segmentCount, creator,
                                rgbFromChannelData, modification, allPlanes)) != 0)
            break;
        names.push_back(kv::lastPathComponent(channelPath));
    }
    return names;
}

namespace {

// A frame as TIFF for outside programs (the Cellpose run): the paths written.
bool installFrameTiffExport()
{
    SeqImage::exportFrameTiff() = [](BioImage& img, const std::string& path, std::int64_t frame) {
        fileT target(kv::fileUrl(path));
        const std::string folder = kv::deletingLastPathComponent(path);
        std::vector<std::string> paths;
        // The plane the window shows: the outside program finds outlines in one picture.
        for (const std::string& name : exportTiff(img, target, 0, frame, frame, 1, kv::fourCharCode("keLv"), false,
                                                  false, nullptr, false))
            paths.push_back(kv::appendingPathComponent(folder, name));
        return paths;
    };
    return true;
}

} // namespace

bool kdFrameTiffExportInstalled = installFrameTiffExport();
