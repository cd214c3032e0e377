/*
 * Reads one recording run from disk: the .pic header into a TarnHeader, its frames into a 16-bit
 * image and the .elc samples into an A/D record, and tells which of the two files exist. readFile
 * parses the header through readHeader and holds its claims against the file size before it
 * allocates memory. readElcFile needs that parsed header as input, because sweep count, run length
 * and gain come from it and not from the .elc. A failed read of frames or samples releases what
 * was allocated, and the loaded mark is set only after the last value is in memory.
 */
#include "formats/vendor/TarnLabFormat.h"
#include "formats/vendor/TarnImage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "formats/tiffFork.h"
#include "formats/vendor/vendorFile.h"
#include "foundation/stringf.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"

namespace {

constexpr std::int64_t kHeaderBytes = 161;
constexpr std::int64_t kCommentBytes = 64;
constexpr int kMaxTokens = 5;

// A decimal number as the format's readers take it: leading blanks and a sign,
// digits up to the first other character, 0 without digits.
std::int32_t tokenNumber(const std::string& t)
{
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    long long v = 0;
    // Capping after each digit keeps the next multiplication inside 64 bits however long the
    // number is. "12ab" gives 12, and "-99999999999" gives -2147483647.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        v = std::min<long long>(v * 10 + (t[i] - '0'), INT32_MAX);
    return std::int32_t(negative ? -v : v);
}

// The creation date of a file in whole seconds (the last change where the file
// system keeps no creation date); 0 when it cannot be told.
std::int32_t creationSeconds(const std::string& path)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        if (sx.stx_mask & STATX_BTIME)
            return std::int32_t(sx.stx_btime.tv_sec);
        return std::int32_t(sx.stx_mtime.tv_sec);
    }
    return 0;
}

// The file's name without its folder and extension.
std::string stemOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Sets the image's data id from the file name: its first 10 characters without the extension.
void setDataIdFrom(ElOp& element, const std::string& path)
{
    std::snprintf(element.data_id, sizeof element.data_id, "%.10s", stemOf(path).c_str());
}

} // namespace

// ---- TarnAd

TarnAd::~TarnAd() = default;

void TarnAd::updateWindowControls(bool markDirty)
{
    AdDialogOffline::updateWindowControls(markDirty);
    if (kv::host::View* content = contentView())
        if (kv::host::View* save = content->viewWithTag(1))
            save->setHidden(true);
}

// ---- TarnImageSimple

TarnImageSimple::~TarnImageSimple() = default;

