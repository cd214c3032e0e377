/*
 * Loads an Olympus FV1000 data set, either an .oib compound file or a text file with a folder of
 * side files beside it, into one image. The listed files are first sorted into records by the
 * numbers in their names, then a reference image is taken, then a walk over time, z and channel
 * finds the record of each plane. The first plane that can be used shapes the image, and later
 * ones must match it. Planes in one memory block are only queued by the walk and decoded in
 * parallel after it. Failures of single files are gathered in loadProblems and do not end the
 * load.
 */
#include "formats/olympus/fv1000Loader.h"

#include <algorithm>
#include <array>
#include <map>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include "formats/BioImageTiff.h"
#include "foundation/log.h"
#include "image/lut/ColorLut.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/fileIO.h"
#include "platform/status.h"

namespace {

// Whether the planes lie one after the other in one block in memory, so that
// a plane's place stays where it is while the image is being filled.
bool planesInOneBlock(OlympusFV1000file& image, std::int64_t planeBytes, std::int64_t planes)
{
    auto* first = static_cast<unsigned char*>(image.frameData(0, 0, 0, 0));
    const std::int64_t bytes = planeBytes * planes;
    // These tests come before the last plane is asked for, since planes kept on disk or a buffer
    // smaller than all planes cannot form one block.
    if (!first || planes < 1 || image.framesOnDisk || image.dataByteSize() < std::uint64_t(bytes))
        return false;
    const auto* last = static_cast<unsigned char*>(
        image.frameData(image.frameCount() - 1, image.wavelengthCount - 1, 0, image.planeCount - 1));
    // Ten planes of 1000 bytes form one block only if the last starts 9000 bytes after the first.
    return last == first + bytes - planeBytes;
}

// A plane stream of an .oib as the TIFF reader's bytes, read where it lies in
// the file, so that its strips go straight into the planes. Its first bytes,
// where the header and the directory lie, are read once and kept.
class PlaneStreamBytes final : public kv_tiff::PositionedBytes {
public:
    // The stream is not owned and must outlive this object. Without a stream the size stays 0, and
    // readAt then returns before it touches the pointer.
    explicit PlaneStreamBytes(const CompoundFileStream* stream) : stream_(stream)
    {
        if (!stream)
            return;
        size_ = std::int64_t(stream->readableSize());
        head_.resize(std::size_t(std::min<std::int64_t>(size_, kHead)));
        // The second resize cuts the buffer to the bytes really read, so that a short read leaves
        // no unread bytes to be served from it.
        head_.resize(std::size_t(stream->read(0, head_.data(), head_.size())));
    }
    std::int64_t size() const override { return size_; }
    std::int64_t readAt(std::int64_t offset, std::int64_t n, void* destination) const override
    {
        if (offset < 0 || n <= 0 || offset >= size_)
            return 0;
        // A request past the end is shortened: 200 bytes at offset 4900 of a 5000-byte stream give
        // 100.
        n = std::min(n, size_ - offset);
        // Only a request that lies wholly in the kept head is served from it; one that crosses its
        // end is read from the stream in full.
        if (offset + n <= std::int64_t(head_.size())) {
            std::memcpy(destination, head_.data() + offset, std::size_t(n));
            return n;
        }
        return std::int64_t(stream_->read(std::uint64_t(offset), static_cast<std::uint8_t*>(destination),
                                          std::uint64_t(n)));
    }

private:
    static constexpr std::int64_t kHead = 4096;
    const CompoundFileStream* stream_ = nullptr;
    std::int64_t size_ = 0;
    std::vector<std::uint8_t> head_;
};

} // namespace

vec2<std::int32_t> fv1000RegistrationOffset(const SeqImageOffline::RefImage& reference)
{
    const vec2<std::int32_t> s = reference.referenceScale, o = reference.referenceOrigin;
    // A scale of 0 on either axis means there is nothing to compute with, so the offset already in
    // the reference is used.
    if (s.x == 0 || s.y == 0)
        return reference.registrationOffset;
    const rectT<int> sub = reference.subRect(0);
    // Computes in 64 bits and clamps to 32: scale 2, binning 1, size 512 and origin 100 give 2 x
    // (512 - 100) = 824. The callers pass the absolute size, because a sub-rectangle's extent can
    // be negative.
    auto axis = [](std::int64_t scale, std::int64_t bin, std::int64_t size, std::int64_t origin) {
        return std::int32_t(std::clamp<std::int64_t>(scale * (bin * size - origin), INT32_MIN, INT32_MAX));
    };
    return {axis(s.x, reference.binning.x, std::abs(sub.s.x), o.x), axis(s.y, reference.binning.y, std::abs(sub.s.y), o.y)};
}

BioImage::Loader fv1000FillReferenceImage(BioImageTiffBase& image)
{
    // The loader holds the image by reference and reads from its open TIFF, so it must run before
    // that reader is closed or moved on to another plane.
    return [&image](BioImage& reference) -> int {
        return int(image.tiff.readStrips(0, reference.frameData(0, 0, 0, 0), nullptr, nullptr));
    };
}

std::function<void()> fv1000RedrawBlock(BioImage& image)
{
    // Keeps only a reference: the function must not be called once the image is gone.
    return [&image] { image.setNeedsDisplayInRect(nullptr); };
}

// ---- names, lines and side files

