// A record window's picture onto a figure layout: the picture of the shared
// print frame, with the record's page title and, unless left out, its data
// file, position and data id, placed automatically (or at the given point) on
// the given layout or the front one.
#include "ad/AdDialog.h"
#include "layout/LayoutWindowController.h"
#include "platform/url.h"

namespace {

int placeRecordPicture(const AdDialog::LayoutPlacement& p)
{
    LayoutWindowController* front = p.layout ? nullptr : LayoutWindowController::frontOne();
    auto* layout = p.layout ? static_cast<LayoutController*>(p.layout) : front ? front->layout() : nullptr;
    if (!layout)
        return kStatusError;
    std::optional<kv::Url> url;
    if (!p.filePath.empty())
        url = kv::fileUrl(p.filePath);
    const LayoutPoint at = p.position ? LayoutPoint{p.position->x, p.position->y} : LayoutPoint{};
    layout->addImage(p.image, p.position ? &at : nullptr, p.pageTitle, true, std::move(url), p.fpos, p.dataId, false);
    if (LayoutViewNS* canvas = front ? front->canvas() : nullptr) {
        canvas->adjustFrameSize();
        canvas->update();
    }
    return 0;
}

} // namespace

extern "C" {
bool kdRecordToLayoutInstalled = (AdDialog::layoutPlacement() = placeRecordPicture, true);
}
