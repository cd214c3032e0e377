#pragma once
// Experiment settings: named snapshots of a camera dialog's panel record and
// its A/D link settings, with a mask of the groups that choosing one restores.
// Kept per dialog under "BioImageDialog_%d_expset" in the preferences.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/value.h"

class BioImageDialog;

struct ExpsetT {
    enum : std::uint32_t {
        binning = 0x001,
        subArrays = 0x002,
        channelExposure = 0x004,
        exposure = 0x008,
        frameCount = 0x010,
        channels = 0x020,
        sequenceOptions = 0x040,
        unused080 = 0x080,
        repeatedRunsMode = 0x100,
        unused200 = 0x200,
        devices = 0x400,
    };
    ExpsetT();
    std::uint32_t paramMask = 0;
    std::string title;
    std::vector<std::uint8_t> prm;  // 2766 bytes
    kv::Value devlink = kv::Value::dictionary();

    // Keyed-archive form: "title", "paramMask", "bioImageDialogParam", "devlink".
    kv::Value encode() const;
    // A record shorter than 2766 bytes leaves the defaults.
    static ExpsetT decode(const kv::Value& v);
};

// The stored sets of a dialog and storing them back.
std::vector<ExpsetT> storedExpsets(int unit);
void storeExpsets(int unit, const std::vector<ExpsetT>& sets);

// Restores the groups of a set's mask into the dialog; 0, or 257 when the user
// keeps an unsaved recording. Counts read from the record are checked before
// they are used: sub-arrays within the sequence's header block, channel counts
// 1 to 5 and z-slice counts 1 to 10000.
int applyExpset(BioImageDialog& dialog, const ExpsetT& set);

// The exp.set menu's action: -3 remove, -2 new, -1 update, >= 1 apply set t-1.
// askTitle answers the new set's title (false: cancelled); askMask edits the
// groups mask (false: cancelled).
int expsetMenuAction(BioImageDialog& dialog, long tag, const std::function<bool(std::string&)>& askTitle,
                     const std::function<bool(std::uint32_t&)>& askMask);
