#include "numeric/gslWavelets.h"

#include <gtest/gtest.h>

// Each name finds GSL's own family (looked up in the library by the
// variable's name); an unknown name falls to the last.
TEST(GslWavelets, NamesFindTheLibrarysFamilies)
{
    const struct {
        const char* name;
        const gsl_wavelet_type* type;
    } cases[] = {
        {"daubechies", gsl_wavelet_daubechies},
        {"daubechies-centered", gsl_wavelet_daubechies_centered},
        {"haar", gsl_wavelet_haar},
        {"haar-centered", gsl_wavelet_haar_centered},
        {"bspline", gsl_wavelet_bspline},
        {"bspline-centered", gsl_wavelet_bspline_centered},
        {"no such family", gsl_wavelet_bspline_centered},
        {nullptr, gsl_wavelet_bspline_centered},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.type, nullptr);
        EXPECT_EQ(gslWaveletType(c.name), c.type) << (c.name ? c.name : "(null)");
    }
}
