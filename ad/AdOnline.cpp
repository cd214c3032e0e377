/*
 * Runs live acquisition for a record window: input slots are packed into the record's channels,
 * rows are allocated, a sweep is armed and started, and the idle timer draws, analyses, finishes
 * and saves it. The board fills the rows while the window reads the count of points acquired so
 * far, so the board is stopped before rows move or go away. Button handlers mostly set flags such
 * as singleSweepPending or autoTrigger, and idle acts on them at its next tick. Settings pass
 * between the window and a saved header and record at the end.
 */
#include "ad/AdOnline.h"

#include "ad/AdDialogCorrelation.h"
#include "foundation/timeBase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ad/AdDialogPlus.h"
#include "ad/AdFftWindows.h"
#include "ad/AdPeakDialog.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/EventDetectAD.h"
#include "devices/DeviceClock.h"
#include "devices/SimulatedAdBoard.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"

namespace {

kv::host::DialogHost* dh() { return kv::host::dialogHost(); }

// The local time as hours, minutes and seconds.
std::string clockText()
{
    return localClockText();
}

// The integer part of the mean of samples from .. to (inclusive).
int meanOf(const std::int16_t* s, std::int64_t from, std::int64_t to)
{
    // The sum is a double, so long ranges do not overflow. The range must hold at least one
    // sample, since its length is the divisor. Truncation goes toward zero: a mean of -2.7 gives
    // -2, and 2.7 gives 2.
    double sum = 0;
    for (std::int64_t i = from; i <= to; ++i)
        sum += s[i];
    return int(std::trunc(sum / double(to - from + 1)));
}

std::string levelText(const AdConv::Channel& ch, double counts)
{
    // Counts become a physical value by taking off the offset and then scaling: 1500 counts with
    // offset 500 and scale 0.1 read as 100.0. The unit field may fill its five bytes without a
    // terminator, hence the bounded length.
    char b[64];
    std::snprintf(b, sizeof b, "%.1f %s", (std::int16_t(counts) - ch.offset) * ch.scale,
                  std::string(ch.unit, strnlen(ch.unit, 5)).c_str());
    return b;
}

}  // namespace

AdOnline*& AdOnline::shared()
{
    // The pointer does not own the window. The destructor clears it when it still points at the
    // window being destroyed, so callers must expect null.
    static AdOnline* w = nullptr;
    return w;
}

std::function<windowControllerT*()>& AdOnline::makeOnlineController()
{
    // An empty hook is a valid state: openOnlineWindow then loads its window with a null
    // controller argument.
    static std::function<windowControllerT*()> f;
    return f;
}

std::function<std::optional<double>(const std::string&)>& AdOnline::formulaEvaluator()
{
    // While this hook is empty, repeatInterval reads the interval text as a plain number instead.
    static std::function<std::optional<double>(const std::string&)> f;
    return f;
}

std::function<std::unique_ptr<AdOnlineStimulus>(AdOnlineStimulusOwner&)>& AdOnline::makeStimulator()
{
    // The constructor looks at this hook once, so it has to be set before the window is made; a
    // window built earlier stays without a stimulator.
    static std::function<std::unique_ptr<AdOnlineStimulus>(AdOnlineStimulusOwner&)> f;
    return f;
}

// A board of its own is built only when no source is passed in, and source_ then points into it.
// Members are initialised in the order of their declaration, so the class has to declare
// ownBoard_, source_ and clock_ ahead of sweep_, which takes the source and clock at once.
AdOnline::AdOnline(AdSampleSource* source, DeviceClock* clock)
    : ownBoard_(source ? nullptr : std::make_unique<SimulatedAdBoard>(SimulatedAdBoard::paced, clock)),
      source_(source ? source : ownBoard_.get()),
      clock_(clock ? clock : &deviceClock()),
      sweep_(*this, *source_, clock_)
{
    boardType = 7;
    if (ownBoard_) {
        // A signal a scientist recognises on every input: noisy events on a baseline.
        for (int i = 0; i < maxChannelCount; ++i) {
            // The inputs differ in offset, period and seed so that their traces can be told apart:
            // input 0 lies at -2000 with 0.02 s, input 3 at -200 with 0.05 s. Even inputs carry
            // events and odd ones a sine.
            AdSignalGenerator g;
            g.kind = i % 2 == 0 ? AdSignalGenerator::events : AdSignalGenerator::sine;
            g.offset = -2000 + 600 * i;
            g.amplitude = 3000;
            g.periodSec = 0.02 + 0.01 * i;
            g.seed = std::uint64_t(i + 1);
            ownBoard_->inputs.push_back(g);
        }
    }
    // The display range starts at -32767 and spans 65534, so its top is +32767 and zero lies in
    // the middle.
    for (InputSlot& s : slots) {
        s.unit = AdUnitRecord{};
        s.unit.displayMode = 1;
        s.unit.displayBottom = -32767;
        s.unit.displaySpan = 65534;
    }
    sweep_.adStartSec = sweep_.requestSec = now();
    repeatStartSec = now();
    for (Channel& ch : channels)
        adUnitSetDefaults(ch);
    // A millisecond is 100000 ticks, as the handler of control 2002 converts it, so 10000 ticks
    // are 0.1 ms per sample.
    setSamplingIntervalTicks(*this, 10000);
    if (isValidPointCount(1000)) {
        // A duration can round to a neighbouring point count, so three are tried until one gives
        // exactly 1000 points. With an interval of 0.1 ms they are 0.1 s, 0.10005 s and 0.0999 s.
        const double T = samplingInterval();
        for (double d : {1000 * T, 1000 * T + T / 2, 1000 * T - T})
            if (setDuration(d) == 0 && points == 1000)
                break;
        setPointCount(1000);
        shownFrom = 0;
        shownTo = duration;
    }
    setChannelCount(1);
    shownFrom = 0;
    shownTo = duration;
    (void)assignAutoFileName();  // without a free name the first save asks again
    intervalFormula = "0.1";
    slotsToRecord();
    // The callback holds this window's address; that is sound because sweep_ is a member and ends
    // with the window.
    sweep_.drawNewPoints = [this] { drawNewPoints(); };
    // The stimulator comes last because its factory receives this window as owner, and by now the
    // channels, interval and duration are set.
    if (makeStimulator())
        stimulator_ = makeStimulator()(*this);
}

AdOnline::~AdOnline()
{
    if (shared() == this)
        shared() = nullptr;
    // The board has to be quiet before the members go, since it may still be writing into the
    // rows. The stimulator is dropped explicitly while its owner's members still exist.
    source_->stop();
    if (idlingEventTimerNS)
        idlingEventTimerNS->cancel();
    stimulator_.reset();
}

double AdOnline::now() const { return clock_->now(); }

// ---------------------------------------------------------------- inputs

void AdOnline::slotsToRecord()
{
    // Packs the selected and available slots into consecutive channels, in slot order: slots 0, 3
    // and 8 become channels 0, 1 and 2. slotsFromRecord walks the slots by the same rule, which is
    // what lets a channel find its slot again.
    int n = 0;
    for (InputSlot& s : slots) {
        if (!s.selected || !s.available || n >= maxChannelCount)
            continue;
        // The cast limits the assignment to the unit part of the channel; the other fields of
        // Channel keep their values.
        static_cast<AdUnitRecord&>(channels[n]) = s.unit;
        ++n;
    }
    // A record needs at least one channel, so an empty selection falls back to slot 0.
    if (n == 0) {
        slots[0].selected = true;
        static_cast<AdUnitRecord&>(channels[0]) = slots[0].unit;
    }
    // The enabled flags are read before setChannelCount and written back after it, so that
    // changing the count does not change which traces are shown.
    const bool keepShown[maxChannelCount] = {channels[0].enabled, channels[1].enabled, channels[2].enabled,
                                             channels[3].enabled, channels[4].enabled, channels[5].enabled,
                                             channels[6].enabled, channels[7].enabled};
    setChannelCount(std::max(n, 1));
    for (int c = 0; c < channelCount; ++c)
        channels[c].enabled = keepShown[c];
    traceImageStale = true;
}

