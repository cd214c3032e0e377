#pragma once
// One correlation curve G(tau) with what it needs to be fitted with an FCS
// diffusion model: the per-lag accumulators that build it from samples, the fit
// settings, the fit results and a lock that serialises fits of the curve.
//
// Times are milliseconds (lags, diffusion and triplet times, fit ranges);
// Rxy, Rz and Dz are um, D um^2/s.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kv::corr {

// An RGB colour of three 16-bit components (65535 full intensity).
struct Rgb16 {
    std::uint16_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb16&) const = default;
};

// The start values a multi-start fit tries for one parameter.
struct FcsStartRange {
    double low = 0, high = 0;
    std::int32_t count = 0;
};

// The fit settings of a curve; the program-wide default block is filled by
// copyDefaultFitSettings.
struct FitSettings {
    FcsStartRange g0Start, tauD1Start, frac1Start, tauD2Start, frac2Start, tauD3Start, sStart;
    bool isTwoPhoton = false, isTauDFixed = false;
    std::int32_t binFactor = 0, componentN = 0;
    bool isFitS = false, isTriplet = false, isTripletTauFixed = false;
    double tripletTau = 0;
    std::int32_t diffusionModel = 0;  // 0 2D, 1 3D, 2 dendrite
    bool isOtherDimComponent = false, isTransport = false, bleachCorrection = false;
    double Rxy = 0, Rz = 0, fitTauMin = 0, fitTauMax = 0;
    bool isNormalizedMean = false;
    double S = 0;
    bool isDPreset = false, isFitGinf = false, isWeighted = false;
    double presetD = 0;
    std::int32_t fccsModel = 0, fccsMinimizer = 0;
    double fccsGrDivGgStart = 0;
    bool isFitGrDivGg = false, isFitRrDivGg = false, isC3fixedToZero = false;
    double fccsRrDivGgStart = 0;
    bool isTauRatioFixed = false;
    double tauD2Ratio = 0, tauD3Ratio = 0;
    double diffusionModelDendrite_Y = 0, diffusionModelDendrite_Dz = 0;
    bool isDiffusionModelDendrite_fitY = false, isEtaCmode = false;
    // Which part of the model fcsModelValue answers (0 the whole model); never stored.
    std::int32_t evalMode = 0;
};

// The program's default fit settings.
FitSettings& defaultFitSettings();
// Copies the default block into dst; given the default block itself, fills it
// with the built-in defaults.
void copyDefaultFitSettings(FitSettings& dst);

// The index-th start value of a range: linear from low to high over count
// values (0 for count <= 0 and, with count > 1, for a bound <= 0).
double fitStartGridValue(const FcsStartRange& range, std::int32_t index);

// Effective focal volume (um^3) and the conversions the report uses.
double effectiveVolume(const FitSettings& s);
double diffusionFromTauD(const FitSettings& s, double tauD);

// The quantities a fit can take, in the order of the start/bound/scale tables.
enum FcsParam : int {
    pGinf, pG0, pTauD1, pC1, pF1, pEta2, pTauD2, pC2, pF2, pEta3, pTauD3, pC3, pS, pTauT, pT, pFM, pTauM, pFT, pV, pY,
    pCount
};
// The fitted quantities of the settings in parameter-vector order.
std::vector<int> fitParameterOrder(const FitSettings& s);
// Writes the values of the fitted quantities (from a table of pCount values) in
// vector order into out; answers their number.
int packFitParameters(const FitSettings& s, const double* table, double* out);

// G(tau) of the model for the parameter vector p; with g, the partial
// derivatives of the whole model (evalMode 0) by each entry of p.
double fcsModelValue(const double* p, double* g, const FitSettings& s, double tau);

// One lag's accumulators (their meaning depends on the mode: 0 direct lag,
// 1 bins of the lag's width, m >= 2 boxes of width lag / m).
struct FcsIntervalRec {
    double acc0 = 0, acc1 = 0, acc2 = 0, acc3 = 0, products = 0, acc5 = 0, acc6 = 0, acc7 = 0, acc8 = 0;
    std::int32_t mode = 0, lag = 1;
    std::int64_t processed = 0;

    // Adds count samples of x (and, for a cross-correlation, of y) read with
    // the stride; delayed samples are read before the pointers, where the
    // earlier blocks of the stream lie. Answers the lag's G, unchanged when the
    // block completed no new term.
    template <class T>
    double accumulateAuto(const T* x, std::int64_t count, std::int64_t stride, double lastG);
    template <class T>
    double accumulateCross(const T* x, const T* y, std::int64_t count, std::int64_t stride, double lastG);

