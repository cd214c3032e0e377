#include "formats/kv_tiff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "foundation/fileT.h"
#include "platform/byteOrder.h"

namespace kv_tiff {

namespace {

constexpr std::int64_t kMaxDimension = 32767;

kvStatus cannotOpen() { return errorf("File can not be opened."); }

} // namespace

std::int64_t maxExpansion(std::int32_t compression)
{
    switch (compression) {
    case kCompressionNone: return 1;
    case kCompressionPackBits: return 64;  // PackBits: 2 bytes give at most 128
    case kCompressionDeflate: return 1100;    // Deflate stays below 1032:1
    default: return 4096;   // LZW: a 9-bit code gives at most 4096 bytes
    }
}

int elementSize(std::uint16_t type)
{
    switch (type) {
    case kTypeByte:
    case kTypeAscii:
    case kTypeSByte:
    case kTypeUndefined: return 1;
    case kTypeShort:
    case kTypeSShort: return 2;
    case kTypeLong:
    case kTypeSLong:
    case kTypeFloat:
    case kTypeIfd: return 4;
    case kTypeRational:
    case kTypeSRational:
    case kTypeDouble:
    case kTypeLong8:
    case kTypeSLong8: return 8;
    default: return 1;
    }
}

Tiff::Tiff() = default;

Tiff::~Tiff() { close(); }

// nativeByteOrder: the file is little-endian, the order of the machines this runs on.
std::uint16_t Tiff::get16(const unsigned char* p) const { return kv::load16(p, nativeByteOrder); }
std::uint32_t Tiff::get32(const unsigned char* p) const { return kv::load32(p, nativeByteOrder); }
std::uint64_t Tiff::get64(const unsigned char* p) const { return kv::load64(p, nativeByteOrder); }

// ---- source ----

void Tiff::close()
{
    source_.close();
    isOpen = 0;
}

kvStatus Tiff::open(const std::string& path)
{
    close();
    pages.clear();
    ifdOffsets_.clear();
    if (path.empty())
        return kStatusError;
    path_ = path;
    kvStatus status = source_.fork.open(path);
    if (status != 0)
        return status;
    return readHeader();
}

kvStatus Tiff::open(fileT& location)
{
    if (!location.url && !location.isFrefValid && !location.isParentRefAndFnameValid) {
        close();
        pages.clear();
        return kStatusError;
    }
    kvStatus status = location.resolveFSRef();
    if (status != 0)
        return status;
    std::optional<std::string> path = location.pathString('/');
    if (!path || path->empty())
        return kStatusError;
    return open(*path);
}

kvStatus Tiff::openMemory(const void* base, std::int64_t n, const std::string& path)
{
    close();
    pages.clear();
    ifdOffsets_.clear();
    path_ = path;
    source_.useMemory(base, n);
    return readHeader();
}

kvStatus Tiff::openBytes(const PositionedBytes& bytes)
{
    close();
    pages.clear();
    ifdOffsets_.clear();
    path_.clear();
    source_.usePositioned(&bytes);
    return readHeader();
}

kvStatus Tiff::read(std::int64_t n, void* destination)
{
    if (n < 0)
        return kStatusError;
    return source_.read(n, destination);
}

kvStatus Tiff::position(std::int64_t offset) { return source_.setPosition(offset); }

std::int64_t Tiff::tell() const { return source_.position(); }

std::int64_t Tiff::size() const { return source_.size(); }

// ---- header and directories ----

kvStatus Tiff::readHeader()
{
    isOpen = 1;
    pages.clear();
    ifdOffsets_.clear();
    cut = false;
    currentPage = -1;
    kvStatus status = position(0);
    unsigned char b[8];
    std::int64_t first = 0;
    if (status == 0)
        status = read(2, b);
    if (status == 0) {
        if (b[0] == 'I' && b[1] == 'I')
            nativeByteOrder = 1;
        else if (b[0] == 'M' && b[1] == 'M')
            nativeByteOrder = 0;
        else
            status = kStatusError;
    }
    if (status == 0)
        status = read(2, b);
    if (status == 0) {
        bigTiff = get16(b) == 43;
        if (bigTiff) {
            status = read(4, b);
            if (status == 0)
                status = read(8, b);
            if (status == 0)
                first = std::int64_t(get64(b));
        } else {
            status = read(4, b);
            if (status == 0)
                first = get32(b);
        }
    }
    if (status == 0)
        status = readIFD(0, first);
    if (status == kStatusBeep)
        status = cannotOpen();  // a file without any directory holds no image
    if (status != 0) {
        pages.clear();
        ifdOffsets_.clear();
        close();
    }
    return status;
}

void Tiff::resetDirectoryValues()
{
    bitsPerSample[0] = 8;
    bitsPerSample[1] = bitsPerSample[2] = bitsPerSample[3] = 0;
    bitsPerSampleCount = 1;
    sampleFormat = 1;
    samplesPerPixel = 1;
    compression = kCompressionNone;
    rowsPerStrip = -1;
    stripByteCounts.clear();
    stripOffsets.clear();
    planarConfiguration = 1;
    horizontalPredictor = 0;
    floatingPointPredictor = 0;
    xResolution = yResolution = 0;
    resolutionUnit = 1;
    nihHeaderOffset = -1;
    photometric = 0;
    make.clear();
    model.clear();
    software.clear();
    entries.clear();
    tileWidth = tileLength = 0;
    tileOffsets.allocate(0, false);
    tileByteCounts.allocate(0, false);
    ijMetadataByteCounts = Entry();
    ijMetadata = Entry();
    colorMap = matTb<unsigned short>();
}

kvStatus Tiff::readEntry(const unsigned char* raw, Entry& e, std::int64_t fileSize)
{
    const int fieldBytes = bigTiff ? 8 : 4;
    kvStatus status = 0;
    e.tag = get16(raw);
    e.type = get16(raw + 2);
    e.count = bigTiff ? std::int64_t(std::min<std::uint64_t>(get64(raw + 4), std::uint64_t(INT64_MAX)))
                      : std::int64_t(get32(raw + 4));
    const unsigned char* field = raw + (bigTiff ? 12 : 8);
    const int es = elementSize(e.type);
    // The data must lie in the file before its size is believed.
    if (e.count > std::max<std::int64_t>(fileSize, 0) / es)
        return kStatusFileIO;
    const std::int64_t bytes = e.count * es;
    status = e.data.allocate(std::max<std::int64_t>(bytes, fieldBytes), true);
    if (status != 0)
        return status;
    unsigned char* d = reinterpret_cast<unsigned char*>(e.data.data());
    if (bytes <= fieldBytes) {
        std::memcpy(d, field, std::size_t(fieldBytes));
    } else {
        std::uint64_t offset = bigTiff ? get64(field) : get32(field);
        if (offset > std::uint64_t(fileSize) || std::int64_t(offset) > fileSize - bytes)
            return kStatusFileIO;
        status = position(std::int64_t(offset));
        if (status == 0)
            status = read(bytes, d);
        if (status != 0)
            return status;
    }
    if (!nativeByteOrder) {
        const std::int64_t n = e.count;
        if (es == 2)
            kv::swapBytes(d, 2 * n, 2);
        else if (es == 4 || e.type == kTypeRational || e.type == kTypeSRational)
            kv::swapBytes(d, 4 * (es == 4 ? n : 2 * n), 4);
        else if (es == 8)
            kv::swapBytes(d, 8 * n, 8);
    }
    e.value = 0;
    if (e.count > 0) {
        switch (e.type) {
        case kTypeByte: e.value = d[0]; break;
        case kTypeSByte: e.value = static_cast<signed char>(d[0]); break;
        case kTypeShort: { std::uint16_t v; std::memcpy(&v, d, 2); e.value = v; } break;
        case kTypeSShort: { std::int16_t v; std::memcpy(&v, d, 2); e.value = v; } break;
        case kTypeLong: { std::uint32_t v; std::memcpy(&v, d, 4); e.value = v; } break;
        case kTypeSLong: { std::int32_t v; std::memcpy(&v, d, 4); e.value = v; } break;
        case kTypeLong8:
        case kTypeSLong8: { std::int64_t v; std::memcpy(&v, d, 8); e.value = v; } break;
        default: break;
        }
    }
    // One integer is kept in the value; a rational, float or double (which a
    // BigTIFF field holds inline too) is read from the data.
    const bool fraction = e.type == kTypeRational || e.type == kTypeSRational || e.type == kTypeFloat ||
                          e.type == kTypeDouble;
    if (e.count == 1 && bytes <= fieldBytes && !fraction)
        e.data.allocate(0, false);
    return 0;
}

namespace {

// Integer values of an entry of type SHORT, LONG or LONG8 (others: none).
bool integerValues(const Entry& e, listT<long>& out)
{
    const unsigned char* d = reinterpret_cast<const unsigned char*>(e.data.data());
    if (!d)
        return false;
    std::int64_t n0 = out.count();
    if (out.resize(n0 + e.count, true) != 0)
        return false;
    long* o = out.data() + n0;
    for (std::int64_t i = 0; i < e.count; ++i) {
        switch (e.type) {
        case kTypeShort: { std::uint16_t v; std::memcpy(&v, d + 2 * i, 2); o[i] = v; } break;
        case kTypeLong: { std::uint32_t v; std::memcpy(&v, d + 4 * i, 4); o[i] = v; } break;
        case kTypeLong8: { std::int64_t v; std::memcpy(&v, d + 8 * i, 8); o[i] = long(v); } break;
        default: o[i] = 0; break;
        }
    }
    return true;
}

void assignString(cstring& s, const Entry& e)
{
    const char* d = e.data.data();
    if (e.count <= 0 || !d) {
        s.clear();
        return;
    }
    if (e.count == 1 && elementSize(e.type) == 1) {
        // a one-byte string was kept in the value
        char c = char(e.value);
        s.assignBytes(&c, c ? 1 : 0);
        return;
    }
    const char* end = static_cast<const char*>(std::memchr(d, 0, std::size_t(e.count)));
    s.assignBytes(d, end ? end - d : e.count);
}

double rationalValue(const Entry& e)
{
    // An entry without a value (count 0) has only the inline field of 4 or 8
    // bytes: reading a rational or a double from it would go past its data.
    if (e.count < 1)
        return 0;
    if (e.type == kTypeRational || e.type == kTypeSRational) {
        const char* d = e.data.data();
        if (!d)
            return 0;
        if (e.type == kTypeRational) {
            std::uint32_t n, m;
            std::memcpy(&n, d, 4);
            std::memcpy(&m, d + 4, 4);
            return m ? double(n) / double(m) : 0;
        }
        std::int32_t n, m;
        std::memcpy(&n, d, 4);
        std::memcpy(&m, d + 4, 4);
        return m ? double(n) / double(m) : 0;
    }
    if (e.type == kTypeFloat || e.type == kTypeDouble) {
        const char* d = e.data.data();
        if (!d)
            return 0;
        if (e.type == kTypeFloat) {
            float f;
            std::memcpy(&f, d, 4);
            return f;
        }
        double v;
        std::memcpy(&v, d, 8);
        return v;
    }
    return double(e.value);
}

// A copy of an entry with its data (heapT copies deeply).
void copyEntry(Entry& to, const Entry& from)
{
    to.tag = from.tag;
    to.type = from.type;
    to.count = from.count;
    to.value = from.value;
    to.data = from.data;
}

} // namespace

kvStatus Tiff::takeEntry(Entry& e, Stack& page, Entry& colorMapEntry)
{
    switch (e.tag) {
    case 256:
    case 257:
        if (e.value < 1 || e.value > kMaxDimension)
            return errorf("image size is too large.");
        (e.tag == 256 ? page.width : page.height) = e.value;
        break;
    case 258:
        bitsPerSampleCount = std::max<std::int64_t>(std::int64_t(e.count), 1);
        if (e.count == 1) {
            bitsPerSample[0] = std::int32_t(e.value);
        } else if (e.type == kTypeShort && e.data.data()) {
            for (int i = 0; i < 4; ++i) {
                std::uint16_t v = 0;
                if (i < e.count)
                    std::memcpy(&v, e.data.data() + 2 * i, 2);
                bitsPerSample[i] = v;
            }
        }
        break;
    case 259: compression = std::int32_t(e.value); break;
    case 262: photometric = std::int32_t(e.value); break;
    case 270: assignString(imageDescription, e); break;
    case 271: assignString(make, e); break;
    case 272: assignString(model, e); break;
    case 305: assignString(software, e); break;
    case 306: assignString(dateTimeText, e); break;
    case 36867: assignString(dateTimeOriginal, e); break;
    case 37521: assignString(subSecTimeOriginal, e); break;
    case 273:
        if (e.count == 1) {
            if (stripOffsets.appendCopy(long(e.value)) != 0)
                return kMacMemFullErr;
            page.firstStripOffset = e.value;
        } else if (!integerValues(e, stripOffsets)) {
            return kMacMemFullErr;
        }
        break;
    case 279:
        if (e.count == 1) {
            if (stripByteCounts.appendCopy(long(e.value)) != 0)
                return kMacMemFullErr;
        } else if (!integerValues(e, stripByteCounts)) {
            return kMacMemFullErr;
        }
        break;
    case 277:
        if (e.value < 1)
            return kStatusError;
        samplesPerPixel = std::int32_t(std::min<std::int64_t>(e.value, 65535));
        break;
    case 278: rowsPerStrip = std::int32_t(std::min<std::int64_t>(e.value, INT32_MAX)); break;
    case 282: xResolution = rationalValue(e); break;
    case 283: yResolution = rationalValue(e); break;
    case 284: planarConfiguration = std::int32_t(e.value); break;
    case 296: resolutionUnit = std::int32_t(e.value); break;
    case 317:
        horizontalPredictor = e.value == 2;
        floatingPointPredictor = e.value == 3;
        break;
    case 320: copyEntry(colorMapEntry, e); break;
    case 322: tileWidth = std::int32_t(std::clamp<std::int64_t>(e.value, 0, 65536)); break;
    case 323: tileLength = std::int32_t(std::clamp<std::int64_t>(e.value, 0, 65536)); break;
    case 324:
    case 325: {
        heapT<std::uint64_t>& list = e.tag == 324 ? tileOffsets : tileByteCounts;
        if (e.count > 0) {
            kvStatus status = list.allocate(e.count, true);
            if (status != 0)
                return status;
            std::uint64_t* o = list.data();
            if (e.count == 1) {
                o[0] = std::uint64_t(e.value);
            } else if (const char* d = e.data.data()) {
                for (std::int64_t i = 0; i < e.count; ++i) {
                    if (e.type == kTypeLong) {
                        std::uint32_t v;
                        std::memcpy(&v, d + 4 * i, 4);
                        o[i] = v;
                    } else if (e.type == kTypeShort) {
                        std::uint16_t v;
                        std::memcpy(&v, d + 2 * i, 2);
                        o[i] = v;
                    } else if (e.type == kTypeLong8) {
                        std::memcpy(&o[i], d + 8 * i, 8);
                    }
                }
            }
        }
        break;
    }
    case 339:
        // Signed samples (2) are read as the signed pixel types: the program's
        // own TIFF writers mark signed images so, as tifffile and others do.
        if (e.value != 1 && e.value != 2 && e.value != 3) {
            sampleFormat = std::int32_t(e.value);
            return errorf("sample format %d is not supported.", std::int32_t(e.value));
        }
        sampleFormat = std::int32_t(e.value);
        break;
    case 43314: nihHeaderOffset = e.value; break;
    case 50838: copyEntry(ijMetadataByteCounts, e); break;
    case 50839: copyEntry(ijMetadata, e); break;
    default:
        if (e.count > 0) {
            Entry* kept = entries.addNew();
            if (!kept)
                return kMacMemFullErr;
            copyEntry(*kept, e);
        }
        break;
    }
    return 0;
}

kvStatus Tiff::readIFD(std::int64_t index, std::int64_t offset)
{
    const std::int64_t known = pages.count();
    if (index < 0 || index > known)
        return kStatusError;
    if (index > 0)
        offset = pages[index - 1].nextIfdOffset;
    else if (known > 0)
        offset = pages[0].ifdOffset;
    if (offset == 0)
        return kStatusBeep;
    const std::int64_t fileSize = size();
    if (offset < 0 || offset >= fileSize)
        return kStatusFileIO;
    if (index == known && ifdOffsets_.count(offset))
        return cannotOpen();  // the chain comes back to a directory already read
    // Until the directory is read through, no page's values are current.
    currentPage = -1;
    kvStatus status = position(offset);
    if (status != 0)
        return status;
    if (index == known) {
        if (pages.appendCopy(Stack()) != 0)
            return kMacMemFullErr;
        ifdOffsets_.insert(offset);
    }
    Stack* page = pages.at(index);
    page->ifdOffset = offset;
    page->firstStripOffset = 0;
    page->width = page->height = 0;
    page->nextIfdOffset = 0;

    unsigned char b[8];
    std::int64_t count = 0;
    if (bigTiff) {
        status = read(8, b);
        count = status == 0 ? std::int64_t(std::min<std::uint64_t>(get64(b), std::uint64_t(INT64_MAX))) : 0;
    } else {
        status = read(2, b);
        count = status == 0 ? get16(b) : 0;
    }
    if (status != 0) {
        cut = cut || status == kStatusFileIO;
        return status;
    }
    const int entryBytes = bigTiff ? 20 : 12;
    if (count > (fileSize - tell()) / entryBytes) {
        cut = true;
        return kStatusFileIO;
    }

    // The entries and the next directory's offset behind them come in one
    // read (the offset only when the file holds it).
    const std::int64_t entriesAt = tell();
    const std::int64_t entriesEnd = entriesAt + count * entryBytes;
    const int nextBytes = bigTiff ? 8 : 4;
    const bool nextInFile = nextBytes <= fileSize - entriesEnd;
    std::vector<unsigned char> block(std::size_t(count * entryBytes + (nextInFile ? nextBytes : 0)));
    if (!block.empty())
        status = read(std::int64_t(block.size()), block.data());
    if (status != 0)
        return status;

    resetDirectoryValues();
    Entry colorMapEntry;
    for (std::int64_t i = 0; i < count && status == 0; ++i) {
        Entry e;
        status = readEntry(block.data() + i * entryBytes, e, fileSize);
        if (status == 0 && e.tag == 0)
            status = kStatusError;
        if (status == 0)
            status = takeEntry(e, *page, colorMapEntry);
    }
    if (status != 0)
        return status;
    if (rowsPerStrip < 0)
        rowsPerStrip = std::int32_t(page->height);
    const int bits = bitsPerSample[0] & 0xff;
    if (colorMapEntry.data.data() && bits <= 16) {
        const std::int64_t entriesN = std::int64_t(1) << bits;
        if (colorMapEntry.count * elementSize(colorMapEntry.type) >= 6 * entriesN) {
            colorMap = matTb<unsigned short>(entriesN, 3, false);
            if (colorMap.data())
                std::memcpy(colorMap.data(), colorMapEntry.data.data(), std::size_t(6 * entriesN));
        }
    }
    if (page->firstStripOffset == 0 && stripOffsets.count() > 0)
        page->firstStripOffset = stripOffsets[0];
    if (stripOffsets.count() != stripByteCounts.count())
        return kStatusError;

    if (page->firstStripOffset == entriesEnd) {
        page->nextIfdOffset = 0;
    } else {
        std::int64_t next = 0;
        if (nextInFile) {
            const unsigned char* n = block.data() + count * entryBytes;
            next = bigTiff ? std::int64_t(std::min<std::uint64_t>(get64(n), std::uint64_t(INT64_MAX))) : get32(n);
        }
        page->nextIfdOffset = next < fileSize ? next : 0;
        // A next directory beyond the end of the file: the file was cut.
        if (next >= fileSize)
            cut = true;
    }
    currentPage = index;
    if (page->width == 0)
        return kStatusError;
    // A page whose pixels the whole file could not hold is refused before
    // anyone allocates room for them.
    // Every sample counts, beyond the four whose sizes are kept too; a page
    // with more samples than its sample sizes list is no image.
    if (bitsPerSampleCount > 1 && bitsPerSampleCount < samplesPerPixel)
        return cannotOpen();
    std::int64_t pixelBits = 0;
    for (int i = 0; i < 4; ++i)
        pixelBits += std::max(bitsPerSample[i], 0);
    if (bitsPerSample[1] == 0 && !(bitsPerSample[0] == 24 && samplesPerPixel == 3))
        pixelBits *= samplesPerPixel;  // one value given for all samples
    else if (samplesPerPixel > 4)
        pixelBits += std::int64_t(samplesPerPixel - 4) * std::max(bitsPerSample[3], 0);
    const std::int64_t width = std::abs(page->width), height = std::abs(page->height);
    if (pixelBits > 0 && width > (INT64_MAX - 7) / pixelBits)
        return cannotOpen();
    const std::int64_t rowBytes = (width * pixelBits + 7) / 8;
    if (height > 0 && rowBytes > INT64_MAX / height)
        return cannotOpen();
    const std::int64_t pixelBytes = rowBytes * height;
    if (pixelBytes / maxExpansion(compression) > fileSize)
        return cannotOpen();
    return 0;
}

kvStatus Tiff::makeCurrent(std::int64_t page)
{
    if (page < 0)
        return kStatusError;
    if (page == currentPage && page < pages.count())
        return 0;
    if (page < pages.count())
        return readIFD(page, 0);
    for (std::int64_t i = pages.count(); i <= page; ++i) {
        kvStatus status = readIFD(i, 0);
        if (status != 0)
            return status;
    }
    return 0;
}

std::int64_t Tiff::countPages()
{
    for (std::int64_t i = pages.count(); readIFD(i, 0) == 0; ++i) {
    }
    return pages.count();
}

const Entry* Tiff::entry(std::uint16_t tag) const
{
    for (std::int64_t i = 0; i < entries.count(); ++i)
        if (entries.at(i)->tag == tag)
            return entries.at(i);
    return nullptr;
}

std::int64_t Tiff::bytesPerPixel() const
{
    std::int64_t b = 0;
    for (int i = 0; i < 4; ++i)
        if (bitsPerSample[i] > 0)
            b += (bitsPerSample[i] + 7) / 8;
    // The samples of a chunky pixel take at least spp sample widths, whatever
    // BitsPerSample says (files that give fewer values than samples).
    const std::int64_t spp = std::min<std::int64_t>(samplesPerPixel, 4);
    const std::int64_t perSample = spp > 0 ? (b + samplesPerPixel - 1) / samplesPerPixel : b;
    return std::max(b, spp * perSample);
}

std::int64_t Tiff::bytesPerSample() const
{
    std::int64_t b = 0;
    for (int i = 0; i < 4; ++i)
        if (bitsPerSample[i] > 0)
            b += (bitsPerSample[i] + 7) / 8;
    return samplesPerPixel > 0 ? (b + samplesPerPixel - 1) / samplesPerPixel : b;
}

std::int64_t Tiff::dateTime(std::int32_t* milliseconds) const
{
    if (milliseconds)
        *milliseconds = 0;
    const cstring& s = dateTimeText.length() > 0 ? dateTimeText : dateTimeOriginal;
    if (s.length() == 0)
        return 0;
    int f[7] = {};
    int n = std::sscanf(s.text(), "%d:%d:%d %d:%d:%d.%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    if (n < 6)
        return 0;
    std::tm t{};
    t.tm_year = f[0] - 1900;
    t.tm_mon = f[1] - 1;
    t.tm_mday = f[2];
    t.tm_hour = f[3];
    t.tm_min = f[4];
    t.tm_sec = f[5];
    t.tm_isdst = -1;
    std::int64_t seconds = std::int64_t(std::mktime(&t));
    if (milliseconds) {
        int ms = 0;
        if (subSecTimeOriginal.length() > 0)
            ms = std::atoi(subSecTimeOriginal.text());
        else if (n >= 7)
            ms = f[6];
        if (ms < 10)
            ms *= 100;
        else if (ms < 100)
            ms *= 10;
        *milliseconds = ms;
    }
    return seconds;
}

} // namespace kv_tiff
