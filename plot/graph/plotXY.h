/*
 * Keeps a copy of every data series, with x values, errors and fit records in lists beside it that
 * are looked up by series number. A recalc refits each series: points of the fit range are
 * collected, start values guessed, and the result stored in the record. Drawing first brings
 * pending fits up to date, then builds each series as a list of items, in parallel when there are
 * several, and paints the finished items on the calling thread. The jobs read the lists without a
 * lock, so nothing may change a plot while it draws. Exports, statistics and the mouse read-out
 * use the same lists.
 */
#pragma once
// PlotXY<T, U>: the plot of any number of data series of values of type T against
// optional x values of type U (or against the point index). It holds the series,
// sets the data limits of its axes, fits each series, builds the drawing of each
// series in parallel and paints it, answers the mouse read-out and the region and
// quadrant statistics of scatter plots.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "bridges/Rscript.h"
#include "containers/vecT.h"
#include "bridges/igor.h"
#include "foundation/LinePlot.h"
#include "foundation/drawing.h"
#include "foundation/stringf.h"
#include "platform/dispatch.h"
#include "plot/graph/graph.h"
#include "plot/graph/plotDrawing.h"
#include "plot/graph/plotFit.h"

namespace graph {

// The number of coefficients of each fit type, and the fitting core's model number.
inline int fitCoefficientCount(int type)
{
    // Indexed by fit type. An exponential needs amplitude and rate per component, plus one offset
    // for types 1 and 2; a Gaussian needs amplitude, width and mean. Types outside the table, such
    // as the dendrite shape's 2000, give 0.
    static const int n[7] = {0, 3, 5, 2, 4, 3, 6};
    return type >= 0 && type <= 6 ? n[type] : 0;
}
inline int fitModelNumber(int type)
{
    // The fitting core numbers its models in another order than the fit types: type 3, without
    // offset, is model 1, and type 1 is model 2.
    static const int m[7] = {0, 2, 3, 1, 4, 6, 7};
    return type >= 0 && type <= 6 ? m[type] : 0;
}
inline double gaussTerm(double a, double w, double m, double x)
{
    // A width of practically zero would divide by zero, so the term counts as 0 everywhere.
    if (std::fabs(w) < 1e-16)
        return 0;
    const double u = (x - m) / w;
    return a * std::exp(-0.5 * u * u);
}

// The lowest and highest of n > 0 integers. Integers have no NaN: the order of
// the scan does not matter, and vectors of lanes keep it at the speed of
// reading the values. Unsigned 16-bit values are compared as signed ones with
// the top bit flipped, which the baseline instruction set compares directly.
template <class E>
void integerRange(const E* d, std::int64_t n, E& lo, E& hi)
{
    using S = std::conditional_t<std::is_same_v<E, unsigned short>, short, E>;
    // Flipping the top bit keeps the order: 0 becomes -32768 and 65535 becomes 32767. For the
    // other types the mask is 0 and the XOR changes nothing.
    constexpr S flip = std::is_same_v<E, unsigned short> ? S(-32768) : S(0);
    // A 32-byte vector, so L is 32 lanes for bytes, 16 for 16-bit and 8 for 32-bit values.
    typedef S V __attribute__((vector_size(32)));
    constexpr std::int64_t L = std::int64_t(sizeof(V) / sizeof(S));
    // Every lane starts from a real element of the array. Lanes that never receive data, as in
    // arrays shorter than 2 * L, thus cannot add a value that is not there.
    const S first = S(d[n - 1] ^ E(flip));
    V lo0, hi0, lo1, hi1;
    for (std::int64_t j = 0; j < L; ++j)
        lo0[j] = hi0[j] = lo1[j] = hi1[j] = first;
    V f;
    for (std::int64_t j = 0; j < L; ++j)
        f[j] = flip;
    std::int64_t k = 0;
    // Two independent pairs of accumulators take 2 * L elements a turn. With 100 values of 16
    // bits, three turns cover 96 and the scalar loop below takes the last 4.
    for (; k + 2 * L <= n; k += 2 * L) {
        V x, y;
        // memcpy loads from any address, while reading through a vector pointer would demand
        // 32-byte alignment of the caller's data.
        std::memcpy(&x, d + k, sizeof x);
        std::memcpy(&y, d + k + L, sizeof y);
        x ^= f;
        y ^= f;
        lo0 = x < lo0 ? x : lo0;
        hi0 = x > hi0 ? x : hi0;
        lo1 = y < lo1 ? y : lo1;
        hi1 = y > hi1 ? y : hi1;
    }
    S smn = first, smx = first;
    for (; k < n; ++k) {
        const S v = S(d[k] ^ E(flip));
        smn = std::min(smn, v);
        smx = std::max(smx, v);
    }
    // The lanes hold partial results, so they are folded into the scalar minimum and maximum at
    // the end.
    for (std::int64_t j = 0; j < L; ++j) {
        smn = std::min({smn, S(lo0[j]), S(lo1[j])});
        smx = std::max({smx, S(hi0[j]), S(hi1[j])});
    }
    // The same XOR undoes the flip and gives the values back in the caller's type.
    lo = E(smn ^ flip);
    hi = E(smx ^ flip);
}

template <class T, class U>
class PlotXY : public Plot {
public:
    // The state of the mouse read-out.
    struct MouseHit {
        PlotXY* owner;
        double mouseX = 0, mouseY = 0;
        // A copy of the axis mapping taken by trackMouse. Search, dots and label all use this
        // copy, so they agree even if the axes change in between.
        double xStart = 0, xWidth = 1, xPosition = 0, xLength = 1;
        double yStart = 0, yWidth = 1, yPosition = 0, yLength = 1;
        bool hit = false;
        // The smallest distance so far, negative while there is none. In point mode it is a
        // squared distance in pixels, in width mode a distance along x in axis units, so the two
        // must not be compared.
        double best = -1;
        // In point mode the nearest data point, in width mode the nearest place where the curve
        // crosses the mouse level.
        double hitX = 0, hitY = 0;
        std::int64_t hitSeries = -1, hitPoint = -1;
        // The other end of the measured width; it has a meaning only in width mode.
        double secondX = 0;
        // x and y of the two data points on either side of the nearest crossing, in that order.
        double bracket[4] = {0, 0, 0, 0};
        bool widthMode = false;

        // xPixel and xValue are inverse to each other, and a zero width or length gives the start
        // instead of a division by zero. With start 10, width 20, position 100 and length 400, the
        // value 15 lies at pixel 200, and pixel 200 leads back to 15.
        double xPixel(double v) const { return xWidth == 0 ? xPosition : xPosition + (v - xStart) * xLength / xWidth; }
        double yPixel(double v) const { return yWidth == 0 ? yPosition : yPosition + (v - yStart) * yLength / yWidth; }
        double xValue(double p) const { return xLength == 0 ? xStart : xStart + (p - xPosition) * xWidth / xLength; }
        double yValue(double p) const { return yLength == 0 ? yStart : yStart + (p - yPosition) * yWidth / yLength; }
    };

    explicit PlotXY(Graph* g, Axis* y = nullptr, Axis* x = nullptr) : Plot(g, y, x) { mouseHit.owner = this; }
    ~PlotXY() override
    {
        yErrors.clear();
        xErrors.clear();
        xValues.clear();
        seriesValues.clear();
    }

    // ---- series ----

    void appendSeries(const heapT<T>* values, const heapT<U>* x = nullptr, bool updateRange = false,
                      const heapT<double>* yErrorArray = nullptr, const heapT<double>* xErrorArray = nullptr)
    {
        // An empty series is turned away before any list grows, so no x or error array is stored
        // without values.
        if (!values || values->count() == 0 || !values->data())
            return;
        // An x array goes to the next free place of its list. The numbers therefore match when
        // every series brings its own, and a single array serves all series through xIndexOf. The
        // error lists grow in the same way but have no such sharing.
        if (x && x->count() > 0)
            copyInto(xValues, *x);
        copyInto(seriesValues, *values);
        if (yErrorArray)
            copyInto(yErrors, *yErrorArray);
        if (xErrorArray)
            copyInto(xErrors, *xErrorArray);
        // The range is computed anew over all series, so the new one cannot leave limits behind
        // that no longer fit.
        if (updateRange)
            updateDataRange(true);
        // The record keeps the fits list as long as the series list; refitSeries does nothing for
        // a series without one.
        fits.addNew();
    }
    // The values given as doubles, each stored truncated toward zero in the value type.
    void appendSeries(const std::vector<double>& values, const heapT<U>* x = nullptr, bool updateRange = false,
                      const heapT<double>* yErrorArray = nullptr, const heapT<double>* xErrorArray = nullptr)
        requires(!std::is_same_v<T, double>)
    {
        heapT<T> v;
        // If memory runs out, the series is not added at all.
        if (v.allocate(std::int64_t(values.size()), false) != 0)
            return;
        for (std::size_t i = 0; i < values.size(); ++i)
            v.data()[i] = convert(values[i]);
        appendSeries(&v, x, updateRange, yErrorArray, xErrorArray);
    }

    std::int64_t seriesCount() const { return seriesValues.count(); }

    std::int64_t pointCount(std::int64_t series, std::int64_t xIndex) const
    {
        const heapT<T>* s = seriesValues.at(series);
        if (!s)
            return 0;
        // Without an x array the length of the values counts; otherwise the shorter of the two, so
        // 100 values with 80 x positions make 80 points and no loop reads past either array.
        const heapT<U>* x = xValues.at(xIndex);
        if (!x || !x->data())
            return s->count();
        return std::min(s->count(), x->count());
    }
    // Series beyond the end of the x list share its first array. When the list is empty, the index
    // 0 finds no array, and the callers fall back to the point index.
    std::int64_t xIndexOf(std::int64_t series) const { return series < xValues.count() ? series : 0; }

