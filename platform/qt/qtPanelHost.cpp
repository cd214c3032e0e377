#include "platform/qt/qtPanelHost.h"

#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"

#include <algorithm>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>

namespace kv::qt {

namespace {

// The formats a save panel hands its names back in: its own, or one made of
// the types it allows (a name typed with another extension gets the first).
std::vector<kv::SaveFormat> handedBackFormats(const kv::PanelOptions& o)
{
    if (o.isOpenPanel || !o.saveFormats.empty() || o.allowedTypes.empty())
        return o.isOpenPanel ? std::vector<kv::SaveFormat>() : o.saveFormats;
    kv::SaveFormat allowed;
    for (const kv::ContentType& t : o.allowedTypes)
        allowed.extensions.push_back(t.extension);
    return {allowed};
}

// The replace question of a save panel with formats (or allowed types) is
// asked of the name the panel hands back (the one the chosen format gives it)
// and only when that name's format replaces the file: a format that adds to
// an existing file (a data file of many records) keeps what it holds, so
// nothing is asked.
class SaveFileDialog : public QFileDialog {
public:
    SaveFileDialog(QWidget* parent, const kv::PanelOptions& options)
        : QFileDialog(parent), options_(options), formats_(handedBackFormats(options))
    {
        if (!formats_.empty())
            setOption(QFileDialog::DontConfirmOverwrite, true);
    }

