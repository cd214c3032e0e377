#include "ad/AdIgor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ad/AdConv.h"
#include "bridges/igor.h"
#include "element/timeUnitTable.h"
#include "foundation/stringf.h"
#include "foundation/alert.h"
#include "platform/status.h"

std::uint16_t adChannelColorTable[8][3] = {
    {65535, 2560, 2560}, {3171, 22199, 30340}, {2560, 2560, 65535}, {40960, 40960, 0},
    {32768, 32768, 32768}, {32768, 32768, 32768}, {32768, 32768, 32768}, {32768, 32768, 32768},
};

namespace {

constexpr std::int64_t kMostPoints = 19999998;

// The two ends of the channel's display range, in its units.
std::pair<double, double> displayRange(const AdConv::Channel& ch)
{
    const auto [low, high] = AdConv::shownCounts(ch);
    return {ch.physical(low), ch.physical(high)};
}

} // namespace

int sendChannelToIgor(AdConv& r, int channel, std::int64_t first, std::int64_t last, const AdChannelWave& how)
{
    if (!igor::channel().available())
        return igor::notFound();
    if (channel < 0 || channel >= r.channelCount || last >= r.points || first < 0 || last < first)
        return kStatusError;
    const std::int16_t* samples = r.channelSamples(channel);
    if (!samples)
        return kStatusError;
    const std::int64_t n = std::min(last - first, kMostPoints - 1) + 1;
    const std::string wave = how.waveName ? std::string(how.waveName) : "ad" + r.dataId();
    const AdConv::Channel& ch = r.channels[channel];
    const double f = timeUnitTable::factor(int(how.timeUnit));
    const double interval = r.samplingInterval();
    const auto [low, high] = displayRange(ch);
    std::vector<float> points(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k)
        points[std::size_t(k)] = float(ch.scale * (samples[first + k] - ch.offset) * how.gain);
    igor::Wave w;
    int st = igor::makeWave(w, wave, points.data(), n, std::string(ch.unit, ::strnlen(ch.unit, sizeof ch.unit)),
                            timeUnitTable::name(int(how.timeUnit), 0), true, interval * f,
                            how.withOffset ? interval * double(first) * f : 0.0, low, high);
    if (st == 0)
        st = igor::sendToIgor(w, how.overwrite);
    if (st != 0) {
        alertf({}, false, "Could not send a wave to Igor!");
        return st;
    }
    if (!how.display)
        return 0;
    const std::string name = w.name;
    const std::string window = igor::legalName(how.plotName ? std::string(how.plotName) : "plot" + name);
    const std::uint16_t black[3] = {0, 0, 0};
    const std::uint16_t* c = how.colour ? how.colour : black;
    igor::CommandBuffer buffer;
    st = buffer.append(stringf("Display %@ as \"%@\";DoWindow/C %@;ModifyGraph rgb=(%u,%u,%u),lsize=%.1f;"
                               "SetAxis left %.3g,%.3g",
                               name, igor::quoted(window), window, unsigned(c[0]), unsigned(c[1]), unsigned(c[2]),
                               double(how.lineSize), low, high));
    if (st == 0 && how.drawScaleBar) {
        const auto [lowCount, highCount] = AdConv::shownCounts(ch);
        const double h = std::max(0, highCount - lowCount);
        const double x0 = (r.shownTo - 0.15 * (r.shownTo - r.shownFrom)) * f;
        const double y0 = low + 0.15 * ch.scale * (h + 1);
        st = buffer.append(stringf("SetDrawEnv xcoord=bottom,ycoord=left,linethick=2;"
                                   "DrawPoly %.3g,%.3g,1,1,{%.3g,0,0,0,0,%.3g}",
                                   x0, y0, how.barX, how.barY));
    }
    if (st == 0 && !how.keepAxes)
        st = buffer.append("ModifyGraph tick(left)=3,noLabel(left)=2,axThick(left)=0,tick(bottom)=3,"
                           "noLabel(bottom)=2,axThick(bottom)=0");
    const int flushed = buffer.flush();
    if (st == 0)
        st = flushed;
    if (st == 0)
        st = r.eventMarks.sendToIgor(int(how.timeUnit), [](const std::string& cmd) { return igor::send(cmd); });
    return st;
}

