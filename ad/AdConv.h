#pragma once
// AdConv: the A/D record. One sweep of up to eight channels of signed 16-bit
// samples taken at one common sampling interval, with the settings under which
// they were taken and are shown. It is a data element (ElOp) and is stored in
// A/D data files ("dta") with a 692-byte header and Huffman-coded channels.
//
// The sampling interval is divider x the board's clock step; the board tables
// (boardClock, minDivider, maxDivider, maxChannels, mVPerCount, boardName) are
// indexed by boardType.
//
// Statuses: 0; 256 a setting was refused or had to be changed (the clamped or
// reordered value stays); 260 short read; 270 not supported or a coded channel
// that ends early.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "containers/heapT.h"
#include "element/ElOp.h"
#include "element/ElOpRecords.h"
#include "numeric/digitalFilter.h"
#include "platform/canvas.h"

// The setting as the numeric filters take it.
FilterSetting filterSettingOf(const DigitalFilter& f);
// Whether two channel filter settings filter alike: equal kinds and, by kind,
// equal options (1, 2, 7); option, the first three parameters and the
// zero-phase switch (3, 5); option, cut-off and band width (4); option and
// parameters 2 to 5 (6); nothing more for kind 0 and kinds above 7.
bool sameFilterSetting(const DigitalFilter& a, const DigitalFilter& b);

class ElOpTemporalRec : public ElOp {
public:
    using ElOp::ElOp;
};

class ElOpTemporalRecCI : public ElOpTemporalRec {
public:
    using ElOpTemporalRec::ElOpTemporalRec;
};

class AdConv : public ElOpTemporalRecCI {
public:
    static constexpr int maxChannelCount = 8;
    static constexpr int adHeaderSize = 692;
    static constexpr std::uint32_t tagExcludedIntervals = 6003;

    // A channel's unit record, with the record it belongs to and its number.
    struct Channel : AdUnitRecord {
        AdConv* owner = nullptr;
        std::int32_t index = 0;
    };

    // Segmented spectrum state, read and filled by the record window's spectra view.
    struct FFT {
        struct Chan {
            struct Seg {
                std::int32_t pointsWhenComputed = 0;
                heapT<float> values;
            };
            std::vector<std::unique_ptr<Seg>> segments;
            bool flag = false;
        };
        AdConv* owner = nullptr;
        std::int64_t value = 0;
        double span = 5.0;  // segment span, seconds
        bool flag = false;
        Chan chan[maxChannelCount];
        void clearSegments()
        {
            for (auto& c : chan)
                c.segments.clear();
        }
    };

    explicit AdConv(std::uint16_t boardType = 0, std::uint16_t kind = 6, std::int32_t version = 100);
    ~AdConv() override;

    // ---- element operations
    void resetIdentity() override;  // resetDefaults: identity, timing and channel settings
    int headerSize() const override { return adHeaderSize; }
    std::uint64_t dataByteSize() const override { return storedByteSize(); }
    // sampleBytes: points x channelCount x 2.
    std::uint64_t storedByteSize() const override;
    // A coded channel of one repeated value takes almost no bytes; any other
    // takes at least a bit per sample. Records beyond 64 MiB of samples must
    // hold one such channel, so a lying point count never sizes a huge buffer.
    std::uint64_t minimumStoredByteSize() const override;
    int allocateData() override;   // allocateSamples
    void releaseData() override;   // releaseSamples
    bool hasNoData() const override { return channelSamples(0) == nullptr; }
    const char* fileExtension() const override { return "dta"; }
    void packHeader(std::uint8_t* buffer) override;
    int unpackHeader(const std::uint8_t* buffer) override;
    int save_databuf(ElOpFile& f) override;
    int read_databuf(ElOpFile& f) override;
    // Loads every record of the A/D data file at path, several at a time (each
    // reads its own bytes and decodes its channels on a worker), and hands each
    // to take on the caller's thread in file order, its samples released after.
    // Answers 0 at the file's end, or the status of the first record that does
    // not load, after the records before it.
    static int loadEveryRecord(const std::string& path, const std::function<void(int index, AdConv& record)>& take);
    bool hasExtraParams() const override { return !excludedIntervals.empty() || ElOp::hasExtraParams(); }
    int saveParamFile(ElOpFile& f) override;
    // All the blocks of a record's parameter file (block id -1) replace the
    // record's excluded intervals: a file without any leaves none.
    int loadParamFile(const ElOpFile* file, int blockId) override;
    int applyParamBlock(const ExtraParams::Param& block, bool fromTrailer) override;

