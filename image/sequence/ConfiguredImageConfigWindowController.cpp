// The configuration window and the save panel of configured images on Qt.
#include "image/sequence/ConfiguredImageConfigWindowController.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <QWidget>

#include <initializer_list>
#include <unordered_map>

#include "foundation/alert.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/status.h"

namespace {

const char* const columnIds[4] = {"level", "description", "keyElement", "roiElement"};

// The outline's rows as the configuration answers them; the item of an index
// is its node.
class OutlineModel : public QAbstractItemModel {
public:
    explicit OutlineModel(ConfiguredImageNS& c, QObject* parent) : QAbstractItemModel(parent), cfg_(c) { rebuild(); }

    void refresh()
    {
        beginResetModel();
        rebuild();
        endResetModel();
    }
    void itemChanged(ConfiguredImageElement* node)
    {
        auto it = where_.find(node);
        if (it == where_.end())
            return;
        Q_EMIT dataChanged(createIndex(it->second.second, 0, node), createIndex(it->second.second, 3, node));
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        if (row < 0 || column < 0 || column >= 4)
            return {};
        ConfiguredImageElement* node = cfg_.childOfItem(row, itemOf(parent));
        return node ? createIndex(row, column, node) : QModelIndex();
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        auto it = where_.find(itemOf(child));
        if (!child.isValid() || it == where_.end() || !it->second.first)
            return {};
        ConfiguredImageElement* up = it->second.first;
        auto upAt = where_.find(up);
        return upAt == where_.end() ? QModelIndex() : createIndex(upAt->second.second, 0, up);
    }
    int rowCount(const QModelIndex& parent) const override
    {
        if (parent.column() > 0)
            return 0;
        return int(cfg_.numberOfChildrenOfItem(itemOf(parent)));
    }
    int columnCount(const QModelIndex&) const override { return 4; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        const kv::Value v = cfg_.objectValue(columnIds[index.column()], itemOf(index));
        if (const std::string* s = v.asString())
            return QString::fromStdString(*s);
        if (v.isNumber())
            return v.intValue();
        return {};
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        static const char* titles[4] = {"level", "description", "key", "roi key"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
            return QString::fromLatin1(titles[section]);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const Qt::ItemFlags f = Qt::ItemIsDropEnabled;
        return index.isValid() ? f | Qt::ItemIsEnabled | Qt::ItemIsSelectable : f;
    }
    Qt::DropActions supportedDropActions() const override
    {
        return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    }
    QStringList mimeTypes() const override
    {
        const QString id = QString::fromStdString(applicationIdentifier());
        return {id + ".BioImageInfo.elementLoc", id + ".ElOpInfo.url", QStringLiteral("text/uri-list")};
    }
    bool canDropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) const override
    {
        return true;
    }
    bool dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) override
    {
        if (!data)
            return false;
        std::vector<ConfiguredImageNS::DraggedItem> items;
        std::vector<std::string> files;
        const std::string elementUrl = applicationIdentifier() + ".ElOpInfo.url";
        if (data->hasFormat(QString::fromStdString(elementUrl))) {
            ConfiguredImageNS::DraggedItem item;
            for (const QString& f : data->formats()) {
                const QByteArray b = data->data(f);
                item.emplace_back(f.toStdString(), kv::Bytes(b.begin(), b.end()));
            }
            items.push_back(std::move(item));
        } else {
            for (const QUrl& u : data->urls())
                if (u.isLocalFile()) {
                    files.push_back(u.toLocalFile().toStdString());
                    items.emplace_back();
                }
        }
        return cfg_.acceptDrop(items, files, itemOf(parent), row);
    }

private:
    static ConfiguredImageElement* itemOf(const QModelIndex& i)
    {
        return i.isValid() ? static_cast<ConfiguredImageElement*>(i.internalPointer()) : nullptr;
    }
    // Each shown node's outline parent and row.
    void rebuild()
    {
        where_.clear();
        walk(nullptr);
    }
    void walk(ConfiguredImageElement* item)
    {
        const std::int64_t n = cfg_.numberOfChildrenOfItem(item);
        for (std::int64_t i = 0; i < n; ++i)
            if (ConfiguredImageElement* c = cfg_.childOfItem(i, item)) {
                where_[c] = {item, int(i)};
                if (c != item && cfg_.isItemExpandable(c))
                    walk(c);
            }
    }
    ConfiguredImageNS& cfg_;
    std::unordered_map<ConfiguredImageElement*, std::pair<ConfiguredImageElement*, int>> where_;
};

double fieldValue(const QLineEdit* f) { return f ? f->text().trimmed().toDouble() : 0.0; }

} // namespace

ConfiguredImageConfigWindowController::ConfiguredImageConfigWindowController(ConfiguredImageNS& configuration)
    : configuration_(configuration)
{
    window_ = wincNS::loadWindowFile("ConfiguredImageConfig");
    if (!window_)
        return;
    const char* names[4] = {"frN", "chanN", "subrectN", "zN"};
    for (int i = 0; i < 4; ++i)
        fields_[i] = window_->findChild<QLineEdit*>(QString::fromLatin1(names[i]));
    frameInterval_ = window_->findChild<QLineEdit*>(QStringLiteral("frameInterval"));
    zInterval_ = window_->findChild<QLineEdit*>(QStringLiteral("zInterval"));
    oview_ = window_->findChild<QTreeView*>(QStringLiteral("oview"));
    okButton_ = window_->findChild<QPushButton*>(QStringLiteral("okButton"));
    cancelButton_ = window_->findChild<QPushButton*>(QStringLiteral("cancelButton"));
    ConfiguredImageNS* cfg = &configuration_;
    for (QLineEdit* f : fields_)
        if (f)
            QObject::connect(f, &QLineEdit::editingFinished, window_, [cfg] { cfg->action(); });
    if (okButton_)
        QObject::connect(okButton_, &QPushButton::clicked, window_, [cfg] {
            // The window is gone once run returns: only the status is used.
            alertForError(kvStatus(cfg->run()));
        });
    if (cancelButton_)
        QObject::connect(cancelButton_, &QPushButton::clicked, window_, [cfg] { cfg->close(); });
    if (oview_) {
        model_ = new OutlineModel(configuration_, window_);
        oview_->setModel(model_);
        oview_->setDragDropMode(QAbstractItemView::DropOnly);
        oview_->setAcceptDrops(true);
        oview_->setDropIndicatorShown(true);
        oview_->expandAll();
    }
}

