/*
 * Opens a text recording in one pass and then serves it from memory. openFile splits the bytes
 * into lines, scans the header for counts and timing, takes channel names from the second line and
 * fills a matrix from the rest, tracking each channel's range as it goes. Only when all this is
 * done does it create the channel objects and set ready_. The channels hold no samples: they keep
 * a plain pointer to the reader and ask it for values, labels and ranges, so the reader must
 * outlive them.
 */
#include "eeg/NihonKodenEEGfile_m00.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <iconv.h>

#include "containers/clampedCast.h"
#include "eeg/eegFiles.h"
#include "foundation/stringf.h"

namespace {

// The lines of a text, each ended by a line feed, a carriage return or both.
std::vector<std::string_view> splitLines(std::string_view text)
{
    // Empty lines are kept, because openFile takes a line's index as its time point. A line end at
    // the very end of the text adds no empty line: "a\r\n\r\nb\n" gives "a", "" and "b". The views
    // point into the caller's text.
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return lines;
}

// The words of a line, ended by spaces and tabs.
std::vector<std::string_view> words(std::string_view line)
{
    // A run of blanks counts as one separator and yields no empty word, so openFile matches words
    // to channels by their position alone.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t from = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > from)
            out.push_back(line.substr(from, i - from));
    }
    return out;
}

// A decimal number in the C form, the whole word; 0 when it is not one.
double numberOf(std::string_view w)
{
    // from_chars does not accept a leading plus sign.
    if (!w.empty() && w[0] == '+')
        w.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    // A partly numeric word such as "12abc" and a number beyond the double range both give 0. The
    // words "nan" and "inf" do parse, so callers can still get values that are not finite.
    if (ec != std::errc() || end != w.data() + w.size() || w.empty())
        return 0;
    return v;
}

// A scanner of the header line: literal texts, white space and numbers.
struct HeaderScan {
    std::string_view s;
    std::size_t i = 0;
    void skipSpace()
    {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
    }
    bool literal(std::string_view t)
    {
        skipSpace();
        if (s.substr(i, t.size()) != t)
            return false;
        i += t.size();
        return true;
    }
    template <class T>
    bool number(T& v)
    {
        skipSpace();
        std::size_t from = i;
        // from_chars takes neither white space nor a plus sign, so both are passed over first. It
        // stops at the first character that does not fit T: for an int, "12.5" yields 12 and
        // leaves ".5", on which the next literal fails.
        if (i < s.size() && s[i] == '+')
            ++from, ++i;
        auto [end, ec] = std::from_chars(s.data() + from, s.data() + s.size(), v);
        if (ec != std::errc())
            return false;
        i = std::size_t(end - s.data());
        return true;
    }
};

bool isAscii(std::string_view line)
{
    for (char c : line)
        if (static_cast<unsigned char>(c) > 127)
            return false;
    return true;
}

// Shift JIS to UTF-8; false when the bytes are not valid Shift JIS.
bool shiftJisToUtf8(std::string_view in, std::string& out)
{
    out.clear();
    iconv_t cd = iconv_open("UTF-8", "SHIFT_JIS");
    if (cd == iconv_t(-1))
        return false;
    // One Shift JIS byte becomes at most three UTF-8 bytes (a half-width katakana), so four per
    // byte leave room for the whole line in a single iconv call.
    std::string buffer(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = buffer.data();
    std::size_t dstLeft = buffer.size();
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == std::size_t(-1) || srcLeft != 0)
        return false;
    // iconv lowers dstLeft by what it wrote, so the difference is the length of the converted
    // text.
    out.assign(buffer.data(), buffer.size() - dstLeft);
    return true;
}

kvStatus headerWrong()
{
    return errorf("The header of the .m00 file is wrong.");
}

