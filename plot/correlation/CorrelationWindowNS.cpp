#include "plot/correlation/CorrelationWindowNS.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QItemSelectionModel>
#include <QDrag>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/SlideTextEditNS.h"
#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPlacement.h"
#include "platform/windowPlacement.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "plot/correlation/correlationDraw.h"

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

class CorrelationWindowHostNS : public kv::CorrelationWindowHost {
public:
    void show(kv::CorrelationUI& c) override
    {
        if (!QApplication::instance())
            return;
        CorrelationWindowNS*& w = windows[&c];
        if (!w)
            w = new CorrelationWindowNS(&c);
        w->refresh();
        w->show();
        w->raise();
    }
    void refresh(kv::CorrelationUI& c) override
    {
        if (auto it = windows.find(&c); it != windows.end() && it->second)
            it->second->refresh();
    }
    void reloadRows(kv::CorrelationUI& c) override
    {
        if (auto it = windows.find(&c); it != windows.end() && it->second)
            it->second->reloadRows();
    }
    void close(kv::CorrelationUI& c) override
    {
        if (auto it = windows.find(&c); it != windows.end() && it->second && it->second->isVisible())
            it->second->hide();
    }
    void showScanImage(kv::CorrelationUI& c, const kv::corr::ScanLineImage& image) override
    {
        if (!QApplication::instance())
            return;
        const bool created = !scanImage;
        if (created) {
            scanImage = new ScanImageWindowNS();
            scanImage->move(50, 50);
            scanImage->resize(int(std::max<std::int64_t>(image.width, 64)), int(std::max<std::int64_t>(image.height, 64)));
        }
        scanImage->owner = &c;
        scanImage->setImage(image, created);
        scanImage->show();
        scanImage->raise();
    }
    void hideScanImage() override
    {
        if (scanImage)
            scanImage->hide();
    }
    void forget(kv::CorrelationUI& c) override
    {
        // The scan image goes with the window whose settings it shows.
        if (scanImage && scanImage->owner == &c) {
            if (QApplication::instance())
                delete scanImage;
            scanImage = nullptr;
        }
        if (auto it = windows.find(&c); it != windows.end()) {
            if (it->second) {
                it->second->ui = nullptr;
                it->second->plot->ui = nullptr;
                it->second->scanGraph->ui = nullptr;
                // The window may be in the middle of its own event (its close box): it goes after it.
                if (QApplication::instance()) {
                    it->second->hide();
                    it->second->deleteLater();
                }
            }
            windows.erase(it);
        }
    }
    bool scanImageShown() const override { return scanImage && scanImage->isVisible(); }
    void attach(kv::CorrelationUI& c, bool on) override
    {
        auto it = windows.find(&c);
        if (it == windows.end() || !it->second)
            return;
        kv::qt::QtWindow* me = kv::qt::QtWindow::of(it->second);
        if (on) {
            if (!c.sourceWindow)
                return;
            me->attachToParent(c.sourceWindow, kv::host::Window::ChildOrder::below);
            const kv::host::Rect f = c.sourceWindow->frame();
            me->setFrameTopLeftPoint(f.x, f.y);
            // Hung under a source near the screen's bottom or right edge it
            // would lie off the screen: it goes beside the source instead,
            // where it covers the least of the other windows.
            if (const kv::host::Rect placed = me->frame(); !kv::host::liesWithin(placed, kv::qt::visibleFrameAround(placed)))
                me->openBeside(c.sourceWindow);
            return;
        }
        if (!me->attachedParent())
            return;
        me->attachToParent(nullptr);
        const kv::host::Rect f = me->frame();
        me->setFrameTopLeftPoint(f.x + 5, f.y + f.h - 5);
    }
    void displayPlotNow(kv::CorrelationUI& c) override
    {
        if (auto it = windows.find(&c); it != windows.end() && it->second && it->second->plot)
            it->second->plot->repaint();
    }
    kv::host::Window* hostWindow(const kv::CorrelationUI& c) const override
    {
        auto it = windows.find(&c);
        return it != windows.end() && it->second ? kv::qt::QtWindow::of(it->second) : nullptr;
    }
    bool hasWindow(const kv::CorrelationUI& c) const override
    {
        auto it = windows.find(&c);
        return it != windows.end() && it->second && it->second->isVisible();
    }
    std::map<const kv::CorrelationUI*, CorrelationWindowNS*> windows;
    ScanImageWindowNS* scanImage = nullptr;
};

// The core window the menus talk to: its messages go to the correlation window first.
class CorrelationDocumentT : public windowT {
public:
    explicit CorrelationDocumentT(CorrelationWindowNS* o) : owner(o) {}
    CorrelationWindowNS* owner;
    int message(messageT* m) override
    {
        if (owner->ui)
            if (const int st = owner->ui->message(m); st != kStatusNotSupported)
                return st;
        return windowT::message(m);
    }
    bool canClose() override { return true; }
    // A live window hides; a stored set goes once the event that asked is over,
    // after its question (a set never saved).
    int askSaveBeforeClose() override { return owner->ui ? owner->ui->askSaveBeforeClose() : 0; }
    void requestClose() override
    {
        if (owner->ui && owner->ui->askSaveBeforeClose() == 0)
            owner->ui->requestClose();
    }
};

class CorrelationDocumentController : public windowControllerT {
public:
    explicit CorrelationDocumentController(CorrelationWindowNS* o) : owner(o) {}
    CorrelationWindowNS* owner;
    kv::host::Window* window() override { return kv::qt::QtWindow::of(owner); }
    // Owned by the window.
    void release() override {}
};

CorrelationWindowHostNS& hostNS()
{
    static CorrelationWindowHostNS h;
    return h;
}

} // namespace

ScanImageWindowNS* scanImageWindow() { return hostNS().scanImage; }

ScanGraphViewNS::ScanGraphViewNS(kv::CorrelationUI* u, QWidget* parent) : QWidget(parent), ui(u)
{
    setMinimumHeight(90);
}

void ScanGraphViewNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!ui)
        return;
    const std::vector<double>& v = ui->scanGraph;
    const double seconds = double(ui->scanCounter) * ui->scanSampleInterval * 0.001;
    const QRectF area(46, 6, std::max(1, width() - 56), std::max(1, height() - 30));
    p.setPen(Qt::black);
    p.drawRect(area);
    p.drawText(QPointF(area.right() - 40, height() - 4), "[sec]");
    p.drawText(QPointF(area.left(), height() - 4), "0");
    p.drawText(QPointF(area.right() - 80, height() - 16), QString::number(seconds, 'g', 3));
    if (!(seconds > 0))
        return;
    auto xOf = [&](double t) { return area.left() + area.width() * t / seconds; };
    // The part of the recording the correlation takes: from the skip at start
    // for one segment length, or to the end without segments.
    const double skip = ui->skipTime, segment = ui->segmentDuration;
    if (skip > 0 || segment > 0) {
        const double left = std::clamp(xOf(skip), area.left(), area.right());
        const double right = segment > 0 ? std::clamp(xOf(skip + segment), area.left(), area.right()) : area.right();
        if (right > left)
            p.fillRect(QRectF(left, area.top(), right - left, area.height()), QColor(240, 240, 240));
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRect(area);
    }
    if (v.empty())
        return;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double y0 = *lo, span = *hi - *lo;
    auto yOf = [&](double value) { return area.bottom() - (span > 0 ? (value - y0) / span : 0.5) * area.height(); };
    // Line i lies at i x (the recording's time / line count).
    const double perLine = seconds / std::max(ui->scanning.lineN, 1.0);
    QPolygonF line;
    for (std::size_t i = 0; i < v.size(); ++i)
        line << QPointF(xOf(double(i) * perLine), yOf(v[i]));
    p.setPen(QPen(QColor(0, 0, 160), 1));
    p.drawPolyline(line);
    // The bleach decay fitted to the first curve's line counts, one vertex per pixel column.
    auto& pts = ui->points();
    if (pts.empty() || pts[0]->units.empty() || !pts[0]->units[0]->bleachRecord.fitted || !(perLine > 0))
        return;
    const kv::corr::BleachRecord& b = pts[0]->units[0]->bleachRecord;
    QPolygonF decay;
    for (double column = std::trunc(area.left()); column < area.right(); column += 1) {
        const double t = std::trunc((column - area.left()) * seconds / area.width() / perLine);
        const double y = b.offset + b.amp1 * std::exp(b.rate1 * t) + b.amp2 * std::exp(b.rate2 * t);
        if (std::isfinite(y))
            decay << QPointF(column, yOf(y));
    }
    p.save();
    p.setClipRect(area);
    p.setPen(QPen(Qt::red, 1));
    p.drawPolyline(decay);
    p.restore();
}

ScanImageWindowNS::ScanImageWindowNS() : QWidget(nullptr, Qt::Window)
{
    setWindowTitle("scanning FCS");
}

void ScanImageWindowNS::setImage(const kv::corr::ScanLineImage& img, bool newRange)
{
    image = img;
    if (newRange && !image.pixels.empty()) {
        const auto [lo, hi] = std::minmax_element(image.pixels.begin(), image.pixels.end());
        low = *lo;
        high = *hi > *lo ? *hi : *lo + 1;  // a flat frame gets a range one unit wide
    }
    update();
}

void ScanImageWindowNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (image.width <= 0 || image.height <= 0)
        return;
    QImage grey(int(image.width), int(image.height), QImage::Format_Grayscale8);
    for (std::int64_t j = 0; j < image.height; ++j) {
        uchar* row = grey.scanLine(int(j));
        for (std::int64_t c = 0; c < image.width; ++c)
            row[c] = uchar(std::clamp((double(image.at(c, j)) - low) * 255.0 / (high - low), 0.0, 255.0));
    }
    const QRectF target(0, 0, width(), height());
    p.drawImage(target, grey);
    // The counting windows in frame rows, over the whole width.
    const double sy = target.height() / double(image.height);
    p.setPen(QPen(Qt::red, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0, image.firstWindowTop * sy, target.width() - 1, image.windowHeight * sy));
    if (image.secondWindowTop >= 0)
        p.drawRect(QRectF(0, image.secondWindowTop * sy, target.width() - 1, image.windowHeight * sy));
}


CorrelationPlotViewNS::CorrelationPlotViewNS(kv::CorrelationUI* u, QWidget* parent) : QWidget(parent), ui(u)
{
    setMinimumSize(360, 240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void CorrelationPlotViewNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    kv::QtCanvas canvas(p);
    p.fillRect(rect(), Qt::white);
    if (ui)
        kv::corr::drawCorrelationPlot(*ui, canvas, {0, 0, double(width()), double(height())});
}

void CorrelationPlotViewNS::fillContextMenu(QMenu& menu)
{
    const bool rows = ui && !ui->selectedOrAllItems().empty();
    struct Item {
        const char* title;
        const char* key;
        long tag;
    } const items[] = {{"Copy", "c", msgCopy}, {"Export to Igor", "e", 30018}, {"add to Layout", "l", 31044}};
    for (const Item& i : items) {
        QAction* a = menu.addAction(i.title);
        a->setShortcut(QKeySequence(QString("Ctrl+") + QString(i.key).toUpper()));
        a->setData(qlonglong(i.tag));
        a->setEnabled(rows);
        const long tag = i.tag;
        QObject::connect(a, &QAction::triggered, this, [this, tag] {
            if (!ui)
                return;
            int st = 0;
            if (tag == 30018) {
                st = ui->exportSelectionToIgor(nullptr, nullptr, false, nullptr);
            } else if (tag == msgCopy) {
                // A window without a spike-timing browser copies its fit results and the plot.
                messageT m;
                m.code = msgCopy;
                st = ui->message(&m);
                if (st == kStatusNotSupported) {
                    auto* data = new QMimeData;
                    data->setImageData(grab().toImage());
                    if (const std::optional<std::string> t = ui->fitTextOfRows(); t && !t->empty())
                        data->setText(qs(*t));
                    QApplication::clipboard()->setMimeData(data);
                    st = 0;
                }
            } else {
                // The layout takes the plot as a picture through its pasteboard.
                auto* data = new QMimeData;
                data->setImageData(grab().toImage());
                QApplication::clipboard()->setMimeData(data);
            }
            if (st != 0)
                alertForError(st);
        });
    }
}

QMimeData* CorrelationPlotViewNS::dragContents()
{
    kv::host::PasteboardWriters writers{kv::host::PasteboardWriter::ofImage(kv::qt::QtView::of(this)->makeImage())};
    if (ui) {
        messageT q;
        q.code = msgWhichFile;
        if (ui->message(&q) == 0)
            if (const kv::Url* url = q.object.asUrl())
                if (std::optional<kv::host::PasteboardWriter> item = urlPasteboardItem(*url))
                    writers.push_back(std::move(*item));
    }
    return kv::qt::toMimeData(writers);
}

void CorrelationPlotViewNS::mousePressEvent(QMouseEvent* e)
{
    pressed = e->button() == Qt::LeftButton;
    pressedAt = e->position().toPoint();
    QWidget::mousePressEvent(e);
}

void CorrelationPlotViewNS::mouseMoveEvent(QMouseEvent* e)
{
    // A drag out of the plot takes the window's contents along.
    if (!pressed || !(e->buttons() & Qt::LeftButton) ||
        (e->position().toPoint() - pressedAt).manhattanLength() < QApplication::startDragDistance())
        return;
    pressed = false;
    auto* drag = new QDrag(this);
    drag->setMimeData(dragContents());
    drag->setPixmap(grab().scaledToWidth(std::max(1, std::min(width(), 160))));
    drag->exec(Qt::CopyAction);
}

void CorrelationPlotViewNS::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu menu(this);
    fillContextMenu(menu);
    menu.exec(e->globalPos());
}

