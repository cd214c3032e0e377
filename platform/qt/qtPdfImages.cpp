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

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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


// Where the cross-reference table begins, from the end of a file the writer
// wrote (its last bytes, "startxref", the offset, "%%EOF"), and where in
// `ending` "startxref" stands; false without one.
bool tableFromEnding(const QByteArray& ending, long long& xref, qsizetype& tail)
{
    tail = ending.lastIndexOf("startxref");
    return tail >= 0 && numberAfter(ending.mid(tail, 40), "startxref\n", xref) && xref > 0;
}

// The cross-reference table the writer ends the file with: "xref", "0 N",
// then N entries of 20 bytes, the trailer. `table` holds the file from the
// table (at offset xref) to "startxref". Gives N, the objects in use in the
// order of the file (offset and number: each runs from its own offset to the
// next one's, the last to the table) and where the trailer begins in
// `table`; false when the table is not laid out so or lists no object.
bool readWriterTable(const QByteArray& table, long long xref, int& count, std::vector<std::pair<long long, int>>& order,
                     qsizetype& trailer)
{
    if (!table.startsWith("xref\n"))
        return false;
    qsizetype p = 5;
    const qsizetype lineEnd = table.indexOf('\n', p);
    int first = -1;
    if (lineEnd < 0 || std::sscanf(table.mid(p, lineEnd - p).constData(), "%d %d", &first, &count) != 2 ||
        first != 0 || count < 2 || qsizetype(count) * 20 > table.size())
        return false;
    p = lineEnd + 1;
    order.clear();
    for (int i = 0; i < count; ++i, p += 20) {
        if (p + 20 > table.size())
            return false;
        long long at = 0;
        int generation = 0;
        char kind = 0;
        if (std::sscanf(table.mid(p, 20).constData(), "%lld %d %c", &at, &generation, &kind) != 3)
            return false;
        if (i > 0 && kind == 'n' && at > 0 && at < xref)
            order.emplace_back(at, i);
    }
    std::sort(order.begin(), order.end());
    trailer = p;
    return !order.empty();
}

// The index of the stand-in of mark that the object `body` (from "N 0 obj"
// to the next object) is, from its dictionary and its bits; -1 when it is no
// such stand-in. lengthObject, when given, is set to the object that holds
// the stand-in's length, which the writer writes after the stream and which
// goes with the stand-in (0 for a length written in place).
long long standInInObject(const QByteArray& body, std::uint32_t mark, long long* lengthObject = nullptr)
{
    // A stand-in's object is a short dictionary and a few bytes of zlib.
    if (body.size() > 2048)
        return -1;
    const qsizetype stream = body.indexOf(">>\nstream\n");
    if (stream <= 0)
        return -1;
    const QByteArray dictionary = body.left(stream);
    long long w = 0, h = 0, bits = 0;
    const qsizetype data = stream + 10, end = body.lastIndexOf("endstream");
    if (!dictionary.contains("/Subtype /Image") || !dictionary.contains("/Filter /FlateDecode") ||
        dictionary.contains("/SMask") || dictionary.contains("/Mask") || dictionary.contains("/Decode") ||
        !numberAfter(dictionary, "/Width", w) || w != standInSide || !numberAfter(dictionary, "/Height", h) ||
        h != standInRows || !numberAfter(dictionary, "/BitsPerComponent", bits) || bits != 1 || end <= data)
        return -1;
    // The stand-in's bits: its zlib stream, with the length zlib is to give ahead of it.
    QByteArray packed("\0\0\0\x0c", 4);
    packed.append(body.mid(data, end - data));
    const QByteArray unpacked = qUncompress(packed);
    const long long n = standInIndex(reinterpret_cast<const unsigned char*>(unpacked.constData()),
                                     std::size_t(unpacked.size()), mark);
    if (lengthObject) {
        long long object = 0;
        const qsizetype length = dictionary.indexOf("/Length");
        *lengthObject = length >= 0 && numberAfter(dictionary.mid(length), "/Length", object) &&
                                dictionary.mid(length).contains(QByteArray::number(object) + " 0 R")
                            ? object
                            : 0;
    }
    return n;
}

