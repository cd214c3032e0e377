// The element kinds: group, image, text, drawing and line (the file element
// lives in LayoutElementFile.cpp).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "foundation/Pref.h"
#include "foundation/nalvoExtension.h"
#include "foundation/windowT.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutElement.h"
#include "layout/LayoutHost.h"
#include "platform/fileIO.h"
#include "platform/url.h"

namespace {

// Maps r from the rectangle g onto the rectangle to (normalized edges).
LayoutRect mapRect(const LayoutRect& r, const LayoutRect& g, const LayoutRect& to)
{
    // A scale of 0 for a source rectangle without width or height avoids a division by zero and
    // puts r on the near edge of the target.
    const double fx = g.width != 0 ? to.width / g.width : 0, fy = g.height != 0 ? to.height / g.height : 0;
    // Offsets count from the smaller edge and the scale is taken unsigned, so a flipped rectangle
    // moves and stretches but is not mirrored. With g from 0 to 100, to from 50 to 250 and r from
    // 10 to 30, the factor is 2 and the result runs from 70 to 110.
    const double x0 = to.minX() + (r.minX() - g.minX()) * std::abs(fx);
    const double x1 = to.minX() + (r.maxX() - g.minX()) * std::abs(fx);
    const double y0 = to.minY() + (r.minY() - g.minY()) * std::abs(fy);
    const double y1 = to.minY() + (r.maxY() - g.minY()) * std::abs(fy);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Gives the same area with its origin at the smaller edges and no negative size: {10, 0, -4, 2}
// becomes {6, 0, 4, 2}.
LayoutRect normalized(const LayoutRect& r)
{
    return {r.minX(), r.minY(), std::abs(r.width), std::abs(r.height)};
}

// Works on edges, so flipped inputs count with their true extent and the result has its origin at
// the top-left edges.
LayoutRect unionRect(const LayoutRect& a, const LayoutRect& b)
{
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace

// ---------------------------------------------------------------- group

void LayoutElementGroup::append(const LayoutElementRef& e)
{
    if (!e)
        return;
    // The group takes its own reference before the layout's list gives one up below, so the
    // element stays referenced throughout the move.
    member.push_back(e);
    destRect = calcBounds();
    // An element belongs either to the layout's list or to a group. Left in both, it would be
    // handled twice, once directly and once through the group. A negative index means it was not
    // in the list, which is fine.
    if (layout) {
        const int i = layout->indexOf(e.get());
        if (i >= 0)
            layout->elements.erase(layout->elements.begin() + i);
    }
}

LayoutRect LayoutElementGroup::calcBounds() const
{
    // An empty group still gets a rectangle of size 1, so that mapRect has a nonzero size to
    // divide by.
    if (member.empty())
        return {0, 0, 1, 1};
    // The union starts from the first member and not from a zero rectangle, which would pull the
    // origin of the page into the bounds.
    LayoutRect u = normalized(member.front()->destRect);
    for (const LayoutElementRef& m : member)
        u = unionRect(u, m->destRect);
    return u;
}

void LayoutElementGroup::flattenRest(flatHeapT& b)
{
    // The group's part of the record is a version, the member count and then one full element
    // record per member, in list order. deflattenRest depends on this order, and the list order is
    // also the drawing order.
    appendFloat32(b, 2.0f);
    appendInt32(b, std::int32_t(member.size()));
    for (const LayoutElementRef& m : member)
        m->flatten(b);
}

int LayoutElementGroup::deflattenRest(LayoutReader& r, std::string* spotlight)
{
    // Members are dropped before the version is looked at, so a group whose record is refused with
    // 256 ends up empty and not with its former content.
    member.clear();
    if (double(r.float32()) < 1.95)
        return 256;
    // A negative count makes the loop below run zero times.
    const std::int32_t n = r.int32();
    // Every record takes at least 28 bytes: a count beyond what is left is a lie.
    for (std::int32_t i = 0; i < n && r.ok() && r.left() >= 28; ++i) {
        // A record that gives no element is left out, so the group can have fewer members than the
        // count says.
        LayoutElementRef e = deflattenLayoutElement(r, layout, false, spotlight);
        if (e)
            member.push_back(e);
    }
    return 0;
}

void LayoutElementGroup::draw(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen, bool forDrag)
{
    // r may differ from destRect, for example when the group is shown at another place. The
    // members' rectangles are mapped for this one drawing and their stored values stay as they
    // are.
    const LayoutRect g = destRect;
    // Going from last to first paints the first member last, which puts it on top of the others.
    for (auto it = member.rbegin(); it != member.rend(); ++it)
        (*it)->draw(c, mapRect((*it)->destRect, g, r), isDrawView, isOffScreen, forDrag);
}

void LayoutElementGroup::setDestRect(const LayoutRect& r, bool avoidSetFrame)
{
    // Kept before the base class takes over the new rectangle: the members are laid out relative
    // to the old one, and mapRect needs both.
    const LayoutRect g = destRect;
    LayoutElement::setDestRect(r, avoidSetFrame);
    // When this reports true the members keep their rectangles, so the mapping below must stay
    // behind this test.
    if (gracePeriodForLabnoteExpired())
        return;
    for (const LayoutElementRef& m : member)
        m->setDestRect(mapRect(m->destRect, g, r));
}

void LayoutElementGroup::setSelected(bool selected)
{
    // The flag is written straight into the members and their own setSelected is not run; just the
    // group itself goes through the base class.
    for (const LayoutElementRef& m : member)
        m->selected_ = selected;
    LayoutElement::setSelected(selected);
}

namespace {

// The pasteboard type is built in one place because writableTypesForPasteboard offers it and
// pasteboardPropertyListForType compares against it; the two must agree to the letter.
std::string groupType()
{
    return applicationIdentifier() + ".Layout.LayoutElementGroup";
}

std::string elopInfoType(const char* suffix)
{
    return applicationIdentifier() + ".ElOpInfo." + suffix;
}

} // namespace

std::vector<std::string> LayoutElementGroup::writableTypesForPasteboard() const
{
    std::vector<std::string> types = LayoutElement::writableTypesForPasteboard();
    types.push_back(groupType());
    return types;
}

kv::Value LayoutElementGroup::pasteboardPropertyListForType(const std::string& type) const
{
    // Types other than the group's own are left to the base class.
    if (type != groupType())
        return LayoutElement::pasteboardPropertyListForType(type);
    // The group's content is the list of what its members answer for the same type. Members that
    // answer null are left out, and a group without such members gives an empty array, not null.
    kv::Value list = kv::Value::array();
    for (const LayoutElementRef& m : member)
        if (kv::Value v = m->pasteboardPropertyListForType(type); !v.isNull())
            list.append(std::move(v));
    return list;
}

void LayoutElementGroup::message(const std::string& operation, void* sender)
{
    // The group does nothing with the operation itself; it passes it to its members in list order.
    for (const LayoutElementRef& m : member)
        m->message(operation, sender);
}

// ---------------------------------------------------------------- image

LayoutElementImage::LayoutElementImage(LayoutController* doc, LayoutImage img, const LayoutPoint* loc,
                                       const std::string& pageTitle, bool autoPositionElement,
                                       std::optional<kv::Url> u, std::int64_t fp, std::string dataid)
    : LayoutElement(doc)
{
    // Must come before the size is asked for, since pictureSize measures the member image and not
    // the argument, which has been moved from.
    setImgae(std::move(img));
    const kv::CanvasSize sz = pictureSize(image);
    // With a given place, or without a document to find one, the element is laid out at 0.37 of
    // the picture's size: a picture of 1000 by 600 gets 370 by 222. Without a place and a document
    // it lands at the origin.
    if (loc || !doc) {
        const LayoutPoint at = loc ? *loc : LayoutPoint{};
        destRect = {at.x, at.y, sz.width * 0.37, sz.height * 0.37};
    } else {
        // The document is handed the unscaled picture size and decides on both the position and
        // the size.
        destRect = doc->calcAutomaticPosWithSize(sz, pageTitle);
    }
    autoPosition = autoPositionElement;
    url = std::move(u);
    fpos = fp;
    dataID = std::move(dataid);
}

std::string LayoutElementImage::filename() const
{
    if (!url)
        return {};
    // For a file URL the name comes from the path, for another URL from the last component of its
    // text. Without a URL the name is empty.
    const std::optional<std::string> p = kv::filePathOfUrl(*url);
    return kv::lastPathComponent(p ? *p : url->text);
}

void LayoutElementImage::flattenRest(flatHeapT& b)
{
    // Version 3.3 passes each version test in deflattenRest, so the fields that follow must all be
    // written, in this order: picture, URL, position, data ID, bookmark, relative path.
    appendFloat32(b, 3.3f);
    // The bytes the picture was read from, or was first written as, go out unchanged, so saving
    // again does not encode the picture once more.
    if (imageArchive) {
        packBufferAppend(b, std::int64_t(imageArchive->size()), imageArchive->data());
    } else {
        // The length before and after marks the stretch that the picture takes up in the buffer.
        // The 8 added below skips the bytes at the buffer's start that flattenedLength does not
        // count.
        const std::int64_t before = flattenedLength(b);
        flattenArchivedObject(b, archivedPicture(image), true);
        // The encoded bytes are kept for the next call. The pointer is taken only after the
        // append, because appending may move the buffer. Without a picture nothing is kept.
        if (image) {
            const std::uint8_t* start = b.data() + 8 + before;
            imageArchive.emplace(start, static_cast<const std::uint8_t*>(b.data() + 8 + flattenedLength(b)));
        }
    }
    // An absent URL is written as a null value and not skipped: the reader takes the fields by
    // position, and a gap would shift those that follow. The same holds for the data ID and the
    // relative path.
    flattenArchivedObject(b, url ? kv::Value(*url) : kv::Value(), false);
    appendInt64(b, fpos);
    flattenArchivedObject(b, dataID.empty() ? kv::Value() : kv::Value(dataID), false);
    appendInt32(b, 0); // no bookmark on this system
    std::string relative;
    // A relative path needs two ends: a layout that has a place of its own and a URL that names a
    // file. It lets deflattenRest find the data again after both were moved together.
    if (url && layout && !layout->url().empty())
        if (const std::optional<std::string> p = kv::filePathOfUrl(*url))
            relative = relativePathBetweenURLs(layout->url(), *p);
    flattenArchivedObject(b, relative.empty() ? kv::Value() : kv::Value(relative), false);
}

namespace {

// A file that can be opened for reading; a named pipe or a device in its
// place is not opened (that could wait for ever).
bool reachable(const std::string& path)
{
    // An empty path counts as not reachable without asking the system.
    const int fd = path.empty() ? -1 : kv::openRegularFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// "a/./b/../c" to "a/c".
std::string standardized(const std::string& path)
{
    // Works on the text alone, without looking at the disk, so symbolic links are not followed.
    // The result is always absolute.
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        const std::size_t j = path.find('/', i);
        const std::string c = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
        // A ".." at the root has nothing to remove and is dropped, so "/../a" gives "/a".
        if (c == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!c.empty() && c != ".") {
            // Empty components are dropped as well, which makes "a//b" and "a/b" the same.
            parts.push_back(c);
        }
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    std::string out;
    for (const std::string& c : parts)
        out += "/" + c;
    // When all components cancel out, as in "/a/..", the root remains.
    return out.empty() ? "/" : out;
}

} // namespace

int LayoutElementImage::deflattenRest(LayoutReader& r, std::string* spotlight)
{
    // The fields are emptied first, since older versions store fewer of them and an earlier value
    // would otherwise survive the reading.
    image.reset();
    imageArchive.reset();
    url.reset();
    dataID.clear();
    fpos = 0;
    // The version decides which fields are there: URL, position and data ID above 2.95, the coded
    // picture above 3.09, a bookmark above 3.15 and the relative path above 3.25. Each one present
    // must be read, even if it is not used, to keep the reader in step.
    const double v = double(r.float32());
    if (v > 3.09) {
        std::vector<std::uint8_t> raw;
        image = pictureFromArchive(r.codedArchivedObject(&raw));
        // The raw bytes are kept for flattenRest to write back. Records of the older form leave
        // imageArchive empty, so the picture is encoded anew at the next saving.
        if (!raw.empty())
            imageArchive = std::move(raw);
    } else {
        image = pictureFromArchive(r.archivedObject());
    }
    std::string relative;
    if (v > 2.95) {
        const kv::Value u = r.archivedObject();
        // The URL may be stored as a URL or as a plain string; a value of another type leaves the
        // element without one.
        if (const kv::Url* x = u.asUrl())
            url = *x;
        else if (const std::string* s = u.asString())
            url = kv::Url{*s, {}};
        // The search text gets the name as it was stored, before the file is looked for at other
        // places below.
        if (url && spotlight)
            *spotlight += filename() + " ";
        fpos = r.int64();
        const kv::Value d = r.archivedObject();
        if (const std::string* s = d.asString())
            dataID = *s;
        if (!dataID.empty() && spotlight)
            *spotlight += dataID + " ";
    }
    std::optional<std::string> bookmarked;
    // The bookmark is only remembered here. It is the last resort, after the stored path and the
    // relative one have been tried.
    if (v > 3.15)
        if (const kv::Value b = r.archivedObject(); const auto* bytes = b.asData())
            bookmarked = bookmarkPath(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    if (v > 3.25) {
        const kv::Value rel = r.archivedObject();
        if (const std::string* s = rel.asString())
            relative = *s;
    }
    // Find the data file: as stored, else by its place relative to the layout.
    const std::optional<std::string> stored = url ? kv::filePathOfUrl(*url) : std::nullopt;
    // The stored path wins whenever it can be opened. The relative path is tried only if it
    // cannot, and only for a layout that itself has a place.
    if (!(stored && reachable(*stored)) && !relative.empty() && layout && !layout->url().empty()) {
        std::string base = layout->url();
        std::string rel = relative;
        // relativePathBetweenURLs counts the layout's own name as a folder. For a layout that is a
        // plain file, the leading "../" and that name are both taken off: "/a/b/doc" with
        // "../run.dat" becomes "/a/b" with "run.dat", giving "/a/b/run.dat". A package really is a
        // folder and keeps both.
        if (!kv::isDocumentPackage(base) && !kv::lastPathComponent(base).empty()) {
            if (rel.rfind("../", 0) == 0)
                rel = rel.substr(3);
            base = kv::deletingLastPathComponent(base);
        }
        const std::string candidate = standardized(base + "/" + rel);
        // The URL changes only when the file is there. Otherwise the stored one stays, so that the
        // element can still show its name.
        if (reachable(candidate))
            url = kv::fileUrl(candidate);
    }
    // Else where the bookmark names it (the path it was made for, here the only way to resolve it).
    const std::optional<std::string> now = url ? kv::filePathOfUrl(*url) : std::nullopt;
    // Looked at again with the URL as it now stands, because the relative path may have replaced
    // it.
    if (!(now && reachable(*now)) && bookmarked && reachable(*bookmarked))
        url = kv::fileUrl(*bookmarked);
    return 0;
}

std::optional<std::string> bookmarkPath(const std::vector<std::uint8_t>& d)
{
    // Reads a little-endian 32-bit number. The remaining size is compared by subtraction after at
    // has been checked, so a large offset cannot wrap round; on failure out is left as it was.
    auto u32 = [&](std::size_t at, std::uint32_t& out) {
        if (at > d.size() || d.size() - at < 4)
            return false;
        out = std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
              std::uint32_t(d[at + 3]) << 24;
        return true;
    };
    // The fixed length is checked first, so that the comparison of the first four bytes stays
    // inside the data.
    if (d.size() < 52 || std::memcmp(d.data(), "book", 4) != 0)
        return std::nullopt;
    std::uint32_t headerSize = 0, tocOffset = 0;
    // The header states its own size at byte 12, and right behind the header stands the offset of
    // the first table of contents. Offsets inside the data count from the header's end.
    if (!u32(12, headerSize) || headerSize < 16 || !u32(headerSize, tocOffset))
        return std::nullopt;
    // A record at an offset from the header's end: its length, type and bytes.
    struct Record {
        std::uint32_t type = 0;
        std::size_t begin = 0, length = 0;
    };
    auto record = [&](std::uint32_t offset, Record& out) {
        const std::size_t at = std::size_t(headerSize) + offset;
        std::uint32_t n = 0, type = 0;
        // The subtraction cannot go below zero: reading the type at at + 4 succeeded, so at least
        // at + 8 bytes exist. A record longer than the rest of the data is refused.
        if (!u32(at, n) || !u32(at + 4, type) || d.size() - (at + 8) < n)
            return false;
        out = {type, at + 8, n};
        return true;
    };
    // The tables of contents, each visited once.
    for (int tables = 0; tocOffset != 0 && tables < 64; ++tables) {
        // A table has its mark at byte 4, the offset of the next table at 12, the number of
        // entries at 16, and entries of 12 bytes from byte 20 on.
        const std::size_t toc = std::size_t(headerSize) + tocOffset;
        std::uint32_t magic = 0, next = 0, count = 0;
        if (!u32(toc + 4, magic) || magic != 0xfffffffeu || !u32(toc + 12, next) || !u32(toc + 16, count))
            return std::nullopt;
        // Checked against the space left before the loop, so the two reads per entry below need no
        // test of their own. With 100 bytes left behind the table's head, a count above 8 is
        // refused.
        if (count > (d.size() - std::min(d.size(), toc + 20)) / 12)
            return std::nullopt;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t key = 0, offset = 0;
            u32(toc + 20 + 12 * i, key);
            u32(toc + 24 + 12 * i, offset);
            if (key != 0x1004) // the path's components
                continue;
            Record list;
            // The entry must lead to a list whose bytes are again offsets, 4 bytes each, one for
            // every component of the path.
            if (!record(offset, list) || list.type != 0x0601)
                return std::nullopt;
            std::string path;
            // Each offset leads to a text record, and the texts are joined in list order: "data",
            // "run", "a.bin" give "/data/run/a.bin". One component of another type makes the whole
            // bookmark unusable, since a path with a gap would name a different file.
            for (std::size_t k = 0; k + 4 <= list.length; k += 4) {
                std::uint32_t at = 0;
                u32(list.begin + k, at);
                Record part;
                if (!record(at, part) || part.type != 0x0101)
                    return std::nullopt;
                path += "/" + std::string(reinterpret_cast<const char*>(d.data() + part.begin), part.length);
            }
            if (path.empty())
                return std::nullopt;
            return path;
        }
        // A table that names itself as the next has nothing new to offer.
        if (next == tocOffset)
            break;
        tocOffset = next;
    }
    return std::nullopt;
}

void LayoutElementImage::draw(kv::Canvas& c, const LayoutRect& r, bool, bool, bool)
{
    // A picture held in memory is preferred. The file is read only when there is none.
    if (image) {
        drawImage(c, image, r);
        return;
    }
    // The picture read from the file is not kept, so it is read again at the next drawing. If the
    // host, the path or the picture is not available, nothing is drawn.
    if (url)
        if (LayoutHost* h = layoutHost())
            if (const std::optional<std::string> p = kv::filePathOfUrl(*url))
                if (LayoutImage loaded = h->readPicture(*p))
                    drawImage(c, loaded, r);
}

bool LayoutElementImage::handleDoubleClick()
{
    // Returning false tells the caller that the double click was not handled, here because the
    // element names no file.
    const std::optional<std::string> p = url ? kv::filePathOfUrl(*url) : std::nullopt;
    if (!p || p->empty())
        return false;
    // The data file where it was, else by its name in that folder or one level down.
    std::string found;
    const std::string name = kv::lastPathComponent(*p), folder = kv::deletingLastPathComponent(*p);
    // With an error code passed in, these file tests report a folder that cannot be read as false
    // and do not throw.
    std::error_code ec;
    if (std::filesystem::is_regular_file(*p, ec)) {
        found = *p;
    } else if (std::filesystem::is_directory(folder, ec)) {
        if (std::filesystem::is_regular_file(std::filesystem::path(folder) / name, ec))
            found = (std::filesystem::path(folder) / name).string();
        // Looks one level down, so a file moved from "/d/run.dat" to "/d/old/run.dat" is still
        // found. The first match ends the search, and the order of the folders is whatever the
        // file system gives.
        for (const auto& d : std::filesystem::directory_iterator(folder, ec)) {
            if (!found.empty())
                break;
            if (d.is_directory(ec) && std::filesystem::is_regular_file(d.path() / name, ec))
                found = (d.path() / name).string();
        }
    }
    // Without an opener there is nothing to hand the file to, which counts as not handled.
    if (found.empty() || !layoutFileOpener())
        return false;
    // With the viewers' states dropped with the picture, which come back with the image.
    layoutFileOpener()(found, fpos, additionalData.isDictionary() ? &additionalData : nullptr);
    return true;
}

void LayoutElementImage::setWithPict(const std::uint8_t* bytes, std::int64_t count)
{
    // The picture's frame follows its 2-byte size: top, left, bottom, right,
    // big-endian 16-bit each.
    if (!bytes || count < 10)
        return;
    // Joins two bytes with the high one first and reads them as signed, so 0xFF 0xF6 is -10. The
    // last use is at byte 8, which is why at least 10 bytes are demanded above.
    auto word = [bytes](int at) { return int(std::int16_t(std::uint16_t(bytes[at] << 8 | bytes[at + 1]))); };
    const int top = word(2), left = word(4), bottom = word(6), right = word(8);
    const int w = right - left, h = bottom - top;
    // The edges come from the data, so an empty or reversed frame is refused. The limit of 16384 a
    // side also keeps the pixel buffer below at 1 GiB or less.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
        return;
    auto picture = std::make_shared<kv::host::Image>();
    picture->width = w;
    picture->height = h;
    picture->pointWidth = w;
    picture->pointHeight = h;
    // Only the frame is taken from the data. The pixels are filled with opaque white, which gives
    // the element the right size without the picture's content.
    picture->rgba.assign(std::size_t(w) * std::size_t(h) * 4, 0xFF);
    setImgae(std::move(picture));
}

std::vector<std::string> LayoutElementImage::writableTypesForPasteboard() const
{
    std::vector<std::string> types = LayoutElement::writableTypesForPasteboard();
    // The types listed here are answered in pasteboardPropertyListForType; one added here needs
    // its counterpart there.
    if (LayoutHost* h = layoutHost())
        for (std::string& t : h->readableImageTypes())
            types.push_back(std::move(t));
    // The position and the data ID mean something only together with the file, so the three are
    // offered only when there is a URL.
    if (url)
        for (const char* s : {"url", "fpos", "dataid"})
            types.push_back(elopInfoType(s));
    return types;
}

kv::Value LayoutElementImage::pasteboardPropertyListForType(const std::string& type) const
{
    if (url && type == elopInfoType("url"))
        return kv::Value(*url);
    // The position travels as decimal text, not as a number.
    if (url && type == elopInfoType("fpos"))
        return kv::Value(stringf("%lld", static_cast<long long>(fpos)));
    if (url && type == elopInfoType("dataid"))
        return kv::Value(dataID);
    // An image type is answered only if the host lists it, as it was offered in
    // writableTypesForPasteboard. Without a host the question goes to the base class.
    if (image && type.rfind("image/", 0) == 0) {
        LayoutHost* h = layoutHost();
        const std::vector<std::string> readable = h ? h->readableImageTypes() : std::vector<std::string>();
        if (std::find(readable.begin(), readable.end(), type) != readable.end()) {
            // A copy, because the element's own picture must keep its size. The pixels stay the
            // same and only the size in points follows the element, so a picture shown 370 wide is
            // also passed on as 370 wide. The sizes are unsigned since the rectangle may be
            // flipped.
            auto sized = std::make_shared<kv::host::Image>(*image);
            sized->pointWidth = std::abs(destRect.width);
            sized->pointHeight = std::abs(destRect.height);
            return archivedPicture(sized);
        }
    }
    return LayoutElement::pasteboardPropertyListForType(type);
}

std::string LayoutElementImage::textForPlacard() const
{
    // Gives the file's name and, if there is a data ID, the ID in brackets, as in "run.dat [3]".
    if (!url)
        return {};
    if (dataID.empty())
        return filename();
    return filename() + " [" + dataID + "]";
}

std::string relativePathBetweenURLs(const std::string& base, const std::string& target)
{
    // Empty components are left out, so doubled or trailing slashes do not count as differences.
    auto split = [](const std::string& p) {
        std::vector<std::string> out;
        std::size_t i = 0;
        while (i < p.size()) {
            const std::size_t j = p.find('/', i);
            const std::string c = p.substr(i, j == std::string::npos ? std::string::npos : j - i);
            if (!c.empty())
                out.push_back(c);
            if (j == std::string::npos)
                break;
            i = j + 1;
        }
        return out;
    };
    const std::vector<std::string> a = split(base), b = split(target);
    std::size_t i = 0;
    // Compares whole components and not characters, so "/ab" and "/a" have nothing in common.
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    std::string out;
    // All of base matched, so the target is base itself or lies below it, and the result starts
    // with ".".
    if (i == a.size()) {
        out = ".";
    } else {
        // One ".." for every component of base beyond the common part, its last one included even
        // if that is a file. From "/a/b/doc" to "/a/c/f" only "a" is shared, two remain, and the
        // result is "../../c/f".
        out = "..";
        for (std::size_t k = 0; k + 1 < a.size() - i; ++k)
            out += "/..";
    }
    for (std::size_t k = i; k < b.size(); ++k)
        out += "/" + b[k];
    return out;
}

// ---------------------------------------------------------------- text

namespace {

kv::Value classDescription(std::initializer_list<const char*> names)
{
    // The names run from the class itself up to its root. The first also becomes the $classname
    // that className reads back, so the list must not be empty.
    kv::Value classes = kv::Value::array(false);
    for (const char* c : names)
        classes.append(kv::Value(c));
    return kv::Value::dictionaryOf({{"$classes", classes}, {"$classname", *names.begin()}});
}

kv::Value uid(std::size_t objectIndex)
{
    // References count from 1 and positions in objects from 0; record takes the 1 off again.
    // Reference 0 is left to mean no object.
    return kv::Value(kv::Uid{objectIndex + 1});
}

// The text's runs as the keyed archive of an attributed string: the string, one
// attribute dictionary per distinct run (font, colour) and the run table.
struct ArchiveBuilder {
    std::vector<kv::Value> objects;
    // Gives the position of the new object. Objects are only ever appended, so positions handed
    // out earlier stay valid while the archive grows.
    std::size_t add(kv::Value v)
    {
        objects.push_back(std::move(v));
        return objects.size() - 1;
    }
};

std::size_t addFont(ArchiveBuilder& a, const kv::Font& f, std::size_t fontClass)
{
    // Bold and italic are carried as a suffix of the font's name, which attributesOf strips off
    // again: Helvetica in bold italic is stored as "Helvetica-BoldOblique".
    std::string name = f.family;
    if (f.bold && f.italic)
        name += "-BoldOblique";
    else if (f.bold)
        name += "-Bold";
    else if (f.italic)
        name += "-Oblique";
    const std::size_t nameAt = a.add(kv::Value(name));
    return a.add(kv::Value::dictionaryOf({{"NSName", uid(nameAt)},
                                          {"NSSize", kv::Value(f.size)},
                                          {"NSfFlags", kv::Value(16)},
                                          {"$class", uid(fontClass)}}));
}

void appendVarint(kv::Bytes& out, std::uint64_t v)
{
    // Seven bits a byte, the lowest first, with the top bit set while more follow: 300 becomes
    // 0xAC 0x02. The test stands at the end so that 0 still writes one byte.
    do {
        std::uint8_t b = std::uint8_t(v & 0x7F);
        v >>= 7;
        if (v)
            b |= 0x80;
        out.push_back(b);
    } while (v);
}

std::size_t utf16Length(const std::string& s)
{
    // The run table counts in UTF-16 units while the text is held in UTF-8. Continuation bytes
    // count nothing, and a character of four bytes counts 2 because it is a surrogate pair in
    // UTF-16.
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

// The byte offset in s after count UTF-16 units.
std::size_t utf8Offset(const std::string& s, std::uint64_t count)
{
    // The inverse of utf16Length. In "aéb" two units end at byte 3, since the é takes two bytes. A
    // count that falls inside a surrogate pair takes the whole character.
    std::size_t i = 0;
    std::uint64_t n = 0;
    while (i < s.size() && n < count) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        n += c >= 0xF0 ? 2 : 1;
        i += len;
    }
    // A character cut off at the end of the text could carry i past it.
    return std::min(i, s.size());
}

const kv::Value* record(const kv::Opaque& o, const kv::Value& ref)
{
    const std::optional<kv::Uid> u = ref.asUid();
    // A value that is no reference, the null reference 0 and one beyond the list all give a null
    // pointer, so damaged archives end here and not in a read outside objects.
    if (!u || u->index == 0 || u->index > o.objects.size())
        return nullptr;
    return &o.objects[u->index - 1];
}

std::string stringOf(const kv::Opaque& o, const kv::Value& ref, int depth = 0)
{
    const kv::Value* v = record(o, ref);
    // The text can be a string, a dictionary with the string or a reference to it, or a dictionary
    // with its bytes. The depth limit ends a chain of references that leads back to itself.
    if (!v || depth > 4)
        return {};
    if (const std::string* s = v->asString())
        return *s;
    if (v->isDictionary() && v->contains("NS.string")) {
        if (const std::string* s = v->get("NS.string").asString())
            return *s;
        return stringOf(o, v->get("NS.string"), depth + 1);
    }
    if (const kv::Bytes* d = v->isDictionary() ? v->get("NS.bytes").asData() : nullptr)
        return std::string(d->begin(), d->end());
    return {};
}

std::string className(const kv::Opaque& o, const kv::Value& rec)
{
    const kv::Value* c = record(o, rec.get("$class"));
    // An object without a readable class gives an empty name, which matches none of the classes
    // the callers compare with.
    return c && c->get("$classname").asString() ? *c->get("$classname").asString() : std::string();
}

kv::TextAttributes attributesOf(const kv::Opaque& o, const kv::Value* dict)
{
    kv::TextAttributes a;
    if (!dict || !dict->isDictionary())
        return a;
    const kv::Array& keys = dict->get("NS.keys").items();
    const kv::Array& vals = dict->get("NS.objects").items();
    // Keys and values are two lists that belong together by position. If their lengths differ, the
    // surplus is ignored.
    for (std::size_t i = 0; i < keys.size() && i < vals.size(); ++i) {
        const std::string key = stringOf(o, keys[i]);
        const kv::Value* v = record(o, vals[i]);
        if (!v)
            continue;
        if (key == "NSFont") {
            kv::Font f;
            std::string name = stringOf(o, v->get("NSName"));
            // A size that is absent or not positive becomes 12.
            f.size = v->get("NSSize").doubleValue() > 0 ? v->get("NSSize").doubleValue() : 12;
            auto strip = [&](const char* suffix, bool& flag) {
                const std::string s(suffix);
                // The name must be longer than the suffix, so stripping never leaves it empty.
                // "Helvetica-BoldOblique" loses its last 12 characters and sets both flags through
                // the combined suffix.
                if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
                    name.resize(name.size() - s.size());
                    flag = true;
                }
            };
            bool bold = false, italic = false, both = false;
            strip("-BoldOblique", both);
            strip("-BoldItalic", both);
            strip("-Bold", bold);
            strip("-Oblique", italic);
            strip("-Italic", italic);
            f.family = name.empty() ? "Helvetica" : name;
            f.bold = bold || both;
            f.italic = italic || both;
            a.font = f;
        } else if (key == "NSColor") {
            if (const kv::Bytes* rgb = v->get("NSRGB").asData()) {
                // The numbers are stored as text. Those that cannot be read keep these defaults,
                // so "1 0 0" is an opaque red.
                double c[4] = {0, 0, 0, 1};
                std::string t(rgb->begin(), rgb->end());
                std::sscanf(t.c_str(), "%lf %lf %lf %lf", &c[0], &c[1], &c[2], &c[3]);
                a.color = kv::Color{c[0], c[1], c[2], c[3]};
            } else if (const kv::Bytes* w = v->get("NSWhite").asData()) {
                // A grey has one brightness, used for all three colours, and an optional alpha.
                double g = 0, al = 1;
                std::string t(w->begin(), w->end());
                std::sscanf(t.c_str(), "%lf %lf", &g, &al);
                a.color = kv::Color{g, g, g, al};
            }
        }
    }
    return a;
}

} // namespace

kv::Value archivedAttributedString(const kv::AttributedString& s)
{
    ArchiveBuilder a;
    // The root must be object 0, where attributedStringFromArchive looks for it, but its content
    // is known only when the runs have been gone through. So the place is taken first.
    a.add(kv::Value()); // the root record, filled in below
    const std::size_t rootClass = a.add(classDescription({"NSAttributedString", "NSObject"}));
    const std::size_t stringAt = a.add(kv::Value(s.string()));
    const std::size_t dictClass = a.add(classDescription({"NSDictionary", "NSObject"}));
    const std::size_t fontClass = a.add(classDescription({"NSFont", "NSObject"}));
    const std::size_t colorClass = a.add(classDescription({"NSColor", "NSObject"}));
    const std::size_t fontKey = a.add(kv::Value("NSFont"));
    const std::size_t colorKey = a.add(kv::Value("NSColor"));
    std::vector<kv::TextAttributes> distinct;
    std::vector<std::size_t> dictAt;
    kv::Bytes info;
    const std::vector<kv::TextRun> runs = s.runs().empty() ? std::vector<kv::TextRun>{} : s.runs();
    for (const kv::TextRun& run : runs) {
        std::size_t k = 0;
        // Runs with equal attributes share one dictionary. k becomes its index, either of an
        // earlier equal run or the next free one.
        while (k < distinct.size() && !(distinct[k] == run.attributes))
            ++k;
        if (k == distinct.size()) {
            kv::Value keys = kv::Value::array(false), vals = kv::Value::array(false);
            if (run.attributes.font) {
                keys.append(uid(fontKey));
                vals.append(uid(addFont(a, *run.attributes.font, fontClass)));
            }
            if (run.attributes.color) {
                const kv::Color& c = *run.attributes.color;
                char t[96];
                // Written in the order red, green, blue, alpha, which attributesOf reads back.
                std::snprintf(t, sizeof t, "%g %g %g %g", c.red, c.green, c.blue, c.alpha);
                const std::string text(t);
                kv::Bytes bytes(text.begin(), text.end());
                bytes.push_back(0);
                keys.append(uid(colorKey));
                vals.append(uid(a.add(kv::Value::dictionaryOf(
                    {{"NSColorSpace", kv::Value(1)}, {"NSRGB", kv::Value(bytes)}, {"$class", uid(colorClass)}}))));
            }
            distinct.push_back(run.attributes);
            dictAt.push_back(a.add(kv::Value::dictionaryOf(
                {{"NS.keys", keys}, {"NS.objects", vals}, {"$class", uid(dictClass)}})));
        }
        // For each run two numbers go into the table: its length in UTF-16 units and the index of
        // its attributes. "abc" in bold, "de" plain and "f" in bold give 3 0, 2 1, 1 0.
        appendVarint(info, utf16Length(run.text));
        appendVarint(info, k);
    }
    kv::Value root = kv::Value::dictionaryOf({{"NSString", uid(stringAt)}, {"$class", uid(rootClass)}});
    // With one set of attributes the dictionary itself is stored and no run table is needed. With
    // several, NSAttributes is a list and the run table selects from it. The reader tells the two
    // forms apart by this, and a text without runs gets neither.
    if (distinct.size() == 1) {
        root.set("NSAttributes", uid(dictAt[0]));
    } else if (distinct.size() > 1) {
        const std::size_t arrayClass = a.add(classDescription({"NSArray", "NSObject"}));
        kv::Value list = kv::Value::array(false);
        for (std::size_t d : dictAt)
            list.append(uid(d));
        root.set("NSAttributes", uid(a.add(kv::Value::dictionaryOf({{"NS.objects", list},
                                                                     {"$class", uid(arrayClass)}}))));
        root.set("NSAttributeInfo", uid(a.add(kv::Value(info))));
    }
    // Only now are all the references that the root contains known.
    a.objects[0] = root;
    return kv::Value(kv::Opaque{"NSAttributedString", std::move(a.objects)});
}

kv::AttributedString attributedStringFromArchive(const kv::Value& v)
{
    // A plain string is taken as text without attributes.
    if (const std::string* s = v.asString())
        return kv::AttributedString(*s);
    const kv::Opaque* o = v.asOpaque();
    if (!o || o->objects.empty())
        return {};
    const kv::Value& root = o->objects[0];
    // A text view archive: its text storage is the attributed string.
    const kv::Value* rec = &root;
    // The first of these keys that leads to a record with a text of its own is used. If none does,
    // the root itself is taken as the attributed string.
    for (const char* key : {"NSTextStorage", "NSAttributedString", "NSContents"})
        if (const kv::Value* r = record(*o, rec->get(key)); r && r->isDictionary() && r->contains("NSString")) {
            rec = r;
            break;
        }
    // Attributes alone have nothing to apply to, so an empty or unreadable text gives an empty
    // result.
    const std::string text = stringOf(*o, rec->get("NSString"));
    if (text.empty())
        return {};
    const kv::Value* attrs = record(*o, rec->get("NSAttributes"));
    const kv::Value* infoRec = record(*o, rec->get("NSAttributeInfo"));
    // The run table may be the data itself or a dictionary that holds the data.
    const kv::Bytes* info = infoRec ? infoRec->asData() : nullptr;
    if (info && infoRec->isDictionary())
        info = infoRec->get("NS.bytes").asData();
    kv::AttributedString out;
    if (!attrs || !info || className(*o, *attrs) == "NSDictionary" || className(*o, *attrs) == "NSMutableDictionary" ||
        attrs->contains("NS.keys")) {
        // One dictionary applies to the whole text. The same way is taken when there is no run
        // table, and without attributes the text comes out plain.
        out.append(text, attributesOf(*o, attrs));
        return out;
    }
    const kv::Array& list = attrs->get("NS.objects").items();
    std::size_t pos = 0, i = 0;
    while (i < info->size() && pos < text.size()) {
        std::uint64_t len = 0, idx = 0;
        int shift = 0;
        // Reads back what appendVarint wrote. The limit on shift stops after nine bytes, so a
        // number that never ends cannot shift beyond the 64 bits.
        while (i < info->size() && shift < 63) {
            const std::uint8_t b = (*info)[i++];
            len |= std::uint64_t(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80))
                break;
        }
        shift = 0;
        while (i < info->size() && shift < 63) {
            const std::uint8_t b = (*info)[i++];
            idx |= std::uint64_t(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80))
                break;
        }
        // The length counts from the present position, so the offset is worked out on the rest of
        // the text and then added to pos.
        const std::size_t end = pos + utf8Offset(text.substr(pos), len);
        // An index outside the list gives a run without attributes and does not lose its text.
        const kv::Value* d = idx < list.size() ? record(*o, list[idx]) : nullptr;
        out.append(text.substr(pos, end - pos), attributesOf(*o, d));
        // A run of length 0 makes no progress and ends the loop.
        if (end == pos)
            break;
        pos = end;
    }
    // Text that the run table does not cover is added without attributes, so the string comes back
    // complete.
    if (pos < text.size())
        out.append(text.substr(pos), {});
    return out;
}

kv::Font LayoutElementText::defaultFont()
{
    kv::Value v = Pref("LayoutElementTextDefaultFont").value();
    kv::Font f;
    f.family = "Helvetica";
    f.size = 10;
    if (v.isDictionary()) {
        if (const std::string* fam = v.get("family").asString())
            f.family = *fam;
        if (v.get("size").doubleValue() > 0)
            f.size = v.get("size").doubleValue();
        f.bold = v.get("bold").boolValue();
        f.italic = v.get("italic").boolValue();
    } else {
        // Nothing usable is stored yet, so the built-in choice is written to the preference and
        // found there by the next call.
        setDefaultFont(f);
    }
    return f;
}

void LayoutElementText::setDefaultFont(const kv::Font& f)
{
    // The keys must match those that defaultFont reads.
    Pref("LayoutElementTextDefaultFont")
        .setValue(kv::Value::dictionaryOf(
            {{"family", f.family}, {"size", f.size}, {"bold", f.bold}, {"italic", f.italic}}));
}

LayoutElementText::LayoutElementText(LayoutController* doc, const std::string* planeText,
                                     const kv::AttributedString* attributedText, LayoutPoint where,
                                     const kv::CanvasSize* size)
    : LayoutElement(doc)
{
    const kv::CanvasSize sz = size ? *size : kv::CanvasSize{140, 14};
    // An attributed text wins over a plain one and brings its own fonts. Only plain text gets the
    // default font.
    if (attributedText) {
        text = *attributedText;
    } else {
        kv::TextAttributes a;
        a.font = defaultFont();
        text = kv::AttributedString(planeText ? *planeText : std::string(), a);
    }
    frameSw = Pref("layoutToolbartextFrame", false).boolForKey(false);
    destRect = {where.x, where.y, sz.width, sz.height};
    // Comes last because it measures the text against the width set just above.
    sizeToText();
}

void LayoutElementText::sizeToText()
{
    // An empty text keeps the size it was given. Otherwise the element only grows and is never
    // made smaller than it is.
    if (text.empty())
        return;
    // As a text view that grows downwards with its text: the lines wrapped at
    // the element's width, a word wider than that widening it.
    const kv::CanvasSize need = measureLayoutText(text, std::abs(destRect.width));
    // The sign is kept so that a flipped rectangle stays flipped: a width of -100 that needs 130
    // becomes -130.
    if (need.width > std::abs(destRect.width))
        destRect.width = destRect.width < 0 ? -need.width : need.width;
    if (need.height > std::abs(destRect.height))
        destRect.height = destRect.height < 0 ? -need.height : need.height;
}

std::uint32_t LayoutElementText::addSelectionFlag(std::uint32_t flags) const
{
    return LayoutElement::addSelectionFlag(flags) | 16u;
}

void LayoutElementText::flattenRest(flatHeapT& b)
{
    // deflattenRest reads the frame switch only from versions above 2.05, so the version must stay
    // above that as long as the switch is written.
    appendFloat32(b, 3.0f);
    flattenArchivedObject(b, archivedAttributedString(text), false);
    appendInt32(b, frameSw ? 1 : 0);
}

int LayoutElementText::deflattenRest(LayoutReader& r, std::string* spotlight)
{
    const double v = double(r.float32());
    text = attributedStringFromArchive(r.archivedObject());
    if (spotlight)
        *spotlight += text.string() + " ";
    // Older records end after the text. Reading the switch there would take bytes of whatever
    // follows.
    frameSw = v > 2.05 ? r.int32() != 0 : false;
    return 0;
}

void LayoutElementText::draw(kv::Canvas& c, const LayoutRect& r, bool /*isDrawView*/, bool isOffScreen, bool forDrag)
{
    // While dragging, a large text is left out to spare the layout work: 400 by 300 is 120000 and
    // is skipped, 300 by 300 is 90000 and is drawn.
    if (forDrag && std::int64_t(std::abs(r.width)) * std::int64_t(std::abs(r.height)) > 100000)
        return;
    const LayoutRect n = normalized(r);
    // While the text is being edited it is not painted here, but the frame still is.
    if (!editing)
        c.drawAttributedString(text, n);
    if (frameSw) {
        kv::CanvasStateScope s(c);
        c.setStrokeColor(kv::Color::black());
        (void)isOffScreen;
        c.setLineWidth(1);
        c.strokeRect(n);
    }
}

void LayoutElementText::changeFontSize(double step)
{
    // The text is put together again run by run with changed attributes. Runs without a font of
    // their own stay without, and a negative step stops at size 1.
    kv::AttributedString out;
    for (const kv::TextRun& run : text.runs()) {
        kv::TextAttributes a = run.attributes;
        if (a.font)
            a.font->size = std::max(1.0, a.font->size + step);
        out.append(run.text, a);
    }
    text = out;
}

void LayoutElementText::applyFont(const kv::Font& f)
{
    // Each run gets the same font, while its other attributes such as the colour stay.
    kv::AttributedString out;
    for (const kv::TextRun& run : text.runs()) {
        kv::TextAttributes a = run.attributes;
        a.font = f;
        out.append(run.text, a);
    }
    text = out;
    // The font chosen here also becomes the one that new text elements start with.
    setDefaultFont(f);
    invalidate(destRect, 3);
}

void LayoutElementText::toolbarAction(const LayoutToolbarItem& item)
{
    if (item.identifier == "textFrameSwitch") {
        frameSw = item.value != 0;
    } else if (item.identifier == "fontSizeStepper") {
        // The item's value is the step to add to the sizes, not the new size.
        changeFontSize(item.value);
    } else {
        // An unknown item changes nothing, so it must not mark the layout as changed.
        return;
    }
    if (layout)
        layout->isDirty = true;
    invalidate(destRect, 3);
}

// ---------------------------------------------------------------- drawing

namespace {

kv::Color prefColor(const char* key, kv::Color fallback)
{
    const kv::Value v = Pref(key).value();
    // The colour is stored as three or four numbers; without the fourth it is opaque. Anything
    // shorter or of another type gives the fallback.
    if (v.isArray() && v.size() >= 3)
        return {v.at(0).doubleValue(), v.at(1).doubleValue(), v.at(2).doubleValue(),
                v.size() > 3 ? v.at(3).doubleValue() : 1.0};
    return fallback;
}

void redisplayCanvas(LayoutController* doc)
{
    if (doc && doc->view)
        doc->view->setNeedsDisplayAll();
}

} // namespace

LayoutColourPanel& layoutColourPanel()
{
    // One panel for the whole program, made at the first call. Its functions may be unset, so
    // callers test them before the call.
    static LayoutColourPanel p;
    return p;
}

LayoutElementDraw::LayoutElementDraw(LayoutController* doc) : LayoutElement(doc)
{
    // Read before the colour, because setToPref below stores the width together with the colour
    // and would otherwise write a value not yet set.
    lineWidth = std::max(0.1, Pref("layoutToolbarDrawLineThickness", 1.0).doubleForKey(1.0));
    // The system red until a colour is chosen (stored when missing).
    if (Pref("layoutToolbarDrawColor").value().isNull()) {
        color = kv::Color{1, 0.231, 0.188, 1};
        // During construction this is the version of LayoutElementDraw, also when a line is being
        // made, whose arrow fields have no values yet.
        setToPref();
    } else {
        color = prefColor("layoutToolbarDrawColor", kv::Color{1, 0.231, 0.188, 1});
    }
}

void LayoutElementDraw::flattenRest(flatHeapT& b)
{
    appendFloat32(b, 3.0f);
    struct Rec {
        std::uint8_t type;
        kv::CanvasPoint p[3];
        int n;
    };
    // One entry for each path element: the type (1 move, 2 line, 4 cubic curve, 5 close) and its
    // points. The list is built first because the count is written ahead of the records.
    std::vector<Rec> recs;
    // The end of the preceding element, needed because a quadratic curve does not hold its own
    // start.
    kv::CanvasPoint current;
    for (const auto& e : path.elements()) {
        switch (e.op) {
        case kv::CanvasPath::Op::Move: recs.push_back({1, {e.p[0]}, 1}); current = e.p[0]; break;
        case kv::CanvasPath::Op::Line: recs.push_back({2, {e.p[0]}, 1}); current = e.p[0]; break;
        case kv::CanvasPath::Op::Quad: {
            // Written as the cubic curve it is.
            const kv::CanvasPoint c1{current.x + 2.0 / 3 * (e.p[0].x - current.x),
                                     current.y + 2.0 / 3 * (e.p[0].y - current.y)};
            // Both control points lie two thirds of the way from an end to the quadratic one. From
            // (0,0) over (3,3) to (6,0) they are (2,2) and (4,2).
            const kv::CanvasPoint c2{e.p[1].x + 2.0 / 3 * (e.p[0].x - e.p[1].x),
                                     e.p[1].y + 2.0 / 3 * (e.p[0].y - e.p[1].y)};
            recs.push_back({4, {c1, c2, e.p[1]}, 3});
            current = e.p[1];
            break;
        }
        case kv::CanvasPath::Op::Cubic: recs.push_back({4, {e.p[0], e.p[1], e.p[2]}, 3}); current = e.p[2]; break;
        case kv::CanvasPath::Op::Close: recs.push_back({5, {}, 0}); break;
        }
    }
    // deflattenRest reads this number and passes over it, so it has to be there.
    appendInt32(b, 1);
    appendInt32(b, std::int32_t(recs.size()));
    for (const Rec& r : recs) {
        packBufferAppend(b, 1, &r.type);
        for (int k = 0; k < r.n; ++k) {
            appendFloat32(b, float(r.p[k].x));
            appendFloat32(b, float(r.p[k].y));
        }
    }
    appendFloat32(b, float(lineWidth));
    // A drawing without a colour is stored as black, so one read back from this version always has
    // a colour.
    const kv::Color c = color ? *color : kv::Color::black();
    appendFloat32(b, float(c.red));
    appendFloat32(b, float(c.green));
    appendFloat32(b, float(c.blue));
    appendFloat32(b, float(c.alpha));
}

int LayoutElementDraw::deflattenRest(LayoutReader& r, std::string*)
{
    const double v = double(r.float32());
    path.clear();
    if (v < 2.9) {
        // The platform's path and colour archives: not readable here.
        r.archivedObject();
        // Both objects are read although they are not used, so that the reader stands behind the
        // record. The element stays with an empty path, and draw later gives it black.
        r.archivedObject();
        color.reset();
        return 0;
    }
    r.int32();
    const std::int32_t n = r.int32();
    kv::CanvasPoint p[3];
    for (std::int32_t i = 0; i < n && r.ok() && r.left() >= 1; ++i) {
        const std::uint8_t type = r.byte();
        // The number of points depends on the type. An unknown type is taken to have one, which is
        // read and dropped so that the following records stay in step.
        const int points = type == 5 ? 0 : type == 3 ? 2 : type == 4 ? 3 : 1;
        for (int k = 0; k < points; ++k) {
            p[k].x = double(r.float32());
            p[k].y = double(r.float32());
        }
        // Leaves before an element with half-read points gets into the path.
        if (!r.ok())
            break;
        switch (type) {
        case 1: path.moveTo(p[0].x, p[0].y); break;
        case 2: path.lineTo(p[0].x, p[0].y); break;
        // Quadratic curves are only read; flattenRest writes cubic ones. The stored order is the
        // end first and the control point second, the reverse of the order in the path's own
        // elements.
        case 3: {
            const kv::CanvasPoint c = path.currentPoint();
            path.curveTo(c.x + 2.0 / 3 * (p[1].x - c.x), c.y + 2.0 / 3 * (p[1].y - c.y),
                         p[0].x + 2.0 / 3 * (p[1].x - p[0].x), p[0].y + 2.0 / 3 * (p[1].y - p[0].y), p[0].x, p[0].y);
            break;
        }
        case 4: path.curveTo(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y); break;
        case 5: path.closeSubpath(); break;
        default: break;
        }
    }
    lineWidth = double(r.float32());
    kv::Color c;
    c.red = double(r.float32());
    c.green = double(r.float32());
    c.blue = double(r.float32());
    c.alpha = double(r.float32());
    color = c;
    return 0;
}

kv::CanvasPath LayoutElementDraw::finalPath(const LayoutRect& r) const
{
    kv::CanvasPath out;
    if (path.isEmpty())
        return out;
    out.reserve(path.elements().size());
    // The stored path keeps the coordinates it was drawn with, and only this step brings it to its
    // place. Moving or resizing the element therefore changes just the rectangle.
    const LayoutRect b = path.bounds();
    // A path that is flat in one direction, such as a horizontal line, has no extent to divide by
    // and keeps its scale there.
    const double sx = std::abs(b.width) > 0.001 ? std::abs(r.width) / std::abs(b.width) : 1;
    const double sy = std::abs(b.height) > 0.001 ? std::abs(r.height) / std::abs(b.height) : 1;
    // With bounds from x = 10 and 100 wide, drawn to x = 50 and 200 wide, the factor is 2 and the
    // point at 60 goes to 150. The sizes are unsigned, so a flipped rectangle does not mirror the
    // drawing.
    auto m = [&](kv::CanvasPoint p) { return kv::CanvasPoint{r.x + (p.x - b.x) * sx, r.y + (p.y - b.y) * sy}; };
    for (const auto& e : path.elements()) {
        switch (e.op) {
        case kv::CanvasPath::Op::Move: out.moveTo(m(e.p[0]).x, m(e.p[0]).y); break;
        case kv::CanvasPath::Op::Line: out.lineTo(m(e.p[0]).x, m(e.p[0]).y); break;
        case kv::CanvasPath::Op::Quad: out.quadTo(m(e.p[0]).x, m(e.p[0]).y, m(e.p[1]).x, m(e.p[1]).y); break;
        case kv::CanvasPath::Op::Cubic:
            out.curveTo(m(e.p[0]).x, m(e.p[0]).y, m(e.p[1]).x, m(e.p[1]).y, m(e.p[2]).x, m(e.p[2]).y);
            break;
        case kv::CanvasPath::Op::Close: out.closeSubpath(); break;
        }
    }
    return out;
}

void LayoutElementDraw::draw(kv::Canvas& c, const LayoutRect& r, bool, bool, bool)
{
    // The black chosen here is kept in the element, not used for this drawing alone.
    if (!color)
        color = kv::Color::black();
    kv::CanvasStateScope s(c);
    c.setStrokeColor(*color);
    c.setLineWidth(lineWidth);
    c.strokePath(finalPath(r));
}

std::int64_t LayoutElementDraw::drawingBytesAtMost() const
{
    // Stroked, a curve of the path is three of the painter's elements (its
    // control points and end), a move or a line one, and a closing at most
    // the line back to the start; 16 bytes each.
    std::int64_t points = 0;
    // A path of one move, two cubic curves and a closing counts 1 + 3 + 3 + 1 = 8 points, or 128
    // bytes.
    for (const kv::CanvasPath::Element& e : path.elements())
        points += e.op == kv::CanvasPath::Op::Quad || e.op == kv::CanvasPath::Op::Cubic ? 3 : 1;
    return 16 * points;
}

std::optional<LayoutRect> LayoutElementDraw::drawnBoundsAtMost() const
{
    // The path is drawn scaled from its bounds onto the rectangle, from its
    // x and y towards positive widths and heights; the stroke reaches half
    // the line width beyond it, a miter join at most the canvas's limit of
    // ten widths along the join (five each side), and a point more for the
    // smoothing of edges.
    const LayoutRect& r = destRect;
    const double m = 5 * std::abs(lineWidth) + 1;
    // For a negative size the rectangle lies on one side of x and the drawing on the other, so
    // both are covered: x = 100 with a width of -40 spans 60 to 140 before the margin.
    return turnedBounds(r.x + std::min(0.0, r.width) - m, r.y + std::min(0.0, r.height) - m,
                        r.x + std::abs(r.width) + m, r.y + std::abs(r.height) + m);
}

std::uint32_t LayoutElementDraw::addSelectionFlag(std::uint32_t flags) const
{
    // Selecting a drawing stores its width and colour as preferences, so the next one drawn starts
    // with the same look.
    setToPref();
    return LayoutElement::addSelectionFlag(flags) | 2u;
}

void LayoutElementDraw::setupDestRect(LayoutPoint offset)
{
    // A path of fewer than two elements has no useful extent and is treated as empty.
    LayoutRect b = path.elements().size() >= 2 ? path.bounds() : LayoutRect{};
    // A vertical line has no width and would get a rectangle that is hard to hit or scale. It gets
    // 2, centred on the line: at x = 50 from 49 to 51. Bounds that are not finite are replaced
    // too.
    if (b.width == 0 || !std::isfinite(b.width)) {
        b.width = 2;
        b.x -= 1;
    }
    if (b.height == 0 || !std::isfinite(b.height)) {
        b.height = 2;
        b.y -= 1;
    }
    const double w = lineWidth;
    // The bounds follow the middle of the stroke, so half the line width is added on each side:
    // {10, 10, 100, 50} with a width of 4 becomes {8, 8, 104, 54}.
    setDestRect({b.x - w / 2 + offset.x, b.y - w / 2 + offset.y, b.width + w, b.height + w});
}

void LayoutElementDraw::toolbarAction(const LayoutToolbarItem& item)
{
    if (item.identifier == "color") {
        color = item.color;
    } else if (item.identifier == "lineThickness") {
        // The thickness is taken from the preference and not from the item, so it must be stored
        // there before this action arrives.
        lineWidth = Pref("layoutToolbarDrawLineThickness", 0.0).doubleForKey(0);
    } else {
        LayoutElement::toolbarAction(item);
        return;
    }
    if (layout)
        layout->isDirty = true;
    redisplayCanvas(layout);
}

void LayoutElementDraw::setToPref() const
{
    Pref("layoutToolbarDrawLineThickness").setValue(kv::Value(lineWidth));
    // Without a colour of its own the drawing leaves the stored one alone.
    if (color) {
        kv::Value c = kv::Value::array(false);
        for (double x : {color->red, color->green, color->blue, color->alpha})
            c.append(kv::Value(x));
        Pref("layoutToolbarDrawColor").setValue(c);
    }
}

// ---------------------------------------------------------------- line

LayoutElementLine::LayoutElementLine(LayoutController* doc) : LayoutElementDraw(doc)
{
    // These keys are read here and in toolbarAction and written in setToPref. A change of spelling
    // must be made in all three, or stored settings are no longer found.
    arrowAtStart = Pref("layoutToolbarArrowBeginingEnd", false).boolForKey(false);
    arrowAtEnd = Pref("layoutToolbarArrowEndingEnd", false).boolForKey(false);
    arrowAngleDeg = float(Pref("layoutToolbarArrowAngle", 25.0).doubleForKey(25));
    arrowSize = float(Pref("layoutToolbarArrowSize", 10.0).doubleForKey(10));
}

void LayoutElementLine::flattenRest(flatHeapT& b)
{
    // A line's record is a complete drawing record followed by the arrow fields with a version of
    // their own. The base part must be written first, as it is read first.
    LayoutElementDraw::flattenRest(b);
    appendFloat32(b, 2.0f);
    const std::uint8_t s = arrowAtStart ? 1 : 0, e = arrowAtEnd ? 1 : 0;
    packBufferAppend(b, 1, &s);
    packBufferAppend(b, 1, &e);
    appendFloat32(b, arrowAngleDeg);
    appendFloat32(b, arrowSize);
}

int LayoutElementLine::deflattenRest(LayoutReader& r, std::string* spotlight)
{
    if (LayoutElementDraw::deflattenRest(r, spotlight) == 0) {
        // The version of the arrow part is read to keep the reader in step but decides nothing.
        r.float32();
        arrowAtStart = r.byte() != 0;
        arrowAtEnd = r.byte() != 0;
        arrowAngleDeg = r.float32();
        arrowSize = r.float32();
    }
    return 0;
}

std::pair<LayoutPoint, LayoutPoint> LayoutElementLine::endPoints(const LayoutRect& r) const
{
    // The ends are taken after scaling, so they are where the line is drawn and not where its
    // stored path lies.
    const kv::CanvasPath p = finalPath(r);
    const auto& e = p.elements();
    // A line's path is a move followed by a line, each with its point first. An empty path gives
    // the origin twice and a single element the same point twice, so callers need no special case.
    const LayoutPoint a = e.size() > 0 ? e[0].p[0] : LayoutPoint{};
    const LayoutPoint b = e.size() > 1 ? e[1].p[0] : a;
    return {a, b};
}

void LayoutElementLine::draw(kv::Canvas& c, const LayoutRect& r, bool isDrawView, bool isOffScreen, bool forDrag)
{
    LayoutElementDraw::draw(c, r, isDrawView, isOffScreen, forDrag);
    if (!arrowAtStart && !arrowAtEnd)
        return;
    const auto [p0, p1] = endPoints(r);
    const double th = std::atan2(p1.y - p0.y, p1.x - p0.x);
    // The angle is that between the two sides of the head, hence the half: 25 degrees give about
    // 0.218 on each side of the line.
    const double h = arrowAngleDeg * 0.017453292519943295 / 2, s = arrowSize, w = lineWidth;
    // The tip is set beyond the line's end by the length at which the head is just as wide as the
    // line, so the blunt end does not stick out. A width of 2 and 25 degrees give about 4.5. The
    // cap keeps this below the head's size for thick lines or narrow angles.
    const double b = std::min(w / 2 / std::tan(h), s - 0.5);
    // phi points from the tip into the line. The tip t lies b in the opposite direction, and the
    // two sides of length s open by h to the left and right of phi.
    auto head = [&](LayoutPoint at, double phi) {
        const LayoutPoint t{at.x - b * std::cos(phi), at.y - b * std::sin(phi)};
        kv::CanvasPath tri;
        tri.moveTo(t.x, t.y);
        tri.lineTo(t.x + s * std::cos(phi + h), t.y + s * std::sin(phi + h));
        tri.lineTo(t.x + s * std::cos(phi - h), t.y + s * std::sin(phi - h));
        tri.closeSubpath();
        kv::CanvasStateScope st(c);
        c.setFillColor(color ? *color : kv::Color::black());
        c.fillPath(tri);
    };
    if (arrowAtStart)
        head(p0, th);
    // The direction is turned round here, because from the end the line runs back towards the
    // start.
    if (arrowAtEnd)
        head(p1, th + M_PI);
}

bool LayoutElementLine::testPos(LayoutPoint p, double margin) const
{
    const auto [a, b] = endPoints(destRect);
    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    // The share of the way from a to b that lies nearest to p. A line of length 0 uses its one
    // point.
    double t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
    // Beyond an end the distance to that end counts, not to the endless line: from (0,0) to (10,0)
    // the point (12,0) has t = 1.2, held to 1, and a distance of 2.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)) <= margin;
}

void LayoutElementLine::addEdgeLines(kv::CanvasPath& active, kv::CanvasPath& inactive) const
{
    const auto [a, b] = endPoints(destRect);
    // A line is gripped at its two ends, so it gets two circles 6 wide. Which of the two paths
    // receives them depends on activeEdgeFlag.
    kv::CanvasPath& to = activeEdgeFlag() ? active : inactive;
    to.addEllipse({a.x - 3, a.y - 3, 6, 6});
    to.addEllipse({b.x - 3, b.y - 3, 6, 6});
}

std::int64_t LayoutElementLine::drawingBytesAtMost() const
{
    // Each arrow head is a filled triangle of at most five of the painter's elements.
    return LayoutElementDraw::drawingBytesAtMost() + ((arrowAtStart ? 1 : 0) + (arrowAtEnd ? 1 : 0)) * 5 * 16;
}

std::optional<LayoutRect> LayoutElementLine::drawnBoundsAtMost() const
{
    std::optional<LayoutRect> b = LayoutElementDraw::drawnBoundsAtMost();
    if (!b || (!arrowAtStart && !arrowAtEnd))
        return b;
    // An arrow head lies within its size of its tip, and its tip as far back
    // from the line's end as draw sets it.
    const double h = arrowAngleDeg * 0.017453292519943295 / 2, sz = arrowSize;
    const double back = std::min(lineWidth / 2 / std::tan(h), sz - 0.5);
    // With a tip 4.5 out and a size of 10 the margin grows by 15.5. It is added on all four sides,
    // as the direction of the line is not looked at.
    const double a = std::abs(back) + std::abs(sz) + 1;
    // For numbers without a finite result no bounds are claimed.
    if (!std::isfinite(a))
        return std::nullopt;
    return LayoutRect{b->x - a, b->y - a, b->width + 2 * a, b->height + 2 * a};
}

std::uint32_t LayoutElementLine::addSelectionFlag(std::uint32_t flags) const
{
    // A line has bits 2 and 4 set, and 8 as well if it has an arrow at either end.
    std::uint32_t f = LayoutElementDraw::addSelectionFlag(flags) | 4u;
    if (arrowAtStart || arrowAtEnd)
        f |= 8u;
    return f;
}

void LayoutElementLine::mouseDown(LayoutPoint p)
{
    mouse0 = p;
    const auto e = endPoints(destRect);
    // The ends at the moment of the click are kept, since mouseDragged works from them and not
    // from the latest position.
    pos0[0] = e.first;
    pos0[1] = e.second;
    auto d2 = [&](LayoutPoint q) { return (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y); };
    // The distances are squared, so an end is caught within about 2.8 points. If both are that
    // near, the start wins; -1 means that the whole line is moved.
    grabbedEnd = d2(pos0[0]) <= 8 ? 0 : d2(pos0[1]) <= 8 ? 1 : -1;
}

void LayoutElementLine::mouseDragged(LayoutPoint p)
{
    // Arrow heads reach outside destRect, so the area to redraw is widened by their size, or by 20
    // for small ones.
    const double m = std::max(double(arrowSize), 20.0);
    invalidate(destRect, m);
    // Each step starts from the ends at the click, so small errors do not add up during a long
    // drag.
    LayoutPoint s = pos0[0], e = pos0[1];
    if (grabbedEnd == 1) {
        e = p;
    } else if (grabbedEnd == 0) {
        s = p;
    } else if (grabbedEnd == -1) {
        // A click at (10,10) dragged to (15,12) shifts both ends by (5,2).
        s = {pos0[0].x + p.x - mouse0.x, pos0[0].y + p.y - mouse0.y};
        e = {pos0[1].x + p.x - mouse0.x, pos0[1].y + p.y - mouse0.y};
    }
    // The path is written anew in page coordinates, and setupDestRect then fits the rectangle to
    // it.
    path.clear();
    path.moveTo(s.x, s.y);
    path.lineTo(e.x, e.y);
    setupDestRect();
    // The first call covered the old place, this one covers the new.
    invalidate(destRect, m);
}

void LayoutElementLine::toolbarAction(const LayoutToolbarItem& item)
{
    if (item.identifier == "arrowSizeTE") {
        arrowSize = float(item.value);
    } else if (item.identifier == "arrowAngleTE") {
        arrowAngleDeg = float(item.value);
    } else if (item.identifier == "layoutToolbarArrowBeginingEnd") {
        // The item only says that the switch was changed; its state is read from the preference,
        // which must be stored beforehand.
        arrowAtStart = Pref("layoutToolbarArrowBeginingEnd", false).boolForKey(false);
    } else if (item.identifier == "layoutToolbarArrowEndingEnd") {
        arrowAtEnd = Pref("layoutToolbarArrowEndingEnd", false).boolForKey(false);
    } else {
        LayoutElementDraw::toolbarAction(item);
        return;
    }
    if (layout)
        layout->isDirty = true;
    redisplayCanvas(layout);
}

int LayoutElementLine::lineFormat()
{
    // The dialog changes the element directly so that the layout shows the effect at once. These
    // copies bring the old state back if it is not confirmed.
    const double width0 = lineWidth;
    const bool start0 = arrowAtStart, end0 = arrowAtEnd;
    const float angle0 = arrowAngleDeg, size0 = arrowSize;
    const std::optional<kv::Color> color0 = color;

    windowT dialog;
    // Nothing has been changed yet, so leaving with 256 needs no restoring.
    if (dialog.loadNibWindow("DialogLayoutLineShape") != 0 || !dialog.hasController())
        return 256;
    if (layout && layout->hostWindow)
        if (kv::host::Window* beside = layout->hostWindow(); beside && dialog.window())
            moveWindowSideBySide(dialog.window(), beside, 2, 1, true);
    dialog.setItemText(14, "%.1f", double(arrowAngleDeg));
    dialog.setItemText(15, "%.1f", double(arrowSize));
    dialog.setItemText(16, "%.1f", lineWidth);
    auto showInWell = [&](const kv::Color& c) {
        kv::host::View* content = contentViewOf(dialog.window());
        if (kv::host::View* well = content ? content->viewWithTag(17) : nullptr; well && layoutColourPanel().showInWell)
            layoutColourPanel().showInWell(well, c);
    };
    showInWell(color ? *color : kv::Color::black());
    // A number typed into a field, held in its range; the present value when it is no number.
    auto number = [&](long tag, double lo, double hi, double present) {
        const double v = dialog.itemDoubleValue(tag);
        // An angle typed as 200 is held to 180.
        return std::isfinite(v) ? std::clamp(v, lo, hi) : present;
    };
    long tag = 0;
    do {
        // Of the four buttons 10 to 13 exactly one is on: no arrow, end, start, both. They are set
        // again in every round, as the choice may just have changed.
        const int state = arrowAtStart && arrowAtEnd ? 13 : arrowAtStart ? 12 : arrowAtEnd ? 11 : 10;
        for (long t = 10; t <= 13; ++t)
            dialog.setItemInteger(t, t == state ? 1 : 0);
        // Waits for the next item used and gives its tag. The loop goes on until it is 1, 2 or 0.
        tag = dialog.modalLoop(false);
        switch (tag) {
        case 10: arrowAtStart = false, arrowAtEnd = false; break;
        case 11: arrowAtStart = false, arrowAtEnd = true; break;
        case 12: arrowAtStart = true, arrowAtEnd = false; break;
        case 13: arrowAtStart = true, arrowAtEnd = true; break;
        case 14: arrowAngleDeg = float(number(14, 0, 180, arrowAngleDeg)); break;
        case 15: arrowSize = float(number(15, 0, 100000, arrowSize)); break;
        case 16: lineWidth = number(16, 0.1, 100000, lineWidth); break;
        case 17:
            // Without a picker, or when no colour is picked, the present colour stays.
            if (layoutColourPanel().pick)
                if (std::optional<kv::Color> c = layoutColourPanel().pick(color ? *color : kv::Color::black())) {
                    color = *c;
                    showInWell(*c);
                }
            break;
        default: break;
        }
        if (tag >= 10 && tag <= 17)
            redisplayCanvas(layout);
    } while (tag != 1 && tag != 2 && tag != 0);
    if (tag == 1) {
        // Fields typed into and left with OK count as well.
        arrowAngleDeg = float(number(14, 0, 180, arrowAngleDeg));
        arrowSize = float(number(15, 0, 100000, arrowSize));
        lineWidth = number(16, 0.1, 100000, lineWidth);
        // Only a confirmed change is stored as the preference for new lines; the other branch
        // leaves the preferences untouched.
        setToPref();
        if (layout)
            layout->isDirty = true;
    } else {
        // All the fields that the loop can change are put back, so a field added to the dialog
        // must be saved above and restored here too.
        lineWidth = width0;
        arrowAtStart = start0;
        arrowAtEnd = end0;
        arrowAngleDeg = angle0;
        arrowSize = size0;
        color = color0;
    }
    redisplayCanvas(layout);
    // 0 stands for a confirmed change, 257 for a dialog left in another way.
    return tag == 1 ? 0 : 257;
}

void LayoutElementLine::setToPref() const
{
    // The base class stores the width and colour, so the preferences describe a whole line for the
    // constructor to start from.
    LayoutElementDraw::setToPref();
    Pref("layoutToolbarArrowBeginingEnd").setValue(kv::Value(arrowAtStart));
    Pref("layoutToolbarArrowEndingEnd").setValue(kv::Value(arrowAtEnd));
    Pref("layoutToolbarArrowSize").setValue(kv::Value(double(arrowSize)));
    Pref("layoutToolbarArrowAngle").setValue(kv::Value(double(arrowAngleDeg)));
}
