#pragma once
// The histogram window of an image sequence on Qt: one histogram panel per
// channel panel of the display mode, stacked top to bottom, each a graph view
// over a colour strip, with the bin-count field and the "entire image" box
// below them. A sequence has at most one such window.
#include <memory>
#include <vector>

#include "analysis/ImageSources.h"
#include "analysis/SeqHistogram.h"
#include "foundation/windowT.h"

class QObject;
class QWidget;
class SeqImage;
class SeqHistogramPanelView;
class wincNS;

class SeqHistogramController : public windowT {
public:
    // The open window of the sequence, none without one.
    static SeqHistogramController* instanceForSeqImage(const SeqImage* seq);
    // Opens the window beside the image window; null when the window file is missing.
    static SeqHistogramController* initWithSeq(SeqImage& seq);
    // The sequence's histogram command: closes an open window, else opens one.
    static void toggle(SeqImage& seq);
    // The utility panel's double click on the colour-table box: opens the window unless it is open.
    static void openFromUtilityPanel(SeqImage& seq);

    SeqImage* seq() const { return seq_; }
    int message(messageT* m) override;
    void requestClose() override;

    // Layout: adds panels up to the channel count, hides the others and refits the window.
    void setupPanels();
    // Every panel's frame for a window of the given content size.
    void adjustGraphSize(int width, int height);
    // The bin count typed into the field.
    void binCountAction();
    // The "entire image" box changed.
    void actionEntireImage();

    seqhisto::SeqHistogram& model() { return model_; }
    const std::vector<SeqHistogramPanelView*>& panelViews() const { return views_; }
    bool panelVisible(std::size_t i) const;
    QWidget* widget() const;

private:
    explicit SeqHistogramController(SeqImage& seq);
    void showEntireImageBox();
    bool isOwnImage(const messageT* m) const;
    void closeAndRelease();

    SeqImage* seq_;
    seqhisto::SeqImageSource source_;
    seqhisto::SeqHistogram model_;
    std::vector<SeqHistogramPanelView*> views_;
    wincNS* controller_ = nullptr;
    QObject* resizeWatch_ = nullptr;
    double panelH_ = 200;
    double bottomAreaHeight_ = 40;
    int stripHeight_ = 16;
    bool released_ = false;
};
