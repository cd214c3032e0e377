#pragma once
// BioImageUtilDlgFlimView: the FLIM histogram view in the FLIM box of the
// image utility panel. It draws the subject image's FLIM histogram with its
// lifetime fit, or, while the mouse moves over the image, the histogram of the
// pixel under the mouse; dragging in it moves (left-right) and narrows or
// widens (down-up) the fit range. Its actions, on its context menu, copy the
// picture as PDF, send the histograms to Igor Pro, add the picture to the front
// layout, and copy the lifetime table as text or hand it to Excel. Beside it, in a window of its own, the external FLIM
// view shows every histogram drawn as a fit plot; it is shown and hidden with
// the panel's FLIM box.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/document/FlimHist.h"
#include "platform/qt/qtHost.h"
#include "plot/graph/GraphViewNS.h"

class BioImage;
class QMenu;

class BioImageUtilDlgFlimView : public QWidget, public GraphViewDelegate, public kv::qt::PdfPictureSource {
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
    int flimToLayout();    // the picture onto the front layout, with the subject's file identity
    int flimTauCopy();     // the lifetime table as text on the clipboard
    int flimTauToExcel();  // the table copied, then to a new Excel workbook

    // The view's context menu with the five actions, made afresh: enabled
    // with a subject that has FLIM data. Each shows its failure.
    QMenu* contextMenu();

    // The picture as a one-page PDF of the view's bounds.
    std::vector<std::uint8_t> pdfPicture() override;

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
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    // The lifetime table of the subject as the draw mode leaves it; 0, or the status.
    int lifetimeTable(std::string& table);
    // Draws the histogram into the canvas over the view's bounds and fills the texts; false without FLIM data.
    bool drawHistogram(kv::Canvas& c);

    std::function<BioImage*()> subject_;
    QPointer<QWidget> externalWindow_;
    GraphViewNS* externalView_ = nullptr;
    std::unique_ptr<FlimHist> mouseHist_;
    QMenu* menu_ = nullptr;
    flim::HistTexts texts_;
};
