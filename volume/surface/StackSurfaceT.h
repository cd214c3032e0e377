#pragma once
// The analysis of one channel of an image stack into 3-D particles and their
// surfaces. The constructor runs the whole analysis on the calling worker
// thread (with parallel jobs inside): the planes of the region are read and
// thresholded into a binned voxel cube, optionally closed or opened, labelled
// into 6-connected particles, reported (voxel counts and, for time series,
// time-course statistics) and turned into compact triangle surfaces. The
// window copies out the result record and the channel result and destroys the
// object. No GL and no Qt here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "containers/cubeT.h"
#include "containers/geometry.h"
#include "numeric/ParticleAnalysis.h"
#include "platform/value.h"
#include "volume/display/StackSurfaceAnalysisSettings.h"
#include "volume/surface/StackSurfaceRecords.h"

class BioImage;

// What the analysis reads of its window, taken on the main thread.
struct StackSurfaceSource {
    BioImage* image = nullptr;
    kv::Value param;                        // the window's parameters
    std::vector<int> referenceBrainIndice;  // the atlas regions selected
    std::function<int(int x, int y, int z)> regionCodeAt;
    // Shows a result image of the analysis (the residuals' " sd stack"), from any thread.
    std::function<void(std::unique_ptr<BioImage>, const std::string& title)> showResultImage;
};

// A plain copy of the process-wide analysis settings.
struct StackSurfaceSettingsSnapshot {
    bool report = true, simpleMethod = true, lineRegression = false, keepValueCube = false, showSdStack = false;
    std::int32_t sdMode = 0, timeWindow = 0;
    float sdFactor = 3;
    static StackSurfaceSettingsSnapshot of(const StackSurfaceAnalysisSettings& s);
};

// One reading of a particle in one plane (time point).
struct FrameInf {
    std::int32_t pixN = 0;
    float signalSum = 0;
    vec2<float> signalCenter{0, 0}, pixCenter{0, 0};
};

template <class T>
class StackSurfaceT {
public:
    StackSurfaceT(const StackSurfaceSource& controller, rectT<int> region, int channel, std::int64_t zFrom,
                  std::int64_t zTo, bool hiRes, bool wholeStructure, const std::atomic<bool>* abortFlag,
                  std::function<void(double)> progress);
    ~StackSurfaceT() = default;
    StackSurfaceT(const StackSurfaceT&) = delete;
    StackSurfaceT& operator=(const StackSurfaceT&) = delete;

    StacuSurfaceResultRec result;
    // The channel's result: "chanParam", the particles, the surface buffers.
    ChannelResultRef resultDic;
    // 0 when the analysis ran to its end, 257 when cancelled, another code when
    // it could not run (the voxel cube could not be had).
    int status = 0;

    // ---- the stages (members used by the run and by tests)
    // Row 0 of plane k of the region (in the image or the value cube) and its row stride.
    const T* slicePixels(std::int64_t k, std::int64_t* rowStride) const;
    // Voxel row y of plane k from voxel column x0: the pixels or their bin x bin
    // means (integer means from exact sums, truncated toward zero).
    void sliceRow(std::int64_t y, std::int64_t k, std::int64_t x0, T* out, std::int64_t n) const;
    // The fixed threshold in the pixel type: "thres" cut toward zero and held
    // inside the type's range.
    T fixedThreshold() const;
    // Voxel row `row` of plane `slice` by the fixed threshold: src is the row's
    // first pixel (bin rows srcStride apart), out the voxel row; a voxel whose
    // value (or bin sum) reaches tT (times the bin area) is 1, else 0; voxels
    // outside the selected atlas regions keep their byte.
    void thresholdRow(const T* src, unsigned char* out, std::int64_t srcStride, std::int64_t count, T tT,
                      std::int64_t row, std::int64_t slice) const;
    // The same into out (when given) with the pixels, or their bin means, into
    // dst (when given); doThreshold false writes dst only.
    void thresholdCopyRow(const T* src, unsigned char* out, T* dst, std::int64_t srcStride, std::int64_t count,
                          bool doThreshold, T tT, std::int64_t row, std::int64_t slice) const;
    void thresholdStack(const std::atomic<bool>* abortFlag);
    int segmentParticles(const std::atomic<bool>* abortFlag);
    // The distance watershed of the voxel cube ("watershed" 1): 0, or 257 when
    // cancelled at any step (the particle list as it was).
    int watershedHMaxima(const std::atomic<bool>* abortFlag);
    // The gradient watershed of the smoothed intensity ("watershed" 2): the same answers.
    int watershedGradient(const std::atomic<bool>* abortFlag);
    // The voxels of labels 1 .. P of a label view (X x Y x Z of the result's
    // grid) as the particle list, those below "particlePixelNthres" dropped,
    // largest first, at most "particleNlimit" with "particleNlimitSw"; the
    // voxel cube then holds exactly them. 0, 257 when cancelled (nothing changed).
    int applyParticleLimits(int P, const std::int32_t* view, std::int64_t rowStride, std::int64_t planeStride,
                            const std::atomic<bool>* abortFlag);
    void reportParticles();
    // The voxels by k standard deviations (the settings' sd mode): per pixel
    // along time, against a local linear trend along time, or within each
    // plane; nothing in the other modes. With the trend and showSdStack the
    // residuals go to a new float image, handed to sdStackShown.
    void buildSdStack();
    void analyzeSimple(const heapT<vec3<short>>& voxels, std::int64_t index, StackSurfaceParticleInfo& info);
    void markExposedFaces();
    // The marching-cube surfaces of the particles into "vertexBuffer" and
    // "normBuffer" (absent without triangles): 0, or 257 when cancelled (no
    // buffers then).
    int buildSurfaces(const std::atomic<bool>* abortFlag, const std::function<void(double)>& progress, double from,
                      double to);
    // Time of plane z of the third axis in the image's time unit.
    double planeTime(std::int64_t z) const;

    // ---- state
    const StackSurfaceSource* controller;
    BioImage* image;
    int channel;
    double thres = 0;
    bool computedMode = false, hiRes = false, viaCopy = false;
    rectT<int> frameRect;
    ParticleAnalysis labels;  // voxels (the binary cube, later labels) and the particles
    cubeTb<unsigned char>& voxels = labels.volume;
    bool sdAlongTime = false, sdInEachFrame = false, lineRegression = false, report = false;
    StackSurfaceSettingsSnapshot settings;
    cubeTb<T> values;
    std::vector<int> regionIndices;
    bool timeAxis = false;  // the third axis is time (frames), else slices

    // How long the run waits for the first frame's pixels before it gives up
    // with 268 (a frame still loading delivers none).
    static inline std::chrono::milliseconds frameWaitTimeout{60000};

private:
    const kv::Value& chan() const;
    int chanInt(const char* key) const;
    bool chanBool(const char* key) const;
    bool allowed(std::int64_t x, std::int64_t y, std::int64_t k) const;
    void planeImage(std::int64_t k, std::int64_t& frame, std::int64_t& slice) const;
    void thresholdPlaneFixed(std::int64_t k);
    void adaptiveThreshold(const std::atomic<bool>* abortFlag);
    void copyPlane(std::int64_t k, const T* plane, std::int64_t stride);
    double voxelValue(std::int64_t x, std::int64_t y, std::int64_t z) const;
    std::int64_t bin = 1;
};

// The window of an adaptive threshold along an axis: the integer part of
// size / voxel, less 1 when even, at least 3.
int adaptiveWindow(double sizeUm, double voxelUm);
