// The program's file chooser on Qt Widgets: Qt's own file dialog with the
// accessory "ViewKELVFileOpen" below it, a one-column table of the selected
// data file's elements and the open-as-stack check box.
#include "element/KELVFileOpenPanelNS.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "platform/fileIO.h"

namespace {

bool isPackage(const QString& path)
{
    return kv::isDocumentPackage(path.toStdString());
}

// Packages (a saved layout or lab note is a folder) look like documents.
class PackageIcons : public QFileIconProvider {
public:
    // The info.isDir() test comes first, so the package check runs for directories only. The using
    // line below brings back the base class's other icon overload, which this override would hide.
    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isDir() && isPackage(info.absoluteFilePath()))
            return QFileIconProvider::icon(QAbstractFileIconProvider::File);
        return QFileIconProvider::icon(info);
    }
    using QFileIconProvider::icon;
};

// Qt's file dialog, offering a package as one document: choosing it (Open,
// its name typed, a double click, Return) opens it instead of entering it.
class PackageFileDialog : public QFileDialog {
public:
    // Qt's own widgets are required here: the event filters need the dialog's views, and
    // runQtFileOpenPanel adds its accessory to the dialog's grid layout.
    PackageFileDialog()
    {
        setOption(QFileDialog::DontUseNativeDialog, true);
        // The model's icon lookups may outlast the dialog: one provider for the run.
        static auto* icons = new PackageIcons;
        setIconProvider(icons);
        for (QAbstractItemView* v : findChildren<QAbstractItemView*>()) {
            // Only the two views that show the folder's contents are watched; other item views in
            // the dialog keep their usual behaviour.
            if (v->objectName() != QLatin1String("listView") && v->objectName() != QLatin1String("treeView"))
                continue;
            // Key presses arrive at the view itself and mouse events at its viewport, so both need
            // the filter.
            v->installEventFilter(this);
            v->viewport()->installEventFilter(this);
            views_.push_back(v);
        }
    }

    // QFileDialog's own accept would enter a directory, so a choice holding a package goes
    // straight to QDialog::accept. That needs every chosen path to be a package or a file: a
    // package plus a file is accepted at once, while a package plus an ordinary folder is left to
    // QFileDialog.
    void accept() override
    {
        const QStringList files = selectedFiles();
        bool anyPackage = false, allDocuments = !files.isEmpty();
        for (const QString& f : files) {
            const QFileInfo info(f);
            const bool package = info.isDir() && isPackage(f);
            anyPackage = anyPackage || package;
            allDocuments = allDocuments && (package || info.isFile());
        }
        if (anyPackage && allDocuments) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }

protected:
    // Finds the item meant by a double click (the one under the pointer) or by Return and Enter
    // (the current one). A package is opened and the event consumed, so that the dialog does not
    // enter it; on other items the event goes on as usual.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        for (QAbstractItemView* v : views_) {
            QModelIndex index;
            if (o == v->viewport() && e->type() == QEvent::MouseButtonDblClick)
                index = v->indexAt(static_cast<QMouseEvent*>(e)->position().toPoint());
            else if (o == v && e->type() == QEvent::KeyPress &&
                     (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Return ||
                      static_cast<QKeyEvent*>(e)->key() == Qt::Key_Enter))
                index = v->currentIndex();
            else
                continue;
            if (!index.isValid() || !isPackage(index.data(QFileSystemModel::FilePathRole).toString()))
                return false;
            // Makes the package the sole selection first, because accept() works from
            // selectedFiles().
            v->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            accept();
            return true;
        }
        return QFileDialog::eventFilter(o, e);
    }

private:
    std::vector<QAbstractItemView*> views_;
};

} // namespace

