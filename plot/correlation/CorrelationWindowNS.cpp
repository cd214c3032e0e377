#include "plot/correlation/CorrelationWindowNS.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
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
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/SlideTextEditNS.h"
#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"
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
                if (QApplication::instance())
                    delete it->second;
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
    bool hasWindow(const kv::CorrelationUI& c) const override
    {
        auto it = windows.find(&c);
        return it != windows.end() && it->second && it->second->isVisible();
    }
    std::map<const kv::CorrelationUI*, CorrelationWindowNS*> windows;
    ScanImageWindowNS* scanImage = nullptr;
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
    if (v.empty() || !(seconds > 0))
        return;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double y0 = *lo, span = *hi - *lo;
    // Line i lies at i x (the recording's time / line count).
    const double perLine = seconds / std::max(ui->scanning.lineN, 1.0);
    QPolygonF line;
    for (std::size_t i = 0; i < v.size(); ++i)
        line << QPointF(area.left() + area.width() * double(i) * perLine / seconds,
                        area.bottom() - (span > 0 ? (v[i] - y0) / span : 0.5) * area.height());
    p.setPen(QPen(QColor(0, 0, 160), 1));
    p.drawPolyline(line);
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

void CorrelationPlotViewNS::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu menu(this);
    fillContextMenu(menu);
    menu.exec(e->globalPos());
}

// ---- the browser

CorrelationBrowserNS::CorrelationBrowserNS(CorrelationWindowNS* o) : QTreeWidget(nullptr), owner(o)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    header()->setFixedHeight(int(kv::CorrelationUI::kHeaderHeight));
    header()->setMinimumSectionSize(12);
}

std::int64_t CorrelationBrowserNS::rowOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).toLongLong() : -1;
}

QStringList CorrelationBrowserNS::mimeTypes() const { return {qs(kv::CorrelationUI::dragType()), "text/plain"}; }

QMimeData* CorrelationBrowserNS::mimeData(const QList<QTreeWidgetItem*>& items) const
{
    kv::CorrelationUI* ui = owner->ui;
    if (!ui)
        return nullptr;
    std::vector<std::int64_t> rows;
    for (const QTreeWidgetItem* it : items)
        rows.push_back(rowOf(it));
    const std::vector<std::uint8_t> bytes = ui->dragData(rows);
    auto* data = new QMimeData;
    data->setData(qs(kv::CorrelationUI::dragType()),
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    if (const std::optional<std::string> t = ui->fitTextOfRows(); t && !t->empty())
        data->setText(qs(*t));
    return data;
}

void CorrelationBrowserNS::dragMoveEvent(QDragMoveEvent* e)
{
    QTreeWidget::dragMoveEvent(e);
    // Drops land on a row, never between rows.
    if (!itemAt(e->position().toPoint()))
        e->ignore();
}

bool CorrelationBrowserNS::dropMimeData(QTreeWidgetItem* parent, int index, const QMimeData* data, Qt::DropAction)
{
    kv::CorrelationUI* ui = owner->ui;
    const QString type = qs(kv::CorrelationUI::dragType());
    if (!ui || !data || !data->hasFormat(type))
        return false;
    // On a row: the row itself; between the children of a row: that child.
    QTreeWidgetItem* target = parent && index >= 0 && index < parent->childCount() ? parent->child(index) : parent;
    if (!target && index >= 0 && index < topLevelItemCount())
        target = topLevelItem(index);
    const QByteArray b = data->data(type);
    const std::vector<std::uint8_t> bytes(b.begin(), b.end());
    return ui->acceptDrop(bytes, rowOf(target));
}

void CorrelationBrowserNS::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && owner->ui) {
        owner->ui->deleteSelection();
        return;
    }
    QTreeWidget::keyPressEvent(e);
}

void CorrelationBrowserNS::contextMenuEvent(QContextMenuEvent* e)
{
    kv::CorrelationUI* ui = owner->ui;
    if (!ui)
        return;
    QMenu menu(this);
    auto add = [&](const char* title, long tag, bool enabled) {
        QAction* a = menu.addAction(title);
        a->setData(qlonglong(tag));
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, this, [this, tag] { owner->browserCommand(tag); });
    };
    const bool rows = topLevelItemCount() > 0;
    add("deselect all", 30036, rows);
    add("select all", 30035, rows);
    if (ui->isFitTabShown()) {
        add("copy fit results", 31291, true);
        add("copy G values as text", 31292, true);
        add("export G values to Excel", 31293, true);
        add("create a correlation viewer", 31287, true);
    }
    menu.exec(e->globalPos());
}

