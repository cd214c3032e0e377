#pragma once
// The Zeiss CZI container, read and written by the program's own code: the
// file header, the sub-block directory, sub-blocks (a 2-D plane or a tile of
// one, placed by a coordinate over Z, C, T and further dimensions), the
// metadata XML and the attachments. Plane data is stored raw or compressed
// with Zstd (modes Zstd0 and Zstd1) or JPEG XR (decoded by a program of its
// own, CziJpegXr.h); JPEG sub-blocks are listed and copied but not decoded.
//
// A CZI file is outside input: every position and size is checked against
// the file before it is followed or sizes a buffer; failures are statuses
// with a message (266), never exceptions.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/status.h"

namespace czi {

enum class PixelType : std::int32_t {
    Gray8 = 0, Gray16 = 1, Gray32Float = 2, Bgr24 = 3, Bgr48 = 4, Bgr96Float = 8, Bgra32 = 9,
    Gray64ComplexFloat = 10, Bgr192ComplexFloat = 11, Gray32 = 12, Gray64Float = 13, Invalid = 255,
};
// Bytes of one pixel; 0 for a type the container does not know.
int bytesPerPixel(PixelType t);

enum class CompressionMode : std::int32_t { UnCompressed = 0, Jpg = 1, JpgXr = 4, Zstd0 = 5, Zstd1 = 6, Invalid = -1 };
CompressionMode compressionModeFromRawCompressionIdentifier(std::int32_t raw);
std::int32_t compressionModeToCompressionIdentifier(CompressionMode m);

struct IntRect {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
};

// One dimension entry of a sub-block: its letter, start index and size, and the stored size.
struct DimensionEntry {
    char dimension = 0;
    std::int32_t start = 0, size = 0, storedSize = 0;
    float startCoordinate = 0;
};

struct SubBlockInfo {
    std::int32_t rawCompression = 0;
    PixelType pixelType = PixelType::Invalid;
    std::vector<DimensionEntry> dimensions;  // all but X, Y, M
    IntRect logicalRect;
    std::int32_t physicalWidth = 0, physicalHeight = 0;
    std::int32_t mIndex = 0;
    bool hasM = false;
    std::uint8_t pyramidType = 0;
    std::int64_t filePosition = 0;
    std::int64_t storedBytes = 0;  // the data bytes its segment holds (read at open)

    CompressionMode compression() const { return compressionModeFromRawCompressionIdentifier(rawCompression); }
    // The index of a dimension (Z, C, T ...), false when the coordinate lacks it.
    bool index(char dimension, std::int32_t& value) const;
};

struct Bitmap {
    PixelType pixelType = PixelType::Invalid;
    std::int32_t width = 0, height = 0;
    std::int64_t stride = 0;
    std::vector<std::uint8_t> data;
};

struct SubBlock {
    SubBlockInfo info;
    std::vector<std::uint8_t> data, metadata, attachment;
};

struct AttachmentInfo {
    std::array<std::uint8_t, 16> guid{};
    std::string contentFileType;  // at most 8 characters
    std::string name;             // at most 80 characters
    std::int64_t filePosition = 0;
};

class Reader {
public:
    Reader();
    ~Reader();
    // Reads the file header and the directories; 0, or 266 with a message.
    kvStatus open(const std::string& path);
    const std::vector<SubBlockInfo>& subBlocks() const { return subBlocks_; }
    const std::vector<AttachmentInfo>& attachments() const { return attachments_; }
    // The bounding box of the sub-blocks' logical rectangles (pyramid layers included).
    IntRect boundingBox() const { return box_; }
    std::int64_t fileSize() const { return size_; }

    kvStatus readSubBlock(std::size_t index, SubBlock& out) const;
    kvStatus readAttachment(std::size_t index, std::vector<std::uint8_t>& data) const;
    // The metadata XML; empty when the file has none.
    kvStatus readMetadata(std::string& xml) const;

    // The pixels of a sub-block (its physical size), decoded.
    static kvStatus decode(const SubBlock& block, Bitmap& out);
    // Where readPlane composes the region: given the pixel type of the first
    // sub-block that meets it, the first byte of the region's top row, its
    // rows stride bytes apart and zero where no sub-block covers them; or none
    // to compose into the bitmap's own data.
    using PlaneDestination = std::function<std::uint8_t*(PixelType type, std::int64_t& stride)>;
    // The plane at a coordinate (dimensions left out of it are not compared)
    // over region, composed from the sub-blocks that meet it at full
    // resolution; false when no sub-block does. With a destination that
    // takes it, the bitmap gets the plane's type and size but no data.
    bool readPlane(const IntRect& region, const std::map<char, std::int32_t>& coordinate, Bitmap& out,
                   kvStatus* failure = nullptr, const PlaneDestination& destination = {}) const;

private:
    // The full-resolution sub-blocks of each plane, in file order, keyed by
    // their indices in the dimensions a coordinate names (0 for a dimension
    // a sub-block lacks): made on the first plane read, and again only when
    // a coordinate names other dimensions.
    struct PlaneIndex {
        std::string dimensions;
        std::map<std::vector<std::int32_t>, std::vector<std::size_t>> planes;
    };
    std::shared_ptr<const PlaneIndex> planeIndex(const std::map<char, std::int32_t>& coordinate) const;
    kvStatus readAt(std::int64_t at, void* to, std::int64_t n) const;
    mutable std::mutex indexLock_;
    mutable std::shared_ptr<const PlaneIndex> index_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    std::vector<SubBlockInfo> subBlocks_;
    std::vector<AttachmentInfo> attachments_;
    std::int64_t metadataPosition_ = 0;
    IntRect box_;
};

// Writes a new CZI file: sub-blocks, attachments and metadata in any order,
// the directories and the header at close.
class Writer {
public:
    ~Writer();
    kvStatus create(const std::string& path);
    // A sub-block whose data is stored as given (raw pixels or compressed bytes).
    kvStatus addSubBlock(const SubBlockInfo& info, const std::vector<std::uint8_t>& data,
                         const std::vector<std::uint8_t>& metadata = {}, const std::vector<std::uint8_t>& attachment = {});
    kvStatus addAttachment(const AttachmentInfo& info, const std::vector<std::uint8_t>& data);
    kvStatus writeMetadata(const std::string& xml);
    kvStatus close();

private:
    kvStatus write(const void* data, std::size_t n);
    kvStatus segment(const char* id, const std::vector<std::uint8_t>& payload, std::int64_t* at = nullptr);
    int fd_ = -1;
    std::int64_t pos_ = 0;
    std::vector<std::vector<std::uint8_t>> entries_;
    std::vector<std::vector<std::uint8_t>> attachmentEntries_;
    std::int64_t metadataPosition_ = 0;
};

// Zstd data of a bitmap: mode Zstd0 (a plain Zstd frame) or Zstd1 (a header,
// then a frame; 16-bit samples with their low bytes first when hiLo is set).
kvStatus compressZstd(CompressionMode mode, const Bitmap& bitmap, std::vector<std::uint8_t>& out, bool hiLo = false);

} // namespace czi
