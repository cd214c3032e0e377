#pragma once
// A chain of digital filters as a time-course plot keeps it, the names of the
// filter kinds, and the last settings of each kind kept in the preferences
// ("DigitalFilter_" + name, a flattened record of 64 bytes). The dialog that
// edits a chain is installed by the user interface.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "numeric/digitalFilter.h"

class windowT;

using DigitalFilterChain = std::vector<DigitalFilter>;

// The wavelet family of a family number (0 daubechies ... 5 bspline-centered;
// below 0 the first, above 5 the last).
const char* waveletFamilyName(double family);
// The orders a wavelet family offers, in menu order.
const std::vector<int>& waveletFamilyOrders(double family);

// The name of a filter's kind: "none", "Moving average", "Linear regress",
// "Butterworth", "FFT", "Bessel", "Wavelet <family>" (family in params[3]),
// "Median"; any other kind is "none".
std::string digitalFilterName(const DigitalFilter& f);
// The names of a chain joined by "; ".
std::string digitalFilterNames(const DigitalFilterChain& chain);

// A filter's title ("Butterworth (lowpass 4 100)", "Wavelet haar (lowpass 12)",
// "error" after the parameters of a filter that failed); type 0 gives
// "filter:none", or nothing when quiet.
std::string digitalFilterTitle(const DigitalFilter& f, bool quiet);
std::string digitalFilterParameterText(const DigitalFilter& f);
// A plot's window title followed by its filter chains: for the first chain,
// and for the second when given, " [...]" with the titles of its filters
// joined by "; " (a chain without filters adds nothing).
std::string plotTitleWithFilters(const std::string& windowTitle, const DigitalFilterChain& first,
                                 const DigitalFilterChain* second);

// The 64 bytes a kind's default is kept in: a flattened record (tag 0, length
// 56) holding 1, the kind, the option, the count 5 and the five parameters.
std::array<std::uint8_t, 64> flattenDigitalFilterDefault(const DigitalFilter& f);
// Reads stored default bytes into f: kind and option, then as many parameters
// as the stored count says (at most five, at most as many as the bytes hold).
// False, f unchanged, for bytes too short for the record's head.
bool readDigitalFilterDefault(const std::uint8_t* bytes, std::size_t size, DigitalFilter& f);

// Stores f as the default of its kind in the preferences.
void storeDigitalFilterDefault(const DigitalFilter& f);
// Makes f a filter of the kind with that kind's stored default, or the built-in
// default when none is stored (moving average, linear regression and median set
// only the window; the others order 4, 100, 100, 0, 3 with option 0).
void loadDigitalFilterDefault(DigitalFilter& f, std::int32_t kind);

// Edits a chain in place with the digital filter dialog beside owner: apply,
// when given, runs after every change once the rows are read into the chain;
// title replaces "Filter: " with the owner's title. 0 after OK, 257 after
// Cancel, 256 while another filter dialog is open, 270 without a dialog.
int runDigitalFiltersDialog(DigitalFilterChain& chain, windowT* owner, const std::function<void()>& apply,
                            const std::string* title);
using DigitalFiltersDialogRunner =
    std::function<int(DigitalFilterChain&, windowT*, const std::function<void()>&, const std::string*)>;
// The dialog runDigitalFiltersDialog opens; the user interface installs it.
DigitalFiltersDialogRunner& digitalFiltersDialogRunner();
