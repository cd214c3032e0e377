#pragma once
// The two combined record windows the program keeps for its whole run: the
// averaged window (AdDialogMean), whose record is the running average of the
// sweeps added to it, and the multi-sweep window (AdDialogMultiSweep), which
// keeps added sweeps side by side in groups, each group shown as the mean of
// its members. Both are ordinary record windows otherwise (display, peaks,
// export); closing either only hides and empties it.
//
// Statuses: 0; 256 a sweep that does not match the window (clock divider,
// point count or channel count), or a group index that names no group; other
// values are allocation failures.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ad/AdDialog.h"
#include "ad/AdPeakDialog.h"
#include "containers/geometry.h"

class AdDialogPlus : public AdDialog {
public:
    AdDialogPlus();
    ~AdDialogPlus() override;

    // Hiding releases the record and empties the comment, then hides.
    void setVisible(bool show) override;
    void close() override { setVisible(false); }
    void requestClose() override { setVisible(false); }
    bool canClose() override { return true; }

    // Window-information query 30065: answered with {"window": the window} only while visible.
    int message(messageT* m) override;

    // The content rectangle for the preference record: the window's while it has one, else storedFrame.
    rectT<double> frameForRecord();
    // storedFrame from the four edges (top, left, bottom, right) of a record.
    void frameFromEdges(const std::uint8_t* record);
    // Makes the window (hidden) with its content's top-left corner at storedFrame's
    // (a negative width or height counts from the other edge), kept on the screen,
    // titled title when one is given; the status of the opening.
    int openAtStoredFrame(const char* title);
    void moveToStoredFrame();

    // Every combined window alive; a record window going away is forgotten as their first source.
    static std::vector<AdDialogPlus*>& all();

    rectT<double> storedFrame{50, 70, 250, 200};
    // Set while the window made at storedFrame waits to be shown the first time.
    bool placeWhenShown = false;
    std::int32_t firstRecordNumber = 0;
    AdDialog* firstSource = nullptr;
    bool returnToSource = true;
};

class AdDialogMean : public AdDialogPlus {
public:
    static constexpr std::size_t prefRecordSize = 54;

    AdDialogMean() = default;
    ~AdDialogMean() override;

    // Adds the source's (filtered) samples to the average; the first record
    // takes over the source's header and file and shows the window.
    int addRecord(AdDialog& source, bool refresh);
    // The record's samples and one cleared sum per point and channel.
    int allocateRecord();
    int allocateData() override { return allocateRecord(); }
    void releaseData() override;
    void updateWindowControls(bool markDirty) override;

    void framePrefsToRecord(std::uint8_t* record);
    void framePrefsFromRecord(const std::uint8_t* record, std::size_t count);

    // Running sums, 64-bit so that no number of full-scale records overflows them.
    std::vector<std::int64_t> channelSums[maxChannelCount];
    std::uint32_t averagedCount = 0;
    bool hideAfterMultiSweep = true;
    bool hideAfterLog = false;
};

class AdDialogMultiSweep;

// One mean group: copies of records (members) and their mean, one row of
// values per channel. The multi-sweep window shows it as its mean or member by
// member; the record store keeps its groupings in them, each shown averaged
// ("mean") or as its separate sweeps ("multi", membersListed).
class AdMeanT {
public:
    AdMeanT() = default;
    // Copies the members' records (header settings and places, no samples),
    // the mean, expanded and membersListed; the copy's name is empty and its
    // current member -1.
    AdMeanT(const AdMeanT& other);
    AdMeanT& operator=(const AdMeanT&) = delete;

    std::vector<std::unique_ptr<AdDialog>> members;
    std::vector<std::int16_t> meanData;  // channel rows of meanPoints values
    std::int32_t meanPoints = 0;
    bool expanded = false;       // the store browser's row is expanded
    bool membersListed = false;  // the members count as sweeps of their own ("multi")
    std::int32_t currentMember = -1;
    std::string name;            // the store's comment of the mean group
    bool marked = false;         // to be removed by AdMetaT::removeMarked

    std::int64_t count() const { return std::int64_t(members.size()); }
    AdDialog* first() const { return members.empty() ? nullptr : members.front().get(); }
    AdDialog* last() const { return members.empty() ? nullptr : members.back().get(); }
    // Appends a copy of the record (marks the mean group expanded when
    // asked); 256 when its clock differs from the first member's.
    int addRecord(const AdConv& record, bool expand);
    // A member index shows that member: member 0 of a group of one, else 0 <= i < count.
    bool isValidMember(std::int64_t i) const { return members.size() == 1 ? i == 0 : i >= 0 && i < count(); }
    // The mean over every member (each member's filtered samples): 0, 256
    // without members, or the allocation status.
    int computeMean();
    // Gives every member whose filter of channel k differs the window's
    // setting (and drops its cached filtered samples); true when any changed
    // (the mean is then recomputed).
    bool applyChannelFilter(int k, const DigitalFilter& setting);
};

