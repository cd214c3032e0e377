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
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "devices/ArduinoMouse.h"
#include "devices/StageDevice.h"
#include "devices/StageViewTrackingRect.h"
#include "foundation/windowT.h"
#include "platform/value.h"

class BioImage;
class FocusDrive;
class StageController;
namespace kv {
class Canvas;
}

namespace stage {
// A saved location's number under key (0 when missing).
double locationNumber(const kv::Value& location, const char* key);
// The program's focus drive while it is connected, none otherwise.
FocusDrive* connectedFocus();
} // namespace stage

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
    // per selected tile. 0, or 257 when aborted. The image's liveness, when
    // given, is checked before each tile is put in.
    int runTiling(BioImage& tilingImage, std::weak_ptr<const void> alive = {});
    std::atomic<int> tilesTaken{0};
    double snapTimeoutSeconds = 30;

    // ---- the tiling tab
    // The tab's fields: columns, rows, the first tile's x and y (mm) and the margin (um).
    static constexpr long tagColumns = 70, tagRows = 71, tagLeftTopX = 72, tagLeftTopY = 73, tagMargin = 74,
                          tagSetToCurrent = 75, tagStart = 76, tagAbort = 77;
    // The fields' values into the grid, the first tile and the margin; then the views.
    void paramChanged();
    // The fields shown from the grid, the first tile and the margin.
    void showParams();
    // The first tile at the stage position.
    void setToCurrentPos();
    // Starts a run (main thread): the "tiling" image opened beside the
    // camera's, then the worker on a global queue. 0; 256 without a camera
    // image or while a run goes on.
    int doTiling();
    void abortTiling() { abortFlag = true; }
    // Waits (running the main queue) until the run's worker has ended.
    void waitTilingEnd();
    // The image of the last run; it stays open in its window.
    BioImage* lastTilingImage = nullptr;
    std::atomic<bool> workerRunning{false};

private:
    vec2<long> dim_{0, 0};
    std::vector<unsigned char> tiles_;
};

// One map view of the stage window's chain of three: the top view shows the
// whole travel range, and each view's square zoom frame chooses the area its
// zoom-in view shows. A view draws the images placed on it (newest first,
// each with its footprint in mm), its border, its zoom frame, the tile grid in
// tiling mode, the saved locations, the field of view at the stage position
// and, in the deepest view, the grid of field-of-view cells. The mouse drags
// the field of view, the tile grid or the zoom frame, picks a tile or (in the
// deepest view) a field-of-view cell. Its points grow rightward and downward.
class StageView {
public:
    StageController* controller = nullptr;
    int depth = 0;
    // The zoom frame, in this view's points; always square.
    StageViewTrackingRect zoominViewFrame;
    // The drag of the current press: 0 none, 1 the field of view, 2 the tile
    // grid, 3 a tile click, -1 the zoom frame moved, -2 one of its edges
    // dragged, -3 resized about its centre.
    int dragging = 0;
    vec2<double> mouse0{0, 0}, mouseNow{0, 0};
    rectT<double> fovBox0{}, zoominViewFrame0{};
    StageView* zoomoutView = nullptr;
    StageView* zoominView = nullptr;
    // The label that shows the size of the area shown (a tag of the window).
    long sizeTextTag = 0;

    // 0 for the top view, 2 for the deepest, 1 between.
    int order() const;
    // The default zoom frame (a sixth of the bounds, centred), or the one kept
    // in "StageController_StageView_%d"; then the zoom-in view's at depth + 1.
    void initZoominViewFrame(int depth);
    // Keeps the zoom frame in "StageController_StageView_%d".
    void storeZoominViewFrame() const;
    // The area shown, in mm: the travel range for the top view, else the
    // zoom-out view's zoom frame.
    rectT<double> frameMM() const;
    // The map from frameMM to the bounds inset by 1 point.
    axisMap2 currentMapMM() const;
    void updateMapMM() { mapMM = currentMapMM(); }
    // The camera's field of view at the stage position, in points.
    rectT<double> fovBox() const;
    // The field-of-view box of the cell grid and the cell click: fovBox (or
    // the box at the press while it is dragged), shrunk by the tile margin in
    // tiling mode.
    rectT<double> cellBox() const;
    // Tile (column, row) as drawn, in points.
    rectT<double> tileRect(long column, long row) const;
    // 0 outside the bounds, 1 on the field of view (grown by 5 points); in
    // tiling mode 2 on a tile's edge, 3 inside a tile (remembered).
    int testMouse(vec2<double> p);
    enum class Cursor { arrow, move, plus, openHand, closedHand, resizeEastWest, resizeNorthSouth,
                        resizeNorthEastSouthWest, resizeNorthWestSouthEast };
    // The cursor over p, and whether p lies inside this view.
    bool mouseMovedInView(vec2<double> p, Cursor& cursor);
    void draw(kv::Canvas& canvas);
    void mouseDown(vec2<double> p);
    void mouseDragged(vec2<double> p);
    void mouseUp(vec2<double> p);
    // The cursor the last press asked for (closed hand while the zoom frame moves).
    Cursor pressCursor = Cursor::arrow;

