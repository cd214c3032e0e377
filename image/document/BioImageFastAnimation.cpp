/*
 * Plays the frames or planes of an image window in a loop while a small modal panel is open. The
 * entry method on the main thread starts a worker, which times each cycle: it queues one step to
 * the main thread, waits for the step and for the view's drawing, then waits out the rest of the
 * target interval. Panel controls reach the worker through atomics of the shared run object; the
 * rate lives in ImageOptions. Ending keeps a fixed order: stop request, semaphore release, join,
 * then the main queue drained while the panel still exists.
 */
#include "image/document/BioImageFastAnimation.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageOptions.h"
#include "platform/cancel.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/format.h"
#include "platform/status.h"

std::function<void(BioImage&, long, std::int64_t)> BioImage::utilityPanelField;
std::function<void(BioImage&)> BioImage::updateThreeDView;

namespace fastAnimation {

float faster(float rate, double shown)
{
    // Real time has no number to double, so the measured rate is the base: 12.5 shown becomes 25.
    if (rate < 0)
        return float(2 * shown);
    // Past 1000 the result turns into 0, full speed: 500 gives 1000, another press 0. Full speed
    // itself stays 0.
    const float r = rate * 2;
    return r > 1000 ? 0.0f : r;
}

// At full speed or in real time half the measured rate is taken: 60 shown gives 30. Before
// anything was measured that is 0, which is full speed.
float slower(float rate, double shown) { return rate > 0 ? rate * 0.5f : float(shown / 2); }

std::string rateText(float rate)
{
    if (rate <= 0)
        return "--";
    // Slow rates need four decimals: 0.04 would read 0.0 with one.
    return stringf(rate <= 0.1f ? "%.4f" : "%.1f", double(rate));
}

double targetIntervalMs(float rate, bool zMode, double frameIntervalMs)
{
    if (rate > 0)
        return 1000.0 / rate;
    if (rate < 0 && !zMode)
        return frameIntervalMs > 0 ? frameIntervalMs : 0;
    return 0;
}

// Walks forward from f0, at most once round the range. With [0, 5), f0 = 3 and frames 4 and 0
// flagged it tries 4, wraps to 0 and returns 1. An empty range returns f0.
std::int64_t nextFrame(std::int64_t f0, std::int64_t first, std::int64_t end,
                       const std::function<bool(std::int64_t)>& flagged)
{
    if (end <= first)
        return f0;
    std::int64_t f = f0;
    for (std::int64_t n = 0; n < end - first; ++n) {
        // A position outside the range also lands on first: 9 in [0, 5) goes to 0. Such an f0 is
        // never met again, so the loop count ends the search.
        f = f + 1 >= end || f + 1 < first ? first : f + 1;
        if (f == f0)
            return f0;
        if (!flagged || !flagged(f))
            return f;
    }
    return f0;
}

std::int64_t nextPlane(std::int64_t z, std::int64_t planes)
{
    // Clamping first makes a z beyond the stack wrap to 0 as the last plane does.
    const std::int64_t n = std::min(z, planes - 1) + 1;
    return n >= planes ? 0 : n;
}

void paceUntil(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop,
               const std::atomic<bool>& control)
{
    using namespace std::chrono;
    constexpr auto spinPart = microseconds(500);
    // Sleep in short slices so that a stop or a rate change is seen at once.
    while (!stop.load() && !control.load()) {
        const auto left = deadline - steady_clock::now();
        if (left <= spinPart)
            break;
        // With 12 ms left it sleeps 5, with 3 ms left 2.5; a deadline already past leaves the loop
        // at once.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left - spinPart, milliseconds(5)));
    }
    while (!stop.load() && !control.load() && steady_clock::now() < deadline) {
    }
}

} // namespace fastAnimation

namespace {

// The utility panel's frame (1) and z (42) fields; installed by the panel.
void showInUtilityPanel(BioImage& im, long tag, std::int64_t value)
{
    if (BioImage::utilityPanelField)
        BioImage::utilityPanelField(im, tag, value);
}

} // namespace

