// The plain image's handling of the utility panel's controls: every control
// reaches the subject image with its tag; the answer says whether the tag was
// handled. Handled tags end by showing the alert of their status.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilDlgFlimView.h"
#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"
#include "image/document/BioImageUtilMenus.h"
#include "image/document/ImageOptions.h"
#include "image/document/UtilPanelFlim.h"
#include "platform/dispatch.h"
#include "platform/status.h"

// The FLIM data of the image keep its fit range.
std::int32_t UtilPanelFlim::binning = 1;
std::function<vec2<std::int32_t>(BioImage&)> UtilPanelFlim::fitRange = [](BioImage& image) {
    const FlimImage* f = image.flimStore.get();
    return f ? vec2<std::int32_t>{f->fitRangeMin, f->fitRangeMax} : vec2<std::int32_t>{0, 4095};
};
std::function<void(BioImage&, std::int32_t)> UtilPanelFlim::setFitRangeMin = [](BioImage& image, std::int32_t bin) {
    flimview::setFitRangeMin(image, bin);
};
std::function<void(BioImage&, std::int32_t)> UtilPanelFlim::setFitRangeMax = [](BioImage& image, std::int32_t bin) {
    flimview::setFitRangeMax(image, bin);
};
std::function<bool(BioImage&)> UtilPanelFlim::fitRangeSet = [](BioImage& image) {
    return image.flimStore && image.flimStore->fitRangeEdited;
};
std::function<double(BioImage&)> UtilPanelFlim::binWidth = [](BioImage& image) { return flim::flimBinWidth(image); };
std::function<void(bool)> UtilPanelFlim::showFlimView;

bool UtilPanelFlim::hasFlimData(const BioImage& image)
{
    return flim::hasFlimData(image);
}

namespace {

// The value a panel field was set to, given by the panel's window.
double fieldValue(int tag)
{
    return BioImageUtilDlg::shared().fieldValue ? BioImageUtilDlg::shared().fieldValue(tag) : 0;
}

void redraw(BioImage& image)
{
    image.needsRender = 1;
    image.setNeedsDisplayInRect(nullptr);
}

// Dependant windows (histograms, plots) recompute their FLIM curves.
void tellDependants(BioImage& image)
{
    if (BioImageUtilDlg::imageHasDependants && BioImageUtilDlg::imageHasDependants(image)) {
        messageT m;
        m.code = 31282;
        image.handleMessage(&m);
    }
}

void flimUpdate(BioImage& image)
{
    if (UtilPanelFlim::hasFlimData(image) && image.displayMode() == 3) {
        redraw(image);
        tellDependants(image);
    }
    updateUtilPanel(image);
}

// Decimals that show a range of width |a - b| with about four digits.
int rangeDecimals(double a, double b)
{
    const double d = std::fabs(a - b);
    if (d <= 1e-15)
        return 3;
    return std::max(0, 3 - int(std::log10(d)));
}

// The display minimum / maximum entry: fields 7 and 5 the display range, 11 and 9 the LUT range.
class DispMinMaxDialog : public windowT {
public:
    explicit DispMinMaxDialog(BioImage& image) : image_(image) {}

    void prepareSlideEdit(kv::host::View* control) override
    {
        if (control && BioImageUtilDlg::applySlideEdit)
            BioImageUtilDlg::applySlideEdit(control, dispMinMaxSlideEdit(image_));
    }

