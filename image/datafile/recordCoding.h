#pragma once
// The coding machinery under the image data block: the coded records of the
// frame-record and plane-record forms, the one-stream form, the offset tables
// and the sizes a block must have before its image gets memory.
#include <cstdint>
#include <atomic>
#include <functional>

class BioImage;
struct FlimImage;
class ElOpFile;

namespace recordCoding {

// The end of a kind-1 block in the worst case of the coder, counted from the record start.
std::uint64_t worstCaseFrameBlockEnd(const BioImage& image);
// The least bytes the block at fpos + headersize can have in the form it is
// tagged with (the fork's mark is kept); a value beyond the record for a
// header that asks for more than the record holds.
std::uint64_t minimumBlockBytes(const BioImage& image, ElOpFile& f);
// Where the data of the image's record end in the fork (before the size word).
std::int64_t recordDataEnd(const BioImage& image, ElOpFile& f);

int writeRecords(BioImage& image, ElOpFile& f, std::uint32_t kind, std::int64_t blockStart);
int writeStream(BioImage& image, ElOpFile& f);
int readStream(BioImage& image, ElOpFile& f, std::int64_t recordEnd, std::uint32_t word, bool intel);
// Reads and checks the offset table of kind 1 or 4 into the image's table.
int readOffsetTable(BioImage& image, ElOpFile& f, std::uint32_t kind, bool intel, std::int64_t recordEnd);
// Whether the coded records of the offset table can give the bytes the
// header's geometry asks of them (16-bit Huffman records; JPEG records
// always pass): a header that claims planes or frames the records cannot
// hold is damaged.
bool recordsCanHoldTheirPixels(const BioImage& image, std::uint32_t word);

// Reads the records in file order and decodes them in parallel. frameDone runs
// in frame order once every record of a frame is decoded; stop is polled
// before each record. The first failure is the result.
int decodeRecords(BioImage& image, ElOpFile& f, std::uint32_t word, bool intel, const std::atomic<bool>* stop,
                  const std::function<void(std::int64_t)>& frameDone);
// The FLIM section (always little-endian) after the records or the stream.
int writeFlimSection(const FlimImage& store, ElOpFile& f);
int readFlimSection(BioImage& image, FlimImage& store, ElOpFile& f, std::int64_t recordEnd);
int readFrameRecords(BioImage& image, ElOpFile& f, std::int64_t frame, std::uint8_t* dest);
// One record: 0, 270 for a stream that ends early, 256 for a JPEG record that does not decode.
int decode(std::uint32_t word, const std::uint8_t* coded, std::int64_t codedBytes, std::int64_t outputBytes,
           void* dest, bool intel, int bytesPerPixel);

} // namespace recordCoding