// The mode is fixed for the run: 1 frame of 5 planes plays planes, equal counts play frames.
FastAnimationRun::FastAnimationRun(BioImage& image, windowT* panel)
    : zMode(image.frameCount() < image.planeCount), im_(image), panel_(panel)
{
}

double FastAnimationRun::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void FastAnimationRun::step()
{
    const float rate = ImageOptions::animationRate;
    const double frameInterval = im_.timeUnitMs() * double(im_.frameIntervalTicks);
    // Must be stored before the step returns, since work() computes its deadline from it
    // afterwards.
    targetInterval = fastAnimation::targetIntervalMs(rate, zMode, frameInterval);
    if (im_.imageViewCore) {
        const rectT<double> v = im_.imageViewCore->visibleRect();
        const vec2<double> m = im_.imageViewCore->mouseLocation();
        const bool inside = m.x >= v.left() && m.x <= v.right() && m.y >= v.top() && m.y <= v.bottom();
        im_.imageViewCore->showCursor(inside ? 0 : 8011);
    }
    if (zMode) {
        const std::int64_t z = fastAnimation::nextPlane(im_.currentZ, im_.planeCount);
        im_.setCurrentZ(z, true);
        if (panel_)
            panel_->setItemInteger(3, long(z + 1));
        showInUtilityPanel(im_, 42, z + 1);
    } else {
        const std::int64_t f = fastAnimation::nextFrame(im_.currentFrame, 0, im_.frameCount(),
                                                        [this](std::int64_t k) { return im_.isFrameSkipped(k); });
        im_.setCurrentFrame(f, true);
        showInUtilityPanel(im_, 1, f + 1);
        if (panel_)
            panel_->setItemInteger(3, long(f + 1));
        syncLinkedSequences(im_.overlayLink2);
        if (BioImage::threeDViewFollowsFrames && BioImage::threeDViewFollowsFrames(im_) && BioImage::updateThreeDView)
            BioImage::updateThreeDView(im_);
    }
    im_.needsRender = 1;
    im_.setNeedsDisplayInRect(nullptr);
    if (panel_) {
        panel_->setItemText(16, "%.2f", im_.timeOfFrame(im_.currentFrame) * 0.001);
        double e = elapsed.load();
        // No cycle has been measured yet on the first step, so the time since its start serves as
        // a first value. Later ones come from work().
        if (e == 0) {
            e = (now() - frameStart.load()) * 1000;
            elapsed = e;
        }
        // 40 ms give 25 per second. faster() and slower() start from this number when no rate is
        // set.
        shownRate = e > 0 ? 1000 / e : 0;
        panel_->setItemText(12, "%.1f", shownRate);
        panel_->setItemInteger(14, long(targetInterval.load()));
    }
    if (rateDisplayPending)
        showRate();
}

void FastAnimationRun::work(const std::function<void(const std::function<void()>&)>& runOnMain,
                            const std::function<void()>& waitDrawn)
{
    while (!stopRequest.load()) {
        // Taken before the step, so stepping and drawing count towards the interval: if they use
        // 15 ms of 40, paceUntil() waits 25.
        const auto t0 = std::chrono::steady_clock::now();
        frameStart = now();
        runOnMain([this] { step(); });
        if (waitDrawn)
            waitDrawn();
        const auto deadline = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double, std::milli>(targetInterval.load()));
        fastAnimation::paceUntil(deadline, stopRequest, controlEvent);
        controlEvent = false;
        // Includes the wait, so the rate shown is the one achieved, not the one asked for.
        elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    running = false;
}

void FastAnimationRun::showRate()
{
    const float rate = ImageOptions::animationRate;
    if (panel_) {
        panel_->setItemString(10, fastAnimation::rateText(rate));
        if (kv::host::View* c = panel_->contentView())
            if (kv::host::View* v = c->viewWithTag(19))
                v->setEnabled(rate >= 0);
    }
    rateDisplayPending = false;
}

void FastAnimationRun::setRate(float r, bool display)
{
    ImageOptions::animationRate = r;
    // Ends the wait of the current cycle; at 0.1 frames per second the old interval would
    // otherwise run up to 10 s more.
    controlEvent = true;
    if (display) {
        rateDisplayPending = true;
        showRate();
    }
}

