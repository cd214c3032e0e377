#pragma once
// The tracker layers of the sequence chain: the particle tracker's layer keeps
// the tracking result and passes commands to the sequence; the tracker layer
// above it opens and closes the bacteria-tracker window. The tracking itself
// and the tracker windows belong to particle tracking, which installs the window maker.
#include <functional>
#include <memory>
#include <vector>

#include "containers/heapT.h"
#include "foundation/BonfireAnalysis.h"
#include "image/sequence/SeqImage.h"

class fileT;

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
        // Whether the panel shows the image's own pixels under the overlay.
        virtual bool showsImage() { return true; }
        // Lays the result's synapse image over the panel when it is to be
        // shown: 0, or the drawing's status.
        virtual int drawSynapseImage(const rectT<int>&, const rectT<double>&, const rectT<double>*) { return 0; }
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
        // The manual-tracking key: an arrow key adds a point at the pointer
        // (view coordinates) while the window's control 110 is on.
        std::function<bool(SeqImageQdotTracker&, unsigned keyChar, vec2<double> viewPoint, bool manualOn)>
            manualTrackingKey;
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
    // The sequence's panel; with a result, the image unless the result hides
    // it (in Raw display while colour by D shows a Ratio image), the synapse
    // image over it when the result lays it over, and the tracker's overlay.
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
    // The arrow keys record a track by hand while control 110 is on; the key
    // then goes to the sequence's own handling in every case.
    bool keyDown(const kv::host::Event& e) override;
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

// The neuron-tracing layer: one tracing record per (frame, channel) with what
// the channel's tracing window produced (settings, model as SWC text, spines,
// the window's display block and place), saved in the image's parameter file
// as blocks 5004; and the tracing windows, one per channel. Neuron tracing
// makes and binds the windows through the hooks it installs at start.
class SeqImageNeuronTracer : public SeqImageTracker {
public:
    enum : std::int64_t {
        msgNeuronTracerMenu = 31300,
        msgNeuronTracerShow = 31301,
        msgNeuronTracerNoShow = 31302,
        msgShollBonfireSummary = 31311,
        msgShollBonfireExport = 31312
    };
    enum : std::uint32_t { blockNeuronTracer = 5004 };
    // The record kinds: the tag of each byte heap in the record block.
    enum : int { kindSettings = 3, kindSwc = 4, kindSpines = 5, kindWorkspace = 6 };
    struct NeuronTracerT : OwnedPart {
        std::int64_t frameIndex = 0;
        std::int32_t channel = 0;
        double windowFrame[4] = {0, 0, 0, 0};  // x, y, width, height of the window on screen
        heapT<unsigned char> settingsText, swcText, spinesText, workspaceBlock;
        // The heap of a kind (3 to 6), or null.
        heapT<unsigned char>* heapOf(int kind);
    };
    // The SWC folder tools of neuron tracing, run for 31311 and 31312 with the
    // command's code; installed at start.
    static std::function<int(std::int64_t code)> shollBonfireCommand;
    // Neuron tracing's tracing window of a channel: made (existing null) or
    // rebound to the record of (frame, channel), loading its data; the window
    // or null. And the copy of a window's data into its record (changed, when
    // given, tells whether anything differed); 256 without window or record.
    static std::function<windowT*(SeqImageNeuronTracer&, windowT* existing, std::int64_t frame, std::int32_t channel)>
        bindTracingWindow;
    // 256 also when the window's model or spines could not be stored: the
    // record then keeps what it held and the window its edits.
    static std::function<int(SeqImageNeuronTracer&, std::int32_t channel, bool* changed)> syncSessionFromWindow;
    // The record's model (kind 4) or spines (kind 5) read into the window of a
    // channel: 0, 256 without window or record, 270 for other kinds.
    static std::function<int(SeqImageNeuronTracer&, int kind, std::int32_t channel)> loadSessionIntoWindow;
    // The Sholl ("bonfire") result a tracing window holds, as the image draws
    // it over its panels: false when the window has none.
    struct ShollOverlay {
        std::int32_t circleCount = 0;
        double radiusStep = 0;                                  // micrometres
        const listT<bonfire::SWCunitBonfire>* nodes = nullptr;  // the first is the circles' centre
        const listT<vec2<double>>* errorPoints = nullptr;       // the topology check's error points
    };
    static std::function<bool(windowT*, ShollOverlay&)> shollOverlayOf;
    // Whether a tracing window is on screen, and its removal.
    static std::function<bool(windowT*)> tracingWindowVisible;
    static std::function<void(windowT*)> deleteTracingWindow;

