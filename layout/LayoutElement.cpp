/*
 * Reads and writes the binary records of layout elements and holds the geometry, hit testing,
 * drawing and stacking order that the element kinds share. A record goes out through flatten,
 * which puts the common fields around whatever flattenRest adds, and comes back through
 * deflattenLayoutElement, which takes the same fields in the same order from a LayoutReader; a
 * change to one side needs the same change on the other. The reader's failure is sticky, so a
 * caller may read several fields and ask ok() once afterwards. Geometry keeps destRect unturned
 * and applies rotationDeg about its centre only when corners, hits or drawing are needed.
 */
#include "layout/LayoutElement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/Huffman16.h"
#include "containers/geometry.h"
#include "layout/LayoutDocument.h"
#include "foundation/windowT.h"
#include "layout/LayoutHost.h"
#include "platform/keyed_archive.h"

namespace {

std::int64_t systemTime()
{
    return std::int64_t(std::time(nullptr));
}

// The largest archive a coded block may claim: what its code words can hold at
// one bit per 16-bit value, and never more than 1 GiB.
bool plausibleCodedLength(std::int64_t archiveLength, std::int64_t blockBytes)
{
    // The 8 bytes taken off are the length field that heads the block. A block of 108 bytes may
    // thus claim at most 32 * 100 + 2 = 3202 bytes; a greater claim is refused before
    // codedArchivedObject allocates a buffer for it.
    return archiveLength >= 0 && archiveLength <= (1LL << 30) && archiveLength <= 32 * (blockBytes - 8) + 2;
}

// Keeps one coder state per thread, shared by encoding and decoding, so that it is not built anew
// for each object and two threads never work in the same one.
Huffman16::State& coder()
{
    thread_local Huffman16::State s;
    return s;
}

} // namespace

// The clock is a replaceable function pointer: both the writtenTime of a new element and the
// lab-note grace period go through it, so they stay comparable when another clock is put in.
std::int64_t (*LayoutElement::currentTime)() = systemTime;

// ---------------------------------------------------------------- reader

bool LayoutReader::skip(std::int64_t n)
{
    // The count is compared with what is left before the pointer moves, so a huge or negative
    // length cannot carry it out of the data. A failure also jumps to the end, which makes the
    // reads after it fail too.
    if (n < 0 || n > left()) {
        p_ = end_;
        ok_ = false;
        return false;
    }
    p_ += n;
    return true;
}

// Copies n bytes out and steps past them. When too few are left, the output is zeroed, so the
// number readers below never work on uninitialised memory.
bool LayoutReader::bytes(void* out, std::int64_t n)
{
    if (n < 0 || n > left()) {
        p_ = end_;
        ok_ = false;
        if (out && n > 0)
            std::memset(out, 0, std::size_t(n));
        return false;
    }
    if (n > 0)
        std::memcpy(out, p_, std::size_t(n));
    p_ += n;
    return true;
}

// Puts the number together low byte first, whatever the byte order of the machine. The 0 of a
// failed read looks like a stored 0; only ok() tells them apart.
std::int32_t LayoutReader::int32()
{
    std::uint8_t b[4];
    if (!bytes(b, 4))
        return 0;
    return std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                        std::uint32_t(b[3]) << 24);
}

std::int64_t LayoutReader::int64()
{
    std::uint8_t b[8];
    if (!bytes(b, 8))
        return 0;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[i];
    return std::int64_t(v);
}

