/*
 * Moves A/D data between records and Igor Pro by sending waves and assembling text commands. On
 * the way out, counts become floats in the channel's units. sendChannelToIgor sends one channel
 * and can draw a simple graph, while exportAdRecordToIgor sends the channels switched on in the
 * shared adExportToIgorSettings and builds one graph command by command. On the way in, both
 * shorter import functions wrap their source of waves in a callback and end in the one import that
 * fills the record. Graph commands gather in a buffer that must be flushed before anything is sent
 * directly, because later commands refer to the graph made by earlier ones. Functions return 0 or
 * the status of the step that failed.
 */
#include "ad/AdIgor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "ad/AdConv.h"
#include "bridges/igor.h"
#include "element/timeUnitTable.h"
#include "foundation/stringf.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "platform/status.h"

// Indexed by channel from 0. Its eight rows are one reason the export stops at eight channels; the
// last four rows share one grey.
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

// The wave goes first and the optional graph second, so a failure while drawing leaves the wave
// already sent. Both points are inclusive: 0 and 9 send 10 points.
int sendChannelToIgor(AdConv& r, int channel, std::int64_t first, std::int64_t last, const AdChannelWave& how)
{
    if (!igor::channel().available())
        return igor::notFound();
    if (channel < 0 || channel >= r.channelCount || last >= r.points || first < 0 || last < first)
        return kStatusError;
    const std::int16_t* samples = r.channelSamples(channel);
    if (!samples)
        return kStatusError;
    // The cap is applied to the difference before 1 is added, so n is at least 1 and at most
    // kMostPoints. A longer range loses its end, not its start.
    const std::int64_t n = std::min(last - first, kMostPoints - 1) + 1;
    const std::string wave = how.waveName ? std::string(how.waveName) : "ad" + r.dataId();
    const AdConv::Channel& ch = r.channels[channel];
    // f turns seconds into the chosen time unit. The point interval, the x offset and the scale
    // bar position are all multiplied by it, so they share the graph's x axis.
    const double f = timeUnitTable::factor(int(how.timeUnit));
    const double interval = r.samplingInterval();
    const auto [low, high] = displayRange(ch);
    std::vector<float> points(static_cast<std::size_t>(n));
    // Counts become units by subtracting the offset and then scaling. With scale 0.5, offset 10
    // and gain 2, a count of 30 gives 0.5 * 20 * 2 = 20.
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
    // The graph commands use the name held by the finished wave rather than the one asked for, so
    // they refer to what was actually sent.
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
        // The difference of the shown counts is kept from going below 0, so the bar starts 15 % of
        // the shown height above the lower end.
        const double h = std::max(0, highCount - lowCount);
        // The bar's corner lies 15 % of the shown time before the right edge: for 0 to 10 s and f
        // = 1000, x0 is 8500.
        const double x0 = (r.shownTo - 0.15 * (r.shownTo - r.shownFrom)) * f;
        const double y0 = low + 0.15 * ch.scale * (h + 1);
        st = buffer.append(stringf("SetDrawEnv xcoord=bottom,ycoord=left,linethick=2;"
                                   "DrawPoly %.3g,%.3g,1,1,{%.3g,0,0,0,0,%.3g}",
                                   x0, y0, how.barX, how.barY));
    }
    if (st == 0 && !how.keepAxes)
        st = buffer.append("ModifyGraph tick(left)=3,noLabel(left)=2,axThick(left)=0,tick(bottom)=3,"
                           "noLabel(bottom)=2,axThick(bottom)=0");
    // The flush runs even after a failed append, but the earlier status is the one returned.
    const int flushed = buffer.flush();
    if (st == 0)
        st = flushed;
    // Event marks go straight through igor::send and not through the buffer, so the flush above
    // must already have made the graph they are drawn in.
    if (st == 0)
        st = r.eventMarks.sendToIgor(int(how.timeUnit), [](const std::string& cmd) { return igor::send(cmd); });
    return st;
}