    struct Placed {
        std::shared_ptr<BioImage> image;
        rectT<double> locMM;
    };
    // The view's points for mm (updated from currentMapMM by every entry point).
    axisMap2 mapMM{};
    rectT<double> bounds{0, 0, 400, 400};
    std::vector<Placed> images;
    // Places an image and drops the ones newer images now hide completely
    // (judged at this view's resolution, inside its bounds); then the zoom-in
    // view places it at its own.
    void addImage(std::shared_ptr<BioImage> image, const rectT<double>& locMM);
    void clearImages();
    // The size text of this view and its zoom-in views.
    void setNeedsDisplayRecurs();
    // The zoom frame centred on the field of view, in every view.
    void centerZoominView();

private:
    void pruneHiddenImages();
};

class StageController : public windowT, public ArduinoMouseReceiver {
public:
    // The window's controls.
    static constexpr long tagX = 1, tagY = 2, tagAdd = 10, tagGoto = 11, tagRemove = 12, tagClearAll = 13,
                          tagStartStop = 20, tagSelectFile = 21, tagLoopN = 22, tagInterval = 23, tagOptions = 30,
                          tagFovSize = 50, tagLoopCurrent = 51, tagFilename = 52, tagTotalTileSize = 53,
                          tagPosition = 54, tagSizeText = 55, tagZoomSizeText1 = 56, tagZoomSizeText2 = 57,
                          tagCenterZoom = 31, tagClearImages = 32, tagLocations = 60;
    explicit StageController(StageDevice* device);
    ~StageController() override;

    // ---- the window ("stage controller")
    // Makes the window's controller (installed by the toolkit side).
    static std::function<windowControllerT*()>& makeController();
    // What the toolkit side shows: the map redrawn, the location list, and the
    // list's selected row (-1 for none).
    static inline std::function<void(StageController&)> redrawMap, showLocations;
    static inline std::function<int(StageController&)> selectedLocation;
    // Loads the window (hidden) when it has none: 0, 256 without a window, or
    // the device's refusal to open.
    int openStageWindow();
    int message(messageT* m) override;
    bool doCommand(long tag) override;
    void requestClose() override { setVisible(false); }
    bool canClose() override { return true; }
    bool avail() { return window() && window()->isVisible(); }
    bool busy() const { return duringLoop || tiling.isTiling; }
    // "field of view size %.2f x %.2f mm", then the views.
    void updateFovSize();
    void updateStageViews();
    // The stage read every 0.1 s: a new position is published to the limit
    // flags, the user defaults, the X and Y fields and the views.
    void positionWatch();
    // The X and Y fields show the position (mm, "%.2f").
    void showPositionFields(vec2<double> p);
    bool xlimit1 = false, xlimit2 = false, ylimit1 = false, ylimit2 = false;
    std::atomic<bool> calibrating{false};
    // Pops the option menu up ("set as Origin", "perform calibration", "step
    // setting..."; installed by the toolkit side).
    static inline std::function<void(StageController&)> popOptionMenu;
    // The typed coordinate of one axis, the other staying where the stage is.
    void moveTo(long tag);
    // The step indicators 101-105 shown for the held keys' level.
    void keyNmonitor(int held);
    void gotoLoc(int index);
    void removeLocation(int index);
    // Asks for the folder and base name of the loop's files: true when chosen.
    bool selectFile();
    void startStopLoop();
    // The Arduino board's motion moves the stage by the held keys' and
    // buttons' step; motion arriving while a move is being handed over waits
    // in a buffer and goes with the next event.
    void arduinoMouseEvent(const ArduinoMouseEvent* event) override;
    // The held modifier keys plus the board's held buttons.
    int countKeyN() const;
    ArduinoMouseEvent prevArduinoMouseEvent{};
    // The option menu's entries.
    void setAsOrigin();
    // After the warning, the stage device's calibration on a worker, its
    // progress in the loop field: 0 when started, 257 when the user cancels
    // the warning, 270 while it cannot (no calibration, one running, a loop
    // or a tiling running).
    int doCalibration();
    // Asks a running calibration to stop after its current step.
    void stopCalibration() { calibrationStop = true; }
    std::atomic<bool> calibrationStop{false};
    std::atomic<bool> calibrationWorker{false};  // the worker is inside the device's calibration
    // The last calibration's status (0 done, 257 stopped), set when it has ended.
    int calibrationStatus = 0;
    // The step settings: 0 stored, 257 cancelled.
    int stepSettingDialog();

    StageDevice* stageDevice;
    std::vector<kv::Value> locations;  // {"title", "x", "y", "z"}
    std::string urlBase;               // folder and base name of the loop's files
    std::atomic<bool> duringLoop{false};
    StageTiling tiling{this};
    // The map's chain: the top view, then its zoom-in views.
    StageView stageView, zoomView1, zoomView2;
    // Shared by the map views: where a drag started (mm) and the tile the last hit test found.
    vec2<double> mapDragStartMM{0, 0};
    vec2<long> mapHitTile{0, 0};
    // The tiling tab is the selected tab (set by the toolkit side).
    bool tilingTabSelected = false;
    bool isTilingMode() const { return tilingTabSelected; }
    // A picture taken at the stage position goes on every map view.
    void addImage(std::shared_ptr<BioImage> image, const rectT<double>& locMM);
    void clearImages();
    void centerZoominView();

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
    void showLoopState(int pass);
    std::mutex arduinoLock_;
    vec2<int> arduinoMotionBuf_{0, 0};
    bool arduinoBufBusy_ = false;
    ArduinoMouse* arduino_ = nullptr;
    vec2<double> published_{std::numeric_limits<double>::quiet_NaN(), 0};
    std::atomic<bool> reading_{false};
    std::mutex loopLock_;
    std::condition_variable loopEnded_;
    bool loopRunning_ = false;
};
