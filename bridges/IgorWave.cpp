/*
 * Turns numeric waves into Igor binary bytes and back. Writing is version 5, little-endian:
 * ibwHeaders builds the header block, ibwBytes adds the data for a single file, and IgorPackedFile
 * puts a record header in front for a packed one. IgorPackedFile works on a temporary file: open,
 * then the records, then close, which alone moves the result to its path. Reading takes versions 2
 * and 5 in either byte order through readIbw, which readPackedWaves calls for each wave record.
 * Failures come back as a nonzero status.
 */
#include "bridges/IgorWave.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/stringf.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/status.h"

namespace igor {

namespace {

// A point takes at most 8 bytes, so this bound keeps points times size within 2^43 and the product
// in readIbw cannot overflow.
constexpr std::int64_t kMaxReadPoints = std::int64_t(1) << 40;
constexpr std::int32_t kUnsignedBit = 0x40;
constexpr std::int32_t kComplexBit = 0x01;

// Bytes after the text stay as they were, so the field must be zeroed first. With room 4, "volts"
// is stored as "vol" and a NUL.
void putText(std::uint8_t* at, const std::string& text, std::size_t room)
{
    // At most room - 1 characters, so a NUL always ends the field.
    std::memcpy(at, text.data(), std::min(text.size(), room - 1));
}

void putDouble(std::uint8_t* at, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    kv::storeLE64(at, bits);
}

// The checksum that makes the 16-bit words of the headers sum to 0.
std::uint16_t checksum(const std::uint8_t* headers, std::size_t bytes)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
        sum = std::uint16_t(sum + kv::loadLE16(headers + i));
    // A sum of 0x1234 gives 0xEDCC, and the two add up to 0 modulo 65536.
    return std::uint16_t(0 - sum);
}

// Reads fields at byte offsets without checking them: the caller first makes sure that the headers
// fit in the buffer, which Reader does not own.
struct Reader {
    const std::uint8_t* p;
    bool little;
    std::uint16_t u16(std::size_t at) const { return kv::load16(p + at, little); }
    std::int16_t i16(std::size_t at) const { return std::int16_t(u16(at)); }
    std::int32_t i32(std::size_t at) const { return std::int32_t(kv::load32(p + at, little)); }
    double f64(std::size_t at) const
    {
        const std::uint64_t bits = kv::load64(p + at, little);
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    std::string text(std::size_t at, std::size_t room) const
    {
        const char* s = reinterpret_cast<const char*>(p + at);
        return std::string(s, ::strnlen(s, room));
    }
};

int unreadable(int version)
{
    return int(errorf("Unreadable Igor binary file format (version %d).", version));
}

int damaged()
{
    return int(storePendingText("The Igor binary wave file is damaged: its sizes do not fit the file."));
}

} // namespace

// The unsigned bit plays no part: 0x50 gives 2, just as 0x10 does. A result of 0 means that the
// size is not known, and readIbw refuses such a wave.
int bytesPerPoint(std::int32_t t)
{
    if (t & 2)
        return 4;
    if (t & 4)
        return 8;
    if (t & 8)
        return 1;
    if (t & 16)
        return 2;
    if (t & 32)
        return 4;
    return 0;
}

std::vector<std::uint8_t> ibwHeaders(const Wave& w)
{
    std::vector<std::uint8_t> h(kIbw5HeaderBytes, 0);
    const std::int64_t dataBytes = w.points * bytesPerPoint(w.numberType);
    std::uint8_t* bin = h.data();
    kv::storeLE16(bin + 0, 5);
    kv::storeLE32(bin + 4, std::uint32_t(kWaveHeader5Bytes + std::uint64_t(dataBytes)));
    std::uint8_t* wh = bin + kBinHeader5Bytes;
    kv::storeLE32(wh + 12, std::uint32_t(w.points));
    kv::storeLE16(wh + 16, std::uint16_t(w.numberType));
    kv::storeLE16(wh + 26, 1);
    putText(wh + 28, w.name, 32);
    // The first of the dimension sizes takes all the points; the zero left after it ends the list
    // for readIbw.
    kv::storeLE32(wh + 68, std::uint32_t(w.points));
    putDouble(wh + 84, w.xStep);
    putDouble(wh + 116, w.xOffset);
    putText(wh + 148, w.dataUnit, 4);
    putText(wh + 152, w.xUnit, 4);
    kv::storeLE16(wh + 168, w.fullScale ? 1 : 0);
    putDouble(wh + 172, w.fullScaleMax);
    putDouble(wh + 180, w.fullScaleMin);
    // Done last, because the checksum covers the other fields and has to be taken while its own
    // field is still 0.
    kv::storeLE16(bin + 2, checksum(h.data(), h.size()));
    return h;
}

std::vector<std::uint8_t> ibwBytes(const Wave& w)
{
    std::vector<std::uint8_t> out = ibwHeaders(w);
    const std::size_t dataBytes = std::size_t(w.points) * std::size_t(bytesPerPoint(w.numberType));
    // The length has to match the header, so surplus data is cut and missing data becomes zeros:
    // 10 points of 2 bytes with 15 bytes of data get 5 zero bytes.
    out.insert(out.end(), w.data.begin(), w.data.begin() + std::min(dataBytes, w.data.size()));
    out.resize(kIbw5HeaderBytes + dataBytes, 0);
    return out;
}

int writeIbw(const Wave& w, const std::string& path)
{
    const std::vector<std::uint8_t> bytes = ibwBytes(w);
    return int(macErrorFromErrno(kv::writeFileAtomically(path, bytes.data(), bytes.size())));
}

int readIbw(const std::uint8_t* bytes, std::size_t count, Wave& out)
{
    if (count < 2)
        return damaged();
    // Igor writes either byte order; the version field tells which.
    const std::uint16_t le = kv::loadLE16(bytes), be = kv::loadBE16(bytes);
    // Bytes 00 05 read as 1280 in little-endian and 5 in big-endian, so that file is big-endian.
    // If neither reading is a known version, little is true, the test below refuses the file, and
    // the error names the smaller reading.
    const bool little = le == 2 || le == 5 || !(be == 2 || be == 5);
    const Reader r{bytes, little};
    const int version = little ? le : be;
    if (version != 2 && version != 5)
        return unreadable(std::min(le, be));
    Wave w;
    std::size_t dataAt = 0;
    std::int32_t type = 0;
    if (version == 5) {
        if (count < kIbw5HeaderBytes)
            return damaged();
        const std::size_t wh = kBinHeader5Bytes;
        type = r.i16(wh + 16);
        w.points = r.i32(wh + 12);
        w.name = r.text(wh + 28, 32);
        w.xStep = r.f64(wh + 84);
        w.xOffset = r.f64(wh + 116);
        w.dataUnit = r.text(wh + 148, 4);
        w.xUnit = r.text(wh + 152, 4);
        w.fullScale = r.i16(wh + 168) != 0;
        w.fullScaleMax = r.f64(wh + 172);
        w.fullScaleMin = r.f64(wh + 180);
        for (int d = 0; d < 4; ++d) {
            const std::int32_t n = r.i32(wh + 68 + std::size_t(d) * 4);
            if (n <= 0)
                break;
            w.dims.push_back(n);
        }
        dataAt = kIbw5HeaderBytes;
    } else {
        if (count < kBinHeader2Bytes + kWaveHeader2Bytes)
            return damaged();
        const std::size_t wh = kBinHeader2Bytes;
        type = r.i16(wh + 0);
        w.name = r.text(wh + 6, 20);
        w.dataUnit = r.text(wh + 34, 4);
        w.xUnit = r.text(wh + 38, 4);
        w.points = r.i32(wh + 42);
        w.xStep = r.f64(wh + 48);
        w.xOffset = r.f64(wh + 56);
        w.fullScale = r.i16(wh + 68) != 0;
        w.fullScaleMax = r.f64(wh + 70);
        w.fullScaleMin = r.f64(wh + 78);
        dataAt = kBinHeader2Bytes + kWaveHeader2Bytes;
    }
    // A four-byte field without a NUL would give four characters; three is the most that putText
    // can write back.
    w.dataUnit.resize(std::min<std::size_t>(w.dataUnit.size(), 3));
    w.xUnit.resize(std::min<std::size_t>(w.xUnit.size(), 3));
    w.isUnsigned = (type & kUnsignedBit) != 0;
    w.numberType = type & ~kUnsignedBit;
    const int size = bytesPerPoint(w.numberType);
    // The exact comparisons refuse complex types and mixed bits, for which bytesPerPoint could
    // still give a size.
    if (size == 0 || (w.numberType & kComplexBit) ||
        !(w.numberType == kFloat32 || w.numberType == kFloat64 || w.numberType == kInt8 || w.numberType == kInt16 ||
          w.numberType == kInt32))
        return int(errorf("The Igor wave \"%@\" has a number type (%d) that the program does not read.", w.name,
                          int(type)));
    if (w.isUnsigned && (w.numberType == kFloat32 || w.numberType == kFloat64))
        w.isUnsigned = false;
    // The header checks above keep count at or above dataAt, so the subtraction cannot wrap. Bytes
    // after the data are allowed.
    if (w.points < 0 || w.points > kMaxReadPoints || std::uint64_t(w.points) * std::uint64_t(size) > count - dataAt)
        return damaged();
    // The version 2 branch fills no dims, so such a wave becomes one dimension of all its points.
    if (w.dims.empty())
        w.dims.push_back(w.points);
    const std::size_t dataBytes = std::size_t(w.points) * std::size_t(size);
    w.data.assign(bytes + dataAt, bytes + dataAt + dataBytes);
    // The data is kept little-endian, the order in which ibwBytes copies it out unswapped.
    if (!little)
        kv::swapBytes(w.data.data(), std::int64_t(dataBytes), size);
    // The only change to out, so a failed read leaves it as it was.
    out = std::move(w);
    return 0;
}

int readIbwFile(const std::string& path, Wave& out)
{
    std::vector<std::uint8_t> bytes;
    if (const int st = kv::readWholeFile(path, bytes, std::int64_t(1) << 40); st != 0)
        return st;
    return readIbw(bytes.data(), bytes.size(), out);
}

// If the file is still open here, close() has not finished it: the temporary is removed and the
// target path stays untouched.
IgorPackedFile::~IgorPackedFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.c_str());
    }
}

