/*
 * Fits one of seven closed-form curves to samples by Levenberg-Marquardt least squares, in double
 * or single precision, with start values guessed on request. The main loop calls mrqminT
 * repeatedly; each call solves a damped linear system with Gauss-Jordan elimination and has
 * mrqcofT sum curvature, gradient and chi-square at the trial parameters. The sign of lambda
 * carries the state between calls: negative starts, positive steps, zero closes with the
 * covariance matrix. Double fits given an optional array go through ALGLIB instead. Step routines
 * index from 1, model functions from 0, hence the pointer shifts between them.
 */
#include "numeric/curveFit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "containers/heapT.h"
#include "containers/vecT.h"
#include "foundation/fastExp.h"

#include <interpolation.h>

// ---- built-in models ----

double modelExp(const double* p, double* g, void*, double x)
{
    const double e = fastExpDouble(p[1] * x);
    // A null g asks for the value alone. Otherwise g receives the partial derivatives in the order
    // of p, as in the other models; the curvature sums rely on that order.
    if (g) {
        g[0] = e;
        g[1] = p[0] * x * e;
    }
    return p[0] * e;
}

// Offset p[0], amplitude p[1], rate p[2]. With p = {1, 2, 0} and x = 3 the exponential is 1 (to
// the accuracy of the fast exponential), the value 3 and the derivatives 1, 1 and 6.
double modelExpOffset(const double* p, double* g, void*, double x)
{
    const double e = fastExpDouble(p[2] * x);
    if (g) {
        g[0] = 1.0;
        g[1] = e;
        g[2] = p[1] * x * e;
    }
    return p[0] + p[1] * e;
}

// Offset p[0], then two amplitude and rate pairs: p[1] with p[2], p[3] with p[4]. builtinQuad
// repeats this formula with indices one higher, so a change here has to be made there too.
double modelTwoExpOffset(const double* p, double* g, void*, double x)
{
    const double e1 = fastExpDouble(p[2] * x);
    const double e2 = fastExpDouble(p[4] * x);
    if (g) {
        g[0] = 1.0;
        g[1] = e1;
        g[2] = p[1] * x * e1;
        g[3] = e2;
        g[4] = p[3] * x * e2;
    }
    return p[0] + p[1] * e1 + p[3] * e2;
}

// Without the offset the pairs move down by one place: the rates are p[1] and p[3].
double modelTwoExp(const double* p, double* g, void*, double x)
{
    const double e1 = fastExpDouble(p[1] * x);
    const double e2 = fastExpDouble(p[3] * x);
    if (g) {
        g[0] = e1;
        g[1] = p[0] * x * e1;
        g[2] = e2;
        g[3] = p[2] * x * e2;
    }
    return p[0] * e1 + p[2] * e2;
}

// Linear in its parameters, so the derivatives do not depend on p and a step with little damping
// lands close to the least-squares solution at once.
double modelQuadratic(const double* p, double* g, void*, double x)
{
    if (g) {
        g[0] = 1.0;
        g[1] = x;
        g[2] = x * x;
    }
    return p[0] + p[1] * x + p[2] * x * x;
}

namespace {

// One Gaussian term A exp(-((x - mu) / sigma)^2 / 2) of the parameters p = {A, sigma, mu}.
double gaussTerm(const double* p, double* g, double x)
{
    const double sigma = p[1];
    // A width this small gives zero value and zero derivatives instead of a division by it. If
    // that holds at every sample of a fitted term, its rows of the curvature matrix are zero and
    // the elimination answers an error.
    if (std::fabs(sigma) < 1e-16) {
        if (g)
            g[0] = g[1] = g[2] = 0.0;
        return 0.0;
    }
    const double d = x - p[2];
    const double z = d / sigma;
    const double e = std::exp(-0.5 * z * z);
    const double f = p[0] * e;
    if (g) {
        // Derivatives by width and centre. For A = 1, sigma = 2, mu = 0 and x = 4, e is 0.135, so
        // g[1] = 0.135 * 16 / 8 = 0.271 and g[2] = 0.135 * 4 / 4 = 0.135. The value depends on
        // sigma squared only, so a fit may end with a negative sigma.
        g[0] = e;
        g[1] = f * d * d / (sigma * sigma * sigma);
        g[2] = f * d / (sigma * sigma);
    }
    return f;
}

} // namespace

double modelGauss(const double* p, double* g, void*, double x)
{
    return gaussTerm(p, g, x);
}

double modelTwoGauss(const double* p, double* g, void*, double x)
{
    const double f1 = gaussTerm(p, g, x);
    // The second term uses elements 3 to 5 of both arrays. A null g has to stay null here, since
    // gaussTerm would take an offset pointer as a request for derivatives.
    const double f2 = gaussTerm(p + 3, g ? g + 3 : nullptr, x);
    return f1 + f2;
}

// An unknown number gives a null function, which the fit entry points test for. The count becomes
// the number of fitted parameters and has to match the elements that the function reads and
// writes.
CurveModel curveModel(int model)
{
    switch (model) {
    case 1: return {modelExp, 2};
    case 2: return {modelExpOffset, 3};
    case 3: return {modelTwoExpOffset, 5};
    case 4: return {modelTwoExp, 4};
    case 5: return {modelQuadratic, 3};
    case 6: return {modelGauss, 3};
    case 7: return {modelTwoGauss, 6};
    default: return {nullptr, 0};
    }
}

