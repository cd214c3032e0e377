// The ROI commands of the sequence window: the context-menu items for the ROI
// under the pointer, the program-wide ROI options, the commands on one ROI
// (vertices, divide, colour, last, full frame, profile) and the ROI centres as
// text.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bridges/igor.h"
#include "element/timeUnitTable.h"
#include "foundation/Pref.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageScale.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageOptionMenus.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/host.h"

namespace {

constexpr int kPassOn = 270;
constexpr std::int64_t msgRedrawAll = 31155, msgRecomputePlots = 31260;
const RGBColor kDefaultRoiColor{0xF000, 0, 0};
const RGBColor kAddedRoiColor{0x6000, 0x6000, 0x6000};

void broadcastRedraw()
{
    messageT m;
    m.code = msgRedrawAll;
    broadcastMessageRecord(&m);
}

// The submenus copied into the context menus, kept until the next context menu is made.
std::vector<std::unique_ptr<kv::host::Menu>>& copiedSubmenus()
{
    static std::vector<std::unique_ptr<kv::host::Menu>> menus;
    return menus;
}

void copyItems(kv::host::Menu* from, kv::host::Menu* into)
{
    kv::host::Host* h = kv::host::host();
    for (int i = 0; from && into && h && i < from->itemCount(); ++i) {
        kv::host::MenuItem* it = from->item(i);
        if (!it || it->isSeparator() || (it->tag() == 0 && !it->submenu()))
            continue;
        kv::host::MenuItem* copy = into->addItem(it->title(), it->submenu() ? "" : "menuAction:", it->keyEquivalent(),
                                                 it->tag(), it->keyModifiers());
        if (!copy)
            continue;
        if (!it->toolTip().empty())
            copy->setToolTip(it->toolTip());
        if (kv::host::Menu* sub = it->submenu()) {
            copiedSubmenus().push_back(h->createMenu(sub->title()));
            kv::host::Menu* made = copiedSubmenus().back().get();
            made->setDelegate(into->delegate());
            made->setAutoenablesItems(into->autoenablesItems());
            copyItems(sub, made);
            copy->setSubmenu(made);
        }
    }
}

// The item with the tag whose submenu is the ROI menu of an option menu.
kv::host::Menu* submenuWithTag(kv::host::Menu* m, long tag)
{
    for (int i = 0; m && i < m->itemCount(); ++i)
        if (kv::host::MenuItem* it = m->item(i); it && it->tag() == tag && it->submenu())
            return it->submenu();
    return nullptr;
}

// Copies the ROI submenu of an option menu, built for the copy when the menu bar does not show it.
template <class OptionMenu>
void copyRoiSubmenu(OptionMenu& shown, long tag, kv::host::Menu* into)
{
    if (shown.nsMenu) {
        copyItems(submenuWithTag(shown.nsMenu, tag), into);
        return;
    }
    OptionMenu fresh;
    fresh.build();
    copyItems(submenuWithTag(fresh.nsMenu, tag), into);
}

// The shape in force at the frame, none without one.
Roi::Element* shapeAt(Roi& roi, std::int64_t frame)
{
    return keyedRecordAt(roi, frame);
}

} // namespace

void SeqImage::setCurrentRoi(std::int64_t index, bool notify)
{
    const std::int64_t n = rois().count();
    if (index < 0)
        roiSet.activeRoi = -1;
    else
        roiSet.activeRoi = std::int32_t(n < 2 ? 0 : std::min(index, n - 1));
    if (notify)
        broadcastActiveRoiChanged();
}

RGBColor SeqImage::storedRoiColor(std::int64_t index) const
{
    if (index < 0 || index >= roiColors.count())
        return kDefaultRoiColor;
    return roiColors[index];
}

int SeqImage::setRoiColor(std::int64_t roi, const RGBColor& color)
{
    if (roi < 0)
        return kStatusError;
    while (roiColors.count() <= roi)
        if (roiColors.appendCopy(kAddedRoiColor) != 0)
            return kStatusError;
    *roiColors.at(roi) = color;
    messageT m;
    m.code = msgRecomputePlots;
    broadcastToDependants(m);
    setNeedsDisplayInRect(nullptr);
    if (filePlot && filePlot->windowVisible())
        filePlot->update(true, filePlot->displayA, filePlot->displayB);
    return 0;
}