    // ---- Plot operations ----

    IntegerTypes integerTypes() const override { return {std::is_integral_v<U>, std::is_integral_v<T>}; }
    bool isEmpty() const override { return seriesValues.count() == 0; }

    void clear() override
    {
        seriesValues.clear();
        xValues.clear();
        fits.clear();
        xErrors.clear();
        yErrors.clear();
    }

    void updateDataRange(bool reset) override
    {
        // While this is set, the next range replaces the axis limits instead of widening them;
        // widen clears it. Without a reset the old limits can only grow.
        bool first = reset;
        auto widen = [&first](Axis* axis, double lo, double hi) {
            if (first) {
                axis->dataMin = lo;
                axis->dataMax = hi;
                first = false;
                return;
            }
            if (lo < axis->dataMin)
                axis->dataMin = lo;
            if (hi > axis->dataMax)
                axis->dataMax = hi;
        };
        // The limits start from 0, so they are defined even when no array yields a range.
        if (reset)
            xAxis->dataMin = xAxis->dataMax = 0;
        if (seriesValues.count() == 0 || xValues.count() > 0) {
            for (std::int64_t i = 0; i < xValues.count(); ++i) {
                double lo, hi;
                if (rangeOf(*xValues.at(i), lo, hi))
                    widen(xAxis, lo, hi);
            }
        } else {
            // Without x arrays the axis covers indices 0 to L, one step beyond the last point of
            // the longest series. The two ends are sorted because a negative index step turns them
            // round.
            std::int64_t L = 0;
            for (std::int64_t i = 0; i < seriesValues.count(); ++i)
                L = std::max(L, seriesValues.at(i)->count());
            const double a = xAxis->indexToValue(0), b = xAxis->indexToValue(double(L));
            widen(xAxis, std::min(a, b), std::max(a, b));
        }
        // The x axis has used up the flag, so it is set again for the y axis.
        first = reset;
        if (reset)
            yAxis->dataMin = yAxis->dataMax = 0;
        for (std::int64_t i = 0; i < seriesValues.count(); ++i) {
            double lo, hi;
            if (rangeOf(*seriesValues.at(i), lo, hi))
                widen(yAxis, lo, hi);
        }
    }

    void recalc() override
    {
        // Plot::draw recalculates while this flag is set, so clearing it here makes a direct call
        // count as well.
        recalcFlag = false;
        // Every series needs a record before its refit, also when the list was resized or emptied
        // elsewhere.
        fits.resize(seriesValues.count());
        for (std::int64_t i = 0; i < seriesValues.count(); ++i)
            refitSeries(i, xIndexOf(i));
    }

    void drawFitRange() override
    {
        kv::Canvas* c = kv::currentCGContext();
        if (fitType == 0 || !c)
            return;
        const double a = xAxis->valueToPixel(fitRange[0]), b = xAxis->valueToPixel(fitRange[1]);
        if (!std::isfinite(a) || !std::isfinite(b))
            return;
        kv::CanvasStateScope keep(*c);
        c->setFillColor(kv::Color::rgb(0.85, 0.85, 0.85));
        // On a reversed axis the end lies left of the start and b - a is negative; standardRect
        // turns such a rectangle into one with positive sides.
        c->fillRect(standardRect({a, yAxis->pixelPosition, b - a, yAxis->pixelLength}));
    }

    // ---- fits ----

    virtual std::int64_t evaluateFit(std::int64_t series, const std::vector<double>& xs, refsT<heapT<double>>& curves) const
    {
        // Answers 270 for a type without a formula here, 256 without a valid fit or without
        // memory, and 0 on success. Callers may use the curves only after 0.
        if (fitType <= 0 || fitType > 6)
            return 270;
        if (!hasFit(series))
            return 256;
        // Curve 0 is the total and the following ones are its components: two components for the
        // double types, one for the single exponentials, and none for a single Gaussian.
        const int want = (fitType == 2 || fitType == 4 || fitType == 6) ? 3 : (fitType == 5 ? 1 : 2);
        // Curves the caller still has are kept and reused; surplus ones are cut off and missing
        // ones added.
        curves.truncate(want);
        while (curves.count() < want)
            curves.addNew();
        const std::int64_t n = std::int64_t(xs.size());
        for (std::int64_t k = 0; k < want; ++k)
            if (curves.at(k)->allocate(n, false) != 0)
                return 256;
        const double* c = fits.at(series)->c;
        for (std::int64_t i = 0; i < n; ++i) {
            const double x = xs[std::size_t(i)];
            double t0 = 0, t1 = 0, t2 = 0;
            switch (fitType) {
            // The third coefficient is a rate, negative for a decay. Offset 1, amplitude 10 and
            // rate -0.5 give a component of about 3.68 and a total of about 4.68 at x = 2.
            case 1: t1 = c[1] * std::exp(c[2] * x); t0 = c[0] + t1; break;
            case 2:
                t1 = c[1] * std::exp(c[2] * x);
                t2 = c[3] * std::exp(c[4] * x);
                t0 = c[0] + t1 + t2;
                break;
            // Without an offset the total and its only component are the same curve, and both are
            // still filled.
            case 3: t1 = c[0] * std::exp(c[1] * x); t0 = t1; break;
            case 4:
                t1 = c[0] * std::exp(c[1] * x);
                t2 = c[2] * std::exp(c[3] * x);
                t0 = t1 + t2;
                break;
            // Gaussian coefficients come as amplitude, width, mean; fitResultText reads them in
            // the same order.
            case 5: t0 = gaussTerm(c[0], c[1], c[2], x); break;
            case 6:
                t1 = gaussTerm(c[0], c[1], c[2], x);
                t2 = gaussTerm(c[3], c[4], c[5], x);
                t0 = t1 + t2;
                break;
            default: break;
            }
            curves.at(0)->data()[i] = t0;
            if (want > 1)
                curves.at(1)->data()[i] = t1;
            if (want > 2)
                curves.at(2)->data()[i] = t2;
        }
        return 0;
    }

    // A hook before an exponential fit: start values and bound arrays of a subclass.
    virtual void prepareFit(const double* /*xs*/, const double* /*ys*/, std::int64_t /*n*/, double* /*initial*/,
                            std::vector<double>& /*lower*/, std::vector<double>& /*opt2*/,
                            std::vector<double>& /*opt3*/)
    {
    }
    // The initial width of Gaussian fits; none (NaN) in the template.
    virtual double seriesStatistic(std::int64_t /*series*/) const { return std::numeric_limits<double>::quiet_NaN(); }

    // Collects the points of the fit range. Fails without a fit type, with fewer than
    // 3 points or without a fit record for the series.
    bool collectFitData(std::int64_t series, std::int64_t xIndex, std::int64_t& nOut, std::vector<double>& xsOut,
                        std::vector<double>& ysOut, double* shiftOut)
    {
        const std::int64_t n = pointCount(series, xIndex);
        // A fit type and a fit record are needed, since the record is where the result goes. The 3
        // points counted here are those of the whole series, not of the range.
        if (fitType == 0 || n < 3 || !fits.at(series))
            return false;
        double from = fitRange[0], to = fitRange[1];
        const double start = xAxis->dispStart, end = xAxis->dispStart + xAxis->dispWidth;
        // A range never set, with both ends 0, or one wholly outside the view is replaced by the
        // visible range: with 0 to 10 in view, a range of 12 to 15 becomes 0 to 10, while 5 to 15
        // is cut to 5 to 10 below.
        if ((from == 0 && to == 0) || start > to || from > end) {
            from = start;
            to = end;
        } else {
            const double lo = std::min(start, end), hi = std::max(start, end);
            from = std::clamp(from, lo, hi);
            to = std::clamp(to, lo, hi);
        }
        // The call is virtual, and a subclass may pass the range on to other plots. It is read
        // back afterwards, so the points are chosen by what was really stored.
        setFitRange(from, to);
        from = fitRange[0];
        to = fitRange[1];
        xsOut.clear();
        ysOut.clear();
        const T* v = seriesValues.at(series)->data();
        const heapT<U>* xa = xValues.at(xIndex);
        if (xa && xa->data() && xa->count() > 0) {
            const U* x = xa->data();
            for (std::int64_t k = 0; k < n; ++k) {
                const double xv = double(x[k]);
                // x arrays need not be sorted, so every point is tested. Both ends of the range
                // belong to it, and NaN positions fail the test.
                if (xv >= from && xv <= to) {
                    xsOut.push_back(xv);
                    ysOut.push_back(double(v[k]));
                }
            }
        } else {
            std::int64_t a = xAxis->indexOrigin, b = xAxis->indexOrigin;
            // Without x positions a range of zero length selects the whole series.
            if (from == to) {
                a = 0;
                b = n;
            } else if (xAxis->step != 0) {
                std::int64_t ia = 0, ib = 0;
                // Solves the axis's index-to-value formula for the index. With step 0.5, divisor 1
                // and both origins 0, a range from 2 to 4 gives indices 4 and 8. If the result
                // does not fit an index, the index origin stays.
                if (toIndex((from - xAxis->valueOrigin) * double(xAxis->divisor) / xAxis->step, ia))
                    a = xAxis->indexOrigin + ia;
                if (toIndex((to - xAxis->valueOrigin) * double(xAxis->divisor) / xAxis->step, ib))
                    b = xAxis->indexOrigin + ib;
            }
            // Both ends are held within the array before anything is read. The upper one is
            // exclusive, so 4 and 8 take points 4 to 7.
            a = std::clamp<std::int64_t>(a, 0, n);
            b = std::clamp<std::int64_t>(b, 0, n);
            // A negative step gives the indices in falling order.
            if (a > b)
                std::swap(a, b);
            for (std::int64_t k = a; k < b; ++k) {
                xsOut.push_back(xAxis->indexToValue(double(k)));
                ysOut.push_back(double(v[k]));
            }
        }
        // Exponentials are fitted from x = 0: far from the origin exp(rate * x) would overflow or
        // vanish, and the amplitude with it. refitSeries takes the shift back out of the
        // amplitudes.
        if (shiftOut && !xsOut.empty()) {
            *shiftOut = xsOut[0];
            for (double& x : xsOut)
                x -= *shiftOut;
        }
        nOut = std::int64_t(xsOut.size());
        // True says that the points were collected, not that there are enough: the range may hold
        // few or none. Callers check the count themselves, refitSeries for 6 and the dendrite fit
        // for 3.
        return true;
    }

