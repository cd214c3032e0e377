#include "events/ensemble/EventEnsembleController.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QPixmap>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "ad/AdDialog.h"
#include "ad/EventDetectAD.h"
#include "events/ensemble/EventEnsemblePlotController.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPlacement.h"
#include "numeric/eventDetect.h"

namespace {

const char* const kColumns[] = {"title", "end1", "end2", "end3", "allEnd", "peakAmp", "duration", "halfWidth",
                                "areaUnderCurve"};
const char* const kHeaders[] = {"", "period 1", "period 2", "period 3", "all", "peak", "duration", "half width",
                                "area"};
constexpr int kColumnN = 9;

std::vector<EventEnsembleController*>& openControllers()
{
    static std::vector<EventEnsembleController*> v;
    return v;
}

// The window: closing asks first and then lets the controller go.
class EnsembleWindow final : public QWidget {
public:
    explicit EnsembleWindow(EventEnsembleController* c) : controller(c) {}
    EventEnsembleController* controller;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (controller && !controller->windowShouldClose()) {
            e->ignore();
            return;
        }
        e->accept();
        EventEnsembleController* c = controller;
        controller = nullptr;
        deleteLater();
        delete c;
    }
};

// The Delete character removes the selected rows; other keys go on as usual.
class DeleteKeyFilter final : public QObject {
public:
    DeleteKeyFilter(QObject* parent, std::function<void()> f) : QObject(parent), f_(std::move(f)) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(e)->key();
            if (k == Qt::Key_Delete || k == Qt::Key_Backspace) {
                f_();
                return true;
            }
        }
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void()> f_;
};

} // namespace

// The outline's model: each index points at its node; the parents and rows
// of the nodes are gathered once per reload.
class EventEnsembleTreeModel final : public QAbstractItemModel {
public:
    explicit EventEnsembleTreeModel(EventEnsembleController* c) : c_(c) {}

    void rebuild()
    {
        beginResetModel();
        parent_.clear();
        row_.clear();
        if (EventEnsemble* e = c_->ensemble())
            for (std::size_t i = 0; i < e->exps.size(); ++i)
                gather(e->exps[i].get(), nullptr, int(i));
        endResetModel();
    }
    void beginChange() { beginResetModel(); }
    void endChange()
    {
        endResetModel();
        rebuild();
    }