// ---- the browser

CorrelationBrowserModelNS::CorrelationBrowserModelNS(CorrelationWindowNS* o) : QAbstractItemModel(o), owner(o) {}

namespace {

// A row's address: what names the row whatever its place in the table.
struct RowKey {
    std::int32_t v[12];
    explicit RowKey(const kv::CorrelationUI::Item& a)
        : v{a.first, a.second, a.third, a.fourth, a.roi, a.unit, a.sub, a.group, a.mean, a.member, a.cross, a.kind}
    {
    }
    bool operator==(const RowKey& o) const { return std::equal(std::begin(v), std::end(v), std::begin(o.v)); }
};
struct RowKeyHash {
    std::size_t operator()(const RowKey& k) const
    {
        std::size_t h = 1469598103934665603ull;
        for (std::int32_t x : k.v)
            h = (h ^ std::uint32_t(x)) * 1099511628211ull;
        return h;
    }
};

} // namespace

CorrelationBrowserModelNS::Change CorrelationBrowserModelNS::reset()
{
    const kv::CorrelationUI* ui = owner->ui;
    static const std::vector<kv::CorrelationUI::Item> none;
    const std::vector<kv::CorrelationUI::Item>& items = ui ? ui->items : none;
    const bool sameColumns = built && ui && ui->columns == shownColumns && ui->columnTitles == shownTitles;
    // The same rows under the same parents (a reload after new values): the
    // tree stays, with what is open; only the cells are read again.
    auto sameRow = [](const kv::CorrelationUI::Item& a, const kv::CorrelationUI::Item& b) {
        return a.parent == b.parent && a.group == b.group && a.mean == b.mean && a.member == b.member &&
               a.first == b.first && a.second == b.second && a.cross == b.cross && a.kind == b.kind &&
               a.third == b.third && a.fourth == b.fourth && a.roi == b.roi && a.unit == b.unit && a.sub == b.sub;
    };
    if (sameColumns && items.size() == shown.size() && std::equal(items.begin(), items.end(), shown.begin(), sameRow))
        return Change::none;
    // Other rows in the same columns: the tree is laid out again, and what
    // is open or selected follows its rows to their new places.
    const QModelIndexList kept = sameColumns ? persistentIndexList() : QModelIndexList();
    if (sameColumns)
        Q_EMIT layoutAboutToBeChanged();
    else
        beginResetModel();
    const std::vector<kv::CorrelationUI::Item> before = sameColumns ? std::move(shown) : std::vector<kv::CorrelationUI::Item>();
    shown = items;
    if (ui)
        shownColumns = ui->columns, shownTitles = ui->columnTitles;
    built = true;
    // The children of each row lie together in one list, in row order.
    const std::size_t n = items.size();
    childStart.assign(n + 2, 0);
    place.assign(n, 0);
    auto parentSlot = [&](std::size_t row) {
        const std::int32_t p = items[row].parent;
        return p >= 0 && std::size_t(p) < n ? std::size_t(p) : n;
    };
    for (std::size_t row = 0; row < n; ++row)
        place[row] = childStart[parentSlot(row) + 1]++;
    for (std::size_t k = 1; k < childStart.size(); ++k)
        childStart[k] += childStart[k - 1];
    childRows.assign(n, 0);
    for (std::size_t row = 0; row < n; ++row)
        childRows[std::size_t(childStart[parentSlot(row)] + place[row])] = std::int32_t(row);
    if (!sameColumns) {
        endResetModel();
        return Change::rebuilt;
    }
    // What the tree keeps is mostly which groups and means are open: their
    // rows are found by group and mean; any other row by its whole address.
    std::vector<std::int32_t> groupRow;
    std::vector<std::vector<std::int32_t>> meanRow;
    for (std::size_t row = 0; row < n; ++row) {
        const kv::CorrelationUI::Item& it = items[row];
        if (!(it.isGroupRow() || it.isMeanRow()) || it.kind != 0 || it.first != 0 || it.cross != -1)
            continue;
        const std::size_t g = std::size_t(it.group);
        if (g >= groupRow.size())
            groupRow.resize(g + 1, -1), meanRow.resize(g + 1);
        if (it.isGroupRow()) {
            groupRow[g] = std::int32_t(row);
        } else {
            std::vector<std::int32_t>& m = meanRow[g];
            if (std::size_t(it.mean) >= m.size())
                m.resize(std::size_t(it.mean) + 1, -1);
            m[std::size_t(it.mean)] = std::int32_t(row);
        }
    }
    std::unordered_map<RowKey, std::int32_t, RowKeyHash> rowOfKey;
    auto newRowOf = [&](const kv::CorrelationUI::Item& it) -> std::int32_t {
        const std::size_t g = std::size_t(it.group);
        std::int32_t found = -1;
        if ((it.isGroupRow() || it.isMeanRow()) && it.kind == 0 && it.first == 0 && it.cross == -1 && g < groupRow.size())
            found = it.isGroupRow() ? groupRow[g]
                                    : std::size_t(it.mean) < meanRow[g].size() ? meanRow[g][std::size_t(it.mean)] : -1;
        if (found >= 0 && RowKey(items[std::size_t(found)]) == RowKey(it))
            return found;
        if (rowOfKey.empty())
            for (std::size_t row = 0; row < n; ++row)
                rowOfKey.emplace(RowKey(items[row]), std::int32_t(row));
        const auto at = rowOfKey.find(RowKey(it));
        return at == rowOfKey.end() ? -1 : at->second;
    };
    QModelIndexList moved;
    moved.reserve(kept.size());
    for (const QModelIndex& k : kept) {
        const std::int64_t old = rowOf(k);
        const std::int32_t now = old >= 0 && std::size_t(old) < before.size() ? newRowOf(before[std::size_t(old)]) : -1;
        moved.append(now >= 0 ? indexOfRow(now, k.column()) : QModelIndex());
    }
    changePersistentIndexList(kept, moved);
    Q_EMIT layoutChanged();
    return Change::moved;
}

