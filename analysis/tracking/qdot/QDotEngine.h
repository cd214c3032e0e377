#pragma once
// The QDot tracking engine: a spot template matched to the optical resolution,
// frames filtered by FFT for their local mean, spread and template match,
// spots detected with an intensity-dependent noise test and placed to a
// fraction of a pixel, linked frame by frame into tracks across blinking gaps,
// and an automatic detection threshold from the decay of the spot count.
//
// A run detects its frames on every core, each worker with an engine
// workspace of its own, and tests and links them in frame order. The engine
// record belongs to the tracker dialog for the time it is open; tracks go
// into the result object.
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "containers/matT.h"
#include "numeric/VdspFft2D.h"

class BioImage;

// The local maxima of one frame's matched filter, found before the spot test
// (which needs the mean noise of the frames up to this one): for each, its
// pixel index, its test value (the frame's pixel under it) and its place to a
// fraction of a pixel; with the frame's background and noise levels.
struct QDotCandidatesT {
    struct Maximum {
        std::int64_t index = 0;
        float s = 0, x = 0, y = 0;
    };
    std::vector<Maximum> maxima;  // row-major
    float background = 0, noise = 0;
    bool measured = false;  // background and noise were measured
    bool found = false;     // the maxima were found
};

class QDotEngineT {
public:
    QdotTrackerParamT* parameters = nullptr;
    BioImage* image = nullptr;
    std::int64_t frameCount = 0;
    std::int32_t width = 0, height = 0;
    std::int32_t neighbourhood = 24;
    std::int32_t histogramBins = 0;
    std::int32_t fftWidth = 0, fftHeight = 0;
    std::int32_t kernelWidth = 5, kernelHeight = 5;
    float kernelArea = 25, kernelDegrees = 16;
    matTb<float> kernel;
    VdspFft2D boxSpectrum;
    VdspFft2D kernelSpectrum;  // made only where transforms do not run in passes
    float kernelDeviation = 0;
    heapT<Fond> backgrounds;
    VdspFft2D scratch;
    matTb<int> spotFlags;
    matTb<float> correlation;
    matTb<float> maxima;
    matTb<float> paddedCorrelation;
    matTb<float> mirrored;
    matTb<float> padded;
    matTb<float> localMean, localDeviation;
    matTb<float> boxMean, squaredDeviation;  // padded work matrices of prepareFrame
    VdspFft2D frameSpectrum;
    float noise = 0, background = 0;
    matTb<float> frame;
    // Kept between the steps of one frame: the conjugate template spectrum
    // (made by setup), the squared-difference workspace of the local
    // deviation, and whether frameSpectrum holds the prepared frame's spectrum.
    VdspFft2D kernelConjugate;
    VdspFft2D deviationSpectrum;
    bool spectrumReady = false;
    // The work of a frame at sizes whose transforms run as row and column
    // passes (see prepareFrame): two split complex matrices the passes run
    // through in place, the local mean of the whole padded frame, and the
    // blocks of one row step and one column step, in one block kept from
    // frame to frame; and the box and template spectra copied into one block
    // (made by setup, read by the workers). With these sizes the matrices
    // above that hold the padded frame and its spectra stay unused.
    VdspFftWork passWork, passSpectra;
    // Whether the steps of a frame's passes may run on idle workers as well
    // (a run lets only its last frames spread: the others keep every worker
    // busy with a frame of its own).
    bool spreadPasses = true;
    // The engine whose box and template spectra this one reads: its own
    // unless it is a worker of a run.
    const QDotEngineT* sharedSpectra = nullptr;
    const QDotEngineT& spectra() const { return sharedSpectra ? *sharedSpectra : *this; }
    // The threshold estimate's frame draws: a generator of the engine's own
    // with a fixed seed, so that runs repeat.
    std::mt19937 random{20140311u};

    // Prepares the record for the image: template, spectra, padded size.
    int setup(BioImage& img, QDotTrackerT& result);
    // Prepares a worker of a run: the run's sizes and template, and its box
    // and template spectra read where they are (the run outlives its workers).
    void setupAsWorkerOf(const QDotEngineT& run);
    // Local mean and deviation maps of the frame matrix, and its background and noise levels.
    void prepareFrame();
    // The spots of frame a (already in the frame matrix) into plan, row-major.
    void detectSpots(float threshold, std::int64_t a, listT<Objet>& plan);
    // The first step of detectSpots: the frame prepared, its levels kept as
    // frame a's, its matched filter's maxima into out.
    void findCandidates(std::int64_t a, QDotCandidatesT& out);
    // The mean noise of the frames up to a that went through detection.
    float meanNoiseThrough(std::int64_t a) const;
    // The spot test on every pixel of the frame last given to findCandidates.
    void spotsOfWholeFrame(float threshold, float meanNoise, listT<Objet>& plan);
    // A whole run: every frame detected and linked, the tracks into result.
    // 0; the status of a frame that cannot be read or of a matrix that cannot be had.
    int track(BioImage& img, QDotTrackerT& result);
    // The threshold from the decay of the spot count at 250 trial thresholds;
    // NaN when no trial threshold lets a pixel pass.
    float estimateThreshold(std::int64_t frameCountN, std::int64_t sampleCount);
    // The frame indices the estimate samples: sampleCount distinct ones drawn
    // at random when fewer than the frames, else all; ascending.
    std::vector<std::int64_t> thresholdSampleFrames(std::int64_t frameCountN, std::int64_t sampleCount);

