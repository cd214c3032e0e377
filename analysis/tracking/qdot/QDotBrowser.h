#pragma once
// The outline browsers of a QDot tracker result: one row per track (spot),
// under it one row per segment (a chunk of the track, or a stretch of one
// location class), under that one row per point. The rows live in the
// browser's table, which the analysis pass rewrites; the browser turns the
// outline's selection into the active spot, segment and point, sorts,
// expands, verifies and deletes rows, copies MSD curves, and writes the
// results as text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/tracking/qdot/QDotRecords.h"
#include "containers/listT.h"
#include "foundation/MyDataBrowser.h"

class QDotTrackerT;

// One row of a QDot track browser: a spot, a segment of it (chunk or
// stretch) or a point of a segment. The row's item id is its index + 1.
struct LinkerID {
    std::int32_t spotIndex = 0;
    spotT* spot = nullptr;
    segmentT* segment = nullptr;  // none for a spot row
    CoordT* point = nullptr;      // none for spot and segment rows
    std::int32_t segmentIndex = -1;
    std::int32_t points = 0;      // the spot's (spot rows) or the segment's point count
};

class QDotBrowserT : public MyDataBrowser {
public:
    enum : std::int64_t {
        msgSetVerified = 31208,
        msgSetUnverified = 31209,
        msgDelete = 31210,
        msgMsdToClipboard = 31211,
        msgCircularAnalysis = 31212
    };
    // Column identifiers.
    enum : int {
        colColor = 1001,
        colNumber = 1002,
        colFrames = 1003,
        colPoints = 1004,
        colD = 1005,
        colLocation = 1006,
        colFit = 1007,
        colX = 1008,
        colY = 1009
    };

    explicit QDotBrowserT(QDotTrackerT* owner) : tracker(owner) {}
    ~QDotBrowserT() override;

    // Whether the segments listed are stretches (the drawer's segment
    // browser) rather than chunks (the 3-D view's browser).
    virtual bool listsStretches() const { return false; }

    // Binds the browser to its outline view once (columns, context menu). 0.
    int attachToOutlineView(OutlineViewHost* view);

    // The row of an item id; none for 0 and ids beyond the table.
    const LinkerID* row(std::uint64_t id) const;
    // The cell text of a row (id) in a column; false when the column has none.
    virtual bool itemText(std::uint64_t id, int column, std::string& text);
    int itemData(std::uint64_t id, int property, kv::Value& data, bool set) override;
    double compareItems(std::uint64_t a, std::uint64_t b, int property) override;
    void selectionChanged() override;
    void itemDoubleClicked(std::uint64_t id) override;
    void itemWillExpand(std::uint64_t id) override;
    void itemDidCollapse(std::uint64_t id) override;
    bool writeDragItems(listT<std::uint64_t>& ids, kv::host::Pasteboard* pasteboard) override;
    bool acceptDrop(kv::host::Pasteboard* pasteboard, std::uint64_t id, std::int64_t childIndex) override;
    int message(messageT* m) override;
    bool buildContextMenu(bool queryOnly, menuT* menu) override;

    // The selected rows' ids, top to bottom as the outline shows them.
    std::vector<std::uint64_t> selectedIDs() const;
    // Selects and reveals the row of the active spot, segment and point.
    void selectActiveRow();
    // Lists the table again in the outline; 256 without an outline view.
    int rebuildOutline();
    // Deletes (into the garbage spot), or with Option splits off, the rows'
    // segments and spots, from the last id to the first, then runs the
    // analysis pass: 0, or 256 at the first refusal (the pass runs then too,
    // so no row refers to a moved or deleted object). Empty: 256.
    int discardItems(const std::vector<std::uint64_t>& ids);
    // The same with the Option key given (split instead of delete).
    int discardItems(const std::vector<std::uint64_t>& ids, bool option);
    // Moves segment (none: every chunk) of source into dest (none: deletes
    // it); a source left without chunks is removed from the tracks.
    void moveSegments(spotT* dest, spotT* source, segmentT* segment);
    // The MSD curves of the rows as text ("MSD of ..." then lag and MSD lines).
    std::string msdText(const std::vector<std::uint64_t>& ids);

    // ---- results as text
    // The writer's main text and the garbage spot's extra text of a mode.
    void resultsText(int mode, bool forLog, std::string& main, std::string& extra);
    // Writes the text of a mode to a destination (0 log window, 1 clipboard,
    // 2 text file, 3 clipboard and Excel): 0 or the failure's status.
    int writeResultsText(int mode, int destination);
    // The text-out dialog (installed by the window side): 0, 257 or the export's status.
    int runTextOutDialog();
    // Writes the result's trajectory file at a chosen path.
    int exportTrajectoryFile();
    // The writer's mode for a content choice, the writer's destination for the
    // dialog's destination choice.
    static int modeOfContent(int content);
    static int destinationOfChoice(int choice);

    // Clears the active spot, segment and point.
    void clearActive()
    {
        activeSpot = nullptr;
        activeSegment = nullptr;
        activePoint = nullptr;
    }

    bool selectionFollows = true;
    bool attached = false;
    QDotTrackerT* tracker;
    listT<LinkerID> items{0, 100};
    spotT* activeSpot = nullptr;
    segmentT* activeSegment = nullptr;
    CoordT* activePoint = nullptr;
    // Counts rewrites of the table, so that dragged rows are taken only while
    // the table they came from is unchanged.
    std::uint64_t tableGeneration = 0;

    // What the window side installs at start.
    struct Hooks {
        // The text-out dialog: the content (0..6), the trajectory switch and the
        // destination choice (0..3) as the user set them; none for Cancel.
        struct TextOutChoice {
            int content = 0;
            bool isTraj = false;
            int destination = 0;
        };
        std::function<std::optional<TextOutChoice>(QDotBrowserT&, TextOutChoice)> textOutDialog;
        // A save panel proposing the name; none for Cancel.
        std::function<std::optional<std::string>(const std::string& proposedName)> savePanel;
        // Pastes the clipboard's text into a new Excel workbook: 0 or a status.
        std::function<int(const std::string&)> pasteToExcel;
        // The track colour dialog of the 3-D view for a track index: 0 OK, 257 Cancel.
        std::function<int(QDotBrowserT&, std::int64_t trackIndex)> colorDialog;
        // Whether the OpenCV library can be opened (asked once).
        std::function<bool()> openCvFound;
    };
    static Hooks& hooks();

protected:
    // The garbage spot of the result, and the image tracked.
    spotT* garbage() const;
    // Walks the rows' tree for the row of the active triple.
    ListViewItem* activeItem(ListViewItem* under);
    // Adds the runs of rows with the same parent in one call each.
    void addRows(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& rowsUnder);
    // Reloads, re-expands, re-sorts and re-selects after the root was refilled.
    void finishRebuild();
};
