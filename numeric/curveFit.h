#pragma once
// The curve-fitting core: every fit of x/y samples in the program goes through here.
//
// - fitCurve fits one of seven built-in models, with the own Levenberg-Marquardt
//   loop below (the usual path) or, when limits, scales or weights are passed,
//   through ALGLIB's nonlinear least-squares fitter.
// - guessExponentialStart gives start values for the seven models from the data.
// - lsfitWithGradient fits any model function with an analytic gradient through
//   ALGLIB (optional weights, bounds and scales).
// - mrqmin, mrqcof, gaussj and gaussj3 are the Levenberg-Marquardt building
//   blocks (Numerical Recipes, first edition) that the program's other own
//   least-squares fits share.
//
// Everything is reentrant: the state of a fit lives in the caller's arrays and in
// locals, so fits run from parallel jobs. Nothing throws; ALGLIB's exceptions are
// caught and become status 276.
#include <cstdint>

#include "platform/status.h"

template <class T>
class vecT;
namespace alglib {
class real_1d_array;
class real_2d_array;
}

// The fitting library raised an error (bad sizes, non-finite values).
inline constexpr kvStatus kStatusFitLibraryError = 276;

// A model function: returns f(x) for the parameters p (0-based); when g is not
// null it also stores df/dp_i in g[i]. user is passed through unchanged.
using CurveModelFn = double (*)(const double* p, double* g, void* user, double x);

// The built-in models (model numbers 1-7); e1 = exp(b1 x), e2 = exp(b2 x).
// Models 1-4 use the fast exponential: exactly 0 for an argument at or below
// -708.3964185322641, +infinity at or above 709.782712893384. The Gaussian
// models use the standard exp; a term whose |sigma| is below 1e-16 is 0 with
// zero derivatives.
double modelExp(const double* p, double* g, void* user, double x);           // 1: a exp(b x)           a, b
double modelExpOffset(const double* p, double* g, void* user, double x);     // 2: c + a exp(b x)       c, a, b
double modelTwoExpOffset(const double* p, double* g, void* user, double x);  // 3: c + a1 e1 + a2 e2    c, a1, b1, a2, b2
double modelTwoExp(const double* p, double* g, void* user, double x);        // 4: a1 e1 + a2 e2        a1, b1, a2, b2
double modelQuadratic(const double* p, double* g, void* user, double x);     // 5: c0 + c1 x + c2 x^2   c0, c1, c2
double modelGauss(const double* p, double* g, void* user, double x);         // 6: A exp(-((x-mu)/sigma)^2/2)  A, sigma, mu
double modelTwoGauss(const double* p, double* g, void* user, double x);      // 7: two model-6 terms    A1, s1, mu1, A2, s2, mu2

// The function and parameter count of a model number; {nullptr, 0} outside 1-7.
struct CurveModel {
    CurveModelFn fn;
    int count;
};
CurveModel curveModel(int model);

// Fits model (1-7) to the n samples x, y.
// params: start values in (overwritten first by guessExponentialStart when guess
// is non-zero), the fit out; it must have room for at least three values, since a
// failed Levenberg-Marquardt fit sets params[2] to 0.
// rmsOut (optional): sqrt(sum of squared residuals / n) of the returned fit.
// opt1, opt2, opt3 (one double per parameter) and weights (one per sample) are
// optional; when any of them is given the fit runs through ALGLIB
// (fitCurveLsfit, 100 iterations, unbounded and unscaled), else through the
// Levenberg-Marquardt loop.
// Returns 0, 256 when the fit failed, 276 when the fitting library raised an error.
kvStatus fitCurve(const double* x, const double* y, std::int64_t n, double* params, int model, int guess,
                  double* rmsOut = nullptr, const double* opt1 = nullptr, const double* opt2 = nullptr,
                  const double* opt3 = nullptr, const double* weights = nullptr);

// Start values of model (1-7) from x and y (equal counts, at least 1) into params;
// does nothing for another model number.
void guessExponentialStart(int model, const vecT<double>& x, const vecT<double>& y, double* params);

// The single-precision twin of fitCurve for samples held as floats: the same
// models, parameter order, start values and stopping rule, always through the
// Levenberg-Marquardt loop (the models in double precision, the samples
// widened). opt1, opt2, opt3 and weights have no single-precision path: when
// any is given the answer is 270 (after the guess, when one was asked).
// Returns 0, 256 when the fit failed (params[2] is then 0), 270.
kvStatus fitCurveFloat(const float* x, const float* y, std::int64_t n, double* params, int model, int guess,
                       double* rmsOut = nullptr, const double* opt1 = nullptr, const double* opt2 = nullptr,
                       const double* opt3 = nullptr, const double* weights = nullptr);
// The start values of guessExponentialStart from float samples (a parabola
// whose ends share their x takes the span -1e-5 on both sides); answers the x
// of the highest sample for models 6 and 7 (0 for the others).
double guessStartFloat(int model, const vecT<float>& x, const vecT<float>& y, double* params);

