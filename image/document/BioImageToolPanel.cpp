#include "image/document/BioImageToolPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/alert.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/host.h"

std::function<std::optional<std::array<double, 3>>(BioImage&, long)> BioImageToolPanel::sliderValue;
std::function<void(BioImage&, long, double)> BioImageToolPanel::setSliderValue;
bool (*BioImageToolPanel::toggleIntensityProfile)(BioImage&) = nullptr;
std::function<void(BioImage&, const char*)> BioImageToolPanel::setCursor;

using ShiftRotate = BioImage::DeformCorrectT::ShiftRotate;

namespace {

bool hasSeveralFramesOrPlanes(const BioImage& image)
{
    return image.frameCount() > 1 || image.planeCount > 1;
}

// An emptied table keeps its size but no longer has entries.
bool hasCorrectionTable(const BioImage& image)
{
    return image.bufferSet.perFrame.data() != nullptr && image.bufferSet.perFrame.count() > 0;
}

std::string fieldText(BioImage& image, long tag)
{
    kv::host::View* content = image.contentView();
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    kv::host::DialogHost* host = kv::host::dialogHost();
    return v && host ? host->stringValue(v) : std::string();
}

void setCursor(BioImage& image, const char* name)
{
    if (BioImageToolPanel::setCursor)
        BioImageToolPanel::setCursor(image, name);
}

// The correction changed: cached corrected planes are recomputed and the view redrawn.
void correctionChanged(BioImage& image)
{
    image.bufferSet.setChangedFlags();
    image.needsRender = 1;
    image.setModified(true);
    image.setNeedsDisplayInRect(nullptr);
}

void redrawWholeView(BioImage& image)
{
    image.needsRender = 1;
    image.setNeedsDisplayInRect(nullptr);
}

} // namespace

ShiftRotate* currentCorrectionRecord(BioImage& image)
{
    return image.bufferSet.currentEntry();
}

std::int64_t sliderIndex(std::int64_t count, double value, double minimum, double maximum)
{
    if (maximum == minimum || count < 1)
        return 0;
    return std::int64_t(double(count - 1) * (value - minimum) / (maximum - minimum));
}

void showIndexOnSlider(BioImage& image, long tag, std::int64_t index, std::int64_t count)
{
    if (!BioImageToolPanel::sliderValue || !BioImageToolPanel::setSliderValue)
        return;
    const std::optional<std::array<double, 3>> v = BioImageToolPanel::sliderValue(image, tag);
    if (!v)
        return;
    const double minimum = (*v)[1], maximum = (*v)[2];
    const double value = count > 1 ? minimum + double(index) * (maximum - minimum) / double(count - 1) : minimum;
    BioImageToolPanel::setSliderValue(image, tag, value);
}

void applyCorrectionToFrames(BioImage& image, unsigned modifiers)
{
    image.bufferSet.propagateShiftRotate(modifiers);
}

// ---------------------------------------------------------------- the drag buttons

void BioImageToolPanelButton::mouseDown(BioImage& image, vec2<double> mouse)
{
    BioImage::DeformCorrectT& s = image.bufferSet;
    if (hasSeveralFramesOrPlanes(image)) {
        if (!hasCorrectionTable(image))
            s.perFrame = matTb<ShiftRotate>(image.frameCount(), image.planeCount, true);
    } else {
        clearImageBufferSet(s);
    }
    const ShiftRotate* r = currentCorrectionRecord(image);
    shift0 = {r->x, r->y};
    rad0 = r->angle;
    mouse0 = mouse;
    changed = false;
    setCursor(image, "closedHand");
}

void BioImageToolPanelButton::mouseDragged(BioImage& image, vec2<double> mouse, unsigned modifiers)
{
    ShiftRotate* r = currentCorrectionRecord(image);
    if (tag_ == 10) {
        const windowRect v = image.visibleRect();
        const vec2<double> c{v.o.x + v.s.x / 2, v.o.y + v.s.y / 2};
        const double f = (modifiers & kv::host::ModOption) ? 0.1 : 1;
        const double a0 = std::atan2(mouse0.y - c.y, mouse0.x - c.x), a = std::atan2(mouse.y - c.y, mouse.x - c.x);
        r->angle = (a0 - a) * f + rad0;
        image.updateRotationField();
    } else if (tag_ == 11) {
        const double sx = 0.01 * image.zoomPercent, sy = 0.0001 * image.zoomPercent * image.aspectPercent;
        r->x = shift0.x + (mouse0.x - mouse.x) / sx;
        r->y = shift0.y + (mouse0.y - mouse.y) / sy;
        BioImage::DeformCorrectT& s = image.bufferSet;
        if (!(modifiers & kv::host::ModControl) && hasCorrectionTable(image) && image.currentFrame >= 0 &&
            image.currentFrame < s.perFrame.w_) {
            const ShiftRotate copy = *r;
            for (std::int64_t plane = 0; plane < s.perFrame.h_; ++plane)
                s.perFrame.data()[plane * s.perFrame.strideX_ + image.currentFrame] = copy;
        }
    } else {
        return;
    }
    correctionChanged(image);
    changed = true;
}

