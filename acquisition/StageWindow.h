#pragma once
// The stage window's model: the stage controller (moves in millimetres, saved
// locations with their focus, the timed loop that visits every location and
// keeps one camera image per location in a file of its own), the stage map
// (the images placed at their stage positions, pruned when newer ones hide
// them) and the tiling (a grid of fields of view, one snap per selected tile,
// collected into one "tiling" sequence). The camera is the first camera
// dialog's full-frame image.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "devices/StageDevice.h"
#include "platform/value.h"

class BioImage;
class StageController;

// The tiles of a tiling: one selection flag per tile, row-major.
class StageTiling {
public:
    // Columns and rows are each 1 to 524287; their product at most maxTiles.
    static constexpr long maxTiles = 1 << 20;
    explicit StageTiling(StageController* owner) : stageController(owner) {}

    StageController* stageController;
    std::atomic<bool> isTiling{false};
    std::atomic<bool> abortFlag{false};
    vec2<double> leftTopPosMM{0, 0};
    double marginUm = 0;

    // Sizes the tile matrix (all tiles cleared when the count changes): 0, or
    // 256 and the old grid kept for a grid beyond maxTiles.
    int setDim(vec2<long> dim);
    vec2<long> dim() const { return dim_; }
    bool tile(long column, long row) const;
    void setTile(long column, long row, bool selected);
    void setLeftTopPosMM(vec2<double> p);
    // The field of view (mm) of the first camera dialog's full-frame image.
    static vec2<double> fieldOfViewMM();
    vec2<double> stepMM() const;
    vec2<double> tilePositionMM(long column, long row) const;
    vec2<double> totalTileSizeMM() const;
    std::string totalTileSizeText() const;
    // The visiting order: rows top down, even rows left to right, odd rows back.
    std::vector<vec2<long>> visitingOrder() const;
    // The focus (um) for a tile from the saved locations: the z of a location
    // within 0.001 mm, else the inverse-distance mean; NaN without locations.
    static double interpolatedZ(vec2<double> p, const std::vector<kv::Value>& locations);
    // Runs the tiling on the calling thread: the tiling image gets one frame
    // per selected tile. 0, or 257 when aborted.
    int runTiling(BioImage& tilingImage);
    std::atomic<int> tilesTaken{0};
    double snapTimeoutSeconds = 30;

private:
    vec2<long> dim_{0, 0};
    std::vector<unsigned char> tiles_;
};

// The stage map's image list at one zoom level: newest first, each with its footprint in mm.
class StageView {
public:
    struct Placed {
        std::shared_ptr<BioImage> image;
        rectT<double> locMM;
    };
    // The view's points for mm (the view's map).
    axisMap2 mapMM{};
    rectT<double> bounds{0, 0, 400, 400};
    std::vector<Placed> images;
    // Places an image and drops the ones newer images now hide completely
    // (judged at this view's resolution, inside its bounds).
    void addImage(std::shared_ptr<BioImage> image, const rectT<double>& locMM);
};

class StageController {
public:
    explicit StageController(StageDevice* device);
    ~StageController();

    StageDevice* stageDevice;
    std::vector<kv::Value> locations;  // {"title", "x", "y", "z"}
    std::string urlBase;               // folder and base name of the loop's files
    std::atomic<bool> duringLoop{false};
    StageTiling tiling{this};
    StageView stageView;

    // "xy-stage (%@) (%@, %@)[mm]".
    std::string descriptionForCurrentStatus() const;
    // Adds the current position (and focus) as a saved location.
    void addToList();
    // The loop's file for a location: urlBase's name, "%.2f_%.2f" of x and y,
    // "_%d" of the focus in whole um with a focus drive, then ".dtf".
    std::string locationFilePath(double x, double y, bool withFocus, double zUm) const;
    // The step of an arrow key at a level (mm): "StageControllerStepSettingUm" x 0.001, 0 beyond it.
    static double keyNfactor(int level);
    static std::vector<double> defaultKeyNfactors() { return {1, 2.5, 6, 15, 40, 100}; }
    // The arrow keys: up (0, +s), down (0, -s), left (-s, 0), right (+s, 0).
    void arrowKey(int key, int heldModifiers);

    // ---- the location loop
    // Starts the loop worker (a global queue); stop ends it after the pass.
    int startLoop();
    void stopLoop() { duringLoop = false; }
    // Waits (running the main queue) until the loop worker has ended.
    void waitLoopEnd();
    // The loop's body; passes of every location until "StageController_loopN" or a stop.
    void loopWorker();
    std::atomic<int> passesDone{0};
    std::vector<std::string> filesWritten;  // the loop's files, in order
    // How long the loop waits for a snap before it skips the location (s).
    double snapTimeoutSeconds = 30;
    // Opens a written file (installed by the program); none: the file is only written.
    static inline std::function<void(const std::string& path, int index)> openLocationFile;

private:
    std::mutex loopLock_;
    std::condition_variable loopEnded_;
    bool loopRunning_ = false;
};
