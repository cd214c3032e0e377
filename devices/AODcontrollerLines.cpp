#include "devices/AODcontrollerLines.h"

#include <algorithm>
#include <cmath>

DaqHandle aodInterfaceHandle = 0;

namespace {

// Output line of word bits 0 to 8.
constexpr int kDataLines[9] = {15, 14, 13, 12, 11, 10, 9, 5, 7};
constexpr int kStartLine = 1;
constexpr int kEndLine = 4;

} // namespace

void aodOutputControlWord(unsigned int word)
{
    daqSetDigitalLine(aodInterfaceHandle, kStartLine, 1);
    for (int bit = 0; bit < 9; ++bit)
        daqSetDigitalLine(aodInterfaceHandle, kDataLines[bit], (word >> bit) & 1u);
    daqSetDigitalLine(aodInterfaceHandle, kEndLine, 1);
}

void aodClearControlLines()
{
    for (int line : {1, 5, 9, 10, 11, 12, 13, 14, 15, 7, 4})
        daqSetDigitalLine(aodInterfaceHandle, line, 0);
}

double aodCentreFrequency(double v) { return 96.0 - (v - 850.0) * 10.0 / 100.0; }

namespace {
double aodHalfWidth(double v)
{
    const double c = aodCentreFrequency(v);
    return std::min(c - 70.0, 117.0 - c);
}
}  // namespace

double aodRangeLow(double v) { return std::clamp(aodCentreFrequency(v) - aodHalfWidth(v), 70.0, 117.0); }
double aodRangeHigh(double v) { return std::clamp(aodCentreFrequency(v) + aodHalfWidth(v), 70.0, 117.0); }

int aodTuningWord(double mhz, double v)
{
    const double lo = aodRangeLow(v), hi = aodRangeHigh(v);
    const double f = std::isnan(mhz) ? lo : std::clamp(mhz, std::min(lo, hi), std::max(lo, hi));
    return int(f * 32768.0) / 500;
}
