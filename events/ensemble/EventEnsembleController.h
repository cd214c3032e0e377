#pragma once
// The document window of an event ensemble: the ensemble tree in an outline
// (experiments at the top, their cells, channels, detect sets and events
// below), the names of the periods and event sets, the read-out of the event
// counts, Delete of the selected rows, saving (through a temporary file) and
// the question before unsaved changes are closed. Experiments are dragged
// between ensemble windows as archived experiments.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/ensemble/EventEnsemble.h"
#include "events/ensemble/EventEnsembleSequence.h"
#include "platform/attributedText.h"

class QWidget;
class QTreeView;
class QLabel;
class QLineEdit;
class QCheckBox;
class QComboBox;
class QToolButton;
class EventDetect;
class EventEnsembleTreeModel;
class EventEnsemblePlotController;
class windowControllerT;
namespace kv::host {
class Menu;
class MenuItem;
}

class EventEnsembleController final : public EventEnsembleWindow {
public:
    // A new, empty ensemble in a new window (shown).
    EventEnsembleController();
    ~EventEnsembleController() override;
    EventEnsembleController(const EventEnsembleController&) = delete;
    EventEnsembleController& operator=(const EventEnsembleController&) = delete;

    // A window on a document; an unreadable one is told in an alert and opens
    // nothing (an empty file opens an empty window). The window owns itself.
    static EventEnsembleController* initWithURL(const std::string& path);
    // A window with a first experiment made from an event detector's events.
    static EventEnsembleController* initWithEventDetect(const EventDetect* detector);
    // A window with the experiments of a sequence (addSeqImage, then the
    // outline and plots follow).
    static EventEnsembleController* initWithSeqPlot(const EnsembleSequenceRecords& sequence);
    // Adds a sequence's experiments: one for each record of its data file whose
    // plots hold detections, when there are two such records or more and the
    // user answers "Ok" to "Events from all segments in the file?"; otherwise
    // the one of the sequence as it is shown. With finish the outline and plots
    // follow. The last experiment added; null when none was made.
    EventEnsembleExp* addSeqImage(const EnsembleSequenceRecords& sequence, bool finish);
    // The sequence behind the pasteboard data of a dragged sequence plot; none
    // when the data name no plot open in this program. Installed by the program.
    static std::function<std::optional<EnsembleSequenceRecords>(const std::vector<std::uint8_t>&)>& seqPlotResolver();
    // The pasteboard type of a dragged sequence plot: the application identifier and ".seqplot".
    static std::string seqPlotPasteboardType();
    // Every open ensemble window.
    static const std::vector<EventEnsembleController*>& all();

    EventEnsemble* ensemble() const { return ensemble_.get(); }
    QWidget* window() const { return window_; }
    QTreeView* outlineView() const { return outline_; }
    // The plot panel beside the outline.
    EventEnsemblePlotController* plotController() const { return plotController1_.get(); }
    const std::string& url() const { return url_; }
    // The document's title as the statistics and the other windows' menus name
    // it: its file's name, empty for an ensemble never saved (the window shows
    // "untitled(unsaved)" then).
    std::string documentTitle() const;

    void updatePlots() override;
    void updateEnsembleParams() override;
    vec2<double> contentSize() const override;
    void finishAdd();
    bool addExp(std::unique_ptr<EventEnsembleExp> exp);
    // Adds what the pasteboard data hold: the sequence of a dragged plot (its
    // experiments), the detection of a dragged A/D window, or an archived
    // experiment dragged from another window (one from this window adds
    // nothing); then the outline and plots follow. Whether anything was added.
    bool dropData(const std::string& type, const std::vector<std::uint8_t>& bytes, bool fromThisWindow);

    // The nodes of the selected rows, from the last selected row to the first.
    std::vector<EventEnsembleBase*> selectedItems() const;
    // The selected experiments; every experiment when no experiment row is selected.
    std::vector<EventEnsembleExp*> selectedExps() const;
    // Selects only the row that shows the object, scrolled to the middle of
    // the outline; false when no row shows it.
    bool selectRowShowing(const void* object);
    bool duringOutlineSelectionChange() const { return duringOutlineSelectionChange_; }
    // Removes the nodes of the selected rows, whatever their level; nothing
    // when no row is selected.
    void deleteSelected();
    std::string readOut() const;
    // Fills the window's export menu (the File menu's export submenu while the
    // window is in front): the plot's items, then the three items of every
    // selected row's node in row order, or of every shown row when none is.
    void addExportMenuItems(kv::host::Menu* menu);
    // Performs an item of that menu; false for an item it does not hold.
    bool performExportMenuItem(kv::host::MenuItem* item);

