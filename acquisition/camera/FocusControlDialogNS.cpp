#include "acquisition/camera/FocusControlDialogNS.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/dispatch.h"
#include "plot/graph/plotXY.h"

namespace {

using Curve = graph::PlotXY<double, double>;

const char* const kFrom = "FocusControlExposeAdjustFrom";
const char* const kTo = "FocusControlExposeAdjustTo";

double prefValue(const char* key)
{
    const kv::Value v = Pref(kv::Value(key)).value();
    return v.isNumber() ? v.doubleValue() : 0;
}

// A number typed in a field, none when it holds none.
bool typed(const QLineEdit* e, double& v)
{
    const std::string t = e->text().toStdString();
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    return end != t.c_str() && std::isfinite(v);
}

QWidget* tagged(QWidget* root, long tag) { return wincNS::childWithTag(root, tag); }

// The method pop-up: its items carry the method codes.
void showMethods(BioImageDialog::AutofocusT& af)
{
    auto* c = af.window ? dynamic_cast<FocusControlDialogNS*>(af.window->controller()) : nullptr;
    QWidget* top = c ? c->widget() : nullptr;
    auto* popup = qobject_cast<QComboBox*>(tagged(top, 110));
    if (!popup)
        return;
    popup->clear();
    if (af.zdcAvailable)
        popup->addItem("ZDC", 1);
    popup->addItem("normalized variance (suitable to transmit optics)", 2);
    popup->addItem("autocorelation (suitable to fluorescence)", 3);
    popup->setCurrentIndex(std::max(0, popup->findData(qlonglong(af.method))));
    if (QWidget* config = tagged(top, 105))
        config->setToolTip(af.method == 1 ? "Glass-bottom surface searching range can be set by pressing the config button."
                                          : "Conditions for software autofocus are selected.");
}

long chosenMethod(BioImageDialog::AutofocusT& af)
{
    auto* c = af.window ? dynamic_cast<FocusControlDialogNS*>(af.window->controller()) : nullptr;
    auto* popup = c ? qobject_cast<QComboBox*>(tagged(c->widget(), 110)) : nullptr;
    return popup && popup->currentIndex() >= 0 ? long(popup->currentData().toLongLong()) : af.method;
}

QWidget* dialogWidget(windowT& dialog)
{
    auto* c = dynamic_cast<wincNS*>(dialog.controller());
    return c ? c->widget() : nullptr;
}

int softwareConfig(BioImageDialog::AutofocusT& af)
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogAutofocusConfig", new wincNS()) != 0 || !dialog.hasController())
        return 256;
    QWidget* top = dialogWidget(dialog);
    auto* start = qobject_cast<QLineEdit*>(tagged(top, 7));
    auto* minimum = qobject_cast<QLineEdit*>(tagged(top, 9));
    QWidget* matrix = tagged(top, 10);
    if (!start || !minimum || !matrix)
        return 256;
    start->setText(QString::fromStdString(stringf("%.1f", af.startRangeUm)));
    minimum->setText(QString::fromStdString(stringf("%.1f", af.minRangeUm)));
    start->setToolTip("Best contrast focus point is searched by scanning \u00b1[starting search range] from the current position");
    minimum->setToolTip("The scanning range is narrowed to find the largest contrast point until reaching the scanning "
                        "range is narrower than this [allowable minimal range].");
    matrix->setToolTip("Contrast calculation is performed in entire  subregion area in the 'full' image ([entire sub "
                       "region]) or 1/3 x 1/3 center area of it by [1/3 of the area] option.");
    const QList<QRadioButton*> cells = matrix->findChildren<QRadioButton*>();
    if (cells.size() >= 2)
        cells[af.region == 2 ? 1 : 0]->setChecked(true);
    long tag = 0;
    do
        tag = dialog.modalLoop(false);
    while (tag != 0 && tag != 1 && tag != 2);
    if (tag != 1) {
        dialog.close();
        return 257;
    }
    af.region = cells.size() >= 2 && cells[1]->isChecked() ? 2 : 1;
    double v = 0;
    if (typed(minimum, v))
        af.minRangeUm = v;
    if (typed(start, v))
        af.startRangeUm = v;
    dialog.close();
    return 0;
}

int zdcConfig(BioImageDialog::AutofocusT&)
{
    Pref up(kv::Value("Autofocus_ZDC_upwardSearchRangeUm")), down(kv::Value("Autofocus_ZDC_downwardSearchRangeUm"));
    if (up.value().isNull())
        up.setValue(kv::Value(100));
    if (down.value().isNull())
        down.setValue(kv::Value(300));
    windowT dialog;
    if (dialog.loadNibWindow("DialogAutofocusConfig zdc", new wincNS()) != 0 || !dialog.hasController())
        return 256;
    QWidget* top = dialogWidget(dialog);
    auto* upField = qobject_cast<QLineEdit*>(tagged(top, 7));
    auto* downField = qobject_cast<QLineEdit*>(tagged(top, 9));
    auto* popup = qobject_cast<QComboBox*>(tagged(top, 10));
    if (!upField || !downField || !popup)
        return 256;
    UserDefault table(kv::Value("OlympusZDCAFTBL"));
    const kv::Value before = table.value();
    const long current = before.isNumber() ? long(before.doubleValue()) : 19;
    popup->clear();
    for (const auto& [name, index] : BioImageDialog::AutofocusT::zdcObjectives())
        popup->addItem(name, index);
    popup->setCurrentIndex(popup->findData(qlonglong(current)));
    popup->setToolTip("Parameter index for each objective can be chosen.");
    upField->setToolTip("autofocus search upto this distance.");
    downField->setToolTip("autofocus search downto this distance.");
    upField->setText(QString::number(up.value().doubleValue()));
    downField->setText(QString::number(down.value().doubleValue()));
    for (;;) {
        const long tag = dialog.modalLoop(false);
        if (tag == 10 && popup->currentIndex() >= 0) {
            table.setValue(kv::Value(std::int64_t(popup->currentData().toLongLong())));
            continue;
        }
        if (tag == 1) {
            double v = 0;
            if (typed(upField, v))
                up.setValue(kv::Value(std::int64_t(std::lround(v))));
            if (typed(downField, v))
                down.setValue(kv::Value(std::int64_t(std::lround(v))));
            dialog.close();
            return 0;
        }
        if (tag == 0 || tag == 2) {
            table.setValue(before.isNull() ? kv::Value(std::int64_t(19)) : before);
            dialog.close();
            return 257;
        }
    }
}

} // namespace

