#pragma once
// The spectra of an A/D record: the FFT window's magnitude spectrum per
// channel, and the frequency chart, a time-frequency picture of channel 0 over
// the whole record. The record is cut into consecutive segments of a chosen
// time width, each segment gets a magnitude spectrum (magnitudeSpectrum), and
// the spectra become an image of colour indices: x is time in s, y frequency in
// Hz, each row the mean power of a band of frequencies, mapped through a
// display range of powers onto 0 .. 255.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ad/AdConv.h"
#include "containers/geometry.h"
#include "containers/heapT.h"
#include "plot/graph/graph.h"

// The FFT window's spectra: one per channel of the record's sweep as shown.
// Nothing changes (false) unless the samples are loaded and there are at least
// 10 points per channel; a channel of fewer than 4 samples keeps an empty
// spectrum.
bool calcChannelSpectra(const AdConv& record, std::vector<heapT<float>>& magnitude);

// The six stored settings of the chart.
struct FrequencyChartSettings {
    vec2<double> dispRangeSec{0, 60};
    vec2<double> dispRangeFreq{0, 100};
    vec2<double> lutDispRange{0.1, 100};
    vec2<double> lutRange{0.1, 100};
    double timeWidthSec = 10;
    double freqWidthSec = 3;
    // "AdFrequencyChart_dispRangeSec" ... "AdFrequencyChart_freqWidthSec"; a
    // missing key gives its default.
    static FrequencyChartSettings load();
    void store() const;
};

namespace graph {

// The chart's plot: the only plot of the chart's graph, its x axis the time
// in s and its y axis the frequency in Hz. It draws the colour index image of
// its segment spectra into the area of its two axes.
class FrequencyChartPlot : public Plot {
public:
    explicit FrequencyChartPlot(Graph* graph, Axis* yAxis = nullptr, Axis* xAxis = nullptr);

    // ---- the plot's operations
    // A changed axis range asks for a new image.
    void axisRangeChanged(Axis* axis) override;
    // Empty until the spectra are loaded: the graph view then asks for them.
    bool isEmpty() const override { return needsReload; }
    // Drops the spectra and the image; the next drawing loads again.
    void clear() override;
    // The image of the axes' shown ranges (computed again when dirty or when
    // the area changed size), flipped so that the lowest frequency is at the bottom.
    void draw() override;
    // The colours of the indices 0 .. 255 (0xAARRGGBB), set by the window.
    std::array<std::uint32_t, 256> colourTable{};

    // ---- loading: the segment spectra of channel 0.
    // From the record (its sampling interval, points and duration).
    void load(const AdConv& record, double timeWidth);
    // From samples directly; parallel false computes the segments one by one.
    void load(const std::int16_t* samples, std::int64_t points, double sampleInterval, double duration,
              double timeWidth, bool parallel = true);

    // ---- the image
    // Computes the colour indices of a width x height image whose columns show
    // the times t0 .. t1 (s) and whose rows, from the bottom, the frequencies
    // f0 .. f1 (Hz). Pixels outside the data are 0.
    void computeImage(int width, int height, double t0, double t1, double f0, double f1);
    // The byte of pixel (x, y), y counted from the bottom row.
    std::uint8_t pixel(int x, int y) const { return imageBuffer[std::size_t(y) * std::size_t(width_) + std::size_t(x)]; }

    // The colour-table optimisation: (0, 5 x the largest 98th percentile of the
    // spectra of segments 0, k, 2k ... with k = segmentCount / 5, at least 1);
    // computed once per load. Sets lutLow and lutHigh.
    vec2<double> optimizeLUT();

    // ---- fields
    double sampleInterval = 0.001;
    double freqWidth = 3.0;
    std::int64_t halfPoints = 0;
    std::int64_t segmentCount = 0;
    double lutLow = 0, lutHigh = 100000;
    bool needsReload = true;
    bool imageDirty = true;
    std::vector<heapT<float>> spectra;
    std::vector<int> segmentTimes;
    std::vector<std::uint8_t> imageBuffer;
    double timeWidth = 10;
    // The data limits of the two axes.
    double timeLimits[2] = {0, 0};
    double freqLimits[2] = {0, 0};
    vec2<double> powerMinmax{0, 0};

private:
    int width_ = 0, height_ = 0;
    std::vector<std::uint8_t> flipped_;  // the image rows in drawing order
};

}  // namespace graph

using graph::FrequencyChartPlot;
