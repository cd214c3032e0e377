#pragma once
// The outline of a record store: one row for every group, mean group and
// record, four columns (1000 title, 1001 comment, 1002 time, 1003 interval
// and duration), comments edited in place, the shown group and sweep chosen
// by the selection, the store rearranged by dragging rows within one store or
// between two stores of this program.
//
// A group of one mean group shows no row of its own (its mean group's rows go
// under its parent), and a mean group of one record neither. An outline item's
// id is its row's position plus one, whether the row is visible or not.
//
// Dragged rows travel as "meta" data: this process's token, then per row the
// store's id and the row's group, mean and record indices. A drop is taken
// only when the token is this process's and the store is still open; the data
// never holds addresses.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ad/AdMeta.h"
#include "foundation/MyDataBrowser.h"

// One row of the browser.
struct AdMetaRec {
    std::int32_t groupIndex = -1;
    std::int32_t meanIndex = -1;   // -1 on a group row
    std::int32_t recordIndex = -1; // -1 on group and mean rows
    AdMultiT* group = nullptr;
    AdMeanT* mean = nullptr;
    AdConv* record = nullptr;
    std::int64_t parentItem = 0;   // 0: the root
    bool visible = false;
    bool isGroupRow() const { return meanIndex < 0; }
    bool isMeanRow() const { return meanIndex >= 0 && recordIndex < 0; }
    bool isRecordRow() const { return recordIndex >= 0; }
};

class AdMetaBrowser : public MyDataBrowser {
public:
    static constexpr int msgDismiss = 31068;
    static constexpr int msgSelectAll = 30035;
    static constexpr int msgValidate = 30003;

    explicit AdMetaBrowser(AdMeta& store);
    ~AdMetaBrowser() override;

    // The pasteboard type of dragged rows.
    static std::string metaPasteboardType();

    // Rebuilds the rows and the outline.
    void reload();
    // The first row of that group (and mean, record when not negative); -1.
    std::int64_t rowOf(std::int32_t group, std::int32_t mean = -1, std::int32_t record = -1) const;
    // The records of the selected rows, in row order, each once.
    std::vector<AdConv*> selectedRecords() const;
    // The row's representative record: the record, the mean group's first or
    // the group's first.
    AdConv* rowRecord(const AdMetaRec& row) const;
    const std::vector<AdMetaRec>& rowList() const { return rows; }
    // The store windows' title: the data file's name without its extension.
    std::string title() const;

    // ---- the outline's questions ----
    int message(messageT* m) override;
    int itemData(std::uint64_t id, int property, kv::Value& data, bool set) override;
    bool writeDragItems(listT<std::uint64_t>& ids, kv::host::Pasteboard* pasteboard) override;
    bool acceptDrop(kv::host::Pasteboard* pasteboard, std::uint64_t id, std::int64_t childIndex) override;
    void itemSelected(std::uint64_t id) override;
    void itemDoubleClicked(std::uint64_t id) override;
    void itemWillExpand(std::uint64_t id) override;
    void itemDidCollapse(std::uint64_t id) override;
    // The number of selected rows (at any level).
    std::size_t selectedRowCount() const { return selectedIds().size(); }
    // Selects the row at that position alone (none when out of range).
    void selectRow(std::int64_t row);
    // The context menu's "dismiss" item is enabled: exactly one group or mean row selected.
    bool canDismiss() const;
    // Splits the first selected row (a group into groups, a mean group into
    // mean groups or groups); then reloads.
    void dismiss();

    // Whether the Option key is held (set by the window; the host's keys by default).
    std::function<bool()> optionKeyHeld;
    // Runs the end of a drop after the drag has returned (the main queue by default).
    std::function<void(std::function<void()>)> afterDrag;

private:
    const AdMetaRec* rowOfItem(std::uint64_t id) const;
    std::vector<std::uint64_t> selectedIds() const;
    std::string timeText(const AdMetaRec& row) const;
    void finishDrop(AdMultiT* current, bool placed);

    AdMeta& store_;
    std::vector<AdMetaRec> rows;
};

// "%02d%s%02d%s%02d%@" of the local time of day, with ".%03d" milliseconds
// as the tail when asked.
std::string timeOfDayText(const char* separator, bool withMilliseconds, double seconds);
