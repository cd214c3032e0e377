#include "platform/qt/qtPdfImages.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/fileIO.h"

namespace kv::detail {

namespace {

// The number after key in text (spaces skipped); false without one.
bool numberAfter(const QByteArray& text, const char* key, long long& out)
{
    qsizetype i = text.indexOf(key);
    if (i < 0)
        return false;
    i += qsizetype(std::strlen(key));
    while (i < text.size() && text[i] == ' ')
        ++i;
    long long v = 0;
    int digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 15; ++i, ++digits)
        v = v * 10 + (text[i] - '0');
    if (digits == 0)
        return false;
    out = v;
    return true;
}

constexpr int standInSide = 32, standInRows = 3;
constexpr std::uint32_t pageMark = 0x4b44464d, pictureMark = 0x4b445049;

QImage standIn(std::uint32_t mark, std::uint32_t n)
{
    QImage q(standInSide, standInRows, QImage::Format_Mono);
    q.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    const std::uint32_t rows[standInRows] = {mark, n, ~n};
    for (int r = 0; r < standInRows; ++r)
        for (int x = 0; x < standInSide; ++x)
            q.setPixel(x, r, rows[r] >> (standInSide - 1 - x) & 1);
    return q;
}

// The index a stand-in of mark carries in its decoded bits (its rows, a byte
// for eight pixels); -1 when they are no such stand-in.
long long standInIndex(const unsigned char* bits, std::size_t size, std::uint32_t mark)
{
    if (size != std::size_t(standInRows * standInSide / 8))
        return -1;
    std::uint32_t row[standInRows];
    for (int r = 0; r < standInRows; ++r)
        row[r] = std::uint32_t(bits[4 * r]) << 24 | std::uint32_t(bits[4 * r + 1]) << 16 |
                 std::uint32_t(bits[4 * r + 2]) << 8 | bits[4 * r + 3];
    return row[0] == mark && row[2] == ~row[1] ? row[1] : -1;
}

} // namespace

QImage pdfPictureStandIn(std::uint32_t n) { return standIn(pictureMark, n); }

