#include "events/EventGraph.h"

#include <cmath>
#include <cstdio>

#include <algorithm>

#include "bridges/igor.h"
#include "element/timeUnitTable.h"
#include "foundation/cstring.h"
#include "platform/status.h"

double eventGraphUnitFactor(const EventDetect& d)
{
    return timeUnitTable::factor(int(d.timeUnitCode()));
}

int eventGraphOutput(const EventDetect& d, const EventGraphRequest& r, EventGraphResult& out)
{
    out = EventGraphResult();
    if (d.currentSet < 0 || d.currentSet > 3)
        return kStatusError;
    const EventDetect::Set& s = d.sets[d.currentSet];
    if (d.currentEvent < 0 || std::size_t(d.currentEvent) >= s.events.size())
        return kStatusError;
    const double f = eventGraphUnitFactor(d);
    const double dt = d.timeForSampleCount(1) * f * 0.001;
    const long pre = dt > 0 ? long(-r.x0 / dt) : 0, post = dt > 0 ? long(r.x1 / dt) : 0;
    const long n = std::max(0L, pre + post + 1);
    out.pre = pre;
    out.post = post;
    std::vector<float> sum;
    std::vector<int> count;
    if (r.average) {
        sum.assign(std::size_t(n), 0.0f);
        count.assign(std::size_t(n), 0);
    }
    const EventDetect::Unit& current = s.events[std::size_t(d.currentEvent)];
    const long K = r.all || r.average ? long(s.events.size()) : 0;
    const std::int64_t points = d.pointCount();
    for (long I = K; I >= -1; --I) {
        if (I == 0 && !r.average)
            continue;
        const EventDetect::Unit& u = I >= 1 ? s.events[std::size_t(I - 1)] : current;
        const std::int64_t P = u.peak();
        const double t0 = d.timeForSample(P) * f * 0.001;
        EventGraphSeries series;
        series.kind = I >= 1 ? EventGraphSeries::Event : I == 0 ? EventGraphSeries::Average : EventGraphSeries::Current;
        series.eventNumber = I >= 1 ? int(I) : 0;
        for (long i = 0; i < n; ++i) {
            const std::int64_t U = P - pre + i;
            double v;
            if (I != 0) {
                if (U < 0 || U >= points || d.isSampleExcluded(U))
                    continue;
                v = r.raw ? d.displayValueForExport(U) : d.displayValue(U);
                if (r.baselineCorrection)
                    v -= d.setBaselineAt(s, U);
                if (I >= 1 && r.average) {
                    sum[std::size_t(i)] += float(v);
                    ++count[std::size_t(i)];
                }
                if (I >= 1 && !r.all)
                    continue;
            } else {
                v = count[std::size_t(i)] ? double(sum[std::size_t(i)] / float(count[std::size_t(i)])) : 0.0;
            }
            series.x.push_back(d.timeForSample(U) * f * 0.001 - t0);
            series.y.push_back(v);
        }
        if (!series.x.empty())
            out.series.push_back(std::move(series));
    }
    if (r.average) {
        char buf[96];
        for (long i = 0; i < n; ++i) {
            const double mean = count[std::size_t(i)] ? double(sum[std::size_t(i)] / float(count[std::size_t(i)])) : 0.0;
            std::snprintf(buf, sizeof buf, "%f\t %f\t", r.x0 + d.timeForSampleCount(i) * f * 0.001, mean);
            out.averageText += buf;
        }
    }
    return 0;
}

std::optional<vec2<double>> eventGraphYRange(const EventDetect& d, const EventGraphRequest& r, int scaleY)
{
    if (d.currentSet < 0 || d.currentSet > 3)
        return std::nullopt;
    const EventDetect::Set& s = d.sets[d.currentSet];
    if (d.currentEvent < 0 || std::size_t(d.currentEvent) >= s.events.size())
        return std::nullopt;
    const double z = std::pow(2.0, -double(scaleY));
    const EventDetect::Unit& c = s.events[std::size_t(d.currentEvent)];
    if (r.baselineCorrection) {
        const double sign = s.threshold < 0 ? -1 : 1;
        double m = 0;
        if (r.all) {
            for (const EventDetect::Unit& e : s.events)
                m = std::max(m, sign * e.value());
        } else if (r.average) {
            double sum = 0;
            for (const EventDetect::Unit& e : s.events)
                sum += e.value();
            m = std::max(sign * sum / double(s.events.size()), sign * c.value());
        } else {
            m = std::max(0.0, sign * c.value());
        }
        return vec2<double>{(sign - z) * m / 2, (sign + z) * m / 2};
    }
    const double f = eventGraphUnitFactor(d);
    const double tp = d.timeForSample(c.peak()) * f * 0.001;
    const std::int64_t last = d.pointCount() - 1;
    auto sampleAt = [&](double t) {
        return std::clamp<std::int64_t>(d.sampleAtTime(t / f * 1000), 0, std::max<std::int64_t>(last, 0));
    };
    const std::int64_t a = sampleAt(tp + r.x0), b = sampleAt(tp + r.x1);
    double lo = 0, hi = 0;
    bool any = false;
    for (std::int64_t i = std::min(a, b); i <= std::max(a, b) && i <= last; ++i) {
        if (d.isSampleExcluded(i))
            continue;
        const double v = r.raw ? d.displayValueForExport(i) : d.displayValue(i);
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
    }
    const double mid = (lo + hi) / 2, half = hi - mid;
    return vec2<double>{mid - z * half, mid + z * half};
}

int sendEventGraphToIgor(const EventDetect& d, const EventGraphRequest& r)
{
    EventGraphResult out;
    if (const int st = eventGraphOutput(d, r, out))
        return st;
    if (!igor::channel().available())
        return igor::notFound();
    const double f = eventGraphUnitFactor(d);
    const double dt = d.timeForSampleCount(1) * f * 0.001;
    const std::string prefix = cstring::initWithPrefix(cstring::initWithNSString(d.sourceName()), 20).text();
    const char* xUnit = timeUnitTable::name(int(d.timeUnitCode()), 0);
    bool first = true;
    for (const EventGraphSeries& s : out.series) {
        const std::string suffix = s.kind == EventGraphSeries::Current ? std::string(r.raw ? "raw" : "smooth")
                                   : s.kind == EventGraphSeries::Average ? std::string("mean")
                                                                         : std::to_string(s.eventNumber);
        std::vector<float> v(s.y.begin(), s.y.end());
        igor::Wave w;
        if (const int st = igor::makeWave(w, prefix + "_" + suffix, v.data(), std::int64_t(v.size()), "", xUnit, false,
                                          dt, s.x.empty() ? 0.0 : s.x.front(), 0, 0))
            return st;
        if (const int st = igor::sendToIgor(w, true))
            return st;
        const igor::TraceColor colour = s.kind == EventGraphSeries::Event     ? igor::TraceColor{0.5, 0.5, 0.5, 1}
                                        : s.kind == EventGraphSeries::Average ? igor::TraceColor{0, 0, 1, 1}
                                                                              : igor::TraceColor{0, 0, 0, 1};
        const std::string cmd = first ? igor::displayCommand(w.name, nullptr, colour, -1, "", "", true, "", true)
                                      : igor::appendToGraphCommand(w.name, nullptr, true, "", colour, -1, "", true, "");
        if (const int st = igor::send(cmd))
            return st;
        first = false;
    }
    return 0;
}