namespace {

bool startsWith(const std::string& s, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    // An empty prefix matches nothing here, while an empty suffix in endsWith matches every
    // string.
    return n != 0 && s.size() >= n && s.compare(0, n, prefix) == 0;
}

bool endsWith(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string lower(std::string s)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 may have.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

std::string keyBeforeEquals(const std::string& line)
{
    // In an .oib index line the part before the equals sign is the name of the stream in the
    // compound file. A line without the sign gives an empty key.
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

int startsWithEither(const std::string& line, const char* first, const char* second)
{
    // The first prefix wins when both fit, and 0 lets callers use the result as a plain condition.
    if (startsWith(line, first))
        return 1;
    if (startsWith(line, second))
        return 2;
    return 0;
}

std::vector<std::string> fv1000Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of line ends counts as one separator, so CR, LF and CRLF files read alike and
        // blank lines never appear in the result. Callers that look at the following entry thus
        // get the next line with text.
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n'))
            ++i;
        const std::size_t from = i;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n')
            ++i;
        if (i > from)
            lines.push_back(text.substr(from, i - from));
    }
    return lines;
}

// Reads the numbers out of a plane name such as "s_C002Z003T010.tif", which gives C = 2, Z = 3, T
// = 10 and leaves L and R at 0. A value of 0 means that the name does not give that axis.
void EachFile::parseName(const std::string& name)
{
    C = Z = L = T = R = 0;
    const std::size_t n = name.size();
    // Counted from the end, "-R001.tif" has nine characters, so the digits start at n - 7. The
    // length test keeps the unsigned subtraction from wrapping.
    if (n >= 9 && name[n - 9] == '-' && name[n - 8] == 'R')
        R = std::atoi(name.c_str() + n - 7);
    if (n < 5)
        return;
    // The search starts just before a four-character extension and goes backwards, so the last
    // underscore ahead of it opens the axis fields.
    const std::size_t under = name.rfind('_', n - 5);
    if (under == std::string::npos)
        return;
    // Each field is a letter and three digits, hence the step of 4. The loop ends where no number
    // follows the character, as at ".tif" or "-R001".
    for (std::size_t at = under + 1; at < n; at += 4) {
        char letter = 0;
        int value = 0;
        if (std::sscanf(name.c_str() + at, "%c%d", &letter, &value) != 2)
            break;
        switch (letter) {
        case 'C': C = value; break;
        case 'Z': Z = value; break;
        case 'L': L = value; break;
        case 'T': T = value; break;
        default: break;
        }
    }
}

EachFile::EachFile(const std::string& nameOrLine, const std::string* filePath, PoleNode* root)
{
    // A path is reduced to its file name first, so that underscores and letters in folder names
    // are not taken for axis fields.
    parseName(filePath ? std::filesystem::path(*filePath).filename().string() : nameOrLine);
    if (!hasAxis())
        return;
    // The record keeps the address of the path, not a copy, so that string must stay where it is
    // for as long as the record is used. For an .oib the node may come out null when no stream has
    // the key.
    if (filePath)
        path = filePath;
    else if (root)
        node = root->findByName(keyBeforeEquals(nameOrLine));
}

int parseFV1000Metadata(OlympusFV1000file& image, const std::string& text)
{
    char axis = 0;
    double start = 0, end = 0;
    std::int32_t maxSize = 0, interval = 0;
    std::string unit, settings;
    // Turns the values gathered for one axis into image settings, then clears them all, so that
    // nothing of one axis is left when the next is read.
    auto apply = [&] {
        // A time axis given in milliseconds with a positive interval marks a line scan; the
        // interval then becomes the total line count, which later also sets the frame times.
        if (axis == 'T' && interval > 0 && unit == "ms") {
            image.lineMode = 1;
            image.setTotalLineCount(interval);
        } else if (axis == 'Z' && unit == "nm" && interval > 0) {
            // The z interval is in nanometres: 500 gives a step of 0.5 um.
            image.zStepUm = float(interval / 1000.0);
        } else if (axis == 'X' && maxSize > 0 && unit == "um") {
            // The pixel size is the scanned length over the pixel count: 0 to 256 um over 512
            // pixels gives 0.5 um. The absolute value covers an axis whose end lies before its
            // start.
            image.scaleBar.pixelSizeUm = float(std::fabs(end - start) / maxSize);
        }
        axis = 0;
        start = end = 0;
        maxSize = interval = 0;
        unit.clear();
    };
    static const char* const settingKeys[] = {"Integration", "Transmissivity", "LaserWavelength", "ScanDirection",
                                              "ScanMode", "SequentialMode", "ZoomValue", "AnalogPMT", "BF ",
                                              "CH Name", "Confocal=", "CountingPMT", "Emission", "Excitation"};
    for (const std::string& line : fv1000Lines(text)) {
        if (startsWithEither(line, "ImageCaptureDate=", "ImageCaputreDate=")) {
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
            // Both spellings of the key have 17 characters with the equals sign, so one offset
            // serves either.
            std::sscanf(line.c_str() + 17, "'%d-%d-%d %d:%d:%d'", &y, &mo, &d, &h, &mi, &sec);
            std::tm tm{};
            // std::tm counts years from 1900 and months from 0. With tm_isdst at 0, mktime takes
            // the time as local standard time.
            tm.tm_year = y - 1900;
            tm.tm_mon = mo - 1;
            tm.tm_mday = d;
            tm.tm_hour = h;
            tm.tm_min = mi;
            tm.tm_sec = sec;
            tm.tm_isdst = 0;
            image.exp_time = std::int32_t(std::mktime(&tm));
            image.exp_time_subsec = 0;
        } else if (startsWithEither(line, "ImageCaptureDate+MilliSec=", "ImageCaputreDate+MilliSec=")) {
            // Scales milliseconds to a fraction of 65535, so 500 becomes 32767. The offset 26 is
            // the length of the key in both spellings.
            image.exp_time_subsec = std::uint16_t(std::atoi(line.c_str() + 26) * 65535 / 1000);
        } else if (startsWith(line, "[Axis ") && line.size() >= 26 && endsWith(line, "Parameters Common]")) {
            // A new heading closes the axis before it. At the first heading no axis code has been
            // read yet, so the call only resets. "[Axis 0 Parameters Common]" has just the 26
            // characters that the test asks for.
            apply();
        } else if (startsWith(line, "AxisCode=\"")) {
            axis = line.size() > 10 ? line[10] : 0;
        } else if (startsWith(line, "EndPosition=")) {
            end = std::atof(line.c_str() + 12);
        } else if (startsWith(line, "StartPosition=")) {
            start = std::atof(line.c_str() + 14);
        } else if (startsWith(line, "MaxSize=")) {
            maxSize = std::atoi(line.c_str() + 8);
        } else if (startsWith(line, "Interval=")) {
            interval = std::atoi(line.c_str() + 9);
        } else if (startsWith(line, "PixUnit=\"")) {
            // Two characters are enough for the units compared in apply; a longer unit is cut and
            // matches none of them.
            unit = line.substr(9, 2);
        } else {
            for (const char* key : settingKeys)
                if (startsWith(line, key)) {
                    settings += line + " ";
                    // Leaving the loop at the first key that fits adds a line only once.
                    break;
                }
        }
    }
    image.acquisitionText = settings;
    return 0;
}

std::optional<double> scanPlaneTime(const std::string& text)
{
    bool ms = false;
    for (const std::string& line : fv1000Lines(text)) {
        if (startsWith(line, "AbsPositionUnitName=")) {
            // The unit line governs the value lines after it. A position in another unit clears
            // the flag, so the result is the first value that follows a "ms" unit, not the
            // position of some other axis.
            ms = line.find("\"ms\"") != std::string::npos;
        } else if (startsWith(line, "AbsPositionValue=") && ms) {
            double v = 0;
            if (std::sscanf(line.c_str(), "AbsPositionValue=%lf", &v) == 1)
                return v;
        }
    }
    return std::nullopt;
}

void scanAreaRectangles(const std::string& text, listT<rectT<int>>& list)
{
    const std::vector<std::string> lines = fv1000Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        if (!startsWith(lines[i], "X=") || std::sscanf(lines[i].c_str(), "X=%d,%d", &x1, &x2) != 2)
            continue;
        if (i + 1 >= lines.size())
            break;
        // A rectangle is an X line directly followed by a Y line; the index moves on here so that
        // the Y line is not looked at again as a start.
        const std::string& next = lines[++i];
        if (!startsWith(next, "Y=") || std::sscanf(next.c_str(), "Y=%d,%d", &y1, &y2) != 2)
            continue;
        // in 64 bits: values near the 32-bit ends do not wrap
        auto span = [](std::int64_t a, std::int64_t b, std::int64_t& origin) {
            // The end positions are inclusive, so X=0,511 gives origin 0 and width 512.
            origin = std::min(a, b + 1);
            return b + 1 < a ? a - b - 1 : b - a + 1;
        };
        std::int64_t x = 0, y = 0;
        const std::int64_t w = span(x1, x2, x), h = span(y1, y2, y);
        // A span over the whole 32-bit range is 2^32 wide and does not fit an int, which is why
        // the sizes are clamped before the cast.
        list.appendCopy(rectT<int>(int(x), int(y), int(std::clamp<std::int64_t>(w, INT32_MIN, INT32_MAX)),
                                   int(std::clamp<std::int64_t>(h, INT32_MIN, INT32_MAX))));
    }
}

