// A sequence plot in R: the frame times, the shown traces of both plot units
// and the mean and standard deviation over the ROIs as R vectors, drawn with
// R's base graphics.
#include <cmath>

#include "bridges/Rscript.h"
#include "foundation/stringf.h"
#include "plot/graph/igorExport.h"
#include "seqplot/SeqPlotBase.h"

std::pair<double, double> SeqPlotBase::roiMeanAndDeviation(std::int64_t frame, int unit)
{
    const std::int64_t n = lastRoiIsBackground() ? roiCount() - 1 : roiCount();
    if (n < 1)
        return {0, 0};
    double sum = 0, squares = 0;
    for (std::int64_t roi = 0; roi < n; ++roi) {
        const double v = calcPlotValues(roi, frame, unit);
        sum += v;
        squares += v * v;
    }
    const double k = double(n);
    // Rounding can leave the sum of squared deviations a little below zero.
    return {sum / k, std::sqrt(std::max(0.0, (squares - sum * sum / k) / k))};
}

int SeqPlotBase::exportToR()
{
    SeqImage& seq = sequence();
    if (seq.timeCoursesPending && !seq.hasNoData())
        seq.calcRoiTimeCourses();
    rbridge::Channel& r = rbridge::channel();
    const std::string base = graph::legalRName(title());
    // Every step's failure is the answer, the first one counting; only a
    // trace that cannot be sent ends the export early.
    int failure = 0;
    auto note = [&](int st) {
        if (failure == 0)
            failure = st;
        return st;
    };
    const double factor = timeUnitFactor();
    const vec2<double> t = timeRange();
    note(r.run(stringf("plot(0,0,type=\"n\", ylim = c(%f, %f), xlim=c(%f,%f),xlab=\"\",ylab=\"\")", rangeLow,
                       rangeHigh, t.x * factor, t.y * factor)));
    const std::int64_t frames = frameCount();
    std::vector<double> lapse(std::size_t(std::max<std::int64_t>(frames, 0)));
    for (std::int64_t f = 0; f < frames; ++f)
        lapse[std::size_t(f)] = frameTime(f) * factor;
    const std::string lapseName = base + "_lapse";
    note(rbridge::sendDoubles(lapseName, lapse.data(), frames));

    const SeqImage::PlotDisplay& d = display();
    const std::int64_t rois = roiCount();
    const std::int32_t active = activeRoi();
    const bool onlyActive = d.onlyActiveRoi && active >= 0 && active < rois;
    std::vector<float> values(lapse.size());
    if (!d.hideEachPlot)
        for (int unit = 0; unit < (hasBackgroundValues() ? 2 : 1); ++unit)
            for (std::int64_t roi = 0; roi < rois; ++roi) {
                if (!isRoiShown(roi, unit) || (onlyActive && roi != active))
                    continue;
                for (std::int64_t f = 0; f < frames; ++f)
                    values[std::size_t(f)] = calcPlotValues(roi, f, unit);
                std::string name = base;
                if (rois > 1)
                    name += stringf("_%d", int(roi + 1));
                if (unit == 1)
                    name += "_back";
                const int sent = note(rbridge::sendValues(name, values.data(), frames));
                const kv::Color c = seq.roiColor(roi);
                note(r.run(stringf("lines(%@,%@,col=%@)", lapseName, name,
                                   rbridge::rColorString(c.red, c.green, c.blue, 1))));
                if (sent != 0)
                    return failure;
            }

    if (d.showMean) {
        std::vector<float> mean(lapse.size()), deviation(lapse.size());
        for (std::int64_t f = 0; f < frames; ++f) {
            const auto [m, sd] = roiMeanAndDeviation(f, 0);
            mean[std::size_t(f)] = float(m);
            deviation[std::size_t(f)] = float(sd);
        }
        const std::string meanName = base + "_mean", stdName = base + "_std";
        const std::string color = rbridge::rColorString(0, 0, 0, 1);
        note(rbridge::sendValues(meanName, mean.data(), frames));
        if (d.showStdev)
            note(rbridge::sendValues(stdName, deviation.data(), frames));
        note(r.run(stringf("points(%@,%@,cex=1,pch=1,col=%@)", lapseName, meanName, color)));
        if (d.showStdev)
            note(r.run(stringf("arrows(%@,%@-%@,%@,%@+%@, length=0,col=%@)", lapseName, meanName, stdName, lapseName,
                               meanName, stdName, color)));
    }
    return failure;
}
