#pragma once
// The complex FFT cube: a cube of complex floats that transforms itself in
// place through FFTW's plans (measured once, see fftwPlans.h): each plane's x
// and y axes as one job, then the z lines of each row as one job. Where FFTW
// has no plan (sides beyond its int sizes) the program's own transform runs
// axis by axis: a radix-2 FFT for power-of-two lengths and a direct DFT for
// the others, as parallel jobs over planes (x and y) or rows (z). A transform stops between lines when the user
// asks to cancel (Ctrl+. / Esc); the rest of the cube stays as it is, and an
// inverse transform is still scaled.
//
// Users make an empty cube, allocate width x height x depth elements in buf and
// set the sizes with setSize (or use the sizing constructor). Both transforms
// agree to float rounding.
#include <cstdint>

#include "containers/cubeT.h"
#include "containers/geometry.h"

template <class T>
class fft3dT : public cubeTb<complexT<T>> {
public:
    // FFTW's transforms; false: the own transform on every axis (the
    // reference FFTW's results are checked against).
    bool usePlatformFFT = true;

    fft3dT() = default;
    // width x height x depth elements (cleared when clear); without memory when
    // the allocation fails (data() null).
    fft3dT(std::int64_t width, std::int64_t height, std::int64_t depth, bool clear)
        : cubeTb<complexT<T>>(width, height, depth, clear)
    {
    }
    fft3dT(const fft3dT& other) : cubeTb<complexT<T>>(other), usePlatformFFT(other.usePlatformFFT) {}
    fft3dT& operator=(const fft3dT&) = delete;
    ~fft3dT() override = default;

    // Allocates width x height x depth elements and sets the dense sizes;
    // answers buf's status (-108 when the memory cannot be had).
    std::int64_t allocate(std::int64_t width, std::int64_t height, std::int64_t depth, bool clear);

    // The forward 3-D DFT (X[k] = sum x[j] exp(-2 pi i jk / n) along each axis)
    // when forward, else the inverse including the 1 / (W H D) scaling. Answers
    // false when the user cancelled it part way.
    bool transform(bool forward);
    // Divides every element by the largest modulus; an all-zero cube stays zero.
    void normalizeByMaxModulus();
    // Exchanges the first n/2 elements of every line with the next n/2, along x,
    // y and (when depth is not 1) z; for odd n the last element stays in place.
    void swapHalves();
};

extern template class fft3dT<float>;