void AdOnline::slotsFromRecord()
{
    // The reverse of slotsToRecord: units edited in the channels go back to their slots. It must
    // run while the selection is still the one the channels were packed from, otherwise units land
    // in the wrong slots.
    int n = 0;
    for (InputSlot& s : slots) {
        if (!s.selected || !s.available)
            continue;
        // More selected slots than channels means the record does not carry them, so the surplus
        // slots lose their selection.
        if (n >= channelCount) {
            s.selected = false;
            continue;
        }
        // Only the unit part of the channel is kept; the assignment slices off the rest.
        s.unit = channels[n];
        ++n;
    }
}

int AdOnline::selectedInputCount() const
{
    int n = 0;
    for (const InputSlot& s : slots)
        n += s.selected && s.available;
    return n;
}

std::string AdOnline::inputMenuTitle() const
{
    const int n = selectedInputCount();
    // The plural starts at two: "1 input", "3 inputs".
    return stringf("%d input%s", n, n > 1 ? "s" : "");
}

void AdOnline::chooseInput(long itemTag)
{
    // Menu tags count from 1, so tag 3 is slot 2. Tags 100 and 101 stand for slots 8 and 9. Other
    // values that fall outside the slots are ignored by the next check.
    const int slot = itemTag == 100 ? 8 : itemTag == 101 ? 9 : int(itemTag) - 1;
    if (slot < 0 || slot >= slotCount)
        return;
    // The last remaining input cannot be switched off.
    if (channelCount == 1 && slots[slot].selected)
        return;
    // The order matters. Units go back to the slots before the selection changes: with slots 0 and
    // 2 selected, switching slot 1 on first would hand it channel 1's unit, which belongs to slot
    // 2. The rows are allocated last, when the new channel count is known.
    stopIfAcquiring();
    slotsFromRecord();
    slots[slot].selected = !slots[slot].selected;
    slotsToRecord();
    allocateRecord();
    kv::dispatch::sync([this] { updateWindowControls(true); });
}

// ---------------------------------------------------------------- the record

int AdOnline::allocateData()
{
    // The board may be writing into the rows about to move.
    source_->stop();
    return AdDialog::allocateData();
}

int AdOnline::allocateRecord()
{
    // Outputs are generated again after each successful allocation, because the record's interval,
    // length or channels may have changed. A failed allocation returns its own status and leaves
    // the stimulus alone.
    const int st = allocateData();
    if (st == 0 && stimulator_ && stimulator_->isStimOn())
        return stimulator_->generate(-1);
    return st;
}

void AdOnline::releaseData()
{
    // The board stops first, then the count of readable points drops to zero, and only then are
    // the rows cleared. In this order a reader that goes by the count does not reach for rows that
    // are gone.
    source_->stop();
    sweep_.waitingForStart = false;
    sweep_.acquiring = false;
    sweep_.buffer.readDataPoints.store(0, std::memory_order_release);
    sweep_.buffer.rows.clear();
    AdDialog::releaseData();
    header_overwritable = false;
}

int AdOnline::stopIfAcquiring()
{
    // The acquiring flag is also set while a sweep waits for its start, so an armed sweep is ended
    // here too. The result is 0 even when finishSweep reports an overflow, which it has already
    // shown to the user.
    if (sweep_.acquiring)
        finishSweep(true);
    return 0;
}

void AdOnline::channelDisplayChanged(int channel, double x)
{
    AdDialog::channelDisplayChanged(channel, x);
    // The position is noted only while trace following is on. followTracePositions switches the
    // flag off during its own moves, so they pass through here without replacing the stored
    // position.
    if (hasNoData() || !keepTracePosition || channel < 0 || channel >= channelCount || points <= 20)
        return;
    const Channel& ch = channels[channel];
    // The span is the divisor below, so a zero span is turned away.
    if (ch.displayMode != 1 || ch.displaySpan == 0)
        return;
    const std::int16_t* s = channelSamples(channel);
    if (!s)
        return;
    double sum = 0;
    for (int i = 5; i <= 14; ++i)
        sum += s[i];
    // The position is a fraction of the display range, from 0 at the bottom to 1 at the top. A
    // mean of 0 with bottom -32767 and span 65534 is stored as 0.5.
    tracePositions[channel] = float((sum / 10 - ch.displayBottom) / double(ch.displaySpan));
}

int AdOnline::saveToDataFile(int mode)
{
    // Only mode 2 takes the path below; other modes are left to the record window's own saving.
    if (mode != 2)
        return AdDialog::saveToDataFile(mode);
    // A running sweep is ended first, so that the points counted next are final. A record without
    // points counts as success and creates no file.
    if (sweep_.acquiring)
        finishSweep(true);
    if (pointsAcquired() == 0)
        return 0;
    // Without a name of its own yet (none was free when the window opened), the
    // record takes today's first free automatic name, or is refused.
    if (datafile.name().empty())
        if (int st = assignAutoFileName())
            return st;
    // The record gets its new id before the file is created and written. Either failure returns
    // before the log line, so the log names only sweeps that were saved.
    makeNextDataId();
    if (int st = datafile.create('keLv', 'kvAd'))
        return st;
    const int st = AdDialog::saveToDataFile(2);
    if (st != 0)
        return st;
    setCommentf("");
    // A space keeps the clock apart from the note, which begins with the data id.
    kv::log::printf(false, "\n[%s ad save '%s' (%s)]", (clockText() + " " + noteText()).c_str(), datafile.name().c_str(),
                    std::string(data_id, strnlen(data_id, 10)).c_str());
    return 0;
}

// ---------------------------------------------------------------- the sweep cycle

int AdOnline::startSweep(bool fullRedraw, std::int64_t* elapsedUs, bool startNowFlag)
{
    // Sweeps do not nest: one that is armed or running has to go through finishSweep first.
    if (sweep_.waitingForStart || sweep_.acquiring)
        return kStatusError;
    const auto t0 = std::chrono::steady_clock::now();
    if (onlineEventDetect) {
        // A fresh scan of the detector's channel for this sweep.
        EventDetectAD* d = eventDetector(true);
        // The detector keeps its own channel number, which can lie beyond the channels after
        // inputs were switched off. The sweep is then refused before anything has been cleared.
        if (!d || d->channel >= channelCount)
            return kStatusError;
        d->resetScanAll();
        d->hasResult = false;
        detectionProgress = 0;
    }
    if (hasNoData())
        return kStatusError;
    // The marks of the last sweep do not belong to this one.
    const std::string before(comment, strnlen(comment, commentLength));
    removeCommentMarks();
    // The comment is set again only if removing the marks changed its text.
    if (std::string_view(comment, strnlen(comment, commentLength)) != before)
        setCommentf(std::string(comment, strnlen(comment, commentLength)));
    // Filter caches and spectrum segments were computed from the previous samples, and the rows
    // are about to be overwritten. They are dropped for the maximum number of channels, not just
    // those in use.
    for (int c = 0; c < maxChannelCount; ++c)
        dropFilterCache(c);
    // A correlation shown with its fit tab starts over with the sweep.
    if (correlation->isFitTabShown())
        correlation->computeCorrelations();
    for (int c = 0; c < maxChannelCount; ++c) {
        fft.chan[c].segments.clear();
        fft.chan[c].flag = false;
    }
    header_overwritable = false;
    // With the count at zero, drawNewPoints starts from the left edge.
    drawnPoints = 0;
    // Outputs that change from sweep to sweep are built again for this one.
    if (stimulator_ && stimulator_->isStimOn() && stimulator_->regeneratesEachSweep(divider))
        if (int st = stimulator_->generate(-1))
            return st;
    if (int st = sweep_.startSweep(false))
        return st;
    setLoaded(true);
    header_overwritable = false;
    // A scrolling window goes back to the start of the sweep: 60 s with a scroll width of 10 s
    // shows 0 to 10 s. A sweep shorter than the width is shown whole.
    if (scrollDisplay && scrollWindowOn) {
        AdDialog::setTimeRange(0, std::min(duration, scrollWidth));
        refreshTimeControls();
    }
    if (fullRedraw) {
        windowImage(false);
        if (kv::host::View* v = mainSweepView())
            v->setNeedsDisplay(nullptr);
    }
    enableSweepControls(true);
    // The time covers preparing and arming, but not startNow, which comes afterwards.
    if (elapsedUs)
        *elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    if (startNowFlag)
        startNow();
    return 0;
}