int TarnImageSimple::readHeader(TarnHeader* out, const std::string& path)
{
    TarnHeader scratch{};
    TarnHeader& h = out ? *out : scratch;
    h = TarnHeader{};
    kv_tiff::Fork file;
    if (file.open(path) != 0)
        return kStatusError;
    const std::int64_t size = file.size();
    if (size <= 100)
        return kStatusError;
    std::uint8_t b[kHeaderBytes] = {};
    if (file.read(std::min<std::int64_t>(size, kHeaderBytes), b) != 0)
        return kStatusError;

    // The comment ends at its NUL, or after its 64 bytes.
    const char* text = reinterpret_cast<const char*>(b);
    const std::string comment(text, strnlen(text, kCommentBytes));
    std::vector<std::string> tokens;
    for (std::size_t at = 0; at < comment.size();) {
        // Empty tokens are dropped, so two stars in a row do not hold a place and later numbers
        // move up. "cell*4*10*50*100" gives the name cell, 4 sweeps, 10 s between sweeps, 50 ms
        // frames and a shutter delay of 100 ms.
        const std::size_t end = std::min(comment.find('*', at), comment.size());
        if (end > at)
            tokens.push_back(comment.substr(at, end - at));
        at = end + 1;
    }
    if (tokens.size() > std::size_t(kMaxTokens))
        return int(errorf("token in comment too much!"));
    // A comment that starts with '*' has no name, and its first token is already the sweep count:
    // "*4*10" gives 4 sweeps 10 s apart.
    std::size_t first = 0;
    if (!comment.empty() && comment[0] != '*' && !tokens.empty()) {
        std::snprintf(h.name, 64, "%s", tokens[0].c_str());
        first = 1;
    }
    // The order here is that of the comment, which differs from the order of the fields in
    // TarnHeader.
    std::int32_t* const numbers[4] = {&h.sweepCount, &h.sweepIntervalSec, &h.frameIntervalMs, &h.shutterDelayMs};
    for (std::size_t i = 0; i < 4 && first + i < tokens.size(); ++i)
        *numbers[i] = tokenNumber(tokens[first + i]);
    // Both values are divisors later, the sweep count in readElcFile and the frame interval in the
    // shutter calculation below, so neither may stay 0 or negative.
    h.sweepCount = std::max(h.sweepCount, 1);
    h.frameIntervalMs = std::max(h.frameIntervalMs, 1);
    if (size < kHeaderBytes)
        return kStatusError;

    const bool little = b[99] == 0x40;
    auto field = [&](int at) { return std::int32_t(std::int16_t(kv::load16(b + at, little))); };
    h.littleEndian = little ? 1 : 0;
    h.word104 = std::int16_t(kv::loadLE16(b + 104));
    h.originX = field(116);
    h.originY = field(118);
    h.width = field(120);
    const std::int32_t totalRows = field(122);
    h.binX = field(124);
    h.binY = field(126);
    const std::int32_t rowsPerFrame = field(138);
    if (little) {
        const std::int32_t gain = field(140);
        h.gainCode = gain == 1 || gain == 2 || gain == 5 || gain == 10 ? gain : 2;
    }
    // A header without rows per frame tells no frames at all.
    if (rowsPerFrame == 0)
        return kStatusError;
    // 2890 rows at 289 per frame give 10 frames. When the rows do not divide evenly, as 2900 at
    // 289, the whole file counts as one frame of 2900 rows. A total of 0 rows gives 0 frames,
    // which readFile rejects.
    if (totalRows % rowsPerFrame == 0 && totalRows != rowsPerFrame) {
        h.linesPerFrame = rowsPerFrame;
        h.frameCount = totalRows / rowsPerFrame;
    } else {
        h.linesPerFrame = totalRows;
        h.frameCount = 1;
    }
    if (h.shutterDelayMs != 0) {
        // The delay may be any int the comment holds: the sums run in 64 bits and
        // the frame numbers are kept within an int.
        const std::int64_t shutterFrames = std::int64_t(h.shutterDelayMs) / h.frameIntervalMs;
        // With a delay of 100 ms and frames of 50 ms the shutter opens at frame 2, and the
        // baseline starts at max(3, 250 / 50) = 5. The first term keeps it at least one frame past
        // the shutter when frames are long.
        const std::int64_t baseline =
            std::max(shutterFrames + 1, (std::int64_t(h.shutterDelayMs) + 150) / h.frameIntervalMs);
        h.shutterFrames = std::int32_t(shutterFrames);
        h.firstBaselineFrame = std::int32_t(std::clamp<std::int64_t>(baseline, INT32_MIN, INT32_MAX));
        // A run longer than 500 ms gives up at most its first quarter: 12 frames of 50 ms last 600
        // ms, so the 5 above becomes 3.
        if (std::int64_t(h.frameIntervalMs) * h.frameCount > 500)
            h.firstBaselineFrame = std::min(h.firstBaselineFrame, h.frameCount / 4);
    } else {
        h.firstBaselineFrame = 2;
    }
    return 0;
}

