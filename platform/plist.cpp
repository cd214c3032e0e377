// Property lists: the binary form ("bplist00": an object table, an offset
// table and a trailer that sizes both), and the reader that tells the forms
// apart. The XML form is in plistXml.cpp.
#include "platform/plist.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/text_codec.h"
#include "platform/plistDetail.h"

namespace kv::plist {

namespace {

using detail::fail;
constexpr const char* kMagic = detail::kBinaryMagic;
constexpr std::size_t kTrailer = 32;

} // namespace

// ---------------------------------------------------------------- binary reading

namespace detail {

class BinaryReader {
public:
    // Keeps the pointers without copying the input, so the bytes must outlive the reader,
    // including later element() calls.
    BinaryReader(const std::uint8_t* p, std::size_t n, const MappedFile* file) : p_(p), n_(n), file_(file) {}

    int run(Value& out, std::string* error)
    {
        // The trailer has to be parsed first: it sets the integer sizes, the object count and the
        // table offset on which the later bounds checks rest.
        if (!parseTrailer()) 
            return fail(error, err_);
        std::uint64_t expanded = 0;
        if (!decode(top_, 0, out, expanded))
            return fail(error, err_);
        return 0;
    }

    // The top dictionary without `key`; `at` and `n` give the references of
    // the array under `key` when `found`.
    int runWithout(const std::string& key, Value& out, bool& found, std::size_t& at, std::uint64_t& n,
                   std::string* error)
    {
        found = false;
        if (!parseTrailer())
            return fail(error, err_);
        // The top dictionary is walked here instead of in decodeObject(), so that the array under
        // `key` can be located and checked while its elements stay undecoded.
        std::size_t off = 0;
        if (!objectOffset(top_, off))
            return fail(error, err_);
        const std::uint8_t marker = p_[off];
        // A top object that is not a dictionary is decoded whole, and `found` stays false.
        if (marker >> 4 != 0xD) {
            if (!decode(top_, 0, out, expanded_))
                return fail(error, err_);
            return 0;
        }
        std::uint64_t entries = 0;
        if (!count(marker, off, entries))
            return fail(error, err_);
        // Dividing the room avoids the overflow that multiplying a huge count would risk. With 10
        // bytes left and 2-byte references, 10 / 2 / 2 allows 2 entries, which take 8 bytes.
        if (entries > room(off) / refSize_ / 2)
            return fail(error, "Invalid binary property list: truncated dictionary");
        // The top object does not pass through decode() here, so it is marked as in progress by
        // hand. The mark is left in place, which makes a reference back to it from a later element
        // a cycle too.
        graph_.state[top_] = 1;
        Value d = Value::dictionary(false);
        for (std::uint64_t i = 0; i < entries; ++i) {
            std::uint64_t kr, vr;
            Value k, v;
            if (!ref(off + static_cast<std::size_t>(i) * refSize_, kr) ||
                !ref(off + static_cast<std::size_t>(entries + i) * refSize_, vr) || !decode(kr, 1, k, expanded_))
                return fail(error, err_);
            if (!k.isString())
                return fail(error, "Invalid binary property list: dictionary key is not a string");
            std::size_t voff = 0;
            // Only an array (kind 0xA) is held back. Any other value under `key` falls through to
            // the ordinary decoding and ends up in the dictionary.
            if (*k.asString() == key && objectOffset(vr, voff) && p_[voff] >> 4 == 0xA) {
                std::uint64_t items = 0;
                if (!count(p_[voff], voff, items))
                    return fail(error, err_);
                if (items > room(voff) / refSize_)
                    return fail(error, "Invalid binary property list: truncated array");
                graph_.state[vr] = 1;  // a reference back to it is a cycle
                found = true;
                // count() has moved voff past the marker and length, so `at` is the position of
                // the first element reference, as element() expects.
                at = voff;
                n = items;
                continue;
            }
            if (!decode(vr, 1, v, expanded_))
                return fail(error, err_);
            d.entryRef(*k.asString()) = std::move(v);
        }
        out = std::move(d);
        return 0;
    }

