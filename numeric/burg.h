#pragma once
// Burg's maximum-entropy method: the all-poles (autoregressive) coefficients of a
// trace and its mean square discrepancy.
#include <vector>

struct BurgResult {
    std::vector<double> d; // d[0 .. m-1]: the coefficients 1 .. m
    double xms = 0;
};

// Coefficients of order m >= 1 for x (at least m + 1 samples). 0 on success; 256
// when the recurrence meets a zero denominator (a trace of zeros) or the trace is
// too short, with result unchanged.
int burgCoefficients(const std::vector<double>& x, int m, BurgResult& result);
