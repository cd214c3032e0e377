#include "events/EventGraph.h"

#include <cmath>
#include <cstdio>

#include "element/timeUnitTable.h"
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
