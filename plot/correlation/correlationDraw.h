#pragma once
// The outputs of a correlation curve: its fit report as text, its table, and
// its drawing with fit, component curves and residual into a plot rectangle;
// and the correlation window's whole plot (curves on a logarithmic lag axis
// and, below them, the bleach fits of the traces).
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "plot/correlation/fcsUnit.h"

namespace kv {
class CorrelationUI;
}

namespace kv::corr {

// Maps a value v to pixel origin + (v - value origin) * pixel span / value span.
struct AxisTransform {
    double v0 = 0, vspan = 1, p0 = 0, pspan = 1;
    double map(double v) const { return vspan == 0 ? p0 : p0 + (v - v0) * pspan / vspan; }
};

inline constexpr Rgb16 kComponentColours[3] = {{39321, 52428, 65535}, {32768, 65535, 32768}, {61440, 61440, 16384}};
inline constexpr Rgb16 kResidualColour{47872, 47872, 47872}, kFullFitColour{65535, 39168, 65535};
inline constexpr const char* kNegativeFractionText = "A fraction became negative. Try different initial values";
// Shown under a weighted fit that left out the points at the shortest lags
// whose G is not above 0: the count of them.
std::string leftOutPointsText(std::int64_t count);

// The fitted parameter vector rebuilt from a unit's stored results, and the
// settings to evaluate it with (S set to the fitted S).
std::vector<double> fitVectorOf(const FcsUnit& u, FitSettings& settings);

// One curve: points between firstLag and lastLag; points of one lag drawn at
// their mean with a vertical line over their range; with error values a
// light band in place of the line.
void drawCurve(Canvas& c, const std::vector<double>& tau, const std::vector<double>& values, Rgb16 colour,
               const CanvasRect& rect, const AxisTransform& x, const AxisTransform& y, double firstLag, double lastLag,
               const std::vector<double>* errors, bool dashed);
// The curves of a unit's stored fit at its lags: the components (when the
// model has several terms), the whole fit and the residual G - fit.
struct FitCurves {
    std::vector<std::vector<double>> components;
    std::vector<double> fit, residual;
    bool negativeFraction = false;  // a fitted fraction below 0 (not in eta-C mode)
};
FitCurves fitCurvesOf(const FcsUnit& u);
// What normalised curves are divided by: the fitted G0, or the largest G without a fit.
double normaliserOf(const FcsUnit& u);
// The green, red and cross curves of a cross curve's two-colour fit at its
// lags (refitted first when its settings changed; normalised by what the
// curve was normalised by before that); false without a fitted model.
struct FccsFitCurves {
    std::vector<double> green, red, cross;
};
class FccsUnit;
bool fccsFitCurvesOf(FccsUnit& u, bool normalise, FccsFitCurves& out);

// The curve of a unit (x transform of log10 of the lag), with its fit when
// withFit (refitted first when its settings changed); 0.
int drawUnit(FcsUnit& u, Canvas& c, const CanvasRect& rect, bool normalise, bool withFit, const AxisTransform& x,
             const AxisTransform& y, double firstLag, double lastLag);

// The fit result as text: header 0 inline, 1 table, 2 lines; lead, colon and
// line separate items; unicode picks the symbol labels; continuing: the text
// follows other text, so its first item has its separator too.
std::string reportText(const FcsUnit& u, int header, const char* lead, const char* colon, const char* line, bool unicode,
                       bool continuing = false);
// "tau [ms]\tG\n" and one "%f\t%f\n" line per lag.
std::string curveTable(const FcsUnit& u);

// The correlation window's plot of its shown curves into rect.
void drawCorrelationPlot(CorrelationUI& w, Canvas& c, const CanvasRect& rect);
// The labels of the lag axis: every whole decade from the lag minimum while
// below the lag maximum, with as many decimals as the decade needs.
std::vector<std::pair<double, std::string>> lagLabels(double lagMinimum, double lagMaximum);
// The shown curves: the selected rows' curves, or every curve when none is selected.
std::vector<FcsUnit*> shownUnits(CorrelationUI& w);

} // namespace kv::corr