FocusControlDialogNS::~FocusControlDialogNS()
{
    if (arduino_)
        arduino_->removeReceiver(this);
}

void FocusControlDialogNS::arduinoMouseEvent(const ArduinoMouseEvent* event)
{
    if (!event || event->wheel == 0)
        return;
    const int delta = event->wheel;
    QPointer<QObject> self(this);
    kv::dispatch::async([self, this, delta] {
        if (!self)
            return;
        if (BioImageDialog::FocusControl* f = focusControl())
            f->arduinoWheel(delta);
    });
}

BioImageDialog::FocusControl* FocusControlDialogNS::focusControl() const
{
    return dynamic_cast<BioImageDialog::FocusControl*>(windowt_);
}

bool FocusControlDialogNS::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    if (!wincNS::initWithWindowNibName(nibName, w))
        return false;
    QWidget* top = widget();
    // Positions, stack fields and the interval act once they are typed whole.
    actWhenEditEnds();
    boxAutofocus_ = top->findChild<QGroupBox*>("boxAutofocus");
    boxAOM_ = top->findChild<QGroupBox*>("boxAOM");
    if (QWidget* place = top->findChild<QWidget*>("aomPlot")) {
        auto* view = new GraphViewNS(place);
        auto* layout = new QVBoxLayout(place);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        view->setObjectName("aomPlotView");
        view->delegate = this;
        graph::Graph& g = *view->graph();
        g.plots.clear();
        if (g.xaxes.count() < 1)
            g.addAxisX(0);
        if (g.yaxes.count() < 1)
            g.addAxisY(0);
        g.addPlot(new Curve(&g, g.yaxes.at(0), g.xaxes.at(0)));
        aomPlot_ = view;
    }
    if ((arduino_ = ArduinoMouse::watcher()))
        arduino_->addReceiver(this);
    for (auto [name, key] : {std::pair{"adjustFrom", kFrom}, std::pair{"adjustTo", kTo}})
        if (auto* e = top->findChild<QLineEdit*>(name))
            QObject::connect(e, &QLineEdit::editingFinished, this, [this, e, k = key] {
                double v = 0;
                if (!typed(e, v))
                    return;
                Pref(kv::Value(k)).setValue(kv::Value(v));
                refreshCurve();
            });
    return true;
}

void FocusControlDialogNS::refreshCurve()
{
    if (QWidget* top = widget())
        for (auto [name, key] : {std::pair{"adjustFrom", kFrom}, std::pair{"adjustTo", kTo}})
            if (auto* e = top->findChild<QLineEdit*>(name))
                e->setText(QString::number(prefValue(key), 'g', 6));
    if (aomPlot_)
        aomPlot_->clearDataAndSetNeedsDisplay();
}

bool FocusControlDialogNS::graphViewLoadData(GraphViewNS* view)
{
    BioImageDialog::FocusControl* f = focusControl();
    if (!f || view != aomPlot_)
        return false;
    graph::Graph& g = *view->graph();
    auto* curve = g.plots.count() > 0 ? dynamic_cast<Curve*>(g.plots.at(0)) : nullptr;
    if (!curve || g.xaxes.count() < 1 || g.yaxes.count() < 1)
        return false;
    const double z1 = f->zStart, z2 = f->zEnd;
    graph::Axis::setDispRange(g.xaxes.at(0), std::min(z1, z2), z1 == z2 ? z1 + 1 : std::max(z1, z2));
    graph::Axis::setDispRange(g.yaxes.at(0), 0, 100);
    const int n = std::max(2, int(g.plotAreaRect().width));
    const std::vector<double> y = f->exposureCurve(n);
    heapT<double> ys(n, false), xs(n, false);
    for (int i = 0; i < n; ++i) {
        ys[i] = y[std::size_t(i)];
        xs[i] = z1 + double(i) * (z2 - z1) / double(n - 1);
    }
    curve->clear();
    curve->appendSeries(&ys, &xs);
    return true;
}

void FocusControlDialogNS::install()
{
    BioImageDialog::FocusControl::makeController() = [] { return new FocusControlDialogNS(); };
    BioImageDialog::FocusControl::redrawExposurePlot() = [](BioImageDialog::FocusControl& f) {
        if (auto* c = dynamic_cast<FocusControlDialogNS*>(f.controller()))
            c->refreshCurve();
    };
    auto& hooks = BioImageDialog::AutofocusT::hooks();
    hooks.showMethods = showMethods;
    hooks.chosenMethod = chosenMethod;
    hooks.configDialog = [](BioImageDialog::AutofocusT& af, bool zdc) { return zdc ? zdcConfig(af) : softwareConfig(af); };
}

extern "C" {
bool kdFocusControlDialogNSInstalled = (FocusControlDialogNS::install(), true);
}
