#include "formats/nifti/NiftiVolumeFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/vendor/vendorFile.h"
#include "platform/byteOrder.h"
#include "platform/cancel.h"
#include "platform/fileIO.h"
#include "platform/tempFolder.h"

int niftiBytesPerVoxel(std::int32_t datatype)
{
    switch (datatype) {
    case 1: return 0;  // bits
    case 2:
    case 256: return 1;
    case 4:
    case 512: return 2;
    case 8:
    case 16:
    case 768:
    case 2304: return 4;
    case 32:
    case 64:
    case 1024:
    case 1280: return 8;
    case 128: return 3;
    case 1536:
    case 1792: return 16;
    case 2048: return 32;
    default: return -1;
    }
}

namespace {

double spatialFactor(unsigned units)
{
    switch (units & 7) {
    case 1: return 1000000.0;  // metres
    case 2: return 1000.0;     // millimetres
    case 3: return 1.0;        // micrometres
    default: return 0;
    }
}

double timeStepOf(unsigned units, double pixdim4)
{
    switch (units & 56) {
    case 32: return pixdim4 > 0 ? 1000.0 / pixdim4 : 0;  // hertz
    case 8: return pixdim4 * 1000.0;                   // seconds
    case 16: return pixdim4;                            // milliseconds
    case 24: return pixdim4 * 0.001;                    // microseconds
    default: return 0;
    }
}

bool magicIsNifti(const std::uint8_t* m)
{
    return (std::memcmp(m, "n+1", 4) == 0) || (std::memcmp(m, "n+2", 4) == 0);
}

// The numbers of a header into the record, and the bytes of every voxel it
// announces in announcedBytes; nothing is checked against the file here.
kvStatus takeHeader(NiftiVolumeFile& f, std::int32_t datatype, std::int32_t bitpix, const std::int64_t dim[8],
                    const double pixdim[5], unsigned units, std::int32_t intent, double voxOffset)
{
    const int bytes = niftiBytesPerVoxel(datatype);
    if (bytes < 0)
        return kStatusNotSupported;
    if (dim[0] < 1 || dim[0] > 7)
        return errorf("The NIfTI header is damaged: it gives %ld dimensions (1 to 7 expected).", dim[0]);
    // Sizes of the dimensions beyond dim[0] are whatever the writer left there: each counts as 1.
    std::int64_t d[8];
    for (int i = 1; i <= 7; ++i) {
        d[i] = i <= dim[0] ? dim[i] : 1;
        if (d[i] < 0 || d[i] > INT32_MAX)
            return errorf("The NIfTI header is damaged: dimension %d has the size %ld.", i, dim[i]);
    }
    f.datatype = datatype;
    f.bitpix = bitpix;
    f.bytesPerVoxel = std::uint8_t(bytes);
    for (int i = 0; i < 4; ++i)
        f.dims[i] = std::int32_t(d[i + 1]);
    if (f.dims[3] == 0)
        f.dims[3] = 1;  // 3-D files often leave dim[4] at 0
    f.dim5 = std::int32_t(d[5]);
    const double s = spatialFactor(units);
    f.voxelXY[0] = pixdim[1] * s;
    f.voxelXY[1] = pixdim[2] * s;
    f.voxelZ = pixdim[3] * s;
    f.timeStepMs = timeStepOf(units, pixdim[4]);
    f.intentCode = intent;
    if (!(voxOffset >= 0) || voxOffset > double(INT64_MAX))
        return errorf("The NIfTI header is damaged: its voxels begin at byte %g.", voxOffset);
    f.voxelOffset = std::max<std::uint64_t>(std::uint64_t(voxOffset), 352);
    // Every voxel takes at least a byte of the file here (bit data included),
    // so no size can run beyond what the file holds.
    const std::optional<std::int64_t> n = vendorfile::product(
        {f.dims[0], f.dims[1], std::max(1, f.dims[2]), f.dims[3], std::max<std::int64_t>(1, d[5]),
         std::max<std::int64_t>(1, d[6]), std::max<std::int64_t>(1, d[7]), std::max(1, bytes)});
    if (f.dims[0] < 1 || f.dims[1] < 1)
        return errorf("The NIfTI header announces an empty volume (%d x %d voxels in a plane).", f.dims[0],
                      f.dims[1]);
    if (!n || std::uint64_t(*n) > UINT64_MAX - f.voxelOffset)
        return errorf("The NIfTI header announces more voxels than a file can hold.");
    f.announcedBytes = std::uint64_t(*n);
    return 0;
}

kvStatus takeNifti1Header(NiftiVolumeFile& f, const std::uint8_t* b, bool little)
{
    if (!magicIsNifti(b + 344))
        return kStatusNotSupported;
    std::int64_t dim[8];
    for (int i = 0; i < 8; ++i)
        dim[i] = std::int16_t(kv::load16(b + 40 + 2 * i, little));
    double pixdim[5];
    for (int i = 0; i < 5; ++i)
        pixdim[i] = std::bit_cast<float>(kv::load32(b + 76 + 4 * i, little));
    return takeHeader(f, std::int16_t(kv::load16(b + 70, little)), std::int16_t(kv::load16(b + 72, little)), dim,
                      pixdim, b[123], std::int16_t(kv::load16(b + 68, little)),
                      std::bit_cast<float>(kv::load32(b + 108, little)));
}

kvStatus takeNifti2Header(NiftiVolumeFile& f, const std::uint8_t* b, bool little)
{
    if (!magicIsNifti(b + 4))
        return kStatusNotSupported;
    std::int64_t dim[8];
    for (int i = 0; i < 8; ++i)
        dim[i] = std::int64_t(kv::load64(b + 16 + 8 * i, little));
    double pixdim[5];
    for (int i = 0; i < 5; ++i)
        pixdim[i] = std::bit_cast<double>(kv::load64(b + 104 + 8 * i, little));
    const auto offset = std::int64_t(kv::load64(b + 168, little));
    return takeHeader(f, std::int16_t(kv::load16(b + 12, little)), std::int16_t(kv::load16(b + 14, little)), dim,
                      pixdim, kv::load32(b + 500, little), std::int32_t(kv::load32(b + 504, little)),
                      double(offset));
}

// The header of either generation, by its size field (bytes: at least 540, or
// 348 of a NIfTI-1 header, as available says), in either byte order: a writer
// on a big-endian machine writes the whole file in its own order.
kvStatus takeEitherHeader(NiftiVolumeFile& f, const std::uint8_t* b, std::uint64_t available)
{
    if (available < 4)
        return kStatusNotSupported;
    for (const bool little : {true, false}) {
        const std::uint32_t size = kv::load32(b, little);
        f.bigEndian = !little;
        if (size == 540)
            return available >= 540 ? takeNifti2Header(f, b, little) : errorf("The NIfTI file ends inside its header.");
        if (size == 348)
            return available >= 348 ? takeNifti1Header(f, b, little) : errorf("The NIfTI file ends inside its header.");
    }
    f.bigEndian = false;
    return kStatusNotSupported;  // no NIfTI file
}

// The size of the numbers a voxel of a datatype is made of (a complex voxel
// holds two), whose bytes a file of the other byte order has reversed.
int niftiComponentBytes(std::int32_t datatype)
{
    switch (datatype) {
    case 32: return 4;    // complex of two floats
    case 1792: return 8;  // complex of two doubles
    case 2048: return 16;
    case 128:
    case 2304: return 1;  // RGB, RGBA bytes
    default: return std::max(niftiBytesPerVoxel(datatype), 1);
    }
}

// Whether the announced voxels lie inside length bytes.
kvStatus checkFits(const NiftiVolumeFile& f, std::uint64_t length)
{
    if (f.voxelOffset > length || f.announcedBytes > length - f.voxelOffset)
        return errorf("The NIfTI file is cut short: its header announces %ld bytes of voxels from byte %ld on, but "
                      "the file holds %ld bytes.",
                      std::int64_t(f.announcedBytes), std::int64_t(f.voxelOffset), std::int64_t(length));
    return 0;
}

// The alignment the voxels of a datatype need to be read in place.
std::uint64_t alignmentOf(int bytesPerVoxel)
{
    switch (bytesPerVoxel) {
    case 2: return 2;
    case 4: return 4;
    case 8:
    case 16:
    case 32: return 8;
    default: return 1;
    }
}

// Room left in the folder for a file of ours, in bytes (nothing when unknown).
std::optional<std::uint64_t> freeBytesIn(const std::string& folder)
{
    struct statvfs v {};
    if (folder.empty() || ::statvfs(folder.c_str(), &v) != 0)
        return std::nullopt;
    return std::uint64_t(v.f_bavail) * std::uint64_t(v.f_frsize);
}

// Deflate makes at most about 1032 bytes of one: a stream that announces more
// than that of its compressed bytes lies.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Inflates a gzip file into a new file of the user's temporary folder, only as
// far as its header announces: the header's numbers into the record, and the
// copy's path (empty with the cause when refused; nothing stays behind).
kvStatus inflateToTemporary(NiftiVolumeFile& f, const std::string& path, std::string& out)
{
    out.clear();
    const int in = kv::openRegularFile(path, O_RDONLY);
    if (in < 0)
        return errno == ENXIO || errno == EISDIR ? kv::notAFileRefused(path) : kStatusError;
    struct stat st {};
    ::fstat(in, &st);
    const std::uint64_t compressed = std::uint64_t(st.st_size);
    gzFile gz = gzdopen(in, "rb");
    if (!gz) {
        ::close(in);
        return errorf("failed in zlib initialization.");
    }
    gzbuffer(gz, 1u << 20);
    std::vector<std::uint8_t> buf(1u << 22);
    // The header first: the size field tells which generation, and how many bytes it takes.
    // A stream that ends before its end (a cut file) inflates as far as its
    // bytes go: zlib tells that with Z_BUF_ERROR.
    const int got = gzread(gz, buf.data(), 540);
    int err = Z_OK;
    gzerror(gz, &err);
    if (got < 0 || (err != Z_OK && err != Z_STREAM_END && err != Z_BUF_ERROR)) {
        gzclose(gz);
        return errorf("The compressed NIfTI file is damaged: its header cannot be inflated.");
    }
    if (err == Z_BUF_ERROR && got >= 4) {
        for (const bool little : {true, false}) {
            const std::uint32_t size = kv::load32(buf.data(), little);
            if ((size == 348 || size == 540) && std::uint32_t(got) < size) {
                gzclose(gz);
                return errorf("The compressed NIfTI file is cut short: it ends inside its header, which inflates to "
                              "%d of its %d bytes.",
                              got, int(size));
            }
        }
    }
    kvStatus status = takeEitherHeader(f, buf.data(), std::uint64_t(got));
    if (status != 0) {
        gzclose(gz);
        return status;
    }
    const std::uint64_t want = f.voxelOffset + f.announcedBytes;
    if (want / kMaxDeflateRatio > compressed + 64) {
        gzclose(gz);
        return errorf("The compressed NIfTI file is damaged: its header announces %ld bytes, more than its %ld "
                      "compressed bytes can hold.",
                      std::int64_t(want), std::int64_t(compressed));
    }
    const std::string folder = kv::userTemporaryFolder();
    if (const std::optional<std::uint64_t> room = freeBytesIn(folder); room && want > *room) {
        gzclose(gz);
        return errorf("The NIfTI file inflates to %ld bytes, more than the %ld bytes free in the temporary folder "
                      "\"%@\".",
                      std::int64_t(want), std::int64_t(*room), folder);
    }
    const int fd = kv::createUniqueTemporaryFile("nifti", ".nii", &out);
    if (fd < 0) {
        gzclose(gz);
        out.clear();
        return errorf("The NIfTI file cannot be inflated: no file can be made in the temporary folder \"%@\".",
                      folder);
    }
    std::uint64_t done = 0;
    std::uint64_t have = std::uint64_t(got);
    while (status == 0) {
        const std::uint64_t take = std::min(have, want - done);
        if (take > 0 && kv::writeFully(fd, buf.data(), std::size_t(take)) != 0)
            status = errorf("The NIfTI file cannot be inflated: the temporary folder \"%@\" is full.", folder);
        done += take;
        if (status != 0 || done >= want)
            break;
        if (kv::cancelRequested()) {
            status = kStatusCancelled;
            break;
        }
        const int n = gzread(gz, buf.data(), unsigned(std::min<std::uint64_t>(buf.size(), want - done)));
        gzerror(gz, &err);
        if (n < 0 || (err != Z_OK && err != Z_STREAM_END && err != Z_BUF_ERROR))
            status = errorf("The compressed NIfTI file is damaged: it cannot be inflated beyond byte %ld.",
                            std::int64_t(done));
        else if (n == 0)
            status = errorf("The NIfTI file is cut short: its header announces %ld bytes of voxels from byte %ld "
                            "on, but the file inflates to %ld bytes.",
                            std::int64_t(f.announcedBytes), std::int64_t(f.voxelOffset), std::int64_t(done));
        have = std::uint64_t(std::max(n, 0));
    }
    gzclose(gz);
    if (::close(fd) != 0 && status == 0)
        status = errorf("The NIfTI file cannot be inflated: the temporary folder \"%@\" is full.", folder);
    if (status != 0) {
        ::unlink(out.c_str());
        out.clear();
    }
    return status;
}

} // namespace