std::pair<const std::int32_t*, std::size_t> CorrelationBrowserModelNS::childrenOf(std::int64_t row) const
{
    const std::size_t n = place.size();
    if (childStart.size() != n + 2)
        return {nullptr, 0};
    const std::size_t slot = row >= 0 && std::size_t(row) < n ? std::size_t(row) : n;
    const std::int32_t from = childStart[slot], to = childStart[slot + 1];
    return {childRows.data() + from, std::size_t(to - from)};
}

std::int64_t CorrelationBrowserModelNS::rowOf(const QModelIndex& index)
{
    return index.isValid() ? std::int64_t(index.internalId()) - 1 : -1;
}

QModelIndex CorrelationBrowserModelNS::indexOfRow(std::int64_t row, int column) const
{
    if (row < 0 || std::size_t(row) >= place.size())
        return QModelIndex();
    return createIndex(place[std::size_t(row)], column, quintptr(row + 1));
}

QModelIndex CorrelationBrowserModelNS::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= columnCount(parent))
        return QModelIndex();
    const auto [list, count] = childrenOf(parent.isValid() ? rowOf(parent) : -1);
    if (std::size_t(row) >= count)
        return QModelIndex();
    return createIndex(row, column, quintptr(list[row] + 1));
}

QModelIndex CorrelationBrowserModelNS::parent(const QModelIndex& child) const
{
    const std::int64_t row = rowOf(child);
    if (row < 0 || std::size_t(row) >= shown.size())
        return QModelIndex();
    return indexOfRow(shown[std::size_t(row)].parent);
}

int CorrelationBrowserModelNS::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(childrenOf(parent.isValid() ? rowOf(parent) : -1).second);
}

int CorrelationBrowserModelNS::columnCount(const QModelIndex&) const
{
    return int(shownColumns.size());
}

bool CorrelationBrowserModelNS::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return rowCount(parent) > 0;
    if (parent.column() != 0)
        return false;
    // A group or mean row opens to build its children: it shows the indicator while closed too.
    const std::int64_t row = rowOf(parent);
    if (row < 0 || std::size_t(row) >= shown.size())
        return false;
    const kv::CorrelationUI::Item& it = shown[std::size_t(row)];
    return rowCount(parent) > 0 || it.isGroupRow() || it.isMeanRow();
}

QVariant CorrelationBrowserModelNS::data(const QModelIndex& index, int role) const
{
    kv::CorrelationUI* ui = owner->ui;
    const std::int64_t row = rowOf(index);
    if (!ui || row < 0 || std::size_t(row) >= ui->items.size() || index.column() >= int(ui->columns.size()))
        return QVariant();
    const int column = ui->columns[std::size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        if (column == 2000)
            return QVariant();
        if (const std::optional<std::string> t = ui->cellText(row, column))
            return qs(*t);
        return QVariant();
    case Qt::DecorationRole:
        if (column == 2000)
            if (const kv::corr::FcsUnit* u = ui->unitOfItem(row)) {
                QPixmap dot(9, 9);
                dot.fill(Qt::transparent);
                QPainter p(&dot);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba64(u->colour.r, u->colour.g, u->colour.b));
                p.drawEllipse(QRectF(0, 0, 9, 9));
                return dot;
            }
        return QVariant();
    case Qt::FontRole:
        if (column >= 2002) {
            QFont f = owner->browser ? owner->browser->font() : QFont();
            f.setPointSize(9);
            return f;
        }
        return QVariant();
    case Qt::UserRole: return qlonglong(row);
    default: return QVariant();
    }
}

QVariant CorrelationBrowserModelNS::headerData(int section, Qt::Orientation orientation, int role) const
{
    const kv::CorrelationUI* ui = owner->ui;
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !ui || section < 0 ||
        std::size_t(section) >= shownTitles.size())
        return QVariant();
    return qs(shownTitles[std::size_t(section)]);
}

Qt::ItemFlags CorrelationBrowserModelNS::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList CorrelationBrowserModelNS::mimeTypes() const { return {qs(kv::CorrelationUI::dragType()), "text/plain"}; }

QMimeData* CorrelationBrowserModelNS::mimeData(const QModelIndexList& indexes) const
{
    kv::CorrelationUI* ui = owner->ui;
    if (!ui)
        return nullptr;
    std::vector<std::int64_t> rows;
    for (const QModelIndex& i : indexes)
        if (i.column() == 0)
            rows.push_back(rowOf(i));
    const std::vector<std::uint8_t> bytes = ui->dragData(rows);
    auto* data = new QMimeData;
    data->setData(qs(kv::CorrelationUI::dragType()),
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    if (const std::optional<std::string> t = ui->fitTextOfRows(); t && !t->empty())
        data->setText(qs(*t));
    return data;
}

bool CorrelationBrowserModelNS::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                                const QModelIndex&) const
{
    return owner->ui && data && data->hasFormat(qs(kv::CorrelationUI::dragType()));
}

bool CorrelationBrowserModelNS::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                             const QModelIndex& parent)
{
    kv::CorrelationUI* ui = owner->ui;
    const QString type = qs(kv::CorrelationUI::dragType());
    if (!ui || !data || !data->hasFormat(type))
        return false;
    // On a row: the row itself; between the children of a row: that child.
    QModelIndex target = parent;
    if (row >= 0 && row < rowCount(parent))
        target = index(row, 0, parent);
    const QByteArray b = data->data(type);
    const std::vector<std::uint8_t> bytes(b.begin(), b.end());
    return ui->acceptDrop(bytes, rowOf(target));
}

