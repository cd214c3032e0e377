#include "numeric/spikeTiming.h"

void traceMeanAndVariance(const std::vector<float>& v, double& mean, double& variance)
{
    mean = variance = 0;
    if (v.empty())
        return;
    double s = 0, ss = 0;
    for (float x : v) {
        s += x;
        ss += double(x) * double(x);
    }
    const double n = double(v.size());
    mean = s / n;
    variance = ss / n - mean * mean;
}
