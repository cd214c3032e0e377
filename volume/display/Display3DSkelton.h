#pragma once
// The base of every 3-D window of an image: its parameters with their
// defaults, the background calculation that turns the image into something to
// draw (abort, restart, a rough pass followed by a fine one), the rotation of
// the scene from three angles and by a trackball drag, updates with and
// without recalculation, the image's messages, position sharing with the other
// 3-D windows of the image, and movies recorded while Control is held.
//
// Model code: the window side (the view, the progress indicator, the text of
// the movie state, alerts) is reached through the virtual hooks below, which
// the window controllers implement.
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "image/sequence/BioImageDependant.h"
#include "platform/host.h"
#include "platform/value.h"

class MovieFrameSink;

class Display3DSkelton : public BioImageDependant {
public:
    Display3DSkelton(SeqImage* image, const kv::Value* archived, const std::string& nibName, const std::string& prefKey);
    ~Display3DSkelton() override;

    std::string className() const override { return "Display3DSkelton"; }

    // ---- hooks of the derived windows
    virtual void calc_mainbody() { finishCalc(); }
    virtual bool decideCalcRough() { return isFirstCalc; }
    virtual void prepareCalc();
    virtual void drawView_mainbody() {}
    virtual void awakeFromNib_mainbody() {}
    // One drag step to point p (view coordinates) with the modifier flags.
    virtual void mouseDragged_mainbody(vec2<double> p, unsigned modifiers);
    // The pasteboard type of the window's archive; empty: nothing on the pasteboard.
    virtual std::string pasteboardType() const { return std::string(); }
    virtual bool isSyncPositionWithPeer() const { return false; }
    virtual std::vector<std::string> keysForSyncPositionWithPeer() const { return {"rotate1", "rotate2", "rotate3"}; }
    virtual void syncPositionWithPeer(const kv::Value& peerParam);

    // ---- the window side
    virtual void setNeedsDisplay() {}
    // The progress indicator: shown or hidden, at a fraction 0-1.
    virtual void showProgress(bool, double) {}
    // The movie state text (0 hidden, 1 "press ^ to make movie", 2 "recording",
    // 3 "creating movie") and the red recording frame.
    virtual void setupMovieText(int state) { movieTextState = state; }
    virtual void showRecordingIndicator(bool) {}
    // While a movie is written the window takes no input and shows its cancel button.
    virtual void setWindowEnabled(bool) {}
    virtual void showAlert(const std::string&) {}
    // The picture of the view as 8-bit RGB rows from the top (width x height x 3).
    virtual bool capturePicture(std::vector<std::uint8_t>&, int& width, int& height) { (void)width, (void)height; return false; }
    // Opens the finished movie in a movie window.
    virtual void openMovieWindow(const std::string& path);
    // What Copy, a drag and "append to Layout" write beside the picture of the
    // view: the image's pasteboard item with the window's archive under its
    // pasteboard type; none without a type or an item.
    std::optional<kv::host::PasteboardWriter> pasteboardItem();
    // The picture of the view as an image of the program (none before one is drawn).
    kv::host::ImageRef viewImage();

    // ---- set-up and tear-down
    // The end of the window's set-up: first calculation and the first update.
    void awakeFromNib();
    void windowWillClose();
    bool disposing() const { return disposing_; }
    void setDisposing(bool d) { disposing_ = d; }
    void setViewBounds(const rectT<double>& b);
    const rectT<double>& viewBounds() const { return viewBounds_; }

    // ---- calculation
    void calc();
    // Called by every calculation at its end, from any thread.
    void finishCalc();
    bool abortCalcSync();
    bool abortCalcAsync();
    void restartCalc();
    void setupRotate();
    // Whether a calculation runs (set when one starts, cleared when its end reaches the main thread).
    bool calcRunning() const { return calcRunning_.load(); }
    // Waits (off the main thread) until no calculation runs.
    void waitForCalc();