    EventEnsembleBase* node(const QModelIndex& i) const
    {
        return i.isValid() ? static_cast<EventEnsembleBase*>(i.internalPointer()) : nullptr;
    }
    // The node whose object is o (compared as the whole object's address).
    EventEnsembleBase* nodeShowing(const void* o) const
    {
        for (const auto& entry : row_)
            if (dynamic_cast<const void*>(entry.first) == o)
                return entry.first;
        return nullptr;
    }
    QModelIndex indexOf(EventEnsembleBase* n, int column = 0) const
    {
        auto it = row_.find(n);
        return it == row_.end() ? QModelIndex() : createIndex(it->second, column, n);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        EventEnsembleBase* n = childOf(node(parent), row);
        return n ? createIndex(row, column, n) : QModelIndex();
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        auto it = parent_.find(node(child));
        if (it == parent_.end() || !it->second)
            return QModelIndex();
        return indexOf(it->second);
    }
    int rowCount(const QModelIndex& parent) const override
    {
        if (parent.column() > 0)
            return 0;
        EventEnsembleBase* n = node(parent);
        if (!n)
            return c_->ensemble() ? int(c_->ensemble()->exps.size()) : 0;
        return int(n->numberOfChildren());
    }
    int columnCount(const QModelIndex&) const override { return kColumnN; }
    QVariant data(const QModelIndex& i, int role) const override
    {
        EventEnsembleBase* n = node(i);
        if (!n || i.column() >= kColumnN)
            return QVariant();
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            std::optional<std::string> s = n->outlineViewString(kColumns[i.column()]);
            return s ? QString::fromStdString(*s) : QVariant();
        }
        if (role == Qt::ToolTipRole) {
            if (i.column() == 0 && !n->isEvent()) {
                EventEnsembleBase* first = n->child(0);
                if (!first || !first->isEvent())
                    return QStringLiteral("open all lower levels by pressing the left most triangle button with "
                                          "option key");
            }
            return QString::fromStdString(n->outlineViewToolTip(kColumns[i.column()]));
        }
        return QVariant();
    }
    bool setData(const QModelIndex& i, const QVariant& v, int role) override
    {
        EventEnsembleBase* n = node(i);
        if (!n || role != Qt::EditRole)
            return false;
        n->setObjectValue(v.toString().toStdString(), kColumns[i.column()]);
        Q_EMIT dataChanged(index(i.row(), 0, i.parent()), index(i.row(), kColumnN - 1, i.parent()));
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex& i) const override
    {
        Qt::ItemFlags f = QAbstractItemModel::flags(i) | Qt::ItemIsDropEnabled;
        EventEnsembleBase* n = node(i);
        if (!n)
            return f;
        f |= Qt::ItemIsDragEnabled;
        if (n->isExperiment() && i.column() <= 3)
            f |= Qt::ItemIsEditable;
        if (!n->isExperiment() && !n->isEvent() && i.column() == 0)
            f |= Qt::ItemIsEditable;
        return f;
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section < kColumnN)
            return QString::fromLatin1(kHeaders[section]);
        return QVariant();
    }
    QStringList mimeTypes() const override
    {
        return {QString::fromStdString(EventEnsembleController::experimentPasteboardType()),
                QString::fromStdString(EventEnsembleController::seqPlotPasteboardType()),
                QString::fromStdString(AdDialog::pasteboardType()), QStringLiteral("text/plain")};
    }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    QMimeData* mimeData(const QModelIndexList& list) const override
    {
        auto* m = new QMimeData;
        std::string text;
        for (const QModelIndex& i : list) {
            if (i.column() != 0)
                continue;
            EventEnsembleBase* n = node(i);
            if (!n)
                continue;
            text += n->textOut();
            if (n->isExperiment()) {
                kv::Bytes b;
                if (static_cast<EventEnsembleExp*>(n)->archive(b) == 0)
                    m->setData(QString::fromStdString(EventEnsembleController::experimentPasteboardType()),
                               QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())));
            }
        }
        if (!text.empty())
            m->setText(QString::fromStdString(text));
        m->setProperty("kdEnsembleSource", QVariant::fromValue<quintptr>(quintptr(c_)));
        return m;
    }
    // Sequence plots and A/D windows name objects of this program (anything
    // else resolves to nothing); experiments come as archives.
    static const std::vector<std::string>& dropTypes()
    {
        static const std::vector<std::string> types = {EventEnsembleController::seqPlotPasteboardType(),
                                                       AdDialog::pasteboardType(),
                                                       EventEnsembleController::experimentPasteboardType()};
        return types;
    }
    bool canDropMimeData(const QMimeData* m, Qt::DropAction, int, int, const QModelIndex&) const override
    {
        if (!m)
            return false;
        for (const std::string& t : dropTypes())
            if (m->hasFormat(QString::fromStdString(t)))
                return true;
        return false;
    }
    bool dropMimeData(const QMimeData* m, Qt::DropAction, int, int, const QModelIndex&) override
    {
        if (!m)
            return false;
        const bool own = m->property("kdEnsembleSource").value<quintptr>() == quintptr(c_);
        bool any = false;
        for (const std::string& t : dropTypes()) {
            const QString type = QString::fromStdString(t);
            if (!m->hasFormat(type))
                continue;
            const QByteArray a = m->data(type);
            c_->dropData(t, std::vector<std::uint8_t>(a.begin(), a.end()), own);
            any = true;
        }
        return any;
    }

private:
    EventEnsembleBase* childOf(EventEnsembleBase* n, int row) const
    {
        if (!n) {
            EventEnsemble* e = c_->ensemble();
            return e && row >= 0 && row < int(e->exps.size()) ? e->exps[std::size_t(row)].get() : nullptr;
        }
        return n->child(row);
    }
    void gather(EventEnsembleBase* n, EventEnsembleBase* parent, int row)
    {
        parent_[n] = parent;
        row_[n] = row;
        const std::int64_t k = n->numberOfChildren();
        for (std::int64_t i = 0; i < k; ++i)
            if (EventEnsembleBase* c = n->child(i))
                gather(c, n, int(i));
    }
    EventEnsembleController* c_;
    std::map<EventEnsembleBase*, EventEnsembleBase*> parent_;
    std::map<EventEnsembleBase*, int> row_;
};

