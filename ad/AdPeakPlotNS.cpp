// The toolkit side of the peak plot: its window is a plot window (toolbar,
// graph view with the eight value axes, core view) made when the plot opens.
#include "ad/AdPeakPlotNS.h"

#include "ad/AdPeakPlot.h"
#include "plot/graph/PlotWindowNS.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

void installAdPeakPlotWindows()
{
    AdPeakPlot::controllerFactory() = [](AdPeakPlot& plot) {
        auto* c = new PlotWindowNS;
        if (!c->initWithPlotWindow(&plot)) {
            delete c;
            return false;
        }
        // The stability read-out under the graph: one field per 2 minutes, the oldest first.
        if (QWidget* top = c->widget())
            if (auto* column = qobject_cast<QVBoxLayout*>(top->layout())) {
                auto* row = new QWidget(top);
                auto* fields = new QHBoxLayout(row);
                fields->setContentsMargins(4, 0, 4, 2);
                for (int i = 0; i < AdPeakPlot::stabilityBins; ++i) {
                    auto* f = new QLabel(row);
                    f->setProperty("tag", qlonglong(AdPeakPlot::stabilityFirstTag + i));
                    f->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                    fields->addWidget(f, 1);
                }
                column->addWidget(row);
            }
        return true;
    };
}

// Installed while the program starts (kept by the library's INSTALLS).
bool kdAdPeakPlotNSInstalled = (installAdPeakPlotWindows(), true);