    void writePair(long first, long second, double a, double b)
    {
        if (image_.pixelType_() == 6) {
            const std::string format = stringf("%%.%df", rangeDecimals(a, b));
            setItemString(first, stringf(kv::FormatString(format.c_str()), a));
            setItemString(second, stringf(kv::FormatString(format.c_str()), b));
        } else {
            setItemString(first, stringf("%ld", long(a)));
            setItemString(second, stringf("%ld", long(b)));
        }
    }

private:
    BioImage& image_;
};

int runDispMinMaxDialog(BioImage& image)
{
    DispMinMaxDialog dialog(image);
    if (dialog.loadNibWindow("DialogInputDispMinMax") != 0 || !dialog.hasController())
        return kStatusError;
    if (BioImageUtilDlg::placeBesidePanel)
        BioImageUtilDlg::placeBesidePanel(dialog);
    DisplayRangeRecord* r = image.displayRange;
    if (!r)
        return kStatusError;
    const bool isFloat = image.pixelType_() == 6;
    dialog.writePair(7, 5, r->dispMin, r->dispMax);
    dialog.writePair(11, 9, r->rangeMin, r->rangeMax);
    for (;;) {
        const long item = dialog.modalLoop(false);
        if (item == 2 || item == 0)
            break;
        if (item == 3) {
            const double a = dialog.itemDoubleValue(7), b = dialog.itemDoubleValue(5);
            dialog.writePair(7, 5, b, a);
        } else if (item == 12) {
            dialog.writePair(7, 5, r->fullMin, r->fullMax);
            dialog.writePair(11, 9, r->fullMin, r->fullMax);
        } else if (item == 13 && isFloat) {
            dialog.writePair(7, 5, -10, 10);
            dialog.writePair(11, 9, -10, 10);
        } else if (item == 1) {
            const double a = dialog.itemDoubleValue(7), b = dialog.itemDoubleValue(5);
            const double c = dialog.itemDoubleValue(11), d = dialog.itemDoubleValue(9);
            applyDispMinMaxEntry(image, a, b, c, d);
            break;
        }
    }
    updateUtilPanel(image);
    image.setModified(true);
    return kStatusOK;
}

int runFlimOptionDialog(BioImage& image)
{
    Pref offset(kv::Value("FlimOptionOffsetFromPeakNs"), kv::Value(1.0));
    Pref range(kv::Value("FlimOptionFitRangeFromPeakNs"), kv::Value(10.0));
    const double keptOffset = offset.doubleForKey(1.0), keptRange = range.doubleForKey(10.0);
    windowT dialog;
    if (dialog.loadNibWindow("DialogFlimOption") != 0 || !dialog.hasController())
        return kStatusError;
    dialog.setItemString(3, stringf("%g", keptOffset));
    dialog.setItemString(4, stringf("%g", keptRange));
    long item = 0;
    do {
        item = dialog.modalLoop(false);
        // The fields edit the preferences as they change.
        if (item == 3 || item == 4 || item == 1) {
            offset.setValue(kv::Value(dialog.itemDoubleValue(3)));
            range.setValue(kv::Value(dialog.itemDoubleValue(4)));
        }
    } while (item != 1 && item != 2 && item != 0);
    if (item != 1) {
        offset.setValue(kv::Value(keptOffset));
        range.setValue(kv::Value(keptRange));
        return kStatusOK;
    }
    if (UtilPanelFlim::hasFlimData(image)) {
        redraw(image);
        tellDependants(image);
        updateUtilPanel(image);
    }
    return kStatusOK;
}

// The data browser shows the row of the image's current element.
void selectCurrentElement(BioImage& image)
{
    if (BioImageUtilDlg::selectCurrentElement)
        BioImageUtilDlg::selectCurrentElement(image);
}

} // namespace

void applyDispMinMaxEntry(BioImage& image, double a, double b, double c, double d)
{
    image.setDisplayRange(a, b);
    if (DisplayRangeRecord* r = image.displayRange) {
        r->rangeMin = std::min(r->dispMin, c);
        r->rangeMax = std::max(r->dispMax, d > c ? d : c + 1);
    }
    image.needsRender.redraw();
    image.setNeedsDisplayInRect(nullptr);
}