    // Needs a successful runWithout() first, and k below the count it reported: the reference read
    // here is checked, k is not. Depth 2 is where the element would sit in a full decode, below
    // the top dictionary (0) and the array (1). expanded_ carries on from call to call, so the
    // elements draw on one common allowance.
    bool element(std::size_t at, std::uint64_t k, Value& out, std::string& error)
    {
        std::uint64_t r;
        if (!ref(at + static_cast<std::size_t>(k) * refSize_, r) || !decode(r, 2, out, expanded_)) {
            error = err_;
            return false;
        }
        return true;
    }

    // For each index below `count`, the references to the UID objects that
    // name it, summed up to 2.
    std::vector<std::uint8_t> uidReferences(std::uint64_t count)
    {
        // Scans the object table directly instead of decoding, using the reference counts made by
        // parseTrailer(). Two UID objects that hold the same number and are referred to once each
        // give 2, while an object nobody refers to adds 0.
        std::vector<std::uint8_t> n(count, 0);
        for (std::uint64_t i = 0; i < numObjects_; ++i) {
            std::size_t off = 0;
            if (!objectOffset(i, off))
                continue;
            const std::uint8_t marker = p_[off];
            // The low nibble is the byte count less one: marker 0x81 is followed by 2 bytes.
            // Objects that are not well-formed UIDs are passed over rather than reported.
            const std::size_t size = std::size_t(marker & 0x0F) + 1;
            if (marker >> 4 != 0x8 || size > 8 || room(off + 1) < size)
                continue;
            const std::uint64_t v = be(off + 1, size);
            if (v < count)
                n[v] = std::uint8_t(std::min(2, n[v] + graph_.refs[i]));
        }
        // objectOffset() may have recorded a fault for a skipped object. Left in place, it would
        // hide the message of a later failure in element().
        err_.clear();
        return n;
    }

private:
    bool bad(std::string msg)
    {
        // The first fault is kept, because callers further up may fail in turn and would replace
        // the precise reason with a vaguer one. Returning false lets a check end with `return
        // bad(...)`.
        if (err_.empty())
            err_ = "Invalid binary property list: " + std::move(msg);
        return false;
    }

    std::uint64_t be(std::size_t off, std::size_t size) const { return loadBE(p_ + off, size); }

    bool parseTrailer()
    {
        // The length is tested before the header is compared, and it also keeps the subtraction of
        // the trailer size from wrapping. The least input is 8 + 32 = 40 bytes.
        if (n_ < 8 + kTrailer || std::memcmp(p_, kMagic, 8) != 0)
            return bad("too short or wrong header");
        std::size_t t = n_ - kTrailer;
        // The first six trailer bytes are not read. Then come two one-byte sizes and three 8-byte
        // big-endian numbers: object count, top object and table offset.
        offIntSize_ = p_[t + 6];
        refSize_ = p_[t + 7];
        numObjects_ = be(t + 8, 8);
        top_ = be(t + 16, 8);
        tableOffset_ = be(t + 24, 8);
        auto validSize = [](unsigned s) { return s >= 1 && s <= 8; };
        if (!validSize(offIntSize_) || !validSize(refSize_))
            return bad("bad integer sizes in the trailer");
        if (numObjects_ == 0 || top_ >= numObjects_)
            return bad("bad object count or top object");
        // The order matters: tableOffset_ is known to be at most t before it is subtracted. With t
        // = 68, a table at 60 and 2-byte entries, (68 - 60) / 2 allows at most 4 objects.
        if (tableOffset_ < 8 || tableOffset_ > t || numObjects_ > (t - tableOffset_) / offIntSize_)
            return bad("offset table outside the file");
        // Done after the checks above, so the per-object arrays cannot grow beyond what the
        // input's own length allows.
        graph_.state.assign(numObjects_, 0);
        countReferences();
        return true;
    }

