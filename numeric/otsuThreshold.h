#pragma once
// Otsu thresholds over 256 bins: the first bin of the strictly largest
// between-class variance, scanned from the low end.
#include <cstdint>
#include <optional>
#include <utility>

// The bin of a histogram of n values (0 when no bin wins, as for one filled
// bin); score, when given, receives the winning between-class product
// m0 m1 (mean0 - mean1)^2 of bin indices (0 when no bin wins).
int otsuBinOfHistogram(const std::int64_t (&hist)[256], std::int64_t n, double* score = nullptr);

// The Otsu threshold of n floats: 256 bins between their minimum and maximum
// (the maximum in bin 255), the answer min + range * bin / 255. Values that are
// not finite are left out; nothing (or nothing finite) gives 0.
float otsuThresholdFloat(const float* v, std::int64_t n);

// The least of n floats that lies above Otsu's class of low values (a bin past
// the one otsuThresholdFloat answers): the threshold "value at least t" that
// parts the two classes. Nothing when the values are all one (or none finite).
std::optional<float> otsuUpperClassLeast(const float* v, std::int64_t n);

// The Otsu threshold of n signed 32-bit values and its score: 256 bins
// between their minimum and maximum (bin (v - min) 255 / (max - min), in 64
// bits for any range), the answer min + (max - min) bin / 255, truncated.
// Nothing gives (0, 0); one value repeated gives (that value, 0).
std::pair<std::int32_t, double> otsuThresholdInt(const std::int32_t* v, std::int64_t n);
