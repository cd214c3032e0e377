#include "numeric/eventMeasures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// The fewest "%g" digits that read back as the same number (0.0005, 1e-05,
// 2.5), as a number's standard text reads; never fewer than the digits
// before the point, which would give the exponent form (-60, not -6e+01).
// A double takes 16 digits at most, as that text does: a time made of a
// sample's index and the sampling interval carries the product's rounding in
// a 17th digit (sample 132 at 0.1 ms is 0.0132 s, not 0.013200000000000002).
template <class T>
std::string shortest(T v)
{
    char buf[64];
    constexpr int most = std::is_same_v<T, double> ? 16 : 17;
    const double size = std::fabs(double(v));
    const int whole = std::isfinite(size) && size >= 1 ? int(std::floor(std::log10(size))) + 1 : 1;
    for (int digits = std::min(whole, most); digits <= most; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, double(v));
        T back{};
        const auto r = std::from_chars(buf, buf + std::strlen(buf), back);
        if (r.ec == std::errc() && back == v)
            break;
    }
    return buf;
}

// The decimals of an interval's shortest decimal text (0.0336 has 4), read at
// single precision (a frame interval may be one); none (-1) when it has more
// than 9.
int decimalsOf(double v)
{
    for (int d = 0; d <= 9; ++d) {
        const double scaled = v * std::pow(10.0, d);
        if (std::fabs(scaled - std::round(scaled)) <= 1e-6 * std::max(1.0, std::fabs(scaled)))
            return d;
    }
    return -1;
}

// A time made of a sample index and the sampling interval (seconds) at the
// interval's decimals, which are all the product has: its binary rounding is
// taken away (sample 9 at 33.6 ms is 0.3024 s, not 0.3024000000000001). A time
// farther than a thousandth of the last decimal from it (a time table's) stays.
double atIntervalDecimals(double t, int decimals)
{
    if (decimals < 0 || !std::isfinite(t))
        return t;
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(t * scale) / scale;
    return std::fabs(r - t) * scale <= 1e-3 ? r : t;
}

const char* const kKeys[11] = {"lapseSec",      "peakVal",        "baseVal",    "startSec",   "endSec",  "slopePerMs",
                               "halfWidthSec", "areaUnderCurve", "lapseFrame", "startFrame", "endFrame"};

// Half width: the band between half the peak and the peak (relative to the
// baseline at the peak), walked out from the peak on both sides.
double halfWidth(const EventDetect& d, std::int64_t P, float p, float b)
{
    const float h = p * 0.5f;
    const std::int64_t N = d.sampleCount();
    auto inside = [&](std::int64_t i) {
        const float v = d.sampleValue(i) - b;
        return h > p ? (p <= v && v <= h) : (h <= v && v <= p);
    };
    std::int64_t L;
    if (P < 2) {
        L = P - 1;
    } else {
        L = 0;
        for (std::int64_t i = P - 1; i >= 1; --i)
            if (!inside(i)) {
                L = i;
                break;
            }
    }
    std::int64_t R = P + 1;
    while (R < N && R >= 0 && inside(R))
        ++R;
    return d.timeForSample(R - L) / 1000;
}

double areaUnder(const EventDetect& d, const EventDetect::Set& s, std::int64_t S, std::int64_t E)
{
    double sum = 0;
    for (std::int64_t i = S + 1; i <= std::min<std::int64_t>(E, d.pointCount() - 1); ++i) {
        const double y0 = double(d.sampleValue(i - 1)) - d.setBaselineAt(s, i - 1);
        const double y1 = double(d.sampleValue(i)) - d.setBaselineAt(s, i);
        sum += (d.timeForSample(i) - d.timeForSample(i - 1)) * (y0 + y1) * 0.5;
    }
    return std::fabs(sum) / 1000;
}

}  // namespace

std::string EventMeasures::text(const std::string& key) const
{
    if (key == "lapseSec")
        return shortest(lapseSec);
    if (key == "peakVal")
        return shortest(peakVal);
    if (key == "baseVal")
        return shortest(baseVal);
    if (key == "startSec")
        return shortest(startSec);
    if (key == "endSec")
        return shortest(endSec);
    if (key == "slopePerMs")
        return slopePerMs ? shortest(*slopePerMs) : std::string("(null)");
    if (key == "halfWidthSec")
        return shortest(halfWidthSec);
    if (key == "areaUnderCurve") {
        // A sum over the trace's 32-bit samples and the widths between their
        // times: it holds no more digits than those samples, and the sum's
        // rounding sits in its last double digits (an area of 4.4124 summed as
        // 4.412400000000003), so it is written as its 32-bit value is. From 1e7
        // on, where a 32-bit value has no digit after the point, and below the
        // 32-bit range, the double is written.
        const double a = areaUnderCurve;
        const bool single =
            a == 0 || (std::fabs(a) >= double(std::numeric_limits<float>::min()) && std::fabs(a) < 1e7);
        return single ? shortest(float(a)) : shortest(a);
    }
    if (key == "lapseFrame")
        return std::to_string(lapseFrame);
    if (key == "startFrame")
        return std::to_string(startFrame);
    if (key == "endFrame")
        return std::to_string(endFrame);
    return std::string();
}

