/*
 * Lets the user pick records of a data file from a table and hands back their file positions. The
 * flag at the end runs the installer during static initialisation, which stores choosePackets as
 * ElOp's packet chooser. choosePackets fills the table, then stays in its modal loop until a
 * button takes or cancels the choice.
 */
#include "element/DialogElOpSelectPacketNS.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

#include "element/ElOp.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/status.h"

namespace {

// A widget without the property reads as 0, so a search for tag 0 would find the first untagged
// child.
QWidget* tagged(QWidget* top, long tag)
{
    if (!top)
        return nullptr;
    for (QWidget* c : top->findChildren<QWidget*>())
        if (c->property("tag").toLongLong() == tag)
            return c;
    return nullptr;
}

int choosePackets(ElOp& element, const std::vector<ElOp::PacketDescription>& packets, bool single,
                  std::vector<std::int64_t>& chosen)
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogElOpSelectPacket") != 0 || !dialog.hasController())
        return kStatusError;
    // A null from one step passes through the next ones, so the single check of table covers them
    // all.
    auto* controller = dynamic_cast<wincNS*>(dialog.controller());
    QWidget* top = controller ? controller->widget() : nullptr;
    auto* table = qobject_cast<QTableWidget*>(tagged(top, 4));
    if (!table) {
        dialog.close();
        return kStatusError;
    }
    table->setColumnCount(1);
    table->setRowCount(int(packets.size()));
    table->horizontalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(single ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
    // The table takes ownership of its items.
    for (std::size_t r = 0; r < packets.size(); ++r)
        table->setItem(int(r), 0, new QTableWidgetItem(QString::fromStdString(packets[r].text)));
    if (QWidget* all = tagged(top, 5); all && single)
        all->hide();
    // The element's own record is selected first (the last row at its position).
    for (std::size_t r = packets.size(); r-- > 0;)
        if (packets[r].position == element.fpos) {
            table->selectRow(int(r));
            table->scrollToItem(table->item(int(r), 0));
            break;
        }
    dialog.setVisible(true);
    for (;;) {
        const long tag = dialog.modalLoop(false);
        // Tag 0 ends the dialog like the cancel button; chosen is left untouched.
        if (tag == 0 || tag == 2) {
            dialog.close();
            return kStatusCancelled;
        }
        if (tag == 5) {
            table->selectAll();
            continue;
        }
        if (tag != 1)
            continue;
        std::vector<int> rows;
        for (const QModelIndex& i : table->selectionModel()->selectedRows())
            rows.push_back(i.row());
        // selectedRows follows no promised order, and the positions have to come out in row order.
        // With no row selected the answer is 0 and chosen stays as it was.
        std::sort(rows.begin(), rows.end());
        for (int r : rows)
            chosen.push_back(packets[std::size_t(r)].position);
        dialog.close();
        return 0;
    }
}

}  // namespace

void installElOpSelectPacketDialog()
{
    ElOp::packetChooser() = choosePackets;
}

extern "C" {
bool kdDialogElOpSelectPacketNSInstalled = (installElOpSelectPacketDialog(), true);
}
