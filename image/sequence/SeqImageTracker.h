#pragma once
// The tracker layers of the sequence chain: the particle tracker's layer keeps
// the tracking result and passes commands to the sequence; the tracker layer
// above it opens and closes the bacteria-tracker window. The tracking itself
// and the tracker windows belong to particle tracking, which installs the window maker.
#include <functional>
#include <memory>

#include "image/sequence/SeqImage.h"

class SeqImageQdotTracker : public SeqImage {
public:
    SeqImageQdotTracker() : BioImage(1) {}
    using BioImage::doCommand;
    // The sequence's command handler, reached through the tracker layers.
    virtual int doCommand(messageT* m) { return SeqImage::handleMessage(m); }
    std::unique_ptr<OwnedPart> trackerResult;  // null until tracking ran
};

class SeqImageTracker : public SeqImageQdotTracker {
public:
    enum : std::int64_t { msgToggleBacteriaTracker = 31113, msgTrackerResultItem = 31112 };
    // A tracker window of the sequence; ordered out when it is closed.
    struct TrackerWindow {
        virtual ~TrackerWindow() = default;
        virtual void orderOut() = 0;
    };
    static std::function<std::unique_ptr<TrackerWindow>(SeqImageTracker&)> makeBacteriaTracker;

    SeqImageTracker() : BioImage(1) {}
    ~SeqImageTracker() override;
    // 31113 opens the bacteria tracker, or closes the open one; the menu
    // validation of 31113 and 31112; anything else goes to the layer below.
    int handleMessage(messageT* m) override;

    std::unique_ptr<TrackerWindow> bacteriaTracker;
};

// The neuron-tracing layer: the per-channel tracing records and their windows.
// The tracing itself belongs to neuron tracing, which fills the records.
class SeqImageNeuronTracer : public SeqImageTracker {
public:
    enum : std::int64_t { msgNeuronTracerMenu = 31300, msgShollBonfireSummary = 31311, msgShollBonfireExport = 31312 };
    // One channel's tracing; the record's content is neuron tracing's.
    struct NeuronTracerT : OwnedPart {};
    // The SWC folder tools of neuron tracing, run for 31311 and 31312 with the
    // command's code; installed at start.
    static std::function<int(std::int64_t code)> shollBonfireCommand;
    SeqImageNeuronTracer() : BioImage(1) {}
    ~SeqImageNeuronTracer() override;
    // A tracing record exists, the sequence has parameters of its own, or a tracker result exists.
    bool hasExtraParams() const override;
    // Deletes every tracing record, then releases as the sequence does.
    void releaseData() override;
    // 31311 and 31312 (and their menu validation) through shollBonfireCommand;
    // anything else goes to the layer below.
    int handleMessage(messageT* m) override;

    std::uint8_t tracingShown = 0;
    refsT<NeuronTracerT> tracings{0, 100};
    listT<windowT*> tracingWindows{0, 100};
};
