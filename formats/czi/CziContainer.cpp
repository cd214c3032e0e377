/*
 * Reads CZI files and composes image planes from their sub-blocks, and writes new files of the
 * same layout. Reader::open checks the directory and fills the lists of sub-blocks and
 * attachments, and the other reading methods work from those lists. A plane goes from planeIndex
 * through readSubBlock and decode into the region's rows. Reads use absolute offsets and buffers
 * kept per thread; the plane index is the state that planes share and change, and it has a lock.
 * Writer appends segments from create on, and close must come last, because only then does the
 * header learn where the directories are.
 */
#include "formats/czi/CziContainer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include <zstd.h>

#include "formats/czi/CziJpegXr.h"
#include "image/datafile/jpegRecord.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"

namespace czi {

namespace {

// Each segment starts with 16 bytes of identifier, then the allocated and the used payload size, 8
// bytes each. Offsets inside a payload are counted after these 32 bytes.
constexpr std::int64_t kSegmentHeader = 32;
// A directory entry has a fixed part and one record per dimension, so its length varies: four
// dimensions give 32 + 4 * 20 = 112 bytes. Attachment entries all have the same length.
constexpr std::size_t kEntryFixed = 32, kDimensionEntry = 20, kAttachmentEntry = 128;
constexpr std::int32_t kMaxDimensions = 16;

std::int32_t i32(const std::uint8_t* p) { return std::int32_t(kv::loadLE32(p)); }
std::int64_t i64(const std::uint8_t* p) { return std::int64_t(kv::loadLE64(p)); }
// Stores the value low byte first at any alignment. The vector must already reach past the last
// byte written, as nothing here makes it grow.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
}
void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
{
    for (int k = 0; k < 8; ++k)
        b[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
}

kvStatus damaged(const char* what) { return errorf("The CZI file is damaged: %@.", std::string(what)); }

// A directory entry (schema "DV") from p, at most n bytes; its length, 0 when it does not fit.
std::size_t parseEntry(const std::uint8_t* p, std::size_t n, SubBlockInfo& info)
{
    if (n < kEntryFixed || p[0] != 'D' || p[1] != 'V')
        return 0;
    info.pixelType = PixelType(i32(p + 2));
    info.filePosition = i64(p + 6);
    info.rawCompression = i32(p + 18);
    info.pyramidType = p[22];
    const std::int32_t dims = i32(p + 28);
    // The dimension count is limited before it is multiplied, so the length needed stays small and
    // can be compared with the bytes left.
    if (dims < 0 || dims > kMaxDimensions || n < kEntryFixed + std::size_t(dims) * kDimensionEntry)
        return 0;
    info.dimensions.clear();
    bool haveX = false, haveY = false;
    for (std::int32_t d = 0; d < dims; ++d) {
        const std::uint8_t* e = p + kEntryFixed + std::size_t(d) * kDimensionEntry;
        DimensionEntry de;
        de.dimension = char(e[0]);
        de.start = i32(e + 4);
        de.size = i32(e + 8);
        std::memcpy(&de.startCoordinate, e + 12, 4);
        de.storedSize = i32(e + 16);
        // X, Y and M go to fields of their own and stay out of info.dimensions, so
        // SubBlockInfo::index finds only the others, such as Z, C or T.
        if (de.dimension == 'X') {
            info.logicalRect.x = de.start, info.logicalRect.w = de.size, info.physicalWidth = de.storedSize;
            haveX = true;
        } else if (de.dimension == 'Y') {
            info.logicalRect.y = de.start, info.logicalRect.h = de.size, info.physicalHeight = de.storedSize;
            haveY = true;
        } else if (de.dimension == 'M') {
            info.mIndex = de.start;
            info.hasM = true;
        } else {
            info.dimensions.push_back(de);
        }
    }
    // Both X and Y must be present, as no rectangle exists without them. Their starts may be
    // negative, their sizes may not; a size of zero passes.
    if (!haveX || !haveY || info.logicalRect.w < 0 || info.logicalRect.h < 0 || info.physicalWidth < 0 ||
        info.physicalHeight < 0)
        return 0;
    // The caller steps to the next entry by this length.
    return kEntryFixed + std::size_t(dims) * kDimensionEntry;
}

// The counterpart of parseEntry, for a sub-block that will lie at position, whatever
// info.filePosition says. X and Y come first, then the other dimensions in their order, then M
// with size 1. Bytes that are not set here stay zero.
std::vector<std::uint8_t> entryBytes(const SubBlockInfo& info, std::int64_t position)
{
    std::vector<DimensionEntry> dims;
    dims.push_back({'X', info.logicalRect.x, info.logicalRect.w, info.physicalWidth, 0});
    dims.push_back({'Y', info.logicalRect.y, info.logicalRect.h, info.physicalHeight, 0});
    for (const DimensionEntry& d : info.dimensions)
        dims.push_back(d);
    if (info.hasM)
        dims.push_back({'M', info.mIndex, 1, 1, 0});
    std::vector<std::uint8_t> b(kEntryFixed + dims.size() * kDimensionEntry, 0);
    b[0] = 'D', b[1] = 'V';
    put32(b, 2, std::uint32_t(info.pixelType));
    put64(b, 6, std::uint64_t(position));
    put32(b, 18, std::uint32_t(info.rawCompression));
    b[22] = info.pyramidType;
    put32(b, 28, std::uint32_t(dims.size()));
    for (std::size_t d = 0; d < dims.size(); ++d) {
        const std::size_t at = kEntryFixed + d * kDimensionEntry;
        b[at] = std::uint8_t(dims[d].dimension);
        put32(b, at + 4, std::uint32_t(dims[d].start));
        put32(b, at + 8, std::uint32_t(dims[d].size));
        std::memcpy(&b[at + 12], &dims[d].startCoordinate, 4);
        put32(b, at + 16, std::uint32_t(dims[d].storedSize));
    }
    return b;
}

// Where a Zstd sub-block's frame starts in its data, and whether (mode Zstd1)
// its 16-bit samples are stored low bytes first, then high bytes.
kvStatus zstdFrameStart(const SubBlock& block, std::size_t& from, bool& hiLo)
{
    // These values hold for Zstd0, whose data is the bare frame.
    from = 0;
    hiLo = false;
    if (block.info.compression() != CompressionMode::Zstd1)
        return 0;
    // The first byte is the header's length and counts itself, so 0 is impossible and a length
    // beyond the data is rejected before the loop reads that far.
    if (block.data.empty() || block.data[0] < 1 || block.data[0] > block.data.size())
        return damaged("a Zstd sub-block's header is wrong");
    const std::size_t headerSize = block.data[0];
    // After the length come pairs of an identifier and a value, and only identifier 1 matters
    // here. The bytes 3, 1, 1 give a frame start of 3 and hiLo true; a header of the single byte 1
    // has no pairs and leaves hiLo false. The condition keeps both bytes of a pair inside the
    // header.
    for (std::size_t k = 1; k + 1 < headerSize; k += 2)
        if (block.data[k] == 1)
            hiLo = (block.data[k + 1] & 1) != 0;
    from = headerSize;
    return 0;
}

// One decompression context per thread, kept from block to block.
ZSTD_DCtx* zstdContext()
{
    // The context is freed when its thread ends. It is null when it could not be created, which
    // both users check before decoding.
    thread_local const std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(),
                                                                                     ZSTD_freeDCtx);
    return context.get();
}

// Where the rows of one sub-block go when a plane is composed: the part of
// each of its rows that lies in the region, at its place in the region's rows.
struct TilePlacement {
    std::uint8_t* target = nullptr;  // the region's top-left byte
    std::int64_t stride = 0;         // between the region's rows
    std::int64_t rowBytes = 0;       // of one row of the sub-block
    std::int64_t rows = 0;           // of the sub-block
    std::int64_t first = 0, last = 0;  // its rows in the region: [first, last)
    std::int64_t from = 0, bytes = 0;  // the part of a row in the region: its offset and length
    std::int64_t rowOffset = 0;        // the region's row of the sub-block's row 0
    std::int64_t columnOffset = 0;     // the byte in a region row where the part goes