bool FastAnimationRun::control(long tag)
{
    if (!running.load())
        return false;
    const float rate = ImageOptions::animationRate;
    switch (tag) {
    case 1: stopRequest = true; break;
    case 8:
    // 1000 comes from the modal filter for a mouse press in another window; it slows down like the
    // button.
    case 1000: setRate(fastAnimation::slower(rate, shownRate), true); break;
    case 9: setRate(fastAnimation::faster(rate, shownRate), true); break;
    case 10:
        if (panel_) {
            const double typed = panel_->itemDoubleValue(10);
            // std::clamp would let a NaN through. Typed values end within 0 to 1000, so -1 means
            // full speed here, not real time.
            if (std::isfinite(typed))
                setRate(float(std::clamp(typed, 0.0, 1000.0)), false);
        }
        break;
    case 17: setRate(0, true); break;
    case 19: setRate(-1, true); break;
    default: break;
    }
    return true;
}

int BioImage::fastAnimation()
{
    if (!databuf_valid || (frameCount() <= 1 && planeCount < 2))
        return kStatusError;
    // Lives on this stack while the run and its queued blocks point to it, so no step may execute
    // after the method returns.
    windowT panel;
    if (panel.loadNibWindow("DialogBioImageFastAnimation") != 0 || !panel.hasController())
        return kStatusError;
    kv::host::Window* pw = panel.window();
    const vec2<double> at = Pref(kv::Value("BioImage_FastAnimateWindowLoc")).pointForKey({0, 0});
    if (pw) {
        if (at.x != 0 || at.y != 0) {
            pw->setFrameTopLeftPoint(at.x, at.y);
        } else if (kv::host::Window* iw = window()) {
            // No place of its own yet: at the right of the image window, not over the utility panel.
            const kv::host::Rect f = iw->frame();
            pw->setFrameTopLeftPoint(f.maxX(), f.maxY());
        }
        pw->show();
        panel.keepOnScreen(false);
    }

    semaphoreT* sema = imageViewCore ? imageViewCore->fastAnimationSema() : nullptr;
    if (sema)
        sema->releaseWaiters();
    // Shared with the worker and its queued blocks, which may outlast a wait that was given up.
    auto run = std::make_shared<FastAnimationRun>(*this, &panel);
    // The count of what the number steps through: the planes of a stack played
    // plane by plane (3 / 5, not 3 / 1 of its single frame).
    panel.setItemText(4, "/ %ld", long(run->zMode ? planeCount : frameCount()));
    run->frameStart = FastAnimationRun::now();
    std::weak_ptr<FastAnimationRun> weak = run;
    kv::host::DialogHost* host = kv::host::dialogHost();
    std::thread worker([run, sema, host, pw] {
        // Each step is queued to the main thread and waited for; a stop request
        // ends the wait, so that the worker never blocks a main thread that waits for it.
        auto runOnMain = [run](const std::function<void()>& job) {
            auto done = std::make_shared<kv::dispatch::Semaphore>();
            kv::dispatch::async([run, job, done] {
                // Checked again when the block gets its turn, so a step queued before the stop
                // does nothing after it.
                if (!run->stopRequest.load())
                    job();
                done->signal();
            });
            while (!done->waitFor(std::chrono::milliseconds(50)))
                if (run->stopRequest.load())
                    return;
        };
        run->work(runOnMain,
                  [sema, &run] {
                      // The view signals after each drawing; a stop request also ends the wait.
                      while (sema && !run->stopRequest.load())
                          if (sema->waitFor(std::chrono::milliseconds(50)))
                              break;
                  });
        // Wake the panel's modal loop so that it sees the end.
        if (host && pw)
            kv::dispatch::async([host, pw] { host->postApplicationDefinedEvent(pw, 1, 0, 0); });
    });
    run->showRate();
    bool stoppedByCancelKeys = false;
    // Runs in the modal loop for input and control tags. A stop only sets the request; the loop
    // goes on until the worker has cleared running, and the event the worker posts brings the
    // filter round again.
    auto filter = [&](long tag, const kv::host::ModalEvent& e) -> long {
        if (!run->running.load())
            return 1;
        if (e.kind == kv::host::ModalEvent::Input) {
            const kv::host::Event& ev = e.event;
            // Command-period (Ctrl+. here) and Esc stop it, as they stop a long read.
            const bool commandPeriod = (ev.modifiers & kv::host::ModCommand) &&
                                       (ev.characters == "." || ev.characters == "\xEF\x9C\x83");
            if (ev.type == kv::host::Event::KeyDown && (commandPeriod || ev.keyChar == 27)) {
                run->stopRequest = true;
                stoppedByCancelKeys = true;
            }
            if (ev.type == kv::host::Event::MouseDown && e.window && e.window != pw)
                run->control(1000);
        }
        if (tag > 0 && tag != 1)
            run->control(tag);
        else if (tag == 1)
            run->stopRequest = true;
        return run->running.load() ? 0 : 1;
    };
    if (pw)
        runModalPanel(pw, nullptr, filter, nullptr);
    // Needed also when no modal loop ran or it ended by itself: without the request the join would
    // never return.
    run->stopRequest = true;
    if (sema)
        sema->releaseWaiters();
    // The main thread runs no blocks while it waits here; the worker still gets out because its
    // waits look at the stop request every 50 ms.
    worker.join();
    // Blocks left in the queue still hold the panel's window, so they run now, before the panel
    // goes away.
    kv::dispatch::drainMainQueue();
    // The Ctrl+. that stopped the animation has been answered. Its release may reach
    // no window once the panel is gone: a request left standing would cancel every
    // later read (and so every open) at once.
    if (stoppedByCancelKeys)
        kv::setCancelRequested(false);
    if (imageViewCore)
        imageViewCore->showCursor(0);
    showInUtilityPanel(*this, 1, currentFrame + 1);
    if (pw) {
        const kv::host::Rect f = pw->frame();
        // The top left corner, as setFrameTopLeftPoint() takes it on the next opening: y 100 with
        // height 200 stores 300.
        Pref(kv::Value("BioImage_FastAnimateWindowLoc")).setValue(kv::Value(stringf("{%g, %g}", f.x, f.y + f.h)));
    }
    return kStatusOK;
}