    // How often each object is referred to (0, 1, or 2 for two or more), from
    // one pass over the object table. Only objects referred to more than once
    // are kept after decoding, for the next reference to share, so that the
    // values of the others (the data blocks of a large file) are held by the
    // result alone. The faults a pass meets are left for the decoding to report.
    void countReferences()
    {
        graph_.refs.assign(numObjects_, 0);
        auto refer = [&](std::uint64_t index) {
            if (index < numObjects_ && graph_.refs[index] < 2)
                ++graph_.refs[index];
        };
        // The trailer's mention of the top object counts as one reference, so a single further
        // reference to it already makes 2.
        refer(top_);
        // Reference lists of a sound file do not overlap, so they hold no more
        // references than fit in the object area. A file whose lists claim more
        // is not counted: every object of it is kept, so that no object (a
        // large data block above all) is decoded again for each reference.
        std::uint64_t budget = tableOffset_ / refSize_;
        for (std::uint64_t i = 0; i < numObjects_; ++i) {
            std::size_t off = 0;
            if (!objectOffset(i, off))
                continue;
            const std::uint8_t marker = p_[off];
            const unsigned kind = marker >> 4;
            std::uint64_t n = 0;
            if ((kind != 0xA && kind != 0xC && kind != 0xD) || !count(marker, off, n))
                continue;
            // A dictionary entry holds two references, key and value. The product could wrap for a
            // huge n, but it is not used until the next check has bounded n by the bytes that are
            // left.
            const std::uint64_t refs = kind == 0xD ? 2 * n : n;
            if (n > room(off) / refSize_ / (kind == 0xD ? 2 : 1))
                continue;
            if (refs > budget) {
                graph_.refs.assign(numObjects_, 2);
                break;
            }
            budget -= refs;
            for (std::uint64_t r = 0; r < refs; ++r)
                refer(be(off + static_cast<std::size_t>(r) * refSize_, refSize_));
        }
        // bad() keeps the first message, so a fault met during this pass would otherwise be
        // reported in place of the one that stops the decoding.
        err_.clear();
    }

    // The index must be below numObjects_; parseTrailer() made sure the table holds that many
    // entries. On success at least the marker byte at `off` can be read without another check,
    // since the offset lies before the table.
    bool objectOffset(std::uint64_t index, std::size_t& off)
    {
        std::uint64_t o = be(static_cast<std::size_t>(tableOffset_ + index * offIntSize_), offIntSize_);
        if (o < 8 || o >= tableOffset_)
            return bad("object offset outside the object area");
        off = static_cast<std::size_t>(o);
        return true;
    }

    // Bytes available from `off` up to the offset table.
    std::size_t room(std::size_t off) const { return off < tableOffset_ ? tableOffset_ - off : 0; }

    // Reads the element count of an object whose low nibble is 0xF (an integer
    // object follows the marker). `off` moves past the count.
    bool count(std::uint8_t marker, std::size_t& off, std::uint64_t& n)
    {
        // A nibble from 0 to 14 is the count itself. For 0x5F 0x11 0x01 0x2C the nibble is 15, the
        // next byte announces a 2-byte integer, n becomes 300 and `off` ends 4 bytes past the
        // marker.
        n = marker & 0x0F;
        ++off;
        if (n != 0x0F)
            return true;
        if (room(off) < 1)
            return bad("truncated length");
        std::uint8_t m = p_[off];
        // Accepts integer markers 0x10 to 0x13, for counts of 1, 2, 4 or 8 bytes.
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3)
            return bad("bad length marker");
        std::size_t size = std::size_t{1} << (m & 0x0F);
        if (room(off + 1) < size)
            return bad("truncated length");
        n = be(off + 1, size);
        off += 1 + size;
        return true;
    }

    // Checks the index but not `off`: callers first compare the whole reference list with room().
    bool ref(std::size_t off, std::uint64_t& index)
    {
        index = be(off, refSize_);
        if (index >= numObjects_)
            return bad("object reference out of range");
        return true;
    }

    bool decode(std::uint64_t index, int depth, Value& out, std::uint64_t& expanded)
    {
        // Containers fetch their children through this method and not through decodeObject()
        // directly, because graph_ watches for cycles, counts the expanded values and shares
        // repeated objects. The first lambda leads back into decodeObject(), so the two methods
        // recurse through the graph.
        static constexpr detail::ObjectGraph::Words kWords{"cyclic object references", "too many values"};
        return graph_.decode(
            index, depth, out, expanded, kWords,
            [this](std::uint64_t i, int d, Value& o, std::uint64_t& e) { return decodeObject(i, d, o, e); },
            [this](const char* why) { return bad(why); });
    }

