/*
 * Shows a browser's spike-train pairs as a two-level tree, in a window of its own or inside a
 * container given by the caller. The model holds no rows: it turns the browser's row ids into Qt
 * indexes, so after a change of the sums rebuildRows must reset it. Setting controls go through
 * doCommand, which reads them into the browser's settings before the browser reacts; menu, key and
 * browser commands go through message, one at a time over all windows. An own window has its
 * controller deleted after closing, while a container deletes it ahead of its other children.
 */
#include "events/SpikeTimingDialogController.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "events/SpikeTimingColumnsNS.h"
#include "events/ensemble/EventEnsembleCrossCorrelation.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/qt/qtCanvas.h"
#include "platform/status.h"
#include "platform/url.h"
#include "plot/correlation/CorrelationWindowNS.h"

namespace {

// The constructors add a controller and the destructor removes it, so the list holds live ones
// only. As a local static it exists from the first call, whatever the order in which globals are
// initialised.
std::vector<SpikeTimingDialogController*>& windows()
{
    static std::vector<SpikeTimingDialogController*> w;
    return w;
}

constexpr int kColumnCount = spikeTimingColumns::kCount;

bool gReentry = false;  // one guard for every spike timing window

} // namespace

// ---- the rows ----

class SpikeTimingRowModel final : public QAbstractItemModel {
public:
    explicit SpikeTimingRowModel(SpikeTimingDialogController* c) : c_(c) {}
    void reset()
    {
        // The rows live in the browser and have already changed by now; the empty pair of calls
        // makes the view drop its old indexes, whose ids may name rows that are gone.
        beginResetModel();
        endResetModel();
    }
    // Read through the controller at each call, so the model follows when b_ is switched to
    // another browser. A reset must come after such a switch.
    SpikeTimingBrowser& b() const { return (*c_->b_); }
    // Id 0 stands for the invisible root, to which an invalid index is mapped.
    static std::int64_t idOf(const QModelIndex& i) { return i.isValid() ? std::int64_t(i.internalId()) : 0; }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        if (row < 0 || column < 0 || column >= kColumnCount)
            return {};
        const std::int64_t p = idOf(parent);
        // Each index carries the browser's row id, from which the parent can be found later. With
        // 3 sums, row 2 under the root gets sumRowId(2) and row 3 gets an invalid index.
        if (p == 0)
            return row < int(b().sums.size()) ? createIndex(row, column, quintptr(SpikeTimingBrowser::sumRowId(std::size_t(row)))) : QModelIndex();
        // Only sums (kind 1) have children, which limits the tree to two levels.
        if (SpikeTimingBrowser::rowKind(p) != 1)
            return {};
        const SpikeTimingSum* s = b().sumOfRow(p);
        if (!s || row >= int(s->children.size()))
            return {};
        return createIndex(row, column, quintptr(SpikeTimingBrowser::childRowId(std::size_t(SpikeTimingBrowser::rowSum(p)), std::size_t(row))));
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        const std::int64_t id = idOf(child);
        if (id == 0 || SpikeTimingBrowser::rowKind(id) == 1)
            return {};
        // A child's id contains the position of its sum, which is also the sum's row under the
        // root. The parent index is in column 0, the one column for which rowCount reports
        // children.
        const std::int64_t s = SpikeTimingBrowser::rowSum(id);
        return createIndex(int(s), 0, quintptr(SpikeTimingBrowser::sumRowId(std::size_t(s))));
    }
    int rowCount(const QModelIndex& parent) const override
    {
        const std::int64_t p = idOf(parent);
        if (p == 0)
            return parent.isValid() ? 0 : int(b().sums.size());
        // Children hang on column 0 alone, as Qt's views expect; the other columns of the same sum
        // report no rows.
        if (SpikeTimingBrowser::rowKind(p) != 1 || parent.column() != 0)
            return 0;
        const SpikeTimingSum* s = b().sumOfRow(p);
        return s ? int(s->children.size()) : 0;
    }
    int columnCount(const QModelIndex&) const override { return kColumnCount; }
    QVariant data(const QModelIndex& i, int role) const override
    {
        // Column 102 is drawn from the unit by the cell delegate, so it has no text here.
        if (!i.isValid() || spikeTimingColumns::identifier(i.column()) == 102)
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromStdString(b().cellValue(idOf(i), spikeTimingColumns::identifier(i.column())).string());
        return {};
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        return spikeTimingColumns::headerData(section, o, role);
    }
    Qt::ItemFlags flags(const QModelIndex& i) const override
    {
        // The flags of an invalid index matter too: with drops enabled they let a drop on the
        // empty area below the rows through, as a drop on the root.
        Qt::ItemFlags f = QAbstractItemModel::flags(i) | Qt::ItemIsDragEnabled;
        if (b().dropEnabled)
            f |= Qt::ItemIsDropEnabled;
        return f;
    }
    QStringList mimeTypes() const override
    {
        return {QString::fromStdString(SpikeTimingDialogController::pasteboardType()), QStringLiteral("text/plain")};
    }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    QMimeData* mimeData(const QModelIndexList& list) const override
    {
        // A selection of whole rows holds one index per column, so only column 0 is counted: two
        // selected rows give 12 indexes but 2 ids.
        std::vector<std::int64_t> ids;
        for (const QModelIndex& i : list)
            if (i.column() == 0)
                ids.push_back(idOf(i));
        // Without rows there is no data, and startDrag then begins no drag.
        if (ids.empty())
            return nullptr;
        auto* m = new QMimeData;
        const std::vector<std::uint8_t> d = b().writeRows(ids);
        m->setData(QString::fromStdString(SpikeTimingDialogController::pasteboardType()),
                   QByteArray(reinterpret_cast<const char*>(d.data()), qsizetype(d.size())));
        m->setText(QString::fromStdString(b().textTable(ids)));
        return m;
    }
    bool dropMimeData(const QMimeData* m, Qt::DropAction, int, int, const QModelIndex& parent) override
    {
        // The array is empty when the drag lacks this type, as with plain text from elsewhere, and
        // acceptDrop then gets zero bytes. An invalid parent becomes id 0, the root.
        const QByteArray raw = m->data(QString::fromStdString(SpikeTimingDialogController::pasteboardType()));
        const std::vector<std::uint8_t> d(raw.begin(), raw.end());
        if (!b().acceptDrop(d, idOf(parent)))
            return false;
        // After the browsers' own clean-up: every window shows its rows anew.
        kv::dispatch::async([] {
            for (SpikeTimingDialogController* w : windows())
                w->rebuildRows();
        });
        return true;
    }

