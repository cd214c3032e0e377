#pragma once
// Otsu thresholds over 256 bins: the first bin of the strictly largest
// between-class variance, scanned from the low end.
#include <cstdint>

// The bin of a histogram of n values (0 when no bin wins, as for one filled bin).
int otsuBinOfHistogram(const std::int64_t (&hist)[256], std::int64_t n);

// The Otsu threshold of n floats: 256 bins between their minimum and maximum
// (the maximum in bin 255), the answer min + range * bin / 255. Values that are
// not finite are left out; nothing (or nothing finite) gives 0.
float otsuThresholdFloat(const float* v, std::int64_t n);
