#include "devices/AODcontrollerLines.h"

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
