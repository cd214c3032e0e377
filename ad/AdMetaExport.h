#pragma once
// Text export of the records selected in a record store: per record one file
// of all channels, or one file per channel, in a chosen folder.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad/AdConv.h"

struct AdTextExportOptions {
    bool tab = false;             // column separator tab, else comma
    bool singleFile = false;      // all channels of a record in one file
    bool titleAtTopLine = false;  // a title line before the values
    // "ViewAdExportAsText_tab", "ViewAdExportAsText_singleFile" and
    // "ViewAdExportAsText_titleAtTopLine" (off when missing).
    static AdTextExportOptions fromPreferences();
};

// The name a save panel proposes for an export: "%@_%@" of the data file's
// name without its extension and the record's data id.
std::string proposedExportName(const ElOpFile& dataFile, const AdConv& record);

// Writes the records into folder (made with its missing parents). Each record
// is loaded from its data file and released after; the first that cannot be
// loaded ends the export with its status. Files are "<id>.txt" (per channel
// of a record of several channels "<id>_<n>.txt"), or with "_2", "_3", ...
// while that name exists; a file that cannot be created is skipped and, after
// the others, reported (266 with its name). Values are (count - offset) x
// scale of the channel's samples (filtered where a filter is set), "%f".
int writeTextFiles(const std::string& folder, const std::vector<AdConv*>& records, const AdTextExportOptions& o);

// How the records go to Igor Pro's files ("ViewAdExportAsIgorBinary_fileType").
enum class AdIgorFileType { wavePerChannel = 0, packedPerRecord = 1, onePacked = 2 };
// "ViewAdExportAsIgorBinary_fileType" (0 when missing or out of range).
AdIgorFileType adIgorFileTypeFromPreferences();

// Writes the records as Igor waves of 32-bit floats in their units, 'ms' x
// units at the sampling interval and the channels' display ranges as full
// scale, channels from the last to the first, each wave named the data id
// (with "_<n>" for records of several channels). wavePerChannel and
// packedPerRecord: path becomes a folder (made with its missing parents) of
// "<wave>.ibw" or "<id>.pxp" files; onePacked: path with the extension "pxp"
// is the one packed experiment of every record. Names already taken get "_2",
// "_3", ... A record that cannot be loaded is skipped; 20,000,000 points or
// more end the export with "Data points must be less than 20000000 for Igor"
// (266); a file that cannot be written ends it with its status.
int writeIgorBinaryFiles(const std::string& path, const std::vector<AdConv*>& records, AdIgorFileType type);

// A data id as a file name in the export folder: "/" and NUL become "_", and
// an id that names no file ("", ".", "..") becomes "_" as well.
std::string exportFileBase(const std::string& dataId);

// Before the ABF save panel: "exportABFconcat" and the switches
// "exportABFchan%d" get their defaults, and "exportABFchan%dEnabled" says for
// n = 1 .. 8 whether every selected record has channel n. Nothing happens
// without records.
void prepareAbfExport(const std::vector<AdConv*>& records);

// Writes the records into one ABF file at path, by the switches
// "exportABFchan%d" (n = 1 .. 8, on when missing) and "exportABFconcat":
// 0 one sweep per record, in the switched-on channels the records have in
// common; otherwise one sweep of the records' channels side by side (at most
// 16, the shortest record's length). A channel's counts are stored with its
// scale and offset so that readers of the format get its physical values. The
// file is made under a temporary name and takes its name only when complete: a
// record that cannot be loaded, records of different sampling intervals or a
// writer error end the export, leave any earlier file of that name as it was,
// and are answered with their text (266).
int writeAbfFile(const std::string& path, const std::vector<AdConv*>& records);

// ---------------------------------------------------------------- one record's sweeps

// The options of the text export of a record's sweeps, process-wide.
struct AdSweepTextOptions {
    std::uint8_t channels = 0;   // bit i: channel i + 1
    bool wholeSweep = true;      // else the shown time range
    bool timeColumn = true;
    std::int16_t timeUnit = 0;   // -4 .. 3
    bool headerLine = true;
    bool allSweeps = false;      // every sweep of the data file
    bool separateFiles = false;  // with all sweeps
    bool namesFromDataIds = true;
    std::int32_t sweepCount = 1;

    static AdSweepTextOptions& current();
    // Bytes 344 .. 353 of the A/D settings record, in the record's byte order.
    void pack(std::uint8_t* record, bool little) const;
    void unpack(const std::uint8_t* record, bool little);
};

// Writes the record's current sweep as tab-separated text: an optional time
// column, one column per chosen channel in physical units, and a mark column
// when samples lie at comment marks (1) or overlap the exposure of other data
// (2, asked of every window). 0, or 266 with the file's name when it cannot be
// created or written.
int writeSweepText(AdConv& record, const std::string& path, const AdSweepTextOptions& o);

// The export after the save panel: one or more sweeps from the record on
// (every sweep of its data file with allSweeps), each in a file named from
// the chosen path; the record shown before is loaded again afterwards.
// 266 "No channel is selected." without a channel, nothing written.
int exportSweepTexts(AdConv& record, const std::string& chosenPath, const AdSweepTextOptions& o);

// ---------------------------------------------------------------- the save panel of one record's sweeps

// What the options view shows of the record: its channels (the others' boxes
// are disabled), the points of the whole sweep and, only where the shown range
// is not the whole sweep, the points of that range.
struct AdSweepTextPanelFacts {
    int channelCount = 0;
    std::int64_t wholePoints = 0;
    std::optional<std::int64_t> rangePoints;
};
AdSweepTextPanelFacts sweepTextPanelFacts(AdConv& record);

// The sweep choice of the options view after one of its controls was used:
// using the separate-files box turns it on; it stays on only with all sweeps
// chosen and can be used only then; its companion box shows the opposite, and
// the sweep count is hidden while separate files are on.
struct AdSweepTextChoice {
    bool separateFiles = false;
    bool separateEnabled = false;
    bool companion = true;
    bool countHidden = false;
};
AdSweepTextChoice sweepTextChoice(bool allSweeps, bool separateFiles, bool separateBoxUsed);

// The options view below the save panel (the window file "ViewAdExportText"),
// made by the window side from the options and the record's facts.
class AdSweepTextView {
public:
    virtual ~AdSweepTextView() = default;
    virtual kv::host::View* view() = 0;
    // The options as the view shows them now.
    virtual AdSweepTextOptions options() const = 0;
};
using AdSweepTextViewMaker =
    std::function<std::unique_ptr<AdSweepTextView>(const AdSweepTextOptions&, const AdSweepTextPanelFacts&)>;
AdSweepTextViewMaker& sweepTextViewMaker();

// The text export of a record ("text file..." of the Export submenu): a save
// panel in the data file's folder with the options view, "Export as text
// file(s)." and the data id followed by ".txt" proposed; on OK the options are
// kept for the next panel and the sweeps are written (exportSweepTexts).
// 257 for Cancel, else the export's status.
int runTextExportPanel(AdConv& record);