// Asks for wave names by index from 0 until the reply is empty, which marks the end of the list.
// An error also ends the loop, and the names read before it stay in the list.
int listIgorWaves(std::vector<std::string>& names)
{
    names.clear();
    igor::send("Silent 2");
    int st = 0;
    for (int n = 0;; ++n) {
        std::string reply;
        // The doubled percent sign survives stringf as a single one, so Igor receives its own %s;
        // only %d is filled in here, with n.
        st = igor::sendWithReply(stringf("fprintf 0,\"%%s\", NameOfWave(WaveRefIndexed(\"\",%d,4))", n), reply);
        if (st != 0 || reply.empty())
            break;
        names.push_back(reply);
    }
    if (st == 266 && lastErrorMessage().find("syntax error") != std::string::npos)
        storePendingText("Carbon version of \"Igor Pro 4.05\" does not support this \"import wave function.\" Use "
                         "Classic version of \"Igor Pro\" or Carbon Igor Pro 4.06 for this purpose.");
    // The loop leaves by break and never by return, so this closing command is sent after a
    // failure too.
    igor::send("Silent 3");
    return st;
}

int importIgorWaves(AdConv& r, const std::vector<std::string>& all)
{
    if (all.empty())
        return kStatusError;
    if (!igor::channel().available())
        return igor::notFound();
    // The names may be cut to the channel limit further on, but what remains is a prefix of the
    // list, so index j still picks the right entry. The callback is used only during this call,
    // which keeps the captured reference valid.
    return importWavesAsChannels(r, all, [&all](std::size_t j, igor::Wave& w) {
        return igor::receiveFromIgor(all[j], w);
    });
}

int importWavesAsChannels(AdConv& r, const std::vector<igor::Wave>& waves)
{
    std::vector<std::string> names;
    for (const igor::Wave& w : waves)
        names.push_back(w.name);
    // The names were collected in the order of the waves, so j indexes both. This source has the
    // waves in memory and reports no failure.
    return importWavesAsChannels(r, names, [&waves](std::size_t j, igor::Wave& w) {
        w = waves[j];
        return 0;
    });
}

namespace {

// The record takes the wave's step as its sampling interval. An ITC16 record
// divides its clock by 5 to 32767 (0.005 to 32.767 ms a point for one channel):
// a wave sampled slower or faster would come out on a clamped divider, with
// every time measured on it wrong. Such a wave keeps its own step on a record
// of no board, whose divider counts microseconds up to 2^31 - 1; a step that
// no record can hold is said in the log.
void keepWaveStep(AdConv& r, double stepUs, int channels)
{
    // A double outside the range of a 32-bit integer must not be cast to one, so the value is
    // clamped first and NaN or infinity becomes 0.
    const auto divider = [](double d) {
        return std::int32_t(std::isfinite(d) ? std::clamp(d, 0.0, double(INT32_MAX)) : 0.0);
    };
    // The channels share the clock, so the step is divided among them: 1000 us over 4 channels
    // gives a divider of 250.
    if (r.setDivider(divider(stepUs / double(channels))) == 0)
        return;
    // The second attempt uses the whole step, not a share per channel, and is made only for a
    // finite step that fits the divider.
    if (std::isfinite(stepUs) && stepUs >= 1 && stepUs <= double(INT32_MAX)) {
        r.boardType = 5;
        if (r.setDivider(divider(stepUs)) == 0)
            return;
    }
    kv::log::printf(true, "\nIgor wave: its x step of %g us cannot be a sampling interval; the record takes %g ms.",
                    stepUs, r.samplingInterval() * 1000);
}

}  // namespace