int SeqImage::divideRoi(std::int64_t roi, int nx, int ny)
{
    if (roi < 0 || roi >= rois().count())
        return kStatusError;
    nx = std::max(1, nx);
    ny = std::max(1, ny);
    const rectT<int> b = roiBoundsAtFrame(roiSet, std::int32_t(roi), currentFrame);
    const int cw = b.s.x / nx, ch = b.s.y / ny;  // truncated toward zero
    Roi& target = *rois().at(roi);
    const rectT<double> first(b.o.x, b.o.y, cw, ch);
    target.elements.clear();
    target.kind = Roi::kindRectangle;
    target.elements.plist.appendCopy(new Roi::Element(&target, 0, first));
    for (int i = 0; i < ny; ++i)
        for (int j = 0; j < nx; ++j) {
            if (i == 0 && j == 0)
                continue;
            const rectT<double> cell(b.o.x + j * std::abs(cw), b.o.y + i * std::abs(ch), cw, ch);
            if (const int st = insertRoi(cell, -1)) {
                refreshAfterDataChange();
                return st;
            }
        }
    refreshAfterDataChange();
    return 0;
}

int SeqImage::setAsLastRoi(std::int64_t roi)
{
    if (roi < 0 || roi >= rois().count())
        return kStatusError;
    const rectT<int> b = roiBoundsAtFrame(roiSet, std::int32_t(roi), currentFrame);
    rois().removeAt(roi);
    const int st = insertRoi(rectT<double>(b.o.x, b.o.y, b.s.x, b.s.y), -1);
    setCurrentRoi(rois().count() - 1, true);
    refreshAfterDataChange();
    return st;
}

int SeqImage::expandRoiToFullFrame(std::int64_t roi)
{
    if (roi < 0 || roi >= rois().count())
        return kStatusError;
    const rectT<int> s = subRect(0);
    const int bx = std::max(1, binning.x), by = std::max(1, binning.y);
    Roi& target = *rois().at(roi);
    target.elements.clear();
    target.kind = Roi::kindRectangle;
    target.elements.plist.appendCopy(
        new Roi::Element(&target, 0, rectT<double>(s.o.x * bx, s.o.y * by, s.s.x * bx, s.s.y * by)));
    refreshAfterDataChange();
    return 0;
}

std::string SeqImage::roiCentersText()
{
    const std::int64_t n = rois().count();
    if (n == 0)
        return std::string();
    std::string id(data_id, strnlen(data_id, sizeof data_id));
    if (id.empty())
        if (kv::host::Window* w = window())
            id = w->title();
    std::string text = stringf("%s\tlapse[%s]\t", id.c_str(), timeUnitTable::name(plotTimeUnit, 1));
    for (std::int64_t k = 0; k < n; ++k)
        text += stringf("%d(x)\t%d(y)%c", int(k + 1), int(k + 1), k == n - 1 ? '\n' : '\t');
    bool moves = false;
    for (std::int64_t k = 0; k < n && !moves; ++k)
        moves = rois().at(k)->elements.count() > 1;
    const std::int64_t firstFrame = auxFrameCount();
    const std::int64_t lastFrame = frameCount_ - 1 - trailingFrameCount();
    const double perMs = timeUnitTable::factor(plotTimeUnit) * 0.001;
    for (std::int64_t f = firstFrame;; ++f) {
        text += stringf("%d\t%f\t", int(f + 1), timeOfFrame(f) * perMs);
        for (std::int64_t k = 0; k < n; ++k) {
            const rectT<int> b = roiBoundsAtFrame(roiSet, std::int32_t(k), f);
            text += stringf("%d\t%d%c", b.o.x + b.s.x / 2, b.o.y + b.s.y / 2, k == n - 1 ? '\n' : '\t');
        }
        if (!moves || f + 1 > lastFrame)
            break;
    }
    return text;
}

