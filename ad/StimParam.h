#pragma once
// The stimulator's output channel block and the library of stimulus parameter
// sets the on-line window keeps beside its controls: groups (ParamBunch) of
// units (StimParamUnit), each unit a snapshot of the on-line and stimulator
// settings. The library is stored in the preference file, one per board name.
//
// Records are a 32-bit tag, a 32-bit payload length and the payload, in the
// machine's byte order (little-endian here); the library, its groups and
// units nest them:
//   library: {1 version 1.0} {6 group}...
//   group:   {1} {2 title} {7 int32 open} {5 unit}...
//   unit:    {1} {2 title} {3 692-byte record header} {4 3200-byte on-line
//            settings} {8 {1} {9 x} {9 y} {9 z} {10 list} {11 list}}
//   list:    int32 count, then {1001 channel} records
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "element/ElOpRecords.h"
#include "platform/value.h"

// One stimulator output channel as the on-line settings record keeps it:
// the expression (256 characters, NUL-terminated, at most 255 used), the
// enable switch (int16) and 20 reserved int16 words, written as zero.
struct StimulatorParamUnitT {
    static constexpr std::size_t size = 298;
    static constexpr std::size_t textCapacity = 256;
    std::string cmdStr;
    bool useSw = false;

    void toBlock(std::uint8_t* block) const;
    void fromBlock(const std::uint8_t* block);
};

// A channel of the on-line window as a parameter set keeps it.
struct AdChanOnline {
    AdUnitRecord unit;
    bool flag = false;
};

// The texts and channel lists a unit keeps besides the two fixed blocks.
struct AdOnlineParam2 {
    std::array<std::string, 3> userVar;  // the full x, y, z texts
    std::vector<AdChanOnline> adCh;
    std::vector<AdChanOnline> counterCh;

    // The flattened payload: a version record, the three texts, the channel
    // and the counter lists (the preference file keeps it on its own).
    void flatten(std::vector<std::uint8_t>& out) const;
    void deflatten(const std::uint8_t* payload, std::size_t size);
};

class StimParamBase {
public:
    virtual ~StimParamBase() = default;
    std::string title;
};

class StimParamUnit;

// What a unit is filled from and applied to: the on-line window.
class StimParamSettingsHost {
public:
    virtual ~StimParamSettingsHost() = default;
    virtual void fillUnit(StimParamUnit& unit) = 0;
    virtual int applyUnit(const StimParamUnit& unit) = 0;
    // What selecting a unit in the outline does: by default the plain copy.
    virtual int applySelection(const StimParamUnit& unit) { return applyUnit(unit); }
    virtual bool isAcquiring() const { return false; }
    virtual void stopAcquisition() {}
};

class StimParamUnit : public StimParamBase {
public:
    static constexpr std::size_t headerSize = 692;
    static constexpr std::size_t settingsSize = 3200;
    StimParamUnit() { title = "untitled"; }

    std::array<std::uint8_t, headerSize> info1{};
    std::array<std::uint8_t, settingsSize> info2{};
    AdOnlineParam2 info3;

    void setWith(StimParamSettingsHost& host) { host.fillUnit(*this); }
    int copyTo(StimParamSettingsHost& host) const { return host.applyUnit(*this); }
    void flatten(std::vector<std::uint8_t>& out) const;  // the payload
    void deflatten(const std::uint8_t* payload, std::size_t size);
};

class ParamBunch : public StimParamBase {
public:
    ParamBunch() { title = "untitled group"; }
    std::vector<std::unique_ptr<StimParamUnit>> units;
    bool isContainerOpen = true;

    StimParamUnit* newUnitWithAdOnline(StimParamSettingsHost* host);
    std::size_t numberOfChildren() const { return units.size(); }
    StimParamUnit* childOfIndex(std::int64_t i) const;
    void flatten(std::vector<std::uint8_t>& out) const;
    void deflatten(const std::uint8_t* payload, std::size_t size);
};

class StimParam {
public:
    StimParam() = default;
    StimParam(const StimParam&) = delete;
    StimParam& operator=(const StimParam&) = delete;
    // Tells the outline view that shows the library that it is gone: the
    // view's widgets are deleted later than the on-line window that owns it.
    ~StimParam()
    {
        if (viewGone)
            viewGone();
    }

    std::vector<std::unique_ptr<ParamBunch>> bunches;
    StimParamBase* selected = nullptr;        // the item of the selected row
    StimParamBase* itemToBeSelected = nullptr;
    // Shows the library again (set by the outline view that shows it); run
    // when a stored library has been read.
    std::function<void()> reloadView;
    std::function<void()> viewGone;

    StimParamBase* selectedItem() const { return selected; }
    StimParamUnit* curUnit() const;
    ParamBunch* curBunch() const;
    ParamBunch* findBunch(const StimParamUnit* unit) const;
    ParamBunch* newBunch();
    StimParamUnit* newUnitToBunch(ParamBunch* bunch, StimParamSettingsHost* host);

    // The buttons' actions.
    void newGroup() { newBunch(); }
    void newUnit(StimParamSettingsHost* host);
    void update(StimParamSettingsHost& host);
    void deleteParam();
    bool deleteEnabled() const { return selected != nullptr; }
    bool updateEnabled() const { return curUnit() != nullptr; }
    // A selection that becomes a unit applies it (stopping acquisition first).
    int selectionChanged(StimParamBase* item, StimParamSettingsHost* host);

    // Drops the first dragged item onto parent (null: the root) at index.
    bool drop(StimParamBase* dragged, StimParamBase* parent, std::int64_t index);

    void flatten(std::vector<std::uint8_t>& out) const;
    void deflatten(const std::uint8_t* payload, std::size_t size);

    // Reads the library stored under adOnlinePref[boardName]["stimulator"],
    // else from the resource bytes; 256 when neither is there.
    int readStimParamResource(const kv::Value& adOnlinePref, const std::string& boardName,
                              const std::vector<std::uint8_t>* resource);

private:
    void forget(const StimParamBase* item);
};
