// The FFT window's spectra and the frequency chart.
#include "ad/AdFrequencyChart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <QImage>

#include "foundation/Pref.h"
#include "platform/qt/qtCanvas.h"
#include "numeric/fftMagnitudes.h"

namespace {

// 60 s at 1 kHz: 50 Hz for the first 20 s, 120 Hz after.
std::vector<std::int16_t> twoTones()
{
    std::vector<std::int16_t> v(60000);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) * 0.001;
        const double f = t < 20 ? 50 : 120;
        v[i] = std::int16_t(std::lround(3000 * std::sin(2 * std::numbers::pi * f * t)));
    }
    return v;
}

// A chart's plot on a graph of its own.
struct ChartGraph {
    graph::Graph g{nullptr};
    FrequencyChartPlot& plot = *g.addPlot(new FrequencyChartPlot(&g));
};

}  // namespace

TEST(FrequencyChart, SegmentsSpectraAndAxisLimits)
{
    const auto v = twoTones();
    ChartGraph chartGraph;
    FrequencyChartPlot& chart = chartGraph.plot;
    chart.load(v.data(), std::int64_t(v.size()), 0.001, 60, 10);
    EXPECT_EQ(chart.segmentCount, 5);  // trunc((60 - 10) / 10)
    EXPECT_EQ(chart.segmentTimes, (std::vector<int>{0, 10, 20, 30, 40}));
    EXPECT_EQ(chart.halfPoints, 30000);
    ASSERT_EQ(chart.spectra.size(), 5u);
    for (const auto& s : chart.spectra)
        EXPECT_EQ(s.count(), 4096);  // 10000 samples use 8192
    // Segment 3 is samples 30000 .. 39999.
    heapT<float> own;
    ASSERT_EQ(magnitudeSpectrum(v.data() + 30000, 10000, own), 0);
    EXPECT_TRUE(std::equal(own.data(), own.data() + own.count(), chart.spectra[3].data()));
    EXPECT_DOUBLE_EQ(chart.timeLimits[0], 0);
    EXPECT_DOUBLE_EQ(chart.timeLimits[1], 50);
    EXPECT_DOUBLE_EQ(chart.freqLimits[0], 2.0 / 60);
    EXPECT_DOUBLE_EQ(chart.freqLimits[1], 1000);
    EXPECT_FALSE(chart.needsReload);

    ChartGraph serialGraph;

    FrequencyChartPlot& serial = serialGraph.plot;
    serial.load(v.data(), std::int64_t(v.size()), 0.001, 60, 10, false);
    for (std::size_t s = 0; s < 5; ++s)
        EXPECT_TRUE(std::equal(serial.spectra[s].data(), serial.spectra[s].data() + 4096, chart.spectra[s].data()));

    // A time width longer than half the record leaves no segment, and no image.
    ChartGraph noneGraph;
    FrequencyChartPlot& none = noneGraph.plot;
    none.load(v.data(), std::int64_t(v.size()), 0.001, 60, 40);
    EXPECT_EQ(none.segmentCount, 0);
    none.computeImage(10, 10, 0, 60, 0, 100);
    EXPECT_EQ(std::count(none.imageBuffer.begin(), none.imageBuffer.end(), 0), 100);
}

TEST(FrequencyChart, TheImageShowsEachBandWhereItSounds)
{
    const auto v = twoTones();
    ChartGraph chartGraph;
    FrequencyChartPlot& chart = chartGraph.plot;
    chart.load(v.data(), std::int64_t(v.size()), 0.001, 60, 10);
    const vec2<double> range = chart.optimizeLUT();
    EXPECT_EQ(range.x, 0);
    EXPECT_GT(range.y, 0);
    // One column a second over 0 .. 60 s, one row a hertz over 0 .. 200 Hz.
    chart.computeImage(61, 201, 0, 60, 0, 200);
    EXPECT_FALSE(chart.imageDirty);
    EXPECT_GT(chart.pixel(5, 49), chart.pixel(5, 120) + 20);
    EXPECT_GT(chart.pixel(35, 119), chart.pixel(35, 50) + 20);
    EXPECT_EQ(chart.pixel(5, 0), 0);   // 0 Hz lies below 2 / 60 Hz: not computed
    EXPECT_EQ(chart.pixel(55, 49), 0); // 55 s lies past the last segment's start (50 s)

    // Equal ends of the colour range make every pixel 0.
    chart.lutLow = chart.lutHigh = 3;
    chart.computeImage(61, 201, 0, 60, 0, 200);
    EXPECT_EQ(std::count(chart.imageBuffer.begin(), chart.imageBuffer.end(), 0), 61 * 201);
}