    SeqImageNeuronTracer() : BioImage(1) {}
    ~SeqImageNeuronTracer() override;
    // A tracing record exists, the sequence has parameters of its own, or a tracker result exists.
    bool hasExtraParams() const override;
    // The image's modified flag, else whether some tracing window's data
    // differ from its record (the first that does is stored and ends the asking).
    bool isModified() const override;
    // Deletes every tracing record, then releases as the sequence does.
    void releaseData() override;
    // "show" and "no show" and their menu validation, the tracing windows in
    // the image's Window menu entry (30065), 31311 and 31312 (and
    // theirs) through shollBonfireCommand; anything else goes to the layer below.
    int handleMessage(messageT* m) override;
    // The layer below's blocks, then the open windows' data into their
    // records, then one block 5004 per record.
    int saveParamFile(ElOpFile& f) override;
    // The question of the image, once the open tracing windows' models are in its records.
    int askSaveBeforeClose() override;
    int applyParamBlock(const ExtraParams::Param& block, bool flag) override;
    std::string paramBlockTitle(std::uint32_t tag) const override;
    // The panel as the layer below draws it, then the Sholl result of each
    // tracing window over it (nodes, their links and the circles, or the nodes
    // and the error points of a tree that failed the check).
    int drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                              const rectT<double>* dirty = nullptr, std::int64_t drawingMode = 0,
                              bool drawOverlays = false, const ImageDeformParam* transform = nullptr,
                              bool lastFlag = true) override;
    // The windows' data into their records, the frame change, and the windows
    // rebound when the new frame has a record.
    std::int64_t setCurrentFrame(std::int64_t f, bool notify) override;

    NeuronTracerT* findNeuronTracer(std::int64_t frameIndex, std::int32_t channel) const;
    // The list index of the record of (frame, channel), -1 for none.
    std::int64_t indexOfNeuronTracer(std::int64_t frameIndex, std::int32_t channel) const;
    // Takes the record at index out of the list and deletes it with its heaps;
    // an index outside the list (-1 for "not found") does nothing.
    static void removeSession(refsT<NeuronTracerT>& list, std::int64_t index);
    // The record block: a flattened record of tag 5004 whose payload is the inner records.
    static int serializeSession(const NeuronTracerT& record, std::vector<std::uint8_t>& out);
    // The inner records of a byte range; a record cut short or claiming more
    // than it holds ends the reading, the records before it kept.
    static int deserializeSession(NeuronTracerT& record, const std::uint8_t* bytes, std::size_t length);
    // The heap of a kind (3 settings, 4 model, 5 spines) handed over as a file
    // of its own in the user's temporary folder: f points at it afterwards. An
    // empty heap leaves an empty file. 270 for other kinds.
    static int exportSessionToTempFile(NeuronTracerT& record, int kind, fileT& f);
    // The file read back into the heap of a kind (3 to 6), then removed when it
    // is a temporary file of the record's kinds; 270 for other kinds.
    static int importSessionFromTempFile(NeuronTracerT& record, int kind, fileT& f, bool removeAfter = true);
    // Every channel with a record of the current frame and its window bound to it.
    int openNeuronTracerWindows();
    // Run when the image window has opened: the tracing windows, when some
    // channel has a record of the current frame.
    int reopenSessionWindows();
    // The image's opening, then its tracing windows as they were saved.
    int openAndDisplay(bool bringForward) override;
    // The tracing windows' data into their records, the windows closed, then
    // the image window.
    void close() override;

    // A frame of the image was rendered (message 31159 for this image): when
    // the tracing windows show another frame, their data go into their
    // records and they follow the current frame if it has records.
    void syncSessionsAfterFrameChange();

    std::uint8_t windowsHidden = 0;
    std::int64_t windowsFrame = -1;  // the frame the tracing windows were last bound to
    std::int64_t followedFrame = -1; // the frame followFrameChange last looked at
    refsT<NeuronTracerT> neuronTracerList{0, 100};
    listT<windowT*> neuronTracerWindows{0, 100};

private:
    std::int32_t channelCount() const { return wavelengthCount > 0 ? wavelengthCount : 1; }
    // The tracing windows' data into their records; with markChanged a
    // difference sets the image's modified and unsaved flags.
    void storeWindows(bool markChanged = true);
};
