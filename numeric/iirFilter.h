#pragma once
// Butterworth and Bessel IIR filters designed from their analog prototypes by
// the bilinear transform (cut-off frequencies prewarped), run as a cascade of
// second-order sections in direct form II.
#include <cstdint>
#include <utility>
#include <vector>

namespace iir {

enum class Family { butterworth, bessel };
enum class Pass { lowPass = 0, highPass = 1, bandPass = 2 };

// One section: y = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) x.
struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

struct Cascade {
    std::vector<Section> sections;
    double gain = 1;
    // The two delay values of each section.
    using State = std::vector<std::pair<double, double>>;
    State rest() const { return State(sections.size(), {0.0, 0.0}); }
    // Filters n samples in place, from rest.
    void run(double* x, std::int64_t n) const;
    // Filters n samples in place from the state given, which it leaves as the
    // last sample left it (so a later call goes on where this one ended).
    void run(double* x, std::int64_t n, State& state) const;
};

// Designs a filter of order 1..6 at sampling rate fs: the cut-off of a low- or
// high-pass, or the centre and band width of a band-pass (order pole pairs).
// The Bessel prototype is normalised to half power at its cut-off, as the
// Butterworth is; the pass band's gain is 1 (at DC, at the Nyquist frequency,
// at the band's centre). False for a design outside 0 < frequencies < fs / 2.
bool design(Family family, Pass pass, int order, double fs, double freq, double width, Cascade& out);

} // namespace iir
