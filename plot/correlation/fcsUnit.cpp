/*
 * Builds correlation curves from blocks of samples and fits a diffusion model to them. setUp makes
 * one record per lag, accumulate feeds each block to the records and rewrites G, and refit picks
 * the lag window and runs fit over the grid of starts. fitParameterOrder ties the fit together:
 * the packing of starts and bounds, the model with its gradient, and the storing of results follow
 * it. The fit works on settings copied under a lock, so that they can change meanwhile; a raised
 * isRefitRequested then makes refit run again.
 */
#include "plot/correlation/fcsUnit.h"

#include <algorithm>
#include <type_traits>
#include <cmath>
#include <limits>

#include "numeric/curveFit.h"
#include "platform/dispatch.h"

namespace kv::corr {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAvogadro = 6.02214129e23;
constexpr double kDendriteA = 2.607521902479528;  // 0.83 pi

FitSettings builtInDefaults()
{
    FitSettings s;
    s.g0Start = {0.001, 1.0, 1};
    s.tauD1Start = {0.1, 50, 1};
    s.frac1Start = {0.6, 0.9, 1};
    s.tauD2Start = {100, 2000, 1};
    s.frac2Start = {0.05, 0.2, 1};
    s.tauD3Start = {20, 100, 1};
    s.sStart = {3.0, 1.0, 1};
    s.isTwoPhoton = true;
    s.binFactor = 7;
    s.componentN = 1;
    s.tripletTau = 0.1;
    s.diffusionModel = 1;
    s.Rxy = 0.2;
    s.Rz = 4.0;
    s.isFitGinf = true;
    s.isWeighted = true;
    s.presetD = 414;
    s.fccsModel = 1;
    s.fccsGrDivGgStart = 0.1;
    s.fccsRrDivGgStart = 0.1;
    s.tauD2Ratio = 1.26;
    s.diffusionModelDendrite_Y = 3.0;
    s.diffusionModelDendrite_Dz = 1.0;
    return s;
}

// With fewer than two components the flag has no effect. In this mode concentrations and relative
// brightnesses take the place of G0 and the fractions.
bool etaCMode(const FitSettings& s) { return s.isEtaCmode && s.componentN >= 2; }

// The diffusion term of one component and its derivatives by tauD, S and Y.
struct Term {
    double g = 0, dTauD = 0, dS = 0, dY = 0;
};

// Type 0 is 1 / (1 + h), type 1 multiplies it by an axial factor with S, and any other type uses
// the formula with Y. For h = 1 type 0 gives 0.5, and type 1 with S = 1 gives 0.354. Derivatives a
// type does not have stay 0, so callers can add them without testing the type. tauD must not be 0.
Term componentTerm(int type, double tauD, double tau, double S, double Y)
{
    Term t;
    const double h = tau / tauD;
    const double l = 1 / (1 + h);
    const double dhdTauD = -tau / (tauD * tauD);
    if (type == 0) {
        t.g = l;
        t.dTauD = -l * l * dhdTauD;
    } else if (type == 1) {
        const double u = 1 + h / (S * S);
        const double q = 1 / std::sqrt(u);
        const double q3 = q / u;
        t.g = l * q;
        const double dgdh = -l * l * q + l * (-0.5 * q3 / (S * S));
        t.dTauD = dgdh * dhdTauD;
        t.dS = l * h / (S * S * S) * q3;
    } else {
        const double s = std::sqrt(l);
        const double k = (kDendriteA / Y) * (kDendriteA / Y);
        const double E = std::exp(-k * h);
        const double c = Y / std::sqrt(kPi) - 1;
        // At lag 0 both s and E are 1 and the bracket is Y / sqrt(pi), so g is sqrt(pi), about
        // 1.77, where types 0 and 1 give 1. G0 is thus not the height of the curve at lag 0 for
        // this type.
        t.g = (kPi / Y) * s * (1 + c * E * s);
        const double dgdh = (kPi / Y) * (-0.5 * s * s * s + c * (-k * E * l - E * l * l));
        t.dTauD = dgdh * dhdTauD;
        const double dEdY = E * 2 * kDendriteA * kDendriteA * h / (Y * Y * Y);
        t.dY = -kPi / (Y * Y) * (s + c * E * l) + (kPi / Y) * l * (E / std::sqrt(kPi) + c * dEdY);
    }
    return t;
}

} // namespace

FitSettings& defaultFitSettings()
{
    // Built at the first call and shared by its callers through the reference: a change made there
    // becomes the default of units created later.
    static FitSettings block = builtInDefaults();
    return block;
}

void copyDefaultFitSettings(FitSettings& dst)
{
    // Handing in the shared block itself resets it to the built-in values; copying it onto itself
    // would do nothing.
    if (&dst == &defaultFitSettings())
        dst = builtInDefaults();
    else
        dst = defaultFitSettings();
}

double fitStartGridValue(const FcsStartRange& r, std::int32_t index)
{
    if (r.count <= 0)
        return 0;
    if (r.count == 1)
        return r.low;
    if (r.low <= 0 || r.high <= 0)
        return 0;
    // An index past either end gives that end. The last point is returned as r.high itself, free
    // of rounding; 1 to 5 with count 3 gives 1, 3 and 5.
    const std::int32_t k = std::clamp(index, 0, r.count - 1);
    if (k == 0)
        return r.low;
    if (k == r.count - 1)
        return r.high;
    return r.low + k * (r.high - r.low) / (r.count - 1);
}

