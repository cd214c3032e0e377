#include "formats/SeqImageMovie.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "formats/utilityPanelHooks.h"
#include "foundation/alert.h"
#include "image/pixels/pixelType.h"
#include "platform/dispatch.h"
#include "platform/format.h"

SeqImageMovie::SeqImageMovie() : BioImage(kPixelU8), SeqImageOffline(true)
{
    sourceFormat = formatMovie;
}

SeqImageMovie::~SeqImageMovie()
{
    // A ready step still on its worker finishes before the movie goes.
    if (readyDone_)
        readyDone_->wait();
    // The calculator stops and is waited for before the frames it reads go.
    backgroundCalculator.stopAndWait();
}

int SeqImageMovie::open(const std::string& path)
{
    setFilePath(path);
    const std::string title = std::filesystem::path(path).filename().string();
    openImageWindow(true, &title, nullptr, false, 0, true);
    return 0;
}

bool SeqImageMovie::openPlayer()
{
    auto decoder = std::make_unique<MovieDecoder>();
    if (!decoder->open(datafile.path())) {
        playerError_ = decoder->error();
        return false;
    }
    info_ = decoder->info();
    {
        std::lock_guard g(lock);
        imageGenerator = std::move(decoder);
        // Planes a thread may still read stay; what they hold is decoded again.
        for (auto& entry : decoded_) {
            entry.second->index = -1;
            entry.second->seconds = -1.0;
        }
    }
    // Only a movie this program wrote carries the moment its recording began.
    if (info_.software && *info_.software == ownSoftwareName && info_.creationTime)
        if (std::optional<double> t = parseIsoTime(*info_.creationTime)) {
            const double whole = std::floor(*t);
            exp_time = std::int32_t(whole);
            exp_time_subsec = std::uint16_t(std::lround((*t - whole) * 65535.0));
        }
    return true;
}

void SeqImageMovie::awakeFromNib()
{
    SeqImageOffline::awakeFromNib();
    if (!openPlayer()) {
        closeUnplayable(playerError_);
        return;
    }
    readyDone_ = std::make_shared<kv::dispatch::Semaphore>(0);
    kv::dispatch::globalAsync([this, done = readyDone_] {
        if (readyStep() != 0)
            closeUnplayable(playerError_);
        done->signal();
    });
}

void SeqImageMovie::closeUnplayable(const std::string& reason)
{
    // Later on the main thread, not inside the opening of the window: the
    // road that opened it still holds the movie. An empty window would only
    // say nothing: it goes, and the user is told as a read without a window is.
    kv::dispatch::async([alive = liveness(), this, reason] {
        if (alive.expired())
            return;
        reportMovieProblem(*this, reason);
        const std::string name = std::filesystem::path(datafile.path()).filename().string();
        saveNeededFlag = false;  // nothing of the movie was read to be lost
        requestClose();          // the movie goes with its window
        alertf(nullptr, false, "\"%@\": The movie cannot be played.", name);
    });
}