    void refitSeries(std::int64_t series, std::int64_t xIndex)
    {
        Fit* f = fits.at(series);
        if (!f)
            return;
        // The record is marked invalid before anything else, so every early return leaves the
        // series without a fit instead of with an outdated one.
        f->valid = false;
        const bool exponential = fitType >= 1 && fitType <= 4;
        double shift = 0;
        std::int64_t n = 0;
        std::vector<double> xs, ys;
        if (!collectFitData(series, xIndex, n, xs, ys, exponential ? &shift : nullptr) || n < 6)
            return;
        // The points keep their x positions as computed (0.5 steps stay 0.5 steps, far
        // positions stay far) and the values as read, in every instance.
        const int count = fitCoefficientCount(fitType);
        const int model = fitModelNumber(fitType);
        // Zeroed and larger than any model needs, because a hook may read coefficients that the
        // fit type does not use.
        double c[10] = {};
        std::vector<double> lower, opt2, opt3;
        // The guess has to come before the hook, which derives its bounds and scales from these
        // start values.
        fitting::guess(model, xs.data(), ys.data(), n, c);
        if (exponential) {
            prepareFit(xs.data(), ys.data(), n, c, lower, opt2, opt3);
        } else {
            const double s = seriesStatistic(series);
            // A subclass can supply the width of the peak; NaN keeps the guess. For the double
            // Gaussian the second peak starts three times as wide as the first, so the two do not
            // begin alike.
            if (std::isfinite(s)) {
                c[1] = s;
                if (fitType == 6)
                    c[4] = 3 * s;
            }
            lower.assign(std::size_t(count), 0.0);
            if (fitType == 6) {
                lower[0] = -1e16;
                lower[1] = 1e-16;
                lower[2] = -1e16;
            }
        }
        // The fit works in place on the record, so the start values are copied there first. The
        // record's array must hold ten values.
        std::copy(c, c + 10, f->c);
        double rms = 0;
        // An empty vector is passed as null, since the presence of an array alone switches the
        // fitting core to its bounded path.
        auto ptr = [](const std::vector<double>& b) { return b.empty() ? nullptr : b.data(); };
        const std::int64_t status =
            fitting::fit(xs.data(), ys.data(), n, f->c, model, &rms, ptr(lower), ptr(opt2), ptr(opt3));
        f->rms = rms;
        // Success from the solver is not enough: a coefficient that is infinite or NaN would spoil
        // the curves and the text, so it makes the fit invalid.
        bool finite = true;
        for (int k = 0; k < count; ++k)
            finite = finite && std::isfinite(f->c[k]);
        f->valid = status == 0 && finite;
        // Gaussians were fitted at their real x positions and need no correction.
        if (!exponential)
            return;
        double* a = f->c;
        const bool offset = fitType == 1 || fitType == 2;
        const int first = offset ? 1 : 0;
        // Fitted was A * exp(r * (x - shift)), which equals A * exp(-r * shift) * exp(r * x). With
        // A = 10, r = -0.5 and a shift of 2 the amplitude becomes about 27.18, and the curve is 10
        // again at x = 2. Offset and rate are not affected by the shift.
        a[first] *= std::exp(-a[first + 1] * shift);
        if (fitType == 2 || fitType == 4) {
            a[first + 2] *= std::exp(-a[first + 3] * shift);
            // The component with the smaller rate, so the longer decay constant, always goes
            // first: rates of -2 and -0.1 change places. Amplitude and rate move together, and the
            // order no longer depends on where the solver started.
            if (std::fabs(a[first + 3]) > std::fabs(a[first + 1])) {
                std::swap(a[first], a[first + 2]);
                std::swap(a[first + 1], a[first + 3]);
            }
        }
    }

    // ---- exports ----

    // Sends every series to Igor Pro as waves and draws them in an Igor graph that
    // mirrors this plot (axes, colours, line width, draw mode, fitted curves). The
    // counter counts the series whose value wave was loaded. 256 for a missing or
    // empty series; else the first failing status; 0 after the final SetAxis.
    std::int64_t exportToIgor(int plotIndex, int& exportedSeries) override
    {
        const Axis& X = *xAxis;
        const Axis& Y = *yAxis;
        const std::string xName = !X.igorAxisName.empty() ? X.igorAxisName : (X.outerSide ? "bottom" : "top");
        const std::string yName = !Y.igorAxisName.empty() ? Y.igorAxisName : (Y.outerSide ? "left" : "right");
        // The first plot adds no prefix and the second one "p2", so waves of several plots in one
        // export do not overwrite each other.
        const std::string prefix = plotIndex <= 0 ? std::string() : stringf("p%d", plotIndex + 1);
        // A series without a name of its own borrows the first name, and without names the
        // fallback. The number at the end tells them apart: with no names, the second series gets
        // "ywv2".
        auto waveBase = [](const std::vector<std::string>& names, std::int64_t i, const char* fallback) {
            const std::string base = std::size_t(i) < names.size() && !names[std::size_t(i)].empty()
                                         ? names[std::size_t(i)]
                                         : (!names.empty() ? names[0] : std::string(fallback));
            return stringf("%@%d", base, int(i + 1));
        };
        // point k of a wave sits at the axis value of index k
        const double xStep = X.divisor == 0 ? 0 : X.step / double(X.divisor);
        // With step 0.5, divisor 1, value origin 10 and index origin 4 the wave starts at 8, and
        // its point 4 lands on 10.
        const double xOffset =
            X.divisor == 0 ? X.valueOrigin : X.valueOrigin - double(X.indexOrigin) * X.step / double(X.divisor);
        for (std::int64_t i = 0; i < seriesValues.count(); ++i) {
            const heapT<T>* s = seriesValues.at(i);
            const std::int64_t xi = xIndexOf(i);
            const std::int64_t pc = pointCount(i, xi);
            if (!s || pc == 0)
                return 256;
            const std::string wave = igor::legalName(prefix + "y" + waveBase(yWaveNames, i, "ywv"));
            igor::Wave w;
            // A data range that is zero at both ends was never set, and is not passed on as the
            // full scale.
            const bool fullScale = Y.dataMin != 0 || Y.dataMax != 0;
            int st = makeIgorWave(w, wave, s->data(), s->count(), Y.unit.text, X.unit.text, fullScale, xStep,
                                  xOffset, Y.dataMin, Y.dataMax);
            if (st == 0)
                st = igor::sendToIgor(w, false);
            if (st != 0)
                return st;
            ++exportedSeries;
            const heapT<U>* xa = xValues.at(xi);
            std::string xWave;
            bool xSent = false;
            if (xa && xa->data() && xa->count() > 0) {
                xWave = igor::legalName(prefix + "x" + waveBase(xWaveNames, i, "xwv"));
                igor::Wave xw;
                // A failing x wave does not stop the export: the trace is then drawn against the
                // scaling of its value wave.
                if (makeIgorWave(xw, xWave, xa->data(), xa->count(), "", "", false, 1, 0, 0, 0) == 0 &&
                    igor::sendToIgor(xw, false) == 0)
                    xSent = true;
            }
            const igor::TraceColor color = igorColor(seriesColor(i), 1);
            std::string style;
            auto join = [&style](const std::string& part) {
                if (!style.empty())
                    style += ",";
                style += part;
            };
            if (drawMode == 1)
                style += stringf("mode(%@)=2", wave);
            else if (drawMode == 2)
                style += stringf("mode(%@)=5,hbFill=2", wave);
            // Axis settings belong to the whole Igor graph, so only the first series of each plot
            // sends them.
            if (i == 0) {
                join(stringf("axisEnab(%@)={%f,%f},axisEnab(%@)={%f,%f}", yName, Y.span.x, Y.span.y, xName, X.span.x,
                             X.span.y));
                const double lo = std::min(Y.span.x, Y.span.y), hi = std::max(Y.span.x, Y.span.y);
                // An x axis that crosses inside the y axis's span is fixed to the lower display
                // value of the y axis; otherwise it keeps its place at the edge.
                if (X.location >= 0.01 && X.location <= 0.99 && X.location >= lo && X.location <= hi)
                    style += stringf(",freePos(%@)={%f,%@}", xName, Y.dispStart, yName);
                else
                    style += stringf(",freePos(%@)=0", xName);
            }
            if (graph && !graph->stackAxes)
                join(stringf("freePos(%@)=0,lblPosMode(%@)=3,lblPos(%@)=48", yName, yName, yName));
            const std::string* xw = xSent ? &xWave : nullptr;
            // The first series of the first plot opens the Igor graph, and all the rest are
            // appended to it, so the plots have to be exported in order beginning with index 0.
            const int drawn =
                plotIndex <= 0 && i == 0
                    ? igor::send(igor::displayCommand(wave, xw, color, lineWidth, style, yName, Y.outerSide, xName,
                                                      X.outerSide))
                    : igor::send(igor::appendToGraphCommand(wave, xw, Y.outerSide, yName, color, lineWidth, style,
                                                            X.outerSide, xName));
            if (drawn != 0)
                return drawn;
            // The curves are appended after their series, whose wave name they extend.
            if (fitType != 0 && hasFit(i))
                if (const int f = exportFitCurves(i, pc, wave, xName, yName, color); f != 0)
                    return f;
        }
        // The display ranges are set once after all traces, so the graph ends with the limits
        // shown on screen whatever data was appended.
        igor::send(stringf("SetAxis %@ %f,%f; SetAxis %@ %f,%f", xName, X.dispStart, X.dispEnd(), yName, Y.dispStart,
                           Y.dispEnd()));
        return 0;
    }

