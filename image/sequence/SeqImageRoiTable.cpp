// The ROI table of a sequence: one row per ROI with its colour, number and
// integer rectangle at the current frame; typed values reshape a ROI, rows
// are added and deleted, and Cancel brings back the ROIs and colours as the
// dialog found them.
#include <algorithm>
#include <cstdlib>

#include "foundation/stringf.h"
#include "image/sequence/SeqImage.h"
#include "platform/status.h"

std::function<std::unique_ptr<SeqImage::RoiTableDialogHost>(SeqImage&)> SeqImage::makeRoiTableDialog;

namespace {

enum Column : int { colColor = 1000, colNumber, colLeft, colTop, colRight, colBottom, colWidth, colHeight };

} // namespace

std::string SeqImage::roiTableText(int row, int column)
{
    if (row < 0 || row >= rois().count())
        return std::string();
    const rectT<int> r = roiBoundsAtFrame(roiSet, row, -1);
    const int x = r.o.x, y = r.o.y, w = r.s.x, h = r.s.y;
    switch (column) {
    case colNumber: return stringf("%d", row + 1);
    case colLeft: return stringf("%d", x + std::min(w, 0));
    case colTop: return stringf("%d", y + std::min(h, 0));
    case colRight: return stringf("%d", x + std::max(w, 0));
    case colBottom: return stringf("%d", y + std::max(h, 0));
    case colWidth: return stringf("%d", std::abs(w));
    case colHeight: return stringf("%d", std::abs(h));
    default: return std::string();
    }
}

void SeqImage::setRoiTableValue(int row, int column, int v)
{
    if (row < 0 || row >= rois().count())
        return;
    const rectT<int> r = roiBoundsAtFrame(roiSet, row, -1);
    std::int64_t x = r.o.x, y = r.o.y, w = r.s.x, h = r.s.y;
    // Moves the near edge of one axis to v, or the far edge when v lies beyond it.
    auto nearEdge = [v](std::int64_t& o, std::int64_t& s) {
        if (v > o + std::max<std::int64_t>(s, 0)) {
            s = v - o - std::min<std::int64_t>(s, 0);
        } else {
            s = (o + std::max<std::int64_t>(s, 0)) - v;
            o = v;
        }
    };
    auto farEdge = [v](std::int64_t& o, std::int64_t& s) {
        if (v < o + std::min<std::int64_t>(s, 0)) {
            s = (o + std::max<std::int64_t>(s, 0)) - v;
            o = v;
        } else {
            s = v - (o + std::min<std::int64_t>(s, 0));
        }
    };
    switch (column) {
    case colLeft: nearEdge(x, w); break;
    case colTop: nearEdge(y, h); break;
    case colRight: farEdge(x, w); break;
    case colBottom: farEdge(y, h); break;
    case colWidth: w = v; break;
    case colHeight: h = v; break;
    default: return;
    }
    // The ROI keeps its place as a plain rectangle, one shape for all frames.
    auto* roi = new Roi(rectT<double>(double(x), double(y), double(w), double(h)));
    rois().removeAt(row);
    if (rois().plist.insertCopy(roi, row) != 0)
        delete roi;
    setNeedsDisplayInRect(nullptr);
}

void SeqImage::setRoiTableSelection(int row)
{
    const std::int64_t n = rois().count();
    const std::int64_t m = n < 2 ? 0 : n - 1;
    roiSet.activeRoi = row < 0 ? -1 : std::int32_t(std::min<std::int64_t>(row, m));
    broadcastActiveRoiChanged();
}

void SeqImage::setRoiTableColor(int row, const RGBColor& c)
{
    if (row < 0 || row >= roiColors.count())
        return;
    *roiColors.at(row) = c;
    setNeedsDisplayInRect(nullptr);
}

int SeqImage::editTmroiByKeyDialog()
{
    if (!makeRoiTableDialog)
        return kStatusNotSupported;
    refsT<Roi> snapshot{0, 100};
    for (std::int64_t i = 0; i < rois().count(); ++i)
        if (!snapshot.appendCopy(*rois().at(i)))
            break;
    const listT<RGBColor> colors(roiColors);
    std::int32_t remembered = roiSet.activeRoi;
    const bool keptModified = saveBackHeaderNeeded_, keptSaveNeeded = saveNeededFlag;
    bool cancelled = false;
    std::unique_ptr<RoiTableDialogHost> dialog = makeRoiTableDialog(*this);
    if (!dialog)
        return kStatusNotSupported;
    for (bool open = true; open;) {
        switch (dialog->runUntilControl()) {
        case 101:  // OK
            remembered = roiSet.activeRoi;
            open = false;
            break;
        case 0:
        case 102:  // Cancel, or the window closed
            while (rois().count() > 0)
                rois().removeLast();
            for (std::int64_t i = 0; i < snapshot.count(); ++i)
                if (!rois().appendCopy(*snapshot.at(i)))
                    break;
            roiColors = colors;
            setNeedsDisplayInRect(nullptr);
            cancelled = true;
            open = false;
            break;
        case 4:  // add
            insertRoi(rectT<double>(10, 10, 40, 40), -1);
            roiSet.activeRoi = std::int32_t(rois().count() - 1);
            broadcastActiveRoiChanged();
            dialog->reload();
            setNeedsDisplayInRect(nullptr);
            break;
        case 5: {  // delete, from the highest selected row down
            std::vector<int> rows = dialog->selectedRows();
            std::sort(rows.begin(), rows.end(), std::greater<int>());
            for (int r : rows)
                rois().removeAt(r);
            dialog->reload();
            setNeedsDisplayInRect(nullptr);
            break;
        }
        case 110: copyRoisAsText(); break;
        case 111:
            if (pasteRoisFromText() == 0) {
                dialog->reload();
                setNeedsDisplayInRect(nullptr);
            }
            break;
        default: break;
        }
    }
    updateTimeCoursePlots();
    recalculateTimeCoursePlots();
    const std::int64_t n = rois().count();
    const std::int64_t m = n < 2 ? 0 : n - 1;
    roiSet.activeRoi = remembered < 0 ? -1 : std::int32_t(std::min<std::int64_t>(remembered, m));
    broadcastActiveRoiChanged();
    refreshAfterDataChange();
    // Cancel brought the ROIs back as the dialog found them: the image is not
    // changed, and closing it asks nothing it did not ask before.
    if (cancelled)
        saveBackHeaderNeeded_ = keptModified, saveNeededFlag = keptSaveNeeded;
    dialog->close();
    return 0;
}
