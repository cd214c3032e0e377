#pragma once
// The two-class threshold of a set of sampled intensities by the iterative
// intermeans method: the threshold moves to the midpoint of the two class
// means until it settles.
#include "neuron/ns/src/std/nserror.h"

enum {
    NS_TWO_CLASS_THRESHOLD = 0,
    NS_TWO_CLASS_MEAN = 1,
    NS_TWO_CLASS_HALF_DIFFERENCE = 2,
    NS_TWO_CLASS_UPPER_FRACTION = 3,
    NS_TWO_CLASS_CONTRAST = 4
};

// Writes the threshold, the mean of all values, half the difference of the
// class means, the fraction of values at or above the threshold and the
// contrast (half difference / fraction) / (scale / 2) into result[0..4]. With
// clamp the values are first pulled into threshold -/+ half difference and
// the threshold found again from there (the values change in place). count
// must be at least 1. Out of memory gives code 49.
nserror twoClassThreshold(nsfloat* values, nssize count, nsfloat result[5], nsboolean clamp, nsdouble scale);