    // Moves every series into R variables (the base name, with "_%d" when there
    // are several series; the x values as base "_%d_x") and redraws it with R's
    // base graphics; a new R plot unless told to draw over the last one.
    std::int64_t exportToR(const std::string& baseName, bool newPlot) override
    {
        rbridge::Channel& r = rbridge::channel();
        // In R, par(new = TRUE) makes the next plot() call draw over the present figure instead of
        // starting a new one.
        if (!newPlot)
            if (const int st = r.run("par(new = TRUE)"); st != 0)
                return st;
        const Axis& X = *xAxis;
        const Axis& Y = *yAxis;
        // An empty frame with the display limits as its axes; the series are then added to it with
        // points or lines.
        if (const int st = r.run(stringf("plot(0,0,type=\"n\",xlim=c(%f,%f),ylim=c(%f,%f),xlab=\"\",ylab=\"\")",
                                         X.dispStart, X.dispEnd(), Y.dispStart, Y.dispEnd()));
            st != 0)
            return st;
        const std::int64_t n = seriesValues.count();
        for (std::int64_t i = 0; i < n; ++i) {
            const heapT<T>* s = seriesValues.at(i);
            const std::int64_t xi = xIndexOf(i);
            if (!s || pointCount(i, xi) == 0)
                continue;
            // With the base name "d", a lone series is stored as "d" and its x values as "d_1_x";
            // the second of several series becomes "d_2" and "d_2_x".
            const std::string v = n > 1 ? stringf("%@_%d", baseName, int(i + 1)) : baseName;
            if (const int st = rbridge::sendValues(v, s->data(), s->count()); st != 0)
                return st;
            const std::string xv = stringf("%@_%d_x", baseName, int(i + 1));
            const heapT<U>* xa = xValues.at(xi);
            if (xa && xa->data() && xa->count() > 0) {
                rbridge::sendValues(xv, xa->data(), xa->count());
            } else {
                // R needs explicit positions, so for a series without an x array they are computed
                // from the axis, one per value.
                std::vector<double> xs(std::size_t(s->count()));
                for (std::int64_t k = 0; k < s->count(); ++k)
                    xs[std::size_t(k)] = X.indexToValue(double(k));
                rbridge::sendDoubles(xv, xs.data(), s->count());
            }
            const kv::Color c = seriesColor(i);
            const std::string col = rbridge::rColorString(c.red, c.green, c.blue, c.alpha);
            r.run(drawMode == 1 ? stringf("points(%@,%@,cex=1,pch=20,col=%@)", xv, v, col)
                                : stringf("lines(%@, %@,col=%@)", xv, v, col));
        }
        return 0;
    }

    // Every series as separated text: for each series its x values on one line
    // (when it has an x array of its own), then its values on the next.
    std::string dataText(const std::optional<std::string>& separator) const override
    {
        const std::string sep = separator.value_or("\t");
        std::string out;
        // One helper serves both arrays: integers are printed without decimals and other types as
        // "%f". The separator stands between values only, so 1, 2, 3 with a tab gives "1\t2\t3"
        // and a line break.
        auto line = [&](const auto* a) {
            if (!a || !a->data() || a->count() == 0)
                return;
            for (std::int64_t k = 0; k < a->count(); ++k) {
                const auto v = a->data()[k];
                if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(v)>>)
                    out += stringf("%ld", long(v));
                else
                    out += stringf("%f", double(v));
                out += k + 1 < a->count() ? sep : std::string("\n");
            }
        };
        for (std::int64_t i = 0; i < seriesValues.count(); ++i) {
            // Only a series with an array at its own number gets an x line; the shared first array
            // is not repeated for the others.
            if (i < xValues.count())
                line(xValues.at(i));
            line(seriesValues.at(i));
        }
        return out;
    }

    // ---- drawing ----