// Builds the dialog with its accessory, runs it modally and collects the choice. Selecting a file
// starts the accessory's listing job; the timer, running on the interface thread, copies the job's
// rows into the table, so the job never touches a widget. Table row i shows list row i, which is
// what lets the selected rows be turned into positions at the end.
std::optional<FileOpenPanelChoice> runQtFileOpenPanel(KELVFileOpenPanel& accessory, const FileOpenPanelRequest& q)
{
    PackageFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(q.singleSelection ? QFileDialog::ExistingFile : QFileDialog::ExistingFiles);
    if (q.startFolder)
        dialog.setDirectory(QString::fromStdString(*q.startFolder));

    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("ViewKELVFileOpen"));
    auto* layout = new QVBoxLayout(view);
    auto* message = new QLabel(QString::fromStdString(q.message));
    auto* table = new QTableWidget(0, 1);
    table->horizontalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(q.singleSelection ? QAbstractItemView::SingleSelection
                                              : QAbstractItemView::ExtendedSelection);
    auto* stack = new QCheckBox(QStringLiteral("Open as stack"));
    // When the caller does not ask for the answer, the box is disabled and stays unchecked, so
    // openAsStack comes back false.
    stack->setEnabled(q.offerOpenAsStack);
    layout->addWidget(message);
    layout->addWidget(table);
    layout->addWidget(stack);
    // Adds the accessory as a new last row across all columns; the layout makes it a child of the
    // dialog, which then deletes it.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(view, grid->rowCount(), 0, 1, grid->columnCount());

    // The count is read once. The job may append more rows meanwhile, but the list is emptied only
    // from this thread, so rows 0 to n - 1 stay valid throughout the loop.
    auto reload = [&] {
        const std::int64_t n = accessory.rowCount();
        table->setRowCount(int(n));
        for (std::int64_t i = 0; i < n; ++i)
            table->setItem(int(i), 0, new QTableWidgetItem(QString::fromStdString(accessory.rowText(i))));
    };
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [&](const QString& path) {
        // Clears the old rows before the new listing begins, so rows of the previous file cannot
        // be picked for the new one.
        table->setRowCount(0);
        std::optional<std::string> p;
        if (!path.isEmpty())
            p = path.toStdString();
        message->setText(QString::fromStdString(accessory.selectionDidChange(p)));
    });
    // While the list grows, the first screenful is shown; the rest when it is complete.
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, &dialog, [&] {
        // Taking the flag clears it, so a finished list is loaded once and not rebuilt at each
        // tick, which would also disturb the user's row selection.
        if (accessory.takeListComplete()) {
            reload();
            return;
        }
        // At least 1, to keep the division below from dividing by zero.
        const int rowHeight = std::max(1, table->verticalHeader()->defaultSectionSize());
        // With a viewport of 200 pixels and rows of 30, the table is refreshed while the list has
        // at most 6 rows; beyond that it waits for completion, which spares rebuilding a long
        // table ten times a second.
        if (accessory.listCreating() && accessory.rowCount() <= table->viewport()->height() / rowHeight)
            reload();
    });
    timer.start();
    // A double click on an element accepts the dialog with that row selected. The cast is needed
    // because done() is protected in QFileDialog but public in QDialog; the call is still virtual.
    QObject::connect(table, &QTableWidget::cellDoubleClicked, &dialog, [&](int, int) { static_cast<QDialog&>(dialog).done(QDialog::Accepted); });

    const int code = dialog.exec();
    timer.stop();
    // Stops a listing still under way. The rows already made remain, so the positions can be read
    // below.
    accessory.finish();
    if (code != QDialog::Accepted)
        return std::nullopt;
    FileOpenPanelChoice c;
    // The filter is applied here, to the final choice; the dialog itself shows items it would
    // reject.
    for (const QString& f : dialog.selectedFiles())
        if (accessory.shouldEnable(f.toStdString()))
            c.paths.push_back(f.toStdString());
    std::vector<int> rows;
    for (const QModelIndex& i : table->selectionModel()->selectedRows())
        rows.push_back(i.row());
    // selectedRows() promises no order, while the choice must list its positions in row order:
    // rows picked as 5, 2 come out as 2, 5.
    std::sort(rows.begin(), rows.end());
    for (int r : rows)
        c.selectedRowPositions.push_back(accessory.rowPosition(r));
    c.openAsStack = stack->isChecked();
    if (c.paths.empty())
        return std::nullopt;
    return c;
}

// Linking the toolkit side in installs it before main runs.
extern "C" {
// The comma expression runs the installation for its effect and yields true as the variable's
// value.
bool kdKELVFileOpenPanelNSInstalled = (setFileOpenPanelRunner(runQtFileOpenPanel), true);
}
