#include "seqplot/SeqFilePlot.h"

#include <algorithm>

SeqFilePlot::SeqFilePlot(SeqImage* image, const std::string& name, double x, double y)
    : SeqPlotCurFrame(image, SeqPlot::Kind::file, 1011, name, x, y)
{
    rangeLow = 0;
    rangeHigh = 255;
    yDataRange[0] = yDataRange[1] = 0;
}

void SeqFilePlot::addUnit(const PlotUnit& u, std::int64_t timeStampSec)
{
    if (recordings.empty())
        timeOrigin = timeStampSec;
    recordings.push_back(u);
    for (int r = 0; r < kMaxRois; ++r)
        for (float v : {u.value[r], u.value2[r]}) {
            yDataRange[0] = std::min(yDataRange[0], double(v));
            yDataRange[1] = std::max(yDataRange[1], double(v));
        }
}

double SeqFilePlot::frameTime(std::int64_t f) const
{
    return f >= 0 && f < frameCount() ? recordings[std::size_t(f)].timeMs * 0.001 : 0;
}

std::pair<std::int64_t, std::int64_t> SeqFilePlot::frameIndexRange() const
{
    return {0, frameCount() - 1};
}

float SeqFilePlot::rawValue(std::int64_t roi, std::int64_t frame, int set)
{
    if (set != 0 || roi < 0 || roi >= kMaxRois || frame < 0 || frame >= frameCount())
        return 0;
    const PlotUnit& u = recordings[std::size_t(frame)];
    const BioImage& s = sequence();
    if (s.wavelengthCount >= 2 || s.firstF2 || s.lastF2)
        return float(convertRatioValue(s.ratioParams, u.value[roi], u.value2[roi]));
    return u.value[roi];
}

bool SeqFilePlot::isRoiShown(std::int64_t roi, int set) const
{
    return set == 0 && roi >= 0 && roi < std::min<std::int64_t>(roiCount(), kMaxRois);
}

std::string SeqFilePlot::title() const
{
    std::string n = sequence().fileName();
    const std::size_t slash = n.find_last_of('/');
    if (slash != std::string::npos)
        n.erase(0, slash + 1);
    const std::size_t dot = n.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        n.erase(dot);
    return n + " filePlot";
}

void SeqFilePlot::releaseValues()
{
    recordings.clear();
    recordings.shrink_to_fit();
}

void SeqFilePlot::requestClose()
{
    windowT::close();
    releaseValues();
}