double effectiveVolume(const FitSettings& s)
{
    if (s.diffusionModel == 2)
        return std::pow(kPi, 1.5) * s.Rxy * s.Rxy * s.diffusionModelDendrite_Dz;
    // Two-photon excitation halves pi inside the power. With Rxy 0.2 and Rz 4 the volume is about
    // 0.315, against 0.891 for one photon.
    const double B = s.isTwoPhoton ? kPi / 2 : kPi;
    return std::pow(B, 1.5) * s.Rxy * s.Rxy * s.Rz;
}

double diffusionFromTauD(const FitSettings& s, double tauD)
{
    // With Rxy 0.2 and tauD 0.1 this gives 50 for two photons and 100 for one. tauD must not be 0.
    return s.Rxy * s.Rxy / tauD * 1000 * (s.isTwoPhoton ? 0.125 : 0.25);
}

// A new parameter needs a place here, an entry in the start, bound and scale tables of fit, and a
// derivative in fcsModelValue. With an offset, two components, a free tauD and no other options
// the order is pGinf, pG0, pTauD1, pTauD2, pF1.
std::vector<int> fitParameterOrder(const FitSettings& s)
{
    const bool ec = etaCMode(s);
    const int n = std::clamp(s.componentN, 1, 3);
    std::vector<int> o;
    if (s.isFitGinf)
        o.push_back(pGinf);
    if (!ec)
        o.push_back(pG0);
    if (!s.isTauDFixed)
        o.push_back(pTauD1);
    if (ec) {
        o.insert(o.end(), {pC1, pTauD2, pEta2, pC2});
        if (n >= 3)
            o.insert(o.end(), {pTauD3, pEta3, pC3});
    } else if (n >= 2) {
        o.insert(o.end(), {pTauD2, pF1});
        if (n >= 3)
            o.insert(o.end(), {pTauD3, pF2});
    }
    // S is fitted when a term of type 1 is present: the components themselves, or the
    // other-dimension term beside type 0.
    if (s.isFitS && (s.diffusionModel == 1 || (s.diffusionModel == 0 && s.isOtherDimComponent && !ec)))
        o.push_back(pS);
    if (s.isTriplet) {
        if (!s.isTripletTauFixed)
            o.push_back(pTauT);
        o.push_back(pT);
    }
    if (s.isOtherDimComponent && (s.diffusionModel == 0 || s.diffusionModel == 1) && !ec)
        o.insert(o.end(), {pFM, pTauM});
    if (s.isTransport && !ec)
        o.insert(o.end(), {pFT, pV});
    if (s.diffusionModel == 2 && s.isDiffusionModelDendrite_fitY)
        o.push_back(pY);
    return o;
}

int packFitParameters(const FitSettings& s, const double* table, double* out)
{
    int k = 0;
    for (int id : fitParameterOrder(s))
        out[k++] = table[id];
    return k;
}

