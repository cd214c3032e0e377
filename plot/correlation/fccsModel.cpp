/*
 * Computes the three correlation curves of a two-colour sample at one lag and maps the model's
 * parameters to and from a flat vector. initFromSettings sets starts and bounds, buildFreeArrays
 * lays them out for a minimiser, setFromVector reads a trial vector back, and evaluate leaves its
 * results in Gg, Gr and Gx. freeParams decides which parameters take part and in what order, so
 * both directions go through it. Since evaluate writes members, threads need a model each.
 */
#include "plot/correlation/fccsModel.h"

#include <algorithm>
#include <cmath>

namespace kv::corr {

namespace {

// The mean of the first five G values, or 1 for a curve with fewer.
double g0Of(const FcsUnit* u)
{
    if (!u || u->G.size() < 5)
        return 1;
    double s = 0;
    for (int i = 0; i < 5; ++i)
        s += u->G[std::size_t(i)];
    return s / 5;
}

// b^e by repeated multiplication; a base of 0 gives 0 for every exponent.
double power(double b, int e)
{
    if (b == 0)
        return 0;
    double v = 1;
    for (int i = 0; i < e; ++i)
        v *= b;
    return v;
}

} // namespace

FccsModel::FccsModel()
{
    copyDefaultFitSettings(settings);
    const char* nm[9] = {"tauD", "tauD2", "tauD3", "GinfG", "GinfR", "Ftrip1", "Ftrip2", "Ttrip1", "Ttrip2"};
    FccsParam* ps[9] = {&tauD, &tauD2, &tauD3, &GinfG, &GinfR, &Ftrip1, &Ftrip2, &Ttrip1, &Ttrip2};
    for (int i = 0; i < 9; ++i)
        ps[i]->name = nm[i];
}

void FccsModel::initFromSettings(const FitSettings& s, const FcsUnit*, const FcsUnit*)
{
    settings = s;
    u = 1 / effectiveVolume(s);
    const double t = fitStartGridValue(s.tauD1Start, 0);
    tauD.set(t, 0.2, 0.001, 10000);
    tauD2.set(t, 0.2, 0.001, 10000);
    tauD3.set(t, 0.2, 0.001, 10000);
    // buildFreeArrays multiplies the start by the relative step, so a start of exactly 0 would
    // give a step of 0.
    GinfG.set(1e-6, 0.1, 0, 0.1);
    GinfR.set(1e-6, 0.1, 0, 0.1);
    Ftrip1.set(0.1, 0.1, 0, 1);
    Ftrip2.set(0.1, 0.1, 0, 1);
    Ttrip1.set(s.tripletTau, 0.1, 0, 10);
    Ttrip2.set(s.tripletTau, 0.1, 0, 10);
}

std::vector<FccsParam*> FccsModel::baseFreeParams()
{
    const FitSettings& s = settings;
    std::vector<FccsParam*> v{&tauD};
    if (s.isFitGinf)
        v.insert(v.end(), {&GinfG, &GinfR});
    if (s.isTriplet) {
        v.insert(v.end(), {&Ftrip1, &Ftrip2});
        if (!s.isTripletTauFixed)
            v.insert(v.end(), {&Ttrip1, &Ttrip2});
    }
    if (!s.isTauRatioFixed)
        v.push_back(&tauD2);
    return v;
}

std::vector<FccsParam*> FccsModel::freeParams() { return baseFreeParams(); }

int FccsModel::buildFreeArrays(int index)
{
    const std::vector<FccsParam*> fp = freeParams();
    const std::size_t n = fp.size();
    startArray.resize(n);
    stepArray.resize(n);
    lowerArray.resize(n);
    upperArray.resize(n);
    names.resize(n);
    for (FccsParam* p : fp) {
        if (index < 0 || std::size_t(index) >= n)
            break;
        const std::size_t i = std::size_t(index++);
        startArray[i] = p->start;
        stepArray[i] = p->start * p->relStep;
        lowerArray[i] = p->lower;
        upperArray[i] = p->upper;
        names[i] = p->name;
    }
    return index;
}

void FccsModel::setFromVector(const double* v)
{
    const std::vector<FccsParam*> fp = freeParams();
    for (std::size_t i = 0; i < fp.size(); ++i)
        fp[i]->value = v[i];
    if (!settings.isFitGinf)
        GinfG.value = GinfR.value = 0;
    if (!settings.isTriplet)
        Ftrip1.value = Ftrip2.value = Ttrip1.value = Ttrip2.value = 0;
}

double FccsModel::diffusion(double tau, double t) const
{
    // At lag 0 every species contributes its full amplitude.
    if (tau == 0)
        return 1;
    // k is the lateral over the axial radius, and Rz 0 drops the axial factor. With tau = t, Rxy
    // 0.2 and Rz 4, k is 0.05 and the result 1 / (2 * sqrt(1.0025)), about 0.499.
    const double x = tau / t, k = settings.Rz != 0 ? settings.Rxy / settings.Rz : 0;
    return 1 / ((1 + x) * std::sqrt(1 + x * k * k));
}

void FccsModel::times(double& t1, double& t2, double& t3) const
{
    t1 = tauD.value;
    // With fixed ratios the values in tauD2 and tauD3 are ignored, so read the times here and not
    // from the parameters.
    if (settings.isTauRatioFixed) {
        t2 = settings.tauD2Ratio * tauD.value;
        t3 = settings.tauD3Ratio * tauD.value;
    } else {
        t2 = tauD2.value;
        t3 = tauD3.value;
    }
}

void FccsModel::tripletFactors(double tau, double& T1, double& T2) const
{
    T1 = T2 = 1;
    if (!settings.isTriplet)
        return;
    // At lag 0 the factor is 1 / (1 - F), so a share of 0.1 gives 1.11. A time of 0 leaves 1 and
    // avoids the division.
    if (Ttrip1.value != 0)
        T1 = 1 + Ftrip1.value / (1 - Ftrip1.value) * std::exp(-tau / Ttrip1.value);
    if (Ttrip2.value != 0)
        T2 = 1 + Ftrip2.value / (1 - Ftrip2.value) * std::exp(-tau / Ttrip2.value);
}

// ---- green-to-red cross-talk

FccsModel_CrosstalkGtoR::FccsModel_CrosstalkGtoR()
{
    C1.name = "C1";
    C2.name = "C2";
    C3.name = "C3";
    RrDivGg.name = "RrDivGg";
    GrDivGg.name = "GrDivGg";
}

void FccsModel_CrosstalkGtoR::initFromSettings(const FitSettings& s, const FcsUnit* green, const FcsUnit* red)
{
    FccsModel::initFromSettings(s, green, red);
    // With a single species Gg at lag 0 is u / C1, so this start reproduces the measured
    // amplitude.
    C1.set(u / g0Of(green), 0.1, 0, 100000);
    C2.set(u / g0Of(red), 0.1, 0, 100000);
    C3.set(s.isC3fixedToZero ? 0 : std::min(C1.value, C2.value) / 5, 0.1, 0, 100000);
    RrDivGg.set(s.fccsRrDivGgStart, 0.1, 0, 1e8);
    GrDivGg.set(s.fccsGrDivGgStart, 0.1, 0, 1e8);
}

std::vector<FccsParam*> FccsModel_CrosstalkGtoR::freeParams()
{
    std::vector<FccsParam*> v = baseFreeParams();
    v.insert(v.end(), {&C1, &C2});
    // With C3 held at 0 the third species adds nothing to the curves, and a free tauD3 would have
    // no effect for the fit to follow.
    if (!settings.isC3fixedToZero) {
        v.push_back(&C3);
        if (!settings.isTauRatioFixed)
            v.push_back(&tauD3);
    }
    if (settings.isFitRrDivGg)
        v.push_back(&RrDivGg);
    if (settings.isFitGrDivGg)
        v.push_back(&GrDivGg);
    return v;
}

void FccsModel_CrosstalkGtoR::evaluate(double tau)
{
    double t1, t2, t3;
    times(t1, t2, t3);
    double D1 = diffusion(tau, t1), d2 = diffusion(tau, t2), d3 = diffusion(tau, t3);
    const double q = RrDivGg.value, k = GrDivGg.value;
    if (settings.isTriplet) {
        double T1, T2;
        tripletFactors(tau, T1, T2);
        const double T3 = ((k / q) * T1 + T2) / ((k / q) + 1);
        D1 *= T1;
        d2 *= T2;
        d3 *= T3;
    }
    const double c1 = C1.value, c2 = C2.value, c3 = C3.value;
    // W is the mean red signal, to which the green dye adds k per molecule. With u, c1, c2 and q
    // 1, k 0.1, c3 0 and no triplet, W is 1.1 and Gx at lag 0 is 0.1 / 1.1 = 0.09, though no
    // species is doubly labelled.
    const double W = c2 * q + c1 * k + c3 * (k + q);
    Gg = u * (c1 * D1 + c3 * d3) / ((c1 + c3) * (c1 + c3));
    Gr = u * (k * k * c1 * D1 + q * q * c2 * d2 + (k + q) * (k + q) * c3 * d3) / (W * W);
    Gx = u * (k * c1 * D1 + (k + q) * c3 * d3) / ((c1 + c3) * W);
    if (settings.isFitGinf) {
        Gg += GinfG.value;
        Gr += GinfR.value;
    }
    D2 = d2;
    D3 = d3;
}

// ---- binding without cross-talk

FccsModel_NoCrossTalk::FccsModel_NoCrossTalk()
{
    Kd.name = "Kd";
    r.name = "r";
    Cb.name = "Cb";
    Cat.name = "Cat";
    Kd.set(10, 0.1, 0, 1e8);
    r.set(0.5, 0.2, 0, 1);
    Cb.set(10, 0.1, 0, 1e8);
    Cat.set(10, 0.1, 0, 1e8);
}

std::vector<FccsParam*> FccsModel_NoCrossTalk::freeParams()
{
    std::vector<FccsParam*> v = baseFreeParams();
    v.insert(v.end(), {&Kd, &r, &Cb, &Cat});
    if (!settings.isTauRatioFixed)
        v.push_back(&tauD3);
    return v;
}

// The amplitudes do not depend on the lag, so they are computed once per vector. Code that sets
// Kd, r, Cb or Cat directly has to call computeAmplitudes before evaluate.
void FccsModel_NoCrossTalk::setFromVector(const double* v)
{
    FccsModel::setFromVector(v);
    computeAmplitudes();
}

void FccsModel_NoCrossTalk::computeAmplitudes()
{
    // E and H add up to F, so R below is the concentration of targets with i labelled ligands.
    // With Kd, Cb and Cat 10, r 0.5 and n 1, E is 0.5, H 1.5 and F 2, giving R 7.5 and 2.5; then
    // S0 is 10, S1 2.5 and Ag u / 10.
    const double E = r.value * Cb.value / Kd.value, F = 1 + Cb.value / Kd.value,
                 H = 1 + (1 - r.value) * Cb.value / Kd.value;
    double S0 = 0, S1 = 0, S2 = 0;
    for (int i = 0; i <= n; ++i) {
        std::int64_t binom = 1;
        // Each pass leaves a whole binomial coefficient, so the integer division is exact: for n 4
        // and i 2 it goes 1, 4, 6.
        for (int j = 1; j <= i; ++j)
            binom = binom * (n - j + 1) / j;
        const double R = double(binom) * power(E, i) * power(H, n - i) * Cat.value / power(F, n);
        S0 += R;
        S1 += i * R;
        S2 += double(i) * i * R;
    }
    const double rc = r.value * Cb.value;
    Ag = u / S0;
    Ar = u * (S2 + rc) / ((rc + S1) * (rc + S1));
    Ax = u * S1 / ((rc + S1) * S0);
}

void FccsModel_NoCrossTalk::evaluate(double tau)
{
    double t1, t2, t3;
    times(t1, t2, t3);
    const double D1 = diffusion(tau, t1);
    D2 = diffusion(tau, t2);
    D3 = diffusion(tau, t3);
    Gg = Ag * D1;
    Gr = Ar * D2;
    Gx = Ax * D3;
    if (settings.isTriplet) {
        double T1, T2;
        tripletFactors(tau, T1, T2);
        Gg *= T1;
        Gr *= T2;
        Gx *= T1 * T2;
    }
    if (settings.isFitGinf) {
        Gg += GinfG.value;
        Gr += GinfR.value;
    }
}

} // namespace kv::corr