// A value as the single-precision matrix keeps it: beyond the float range it
// becomes an infinity of its sign rather than an undefined conversion.
float storedValue(double v)
{
    // 1e39 becomes +infinity. A NaN fails both comparisons and stays a NaN.
    if (v > double(std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    if (v < -double(std::numeric_limits<float>::max()))
        return -std::numeric_limits<float>::infinity();
    return float(v);
}

} // namespace

kvStatus NihonKodenEEGfile_m00::openFile(const std::string& path)
{
    // Cleared before anything can fail, so every early return leaves the reader not ready.
    // Clearing the channels also ends the life of channel pointers handed out by an earlier
    // opening.
    ready_ = false;
    channels.clear();
    labels_.clear();
    data_.clear();
    mnmx_.clear();
    yrange_ = {0, 0};
    damageNote.clear();
    std::vector<std::uint8_t> bytes;
    if (kvStatus st = readWholeFile(path, bytes); st != 0)
        return st;
    // The text and all lines are views into bytes, which must stay unchanged until parsing ends.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::vector<std::string_view> lines = splitLines(text);
    if (lines.empty() || !isAscii(lines[0]))
        return headerWrong();

    HeaderScan h{lines[0]};
    int timePoints = 0, channelsN = 0;
    int hours = 0, minutes = 0, seconds = 0;
    if (!h.literal("TimePoints=") || !h.number(timePoints) || !h.literal("Channels=") || !h.number(channelsN) ||
        !h.literal("BeginSweep[ms]=") || !h.number(delayMs) || !h.literal("SamplingInterval[ms]=") ||
        !h.number(intervalMs) || !h.literal("Bins/uV=") || !h.number(uV) || !h.literal("Time=") ||
        !h.number(hours) || !h.literal(":") || !h.number(minutes) || !h.literal(":") || !h.number(seconds))
        return headerWrong();
    const std::int64_t size = std::int64_t(bytes.size());
    // This bounds the matrix by the file's size before it is allocated: 1000 points of 19 channels
    // need at least 19000 bytes. The product is taken in 64 bits, where two ints cannot overflow.
    // Writing !(intervalMs > 0) also refuses a NaN.
    if (timePoints <= 0 || channelsN <= 0 || timePoints > size || channelsN > size ||
        std::int64_t(timePoints) * channelsN > size || !(intervalMs > 0) || !std::isfinite(intervalMs) ||
        !std::isfinite(delayMs))
        return headerWrong();
    // The time of day must fit the int that keeps it.
    const std::int64_t time0 = std::int64_t(hours) * 3600 + std::int64_t(minutes) * 60 + seconds;
    // 10:20:30 gives 36000 + 1200 + 30 = 37230. A value outside one day is still accepted here;
    // startTimeOfDaySec then reports no time.
    if (time0 < std::numeric_limits<int>::min() || time0 > std::numeric_limits<int>::max())
        return headerWrong();
    sampleN_ = timePoints;
    chanN = channelsN;
    intervalMs_rev = 1.0f / intervalMs;
    absTime0sec = int(time0);
    try {
        // The zeros stay wherever the file gives no value: short lines, skipped lines and missing
        // time points. Such zeros do not enter mnmx_.
        data_.assign(std::size_t(sampleN_) * std::size_t(chanN), 0.0f);
        mnmx_.assign(std::size_t(chanN), vec2<double>{0, 0});
    } catch (const std::bad_alloc&) {
        return kMacMemFullErr;
    }

    if (lines.size() > 1) {
        std::string names;
        // Names are optional: if the conversion fails, the labels stay empty and the file still
        // opens. Surplus names are dropped, and channels without one report no label.
        if (shiftJisToUtf8(lines[1], names))
            for (std::string_view w : words(names)) {
                if (int(labels_.size()) >= chanN)
                    break;
                labels_.emplace_back(w);
            }
    }
    // A channel's range starts at its first value that is a number: a NaN
    // neither starts nor widens it.
    std::vector<char> ranged(std::size_t(chanN), 0);
    // Line i holds time point i - 2. A line that is not ASCII keeps its place in time and leaves
    // its points at 0; lines past the header's count are ignored.
    for (std::int64_t i = 2; i < std::int64_t(lines.size()) && i < sampleN_ + 2; ++i) {
        if (!isAscii(lines[std::size_t(i)]))
            continue;
        const std::vector<std::string_view> ws = words(lines[std::size_t(i)]);
        for (int j = 0; j < chanN && j < int(ws.size()); ++j) {
            const float v = storedValue(numberOf(ws[std::size_t(j)]));
            data_[std::size_t(j) * std::size_t(sampleN_) + std::size_t(i - 2)] = v;
            if (std::isnan(v))
                continue;
            vec2<double>& m = mnmx_[std::size_t(j)];
            // Without this first step the initial {0, 0} would pull 0 into the range: values from
            // 50 to 80 would give 0 to 80.
            if (!ranged[std::size_t(j)])
                m = {v, v};
            else
                m = {std::min<double>(v, m.x), std::max<double>(v, m.y)};
            ranged[std::size_t(j)] = 1;
        }
    }
    // A file cut before its last time point opens with the points it holds; the
    // viewer says what is missing.
    const std::int64_t linesRead = std::max<std::int64_t>(std::int64_t(lines.size()) - 2, 0);
    if (linesRead < sampleN_)
        damageNote = stringf("The .m00 file \"%@\" is cut: it holds %lld of its %lld time points; the missing ones "
                             "are shown as 0.",
                             std::filesystem::path(path).filename().string(), (long long)linesRead,
                             (long long)sampleN_);

    for (int c = 0; c < chanN; ++c) {
        // Each channel counts with at most 1000 either way, so an outlier or an infinity cannot
        // stretch the common range: -3200 to 150 enters as -1000 to 150. mnmx_ keeps the unclamped
        // values.
        double lo = std::clamp(mnmx_[std::size_t(c)].x, -1000.0, 1000.0);
        double hi = std::clamp(mnmx_[std::size_t(c)].y, -1000.0, 1000.0);
        if (lo > hi)
            std::swap(lo, hi);
        if (c == 0)
            yrange_ = {lo, hi};
        else
            yrange_ = {std::min(yrange_.x, lo), std::max(yrange_.y, hi)};
    }
    for (int c = 0; c < chanN; ++c)
        channels.push_back(std::make_unique<NihonKoden_m00_Channel>(this, c));
    ready_ = true;
    return 0;
}

NihonKoden_m00_Channel* NihonKodenEEGfile_m00::channel(int index) const
{
    if (index < 0 || std::size_t(index) >= channels.size())
        return nullptr;
    // The cast relies on openFile putting no other channel type into the list.
    return static_cast<NihonKoden_m00_Channel*>(channels[std::size_t(index)].get());
}

std::int64_t NihonKodenEEGfile_m00::sec2idx(double t) const
{
    // With a delay of -100 ms and an interval of 2 ms, 0.5 s gives (500 + 100) * 0.5 = 300. The
    // index is cut toward zero and may lie outside the recording. The clamp keeps the conversion
    // to 64 bits defined.
    const double i = (t * 1000 - double(delayMs)) * double(intervalMs_rev);
    return std::isfinite(i) ? std::int64_t(std::clamp(i, -9.0e18, 9.0e18)) : 0;
}

std::int64_t NihonKoden_m00_Channel::sampleN() const
{
    return reader_->sampleN();
}

double NihonKoden_m00_Channel::sampleSec() const
{
    return reader_->sampleSec();
}

std::int64_t NihonKoden_m00_Channel::sec2idx(double seconds) const
{
    return reader_->sec2idx(seconds);
}

std::optional<std::string> NihonKoden_m00_Channel::label() const
{
    if (chan_ < 0 || std::size_t(chan_) >= reader_->labels().size())
        return std::nullopt;
    return reader_->labels()[std::size_t(chan_)];
}

vec2<int> NihonKoden_m00_Channel::digRange() const
{
    const vec2<double> m = reader_->mnmx()[std::size_t(chan_)];
    return {clampedCast<int>(m.x), clampedCast<int>(m.y)};
}

vec2<double> NihonKoden_m00_Channel::physRange() const
{
    // Both ranges are the same whole numbers, which amounts to a gain of 1: the stored values
    // already are microvolts. A constant channel has two equal ends.
    const vec2<int> d = digRange();
    return {double(d.x), double(d.y)};
}

void NihonKoden_m00_Channel::readDataAt(std::int64_t start, std::int64_t n, heapT<double>* buf) const
{
    if (!buf)
        return;
    // A failed read shows in the buffer's count, which the EDF export compares with the n it asked
    // for.
    if (n < 0 || buf->resize(n, false) != 0) {
        buf->allocate(0, false);  // no room, no values (none left from an earlier read)
        return;
    }
    double* out = buf->data();
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t i = start + k;
        // Points outside the recording read as 0: of 1000 points, a read of 4 from 998 gives two
        // values and two zeros.
        out[k] = i >= 0 && i < reader_->sampleN() ? double(reader_->value(chan_, i)) : 0.0;
    }
}