// The trailer with its /Size made size.
QByteArray trailerOfSize(QByteArray trailer, long long size)
{
    const qsizetype key = trailer.indexOf("/Size");
    if (key < 0)
        return trailer;
    qsizetype from = key + 5;
    while (from < trailer.size() && trailer[from] == ' ')
        ++from;
    qsizetype to = from;
    while (to < trailer.size() && trailer[to] >= '0' && trailer[to] <= '9')
        ++to;
    return trailer.replace(from, to - from, QByteArray::number(size));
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

    long long xref = 0;
    qsizetype tail = 0, trailerAt = 0;
    int count = 0;
    std::vector<std::pair<long long, int>> order;
    if (!tableFromEnding(pdf, xref, tail) || xref >= tail ||
        !readWriterTable(QByteArray::fromRawData(pdf.constData() + xref, tail - qsizetype(xref)), xref, count, order,
                         trailerAt))
        return false;
    const qsizetype trailer = qsizetype(xref) + trailerAt;

    QByteArray out;
    out.reserve(pdf.size() + qsizetype(swaps.size()) * 256);
    for (const PdfPictureSwap& s : swaps)
        out.reserve(out.capacity() + s.jpeg.size());
    out.append(pdf.constData(), qsizetype(order.front().first));
    std::vector<long long> moved(std::size_t(count), 0);
    std::vector<bool> dropped(std::size_t(count), false);
    std::size_t swapped = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const long long from = order[k].first, to = k + 1 < order.size() ? order[k + 1].first : xref;
        const int object = order[k].second;
        if (dropped[std::size_t(object)])
            continue;
        moved[std::size_t(object)] = out.size();
        const QByteArray body = QByteArray::fromRawData(pdf.constData() + from, qsizetype(to - from));
        long long length = 0;
        const long long n = standInInObject(body, pictureMark, &length);
        const PdfPictureSwap* s = n >= 0 && n < static_cast<long long>(swaps.size()) ? &swaps[std::size_t(n)] : nullptr;
        if (!s) {
            out.append(body);
            continue;
        }
        if (length > 0 && length < count)
            dropped[std::size_t(length)] = true;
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

QImage pdfPageStandIn(std::uint32_t n) { return standIn(pageMark, n); }

namespace {

// Thrown from a walk or a write that goOn stopped.
struct PlacingStopped : std::exception {};

// Thrown when the placed file cannot be written.
struct FileNotWritten : std::runtime_error {
    FileNotWritten() : std::runtime_error("the placed file could not be written") {}
};

// A file written through a buffer, which counts where it has come to.
class BufferedFile {
public:
    explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }
    std::int64_t at() const { return at_; }
    void put(const char* data, std::size_t size)
    {
        at_ += std::int64_t(size);
        if (buffer_.size() + size > kBuffer)
            flush();
        if (size >= kBuffer)
            writeOut(data, size);
        else
            buffer_.append(data, size);
    }
    void put(const std::string& text) { put(text.data(), text.size()); }
    void put(const QByteArray& bytes) { put(bytes.constData(), std::size_t(bytes.size())); }
    void flush()
    {
        writeOut(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

private:
    static constexpr std::size_t kBuffer = 1 << 20;
    void writeOut(const char* data, std::size_t size)
    {
        if (size > 0 && writeFully(fd_, data, size) != 0)
            throw FileNotWritten();
    }
    int fd_;
    std::int64_t at_ = 0;
    std::string buffer_;
};

// A number as the file writes it: at most `places` decimals (six for none),
// trailing zeros left out.
std::string realText(double v, int places)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places > 0 ? places : 6, v);
    std::string s = text;
    while (s.size() > 1 && s.back() == '0')
        s.pop_back();
    if (s.size() > 1 && s.back() == '.')
        s.pop_back();
    return s;
}

// The matrix that makes a form's box, as its own matrix m turns it, fill the
// unit square an image fills; empty for a box of no area.
std::string unitSquareMatrix(const QPDFObjectHandle::Rectangle& box, const QPDFObjectHandle::Matrix& m)
{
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
        return {};
    const double sx = 1 / (x1 - x0), sy = 1 / (y1 - y0);
    // Written to ten significant digits: the scale of a page thousands of
    // points tall has its first digit in the fifth decimal place, which six
    // decimals would put out by percents.
    std::string text = "[";
    for (const double v : {sx * m.a, sy * m.b, sx * m.c, sy * m.d, sx * (m.e - x0), sy * (m.f - y0)}) {
        const int places = v == 0 ? 0 : std::clamp(9 - int(std::floor(std::log10(std::abs(v)))), 0, 30);
        text += (text.size() > 1 ? " " : "") + realText(v, places);
    }
    return text + "]";
}

std::string rectangleText(const QPDFObjectHandle::Rectangle& r)
{
    return "[" + realText(r.llx, 0) + " " + realText(r.lly, 0) + " " + realText(r.urx, 0) + " " +
           realText(r.ury, 0) + "]";
}

// A stream's data as it goes into the file: as stored, or, for data stored
// without a filter, compressed where that makes it smaller (as the file's own
// streams are). `filter` is then the filter to name.
struct StreamData {
    std::shared_ptr<Buffer> stored;
    QByteArray compressed;
    const char* bytes() const
    {
        return compressed.isEmpty() ? reinterpret_cast<const char*>(stored ? stored->getBuffer() : nullptr)
                                    : compressed.constData();
    }
    std::size_t size() const
    {
        return compressed.isEmpty() ? (stored ? stored->getSize() : 0) : std::size_t(compressed.size());
    }
};

StreamData streamData(std::shared_ptr<Buffer> stored, bool unfiltered)
{
    StreamData d{std::move(stored), {}};
    if (unfiltered && d.stored && d.stored->getSize() > 32) {
        // qCompress gives a zlib stream after four bytes of the length it had.
        const QByteArray z = qCompress(d.stored->getBuffer(), qsizetype(d.stored->getSize()));
        if (z.size() > 4 && std::size_t(z.size() - 4) < d.stored->getSize())
            d.compressed = z.mid(4);
    }
    return d;
}

// Writes objects of one placed document into the file as text: references
// to its objects become numbers of the file, given out from `next`, and the
// objects so referred to are written after the one that refers to them.
class ObjectCopier {
public:
    explicit ObjectCopier(int& next) : next_(next) {}

    // The text of o, references renumbered.
    void text(QPDFObjectHandle o, std::string& s)
    {
        if (o.isIndirect()) {
            if (o.isNull()) { // a reference to nothing
                s += "null";
                return;
            }
            const auto [at, added] = numbers_.emplace(o.getObjGen(), next_);
            if (added) {
                ++next_;
                waiting_.push_back(o);
            }
            s += std::to_string(at->second) + " 0 R";
            return;
        }
        contents(o, s, nullptr, this);
    }

    // The text of o with the dictionaries and arrays it refers to written in
    // where it refers to them (as the resources of paths are); false for a
    // stream, which keeps an object of its own, a reference back into itself
    // or past a few thousand objects.
    static bool inlined(QPDFObjectHandle o, std::string& s)
    {
        std::vector<QPDFObjGen> within;
        int budget = 4096;
        return inlined(o, s, within, budget);
    }

    // Writes every object referred to so far, and those they refer to.
    void writeWaiting(BufferedFile& out, std::vector<std::int64_t>& offsets)
    {
        while (!waiting_.empty()) {
            QPDFObjectHandle o = waiting_.front();
            waiting_.pop_front();
            const int number = numbers_[o.getObjGen()];
            std::string s = std::to_string(number) + " 0 obj\n";
            StreamData data;
            try {
                if (o.isStream()) {
                    QPDFObjectHandle dict = o.getDict();
                    data = streamData(o.getRawStreamData(), dict.getKey("/Filter").isNull());
                    s += "<<";
                    for (const std::string& key : dict.getKeys())
                        if (key != "/Length" && !(data.compressed.size() && key == "/DecodeParms")) {
                            s += " " + QPDFObjectHandle::newName(key).unparse() + " ";
                            text(dict.getKey(key), s);
                        }
                    if (!data.compressed.isEmpty())
                        s += " /Filter /FlateDecode";
                    s += " /Length " + std::to_string(data.size()) + " >>\nstream\n";
                } else {
                    contents(o, s, nullptr, this);
                    s += "\n";
                }
            } catch (const std::exception&) {
                // Left out: a reference to no object is one to nothing.
                continue;
            }
            if (std::size_t(number) >= offsets.size())
                offsets.resize(std::size_t(number) + 1, 0);
            offsets[std::size_t(number)] = out.at();
            out.put(s);
            if (o.isStream()) {
                out.put(data.bytes(), data.size());
                out.put(std::string("\nendstream\n"));
            }
            out.put(std::string("endobj\n"));
        }
    }

private:
    struct Inlining {
        std::vector<QPDFObjGen>& within;
        int& budget;
    };

    static bool inlined(QPDFObjectHandle o, std::string& s, std::vector<QPDFObjGen>& within, int& budget)
    {
        if (--budget < 0 || o.isStream())
            return false;
        const bool indirect = o.isIndirect();
        if (indirect) {
            if (std::find(within.begin(), within.end(), o.getObjGen()) != within.end())
                return false;
            within.push_back(o.getObjGen());
        }
        Inlining in{within, budget};
        const bool ok = contents(o, s, &in, nullptr);
        if (indirect)
            within.pop_back();
        return ok;
    }

    // The text of o's own value: the items of an array and the entries of a
    // dictionary as the copier's text() gives them or, with `in`, inlined.
    static bool contents(QPDFObjectHandle o, std::string& s, Inlining* in, ObjectCopier* copier)
    {
        const auto item = [&](QPDFObjectHandle v) {
            if (in)
                return inlined(v, s, in->within, in->budget);
            copier->text(v, s);
            return true;
        };
        if (o.isArray()) {
            s += "[";
            bool first = true;
            for (QPDFObjectHandle& v : o.getArrayAsVector()) {
                if (!first)
                    s += " ";
                first = false;
                if (!item(v))
                    return false;
            }
            s += "]";
        } else if (o.isDictionary()) {
            s += "<<";
            for (const std::string& key : o.getKeys()) {
                s += " " + QPDFObjectHandle::newName(key).unparse() + " ";
                if (!item(o.getKey(key)))
                    return false;
            }
            s += " >>";
        } else if (o.isStream()) {
            return false;
        } else {
            s += o.unparseResolved();
        }
        return true;
    }

    int& next_;
    std::map<QPDFObjGen, int> numbers_;
    std::deque<QPDFObjectHandle> waiting_;
};

// The form of a page of one content stream, neither turned nor scaled: its
// dictionary up to its resources (`head`, without the length), its content as
// it is stored (still compressed) and its resources. 1 when made; 0 for
// another page, whose form the toolkit makes (see FormWriter::formOf); -1 for
// such a page whose box has no area. Throws what qpdf throws.
int plainFormOf(QPDFPageObjectHelper& page, std::string& head, StreamData& data, QPDFObjectHandle& resources)
{
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    std::string filter, parms;
    if (!(contents.isStream() && !(rotate.isInteger() && rotate.getIntValue() % 360 != 0) &&
          !page.getObjectHandle().hasKey("/UserUnit") &&
          ObjectCopier::inlined(contents.getDict().getKey("/Filter"), filter) &&
          ObjectCopier::inlined(contents.getDict().getKey("/DecodeParms"), parms)))
        return 0;
    const QPDFObjectHandle::Rectangle box = page.getTrimBox().getArrayAsRectangle();
    const std::string matrix = unitSquareMatrix(box, QPDFObjectHandle::Matrix(1, 0, 0, 1, 0, 0));
    if (matrix.empty())
        return -1;
    head = "<< /Type /XObject /Subtype /Form /BBox " + rectangleText(box) + " /Matrix " + matrix;
    if (filter != "null")
        head += " /Filter " + filter;
    resources = page.getAttribute("/Resources", false);
    data = streamData(contents.getRawStreamData(), filter == "null");
    if (!data.compressed.isEmpty())
        head += " /Filter /FlateDecode";
    else if (parms != "null")
        head += " /DecodeParms " + parms;
    return 1;
}

} // namespace

