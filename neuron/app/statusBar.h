#pragma once
// The tracing windows' status line: nine text slots that independent parts of
// the tracing logic set on their own; the line is slot 0 followed by a blank
// and each of the slots 1 to 8, rebuilt whenever a slot changes.
#include <string>
#include <vector>

#include "neuron/ns/src/std/nsdefs.h"

inline constexpr nsint kStatusBarSlots = 9;

// Sets one slot (null clears it; the slots are made on first use); a slot
// outside 0-8 changes nothing. The line the slots now make.
std::string statusBarSetSlot(std::vector<std::string>& slots, const nschar* text, nsint slot);