private:
    SpikeTimingDialogController* c_;
};

namespace {

class OutlineView final : public QTreeView {
public:
    OutlineView(SpikeTimingDialogController* c, QWidget* parent) : QTreeView(parent), c_(c) {}

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        // Both keys run the delete command with its question and do not reach the base class.
        if (e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) {
            c_->message(30037);
            return;
        }
        QTreeView::keyPressEvent(e);
    }
    // A drag that ends outside every view arrives as a drop on the root.
    void startDrag(Qt::DropActions actions) override
    {
        const QModelIndexList list = selectedIndexes();
        QMimeData* m = model()->mimeData(list);
        if (!m)
            return;
        // The drag owns the mime data once it is set and may delete it after exec, so the bytes
        // are kept beforehand.
        const QByteArray raw = m->data(QString::fromStdString(SpikeTimingDialogController::pasteboardType()));
        auto* drag = new QDrag(this);
        drag->setMimeData(m);
        // The second mime object can live on the stack because dropMimeData only reads it. Unlike
        // the base class, this override removes no rows after an accepted move.
        if (drag->exec(actions, Qt::CopyAction) == Qt::IgnoreAction && c_->browser().dropEnabled) {
            QMimeData again;
            again.setData(QString::fromStdString(SpikeTimingDialogController::pasteboardType()), raw);
            model()->dropMimeData(&again, Qt::CopyAction, -1, -1, QModelIndex());
        }
    }

private:
    SpikeTimingDialogController* c_;
};

