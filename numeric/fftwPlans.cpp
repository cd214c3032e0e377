#include "numeric/fftwPlans.h"

#include <fftw3.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/dispatch.h"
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

constexpr double kMeasuringSeconds = 5.0;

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

}  // namespace

std::shared_ptr<Slot> slotFor(const std::string& key, const Maker& make, Measure measure)
{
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
    kv::dispatch::globalAsync([slot, make, wisdom] {
        void* better = nullptr;
        {
            // Other plans of the program wait for the planner meanwhile: the
            // measuring of one transform is cut off after a few seconds (FFTW
            // then keeps the fastest it has timed).
            std::lock_guard<std::mutex> planner(fftwPlannerLock());
            fftwf_set_timelimit(kMeasuringSeconds);
            better = make(FFTW_MEASURE);
            fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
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

PlanPtr planFor(const std::string& key, const Maker& make, Measure measure)
{
    std::shared_ptr<Slot> slot = slotFor(key, make, measure);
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
