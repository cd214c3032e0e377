#include "numeric/fftwPlans.h"

#include <fftw3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/dispatch.h"
#include "platform/fileIO.h"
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

// The longest the wisdom tool measures one transform (a real measurement takes
// some seconds, a large volume on few cores a minute or more).
constexpr double kToolSeconds = 120;

struct Cache {
    std::mutex lock;
    std::condition_variable idle;     // measuring fell to 0
    std::condition_variable quit;     // ending set
    std::map<std::string, std::shared_ptr<Slot>> slots;
    std::string wisdomPath;  // empty: measuring is off
    bool imported = false;   // the file's wisdom was read
    int measuring = 0;       // background measurements under way
    std::atomic<bool> ending{false};  // the program quits: no more measuring (set under lock)
    double toolSeconds = kToolSeconds;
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

// The wisdom file is read by one thread at a time, before the planner lock is
// taken: the others wait for it here rather than plan without its wisdom.
std::mutex& importLock()
{
    static std::mutex& lock = *new std::mutex;
    return lock;
}

// A wisdom file holds some kilobytes for each transform measured.
constexpr std::int64_t kMaxWisdomBytes = 4 << 20;

// The text of a wisdom file: only a regular file of bounded size, opened without
// waiting (a named pipe or a device in its place would block the reader or
// never end) and not through a link. Empty when it cannot be had.
std::string wisdomText(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (kv::readWholeFile(path, bytes, kMaxWisdomBytes, O_NOFOLLOW) != 0)
        return {};
    return std::string(bytes.begin(), bytes.end());
}

// Reads the text into FFTW's wisdom; false when it holds none FFTW takes.
bool importWisdom(const std::string& text)
{
    if (text.empty())
        return false;
    std::lock_guard<std::mutex> planner(fftwPlannerLock());
    return fftwf_import_wisdom_from_string(text.c_str()) != 0;
}

Cache& cache()
{
    static Cache& c = *new Cache;  // never destroyed: measurements may end during exit
    return c;
}

bool ending() { return cache().ending.load(); }

// Reads the wisdom file once for the path measuring uses, before any plan is
// looked up in the wisdom.
void importWisdomFileOnce(const std::string& path)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> one(importLock());
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (c.imported || c.wisdomPath != path)
            return;
    }
    importWisdom(wisdomText(path));  // a missing or damaged file adds nothing
    std::lock_guard<std::mutex> hold(c.lock);
    c.imported = c.imported || c.wisdomPath == path;
}

// Writes FFTW's wisdom to path through a temporary file beside it: the text is
// taken under the planner lock, the file written after it is released. One save
// at a time, so that an earlier text never replaces a later one.
void saveWisdom(const std::string& path)
{
    static std::mutex& saving = *new std::mutex;
    std::lock_guard<std::mutex> one(saving);
    std::string data;
    {
        std::lock_guard<std::mutex> planner(fftwPlannerLock());
        char* text = fftwf_export_wisdom_to_string();
        if (!text)
            return;
        data = text;
        fftwf_free(text);
    }
    kv::writeFileAtomically(path, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Runs the wisdom tool to its end, or ends it once it has measured for the
// time limit or when the program quits. Its exit status, or none when it was
// ended or could not be started.
std::optional<int> runTool(const std::string& tool, const std::vector<std::string>& args, const std::string& log)
{
    long pid = 0;
    if (kv::spawnProgram(tool, args, log, &pid, nullptr) != 0)
        return std::nullopt;
    Cache& c = cache();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (const std::optional<int> status = kv::waitProgram(pid, false))
            return status;
        std::unique_lock<std::mutex> hold(c.lock);
        const auto limit = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(c.toolSeconds));
        if (c.ending || std::chrono::steady_clock::now() >= limit)
            break;
        // The child's end is looked for every few tens of milliseconds; a quit wakes at once.
        c.quit.wait_for(hold, std::chrono::milliseconds(25), [&] { return c.ending.load(); });
    }
    kv::endProgram(pid);
    return std::nullopt;
}

// Measures the problem to the end with FFTW's wisdom tool, in a process of its
// own (the planner lock is not held meanwhile), reads its wisdom in and makes
// the plan from it; null when the tool is missing, fails, is ended, or its
// wisdom does not give this plan.
void* measuredByTool(const Problem& problem, const Maker& make)
{
    if (problem.name.empty())
        return nullptr;
    const std::optional<std::string> tool = kv::findProgram("fftwf-wisdom");
    if (!tool)
        return nullptr;
    std::string path;
    const int fd = kv::createUniqueTemporaryFile("fftw wisdom", ".txt", &path);
    if (fd < 0)
        return nullptr;
    ::close(fd);
    const std::string log = path + ".log";
    std::optional<int> exitStatus;
    {
        std::lock_guard<std::mutex> one(toolLock());
        // -m: the planner's FFTW_MEASURE, as the program asks; -n: no system
        // wisdom, so that what it writes is its own measurement.
        if (!ending())
            exitStatus = runTool(
                *tool, {"-m", "-n", "-T", std::to_string(std::max(problem.threads, 1)), "-o", path, problem.name},
                log);
    }
    void* plan = nullptr;
    if (exitStatus == 0 && importWisdom(wisdomText(path))) {
        std::lock_guard<std::mutex> planner(fftwPlannerLock());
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
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (auto it = c.slots.find(key); it != c.slots.end())
            return it->second;
        wisdom = measure == Measure::yes ? c.wisdomPath : std::string();
    }
    // The file is read at the first plan, so that FFTW is not loaded at start.
    if (!wisdom.empty())
        importWisdomFileOnce(wisdom);
    // Measured at once where the wisdom has the transform, else estimated.
    void* made = nullptr;
    bool measured = false;
    {
        std::lock_guard<std::mutex> planner(fftwPlannerLock());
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
        if (measured || wisdom.empty() || c.ending)
            return slot;
        ++c.measuring;
    }
    kv::dispatch::globalAsync([slot, make, wisdom, problem] {
        void* better = measuredByTool(problem, make);
        if (!better) {
            std::lock_guard<std::mutex> planner(fftwPlannerLock());
            // Other plans of the program wait for the planner meanwhile: the
            // measuring of one transform here is cut off after a few seconds
            // (FFTW then keeps the fastest it has timed). Not when quitting.
            if (!ending()) {
                fftwf_set_timelimit(kMeasuringSeconds);
                better = make(FFTW_MEASURE);
                fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
            }
        }
        if (better) {
            saveWisdom(wisdom);
            Cache::set(*slot, std::make_shared<const Plan>(better, true));
        }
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

void setToolTimeLimit(double seconds)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.toolSeconds = seconds;
}

void endMeasurements()
{
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        c.ending = true;
    }
    c.quit.notify_all();
    waitForMeasurements();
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
    c.ending = false;
    c.toolSeconds = kToolSeconds;
    std::lock_guard<std::mutex> planner(fftwPlannerLock());
    fftwf_forget_wisdom();
}

}  // namespace fftwPlans
