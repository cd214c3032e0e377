#pragma once
// The preference file, "Kelv Desk.pref": everything the program keeps between
// runs that is not a document.
//
// The file has two forks. The resource fork (in the AppleDouble sidecar
// "._Kelv Desk.pref", Finder type 'kvPf', creator 'keLv') holds the settings
// blocks as numbered records of type 'kvPr' (plus 'kvsP' 1000) and record 3001,
// the keyed archive of the preference dictionary. The data fork holds one
// keyed archive of a dictionary that repeats every record written, under
// "kelvPref_%x_%d" (type in hexadecimal, id), and every preference entry.
// Records are read from the resource fork only; the data fork is the source of
// the preference dictionary when the resource fork has none.
//
// Each settings block belongs to the part of the program that fills and
// applies it; that part adds its record to the file's table
// (addPreferenceRecord) when it starts. The file itself keeps the stamp
// (2002), the log's text (2003, 2005, 2006) and the dictionary (3001).
//
// A save is built whole in memory and written through temporary files, each
// flushed and renamed over its old self (the sidecar first), so a failed save
// leaves the old file as it was.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "foundation/fcsSettings.h"
#include "foundation/fileT.h"
#include "platform/status.h"
#include "platform/resourceMap.h"
#include "platform/value.h"

inline constexpr std::uint32_t kPrefRecordType = kv::fourCharCode("kvPr");
inline constexpr std::uint32_t kStimulatorRecordType = kv::fourCharCode("kvsP");
inline constexpr std::uint32_t kPrefFileType = kv::fourCharCode("kvPf");
inline constexpr std::uint32_t kPrefFileCreator = kv::fourCharCode("keLv");

// How a fixed-size record is taken when read.
enum class PrefRecordRule {
    ZeroExtendOrCut,  // a shorter record is extended with zeros, a longer one cut
    AtLeastSize,      // ignored when shorter than the size, a longer one cut
    ExactSize,        // taken only at exactly the size
    AnySize,          // handed over as stored; the reader checks it
};

struct PreferenceRecord {
    std::uint32_t type = kPrefRecordType;
    std::int16_t id = 0;
    std::size_t size = 0;  // the fixed size (AnySize: unused)
    PrefRecordRule rule = PrefRecordRule::ZeroExtendOrCut;
    bool wholeLoadOnly = false;      // read at launch, not when a file is opened later
    bool startFromExisting = false;  // the writer gets the record already in the file (or 4 zero bytes)
    bool soleOfItsType = false;      // when written, every other record of its type leaves the file
    // Fills the block to write; false: the record is not written this time.
    std::function<bool(kv::Bytes& block)> write = nullptr;
    // Applies a block read from the file (already sized by the rule).
    std::function<void(const kv::Bytes& block)> read = nullptr;
};

// Adds a record to the file's table (replacing one of the same type and id).
// Records are read in the file's fixed order of ids; ids it does not know
// come after, in the order added.
void addPreferenceRecord(PreferenceRecord record);
void removePreferenceRecord(std::uint32_t type, std::int16_t id);

// Record 2800 for a correlation settings block: written as its flattened
// record (tag 8), read only when the stored record has tag 8.
PreferenceRecord fcsSettingsPreferenceRecord(fcsSettings& settings);

// Record 2116 (50 bytes): a window's content rectangle (screen coordinates
// from the top of the screen) as a classic rectangle of four signed 16-bit
// numbers (top, left, bottom, right; truncated toward zero), a 16-bit flag and
// 40 zero bytes, host byte order.
inline constexpr std::size_t kSweepWindowRecordSize = 50;
kv::Bytes sweepWindowRecord(const rectT<double>& contentRect, bool flag);
// Reads it back into rect (x, y the smaller edges, width and height their
// distances), runs the rectangle's adjustX and then adjustY hooks, and sets
// flag from any non-zero value. A block of another size is zero-extended or cut.
void readSweepWindowRecord(const kv::Bytes& block, rectT<double>& rect, bool& flag);

// Record 2120 (704 bytes): the event-detection defaults (282 bytes), the
// event dialog's settings (166 bytes) and 256 zero bytes.
inline constexpr std::size_t kEventDefaultsSize = 282, kEventDialogSize = 166, kEventRecordSize = 704;
kv::Bytes eventDetectionRecord(const std::uint8_t (&defaults)[kEventDefaultsSize],
                               const std::uint8_t (&dialog)[kEventDialogSize]);
void readEventDetectionRecord(const kv::Bytes& block, std::uint8_t (&defaults)[kEventDefaultsSize],
                              std::uint8_t (&dialog)[kEventDialogSize]);

// "Kelv Desk.pref" in $XDG_CONFIG_HOME/Kelv Desk/ (~/.config when unset).
std::string defaultPreferenceFilePath();
// True when the name ends in ".kvpref" (any case) or the sidecar gives type 'kvPf'.
bool isPreferenceFile(const std::string& path);

// The file that "Update Preference file" and quitting save to; set at launch
// (main thread).
fileT& currentPreferenceFile();

// What the launch knows when it picks the preference file.
struct PreferenceLaunchChoice {
    bool alternateKeyHeld = false;  // Alt held while the program starts
    // Shows an open panel with the message "Preference file?"; none when cancelled.
    std::function<std::optional<std::string>()> askForFile;
    // The documents handed to the program at launch; the preference file among
    // them is taken off the list.
    std::vector<std::string>* documents = nullptr;
};

// Picks the preference file at launch, makes it the current preference file
// and loads it whole. In order: a file picked in the panel when Alt is held
// (or the user default "PreferenceFile" names one), the first preference file
// among the launch documents, the default file. The stamp receives record 2002.
kvStatus choosePreferenceFileAtLaunch(PreferenceLaunchChoice& choice, std::uint64_t* stamp = nullptr);

// Reads the preference file; whole at launch, only the settings blocks when
// a file is opened later. A file that cannot be read changes nothing. Always 0.
kvStatus loadPreferenceFile(fileT& file, bool whole, std::uint64_t* stamp = nullptr);
kvStatus loadPreferenceFile(const std::string& path, bool whole, std::uint64_t* stamp = nullptr);

// Asks every window to store its settings (message 30004), then writes the
// file. 0, or 266 with "Failed to write to the preference file '%@'. It is
// suggested to remove it." when it cannot be written (the old file stays).
kvStatus savePreferenceFile(fileT& file);
kvStatus savePreferenceFile(const std::string& path);

// "Update Preference file": saves to the current preference file.
kvStatus updatePreferenceFile();
// "Save Preference as...": a save panel (type "kvpref", default name "my
// preference", message "Save personal preference"), then a save to the chosen
// file; the current preference file stays as it was. 257 when cancelled.
kvStatus savePreferenceAs();

// Writes one record into the resource map and keeps its copy for the data
// fork under "kelvPref_%x_%d".
void writePreferenceRecord(kv::Value& copies, kv::ResourceMap& map, const std::uint8_t* bytes, std::size_t count,
                           std::int16_t id, std::uint32_t type);

// The key of a record's copy in the data fork: "kelvPref_6b765072_2500".
std::string preferenceCopyKey(std::uint32_t type, std::int16_t id);

// The manual's history page, whose modification time the file keeps as its
// stamp (record 2002, seconds since 1904; 0 without the page).
void setManualHistoryPage(const std::string& path);
