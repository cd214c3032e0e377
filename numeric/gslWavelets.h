#pragma once
// GSL's wavelet families by name: "daubechies", "daubechies-centered", "haar",
// "haar-centered", "bspline" and "bspline-centered" (any other name gives the
// last). GSL names them by variables of its library, which the program opens
// at its first call (cmake/lazyLibraries.cmake): they are looked up in the
// library by name, so no code reads them directly. Null when the library or
// the family cannot be found.
#include <gsl/gsl_wavelet.h>

const gsl_wavelet_type* gslWaveletType(const char* name);
