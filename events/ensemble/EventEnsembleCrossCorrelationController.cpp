#include "events/ensemble/EventEnsembleCrossCorrelationController.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <string_view>

#include "events/SpikeTimingColumnsNS.h"
#include "events/ensemble/EventEnsembleController.h"
#include "events/ensemble/EventEnsemblePlotController.h"
#include "foundation/alert.h"
#include "foundation/stringf.h"

namespace {

// A row's identifier: the pair's index + 1 in the upper half, the child's index + 1 in the lower.
quintptr rowId(std::size_t sum, std::size_t child) { return (quintptr(sum + 1) << 32) | quintptr(child); }
std::size_t sumOf(quintptr id) { return std::size_t(id >> 32) - 1; }
std::size_t childOf(quintptr id) { return std::size_t(id & 0xffffffffu); }

// The settings edited in text fields, with their labels.
const std::pair<const char*, const char*> kFields[] = {
    {"dispRangeMs", "range ± (ms)"}, {"histBinMs", "bin (ms)"}, {"burstFilterMs", "burst filter (ms)"},
    {"asymmetryThres", "asymmetry threshold"}};
const char* const kStatTypes[] = {"none", "z-test", "b-strap(x)", "b-strap(xy)", "b-strap(xyMix)"};

} // namespace

// The pairs as rows: a pair recorded in several segments has a child row per segment.
class EventEnsembleCrossCorrelationRows final : public QAbstractItemModel {
public:
    explicit EventEnsembleCrossCorrelationRows(EventEnsembleCrossCorrelation& m) : m_(m) {}
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    SpikeTimingUnit* unit(const QModelIndex& i) const
    {
        if (!i.isValid())
            return nullptr;
        const std::size_t s = sumOf(i.internalId());
        if (s >= m_.sums.size())
            return nullptr;
        SpikeTimingSum& sum = *m_.sums[s];
        const std::size_t c = childOf(i.internalId());
        if (c == 0)
            return &sum;
        return c <= sum.children.size() ? &sum.children[c - 1] : nullptr;
    }
    // Children only for a pair of two or more segments.
    std::size_t childCount(std::size_t s) const
    {
        return s < m_.sums.size() && m_.sums[s]->children.size() > 1 ? m_.sums[s]->children.size() : 0;
    }
    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        if (row < 0 || column < 0 || column >= spikeTimingColumns::kCount)
            return {};
        if (!parent.isValid())
            return std::size_t(row) < m_.sums.size() ? createIndex(row, column, rowId(std::size_t(row), 0))
                                                      : QModelIndex();
        if (childOf(parent.internalId()) != 0)
            return {};
        const std::size_t s = sumOf(parent.internalId());
        return std::size_t(row) < childCount(s) ? createIndex(row, column, rowId(s, std::size_t(row) + 1))
                                                : QModelIndex();
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid() || childOf(child.internalId()) == 0)
            return {};
        const std::size_t s = sumOf(child.internalId());
        return createIndex(int(s), 0, rowId(s, 0));
    }
    int rowCount(const QModelIndex& parent) const override
    {
        if (!parent.isValid())
            return int(m_.sums.size());
        if (parent.column() != 0 || childOf(parent.internalId()) != 0)
            return 0;
        return int(childCount(sumOf(parent.internalId())));
    }
    int columnCount(const QModelIndex&) const override { return spikeTimingColumns::kCount; }
    QVariant data(const QModelIndex& i, int role) const override
    {
        SpikeTimingUnit* u = unit(i);
        const int column = spikeTimingColumns::identifier(i.column());
        if (!u || column == 102 || role != Qt::DisplayRole)
            return {};
        return QString::fromStdString(m_.rowValue(*u, column).string());
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        return spikeTimingColumns::headerData(section, o, role);
    }

private:
    EventEnsembleCrossCorrelation& m_;
};