namespace {

// The owner of the ensemble window for the program's menus while the window is
// in front: it fills the File menu's export submenu and performs its items,
// and saves the document by the File menu's Save and "Save as..." (and their
// keys); every other message and menu item goes on as for a window without an
// owner.
class EnsembleMenuTarget final : public windowControllerT {
public:
    EnsembleMenuTarget(EventEnsembleController* c, QWidget* w) : controller_(c), widget_(w) {}
    kv::host::Window* window() override { return widget_ ? kv::qt::QtWindow::of(widget_) : nullptr; }
    int message(messageT* m) override
    {
        if (m && m->code == msgAddExportItems) {
            controller_->addExportMenuItems(static_cast<kv::host::Menu*>(m->objectRef));
            return statusOK;
        }
        if (m && m->code == msgMenuQuery && (m->param1 == msgSave || m->param1 == msgSaveAs))
            return statusOK;
        return statusNotHandled;
    }
    bool validateMenuItem(kv::host::MenuItem* item) override { return item && item->isEnabled(); }
    void performMenuItem(kv::host::MenuItem* item) override
    {
        if (item && item->action() == "save:") {
            controller_->save();
            return;
        }
        if (item && item->action() == "saveAs:") {
            controller_->saveAs();
            return;
        }
        if (!controller_->performExportMenuItem(item))
            applicationDelegate()->menuAction(item);
    }

private:
    EventEnsembleController* controller_;
    QWidget* widget_;
};

} // namespace

EventEnsembleController::EventEnsembleController() : ensemble_(std::make_unique<EventEnsemble>())
{
    ensemble_->ensembleController = this;
    build();
    menuTarget_ = std::make_unique<EnsembleMenuTarget>(this, window_);
    kv::qt::QtWindow::of(window_)->setOwner(menuTarget_.get());
    openControllers().push_back(this);
}

EventEnsembleController::~EventEnsembleController()
{
    std::erase(openControllers(), this);
    if (window_) {
        if (auto* w = dynamic_cast<EnsembleWindow*>(window_))
            w->controller = nullptr;
        if (kv::qt::QtWindow* host = kv::qt::QtWindow::of(window_); host->owner() == menuTarget_.get())
            host->setOwner(nullptr);
        // The window goes later: its controls must no longer reach this controller
        // (a field that loses the focus on the way still reports its edit).
        for (QObject* o : window_->findChildren<QObject*>())
            QObject::disconnect(o, nullptr, window_, nullptr);
        outline_->setModel(nullptr);
        delete model_;
        plotController1_.reset();
        window_->deleteLater();
    }
}

const std::vector<EventEnsembleController*>& EventEnsembleController::all()
{
    return openControllers();
}

std::string EventEnsembleController::experimentPasteboardType()
{
    return "application/x-" + applicationIdentifier() + ".eventEnsemble.exp";
}