int AdOnline::startNow()
{
    // Acts only on an armed sweep, for which both flags are set. Calling it again once the sweep
    // runs, or with none armed, does nothing and returns 0.
    if (!sweep_.waitingForStart || !sweep_.acquiring)
        return 0;
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const double secs = std::chrono::duration<double>(wall).count();
    // The start time is split into whole seconds and a fraction in units of 1/65535: a fraction of
    // 0.25 is stored as 16383. It is stamped right before the board is told to start.
    exp_time = std::int32_t(std::floor(secs));
    exp_time_subsec = std::uint16_t((secs - std::floor(secs)) * 65535);
    header_overwritable = false;
    return sweep_.startNow();
}

int AdOnline::finishSweep(bool refreshControlsFlag)
{
    // The flag is read and cleared at the start because the outcome is needed at the very end,
    // while the next sweep must begin without it.
    const bool overflow = sweep_.buffer.overflow.load(std::memory_order_acquire);
    // The board stops and the whole sweep counts as read; the alert waits below.
    sweep_.buffer.overflow.store(false, std::memory_order_release);
    sweep_.finishSweep();
    for (int c = 0; c < channelCount; ++c)
        adChannelMinMax(channels[c]);
    bool rangeChanged = false;
    const double t = pointsAcquired() * samplingInterval();
    if (scrollDisplay) {
        // A scrolled window ends at the last point: with 25 s acquired, a width of 10 s and a
        // shown end of 20 s, it moves to 15 to 25 s. Without scrolling, a sweep stopped early is
        // cropped instead: 25 s of 60 s shows 0 to 25 s. The maximum keeps the end from falling
        // before the start.
        if (scrollWindowOn && duration > 1) {
            if (t > shownTo) {
                AdDialog::setTimeRange(t - scrollWidth, t);
                rangeChanged = true;
            }
        } else if (t < shownTo) {
            AdConv::setTimeRange(shownFrom, std::max(t, shownFrom));
            rangeChanged = true;
        }
    }
    // The last stretch is scanned with the finalize flag, before the image is drawn.
    if (onlineEventDetect)
        detectNewPoints(true);
    const bool moved = followTracePositions();
    // A redraw is needed when the range or a trace moved, or when points are left undrawn, as
    // drawNewPoints holds some back and short repeated sweeps are not drawn while they arrive.
    if (moved || rangeChanged || drawnPoints < points) {
        windowImage(false);
        if (kv::host::View* v = mainSweepView())
            v->setNeedsDisplay(nullptr);
    }
    if (rangeChanged)
        refreshTimeControls();
    if (refreshControlsFlag)
        enableSweepControls(false);
    // The alert waits until the record, image and controls agree with each other. An overflowed
    // sweep returns before the correlation is refreshed.
    if (overflow) {
        showAlert(kAlertStyleWarning, "Buffer overflow!");
        return kStatusError;
    }
    if (correlation->isFitTabShown()) {
        // A bleach-corrected correlation needs the whole sweep at once.
        if (correlation->bleachOn)
            correlation->recompute();
        correlation->refreshDisplay();
    }
    return 0;
}

bool AdOnline::followTracePositions()
{
    // The means below read samples 10 to 19, so short records are left alone.
    if (!keepTracePosition || hasNoData() || points <= 20 || channelCount < 1)
        return false;
    bool moved = false;
    for (int c = 0; c < channelCount; ++c) {
        Channel& ch = channels[c];
        if (!ch.enabled || ch.displayMode != 1)
            continue;
        const std::int16_t* s = channelSamples(c);
        if (!s)
            continue;
        // The distance in counts between where the trace is and where it should be. With bottom
        // -1000, span 2000 and position 0.5 the trace belongs at 0; a mean of 120 moves the bottom
        // to -880. The samples are untouched, only the display range moves.
        const int d = meanOf(s, 10, 19) - int(std::trunc(double(ch.displaySpan) * tracePositions[c] + ch.displayBottom));
        if (d == 0)
            continue;
        // While the flag is off, channelDisplayChanged returns before storing a position, so this
        // move cannot overwrite the target it is aiming for.
        keepTracePosition = false;
        adUnitSetValueAndApply(ch, ch.displayBottom + d, 0);
        keepTracePosition = true;
        moved = true;
    }
    if (moved)
        for (long tag : {6L, 8L, 7L, 9L})
            refreshItemText(tag);
    return moved;
}

void AdOnline::runSweep()
{
    // Blocks the caller until the sweep is complete, without the idle timer. It does not call
    // afterSweep, so callers that want the sweep averaged, collected or placed in a layout do that
    // themselves.
    if (startSweep(true, nullptr, true) != 0)
        return;
    while (sweep_.waitingForStart)
        drawNewPoints();
    // The board delivers the sweep; it is drawn as it arrives.
    while (!sweep_.sweepArrived()) {
        drawNewPoints();
        // The wait uses the window's own clock, the same one the sweep was given, so it follows a
        // clock passed in by the caller.
        clock_->sleepFor(0.001);
    }
    finishSweep(true);
}

int AdOnline::drawNewPoints()
{
    if (hasNoData() || sweepBitmap.empty())
        return kStatusError;
    // The new points go into the bitmap through its canvas.
    sweepBitmap.inkKnown = false;
    std::int64_t a = pointsAcquired();
    const double T = samplingInterval();
    if (!(T > 0))
        return 0;
    // The shown range as sample indices; xOf maps them onto the bitmap's columns. An empty range
    // returns here, which also protects xOf from dividing by zero.
    std::int64_t f = std::int64_t(shownFrom / T), e = std::int64_t(shownTo / T);
    if (f >= e)
        return 0;
    const int width = sweepBitmap.width;
    auto xOf = [&](std::int64_t p) { return double(p - f) * width / double(e - f); };
    // At 100 points per column and 2550 points acquired, the end goes back to 2501, so that the
    // last point drawn is the first of column 25. If that gains no more than two columns over the
    // last drawing, the call waits. A complete sweep skips this block and is drawn to its end.
    if (a < points) {
        // Points that fall on one pixel column wait for the next call.
        while (a >= 2 && std::floor(xOf(a - 1)) == std::floor(xOf(a - 2)))
            --a;
        if (xOf(a - 1) - xOf(drawnPoints - 1) <= 2)
            return 0;
    }
    if (scrollDisplay && a > e) {
        // Move the picture left by the new points and show the later range.
        const std::int64_t shift = std::min<std::int64_t>(a - e, width);
        for (int y = 0; y < sweepBitmap.height; ++y) {
            std::uint8_t* row = sweepBitmap.rgba.data() + std::size_t(y) * width * 4;
            // Source and target overlap within the row, so this has to be memmove. The freed
            // columns are then filled with 255 in all four bytes, which is opaque white.
            std::memmove(row, row + shift * 4, std::size_t(width - shift) * 4);
            std::memset(row + (width - shift) * 4, 255, std::size_t(shift) * 4);
        }
        // The range moves by the samples beyond its end: 200 samples at 1 ms move it by 0.2 s. f
        // and e are computed again because xOf reads them by reference and must map to the new
        // range.
        AdDialog::setTimeRange(shownFrom + double(a - e) * T, shownTo + double(a - e) * T);
        refreshTimeControls();
        f = std::int64_t(shownFrom / T);
        e = std::int64_t(shownTo / T);
    }
    // Drawing begins one point before the new ones, so that the line joins the part already drawn.
    // Both ends are kept within the shown range.
    const std::int64_t from = std::max<std::int64_t>(std::max<std::int64_t>(drawnPoints - 1, 0), f);
    const std::int64_t to = std::min<std::int64_t>(a - 1, e);
    // The count includes points held back above only once they are drawn, since a was reduced for
    // them.
    drawnPoints = std::int32_t(a);
    if (to > from && bitmapCanvas())
        if (std::unique_ptr<kv::Canvas> canvas = bitmapCanvas()(sweepBitmap.rgba.data(), width, sweepBitmap.height)) {
            kv::CurrentCanvasScope scope(*canvas);
            // drawSweep draws the shown range into the rectangle it gets. The range is narrowed to
            // the new stretch and the rectangle to its columns, then the range is restored so the
            // window's real range is unchanged.
            const double keepFrom = shownFrom, keepTo = shownTo;
            shownFrom = double(from) * T;
            shownTo = double(to) * T;
            // A missing preference means a width of 1. A value below 1 becomes 0.1, while 1.5
            // stays 1.5.
            double lw = Pref("AdDialog_pref").value().get("lineThickness").doubleValue();
            if (Pref("AdDialog_pref").value().get("lineThickness").isNull())
                lw = 1.0;
            canvas->setLineWidth(std::trunc(lw) < 1 ? 0.1 : lw);
            const double x0 = xOf(from), x1 = xOf(to);
            drawSweep({x0, 0, x1 - x0, double(sweepBitmap.height)});
            shownFrom = keepFrom;
            shownTo = keepTo;
        }
    if (kv::host::View* v = mainSweepView())
        v->setNeedsDisplay(nullptr);
    return 0;
}