int TarnImageSimple::readFile(const std::string& path, bool raw)
{
    kv_tiff::Fork file;
    if (file.open(path) != 0) {
        header = TarnHeader{};
        return kStatusError;
    }
    if (int st = readHeader(&header, path))
        return st;
    const TarnHeader& h = header;
    // The frames the header claims must lie in the file before anything is
    // allocated; a file that ends before them is cut short (260).
    const auto needed = vendorfile::product({h.frameCount, h.linesPerFrame, 2, h.width});
    if (h.width < 1 || h.linesPerFrame < 2 || h.frameCount < 1 || h.binX < 1 || h.binY < 1 || !needed)
        return kStatusError;
    if (*needed > file.size())
        return kStatusFileIO;

    setPixelTypeAndRanges(kPixelU16, true);
    setLutIndex(8000, 0);
    setFrameCount(h.frameCount);
    setBinning({h.binX, h.binY});
    // The binning is read back after setBinning and divides the geometry below, so the rectangle
    // follows what the image holds and not the header.
    const vec2<std::int32_t> bin = binning;
    sensorRect = rectT<int>(0, 0, sensorWidth, sensorHeight);
    // The origin is first rounded down to a whole binned pixel: 101 at binning 4 becomes 100 and
    // then column 25. The row gets one binned row more, matching the leading row that the row
    // count leaves out.
    const int x = (h.originX / h.binX * h.binX) / bin.x;
    const int y = (h.originY / h.binY * h.binY + h.binY) / bin.y;
    const int w = h.width * h.binX / bin.x, rows = (h.linesPerFrame - 1) * h.binY / bin.y;
    // An image that does not fit on the sensor is no recording of this format.
    if (setSubRect(rectT<int>(x, y, w, rows)) != 0 || subRect(0).s.x != w || subRect(0).s.y != rows ||
        subRect(0).o.x != x || subRect(0).o.y != y)
        return kStatusError;
    if (int st = allocateData())
        return st;
    for (std::int64_t f = 0; f < h.frameCount; ++f)
        if (std::int32_t* t = frameTimeEntry(f))
            *t = std::int32_t(f * h.frameIntervalMs);

    const std::int64_t rowBytes = 2 * std::int64_t(w), framePixels = std::int64_t(w) * rows;
    int st = 0;
    std::int64_t position = 0;
    for (std::int64_t f = 0; f < h.frameCount && st == 0; ++f) {
        // Steps over the leading row. At 384 x 288 pixels frame 0 starts at byte 768 and frame 1
        // at 768 + 221184 + 768 = 222720.
        position += rowBytes;
        auto* pixels = static_cast<std::uint16_t*>(frameData(f, 0, 0, 0));
        if (!pixels) {
            st = kStatusError;
            break;
        }
        if ((st = int(file.setPosition(position))) == 0)
            st = int(file.read(framePixels * 2, pixels));
        position += framePixels * 2;
        if (st == 0 && std::endian::native == std::endian::big)
            for (std::int64_t i = 0; i < framePixels; ++i)
                pixels[i] = kv::loadLE16(pixels + i);
        // The sum wraps at 16 bits, which maps signed values from -32000 up onto unsigned ones in
        // order: -5 is stored as 65531 and becomes 31995. The byte swap must come before it.
        if (st == 0 && !raw && h.sweepCount >= 2)
            for (std::int64_t i = 0; i < framePixels; ++i)
                pixels[i] = std::uint16_t(pixels[i] + 32000u);
    }
    file.close();
    if (st != 0) {
        releaseData();
        return st;
    }

    setLoaded(true);
    for (int c = 0; c < wavelengthCount; ++c) {
        double lo = 0, hi = 0;
        DisplayRangeRecord* d = displayRangeRecord(c);
        if (d && minMaxOfFrame(0, c, 0, lo, hi)) {
            if (lo == hi)
                hi += 1;
            d->dispMin = lo;
            d->dispMax = hi;
        }
    }
    setFilePath(path);
    title = std::filesystem::path(path).filename().string();
    setDataIdFrom(*this, path);
    exp_time = creationSeconds(path);
    exp_time_subsec = 0;
    setComment(h.name);
    // TarnImage::elementCount tells an analysed run by code 6 and answers -1 for it; a raw image
    // counts as one element.
    sourceType = raw ? 7 : 6;
    if (!raw) {
        headerBit0Flag = 1;
        // An interval shorter than one time unit would truncate to 0 ticks.
        setFrameIntervalTicks(std::max<std::int64_t>(1, std::int64_t(h.frameIntervalMs / timeUnitMs())));
    }
    setZoomPercent(100 * bin.x, false);
    if (!showsWindow)
        return 0;
    openImageWindow(true, &title, nullptr, false, 0, false);
    needsRender = 1;
    onMainThread([this] {
        if (hasController())
            invalidate(nullptr);
    });
    return 0;
}

std::string TarnImageSimple::infoText(const MemoOutOptions* options)
{
    const char sep = options ? options->separator() : ',';
    return SeqImageOffline::infoText(options) +
           stringf("%c%d sweep%s (interval %d sec)%cshutter interval %d [ms]", sep, header.sweepCount,
                       header.sweepCount == 1 ? "" : "s", header.sweepIntervalSec, sep, header.shutterDelayMs);
}

// ---- the .elc file

