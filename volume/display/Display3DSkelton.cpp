/*
 * Keeps the state of a 3-D window in the dictionary param and turns changes to it into redraws,
 * calculations and movie frames. An input stores its values, then calls updateWithoutRecalc, which
 * only redraws, or updateWithRecalc, which goes through restartCalc to calc. One calculation runs
 * at a time: calc starts it, finishCalc ends it, partly on the main thread, and starts the next
 * when needsNextCalc asks for one. Recording collects copies of param, which writeMovie later puts
 * back one by one to draw the frames. Closing sets disposing_ before it waits for a running task.
 */
#include "volume/display/Display3DSkelton.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "containers/matrix4x4.h"
#include "foundation/Pref.h"
#include "image/document/BioImageHiRes.h"
#include "foundation/messageT.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/keyed_archive.h"
#include "foundation/log.h"
#include "volume/display/Display3DMovie.h"

namespace {

constexpr double degToRad = 0.017453292519943295;
constexpr double radToDeg = 0.3183098861837907 * 180;

std::int64_t imagePointer(const BioImage* im) { return std::int64_t(reinterpret_cast<std::intptr_t>(im)); }

} // namespace

// Brings an angle into the turn around 0 by shifting it by 180, taking the remainder and shifting
// back: 190 gives 370, then 10, then -170. fmod keeps the sign of its argument, so a negative
// remainder needs 360 added: -190 gives -10, then 350, then 170. 180 itself comes out as -180.
double wrapDegrees(double v)
{
    const double f = std::fmod(v + 180, 360);
    return (v + 180 >= 0 ? f : 360 + f) - 180;
}

std::array<double, 3> vec3FromDictionaryKeys(const kv::Value& d, const char* k1, const char* k2, const char* k3)
{
    auto get = [&d](const char* k) {
        const kv::Value* v = d.find(k);
        return v ? v->doubleValue() : 0.0;
    };
    return {get(k1), get(k2), get(k3)};
}

// Answers a reference to one function shared by all windows, so assigning to it replaces the time
// source everywhere. The default is a steady clock: its values serve only for differences, which a
// change of the system time does not disturb.
std::function<double()>& Display3DSkelton::clock()
{
    static std::function<double()> c = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    return c;
}

std::function<std::tm()>& Display3DSkelton::localTime()
{
    static std::function<std::tm()> t = [] {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        return tm;
    };
    return t;
}

std::function<std::unique_ptr<MovieFrameSink>()>& Display3DSkelton::movieSinkMaker()
{
    static std::function<std::unique_ptr<MovieFrameSink>()> maker = [] { return makeMovieWriterSink(); };
    return maker;
}

Display3DSkelton::Display3DSkelton(SeqImage* image, const kv::Value* archived, const std::string& nibName,
                                   const std::string& prefKey)
    : BioImageDependant(image, archived, nibName, prefKey)
{
    kv::Value defaults = kv::Value::dictionary();
    defaults.set("preferHiRes", kv::Value(false));
    kv::Value black = kv::Value::array();
    for (double c : {0.0, 0.0, 0.0, 1.0})
        black.append(kv::Value(c));
    defaults.set("backgroundColor", black);
    for (const char* k : {"rotate1", "rotate2", "rotate3"})
        defaults.set(k, kv::Value(20));
    param = addMissingKeys(param, defaults);
    // A curZ held in param moves the image to that slice; without the key or without an image
    // nothing moves.
    if (const kv::Value* z = param.find("curZ"); z && image) {
        image->setCurrentZ(z->longLongValue(), true);
    }
    identityMatrix4x4(mRotate);
    mouseTimerStart = clock()();
}

Display3DSkelton::~Display3DSkelton()
{
    // The calculation tasks send finishCalc before they give calcLock back, so
    // once it is free no task touches the window; an end still on its way to
    // the main thread finds the window gone.
    disposing_ = true;
    abortCalcSync();
}

// The fallback serves for a missing key and also for a value that is not a number.
double Display3DSkelton::doubleParam(const char* key, double fallback) const
{
    const kv::Value* v = param.find(key);
    return v && v->isNumber() ? v->doubleValue() : fallback;
}

