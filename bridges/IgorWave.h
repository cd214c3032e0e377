#pragma once
// Igor Pro's own files: binary waves (.ibw; version 5 written, versions 2 and
// 5 read, in either byte order) and packed experiments (.pxp: a run of records,
// of which the program writes and reads the wave records). Every field is
// written and read one by one at its offset; nothing is copied as a struct.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridges/igor.h"

namespace igor {

constexpr std::size_t kBinHeader5Bytes = 64;
constexpr std::size_t kWaveHeader5Bytes = 320;
constexpr std::size_t kIbw5HeaderBytes = kBinHeader5Bytes + kWaveHeader5Bytes;  // the points start here
constexpr std::size_t kBinHeader2Bytes = 16;
constexpr std::size_t kWaveHeader2Bytes = 110;
constexpr std::size_t kPackedRecordHeaderBytes = 8;
static_assert(kIbw5HeaderBytes == 384);

// Bytes per point of an Igor number type, its bits tested in the order 2, 4,
// 8, 16, 32 (4, 8, 1, 2, 4 bytes); 0 for a type with none of them.
int bytesPerPoint(std::int32_t numberType);

// The 64-byte BinHeader5 and the 320-byte WaveHeader5 of the wave, in the
// machine's (little-endian) order, with the checksum that makes the 192 16-bit
// words sum to 0.
std::vector<std::uint8_t> ibwHeaders(const Wave& w);
// The whole version-5 file: the headers and the points, nothing after them.
std::vector<std::uint8_t> ibwBytes(const Wave& w);
// Writes the file through a temporary file and a rename. 0 or the file
// layer's status.
int writeIbw(const Wave& w, const std::string& path);

// Reads a version-2 or version-5 wave file from memory: name, number type,
// points, units, x scaling, full scale and the points (in the machine's order).
// 266 with "Unreadable Igor binary file format (version %d)." for another
// version, 266 with a text of its own for a file that ends early or whose
// sizes do not fit it.
int readIbw(const std::uint8_t* bytes, std::size_t count, Wave& out);
int readIbwFile(const std::string& path, Wave& out);

// A packed experiment being written: each wave becomes a record (type 3,
// version 0, 384 + data bytes, then the wave file's bytes), one after another,
// with no header of the file. The file appears complete under its name on
// close (written through a temporary file and a rename).
class IgorPackedFile {
public:
    IgorPackedFile() = default;
    ~IgorPackedFile();
    IgorPackedFile(const IgorPackedFile&) = delete;
    IgorPackedFile& operator=(const IgorPackedFile&) = delete;
    // Starts a file at path (any earlier one of this object is dropped).
    int open(const std::string& path);
    // Appends the wave record; 263 for a short write, else the file layer's status.
    int writeWaveRecord(const Wave& w);
    // Writes the wave's header with these points (bytes of points x bytes per point).
    int writeWaveRecord(const Wave& header, const std::uint8_t* points);
    // Finishes the file under its name; 0 or the first failure's status.
    int close();
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    int status_ = 0;
    std::string path_, temporary_;
};

// The wave records of a packed experiment, in file order (records of other
// kinds are passed over). 266 with a text of its own for a record that runs
// past the end of the file or a wave record that does not read.
int readPackedWaves(const std::uint8_t* bytes, std::size_t count, std::vector<Wave>& out);

} // namespace igor