// ---- start values ----

namespace {

// Start values from the end points, the middle point and (Gaussians) the
// highest point of n samples; answers the x of the highest point for models 6
// and 7, 0 otherwise. The parabola's span: the double fit uses the raw one (equal
// end x give non-finite values), the single-precision fit the guarded span on
// the side of its second end.
template <class T>
double guessStart(int model, const T* x, const T* y, std::int64_t n, double* params, bool guardedParabola)
{
    // Bad arguments leave params untouched. The 0 answered here is also the normal answer for
    // models 1 to 5, so it does not tell failure from success.
    if (model < 1 || model > 7 || n < 1 || !x || !y || !params)
        return 0;
    const double x0 = x[0], y0 = y[0];
    const double xl = x[n - 1], yl = y[n - 1];
    const double ym = y[n / 2];
    // A is the end with the smaller x, B the other one.
    double xA = x0, yA = y0, xB = xl, yB = yl;
    if (x0 > xl) {
        xA = xl;
        yA = yl;
        xB = x0;
        yB = y0;
    }
    // D is minus the x span, or -1e-5 when the two ends coincide, so 1 / D is a finite decaying
    // rate: x from 0 to 10 gives D = -10 and a rate of -0.1. Comparing the middle value with t,
    // the mean of the end values, tells which way the samples bend.
    const double D = x0 == xl ? -1e-5 : xA - xB;
    const double t = (y0 + yl) / 2;

    switch (model) {
    case 1: {
        const double b = 1 / D;
        // The curve is put through one end. For x from 0 to 10 with y falling from 8 to 1 and a
        // middle value of 3, t is 4.5 and end A is chosen; the start is 8 exp(-0.1 x).
        const bool anchorA = (ym > t && yB > yA) || (ym <= t && yB < yA);
        const double xa = anchorA ? xA : xB;
        const double ya = anchorA ? yA : yB;
        params[0] = ya / std::exp(b * xa);
        params[1] = b;
        break;
    }
    case 2: {
        const double b = 1 / D;
        // A fall that flattens out, or a rise that does, has its level at end B. The same samples
        // (8 down to 1, middle 3) give offset 1, amplitude 7 and rate -0.1, which passes through 8
        // at x = 0.
        if ((ym <= t && yA > yB) || (ym > t && yA < yB)) {
            params[0] = yB;
            params[1] = (yA - yB) / std::exp(b * xA);
        } else {
            params[0] = yA;
            params[1] = (yB - yA) / std::exp(b * xB);
        }
        params[2] = b;
        break;
    }
    case 3:
        // One rate is slower and one faster than 1 / D: x from 0 to 10 gives -0.05 and -0.2.
        params[0] = yA;
        params[1] = (yB - yA) / 2;
        params[2] = 0.5 / D;
        params[3] = (yB - yA) / 2;
        params[4] = 2 / D;
        break;
    case 4:
        params[0] = (yB - yA) / 2;
        params[1] = 0.5 / D;
        params[2] = (yB - yA) / 2;
        params[3] = 0.5 / D;
        break;
    case 5: {
        // A parabola with its vertex at one end, through the other end.
        double k, xv, yv;
        // The vertex goes to the end where the samples look flat. For x from 0 to 10, y from 0 to
        // 100 and a middle value of 25, t is 50, so the vertex is at A, k = 100 / 100 = 1 and the
        // start is x squared.
        if ((ym > t && yA > yB) || (ym <= t && yA < yB)) {
            k = (yB - yA) / ((xB - xA) * (xB - xA));
            xv = xA;
            yv = yA;
        } else {
            // The two spans differ only for equal end x, where D is -1e-5 and keeps the division
            // finite.
            const double span = guardedParabola ? D : xA - xB;
            k = (yA - yB) / (span * span);
            xv = xB;
            yv = yB;
        }
        // Expands k (x - xv)^2 + yv into powers of x: k = 3, xv = 2, yv = 1 gives 13, -12 and 3.
        params[0] = k * xv * xv + yv;
        params[1] = -2 * k * xv;
        params[2] = k;
        break;
    }
    case 6:
    case 7: {
        std::int64_t peak = 0;
        // The strict comparison keeps the first of several equal maxima.
        for (std::int64_t i = 1; i < n; ++i)
            if (y[i] > y[peak])
                peak = i;
        const double A = y[peak];
        // A tenth of the x span. The lower limit matters when both ends coincide: 1e-16 is the
        // smallest width that gaussTerm still evaluates.
        const double sigma = std::max((xB - xA) / 10, 1e-16);
        const double mu = x[peak];
        params[0] = A;
        params[1] = sigma;
        params[2] = mu;
        // A narrow main peak on a broad low one with the same centre. With A = 10 and x from 0 to
        // 20 the start is 8, 2, mu and 1, 6, mu; the different widths keep the two terms
        // distinguishable for the fit.
        if (model == 7) {
            params[0] = 0.8 * A;
            params[3] = 0.1 * A;
            params[4] = 3 * sigma;
            params[5] = mu;
        }
        return mu;
    }
    }
    return 0;
}

} // namespace

// Vectors of different length leave params as they were, so the caller's values remain the start
// values.
void guessExponentialStart(int model, const vecT<double>& x, const vecT<double>& y, double* params)
{
    if (y.count() != x.count())
        return;
    guessStart(model, x.data(), y.data(), x.count(), params, false);
}

