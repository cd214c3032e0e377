/*
 * Draws the subject's FLIM histogram in the panel, lets the user drag its fit range, and offers
 * the result as a picture, a lifetime table or an export. Construction registers the view as the
 * current one and installs the hooks through which other code shows the external graph window or
 * supplies a histogram for the pixel under the mouse; destruction takes them back. Each successful
 * paint fills the panel's text fields from the drawing and queues the redraw of the external
 * graph. Drags pass through flimview's range functions and end in a repaint.
 */
#include "image/document/BioImageUtilDlgFlimViewNS.h"
#include "image/document/FlimImage.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTimer>
#include <QVBoxLayout>

#include "bridges/excel.h"
#include "foundation/KVExtension.h"
#include "foundation/alert.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilDlgFlimView.h"
#include "image/document/FlimFitPlot.h"
#include "image/document/UtilPanelFlim.h"
#include "platform/qt/qtCanvas.h"
#include "platform/status.h"

namespace {

// Returns a reference so that the constructor and destructor can reassign the pointer; the view
// constructed last is the current one.
BioImageUtilDlgFlimView*& current()
{
    static BioImageUtilDlgFlimView* view = nullptr;
    return view;
}

// The drag of the fit range, shared by every view (there is one panel).
struct FitDrag {
    bool active = false;
    QPointF down;
    std::int32_t start = 0, end = 4095;
};
FitDrag drag;

} // namespace

BioImageUtilDlgFlimView::BioImageUtilDlgFlimView(QWidget* parent, std::function<BioImage*()> subject)
    : QWidget(parent), subject_(std::move(subject))
{
    current() = this;
    // Has no parent widget, so it is a top-level window and the destructor must delete it
    // explicitly.
    externalWindow_ = new QWidget(nullptr, Qt::Window);
    externalWindow_->setWindowTitle(QStringLiteral("FLIM"));
    auto* layout = new QVBoxLayout(externalWindow_);
    layout->setContentsMargins(0, 0, 0, 0);
    externalView_ = new GraphViewNS(externalWindow_);
    externalView_->delegate = this;
    layout->addWidget(externalView_);
    externalWindow_->resize(400, 250);
    flim::setExternalFlimGraph(externalView_->graph());
    // The hooks capture nothing and look the view up when called, so a call without a current view
    // does nothing.
    UtilPanelFlim::showFlimView = [](bool shown) {
        if (BioImageUtilDlgFlimView* v = instance())
            v->showExternalFlimView(shown);
    };
    // The image windows report the pixel under the mouse here.
    BioImage::utilityPanelFlimHistogram = [](BioImage&, const std::vector<std::uint32_t>* bins) {
        if (BioImageUtilDlgFlimView* v = instance())
            v->setFlimHistDuringMouseMoved(bins ? std::make_unique<FlimHist>(*bins) : nullptr);
    };
}

BioImageUtilDlgFlimView::~BioImageUtilDlgFlimView()
{
    // A view built later may have taken over; its registration and hooks must then survive the
    // destruction of this one.
    if (current() == this) {
        current() = nullptr;
        BioImage::utilityPanelFlimHistogram = nullptr;
        UtilPanelFlim::showFlimView = nullptr;
    }
    if (externalView_ && &flim::externalFlimGraph() == externalView_->graph())
        flim::setExternalFlimGraph(nullptr);
    // The delegate is cleared before the window, which owns the graph view, is deleted, so the
    // graph view cannot call back into this half-destroyed object.
    if (externalView_)
        externalView_->delegate = nullptr;
    delete externalWindow_.data();
}

void BioImageUtilDlgFlimView::showExternalFlimView(bool shown)
{
    if (!externalWindow_ || externalWindow_->isVisible() == shown)
        return;
    if (shown)
        externalWindow_->show();
    else
        externalWindow_->hide();
}

kv::host::PasteboardWriters BioImageUtilDlgFlimView::graphViewExtraPasteboardItems(GraphViewNS*)
{
    BioImage* im = img();
    // Without an image, or when the image has no item to offer, the list is empty.
    std::optional<kv::host::PasteboardWriter> item = im ? im->pasteboardItem() : std::nullopt;
    return item ? kv::host::PasteboardWriters{*item} : kv::host::PasteboardWriters{};
}

BioImageUtilDlgFlimView* BioImageUtilDlgFlimView::instance()
{
    return current();
}

