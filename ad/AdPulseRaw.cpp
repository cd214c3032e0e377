// Pulse raw data files read into one-channel records.
#include "ad/AdPulseRaw.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/status.h"

namespace {

// Packs four characters into one number, the first in the highest byte, so "BINA" gives
// 0x42494E41. The array parameter accepts only literals of exactly four characters, and the
// uint8_t casts keep a char above 127 from sign-extending over its neighbours.
constexpr std::uint32_t code(const char (&s)[5])
{
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

}  // namespace

PulseRawSettings& pulseRawRemembered()
{
    // One instance for the whole run: what a caller changes through the reference is there for the
    // next one.
    static PulseRawSettings s;
    return s;
}

// The range is inclusive, so 100 points start as 0 to 99.
PulseRawDialogState::PulseRawDialogState(std::int64_t totalPoints, const PulseRawSettings& r)
    : total(totalPoints), last(totalPoints - 1), gain(r.gain), intervalUs(r.intervalUs), readAll(r.readAll)
{
}

std::string PulseRawDialogState::totalText() const
{
    char b[96];
    std::snprintf(b, sizeof b, "total: %ld data points, %.2f sec", long(total), double(total) * intervalSeconds());
    return b;
}

void PulseRawDialogState::enterStartSeconds(double t)
{
    // Entering the value already shown changes nothing and leaves readAll on; without a positive
    // interval a time has no point number.
    if (t == startSeconds() || !(intervalSeconds() > 0))
        return;
    readAll = false;
    const double p = t / intervalSeconds();
    // Clamped before the cast, since converting a double beyond the int64 range is undefined. The
    // cast drops the fraction, so 12.7 becomes point 12.
    first = std::isfinite(p) ? std::int64_t(std::max(std::min(p, 9.0e18), -9.0e18)) : 0;
}

void PulseRawDialogState::enterEndSeconds(double t)
{
    if (t == endSeconds() || !(intervalSeconds() > 0))
        return;
    readAll = false;
    const double p = t / intervalSeconds();
    last = std::isfinite(p) ? std::int64_t(std::max(std::min(p, 9.0e18), -9.0e18)) : 0;
}

void PulseRawDialogState::enterFirstPoint(std::int64_t p)
{
    if (p != first)
        readAll = false;
    first = p;
}

void PulseRawDialogState::enterLastPoint(std::int64_t p)
{
    if (p != last)
        readAll = false;
    last = p;
}

std::int64_t PulseRawDialogState::countToRead() const
{
    if (readAll)
        return total;
    // An empty or reversed range still counts as one point.
    if (last <= first)
        return 1;
    // last - first, computed without overflow for any entered pair.
    const double span = double(last) - double(first);
    // With 100 points, 0 to 99 spans 99 and falls through to the exact integer count of 100; a
    // span of 100 or more is capped here.
    if (span >= double(total))
        return total;
    return last - first + 1;
}

AdFileKind adFileKind(std::uint32_t type, std::uint32_t creator, const std::string& fileName)
{
    // Tested before the name, so a file with both codes is pulse raw even when it ends in .dta.
    if (type == code("BINA") && creator == code("Puls"))
        return AdFileKind::pulseRaw;
    std::string tail = fileName.size() >= 4 ? fileName.substr(fileName.size() - 4) : std::string();
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (type == code("kvAd") || tail == ".dta")
        return AdFileKind::dataFile;
    return AdFileKind::none;
}

std::string pulseDataId(const std::string& fileName)
{
    std::string id = fileName.substr(0, ElOp::dataIdLength);
    // Dots and spaces are replaced too: "a-1.x" becomes "a_1_x".
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return id;
}

int readPulseRawData(AdConv& record, ElOpFile& file, const std::string& fileName, std::int64_t first,
                     std::int64_t count, double gain, std::int32_t intervalUs)
{
    if (first < 0 || count < 0 || count > INT32_MAX)
        return kStatusFileIO;  // outside the file
    // A record that already holds pulse raw data keeps its identity when read again.
    if (record.boardType != 2)
        record.resetIdentity();
    record.boardType = 2;
    record.setDivider(intervalUs);
    record.setPointCount(std::int32_t(count));
    record.setChannelCount(1);
    if (int st = record.allocateData())
        return st;
    // Samples are two bytes each, so point 1000 starts at byte 2000.
    if (int st = file.setPosition(first * 2))
        return st;
    if (int st = file.read(std::uint64_t(record.points) * 2, record.rawChannel(0))) {
        record.releaseData();
        return st;
    }
    record.setLoaded(true);
    AdConv::Channel& ch = record.channels[0];
    // Picoamperes per raw step: gain 2 gives 0.15625.
    ch.scale = 0.3125 / gain;
    std::fill(std::begin(ch.unit), std::end(ch.unit), '\0');
    ch.unit[0] = 'p';
    ch.unit[1] = 'A';
    for (AdConv::Channel& c : record.channels)
        record.adChannelMinMax(c);
    record.setTimeRange(0, record.duration);
    AdConv::adChannelFitDisplay(ch);
    record.isElopFormatFile_ = false;
    record.setFile(file);
    record.dataIdString(pulseDataId(fileName).c_str(), false);
    return 0;
}
