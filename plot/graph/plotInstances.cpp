// The intensity profile plot and the FLIM fit plot.
#include "plot/graph/plotInstances.h"

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "platform/host.h"

namespace graph {

namespace {
IntensityPlot::SettingsPanel& settingsPanel()
{
    // A function-local static is built on first use, so installing the panel does not depend on
    // the order in which globals are initialised.
    static IntensityPlot::SettingsPanel panel;
    return panel;
}
} // namespace

void IntensityPlot::setSettingsPanel(SettingsPanel panel)
{
    settingsPanel() = std::move(panel);
}

bool IntensityPlot::hasFit(std::int64_t series) const
{
    // The dendrite fit keeps its result in this class's own members, not in the fits list, so its
    // validity is asked here.
    if (fitType == kDendriteShape)
        return fitValid;
    return PlotXY::hasFit(series);
}

std::optional<std::string> IntensityPlot::fitResultText(const std::optional<std::string>& separator) const
{
    // This type has no header line: with a tab as separator the text is name, tab, value for each
    // of the three parameters in one row, and it ends without a line break.
    if (fitType != kDendriteShape)
        return PlotXY::fitResultText(separator);
    if (!(fitValid && !fitFailed))
        return std::string("fit error");
    if (separator) {
        const char* s = separator->c_str();
        return stringf("\u03b8%s%g%sR%s%f%sy0%s%f", s, theta, s, s, R, s, s, y0);
    }
    return stringf("\u03b8: %.3g, R: %.2f, y0: %.2f", theta, R, y0);
}

void IntensityPlot::draw()
{
    // The base drawing comes first, so the rings lie on top of the profile.
    PlotXY::draw();
    kv::Canvas* c = kv::currentCGContext();
    if (!c)
        return;
    auto lowEnd = [](const Axis& a) { return std::min(a.pixelPosition, a.pixelPosition + a.pixelLength); };
    // Two rings at the lower left corner of the plot area, where the profile starts,
    // in the colour of the line tool on the image.
    const double x0 = lowEnd(*xAxis), y = lowEnd(*yAxis);
    kv::CanvasStateScope keep(*c);
    c->setStrokeColor(kv::Color::rgb(0.6, 0.8, 1.0, 0.5));
    kv::CanvasPath p;
    p.addEllipse({x0 - 5, y - 5, 10, 10});
    p.addEllipse({x0 - 2.5, y - 2.5, 5, 5});
    c->strokePath(p);
}

void IntensityPlot::recalc()
{
    // The base recalc has to run first: it gives every series its fit record, and collectFitData
    // refuses a series without one.
    PlotXY::recalc();
    if (fitType != kDendriteShape)
        return;
    std::int64_t n = 0;
    std::vector<double> xs, ys;
    // The dendrite-shape fit runs on series 0 in the fit range; collectFitData
    // asks for a fit type, which 2000 is. With fewer than three points in the
    // range no fit is tried and the previous result stays.
    if (!collectFitData(0, 0, n, xs, ys, nullptr) || n < 3)
        return;
    const DendriteShapeSettings settings{Rxy, S, back};
    // The fit starts from the last parameters. They are overwritten only on success, so a failed
    // fit leaves a usable start for the next attempt.
    double c[3] = {theta, R, y0};
    const bool ok = fitDendriteShape(xs.data(), ys.data(), n, settings, c) == 0;
    if (ok)
        theta = c[0], R = c[1], y0 = c[2];
    fitValid = ok;
    fitFailed = !ok;
}

void IntensityPlot::buildContextMenu(kv::host::Menu* menu, kv::host::Menu* fitMenu)
{
    PlotXY::buildContextMenu(menu, fitMenu);
    if (!fitMenu)
        return;
    // After the item with tag 0 ("none"): rebuild the fit menu's order with the new item.
    std::vector<std::pair<std::string, long>> items;
    // Titles and tags are copied out before the menu is emptied, because the items are gone after
    // removeAllItems. The ticks are worked out afresh from fitType while refilling.
    for (int i = 0; i < fitMenu->itemCount(); ++i)
        items.emplace_back(fitMenu->item(i)->title(), fitMenu->item(i)->tag());
    fitMenu->removeAllItems();
    for (const auto& [title, tag] : items) {
        fitMenu->addItem(title, "plotMenu:", "", tag, 0)->setChecked(tag == fitType);
        if (tag == 0) {
            kv::host::MenuItem* d = fitMenu->addItem("dendrite shape", "plotMenu:", "", kDendriteShape, 0);
            d->setChecked(fitType == kDendriteShape);
        }
    }
}

void IntensityPlot::contextMenuAction(kv::host::MenuItem* sender)
{
    // The base class rejects fit tags above 6, so tag 2000 has to be taken here before it gets
    // there.
    if (!sender || sender->tag() != kDendriteShape) {
        PlotXY::contextMenuAction(sender);
        fitValid = false;
        return;
    }
    DendriteShapeSettings settings{Pref("fitToAStructureModel_Rxy").doubleForKey(0),
                                   Pref("fitToAStructureModel_S").doubleForKey(3),
                                   Pref("fitToAStructureModel_back").doubleForKey(0)};
    // The title suffix counts channels from 1 and appears only when the graph shows several plots:
    // the second of three gets "for chan 2".
    const std::string title = graph && graph->plots.count() > 1 ? stringf("for chan %d", int(channelIndex() + 1)) : "";
    // Without an installed panel the action ends like a cancelled one, and neither the preferences
    // nor the fit change.
    const int tag = settingsPanel() ? settingsPanel()(title, settings) : 2;
    if (tag == 2)
        return;
    // The settings are stored first, so the next opening of the panel, for any channel, starts
    // from them.
    Pref("fitToAStructureModel_Rxy").setValue(settings.Rxy);
    Pref("fitToAStructureModel_S").setValue(settings.S);
    Pref("fitToAStructureModel_back").setValue(settings.back);
    // recalc looks at the fit type and the three settings, so all of them are set before it is
    // called.
    fitType = kDendriteShape;
    Rxy = settings.Rxy, S = settings.S, back = settings.back;
    recalc();
    if (GraphHost* v = view())
        v->setNeedsDisplay();
}

std::int64_t IntensityPlot::evaluateFit(std::int64_t series, const std::vector<double>& xs,
                                        refsT<heapT<double>>& curves) const
{
    if (fitType != kDendriteShape)
        return PlotXY::evaluateFit(series, xs, curves);
    // The status codes are those of the base class: 256 for no valid fit or no memory, 0 for
    // success.
    if (!fitValid)
        return 256;
    // The list is brought to exactly one curve, whatever the caller left in it, because this model
    // has no separate components.
    curves.truncate(1);
    if (curves.count() < 1)
        curves.addNew();
    if (curves.at(0)->allocate(std::int64_t(xs.size()), false) != 0)
        return 256;
    const DendriteShapeSettings settings{Rxy, S, back};
    const double c[3] = {theta, R, y0};
    for (std::size_t i = 0; i < xs.size(); ++i)
        curves.at(0)->data()[i] = dendriteShapeModel(c, xs[i], settings);
    return 0;
}

std::int64_t IntensityPlot::channelIndex() const
{
    // Plots are compared by address. Without a graph, or when the plot is not in it, the answer is
    // channel 0.
    for (std::int64_t i = 0; graph && i < graph->plots.count(); ++i)
        if (graph->plots.at(i) == this)
            return i;
    return 0;
}

// ---- FitPlot ------------------------------------------------------------------------------

FitPlot::FitPlot(Graph* g, Axis* y, Axis* x) : PlotXY(g, y, x)
{
    fitRangeShared = Pref("FlimFitNotSeparateFitRange").intValue(0) != 0;
}

void FitPlot::setFitRange(double from, double to)
{
    // A refit of the other plots sets their (clamped) ranges again: inside the
    // shared application that touches only the plot itself, so it cannot recurse.
    static thread_local bool applyingShared = false;
    // A separate range, or a call made while a shared one is being spread, changes this plot
    // alone.
    if (!fitRangeShared || !graph || applyingShared) {
        PlotXY::setFitRange(from, to);
        return;
    }
    applyingShared = true;
    // The qualified call skips the virtual override and just stores the two numbers, for every
    // plot in the graph. All ranges are in place before the first refit reads one.
    for (std::int64_t i = 0; i < graph->plots.count(); ++i)
        graph->plots.at(i)->Plot::setFitRange(from, to);
    // This plot is left out because collectFitData calls setFitRange in the middle of its own
    // refit; a recalc here would fit it again inside that fit.
    for (std::int64_t i = 0; i < graph->plots.count(); ++i)
        if (Plot* p = graph->plots.at(i); p != this)
            p->recalc();
    applyingShared = false;
    if (GraphHost* v = view())
        v->setNeedsDisplay();
}

void FitPlot::fitBounds(int t, const double* params, std::vector<double>& lower, std::vector<double>& upper,
                        std::vector<double>& scale)
{
    // The values follow the coefficient order: the offset first for types 1 and 2, then pairs of
    // amplitude and rate. Start values 2, 500, -0.4 of type 1 give scales of 5, 50 and 0.04, and
    // the rate is held between -1e20 and 0.
    lower.assign(5, 0.0);
    upper.assign(5, 0.0);
    scale.assign(5, 0.0);
    std::size_t k = 0;
    if (t == 1 || t == 2) {
        upper[0] = 1e20;
        scale[0] = std::max(std::fabs(params[0]), std::fabs(params[1])) / 100;
        k = 1;
    }
    // Amplitude and rate of each component; the second also for one component.
    for (int c = 0; c < 2 && k + 1 < 5; ++c, k += 2) {
        // Both pairs are filled even for one component, so params must have five readable values;
        // refitSeries passes a zeroed array of ten.
        lower[k] = 0;
        lower[k + 1] = -1e20;
        upper[k] = 1e20;
        upper[k + 1] = 0;
        scale[k] = params[k] / 10;
        scale[k + 1] = std::fabs(params[k + 1]) / 10;
    }
}

void FitPlot::prepareFit(const double*, const double*, std::int64_t, double* initial, std::vector<double>& lower,
                         std::vector<double>& upper, std::vector<double>& scale)
{
    // Only exponential fits reach this hook, after the guess has filled the start values from
    // which the scales are made.
    fitBounds(fitType, initial, lower, upper, scale);
}

void FitPlot::buildContextMenu(kv::host::Menu* menu, kv::host::Menu* fitMenu)
{
    PlotXY::buildContextMenu(menu, fitMenu);
    if (menu)
        menu->addItem("separate fit range", "plotMenu:", "", 100, 0)->setChecked(!fitRangeShared);
}

void FitPlot::contextMenuAction(kv::host::MenuItem* sender)
{
    if (!sender)
        return;
    const long tag = sender->tag();
    const bool fitMenu = sender->menu() && sender->menu()->title() == "fit";
    // Style items use small tags too, so the menu title is checked as well. The callback runs
    // after the base class has set the type and refitted.
    if (fitMenu && tag >= 0 && tag < 5) {
        PlotXY::contextMenuAction(sender);
        if (fitTypeChosen)
            fitTypeChosen(int(tag));
        return;
    }
    if (tag != 100) {
        PlotXY::contextMenuAction(sender);
        return;
    }
    const bool share = !fitRangeShared;
    FitPlot* first = nullptr;
    for (std::int64_t i = 0; graph && i < graph->plots.count(); ++i)
        if (auto* f = dynamic_cast<FitPlot*>(graph->plots.at(i))) {
            // One click switches all fit plots of the graph together, so they cannot disagree
            // about sharing.
            f->fitRangeShared = share;
            if (!first)
                first = f;
        }
    // The constructor reads this preference, so plots made later start with the same choice.
    Pref("FlimFitNotSeparateFitRange").setValue(share ? 1 : 0);
    // Turning sharing on spreads the range of the graph's first fit plot to the others; turning it
    // off leaves every plot with the range it has.
    if (share && first)
        first->setFitRange(first->fitRange[0], first->fitRange[1]);
    if (GraphHost* v = view())
        v->setNeedsDisplay();
}

} // namespace graph
