#pragma once
// The spike timing window: a browser of spike-train pairs (one row per sum,
// its pooled units as child rows) with the drawn correlogram and the
// statistics columns, the calculation controls, the contextual menu (copy,
// text, Igor, R, save, a new viewer, the significant bins, delete), the
// regrouping of rows by drag and drop between the windows of this program,
// and the spike timing file it was opened from or saved to.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "numeric/spikeTimingBrowser.h"
#include "platform/status.h"

class QWidget;
class QTreeView;
class QCheckBox;
class QDoubleSpinBox;
class QButtonGroup;
class QTimer;
class SpikeTimingRowModel;

class SpikeTimingDialogController {
public:
    SpikeTimingDialogController();
    // The rows of another's browser (not owned), shown inside container (a
    // correlation window's spike-timing tab): the outline has tag 1501 and
    // control 1611 is the browser's own; the controller goes with the container.
    SpikeTimingDialogController(SpikeTimingBrowser& shown, QWidget* container);
    ~SpikeTimingDialogController();
    SpikeTimingDialogController(const SpikeTimingDialogController&) = delete;
    SpikeTimingDialogController& operator=(const SpikeTimingDialogController&) = delete;

    // Opens a ".spike" file in a new window: 0, or 256 (nothing opens) for a
    // file that is not one or whose records are damaged.
    static kvStatus openFile(const std::string& path, SpikeTimingDialogController** opened = nullptr);
    // Shows the window with its controls set from these values (0: defaults).
    void openWindow(double rangeMs, double binWidthMs, double burstFilterMs);
    static const std::vector<SpikeTimingDialogController*>& all();

    SpikeTimingBrowser& browser() { return *b_; }
    QWidget* window() const { return window_; }
    QTreeView* outlineView() const { return outline_; }
    QWidget* control(int tag) const;

    // The commands of the contextual menu by message code: 0, 256, 257 or 270.
    kvStatus message(int code);
    // Whether the command of the code is available (the menu's enabling).
    bool validate(int code) const;
    // A control of the window changed.
    void doCommand(int tag);
    // Rebuilds the rows from the browser's sums.
    void rebuildRows();
    // The selected rows (any depth), in row order; the top-level ones.
    std::vector<std::int64_t> selectedRowIds() const;
    std::vector<std::int64_t> selectedTopLevelRowIds() const;
    bool timerRunning() const;

    // The save panel (the chosen path, empty when cancelled) and the delete question.
    static std::function<std::string(const std::string& suggestedName)>& savePanel();
    static std::function<bool(const std::string& question)>& deleteAsker();
    // The pasteboard type of dragged rows.
    static std::string pasteboardType();

private:
    void build();
    void readControls();
    void refreshTitle();
    SpikeTimingBrowser own_;
    SpikeTimingBrowser* b_ = &own_;
    // Set for the rows of another's browser: the widget they are shown in.
    QWidget* container_ = nullptr;
    QWidget* window_ = nullptr;
    QTreeView* outline_ = nullptr;
    SpikeTimingRowModel* model_ = nullptr;
    QButtonGroup* statGroup_ = nullptr;
    QTimer* timer_ = nullptr;
    bool settingControls_ = false;
    friend class SpikeTimingRowModel;
};
