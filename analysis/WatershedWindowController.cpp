// The watershed segmentation window on Qt ("SeqImageWatershedSegmentation"):
// the parameter fields, the histograms of the particles' mean intensities and
// sizes and the size-versus-intensity plot, one series per ROI in the ROI's
// colour, and the histogram of the particle under the pointer.
#include <QCheckBox>
#include <QColorDialog>
#include <QLineEdit>
#include <QSlider>
#include <QWidget>

#include <cmath>
#include <limits>
#include <memory>

#include "analysis/WatershedWindow.h"
#include "foundation/messageT.h"
#include "foundation/smallControlsNS.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/histogram.h"

namespace {

// Binds the controls of a loaded window to the parameter dictionary of a WatershedWindow and draws
// its results as two histograms, a scatter plot and a histogram of the hovered particle. Edits
// pass through action(), which writes the control values into the model and then either
// re-analyses or only redraws the image. Results return through the model's analyzed and hovered
// callbacks, which open() points at reload() and hover(). The model holds the controller in
// windowPart while the controller refers back to the model, and open() has to succeed before the
// other methods have views to work on.
struct FieldKey {
    const char* name;
    const char* key;
};
// Each pair gives the object name of a line edit and the dictionary key it edits. Both are looked
// up literally, so a changed spelling breaks the link silently: a control that is not found is
// skipped and its key keeps its value.
constexpr FieldKey kFields[] = {{"teMinIntensity", "inensityThres"},
                                {"teMinPixN", "minPixN"},
                                {"teMinProminence", "mergeMinProminence"},
                                {"teSaddleRatiothres", "mergeSaddleRatioThres"},
                                {"teMinRegionArea", "mergeRegionArea"}};
// Toggling showBoundary only redraws the overlay; the other two boxes change the segmentation and
// so run it again.
constexpr FieldKey kBoxes[] = {
    {"showBoundary", "showBoundary"}, {"cutAboveDisplayRange", "cutAboveDisplayRange"}, {"mergeNeighbor", "mergeNeighbor"}};
constexpr long kColorWellTag = 19;

// A cancelled dialog returns an invalid QColor, which becomes an empty optional. Alpha is fixed at
// 1 because the overlay's translucency is kept under its own key, "transparency".
std::optional<kv::Color> pickColor(const kv::Color& now)
{
    const QColor chosen = QColorDialog::getColor(QColor::fromRgbF(float(now.red), float(now.green), float(now.blue)));
    if (!chosen.isValid())
        return std::nullopt;
    return kv::Color{chosen.redF(), chosen.greenF(), chosen.blueF(), 1.0};
}

class WatershedWindowController : public windowT, public GraphViewDelegate, public BioImage::OwnedPart {
public:
    explicit WatershedWindowController(WatershedWindow& model) : model_(model) {}
    ~WatershedWindowController() override
    {
        // Both callbacks capture this controller, so left in place they would call into it after
        // it is gone.
        model_.analyzed = nullptr;
        model_.hovered = nullptr;
    }