    // Valid for rows in [first, last) only. With the region starting at y = 100 and the sub-block
    // at y = 90, rowOffset is -10 and first is 10, so row 10 lands in the region's row 0.
    std::uint8_t* at(std::int64_t row) const { return target + (rowOffset + row) * stride + columnOffset; }
    // whether rows in the region lie there whole
    bool wholeRows() const { return from == 0 && bytes == rowBytes; }
    // Puts the parts in the region of n rows from row on, held one after the other at data.
    void place(const std::uint8_t* data, std::int64_t row, std::int64_t n) const
    {
        // The clamp to [first, last) lets a caller pass all rows of a sub-block or just one; rows
        // outside the region are skipped.
        for (std::int64_t r = std::max(row, first); r < std::min(row + n, last); ++r)
            std::memcpy(at(r), data + (r - row) * rowBytes + from, std::size_t(bytes));
    }
    void clear() const
    {
        // Only the part inside the region is zeroed, so neighbouring pixels in the same rows keep
        // their values.
        for (std::int64_t r = first; r < last; ++r)
            std::memset(at(r), 0, std::size_t(bytes));
    }
};

} // namespace

// The size of a whole pixel with all its channels. Zero means the type is unknown, and decoding
// and compressing refuse it.
int bytesPerPixel(PixelType t)
{
    switch (t) {
    case PixelType::Gray8: return 1;
    case PixelType::Gray16: return 2;
    case PixelType::Gray32Float: return 4;
    case PixelType::Bgr24: return 3;
    case PixelType::Bgr48: return 6;
    case PixelType::Bgr96Float: return 12;
    case PixelType::Bgra32: return 4;
    case PixelType::Gray64ComplexFloat: return 8;
    case PixelType::Bgr192ComplexFloat: return 24;
    case PixelType::Gray32: return 4;
    case PixelType::Gray64Float: return 8;
    default: return 0;
    }
}

CompressionMode compressionModeFromRawCompressionIdentifier(std::int32_t raw)
{
    // Identifiers without a case here become Invalid, which decode reports with the raw number.
    switch (raw) {
    case 0: return CompressionMode::UnCompressed;
    case 1: return CompressionMode::Jpg;
    case 4: return CompressionMode::JpgXr;
    case 5: return CompressionMode::Zstd0;
    case 6: return CompressionMode::Zstd1;
    default: return CompressionMode::Invalid;
    }
}

// A plain cast, so the enumerators' values have to be the identifiers of the switch above.
std::int32_t compressionModeToCompressionIdentifier(CompressionMode m) { return std::int32_t(m); }

bool SubBlockInfo::index(char dimension, std::int32_t& value) const
{
    // When the dimension is absent, value is left as it was and the caller picks the default;
    // planeIndex takes 0.
    for (const DimensionEntry& d : dimensions)
        if (d.dimension == dimension) {
            value = d.start;
            return true;
        }
    return false;
}

// ---- reading

Reader::Reader() = default;
Reader::~Reader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

kvStatus Reader::readAt(std::int64_t at, void* to, std::int64_t n) const
{
    // Written as a subtraction because at + n could overflow with an offset taken from the file.
    // With 1000 bytes, reading 20 at 990 fails since only 10 are left; reading nothing at 1000
    // passes.
    if (at < 0 || n < 0 || at > size_ || n > size_ - at)
        return damaged("a part lies beyond its end");
    const kv::ReadResult r = kv::preadFully(fd_, to, n, at);
    if (r.error != 0)
        return macErrorFromErrno(r.error);
    // A short read without an error means the file has become shorter than the size taken at open.
    return r.bytes == n ? 0 : damaged("it ends early");
}

