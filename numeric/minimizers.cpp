/*
 * Minimises functions of one or many variables, handing the caller's user pointer to each call of
 * the objective. bracketMinimum finds three points around a dip and brentMinimize narrows them;
 * powellMinimize uses both through a Line, which presents a many-variable objective as a function
 * of one step length. simplexMinimize works from objective values alone, and lmMinimizeBounded
 * from a vector of residuals with limits on each parameter. Trouble is reported as false, as a
 * failure text or as a status number, depending on the routine.
 */
#include "numeric/minimizers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <Eigen/Dense>

namespace kv {

namespace {

constexpr double kGold = 1.618034, kGoldLimit = 100, kTiny = 1e-20;
constexpr double kCGold = 0.381966, kZeps = 2.220446049250313e-16 * 1e-3;

double withSign(double a, double b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

// Powell's line: the objective along the current direction from the current point.
struct Line {
    MinObjective f;
    void* user;
    // Both point at the caller's vectors, so a line search moves the caller's point and direction
    // directly.
    std::vector<double>* p;
    std::vector<double>* d;
    std::vector<double> x;
};

double lineValue(double t, void* user)
{
    Line& L = *static_cast<Line*>(user);
    for (std::size_t j = 0; j < L.x.size(); ++j)
        L.x[j] = (*L.p)[j] + t * (*L.d)[j];
    return L.f(L.x, L.user);
}

// Minimises along d from p, moves p there, leaves the step taken in d.
bool lineMinimize(Line& L, double& fmin)
{
    // t = 0 is the current point and t = 1 the full length of d, so the direction's length sets
    // the first step tried.
    const Bracket br = bracketMinimum(0, 1, lineValue, &L);
    double xmin = 0;
    if (!brentMinimize(br, lineValue, &L, 3e-8, xmin, fmin))
        return false;
    for (std::size_t j = 0; j < L.d->size(); ++j) {
        (*L.d)[j] *= xmin;
        (*L.p)[j] += (*L.d)[j];
    }
    return true;
}

} // namespace

Bracket bracketMinimum(double a, double b, LineFn f, void* user)
{
    Bracket r;
    double fa = f(a, user), fb = f(b, user);
    // After the swap the walk from a to b goes downhill, so a may end up larger than c.
    if (fb > fa) {
        std::swap(a, b);
        std::swap(fa, fb);
    }
    double c = b + kGold * (b - a), fc = f(c, user);
    while (fb > fc) {
        // u is the turning point of the parabola through a, b and c. For (t - 3)^2 from 0 and 1, c
        // is 2.618 and u comes out as 3; it lies lower than c, so one more stretch gives 3.618,
        // and the bracket becomes 2.618, 3, 3.618.
        const double rr = (b - a) * (fb - fc), q = (b - c) * (fb - fa);
        const double m = withSign(std::max(std::fabs(q - rr), kTiny), q - rr);
        double u = b - ((b - c) * q - (b - a) * rr) / (2 * m), fu = 0;
        // Caps a leap of the parabola at a hundred times the interval from b to c.
        const double ulim = b + kGoldLimit * (c - b);
        if ((b - u) * (u - c) > 0) {
            fu = f(u, user);
            if (fu < fc) {
                a = b;
                b = u;
                fa = fb;
                fb = fu;
                break;
            }
            if (fu > fb) {
                c = u;
                fc = fu;
                break;
            }
            u = c + kGold * (c - b);
            fu = f(u, user);
        } else if ((c - u) * (u - ulim) > 0) {
            fu = f(u, user);
            if (fu < fc) {
                const double u2 = u + kGold * (u - c);
                b = c;
                c = u;
                u = u2;
                fb = fc;
                fc = fu;
                fu = f(u, user);
            }
        } else if ((u - ulim) * (ulim - c) >= 0) {
            u = ulim;
            fu = f(u, user);
        } else {
            u = c + kGold * (c - b);
            fu = f(u, user);
        }
        a = b;
        b = c;
        c = u;
        fa = fb;
        fb = fc;
        fc = fu;
    }
    r.a = a, r.b = b, r.c = c, r.fa = fa, r.fb = fb, r.fc = fc;
    return r;
}

bool brentMinimize(const Bracket& br, LineFn f, void* user, double tolerance, double& xmin, double& fmin)
{
    double lo = std::min(br.a, br.c), hi = std::max(br.a, br.c);
    double x = br.b, w = x, v = x;
    // x is the best point so far, w and v are earlier ones kept for fitting the parabola. With
    // step and older at 0, the first move is a golden-section one.
    double fx = f(x, user), fw = fx, fv = fx;
    double step = 0, older = 0;
    for (int it = 0; it < 100; ++it) {
        const double mid = (lo + hi) / 2, t1 = tolerance * std::fabs(x) + kZeps, t2 = 2 * t1;
        // True when the farther of the two ends is within t2 of x.
        if (std::fabs(x - mid) <= t2 - (hi - lo) / 2) {
            xmin = x;
            fmin = fx;
            return true;
        }
        bool golden = true;
        if (std::fabs(older) > t1) {
            const double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2 * (q - r);
            if (q > 0)
                p = -p;
            q = std::fabs(q);
            const double keep = older;
            older = step;
            // Takes the parabola's step p / q only when it is less than half the step before last
            // and lands strictly inside the interval; q = 0 fails the first test, so there is no
            // division by zero.
            if (!(std::fabs(p) >= std::fabs(q * keep / 2) || p <= q * (lo - x) || p >= q * (hi - x))) {
                golden = false;
                step = p / q;
                const double u = x + step;
                if (u - lo < t2 || hi - u < t2)
                    step = withSign(t1, mid - x);
            }
        }
        if (golden) {
            // Golden section goes into the larger of the two parts beside x.
            older = x >= mid ? lo - x : hi - x;
            step = kCGold * older;
        }
        const double u = std::fabs(step) >= t1 ? x + step : x + withSign(t1, step);
        const double fu = f(u, user);
        if (fu <= fx) {
            if (u >= x)
                lo = x;
            else
                hi = x;
            v = w, w = x, x = u;
            fv = fw, fw = fx, fx = fu;
        } else {
            if (u < x)
                lo = u;
            else
                hi = u;
            if (fu <= fw || w == x) {
                v = w, w = u;
                fv = fw, fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    // xmin and fmin are left unwritten after 100 rounds without convergence.
    return false;
}

MinResult powellMinimize(MinObjective f, void* user, double tolerance, const std::vector<double>& start,
                         rowMatrix& directions)
{
    MinResult res;
    const int n = int(start.size());
    std::vector<double> p = start, d(std::size_t(n), 0.0), q = p, e(std::size_t(n), 0.0);
    Line L{f, user, &p, &d, std::vector<double>(std::size_t(n), 0.0)};
    double fv = f(p, user);
    for (int k = 0;; ++k) {
        const double f0 = fv;
        int jbest = 0;
        double gain = 0;
        for (int i = 0; i < n; ++i) {
            // The column is copied because the line search scales d to the step it took.
            for (int j = 0; j < n; ++j)
                d[std::size_t(j)] = directions(j, i);
            const double fprev = fv;
            if (!lineMinimize(L, fv)) {
                res.failure = "Too many iterations in brent";
                return res;
            }
            // jbest is the column of the largest drop plus one; 0 means that no direction brought
            // a drop.
            if (fprev - fv > gain) {
                gain = fprev - fv;
                jbest = i + 1;
            }
        }
        if (2 * (f0 - fv) <= tolerance * (std::fabs(f0) + std::fabs(fv)) + 1e-25) {
            res.point = p;
            res.value = fv;
            return res;
        }
        if (k == 200) {
            res.failure = "powell exceeding maximum iterations.";
            return res;
        }
        for (int j = 0; j < n; ++j) {
            const std::size_t s = std::size_t(j);
            // e lies as far past p as the whole sweep went; e and d must be taken before q moves
            // on to p.
            e[s] = 2 * p[s] - q[s];
            d[s] = p[s] - q[s];
            q[s] = p[s];
        }
        const double fe = f(e, user);
        if (fe < f0) {
            const double a = f0 - fv - gain, b = f0 - fe;
            // Negative when the sweep's overall direction is worth having in the set. With f0 =
            // 10, fv = 4, gain = 5 and fe = 3, a is 1, b is 7 and t = 10 - 245 = -235, so that
            // direction is searched.
            const double t = 2 * (f0 - 2 * fv + fe) * a * a - gain * b * b;
            if (t < 0) {
                if (!lineMinimize(L, fv)) {
                    res.failure = "Too many iterations in brent";
                    return res;
                }
                // The direction of the largest drop makes way for the last column, and the step
                // just taken becomes the last. That direction is likely a large part of the new
                // one, so replacing it helps to keep the set independent.
                if (jbest > 0)
                    for (int j = 0; j < n; ++j) {
                        directions(j, jbest - 1) = directions(j, n - 1);
                        directions(j, n - 1) = d[std::size_t(j)];
                    }
            }
        }
    }
}

namespace {

// The rows of p are the n + 1 vertices and y holds their values; sum holds the column totals over
// all vertices and must match p whenever tryPoint runs.
struct Simplex {
    MinObjective f;
    void* user;
    int n;
    rowMatrix p;
    std::vector<double> y, sum, trial;

    void sums()
    {
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int i = 0; i <= n; ++i)
                s += p(i, j);
            sum[std::size_t(j)] = s;
        }
    }
    double tryPoint(int h, double factor)
    {
        // Gives (1 - factor) c + factor p(h), with c the mean of the other vertices: -1 reflects
        // vertex h through c, 2 doubles its distance from c, 0.5 halves it. For n = 2, a sum of 6
        // and p(h) = 4, c is 1 and the reflection is 6 * 1 - 4 * 2 = -2.
        const double a1 = (1 - factor) / n, a2 = a1 - factor;
        for (int j = 0; j < n; ++j)
            trial[std::size_t(j)] = sum[std::size_t(j)] * a1 - p(h, j) * a2;
        const double yt = f(trial, user);
        if (yt < y[std::size_t(h)]) {
            y[std::size_t(h)] = yt;
            for (int j = 0; j < n; ++j) {
                sum[std::size_t(j)] += trial[std::size_t(j)] - p(h, j);
                p(h, j) = trial[std::size_t(j)];
            }
        }
        return yt;
    }
};

} // namespace

MinResult simplexMinimize(MinObjective f, void* user, double tolerance, const std::vector<double>& start,
                          const std::vector<double>& displacements)
{
    MinResult res;
    const int n = int(start.size());
    if (n < 1 || displacements.size() < start.size()) {
        res.point = start;
        res.value = f(start, user);
        return res;
    }
    Simplex S{f, user, n, rowMatrix(n + 1, n), std::vector<double>(std::size_t(n) + 1),
              std::vector<double>(std::size_t(n)), std::vector<double>(std::size_t(n))};
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j < n; ++j) {
            S.p(i, j) = start[std::size_t(j)] + (i > 0 && j == i - 1 ? displacements[std::size_t(j)] : 0.0);
            v[std::size_t(j)] = S.p(i, j);
        }
        S.y[std::size_t(i)] = f(v, user);
    }
    int counter = 0;
    S.sums();
    for (;;) {
        int best = 0, worst, second;
        if (S.y[0] > S.y[1])
            worst = 0, second = 1;
        else
            worst = 1, second = 0;
        for (int i = 0; i <= n; ++i) {
            const double yi = S.y[std::size_t(i)];
            if (yi <= S.y[std::size_t(best)])
                best = i;
            if (yi > S.y[std::size_t(worst)]) {
                second = worst;
                worst = i;
            } else if (yi > S.y[std::size_t(second)] && i != worst) {
                second = i;
            }
        }
        const double yb = S.y[std::size_t(best)], yw = S.y[std::size_t(worst)];
        const double spread = 2 * std::fabs(yw - yb) / (std::fabs(yw) + std::fabs(yb) + 1e-10);
        if (spread < tolerance) {
            std::swap(S.y[0], S.y[std::size_t(best)]);
            for (int j = 0; j < n; ++j)
                std::swap(S.p(0, j), S.p(best, j));
            res.point.assign(S.p.row(0), S.p.row(0) + n);
            res.value = S.y[0];
            return res;
        }
        if (counter >= 5000) {
            res.failure = "NMAX exceeded";
            return res;
        }
        counter += 2;
        double yt = S.tryPoint(worst, -1.0);
        if (yt <= S.y[std::size_t(best)]) {
            // The reflected point now stands in row worst, so factor 2 goes on in the same
            // direction.
            S.tryPoint(worst, 2.0);
        } else if (yt >= S.y[std::size_t(second)]) {
            const double kept = S.y[std::size_t(worst)];
            yt = S.tryPoint(worst, 0.5);
            if (yt >= kept) {
                // Contraction did not help: each other vertex moves halfway to the best one, which
                // keeps its value, and the totals have to be rebuilt.
                for (int i = 0; i <= n; ++i) {
                    if (i == best)
                        continue;
                    for (int j = 0; j < n; ++j)
                        v[std::size_t(j)] = S.p(i, j) = (S.p(i, j) + S.p(best, j)) / 2;
                    S.y[std::size_t(i)] = f(v, user);
                }
                counter += n;
                S.sums();
            }
        } else {
            --counter;
        }
    }
}

int lmMinimizeBounded(ResidualFn f, void* user, int m, int n, double* p, const double* lower, const double* upper,
                      double& chi2)
{
    chi2 = 0;
    if (n < 1 || m < n)
        return 0;
    const double eps = 2.220446e-16, sq = std::sqrt(eps);
    Eigen::VectorXd r(m), rt(m), rh(m);
    Eigen::MatrixXd J(m, n);
    std::vector<double> x(p, p + n), trial(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        x[std::size_t(j)] = std::clamp(x[std::size_t(j)], lower[j], upper[j]);
    // x is a copy, so a negative code from f leaves the caller's p untouched, here and below.
    if (const int st = f(m, n, x.data(), r.data(), user); st < 0)
        return st;
    chi2 = r.squaredNorm();
    double lambda = 1e-3;
    // 5 stands for still running, and is what remains after 200 rounds.
    int status = 5;
    for (int it = 0; it < 200 && status == 5; ++it) {
        if (chi2 == 0) {
            status = 1;
            break;
        }
        for (int j = 0; j < n; ++j) {
            const double xj = x[std::size_t(j)];
            // The difference step scales with the parameter, about 1.5e-8 of it, and turns
            // backward where it would pass the upper limit.
            double h = xj == 0 ? sq : std::fabs(xj) * sq;
            if (xj + h > upper[j])
                h = -h;
            x[std::size_t(j)] = xj + h;
            const int st = f(m, n, x.data(), rh.data(), user);
            x[std::size_t(j)] = xj;
            if (st < 0)
                return st;
            J.col(j) = (rh - r) / h;
        }
        const Eigen::MatrixXd A = J.transpose() * J;
        const Eigen::VectorXd g = J.transpose() * r;
        if (!g.allFinite() || g.cwiseAbs().maxCoeff() == 0) {
            status = 4;
            break;
        }
        bool accepted = false;
        while (!accepted) {
            Eigen::MatrixXd B = A;
            // Damping in proportion to the diagonal makes it independent of each parameter's unit;
            // a parameter without influence has a zero there and gets lambda itself, which keeps
            // the matrix from being singular.
            for (int j = 0; j < n; ++j)
                B(j, j) += lambda * (A(j, j) > 0 ? A(j, j) : 1);
            const Eigen::VectorXd delta = B.ldlt().solve(-g);
            double stepNorm = 0, xNorm = 0;
            for (int j = 0; j < n; ++j) {
                const std::size_t s = std::size_t(j);
                // A step that is not finite counts as 0, and clamping keeps each trial point
                // within the limits.
                trial[s] = std::clamp(x[s] + (std::isfinite(delta(j)) ? delta(j) : 0.0), lower[j], upper[j]);
                stepNorm += (trial[s] - x[s]) * (trial[s] - x[s]);
                xNorm += x[s] * x[s];
            }
            const int st = f(m, n, trial.data(), rt.data(), user);
            if (st < 0)
                return st;
            const double c = rt.squaredNorm();
            // x, r and chi2 change together, since the next Jacobian takes its differences from r
            // at x.
            if (std::isfinite(c) && c < chi2) {
                accepted = true;
                const double gainRel = (chi2 - c) / chi2;
                x = trial;
                r = rt;
                chi2 = c;
                lambda = std::max(lambda / 10, 1e-12);
                if (gainRel <= 1e-10)
                    status = 1;
                else if (std::sqrt(stepNorm) <= 1e-10 * (std::sqrt(xNorm) + 1e-10))
                    status = 2;
            } else {
                // A rejected step is retried with the same A and g; stronger damping shortens it
                // and turns it toward steepest descent, until lambda passes 1e16.
                lambda *= 10;
                if (lambda > 1e16) {
                    status = 4;
                    break;
                }
            }
        }
    }
    std::copy(x.begin(), x.end(), p);
    return status;
}

} // namespace kv
