/*
 * Reads an image set made of a main file and its companions: scanning records where the pixel
 * blocks lie and what the XML fragments say, and planes are assembled later from those records.
 * readFileSet() scans the main file first, since the companions contribute blocks and lookup
 * tables that are matched to channels already known. Once all files are scanned it settles the
 * axes and indexes the blocks by z and time, and readPlane() depends on that index. No samples are
 * kept in between: readPlane() opens the recorded paths again, so the files have to stay in place.
 * Channels hold plain pointers to lasers and detectors owned by this object's lists.
 */
#include "formats/olympus/OIRformatFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include <pugixml.hpp>

#include "foundation/log.h"
#include "platform/byteOrder.h"
#include "platform/cancel.h"
#include "platform/fileIO.h"

namespace {

// The size of the reader's window; requests of more than half of it go past the buffer.
constexpr std::int64_t kBufferBytes = 1 << 16;

bool startsWith(const std::string& s, const std::string& p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }
bool endsWith(const std::string& s, const std::string& p)
{
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

std::string trimmed(const std::string& s)
{
    std::size_t a = 0, b = s.size();
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // above 127 can have.
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Whether bytes are valid UTF-8 (a fragment that is not is no XML text).
bool validUtf8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The number of bytes that must follow the lead byte: 0xC2 asks for one and 0xE2 for two.
        // A continuation byte in lead position gives -1.
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // For a lead byte that needs more bytes, the last of them must lie inside the string, so
        // text cut in the middle of a character is refused.
        if (n < 0 || i + std::size_t(n) >= s.size() + (n == 0 ? 1 : 0))
            return n == 0;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + std::size_t(k)]) >> 6) != 2)
                return false;
        i += std::size_t(n) + 1;
    }
    return true;
}

// Descendant elements with a qualified name, in document order (the node itself excluded).
void collect(const pugi::xml_node& n, const char* name, std::vector<pugi::xml_node>& out, bool firstOnly)
{
    // Goes depth first, so out is filled in document order. Names are compared as written, prefix
    // included. With firstOnly, out must be empty on entry, because a non-empty list is what stops
    // the search on the way back up.
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (std::strcmp(c.name(), name) == 0) {
            out.push_back(c);
            if (firstOnly)
                return;
        }
        collect(c, name, out, firstOnly);
        if (firstOnly && !out.empty())
            return;
    }
}
// A null node gives a null node back, so calls can be nested without a test at each level: if the
// outer element is missing, textOf() of the result is empty and doubleOf() is 0.
pugi::xml_node first(const pugi::xml_node& n, const char* name)
{
    std::vector<pugi::xml_node> out;
    if (n)
        collect(n, name, out, true);
    return out.empty() ? pugi::xml_node() : out[0];
}
std::vector<pugi::xml_node> every(const pugi::xml_node& n, const char* name)
{
    std::vector<pugi::xml_node> out;
    if (n)
        collect(n, name, out, false);
    return out;
}
std::string textOf(const pugi::xml_node& n) { return n ? n.child_value() : ""; }
double doubleOf(const pugi::xml_node& n) { return std::strtod(textOf(n).c_str(), nullptr); }
std::int64_t intOf(const pugi::xml_node& n) { return std::strtoll(textOf(n).c_str(), nullptr, 10); }
// Only the first character counts: "true", "Yes" and "1" are true; "0", "false", empty text and
// null are false.
bool boolText(const char* t)
{
    const char c = t ? char(std::tolower(static_cast<unsigned char>(t[0]))) : 0;
    return c == 'y' || c == 't' || (c >= '1' && c <= '9');
}
// A size too large for 32 bits becomes the largest value instead of wrapping round to a negative
// or small one.
std::int32_t clampInt(std::int64_t v)
{
    return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// ---- the reader of one file

OIRformatFile::Reader::~Reader() { close(); }

// Closes the earlier file first, so a failed open leaves the reader closed. The path of the
// earlier file stays in path_, which is why a comparison of paths has to be paired with a test for
// being open.
kvStatus OIRformatFile::Reader::open(const std::string& p)
{
    close();
    const int fd = kv::openRegularFile(p, O_RDONLY);
    if (fd < 0)
        return macErrorFromErrno(errno);
    fd_ = fd;
    path_ = p;
    // The size is taken once, here, and bounds all later reads; a failed seek counts as size 0.
    size_ = std::max<std::int64_t>(::lseek(fd, 0, SEEK_END), 0);
    pos_ = 0;
    buffer_.clear();
    bufferAt_ = 0;
    return 0;
}

void OIRformatFile::Reader::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Marks the reader closed, so calling close() again does nothing and readBytes() fails.
    fd_ = -1;
    buffer_.clear();
}