// Evaluates the curve at lag tau for the parameters in p, and fills grad in the order of p unless
// it is null. Both follow fitParameterOrder for s, so p has to be packed with the same settings.
double fcsModelValue(const double* p, double* grad, const FitSettings& s, double tau)
{
    const bool ec = etaCMode(s);
    const int n = std::clamp(s.componentN, 1, 3);
    const std::vector<int> order = fitParameterOrder(s);
    // Quantities left out of the fit keep these values: G0 is 1 in etaCMode, where the
    // concentrations set the amplitude, and a fixed tauD is the first value of its start range.
    double v[pCount] = {};
    v[pG0] = 1;
    v[pTauD1] = fitStartGridValue(s.tauD1Start, 0);
    v[pEta2] = v[pEta3] = 1;
    v[pS] = s.S;
    v[pTauT] = s.tripletTau;
    v[pY] = s.diffusionModelDendrite_Y;
    for (std::size_t i = 0; i < order.size(); ++i)
        v[order[i]] = p[i];

    const int type = s.diffusionModel;
    const double tauD[3] = {v[pTauD1], v[pTauD2], v[pTauD3]};
    Term t[3];
    for (int i = 0; i < n; ++i)
        t[i] = componentTerm(type, tauD[i], tau, v[pS], v[pY]);
    // These conditions have to match the ones in fitParameterOrder, or the fit would move a
    // parameter the model ignores.
    const bool hasOther = s.isOtherDimComponent && (type == 0 || type == 1) && !ec;
    const bool hasFlow = s.isTransport && !ec;
    const int otherType = type == 0 ? 1 : 0;
    const Term tm = hasOther ? componentTerm(otherType, v[pTauM], tau, v[pS], v[pY]) : Term{};
    const double fM = hasOther ? v[pFM] : 0;
    const double fT = hasFlow ? v[pFT] : 0;
    const double flowArg = v[pV] * tau / s.Rxy;
    const double flow = hasFlow ? std::exp(-flowArg * flowArg) : 0;

    double trip = 1, tripE = 0;
    if (s.isTriplet) {
        tripE = std::exp(-tau / v[pTauT]);
        // A triplet share of 0.2 lifts the curve by 1 / 0.8 = 1.25 at lag 0.
        trip = 1 + v[pT] / (1 - v[pT]) * tripE;
    }

    double d[pCount] = {};  // derivatives of the sum by each quantity
    double sum = 0;
    double part[6] = {};  // components 1-3, other dimension, flow (before G0 and Trip)
    if (!ec) {
        double f[3] = {1, 0, 0};
        if (n == 2)
            f[0] = v[pF1], f[1] = 1 - v[pF1];
        else if (n == 3)
            f[0] = v[pF1], f[1] = v[pF2], f[2] = 1 - v[pF1] - v[pF2];
        // The last component gives up what the other-dimension and flow terms take, so the shares
        // still add up to 1: pF1 0.6, fM 0.1 and fT 0.05 leave 0.25 for the second of two. This is
        // why the derivatives by the shares below subtract gl.
        f[n - 1] -= fM + fT;
        for (int i = 0; i < n; ++i)
            part[i] = f[i] * t[i].g;
        part[3] = fM * tm.g;
        part[4] = fT * flow;
        sum = part[0] + part[1] + part[2] + part[3] + part[4];
        const double gl = t[n - 1].g;
        const int tauIds[3] = {pTauD1, pTauD2, pTauD3};
        for (int i = 0; i < n; ++i) {
            d[tauIds[i]] = f[i] * t[i].dTauD;
            d[pS] += f[i] * t[i].dS;
            d[pY] += f[i] * t[i].dY;
        }
        if (n >= 2)
            d[pF1] = t[0].g - gl;
        if (n >= 3)
            d[pF2] = t[1].g - gl;
        if (hasOther) {
            d[pFM] = tm.g - gl;
            d[pTauM] = fM * tm.dTauD;
            d[pS] += fM * tm.dS;
        }
        if (hasFlow) {
            d[pFT] = flow - gl;
            d[pV] = fT * flow * (-2 * flowArg * tau / s.Rxy);
        }
    } else {
        const double V = effectiveVolume(s);
        const double C[3] = {v[pC1], v[pC2], v[pC3]};
        const double eta[3] = {1, v[pEta2], v[pEta3]};
        // The amplitude is the sum of C eta^2 g over V times the square of the sum of C eta. With
        // V 1, C 1 and 1, eta 1 and 2, and each g 1, it is 5 / 9. The first brightness is fixed at
        // 1, and the second and third are relative to it.
        double N = 0, D = 0;
        for (int i = 0; i < n; ++i) {
            N += C[i] * eta[i] * eta[i] * t[i].g;
            D += C[i] * eta[i];
        }
        const double VD2 = V * D * D, VD3 = VD2 * D;
        for (int i = 0; i < n; ++i)
            part[i] = C[i] * eta[i] * eta[i] * t[i].g / VD2;
        sum = N / VD2;
        const int cIds[3] = {pC1, pC2, pC3}, eIds[3] = {-1, pEta2, pEta3}, tauIds[3] = {pTauD1, pTauD2, pTauD3};
        for (int i = 0; i < n; ++i) {
            d[cIds[i]] = eta[i] * eta[i] * t[i].g / VD2 - 2 * N * eta[i] / VD3;
            if (eIds[i] >= 0)
                d[eIds[i]] = 2 * C[i] * eta[i] * t[i].g / VD2 - 2 * N * C[i] / VD3;
            d[tauIds[i]] = C[i] * eta[i] * eta[i] * t[i].dTauD / VD2;
            d[pS] += C[i] * eta[i] * eta[i] * t[i].dS / VD2;
            d[pY] += C[i] * eta[i] * eta[i] * t[i].dY / VD2;
        }
    }

    const double G0 = v[pG0];
    // The derivatives belong to the whole curve whatever evalMode asks for, so a fit has to run
    // with the default case, as fit does by setting 0.
    if (grad) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            const int id = order[i];
            double gi;
            if (id == pGinf)
                gi = 1;
            else if (id == pG0)
                gi = trip * sum;
            else if (id == pT)
                gi = G0 * sum * tripE / ((1 - v[pT]) * (1 - v[pT]));
            else if (id == pTauT)
                gi = G0 * sum * v[pT] / (1 - v[pT]) * tripE * tau / (v[pTauT] * v[pTauT]);
            else
                gi = G0 * trip * d[id];
            grad[i] = gi;
        }
    }
    // The parts leave out the offset; parts 1 to 5 plus the offset add up to the default value.
    // Case 6 also leaves out G0 and the triplet factor.
    switch (s.evalMode) {
    case 1:
    case 2:
    case 3: return G0 * trip * part[s.evalMode - 1];
    case 4: return G0 * trip * part[3];
    case 5: return G0 * trip * part[4];
    case 6: return sum;
    default: return v[pGinf] + G0 * trip * sum;
    }
}

// ---- accumulators

template <class T>
bool FcsIntervalRec::directLagSums(const T* x, const T* y, std::int64_t count, std::int64_t st, std::int64_t tau,
                                   double& current)
{
    // The samples still in the delay line only advance the count.
    const std::int64_t from = std::clamp<std::int64_t>(tau - processed, 0, count);
    // from has to be taken before this line, as it depends on the count before the block: with tau
    // 10, 4 samples seen and 8 new, from is 6.
    processed += count;
    if (from >= count)
        return false;
    // Four partial sums of each kind, so that the additions do not wait for
    // one another; contiguous samples get a loop of their own.
    double d[4] = {}, c[4] = {}, p[4] = {};
    // Reads up to tau samples before the block, so the caller has to keep them in place in front
    // of x, at the same stride.
    const T* xd = x - tau * st;
    std::int64_t i = from;
    auto sum = [&](std::int64_t stride) {
        for (; i + 4 <= count; i += 4)
            for (int l = 0; l < 4; ++l) {
                const double a = double(xd[(i + l) * stride]), b = double(y[(i + l) * stride]);
                d[l] += a;
                c[l] += b;
                p[l] += a * b;
            }
        for (; i < count; ++i) {
            const double a = double(xd[i * stride]), b = double(y[i * stride]);
            d[0] += a;
            c[0] += b;
            p[0] += a * b;
        }
    };
    if (st == 1)
        sum(1);
    else
        sum(st);
    acc1 += (d[0] + d[1]) + (d[2] + d[3]);
    current += (c[0] + c[1]) + (c[2] + c[3]);
    products += (p[0] + p[1]) + (p[2] + p[3]);
    return true;
}

