// The note line of a record window (the summary the log and the record
// browser show), its peak log and the kinetics of a peak.
#include <cmath>
#include <cstring>
#include <ctime>

#include "ad/AdDialog.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"

namespace {

// A switch of "ad_noteFormat": a missing switch counts as on, except the two
// that count as off.
bool noteSwitch(const char* key)
{
    // A preference that is not a dictionary leaves v null, so each key then takes its default.
    const kv::Value d = Pref("ad_noteFormat").value();
    const kv::Value v = d.isDictionary() ? d.get(key) : kv::Value();
    if (v.isNull())
        return std::strcmp(key, "logPeakWithKinetics") != 0 && std::strcmp(key, "allPeakBase") != 0;
    return v.boolValue();
}

// Tells a stored switch from one that noteSwitch() answered by default.
bool noteSwitchPresent(const char* key)
{
    const kv::Value d = Pref("ad_noteFormat").value();
    return d.isDictionary() && !d.get(key).isNull();
}

std::string unitOf(const AdConv::Channel* ch)
{
    // The length is bounded by the field because a unit that fills it has no terminator. A null
    // channel gives an empty text.
    return ch ? std::string(ch->unit, strnlen(ch->unit, sizeof ch->unit)) : std::string();
}

// 1 / v in single precision, 0 for v = 0.
double reciprocal(double v)
{
    // Rounding to float before widening shows in the log's %.8g columns: v = 3 prints 0.33333334,
    // where double precision would print 0.33333333.
    return v == 0 ? 0 : double(float(1 / v));
}

}  // namespace

// Builds one line of fields, each ended by a tab and governed by its own switch, then appends the
// heading line and value line of peakLogText(). With all the field switches off that first line is
// left out altogether, so the text starts with the peak headings.
std::string AdDialog::noteText()
{
    std::string t;
    if (noteSwitch("dataId"))
        t += std::string(data_id, strnlen(data_id, dataIdLength)) + "\t";
    if (noteSwitch("exptime")) {
        // Copied because localtime_r needs the address of a time_t. The text is in local time, so
        // one record reads differently under another time zone.
        std::time_t when = exp_time;
        std::tm lt{};
        localtime_r(&when, &lt);
        const std::string time = stringf("%02d%s%02d%s%02d%s", lt.tm_hour, ":", lt.tm_min, ":", lt.tm_sec, "");
        // tm_mon counts from 0 and tm_year from 1900, hence the additions. The month stands before
        // the day.
        t += stringf("%02d%s%02d%s%04d %s", lt.tm_mon + 1, "/", lt.tm_mday, "/", lt.tm_year + 1900, time.c_str()) +
             "\t";
    }
    if (noteSwitch("channum"))
        t += stringf("chan#=%d\t", channelCount);
    // Despite its label the field is a time, not a rate: the clock value times the divider,
    // printed as milliseconds.
    if (noteSwitch("freq"))
        t += stringf("freq=%.3fms\t", boardClock() * divider);
    if (noteSwitch("duration"))
        t += stringf("duration=%.2fs\t", duration);
    if (noteSwitch("gainInfo")) {
        const double mv = mVPerCount();
        for (int i = 0; i < channelCount && i < maxChannelCount; ++i) {
            const Channel& ch = channels[i];
            const std::string u = unitOf(&ch);
            // scale is units per count, so dividing by mV per count gives units per mV: 0.5 pA per
            // count at 0.25 mV per count prints a gain of 2 pA/mV. The offset is held in counts
            // and needs the scale to become units. A zero hardware scale prints gain 0 instead of
            // dividing by it.
            t += stringf("ch[%d], gain=%f %s/mV, offset=%f %s\t", i + 1, mv != 0 ? ch.scale / mv : 0.0, u.c_str(),
                         ch.offset * ch.scale, u.c_str());
        }
        t += stringf("(hardware scale: %f(mV/digital bits, board(%d))\t", mv, int(boardType));
    }
    if (!t.empty())
        t += "\n";
    return t + peakLogText(true);
}