kvStatus Reader::open(const std::string& path)
{
    const int fd = kv::openRegularFile(path, O_RDONLY);
    if (fd < 0)
        return macErrorFromErrno(errno);
    // The descriptor belongs to the Reader from here on, so each failure below can simply return
    // and the destructor closes it.
    fd_ = fd;
    index_.reset();
    struct stat st {};
    // When the size cannot be had it counts as 0, and the next check then refuses the file.
    size_ = ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : 0;
    std::uint8_t h[kSegmentHeader + 80] = {};
    if (size_ < std::int64_t(sizeof h) || readAt(0, h, sizeof h) != 0 || std::memcmp(h, "ZISRAWFILE", 10) != 0)
        return errorf("The file is not a CZI file.");
    // These are the offsets that Writer::close fills in. They are used unchecked here, because
    // readAt refuses positions outside the file and the segment identifiers are compared.
    const std::int64_t directory = i64(h + kSegmentHeader + 52);
    metadataPosition_ = i64(h + kSegmentHeader + 60);
    const std::int64_t attachmentDirectory = i64(h + kSegmentHeader + 72);

    // the sub-block directory: every entry must lie inside the segment and the file
    std::uint8_t seg[kSegmentHeader + 128];
    if (readAt(directory, seg, sizeof seg) != 0 || std::memcmp(seg, "ZISRAWDIRECTORY", 15) != 0)
        return damaged("its sub-block directory is missing");
    const std::int64_t used = i64(seg + 24);
    const std::int32_t count = i32(seg + kSegmentHeader);
    // The used size counts the 128 bytes before the entries. An entry takes at least 32 bytes, so
    // a used size of 1152 allows at most (1152 - 128) / 32 = 32 entries. Together the tests limit
    // the allocation below to what the file holds.
    if (used < 128 || count < 0 || used > size_ - directory - kSegmentHeader ||
        std::int64_t(count) > (used - 128) / std::int64_t(kEntryFixed))
        return damaged("its sub-block directory does not fit the file");
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(used - 128));
    if (kvStatus e = readAt(directory + kSegmentHeader + 128, entries.data(), std::int64_t(entries.size())))
        return e;
    std::size_t at = 0;
    // The box is gathered in 64 bits, as a start plus a size can pass the 32-bit range.
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), y0 = x0, x1 = std::numeric_limits<std::int64_t>::min(),
                 y1 = x1;
    for (std::int32_t i = 0; i < count; ++i) {
        SubBlockInfo info;
        // Entries differ in length, so each can be found only by parsing the one before it. When
        // the bytes run out before the count does, the length comes back as 0.
        const std::size_t n = parseEntry(entries.data() + at, entries.size() - at, info);
        if (n == 0)
            return damaged("a sub-block entry cannot be read");
        if (info.filePosition < 0 || info.filePosition >= size_)
            return damaged("a sub-block lies beyond its end");
        // the data bytes of its segment: what its pixels can come from
        std::uint8_t head[kSegmentHeader + 16];
        if (readAt(info.filePosition, head, sizeof head) != 0 || std::memcmp(head, "ZISRAWSUBBLOCK", 14) != 0)
            return damaged("a sub-block is missing");
        // Clamped, so a wrong size in the segment cannot claim more bytes than the whole file has.
        // The size is not checked further until readSubBlock.
        info.storedBytes = std::clamp<std::int64_t>(i64(head + kSegmentHeader + 8), 0, size_);
        at += n;
        x0 = std::min<std::int64_t>(x0, info.logicalRect.x);
        y0 = std::min<std::int64_t>(y0, info.logicalRect.y);
        x1 = std::max<std::int64_t>(x1, std::int64_t(info.logicalRect.x) + info.logicalRect.w);
        y1 = std::max<std::int64_t>(y1, std::int64_t(info.logicalRect.y) + info.logicalRect.h);
        subBlocks_.push_back(std::move(info));
    }
    if (!subBlocks_.empty()) {
        // x0 and y0 come from 32-bit starts and fit again; only the spans can be too large. A file
        // without sub-blocks leaves box_ untouched.
        if (x1 - x0 > std::numeric_limits<std::int32_t>::max() || y1 - y0 > std::numeric_limits<std::int32_t>::max())
            return damaged("its sub-blocks span more than an image can");
        box_ = IntRect{std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
    }

    // the attachment directory (optional)
    std::uint8_t aseg[kSegmentHeader + 256];
    // A directory that is absent, unreadable or wrongly marked leaves the list empty and the file
    // still opens. Once the segment is recognised, though, a count that does not fit makes open
    // fail.
    if (attachmentDirectory > 0 && readAt(attachmentDirectory, aseg, sizeof aseg) == 0 &&
        std::memcmp(aseg, "ZISRAWATTDIR", 12) == 0) {
        const std::int32_t n = i32(aseg + kSegmentHeader);
        const std::int64_t room = size_ - attachmentDirectory - kSegmentHeader - 256;
        if (n < 0 || std::int64_t(n) > room / std::int64_t(kAttachmentEntry))
            return damaged("its attachment directory does not fit the file");
        std::vector<std::uint8_t> list(std::size_t(n) * kAttachmentEntry);
        if (kvStatus e = readAt(attachmentDirectory + kSegmentHeader + 256, list.data(), std::int64_t(list.size())))
            return e;
        for (std::int32_t i = 0; i < n; ++i) {
            const std::uint8_t* e = list.data() + std::size_t(i) * kAttachmentEntry;
            AttachmentInfo a;
            a.filePosition = i64(e + 12);
            std::memcpy(a.guid.data(), e + 24, 16);
            // The text fields are 8 and 80 bytes long and may be full with no terminating zero, so
            // the search for the end is bounded.
            a.contentFileType.assign(reinterpret_cast<const char*>(e + 40), strnlen(reinterpret_cast<const char*>(e + 40), 8));
            a.name.assign(reinterpret_cast<const char*>(e + 48), strnlen(reinterpret_cast<const char*>(e + 48), 80));
            attachments_.push_back(std::move(a));
        }
    }
    return 0;
}

