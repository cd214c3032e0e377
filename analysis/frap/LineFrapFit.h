#pragma once
// The line FRAP fit: a distance-time profile matrix of a thin bleached
// structure (row 0 before the bleach, row 1 the first profile after it, the
// recovery below), a one-dimensional diffusion model of the recovery with an
// immobile fraction and three ways of treating the ends of the line, and the
// least-squares fit of the effective diffusion constant and the immobile
// fraction, refined over the model's spatial and temporal subdivision and
// started from three values.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/matT.h"

class BioImage;
namespace kv {
class JobProgress;
}

struct FitParam {
    std::int32_t xDivision = -1;  // -1: no fit succeeded
    std::int32_t timeDivision = 1;
    double rms = std::numeric_limits<double>::infinity();
    double deff = 0;      // pixel^2 / s
    double immobile = 0;
};

// The names of the end treatments 1, 2 and 3 as the report shows them.
const char* lineFrapMethodName(int method);

class LineFRAPfitJob {
public:
    std::int32_t method = 1;
    matTb<double> data;
    matTb<double> model;
    heapT<double> rowTimes;  // ms, one per row of data
    std::string fileName;
    rectT<int> roi;
    BioImage* lineImage = nullptr;
    std::weak_ptr<const void> lineImageAlive;  // expires when the x-t image's window is gone
    double maxXDivision = 10000;
    double maxTimeDivision = 10000;
    double micronsPerPoint = 0;
    double bleachTau = 0;
    std::int32_t binning = 1;
    float zoom = 1;
    double cachedDeff = -1, cachedImmobile = -1;
    bool immobileFixed = false;
    double fixedImmobile = 0;
    heapT<double> weightGrid, inverseWeightGrid, mobileGrid, immobileGrid;
    std::int32_t timeDivision = 1;
    std::int32_t xDivision = 1;
    // The progress window of the run: its abort ends the fit between two
    // evaluations of the model. None: nothing is shown and nothing aborts.
    std::shared_ptr<kv::JobProgress> progress;
    // Iterations one optimiser run may take before it gives up; passes that
    // stopped there are counted, and the report says so.
    int maxIterations = 200;
    int passesAtIterationBound = 0;
    bool wasAborted = false;

    // The model for these parameters: taken from the models computed since the
    // pass began (the optimiser's numerical derivatives step each parameter to
    // and fro for every data point, so the same few parameter sets come back
    // over and over), else simulated.
    const matTb<double>& modelFor(double deff, double immobile);

    // model from data, rowTimes and the settings for these parameters.
    void simulate(double deff, double immobile);
    // One pass at the current xDivision refining timeDivision from start;
    // 0 when a fit succeeded (result holds the best), else 256.
    int fitOverTimeDivisions(std::int32_t startTimeDivision, FitParam& result, double startDeff);
    // The three starts (D = 1, 10, 100), each refining xDivision; the records
    // and the index of the best (-1 when none succeeded).
    int fitAll(FitParam records[3]);
    // On the background queue: fitAll, then the report on the main queue.
    static void run(std::shared_ptr<LineFRAPfitJob> job);
    // The completion on the main thread: the log lines and the "fit result" image.
    static void report(const FitParam records[3], int best, std::shared_ptr<LineFRAPfitJob> job);

private:
    struct CachedModel {
        double deff = -1, immobile = -1;
        matTb<double> model;
    };
    std::vector<CachedModel> cache_;
    std::size_t cacheNext_ = 0;
    void clearModelCache();
    // The start now being fitted (0 to 2) and the passes it has run: the fraction shown.
    int start_ = 0, passesOfStart_ = 0;
    void showProgress();
};

// The profile matrix from an x-t image's pixels: row r of the image to row r
// (transposed: column r), smoothing 4 smooths every image row 1-2-1 first and
// writes the smoothed values back into the pixels.
template <class T>
void copyLineProfiles(T* pixels, matTb<double>& profile, std::int64_t width, std::int64_t height, int smoothing);
template <class T>
void copyLineProfilesTransposed(T* pixels, matTb<double>& profile, std::int64_t width, std::int64_t height,
                                int smoothing);