// Closing the window deletes it with its browser and every sum; no question is asked.
class CloseFilter final : public QObject {
public:
    CloseFilter(SpikeTimingDialogController* c, QObject* parent) : QObject(parent), c_(c) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // The delete waits until the close event is over, since it destroys the window that is
        // handling the event. Two close events can queue two deletes; the search in windows()
        // keeps the second from deleting a controller that is already gone.
        if (e->type() == QEvent::Close) {
            SpikeTimingDialogController* c = c_;
            kv::dispatch::async([c] {
                if (std::find(windows().begin(), windows().end(), c) != windows().end())
                    delete c;
            });
        }
        return QObject::eventFilter(o, e);
    }

private:
    SpikeTimingDialogController* c_;
};

} // namespace

// ---- the window ----

SpikeTimingDialogController::SpikeTimingDialogController()
{
    // The same flag permits dropping and deleting rows: the model's flags, the drag code and the
    // delete command all test it. No widget exists until openWindow.
    b_->dropEnabled = true;
    windows().push_back(this);
}

namespace {

// Deletes the controller of a shown browser with its container; made before
// the container's other children, so it goes first, while the outline still exists.
class ContainerOwner final : public QObject {
public:
    ContainerOwner(SpikeTimingDialogController* c, QObject* container) : QObject(container), c_(c) {}
    ~ContainerOwner() override { delete c_; }

private:
    SpikeTimingDialogController* c_;
};

} // namespace

// The shown browser is not owned. It may outlive this controller, in which case the destructor
// clears the callbacks, or go first, which the released callback handles. The container must have
// no children yet, so that ContainerOwner is destroyed before the widgets made by build.
SpikeTimingDialogController::SpikeTimingDialogController(SpikeTimingBrowser& shown, QWidget* container)
    : b_(&shown), container_(container)
{
    windows().push_back(this);
    new ContainerOwner(this, container);
    build();
    b_->rowsChanged = [this] { rebuildRows(); };
    // A query asks only whether a command is available and gets 0 or kStatusNotSupported;
    // otherwise the command is run.
    b_->viewCommand = [this](std::int64_t code, bool query) -> int {
        if (query)
            return validate(int(code)) ? 0 : kStatusNotSupported;
        return message(int(code));
    };
    // The plot may go before the window that holds the container (it is
    // deleted once its event is over): the tab then shows its own empty rows.
    b_->released = [this] {
        // The released callback is not cleared here, because it is the function now running and
        // clearing it would destroy its captures. The switch to own_ must come before rebuildRows,
        // which works on b_.
        b_->rowsChanged = nullptr;
        b_->viewCommand = nullptr;
        b_ = &own_;
        rebuildRows();
    };
    rebuildRows();
}

SpikeTimingDialogController::~SpikeTimingDialogController()
{
    std::erase(windows(), this);
    settingControls_ = true;  // the source hears of no selection change now
    if (container_) {
        // The shown browser can live on, so its callbacks must no longer point to this controller.
        b_->rowsChanged = nullptr;
        b_->viewCommand = nullptr;
        b_->released = nullptr;
    }
    // The model is taken off the view before it is deleted; the outline itself goes later, with
    // its window or container.
    if (outline_)
        outline_->setModel(nullptr);
    delete model_;
    // With a container, window_ is the caller's widget, whose destruction leads here through
    // ContainerOwner; deleting it again would free it twice.
    if (!container_)
        delete window_;
}

const std::vector<SpikeTimingDialogController*>& SpikeTimingDialogController::all() { return windows(); }