// Differs from the double version in the guarded parabola span and in handing back the x of the
// highest sample. The parameters are double here as well.
double guessStartFloat(int model, const vecT<float>& x, const vecT<float>& y, double* params)
{
    if (y.count() != x.count())
        return 0;
    return guessStart(model, x.data(), y.data(), x.count(), params, true);
}

// ---- Gauss-Jordan elimination ----

namespace {

// Gauss-Jordan elimination with full pivoting for one right-hand-side column, as
// published; N > 0 fixes the size at compile time (the three-unknown solver), N == 0
// takes it from n. Both run the same operations in the same order.
template <int N>
kvStatus gaussjImpl(double** a, int n, double** b)
{
    // Replacing the argument by the constant gives the loops a bound known at compile time.
    if constexpr (N > 0)
        n = N;
    if (n <= 0)
        return 0;
    // Indices run from 1, so each of the three index arrays needs n + 1 elements. The general
    // solver stays on the stack up to n = 16; from 17 on it allocates.
    constexpr int kStack = N > 0 ? N + 1 : 17;
    int stackIndex[3 * kStack];
    std::unique_ptr<int[]> heapIndex;
    int* work = stackIndex;
    if (n + 1 > kStack) {
        heapIndex.reset(new (std::nothrow) int[3 * std::size_t(n + 1)]);
        if (!heapIndex)
            return kStatusError;
        work = heapIndex.get();
    }
    int* indxc = work;
    int* indxr = work + (n + 1);
    int* ipiv = work + 2 * (n + 1);
    for (int j = 1; j <= n; ++j)
        ipiv[j] = 0;

    // Each round takes as pivot the largest element among the rows and columns not used yet, and
    // ipiv marks a column as used once its pivot is taken.
    for (int i = 1; i <= n; ++i) {
        double big = 0.0;
        int irow = 0, icol = 0;
        for (int j = 1; j <= n; ++j) {
            if (ipiv[j] == 1)
                continue;
            for (int k = 1; k <= n; ++k) {
                if (ipiv[k] == 0) {
                    // With >= instead of > a matrix of zeros still yields a pivot position, and
                    // the zero test further down reports it. A NaN fails the comparison and is
                    // passed over.
                    if (std::fabs(a[j][k]) >= big) {
                        big = std::fabs(a[j][k]);
                        irow = j;
                        icol = k;
                    }
                } else if (ipiv[k] > 1) {
                    return kStatusError;
                }
            }
        }
        // Only NaN entries left: no pivot can be chosen.
        if (icol == 0)
            return kStatusError;
        ++ipiv[icol];
        // The row swap brings the pivot onto the diagonal. This amounts to a column exchange in
        // the inverse, so both indices are recorded for the reordering at the end.
        if (irow != icol) {
            for (int l = 1; l <= n; ++l)
                std::swap(a[irow][l], a[icol][l]);
            std::swap(b[irow][1], b[icol][1]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol][icol] == 0.0)
            return kStatusError;
        const double pivinv = 1.0 / a[icol][icol];
        // Writing 1 before the scaling leaves 1 / pivot in this place, so the inverse builds up
        // inside a without a second matrix. For n = 1, a = 4 and b = 8 become 0.25 and 2. The zero
        // written into the other rows below serves the same purpose.
        a[icol][icol] = 1.0;
        for (int l = 1; l <= n; ++l)
            a[icol][l] *= pivinv;
        b[icol][1] *= pivinv;
        for (int ll = 1; ll <= n; ++ll) {
            if (ll == icol)
                continue;
            const double dum = a[ll][icol];
            a[ll][icol] = 0.0;
            for (int l = 1; l <= n; ++l)
                a[ll][l] -= a[icol][l] * dum;
            b[ll][1] -= b[icol][1] * dum;
        }
    }
    // Exchanges the columns in the reverse order of the pivots, which turns a into the true
    // inverse. The solution in b is already in order; the covariance matrix is what needs this
    // step.
    for (int l = n; l >= 1; --l) {
        if (indxr[l] != indxc[l])
            for (int k = 1; k <= n; ++k)
                std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    }
    return 0;
}

} // namespace

// On success a holds its inverse and column 1 of b the solution. On an error both may be left
// partly reduced, so callers pass copies of anything they need later.
kvStatus gaussj(double** a, int n, double** b)
{
    return gaussjImpl<0>(a, n, b);
}

kvStatus gaussj3(double** a, double** b)
{
    return gaussjImpl<3>(a, 3, b);
}

// ---- curvature, gradient and chi-square ----