EventEnsembleCrossCorrelationController::EventEnsembleCrossCorrelationController(EventEnsemble* ensemble,
                                                                                 QWidget* parent)
    : model_(ensemble)
{
    box_ = new QWidget(parent);
    box_->setObjectName(QStringLiteral("crossCorrelationBox"));
    auto* v = new QVBoxLayout(box_);
    v->setContentsMargins(0, 0, 0, 0);
    // The settings in two rows: in one they would be wider than the window leaves the
    // table beside the ensemble tree, and squeeze the tree to a sliver.
    auto* settings = new QHBoxLayout;
    auto* tests = new QHBoxLayout;
    scaleMode_ = new QComboBox(box_);
    scaleMode_->addItem(QStringLiteral("linear"));
    scaleMode_->addItem(QStringLiteral("log"));
    settings->addWidget(scaleMode_);
    for (const auto& [key, label] : kFields) {
        QHBoxLayout* row = std::string_view(key) == "asymmetryThres" ? tests : settings;
        row->addWidget(new QLabel(QString::fromUtf8(label), box_));
        auto* f = new QLineEdit(box_);
        f->setObjectName(QString::fromUtf8(key));
        f->setFixedWidth(50);
        row->addWidget(f);
        fields_.push_back({key, f});
        QObject::connect(f, &QLineEdit::editingFinished, box_, [this] { updateGraphs(); });
    }
    statType_ = new QComboBox(box_);
    for (const char* t : kStatTypes)
        statType_->addItem(QString::fromUtf8(t));
    tests->addWidget(statType_);
    tie_ = new QCheckBox(QStringLiteral("tie same name"), box_);
    tests->addWidget(tie_);
    settings->addStretch(1);
    tests->addStretch(1);
    v->addLayout(settings);
    v->addLayout(tests);
    QObject::connect(scaleMode_, &QComboBox::activated, box_, [this] { updateGraphs(); });
    QObject::connect(statType_, &QComboBox::activated, box_, [this] { updateGraphs(); });
    // Tying regroups the pairs.
    QObject::connect(tie_, &QCheckBox::toggled, box_, [this](bool on) {
        if (settingControls_)
            return;
        model_.dict().set("tieSameName", on);
        if (plotController_)
            renew(plotController_);
    });

    outline_ = new QTreeView(box_);
    outline_->setObjectName(QStringLiteral("crossCorrelationOutline"));
    rows_ = new EventEnsembleCrossCorrelationRows(model_);
    outline_->setModel(rows_);
    auto* cells = new spikeTimingColumns::CellDelegate(outline_);
    cells->unitOf = [this](const QModelIndex& i) { return rows_->unit(i); };
    cells->params = [this] { return model_.params(); };
    cells->text = [this](SpikeTimingUnit& u, const QModelIndex&, int column) { return model_.rowValue(u, column); };
    cells->rowHeight = [this] { return model_.dict().get("rowHeight").intValue(); };
    outline_->setItemDelegate(cells);
    outline_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    spikeTimingColumns::setUp(outline_);
    outline_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(outline_, &QWidget::customContextMenuRequested, box_, [this](const QPoint& p) {
        QMenu menu;
        for (const EventEnsembleCrossCorrelation::MenuItem& item : EventEnsembleCrossCorrelation::menuItems()) {
            QAction* a = menu.addAction(QString::fromStdString(item.title));
            // The pair goes to R from one chosen pair only.
            if (item.title == "spike data pair to R")
                a->setEnabled(selectedTopLevelUnits().size() == 1);
            if (!item.key.empty())
                a->setShortcut(QKeySequence(QString::fromStdString("Ctrl+" + item.key)));
            QObject::connect(a, &QAction::triggered, [this, t = item.title] { menuAction(t); });
        }
        menu.exec(outline_->viewport()->mapToGlobal(p));
    });
    v->addWidget(outline_, 1);
    showSettings();
}

EventEnsembleCrossCorrelationController::~EventEnsembleCrossCorrelationController()
{
    if (box_) {
        for (QObject* o : box_->findChildren<QObject*>())
            QObject::disconnect(o, nullptr, box_, nullptr);
        outline_->setModel(nullptr);
        delete box_;
    }
    delete rows_;
}

QLineEdit* EventEnsembleCrossCorrelationController::field(const char* key) const
{
    for (const auto& [k, f] : fields_)
        if (std::string_view(k) == key)
            return f;
    return nullptr;
}

void EventEnsembleCrossCorrelationController::showSettings()
{
    settingControls_ = true;
    kv::Value& d = model_.dict();
    scaleMode_->setCurrentIndex(d.get("scaleMode").intValue() != 0 ? 1 : 0);
    statType_->setCurrentIndex(std::clamp(d.get("statType").intValue(), 0, 4));
    for (const auto& [key, f] : fields_)
        f->setText(QString::fromStdString(stringf("%g", d.get(key).doubleValue())));
    tie_->setChecked(d.get("tieSameName").boolValue());
    settingControls_ = false;
}