std::string SpikeTimingDialogController::pasteboardType()
{
    // mimeData writes and dropMimeData reads under this same string. The application identifier is
    // part of it, so a program with another identifier does not match.
    return "application/x-" + applicationIdentifier() + ".spiking";
}

// Callers can replace the function through the returned reference. An empty result means no file:
// the panel gave a nonzero status, no URL, or one without a file path.
std::function<std::string(const std::string&)>& SpikeTimingDialogController::savePanel()
{
    // The program's save panel, without a filter of extensions.
    static std::function<std::string(const std::string&)> f = [](const std::string& suggested) {
        fileT::savePanelRequestT request;
        if (fileT::runSavePanel(request, nullptr, kv::Value(), suggested, "", "", "") != 0)
            return std::string();
        const std::optional<std::string> path = request.file.url ? kv::filePathOfUrl(*request.file.url) : std::nullopt;
        return path.value_or(std::string());
    };
    return f;
}

// Replaceable in the same way. If the function is emptied, message deletes without a question.
std::function<bool(const std::string&)>& SpikeTimingDialogController::deleteAsker()
{
    // The question with a Cancel button: anything but Cancel removes.
    static std::function<bool(const std::string&)> f = [](const std::string& question) {
        // The question is passed as an argument and not as the format, so a percent sign in it is
        // not read as a format code.
        return alertf(nullptr, true, "%@", question) != kStatusCancelled;
    };
    return f;
}

// The opened pointer is set on success only. If opening fails, the unique_ptr destroys the
// controller, which also takes it off the windows list, and no window has been made.
kvStatus SpikeTimingDialogController::openFile(const std::string& path, SpikeTimingDialogController** opened)
{
    auto w = std::make_unique<SpikeTimingDialogController>();
    if (const int rc = w->b_->open(path); rc != 0)
        return rc;
    w->openWindow(0, 0, 0);
    if (opened)
        *opened = w.get();
    w.release();  // the window owns itself until it is closed
    return 0;
}

QWidget* SpikeTimingDialogController::control(int tag) const
{
    if (!window_)
        return nullptr;
    // The first match among the window's descendants wins. An unset property reads as 0, so 0
    // cannot serve as a tag: it would match an untagged widget.
    for (QWidget* c : window_->findChildren<QWidget*>())
        if (c->property("tag").toInt() == tag)
            return c;
    return nullptr;
}

void SpikeTimingDialogController::openWindow(double rangeMs, double binWidthMs, double burstFilterMs)
{
    // The browser is set up before build, which fills the fields from its settings; rebuildRows
    // then needs the model that build makes.
    b_->setUp(rangeMs, binWidthMs, burstFilterMs);
    build();
    rebuildRows();
    refreshTitle();
    window_->show();
}

