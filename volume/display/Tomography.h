#pragma once
// The tomography section of an image sequence: a sectional image along a
// line drawn on the sequence (the line knob in the sequence's view). The
// section's rows are the sequence's z slices at the current frame (a z-stack,
// optionally cut on a tilted plane) or its frames (a time section). It is
// recomputed in the background, one parallel job per row, whenever the line
// moves, the tilt changes or the sequence renders a frame.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "image/document/BioImageMouseHandling.h"
#include "image/sequence/SeqImage.h"
#include "volume/display/TomographySection.h"

class Tomography;

class TomographyKnob : public BioImageMouseHandlingLineKnob, public BioImageMouseHandlingDelegate {
public:
    TomographyKnob(SeqImage* parent, Tomography* owner);
    bool implementsAvail() const override { return true; }
    bool mouseHandlingAvail(BioImageMouseHandling&) override;
    void mouseHandlingDragged(BioImageMouseHandling&) override;
    void drawInImage(kv::Canvas& c, vec2<double> offset) override;
    Tomography* tomography;
};

class Tomography : public SeqImage {
public:
    explicit Tomography(SeqImage* parent);
    ~Tomography() override;

    // Starts a computation: 0 when it runs, 256 for an empty line or fewer
    // than two layers, else the allocation's status.
    int recalculate();
    int handleMessage(messageT* m) override;
    bool doToolPanelEvent(long tag) override;
    void requestClose() override;
    void showAngle();

    // The one section open in the program (none: none open).
    static Tomography*& open();
    // Waits (on the main thread, serving it) until no computation runs.
    void waitForCalculation();
    bool calculating() const;

    SeqImage* parent;
    const int layerRows = 4;
    std::atomic<bool> recalcPending{false};
    std::atomic<bool> abortCalc{false};
    std::unique_ptr<TomographyKnob> knob;
    TomographyGeometry geometry;
    double tiltAngle = 0;

private:
    void finish(std::uint64_t generation, bool aborted);
    mutable std::mutex busyLock_;
    std::condition_variable busyChanged_;
    bool busy_ = false;
    std::uint64_t generation_ = 0;
    bool firstComputation_ = true;
    bool preparing_ = false;  // recalculate is reading the parent (main thread)
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