std::vector<EventMeasures> measureEvents(const EventDetect& d, const EventDetect::Set& s)
{
    std::vector<EventMeasures> out;
    out.reserve(s.events.size());
    const std::int64_t N = d.sampleCount();
    // The decimals of the sampling interval in seconds.
    const double interval = N >= 2 ? (d.timeForSample(1) - d.timeForSample(0)) / 1000.0 : 0;
    const int decimals = interval > 0 ? decimalsOf(interval) : -1;
    for (const EventDetect::Unit& u : s.events) {
        EventMeasures m;
        const std::int64_t P = u.peak(), S = u.start(), E = u.end();
        const float p = float(u.value());
        const float b = d.setBaselineAt(s, P);
        m.lapseSec = atIntervalDecimals(d.timeForSample(P) / 1000.0, decimals);
        m.startSec = atIntervalDecimals(d.timeForSample(S) / 1000.0, decimals);
        m.endSec = atIntervalDecimals(d.timeForSample(E) / 1000.0, decimals);
        m.peakVal = p;
        m.baseVal = b;
        const std::int64_t K = s.slopeSamples;
        if (S >= 0 && S < N && S + K >= 0 && S + K < N)
            m.slopePerMs = (d.sampleValue(S + K) - d.sampleValue(S)) / s.slopeWindowMs;
        // A whole number of samples: a duration at the interval's decimals too.
        m.halfWidthSec = atIntervalDecimals(halfWidth(d, P, p, b), decimals);
        m.areaUnderCurve = E > S ? areaUnder(d, s, S, E) : 0.0;
        m.lapseFrame = P;
        m.startFrame = S;
        m.endFrame = E;
        out.push_back(m);
    }
    return out;
}

std::map<std::string, std::string> measureLabels(const EventDetect& d, std::vector<std::string>& order)
{
    const std::string unit = d.unitText();
    order.assign(std::begin(kKeys), std::end(kKeys));
    return {
        {"lapseSec", "peak time [s]"},
        {"peakVal", "peak value [" + unit + "]"},
        {"baseVal", "base line [" + unit + "]"},
        {"startSec", "start time [s]"},
        {"endSec", "end time [s]"},
        {"slopePerMs", "slope [" + unit + "/ms]"},
        {"halfWidthSec", "half width [s]"},
        {"areaUnderCurve", "area under curve [" + unit + "xs]"},
        {"lapseFrame", "peak frame"},
        {"startFrame", "start frame"},
        {"endFrame", "end frame"},
    };
}

std::string eventsTableText(const EventDetect& d, const EventDetect::Set& s)
{
    std::vector<std::string> order;
    const std::map<std::string, std::string> labels = measureLabels(d, order);
    std::string t;
    for (const std::string& k : order)
        t += labels.at(k) + "\t";
    t += "\n";
    for (const EventMeasures& m : measureEvents(d, s)) {
        for (const std::string& k : order)
            t += m.text(k) + "\t";
        t += "\n";
    }
    return t;
}

int maxEventsPerBin(const EventDetect& d, const EventDetect::Set& s, float w)
{
    if (s.events.empty() || !(w > 0))
        return 0;
    std::vector<double> T;
    T.reserve(s.events.size());
    for (const EventDetect::Unit& u : s.events)
        T.push_back(std::max(0.0, d.timeForSample(u.peak())));
    const double tmax = *std::max_element(T.begin(), T.end());
    std::vector<int> bins(std::size_t(std::floor(tmax / w)) + 1, 0);
    for (double t : T)
        ++bins[std::min(bins.size() - 1, std::size_t(t / w))];
    return *std::max_element(bins.begin(), bins.end());
}

int eventTimesText(const EventDetect& d, const EventDetect::Set& s, std::string* text, std::vector<int>* hist,
                   std::vector<double>* times, float w)
{
    if (s.events.empty())
        return 0;
    if (w > 0) {
        std::vector<double> T;
        double tmax = 0;
        for (const EventDetect::Unit& u : s.events) {
            T.push_back(d.timeForSample(u.peak()));
            tmax = std::max(tmax, T.back());
        }
        std::vector<int> local;
        std::vector<int>& counts = hist ? *hist : local;
        histogramOfValues(T.size(), T.data(), counts, w, 0, tmax);
        if (text)
            setCountsText(counts.size(), counts.data(), *text);
        return 0;
    }
    for (const EventDetect::Unit& u : s.events) {
        const double t = d.timeForSample(u.peak());
        if (times)
            times->push_back(t);
        if (text) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g,", t);
            *text += buf;
        }
    }
    return 0;
}

void histogramOfValues(std::size_t n, const double* values, std::vector<int>& counts, double binWidth, double low,
                       double high)
{
    if (!(binWidth > 0))
        return;
    const double nb = std::ceil((high - low) / binWidth);
    counts.assign(nb > 0 ? std::size_t(nb) : 0, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const double b = std::floor((values[k] - low) / binWidth);
        if (b >= 0 && b < double(counts.size()))
            ++counts[std::size_t(b)];
    }
}

void setCountsText(std::size_t n, const int* counts, std::string& text)
{
    text.clear();
    for (std::size_t k = 0; k < n; ++k) {
        if (k)
            text += ",";
        text += std::to_string(counts[k]);
    }
}