BioImage* BioImageUtilDlgFlimView::img() const
{
    // Asked anew on each call, so the view follows a change of subject; the panel's subject serves
    // when no callback was given. The result may be null.
    return subject_ ? subject_() : BioImageUtilDlg::shared().subject();
}

void BioImageUtilDlgFlimView::setFlimHistDuringMouseMoved(std::unique_ptr<FlimHist> h)
{
    // Null ends the mouse display: the next paint goes back to the histogram of the image itself.
    mouseHist_ = std::move(h);
    update();
}

bool BioImageUtilDlgFlimView::drawHistogram(kv::Canvas& c)
{
    BioImage* im = img();
    if (!im || !flim::hasFlimData(*im))
        return false;
    c.setStrokeColor(kv::Color{0.5, 0.5, 0.5, 1});
    const kv::CanvasRect bounds{0, 0, double(width()), double(height())};
    // The histogram grows upward from the view's bottom edge.
    kv::CanvasStateScope flipped(c);
    // The translation must come before the scaling: in a view 100 high, y 0 then lands on 100, the
    // bottom edge, and y 100 on 0, the top.
    c.translate(0, double(height()));
    c.scale(1, -1);
    if (mouseHist_) {
        const FlimImage& f = *im->flimStore;
        // The setter receives only the bins, so the owner is filled in here, before drawing. The
        // image's own fit range is used, which keeps the limits in place while the mouse moves
        // over pixels.
        mouseHist_->owner = im;
        mouseHist_->draw(c, bounds, f.fitRangeMin, f.fitRangeMax, f.fitRangeEdited);
        texts_ = flim::textsOf(*mouseHist_);
    } else {
        flim::flimHistogram(*im, &c, bounds, &texts_, nullptr, 0);
    }
    return true;
}

void BioImageUtilDlgFlimView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    kv::QtCanvas canvas(p);
    // Without FLIM data the panel's fields keep their previous texts and no redraw is queued.
    if (!drawHistogram(canvas))
        return;
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    panel.setItemString(302, texts_.lifetime);
    panel.setItemString(303, texts_.photons);
    panel.setItemString(309, texts_.peak);
    // The lifetime field and the external view redraw after this drawing is over.
    QPointer<GraphViewNS> external(externalView_);
    // Passing this as context drops the call if the view is destroyed first; the guarded pointer
    // covers the external view, which can vanish separately.
    QTimer::singleShot(0, this, [external] {
        if (kv::host::View* content = BioImageUtilDlg::shared().contentView())
            if (kv::host::View* field = content->viewWithTag(302))
                field->setNeedsDisplay(nullptr);
        if (external) {
            external->setInfotext(flim::externalFlimInfoText());
            external->update();
        }
    });
}

void BioImageUtilDlgFlimView::mousePressEvent(QMouseEvent* e)
{
    BioImage* im = img();
    drag.active = im && flim::hasFlimData(*im);
    if (!drag.active)
        return;
    const FlimImage& f = *im->flimStore;
    drag.down = e->position();
    // The range at the press is kept because every move is computed from it and the total
    // distance, so truncation to whole bins does not add up over a drag.
    drag.start = f.fitRangeMin;
    drag.end = f.fitRangeMax;
}

void BioImageUtilDlgFlimView::mouseMoveEvent(QMouseEvent* e)
{
    BioImage* im = img();
    if (!drag.active || !im)
        return;
    const QPointF d = e->position() - drag.down;
    const auto [start, end] = flimview::draggedFitRange(drag.start, drag.end, d.x(), d.y(), width());
    // Each move stores both limits in the image and the preferences at once, so the release has
    // nothing left to save.
    flimview::setFitRangeMin(*im, start);
    flimview::setFitRangeMax(*im, end);
    update();
}

void BioImageUtilDlgFlimView::mouseReleaseEvent(QMouseEvent*)
{
    drag.active = false;
}

std::vector<std::uint8_t> BioImageUtilDlgFlimView::pdfPicture()
{
    // The inner block ends the painter, then the writer and the buffer, before the bytes are read;
    // the PDF is complete only after the painter has finished.
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one drawing unit is one point, so the view's coordinates fit the
        // page sized below without scaling. The minimum of 1 avoids an empty page size.
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(std::max(1, width()), std::max(1, height())), QPageSize::Point),
                                         QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QPainter p(&writer);
        kv::QtCanvas canvas(p);
        drawHistogram(canvas);
    }
    return std::vector<std::uint8_t>(pdf.begin(), pdf.end());
}