void EventEnsembleController::build()
{
    auto* w = new EnsembleWindow(this);
    window_ = w;
    w->setWindowTitle(QStringLiteral("untitled(unsaved)"));
    auto* v = new QVBoxLayout(w);
    auto* names = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        periodName_[i] = new QLineEdit(w);
        periodName_[i]->setProperty("tag", i);
        periodName_[i]->setText(QString::fromStdString(ensemble_->periodName(i)));
        QObject::connect(periodName_[i], &QLineEdit::editingFinished, w,
                         [this, i] { periodNameChanged(i, periodName_[i]->text().toStdString()); });
        names->addWidget(periodName_[i]);
    }
    v->addLayout(names);
    auto* sets = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        eventSetName_[i] = new QLineEdit(w);
        eventSetName_[i]->setProperty("tag", i);
        QObject::connect(eventSetName_[i], &QLineEdit::editingFinished, w,
                         [this, i] { detectSetNameChanged(i, eventSetName_[i]->text().toStdString()); });
        sets->addWidget(eventSetName_[i]);
    }
    v->addLayout(sets);
    auto* filters = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        periodCheckbox_[i] = new QCheckBox(QString::fromStdString(stringf("period %d", i + 1)), w);
        QObject::connect(periodCheckbox_[i], &QCheckBox::toggled, w, [this] { filterChanged(); });
        filters->addWidget(periodCheckbox_[i]);
        periodColorWell_[i] = new QToolButton(w);
        periodColorWell_[i]->setObjectName(QString::fromStdString(stringf("periodColorWell%d", i + 1)));
        periodColorWell_[i]->setToolTip(QString::fromStdString(stringf("colour of period %d", i + 1)));
        QObject::connect(periodColorWell_[i], &QToolButton::clicked, w, [this, i] {
            if (periodColorChooser())
                if (const std::optional<kv::Color> c = periodColorChooser()(*this, i, ensemblePeriodColor(i)))
                    periodColorChanged(i, *c);
        });
        filters->addWidget(periodColorWell_[i]);
    }
    showPeriodColors();
    for (int i = 0; i < 4; ++i) {
        maxAmpThres_[i] = new QLineEdit(w);
        maxAmpThres_[i]->setObjectName(QString::fromStdString(stringf("teMaxAmpThres%d", i + 1)));
        maxAmpThres_[i]->setToolTip(QString::fromStdString(stringf("amplitude threshold of event set %d", i + 1)));
        QObject::connect(maxAmpThres_[i], &QLineEdit::editingFinished, w, [this] { filterChanged(); });
        filters->addWidget(maxAmpThres_[i]);
    }
    v->addLayout(filters);
    auto* freq = new QHBoxLayout;
    freq->addWidget(new QLabel(QStringLiteral("frequency filter (Hz)"), w));
    freqFilterHz_ = new QLineEdit(w);
    freqFilterHz_->setObjectName(QStringLiteral("freqFilterHz"));
    QObject::connect(freqFilterHz_, &QLineEdit::editingFinished, w, [this] { filterChanged(); });
    freq->addWidget(freqFilterHz_);
    freqFilterEventSet_ = new QComboBox(w);
    freqFilterPeriod_ = new QComboBox(w);
    QObject::connect(freqFilterEventSet_, &QComboBox::activated, w, [this] { filterChanged(); });
    QObject::connect(freqFilterPeriod_, &QComboBox::activated, w, [this] {
        filterChanged();
        Pref("EventEnsemble_freqFilterWhichPeriod").setValue(kv::Value(int(ensemble_->freqFilterWhichPeriod())));
    });
    freq->addWidget(freqFilterEventSet_);
    freq->addWidget(freqFilterPeriod_);
    v->addLayout(freq);
    outline_ = new QTreeView(w);
    model_ = new EventEnsembleTreeModel(this);
    outline_->setModel(model_);
    outline_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    outline_->setDragEnabled(true);
    outline_->setAcceptDrops(true);
    outline_->setDropIndicatorShown(true);
    outline_->setDragDropMode(QAbstractItemView::DragDrop);
    outline_->setDefaultDropAction(Qt::CopyAction);
    outline_->setContextMenuPolicy(Qt::CustomContextMenu);
    outline_->header()->setFixedHeight(18);
    outline_->setColumnWidth(0, 220);
    QObject::connect(outline_, &QWidget::customContextMenuRequested, w, [this](const QPoint& p) {
        EventEnsembleBase* n = model_->node(outline_->indexAt(p));
        if (!n)
            return;
        QMenu menu;
        for (EventEnsembleBase::ExportItem& item : n->exportMenuItems()) {
            QAction* a = menu.addAction(QString::fromStdString(item.title));
            QObject::connect(a, &QAction::triggered, [f = item.action] { f(); });
        }
        menu.exec(outline_->viewport()->mapToGlobal(p));
    });
    // The outline beside the plot panel.
    auto* split = new QSplitter(Qt::Horizontal, w);
    split->addWidget(outline_);
    plotController1_ = std::make_unique<EventEnsemblePlotController>(this, split);
    split->addWidget(plotController1_->panel());
    // The graph highlights the events of the selected rows.
    QObject::connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, w, [this] {
        if (plotController1_ && plotController1_->graphView())
            plotController1_->graphView()->update();
    });
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    v->addWidget(split, 1);
    totalEventN_ = new QLabel(w);
    totalEventN_->setObjectName(QStringLiteral("totalEventN"));
    v->addWidget(totalEventN_);

    outline_->installEventFilter(new DeleteKeyFilter(w, [this] { deleteSelected(); }));
    w->resize(1000, 560);
    w->show();
}

void EventEnsembleController::reload()
{
    model_->rebuild();
}