    bool save();
    bool saveAs();
    // Writes the document; a failure is told in an alert and changes nothing.
    bool saveToURL(const std::string& path);
    // Whether the window may close: asks first when there are unsaved changes.
    bool windowShouldClose();
    void periodNameChanged(int index, const std::string& name);
    void detectSetNameChanged(int index, const std::string& name);
    // The period use flags, amplitude thresholds and frequency filter of the
    // controls into the ensemble, then the plots and the outline again.
    void filterChanged();
    QCheckBox* periodCheckbox(int i) const { return periodCheckbox_[i]; }
    // The colour well of period i: pressed, it asks for a colour (periodColorChooser).
    QToolButton* periodColorWell(int i) const { return periodColorWell_[i]; }
    // A period's new colour: kept as the preference "EventsEnsembleHistPeriod<i+1>Color"
    // that the plots read, then the plots again.
    void periodColorChanged(int index, const kv::Color& colour);
    // The colour chooser of the wells: the chosen colour, none when cancelled.
    static std::function<std::optional<kv::Color>(EventEnsembleController&, int period, const kv::Color& shown)>&
    periodColorChooser();
    QLineEdit* maxAmpThresField(int i) const { return maxAmpThres_[i]; }
    QLineEdit* freqFilterHzField() const { return freqFilterHz_; }
    QComboBox* freqFilterEventSetPopup() const { return freqFilterEventSet_; }
    QComboBox* freqFilterPeriodPopup() const { return freqFilterPeriod_; }

    // The close question: 1 Save, 2 Don't Save, anything else Cancel.
    static std::function<int(EventEnsembleController&)>& closeAsker();
    // Whether the close question offers Cancel (not at Quit).
    bool closeOffersCancel() const { return closeOffersCancel_; }
    // Quit asks each window with unsaved changes the close question, Cancel
    // included: true (the program keeps running) at the first Cancel, or a
    // save that did not happen.
    static bool refuseQuitApplication();
    // The program quits: every window still holding unsaved changes (Quit
    // asked each window with its Cancel first) asks, without a Cancel; Save
    // saves it.
    static void appWillTerminate();
    // The save panel: the chosen path, empty when cancelled.
    static std::function<std::string(EventEnsembleController&)>& savePanel();
    // The pasteboard type of an archived experiment.
    static std::string experimentPasteboardType();

private:
    void build();
    // The actions of the node items of the export menu last filled, by tag.
    std::vector<std::function<void()>> exportActions_;
    // The window's owner for the program's menus while the window is in front.
    std::unique_ptr<windowControllerT> menuTarget_;
    void reload();
    std::unique_ptr<EventEnsemble> ensemble_;
    QWidget* window_ = nullptr;
    QTreeView* outline_ = nullptr;
    QLabel* totalEventN_ = nullptr;
    QLineEdit* periodName_[4] = {};
    QLineEdit* eventSetName_[4] = {};
    QCheckBox* periodCheckbox_[4] = {};
    QToolButton* periodColorWell_[4] = {};
    void showPeriodColors();
    QLineEdit* maxAmpThres_[4] = {};
    QLineEdit* freqFilterHz_ = nullptr;
    QComboBox* freqFilterEventSet_ = nullptr;
    QComboBox* freqFilterPeriod_ = nullptr;
    bool settingControls_ = false;
    bool duringOutlineSelectionChange_ = false;
    void showSettings();
    EventEnsembleTreeModel* model_ = nullptr;
    std::unique_ptr<EventEnsemblePlotController> plotController1_;
    std::string url_;
    friend class EventEnsembleTreeModel;
    bool closeOffersCancel_ = true;
};

// Opens ensemble windows for the A/D windows' event detectors.
void installEventEnsembleWindows();