// All single changes to param go through here because it may be immutable or no dictionary at all.
// An immutable one is replaced by a mutable version; anything other than a dictionary is dropped
// for an empty one.
void Display3DSkelton::setParam(const char* key, kv::Value v)
{
    if (!param.isDictionary())
        param = kv::Value::dictionary();
    else if (!param.isMutable())
        param = param.withMutability(true);
    param.set(key, std::move(v));
}

// ---------------------------------------------------------------- set-up

void Display3DSkelton::awakeFromNib()
{
    isFirstCalc = true;
    // The number follows the movie's state: 1 when idle, 2 while recording, 3 while the file is
    // written.
    setupMovieText(1);
    awakeFromNib_mainbody();
    if (image() && image()->databuf_valid)
        calc();  // returns at once: the window is not set up yet
    // calc, drawView and the message handler do nothing for the window until this flag is on, so
    // it must be set before the update below, or the first calculation would not start.
    awakeFromNibCompleted = true;
    updateWithRecalc();
}

void Display3DSkelton::windowWillClose()
{
    // Set before the wait, so that no new calculation can start once the running one has ended.
    disposing_ = true;
    abortCalcSync();
    BioImageDependant::windowWillClose();
}

void Display3DSkelton::setViewBounds(const rectT<double>& b)
{
    // Equal bounds are ignored, which keeps a repeated layout call from starting a calculation
    // again.
    if (b.o == viewBounds_.o && b.s == viewBounds_.s)
        return;
    viewBounds_ = b;
    if (awakeFromNibCompleted)
        update();
}

void Display3DSkelton::openMovieWindow(const std::string&) {}

// ---------------------------------------------------------------- rotation

void Display3DSkelton::setupRotate()
{
    // The matrix is built anew from the three angles each time, so rounding does not pile up over
    // many turns. The order x, y, z is the one mouseDragged_mainbody relies on when it reads the
    // angles back; change both together.
    const double a = doubleParam("rotate1"), b = doubleParam("rotate2"), c = doubleParam("rotate3");
    float m[16];
    identityMatrix4x4(m);
    matrix4Rotate(m, m, 1, 0, 0, float(a * degToRad));
    matrix4Rotate(m, m, 0, 1, 0, float(b * degToRad));
    matrix4Rotate(m, m, 0, 0, 1, float(c * degToRad));
    std::copy(m, m + 16, mRotate);
}

// Turns the view like a ball under the mouse. Both points are put on a unit sphere, the cross
// product gives the axis and the angle between them, times 5, the turn. From (500, 500) to (750,
// 500) the vectors are (0, 0, 1) and (0.5, 0, 0.866), 30 degrees apart, so the view turns by 150.
void Display3DSkelton::mouseDragged_mainbody(vec2<double> p, unsigned)
{
    auto ball = [](vec2<double> q) {
        double x = q.x / 500 - 1, y = q.y / 500 - 1, z = 0;
        const double r2 = x * x + y * y;
        if (r2 <= 1) {
            z = std::sqrt(1 - r2);
        } else {
            // A point outside the disc of radius 500 is pulled to its rim with z = 0, which keeps
            // the vector at length 1 as the dot product below needs.
            const double l = std::sqrt(r2);
            x /= l;
            y /= l;
        }
        return std::array<double, 3>{x, y, z};
    };
    const auto a = ball(msPrev), b = ball(p);
    // Rounding can take the product of two unit vectors just past 1, where acos would give NaN.
    const double dot = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0);
    const double angle = std::acos(dot);
    // Points this close have a cross product near zero, which gives no usable axis.
    if (angle < 0.001)
        return;
    const double ax = a[1] * b[2] - a[2] * b[1], ay = a[2] * b[0] - a[0] * b[2], az = a[0] * b[1] - a[1] * b[0];
    // Starts from the stored angles, so the drag adds to what param holds and not to whatever
    // mRotate was left with.
    setupRotate();
    matrix4Rotate(mRotate, mRotate, float(ax), float(ay), float(az), float(5 * angle));
    // The angles read back from the columns c0, c1, c2.
    const float* c0 = mRotate;
    const float* c1 = mRotate + 4;
    const float* c2 = mRotate + 8;
    const double s = std::clamp(double(-c0[2]), -1.0, 1.0);
    const double r2 = std::asin(s);
    double r1, r3;
    // Near rotate2 = 90 or -90 the first and third turns act about the same axis and only their
    // combination can be read. The other branch then sets the third to 0 and puts the whole turn
    // into the first.
    if (std::abs(std::cos(r2)) > 0.001) {
        r1 = std::atan2(c1[2], c2[2]);
        r3 = std::atan2(c0[1], c0[0]);
    } else {
        const double k = s > 0 ? 1 : -1;
        r3 = 0;
        r1 = std::atan2(k * c1[0], k * c2[0]);
    }
    // The second angle comes back within -90 to 90, so stored angles may change form without
    // changing the view: 0, 120, 0 is the same rotation as 180, 60, 180.
    setParam("rotate1", kv::Value(r1 * radToDeg));
    setParam("rotate2", kv::Value(r2 * radToDeg));
    setParam("rotate3", kv::Value(r3 * radToDeg));
}