void AdOnline::windowImage(bool skipDrawing)
{
    // The record window draws the full image only when no sweep is armed or running.
    if (!sweep_.waitingForStart && !sweep_.acquiring) {
        AdDialog::windowImage(skipDrawing);
        return;
    }
    // While a sweep arrives, only its points so far are drawn.
    AdDialog::windowImage(true);
    // With the count reset, everything acquired so far is drawn again into the fresh bitmap.
    drawnPoints = 0;
    drawNewPoints();
}

void AdOnline::enableSweepControls(bool acquiringNow)
{
    kv::host::View* content = contentView();
    if (!content)
        return;
    if (acquiringNow) {
        if (kv::host::View* v = content->viewWithTag(2015))
            v->setEnabled(false);
    } else {
        // Saving is not simply switched on again after a sweep: refreshControl decides from the
        // data, automatic saving and the header state.
        refreshControl(2015);
    }
    for (long tag : {2024L, 2002L, 2004L, 2041L})
        if (kv::host::View* v = content->viewWithTag(tag))
            v->setEnabled(!acquiringNow);
    // Marks can be set only while a sweep is going on, so this control works opposite to the
    // others.
    if (kv::host::View* v = content->viewWithTag(2036))
        v->setEnabled(acquiringNow);
}

double AdOnline::repeatInterval() const
{
    // A formula without a value gives 0, which makes the next repeated sweep due at once.
    if (formulaEvaluator())
        return formulaEvaluator()(intervalFormula).value_or(0.0);
    char* end = nullptr;
    const double v = std::strtod(intervalFormula.c_str(), &end);
    while (end && *end == ' ')
        ++end;
    // The whole text has to be a number, apart from trailing spaces: "0.5 " gives 0.5, while
    // "0.5s" and an empty text give 0.
    return end && *end == 0 && end != intervalFormula.c_str() ? v : 0.0;
}

void AdOnline::stopRepeatRun()
{
    enableSweepControls(false);
    // The handlers of 2006 and 2009 switch each other's trigger off, so clearing the one that is
    // on ends the run.
    if (autoTrigger)
        autoTrigger = false;
    else
        externalTrigger = false;
    refreshControls(false);
}

void AdOnline::refreshCorrelation()
{
    if (!correlation->isFitTabShown() || !(sweep_.waitingForStart || sweep_.acquiring))
        return;
    const std::int64_t processed = correlation->receivedSampleCount();
    const std::int64_t fresh = std::int64_t(pointsAcquired()) - processed;
    // While the sweep waits for its start, a refresh needs more than 100 new points and 0.2 s
    // since the last one. Once it runs, a single new point is enough. With no new points neither
    // case is due.
    const bool due = sweep_.waitingForStart ? fresh > 100 && now() - lastCorrelationRefreshSec_ > 0.2 : fresh > 0;
    if (!due || processed < 0)
        return;
    // The new points of every channel from where the correlation stopped; the
    // earlier points lie before them in the rows, where the estimators find their delays.
    const std::int16_t* first = rawChannel(0);
    if (!first)
        return;
    correlation->kv::CorrelationUI::computeScanningFCS(first + processed, fresh, 1, points, 1, true);
    lastCorrelationRefreshSec_ = now();
}

void AdOnline::idle()
{
    inIdle = true;
    // The flag is cleared by a destructor because idle has several ways out, starting with the
    // check just below.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{inIdle};
    if (!hasController() || !window() || !window()->isVisible() || hasNoData())
        return;
    sweep_.externalTrigger = externalTrigger;
    // The start diagnostic (the sweep itself is finished below).
    {
        // The sweep is hidden from its own idle step by clearing acquiring around the call. The
        // flag goes back at once, since everything below depends on it.
        const bool acquiringNow = sweep_.acquiring;
        sweep_.acquiring = false;
        sweep_.idle();
        sweep_.acquiring = acquiringNow;
    }
    refreshCorrelation();
    // The spectra follow the sweep: every tick while it arrives, at most every
    // 200 ms while it waits for its start.
    if (fftWindow && (sweep_.waitingForStart || sweep_.acquiring)) {
        if (!sweep_.waitingForStart || now() - lastFftRefreshSec_ > 0.2) {
            fftWindow->calcFFT();
            lastFftRefreshSec_ = now();
        }
    }
    // Started, overflow and arrived are read once, so that the branches below judge the same
    // moment even while the board goes on delivering.
    const bool started = sweep_.acquiring && !sweep_.waitingForStart;
    const bool overflow = sweep_.buffer.overflow.load(std::memory_order_acquire);
    const bool arrived = sweep_.sweepArrived();
    // Three cases follow: a single sweep asked for by button 2007 or startSweepWithCamera, a
    // repeated run, and a sweep whose trigger was switched off while it was still arriving.
    if (singleSweepPending) {
        if (overflow || (started && arrived)) {
            finishSweep(true);
            afterSweep();
            singleSweepPending = false;
            refreshControls(false);
        } else {
            drawNewPoints();
        }
    } else if (externalTrigger || autoTrigger) {
        // Also entered with no sweep going on, which is the pause between two sweeps; then only
        // the next start is considered.
        if (overflow || (started && arrived) || !sweep_.acquiring) {
            if (sweep_.acquiring) {
                finishSweep(false);
                afterSweep();
                // Counted after afterSweep, whose comment text uses the counter plus one as this
                // sweep's number. With a repeat count of 3 the run stops when the counter reaches
                // 3.
                ++sweepCounter;
            }
            if (!repeatUnlimited && sweepCounter >= repeatCount) {
                // The interval runs from start to start. The timer ticks every 50 ms, so waiting
                // for another tick could start the sweep late. With an interval of 1 s and 0.96 s
                // gone, the last 40 ms are slept here in steps of at most 1 ms; at 0.94 s the next
                // tick decides.
                stopRepeatRun();
            } else if ((repeatDelaySec - (now() - repeatStartSec)) * 1000 < 50) {
                while (now() - repeatStartSec < repeatDelaySec)
                    clock_->sleepFor(std::min(0.001, repeatDelaySec - (now() - repeatStartSec)));
                repeatStartSec = now();
                // The interval is worked out anew for each repetition, so an edited formula takes
                // effect after the sweep now starting.
                repeatDelaySec = repeatInterval();
                // Sweeps of up to 1 s are started without a full redraw and not drawn while they
                // arrive; finishSweep draws them whole.
                if (int st = startSweep(duration > 1, nullptr, true)) {
                    alertForError(st);
                    stopRepeatRun();
                } else {
                    refreshControl(2022);
                }
            }
        } else if (sweep_.waitingForStart || started) {
            if (duration > 1 && sweep_.acquiring && drawnPoints < points)
                drawNewPoints();
        }
    } else if (overflow || (started && arrived)) {
        finishSweep(true);
        afterSweep();
        refreshControls(false);
    }
    if (sweep_.acquiring && onlineEventDetect && detectionProgress < pointsAcquired() && detectNewPoints(false))
        if (kv::host::View* v = mainSweepView())
            v->setNeedsDisplay(nullptr);
    readLevels();
    showLevelLabels();
}

bool AdOnline::detectNewPoints(bool finalize)
{
    EventDetectAD* d = eventDetector(false);
    const std::int32_t acquired = pointsAcquired();
    if (!d || detectionProgress >= acquired)
        return false;
    // The range is inclusive, and detectionProgress is the first point not yet scanned. With 500
    // scanned and 800 acquired, points 500 to 799 are read and the progress becomes 800.
    d->detectRange(detectionProgress, acquired - 1, false, finalize);
    detectionProgress = acquired;
    return true;
}

