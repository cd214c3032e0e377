// The image's small settings dialogs: the memo output options and the sparse
// mark settings. Both run modally over the window helpers, so they work on any
// toolkit that loads the window files by name.
#include <algorithm>
#include <cmath>

#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "platform/dialogHost.h"
#include "platform/status.h"

namespace {

void setEnabled(windowT& w, long tag, bool on)
{
    if (kv::host::View* content = w.contentView())
        if (kv::host::View* v = content->viewWithTag(tag))
            v->setEnabled(on);
}

// Selects one of a group of separate radio buttons and clears the others.
void selectRadio(windowT& w, const long* tags, int count, long chosen)
{
    for (int i = 0; i < count; ++i)
        w.setItemInteger(tags[i], tags[i] == chosen ? 1 : 0);
}

void endEditing(windowT& w)
{
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && w.window())
        host->makeFirstResponderSelf(w.window());
}

// The memo options' check boxes by tag.
struct MemoBox {
    long tag;
    bool MemoOutOptions::*field;
};
constexpr MemoBox memoBoxes[] = {
    {5, &MemoOutOptions::showDataId},       {6, &MemoOutOptions::showTime},
    {7, &MemoOutOptions::showFrameKind},    {8, &MemoOutOptions::showExposure},
    {9, &MemoOutOptions::showBitDepth},     {10, &MemoOutOptions::showBackground},
    {11, &MemoOutOptions::tag11},           {12, &MemoOutOptions::showFullPixel},
    {13, &MemoOutOptions::showBinning},     {14, &MemoOutOptions::showGeometry},
    {15, &MemoOutOptions::showDispRange},   {26, &MemoOutOptions::sequence26},
    {16, &MemoOutOptions::sequence16},      {17, &MemoOutOptions::sequence17},
    {27, &MemoOutOptions::sequence27},      {18, &MemoOutOptions::showComment},
    {19, &MemoOutOptions::showAcqSettings}, {29, &MemoOutOptions::acqDetail},
    {20, &MemoOutOptions::showLinkedAd},    {28, &MemoOutOptions::showAdComment},
};
// The separator radio buttons, in the order of the separator values 0-3.
constexpr long separatorTags[] = {23, 24, 21, 4};

} // namespace

int BioImage::memoOutOptionDialog()
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogBioImageMemoOutOption") != 0 || !dialog.hasController())
        return kStatusError;
    MemoOutOptions& o = MemoOutOptions::shared();
    const long current = o.memoSeparator >= 0 && o.memoSeparator < 4 ? separatorTags[o.memoSeparator] : 0;
    selectRadio(dialog, separatorTags, 4, current);
    for (const MemoBox& b : memoBoxes)
        dialog.setItemInteger(b.tag, o.*(b.field) ? 1 : 0);
    for (;;) {
        // The detailed acquisition text only goes with the acquisition item.
        setEnabled(dialog, 29, dialog.isItemChecked(19));
        const long tag = dialog.modalLoop(false);
        if (tag == 1)
            break;
        if (tag == 2 || tag == 0)
            return kStatusCancelled;
        if (std::find(std::begin(separatorTags), std::end(separatorTags), tag) != std::end(separatorTags))
            selectRadio(dialog, separatorTags, 4, tag);
        else if (tag == 19)
            dialog.setItemInteger(29, 0);
        else if (tag == 29)
            dialog.setItemInteger(19, 0);
    }
    endEditing(dialog);
    for (int i = 0; i < 4; ++i)
        if (dialog.isItemChecked(separatorTags[i]))
            o.memoSeparator = i;
    for (const MemoBox& b : memoBoxes)
        o.*(b.field) = dialog.isItemChecked(b.tag);
    return kStatusOK;
}

int BioImage::sparseImageParamDialog(kv::host::Window* window)
{
    windowT dialog;
    if (dialog.loadNibWindow("DialogSparseImageParam") != 0 || !dialog.hasController())
        return kStatusError;
    kv::host::DialogHost* host = kv::host::dialogHost();
    const bool sheet = host && window && dialog.window();
    if (sheet)
        host->beginSheet(dialog.window(), window);
    const long radios[] = {3, 4};
    selectRadio(dialog, radios, 2, sparseMarksOn ? 3 : 4);
    dialog.setItemInteger(5, sparseMarkSize);
    dialog.setItemInteger(6, sparseMarkLineWidth);
    long tag = 0;
    for (;;) {
        tag = dialog.modalLoop(false);
        if (tag == 3 || tag == 4)
            selectRadio(dialog, radios, 2, tag);
        else if (tag == 1 || tag == 2 || tag == 0)
            break;
    }
    if (tag == 1)
        endEditing(dialog);
    // Whole numbers within the entries' range 1 ... 256; a smaller or missing value becomes 1.
    auto number = [&](long t) {
        const double v = dialog.itemDoubleValue(t);
        return std::isfinite(v) ? std::int32_t(std::clamp(std::trunc(v), 1.0, 256.0)) : 1;
    };
    const bool on = dialog.isItemChecked(3);
    const std::int32_t size = number(5), width = number(6);
    if (sheet)
        host->endSheet(dialog.window());
    if (tag != 1)
        return kStatusCancelled;
    sparseMarksOn = on ? 1 : 0;
    sparseMarkSize = size;
    sparseMarkLineWidth = width;
    if (!applicationTerminating)
        broadcastToWindows(31281, std::int64_t(reinterpret_cast<std::intptr_t>(this)));
    return kStatusOK;
}