    // Loads the window, puts in the graphs, fills the controls, connects them, and only then hooks
    // up the model and loads the current results. It returns false before any callback is set when
    // the window cannot be loaded.
    bool open()
    {
        controller_ = new wincNS;
        if (loadNibWindow("SeqImageWatershedSegmentation", controller_) != 0 || !controller_->widget())
            return false;
        QWidget* root = controller_->widget();
        // Swaps the named placeholder for a graph view with the same name and geometry. The
        // placeholder is looked up before the new view takes the name, since a later search could
        // find the new view instead. Without a placeholder the view is 200 x 150 at the origin.
        auto place = [&](const char* name) {
            QWidget* placeholder = root->findChild<QWidget*>(name);
            auto* v = new GraphViewNS(root);
            v->setObjectName(name);
            v->setGeometry(placeholder ? placeholder->geometry() : QRect(0, 0, 200, 150));
            delete placeholder;
            v->delegate = this;
            v->show();
            return v;
        };
        for (int k = 0; k < 2; ++k) {
            histoViews_[k] = place(k == 0 ? "histoIntensity" : "histoSize");
            histos_[k] = installHistogram(*histoViews_[k]->graph(), k == 0 ? "intensity" : "size", k == 0 ? "" : "pix");
        }
        currentView_ = place("currentParticleHisto");
        current_ = installHistogram(*currentView_->graph(), "", "");
        // Ten bins of width 10 span the 0 to 100 set as the display range. hover() later keeps the
        // bin count and replaces the width and range.
        current_->winN = 10;
        current_->winW = 10;
        graph::Axis::setDispRange(current_->xAxis, 0, 100);
        currentView_->hide();
        plotView_ = place("graphIntensityVsPixN");
        graph::Graph& g = *plotView_->graph();
        g.plots.truncate(0);
        plot_ = g.addPlot(new graph::PlotXY<double, double>(&g, g.yaxes.at(0), g.xaxes.at(0)));
        plot_->drawMode = 1;
        plot_->xAxis->label.text = "intensity";
        plot_->yAxis->label.text = "size";
        plot_->yAxis->unit.text = "pix";
        // The stored line thickness, which the markers of the points take; a
        // point of the thickness alone is a speck, so it is three times that.
        const double thick = model_.param.get("intensityVsPixN_lineThick").doubleValue();
        // With no positive stored thickness the line width is 2, which gives a marker size of 6. A
        // markerSize already among the properties is kept.
        plot_->lineWidth = thick > 0 ? thick : 2;
        if (!plot_->properties.isDictionary())
            plot_->properties = kv::Value::dictionary();
        if (!plot_->properties.contains("markerSize"))
            plot_->properties.set("markerSize", kv::Value(3 * plot_->lineWidth));
        // The controls are filled before their signals are connected. Otherwise setting the first
        // check box could run action(), which reads every control and would overwrite parameters
        // with the contents of those not yet filled.
        showParams();
        for (const FieldKey& f : kFields)
            if (auto* e = root->findChild<QLineEdit*>(f.name))
                QObject::connect(e, &QLineEdit::editingFinished, e, [this] { action(true); });
        for (const FieldKey& b : kBoxes)
            if (auto* c = root->findChild<QCheckBox*>(b.name))
                QObject::connect(c, &QCheckBox::toggled, c, [this, b] { action(std::string_view(b.key) != "showBoundary"); });
        if (auto* s = root->findChild<QSlider*>("transparencySlider"))
            QObject::connect(s, &QSlider::valueChanged, s, [this] { action(false); });
        if (kv::host::Window* w = window()) {
            w->setTitle(stringf("watershed (%s)", model_.seq.window() ? model_.seq.window()->title().c_str() : ""));
            // Beside the image it analyses, which stays in view.
            w->openBeside(model_.seq.window());
        }
        model_.analyzed = [this] { reload(); };
        model_.hovered = [this] { hover(); };
        reload();
        setVisible(true);
        return true;
    }

    // Every parameter control edits its key; the segmentation ones re-analyse.
    void action(bool recalc)
    {
        QWidget* root = controller_->widget();
        for (const FieldKey& f : kFields)
            if (auto* e = root->findChild<QLineEdit*>(f.name))
                model_.param.set(f.key, kv::Value(e->text().toDouble()));
        for (const FieldKey& b : kBoxes)
            if (auto* c = root->findChild<QCheckBox*>(b.name))
                model_.param.set(b.key, kv::Value(std::string(c->isChecked() ? "YES" : "NO")));
        // The slider works in whole percent and the dictionary holds a fraction: 35 is stored as
        // 0.35.
        if (auto* s = root->findChild<QSlider*>("transparencySlider"))
            model_.param.set("transparency", kv::Value(s->value() / 100.0));
        // The analysis reaches the graphs through the analyzed callback, so reload() is not called
        // here. Without recalc the particles stay as they are and only the image is redrawn.
        if (recalc) {
            model_.analyze();
            model_.putToPref();
        } else {
            model_.seq.setNeedsDisplayInRect(nullptr);
        }
    }

    // The close button, File > Close and Esc hide the window; the image keeps
    // it, and the command shows it again.
    bool canClose() override { return true; }
    // Hiding leaves the callbacks installed, so the graphs go on following the model and are
    // current when the window is shown again.
    void requestClose() override { setVisible(false); }
    bool keyDown(const kv::host::Event& e) override
    {
        if (e.keyChar == 0x1B) {
            requestClose();
            return true;
        }
        return windowT::keyDown(e);
    }

    // The colour well picks the overlay's colour.
    bool doCommand(long tag) override
    {
        if (tag != kColorWellTag)
            return windowT::doCommand(tag);
        // The picker can be unset and the user can cancel; in both cases the colour stays and the
        // command still counts as handled.
        if (WatershedWindow::colorPicker())
            if (const std::optional<kv::Color> c = WatershedWindow::colorPicker()(model_.wellColor())) {
                model_.setWellColor(*c);
                showWell();
            }
        return true;
    }

