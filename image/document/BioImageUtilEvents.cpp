// The plain image's handling of the utility panel's controls: every control
// reaches the subject image with its tag; the answer says whether the tag was
// handled.
#include <algorithm>

#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageUtilDlg.h"

namespace {

// The value a panel field was set to, given by the panel's window.
double fieldValue(BioImage&, int tag)
{
    return BioImageUtilDlg::shared().fieldValue ? BioImageUtilDlg::shared().fieldValue(tag) : 0;
}

void redraw(BioImage& image)
{
    image.needsRender = 1;
    image.setNeedsDisplayInRect(nullptr);
}

} // namespace

int BioImage::doUtilDialogEvent(int tag)
{
    pushParamHistory();
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    const std::int64_t frames = frameCount();
    const std::int64_t plane = std::min<std::int64_t>(planeCount - 1, currentZ);
    switch (tag) {
    case 1: {
        const std::int64_t n = std::int64_t(fieldValue(*this, tag)) - 1;
        if (n != currentFrame)
            setCurrentFrame(n, true);
        return 1;
    }
    case 4:
        setCurrentFrame(currentFrame + 1 >= frames ? 0 : currentFrame + 1, true);
        return 1;
    case 10:
        setCurrentFrame(currentFrame <= 0 ? frames - 1 : currentFrame - 1, true);
        return 1;
    case 8: {
        const int zoom = int(fieldValue(*this, tag));
        if (zoom != zoomPercent) {
            setZoomPercent(zoom, true);
            redraw(*this);
        }
        return 1;
    }
    case 26:
        panel.framesToLayout = std::int32_t(fieldValue(*this, tag));
        return 1;
    case 42: {
        const std::int64_t n = std::int64_t(fieldValue(*this, tag)) - 1;
        if (n != plane)
            setCurrentZ(std::clamp<std::int64_t>(n, 0, planeCount - 1), true);
        return 1;
    }
    case 43:
        if (plane > 0)
            setCurrentZ(plane - 1, true);
        return 1;
    case 44:
        if (currentZ < planeCount - 1)
            setCurrentZ(currentZ + 1, true);
        return 1;
    default:
        break;
    }
    const int digit = tag % 10;
    if ((tag >= 1001 && tag <= 1003) || (tag >= 1011 && tag <= 1045 && digit >= 1 && digit <= 5)) {
        const int c = digit - 1;
        if (displayMode() != 5) {
            selectDisplayChannel(c);
        } else if (!channelSwitches[c]) {
            channelSwitches[c] = 1;
            redraw(*this);
            selectDisplayChannel(c);
        } else if (selectedDisplayChannel != c) {
            selectDisplayChannel(c);
        } else {
            // Hiding the current channel: the next shown one after it, then from the first, becomes current.
            channelSwitches[c] = 0;
            const int count = std::max(1, wavelengthCount);
            int found = -1;
            for (int k = c + 1; k < count && found < 0; ++k)
                if (channelSwitches[k])
                    found = k;
            for (int k = 0; k < c && found < 0; ++k)
                if (channelSwitches[k])
                    found = k;
            redraw(*this);
            if (found < 0)
                return 1;
            selectDisplayChannel(found);
        }
        panel.requestRefresh();
        return 1;
    }
    return 0;
}
