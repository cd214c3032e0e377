#pragma once
// The record store of an A/D data file: the file's records organised into
// groups (AdMultiT) of mean groups (AdMeanT) of record copies, kept in a small
// companion file, the data file's name with ".meta" appended, in the same
// folder.
//
// Record copies carry the record's header settings and its position in the
// data file; their samples are read from the data file whenever they are
// needed (loadRecord) and released after.
//
// The ".meta" file: every number 4 bytes in the writer's order (little-endian
// here; a reader tells the order from the version, a float 1.0 .. 1.2):
//   version, nameLength, name, [window block of 160 bytes, version >= 1.1],
//   groupCount, per group: meanCount, expanded, [commentLength, comment,
//   version >= 1.2], per mean group: recordCount, flags (bit 0 expanded,
//   bit 1 multi), [commentLength, comment], then recordCount unsigned 32-bit
//   record positions.
//
// Statuses: 0; 256 version out of range, a name that is not a plain file name,
// a negative length or count, records of different clocks in one mean group
// or group, a record position that 32 bits cannot hold; 257 cancelled; 260 a
// name, comment or count that runs past the end of the file; 261 a step past
// the first or last group; -108 no memory; file-system errors pass through.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ad/AdDialogPlus.h"

// One group of mean groups.
class AdMultiT {
public:
    AdMultiT() = default;
    // Copies the mean groups and expanded; the copy's comment is empty.
    AdMultiT(const AdMultiT& other);
    AdMultiT& operator=(const AdMultiT&) = delete;

    // A mean group holding a copy of the record, appended with addMean.
    int addRecordAsMean(const AdConv& record, bool expand);
    // Appends a copy of the mean group; 256 when its first record's clock
    // differs from that of the group's first record.
    int addMean(const AdMeanT& mean, bool expand);
    // The first record of the first mean group; none when empty.
    AdConv* firstRecord() const;
    AdConv* lastRecord() const;
    // Whether both hold the same record objects in the same mean groups.
    static bool sameRecords(const AdMultiT& a, const AdMultiT& b);
    // Splits a single "multi" mean group into one mean group per record, then
    // sorts records and mean groups by data id.
    void prepareForBrowser();
    // More than one mean group, or a first mean group of several records.
    bool isRealGrouping() const;

    std::vector<std::unique_ptr<AdMeanT>> means;
    std::string comment;
    bool expanded = false;
    bool marked = false;
};

// What a browser row addresses: a group (mean and record -1), a mean group
// (record -1) or a record.
struct AdMetaAddress {
    std::int32_t groupIndex = -1;
    std::int32_t meanIndex = -1;
    std::int32_t recordIndex = -1;
};

// The store: the list of groups.
class AdMetaT {
public:
    std::size_t count() const { return groups.size(); }
    AdMultiT* at(std::int64_t i) const
    {
        return i >= 0 && std::uint64_t(i) < groups.size() ? groups[std::size_t(i)].get() : nullptr;
    }
    // Marks the addressed record, mean group or group for removal.
    void markForRemoval(const AdMetaAddress& a);
    // Removes the marked records, then mean groups and groups left empty or marked.
    void removeMarked();
    // A new empty group at the end; none when no memory.
    AdMultiT* appendEmptyGroup();
    // A group of one mean group of a copy of the record, at the end.
    int appendSingleRecordGroup(const AdConv& record);
    // A new group at the end holding a copy of the mean group.
    int addGroupWithMean(const AdMeanT& mean);
    // Sorts the groups by the data id of their first record.
    void sortByDataId();
    void clear() { groups.clear(); }

    std::vector<std::unique_ptr<AdMultiT>> groups;
    std::vector<const AdConv*> markedRecords;
};

// Data-id order of the browser: character by character, a..z folded to upper
// case, the shorter id first; negative, 0 or positive.
int compareDataIds(const AdConv* a, const AdConv* b);

class AdMetaBrowser;

// The record store of a data file and its window: an overlaid-sweeps record
// window that shows one group of the store at a time, its mean groups
// averaged or as their separate sweeps, beside the store's outline.
class AdMeta : public AdDialogMultiSweep {
public:
    AdMeta();
    ~AdMeta() override;
    AdMeta(const AdMeta&) = delete;
    AdMeta& operator=(const AdMeta&) = delete;

