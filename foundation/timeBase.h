#pragma once
// The process time base: the steady clock's ticks turned into seconds. The length
// of one tick is read once, on first use, and kept; file, acquisition, instrument,
// camera and socket code take time stamps and measure time-outs with it.
#include <atomic>

// Seconds per tick of the clock; 0 until first used.
extern std::atomic<double> secondsPerTick;

// The clock's time in seconds (an arbitrary, fixed origin; never goes backwards).
double currentSeconds();

// The local time of day as "HH:MM:SS" (the log lines' time stamp).
#include <string>
std::string localClockText();

// Returns after about ms milliseconds (at once for 0 or less).
void delayMs(double ms);
