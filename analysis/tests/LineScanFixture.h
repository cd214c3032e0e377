#pragma once
// A line FRAP fit job over a synthetic line scan whose diffusion constant is known.
#include <cmath>
#include <cstdint>

#include "analysis/frap/LineFrapFit.h"

// A line scan of 200 positions and 80 rows 50 ms apart: a Gaussian bleach of
// width 4 pixels in the middle of an even line, recovering by diffusion with
// D pixel^2/s along a line long enough to be endless (the exact solution).
inline LineFRAPfitJob lineScanOfKnownD(double D)
{
    LineFRAPfitJob job;
    const std::int64_t w = 200, h = 80;
    job.data = matTb<double>(w, h, false);
    job.rowTimes.allocate(h, true);
    for (std::int64_t k = 0; k < h; ++k) {
        *job.rowTimes.at(k) = 50.0 * double(k);
        const double t = 0.05 * double(k - 1);  // row 1 is the first after the bleach
        const double var = 16 + 2 * D * t;
        for (std::int64_t j = 0; j < w; ++j) {
            const double x = double(j) - 99.5;
            job.data.data()[k * w + j] =
                k == 0 ? 1000.0 : 1000.0 * (1 - 0.6 * std::sqrt(16 / var) * std::exp(-x * x / (2 * var)));
        }
    }
    job.method = 2;
    return job;
}