    // ---- updates
    void update();
    virtual void updateWithRecalc();
    virtual void updateWithoutRecalc();
    void drawView();
    // A control bound to key changed to value: the value goes into the
    // parameters (angles wrapped) and the window updates; answers the value kept.
    virtual double action(const std::string& key, double value);
    // A switch of the window bound to key changed (the value is in the
    // parameters): the window redraws without recalculation.
    virtual void switchChanged(const std::string& key);
    void highResBnAction(bool on);
    void changeColor(const kv::Value& colour);

    // ---- mouse (view coordinates)
    virtual void mouseDown(vec2<double> p, unsigned modifiers);
    void mouseDragged(vec2<double> p, unsigned modifiers);
    virtual void mouseUp();

    // ---- messages and peers
    int message(messageT* m) override;
    bool hasSyncPositionPeer();
    void syncPeerPosition();

    // ---- movies while Control is held
    void flagsChanged(unsigned modifiers);
    void addToMovie(const kv::Value* extra);
    void cancelMovieCreation();
    // The movie's file name for an image identifier at a local time: "%s_%s.mov"
    // of the identifier (at most 11 bytes) and "yy_mm_dd" "_" "hhmmss".
    static std::string movieFileName(const std::string& dataId, const std::tm& local);
    // Makes the movie writer; tests put a slow or failing one in its place.
    static std::function<std::unique_ptr<MovieFrameSink>()>& movieSinkMaker();
    // The file of the last movie begun (empty before the first).
    const std::string& moviePath() const { return moviePath_; }

    // ---- state
    std::mutex screenBufLock, drawLock;
    // Held by the calculation task for its whole run; the task sends
    // finishCalc before it gives the lock back.
    std::mutex calcLock;
    std::atomic<bool> calcRough{false};
    std::atomic<bool> abortBackgroundCalcFlag{false};
    std::atomic<bool> needsNextCalc{false};
    bool drawAfterCalcFlag = false;
    bool awakeFromNibCompleted = false;
    bool isFirstCalc = true;
    float mRotate[16];
    vec2<std::int32_t> img_bin{1, 1};
    rectT<int> imgR, subrect;
    int zN = 1;
    int panelN = 1;
    bool actuallyHiRes = false;
    vec2<double> ms0, msPrev;
    double rot0[3] = {0, 0, 0};
    bool draggingView = false;
    bool firstMouseDragged = false;
    std::atomic<bool> movieRecording{false};
    std::atomic<bool> underMovieCreation{false};
    std::atomic<bool> movieCreationAbortFlag{false};
    double mouseTimerStart = 0;  // seconds of the monotonic clock
    std::vector<kv::Value> movieSequence;
    bool noRecalcOnMouseDrag = false;
    int movieTextState = 0;

    // Seconds of the monotonic clock (tests may move it).
    static std::function<double()>& clock();
    // The local time of a movie's name (tests fix it).
    static std::function<std::tm()>& localTime();

protected:
    double doubleParam(const char* key, double fallback = 0) const;
    void setParam(const char* key, kv::Value v);
    // The movie of the snapshots, written on a worker thread.
    void writeMovie(std::string path, double durationSeconds);

private:
    std::atomic<bool> disposing_{false};
    std::atomic<bool> calcRunning_{false};
    bool inFlight_ = false;
    bool insideCalc_ = false;  // calc_mainbody is reading the image (main thread)  // a task is under way and has not sent finishCalc (runningLock_)
    std::mutex runningLock_;
    std::condition_variable runningChanged_;
    rectT<double> viewBounds_;
    std::string moviePath_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Three values of a dictionary as doubles; a missing key reads 0.
std::array<double, 3> vec3FromDictionaryKeys(const kv::Value& d, const char* k1, const char* k2, const char* k3);

// Wraps an angle in degrees into [-180, 180).
double wrapDegrees(double v);
