/*
 * Formats the numbers behind an ensemble plot as tab-separated text and supplies the items of the
 * statistics menus. The plot itself gathers the values of a period through addValuesToList; they
 * are narrowed to float and passed to the statTest functions, whose nonzero return is printed as
 * "error". Tests run either between the periods of one ensemble, column by column, or between the
 * periods of two ensembles. For a "deltaFreq" plot these tests leave out period 0.
 */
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
        // The product is formed in double, since a float square would lose digits before it
        // reaches the sum.
        q += double(x) * x;
    }
    const double mean = n ? s / double(n) : 0.0;
    // Rounding can push the difference slightly below zero for nearly equal values, and the square
    // root would then be NaN; hence the max. For 1, 2, 3, 4 the sums are 10 and 30, so the sd is
    // sqrt((30 - 25) / 4) = 1.118. An empty sample prints 0 for all four figures.
    const double sd = n ? std::sqrt(std::max(0.0, (q - s * s / double(n)) / double(n))) : 0.0;
    const double median = n ? double(percentileOfFloats(v.data(), std::int64_t(n), 50)) : 0.0;
    return stringf("\t%@\n\t\tn: %ld\n\t\tmean: %g\n\t\tsd: %g\n\t\tmedian: %g\n", name, long(n), mean, sd, median);
}

