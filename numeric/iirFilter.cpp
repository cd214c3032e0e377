/*
 * Turns an analog Butterworth or Bessel prototype into digital second-order sections and runs
 * samples through them. The design takes the prototype's poles for 1 rad/s, moves them to the
 * prewarped cut-off or band, maps them to the z plane, groups them into sections, hands out the
 * zeros and last sets one overall gain. Both run methods end in runWith, which gets the buffer as
 * a pair of load and store functions, and a State carries the delay values from one call to the
 * next.
 */
#include "numeric/iirFilter.h"

#include <cmath>
#include <complex>

namespace iir {

namespace {

using cplx = std::complex<double>;

// The roots of a polynomial (coefficients from the constant term up, the
// leading one not 0) by simultaneous Weierstrass iteration.
std::vector<cplx> polynomialRoots(const std::vector<double>& c)
{
    const std::size_t n = c.size() - 1;
    std::vector<cplx> z(n);
    // The powers of a number that is neither real nor of modulus 1 give distinct start points
    // without conjugate symmetry; two equal points would make the divisor d below zero.
    const cplx seed(0.4, 0.9);
    for (std::size_t i = 0; i < n; ++i)
        z[i] = std::pow(seed, double(i));
    auto eval = [&](cplx x) {
        cplx v = c[n];
        for (std::size_t k = n; k-- > 0;)
            v = v * x + c[k];
        return v / c[n];
    };
    for (int it = 0; it < 2000; ++it) {
        double moved = 0;
        for (std::size_t i = 0; i < n; ++i) {
            cplx d = 1;
            for (std::size_t j = 0; j < n; ++j)
                if (j != i)
                    d *= z[i] - z[j];
            const cplx step = eval(z[i]) / d;
            z[i] -= step;
            moved = std::max(moved, std::abs(step));
        }
        if (moved < 1e-15)
            break;
    }
    return z;
}

// Analog prototype poles with half power at 1 rad/s.
std::vector<cplx> prototypePoles(Family family, int n)
{
    std::vector<cplx> p;
    if (family == Family::butterworth) {
        for (int k = 0; k < n; ++k)
            p.push_back(std::polar(1.0, M_PI * double(2 * k + n + 1) / double(2 * n)));
        return p;
    }
    // Reverse Bessel polynomial: a_k = (2n - k)! / (2^(n - k) k! (n - k)!).
    auto fact = [](int m) {
        double f = 1;
        for (int i = 2; i <= m; ++i)
            f *= i;
        return f;
    };
    std::vector<double> a(std::size_t(n + 1));
    for (int k = 0; k <= n; ++k)
        a[std::size_t(k)] = fact(2 * n - k) / (std::pow(2.0, n - k) * fact(k) * fact(n - k));
    p = polynomialRoots(a);
    // Half power where |theta(j w)|^2 = 2 a0^2; |theta(j w)| grows with w.
    auto mag2 = [&](double w) {
        cplx v = a[std::size_t(n)];
        for (int k = n; k-- > 0;)
            v = v * cplx(0, w) + a[std::size_t(k)];
        return std::norm(v);
    };
    // At w = 0 the value is a0^2, below the target, so lo starts valid; hi doubles until it
    // reaches the target, then bisection closes in. For n = 1, theta is s + 1, and 1 + w^2 = 2
    // gives w = 1.
    double lo = 0, hi = 1;
    while (mag2(hi) < 2 * a[0] * a[0])
        hi *= 2;
    for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        (mag2(mid) < 2 * a[0] * a[0] ? lo : hi) = mid;
    }
    const double wc = 0.5 * (lo + hi);
    for (cplx& r : p)
        r /= wc;
    return p;
}

// Maps the left half of the s plane into the unit circle: s = 0 goes to z = 1 and s = -2 fs to z =
// 0.
cplx bilinear(cplx s, double fs)
{
    return (2 * fs + s) / (2 * fs - s);
}

} // namespace

void Cascade::run(double* x, std::int64_t n) const
{
    State state = rest();
    run(x, n, state);
}

void Cascade::run(double* x, std::int64_t n, State& state) const
{
    runWith(n, state, [x](std::int64_t i) { return x[i]; }, [x](std::int64_t i, double v) { x[i] = v; });
}