void AdOnline::setLevelText(int label, int channel, double counts)
{
    LevelLabel& l = levelLabels[label];
    l.text = levelText(channels[channel], counts);
    // Compared with the text on display, so a value that formats the same causes no update.
    l.changed = l.text != l.shown;
}

void AdOnline::readLevels()
{
    const double t = now();
    // idle calls this at each tick; the labels are read at most about every 0.15 s.
    if (t - lastLevelSec_ < 0.15)
        return;
    lastLevelSec_ = t;
    const int disp[2] = {dispChannel1, dispChannel2};
    auto valid = [this](int c) { return c >= 0 && c < channelCount && channels[c].enabled; };
    if (sweep_.acquiring) {
        const std::int64_t d = pointsAcquired();
        if (d <= 20)
            return;
        // During a sweep the level is the mean of ten recent points that leave out the newest one:
        // with 100 points acquired, samples 89 to 98. The board's monitor is used only outside a
        // sweep.
        for (int k = 0; k < 2; ++k)
            if (valid(disp[k]))
                if (const std::int16_t* s = channelSamples(disp[k]))
                    setLevelText(k, disp[k], std::int16_t(meanOf(s, d - 11, d - 2)));
        return;
    }
    std::int32_t v[maxChannelCount] = {};
    if (source_->monitor(v, channelCount, 1, 10, 0) != 0)
        return;
    for (int k = 0; k < 2; ++k) {
        const int c = disp[k];
        if (!valid(c))
            continue;
        // A band of 10 % around the new value. For negative values the two ends swap, as -100
        // gives -90 and -110, so the comparison sorts them.
        const float lo = float(v[c]) * 0.9f, hi = float(v[c]) * 1.1f;
        bool changed = true;
        double sum = v[c];
        for (const Snapshot& s : snapshots_) {
            sum += s.values[c];
            // A snapshot less than a second old within the band means the level has not really
            // changed, and the label keeps its text instead of flickering. The text, when set, is
            // the mean of the new value and all snapshots.
            if (t - s.sec <= 0.999 && float(s.values[c]) >= std::min(lo, hi) && float(s.values[c]) <= std::max(lo, hi))
                changed = false;
        }
        ++monitorVisits_;
        if (monitorVisits_ <= 5)
            continue;
        if (monitorVisits_ == 6 || changed)
            setLevelText(k, c, std::int16_t(sum / double(snapshots_.size() + 1)));
    }
    // The new reading replaces the oldest snapshot, so their number stays fixed. There has to be
    // at least one.
    auto oldest = std::min_element(snapshots_.begin(), snapshots_.end(),
                                   [](const Snapshot& a, const Snapshot& b) { return a.sec < b.sec; });
    oldest->sec = t;
    std::copy(v, v + maxChannelCount, oldest->values);
}

void AdOnline::showLevelLabels()
{
    // Skips the views when no text changed, unless a label has never shown anything.
    if (!levelLabels[0].changed && !levelLabels[1].changed && !levelLabels[0].shown.empty() &&
        !levelLabels[1].shown.empty())
        return;
    const int disp[2] = {dispChannel1, dispChannel2};
    for (int k = 0; k < 2; ++k) {
        LevelLabel& l = levelLabels[k];
        // In the colour of its channel's trace; black for no channel.
        if (kv::host::View* v = setItemString(67 + k, l.text); v && dh()) {
            const bool valid = disp[k] >= 0 && disp[k] < maxChannelCount;
            const kv::Color c = valid ? channelColor(disp[k]) : kv::Color{0, 0, 0, 1};
            dh()->setTextColor(v, c.red, c.green, c.blue, 1.0);
        }
        l.shown = l.text;
        l.changed = false;
    }
}

// ---------------------------------------------------------------- after a sweep

void AdOnline::afterSweep()
{
    // The steps are ordered: peaks are measured first, then the stimulus goes into the comment,
    // then the sweep is saved, and the spectra, texts and level labels are refreshed last.
    // finishSweep must have run before.
    if (showPeaks && measureAllPeaks() == 0) {
        if (AdPeakDialog::shared().record == &peakControls() && sweepCounter > 0)
            updatePeakPanel();
        else
            refreshPeakDialog(false);
        AdPeakPlotIgor& plot = peakPlot();
        if (plot.enabled == 1) {
            if (!plot.hasController())
                plot.openWindow(true);
            if (plot.units.empty())
                plot.reset();
            // The plot opens and initialises itself on first use; a failure to add the sweep only
            // beeps, so that a repeated run goes on.
            if (plot.addUnit(*this) != 0) {
                kv::host::beep();
            } else {
                if (kv::host::View* v = plot.mainView())
                    v->setNeedsDisplay(nullptr);
                plot.showStability(exp_time);
            }
        }
    }
    // The stimulus goes into the comment before the sweep is saved, so that
    // the saved record carries its own stimulus (and its own sweep number).
    if (stimulator_ && stimulator_->isStimOn() && stimulusComment) {
        // Builds a text such as DA0:"..." TTL1:"..." #3 from the outputs that are on. The number
        // is left out for the first sweep, whose counter is still 0.
        std::string c, text;
        for (int i = 0; i < 4; ++i)
            if (stimulator_->outputOn(false, i, &text))
                c += stringf("DA%d:\"%s\" ", i, text.c_str());
        for (int i = 0; i < 4; ++i)
            if (stimulator_->outputOn(true, i, &text))
                c += stringf("TTL%d:\"%s\" ", i, text.c_str());
        if (sweepCounter > 0)
            c += stringf("#%d", sweepCounter + 1);
        setCommentf(c);
    }
    if (saveAfterSweep || autoSave) {
        // Saving goes through the button's handler, so errors are reported and the controls
        // refreshed as for a click. saveAfterSweep holds for one sweep, autoSave until it is
        // switched off.
        handleControl(2015);
        saveAfterSweep = false;
    }
    if (fftWindow)
        fftWindow->calcFFT();
    for (long tag : {2L, 17L, 19L, 18L, 20L})
        refreshItemText(tag);
    if (kv::host::View* v = mainSweepView())
        v->setNeedsDisplay(nullptr);
    if (points >= 20) {
        const int disp[2] = {dispChannel1, dispChannel2};
        for (int k = 0; k < 2; ++k) {
            const int c = disp[k];
            if (c >= 0 && c < channelCount && channels[c].enabled)
                if (const std::int16_t* s = channelSamples(c))
                    setLevelText(k, c, std::int16_t(meanOf(s, 10, 19)));
        }
        showLevelLabels();
    }
}

// ---------------------------------------------------------------- controls

bool AdOnline::doCommand(long tag)
{
    // Setting a control from refreshControls can report a command; it is swallowed here so that a
    // refresh does not act like the user.
    if (refreshingControls)
        return true;
    if (tag == 2005)
        return true;  // the input menu's items arrive through chooseInput
    if (tag == 43) {
        // Each of the count's sweeps goes to the front layout as a picture.
        if (sweep_.acquiring) {
            kv::host::beep();
            return true;
        }
        for (std::int32_t i = 0; i < layoutRepeatCount; ++i) {
            runSweep();
            if (appendToLayout(false) != 0) {
                kv::host::beep();
                break;
            }
        }
        updateWindowControls(false);
        return true;
    }
    // These commands run whole sweeps themselves, so they are refused with a beep while one is
    // going on.
    if (tag == 16 || tag == 44 || tag == 53) {
        if (sweep_.acquiring)
            kv::host::beep();
        else if (repeatSweepCommand(tag) != 0)
            kv::host::beep();
        return true;
    }
    // Window-specific controls come first; handleControl returns false for tags it does not know,
    // and those go on to the record window.
    if (handleControl(tag))
        return true;
    return AdDialog::doCommand(tag);
}

