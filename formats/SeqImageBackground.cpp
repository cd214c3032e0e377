#include "formats/SeqImageBackground.h"

#include <array>
#include <chrono>

#include "formats/SeqImageMovie.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/CalcMeanRec.h"
#include "image/sequence/SeqPlot.h"
#include "foundation/messageT.h"

namespace {

// Publications allowed to wait for the main thread before the worker pauses.
constexpr int kMaxQueuedPublications = 2;
// The ROI plots' message after new values are in.
constexpr std::int64_t kMsgPlotsRedraw = 31260;

void send(SeqImage& image, std::int64_t code)
{
    messageT m;
    m.code = code;
    image.broadcastToDependants(m);
}

} // namespace

// What one publication hands to the main thread: a copy of every list.
struct SeqImageBackground::Snapshot {
    std::array<std::vector<float>, CalcMeanRec::plotCount> values, background;
    std::array<bool, CalcMeanRec::plotCount> hasValues{}, hasBackground{}, rangeValid{};
    std::array<double, CalcMeanRec::plotCount> lo{}, hi{};
    std::int64_t roiCount = 0;
    std::int64_t computed = 0;
};

SeqImageBackground::ProgressBarMaker& SeqImageBackground::progressIndicatorBar()
{
    static ProgressBarMaker maker;
    return maker;
}

SeqImageBackground::SeqImageBackground(SeqImageMovie* o)
    : BioImage(kPixelU8), owner(o), publicationDone_(std::make_shared<kv::dispatch::Semaphore>(0))
{
}

SeqImageBackground::~SeqImageBackground()
{
    stopAndWait();
    alive_->store(false);
}

void* SeqImageBackground::frameData(std::int64_t f, int channel, std::int64_t sub, std::int64_t z)
{
    return owner ? owner->frameData(f, channel, sub, z) : nullptr;
}

void SeqImageBackground::stopAndWait()
{
    stopRequested = 1;
    if (doneSignal) {
        int queued = 0;
        if (ticket_ && ticket_->state.compare_exchange_strong(queued, 2)) {
            // Never started, and now it never will: nothing to wait for.
            if (ticket_->bar)
                ticket_->bar->setShown(false);
        } else {
            doneSignal->wait();
            doneSignal->signal();  // any other waiter on this run goes on too
        }
        doneSignal.reset();
    }
    ticket_.reset();
}

std::vector<std::int64_t> SeqImageBackground::subPassFrames(std::int64_t n, std::int64_t d, std::int64_t i)
{
    std::vector<std::int64_t> frames;
    int shift = 0;
    while ((std::int64_t(1) << shift) < d)
        ++shift;
    for (std::int64_t e = d == 1 ? 0 : (i * 1024) >> shift; e < n; e += 1024)
        frames.push_back(e);
    return frames;
}

void SeqImageBackground::fillGaps(const std::vector<std::uint8_t>& visited,
                                  const std::function<void(std::int64_t, std::int64_t)>& fill)
{
    const std::int64_t n = std::int64_t(visited.size());
    std::int64_t last = 0;
    for (std::int64_t j = 1; j < n; ++j) {
        if (!visited[std::size_t(j)])
            continue;
        if (last < j - 1)
            fill(last, j - 1);
        last = j;
    }
    if (last < n - 1)
        fill(last, n - 1);
}

int SeqImageBackground::calcRoiTimeCourses()
{
    if (!owner || !owner->isLoaded())
        return int(kStatusError);
    stopAndWait();
    doneSignal = std::make_shared<kv::dispatch::Semaphore>(0);
    copyParamsFrom(*owner);
    setFrameCount(owner->frameCount());
    std::shared_ptr<MovieProgressBar> bar = progressIndicatorBar() ? progressIndicatorBar()(*owner) : nullptr;
    if (bar) {
        bar->setRange(0, double(frameCount() - 1));
        bar->setShown(true);
    }
    updateTimeCoursePlots();
    // Cleared here rather than by the worker, so a stop asked for before the
    // worker begins is not lost.
    stopRequested = 0;
    computedCount = 0;
    publicationCount = 0;
    auto ticket = std::make_shared<Ticket>();
    ticket->bar = bar;
    ticket_ = ticket;
    kv::dispatch::globalAsync([this, bar, ticket] {
        int queued = 0;
        if (ticket->state.compare_exchange_strong(queued, 1))
            run(bar);
    });
    return 0;
}

