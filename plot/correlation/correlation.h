#pragma once
// A correlation set: auto- and cross-correlation curves of the channels of a
// number of points on one quasi-logarithmic lag grid, built from streamed
// samples; a segmented set cuts its measurement into segments whose curves it
// averages. Sets are stored in a little-endian byte format of tagged records.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/byteOrder.h"
#include "plot/correlation/fccsUnit.h"

namespace kv {

namespace corr {

struct Point {
    std::vector<std::unique_ptr<FcsUnit>> units;  // one per channel
    FccsUnit cross;                                // channels 1 and 2; present when it has values
    bool selected = false;
    bool marked = false;  // to be deleted by deleteMarked
    // Points the cross curve at this point's first two channel curves (none with fewer).
    void linkCross()
    {
        cross.greenUnit = units.size() >= 2 ? units[0].get() : nullptr;
        cross.redUnit = units.size() >= 2 ? units[1].get() : nullptr;
    }
};

// The curve palette (20 entries) and the fixed colours of a channel pair.
Rgb16& paletteColour(std::size_t index);
inline constexpr Rgb16 kChannel1Colour{3171, 22199, 30340}, kChannel2Colour{61440, 0, 0},
    kCrossColour{2048, 2048, 65535};

// Little-endian stream writer and bounded reader of the stored records.
struct ByteWriter : kv::ByteWriter {
    ByteWriter() : kv::ByteWriter(true) {}
    void i32(std::int32_t v) { u32(std::uint32_t(v)); }
    void f32(float v);
    void f64(double v);
    void string(const std::string& s);
    void doubles(const std::vector<double>& v);
    // Starts a packed record (tag and a length patched by endPacked).
    std::size_t beginPacked(std::int32_t tag);
    void endPacked(std::size_t at);
};
struct ByteReader {
    const std::uint8_t* p = nullptr;
    std::size_t size = 0, at = 0;
    bool ok = true;
    bool has(std::size_t n) const { return ok && size - at >= n && at <= size; }
    std::int32_t i32();
    std::int32_t peek32() const;
    std::uint16_t u16();
    float f32();
    double f64();
    std::string string();
    // A stored double array; refuses a count that runs past the data.
    bool doubles(std::vector<double>& out);
};

// Stored forms of the pieces of a curve.
void writeFitSettingsRecord(const FitSettings& s, ByteWriter& w);
// 256 (position unchanged) when the record at the position is not a fit settings record.
int readFitSettingsRecord(FitSettings& s, ByteReader& r);
void writeCurveRecord(const FcsUnit& u, ByteWriter& w);
// Whether every stored lag is a finite number: a lag axis ending at infinity
// can't be drawn, so a record holding one is damaged.
bool lagsAreFinite(const std::vector<double>& lags);
// 0, or 256 for a record that is not a curve, is cut short or holds a lag that
// is not finite, or 266 for a newer version.
// A record older than tau arrays takes its lags from the set's tau list when one is given.
int readCurveRecord(FcsUnit& u, ByteReader& r, const std::vector<double>* tauList = nullptr);

} // namespace corr

class Correlation {
public:
    Correlation() = default;
    Correlation(const Correlation&) = delete;
    Correlation& operator=(const Correlation&) = delete;
    virtual ~Correlation() = default;

    virtual bool usesChannelPairs() const { return true; }
    virtual std::string pointLabel(std::int64_t, bool) const { return std::string(); }
    virtual std::vector<std::unique_ptr<corr::Point>>& points() { return ownPoints; }
    virtual std::vector<std::unique_ptr<corr::FcsUnit>>& pairUnits() { return ownPairUnits; }
    virtual std::string name() const { return storedName; }
    virtual bool isRecomputable() const { return true; }
    virtual corr::Rgb16 curveColour(std::size_t index) const { return corr::paletteColour(index % 20); }
    virtual double meanIntensity(std::int64_t, std::int64_t) const { return -1; }