bool swapPdfPictures(const QString& path, const std::vector<PdfPictureSwap>& swaps)
{
    if (swaps.empty())
        return true;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pdf = in.readAll();
    in.close();

    // The cross-reference table the writer ends the file with: "xref", "0 N",
    // then N entries of 20 bytes, the trailer and "startxref".
    const qsizetype tail = pdf.lastIndexOf("startxref");
    long long xref = 0;
    if (tail < 0 || !numberAfter(pdf.mid(tail, 40), "startxref\n", xref) || xref <= 0 || xref >= tail ||
        !pdf.mid(qsizetype(xref), 5).startsWith("xref\n"))
        return false;
    qsizetype p = qsizetype(xref) + 5;
    const qsizetype lineEnd = pdf.indexOf('\n', p);
    int first = -1, count = 0;
    if (lineEnd < 0 || std::sscanf(pdf.mid(p, lineEnd - p).constData(), "%d %d", &first, &count) != 2 || first != 0 ||
        count < 2 || qsizetype(count) * 20 > tail)
        return false;
    p = lineEnd + 1;
    std::vector<long long> offsets(std::size_t(count), 0);
    for (int i = 0; i < count; ++i, p += 20) {
        if (p + 20 > tail)
            return false;
        long long at = 0;
        int generation = 0;
        char kind = 0;
        if (std::sscanf(pdf.mid(p, 20).constData(), "%lld %d %c", &at, &generation, &kind) != 3)
            return false;
        if (kind == 'n' && at > 0 && at < xref)
            offsets[std::size_t(i)] = at;
    }
    const qsizetype trailer = p;

    // Each object runs from its own offset to the next one's (the last to the table).
    std::vector<std::pair<long long, int>> order;
    for (int i = 1; i < count; ++i)
        if (offsets[std::size_t(i)] > 0)
            order.emplace_back(offsets[std::size_t(i)], i);
    std::sort(order.begin(), order.end());
    if (order.empty())
        return false;

    QByteArray out;
    out.reserve(pdf.size() + qsizetype(swaps.size()) * 256);
    for (const PdfPictureSwap& s : swaps)
        out.reserve(out.capacity() + s.jpeg.size());
    out.append(pdf.constData(), qsizetype(order.front().first));
    std::vector<long long> moved(std::size_t(count), 0);
    std::size_t swapped = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const long long from = order[k].first, to = k + 1 < order.size() ? order[k + 1].first : xref;
        const int object = order[k].second;
        moved[std::size_t(object)] = out.size();
        const QByteArray body = QByteArray::fromRawData(pdf.constData() + from, qsizetype(to - from));
        const qsizetype stream = body.indexOf(">>\nstream\n");
        const PdfPictureSwap* s = nullptr;
        if (stream > 0) {
            const QByteArray dictionary = body.left(stream);
            long long w = 0, h = 0, bits = 0;
            const qsizetype data = stream + 10, end = body.lastIndexOf("endstream");
            if (dictionary.contains("/Subtype /Image") && dictionary.contains("/Filter /FlateDecode") &&
                !dictionary.contains("/SMask") && !dictionary.contains("/Mask") && !dictionary.contains("/Decode") &&
                numberAfter(dictionary, "/Width", w) && w == standInSide && numberAfter(dictionary, "/Height", h) &&
                h == standInRows && numberAfter(dictionary, "/BitsPerComponent", bits) && bits == 1 && end > data) {
                // The stand-in's bits: its zlib stream, with the length zlib is to give ahead of it.
                QByteArray packed("\0\0\0\x0c", 4);
                packed.append(body.mid(data, end - data));
                const QByteArray unpacked = qUncompress(packed);
                const long long n = standInIndex(reinterpret_cast<const unsigned char*>(unpacked.constData()),
                                                 std::size_t(unpacked.size()), pictureMark);
                if (n >= 0 && n < static_cast<long long>(swaps.size()))
                    s = &swaps[std::size_t(n)];
            }
        }
        if (!s) {
            out.append(body);
            continue;
        }
        char head[320];
        std::snprintf(head, sizeof head,
                      "%d 0 obj\n<<\n/Type /XObject\n/Subtype /Image\n/Width %d\n/Height %d\n/BitsPerComponent 8\n"
                      "/ColorSpace %s\n/Length %lld\n/Filter /DCTDecode\n>>\nstream\n",
                      object, s->width, s->height, s->grey ? "/DeviceGray" : "/DeviceRGB",
                      static_cast<long long>(s->jpeg.size()));
        out.append(head);
        out.append(s->jpeg);
        out.append("\nendstream\nendobj\n");
        ++swapped;
    }
    // A stand-in the writer left out (drawn where everything was clipped away)
    // has no object: its picture is not on the page either.
    if (swapped == 0)
        return true;

    const long long table = out.size();
    out.append("xref\n0 " + QByteArray::number(count) + "\n");
    for (int i = 0; i < count; ++i) {
        char entry[24];
        if (i == 0 || moved[std::size_t(i)] == 0)
            std::snprintf(entry, sizeof entry, "%010d 65535 f \n", 0);
        else
            std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", moved[std::size_t(i)]);
        out.append(entry, 20);
    }
    out.append(pdf.constData() + trailer, tail - trailer);
    out.append("startxref\n" + QByteArray::number(table) + "\n%%EOF\n");

    // Written beside the file and put in its place: the file is whole or as it was.
    const std::string target = QFile::encodeName(path).toStdString();
    std::string part;
    const int fd = createTemporaryBeside(target, part);
    if (fd < 0)
        return false;
    const bool written = writeFully(fd, out.constData(), std::size_t(out.size())) == 0;
    if (::close(fd) != 0 || !written || replaceWithTemporary(part, target) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

} // namespace kv::detail