// Reads one segment: sizes, entry, metadata, pixel data, attachment, in this order. Nothing is
// decoded. On failure out may be partly filled, so it must not be used.
kvStatus Reader::readSubBlock(std::size_t index, SubBlock& out) const
{
    if (index >= subBlocks_.size())
        return kStatusError;
    const SubBlockInfo& info = subBlocks_[index];
    std::uint8_t h[kSegmentHeader + 16];
    if (kvStatus e = readAt(info.filePosition, h, sizeof h))
        return e;
    if (std::memcmp(h, "ZISRAWSUBBLOCK", 14) != 0)
        return damaged("a sub-block is missing");
    const std::int64_t used = i64(h + 24);
    const std::int64_t metaSize = i32(h + kSegmentHeader), attSize = i32(h + kSegmentHeader + 4),
                       dataSize = i64(h + kSegmentHeader + 8);
    // With the 16 bytes of sizes this makes the 256 bytes of the usual fixed part. Near the end of
    // the file fewer bytes are read, and parseEntry then refuses an entry that is cut off.
    std::vector<std::uint8_t> entry(std::size_t(std::min<std::int64_t>(240, size_ - info.filePosition - sizeof h)));
    if (kvStatus e = readAt(info.filePosition + std::int64_t(sizeof h), entry.data(), std::int64_t(entry.size())))
        return e;
    SubBlockInfo own;
    const std::size_t n = parseEntry(entry.data(), entry.size(), own);
    if (n == 0)
        return damaged("a sub-block's entry cannot be read");
    // The metadata starts after 256 bytes, or later when the entry is longer. Four dimensions need
    // 16 + 112 = 128 bytes, so the fixed part stays at 256.
    const std::int64_t head = std::max<std::int64_t>(256, 16 + std::int64_t(n));
    // The order matters: used is known to be at least head before head is subtracted from it. The
    // parts are taken away one after the other, so a huge dataSize cannot overflow a sum.
    if (metaSize < 0 || attSize < 0 || dataSize < 0 || used < head ||
        metaSize + attSize > used - head || dataSize > used - head - metaSize - attSize ||
        used > size_ - info.filePosition - kSegmentHeader)
        return damaged("a sub-block's sizes do not fit it");
    const std::int64_t base = info.filePosition + kSegmentHeader + head;
    // The caller gets the directory's description of the sub-block; the segment's own entry served
    // only to find where the metadata starts.
    out.info = info;
    // Resizing keeps the memory of an earlier sub-block, which is what readPlane gains by passing
    // the same block again.
    out.metadata.resize(std::size_t(metaSize));
    out.data.resize(std::size_t(dataSize));
    out.attachment.resize(std::size_t(attSize));
    if (kvStatus e = readAt(base, out.metadata.data(), metaSize))
        return e;
    if (kvStatus e = readAt(base + metaSize, out.data.data(), dataSize))
        return e;
    return readAt(base + metaSize + dataSize, out.attachment.data(), attSize);
}

kvStatus Reader::readAttachment(std::size_t index, std::vector<std::uint8_t>& data) const
{
    if (index >= attachments_.size())
        return kStatusError;
    const std::int64_t at = attachments_[index].filePosition;
    std::uint8_t h[kSegmentHeader + 16];
    if (kvStatus e = readAt(at, h, sizeof h))
        return e;
    if (std::memcmp(h, "ZISRAWATTACH", 12) != 0)
        return damaged("an attachment is missing");
    const std::int64_t n = i32(h + kSegmentHeader);
    // The data follows a fixed part of 256 bytes. Checking the size against the rest of the file
    // comes before the allocation.
    if (n < 0 || n > size_ - at - kSegmentHeader - 256)
        return damaged("an attachment's size does not fit it");
    data.resize(std::size_t(n));
    return readAt(at + kSegmentHeader + 256, data.data(), n);
}

kvStatus Reader::readMetadata(std::string& xml) const
{
    xml.clear();
    // Without a metadata position the text stays empty and the call succeeds, so callers must be
    // ready for an empty string.
    if (metadataPosition_ <= 0)
        return 0;
    std::uint8_t h[kSegmentHeader + 8];
    if (kvStatus e = readAt(metadataPosition_, h, sizeof h))
        return e;
    if (std::memcmp(h, "ZISRAWMETADATA", 14) != 0)
        return damaged("its metadata segment is missing");
    const std::int64_t n = i32(h + kSegmentHeader);
    if (n < 0 || n > size_ - metadataPosition_ - kSegmentHeader - 256)
        return damaged("its metadata does not fit the file");
    xml.assign(std::size_t(n), '\0');
    return readAt(metadataPosition_ + kSegmentHeader + 256, xml.data(), n);
}