// ---- the window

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
    if (auto* old = loaded->findChild<QTreeWidget*>("browser"); old && old->parentWidget()) {
        if (QLayout* l = old->parentWidget()->layout(); l && l->replaceWidget(old, browser)) {
            browser->setObjectName("browser");
            browser->setProperty("tag", qlonglong(1000));
            browser->setMinimumWidth(330);
            delete old;
        }
    }
    if (!browser->parentWidget())
        top->addWidget(browser);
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

    QObject::connect(browser, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (refreshing || !ui)
            return;
        std::vector<std::int64_t> rows;
        for (QTreeWidgetItem* it : browser->selectedItems())
            rows.push_back(CorrelationBrowserNS::rowOf(it));
        ui->setSelection(rows);
        ui->updatePanels();
        ui->updateRanges();
        showControls();
        plot->update();
    });
    QObject::connect(browser, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* it) {
        if (!refreshing && ui) {
            const std::int64_t row = CorrelationBrowserNS::rowOf(it);
            QMetaObject::invokeMethod(this, [this, row] { if (ui) ui->setExpanded(row, true); }, Qt::QueuedConnection);
        }
    });
    QObject::connect(browser, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* it) {
        if (!refreshing && ui) {
            const std::int64_t row = CorrelationBrowserNS::rowOf(it);
            QMetaObject::invokeMethod(this, [this, row] { if (ui) ui->setExpanded(row, false); }, Qt::QueuedConnection);
        }
    });
    QObject::connect(browser, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it, int column) {
        if (!ui)
            return;
        const std::int64_t row = CorrelationBrowserNS::rowOf(it);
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
    // A window of stored correlations saves them (Save, Save As).
    if (dynamic_cast<kv::ExtractedCorrelation*>(u))
        for (const auto& [keys, code] : {std::pair{QKeySequence(QKeySequence::Save), msgSave},
                                         std::pair{QKeySequence(QKeySequence::SaveAs), msgSaveAs}}) {
            const std::int64_t c = code;
            QObject::connect(new QShortcut(keys, this), &QShortcut::activated, this, [this, c] {
                auto* x = dynamic_cast<kv::ExtractedCorrelation*>(ui);
                messageT m;
                m.code = c;
                if (const int st = x ? x->message(&m) : 0; st != 0 && st != kStatusCancelled)
                    alertForError(st);
            });
        }
    // Copy in the spike tab copies the spike-timing rows (the browser's copy).
    auto* copy = new QShortcut(QKeySequence::Copy, spikeTab);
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
            if (!f->hasFocus() || !f->isModified())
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
    case 31293: ui->exportGValuesToExcel(); break;
    case 31287: {
        messageT m;
        m.code = kv::CorrelationUI::msgCreateViewer;
        ui->message(&m);
        break;
    }
    default: break;
    }
}

void CorrelationWindowNS::refresh()
{
    if (!ui)
        return;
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
    refreshing = true;

    // The rows: their columns, names, values and colour dots, as a tree.
    const std::vector<int>& cols = ui->columns;
    browser->setColumnCount(int(cols.size()));
    QStringList titles;
    for (const std::string& t : ui->columnTitles)
        titles << qs(t);
    browser->setHeaderLabels(titles);
    browser->header()->setFixedHeight(int(kv::CorrelationUI::kHeaderHeight));
    for (int i = 0; i < int(cols.size()); ++i) {
        if (cols[std::size_t(i)] == 2000)
            browser->setColumnWidth(i, 44);
        else if (cols[std::size_t(i)] == 2003 || cols[std::size_t(i)] == 2004)
            browser->setColumnWidth(i, 68);
        else if (cols[std::size_t(i)] == 2001)
            browser->setColumnWidth(i, 90);
    }
    browser->clear();
    browser->itemOfRow.clear();
    for (std::int64_t row = 0; row < std::int64_t(ui->items.size()); ++row) {
        const kv::CorrelationUI::Item& it = ui->items[std::size_t(row)];
        QTreeWidgetItem* parent = it.parent >= 0 ? browser->itemOfRow[it.parent] : nullptr;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(browser);
        item->setData(0, Qt::UserRole, qlonglong(row));
        browser->itemOfRow[row] = item;
        for (int i = 0; i < int(cols.size()); ++i) {
            const int column = cols[std::size_t(i)];
            if (column == 2000) {
                if (kv::corr::FcsUnit* u = ui->unitOfItem(row)) {
                    QPixmap dot(9, 9);
                    dot.fill(Qt::transparent);
                    QPainter p(&dot);
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor::fromRgba64(u->colour.r, u->colour.g, u->colour.b));
                    p.drawEllipse(QRectF(0, 0, 9, 9));
                    item->setIcon(i, QIcon(dot));
                }
                continue;
            }
            if (const std::optional<std::string> t = ui->cellText(row, column)) {
                item->setText(i, qs(*t));
                if (column >= 2002) {
                    QFont f = item->font(i);
                    f.setPointSize(9);
                    item->setFont(i, f);
                }
            }
        }
        kv::CorrelationUI::ResolvedItem r;
        if (ui->resolveItem(row, r) == 0 && (it.isGroupRow() || it.isMeanRow()))
            item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        if (it.selected)
            item->setSelected(true);
    }
    for (std::int64_t row = 0; row < std::int64_t(ui->items.size()); ++row) {
        const kv::CorrelationUI::Item& it = ui->items[std::size_t(row)];
        kv::CorrelationUI::ResolvedItem r;
        if ((it.isGroupRow() || it.isMeanRow()) && ui->resolveItem(row, r) == 0) {
            const bool open = it.isGroupRow() ? r.multi && r.multi->display : r.meanSet && r.meanSet->display;
            browser->itemOfRow[row]->setExpanded(open);
        }
    }
    refreshing = false;
    scanGraph->setVisible(ui->scanning.on);
    scanGraph->update();
    plot->update();
}

void CorrelationWindowNS::closeEvent(QCloseEvent* e)
{
    if (ui)
        ui->requestClose();
    e->accept();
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
