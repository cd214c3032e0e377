#include "formats/nifti/NrrdVolume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "foundation/fileT.h"
#include "formats/nifti/VolumeFileWriter.h"
#include "formats/vendor/vendorFile.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/format.h"
#include "platform/url.h"

namespace {

template <class T>
const char* nrrdTypeName();
template <>
const char* nrrdTypeName<float>() { return "float"; }
template <>
const char* nrrdTypeName<std::uint16_t>() { return "unsigned short"; }
template <>
const char* nrrdTypeName<std::uint8_t>() { return "unsigned char"; }
template <>
const char* nrrdTypeName<std::int8_t>() { return "signed char"; }
template <>
const char* nrrdTypeName<std::int16_t>() { return "short"; }
template <>
const char* nrrdTypeName<std::int32_t>() { return "int"; }

std::string trimWhitespace(const std::string& s)
{
    const char* ws = " \t\n\r";
    const std::size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::int32_t pixelTypeOfNrrdType(const std::string& t)
{
    static const std::pair<const char*, std::int32_t> names[] = {
        {"unsigned char", kPixelU8},  {"uchar", kPixelU8},           {"uint8", kPixelU8},
        {"uint8_t", kPixelU8},        {"signed char", kPixelS8},     {"int8", kPixelS8},
        {"int8_t", kPixelS8},         {"unsigned short", kPixelU16}, {"ushort", kPixelU16},
        {"uint16", kPixelU16},        {"uint16_t", kPixelU16},       {"short", kPixelS16},
        {"signed short", kPixelS16},  {"short int", kPixelS16},      {"signed short int", kPixelS16},
        {"int16", kPixelS16},         {"int16_t", kPixelS16},        {"int", kPixelS32},
        {"signed int", kPixelS32},    {"int32", kPixelS32},          {"int32_t", kPixelS32},
        {"uint", kPixelS32},          {"uint32", kPixelS32},         {"uint32_t", kPixelS32},
        {"unsigned int", kPixelS32},  {"float", kPixelFloat},
    };
    for (const auto& [name, type] : names)
        if (t == name)
            return type;
    return 0;
}

// Numbers of a value, parentheses and commas read as blanks, up to the first that is no number.
std::vector<double> numbersOf(std::string v)
{
    for (char& c : v)
        if (c == '(' || c == ')' || c == ',')
            c = ' ';
    std::istringstream in(v);
    std::vector<double> out;
    double x;
    while (in >> x)
        out.push_back(x);
    return out;
}

} // namespace

template <class T>
std::string nrrdHeader(const std::int32_t sizes[4], const char* encoding, double fourthSpacing,
                       const double spacingXYZ[3])
{
    const int dimension = sizes[3] > 1 ? 4 : sizes[2] >= 2 ? 3 : 2;
    std::string s = "NRRD0004\ntype: ";
    s += nrrdTypeName<T>();
    s += "\ndimension: " + std::to_string(dimension) + "\n";
    std::string sz, sp;
    const double spacing[4] = {spacingXYZ[0], spacingXYZ[1], spacingXYZ[2], fourthSpacing};
    for (int i = 0; i < dimension; ++i) {
        sz += " " + std::to_string(sizes[i]);
        char b[64];
        std::snprintf(b, sizeof b, " %f", spacing[i]);
        sp += b;
    }
    s += "sizes:" + sz + "\nspacings:" + sp + "\nendian: little\nencoding: " + encoding + "\n\n";
    return s;
}
template std::string nrrdHeader<float>(const std::int32_t[4], const char*, double, const double[3]);
template std::string nrrdHeader<std::uint16_t>(const std::int32_t[4], const char*, double, const double[3]);
template std::string nrrdHeader<std::uint8_t>(const std::int32_t[4], const char*, double, const double[3]);
template std::string nrrdHeader<std::int8_t>(const std::int32_t[4], const char*, double, const double[3]);
template std::string nrrdHeader<std::int16_t>(const std::int32_t[4], const char*, double, const double[3]);
template std::string nrrdHeader<std::int32_t>(const std::int32_t[4], const char*, double, const double[3]);

kvStatus writeNrrdFile(const std::string& path, const std::string& header, const void* voxels, std::int64_t bytes,
                       bool gzip)
{
    return writeVolumeFile(path, header, gzip, [&](const VolumeSink& sink) { return sink(bytes, voxels); });
}

std::unique_ptr<BioImageExternalFormat> openNrrdImage(const std::string& path, bool titleFromFile, kvStatus* status)
{
    kvStatus dummy = 0;
    kvStatus& st = status ? *status : dummy;
    st = kStatusError;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::string line;
    if (!std::getline(in, line) || line.size() <= 3 || line.compare(0, 4, "NRRD") != 0) {
        std::fputs("invalid NRRD file.\n", stderr);
        st = kStatusNotSupported;
        return nullptr;
    }
    std::int32_t pixelType = 0, dimension = 0;
    bool typeSeen = false, typeKnown = true, bigEndian = false;
    std::vector<std::int64_t> sizes;
    std::vector<double> directions, spacings;
    std::vector<std::string> units;
    std::string encoding, dataFile;
    std::int64_t dataOffset = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            dataOffset = std::int64_t(in.tellg());
            break;
        }
        if (line[0] == '#')
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = trimWhitespace(line.substr(0, colon)), value = trimWhitespace(line.substr(colon + 1));
        if (key == "type") {
            typeSeen = true;
            if (const std::int32_t t = pixelTypeOfNrrdType(value))
                pixelType = t;
            else
                typeKnown = false;
        } else if (key == "encoding") {
            encoding = value;
        } else if (key == "endian") {
            bigEndian = value == "big";
        } else if (key == "sizes") {
            std::istringstream s(value);
            std::int64_t n;
            while (s >> n)
                sizes.push_back(n);
        } else if (key == "dimension") {
            dimension = std::atoi(value.c_str());
        } else if (key == "space units") {
            static const std::regex quoted("\"([^\"]*)\"");
            for (std::sregex_iterator i(value.begin(), value.end(), quoted), e; i != e; ++i)
                units.push_back((*i)[1]);
        } else if (key == "space directions") {
            directions = numbersOf(value);
        } else if (key == "spacings") {
            spacings = numbersOf(value);
        } else if (key == "data file" || key == "datafile") {
            dataFile = value;
        }
    }
    st = kStatusNotSupported;
    if (!typeSeen || !typeKnown || dimension < 2 || dimension > 4 || sizes.size() < 2)
        return nullptr;
    st = kStatusError;
    const std::int64_t width = sizes[0], height = sizes[1];
    const std::int64_t planes = dimension >= 3 && sizes.size() >= 3 ? sizes[2] : 1;
    const int bpp = bytesPerPixelOfType(pixelType);
    const std::optional<std::int64_t> bytes = vendorfile::product({width, height, planes, bpp});
    if (!bytes || width < 1 || height < 1 || planes < 1 || width > INT32_MAX || height > INT32_MAX ||
        planes > INT32_MAX)
        return nullptr;
    const bool gzip = encoding == "gzip" || encoding == "gz";
    if (encoding != "raw" && !gzip)
        return nullptr;
    // Where the voxels are: a detached header's data file (a regular file of its
    // folder), else after the header's empty line. A header without either has none.
    std::string dataPath = path;
    if (!dataFile.empty()) {
        dataPath = kv::sideFilePath(path, dataFile);
        if (dataPath.empty()) {
            st = kv::sideFileRefused(path, dataFile);
            return nullptr;
        }
        dataOffset = 0;
    } else if (dataOffset <= 0) {
        return nullptr;
    }
    const int fd = ::open(dataPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        st = errorf("failed in file open.");
        return nullptr;
    }
    const std::int64_t stored = std::int64_t(info.st_size) - dataOffset;
    // Deflate makes at most about 1032 bytes of one: more asked of fewer bytes is a lie.
    if (stored < 0 || (!gzip && *bytes > stored) || (gzip && *bytes / 1032 > stored + 64)) {
        ::close(fd);
        return nullptr;
    }
    auto image = std::make_unique<BioImageExternalFormat>(pixelType);
    image->setFilePath(path);
    image->loadParamFile(nullptr, -1);
    const std::string title = kv::lastPathComponent(path);
    const BioImage::Loader load = [&](BioImage& im) -> int {
        auto* dst = static_cast<std::uint8_t*>(im.frameData(0, 0, 0, 0));
        if (!dst)
            return int(kStatusError);
        if (!gzip) {
            std::int64_t done = 0;
            while (done < *bytes) {
                const ssize_t n = ::pread(fd, dst + done, std::size_t(*bytes - done), off_t(dataOffset + done));
                if (n <= 0)
                    return int(kStatusError);  // short: the file ended early
                done += n;
            }
        } else {
            if (::lseek(fd, off_t(dataOffset), SEEK_SET) < 0)
                return int(errorf("failed in file open."));
            const int zfd = ::dup(fd);
            gzFile gz = zfd >= 0 ? gzdopen(zfd, "rb") : nullptr;
            if (!gz) {
                if (zfd >= 0)
                    ::close(zfd);
                return int(errorf("failed in zlib initialization."));
            }
            gzbuffer(gz, 1u << 20);  // the compressed bytes in large reads, not 8 KiB ones
            std::int64_t done = 0;
            while (done < *bytes) {
                const std::int64_t piece = std::min<std::int64_t>(*bytes - done, INT_MAX);
                const int n = gzread(gz, dst + done, unsigned(piece));
                if (n <= 0)
                    break;
                done += n;
            }
            gzclose(gz);
            if (done < *bytes)
                return int(errorf("failed in gzip data"));
        }
        if (bigEndian && bpp > 1)
            kv::swapBytes(dst, *bytes, bpp);
        return 0;
    };
    const int setup = image->setupFormat({1, 1}, std::uint32_t(pixelType), std::int32_t(width), std::int32_t(height), 1,
                                         1, std::int32_t(planes), load, titleFromFile ? &title : nullptr);
    ::close(fd);
    if (setup != 0) {
        st = setup;
        return nullptr;
    }
    // Voxel sizes: micrometres, unless the units say millimetres.
    double px = -1, pz = -1;
    if (dimension == 2) {
        if (directions.size() >= 6)
            px = directions[0];
        else if (spacings.size() >= 2)
            px = spacings[1];
        if (units.size() >= 2 && units[0] == "mm")
            px *= 1000;
    } else {
        if (directions.size() >= 9)
            px = directions[0], pz = directions[8];
        else if (spacings.size() >= 3)
            px = spacings[0], pz = spacings[2];
        if (units.size() >= 3) {
            if (units[0] == "mm")
                px *= 1000;
            if (units[2] == "mm")
                pz *= 1000;
        }
    }
    // Sizes a float cannot hold count as unknown.
    if (px > 0 && px <= 3.0e38)
        image->scaleBar.pixelSizeUm = float(px);
    if (pz > 0 && pz <= 3.0e38)
        image->zStepUm = float(pz);
    image->formatText = "NRRD";
    // A volume carries no frame time: a frame lasts one time unit, as a NIfTI
    // volume without a time step does (not its height in lines).
    image->lineScanLines = 1;
    st = 0;
    return image;
}