    void draw() override
    {
        // This must come first: it runs a pending recalc, and the jobs below read the fits it
        // writes.
        Plot::draw();
        const std::int64_t n = seriesValues.count();
        if (n == 0)
            return;
        // Stored for the jobs, which run off the main thread and so do not ask the graph for its
        // layout.
        if (graph)
            plotArea_ = graph->plotAreaRect();
        // One series is built right here on the calling thread, where its colour can be looked up
        // directly.
        if (n == 1) {
            const std::optional<Drawing> d = deferredDraw(0, 0, std::nullopt, -1);
            if (d)
                strokeDrawing(*d, *xAxis, *yAxis);
            return;
        }
        // Each job writes to the slot of its own series, so the order in which the jobs finish
        // does not show in the picture.
        std::vector<std::optional<Drawing>> drawings(static_cast<std::size_t>(n));
        // The colours' fallbacks ask the drawing target and the appearance: settled
        // here on the main thread, not in the jobs.
        std::vector<kv::Color> colors;
        for (std::int64_t i = 0; i < n; ++i)
            colors.push_back(seriesColor(i));
        std::mutex lock;
        kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t i) {
            std::optional<Drawing> d = deferredDraw(std::int64_t(i), xIndexOf(std::int64_t(i)), colors[i], -1);
            std::lock_guard<std::mutex> guard(lock);
            drawings[i] = std::move(d);
        });
        // Painted from the last series to the first, which leaves series 0 on top.
        for (std::int64_t i = n - 1; i >= 0; --i)
            if (drawings[std::size_t(i)])
                strokeDrawing(*drawings[std::size_t(i)], *xAxis, *yAxis);
    }

    // The index range a series without x values draws: one point beyond each edge
    // of the visible range. Empty (last < first) when nothing is visible.
    void drawnIndexRange(std::int64_t n, std::int64_t& first, std::int64_t& last) const
    {
        std::int64_t lo = xAxis->indexOrigin, hi = xAxis->indexOrigin;
        if (xAxis->step != 0) {
            std::int64_t a = 0, b = 0;
            // Turns the ends of the visible range into indices. With step 1, divisor 1 and origins
            // 0, a view from 10 to 20 of 100 points gives 10 and 20, and the drawn range becomes 9
            // to 21, so lines run on to the edge of the plot, where the clip cuts them.
            const double av = (xAxis->dispStart - xAxis->valueOrigin) * double(xAxis->divisor) / xAxis->step;
            const double bv =
                (xAxis->dispStart + xAxis->dispWidth - xAxis->valueOrigin) * double(xAxis->divisor) / xAxis->step;
            // A range that is not finite cannot name indices: the whole series is drawn.
            if (!toIndex(av, a) || !toIndex(bv, b)) {
                first = 0;
                last = n - 1;
                return;
            }
            lo = xAxis->indexOrigin + a;
            hi = xAxis->indexOrigin + b;
        }
        first = lo > n ? n - 1 : std::max<std::int64_t>(lo - 1, 0);
        last = std::max<std::int64_t>(std::min<std::int64_t>(hi + 1, n - 1), 0);
    }

    // Builds the drawing of one series; callable from any thread while the plot is not changed.
    std::optional<Drawing> deferredDraw(std::int64_t series, std::int64_t xIndex, const std::optional<kv::Color>& color,
                                        double lineWidthArg) const
    {
        const std::int64_t n = pointCount(series, xIndex);
        if (n == 0)
            return std::nullopt;
        const kv::Value& styles = properties.get("styles");
        // A series beyond the styles list gets an empty style, and styleText then answers empty
        // strings for it.
        const kv::Value style = std::size_t(series) < styles.size() ? styles.at(std::size_t(series)) : kv::Value();
        auto styleText = [&style](const char* key) {
            const kv::Value& v = style.get(key);
            return v.isString() ? *v.asString() : std::string();
        };
        const heapT<U>* xa = xValues.at(xIndex);
        const U* xv = xa && xa->count() > 0 ? xa->data() : nullptr;
        const bool hasX = xv != nullptr;
        const T* v = seriesValues.at(series)->data();
        const heapT<double>* yErr = yErrors.at(series);
        const heapT<double>* xErr = xErrors.at(series);
        // Errors are used only when there is one for every point; a shorter array is ignored as a
        // whole, so indexing it by point number stays within bounds.
        const double* ye = yErr && yErr->count() >= n ? yErr->data() : nullptr;
        const double* xe = xErr && xErr->count() >= n ? xErr->data() : nullptr;
        const kv::Color col = color ? *color : seriesColor(series);
        // The wider of the two wins; draw passes -1, which leaves the plot's own line width in
        // force.
        const double width = std::max(lineWidthArg, lineWidth);
        const Axis& X = *xAxis;
        const Axis& Y = *yAxis;
        auto xPixel = [&](std::int64_t k) { return X.valueToPixel(hasX ? double(xv[k]) : X.indexToValue(double(k))); };
        auto yPixel = [&](std::int64_t k) { return Y.valueToPixel(double(v[k])); };
        // Off the main thread the area that draw stored beforehand is used.
        const Rect area = kv::dispatch::isMainThread() && graph ? graph->plotAreaRect() : plotArea_;

        Drawing out;
        out.push_back(DrawingItem{});
        // Points into a vector that grows below. Each insertion may move the items, so the pointer
        // is set again after every branch that adds one.
        DrawingItem* main = &out[0];
        main->color = col;
        // 0 draws a line, 1 markers, 2 bars and 3 steps. Any other number is treated as bars.
        const int mode = drawMode >= 0 && drawMode <= 3 ? drawMode : 2;
        const bool fillBars = mode == 2 && styleText("pattern") != "open";
        main->strokeWidth = width;
        // Filled bars collect their rectangles in the fill path; open bars, lines and steps use
        // the stroke path. The branches below just add to the one chosen here.
        kv::CanvasPath& path = fillBars ? main->fill : main->stroke;

        std::int64_t first = 0, last = n - 1;
        // Positions in an x array need not be sorted, so no index range can be cut out for it and
        // all points are looked at.
        if (!hasX)
            drawnIndexRange(n, first, last);

        if (mode == 0 && last >= first) {
            const std::int64_t count = last - first + 1;
            const JobSplit split = lineJobSplit(count, processorCount());
            struct LineJob {
                LinePlot line, upper, lower;
            };
            // Every job has its own line builders, so the jobs need no lock while they add points.
            std::vector<LineJob> jobs(static_cast<std::size_t>(split.jobs));
            const double left = std::min(area.minX(), area.maxX()), right = std::max(area.minX(), area.maxX());
            auto runJob = [&](std::size_t j) {
                LineJob& job = jobs[j];
                // Jobs take neighbouring runs of points, the last one possibly shorter: 25000
                // points in chunks of 10000 split into 10000, 10000 and 5000.
                const std::int64_t a = first + std::int64_t(j) * split.chunk;
                const std::int64_t b = std::min(a + split.chunk, last + 1);
                auto put = [&](std::int64_t k, double x) {
                    const double y = yPixel(k);
                    plotPointDecimated(job.line, x, y);
                    if (ye) {
                        // The error is a length, not a position, so it is scaled to pixels without
                        // the axis origin; a display width of zero makes it 0.
                        const double e = Y.dispWidth != 0 ? ye[k] * Y.pixelLength / Y.dispWidth : 0;
                        plotPointDecimated(job.upper, x, y + e);
                        plotPointDecimated(job.lower, x, y - e);
                    }
                };
                // With x values, points outside the plot area are left out, except those next to a
                // visible one.
                bool prevInside = false, havePrev = false;
                double prevX = 0;
                for (std::int64_t k = a; k < b; ++k) {
                    const double x = xPixel(k);
                    if (!hasX) {
                        put(k, x);
                        continue;
                    }
                    const bool inside = x >= left && x <= right;
                    // The line has just come into view: the last hidden point is added first, so
                    // its segment starts beyond the edge and not at the first visible point.
                    if (inside && havePrev && !prevInside && std::isfinite(prevX))
                        put(k - 1, prevX);
                    // The first point after the line leaves the view is added too, for the same
                    // reason at the other edge.
                    if (inside || prevInside)
                        put(k, x);
                    prevInside = inside;
                    prevX = x;
                    havePrev = true;
                }
            };
            if (split.jobs == 1)
                runJob(0);
            else
                kv::dispatch::parallelFor(jobs.size(), runJob);
            // Joined in job order, which is index order, whatever job was done first.
            for (const LineJob& job : jobs)
                bezierPathFromPoints(job.line, path);
            if (ye) {
                DrawingItem band;
                band.color = col;
                for (const LineJob& job : jobs)
                    appendVertices(job.upper, band.fill, false);
                // The lower edge is added backwards, jobs and vertices alike, so the outline runs
                // out along the top and home along the bottom. Both edges in the same direction
                // would cross the band over itself.
                for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
                    appendVertices(it->lower, band.fill, true);
                if (!band.fill.isEmpty())
                    band.fill.closeSubpath();
                // The band goes to the front of the list to be painted below the line, which moves
                // the main item to position 1.
                out.insert(out.begin(), std::move(band));
                main = &out[1];
            }
        } else if (mode == 1) {
            buildMarkers(*main, out, n, hasX, xv, v, xe, ye, width, area, styleText("markerType"),
                         styleText("pattern"), style);
            main = &out[0];
        } else if (mode == 2 && last >= first) {
            const std::int64_t N = seriesValues.count();
            // The distance in pixels between two neighbouring indices is shared by all series.
            // With a gap of 0.2, no spacing, two series and a distance of 30, each bar is 12 wide,
            // and the bars of series 1 stand 12 further right.
            const double d = X.valueToPixel(X.indexToValue(1)) - X.valueToPixel(X.indexToValue(0));
            const double w = (1 - barGap) * d / (double(N) + barSpacing);
            const double base = Y.valueToPixel(0);
            // Bars of no width (a zero index step) or of an endless one draw nothing.
            if (d != 0 && std::isfinite(w) && std::isfinite(base)) {
                for (std::int64_t k = first; k <= last; ++k) {
                    const double x = xPixel(k) + (barSpacing + 1) * w * double(series);
                    const double y = yPixel(k);
                    // Bars reach from the zero line to the value, so the height is signed and
                    // negative values hang on the other side. The extra pixel of width closes the
                    // seam between neighbours.
                    if (std::isfinite(x) && std::isfinite(y))
                        path.addRect({x, base, w + 1, y - base});
                }
            }
        } else if (mode == 3 && last >= first) {
            const double base = Y.valueToPixel(0);
            double prevY = yPixel(first);
            const double x0 = xPixel(first);
            if (std::isfinite(x0) && std::isfinite(base) && std::isfinite(prevY)) {
                // The outline rises from the zero line at the first point. Each further point runs
                // level at the previous height to its x and then goes straight to its own height:
                // heights 5 and 7 give a flat piece at 5 and then a jump to 7.
                path.moveTo(x0, base);
                path.lineTo(x0, prevY);
                for (std::int64_t k = first + 1; k <= last; ++k) {
                    const double x = xPixel(k), y = yPixel(k);
                    // A point that is not finite is passed over, and the previous height simply
                    // continues to the next good one.
                    if (!std::isfinite(x) || !std::isfinite(y))
                        continue;
                    path.lineTo(x, prevY);
                    path.lineTo(x, y);
                    prevY = y;
                }
            }
        }
        // Added after the series in every draw mode, so the curves lie on top of the data.
        addFitCurves(out, series, col);
        return out;
    }

    // ---- mouse hit ----

    double trackMouse() override
    {
        // Starts a new search: the old hit is dropped and the axis mapping copied, before the
        // series are gone through. Both searches rely on the mapping and on best being reset.
        MouseHit& m = mouseHit;
        const kv::CanvasPoint p = view() ? view()->mouseLocation() : kv::CanvasPoint{};
        m.mouseX = p.x;
        m.mouseY = p.y;
        m.hit = false;
        m.best = -1;
        m.hitSeries = m.hitPoint = -1;
        m.widthMode = graph && graph->modeFlag;
        m.xStart = xAxis->dispStart, m.xWidth = xAxis->dispWidth, m.xPosition = xAxis->pixelPosition,
        m.xLength = xAxis->pixelLength;
        m.yStart = yAxis->dispStart, m.yWidth = yAxis->dispWidth, m.yPosition = yAxis->pixelPosition,
        m.yLength = yAxis->pixelLength;
        // best is carried from series to series, so a later series replaces the hit only when it
        // is nearer.
        for (std::int64_t i = 0; i < seriesValues.count(); ++i) {
            if (m.widthMode)
                searchWidth(i, xIndexOf(i));
            else
                searchPoint(i, xIndexOf(i));
        }
        // A search can have found a nearest crossing without a partner, so the hit flag decides
        // and not best.
        return m.hit ? m.best : -1;
    }

    void drawMouseHit() override
    {
        kv::Canvas* c = kv::currentCGContext();
        const MouseHit& m = mouseHit;
        if (!m.hit || !c)
            return;
        kv::CanvasStateScope keep(*c);
        auto dot = [&](double x, double y) {
            kv::CanvasPath p;
            p.addEllipse({x - 2, y - 2, 4, 4});
            c->fillPath(p);
        };
        if (!m.widthMode) {
            c->setFillColor(kv::Color::rgb(1, 0, 0));
            dot(m.xPixel(m.hitX), m.yPixel(m.hitY));
            return;
        }
        c->setFillColor(kv::Color::rgb(0, 0, 1));
        // Blue dots mark the data points between which the nearest crossing was interpolated; the
        // red line shows the measured width at the mouse level.
        dot(m.xPixel(m.bracket[0]), m.yPixel(m.bracket[1]));
        dot(m.xPixel(m.bracket[2]), m.yPixel(m.bracket[3]));
        c->setStrokeColor(kv::Color::rgb(1, 0, 0));
        c->setLineWidth(1.5);
        const double y = m.yPixel(m.hitY);
        c->strokeLine(m.xPixel(m.hitX), y, m.xPixel(m.secondX), y);
    }

    std::optional<std::string> mouseHitText() const override
    {
        const MouseHit& m = mouseHit;
        if (!m.hit)
            return std::nullopt;
        // Both ends, their distance and the level: ends at 2 and 5 at level 10 read "2, 5, 3, 10".
        // The difference is made positive because either end may be the nearer one.
        if (m.widthMode)
            return stringf("%.4g, %.4g, %.3g, %.4g", m.hitX, m.secondX, std::fabs(m.secondX - m.hitX), m.hitY);
        return stringf("%.4g, %.4g", m.hitX, m.hitY);
    }

    std::optional<std::string> mouseHitLabelText() const override
    {
        const MouseHit& m = mouseHit;
        if (!m.hit)
            return std::nullopt;
        if (m.widthMode)
            return stringf("%.4g-%.4g(%.3g), %.4g", m.hitX, m.secondX, std::fabs(m.secondX - m.hitX), m.hitY);
        return stringf("%.4g, %.4g", m.hitX, m.hitY);
    }

    // The left edge of the read-out of width w in a view of width W.
    double mouseHitLabelLeft(double w, double W) const override
    {
        // The read-out is centred on the hit and moved inwards near the edges. With w = 100 and W
        // = 400, a hit at 200 gives 150, one at 30 gives 2, and one at 360 gives 300.
        const double x = mouseHit.xPixel(mouseHit.hitX);
        if (x < w / 2)
            return 2;
        if (x > W - 50)
            return W - w;
        return x - w / 2;
    }

    // ---- statistics ----

    std::optional<std::string> statisticsInRect(const rectT<double>& r) const override
    {
        // Only scatter plots have these statistics; in the other draw modes there is no text.
        if (drawMode != 1)
            return std::nullopt;
        // The rectangle may have been drawn in any direction, so its corners are sorted. Points on
        // the border count as inside.
        const double x0 = std::min(r.o.x, r.o.x + r.s.x), x1 = std::max(r.o.x, r.o.x + r.s.x);
        const double y0 = std::min(r.o.y, r.o.y + r.s.y), y1 = std::max(r.o.y, r.o.y + r.s.y);
        std::string out;
        // Here the x arrays are taken strictly by series number: a series without its own is not
        // counted.
        const std::int64_t ns = std::min(seriesValues.count(), xValues.count());
        for (std::int64_t i = 0; i < ns; ++i) {
            Accumulator acc;
            const std::int64_t n = std::min(seriesValues.at(i)->count(), xValues.at(i)->count());
            const T* v = seriesValues.at(i)->data();
            const U* x = xValues.at(i)->data();
            for (std::int64_t k = 0; k < n; ++k) {
                const double xv = double(x[k]), yv = double(v[k]);
                if (xv >= x0 && xv <= x1 && yv >= y0 && yv <= y1)
                    acc.add(xv, yv);
            }
            auto part = [&out](const std::string& s) {
                if (!out.empty())
                    out += ", ";
                out += s;
            };
            if (seriesValues.count() > 1)
                part(stringf("dat:%d", int(i + 1)));
            part(stringf(" %.1f \u2266 x \u2266 %.1f, %.1f \u2266 y \u2266 %.1f; n = %ld;", x0, x1, y0, y1, long(acc.n)));
            // Without a point in the rectangle, only the limits and n = 0 are written.
            if (acc.n != 0) {
                out += stringf(", %@: mean = %.3f, std = %.3f", xAxis->label.text, acc.mean(acc.sx),
                               acc.sd(acc.sx, acc.sxx));
                out += stringf(", %@: mean = %.3f, std = %.3f", yAxis->label.text, acc.mean(acc.sy),
                               acc.sd(acc.sy, acc.syy));
            }
        }
        return out;
    }

    std::optional<std::string> quadrantStatistics(const std::optional<std::string>& separator, double x0,
                                                  double y0) const override
    {
        if (drawMode != 1)
            return std::nullopt;
        const IntegerTypes it = integerTypes();
        // Integer data gets its limits and sums without decimals, other data with one.
        const int px = it.x ? 0 : 1, py = it.value ? 0 : 1;
        const bool table = separator.has_value();
        const std::string s = table ? *separator : std::string(", ");
        std::string out;
        if (table) {
            static const char* words[10] = {"quadrant", "n", "abscissa", "sum", "mean", "std", "ordinate", "sum", "mean", "std"};
            // Ten columns for each of the four quadrants, each opened by a separator, so the first
            // column stays free for the series name.
            for (int q = 0; q < 4; ++q)
                for (const char* w : words)
                    out += s + w;
            out += "\n";
        }
        const std::int64_t ns = std::min(seriesValues.count(), xValues.count());
        for (std::int64_t i = 0; i < ns; ++i) {
            Accumulator acc[4];
            const std::int64_t n = std::min(seriesValues.at(i)->count(), xValues.at(i)->count());
            const T* v = seriesValues.at(i)->data();
            const U* x = xValues.at(i)->data();
            for (std::int64_t k = 0; k < n; ++k) {
                const double xv = double(x[k]), yv = double(v[k]);
                // Bit 0 is set for x at or above x0 and bit 1 for y at or above y0. With limits 10
                // and 5, the point (12, 3) falls into 1 and the point (10, 5) into 3; points on a
                // limit go to the higher side.
                acc[(x0 <= xv ? 1 : 0) + (y0 <= yv ? 2 : 0)].add(xv, yv);
            }
            if (seriesValues.count() > 1) {
                if (std::size_t(i) < seriesNames.size())
                    out += seriesNames[std::size_t(i)];
                else
                    out += table ? stringf("%d", int(i + 1)) : stringf("dat:%d", int(i + 1));
                if (!table)
                    out += ", ";
            }
            const std::string xl = stringf("x(%@)", xAxis->label.text), yl = stringf("y(%@)", yAxis->label.text);
            bool firstQuadrant = true;
            // Written from high to low: both high, then low x with high y, high x with low y, and
            // both low.
            for (int q : {3, 2, 1, 0}) {
                const Accumulator& a = acc[q];
                const std::string xc = (q & 1) ? stringf("%.*f \u2266 x", px, x0) : stringf("x < %.*f", px, x0);
                const std::string yc = (q & 2) ? stringf("%.*f \u2266 y", py, y0) : stringf("y < %.*f", py, y0);
                if (table) {
                    // Each quadrant ends with a separator, so only the first one has to write one
                    // in front.
                    out += stringf("%s%@, %@%s%ld", firstQuadrant ? s.c_str() : "", xc, yc, s.c_str(), long(a.n));
                    if (a.n != 0) {
                        out += stringf("%s%@%s%.*f%s%f%s%f", s.c_str(), xl, s.c_str(), px, a.sx, s.c_str(), a.mean(a.sx),
                                       s.c_str(), a.sd(a.sx, a.sxx));
                        out += stringf("%s%@%s%.*f%s%f%s%f", s.c_str(), yl, s.c_str(), py, a.sy, s.c_str(), a.mean(a.sy),
                                       s.c_str(), a.sd(a.sy, a.syy));
                    } else {
                        // An empty quadrant writes eight separators in place of its two groups of
                        // four cells, so the quadrants after it keep their columns.
                        for (int k = 0; k < 8; ++k)
                            out += s;
                    }
                    out += s;
                } else {
                    out += stringf("%@, %@; n = %ld; ", xc, yc, long(a.n));
                    if (a.n != 0) {
                        out += stringf("%@: sum: %.*f, mean: %.1f, std: %.1f; ", xl, px, a.sx, a.mean(a.sx),
                                       a.sd(a.sx, a.sxx));
                        out += stringf("%@: sum: %.*f, mean: %.1f, std: %.1f; ", yl, py, a.sy, a.mean(a.sy),
                                       a.sd(a.sy, a.syy));
                    }
                    out += ", ";
                }
                firstQuadrant = false;
            }
            out += "\n";
        }
        return out;
    }

    // The list that sets the number of series; fits, colours, names and error arrays are looked up
    // with the same index.
    refsT<heapT<T>> seriesValues{0, 100};
    // May be empty or shorter than the series list; xIndexOf decides which array a series uses.
    refsT<heapT<U>> xValues{0, 100};
    refsT<heapT<double>> xErrors{0, 100};
    refsT<heapT<double>> yErrors{0, 100};
    std::vector<std::string> yWaveNames;
    std::vector<std::string> xWaveNames;
    MouseHit mouseHit{this};