int SeqImageMovie::readyStep()
try {
    if (!imageGenerator)
        return int(kStatusError);
    playerError_.clear();
    const double duration = info_.durationSeconds;
    double wanted = std::max(100.0, samplesPerSecond * duration);
    // Never more samples than the movie has frames: the surplus repeated
    // frames and ran the last samples past the movie's end.
    if (info_.frameCount > 0)
        wanted = std::min(wanted, double(info_.frameCount));
    // (Compared as a count before it is one: a duration a file states can
    // exceed what a count holds.)
    if (!(wanted <= double(std::int64_t(1) << 40))) {
        playerError_ = "The movie's frame times do not fit in memory.";
        return int(kStatusError);
    }
    const std::int64_t n = std::int64_t(wanted);
    // A movie sampled frame by frame is sampled over its video's own length: a
    // longer sound track (the file's duration) spread the samples past the
    // frames' starts, so that later samples met the frame after theirs.
    const double sampled = n == info_.frameCount && info_.videoSeconds > 0 ? info_.videoSeconds : duration;
    const double intervalMs = sampled * 1000.0 / double(n);
    // Frames lie at multiples of the interval, rounded to whole ticks, so that
    // each sample of a movie sampled frame by frame meets its frame's start;
    // the time of a frame is read from it, as no pixel buffer holds a time table.
    // The table is obtained here, where its failure is still answered (a
    // duration read from the file can ask for more than there is); the main
    // thread only takes it over.
    auto times = std::make_shared<heapT<int>>();
    if (times->allocate(n, true) != 0) {
        playerError_ = "The movie's frame times do not fit in memory.";
        return int(kStatusError);
    }
    int* t = times->data();
    // A duration a file states may reach past what a table entry holds: such
    // times stay at the last one it holds.
    const double lastTick = double(std::numeric_limits<int>::max());
    for (std::int64_t i = 0; i < n; ++i)
        t[i] = int(std::min(lastTick, std::round(double(i) * intervalMs / timeUnitMs())));

    // The first frame is decoded here (the slow part, on the worker when the
    // window opened the movie), only to know that it decodes whole: its
    // pixels are converted when something asks for them ...
    double actual = 0;
    int w = 0, h = 0;
    std::vector<double> starts;
    {
        std::lock_guard g(lock);
        if (!imageGenerator->frameDecodesAt((double(t[0]) * timeUnitMs() + double(timeOffset)) * 0.001, actual)) {
            playerError_ = "The movie's first picture cannot be decoded.";
            return int(kStatusError);
        }
        w = imageGenerator->info().width;
        h = imageGenerator->info().height;
        if (n == info_.frameCount)
            starts = imageGenerator->frameStartTimes();
    }
    // A movie whose sample tables state frames its file does not hold opens
    // with those it holds, and the Log says so.
    std::string held;
    if (info_.statedFrameCount > info_.frameCount)
        held = kv::format("the movie states %@ frames; its file holds %@", info_.statedFrameCount, info_.frameCount);

    // ... and the movie takes its frames and geometry on the main thread, where
    // its window reads them while it draws.
    onMainThread([this, n, intervalMs, sampled, times = std::move(times), w, h, held, starts = std::move(starts)] {
        if (!held.empty())
            reportMovieProblem(*this, held);
        sampledFrames_ = n;
        sampledSeconds_ = sampled;
        frameStarts_ = std::move(starts);
        setFrameCount(n);
        setFrameIntervalTicks(std::int64_t(float(intervalMs) / timeUnitMs()));
        std::swap(frameTimes.memoryModule_, times->memoryModule_);
        fixedInterval = float(intervalMs);

        ImageBase::setPixelType(kPixelU8, false);
        imagePixelType_ = kPixelU8;
        setChannelCount(3);
        setDisplayMode(8, false);
        setBinning({1, 1});
        sensorRect = rectT<int>(0, 0, w, h);
        setSubRect(rectT<int>(0, 0, w, h));
        setLoaded(true);

        playerViewSize_ = {w, h};
        if (hasController()) {
            openImageWindow(true, nullptr, nullptr, false, 0, true);
            fitWindowToPicture();
            showMovieInUtilityPanel(*this);
        }
    });
    return 0;
} catch (const std::bad_alloc&) {
    // Whatever the movie asked for more memory than there is: it cannot be
    // played (the window says so), and the program goes on.
    playerError_ = "The movie takes more memory than there is.";
    return int(kStatusError);
}

void SeqImageMovie::fitWindowToPicture()
{
    kv::host::Window* w = window();
    kv::host::View* content = contentView();
    if (!w || !content)
        return;
    const windowRect shown = visibleRect();
    const double dx = std::max(0.0, std::abs(totalR.s.x) - std::abs(shown.s.x));
    const double dy = std::max(0.0, std::abs(totalR.s.y) - std::abs(shown.s.y));
    if (dx <= 0 && dy <= 0)
        return;
    const kv::host::Rect f = content->frame();
    const double width = std::abs(f.w), height = std::abs(f.h);
    double wantedWidth = width + dx, wantedHeight = height + dy;
    const kv::host::Rect screen = w->screenVisibleFrame();
    if (screen.w != 0 && screen.h != 0) {
        const double titleBar = std::max(0.0, std::abs(w->frame().h) - height);
        wantedWidth = std::min(wantedWidth, std::max(width, std::abs(screen.w) - 8));
        wantedHeight = std::min(wantedHeight, std::max(height, std::abs(screen.h) - titleBar - 8));
    }
    setContentSize(wantedWidth, wantedHeight);
    // Grown at its place, it may reach past the screen or under the tool
    // panel: it takes a place on the screen beside the panel again.
    w->placeAgain();
    keepOnScreen(false);
}

