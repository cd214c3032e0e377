// The histogram plot: bin widths and counts from the displayed range, the bin-edge
// rules against numpy.histogram of the same planes, normalised and cumulative
// series, the statistic, the archive and the menu.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "platform/host.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/histogram.h"

namespace {

// Each test, and each case within a test, builds its own Fixture so that no counts or settings
// carry over. h is initialised from g, so g has to stay declared before it.
struct Fixture {
    graph::Graph g{nullptr};
    graph::Histogram* h = g.addPlot(new graph::Histogram(&g));

    // Copies the series into a vector so that a test can compare it with a literal list by ==. The
    // series is dereferenced unchecked, so i must exist, and the values are those of the last
    // rebuild().
    std::vector<double> series(std::int64_t i) const
    {
        const heapT<double>& y = *h->seriesValues.at(i);
        return std::vector<double>(y.data(), y.data() + y.count());
    }
};

TEST(Histogram, BinWidthAndCountFollowTheDisplayedRange)
{
    // winW is the width asked for; width and bins are what configure() must make of it. On integer
    // data 0.3 is raised to 1. Asking for 80 over 100 gives two bins of 50. Asking for 0.00001
    // over 0..1 would need 100000 bins, so the count stops at 10000 and the width becomes 0.0001.
    struct Case {
        double lo, hi, winW;
        bool integer;
        double width;
        std::int64_t bins;
    } cases[] = {
        {0, 100, 1, true, 1, 100},
        {0, 100, 0.3, true, 1, 100},
        {0, 100, 80, true, 50, 2},
        {0, 1, 0.00001, false, 0.0001, 10000},
        {100, 0, 25, false, 25, 4},   // a reversed axis bins over its width
        {5, 5, 1, false, 0, 0},       // no displayed width: no bins
    };
    for (const Case& c : cases) {
        Fixture f;
        // The range and winW must be set before configure(), which derives the bins from both.
        graph::Axis::setDispRange(f.h->xAxis, c.lo, c.hi);
        f.h->winW = c.winW;
        f.h->configure(2, c.integer);
        EXPECT_DOUBLE_EQ(f.h->binWidth, c.width) << c.lo << " " << c.hi << " " << c.winW;
        EXPECT_EQ(f.h->winN, c.bins) << c.winW;
        EXPECT_EQ(f.h->winNField->value, c.bins);
        ASSERT_EQ(f.h->counts.count(), 2);
        EXPECT_EQ(f.h->counts.at(1)->count(), c.bins);
        // In the 5..5 case this adds a value while there are zero bins, and the rebuild must still
        // give an x array, of length zero.
        f.h->addValue(0, c.lo);
        f.h->rebuild();
        EXPECT_EQ(f.h->xValues.at(0)->count(), c.bins);
    }
}

TEST(Histogram, BinEdgesAndValuesThatAreNotBinned)
{
    Fixture f;
    graph::Axis::setDispRange(f.h->xAxis, 10, 20);
    f.h->winW = 1;
    f.h->configure(1, false);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // 9.6 lies 0.4 of a bin below the origin: truncating -0.4 towards zero would put it in bin 0,
    // so the count of 1 there shows that it is rejected. The huge and non-finite values have no
    // bin index that fits an integer, so they must be sorted out before any conversion.
    for (double v : {10.0 - 0.4, 10.0, 19.999, 20.0, 1e300, -1e300, nan, inf, -inf, 12.5})
        f.h->addValue(0, v);
    const heapT<long>& c = *f.h->counts.at(0);
    EXPECT_EQ(c.data()[0], 1); // exactly at the origin
    EXPECT_EQ(c.data()[2], 1);
    EXPECT_EQ(c.data()[9], 1); // below the upper edge; the edge itself is not counted
    long total = 0;
    for (std::int64_t k = 0; k < c.count(); ++k)
        total += c.data()[k];
    // The three are 10.0, 12.5 and 19.999. The sum also catches a stray count in a bin not looked
    // at above.
    EXPECT_EQ(total, 3);
    EXPECT_EQ(f.h->stats.at(0)->n, 10); // every value feeds the statistics
}

TEST(Histogram, CountsMatchNumpyHistogramOfTheSamePlanes)
{
    std::ifstream in(std::string(KD_TEST_DATA_DIR) + "/histogram_reference.txt");
    ASSERT_TRUE(in) << "histogram_reference.txt missing";
    std::map<std::string, std::vector<double>> planes;
    std::string line;
    int compared = 0;
    // A line is either "plane name n values" or "counts name bins lo hi counts". A plane must come
    // before the counts that use it, because planes.at() throws on an unknown name.
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string kind, name;
        s >> kind >> name;
        if (kind == "plane") {
            std::size_t n;
            s >> n;
            planes[name].resize(n);
            for (double& v : planes[name])
                s >> v;
        } else if (kind == "counts") {
            std::int64_t bins;
            double lo, hi;
            s >> bins >> lo >> hi;
            Fixture f;
            graph::Axis::setDispRange(f.h->xAxis, lo, hi);
            // Asking for exactly this width should give back the reference's number of bins. If it
            // does not, the ASSERT below stops before the loop reads bins that do not exist.
            f.h->winW = (hi - lo) / double(bins);
            f.h->configure(1, name == "u16");
            ASSERT_EQ(f.h->winN, bins) << name;
            for (double v : planes.at(name))
                f.h->addValue(0, v);
            // numpy.histogram closes its last bin on the right, whereas here a value equal to hi
            // is not counted, so the two agree only while no plane value sits exactly on hi.
            for (std::int64_t k = 0; k < bins; ++k) {
                long expected;
                s >> expected;
                EXPECT_EQ(f.h->counts.at(0)->data()[k], expected) << name << " bin " << k;
            }
            ++compared;
        }
    }
    // Without this a reference file with no counts lines would pass, having compared nothing.
    EXPECT_EQ(compared, 2);
}

