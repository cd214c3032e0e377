#pragma once
// The File menu's "Convert" submenu: Zeiss CZI files to NIfTI volumes (several
// at once in the background, with a progress window that can abort the run)
// or to compressed copies, and NRRD volumes to gzip-compressed NIfTI.
#include <string>
#include <vector>

namespace kv::convert {

// The preferences of the CZI conversion with the defaults stored when missing.
struct CziPreference {
    const char* key;
    bool isFlag;
    int number;  // the default: 0 or 1 for flags
};
const std::vector<CziPreference>& cziPreferences();
// Stores every missing one with its default.
void storeMissingCziPreferences();

// The progress window's message for the chosen files and extension.
std::string progressMessage(const std::vector<std::string>& paths, const std::string& extension);

// The process-wide abort flag of the NIfTI runs (read by the writers between planes).
std::uint8_t* abortFlag();
// Whether a NIfTI run is under way (its progress window shown).
bool runUnderWay();

// The commands (the application delegate's actions convertCZI:,
// convertCZItoNIIabort: and convertNrrdToNii:).
void convertCZI();
void abortCziConversion();
void convertNrrdToNii();

} // namespace kv::convert