// The forms of a spooled document's pages, read on a thread of their own
// while the pages that place them are still drawn. A page's form is read ahead when it
// refers to no object of its document (a plain page whose resources are
// dictionaries and arrays alone, as those of paths are): it goes into the file
// as it is. The others are read when placed, as without reading ahead.
struct PdfFormsReadAhead {
    struct Form {
        bool read = false;
        std::string head; // up to the resources
        std::optional<std::string> resources; // their text, inlined
        StreamData data;
    };
    // Starts reading bytes, a whole document, on a thread of its own (one
    // that sleeps when done: the shared pool's workers would spin meanwhile,
    // beside the pages being drawn).
    static std::shared_ptr<PdfFormsReadAhead> start(std::vector<std::uint8_t> bytes)
    {
        auto ahead = std::make_shared<PdfFormsReadAhead>();
        PdfFormsReadAhead* to = ahead.get();
        try {
            to->reader_ = std::thread([to, bytes = std::move(bytes)] { to->forms_ = read(bytes); });
        } catch (const std::exception&) {
            return nullptr; // read when placed
        }
        return ahead;
    }
    ~PdfFormsReadAhead()
    {
        if (reader_.joinable())
            reader_.join();
    }
    // Page n's form, read ahead, taken out (waits for the reading; one thread
    // takes them all); false when it was not read ahead or has been taken.
    bool take(int n, Form& form)
    {
        if (reader_.joinable())
            reader_.join();
        if (n < 0 || std::size_t(n) >= forms_.size() || !forms_[std::size_t(n)].read)
            return false;
        form = std::move(forms_[std::size_t(n)]);
        forms_[std::size_t(n)] = Form{};
        return true;
    }

private:
    static std::vector<Form> read(const std::vector<std::uint8_t>& bytes)
    {
        std::vector<Form> forms;
        try {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processMemoryFile("picture", reinterpret_cast<const char*>(bytes.data()), bytes.size());
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
                Form f;
                try {
                    QPDFObjectHandle resources;
                    std::string text;
                    if (plainFormOf(page, f.head, f.data, resources) == 1 &&
                        (!resources.isDictionary() || ObjectCopier::inlined(resources, text))) {
                        if (resources.isDictionary())
                            f.resources = std::move(text);
                        f.read = true;
                    }
                } catch (const std::exception&) {
                }
                if (!f.read)
                    f = Form{};
                forms.push_back(std::move(f));
            }
        } catch (const std::exception&) {
            forms.clear();
        }
        return forms;
    }

    std::thread reader_;
    std::vector<Form> forms_;
};