class AdDialogMultiSweep : public AdDialogPlus {
public:
    static constexpr std::size_t prefRecordSize = 50;

    struct SweepParam {
        std::int32_t group = 0;
        std::int32_t member = -1;  // -1: the group as a whole
        bool operator==(const SweepParam&) const = default;
    };

    AdDialogMultiSweep() = default;
    ~AdDialogMultiSweep() override;

    // Starts a new group with a copy of the source's record.
    int addSweep(AdDialog& source, bool refresh);
    // Adds a copy of the source's record to group index and recomputes its mean.
    int addSweepToGroup(AdDialog& source, int index);
    std::int32_t sweepCount() const override { return std::int32_t(groups.size()); }
    // Save as: every sweep appended to the destination as one record, with the
    // header of its group's first member and the samples the window shows for it.
    int writeItselfTo(const ElOpFile& destination) override;
    // One wave per group, named the wave name and the group's number from 1
    // when there are several; with display the later ones join the first's graph.
    int sendChannelToIgor(int channel, std::int64_t first, std::int64_t last, const AdChannelWave& how) override;

    // The displayed sweep: its point count (0 without one) and samples (none).
    std::int32_t displayedPoints() const;
    const std::int16_t* displayedSamples(int channel) const;
    std::int32_t pointsPerChannel() const override { return displayedPoints(); }
    const std::int16_t* channelSamples(int c) const override { return displayedSamples(c); }
    int allocateData() override { return kStatusError; }
    void releaseData() override;
    void updateWindowControls(bool markDirty) override;

    // The sweeps chosen by the selection hooks (last group first); the dimmed ones too when asked.
    void collectSweeps(std::vector<SweepParam>& selected, std::vector<SweepParam>* dimmed) const;
    virtual bool isSweepSelected(const SweepParam& s) const;
    virtual bool isSweepDimmed(const SweepParam&) const { return false; }
    virtual bool hasMemberSelection() const { return false; }

    // Every selected sweep (dimmed ones first, in the dim colour) in turn.
    void drawTraces(int channel, const kv::CanvasRect& rect, const kv::Color& colour, kv::CanvasPath* path = nullptr,
                    const std::int16_t* samples = nullptr) override;
    // The peak panel: the values of the first shown sweep, and with more than
    // one group the peak table of every shown sweep.
    void updatePeakPanel() override;
    // The peak marks of every shown sweep.
    void drawPeaks(kv::Canvas& c, const kv::CanvasRect& R, bool windows, int channel = -1) override;
    // The peak table text: per group the first member's data id and the window's peak values.
    std::string peakTableText();
    // The peak values of one sweep's record for table column id n (1000 data id, 1001 + 2k ...).
    std::string peakTableCell(const SweepParam& s, int n);

    void framePrefsToRecord(std::uint8_t* record);
    void framePrefsFromRecord(const std::uint8_t* record, std::size_t count);

    // Makes a sweep displayed and puts the displayed sweep back at the end of scope.
    class DisplayScope {
    public:
        explicit DisplayScope(AdDialogMultiSweep& w);
        ~DisplayScope();
        void show(const SweepParam& s);

    private:
        AdDialogMultiSweep& w_;
        std::int32_t group_, member_;
    };

    std::int32_t currentGroup = 0;
    std::vector<std::unique_ptr<AdMeanT>> groups;
    // What the peak panel's table shows while this window serves it.
    AdPeakDialog::PeakTable peakTable;

private:
    AdMeanT* group(std::int64_t i) const
    {
        return i >= 0 && i < std::int64_t(groups.size()) ? groups[std::size_t(i)].get() : nullptr;
    }
    static int copyInto(AdMeanT& g, AdDialog& source);
};

// The program's one averaged window and one multi-sweep window, made at the
// first use; the first record that reaches each makes its window, titled
// "Average" or "MultiSweep", at its stored place.
AdDialogMean& sharedMeanWindow();
AdDialogMultiSweep& sharedMultiSweepWindow();
// Deletes both with their windows and records (the program's end, after the
// preferences took their places): a later use makes them anew.
void deleteSharedCombinedWindows();
// The data id of a combined window: "%d-%d" when either number is below 1000, else "%4d%4d".
std::string combinedDataId(long first, long last);