double SeqImageMovie::frameTimeMs(std::int64_t i) const
{
    const std::int32_t* t = frameTimeEntry(i);
    return (t ? double(*t) : 0.0) * timeUnitMs() + double(timeOffset);
}

double SeqImageMovie::decodeSeconds(std::int64_t i) const
{
    if (sampledFrames_ > 0 && i >= 0 && i < sampledFrames_ && frameCount() == sampledFrames_)
        return double(timeOffset) * 0.001 + (std::size_t(i) < frameStarts_.size()
                                                  ? frameStarts_[std::size_t(i)]
                                                  : sampledSeconds_ * double(i) / double(sampledFrames_));
    return (frameTimeMs(i) + 0.5 * timeUnitMs()) * 0.001;
}

std::int32_t* SeqImageMovie::frameTimeEntry(std::int64_t f) const
{
    if (f < 0 || f >= frameTimes.count() || !frameTimes.data())
        return nullptr;
    return const_cast<std::int32_t*>(reinterpret_cast<const std::int32_t*>(frameTimes.data()) + f);
}

void* SeqImageMovie::frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z)
try {
    (void)sub;
    (void)z;
    std::lock_guard g(lock);
    std::unique_ptr<DecodedFrame>& mine = decoded_[std::this_thread::get_id()];
    if (!mine)
        mine = std::make_unique<DecodedFrame>();
    DecodedFrame& d = *mine;
    const std::int64_t P = pixelsPerFrame();
    if (f != d.index) {
        if (P <= 0) {
            d.planes.allocate(0, false);
        } else if (d.planes.count() != 3 * P) {
            d.planes.allocate(3 * P, true);
            d.seconds = -1.0;
        }
        double actual = -1;
        // A frame that cannot be decoded leaves the planes as they were.
        if (d.planes.data() && imageGenerator && imageGenerator->frameTimeAt(decodeSeconds(f), actual)) {
            unsigned char* const planes[3] = {d.planes.data(), d.planes.data() + P, d.planes.data() + 2 * P};
            // The planes are split in bands on the pool's threads (safe under the
            // lock: a thread waiting for the bands takes no other job).
            if (actual != d.seconds && imageGenerator->framePlanesAt(decodeSeconds(f), planes, P, actual)) {
                d.seconds = actual;
                ++extractions_;
            }
            d.index = f;
        }
    }
    if (!d.planes.data() || channel < 0 || channel > 2)
        return nullptr;
    return d.planes.data() + P * channel;
} catch (const std::bad_alloc&) {
    // No planes for this thread: the frame has no pixels to give.
    return nullptr;
}

void SeqImageMovie::setNeedsDisplayInRect(const windowRect* r)
{
    // The window draws the frame decoded at the current frame's time. A frame's
    // pixels never change (each is decoded from the file at its own time), so the
    // redraw keeps counts made from them.
    playerSeconds_ = decodeSeconds(currentFrame);
    needsRender.redraw();
    SeqImageOffline::setNeedsDisplayInRect(r);
}

int SeqImageMovie::setZoomPercent(int zoom, bool anchorAtMouse)
{
    const rectT<int> s = subImageCount() > 1 ? subRect(0) : rectT<int>(0, 0, sensorRect.s.x / std::max(binning.x, 1),
                                                                        sensorRect.s.y / std::max(binning.y, 1));
    playerViewSize_ = {int(zoom * std::abs(s.s.x) * 0.01), int(zoom * std::abs(s.s.y) * 0.01)};
    return SeqImageOffline::setZoomPercent(zoom, anchorAtMouse);
}

int SeqImageMovie::calcRoiTimeCoursesNow()
{
    // No background run writes into the plots meanwhile; the frames are decoded
    // as the measurement reads them.
    backgroundCalculator.stopAndWait();
    return SeqImage::calcRoiTimeCourses();
}

int SeqImageMovie::calcRoiTimeCourses()
{
    messageT m;
    m.code = msgValuesAboutToChange;
    broadcastToDependants(m);
    backgroundCalculator.calcRoiTimeCourses();
    timeCoursesPending = 0;
    return 0;
}
