// The import dialog "DialogAdImportFromIgor" on Qt: Igor's waves one a row in
// the table (tag 3), several rows selectable; Import (1) hands over the
// selected waves in row order, Cancel (4) or closing the window gives 257.
#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

#include "ad/AdIgor.h"
#include "foundation/windowT.h"
#include "platform/qt/qtHost.h"
#include "platform/status.h"

namespace {

// The table's rows: the wave names, nothing outside the list.
class ImportIgorWaveTableController {
public:
    ImportIgorWaveTableController(QTableWidget& table, const std::vector<std::string>& wavelist) : table_(table)
    {
        table_.setColumnCount(1);
        table_.setHorizontalHeaderLabels({QStringLiteral("wave")});
        table_.horizontalHeader()->setStretchLastSection(true);
        table_.verticalHeader()->setVisible(false);
        table_.setSelectionBehavior(QAbstractItemView::SelectRows);
        table_.setSelectionMode(QAbstractItemView::ExtendedSelection);
        table_.setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_.setRowCount(int(wavelist.size()));
        for (std::size_t r = 0; r < wavelist.size(); ++r)
            table_.setItem(int(r), 0, new QTableWidgetItem(QString::fromStdString(wavelist[r])));
    }
    // The selected rows in row order.
    std::vector<int> selectedRows() const
    {
        std::vector<int> rows;
        for (const QModelIndex& i : table_.selectionModel()->selectedRows())
            rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

private:
    QTableWidget& table_;
};

int chooseIgorWaves(const std::vector<std::string>& waves, std::vector<std::string>& chosen)
{
    chosen.clear();
    windowT dialog;
    if (dialog.loadNibWindow("DialogAdImportFromIgor") != 0 || !dialog.hasController())
        return kStatusError;
    kv::host::View* content = dialog.contentView();
    auto* view = dynamic_cast<kv::qt::QtView*>(content ? content->viewWithTag(3) : nullptr);
    auto* table = view ? qobject_cast<QTableWidget*>(view->widget()) : nullptr;
    if (!table)
        return kStatusError;
    const ImportIgorWaveTableController rows(*table, waves);
    kv::host::View* import = content->viewWithTag(1);
    auto refresh = [&] {
        if (import)
            import->setEnabled(!table->selectionModel()->selectedRows().isEmpty());
    };
    QObject::connect(table, &QTableWidget::itemSelectionChanged, table, refresh);
    refresh();
    dialog.setVisible(true);
    long item;
    do
        item = dialog.modalLoop(false);
    while (item != 0 && importDialogItemFilter(item) == 0);
    if (item == 1)
        for (int r : rows.selectedRows())
            chosen.push_back(waves[std::size_t(r)]);
    dialog.close();
    return item == 1 ? 0 : kStatusCancelled;
}

bool installImportIgorWaveChooser()
{
    igorWaveChooser() = chooseIgorWaves;
    return true;
}

}  // namespace

// Installed while the program starts (kept by the library's INSTALLS).
extern bool kdImportIgorWaveTableControllerInstalled;
bool kdImportIgorWaveTableControllerInstalled = installImportIgorWaveChooser();