void EventEnsembleController::showSettings()
{
    settingControls_ = true;
    for (int i = 0; i < 4; ++i) {
        periodCheckbox_[i]->setChecked(ensemble_->usePeriod(i));
        maxAmpThres_[i]->setText(QString::fromStdString(stringf("%.3g", ensemble_->maxAmpThres(i))));
    }
    freqFilterHz_->setText(QString::fromStdString(stringf("%.5g", ensemble_->freqFilterHz())));
    freqFilterEventSet_->clear();
    for (std::int64_t i = 0; i < std::max<std::int64_t>(1, ensemble_->detectSetN()); ++i)
        freqFilterEventSet_->addItem(QString::fromStdString(ensemble_->eventSetName(i)));
    freqFilterEventSet_->setCurrentIndex(int(ensemble_->freqFilterWhichEventSet()));
    freqFilterPeriod_->clear();
    for (std::int64_t i = 0; i < std::max<std::int64_t>(1, ensemble_->periodN()); ++i)
        freqFilterPeriod_->addItem(QString::fromStdString(ensemble_->periodName(i)));
    freqFilterPeriod_->setCurrentIndex(int(ensemble_->freqFilterWhichPeriod()));
    settingControls_ = false;
}

void EventEnsembleController::filterChanged()
{
    if (settingControls_)
        return;
    double* thres[4] = {&ensemble_->maxAmpThres1, &ensemble_->maxAmpThres2, &ensemble_->maxAmpThres3,
                        &ensemble_->maxAmpThres4};
    for (int i = 0; i < 4; ++i) {
        ensemble_->usePeriodFlags[i] = periodCheckbox_[i]->isChecked();
        bool ok = false;
        const double v = maxAmpThres_[i]->text().toDouble(&ok);
        if (ok && std::isfinite(v))
            *thres[i] = std::clamp(v, 0.0, 1e16);
    }
    bool ok = false;
    const double hz = freqFilterHz_->text().toDouble(&ok);
    if (ok && std::isfinite(hz))
        ensemble_->setFreqFilterHz(std::clamp(hz, 0.0, 1e16));
    ensemble_->setFreqFilterWhichEventSet(std::max(0, freqFilterEventSet_->currentIndex()));
    ensemble_->params.set("freqFilterWhichPeriod", std::max(0, freqFilterPeriod_->currentIndex()));
    updatePlots();
    model_->rebuild();
}

EventEnsembleController* EventEnsembleController::initWithURL(const std::string& path)
{
    std::string err;
    std::unique_ptr<EventEnsemble> e = EventEnsemble::readFile(path, err);
    if (!e && !err.empty()) {
        showAlert(kAlertStyleCritical, err);
        return nullptr;
    }
    auto* c = new EventEnsembleController();
    if (e) {
        c->ensemble_ = std::move(e);
        c->ensemble_->ensembleController = c;
    }
    c->url_ = path;
    c->window_->setWindowTitle(QString::fromStdString(std::filesystem::path(path).filename().string()));
    for (int i = 0; i < 4; ++i)
        c->periodName_[i]->setText(QString::fromStdString(c->ensemble_->periodName(i)));
    // The stored size, fitted to the screen.
    if (c->ensemble_->windowSize.x > 0 && c->ensemble_->windowSize.y > 0)
        c->window_->resize(kv::qt::storedSizeOnScreen(c->ensemble_->windowSize.x, c->ensemble_->windowSize.y));
    c->reload();
    c->updatePlots();
    return c;
}

EventEnsembleController* EventEnsembleController::initWithEventDetect(const EventDetect* d)
{
    if (!d)
        return nullptr;
    auto* c = new EventEnsembleController();
    c->addExp(std::make_unique<EventEnsembleExp>(*d));
    c->finishAdd();
    return c;
}

EventEnsembleController* EventEnsembleController::initWithSeqPlot(const EnsembleSequenceRecords& sequence)
{
    auto* c = new EventEnsembleController();
    c->addSeqImage(sequence, true);
    return c;
}

EventEnsembleExp* EventEnsembleController::addSeqImage(const EnsembleSequenceRecords& sequence, bool finish)
{
    std::vector<std::unique_ptr<EventEnsembleExp>> made;
    if (sequence.recordsWithDetections >= 2 && sequence.fromRecordsWithDetections &&
        showAlert(kAlertStyleWarning, "Events from all segments in the file?", "No") != kStatusCancelled)
        made = sequence.fromRecordsWithDetections();
    else if (sequence.current)
        made.push_back(sequence.current());
    EventEnsembleExp* last = nullptr;
    for (auto& x : made) {
        EventEnsembleExp* p = x.get();
        if (addExp(std::move(x)))
            last = p;
    }
    if (finish && last)
        finishAdd();
    return last;
}

