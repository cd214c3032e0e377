#include "formats/nifti/NiftiVolumeFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/vendor/vendorFile.h"
#include "platform/byteOrder.h"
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

// The sizes, the first voxel and the check that the voxels lie inside the file.
kvStatus finish(NiftiVolumeFile& f, std::int32_t datatype, std::int32_t bitpix, const std::int64_t dim[6],
                const double pixdim[5], unsigned units, std::int32_t intent, double voxOffset, std::uint64_t length)
{
    const int bytes = niftiBytesPerVoxel(datatype);
    if (bytes < 0)
        return kStatusNotSupported;
    for (int i = 1; i <= 5; ++i)
        if (dim[i] < 0 || dim[i] > INT32_MAX)
            return kStatusNotSupported;
    f.datatype = datatype;
    f.bitpix = bitpix;
    f.bytesPerVoxel = std::uint8_t(bytes);
    for (int i = 0; i < 4; ++i)
        f.dims[i] = std::int32_t(dim[i + 1]);
    if (f.dims[3] == 0)
        f.dims[3] = 1;  // 3-D files often leave dim[4] at 0
    f.dim5 = std::int32_t(dim[5]);
    const double s = spatialFactor(units);
    f.voxelXY[0] = pixdim[1] * s;
    f.voxelXY[1] = pixdim[2] * s;
    f.voxelZ = pixdim[3] * s;
    f.timeStepMs = timeStepOf(units, pixdim[4]);
    f.intentCode = intent;
    if (!(voxOffset >= 0) || voxOffset > double(INT64_MAX))
        return kStatusNotSupported;
    f.voxelOffset = std::max<std::uint64_t>(std::uint64_t(voxOffset), 352);
    // Every voxel takes at least a byte of the file here (bit data included), so
    // no size can run beyond what the file holds, and an empty plane is no volume.
    const std::optional<std::int64_t> n =
        vendorfile::product({f.dims[0], f.dims[1], std::max(1, f.dims[2]), f.dims[3], std::max(1, bytes)});
    if (f.dims[0] < 1 || f.dims[1] < 1 || !n || f.voxelOffset > length || std::uint64_t(*n) > length - f.voxelOffset)
        return kStatusNotSupported;  // the header announces more than the file holds
    f.voxels = f.data + f.voxelOffset;
    return 0;
}

// Inflates a gzip file into a new file of the user's temporary folder: its
// path, or empty when the stream is damaged or cut (nothing stays behind).
std::string inflateToTemporary(const std::string& path)
{
    std::string out;
    const int fd = kv::createUniqueTemporaryFile("nifti", ".nii", &out);
    if (fd < 0)
        return {};
    gzFile gz = gzopen(path.c_str(), "rb");
    bool ok = gz != nullptr;
    if (gz) {
        gzbuffer(gz, 1u << 20);
        std::vector<std::uint8_t> buf(1u << 22);
        for (;;) {
            const int n = gzread(gz, buf.data(), unsigned(buf.size()));
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            for (int done = 0; done < n;) {
                const ssize_t w = ::write(fd, buf.data() + done, std::size_t(n - done));
                if (w <= 0) {
                    ok = false;
                    break;
                }
                done += int(w);
            }
            if (!ok)
                break;
        }
        // A cut stream reads to its end without an error from gzread; gzerror tells.
        int err = Z_OK;
        gzerror(gz, &err);
        if (err != Z_OK && err != Z_STREAM_END)
            ok = false;
        if (gzclose(gz) != Z_OK)
            ok = false;
    }
    ::close(fd);
    if (!ok) {
        ::unlink(out.c_str());
        return {};
    }
    return out;
}

} // namespace

std::uint64_t NiftiVolumeFile::voxelBytes() const
{
    return std::uint64_t(dims[0]) * std::uint64_t(dims[1]) * std::uint64_t(std::max(1, dims[2])) *
           std::uint64_t(dims[3]) * bytesPerVoxel;
}

kvStatus parseNifti1Header(NiftiVolumeFile& f, const std::uint8_t* b, std::uint64_t length)
{
    if (length < 348 || !magicIsNifti(b + 344))
        return kStatusNotSupported;
    std::int64_t dim[6];
    for (int i = 0; i < 6; ++i)
        dim[i] = std::int16_t(kv::loadLE16(b + 40 + 2 * i));
    double pixdim[5];
    for (int i = 0; i < 5; ++i)
        pixdim[i] = std::bit_cast<float>(kv::loadLE32(b + 76 + 4 * i));
    return finish(f, std::int16_t(kv::loadLE16(b + 70)), std::int16_t(kv::loadLE16(b + 72)), dim, pixdim, b[123],
                  std::int16_t(kv::loadLE16(b + 68)), std::bit_cast<float>(kv::loadLE32(b + 108)), length);
}

kvStatus parseNifti2Header(NiftiVolumeFile& f, const std::uint8_t* b, std::uint64_t length)
{
    if (length < 540 || !magicIsNifti(b + 4))
        return kStatusNotSupported;
    std::int64_t dim[6];
    for (int i = 0; i < 6; ++i)
        dim[i] = std::int64_t(kv::loadLE64(b + 16 + 8 * i));
    double pixdim[5];
    for (int i = 0; i < 5; ++i)
        pixdim[i] = std::bit_cast<double>(kv::loadLE64(b + 104 + 8 * i));
    const auto offset = std::int64_t(kv::loadLE64(b + 168));
    return finish(f, std::int16_t(kv::loadLE16(b + 12)), std::int16_t(kv::loadLE16(b + 14)), dim, pixdim,
                  kv::loadLE32(b + 500), std::int32_t(kv::loadLE32(b + 504)), double(offset), length);
}

void NiftiVolumeFile::close()
{
    if (data)
        ::munmap(const_cast<std::uint8_t*>(data), std::size_t(length));
    data = nullptr;
    voxels = nullptr;
    length = 0;
    if (!tempPath.empty())
        ::unlink(tempPath.c_str());
    tempPath.clear();
}

kvStatus NiftiVolumeFile::open(const std::string& path)
{
    close();
    if (path.empty())
        return kStatusError;
    std::string readFrom = path;
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
        tempPath = inflateToTemporary(path);
        if (tempPath.empty())
            return kStatusNotSupported;  // damaged or cut: nothing is left behind
        readFrom = tempPath;
    }
    const int fd = ::open(readFrom.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kStatusError;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kStatusError;
    }
    if (st.st_size < 348) {
        ::close(fd);
        return kStatusNotSupported;
    }
    // Private: pages written by an operation on the pixels stay in memory.
    void* m = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED)
        return kStatusError;
    data = static_cast<const std::uint8_t*>(m);
    length = std::uint64_t(st.st_size);
    const std::uint32_t size = kv::loadLE32(data);
    kvStatus status = size == 540 ? parseNifti2Header(*this, data, length)
                      : size == 348 ? parseNifti1Header(*this, data, length)
                                    : kStatusNotSupported;
    if (status != 0)
        close();
    return status;
}