namespace {

// Model 3 has the most parameters of models 1 to 5. The Gaussian models do not use these arrays;
// they go through their model function.
constexpr int kMaxBuiltinParams = 5;

// Adds one point's terms to the curvature (lower triangle), the gradient and the chi-square.
inline void addPoint(const double dyda[], double dy, const int lista[], int mfit, double** alpha, double beta[],
                     double* chisq)
{
    // lista turns a position among the fitted parameters into a parameter number. With derivatives
    // 1 and 2 and dy = 3, the sums grow by 1, 2 and 4 in alpha, 3 and 6 in beta, and 9 in
    // chi-square. mrqcofT fills the upper triangle afterwards.
    for (int j = 1; j <= mfit; ++j) {
        const double wt = dyda[lista[j]];
        for (int k = 1; k <= j; ++k)
            alpha[j][k] += wt * dyda[lista[k]];
        beta[j] += dy * wt;
    }
    *chisq += dy * dy;
}

// Values and derivatives of the built-in models 1-5 at four points; the
// exponentials come from the four-value fast exponential.
template <int M>
void builtinQuad(const double a[], const double* x, double ymod[4], double dyda[4][kMaxBuiltinParams + 1])
{
    // These formulas have to agree with the model functions above, because mrqcofBuiltin takes the
    // blocks of four from here and the last points from there, all in one sum.
    if constexpr (M == 5) {
        for (int l = 0; l < 4; ++l) {
            dyda[l][1] = 1.0;
            dyda[l][2] = x[l];
            dyda[l][3] = x[l] * x[l];
            ymod[l] = a[1] + a[2] * x[l] + a[3] * x[l] * x[l];
        }
    } else {
        // The rate of the first exponential and of the second (models 3 and 4).
        constexpr int b1 = M == 1 ? 2 : M == 2 ? 3 : M == 3 ? 3 : 2;
        double e1[4];
        auto [p0, p1] = fastExpDoublePair(a[b1] * x[0], a[b1] * x[1]);
        auto [p2, p3] = fastExpDoublePair(a[b1] * x[2], a[b1] * x[3]);
        e1[0] = p0, e1[1] = p1, e1[2] = p2, e1[3] = p3;
        if constexpr (M == 1) {
            for (int l = 0; l < 4; ++l) {
                dyda[l][1] = e1[l];
                dyda[l][2] = a[1] * x[l] * e1[l];
                ymod[l] = a[1] * e1[l];
            }
        } else if constexpr (M == 2) {
            for (int l = 0; l < 4; ++l) {
                dyda[l][1] = 1.0;
                dyda[l][2] = e1[l];
                dyda[l][3] = a[2] * x[l] * e1[l];
                ymod[l] = a[1] + a[2] * e1[l];
            }
        } else {
            // The second rate is parameter 5 with an offset (model 3) and parameter 4 without one.
            constexpr int b2 = M == 3 ? 5 : 4;
            double e2[4];
            auto [q0, q1] = fastExpDoublePair(a[b2] * x[0], a[b2] * x[1]);
            auto [q2, q3] = fastExpDoublePair(a[b2] * x[2], a[b2] * x[3]);
            e2[0] = q0, e2[1] = q1, e2[2] = q2, e2[3] = q3;
            for (int l = 0; l < 4; ++l) {
                if constexpr (M == 3) {
                    dyda[l][1] = 1.0;
                    dyda[l][2] = e1[l];
                    dyda[l][3] = a[2] * x[l] * e1[l];
                    dyda[l][4] = e2[l];
                    dyda[l][5] = a[4] * x[l] * e2[l];
                    ymod[l] = a[1] + a[2] * e1[l] + a[4] * e2[l];
                } else {
                    dyda[l][1] = e1[l];
                    dyda[l][2] = a[1] * x[l] * e1[l];
                    dyda[l][3] = e2[l];
                    dyda[l][4] = a[3] * x[l] * e2[l];
                    ymod[l] = a[1] * e1[l] + a[3] * e2[l];
                }
            }
        }
    }
}

// mrqcof for a built-in model: four points per step with sums per lane, the
// remainder one by one through the model function.
template <int M, class T>
void mrqcofBuiltin(const T x[], const T y[], std::int64_t n, const double a[], const int lista[],
                   int mfit, double** alpha, double beta[], double* chisq, CurveModelFn fn)
{
    constexpr int P = kMaxBuiltinParams + 1;
    // Point l of each block goes to lane l, and the lanes are added together after the loop. The
    // order of additions affects the rounding, so another number of lanes can change the last
    // digits of a fit.
    double laneAlpha[4][P][P] = {};
    double laneBeta[4][P] = {};
    double laneChisq[4] = {};
    const T* xs = x + 1;
    const T* ys = y + 1;
    std::int64_t i = 0;
    // For n = 10 the blocks start at 0 and 4; points 8 and 9 are left for the loop at the end.
    for (; i + 4 <= n; i += 4) {
        double ymod[4];
        double dyda[4][P];
        if constexpr (std::is_same_v<T, double>) {
            builtinQuad<M>(a, xs + i, ymod, dyda);
        } else {
            // Single-precision samples are widened; the model runs in double.
            const double xd[4] = {double(xs[i]), double(xs[i + 1]), double(xs[i + 2]), double(xs[i + 3])};
            builtinQuad<M>(a, xd, ymod, dyda);
        }
        for (int l = 0; l < 4; ++l) {
            const double dy = double(ys[i + l]) - ymod[l];
            for (int j = 1; j <= mfit; ++j) {
                const double wt = dyda[l][lista[j]];
                for (int k = 1; k <= j; ++k)
                    laneAlpha[l][j][k] += wt * dyda[l][lista[k]];
                laneBeta[l][j] += dy * wt;
            }
            laneChisq[l] += dy * dy;
        }
    }
    // Adds to what is already there, so alpha, beta and chi-square have to be cleared beforehand,
    // as mrqcofT does.
    for (int l = 0; l < 4; ++l) {
        for (int j = 1; j <= mfit; ++j) {
            for (int k = 1; k <= j; ++k)
                alpha[j][k] += laneAlpha[l][j][k];
            beta[j] += laneBeta[l][j];
        }
        *chisq += laneChisq[l];
    }
    double dyda[P];
    for (; i < n; ++i) {
        // Shifting both pointers by one lets the 0-based model function put the derivative of
        // parameter j into dyda[j].
        const double ymod = fn(a + 1, dyda + 1, nullptr, double(xs[i]));
        addPoint(dyda, double(ys[i]) - ymod, lista, mfit, alpha, beta, chisq);
    }
}

// The residual of a model function: in single precision for single-precision samples.
inline double residual(double y, double ymod) { return y - ymod; }
// The model value is rounded to float before the subtraction, so differences below float
// resolution vanish: y = 1 against 1.000000001 gives 0. Models 1 to 5 do not come through here in
// their own loop, which subtracts in double.
inline double residual(float y, double ymod) { return double(y - float(ymod)); }

template <class T>
kvStatus mrqcofT(const T x[], const T y[], std::int64_t n, const double a[], int ma, const int lista[], int mfit,
                 double** alpha, double beta[], double* chisq, int model, CurveModelFn fn, void* user)
{
    for (int j = 1; j <= mfit; ++j) {
        for (int k = 1; k <= j; ++k)
            alpha[j][k] = 0.0;
        beta[j] = 0.0;
    }
    *chisq = 0.0;
    // A model number from 1 to 5 with its own parameter count takes precedence over fn. In other
    // cases fn is called with user, and without an fn the sums stay 0.
    const bool builtin = model >= 1 && model <= 5 && ma == curveModel(model).count;
    if (builtin) {
        const CurveModelFn own = curveModel(model).fn;
        switch (model) {
        case 1: mrqcofBuiltin<1>(x, y, n, a, lista, mfit, alpha, beta, chisq, own); break;
        case 2: mrqcofBuiltin<2>(x, y, n, a, lista, mfit, alpha, beta, chisq, own); break;
        case 3: mrqcofBuiltin<3>(x, y, n, a, lista, mfit, alpha, beta, chisq, own); break;
        case 4: mrqcofBuiltin<4>(x, y, n, a, lista, mfit, alpha, beta, chisq, own); break;
        default: mrqcofBuiltin<5>(x, y, n, a, lista, mfit, alpha, beta, chisq, own); break;
        }
    } else if (fn) {
        // Small parameter counts take their derivatives from the stack.
        double stackDyda[16];
        std::unique_ptr<double[]> heapDyda;
        double* dyda = stackDyda;
        // Element 0 is unused, so up to 15 parameters fit on the stack.
        if (ma + 1 > 16) {
            heapDyda.reset(new (std::nothrow) double[std::size_t(ma + 1)]);
            if (!heapDyda) {
                *chisq = INFINITY;  // no step can be accepted
                return 0;
            }
            dyda = heapDyda.get();
        }
        for (std::int64_t i = 1; i <= n; ++i) {
            const double ymod = fn(a + 1, dyda + 1, user, double(x[i]));
            addPoint(dyda, residual(y[i], ymod), lista, mfit, alpha, beta, chisq);
        }
    }
    // Only the lower triangle was summed, but the elimination reads the full matrix.
    for (int j = 2; j <= mfit; ++j)
        for (int k = 1; k < j; ++k)
            alpha[k][j] = alpha[j][k];
    return 0;
}

} // namespace