bool design(Family family, Pass pass, int order, double fs, double freq, double width, Cascade& out)
{
    // A rejected design thus leaves an empty cascade of gain 1, which passes samples through
    // unchanged.
    out = Cascade();
    if (order < 1 || order > 6 || !(fs > 0))
        return false;
    const double nyquist = fs / 2;
    // Makes up for the bilinear map's bending of the frequency axis. With fs = 1000 and f = 250 it
    // gives 2000 tan(pi / 4) = 2000, and bilinear(2000i) is i, a quarter turn, which is 250 Hz
    // again.
    auto warp = [&](double f) { return 2 * fs * std::tan(M_PI * f / fs); };
    const std::vector<cplx> proto = prototypePoles(family, order);
    std::vector<cplx> poles;
    double zeroAtOne = 0, zeroAtMinusOne = 0;  // counts of digital zeros at z = 1 and z = -1
    cplx at(1, 0);                            // where the pass band's gain is made 1
    switch (pass) {
    case Pass::lowPass: {
        if (!(freq > 0 && freq < nyquist))
            return false;
        const double W = warp(freq);
        for (const cplx& p : proto)
            poles.push_back(bilinear(W * p, fs));
        zeroAtMinusOne = order;
        break;
    }
    case Pass::highPass: {
        if (!(freq > 0 && freq < nyquist))
            return false;
        const double W = warp(freq);
        for (const cplx& p : proto)
            poles.push_back(bilinear(W / p, fs));
        zeroAtOne = order;
        at = cplx(-1, 0);
        break;
    }
    case Pass::bandPass: {
        const double f1 = freq - width / 2, f2 = freq + width / 2;
        if (!(width > 0 && f1 > 0 && f2 < nyquist))
            return false;
        const double W1 = warp(f1), W2 = warp(f2), B = W2 - W1, w0sq = W1 * W2;
        // Each prototype pole p becomes the two roots of s^2 - p B s + w0sq = 0, so a band-pass
        // has twice as many poles as its order.
        for (const cplx& p : proto) {
            const cplx root = std::sqrt(p * p * B * B - 4 * w0sq);
            poles.push_back(bilinear((p * B + root) / 2.0, fs));
            poles.push_back(bilinear((p * B - root) / 2.0, fs));
        }
        zeroAtOne = zeroAtMinusOne = order;
        at = std::polar(1.0, 2 * std::atan(std::sqrt(w0sq) / (2 * fs)));
        break;
    }
    }
    // Conjugate pairs by their upper member, real poles two by two.
    std::vector<cplx> upper;
    std::vector<double> real;
    for (const cplx& p : poles) {
        if (std::abs(p.imag()) <= 1e-12)
            real.push_back(p.real());
        else if (p.imag() > 0)
            upper.push_back(p);
    }
    std::vector<Section> sections;
    // The lower partner was dropped above; (1 - p z^-1)(1 - conj(p) z^-1) brings it back as 1 - 2
    // Re(p) z^-1 + |p|^2 z^-2.
    for (const cplx& p : upper)
        sections.push_back({1, 0, 0, -2 * p.real(), std::norm(p)});
    for (std::size_t i = 0; i < real.size(); i += 2) {
        if (i + 1 < real.size())
            sections.push_back({1, 0, 0, -(real[i] + real[i + 1]), real[i] * real[i + 1]});
        else
            sections.push_back({1, 0, 0, -real[i], 0});
    }
    // Numerators: each section takes up to as many zeros as it has poles.
    for (Section& s : sections) {
        const int np = s.a2 != 0 ? 2 : 1;
        std::vector<double> zs;
        for (int k = 0; k < np; ++k) {
            // The larger remaining count goes first, so a band-pass mixes both kinds: order 2
            // starts with 2 and 2, and each two-pole section gets one zero at 1 and one at -1,
            // that is b = 1, 0, -1.
            if (zeroAtOne > 0 && (zeroAtMinusOne <= 0 || zeroAtOne >= zeroAtMinusOne)) {
                zs.push_back(1);
                --zeroAtOne;
            } else if (zeroAtMinusOne > 0) {
                zs.push_back(-1);
                --zeroAtMinusOne;
            }
        }
        if (zs.size() == 2) {
            s.b0 = 1;
            s.b1 = -(zs[0] + zs[1]);
            s.b2 = zs[0] * zs[1];
        } else if (zs.size() == 1) {
            s.b0 = 1;
            s.b1 = -zs[0];
        }
    }
    cplx h = 1;
    const cplx zi = 1.0 / at;
    for (const Section& s : sections)
        h *= (s.b0 + s.b1 * zi + s.b2 * zi * zi) / (1.0 + s.a1 * zi + s.a2 * zi * zi);
    if (!(std::abs(h) > 0) || !std::isfinite(std::abs(h)))
        return false;
    out.sections = std::move(sections);
    out.gain = 1 / std::abs(h);
    return true;
}

} // namespace iir