void SpikeTimingDialogController::build()
{
    if (window_)
        return;
    auto* w = container_ ? container_ : new QWidget(nullptr, Qt::Window);
    window_ = w;
    // CloseFilter and the destructor see to the deletion; if Qt deleted the window on close as
    // well, it would be freed twice.
    if (!container_)
        w->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* v = new QVBoxLayout(w);
    auto* controls = new QHBoxLayout;
    // Makes a labelled number field whose tag is both the command sent on a change and the key by
    // which readControls finds it. Range and decimals are set before the value, because the box
    // fits a value to the limits it has at that time: with Qt's default top of 99.99, a value of
    // 100 would be cut.
    auto field = [&](int tag, const char* label, double lo, double hi, double step, int decimals, double value) {
        controls->addWidget(new QLabel(QString::fromUtf8(label), w));
        auto* f = new QDoubleSpinBox(w);
        f->setProperty("tag", tag);
        f->setRange(lo, hi);
        f->setSingleStep(step);
        f->setDecimals(decimals);
        f->setValue(value);
        QObject::connect(f, &QDoubleSpinBox::valueChanged, w, [this, tag] {
            if (!settingControls_)
                doCommand(tag);
        });
        controls->addWidget(f);
    };
    const SpikeTimingBrowser::Settings& s = b_->settings;
    settingControls_ = true;
    field(1602, "bin (ms)", 0.1, 1000, 0.1, 1, s.binWidthMs);
    field(1603, "range (ms)", 1, 10000, 1, 0, s.rangeMs);
    field(1604, "row height", 9, 200, 1, 0, s.rowHeight);
    field(1607, "burst filter (ms)", 0, 1000, 1, 1, s.burstFilterMs);
    field(1608, "asymmetry (%)", 1, 50, 0.1, 1, s.asymmetryPercent);
    auto check = [&](int tag, const char* title) {
        auto* c = new QCheckBox(QString::fromUtf8(title), w);
        c->setProperty("tag", tag);
        QObject::connect(c, &QCheckBox::toggled, w, [this, tag] {
            if (!settingControls_)
                doCommand(tag);
        });
        controls->addWidget(c);
        return c;
    };
    check(1609, "log");
    check(1610, "pair first");
    // The repeat box exists only in an own window and starts disabled; refreshTitle enables it
    // once the browser's file exists on disk.
    if (!container_)
        check(1605, "repeat")->setEnabled(false);
    v->addLayout(controls);
    auto* stats = new QHBoxLayout;
    auto* matrix = new QWidget(w);
    matrix->setProperty("tag", 1606);
    auto* ml = new QHBoxLayout(matrix);
    statGroup_ = new QButtonGroup(w);
    const char* methods[] = {"none", "z-test", "b-strap(x)", "b-strap(xy)", "b-strap(xyMix)"};
    for (int k = 0; k < 5; ++k) {
        auto* r = new QRadioButton(QString::fromUtf8(methods[k]), matrix);
        // Ids start at 1 and are stored as statCellTag: "b-strap(x)" has k = 2 and gets id 3.
        statGroup_->addButton(r, k + 1);
        ml->addWidget(r);
    }
    statGroup_->button(1)->setChecked(true);
    QObject::connect(statGroup_, &QButtonGroup::idClicked, w, [this] { doCommand(1606); });
    stats->addWidget(matrix);
    stats->addStretch(1);
    if (container_) {
        // The spike detection of the browser's source (its plot).
        auto* detect = new QPushButton(QStringLiteral("spike detection..."), w);
        detect->setProperty("tag", 1611);
        QObject::connect(detect, &QPushButton::clicked, w, [this] { doCommand(1611); });
        stats->addWidget(detect);
    }
    v->addLayout(stats);
    settingControls_ = false;

    outline_ = new OutlineView(this, w);
    outline_->setProperty("tag", container_ ? 1501 : 100);
    model_ = new SpikeTimingRowModel(this);
    outline_->setModel(model_);
    // The selection model is created by setModel, so this connection has to come after it.
    QObject::connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, w, [this] {
        if (!settingControls_)
            b_->rowsSelected(selectedRowIds());
    });
    // The callbacks read b_ at each call and so follow a switch to own_. No rowHeight function is
    // given; doCommand sets the height through a style sheet instead.
    auto* cells = new spikeTimingColumns::CellDelegate(outline_);
    cells->unitOf = [this](const QModelIndex& i) { return b_->unitOfRow(SpikeTimingRowModel::idOf(i)); };
    cells->params = [this] { return b_->params(); };
    cells->text = [this](SpikeTimingUnit&, const QModelIndex& i, int column) {
        return b_->cellValue(SpikeTimingRowModel::idOf(i), column);
    };
    outline_->setItemDelegate(cells);
    outline_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    outline_->setDragEnabled(true);
    outline_->setAcceptDrops(true);
    outline_->setDropIndicatorShown(true);
    outline_->setDragDropMode(QAbstractItemView::DragDrop);
    outline_->setDefaultDropAction(Qt::CopyAction);
    spikeTimingColumns::setUp(outline_);
    outline_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(outline_, &QTreeView::expanded, w, [this](const QModelIndex& i) {
        b_->rowWillExpand(SpikeTimingRowModel::idOf(i));
    });
    QObject::connect(outline_, &QTreeView::collapsed, w, [this](const QModelIndex& i) {
        b_->rowDidCollapse(SpikeTimingRowModel::idOf(i));
    });
    QObject::connect(outline_, &QWidget::customContextMenuRequested, w, [this](const QPoint& p) {
        QMenu menu;
        // The wording matches command 30018, which sends the selected rows or, when none is
        // selected, all sums.
        const bool some = !selectedRowIds().empty();
        const std::string igor = std::string(some ? "selected" : "all") + " spike timing data send to Igor";
        struct Item {
            std::string title;
            const char* key;
            int code;
        } items[] = {{"deselect all", "", 30036}, {"select all", "a", 30035},
                     {"copy", "c", 30027}, {"copy as text", "", 30017},
                     {"create a spike cross-correlation viewer", "", 31285}, {"save", "s", 30008},
                     {"save as spike correlation format file...", "", 30009}, {igor, "", 30018},
                     {"spike data pair to R", "", 30025}, {"correlation tau to clipboard", "", 31286},
                     {"delete", "", 30037}};
        // A key letter becomes a capital shortcut, so "a" gives Ctrl+A. Availability is checked
        // while the menu is built and shows the state at that moment.
        for (const Item& it : items) {
            QAction* a = menu.addAction(QString::fromStdString(it.title));
            a->setData(it.code);
            if (*it.key)
                a->setShortcut(QKeySequence(QString::fromUtf8("Ctrl+") + QString::fromUtf8(it.key).toUpper()));
            a->setEnabled(validate(it.code));
            QObject::connect(a, &QAction::triggered, [this, code = it.code] { message(code); });
        }
        // The position arrives in coordinates of the viewport, not of the outline with its header.
        menu.exec(outline_->viewport()->mapToGlobal(p));
    });
    v->addWidget(outline_, 1);
    timer_ = new QTimer(w);
    timer_->setInterval(180000);
    // What follows is for own windows only; the size and closing of a container are left to its
    // owner.
    if (container_)
        return;
    w->installEventFilter(new CloseFilter(this, w));
    w->resize(760, 420);
}