TEST(Histogram, NormalisedAndCumulativeSeries)
{
    Fixture f;
    graph::Axis::setDispRange(f.h->xAxis, 0, 4);
    f.h->winW = 1;
    f.h->configure(2, true);
    for (double v : {0.5, 1.5, 1.7, 3.2, 7.0, -3.0}) // the last two lie outside the bins
        f.h->addValue(0, v);

    f.h->rebuild();
    EXPECT_EQ(f.h->drawMode, 2);
    EXPECT_EQ(f.series(0), (std::vector<double>{1, 2, 0, 1}));
    EXPECT_EQ(f.h->xAxis->step, 1);

    // The divisor is the 4 values that fell into bins, not the 6 added: bin 1 holds 2, so 2 / 4 =
    // 0.5.
    f.h->normalize = true;
    f.h->rebuild();
    EXPECT_EQ(f.series(0), (std::vector<double>{0.25, 0.5, 0, 0.25}));
    // Dividing by this series' total of 0 would give NaN, which compares unequal to 0.0.
    EXPECT_EQ(f.series(1), (std::vector<double>(4, 0.0))); // no counts: stays zero

    // The running sum is taken over the normalised bins: 0.25, then + 0.5, + 0 and + 0.25, ending
    // at 1. These fractions are exact in binary, so == is good enough.
    f.h->cumulative = true;
    f.h->rebuild();
    EXPECT_EQ(f.h->drawMode, 0);
    EXPECT_EQ(f.series(0), (std::vector<double>{0.25, 0.75, 0.75, 1.0})); // total of the counted values
    // The data limits cover the values outside the bins too.
    EXPECT_EQ(f.h->dataMin, -3.0);
    EXPECT_EQ(f.h->dataMax, 7.0);
}

TEST(Histogram, StandardDeviationOfTheValuesAdded)
{
    Fixture f;
    f.h->configure(2, false);
    f.h->addValue(0, 2);
    EXPECT_EQ(f.h->seriesStatistic(0), 0);
    for (double v : {4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0})
        f.h->addValue(0, v);
    // The eight values sum to 40, mean 5, and their squared deviations sum to 32. 32 / 8 = 4 gives
    // 2, so the divisor is n; n - 1 would give about 2.14.
    EXPECT_DOUBLE_EQ(f.h->seriesStatistic(0), 2.0);
    // Series 1 is configured but empty and series 5 does not exist; both answer 0.
    EXPECT_EQ(f.h->seriesStatistic(1), 0);
    EXPECT_EQ(f.h->seriesStatistic(5), 0);
}

