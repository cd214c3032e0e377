#pragma once
// The tracing settings window: five pages ("volume", "defaults", "threshold",
// "neurites", "spines") in one tab view, whose controls show and edit a
// working copy of a tracing window's settings record; the buttons that
// restore the built-in defaults or store the record as the default; where the
// record is stored when the window ends with OK and how it is loaded when an
// image opens; and the seed jitter of the configuration file.
//
// Model code: the window is made from its window file and its controls are
// addressed by tag within the page they are on (a tag may be used on two
// pages); a page's controls are reached after its tab is selected.
#include <string>

#include "foundation/windowT.h"
#include "neuron/ns/src/gui/workspace.h"

// Where a tracing window's settings live: the record that the traced image
// keeps for its frame and channel (none for a window that opened a file),
// else the tracing logic's settings file; in either under the entry name.
struct TracingSettingsPlace {
    NsHostImage* image = nullptr;
    nsint64 frame = 0;
    nsint64 channel = 0;
    std::string entry_name;
};

// The events a page handler answers.
enum { SETTINGS_PAGE_FILL = 0, SETTINGS_PAGE_READ = 1, SETTINGS_PAGE_COMMAND = 2 };

class NeuronTracerSettingsDialog {
public:
    // The window edits working; start is the reference of the neurites page's
    // Apply button (both owned by the caller). ws is the window's workspace.
    NeuronTracerSettingsDialog(HWorkspace ws, NsSettings* working, NsSettings* start, TracingSettingsPlace place);

    // Makes the window from "NeuronTracerSettingsDialog" with a tracing dialog
    // controller and fills the pages; false when it cannot be made.
    bool awakeFromNib();
    // Runs the window modally until OK (1) or Cancel (0) ends it; the result.
    nsint runModal();
    // Every control's action: the default buttons, then the page whose tab is shown.
    void action(long tag);
    // Reads every page into the working copy; with result 1 stores it. The window is hidden.
    void finish(nsint result);

    // The page with the identifier, its tab selected; none without one.
    kv::host::View* selectPage(const char* identifier);
    // The control with the tag on the page shown last by selectPage.
    kv::host::View* item(long tag);
    std::string itemText(long tag);
    void setItemText(long tag, const std::string& text);
    bool isChecked(long tag);
    void setChecked(long tag, bool on);
    void setEnabled(long tag, bool on);
    // Whether the page with the identifier is the one its tab view shows.
    bool isShown(const char* identifier);

    windowT& window() { return window_; }
    HWorkspace workspace() const { return ws_; }
    NsSettings* working() const { return working_; }
    NsSettings* start() const { return start_; }
    const TracingSettingsPlace& place() const { return place_; }

private:
    windowT window_;
    kv::host::View* page_ = nullptr;
    HWorkspace ws_;
    NsSettings* working_;
    NsSettings* start_;
    TracingSettingsPlace place_;
};

// The page handlers: fill the page from the working copy, read it into the
// working copy, or answer a command (the control's tag); whether they handled it.
nsboolean settings_volume_page(NeuronTracerSettingsDialog& dialog, nsint event, long tag);
nsboolean settings_threshold_page(NeuronTracerSettingsDialog& dialog, nsint event, long tag);
nsboolean settings_neurites_page(NeuronTracerSettingsDialog& dialog, nsint event, long tag);
nsboolean settings_spines_page(NeuronTracerSettingsDialog& dialog, nsint event, long tag);
void settings_read_neurites_page(NeuronTracerSettingsDialog& dialog);
// Whether the attachment ratio, minimum length or vertex radius scalar differ
// by more than 1e-5, or realign junctions differs.
bool settings_neurites_differ(const NsSettings* a, const NsSettings* b);

// Stores the record under the entry name: into the traced image's record when
// it keeps one (the image is then marked modified), else, or when that fails,
// into the settings file.
void store_settings_at(const TracingSettingsPlace& place, const NsSettings* settings);
// Loads the entry into settings; without one (or when the image's record
// cannot be read) the process-wide default with its fixed threshold on the
// scale of the pixel type. Whether the entry was found.
nsboolean load_settings_from(const TracingSettingsPlace& place, NsPixelType pixel_type, NsSettings* settings);

// Where the current tracing window's settings live.
TracingSettingsPlace app_settings_place();
// store_settings_at and load_settings_from for the current tracing window;
// loading also redraws its views.
void store_settings(const NsSettings* settings);
void load_settings();

// The seed jitter from the configuration file's "jitter" group (keys "x",
// "y", "z"); kept as it is without them. Prints the jitter either way.
void read_jitter_config();