// ---------------------------------------------------------------- calculation

void Display3DSkelton::prepareCalc()
{
    calcRough = decideCalcRough();
    actuallyHiRes = param.get("preferHiRes").boolValue() && !calcRough;
    // A rough pass is only a preview, so a further pass is asked for at once.
    if (calcRough)
        needsNextCalc = true;
    SeqImage* im = image();
    if (!im)
        return;
    // Full resolution only where the image offers it.
    actuallyHiRes = actuallyHiRes && im->hasHiResData();
    // Kept at 1 or more because the region below is divided by it.
    img_bin = {std::max(1, im->binning.x), std::max(1, im->binning.y)};
    subrect = im->subRect(0);
    imgR = subrect;
    if (im->rois().count() > 0) {
        // The box is cut to the frame and then divided by the binning: with binning 2, a box from
        // 100 to 300 gives origin 50 and size 100.
        const rectT<int> box = roiBoundsAtFrame(im->roiSet, 0, im->currentFrame);
        const rectT<int> whole = im->frameRect();
        const int l = std::max(box.left(), whole.left()), r = std::min(box.right(), whole.right());
        const int t = std::max(box.top(), whole.top()), b = std::min(box.bottom(), whole.bottom());
        if (r > l || b > t)
            imgR = rectT<int>(l / img_bin.x, t / img_bin.y, std::max(0, r - l) / img_bin.x,
                              std::max(0, b - t) / img_bin.y);
    }
    if (actuallyHiRes) {
        // The same region in pixels of the full-resolution frame.
        const rectT<int> full = hiResFrameRect(*im), held = subrect;
        // The factor is the ratio of the two frames, 1 when the held size is 0. With 512 held and
        // 2048 full columns it is 4, so a region 100 from the left and 50 wide becomes 400 and
        // 200.
        const double fx = held.s.x ? double(full.s.x) / held.s.x : 1, fy = held.s.y ? double(full.s.y) / held.s.y : 1;
        imgR = rectT<int>(full.o.x + int(std::lround((imgR.o.x - held.o.x) * fx)),
                          full.o.y + int(std::lround((imgR.o.y - held.o.y) * fy)), int(std::lround(imgR.s.x * fx)),
                          int(std::lround(imgR.s.y * fy)));
        subrect = full;
        // From here on subrect, imgR and img_bin all refer to full-resolution pixels, so no
        // binning may be applied again.
        img_bin = {1, 1};
    }
    panelN = std::clamp(im->displayChannelCount(), 1, 4);
}

void Display3DSkelton::calc()
{
    if (disposing_ || !awakeFromNibCompleted)
        return;
    // Only the caller that turns the running flag on starts a calculation; any
    // other asks for one to follow.
    bool idle = false;
    if (!calcRunning_.compare_exchange_strong(idle, true)) {
        needsNextCalc = true;
        return;
    }
    {
        std::lock_guard lk(runningLock_);
        // inFlight_ covers the task itself, while calcRunning_ stays on until the main thread has
        // handled the end. abortCalcSync waits for the first, waitForCalc for the second.
        inFlight_ = true;
    }
    prepareCalc();
    std::weak_ptr<int> alive = alive_;
    if (kv::dispatch::isMainThread())
        showProgress(true, 0);
    else
        kv::dispatch::async([this, alive] {
            if (alive.lock() && !disposing_)
                showProgress(true, 0);
        });
    // Reading the image's pixels may render a frame, whose message must not
    // start this calculation over again.
    insideCalc_ = true;
    calc_mainbody();
    insideCalc_ = false;
    isFirstCalc = false;
}