    // The quasi-logarithmic lag grid (in sample intervals) for dt up to tmax (ms).
    static std::vector<std::int32_t> lagGrid(double dt, double tmax);
    // Rebuilds the points (P of K channels), their curves on the lag grid of dt
    // and tmax (or on the tau list) and, on request, the curves between points.
    void compute(std::int64_t P, std::int64_t K, const std::vector<double>* tauList, std::int32_t mode,
                 const std::vector<corr::Rgb16>* colours, double dt, double tmax, bool pairs);
    // Rebuilds the points in the shape of the model's points: as many points
    // and channels, each curve on the first maxLags lags of its counterpart
    // (zero G, no accumulators), a cross curve where the model has one.
    void computeLike(const std::vector<std::unique_ptr<corr::Point>>& model, std::size_t maxLags);
    // Adds count samples of every channel of every point (element k of channel
    // c of point g at k * ss + c * cs + g * ps); earlier blocks must precede
    // the pointer as far as the largest lag.
    template <class T>
    void accumulate(const T* samples, std::int64_t count, std::int64_t ss, std::int64_t cs, std::int64_t ps);

    // Every curve of the set (channel units, present cross units, pair units).
    void collectUnits(std::vector<corr::FcsUnit*>& out);
    // Over every curve of the set, through points() and pairUnits(): the
    // larger of m and the largest G; the smaller of t and the first lags
    // above 0; the larger of t and the last lags; n plus the number of curves.
    double maxG(double m);
    double minTau(double t);
    double maxTau(double t);
    std::int32_t countUnits(std::int32_t n);
    // Whether the first point's cross curve is present.
    bool hasCrossUnit();
    // Zeroes every G and sizes every sum-of-squares array to it, zeroed.
    void resetSums();
    // Turns the sums of N members into their mean and (in the sum-of-squares
    // array) their sample standard deviation.
    void finishMean(std::int32_t N);
    // Selection and deletion: points lose their selection; selected points
    // are marked; marked points are deleted.
    virtual void clearSelection();
    virtual void markSelected();
    virtual void deleteMarked();
    void applyFitSettings(const corr::FitSettings& s);
    std::int64_t channelCount() { return points().empty() ? 0 : std::int64_t(points()[0]->units.size()); }
    std::int64_t ownChannelCount() const { return ownPoints.empty() ? 0 : std::int64_t(ownPoints[0]->units.size()); }
    const corr::FcsUnit* firstUnit()
    {
        auto& p = points();
        return p.empty() || p[0]->units.empty() ? nullptr : p[0]->units[0].get();
    }

    // The correlation record (tag 3) of the set and its reading; the reader
    // answers 0, 256 for a wrong tag or a cut record, 266 for a newer version.
    void write(corr::ByteWriter& w);
    int read(corr::ByteReader& r);

    std::vector<std::unique_ptr<corr::Point>> ownPoints;
    std::vector<std::unique_ptr<corr::FcsUnit>> ownPairUnits;
    std::string storedName;
};

// A set measured in segments; the set itself is the first segment.
class CorrelationDivMean : public Correlation {
public:
    CorrelationDivMean() { members.push_back(this); }

    std::vector<std::unique_ptr<corr::Point>>& points() override
    {
        return segments.empty() ? ownPoints : mean.ownPoints;
    }
    std::vector<std::unique_ptr<corr::FcsUnit>>& pairUnits() override
    {
        return segments.empty() ? ownPairUnits : mean.ownPairUnits;
    }
    virtual std::int64_t receivedSampleCount() const { return received; }

    void clear();
    void averageSegments();
    // Skips the dead time, cuts the stream into segments and correlates it.
    template <class T>
    void addSamplesSegmented(const T* samples, std::int64_t count, std::int64_t ss, std::int64_t cs, std::int64_t ps);

    // The segmented-set record (tag 7) holding the set and its segments; its
    // reading also takes a single correlation record (tag 3). The reader
    // answers as Correlation::read (-108 when storage runs out, the set then
    // empty); the mean is recomputed after reading.
    void writeSegmented(corr::ByteWriter& w);
    int readSegmented(corr::ByteReader& r);

    double skipTime = 0, segmentDuration = 0;
    std::int64_t received = 0;
    Correlation mean;
    std::vector<std::unique_ptr<Correlation>> segments;
    std::vector<Correlation*> members;
    bool selected = false;
    bool marked = false;  // to be deleted by its mean

    void clearSelection() override;
    // The set is marked when selected; then its points as for a plain set.
    void markSelected() override;
    // Deletes the marked points of points() from the set, its mean and its
    // segments alike; a set left without points is marked.
    void deleteMarked() override;

private:
    int readSegmentedRecords(corr::ByteReader& r);
};

} // namespace kv