int BioImage::animationRateDialog()
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogBioImageAnimateRate") != 0 || !dialog.hasController())
        return kStatusError;
    // Beside its image, over none of the other windows where the screen has room.
    if (kv::host::Window* w = dialog.window(); w && window())
        w->openBeside(window());
    // Without a rate of its own chosen (full speed or real time), the dialog
    // proposes the time lapse's own: one frame a frame interval.
    double shown = ImageOptions::animationRate;
    const double intervalMs = timeUnitMs() * double(frameIntervalTicks);
    // An interval of 100 ms proposes 10. OK on the proposal stores it, replacing full speed or
    // real time.
    if (!(shown > 0) && frameCount() > 1 && intervalMs > 0)
        shown = 1000.0 / intervalMs;
    // No rate to propose (full speed or real time of a stack without a frame
    // interval): "--", not 0.00 frames per second, and OK keeps the rate.
    const std::string none = "--";
    if (shown > 0)
        dialog.setItemText(5, "%.2f", shown);
    else
        dialog.setItemString(5, none);
    for (;;) {
        if (kv::host::View* c = dialog.contentView())
            if (kv::host::View* v = c->viewWithTag(7))
                v->setEnabled(dialog.itemDoubleValue(5) > 0);
        const long tag = dialog.modalLoop(false);
        if (tag == 7) {
            // Writes 0, full speed, and keeps the dialog open; the next round disables the button.
            dialog.setItemString(5, "0");
        } else if (tag == 1) {
            const double v = dialog.itemDoubleValue(5);
            kv::host::View* c = dialog.contentView();
            kv::host::View* field = c ? c->viewWithTag(5) : nullptr;
            const bool untouched = field && kv::host::dialogHost() && kv::host::dialogHost()->stringValue(field) == none;
            if (std::isfinite(v) && !untouched)
                ImageOptions::animationRate = float(v);
            break;
        } else if (tag == 2 || tag == 0) {
            break;
        }
    }
    return kStatusOK;
}
