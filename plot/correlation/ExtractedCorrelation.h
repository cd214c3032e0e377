#pragma once
// The correlation window of stored curves: sets read from a correlation file
// ("kvcor") or copied out of another window. It has no source and never
// recomputes; it saves its multi-sets to a correlation file and reads them back.
#include <string>
#include <vector>

#include "foundation/messageT.h"
#include "platform/status.h"
#include "plot/correlation/CorrelationUI.h"

namespace kv {

class ExtractedCorrelation : public CorrelationUI {
public:
    std::string name() const override { return std::string(); }
    std::string pointLabel(std::int64_t position, bool) const override
    {
        return position >= 0 && std::size_t(position) < positionNames.size() ? positionNames[std::size_t(position)]
                                                                              : std::string();
    }
    bool isRecomputable() const override { return false; }
    bool showsAcquisitionSettings() const override { return false; }
    bool isUpToDate() const override { return true; }
    // The title: the file's name, "untitled" before the first save.
    std::string windowTitle() const override { return title; }
    int computeCorrelations() override { return 0; }
    // Closing the window deletes the object (after the close event).
    void requestClose() override;
    // Curves never saved to a correlation file (made from text, the
    // pasteboard or Igor waves): "Discard %@?" with Don't Save, Save and Cancel.
    int askSaveBeforeClose() override;

    // Fills the window from a correlation file and opens it: 0; the error of
    // the read; 256 for a damaged file; 266 with "format version too new!"
    // stored (the multi-sets read so far stay, the window stays closed).
    kvStatus openCorrelationFile(const std::string& path);
    // Fills the window from double-precision waves of Igor Pro: the wave
    // whose name ends with "_lapseMsec" holds the lags (ms), every other wave
    // is the G curve of one position named after the wave. 0; 256 when a wave
    // cannot be fetched, is not double precision, differs in length from the
    // first, or no lag wave is among them (the window is left unopened).
    kvStatus importIgorWaves(const std::vector<std::string>& names);
    // Fills the window's own set with one curve (lags in ms, values G) and
    // opens it: a table from the pasteboard names its one unit (crossUnit),
    // an autocorrelation text leaves the name list empty. Fewer lags than
    // values drop the extra values.
    void openCurve(const std::vector<double>& lags, const std::vector<double>& values, const std::string& name,
                   bool crossUnit);
    // 30008: writes the multi-sets to the window's file (through a temporary
    // file), as save-as when it has none; the title becomes the file's name.
    kvStatus save();
    // 30009: a save panel proposing "untitled.kvcor", then the save; 257 when cancelled.
    kvStatus saveAs();
    // Menu queries for save and save as (enabled), 30008, 30009; the rest as
    // every correlation window.
    int message(messageT* m) override;

    // One name per position of the window's own set (waves of Igor Pro).
    std::vector<std::string> positionNames;
    // The file read or last saved; empty for a new viewer.
    std::string file;
    std::string title = "untitled";
    // The curves are not in a correlation file yet.
    bool unsaved = false;
};

} // namespace kv