    bool decodeObject(std::uint64_t index, int depth, Value& out, std::uint64_t& expanded)
    {
        std::size_t off = 0;
        if (!objectOffset(index, off))
            return false;
        std::uint8_t marker = p_[off];
        std::uint8_t low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            // Null is accepted on reading, although BinaryWriter refuses to write it.
            if (marker == 0x00) { out = Value(); return true; }
            if (marker == 0x08) { out = Value(false); return true; }
            if (marker == 0x09) { out = Value(true); return true; }
            return bad("unknown marker");
        case 0x1: {
            if (low > 4)
                return bad("bad integer size");
            std::size_t size = std::size_t{1} << low;
            if (room(off + 1) < size)
                return bad("truncated integer");
            // Sixteen bytes are accepted only when the value fits in 64 bits. A zero upper half
            // gives an unsigned value; an upper half of all ones with the top bit of lo set is a
            // sign extension, so a lo of 0xFFFFFFFFFFFFFFFB gives -5.
            if (size == 16) {
                std::uint64_t hi = be(off + 1, 8), lo = be(off + 9, 8);
                if (hi == 0)
                    out = Value(static_cast<unsigned long long>(lo));
                else if (hi == ~std::uint64_t{0} && (lo >> 63))
                    out = Value(static_cast<long long>(lo));
                else
                    return bad("integer too large");
            } else if (size == 8) {
                // Eight bytes are taken as signed, so eight bytes of 0xFF read as -1.
                out = Value(static_cast<long long>(be(off + 1, 8)));
            } else {
                // Shorter integers are not sign-extended: the single byte 0xFF reads as 255.
                out = Value(static_cast<long long>(be(off + 1, size)));
            }
            return true;
        }
        case 0x2: {
            if (low != 2 && low != 3)
                return bad("bad real size");
            std::size_t size = std::size_t{1} << low;
            if (room(off + 1) < size)
                return bad("truncated real");
            std::uint64_t bits = be(off + 1, size);
            // The bits are copied with memcpy to reinterpret them without breaking aliasing rules.
            // A 4-byte real is widened to double, so writing it back takes 8 bytes.
            if (size == 4) {
                std::uint32_t b32 = static_cast<std::uint32_t>(bits);
                float f;
                std::memcpy(&f, &b32, 4);
                out = Value(static_cast<double>(f));
            } else {
                double d;
                std::memcpy(&d, &bits, 8);
                out = Value(d);
            }
            return true;
        }
        case 0x3: {
            // A date has one valid form, marker 0x33 and an 8-byte double.
            if (marker != 0x33 || room(off + 1) < 8)
                return bad("bad date");
            std::uint64_t bits = be(off + 1, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            out = Value(Date{d});
            return true;
        }
        case 0x4: {
            std::uint64_t n;
            if (!count(marker, off, n))
                return false;
            if (n > room(off))
                return bad("truncated data");
            out = Value::data(p_ + off, static_cast<std::size_t>(n));
            // Must follow the copy above, since the source bytes are released here. file_ is null
            // when the input is plain memory, as in readBinary().
            if (file_)
                file_->giveBack(p_ + off, static_cast<std::size_t>(n));
            return true;
        }
        case 0x5: {
            std::uint64_t n;
            if (!count(marker, off, n))
                return false;
            if (n > room(off))
                return bad("truncated string");
            // Reading the bytes as Latin-1 gives valid UTF-8 even for bytes of 0x80 and above,
            // which the writer does not put in this kind of string.
            out = Value(latin1ToUtf8(p_ + off, static_cast<std::size_t>(n)));
            return true;
        }
        case 0x6: {
            std::uint64_t n;
            if (!count(marker, off, n))
                return false;
            // The count is in 16-bit units, so it is compared with half of the bytes left.
            if (n > room(off) / 2)
                return bad("truncated string");
            out = Value(utf16BeToUtf8(p_ + off, static_cast<std::size_t>(n)));
            return true;
        }
        case 0x8: {
            std::size_t size = std::size_t{low} + 1;
            if (size > 8 || room(off + 1) < size)
                return bad("bad UID");
            out = Value(Uid{be(off + 1, size)});
            return true;
        }
        case 0xA:
        // Kind 0xC, a set, is read as a plain array, so writing the value again produces kind 0xA.
        case 0xC: {
            std::uint64_t n;
            if (!count(marker, off, n))
                return false;
            if (n > room(off) / refSize_)
                return bad("truncated array");
            Array items;
            // Reserving is reasonable only because n has just been bounded by the bytes present; a
            // wrong count cannot request a huge allocation.
            items.reserve(static_cast<std::size_t>(n));
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t r;
                Value v;
                if (!ref(off + static_cast<std::size_t>(i) * refSize_, r) || !decode(r, depth + 1, v, expanded))
                    return false;
                items.push_back(std::move(v));
            }
            out = Value(std::move(items), false);
            return true;
        }
        case 0xD: {
            std::uint64_t n;
            if (!count(marker, off, n))
                return false;
            if (n > room(off) / refSize_ / 2)
                return bad("truncated dictionary");
            Value d = Value::dictionary(false);
            for (std::uint64_t i = 0; i < n; ++i) {
                std::uint64_t kr, vr;
                Value k, v;
                // The key references come first, then the value references, so a value sits n
                // references after its key. With n = 3 and 1-byte references, keys are at off to
                // off + 2 and values at off + 3 to off + 5.
                if (!ref(off + static_cast<std::size_t>(i) * refSize_, kr) ||
                    !ref(off + static_cast<std::size_t>(n + i) * refSize_, vr) ||
                    !decode(kr, depth + 1, k, expanded) || !decode(vr, depth + 1, v, expanded))
                    return false;
                if (!k.isString())
                    return bad("dictionary key is not a string");
                d.entryRef(*k.asString()) = std::move(v);
            }
            out = std::move(d);
            return true;
        }
        default:
            return bad("unknown marker");
        }
    }