// Works in two passes over the same bytes: the text in front gives the parameters of each colour,
// then the marker is searched in the raw bytes to find the binary table behind it. Returns 256 and
// adds no table when the marker is missing or too few bytes follow it.
int importFV1000ColorTable(OlympusFV1000file& image, int channel, const std::vector<std::uint8_t>& bytes)
{
    // Brightness, Contrast, Gamma, HiLight, Shadow for red, green, blue
    std::int64_t params[3][5] = {};
    static const char* const keys[5] = {"Brightness", "Contrast", "Gamma", "HiLight", "Shadow"};
    int colour = 0;
    // Drops an odd last byte, so that only whole UTF-16 units are decoded and compared.
    const std::size_t even = bytes.size() & ~std::size_t(1);
    for (const std::string& line : fv1000Lines(utf16TextToUtf8(bytes.data(), even))) {
        if (line == "[Red]") {
            colour = 0;
        } else if (line == "[Green]") {
            colour = 1;
        } else if (line == "[Blue]") {
            colour = 2;
        } else if (line == "[ColorLUTData]") {
            // What follows this heading is binary and must not be read as parameter lines.
            break;
        } else {
            for (int k = 0; k < 5; ++k)
                if (startsWith(line, keys[k])) {
                    std::int64_t v = 0;
                    std::size_t i = 0;
                    // Skips to the first digit of the line; a sign in front of it is passed over.
                    while (i < line.size() && !std::isdigit(static_cast<unsigned char>(line[i])))
                        ++i;
                    // The limit on v stops after at most ten digits, so a long row of digits
                    // cannot overflow 64 bits.
                    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && v < 1000000000; ++i)
                        v = v * 10 + (line[i] - '0');
                    params[colour][k] = v;
                }
        }
    }
    const std::string marker = "[ColorLUTData]\r\n";
    std::vector<std::uint8_t> pattern;
    // Builds the marker as UTF-16, low byte first: 16 characters give the 32 bytes compared below.
    for (char c : marker) {
        pattern.push_back(std::uint8_t(c));
        pattern.push_back(0);
    }
    // With fewer bytes than this, even - 32 in the loop would leave no position to test or wrap
    // around as an unsigned value.
    if (even < 34)
        return 256;
    std::size_t table = 0;
    bool found = false;
    // Steps of two keep the comparison on whole characters.
    for (std::size_t at = 0; at < even - 32; at += 2)
        if (std::memcmp(bytes.data() + at, pattern.data(), 32) == 0) {
            table = at + 32;
            found = true;
            break;
        }
    if (!found || even - table < 262140)
        return 256;
    std::vector<ColorLut::Entry> entries(256);
    // Takes every 256th four-byte entry of the table: k = 1 reads at byte 1024 and k = 255 at byte
    // 261120, which is within the size just tested.
    for (int k = 0; k < 256; ++k) {
        const std::uint32_t v = kv::loadLE32(bytes.data() + table + std::size_t(4 * 256 * k));
        const int sample[3] = {int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
        unsigned short out[3] = {};
        for (int c = 0; c < 3; ++c) {
            const double B = double(params[c][0]), Cn = double(params[c][1]), H = double(params[c][3]),
                         S = double(params[c][4]);
            // Equal limits would divide by zero below; the colour then stays 0 in this entry.
            if (H == S || Cn == B)
                continue;
            // First stretches the sample between Shadow and HiLight, in percent, then between
            // Brightness and Contrast. With Shadow 0, HiLight 65536, Brightness 0 and Contrast
            // 100, sample 51 gives x = 20 and an output of 13107.
            const double x = (sample[c] * 100.0 / 255.0 - S * 100.0 / 65536.0) * 65536.0 / (H - S);
            const double y = (x - B) * 65535.0 / (Cn - B);
            // The clamp must come before the cast, since converting a double outside the target's
            // range is undefined.
            out[c] = static_cast<unsigned short>(std::clamp(y, 0.0, 65535.0));
        }
        entries[std::size_t(k)] = ColorLut::Entry{out[0], out[1], out[2]};
    }
    image.ownLuts.push_back(image.makeChannelLut(channel, "fv1000[" + std::to_string(channel + 1) + "]", entries));
    return 0;
}