bool AdOnline::handleControl(long tag)
{
    kv::host::View* content = contentView();
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    // Without the view or the dialog host these readers give off, 0 and an empty text. The
    // handlers of 2002 and 2004 ignore a value that is not positive, so a missing field changes
    // nothing there.
    auto stateOf = [&]() { return v && dh() ? dh()->state(v) != 0 : false; };
    auto doubleOf = [&]() { return v && dh() ? dh()->doubleValue(v) : 0.0; };
    auto textOf = [&]() { return v && dh() ? dh()->stringValue(v) : std::string(); };
    int st = 0;
    switch (tag) {
    case 2002: {
        const double ms = doubleOf();
        // Written as a negation so that a value that is not a number is refused too. An unchanged
        // interval returns before the running sweep is stopped and the record allocated anew.
        if (!(ms > 0) || std::fabs(ms - samplingInterval() * 1000) < 1e-9)
            return true;
        stopIfAcquiring();
        // The interval is kept in whole ticks: 0.05 ms becomes 5000.
        setSamplingIntervalTicks(*this, std::int64_t(std::llround(ms * 100000)));
        st = allocateRecord();
        if (st == 0 && points >= 20000000)
            st = int(errorf("Data points must be less than %d for Igor, so that all data can not be exported to Igor.",
                            20000000));
        kv::dispatch::sync([this] { updateWindowControls(true); });
        break;
    }
    case 2004: {
        const double s = doubleOf();
        if (!(s > 0) || s == duration)
            return true;
        stopIfAcquiring();
        if (setDuration(s) == 0) {
            shownFrom = 0;
            AdConv::setTimeRange(0, duration);
            if (allocateRecord() != 0)
                alertCriticalf({}, false, "Memory shortage");
            else if (points > 19999999)
                alertf({}, false,
                       "Data points should be less than %d for exporting to Igor, or entire sweep can not be "
                       "exported to Igor by a single action.",
                       20000000);
        }
        kv::dispatch::sync([this] { updateWindowControls(true); });
        break;
    }
    case 2006: {
        const bool on = stateOf();
        // The question comes before any state changes, so cancelling leaves the running mode as it
        // was.
        if (!externalTrigger && autoSave && on &&
            alertf({}, true, "Auto Save is turned ON. Start external trig?") == kStatusCancelled)
            return true;
        externalTrigger = on;
        if (on)
            autoTrigger = false;
        else if (sweep_.acquiring)
            finishSweep(true);
        if (kv::host::View* b = content ? content->viewWithTag(2009) : nullptr; b && dh())
            dh()->setState(b, autoTrigger ? 1 : 0);
        sweepCounter = 0;
        refreshControls(false);
        break;
    }
    case 2007:
        if (hasNoData()) {
            st = kStatusError;
            break;
        }
        stopIfAcquiring();
        // singleSweepPending is set only after the start succeeded; idle then finishes the sweep.
        // The external trigger goes off because the two ways of running exclude each other.
        st = startSweep(true, nullptr, true);
        if (st == 0) {
            singleSweepPending = true;
            externalTrigger = false;
            refreshControls(false);
            sweepCounter = 0;
        }
        break;
    case 2009: {
        const bool on = stateOf();
        if (!autoTrigger && autoSave && on &&
            alertf({}, true, "Auto Save is turned ON.  Start auto trig?") == kStatusCancelled)
            return true;
        // Only a sweep longer than 2 s is cut off. A shorter one runs on, and the last branch of
        // idle finishes it when it has arrived.
        if (autoTrigger && sweep_.acquiring && duration > 2)
            finishSweep(true);
        autoTrigger = on;
        if (on) {
            externalTrigger = false;
            repeatStartSec = now();
            // With a delay of 0 the first sweep of the run starts at the next tick; the formula
            // applies from the second.
            repeatDelaySec = 0;
        }
        if (kv::host::View* b = content ? content->viewWithTag(2006) : nullptr; b && dh())
            dh()->setState(b, externalTrigger ? 1 : 0);
        sweepCounter = 0;
        refreshControls(false);
        break;
    }
    case 2012:
        scrollWindowOn = stateOf();
        if (scrollWindowOn)
            scrollDisplay = true;
        refreshControls(false);
        break;
    case 2014:
        // The width is at least 1 s, also when the field is empty or cannot be read.
        scrollWidth = std::max(doubleOf(), 1.0);
        break;
    case 2015:
        st = saveToDataFile(2);
        refreshControls(false);
        break;
    case 2016:
    case 2017:
        repeatUnlimited = tag == 2016;
        refreshControls(false);
        break;
    case 2018:
        repeatCount = std::int32_t(std::lround(doubleOf()));
        break;
    case 2019:
        intervalFormula = textOf();
        break;
    case 2023:
        autoSave = stateOf();
        break;
    case 2027:
        scrollDisplay = stateOf();
        refreshControls(false);
        break;
    case 2028:
        if (sweep_.acquiring) {
            // A sweep of at most 1.5 s is left to complete, unless 1.6 s have passed since its
            // start, as when it still waits for a trigger. It then stays pending below, and idle
            // finishes it.
            if (now() - sweep_.adStartSec > 1.6 || duration > 1.5)
                finishSweep(true);
        }
        externalTrigger = autoTrigger = false;
        singleSweepPending = singleSweepPending && sweep_.acquiring;
        refreshControls(true);
        break;
    case 2024:
        st = hardwareGainDialog();
        break;
    case 2029:
        // The next saved sweeps go into the chosen file, numbered on from its last record.
        st = chooseDataFile(true);
        if (st == 0)
            refreshControls(true);
        break;
    case 2031:
        keepTracePosition = stateOf();
        if (keepTracePosition)
            for (Channel& ch : channels)
                adUnitSetValueAndApply(ch, ch.displayBottom, 0);
        break;
    case 2033:
        onlineEventDetect = stateOf();
        break;
    case 2034:
        // The detector comes with on-line detection or the option menu.
        if (EventDetectAD* d = eventDetector(false)) {
            st = d->openDialog(0, window(), 0);
            // Leaving the dialog by cancel or with 9999 is no error and raises no alert.
            if (st == kStatusCancelled || st == 9999)
                st = 0;
            if (kv::host::View* m = mainSweepView())
                m->setNeedsDisplay(nullptr);
        }
        break;
    case 2036: {
        const double t = now() - sweep_.adStartSec;
        appendCommentMark(-1, t);
        kv::log::printf(true, "\n[ad mark %.1fsec]", t);
        if (kv::host::View* m = mainSweepView())
            m->setNeedsDisplay(nullptr);
        setCommentf(std::string(comment, strnlen(comment, commentLength)));
        break;
    }
    case 2101:
        stopIfAcquiring();
        // Slots 8 and 9 become available and read in raw counts: scale 1, offset 0. The unit takes
        // exactly five bytes, so readers bound its length instead of relying on a terminator.
        for (int s : {8, 9}) {
            slots[s].available = true;
            slots[s].unit.scale = 1.0;
            slots[s].unit.offset = 0;
            std::memset(slots[s].unit.unit, 0, sizeof slots[s].unit.unit);
            std::memcpy(slots[s].unit.unit, "count", 5);
        }
        slotsToRecord();
        break;
    default:
        return false;
    }
    alertForError(st);
    return true;
}