namespace {

// Writes the form objects of placed documents in place of their stand-ins.
class FormWriter {
public:
    FormWriter(BufferedFile& out, std::vector<std::int64_t>& offsets, int next)
        : out_(out), offsets_(offsets), next_(next)
    {
    }
    int next() const { return next_; }

    // Writes object `number` as the form of the placed page of `placement`'s
    // document, filling the unit square the stand-in filled (an empty form
    // without a readable page), and after it whatever the form refers to.
    // Pages of one document placed one after another are read from one
    // reading of it, and what they share (fonts, pictures) is written once.
    void write(int number, const PdfPagePlacement& placement)
    {
        const int page = placement.spooled ? placement.spooled->page : 0;
        try {
            PdfFormsReadAhead::Form ahead;
            if (placement.spooled && placement.spooled->readAhead && placement.spooled->readAhead->take(page, ahead)) {
                if (ahead.resources)
                    ahead.head += " /Resources " + sharedResources(std::move(*ahead.resources));
                putForm(number, ahead.head, ahead.data);
                return;
            }
            if (Source* source = sourceOf(placement)) {
                std::string head;
                StreamData data;
                if (formOf(*source, page, head, data)) {
                    putForm(number, head, data);
                    source->copier.writeWaiting(out_, offsets_);
                    return;
                }
            }
        } catch (const FileNotWritten&) {
            throw;
        } catch (const std::exception&) {
            // Read anew for another page: what the copier held may be half written.
            source_.reset();
            // Objects are put whole: what came before stays as written.
            if (offsets_[std::size_t(number)] != 0)
                return;
        }
        // Nothing readable to show: the place stays empty.
        offsets_[std::size_t(number)] = out_.at();
        out_.put(std::to_string(number) +
                 " 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream\nendobj\n");
    }

private:
    // Object `number`: the form of dictionary head (up to its length) and data.
    void putForm(int number, const std::string& head, const StreamData& data)
    {
        offsets_[std::size_t(number)] = out_.at();
        out_.put(std::to_string(number) + " 0 obj\n" + head + " /Length " + std::to_string(data.size()) +
                 " >>\nstream\n");
        out_.put(data.bytes(), data.size());
        out_.put(std::string("\nendstream\nendobj\n"));
    }