// The order of the steps matters: channel count, then sampling interval and point count from the
// first wave, then allocation, and only then the rows. The record is changed as the waves arrive,
// so a failure at a later wave leaves it partly filled and without the loaded flag being set here.
int importWavesAsChannels(AdConv& r, const std::vector<std::string>& all,
                          const std::function<int(std::size_t, igor::Wave&)>& waveAt)
{
    if (all.empty())
        return kStatusError;
    // The record holds at most its channel limit: the first waves of a longer choice.
    const std::vector<std::string> names(all.begin(),
                                         all.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(all.size()),
                                                                                std::max(1, r.maxChannels())));
    if (r.boardType != 2) {
        r.resetIdentity();
        r.boardType = 2;
    }
    // The count comes from the shortened list, so the loop below has one channel for each name.
    if (const int st = r.setChannelCount(std::int32_t(names.size())))
        return st;
    std::int64_t firstPoints = 0;
    for (std::size_t j = 0; j < names.size(); ++j) {
        igor::Wave w;
        if (const int st = waveAt(j, w))
            return st;
        if (j == 0)
            r.dataIdString(names[0].substr(0, ElOp::dataIdLength).c_str(), false);
        // The type is tested before the values are used. The message is stored for later display,
        // and the status that storing returns is passed on.
        if (w.numberType != igor::kFloat32 && w.numberType != igor::kInt16)
            return int(storePendingText("wave must be 16bit integer or 32bit float in Igor."));
        if (j == 0) {
            // The unit is compared in lower case. Anything but "us" and "ms", including an empty
            // unit, is taken as seconds: a step of 0.1 with "ms" is 100 us, without a unit 100000
            // us.
            std::string u = w.xUnit;
            for (char& ch : u)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            const double f = u == "us" ? 1 : (u == "ms" ? 1000 : 1000000);
            const double stepUs = f * w.xStep;
            keepWaveStep(r, stepUs, int(names.size()));
            r.setPointCount(std::int32_t(std::min<std::int64_t>(w.points, INT32_MAX)));
            if (const int st = r.allocateData())
                return st;
            // Limited by what the record really holds after allocation, so writing a row stays
            // within both the wave and the record.
            firstPoints = std::min<std::int64_t>(w.points, r.points);
        }
        std::int16_t* row = r.rawChannel(int(j));
        if (!row)
            return kStatusError;
        std::fill(row, row + firstPoints, std::int16_t(0));
        // A later wave may be shorter than the first, and reading stops at its own end.
        const std::int64_t n = std::min<std::int64_t>(firstPoints, w.points);
        AdConv::Channel& ch = r.channels[j];
        const std::vector<double> v = w.values();
        if (w.numberType == igor::kFloat32) {
            // The flag lets the first sample set both limits; starting from 0 alone would not show
            // where the data begin. NaN and infinite samples count as 0 here and in the conversion
            // below, so they cannot spoil the range.
            double m = 0, M = 0;
            bool any = false;
            for (std::int64_t k = 0; k < n; ++k) {
                const double x = std::isfinite(v[std::size_t(k)]) ? v[std::size_t(k)] : 0.0;
                m = any ? std::min(m, x) : x;
                M = any ? std::max(M, x) : x;
                any = true;
            }
            // The range is widened to include 0. That keeps -m / scale between 0 and 32768 and the
            // offset between -16384 and 16384, within 16 bits; a wave from 1000 to 1001 would
            // otherwise need an offset far outside.
            if (m < 0 && M < 0)
                M = 0;
            if (m > 0 && M > 0)
                m = 0;
            // A wave of zeros has no range: any scale maps it to the count of 0.
            ch.scale = M > m ? (M - m) / 32768 : 1.0 / 32768;
            // The offset is the count that stands for 0. For values from -1 to 3 the scale is 4 /
            // 32768 = 1 / 8192 and the offset -16384 + 8192 = -8192. The value 3 is stored as
            // 16384 and reads back as (16384 + 8192) / 8192 = 3.
            ch.offset = std::int16_t(std::trunc(-16384 - m / ch.scale));
            for (std::int64_t k = 0; k < n; ++k) {
                const double x = std::isfinite(v[std::size_t(k)]) ? v[std::size_t(k)] : 0.0;
                row[k] = std::int16_t(std::trunc(std::clamp((x - m) / ch.scale - 16384, -32767.0, 32767.0)));
            }
        } else {
            // Integer waves are stored unchanged, and scale 1 with offset 0 makes each count its
            // own value in the unit.
            for (std::int64_t k = 0; k < n; ++k)
                row[k] = std::int16_t(v[std::size_t(k)]);
            ch.scale = 1;
            ch.offset = 0;
        }
        const std::string unit = w.dataUnit.empty() ? std::string("mV") : w.dataUnit;
        // Clearing the field first removes the rest of a longer earlier unit, since at most five
        // bytes are copied.
        std::memset(ch.unit, 0, sizeof ch.unit);
        std::memcpy(ch.unit, unit.data(), std::min<std::size_t>(unit.size(), 5));
    }
    r.setLoaded(true);
    for (std::size_t j = 0; j < names.size(); ++j) {
        AdConv::Channel& ch = r.channels[j];
        r.adChannelMinMax(ch);
        // The lowest 16-bit value is raised by one, so the limits lie within -32767 to 32767 and
        // their difference is at most 65534.
        ch.minCount = std::max<std::int16_t>(ch.minCount, -32767);
        ch.maxCount = std::max<std::int16_t>(ch.maxCount, -32767);
        if (ch.minCount >= ch.maxCount)
            std::swap(ch.minCount, ch.maxCount);
        ch.displayBottom = ch.minCount;
        // The span needs an unsigned type: a float wave from -16384 to 16384 spans 32768, one more
        // than a signed 16-bit value can hold.
        ch.displaySpan = std::uint16_t(ch.maxCount - ch.minCount);
    }
    r.setTimeRange(0, r.duration);
    return 0;
}