void SpikeTimingDialogController::refreshTitle()
{
    if (!window_ || container_)
        return;
    // The title is the file name without its folders: "/data/a.spike" gives "a.spike". It is empty
    // while there is no file, and a container's title is left alone.
    const std::string name = b_->filePath.empty() ? std::string()
                                                        : std::filesystem::path(b_->filePath).filename().string();
    window_->setWindowTitle(QString::fromStdString(name));
    if (QWidget* c = control(1605))
        c->setEnabled(!b_->filePath.empty() && std::filesystem::exists(b_->filePath));
}

void SpikeTimingDialogController::rebuildRows()
{
    // The browser goes first, because the reset makes the view read the new rows. Before build
    // there is no model, and only the browser is rebuilt.
    b_->rebuildRows();
    if (!model_)
        return;
    // The reset clears the selection; the source is not told of that.
    settingControls_ = true;
    model_->reset();
    settingControls_ = false;
    // A reset also collapses the tree, so the sums marked as expanded are opened again; expand()
    // emits the signal that calls rowWillExpand.
    for (std::size_t i = 0; i < b_->sums.size(); ++i)
        if (b_->sums[i].sum->expanded)
            outline_->expand(model_->index(int(i), 0, {}));
}

std::vector<std::int64_t> SpikeTimingDialogController::selectedRowIds() const
{
    std::vector<std::int64_t> ids;
    if (!outline_)
        return ids;
    for (const QModelIndex& i : outline_->selectionModel()->selectedRows())
        ids.push_back(SpikeTimingRowModel::idOf(i));
    // In row order: sums by position, children after their sum.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::int64_t> SpikeTimingDialogController::selectedTopLevelRowIds() const
{
    // Selected children are left out, even when their sum is not selected itself.
    std::vector<std::int64_t> ids;
    for (std::int64_t id : selectedRowIds())
        if (SpikeTimingBrowser::rowKind(id) == 1)
            ids.push_back(id);
    return ids;
}

bool SpikeTimingDialogController::timerRunning() const { return timer_ && timer_->isActive(); }

bool SpikeTimingDialogController::validate(int code) const
{
    // Serves the menu and the browser's queries; message does not call it and tests its own
    // conditions. Saving in place needs a file that still exists on disk, and codes not listed
    // count as available.
    const bool rows = !b_->sums.empty();
    switch (code) {
    case 30008: return !b_->filePath.empty() && std::filesystem::exists(b_->filePath);
    case 30035: case 30036: case 30027: case 30017: return rows;
    case 30025: case 30037: return !selectedRowIds().empty();
    default: return true;
    }
}

void SpikeTimingDialogController::readControls()
{
    // Every setting is read, not just the changed one. A number field that is not there leaves its
    // setting as it was, while a missing box reads as off.
    SpikeTimingBrowser::Settings& s = b_->settings;
    auto value = [&](int tag, double fallback) {
        auto* f = dynamic_cast<QDoubleSpinBox*>(control(tag));
        return f ? f->value() : fallback;
    };
    auto on = [&](int tag) {
        auto* c = dynamic_cast<QCheckBox*>(control(tag));
        return c && c->isChecked();
    };
    s.binWidthMs = value(1602, s.binWidthMs);
    s.rangeMs = value(1603, s.rangeMs);
    s.rowHeight = value(1604, s.rowHeight);
    s.burstFilterMs = value(1607, s.burstFilterMs);
    s.asymmetryPercent = value(1608, s.asymmetryPercent);
    s.logAxis = on(1609);
    s.pairFirst = on(1610);
    s.statCellTag = statGroup_ ? statGroup_->checkedId() : 1;
}

void SpikeTimingDialogController::doCommand(int tag)
{
    // The repeat box is no browser setting, so it bypasses readControls and controlChanged.
    if (tag == 1605) {
        auto* c = dynamic_cast<QCheckBox*>(control(1605));
        if (c && c->isChecked())
            timer_->start();
        else
            timer_->stop();
        return;
    }
    readControls();
    // False from the browser ends the command before the view is touched.
    if (!b_->controlChanged(tag))
        return;
    // A height of 24 gives the rule "height: 24px" for each item.
    if (tag == 1604)
        outline_->setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; }").arg(int(b_->settings.rowHeight)));
    if (tag == 1610)
        rebuildRows();
    outline_->viewport()->update();
}