    void accept() override
    {
        if (!formats_.empty() && !selectedFiles().isEmpty()) {
            const std::size_t chosen =
                formats_.size() == 1
                    ? 0
                    : std::size_t(std::max<qsizetype>(0, nameFiltersFor(options_).indexOf(selectedNameFilter())));
            const std::string path = kv::pathForSaveFormat(selectedFiles().front().toStdString(), formats_, chosen);
            const std::optional<std::size_t> format = kv::saveFormatOfPath(path, formats_);
            const bool appends = format && formats_[*format].appends;
            const QFileInfo file(QString::fromStdString(path));
            if (!appends && file.exists() && !file.isDir() && !askToReplaceFromPanel(this, path))
                return;
        }
        QFileDialog::accept();
    }

private:
    const kv::PanelOptions& options_;
    const std::vector<kv::SaveFormat> formats_;
};

// A panel that carries an accessory keeps room in its file list for about a
// dozen names, as far as the screen has room for the panel: Qt's dialog,
// sized for the accessory, would otherwise leave the list two rows high.
void keepFileListReadable(QFileDialog& dialog)
{
    constexpr int kRows = 12, kFrame = 80;  // the title bar and frame, with room to spare
    const QScreen* screen = dialog.screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const int spare = std::max(0, available.height() - kFrame - dialog.minimumSizeHint().height());
    // The dialog's two views of the folder (list and details), not their headers.
    for (QAbstractItemView* list : dialog.findChildren<QAbstractItemView*>()) {
        if (list->objectName() != QLatin1String("listView") && list->objectName() != QLatin1String("treeView"))
            continue;
        const int now = list->minimumSizeHint().height();
        list->setMinimumHeight(std::max(now, std::min(kRows * (list->fontMetrics().height() + 4), now + spare)));
    }
    dialog.resize(dialog.sizeHint().boundedTo(available.size() - QSize(0, kFrame)));
}

// The message heads the panel, across its width, above the folder and the
// file list (below the name and type fields it read as a stray label): every
// item of the grid moves down a row.
void putAtTop(QGridLayout& grid, QWidget* w)
{
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    for (int r = grid.rowCount() - 1; r >= 0; --r)
        grid.setRowStretch(r + 1, grid.rowStretch(r));
    grid.setRowStretch(0, 0);
    while (grid.count() > 0) {
        Placed p{nullptr, 0, 0, 1, 1};
        grid.getItemPosition(0, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid.takeAt(0);
        placed.push_back(p);
    }
    int columns = 1;
    for (const Placed& p : placed) {
        grid.addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
        columns = std::max(columns, p.column + p.columns);
    }
    grid.addWidget(w, 0, 0, 1, columns);
}

} // namespace

bool askToReplaceFromPanel(QFileDialog* panel, const std::string& path)
{
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    return QMessageBox::warning(panel, panel->windowTitle(),
                                QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(name),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QStringList nameFiltersFor(const kv::PanelOptions& options)
{
    if (!options.saveFormats.empty()) {
        QStringList filters;
        for (const kv::SaveFormat& f : options.saveFormats) {
            QStringList patterns;
            for (const std::string& e : f.extensions)
                patterns << QStringLiteral("*.") + QString::fromStdString(e);
            filters << QString::fromStdString(f.name) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                           QLatin1Char(')');
        }
        return filters;
    }
    QStringList patterns;
    for (const kv::ContentType& t : options.allowedTypes)
        patterns << QStringLiteral("*.") + QString::fromStdString(t.extension);
    if (patterns.isEmpty())
        return {};
    return {patterns.join(QLatin1Char(' '))};
}

std::optional<std::vector<std::string>> QtPanelHost::runPanel(const kv::PanelOptions& o)
{
    std::optional<std::vector<std::string>> result;
    auto run = [&] {
        // A sheet is modal to its window alone: the other windows stay usable.
        auto* sheetOn = dynamic_cast<kv::qt::QtWindow*>(o.sheetWindow);
        // Without one, a panel asked for from a dialog belongs to that dialog, so
        // that it opens over it and not behind the window that waits for it.
        QWidget* over = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                          : QApplication::activeWindow();
        SaveFileDialog dialog(sheetOn ? sheetOn->widget() : over, o);
        if (sheetOn && sheetOn->widget())
            dialog.setWindowModality(Qt::WindowModal);
        // An accessory view needs Qt's own dialog, which can carry it.
        auto* accessoryView = dynamic_cast<kv::qt::QtView*>(o.accessoryView);
        QPointer<QWidget> accessory = accessoryView ? accessoryView->widget() : nullptr;
        QWidget* accessoryParent = accessory ? accessory->parentWidget() : nullptr;
        if (accessory)
            dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(o.isOpenPanel ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        if (o.isOpenPanel)
            dialog.setFileMode(o.canChooseDirectories ? QFileDialog::Directory
                                                      : (o.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                                                   : QFileDialog::ExistingFile));
        else
            dialog.setFileMode(QFileDialog::AnyFile);
        if (o.directory)
            dialog.setDirectory(QString::fromStdString(*o.directory));
        QStringList filters = nameFiltersFor(o);
        if (!filters.isEmpty())
            dialog.setNameFilters(filters);
        if (!o.title.empty())
            dialog.setWindowTitle(QString::fromStdString(o.title));
        // The message says what the panel asks; the folder field keeps its own label.
        QLabel* message = nullptr;
        if (!o.message.empty()) {
            message = new QLabel(QString::fromStdString(o.message), &dialog);
            message->setWordWrap(true);
            if (o.title.empty())
                dialog.setWindowTitle(QString::fromStdString(o.message));
        }
        if (!o.prompt.empty())
            dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(o.prompt));
        if (!o.defaultName.empty())
            dialog.selectFile(QString::fromStdString(o.defaultName));
        // A saved name without extension gets the first allowed one.
        if (!o.isOpenPanel && !o.allowedTypes.empty())
            dialog.setDefaultSuffix(QString::fromStdString(o.allowedTypes.front().extension));
        // A save panel with formats: the name follows the chosen format.
        if (!o.isOpenPanel && !o.saveFormats.empty()) {
            const QStringList formatFilters = nameFiltersFor(o);
            auto suffixFor = [&o, formatFilters](const QString& filter) {
                const qsizetype i = std::max<qsizetype>(0, formatFilters.indexOf(filter));
                const std::vector<std::string>& ext = o.saveFormats[std::size_t(i)].extensions;
                return ext.empty() ? QString() : QString::fromStdString(ext.front());
            };
            dialog.setDefaultSuffix(suffixFor(formatFilters.front()));
            QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                             [&dialog, suffixFor](const QString& f) { dialog.setDefaultSuffix(suffixFor(f)); });
        }
        dialog.setSizeGripEnabled(o.showsResizeIndicator);
        if (message)
            if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
                putAtTop(*grid, message);
        if (accessory) {
            // Below the dialog's own controls, across its width.
            if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
                grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
            else if (dialog.layout())
                dialog.layout()->addWidget(accessory);
            accessory->show();
            keepFileListReadable(dialog);
        }
        int code = dialog.exec();
        if (accessory) {
            // The accessory belongs to the caller: out of the dialog before it goes.
            if (dialog.layout())
                dialog.layout()->removeWidget(accessory);
            accessory->hide();
            accessory->setParent(accessoryParent);
        }
        if (code != QDialog::Accepted)
            return;
        std::vector<std::string> paths;
        // A save panel hands back a name of a type it allows: one typed with
        // another extension gets the first allowed one, so that the file's
        // name says what it holds.
        const std::vector<kv::SaveFormat> formats = handedBackFormats(o);
        const std::size_t format =
            o.saveFormats.empty()
                ? 0
                : std::size_t(std::max<qsizetype>(0, nameFiltersFor(o).indexOf(dialog.selectedNameFilter())));
        for (const QString& f : dialog.selectedFiles())
            paths.push_back(o.isOpenPanel || formats.empty() ? f.toStdString()
                                                             : kv::pathForSaveFormat(f.toStdString(), formats, format));
        if (!paths.empty())
            result = std::move(paths);
    };
    // Panels belong to the main thread.
    if (kv::dispatch::isMainThread())
        run();
    else
        kv::dispatch::sync(run);
    return result;
}

void installQtPanelHost()
{
    static QtPanelHost* host = nullptr;
    if (host)
        return;
    host = new QtPanelHost;
    kv::PanelHost::setCurrent(host);
}

} // namespace kv::qt