kvStatus mrqcof(const double x[], const double y[], std::int64_t n, const double a[], int ma, const int lista[],
                int mfit, double** alpha, double beta[], double* chisq, int model, CurveModelFn fn, void* user)
{
    return mrqcofT(x, y, n, a, ma, lista, mfit, alpha, beta, chisq, model, fn, user);
}

// Only the samples are single precision; parameters, derivatives and sums stay double.
kvStatus mrqcofFloat(const float x[], const float y[], std::int64_t n, const double a[], int ma, const int lista[],
                     int mfit, double** alpha, double beta[], double* chisq, int model, CurveModelFn fn, void* user)
{
    return mrqcofT(x, y, n, a, ma, lista, mfit, alpha, beta, chisq, model, fn, user);
}

// ---- one Levenberg-Marquardt step ----

namespace {

// Spreads the covariance of the fitted parameters over the full ma x ma layout in
// the order of the parameter numbers; the rows of parameters not fitted are 0.
void covsrt(double** covar, int ma, const int lista[], int mfit)
{
    // The zeros cover parameters that are not fitted. Each off-diagonal term then moves below the
    // diagonal, to the row of the larger parameter number: with ma = 3 and lista = {3, 1},
    // covar[1][2] goes to covar[3][1].
    for (int j = 1; j < ma; ++j)
        for (int i = j + 1; i <= ma; ++i)
            covar[i][j] = 0.0;
    for (int i = 1; i < mfit; ++i) {
        for (int j = i + 1; j <= mfit; ++j) {
            if (lista[j] > lista[i])
                covar[lista[j]][lista[i]] = covar[i][j];
            else
                covar[lista[i]][lista[j]] = covar[i][j];
        }
    }
    // The diagonal passes through row 1, because moving its elements directly could overwrite one
    // not yet read. In the example above, the first element ends at covar[3][3] and the second at
    // covar[1][1]. The final loop mirrors the lower triangle and so clears the temporary values
    // from row 1.
    const double swap = covar[1][1];
    for (int j = 1; j <= ma; ++j) {
        covar[1][j] = covar[j][j];
        covar[j][j] = 0.0;
    }
    covar[lista[1]][lista[1]] = swap;
    for (int j = 2; j <= mfit; ++j)
        covar[lista[j]][lista[j]] = covar[1][j];
    for (int j = 2; j <= ma; ++j)
        for (int i = 1; i < j; ++i)
            covar[i][j] = covar[j][i];
}

} // namespace

