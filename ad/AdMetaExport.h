#pragma once
// Text export of the records selected in a record store: per record one file
// of all channels, or one file per channel, in a chosen folder.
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

// A data id as a file name in the export folder: "/" and NUL become "_", and
// an id that names no file ("", ".", "..") becomes "_" as well.
std::string exportFileBase(const std::string& dataId);

// Before the ABF save panel: "exportABFconcat" gets its default, and
// "exportABFchan%dEnabled" says for n = 1 .. 8 whether every selected record
// has channel n. Nothing happens without records.
void prepareAbfExport(const std::vector<AdConv*>& records);

// Writes the records into one ABF file at path, by the switches
// "exportABFchan%d" (n = 1 .. 8, on when missing) and "exportABFconcat":
// 0 one sweep per record, in the switched-on channels the records have in
// common; otherwise one sweep of the records' channels side by side (at most
// 16, the shortest record's length). A channel's counts are stored with its
// scale and offset so that readers of the format get its physical values. The
// file is made under a temporary name and takes its name only when complete: a
// record that cannot be loaded or a writer error ends the export, leaves any
// earlier file of that name as it was, and is answered with its text (266).
int writeAbfFile(const std::string& path, const std::vector<AdConv*>& records);