    // A reference to the object of resources of dictionaries and arrays alone
    // (their text), written once for every form that has the same.
    std::string sharedResources(std::string text)
    {
        const auto [at, added] = shared_.emplace(std::move(text), 0);
        if (added) {
            at->second = next_++;
            offsets_.resize(std::max(offsets_.size(), std::size_t(next_)), 0);
            offsets_[std::size_t(at->second)] = out_.at();
            out_.put(std::to_string(at->second) + " 0 obj\n" + at->first + "\nendobj\n");
        }
        return std::to_string(at->second) + " 0 R";
    }

    // A document read through qpdf, its pages and the copier of the objects
    // its forms refer to.
    struct Source {
        explicit Source(int& next) : copier(next) {}
        std::shared_ptr<const std::vector<std::uint8_t>> bytes; // read by pdf as it needs them
        const void* spool = nullptr;
        std::int64_t offset = 0;
        QPDF pdf;
        std::vector<QPDFPageObjectHelper> pages;
        ObjectCopier copier;
    };

    // The document of placement, read once for the pages of it placed one
    // after another; none when it holds no bytes.
    Source* sourceOf(const PdfPagePlacement& placement)
    {
        const SpooledPdf* spooled = placement.spooled.get();
        if (source_ && (spooled ? source_->spool == spooled->spool.get() && source_->offset == spooled->offset
                                : source_->bytes == placement.pdf))
            return source_.get();
        source_.reset();
        std::shared_ptr<const std::vector<std::uint8_t>> bytes = placement.pdf;
        if (!bytes && spooled && spooled->size > 0) {
            auto read = std::make_shared<std::vector<std::uint8_t>>(std::size_t(spooled->size));
            if (spooled->spool->read(spooled->offset, read->size(), read->data()))
                bytes = std::move(read);
        }
        if (!bytes || bytes->empty())
            return nullptr;
        auto source = std::make_unique<Source>(next_);
        source->bytes = bytes;
        source->spool = spooled ? spooled->spool.get() : nullptr;
        source->offset = spooled ? spooled->offset : 0;
        source->pdf.setSuppressWarnings(true);
        source->pdf.processMemoryFile("picture", reinterpret_cast<const char*>(bytes->data()), bytes->size());
        source->pages = QPDFPageDocumentHelper(source->pdf).getAllPages();
        source_ = std::move(source);
        return source_.get();
    }