    // The direct lag (mode 0) of a block of 8- or 16-bit samples whose
    // delayed and current sums come from prefix sums of the block: sumX holds
    // the sums of x from index -back (into the earlier blocks) up to every
    // index, sumY those of y from index 0 (for an autocorrelation, y is x and
    // sumY is null). Only the products are summed here, exactly, in integers.
    // Answers the lag's G as accumulateAuto and accumulateCross do.
    template <class T>
    double accumulateDirectExact(const T* x, const T* y, std::int64_t count, std::int64_t stride,
                                 const std::int64_t* sumX, std::int64_t back, const std::int64_t* sumY, double lastG);

private:
    // The direct lag's sums over a block: x delayed by tau into acc1, y into
    // current, their products; false when the block completed no term.
    template <class T>
    bool directLagSums(const T* x, const T* y, std::int64_t count, std::int64_t stride, std::int64_t tau,
                       double& current);
    // The boxes of a mode m >= 2 over a block: sliding sums of w samples of y
    // (into box) and of x delayed by tau (into acc3), their products, and the
    // sums of the boxes' values (box into current, acc3 into delayed), one
    // term per full window; false when the block completed no term.
    template <class T>
    bool boxLagSums(const T* x, const T* y, std::int64_t count, std::int64_t stride, std::int64_t tau,
                    std::int64_t w, double& box, double& current, double& delayed);
};

// The result of the bleach correction of the curve's samples.
struct BleachRecord {
    bool fitted = false;
    double offset = 0, amp1 = 0, rate1 = 0, amp2 = 0, rate2 = 0, tau1 = 0, tau2 = 0;
};

class FcsUnit {
public:
    FcsUnit();
    FcsUnit(const FcsUnit& o);
    FcsUnit& operator=(const FcsUnit& o);
    virtual ~FcsUnit() = default;

    // Fits the points first .. last (inclusive); 0 when fitted, 256 when not,
    // -998 when a refit was requested meanwhile.
    virtual int fit(std::int64_t first, std::int64_t last);
    // Fits the curve over its fit range; 0 when fitted, 256 for no fit. A
    // caller that finds a fit of the curve running waits for it and gets its status.
    int refit();
    // Copies the settings in and marks the curve for a refit.
    void applyFitSettings(const FitSettings& s);
    FitSettings settingsCopy() const;

    // Adds count samples to every lag and recomputes G and the maximum G.
    template <class T>
    void accumulate(const T* x, const T* y, std::int64_t count, std::int64_t stride);

    // Sizes the curve for a lag grid (records with the mode) or a tau list (no records).
    void setUp(const std::vector<std::int32_t>* lags, const std::vector<double>* tauList, std::int32_t mode, double dt);
    bool present() const { return !G.empty(); }
    std::int64_t processedCount() const { return records.empty() ? storedSampleCount : liveSampleCount; }
    // The summed intensity of the curve's samples.
    std::int32_t totalCount() const;
    // The fitted model at tau (evalMode of the settings: 0 the whole curve).
    double fittedValue(double tau, std::int32_t evalMode = 0) const;
    void computeFitWeights(std::int64_t first, std::int64_t last);
    void release()
    {
        G.clear();
        tau.clear();
        records.clear();
        gSquares.clear();
    }

    std::int64_t liveSampleCount = 0, storedSampleCount = 0;
    std::int32_t storedTotalCount = 0;
    std::vector<double> fitWeights, G, tau, gSquares;
    // The points at the start of the fit range that the last weighted fit left
    // out, their smoothed G not being above 0 (computeFitWeights).
    std::int64_t fitLeftOutCount = 0;
    std::vector<FcsIntervalRec> records;
    Rgb16 colour{61440, 0, 0};
    double maxG = 0;
    bool isFitted = false;
    std::atomic<bool> isRefitRequested{true};
    FitSettings settings;
    double firstLag = 0, fitRz = 0, fitS = 0, rms = 0;
    // Results; index 0 .. 2 are components 1 .. 3.
    double fitTauD[3] = {}, fitFrac[3] = {}, fitEta[3] = {}, fitConc[3] = {};
    double fitG0 = 0, fitGinf = 0, fitTripletFract = 0, fitTripletTau = 0, fitOtherTauD = 0, fitOtherFrac = 0,
           fitVelocity = 0, fitFracTransport = 0, fitY = 0;
    BleachRecord bleachRecord;

private:
    void storeResult(const double* p, const FitSettings& s);
    std::mutex fitLock;
    mutable std::mutex settingsLock;
    // The status of the last refit, written under the fit lock.
    int lastRefitStatus = 256;
};

} // namespace kv::corr
