#pragma once
// The columns of a table of spike-train pairs, shared by the spike timing
// window and the ensemble's cross-correlation table: the pair, the drawn
// correlogram, then the gaussian, asymmetry, SI and JBSI statistics.
#include <QStyledItemDelegate>
#include <QString>
#include <QVariant>

#include <functional>

#include "numeric/spikeTiming.h"
#include "platform/attributedText.h"

class QPainter;
class QStyleOptionViewItem;
class QTreeView;
class QWidget;

namespace spikeTimingColumns {

constexpr int kCount = 6;
// The column identifier of a section in view order.
int identifier(int section);
QString title(int section);
QString toolTip(int section);
// The header's title and tool tip of a section.
QVariant headerData(int section, Qt::Orientation orientation, int role);
// The header of 17 points and every column's width.
void setUp(QTreeView* outline);
// Draws a cell: the unit's correlogram in column 102, else its text in 9 points.
void paint(QPainter* painter, const QStyleOptionViewItem& option, SpikeTimingUnit& unit, int column,
           const SpikeTimingParams& params, const kv::AttributedString& text);
// A PDF picture of the view on the clipboard.
void copyAsPdf(QWidget* view);

// Draws the rows of a table of pairs: the unit of a row, the settings, and the
// text of a statistics column.
class CellDelegate final : public QStyledItemDelegate {
public:
    std::function<SpikeTimingUnit*(const QModelIndex&)> unitOf;
    std::function<SpikeTimingParams()> params;
    std::function<kv::AttributedString(SpikeTimingUnit&, const QModelIndex&, int column)> text;
    std::function<int()> rowHeight;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override;
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override;
};

} // namespace spikeTimingColumns