kvStatus SpikeTimingDialogController::message(int code)
{
    // Panels and questions can run an event loop, so a second command could arrive before the
    // first has ended; it is refused in every window. The guard's destructor clears the flag on
    // each way out.
    if (gReentry)
        return kStatusNotSupported;
    gReentry = true;
    struct Guard {
        ~Guard() { gReentry = false; }
    } guard;
    QClipboard* clip = QApplication::clipboard();
    switch (code) {
    case 30035:
        outline_->selectAll();
        return 0;
    case 30036:
        outline_->clearSelection();
        return 0;
    case 30037: {
        const std::vector<std::int64_t> ids = selectedRowIds();
        // With nothing selected, or in a browser that does not allow it, deleting does nothing and
        // counts as success.
        if (!b_->dropEnabled || ids.empty())
            return 0;
        const std::string q = SpikeTimingBrowser::deleteQuestion(ids.size());
        if (deleteAsker() && !deleteAsker()(q))
            return kStatusCancelled;
        // Row ids are built from positions, so ids held from before are stale after this call, and
        // the rows must be rebuilt before the view uses them again.
        b_->deleteRows(ids);
        rebuildRows();
        return 0;
    }
    case 30017: {
        // Only selected sums are passed on; selected children do not count.
        const std::string t = b_->textTable(selectedTopLevelRowIds());
        if (t.empty())
            return kStatusNotSupported;
        clip->setText(QString::fromStdString(t));
        return 0;
    }
    case 30027: {
        if (b_->sums.empty())
            return kStatusNotSupported;
        spikeTimingColumns::copyAsPdf(outline_);
        return 0;
    }
    case 30008: {
        if (b_->filePath.empty())
            return kStatusError;
        const int rc = b_->save(b_->filePath);
        refreshTitle();
        return rc;
    }
    case 30009: {
        // Without a file the suggestion is "untitled.spike". An empty path from the panel counts
        // as Cancel, and nothing is written.
        const std::string suggested = b_->filePath.empty()
                                          ? stringf("untitled.%s", "spike")
                                          : std::filesystem::path(b_->filePath).filename().string();
        const std::string path = savePanel() ? savePanel()(suggested) : std::string();
        if (path.empty())
            return kStatusCancelled;
        const int rc = b_->save(path);
        refreshTitle();
        return rc;
    }
    case 30018: {
        std::vector<std::int64_t> ids = selectedRowIds();
        if (ids.empty())
            for (std::size_t i = 0; i < b_->sums.size(); ++i)
                ids.push_back(SpikeTimingBrowser::sumRowId(i));
        const std::string file = std::filesystem::path(b_->filePath).stem().string();
        for (std::int64_t id : ids) {
            SpikeTimingUnit* u = b_->unitOfRow(id);
            if (!u)
                continue;
            // File "cells.spike", pair "a_b", a bin of 1 ms and a range of 100 ms give the name
            // "cells_a_b_1_100".
            const std::string name = stringf("%s_%s_%.0f_%.0f", file.c_str(), u->pairName.c_str(),
                                             b_->settings.binWidthMs, b_->settings.rangeMs);
            // The first failure ends the loop; the rows before it have already been sent.
            if (const int st = spikeTimingExportToIgor(*u, name, b_->params()); st != 0)
                return st;
        }
        return 0;
    }
    case 30025: {
        const std::vector<std::int64_t> top = selectedTopLevelRowIds();
        // Works on exactly one sum: none or several return 0 without sending anything.
        if (top.size() != 1)
            return 0;
        const SpikeTimingUnit* u = b_->unitOfRow(top[0]);
        return u ? spikeTimingPairToR(*u) : 0;
    }
    case 31285: {
        // The pointer is not kept: the constructor lists the viewer in windows(), and its
        // CloseFilter has it deleted after closing. The sums are copied before openWindow, whose
        // rebuildRows then shows them.
        auto* viewer = new SpikeTimingDialogController;
        viewer->b_->copySumsFrom(*b_);
        viewer->openWindow(b_->settings.rangeMs, b_->settings.binWidthMs, b_->settings.burstFilterMs);
        return 0;
    }
    case 31286: {
        std::vector<std::int64_t> ids = selectedRowIds();
        clip->setText(QString::fromStdString(b_->tauText(ids)));
        return 0;
    }
    default:
        return kStatusNotSupported;
    }
}

// The spike-timing tab of every correlation window shows its source's browser
// through a controller of its own (installed while the program starts).
void installCorrelationSpikeTab()
{
    // The new controller's address need not be kept, because its constructor ties it to the tab
    // through ContainerOwner.
    CorrelationWindowNS::spikeTabMaker() = [](QWidget* tab, SpikeTimingBrowser& b) {
        new SpikeTimingDialogController(b, tab);  // goes with the tab
    };
}

// Initialising this global runs the installation as a side effect, and the comma expression then
// yields true. Without the variable, nothing here would call installCorrelationSpikeTab.
bool kdCorrelationSpikeTabInstalled = (installCorrelationSpikeTab(), true);
