#pragma once
// The event search over ROI sizes: square ROIs of growing side are shifted over
// the frame of a sequence (in binned pixels), each square's time course goes
// through the plot's event detection, and every square with events becomes a
// result node. The scan plan gives the sides tried, their steps, and the rows
// and columns of a square side in a region; the dialog runs the search on a
// worker, lists the squares with events, trims, undoes, and accepts the chosen
// squares as ROIs or gives the ROIs of the opening back.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/refsT.h"
#include "foundation/windowT.h"
#include "image/sequence/Roi.h"
#include "seqplot/EventDetectSeqPlot.h"

namespace seqsearch {

// One side of the scan and the shift between neighbouring squares of that side.
struct SizeStep {
    std::int32_t side = 0, step = 0;
    bool operator==(const SizeStep&) const = default;
};

// The search preferences, with their defaults.
struct Settings {
    std::int32_t sizeMin = 8, sizeMax = 100, sizeInc = 5;
    double shift = 5;
};

// The step of a side: trunc(side / shift), at least 1 (also for a shift of 0 or less).
std::int32_t stepForSide(std::int32_t side, double shift);
// The sides from sizeMin up to sizeMax, each growing by max(1, side div sizeInc)
// (sizeInc below 2 counts as 1, so sides double), with their steps; empty when
// sizeMin > sizeMax.
std::vector<SizeStep> sizePlan(const Settings& s);
// The row origins of a side in a region starting at origin with extent h (which
// may be negative): from origin + min(h, 0) while below origin + max(h, 0) - side.
std::vector<std::int32_t> rowOrigins(std::int32_t origin, std::int32_t h, const SizeStep& s);
// The number of columns of a row: (|w| - side) div step, 0 when the square is wider.
std::int32_t columnCount(std::int32_t w, const SizeStep& s);
// The title of a result node: "%dx%d(%d,%d) %ld events".
std::string nodeTitle(std::int32_t side, std::int32_t x, std::int32_t y, long events);

} // namespace seqsearch

// ---------------------------------------------------------------- the search


class SeqPlotBase;

namespace seqsearch {

struct RoiNode;

// One detected event of a square.
struct EventNode {
    std::string title;  // the peak time in seconds, "%.1f"
    std::int32_t peakPos = 0;
    double peakAmp = 0;
    std::optional<double> peakPerSd;  // none ("-") without a positive noise deviation
    double areaUnderCurve = 0, duration = 0;
    RoiNode* parent = nullptr;
};

// A square with events (binned pixels) and the largest of its events' measures.
struct RoiNode {
    rectT<int> roi;
    std::string title;
    std::vector<std::uint8_t> events;  // the 68-byte event records
    std::vector<EventNode> children;
    double peakAmp = -1e20, areaUnderCurve = -1e20, duration = -1e20;
    std::optional<double> peakPerSd;  // present when the first event's noise deviation is positive
};
using NodePtr = std::shared_ptr<RoiNode>;

// The node of a square from its events; frameTimeMs gives a frame's time.
NodePtr makeRoiNode(const rectT<int>& square, const std::vector<EventDetect::Unit>& events,
                    const std::function<double(std::int64_t)>& frameTimeMs);
// Removes overlapping weaker nodes: mode 1 by the sum of the children's areas
// under curve, 2 by the square's area (ties remove the earlier); other modes
// nothing. The removed nodes, in removal order.
std::vector<NodePtr> trimNodes(std::vector<NodePtr>& nodes, int mode);

} // namespace seqsearch

// A detector of one square's trace, held in its own buffer.
class EventDetectSearchSeq : public EventDetectSeqPlot {
public:
    float sampleValue(std::int64_t i) const override
    {
        return i >= 0 && i < std::int64_t(trace.size()) ? trace[std::size_t(i)] : 0.0f;
    }
    const float* sampleArray() const override { return nullptr; }
    std::int64_t pointCount() const override { return std::int64_t(trace.size()); }
    bool isLoaded() const override { return true; }
    // Detects over the buffer only.
    int detectRange(std::int64_t first, std::int64_t last, bool baselineOnly, bool finalize) override
    {
        return EventDetect::detectRange(first, last, baselineOnly, finalize);
    }
    std::vector<float> trace;
};

