// The toolkit side of the peak plot: its window is a plot window (toolbar,
// graph view with the eight value axes, core view) made when the plot opens.
#include "ad/AdPeakPlotNS.h"

#include "ad/AdPeakPlot.h"
#include "plot/graph/PlotWindowNS.h"

void installAdPeakPlotWindows()
{
    AdPeakPlot::controllerFactory() = [](AdPeakPlot& plot) {
        auto* c = new PlotWindowNS;
        if (!c->initWithPlotWindow(&plot)) {
            delete c;
            return false;
        }
        return true;
    };
}

// Installed while the program starts (kept by the library's INSTALLS).
bool kdAdPeakPlotNSInstalled = (installAdPeakPlotWindows(), true);
