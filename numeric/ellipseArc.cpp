#include "numeric/ellipseArc.h"

#include <algorithm>
#include <cmath>

#include <specialfunctions.h>

namespace {

constexpr double pi = M_PI;
constexpr double tiny = 1e-37;

double incompleteE(double phi, double m)
{
    try {
        return alglib::incompleteellipticintegrale(phi, m);
    } catch (...) {
        return 0;
    }
}

void prepare(EllipseArc& e)
{
    if (e.m < 0) {
        const double A = std::max(std::abs(e.a), std::abs(e.b)), B = std::min(std::abs(e.a), std::abs(e.b));
        e.m = A > 0 ? 1 - (B / A) * (B / A) : 0;
    }
}

// The eccentric angle, measured from the end of the minor axis, of polar angle
// t (within -pi/2 .. pi/2); side tells which limit a major axis along x takes at 0.
double eccentric(const EllipseArc& e, double t, double side)
{
    const double A = std::max(std::abs(e.a), std::abs(e.b)), B = std::min(std::abs(e.a), std::abs(e.b));
    const double ratio = B / A;
    const bool majorAlongX = std::abs(e.a) >= std::abs(e.b);
    if (std::abs(t) < tiny)
        return majorAlongX ? std::copysign(pi / 2, side) : 0.0;
    if (std::abs(std::abs(t) - pi / 2) < tiny)
        return majorAlongX ? 0.0 : std::copysign(pi / 2, t);
    if (majorAlongX)
        return std::atan(ratio / std::tan(t));
    return std::atan(ratio * std::tan(t));
}

} // namespace

double ellipseArcLengthHalf(EllipseArc& e, double theta1, double theta2)
{
    prepare(e);
    const double A = std::max(std::abs(e.a), std::abs(e.b));
    if (A <= 0)
        return 0;
    double lo = std::min(theta1, theta2), hi = std::max(theta1, theta2);
    lo = std::clamp(lo, -pi / 2, pi / 2);
    hi = std::clamp(hi, -pi / 2, pi / 2);
    const bool majorAlongX = std::abs(e.a) >= std::abs(e.b);
    if (majorAlongX && lo < 0 && hi > 0)
        return ellipseArcLengthHalf(e, lo, 0) + ellipseArcLengthHalf(e, 0, hi);
    // Along x the eccentric angle falls as the polar angle rises; along y it rises with it.
    const double side = hi > 0 || lo > 0 ? 1.0 : -1.0;
    const double p1 = eccentric(e, lo, side), p2 = eccentric(e, hi, side);
    return A * std::abs(incompleteE(p1, e.m) - incompleteE(p2, e.m));
}

double ellipseArcLength(EllipseArc& e, double theta1, double theta2)
{
    double lo = std::min(theta1, theta2), hi = std::max(theta1, theta2);
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return 0;
    if (e.perimeter < 0) {
        EllipseArc half = e;
        e.perimeter = 2 * ellipseArcLengthHalf(half, -pi / 2, pi / 2);
        e.m = half.m;
    }
    double total = 0;
    if (hi - lo > 2 * pi) {
        const double turns = std::floor((hi - lo) / (2 * pi));
        total += turns * e.perimeter;
        lo += turns * 2 * pi;
    }
    // lo into -pi/2 .. 3pi/2, hi moved with it (hi < lo + 2 pi + a rounding)
    const double shift = std::floor((lo + pi / 2) / (2 * pi)) * 2 * pi;
    lo -= shift;
    hi -= shift;
    // pieces of half a turn: the even ones (-pi/2 .. pi/2 plus whole turns)
    // measured directly, the odd ones by the mirror symmetry (phi to pi - phi)
    for (int k = 0;; ++k) {
        const double start = -pi / 2 + k * pi;
        if (start >= hi)
            break;
        const double s = std::max(lo, start), t = std::min(hi, start + pi);
        if (t <= s)
            continue;
        const double turn = double(k / 2) * 2 * pi, s0 = s - turn, t0 = t - turn;
        total += k % 2 == 0 ? ellipseArcLengthHalf(e, s0, t0) : ellipseArcLengthHalf(e, pi - t0, pi - s0);
    }
    return total;
}

std::array<vec2<double>, 16> ellipseOutlinePoints(double cx, double cy, double a, double b)
{
    EllipseArc e;
    e.a = std::abs(a);
    e.b = std::abs(b);
    e.cx = cx;
    e.cy = cy;
    std::array<vec2<double>, 16> out{};
    const double total = ellipseArcLength(e, -pi / 2, 3 * pi / 2);
    for (int i = 0; i < 16; ++i) {
        const double target = total * i / 16;
        double lower = -pi / 2, upper = 3 * pi / 2, theta = pi / 2;
        // bisection; the bracket is narrower than a double's precision after about 60 halvings
        for (int k = 0; k < 200; ++k) {
            const double arc = ellipseArcLength(e, -pi / 2, theta);
            if (std::abs(arc - target) < 1e-10)
                break;
            if (arc > target)
                upper = theta;
            else
                lower = theta;
            const double next = (lower + upper) / 2;
            if (next == theta)
                break;
            theta = next;
        }
        theta = std::fmod(theta, 2 * pi);
        if (theta < 0)
            theta += 2 * pi;
        vec2<double> p;
        if (std::abs(theta) < tiny || std::abs(theta - 2 * pi) < tiny)
            p = {cx + e.a, cy};
        else if (std::abs(theta - pi / 2) < tiny)
            p = {cx, cy + e.b};
        else if (std::abs(theta - pi) < tiny)
            p = {cx - e.a, cy};
        else if (std::abs(theta - 3 * pi / 2) < tiny)
            p = {cx, cy - e.b};
        else {
            const double t = std::tan(theta), k = std::sqrt(e.b * e.b + (t * e.a) * (t * e.a));
            const double ox = k > 0 ? e.a * e.b / k : 0, oy = k > 0 ? t * e.a * e.b / k : 0;
            if (theta > pi / 2 && theta < 3 * pi / 2)
                p = {cx - ox, cy - oy};
            else
                p = {cx + ox, cy + oy};
        }
        out[std::size_t(i)] = p;
    }
    return out;
}