TEST(Histogram, BinCountFieldLimitsAndTheArchive)
{
    Fixture f;
    graph::Axis::setDispRange(f.h->xAxis, 0, 50);
    std::vector<std::int64_t> shown;
    f.h->winNField->show = [&](std::int64_t v) { shown.push_back(v); };
    // The bin count is held to 2..10000, but winW follows the number typed: 1 gives 50 / 1 = 50
    // beside 2 bins, and 20000 gives 0.0025 beside 10000. A typed 0 cannot be divided by, and
    // takes the width of two bins, 25.
    for (auto [typed, bins] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {0, 2}, {25, 25}, {20000, 10000}}) {
        f.h->winNField->value = typed;
        f.h->update(f.h->winNField.get());
        EXPECT_EQ(f.h->winN, bins);
        EXPECT_DOUBLE_EQ(f.h->winW, typed > 0 ? 50.0 / double(typed) : 25.0);
    }
    // Each update writes the limited count back to the field, so a typed 0 is shown as 2.
    EXPECT_EQ(shown, (std::vector<std::int64_t>{2, 2, 25, 10000}));
    f.h->update(&f.g); // another element changes nothing
    EXPECT_EQ(f.h->winN, 10000);

    f.h->dataMin = -1.5, f.h->dataMax = 3;
    f.h->normalize = true;
    const kv::Value a = f.h->archive();
    Fixture r;
    r.h->restore(a);
    EXPECT_EQ(r.h->winN, 10000);
    EXPECT_DOUBLE_EQ(r.h->winW, 0.0025);
    EXPECT_TRUE(r.h->normalize);
    EXPECT_FALSE(r.h->cumulative);
    EXPECT_EQ(r.h->dataMin, -1.5);
    EXPECT_EQ(r.h->dataMax, 3);

    kv::Value partial = kv::Value::dictionary(); // missing keys keep the members
    kv::Value h = kv::Value::dictionary();
    // The two paths differ: winN is absent and keeps its 10000, while mnmx is present but a plain
    // number, and so overwrites the limits.
    h.set("mnmx", 12);
    h.set("cumulative", true);
    partial.set("histogram", h);
    r.h->restore(partial);
    EXPECT_EQ(r.h->winN, 10000);
    EXPECT_TRUE(r.h->cumulative);
    EXPECT_EQ(r.h->dataMin, 0); // a mnmx of another kind reads as (0, 0)
}

TEST(Histogram, MenuKeepsNoneAndTheGaussiansAndAddsItsSwitches)
{
    // The menus below are made through host::host(), so the test host has to be set up first.
    kv::qt::testing::host();
    for (bool cumulative : {false, true}) {
        Fixture f;
        f.h->cumulative = cumulative;
        auto menu = kv::host::host()->createMenu("");
        auto fit = kv::host::host()->createMenu("fit");
        menu->addItem("fit", "", "", 0, 0)->setSubmenu(fit.get());
        menu->addItem("other", "", "", 7, 0);
        f.h->buildContextMenu(menu.get(), fit.get());
        std::vector<long> tags;
        for (int i = 0; i < fit->itemCount(); ++i) {
            tags.push_back(fit->item(i)->tag());
            // The Gaussian fits, tags 5 and 6, are greyed out while the histogram is cumulative.
            if (fit->item(i)->tag() >= 5)
                EXPECT_EQ(fit->item(i)->isEnabled(), !cumulative);
        }
        // The fit menu is handed over empty, so these items all come from buildContextMenu().
        EXPECT_EQ(tags, (std::vector<long>{0, 5, 6}));
        std::vector<std::string> titles;
        for (int i = 0; i < menu->itemCount(); ++i)
            titles.push_back(menu->item(i)->title());
        ASSERT_GE(titles.size(), 4u);
        // The switches go in straight behind the fit item, at the place where "other" stood.
        EXPECT_EQ(titles[1], "normalize");
        EXPECT_EQ(titles[2], "cumulative");
        EXPECT_EQ(menu->item(0)->submenu(), fit.get());
        EXPECT_EQ(menu->item(2)->isChecked(), cumulative);
        menu->item(1)->setTag(graph::Histogram::kNormalizeTag);
        f.h->contextMenuAction(menu->item(1));
        EXPECT_TRUE(f.h->normalize);
    }
}

} // namespace
