/*
 * Shows the parameter library as a two-level tree and passes the user's actions on to it. Rows
 * carry pointers to library items, and changes in structure are made in the library first, after
 * which reloadData builds the rows anew. While it does so, reloading_ and blocked signals keep the
 * view's handlers from taking the rebuild for user input. The view and the library point at each
 * other, so each side clears the link when it goes first.
 */
#include "ad/StimParamNS.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

#include "ad/StimParam.h"

namespace {

// The drag carries no data of its own: the outline keeps the dragged item.
const QString kDragType = QStringLiteral("application/x-kelvdesk.stimparam");
constexpr int kItemRole = Qt::UserRole + 1;

}  // namespace

StimParamOutlineViewNS::StimParamOutlineViewNS(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    QObject::connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChangedToRow(); });
    // Writes an edited title back to the library item, which reloadData later uses as the source
    // of the row's text.
    QObject::connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int) {
        if (reloading_)
            return;
        if (StimParamBase* item = itemOf(row))
            item->title = row->text(0).toStdString();
    });
    QObject::connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* row) {
        if (auto* b = dynamic_cast<ParamBunch*>(itemOf(row)); b && !reloading_)
            b->isContainerOpen = true;
    });
    QObject::connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* row) {
        if (auto* b = dynamic_cast<ParamBunch*>(itemOf(row)); b && !reloading_)
            b->isContainerOpen = false;
    });
}

StimParamOutlineViewNS::~StimParamOutlineViewNS()
{
    // The callbacks stored in the library capture this view, so they have to be removed before it
    // is gone.
    detachLibrary();
}

void StimParamOutlineViewNS::detachLibrary()
{
    if (library_) {
        library_->reloadView = nullptr;
        library_->viewGone = nullptr;
    }
    library_ = nullptr;
}

void StimParamOutlineViewNS::setupWitnOutlineView(StimParam* library, StimParamSettingsHost* host)
{
    // The previous library must lose its callbacks first, or it would go on reloading a view that
    // now shows another one.
    detachLibrary();
    library_ = library;
    host_ = host;
    if (library_) {
        library_->reloadView = [this] { reloadData(); };
        // A library that goes first leaves the view empty rather than
        // pointing at freed memory.
        library_->viewGone = [this] {
            library_ = nullptr;
            host_ = nullptr;
            // Clearing the rows would otherwise report a selection change while the library is
            // being destroyed.
            const QSignalBlocker quiet(this);
            clear();
        };
    }
    reloadData();
}

void StimParamOutlineViewNS::setButtons(QPushButton* deleteButton, QPushButton* updateButton)
{
    deleteButton_ = deleteButton;
    updateButton_ = updateButton;
    updateButtons();
}

StimParamBase* StimParamOutlineViewNS::itemOf(QTreeWidgetItem* row) const
{
    // The stored void pointer was made from a StimParamBase pointer in rowFor, so it has to be
    // cast back to that type and not straight to a unit or group.
    return row ? static_cast<StimParamBase*>(row->data(0, kItemRole).value<void*>()) : nullptr;
}

QTreeWidgetItem* StimParamOutlineViewNS::rowOf(const StimParamBase* item) const
{
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = topLevelItem(g);
        if (itemOf(group) == item)
            return group;
        for (int u = 0; u < group->childCount(); ++u)
            if (itemOf(group->child(u)) == item)
                return group->child(u);
    }
    return nullptr;
}

