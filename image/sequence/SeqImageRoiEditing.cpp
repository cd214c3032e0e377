// The sequence's mouse operations and the ROI list changes they make.
#include "foundation/messageT.h"
#include "image/sequence/SeqImage.h"

namespace {
constexpr std::int64_t msgActiveRoiChanged = 31263;
}

int SeqImage::addRectRoi(const rectT<double>& r)
{
    return addRoi(new Roi(r));
}

int SeqImage::insertRoi(const rectT<double>& r, std::int64_t index)
{
    const std::int64_t n = rois().count();
    const std::int64_t at = index < 0 ? n : std::min(index, n);
    auto* roi = new Roi(r);
    if (rois().plist.insertCopy(roi, at) != 0) {
        delete roi;
        return updateTimeCoursePlots();
    }
    if (const int st = updateTimeCoursePlots()) {
        rois().removeAt(at);
        updateTimeCoursePlots();
        return st;
    }
    return 0;
}

int SeqImage::addRoi(Roi* roi)
{
    const std::int64_t n = rois().count();
    const std::int64_t at = n > 0 && lastRoiIsBackground() ? n - 1 : n;
    const std::int64_t st = rois().plist.insertCopy(roi, at);
    if (st != 0) {
        delete roi;
        return int(st);
    }
    roiSet.activeRoi = std::int32_t(at);
    broadcastActiveRoiChanged();
    return 0;
}

void SeqImage::broadcastActiveRoiChanged()
{
    if (!applicationTerminating.load())
        broadcastToWindows(msgActiveRoiChanged, std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(this))));
}

bool SeqImage::mouseMoved(const kv::host::Event&)
{
    if (!BioImage::mouseMoved(false))
        roiDrag.mouseMoved(this);
    return true;
}

bool SeqImage::mouseDown(const kv::host::Event& e)
{
    return BioImage::mouseDown(e) || roiDrag.mouseDown(this);
}

bool SeqImage::mouseDragged(const kv::host::Event&)
{
    return BioImage::mouseDragged() || roiDrag.mouseDragged();
}

void SeqImage::mouseUp(const kv::host::Event& e)
{
    BioImage::mouseUp(e);
    roiDrag.mouseUp();
}