int SeqImage::copyRoiCentersAsText()
{
    if (rois().count() == 0)
        return 0;
    const std::string text = roiCentersText();
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    if (!pb)
        return kStatusError;
    pb->clear();
    pb->write({kv::host::PasteboardWriter::ofText(text)});
    return 0;
}

void SeqImage::hitTestForContextMenu(vec2<double> viewPoint)
{
    contextHit = ContextHit{};
    roiDrag.hitTest(this, false, true, viewPoint);
    contextHit.roi = roiDrag.targetRoi;
    contextHit.vertex = roiDrag.vertexIndex;
    contextHit.edge = roiDrag.edgeIndex;
    contextHit.pixel = roiDrag.pressPoint;
    contextHit.panelOffset = roiDrag.panelOffset;
    roiDrag.reset();
}

void SeqImage::addRoiContextItems(kv::host::Menu* menu)
{
    if (!menu)
        return;
    copiedSubmenus().clear();
    if (imageViewCore)
        hitTestForContextMenu(imageViewCore->mouseLocation());
    const std::int32_t hit = contextHit.roi;
    if (hit >= 0 && hit < rois().count()) {
        Roi& roi = *rois().at(hit);
        auto add = [&](const char* title, long tag) { menu->addItem(title, "menuAction:", "", tag, 0); };
        if (!roi.isPolygon()) {
            add("change to polygon", 31187);
            menu->addSeparator();
        } else {
            bool any = false;
            Roi::Element* e = shapeAt(roi, currentFrame);
            if (e && e->points.count() >= 4) {
                add("remove this vertex", 31184);
                any = true;
            }
            if (contextHit.edge >= 0) {
                add("add vertex", 31189);
                any = true;
            }
            if (any)
                menu->addSeparator();
        }
        add("set this as Last ROI", 31190);
        add("remove this ROI", 31186);
        add("color of this ROI...", 31191);
        add("expand this ROI to full frame", 31192);
        add("divide this ROI..", 31188);
        add("profile a line (upper edge)", 31193);
    }
    copyRoiSubmenu(globalOptionMenu(), 31160, menu);
    menu->addSeparator();
    copyRoiSubmenu(localOptionMenu(), 31165, menu);
    menu->addSeparator();
}

bool SeqImage::addExportMenu(bool queryOnly, menuT* menu)
{
    if (!queryOnly && menu && menu->nsMenu) {
        menu->nsMenu->setAutoenablesItems(true);
        addRoiContextItems(menu->nsMenu);
    }
    return BioImage::addExportMenu(queryOnly, menu);
}

namespace {

// The pixels of one row from a start pixel in a channel and sub-image of the current frame.
std::vector<double> rowProfile(SeqImage& seq, int channel, std::int64_t sub, vec2<int> start, int count)
{
    std::vector<double> values;
    const rectT<int> r = seq.subRect(sub);
    const int w = std::abs(r.s.x);
    for (int i = 0; i < count; ++i) {
        double v = 0;
        const std::int64_t index = std::int64_t(start.y) * w + start.x + i;
        seq.pixelValueAt(v, index, sub, seq.currentFrame, channel, seq.currentZ);
        values.push_back(v);
    }
    return values;
}

} // namespace