int IgorPackedFile::open(const std::string& path)
{
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.c_str());
    }
    path_ = path;
    status_ = 0;
    fd_ = kv::createTemporaryBeside(path, temporary_);
    // The fallback keeps a failure with errno 0 from being reported as success.
    if (fd_ < 0)
        return errno ? int(macErrorFromErrno(errno)) : int(kStatusError);
    return 0;
}

int IgorPackedFile::writeWaveRecord(const Wave& w)
{
    return writeWaveRecord(w, w.data.data());
}

// The data member of header is not used. The points must hold as many bytes as header's count and
// type call for, or be null, which writes zeros.
int IgorPackedFile::writeWaveRecord(const Wave& header, const std::uint8_t* points)
{
    if (fd_ < 0)
        return kStatusError;
    if (status_ != 0)
        return status_;
    const std::size_t dataBytes = std::size_t(header.points) * std::size_t(bytesPerPoint(header.numberType));
    std::vector<std::uint8_t> out(kPackedRecordHeaderBytes, 0);
    kv::storeLE16(out.data() + 0, 3);
    kv::storeLE16(out.data() + 2, 0);
    kv::storeLE32(out.data() + 4, std::uint32_t(kIbw5HeaderBytes + dataBytes));
    const std::vector<std::uint8_t> headers = ibwHeaders(header);
    out.insert(out.end(), headers.begin(), headers.end());
    if (dataBytes > 0 && points)
        out.insert(out.end(), points, points + dataBytes);
    out.resize(kPackedRecordHeaderBytes + kIbw5HeaderBytes + dataBytes, 0);
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The failure is kept, since the file may now end in part of a record: later records
            // are refused and close() drops the temporary.
            status_ = n < 0 ? int(macErrorFromErrno(errno)) : int(kStatusDiskFull);
            return status_;
        }
        done += std::size_t(n);
    }
    return 0;
}