std::uint64_t NiftiVolumeFile::voxelBytes() const
{
    return std::uint64_t(dims[0]) * std::uint64_t(dims[1]) * std::uint64_t(std::max(1, dims[2])) *
           std::uint64_t(dims[3]) * bytesPerVoxel;
}

kvStatus parseNifti1Header(NiftiVolumeFile& f, const std::uint8_t* b, std::uint64_t length)
{
    if (length < 348)
        return kStatusNotSupported;
    if (const kvStatus st = takeNifti1Header(f, b, true))
        return st;
    return checkFits(f, length);
}

kvStatus parseNifti2Header(NiftiVolumeFile& f, const std::uint8_t* b, std::uint64_t length)
{
    if (length < 540)
        return kStatusNotSupported;
    if (const kvStatus st = takeNifti2Header(f, b, true))
        return st;
    return checkFits(f, length);
}

void NiftiVolumeFile::close()
{
    mapping_.close();
    if (copy_)
        ::munmap(copy_, copyBytes_);
    copy_ = nullptr;
    copyBytes_ = 0;
    data = nullptr;
    voxels = nullptr;
    length = 0;
    announcedBytes = 0;
    bigEndian = false;
    if (!tempPath.empty())
        ::unlink(tempPath.c_str());
    tempPath.clear();
}