namespace {
// The caller passes a negative *lambda first, repeats the call with the value left there, and
// finally sets it to 0. In between it has to keep a, lista, alpha, beta and *ochisq unchanged,
// since they hold the best state found so far.
template <class T>
kvStatus mrqminT(const T x[], const T y[], std::int64_t n, double a[], int ma, int lista[], int mfit,
                 double** covar, double** alpha, double* chisq, int model, CurveModelFn fn, double* lambda,
                 double da[], double atry[], double beta[], double** oneda, double* ochisq, void* user)
{
    if (*lambda < 0.0) {
        if (mfit < 1 || mfit > ma)
            return kStatusError;
        // Every parameter once: the fitted ones as listed, then the others.
        int kk = mfit + 1;
        // Completes lista to a permutation of 1 .. ma: with ma = 4, the list 4, 2 becomes 4, 2, 1,
        // 3. A parameter listed twice is an error.
        for (int j = 1; j <= ma; ++j) {
            int ihit = 0;
            for (int k = 1; k <= mfit; ++k)
                if (lista[k] == j)
                    ++ihit;
            if (ihit == 0) {
                // A listed number outside 1 .. ma leaves more missing parameters than free places:
                // with ma = 4, the list 9, 2 misses 1, 3 and 4 but has room for two.
                if (kk > ma)
                    return kStatusError;
                lista[kk++] = j;
            } else if (ihit > 1) {
                return kStatusError;
            }
        }
        if (kk != ma + 1)
            return kStatusError;
        *lambda = 0.001;
        mrqcofT(x, y, n, a, ma, lista, mfit, alpha, beta, chisq, model, fn, user);
        *ochisq = *chisq;
    }
    // Works on copies, because the elimination destroys its input and alpha and beta are needed
    // again if the step is refused. Damping scales the diagonal: 4 becomes 4.004 at lambda =
    // 0.001. A large lambda gives short steps along the gradient, a small one nearly the full
    // Gauss-Newton step.
    for (int j = 1; j <= mfit; ++j) {
        for (int k = 1; k <= mfit; ++k)
            covar[j][k] = alpha[j][k];
        covar[j][j] = alpha[j][j] * (1.0 + *lambda);
        oneda[j][1] = beta[j];
    }
    const kvStatus status = mfit == 3 ? gaussj3(covar, oneda) : gaussj(covar, mfit, oneda);
    if (status != 0)
        return status;
    for (int j = 1; j <= mfit; ++j)
        da[j] = oneda[j][1];
    // Without damping the elimination has left the inverse of alpha in covar, so only the
    // reordering remains. The parameters and chi-square are not changed by this call.
    if (*lambda == 0.0) {
        covsrt(covar, ma, lista, mfit);
        return 0;
    }
    // Copies the whole set first, so that parameters not being fitted keep their values in the
    // trial.
    for (int j = 1; j <= ma; ++j)
        atry[j] = a[j];
    for (int j = 1; j <= mfit; ++j)
        atry[lista[j]] = a[lista[j]] + da[j];
    // covar and da are free again at this point and take the sums of the trial, which leaves alpha
    // and beta intact in case it is refused.
    mrqcofT(x, y, n, atry, ma, lista, mfit, covar, da, chisq, model, fn, user);
    // Only a strictly smaller chi-square is accepted; an equal or NaN one is refused. An accepted
    // trial hands over its sums, so the next call need not evaluate them again. A refused one
    // restores *chisq to the best value and raises the damping tenfold, which shortens the next
    // step.
    if (*chisq < *ochisq) {
        *lambda *= 0.1;
        *ochisq = *chisq;
        for (int j = 1; j <= mfit; ++j) {
            for (int k = 1; k <= mfit; ++k)
                alpha[j][k] = covar[j][k];
            beta[j] = da[j];
            a[lista[j]] = atry[lista[j]];
        }
    } else {
        *lambda *= 10.0;
        *chisq = *ochisq;
    }
    return 0;
}
} // namespace

kvStatus mrqmin(const double x[], const double y[], std::int64_t n, double a[], int ma, int lista[], int mfit,
                double** covar, double** alpha, double* chisq, int model, CurveModelFn fn, double* lambda,
                double da[], double atry[], double beta[], double** oneda, double* ochisq, void* user)
{
    return mrqminT(x, y, n, a, ma, lista, mfit, covar, alpha, chisq, model, fn, lambda, da, atry, beta, oneda, ochisq,
                   user);
}

kvStatus mrqminFloat(const float x[], const float y[], std::int64_t n, double a[], int ma, int lista[], int mfit,
                     double** covar, double** alpha, double* chisq, int model, CurveModelFn fn, double* lambda,
                     double da[], double atry[], double beta[], double** oneda, double* ochisq, void* user)
{
    return mrqminT(x, y, n, a, ma, lista, mfit, covar, alpha, chisq, model, fn, lambda, da, atry, beta, oneda, ochisq,
                   user);
}