CorrelationBrowserNS::CorrelationBrowserNS(CorrelationWindowNS* o)
    : QTreeView(nullptr), owner(o), rows(new CorrelationBrowserModelNS(o))
{
    setModel(rows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setUniformRowHeights(true);
    header()->setFixedHeight(int(kv::CorrelationUI::kHeaderHeight));
    header()->setMinimumSectionSize(12);
    header()->setStretchLastSection(true);
}

QModelIndex CorrelationBrowserNS::indexAt(const std::vector<int>& path, int column) const
{
    QModelIndex at;
    for (std::size_t k = 0; k < path.size(); ++k)
        at = rows->index(path[k], k + 1 == path.size() ? column : 0, at);
    return at;
}

int CorrelationBrowserNS::topLevelItemCount() const { return rows->rowCount(QModelIndex()); }

int CorrelationBrowserNS::childCount(const std::vector<int>& path) const { return rows->rowCount(indexAt(path)); }

QString CorrelationBrowserNS::text(const std::vector<int>& path, int column) const
{
    return rows->data(indexAt(path, column), Qt::DisplayRole).toString();
}

std::vector<std::int64_t> CorrelationBrowserNS::selectedRows() const
{
    std::vector<std::int64_t> out;
    if (selectionModel())
        for (const QModelIndex& i : selectionModel()->selectedRows(0))
            out.push_back(CorrelationBrowserModelNS::rowOf(i));
    std::sort(out.begin(), out.end());
    return out;
}

void CorrelationBrowserNS::dragMoveEvent(QDragMoveEvent* e)
{
    QTreeView::dragMoveEvent(e);
    // Drops land on a row, never between rows.
    if (!QTreeView::indexAt(e->position().toPoint()).isValid())
        e->ignore();
}

void CorrelationBrowserNS::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && owner->ui) {
        owner->ui->deleteSelection();
        return;
    }
    QTreeView::keyPressEvent(e);
}

void CorrelationBrowserNS::fillContextMenu(QMenu& menu)
{
    kv::CorrelationUI* ui = owner->ui;
    if (!ui)
        return;
    auto add = [&](const char* title, long tag, bool enabled) {
        QAction* a = menu.addAction(title);
        a->setData(qlonglong(tag));
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, this, [this, tag] { owner->browserCommand(tag); });
    };
    const bool any = topLevelItemCount() > 0;
    add("deselect all", 30036, any);
    add("select all", 30035, any);
    if (ui->isFitTabShown()) {
        add("copy fit results", 31291, true);
        add("copy G values as text", 31292, true);
        add("export G values to Excel", 31293, true);
        add("create a correlation viewer", 31287, true);
    } else if (ui->isSpikeTimingTabShown()) {
        if (ui->selectedOrAllItems().size() == 1)
            add("export event peak time...", 31288, true);
        else
            add("export event peak time... (A SINGLE ITEM MUST BE CHOSEN!", 31288, false);
        add("export raw spike timing data set to Igor", 31289, ui->spikeTimingDataSet() != nullptr);
    }
}

void CorrelationBrowserNS::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu menu(this);
    fillContextMenu(menu);
    if (!menu.isEmpty())
        menu.exec(e->globalPos());
}

// ---- the browser's handle

CorrelationBrowserTabNS::CorrelationBrowserTabNS(CorrelationWindowNS* o) : QWidget(o), owner(o)
{
    setFixedHeight(7);
    setCursor(Qt::OpenHandCursor);
    setToolTip("drag to make the list taller or shorter");
}

void CorrelationBrowserTabNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setPen(palette().mid().color());
    const int c = width() / 2;
    for (int dx : {-6, 0, 6})
        p.drawLine(c + dx - 2, height() / 2, c + dx + 2, height() / 2);
}

void CorrelationBrowserTabNS::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !owner->browser)
        return;
    dragging = true;
    startY = lastY = e->globalPosition().y();
    startWindowHeight = owner->height();
    startBrowserHeight = owner->browser->height();
    setCursor(Qt::ClosedHandCursor);
}

void CorrelationBrowserTabNS::mouseMoveEvent(QMouseEvent* e)
{
    const double y = e->globalPosition().y();
    if (!dragging || y == lastY)
        return;
    lastY = y;
    // The browser keeps a few rows; the window's top edge stays where it is.
    const int h = std::max(40, startBrowserHeight + int(std::lround(y - startY)));
    owner->browserHeight = h;
    owner->applyBrowserHeight();
    owner->resize(owner->width(), std::max(owner->minimumHeight(), startWindowHeight + h - startBrowserHeight));
}

void CorrelationBrowserTabNS::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !dragging)
        return;
    dragging = false;
    setCursor(Qt::OpenHandCursor);
}

// ---- the window

void CorrelationWindowNS::applyBrowserHeight()
{
    if (!browser)
        return;
    const bool fixed = browserHeight > 0 && ui && ui->tabIndex != 0;
    if (fixed)
        browser->setFixedHeight(browserHeight);
    else
        browser->setMinimumHeight(0), browser->setMaximumHeight(QWIDGETSIZE_MAX);
    if (tabs)
        tabs->setSizePolicy(QSizePolicy::Preferred, fixed ? QSizePolicy::Expanding : QSizePolicy::Maximum);
    // The plot and the browser stay as tall as the handle made them: the tab view takes the rest.
    if (auto* content = findChild<QBoxLayout*>("contentLayout")) {
        for (int i = 0; i < content->count(); ++i)
            if (QLayoutItem* item = content->itemAt(i)) {
                if (item->layout() && item->layout()->objectName() == "upper")
                    content->setStretch(i, fixed ? 0 : 1);
                else if (item->widget() == tabs)
                    content->setStretch(i, fixed ? 1 : 0);
            }
    }
    if (plot)
        plot->setMaximumHeight(fixed ? browserHeight + (handle ? handle->height() : 0) : QWIDGETSIZE_MAX);
}

