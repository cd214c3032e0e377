#pragma once
// The layers of a correlation set that take its samples in, between the
// segmented set and the correlation window:
//
// - CorrelationBleachCorrection divides every point's series of a block by the
//   offset-plus-two-exponentials decay fitted to its moving mean (relative to
//   its start) and correlates the corrected single-precision block;
// - CorrelationScanningFCS, in line-scan mode, cuts the stream into scan lines,
//   sums each line's counting window(s) into one count per channel and point
//   and correlates the line counts, sampled at the line period; otherwise it
//   hands the block on unchanged. It also sets up every run.
//
// Strides count elements of the sample type: sample k of channel c of point p
// is element k * ss + c * cs + p * ps.
#include <cstdint>
#include <optional>
#include <vector>

#include "plot/correlation/correlation.h"

namespace kv {

class CorrelationBleachCorrection : public CorrelationDivMean {
public:
    // Stage 2 of the sample path: with bleach off the block goes on as it
    // is; otherwise it is corrected first (a block too short for the moving
    // mean is dropped, which the log says once per run). The fit of each
    // channel and point goes into its curve's bleach record; a fit that fails
    // passes that series on uncorrected.
    template <class T>
    void addSamples(const T* samples, std::int64_t count, std::int64_t ss, std::int64_t cs, std::int64_t ps,
                    bool bleach);
    // Forgets the corrected samples kept for the next block and the log note.
    void resetBleachCorrection();

private:
    // The estimators read delayed samples before a block's first sample: the
    // last corrected samples of every channel and point (channel by channel,
    // kept samples apart) lie before the next corrected block.
    std::vector<float> correctedTail;
    std::int64_t tailLength = 0;
    bool droppedLogged = false;
};

class CorrelationScanningFCS : public CorrelationBleachCorrection {
public:
    // The scanning settings: the switch, the scan lines of the whole record,
    // the first line's start (ms), the second counting window's offset (ms,
    // 0 none) and the counting width (samples).
    struct ScanningSettings {
        bool on = false;
        double lineN = 1000, lineOffset = 0.5, secondWindowOfsMs = 0;
        std::int32_t frameNForCount = 3;
    };
    // The settings' preference keys, in the order switch, line N, line offset,
    // frame N for count, second window offset.
    static const char* const scanningPrefKeys[5];

    // Starts a run: the line buffers, trace and intensities are dropped, the
    // set and its mean rebuilt on the lag grid of dt up to tmax (in scanning
    // mode of the line period: dt x samples per channel / line count).
    virtual void setUpRun(std::int64_t P, std::int64_t K, const std::vector<double>* tauList, std::int32_t mode,
                          const std::vector<corr::Rgb16>* colours, double dt, double tmax, bool pairs);
    // Starts a new run with the set-up of the last one; nothing before a first run.
    void restartRun();

    // Stage 1: in scanning mode the block's samples fill scan lines; each
    // complete line gives one count per channel and point (its counting
    // windows summed in the sample type), stored in the line-count trace and
    // added to the intensities, and the new counts go on to stage 2. Lines
    // past the room of the source's samples are not added. Otherwise the
    // block goes on unchanged. Answers the lines completed in this block.
    template <class T>
    std::int64_t addScanSamples(const T* samples, std::int64_t count, std::int64_t ss, std::int64_t cs,
                                std::int64_t ps, bool bleach);

    std::int64_t receivedSampleCount() const override { return scanning.on ? scanCounter : received; }
    // In scanning mode the summed line counts of a point's channel; else -1.
    double meanIntensity(std::int64_t point, std::int64_t channel) const override;
    // The line count of (line, channel, point) of a run fed with samples of type T; 0 for none.
    template <class T>
    T lineCount(std::int64_t line, std::int64_t channel, std::int64_t point) const
    {
        const std::int64_t P = std::int64_t(ownPoints.size()), K = ownChannelCount();
        if (scanElementSize != int(sizeof(T)) || line < 0 || line >= scanLines || channel < 0 || channel >= K ||
            point < 0 || point >= P)
            return T(0);
        return reinterpret_cast<const T*>(scanTrace.data())[(line * K + channel) * P + point];
    }

    // The source's samples per channel (what the line count divides); 0 here.
    virtual std::int64_t sourcePointCount() const { return 0; }
    // Whether the source can take samples now.
    virtual bool isReady() const { return true; }
    // Shows the scan image of the source's whole record (the automatic
    // line-phase search when asked); nothing here.
    virtual void showScanImage(bool /*autoPhase*/) {}

    ScanningSettings scanning;
    // The source's sample interval (ms), the line buffers (one per channel
    // and point, of the sample type), the line-count trace (line, channel,
    // point), the position in the line, the samples received, the lines
    // completed and the sum of the line counts [channel][point].
    double scanSampleInterval = 0;
    std::vector<std::vector<std::uint8_t>> scanBuffers;
    std::vector<std::uint8_t> scanTrace;
    int scanElementSize = 0;
    std::int64_t scanPosition = 0, scanCounter = 0, scanLines = 0;
    std::vector<std::vector<double>> intensity;
    // The line counts of the first channel and point, one per completed line (the scanning graph).
    std::vector<double> scanGraph;

private:
    // The arguments of the last run set-up, for restartRun.
    struct RunSetUp {
        std::int64_t P = 0, K = 0;
        std::optional<std::vector<double>> tauList;
        std::int32_t mode = 0;
        std::optional<std::vector<corr::Rgb16>> colours;
        double dt = 0, tmax = 0;
        bool pairs = false;
    };
    std::optional<RunSetUp> lastRun;
};

} // namespace kv
