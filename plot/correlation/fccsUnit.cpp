/*
 * Fits the green, red and cross-correlation curves together by minimising the weighted squares
 * summed over a common range of lags. fit prepares the weights, the curve scales and the model,
 * then gives each start of the grid a copy of the unit with a model of its own. runStart minimises
 * each copy, and the model of the fitted copy with the lowest rms is copied back. The channel
 * curves are shared through pointers, so they must outlive the fit and stay unchanged while the
 * starts run.
 */
#include "plot/correlation/fccsUnit.h"

#include <cmath>
#include <limits>
#include <vector>

#include "numeric/minimizers.h"
#include "platform/dispatch.h"

namespace kv::corr {

FccsUnit::FccsUnit(const FccsUnit& o) : FcsUnit(o) { copyOwn(o); }

FccsUnit& FccsUnit::operator=(const FccsUnit& o)
{
    if (this == &o)
        return *this;
    FcsUnit::operator=(o);
    copyOwn(o);
    return *this;
}

void FccsUnit::copyOwn(const FccsUnit& o)
{
    // Cloning the model keeps a copy's trial parameters away from the source; the channel curves
    // stay shared and are not owned.
    model = o.model ? o.model->clone() : nullptr;
    greenUnit = o.greenUnit;
    redUnit = o.redUnit;
    firstIndex = o.firstIndex;
    lastIndex = o.lastIndex;
    redScale = o.redScale;
    crossScale = o.crossScale;
}

namespace {

// The bounds count as inside. NaN needs its own test because both comparisons are false for it.
bool outside(const FccsModel& m, const double* p, int n)
{
    for (int i = n - 1; i >= 0; --i)
        if (p[i] < m.lowerArray[std::size_t(i)] || p[i] > m.upperArray[std::size_t(i)] || std::isnan(p[i]))
            return true;
    return false;
}

double objective(const std::vector<double>& p, void* user)
{
    FccsUnit& u = *static_cast<FccsUnit*>(user);
    // Powell and the simplex are given no bounds, so an infinite value is what turns them back at
    // the edge.
    if (outside(*u.model, p.data(), int(p.size())))
        return std::numeric_limits<double>::infinity();
    u.model->setFromVector(p.data());
    return u.chiSquare(*u.model);
}

int residuals(int m, int n, const double* p, double* r, void* user)
{
    FccsUnit& u = *static_cast<FccsUnit*>(user);
    if (outside(*u.model, p, n))
        return -1;
    u.model->setFromVector(p);
    // The root makes the squares of the residuals add up to chiSquare.
    for (int k = 0; k < m; ++k)
        r[k] = std::sqrt(u.term(*u.model, u.firstIndex + k));
    return 0;
}

void runStart(FccsUnit& c, int n, int m)
{
    FccsModel& M = *c.model;
    const std::vector<double> start = M.startArray;
    switch (c.settings.fccsMinimizer) {
    case 0: {
        std::vector<double> p = start;
        double chi2 = 0;
        const int st = lmMinimizeBounded(residuals, &c, m, n, p.data(), M.lowerArray.data(), M.upperArray.data(), chi2);
        c.isFitted = st > 0;
        c.rms = std::sqrt(chi2);
        // The last trial vector need not be the best one, so the model is set to the result.
        M.setFromVector(p.data());
        return;
    }
    case 1:
    case 2: {
        MinResult res;
        if (c.settings.fccsMinimizer == 1) {
            rowMatrix dirs(n, n);
            // Each first direction moves one parameter by its own step.
            for (int i = 0; i < n; ++i)
                dirs(i, i) = M.stepArray[std::size_t(i)];
            res = powellMinimize(objective, &c, 3e-8, start, dirs);
        } else {
            res = simplexMinimize(objective, &c, 1e-16, start, M.stepArray);
        }
        if (!res.ok()) {
            // A start that ran into a minimiser's limit counts as failed.
            c.isFitted = false;
            return;
        }
        const double chi2 = objective(res.point, &c);
        c.isFitted = std::isfinite(chi2);
        if (c.isFitted) {
            M.setFromVector(res.point.data());
            c.rms = std::sqrt(chi2);
        }
        return;
    }
    default:
        return;
    }
}

double sumFromLast(const std::vector<double>& G)
{
    double s = 0;
    // Starting at the longest lags adds the small values of a decaying curve first, which loses
    // less to rounding.
    for (std::size_t i = G.size(); i-- > 0;)
        s += G[i];
    return s;
}

} // namespace

double FccsUnit::term(FccsModel& M, std::int64_t j) const
{
    const FcsUnit& g = *greenUnit;
    const std::size_t k = std::size_t(j - firstIndex), s = std::size_t(j);
    M.evaluate(tau[s]);
    // The weights start at firstIndex, not at lag index 0, and come from the green curve for all
    // three; an unweighted fit has cleared them, which counts as 1.
    const double w = k < g.fitWeights.size() ? g.fitWeights[k] : 1;
    const double a = g.G[s] - M.Gg, b = redScale * (redUnit->G[s] - M.Gr), c = crossScale * (G[s] - M.Gx);
    return w * (a * a + b * b + c * c);
}

double FccsUnit::chiSquare(FccsModel& M) const
{
    double sum = 0;
    for (std::int64_t j = firstIndex; j <= lastIndex; ++j)
        sum += term(M, j);
    return sum;
}

int FccsUnit::fit(std::int64_t first, std::int64_t last)
{
    if (!greenUnit || !redUnit)
        return 256;
    model.reset();
    const FitSettings s = settingsCopy();
    if (s.fccsModel == 2)
        return FcsUnit::fit(first, last);
    // The three curves share one lag grid; a range past any of them cannot be fitted.
    const std::size_t need = std::size_t(std::max<std::int64_t>(last, 0)) + 1;
    if (first < 0 || G.size() < need || tau.size() < need || greenUnit->G.size() < need || redUnit->G.size() < need)
        return isFitted ? 0 : 256;
    firstIndex = first;
    lastIndex = last;
    if (s.fccsModel == 1)
        model = std::make_unique<FccsModel_CrosstalkGtoR>();
    else if (s.fccsModel == 0)
        model = std::make_unique<FccsModel_NoCrossTalk>();
    else
        return 256;
    model->initFromSettings(s, greenUnit, redUnit);
    if (s.isWeighted) {
        greenUnit->computeFitWeights(first, last);
    } else {
        greenUnit->fitWeights.clear();
        greenUnit->fitLeftOutCount = 0;
    }
    const double sg = sumFromLast(greenUnit->G);
    // Brings the red and cross curves to the size of the green one: a red curve with half the
    // green sum gets 2.
    redScale = sg / sumFromLast(redUnit->G);
    crossScale = sg / sumFromLast(G);
    const int n = model->freeCount();
    const int nT = std::max(s.tauD1Start.count, 0);
    const bool rowsFromS = model->modelKind() == 1 && s.isFitRrDivGg;
    const int nR = rowsFromS ? std::max(s.sStart.count, 0) : 1;
    std::vector<std::unique_ptr<FccsUnit>> starts(std::size_t(nR) * std::size_t(nT));
    auto* cross = dynamic_cast<FccsModel_CrosstalkGtoR*>(model.get());
    for (int c = 0; c < nT; ++c) {
        const double t = fitStartGridValue(s.tauD1Start, c);
        // buildFreeArrays reads start, while a parameter outside the vector keeps value, so both
        // are set.
        model->tauD.value = model->tauD.start = t;
        if (!s.isTauRatioFixed) {
            model->tauD2.value = model->tauD2.start = t;
            model->tauD3.value = model->tauD3.start = t;
        }
        for (int r = 0; r < nR; ++r) {
            if (rowsFromS && cross)
                cross->RrDivGg.value = cross->RrDivGg.start = fitStartGridValue(s.sStart, r);
            model->buildFreeArrays(0);
            // The copy takes the arrays just built. With nT 3, row 1 and column 2 land at index 5.
            starts[std::size_t(r) * std::size_t(nT) + std::size_t(c)] = std::make_unique<FccsUnit>(*this);
        }
    }
    const int m = int(last - first + 1);
    // Each start writes only its own copy; all read the three curves.
    kv::dispatch::parallelFor(starts.size(), [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k)
            runStart(*starts[k], n, m);
    });
    const FccsUnit* best = nullptr;
    for (std::size_t k = starts.size(); k-- > 0;) {
        const FccsUnit& c = *starts[k];
        // A tie keeps the start met first in this backward walk, the one with the higher index.
        if (c.isFitted && (!best || c.rms < best->rms))
            best = &c;
    }
    if (best) {
        // Settings changed or a refit requested meanwhile stay for the next fit.
        isFitted = true;
        rms = best->rms;
        model->copyFrom(*best->model);
    }
    return isFitted ? 0 : 256;
}

} // namespace kv::corr