CorrelationWindowNS::CorrelationWindowNS(kv::CorrelationUI* u) : QWidget(nullptr, Qt::Window), ui(u)
{
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    QWidget* loaded = wincNS::loadWindowFile("kv_correlationNS");
    if (!loaded) {
        // Without the window file the window keeps its plot and browser alone.
        loaded = new QWidget;
        auto* l = new QVBoxLayout(loaded);
        l->addWidget(new QWidget(loaded));
        loaded->findChild<QWidget*>()->setObjectName("plotView");
    }
    loaded->setParent(this);
    loaded->setWindowFlags(Qt::Widget);
    top->addWidget(loaded);
    resize(loaded->size());
    // The plot and the browser take the places the window file keeps for them.
    plot = new CorrelationPlotViewNS(u, this);
    browser = new CorrelationBrowserNS(this);
    if (QWidget* holder = loaded->findChild<QWidget*>("plotView"); holder && holder->parentWidget()) {
        if (QLayout* l = holder->parentWidget()->layout(); l && l->replaceWidget(holder, plot))
            delete holder;
    }
    // The browser with its handle below it.
    auto* browserColumn = new QWidget(this);
    auto* column = new QVBoxLayout(browserColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(browser);
    handle = new CorrelationBrowserTabNS(this);
    column->addWidget(handle);
    browser->setObjectName("browser");
    browser->setProperty("tag", qlonglong(1000));
    browser->setMinimumWidth(330);
    if (auto* old = loaded->findChild<QWidget*>("browser"); old && old->parentWidget()) {
        if (QLayout* l = old->parentWidget()->layout(); l && l->replaceWidget(old, browserColumn))
            delete old;
    }
    if (!browserColumn->parentWidget() || browserColumn->parentWidget() == this)
        top->addWidget(browserColumn);
    if (!plot->parentWidget())
        top->insertWidget(0, plot);
    scanGraph = new ScanGraphViewNS(u, this);
    top->addWidget(scanGraph);
    scanGraph->hide();
    tabs = loaded->findChild<QTabWidget*>("tabview");
    if (tabs)
        tabs->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    fitText = loaded->findChild<QTextEdit*>("fitResultText");
    if (fitText) {
        QFont f = fitText->font();
        f.setPointSize(10);
        fitText->setFont(f);
    }
    // The button that attaches the window under its source's window or
    // detaches it; shown only for a window with a source.
    disclosure = new QToolButton(this);
    disclosure->setCheckable(true);
    disclosure->setChecked(true);
    disclosure->setText("attached");
    disclosure->setToolTip("attach this window under its source window");
    top->insertWidget(0, disclosure, 0, Qt::AlignLeft);
    disclosure->setVisible(u && u->sourceWindow);
    QObject::connect(disclosure, &QToolButton::toggled, this, [this](bool on) {
        if (!ui)
            return;
        disclosure->setVisible(ui->sourceWindow != nullptr);
        ui->attachToSourceWindow(on);
    });
    scanningBox = loaded->findChild<QWidget*>("scanningFCSbox");
    fccsBox = loaded->findChild<QWidget*>("fccsBox");
    spikeTab = loaded->findChild<QWidget*>("spikeArea");
    if (!spikeTab)
        spikeTab = new QWidget(this);
    bindControls();
    document = std::make_unique<CorrelationDocumentT>(this);
    documentController = std::make_unique<CorrelationDocumentController>(this);
    documentController->initWithWindowT(document.get());

    QObject::connect(browser->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (refreshing || !ui)
            return;
        ui->setSelection(browser->selectedRows());
        ui->updatePanels();
        ui->updateRanges();
        showControls();
        plot->update();
    });
    QObject::connect(browser, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        if (!refreshing && ui) {
            const std::int64_t row = CorrelationBrowserModelNS::rowOf(i);
            QMetaObject::invokeMethod(this, [this, row] { if (ui) ui->setExpanded(row, true); }, Qt::QueuedConnection);
        }
    });
    QObject::connect(browser, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
        if (!refreshing && ui) {
            const std::int64_t row = CorrelationBrowserModelNS::rowOf(i);
            QMetaObject::invokeMethod(this, [this, row] { if (ui) ui->setExpanded(row, false); }, Qt::QueuedConnection);
        }
    });
    QObject::connect(browser, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        if (!ui)
            return;
        const std::int64_t row = CorrelationBrowserModelNS::rowOf(i);
        const int column = i.column();
        if (column == 0) {
            if (kv::corr::FcsUnit* unit = ui->unitOfItem(row)) {
                const QColor c = QColorDialog::getColor(QColor::fromRgba64(unit->colour.r, unit->colour.g, unit->colour.b),
                                                        this, QString());
                if (c.isValid()) {
                    const QRgba64 v = c.rgba64();
                    unit->colour = {v.red(), v.green(), v.blue()};
                    refresh();
                }
                return;
            }
        }
        ui->toggleGroupMean(row);
    });
    if (tabs)
        QObject::connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
            if (refreshing || !ui)
                return;
            // The panel sizes the window for the tab from its present size.
            ui->contentWidth = width();
            ui->contentHeight = height();
            ui->tabViewHeight = tabs->height();
            ui->tabIndex = index;
            messageT m;
            m.code = kv::CorrelationUI::msgRefreshForTab;
            ui->message(&m);
            if (ui && std::abs(ui->contentHeight - height()) >= 1) {
                refresh();
                if (layout())
                    layout()->activate();
                resize(width(), int(std::lround(ui->contentHeight)));
            }
        });
    // Copy in the spike tab copies the spike-timing rows (the browser's copy).
    auto* copy = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_C), spikeTab);
    copy->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(copy, &QShortcut::activated, this, [this] {
        if (!ui)
            return;
        messageT m;
        m.code = msgCopy;
        if (const int st = ui->message(&m); st != 0 && st != kStatusNotSupported)
            alertForError(st);
    });
}

QWidget* CorrelationWindowNS::tagged(long tag) const
{
    const auto it = controls.find(tag);
    return it == controls.end() ? nullptr : it->second;
}