int AdOnline::hardwareGainDialog()
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogHardwareGain") != 0 || !dialog.hasController())
        return kStatusError;
    // The slots take over the channels' current units first, so that the dialog does not show
    // outdated values.
    slotsFromRecord();
    // Side by side with the on-line window.
    const windowRect r = contentRectTopLeft();
    dialog.moveTo(r.o.x + r.s.x + 8, r.o.y);
    dialog.keepOnScreen(false);
    kv::host::View* content = dialog.contentView();
    if (kv::host::View* v = content ? content->viewWithTag(56) : nullptr)
        v->setHidden(true);
    const double mv = mVPerCount();
    auto unitOf = [](const AdUnitRecord& u) { return std::string(u.unit, strnlen(u.unit, 5)); };
    // Field tags of slot s: gain b - 4, unit b - 3, offset b - 1, the offset's unit b.
    auto base = [](int s) { return 12 + 6 * s; };
    std::string shown[8][3];
    for (int s = 0; s < 8; ++s) {
        const AdUnitRecord& u = slots[s].unit;
        // The gain is the scale relative to one count's millivolts, and the offset is shown in the
        // channel's unit: 200 counts at a scale of 0.5 read as 100. Reading back divides by the
        // same factors.
        shown[s][0] = stringf("%g", u.scale / mv);
        shown[s][1] = unitOf(u);
        shown[s][2] = stringf("%g", u.offset * u.scale);
        dialog.setItemString(base(s) - 4, shown[s][0]);
        dialog.setItemString(base(s) - 3, shown[s][1]);
        dialog.setItemString(base(s) - 1, shown[s][2]);
        dialog.setItemString(base(s), shown[s][1]);
    }
    if (kv::host::View* box = content ? content->viewWithTag(55) : nullptr; box && dh())
        dh()->setState(box, keepHardwareGains ? 1 : 0);
    dialog.setVisible(true);
    auto text = [&](long tag) {
        kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
        return v && dh() ? dh()->stringValue(v) : std::string();
    };
    for (;;) {
        const long tag = dialog.modalLoop(false);
        if (tag == 0 || tag == 2) {
            dialog.close();
            return kStatusCancelled;
        }
        // Unit fields are 9, 15 and so on up to 51, six apart; the offset's unit lies three
        // higher, as 9 goes with 12.
        if (tag >= 9 && tag <= base(7) - 3 && (tag - 9) % 6 == 0) {
            dialog.setItemString(tag + 3, text(tag));  // the offset's unit follows at once
            continue;
        }
        if (tag != 1)
            continue;
        // A value counts as changed when its field no longer shows what it was given.
        for (int s = 0; s < 8; ++s) {
            AdUnitRecord& u = slots[s].unit;
            // Texts are compared, not numbers. The fields show only six digits, so writing back an
            // untouched one would round the stored value.
            const std::string gain = text(base(s) - 4), unit = text(base(s) - 3), offset = text(base(s) - 1);
            if (gain != shown[s][0])
                u.scale = std::atof(gain.c_str()) * mv;
            // The gain is taken first, so the offset is divided by the new scale. The result is
            // cut to the 16-bit range, and a scale of zero leaves the old offset.
            if (offset != shown[s][2] && u.scale != 0)
                u.offset = std::int16_t(std::clamp(std::trunc(std::atof(offset.c_str()) / u.scale), -32768.0, 32767.0));
            if (unit != shown[s][1]) {
                std::memset(u.unit, 0, sizeof u.unit);
                std::memcpy(u.unit, unit.data(), std::min<std::size_t>(unit.size(), 5));
            }
        }
        if (kv::host::View* box = content ? content->viewWithTag(55) : nullptr; box && dh())
            keepHardwareGains = dh()->state(box) != 0;
        dialog.close();
        slotsToRecord();
        kv::dispatch::sync([this] { updateWindowControls(true); });
        return 0;
    }
}

int AdOnline::repeatSweepCommand(long tag)
{
    AdDialogMean& mean = sharedMeanWindow();
    AdDialogMultiSweep& multi = sharedMultiSweepWindow();
    // Tag 16 collects each sweep in the multi-sweep window. Tags 44 and 53 average the sweeps in
    // the mean window, and 53 then adds the mean to the multi-sweep window and hides the mean
    // window.
    const std::int32_t n = tag == 16 ? multiSweepRepeatCount : meanRepeatCount;
    const bool keptMeanPeaks = mean.showPeaks;
    // Peaks are not shown in the mean window while sweeps are being added; after the loop it takes
    // this window's setting.
    if (tag != 16)
        mean.showPeaks = false;
    int status = 0;
    // The first failure ends the loop, so the sweeps collected up to then remain.
    for (std::int32_t i = 0; i < n && status == 0; ++i) {
        runSweep();
        if (tag == 16) {
            status = multi.addSweep(*this, true);
        } else {
            status = mean.addRecord(*this, true);
            mean.markSweepDirty(true);
        }
    }
    updateWindowControls(false);
    if (tag == 16) {
        multi.updateWindowControls(true);
        if (multiSweepRepeatCount >= 2)
            multi.selectWindow();
        return status;
    }
    mean.updateWindowControls(false);
    (void)keptMeanPeaks;
    mean.showPeaks = showPeaks;
    if (tag == 44) {
        if (meanRepeatCount >= 2)
            mean.selectWindow();
    } else if (status == 0) {
        status = multi.addSweep(mean, true);
        if (status == 0)
            mean.setVisible(false);
    }
    return status;
}

int AdOnline::startSweepWithCamera(std::int64_t* elapsedUs, bool startNowFlag, std::int32_t sweepIndex)
{
    if (hasNoData())
        return kStatusError;
    const auto t0 = std::chrono::steady_clock::now();
    stopIfAcquiring();
    // A negative index leaves the counter alone. The index holds only while the sweep is being
    // started; the counter goes back to 0 below.
    if (sweepIndex >= 0)
        sweepCounter = sweepIndex;
    std::int64_t requestUs = 0;
    const auto t1 = std::chrono::steady_clock::now();
    if (int st = startSweep(true, elapsedUs ? &requestUs : nullptr, startNowFlag))
        return st;
    // The total is the time for stopping an old sweep plus what startSweep measured for itself, so
    // the start of the board is not included.
    if (elapsedUs)
        *elapsedUs = requestUs + std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
    // Handed to idle as a single sweep, with both triggers off so that no repeated run takes it
    // over.
    singleSweepPending = true;
    externalTrigger = autoTrigger = false;
    refreshControls(false);
    sweepCounter = 0;
    return 0;
}

void AdOnline::refreshControl(long tag)
{
    kv::host::View* content = contentView();
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    if (!v)
        return;
    switch (tag) {
    case 2002:
        setItemString(2002, stringf("%.3f", samplingInterval() * 1000));
        break;
    case 2004:
        setItemString(2004, stringf("%.2f", duration));
        break;
    case 2015:
        // Saving by hand needs data, is off during automatic saving, and is off while
        // header_overwritable is set.
        v->setEnabled(!hasNoData() && !autoSave && !header_overwritable);
        break;
    case 2022:
        setItemString(2022, externalTrigger || autoTrigger ? stringf("%d", sweepCounter) : std::string());
        break;
    default:
        break;
    }
}

void AdOnline::refreshControls(bool)
{
    kv::host::View* content = contentView();
    if (!content)
        return;
    // The earlier value is restored at the end instead of false, so a refresh within another one
    // does not end the outer one's protection.
    const bool wasRefreshing = refreshingControls;
    refreshingControls = true;
    auto view = [&](long tag) { return content->viewWithTag(tag); };
    auto setState = [&](long tag, bool on) {
        if (kv::host::View* v = view(tag); v && dh())
            dh()->setState(v, on ? 1 : 0);
    };
    setItemString(2010, datafile.name());
    setItemString(2011, std::string(data_id, strnlen(data_id, 10)));
    refreshControl(2004);
    setItemString(2005, inputMenuTitle());
    refreshControl(2002);
    setState(2006, externalTrigger);
    setState(2009, autoTrigger);
    setState(2016, repeatUnlimited);
    setState(2017, !repeatUnlimited);
    setItemString(2018, stringf("%d", repeatCount));
    if (kv::host::View* v = view(2018))
        v->setHidden(repeatUnlimited);
    // A plain number is shown with two decimals, so "0.1" reads 0.10. A text with other
    // characters, such as "0.1*2", is shown as typed.
    const bool plain = !intervalFormula.empty() &&
                       intervalFormula.find_first_not_of("0123456789. ") == std::string::npos;
    setItemString(2019, plain ? stringf("%.2f", std::atof(intervalFormula.c_str())) : intervalFormula);
    setState(2027, scrollDisplay);
    setState(2012, scrollDisplay && scrollWindowOn);
    if (kv::host::View* v = view(2012))
        v->setEnabled(scrollDisplay);
    for (long tag : {2013L, 2035L, 2014L})
        if (kv::host::View* v = view(tag))
            v->setHidden(!(scrollDisplay && scrollWindowOn));
    if (scrollDisplay && scrollWindowOn)
        setItemString(2014, stringf("%g", scrollWidth));
    const bool busy = externalTrigger || autoTrigger || singleSweepPending;
    if (kv::host::View* v = view(2007))
        v->setEnabled(!busy);
    if (kv::host::View* v = view(2028))
        v->setEnabled(busy);
    const bool detect = !externalTrigger && !autoTrigger && !singleSweepPending;
    for (long tag : {2033L, 2034L})
        if (kv::host::View* v = view(tag))
            v->setEnabled(detect);
    refreshControl(2015);
    setState(2023, autoSave);
    setState(2031, keepTracePosition);
    setState(2033, onlineEventDetect);
    refreshControl(2022);
    // Runs after refreshControl(2015), so that during a sweep saving ends up disabled whatever
    // that call decided.
    enableSweepControls(sweep_.acquiring);
    refreshingControls = wasRefreshing;
}