namespace kv::detail {

namespace {

// Gives every stream reached from a copied object its own bytes, raw as the
// document it came from stores them, so that document may close before the
// file is written.
void holdStreamDataOf(QPDFObjectHandle object, std::set<QPDFObjGen>& seen)
{
    if (object.isIndirect() && !seen.insert(object.getObjGen()).second)
        return;
    if (object.isStream()) {
        QPDFObjectHandle dict = object.getDict();
        object.replaceStreamData(object.getRawStreamData(), dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
        object = dict;
    }
    if (object.isArray())
        for (QPDFObjectHandle& item : object.getArrayAsVector())
            holdStreamDataOf(item, seen);
    else if (object.isDictionary())
        for (const std::string& key : object.getKeys())
            holdStreamDataOf(object.getKey(key), seen);
}

// A copy of o that belongs to no document, the objects it refers to written
// in where it refers to them (a dictionary of dictionaries and arrays, as the
// resources of paths are). False for a stream, which keeps an object of its
// own, for a reference back into itself and past `budget` objects.
bool inlinedCopy(QPDFObjectHandle o, QPDFObjectHandle& copy, std::vector<QPDFObjGen>& within, int& budget)
{
    if (--budget < 0)
        return false;
    const bool indirect = o.isIndirect();
    if (indirect) {
        if (std::find(within.begin(), within.end(), o.getObjGen()) != within.end())
            return false;
        within.push_back(o.getObjGen());
    }
    bool ok = true;
    switch (o.getTypeCode()) {
    case ::ot_null:
        copy = QPDFObjectHandle::newNull();
        break;
    case ::ot_boolean:
        copy = QPDFObjectHandle::newBool(o.getBoolValue());
        break;
    case ::ot_integer:
        copy = QPDFObjectHandle::newInteger(o.getIntValue());
        break;
    case ::ot_real:
        copy = QPDFObjectHandle::newReal(o.getRealValue());
        break;
    case ::ot_string:
        copy = QPDFObjectHandle::newString(o.getStringValue());
        break;
    case ::ot_name:
        copy = QPDFObjectHandle::newName(o.getName());
        break;
    case ::ot_array: {
        std::vector<QPDFObjectHandle> items;
        for (QPDFObjectHandle& item : o.getArrayAsVector()) {
            QPDFObjectHandle c;
            if (!(ok = inlinedCopy(item, c, within, budget)))
                break;
            items.push_back(c);
        }
        if (ok)
            copy = QPDFObjectHandle::newArray(items);
        break;
    }
    case ::ot_dictionary: {
        copy = QPDFObjectHandle::newDictionary();
        for (const std::string& key : o.getKeys()) {
            QPDFObjectHandle c;
            if (!(ok = inlinedCopy(o.getKey(key), c, within, budget)))
                break;
            copy.replaceKey(key, c);
        }
        break;
    }
    default:
        ok = false;
    }
    if (indirect)
        within.pop_back();
    return ok;
}

bool inlinedCopy(QPDFObjectHandle o, QPDFObjectHandle& copy)
{
    std::vector<QPDFObjGen> within;
    int budget = 4096;
    return inlinedCopy(o, copy, within, budget);
}

// Where a document's bytes are: held in memory, or read from a spool (bytes
// then the copy read).
struct ReadFrom {
    const SpooledPdf* spooled = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// The stream data of a form: raw, as the document stores it, given from
// where its bytes are each time the writer asks (found among them past where
// its object begins, parsedAt): neither copied nor held twice meanwhile. Its
// own copy when it is not found there (a document whose streams qpdf decrypts).
void giveStreamData(QPDFObjectHandle form, const std::shared_ptr<Buffer>& raw, qpdf_offset_t parsedAt,
                    QPDFObjectHandle filter, QPDFObjectHandle parms, const ReadFrom& where)
{
    if (where.bytes && raw && raw->getSize() > 0) {
        const auto* data = where.bytes->data();
        const std::size_t from =
            std::size_t(std::clamp<qpdf_offset_t>(parsedAt, 0, qpdf_offset_t(where.bytes->size())));
        const auto* found = std::search(data + from, data + where.bytes->size(), raw->getBuffer(),
                                        raw->getBuffer() + raw->getSize());
        const std::size_t size = raw->getSize();
        if (found != data + where.bytes->size() && where.spooled) {
            const std::shared_ptr<const PdfSpool> spool = where.spooled->spool;
            const std::int64_t at = where.spooled->offset + (found - data);
            form.replaceStreamData(
                [spool, at, size](Pipeline* p) {
                    std::vector<unsigned char> chunk(std::min<std::size_t>(size, 1 << 16));
                    for (std::size_t done = 0; done < size;) {
                        const std::size_t n = std::min(chunk.size(), size - done);
                        if (!spool->read(at + std::int64_t(done), n, chunk.data()))
                            throw std::runtime_error("the spool of placed pages fell short");
                        p->write(chunk.data(), n);
                        done += n;
                    }
                    p->finish();
                },
                filter, parms);
            return;
        }
        if (found != data + where.bytes->size()) {
            const std::shared_ptr<const std::vector<std::uint8_t>> bytes = where.bytes;
            const std::size_t at = std::size_t(found - data);
            form.replaceStreamData(
                [bytes, at, size](Pipeline* p) {
                    p->write(bytes->data() + at, size);
                    p->finish();
                },
                filter, parms);
            return;
        }
    }
    form.replaceStreamData(raw, filter, parms);
}

// The form of a page of one content stream, neither turned nor scaled, made
// in out: its content as it is stored (still compressed, given from where
// the document's bytes are), its resources and its trim box; none for another page, whose content
// the toolkit's own form joins. Resources of dictionaries and arrays alone
// (those of paths) are written once for every form that has the same:
// `made` holds them by their text.
QPDFObjectHandle storedPageForm(QPDF& out, QPDF& source, QPDFPageObjectHelper& page,
                                std::map<std::string, QPDFObjectHandle>& made, const ReadFrom& where)
{
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (!contents.isStream() || (rotate.isInteger() && rotate.getIntValue() % 360 != 0) ||
        page.getObjectHandle().hasKey("/UserUnit"))
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle stored = contents.getDict(), filter, parms;
    if (!inlinedCopy(stored.getKey("/Filter"), filter) || !inlinedCopy(stored.getKey("/DecodeParms"), parms))
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle form = out.newStream();
    giveStreamData(form, contents.getRawStreamData(), contents.getParsedOffset(), filter, parms, where);
    QPDFObjectHandle dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", QPDFObjectHandle::newFromRectangle(page.getTrimBox().getArrayAsRectangle()));
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    if (resources.isDictionary()) {
        QPDFObjectHandle inlined;
        if (inlinedCopy(resources, inlined)) {
            QPDFObjectHandle& shared = made[inlined.unparse()];
            if (!shared.isInitialized())
                shared = out.makeIndirectObject(inlined);
            dict.replaceKey("/Resources", shared);
        } else {
            // Resources with streams (fonts, pictures) come with their bytes.
            QPDFObjectHandle copy = out.copyForeignObject(
                resources.isIndirect() ? resources : source.makeIndirectObject(resources.shallowCopy()));
            std::set<QPDFObjGen> seen;
            holdStreamDataOf(copy, seen);
            dict.replaceKey("/Resources", copy);
        }
    }
    return form;
}

// Sets a form's matrix so that its box fills the unit square an image fills;
// false for a box of no area.
bool fillUnitSquare(QPDFObjectHandle dict)
{
    QPDFObjectHandle::Rectangle box = dict.getKey("/BBox").getArrayAsRectangle();
    QPDFObjectHandle::Matrix m(1, 0, 0, 1, 0, 0);
    if (dict.getKey("/Matrix").isMatrix())
        m = dict.getKey("/Matrix").getArrayAsMatrix();
    // The box as the form's own matrix turns it, then scaled onto (0, 0, 1, 1).
    const double xs[4] = {box.llx, box.urx, box.llx, box.urx}, ys[4] = {box.lly, box.lly, box.ury, box.ury};
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int i = 0; i < 4; ++i) {
        const double x = m.a * xs[i] + m.c * ys[i] + m.e, y = m.b * xs[i] + m.d * ys[i] + m.f;
        x0 = i ? std::min(x0, x) : x;
        x1 = i ? std::max(x1, x) : x;
        y0 = i ? std::min(y0, y) : y;
        y1 = i ? std::max(y1, y) : y;
    }
    if (!(x1 > x0) || !(y1 > y0))
        return false;
    const double sx = 1 / (x1 - x0), sy = 1 / (y1 - y0);
    // Written to ten significant digits: the scale of a page thousands of
    // points tall has its first digit in the fifth decimal place, which six
    // decimals would put out by percents.
    std::vector<QPDFObjectHandle> unit;
    for (const double v : {sx * m.a, sy * m.b, sx * m.c, sy * m.d, sx * (m.e - x0), sy * (m.f - y0)}) {
        const int places = v == 0 ? 0 : std::clamp(9 - int(std::floor(std::log10(std::abs(v)))), 0, 30);
        unit.push_back(QPDFObjectHandle::newReal(v, places));
    }
    dict.replaceKey("/Matrix", QPDFObjectHandle::newArray(unit));
    return true;
}

// The form of a document's first page in out, filling the unit square an
// image fills; none without a page. detached tells whether the form holds all
// its bytes (source may close) or reads them from source when out is written.
QPDFObjectHandle pageFormInUnitSquare(QPDF& out, QPDF& source, bool& detached,
                                      std::map<std::string, QPDFObjectHandle>& made, const ReadFrom& where)
{
    detached = false;
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(source).getAllPages();
    if (pages.empty())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle form = storedPageForm(out, source, pages.front(), made, where);
    if (form.isStream()) {
        detached = true;
        return fillUnitSquare(form.getDict()) ? form : QPDFObjectHandle::newNull();
    }
    form = pages.front().getFormXObjectForPage(true);
    if (!fillUnitSquare(form.getDict()))
        return QPDFObjectHandle::newNull();
    return out.copyForeignObject(form);
}

// The placement a picture of the file stands in for, from its dictionary and
// its decoded bits; -1 when it is no stand-in of a placed page.
long long placementOf(QPDFObjectHandle& picture)
{
    QPDFObjectHandle d = picture.getDict();
    if (!d.getKey("/Width").isInteger() || d.getKey("/Width").getIntValue() != standInSide ||
        !d.getKey("/Height").isInteger() || d.getKey("/Height").getIntValue() != standInRows ||
        !d.getKey("/BitsPerComponent").isInteger() || d.getKey("/BitsPerComponent").getIntValue() != 1 ||
        d.hasKey("/Decode") || d.hasKey("/ImageMask") || d.hasKey("/SMask") || d.hasKey("/Mask"))
        return -1;
    try {
        const auto bits = picture.getStreamData(qpdf_dl_generalized);
        return bits ? standInIndex(bits->getBuffer(), bits->getSize(), pageMark) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace

QImage pdfPageStandIn(std::uint32_t n) { return standIn(pageMark, n); }

namespace {
// Thrown from a walk or a write that goOn stopped.
struct PlacingStopped : std::exception {};
} // namespace

namespace {

// Writes the file at `file` with the pages placed into the temporary `part`
// beside it; false (part removed) when it could not or goOn stopped it. It
// touches nothing but the two files, so it may run on a thread of its own.
bool placePdfPagesInto(const QByteArray& file, const std::string& part, std::vector<PdfPagePlacement> pages,
                       const std::function<bool(double)>& goOn)
{
    try {
        QPDF out;
        out.setSuppressWarnings(true);
        out.processFile(file.constData());
        // The writer's objects are read in one go before the first form comes
        // in: long for a file of thousands of stand-ins, and not stopped inside.
        if (goOn && !goOn(0))
            throw PlacingStopped();
        out.fixDanglingReferences();
        if (goOn && !goOn(0))
            throw PlacingStopped();
        // A document whose form reads its data from it stays open until the
        // file is written; the others close, and their bytes go, once copied.
        std::vector<std::unique_ptr<QPDF>> sources(pages.size());
        std::vector<QPDFObjectHandle> forms(pages.size());
        std::vector<bool> made(pages.size(), false);
        std::map<std::string, QPDFObjectHandle> resources;
        std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(out).getAllPages();
        // Half of the work is the walk over the pages, half the writing.
        for (std::size_t n = 0; n < all.size(); ++n) {
            if (goOn && n > 0 && !goOn(0.5 * double(n) / double(all.size())))
                throw PlacingStopped();
            QPDFPageObjectHelper& page = all[n];
            QPDFObjectHandle xobjects = page.getObjectHandle().getKey("/Resources").getKey("/XObject");
            if (!xobjects.isDictionary())
                continue;
            for (const std::string& key : xobjects.getKeys()) {
                QPDFObjectHandle x = xobjects.getKey(key);
                if (!x.isStream())
                    continue;
                if (!x.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
                    continue;
                const long long index = placementOf(x);
                if (index < 0 || index >= static_cast<long long>(pages.size()))
                    continue;
                const std::size_t i = std::size_t(index);
                if (!made[i]) {
                    made[i] = true;
                    // A spool's document is read for its form alone; one whose
                    // form reads from it stays read until the file is written.
                    if (!pages[i].pdf && pages[i].spooled && pages[i].spooled->size > 0) {
                        auto read = std::make_shared<std::vector<std::uint8_t>>(std::size_t(pages[i].spooled->size));
                        if (pages[i].spooled->spool->read(pages[i].spooled->offset, read->size(), read->data()))
                            pages[i].pdf = std::move(read);
                    }
                    const std::vector<std::uint8_t>* bytes = pages[i].pdf.get();
                    if (bytes && !bytes->empty()) {
                        try {
                            sources[i] = std::make_unique<QPDF>();
                            sources[i]->setSuppressWarnings(true);
                            sources[i]->processMemoryFile("picture", reinterpret_cast<const char*>(bytes->data()),
                                                          bytes->size());
                            bool detached = false;
                            forms[i] = pageFormInUnitSquare(out, *sources[i], detached, resources,
                                                            {pages[i].spooled.get(), pages[i].pdf});
                            if (detached) {
                                sources[i].reset();
                                pages[i].pdf.reset();
                            }
                        } catch (const std::exception&) {
                            forms[i] = QPDFObjectHandle::newNull();
                        }
                        // A page may bring many forms, each copied whole.
                        if (goOn && !goOn(0.5 * double(n) / double(all.size())))
                            throw PlacingStopped();
                    }
                }
                if (!forms[i].isInitialized() || !forms[i].isStream()) {
                    // Nothing readable to show: the place stays empty.
                    forms[i] = QPDFObjectHandle::newStream(&out, std::string());
                    QPDFObjectHandle empty = forms[i].getDict();
                    empty.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                    empty.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
                    empty.replaceKey("/BBox", QPDFObjectHandle::newFromRectangle({0, 0, 1, 1}));
                }
                xobjects.replaceKey(key, forms[i]);
            }
        }
        QPDFWriter w(out, part.c_str());
        // The writer's own streams stay as they are: nothing is decoded or compressed again.
        w.setDecodeLevel(qpdf_dl_none);
        w.setRecompressFlate(false);
        w.setCompressStreams(true);
        if (goOn)
            w.registerProgressReporter(std::make_shared<QPDFWriter::FunctionProgressReporter>([&goOn](int percent) {
                if (!goOn(0.5 + 0.005 * percent))
                    throw PlacingStopped();
            }));
        w.write();
    } catch (const std::exception&) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

// The temporary beside the file, made on the calling thread: where a file
// may go is asked of the open windows, which answer on the main thread.
std::string temporaryBeside(const QByteArray& file)
{
    std::string part;
    const int made = createTemporaryBeside(file.toStdString(), part);
    if (made < 0)
        return {};
    ::close(made);
    return part;
}

// The placed file takes the place of the one written, on the calling thread.
bool replacedByPlaced(const QByteArray& file, const std::string& part, bool placed)
{
    if (placed && replaceWithTemporary(part, file.toStdString()) == 0)
        return true;
    std::remove(part.c_str());
    return false;
}

} // namespace

bool placePdfPages(const QString& path, std::vector<PdfPagePlacement> pages, const std::function<bool(double)>& goOn)
{
    if (pages.empty())
        return true;
    const QByteArray file = QFile::encodeName(path);
    const std::string part = temporaryBeside(file);
    if (part.empty())
        return false;
    if (!goOn)
        return replacedByPlaced(file, part, placePdfPagesInto(file, part, std::move(pages), goOn));
    // qpdf reads every object of the file in one call before it adds the
    // first form and again before it writes, a time that grows with the
    // elements of the file: the placing runs on a thread of its own, which
    // goes on from step to step without waiting. Every few milliseconds the
    // calling thread tells goOn of each step taken meanwhile, as it would
    // between steps of its own, or of the long step under way, so that the
    // program answers meanwhile.
    // An answer false stops the placing at its next step.
    std::mutex m;
    std::condition_variable changed;
    double done = 0;
    std::size_t steps = 0, told = 0;
    bool stopped = false, ended = false, placed = false;
    std::thread worker([&] {
        const bool p = placePdfPagesInto(file, part, std::move(pages), [&](double f) {
            std::lock_guard<std::mutex> lock(m);
            done = std::max(done, f);
            ++steps;
            return !stopped;
        });
        std::lock_guard<std::mutex> lock(m);
        placed = p;
        ended = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    while (!stopped) {
        if (told == steps) {
            if (ended)
                break;
            // Woken at the end or after a while: the steps taken meanwhile
            // are told first, and without any, a long step is.
            changed.wait_for(lock, std::chrono::milliseconds(15), [&] { return ended; });
            if (told < steps || ended)
                continue;
        } else {
            ++told;
        }
        const double f = done;
        lock.unlock();
        const bool go = goOn(f);
        lock.lock();
        stopped = !go;
    }
    lock.unlock();
    worker.join();
    return replacedByPlaced(file, part, placed && !stopped);
}

} // namespace kv::detail

namespace kv {

PdfSpool::PdfSpool(const std::string& target) : file_(target)
{
    if (file_.path().empty()) {
        error_ = file_.error();
        return;
    }
    fd_ = ::open(file_.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        error_ = errno ? errno : EIO;
}

PdfSpool::~PdfSpool()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::shared_ptr<const SpooledPdf> PdfSpool::add(const std::shared_ptr<PdfSpool>& spool,
                                                const std::vector<std::uint8_t>& bytes)
{
    if (!spool || spool->fd_ < 0)
        return nullptr;
    if (const int e = writeFully(spool->fd_, bytes.data(), bytes.size()); e != 0) {
        spool->error_ = e;
        return nullptr;
    }
    auto d = std::make_shared<SpooledPdf>();
    d->spool = spool;
    d->offset = spool->end_;
    d->size = std::int64_t(bytes.size());
    spool->end_ += d->size;
    return d;
}

bool PdfSpool::read(std::int64_t offset, std::size_t size, void* out) const
{
    if (fd_ < 0 || offset < 0 || offset + std::int64_t(size) > end_)
        return false;
    const ReadResult r = preadFully(fd_, out, std::int64_t(size), offset);
    return r.error == 0 && r.bytes == std::int64_t(size);
}

} // namespace kv
