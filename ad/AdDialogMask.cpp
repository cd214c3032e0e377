// The mask dialog of a record window: marks the samples of one channel beyond
// a threshold, each with a tail, as marked segments of the record; and the
// window's save as.
#include <algorithm>
#include <cmath>

#include "ad/AdDialog.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/dialogHost.h"
#include "platform/status.h"

std::vector<std::pair<std::int64_t, std::int64_t>> AdDialog::maskedSegments(
    const std::int16_t* s, std::int64_t n, int threshold, bool more, std::int64_t tail,
    const std::vector<std::pair<std::int64_t, std::int64_t>>& old)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    std::int64_t h = -1;
    std::size_t cursor = 0;
    for (std::int64_t j = 0; s && j < n; ++j) {
        if (cursor < old.size() && old[cursor].second < j)
            ++cursor;
        const bool hit = more ? s[j] >= threshold : s[j] < threshold;
        if (hit)
            h = j;
        bool marked = hit || j - h <= tail;
        if (!marked && cursor < old.size()) {
            const auto [a, b] = old[cursor];
            marked = j >= std::min(a, b) && j <= std::max(a, b);
        }
        if (!marked)
            continue;
        if (!out.empty() && out.back().second + 1 == j)
            out.back().second = j;
        else
            out.emplace_back(j, j);
    }
    return out;
}

namespace {

// The dialog's controls: 3 the channel pop-up, 6 "more than" switch, 7 the
// threshold, 8 the tail in ms; 1 OK, 2 Cancel, 4 apply, 5 clear.
constexpr long kChannelTag = 3, kMoreTag = 6, kThresholdTag = 7, kTailTag = 8;

}  // namespace

int AdDialog::runMaskDialog()
{
    const Pref chanPref("AdDialogMaskChan", 0), morePref("AdDialogMaskMoreOrLess", true),
        thresPref("AdDialogMaskThres", 0), tailPref("AdDialogMaskAdditionalTailMs", 1);
    windowT dialog;
    if (dialog.loadNibWindow("adMaskDialog") != 0 || !dialog.hasController())
        return kStatusError;
    kv::host::View* content = dialog.contentView();
    kv::host::DialogHost* d = kv::host::dialogHost();
    auto view = [&](long tag) { return content && d ? content->viewWithTag(tag) : nullptr; };
    // The pop-up's items stand for the channels from the first on: the
    // preference is the chosen item's index, which is the channel's.
    if (kv::host::View* v = view(kChannelTag))
        d->selectItem(v, chanPref.intValue(0));
    if (kv::host::View* v = view(kMoreTag))
        d->setState(v, morePref.boolForKey(true) ? 1 : 0);
    if (kv::host::View* v = view(kThresholdTag))
        d->setStringValue(v, stringf("%g", thresPref.doubleForKey(0)));
    if (kv::host::View* v = view(kTailTag))
        d->setStringValue(v, stringf("%g", tailPref.doubleForKey(1)));
    const auto kept = excludedIntervals;
    dialog.setVisible(true);
    for (;;) {
        const long tag = dialog.modalLoop(false);
        // The fields edit the preferences.
        if (kv::host::View* v = view(kChannelTag))
            chanPref.setValue(kv::Value(std::int64_t(d->selectedItem(v))));
        if (kv::host::View* v = view(kMoreTag))
            morePref.setValue(d->state(v) != 0);
        if (kv::host::View* v = view(kThresholdTag))
            thresPref.setValue(d->doubleValue(v));
        if (kv::host::View* v = view(kTailTag))
            tailPref.setValue(d->doubleValue(v));
        if (tag == 1) {
            dialog.close();
            saveBackHeaderNeeded_ = true;
            return 0;
        }
        if (tag == 2 || tag == 0) {
            dialog.close();
            excludedIntervals = kept;
            markSweepDirty(true);
            return kStatusCancelled;
        }
        if (tag == 4)
            applyMask(chanPref.intValue(0), morePref.boolForKey(true), thresPref.doubleForKey(0),
                      tailPref.doubleForKey(1));
        if (tag == 5) {
            std::vector<std::pair<std::int64_t, std::int64_t>>().swap(excludedIntervals);
            markSweepDirty(true);
        }
    }
}

bool AdDialog::applyMask(int c, bool more, double threshold, double tailMs)
{
    if (c < 0 || c >= channelCount || c >= maxChannelCount)
        return false;
    const Channel& ch = channels[c];
    const double T = ch.scale != 0 ? std::trunc(ch.offset + threshold / ch.scale) : 0;
    const int counts = std::isfinite(T) ? int(std::clamp(T, -2147483648.0, 2147483647.0)) : 0;
    double q = boardClock() * divider;
    if (!(q > 0))
        q = 1;
    const double tail = std::trunc(tailMs / q);
    const std::int64_t n = std::isfinite(tail) ? std::int64_t(std::clamp(tail, -9e18, 9e18)) : 0;
    excludedIntervals = maskedSegments(channelSamples(c), pointsPerChannel(), counts, more, n, excludedIntervals);
    markSweepDirty(true);
    return true;
}

int AdDialog::saveAs()
{
    saveBackHeader(false);
    // Taken before the panel, whose name suggestions detach the record. An
    // average, or another record built from others, carries its source's file
    // but has no position in it: it is no record of that file.
    const bool recordOfItsFile = fpos >= 0;
    ElOpFile destination;
    if (int st = ElOp::saveAs(destination, false))
        return st;
    // A record read from its own file: the records the user chooses from that
    // file are appended to the chosen one; the window stays on its own file.
    // Any other record is written itself, or the source's records would be
    // saved in its place.
    const int st = recordOfItsFile && datafile.exists() ? appendSegmentsTo(destination, 'keLv', 'kvAd')
                                                        : writeItselfTo(destination);
    // The menu tells the user only a stored sentence: a failed save says so.
    return int(failureWithMessage(st));
}

int AdDialog::writeItselfTo(const ElOpFile& destination)
{
    if (int st = destination.create('keLv', 'kvAd'))
        return st;
    setFile(destination);
    return saveToDataFile(2);
}