void Display3DSkelton::finishCalc()
{
    // The task is done with the window (it only gives calcLock back now).
    {
        std::lock_guard lk(runningLock_);
        inFlight_ = false;
    }
    runningChanged_.notify_all();
    std::weak_ptr<int> alive = alive_;
    kv::dispatch::async([this, alive] {
        if (!alive.lock())
            return;
        {
            std::lock_guard lk(runningLock_);
            // Changed under the lock, so that a thread in waitForCalc cannot test the flag and
            // then miss the notification.
            calcRunning_ = false;
        }
        runningChanged_.notify_all();
        if (disposing_)
            return;
        showProgress(false, 0);
        // Reads and clears the flag in one step; left on, it would suppress the drawing of the
        // next pass too.
        if (abortBackgroundCalcFlag.exchange(false)) {
            // An aborted pass draws nothing.
        } else {
            drawAfterCalcFlag = true;
            setNeedsDisplay();
        }
        if (needsNextCalc) {
            // Cleared before calc, because prepareCalc turns it on again for a rough pass and
            // clearing it afterwards would lose the finer pass.
            needsNextCalc = false;
            calc();
            needsNextCalc = needsNextCalc || calcRough;
        }
    });
}

// Asks the running task to stop and returns when it has; false when there was none. It waits for
// inFlight_ and not for calcRunning_, since the latter is cleared on the main thread and a
// main-thread caller would wait for itself.
bool Display3DSkelton::abortCalcSync()
{
    // A task started but not yet holding calcLock counts as running too: the
    // wait is for its end, then for the lock it gives back.
    std::unique_lock lk(runningLock_);
    if (!inFlight_)
        return false;
    abortBackgroundCalcFlag = true;
    runningChanged_.wait(lk, [this] { return !inFlight_; });
    lk.unlock();
    std::lock_guard calc(calcLock);
    return true;
}

bool Display3DSkelton::abortCalcAsync()
{
    std::lock_guard lk(runningLock_);
    // With no task in flight the flag must stay off, or it would be taken for the abort of the
    // next pass.
    if (!inFlight_)
        return false;
    abortBackgroundCalcFlag = true;
    return true;
}

void Display3DSkelton::restartCalc()
{
    isFirstCalc = true;
    if (!calcRunning_) {
        kv::log::printText(false, "---- restart calc\n");
        calc();
    } else {
        // The running pass is told to stop, and its end in finishCalc starts the new one, so the
        // two never overlap.
        abortBackgroundCalcFlag = true;
        needsNextCalc = true;
    }
}

// Must not be called on the main thread: calcRunning_ is cleared by a block that runs there, so
// the wait would not end.
void Display3DSkelton::waitForCalc()
{
    std::unique_lock lk(runningLock_);
    runningChanged_.wait(lk, [this] { return !calcRunning_.load(); });
}

// ---------------------------------------------------------------- updates

void Display3DSkelton::update()
{
    if (noRecalcOnMouseDrag)
        updateWithoutRecalc();
    else
        updateWithRecalc();
}

void Display3DSkelton::updateWithRecalc()
{
    if (disposing_)
        return;
    if (image())
        image()->setModified(true);
    kv::Value extra = kv::Value::dictionary();
    // The mark goes into the movie snapshot and tells writeMovie to calculate again before it
    // draws that frame.
    extra.set("recalc", kv::Value(true));
    addToMovie(&extra);
    restartCalc();
}

void Display3DSkelton::updateWithoutRecalc()
{
    if (disposing_)
        return;
    if (image())
        image()->setModified(true);
    setNeedsDisplay();
    addToMovie(nullptr);
}