void SeqImageBackground::run(std::shared_ptr<MovieProgressBar> bar)
{
    const std::int64_t n = frameCount();
    std::vector<std::uint8_t> visited(std::size_t(std::max<std::int64_t>(n, 0)), 0);
    const std::vector<std::uint8_t> marks(visited.size(), 0);
    PlotRangeTally tally;
    const std::shared_ptr<std::atomic<bool>> alive = alive_;

    auto fill = [this](std::int64_t a, std::int64_t b) {
        const std::int64_t rois = this->rois().count();
        for (int k = 0; k < CalcMeanRec::plotCount; ++k) {
            SeqPlot* p = timeCoursePlot(k);
            if (!p || !p->hasValues() || rois < 1)
                continue;
            for (int set = 0; set < (p->hasBackgroundValues() ? 2 : 1); ++set)
                for (std::int64_t c = 0; c < rois; ++c) {
                    const float v = p->storedValue(c, a, set);
                    for (std::int64_t t = a + 1; t <= b; ++t)
                        p->setStoredValue(c, t, set, v);
                }
        }
    };

    bool stop = stopRequested.load() != 0;
    for (std::int64_t d = 1; d <= 1024 && !stop; d *= 2) {
        for (std::int64_t i = 1; i < std::max<std::int64_t>(d, 2) && !stop; i += 2) {
            for (std::int64_t e : subPassFrames(n, d, i)) {
                if (visited[std::size_t(e)]++ == 0) {
                    ++computedCount;
                    CalcMeanRec rec(*this, e);
                    rec.marks = &marks;
                    rec.tally = &tally;
                    if (rec.measureRawChannels() == 0)
                        rec.computeDerivedTraces();
                }
                if (stopRequested.load()) {
                    stop = true;
                    break;
                }
            }
            if (stop)
                break;
            fillGaps(visited, fill);

            auto snap = std::make_shared<Snapshot>();
            snap->roiCount = rois().count();
            snap->computed = computedCount.load();
            for (int k = 0; k < CalcMeanRec::plotCount; ++k) {
                SeqPlot* p = timeCoursePlot(k);
                if (!p)
                    continue;
                if ((snap->hasValues[k] = p->hasValues()))
                    snap->values[k].assign(p->values.data(), p->values.data() + p->values.count());
                if ((snap->hasBackground[k] = p->hasBackgroundValues()))
                    snap->background[k].assign(p->backgroundValues.data(),
                                               p->backgroundValues.data() + p->backgroundValues.count());
                snap->rangeValid[k] = tally.any[k];
                snap->lo[k] = tally.any[k] ? tally.lo[k] : 0;
                snap->hi[k] = tally.any[k] ? tally.hi[k] : 0;
            }
            if (kv::dispatch::isMainThread()) {
                publish(*snap, bar);
                continue;
            }
            ++queuedPublications_;
            kv::dispatch::async([this, alive, snap, bar] {
                if (!alive->load())
                    return;
                publish(*snap, bar);
                --queuedPublications_;
                publicationDone_->signal();
            });
            while (queuedPublications_.load() > kMaxQueuedPublications && !stopRequested.load())
                publicationDone_->waitFor(std::chrono::milliseconds(20));
        }
    }

    if (bar) {
        if (kv::dispatch::isMainThread())
            bar->setShown(false);
        else
            kv::dispatch::async([bar] { bar->setShown(false); });
    }
    // Nothing of this object is touched after the signal: its owner may go then.
    std::shared_ptr<kv::dispatch::Semaphore> done = doneSignal;
    if (done)
        done->signal();
}

void SeqImageBackground::publish(const Snapshot& s, const std::shared_ptr<MovieProgressBar>& bar)
{
    if (!owner)
        return;
    // The ROIs changed since the run began: these values belong to others.
    if (owner->rois().count() != s.roiCount) {
        stopRequested = 1;
        return;
    }
    for (int k = 0; k < CalcMeanRec::plotCount; ++k) {
        SeqPlot* dst = owner->timeCoursePlot(k);
        if (!dst || !s.hasValues[k])
            continue;
        if (!dst->hasValues() && dst->allocateValues(s.hasBackground[k]) != 0)
            continue;
        if (std::size_t(dst->values.count()) == s.values[k].size())
            std::copy(s.values[k].begin(), s.values[k].end(), dst->values.data());
        if (s.hasBackground[k] && dst->hasBackgroundValues() &&
            std::size_t(dst->backgroundValues.count()) == s.background[k].size())
            std::copy(s.background[k].begin(), s.background[k].end(), dst->backgroundValues.data());
        dst->yDataRange[0] = s.lo[k];
        dst->yDataRange[1] = s.hi[k];
        dst->yDataRangeValid = s.rangeValid[k];
    }
    owner->timeCoursesPending = 0;
    send(*owner, msgValuesRecomputed);
    bool fitPlots = false;
    if (++publicationCount == 1 && owner->firstResultsPending) {
        fitPlots = true;
        owner->firstResultsPending = false;
    }
    // ROIs drawn or edited by hand ask the plots to fit their values once all
    // frames are measured, as after the ordinary recalculation.
    if (owner->notifyAfterTimeCourses && s.computed >= frameCount()) {
        fitPlots = true;
        owner->notifyAfterTimeCourses = 0;
    }
    if (fitPlots)
        send(*owner, msgRoisReplaced);
    send(*owner, kMsgPlotsRedraw);
    if (bar)
        bar->setValue(double(s.computed));
}