// Turns one sub-block into packed rows of its stored size, with no padding between them. The pixel
// type and the sizes of out are set even when decoding then fails, so only the status tells
// whether the data can be used.
kvStatus Reader::decode(const SubBlock& block, Bitmap& out)
{
    const SubBlockInfo& info = block.info;
    const int bpp = bytesPerPixel(info.pixelType);
    if (bpp == 0)
        return errorf("A CZI sub-block has the unknown pixel type %d.", int(info.pixelType));
    out.pixelType = info.pixelType;
    out.width = info.physicalWidth;
    out.height = info.physicalHeight;
    out.stride = std::int64_t(out.width) * bpp;
    const std::int64_t bytes = out.stride * out.height;
    switch (info.compression()) {
    case CompressionMode::UnCompressed:
        // Surplus bytes after the pixels are allowed and left out; only too few are an error.
        if (std::int64_t(block.data.size()) < bytes)
            return damaged("a sub-block holds fewer pixels than its size");
        out.data.assign(block.data.begin(), block.data.begin() + bytes);
        return 0;
    case CompressionMode::Zstd0:
    case CompressionMode::Zstd1: {
        std::size_t from = 0;
        bool hiLo = false;
        if (kvStatus e = zstdFrameStart(block, from, hiLo))
            return e;
        const unsigned long long declared = ZSTD_getFrameContentSize(block.data.data() + from, block.data.size() - from);
        // A frame that declares another size is refused before memory is taken for it. A frame may
        // also leave its size undeclared, and then the count of decoded bytes below decides. An
        // unreadable frame header gives a special value that fails here too.
        if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != std::uint64_t(bytes))
            return damaged("a Zstd sub-block does not decode to its size");
        out.data.resize(std::size_t(bytes));
        ZSTD_DCtx* context = zstdContext();
        if (!context)
            return errorf("There is no memory to decode a CZI sub-block.");
        const std::size_t got = ZSTD_decompressDCtx(context, out.data.data(), out.data.size(),
                                                    block.data.data() + from, block.data.size() - from);
        if (ZSTD_isError(got) || got != std::size_t(bytes))
            return damaged("a Zstd sub-block does not decode to its size");
        // The low bytes of all samples come first, then the high bytes. The four bytes 34 78 12 56
        // (hexadecimal) become 34 12 78 56, the samples 0x1234 and 0x5678. This needs a copy,
        // since writing in place would overwrite bytes not yet read.
        if (hiLo && bpp == 2) {
            const std::size_t n = std::size_t(bytes / 2);
            std::vector<std::uint8_t> packed = out.data;
            for (std::size_t i = 0; i < n; ++i) {
                out.data[2 * i] = packed[i];
                out.data[2 * i + 1] = packed[n + i];
            }
        }
        return 0;
    }
    case CompressionMode::JpgXr:
        return decodeJpegXr(block, out);
    case CompressionMode::Jpg: {
        // JPEG holds 8-bit grey and colour planes only.
        if (info.pixelType != PixelType::Gray8 && info.pixelType != PixelType::Bgr24)
            return errorf("JPEG sub-blocks of pixel type %d cannot be read.", int(info.pixelType));
        out.data.resize(std::size_t(bytes));
        switch (decodeJpegImage(block.data.data(), std::int64_t(block.data.size()), int(bpp), out.width, out.height,
                                out.data.data(), out.stride)) {
        case JpegDecoding::decoded: return 0;
        case JpegDecoding::wrongSize: return damaged("a JPEG sub-block does not decode to its size");
        case JpegDecoding::wrongComponents: return damaged("a JPEG sub-block does not hold its pixel type");
        // Leaves the inner switch for the general message after it.
        case JpegDecoding::damaged: break;
        }
        return damaged("a JPEG sub-block cannot be decoded");
    }
    default:
        return errorf("A CZI sub-block has the unknown compression %d.", info.rawCompression);
    }
}

// Groups the sub-blocks by their place in the given dimensions, so that a plane is found without a
// search through the whole file. One index is kept, for the last set of dimension letters asked
// for; another set replaces it, while callers still holding the old one keep it alive through
// their pointer.
std::shared_ptr<const Reader::PlaneIndex> Reader::planeIndex(const std::map<char, std::int32_t>& coordinate) const
{
    std::string dimensions;
    // A map is walked in the order of its keys, so C, T and Z always give "CTZ". readPlane builds
    // its key by the same walk: C = 1, T = 0, Z = 5 becomes {1, 0, 5}.
    for (const auto& entry : coordinate)
        dimensions += entry.first;
    // Held while the index is built as well, so threads that arrive meanwhile wait and then use
    // the finished one.
    std::lock_guard<std::mutex> hold(indexLock_);
    if (index_ && index_->dimensions == dimensions)
        return index_;
    auto made = std::make_shared<PlaneIndex>();
    made->dimensions = dimensions;
    std::vector<std::int32_t> key(dimensions.size());
    for (std::size_t i = 0; i < subBlocks_.size(); ++i) {
        const SubBlockInfo& s = subBlocks_[i];
        // Stored at another size than it covers, for example 512 pixels for 1024. Leaving these
        // out also lets readPlane take stored rows as image rows without scaling.
        if (s.physicalWidth != s.logicalRect.w || s.physicalHeight != s.logicalRect.h)
            continue;  // a pyramid layer
        // A dimension that the sub-block does not name counts as 0, so a file without T is found
        // at T = 0.
        for (std::size_t k = 0; k < dimensions.size(); ++k)
            if (!s.index(dimensions[k], key[k]))
                key[k] = 0;
        // Positions are added in ascending order, so each plane keeps the directory's order, which
        // decides what lies on top where sub-blocks overlap.
        made->planes[key].push_back(i);
    }
    index_ = std::move(made);
    return index_;
}