namespace {
// The sum of a[k] b[k] over n samples of 8 or 16 bits, exact: a product fits
// 32 bits (unsigned for unsigned 16-bit samples), the sum 64 bits.
template <class T>
std::int64_t exactProducts(const T* a, const T* b, std::int64_t n)
{
    using Product = std::conditional_t<std::is_same_v<T, std::uint16_t>, std::uint32_t, std::int32_t>;
    // The cast to Product matters for unsigned 16-bit samples: 65535 * 65535 is 4294836225, above
    // the range of the 32-bit int to which both factors would be promoted.
    std::int64_t p = 0, k = 0;
    // Blocks of 16 of a fixed length, which the compiler turns into vector code.
    for (; k + 16 <= n; k += 16) {
        std::int64_t t = 0;
        for (int j = 0; j < 16; ++j)
            t += Product(a[k + j]) * Product(b[k + j]);
        p += t;
    }
    for (; k < n; ++k)
        p += Product(a[k]) * Product(b[k]);
    return p;
}
template <class T>
std::int64_t exactProducts(const T* a, const T* b, std::int64_t n, std::int64_t st)
{
    using Product = std::conditional_t<std::is_same_v<T, std::uint16_t>, std::uint32_t, std::int32_t>;
    std::int64_t p = 0;
    for (std::int64_t k = 0; k < n; ++k)
        p += Product(a[k * st]) * Product(b[k * st]);
    return p;
}
} // namespace

template <class T>
double FcsIntervalRec::accumulateDirectExact(const T* x, const T* y, std::int64_t count, std::int64_t st,
                                             const std::int64_t* sumX, std::int64_t back, const std::int64_t* sumY,
                                             double lastG)
{
    const std::int64_t tau = std::max<std::int32_t>(lag, 1);
    // back covers either the whole history or the largest lag, so the index from - tau + back into
    // sumX does not fall below 0.
    const std::int64_t from = std::clamp<std::int64_t>(tau - processed, 0, count);
    processed += count;
    if (from >= count)
        return lastG;
    // Sums of x over [from - tau, count - tau) and of y over [from, count).
    const double d = double(sumX[count - tau + back] - sumX[from - tau + back]);
    const double c = sumY ? double(sumY[count] - sumY[from]) : double(sumX[count + back] - sumX[from + back]);
    const T* a = x + (from - tau) * st;
    const T* b = (sumY ? y : x) + from * st;
    const std::int64_t n = count - from;
    const std::int64_t p = st == 1 ? exactProducts(a, b, n) : exactProducts(a, b, n, st);
    acc1 += d;
    products += double(p);
    if (sumY) {
        acc6 += c;
        // The pair count times the products over both sums, less 1, is 0 for a constant signal:
        // ten pairs of 2 and 2 give 10 * 40 / (20 * 20) - 1.
        return acc1 != 0 && acc6 != 0 ? double(processed - tau) * products / (acc1 * acc6) - 1 : 0;
    }
    acc2 += c;
    return acc1 > 0 ? double(processed - tau) * products / (acc1 * acc2) - 1 : 0;
}

// Slides two windows of w samples, tau apart, along the channels and sums the products of their
// totals. With tau 4 and w 2 the first samples enter at t = 4, the first product is taken at t = 5
// and the first samples leave at t = 6. The block needs up to tau + w earlier samples in front of
// it.
template <class T>
bool FcsIntervalRec::boxLagSums(const T* x, const T* y, std::int64_t count, std::int64_t st, std::int64_t tau,
                                std::int64_t w, double& box, double& current, double& delayed)
{
    bool changed = false;
    for (std::int64_t i = 0; i < count; ++i, ++processed) {
        const std::int64_t t = processed;
        if (t < tau)
            continue;
        box += double(y[i * st]);
        acc3 += double(x[(i - tau) * st]);
        if (t >= tau + w) {
            box -= double(y[(i - w) * st]);
            acc3 -= double(x[(i - tau - w) * st]);
        }
        if (t >= tau + w - 1) {
            products += acc3 * box;
            current += box;
            delayed += acc3;
            changed = true;
        }
    }
    return changed;
}

// Picks the scheme by mode: 0 pairs single samples, 1 pairs neighbouring bins of one lag's length,
// and a larger value uses sliding windows of lag / mode samples. A block that completes no new
// pair returns lastG.
template <class T>
double FcsIntervalRec::accumulateAuto(const T* x, std::int64_t count, std::int64_t st, double lastG)
{
    const std::int64_t tau = std::max<std::int32_t>(lag, 1);
    bool changed = false;
    if (mode == 0) {
        if (!directLagSums(x, x, count, st, tau, acc2))
            return lastG;
        return acc1 > 0 ? double(processed - tau) * products / (acc1 * acc2) - 1 : 0;
    }
    if (mode == 1) {
        for (std::int64_t i = 0; i < count; ++i) {
            acc0 += double(x[i * st]);
            ++processed;
            if (processed % tau != 0)
                continue;
            // k is the index of the bin just completed; bin 0 has no predecessor and is just
            // stored. An open bin stays in acc0 until a later block fills it.
            const std::int64_t k = processed / tau - 1;
            if (k == 0) {
                acc2 = acc3 = acc0;
            } else {
                products += acc0 * acc3;
                acc1 += acc3;
                acc3 = acc0;
            }
            acc0 = 0;
            changed = true;
        }
        const std::int64_t K = processed / tau;
        if (!changed || K < 2)
            return lastG;
        // acc1 holds the bins but the last, and the bracket the bins but the first. Bins 2, 4 and
        // 6 give products 32, acc1 6 and the bracket 10, so G is 2 * 32 / 60 - 1 = 0.067.
        const double den = (acc3 + acc1 - acc2) * acc1;
        return den != 0 ? double(K - 1) * products / den - 1 : 0;
    }
    const std::int64_t w = std::max<std::int64_t>(tau / mode, 1);
    if (!boxLagSums(x, x, count, st, tau, w, acc0, acc1, acc2))
        return lastG;
    // The number of full window pairs: 10 samples with tau 4 and w 2 give 5.
    const double P = double(processed - tau - w + 1);
    return acc1 != 0 && acc2 != 0 ? P * products / (acc1 * acc2) - 1 : 0;
}