ConfiguredImageConfigWindowController::~ConfiguredImageConfigWindowController()
{
    // Deleted later: the controller may go inside one of its window's signals.
    // Until then the window outlives the configuration, so its controls and
    // outline stop reaching it now (hiding alone ends the editing of a field).
    if (window_) {
        for (QObject* control : std::initializer_list<QObject*>{fields_[0], fields_[1], fields_[2], fields_[3],
                                                                  okButton_, cancelButton_})
            if (control)
                QObject::disconnect(control, nullptr, window_, nullptr);
        if (oview_)
            oview_->setModel(nullptr);
        window_->hide();
        window_->deleteLater();
    }
}

std::unique_ptr<ConfiguredImageConfigWindow> ConfiguredImageConfigWindowController::make(
    ConfiguredImageNS& configuration)
{
    auto c = std::make_unique<ConfiguredImageConfigWindowController>(configuration);
    if (!c->window())
        return nullptr;
    return c;
}

std::array<int, 4> ConfiguredImageConfigWindowController::countFields() const
{
    std::array<int, 4> n{};
    for (int i = 0; i < 4; ++i)
        n[std::size_t(i)] = fields_[i] ? fields_[i]->text().trimmed().toInt() : 1;
    return n;
}

void ConfiguredImageConfigWindowController::setCountFields(const std::array<int, 4>& n)
{
    for (int i = 0; i < 4; ++i)
        if (fields_[i])
            fields_[i]->setText(QString::number(n[std::size_t(i)]));
}

double ConfiguredImageConfigWindowController::frameIntervalField() const { return fieldValue(frameInterval_); }
double ConfiguredImageConfigWindowController::zIntervalField() const { return fieldValue(zInterval_); }

void ConfiguredImageConfigWindowController::setFrameIntervalField(double ms)
{
    if (frameInterval_)
        frameInterval_->setText(QString::number(float(ms)));
}

void ConfiguredImageConfigWindowController::setZIntervalField(double um)
{
    if (zInterval_)
        zInterval_->setText(QString::number(float(um)));
}

void ConfiguredImageConfigWindowController::setCreationMode(bool creation)
{
    if (cancelButton_)
        cancelButton_->setVisible(creation);
    if (okButton_)
        okButton_->setText(creation ? QStringLiteral("Create") : QStringLiteral("Ok"));
}

void ConfiguredImageConfigWindowController::reloadOutline()
{
    if (auto* m = static_cast<OutlineModel*>(model_)) {
        m->refresh();
        oview_->expandAll();
    }
}

void ConfiguredImageConfigWindowController::reloadItem(ConfiguredImageElement* item)
{
    if (auto* m = static_cast<OutlineModel*>(model_))
        m->itemChanged(item);
}

void ConfiguredImageConfigWindowController::present(bool asSheet)
{
    if (!window_)
        return;
    window_->setWindowModality(asSheet ? Qt::ApplicationModal : Qt::NonModal);
    window_->show();
    window_->raise();
}

void ConfiguredImageConfigWindowController::close()
{
    if (window_)
        window_->hide();
}

// ---------------------------------------------------------------- installation

namespace {

std::optional<ConfiguredImage::SaveAsChoice> runSaveAsPanel(ConfiguredImage& image)
{
    QFileDialog panel(nullptr, QStringLiteral("Save Configured Image"));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setOption(QFileDialog::DontUseNativeDialog, true);
    panel.setDefaultSuffix(QStringLiteral("cimg"));
    panel.setNameFilter(QStringLiteral("*.cimg"));
    if (image.datafile.hasLocation())
        panel.setDirectory(QString::fromStdString(image.datafile.folder()));
    QComboBox* format = nullptr;
    if (QWidget* accessory = wincNS::loadWindowFile("ConfiguredImageSaveAs")) {
        for (QComboBox* c : accessory->findChildren<QComboBox*>())
            if (c->property("tag").toInt() == 1)
                format = c;
        if (auto* grid = qobject_cast<QGridLayout*>(panel.layout()))
            grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
        else
            accessory->deleteLater();
    }
    ConfiguredImageNS* cfg = image.configuration.get();
    if (format)
        QObject::connect(format, &QComboBox::currentIndexChanged, &panel, [&panel, cfg](int row) {
            const QString ext = QString::fromStdString(cfg->fileFormatChangedInSaveAsPanel(row));
            panel.setDefaultSuffix(ext);
            panel.setNameFilter(QStringLiteral("*.") + ext);
        });
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    ConfiguredImage::SaveAsChoice choice;
    choice.path = panel.selectedFiles().front().toStdString();
    choice.row = format ? format->currentIndex() : 0;
    return choice;
}

} // namespace

void ConfiguredImageConfigWindowController::install()
{
    ConfiguredImageNS::makeWindow() = &ConfiguredImageConfigWindowController::make;
    ConfiguredImage::runSaveAsPanel() = runSaveAsPanel;
}

// Programs that link the window get it from the start.
bool kdConfiguredImageWindowInstalled = (ConfiguredImageConfigWindowController::install(), true);