// Composes the region from the sub-blocks at the coordinate and returns whether at least one was
// put in place. A sub-block that fails is passed over, so true can come together with a failure,
// which then holds the last one. The buffers belong to the thread, so destination must not call
// readPlane itself: the current sub-block is already read when it is called.
bool Reader::readPlane(const IntRect& region, const std::map<char, std::int32_t>& coordinate, Bitmap& out,
                       kvStatus* failure, const PlaneDestination& destination) const
{
    bool any = false, setUp = false;
    std::uint8_t* target = nullptr;
    // One sub-block at a time, its memory kept from one to the next and, on
    // each thread, from one plane to the next: a plane's sub-blocks are then
    // read and decoded into memory already in place rather than into new
    // memory cleared first.
    thread_local SubBlock block;
    // Decoded sub-blocks wait here, up to a few megabytes of them, and are
    // then put in place together a row of the region at a time, in the
    // order they came (the last one over a pixel gives it). Each row is so
    // written whole while it is in the cache, rather than a part for each
    // sub-block, the later parts after the row has left the cache. A
    // sub-block whose pixels can go straight into place (raw rows, or a
    // Zstd frame whose rows lie whole and one after the other in the region)
    // goes there after the ones waiting before it.
    thread_local std::vector<std::pair<TilePlacement, Bitmap>> decoded;
    // 8388608 bytes. Four decoded tiles of 1024 x 1024 16-bit pixels fill it exactly and may wait
    // together; the fifth has them placed first.
    constexpr std::int64_t kept = std::int64_t(8) << 20;
    // Only the first waiting entries of decoded are in use; the others are kept for their memory.
    std::size_t waiting = 0;
    std::int64_t waitingBytes = 0;
    Bitmap unused;
    std::int64_t writtenTop = std::numeric_limits<std::int64_t>::max(), writtenBottom = 0;  // the rows written so far
    auto placeWaiting = [&] {
        // With nothing waiting, top stays at the region's height and bottom at 0, so the loop over
        // the rows does nothing.
        std::int64_t top = region.h, bottom = 0;  // the region rows they meet
        for (std::size_t k = 0; k < waiting; ++k) {
            top = std::min(top, decoded[k].first.rowOffset + decoded[k].first.first);
            bottom = std::max(bottom, decoded[k].first.rowOffset + decoded[k].first.last);
        }
        for (std::int64_t y = top; y < bottom; ++y)
            for (std::size_t k = 0; k < waiting; ++k) {
                const TilePlacement& p = decoded[k].first;
                // Turns the region's row into the sub-block's own row, which may fall outside the
                // sub-block when the waiting ones lie at different heights.
                const std::int64_t row = y - p.rowOffset;
                if (row >= p.first && row < p.last)
                    p.place(decoded[k].second.data.data() + row * p.rowBytes, row, 1);
            }
        waiting = 0;
        waitingBytes = 0;
    };
    const std::shared_ptr<const PlaneIndex> index = planeIndex(coordinate);
    std::vector<std::int32_t> key;
    for (const auto& entry : coordinate)
        key.push_back(entry.second);
    const auto found = index->planes.find(key);
    // No sub-block has this coordinate. out is left as it was and destination is never called.
    if (found == index->planes.end())
        return false;
    for (const std::size_t i : found->second) {
        const SubBlockInfo& s = subBlocks_[i];
        // The first sub-block that can be read fixes the pixel type of the plane, and those of
        // another type are skipped without a failure.
        if (setUp && s.pixelType != out.pixelType)
            continue;
        // The overlap of region and sub-block, in 64 bits because a start plus a size may exceed
        // 32. Rectangles that merely touch give an empty overlap and are skipped.
        const std::int64_t ox0 = std::max<std::int64_t>(region.x, s.logicalRect.x),
                           oy0 = std::max<std::int64_t>(region.y, s.logicalRect.y),
                           ox1 = std::min<std::int64_t>(std::int64_t(region.x) + region.w,
                                                        std::int64_t(s.logicalRect.x) + s.logicalRect.w),
                           oy1 = std::min<std::int64_t>(std::int64_t(region.y) + region.h,
                                                        std::int64_t(s.logicalRect.y) + s.logicalRect.h);
        if (ox0 >= ox1 || oy0 >= oy1)
            continue;
        const int bpp = bytesPerPixel(s.pixelType);
        kvStatus st = readSubBlock(i, block);
        if (st == 0 && bpp == 0)
            st = decode(block, unused);  // its message
        if (st != 0) {
            if (failure)
                *failure = st;
            continue;
        }
        if (!setUp) {
            out.pixelType = s.pixelType;
            out.width = region.w;
            out.height = region.h;
            out.stride = std::int64_t(region.w) * bpp;
            std::int64_t stride = out.stride;
            // The caller can supply the memory and change the stride. When it gives null, a zeroed
            // buffer in out is used. Supplied memory is not cleared here, so places that no
            // sub-block covers keep what the caller had there.
            target = destination ? destination(s.pixelType, stride) : nullptr;
            if (target) {
                out.stride = stride;
                out.data.clear();
            } else {
                out.data.assign(std::size_t(out.stride * region.h), 0);
                target = out.data.data();
            }
            setUp = true;
        }
        TilePlacement place;
        place.target = target;
        place.stride = out.stride;
        place.rowBytes = std::int64_t(s.physicalWidth) * bpp;
        place.rows = s.physicalHeight;
        place.first = oy0 - s.logicalRect.y;
        place.last = oy1 - s.logicalRect.y;
        // With 2 bytes per pixel, a region from x = 100 and a sub-block from x = 50 that is 100
        // wide, the overlap is 100 to 150: from is 100, bytes is 100 and columnOffset is 0, out of
        // rowBytes of 200.
        place.from = (ox0 - s.logicalRect.x) * bpp;
        place.bytes = (ox1 - ox0) * bpp;
        place.rowOffset = std::int64_t(s.logicalRect.y) - region.y;
        place.columnOffset = (ox0 - region.x) * bpp;
        const std::int64_t tileBytes = place.rowBytes * place.rows;
        // A frame decoded straight into place leaves part of a frame there
        // when it fails, which is cleared again: so only where no sub-block
        // before it wrote. Such a sub-block spans the region's width, so the
        // rows written so far tell.
        const std::int64_t top = place.rowOffset + place.first, bottom = place.rowOffset + place.last;
        // The frame is decoded as one run of bytes, so its rows must be whole, all inside the
        // region and as long as the region's stride. The first sub-block passes the last test
        // because writtenTop starts at the largest value.
        const bool straightIn = place.wholeRows() && place.first == 0 && place.last == place.rows &&
                                place.stride == place.rowBytes && (bottom <= writtenTop || top >= writtenBottom);
        std::size_t from = 0;
        bool hiLo = false;
        const CompressionMode mode = s.compression();
        // Raw data that is too short does not enter here but goes on to decode, which reports it.
        if (mode == CompressionMode::UnCompressed && std::int64_t(block.data.size()) >= tileBytes) {
            // Earlier sub-blocks have to be in place first; placed later, they would cover this
            // one where they overlap.
            placeWaiting();
            // Samples split into low and high bytes need rearranging, and a frame of undeclared or
            // different size could not be bounded by the tile, so both go through decode instead.
            place.place(block.data.data(), 0, place.rows);
        } else if (straightIn && (mode == CompressionMode::Zstd0 || mode == CompressionMode::Zstd1) &&
                   zstdFrameStart(block, from, hiLo) == 0 && !(hiLo && bpp == 2) &&
                   ZSTD_getFrameContentSize(block.data.data() + from, block.data.size() - from) ==
                       std::uint64_t(tileBytes)) {
            placeWaiting();
            ZSTD_DCtx* context = zstdContext();
            const std::size_t got = context ? ZSTD_decompressDCtx(context, place.at(0), std::size_t(tileBytes),
                                                                  block.data.data() + from, block.data.size() - from)
                                            : 0;
            if (!context) {
                st = errorf("There is no memory to decode a CZI sub-block.");
            } else if (ZSTD_isError(got) || got != std::size_t(tileBytes)) {
                place.clear();  // what it left there stays zero, as for any sub-block that cannot be read
                st = damaged("a Zstd sub-block does not decode to its size");
            }
        } else {
            // A single tile larger than the limit still gets in, once nothing else is waiting.
            if (waiting > 0 && waitingBytes + tileBytes > kept)
                placeWaiting();
            if (decoded.size() <= waiting)
                decoded.emplace_back();
            st = decode(block, decoded[waiting].second);
            // The entry counts only after it is decoded. After a failure waiting stays the same
            // and the next sub-block reuses the entry.
            if (st == 0) {
                decoded[waiting].first = place;
                ++waiting;
                waitingBytes += tileBytes;
            }
        }
        if (st != 0) {
            if (failure)
                *failure = st;
            continue;
        }
        // Sub-blocks still waiting are counted as written too, so that a later frame is not
        // decoded straight over rows they will fill.
        writtenTop = std::min(writtenTop, top);
        writtenBottom = std::max(writtenBottom, bottom);
        any = true;
    }
    // The last batch has not been placed by the loop.
    placeWaiting();
    // large tiles' memory is not kept on every thread that ever read one
    if (block.data.capacity() > std::size_t(kept))
        block.data = {};
    // Capacities are added up rather than sizes, since entries not in use now still hold memory
    // from earlier planes.
    std::size_t held = 0;
    for (const auto& d : decoded)
        held += d.second.data.capacity();
    if (held > std::size_t(kept))
        decoded.clear();
    return any;
}

