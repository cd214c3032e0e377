// The import of Igor Pro waves as a new record: Igor's waves listed, the user's
// choice taken in the import dialog, and the chosen waves made the channels of
// a new record window, which goes again when they cannot fill it.
#include <cstring>
#include <memory>

#include "ad/AdDialogOffline.h"
#include "ad/AdIgor.h"
#include "bridges/igor.h"
#include "ad/AdPeakPlotIgor.h"
#include "platform/dispatch.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "platform/status.h"

IgorWaveChooser& igorWaveChooser()
{
    static IgorWaveChooser chooser;
    return chooser;
}

long importDialogItemFilter(long item)
{
    return item == 1 || item == 4 ? item : 0;
}

int importAdFromIgor()
{
    if (!igor::channel().available())
        return igor::notFound();
    std::vector<std::string> waves;
    const int listed = listIgorWaves(waves);
    if (waves.empty())
        return listed != 0 ? listed : int(storePendingText("No wave in Igor!"));
    if (!igorWaveChooser())
        return kStatusError;
    std::vector<std::string> chosen;
    if (const int st = igorWaveChooser()(waves, chosen))
        return st;
    // Double-precision waves are correlation curves: they open in a correlation viewer.
    if (igor::Wave first; !chosen.empty() && igor::receiveFromIgor(chosen.front(), first) == 0 &&
                          first.numberType == igor::kFloat64) {
        auto* c = new kv::ExtractedCorrelation();
        const int st = c->importIgorWaves(chosen);
        if (st != 0)
            delete c;
        return st;
    }
    auto w = std::make_unique<AdDialogOffline>(true, true);
    w->openWindow();
    if (const int st = importIgorWaves(*w, chosen)) {
        w->deleteOnClose = false;
        return st;
    }
    const std::string id(w->data_id, ::strnlen(w->data_id, ElOp::dataIdLength));
    if (kv::host::Window* win = w->window())
        win->setTitle(id);
    if (w->hasController())
        if (kv::host::Window* plot = w->peakPlot().window())
            plot->setTitle(id);
    w->commit();
    AdDialogOffline* shown = w.release();
    kv::dispatch::sync([shown] { shown->updateWindowControls(true); });
    shown->selectWindow();
    return 0;
}