    // The form's dictionary up to its length (`head`) and its data, raw as
    // stored: for a page of one content stream, neither turned nor scaled, its
    // content as it is stored (still compressed), its resources and its trim
    // box; for another page the toolkit's own form, which joins its content.
    // Resources of dictionaries and arrays alone (those of paths) are written
    // once for every form that has the same. False without a page or for a
    // box of no area.
    bool formOf(Source& source, int pageNumber, std::string& head, StreamData& data)
    {
        if (pageNumber < 0 || std::size_t(pageNumber) >= source.pages.size())
            return false;
        ObjectCopier& copier = source.copier;
        QPDFPageObjectHelper& page = source.pages[std::size_t(pageNumber)];
        QPDFObjectHandle resources;
        const int plain = plainFormOf(page, head, data, resources);
        if (plain < 0)
            return false;
        if (plain == 0) {
            QPDFObjectHandle form = page.getFormXObjectForPage(true);
            QPDFObjectHandle dict = form.getDict();
            QPDFObjectHandle::Matrix m(1, 0, 0, 1, 0, 0);
            if (dict.getKey("/Matrix").isMatrix())
                m = dict.getKey("/Matrix").getArrayAsMatrix();
            const QPDFObjectHandle::Rectangle box = dict.getKey("/BBox").getArrayAsRectangle();
            const std::string matrix = unitSquareMatrix(box, m);
            if (matrix.empty())
                return false;
            head = "<< /Matrix " + matrix;
            data = streamData(form.getRawStreamData(), dict.getKey("/Filter").isNull());
            for (const std::string& key : dict.getKeys())
                if (key != "/Length" && key != "/Matrix" && key != "/Resources" &&
                    !(data.compressed.size() && key == "/DecodeParms")) {
                    head += " " + QPDFObjectHandle::newName(key).unparse() + " ";
                    copier.text(dict.getKey(key), head);
                }
            if (!data.compressed.isEmpty())
                head += " /Filter /FlateDecode";
            resources = dict.getKey("/Resources");
        }
        if (resources.isDictionary()) {
            head += " /Resources ";
            std::string text;
            if (ObjectCopier::inlined(resources, text)) {
                head += sharedResources(std::move(text));
            } else {
                // Resources with streams (fonts, pictures) come with their objects.
                copier.text(resources, head);
            }
        }
        return true;
    }