template <class T>
double FcsIntervalRec::accumulateCross(const T* x, const T* y, std::int64_t count, std::int64_t st, double lastG)
{
    const std::int64_t tau = std::max<std::int32_t>(lag, 1);
    bool changed = false;
    if (mode == 0) {
        if (!directLagSums(x, y, count, st, tau, acc6))
            return lastG;
        return acc1 != 0 && acc6 != 0 ? double(processed - tau) * products / (acc1 * acc6) - 1 : 0;
    }
    if (mode == 1) {
        for (std::int64_t i = 0; i < count; ++i) {
            acc0 += double(x[i * st]);
            acc5 += double(y[i * st]);
            ++processed;
            if (processed % tau != 0)
                continue;
            const std::int64_t k = processed / tau - 1;
            if (k == 0) {
                acc2 = acc3 = acc0;
                acc7 = acc8 = acc5;
            } else {
                products += acc5 * acc3;
                acc1 += acc3;
                acc6 += acc8;
                acc3 = acc0;
                acc8 = acc5;
            }
            acc0 = acc5 = 0;
            changed = true;
        }
        const std::int64_t K = processed / tau;
        if (!changed || K < 2)
            return lastG;
        // y is the undelayed channel, so here the bracket drops the first y bin and acc1 the last
        // x bin.
        const double den = (acc6 - acc7 + acc8) * acc1;
        return den != 0 ? double(K - 1) * products / den - 1 : 0;
    }
    const std::int64_t w = std::max<std::int64_t>(tau / mode, 1);
    if (!boxLagSums(x, y, count, st, tau, w, acc5, acc6, acc1))
        return lastG;
    const double P = double(processed - tau - w + 1);
    return acc1 != 0 && acc6 != 0 ? P * products / (acc1 * acc6) - 1 : 0;
}

// ---- the unit

FcsUnit::FcsUnit() { copyDefaultFitSettings(settings); }

FcsUnit::FcsUnit(const FcsUnit& o) { *this = o; }

// Copies member by member because the locks and the atomic flag cannot be copied, so a new member
// has to be added here by hand. The other unit's settings are read under its lock.
FcsUnit& FcsUnit::operator=(const FcsUnit& o)
{
    if (this == &o)
        return *this;
    liveSampleCount = o.liveSampleCount;
    storedSampleCount = o.storedSampleCount;
    storedTotalCount = o.storedTotalCount;
    fitWeights = o.fitWeights;
    fitLeftOutCount = o.fitLeftOutCount;
    G = o.G;
    tau = o.tau;
    gSquares = o.gSquares;
    records = o.records;
    colour = o.colour;
    maxG = o.maxG;
    isFitted = o.isFitted;
    isRefitRequested = o.isRefitRequested.load();
    settings = o.settingsCopy();
    firstLag = o.firstLag;
    fitRz = o.fitRz;
    fitS = o.fitS;
    rms = o.rms;
    std::copy(o.fitTauD, o.fitTauD + 3, fitTauD);
    std::copy(o.fitFrac, o.fitFrac + 3, fitFrac);
    std::copy(o.fitEta, o.fitEta + 3, fitEta);
    std::copy(o.fitConc, o.fitConc + 3, fitConc);
    fitG0 = o.fitG0;
    fitGinf = o.fitGinf;
    fitTripletFract = o.fitTripletFract;
    fitTripletTau = o.fitTripletTau;
    fitOtherTauD = o.fitOtherTauD;
    fitOtherFrac = o.fitOtherFrac;
    fitVelocity = o.fitVelocity;
    fitFracTransport = o.fitFracTransport;
    fitY = o.fitY;
    bleachRecord = o.bleachRecord;
    return *this;
}

void FcsUnit::applyFitSettings(const FitSettings& s)
{
    {
        std::lock_guard<std::mutex> g(settingsLock);
        settings = s;
    }
    isFitted = false;
    // Raised after the settings are stored, so a fit that sees the flag starts again with the new
    // ones.
    isRefitRequested = true;
}

FitSettings FcsUnit::settingsCopy() const
{
    std::lock_guard<std::mutex> g(settingsLock);
    return settings;
}

// tauList describes a curve whose lag times are already known; it wins over lags and creates no
// records. lags creates the records accumulate needs. With neither, the curve is empty.
void FcsUnit::setUp(const std::vector<std::int32_t>* lags, const std::vector<double>* tauList, std::int32_t mode,
                    double dt)
{
    const std::size_t n = tauList ? tauList->size() : lags ? lags->size() : 0;
    G.assign(n, 0);
    tau.assign(n, 0);
    if (tauList) {
        tau = *tauList;
    } else if (lags) {
        records.assign(n, FcsIntervalRec{});
        for (std::size_t j = 0; j < n; ++j) {
            records[j].lag = (*lags)[j];
            records[j].mode = mode;
            tau[j] = (*lags)[j] * dt;
        }
    }
    liveSampleCount = storedSampleCount = storedTotalCount = 0;
    maxG = 0;
}

std::int32_t FcsUnit::totalCount() const
{
    if (records.empty())
        return storedTotalCount;
    const FcsIntervalRec& r = records[0];
    // In mode 1 this is the total of the samples so far: the bins but the last in acc1, the last
    // in acc3 and the open one in acc0.
    return std::int32_t(r.acc1 + r.acc3 + r.acc0);
}

