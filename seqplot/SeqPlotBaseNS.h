#pragma once
// The window controller of a sequence plot: the plot window with a disclosure
// button that tiles the sequence's plots, and a pasteboard item that lets drop
// targets in this program find the plot a graph was copied from.
#include <QToolButton>

#include "plot/graph/PlotWindowNS.h"

class SeqPlotBase;

class SeqPlotBaseNS : public PlotWindowNS, public GraphViewDelegate {
public:
    // Builds the plot window of a sequence plot and binds it.
    bool initWithSeqPlot(SeqPlotBase* plot);
    // The button sits at the right end of the window's button row: the window
    // manager's title bar takes no buttons of the program's.
    QToolButton* disclosureButtonInTitleBar() const { return disclosure_; }
    // Sends 31214 (toggle the tiled plots) to the sequence; nothing when the
    // core window is not a sequence plot.
    void disclosureButtonClicked();
    // The button points down while the sequence keeps its plot windows tiled, right otherwise.
    void showTiledState(bool tiled);

    // The pasteboard type of the plot item: the application identifier and ".seqplot".
    static std::string plotPasteboardType();
    // One item holding the address of the plot's core window (little-endian signed 64 bits).
    kv::host::PasteboardWriters graphViewExtraPasteboardItems(GraphViewNS*) override;

private:
    QToolButton* disclosure_ = nullptr;
};

// Lets sequence plots open their windows with this controller.
void installSeqPlotWindows();
// The check boxes below the text export's save panel (part of installSeqPlotWindows).
void installSaveAsTextView();
