// The parameter history: snapshots of the image header to step back and forward
// through, and re-applying a header with the window refitted to its panels.
#include <cstring>

#include "image/document/BioImage.h"

// The ROI block of a header snapshot starts in the sequences' initial layout.
void initRoiHeaderBlock(std::uint8_t* block, bool native);

int BioImage::pushParamHistory()
{
    BioImageParam snapshot;
    initRoiHeaderBlock(snapshot.bytes + roiBlockOffset, true);
    packImageHeader(snapshot.bytes, true);
    if (paramHistory.count() == 0) {
        if (paramHistory.appendCopy(snapshot) != 0)
            return 256;
        paramHistoryPosition = 0;
        return 0;
    }
    if (const BioImageParam* at = paramHistory.atChecked(paramHistoryPosition);
        at && std::memcmp(at->bytes, snapshot.bytes, sizeof snapshot.bytes) == 0)
        return 274;
    // the redo branch ahead of the position is dropped
    while (paramHistory.count() > paramHistoryPosition + 1)
        paramHistory.removeAt(paramHistory.count() - 1);
    if (paramHistory.appendCopy(snapshot) != 0)
        return 256;
    if (paramHistoryPosition >= paramHistoryLimit - 1)
        paramHistory.removeAt(0);  // the position now names the new last entry
    else
        ++paramHistoryPosition;
    return 0;
}

int BioImage::stepBackParamHistory()
{
    if (paramHistory.count() == 0 || paramHistoryPosition < 0 || paramHistoryPosition >= paramHistory.count())
        return 256;
    const int st = pushParamHistory();
    if (st == 274)
        return 0;  // the current state is the entry at the position already
    if (st != 0)
        return st;
    // the push stored the current state after the old position: step back from there
    --paramHistoryPosition;
    if (paramHistoryPosition < 0)
        paramHistoryPosition = 0;
    return refitWindowToHeader(*paramHistory.at(paramHistoryPosition));
}

int BioImage::stepForwardParamHistory()
{
    if (paramHistory.count() == 0 || paramHistoryPosition >= paramHistory.count() - 1)
        return 256;
    ++paramHistoryPosition;
    return refitWindowToHeader(*paramHistory.at(paramHistoryPosition));
}

void BioImage::refitWindowHeight(int oldPanels, std::int32_t newMode, int newPanels)
{
    kv::host::View* content = contentView();
    if (!content)
        return;
    const windowRect visible = visibleRect();
    const kv::host::Rect f = content->frame();
    if (oldPanels == 1 && newMode != 5 && newPanels == 2)
        setContentSize(f.w, f.h + visible.s.y);
    else if (oldPanels == 2 && (newMode == 5 || newPanels == 1))
        setContentSize(f.w, f.h - visible.s.y / 2);
}

int BioImage::refitWindowToHeader(const BioImageParam& header)
{
    const int oldPanels = displayMode_ == 5 ? 1 : displayChannelCount();
    const int st = unpackImageHeader(header.bytes, true, true);
    if (hasController())
        openImageWindow(true, nullptr, nullptr, true, 0, false);
    const std::int32_t mode = displayMode_;
    const int newPanels = displayChannelCount();
    needsRender = 1;
    onMainThread([this, oldPanels, mode, newPanels] {
        if (hasController()) {
            refitWindowHeight(oldPanels, mode, newPanels);
            invalidate(nullptr);
        }
    });
    saveBackHeaderNeeded_ = true;
    return st;
}
