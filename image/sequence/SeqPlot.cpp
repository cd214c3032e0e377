// The value tables of a time-course plot.
#include "image/sequence/SeqPlot.h"

#include <algorithm>

#include "image/sequence/SeqImage.h"

// Keeps one value per ROI and time point in a main table and an optional background table of the
// same size. allocateTables drops the old tables before sizing new ones from frameCount, and
// valuesReady turns true only once that succeeds. The accessors check bounds themselves, so
// reading an unallocated set gives 0 and writing to it does nothing.
std::int64_t SeqPlot::frameCount() const
{
    // A line scan's time points are the lines of its frame.
    if (image && image->isLineScan())
        return image->lineCount();
    return image ? image->frameCount() : 0;
}

std::pair<std::int64_t, std::int64_t> SeqPlot::frameIndexRange() const
{
    // Both ends are inclusive; without an image this gives {0, -1}, an empty range.
    return {0, std::min(frameCount() - 1, image ? image->frameCount() : 0)};
}

double SeqPlot::frameTime(std::int64_t f) const
{
    return image ? image->timeOfFrame(f) * 0.001 : 0;
}

void SeqPlot::releaseValues()
{
    values = matTb<float>();
    backgroundValues = matTb<float>();
    valuesReady = false;
}

int SeqPlot::allocateValues(bool secondSet)
{
    return allocateTables(image ? image->rois().count() : 0, secondSet);
}

int SeqPlot::allocateTables(std::int64_t n, bool secondSet)
{
    releaseValues();
    const std::int64_t m = frameCount();
    if (n <= 0 || m <= 0) {
        // Nothing to measure counts as ready, with empty tables, not as a failure.
        valuesReady = true;
        return 0;
    }
    matTb<float> v(n, m, true);
    if (!v.data())
        return kStatusError;
    values = v;
    if (secondSet) {
        matTb<float> b(n, m, true);
        if (!b.data()) {
            // Drops the main table too, so a failure never leaves half a pair.
            releaseValues();
            return kStatusError;
        }
        backgroundValues = b;
    }
    valuesReady = true;
    return 0;
}

float SeqPlot::storedValue(std::int64_t roi, std::int64_t frame, int set) const
{
    const matTb<float>& t = set == 0 ? values : backgroundValues;
    const float* d = t.data();
    if (!d || roi < 0 || frame < 0 || roi >= t.w_ || frame >= t.h_)
        return 0;
    // Rows are frames and columns ROIs: with a stride of 8, ROI 2 of frame 3 is element 26.
    return d[frame * t.strideX_ + roi];
}

void SeqPlot::setStoredValue(std::int64_t roi, std::int64_t frame, int set, float v)
{
    matTb<float>& t = set == 0 ? values : backgroundValues;
    float* d = t.data();
    if (!d || roi < 0 || frame < 0 || roi >= t.w_ || frame >= t.h_)
        return;
    d[frame * t.strideX_ + roi] = v;
}