    // The padded transform size of a frame side.
    static std::int32_t paddedSize(std::int32_t side);

    // σ of the template in pixels for a wavelength (nm), NA and pixel width (nm).
    static float templateSigma(float wavelength, float numericalAperture, float pixelWidth);
    // The search radius (pixels) of a track with D (µm²/s) after frames frames.
    static float searchRadius(float D, float frameIntervalMs, float pixelWidthNm, std::int64_t frames);

private:
    struct PassLayout;
    // Whether the frames' work runs in the fused passes p (prepareFrame).
    bool inPasses(const VdspFftPasses* p) const;
    bool passLayout(const VdspFftPasses& p, PassLayout& out);
    void prepareFrameInPasses(const VdspFftPasses& p);
    void correlationInPasses(const VdspFftPasses& p, float factor);
    // setup's box and template spectra at sizes whose transforms run in
    // passes p, the template at (ox, oy) in the padded frame: 0 or 256.
    int spectraInPasses(const VdspFftPasses& p, std::int32_t ox, std::int32_t oy);
};

// The candidates that pass the spot test at threshold with the mean noise,
// into plan (row-major); false when a pixel that is no maximum would pass too,
// so that the frame's every pixel must be tested (spotsOfWholeFrame).
bool qdotSelectSpots(const QDotCandidatesT& candidates, float threshold, float meanNoise, listT<Objet>& plan);
// Links the spots of frames, given one after another in frame order, into
// tracks across gaps of up to maxFrameGap frames: a frame is linked as soon as
// it is given (it needs only its own spots and those of the frames before
// it), so that linking keeps up with detection. The plans stay the caller's
// until finish, which replaces the result's tracks by the linked ones.
class QDotLinker {
public:
    QDotLinker(std::int32_t width, std::int32_t height, QdotTrackerParamT& parameters);
    QDotLinker(const QDotLinker&) = delete;
    QDotLinker& operator=(const QDotLinker&) = delete;
    ~QDotLinker();
    // Links the spots of the next frame. 0, or -108 when memory is short.
    int addFrame(PlanT* plan);
    // Adds the spots of the frames linked since the last call to their
    // tracks, kept by the linker until finish (so that a run can assemble
    // its tracks while it detects). 0, or -108 when memory is short.
    int assemble();
    // The tracks into the result: chunks of consecutive frames, tracks of
    // one point left out. 0, or -108 when memory is short.
    int finish(QDotTrackerT& result);

private:
    // A candidate's pair with a spot inside its search radius.
    struct LinkPair {
        float d;
        std::int32_t candidate;
        std::int32_t spot;
    };
    int newBuffer(const Objet& spot, std::int64_t f, std::int64_t index);

    QdotTrackerParamT* p_;
    std::int32_t width_, height_;
    std::vector<PlanT*> planAt;
    linkListT<BufferT> buffers;
    std::vector<BufferT*> bufferAt;
    listT<s_sT> lastSeen;
    std::int32_t trackCount = 0;
    // scratch of one frame, kept from frame to frame
    std::vector<std::int32_t> candidateTrack;
    std::vector<float> radius;
    std::vector<char> spotTaken, candidateTaken;
    std::vector<LinkPair> pairs;
    std::vector<std::int32_t> cellStart, cellSpots;
    MsdFitEntries fitEntries;
    // the tracks assembled so far, for the first assembledFrames frames
    linkListT<spotT> assembled;
    std::vector<spotT*> trackAt;
    std::size_t assembledFrames = 0;
};

// Links the spots of frames (plans, in frame order) into tracks across gaps
// of up to maxFrameGap frames and replaces the result's tracks by them:
// chunks of consecutive frames, tracks of one point left out. 0, or -108
// when memory is short.
int qdotLinkTracks(const std::vector<PlanT*>& plans, std::int32_t width, std::int32_t height, QDotTrackerT& result);
// The threshold from the mean spot counts at the 250 trial thresholds
// k * 48 / 249 + 2: 0.7 times the step over which a weighted exponential fit
// of the counts falls by e; NaN when fewer than two counts are positive.
float qdotThresholdFromCounts(const float* meanCounts);
// The frame size of an image as the engine reads it (sub-rectangle rules).
vec2<std::int32_t> qdotFrameSize(const BioImage& image, std::int64_t plane);
// Sizes m to one frame and fills it with the frame's pixels as floats; 0 or
// the allocation error; 256 when the frame's pixels cannot be had.
int readFrameAsFloat(BioImage& image, matTb<float>& m, std::int64_t frame, int channel, std::int64_t plane,
                     std::int64_t z);
// The mode of n values from a 7-point smoothed histogram of bins bins and a
// quadratic through the four points round its peak (kept inside the histogram).
float histogramMode(const float* values, std::int64_t count, std::int32_t bins);
// 1 where m has a local maximum (neighbourhood code 4, 8 or 24), else 0; edges periodic.
void localMaxima(const matT<float>& m, std::int32_t code, matTb<float>& out, matTb<float>& scratch);
// m with a one-pixel periodic border: (w + 2) x (h + 2).
void padPeriodic(const matT<float>& m, matTb<float>& out);