    const std::uint8_t* p_;
    std::size_t n_;
    const MappedFile* file_;  // the pages of copied data blocks go back to it
    unsigned offIntSize_ = 0, refSize_ = 0;
    std::uint64_t numObjects_ = 0, top_ = 0, tableOffset_ = 0;
    detail::ObjectGraph graph_;  // the objects' decoding state and the guard of cycles and expansion
    std::uint64_t expanded_ = 0;  // values decoded by runWithout and element
    std::string err_;
};

// Defined below BinaryReader because destroying the reader held by reader_ needs its complete
// type.
LazyBinaryArray::LazyBinaryArray() = default;
LazyBinaryArray::~LazyBinaryArray() = default;

int LazyBinaryArray::open(const std::uint8_t* bytes, std::size_t count, const MappedFile* file,
                          const std::string& key, Value& top, bool& found, std::string* error)
{
    // Results are reset before anything can fail, so callers do not see values of an earlier call.
    top = Value();
    found = false;
    size_ = 0;
    if (!bytes)
        return fail(error, "Invalid binary property list: no data");
    // The reader stays alive after open() and keeps pointing into `bytes`; element() and
    // uidReferences() depend on both.
    reader_ = std::make_unique<BinaryReader>(bytes, count, file);
    return reader_->runWithout(key, top, found, at_, size_, error);
}

bool LazyBinaryArray::element(std::uint64_t k, Value& out, std::string& error)
{
    return reader_->element(at_, k, out, error);
}

std::vector<std::uint8_t> LazyBinaryArray::uidReferences(std::uint64_t count) const
{
    return reader_->uidReferences(count);
}

} // namespace detail

