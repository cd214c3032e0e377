#pragma once
// The spike timing browser's model: the list of sums shown one per top-level
// row (their pooled units as child rows), the settings that give every unit
// its calculation parameters, the row order, the column values and texts, the
// regrouping of rows by drag and drop and their removal, and the spike timing
// file. The window of its own (drops and deletions allowed) and the
// correlation window of sequence plots (a drag source only) both hold one;
// the toolkit side only shows rows and hands over the user's actions.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "numeric/spikeTiming.h"

class SpikeTimingBrowser {
public:
    struct SumNode {
        std::unique_ptr<SpikeTimingSum> sum;
        std::uint32_t mark = 0;  // nonzero: the next tidy removes it
    };

    // Row ids: the root is 0; sum i's row is (i << 32) + 1 and the row of its
    // child j is (i << 32) + 2 + j, so that no child count reaches the next sum.
    static constexpr int kKindBits = 32;
    static std::int64_t sumRowId(std::size_t sum) { return (std::int64_t(sum) << kKindBits) + 1; }
    static std::int64_t childRowId(std::size_t sum, std::size_t child)
    {
        return (std::int64_t(sum) << kKindBits) + 2 + std::int64_t(child);
    }
    static std::int64_t rowKind(std::int64_t id) { return id & ((std::int64_t(1) << kKindBits) - 1); }
    static std::int64_t rowSum(std::int64_t id) { return id >> kKindBits; }

    SpikeTimingBrowser();
    virtual ~SpikeTimingBrowser();
    SpikeTimingBrowser(const SpikeTimingBrowser&) = delete;
    SpikeTimingBrowser& operator=(const SpikeTimingBrowser&) = delete;

    // ---- settings (the window's controls) ----
    struct Settings {
        double binWidthMs = 5;       // 1602
        double rangeMs = 100;        // 1603
        double rowHeight = 15;       // 1604
        std::int32_t statCellTag = 0;  // 1606: the selected cell's tag, 2..5 give statType 1..4
        double burstFilterMs = 0;    // 1607
        double asymmetryPercent = 10;  // 1608
        bool logAxis = false;        // 1609
        bool pairFirst = false;      // 1610
    } settings;
    // Sets the controls from the window's opening values: a bin width above 0,
    // a range of 1 or more and a burst filter (others keep their defaults).
    void setUp(double rangeMs, double binWidthMs, double burstFilterMs);
    SpikeTimingParams params() const;
    // A calculation control changed (1602, 1603, 1606, 1607, 1609: every sum
    // recalculates in full on its next use); whether the tag is one of the browser's.
    virtual bool controlChanged(int tag);

    // ---- rows ----
    // The sum and the unit (the sum itself or a child) of a row; none for the
    // root and for ids that name no pair.
    SpikeTimingSum* sumOfRow(std::int64_t id) const;
    SpikeTimingUnit* unitOfRow(std::int64_t id) const;
    // Sorts the sums by their pair names in the order check box 1610 chooses.
    void rebuildRows();
    int compareKeys(const std::string& a, const std::string& b) const;
    // Every row in display order: each sum, followed by its child rows when expanded.
    std::vector<std::int64_t> visibleRows() const;
    // A sum row is expanded or collapsed.
    void rowWillExpand(std::int64_t id);
    void rowDidCollapse(std::int64_t id);
    // The value of columns 101, 103, 104, 105 and 200 of a row (empty for others).
    kv::AttributedString cellValue(std::int64_t id, int column);

    // The header line and the type-0 text of each row (no rows: empty).
    std::string textTable(const std::vector<std::int64_t>& ids);
    // The type-3 text of each row, from the last row to the first.
    std::string tauText(const std::vector<std::int64_t>& ids) const;

    // ---- regrouping ----
    // The "spiking" data of dragged rows; empty for no rows. It names this
    // browser by this process's token and the browser's registry number.
    std::vector<std::uint8_t> writeRows(const std::vector<std::int64_t>& ids) const;
    // The live browser of this process that the data names; none for data of
    // another process, of a closed browser, or malformed data.
    static SpikeTimingBrowser* sourceOfDrag(const std::vector<std::uint8_t>& data, std::vector<std::int64_t>* ids);
    // Drops the dragged rows onto the target row (0: the root); the tidy of the
    // source and the rebuild of this browser are queued on the main queue.
    bool acceptDrop(const std::vector<std::uint8_t>& data, std::int64_t target);
    bool dropRow(SpikeTimingBrowser& source, std::int64_t dragged, std::int64_t target, bool& firstDrop);
    // Removes sum i (deleting it when asked).
    std::unique_ptr<SpikeTimingSum> removeSum(std::size_t i, bool deleteIt);
    // Tidies every sum and removes the marked sums.
    void tidyAfterDrop();
    // "remove the selected item%s?" for n rows.
    static std::string deleteQuestion(std::size_t n);
    // Removes the given rows (the caller asked); whether anything was removed.
    bool deleteRows(const std::vector<std::int64_t>& ids);
    void clearMarks();

    // ---- file ----
    // The image of the spike timing file: the 8-byte prefix and the records.
    std::vector<std::uint8_t> fileImage() const;
    // Reads the records after the prefix into sums: 0, or 256 for a wrong tag
    // or a length or count beyond the data (what was read before stays).
    int readFileImage(const std::vector<std::uint8_t>& bytes);
    // Writes the file through a temporary file and a rename: 0, or 256 for no
    // location or a folder, or the write's status.
    int save(const std::string& path);
    // Reads a whole file: 256 when its first word is not 100.
    int open(const std::string& path);

    // Copies every sum of other, in order.
    void copySumsFrom(const SpikeTimingBrowser& other);
    void clearSums() { sums.clear(); }
    void appendSum(std::unique_ptr<SpikeTimingSum> s) { sums.push_back({std::move(s), 0}); }

    // ---- the view showing the rows (set by it; none: no view)
    // Told after the sums were rebuilt as a whole.
    std::function<void()> rowsChanged;
    // A command of the view's contextual menu by message code (copy 30027 and
    // the others); with query true only whether it is available (0) or not.
    std::function<int(std::int64_t code, bool query)> viewCommand;
    // Told first when the browser goes while a view still shows it (its owner,
    // a plot, went before the window of the view): the view lets go of it.
    std::function<void()> released;
    // The rows selected in the view changed (row ids, in row order); nothing here.
    virtual void rowsSelected(const std::vector<std::int64_t>& ids) { (void)ids; }

    std::vector<SumNode> sums;
    std::string filePath;     // the file loaded or saved; empty when never saved
    bool dropEnabled = false;  // the spike timing window: drops and deletions allowed
    std::uint64_t registryNumber() const { return registryNumber_; }

private:
    std::uint64_t registryNumber_;
};

// The spike timing file's records, for the browser and its tests.
namespace spikeTimingFile {
void appendUnit(std::vector<std::uint8_t>& out, const SpikeTimingUnit& u);
// Reads one unit record at pos (advanced); 0 or 256.
int readUnit(const std::vector<std::uint8_t>& in, std::size_t& pos, SpikeTimingUnit& u);
} // namespace spikeTimingFile