// Adds a block to each lag's record and recomputes G; a null y means autocorrelation. x points at
// the first new sample, with the earlier ones in front of it as far as the lags reach. A unit set
// up without records ignores the call.
template <class T>
void FcsUnit::accumulate(const T* x, const T* y, std::int64_t count, std::int64_t stride)
{
    if (G.empty() || records.size() != G.size() || count <= 0)
        return;
    // Small integer samples on the direct lags: the delayed and current sums
    // of every lag come from one prefix sum of the block (reaching back into
    // the earlier blocks as far as the largest lag), and each lag sums only
    // its products, exactly; the values are those of the general path.
    bool exact = false;
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        exact = std::all_of(records.begin(), records.end(), [](const FcsIntervalRec& r) { return r.mode == 0; }) &&
                std::all_of(records.begin(), records.end(),
                            [&](const FcsIntervalRec& r) { return r.processed == records[0].processed; });
        if (exact) {
            std::int64_t maxLag = 1;
            for (const FcsIntervalRec& r : records)
                maxLag = std::max<std::int64_t>(maxLag, r.lag);
            // Stops at the start of the stream: after 100 samples a largest lag of 300 reaches
            // back 100.
            const std::int64_t back = std::min(records[0].processed, maxLag);
            std::vector<std::int64_t> sx(std::size_t(back + count + 1)), sy(y ? std::size_t(count + 1) : 0);
            for (std::int64_t i = -back; i < count; ++i)
                sx[std::size_t(i + back + 1)] = sx[std::size_t(i + back)] + std::int64_t(x[i * stride]);
            for (std::int64_t i = 0; y && i < count; ++i)
                sy[std::size_t(i + 1)] = sy[std::size_t(i)] + std::int64_t(y[i * stride]);
            kv::dispatch::parallelFor(records.size(), [&](std::size_t b, std::size_t e) {
                for (std::size_t j = b; j < e; ++j)
                    G[j] = records[j].accumulateDirectExact(x, y, count, stride, sx.data(), back,
                                                            y ? sy.data() : nullptr, G[j]);
            });
        }
    }
    // Each lag writes its own record and G entry only.
    if (!exact)
        kv::dispatch::parallelFor(records.size(), [&](std::size_t b, std::size_t e) {
            for (std::size_t j = b; j < e; ++j)
                G[j] = y ? records[j].accumulateCross(x, y, count, stride, G[j])
                         : records[j].accumulateAuto(x, count, stride, G[j]);
        });
    double m = 0;
    for (double g : G)
        if (g > m)
            m = g;
    maxG = m;
    liveSampleCount = records[0].processed;
}

void FcsUnit::computeFitWeights(std::int64_t first, std::int64_t last)
{
    const std::int64_t n = last - first + 1;
    fitWeights.assign(std::size_t(std::max<std::int64_t>(n, 0)), 1);
    fitLeftOutCount = 0;
    if (n <= 0)
        return;
    std::vector<double> sm(static_cast<std::size_t>(n));
    double run = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        run += G[std::size_t(first + i)];
        // A mean over the last five points, fewer at the start, that does not look before first:
        // 5, 4, 3 becomes 5, 4.5, 4.
        if (i >= 5)
            run -= G[std::size_t(first + i - 5)];
        sm[std::size_t(i)] = run / double(std::min<std::int64_t>(i + 1, 5));
    }
    const double M = *std::max_element(sm.begin(), sm.end());
    for (std::int64_t i = 0; i < n; ++i) {
        // The largest smoothed value gets weight 1 and half of it 1.98; the added 0.01 M holds the
        // weight of a value of 0 at 101 rather than infinity.
        const double w = 1.01 * M / (std::max(sm[std::size_t(i)], 0.0) + 0.01 * M);
        fitWeights[std::size_t(i)] = std::isfinite(w) ? w : 1;
    }
    // A point whose smoothed G is not above 0 would get the largest weight of
    // the curve. At the shortest lags (after-pulsing and shot noise give such
    // points there) it lies far below the curve and would pull the whole fit
    // onto itself: the run of them before the first point above 0 is left out
    // of the fit (weight 0), and the window says so. Further on, where the
    // curve has decayed to around 0, such a point takes the smaller weight of
    // its nearest neighbours above 0. A curve with no point above 0 weighs
    // every point 1.
    fitLeftOutCount = 0;
    std::int64_t lead = 0;
    while (lead < n && !(sm[std::size_t(lead)] > 0))
        ++lead;
    if (lead == n) {
        std::fill(fitWeights.begin(), fitWeights.end(), 1.0);
        return;
    }
    // Kept apart so that the searches below read the weights as computed, not ones already
    // replaced.
    std::vector<double> shared(fitWeights);
    for (std::int64_t i = 0; i < n; ++i) {
        if (sm[std::size_t(i)] > 0)
            continue;
        if (i < lead) {
            shared[std::size_t(i)] = 0;
            continue;
        }
        // The search to the left ends at lead at the latest, so w does not stay infinite.
        double w = std::numeric_limits<double>::infinity();
        for (std::int64_t j = i - 1; j >= 0; --j)
            if (sm[std::size_t(j)] > 0) {
                w = fitWeights[std::size_t(j)];
                break;
            }
        for (std::int64_t j = i + 1; j < n; ++j)
            if (sm[std::size_t(j)] > 0) {
                w = std::min(w, fitWeights[std::size_t(j)]);
                break;
            }
        shared[std::size_t(i)] = w;
    }
    fitWeights = std::move(shared);
    fitLeftOutCount = lead;
}

namespace {
double modelCallback(const double* p, double* g, void* user, double x)
{
    return fcsModelValue(p, g, *static_cast<const FitSettings*>(user), x);
}
} // namespace

