/*
 * Maps a wavelet family's name to GSL's type object, looked up by symbol in the library loaded at
 * the first call.
 */
#include "numeric/gslWavelets.h"

#include <dlfcn.h>

#include <string_view>

const gsl_wavelet_type* gslWaveletType(const char* name)
{
    const std::string_view s(name ? name : "");
    // A null, empty or unknown name ends at the last case, centred B-splines.
    const char* variable = s == "daubechies"            ? "gsl_wavelet_daubechies"
                           : s == "daubechies-centered" ? "gsl_wavelet_daubechies_centered"
                           : s == "haar"                ? "gsl_wavelet_haar"
                           : s == "haar-centered"       ? "gsl_wavelet_haar_centered"
                           : s == "bspline"             ? "gsl_wavelet_bspline"
                                                        : "gsl_wavelet_bspline_centered";
    // The library stays open: the types point into it.
    static void* const library = ::dlopen(KD_GSL_SONAME, RTLD_NOW | RTLD_GLOBAL);
    // The load is tried once: after a failure, later calls answer null too.
    if (!library)
        return nullptr;
    void* found = ::dlsym(library, variable);
    // The symbol is itself a pointer variable, so its address is read through once.
    return found ? *static_cast<const gsl_wavelet_type* const*>(found) : nullptr;
}