int readElcFile(TarnAd& record, const std::string& path, const TarnHeader& header)
{
    // Without a window host the record is read all the same.
    if (!record.hasController())
        record.openWindow();
    kv_tiff::Fork file;
    if (kvStatus st = file.open(path))
        return st == kMacFileNotFoundErr ? kStatusError : int(st);
    if (record.boardType != 5) {
        record.resetIdentity();
        record.boardType = 5;
    }
    const std::int64_t size = file.size();
    std::uint8_t word[2] = {};
    if (kvStatus st = file.read(2, word))
        return int(st);
    record.setChannelCount(kv::loadLE16(word) == 2 ? 2 : 1);
    std::uint8_t marker = 0;
    if (size >= 2 && file.readAt(size - 2, 1, &marker) != 0)
        return kStatusFileIO;
    // n is the words of the file divided by the sweeps: 20002 bytes in one sweep are 10001 words,
    // and an '@' mark takes one off, leaving 10000.
    std::uint64_t n = std::uint64_t(size / 2) / std::uint64_t(std::max(header.sweepCount, 1));
    if (marker == 0x40)
        n -= 1;
    // n is unsigned: a file with fewer words than sweeps gives 0, and taking off the mark word
    // wraps it to a huge value that ends here.
    if (n > std::uint64_t(INT32_MAX))
        return kStatusError;

    // The run lasts its frames; the samples spread evenly over it.
    const double runMs = double(header.frameCount) * header.frameIntervalMs;
    record.setDuration(runMs / 1000.0);
    // The value is microseconds per sample: 2000 ms and 10000 samples give 200. Without samples
    // the division is skipped.
    if (n > 0)
        record.setDivider(std::int32_t(std::min<double>(runMs * 1000.0 / double(n), INT32_MAX)));
    if (record.isValidPointCount(std::int64_t(n)) && record.samplingInterval() > 0)
        record.setPointCount(std::int32_t(n));
    record.setTimeRange(record.shownFrom, record.shownTo);

    // Gain code 2 gives 200 / 32768, about 0.0061 per count. Channel 0 takes the gain undivided
    // only in a one-channel little-endian file.
    const float gain = header.littleEndian ? float(header.gainCode * 100.0 / 32768.0) : 0.48828125f;
    if (record.channelCount == 1) {
        record.channels[0].scale = header.littleEndian ? gain : gain / 3.1623;
    } else {
        record.channels[0].scale = gain / 3.1623;
        record.channels[1].scale = gain;
    }
    if (int st = record.allocateData())
        return st;
    // The first word, read above for the channel count, is a sample as well, so reading starts
    // over at byte 0. The channels then follow one another without a seek.
    int st = int(file.setPosition(0));
    for (int c = 0; c < record.channelCount && st == 0; ++c)
        st = int(file.read(2 * std::int64_t(record.points), record.rawChannel(c)));
    if (st == 0 && std::endian::native == std::endian::big)
        for (int c = 0; c < record.channelCount; ++c)
            for (std::int32_t i = 0; i < record.points; ++i)
                record.rawChannel(c)[i] = std::int16_t(kv::loadLE16(record.rawChannel(c) + i));
    file.close();
    if (st != 0) {
        record.releaseData();
        return st;
    }
    record.setLoaded(true);
    for (int c = 0; c < record.channelCount; ++c)
        record.adChannelMinMax(record.channels[c]);
    record.setTimeRange(0, record.duration);
    AdConv::Channel& first = record.channels[0];
    first.displayBottom = std::max<std::int16_t>(first.displayBottom, -32767);
    if (first.rangeLow > first.rangeHigh)
        std::swap(first.rangeLow, first.rangeHigh);

    record.setFile(ElOpFile(path));
    setDataIdFrom(record, path);
    record.exp_time = creationSeconds(path);
    if (kv::host::Window* w = record.window())
        w->setTitle(std::filesystem::path(path).filename().string());
    // The block holds the record by reference, so the call has to wait until it has run.
    kv::dispatch::sync([&record] { record.updateWindowControls(false); });
    return 0;
}

// ---- pairs

int TarnImage::pairKind(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path p(path);
    // The error_code overload makes an unreadable path count as no file instead of throwing.
    if (p.extension() != ".pic" || !std::filesystem::is_regular_file(p, ec))
        return 0;
    std::string elc = path;
    elcUrlOf(elc);
    return std::filesystem::is_regular_file(elc, ec) ? 2 : 1;
}

int TarnImage::elcUrlOf(std::string& path)
{
    std::filesystem::path p(path);
    if (p.extension() != ".pic")
        return kStatusError;
    p.replace_extension(".elc");
    path = p.string();
    return 0;
}