void Display3DSkelton::drawView()
{
    if (disposing_ || !image() || !image()->databuf_valid || !awakeFromNibCompleted)
        return;
    drawView_mainbody();
    if (needsNextCalc && !calcRunning_) {
        needsNextCalc = false;
        std::weak_ptr<int> alive = alive_;
        // Posted and not called directly, so that a calculation does not begin in the middle of
        // drawing. The request was cleared above, so further draws do not post it again.
        kv::dispatch::async([this, alive] {
            if (alive.lock())
                calc();
        });
    }
}

// A rotation is wrapped before it is stored, so 190 is kept and answered as -170. Other keys are
// stored unchanged and start no update here.
double Display3DSkelton::action(const std::string& key, double v)
{
    if (key == "rotate1" || key == "rotate2" || key == "rotate3") {
        v = wrapDegrees(v);
        setParam(key.c_str(), kv::Value(v));
        update();
    } else {
        setParam(key.c_str(), kv::Value(v));  // what the control's binding writes
    }
    syncPeerPosition();
    return v;
}

void Display3DSkelton::switchChanged(const std::string&)
{
    updateWithoutRecalc();
}

void Display3DSkelton::highResBnAction(bool on)
{
    setParam("preferHiRes", kv::Value(on));
    updateWithRecalc();
}

void Display3DSkelton::changeColor(const kv::Value& colour)
{
    setParam("backgroundColor", colour);
    updateWithoutRecalc();
}

// ---------------------------------------------------------------- mouse

void Display3DSkelton::mouseDown(vec2<double> p, unsigned)
{
    if (underMovieCreation)
        return;
    ms0 = msPrev = p;
    rot0[0] = doubleParam("rotate1");
    rot0[1] = doubleParam("rotate2");
    rot0[2] = doubleParam("rotate3");
    firstMouseDragged = true;
}

void Display3DSkelton::mouseDragged(vec2<double> p, unsigned modifiers)
{
    if (!draggingView || underMovieCreation)
        return;
    if (firstMouseDragged) {
        // Only the first move of a drag restarts the calculation this way; later moves go through
        // update.
        if (!noRecalcOnMouseDrag)
            restartCalc();
        firstMouseDragged = false;
    }
    mouseDragged_mainbody(p, modifiers);
    syncPeerPosition();
    update();
    addToMovie(nullptr);
    // Each step turns from the last point and not from where the button went down.
    msPrev = p;
}

void Display3DSkelton::mouseUp()
{
    // Read before draggingView is cleared. A click without a move leaves firstMouseDragged on and
    // so starts no calculation.
    const bool dragged = draggingView && !firstMouseDragged;
    draggingView = false;
    if (!underMovieCreation && dragged && !noRecalcOnMouseDrag)
        updateWithRecalc();
}

// ---------------------------------------------------------------- messages and peers

int Display3DSkelton::message(messageT* m)
{
    if (!m)
        return 270;
    // Only messages about this window's own image count, compared by address, and none that arrive
    // while calc_mainbody runs.
    const bool mine = image() && m->param1 == imagePointer(image()) && !insideCalc_;
    switch (m->code) {
    case 31094:
        if (awakeFromNibCompleted && mine)
            updateWithoutRecalc();
        break;
    case 31157:
    case 31158:
    case 31185:
        if (awakeFromNibCompleted && mine)
            updateWithRecalc();
        break;
    case 31159:
        if (awakeFromNibCompleted && mine && !image()->updateInProgress)
            updateWithRecalc();
        break;
    case 31053:
    case 31054:
        if (mine) {
            disposing_ = true;
            abortCalcSync();
        }
        break;
    // Applies whatever image the message names. It does not wait for the task, and the alert
    // appears only when one was in flight.
    case 30007:
        if (abortCalcAsync())
            showAlert("Calculation was aborted due to critical memory shortage.");
        break;
    case 31043:
        // objectRef must point to a SeqImage pointer, which is filled in; the base class does not
        // see this message.
        if (m->objectRef)
            *static_cast<SeqImage**>(m->objectRef) = image();
        return 0;
    default: break;
    }
    return BioImageDependant::message(m);
}

