#pragma once
// FFTW plans measured once. FFTW_MEASURE times the algorithms of a transform
// on this machine and keeps the fastest, which takes a while; FFTW_ESTIMATE
// guesses at once. A plan asked for the first time runs at once on the
// estimate while the measured plan is made in the background; every later
// request gets the measured one. The measurements (FFTW's wisdom) are kept in
// the user's cache folder, so that the next start has measured plans at once.
//
// Measuring is on once the program names the wisdom file (at start); without
// it (tests, batch tools) every plan is FFTW's estimate. A measured plan and
// an estimated one of the same transform agree to float rounding.
//
// A transform that names its problem as FFTW's wisdom tool spells it is
// measured by that tool (fftwf-wisdom) in a process of its own, so the planner
// stays free for the rest of the program meanwhile; its wisdom is then read in
// and kept. A tool that has not finished within its time limit is ended.
// Without the tool, or where its wisdom does not give the plan, the transform
// is measured here with a cut-off of a few seconds.
//
// The wisdom file is read only when it is a regular file of a few megabytes at
// most (not a pipe, a device or a link), and no file is read or written and no
// child waited for while the planner lock is held.
//
// Makers are called under fftwPlannerLock(): FFTW's planner is not
// thread-safe, while executing a finished plan on new arrays is.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The lock under which any code of the program makes or destroys FFTW plans.
std::mutex& fftwPlannerLock();

namespace fftwPlans {

// One plan (an fftwf_plan), destroyed under the planner lock when its last
// user lets go of it.
struct Plan {
    void* plan = nullptr;
    bool measured = false;
    Plan(void* p, bool m) : plan(p), measured(m) {}
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    ~Plan();
};
using PlanPtr = std::shared_ptr<const Plan>;

// Makes the plan with the planner flags given (FFTW_ESTIMATE, FFTW_MEASURE,
// with FFTW_WISDOM_ONLY) on arrays of its own of the sizes and alignment of
// those it will run on (measuring overwrites them); answers the fftwf_plan or
// null. Kept for the background measurement, so it owns what it needs.
using Maker = std::function<void*(unsigned flags)>;

// A transform's place in the cache: its current plan, the estimate until the
// measured plan is there.
class Slot {
public:
    PlanPtr current() const { return plan_.load(); }

private:
    friend struct Cache;
    std::atomic<PlanPtr> plan_;
};

// Whether a transform may change to the measured plan: not where results must
// repeat bit for bit from run to run (a measured plan rounds differently).
enum class Measure { yes, no };

// Makes FFTW's threads ready once per process (plans then run on one thread
// unless their maker asks for more). Every plan of the cache calls it first:
// wisdom written by a planner with threads is read only by one with threads.
void setupThreads();

// The transform in the wisdom tool's words: name as "rof64x512x512" (real,
// out of place, forward, dimensions slowest first) and the threads the maker
// plans with. Empty: measured here.
struct Problem {
    std::string name;
    int threads = 1;
};

// The slot of the transform named key (the key says every size, stride,
// direction and flag the maker plans with); null when no plan can be made.
std::shared_ptr<Slot> slotFor(const std::string& key, const Maker& make, Measure measure = Measure::yes,
                              const Problem& problem = {});
// The current plan of that transform; null when none can be made.
PlanPtr planFor(const std::string& key, const Maker& make, Measure measure = Measure::yes,
                const Problem& problem = {});
// A plan as a line: "measured" or "estimated" and a digest of FFTW's printed
// plan, so that runs can tell whether they ran the same algorithm.
std::string describe(const PlanPtr& plan);

// Turns measuring on: the wisdom of path is read at the first plan (a missing
// file is no error) and new measurements are saved there (through a
// temporary file). Cheap: FFTW itself is loaded at its first use.
void useWisdomFile(const std::string& path);
// "<user cache folder>/fftw-wisdom"; empty when the folder cannot be had.
std::string defaultWisdomPath();
// Returns when the measurements asked for so far are done.
void waitForMeasurements();
// The longest the wisdom tool may measure one transform, in seconds (two
// minutes until set); a tool still running then is ended and the transform
// measured here.
void setToolTimeLimit(double seconds);
// For the program's quit: ends the wisdom tools still measuring, measures
// nothing more, and returns once the measurements under way have ended, the
// wisdom of those that finished saved to the file.
void endMeasurements();
// Forgets every plan and the wisdom read or measured, and turns measuring off
// again: the state of a fresh start.
void reset();

}  // namespace fftwPlans
