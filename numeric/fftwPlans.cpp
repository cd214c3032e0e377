#include "numeric/fftwPlans.h"

#include <fftw3.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/dispatch.h"
#include "platform/programLauncher.h"
#include "platform/tempFolder.h"

std::mutex& fftwPlannerLock()
{
    // Never destroyed: plans destroyed at exit still take it.
    static std::mutex& lock = *new std::mutex;
    return lock;
}

namespace fftwPlans {

Plan::~Plan()
{
    if (plan) {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
    }
}

struct Cache {
    std::mutex lock;
    std::condition_variable idle;
    std::map<std::string, std::shared_ptr<Slot>> slots;
    std::string wisdomPath;  // empty: measuring is off
    bool imported = false;   // the file's wisdom was read
    int measuring = 0;       // background measurements under way
    static void set(Slot& s, PlanPtr p) { s.plan_.store(std::move(p)); }
};

namespace {

constexpr double kMeasuringSeconds = 5.0;  // measuring here, without the tool

// One transform measured by the tool at a time: each measures on every core.
std::mutex& toolLock()
{
    static std::mutex& lock = *new std::mutex;
    return lock;
}

Cache& cache()
{
    static Cache& c = *new Cache;  // never destroyed: measurements may end during exit
    return c;
}

// Writes FFTW's wisdom to path through a temporary file beside it. Called
// with the planner lock held.
void saveWisdom(const std::string& path)
{
    char* text = fftwf_export_wisdom_to_string();
    if (!text)
        return;
    const std::string temp = path + ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        const std::string data(text);
        std::size_t done = 0;
        while (ok && done < data.size()) {
            const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
            ok = w > 0;
            done += ok ? std::size_t(w) : 0;
        }
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
    }
    if (ok)
        ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(temp.c_str());
    fftwf_free(text);
}

// Measures the problem to the end with FFTW's wisdom tool, in a process of its
// own (the planner lock is not held meanwhile), reads its wisdom in and makes
// the plan from it; null when the tool is missing, fails, or its wisdom does
// not give this plan.
void* measuredByTool(const Problem& problem, const Maker& make)
{
    static const std::optional<std::string> tool = kv::findProgram("fftwf-wisdom");
    if (problem.name.empty() || !tool)
        return nullptr;
    std::string path;
    const int fd = kv::createUniqueTemporaryFile("fftw wisdom", ".txt", &path);
    if (fd < 0)
        return nullptr;
    ::close(fd);
    const std::string log = path + ".log";
    int exitStatus = -1;
    {
        std::lock_guard<std::mutex> one(toolLock());
        // -m: the planner's FFTW_MEASURE, as the program asks; -n: no system
        // wisdom, so that what it writes is its own measurement.
        kv::runProgram(*tool, {"-m", "-n", "-T", std::to_string(std::max(problem.threads, 1)), "-o", path, problem.name},
                       log, &exitStatus, nullptr);
    }
    void* plan = nullptr;
    if (exitStatus == 0) {
        std::lock_guard<std::mutex> planner(fftwPlannerLock());
        if (fftwf_import_wisdom_from_filename(path.c_str()))
            plan = make(FFTW_MEASURE | FFTW_WISDOM_ONLY);
    }
    std::remove(path.c_str());
    std::remove(log.c_str());
    return plan;
}

}  // namespace

std::string describe(const PlanPtr& p)
{
    if (!p || !p->plan)
        return "no plan";
    std::string text;
    {
        std::lock_guard<std::mutex> planner(fftwPlannerLock());
        if (char* printed = fftwf_sprint_plan(static_cast<fftwf_plan>(p->plan))) {
            text = printed;
            std::free(printed);
        }
    }
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a of the printed plan
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(h));
    return std::string(p->measured ? "measured " : "estimated ") + digest;
}

void setupThreads()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_init_threads();
        fftwf_plan_with_nthreads(1);
    });
}

std::shared_ptr<Slot> slotFor(const std::string& key, const Maker& make, Measure measure, const Problem& problem)
{
    // Wisdom made by a planner with threads reads only into one with threads,
    // and the planner takes them only when they are ready before it is made.
    setupThreads();
    Cache& c = cache();
    std::string wisdom;
    bool import = false;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (auto it = c.slots.find(key); it != c.slots.end())
            return it->second;
        wisdom = measure == Measure::yes ? c.wisdomPath : std::string();
        import = !wisdom.empty() && !c.imported;
        c.imported = c.imported || import;
    }
    // Measured at once where the wisdom has the transform, else estimated.
    void* made = nullptr;
    bool measured = false;
    {
        std::lock_guard<std::mutex> planner(fftwPlannerLock());
        // The file is read at the first plan, so that FFTW is not loaded at start.
        if (import)
            fftwf_import_wisdom_from_filename(wisdom.c_str());  // a missing or damaged file adds nothing
        if (!wisdom.empty())
            measured = (made = make(FFTW_MEASURE | FFTW_WISDOM_ONLY)) != nullptr;
        if (!made)
            made = make(FFTW_ESTIMATE);
    }
    if (!made)
        return nullptr;
    auto slot = std::make_shared<Slot>();
    Cache::set(*slot, std::make_shared<const Plan>(made, measured));
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (c.slots.size() >= 64 && !c.slots.count(key))
            c.slots.clear();  // plans still in use stay with their users
        auto [it, inserted] = c.slots.try_emplace(key, slot);
        if (!inserted)
            return it->second;  // another thread made it meanwhile; ours goes
        if (measured || wisdom.empty())
            return slot;
        ++c.measuring;
    }
    kv::dispatch::globalAsync([slot, make, wisdom, problem] {
        void* better = measuredByTool(problem, make);
        {
            std::lock_guard<std::mutex> planner(fftwPlannerLock());
            if (!better) {
                // Other plans of the program wait for the planner meanwhile: the
                // measuring of one transform here is cut off after a few seconds
                // (FFTW then keeps the fastest it has timed).
                fftwf_set_timelimit(kMeasuringSeconds);
                better = make(FFTW_MEASURE);
                fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
            }
            if (better)
                saveWisdom(wisdom);
        }
        if (better)
            Cache::set(*slot, std::make_shared<const Plan>(better, true));
        Cache& c = cache();
        std::lock_guard<std::mutex> hold(c.lock);
        --c.measuring;
        c.idle.notify_all();
    });
    return slot;
}

PlanPtr planFor(const std::string& key, const Maker& make, Measure measure, const Problem& problem)
{
    std::shared_ptr<Slot> slot = slotFor(key, make, measure, problem);
    return slot ? slot->current() : nullptr;
}

void useWisdomFile(const std::string& path)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.imported = c.imported && c.wisdomPath == path;
    c.wisdomPath = path;
}

std::string defaultWisdomPath()
{
    const std::string folder = kv::userCacheFolder();
    return folder.empty() ? std::string() : folder + "/fftw-wisdom";
}

void waitForMeasurements()
{
    Cache& c = cache();
    std::unique_lock<std::mutex> hold(c.lock);
    c.idle.wait(hold, [&] { return c.measuring == 0; });
}

void reset()
{
    setupThreads();  // before FFTW's planner exists: it takes the threads only when made
    waitForMeasurements();
    std::map<std::string, std::shared_ptr<Slot>> gone;  // plans destroyed after the lock is released
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    gone.swap(c.slots);
    c.wisdomPath.clear();
    c.imported = false;
    std::lock_guard<std::mutex> planner(fftwPlannerLock());
    fftwf_forget_wisdom();
}

}  // namespace fftwPlans
