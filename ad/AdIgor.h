#pragma once
// A/D channels to and from Igor Pro: a channel sent as a wave of 32-bit floats
// in its units with the record's time scaling (optionally in a graph of its
// own), the waves of Igor's current data folder listed, and chosen waves made
// the channels of a record.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AdConv;
namespace igor {
struct Wave;
}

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
// The same with waves at hand (read from a wave file or a packed experiment).
int importWavesAsChannels(AdConv& record, const std::vector<igor::Wave>& waves);
// The same with the j-th named wave from waveAt.
int importWavesAsChannels(AdConv& record, const std::vector<std::string>& names,
                          const std::function<int(std::size_t j, igor::Wave&)>& waveAt);

// The dialog "DialogAdImportFromIgor": the waves listed in a table, chosen
// receives the selected ones in row order. 257 when the user cancels.
using IgorWaveChooser = std::function<int(const std::vector<std::string>& waves, std::vector<std::string>& chosen)>;
IgorWaveChooser& igorWaveChooser();
// The import dialog's modal run ends on Import (1) and Cancel (4) only.
long importDialogItemFilter(long item);

// Lists Igor's waves, lets the user choose and opens the chosen waves as the
// channels of a new record window: 266 without an Igor Pro or with "No wave in
// Igor!" for an empty data folder, 257 when cancelled, the import's status
// (the window then goes again), else 0.
int importAdFromIgor();
// A new record window filled by fill, titled title (empty: the record's data
// id); the window goes again when fill fails, whose status is the answer.
int showWavesAsRecord(const std::function<int(AdConv&)>& fill, const std::string& title);
// Opens an Igor binary wave (.ibw) or the waves of a packed experiment (.pxp)
// as the channels of a new record window titled with the file's name: the
// reader's status, or the import's ("wave must be 16bit integer or 32bit
// float in Igor." for waves of another type).
int openIgorWaveFile(const std::string& path);

// The remembered settings of the export of a record to Igor Pro (the dialog changes them).
struct AdExportToIgorSettings {
    bool wholeRecord = true, display = true, scaleBars = true, showAxes = false, black = false, layout = false,
         newLayout = false;
    std::int64_t timeUnit = -1;  // ms
    float timeBarLength = 0.1f;  // seconds
    struct Channel {
        std::int16_t exportOn = 1, axis = 0, axisStart = 0, axisEnd = 100;
        float gain = 1.0f, verticalBar = 1.0f;
    } channels[8];
};
extern AdExportToIgorSettings adExportToIgorSettings;

// How a channel is sent: sendChannelToIgor unless a record of several sweeps sends one wave per sweep.
using AdChannelSender =
    std::function<int(AdConv& record, int channel, std::int64_t first, std::int64_t last, const AdChannelWave& how)>;

// Exports the record by the remembered settings: its channels as waves in a
// fresh data folder and, with display, one graph of them with their axes,
// colours, ranges, hidden axes, scale bars and event marks, optionally on a
// layout. plotName null: "plot" and the data id; waveNames: one a channel
// (empty or missing: "ad<data id>_<channel from 1>"). 0 or the first failing
// step's status (256 for a sweep count below 1).
int exportAdRecordToIgor(AdConv& record, const std::string* plotName, const std::vector<std::string>* waveNames,
                         int sweepCount = 1, const AdChannelSender& sender = {});

// The dialog "DialogAdExportToIgor": the remembered settings for the record,
// stored on Export (which then exports) or on "save settings". 257 on Cancel
// or after saving, else the export's status.
int runAdExportToIgorDialog(AdConv& record, int sweepCount = 1, const AdChannelSender& sender = {});