int SeqImage::handleRoiCommand(messageT* m)
{
    if (!m)
        return kPassOn;
    if (m->code == msgMenuQuery) {
        switch (m->param1) {
        case 31184:
        case 31186:
        case 31187:
        case 31189:
        case 31191:
        case 31192: return 0;
        case 31188: return askDivideGrid() ? 0 : 1;
        case 31190: {
            const std::int64_t n = rois().count();
            return n >= 2 && contextHit.roi >= 0 && contextHit.roi < n - 1 ? 0 : 1;
        }
        case 31193: return isComputedDisplayMode(displayMode(), false) ? 1 : 0;
        default: return kPassOn;
        }
    }
    const std::int64_t n = rois().count();
    const std::int64_t target = contextHit.roi >= 0 && contextHit.roi < n ? contextHit.roi : 0;
    switch (m->code) {
    case 31161: {
        if (sequenceSettings.showRoiNumbers) {
            sequenceSettings.showRoiNumbers = 0;
        } else {
            if (!askRoiIdSize())
                return kPassOn;
            const std::optional<int> size = askRoiIdSize()(*this, sequenceSettings.roiNumberFontSize);
            if (!size)
                return kStatusCancelled;
            sequenceSettings.roiNumberFontSize = std::clamp(*size, 5, 100);
            sequenceSettings.showRoiNumbers = 1;
        }
        broadcastRedraw();
        return 0;
    }
    case 31162: sequenceSettings.roiShapeFixed = sequenceSettings.roiShapeFixed ? 0 : 1; return 0;
    case 31163: {
        if (RoiMouseSettings::clickPlaceRoi) {
            RoiMouseSettings::clickPlaceRoi = false;
            return 0;
        }
        if (!askClickPlaceSize())
            return kPassOn;
        RoiMouseSettings::clickPlaceRoi = true;
        const std::optional<vec2<int>> size = askClickPlaceSize()(*this, sequenceSettings.clickPlaceRoiSize);
        if (!size) {
            RoiMouseSettings::clickPlaceRoi = false;
            return 0;
        }
        sequenceSettings.clickPlaceRoiSize = {std::max(1, size->x), std::max(1, size->y)};
        return 0;
    }
    case 31164: {
        if (!BioImageUtilDlg::runTextInputDialog)
            return kPassOn;
        const std::optional<std::string> answer = BioImageUtilDlg::runTextInputDialog(
            "ROI line thickness?", stringf("%d", int(sequenceSettings.roiLineWidth)));
        if (!answer)
            return 0;
        const long v = std::strtol(answer->c_str(), nullptr, 10);
        sequenceSettings.roiLineWidth = std::int32_t(std::clamp<long>(v, 1, 0x7fffffff));
        broadcastRedraw();
        return 0;
    }
    case 31184: {
        if (n == 0 || contextHit.vertex < 0)
            return 0;
        Roi& roi = *rois().at(target);
        Roi::Element* e = shapeAt(roi, currentFrame);
        if (roi.isPolygon() && e && e->points.count() > 3 && contextHit.vertex < e->points.count()) {
            e->points.removeAt(contextHit.vertex);
            e->changed = 1;
            e->clearCaches();
            refreshAfterDataChange();
        }
        return 0;
    }
    case 31186:
        if (n == 0)
            return 0;
        rois().removeAt(target);
        if (roiSet.activeRoi >= rois().count())
            roiSet.activeRoi = std::int32_t(rois().count()) - 1;
        updateTimeCoursePlots();
        refreshAfterDataChange();
        return 0;
    case 31187:
        if (n == 0)
            return 0;
        rois().at(target)->setPolygon(roiIsOval == 1, true);
        refreshAfterDataChange();
        return 0;
    case 31188: {
        if (n == 0 || !askDivideGrid())
            return 0;
        if (!askDivideGrid()(*this))
            return 0;
        const int nx = int(Pref("divideROI_x", kv::Value(5)).doubleForKey(5));
        const int ny = int(Pref("divideROI_y", kv::Value(5)).doubleForKey(5));
        return divideRoi(target, nx, ny);
    }
    case 31189: {
        if (n == 0 || contextHit.edge < 0)
            return 0;
        Roi& roi = *rois().at(target);
        Roi::Element* e = shapeAt(roi, currentFrame);
        if (!roi.isPolygon() || !e)
            return 0;
        const std::int64_t at = std::clamp<std::int64_t>(contextHit.edge + 1, 0, e->points.count());
        const vec2<double> p{contextHit.pixel.x, contextHit.pixel.y - contextHit.panelOffset};
        if (e->points.insertCopy(p, at) == 0) {
            e->changed = 1;
            e->clearCaches();
            refreshAfterDataChange();
        }
        return 0;
    }
    case 31190: return n == 0 ? 0 : setAsLastRoi(target);
    case 31191: {
        if (n == 0 || !pickOverlayColor)
            return 0;
        const RGBColor now = storedRoiColor(target);
        const auto chosen = pickOverlayColor({now.red, now.green, now.blue});
        if (!chosen)
            return 0;
        return setRoiColor(target, RGBColor{(*chosen)[0], (*chosen)[1], (*chosen)[2]});
    }
    case 31192: return n == 0 ? 0 : expandRoiToFullFrame(target);
    case 31193: {
        if (n == 0 || isComputedDisplayMode(displayMode(), false))
            return 0;
        const rectT<int> b = roiBoundsAtFrame(roiSet, std::int32_t(target), currentFrame);
        const double bx = std::max(1, binning.x), by = std::max(1, binning.y);
        const double sx = zoomPercent * 0.01 / bx, sy = zoomPercent * aspectPercent * 0.0001 / by;
        const int left = std::min(b.o.x, b.o.x + b.s.x), right = std::max(b.o.x, b.o.x + b.s.x);
        const int top = std::min(b.o.y, b.o.y + b.s.y);
        PixelPosition l, r;
        if (!viewPointToPixel({std::trunc(left * sx), std::trunc(top * sy)}, l))
            return 0;
        auto sameRow = [&](const PixelPosition& p) { return p.panel == l.panel && p.subRegion == l.subRegion; };
        int count = 0;
        if (viewPointToPixel({std::trunc(right * sx), std::trunc(top * sy)}, r) && sameRow(r)) {
            count = r.pixel.x - l.pixel.x;
        } else if (right - 1 >= left && viewPointToPixel({std::trunc((right - 1) * sx), std::trunc(top * sy)}, r) &&
                   sameRow(r)) {
            // The bounds end at the image's (or its panel's) right edge, which is
            // outside it: the row runs to the last pixel inside the bounds.
            count = r.pixel.x - l.pixel.x + 1;
        } else {
            return 0;
        }
        const std::string name = stringf("%s_%d_%d_%d", std::string(data_id, strnlen(data_id, 10)).c_str(), left,
                                         top, std::abs(b.s.x));
        const int type = pixelType_();
        const std::int32_t igorType = type == 1 || type == 7 ? igor::kInt8
                                      : type == 8            ? igor::kInt32
                                      : type == 6            ? igor::kFloat32
                                                             : igor::kInt16;
        const std::vector<double> values = rowProfile(*this, l.channel, l.subRegion, l.inSubRegion, std::max(0, count));
        igor::Wave w;
        if (const int st = igor::setWave(w, name, igorType, std::int64_t(values.size()), "", "", 1, 0, 0, 0, false))
            return st;
        w.isUnsigned = type == 1 || type == 2 || type == 4 || type == 5;
        const std::size_t size = igorType == igor::kInt8 ? 1 : igorType == igor::kInt16 ? 2 : 4;
        w.data.resize(values.size() * size);
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::uint8_t* p = w.data.data() + i * size;
            if (igorType == igor::kFloat32) {
                const float f = float(values[i]);
                std::memcpy(p, &f, 4);
            } else if (igorType == igor::kInt32) {
                const std::int32_t v = std::int32_t(values[i]);
                std::memcpy(p, &v, 4);
            } else if (igorType == igor::kInt16) {
                const std::uint16_t v = std::uint16_t(std::int32_t(values[i]));
                std::memcpy(p, &v, 2);
            } else {
                *p = std::uint8_t(std::int32_t(values[i]));
            }
        }
        const int st = igor::sendToIgor(w, true);
        if (st == 0)
            igor::send("Display " + w.name);
        return st;
    }
    case 31202:
        keepRoisOnReload = !keepRoisOnReload;
        if (BioImage::updateUtilityPanelSwitches)
            BioImage::updateUtilityPanelSwitches();
        return 0;
    case 31203:
        keepRoiColorsOnReload = !keepRoiColorsOnReload;
        if (BioImage::updateUtilityPanelSwitches)
            BioImage::updateUtilityPanelSwitches();
        return 0;
    default: return kPassOn;
    }
}