int BioImageUtilDlgFlimView::flimCopy()
{
    // The PDF goes with the pixels of the same picture, which the program's
    // layouts and other programs without a PDF reader paste.
    const kv::host::ImageRef picture = makeNSImage(kv::qt::QtView::of(this));
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    // Checked before the pasteboard is cleared, so a failed picture leaves the earlier contents in
    // place.
    if (!picture || picture->empty() || !pb)
        return kStatusError;
    pb->clear();
    pb->write({kv::host::PasteboardWriter::ofImage(picture)});
    return 0;
}

int BioImageUtilDlgFlimView::flimToIgor()
{
    BioImage* im = img();
    if (!im)
        return 0;
    // No canvas is passed, so nothing is drawn here; the last argument is 1 only in this call,
    // while drawing and the table pass 0.
    return flim::flimHistogram(*im, nullptr, {}, nullptr, nullptr, 1);
}

int BioImageUtilDlgFlimView::flimToLayout()
{
    BioImage* im = img();
    if (!im || !flim::hasFlimData(*im))
        return 0;
    // The layout side installs this function; until it has, the command answers with a status
    // instead of calling an empty function.
    auto& add = BioImageUtilDlg::addPictureToFrontLayout();
    if (!add)
        return kStatusNotSupported;
    // The picture as the view shows it, with its PDF for the layout to keep.
    const kv::host::ImageRef picture = makeNSImage(kv::qt::QtView::of(this));
    if (!picture || picture->empty())
        return kStatusError;
    return add(picture, im);
}

int BioImageUtilDlgFlimView::lifetimeTable(std::string& table)
{
    // Emptied first, so a result of 0 with an empty table tells the callers that there was nothing
    // to export.
    table.clear();
    BioImage* im = img();
    if (!im || !flim::hasFlimData(*im))
        return 0;
    const kv::CanvasRect bounds{0, 0, double(width()), double(height())};
    return flim::flimHistogram(*im, nullptr, bounds, nullptr, &table, 0);
}

int BioImageUtilDlgFlimView::flimTauCopy()
{
    std::string table;
    if (const int st = lifetimeTable(table); st != 0)
        return st;
    // An empty table leaves the clipboard untouched.
    if (table.empty())
        return 0;
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(QString::fromStdString(table));
    return 0;
}

int BioImageUtilDlgFlimView::flimTauToExcel()
{
    std::string table;
    // An empty table returns its status of 0 here, so no workbook is opened and no alert appears.
    if (const int st = lifetimeTable(table); st != 0 || table.empty())
        return st;
    // The table goes onto the clipboard and from there into a new workbook.
    return excel::pasteToNewExcelWorkbook(table);
}

QMenu* BioImageUtilDlgFlimView::contextMenu()
{
    if (!menu_)
        menu_ = new QMenu(this);
    // The menu object is reused, so the old actions and their connections must go before new ones
    // are added. Rebuilding also brings the enabled states up to date with the current subject.
    menu_->clear();
    BioImage* im = img();
    const bool flimData = im && flim::hasFlimData(*im);
    const std::pair<const char*, int (BioImageUtilDlgFlimView::*)()> actions[] = {
        {"copy", &BioImageUtilDlgFlimView::flimCopy},
        {"export to Igor", &BioImageUtilDlgFlimView::flimToIgor},
        {"append to Layout", &BioImageUtilDlgFlimView::flimToLayout},
        {"copy lifetime table", &BioImageUtilDlgFlimView::flimTauCopy},
        {"lifetime table to Excel", &BioImageUtilDlgFlimView::flimTauToExcel},
    };
    for (const auto& [title, action] : actions) {
        QAction* a = menu_->addAction(QString::fromLatin1(title));
        a->setEnabled(flimData);
        // Every action reports by status: 0 is silent, and any other value is shown as an alert.
        QObject::connect(a, &QAction::triggered, this, [this, action = action] {
            if (const int st = (this->*action)(); st != 0)
                alertForError(st);
        });
    }
    return menu_;
}

void BioImageUtilDlgFlimView::contextMenuEvent(QContextMenuEvent* e)
{
    // popup returns at once while the menu stays open, which is why the menu is a member and not a
    // local object.
    contextMenu()->popup(e->globalPos());
}
