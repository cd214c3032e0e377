#pragma once
// kv_tiff::Tiff: the program's own reader of TIFF files (classic and BigTIFF,
// either byte order). It reads the header, then one image file directory (a
// page) at a time as callers ask for it, keeps the list of pages read so far
// and holds the tag values of the current page. readStrips decodes the pixels
// of a page (uncompressed, LZW, Deflate, PackBits; strips or tiles; chunky or
// planar samples; the horizontal and floating-point predictors).
//
// Everything read from a file is outside input: every offset, count and size
// is checked against the length of the file before it sizes an allocation or
// a read, and a directory chain that comes back to a directory already read
// ends with an error.
//
// Statuses: 0; 256 general error; 257 cancelled; 260 short read ("File I/O
// error"); 261 no further directory; 266 with a stored message; negative file
// system and zlib codes.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "containers/heapT.h"
#include "containers/listT.h"
#include "containers/matT.h"
#include "containers/refsT.h"
#include "formats/tiffFork.h"
#include "foundation/cstring.h"
#include "platform/status.h"

struct LzwStringTable;
class fileT;

namespace kv_tiff {

struct PagePlan;

// One directory (page) of the file.
struct Stack {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t firstStripOffset = 0;
    std::int64_t ifdOffset = 0;      // where the directory starts
    std::int64_t nextIfdOffset = 0;  // 0 for the last directory
};

// One directory entry: its value bytes in host byte order.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::int64_t count = 0;
    std::int64_t value = 0;  // the first element of integer types, else 0
    heapT<char> data;
};

// Field types of TIFF 6.0 and BigTIFF.
enum : std::uint16_t {
    kTypeByte = 1, kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5,
    kTypeSByte = 6, kTypeUndefined = 7, kTypeSShort = 8, kTypeSLong = 9, kTypeSRational = 10,
    kTypeFloat = 11, kTypeDouble = 12, kTypeIfd = 13, kTypeLong8 = 16, kTypeSLong8 = 17,
};

// Compression codes of TIFF 6.0 (and the Deflate code Adobe added).
enum : std::int32_t {
    kCompressionNone = 1,
    kCompressionCcittRle = 2,
    kCompressionCcittFax3 = 3,
    kCompressionCcittFax4 = 4,
    kCompressionLzw = 5,
    kCompressionOldJpeg = 6,
    kCompressionDeflate = 8,
    kCompressionPackBits = 32773,
};

// Bytes of one element of a field type (1 for types it does not know).
int elementSize(std::uint16_t type);

// Upper bound of the bytes one byte of data compressed this way can give: a
// page or tile that would need more than that cannot be in the file.
std::int64_t maxExpansion(std::int32_t compression);

class Tiff {
public:
    Tiff();
    virtual ~Tiff();
    Tiff(const Tiff&) = delete;
    Tiff& operator=(const Tiff&) = delete;

    // ---- values of the current directory ----
    unsigned char bigTiff = 0;
    std::int32_t bitsPerSample[4] = {8, 0, 0, 0};
    // How many samples the BitsPerSample entry lists (1: one value for all).
    std::int64_t bitsPerSampleCount = 1;
    std::int32_t sampleFormat = 1;
    std::int32_t samplesPerPixel = 1;
    std::int32_t compression = 1;
    std::int32_t rowsPerStrip = -1;
    listT<long> stripByteCounts{0, 1000};
    listT<long> stripOffsets{0, 1000};
    std::int64_t nihHeaderOffset = -1;
    std::int32_t planarConfiguration = 1;
    unsigned char horizontalPredictor = 0;
    // Predictor 3 (floating point) as written by libtiff and others.
    unsigned char floatingPointPredictor = 0;
    double xResolution = 0;
    double yResolution = 0;
    std::int32_t resolutionUnit = 1;
    unsigned char* byteOrder = &nativeByteOrder;
    unsigned char isOpen = 0;
    std::int32_t photometric = 0;
    Entry ijMetadataByteCounts;
    Entry ijMetadata;
    matTb<unsigned short> colorMap;
    std::int32_t tileWidth = 0;
    std::int32_t tileLength = 0;
    // 64-bit, so that tiled BigTIFF files reach their tiles at any offset.
    heapT<std::uint64_t> tileOffsets;
    heapT<std::uint64_t> tileByteCounts;
    cstring make;
    cstring model;
    cstring software;
    cstring dateTimeText;
    cstring dateTimeOriginal;
    cstring subSecTimeOriginal;
    cstring imageDescription;
    refsT<Entry> entries{0, 100};