// ---- fitCurve ----

namespace {

// The two-Gaussian model has the most parameters. The assertion in the loop below ties the size of
// the work arrays to this number plus the unused element 0.
constexpr int kMaxFitParams = 6;

template <class T>
bool aligned16(const T* p)
{
    // An address divisible by 16 has its four lowest bits clear.
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}

// The Levenberg-Marquardt loop of fitCurve and fitCurveFloat; x and y are 0-based and aligned.
template <class T>
kvStatus fitCurveMarquardt(const T* x, const T* y, std::int64_t n, double* params, int model, CurveModel m,
                           double* rmsOut)
{
    static_assert(MarquardtWork::S == kMaxFitParams + 1);
    const int ma = m.count;
    MarquardtWork w(params, ma);

    // The step functions take the samples 1-based.
    const T* x1 = x - 1;
    const T* y1 = y - 1;
    auto giveBack = [&] { w.giveBack(params, ma); };

    // The negative lambda makes the first call initialise; the negative prev says that there is no
    // chi-square to compare with yet.
    double lambda = -1.0, chisq = 0.0, ochisq = 0.0, prev = -1.0;
    for (;;) {
        // The call changes lambda, so the value from before it is kept to recognise the closing
        // call.
        const double lambdaIn = lambda;
        const kvStatus status = mrqminT(x1, y1, n, w.a, ma, w.lista, ma, w.covar, w.alpha, &chisq, model, m.fn,
                                        &lambda, w.da, w.atry, w.beta, w.oneda, &ochisq, nullptr);
        if (lambdaIn == 0.0) {
            // The closing call, which only computes the covariance matrix.
            giveBack();
            // The closing call leaves chisq at the value of the accepted parameters, so the root
            // mean square residual follows from it directly. It is not written if the last
            // elimination fails.
            if (status == 0 && rmsOut)
                *rmsOut = std::sqrt(chisq / double(n));
            return status;
        }
        if (status != 0) {
            giveBack();
            params[2] = 0.0;
            return status;
        }
        // An improvement below 0.1, or below a thousandth of the previous value, ends the fit:
        // 1000 to 999.5 stops, 1000 to 990 goes on. The 0.1 is absolute, in squared units of y.
        // Setting lambda to 0 makes the next call the closing one.
        if (prev > 0.0 && chisq < prev) {
            if (prev - chisq < 0.1 || prev - chisq < 0.001 * prev)
                lambda = 0.0;
            else
                prev = chisq;
        } else {
            // Reached after the first call and after refused steps, which leave chisq equal to
            // prev. Lambda grows tenfold per refusal, so from 0.001 some 34 refusals in a row end
            // the fit with an error.
            if (lambda > 1e30) {
                giveBack();
                params[2] = 0.0;
                return kStatusError;
            }
            prev = chisq;
        }
    }
}

// The vector loop of the built-in models reads x and y 16-byte aligned:
// unaligned samples are copied for the length of the fit.
template <class T>
kvStatus fitCurveAligned(const T* x, const T* y, std::int64_t n, double* params, int model, CurveModel m,
                         double* rmsOut)
{
    // Declared at function scope because x and y may point into these copies for the whole fit.
    heapT<T> xCopy, yCopy;
    if (!aligned16(x)) {
        if (xCopy.allocate(n, false) != 0)
            return kStatusError;
        std::copy(x, x + n, xCopy.data());
        x = xCopy.data();
    }
    if (!aligned16(y)) {
        if (yCopy.allocate(n, false) != 0)
            return kStatusError;
        std::copy(y, y + n, yCopy.data());
        y = yCopy.data();
    }
    return fitCurveMarquardt(x, y, n, params, model, m, rmsOut);
}

} // namespace

kvStatus fitCurve(const double* x, const double* y, std::int64_t n, double* params, int model, int guess,
                  double* rmsOut, const double* opt1, const double* opt2, const double* opt3, const double* weights)
{
    const CurveModel m = curveModel(model);
    // The presence of one of these arrays selects the ALGLIB route and also the error code for bad
    // arguments.
    const bool lsfit = opt1 || opt2 || opt3 || weights;
    if (!m.fn || n < 1 || !x || !y || !params)
        return lsfit ? kStatusFitLibraryError : kStatusError;
    // Without a guess, params has to hold usable start values on entry; with one, its contents are
    // overwritten.
    if (guess) {
        const vecT<double> xv(const_cast<double*>(x), n);
        const vecT<double> yv(const_cast<double*>(y), n);
        guessExponentialStart(model, xv, yv, params);
    }
    // The limit is 100 iterations. The weights may be null here, which makes the fit unweighted.
    if (lsfit)
        return fitCurveLsfit(x, y, weights, n, params, m.fn, m.count, nullptr, nullptr, nullptr, nullptr, 100,
                             rmsOut, nullptr);

    return fitCurveAligned(x, y, n, params, model, m, rmsOut);
}