bool NiftiVolumeFile::changed() const
{
    return mapping_.failed();
}

kvStatus NiftiVolumeFile::open(const std::string& path)
{
    close();
    if (path.empty())
        return kStatusError;
    std::string readFrom = path;
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
        if (const kvStatus st = inflateToTemporary(*this, path, tempPath))
            return st;  // refused, damaged or cut: nothing is left behind
        readFrom = tempPath;
    }
    const int fd = kv::openRegularFile(readFrom, O_RDONLY);
    if (fd < 0)
        return errno == ENXIO || errno == EISDIR ? kv::notAFileRefused(readFrom) : kStatusError;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 348) {
        ::close(fd);
        close();
        return st.st_size < 348 ? kStatusNotSupported : kStatusError;
    }
    std::uint8_t head[540] = {};
    const std::uint64_t size = std::uint64_t(st.st_size);
    const kv::ReadResult r = kv::preadFully(fd, head, std::int64_t(std::min<std::uint64_t>(size, 540)), 0);
    kvStatus status = r.error ? kStatusError : takeEitherHeader(*this, head, std::uint64_t(r.bytes));
    if (status == 0)
        status = checkFits(*this, size);
    if (status != 0) {
        ::close(fd);
        close();
        return status;
    }
    // A big-endian file's voxels are turned into this machine's order in
    // memory of their own; the file itself is never written.
    if (!bigEndian && voxelOffset % alignmentOf(bytesPerVoxel) == 0) {
        ::close(fd);
        // Private: pages written by an operation on the pixels stay in memory.
        if (const int e = mapping_.open(readFrom, INT64_MAX, true)) {
            close();
            return e == EMFILE ? errorf("Too many volumes are open at once.") : kStatusError;
        }
        data = mapping_.data();
        length = mapping_.size();
    } else {
        // The file's bytes in memory of their own, placed so that the voxels
        // start on their alignment.
        const std::uint64_t align = alignmentOf(bytesPerVoxel);
        const std::uint64_t pad = (align - voxelOffset % align) % align;
        if (size > std::uint64_t(SIZE_MAX) - pad) {
            ::close(fd);
            close();
            return kStatusError;
        }
        copyBytes_ = std::size_t(size + pad);
        void* m = ::mmap(nullptr, copyBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            copyBytes_ = 0;
            ::close(fd);
            close();
            return errorf("There is no memory for the %ld bytes of the NIfTI file.", std::int64_t(size));
        }
        copy_ = m;
        auto* bytes = static_cast<std::uint8_t*>(m) + pad;
        const kv::ReadResult all = kv::preadFully(fd, bytes, std::int64_t(size), 0);
        ::close(fd);
        if (all.error || std::uint64_t(all.bytes) != size) {
            close();
            return errorf("The NIfTI file changed while it was read.");
        }
        if (bigEndian)
            kv::swapBytes(bytes + voxelOffset, std::int64_t(announcedBytes), niftiComponentBytes(datatype));
        data = bytes;
        length = size;
        // The inflated copy is no longer needed: its bytes are in memory.
        if (!tempPath.empty())
            ::unlink(tempPath.c_str());
        tempPath.clear();
    }
    voxels = data + voxelOffset;
    return 0;
}
