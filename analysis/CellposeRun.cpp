// The Cellpose run over a range of frames (see CellposeRun.h).
#include "analysis/CellposeRun.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>

#include <csignal>
#include <cstdlib>

#include "analysis/cellposeOutlines.h"
#include "analysis/cellposeTracking.h"
#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "platform/programLauncher.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The preference's value, its default stored when it holds nothing.
kv::Value stored(const char* key, kv::Value fallback)
{
    Pref p{kv::Value(key)};
    kv::Value v = p.value();
    if (v.isNull()) {
        p.setValue(fallback);
        v = fallback;
    }
    return v;
}

} // namespace

CellposeSettings CellposeSettings::fromPreferences()
{
    CellposeSettings s;
    const kv::Value interp = stored("cellposeInterpreter", kv::Value(std::string("python3")));
    if (interp.isString() && !interp.asString()->empty())
        s.interpreter = *interp.asString();
    const kv::Value model = Pref(kv::Value("cellposePretrainedModel")).value();
    if (model.isString())
        s.pretrainedModel = *model.asString();
    s.diameter = stored("cellposeDiameter", kv::Value(std::int64_t(30))).intValue();
    s.verbose = stored("cellposeVerbose", kv::Value(false)).boolValue();
    stored("cellposeLeaveTerminalOpen", kv::Value(false));
    s.timeoutSec = stored("cellposeTimeoutSec", kv::Value(20.0)).doubleValue();
    s.maxDistanceInTrack = stored("cellposeMaxDistanceInTrack", kv::Value(std::int64_t(20))).intValue();
    return s;
}

std::vector<std::string> cellposeArguments(const CellposeSettings& s, const std::string& imagePath)
{
    std::vector<std::string> a = {"-m", "cellpose", "--image_path", imagePath, "--save_txt", "--no_npy",
                                  "--diameter", std::to_string(s.diameter)};
    if (s.verbose)
        a.push_back("--verbose");
    if (!s.pretrainedModel.empty()) {
        a.push_back("--pretrained_model");
        a.push_back(s.pretrainedModel);
    }
    return a;
}

bool cellposeInstalled(const std::string& interpreter)
{
    long pid = 0;
    if (kv::spawnProgram(interpreter, {"-c", "import cellpose"}, &pid, nullptr) != 0)
        return false;
    const std::optional<int> code = kv::waitProgram(pid, true);
    return code && *code == 0;
}

std::unique_ptr<CellposeRun> CellposeRun::start(SeqImage& seq, std::int64_t first, std::int64_t count,
                                                CellposeSettings settings, std::function<void(int)> progress,
                                                std::function<void(std::int64_t)> done)
{
    std::unique_ptr<CellposeRun> run(new CellposeRun(seq, first, count, std::move(settings)));
    run->progress_ = std::move(progress);
    run->done_ = std::move(done);
    run->thread_ = std::thread([r = run.get()] { r->work(); });
    return run;
}

CellposeRun::CellposeRun(SeqImage& seq, std::int64_t first, std::int64_t count, CellposeSettings settings)
    : seq_(seq), first_(first), count_(std::max<std::int64_t>(count, 0)), settings_(std::move(settings))
{
}

CellposeRun::~CellposeRun()
{
    finish();
}

void CellposeRun::stop()
{
    stopRequested_.store(true);
    std::vector<long> alive;
    {
        std::lock_guard<std::mutex> hold(lock_);
        alive = alive_;
    }
    for (long pid : alive)
        ::kill(pid_t(pid), SIGTERM);  // the run's thread reaps them
}

void CellposeRun::finish()
{
    detached_->store(true);
    stop();
    if (thread_.joinable())
        thread_.join();
}

std::vector<long> CellposeRun::childIds() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return children_;
}

std::string CellposeRun::folder() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return folder_;
}