// Copies the samples into ALGLIB arrays (x as an n x 1 matrix) and calls
// lsfitWithGradient with the other arguments; returns its status.
kvStatus fitCurveLsfit(const double* x, const double* y, const double* weights, std::int64_t n, double* params,
                       CurveModelFn fn, int k, void* user, const double* lower, const double* upper,
                       const double* scale, int maxIterations, double* rmsOut, double* wrmsOut);

// Fits the model function fn of k parameters with ALGLIB's lsfit (function and
// gradient; step tolerance 1e-5 and maxIterations). x: n x 1 matrix; y and
// weights (optional): n entries. lower and upper bound the parameters when both
// are given; scale (optional) sets their scales. On success (the step fell below
// the tolerance) params receive the fit, rmsOut and wrmsOut (optional) the
// report's rms and weighted rms errors, and 0 is returned. Otherwise params are
// untouched: 256 when the fit did not converge (also on reaching maxIterations),
// 276 when the library raised an error.
kvStatus lsfitWithGradient(const alglib::real_2d_array& x, const alglib::real_1d_array& y,
                           const alglib::real_1d_array* weights, std::int64_t n, double* params, CurveModelFn fn,
                           int k, void* user, const double* lower, const double* upper, const double* scale,
                           int maxIterations, double* rmsOut, double* wrmsOut);

// ---- Levenberg-Marquardt building blocks ----
// Arrays are 1-based as in Numerical Recipes: x[1..n], y[1..n], a[1..ma],
// lista[1..ma] (the fitted parameter numbers first, mfit of them), da, atry and
// beta [1..ma]; matrices are arrays of row pointers indexed [1..ma][1..ma] and
// oneda [1..ma][1]. The caller owns all of them; nothing is kept between calls.

// One Levenberg-Marquardt step. *lambda < 0 starts a fit (lambda becomes 0.001,
// chi-square at a into *ochisq), then a step is tried; an accepted step (lower
// chi-square) updates a, alpha and beta and divides lambda by 10, a rejected one
// multiplies it by 10 and leaves *chisq = *ochisq. *lambda == 0 ends the fit:
// covar receives the covariance matrix. model 1-5 selects a built-in model
// evaluated inline; any other value evaluates fn (with user).
// Returns 0, or 256 for a bad parameter list or a singular system.
kvStatus mrqmin(const double x[], const double y[], std::int64_t n, double a[], int ma, int lista[], int mfit,
                double** covar, double** alpha, double* chisq, int model, CurveModelFn fn, double* lambda,
                double da[], double atry[], double beta[], double** oneda, double* ochisq, void* user = nullptr);

// The arrays of one fit through mrqmin, for up to six parameters, 1-based as
// mrqmin takes them; a holds the starting parameters.
struct MarquardtWork {
    static constexpr int S = 7;
    double covarStore[S][S] = {}, alphaStore[S][S] = {}, onedaStore[S][2] = {};
    double* covar[S];
    double* alpha[S];
    double* oneda[S];
    double a[S] = {}, atry[S] = {}, da[S] = {}, beta[S] = {};
    int lista[S] = {0, 1, 2, 3, 4, 5, 6};

    MarquardtWork(const double* params, int count)
    {
        for (int i = 0; i < S; ++i) {
            covar[i] = covarStore[i];
            alpha[i] = alphaStore[i];
            oneda[i] = onedaStore[i];
        }
        for (int i = 0; i < count && i < S - 1; ++i)
            a[i + 1] = params[i];
    }
    MarquardtWork(const MarquardtWork&) = delete;
    MarquardtWork& operator=(const MarquardtWork&) = delete;
    // Copies the parameters back, 0-based.
    void giveBack(double* params, int count) const
    {
        for (int i = 0; i < count && i < S - 1; ++i)
            params[i] = a[i + 1];
    }
};

// The curvature matrix alpha[1..mfit][1..mfit], the gradient beta[1..mfit] and
// the chi-square (unit weights) at the parameters a. Always returns 0.
kvStatus mrqcof(const double x[], const double y[], std::int64_t n, const double a[], int ma, const int lista[],
                int mfit, double** alpha, double beta[], double* chisq, int model, CurveModelFn fn, void* user);
// mrqmin and mrqcof on single-precision samples: sums in double, the residual
// of a model function formed in single precision.
kvStatus mrqminFloat(const float x[], const float y[], std::int64_t n, double a[], int ma, int lista[], int mfit,
                     double** covar, double** alpha, double* chisq, int model, CurveModelFn fn, double* lambda,
                     double da[], double atry[], double beta[], double** oneda, double* ochisq, void* user = nullptr);
kvStatus mrqcofFloat(const float x[], const float y[], std::int64_t n, const double a[], int ma, const int lista[],
                     int mfit, double** alpha, double beta[], double* chisq, int model, CurveModelFn fn, void* user);

// Solves a X = b in place for the one right-hand-side column b[1..n][1] and
// replaces a[1..n][1..n] by its inverse (Gauss-Jordan with full pivoting).
// Returns 0, or 256 for a singular matrix (also when no finite pivot is left).
kvStatus gaussj(double** a, int n, double** b);
// The same for three unknowns, with the same results.
kvStatus gaussj3(double** a, double** b);
