#include "formats/nifti/NrrdVolume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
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

namespace {

// The header lines of a NRRD file up to its empty line, read from an open
// descriptor: the lines (carriage returns dropped), and where the data begin
// (0 when the text ends without an empty line). Headers are small: one that
// runs on beyond kMaxNrrdHeaderBytes is refused.
constexpr std::int64_t kMaxNrrdHeaderBytes = 16 << 20;

bool readHeaderLines(int fd, std::vector<std::string>& lines, std::int64_t& dataOffset)
{
    std::string text;
    std::vector<char> buf(1 << 16);
    std::size_t scanned = 0;
    dataOffset = 0;
    for (;;) {
        const kv::ReadResult r = kv::readFully(fd, buf.data(), std::int64_t(buf.size()));
        if (r.error)
            return false;
        text.append(buf.data(), std::size_t(r.bytes));
        // Lines complete so far.
        for (std::size_t nl; (nl = text.find('\n', scanned)) != std::string::npos; scanned = nl + 1) {
            std::string line = text.substr(scanned, nl - scanned);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() && !lines.empty()) {
                dataOffset = std::int64_t(nl + 1);
                return true;
            }
            lines.push_back(std::move(line));
        }
        if (r.bytes < std::int64_t(buf.size())) {
            if (scanned < text.size()) {
                std::string line = text.substr(scanned);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                lines.push_back(std::move(line));
            }
            return true;  // the text ended without an empty line
        }
        if (std::int64_t(text.size()) > kMaxNrrdHeaderBytes)
            return true;  // no empty line within any header's length
    }
}

// Passes over count lines from offset in the file: where the line after them
// begins, or -1 when the file ends first.
std::int64_t offsetAfterLines(int fd, std::int64_t offset, std::int64_t count)
{
    std::vector<char> buf(1 << 16);
    while (count > 0) {
        const kv::ReadResult r = kv::preadFully(fd, buf.data(), std::int64_t(buf.size()), offset);
        if (r.error || r.bytes == 0)
            return -1;
        std::int64_t i = 0;
        for (; i < r.bytes && count > 0; ++i)
            if (buf[std::size_t(i)] == '\n')
                --count;
        offset += i;
    }
    return offset;
}

std::string joined(const std::vector<std::int64_t>& v)
{
    std::string s;
    for (std::int64_t n : v)
        s += (s.empty() ? "" : " ") + std::to_string(n);
    return s;
}

} // namespace