    void showWell()
    {
        if (auto* well = controller_->widget()->findChild<ColorWellNS*>("colorWell")) {
            const kv::Color c = model_.wellColor();
            well->setColor(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)));
        }
    }

    int message(messageT* m) override
    {
        // The sequence is identified by its address as a BioImage. The cast matters because a base
        // class can lie at a different address from the whole object, so comparing the SeqImage
        // pointer directly might never match.
        if (m && m->code == 31159 && m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(
                                                      static_cast<BioImage*>(&model_.seq)))) {
            model_.analyze();
            return 0;
        }
        return windowT::message(m);
    }

    // The histograms and the plot after an analysis.
    void reload()
    {
        for (int k = 0; k < 2; ++k) {
            loadHistogram(k);
            histoViews_[k]->update();
        }
        plot_->clear();
        for (const std::vector<vec2<double>>& s : model_.intensityVsSize()) {
            heapT<double> x, y;
            // If memory runs out, the series of this ROI and those after it are left out of the
            // plot.
            if (x.allocate(std::int64_t(s.size()), false) != 0 || y.allocate(std::int64_t(s.size()), false) != 0)
                break;
            for (std::size_t i = 0; i < s.size(); ++i) {
                x.data()[i] = s[i].x;
                y.data()[i] = s[i].y;
            }
            // A ROI without particles still gets a series, of a single NaN point. Skipping it
            // would shift the later series, and each would take the colour of the wrong ROI.
            if (s.empty()) {
                heapT<double> none;
                none.allocate(1, true);
                none.data()[0] = std::numeric_limits<double>::quiet_NaN();
                plot_->appendSeries(&none, &none);
            } else {
                // The y values go first: y holds the sizes and x the mean intensities.
                plot_->appendSeries(&y, &x);
            }
        }
        plot_->seriesColors = colours();
        plot_->updateDataRange(true);
        plot_->resetAxisRange(plot_->xAxis);
        plot_->resetAxisRange(plot_->yAxis);
        // The points at the ends of the data would sit on the axes, half hidden:
        // each axis reaches 5 % beyond them. Particles of one mean or one size (a
        // single particle, equal blobs) give an axis of no span, on which no point
        // can be placed: it spans a tenth of the value (1 about 0) around them.
        for (graph::Axis* a : {plot_->xAxis, plot_->yAxis}) {
            const double lo = a->dataMin, hi = a->dataMax;
            if (!std::isfinite(lo) || !std::isfinite(hi))
                continue;
            // Means from 100 to 300 give a margin of 10 and an axis from 90 to 310. A single value
            // of 40 gives 38 to 42, and a single 0 gives -0.5 to 0.5.
            const double margin = hi > lo ? (hi - lo) * 0.05 : (lo != 0 ? std::abs(lo) * 0.05 : 0.5);
            const bool reversed = a->dispWidth < 0;  // an axis the user turned keeps its direction
            graph::Axis::setDispRange(a, reversed ? hi + margin : lo - margin, reversed ? lo - margin : hi + margin);
        }
        plotView_->update();
    }

    // The histogram of the particle under the pointer, from its lowest to its highest value.
    void hover()
    {
        // Either index below zero means that no particle is under the pointer.
        if (model_.particleOfMouse < 0 || model_.roiOfMouse < 0) {
            currentView_->hide();
            return;
        }
        double start = 0, width = 1;
        // Only the number of bins, the start and the width are used from this call; the bars come
        // from adding the pixel values again below. Ten bins from 100 with width 5 show 100 to
        // 150. A width that is not positive is replaced by 1, so the axis keeps a span.
        const std::vector<double> counts = model_.hoveredHistogram(int(current_->winN), &start, &width);
        current_->winW = width > 0 ? width : 1;
        graph::Axis::setDispRange(current_->xAxis, start, start + double(counts.size()) * current_->winW);
        current_->configure(1, false);
        // The two indices refer to the model's present result, so they must come from the same
        // analysis as the particles read here.
        const auto& q = model_.result[model_.roiOfMouse].particles[model_.particleOfMouse];
        for (std::int64_t k = 0; k < q.pixels.count(); ++k)
            current_->addValue(0, q.pixels.at(k)->value);
        current_->rebuild();
        current_->resetAxisRange(current_->yAxis);
        currentView_->show();
        currentView_->update();
    }

    // One colour per ROI in result order, which is why the series must be added in that order too.
    std::vector<std::optional<kv::Color>> colours() const
    {
        std::vector<std::optional<kv::Color>> c;
        for (std::int64_t i = 0; i < model_.result.count(); ++i)
            c.push_back(model_.roiColor(i));
        return c;
    }

    // The graphs are filled by reload() and hover(), so there is nothing to load on request.
    bool graphViewLoadDataNeeded(GraphViewNS*) override { return false; }

    graph::Histogram* histogram(int k) const { return histos_[k]; }
    graph::PlotXY<double, double>* plot() const { return plot_; }

