#pragma once
// A/D channels to and from Igor Pro: a channel sent as a wave of 32-bit floats
// in its units with the record's time scaling (optionally in a graph of its
// own), the waves of Igor's current data folder listed, and chosen waves made
// the channels of a record.
#include <cstdint>
#include <string>
#include <vector>

class AdConv;

// The trace colour of each channel, three 16-bit components.
extern std::uint16_t adChannelColorTable[8][3];

// What a channel send takes besides the channel and its points.
struct AdChannelWave {
    const char* waveName = nullptr;  // null: "ad" and the data id
    bool withOffset = false;         // x offset from the first point
    double gain = 1;
    double barX = 0, barY = 0;       // the legs of the L-shaped scale bar
    float lineSize = 0.1f;
    bool display = false;            // a graph of its own
    const char* plotName = nullptr;  // null: "plot" and the wave name
    bool drawScaleBar = false;
    bool keepAxes = false;
    std::int64_t timeUnit = -1;      // index into the time-unit table
    const std::uint16_t* colour = nullptr;  // null: black
    bool overwrite = true;
};

// Sends channel c's points first..last (at most 19,999,998 of them) as a wave:
// 266 without an Igor Pro, 256 for a point range outside the record; a failed
// send is reported as "Could not send a wave to Igor!" with its status.
int sendChannelToIgor(AdConv& record, int channel, std::int64_t first, std::int64_t last, const AdChannelWave& how);

// The names of the waves of Igor's current data folder, in Igor's order.
int listIgorWaves(std::vector<std::string>& names);

// Makes the named Igor waves (16-bit integers or 32-bit floats) the channels of
// the record, at most its channel limit: the timing from the first wave's x
// scaling, every channel the first wave's point count long (shorter waves padded
// with zeros, longer ones cut), float waves scaled to -16384..16384 counts.
// 256 without names; 266 for a wave of another type.
int importIgorWaves(AdConv& record, const std::vector<std::string>& names);