std::string AdDialog::peakLogText(bool withHeader)
{
    const bool all = noteSwitch("allPeakBase"), logPeak = noteSwitch("peak"), logBase = noteSwitch("base");
    const bool kinetics = noteSwitch("logPeakWithKinetics");
    const bool tau = !noteSwitchPresent("fitTau") || noteSwitch("fitTau");
    std::string out;
    // Pass 0 writes the headings and pass 1 the values, through the same branches. A new column
    // therefore needs both its heading and its value in the branch of its peak type.
    for (int pass = withHeader ? 0 : 1; pass < 2; ++pass) {
        const bool header = pass == 0;
        for (int i = 0; i < peakCount; ++i) {
            Peak& P = peak(i);
            if (!P.isValid() || (!all && i != currentPeak))
                continue;
            const Channel* ch = P.channelRecord();
            const std::string u = unitOf(ch);
            // The label is the slot number, not a running count: with only slots 0 and 2 valid and
            // allPeakBase on, the labels are [1] and [3].
            const int n = i + 1;
            switch (P.type) {
            case negativePeak:
            case positivePeak:
            case absolutePeak:
                if (logPeak)
                    out += header ? stringf("[%d]peak[%s]\t", n, u.c_str()) : stringf("%.8g\t", P.value());
                // baseLevel is a raw count: level 2148 with offset 2048 and scale 0.5 gives 50
                // units.
                if (logBase)
                    out += header ? stringf("[%d]base [%s]\t", n, u.c_str())
                                  : stringf("%.8g\t", (double(P.baseLevel) - ch->offset) * ch->scale);
                if (kinetics)
                    out += "\t" + peakKineticsText(i, header, true);
                break;
            case level: out += header ? stringf("[%d]baseline [%s]\t", n, u.c_str()) : stringf("%.8g\t", P.value()); break;
            case mean: out += header ? stringf("[%d]mean [%s]\t", n, u.c_str()) : stringf("%.8g\t", P.value()); break;
            case risingSlope:
            case fallingSlope:
                out += header ? stringf("[%d]slope %s/ms\t", n, u.c_str()) : stringf("%.8g\t", P.value());
                break;
            case peakRatio:
                // The units come from the channels of the first two peaks, whichever slot holds
                // the ratio.
                out += header ? stringf("[%d]ratio [%s/%s]\t", n, unitOf(peak(0).channelRecord()).c_str(),
                                        unitOf(peak(1).channelRecord()).c_str())
                              : stringf("%.8g\t", P.value());
                break;
            // Here peakLevel is the number of events itself, so neither offset nor scale is
            // applied.
            case eventCount: out += header ? stringf("[%d]count\t", n) : stringf("%d\t", int(P.peakLevel)); break;
            case fit: {
                const double* k = P.fitCoefficients;
                // With fitTau off the raw coefficients are logged: three, five or two of them for
                // kinds 0, 1 and 2.
                if (!tau) {
                    if (P.fitKind == 0)
                        out += header ? stringf("[%d]fitK0\tfitK1\tfitK2\t", n)
                                      : stringf("%.8g\t%.8g\t%.8g\t", k[0], k[1], k[2]);
                    else if (P.fitKind == 1)
                        out += header ? stringf("[%d]fitK0\tfitK1\tfitK2\tfitK3\tfitK4\t", n)
                                      : stringf("%.8g\t%.8g\t%.8g\t%.8g\t%.8g\t", k[0], k[1], k[2], k[3], k[4]);
                    else if (P.fitKind == 2)
                        out += header ? stringf("[%d]fitK0\tfitK1\t", n) : stringf("%.8g\t%.8g\t", k[0], k[1]);
                } else if (header) {
                    out += stringf("[%d]tau\t", n);
                } else if (P.fitKind == 0) {
                    out += stringf("%.8g\t", reciprocal(k[2]));
                } else if (P.fitKind == 1) {
                    // The time constant from k[4] is written before the one from k[2]. A
                    // coefficient of 0.25 gives 4, and one of zero gives 0.
                    out += stringf("%.8g\t%.8g\t", reciprocal(k[4]), reciprocal(k[2]));
                }
                break;
            }
            default: break;
            }
        }
        // Ends the line even when no peak was written, so the number of lines depends on
        // withHeader alone.
        out += "\n";
    }
    return out;
}

