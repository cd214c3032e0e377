// The one refresh after the ROIs or the data of a sequence changed: the image
// window, the plots, other windows, the mask overlay and the reference image follow.
#include "foundation/messageT.h"
#include "foundation/windowToolPanelT.h"
#include "image/document/ImageOptions.h"
#include "image/sequence/SeqImage.h"
#include "platform/host.h"

std::function<void(SeqImage&)> SeqImage::reanalyzeMaskOverlay;

void SeqImage::refreshAfterDataChange()
{
    if (hasController()) {
        messageT recompute;
        recompute.code = 31260;
        sendToPlots(recompute);
        timeCoursesPending = 1;
        if (rois().count() > 0 && lastRoiIsBackground()) {
            // The background ROI enters the displayed values: render the frame again.
            onMainThread([this] {
                needsRender = 1;
                setNeedsDisplayInRect(nullptr);
            });
        } else {
            setNeedsDisplayInRect(nullptr);
        }
    }
    setModified(true);
    // ROIs drawn, moved or deleted by hand are work the user would lose on closing,
    // unless the image writes its parameters back to its own data file as it goes.
    if (!(ImageOptions::saveBackParameters && sourceFormat == 0 && fpos >= 0))
        saveNeededFlag = true;
    lineBoundsShown = 0;
    if (kv::host::View* content = contentView())
        if (kv::host::View* overlayControls = content->viewWithTag(100))
            overlayControls->setHidden(true);
    fitScrollViewToWindow(*this);
    notifyPlotsFrameChanged();
    if (!roiMeasureOff && !applicationTerminating)
        broadcastToWindows(31185, std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(this))));
    if (maskOverlay && reanalyzeMaskOverlay)
        reanalyzeMaskOverlay(*this);
    if (BioImage* reference = referenceImage())
        if (reference->hasController())
            reference->setNeedsDisplayInRect(nullptr);
    // A sequence in its window shows the new time courses in its plot windows.
    if (hasController() && !roiMeasureOff)
        recalculateTimeCoursePlots();
}
