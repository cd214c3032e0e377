#pragma once
// The progress of a long job that runs on a worker while its result image is
// open: a bar in the result's window with a Cancel button beside it. The
// window side makes one for an image; calls come on the main thread only, and
// cancelled() may be asked from any thread.
#include <atomic>
#include <functional>
#include <memory>

class BioImage;

struct WorkProgress {
    virtual ~WorkProgress() = default;
    // The bar's value, from 0 to 1.
    virtual void setValue(double value) = 0;
    virtual void setShown(bool shown) = 0;
    // Set by the Cancel button (or by cancel()); the job stops at its next step.
    bool cancelled() const { return cancelled_.load(); }
    void cancel() { cancelled_.store(true); }

    // Makes the progress of an image's window; none without a window side.
    static std::function<std::shared_ptr<WorkProgress>(BioImage&)>& maker();

private:
    std::atomic<bool> cancelled_{false};
};
