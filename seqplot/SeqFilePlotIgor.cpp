// The file plot in Igor Pro: the recordings' times as one wave, and for each of
// raw F1, raw F2 and ratio (the last two of a two-channel sequence) one wave per
// ROI in a graph of its own, optionally with the sequence image, a title and the
// comment on a page layout.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "bridges/igor.h"
#include "element/timeUnitTable.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/sequence/SeqImageIgor.h"
#include "platform/status.h"
#include "seqplot/SeqFilePlot.h"
#include "seqplot/SeqPlotsToIgor.h"

int exportFilePlotToIgor(SeqFilePlot& plot)
{
    if (plot.recordings.empty())
        return kStatusError;
    if (!igor::channel().available())
        return igor::notFound();
    SeqImage& seq = plot.sequence();
    const std::string id = seq.dataId().substr(0, 10);
    std::string title = id, imageWave;
    SeqPlotIgorOptions& o = SeqPlotIgorOptions::current;
    igorOptionsFromPreferences();
    if (runSeqPlotIgorDialog) {
        if (const int st = runSeqPlotIgorDialog(seq, o, imageWave, title); st != 0)
            return st;
        igorOptionsToPreferences();
    }
    if (imageWave.empty())
        imageWave = id + "_img";

    int st = 0;
    const std::string layoutName = igor::legalName(id);
    if (o.onLayout && o.newLayoutPage) {
        if (!o.seqImage)
            st = igor::send(stringf("Layout /C=1 as \"%@\"", igor::quoted(layoutName)));
        else
            st = exportGraphsToIgorLayout(seq, true, &layoutName, o.imageModeFirst, o.imageSubOption1,
                                          o.imageSubOption2, o.imageModeThird, imageWave, std::nullopt);
    } else if (o.seqImage) {
        st = exportGraphsToIgorLayout(seq, o.onLayout, nullptr, o.imageModeFirst, o.imageSubOption1,
                                      o.imageSubOption2, o.imageModeThird, imageWave, std::nullopt);
    }
    if (st == 0 && o.onLayout) {
        st = igorLayoutTitleBox(title, std::nullopt);
        if (st == 0 && o.note)
            st = igorCommentTextboxes(seq, o.fontSize, std::nullopt);
    }
    if (st != 0)
        return st;

    const std::int64_t n = std::int64_t(plot.recordings.size());
    const std::int32_t unit = seq.plotTimeUnit;
    const double factor = plot.timeUnitFactor() * 0.001;
    const bool timeWave = !o.plotOption26;
    std::string timeName;
    if (timeWave) {
        std::vector<float> t(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i)
            t[std::size_t(i)] = float(plot.recordings[std::size_t(i)].timeMs * factor);
        igor::Wave w;
        if ((st = igor::makeWave(w, stringf("%@_filePlot_lapse", id), t.data(), n, "", "", false, 1, 0, 0, 0)) != 0 ||
            (st = igor::sendToIgor(w, false)) != 0)
            return st;
        timeName = w.name;
    }
    // Without a time wave the points lie one frame time apart: a line scan's
    // lines per frame at its line time, else the frame interval.
    const double frameTicks = seq.isLineScan() ? double(seq.exposureTicks) : double(seq.frameIntervalOrExposure());
    const double step = seq.timeUnitMs() * frameTicks * factor;

    const bool twoChannel = seq.wavelengthCount >= 2 || seq.firstF2 || seq.lastF2;
    const std::int64_t rois = std::min<std::int64_t>(plot.roiCount(), SeqFilePlot::kMaxRois);
    struct Kind {
        const char* name;
        int which;  // 0 raw F1, 1 raw F2, 2 ratio
    };
    const Kind kinds[] = {{"raw1", 0}, {"raw2", 1}, {"ratio", 2}};
    for (int g = 0; g < (twoChannel ? 3 : 1); ++g) {
        const Kind& k = kinds[g];
        const std::string B = igor::legalName(seqPlotIgorWindowName(seq, k.name));
        igor::Wave data;
        if ((st = igor::setWave(data, B, igor::kFloat32, n, "", timeWave ? "" : timeUnitTable::name(unit, 0),
                                timeWave ? 1.0 : step, 0, 0, 0, false)) != 0)
            return st;
        std::string display = "Display ";
        std::vector<float> v(static_cast<std::size_t>(n));
        for (std::int64_t z = 0; z < rois; ++z) {
            for (std::int64_t i = 0; i < n; ++i) {
                const SeqFilePlot::PlotUnit& u = plot.recordings[std::size_t(i)];
                v[std::size_t(i)] = k.which == 0   ? u.value[z]
                                    : k.which == 1 ? u.value2[z]
                                                   : float(convertRatioValue(seq.ratioParams, u.value[z], u.value2[z]));
            }
            data.name = igor::legalName(stringf("%@_%d", B, int(z)));
            data.data.resize(v.size() * sizeof(float));
            std::memcpy(data.data.data(), v.data(), data.data.size());
            if ((st = igor::sendToIgor(data, false)) != 0)
                return st;
            display += (z > 0 ? "," : "") + data.name;
        }
        if (timeWave)
            display += " vs " + timeName;
        display += stringf(" as \"%@\";DoWindow/C %@;Label bottom \"[%@]\"", igor::quoted(B), B,
                           std::string(timeUnitTable::name(unit, 1)));
        igor::CommandBatch batch;
        batch.append(display);
        batch.flush();
        std::string colours;
        for (std::int64_t z = 0; z < rois; ++z) {
            if (colours.size() >= 301) {
                batch.append(colours);
                colours.clear();
            }
            colours += colours.empty() ? "ModifyGraph " : ",";
            colours += stringf("rgb(%@_%d)=(%@)", B, int(z), igorRoiColorText(seq.roiColors, z));
        }
        if (!colours.empty())
            batch.append(colours);
        batch.append(stringf("ModifyGraph lsize=%.1f", double(o.lineSize)));
        if (o.onLayout)
            batch.append(stringf("AppendToLayout/M %@ (%.1f,%.1f,%.1f,%.1f)/F=0/T=1", B, 5.0, 11 + 5.8 * g, 15.0,
                                 16 + 5.8 * g));
        if ((st = batch.flush()) != 0)
            return st;
    }
    igor::channel().activate();
    return 0;
}

int SeqFilePlot::message(messageT* m)
{
    if (m && m->code == msgExportToIgor)
        return exportFilePlotToIgor(*this);
    return SeqPlotCurFrame::message(m);
}
