#pragma once
// The output lines of the acousto-optic deflector controller: its 9-bit control
// word goes out on digital lines of the interface device named by
// aodInterfaceHandle, framed by line 1 (raised first) and line 4 (raised last).
#include "devices/InterfaceSpeedy.h"

// The deflector controller's interface device; 0 (none) until one is opened.
extern DaqHandle aodInterfaceHandle;

// Puts bits 0-8 of word on the data lines (higher bits are ignored). The
// device's answers are not examined: without a device nothing changes.
void aodOutputControlWord(unsigned int word);
// Sets every line aodOutputControlWord writes to 0, line 4 last.
void aodClearControlLines();

// The deflectors' frequency setting from the window's slider value v: the
// centre 96 - (v - 850) x 10 / 100 MHz and the widest range symmetric about
// it inside 70 .. 117 MHz.
double aodCentreFrequency(double sliderValue);
double aodRangeLow(double sliderValue);
double aodRangeHigh(double sliderValue);
// A frequency in MHz as a deflector tuning word: the frequency limited to the
// range, times 32768, truncated, divided by 500.
int aodTuningWord(double mhz, double sliderValue);