void AdOnline::updateWindowControls(bool markDirty)
{
    AdDialog::updateWindowControls(markDirty);
    hideTaggedViews({1});
    // These controls are made visible after the record window's own update, so that its choice
    // does not override this one.
    if (kv::host::View* content = contentView())
        for (long tag : {44L, 45L, 16L, 47L, 53L})
            if (kv::host::View* v = content->viewWithTag(tag))
                v->setHidden(false);
    refreshControls(false);
}

// ---------------------------------------------------------------- window

int AdOnline::openOnlineWindow()
{
    if (!hasController())
        loadNibWindow("AdOnline", makeOnlineController() ? makeOnlineController()() : nullptr);
    if (!hasController())
        return kStatusError;
    // The record window's own set-up: controls, context menu, placement.
    savedTopLeft[0] = onlineFrame.o.x;
    savedTopLeft[1] = onlineFrame.o.y;
    const int st = AdDialog::openWindow();
    if (kv::host::Window* w = window())
        w->setTitle("on-line Vavedez");
    return st;
}

void AdOnline::setVisible(bool show)
{
    if (!hasController())
        return;
    kv::host::Window* w = window();
    const bool visible = w && w->isVisible();
    if (show == visible)
        return;
    // The record exists only while the window is visible. Rows are allocated before the window
    // shows, and hiding stops the board and releases them first, so unsaved points are lost with
    // the window.
    if (show)
        allocateRecord();
    else
        releaseData();
    AdDialog::setVisible(show);
    windowShown = show;
    messageT m;
    m.code = show ? msgShown : msgHidden;
    broadcastMessageRecord(&m);
    if (show) {
        updateWindowControls(true);
        // The timer that drives idle, and so the whole sweep cycle, runs every 50 ms and only
        // while the window is shown.
        scheduleIdleTimer(this, 0.05);
    } else if (idlingEventTimerNS) {
        idlingEventTimerNS->cancel();
    }
}

void AdOnline::hide()
{
    setVisible(false);
}

int AdOnline::message(messageT* m)
{
    if (!m)
        return AdDialog::message(m);
    switch (m->code) {
    case 30003:
        if (m->param1 == 31003)
            return kStatusError;
        break;
    case 30005:
        stopIfAcquiring();
        break;
    case 30065: {
        kv::Value d = kv::Value::dictionary();
        d.set("window", windowNumber(this));
        d.set("isBold", kv::Value(true));
        m->object = d;
        return 0;
    }
    case msgPressStop:
        if (kv::host::Window* w = window(); w && w->isVisible())
            if (kv::host::View* content = contentView())
                if (kv::host::View* stop = content->viewWithTag(2028); stop && !stop->isHidden() && stop->isEnabled())
                    handleControl(2028);
        break;
    default:
        break;
    }
    return AdDialog::message(m);
}

// ---------------------------------------------------------------- settings

namespace {

AdOnlineRect rectOf(const rectT<double>& f)
{
    // Values are rounded and then limited to 16 bits, so 40000 becomes 32767. The far edges are
    // rounded from the sum, not from rounded parts: left 100.4 and width 300.3 give 100 and 401.
    auto i16 = [](double v) { return std::int16_t(std::clamp(std::lround(v), -32768l, 32767l)); };
    AdOnlineRect r;
    r.top = i16(f.o.y);
    r.left = i16(f.o.x);
    r.bottom = i16(f.o.y + f.s.y);
    r.right = i16(f.o.x + f.s.x);
    return r;
}

rectT<double> frameOf(const AdOnlineRect& r)
{
    const AdOnlineFrame f = adOnlineFrameFromRect(r);
    return rectT<double>(f.x, f.y, f.width, f.height);
}

}  // namespace

void AdOnline::settingsToRecord(std::uint8_t* header, std::uint8_t* record)
{
    // packHeader gets a full-sized buffer, and only the first kAdOnlineHeaderSize bytes go to the
    // caller, whose header must have room for them.
    std::uint8_t h[recordHeaderRoom] = {};
    packHeader(h);
    std::memcpy(header, h, kAdOnlineHeaderSize);
    AdOnlineSettings s;
    s.externalTrigger = externalTrigger;
    s.autoTrigger = autoTrigger;
    if (hasController()) {
        // An open window gives its current frame; without one the last known frame is saved.
        const windowRect r = contentRectTopLeft();
        onlineFrame = rectT<double>(r.o.x, r.o.y, r.s.x, r.s.y);
    }
    s.onlineRect = rectOf(onlineFrame);
    if (stimulator_)
        stimulator_->windowFrame(stimulatorFrame, stimulatorShown);
    s.stimulatorRect = rectOf(stimulatorFrame);
    s.scrollWindow = scrollWindowOn;
    s.scrollWidth = scrollWidth;
    if (stimulator_)
        stimulator_->toSettings(s);
    kv::host::Window* w = window();
    // Without a window the remembered state is saved, so that settings written before it opens
    // keep it.
    s.onlineShown = w ? w->isVisible() : windowShown;
    s.stimulatorShown = stimulatorShown;
    s.repeatUnlimited = repeatUnlimited;
    s.repeatCount = repeatCount;
    s.peakDisplay = showPeaks;
    s.peakPlot = peakPlot().enabled == 1;
    s.keepHardwareGains = keepHardwareGains;
    s.keepTracePosition = keepTracePosition;
    s.stimulusComment = stimulusComment;
    s.onlineEventDetect = onlineEventDetect;
    s.scrollDisplay = scrollDisplay;
    s.intervalFormula = intervalFormula;
    s.toRecord(record);
    slotsFromRecord();
}

int AdOnline::settingsFromRecord(const std::uint8_t* header, const std::uint8_t* record, bool keepWindows)
{
    // The header replaces the data id and the board type, but both belong to this window and not
    // to the settings, so they are kept here and put back after unpacking.
    const std::string id(data_id, strnlen(data_id, dataIdLength));
    const std::uint16_t board = boardType;
    stopIfAcquiring();
    std::uint8_t h[recordHeaderRoom] = {};
    std::memcpy(h, header, kAdOnlineHeaderSize);
    if (int st = unpackHeader(h))
        return st;
    boardType = board;
    dataIdString(id.c_str(), false);
    // Both triggers stay off whatever the record says, so loading settings does not start a run.
    externalTrigger = autoTrigger = false;
    AdOnlineSettings s;
    s.fromRecord(record);
    // With keepWindows the present frames, visibility, hardware gain choice and stimulus comment
    // choice stay as they are; the other settings are still taken over.
    if (!keepWindows) {
        onlineFrame = frameOf(s.onlineRect);
        stimulatorFrame = frameOf(s.stimulatorRect);
        if (stimulator_)
            stimulator_->placeWindow(stimulatorFrame);
    }
    scrollDisplay = s.scrollDisplay;
    scrollWindowOn = s.scrollWindow;
    scrollWidth = std::max(s.scrollWidth, 1.0);
    if (stimulator_)
        stimulator_->fromSettings(s);
    repeatUnlimited = s.repeatUnlimited;
    repeatCount = s.repeatCount;
    intervalFormula = s.intervalFormula;
    showPeaks = s.peakDisplay;
    peakPlot().enabled = s.peakPlot ? 1 : 0;
    keepTracePosition = s.keepTracePosition;
    // The header's channels are the recorded inputs, in slot order.
    for (int i = 0; i < slotCount; ++i)
        slots[i].selected = i < channelCount && slots[i].available;
    slotsFromRecord();
    onlineEventDetect = s.onlineEventDetect;
    if (!keepWindows) {
        windowShown = s.onlineShown;
        stimulatorShown = s.stimulatorShown;
        keepHardwareGains = s.keepHardwareGains;
        stimulusComment = s.stimulusComment;
    }
    // A hidden window gets its rows later, when setVisible shows it.
    if (kv::host::Window* w = window(); w && w->isVisible())
        allocateRecord();
    return 0;
}
