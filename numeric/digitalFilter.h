#pragma once
// One digital filter setting run over an array of float samples: the kinds a
// time-course plot chains (moving averages, Butterworth and Bessel IIR
// filters, FFT pass filters, wavelet filters, running median).
#include <cstdint>
#include <functional>

// A filter setting: kind (0 none, 1 moving average, 2 linear-regression moving
// average, 3 Butterworth, 4 FFT, 5 Bessel, 6 wavelet, 7 running median), option
// (window length for kinds 1, 2, 7; 0 low-pass, 1 high-pass, 2 band-pass for
// the others) and five parameters (order, frequency, band width, zero-phase or
// wavelet family, wavelet member).
struct FilterSetting {
    std::int32_t type = 0;
    std::int32_t option = 5;
    double params[5] = {0, 0, 0, 0, 0};
};

// One digital filter as the A/D channels and the time-course plot units hold
// it: the setting's kind, option and five parameters, and failed, set by the
// plot filter chains when the filter fails (channel filtering neither sets nor
// reads it). installSeqPlots installs the kernel apply runs; without it an
// active filter reports that it cannot run.
struct DigitalFilter {
    std::int32_t type = 0;
    std::int32_t option = 5;
    double params[5] = {0, 0, 0, 0, 0};
    bool failed = false;
    // Filters n samples in place at the given sampling rate; 0 or a failure status.
    int apply(float* samples, std::int64_t n, double rate) const;
    using Kernel = std::function<int(const DigitalFilter&, float*, std::int64_t, double)>;
    static Kernel kernel;
};

// Filters n samples from in into out (they may be the same array) at the given
// sampling rate. 0 on success; 270 for a kind above 7 (nothing written); 256
// with nothing written for a window kind (1, 2, 7) with a window below one
// sample and for an FFT or wavelet filter of fewer than two samples. An
// invalid Butterworth or Bessel setting (order below 1 after clamping to 6, a
// frequency not between 0 and half the rate, too few samples for the
// zero-phase padding of 3 x order) answers 256 with the samples copied
// unchanged; a wavelet filter of fewer than two samples answers 256 and a
// failed transform the wavelet library's status, out left as it was.
int applyFilterSetting(const FilterSetting& f, const float* in, float* out, std::int64_t n, double rate);

// The same kinds over a channel's 16-bit samples (in and out may be the same
// array): each result is cut toward zero and held inside -32768..32767; the
// FFT kind's doubling is done on the cut value. The zero-phase IIR passes run
// with one filter whose state goes on from the forward pass into the backward
// pass. Window kinds (1, 2, 7) with a window below one sample answer 256 and
// write nothing; the rest answers as above (an invalid IIR setting copies the
// samples). zero is the count of the physical value 0: every kind filters the
// samples less zero and adds it back, so a pass that removes the baseline
// brings the trace to zero in its units.
int applyDigitalFilter(const FilterSetting& f, const std::int16_t* in, std::int16_t* out, std::int64_t n, double rate,
                       double zero = 0);

// The Butterworth or Bessel response (kind 3 or 5) over n doubles, before any
// rounding: the zero-phase backward pass starts from rest or, with carryState,
// from the state the forward pass left. 0, or 256 (out then holds in).
int iirResponse(const FilterSetting& f, const double* in, double* out, std::int64_t n, double rate, bool carryState);

// The sample of rank trunc(clamp(n * percent / 100, 1, n)), at most n - 1, of
// the samples sorted ascending; the samples are not reordered. 0 for none.
std::int16_t percentileOfSamples(const std::int16_t* v, std::int64_t n, double percent);

// The element of rank trunc(clamp(n * percent / 100, 1, n)), at most n - 1, of
// the values sorted ascending; the values are not reordered. 0 for no values.
float percentileOfFloats(const float* v, std::int64_t n, double percent);