// Measures the peak on raw counts: it turns percentages of the amplitude into levels, walks
// outward from the peak sample to where the trace comes back to each level, and converts sample
// distances to milliseconds. A negative index stands for the current peak and one past the end for
// the last. inLog drops the data id, amplitude and base columns from header and values alike.
std::string AdDialog::peakKineticsText(int index, bool header, bool inLog)
{
    Peak& P = peak(index < 0 ? std::clamp<int>(currentPeak, 0, peakCount - 1) : std::min(index, peakCount - 1));
    if (!P.isValid())
        return {};
    const double pf = Pref("AdPeakKineticsPercentFrom", 0).doubleForKey(0);
    const double pt = Pref("AdPeakKineticsPercentTo", 0).doubleForKey(0);
    const Channel* ch = P.channelRecord();
    const std::string u = unitOf(ch);
    if (header) {
        std::string t = inLog ? "kinetics [msec]: peak at" : "data id\tkinetics [msec]: peak at\tpeak amp\tbase";
        return t + stringf("\trise time(%.1f\u2014%.1f%%)\tmax slope of rising phase [%s/msec]\tfall time(%.1f\u2014%.1f%%)"
                           "\tmax slope of falling phase [%s/msec]\tduration(%.1f%%)\thalf width",
                           pf, pt, u.c_str(), pf, pt, u.c_str(), pf);
    }
    const int b = P.baseLevel, p = P.peakLevel, a = p - b;
    // Truncation goes toward zero, hence toward the baseline for both directions: an amplitude of
    // 33 at 10% adds 3 counts, one of -33 takes off 3.
    auto level = [&](double percent) { return b + int(std::trunc(float(float(percent) * float(a)) / 100.0f)); };
    const int Lf = level(pf), Lt = level(pt), Lh = b + int(std::trunc(float(a * 50) / 100.0f));
    const bool rising = p > b;
    const std::int16_t* x = channelSamples(P.channel);
    const std::int64_t n = x ? pointsPerChannel() : 0;
    const std::int64_t k = P.peakIndex;
    // True once the sample is at the level or on its baseline side. For a downward peak the
    // comparison turns round.
    auto reached = [&](std::int64_t j, int L) { return rising ? x[j] <= L : x[j] >= L; };
    // Gives -1 when the level is not met before the start of the record. With no samples the start
    // index is already -1 and nothing is read.
    auto backward = [&](int L) -> std::int64_t {
        for (std::int64_t j = std::min(k, n - 1); j >= 0; --j)
            if (reached(j, L))
                return j;
        return -1;
    };
    // Its "not found" is n, not the -1 of backward(), so the tests below differ for rise and
    // decay.
    auto forward = [&](int L) -> std::int64_t {
        for (std::int64_t j = std::max<std::int64_t>(k, 0); j < n; ++j)
            if (reached(j, L))
                return j;
        return n;
    };
    // For samples 0, 20, 60, 100, 50, 10 with base 0, peak at index 3 and levels 20% and 80%, the
    // rise runs from 1 to 2 and the fall from 4 to 5. The half level is met at 1 and 4, so the
    // half width is 3 intervals and the duration 4.
    const std::int64_t riseFrom = k < 0 ? -1 : backward(Lf), riseTo = k < 0 ? -1 : backward(Lt),
                       riseHalf = k < 0 ? -1 : backward(Lh);
    const std::int64_t decayFrom = forward(Lf), decayTo = forward(Lt), decayHalf = forward(Lh);
    const double I = intervalMs();
    auto ms = [I](std::int64_t d) { return double(d) * I; };
    // The largest step-2 difference in the given direction over first .. last, in units per ms.
    auto maxSlope = [&](std::int64_t first, std::int64_t last, bool up) {
        first = std::max<std::int64_t>(first, 0);
        last = std::min(last, n - 1);
        // A step-2 difference needs three samples; a shorter range has slope 0.
        if (last - first + 1 < 3)
            return 0.0;
        // Seeded with the first difference rather than 0, so a range that runs only against the
        // wanted direction gives a negative value.
        int best = up ? x[first + 2] - x[first] : x[first] - x[first + 2];
        for (std::int64_t i = first; i + 2 <= last; ++i)
            best = std::max(best, up ? x[i + 2] - x[i] : x[i] - x[i + 2]);
        // The difference spans two intervals: 60 counts at scale 0.5 and 0.1 ms per sample give
        // 150 units per ms.
        return double(best) * ch->scale / (2 * I);
    };
    std::string t;
    if (!inLog)
        t += std::string(data_id, strnlen(data_id, dataIdLength)) + "\t";
    t += stringf("%f", ms(k));
    if (!inLog)
        t += stringf("\t%f\t%f", P.value(), P.baselineValue(true));
    // decayFrom is n when the fall never reaches the lower level; the search for the slope then
    // runs to the end of the record.
    if (riseFrom >= 0 && riseTo >= 0)
        t += stringf("\t%.2f\t%f", ms(riseTo - riseFrom), maxSlope(riseFrom, decayFrom - 1, rising));
    else
        t += "\tnot determined\tnot determined";
    if (decayFrom < n && decayTo < n) {
        // The falling slope is looked for from the rise's upper level to the fall's
        // lower one, over the whole falling phase (up to its upper level only, it
        // would miss the steepest part of the fall).
        t += stringf("\t%.2f\t%f", ms(decayFrom - decayTo), maxSlope(riseTo >= 0 ? riseTo : 0, decayFrom - 1, !rising));
        t += riseFrom >= 0 && riseTo >= 0 ? stringf("\t%.2f", ms(decayFrom - riseFrom)) : "\tnot determined";
    } else {
        // Stands for fall time, falling slope and duration, to keep the later column in place.
        t += "\tnot determined\tnot determined\tnot determined";
    }
    // Depends only on its own two crossings, so it can be given where the rise or fall time is
    // not.
    t += riseHalf >= 0 && decayHalf < n ? stringf("\t%.2f", ms(decayHalf - riseHalf)) : "\tnot determined";
    return t;
}