TEST(FrequencyChart, ThePlotDrawsItsImageOnItsAxesLowFrequenciesAtTheBottom)
{
    const auto v = twoTones();
    ChartGraph chartGraph;
    FrequencyChartPlot& chart = chartGraph.plot;
    // Empty until loaded: the graph view asks for the data.
    EXPECT_TRUE(chart.isEmpty());
    chart.load(v.data(), std::int64_t(v.size()), 0.001, 60, 10);
    EXPECT_FALSE(chart.isEmpty());
    chart.optimizeLUT();
    for (std::uint32_t i = 0; i < 256; ++i)
        chart.colourTable[i] = 0xFF000000u | i << 16 | i << 8 | i;
    // An area of 61 x 201 pixels: a column a second, a row a hertz.
    graph::Axis* x = chart.xAxis;
    graph::Axis* y = chart.yAxis;
    x->pixelPosition = 0, x->pixelLength = 60;
    y->pixelPosition = 0, y->pixelLength = 200;
    graph::Axis::setDispRange(x, 0, 60);
    graph::Axis::setDispRange(y, 0, 200);
    EXPECT_TRUE(chart.imageDirty);  // a new range asks for a new image
    QImage image(61, 201, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        kv::QtImageCanvas canvas(image, true);
        kv::CurrentCanvasScope current(canvas);
        chart.draw();
    }
    EXPECT_FALSE(chart.imageDirty);
    // The image's rows from the bottom: 50 Hz sounds first, 120 Hz later.
    auto at = [&](int second, int hz) { return qGray(image.pixel(second, 200 - hz)); };
    EXPECT_EQ(at(5, 49), chart.pixel(5, 49));
    EXPECT_GT(at(5, 49), at(5, 120) + 20);
    EXPECT_GT(at(35, 119), at(35, 50) + 20);
    // Cleared, it loads again.
    chart.clear();
    EXPECT_TRUE(chart.isEmpty());
    EXPECT_TRUE(chart.spectra.empty());
}

TEST(FrequencyChart, TheColourRangeOfAFewSegmentsIsFound)
{
    // 3 segments: the sampling step would be 3 / 5 = 0; every segment is sampled.
    const auto v = twoTones();
    ChartGraph chartGraph;
    FrequencyChartPlot& chart = chartGraph.plot;
    chart.load(v.data(), 40000, 0.001, 40, 10);
    ASSERT_EQ(chart.segmentCount, 3);
    double largest = 0;
    for (const auto& s : chart.spectra) {
        std::vector<float> sorted(s.data(), s.data() + s.count());
        std::sort(sorted.begin(), sorted.end());
        const double at = 0.98 * double(sorted.size() - 1);
        const std::size_t i = std::size_t(at);
        largest = std::max(largest, sorted[i] + (at - double(i)) * (sorted[i + 1] - sorted[i]));
    }
    const vec2<double> r = chart.optimizeLUT();
    EXPECT_DOUBLE_EQ(r.y, 5 * largest);
    EXPECT_EQ(chart.lutHigh, r.y);
    // Computed once per load.
    chart.spectra[0] = heapT<float>();
    EXPECT_EQ(chart.optimizeLUT().y, r.y);
}

TEST(FrequencyChart, SettingsAreStoredAndRestored)
{
    PrefStore store;
    PrefStore::setCurrent(&store);
    FrequencyChartSettings d = FrequencyChartSettings::load();
    EXPECT_EQ(d.dispRangeSec, (vec2<double>{0, 60}));
    EXPECT_EQ(d.lutRange, (vec2<double>{0.1, 100}));
    EXPECT_EQ(d.timeWidthSec, 10);
    EXPECT_EQ(d.freqWidthSec, 3);
    d.dispRangeFreq = {5, 250};
    d.lutDispRange = {0.5, 2000};
    d.timeWidthSec = 2.5;
    d.store();
    const FrequencyChartSettings back = FrequencyChartSettings::load();
    EXPECT_EQ(back.dispRangeFreq, (vec2<double>{5, 250}));
    EXPECT_EQ(back.lutDispRange, (vec2<double>{0.5, 2000}));
    EXPECT_EQ(back.timeWidthSec, 2.5);
    PrefStore::setCurrent(nullptr);
}

TEST(FrequencyChart, TheFftWindowHasASpectrumPerChannel)
{
    AdConv r(7);
    r.setChannelCount(2);
    r.setPointCount(1000);
    std::vector<heapT<float>> m;
    EXPECT_FALSE(calcChannelSpectra(r, m));  // not loaded
    ASSERT_EQ(r.allocateData(), 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            r.rawChannel(c)[i] = std::int16_t((i * (c + 3)) % 50);
    ASSERT_TRUE(calcChannelSpectra(r, m));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].count(), 256);
    EXPECT_NE(m[0].data()[3], m[1].data()[3]);
    r.setChannelCount(1);
    ASSERT_TRUE(calcChannelSpectra(r, m));
    EXPECT_EQ(m.size(), 1u);  // surplus spectra go
}