namespace {

// ---------------------------------------------------------------- binary writing

class BinaryWriter {
public:
    int run(const Value& root, Bytes& out, std::string* error)
    {
        // Works in two passes. The objects must be counted before any are written, because
        // containers store references whose width depends on the total. 300 objects, for example,
        // need 2-byte references.
        std::uint64_t objects = 0;
        if (!countObjects(root, objects, 0))
            return fail(error, err_);
        refSize_ = objects <= 0xFF ? 1 : objects <= 0xFFFF ? 2 : objects <= 0xFFFFFFFFull ? 4 : 8;
        // One slot per object index. write() must hand out exactly the indexes that countObjects()
        // counted, so a change to one has to be matched in the other.
        offsets_.assign(objects, 0);
        buf_.assign(kMagic, kMagic + 8);
        next_ = 0;
        write(root);
        std::uint64_t table = buf_.size();
        // Objects lie before the table, so a width that holds the table's own position holds each
        // of their offsets.
        unsigned offSize = table <= 0xFF ? 1 : table <= 0xFFFF ? 2 : table <= 0xFFFFFFFFull ? 4 : 8;
        for (std::uint64_t o : offsets_)
            appendBE(buf_, o, offSize);
        // Six zero bytes, two sizes and three 8-byte numbers make up the 32 bytes of kTrailer.
        for (int i = 0; i < 6; ++i)
            buf_.push_back(0);
        buf_.push_back(static_cast<std::uint8_t>(offSize));
        buf_.push_back(static_cast<std::uint8_t>(refSize_));
        appendBE(buf_, objects, 8);
        // The top object is 0 because write(root) takes the first index.
        appendBE(buf_, 0, 8);
        appendBE(buf_, table, 8);
        out = std::move(buf_);
        return 0;
    }

private:
    // Also serves as the validation pass: it refuses unsupported types and excessive depth, so
    // write() can recurse without checks. {"a": [1, 2]} counts as 5: the dictionary, its key, the
    // array and two integers.
    bool countObjects(const Value& v, std::uint64_t& n, int depth)
    {
        if (depth > kMaxDepth) {
            err_ = "Property list nesting too deep";
            return false;
        }
        switch (v.type()) {
        case Value::Type::Null: err_ = "A property list cannot hold a null value"; return false;
        case Value::Type::Opaque: err_ = "A property list cannot hold an archived object"; return false;
        case Value::Type::Url: err_ = "A property list cannot hold a URL"; return false;
        case Value::Type::Array:
            for (const Value& c : v.items())
                if (!countObjects(c, n, depth + 1))
                    return false;
            break;
        case Value::Type::Dictionary:
            n += v.size();  // the keys
            for (const Entry& e : v.entries())
                if (!countObjects(e.second, n, depth + 1))
                    return false;
            break;
        default: break;
        }
        ++n;
        return true;
    }

    void marker(std::uint8_t kind, std::uint64_t n)
    {
        // 15 itself needs the long form, because a nibble of 0xF announces a separate length. A
        // 15-byte string therefore starts with 0x5F 0x10 0x0F.
        if (n < 15) {
            buf_.push_back(static_cast<std::uint8_t>(kind | n));
            return;
        }
        buf_.push_back(kind | 0x0F);
        if (n <= 0xFF) { buf_.push_back(0x10); appendBE(buf_, n, 1); }
        else if (n <= 0xFFFF) { buf_.push_back(0x11); appendBE(buf_, n, 2); }
        else if (n <= 0xFFFFFFFFull) { buf_.push_back(0x12); appendBE(buf_, n, 4); }
        else { buf_.push_back(0x13); appendBE(buf_, n, 8); }
    }

    void writeString(std::uint64_t index, const std::string& s)
    {
        offsets_[index] = buf_.size();
        bool ascii = true;
        for (unsigned char c : s)
            if (c >= 0x80) { ascii = false; break; }
        if (ascii) {
            marker(0x50, s.size());
            buf_.insert(buf_.end(), s.begin(), s.end());
        } else {
            Bytes u = utf8ToUtf16Be(s);
            // The length is in 16-bit units, not bytes: "é" becomes 0x00 0xE9 and gets marker
            // 0x61.
            marker(0x60, u.size() / 2);
            buf_.insert(buf_.end(), u.begin(), u.end());
        }
    }

