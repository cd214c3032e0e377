#pragma once
// The program's file chooser: an open panel whose accessory lists the elements
// ("packets") of the data file selected in it, so that the user picks files or
// single elements inside one data file, and may ask for the choice to be
// opened as one stack. KELVFileOpenPanel holds the packet list and the
// background job that fills it; the user interface shows it in the panel.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "containers/refsT.h"
#include "foundation/PacketLocation.h"

class ElOp;

// One listed element: its position in the data file and its row text.
struct ElopPacketInfo {
    std::int64_t position = 0;
    char text[128] = {};
};

class KELVFileOpenPanel {
public:
    // Whether the panel enables an item: (path, not a folder, type code, creator
    // code). A package (a saved layout or lab note) is one document, not a
    // folder, with the codes of its "parameters" file.
    using FileFilter = std::function<bool(const std::string&, bool, std::uint32_t, std::uint32_t)>;
    // Whether an element (its header read) is listed.
    using PacketFilter = std::function<bool(const ElOp&)>;

    KELVFileOpenPanel();
    ~KELVFileOpenPanel();
    KELVFileOpenPanel(const KELVFileOpenPanel&) = delete;
    KELVFileOpenPanel& operator=(const KELVFileOpenPanel&) = delete;

    FileFilter fileFilterCallback;
    PacketFilter packetFilterCallback;
    // The Fluoview test of the TIFF readers, installed by them.
    static inline std::function<bool(const std::string&)> isFluoviewFile;

    // The panel's answer for an item (the default filter enables all).
    bool shouldEnable(const std::string& path);
    // The selection changed: the list is emptied and, for a file, a listing
    // job starts. The panel's message for it (the Fluoview hint, or empty) is
    // returned.
    std::string selectionDidChange(const std::optional<std::string>& path);
    // Stops a running listing job and waits for its end.
    void waitAbort();
    // The panel is done: no job outlives it.
    void finish();

    // The list as far as it is made: row count, text and position of a row.
    std::int64_t rowCount() const;
    std::string rowText(std::int64_t row) const;
    std::int64_t rowPosition(std::int64_t row) const;
    bool listComplete() const { return packetListComplete.load(); }
    bool listCreating() const { return packetListCreating.load(); }
    // Takes the completion flag (the timer's tick consumes it).
    bool takeListComplete() { return packetListComplete.exchange(false); }

    // The row text of an element: its data id (first 10 characters), its
    // recording time as local hh:mm:ss, and its comment, cut to 127 bytes.
    static std::string rowTextFor(const ElOp& element);

private:
    void listJob(std::string path);

    mutable std::mutex listLock_;
    std::vector<ElopPacketInfo> plist_;
    std::atomic<bool> abortPacketListFlag{false};
    std::atomic<bool> packetListComplete{false};
    std::atomic<bool> packetListCreating{false};
    std::thread job_;
};

// What the panel's user chose.
struct FileOpenPanelChoice {
    std::vector<std::string> paths;
    std::vector<std::int64_t> selectedRowPositions;  // in row order
    bool openAsStack = false;
};

// The locations of a choice: single selection, one location for the file with
// the first selected row's position (0 without one); several files or no
// selected row, one location per file at position 0; one file with selected
// rows, one location per row.
void appendChosenLocations(refsT<PacketLocation>& locations, const FileOpenPanelChoice& choice,
                           bool singleSelection);

// The panel run: what the user interface shows and the choice made; none for
// Cancel. Installed by the user interface; without one the plain open panel
// of the platform answers, with no packet rows.
struct FileOpenPanelRequest {
    bool singleSelection = false;
    bool offerOpenAsStack = false;
    std::string message;
    std::optional<std::string> startFolder;
};
using FileOpenPanelRunner =
    std::function<std::optional<FileOpenPanelChoice>(KELVFileOpenPanel&, const FileOpenPanelRequest&)>;
void setFileOpenPanelRunner(FileOpenPanelRunner runner);

// Runs the panel and appends the chosen locations; 0, or 257 when cancelled
// (nothing appended). openAsStack, when given, receives the check box's
// answer and enables the check box.
int runFileOpenPanel(refsT<PacketLocation>& locations, bool singleSelection,
                     KELVFileOpenPanel::FileFilter fileFilter = {}, KELVFileOpenPanel::PacketFilter packetFilter = {},
                     bool* openAsStack = nullptr, const std::string& message = std::string(),
                     const std::optional<std::string>& startFolder = std::nullopt);