AdExportToIgorSettings adExportToIgorSettings;

// Works through the channels in order, finishing one channel's traces, axis and bars before the
// next. A failing step returns at once, so what was sent before it stays in Igor.
int exportAdRecordToIgor(AdConv& r, const std::string* plotName, const std::vector<std::string>* waveNames,
                         int sweepCount, const AdChannelSender& sender)
{
    const AdExportToIgorSettings& s = adExportToIgorSettings;
    // The settings and the colour table have eight entries each, so further channels are not
    // exported.
    const int channels = std::min(r.channelCount, 8);
    int rightCount = 0, leftCount = 0;
    // Counted ahead of the main loop because the axis name of the first channel already depends on
    // how many channels share its side.
    if (s.display)
        for (int c = 0; c < channels; ++c)
            if (s.channels[c].exportOn) {
                if (s.channels[c].axis == 1)
                    ++rightCount;
                else if (s.channels[c].axis == 0)
                    ++leftCount;
            }
    std::string folder;
    if (const int st = igor::newDataFolder("", folder))
        return st;
    const std::string plotTitle = plotName ? *plotName : "plot" + r.dataId();
    const std::string plot = igor::legalName(plotTitle);
    const double f = timeUnitTable::factor(int(s.timeUnit));
    const double interval = r.samplingInterval();
    igor::CommandBuffer buffer;
    bool firstChannel = true;
    bool exported = false;
    double x0 = 0;
    for (int c = 0; c < channels; ++c) {
        const AdExportToIgorSettings::Channel& cs = s.channels[c];
        if (!cs.exportOn)
            continue;
        const std::string given = waveNames && std::size_t(c) < waveNames->size() ? (*waveNames)[std::size_t(c)] : "";
        const std::string wave = igor::legalName(given.empty() ? stringf("ad%@_%d", r.dataId(), c + 1) : given);
        std::int64_t first = 0, last = std::int64_t(r.points) - 1;
        // The shown times become point numbers, held within the record: at 0.001 s a point, 0.5 to
        // 2 s gives points 500 to 2000. An interval of 0 is replaced by 1 so that the division
        // stays defined.
        if (!s.wholeRecord) {
            const double step = interval > 0 ? interval : 1;
            first = std::clamp<std::int64_t>(std::int64_t(r.shownFrom / step), 0, last);
            last = std::clamp<std::int64_t>(std::int64_t(r.shownTo / step), 0, last);
        }
        // The display flag keeps its default of false, so the sender makes only the wave and the
        // graph is built here. The name pointers refer to local strings and are valid only for the
        // duration of the call.
        AdChannelWave how;
        how.waveName = wave.c_str();
        how.withOffset = true;
        how.gain = cs.gain;
        how.lineSize = 0.1f;
        how.plotName = plot.c_str();
        how.timeUnit = s.timeUnit;
        how.overwrite = false;
        const int sent = sender ? sender(r, c, first, last, how) : sendChannelToIgor(r, c, first, last, how);
        if (sent != 0)
            return sent;
        exported = true;
        if (!s.display)
            continue;
        std::string axis, flag;
        // A channel alone on its side uses Igor's standard axis. When two or more share a side
        // each gets its own: channels 1 and 3 on the left become l1 and l3, created by the flags
        // L=l1 and L=l3.
        if (cs.axis == 1) {
            axis = rightCount >= 2 ? stringf("r%d", c + 1) : std::string("right");
            flag = rightCount >= 2 ? "R=" + axis : std::string("R");
        } else if (cs.axis == 0) {
            axis = leftCount >= 2 ? stringf("l%d", c + 1) : std::string("left");
            flag = leftCount >= 2 ? "L=" + axis : std::string("L");
        }
        if (sweepCount < 1)
            return kStatusError;
        std::vector<std::string> groups;
        // One sweep is one trace with the plain wave name. Several sweeps are expected as waves
        // with the sweep number attached, from 1 to sweepCount, and are packed into lists so that
        // no command grows too long.
        if (sweepCount == 1) {
            groups.push_back(wave);
        } else {
            std::string g;
            for (int k = 1; k <= sweepCount; ++k) {
                // A group stays under 300 characters with the trace it takes.
                const std::string next = stringf(",%@%d", wave, k);
                // The piece starts with a comma and can only extend a group; a new group is
                // written again without it.
                if (!g.empty() && g.size() + next.size() < 300) {
                    g += next;
                    continue;
                }
                if (!g.empty())
                    groups.push_back(g);
                g = stringf("%@%d", wave, k);
            }
            groups.push_back(g);
        }
        for (std::size_t i = 0; i < groups.size(); ++i) {
            int st;
            // Only the first group of the first drawn channel creates and names the window.
            // Everything after it is appended to that graph.
            if (firstChannel && i == 0)
                st = buffer.append(stringf("Display/%@ %@ as \"%@\";DoWindow/C %@", flag, groups[i],
                                           igor::quoted(plotTitle), plot));
            else
                st = buffer.append(stringf("AppendToGraph/%@ %@", flag, groups[i]));
            if (st != 0)
                return st;
        }
        const std::uint16_t* rgb = s.black ? nullptr : adChannelColorTable[c];
        const std::string colour =
            rgb ? stringf("=(%u,%u,%u)", unsigned(rgb[0]), unsigned(rgb[1]), unsigned(rgb[2])) : "=(0,0,0)";
        // Without a trace name, lsize applies to every trace in the graph, so the commands that
        // continue a long colour list below need not repeat it.
        std::string modify = "ModifyGraph lsize=0.1";
        if (sweepCount == 1) {
            modify += stringf(",rgb(%@)%@", wave, colour);
        } else {
            for (int k = 1; k <= sweepCount; ++k) {
                if (modify.size() + wave.size() + colour.size() < 351) {
                    modify += stringf(",rgb(%@%ld)%@", wave, long(k), colour);
                } else {
                    if (const int st = buffer.append(modify))
                        return st;
                    modify = stringf("ModifyGraph rgb(%@%ld)%@", wave, long(k), colour);
                }
            }
        }
        if (const int st = buffer.append(modify))
            return st;
        // Empties the buffer before the axis commands. The test for empty text below relies on
        // this to tell whether a ModifyGraph command is already open.
        if (const int st = buffer.flush())
            return st;
        // The limits are percentages of the plot's height: 0 and 50 give {0.00,0.50}. The full
        // range is Igor's default and needs no command. The false argument goes with a command
        // that the next step may continue.
        if (cs.axisStart != 0 || cs.axisEnd != 100)
            if (const int st = buffer.append(stringf("ModifyGraph axisEnab(%@)={%.2f,%.2f}", axis, cs.axisStart / 100.0,
                                                     cs.axisEnd / 100.0),
                                             false))
                return st;
        if (!s.showAxes) {
            // If the axis range was just written, the settings join that ModifyGraph after a
            // comma; otherwise a new command is begun.
            std::string t = buffer.text().empty() ? "ModifyGraph " : ",";
            // All channels share the bottom axis, so it is hidden once, with the first.
            if (firstChannel)
                t += "tick(bottom)=3,noLabel(bottom)=2,axThick(bottom)=0,";
            t += stringf("tick(%@)=3,noLabel(%@)=2,axThick(%@)=0", axis, axis, axis);
            if (const int st = buffer.append(t, false))
                return st;
        }
        const AdConv::Channel& ch = r.channels[c];
        const auto [lowCount, highCount] = AdConv::shownCounts(ch);
        const double lo = ch.physical(lowCount), hi = ch.physical(highCount);
        if (const int st = buffer.append(stringf("SetAxis %@ %.3g,%.3g", axis, lo, hi)))
            return st;
        if (s.scaleBars) {
            const double y = lo + (hi - lo) / 10;
            // The first channel sets up the drawing coordinates and draws the one time bar,
            // leftwards from x0: with x0 = 8500, f = 1000 and a length of 0.1 s it ends at 8400.
            // Later channels change only the y axis and reuse x0, so their vertical bars line up
            // below or above it.
            if (firstChannel) {
                if (const int st = buffer.append(stringf("SetDrawEnv xcoord=bottom,ycoord=%@,linethick=2,save", axis)))
                    return st;
                x0 = (r.shownTo - 0.15 * (r.shownTo - r.shownFrom)) * f;
                if (const int st = buffer.append(
                        stringf("DrawLine %.3g,%.3g,%.3g,%.3g", x0, y, x0 - f * double(s.timeBarLength), y)))
                    return st;
            } else if (const int st = buffer.append(stringf("SetDrawEnv ycoord=%@", axis))) {
                return st;
            }
            if (const int st = buffer.append(stringf("DrawLine %.3g,%.3g,%.3g,%.3g", x0, y, x0, y + double(cs.verticalBar))))
                return st;
        }
        // The event marks bypass the buffer, so the axes and bars must be sent first.
        if (const int st = buffer.flush())
            return st;
        if (const int st = r.eventMarks.sendToIgor(int(s.timeUnit), [](const std::string& cmd) { return igor::send(cmd); }))
            return st;
        firstChannel = false;
    }
    // A layout needs a graph to hold, so nothing is done when display was off or no channel was
    // exported.
    if (!(s.display && s.layout && exported))
        return 0;
    const std::string layoutCommand = stringf("Layout /C=1 as \"%@\"", igor::quoted(plotTitle));
    if (s.newLayout)
        if (const int st = igor::send(layoutCommand))
            return st;
    const std::string append = stringf("AppendToLayout/M %@ /F=0/T=1", plot);
    int st = igor::send(append);
    // After a new layout was made just above, a failed append is final; the retry below is only
    // for the case where an existing layout was hoped for.
    if (st == 0 || s.newLayout)
        return st;
    // Read before the next command is sent, as the text belongs to the failed append. Only the two
    // messages that mean no layout is at hand lead to making one and trying once more; other
    // errors are returned as they are.
    const std::string e = lastErrorMessage();
    if (e.find("there are no page layouts") == std::string::npos &&
        e.find("This operation is for graphs or layouts only") == std::string::npos)
        return st;
    if ((st = igor::send(layoutCommand)) != 0)
        return st;
    return igor::send(append);
}