protected:
    // A wave of the series' element type; 64-bit integers, which Igor has no
    // type for, travel as 64-bit floats.
    template <class E>
    static int makeIgorWave(igor::Wave& w, const std::string& name, const E* values, std::int64_t count,
                            const std::string& dataUnit, const std::string& xUnit, bool fullScale, double xStep,
                            double xOffset, double fsMin, double fsMax)
    {
        if constexpr (igor::numberTypeOf<E>() == igor::kNone) {
            std::vector<double> d(values, values + count);
            return igor::makeWave(w, name, d.data(), count, dataUnit, xUnit, fullScale, xStep, xOffset, fsMin, fsMax);
        } else {
            return igor::makeWave(w, name, values, count, dataUnit, xUnit, fullScale, xStep, xOffset, fsMin, fsMax);
        }
    }

    // The colour in 16-bit components, as Igor takes it.
    static igor::TraceColor igorColor(const kv::Color& c, double alpha)
    {
        // Each component is clamped to 0 to 1 and rounded down to a step of 1/65535, so 0.5
        // becomes 32767/65535. The opacity is passed on unchanged.
        auto q = [](double v) { return std::floor(std::clamp(v, 0.0, 1.0) * 65535) / 65535; };
        return {q(c.red), q(c.green), q(c.blue), alpha};
    }

    // The fitted curves of series i, one point per screen pixel between its first
    // and last point (inside the x axis's pixels), as 64-bit float waves
    // "<wave>_fit<j>" appended to the graph; nothing when the curve has no point.
    int exportFitCurves(std::int64_t i, std::int64_t pc, const std::string& wave, const std::string& xName,
                        const std::string& yName, const igor::TraceColor& color)
    {
        const Axis& X = *xAxis;
        const Axis& Y = *yAxis;
        const heapT<U>* xa = xValues.at(xIndexOf(i));
        auto xAt = [&](std::int64_t k) {
            return xa && xa->data() && xa->count() > 0 ? double(xa->data()[k]) : X.indexToValue(double(k));
        };
        auto pixel = [&](double v) {
            return X.dispWidth == 0 ? X.pixelPosition : X.pixelPosition + (v - X.dispStart) * X.pixelLength / X.dispWidth;
        };
        const double lo = std::min(X.pixelPosition, X.pixelPosition + X.pixelLength);
        const double hi = std::max(X.pixelPosition, X.pixelPosition + X.pixelLength);
        const double a = pixel(xAt(0)), b = pixel(xAt(pc - 1));
        if (!std::isfinite(a) || !std::isfinite(b))
            return 0;
        // Points outside the axis are clamped to its ends, so the curve stays inside the plot.
        // Points at pixels 100.7 and 150.2 give pixels 100 to 150 and a wave of 51 values.
        const std::int64_t p0 = std::int64_t(std::trunc(std::clamp(a, lo, hi)));
        const std::int64_t p1 = std::int64_t(std::trunc(std::clamp(b, lo, hi)));
        const std::int64_t m = p1 - p0 + 1;
        // If the last point lies to the left of the first, no pixel is left, which is no failure
        // of the export.
        if (m < 1)
            return 0;
        auto valueAt = [&](double p) {
            return X.pixelLength == 0 ? X.dispStart : X.dispStart + (p - X.pixelPosition) * X.dispWidth / X.pixelLength;
        };
        std::vector<double> xs(static_cast<std::size_t>(m));
        for (std::int64_t j = 0; j < m; ++j)
            xs[std::size_t(j)] = valueAt(double(p0 + j));
        refsT<heapT<double>> curves(0, 100);
        // A fit that cannot be evaluated just leaves out its curves, and the export goes on.
        if (evaluateFit(i, xs, curves) != 0)
            return 0;
        // The wave needs no x partner: its scaling starts at the first x and advances by the value
        // of one pixel, the same spacing the curve was computed with.
        const double step = X.pixelLength == 0 ? 0 : X.dispWidth / X.pixelLength;
        for (std::int64_t j = 0; j < curves.count(); ++j) {
            const std::string name = stringf("%@_fit%d", wave, int(j));
            igor::Wave w;
            int st = igor::makeWave(w, name, curves.at(j)->data(), m, Y.unit.text, X.unit.text, false, step, xs[0], 0, 0);
            if (st == 0)
                st = igor::sendToIgor(w, false);
            if (st != 0)
                return st;
            igor::TraceColor c = color;
            // The total is drawn stronger than its components.
            c.alpha = j == 0 ? 0.5 : 0.3;
            st = igor::send(igor::appendToGraphCommand(w.name, nullptr, Y.outerSide, yName, c, lineWidth,
                                                       stringf("mode(%@)=0", w.name), X.outerSide, xName));
            if (st != 0)
                return st;
        }
        return 0;
    }

    // Running sums of one group of points. Mean and deviation come from the sums alone, so no
    // points are stored.
    struct Accumulator {
        std::int64_t n = 0;
        double sx = 0, sy = 0, sxx = 0, syy = 0;
        void add(double x, double y)
        {
            ++n;
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
        }
        double mean(double sum) const { return n < 1 ? 0 : sum / double(n); }
        double sd(double sum, double sq) const
        {
            if (n < 1)
                return 0;
            // The variance divides by n, not n - 1. Values 1, 2, 3 have the sums 6 and 14, which
            // gives 2/3 and a deviation of about 0.816. Rounding can push the difference slightly
            // below zero, so it is held at 0 before the root.
            const double var = (sq - sum * sum / double(n)) / double(n);
            return std::sqrt(std::max(var, 0.0));
        }
    };

    static T convert(double v)
    {
        if constexpr (std::is_integral_v<T>) {
            // NaN and infinities have no integer value and become 0.
            if (!std::isfinite(v))
                return T(0);
            const double lo = double(std::numeric_limits<T>::lowest()), hi = double(std::numeric_limits<T>::max());
            // Values are clamped before the cast, because casting a number beyond the integer
            // type's range is undefined. For unsigned char, 300.7 gives 255, -3 gives 0 and 7.9
            // gives 7.
            return T(std::trunc(std::clamp(v, lo, hi)));
        } else {
            return T(v);
        }
    }

    template <class E>
    static void copyInto(refsT<heapT<E>>& list, const heapT<E>& source)
    {
        // The entry is added before its memory is requested, so a failed allocation still takes up
        // its place in the list.
        heapT<E>* copy = list.addNew();
        if (copy && copy->allocate(source.count(), false) == 0 && source.data())
            std::copy(source.data(), source.data() + source.count(), copy->data());
    }

    // Minimum and maximum scanned from the last element down: NaN elements pass
    // unless the last one is NaN. False for an empty array.
    template <class E>
    static bool rangeOf(const heapT<E>& a, double& lo, double& hi)
    {
        const std::int64_t n = a.count();
        const E* d = a.data();
        if (n == 0 || !d)
            return false;
        E mn = d[n - 1], mx = d[n - 1];
        // Integer arrays take the vector scan; the loop below serves floating-point values, for
        // which NaN matters.
        if constexpr (std::is_integral_v<E>) {
            integerRange(d, n, mn, mx);
            lo = double(mn);
            hi = double(mx);
            return true;
        }
        for (std::int64_t k = n - 2; k >= 0; --k) {
            if (d[k] < mn)
                mn = d[k];
            if (d[k] > mx)
                mx = d[k];
        }
        lo = double(mn);
        hi = double(mx);
        return true;
    }

    static void appendVertices(const LinePlot& builder, kv::CanvasPath& path, bool backwards)
    {
        // The builder is asked for its reduced points, so the outline has no more vertices than
        // needed.
        listT<vec2<double>> vertices(0, 1000);
        builder.reducePolylinePoints(vertices);
        const std::int64_t n = vertices.count();
        for (std::int64_t i = 0; i < n; ++i) {
            const vec2<double>& p = vertices.data()[backwards ? n - 1 - i : i];
            // Only the first vertex of an empty path starts a subpath; later calls carry on from
            // there, which is how the pieces of all jobs become one outline.
            if (path.isEmpty())
                path.moveTo(p.x, p.y);
            else
                path.lineTo(p.x, p.y);
        }
    }

    void buildMarkers(DrawingItem& main, Drawing& out, std::int64_t n, bool hasX, const U* xv, const T* v,
                      const double* xe, const double* ye, double width, const Rect& area, const std::string& markerType,
                      const std::string& pattern, const kv::Value& style) const
    {
        const Axis& X = *xAxis;
        const Axis& Y = *yAxis;
        const double ms = markerSizeProperty();
        // Without a positive marker size the line width serves as the size.
        const double s = ms > 0 ? ms : width;
        const JobSplit split = markerJobSplit(n, processorCount());
        std::mutex lock;
        std::vector<kv::CanvasRect> rects;
        rects.reserve(std::size_t(std::min<std::int64_t>(n, 100000)));
        auto xPixel = [&](std::int64_t k) { return X.valueToPixel(hasX ? double(xv[k]) : X.indexToValue(double(k))); };
        // With very many points most markers cover each other. One marker per cell of half a pixel
        // is kept then, and a bitmap remembers the cells already taken.
        const bool dense = n > 10000 && hasX;
        std::vector<std::uint64_t> bits;
        std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, cols = 0, rows = 0;
        if (dense) {
            toIndex(area.minX(), x0);
            toIndex(area.maxX(), x1);
            toIndex(area.minY(), y0);
            toIndex(area.maxY(), y1);
            // Two cells per pixel plus one for the far edge: an area from 0 to 300 has 601
            // columns, and a point exactly at 300 falls into column 600.
            cols = 2 * (x1 - x0) + 1;
            rows = 2 * (y1 - y0) + 1;
            // One bit per cell, rounded up to whole 64-bit words: 130 cells need 3 words.
            bits.assign(std::size_t((cols * rows + 63) / 64), 0);
        }
        // Dense plots have no error bars.
        const bool errors = !dense && (xe || ye);
        // One path per job, so the jobs can add bars without a lock.
        std::vector<kv::CanvasPath> errorPaths(errors ? std::size_t(split.jobs) : 0);
        auto job = [&](std::size_t j) {
            const std::int64_t a = std::int64_t(j) * split.chunk, b = std::min(a + split.chunk, n);
            std::vector<kv::CanvasRect> mine;
            for (std::int64_t k = a; k < b; ++k) {
                const double x = xPixel(k), y = Y.valueToPixel(double(v[k]));
                if (dense) {
                    // Finite points inside the plot area only; the cell index comes from
                    // a value already known to lie in range.
                    if (!(x >= double(x0) && x <= double(x1) && y >= double(y0) && y <= double(y1)))
                        continue;
                    // Half-pixel cells counted from the area's edge: x = 10.7 with the edge at 10
                    // falls into cell 1.
                    const std::int64_t cx = std::int64_t(std::floor(2 * (x - double(x0))));
                    const std::int64_t cy = std::int64_t(std::floor(2 * (y - double(y0))));
                    const std::int64_t bit = cx + cy * cols;
                    // Jobs share the words of the bitmap, so testing and setting a bit must happen
                    // under one lock, and so must the push to the common list. The first point to
                    // reach a cell gets the marker.
                    std::lock_guard<std::mutex> guard(lock);
                    std::uint64_t& word = bits[std::size_t(bit / 64)];
                    const std::uint64_t mask = std::uint64_t(1) << (bit % 64);
                    if (word & mask)
                        continue;
                    word |= mask;
                    rects.push_back({x - s / 2, y - s / 2, s, s});
                    continue;
                }
                // Markers are gathered in the job's own list and merged once at the end, so the
                // lock is taken once per job and not once per point.
                mine.push_back({x - s / 2, y - s / 2, s, s});
                if (errors) {
                    kv::CanvasPath& p = errorPaths[j];
                    if (xe) {
                        // As for the line's band, the error is a length and is scaled without the
                        // origin. The bar reaches the same distance to both sides.
                        const double e = X.dispWidth != 0 ? xe[k] * X.pixelLength / X.dispWidth : 0;
                        if (std::isfinite(x + e) && std::isfinite(y)) {
                            p.moveTo(x + e, y);
                            p.lineTo(x - e, y);
                        }
                    }
                    if (ye) {
                        const double e = Y.dispWidth != 0 ? ye[k] * Y.pixelLength / Y.dispWidth : 0;
                        if (std::isfinite(x) && std::isfinite(y + e)) {
                            p.moveTo(x, y + e);
                            p.lineTo(x, y - e);
                        }
                    }
                }
            }
            if (!mine.empty()) {
                std::lock_guard<std::mutex> guard(lock);
                rects.insert(rects.end(), mine.begin(), mine.end());
            }
        };
        if (split.jobs == 1)
            job(0);
        else
            kv::dispatch::parallelFor(std::size_t(split.jobs), job);
        if (errors) {
            DrawingItem bars;
            bars.color = main.color;
            bars.strokeWidth = 0.5;
            for (const kv::CanvasPath& p : errorPaths)
                bars.stroke.append(p);
            out.push_back(std::move(bars));
        }
        // Adding the error bars may have moved the items, and with them the one that main refers
        // to, so the first item is looked up again.
        DrawingItem& m = out[0];
        if (!rects.empty()) {
            m.rects = std::move(rects);
            m.markerType = style.contains("markerType") ? markerType : std::string();
            m.pattern = style.contains("pattern") ? pattern : std::string();
        }
    }

    void addFitCurves(Drawing& out, std::int64_t series, const kv::Color& col) const
    {
        if (fitType == 0 || !hasFit(series))
            return;
        const Axis& X = *xAxis;
        const Axis& Y = *yAxis;
        std::int64_t p0 = 0, p1 = 0;
        // The curve gets one value per pixel column between the ends of the axis. An axis without
        // length or with positions that fit no index has no columns.
        if (X.pixelLength == 0 || !toIndex(std::floor(X.pixelPosition), p0) ||
            !toIndex(std::floor(X.pixelPosition + X.pixelLength), p1))
            return;
        const std::int64_t P = p1 - p0;
        // An upper limit on the number of columns keeps a broken axis length from asking for huge
        // arrays.
        if (P < 0 || P > 1000000)
            return;
        std::vector<double> xs(std::size_t(P + 1));
        // Goes back from the pixel to the axis value, so neighbouring values of the curve are
        // exactly one pixel apart on screen.
        for (std::int64_t k = 0; k <= P; ++k)
            xs[std::size_t(k)] = X.dispStart + (double(p0 + k) - X.pixelPosition) * X.dispWidth / X.pixelLength;
        refsT<heapT<double>> curves(0, 100);
        if (evaluateFit(series, xs, curves) != 0)
            return;
        // Types 1 and 2 have an offset as their first coefficient; it is shown as a grey level
        // line across the axis.
        if (fitType == 1 || fitType == 2) {
            DrawingItem offset;
            offset.color = kv::Color::rgb(2.0 / 3, 2.0 / 3, 2.0 / 3);
            const double y = Y.valueToPixel(fits.at(series)->c[0]);
            if (std::isfinite(y)) {
                offset.stroke.moveTo(double(p0), y);
                offset.stroke.lineTo(double(p0 + P), y);
                out.push_back(std::move(offset));
            }
        }
        auto curve = [&](std::int64_t index, double alpha) {
            DrawingItem item;
            // The curves take the series colour with reduced opacity, so the data stays visible
            // beneath them.
            item.color = kv::Color::rgb(col.red, col.green, col.blue, alpha);
            LinePlot builder;
            const double* values = curves.at(index)->data();
            for (std::int64_t k = 0; k <= P; ++k)
                plotPointDecimated(builder, double(p0 + k), Y.valueToPixel(values[k]));
            bezierPathFromPoints(builder, item.stroke);
            out.push_back(std::move(item));
        };
        if (fitType != 5)
            curve(1, 0.3);
        if (fitType == 2 || fitType == 4 || fitType == 6)
            curve(2, 0.4);
        // The total comes last and so lies over its components.
        curve(0, 0.5);
    }

    void searchPoint(std::int64_t series, std::int64_t xIndex)
    {
        MouseHit& m = mouseHit;
        const std::int64_t n = pointCount(series, xIndex);
        const T* v = seriesValues.at(series)->data();
        const heapT<U>* xa = xValues.at(xIndex);
        const U* xv = xa && xa->count() > 0 ? xa->data() : nullptr;
        auto consider = [&](std::int64_t k, double x) {
            // Distances are measured in pixels, so both axes count equally whatever their units.
            // The square is enough for comparing and spares the root.
            const double dx = m.xPixel(x) - m.mouseX, dy = m.yPixel(double(v[k])) - m.mouseY;
            const double d2 = dx * dx + dy * dy;
            if (!std::isfinite(d2))
                return;
            // On equal distance the earlier point, and the earlier series, stays.
            if (m.best < 0 || d2 < m.best) {
                m.best = d2;
                m.hitX = x;
                m.hitY = double(v[k]);
                m.hitSeries = series;
                m.hitPoint = k;
                m.hit = true;
            }
        };
        // Only points within 10 pixels to the left or right of the mouse are considered; the
        // vertical distance has no limit.
        const double xa0 = m.xValue(m.mouseX - 10), xb0 = m.xValue(m.mouseX + 10);
        if (xv) {
            const double lo = std::min(xa0, xb0), hi = std::max(xa0, xb0);
            // The x array may be in any order, so each point is checked against the window.
            for (std::int64_t k = 0; k < n; ++k) {
                const double x = double(xv[k]);
                if (x >= lo && x <= hi)
                    consider(k, x);
            }
            return;
        }
        const Axis& X = *xAxis;
        std::int64_t ka = X.indexOrigin, kb = X.indexOrigin;
        if (X.step != 0) {
            std::int64_t a = 0, b = 0;
            // Without x values the window turns directly into an index range, and only those
            // points are visited. At 4 pixels per index and the mouse over index 50, the window
            // runs from 47.5 to 52.5 and gives 47 to 52.
            if (!toIndex(double(X.divisor) * (xa0 - X.valueOrigin) / X.step, a) ||
                !toIndex(double(X.divisor) * (xb0 - X.valueOrigin) / X.step, b))
                return;
            ka = X.indexOrigin + a;
            kb = X.indexOrigin + b;
        }
        for (std::int64_t k = std::max<std::int64_t>(ka, 0); k <= kb && k < n; ++k)
            consider(k, X.indexToValue(double(k)));
    }

    void searchWidth(std::int64_t series, std::int64_t xIndex)
    {
        MouseHit& m = mouseHit;
        const std::int64_t n = pointCount(series, xIndex);
        const T* v = seriesValues.at(series)->data();
        const heapT<U>* xa = xValues.at(xIndex);
        const U* xv = xa && xa->count() > 0 ? xa->data() : nullptr;
        // Looks for places where the curve passes the height of the mouse, and takes the two
        // around the mouse as the ends of a width.
        const double level = m.yValue(m.mouseY);
        const double mx = m.xValue(m.mouseX);
        auto xOf = [&](std::int64_t k) { return xv ? double(xv[k]) : xAxis->indexToValue(double(k)); };
        bool marker = false;
        for (std::int64_t k = 1; k < n; ++k) {
            const double p = double(v[k - 1]), c = double(v[k]);
            // A pair of neighbouring points counts when the level lies between them, ends
            // included, whether the curve rises or falls. NaN values fail both tests.
            if (!((p < c && p <= level && level <= c) || (c <= p && c <= level && level <= p)))
                continue;
            const double xp = xOf(k - 1), xc = xOf(k);
            // Interpolates the crossing on the straight line between the points: from 2 at x = 10
            // to 6 at x = 14, the level 3 is passed at x = 11. A flat pair would divide by zero
            // and takes its first x.
            const double lx = c == p ? xp : xp + (level - p) * (xc - xp) / (c - p);
            const double d = std::fabs(lx - mx);
            if (m.best < 0 || d < m.best) {
                // marker means that the nearest crossing so far still waits for its partner. With
                // the mouse at 10 and crossings at 4 and 11, the 11 is nearer and lies beyond the
                // mouse, so the 4 becomes the second end.
                if (marker && lx > mx) {
                    m.secondX = m.hitX;
                    m.hit = true;
                    marker = false;
                } else {
                    marker = true;
                }
                m.best = d;
                m.hitX = lx;
                m.hitY = level;
                m.hitSeries = series;
                m.bracket[0] = xp;
                m.bracket[1] = p;
                m.bracket[2] = xc;
                m.bracket[3] = c;
            } else {
                // The next crossing is farther away, so it becomes the partner of the nearest one:
                // with the mouse at 10 and crossings at 4, 8 and 13, the width runs from 8 to 13.
                if (marker) {
                    m.secondX = lx;
                    m.hit = true;
                }
                marker = false;
            }
        }
    }

    // Written by draw on the main thread before the jobs start, and only read by them.
    Rect plotArea_{};
};

template <class T>
using PlotY = PlotXY<T, int>;

// Appends float values to the plot as one series of doubles, with the x
// indices when given and not empty and copies of the error arrays when given;
// recomputes the data range when asked. Nothing happens without values.
void addFloatSeries(PlotXY<double, int>* plot, const heapT<float>* values, const vecT<int>* x = nullptr,
                    bool updateRange = false, const heapT<double>* yErrors = nullptr,
                    const heapT<double>* xErrors = nullptr);

// Files that include this header leave the code of these instances to plotXY.cpp, which saves
// compiling the template everywhere. A new instance needs a line here and one there.
extern template class PlotXY<double, double>;
extern template class PlotXY<double, int>;
extern template class PlotXY<long, int>;
extern template class PlotXY<unsigned char, double>;
extern template class PlotXY<float, float>;
extern template class PlotXY<unsigned short, unsigned short>;
extern template class PlotXY<unsigned char, unsigned char>;
extern template class PlotXY<signed char, signed char>;
extern template class PlotXY<short, short>;
extern template class PlotXY<int, int>;

} // namespace graph
