// The camera window's sheets on the toolkit side: the sparse-pixel editor
// "DialogSparsePixEdit" (rows idx, x, y; copy and paste as "x,y" lines) and the
// objective list "DialogListObjective" (objective, zoom device, pixel size in
// um), each answering the edited rows or none when cancelled; and the two
// questions, "DialogConfirmSave" before an unsaved recording is given up and
// "DialogBioImageDialogConfirmAutoSave" before repeated runs save each run.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "acquisition/camera/BioImageDialog.h"

namespace {

QTableWidgetItem* cell(const QString& text, bool editable)
{
    // The item has no owner until setItem hands it to a table, which then deletes it.
    auto* item = new QTableWidgetItem(text);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Builds the part both editors share and hands the table back through the reference. The dialog
// owns table and layout, so deleting the dialog frees them too. The callers cast dialog->layout()
// to QVBoxLayout, so the layout's type must not change without them.
QDialog* makeSheet(const char* name, const char* title, QTableWidget*& table, QStringList headers)
{
    auto* dialog = new QDialog(QApplication::activeWindow());
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowTitle(QString::fromLatin1(title));
    auto* layout = new QVBoxLayout(dialog);
    table = new QTableWidget(0, int(headers.size()), dialog);
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->setVisible(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);
    return dialog;
}

void addOkCancel(QDialog* dialog, QBoxLayout* layout)
{
    // Cancel, like closing the window, makes exec() return something other than Accepted, which
    // the editors turn into an empty optional. Called last, so that the buttons land below
    // everything else.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

// ---- the sparse-pixel editor

void renumber(QTableWidget* t)
{
    // Rewrites the whole idx column, counting from 1, since an insertion in the middle shifts the
    // rows below it. setItem deletes the item it replaces.
    for (int r = 0; r < t->rowCount(); ++r)
        t->setItem(r, 0, cell(QString::asprintf("%ld", long(r + 1)), false));
}

void insertPixel(QTableWidget* t, int row, int x, int y)
{
    // Rows from this index on move down by one. Column 0 stays without an item until renumber
    // runs, so callers finish a batch of insertions with it.
    t->insertRow(row);
    t->setItem(row, 1, cell(QString::number(x), true));
    t->setItem(row, 2, cell(QString::number(y), true));
}

int cellInt(QTableWidget* t, int row, int column)
{
    const QTableWidgetItem* item = t->item(row, column);
    // A missing cell or text that is not a whole number counts as 0: " 7 " gives 7, while "3.5"
    // and an empty cell give 0.
    return item ? item->text().trimmed().toInt() : 0;
}

std::set<int> selectedRows(QTableWidget* t)
{
    // The set puts the rows in ascending order whatever order they were selected in; callers rely
    // on its first and last element.
    std::set<int> rows;
    for (const QModelIndex& i : t->selectionModel()->selectedRows())
        rows.insert(i.row());
    return rows;
}

// Returns the x, y pairs in table order, without idx. An accepted empty table gives an empty list,
// which is different from the empty optional of a cancelled dialog.
std::optional<std::vector<std::pair<int, int>>> editSparsePixels(BioImageDialog&,
                                                                  const std::vector<std::pair<int, int>>& pixels)
{
    QTableWidget* table = nullptr;
    QDialog* dialog = makeSheet("DialogSparsePixEdit", "sparse pixels", table, {"idx", "x", "y"});
    for (const auto& p : pixels)
        insertPixel(table, table->rowCount(), p.first, p.second);
    renumber(table);
    auto* row = new QHBoxLayout;
    auto* copy = new QPushButton(QStringLiteral("Copy"), dialog);
    auto* paste = new QPushButton(QStringLiteral("Paste"), dialog);
    row->addWidget(copy);
    row->addWidget(paste);
    row->addStretch();
    static_cast<QVBoxLayout*>(dialog->layout())->addLayout(row);
    addOkCancel(dialog, static_cast<QVBoxLayout*>(dialog->layout()));
    QObject::connect(copy, &QPushButton::clicked, dialog, [table] {
        // With no row selected the whole table is copied. The numbers go through cellInt, so an
        // unreadable cell is copied as 0.
        const std::set<int> chosen = selectedRows(table);
        std::string text;
        for (int r = 0; r < table->rowCount(); ++r)
            if (chosen.empty() || chosen.count(r))
                text += std::to_string(cellInt(table, r, 1)) + "," + std::to_string(cellInt(table, r, 2)) + "\n";
        QApplication::clipboard()->setText(QString::fromStdString(text));
    });
    QObject::connect(paste, &QPushButton::clicked, dialog, [table] {
        const std::vector<std::pair<int, int>> pasted =
            BioImageDialog::parseSparsePixels(QApplication::clipboard()->text().toStdString());
        // A clipboard without usable pixels leaves the table and its selection alone.
        if (pasted.empty())
            return;
        const std::set<int> chosen = selectedRows(table);
        // New rows go below the lowest selected one, or at the end without a selection. With row
        // indexes 1 and 3 selected, two pasted pixels become rows 4 and 5, and at ends as 6.
        int at = chosen.empty() ? table->rowCount() : *chosen.rbegin() + 1;
        const int first = at;
        for (const auto& p : pasted)
            insertPixel(table, at++, p.first, p.second);
        renumber(table);
        table->clearSelection();
        for (int r = first; r < at; ++r)
            table->selectRow(r);
        // Scrolls once control is back in the event loop, after the view has dealt with the new
        // rows. With the table as context, the call is dropped if the table is destroyed first.
        QTimer::singleShot(0, table, [table, first] { table->scrollToItem(table->item(first, 1)); });
    });
    std::optional<std::vector<std::pair<int, int>>> out;
    // exec() blocks here while the copy and paste handlers change the table, so the cells are read
    // only after it returns.
    if (dialog->exec() == QDialog::Accepted) {
        out.emplace();
        for (int r = 0; r < table->rowCount(); ++r)
            out->emplace_back(cellInt(table, r, 1), cellInt(table, r, 2));
    }
    delete dialog;
    return out;
}

// ---- the objective list

QString stringOf(const kv::Value& row, const char* key)
{
    // A value that is not a string shows as an empty cell.
    const std::string* s = row.get(key).asString();
    return s ? QString::fromStdString(*s) : QString();
}

// Returns the edited rows with the index of the selected one. Table row r stands for sheet.rows[r]
// throughout, so the table must not be sorted: the edited text would be written into another
// objective's dictionary.
std::optional<std::pair<std::vector<kv::Value>, std::int64_t>> editObjectives(BioImageDialog&,
                                                                               const BioImageDialog::ObjectiveSheet& sheet)
{
    QTableWidget* table = nullptr;
    QDialog* dialog =
        makeSheet("DialogListObjective", "objectives", table, {"objective", "zoom device", "pixel size (um)"});
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const kv::Value& row : sheet.rows) {
        const int r = table->rowCount();
        table->insertRow(r);
        table->setItem(r, 0, cell(stringOf(row, "objectiveName"), true));
        table->setItem(r, 1, cell(stringOf(row, "zoomDeviceName"), true));
        const kv::Value& size = row.get("pixelSizeUm");
        // A null size is shown as an empty cell, not as 0, and so stays distinct from a real zero.
        table->setItem(r, 2, cell(size.isNull() ? QString() : QString::number(size.doubleValue()), true));
    }
    // A selection outside the rows, such as -1, leaves no row selected.
    if (sheet.selection >= 0 && sheet.selection < table->rowCount())
        table->selectRow(int(sheet.selection));
    addOkCancel(dialog, static_cast<QVBoxLayout*>(dialog->layout()));
    std::optional<std::pair<std::vector<kv::Value>, std::int64_t>> out;
    if (dialog->exec() == QDialog::Accepted) {
        std::vector<kv::Value> rows;
        for (int r = 0; r < table->rowCount(); ++r) {
            // Starts from the stored dictionary rather than an empty one, so entries that have no
            // column here are carried along.
            kv::Value row = r < std::int64_t(sheet.rows.size()) ? sheet.rows[std::size_t(r)].withMutability(true)
                                                                 : kv::Value::dictionary();
            auto text = [table, r](int c) { return table->item(r, c) ? table->item(r, c)->text().trimmed() : QString(); };
            // The name is stored even when blank, whereas a blank zoom device or pixel size takes
            // its key out of the row.
            row.set("objectiveName", kv::Value(text(0).toStdString()));
            if (!text(1).isEmpty())
                row.set("zoomDeviceName", kv::Value(text(1).toStdString()));
            else
                row.remove("zoomDeviceName");
            bool ok = false;
            // Text that is no number clears ok and removes the key: "0.65" is stored as 0.65,
            // "abc" leaves no pixel size.
            const double size = text(2).toDouble(&ok);
            if (ok)
                row.set("pixelSizeUm", kv::Value(size));
            else
                row.remove("pixelSizeUm");
            rows.push_back(row);
        }
        const std::set<int> chosen = selectedRows(table);
        // -1 stands for no selection, matching what the sheet accepts on the way in.
        out.emplace(std::move(rows), chosen.empty() ? std::int64_t(-1) : std::int64_t(*chosen.begin()));
    }
    delete dialog;
    return out;
}

// ---- the two questions: an unsaved recording, and auto-save of the repeated runs

// Runs the question of a window file until one of its answers is pressed: that
// answer; cancel when the window closes without one; fallback without the file.
long askWithSheet(const char* nibName, std::initializer_list<long> answers, long cancel, long fallback)
{
    windowT sheet;
    if (sheet.loadNibWindow(nibName) != 0 || !sheet.hasController())
        return fallback;
    // A tag that is neither 0 nor among the answers runs the loop again, so other controls in the
    // window do not end the question. 0 means it closed without an answer.
    long tag = 0;
    do
        tag = sheet.modalLoop(false);
    while (tag != 0 && std::find(answers.begin(), answers.end(), tag) == answers.end());
    sheet.close();
    return tag == 0 ? cancel : tag;
}

// 1 do not save, 2 save, 5 choose the file, 6 cancel.
long confirmSaveSheet(BioImageDialog::SeqImageT&)
{
    // Closing the window counts as 6, cancel. If the window cannot be loaded, the answer is 1 and
    // nothing is saved.
    return askWithSheet("DialogConfirmSave", {1, 2, 5, 6}, 6, 1);
}

// 1 go on, 2 cancel, 3 go on and stop asking.
long confirmAutoSaveSheet(BioImageDialog&)
{
    // Closing the window counts as 2, cancel; if it cannot be loaded, the runs go on as with 1.
    return askWithSheet("DialogBioImageDialogConfirmAutoSave", {1, 2, 3}, 2, 1);
}

} // namespace

extern "C" {
// Initialising this bool runs the four assignments, and the comma operator leaves true as its
// value. In a static library the linker drops an object file nobody refers to, and the hooks would
// then stay unset.
bool kdCameraSheetsNSInstalled = (BioImageDialog::sparsePixelEditor = editSparsePixels,
                                  BioImageDialog::objectiveSheetHost = editObjectives,
                                  BioImageDialog::SeqImageT::confirmSavePanel = confirmSaveSheet,
                                  BioImageDialog::SeqImageT::confirmAutoSavePanel = confirmAutoSaveSheet, true);
}
