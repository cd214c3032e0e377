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
