/*
 * Draws correlation curves with their fits onto a canvas and turns fit results into report text, a
 * curve table and axis labels. drawCorrelationPlot lays out the axes, then passes units through
 * drawUnit, which picks the single-curve or the two-colour path; both end in drawCurve. Model
 * curves come from the stored fit results, repacked into a parameter vector by fitVectorOf or
 * evaluated through the unit's own two-colour model. Drawing with fits can run a pending refit and
 * so change the units, hence the order of refit, normaliser and curves matters. The report
 * functions take const units and leave them unchanged.
 */
#include "plot/correlation/correlationDraw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/stringf.h"
#include "plot/correlation/CorrelationUI.h"
#include "plot/correlation/correlation.h"
#include "plot/correlation/fccsUnit.h"

namespace kv::corr {

namespace {

constexpr double kAvogadro = 6.02214129e23;

Color colourOf(Rgb16 c, double scale = 1)
{
    return Color::rgb(scale * c.r / 65535.0, scale * c.g / 65535.0, scale * c.b / 65535.0);
}

// The flag alone is not enough: with a single component the unit is handled in the ordinary way,
// with G0 and fractions.
bool etaC(const FitSettings& s) { return s.isEtaCmode && s.componentN >= 2; }

// Tells whether the axial ratio S came out of the fit. Model 1 has an axial extent of its own;
// model 0 is flat, so S matters there just when the additional 3D component is on, and not in the
// etaC mode. The reports use this to choose between printing Rz and the fitted Rz/Rxy.
bool sIsFitted(const FitSettings& s)
{
    return s.isFitS && (s.diffusionModel == 1 || (s.diffusionModel == 0 && s.isOtherDimComponent && !etaC(s)));
}

// An exact 0 stands for "no value" in the reports and prints as a dash.
std::string numOrDash(double v, const char* fmt) { return v == 0 ? std::string("-") : stringf(fmt, v); }

} // namespace

// Rebuilds the parameter vector of the last fit, in the layout fcsModelValue expects for these
// settings. The settings in s are overwritten with a copy of the unit's own, and vector and
// settings must then be used together, since the packing depends on the settings.
std::vector<double> fitVectorOf(const FcsUnit& u, FitSettings& s)
{
    s = u.settingsCopy();
    s.S = u.fitS;
    // Mode 0 is the full curve; callers that want one component change it afterwards to 1, 2 or 3.
    s.evalMode = 0;
    double t[pCount] = {};
    t[pGinf] = u.fitGinf;
    t[pG0] = u.fitG0;
    t[pTauD1] = u.fitTauD[0];
    t[pTauD2] = u.fitTauD[1];
    t[pTauD3] = u.fitTauD[2];
    t[pF1] = u.fitFrac[0];
    t[pF2] = u.fitFrac[1];
    // Brightnesses relative to the first component's leave the model unchanged.
    const double e1 = u.fitEta[0] != 0 ? u.fitEta[0] : 1;
    // Fitted values of 40, 60 and 20 are passed on as 1.5 and 0.5. A first value of 0 gives the
    // divisor 1, so the others then pass through unchanged instead of being divided by zero.
    t[pEta2] = u.fitEta[1] / e1;
    t[pEta3] = u.fitEta[2] / e1;
    t[pC1] = u.fitConc[0];
    t[pC2] = u.fitConc[1];
    t[pC3] = u.fitConc[2];
    t[pS] = u.fitS;
    t[pTauT] = u.fitTripletTau;
    t[pT] = u.fitTripletFract;
    t[pFM] = u.fitOtherFrac;
    t[pTauM] = u.fitOtherTauD;
    t[pFT] = u.fitFracTransport;
    t[pV] = u.fitVelocity;
    t[pY] = u.fitY;
    // The vector starts with room for the full table and is cut to the count the packing returns.
    std::vector<double> p(pCount);
    p.resize(std::size_t(packFitParameters(s, t, p.data())));
    return p;
}

// Gives the fitted model at lag t, or NaN for a unit without a fit, so callers have to test the
// result before using it. The parameter vector is rebuilt on each call; for whole curves
// fitCurvesOf builds it once.
double FcsUnit::fittedValue(double t, std::int32_t evalMode) const
{
    if (!isFitted)
        return std::numeric_limits<double>::quiet_NaN();
    FitSettings s;
    const std::vector<double> p = fitVectorOf(*this, s);
    s.evalMode = evalMode;
    return fcsModelValue(p.data(), nullptr, s, t);
}

// Draws one curve against log lag. Runs of equal lags are merged to their mean, with a vertical
// bar from lowest to highest value, so repeated measurements must stand next to each other in tau.
// Given errors, the curve appears as a light band without a line; otherwise as a polyline. Lags
// outside firstLag to lastLag are left out, and lengths may differ: the shorter of tau and values
// counts.
void drawCurve(Canvas& c, const std::vector<double>& tau, const std::vector<double>& values, Rgb16 colour,
               const CanvasRect& rect, const AxisTransform& x, const AxisTransform& y, double firstLag, double lastLag,
               const std::vector<double>* errors, bool dashed)
{
    struct Group {
        double x, y, lo, hi, e;
        bool range;
    };
    // Kept between calls to reuse its memory, so it has to be cleared first.
    thread_local std::vector<Group> groups;
    groups.clear();
    const std::size_t n = std::min(tau.size(), values.size());
    // The curves of a plot share their lags: the logarithms of the last ones are kept.
    thread_local std::vector<double> lastTau, logTau;
    // The comparison is by exact value, not by address, so a refilled vector is noticed. A NaN lag
    // never equals itself and forces a new computation each time.
    if (lastTau.size() != tau.size() || !std::equal(tau.begin(), tau.end(), lastTau.begin())) {
        lastTau = tau;
        logTau.resize(tau.size());
        for (std::size_t i = 0; i < tau.size(); ++i)
            logTau[i] = std::log10(tau[i]);
    }
    const double ymin = rect.minY(), ymax = rect.maxY();
    // Values beyond the plot are pinned to its upper or lower edge, so the curve runs along the
    // border there instead of breaking off.
    auto py = [&](double v) { return std::clamp(y.map(v), ymin, ymax); };
    for (std::size_t i = 0; i < n;) {
        // The negated test also catches a NaN lag. That matters for the loop below: a NaN is not
        // equal to itself, so j would stay at i and the outer loop would not advance. Lags of 0 or
        // less have no logarithm.
        if (!(tau[i] >= firstLag && tau[i] <= lastLag) || tau[i] <= 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        double sum = 0, lo = values[i], hi = values[i], err = 0;
        while (j < n && tau[j] == tau[i]) {
            sum += values[j];
            lo = std::min(lo, values[j]);
            hi = std::max(hi, values[j]);
            // The last error of a run is used, not a mean or a combination.
            if (errors && j < errors->size())
                err = (*errors)[j];
            ++j;
        }
        const double m = sum / double(j - i);
        // One NaN or infinite value makes the sum non-finite and drops the whole run; its
        // neighbours are then joined directly.
        if (std::isfinite(m)) {
            double e = 0;
            // An error is a length, so it is scaled by the axis without the axis origin. On an
            // upward axis pspan is negative and so is e; the band is drawn at both y - e and y +
            // e, so the sign does not matter. The clamp to the plot height keeps huge errors from
            // giving extreme coordinates.
            if (errors && y.vspan != 0)
                e = std::clamp(err * y.pspan / y.vspan, -std::abs(rect.height), std::abs(rect.height));
            groups.push_back({x.map(logTau[i]), py(m), py(lo), py(hi), e, j - i > 1});
        }
        i = j;
    }
    if (groups.empty())
        return;
    c.saveState();
    c.setStrokeColor(colourOf(colour));
    c.setLineWidth(1);
    if (dashed)
        c.setLineDash(0, {2, 2});
    for (const Group& g : groups)
        if (g.range) {
            CanvasPath v;
            v.moveTo(g.x, g.lo);
            v.lineTo(g.x, g.hi);
            c.strokePath(v);
        }
    if (errors) {
        Color light = colourOf(colour);
        // Mixes a quarter of the colour with three quarters of white: a channel of 0 becomes 0.75,
        // one of 1 stays 1. The low opacity lets overlapping bands show through each other.
        light = Color::rgb(0.25 * light.red + 0.75, 0.25 * light.green + 0.75, 0.25 * light.blue + 0.75, 0.3);
        c.setFillColor(light);
        // Each pair of neighbouring lags gives one quadrilateral, so a curve with a single lag has
        // no band.
        for (std::size_t k = 1; k < groups.size(); ++k) {
            const Group& a = groups[k - 1];
            const Group& b = groups[k];
            CanvasPath q;
            q.moveTo(a.x, a.y - a.e);
            q.lineTo(b.x, b.y - b.e);
            q.lineTo(b.x, b.y + b.e);
            q.lineTo(a.x, a.y + a.e);
            q.closeSubpath();
            c.fillPath(q);
        }
    } else {
        CanvasPath path;
        path.moveTo(groups[0].x, groups[0].y);
        for (std::size_t k = 1; k < groups.size(); ++k)
            path.lineTo(groups[k].x, groups[k].y);
        c.strokePath(path);
    }
    c.restoreState();
}

std::string leftOutPointsText(std::int64_t count)
{
    if (count == 1)
        return "The point at the shortest lag is not above 0: left out of the weighted fit.";
    return stringf("The %ld points at the shortest lags are not above 0: left out of the weighted fit.", long(count));
}

// Computes the full fit, the residual and, where the model has separate parts, one curve for each
// component. The values are not normalised; the caller divides them. It does not check isFitted,
// so the caller must.
FitCurves fitCurvesOf(const FcsUnit& u)
{
    FitCurves f;
    FitSettings s;
    const std::vector<double> p = fitVectorOf(u, s);
    // Bounds the count to the three slots of the fit arrays read below.
    const int n = std::clamp(s.componentN, 1, 3);
    // With a single component and no transport or additional diffusion the component curve would
    // add nothing to the full fit, so components stays empty.
    if (n >= 2 || s.isTransport || (s.isOtherDimComponent && (s.diffusionModel == 0 || s.diffusionModel == 1)))
        for (int k = 1; k <= n; ++k) {
            FitSettings e = s;
            e.evalMode = k;
            std::vector<double>& v = f.components.emplace_back(u.tau.size());
            for (std::size_t j = 0; j < v.size(); ++j)
                v[j] = fcsModelValue(p.data(), nullptr, e, u.tau[j]);
        }
    f.fit.resize(u.tau.size());
    f.residual.resize(u.tau.size());
    for (std::size_t j = 0; j < f.fit.size(); ++j) {
        f.fit[j] = fcsModelValue(p.data(), nullptr, s, u.tau[j]);
        // Where G is shorter than tau the missing data count as 0, and the residual is just the
        // negated fit.
        f.residual[j] = (j < u.G.size() ? u.G[j] : 0) - f.fit[j];
    }
    // In the etaC mode the components are described by concentrations and not by fractions, so the
    // sign of a fraction is not tested.
    if (!etaC(s))
        for (int k = 0; k < n; ++k)
            f.negativeFraction = f.negativeFraction || u.fitFrac[k] < 0;
    return f;
}

// The divisor that brings a curve to about 1 at short lags: the fitted G0, or the highest measured
// value without a fit. It can be 0, which callers must test before dividing.
double normaliserOf(const FcsUnit& u) { return u.isFitted ? u.fitG0 : u.maxG; }

namespace {

int drawFcs(FcsUnit& u, Canvas& c, const CanvasRect& rect, bool normalise, bool withFit, const AxisTransform& x,
            const AxisTransform& y, double firstLag, double lastLag)
{
    // This has to precede the normaliser, because a refit can change both isFitted and fitG0, and
    // data and fit must be divided by the same number.
    if (withFit && u.isRefitRequested)
        u.refit();
    const double norm = normaliserOf(u);
    const bool scale = normalise && norm != 0;
    // Takes its argument by value, so the unit's own data are not altered.
    auto scaled = [&](std::vector<double> v) {
        if (scale)
            for (double& d : v)
                d /= norm;
        return v;
    };
    const std::vector<double> g = scaled(u.G);
    // The error band needs exactly one entry for each data point; otherwise the data are drawn as
    // a plain line.
    const bool hasStd = !u.gSquares.empty() && u.gSquares.size() == u.G.size();
    const std::vector<double> sd = hasStd ? scaled(u.gSquares) : std::vector<double>();
    drawCurve(c, u.tau, g, u.colour, rect, x, y, firstLag, lastLag, hasStd ? &sd : nullptr, false);
    if (!withFit || !u.isFitted)
        return 0;
    const FitCurves f = fitCurvesOf(u);
    AxisTransform y1 = y;
    // Raises the component curves by one canvas unit, so that one coinciding with the full fit
    // still shows beside it.
    y1.p0 -= 1;
    for (std::size_t k = 0; k < f.components.size(); ++k)
        drawCurve(c, u.tau, scaled(f.components[k]), kComponentColours[k], rect, x, y1, firstLag, lastLag, nullptr,
                  false);
    if (f.negativeFraction) {
        c.saveState();
        c.setFillColor(Color::rgb(1, 0, 0));
        c.setFont(Font{"Helvetica", 15, true, false});
        c.drawText({rect.minX() + 20, rect.minY() + 40}, kNegativeFractionText);
        c.restoreState();
    }
    if (u.fitLeftOutCount > 0) {
        c.saveState();
        c.setFillColor(Color::rgb(1, 0, 0));
        c.setFont(Font{"Helvetica", 12, false, false});
        c.drawText({rect.minX() + 20, rect.minY() + 60}, leftOutPointsText(u.fitLeftOutCount));
        c.restoreState();
    }
    // Residual and full fit come last and so lie on top of the data and the components.
    drawCurve(c, u.tau, scaled(f.residual), kResidualColour, rect, x, y, firstLag, lastLag, nullptr, false);
    drawCurve(c, u.tau, scaled(f.fit), kFullFitColour, rect, x, y, firstLag, lastLag, nullptr, false);
    return 0;
}

// The cross curve: its data, and with a two-colour fit the three model curves
// (dashed) in the colours of the green, red and cross channels; without one
// its fit as an FCS curve.
int drawFccs(FccsUnit& u, Canvas& c, const CanvasRect& rect, bool normalise, bool withFit, const AxisTransform& x,
             const AxisTransform& y, double firstLag, double lastLag)
{
    // The first fit makes the model; until then the curve has no two-colour fit to show.
    if (withFit && !u.model && u.isRefitRequested)
        u.refit();
    // Once a model exists the data are drawn without their single-curve fit. They are normalised
    // here with the value from before any refit, and fccsFitCurvesOf reads the same value before
    // it refits, so data and model curves share one scale.
    drawFcs(u, c, rect, normalise, withFit && !u.model, x, y, firstLag, lastLag);
    FccsFitCurves f;
    if (!withFit || !fccsFitCurvesOf(u, normalise, f))
        return 0;
    drawCurve(c, u.tau, f.green, kChannel1Colour, rect, x, y, firstLag, lastLag, nullptr, true);
    drawCurve(c, u.tau, f.red, kChannel2Colour, rect, x, y, firstLag, lastLag, nullptr, true);
    drawCurve(c, u.tau, f.cross, kCrossColour, rect, x, y, firstLag, lastLag, nullptr, true);
    return 0;
}

// Report for a cross curve. Without a model it lists the separate fits of the green, red and cross
// curves; with one, the parameters of that model. The caller supplies the separators: lead between
// items, line before a new block, colon after each label.
std::string fccsReportText(const FccsUnit& u, int header, const char* lead, const char* colon, const char* line,
                           bool unicode, bool continuing)
{
    const FitSettings s = u.settingsCopy();
    const char* TAU = unicode ? "\xCF\x84" : "tau";
    const char* MU = unicode ? "\xC2\xB5" : "u";
    const char* OPEN = header == 1 ? "\t" : "(";
    const char* CLOSE = header == 1 ? "\t" : ")";
    std::string t;
    // Drops the separator at the very start of the text, unless the text continues an earlier one.
    auto L = [&](const char* sep) { return t.empty() && !continuing ? "" : sep; };
    auto item = [&](const char* sep, const char* label, const std::string& value) {
        t += stringf("%s%s:%s%s", L(sep), label, colon, value.c_str());
    };
    auto g3 = [](double v) { return numOrDash(v, "%.3g"); };
    if (!u.model) {
        item(line, "Gg0", numOrDash(u.greenUnit ? u.greenUnit->fitG0 : 0, "%.3e"));
        item(lead, "Gr0", numOrDash(u.redUnit ? u.redUnit->fitG0 : 0, "%.3e"));
        item(lead, "Gx0", numOrDash(u.fitG0, "%.3e"));
        t += stringf("%s%sDg:%s%s", line, TAU, colon, g3(u.greenUnit ? u.greenUnit->fitTauD[0] : 0).c_str());
        t += stringf("%s%sDr:%s%s", lead, TAU, colon, g3(u.redUnit ? u.redUnit->fitTauD[0] : 0).c_str());
        t += stringf("%s%sDx:%s%s", lead, TAU, colon, g3(u.fitTauD[0]).c_str());
        if (s.isTriplet)
            t += stringf("%striplet\xC2\xB7%s:%s%s%stripletFract:%s%.3f", line, TAU, colon,
                         u.isFitted && u.fitTripletFract != 0 ? stringf("%.*e", 2, u.fitTripletTau).c_str() : "-",
                         lead, colon, u.fitTripletFract);
    } else {
        // Works on a copy because evaluate stores its results in the model, while the unit is
        // const here.
        const std::unique_ptr<FccsModel> M = u.model->clone();
        if (header) {
            t += stringf("%sRxy:%s%.2f", L(lead), colon, s.Rxy);
            if (!sIsFitted(s))
                t += stringf("%sRz:%s%.2f", lead, colon, s.Rz);
        }
        const double V = effectiveVolume(s);
        if (M->modelKind() == 1) {
            auto& X = static_cast<FccsModel_CrosstalkGtoR&>(*M);
            // Converts molecules per cubic micrometre to micromolar: a cubic micrometre is 1e-15
            // litre, so 1 molecule in it gives 1e15 / 6.022e23 mol/l, or about 0.00166 micromolar.
            auto micro = [](double v) { return v / kAvogadro * 1e21; };
            auto conc = [&](const char* label, double v) {
                const std::string number = header == 3 ? stringf(" (N:%.3g)", v / X.u) : std::string();
                item(lead, label, stringf("%.3g%s%sM%s%s", micro(v), colon, MU, number.c_str(), colon));
            };
            conc("C1", X.C1.value);
            conc("C2", X.C2.value);
            if (s.isC3fixedToZero) {
                t += stringf("%sC3:%s(fixed to 0)", L(lead), colon);
            } else {
                conc("C3", X.C3.value);
                t += stringf("%sC3/(C1*C2):%s%.3f", L(lead), colon,
                             micro(X.C3.value) / (micro(X.C1.value) * micro(X.C2.value)));
            }
            if (s.isFitGrDivGg)
                item(lead, "GrDivGg", stringf("%.3g", X.GrDivGg.value));
            if (s.isFitRrDivGg)
                item(lead, "RrDivGg", stringf("%.3g", X.RrDivGg.value));
            // Gg, Gr and Gx hold the amplitudes at lag 0 just after this call, so it must come
            // before the three items below.
            X.evaluate(0);
            item(lead, "Gg0", stringf("%.3e", X.Gg));
            item(lead, "Gr0", stringf("%.3e", X.Gr));
            item(lead, "Gx0", stringf("%.3e", X.Gx));
        } else if (M->modelKind() == 0) {
            auto& B = static_cast<FccsModel_NoCrossTalk&>(*M);
            t += stringf("%sN:%s%d", L(line), colon, int(B.n));
            const std::pair<const char*, double> amps[3] = {{"Gg0", B.Ag}, {"Gr0", B.Ar}, {"Gx0", B.Ax}};
            for (const auto& a : amps) {
                // An amplitude is the inverse of the number of molecules in the effective volume
                // V, here in cubic micrometres. For an amplitude of 0.1 and V = 1 this is 1 / (0.1
                // * 6.022e8) mol/l, or about 0.0166 micromolar.
                const double c = 1 / (a.second * kAvogadro * V * 1e-15) * 1e6;
                item(lead, a.first, stringf("%s%s%s%.3g%s%sM%s", g3(a.second).c_str(), colon, OPEN, c, lead, MU, CLOSE));
            }
            item(lead, "Kd", g3(B.Kd.value));
            item(lead, "r", g3(B.r.value));
            item(lead, "Cb", g3(B.Cb.value));
            item(lead, "Cat", g3(B.Cat.value));
        }
        item(lead, "tauD1", g3(M->tauD.value));
        if (s.isTauRatioFixed)
            item(lead, "tauD2/tauD", stringf("%.2f", s.tauD2Ratio));
        else
            item(lead, "tauD2", g3(M->tauD2.value));
        // With C3 held at 0 in this model the third species is absent, so its diffusion time is
        // not listed.
        if (!(M->modelKind() == 1 && s.isC3fixedToZero)) {
            if (s.isTauRatioFixed)
                item(lead, "tauD3/tauD", stringf("%.2f", s.tauD3Ratio));
            else
                item(lead, "tauD3", g3(M->tauD3.value));
        }
        if (s.isTriplet) {
            item(lead, "Ttrip1", g3(M->Ttrip1.value));
            item(lead, "Ftrip1", g3(M->Ftrip1.value));
            item(lead, "Ttrip2", g3(M->Ttrip2.value));
            item(lead, "Ftrip2", g3(M->Ftrip2.value));
        }
        if (s.isFitGinf) {
            item(lead, "GinfG", g3(M->GinfG.value));
            item(lead, "GinfR", g3(M->GinfR.value));
        }
    }
    if (u.rms > 0)
        t += stringf("%srms:%s%.3e", line, colon, u.rms);
    return t;
}

} // namespace

// Fills the green, red and cross model curves at the unit's lags and returns true. On false, out
// is untouched and there is nothing to draw. It may refit the unit.
bool fccsFitCurvesOf(FccsUnit& u, bool normalise, FccsFitCurves& out)
{
    if (!u.model)
        return false;
    // The normaliser of the curve as it stands, before a refit changes it.
    const double norm = normaliserOf(u);
    if (u.isRefitRequested)
        u.refit();
    // The refit may have failed or replaced the model, so both are tested again.
    if (!u.isFitted || !u.model)
        return false;
    const std::size_t m = u.tau.size();
    out.green.assign(m, 0);
    out.red.assign(m, 0);
    out.cross.assign(m, 0);
    for (std::size_t i = 0; i < m; ++i) {
        // Each call overwrites the three amplitudes, so they are copied out before the next lag.
        // Afterwards the model keeps those of the last one.
        u.model->evaluate(u.tau[i]);
        out.green[i] = u.model->Gg;
        out.red[i] = u.model->Gr;
        out.cross[i] = u.model->Gx;
    }
    // A cross curve never fitted alone has no G0 to normalise by; its curves stay as they are.
    if (normalise && norm != 0)
        for (std::vector<double>* v : {&out.green, &out.red, &out.cross})
            for (double& d : *v)
                d /= norm;
    return true;
}

// The cross curve type is derived from the plain one, so it must be recognised first; everything
// else goes down the single-curve path.
int drawUnit(FcsUnit& u, Canvas& c, const CanvasRect& rect, bool normalise, bool withFit, const AxisTransform& x,
             const AxisTransform& y, double firstLag, double lastLag)
{
    if (auto* f = dynamic_cast<FccsUnit*>(&u))
        return drawFccs(*f, c, rect, normalise, withFit, x, y, firstLag, lastLag);
    return drawFcs(u, c, rect, normalise, withFit, x, y, firstLag, lastLag);
}

// Builds the report of a unit from its settings and stored results. The header value selects the
// layout: 0 leaves out the geometry and puts the bleach values in brackets, 2 starts the bleach
// values with the line separator.
std::string reportText(const FcsUnit& u, int header, const char* lead, const char* colon, const char* line,
                       bool unicode, bool continuing)
{
    if (const auto* f = dynamic_cast<const FccsUnit*>(&u))
        return fccsReportText(*f, header, lead, colon, line, unicode, continuing);
    const FitSettings s = u.settingsCopy();
    const char* TAU = unicode ? "\xCF\x84" : "tau";
    const char* MU = unicode ? "\xC2\xB5" : "u";
    const char* ETA = unicode ? "\xCE\xB7" : "eta";
    const char* DUNIT = unicode ? "\xC2\xB5m\xC2\xB2/s" : "um2/s";
    std::string t;
    auto L = [&](const char* sep) { return t.empty() && !continuing ? "" : sep; };
    const int n = std::clamp(s.componentN, 1, 3);
    const double V = effectiveVolume(s);
    // With a preset diffusion coefficient the lateral radius follows from the diffusion time: Rxy
    // squared is 4 * D * tau, or 8 * D * tau with two-photon excitation. The factor 0.001 turns
    // milliseconds into seconds. For tau = 0.1 ms and D = 400 um2/s: sqrt(0.004 * 0.1 * 400) = 0.4
    // um.
    const double rxyPreset = std::sqrt((s.isTwoPhoton ? 0.008 : 0.004) * u.fitTauD[0] * s.presetD);
    if (header) {
        static const char* models[3] = {"2D", "3D", "dendrite"};
        t += stringf("%s%s model", L(lead), models[std::clamp(s.diffusionModel, 0, 2)]);
        t += stringf("%sRxy%s:%s%.2f", L(lead), s.isDPreset ? " (fit)" : "", colon, s.isDPreset ? rxyPreset : s.Rxy);
        if (s.diffusionModel != 2 && !sIsFitted(s))
            t += stringf("%sRz:%s%.2f", lead, colon, s.isDPreset ? rxyPreset * u.fitS : s.Rz);
    }
    if (s.diffusionModel == 2)
        t += stringf("%sY%s:%s%.2f%sDz:%s%.2f", lead, s.isDiffusionModelDendrite_fitY ? "(fit)" : "", colon,
                     s.isDiffusionModelDendrite_fitY ? u.fitY : s.diffusionModelDendrite_Y, lead, colon,
                     s.diffusionModelDendrite_Dz);
    if (sIsFitted(s))
        t += stringf("%sRz/Rxy:%s%.2f", L(lead), colon, u.fitS);
    if (s.isFitGinf)
        t += stringf("%sGinf:%s%s", L(line), colon, stringf("%.3e", u.fitGinf));
    // A diffusion time of 0 has no diffusion coefficient and prints as a dash.
    auto dOf = [&](double tauD) { return tauD == 0 ? std::string("-") : stringf("%.3e", diffusionFromTauD(s, tauD)); };
    // In this mode each component has its own concentration and brightness, so neither G0 nor
    // fractions are printed.
    if (etaC(s)) {
        for (int k = 0; k < n; ++k) {
            const std::string label = k == 0 ? (s.isTauDFixed ? std::string("(fixed) ") : std::string("1")) : std::to_string(k + 1);
            const double conc = u.fitConc[k] / kAvogadro * 1e21;
            t += stringf("%s%sD%s:%s%s%sconc%d:%s%.3g%s%sM%s%s%d:%s%.3f%sD%d:%s%s%s%s", L(line), TAU, label, colon,
                         numOrDash(u.fitTauD[k], "%.3g"), lead, k + 1, colon, conc, colon, MU, lead, ETA, k + 1, colon,
                         u.fitEta[k], lead, k + 1, colon, dOf(u.fitTauD[k]), k == 0 ? colon : "",
                         k == 0 ? DUNIT : "");
        }
    } else {
        t += stringf("%sG0:%s%s", L(line), colon, numOrDash(u.fitG0, "%.3e"));
        if (n == 1) {
            // The inverse of G0 times the effective volume, in micromolar. A G0 of 0 is reported
            // as concentration 0 rather than infinity.
            const double conc = u.fitG0 != 0 ? 1e6 / (u.fitG0 * kAvogadro * V * 1e-15) : 0;
            t += stringf("%s%sD%s:%s%s%s%sconc:%s%.3g%s%sM%sD%s:%s%s%s%s", lead, TAU, s.isTauDFixed ? "(fixed)" : "",
                         colon, numOrDash(u.fitTauD[0], "%.3g"), colon, lead, colon, conc, colon, MU, lead,
                         s.isDPreset ? " (preset)" : "", colon,
                         s.isDPreset ? stringf("%.3e", s.presetD) : dOf(u.fitTauD[0]), colon, DUNIT);
        } else {
            for (int k = 0; k < n; ++k)
                t += stringf("%sfrac%d:%s%.1f%%%s%sD%d%s:%s%s%sD%d:%s%s%s%s", lead, k + 1, colon, 100 * u.fitFrac[k],
                             lead, TAU, k + 1, s.isTauDFixed ? "(fixed)" : "", colon, numOrDash(u.fitTauD[k], "%.3g"),
                             lead, k + 1, colon, dOf(u.fitTauD[k]), colon, DUNIT);
        }
        if (s.isOtherDimComponent && (s.diffusionModel == 0 || s.diffusionModel == 1)) {
            // The additional component diffuses in the other dimension: 3D beside a 2D model, 2D
            // beside a 3D one.
            const char* dim = s.diffusionModel == 0 ? "3D" : "2D";
            t += stringf("%sfrac%s:%s%.1f%%%s%s%s:%s%s%sD:%s%s", line, dim, colon, 100 * u.fitOtherFrac, lead, TAU, dim,
                         colon, numOrDash(u.fitOtherTauD, "%.3g"), lead, colon, dOf(u.fitOtherTauD));
        }
        if (s.isTransport)
            t += stringf("%sfracTransport:%s%.1f%%%stransport velocity:%s%g", line, colon, 100 * u.fitFracTransport,
                         lead, colon, u.fitVelocity);
    }
    if (s.isTriplet)
        t += stringf("%striplet\xC2\xB7%s:%s%s%stripletFract:%s%.3f", line, TAU, colon,
                     u.isFitted && u.fitTripletFract != 0 ? stringf("%.*e", 2, u.fitTripletTau) : std::string("-"),
                     lead, colon, u.fitTripletFract);
    if (u.bleachRecord.fitted) {
        const BleachRecord& b = u.bleachRecord;
        const char* open = header == 0 ? "[" : header == 2 ? line : "";
        t += stringf("%s%sbleach a:%s%.2f%sb:%s%.2f%s%s:%s%.2e%ss%sb2:%s%.2f%s%s2:%s%.2e%s", lead, open, colon, b.offset,
                     lead, colon, b.amp1, lead, TAU, colon, b.tau1, colon, lead, colon, b.amp2, lead, TAU, colon, b.tau2,
                     header == 0 ? "]" : "");
    }
    if (u.rms > 0)
        t += stringf("%srms:%s%.3e", line, colon, u.rms);
    return t;
}

// Tab-separated text with one row for each lag that has a value; lags and values print with six
// decimals, not normalised.
std::string curveTable(const FcsUnit& u)
{
    std::string t = "tau [ms]\tG\n";
    const std::size_t n = std::min(u.tau.size(), u.G.size());
    for (std::size_t i = 0; i < n; ++i)
        t += stringf("%f\t%f\n", u.tau[i], u.G[i]);
    return t;
}

// Collects the units of the selected rows, or of all rows without a selection. The pointers are
// borrowed from the window's data and must not outlive it.
std::vector<FcsUnit*> shownUnits(CorrelationUI& w)
{
    std::vector<FcsUnit*> out;
    for (std::int64_t row : w.selectedOrAllItems())
        w.unitsOfItem(row, &out);
    return out;
}

std::vector<std::pair<double, std::string>> lagLabels(double lagMinimum, double lagMaximum)
{
    std::vector<std::pair<double, std::string>> out;
    // One label a decade from the axis' first end to its last: an end that is
    // not a finite time above zero gives no axis, so no labels.
    if (!(lagMinimum > 0) || !(lagMaximum > 0) || !std::isfinite(lagMinimum) || !std::isfinite(lagMaximum))
        return out;
    const double top = std::log10(lagMaximum);
    // The end is exclusive, so a decade exactly at lagMaximum gets no label. From 0.0005 to 1000
    // the exponents run from -3 to 2 and give 0.001, 0.01, 0.1, 1, 10 and 100; a negative exponent
    // sets the number of decimals.
    for (int e = int(std::ceil(std::log10(lagMinimum))); top > e; ++e)
        out.emplace_back(std::pow(10.0, e), stringf("%.*f", std::max(0, -e), std::pow(10.0, e)));
    return out;
}

// Paints the whole plot into rect: background, fit range, axes, curves and, if a shown unit has a
// bleach fit, a panel with the decays below. It also sets w.amplitudeBottom and can refit units,
// so it is more than a read of the window's state.
void drawCorrelationPlot(CorrelationUI& w, Canvas& c, const CanvasRect& rect)
{
    c.saveState();
    c.setFillColor(Color::white());
    c.fillRect(rect);
    // Only the fit tab shows the plot, and only a lag range of some width.
    if (w.lagMinimum < 0.0001 || w.lagMaximum < w.lagMinimum + 0.1 || !std::isfinite(w.lagMaximum) ||
        !w.isFitTabShown()) {
        // The early exit has to undo the saveState above as well.
        c.restoreState();
        return;
    }
    const std::vector<FcsUnit*> units = shownUnits(w);
    bool anyBleach = false;
    std::int64_t samples = 0;
    for (FcsUnit* u : units)
        if (u->bleachRecord.fitted) {
            anyBleach = true;
            // The longest trace sets the common sample axis of the bleach panel.
            samples = std::max<std::int64_t>(samples, u->processedCount());
        }
    const double ymax = w.tagDoubleValue(1030);
    // Leaves room below zero for negative values such as residuals. A top of 0.8 gives a bottom of
    // -0.1, so zero lies one ninth of the way up.
    w.amplitudeBottom = -0.125 * ymax;
    const bool normalised = w.tagOn(1033);
    const std::string amplitudeLabel = normalised ? std::string("1.0") : stringf("%.1e", ymax);
    const double bottom = 34;
    const double bleachH = anyBleach ? std::max(40.0, std::abs(rect.height) * 0.22) : 0;
    // Reserves 15 units for the lag labels and, if needed, the panel with its gap. At a height of
    // 400 the panel takes 88 and the gap 34, so the plot ends 263 below the top.
    const double plotBottom = rect.minY() + std::abs(rect.height) - 15 - (anyBleach ? bleachH + bottom : 0);
    const CanvasRect plot{rect.minX() + 1, rect.minY(), std::abs(rect.width) - 1, plotBottom - rect.minY()};
    c.clipToRect(rect);
    const double l0 = std::log10(w.lagMinimum);
    // The axis works on log10 of the lag, so callers must take the logarithm before mapping.
    const AxisTransform x{l0, std::log10(w.lagMaximum) - l0, plot.x, plot.width};
    // The canvas counts downwards, hence the negative span from the bottom edge. The 2 keeps the
    // highest amplitude two units inside the plot.
    const AxisTransform y{w.amplitudeBottom, ymax - w.amplitudeBottom, plot.y + plot.height, 2 - plot.height};
    // The fit range as a light band.
    const FitSettings s = w.currentFitSettings();
    if (s.fitTauMax > 0 && s.fitTauMin >= 0) {
        // A lower limit of 0 has no logarithm; it is replaced by a lag three decades left of the
        // axis, and the clip cuts the band at the edge.
        const double a = x.map(std::log10(std::max(s.fitTauMin, w.lagMinimum * 1e-3)));
        const double b = x.map(std::log10(std::max(s.fitTauMax, w.lagMinimum * 1e-3)));
        c.setFillColor(Color::rgb(0.9375, 0.9375, 0.9375));
        c.fillRect({std::min(a, b), plot.y, std::abs(b - a), plot.height});
    }
    c.setStrokeColor(Color::rgb(0.5, 0.5, 0.5));
    c.setLineWidth(1);
    CanvasPath axes;
    axes.moveTo(plot.x, plot.y + plot.height);
    axes.lineTo(plot.x + plot.width, plot.y + plot.height);
    axes.moveTo(plot.x, y.map(0));
    axes.lineTo(plot.x + plot.width, y.map(0));
    axes.moveTo(plot.x, plot.y);
    axes.lineTo(plot.x, plot.y + plot.height);
    c.strokePath(axes);
    c.setFont(Font{"DejaVu Sans", 9, false, false});
    c.setFillColor(Color::black());
    for (const auto& [v, text] : lagLabels(w.lagMinimum, w.lagMaximum))
        c.drawText({x.map(std::log10(v)), rect.minY() + std::abs(rect.height) - 3 - (anyBleach ? bleachH + bottom : 0)},
                   text);
    c.drawText({plot.x + 2, plot.y + 12}, amplitudeLabel);
    c.drawText({plot.x + 2, y.map(0) - 1}, "0");
    c.saveState();
    c.clipToRect(plot);
    // The cross curve is drawn after the channel curves of its point and so lies on top. Passing
    // true for the fit means that drawing runs pending refits.
    auto drawPoint = [&](corr::Point& p) {
        for (auto& u : p.units)
            drawUnit(*u, c, plot, normalised, true, x, y, w.lagMinimum, w.lagMaximum);
        if (p.cross.present())
            drawUnit(p.cross, c, plot, normalised, true, x, y, w.lagMinimum, w.lagMaximum);
    };
    if (!w.items.empty()) {
        for (std::int64_t row : w.selectedOrAllItems()) {
            CorrelationUI::ResolvedItem r;
            if (w.resolveItem(row, r) != 0)
                continue;
            // A group row set to the mean of means shows the averaged points in place of its
            // members' curves.
            if (r.item.isGroupRow() && r.multi && r.multi->meanOfMeans) {
                for (auto& p : r.multi->mean.points())
                    drawPoint(*p);
                continue;
            }
            std::vector<FcsUnit*> list;
            w.unitsOfItem(row, &list);
            // Going backwards puts the first unit of a row on top.
            for (auto it = list.rbegin(); it != list.rend(); ++it)
                drawUnit(**it, c, plot, normalised, true, x, y, w.lagMinimum, w.lagMaximum);
        }
    } else {
        auto& pts = w.points();
        for (auto it = pts.rbegin(); it != pts.rend(); ++it)
            drawPoint(**it);
    }
    // Ends the clip to the plot, which would otherwise hide the panel below it.
    c.restoreState();

    // The sample count is the span of the panel's horizontal axis, so it must not be 0.
    if (anyBleach && samples > 0) {
        // The fitted decay of each bleach-corrected trace relative to its start.
        const CanvasRect b{plot.x, plot.y + plot.height + bottom, plot.width, bleachH};
        c.strokeRect(b);
        const AxisTransform bx{0, double(samples), b.x, b.width};
        // Every decay is divided by its value at sample 0 and thus starts at 1, so the range
        // begins there. If all are flat, hi is raised to 2 below, so the axis never has a span of
        // 0.
        double lo = 1, hi = 1;
        auto F = [](const BleachRecord& r, double i) {
            return r.offset + r.amp1 * std::exp(r.rate1 * i) + r.amp2 * std::exp(r.rate2 * i);
        };
        for (FcsUnit* u : units)
            if (u->bleachRecord.fitted) {
                const BleachRecord& r = u->bleachRecord;
                const double f0 = r.offset + r.amp1 + r.amp2;
                // A decay that starts at 0 cannot be taken relative to its start; it is left out
                // here and in the drawing pass.
                if (f0 != 0)
                    for (int k = 0; k <= 64; ++k) {
                        const double v = F(r, double(samples) * k / 64) / f0;
                        if (std::isfinite(v))
                            lo = std::min(lo, v), hi = std::max(hi, v);
                    }
            }
        if (hi <= lo)
            hi = lo + 1;
        const AxisTransform by{lo, hi - lo, b.y + b.height, -b.height};
        c.saveState();
        c.clipToRect(b);
        for (FcsUnit* u : units)
            if (u->bleachRecord.fitted) {
                const BleachRecord& r = u->bleachRecord;
                const double f0 = r.offset + r.amp1 + r.amp2;
                if (f0 == 0)
                    continue;
                CanvasPath p;
                // These steps include the 65 positions used for the range. A value between those
                // may still exceed it slightly and is then cut by the clip.
                for (int k = 0; k <= 128; ++k) {
                    const double i = double(samples) * k / 128;
                    const double px = bx.map(i), py = by.map(F(r, i) / f0);
                    if (k == 0)
                        p.moveTo(px, py);
                    else
                        p.lineTo(px, py);
                }
                c.setStrokeColor(colourOf(u->colour));
                c.strokePath(p);
            }
        // The labels partly lie left of the panel, so its clip has to end before they are drawn.
        c.restoreState();
        c.drawText({b.x + 4, b.y + 12}, "bleach fit");
        c.drawText({rect.minX() + 2, b.y + 10}, stringf("%.3g", hi));
        c.drawText({rect.minX() + 2, b.y + b.height}, stringf("%.3g", lo));
    }
    c.restoreState();
}

} // namespace kv::corr
