// The outline of the event search dialog: one row per square with events (its
// title and the largest of its events' measures), its events as child rows.
// Selecting rows shows the first one's square and event; the Delete key
// removes the selected squares; Undo and Redo step through the deletions and
// trims.
#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "foundation/stringf.h"
#include "platform/qt/qtDialogHost.h"
#include "seqplot/SeqPlotSearchEvents.h"

namespace {

constexpr int kNodeRole = Qt::UserRole, kEventRole = Qt::UserRole + 1;

QString number(double v)
{
    return QString::fromStdString(stringf("%g", v));
}

QString perSd(const std::optional<double>& v)
{
    return v ? number(*v) : QStringLiteral("-");
}

class SearchEventsOutline : public QObject {
public:
    SearchEventsOutline(QTreeWidget* tree, SeqPlotSearchEvents* dialog) : QObject(tree), tree_(tree), dialog_(dialog)
    {
        tree->setColumnCount(5);
        tree->setHeaderLabels({"title", "peakAmp", "peakPerSd", "areaUnderCurve", "duration"});
        tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
        tree->installEventFilter(this);
        connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
        auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), tree->window());
        connect(undo, &QShortcut::activated, this, [this] { dialog_->undo(); });
        auto* redo = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), tree->window());
        connect(redo, &QShortcut::activated, this, [this] { dialog_->redo(); });
        QPointer<SearchEventsOutline> self(this);
        dialog->contentChanged = [self] {
            if (self)
                self->rebuild();
        };
        rebuild();
    }

    // The rows anew from the dialog's nodes, keeping the dialog's selection.
    void rebuild()
    {
        const QSignalBlocker block(tree_);
        tree_->clear();
        const std::vector<seqsearch::NodePtr>& nodes = dialog_->content;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const seqsearch::RoiNode& n = *nodes[i];
            auto* row = new QTreeWidgetItem(tree_, {QString::fromStdString(n.title), number(n.peakAmp), perSd(n.peakPerSd),
                                                    number(n.areaUnderCurve), number(n.duration)});
            row->setData(0, kNodeRole, qlonglong(i));
            row->setData(0, kEventRole, qlonglong(-1));
            for (std::size_t k = 0; k < n.children.size(); ++k) {
                const seqsearch::EventNode& e = n.children[k];
                auto* child = new QTreeWidgetItem(row, {QString::fromStdString(e.title), number(e.peakAmp),
                                                        perSd(e.peakPerSd), number(e.areaUnderCurve), number(e.duration)});
                child->setData(0, kNodeRole, qlonglong(i));
                child->setData(0, kEventRole, qlonglong(k));
            }
            for (const SeqPlotSearchEvents::Selected& s : dialog_->selection) {
                if (s.node != nodes[i])
                    continue;
                QTreeWidgetItem* shown = s.event >= 0 && s.event < row->childCount() ? row->child(int(s.event)) : row;
                shown->setSelected(true);
            }
        }
    }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o != tree_ || e->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        if ((key != Qt::Key_Delete && key != Qt::Key_Backspace) || dialog_->selection.empty())
            return false;
        dialog_->deleteSelectedNodes();
        return true;
    }

private:
    void selectionChanged()
    {
        std::vector<std::pair<seqsearch::NodePtr, std::int64_t>> rows;
        const std::vector<seqsearch::NodePtr>& nodes = dialog_->content;
        for (QTreeWidgetItem* item : tree_->selectedItems()) {
            const qlonglong i = item->data(0, kNodeRole).toLongLong();
            if (i >= 0 && i < qlonglong(nodes.size()))
                rows.emplace_back(nodes[std::size_t(i)], std::int64_t(item->data(0, kEventRole).toLongLong()));
        }
        dialog_->selectionChanged(rows);
    }

    QTreeWidget* tree_;
    SeqPlotSearchEvents* dialog_;
};

} // namespace

void installSearchEventsDialog()
{
    SeqPlotSearchEvents::attachOutline = [](SeqPlotSearchEvents& d) {
        kv::host::View* content = d.contentView();
        auto* tree = content ? qobject_cast<QTreeWidget*>(kv::qt::widgetOf(content->viewWithTag(7))) : nullptr;
        if (tree)
            new SearchEventsOutline(tree, &d);
    };
}
