// What the camera window's pop-ups, the cut-off button, the sparse-pixel
// editor and the sub-array mouse edit compute, apart from the toolkit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "acquisition/camera/BioImageDialog.h"
#include "devices/DeviceElement.h"

std::string BioImageDialog::historyItemTitle(const FullImageT::History& h, bool driveConnected)
{
    char b[160];
    int n = std::snprintf(b, sizeof b, "%d/%d ms bin%dx%d ", int(h.exposure0), int(h.exposure1), int(h.binningX),
                          int(h.binningX));
    if (h.autoGain)
        n += std::snprintf(b + n, sizeof b - std::size_t(n), "auto gain [%d/%d] ", int(h.cutoffLow), int(h.cutoffHigh));
    else
        n += std::snprintf(b + n, sizeof b - std::size_t(n), "fix gain ");
    std::string t(b);
    if (driveConnected)
        t += channelName(h.channelMode);
    return t;
}

int BioImageDialog::currentChannel() const
{
    const FullImageT& f = fullImage;
    if (f.expFlags & Fura2Exp::expDark)
        return 0;
    if (f.expFlags & Fura2Exp::expExtra1)
        return 4;
    if (f.expFlags & Fura2Exp::expExtra2)
        return 5;
    if (f.expFlags & Fura2Exp::expExtra3)
        return 6;
    return f.firstF2 ? 2 : 1;
}

bool BioImageDialog::historyItemEnabled(const FullImageT::History& h) const
{
    const FullImageT::History c = fullImage.currentSettings();
    const bool same = h.exposure0 == c.exposure0 && h.exposure1 == c.exposure1 && h.binningX == c.binningX &&
                      h.autoGain == c.autoGain && h.cutoffLow == c.cutoffLow && h.cutoffHigh == c.cutoffHigh;
    return !(same && h.channelMode == currentChannel());
}

int BioImageDialog::chooseHistory(long itemTag)
{
    if (itemTag < 1 || itemTag > fullImage.history.count())
        return 0;
    const bool wasFocusing = suspendFocus();
    fullImage.applyHistory(*fullImage.history.at(itemTag - 1));
    fullImage.prepareReadRegion(fullImage.useSubArrays);
    int st = fullImage.allocateFrameBuffer();
    if (wasFocusing && st == 0)
        st = fullImage.startRun(true);
    updateControls();
    return st;
}

std::pair<int, int> BioImageDialog::draggedCutoff(int startLow, int startHigh, int currentLow, int currentHigh,
                                                  double dx, double dy)
{
    (void)currentLow;
    int low = int(startLow + 0.2 * dx), high = int(startHigh + 0.2 * dy);
    low = std::clamp(low, 0, std::max(currentHigh, 0));
    high = std::clamp(high, low, 100);
    return {low, high};
}

std::vector<std::pair<int, int>> BioImageDialog::parseSparsePixels(const std::string& text)
{
    std::vector<std::pair<int, int>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        int x = 0, y = 0;
        if (std::sscanf(line.c_str(), " %d , %d", &x, &y) == 2)
            out.emplace_back(x, y);
    }
    return out;
}

std::vector<std::string> BioImageDialog::zoomDeviceNames(const kv::Value& list)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const kv::Value& e = list.at(i);
        if (e.get("cameraType").asInteger().value_or(0) != 100)
            continue;
        const std::string* n = e.get("zoomDeviceName").asString();
        if (n && !n->empty() && std::find(names.begin(), names.end(), *n) == names.end())
            names.push_back(*n);
    }
    return names;
}

namespace {

bool overlaps(const rectT<int>& a, const rectT<int>& b)
{
    return a.o.x < b.o.x + b.s.x && b.o.x < a.o.x + a.s.x && a.o.y < b.o.y + b.s.y && b.o.y < a.o.y + a.s.y;
}

} // namespace

int BioImageDialog::applySubArrayEdit(const rectT<int>& r, int editIndex)
{
    SeqImageT& seq = liveSequence;
    if (liveSequence.confirmDiscard() <= 0)
        return 257;
    const int bx = std::max(seq.binning.x, 1), by = std::max(seq.binning.y, 1);
    const rectT<int> binned(r.o.x / bx, r.o.y / by, r.s.x / bx, r.s.y / by);
    int st = 0;
    if (seq.subRects.count() <= 1) {
        st = seq.setSubRect(binned);
    } else {
        for (std::int64_t i = 0; i < seq.subRects.count(); ++i)
            if (i != editIndex && overlaps(binned, *seq.subRects.at(i)))
                return 256;  // the caller beeps; the sub-arrays stay
        if (editIndex < 0) {
            st = seq.setSubRect(binned);
        } else if (editIndex < seq.subRects.count()) {
            *seq.subRects.at(editIndex) = seq.intersectRect(binned);
        } else {
            st = 256;
        }
    }
    if (st == 0) {
        seq.subArraysChanged = true;
        if (fullImage.useSubArrays) {
            fullImage.prepareReadRegion(true);
            fullImage.allocateFrameBuffer();
        }
    }
    return st;
}
