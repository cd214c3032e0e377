// The base plot: axes binding, series colours, the fit and style menu, the text of
// the fit results, and the belt plot.
#include <cmath>
#include <cstdlib>

#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/host.h"
#include "plot/graph/graph.h"

namespace graph {

namespace {

// The area under a Gaussian of amplitude 1 and width 1; amplitude times width times this gives the
// "y total" of a fitted peak.
constexpr double kSqrt2Pi = 2.5066282746310002;

const char* shortFitName(int type)
{
    switch (type) {
    case 1: return "exp";
    case 2: return "dexp";
    case 3: return "exp(no ofs)";
    case 4: return "dexp(no ofs)";
    case 5: return "gaussian";
    case 6: return "double gaussian";
    default: return "";
    }
}

const char* fitHeader(int type)
{
    // The formula stands above the series name, and each "%@" opens a further column. Order and
    // number of the columns must match the values fitResultText writes for the same type.
    switch (type) {
    case 1: return "y = a + b * exp(-x / c)%@a%@b%@c";
    case 2: return "y = a + b * exp(-x / c) + d * exp(-x / e)%@a%@b%@c%@d%@e";
    case 3: return "y = a * exp(-x / b)%@a%@b";
    case 4: return "y = a * exp(-x / b) + c * exp(-x / d)%@a%@b%@c%@d";
    case 5: return "gaussian fit%@mean%@stdev%@y total";
    case 6: return "double gaussian fit%@mean1%@stdev1%@y total1%@mean2%@stdev2%@y total2";
    default: return "";
    }
}

// Every "%@" of the pattern replaced by the separator.
std::string withSeparator(std::string pattern, const std::string& sep)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Only the pair "%@" is replaced; a lone '%', also one at the very end, is copied as it
        // is. With a comma, "mean%@stdev" becomes "mean,stdev".
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '@') {
            out += sep;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

bool startsWith(const std::string& s, const char* prefix)
{
    // Searching backwards from position 0 tests the start alone, so the rest of the string is not
    // scanned.
    return s.rfind(prefix, 0) == 0;
}

} // namespace

Plot::Plot(Graph* g, Axis* y, Axis* x) : GraphElement(g)
{
    // An axis passed in wins, then the graph's first one, and a new one is added when the graph
    // has none; plots made without axes thus share the first pair. The graph may be null only when
    // both axes are given.
    xAxis = x ? x : (g->xaxes.count() ? g->xaxes.at(0) : g->addAxisX(0));
    yAxis = y ? y : (g->yaxes.count() ? g->yaxes.at(0) : g->addAxisY(0));
}

Plot::~Plot()
{
    fits.clear();
}

GraphHost* Plot::view() const
{
    return graph ? graph->view : nullptr;
}

kv::Color Plot::seriesColor(std::int64_t i) const
{
    // A series without a colour of its own takes that of series 0, and then the fallback colour. A
    // negative number goes straight to these fallbacks.
    if (i >= 0 && std::size_t(i) < seriesColors.size() && seriesColors[std::size_t(i)])
        return *seriesColors[std::size_t(i)];
    if (!seriesColors.empty() && seriesColors[0])
        return *seriesColors[0];
    return fallbackSeriesColor();
}

double Plot::markerSizeProperty() const
{
    return properties.get("markerSize").doubleValue();
}

void Plot::resetAxisRange(Axis* axis)
{
    // An axis that does not belong to this plot is left alone.
    if (!axis || (axis != xAxis && axis != yAxis))
        return;
    // A negative display width means the axis runs backwards, and the reset keeps that direction:
    // with data from 0 to 50, an axis shown from 100 down to 0 is set to 50 down to 0.
    const bool reversed = axis->dispStart > axis->dispStart + axis->dispWidth;
    if (reversed)
        Axis::setDispRange(axis, axis->dataMax, axis->dataMin);
    else
        Axis::setDispRange(axis, axis->dataMin, axis->dataMax);
}

void Plot::setFitRange(double from, double to)
{
    fitRange[0] = from;
    fitRange[1] = to;
}

bool Plot::hasFit(std::int64_t series) const
{
    // A series without a fit record counts as not fitted, just like one whose last fit failed.
    const Fit* f = fits.at(series);
    return f && f->valid;
}

std::optional<std::string> Plot::fitResultText(const std::optional<std::string>& separator) const
{
    // The separator picks the form: with one, a table with a header line and bare numbers; without
    // one, a readable line per series with the formula filled in.
    if (fitType == 0)
        return std::nullopt;
    std::string out;
    const bool sep = separator.has_value();
    const std::string s = separator.value_or("");
    if (sep) {
        out += withSeparator(fitHeader(fitType), s);
        out += withSeparator("%@rms%@fit range from%@to", s);
        out += "\n";
    }
    const std::int64_t n = fits.count();
    for (std::int64_t i = 0; i < n; ++i) {
        const Fit& f = *fits.at(i);
        // With two or more series each line starts with the series name, or with its number
        // counted from 1 when no name is set.
        if (n >= 2) {
            const bool named = std::size_t(i) < seriesNames.size();
            if (sep)
                out += named ? seriesNames[std::size_t(i)] + s : stringf("%d%@", int(i + 1), s);
            else
                out += named ? seriesNames[std::size_t(i)] + " fit: " : stringf("fit [%d]: ", int(i + 1));
        } else if (sep) {
            // A single series has no name to show, but the empty first cell keeps its values under
            // the right headings.
            out += s;
        }
        // A failed fit still gets its line, so the lines stay in step with the series.
        if (!f.valid) {
            out += stringf("fit error (%s)", shortFitName(fitType));
            out += "\n";
            continue;
        }
        const double* c = f.c;
        if (sep) {
            auto g = [&](double v) { return stringf("%g", v); };
            switch (fitType) {
            // The coefficients hold rates, as in exp(rate * x), while the text shows the decay
            // constant -1 / rate: a rate of -0.25 is printed as 4.
            case 1: out += g(c[0]) + s + g(c[1]) + s + g(-1 / c[2]); break;
            case 2:
                out += g(c[0]) + s + g(c[1]) + s + g(-1 / c[2]) + s + g(c[3]) + s + g(-1 / c[4]);
                break;
            case 3: out += g(c[0]) + s + g(-1 / c[1]); break;
            case 4: out += g(c[0]) + s + g(-1 / c[1]) + s + g(c[2]) + s + g(-1 / c[3]); break;
            // Gaussian coefficients are stored as amplitude, width, mean but printed as mean,
            // width, area. Amplitude 10 and width 2 give an area of about 50.13.
            case 5: out += g(c[2]) + s + g(c[1]) + s + g(c[0] * c[1] * kSqrt2Pi); break;
            case 6:
                out += g(c[2]) + s + g(c[1]) + s + g(c[0] * c[1] * kSqrt2Pi) + s + g(c[5]) + s + g(c[4]) + s +
                       g(c[3] * c[4] * kSqrt2Pi);
                break;
            default: break;
            }
            // The fit range is one pair for the whole plot, so it repeats on every line.
            out += stringf("%@%g%@%g%@%g", s, f.rms, s, fitRange[0], s, fitRange[1]);
        } else {
            switch (fitType) {
            case 1:
            case 2:
                out += stringf("y = %.4g + %.4g * exp(-x / %.4g)", c[0], c[1], -1 / c[2]);
                if (fitType == 2)
                    out += stringf(" + %.4g * exp(-x / %.4g)", c[3], -1 / c[4]);
                break;
            case 3:
            case 4:
                out += stringf("y = %.4g * exp(-x / %.4g)", c[0], -1 / c[1]);
                if (fitType == 4)
                    out += stringf(" + %.4g * exp(-x / %.4g)", c[2], -1 / c[3]);
                break;
            case 5:
            case 6:
                out += stringf("mean:%.4g sd:%.4g y total:%.4g", c[2], c[1], c[0] * c[1] * kSqrt2Pi);
                if (fitType == 6)
                    out += ", " + stringf("mean:%.4g sd:%.4g y total:%.4g", c[5], c[4], c[3] * c[4] * kSqrt2Pi);
                break;
            default: break;
            }
            out += stringf(", rms: %.4g", f.rms);
        }
        out += "\n";
    }
    return out;
}

void Plot::draw()
{
    // Recalculation is put off until the next drawing. Subclasses call this draw first, so the fit
    // curves they paint afterwards belong to the current data. The info box is refreshed after the
    // recalc because it shows the results.
    if (recalcFlag) {
        recalc();
        if (GraphHost* v = view())
            v->updateTextInfoBox();
    }
}

void Plot::buildContextMenu(kv::host::Menu* menu, kv::host::Menu* fitMenu)
{
    // setSubmenu is handed a raw pointer, so submenus_ owns the menus hung below the caller's
    // menu. They live until the next build, which drops them here.
    submenus_.clear();
    if (fitMenu) {
        static const struct {
            const char* title;
            int tag;
        } items[] = {{"none", 0},
                     {"single exponential", 1},
                     {"single exponential (no offset)", 3},
                     {"double exponential", 2},
                     {"double exponential (no offset)", 4},
                     {"gaussian", 5},
                     {"double gaussian", 6}};
        for (const auto& it : items)
            if (kv::host::MenuItem* m = fitMenu->addItem(it.title, "plotMenu:", "", it.tag, 0))
                m->setChecked(it.tag == fitType);
    }
    if (!menu)
        return;
    // contextMenuAction recognises this item and the next by the start of their titles, "line
    // width" and "marker size", so the wording must change in both places.
    if (drawsLine())
        menu->addItem(stringf("line width (%.1f)..", lineWidth), "plotMenu:", "", 0, 0);
    if (properties.contains("markerSize"))
        menu->addItem(stringf("marker size (%.0f)..", float(markerSizeProperty())), "plotMenu:", "", 0, 0);
    const kv::Value& styles = properties.get("styles");
    kv::host::Host* host = kv::host::host();
    if (styles.size() == 0 || !styles.isArray() || !host)
        return;
    std::unique_ptr<kv::host::Menu> styleMenu = host->createMenu("style");
    const std::size_t n = styles.size();
    for (std::size_t i = 0; i < n; ++i) {
        const kv::Value& style = styles.at(i);
        if (!style.isDictionary())
            continue;
        std::unique_ptr<kv::host::Menu> sub;
        kv::host::Menu* target = styleMenu.get();
        // A single style puts its items straight into the style menu; with several, each style
        // gets a submenu numbered from 1.
        if (n != 1) {
            sub = host->createMenu(stringf("%d", int(i + 1)));
            target = sub.get();
        }
        if (const kv::Value* t = style.find("markerType")) {
            const bool circle = t->isString() && *t->asString() == "circle";
            // The tag carries the index of the style, and the title tells which value was chosen.
            // Any marker type other than "circle" is ticked as square, which is also how
            // strokeDrawing paints it.
            target->addItem("square", "plotMenu:", "", long(i), 0)->setChecked(!circle);
            target->addItem("circle", "plotMenu:", "", long(i), 0)->setChecked(circle);
        }
        if (const kv::Value* p = style.find("pattern")) {
            if (target->itemCount() > 0)
                target->addSeparator();
            const bool open = p->isString() && *p->asString() == "open";
            target->addItem("fill", "plotMenu:", "", long(i), 0)->setChecked(!open);
            target->addItem("open", "plotMenu:", "", long(i), 0)->setChecked(open);
        }
        // A style with neither key leaves its submenu empty, and an empty one is not hung. Moving
        // the pointer into submenus_ leaves the menu object where it is, so the pointer given to
        // setSubmenu stays good.
        if (sub && sub->itemCount() > 0) {
            kv::host::MenuItem* hang = styleMenu->addItem(stringf("%d", int(i + 1)), "", "", 0, 0);
            hang->setSubmenu(sub.get());
            submenus_.push_back(std::move(sub));
        }
    }
    if (styleMenu->itemCount() > 0) {
        kv::host::MenuItem* item = menu->addItem("style", "", "", 0, 0);
        item->setSubmenu(styleMenu.get());
        submenus_.push_back(std::move(styleMenu));
    }
}

void Plot::contextMenuAction(kv::host::MenuItem* sender)
{
    if (!sender)
        return;
    const std::string title = sender->title();
    kv::host::Menu* owner = sender->menu();
    GraphHost* v = view();
    // Items of the menu titled "fit" are told by tag, all others by title, since style items use
    // their tags for the style index.
    if (owner && owner->title() == "fit") {
        // The unsigned cast turns a negative tag into a huge one, so a single comparison rejects
        // both ends.
        const unsigned long tag = static_cast<unsigned long>(sender->tag());
        if (tag > 6)
            return;
        fitType = int(tag);
        recalc();
    } else if (startsWith(title, "line width")) {
        std::optional<std::string> answer =
            runTextInputDialog("line width?", stringf("%g", lineWidth), v ? v->hostWindow() : nullptr);
        if (!answer)
            return;
        lineWidth = std::strtod(answer->c_str(), nullptr);
    } else if (startsWith(title, "marker size")) {
        std::optional<std::string> answer =
            runTextInputDialog("marker size?", stringf("%g", markerSizeProperty()), v ? v->hostWindow() : nullptr);
        if (!answer)
            return;
        // The answer is stored as the text typed; markerSizeProperty turns it into a number when
        // it is read.
        properties = setDictionaryValue(properties, "markerSize", *answer);
    } else {
        const char* key = nullptr;
        const char* value = nullptr;
        if (title == "square" || title == "circle")
            key = "markerType", value = title == "square" ? "square" : "circle";
        else if (title == "fill" || title == "open")
            key = "pattern", value = title == "fill" ? "fill" : "open";
        else
            return;
        // For style items the tag is the index into the styles array, as buildContextMenu set it.
        const long tag = sender->tag();
        kv::Value& styles = properties.entryRef("styles");
        if (styles.isArray() && tag >= 0 && std::size_t(tag) < styles.size() && styles.at(std::size_t(tag)).isDictionary()) {
            kv::Value& entry = styles.itemRef(std::size_t(tag));
            entry = setDictionaryValue(entry, key, value);
        } else if (styles.isNull()) {
            // A null "styles" entry is removed again, so the key does not stay behind without
            // content.
            properties.remove("styles");
        }
    }
    if (v)
        v->setNeedsDisplay();
}

// ---- PlotBelt -----------------------------------------------------------------------------

void PlotBelt::draw()
{
    Plot::draw();
    kv::Canvas* c = kv::currentCGContext();
    const std::int64_t n = values.count();
    if (!c || n == 0 || !values.data())
        return;
    // Each value takes its share of the axis length: values 1 and 3 on 200 pixels give belts of 50
    // and 150.
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += values[i];
    const double x0 = xAxis->pixelPosition, y0 = yAxis->pixelPosition, h = yAxis->pixelLength;
    double start = x0;
    kv::CanvasStateScope keep(*c);
    for (std::int64_t i = 0; i < n; ++i) {
        const double w = values[i] / sum * xAxis->pixelLength;
        c->setFillColor(seriesColor(i));
        // A zero sum makes the widths non-finite, and nothing is filled. Only positive widths move
        // the start, so a NaN value does not displace the belts after it.
        if (std::isfinite(w) && std::isfinite(start))
            c->fillRect({start, y0, w, h});
        if (w > 0)
            start += w;
    }
}

} // namespace graph
