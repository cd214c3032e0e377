#pragma once
// Butterworth and Bessel IIR filters designed from their analog prototypes by
// the bilinear transform (cut-off frequencies prewarped), run as a cascade of
// second-order sections (run in transposed direct form II).
#include <algorithm>
#include <cstdint>
#include <functional>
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
    // The two delay values of each section (a filter from rest has zeros).
    using State = std::vector<std::pair<double, double>>;
    State rest() const { return State(sections.size(), {0.0, 0.0}); }
    // Filters n samples in place, from rest.
    void run(double* x, std::int64_t n) const;
    // Filters n samples in place from the state given, which it leaves as the
    // last sample left it (so a later call goes on where this one ended).
    void run(double* x, std::int64_t n, State& state) const;
    // The same over samples i = 0 .. n - 1 that load(i) gives, each result
    // handed to store(i, value): conversions on the way in and out run in the
    // shadow of the filter's own arithmetic.
    template <class Load, class Store>
    void runWith(std::int64_t n, State& state, Load load, Store store) const;

private:
    template <std::size_t M, class Load, class Store>
    void runSections(std::int64_t n, State& state, Load& load, Store& store) const;
};

// Transposed direct form II, section after section for each sample: the
// sample's own path through a section is one multiply and one add.
template <std::size_t M, class Load, class Store>
void Cascade::runSections(std::int64_t n, State& state, Load& load, Store& store) const
{
    const Section* s = sections.data();
    double z1[M > 0 ? M : 1], z2[M > 0 ? M : 1];
    for (std::size_t k = 0; k < M; ++k) {
        z1[k] = state[k].first;
        z2[k] = state[k].second;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        double v = load(i);
        for (std::size_t k = 0; k < M; ++k) {
            const double y = s[k].b0 * v + z1[k];
            z1[k] = s[k].b1 * v - s[k].a1 * y + z2[k];
            z2[k] = s[k].b2 * v - s[k].a2 * y;
            v = y;
        }
        store(i, v * gain);
    }
    for (std::size_t k = 0; k < M; ++k)
        state[k] = {z1[k], z2[k]};
}

template <class Load, class Store>
void Cascade::runWith(std::int64_t n, State& state, Load load, Store store) const
{
    state.resize(sections.size(), {0.0, 0.0});
    switch (sections.size()) {
    case 0: return runSections<0>(n, state, load, store);
    case 1: return runSections<1>(n, state, load, store);
    case 2: return runSections<2>(n, state, load, store);
    case 3: return runSections<3>(n, state, load, store);
    case 4: return runSections<4>(n, state, load, store);
    case 5: return runSections<5>(n, state, load, store);
    case 6: return runSections<6>(n, state, load, store);
    default: {
        // Designs have at most six sections; a longer cascade runs in parts
        // (through one function type, so the parts instantiate nothing new).
        using LoadFn = std::function<double(std::int64_t)>;
        using StoreFn = std::function<void(std::int64_t, double)>;
        Cascade first, rest;
        first.sections.assign(sections.begin(), sections.begin() + 6);
        rest.sections.assign(sections.begin() + 6, sections.end());
        rest.gain = gain;
        State a(state.begin(), state.begin() + 6), b(state.begin() + 6, state.end());
        std::vector<double> mid(static_cast<std::size_t>(n > 0 ? n : 0));
        first.runWith(n, a, LoadFn(load), StoreFn([&mid](std::int64_t i, double v) { mid[static_cast<std::size_t>(i)] = v; }));
        rest.runWith(n, b, LoadFn([&mid](std::int64_t i) { return mid[static_cast<std::size_t>(i)]; }), StoreFn(store));
        std::copy(a.begin(), a.end(), state.begin());
        std::copy(b.begin(), b.end(), state.begin() + 6);
    }
    }
}

// Designs a filter of order 1..6 at sampling rate fs: the cut-off of a low- or
// high-pass, or the centre and band width of a band-pass (order pole pairs).
// The Bessel prototype is normalised to half power at its cut-off, as the
// Butterworth is; the pass band's gain is 1 (at DC, at the Nyquist frequency,
// at the band's centre). False for a design outside 0 < frequencies < fs / 2.
bool design(Family family, Pass pass, int order, double fs, double freq, double width, Cascade& out);

} // namespace iir
