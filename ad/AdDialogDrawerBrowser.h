#pragma once
// The record browser beside a record window: one row per record of the
// window's data file (its segment list) with the columns "data ID", "time",
// "comment" and "info"; the window's own record is the selected row, and
// choosing a row shows that record. Rows drag out as their data id (text) and
// their file's path (type "elopBrowser"); a dropped "elopBrowser" path of an
// existing A/D data file shows that file's records.
#include <cstdint>
#include <functional>
#include <string>

#include "ad/AdDialog.h"
#include "element/ElOpDataBrowser.h"

class AdDialog::DrawerBrowser {
public:
    static constexpr const char* pasteboardType = "elopBrowser";

    class BrowserT : public ElOpDataBrowser {
    public:
        explicit BrowserT(AdDialog& owner) : owner_(owner) {}
        // Points the browser at the element and lists its file's records again
        // (the segment list rebuilt when it is not complete); the current
        // record's row is selected.
        void reload(ElOp* element);
        int itemData(std::uint64_t id, int property, kv::Value& data, bool set) override;
        bool writeDragItems(listT<std::uint64_t>& ids, kv::host::Pasteboard* pasteboard) override;
        bool acceptDrop(kv::host::Pasteboard* pasteboard, std::uint64_t id, std::int64_t childIndex) override;
        void itemSelected(std::uint64_t id) override;
        // The row of the element's current record, 0 for none.
        std::uint64_t currentRow() const;
        // Makes the row the view's selection (none for 0).
        void selectRow(std::uint64_t row);

    private:
        AdDialog& owner_;
    };

    explicit DrawerBrowser(AdDialog& owner) : browser(owner), owner_(owner) {}
    // The view on screen goes before the browser it shows.
    ~DrawerBrowser()
    {
        if (closeView)
            closeView();
    }
    void reload() { browser.reload(&owner_); }
    // Selects the row of the window's record in the view.
    void selectCurrent();
    BrowserT browser;
    // Removes the view on screen (set by the toolkit side).
    std::function<void()> closeView;

private:
    AdDialog& owner_;
};

// Whether a path names an existing A/D data file (a regular file whose first
// record reads as an A/D record); drops from other programs are checked so.
bool isAdDataFile(const std::string& path);