// ---- the data set loader

OlympusFV1000file::OlympusFV1000file() : BioImage(kPixelU16), BioImageTiffBase(kPixelU16) { sourceFormat = formatCode; }

OlympusFV1000file::~OlympusFV1000file() = default;

namespace {

constexpr std::int64_t kMaxTextFile = 64 << 20;

// A text file of the data set (UTF-16); none when it cannot be read.
std::optional<std::string> readUtf16File(const std::string& path, int* error = nullptr)
{
    std::vector<std::uint8_t> bytes;
    // The error is handed out only on failure; on success the caller's variable keeps its value.
    if (const int e = kv::readWholeFile(path, bytes, kMaxTextFile)) {
        if (error)
            *error = e;
        return std::nullopt;
    }
    return utf16TextToUtf8(bytes.data(), bytes.size());
}

std::string extensionOf(const std::string& path)
{
    std::string e = std::filesystem::path(path).extension().string();
    // The test for an empty extension is needed because substr(1) throws on an empty string. The
    // result is lower case without the dot, so "A.TIF" gives "tif".
    return lower(e.empty() ? e : e.substr(1));
}

// The display range of one channel from frame 0's values.
void fitChannel(OlympusFV1000file& image, int c)
{
    double lo = 0, hi = 0;
    if (!image.minMaxOfFrame(0, c, 0, lo, hi))
        return;
    DisplayRangeRecord& r = image.displayRanges[c];
    // Limits that come in descending order are put in ascending order for display, and the
    // inversion is toggled to keep the direction.
    if (lo > hi) {
        r.dispMin = hi;
        r.dispMax = lo;
        r.inverted = !r.inverted;
    } else if (lo == hi) {
        r.dispMin = lo;
        r.dispMax = hi;
        // A flat frame gets a range one wide: a value of 0 gives 0 to 1, and 4095 with an old
        // rangeMax of 4095 gives 4094 to 4095. This reads the old rangeMax, so it has to run
        // before the two assignments at the end.
        if (hi != r.rangeMax)
            r.dispMax = hi + 1;
        else
            r.dispMin = lo - 1;
    } else {
        r.dispMin = lo;
        r.dispMax = hi;
    }
    r.rangeMin = lo;
    r.rangeMax = hi;
}

} // namespace

