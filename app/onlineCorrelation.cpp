/*
 * Connects a running acquisition to the correlation plot of its image sequence through four hooks:
 * one tells whether the fit tab is shown, the others feed data, restart the run and refresh the
 * display. Each call looks the plot up afresh, so plots may come and go between calls, and a
 * sequence without a correlation is left alone.
 */
#include "app/onlineCorrelation.h"

#include <cstdint>

#include "acquisition/camera/BioImageDialog.h"
#include "seqplot/SeqPlotWithCorrelation.h"

namespace {

// The first plot in list order that holds a correlation wins; the sparse plot is tried only after
// the whole list. The plot keeps ownership, so the pointer is for immediate use.
CorrelationSeqPlot* correlationOf(BioImageDialog::SeqImageT& s)
{
    for (std::int64_t i = 0; i < s.plots.count(); ++i)
        if (auto* p = dynamic_cast<SeqPlotWithCorrelation*>(*s.plots.at(i)); p && p->correlation)
            return p->correlation.get();
    if (auto* p = dynamic_cast<SeqPlotWithCorrelation*>(s.sparsePlot.get()); p && p->correlation)
        return p->correlation.get();
    return nullptr;
}

template <class T>
void feedAs(CorrelationSeqPlot& c, const void* data, std::int64_t frames, std::int64_t stride)
{
    // Element k of pixel p at k * stride + p; one channel; on-line data is not bleach corrected.
    c.computeScanningFCS(static_cast<const T*>(data), frames, stride, 0, 1, true);
}

} // namespace

void installOnlineCorrelation()
{
    auto& hook = BioImageDialog::SeqImageT::onlineCorrelation();
    hook.fitTabShown = [](BioImageDialog::SeqImageT& s) {
        CorrelationSeqPlot* c = correlationOf(s);
        return c && c->isFitTabShown();
    };
    hook.feed = [](BioImageDialog::SeqImageT& s, const void* data, int type, std::int64_t frames, std::int64_t stride,
                   std::int64_t) {
        CorrelationSeqPlot* c = correlationOf(s);
        if (!c)
            return;
        // The type code picks how the raw bytes are read. The sign matters: the 16 bits 0xFFFF are
        // 65535 under codes 2, 4 and 5 but -1 under code 3. Data of an unlisted code is dropped.
        switch (type) {
        case 1: feedAs<std::uint8_t>(*c, data, frames, stride); break;
        case 2:
        case 4:
        case 5: feedAs<std::uint16_t>(*c, data, frames, stride); break;
        case 3: feedAs<std::int16_t>(*c, data, frames, stride); break;
        case 6: feedAs<float>(*c, data, frames, stride); break;
        case 7: feedAs<std::int8_t>(*c, data, frames, stride); break;
        case 8: feedAs<std::int32_t>(*c, data, frames, stride); break;
        default: break;
        }
    };
    hook.prepare = [](BioImageDialog::SeqImageT& s) {
        if (CorrelationSeqPlot* c = correlationOf(s))
            c->restartRun();
    };
    hook.refresh = [](BioImageDialog::SeqImageT& s) {
        if (CorrelationSeqPlot* c = correlationOf(s))
            c->refreshDisplay();
    };
}