int BioImage::doUtilDialogEvent(int tag)
{
    pushParamHistory();
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    const std::int64_t frames = frameCount();
    const std::int64_t plane = std::min<std::int64_t>(planeCount - 1, currentZ);
    if (tag >= 500 && tag <= 508) {
        BioImageUtilDlg::toggleOptionSwitch(tag);
        return 1;
    }
    int st = kStatusOK;
    const int digit = tag % 10;
    if ((tag >= 1001 && tag <= 1003) || (tag >= 1011 && tag <= 1045 && digit >= 1 && digit <= 5)) {
        const int c = digit - 1;
        bool current = true;
        if (displayMode() != 5) {
            selectDisplayChannel(c);
        } else if (!channelSwitches[c]) {
            channelSwitches[c] = 1;
            redraw(*this);
            broadcastToWindows(31158, std::int64_t(reinterpret_cast<std::intptr_t>(this)));
            selectDisplayChannel(c);
        } else if (selectedDisplayChannel != c) {
            selectDisplayChannel(c);
        } else {
            // Hiding the current channel: the next shown one after it, then from the first, becomes current.
            channelSwitches[c] = 0;
            const int count = std::min(std::max(1, wavelengthCount), int(maxChannels));
            int found = -1;
            for (int k = c + 1; k < count && found < 0; ++k)
                if (channelSwitches[k])
                    found = k;
            for (int k = 0; k < c && found < 0; ++k)
                if (channelSwitches[k])
                    found = k;
            redraw(*this);
            broadcastToWindows(31158, std::int64_t(reinterpret_cast<std::intptr_t>(this)));
            if (found >= 0)
                selectDisplayChannel(found);
            else
                current = false;
        }
        if (current)
            panel.channelBecameCurrent(*this);
        alertForError(st);
        return 1;
    }
    switch (tag) {
    case 1: {
        const std::int64_t n = std::int64_t(fieldValue(tag)) - 1;
        if (n != currentFrame)
            setCurrentFrame(n, true);
        break;
    }
    case 4:
        setCurrentFrame(currentFrame + 1 >= frames ? 0 : currentFrame + 1, true);
        break;
    case 10:
        setCurrentFrame(currentFrame <= 0 ? frames - 1 : currentFrame - 1, true);
        break;
    case 8: {
        const int zoom = int(fieldValue(tag));
        if (zoom != zoomPercent) {
            setZoomPercent(zoom, true);
            setNeedsDisplayInRect(nullptr);
        }
        break;
    }
    case 12:
    case 13:
        st = runDispMinMaxDialog(*this);
        break;
    case 15:
        st = setDisplayMode(std::int32_t(fieldValue(tag)), true);
        break;
    case 19: {
        const std::int64_t n = std::int64_t(fieldValue(tag)) - 1;
        if (n != currentElementIndex()) {
            st = gotoElement(n);
            selectCurrentElement(*this);
        }
        break;
    }
    case 20: {
        std::int64_t position = -1;
        if (BioImageUtilDlg::chooseElement && BioImageUtilDlg::chooseElement(*this, position) == 0 && position >= 0) {
            fpos = position;
            header_overwritable = false;
            st = reloadFromFile(1, 0, 1, 1);
        }
        break;
    }
    case 21:
    case 22: {
        if (BioImageUtilDlg::setControlEnabled)
            BioImageUtilDlg::setControlEnabled(tag, false);
        st = stepElement(tag == 21 ? 1 : 0);
        if (BioImageUtilDlg::setControlEnabled)
            BioImageUtilDlg::setControlEnabled(tag, true);
        selectCurrentElement(*this);
        updateUtilPanel(*this);
        break;
    }
    case 2100: {
        const std::int64_t count = elementCount();
        st = count >= 1 ? gotoElement(count - 1) : reloadFromFile(2, 0, 1, 1);
        updateUtilPanel(*this);
        break;
    }
    case 2101:
        st = gotoElement(0);
        updateUtilPanel(*this);
        break;
    case 23:
        elementAnimationOn = fieldValue(tag) != 0;
        if (BioImageUtilDlg::turnSegAnimation)
            BioImageUtilDlg::turnSegAnimation(*this, elementAnimationOn);
        break;
    case 26:
        panel.framesToLayout = std::int32_t(fieldValue(tag));
        break;
    case 28:
        st = framesToLayout(*this, panel.framesToLayout);
        break;
    case 32: {
        const std::int64_t count = isLineScan() ? std::int64_t(lineScanLines) : frames;
        const std::int64_t n = std::clamp<std::int64_t>(std::int64_t(fieldValue(tag)), 1, std::max<std::int64_t>(count, 1));
        if (n != averageCount) {
            averageCount = std::int32_t(n);
            redraw(*this);
            if (isLineScan()) {
                messageT m;
                m.code = 31260;
                m.param1 = 1;
                handleMessage(&m);
            }
            setModified(true);
        }
        break;
    }
    case 42: {
        const std::int64_t n = std::int64_t(fieldValue(tag)) - 1;
        if (n != plane) {
            // Fast dragging applies only the latest plane.
            const std::weak_ptr<const void> alive = liveness();
            frameCue.post(long(std::clamp<std::int64_t>(n, 0, planeCount - 1)), [this, alive](long z) {
                kv::dispatch::async([this, alive, z] {
                    if (!alive.expired())
                        setCurrentZ(z, true);
                });
            });
        }
        break;
    }
    case 43:
        if (plane > 0)
            setCurrentZ(plane - 1, true);
        break;
    case 44:
        if (currentZ < planeCount - 1)
            setCurrentZ(currentZ + 1, true);
        break;
    case 45: {
        const std::uint8_t mode = fieldValue(tag) == 1 ? 1 : 0;
        if (mode != planeWindowSelector) {
            planeWindowSelector = mode;
            panel.setFieldNumber(46, zCountOfMode(*this));
            redraw(*this);
        }
        break;
    }
    case 46: {
        const std::int32_t n = std::int32_t(std::clamp<std::int64_t>(std::int64_t(fieldValue(tag)), 1,
                                                                        std::max<std::int64_t>(planeCount, 1)));
        std::int32_t& count = planeWindowSelector == 1 ? planeWindowA : planeWindowB;
        if (n != count) {
            count = n;
            redraw(*this);
        }
        break;
    }
    case 104:
    case 105:
        autoDisplayRange(tag == 105);
        setModified(true);
        break;
    case 1100:
        segAnimationStepsPlanes = fieldValue(tag) != 0;
        break;
    case 2001:
    case 2005:
        lambdaPair(*this, tag == 2005).first = float(fieldValue(tag));
        redraw(*this);
        setModified(true);
        break;
    case 2002:
    case 2006: {
        ExtraValuePair& p = lambdaPair(*this, tag == 2006);
        p.second = std::uint32_t(std::max(0.0, fieldValue(tag)));
        if (p.first != 0)
            redraw(*this);
        setModified(true);
        break;
    }
    case 2003:
        levelValues(*this).first = float(fieldValue(tag));
        redraw(*this);
        break;
    case 2004:
        levelValues(*this).second = std::uint32_t(std::max(0.0, fieldValue(tag)));
        if (levelValues(*this).first != 0)
            redraw(*this);
        break;
    case 304:
        UtilPanelFlim::binning = std::clamp(std::int32_t(fieldValue(tag)), 1, 20);
        flimUpdate(*this);
        break;
    case 305:
        ImageOptions::flimFitMethod = std::int32_t(fieldValue(tag));
        Pref(kv::Value("FlimFitMethod")).setValue(kv::Value(std::int64_t(ImageOptions::flimFitMethod)));
        flimUpdate(*this);
        break;
    case 306:
    case 307:
        if (UtilPanelFlim::hasFlimData(*this)) {
            const auto& set = tag == 306 ? UtilPanelFlim::setFitRangeMin : UtilPanelFlim::setFitRangeMax;
            if (set)
                set(*this, std::int32_t(fieldValue(tag)));
            updateUtilPanel(*this);
        }
        break;
    case 308:
        if (UtilPanelFlim::hasFlimData(*this)) {
            redraw(*this);
            tellDependants(*this);
        }
        updateUtilPanel(*this);
        break;
    case 311:
        st = runFlimOptionDialog(*this);
        break;
    default:
        return 0;
    }
    alertForError(st);
    return 1;
}

int framesToLayout(BioImage& image, std::int32_t count)
{
    const std::int64_t first = image.currentFrame;
    for (std::int64_t i = first; i < first + count; ++i) {
        if (i > first && image.setCurrentFrame(i, false) != i)
            return kStatusOK;
        redraw(image);
        if (!BioImageUtilDlg::addToFrontLayout() || BioImageUtilDlg::addToFrontLayout()(image) != 0)
            return kStatusError;
    }
    return kStatusOK;
}
