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
    enum : std::int64_t { msgQdotTracker = 31206, msgQdotTrackerOptions = 31207 };
    enum : std::uint32_t { blockQdotTrackerResults = 13 };

    // The QDot tracker's result as the sequence sees it; the tracker makes it.
    struct QdotResult : OwnedPart {
        // Writes block 13 ("QDot tracker results") at the end of the parameter file.
        virtual int writeBlock(ElOpFile& f) = 0;
        // The overlay of one panel (source in frame pixels, dest in view coordinates).
        virtual int drawOverlay(const rectT<int>& source, const rectT<double>& dest) = 0;
        // Frames are rendered in Raw display while the image shows Ratio (colour by D).
        virtual bool drawsRawForRatio() const = 0;
        // Shows the result's 3-D view.
        virtual int showView() = 0;
        // The mouse in the image view (view coordinates): a click picks a
        // track, a drag moves the active point or draws a lasso that cuts
        // chunks out into a new track. mouseDragged and mouseUp answer false
        // when no gesture of the result is running.
        virtual bool mouseDown(vec2<double>) { return false; }
        virtual bool mouseDragged(vec2<double>) { return false; }
        virtual bool mouseUp() { return false; }
    };
    // What the tracker installs at start: its dialogs and the reader of block 13.
    struct QdotHooks {
        std::function<int(SeqImageQdotTracker&)> runTrackerDialog;
        std::function<int(SeqImageQdotTracker&)> runOptionsDialog;
        std::function<int(SeqImageQdotTracker&, const std::uint8_t* payload, std::size_t length, bool native)>
            readResultBlock;
    };
    static QdotHooks& qdotHooks();

    SeqImageQdotTracker() : BioImage(1) {}
    ~SeqImageQdotTracker() override;
    using BioImage::doCommand;
    // 31206 runs the tracker dialog (disabled under 2 frames), 31207 its
    // options; anything else goes to the sequence.
    int handleMessage(messageT* m) override;
    // The sequence's parameter file, then block 13 when a result exists.
    int saveParamFile(ElOpFile& f) override;
    int applyParamBlock(const ExtraParams::Param& block, bool flag) override;
    std::string paramBlockTitle(std::uint32_t tag) const override;
    bool hasExtraParams() const override;
    // The sequence's panel; with a result, in Raw display while colour by D
    // shows a Ratio image, and the tracker's overlay over it.
    int drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                              const rectT<double>* dirty = nullptr, std::int64_t drawingMode = 0,
                              bool drawOverlays = false, const ImageDeformParam* transform = nullptr,
                              bool lastFlag = true) override;
    std::uint32_t displayPixelType() const override;
    int renderFrame(std::int64_t frame, heapT<unsigned char>* target = nullptr) override;
    // With a result the mouse edits its tracks (never the ROIs); without one
    // the sequence's own handling.
    bool mouseDown(const kv::host::Event& e) override;
    bool mouseDragged(const kv::host::Event& e) override;
    void mouseUp(const kv::host::Event& e) override;
    // The image's opening, then the result's 3-D view when there is one.
    int openAndDisplay(bool bringForward) override;
    // The sequence's contextual menu, with "particle tracking options..."
    // (31207) while a result exists.
    bool addExportMenu(bool queryOnly, menuT* menu) override;

    rectT<double> activePointMarker{0, 0, 0, 0};  // view coordinates
    bool showRecentOnly = false;
    std::int32_t recentFrames = 50;
    std::unique_ptr<QdotResult> trackerResult;  // null until tracking ran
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
    // validation of 31113 and 31112; anything else goes to the QDot layer.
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