    unsigned char nativeByteOrder = 1;  // 1 for "II" files
    std::int64_t currentPage = -1;
    listT<Stack> pages{0, 1000};
    // Set when the directory chain leads past the end of the file (a copy cut
    // short): the pages read so far stay readable, the rest are missing.
    bool cut = false;

    // ---- opening ----

    // Opens the file at path for reading and reads its header and first directory.
    kvStatus open(const std::string& path);
    // The same for a file location: 256 when it names no file, the
    // location's own status when its folder is missing.
    kvStatus open(fileT& location);
    // Reads a TIFF image held in memory (it must outlive the reader). With the
    // path of the file the block was read from, compressed and tiled pages are
    // read from the file; without one, from the block.
    kvStatus openMemory(const void* base, std::int64_t size, const std::string& path = std::string());
    // Reads a TIFF image from bytes read by position (they must outlive the
    // reader): strips and tiles go from them straight into the planes.
    kvStatus openBytes(const PositionedBytes& bytes);
    kvStatus readHeader();
    void close();
    const std::string& path() const { return path_; }

    // Makes directory index current; index may be at most the number of pages read.
    kvStatus readIFD(std::int64_t index, std::int64_t offset);
    // Reads directories in order up to page; 0 when page is current.
    kvStatus makeCurrent(std::int64_t page);
    // Reads every directory and answers the number of pages.
    std::int64_t countPages();

    // The first kept entry with the tag, or null.
    const Entry* entry(std::uint16_t tag) const;

    // Whether the current page's ImageDescription is OME-XML: it begins with
    // "<?xml" (letter case aside) and names "OME-XML" (letter case aside) or
    // has an OME root element, as OME writers leave the name out.
    bool isOmeXml() const;

    // Seconds since 1970 of the page's DateTime (or DateTimeOriginal), local
    // time; 0 when there is none. milliseconds from SubSecTimeOriginal or the
    // text's fraction.
    std::int64_t dateTime(std::int32_t* milliseconds) const;

    // ---- pixels ----

    // Decodes page into the sample planes dst0, dst1, dst2 (each width x height
    // samples; dst1 and dst2 may be null).
    kvStatus readStrips(std::int64_t page, void* dst0, void* dst1, void* dst2);

    // One page to decode and the sample planes it goes to, as for readStrips.
    struct PageRead {
        std::int64_t page = 0;
        void* dst[3] = {};
    };
    // Decodes pages as readStrips decodes each, the strips and tiles of many
    // pages sharing one parallel loop. Answers 0, or the status of the first
    // page of the list that cannot be read (its index in failed), as
    // reading them one by one and stopping there would: the planes of that
    // page are zero, and no page after it is left written.
    kvStatus readPages(const PageRead* reads, std::int64_t count, std::int64_t* failed);

    // Bytes per pixel as stored, and per sample.
    std::int64_t bytesPerPixel() const;
    std::int64_t bytesPerSample() const;

    // ---- reading primitives ----
    kvStatus read(std::int64_t n, void* destination);
    kvStatus position(std::int64_t offset);
    std::int64_t tell() const;
    std::int64_t size() const;

    // ---- decoders (one strip or tile each, never past input or output) ----
    static kvStatus lzwDecode(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                              std::int64_t outputSize, LzwStringTable& table);
    static kvStatus deflateDecode(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                                  std::int64_t outputSize);
    static kvStatus packBitsDecode(const unsigned char* input, std::int64_t inputSize, unsigned char* output,
                                   std::int64_t outputSize);

private:
    // One entry from its raw bytes; values stored elsewhere are read from the file.
    // fileSize: the size of the file the entry's data must lie in.
    kvStatus readEntry(const unsigned char* raw, Entry& e, std::int64_t fileSize);
    kvStatus takeEntry(Entry& e, Stack& page, Entry& colorMapEntry);
    void resetDirectoryValues();
    // Makes page current and takes from its directory what decoding it needs.
    kvStatus planPage(std::int64_t page, void* const dst[3], PagePlan& plan);
    std::uint16_t get16(const unsigned char* p) const;
    std::uint32_t get32(const unsigned char* p) const;
    std::uint64_t get64(const unsigned char* p) const;

    TiffByteSource source_;
    std::string path_;
    std::unordered_set<std::int64_t> ifdOffsets_;
};

} // namespace kv_tiff