bool Display3DSkelton::hasSyncPositionPeer()
{
    if (!image())
        return false;
    for (const auto& [name, d] : image()->dependants) {
        auto* peer = dynamic_cast<Display3DSkelton*>(d);
        if (peer && peer != this && peer->isSyncPositionWithPeer())
            return true;
    }
    return false;
}

void Display3DSkelton::syncPeerPosition()
{
    if (!image() || !isSyncPositionWithPeer())
        return;
    for (const auto& [name, d] : image()->dependants) {
        auto* peer = dynamic_cast<Display3DSkelton*>(d);
        if (peer && peer != this)
            peer->syncPositionWithPeer(param);
    }
}

// Takes over only the shared keys the peer has and keeps its own value for the others. It redraws
// without calling syncPeerPosition, so two windows do not send positions back and forth endlessly.
void Display3DSkelton::syncPositionWithPeer(const kv::Value& peerParam)
{
    if (!isSyncPositionWithPeer())
        return;
    for (const std::string& k : keysForSyncPositionWithPeer())
        if (const kv::Value* v = peerParam.find(k))
            setParam(k.c_str(), *v);
    updateWithoutRecalc();
}

// ---------------------------------------------------------------- movies

std::string Display3DSkelton::movieFileName(const std::string& dataId, const std::tm& t)
{
    std::string id = dataId.substr(0, std::min<std::size_t>(dataId.size(), 11));
    // An identifier is not a path: a separator in it stays in the name.
    std::replace(id.begin(), id.end(), '/', '_');
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%0*d%s%02d%s%02d", 2, t.tm_year % 100, "_", t.tm_mon + 1, "_", t.tm_mday);
    std::snprintf(time, sizeof time, "%02d%s%02d%s%02d%s", t.tm_hour, "", t.tm_min, "", t.tm_sec, "");
    return id + "_" + date + "_" + time + ".mov";
}

// Holding Control records and letting it go writes the movie. Recording is off before the writing
// starts, so the updates made during the replay add no snapshots.
void Display3DSkelton::flagsChanged(unsigned modifiers)
{
    const bool control = (modifiers & kv::host::ModControl) != 0;
    if (control && !movieRecording && !underMovieCreation) {
        movieSequence.clear();
        kv::Value first = param.deepCopy().withMutability(true);
        first.set("movieLapMs", kv::Value(0.0));
        movieSequence.push_back(first);
        mouseTimerStart = clock()();
        setupMovieText(2);
        movieRecording = true;
    } else if (!control && movieRecording) {
        movieRecording = false;
        // The first snapshot is taken at the start, so a single one means that nothing was
        // recorded after it and no file is made.
        if (movieSequence.size() < 2) {
            setupMovieText(1);
        } else {
            const double duration = clock()() - mouseTimerStart;
            const std::string id = image() ? image()->dataId() : std::string("movie");
            const std::string path = createMovieFile(movieFileName(id.empty() ? "movie" : id, localTime()()));
            if (path.empty()) {
                showAlert("The movie file could not be created in the temporary folder.");
                movieSequence.clear();
                setupMovieText(1);
            } else {
                moviePath_ = path;
                underMovieCreation = true;
                setWindowEnabled(false);
                movieCreationAbortFlag = false;
                setupMovieText(3);
                // No task may still be in flight when the writer starts to exchange param.
                abortCalcSync();
                showProgress(true, 0);
                std::weak_ptr<int> alive = alive_;
                kv::dispatch::globalAsync([this, alive, path, duration] {
                    if (alive.lock())
                        writeMovie(path, duration);
                });
            }
        }
    }
    showRecordingIndicator(movieRecording);
}

void Display3DSkelton::addToMovie(const kv::Value* extra)
{
    if (!movieRecording || movieSequence.empty())
        return;
    const double t = (clock()() - mouseTimerStart) * 1000;
    // Snapshots lie at least 30 ms apart: after one at 100 ms, a change at 120 is left out and one
    // at 135 is kept.
    if (t - movieSequence.back().get("movieLapMs").doubleValue() < 30)
        return;
    kv::Value snap = param.deepCopy().withMutability(true);
    snap.set("movieLapMs", kv::Value((clock()() - mouseTimerStart) * 1000));
    if (extra)
        for (const auto& [k, v] : extra->entries())
            snap.set(k, v);
    movieSequence.push_back(std::move(snap));
}