// Takes the stored bit pattern as it is, so NaN and infinity can come out of a record; a caller
// that computes with the value has to check it.
float LayoutReader::float32()
{
    const std::uint32_t u = std::uint32_t(int32());
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

double LayoutReader::float64()
{
    const std::uint64_t u = std::uint64_t(int64());
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

std::uint8_t LayoutReader::byte()
{
    std::uint8_t b = 0;
    bytes(&b, 1);
    return b;
}

// Reads a length and then that many bytes of archive. A length of 0 or less means no object and is
// not a failure, while a length beyond the data fails the reader.
kv::Value LayoutReader::archivedObject()
{
    const std::int32_t n = int32();
    if (n <= 0 || !ok_)
        return {};
    if (n > left()) {
        skip(n);
        return {};
    }
    kv::Value v;
    const std::uint8_t* at = p_;
    // Stepping over the object before decoding it keeps the following fields in place: an archive
    // that cannot be decoded gives null, and the rest of the record is still read.
    skip(n);
    if (kv::archive::decode(at, std::size_t(n), v) != 0)
        return {};
    return v;
}

// Reads what flattenArchivedObject writes with coded set: a mode word, then for mode 1 a Huffman
// block, for other modes a plain archived object. When raw is given, it receives the stored bytes
// from the mode word on, even if their content could not be decoded, but not when the block's size
// is refused.
kv::Value LayoutReader::codedArchivedObject(std::vector<std::uint8_t>* raw)
{
    const std::uint8_t* start = p_;
    const std::int32_t mode = int32();
    kv::Value v;
    if (mode != 1) {
        v = archivedObject();
    } else {
        const std::int32_t s = int32();
        if (s < 8 || s > left()) {
            // A negative size is turned into one byte more than is left, so that skip is sure to
            // fail the reader. A size from 0 to 7 is too small for the length field; the block is
            // passed over if the data holds it, and the object is null.
            skip(s < 0 ? left() + 1 : s);
            return {};
        }
        const std::uint8_t* block = p_;
        skip(s);
        LayoutReader b(block, block + s);
        const std::int64_t length = b.int64();
        if (plausibleCodedLength(length, s)) {
            // The coder works on 16-bit values, so an odd archive was padded with one byte when
            // written. An archive of 5 bytes is decoded as 6 and cut back to 5 below.
            const std::int64_t even = (length + 1) & ~std::int64_t(1);
            std::vector<std::uint8_t> out(static_cast<std::size_t>(even));
            // The code words are copied out because the block may start at any address in the
            // record, while the decoder takes a pointer to 16-bit values.
            std::vector<std::uint16_t> words(std::size_t((s - 8) / 2));
            if (!words.empty())
                std::memcpy(words.data(), block + 8, words.size() * 2);
            if (Huffman16::decode(coder(), words.data(), std::int64_t(words.size() * 2), even, out.data()) == 0) {
                out.resize(std::size_t(length));
                if (kv::archive::decode(out.data(), out.size(), v) != 0)
                    v = kv::Value();
            }
        }
    }
    if (raw && ok_)
        raw->assign(start, p_);
    return v;
}

// ---------------------------------------------------------------- archive fields

void appendInt32(flatHeapT& b, std::int32_t v)
{
    // Low byte first, as LayoutReader::int32 expects it.
    std::uint8_t w[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    packBufferAppend(b, 4, w);
}

void appendInt64(flatHeapT& b, std::int64_t v)
{
    std::uint8_t w[8];
    for (int i = 0; i < 8; ++i)
        w[i] = std::uint8_t(std::uint64_t(v) >> (8 * i));
    packBufferAppend(b, 8, w);
}

void appendFloat32(flatHeapT& b, float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    appendInt32(b, std::int32_t(u));
}

void appendFloat64(flatHeapT& b, double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    appendInt64(b, std::int64_t(u));
}

namespace {

void appendByte(flatHeapT& b, std::uint8_t v)
{
    packBufferAppend(b, 1, &v);
}

} // namespace

// Writes an object as a length and its archive, with a mode word in front when coded is set. The
// reading side has to match: codedArchivedObject for coded, archivedObject for plain. A null
// object, or one that cannot be encoded, becomes length 0 and reads back as null.
int flattenArchivedObject(flatHeapT& buffer, const kv::Value& object, bool coded)
{
    kv::Bytes archive;
    if (!object.isNull() && kv::archive::encode(object, archive) != 0)
        archive.clear();
    if (coded && !archive.empty()) {
        kv::Bytes even = archive;
        if (even.size() % 2)
            even.push_back(0);
        listT<unsigned short> words(0, std::int64_t(even.size() / 8 + 16));
        if (Huffman16::encode(coder(), even.data(), std::int64_t(even.size()), &words) == 0) {
            const std::int64_t block = 2 * words.count() + 8;
            // The coded form is used only when it saves space, its 8-byte length included. An
            // archive of 1000 bytes that codes into 400 words makes a block of 808 and is written
            // coded; with 500 words the block would be 1008, and the archive is written plain
            // under mode 0.
            if (block < std::int64_t(archive.size())) {
                appendInt32(buffer, 1);
                appendInt32(buffer, std::int32_t(block));
                appendInt64(buffer, std::int64_t(archive.size()));
                return packBufferAppend(buffer, words.count() * 2, words.data());
            }
        }
    }
    if (coded)
        appendInt32(buffer, 0);
    appendInt32(buffer, std::int32_t(archive.size()));
    return packBufferAppend(buffer, std::int64_t(archive.size()), archive.data());
}

std::string layoutRectString(const LayoutRect& r)
{
    // 17 significant digits bring each double back exactly. A number takes at most 24 characters,
    // so four of them with the 12 of punctuation fit well within the buffer.
    char b[160];
    std::snprintf(b, sizeof b, "{{%.17g, %.17g}, {%.17g, %.17g}}", r.x, r.y, r.width, r.height);
    return b;
}

// Picks the first four numbers out of the text and ignores what stands between them, so "{{10,
// 20}, {300, 40}}" gives x 10, y 20, width 300, height 40. Fewer than four numbers give an empty
// rectangle.
LayoutRect layoutRectFromString(const std::string& s)
{
    double v[4] = {};
    int n = 0;
    const char* p = s.c_str();
    while (*p && n < 4) {
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
            char* end = nullptr;
            const double d = std::strtod(p, &end);
            // A sign or a point with no number behind it is passed over; without this step the
            // loop would stay on it forever.
            if (end == p) {
                ++p;
                continue;
            }
            // A number too large for a double reads as infinity and becomes 0, so no coordinate
            // from a text is infinite.
            v[n++] = std::isfinite(d) ? d : 0;
            p = end;
        } else {
            ++p;
        }
    }
    if (n < 4)
        return {};
    return {v[0], v[1], v[2], v[3]};
}

// Stores the pixels uncompressed, four bytes each, with the size in pixels and in points, for
// pictureFromArchive to read. The picture's PDF, if it has one, is not among the stored keys.
kv::Value archivedPicture(const LayoutImage& image)
{
    if (!image || image->empty())
        return {};
    return kv::Value::dictionaryOf({{"width", image->width},
                                    {"height", image->height},
                                    {"pointWidth", image->pointWidth},
                                    {"pointHeight", image->pointHeight},
                                    {"rgba", kv::Value(kv::Bytes(image->rgba))}});
}

namespace {

// The TIFF representation inside a platform image archive.
const kv::Bytes* tiffInside(const kv::Value& v, int depth = 0)
{
    // Bounds the recursion, since the nesting comes from the file's data. The search goes depth
    // first, and the first match is taken.
    if (depth > 32)
        return nullptr;
    if (const kv::Bytes* d = v.asData()) {
        // A TIFF begins with its byte order, "II" or "MM", and the number 42 in that order: the 42
        // is the third byte for little-endian files and the fourth for big-endian ones.
        if (d->size() > 8 && (((*d)[0] == 'I' && (*d)[1] == 'I' && (*d)[2] == 42) ||
                              ((*d)[0] == 'M' && (*d)[1] == 'M' && (*d)[3] == 42)))
            return d;
        return nullptr;
    }
    if (const kv::Opaque* o = v.asOpaque()) {
        for (const kv::Value& x : o->objects)
            if (const kv::Bytes* d = tiffInside(x, depth + 1))
                return d;
        return nullptr;
    }
    for (const kv::Value& x : v.items())
        if (const kv::Bytes* d = tiffInside(x, depth + 1))
            return d;
    for (const kv::Entry& e : v.entries())
        if (const kv::Bytes* d = tiffInside(e.second, depth + 1))
            return d;
    return nullptr;
}

} // namespace

// Reads a picture from either of two forms: the dictionary made by archivedPicture, known by its
// "rgba" key, or an archive with a TIFF somewhere inside, which the layout host decodes. Without a
// host the second form gives null.
LayoutImage pictureFromArchive(const kv::Value& v)
{
    if (v.isDictionary() && v.contains("rgba")) {
        const kv::Bytes* px = v.get("rgba").asData();
        const std::int64_t w = v.get("width").longLongValue(), h = v.get("height").longLongValue();
        // Drawing takes rows of width * 4 bytes straight from the buffer, so its size must match
        // exactly. The limit on each side keeps w * h * 4 within 2^34, far from overflowing 64
        // bits.
        if (!px || w <= 0 || h <= 0 || w > 65536 || h > 65536 || std::int64_t(px->size()) != w * h * 4)
            return nullptr;
        auto img = std::make_shared<kv::host::Image>();
        img->width = int(w);
        img->height = int(h);
        img->pointWidth = v.get("pointWidth").doubleValue();
        img->pointHeight = v.get("pointHeight").doubleValue();
        img->rgba = *px;
        return img;
    }
    if (const kv::Bytes* tiff = tiffInside(v))
        if (LayoutHost* h = layoutHost())
            return h->decodePicture(*tiff);
    return nullptr;
}

// Answers the size in points when both values are positive, else the size in pixels, which covers
// pictures stored without a usable point size.
kv::CanvasSize pictureSize(const LayoutImage& image)
{
    if (!image)
        return {};
    if (image->pointWidth > 0 && image->pointHeight > 0)
        return {image->pointWidth, image->pointHeight};
    return {double(image->width), double(image->height)};
}

// ---------------------------------------------------------------- base

std::vector<std::string> LayoutElement::writableTypesForPasteboard() const
{
    return {applicationIdentifier() + ".Layout.LayoutElement"};
}

kv::Value LayoutElement::pasteboardPropertyListForType(const std::string& type) const
{
    return type == applicationIdentifier() + ".Layout.LayoutElement" ? additionalData : kv::Value();
}

LayoutElement::LayoutElement(LayoutController* document) : layout(document), writtenTime(currentTime()) {}

LayoutElement::~LayoutElement() = default;

void LayoutElement::invalidate(const LayoutRect& r, double grow) const
{
    // Width and height may be negative, so the area is built from the smaller edges and the
    // absolute sizes before it grows on each side.
    if (layout)
        layout->invalidate({r.minX() - grow, r.minY() - grow, std::abs(r.width) + 2 * grow,
                            std::abs(r.height) + 2 * grow});
}

// Tells whether a lab note's element is locked against change. An element without a document, or
// in an ordinary layout, never is, and one exactly at the limit is still free.
bool LayoutElement::gracePeriodForLabnoteExpired() const
{
    return layout && layout->isLabnote && currentTime() - writtenTime > kLabnoteGracePeriod;
}

// Moves or resizes the element; a locked lab-note element keeps its old rectangle without any sign
// to the caller. Nothing is redrawn here.
void LayoutElement::setDestRect(const LayoutRect& r, bool /*avoidSetFrame*/)
{
    if (gracePeriodForLabnoteExpired())
        return;
    LayoutRect n = r;
    // Keeps an element of positive size from being lost beyond the left or top edge: with width
    // 100 and x at -200, x becomes 5 - 100 = -95, which leaves 5 points in reach.
    n.x = std::max(n.x, 5 - std::abs(n.width));
    n.y = std::max(n.y, 5 - std::abs(n.height));
    destRect = n;
}

void LayoutElement::setSelected(bool selected)
{
    selected_ = selected;
    invalidate(destRect, 3);
}

// Gives the corners in the order origin, along the width, opposite, along the height, each turned
// about the centre. For {0, 0, 100, 50} turned by 90 degrees, the centre is (50, 25) and the
// origin corner lands on (75, -25).
std::array<LayoutPoint, 4> LayoutElement::turnedCorners() const
{
    const LayoutRect& d = destRect;
    const std::array<LayoutPoint, 4> unturned = {
        LayoutPoint{d.x, d.y}, {d.x + d.width, d.y}, {d.x + d.width, d.y + d.height}, {d.x, d.y + d.height}};
    // Quarter turns exactly: an edge on a page's edge stays on it, and the page
    // beyond is not taken for a sliver of rounding.
    double q = std::fmod(rotationDeg, 360.0);
    // fmod keeps the sign, so -90 becomes 270 here and takes the exact path too.
    if (q < 0)
        q += 360;
    if (q == 0)
        return unturned;
    // A half turn only exchanges opposite corners, so they are handed on without any arithmetic.
    if (q == 180)
        return {unturned[2], unturned[3], unturned[0], unturned[1]};
    double c = 0, s = q == 90 ? 1 : -1;
    if (q != 90 && q != 270) {
        const double a = rotationRad();
        c = std::cos(a), s = std::sin(a);
    }
    const double cx = d.x + d.width / 2, cy = d.y + d.height / 2;
    std::array<LayoutPoint, 4> corners;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const double px = unturned[k].x - cx, py = unturned[k].y - cy;
        corners[k] = {cx + px * c - py * s, cy + px * s + py * c};
    }
    return corners;
}

// The upright rectangle around the turned element: {0, 0, 100, 50} at 90 degrees gives {25, -25,
// 50, 100}. A turned result never has a negative size, whereas an unturned destRect is returned as
// it stands, negative sizes included.
LayoutRect LayoutElement::effectiveDestRect() const
{
    if (rotationDeg == 0)
        return destRect;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const LayoutPoint& p : turnedCorners()) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// Bounds of an area given in the element's own unturned frame, after the turn about the centre of
// destRect, which need not be the centre of that area. Gives none when a value is not finite,
// because min and max would then yield a meaningless rectangle.
std::optional<LayoutRect> LayoutElement::turnedBounds(double x0, double y0, double x1, double y1) const
{
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
        !std::isfinite(rotationDeg) || !std::isfinite(destRect.x + destRect.width + destRect.y + destRect.height))
        return std::nullopt;
    if (rotationDeg == 0)
        return LayoutRect{x0, y0, x1 - x0, y1 - y0};
    const double cx = destRect.x + destRect.width / 2, cy = destRect.y + destRect.height / 2;
    const double c = std::cos(rotationRad()), s = std::sin(rotationRad());
    // Half a point more each way than the turned corners: the turn's rounding.
    double ax = INFINITY, ay = INFINITY, bx = -INFINITY, by = -INFINITY;
    for (const LayoutPoint p : {LayoutPoint{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
        const double x = cx + (p.x - cx) * c - (p.y - cy) * s, y = cy + (p.x - cx) * s + (p.y - cy) * c;
        ax = std::min(ax, x);
        ay = std::min(ay, y);
        bx = std::max(bx, x);
        by = std::max(by, y);
    }
    return LayoutRect{ax - 0.5, ay - 0.5, bx - ax + 1, by - ay + 1};
}

// Turns a point back by the element's angle, so that hit tests can compare it with the unturned
// destRect. In the example of turnedCorners, (75, -25) comes back to (0, 0).
LayoutPoint LayoutElement::toElementFrame(LayoutPoint p) const
{
    if (rotationDeg == 0)
        return p;
    const double cx = destRect.x + destRect.width / 2, cy = destRect.y + destRect.height / 2;
    const double a = -rotationRad(), c = std::cos(a), s = std::sin(a);
    const double dx = p.x - cx, dy = p.y - cy;
    return {cx + dx * c - dy * s, cy + dx * s + dy * c};
}

// The handle's centre, 10 points above the top edge in the unturned frame; a point must go through
// toElementFrame before it is compared with it.
LayoutPoint LayoutElement::rotationHandle() const
{
    return {destRect.x + destRect.width / 2, destRect.minY() - 10};
}

bool LayoutElement::hitsRotationHandle(LayoutPoint p) const
{
    const LayoutPoint q = toElementFrame(p), h = rotationHandle();
    // The radius of 3 is that of the circle addEdgeLines draws.
    return std::hypot(q.x - h.x, q.y - h.y) <= 3;
}

bool LayoutElement::testPos(LayoutPoint p, double margin) const
{
    // The handle lies outside the rectangle and counts as part of the element only while it is
    // selected and can be turned.
    if (rotationAvail() && selected_ && hitsRotationHandle(p))
        return true;
    const LayoutPoint q = toElementFrame(p);
    // Sorts the two edges first, because a negative width or height puts the far edge before the
    // near one.
    auto within = [](double v, double a, double b) { return v >= std::min(a, b) && v <= std::max(a, b); };
    return within(q.x, destRect.x - margin, destRect.x + destRect.width + margin) &&
           within(q.y, destRect.y - margin, destRect.y + destRect.height + margin);
}

// Answers a cursor number: 6 on the rotation handle, 1 to 5 for the part of the rectangle that is
// hit, 0 for none. The point is turned back first, so the left edge of a turned element still
// counts as its left edge.
int LayoutElement::cursorAt(LayoutPoint p) const
{
    if (hitsRotationHandle(p))
        return 6;
    const LayoutPoint q = toElementFrame(p);
    trackingRectT<double> t(destRect.x, destRect.y, destRect.width, destRect.height);
    switch (t.beginTracking(false, q.x, q.y, 8)) {
    case 1:
        return 1;
    case 2:
        return (t.trackLeft || t.trackRight) ? 2 : 3;
    case 3:
        return ((t.trackTop && t.trackRight) || (t.trackBottom && t.trackLeft)) ? 4 : 5;
    default:
        return 0;
    }
}

// Builds the outline unturned, with the handle and its stem when the element can turn, then turns
// the finished path and appends it to one of the two paths. The caller's paths are only added to,
// so the edges of many elements can be gathered in them.
void LayoutElement::addEdgeLines(kv::CanvasPath& active, kv::CanvasPath& inactive) const
{
    kv::CanvasPath p;
    const LayoutRect o{destRect.x - 1, destRect.y - 1, destRect.width + 2, destRect.height + 2};
    p.addRect(o);
    if (rotationAvail()) {
        const LayoutPoint h = rotationHandle();
        p.addEllipse({h.x - 3, h.y - 3, 6, 6});
        p.moveTo(h.x, o.minY());
        p.lineTo(h.x, h.y + 3);
    }
    if (rotationDeg != 0) {
        // The outline is 1 point larger on every side, so its centre is also that of destRect.
        const double cx = o.x + o.width / 2, cy = o.y + o.height / 2;
        const double a = rotationRad(), c = std::cos(a), s = std::sin(a);
        kv::CanvasPath r;
        auto t = [&](kv::CanvasPoint q) {
            return kv::CanvasPoint{cx + (q.x - cx) * c - (q.y - cy) * s, cy + (q.x - cx) * s + (q.y - cy) * c};
        };
        // Turning the control points turns a curve exactly, so the handle's circle needs no points
        // of its own along the arc.
        for (const auto& e : p.elements()) {
            switch (e.op) {
            case kv::CanvasPath::Op::Move: r.moveTo(t(e.p[0]).x, t(e.p[0]).y); break;
            case kv::CanvasPath::Op::Line: r.lineTo(t(e.p[0]).x, t(e.p[0]).y); break;
            case kv::CanvasPath::Op::Quad: r.quadTo(t(e.p[0]).x, t(e.p[0]).y, t(e.p[1]).x, t(e.p[1]).y); break;
            case kv::CanvasPath::Op::Cubic:
                r.curveTo(t(e.p[0]).x, t(e.p[0]).y, t(e.p[1]).x, t(e.p[1]).y, t(e.p[2]).x, t(e.p[2]).y);
                break;
            case kv::CanvasPath::Op::Close: r.closeSubpath(); break;
            }
        }
        p = r;
    }
    (activeEdgeFlag() ? active : inactive).append(p);
}

std::uint32_t LayoutElement::addSelectionFlag(std::uint32_t flags) const
{
    return activeEdgeFlag() == 3 ? flags | 1u : flags;
}

void LayoutElement::drawWithRotation(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen,
                                     bool forDrag)
{
    kv::CanvasStateScope scope(c);
    if (rotationDeg != 0) {
        const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
        // Moves the centre of r to the origin, turns, and moves it back. The centre is that of r
        // and not of destRect, since r may lie elsewhere, as when a picture of the selection is
        // drawn. The scope restores the canvas afterwards.
        c.translate(cx, cy);
        c.rotate(rotationRad());
        c.translate(-cx, -cy);
    }
    draw(c, r, isDrawView, isOffScreen, forDrag);
}

namespace {

// Runs draw with the rectangle r as a picture fills it upright: the canvas is
// flipped (y down), and a picture's first row belongs at the top of r.
template <class F>
auto upright(kv::Canvas& c, const LayoutRect& r, F&& draw)
{
    kv::CanvasStateScope scope(c);
    const double top = r.minY(), h = std::abs(r.height);
    // Together the two steps map y to 2 * top + h - y: with top 20 and height 100, 20 goes to 120
    // and 120 to 20, so the picture is mirrored within its own rectangle and does not leave it.
    c.translate(0, 2 * top + h);
    c.scale(1, -1);
    return draw(kv::CanvasRect{r.minX(), top, std::abs(r.width), h});
}

} // namespace

void LayoutElement::drawImage(kv::Canvas& c, const LayoutImage& image, const LayoutRect& r)
{
    if (!image || image->empty())
        return;
    // Describes the pixels in place without copying them; owner keeps the picture alive for a
    // canvas that holds on to it after this call.
    kv::CanvasImage ci;
    ci.data = image->rgba.data();
    ci.width = image->width;
    ci.height = image->height;
    ci.bytesPerRow = image->width * 4;
    ci.format = kv::PixelFormat::RGBA8888;
    ci.owner = image; // the picture is the element's: a PDF keeps it to encode it once
    // A picture with its PDF keeps its lines and text where the canvas takes a page.
    if (image->hasPdf() && drawPdfPage(c, image->pdf, r))
        return;
    upright(c, r, [&](const kv::CanvasRect& u) { c.drawImage(u, ci); });
}

bool LayoutElement::drawPdfPage(kv::Canvas& c, const std::shared_ptr<const std::vector<std::uint8_t>>& pdf,
                                const LayoutRect& r)
{
    // The canvas answers whether it took the page. On false the caller has to draw the content
    // another way, as drawImage does with the pixels.
    return upright(c, r, [&](const kv::CanvasRect& u) { return c.drawPdfPage(u, pdf); });
}

bool LayoutElement::drawPdfPage(kv::Canvas& c, const std::shared_ptr<const kv::SpooledPdf>& pdf, const LayoutRect& r)
{
    return upright(c, r, [&](const kv::CanvasRect& u) { return c.drawSpooledPdfPage(u, pdf); });
}

// Moves the element to the end of the list, which is drawn last. An element already there, or not
// in the list, leaves no undo step.
void LayoutElement::toFront()
{
    if (!layout || layout->elements.size() < 2)
        return;
    const int i = layout->indexOf(this);
    if (i < 0 || i == int(layout->elements.size()) - 1)
        return;
    // This reference keeps the element alive while it is out of the list, and the undo step holds
    // one too. The index is recorded before the move, since it is the place to return to.
    LayoutElementRef self = layout->elements[std::size_t(i)];
    layout->undoManager.registerUndo(this, [self, i] { self->undoToFrontOrBack_(i); });
    layout->undoManager.setActionName("toFront");
    invalidate(destRect, 1);
    layout->elements.erase(layout->elements.begin() + i);
    layout->elements.push_back(self);
}

void LayoutElement::toBack()
{
    if (!layout || layout->elements.size() < 2)
        return;
    const int i = layout->indexOf(this);
    // Covers both an element not in the list (-1) and one already at the back (0).
    if (i <= 0)
        return;
    LayoutElementRef self = layout->elements[std::size_t(i)];
    layout->undoManager.registerUndo(this, [self, i] { self->undoToFrontOrBack_(i); });
    layout->undoManager.setActionName("toBack");
    invalidate(destRect, 1);
    layout->elements.erase(layout->elements.begin() + i);
    layout->elements.insert(layout->elements.begin(), self);
}

// Puts the element back at its recorded index. If A of [A, B, C] went to the front, the list is
// [B, C, A] and the index 0; A is taken out at 2 and put in at 0.
void LayoutElement::undoToFrontOrBack_(int index)
{
    if (!layout)
        return;
    const int i = layout->indexOf(this);
    // The check uses the length before the erase, so the largest index allowed is the end of the
    // shortened list, where an insert is still valid.
    if (i < 0 || index < 0 || index >= int(layout->elements.size()))
        return;
    LayoutElementRef self = layout->elements[std::size_t(i)];
    layout->elements.erase(layout->elements.begin() + i);
    layout->elements.insert(layout->elements.begin() + index, self);
    invalidate(destRect, 1);
}

void LayoutElement::flatten(flatHeapT& b)
{
    // The low 16 bits hold the kind, and bit 16 marks a lab note's element, which
    // deflattenLayoutElement compares with the receiving document.
    const std::int32_t tag = (flattenTag() & 0xFFFF) | ((layout && layout->isLabnote) ? 0x10000 : 0);
    appendInt32(b, tag);
    // The record version decides which trailing fields the reader expects: additional data above
    // 2.05, the rotation above 2.15. The thresholds lie between versions, so the rounding of a
    // 32-bit float does not matter.
    appendFloat32(b, 2.2f);
    flattenArchivedObject(b, kv::Value(layoutRectString(destRect)), false);
    appendInt32(b, autoPosition ? 1 : 0);
    appendInt64(b, writtenTime);
    flattenRest(b);
    flattenArchivedObject(b, additionalData, false);
    appendFloat64(b, rotationDeg);
}

// ---------------------------------------------------------------- reading records

namespace {

// The deepest nesting of records. The depth is raised around the reading of an element's own part,
// so records read within it count one level deeper.
constexpr int kMaxDepth = 32;

// Image and file records share one class. An unknown kind gives null, and the record is refused.
LayoutElementRef makeKind(std::int32_t kind, LayoutController* doc)
{
    switch (kind) {
    case kLayoutKindGroup: return std::make_shared<LayoutElementGroup>(doc);
    case kLayoutKindImage:
    case kLayoutKindFile: return std::make_shared<LayoutElementFile>(doc);
    case kLayoutKindText: return std::make_shared<LayoutElementText>(doc);
    case kLayoutKindMovie: return std::make_shared<LayoutElementMovie>(doc);
    case kLayoutKindDraw: return std::make_shared<LayoutElementDraw>(doc);
    case kLayoutKindLine: return std::make_shared<LayoutElementLine>(doc);
    default: return nullptr;
    }
}

} // namespace

// Reads one record and makes its element. Null means a refused or damaged record, but also the
// normal outcome when spotlight is given, where the element serves only to read its fields. After
// an early refusal the reader stands inside the record, not at the next one.
LayoutElementRef deflattenLayoutElement(LayoutReader& r, LayoutController* doc, bool checkLabnote,
                                        std::string* spotlight)
{
    if (r.depth >= kMaxDepth) {
        r.skip(r.left());
        return nullptr;
    }
    const std::int32_t tag = r.int32();
    const double version = double(r.float32());
    // Has to come before the version test: a failed read gives 0, which would pass for an old
    // record.
    if (!r.ok())
        return nullptr;
    // Old records hold the rectangle, a picture, a text view and the placement flag, in that
    // order. When both picture and text are present, the text element replaces the picture's.
    if (version < 2.0) {
        if (tag != kLayoutKindOld || spotlight)
            return nullptr;
        const LayoutRect rect = layoutRectFromString([&] {
            const kv::Value v = r.archivedObject();
            return v.asString() ? *v.asString() : std::string();
        }());
        const kv::Value picture = r.archivedObject();
        const kv::Value textView = r.archivedObject();
        r.skip(6);
        const bool autoPos = r.int32() != 0;
        LayoutElementRef e;
        if (LayoutImage img = pictureFromArchive(picture)) {
            auto f = std::make_shared<LayoutElementFile>(doc);
            f->image = img;
            f->pictureToStore = true;
            e = f;
        }
        if (!textView.isNull()) {
            auto t = std::make_shared<LayoutElementText>(doc);
            t->text = attributedStringFromArchive(textView);
            e = t;
        }
        if (!e || !r.ok())
            return nullptr;
        e->setDestRect(rect);
        e->autoPosition = autoPos;
        return e;
    }
    // With checkLabnote, a record is taken only by a document of its own sort: a tag of 0x10000
    // plus the kind is refused by an ordinary layout.
    if (checkLabnote && doc && (((tag >> 16) & 1) != 0) != doc->isLabnote)
        return nullptr;
    LayoutElementRef e = makeKind(tag & 0xFFFF, doc);
    if (!e)
        return nullptr;
    const kv::Value rectText = r.archivedObject();
    // The rectangle is set before writtenTime is read. The element still counts as just written
    // here; with the stored time in place, setDestRect would refuse the rectangle of any lab-note
    // element past its grace period.
    e->setDestRect(layoutRectFromString(rectText.asString() ? *rectText.asString() : std::string()));
    e->autoPosition = r.int32() != 0;
    e->writtenTime = r.int64();
    ++r.depth;
    // Image records store their own part differently from file records. The cast holds because
    // makeKind makes a LayoutElementFile for this kind.
    if ((tag & 0xFFFF) == kLayoutKindImage)
        static_cast<LayoutElementFile&>(*e).deflattenRestForLayoutElementImage(r, spotlight);
    else
        e->deflattenRest(r, spotlight);
    --r.depth;
    if (version > 2.05) {
        kv::Value d = r.archivedObject();
        e->additionalData = d.isDictionary() ? d : kv::Value();
    }
    if (version > 2.15) {
        const double rot = r.float64();
        // An angle that is not finite would spread NaN into every corner and bound computed from
        // it, so the element is left unturned.
        e->rotationDeg = std::isfinite(rot) ? rot : 0;
    }
    if (!r.ok() || spotlight)
        return nullptr;
    return e;
}

// The one shared slot for the function that opens files. It is empty until something is assigned
// through the reference, and calling an empty std::function throws.
std::function<int(const std::string&, std::int64_t, const kv::Value*)>& layoutFileOpener()
{
    static std::function<int(const std::string&, std::int64_t, const kv::Value*)> f;
    return f;
}

// Rounds to the nearest multiple of 45, halves upward: 100 gives 90, 22.5 gives 45 and -22.5 gives
// 0. The result is not brought back into one turn, so 350 gives 360.
double snapRotationDeg(double deg)
{
    return std::floor(deg / 45 + 0.5) * 45;
}