std::function<std::optional<EnsembleSequenceRecords>(const std::vector<std::uint8_t>&)>&
EventEnsembleController::seqPlotResolver()
{
    static std::function<std::optional<EnsembleSequenceRecords>(const std::vector<std::uint8_t>&)> resolver;
    return resolver;
}

std::string EventEnsembleController::seqPlotPasteboardType()
{
    return applicationIdentifier() + ".seqplot";
}

bool EventEnsembleController::dropData(const std::string& type, const std::vector<std::uint8_t>& bytes,
                                       bool fromThisWindow)
{
    bool added = false;
    if (type == seqPlotPasteboardType()) {
        if (seqPlotResolver())
            if (const std::optional<EnsembleSequenceRecords> s = seqPlotResolver()(bytes))
                added = addSeqImage(*s, false) != nullptr;
    } else if (type == AdDialog::pasteboardType()) {
        if (AdDialog* ad = AdDialog::fromPasteboardHandle(bytes))
            if (const EventDetect* d = ad->eventDetector(false))
                added = addExp(std::make_unique<EventEnsembleExp>(*d));
    } else if (type == experimentPasteboardType() && !fromThisWindow) {
        std::string err;
        if (auto x = EventEnsembleExp::unarchive(kv::Bytes(bytes.begin(), bytes.end()), err))
            added = addExp(std::move(x));
    }
    finishAdd();
    return added;
}

bool EventEnsembleController::addExp(std::unique_ptr<EventEnsembleExp> exp)
{
    return ensemble_->addExp(std::move(exp));
}

void EventEnsembleController::finishAdd()
{
    reload();
    outline_->expandToDepth(0);
    updatePlots();
}

std::string EventEnsembleController::documentTitle() const
{
    return url_.empty() ? std::string() : std::filesystem::path(url_).filename().string();
}

vec2<double> EventEnsembleController::contentSize() const
{
    return window_ ? vec2<double>{double(window_->width()), double(window_->height())} : vec2<double>{};
}

std::string EventEnsembleController::readOut() const
{
    // One group per event set, "[4, 2] [1, 0]": the counts of its periods, every
    // cluster, after the filters.
    std::string counts;
    for (std::int64_t s = 0; s < ensemble_->detectSetN(); ++s) {
        counts += s > 0 ? " [" : "[";
        for (std::int64_t j = 0; j < ensemble_->periodN(); ++j) {
            if (j > 0)
                counts += ", ";
            counts += stringf("%ld", long(ensemble_->eventNduringPeriodIndex(j, s, true, kEnsembleAllClusters)));
        }
        counts += "]";
    }
    return stringf("total events: %@", counts);
}

void EventEnsembleController::updateEnsembleParams()
{
    if (plotController1_)
        plotController1_->updateEnsembleParams();
}

void EventEnsembleController::updatePlots()
{
    kv::Value& wp = ensemble_->waveformParams;
    if (!wp.get("isBaselineSubtraction").boolValue() && wp.get("alignMethod").longLongValue() == 2)
        wp.set("alignMethod", 1);
    if (outline_)
        outline_->viewport()->update();
    if (plotController1_)
        plotController1_->update();
    if (totalEventN_)
        totalEventN_->setText(QString::fromStdString(readOut()));
    const std::int64_t periodN = ensemble_->periodN(), setN = ensemble_->detectSetN();
    for (int i = 1; i < 4; ++i)
        periodName_[i]->setEnabled(periodN >= i + 1);
    for (int i = 0; i < 4; ++i) {
        eventSetName_[i]->setText(QString::fromStdString(ensemble_->eventSetName(i)));
        eventSetName_[i]->setEnabled(i == 0 || setN >= i + 1);
    }
    const std::int64_t which = ensemble_->freqFilterWhichEventSet();
    ensemble_->setFreqFilterWhichEventSet(setN < 2 ? 0 : std::clamp<std::int64_t>(which, 0, setN - 1));
    for (int i = 1; i < 4; ++i) {
        periodCheckbox_[i]->setEnabled(periodN >= i + 1);
        periodColorWell_[i]->setEnabled(periodN >= i + 1);
        maxAmpThres_[i]->setEnabled(setN >= i + 1);
    }
    freqFilterEventSet_->setEnabled(setN >= 2);
    showSettings();
}

