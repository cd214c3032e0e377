#include "formats/MovieRecorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "foundation/MovieWriter.h"
#include "formats/tiffPages.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/live/BioImageOnline.h"
#include "image/sequence/SeqImage.h"
#include "platform/appleDouble.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

namespace {

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::tm localTime(double seconds)
{
    const std::time_t t = std::time_t(std::floor(seconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string isoTime(double seconds)
{
    const std::time_t t = std::time_t(std::floor(seconds));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

MovieRecorder::MovieRecorder(std::unique_ptr<BioImageOnline> camera) : cam_(std::move(camera))
{
    kv::Value defaults = kv::Value::dictionary();
    defaults.set("bin", 1);
    defaults.set("intervalMs", 33);
    defaults.set("exposeMs", 33);
    defaults.set("autoGain", true);
    defaults.set("windowLocation", std::string("{{100, 100}, {269, 226}}"));
    defaults.set("folderPath", kv::userDesktopFolder(false));
    params = Pref(prefKey()).mutableDictionary(defaults);
    if (!params.isDictionary())
        params = defaults;
    const std::string* folder = params.get("folderPath").asString();
    if (!folder || folder->empty())
        params.set("folderPath", kv::userDesktopFolder(false));
    // The camera as it was set when the settings were stored: its image header
    // (refused when another kind of camera wrote it), then its hardware block.
    // Shorter blocks are ignored.
    if (const kv::Bytes* header = params.get("BioImageParam").asData();
        header && header->size() >= std::size_t(BioImage::imageHeaderSize))
        cam_->unpackHeader(header->data(), false, true, nullptr);
    if (const kv::Bytes* hardware = params.get("BioImageHardwareParam").asData();
        hardware && hardware->size() >= std::size_t(BioImageOnline::cameraBlockSize))
        cam_->cameraParamsFromHeader(hardware->data());
    // A file of its own in the user's private temporary folder, so two
    // recorders (or two users) never write one movie.
    cam_->invalImageView = [this] { imageChanged = true; };
    detectionNotice = ObjectDetector::shared().notice();
    const int fd = kv::createUniqueTemporaryFile("movie", ".mov", &tempPath);
    if (fd >= 0)
        ::close(fd);
    else
        tempPath.clear();
}

MovieRecorder::~MovieRecorder()
{
    stopFlag = true;
    waitForRun();
    BioImageUtilDlg::shared().dropImage(cam_.get());
    cam_->invalImageView = nullptr;
    // The temporary movie goes with the sidecar that holds its codes.
    if (!tempPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(tempPath, ec);
        std::filesystem::remove(kv::forks::sidecarPath(tempPath), ec);
    }
    // The camera's own ending may send messages to every window, this
    // recorder's too: the recorder has no camera by then.
    std::unique_ptr<BioImageOnline> ending = std::move(cam_);
    ending.reset();
}

std::string MovieRecorder::prefKey() const { return "BioImageMovie_" + (cam_ ? cam_->cameraName() : std::string()); }

kv::Value MovieRecorder::param(const char* key) const
{
    std::lock_guard<std::mutex> g(paramsLock_);
    return params.get(key);
}

int MovieRecorder::bin() const
{
    const kv::Value v = param("bin");
    return v.isNumber() ? int(v.doubleValue()) : 0;
}
double MovieRecorder::intervalMs() const
{
    const kv::Value v = param("intervalMs");
    return v.isNumber() ? v.doubleValue() : 0;
}
double MovieRecorder::exposeMs() const
{
    const kv::Value v = param("exposeMs");
    return v.isNumber() ? v.doubleValue() : 0;
}

void MovieRecorder::setParam(const std::string& key, const kv::Value& value)
{
    std::lock_guard<std::mutex> g(paramsLock_);
    params.set(key, value);
}

void MovieRecorder::putPref()
{
    // The camera's image header (its ROI part in the initial layout) and its
    // hardware block, in this machine's byte order like every preference record.
    std::uint8_t header[BioImage::imageHeaderSize] = {};
    initRoiHeaderBlock(header + BioImage::roiBlockOffset, true);
    cam_->packHeader(header, true);
    std::uint8_t hardware[BioImageOnline::cameraBlockSize] = {};
    cam_->packCameraBlock(hardware, true);
    kv::Value copy;
    {
        std::lock_guard<std::mutex> g(paramsLock_);
        params.set("BioImageParam", kv::Value::data(header, sizeof header));
        params.set("BioImageHardwareParam", kv::Value::data(hardware, sizeof hardware));
        copy = params;
    }
    Pref(prefKey()).setValue(copy);
}

std::string MovieRecorder::title() const { return (cam_ ? cam_->cameraName() : std::string()) + " movie recorder"; }

std::string MovieRecorder::fileName(double startSec, const std::string& cameraType)
{
    const std::tm tm = localTime(startSec);
    char text[64];
    std::snprintf(text, sizeof text, "%0*d%s%02d%s%02d_%02d%s%02d%s%02d", 2, tm.tm_year % 100, "", tm.tm_mon + 1, "",
                  tm.tm_mday, tm.tm_hour, "", tm.tm_min, "", tm.tm_sec);
    return std::string(text) + "_" + cameraType + ".mov";
}

std::string MovieRecorder::frameTimeStamp(double wallSeconds)
{
    const std::tm tm = localTime(wallSeconds);
    const int ms = std::clamp(int((wallSeconds - std::floor(wallSeconds)) * 1000), 0, 999);
    char date[32], time[32], suffix[8];
    std::snprintf(date, sizeof date, "%0*d%s%02d%s%02d", 4, tm.tm_year + 1900, "-", tm.tm_mon + 1, "-", tm.tm_mday);
    std::snprintf(suffix, sizeof suffix, ".%03d", ms);
    std::snprintf(time, sizeof time, "%02d%s%02d%s%02d%s", tm.tm_hour, ":", tm.tm_min, ":", tm.tm_sec, suffix);
    return std::string(date) + " " + time;
}

void MovieRecorder::setupCamera()
{
    cam_->resetDeviceState();
    cam_->setSquareBinning(std::max(1, bin()));
    cam_->allocateFrameBuffer();
    if (intervalMs() < exposeMs())
        setParam("intervalMs", exposeMs());
}

int MovieRecorder::run(bool record, bool saving)
{
    if (running)
        return kStatusError;
    waitForRun();
    const double unit = cam_->timeUnitMs();
    std::int64_t n = unit > 0 ? std::int64_t(exposeMs() / unit) : 1;
    if (n < 2)
        n = 1;
    cam_->setExposureTicks(n);
    cam_->allocateFrameBuffer();
    if (cam_->deviceStart(0, 0) != 0) {
        // A camera that reports a state of its own is in other hands: the run
        // is given up without a message. Otherwise it is set up afresh once.
        if (cam_->cameraStatusWord() != 0)
            return kStatusCancelled;
        setupCamera();
        if (int again = cam_->deviceStart(0, 0)) {
            alertForError(again);
            return again;
        }
    }
    runRecords = record;
    runSaves = saving;
    recordedSec = 0;
    if (record)
        startSec = 0;  // until the recording's first frame
    saveEnabled = false;
    framesTaken = framesWritten = framesDropped = 0;
    framesOffered = framesAnalysed = 0;
    lastStatus = 0;
    running = true;
    pausing = false;
    stopFlag = false;
    showInUtilPanel();
    workerDone_ = false;
    worker_ = std::thread([this, record, saving] { work(record, saving); });
    return 0;
}

void MovieRecorder::showInUtilPanel()
{
    // The panel is made when it is not open yet; it shows this camera (and
    // says so to the other copies).
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    if (!panel.host())
        panel.openWindow();
    panel.setUtilPanelImage(cam_.get(), false);
}

void MovieRecorder::waitForRun()
{
    if (!worker_.joinable() || worker_.get_id() == std::this_thread::get_id())
        return;
    // The worker hands every frame's display to the main thread and waits for
    // it: waiting there without serving those jobs would stop both.
    if (kv::dispatch::isMainThread())
        while (!workerDone_) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    worker_.join();
}

void MovieRecorder::work(bool record, bool saving)
{
    BioImageOnline& cam = *cam_;
    std::unique_ptr<MovieWriter> writer;
    std::string path = saving ? std::string() : tempPath;
    double tPrev = monotonicSeconds(), interval = 0, frameTime = 0;
    bool stoppedAlready = false, wasPaused = false, writing = false;
    std::vector<std::uint8_t> rgb, picture, movieFrame;
    tiffpages::Region g;
    std::int64_t lastMs = -1;
    std::vector<std::int64_t> frameMs;
    cam.setLoaded(true);
    // Whether the frames are analysed is decided once: the detector holds its
    // lock while it works, and the frames must not wait for it.
    startDetecting();
    const bool detecting = detector_.joinable();
    while (!stopFlag) {
        if (pausing) {
            if (!wasPaused)
                cam.deviceStop();
            wasPaused = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (wasPaused) {
            wasPaused = false;
            if (cam.deviceStart(0, 0) != 0) {
                stopFlag = true;
                stoppedAlready = true;
                break;
            }
        }
        const double wait = interval - (monotonicSeconds() - tPrev);
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        interval = intervalMs() / 1000;
        tPrev = monotonicSeconds();
        if (cam.grabFrame() != 0)
            break;
        ++framesTaken;
        frameTime = wallSeconds();
        // The display range of this frame's own minimum and maximum (the range
        // seen by the last rendering is the previous frame's).
        if (param("autoGain").boolValue())
            cam.fitDisplayRange(true, -1, -1, false);
        if (record && !writer) {
            g = tiffpages::frameRegion(cam, false);
            startSec = frameTime;
            if (saving) {
                const kv::Value folderValue = param("folderPath");
                const std::string* folder = folderValue.asString();
                // The default folder, the Desktop, is made now if the account has none.
                const std::string desktop = kv::userDesktopFolder(false);
                const std::string dir = folder && *folder != desktop ? *folder : kv::userDesktopFolder();
                path = dir + "/" + fileName(startSec, cam.cameraName());
            }
            writer = std::make_unique<MovieWriter>();
            writer->setMetadata("software", "Kelv Desk");
            writer->setMetadata("creation_time", isoTime(wallSeconds()));
            writer->setTrackTimeScale(1000);
            fileT target(kv::fileUrl(path));
            writing = g.width > 0 && g.height > 0 && writer->start(target, int(g.width), int(g.height)) == 0;
            rgb.assign(std::size_t(std::max<std::int64_t>(g.width * g.height * 3, 0)), 0);
        }
        if (writer)
            kv::dispatch::sync([&cam, frameTime] { cam.setFrameTimeStampText(frameTimeStamp(frameTime)); });
        if (detecting && !writing) {
            g = tiffpages::frameRegion(cam, false);
            rgb.assign(std::size_t(std::max<std::int64_t>(g.width * g.height * 3, 0)), 0);
        }
        {
            std::lock_guard<std::mutex> lock(cam.transferLock);
            cam.renderFrame(-1);
        }
        // The picture of the frame is drawn on the main thread: drawing it waits
        // for the main thread, which takes the camera's lock to paint the live
        // frame, so the worker must not wait there while it holds the lock.
        if ((writing || detecting) && !rgb.empty())
            kv::dispatch::sync([&cam, &g, &rgb] {
                std::lock_guard<std::mutex> lock(cam.transferLock);
                tiffpages::renderedColor(cam, cam.currentFrame, g, rgb.data());
            });
        if (detecting && !rgb.empty())
            offerToDetector(rgb, int(g.width), int(g.height));
        if (writer) {
            // The frame as the image shows it: its document rectangle at the
            // display zoom and vertical aspect, the picture exported at that
            // size and brought back to the movie's frame size.
            bool pictured = false;
            if (writing) {
                const int w = int(g.width * cam.zoomPercent / 100);
                const int h = int(double(g.height) * cam.zoomPercent / 100 * cam.aspectPercent / 100);
                {
                    std::lock_guard<std::mutex> lock(cam.transferLock);
                    cam.totalR = windowRect(0, 0, w, h);
                    cam.frameChanged();
                }
                if (w > 0 && h > 0 && !rgb.empty()) {
                    picture.resize(std::size_t(w) * std::size_t(h) * 3);
                    stretchPicture(rgb.data(), int(g.width), int(g.height), picture.data(), w, h, 3);
                    movieFrame.resize(rgb.size());
                    stretchPicture(picture.data(), w, h, movieFrame.data(), int(g.width), int(g.height), 3);
                    pictured = true;
                }
            }
            const std::int64_t ms = std::int64_t((frameTime - startSec) * 1000);
            if (pictured && ms > lastMs && writer->append(movieFrame.data(), ms) == 0) {
                ++framesWritten;
                lastMs = ms;
                frameMs.push_back(ms);
            } else {
                ++framesDropped;
            }
        }
        // The window shows the frame (and the time recorded), and the utility
        // panel follows the frames while it shows this camera; the next frame
        // waits for both.
        kv::dispatch::sync([this, &cam, recording = bool(writer), frameTime] {
            if (recording)
                recordedSec = frameTime - startSec;
            if (frameShown)
                frameShown();
            if (BioImageUtilDlg& panel = BioImageUtilDlg::shared(); panel.subject() == &cam)
                panel.requestRefresh();
        });
    }
    if (!stoppedAlready && !wasPaused)
        cam.deviceStop();
    stopDetecting();
    if (writer) {
        lastDuration = frameTime - startSec;
        if (writing) {
            // The last frame is shown for one frame interval, so it is not lost.
            const std::int64_t end = std::max<std::int64_t>(lastMs + std::max<std::int64_t>(1, std::int64_t(intervalMs())),
                                                            std::int64_t(lastDuration * 1000));
            lastStatus = writer->finish(end);
        } else {
            lastStatus = kStatusError;
        }
        if (lastStatus == 0) {
            lastMoviePath = path;
            lastFrameMs = std::move(frameMs);
        }
        saveEnabled = !saving && lastStatus == 0;
    }
    running = false;
    // The end of the run on the main thread: after a recording the frame time
    // stamp goes, then the window shows how the run ended.
    kv::dispatch::sync([this, &cam, recorded = bool(writer)] {
        if (recorded)
            cam.setFrameTimeStampText(std::string());
        if (runEnded)
            runEnded();
    });
    workerDone_ = true;
}

void MovieRecorder::startDetecting()
{
    if (detector_.joinable() || !ObjectDetector::shared().hasModel())
        return;
    {
        std::lock_guard<std::mutex> g(detectLock_);
        detectPending_ = detectEnd_ = false;
    }
    detector_ = std::thread([this] { detectLoop(); });
}

void MovieRecorder::offerToDetector(const std::vector<std::uint8_t>& rgb, int width, int height)
{
    if (!detector_.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(detectLock_);
        detectFrame_.assign(rgb.begin(), rgb.end());
        detectWidth_ = width;
        detectHeight_ = height;
        detectPending_ = true;
    }
    ++framesOffered;
    detectWake_.notify_one();
}

void MovieRecorder::stopDetecting()
{
    if (!detector_.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(detectLock_);
        detectEnd_ = true;
    }
    detectWake_.notify_one();
    detector_.join();
}

void MovieRecorder::detectLoop()
{
    std::vector<std::uint8_t> frame;
    for (;;) {
        int w = 0, h = 0;
        {
            std::unique_lock<std::mutex> g(detectLock_);
            detectWake_.wait(g, [this] { return detectPending_ || detectEnd_; });
            if (detectEnd_)
                return;
            frame.swap(detectFrame_);
            w = detectWidth_;
            h = detectHeight_;
            detectPending_ = false;
        }
        ObjectDetector::shared().detectObjects(frame.data(), w, h,
                                               [this](const std::string& id, const rectT<double>& box, double confidence) {
                                                   showDetectionBox(overlay, id, box, confidence);
                                               });
        ++framesAnalysed;
        imageChanged = true;  // the window draws the overlay again
    }
}

int MovieRecorder::message(std::int64_t code)
{
    switch (code) {
    case 31000:
        if (!running)
            run(false, false);
        return 0;
    case 31004: stop(); return 0;
    case 31005:
        if (!running)
            run(true, true);
        return 0;
    case 31006: pause(true); return 0;
    case 31007:
        if (!running)
            run(true, false);
        return 0;
    default: return kStatusNotSupported;
    }
}

kv::Value MovieRecorder::linkMessage(const kv::Value& info)
{
    const std::string* what = info.get("message").asString();
    if (!what)
        return kv::Value();
    if (*what == "quiryAvailability") {
        kv::Value reply = kv::Value::dictionary();
        reply.set("message", std::string("availability"));
        reply.set("to", info.get("from"));
        reply.set("title", cam_->cameraName());
        return reply;
    }
    if (*what == "startRecord") {
        if (!running)
            run(true, info.get("autosave").boolValue());
    } else if (*what == "finishRecord") {
        stop();
    }
    return kv::Value();
}

int MovieRecorder::saveAs(const std::string& path)
{
    std::error_code ec;
    if (tempPath.empty() || running || !std::filesystem::exists(tempPath, ec) || std::filesystem::file_size(tempPath, ec) == 0)
        return kStatusError;
    // The movie moves with its sidecar (its codes), which then replaces any
    // sidecar of a file saved there before. Onto another disk it is copied
    // into a temporary file beside the target, which replaces the target only
    // when whole: a disk that fills keeps the file that stood there. 0 or the
    // errno of the step that failed.
    auto move = [](const std::string& from, const std::string& to) {
        std::error_code e;
        // Renamed over nothing or a file of one name alone; anything else (a
        // device, a pipe, a file of several names) takes the bytes as every
        // writer's temporary does.
        struct stat there {};
        const bool fileOrNothing = ::stat(to.c_str(), &there) != 0
                                       ? errno == ENOENT
                                       : S_ISREG(there.st_mode) && there.st_nlink == 1;
        if (const int refused = kv::replacementRefused(to))
            return refused;
        if (fileOrNothing) {
            std::filesystem::rename(from, to, e);
            if (!e)
                return 0;
        }
        std::string temporary;
        const int fd = kv::createTemporaryBeside(to, temporary);
        if (fd < 0)
            return errno ? errno : EIO;
        // The temporary has the mode of the file it replaces; the copy would
        // give it the recording's own (private to the program).
        struct stat made {};
        const bool hasMode = ::fstat(fd, &made) == 0;
        ::close(fd);
        std::filesystem::copy_file(from, temporary, std::filesystem::copy_options::overwrite_existing, e);
        if (!e && hasMode)
            std::filesystem::permissions(temporary, std::filesystem::perms(made.st_mode & 07777), e);
        const int failed = e ? (e.value() ? e.value() : EIO) : kv::replaceWithTemporary(temporary, to);
        if (failed) {
            std::filesystem::remove(temporary, e);
            return failed;
        }
        std::filesystem::remove(from, e);
        return 0;
    };
    // A name that is a symbolic link: the movie goes where it leads, and the link stays.
    const std::string target = kv::replacedFileOf(path);
    if (target.empty())
        return int(macErrorFromErrno(kv::replacementRefused(path)));
    if (const int failed = move(tempPath, target)) {
        // Refused with its sentence, or a full disk said as every writer says it.
        if (failed == kv::kErrnoMessageStored || failed == ENOSPC || failed == EDQUOT || failed == EFBIG)
            return int(macErrorFromErrno(failed == EFBIG ? ENOSPC : failed));
        return int(errorf("The movie could not be saved to \"%@\" (%@).", path, std::strerror(failed)));
    }
    const std::string sidecar = kv::forks::sidecarPath(tempPath), savedSidecar = kv::forks::sidecarPath(target);
    struct stat saved {};
    if (::stat(target.c_str(), &saved) != 0 || !S_ISREG(saved.st_mode))
        std::filesystem::remove(sidecar, ec);  // a device or a pipe: nothing beside it
    else if (std::filesystem::exists(sidecar, ec))
        move(sidecar, savedSidecar);
    else
        std::filesystem::remove(savedSidecar, ec);
    lastMoviePath = path;
    return 0;
}
