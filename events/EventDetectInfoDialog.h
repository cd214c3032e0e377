#pragma once
// The event information window ("DialogEventDetectInfo"): one event of one
// detection at a time, its number, start, peak and end as indices and times,
// its value, slope and baseline. The user steps through the events, types
// new positions or a new value, deletes, adds and reverts events, undoes the
// last edit and starts the exports. One window serves every detector.
//
// Tags: 1/2 next/previous, 3 delete, 4 add, 6/8 start index/time, 9 the value
// unit, 10 peak value, 11/12 end index/time, 17 event number, 19/200 peak
// index/time, 20 revert, 22 slope, 23 the count, 24 the set pop-up (111 its
// label), 25 data id and channel, 32/201 the time unit, 100 Igor, 101 copy,
// 102 binary, 103 text files, 104 Excel, 110 the detection dialog, 112
// baseline and noise, 113 ensemble, 120 the action menu.
#include <functional>
#include <memory>

#include "foundation/windowT.h"
#include "numeric/eventDetect.h"

class EventDetectInfoDialog : public windowT {
public:
    // The application's one information window.
    static EventDetectInfoDialog& eventInfoWindow();

    // True while a slide edit is dragged: its edits take no undo snapshot.
    bool sliding = false;
    // The detection shown (not owned); none shows nothing.
    EventDetect* detect = nullptr;

    // Creates the controller on first use. 0.
    int open();
    // Shows a detection (none, or one without a result, hides the window).
    void showFor(EventDetect* d);
    // Fills every control from the current event.
    void refresh();
    // Scrolls the owner's trace to the current event's peak; 256 without a detection.
    int revealCurrentEvent();
    // The typed edits and the commands of the window's controls.
    bool doCommand(long tag) override;
    int message(messageT* m) override;
    // The ranges, steps and formats of the slide edit about to be dragged.
    void prepareSlideEdit(kv::host::View* control) override;
    // A dragged slide edit's new value: the command without an undo snapshot,
    // the trace drawn at once.
    void slideEditChanged(long tag);
    // Each set of the detection that has events (tag 104) to a worksheet of
    // one new Excel workbook, named by excelSheetName, its events table pasted
    // there; a failing script or paste does not stop the others. 270 when no
    // Excel can be reached, before anything is touched; 256 without a detection.
    int exportToExcel();
    // The action menu (tag 120): its ensemble item only where one can be made.
    void menuNeedsUpdate(kv::host::Menu* menu) override;
    // The action menu's items (100 to 113), made with the window.
    kv::host::Menu* actionMenu() const { return actionMenu_.get(); }
    // Copies the event graph (installed with the graph's view); 0 or a status.
    static std::function<int(EventDetectInfoDialog&)>& graphCopier();
    // Sets the event graph up again for the current event (installed with the graph's view).
    static std::function<void(EventDetectInfoDialog&)>& graphSetup();
    // The close box hides the window; the next detection shown brings it back.
    void requestClose() override { setVisible(false); }
    bool canClose() override { return true; }
    double toolPanelsHeight() override { return 0; }
    double toolPanelsWidth() override { return 0; }

private:
    bool hasEvents() const;
    EventDetect::Set& set() const { return detect->sets[detect->currentSet]; }
    EventDetect::Unit& current() const { return set().events[std::size_t(detect->currentEvent)]; }
    void snapshot();
    void finish();
    void reveal();
    // A typed time (trace unit) as a sample index.
    std::int64_t sampleOfTyped(long tag) const;
    double shownTime(std::int64_t sample) const;
    void storeAdjusted(std::int32_t& field, std::int64_t value);
    void makeActionMenu();
    std::unique_ptr<kv::host::Menu> actionMenu_;
    std::unique_ptr<kv::host::MenuDelegate> actionMenuDelegate_;
};

// The worksheet name of a detection's set (0-3): "<source>(<set + 1>)", or for
// a source name of 27 bytes or more its first 12 and last 13 bytes joined by
// "_" ("ABCDEFGHIJKL_RSTUVWXYZ0123(1)"), never cutting a character in two; the
// characters a sheet name may not hold become "_".
std::string excelSheetName(const std::string& sourceName, int set);

// Makes the information window the one detections show in.
void installEventDetectInfoWindow();