int FcsUnit::refit()
{
    std::unique_lock<std::mutex> lock(fitLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another caller is fitting this curve; its result is the answer.
        std::lock_guard<std::mutex> wait(fitLock);
        return lastRefitStatus;
    }
    // The status stays for a caller that waited for this fit.
    auto done = [this](int st) {
        lastRefitStatus = st;
        return st;
    };
    isFitted = false;
    // Stays raised if the curve turns out to have too few points to fit, so the request is not
    // lost.
    isRefitRequested = true;
    rms = 0;
    if (G.empty())
        return done(256);
    FitSettings s = settingsCopy();
    const std::int64_t n = std::int64_t(std::min(G.size(), tau.size()));
    std::int64_t first = 0;
    // The window takes in both limits and relies on ascending lags. At least six points have to
    // lie in it.
    while (first < n && tau[std::size_t(first)] < s.fitTauMin)
        ++first;
    if (first >= n || tau[std::size_t(first)] > s.fitTauMax)
        return done(256);
    std::int64_t last = first;
    while (last + 1 < n && tau[std::size_t(last + 1)] <= s.fitTauMax)
        ++last;
    if (last - first < 5)
        return done(256);
    firstLag = tau[0];
    int st;
    do {
        {
            std::lock_guard<std::mutex> g(settingsLock);
            // S is derived from the radii before each pass, since applyFitSettings may have
            // replaced the settings in between.
            settings.S = settings.Rz / settings.Rxy;
        }
        // Lowered before fit reads the settings: a change that arrives later raises it again and
        // the loop makes another pass.
        isRefitRequested = false;
        st = fit(first, last);
    } while (st == -998 || isRefitRequested);
    return done(st);
}

int FcsUnit::fit(std::int64_t first, std::int64_t last)
{
    FitSettings s = settingsCopy();
    if (s.g0Start.count <= 0 || s.tauD1Start.count <= 0)
        return isFitted ? 0 : 256;
    const std::int64_t n = last - first + 1;
    const double V = effectiveVolume(s);
    const FcsStartRange* ranges[7] = {&s.g0Start,  &s.tauD1Start, &s.frac1Start, &s.tauD2Start,
                                      &s.frac2Start, &s.tauD3Start, &s.sStart};
    std::int32_t idx[7] = {};
    bool accepted = false;
    // Seven nested loops over the start ranges, the first outermost.
    auto runStart = [&]() -> int {
        // Checked before each start, so a change of settings ends the grid early and refit begins
        // again.
        if (isRefitRequested)
            return -998;
        FitSettings cur = settingsCopy();
        cur.evalMode = 0;
        double start[pCount], lo[pCount], hi[pCount], sc[pCount];
        const double g0 = fitStartGridValue(cur.g0Start, idx[0]);
        // The concentration at which one species alone has the amplitude g0; the second and third
        // start at a tenth and a hundredth of it.
        const double c1 = 1 / (V * g0);
        // This table and the three below are indexed by parameter id, so their columns have to
        // line up with the ids.
        const double st0[pCount] = {0,
                                    g0,
                                    fitStartGridValue(cur.tauD1Start, idx[1]),
                                    c1,
                                    fitStartGridValue(cur.frac1Start, idx[2]),
                                    1,
                                    fitStartGridValue(cur.tauD2Start, idx[3]),
                                    c1 / 10,
                                    fitStartGridValue(cur.frac2Start, idx[4]),
                                    1,
                                    fitStartGridValue(cur.tauD3Start, idx[5]),
                                    c1 / 100,
                                    fitStartGridValue(cur.sStart, idx[6]),
                                    cur.tripletTau,
                                    0,
                                    10,
                                    100,
                                    0.1,
                                    0.001,
                                    cur.diffusionModelDendrite_Y};
        static const double low[pCount] = {0, 1e-6, 1e-6, 1e-6, 0, 0, 1e-6, 1e-6, 0, 0,
                                           1e-6, 1e-6, 1e-4, 1e-6, 0, 0, 1, 0, 0, 1e-6};
        static const double high[pCount] = {1, 10, 1e6, 1e15, 1, 1e6, 1e6, 1e15, 0.5, 1e6,
                                            1e6, 1e15, 1e4, 1000, 1, 1, 1e6, 1, 0.01, 100};
        static const double scale[pCount] = {0.001, 1e-4, 0.001, 10, 0.1, 0.1, 0.001, 1, 0.1, 0.1,
                                             0.1, 0.1, 0.1, 1e-4, 0.1, 0.1, 10, 0.1, 1e-4, 0.1};
        const int k = packFitParameters(cur, st0, start);
        packFitParameters(cur, low, lo);
        packFitParameters(cur, high, hi);
        packFitParameters(cur, scale, sc);
        // The bounded fitter starts inside the bounds.
        for (int i = 0; i < k; ++i)
            start[i] = std::clamp(start[i], lo[i], hi[i]);
        if (cur.isWeighted) {
            computeFitWeights(first, last);
        } else {
            fitWeights.clear();
            fitLeftOutCount = 0;
        }
        // The points left out of a weighted fit (weight 0) are not handed to
        // it, so that its rms is the residual of the points it fits.
        const std::int64_t skip = cur.isWeighted ? std::min(fitLeftOutCount, n) : 0;
        // The weights begin at first and so take skip alone as offset, while tau and G take first
        // + skip.
        const std::size_t at = std::size_t(first + skip);
        double r = 0;
        const kvStatus fs =
            fitCurveLsfit(&tau[at], &G[at], cur.isWeighted ? fitWeights.data() + skip : nullptr, n - skip, start,
                          modelCallback, k, &cur, lo, hi, sc, 100, &r, nullptr);
        if (fs != 0 || !std::isfinite(r))
            return 0;
        // accepted, not isFitted, decides here, so the first good start replaces a result and rms
        // left from an earlier fit.
        if (!accepted || r < rms) {
            accepted = true;
            rms = r;
            storeResult(start, cur);
            isFitted = true;
        }
        return 0;
    };
    // The numbers of starts multiply: three tauD1 and two S values with one of the rest give 6
    // runs. A range with count 0 gives none.
    for (idx[0] = 0; idx[0] < ranges[0]->count; ++idx[0])
        for (idx[1] = 0; idx[1] < ranges[1]->count; ++idx[1])
            for (idx[2] = 0; idx[2] < ranges[2]->count; ++idx[2])
                for (idx[3] = 0; idx[3] < ranges[3]->count; ++idx[3])
                    for (idx[4] = 0; idx[4] < ranges[4]->count; ++idx[4])
                        for (idx[5] = 0; idx[5] < ranges[5]->count; ++idx[5])
                            for (idx[6] = 0; idx[6] < ranges[6]->count; ++idx[6])
                                if (runStart() == -998)
                                    return -998;
    return isFitted ? 0 : 256;
}