    BufferedFile& out_;
    std::vector<std::int64_t>& offsets_;
    int next_;
    std::map<std::string, int> shared_;
    std::unique_ptr<Source> source_; // the document read last
};

// Writes the file at `file` with the pages placed into the temporary `part`
// beside it; false (part removed) when it could not or goOn stopped it. Each
// stand-in's object becomes the form of its document, numbered as it was, so
// that the pages drawing it draw the form; everything else is copied as it
// is. It touches nothing but the two files, so it may run on a thread of its own.
bool placePdfPagesInto(const QByteArray& file, const std::string& part, std::vector<PdfPagePlacement> pages,
                       const std::function<bool(double)>& goOn)
{
    const int in = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::remove(part.c_str());
        return false;
    }
    const int fd = ::open(part.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool placed = false;
    try {
        if (fd < 0)
            throw std::runtime_error("no temporary");
        const auto readAt = [in](std::int64_t offset, std::int64_t size) {
            QByteArray bytes(qsizetype(size), Qt::Uninitialized);
            const ReadResult r = preadFully(in, bytes.data(), size, offset);
            if (r.error != 0 || r.bytes != size)
                throw std::runtime_error("the file fell short");
            return bytes;
        };
        const std::int64_t size = ::lseek(in, 0, SEEK_END);
        if (size <= 0)
            throw std::runtime_error("no file");
        const std::int64_t endingAt = std::max<std::int64_t>(0, size - 1024);
        const QByteArray ending = readAt(endingAt, size - endingAt);
        long long xref = 0;
        qsizetype tail = 0, trailerAt = 0;
        if (!tableFromEnding(ending, xref, tail) || xref >= endingAt + tail)
            throw std::runtime_error("no table");
        const QByteArray table = readAt(xref, endingAt + tail - xref);
        int count = 0;
        std::vector<std::pair<long long, int>> order;
        if (!readWriterTable(table, xref, count, order, trailerAt))
            throw std::runtime_error("no table");
        if (goOn && !goOn(0))
            throw PlacingStopped();

        BufferedFile out(fd);
        std::vector<std::int64_t> moved(std::size_t(count), 0);
        std::vector<bool> dropped(std::size_t(count), false);
        out.put(readAt(0, order.front().first));
        FormWriter forms(out, moved, count);
        // The objects are read a few megabytes at a time.
        QByteArray chunk;
        std::int64_t chunkAt = 0;
        const std::size_t every = std::max<std::size_t>(1, order.size() / 256);
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (goOn && k > 0 && k % every == 0 && !goOn(double(k) / double(order.size())))
                throw PlacingStopped();
            const std::int64_t from = order[k].first, to = k + 1 < order.size() ? order[k + 1].first : xref;
            const int object = order[k].second;
            if (from < chunkAt || to > chunkAt + chunk.size()) {
                chunkAt = from;
                chunk = readAt(from, std::min<std::int64_t>(xref - from, std::max<std::int64_t>(to - from, 4 << 20)));
            }
            if (dropped[std::size_t(object)])
                continue;
            const QByteArray body = QByteArray::fromRawData(chunk.constData() + (from - chunkAt), qsizetype(to - from));
            long long length = 0;
            const long long n = standInInObject(body, pageMark, &length);
            if (n < 0 || n >= static_cast<long long>(pages.size())) {
                moved[std::size_t(object)] = out.at();
                out.put(body);
                continue;
            }
            if (length > 0 && length < count)
                dropped[std::size_t(length)] = true;
            // A document has one stand-in however often it is drawn (the
            // writer keeps one object for one picture); were there several,
            // each would become a form of its own.
            forms.write(object, pages[std::size_t(n)]);
        }
        moved.resize(std::max(moved.size(), std::size_t(forms.next())), 0);
        const std::int64_t tableAt = out.at();
        out.put("xref\n0 " + std::to_string(moved.size()) + "\n");
        for (std::size_t i = 0; i < moved.size(); ++i) {
            char entry[24];
            if (i == 0 || moved[i] == 0)
                std::snprintf(entry, sizeof entry, "%010d 65535 f \n", 0);
            else
                std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(moved[i]));
            out.put(entry, 20);
        }
        out.put(trailerOfSize(table.mid(trailerAt), static_cast<long long>(moved.size())));
        out.put("startxref\n" + std::to_string(tableAt) + "\n%%EOF\n");
        out.flush();
        placed = true;
        if (goOn && !goOn(1))
            throw PlacingStopped();
    } catch (const std::exception&) {
        placed = false;
    }
    ::close(in);
    if (fd >= 0 && ::close(fd) != 0)
        placed = false;
    if (!placed)
        std::remove(part.c_str());
    return placed;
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
    // The placing reads each document and writes its form, thousands for a
    // large layout: it runs on a thread of its own, which goes on from step
    // to step without waiting. Every few milliseconds the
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
                                                const std::vector<std::uint8_t>& bytes, bool readAhead)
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
    if (readAhead && spool->readAhead_ + d->size <= kMostReadAhead) {
        spool->readAhead_ += d->size;
        d->readAhead = detail::PdfFormsReadAhead::start(bytes);
    }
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