int listIgorWaves(std::vector<std::string>& names)
{
    names.clear();
    igor::send("Silent 2");
    int st = 0;
    for (int n = 0;; ++n) {
        std::string reply;
        st = igor::sendWithReply(stringf("fprintf 0,\"%%s\", NameOfWave(WaveRefIndexed(\"\",%d,4))", n), reply);
        if (st != 0 || reply.empty())
            break;
        names.push_back(reply);
    }
    if (st == 266 && lastErrorMessage().find("syntax error") != std::string::npos)
        storePendingText("Carbon version of \"Igor Pro 4.05\" does not support this \"import wave function.\" Use "
                         "Classic version of \"Igor Pro\" or Carbon Igor Pro 4.06 for this purpose.");
    igor::send("Silent 3");
    return st;
}

int importIgorWaves(AdConv& r, const std::vector<std::string>& all)
{
    if (all.empty())
        return kStatusError;
    if (!igor::channel().available())
        return igor::notFound();
    // The record holds at most its channel limit: the first waves of a longer choice.
    const std::vector<std::string> names(all.begin(),
                                         all.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(all.size()),
                                                                                std::max(1, r.maxChannels())));
    if (r.boardType != 2) {
        r.resetIdentity();
        r.boardType = 2;
    }
    if (const int st = r.setChannelCount(std::int32_t(names.size())))
        return st;
    std::int64_t firstPoints = 0;
    for (std::size_t j = 0; j < names.size(); ++j) {
        igor::Wave w;
        if (const int st = igor::receiveFromIgor(names[j], w))
            return st;
        if (j == 0)
            r.dataIdString(names[0].substr(0, ElOp::dataIdLength).c_str(), false);
        if (w.numberType != igor::kFloat32 && w.numberType != igor::kInt16)
            return int(storePendingText("wave must be 16bit integer or 32bit float in Igor."));
        if (j == 0) {
            std::string u = w.xUnit;
            for (char& ch : u)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            const double f = u == "us" ? 1 : (u == "ms" ? 1000 : 1000000);
            const double stepUs = f * w.xStep;
            r.setDivider(std::int32_t(stepUs / double(names.size())));
            r.setPointCount(std::int32_t(std::min<std::int64_t>(w.points, INT32_MAX)));
            if (const int st = r.allocateData())
                return st;
            firstPoints = std::min<std::int64_t>(w.points, r.points);
        }
        std::int16_t* row = r.rawChannel(int(j));
        if (!row)
            return kStatusError;
        std::fill(row, row + firstPoints, std::int16_t(0));
        const std::int64_t n = std::min<std::int64_t>(firstPoints, w.points);
        AdConv::Channel& ch = r.channels[j];
        const std::vector<double> v = w.values();
        if (w.numberType == igor::kFloat32) {
            double m = 0, M = 0;
            bool any = false;
            for (std::int64_t k = 0; k < n; ++k) {
                const double x = std::isfinite(v[std::size_t(k)]) ? v[std::size_t(k)] : 0.0;
                m = any ? std::min(m, x) : x;
                M = any ? std::max(M, x) : x;
                any = true;
            }
            if (m < 0 && M < 0)
                M = 0;
            if (m > 0 && M > 0)
                m = 0;
            // A wave of zeros has no range: any scale maps it to the count of 0.
            ch.scale = M > m ? (M - m) / 32768 : 1.0 / 32768;
            ch.offset = std::int16_t(std::trunc(-16384 - m / ch.scale));
            for (std::int64_t k = 0; k < n; ++k) {
                const double x = std::isfinite(v[std::size_t(k)]) ? v[std::size_t(k)] : 0.0;
                row[k] = std::int16_t(std::trunc(std::clamp((x - m) / ch.scale - 16384, -32767.0, 32767.0)));
            }
        } else {
            for (std::int64_t k = 0; k < n; ++k)
                row[k] = std::int16_t(v[std::size_t(k)]);
            ch.scale = 1;
            ch.offset = 0;
        }
        const std::string unit = w.dataUnit.empty() ? std::string("mV") : w.dataUnit;
        std::memset(ch.unit, 0, sizeof ch.unit);
        std::memcpy(ch.unit, unit.data(), std::min<std::size_t>(unit.size(), 5));
    }
    r.setLoaded(true);
    for (std::size_t j = 0; j < names.size(); ++j) {
        AdConv::Channel& ch = r.channels[j];
        r.adChannelMinMax(ch);
        ch.minCount = std::max<std::int16_t>(ch.minCount, -32767);
        ch.maxCount = std::max<std::int16_t>(ch.maxCount, -32767);
        if (ch.minCount >= ch.maxCount)
            std::swap(ch.minCount, ch.maxCount);
        ch.displayBottom = ch.minCount;
        ch.displaySpan = std::uint16_t(ch.maxCount - ch.minCount);
    }
    r.setTimeRange(0, r.duration);
    return 0;
}