bool CellposeRun::onMain(const std::function<void()>& job)
{
    if (kv::dispatch::isMainThread()) {
        job();
        return true;
    }
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, cancelled = false;
    };
    auto state = std::make_shared<State>();
    kv::dispatch::async([state, job] {
        std::lock_guard<std::mutex> hold(state->m);
        if (state->cancelled)
            return;
        job();
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock<std::mutex> hold(state->m);
    while (!state->done) {
        if (stopRequested_.load() && detached_->load()) {
            state->cancelled = true;
            return false;
        }
        state->cv.wait_for(hold, std::chrono::milliseconds(20));
    }
    return true;
}

void CellposeRun::work()
{
    std::int64_t status = 0;
    const std::string base = kv::userTemporaryFolder();
    std::string folder;
    if (!base.empty()) {
        std::string pattern = base + "/cellpose-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data()))  // mode 0700
            folder = made;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        folder_ = folder;
    }
    if (folder.empty()) {
        kv::log::printText(true, "Cellpose: no private temporary folder could be made.\n");
        status = kStatusError;
    }
    const vec2<int> binning{std::max(1, int(seq_.binning.x)), std::max(1, int(seq_.binning.y))};
    const double maxDist2 = double(settings_.maxDistanceInTrack) * double(settings_.maxDistanceInTrack);
    std::vector<std::unique_ptr<CellposeFrame>> lists;
    for (std::int64_t a = 0; a <= count_; ++a)
        lists.push_back(std::make_unique<CellposeFrame>(0, 100));

    struct Frame {
        std::int64_t a = 0;
        long pid = 0;
        std::string outline;
        Clock::time_point started;
    };
    std::deque<Frame> pending;
    std::int64_t next = 0;
    auto launch = [&](std::int64_t a) {
        Frame job;
        job.a = a;
        job.started = Clock::now();
        const std::int64_t f = first_ + a;
        const std::string path = folder + "/" + kv::processName() + "_" + kv::newUUIDString() + ".tif";
        std::vector<std::string> files;
        if (!onMain([&] {
                if (SeqImage::exportFrameTiff())
                    files = SeqImage::exportFrameTiff()(seq_, path, f);
            }))
            return job;
        const int channel = seq_.displayModeChannels(seq_.displayMode(), 0).first;
        if (files.empty() || channel < 0 || std::size_t(channel) >= files.size())
            return job;
        const std::string image = files[std::size_t(channel)];
        const std::filesystem::path p(image);
        job.outline = (p.parent_path() / (p.stem().string() + "_cp_outlines.txt")).string();
        std::string error;
        long pid = 0;
        if (kv::spawnProgram(settings_.interpreter, cellposeArguments(settings_, image), &pid, &error) != 0) {
            kv::log::printText(true, "cellpose must be installed. " + error + "\n");
            if (status == 0)
                status = kStatusError;
            return job;
        }
        std::lock_guard<std::mutex> hold(lock_);
        children_.push_back(pid);
        alive_.push_back(pid);
        job.pid = pid;
        return job;
    };
    auto forget = [&](long pid) {
        std::lock_guard<std::mutex> hold(lock_);
        alive_.erase(std::remove(alive_.begin(), alive_.end(), pid), alive_.end());
    };

    const auto limit = std::chrono::duration<double>(2 * std::max(0.0, settings_.timeoutSec));
    for (std::int64_t linked = 0; !folder.empty() && linked < count_ && !stopRequested_.load(); ++linked) {
        while (pending.size() < 2 && next < count_ && !stopRequested_.load())
            pending.push_back(launch(next++));
        if (pending.empty())
            break;
        Frame job = pending.front();
        pending.pop_front();
        bool haveOutlines = false;
        if (job.pid > 0) {
            std::optional<int> code;
            while (!(code = kv::waitProgram(job.pid, false))) {
                if (stopRequested_.load() || Clock::now() - job.started > limit) {
                    kv::endProgram(job.pid);
                    if (!stopRequested_.load())
                        kv::log::printText(true, stringf("cellpose did not finish frame %ld in time.\n",
                                                         long(first_ + job.a + 1)));
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            forget(job.pid);
            if (stopRequested_.load())
                break;  // ended by Stop: not a failure of Cellpose
            if (code && *code != 0) {
                kv::log::printText(true, stringf("cellpose ended with exit status %d at frame %ld.\n", *code,
                                                 long(first_ + job.a + 1)));
                if (status == 0)
                    status = kStatusError;
            }
            haveOutlines = code && *code == 0;
        }
        if (stopRequested_.load())
            break;
        if (haveOutlines) {
            std::unique_ptr<refsT<listT<vec2<int>>>> polygons = readCellposeOutlines(binning, job.outline);
            appendCellposePolygons(*polygons, *lists[std::size_t(job.a + 1)]);
        }
        const std::int64_t a = job.a, f = first_ + a;
        onMain([&] {
            if (a == 0 && first_ != 0)
                seedCellposeFrame(seq_, first_, *lists[0]);
            linkCellposeFrames(*lists[std::size_t(a)], *lists[std::size_t(a + 1)], maxDist2);
            cellposeOutlinesToRois(seq_, f, *lists[std::size_t(a + 1)]);
            seq_.updateTimeCoursePlots();
            seq_.setCurrentFrame(f, true);
            seq_.setNeedsDisplayInRect(nullptr);
            if (progress_ && !detached_->load())
                progress_(int(100 * (a + 1) / std::max<std::int64_t>(count_, 1)));
        });
    }
    for (const Frame& job : pending)
        if (job.pid > 0) {
            kv::endProgram(job.pid);
            forget(job.pid);
        }
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::lock_guard<std::mutex> hold(lock_);
        folder_.clear();
    }
    if (stopRequested_.load() && status == 0)
        status = kStatusCancelled;
    running_.store(false);
    if (!detached_->load() && done_) {
        kv::dispatch::async([done = done_, status, detached = detached_] {
            if (!detached->load())
                done(status);
        });
    }
}