void EventEnsembleController::showPeriodColors()
{
    for (int i = 0; i < 4; ++i) {
        if (!periodColorWell_[i])
            continue;
        const kv::Color c = ensemblePeriodColor(i);
        QPixmap swatch(18, 12);
        swatch.fill(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
        periodColorWell_[i]->setIcon(QIcon(swatch));
    }
}

void EventEnsembleController::periodColorChanged(int index, const kv::Color& c)
{
    if (index < 0 || index >= 4)
        return;
    Pref(kv::Value(stringf("EventsEnsembleHistPeriod%dColor", index + 1)))
        .setValue(kv::Value(kv::Array{kv::Value(c.red), kv::Value(c.green), kv::Value(c.blue), kv::Value(c.alpha)}));
    showPeriodColors();
    updatePlots();
}

std::function<std::optional<kv::Color>(EventEnsembleController&, int, const kv::Color&)>&
EventEnsembleController::periodColorChooser()
{
    static std::function<std::optional<kv::Color>(EventEnsembleController&, int, const kv::Color&)> chooser =
        [](EventEnsembleController& c, int period, const kv::Color& shown) -> std::optional<kv::Color> {
        const QColor q = QColorDialog::getColor(
            QColor::fromRgbF(float(shown.red), float(shown.green), float(shown.blue), float(shown.alpha)), c.window(),
            QString::fromStdString(stringf("period %d", period + 1)), QColorDialog::ShowAlphaChannel);
        if (!q.isValid())
            return std::nullopt;
        return kv::Color{q.redF(), q.greenF(), q.blueF(), q.alphaF()};
    };
    return chooser;
}

std::vector<EventEnsembleBase*> EventEnsembleController::selectedItems() const
{
    std::vector<EventEnsembleBase*> out;
    QModelIndexList rows = outline_->selectionModel()->selectedRows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (EventEnsembleBase* n = model_->node(*it))
            out.push_back(n);
    return out;
}

bool EventEnsembleController::selectRowShowing(const void* object)
{
    EventEnsembleBase* n = model_ ? model_->nodeShowing(object) : nullptr;
    if (!n)
        return false;
    const QModelIndex i = model_->indexOf(n);
    duringOutlineSelectionChange_ = true;
    outline_->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    outline_->scrollTo(i, QAbstractItemView::PositionAtCenter);
    duringOutlineSelectionChange_ = false;
    return true;
}

std::vector<EventEnsembleExp*> EventEnsembleController::selectedExps() const
{
    std::vector<EventEnsembleExp*> out;
    for (EventEnsembleBase* n : selectedItems())
        if (n->isExperiment())
            out.push_back(static_cast<EventEnsembleExp*>(n));
    if (out.empty())
        for (auto& x : ensemble_->exps)
            out.push_back(x.get());
    return out;
}

void EventEnsembleController::deleteSelected()
{
    // What the rows show is removed, at whatever level they are; without a
    // selection nothing is (never every experiment).
    std::vector<EventEnsembleBase*> items = selectedItems();
    if (items.empty())
        return;
    const std::vector<const EventEnsembleBase*> list(items.begin(), items.end());
    model_->beginChange();
    ensemble_->removeObjects(list);
    ensemble_->adjustDetectSetList();
    ensemble_->isDirty = true;
    model_->endChange();
    updatePlots();
}

bool EventEnsembleController::save()
{
    return url_.empty() ? saveAs() : saveToURL(url_);
}

std::function<std::string(EventEnsembleController&)>& EventEnsembleController::savePanel()
{
    static std::function<std::string(EventEnsembleController&)> f = [](EventEnsembleController& c) {
        QFileDialog d(c.window(), QString(), QString(), QStringLiteral("Event ensembles (*.events)"));
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setDefaultSuffix(QStringLiteral("events"));
        d.selectFile(QStringLiteral("event ensemble.events"));
        return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first().toStdString()
                                                                             : std::string();
    };
    return f;
}

bool EventEnsembleController::saveAs()
{
    const std::string path = savePanel() ? savePanel()(*this) : std::string();
    return !path.empty() && saveToURL(path);
}

bool EventEnsembleController::saveToURL(const std::string& path)
{
    std::string err;
    if (ensemble_->saveToFile(path, &err) != 0) {
        showAlert(kAlertStyleCritical, err);
        return false;
    }
    url_ = path;
    window_->setWindowTitle(QString::fromStdString(std::filesystem::path(path).filename().string()));
    ensemble_->isDirty = false;
    return true;
}

std::function<int(EventEnsembleController&)>& EventEnsembleController::closeAsker()
{
    static std::function<int(EventEnsembleController&)> f = [](EventEnsembleController& c) {
        if (c.window()) {
            c.window()->show();
            c.window()->raise();
        }
        // With a Cancel, the program's one question about unsaved work (Don't
        // Save, Cancel, Save), as every other document asks at Close and Quit.
        if (c.closeOffersCancel()) {
            const long answer = runDiscardQuestion("Content is not saved. Save?");
            return answer == kAlertSaveReturn ? 1 : answer == kAlertDontSaveReturn ? 2 : 0;
        }
        // Quit asks every window in turn: the box names the one it asks about.
        const QString name = c.window() ? c.window()->windowTitle() : QString();
        QMessageBox box(QMessageBox::Warning, name, QStringLiteral("Content is not saved. Save?"),
                        QMessageBox::NoButton, c.window());
        if (!name.isEmpty())
            box.setInformativeText(name);
        QPushButton* s = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
        QPushButton* d = box.addButton(QStringLiteral("Don't Save"), QMessageBox::DestructiveRole);
        box.exec();
        return box.clickedButton() == s ? 1 : box.clickedButton() == d ? 2 : 0;
    };
    return f;
}

bool EventEnsembleController::refuseQuitApplication()
{
    const std::vector<EventEnsembleController*> open = openControllers();
    for (EventEnsembleController* c : open)
        if (!c->windowShouldClose())
            return true;
    return false;
}

void EventEnsembleController::appWillTerminate()
{
    const std::vector<EventEnsembleController*> open = openControllers();
    for (EventEnsembleController* c : open) {
        if (!c->ensemble_->isDirty || !closeAsker())
            continue;
        c->closeOffersCancel_ = false;
        const int answer = closeAsker()(*c);
        c->closeOffersCancel_ = true;
        if (answer == 1)
            c->save();
    }
}

bool EventEnsembleController::windowShouldClose()
{
    if (!ensemble_->isDirty)
        return true;
    switch (closeAsker() ? closeAsker()(*this) : 0) {
    case 1: save(); return !ensemble_->isDirty;
    case 2: ensemble_->isDirty = false; return true;
    default: return false;
    }
}

void EventEnsembleController::periodNameChanged(int index, const std::string& name)
{
    if (name == ensemble_->periodName(index))
        return;
    ensemble_->setPeriodName(name, index);
    updatePlots();
}

void EventEnsembleController::detectSetNameChanged(int index, const std::string& name)
{
    if (name == ensemble_->eventSetName(index))
        return;
    ensemble_->setEventSetName(name, index);
    updatePlots();
}

void installEventEnsembleWindows()
{
    EventDetectAD::ensembleOpener() = [](EventDetect& d) { EventEnsembleController::initWithEventDetect(&d); };
}

void EventEnsembleController::addExportMenuItems(kv::host::Menu* menu)
{
    if (!menu)
        return;
    menu->removeAllItems();
    exportActions_.clear();
    if (plotController1_)
        plotController1_->addExportMenuItems(menu);
    // The nodes in row order: the selected rows (wherever they lie), else every shown row.
    std::vector<EventEnsembleBase*> nodes;
    const QItemSelectionModel* selection = outline_ ? outline_->selectionModel() : nullptr;
    const bool anySelected = selection && selection->hasSelection();
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < model_->rowCount(parent); ++r) {
            const QModelIndex i = model_->index(r, 0, parent);
            if (!anySelected || selection->isRowSelected(r, parent))
                if (EventEnsembleBase* n = model_->node(i))
                    nodes.push_back(n);
            if (anySelected || outline_->isExpanded(i))
                walk(i);
        }
    };
    if (model_ && outline_)
        walk(QModelIndex());
    for (EventEnsembleBase* n : nodes)
        for (EventEnsembleBase::ExportItem& item : n->exportMenuItems()) {
            menu->addItem(item.title, "ensembleNodeExport:", "", long(exportActions_.size()), 0);
            exportActions_.push_back(std::move(item.action));
        }
}

bool EventEnsembleController::performExportMenuItem(kv::host::MenuItem* item)
{
    if (!item)
        return false;
    if (item->action() == "ensembleNodeExport:") {
        const std::size_t i = std::size_t(item->tag());
        if (i < exportActions_.size() && exportActions_[i])
            exportActions_[i]();
        return true;
    }
    return plotController1_ && plotController1_->performExportMenuItem(item);
}