private:
    // Removes the plots already in the graph, so the histogram is its only one. The caller keeps
    // the returned pointer for later loads, so the plot has to stay in the graph.
    static graph::Histogram* installHistogram(graph::Graph& g, const char* label, const char* unit)
    {
        auto* h = new graph::Histogram(&g);
        g.plots.truncate(0);
        g.addPlot(h);
        h->xAxis->label.text = label;
        h->xAxis->unit.text = unit;
        return h;
    }

    void loadHistogram(int k)
    {
        graph::Histogram& h = *histos_[k];
        const std::vector<std::vector<double>> values = model_.histogramValues(k);
        // Later loads leave the x range alone, so a range the user has chosen survives a new
        // analysis. The flag is cleared only once there are values, so an empty first result
        // leaves the fitting to a later one.
        if (first_[k]) {  // the first load fits the x axis to the data
            double lo = 0, hi = 0;
            bool any = false;
            for (const auto& s : values)
                for (double v : s) {
                    lo = any ? std::min(lo, v) : v;
                    hi = any ? std::max(hi, v) : v;
                    any = true;
                }
            if (any) {
                // When all values are equal the range is one unit wide: only 7s give 7 to 8.
                graph::Axis::setDispRange(h.xAxis, lo, hi > lo ? hi : lo + 1);
                first_[k] = false;
            }
        }
        h.configure(std::int64_t(values.size()), false);
        for (std::size_t i = 0; i < values.size(); ++i)
            for (double v : values[i])
                h.addValue(std::int64_t(i), v);
        h.seriesColors = colours();
        h.rebuild();
        // The y axis is fitted on every load, after rebuild(), because the counts change with each
        // analysis.
        h.resetAxisRange(h.yAxis);
    }

    void showParams()
    {
        QWidget* root = controller_->widget();
        for (const FieldKey& f : kFields)
            if (auto* e = root->findChild<QLineEdit*>(f.name))
                e->setText(QString::number(model_.param.get(f.key).doubleValue()));
        for (const FieldKey& b : kBoxes)
            if (auto* c = root->findChild<QCheckBox*>(b.name)) {
                // action() stores the boxes as "YES" or "NO", but a value that is not a string is
                // accepted too and read as a boolean.
                const kv::Value& v = model_.param.get(b.key);
                c->setChecked(v.asString() ? *v.asString() == "YES" : v.boolValue());
            }
        if (auto* s = root->findChild<QSlider*>("transparencySlider"))
            s->setValue(int(model_.param.get("transparency").doubleValue() * 100));
        showWell();
    }

    WatershedWindow& model_;
    wincNS* controller_ = nullptr;
    // The view and plot pointers here and below stay null until open() sets them. The views are
    // children of the window's root widget, so Qt deletes them with it.
    GraphViewNS* histoViews_[2] = {};
    graph::Histogram* histos_[2] = {};
    bool first_[2] = {true, true};
    GraphViewNS* currentView_ = nullptr;
    graph::Histogram* current_ = nullptr;
    GraphViewNS* plotView_ = nullptr;
    graph::PlotXY<double, double>* plot_ = nullptr;
};

} // namespace

// The comma expression installs both hooks while the program's globals are initialised; the bool
// exists only to make that happen.
bool kdWatershedWindowInstalled = (WatershedWindow::colorPicker() = pickColor, WatershedWindow::show() = [](WatershedWindow& model) {
    // An existing controller that still has its window is just shown again, keeping its axis
    // ranges and control contents.
    if (auto* c = dynamic_cast<WatershedWindowController*>(model.windowPart.get()); c && c->window()) {
        c->setVisible(true);
        return;
    }
    // The model takes the controller over only if open() succeeds; otherwise it is destroyed here
    // and windowPart is not replaced.
    auto c = std::make_unique<WatershedWindowController>(model);
    if (c->open())
        model.windowPart = std::move(c);
}, true);