int IgorPackedFile::close()
{
    if (fd_ < 0)
        return status_ ? status_ : int(kStatusError);
    int st = status_;
    // The data is flushed and the descriptor closed before the temporary replaces the target, so
    // an error in either step leaves the old file in place. The first error is the one returned.
    if (st == 0 && ::fsync(fd_) != 0)
        st = int(macErrorFromErrno(errno));
    if (::close(fd_) != 0 && st == 0)
        st = int(macErrorFromErrno(errno));
    fd_ = -1;
    if (st == 0)
        st = int(macErrorFromErrno(kv::replaceWithTemporary(temporary_, path_)));
    if (st != 0)
        ::unlink(temporary_.c_str());
    status_ = st;
    return st;
}

int readPackedWaves(const std::uint8_t* bytes, std::size_t count, std::vector<Wave>& out)
{
    out.clear();
    // The byte order of the record headers is the writer's: record types are small numbers.
    const bool little = count < 2 || (kv::loadLE16(bytes) & 0x7fff) < 256 || (kv::loadBE16(bytes) & 0x7fff) >= 256;
    std::size_t at = 0;
    while (at < count) {
        if (count - at < kPackedRecordHeaderBytes)
            return int(storePendingText("The Igor packed experiment ends inside a record."));
        // The top bit of the type marks a record that a later one supersedes.
        const std::uint16_t type = kv::load16(bytes + at, little) & 0x7fff;
        const std::uint32_t size = kv::load32(bytes + at + 4, little);
        at += kPackedRecordHeaderBytes;
        // Compared with what remains rather than added to at, so a huge size cannot wrap past the
        // test.
        if (size > count - at)
            return int(storePendingText("The Igor packed experiment ends inside a record."));
        if (type == 3) {
            Wave w;
            if (const int st = readIbw(bytes + at, size, w); st != 0)
                return st;
            out.push_back(std::move(w));
        }
        // Records of other types are skipped by their size. If a later record fails, the waves
        // already read stay in out.
        at += size;
    }
    return 0;
}

} // namespace igor