// Delivers all n bytes or an error. A failed small read leaves the position alone, while a failed
// large one moves it by the bytes that did arrive.
kvStatus OIRformatFile::Reader::readBytes(std::int64_t n, void* to)
{
    if (kv::cancelRequested())
        return kStatusCancelled;
    if (fd_ < 0)
        return kStatusError;
    // The position is checked first so that size_ - pos_ is not negative, and comparing n with
    // that rest avoids a sum that could overflow.
    if (n < 0 || pos_ < 0 || pos_ > size_ || n > size_ - pos_)
        return kStatusFileIO;
    auto* out = static_cast<std::uint8_t*>(to);
    // Up to 32768 bytes come from the buffer, so the many 4-byte words of a scan share one file
    // read per window. Larger requests leave the buffer as it is.
    if (n > kBufferBytes / 2) {
        // large reads go straight to the destination, in pieces the cancel request can stop
        const kv::ChunkedRead r = kv::readChunked(fd_, pos_, out, n, 0x1000000, true);
        pos_ += r.bytes;
        return r.end == kv::ChunkedEnd::complete ? 0 : r.end == kv::ChunkedEnd::cancelled ? kStatusCancelled
                                                                                         : kStatusFileIO;
    }
    // Refilled unless the whole request lies inside the window. The new window starts at the
    // current position, which suits a scan that moves forward.
    if (pos_ < bufferAt_ || pos_ + n > bufferAt_ + std::int64_t(buffer_.size())) {
        buffer_.resize(std::size_t(std::min<std::int64_t>(kBufferBytes, size_ - pos_)));
        const kv::ReadResult r = kv::preadFully(fd_, buffer_.data(), std::int64_t(buffer_.size()), pos_);
        bufferAt_ = pos_;
        // Cut to what arrived, so that bytes the file did not deliver are neither handed out now
        // nor found by a later request.
        buffer_.resize(std::size_t(std::max<std::int64_t>(r.bytes, 0)));
        if (n > std::int64_t(buffer_.size()))
            return kStatusFileIO;
    }
    std::memcpy(out, buffer_.data() + (pos_ - bufferAt_), std::size_t(n));
    pos_ += n;
    return 0;
}

// On failure v keeps the value it had.
kvStatus OIRformatFile::Reader::readInt32(std::int32_t& v)
{
    std::uint8_t b[4];
    const kvStatus st = readBytes(4, b);
    if (st == 0)
        v = std::int32_t(kv::loadLE32(b));
    return st;
}

kvStatus OIRformatFile::Reader::readString(std::int64_t n, std::string& s)
{
    // The string is never made longer than the rest of the file, so a false length word cannot
    // claim more memory than that; the next test then rejects the mismatch.
    s.assign(std::size_t(std::max<std::int64_t>(0, std::min(n, size_ - pos_))), '\0');
    if (n < 0 || std::int64_t(s.size()) != n)
        return kStatusFileIO;
    return readBytes(n, s.data());
}

// ---- the container

OIRformatFile::Detector::Detector()
    : voltage(std::nan("")), offset(std::nan("")), gain(std::nan(""))
{
}

OIRformatFile::OIRformatFile() = default;
OIRformatFile::~OIRformatFile() = default;

// Takes at most three characters after the first z and counts from 0: "z012t003_x_2" gives 11, and
// a name without z gives 0.
std::int32_t OIRformatFile::zIndexOf(const std::string& name)
{
    const std::size_t z = name.find('z');
    if (z == std::string::npos)
        return 0;
    return std::atoi(name.substr(z + 1, 3).c_str()) - 1;
}

// Here the digits run up to the next underscore, however many there are: "z012t003_x_2" gives 2. A
// t with no underscore after it gives -1.
std::int32_t OIRformatFile::timeIndexOf(const std::string& name)
{
    const std::size_t t = name.find('t');
    if (t == std::string::npos)
        return 0;
    const std::size_t u = name.find('_', t + 1);
    if (u == std::string::npos)
        return -1;
    return std::atoi(name.substr(t + 1, u - t - 1).c_str()) - 1;
}

// The number after the last underscore: "z012t003_x_2" gives piece 2. Without an underscore the
// result is false and piece is left alone; text that is no number counts as 0.
bool OIRformatFile::pieceOf(const std::string& name, std::int64_t& piece)
{
    const std::size_t u = name.rfind('_');
    if (u == std::string::npos)
        return false;
    piece = std::atoll(name.c_str() + u + 1);
    return true;
}

// A width or height of 1 counts as not yet known. scanFile() uses this to decide whether later
// fragments of the main file are still needed.
bool OIRformatFile::imageIncomplete() const { return channels.empty() || axisX.size < 2 || axisY.size <= 1; }

