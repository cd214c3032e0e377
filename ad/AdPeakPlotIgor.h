#pragma once
// AdPeakPlotIgor: the peak plot that sends itself to Igor Pro. The values of
// every plotted sweep go as waves with a graph, their means and standard
// deviations over fixed time windows as further waves with a second graph,
// optionally a layout of both with the file name and a note of the sweep
// time, and a table of the window means to a file or the pasteboard. What is
// sent follows the program's export settings (sharedPeakPlotExportSettings).
//
// Igor object names: the data file's name without extension made a legal
// Igor name and cut to 26 characters (shorter when the whole name would pass
// Igor's 31), then a table word (Raw, Mean, Std, Layout, Note) and a kind word
// (Lapse<k>, Peak<k>, Base<k>, Graph): cell3RawPeak2, cell3MeanGraph.
#include <functional>
#include <string>

#include "ad/AdPeakPlot.h"

struct PeakPlotExportSettings;

class AdPeakPlotIgor : public AdPeakPlot {
public:
    static constexpr std::int64_t msgExportToIgor = 30018;
    using AdPeakPlot::AdPeakPlot;

    int message(messageT* m) override;
    // The context menu: "Export to Igor" (and what else the window offers).
    void menuNeedsUpdate(kv::host::Menu* menu) override;
    // Asks for the settings (exportSettingsDialog), stores them and exports:
    // 0, 257 when cancelled, or the export's status.
    int exportDialog();
    int exportToIgor();
    // Sends the sweep graph (table 0) or the mean graph (1): 0, 256 without a
    // series, or the channel's status.
    int displayGraph(int table);
    // The Igor name for table (0 Raw .. 4 Note), kind (0 none, 1 Lapse, 2
    // Peak, 3 Base, 4 Graph) and peak index.
    std::string igorName(int table, int kind, int index) const;
    // The mean table text of the time windows.
    std::string meanTableText(const AdPeakPlot::WindowList& windows, const std::array<bool, 4>& present) const;

    // The export dialog: edits a copy of the settings, with the time zero of
    // the current sweep filled in; false when cancelled.
    static std::function<bool(AdPeakPlotIgor&, PeakPlotExportSettings&)> exportSettingsDialog;

private:
    bool hasValueInSomeUnit(int k) const;
    double timeZero() const;
};
