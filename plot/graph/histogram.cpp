// The histogram plot: binning, the plotted series, its archive and its menu.
#include "plot/graph/histogram.h"

#include <cmath>
#include <string>
#include <vector>

#include "foundation/Pref.h"
#include "platform/host.h"

namespace graph {

Histogram::Histogram(Graph* g)
    : PlotXY(g, g && g->yaxes.count() > 0 ? g->yaxes.at(0) : nullptr,
             g && g->xaxes.count() > 0 ? g->xaxes.at(0) : nullptr),
      winNField(std::make_unique<BinCountField>())
{
    Axis::setDispRange(xAxis, 0, 100);
}

Histogram::~Histogram()
{
    stats.clear();
    counts.clear();
}

// Stores the settings, not the counts: after a restore the bins fill again only through configure
// and addValue.
kv::Value Histogram::archive() const
{
    kv::Value d = properties.isDictionary() ? properties.withMutability(true) : kv::Value::dictionary();
    kv::Value h = kv::Value::dictionary();
    h.set("mnmx", pointString(dataMin, dataMax));
    h.set("winN", winN);
    h.set("winW", winW);
    h.set("normalize", normalize);
    h.set("cumulative", cumulative);
    d.set("histogram", h);
    return d;
}

void Histogram::restore(const kv::Value& dictionary)
{
    if (dictionary.isDictionary() && dictionary.size() > 0)
        properties = deepMutableDictionary(dictionary);
    const kv::Value* h = dictionary.isDictionary() ? dictionary.find("histogram") : nullptr;
    if (!h || !h->isDictionary())
        return;
    // Each key stands alone, and a missing one leaves the present value. The restored winN is
    // provisional, as configure derives it again from winW and the displayed x range.
    if (h->find("mnmx")) {
        const vec2<double> m = pointValueForKey(*h, "mnmx", {dataMin, dataMax});
        dataMin = m.x, dataMax = m.y;
    }
    if (const kv::Value* v = h->find("winN"))
        winN = v->longLongValue();
    if (const kv::Value* v = h->find("winW"))
        winW = v->doubleValue();
    if (const kv::Value* v = h->find("normalize"))
        normalize = v->boolValue();
    if (const kv::Value* v = h->find("cumulative"))
        cumulative = v->boolValue();
}

// With a displayed width of 100, k = 1 gives winN 2 and winW 100, which configure cuts to 50,
// again 2 bins. k = 20000 gives 10000 and 0.005, which configure raises to 0.01, about 10000 bins.
void Histogram::setBinCount(std::int64_t k)
{
    winN = k < 3 ? 2 : std::min<std::int64_t>(k, 10000);
    if (winNField)
        winNField->setValue(winN);
    // The width follows the count as typed: a count of 1 asks for the whole width,
    // which the next configuration limits to half of it.
    winW = k > 0 ? std::fabs(xAxis->dispWidth) / double(k) : 0.5 * std::fabs(xAxis->dispWidth);
}

void Histogram::update(const void* changedElement)
{
    if (!winNField || changedElement != winNField.get())
        return;
    setBinCount(winNField->value);
    refresh();
}

void Histogram::refresh()
{
    GraphHost* v = view();
    if (v)
        v->loadData();
    // The reload comes first because rebuild plots whatever counts it finds; without a view it
    // works on those already there.
    rebuild();
    if (v)
        v->setNeedsDisplay();
    // The y axis keeps its direction: a reversed axis stays reversed.
    if (yAxis->dispWidth < 0)
        Axis::setDispRange(yAxis, yAxis->dataMax, yAxis->dataMin);
    else
        Axis::setDispRange(yAxis, yAxis->dataMin, yAxis->dataMax);
}

void Histogram::resetAxisRange(Axis* axis)
{
    if (axis == xAxis) {
        Axis::setDispRange(xAxis, dataMin, dataMax);
        return;
    }
    if (axis != yAxis)
        return;
    // Equal limits give the axis no width to show, so the data are reloaded and rebuild works out
    // the limits first.
    if (yAxis->dataMin == yAxis->dataMax) {
        if (GraphHost* v = view()) {
            v->loadData();
            rebuild();
            v->setNeedsDisplay();
        }
    }
    if (yAxis->dispWidth < 0)
        Axis::setDispRange(yAxis, yAxis->dataMax, yAxis->dataMin);
    else
        Axis::setDispRange(yAxis, yAxis->dataMin, yAxis->dataMax);
}

namespace {

// One menu item as the menu rebuilds it.
struct ItemCopy {
    std::string title, action, key;
    long tag;
    unsigned modifiers;
    kv::host::Menu* submenu;
    bool checked, enabled, separator;
};

// Callers empty the menu before adding the items back, so the fields are copied by value. A
// submenu is kept by pointer, which lets buildContextMenu recognise the fit menu's entry.
std::vector<ItemCopy> copyItems(kv::host::Menu* menu)
{
    std::vector<ItemCopy> items;
    for (int i = 0; i < menu->itemCount(); ++i) {
        kv::host::MenuItem* it = menu->item(i);
        items.push_back({it->title(), it->action(), it->keyEquivalent(), it->tag(), it->keyModifiers(), it->submenu(),
                         it->isChecked(), it->isEnabled(), it->isSeparator()});
    }
    return items;
}

kv::host::MenuItem* addCopy(kv::host::Menu* menu, const ItemCopy& c)
{
    if (c.separator)
        return menu->addSeparator();
    kv::host::MenuItem* it = menu->addItem(c.title, c.action, c.key, c.tag, c.modifiers);
    it->setChecked(c.checked);
    it->setEnabled(c.enabled);
    if (c.submenu)
        it->setSubmenu(c.submenu);
    return it;
}

} // namespace

void Histogram::buildContextMenu(kv::host::Menu* menu, kv::host::Menu* fitMenu)
{
    PlotXY::buildContextMenu(menu, fitMenu);
    // Of the fits only none and the two Gaussians stay; the Gaussians do not fit a
    // cumulative curve.
    if (fitMenu) {
        std::vector<ItemCopy> items = copyItems(fitMenu);
        fitMenu->removeAllItems();
        for (const ItemCopy& c : items) {
            if (!c.separator && (c.tag == 1 || c.tag == 2 || c.tag == 3 || c.tag == 4))
                continue;
            kv::host::MenuItem* it = addCopy(fitMenu, c);
            if (!c.separator && (c.tag == 5 || c.tag == 6))
                it->setEnabled(!cumulative);
        }
    }
    if (!menu)
        return;
    // The menu is emptied and refilled in order so that the two switches can follow the entry that
    // opens the fit submenu; without a fit menu they are not added.
    std::vector<ItemCopy> items = copyItems(menu);
    menu->removeAllItems();
    bool placed = false;
    for (const ItemCopy& c : items) {
        addCopy(menu, c);
        if (!placed && fitMenu && c.submenu == fitMenu) {
            menu->addItem("normalize", "plotMenu:", "", kNormalizeTag, 0)->setChecked(normalize);
            menu->addItem("cumulative", "plotMenu:", "", kCumulativeTag, 0)->setChecked(cumulative);
            placed = true;
        }
    }
}

void Histogram::contextMenuAction(kv::host::MenuItem* sender)
{
    // A null sender becomes -1, which matches neither tag, and goes on to PlotXY. Every action
    // ends in a refresh, since both switches alter the plotted series.
    const long tag = sender ? sender->tag() : -1;
    if (tag == kCumulativeTag)
        cumulative = !cumulative;
    else if (tag == kNormalizeTag)
        normalize = !normalize;
    else
        PlotXY::contextMenuAction(sender);
    refresh();
}

double Histogram::seriesStatistic(std::int64_t series) const
{
    const Stat2* s = stats.at(series);
    if (!s || s->n < 1)
        return 0;
    const double n = double(s->n);
    // For 2, 4 and 6 the sum is 12 and the sum of squares 56, so (56 - 48) / 3 is 2.67 and the
    // result 1.63. Rounding can leave nearly equal values a variance just below zero, which the
    // test turns into 0.
    const double var = (s->sumSquares - s->sum * s->sum / n) / n;
    return var > 0 ? std::sqrt(var) : 0;
}

void Histogram::configure(std::int64_t seriesCount, bool integerWidth)
{
    const std::int64_t s = std::max<std::int64_t>(seriesCount, 0);
    counts.truncate(s);
    while (counts.count() < s)
        counts.addNew();
    stats.clear();
    for (std::int64_t i = 0; i < s; ++i)
        stats.addNew();
    integerBins = integerWidth;

    // The width is held between 0.0001 and 0.5 of the displayed width, that is, between about
    // 10000 bins and 2. Rounding up to a whole number comes afterwards and may pass the upper
    // limit: a displayed width of 0.5 then gives w = 1 and no bins.
    const double d = std::fabs(xAxis->dispWidth);
    double w = winW;
    if (w > 0.5 * d)
        w = 0.5 * d;
    if (w < 0.0001 * d)
        w = 0.0001 * d;
    if (integerBins)
        w = std::ceil(w);
    // The limited width replaces the requested one, so the next call starts from it. With a
    // displayed width of 100 and winW 7.3, whole-number bins are 8 wide and 12 in number, covering
    // 96.
    winW = w;
    // A zero displayed width gives no bins; the quotient is truncated toward zero.
    const double q = w > 0 ? d / w : 0;
    winN = std::isfinite(q) ? std::int64_t(q) : 0;
    if (winNField)
        winNField->setValue(winN);
    for (std::int64_t i = 0; i < s; ++i)
        counts.at(i)->allocate(winN, true);
    // addValue counts from this origin while rebuild reads dispStart afresh, so the x range must
    // stay unchanged between the two.
    origin = xAxis->dispStart;
    binWidth = w;
    binOffset = 0;
    binScale = 1;
    firstValue = true;
}

void Histogram::addValue(std::int64_t series, double v)
{
    // The bin is decided on the quotient before it becomes an integer: a NaN, an
    // infinity or a value far outside the bins would otherwise turn into an
    // arbitrary index.
    const double q = binWidth == 0 ? 0 : std::floor(double(binScale) * (v - origin) / binWidth);
    // With origin 0 and width 5, a value of 12 gives 2.4, floored to bin 2. The floor matters
    // below the origin: -1 gives -0.2, floored to -1 and left out, where truncation would count it
    // in bin 0.
    if (std::isfinite(q) && q >= double(-binOffset) && q < double(winN - binOffset)) {
        const std::int64_t b = binOffset + std::int64_t(q);
        if (heapT<long>* c = counts.at(series); c && b >= 0 && b < c->count())
            ++c->data()[b];
    }
    // Values outside the bins still enter the sums and the data limits, so neither is confined to
    // the displayed range.
    if (Stat2* s = stats.at(series)) {
        s->sum += v;
        s->n += 1;
        s->sumSquares += v * v;
    }
    if (firstValue) {
        dataMin = dataMax = v;
        firstValue = false;
    } else {
        if (v < dataMin)
            dataMin = v;
        if (v > dataMax)
            dataMax = v;
    }
}

void Histogram::rebuild()
{
    drawMode = cumulative ? 0 : 2;
    const double start = xAxis->dispStart;
    xValues.truncate(1);
    if (xValues.count() < 1)
        xValues.addNew();
    heapT<double>& x = *xValues.at(0);
    x.allocate(winN, false);
    for (std::int64_t k = 0; k < winN; ++k)
        x.data()[k] = start + double(k) * winW;

    seriesValues.truncate(counts.count());
    while (seriesValues.count() < counts.count())
        seriesValues.addNew();
    fits.resize(counts.count());
    for (std::int64_t i = 0; i < counts.count(); ++i) {
        const heapT<long>& c = *counts.at(i);
        heapT<double>& y = *seriesValues.at(i);
        y.allocate(winN, true);
        // winN may have changed since configure sized the counts, as setBinCount does, so the
        // smaller number bounds the reading.
        const std::int64_t n = std::min(winN, c.count());
        double t = 0;
        for (std::int64_t k = 0; k < n; ++k)
            t += double(c.data()[k]);
        // A series without counts has nothing to scale, and normalising it would divide by zero.
        if (t == 0)
            continue;
        // Counts of 1, 3 and 4 total 8 and become 0.125, 0.375 and 0.5, or accumulated 0.125, 0.5
        // and 1. The total covers binned values only.
        const double f = normalize ? 1.0 / t : 1.0;
        double run = 0;
        for (std::int64_t k = 0; k < n; ++k) {
            const double v = double(c.data()[k]) * f;
            run += v;
            y.data()[k] = cumulative ? run : v;
        }
    }
    xAxis->indexOrigin = 0;
    xAxis->divisor = 1;
    xAxis->valueOrigin = start;
    xAxis->step = winW;

    updateDataRange(true);
    // updateDataRange has to run before this reads the limits. A y range already set is kept; only
    // a zero width is replaced.
    if (yAxis->dispWidth == 0)
        Axis::setDispRange(yAxis, yAxis->dataMin, yAxis->dataMax);
    recalcFlag = true;
}

} // namespace graph
