#pragma once
// BioImageUtilDlgFlimView: the FLIM histogram view in the FLIM box of the
// image utility panel. It draws the subject image's FLIM histogram with its
// lifetime fit, or, while the mouse moves over the image, the histogram of the
// pixel under the mouse; dragging in it moves (left-right) and narrows or
// widens (down-up) the fit range. Its actions copy the picture as PDF and the
// lifetime table as text. Beside it, in a window of its own, the external FLIM
// view shows every histogram drawn as a fit plot; it is shown and hidden with
// the panel's FLIM box.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "image/document/FlimHist.h"
#include "plot/graph/GraphViewNS.h"

class BioImage;

class BioImageUtilDlgFlimView : public QWidget, public GraphViewDelegate {
public:
    // subject: the image the view shows; none: the utility panel's subject.
    explicit BioImageUtilDlgFlimView(QWidget* parent = nullptr, std::function<BioImage*()> subject = {});
    ~BioImageUtilDlgFlimView() override;

    // The view the image windows report the pixel histograms to: the last one made.
    static BioImageUtilDlgFlimView* instance();

    BioImage* img() const;
    const FlimHist* flimHistDuringMouseMoved() const { return mouseHist_.get(); }
    // Takes the histogram of the pixel under the mouse (none: the image's own) and redraws.
    void setFlimHistDuringMouseMoved(std::unique_ptr<FlimHist> h);

    // The actions: 0, or the status of what could not be done.
    int flimCopy();        // the picture as PDF on the clipboard
    int flimToIgor();      // the histograms to Igor Pro (its status where none runs)
    int flimToLayout();    // no layout window here: 270
    int flimTauCopy();     // the lifetime table as text on the clipboard
    int flimTauToExcel();  // the table copied; Excel has no Linux build: 270

    // The three texts of the last drawing (fields 302, 303 and 309 of the panel).
    const flim::HistTexts& shownTexts() const { return texts_; }

    // The external FLIM view (its window is made with this view) and its showing.
    GraphViewNS* externalFlimView() const { return externalView_; }
    void showExternalFlimView(bool shown);
    // The graph's plots are made by this view's drawing; its pasteboard gets
    // the subject's element location besides the graph.
    bool graphViewLoadData(GraphViewNS*) override { return true; }
    kv::host::PasteboardWriters graphViewExtraPasteboardItems(GraphViewNS*) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Draws the histogram into the canvas over the view's bounds and fills the texts; false without FLIM data.
    bool drawHistogram(kv::Canvas& c);

    std::function<BioImage*()> subject_;
    QPointer<QWidget> externalWindow_;
    GraphViewNS* externalView_ = nullptr;
    std::unique_ptr<FlimHist> mouseHist_;
    flim::HistTexts texts_;
};
