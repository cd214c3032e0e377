#pragma once
// A correlation curve's fit report as text in its layouts, and its export to
// Igor Pro: the lag wave, the curve with its error bars, fit, components and
// residual, the graph with its title, the fit-range marker, the report text box
// and the place on an Igor layout.
#include <cstdint>
#include <string>

#include "plot/correlation/correlation.h"

namespace kv {

namespace corr {

// The names an export of one curve uses. The graph names receive the names
// Igor gave the new graphs.
struct IgorCurveNames {
    std::string gWave, tauWave;
    std::string* graphName = nullptr;
    const std::string* graphTitle = nullptr;
    std::string* secondGraph = nullptr;
    const std::string* secondTitle = nullptr;
    bool appendToSecond = false;  // the second graph exists: the curve is added to it
};

// Sends the curve (normalised by its fitted G0, or its largest G, when asked)
// as a wave and shows it against the lag wave (which the caller sent) in a new
// graph; with its standard deviation as error bars; in the second graph; with
// withFit and a fit, the component, residual and fit waves. 0, the status of
// the curve wave when it could not be sent, or the last failing step's status.
int exportUnitToIgor(FcsUnit& u, bool normalise, bool withFit, const IgorCurveNames& names);

} // namespace corr

// The fit report of a point's channel (-1 the cross curve): style 0 compact,
// 1 a table row (with the count rates), 2 an Igor text box, 3 text; symbols
// picks the symbol labels; without acquisition the bin factor and the bleach
// correction are left out (stored sets). An unfitted curve reports "fit error".
std::string fitReport(Correlation& c, std::int64_t point, std::int64_t channel, int style, bool symbols,
                      bool acquisition = true);

// A rectangle on an Igor layout (points); after each use it moves down by its height.
struct IgorLayoutRect {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// Exports a point's channel (-1 the cross curve) to Igor Pro. The counter
// counts the curves of a batch (it places the report boxes; 0 marks the first);
// option normalises the curve; overlay names a graph that receives every curve
// of the batch. 0, 256 for a point or channel the set has not (the counter
// unchanged), else the first failing Igor step's status.
int exportCurveToIgor(Correlation& c, std::int64_t point, std::int64_t channel, const std::string* graphName,
                      const std::string* windowName, bool layout, IgorLayoutRect* rect, std::int64_t& counter,
                      bool option, const std::string* overlay);

} // namespace kv