// The writer reads the flag after each frame. Restarting also aborts a pass it may be waiting for,
// so the cancellation takes effect sooner.
void Display3DSkelton::cancelMovieCreation()
{
    movieCreationAbortFlag = true;
    restartCalc();
}

// Runs on a background thread and hands work on the window to the main thread. Each snapshot
// replaces param as a whole, so the saved one is put back at the end.
void Display3DSkelton::writeMovie(std::string path, double durationSeconds)
{
    std::unique_ptr<MovieFrameSink> sink = movieSinkMaker() ? movieSinkMaker()() : nullptr;
    bool started = false;
    const kv::Value saved = param;
    const std::size_t n = movieSequence.size();
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < n; ++i) {
        bool recalc = false;
        kv::dispatch::sync([&] {
            param = movieSequence[i];
            recalc = param.get("recalc").boolValue();
            if (recalc)
                calc();
            showProgress(true, double(i) / double(n));
        });
        // The wait stays outside the synchronous blocks: inside one it would hold up the main
        // thread, which has to finish the calculation.
        if (recalc)
            waitForCalc();
        kv::dispatch::sync([&] {
            drawView();
            std::lock_guard lk(drawLock);
            int w = 0, h = 0;
            if (!capturePicture(rgb, w, h) || w <= 0 || h <= 0)
                return;  // no picture: the frame is left out
            // The movie starts with the first picture obtained, as its size is not known earlier.
            // After a failed start the sink is gone and the remaining frames are drawn but not
            // written.
            if (!started && sink) {
                started = sink->start(path, w, h) == 0;
                if (!started)
                    sink.reset();
            }
            if (started)
                sink->append(rgb.data(), w, h, std::int64_t(std::llround(movieSequence[i].get("movieLapMs").doubleValue())));
        });
        if (movieCreationAbortFlag)
            break;
    }
    kv::dispatch::sync([&] {
        param = saved;
        movieSequence.clear();
        const bool cancelled = movieCreationAbortFlag;
        bool written = false;
        if (!cancelled && started)
            written = sink->finish(std::int64_t(std::llround(durationSeconds * 1000))) == 0;
        // The sink is released before the file is opened in a window or removed.
        sink.reset();
        if (written) {
            openMovieWindow(path);
        } else {
            // A cancelled or failed movie leaves no file behind.
            ::unlink(path.c_str());
        }
        showRecordingIndicator(false);
        setupMovieText(1);
        underMovieCreation = false;
        setWindowEnabled(true);
        showProgress(false, 0);
        if (!disposing_)
            updateWithRecalc();
    });
}

// ---------------------------------------------------------------- pasteboard

std::optional<kv::host::PasteboardWriter> Display3DSkelton::pasteboardItem()
{
    const std::string type = pasteboardType();
    SeqImage* im = image();
    if (type.empty() || !im)
        return std::nullopt;
    std::optional<kv::host::PasteboardWriter> item = im->pasteboardItem();
    if (!item)
        return std::nullopt;
    const kv::Value a = archive();
    if (a.isData())
        item->data.push_back({type, *a.asData()});
    return item;
}

kv::host::ImageRef Display3DSkelton::viewImage()
{
    std::vector<std::uint8_t> rgb;
    int w = 0, h = 0;
    if (!capturePicture(rgb, w, h) || w <= 0 || h <= 0)
        return nullptr;
    auto img = std::make_shared<kv::host::Image>();
    img->width = w;
    img->height = h;
    img->pointWidth = w;
    img->pointHeight = h;
    img->rgba.resize(std::size_t(w) * std::size_t(h) * 4);
    for (std::size_t i = 0, n = std::size_t(w) * std::size_t(h); i < n; ++i) {
        img->rgba[4 * i] = rgb[3 * i];
        img->rgba[4 * i + 1] = rgb[3 * i + 1];
        img->rgba[4 * i + 2] = rgb[3 * i + 2];
        // The captured picture has three samples a pixel, so each pixel is made fully opaque.
        img->rgba[4 * i + 3] = 255;
    }
    return img;
}