    // Writes `v` and everything in it; answers its object index.
    std::uint64_t write(const Value& v)
    {
        // The index is taken before the contents are written but a container's bytes come after
        // them, once their references are known. {"a": [1, 2]} numbers the dictionary 0, "a" 1,
        // the array 2 and the integers 3 and 4, yet the dictionary is last in the buffer.
        std::uint64_t index = next_++;
        switch (v.type()) {
        case Value::Type::Array: {
            std::vector<std::uint64_t> refs;
            for (const Value& c : v.items())
                refs.push_back(write(c));
            offsets_[index] = buf_.size();
            marker(0xA0, refs.size());
            for (auto r : refs)
                appendBE(buf_, r, refSize_);
            return index;
        }
        case Value::Type::Dictionary: {
            std::vector<std::uint64_t> keys, vals;
            for (const Entry& e : v.entries()) {
                // Keys are plain strings, not Values, so their index is taken here and not by
                // write(). Equal keys in different dictionaries become separate objects, as
                // countObjects() assumes.
                keys.push_back(next_++);
                writeString(keys.back(), e.first);
                vals.push_back(write(e.second));
            }
            offsets_[index] = buf_.size();
            marker(0xD0, keys.size());
            for (auto r : keys)
                appendBE(buf_, r, refSize_);
            for (auto r : vals)
                appendBE(buf_, r, refSize_);
            return index;
        }
        case Value::Type::String: writeString(index, *v.asString()); return index;
        default: break;
        }
        // Arrays, dictionaries and strings have returned by now after recording their own offsets;
        // this covers the remaining scalars.
        offsets_[index] = buf_.size();
        switch (v.type()) {
        case Value::Type::Bool: buf_.push_back(*v.asBool() ? 0x09 : 0x08); break;
        case Value::Type::Integer: {
            // Unsigned values get 16 bytes with a zero upper half, which decodeObject() turns back
            // into unsigned. Negative ones take the full 8 bytes, because shorter integers are
            // read without a sign: -1 in one byte would come back as 255.
            std::uint64_t u = v.asUnsigned();
            if (v.isUnsignedInteger()) { buf_.push_back(0x14); appendBE(buf_, 0, 8); appendBE(buf_, u, 8); }
            else if (*v.asInteger() < 0) { buf_.push_back(0x13); appendBE(buf_, u, 8); }
            else if (u <= 0xFF) { buf_.push_back(0x10); appendBE(buf_, u, 1); }
            else if (u <= 0xFFFF) { buf_.push_back(0x11); appendBE(buf_, u, 2); }
            else if (u <= 0xFFFFFFFFull) { buf_.push_back(0x12); appendBE(buf_, u, 4); }
            else { buf_.push_back(0x13); appendBE(buf_, u, 8); }
            break;
        }
        case Value::Type::Real: {
            double d = *v.asReal();
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            buf_.push_back(0x23);
            appendBE(buf_, bits, 8);
            break;
        }
        case Value::Type::Date: {
            double d = v.asDate()->secondsSince2001;
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            buf_.push_back(0x33);
            appendBE(buf_, bits, 8);
            break;
        }
        case Value::Type::Data: {
            const Bytes& b = *v.asData();
            marker(0x40, b.size());
            buf_.insert(buf_.end(), b.begin(), b.end());
            break;
        }
        case Value::Type::Uid: {
            std::uint64_t u = v.asUid()->index;
            // The marker stores the size less one, so index 300 is written as 0x81 0x01 0x2C.
            unsigned size = u <= 0xFF ? 1 : u <= 0xFFFF ? 2 : u <= 0xFFFFFFFFull ? 4 : 8;
            buf_.push_back(static_cast<std::uint8_t>(0x80 | (size - 1)));
            appendBE(buf_, u, size);
            break;
        }
        default: break;  // refused by countObjects
        }
        return index;
    }

    Bytes buf_;
    std::vector<std::uint64_t> offsets_;
    std::uint64_t next_ = 0;
    unsigned refSize_ = 1;
    std::string err_;
};

} // namespace

int readBinary(const std::uint8_t* bytes, std::size_t count, Value& out, std::string* error)
{
    out = Value();
    if (!bytes)
        return fail(error, "Invalid binary property list: no data");
    // Decodes into a local so that a fault halfway through leaves `out` null instead of partly
    // filled.
    Value v;
    int st = detail::BinaryReader(bytes, count, nullptr).run(v, error);
    if (st == 0)
        out = std::move(v);
    return st;
}

int writeBinary(const Value& root, Bytes& out, std::string* error)
{
    // A new writer for each call, since run() moves its buffer into `out`. On failure `out` is
    // left as it was.
    return BinaryWriter().run(root, out, error);
}

int read(const std::uint8_t* bytes, std::size_t count, Value& out, std::string* error)
{
    // Null or very short input also goes to the XML reader, which then decides the status and
    // message.
    if (bytes && count >= 8 && std::memcmp(bytes, kMagic, 8) == 0)
        return readBinary(bytes, count, out, error);
    return readXml(bytes, count, out, error);
}

} // namespace kv::plist
