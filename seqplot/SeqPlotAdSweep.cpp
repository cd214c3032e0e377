// The linked A/D sweep in the time-course plots of a sequence.
#include <string>
#include <strings.h>

#include "ad/AdDialogOffline.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/canvas.h"
#include "seqplot/SeqPlotBase.h"

namespace {

// Whether the window holds the record of the id (its first 10 characters, letters in either case).
bool holdsRecord(const AdDialogOffline& w, const std::string& id)
{
    const std::string own = w.dataId().substr(0, 10), wanted = id.substr(0, 10);
    return own.size() == wanted.size() && strcasecmp(own.c_str(), wanted.c_str()) == 0;
}

AdDialogOffline* loadedSweep(SeqImage& seq)
{
    AdDialogOffline* r = linkedAdSweep(seq, false);
    return r && r->isRecordLoaded() ? r : nullptr;
}

} // namespace

AdDialogOffline* linkedAdSweep(SeqImage& seq, bool load)
{
    return sequenceSettings.showLinkedAdSweep ? seq.linkedAdRecord(load) : nullptr;
}

void installLinkedAdSweeps()
{
    // Without loading, only a window that shows the record itself (not another
    // record of its series) is the linked one.
    BioImage::adRecordLookup() = [](const std::string& id, bool load) -> AdDialogOffline* {
        AdDialogOffline* w = AdDialogOffline::findByDataID(id, load);
        return w && (load || holdsRecord(*w, id)) ? w : nullptr;
    };
    SeqPlotCompanions::hasLoadedAdSweep = [](SeqImage& seq) { return loadedSweep(seq) != nullptr; };
    SeqPlotCompanions::drawAdSweep = [](SeqImage& seq, kv::Canvas& c, const windowRect& band, double t0,
                                        double t1) {
        AdDialogOffline* r = loadedSweep(seq);
        if (!r)
            return;
        // The record's own window keeps its time window: it is set for this drawing only.
        const double from = r->shownFrom, to = r->shownTo;
        r->AdConv::setTimeRange(t0, t1);
        {
            kv::CanvasStateScope keep(c);
            const int width = sequenceSettings.plotLineWidths[1];
            c.setLineWidth(width > 0 ? double(width) : 0.1);
            kv::CurrentCanvasScope current(c);
            r->drawSweep(kv::CanvasRect{band.left(), band.top(), band.right() - band.left(),
                                        band.bottom() - band.top()});
        }
        r->shownFrom = from;
        r->shownTo = to;
    };
}
