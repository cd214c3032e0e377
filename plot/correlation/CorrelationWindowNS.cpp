#include "plot/correlation/CorrelationWindowNS.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/alert.h"
#include "foundation/stringf.h"
#include "platform/qt/qtCanvas.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "plot/correlation/correlationDraw.h"

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

double fieldValue(QLineEdit* f, double old)
{
    bool ok = false;
    const double v = f->text().toDouble(&ok);
    return ok && std::isfinite(v) ? v : old;
}

template <class W>
W* tagged(W* w, long tag)
{
    w->setProperty("tag", qlonglong(tag));
    return w;
}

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
    setMinimumSize(360, 260);
    setProperty("tag", qlonglong(1001));
}

void CorrelationPlotViewNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    kv::QtCanvas canvas(p);
    if (ui)
        kv::corr::drawCorrelationPlot(*ui, canvas, {0, 0, double(width()), double(height())});
}

CorrelationWindowNS::CorrelationWindowNS(kv::CorrelationUI* u) : QWidget(nullptr, Qt::Window), ui(u)
{
    auto* split = new QSplitter(this);
    auto* left = new QWidget(split);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    plot = new CorrelationPlotViewNS(u, left);
    scanGraph = new ScanGraphViewNS(u, left);
    leftColumn->addWidget(plot, 1);
    leftColumn->addWidget(scanGraph);
    scanGraph->hide();
    auto* side = new QWidget(split);
    auto* column = new QVBoxLayout(side);
    browser = tagged(new QTreeWidget(side), 2000);
    browser->setColumnCount(3);
    browser->setHeaderLabels({"curve", "fit result", "count/s"});
    browser->setRootIsDecorated(false);
    browser->setSelectionMode(QAbstractItemView::ExtendedSelection);
    column->addWidget(browser, 1);
    // Delete and Backspace delete the selected rows' curves.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)}) {
        auto* del = new QShortcut(key, browser);
        del->setContext(Qt::WidgetShortcut);
        QObject::connect(del, &QShortcut::activated, this, [this] {
            if (ui)
                ui->deleteSelection();
        });
    }
    // The browser's menu: the rows in question into a new correlation viewer.
    browser->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* viewer = new QAction("create a correlation viewer", browser);
    viewer->setData(qlonglong(kv::CorrelationUI::msgCreateViewer));
    browser->addAction(viewer);
    QObject::connect(viewer, &QAction::triggered, this, [this] {
        if (!ui)
            return;
        messageT m;
        m.code = kv::CorrelationUI::msgCreateViewer;
        ui->message(&m);
    });
    tabs = new QTabWidget(side);
    column->addWidget(tabs);

    auto* compute = new QWidget(tabs);
    auto* cf = new QFormLayout(compute);
    estimator = tagged(new QComboBox(compute), 1034);
    estimator->addItems({"direct", "binned", "boxed 2", "boxed 3", "boxed 4"});
    cf->addRow("estimator", estimator);
    bleach = tagged(new QCheckBox("bleach correction", compute), 1021);
    pairs = tagged(new QCheckBox("cross correlation between points", compute), 1028);
    scanImage = tagged(new QCheckBox("scan image", compute), 1060);
    igorOption = tagged(new QCheckBox("Igor: with fit", compute), 1033);
    for (QCheckBox* b : {bleach, pairs, scanImage, igorOption})
        cf->addRow(b);
    auto* recompute = tagged(new QPushButton("Recompute", compute), 1040);
    cf->addRow(recompute);
    auto* toIgor = tagged(new QPushButton("Export to Igor", compute), 1022);
    cf->addRow(toIgor);
    QObject::connect(toIgor, &QPushButton::clicked, this, [this] {
        if (!ui)
            return;
        readComputeControls();
        if (const int st = ui->exportSelectionToIgor(nullptr, nullptr, false, nullptr); st != 0)
            alertForError(st);
    });
    tabs->addTab(compute, "correlation");

    auto* fit = new QWidget(tabs);
    auto* ff = new QFormLayout(fit);
    components = tagged(new QSpinBox(fit), 1101);
    components->setRange(1, 3);
    ff->addRow("components", components);
    model = tagged(new QComboBox(fit), 1102);
    model->addItems({"2D", "3D", "dendrite"});
    ff->addRow("model", model);
    rxy = tagged(new QLineEdit(fit), 1103);
    rz = tagged(new QLineEdit(fit), 1104);
    tauMin = tagged(new QLineEdit(fit), 1105);
    tauMax = tagged(new QLineEdit(fit), 1106);
    ff->addRow("Rxy [\xC2\xB5m]", rxy);
    ff->addRow("Rz [\xC2\xB5m]", rz);
    ff->addRow("\xCF\x84 min [ms]", tauMin);
    ff->addRow("\xCF\x84 max [ms]", tauMax);
    triplet = tagged(new QCheckBox("triplet", fit), 1107);
    fitGinf = tagged(new QCheckBox("fit Ginf", fit), 1108);
    weighted = tagged(new QCheckBox("weighted", fit), 1109);
    fitS = tagged(new QCheckBox("fit Rz/Rxy", fit), 1110);
    twoPhoton = tagged(new QCheckBox("two-photon", fit), 1111);
    for (QCheckBox* b : {triplet, fitGinf, weighted, fitS, twoPhoton})
        ff->addRow(b);
    auto* apply = tagged(new QPushButton("Apply", fit), 1112);
    ff->addRow(apply);
    tabs->addTab(fit, "fit");
    spikeTab = new QWidget(tabs);
    tabs->addTab(spikeTab, "spike timing");
    // Copy in the tab copies the spike-timing rows (the browser's copy).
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

    split->addWidget(left);
    split->addWidget(side);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    auto* top = new QHBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(split);
    resize(900, 520);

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
    QObject::connect(browser, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (refreshing || !ui)
            return;
        std::vector<std::int64_t> rows;
        for (QTreeWidgetItem* it : browser->selectedItems())
            rows.push_back(browser->indexOfTopLevelItem(it));
        ui->setSelection(rows);
        plot->update();
    });
    QObject::connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (refreshing || !ui)
            return;
        ui->tabIndex = index;
        messageT m;
        m.code = kv::CorrelationUI::msgRefreshForTab;
        ui->message(&m);
    });
    QObject::connect(recompute, &QPushButton::clicked, this, [this] {
        if (!ui)
            return;
        readComputeControls();
        ui->recompute();
    });
    QObject::connect(apply, &QPushButton::clicked, this, [this] { applyFitControls(); });
    for (QCheckBox* b : {bleach, pairs, scanImage, igorOption})
        QObject::connect(b, &QCheckBox::toggled, this, [this] {
            if (!refreshing)
                readComputeControls();
        });
    QObject::connect(estimator, &QComboBox::currentIndexChanged, this, [this] {
        if (!refreshing)
            readComputeControls();
    });
}