    // ---- timing
    virtual int setDuration(double seconds);
    virtual int setTimeRange(double from, double to);
    virtual std::int32_t pointsPerChannel() const { return points; }
    // The points per channel whose samples are in: all of them, except while a
    // sweep is still arriving.
    virtual std::int64_t samplesAvailable() const { return pointsPerChannel(); }
    int setDivider(std::int32_t d);
    int setPointCount(std::int32_t n);
    int setChannelCount(std::int32_t n);
    // Seconds between two samples.
    double samplingInterval() const { return divider * boardClock() * 0.001; }

    // ---- board tables
    virtual double boardClock() const;  // ms per divider unit
    virtual std::int32_t minDivider() const;
    virtual std::int32_t maxDivider() const;
    virtual bool isValidPointCount(std::int64_t n) const;
    virtual std::int32_t maxChannels() const;
    virtual const char* boardName() const;
    virtual double mVPerCount() const;

    // ---- copies
    // A copy of the record's identity, place in its data file and settings,
    // without its samples (which are read again from the data file).
    std::unique_ptr<AdConv> copyRecord() const;
    // The same copy into another record object (its samples are left alone).
    void copyRecordInto(AdConv& r) const;

    // ---- settings
    virtual int copySettingsFrom(AdConv& other, bool settingsOnly);
    virtual void paramsToRecord(std::uint8_t* header);
    virtual int paramsFromRecord(const std::uint8_t* header);
    virtual int reservedRecordOperation() { return kStatusNotSupported; }
    int unpackTiming(const std::uint8_t* header);
    // The 1024-byte header of records of earlier versions.
    int unpackOldHeader(const std::uint8_t* header);
    // The alert about a header without its point count is shown once per run.
    static bool oldHeaderRepairAlerted;

    // ---- samples
    // The samples of channel c (points values), the filtered copy when the
    // channel has a filter; null without storage. The filtered copy is made on
    // the first request and kept until the samples are allocated or released
    // again or dropFilterCache is called; a filter that fails leaves no copy
    // and the raw samples are handed out.
    virtual const std::int16_t* channelSamples(int c) const;
    std::int16_t* rawChannel(int c);
    // Drops channel c's filtered copy (after its setting changed), and the
    // FFT belt's spectra made of it.
    void dropFilterCache(int c)
    {
        if (c >= 0 && c < maxChannelCount) {
            filteredSamples[c].allocate(0, false);
            fft.chan[c].segments.clear();
        }
    }
    virtual void channelDisplayChanged(int /*channel*/, double /*x*/) {}

    // ---- channel records
    void resetChannelSettings();
    void adUnitSetDefaults(Channel& ch) const;
    int adUnitSetValueAndApply(Channel& ch, int value, double x);
    void adChannelMinMax(Channel& ch) const;
    static void adChannelFitDisplay(Channel& ch);
    // The lowest and highest count a channel shows: position .. position + span - 1
    // with a range mode, else range low .. range high.
    static std::pair<int, int> shownCounts(const Channel& ch);

    // ---- drawing (AdTraceDrawing.cpp)
    // Sample indices of the shown time range: each end limited to 0 .. points - 1.
    std::pair<std::int64_t, std::int64_t> shownIndexRange() const;
    // The first shown index (limited as drawing limits it) and the last index.
    std::pair<std::int64_t, std::int64_t> shownStartIndex() const;
    // Draws the shown part of a channel as a line into the rectangle of the
    // current canvas, one lowest-highest stroke per pixel column, marked
    // segments as the flat continuation of the last sample before them. With
    // a path the line is appended to it and the whole path stroked; with
    // samples those are drawn instead of the channel's own. Nothing without
    // loaded samples.
    virtual void drawTraces(int channel, const kv::CanvasRect& rect, const kv::Color& colour,
                            kv::CanvasPath* path = nullptr, const std::int16_t* samples = nullptr);
    // While set (the window's own bitmap is being drawn, one pixel wide and
    // untransformed), drawTraces writes its line straight into these pixels
    // instead of stroking it through the canvas; drawing into the canvas
    // meanwhile clears their allInked.
    struct AdTracePixels* tracePixels = nullptr;

    // ---- fields, in order
    double duration = 0.2;
    double shownFrom = 0.0;
    double shownTo = 0.2;
    std::int32_t divider = 1;
    std::int32_t points = 1;
    std::uint16_t boardType = 0;
    heapT<std::int16_t> samples;  // channelCount rows of points values
    Channel channels[maxChannelCount];
    std::vector<std::pair<std::int64_t, std::int64_t>> excludedIntervals;
    mutable heapT<std::int16_t> filteredSamples[maxChannelCount];
    DigitalFilter filters[maxChannelCount];
    std::int32_t channelCount = 1;
    bool traceImageStale = true;
    FFT fft;

    std::int32_t pointsForDuration() const;

private:
    void releaseFilterCaches() const;
    // The path drawTraces builds when given none, kept so that redraws reuse
    // its storage instead of growing a new one every time.
    kv::CanvasPath tracePath_;
};