kvStatus OIRformatFile::readFileSet(const std::string& mainPath)
{
    url = mainPath;
    mainPath_ = mainPath;
    const std::filesystem::path main(mainPath);
    std::string base = main.filename().string();
    // "cell.oir" has the base "cell". A main file without an extension, such as "cell_00001",
    // loses its last underscore part in the other branch and gives the same base.
    if (main.has_extension() && !main.extension().string().empty() && main.stem().string() != "")
        base = main.stem().string();
    else {
        const std::size_t u = base.rfind('_');
        base = u != std::string::npos && u > 0 ? base.substr(0, u) : std::string();
    }
    std::vector<std::string> companions;
    std::error_code ec;
    // A folder that cannot be opened yields no companions, and the main file is then read alone.
    for (const auto& e : std::filesystem::directory_iterator(main.parent_path().empty() ? "." : main.parent_path(), ec)) {
        const std::string n = e.path().filename().string();
        // A companion's name is the base, an underscore and five more characters: for "cell",
        // "cell_00001" with its 10 characters fits.
        if (n.size() == base.size() + 6 && startsWith(n, base + "_"))
            companions.push_back(n);
    }
    // The directory lists names in no fixed order. Sorting makes the scan repeatable, which
    // matters because a block name met again replaces the earlier record.
    std::sort(companions.begin(), companions.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    if (kvStatus st = scanFile(mainPath))
        return st;
    // One companion that cannot be scanned fails the whole set.
    for (const std::string& c : companions)
        if (kvStatus st = scanFile((main.parent_path() / c).string()))
            return st;

    axisC.size = std::int32_t(channels.size());
    // If every plane is there, the count of blocks equals this product: 2 channels, 3 pieces, 10
    // slices and 5 times make 300. Any other count means that the declared axes do not describe
    // the blocks, and the extents are taken from the block names instead.
    const std::int64_t product = std::int64_t(axisC.size) * piecesPerPlane * axisZ.size * axisT.size;
    if (product == std::int64_t(pixelBlocks.size())) {
        axisZ.first = 0;
        axisT.first = 0;
    } else {
        std::int64_t zLo = INT32_MAX, zHi = INT32_MIN, tLo = INT32_MAX, tHi = INT32_MIN;
        for (const auto& [name, block] : pixelBlocks) {
            std::int64_t piece = 0;
            const bool has = pieceOf(name, piece);
            // Only the last piece of a plane counts, so a plane whose end is missing does not
            // widen the range. A name without a piece number counts when planes have a single
            // piece.
            if (has ? piece != piecesPerPlane - 1 : piecesPerPlane != 1)
                continue;
            const std::int64_t z = zIndexOf(name), t = timeIndexOf(name);
            zLo = std::min(zLo, z), zHi = std::max(zHi, z), tLo = std::min(tLo, t), tHi = std::max(tHi, t);
        }
        // No name qualified, so both axes become empty.
        if (zLo > zHi) {
            axisZ.first = axisZ.size = axisT.first = axisT.size = 0;
        } else {
            // first keeps the offset of the numbering and readPlane() adds it back: slices 3 to 7
            // give first 3 and size 5.
            axisZ.first = std::int32_t(zLo), axisZ.size = std::int32_t(zHi - zLo + 1);
            axisT.first = std::int32_t(tLo), axisT.size = std::int32_t(tHi - tLo + 1);
        }
    }
    if (axisZ.size == 1 || axisT.size == 1) {
        axisOrder = "XYCZT";
    } else {
        std::string f = frameName;
        for (char& c : f)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t pz = f.find('z'), pt = f.find('t');
        const long z = pz == std::string::npos ? -1 : long(pz), t = pt == std::string::npos ? -1 : long(pt);
        // The letter order in the frame name decides: z before t selects XYCTZ, where consecutive
        // frames step through time before z. When neither letter occurs both positions are -1 and
        // the order is XYCZT.
        axisOrder = z < t ? "XYCTZ" : "XYCZT";
    }
    blockNames.clear();
    blocksAt_.clear();
    for (const auto& [name, block] : pixelBlocks) {
        // Blocks are filed under the numbers in their names, without subtracting first, so a
        // lookup has to use the same numbering.
        blocksAt_[{zIndexOf(name), timeIndexOf(name)}].push_back(blockNames.size());
        blockNames.push_back(name);
    }
    // Done after all scanning, when both lists are complete. The channel gets a plain pointer, so
    // the detector list must not drop entries while channels refer to them; if several detectors
    // name one channel, the last one stays.
    for (const auto& d : detectors)
        for (const auto& c : channels)
            if (!c->id.empty() && c->id == d->channelId)
                c->detector = d.get();
    return 0;
}

// Works through a file in order: a marker word, a first run of blocks, a metadata section, a
// second run, another section, and then a search for further XML fragments up to the end. Each
// part starts where the one before left the reader.
kvStatus OIRformatFile::scanFile(const std::string& path)
{
    // Reset for each file, because readMetadataSection() may have adapted it to the previous one.
    metadataSkip = 36;
    Reader f;
    if (path.empty())
        return kStatusError;
    if (kvStatus st = f.open(path))
        return st;
    const bool isMain = path == mainPath_;
    // Steps in whole 4-byte words from the current position, so it finds only a marker that is
    // aligned to that start.
    auto toMarker = [&f]() -> kvStatus {
        for (;;) {
            std::int32_t w = 0;
            if (kvStatus st = f.readInt32(w))
                return st;
            if (std::uint32_t(w) == 0xFFFFFFFFu)
                return 0;
        }
    };
    f.seek(16);
    if (kvStatus st = toMarker())
        return st;
    f.seek(f.position() + 4);
    int passed = 0;
    // The blocks of this first run are stepped over without being registered; their number only
    // tells whether there were any.
    while (readBlock(f, false))
        ++passed;
    // A companion with no block here is tried once more behind its next marker.
    if (passed == 0 && !isMain) {
        if (kvStatus st = toMarker())
            return st;
        f.seek(f.position() + 4);
    }
    readMetadataSection(f);
    while (readBlock(f, true)) {
    }
    readMetadataSection(f);

    static const char pattern[] = "<?xml";
    while (f.position() < f.size() - 16) {
        // forward to just after the next "<?xml"
        std::size_t matched = 0;
        while (matched < 5) {
            char c = 0;
            if (f.readBytes(1, &c) != 0)
                return 0;
            // On a mismatch it is enough to fall back to 1 or 0, because "<" occurs only at the
            // start of the pattern: in "<<?xml" the second "<" begins a new match.
            matched = c == pattern[matched] ? matched + 1 : (c == pattern[0] ? 1 : 0);
        }
        const std::int64_t after = f.position();
        // Back over the five characters just matched and the 4-byte length word in front of them.
        f.seek(after - 9);
        std::int32_t L = 0;
        // A cancel request is passed on, but any other failure here only ends the search, and what
        // has been gathered so far is kept.
        if (kvStatus st = f.readInt32(L))
            return st == kStatusCancelled ? st : 0;
        // An impossible length also ends the search without an error.
        if (L < 1 || f.position() + L > f.size())
            return 0;
        const std::int64_t textStart = f.position();
        std::string text;
        if (f.readString(L, text) != 0)
            return 0;
        text = trimmed(text);
        if (!startsWith(text, "<?xml") || !validUtf8(text)) {
            // The search resumes right behind the five matched characters, not behind the text,
            // since a wrong length could have jumped over a real fragment.
            f.seek(after);  // past the occurrence just looked at
            continue;
        }
        // Lookup tables are taken from each file. Other fragments are read only from the main file
        // and only while size or channels are unknown, because parseImageProperties() appends
        // lasers, objectives and detectors each time it runs.
        if (text.find("lut:LUT") != std::string::npos || (isMain && imageIncomplete()))
            parseFragment(f, text, textStart);
        // Pixel blocks may follow directly behind a frame's properties and are registered before
        // the search goes on.
        if (endsWith(text, ":frameProperties>"))
            while (readBlock(f, true)) {
            }
    }
    return 0;
}

// Reads one block head and moves to the block's end. When the words form no block it goes back to
// the start, so that the caller can try to read a metadata section from the same place.
bool OIRformatFile::readBlock(Reader& f, bool registerBlock)
{
    const std::int64_t P = f.position();
    if (P + 8 >= f.size())
        return false;
    std::int32_t A = 0, K = 0;
    if (f.readInt32(A) || f.readInt32(K))
        return false;
    // Kind 2 carries no pixels: its A bytes behind the two head words are skipped, and the result
    // is still true so that the run of blocks continues.
    if (K == 2) {
        if (A < 0 || P + 8 + std::int64_t(A) > f.size()) {
            f.seek(P);
            return false;
        }
        f.seek(P + 8 + A);
        return true;
    }
    if (K != 3) {
        f.seek(P);
        return false;
    }
    f.seek(f.position() + 8);
    std::int32_t C = 0;
    if (f.readInt32(C))
        return false;
    // A covers the 8 skipped bytes, the 4-byte name length and the name itself, so a name of 20
    // characters needs A to be 32. This check tells a real pixel block from chance data.
    if (C < 0 || std::int64_t(A) != std::int64_t(C) + 12) {
        f.seek(P);
        return false;
    }
    std::string name;
    if (f.readString(C, name))
        return false;
    if (f.position() + 4 >= f.size())
        return false;
    std::int32_t D = 0;
    if (f.readInt32(D))
        return false;
    f.seek(f.position() + 4);
    // the samples must lie in the file
    if (D <= 0 || f.position() + D > f.size())
        return false;
    if (registerBlock) {
        // The offset is that of the block's head, not of its samples, because blockDataAt() reads
        // the head again before a plane is loaded.
        pixelBlocks[name] = PixelBlock{f.path(), P, D};
        std::int64_t piece = 0;
        // Pieces are numbered from 0, so the highest number met sets the count: piece 2 means
        // three pieces per plane. The upper bound keeps the addition within 32 bits.
        if (pieceOf(name, piece) && piece >= piecesPerPlane && piece < INT32_MAX)
            piecesPerPlane = std::int32_t(piece + 1);
    }
    f.seek(f.position() + D);
    return true;
}

// Reads a section of Q bytes as a row of entries, each an entry head, a length word and an XML
// fragment. The place of the length word varies, so several layouts are tried, and an entry that
// fits none of them ends the section.
void OIRformatFile::readMetadataSection(Reader& f)
{
    const std::int64_t P0 = f.position();
    if (P0 + 8 >= f.size())
        return;
    std::int32_t Q = 0;
    if (f.readInt32(Q))
        return;
    f.seek(f.position() + 4);
    // the section must lie in the file
    if (Q < 0 || P0 + Q > f.size())
        return;
    const std::int64_t end = P0 + Q;
    const bool isMain = f.path() == mainPath_;
    while (f.position() < end) {
        const std::int64_t E0 = f.position();
        f.seek(E0 + metadataSkip);
        std::int32_t L1 = 0, X = 0, N = 0;
        if (f.readInt32(L1))
            return;
        // 32 or less is too short for a fragment, so the word is taken as the length of a string
        // that stands before the real fragment length.
        if (L1 <= 32) {
            if (f.readInt32(N) || N < 0 || f.position() + N > f.size())
                return;
            f.seek(f.position() + N);
            if (f.readInt32(X) || X < 33)
                return;
        } else if (L1 < f.size() - f.position()) {
            X = L1;
        } else {
            // With the usual skip of 36 and the word just read, going back 40 bytes returns to the
            // entry's start, where a string length followed by the string is tried instead.
            f.seek(f.position() - 40);
            auto fits = [&](std::int32_t n) { return n >= 1 && f.position() + n <= f.size(); };
            if (f.readInt32(N))
                return;
            if (!fits(N)) {
                f.seek(E0);
                if (f.readInt32(N) || !fits(N))
                    return;
            }
            if (N > 1024)
                return;
            f.seek(f.position() + N);
            if (f.readInt32(X))
                return;
            if (X < 0 || X > Q) {
                f.seek(P0 + 4);
                bool found = false;
                // Looks for the length word that accounts for exactly the rest of the section,
                // testing the word at P0 + 4 + K against Q - K. A fragment found this way ends at
                // P0 + Q + 8, which is why the limit further down allows 8 bytes beyond end.
                for (std::int64_t K = 0; f.position() + 4 <= f.size(); K += 4) {
                    std::int32_t w = 0;
                    if (f.readInt32(w))
                        break;
                    if (std::int64_t(w) == std::int64_t(Q) - K) {
                        X = std::int32_t(Q - K);
                        // The first entry starts at P0 + 8, so the word lies K - 4 bytes into it;
                        // K = 40 gives the usual 36. Later entries of this file then go straight
                        // to the right place.
                        metadataSkip = clampInt(K - 4);
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    // No layout fits, so the section is skipped whole and the caller carries on
                    // behind it.
                    f.seek(end);
                    return;
                }
            }
            if (X < 33)
                return;
        }
        // the fragment inside the section and the file
        if (f.position() + X > end + 8 || f.position() + X > f.size())
            return;
        // Kept because a lookup table's channel identifier is found by counting back from the
        // start of its text.
        const std::int64_t textStart = f.position();
        std::string text;
        if (f.readString(X, text))
            return;
        text = trimmed(text);
        // A companion adds only lookup tables here; the image description comes from the main file
        // alone.
        if (isMain || text.find("lut:LUT") != std::string::npos)
            parseFragment(f, text, textStart);
        if (f.position() <= E0)
            return;  // no progress
    }
}

namespace {

// Reads a pixel block's head at offset and leaves the reader at its data:
// 0 with the data length in D; 256 (back at offset) when the offset holds no
// well-formed pixel block; 260 when the data would pass the file's end.
kvStatus blockDataAt(OIRformatFile::Reader& f, std::int64_t offset, std::int32_t& D)
{
    // Expects the same head layout as readBlock(), so a change to one needs the same change in the
    // other.
    f.seek(offset);
    std::int32_t A = 0, K = 0, C = 0;
    if (f.readInt32(A) || f.readInt32(K) || K != 3) {
        f.seek(offset);
        return kStatusError;
    }
    f.seek(f.position() + 8);
    std::string name;
    if (f.readInt32(C) || C < 0 || f.readString(C, name) || std::int64_t(A) != std::int64_t(C) + 12) {
        f.seek(offset);
        return kStatusError;
    }
    if (f.readInt32(D))
        return kStatusFileIO;
    f.seek(f.position() + 4);
    if (D < 0 || f.position() + D > f.size())
        return kStatusFileIO;  // sized by the file, never by the word alone
    return 0;
}

} // namespace

kvStatus OIRformatFile::readBlockData(Reader& f, std::int64_t offset, std::vector<std::uint8_t>& buffer)
{
    std::int32_t D = 0;
    if (const kvStatus st = blockDataAt(f, offset, D))
        return st;
    // D has already been checked against the end of the file, so this allocation is bounded by the
    // file's size. If the head is not well formed the buffer is left as it was.
    buffer.resize(std::size_t(D));
    return f.readBytes(D, buffer.data());
}

// Finds the blocks of one channel, z and time, sorts them by piece and stacks their rows.
// destination must hold the full plane; a plane without blocks returns 0 and leaves it as it came.
kvStatus OIRformatFile::readPlane(std::int64_t index, void* destination) const
{
    const std::int64_t C = axisC.size, Z = axisZ.size, T = axisT.size;
    if (C <= 0 || channels.empty() || index < 0)
        return kStatusError;
    // The channel varies fastest. With 2 channels, 10 slices and 5 times, index 45 is channel 1 of
    // frame 22: in XYCZT that is z 2 and t 2, in XYCTZ t 2 and z 4.
    const std::int64_t c = index % C, d = index / C;
    std::int64_t z = 0, t = 0;
    if (axisOrder == "XYCZT" && Z > 0) {
        z = d % Z;
        t = d / Z;
    } else if (axisOrder == "XYCTZ" && T > 0) {
        t = d % T;
        z = d / T;
    }
    const std::string& id = channels[std::size_t(c % std::int64_t(channels.size()))]->id;
    std::vector<std::pair<std::int64_t, const std::string*>> pieces;
    static const std::vector<std::size_t> none;
    // Plane numbers count from 0 while the index uses the numbers in the block names, so first is
    // added back.
    const auto at = blocksAt_.find({z + axisZ.first, t + axisT.first});
    for (std::size_t k : at == blocksAt_.end() ? none : at->second) {
        const std::string& name = blockNames[k];
        // A block belongs to the channel whose identifier occurs in its name.
        if (name.find(id) != std::string::npos) {
            std::int64_t piece = 0;
            pieceOf(name, piece);
            pieces.push_back({piece, &name});
        }
    }
    // Sorted by number and not by name, since as text piece 10 would come before piece 2.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::int64_t rowBytes = std::int64_t(axisX.size) * bytesPerSample();
    const std::int64_t planeBytes = rowBytes * axisY.size;
    // Without a known size there is nothing to place, and destination stays as it is.
    if (rowBytes <= 0 || planeBytes <= 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(destination);
    std::int64_t placed = 0;
    kvStatus status = 0;
    Reader f;
    std::vector<std::uint8_t> data;
    for (const auto& [piece, name] : pieces) {
        if (placed >= planeBytes)
            break;
        const PixelBlock& b = pixelBlocks.at(*name);
        // Pieces of a plane that lie in the same file share one open reader.
        if (!f.isOpen() || f.path() != b.path)
            if ((status = f.open(b.path)) != 0) {
                // The place of an unreadable piece is still counted, so the pieces after it land
                // on their own rows.
                placed += b.length;
                continue;
            }
        std::int32_t D = 0;
        status = blockDataAt(f, b.offset, D);
        // With 1024-byte rows, a first piece of 30720 bytes fills rows 0 to 29 and the next one
        // starts at row 30. A piece that is not made of whole rows, or that would pass the plane's
        // end, goes through the buffer instead.
        if (status == 0 && placed % rowBytes == 0 && D % rowBytes == 0 && D <= planeBytes - placed) {
            // whole rows inside the plane: read where they go (a read that
            // fails leaves them zero, as when they are copied from a buffer)
            status = f.readBytes(D, out + placed);
            if (status != 0)
                std::memset(out + placed, 0, std::size_t(D));
        } else if (status == 0) {
            data.resize(std::size_t(D));
            status = f.readBytes(D, data.data());
            if (status == 0) {
                const std::int64_t firstRow = placed / rowBytes, rows = std::int64_t(data.size()) / rowBytes;
                // Only whole rows are copied, and the bound on r drops those that would fall below
                // the plane.
                for (std::int64_t r = firstRow; r < firstRow + rows && r < axisY.size; ++r)
                    std::memcpy(out + r * rowBytes, data.data() + (r - firstRow) * rowBytes, std::size_t(rowBytes));
            }
        }
        placed += b.length;
    }
    return status;
}

// ---- the XML description

void OIRformatFile::parseFragment(Reader& f, const std::string& text, std::int64_t textStart)
{
    pugi::xml_document doc;
    // Text that does not parse is passed over, and the scan goes on.
    if (!doc.load_buffer(text.data(), text.size()))
        return;
    const pugi::xml_node root = doc.document_element();
    const std::string kind = root.name();
    if (kind == "lsmimage:imageProperties") {
        parseImageProperties(root);
    } else if (kind == "lsmframe:frameProperties") {
        const pugi::xml_node def = first(root, "commonframe:imageDefinition");
        // The frame's own size replaces whatever was known before, whereas parseImageProperties()
        // fills in a size only while it is 0.
        if (const pugi::xml_node w = first(def, "base:width"))
            axisX.size = clampInt(intOf(w));
        if (const pugi::xml_node h = first(def, "base:height"))
            axisY.size = clampInt(intOf(h));
        const std::string name = textOf(first(first(root, "commonframe:general"), "base:name"));
        if (!name.empty())
            frameName = name;
    } else if (kind == "lut:LUT") {
        // the channel's identifier stands before the fragment's own length word
        const std::int64_t kept = f.position();
        std::int32_t n = 0;
        std::string id;
        // Counting back from the text, 44 bytes are a 4-byte count, an identifier of 36 characters
        // and the 4-byte fragment length.
        f.seek(textStart - 44);
        const bool read = textStart >= 44 && f.readInt32(n) == 0 && n >= 0 && n <= 1024 && f.readString(n, id) == 0;
        // The reader goes back to where the caller left it, because the scan continues from there.
        f.seek(kept);
        if (!read)
            return;
        const pugi::xml_node data = first(root, "lut:data");
        if (!data)
            return;
        const std::string hex = textOf(data);
        auto byteAt = [&hex](std::size_t i) {
            // Two hex digits become the high byte of a 16-bit value: "80" gives 32768.
            return static_cast<unsigned short>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16) * 256);
        };
        std::vector<std::array<unsigned short, 3>> table;
        // Eight digits make one entry, of which the last two are not used: "FF800000" gives 65280,
        // 32768, 0. An incomplete group at the end is dropped.
        for (std::size_t k = 0; k + 8 <= hex.size(); k += 8)
            table.push_back({byteAt(k), byteAt(k + 2), byteAt(k + 4)});
        // The channel has to exist already, and the first table found for it stays.
        for (const auto& c : channels)
            if (c->lut.empty() && c->id == id)
                c->lut = table;
    }
}

// Runs first for the image's axes and later for those of the acquisition. A size is taken only
// while the present one is at most 1, so the first real extent wins.
void OIRformatFile::parseAxis(const pugi::xml_node& axis)
{
    const pugi::xml_node kindNode = first(axis, "commonparam:axis"), sizeNode = first(axis, "commonparam:maxSize");
    if (!kindNode || !sizeNode)
        return;
    const std::string kind = textOf(kindNode);
    const std::int32_t size = clampInt(intOf(sizeNode));
    const pugi::xml_node stepNode = first(axis, "commonparam:step");
    if (kind == "ZSTACK") {
        if (axisZ.size <= 1) {
            axisZ.size = size;
            // The step changes only together with the size, and a missing step element keeps the
            // old value.
            axisZ.step = stepNode ? doubleOf(stepNode) : axisZ.step;
        }
    } else if (kind == "TIMELAPSE") {
        if (axisT.size <= 1)
            axisT.size = size;
    } else if (kind != "LAMBDA") {
        kv::log::printf(false, "Unhandled axis %s\n", kind.c_str());
    }
}

// The order of the steps matters: lasers are listed before their settings are matched to them, and
// both are done before the acquisition's channels look for their laser.
void OIRformatFile::parseImageProperties(const pugi::xml_node& root)
{
    const std::string date = textOf(first(first(root, "commonimage:general"), "base:creationDateTime"));
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, fraction = 0, zh = 0, zm = 0;
    // Seven matched fields reach as far as the fraction of a second. The zone offset behind it is
    // optional, and its value is not used.
    if (std::sscanf(date.c_str(), "%d-%d-%dT%d:%d:%d.%d+%d:%d", &y, &mo, &d, &h, &mi, &s, &fraction, &zh, &zm) >= 7) {
        std::tm tm{};
        tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
        // A value of -1 lets mktime work out summer time itself. The date is read as local time of
        // the machine.
        tm.tm_isdst = -1;
        creationTime = std::int64_t(std::mktime(&tm));
        const std::size_t dot = date.find('.');
        // The digits are collected again as text, because the integer scan loses leading zeros:
        // ".050" would read as 50. A fraction of 0.5 is stored as 32767.
        std::string digits;
        for (std::size_t i = dot + 1; dot != std::string::npos && i < date.size() && std::isdigit(static_cast<unsigned char>(date[i])); ++i)
            digits += date[i];
        creationFraction = std::int32_t(std::strtod(("0." + digits).c_str(), nullptr) * 65535.0);
    }
    for (const pugi::xml_node& l : every(first(root, "commonimage:lsm"), "commonimage:laser")) {
        auto laser = std::make_unique<Laser>();
        laser->id = textOf(first(l, "commonimage:id"));
        laser->name = textOf(first(l, "commonimage:name"));
        lasers.push_back(std::move(laser));
    }
    if (const pugi::xml_node info = first(root, "commonimage:imageInfo")) {
        if (axisX.size == 0)
            if (const pugi::xml_node w = first(info, "commonimage:width"))
                axisX.size = clampInt(intOf(w));
        if (axisY.size == 0)
            if (const pugi::xml_node h2 = first(info, "commonimage:height"))
                axisY.size = clampInt(intOf(h2));
        for (const pugi::xml_node& a : every(info, "commonimage:axis"))
            parseAxis(a);
        for (const pugi::xml_node& ch : every(info, "commonphase:channel")) {
            const std::int64_t order = ch.attribute("order").as_llong(0);
            if (order < 1 || order > 64)
                continue;  // at most 64 channel places: a lying order sizes no list
            // Order counts from 1. The list grows with empty channels up to the place named, so
            // channels may appear in any order in the XML.
            while (std::int64_t(channels.size()) < order)
                channels.push_back(std::make_unique<Channel>());
            Channel& c = *channels[std::size_t(order - 1)];
            if (const pugi::xml_attribute id = ch.attribute("id"))
                c.id = id.value();
            if (const pugi::xml_node n = first(ch, "commonphase:name"))
                c.name = textOf(n);
            if (const pugi::xml_node n = first(ch, "fvCommonphase:pinholeDiameter"))
                c.pinholeDiameter = doubleOf(n);
            if (const pugi::xml_node n = first(ch, "opticalelement:startWavelength"))
                c.startWavelength = doubleOf(n);
            if (const pugi::xml_node n = first(ch, "opticalelement:endWavelength"))
                c.endWavelength = doubleOf(n);
            // There is one bit count for the whole image, so the last channel that gives one
            // decides.
            if (const pugi::xml_node b = first(first(ch, "commonphase:imageDefinition"), "commonphase:bitCounts"))
                bitCounts = std::clamp<std::int32_t>(clampInt(intOf(b)), 0, 64);
            if (const pugi::xml_node length = first(ch, "commonphase:length")) {
                const pugi::xml_node unit = first(ch, "commonphase:pixelUnit");
                for (const char a : {'x', 'y'}) {
                    const pugi::xml_node v = first(length, (std::string("commonparam:") + a).c_str());
                    if (!v)
                        continue;
                    std::string u = textOf(first(unit, (std::string("commonphase:") + a).c_str()));
                    for (char& k : u)
                        k = char(std::tolower(static_cast<unsigned char>(k)));
                    // Sizes are kept in micrometres: 500 nm becomes 0.5 and 0.001 mm becomes 1.
                    // Any other unit text leaves the number unchanged.
                    const double value = doubleOf(v) * (u == "mm" ? 1000.0 : u == "nm" ? 0.001 : 1.0);
                    (a == 'x' ? pixelSizeX : pixelSizeY) = value;
                }
            }
        }
    }
    pugi::xml_node acquisition = first(root, "commonimage:acquisition");
    if (!acquisition)
        acquisition = first(root, "lsmimage:acquisition");
    // Without an acquisition part the channels gathered above stay as they are.
    if (!acquisition)
        return;
    for (const pugi::xml_node& o :
         every(first(acquisition, "commonimage:microscopeConfiguration"), "commonimage:objectiveLens")) {
        auto obj = std::make_unique<Objective>();
        obj->name = textOf(first(o, "opticalelement:displayName"));
        obj->magnification = doubleOf(first(o, "opticalelement:magnification"));
        obj->naValue = doubleOf(first(o, "opticalelement:naValue"));
        obj->wdValue = doubleOf(first(o, "opticalelement:wdValue"));
        obj->refraction = doubleOf(first(o, "opticalelement:refraction"));
        objectives.push_back(std::move(obj));
    }
    pugi::xml_node P = first(acquisition, "commonimage:imagingParam");
    if (!P)
        P = first(acquisition, "lsmimage:imagingParam");
    for (const pugi::xml_node& a : every(P, "commonparam:axis")) {
        const pugi::xml_attribute pe = a.attribute("paramEnable");
        // An axis of the acquisition counts only when it is enabled; paramEnable may be missing,
        // but if present it has to agree.
        if (boolText(a.attribute("enable").value()) && (!pe || boolText(pe.value())))
            parseAxis(a);
    }
    for (const pugi::xml_node& pmt : every(P, "lsmparam:pmt")) {
        auto d = std::make_unique<Detector>();
        d->id = pmt.attribute("detectorId").value();
        d->channelId = pmt.attribute("channelId").value();
        // A value that is not given stays NaN, which detectorText() leaves out, so an absent
        // setting can be told from a true 0.
        if (const pugi::xml_node n = first(pmt, "lsmparam:voltage"))
            d->voltage = doubleOf(n);
        if (const pugi::xml_node n = first(pmt, "lsmparam:offset"))
            d->offset = doubleOf(n);
        if (const pugi::xml_node n = first(pmt, "lsmparam:gain"))
            d->gain = doubleOf(n);
        detectors.push_back(std::move(d));
    }
    for (const pugi::xml_node& m : every(P, "lsmparam:mainLaser")) {
        const std::string id = m.attribute("laserDataId").value();
        for (const auto& l : lasers)
            if (startsWith(id, l->id)) {
                l->laserDataId = id;
                l->power = doubleOf(first(m, "commonparam:power"));
                l->transmissivity = doubleOf(first(m, "commonparam:transmissivity"));
                break;
            }
    }
    if (const pugi::xml_node res = first(P, "commonparam:pixelResolution")) {
        // Where given, this resolution replaces the pixel size taken from the channels above.
        if (const pugi::xml_node x = first(res, "commonparam:x"))
            pixelSizeX = doubleOf(x);
        if (const pugi::xml_node y2 = first(res, "commonparam:y"))
            pixelSizeY = doubleOf(y2);
    }
    if (const pugi::xml_node config = first(acquisition, "commonimage:configuration")) {
        const std::string scanner = textOf(first(config, "lsmimage:scannerType"));
        for (const pugi::xml_node& s2 : every(acquisition, "lsmimage:scannerSettings"))
            if (scanner == s2.attribute("type").value())
                if (const pugi::xml_node v = first(first(first(first(s2, "lsmimage:param"), "lsmparam:speed"),
                                                         "commonparam:speedInformation"),
                                                   "commonparam:seriesInterval"))
                    axisT.step = doubleOf(v);
    }
    for (const pugi::xml_node& m : every(acquisition, "lsmimage:imagingMainLaser"))
        if (boolText(m.attribute("enable").value()))
            for (const auto& l : lasers)
                if (l->laserDataId == m.attribute("id").value())
                    l->wavelength = doubleOf(first(m, "commonimage:wavelength"));
    // channels no registered block names
    channels.erase(std::remove_if(channels.begin(), channels.end(),
                                  [this](const std::unique_ptr<Channel>& c) {
                                      // Only blocks registered so far count. If there are none,
                                      // every channel is removed and the list is built anew from
                                      // the acquisition's channels below.
                                      for (const auto& [name, block] : pixelBlocks)
                                          if (name.find(c->id) != std::string::npos)
                                              return false;
                                      return true;
                                  }),
                   channels.end());
    const bool create = channels.empty();
    std::vector<pugi::xml_node> list = every(acquisition, "commonphase:channel");
    if (list.empty())
        list = every(acquisition, "lsmimage:channel");
    for (const pugi::xml_node& ch : list)
        addAcquisitionChannel(ch, create);
}

// Either adds a laser to a known channel or, when create is set, makes a new channel. Entries that
// are not enabled, have no id or are of another channel type change nothing.
void OIRformatFile::addAcquisitionChannel(const pugi::xml_node& e, bool create)
{
    if (!boolText(e.attribute("enable").value()))
        return;
    const pugi::xml_attribute idAttr = e.attribute("id");
    const std::vector<pugi::xml_node> L = every(e, "lsmimage:laserDataId");
    // While known channels are being completed, an entry naming two or more lasers is passed over;
    // when channels are created, the first laser named is used.
    if (!create && L.size() >= 2)
        return;
    // Only the ending is compared, so the namespace prefix of the type does not matter. A missing
    // type fails too.
    if (!endsWith(e.attribute("xsi:type").value(), "NormalChannel"))
        return;
    const std::string name = textOf(first(e, "commonimage:name"));
    if (!idAttr)
        return;
    const std::string id = idAttr.value();
    const std::string l = L.empty() ? std::string() : textOf(L[0]);
    auto laserFor = [&]() -> Laser* {
        for (const auto& x : lasers)
            if (x->laserDataId == l)
                return x.get();
        // A laser identifier that matches none leaves the channel without a laser, and
        // channelText() then omits that part.
        return nullptr;
    };
    bool found = false;
    for (const auto& c : channels)
        if (c->id == id) {
            found = true;
            if (!L.empty())
                c->laser = laserFor();
        }
    // The limit of 64 is the same as for the channel places in parseImageProperties().
    if (create && !found && channels.size() < 64) {
        auto c = std::make_unique<Channel>();
        c->id = id;
        c->name = name;
        if (!L.empty())
            c->laser = laserFor();
        channels.push_back(std::move(c));
    }
}

std::string OIRformatFile::detectorText(const Detector& d)
{
    std::string s = "detector";
    char b[64];
    // NaN marks a value that was not in the file; a real 0 is printed.
    if (!std::isnan(d.voltage)) {
        std::snprintf(b, sizeof b, " voltage:%.0f", d.voltage);
        s += b;
    }
    if (!std::isnan(d.offset)) {
        std::snprintf(b, sizeof b, " offset:%.1f", d.offset);
        s += b;
    }
    if (!std::isnan(d.gain)) {
        std::snprintf(b, sizeof b, " gain:%.1f", d.gain);
        s += b;
    }
    return s;
}

// Joins the known parts with the separator and leaves out those that are zero or missing. A
// channel with only the name A and a start wavelength of 488 gives, with the separator ", ", the
// text "chan[A], ex 488 nm".
std::string OIRformatFile::channelText(const Channel& c, const std::string& separator) const
{
    std::string s = "chan";
    if (!c.name.empty())
        s += "[" + c.name + "]";
    auto add = [&](const std::string& part) {
        if (part.empty())
            return;
        s += separator + part;
    };
    char b[256];
    if (c.pinholeDiameter > 0) {
        // The escaped bytes are the micro sign in UTF-8, and the literal is split so that no
        // following letter could be read as part of the escape.
        std::snprintf(b, sizeof b, "pinhole %.1f \xC2\xB5m", c.pinholeDiameter);
        add(b);
    }
    if (c.startWavelength > 0) {
        std::snprintf(b, sizeof b, "ex %d nm", int(c.startWavelength));
        add(b);
    }
    if (c.endWavelength > 0) {
        std::snprintf(b, sizeof b, "em %d nm", int(c.endWavelength));
        add(b);
    }
    if (c.laser) {
        // snprintf cuts the text at 255 bytes, so a very long laser name costs the values behind
        // it but cannot overrun the buffer.
        std::snprintf(b, sizeof b, "laser[%s] power:%.0f transmissivity:%.2f wavelength:%.0f", c.laser->name.c_str(),
                      c.laser->power, c.laser->transmissivity, c.laser->wavelength);
        add(b);
    }
    // This pointer is set at the end of readFileSet(), so before that the text has no detector
    // part.
    if (c.detector)
        add(detectorText(*c.detector));
    return s;
}