namespace {

// The test functions read plain float arrays, so only the value member of each entry is taken
// over, in list order.
std::vector<float> floatsOfValues(const EventEnsembleValueList& l)
{
    std::vector<float> f;
    f.reserve(l.size());
    for (const auto& v : l)
        f.push_back(float(v.value));
    return f;
}

// Takes the return code of a test and its p values in the order two-tailed, left-tailed,
// right-tailed. After a failure p is not read; the two line breaks behind "error" keep the block
// at three lines, the same as a result.
std::string pValues(int r, const double p[3])
{
    if (r != 0)
        return stringf("error%@%@", std::string("\n"), std::string("\n"));
    return stringf("two-tailed:p=%.4g%@left-tailed:p=%.4g%@right-tailed:p=%.4g", p[0], std::string("\n"), p[1],
                   std::string("\n"), p[2]);
}

// The default case serves kStatKolmogorovSmirnov; statisticsText asks for a heading only with tags
// from kStatMannWhitney to kStatKolmogorovSmirnov.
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

// A histogram plot is handled in two passes per column: first the values of each used period are
// collected, then command t prints them or tests them against each other. For a plot that is not a
// histogram t plays no part: the x and y values of its pairs are listed period by period, which
// needs comparedParam to be set.
std::string statisticsText(int t, const EventEnsemble& e, const EventEnsemblePlot& plot,
                           const std::vector<const EventEnsembleExp*>& exps, int columns,
                           const std::function<vec2<int>(int)>& clusterIDsForColumn)
{
    const std::int64_t dsi = plot.detectSetIndex;
    if (dsi >= e.detectSetN())
        return std::string();
    // "deltaFreq" values start at period 1, so its period 0 has no sample of its own in the
    // histogram part.
    const std::int64_t first = plot.plotType == "deltaFreq" ? 1 : 0;
    const std::int64_t periodN = e.periodN();
    std::string text = stringf("%@\n", plot.titleWithUnit());
    for (int c = 0; c < columns; ++c) {
        // Column headings appear only with several columns: column 0 is the total, and column c
        // after it is cluster c. With 3 columns the headings are total, cluster 1 and cluster 2.
        if (columns > 1)
            text += c == 0 ? std::string("total clusters\n") : stringf("cluster %d\n", c);
        const vec2<int> clusters = clusterIDsForColumn ? clusterIDsForColumn(c) : kEnsembleAllClusters;
        if (!plot.isHistogram()) {
            text += stringf(" vs %@\n", plot.comparedParam->titleWithUnit());
            // The word is used only when errorBarType is not 0; type 1 gives "stdev" and any other
            // nonzero type gives "sem".
            const char* word = plot.errorBarType == 1 ? "stdev" : "sem";
            for (std::int64_t i = 0; i < periodN; ++i) {
                EventEnsemblePairList pairs;
                EventEnsembleErrorList errors;
                // Pairs and errors come from the same call with the same clusters, so the x row,
                // the y row and their error rows below describe the same selection.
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
        // Indexed by period number, not by count of used periods, so that the loops below can look
        // up i and j directly. Skipped periods keep an empty vector, and the max turns a negative
        // period count into no slots.
        std::vector<std::vector<float>> values(std::size_t(std::max<std::int64_t>(periodN, 0)));
        // Collecting before the comparison loops means each period is gathered once per column,
        // however many pairs it takes part in.
        for (std::int64_t i = first; i < periodN; ++i)
            if (e.usePeriod(i)) {
                EventEnsembleValueList l;
                plot.addValuesToList(l, exps, i, false, clusters, nullptr);
                values[std::size_t(i)] = floatsOfValues(l);
            }
        auto label = [&](std::int64_t i) { return stringf("%@ %@", e.eventSetName(dsi), e.periodName(i)); };
        // Set per column, so the test's heading is repeated in every column that has a pair, and
        // left out where fewer than two periods are used.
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
                // Starting at i + 1 takes each pair once and never a period against itself: used
                // periods 0, 1 and 2 give 0 vs 1, 0 vs 2 and 1 vs 2.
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
                        // These three tests share one signature and fill all three p values, so a
                        // function pointer is enough to choose between them.
                        auto test = t == kStatMannWhitney  ? statTest::mannWhitneyFloats
                                    : t == kStatTTestEqual ? statTest::tTestEqualVarFloats
                                                           : statTest::tTestUnequalVarFloats;
                        const int r = test(x.data(), std::int64_t(x.size()), y.data(), std::int64_t(y.size()), p);
                        text += stringf("\t%@\n%@\n", P, pValues(r, p));
                        break;
                    }
                    case kStatFTest:
                        text += stringf("%@\t", P);
                        // The condition of the conditional operator is complete before a branch is
                        // evaluated, so stat and p[0] already hold the test's results when they
                        // are formatted. Here one p value and the statistic are printed, on the
                        // same line as the pair.
                        text += statTest::fTestFloats(x.data(), std::int64_t(x.size()), y.data(),
                                                      std::int64_t(y.size()), &p[0], &stat) == 0
                                    ? stringf("f ratio:%.4g\tp=%.4g\n", stat, p[0])
                                    : std::string("error\t\n");
                        break;
                    default:
                        // The remaining tag in the range is kStatKolmogorovSmirnov; its line is
                        // laid out like that of the F-test, with d in place of the ratio.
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

namespace {

const char* const kToolTipM =
    "This test checks hypotheses about whether X and Y are samples of two continuous distributions of the same "
    "shape and same median or whether their medians are different.\nThe following tests are performed:\n* "
    "two-tailed test (null hypothesis - the medians are equal)\n* left-tailed test (null hypothesis - the median of "
    "the first sample is greater than or equal to the median of the second sample)\n* right-tailed test (null "
    "hypothesis - the median of the first sample is less than or equal to the median of the second sample).\n\n"
    "Requirements:\n* the samples are independent\n* X and Y are continuous distributions (or discrete "
    "distributions well-approximating continuous distributions)\n* distributions of X and Y have the same shape. "
    "The only possible difference is their position (i.e. the value of the median)\n* the number of elements in "
    "each sample is not less than 5\n* the scale of measurement should be ordinal, interval or ratio (i.e. the test "
    "could not be applied to nominal variables).\n\nThe test is non-parametric and doesn't require distributions to "
    "be normal.";
const char* const kToolTipF =
    "This test checks three hypotheses about dispersions of the given samples.\nThe following tests are "
    "performed:\n* two-tailed test (null hypothesis - the dispersions are equal)\n* left-tailed test (null "
    "hypothesis - the dispersion of the first sample is greater than or equal to the dispersion of the second "
    "sample).\n* right-tailed test (null hypothesis - the dispersion of the first sample is less than or equal to "
    "the dispersion of the second sample)\n\nThe test is based on the following assumptions:\n* the given samples "
    "have normal distributions\n* the samples are independent.";
const char* const kToolTipS =
    "Dispersion equality is required\n* two-tailed test (null hypothesis - the means are equal)\n* left-tailed test "
    "(null hypothesis - the mean of the first sample is greater than or equal to the mean of the second sample)\n* "
    "right-tailed test (null hypothesis - the mean of the first sample is less than or equal to the mean of the "
    "second sample).";
const char* const kToolTipU =
    "Dispersion equality is not required\n* two-tailed test (null hypothesis - the means are equal)\n* left-tailed "
    "test (null hypothesis - the mean of the first sample is greater than or equal to the mean of the second "
    "sample)\n* right-tailed test (null hypothesis - the mean of the first sample is less than or equal to the mean "
    "of the second sample).";

} // namespace

std::vector<EnsembleStatMenuItem> statisticsMenuItems(const EventEnsemble& e, const EventEnsemblePlot& plot)
{
    // A test needs two periods after the ones left out: with "deltaFreq" at least 3 periods must
    // exist, otherwise at least 2.
    const std::int64_t m = plot.plotType == "deltaFreq" ? 2 : 1;
    const bool two = e.periodN() > m;
    // The general figures are offered for histograms only, because statisticsText answers with the
    // pair listing for other plots. The last entry has tag 0, which belongs to no
    // EnsembleStatCommand; its choices come from otherEnsembleMenuItems.
    return {
        {"plot values to clipboard", kStatValuesToClipboard, true,
         "put the data set to clipboard as a comma-separated text"},
        {"n, mean, sd, median", kStatGeneral, plot.isHistogram(), "put these values to the Log window"},
        {"Mann-Whitney U-test between periods", kStatMannWhitney, two, kToolTipM},
        {"F-test between periods", kStatFTest, two, kToolTipF},
        {"Student's t-test (equal variance) between periods", kStatTTestEqual, two, kToolTipS},
        {"Student's t-test (nonequal variance between periods", kStatTTestUnequal, two, kToolTipU},
        {"Kolmogorov-Smirnov test", kStatKolmogorovSmirnov, two, ""},
        {"statistics with another ensemble", 0, true, ""},
    };
}

// The items keep the order of the titles, so item i belongs to window i. The placeholder for an
// empty list is disabled and must not be taken for a window.
std::vector<EnsembleStatMenuItem> otherEnsembleMenuItems(const std::vector<std::string>& titles)
{
    std::vector<EnsembleStatMenuItem> items;
    for (const std::string& t : titles)
        items.push_back({t.empty() ? std::string("untitled(unsaved)") : t, 0, true, ""});
    if (items.empty())
        items.push_back({"not available", 0, false, ""});
    return items;
}

// Both ensemble pointers and self.plot must be set, as they are dereferenced without a test; only
// other.plot may be null. In that case, or when the event set or the first period does not exist,
// the heading alone is returned.
std::string statisticsWithAnotherEnsembleText(const EnsembleStatSide& self, const EnsembleStatSide& other)
{
    std::string text = "Mann-Whitney U-test\n";
    const EventEnsemble& e = *self.ensemble;
    const EventEnsemble& o = *other.ensemble;
    const std::int64_t dsi = self.plot->detectSetIndex;
    const bool delta = self.plot->plotType == "deltaFreq";
    // This ensemble's plot type decides the first period and the label form for both sides.
    const std::int64_t first = delta ? 1 : 0;
    if (dsi >= e.detectSetN() || first >= e.periodN() || !other.plot)
        return text;
    for (std::int64_t i = first; i < e.periodN(); ++i) {
        if (!e.usePeriod(i))
            continue;
        // For "deltaFreq" the label also names period 0: window "A" with periods "ctrl" and "drug"
        // gives "A:drug_ctrl".
        std::string A = stringf("%@:%@", self.windowTitle, e.periodName(i));
        if (delta)
            A += stringf("_%@", e.periodName(0));
        EventEnsembleValueList X;
        self.plot->addValuesToList(X, self.exps, i, false, kEnsembleAllClusters, nullptr);
        // The sample of this side is gathered once per period i and reused for every period j of
        // the other ensemble.
        const std::vector<float> x = floatsOfValues(X);
        for (std::int64_t j = first; j < o.periodN(); ++j) {
            if (!o.usePeriod(j))
                continue;
            std::string B = stringf("%@:%@", other.windowTitle, o.periodName(j));
            if (delta)
                B += stringf("_%@", o.periodName(0));
            EventEnsembleValueList Y;
            other.plot->addValuesToList(Y, other.exps, j, false, kEnsembleAllClusters, nullptr);
            const std::vector<float> y = floatsOfValues(Y);
            double p[3] = {0, 0, 0};
            const int r = statTest::mannWhitneyFloats(x.data(), std::int64_t(x.size()), y.data(),
                                                      std::int64_t(y.size()), p);
            std::string K = stringf("%@ vs %@", A, B);
            // The set number is printed counting from 1 and is that of this ensemble's plot; with
            // a single event set the prefix is left out.
            if (e.detectSetN() > 1)
                K = stringf("event detect set[%d] %@", int(dsi + 1), K);
            text += stringf("\t%@\n%@\n", K, pValues(r, p));
        }
    }
    return text;
}
