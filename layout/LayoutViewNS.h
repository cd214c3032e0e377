#pragma once
// The layout canvas on Qt: draws the pages and elements of one layout document
// and turns the mouse, keys, menus, pasteboard and drops into calls of the
// document. Coordinates inside are layout points (y down) times the zoom.
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "layout/LayoutDocument.h"

class QMimeData;
class QSpinBox;
class LayoutViewNS;

// The print panel's accessory: the print scale in percent, kept in the
// preference "LayoutViewPrintViewOptionScale" (0: the scale that fits a page).
class LayoutViewPrintViewController : public QWidget {
public:
    explicit LayoutViewPrintViewController(LayoutViewNS* layoutView, QWidget* parent = nullptr);
    double scale() const;
    void setScale(double percent);
    QSpinBox* field() const { return field_; }

private:
    LayoutViewNS* layoutView_;
    QSpinBox* field_;
};

// The enlarged view of one element in a window of its own (the space bar).
class LayoutPopupWindowView : public QWidget {
public:
    LayoutPopupWindowView();
    // Shows the element in the window, or hides the window for none.
    void setElement(const LayoutElementRef& e);
    const LayoutElementRef& element() const { return element_; }
    // The largest scale at which the element fits w x h; with adjustWindow the
    // window takes the element's size at that scale, centred across the screen.
    void adjustScale(bool adjustWindow, double w, double h);
    double scale() const { return scale_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    LayoutElementRef element_;
    double scale_ = 1;
    bool adjusting_ = false;
};

class LayoutViewNS : public QWidget, public LayoutCanvas {
public:
    explicit LayoutViewNS(LayoutController* doc, QWidget* parent = nullptr);
    ~LayoutViewNS() override;

    LayoutController* layout() const { return doc_; }

    // LayoutCanvas
    void setNeedsDisplay(const LayoutRect& r) override;
    void setNeedsDisplayAll() override { update(); }
    void adjustFrameSize() override;
    LayoutRect frame() const override;
    void setFrameOrigin(LayoutPoint p) override;
    void setScale(double zoom) override;
    bool inWindow() const override { return window() != nullptr; }
    std::optional<kv::host::Rect> windowFrame() const override;
    void setWindowFrame(const kv::host::Rect& r) override;
    void deselectAll() override;