void CorrelationWindowNS::bindControls()
{
    for (QWidget* w : findChildren<QWidget*>()) {
        bool ok = false;
        const long tag = long(w->property("tag").toLongLong(&ok));
        if (!ok || tag <= 0 || tag == 1000 || w == browser)
            continue;
        controls[tag] = w;
        if (auto* b = qobject_cast<QCheckBox*>(w)) {
            QObject::connect(b, &QCheckBox::toggled, this, [this, tag](bool on) {
                if (refreshing || !ui)
                    return;
                ui->controls[tag].value = on ? 1 : 0;
                controlChanged(tag);
            });
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            QObject::connect(c, &QComboBox::currentIndexChanged, this, [this, tag](int i) {
                if (refreshing || !ui)
                    return;
                ui->controls[tag].value = i;
                controlChanged(tag);
            });
        } else if (auto* p = qobject_cast<QPushButton*>(w)) {
            QObject::connect(p, &QPushButton::clicked, this, [this, tag] {
                if (ui)
                    controlChanged(tag);
            });
        } else if (auto* f = qobject_cast<QLineEdit*>(w)) {
            if (auto* s = dynamic_cast<SlideTextEditNS*>(f); s && s->slideTextEdit() && ui) {
                const kv::CorrelationUI::Control& m = ui->controls[tag];
                SlideTextEdit& te = *s->slideTextEdit();
                te.isInteger = m.integer;
                te.isLinear = !m.logarithmic;
                te.step = float(m.step > 0 ? m.step : 1);
                if (m.high > m.low)
                    te.minValue = m.low, te.maxValue = m.high;
                te.format = m.format;
                // While the field is dragged its callback runs with every step.
                if (m.callback != kv::CorrelationUI::Callback::none) {
                    DragBinding& b = dragBindings[tag];
                    b = {this, tag};
                    te.callbackObject = &b;
                    te.callback = [](void*, void* object, float value) {
                        auto* bound = static_cast<DragBinding*>(object);
                        CorrelationWindowNS* w = bound->window;
                        if (!w->ui || w->refreshing)
                            return;
                        w->draggedTag = bound->tag;
                        w->ui->controlDragged(bound->tag, double(value));
                        w->draggedTag = 0;
                    };
                }
                s->onAction = [this, tag](SlideTextEditNS* field) {
                    if (refreshing || !ui)
                        return;
                    ui->setTagText(tag, field->stringValue());
                    controlChanged(tag);
                };
            }
            QObject::connect(f, &QLineEdit::editingFinished, this, [this, tag, f] {
                if (refreshing || !ui || !f->isModified())
                    return;
                f->setModified(false);
                ui->setTagText(tag, f->text().toStdString());
                controlChanged(tag);
            });
        }
    }
    for (const char* key : {"isFitS", "isEtaCmode", "isDiffusionModelDendrite_fitY", "diffusionModel",
                            "TEdiffusiotnModelDendrite_Y", "diffusionModelDendrite_Dz"}) {
        QWidget* w = findChild<QWidget*>(key);
        if (!w)
            continue;
        const std::string k = std::string(key) == "TEdiffusiotnModelDendrite_Y" ? "diffusionModelDendrite_Y" : key;
        choices[k] = w;
        auto changed = [this] {
            if (!refreshing && ui)
                ui->applyFitSettings(), refresh();
        };
        if (auto* b = qobject_cast<QCheckBox*>(w))
            QObject::connect(b, &QCheckBox::toggled, this, [this, k, changed](bool on) {
                if (!refreshing && ui)
                    ui->windic[k] = on ? 1 : 0, changed();
            });
        else if (auto* c = qobject_cast<QComboBox*>(w))
            QObject::connect(c, &QComboBox::currentIndexChanged, this, [this, k, changed](int i) {
                if (!refreshing && ui)
                    ui->windic[k] = i, changed();
            });
        else if (auto* f = qobject_cast<QLineEdit*>(w))
            QObject::connect(f, &QLineEdit::editingFinished, this, [this, k, f, changed] {
                if (!refreshing && ui)
                    ui->windic[k] = f->text().toDouble(), changed();
            });
    }
}

void CorrelationWindowNS::controlChanged(long tag)
{
    if (!ui)
        return;
    const kv::CorrelationUI::Callback cb = ui->controls[tag].callback;
    if (!ui->doCommand(tag) && cb == kv::CorrelationUI::Callback::scale)
        plot->update();
    if (ui)
        refresh();
}

void CorrelationWindowNS::showControls()
{
    if (!ui)
        return;
    const bool was = refreshing;
    refreshing = true;
    for (const auto& [tag, w] : controls) {
        const auto it = ui->controls.find(tag);
        if (it == ui->controls.end())
            continue;
        const kv::CorrelationUI::Control& c = it->second;
        w->setEnabled(c.enabled);
        // Hidden controls stay hidden; the tab pages show with their tab.
        if (tag != 1301 && tag != 1400 && tag != 1500)
            w->setVisible(!c.hidden);
        if (auto* b = qobject_cast<QCheckBox*>(w)) {
            b->setChecked(c.value != 0);
            if (!c.title.empty())
                b->setText(qs(c.title));
        } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
            cb->setCurrentIndex(std::clamp(int(c.value), 0, std::max(0, cb->count() - 1)));
            if (!c.text.empty())
                cb->setItemText(cb->currentIndex(), qs(c.text));
        } else if (auto* f = qobject_cast<QLineEdit*>(w)) {
            // The field being dragged shows its own steps.
            if (tag != draggedTag && (!f->hasFocus() || !f->isModified()))
                f->setText(qs(c.text));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            if (!c.text.empty())
                l->setText(qs(c.text));
        } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
            if (t->toPlainText().toStdString() != c.text)
                t->setPlainText(qs(c.text));
        }
    }
    for (const auto& [key, w] : choices) {
        const double v = ui->dictionaryValue(key);
        if (auto* b = qobject_cast<QCheckBox*>(w))
            b->setChecked(v != 0);
        else if (auto* c = qobject_cast<QComboBox*>(w))
            c->setCurrentIndex(std::clamp(int(v), 0, std::max(0, c->count() - 1)));
        else if (auto* f = qobject_cast<QLineEdit*>(w); f && !f->hasFocus())
            f->setText(qs(stringf("%g", v)));
    }
    if (scanningBox)
        scanningBox->setVisible(ui->showsAcquisitionSettings());
    if (fccsBox)
        fccsBox->setVisible(ui->fccsShown);
    refreshing = was;
}