// ---- writing

Writer::~Writer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

kvStatus Writer::create(const std::string& path)
{
    // An existing file at the path is emptied at once, so the path must not be that of a file
    // still being read.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return macErrorFromErrno(errno);
    pos_ = 0;
    // Holds the place of the header, 32 + 480 = 512 bytes. Its offsets stay zero until close, and
    // until then Reader::open finds no sub-block directory and refuses the file.
    std::vector<std::uint8_t> header(512 - kSegmentHeader, 0);
    return segment("ZISRAWFILE", header);
}

kvStatus Writer::write(const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    // pwrite may take only part of the bytes or be interrupted by a signal; the loop goes on after
    // the last byte taken. pos_ moves only when everything is written, so it does not move on
    // failure.
    while (done < n) {
        const ssize_t w = ::pwrite(fd_, p + done, n - done, pos_ + std::int64_t(done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return macErrorFromErrno(errno);
        }
        done += std::size_t(w);
    }
    pos_ += std::int64_t(n);
    return 0;
}

// Appends one segment at pos_ and, when at is given, tells where it starts. The identifier may
// have at most 16 characters, as the sizes follow directly after it.
kvStatus Writer::segment(const char* id, const std::vector<std::uint8_t>& payload, std::int64_t* at)
{
    if (fd_ < 0)
        return kStatusError;
    if (at)
        *at = pos_;
    // Rounded up to a multiple of 32, which keeps every segment start a multiple of 32. A payload
    // of 300 bytes gets 320 allocated and 20 bytes of padding, while the used size remains 300.
    const std::int64_t allocated = (std::int64_t(payload.size()) + 31) / 32 * 32;
    std::vector<std::uint8_t> h(kSegmentHeader, 0);
    std::memcpy(h.data(), id, std::strlen(id));
    put64(h, 16, std::uint64_t(allocated));
    put64(h, 24, std::uint64_t(payload.size()));
    if (kvStatus e = write(h.data(), h.size()))
        return e;
    if (kvStatus e = write(payload.data(), payload.size()))
        return e;
    const std::vector<std::uint8_t> pad(std::size_t(allocated - std::int64_t(payload.size())), 0);
    return write(pad.data(), pad.size());
}

kvStatus Writer::addSubBlock(const SubBlockInfo& info, const std::vector<std::uint8_t>& data,
                             const std::vector<std::uint8_t>& metadata, const std::vector<std::uint8_t>& attachment)
{
    // The metadata and attachment sizes are stored in 32 bits, where a larger value would lose its
    // upper part; the pixel data is held to the same limit.
    for (std::size_t n : {data.size(), metadata.size(), attachment.size()})
        if (n >= (std::uint64_t(1) << 32))
            return errorf("Error: size too large: %@", std::to_string(n));
    // Has to be made before the segment is written, while pos_ is still its start. The same bytes
    // go into the segment and, at close, into the directory.
    const std::vector<std::uint8_t> entry = entryBytes(info, pos_);
    // The same rule by which readSubBlock finds the metadata, so both must be changed together.
    const std::size_t head = std::max<std::size_t>(256, 16 + entry.size());
    std::vector<std::uint8_t> payload(head, 0);
    put32(payload, 0, std::uint32_t(metadata.size()));
    put32(payload, 4, std::uint32_t(attachment.size()));
    put64(payload, 8, std::uint64_t(data.size()));
    std::copy(entry.begin(), entry.end(), payload.begin() + 16);
    payload.insert(payload.end(), metadata.begin(), metadata.end());
    payload.insert(payload.end(), data.begin(), data.end());
    payload.insert(payload.end(), attachment.begin(), attachment.end());
    entries_.push_back(entry);
    return segment("ZISRAWSUBBLOCK", payload);
}

kvStatus Writer::addAttachment(const AttachmentInfo& info, const std::vector<std::uint8_t>& data)
{
    if (data.size() >= (std::uint64_t(1) << 32))
        return errorf("Error: size too large: %@", std::to_string(data.size()));
    std::vector<std::uint8_t> e(kAttachmentEntry, 0);
    e[0] = 'A', e[1] = '1';
    // The attachment's segment starts at the current position, so the entry is made before the
    // segment is written.
    put64(e, 12, std::uint64_t(pos_));
    std::copy(info.guid.begin(), info.guid.end(), e.begin() + 24);
    // Longer texts are cut to 8 and 80 bytes. A text that fills its field has no terminating zero,
    // as Reader::open expects.
    std::memcpy(&e[40], info.contentFileType.data(), std::min<std::size_t>(8, info.contentFileType.size()));
    std::memcpy(&e[48], info.name.data(), std::min<std::size_t>(80, info.name.size()));
    std::vector<std::uint8_t> payload(256, 0);
    put32(payload, 0, std::uint32_t(data.size()));
    std::copy(e.begin(), e.end(), payload.begin() + 16);
    payload.insert(payload.end(), data.begin(), data.end());
    attachmentEntries_.push_back(e);
    return segment("ZISRAWATTACH", payload);
}

kvStatus Writer::writeMetadata(const std::string& xml)
{
    std::vector<std::uint8_t> payload(256, 0);
    put32(payload, 0, std::uint32_t(xml.size()));
    payload.insert(payload.end(), xml.begin(), xml.end());
    // The position is remembered for the header that close writes; after a second call the header
    // points to the later segment.
    return segment("ZISRAWMETADATA", payload, &metadataPosition_);
}

// Completes the file: both directories are appended, then the header is given their positions. If
// a directory cannot be written the descriptor stays open and the destructor closes it.
kvStatus Writer::close()
{
    if (fd_ < 0)
        return kStatusError;
    std::vector<std::uint8_t> dir(128, 0);
    put32(dir, 0, std::uint32_t(entries_.size()));
    for (const auto& e : entries_)
        dir.insert(dir.end(), e.begin(), e.end());
    std::int64_t directory = 0, attachments = 0;
    if (kvStatus e = segment("ZISRAWDIRECTORY", dir, &directory))
        return e;
    std::vector<std::uint8_t> adir(256, 0);
    put32(adir, 0, std::uint32_t(attachmentEntries_.size()));
    for (const auto& e : attachmentEntries_)
        adir.insert(adir.end(), e.begin(), e.end());
    if (kvStatus e = segment("ZISRAWATTDIR", adir, &attachments))
        return e;
    std::vector<std::uint8_t> header(80, 0);
    put32(header, 0, 1);
    put64(header, 52, std::uint64_t(directory));
    put64(header, 60, std::uint64_t(metadataPosition_));
    put64(header, 72, std::uint64_t(attachments));
    const std::int64_t end = pos_;
    // Goes back to just after the first segment's 32-byte start and overwrites the first 80 bytes
    // of the payload reserved by create, then returns to the end.
    pos_ = kSegmentHeader;
    kvStatus st = write(header.data(), header.size());
    pos_ = end;
    // The header must have reached the disk before success is reported. The first error is kept,
    // and the descriptor is closed in either case.
    if (st == 0 && ::fsync(fd_) != 0)
        st = macErrorFromErrno(errno);
    if (::close(fd_) != 0 && st == 0)
        st = macErrorFromErrno(errno);
    // Stops the destructor from closing the descriptor a second time and makes later segment calls
    // fail.
    fd_ = -1;
    return st;
}

kvStatus compressZstd(CompressionMode mode, const Bitmap& bitmap, std::vector<std::uint8_t>& out, bool hiLo)
{
    const int bpp = bytesPerPixel(bitmap.pixelType);
    if (bpp == 0 || (mode != CompressionMode::Zstd0 && mode != CompressionMode::Zstd1))
        return errorf("Unknown or unsupported compression mode");
    const std::size_t row = std::size_t(bitmap.width) * std::size_t(bpp);
    // Rows are copied without the padding of the bitmap's stride, since decode expects exactly
    // width times pixel size for each row.
    std::vector<std::uint8_t> packed(row * std::size_t(bitmap.height));
    for (std::int32_t y = 0; y < bitmap.height; ++y)
        std::memcpy(packed.data() + std::size_t(y) * row, bitmap.data.data() + std::size_t(y) * std::size_t(bitmap.stride),
                    row);
    const bool reorder = mode == CompressionMode::Zstd1 && hiLo && bpp == 2;
    // The reverse of the step in decode: the samples 0x1234 and 0x5678, stored as 34 12 78 56,
    // become 34 78 12 56. Bytes that resemble each other then lie together, which usually
    // compresses better.
    if (reorder) {
        const std::size_t n = packed.size() / 2;
        std::vector<std::uint8_t> split(packed.size());
        for (std::size_t i = 0; i < n; ++i) {
            split[i] = packed[2 * i];
            split[n + i] = packed[2 * i + 1];
        }
        packed.swap(split);
    }
    out.clear();
    if (mode == CompressionMode::Zstd1)
        out = {3, 1, std::uint8_t(reorder ? 1 : 0)};
    const std::size_t from = out.size();
    // Room for the worst case, as incompressible data grows a little. The surplus is cut off below
    // once the real length is known.
    out.resize(from + ZSTD_compressBound(packed.size()));
    // Level 1 favours speed over size. A frame made in one call declares its content size, which
    // readPlane needs to decode it straight into place.
    const std::size_t n = ZSTD_compress(out.data() + from, out.size() - from, packed.data(), packed.size(), 1);
    if (ZSTD_isError(n))
        return errorf("The Zstd compression failed: %@", std::string(ZSTD_getErrorName(n)));
    out.resize(from + n);
    return 0;
}

} // namespace czi
