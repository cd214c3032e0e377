#include "events/ensemble/EventEnsembleStatistics.h"

#include <cmath>

#include "foundation/stringf.h"
#include "numeric/digitalFilter.h"
#include "numeric/statTests.h"

std::string statGeneralText(const std::string& name, const std::vector<float>& v)
{
    const std::size_t n = v.size();
    double s = 0, q = 0;
    for (float x : v) {
        s += x;
        q += double(x) * x;
    }
    const double mean = n ? s / double(n) : 0.0;
    const double sd = n ? std::sqrt(std::max(0.0, (q - s * s / double(n)) / double(n))) : 0.0;
    const double median = n ? double(percentileOfFloats(v.data(), std::int64_t(n), 50)) : 0.0;
    return stringf("\t%@\n\t\tn: %ld\n\t\tmean: %g\n\t\tsd: %g\n\t\tmedian: %g\n", name, long(n), mean, sd, median);
}

namespace {

std::vector<float> floatsOfValues(const EventEnsembleValueList& l)
{
    std::vector<float> f;
    f.reserve(l.size());
    for (const auto& v : l)
        f.push_back(float(v.value));
    return f;
}

std::string pValues(int r, const double p[3])
{
    if (r != 0)
        return stringf("error%@%@", std::string("\n"), std::string("\n"));
    return stringf("two-tailed:p=%.4g%@left-tailed:p=%.4g%@right-tailed:p=%.4g", p[0], std::string("\n"), p[1],
                   std::string("\n"), p[2]);
}

const char* heading(int t)
{
    switch (t) {
    case kStatMannWhitney: return "Mann-Whitney U-test\n";
    case kStatFTest: return "F-test\n";
    case kStatTTestEqual: return "Student's t-test (eqaul variance)\n";
    case kStatTTestUnequal: return "Student's t-test (nonequal variance)\n";
    default: return "Kolmogorov-Smirnov test\n";
    }
}

} // namespace

std::string statisticsText(int t, const EventEnsemble& e, const EventEnsemblePlot& plot,
                           const std::vector<const EventEnsembleExp*>& exps, int columns,
                           const std::function<vec2<int>(int)>& clusterIDsForColumn)
{
    const std::int64_t dsi = plot.detectSetIndex;
    if (dsi >= e.detectSetN())
        return std::string();
    const std::int64_t first = plot.plotType == "deltaFreq" ? 1 : 0;
    const std::int64_t periodN = e.periodN();
    std::string text = stringf("%@\n", plot.titleWithUnit());
    for (int c = 0; c < columns; ++c) {
        if (columns > 1)
            text += c == 0 ? std::string("total clusters\n") : stringf("cluster %d\n", c);
        const vec2<int> clusters = clusterIDsForColumn ? clusterIDsForColumn(c) : kEnsembleAllClusters;
        if (!plot.isHistogram()) {
            text += stringf(" vs %@\n", plot.comparedParam->titleWithUnit());
            const char* word = plot.errorBarType == 1 ? "stdev" : "sem";
            for (std::int64_t i = 0; i < periodN; ++i) {
                EventEnsemblePairList pairs;
                EventEnsembleErrorList errors;
                plot.pairValues(pairs, &errors, exps, i, clusters);
                text += stringf("%@%@\n",
                                e.detectSetN() >= 2 ? stringf("event detect set[%d]", int(dsi + 1)) : std::string(),
                                e.periodName(i));
                text += plot.titleWithUnit();
                for (const auto& p : pairs)
                    text += stringf("\t%g", p.x);
                if (plot.errorBarType != 0) {
                    text += stringf("\n%@\t", std::string(word));
                    for (const auto& er : errors)
                        text += stringf("\t%g", er.x);
                }
                text += "\n" + plot.comparedParam->titleWithUnit();
                for (const auto& p : pairs)
                    text += stringf("\t%g", p.y);
                if (plot.errorBarType != 0) {
                    text += stringf("\n%@\t", std::string(word));
                    for (const auto& er : errors)
                        text += stringf("\t%g", er.y);
                }
                text += "\n";
            }
            continue;
        }
        std::vector<std::vector<float>> values(std::size_t(std::max<std::int64_t>(periodN, 0)));
        for (std::int64_t i = first; i < periodN; ++i)
            if (e.usePeriod(i)) {
                EventEnsembleValueList l;
                plot.addValuesToList(l, exps, i, false, clusters, nullptr);
                values[std::size_t(i)] = floatsOfValues(l);
            }
        auto label = [&](std::int64_t i) { return stringf("%@ %@", e.eventSetName(dsi), e.periodName(i)); };
        bool headed = false;
        for (std::int64_t i = first; i < periodN; ++i) {
            if (!e.usePeriod(i))
                continue;
            const std::vector<float>& x = values[std::size_t(i)];
            if (t == kStatValuesToClipboard) {
                text += label(i);
                for (float v : x)
                    text += stringf("\t%g", double(v));
                text += "\n";
            } else if (t == kStatGeneral) {
                text += statGeneralText(label(i), x);
            } else if (t >= kStatMannWhitney && t <= kStatKolmogorovSmirnov) {
                for (std::int64_t j = i + 1; j < periodN; ++j) {
                    if (!e.usePeriod(j))
                        continue;
                    const std::vector<float>& y = values[std::size_t(j)];
                    const std::string P = label(i) + stringf(" vs %@", e.periodName(j));
                    if (!headed)
                        text += heading(t);
                    headed = true;
                    double p[3] = {0, 0, 0}, stat = 0;
                    switch (t) {
                    case kStatMannWhitney:
                    case kStatTTestEqual:
                    case kStatTTestUnequal: {
                        auto test = t == kStatMannWhitney  ? statTest::mannWhitneyFloats
                                    : t == kStatTTestEqual ? statTest::tTestEqualVarFloats
                                                           : statTest::tTestUnequalVarFloats;
                        const int r = test(x.data(), std::int64_t(x.size()), y.data(), std::int64_t(y.size()), p);
                        text += stringf("\t%@\n%@\n", P, pValues(r, p));
                        break;
                    }
                    case kStatFTest:
                        text += stringf("%@\t", P);
                        text += statTest::fTestFloats(x.data(), std::int64_t(x.size()), y.data(),
                                                      std::int64_t(y.size()), &p[0], &stat) == 0
                                    ? stringf("f ratio:%.4g\tp=%.4g\n", stat, p[0])
                                    : std::string("error\t\n");
                        break;
                    default:
                        text += stringf("%@\t", P);
                        text += statTest::ksTestFloats(x.data(), std::int64_t(x.size()), y.data(),
                                                       std::int64_t(y.size()), &p[0], &stat) == 0
                                    ? stringf("d=%.4g\tp=%.4g\n", stat, p[0])
                                    : std::string("error\t\n");
                        break;
                    }
                }
            }
        }
    }
    return text;
}
