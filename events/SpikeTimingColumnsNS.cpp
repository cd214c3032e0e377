/*
 * Describes the six columns of a table of spike-train pairs in one static table and builds header
 * data, widths, cell painting and a PDF copy around it. A section is a position in view order; an
 * identifier is the code by which painting and cell texts pick a column. CellDelegate asks its
 * callbacks for the row's unit, settings and text, then hands them to the free paint function,
 * which draws either the correlogram or the text.
 */
#include "events/SpikeTimingColumnsNS.h"

#include <QApplication>
#include <algorithm>
#include <QBuffer>
#include <QClipboard>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include "platform/canvas.h"
#include "platform/qt/qtCanvas.h"

namespace spikeTimingColumns {

namespace {

struct ColumnSetUp {
    int identifier;
    const char* title;
    int width;
    const char* toolTip;
};
// The array position is the section, so moving an entry moves its column while the identifier
// stays: section 1 is column 102, section 2 is 105. Keep kCount entries, since a missing one would
// have a null tool tip, which headerData dereferences.
const ColumnSetUp kSetUp[kCount] = {
    {101, "pair", 120, ""},
    {102, "", 200,
     "gray: the peak region of the SI method (Tchumatchenko et al. 2011); pink: p < 0.01; red: p < 0.05; green: "
     "p >= 0.05; black: not applicable"},
    {105, "gaussian", 56, ""},
    {104, "asymmetry", 64, "χ² test"},
    {103, "SI, peak0-peak1, T, b, N, J", 134,
     "synchronization index from cross-correlation histograms of spike trains (Tchumatchenko et al. 2011)"},
    {200, "JBSI, Z, τs", 80, "jitter-based synchrony index (Amarasingham et al. 2012; Agmon 2012)"},
};

bool valid(int section) { return section >= 0 && section < kCount; }

} // namespace

int identifier(int section) { return valid(section) ? kSetUp[section].identifier : 0; }

QString title(int section) { return valid(section) ? QString::fromUtf8(kSetUp[section].title) : QString(); }

QString toolTip(int section) { return valid(section) ? QString::fromUtf8(kSetUp[section].toolTip) : QString(); }

QVariant headerData(int section, Qt::Orientation o, int role)
{
    if (o != Qt::Horizontal || !valid(section))
        return {};
    if (role == Qt::DisplayRole)
        return title(section);
    if (role == Qt::ToolTipRole && *kSetUp[section].toolTip)
        return toolTip(section);
    return {};
}

void setUp(QTreeView* outline)
{
    outline->setUniformRowHeights(true);
    outline->header()->setFixedHeight(17);
    outline->header()->setMinimumSectionSize(10);
    for (int k = 0; k < kCount; ++k)
        outline->setColumnWidth(k, kSetUp[k].width);
}

void paint(QPainter* p, const QStyleOptionViewItem& o, SpikeTimingUnit& u, int column, const SpikeTimingParams& params,
           const kv::AttributedString& text)
{
    if (o.state & QStyle::State_Selected)
        p->fillRect(o.rect, o.palette.highlight());
    kv::QtCanvas canvas(*p);
    const kv::CanvasRect r{double(o.rect.x()) + 1, double(o.rect.y()) + 1, double(o.rect.width()) - 2,
                           double(o.rect.height()) - 2};
    if (column == 102) {
        u.draw(canvas, r, params);
        return;
    }
    kv::AttributedString shown;
    // Only the font is replaced; the other attributes of each run carry over to the copy.
    for (const kv::TextRun& run : text.runs()) {
        kv::TextAttributes a = run.attributes;
        a.font = kv::Font{"DejaVu Sans", 9};
        shown.append(run.text, a);
    }
    canvas.clipToRect(r);
    canvas.drawAttributedString(shown, {r.x, r.y, 0, r.height});
}

void CellDelegate::paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const
{
    SpikeTimingUnit* u = unitOf ? unitOf(i) : nullptr;
    // A missing callback or a row without a unit falls back to the default painting from the
    // model's data.
    if (!u || !params || !text) {
        QStyledItemDelegate::paint(p, o, i);
        return;
    }
    const int column = identifier(i.column());
    spikeTimingColumns::paint(p, o, *u, column, params(), column == 102 ? kv::AttributedString() : text(*u, i, column));
}

QSize CellDelegate::sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const
{
    QSize s = QStyledItemDelegate::sizeHint(o, i);
    // The function replaces the base height but not below 8: a result of 5 gives 8.
    if (rowHeight)
        s.setHeight(std::max(8, rowHeight()));
    return s;
}

void copyAsPdf(QWidget* view)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        // At the end of this block the painter goes before the writer, which completes the PDF;
        // the bytes are not whole until then. At 72 dots per inch one view pixel becomes one
        // point.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QSizeF(view->width(), view->height()), QPageSize::Point));
        writer.setResolution(72);
        QPainter painter(&writer);
        view->render(&painter);
    }
    auto* m = new QMimeData;
    m->setData(QStringLiteral("application/pdf"), pdf);
    QApplication::clipboard()->setMimeData(m);
}

} // namespace spikeTimingColumns
