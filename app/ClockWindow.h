#pragma once
// The clock window "Timer": the date and time, and two stopwatches whose laps
// go to the log. It exists once for the whole run; its close box hides it.
#include <cstdint>
#include <ctime>
#include <string>

#include "foundation/windowT.h"

class ClockWindow : public windowT {
public:
    struct Stopwatch {
        bool running = false;
        std::int64_t accumulated = 0; // seconds
        std::int64_t start = 0;       // calendar seconds
    };

    // Control tags of the window "DialogClockWindow".
    const std::int32_t display1 = 3, display2 = 8, reset1 = 6, reset2 = 11, lap1 = 2, lap2 = 7;
    static constexpr long kDateTimeTag = 1, kSwitch1 = 4, kSwitch2 = 9, kLogTimeTag = 12;

    std::int64_t now = 0; // the calendar second last shown
    std::int64_t unused = 0;
    Stopwatch watch[2];

    ClockWindow() = default;

    // Loads "DialogClockWindow", places it from "ClockWindow_windowOrigin", shows it
    // when "ClockWindow_isVisible", zeroes the stopwatches and starts the 0.95 s
    // idle timer. 0, or 256 when the window cannot be loaded.
    int open();

    void idle() override;
    void refresh();
    void updateControls();
    bool doCommand(long tag) override;
    int message(messageT* m) override;
    void requestClose() override { setVisible(false); }
    bool canClose() override { return true; }

    // Elapsed seconds of stopwatch i (0 or 1) at the time t.
    std::int64_t elapsed(int i, std::int64_t t) const;
    // "hh:mm:ss" of a number of seconds.
    static std::string elapsedText(std::int64_t seconds);

    // The clock the window reads (calendar seconds); tests set their own.
    static std::int64_t (*currentTime)();
};

// "MM/DD/YYYY hh:mm:ss" of a calendar time in local time: the program's date-and-time text.
std::string dateTimeString(std::int64_t calendarSeconds);
// "hh:mm:ss" of a calendar time in local time.
std::string timeString(std::int64_t calendarSeconds);

// The process's clock window.
ClockWindow& theClockWindow();