void BioImageToolPanelButton::mouseUp(BioImage& image, vec2<double>, unsigned modifiers)
{
    if (changed && (tag_ == 10 || tag_ == 11))
        applyCorrectionToFrames(image, modifiers);
    setCursor(image, "arrow");
}

// ---------------------------------------------------------------- the commands

bool BioImage::doToolPanelEvent(long tag)
{
    switch (tag) {
    case 2: case 3: case 4: case 5: case 9: case 12: case 13: case 14: case 15: case 111: case 112: case 113:
        break;
    default:
        return false;
    }
    pushParamHistory();
    switch (tag) {
    case 2: {
        int zoom = zoomPercent;
        std::sscanf(fieldText(*this, 2).c_str(), "%d", &zoom);
        setZoomPercent(zoom, true);
        redrawWholeView(*this);
        break;
    }
    case 3:
    case 4:
        if (utilityPanelLink)
            utilityPanelLink(*this, true);
        else
            BioImageUtilDlg::shared().setUtilPanelImage(this, false);
        if (planeCount < frameCount())
            doUtilDialogEvent(tag == 3 ? 10 : 4);
        else
            doUtilDialogEvent(tag == 3 ? 43 : 44);
        break;
    case 5:
        if (!hasNoData() && hasSeveralFramesOrPlanes(*this))
            fastAnimation();
        break;
    case 9:
    case 15:
        autoDisplayRange(tag == 15);
        break;
    case 12: {
        DeformCorrectT& s = bufferSet;
        const ShiftRotate& f = s.fixed;
        const bool single = !hasSeveralFramesOrPlanes(*this);
        if ((single && f.x == 0 && f.y == 0 && f.angle == 0) || (!single && !hasCorrectionTable(*this)))
            break;
        clearImageBufferSet(s);
        s.fixed = ShiftRotate();
        updateRotationField();
        correctionChanged(*this);
        refreshAfterDataChange();
        break;
    }
    case 13: {
        float degrees = 0;
        std::sscanf(fieldText(*this, 13).c_str(), "%f\u00b0", &degrees);
        // An angle that is no number of degrees ("inf", "nan", beyond a float)
        // would turn every pixel out of the picture: it is refused, and the
        // field shows the angle in force again.
        if (!std::isfinite(degrees)) {
            updateRotationField();
            showAlert(kAlertStyleWarning, "The rotation must be a finite number of degrees.");
            break;
        }
        bufferSet.setRotation(false, degrees * M_PI / 180.0);
        break;
    }
    case 14: {
        int aspect = aspectPercent;
        std::sscanf(fieldText(*this, 14).c_str(), "%d", &aspect);
        if (aspect > 0)
            aspectPercent = aspect;
        setZoomPercent(zoomPercent, true);
        redrawWholeView(*this);
        break;
    }
    case 111: {
        const bool opened = BioImageToolPanel::toggleIntensityProfile && BioImageToolPanel::toggleIntensityProfile(*this);
        setItemInteger(111, opened ? 1 : 0);
        redrawWholeView(*this);
        break;
    }
    case 112:
    case 113: {
        BioImageUtilDlg::shared().setUtilPanelImage(this, false);
        const std::optional<std::array<double, 3>> v =
            BioImageToolPanel::sliderValue ? BioImageToolPanel::sliderValue(*this, tag) : std::nullopt;
        const std::int64_t count = tag == 112 ? planeCount : frameCount();
        const std::int64_t n = v ? sliderIndex(count, (*v)[0], (*v)[1], (*v)[2]) : 0;
        if (tag == 112)
            setCurrentZ(n, true);
        else
            setCurrentFrame(n, true);
        break;
    }
    default:
        break;
    }
    return true;
}