std::unique_ptr<BioImageExternalFormat> openNrrdImage(const std::string& path, bool titleFromFile, kvStatus* status)
{
    kvStatus dummy = 0;
    kvStatus& st = status ? *status : dummy;
    st = kStatusError;
    // Not through a stream: a named pipe would wait for a writer for ever.
    const int headerFd = kv::openRegularFile(path, O_RDONLY);
    if (headerFd < 0) {
        if (errno == ENXIO || errno == EISDIR)
            st = kv::notAFileRefused(path);
        return nullptr;
    }
    std::vector<std::string> lines;
    std::int64_t dataOffset = 0;
    const bool headerRead = readHeaderLines(headerFd, lines, dataOffset);
    ::close(headerFd);
    if (!headerRead) {
        st = errorf("failed in file open.");
        return nullptr;
    }
    if (lines.empty() || lines[0].size() <= 3 || lines[0].compare(0, 4, "NRRD") != 0) {
        std::fputs("invalid NRRD file.\n", stderr);
        st = kStatusNotSupported;
        return nullptr;
    }
    std::int32_t pixelType = 0, dimension = 0;
    bool typeSeen = false, typeKnown = true, bigEndian = false;
    std::vector<std::int64_t> sizes;
    std::vector<double> directions, spacings;
    std::vector<std::string> units, kinds;
    std::string encoding, dataFile, typeName;
    std::int64_t lineSkip = 0, byteSkip = 0;
    std::string badSkip;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = trimWhitespace(line.substr(0, colon)), value = trimWhitespace(line.substr(colon + 1));
        if (key == "type") {
            typeSeen = true;
            typeName = value;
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
        } else if (key == "kinds") {
            std::istringstream k(value);
            for (std::string kind; k >> kind;)
                kinds.push_back(kind);
        } else if (key == "dimension") {
            dimension = std::atoi(value.c_str());
        } else if (key == "space units") {
            // Each unit is a quoted text; scanned by hand, as a regular expression
            // recurses once a character and a long value would overflow the stack.
            for (std::size_t open = value.find('"'); open != std::string::npos;) {
                const std::size_t close = value.find('"', open + 1);
                if (close == std::string::npos)
                    break;
                units.push_back(value.substr(open + 1, close - open - 1));
                open = value.find('"', close + 1);
            }
        } else if (key == "space directions") {
            directions = numbersOf(value);
        } else if (key == "spacings") {
            spacings = numbersOf(value);
        } else if (key == "data file" || key == "datafile") {
            dataFile = value;
        } else if (key == "line skip" || key == "lineskip" || key == "byte skip" || key == "byteskip") {
            const bool lineKey = key[0] == 'l';
            char* end = nullptr;
            errno = 0;
            const long long n = std::strtoll(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || errno != 0 || n < (lineKey ? 0 : -1))
                badSkip = kv::format("The NRRD header's \"%@: %@\" cannot be honoured.", lineKey ? "line skip" : "byte skip",
                                     value);
            else
                (lineKey ? lineSkip : byteSkip) = std::int64_t(n);
        }
    }
    st = kStatusNotSupported;
    // A volume of voxels or axes the program has no image for is told as such.
    if (typeSeen && !typeKnown) {
        st = errorf("The NRRD volume holds voxels of type \"%@\", which cannot be shown as an image: 8- and 16-bit, "
                    "32-bit integer and 32-bit float voxels can.",
                    typeName);
        return nullptr;
    }
    if (typeSeen && (dimension < 2 || dimension > 4)) {
        st = errorf("The NRRD volume has %d dimensions: volumes of 2 to 4 dimensions can be shown.", dimension);
        return nullptr;
    }
    if (!typeSeen)
        return nullptr;
    // Each axis has its size, and the image takes the axes as x, y, z and
    // time: a header that lacks sizes, or an axis of the voxels' components
    // (a colour or a vector), would be opened as a volume of another shape.
    if (std::int64_t(sizes.size()) != dimension) {
        st = errorf("The NRRD header gives %ld sizes (%@) for its %d dimensions.", std::int64_t(sizes.size()),
                    joined(sizes), dimension);
        return nullptr;
    }
    for (std::size_t a = 0; a < kinds.size() && a < sizes.size(); ++a) {
        const std::string& k = kinds[a];
        if (sizes[a] == 1 || k == "domain" || k == "space" || k == "time" || k == "???" || k == "none")
            continue;
        std::string all;
        for (const std::string& each : kinds)
            all += (all.empty() ? "" : " ") + each;
        st = errorf("The NRRD volume's axis %d holds components of kind \"%@\" (kinds: %@), which cannot be shown "
                    "as an image: only axes of space and time can.",
                    int(a + 1), k, all);
        return nullptr;
    }
    if (!badSkip.empty()) {
        st = storePendingText(badSkip);
        return nullptr;
    }
    const std::int64_t width = sizes[0], height = sizes[1];
    const std::int64_t planes = dimension >= 3 && sizes.size() >= 3 ? sizes[2] : 1;
    // A fourth axis holds the frames, as the reshape writes a time series.
    const std::int64_t frames = dimension >= 4 && sizes.size() >= 4 ? sizes[3] : 1;
    const int bpp = bytesPerPixelOfType(pixelType);
    const std::optional<std::int64_t> bytes = vendorfile::product({width, height, planes, frames, bpp});
    if (width < 1 || height < 1 || planes < 1 || frames < 1) {
        st = errorf("The NRRD sizes (%@) give no voxels.", joined(sizes));
        return nullptr;
    }
    if (!bytes || width > INT32_MAX || height > INT32_MAX || planes > INT32_MAX || frames > INT32_MAX) {
        st = errorf("The NRRD sizes (%@) are larger than a volume the program can hold.", joined(sizes));
        return nullptr;
    }
    const bool gzip = encoding == "gzip" || encoding == "gz";
    if (encoding != "raw" && !gzip) {
        st = errorf("The NRRD encoding \"%@\" is not supported: only raw and gzip data can be read.", encoding);
        return nullptr;
    }
    if (byteSkip < 0 && gzip) {
        st = errorf("The NRRD header's \"byte skip: -1\" is only possible with raw data.");
        return nullptr;
    }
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
        st = errorf("The NRRD header ends without the empty line that comes before its data, and names no data "
                    "file.");
        return nullptr;
    }
    const int fd = kv::openRegularFile(dataPath, O_RDONLY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        st = errorf("failed in file open.");
        return nullptr;
    }
    // "line skip" passes over lines of the data file first, then "byte skip"
    // over bytes: of the file for raw data (-1: the data are the file's last
    // bytes), of the inflated stream for gzip data.
    if (lineSkip > 0) {
        dataOffset = offsetAfterLines(fd, dataOffset, lineSkip);
        if (dataOffset < 0) {
            ::close(fd);
            st = errorf("The NRRD data end within the %ld lines that \"line skip\" passes over.", lineSkip);
            return nullptr;
        }
    }
    std::int64_t inflatedSkip = 0;
    if (!gzip && byteSkip == -1)
        dataOffset = std::max<std::int64_t>(dataOffset, std::int64_t(info.st_size) - *bytes);
    else if (!gzip)
        dataOffset = byteSkip > INT64_MAX - dataOffset ? INT64_MAX : dataOffset + byteSkip;
    else
        inflatedSkip = byteSkip;
    const std::int64_t stored = std::int64_t(info.st_size) - dataOffset;
    // Deflate makes at most about 1032 bytes of one: more asked of fewer bytes is a lie.
    if (stored < 0 || (!gzip && *bytes > stored)) {
        ::close(fd);
        st = errorf("The NRRD data are cut short: the header announces %ld bytes of voxels, but the file holds %ld "
                    "bytes where they begin.",
                    *bytes, std::max<std::int64_t>(stored, 0));
        return nullptr;
    }
    if (gzip && (*bytes + inflatedSkip) / 1032 > stored + 64) {
        ::close(fd);
        st = errorf("The NRRD header announces %ld bytes of voxels, more than its %ld bytes of gzip data can hold.",
                    *bytes, stored);
        return nullptr;
    }
    auto image = std::make_unique<BioImageExternalFormat>(pixelType);
    image->setFilePath(path);
    image->loadParamFile(nullptr, -1);
    const std::string title = kv::lastPathComponent(path);
    const BioImage::Loader load = [&](BioImage& im) -> int {
        const std::int64_t planeBytes = width * height * bpp;
        gzFile gz = nullptr;
        if (gzip) {
            if (::lseek(fd, off_t(dataOffset), SEEK_SET) < 0)
                return int(errorf("failed in file open."));
            const int zfd = ::dup(fd);
            gz = zfd >= 0 ? gzdopen(zfd, "rb") : nullptr;
            if (!gz) {
                if (zfd >= 0)
                    ::close(zfd);
                return int(errorf("failed in zlib initialization."));
            }
            gzbuffer(gz, 1u << 20);  // the compressed bytes in large reads, not 8 KiB ones
            std::vector<std::uint8_t> skip(std::size_t(std::min<std::int64_t>(inflatedSkip, 1 << 20)));
            for (std::int64_t left = inflatedSkip; left > 0;) {
                const int n = gzread(gz, skip.data(), unsigned(std::min<std::int64_t>(left, std::int64_t(skip.size()))));
                if (n <= 0) {
                    gzclose(gz);
                    return int(errorf("failed in gzip data"));
                }
                left -= n;
            }
        }
        // Plane by plane in file order: x, then y, then z, then the frames.
        int result = 0;
        std::int64_t at = dataOffset;
        for (std::int64_t f = 0; f < frames && result == 0; ++f)
            for (std::int64_t z = 0; z < planes && result == 0; ++z) {
                auto* dst = static_cast<std::uint8_t*>(im.frameData(f, 0, 0, z));
                if (!dst) {
                    result = int(kStatusError);
                    break;
                }
                if (!gzip) {
                    const kv::ReadResult r = kv::preadFully(fd, dst, planeBytes, at);
                    if (r.error || r.bytes < planeBytes)
                        result = int(errorf("The NRRD data are cut short: the file ended while it was read."));
                    at += planeBytes;
                } else {
                    std::int64_t done = 0;
                    while (done < planeBytes) {
                        const std::int64_t piece = std::min<std::int64_t>(planeBytes - done, INT_MAX);
                        const int n = gzread(gz, dst + done, unsigned(piece));
                        if (n <= 0)
                            break;
                        done += n;
                    }
                    if (done < planeBytes)
                        result = int(errorf("failed in gzip data"));
                }
                if (result == 0 && bigEndian && bpp > 1)
                    kv::swapBytes(dst, planeBytes, bpp);
            }
        if (gz)
            gzclose(gz);
        return result;
    };
    const int setup = image->setupFormat({1, 1}, std::uint32_t(pixelType), std::int32_t(width), std::int32_t(height), 1,
                                         frames, std::int32_t(planes), load, titleFromFile ? &title : nullptr);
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

kvStatus checkNrrdDataFile(const std::string& path)
{
    const int fd = kv::openRegularFile(path, O_RDONLY);
    if (fd < 0)
        return errno == ENXIO || errno == EISDIR ? kvStatus(kv::notAFileRefused(path)) : errorf("failed in file open.");
    std::vector<std::string> lines;
    std::int64_t dataOffset = 0;
    const bool read = readHeaderLines(fd, lines, dataOffset);
    ::close(fd);
    if (!read)
        return errorf("failed in file open.");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t colon = line.find(':');
        if (line.empty() || line[0] == '#' || colon == std::string::npos)
            continue;
        const std::string key = trimWhitespace(line.substr(0, colon)), value = trimWhitespace(line.substr(colon + 1));
        if (key != "data file" && key != "datafile")
            continue;
        // "LIST" and "name%03d.raw 1 10 1" name several files, read from
        // wherever their names lead: not handed on.
        if (value == "LIST" || value.find_first_of(" \t") != std::string::npos)
            return errorf("The NRRD header names several data files (\"data file: %@\"), which cannot be converted.",
                          value);
        if (kv::sideFilePath(path, value).empty())
            return kv::sideFileRefused(path, value);
    }
    return 0;
}
