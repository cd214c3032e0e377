/*
 * Fits an autoregressive model by raising its order one step at a time. wk1 and wk2 hold the
 * forward and backward prediction errors; each order k takes its last coefficient from their
 * correlation, corrects the lower ones, and shrinks the error for the next order.
 */
#include "numeric/burg.h"

#include <cstddef>

int burgCoefficients(const std::vector<double>& x, int m, BurgResult& result)
{
    const std::size_t n = x.size();
    if (m < 1 || n < std::size_t(m) + 1)
        return 256;
    // Indices from 1 as in the recurrence; element 0 is unused.
    double p = 0;
    for (double v : x)
        p += v * v;
    double xms = p / double(n);
    std::vector<double> wk1(n + 1), wk2(n + 1), wkm(std::size_t(m) + 1), d(std::size_t(m) + 1);
    wk1[1] = x[0];
    wk2[n - 1] = x[n - 1];
    for (std::size_t j = 2; j + 1 <= n; ++j) {
        wk1[j] = x[j - 1];
        wk2[j - 1] = x[j - 1];
    }
    for (std::size_t k = 1; k <= std::size_t(m); ++k) {
        double num = 0, denom = 0;
        for (std::size_t j = 1; j <= n - k; ++j) {
            num += wk1[j] * wk2[j];
            denom += wk1[j] * wk1[j] + wk2[j] * wk2[j];
        }
        if (denom == 0)
            return 256;
        d[k] = 2 * num / denom;
        xms *= 1 - d[k] * d[k];
        // Needs the order k - 1 coefficients from wkm, because d is being overwritten.
        for (std::size_t i = 1; i < k; ++i)
            d[i] = wkm[i] - d[k] * wkm[k - i];
        if (k == std::size_t(m))
            break;
        for (std::size_t i = 1; i <= k; ++i)
            wkm[i] = d[i];
        // In place, so j must rise: wk2[j] reads wk1[j + 1] before its update.
        for (std::size_t j = 1; j + k + 1 <= n; ++j) {
            wk1[j] -= wkm[k] * wk2[j];
            wk2[j] = wk2[j + 1] - wkm[k] * wk1[j + 1];
        }
    }
    result.d.assign(d.begin() + 1, d.end());
    result.xms = xms;
    return 0;
}