kvStatus fitCurveFloat(const float* x, const float* y, std::int64_t n, double* params, int model, int guess,
                       double* rmsOut, const double* opt1, const double* opt2, const double* opt3,
                       const double* weights)
{
    const CurveModel m = curveModel(model);
    if (!m.fn || n < 1 || !x || !y || !params)
        return kStatusError;
    // The guess is written before the optional arrays are checked, so params can change even when
    // the answer is kStatusNotSupported.
    if (guess) {
        const vecT<float> xv(const_cast<float*>(x), n);
        const vecT<float> yv(const_cast<float*>(y), n);
        guessStartFloat(model, xv, yv, params);
    }
    // Weighted and bounded fits have no single-precision path.
    if (opt1 || opt2 || opt3 || weights)
        return kStatusNotSupported;
    return fitCurveAligned(x, y, n, params, model, m, rmsOut);
}

// ---- the ALGLIB path ----

namespace {

// ALGLIB passes a single pointer through to its callbacks, so the model function and its user data
// travel together in this struct.
struct ModelContext {
    CurveModelFn fn;
    void* user;
};

// The null gradient asks the model for its value alone. Each sample is a point with one
// coordinate, hence x[0].
void lsfitValueAdapter(const alglib::real_1d_array& c, const alglib::real_1d_array& x, double& func, void* ptr)
{
    const auto* context = static_cast<const ModelContext*>(ptr);
    func = context->fn(c.getcontent(), nullptr, context->user, x[0]);
}

// The model writes its derivatives straight into ALGLIB's array. Both sides count from 0, so no
// pointer shift is needed as in the step routines.
void lsfitGradientAdapter(const alglib::real_1d_array& c, const alglib::real_1d_array& x, double& func,
                          alglib::real_1d_array& grad, void* ptr)
{
    const auto* context = static_cast<const ModelContext*>(ptr);
    func = context->fn(c.getcontent(), grad.getcontent(), context->user, x[0]);
}

} // namespace

// Runs the ALGLIB fit on prepared arrays. c works as a copy of the parameters, and params is
// written only after the fit has converged, so it keeps the start values on failure.
kvStatus lsfitWithGradient(const alglib::real_2d_array& x, const alglib::real_1d_array& y,
                           const alglib::real_1d_array* weights, std::int64_t, double* params, CurveModelFn fn,
                           int k, void* user, const double* lower, const double* upper, const double* scale,
                           int maxIterations, double* rmsOut, double* wrmsOut)
{
    try {
        if (!fn || !params || k < 1)
            return kStatusFitLibraryError;
        alglib::real_1d_array c;
        c.setcontent(k, params);
        alglib::lsfitstate state;
        if (weights)
            alglib::lsfitcreatewfg(x, y, *weights, c, true, state);
        else
            alglib::lsfitcreatefg(x, y, c, true, state);
        // The fit ends when the step becomes smaller than 1e-5 or the iteration limit is reached.
        alglib::lsfitsetcond(state, 1e-5, maxIterations);
        // Bounds take effect only when both arrays are given.
        if (lower && upper) {
            alglib::real_1d_array bl, bu;
            bl.setcontent(k, lower);
            bu.setcontent(k, upper);
            alglib::lsfitsetbc(state, bl, bu);
        }
        if (scale) {
            alglib::real_1d_array s;
            s.setcontent(k, scale);
            alglib::lsfitsetscale(state, s);
        }
        // Lives on the stack, which is enough because lsfitfit makes its callbacks before it
        // returns.
        ModelContext context{fn, user};
        alglib::lsfitfit(state, lsfitValueAdapter, lsfitGradientAdapter, nullptr, &context);
        alglib::ae_int_t info = 0;
        alglib::lsfitreport report;
        alglib::lsfitresults(state, info, c, report);
        // Code 2 means that the step tolerance was met. Other endings, including the iteration
        // limit, count as failure.
        if (info != 2)
            return kStatusError;
        for (int i = 0; i < k; ++i)
            params[i] = c[i];
        if (rmsOut)
            *rmsOut = report.rmserror;
        if (wrmsOut)
            *wrmsOut = report.wrmserror;
        return 0;
    } catch (...) {
        // ALGLIB raises ap_error on bad sizes and non-finite values; an allocation
        // may raise bad_alloc.
        return kStatusFitLibraryError;
    }
}

// Packs plain arrays into ALGLIB's types, with the abscissae as a matrix of n rows and one column.
// The function, parameters and count are checked by lsfitWithGradient.
kvStatus fitCurveLsfit(const double* x, const double* y, const double* weights, std::int64_t n, double* params,
                       CurveModelFn fn, int k, void* user, const double* lower, const double* upper,
                       const double* scale, int maxIterations, double* rmsOut, double* wrmsOut)
{
    try {
        if (n < 1 || !x || !y)
            return kStatusFitLibraryError;
        alglib::real_2d_array xa;
        xa.setlength(n, 1);
        for (std::int64_t i = 0; i < n; ++i)
            xa[i][0] = x[i];
        alglib::real_1d_array ya;
        ya.setcontent(n, y);
        alglib::real_1d_array wa;
        if (weights)
            wa.setcontent(n, weights);
        return lsfitWithGradient(xa, ya, weights ? &wa : nullptr, n, params, fn, k, user, lower, upper, scale,
                                 maxIterations, rmsOut, wrmsOut);
    } catch (...) {
        // Covers the array set-up above, which runs before lsfitWithGradient enters its own try
        // block.
        return kStatusFitLibraryError;
    }
}
