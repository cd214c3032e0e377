// The on-line window and its library of stimulus parameter sets: filling a
// unit from the window, applying a selected unit, and keeping the library with
// the preferences.
#include <algorithm>
#include <cstring>

#include "ad/AdOnline.h"
#include "foundation/Pref.h"
#include "platform/status.h"

void AdOnline::fillUnit(StimParamUnit& unit)
{
    settingsToRecord(unit.info1.data(), unit.info2.data());
    if (stimulator_)
        unit.info3.userVar = stimulator_->parameterTexts();
    unit.info3.adCh.clear();
    unit.info3.counterCh.clear();
    // Slots 0 to 7 go to adCh and the rest to counterCh, so slot 8 becomes counterCh[0]. applyUnit
    // adds the 8 back.
    for (int s = 0; s < slotCount; ++s)
        (s < 8 ? unit.info3.adCh : unit.info3.counterCh).push_back({slots[s].unit, slots[s].selected});
}

int AdOnline::applyUnit(const StimParamUnit& unit, bool keepWindows, bool texts)
{
    // The input slots as the unit keeps them; the header's channels then say
    // which of them are recorded.
    for (std::size_t i = 0; i < unit.info3.adCh.size() && i < 8; ++i)
        slots[i].unit = unit.info3.adCh[i].unit;
    for (std::size_t i = 0; i < unit.info3.counterCh.size() && 8 + i < std::size_t(slotCount); ++i)
        slots[8 + i].unit = unit.info3.counterCh[i].unit;
    // On failure the parameter texts stay as they were, though the slot units above have already
    // been replaced.
    if (int st = settingsFromRecord(unit.info1.data(), unit.info2.data(), keepWindows))
        return st;
    // The settings record holds these texts as plain numbers, so their full wording has to come
    // from userVar.
    if (stimulator_ && texts)
        stimulator_->setParameterTexts(unit.info3.userVar);
    return kStatusOK;
}

// Loads a set but keeps how the traces are placed on screen: positions and spans are saved before
// the copy and put back after it. Scale, offset and unit text are put back only when the gains are
// to be kept.
int AdOnline::applyStimulusSet(const StimParamUnit& unit)
{
    struct Gain {
        double scale;
        std::int16_t offset;
        char unit[6];
    };
    struct Place {
        float trace;
        std::uint16_t span;
        std::int16_t bottom;
    };
    Gain gains[8] = {};
    Place places[8] = {};
    for (int c = 0; c < 8; ++c) {
        const Channel& ch = channels[c];
        gains[c] = {ch.scale, ch.offset, {}};
        std::memcpy(gains[c].unit, ch.unit, sizeof ch.unit);
        places[c] = {tracePositions[c], ch.displaySpan, ch.displayBottom};
    }
    // Read before the copy, because a settings record carries this switch too and the choice in
    // force now is the one that counts.
    const bool keepGains = keepHardwareGains;
    releaseData();
    if (int st = unit.copyTo(*this))
        return st;
    for (int c = 0; c < 8; ++c) {
        Channel& ch = channels[c];
        tracePositions[c] = places[c].trace;
        ch.displaySpan = std::max<std::uint16_t>(places[c].span, 1);
        adUnitSetValueAndApply(ch, places[c].bottom, places[c].trace);
        if (keepGains) {
            ch.scale = gains[c].scale;
            ch.offset = gains[c].offset;
            // Five characters and a zero keep the unit text terminated.
            std::memcpy(ch.unit, gains[c].unit, 5);
            ch.unit[5] = 0;
        }
    }
    const int st = allocateRecord();
    refreshControls(true);
    updateWindowControls(true);
    return st;
}

int AdOnline::readStimulusLibrary(const std::vector<std::uint8_t>* resource)
{
    const int st = stimparam.readStimParamResource(Pref("AdOnlinePref").value(), boardName(), resource);
    // A failed read leaves the flag as it was.
    if (st == kStatusOK)
        stimulusLibraryRead = true;
    return st;
}

bool AdOnline::writeStimulusLibrary(std::vector<std::uint8_t>& out)
{
    if (!hasController())
        return false;
    stimparam.flatten(out);
    // Beside the board entry's other on-line settings.
    const Pref pref("AdOnlinePref");
    // The whole preference is rewritten, so the change is made on a copy that still holds the
    // other boards and this board's other keys. An entry that is not a dictionary is replaced by
    // an empty one.
    kv::Value all = pref.value().deepCopy();
    if (!all.isDictionary())
        all = kv::Value::dictionary();
    kv::Value entry = all.get(boardName()).deepCopy();
    if (!entry.isDictionary())
        entry = kv::Value::dictionary();
    entry.set("stimulator", kv::Value(kv::Bytes(out)));
    all.set(boardName(), entry);
    pref.setValue(all);
    return true;
}
