#pragma once
// The time units of the program, indexed from -4 (picoseconds) to 3 (days),
// each with three names (short, medium, long) and its units per second. An
// index outside the table keeps seconds (factor 1) with an empty name.
namespace timeUnitTable {

struct Unit {
    const char* names[3];
    double perSecond;
};

inline const Unit* at(int u)
{
    static const Unit units[] = {
        {{"ps", "psec", "picoseconds"}, 1e12},       {{"ns", "nsec", "nanoseconds"}, 1e9},
        {{"us", "usec", "microseconds"}, 1e6},       {{"ms", "msec", "milliseconds"}, 1000},
        {{"s", "sec", "seconds"}, 1},                {{"min", "min", "minutes"}, 1.0 / 60},
        {{"h", "hour", "hours"}, 1.0 / 3600},        {{"d", "day", "days"}, 1.0 / 86400},
    };
    return u >= -4 && u <= 3 ? &units[u + 4] : nullptr;
}

// Units per second of u (1 outside the table).
inline double factor(int u) { return at(u) ? at(u)->perSecond : 1.0; }
// Name 0, 1 or 2 of u ("" outside the table).
inline const char* name(int u, int which) { return at(u) ? at(u)->names[which] : ""; }

}  // namespace timeUnitTable