    // ---- the window
    // Opens the store of a data file (its record store file, else a group per
    // record) in a window at the group of the record at position (the first
    // group when negative). None with the status when the file gives no store.
    static AdMeta* openItem(const std::string& path, std::int64_t position, int& status);
    // The outline beside the traces, made by the toolkit side while the window opens.
    static std::function<AdMetaBrowser*(AdMeta&)>& attachBrowser();
    // Makes the controller of a store's window (the toolkit side installs it;
    // none: a record window's).
    static std::function<windowControllerT*()>& makeWindowController();
    windowControllerT* newWindowController() override
    {
        return makeWindowController() ? makeWindowController()() : AdDialogMultiSweep::newWindowController();
    }
    AdMetaBrowser* browser = nullptr;
    // The window's settings go back into the shown group's first record (and
    // that of the store's group) before anything replaces or saves the group.
    void storeBackSettings();
    // The store's group the window shows (its settings go back there, even
    // after a step has made another group current); -1 before the first.
    std::int64_t shownGroupIndex = -1;
    // Steps to a group (gotoGroup) and shows it loaded, selecting its row.
    int gotoRecordAndRefresh(int type, std::int64_t offset);
    // Record stepping steps through the groups: mode 0 first, 2 last, else relative.
    int showRecord(int mode, int count, bool keepOpen) override;
    void updateWindowControls(bool markDirty) override;
    // Control 1 is the group stepper; the others are the record window's.
    bool doCommand(long tag) override;
    // The export items, their validation and actions, log, close.
    int message(messageT* m) override;
    void close() override;
    void requestClose() override { close(); }
    // The records of the selected browser rows, in row order.
    std::vector<AdConv*> selectedRecords() const;
    // The exports of the selected records after a save panel: 0, 257 for Cancel or the export's status.
    // Each panel shows its export's options below it (exportOptionsView).
    int beginTextExport();
    int beginIgorBinaryExport();
    int beginAbfExport();
    // The option view of an export's save panel: the window file named, with
    // its controls bound to the export's preferences. Made by the toolkit
    // side; none headless.
    class ExportOptionsView {
    public:
        virtual ~ExportOptionsView() = default;
        virtual kv::host::View* view() = 0;
    };
    static std::function<std::unique_ptr<ExportOptionsView>(const std::string& windowFile)>& exportOptionsView();
    // Each selected record to Igor Pro as a graph of its channels.
    int exportSelectedToIgor();
    // The sweep emphasis of the browser's selection.
    bool isSweepSelected(const SweepParam& s) const override { return isFocusSweep(s.group, s.member); }
    bool isSweepDimmed(const SweepParam& s) const override { return isBackgroundSweep(s.group, s.member); }
    bool hasMemberSelection() const override { return focusesSingleSweep(); }

    // Every open store has an id of its own for the time it is open.
    std::uint64_t id() const { return id_; }
    // The open store of that id; none when it has closed.
    static AdMeta* withId(std::uint64_t id);

    // The record store file of a data file: its name with ".meta" appended.
    static ElOpFile metaFileOf(const ElOpFile& dataFile);
    static constexpr float metaVersion = 1.2f;

    // Reads a record store file: the store, the window block, the data file.
    // On failure the store is empty and the file is marked unreadable, so that
    // saveMetaFile leaves it as it is.
    int readMetaFile(const ElOpFile& file);
    // One single-record group per record of the data file; 0 (reading ends at
    // the end of the file or at the first record that cannot be read).
    int buildFromDataFile(const ElOpFile& file);
    // Reads the data file's record store file when there is one, else builds
    // the store from the data file.
    int openDataFile(const ElOpFile& file);
    // Writes the record store file when a group holds a real grouping, else
    // deletes an existing one. Errors are answered (and stored as the pending
    // text), and a file that could not be read is left untouched.
    int saveMetaFile();
    // Writes through a temporary file in the same folder and a rename.
    int writeMetaFile(const ElOpFile& file);

    // Steps to a group: type 0 from the first, 2 from the last, 1 from the
    // group holding the record at recordPosition, else from the current one;
    // offset added. 261 outside the store (current group left at the start).
    int gotoGroup(int type, std::int64_t offset, std::int64_t recordPosition = -1);

    // The sweep-emphasis queries of the overlaid-sweeps view.
    bool isFocusSweep(std::int32_t mean, std::int32_t record) const;
    bool isBackgroundSweep(std::int32_t mean, std::int32_t record) const;
    bool focusesSingleSweep() const;

    // The number of records in the store.
    std::size_t recordCount() const;

    // Shows group currentGroup: a copy of it becomes the shown group, its
    // first mean group the displayed one. rebuildPending becomes !load.
    void showGroup(bool select, bool load);

    ElOpFile dataFile;
    std::int32_t frame[4] = {0, 0, 0, 0};  // window origin x, y, width, height
    std::int32_t columnWidths[3] = {-1, -1, -1};
    std::int64_t currentGroup = 0;
    std::int32_t focusMean = -1;
    std::int32_t focusRecord = -1;
    std::int32_t rowToSelect = 0;
    AdMetaT groups;
    bool rebuildPending = false;
    bool groupShown = false;
    bool metaFileUnreadable = false;
    bool locked = false;              // a running analysis holds the shown sweep
    std::int32_t displayedSweep = 0;  // the sweep the overlaid view emphasises
    std::unique_ptr<AdMultiT> shown;  // the shown group's copy

private:
    std::uint64_t id_;
};
