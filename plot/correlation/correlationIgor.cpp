#include "plot/correlation/correlationIgor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "bridges/igor.h"
#include "foundation/stringf.h"
#include "platform/status.h"
#include "plot/correlation/correlationDraw.h"
#include "plot/correlation/fccsUnit.h"

namespace kv {

namespace corr {

namespace {

igor::TraceColor traceColour(Rgb16 c)
{
    return {c.r / 65535.0, c.g / 65535.0, c.b / 65535.0, 1};
}

int sendDoubles(const std::string& name, const std::vector<double>& v, const char* xUnits = "msec")
{
    igor::Wave w;
    if (const int st = igor::setWave(w, name, igor::kFloat64, std::int64_t(v.size()), "", xUnits, 1, 0, 0, 0, false))
        return st;
    w.data.resize(v.size() * sizeof(double));
    if (!v.empty())
        std::memcpy(w.data.data(), v.data(), w.data.size());
    return igor::sendToIgor(w, true);
}

// "Display/N=name wave vs tau as "title"" with the colour and the log lag axis.
std::string displayInNewGraph(const std::string& wave, const std::string& tau, const std::string* name,
                              const std::string* title, Rgb16 colour)
{
    std::string c = "Display";
    if (name && !name->empty())
        c += "/N=" + igor::legalName(*name);
    c += " " + igor::legalName(wave) + " vs " + igor::legalName(tau);
    if (title)
        c += " as \"" + igor::quoted(*title) + "\"";
    return c + igor::modifyGraphSuffix(nullptr, "log(bottom)=1, zero(left)=1", traceColour(colour), -1);
}

std::string appendTo(const std::string* graph, const std::string& wave, const std::string& tau, Rgb16 colour)
{
    std::string c = "AppendToGraph";
    if (graph && !graph->empty())
        c += " /W=" + igor::legalName(*graph);
    c += " " + igor::legalName(wave) + " vs " + igor::legalName(tau);
    return c + igor::modifyGraphSuffix(&wave, "", traceColour(colour), -1);
}

// A new graph, placed by Igor, whose name is read back into the name.
int newGraph(const std::string& wave, const std::string& tau, std::string* name, const std::string* title,
             Rgb16 colour)
{
    int st = igor::send(displayInNewGraph(wave, tau, name, title, colour));
    if (st != 0)
        return st;
    st = igor::send("AutoPositionWindow");
    if (st == 0 && name) {
        std::string reply;
        st = igor::sendWithReply("fprintf 0,\"%s\", S_name", reply);
        if (st == 0 && !reply.empty())
            *name = reply;
    }
    return st;
}

} // namespace

namespace {
int exportFcsUnitToIgor(FcsUnit& u, bool normalise, bool withFit, const IgorCurveNames& n)
{
    if (withFit && u.isRefitRequested)
        u.refit();
    const double norm = normaliserOf(u);
    auto scaled = [&](std::vector<double> v) {
        if (normalise && norm != 0)
            for (double& d : v)
                d /= norm;
        return v;
    };
    if (const int st = sendDoubles(n.gWave, scaled(u.G)); st != 0)
        return st;
    int st = newGraph(n.gWave, n.tauWave, n.graphName, n.graphTitle, u.colour);
    if (!u.gSquares.empty() && u.gSquares.size() == u.G.size()) {
        const std::string stdWave = "std" + n.gWave;
        st = sendDoubles(stdWave, scaled(u.gSquares));
        if (st == 0)
            st = igor::send(stringf("ErrorBars/T=0 %@ Y, wave=(%@,%@)", igor::legalName(n.gWave),
                                    igor::legalName(stdWave), igor::legalName(stdWave)));
    }
    if (n.secondGraph)
        st = n.appendToSecond ? igor::send(appendTo(n.secondGraph, n.gWave, n.tauWave, u.colour))
                              : newGraph(n.gWave, n.tauWave, n.secondGraph, n.secondTitle, u.colour);
    if (!withFit || !u.isFitted)
        return st;
    const FitCurves f = fitCurvesOf(u);
    auto sendAndAppend = [&](const std::string& name, const std::vector<double>& v, Rgb16 colour) {
        if (st == 0)
            st = sendDoubles(name, scaled(v));
        if (st == 0)
            st = igor::send(appendTo(n.graphName, name, n.tauWave, colour));
    };
    for (std::size_t k = 0; k < f.components.size(); ++k)
        sendAndAppend(stringf("%@_fit%d", n.gWave, int(k + 1)), f.components[k], kComponentColours[k]);
    sendAndAppend(stringf("%@_residual", n.gWave), f.residual, kResidualColour);
    sendAndAppend(stringf("%@_fit", n.gWave), f.fit, kFullFitColour);
    return st;
}

// The second graph's colour of the cross model curve.
constexpr Rgb16 kSecondGraphCrossColour{65535, 39168, 65535};
} // namespace

int exportUnitToIgor(FcsUnit& u, bool normalise, bool withFit, const IgorCurveNames& n)
{
    auto* x = dynamic_cast<FccsUnit*>(&u);
    if (!x)
        return exportFcsUnitToIgor(u, normalise, withFit, n);
    // A cross curve: its data (and its FCS fit while it has no two-colour
    // model), then the three model curves, added to the second graph (the
    // top graph without one); the cross model also to the curve's graph when
    // that has a title.
    if (withFit && !x->model && x->isRefitRequested)
        x->refit();
    if (const int st = exportFcsUnitToIgor(u, normalise, !x->model, n); st != 0)
        return st;
    FccsFitCurves f;
    if (!fccsFitCurvesOf(*x, normalise, f))
        return 0;
    const std::pair<const char*, std::pair<const std::vector<double>*, Rgb16>> curves[3] = {
        {"%@_fitG", {&f.green, kChannel1Colour}},
        {"%@_fitR", {&f.red, kChannel2Colour}},
        {"%@_fitX", {&f.cross, kCrossColour}}};
    int st = 0;
    for (const auto& [format, curve] : curves) {
        const std::string wave = stringf(format, n.gWave);
        if (st == 0)
            st = sendDoubles(wave, *curve.first, "");
        if (st == 0)
            st = igor::send(appendTo(n.secondGraph, wave, n.tauWave, curve.second));
        if (st == 0 && curve.first == &f.cross && n.graphTitle)
            st = igor::send(appendTo(n.graphName, wave, n.tauWave, kSecondGraphCrossColour));
    }
    return st;
}

} // namespace corr

namespace {

struct ReportStyle {
    const char *open, *close, *item, *value, *line;
    bool title, labels;
};

ReportStyle styleOf(int style)
{
    switch (style) {
    case 0: return {"(", ")", " ", " ", " ", false, false};
    case 1: return {"\t", "\t", "\t", "\t", "\t", true, true};
    case 2: return {"(", ")", ", ", " ", "\\n", true, true};
    case 3: return {"(", ")", ", ", " ", "\n", false, true};
    default: return {"(", ")", " ", " ", " ", false, true};
    }
}

// The report with the line separator of style 2 given by the caller.
std::string fitReportWith(Correlation& c, std::int64_t point, std::int64_t channel, int style, bool symbols,
                          const char* igorLine, bool acquisition = true)
{
    ReportStyle rs = styleOf(style);
    if (style == 2 && igorLine)
        rs.line = igorLine;
    std::string t;
    auto& pts = c.points();
    if (rs.title)
        t += stringf("%@ %d%@", c.name(), int(point + 1), c.pointLabel(point, false));
    if (rs.labels && !pts.empty() && pts[0]->units.size() > 1)
        t += (t.empty() ? std::string() : std::string(rs.item)) +
             (channel == -1 ? std::string("fccs") : stringf("ch%d", int(channel + 1)));
    if (point < 0 || point >= std::int64_t(pts.size()) || channel < -1 ||
        channel >= std::int64_t(pts[std::size_t(point)]->units.size()))
        return t;
    corr::Point& p = *pts[std::size_t(point)];
    corr::FcsUnit& u = channel == -1 ? p.cross : *p.units[std::size_t(channel)];
    if (u.isRefitRequested)
        u.refit();
    if (!u.isFitted)
        return t + (style == 1 ? "fit error\n" : "fit error");
    if (rs.labels && acquisition && c.isRecomputable()) {
        const corr::FitSettings s = u.settingsCopy();
        t += stringf("%sbinFactor:%s%d", t.empty() ? "" : rs.item, rs.value, int(s.binFactor));
        t += stringf("%sbleachCorrection:%s%s", rs.item, rs.value, s.bleachCorrection ? "yes" : "no");
    }
    t += corr::reportText(u, style, rs.item, rs.value, rs.line, symbols, !t.empty());
    if (style != 1 || channel == -1)
        return t;
    const corr::FcsUnit* f =
        c.ownPoints.empty() || c.ownPoints[0]->units.empty() ? nullptr : c.ownPoints[0]->units[0].get();
    const double d = f && !f->tau.empty() ? double(f->processedCount()) * f->tau.front() * 0.001 : 0;
    t += stringf("\t%.3g", double(u.totalCount()) / d);
    if (const double m = c.meanIntensity(point, channel); m >= 0)
        t += stringf("\t%.3g", m / d);
    return t + "\n";
}

// The first at most n characters (UTF-8) of text from at.
std::size_t pieceEnd(const std::string& text, std::size_t at, std::size_t n)
{
    std::size_t i = at;
    for (std::size_t chars = 0; i < text.size() && chars < n; ++chars) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

} // namespace

std::string fitReport(Correlation& c, std::int64_t point, std::int64_t channel, int style, bool symbols,
                      bool acquisition)
{
    return fitReportWith(c, point, channel, style, symbols, nullptr, acquisition);
}

int exportCurveToIgor(Correlation& c, std::int64_t point, std::int64_t channel, const std::string* graphName,
                      const std::string* windowName, bool layout, IgorLayoutRect* rect, std::int64_t& counter,
                      bool option, const std::string* overlay)
{
    const std::string base = c.name();
    const std::string lagWave = stringf("%@_lapseMsec", base);
    auto& pts = c.points();
    if (point < 0 || point >= std::int64_t(pts.size()) || channel < -1 ||
        channel >= std::int64_t(pts[std::size_t(point)]->units.size()))
        return kStatusError;
    corr::Point& p = *pts[std::size_t(point)];
    corr::FcsUnit& u = channel == -1 ? p.cross : *p.units[std::size_t(channel)];
    std::string wave = stringf("%@%@", base, c.pointLabel(point, true));
    std::string graph = graphName ? *graphName : stringf("g%@", base);
    if (c.ownPoints.size() > 1) {
        wave += stringf("_%d", int(point));
        graph += stringf("_%d", int(point));
    }
    if (!pts.empty() && pts[0]->units.size() > 1) {
        const std::string s = channel == -1 ? std::string("_fccs") : stringf("_%d", int(channel + 1));
        wave += s;
        graph += s;
    }
    int first = 0;
    auto note = [&first](int st) {
        if (first == 0)
            first = st;
        return st;
    };
    // The lag wave: the lags of the first channel curve of the first point.
    const corr::FcsUnit* lagUnit = pts[0]->units.empty() ? nullptr : pts[0]->units[0].get();
    const std::vector<double> lags = lagUnit ? lagUnit->tau : std::vector<double>();
    igor::Wave lw;
    int st = note(igor::setWave(lw, lagWave, igor::kFloat64, std::int64_t(lags.size()), "ms", "msec", 1, 0, 0, 1, false));
    if (st == 0) {
        lw.data.resize(lags.size() * sizeof(double));
        if (!lags.empty())
            std::memcpy(lw.data.data(), lags.data(), lw.data.size());
        st = note(igor::sendToIgor(lw, true));
    }
    const std::string window = windowName ? *windowName : graph;
    if (st == 0) {
        std::string overlayName = overlay ? *overlay : std::string();
        corr::IgorCurveNames names;
        names.gWave = wave;
        names.tauWave = lagWave;
        names.graphName = &graph;
        names.graphTitle = &window;
        names.secondGraph = overlay ? &overlayName : nullptr;
        names.secondTitle = overlay;
        names.appendToSecond = counter > 0;
        st = note(corr::exportUnitToIgor(u, option, true, names));
    }
    if (st == 0) {
        // The fit range, shaded when it does not take in the whole lag range.
        const corr::FitSettings s = lagUnit ? lagUnit->settingsCopy() : corr::FitSettings();
        const bool inside = !lags.empty() && lags.front() >= s.fitTauMin && lags.back() <= s.fitTauMax;
        if (!inside)
            st = note(igor::send(stringf("SetDrawLayer UserBack;SetDrawEnv fillfgc=(%@),linethick=0,xcoord=bottom,"
                                         "ycoord=prel;drawRect %.3g,1,%.3g,0;SetDrawLayer UserFront",
                                         std::string("61440,61440,61440"), s.fitTauMin, s.fitTauMax)));
        if (st == 0)
            st = note(igor::send(stringf("TextBox/C/N=title/F=0/A=LT/X=75/Y=5 \"\\Z11%@\"", igor::quoted(window))));
    }
    // The report box, sent whatever went before: the text quoted for Igor, its
    // line breaks Igor's own "\n".
    const std::string marker = "\x01";
    std::string report = igor::quoted(fitReportWith(c, point, channel, 2, true, marker.c_str()));
    for (std::size_t at = report.find(marker); at != std::string::npos; at = report.find(marker, at + 2))
        report.replace(at, marker.size(), "\\n");
    const std::string w = igor::legalName(window);
    int reportStatus = 0;
    for (std::size_t at = 0, piece = 0; at < report.size() || piece == 0; ++piece) {
        std::size_t end = pieceEnd(report, at, 300);
        // A piece does not end inside an escape.
        std::size_t slashes = 0;
        for (std::size_t i = end; i > at && report[i - 1] == '\\'; --i)
            ++slashes;
        if (slashes % 2 == 1 && end < report.size())
            --end;
        const std::string text = report.substr(at, end - at);
        reportStatus = note(igor::send(
            piece == 0 ? stringf("TextBox/W=%@ /F=0/B=1/A=LT/X=%d/Y=%d \"\\Z09%@\"", w, int(5 * counter + 15),
                                 int(15 * counter + 20), text)
                       : stringf("AppendText /W=%@ \"%@\"", w, text)));
        at = end;
        if (reportStatus != 0 || end >= report.size())
            break;
    }
    int last = reportStatus;
    if (reportStatus == 0) {
        auto tools = [](const std::string& win) {
            return stringf("ShowTools /W=%@ /A arrow; Label bottom \"[ms]\"; Label left \"G\\Z09\\B0\"", win);
        };
        std::vector<std::string> targets{w};
        if (counter == 0 && overlay)
            targets.push_back(igor::legalName(*overlay));
        std::vector<std::string> placing;
        if (layout) {
            IgorLayoutRect r = rect ? *rect : IgorLayoutRect();
            for (const std::string& t : targets)
                placing.push_back(
                    rect ? stringf("AppendToLayout /R %@ (%.1f,%.1f,%.1f,%.1f)/F=0/T=1", t, std::min(r.left, r.right),
                                   std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom))
                         : stringf("AppendToLayout/R %@ /F=0/T=1", t));
            if (rect) {
                const double h = std::abs(rect->bottom - rect->top);
                rect->top += h;
                rect->bottom += h;
            }
        }
        for (std::size_t i = 0; i < targets.size() && last == 0; ++i) {
            if (layout)
                last = note(igor::send(placing[i]));
            if (last == 0)
                last = note(igor::send(tools(targets[i])));
        }
    }
    ++counter;
    return first;
}

} // namespace kv