    // Commands by action name ("copy:", "group:" ...); 270 for an unknown one.
    int command(const std::string& action);
    // What pasteboard data offers a layout; files only from a drop of the user's own.
    static LayoutPasteboardContent pasteboardContent(const QMimeData* mime, bool droppedByUser);
    // Receives what the mime data offers at the point (none: the automatic place),
    // with the keys held at a drop.
    bool receive(const QMimeData* mime, const LayoutPoint* at, const LayoutPoint* offset, const std::string& title,
                 bool droppedByUser = false, unsigned modifiers = 0);
    // The pasteboard form of the elements: records, PDF and a picture.
    QMimeData* mimeDataOf(const std::vector<LayoutElementRef>& list);
    // The most pages a print or PDF export of the layout gives: an element far
    // off the pages (a rectangle a million pages wide) is refused, not printed
    // to millions of pages.
    static constexpr int kMostPrintedPages = 2000;
    // Prints every used page of the layout into a PDF file; 0, or 266 with
    // "export error!" (or, above kMostPrintedPages pages, the page count)
    // stored. A file of that name is replaced only by a whole one.
    int printToPdf(const std::string& path);
    // Exports to a PDF file: every used page when nothing is selected; one
    // selected element that exports itself as PDF, itself; else the picture of
    // the selected elements as a one-page PDF. 0, or 266 with "export error!" stored.
    int exportPdf(const std::string& path);
    // Prints every used page through the print panel (with the scale field); 0,
    // 257 cancelled, 256, 266 above kMostPrintedPages pages.
    int print();
    // The print scale: the preference / 100, full scale for 0 or below (a
    // missing preference is stored as 0).
    static double printScaleFactor();
    // 0, or 266 with the message stored when the layout covers more than
    // kMostPrintedPages pages.
    int refuseTooManyPages();
    // An element that crosses several used pages, drawn once as a one-page PDF
    // over box (layout points: the pages it crosses), which each of those pages
    // shows as a form under its own clip.
    // Small drawings over the same pages may be drawn as one form of them all
    // (see formsOfElementsAcrossPages): the first of them holds the form and
    // group, the elements it draws in the layout's order; the others hold no
    // form and are drawn by it.
    struct PageForm {
        LayoutRect box;
        std::shared_ptr<const kv::SpooledPdf> pdf;
        std::vector<LayoutElement*> group;
    };
    // Of an export, drawn from a pool that goes with the export: a group's
    // elements each hold an entry, some 20,000 for a large layout.
    using PageForms = std::pmr::unordered_map<const LayoutElement*, PageForm>;
    // The most drawing (drawingBytes) one group's form holds, and one document
    // of groups' forms.
    static constexpr std::int64_t kGroupBytes = 256 << 10, kGroupDocumentBytes = 4 << 20;
    // What a form costs beyond its drawing (its own document, written and read
    // back, and its placing), in the bytes of drawing that cost as much to
    // write on pages.
    static constexpr std::int64_t kFormBytes = 8192;
    // How much a page that shows the element repeats of its drawing: 16 bytes a
    // point of its paths, 16 bytes a character of its text, the pixels of a
    // picture drawn anew; a picture the element holds and a stored PDF page go
    // into the file once, so each further page repeats only a reference.
    static std::int64_t drawingBytes(LayoutElement& e);
    // Whether an element whose drawing repeats bytes on each of pages pages is
    // cheaper as one form: when the drawings past the first cost more than a form.
    static bool formCostsLess(std::int64_t bytes, int pages);
    // The forms of the elements over several used pages whose drawing costs
    // more on those pages than a form (formCostsLess): paths and text written in
    // memory, a drawing with pictures through a temporary file beside path,
    // each kept in a spool file beside path, not in memory, until placed; and
    // the forms of groups of small drawings over the same pages, as pages of
    // documents written in memory and spooled likewise. 0; else an errno
    // value: why the temporary could not be made, EIO when a form could not
    // be written, or ECANCELED when between, told between two elements or two
    // groups' pages the fraction done, answers false.
    int formsOfElementsAcrossPages(const std::string& path, PageForms& forms,
                                    const std::function<bool(double)>& between = {});
    // Draws every used page, row by row, one walk of the page map for all; an
    // element of forms as its form. Between two pages between is told how many
    // of how many are drawn; when it answers false the drawing stops there and
    // this answers false.
    bool drawPages(kv::Canvas& c, double paperWidth, double paperHeight, const PageForms* forms = nullptr,
                   const std::function<bool(std::size_t drawn, std::size_t count)>& between = {});
    // Draws the dirty rectangle (layout points) as the screen shows it, into any canvas.
    void drawLayout(kv::Canvas& c, const LayoutRect& dirty, bool toScreen);
    // The picture of the elements, as drags and exports show them.
    QImage imageOfElements(const std::vector<LayoutElementRef>& list);
    LayoutPoint toLayout(const QPointF& p) const { return {p.x() / zoom(), p.y() / zoom()}; }
    double zoom() const { return doc_ ? doc_->zoom() : 1.0; }
    // Starts editing a text element in place (its runs of fonts and colours
    // edited as rich text).
    void beginEditing(const std::shared_ptr<LayoutElementText>& t);
    void endEditing();
    QTextEdit* editor() const { return editor_; }
    // A font chosen while a text is edited: for the selected characters, or the
    // whole text without a selection; false when no text is edited.
    bool changeFontOfEditedText(const kv::Font& f);
    // Pencil mode: presses and drags draw one free-hand drawing.
    bool pencilDrawing() const { return pencilDrawing_; }
    void pencilAction();
    // Called after each drawing with the flags of the selected elements.
    std::function<void(std::uint32_t)> selectionFlagsDrawn;
    // The space bar: shows the first selected element enlarged, or hides it.
    void togglePopup();
    LayoutPopupWindowView* popupWindowView() const { return popup_.get(); }
    // The drag session of a move: runs it with the elements' pasteboard data and
    // picture, answers where it ended (global coordinates) and whether another
    // window took the elements. Tests set their own.
    struct DragEnd {
        QPoint global;
        bool takenElsewhere = false;
    };
    static std::function<DragEnd(LayoutViewNS*, QMimeData*, const QPixmap&, QPoint hotSpot)> dragSession;
    bool duringDrag() const { return track_.duringDrag; }

    // Makes, places, shows and hides the live views of the elements (movie
    // players, web pages): an element out of sight has its view hidden (its
    // movie stopped), an element no longer in the layout loses its view.
    void updateLiveViews();
    // The elements that have live views made by this canvas.
    std::vector<LayoutElementRef> liveElements() const;

    // Export of the selection to a chosen file: a single element that exports
    // itself writes its own file; otherwise the selection's picture, or the
    // whole layout when nothing is selected, as PDF. 0, or the failure with
    // "export error!" stored.
    int exportSelectionTo(const std::string& path);

protected:
    // The picture of the elements as a one-page PDF file; 0, or 266 with "export error!"
    // stored. A file of that name is replaced only by a whole one.
    int writeElementsPdf(const std::vector<LayoutElementRef>& list, const std::string& path);
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void press(LayoutPoint p, bool shift, bool doubleClick);
    void drag(LayoutPoint p, bool shift);
    void finishTrack(LayoutPoint p, bool shift);
    void resetTrack();
    LayoutRect visibleLayoutRect() const;
    int exportSelection();

    LayoutController* doc_;
    // The tracking state of a press.
    struct Track {
        int dragCount = 0;
        bool isDrag = false;
        LayoutPoint mouse0;
        LayoutRect box0;
        LayoutElementRef target;
        std::shared_ptr<LayoutElementLine> lineElement;
        std::vector<LayoutElementRef> targets;
        bool sw = false;
        bool isRotate = false;
        double rotationDeg = 0;
        bool selecting = false;
        bool duringDrag = false;
        bool dropOutside = false;
    } track_;
    void runDragSession();
    bool pencilDrawing_ = false;
    std::weak_ptr<LayoutElementDraw> pencilElement_;
    std::unique_ptr<LayoutPopupWindowView> popup_;
    trackingRectT<double> box_;
    LayoutPoint contextualMenuPoint_;
    QPointer<QTextEdit> editor_;
    std::shared_ptr<LayoutElementText> editing_;
    void scheduleLiveViews();
    bool liveViewsScheduled_ = false;
    bool scrollWatched_ = false;
    std::vector<std::weak_ptr<LayoutElement>> live_;
};
