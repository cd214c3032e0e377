/*
 * Keeps named sets of camera panel settings per unit and puts them back into the dialog. A set
 * holds a complete binary panel record plus a mask, and the mask decides on applying, not on
 * saving, which groups of the record count. The menu action reads the stored list, changes it or
 * applies one entry, and writes it back only after a change request. Record fields are read at
 * fixed byte offsets, so a record must keep its full size, which construction and decoding both
 * ensure.
 */
#include "acquisition/camera/ExpsetT.h"

#include <algorithm>
#include <cstdlib>

#include "acquisition/camera/BioImageDialog.h"
#include "acquisition/camera/panelFields.h"
#include "devices/DeviceElement.h"
#include "foundation/Pref.h"
#include "image/sequence/SeqImage.h"

using namespace panelFields;

namespace {

constexpr int kSeqBlock = 886;
constexpr int kSeqBlockEnd = kSeqBlock + BioImageDialog::deviceBlockSize;  // 1754
// A count and then 8 bytes per rectangle. From 922 to the block's end at 1754 there is room for
// (1754 - 922) / 8 = 104 of them.
constexpr int kSubArrayCountAt = 918, kSubArraysAt = 922;
// Every rectangle of a stored list lies inside the sequence's header block.
constexpr int kMaxStoredSubArrays = (kSeqBlockEnd - kSubArraysAt) / 8;
constexpr int kMaxZSlices = 10000;

std::string expsetKey(int unit)
{
    // The unit number is part of the key, so every unit has a list of its own.
    return appendFormatToString("BioImageDialog", "_%d", unit) + "_expset";
}

} // namespace

ExpsetT::ExpsetT() : prm(BioImageDialog::panelRecordSize, 0)
{
    // The ROI blocks of the two camera header blocks hold the defaults of a header without ROIs.
    initRoiHeaderBlock(prm.data() + 288, true);
    initRoiHeaderBlock(prm.data() + 1156, true);
    // Five adjacent floats, at 2546, 2550, 2554, 2558 and 2562, start at 1 instead of the zero
    // fill.
    for (int i = 0; i < 5; ++i)
        putF32(prm.data(), i < 4 ? 2546 + 4 * i : 2562, 1.0f);
}

kv::Value ExpsetT::encode() const
{
    kv::Value v = kv::Value::dictionary();
    v.set("title", kv::Value(title));
    v.set("paramMask", kv::Value(std::int64_t(paramMask)));
    v.set("bioImageDialogParam", kv::Value::data(prm.data(), prm.size()));
    v.set("devlink", devlink);
    return v;
}

ExpsetT ExpsetT::decode(const kv::Value& v)
{
    // Starts from the constructor's defaults, so an entry that is absent or of the wrong type
    // leaves its default in place.
    ExpsetT e;
    if (const std::string* t = v.get("title").asString())
        e.title = *t;
    if (auto m = v.get("paramMask").asInteger())
        e.paramMask = std::uint32_t(*m);
    // A record that is too short is ignored as a whole and a longer one is cut, so prm keeps
    // exactly panelRecordSize bytes.
    if (const kv::Bytes* b = v.get("bioImageDialogParam").asData(); b && b->size() >= BioImageDialog::panelRecordSize)
        e.prm.assign(b->begin(), b->begin() + std::ptrdiff_t(BioImageDialog::panelRecordSize));
    if (v.get("devlink").isDictionary())
        e.devlink = v.get("devlink");
    return e;
}

std::vector<ExpsetT> storedExpsets(int unit)
{
    std::vector<ExpsetT> sets;
    const kv::Value a = Pref(kv::Value(expsetKey(unit))).value();
    for (std::size_t i = 0; i < a.size(); ++i)
        sets.push_back(ExpsetT::decode(a.at(i)));
    return sets;
}

// Replaces the unit's whole list. The order matters, because selectedExpset and the menu numbers
// are positions in it.
void storeExpsets(int unit, const std::vector<ExpsetT>& sets)
{
    kv::Value a = kv::Value::array();
    for (const ExpsetT& e : sets)
        a.append(e.encode());
    Pref(kv::Value(expsetKey(unit))).setValue(a);
}