void EventEnsembleCrossCorrelationController::renew(EventEnsemblePlotController* plotController)
{
    plotController_ = plotController;
    const EventEnsemblePlot* plot = plotController ? plotController->plot() : nullptr;
    if (!plot || !plotController->ensembleController())
        return;
    std::vector<const EventEnsembleExp*> exps;
    for (EventEnsembleExp* x : plotController->ensembleController()->selectedExps())
        exps.push_back(x);
    rows_->reset();
    model_.renew(*plot, exps);
    rows_->reset();
    showSettings();
}

void EventEnsembleCrossCorrelationController::updateGraphs()
{
    if (settingControls_)
        return;
    kv::Value& d = model_.dict();
    d.set("scaleMode", scaleMode_->currentIndex());
    d.set("statType", statType_->currentIndex());
    for (const auto& [key, f] : fields_) {
        bool ok = false;
        const double x = f->text().toDouble(&ok);
        // A width or range must be positive; other settings not negative.
        const bool positive = std::string_view(key) == "dispRangeMs" || std::string_view(key) == "histBinMs";
        if (ok && std::isfinite(x) && (positive ? x > 0 : x >= 0))
            d.set(key, x);
    }
    model_.calc();
    rows_->reset();
    showSettings();
}

std::vector<SpikeTimingUnit*> EventEnsembleCrossCorrelationController::selectedPairs() const
{
    std::vector<SpikeTimingUnit*> units;
    QModelIndexList rows = outline_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
        return outline_->visualRect(a).y() < outline_->visualRect(b).y();
    });
    for (const QModelIndex& i : rows)
        if (SpikeTimingUnit* u = rows_->unit(i))
            units.push_back(u);
    return model_.selectedPairs(units);
}

void EventEnsembleCrossCorrelationController::menuAction(const std::string& title)
{
    if (title == "select all") {
        outline_->selectAll();
    } else if (title == "deselect all") {
        outline_->clearSelection();
    } else if (title == "copy") {
        spikeTimingColumns::copyAsPdf(outline_);
    } else if (title == "copy as text") {
        QApplication::clipboard()->setText(QString::fromStdString(model_.copyAsText(selectedPairs())));
    } else if (title == "selected spike timing data send to Igor") {
        const EventEnsembleController* c = plotController_ ? plotController_->ensembleController() : nullptr;
        const std::string name = c ? std::filesystem::path(c->url()).stem().string() : std::string();
        if (const int st = model_.toIgor(selectedPairs(), name); st != 0)
            alertForError(st);
    } else if (title == "spike data pair to R") {
        const std::vector<SpikeTimingUnit*> one = selectedTopLevelUnits();
        if (one.size() == 1)
            if (const int st = spikeTimingPairToR(*one.front()); st != 0)
                alertForError(st);
    } else if (title == "correlation tau to clipboard") {
        QApplication::clipboard()->setText(QString::fromStdString(spikeTimingTauText(tauRows())));
    }
}

std::vector<SpikeTimingUnit*> EventEnsembleCrossCorrelationController::selectedTopLevelUnits() const
{
    std::vector<SpikeTimingUnit*> units;
    for (const QModelIndex& i : outline_->selectionModel()->selectedRows())
        if (!i.parent().isValid())
            if (SpikeTimingUnit* u = rows_->unit(i))
                units.push_back(u);
    return units;
}

std::vector<const SpikeTimingUnit*> EventEnsembleCrossCorrelationController::tauRows() const
{
    // The selected rows in row order; without a selection every row shown,
    // the children of expanded pairs included.
    QModelIndexList rows = outline_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        QAbstractItemModel* m = outline_->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            const QModelIndex top = m->index(r, 0);
            rows.push_back(top);
            if (outline_->isExpanded(top))
                for (int c = 0; c < m->rowCount(top); ++c)
                    rows.push_back(m->index(c, 0, top));
        }
    } else {
        std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
            return outline_->visualRect(a).y() < outline_->visualRect(b).y();
        });
    }
    std::vector<const SpikeTimingUnit*> units;
    for (const QModelIndex& i : rows)
        if (const SpikeTimingUnit* u = rows_->unit(i))
            units.push_back(u);
    return units;
}