void CorrelationWindowNS::readComputeControls()
{
    if (!ui)
        return;
    ui->bleachOn = bleach->isChecked();
    ui->pairMode = pairs->isChecked();
    ui->scanImageOn = scanImage->isChecked();
    ui->igorOption = igorOption->isChecked();
    ui->estimatorMode = estimator->currentIndex();  // the index is the mode
}

void CorrelationWindowNS::applyFitControls()
{
    if (!ui)
        return;
    kv::corr::FitSettings& s = ui->fitSettings;
    s.componentN = components->value();
    s.diffusionModel = model->currentIndex();
    s.Rxy = fieldValue(rxy, s.Rxy);
    s.Rz = fieldValue(rz, s.Rz);
    s.fitTauMin = fieldValue(tauMin, s.fitTauMin);
    s.fitTauMax = fieldValue(tauMax, s.fitTauMax);
    s.isTriplet = triplet->isChecked();
    s.isFitGinf = fitGinf->isChecked();
    s.isWeighted = weighted->isChecked();
    s.isFitS = fitS->isChecked();
    s.isTwoPhoton = twoPhoton->isChecked();
    // New windows and the preference file start from the last settings read.
    kv::corr::defaultFitSettings() = s;
    ui->refreshDisplay();
}

void CorrelationWindowNS::refresh()
{
    if (!ui)
        return;
    refreshing = true;
    const std::string source = ui->name();
    setWindowTitle(qs(source.empty() ? ui->windowTitle() : ui->windowTitle() + " - " + source));
    if (tabs->currentIndex() != ui->tabIndex && ui->tabIndex >= 0 && ui->tabIndex < tabs->count())
        tabs->setCurrentIndex(ui->tabIndex);
    if (!spikeTabFilled && ui->tabIndex == 2 && spikeTabMaker())
        if (SpikeTimingBrowser* b = ui->spikeTimingDataSet()) {
            spikeTabMaker()(spikeTab, *b);
            spikeTabFilled = true;
        }
    bleach->setChecked(ui->bleachOn);
    pairs->setChecked(ui->pairMode);
    scanImage->setChecked(ui->scanImageOn);
    igorOption->setChecked(ui->igorOption);
    estimator->setCurrentIndex(std::clamp(ui->estimatorMode, 0, estimator->count() - 1));
    const kv::corr::FitSettings& s = ui->fitSettings;
    components->setValue(s.componentN);
    model->setCurrentIndex(std::clamp(s.diffusionModel, 0, 2));
    rxy->setText(qs(stringf("%g", s.Rxy)));
    rz->setText(qs(stringf("%g", s.Rz)));
    tauMin->setText(qs(stringf("%g", s.fitTauMin)));
    tauMax->setText(qs(stringf("%g", s.fitTauMax)));
    triplet->setChecked(s.isTriplet);
    fitGinf->setChecked(s.isFitGinf);
    weighted->setChecked(s.isWeighted);
    fitS->setChecked(s.isFitS);
    twoPhoton->setChecked(s.isTwoPhoton);

    browser->headerItem()->setText(1, ui->spikeMode ? "" : "fit result");
    browser->headerItem()->setText(2, ui->spikeMode ? "spike#" : "count/s");
    browser->clear();
    const bool fitShown = ui->isFitTabShown();
    for (std::int64_t row = 0; row < std::int64_t(ui->items.size()); ++row) {
        auto* it = new QTreeWidgetItem(browser);
        it->setText(0, qs(ui->itemLabel(row)));
        if (kv::corr::FcsUnit* u = ui->unitOfItem(row)) {
            if (fitShown && u->isRefitRequested)
                u->refit();
            if (fitShown && u->isFitted)
                it->setText(1, qs(kv::corr::reportText(*u, 0, " ", " ", " ", true)));
            if (const double rate = ui->countRate(*u); rate >= 0)
                it->setText(2, qs(stringf("%.3g", rate)));
        }
        if (ui->items[std::size_t(row)].selected)
            it->setSelected(true);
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