// Returns an error when the set cannot be opened, has no index, names more planes than it holds,
// or yields no plane that sets the image up. Anything less is only noted in loadProblems, and the
// planes concerned are left unfilled.
int loadFV1000Dataset(OlympusFV1000file& image, const std::string& path, const ElOpFile* parameterFile)
{
    FV1000DatasetFiles ctx;
    ctx.isOib = endsWith(lower(path), ".oib");
    image.setFilePath(path);
    image.loadProblems.clear();
    auto problemText = [](const std::string& what, int status) { return what + " (" + std::to_string(status) + ")"; };
    auto problem = [&image, &problemText](const std::string& what, int status) {
        image.loadProblems.push_back(problemText(what, status));
    };

    // The files of the data set, and how many bytes they hold between them:
    // the pixels of its planes cannot need more than these allow.
    std::vector<std::string> list;
    std::int64_t planeSources = 0, sourceBytes = 0;
    if (ctx.isOib) {
        if (ctx.rootNode.open(path) != 0)
            return int(errorf("The file \"%@\" is not an Olympus .oib data set.", path));
        PoleNode::loadChildren(ctx.rootNode, &ctx.indexNode);
        if (!ctx.indexNode)
            return int(errorf("The file \"%@\" has no index of its data set.", path));
        // An index that cannot be read gives an empty list, and the load then ends below for want
        // of a plane.
        list = fv1000Lines(ctx.indexNode->readText(-1).value_or(std::string()));
        // Each plane needs a stream of its own, so the number of streams in the tree is an upper
        // limit for the number of planes. The lambda is held in a std::function because it calls
        // itself.
        std::function<void(const PoleNode&)> count = [&](const PoleNode& n) {
            for (const auto& c : n.children) {
                planeSources += c->isStreamNode() ? 1 : 0;
                count(*c);
            }
        };
        count(ctx.rootNode);
        sourceBytes = std::int64_t(ctx.rootNode.fileBytes);
    } else {
        std::error_code ec;
        // With the error code a missing folder gives an empty walk instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(path + ".files", ec)) {
            list.push_back(entry.path().string());
            if (extensionOf(entry.path().string()) == "tif" && entry.is_regular_file(ec)) {
                ++planeSources;
                sourceBytes += std::int64_t(entry.file_size(ec));
            }
        }
        int error = 0;
        const std::optional<std::string> text = readUtf16File(path, &error);
        if (!text)
            return macErrorFromErrno(error);
        // Here the opened file is itself the metadata text; in an .oib that text is one of the
        // streams and is parsed when the list reaches it.
        parseFV1000Metadata(image, *text);
    }

    // The plane, property, metadata, colour-table and scan-area files.
    for (const std::string& item : list) {
        const std::string* file = nullptr;
        if (!ctx.isOib) {
            ctx.filePaths.push_back(item);
            // Records keep this address, so filePaths must not move its strings when more are
            // added.
            file = &ctx.filePaths.back();
        }
        const std::string kind = ctx.isOib ? std::string() : extensionOf(item);
        // Index lines of an .oib are matched by their ending with case respected, files in a
        // folder by their lower-case extension.
        auto is = [&](const char* ext, const char* lineEnd) {
            return ctx.isOib ? endsWith(item, lineEnd) : kind == ext;
        };
        auto textOf = [&](const EachFile* record) -> std::optional<std::string> {
            if (!ctx.isOib)
                return readUtf16File(item);
            PoleNode* n = record ? record->node : ctx.rootNode.findByName(keyBeforeEquals(item));
            return n ? n->readText(-1) : std::nullopt;
        };
        if (is("tif", ".tif")) {
            EachFile record(item, file, &ctx.rootNode);
            // The axes are as long as the highest number named, counted even for a record that is
            // then dropped for lack of a source. A lost plane thus leaves a gap and does not shift
            // the others.
            ctx.axisCounts[0] = std::max(ctx.axisCounts[0], record.C);
            ctx.axisCounts[1] = std::max(ctx.axisCounts[1], record.Z);
            ctx.axisCounts[2] = std::max(ctx.axisCounts[2], record.L);
            ctx.axisCounts[3] = std::max(ctx.axisCounts[3], record.T);
            if (record.hasAxis() && record.hasSource())
                ctx.files.appendCopy(record);
        } else if (is("pty", ".pty")) {
            EachFile record(item, file, &ctx.rootNode);
            if (!record.hasAxis() || !record.hasSource())
                continue;
            // A property file without a time in milliseconds adds no record.
            if (const std::optional<std::string> text = textOf(&record))
                if (const std::optional<double> ms = scanPlaneTime(*text))
                    ctx.properties.appendCopy(PTYfile{record, *ms});
        } else if (ctx.isOib && endsWith(lower(item), ".oif")) {
            if (PoleNode* n = ctx.rootNode.findByName(keyBeforeEquals(item)))
                parseFV1000Metadata(image, n->readText(-1).value_or(std::string()));
        } else if (is("lut", ".lut")) {
            const std::string name = ctx.isOib ? item : std::filesystem::path(item).filename().string();
            const std::size_t at = name.find(".lut");
            // The digit in front of ".lut" is the channel, 1 to 4, so a name ending in "2.lut"
            // belongs to channel index 1. The test for position 0 comes before the character ahead
            // of it is read.
            if (at == std::string::npos || at == 0 || name[at - 1] < '1' || name[at - 1] > '4')
                continue;
            std::optional<std::vector<std::uint8_t>> bytes;
            if (ctx.isOib) {
                if (PoleNode* n = ctx.rootNode.findByName(keyBeforeEquals(item)))
                    bytes = n->readAll();
            } else {
                std::vector<std::uint8_t> b;
                if (kv::readWholeFile(item, b, kMaxTextFile) == 0)
                    bytes = std::move(b);
            }
            const int st = bytes ? importFV1000ColorTable(image, name[at - 1] - '1', *bytes) : 256;
            if (st != 0)
                problem("the colour table " + name + " could not be read", st);
        } else if (is("roi", ".roi") && ctx.rectangles.count() == 0) {
            // A scan-area file that yields no rectangle leaves the list empty, so the next one is
            // tried.
            if (const std::optional<std::string> text = textOf(nullptr))
                scanAreaRectangles(*text, ctx.rectangles);
        }
    }

    // The plane source of a record: its stream where it lies in the file, or its file.
    std::optional<PlaneStreamBytes> planeBytes;
    auto openPlane = [&](const EachFile& r) -> kvStatus {
        if (ctx.isOib) {
            if (!r.node || !r.node->isStreamNode())
                return kStatusError;
            // The reader is closed before emplace destroys the bytes it reads through. They are
            // held outside the lambda because the reader goes on using them after it returns.
            image.tiff.close();
            planeBytes.emplace(r.node->stream.get());
            return image.tiff.openBytes(*planeBytes);
        }
        return r.path ? image.tiff.open(*r.path) : kStatusError;
    };
    auto closePlane = [&] {
        image.tiff.close();
        // With the pages gone, the sizes of a closed plane cannot be mistaken for those of the
        // next.
        image.tiff.pages.clear();
    };

    // The reference image: the first readable reference plane.
    for (std::int64_t i = 0; i < ctx.files.count(); ++i) {
        const EachFile& r = ctx.files[i];
        if (r.R == 0 || openPlane(r) != 0)
            continue;
        const std::int64_t w = std::abs(image.tiff.pages[0].width), h = std::abs(image.tiff.pages[0].height);
        // The limits on width and height are tested before their product is formed. The pixels may
        // then not exceed what the plane's bytes can expand to under its compression, so no larger
        // buffer is asked for.
        const bool fits = image.checkSampleFormat() == 0 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF &&
                          w * h * image.bytesPerPixel() <=
                              image.tiff.size() * kv_tiff::maxExpansion(image.tiff.compression);
        const int st = fits ? image.reference.setupFormat({1, 1}, std::uint32_t(image.pixelType_()), std::int32_t(w),
                                                          std::int32_t(h), 1, 1, 1, fv1000FillReferenceImage(image))
                            : int(kStatusError);
        // Closed only after setupFormat, whose loader reads the strips from this same reader. If
        // the set-up failed, the next reference record is tried.
        closePlane();
        if (st == 0)
            break;
    }

    const std::int32_t C = ctx.axisCounts[0], Z = ctx.axisCounts[1], L = ctx.axisCounts[2], T = ctx.axisCounts[3];
    // Without a time series, wavelength steps take the place of frames: L = 20 with T = 0 gives 20
    // frames. With two or more time points L does not shape the image.
    const bool byLambda = T < 2 && L >= 2;
    const std::int32_t times = byLambda ? L : T;
    // C = 2, Z = 10 and 50 frames make 1000 planes and need at least 1000 streams or files. This
    // bounds the walk below before any plane is opened.
    if (std::int64_t(C) * Z * times > std::max<std::int64_t>(planeSources, 1))
        return int(errorf("The data set \"%@\" names more planes than it holds.", path));

    bool setUp = false, judged = false, regular = false;
    // -1 stands for not known; regular becomes true only when a second decoded plane confirms that
    // the streams are numbered in the order of the walk.
    std::int64_t streamOffset = -1;
    rectT<int> frame(0, 0, 0, 0);
    auto streamNumber = [](const PoleNode* n) {
        const std::string& s = n->name;
        // Only the last five characters count: "Stream00012" gives 12.
        return s.empty() ? 0 : std::atoi(s.substr(s.size() > 5 ? s.size() - 5 : 0).c_str());
    };
    // Planes held in one block in memory are decoded after the walk, from
    // every core at once, each job with a reader of its own; the walk reads
    // only their headers. Each keeps its place in the list of problems.
    struct QueuedPlane {
        PoleNode* node = nullptr;
        const std::string* path = nullptr;
        void* destination = nullptr;
        std::size_t problemSlot = 0;
        std::string name;
    };
    std::vector<QueuedPlane> queued;
    bool inOneBlock = false;
    // The size and depth of a plane record's directory 0, read beforehand.
    struct PlaneHeader {
        // Starts as an error, so a record whose source is missing or never opened counts as
        // unreadable.
        kvStatus status = kStatusError;
        std::int64_t width = 0, height = 0, bytesPerSample = 0;
    };
    // Reads the current source's directory 0 into (t, c, z), now or after the
    // walk: the first plane sets the image up. A later plane's header may be
    // known, read beforehand, in place of the current source's.
    auto decode = [&](const EachFile& source, const std::string& name, std::int32_t t, std::int32_t z,
                      std::int32_t c, const PlaneHeader* known = nullptr) -> bool {
        if (!setUp) {
            // Until setUp is true each plane that can be opened gets this chance, so a damaged
            // first plane does not end the load.
            if (const int st = image.descriptionText()) {
                problem("the description of " + name + " could not be read", st);
                return false;
            }
            const std::int64_t w = std::abs(image.tiff.pages[0].width), h = std::abs(image.tiff.pages[0].height);
            const std::int64_t planeBytes = w * h * image.bytesPerPixel();
            // Both one plane and the whole image must fit what the data set's bytes can expand to,
            // which refuses impossible sizes before setupFormat asks for memory.
            if (w < 1 || h < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF ||
                planeBytes > sourceBytes * kv_tiff::maxExpansion(image.tiff.compression) ||
                planeBytes * C * Z * times > sourceBytes * kv_tiff::maxExpansion(image.tiff.compression)) {
                problem("the planes of " + name + " are larger than the data set's files", 256);
                return false;
            }
            frame = rectT<int>(0, 0, int(w), int(h));
            // The scan area of the frame's size places the frame on the reference image.
            vec2<std::int32_t> registration{0, 0};
            // The first rectangle with the frame's width and height is taken. Without a valid
            // reference image there is nothing to register to, and the loop does not run.
            for (std::int64_t i = 0; image.reference.databuf_valid && i < ctx.rectangles.count(); ++i)
                if (ctx.rectangles[i].s.x == frame.s.x && ctx.rectangles[i].s.y == frame.s.y) {
                    frame.o = ctx.rectangles[i].o;
                    registration = fv1000RegistrationOffset(image.reference);
                    break;
                }
            // The z shown must exist in the new stack; the inner maximum keeps the upper end of
            // the clamp from falling below 0.
            image.currentZ = std::clamp<std::int64_t>(image.currentZ, 0, std::max(Z, 1) - 1);
            if (const int st = image.setupFormat({1, 1}, std::uint32_t(image.pixelType_()), int(w), int(h), C, times,
                                                 std::max(Z, 1))) {
                problem("no memory for the planes", st);
                return false;
            }
            image.sensorRect = frame;
            image.setSubRect(frame);
            image.registrationOffset = registration;
            // Can be judged only now, since the planes have their places from setupFormat on.
            inOneBlock = planesInOneBlock(image, planeBytes, std::int64_t(C) * std::max(Z, 1) * times);
            setUp = true;
        }
        const std::int64_t w = known ? known->width : std::abs(image.tiff.pages[0].width),
                           h = known ? known->height : std::abs(image.tiff.pages[0].height),
                           depth = known ? known->bytesPerSample : image.tiff.bytesPerSample();
        // The strips are written straight into the plane's place, so a plane of another size or
        // depth would overrun it or leave part of it unfilled.
        if (w != frame.s.x || h != frame.s.y || depth != image.bytesPerPixel()) {
            problem("the plane " + name + " differs in size or depth from the first", 256);
            return false;
        }
        void* to = image.frameData(t, c, 0, z);
        if (inOneBlock && source.hasSource()) {
            // The slot number is taken before the empty entry is appended, so it is the index of
            // that entry. The result is true already here, although the pixels are decoded only
            // after the walk.
            queued.push_back({source.node, source.path, to, image.loadProblems.size(), name});
            image.loadProblems.emplace_back();  // its place, filled when the plane cannot be decoded
        } else if (const kvStatus st = image.tiff.readStrips(0, to, nullptr, nullptr)) {
            problem("the plane " + name + " could not be decoded", int(st));
        }
        return true;
    };

    // The first plane record in list order for each (channel, z, frame) its
    // name gives, 0 standing for any z or frame: a plane's record is the
    // earliest of those under its own numbers and under 0.
    std::map<std::array<std::int32_t, 3>, std::int64_t> firstRecord;
    for (std::int64_t i = 0; i < ctx.files.count(); ++i) {
        const EachFile& r = ctx.files[i];
        if (r.R == 0)
            firstRecord.emplace(std::array<std::int32_t, 3>{r.C, r.Z, byLambda ? r.L : r.T}, i);
    }
    auto recordOf = [&](std::int32_t t, std::int32_t z, std::int32_t c) -> std::int64_t {
        std::int64_t first = -1;
        // Up to four keys are tried and the lowest record index wins. For t = 4, z = 0, c = 1 they
        // are {2, 1, 5}, {2, 1, 0}, {2, 0, 5} and {2, 0, 0}.
        for (const std::int32_t zKey : {z + 1, 0})
            for (const std::int32_t tKey : {t + 1, 0})
                if (const auto f = firstRecord.find({c + 1, zKey, tKey});
                    f != firstRecord.end() && (first < 0 || f->second < first))
                    first = f->second;
        return first;
    };
    // Once the first plane has set up an image whose planes lie in one block,
    // the headers of the other plane records are read from every core at
    // once, each job with a reader of its own, and the walk reads none itself.
    std::vector<PlaneHeader> headers;
    auto readHeaders = [&] {
        // Headers have the same index as the records, and each job writes only the elements of its
        // own range, so no lock is needed.
        headers.resize(std::size_t(ctx.files.count()));
        kv::dispatch::parallelFor(headers.size(), [&](std::size_t from, std::size_t to) {
            kv_tiff::Tiff reader;
            std::optional<PlaneStreamBytes> bytes;
            for (std::size_t i = from; i < to; ++i) {
                const EachFile& r = ctx.files[std::int64_t(i)];
                PlaneHeader& h = headers[i];
                // Reference records are not planes of the image; their header keeps the error
                // status and is not looked up.
                if (r.R != 0)
                    continue;
                if (ctx.isOib) {
                    if (r.node && r.node->isStreamNode()) {
                        bytes.emplace(r.node->stream.get());
                        h.status = reader.openBytes(*bytes);
                    }
                } else if (r.path) {
                    h.status = reader.open(*r.path);
                }
                if (h.status == 0) {
                    h.width = std::abs(reader.pages[0].width);
                    h.height = std::abs(reader.pages[0].height);
                    h.bytesPerSample = reader.bytesPerSample();
                }
                // Closed at the end of each round, before the next one replaces the bytes the
                // reader refers to.
                reader.close();
            }
        });
    };

    // The first time record for each (channel, z, lambda, frame).
    std::map<std::array<std::int32_t, 4>, std::int64_t> firstTime;
    for (std::int64_t k = 0; k < ctx.properties.count(); ++k) {
        const EachFile& p = ctx.properties[k].file;
        // The first of several time files with the same four numbers is kept.
        firstTime.emplace(std::array<std::int32_t, 4>{p.C, p.Z, p.L, p.T}, k);
    }

    for (std::int32_t t = 0; t < times; ++t)
        for (std::int32_t z = 0; z < Z; ++z)
            for (std::int32_t c = 0; c < C; ++c) {
                const std::int64_t record = recordOf(t, z, c);
                const EachFile* match = record < 0 ? nullptr : &ctx.files[record];
                // The plane's place in the order of the walk, channels fastest: with Z = 5 and C =
                // 2, t = 1, z = 2, c = 1 gives (5 + 2) x 2 + 1 = 15.
                const std::int64_t sequence = (std::int64_t(Z) * t + z) * C + c;
                if (match) {
                    const std::string name = match->node ? match->node->path() : *match->path;
                    // Runs once: a match means there is at least one record, so headers is not
                    // empty afterwards.
                    if (setUp && inOneBlock && headers.empty())
                        readHeaders();
                    const PlaneHeader* known = headers.empty() ? nullptr : &headers[std::size_t(record)];
                    // With headers at hand the image's own reader is not opened at all; the size
                    // test in decode then uses the header.
                    if (known ? known->status != 0 : openPlane(*match) != 0) {
                        problem("the plane " + name + " could not be read", 256);
                        closePlane();
                        continue;
                    }
                    const bool firstPlane = !setUp;
                    const bool decoded = decode(*match, name, t, z, c, known);
                    if (decoded && ctx.isOib) {
                        const std::int64_t number = streamNumber(match->node);
                        // If the first plane has sequence 0 and lies in Stream00003, the offset is
                        // 3, and the next decoded plane, say sequence 1, must lie in Stream00004.
                        // That single comparison decides regular for the rest of the walk.
                        if (firstPlane)
                            streamOffset = number - sequence;
                        else if (streamOffset >= 0 && !judged) {
                            judged = true;
                            regular = sequence + streamOffset == number;
                        }
                    }
                    closePlane();
                    if (decoded && image.frameCount() >= 2) {
                        std::int32_t* entry = image.frameTimeEntry(t);
                        // In a line scan each frame starts after the lines of the frames before
                        // it: 512 lines give frame 3 the entry 1536.
                        if (entry && image.totalLineCount != 0) {
                            *entry = std::int32_t(image.totalLineCount * t);
                        } else if (entry) {
                            // Otherwise the time comes from the property file with the same four
                            // numbers. The entry is written again for each plane of the frame, so
                            // the last one with a time sets it.
                            if (const auto k = firstTime.find({match->C, match->Z, match->L, match->T});
                                k != firstTime.end())
                                *entry = std::int32_t(ctx.properties[k->second].timeMs / image.timeUnitMs());
                        }
                    }
                } else if (ctx.isOib && regular && setUp) {
                    char name[32];
                    // For a plane the index does not name, the stream is derived from the
                    // confirmed numbering: sequence 15 with offset 3 gives "Stream00018".
                    std::snprintf(name, sizeof name, "Stream%05lld", static_cast<long long>(sequence + streamOffset));
                    EachFile fallback;
                    fallback.node = ctx.rootNode.findByName(name);
                    // A stream found this way still has to open and match the frame's size and
                    // depth in decode.
                    if (fallback.node && openPlane(fallback) == 0)
                        decode(fallback, fallback.node->path(), t, z, c);
                    closePlane();
                }
            }
    std::vector<kvStatus> decodeStatus(queued.size(), 0);
    kv::dispatch::parallelFor(queued.size(), [&](std::size_t from, std::size_t to) {
        // Each job has its own reader, since a reader holds one open plane at a time. Destinations
        // do not overlap, so the jobs can write at once.
        kv_tiff::Tiff reader;
        std::optional<PlaneStreamBytes> bytes;
        for (std::size_t i = from; i < to; ++i) {
            const QueuedPlane& q = queued[i];
            kvStatus st = 0;
            if (q.node) {
                bytes.emplace(q.node->stream.get());
                st = reader.openBytes(*bytes);
            } else {
                st = reader.open(*q.path);
            }
            if (st == 0)
                st = reader.readStrips(0, q.destination, nullptr, nullptr);
            reader.close();
            // Jobs record only a status in their own element; loadProblems is touched again after
            // they have all ended.
            decodeStatus[i] = st;
        }
    });
    // Failures go into the places reserved during the walk, so the list stays in plane order
    // although the decoding did not run in it.
    for (std::size_t i = 0; i < queued.size(); ++i)
        if (decodeStatus[i] != 0)
            image.loadProblems[queued[i].problemSlot] =
                problemText("the plane " + queued[i].name + " could not be decoded", int(decodeStatus[i]));
    // Entries still empty belong to queued planes that were decoded, and are dropped.
    image.loadProblems.erase(std::remove(image.loadProblems.begin(), image.loadProblems.end(), std::string()),
                             image.loadProblems.end());

    if (!setUp) {
        // The gathered problems are reported before the error is returned, since they tell why
        // each plane was refused.
        image.reportLoadProblems(path);
        return int(errorf("No plane of the data set \"%@\" could be read.", path));
    }

    // Without a capture date in the metadata the file's modification time stands in, and its
    // fraction is set to 0.
    if (image.exp_time == 0) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            image.exp_time = std::int32_t(st.st_mtime);
        image.exp_time_subsec = 0;
    }
    const std::string stem = std::filesystem::path(path).stem().string();
    // snprintf cuts the id to the size of the field and ends it with a zero byte.
    std::snprintf(image.data_id, sizeof image.data_id, "%s", image.dataIdString(stem.c_str(), true).c_str());
    image.title = std::filesystem::path(path).filename().string();
    image.setLoaded(true);

    const bool paramsLoaded = image.loadParamFile(parameterFile, -1) == 0;
    // Ranges are fitted to frame 0 only when no parameters were loaded, as they would overwrite
    // the saved ones.
    if (!paramsLoaded)
        for (int c = std::min(image.wavelengthCount, 5) - 1; c >= 0; --c) {
            fitChannel(image, c);
            DisplayRangeRecord& r = image.displayRanges[c];
            if (r.lutIndex >= 0) {  // no colour table of the data set's own
                // A single channel gets 8000, while the first two of several get 8005 and 8007.
                r.lutIndex = c == 0 ? (image.wavelengthCount > 1 ? 8005 : 8000) : c == 1 ? 8007 : 8000;
                r.inverted = false;
            }
        }
    image.reportLoadProblems(path);

    // ROIs that came with the parameters get their time courses, and the
    // plots are told; then the windows saved with the image come back.
    return image.refreshDependantsAfterLoad();
}
