#pragma once
// Segmentation of a range of frames by Cellpose, an outside program: each
// frame is saved as a TIFF file in a private folder of the run (mode 0700,
// removed at the end), Cellpose is started on it as a child process with an
// argument vector (the image path and the model name each one argument, no
// shell), its exit status is read, and the outline file it leaves beside the
// image becomes ROIs linked from frame to frame. At most two frames are with
// Cellpose at a time; the linking goes strictly in frame order. Stop ends the
// children at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SeqImage;

struct CellposeSettings {
    std::string interpreter = "python3";  // "cellposeInterpreter": runs "-m cellpose"
    std::string pretrainedModel;          // "cellposePretrainedModel"
    int diameter = 30;                    // "cellposeDiameter"
    bool verbose = false;                 // "cellposeVerbose"
    double timeoutSec = 20;               // "cellposeTimeoutSec": a frame waits twice this
    std::int64_t maxDistanceInTrack = 20; // "cellposeMaxDistanceInTrack" (pixels)

    // The stored preferences, each missing one (but the model) stored with its default.
    static CellposeSettings fromPreferences();
};

// The argument vector after the interpreter for one image.
std::vector<std::string> cellposeArguments(const CellposeSettings& s, const std::string& imagePath);
// Whether the interpreter can import cellpose (a child "-c import cellpose" that exits 0).
bool cellposeInstalled(const std::string& interpreter);

class CellposeRun {
public:
    // Starts a run over count frames from first on a thread of its own.
    // progress (percent) and done (the run's status) are called on the main
    // thread; done last, once.
    static std::unique_ptr<CellposeRun> start(SeqImage& seq, std::int64_t first, std::int64_t count,
                                              CellposeSettings settings, std::function<void(int)> progress,
                                              std::function<void(std::int64_t)> done);
    ~CellposeRun();  // stops and waits
    CellposeRun(const CellposeRun&) = delete;
    CellposeRun& operator=(const CellposeRun&) = delete;

    // Asks the run to stop and ends its running children.
    void stop();
    // Stops and waits for the thread; the callbacks are not called any more.
    void finish();
    bool running() const { return running_.load(); }
    // The ids of the children started so far, in order.
    std::vector<long> childIds() const;
    // The run's private folder (empty once removed).
    std::string folder() const;

private:
    CellposeRun(SeqImage& seq, std::int64_t first, std::int64_t count, CellposeSettings settings);
    void work();
    // Runs job on the main thread and waits; false (job not run) when the run stops first.
    bool onMain(const std::function<void()>& job);

    SeqImage& seq_;
    const std::int64_t first_, count_;
    const CellposeSettings settings_;
    std::function<void(int)> progress_;
    std::function<void(std::int64_t)> done_;
    std::atomic<bool> stopRequested_{false}, running_{true};
    // Set when the owner no longer takes callbacks; shared with the last queued one.
    std::shared_ptr<std::atomic<bool>> detached_ = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex lock_;  // children, running set, folder
    std::vector<long> children_;
    std::vector<long> alive_;
    std::string folder_;
    std::thread thread_;
};

// The dialog "cellpose" of a sequence (command 31175): Run processes the
// frames from field 5 to field 6 (1-based, clamped), Stop ends the run and
// keeps the dialog, a run that completes closes it. Answers the panel count
// when several channel panels show (nothing done), 256 when cellpose is not
// installed ("cellpose must be installed.") or the last run failed, else 0.
std::int64_t dialogCellpose(SeqImage& seq);