void FcsUnit::storeResult(const double* p, const FitSettings& s)
{
    const std::vector<int> order = fitParameterOrder(s);
    double v[pCount] = {};
    // Tells a fitted value from one that was not in the vector, as both may be 0.
    bool has[pCount] = {};
    for (std::size_t i = 0; i < order.size(); ++i) {
        v[order[i]] = p[i];
        has[order[i]] = true;
    }
    const bool ec = etaCMode(s);
    const int n = std::clamp(s.componentN, 1, 3);
    fitGinf = has[pGinf] ? v[pGinf] : 0;
    if (ec) {
        // G0 is not a parameter in this mode, so it is the bare sum of the model at lag 0, without
        // the triplet factor.
        FitSettings e = s;
        e.evalMode = 6;
        fitG0 = fcsModelValue(p, nullptr, e, 0);
    } else {
        fitG0 = v[pG0];
    }
    for (int i = 0; i < 3; ++i)
        fitTauD[i] = fitFrac[i] = fitEta[i] = fitConc[i] = 0;
    fitTauD[0] = has[pTauD1] ? v[pTauD1] : fitStartGridValue(s.tauD1Start, 0);
    fitEta[0] = 1;
    fitConc[0] = ec ? v[pC1] : 0;
    if (ec) {
        if (n >= 2)
            fitTauD[1] = v[pTauD2], fitEta[1] = v[pEta2], fitConc[1] = v[pC2];
        if (n >= 3)
            fitTauD[2] = v[pTauD3], fitEta[2] = v[pEta3], fitConc[2] = v[pC3];
    } else {
        if (n >= 2)
            fitTauD[1] = v[pTauD2];
        if (n >= 3)
            fitTauD[2] = v[pTauD3];
        if (n == 1)
            fitFrac[0] = 1;
        else if (n == 2)
            fitFrac[0] = v[pF1], fitFrac[1] = 1 - v[pF1];
        else
            fitFrac[0] = v[pF1], fitFrac[1] = v[pF2], fitFrac[2] = 1 - v[pF1] - v[pF2];
        fitFrac[n - 1] -= (has[pFM] ? v[pFM] : 0) + (has[pFT] ? v[pFT] : 0);
    }
    // Orders the components by rising tauD and moves their other values along, so the brightness
    // of 1 can end up at a later index. Three compared pairs are enough to sort three.
    auto swapIf = [&](int a, int b) {
        if (fitTauD[a] > fitTauD[b]) {
            std::swap(fitTauD[a], fitTauD[b]);
            std::swap(fitFrac[a], fitFrac[b]);
            std::swap(fitEta[a], fitEta[b]);
            std::swap(fitConc[a], fitConc[b]);
        }
    };
    if (n >= 2) {
        swapIf(0, 1);
        if (n >= 3) {
            swapIf(1, 2);
            swapIf(0, 1);
        }
    }
    if (has[pS]) {
        fitS = v[pS];
        fitRz = fitS * s.Rxy;
    } else {
        fitS = s.S;
        fitRz = s.Rz;
    }
    if (s.isTriplet) {
        fitTripletTau = has[pTauT] ? v[pTauT] : s.tripletTau;
        fitTripletFract = v[pT];
    }
    if (ec) {
        fitOtherTauD = fitOtherFrac = fitVelocity = fitFracTransport = 0;
    } else {
        if (has[pFM])
            fitOtherFrac = v[pFM], fitOtherTauD = v[pTauM];
        if (has[pFT])
            fitFracTransport = v[pFT], fitVelocity = v[pV];
    }
    if (s.diffusionModel == 2 && s.isDiffusionModelDendrite_fitY)
        fitY = v[pY];
}

// The templates are defined here, so other sources can link to them for the listed types alone; a
// new sample type needs its own line.
#define KV_CORR_INSTANCES(T)                                                                                        \
    template double FcsIntervalRec::accumulateAuto<T>(const T*, std::int64_t, std::int64_t, double);              \
    template double FcsIntervalRec::accumulateCross<T>(const T*, const T*, std::int64_t, std::int64_t, double);   \
    template void FcsUnit::accumulate<T>(const T*, const T*, std::int64_t, std::int64_t);
KV_CORR_INSTANCES(std::uint8_t)
KV_CORR_INSTANCES(std::int8_t)
KV_CORR_INSTANCES(std::uint16_t)
KV_CORR_INSTANCES(std::int16_t)
KV_CORR_INSTANCES(std::int32_t)
KV_CORR_INSTANCES(float)
KV_CORR_INSTANCES(double)
#undef KV_CORR_INSTANCES

} // namespace kv::corr
