#define NS_MODULE "ns/src/std/nsthreshold"
#include "neuron/ns/src/std/nsthreshold.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "containers/heapT.h"
#include "foundation/neuronToolHelpers.h"
#include "platform/dispatch.h"

namespace {

struct Round {
    nsdouble threshold, half_difference, fraction, contrast;
};

int processors()
{
    static const int n = std::max(kv::dispatch::concurrency(), 1);
    return n;
}

// Rounds from t until the threshold moves by at most 0.001. A round that
// cannot get its arrays answers false.
bool settle(thresholdSplitJob& job, const nsfloat* values, nssize count, nsdouble t, nsdouble scale, Round* out)
{
    // Each round's partition is one of finitely many: a sequence that has not
    // settled after this many rounds keeps its last threshold.
    constexpr int kMaxRounds = 100000;
    for (int round = 0; round < kMaxRounds; ++round) {
        job.threshold = t;
        if (thresholdSplitPass(job, processors()) != 0)
            return false;
        nsdouble sUp = 0, sLow = 0;
        nsint64 nUp = 0, nLow = 0;
        for (int j = 0; j < processors(); ++j) {
            sUp += (*job.aboveSum)[j];
            nUp += (*job.aboveCount)[j];
            sLow += (*job.belowSum)[j];
            nLow += (*job.belowCount)[j];
        }
        Round r;
        if (nLow == 0) {
            r = Round{values[0], 0, 1, 0};
        } else {
            const nsdouble mUp = sUp / nsdouble(nUp), mLow = sLow / nsdouble(nLow);
            r.threshold = (mUp + mLow) / 2;
            r.half_difference = (mUp - mLow) / 2;
            r.fraction = nsdouble(nUp) / nsdouble(count);
            r.contrast = (r.half_difference / r.fraction) / (scale / 2);
        }
        *out = r;
        if (std::fabs(r.threshold - t) <= 0.001)
            return true;
        t = r.threshold;
    }
    return true;
}

} // namespace

nserror twoClassThreshold(nsfloat* values, nssize count, nsfloat result[5], nsboolean clamp, nsdouble scale)
{
    if (count == 0 || count > nssize(INT_MAX))
        return ns_error_inval();
    nsdouble sum = 0;
    for (nssize i = 0; i < count; ++i)
        sum += values[i];
    const nsdouble mean = sum / nsdouble(count);

    heapT<double> aboveSum, belowSum;
    heapT<int> aboveCount, belowCount;
    thresholdSplitJob job{&aboveSum, &aboveCount, &belowSum, &belowCount, values, 0, 0, std::int32_t(count)};
    Round first;
    if (!settle(job, values, count, mean, scale, &first))
        return ns_error_nomem();
    result[NS_TWO_CLASS_THRESHOLD] = nsfloat(first.threshold);
    result[NS_TWO_CLASS_MEAN] = nsfloat(mean);
    result[NS_TWO_CLASS_HALF_DIFFERENCE] = nsfloat(first.half_difference);
    result[NS_TWO_CLASS_UPPER_FRACTION] = nsfloat(first.fraction);
    result[NS_TWO_CLASS_CONTRAST] = nsfloat(first.contrast);
    if (!clamp)
        return NS_NO_ERROR;

    const nsdouble a = first.threshold - first.half_difference, b = first.threshold + first.half_difference;
    const nsdouble lo = std::min(a, b), hi = std::max(a, b);
    for (nssize i = 0; i < count; ++i) {
        const nsdouble v = values[i];
        values[i] = nsfloat(v > hi ? hi : std::max(v, lo));
    }
    Round second;
    if (!settle(job, values, count, first.threshold, scale, &second))
        return ns_error_nomem();
    if (second.threshold < first.threshold) {
        result[NS_TWO_CLASS_THRESHOLD] = nsfloat(second.threshold);
        result[NS_TWO_CLASS_HALF_DIFFERENCE] = nsfloat(second.half_difference);
        result[NS_TWO_CLASS_UPPER_FRACTION] = nsfloat(second.fraction);
        result[NS_TWO_CLASS_CONTRAST] = nsfloat(second.contrast);
    }
    return NS_NO_ERROR;
}