void StimParamOutlineViewNS::reloadData()
{
    reloading_ = true;
    // Read before the rows are cleared, so that the same item can be selected again afterwards.
    StimParamBase* keep = library_ ? library_->selectedItem() : nullptr;
    {
        const QSignalBlocker quiet(this);
        clear();
    }
    auto rowFor = [](StimParamBase* item) {
        auto* row = new QTreeWidgetItem(QStringList{QString::fromStdString(item->title)});
        row->setData(0, kItemRole, QVariant::fromValue(static_cast<void*>(item)));
        row->setFlags(row->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
        return row;
    };
    std::vector<QTreeWidgetItem*> open;
    if (library_)
        for (const auto& b : library_->bunches) {
            QTreeWidgetItem* group = rowFor(b.get());
            for (const auto& u : b->units) {
                QTreeWidgetItem* unit = rowFor(u.get());
                // A unit takes no children, so only groups accept a drop onto the row itself.
                unit->setFlags(unit->flags() & ~Qt::ItemIsDropEnabled);
                group->addChild(unit);
            }
            addTopLevelItem(group);
            if (b->isContainerOpen)
                open.push_back(group);
        }
    // A row can be expanded only once it belongs to the tree. The itemExpanded signals sent here
    // are ignored because reloading_ is still set.
    for (QTreeWidgetItem* g : open)
        g->setExpanded(true);
    // The row to select: the one marked to be selected once shown, else the one selected before.
    StimParamBase* want = library_ && library_->itemToBeSelected ? library_->itemToBeSelected : keep;
    QTreeWidgetItem* row = rowOf(want);
    // Must be off before setCurrentItem below, since selectionChangedToRow returns early while it
    // is set and a new unit would then never be applied.
    reloading_ = false;
    if (library_ && library_->itemToBeSelected && row) {
        library_->itemToBeSelected = nullptr;
        setCurrentItem(row);  // applies a unit, as any selection of one does
    } else {
        // Putting back the old selection must stay silent: reported as a change, it would stop a
        // running acquisition and apply the unit again after each reload. The library's pointer is
        // set by hand instead, to null when the item has no row.
        const QSignalBlocker quiet(this);
        if (row)
            setCurrentItem(row);
        if (library_)
            library_->selected = row ? want : nullptr;
    }
    updateButtons();
}

void StimParamOutlineViewNS::selectionChangedToRow()
{
    if (reloading_ || !library_)
        return;
    const QList<QTreeWidgetItem*> rows = selectedItems();
    library_->selectionChanged(rows.isEmpty() ? nullptr : itemOf(rows.first()), host_);
    updateButtons();
}

void StimParamOutlineViewNS::updateButtons()
{
    if (deleteButton_)
        deleteButton_->setEnabled(library_ && library_->deleteEnabled());
    if (updateButton_)
        updateButton_->setEnabled(library_ && library_->updateEnabled());
}

void StimParamOutlineViewNS::newGroup()
{
    if (!library_)
        return;
    library_->newGroup();
    reloadData();
}

void StimParamOutlineViewNS::newUnit()
{
    if (!library_)
        return;
    library_->newUnit(host_);
    // The library has marked the new unit in itemToBeSelected, so this reload selects it and
    // thereby applies it.
    reloadData();
}

void StimParamOutlineViewNS::update()
{
    if (library_ && host_)
        library_->update(*host_);
}

void StimParamOutlineViewNS::deleteParam()
{
    if (!library_)
        return;
    library_->deleteParam();
    reloadData();
}

void StimParamOutlineViewNS::startDrag(Qt::DropActions)
{
    const QList<QTreeWidgetItem*> rows = selectedItems();
    if (rows.isEmpty())
        return;
    // Set before exec, which returns only when the drag is over; dropEvent reads it in between. It
    // points to the library item and not to the row, so it does not depend on the tree's rows.
    dragged_ = itemOf(rows.first());
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setData(kDragType, QByteArray());
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction);
    dragged_ = nullptr;
}

void StimParamOutlineViewNS::dragEnterEvent(QDragEnterEvent* e)
{
    e->acceptProposedAction();
}

void StimParamOutlineViewNS::dragMoveEvent(QDragMoveEvent* e)
{
    // The base class goes first because it keeps the drop indicator position that dropEvent reads.
    // Accepting afterwards overrides its own verdict on the drag.
    QTreeWidget::dragMoveEvent(e);
    e->acceptProposedAction();
}

void StimParamOutlineViewNS::dropEvent(QDropEvent* e)
{
    // A drag from another outline of this class has the same format, but leaves dragged_ null here
    // and is refused.
    if (!library_ || !dragged_ || !e->mimeData()->hasFormat(kDragType)) {
        e->ignore();
        return;
    }
    // Onto a row: into it at index 0; between rows: into their parent at that place.
    QTreeWidgetItem* at = itemAt(e->position().toPoint());
    StimParamBase* parent = nullptr;
    // Empty space below the rows means the end of the root, which only a group can use.
    qint64 index = topLevelItemCount();
    if (at) {
        switch (dropIndicatorPosition()) {
        case QAbstractItemView::OnItem:
            parent = itemOf(at);
            index = 0;
            break;
        case QAbstractItemView::AboveItem:
        case QAbstractItemView::BelowItem: {
            QTreeWidgetItem* up = at->parent();
            parent = up ? itemOf(up) : nullptr;
            // The place is counted with the dragged row still there: below the third unit gives 3.
            // The library makes the correction for a move within one list.
            index = (up ? up->indexOfChild(at) : indexOfTopLevelItem(at)) +
                    (dropIndicatorPosition() == QAbstractItemView::BelowItem ? 1 : 0);
            break;
        }
        case QAbstractItemView::OnViewport: break;
        }
    }
    library_->drop(dragged_, parent, index);
    // The outline is rebuilt from the library; Qt moves no rows itself.
    e->setDropAction(Qt::IgnoreAction);
    e->accept();
    // The rebuild waits until Qt has finished with the drop, as it deletes the rows the event is
    // still dealing with.
    QTimer::singleShot(0, this, [this] { reloadData(); });
}