int applyExpset(BioImageDialog& d, const ExpsetT& set)
{
    // Asked before anything is touched, so a refusal leaves the dialog as it was.
    if (d.liveSequence.confirmDiscard() <= 0)
        return 257;
    BioImageDialog::SeqImageT& seq = d.liveSequence;
    const std::uint8_t* r = set.prm.data();
    const std::uint32_t m = set.paramMask;
    if (m & ExpsetT::binning) {
        // One axis at a time: the second call passes on the x that the first one left in
        // seq.binning. A stored 0 becomes 1.
        seq.setBinning({std::clamp<std::int32_t>(i16(r, 914), 1, 64), seq.binning.y});
        seq.setBinning({seq.binning.x, std::clamp<std::int32_t>(i16(r, 916), 1, 64)});
    }
    if (m & ExpsetT::subArrays) {
        seq.subRects.truncate(0);
        // The stored count is not trusted: it is held to 0 to 104, so the loop cannot read past
        // the block, and maxSubRects() limits it further.
        const std::int32_t n = std::clamp<std::int32_t>(i32(r, kSubArrayCountAt), 0, kMaxStoredSubArrays);
        const rectT<int> f = seq.frameRect();
        for (std::int32_t i = 0; i < n && seq.subRects.count() < seq.maxSubRects(); ++i) {
            const int at = kSubArraysAt + 8 * i;
            const int top = i16(r, at), left = i16(r, at + 2), bottom = i16(r, at + 4), right = i16(r, at + 6);
            // The corners may be stored either way round: left 300 and right 100 give x 100 and
            // width 200.
            rectT<int> q(std::min(left, right), std::min(top, bottom), std::abs(right - left), std::abs(bottom - top));
            const int x0 = std::max(q.o.x, f.o.x), y0 = std::max(q.o.y, f.o.y);
            const int x1 = std::min(q.o.x + q.s.x, f.o.x + f.s.x), y1 = std::min(q.o.y + q.s.y, f.o.y + f.s.y);
            // Cut to the frame: in a frame of 512 columns starting at 0, columns 500 to 600 become
            // x 500, width 12. A rectangle wholly outside is kept with a zero size, so later ones
            // hold their positions.
            seq.subRects.appendCopy(rectT<int>(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)));
        }
    }
    if (m & ExpsetT::channelExposure) {
        seq.headerBit0Flag = (r[1116] & 1) != 0;
        if (i16(r, 2198) != 0) {
            // Two or more channels that cannot share one exposure are reduced to a single channel
            // before the flag is set.
            if (seq.wavelengthCount >= 2 && !seq.channelsInOneExposure(seq.wavelengthCount))
                seq.setChannelCount(1);
            seq.setHeaderBit0Flag(true);
        }
    }
    if (m & ExpsetT::exposure) {
        // Zero or negative stored times are raised to one tick.
        seq.setExposureTicks(std::max<std::int32_t>(i32(r, 1088), 1));
        seq.setFrameIntervalTicks(std::max<std::int32_t>(i32(r, 1092), 1));
    }
    if (m & ExpsetT::frameCount)
        seq.setFrameCount(std::max<std::int32_t>(i32(r, 1084), 1));
    if ((m & ExpsetT::devices) && deviceGlobals::filterDrive) {
        FilterDrive& drive = *deviceGlobals::filterDrive;
        // The drive is closed before its settings change and connected again only if the new
        // settings have it in use.
        drive.closeDevice();
        bool flag = d.deviceFlag;
        applyPanelFilterDrive(drive, r, flag);
        if (drive.inUse)
            connectFilterDrive(drive, false);
    }
    if (m & ExpsetT::channels) {
        // The counts come from a stored record: applied only when they are sane.
        const int channels = i16(r, 890) + 1;
        // One 16-bit word holds two values: bit 0 is firstF2, the bits above it are the planes
        // less one. A stored 9 gives 9 / 2 + 1 = 5 planes and firstF2 1.
        const int z = u16(r, 892) / 2 + 1;
        // One bad count skips the whole group, so channels, planes and flags are never taken from
        // different sources.
        if (channels >= 1 && channels <= BioImage::maxChannels && z >= 1 && z <= kMaxZSlices) {
            seq.expFlags = u16(r, 888);
            seq.setChannelCount(channels);
            seq.lastF2 = i16(r, 894);
            seq.firstF2 = u16(r, 892) & 1;
            seq.planeCount = z;
        }
    }
    if (m & ExpsetT::sequenceOptions) {
        seq.continueAfterFullImage = i16(r, 2276) != 0;
        seq.segmentLimited = i16(r, 2294) != 0;
        seq.segmentLimit = i32(r, 2296);
    }
    if (m & ExpsetT::repeatedRunsMode)
        d.repeatedRunsFullFrame = i16(r, 2286) != 0;
    // The sequence takes the settings: its buffer again and its window reopened.
    d.rePrepareSequence();
    d.fullImage.setNeedsDisplayInRect(nullptr);
    return 0;
}

// t is a command or a position: -3 deletes the selected set, -2 makes a new one, -1 overwrites the
// selected one, 1 and up applies that set, and other values do nothing. 257 is returned when a
// title or mask question is cancelled or has no handler.
int expsetMenuAction(BioImageDialog& d, long t, const std::function<bool(std::string&)>& askTitle,
                     const std::function<bool(std::uint32_t&)>& askMask)
{
    std::vector<ExpsetT> sets = storedExpsets(d.unit);
    // The selection is checked against the list just read, since a stored index may lie beyond its
    // end.
    const bool current = d.selectedExpset >= 0 && d.selectedExpset < std::int64_t(sets.size());
    if (t == -3) {
        if (current)
            sets.erase(sets.begin() + d.selectedExpset);
        d.selectedExpset = -1;
    } else if (t == -2 || t == -1) {
        ExpsetT made;
        if (t == -2) {
            std::string title;
            if (!askTitle || !askTitle(title))
                return 257;
            d.selectedExpset = -1;
            made.title = title;
        } else if (!current) {
            return 0;
        }
        // The question starts from the mask accepted last time, and a cancelled one does not alter
        // it.
        std::uint32_t mask = d.lastExpsetMask;
        if (!askMask || !askMask(mask))
            return 257;
        d.lastExpsetMask = mask;
        // For a new set e refers to made, which is filled first and only then copied into the
        // list.
        ExpsetT& e = t == -2 ? made : sets[std::size_t(d.selectedExpset)];
        e.paramMask = mask;
        d.storePanelPrefs(e.prm.data(), false);
        e.devlink = d.devlink;
        if (t == -2) {
            sets.push_back(made);
            d.selectedExpset = std::int64_t(sets.size()) - 1;
        }
    } else if (t >= 1) {
        if (t > std::int64_t(sets.size()))
            return 0;
        // (the application asks about an unsaved recording once; keeping it changes nothing)
        const int st = applyExpset(d, sets[std::size_t(t - 1)]);
        // Menu position 3 applies sets[2] and selects index 2. A refusal keeps the old selection
        // and is reported as 0. The list itself is unchanged, so this path returns without storing
        // it.
        if (st != 257)
            d.selectedExpset = t - 1;
        d.updateControls();
        return st == 257 ? 0 : st;
    } else {
        return 0;
    }
    storeExpsets(d.unit, sets);
    d.updateControls();
    return 0;
}