void CorrelationWindowNS::browserCommand(long tag)
{
    if (!ui)
        return;
    switch (tag) {
    case 30035: browser->selectAll(); break;
    case 30036: browser->clearSelection(); break;
    case 31291:
        if (const std::optional<std::string> t = ui->fitTextOfRows(); t && !t->empty())
            QApplication::clipboard()->setText(qs(*t));
        break;
    case 31292:
        if (const std::string t = ui->gValuesText(); !t.empty())
            QApplication::clipboard()->setText(qs(t));
        break;
    case 31293:
        // "This feature is not supported!" where there is no Excel.
        if (const int st = ui->exportGValuesToExcel(); st != 0 && st != kStatusCancelled)
            alertForError(st);
        break;
    case 31287:
    case 31288:
    case 31289: {
        messageT m;
        m.code = tag;
        if (const int st = ui->message(&m); st != 0 && st != kStatusCancelled)
            alertForError(st);
        break;
    }
    default: break;
    }
}

void CorrelationWindowNS::refresh()
{
    if (!ui)
        return;
    const bool was = refreshing;
    refreshing = true;
    setWindowTitle(qs(ui->windowTitle()));
    if (tabs && tabs->currentIndex() != ui->tabIndex && ui->tabIndex >= 0 && ui->tabIndex < tabs->count())
        tabs->setCurrentIndex(ui->tabIndex);
    if (!spikeTabFilled && ui->tabIndex == 2 && spikeTabMaker())
        if (SpikeTimingBrowser* b = ui->spikeTimingDataSet()) {
            spikeTabMaker()(spikeTab, *b);
            spikeTabFilled = true;
        }
    // The tab view keeps only its strip on the collapsed tab: the pages not
    // shown give up their room.
    if (tabs) {
        for (int i = 0; i < tabs->count(); ++i)
            if (QWidget* page = tabs->widget(i))
                page->setSizePolicy(i == ui->tabIndex ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                    i == ui->tabIndex ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        tabs->setMaximumHeight(ui->tabIndex == 0 ? 28 : QWIDGETSIZE_MAX);
    }
    showControls();
    refreshing = was;
    reloadRows();
}

void CorrelationWindowNS::reloadRows()
{
    if (!ui)
        return;
    if (tabs && tabs->currentIndex() != ui->tabIndex && ui->tabIndex >= 0 && ui->tabIndex < tabs->count()) {
        refresh();
        return;
    }
    const bool was = refreshing;
    refreshing = true;
    setWindowTitle(qs(ui->windowTitle()));
    // The rows as a tree; the cells are read when they are shown.
    using Change = CorrelationBrowserModelNS::Change;
    const std::vector<int>& cols = ui->columns;
    const Change change = browser->rows->reset();
    if (change == Change::none) {
        browser->viewport()->update();
    } else {
        browser->header()->setFixedHeight(int(kv::CorrelationUI::kHeaderHeight));
        for (int i = 0; i < int(cols.size()); ++i) {
            if (cols[std::size_t(i)] == 2000)
                browser->setColumnWidth(i, 64);
            else if (cols[std::size_t(i)] == 2003 || cols[std::size_t(i)] == 2004)
                browser->setColumnWidth(i, 68);
            else if (cols[std::size_t(i)] == 2001)
                browser->setColumnWidth(i, 90);
        }
        // Groups and means open as their expanded flags say.
        for (std::int64_t row = 0; row < std::int64_t(ui->items.size()); ++row) {
            const kv::CorrelationUI::Item& it = ui->items[std::size_t(row)];
            bool open = false;
            if (it.isGroupRow() && std::size_t(it.group) < ui->groups.size()) {
                open = ui->groups[std::size_t(it.group)]->display;
            } else if (it.isMeanRow() && std::size_t(it.group) < ui->groups.size()) {
                const auto& means = ui->groups[std::size_t(it.group)]->means;
                open = std::size_t(it.mean) < means.size() && means[std::size_t(it.mean)]->display;
            } else {
                continue;
            }
            const QModelIndex at = browser->rows->indexOfRow(row);
            if (change == Change::rebuilt ? open : open != browser->isExpanded(at))
                browser->setExpanded(at, open);
        }
    }
    // The selection follows the rows' marks.
    std::vector<std::int64_t> marked;
    for (std::int64_t row = 0; row < std::int64_t(ui->items.size()); ++row)
        if (ui->items[std::size_t(row)].selected)
            marked.push_back(row);
    if (marked != browser->selectedRows()) {
        QItemSelection chosen;
        for (std::int64_t row : marked)
            chosen.select(browser->rows->indexOfRow(row, 0), browser->rows->indexOfRow(row, int(cols.size()) - 1));
        browser->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    }
    applyBrowserHeight();
    refreshing = was;
    scanGraph->setVisible(ui->scanning.on);
    scanGraph->update();
    plot->update();
}

CorrelationWindowNS::~CorrelationWindowNS()
{
    // The core window lets go of this window without closing it again.
    if (kv::host::Window* w = kv::qt::QtWindow::of(this); w && w->owner() == documentController.get())
        w->setOwner(nullptr);
    if (document)
        document->nsWindowController = nullptr, document->nsWindow = nullptr;
}

void CorrelationWindowNS::closeEvent(QCloseEvent* e)
{
    // The close box asks as File > Close does; Cancel keeps the window.
    if (ui && ui->askSaveBeforeClose() != 0) {
        e->ignore();
        return;
    }
    if (ui)
        ui->requestClose();
    e->accept();
}

void CorrelationWindowNS::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The window grows with its fit and spike tabs: the whole of it stays on the screen.
    if (isVisible())
        QTimer::singleShot(0, this, [this] { kv::qt::keepOnScreen(this); });
}

std::function<void(QWidget*, SpikeTimingBrowser&)>& CorrelationWindowNS::spikeTabMaker()
{
    static std::function<void(QWidget*, SpikeTimingBrowser&)> f;  // made on first use, whoever installs first
    return f;
}

CorrelationWindowNS* correlationWindowOf(const kv::CorrelationUI& ui)
{
    auto it = hostNS().windows.find(&ui);
    return it == hostNS().windows.end() ? nullptr : it->second;
}

void installCorrelationWindows() { kv::CorrelationUI::setWindowHost(&hostNS()); }

// Installed while the program starts (kept by the library's INSTALLS).
bool kdCorrelationWindowNSInstalled = (installCorrelationWindows(), true);