// The event search dialog of a sequence plot.
class SeqPlotSearchEvents : public windowT {
public:
    // The tag of the event that wakes the modal loop when a search ends.
    static constexpr long kWakeTag = 99;
    explicit SeqPlotSearchEvents(SeqPlotBase* plot);
    ~SeqPlotSearchEvents() override;

    // The one search of the process while its dialog runs.
    static SeqPlotSearchEvents*& current();
    // The preference keys and their defaults.
    static seqsearch::Settings settings();
    static int trimCondition();

    // Keeps the ROIs for Cancel (the whole list, copied) and makes sure the
    // plot has a detector.
    void prepare();
    // Runs the dialog window "DialogSeqPlotSearchEvents" modally; the end code
    // (2 cancel, 3 accept), after ending; 0 when no window can be made here.
    long dialogLoop();
    // A control of the dialog: 1 run/stop, 2 cancel, 3 accept, 4 detection
    // parameters, 5 and 6 trim by size and by area under curve.
    void control(long tag);
    // The dialog's fields of the five preferences (tags 11-14 the smallest and
    // largest side, the growth and the shift divisor, 15 the trim when a search
    // ends) show them; Run stores what the fields hold before it starts.
    void showSettingsFields();
    void storeSettingsFields();
    // Starts a search (main thread): the worker runs on the shared pool.
    void run();
    // Asks the worker to stop before its next row, size or trial.
    void requestStop() { stopFlag.store(true); }
    // Cancel (2) puts back the ROIs kept at opening; accept (3) replaces them
    // by the selected squares; then the plots update and detect again.
    void end(long code);

    void cleanTmroi();
    void trim(int mode);
    // Adds or removes result nodes; undoable records the inverse step.
    void addObjects(const std::vector<seqsearch::NodePtr>& nodes, bool undoable = true);
    void removeObjects(const std::vector<seqsearch::NodePtr>& nodes, bool undoable = true);
    bool canUndo() const { return !undoStack.empty(); }
    bool canRedo() const { return !redoStack.empty(); }
    void undo();
    void redo();
    // The Delete key: removes the selected nodes (a selected event stands for itself only).
    void deleteSelectedNodes();
    // The outline's selection changed: it becomes the dialog's selection and its
    // first row is shown (a node's square and strongest event, an event and its square).
    void selectionChanged(const std::vector<std::pair<seqsearch::NodePtr, std::int64_t>>& rows);
    // Attaches the dialog window's outline of the result nodes (the view tagged
    // 7) to the dialog; installed by the toolkit side (none: no outline).
    static std::function<void(SeqPlotSearchEvents&)> attachOutline;
    // Told after the result nodes changed (added, removed, sorted, emptied).
    std::function<void()> contentChanged;
    // Shows a result: the node's square becomes the first ROI and the image
    // goes to the frame of its event (the strongest one for a square).
    void showResult(const seqsearch::RoiNode* node, const seqsearch::EventNode* event);
    // The time course of a square through the sequence's own ROI measurement
    // (main thread): the first ROI is swapped for the square and back.
    std::vector<float> fillTrace(const rectT<int>& square);

    SeqPlotBase* plot;
    EventDetect::ParamRecord evParam{};
    bool running = false;
    std::atomic<bool> stopFlag{false};
    long quitMode = 0;
    std::vector<seqsearch::NodePtr> content;
    // The selection: nodes, and for a selected event its node and index.
    struct Selected {
        seqsearch::NodePtr node;
        std::int64_t event = -1;
    };
    std::vector<Selected> selection;
    std::string currentSize;
    double progress = 0;
    std::string runTitle = "Run";

private:
    struct Step {
        bool add;
        std::vector<seqsearch::NodePtr> nodes;
    };
    std::vector<Step> undoStack, redoStack;
    refsT<Roi> kept{0, 100};
    bool keptValid = false;
    // Expires with the dialog: steps posted by a worker after it went do nothing.
    std::shared_ptr<int> life = std::make_shared<int>(0);
    void worker(seqsearch::Settings s, rectT<int> region);
    void trial(std::int32_t x, std::int32_t y, std::int32_t side);
    void finish();
    void sort();
};

// Opens the search for a plot, or brings its dialog forward when one runs; 257
// when cancelled, else 0.
int searchEventsForPlot(SeqPlotBase* plot);
