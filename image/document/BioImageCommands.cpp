// The image's own window commands and small services of the window and the utility panel.
#include <cmath>

#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"

std::optional<std::array<std::uint16_t, 3>> BioImage::globalOverlayColor;
std::function<std::array<std::uint16_t, 3>()> BioImage::screenTextColor;
std::function<std::optional<double>(const BioImage&)> BioImage::correctionRotation;

int BioImage::handleMessage(messageT* m)
{
    if (!m)
        return 270;
    switch (m->code) {
    case 31129: return calcTwoImages();
    case 31133: return zCompress();
    case 31280: {
        const int st = sparseImageParamDialog(window());
        if (st == 0)
            setNeedsDisplayInRect(nullptr);
        return st;
    }
    case 30052:
        // Scripting's list of images: a visible image window adds its controller.
        if (kv::host::Window* w = window(); w && w->isVisible() && m->objectRef && controller()) {
            static_cast<std::vector<windowControllerT*>*>(m->objectRef)->push_back(controller());
            return 0;
        }
        return 270;
    default: return 270;
    }
}

std::array<std::uint16_t, 3> BioImage::overlayTextColor(bool printing) const
{
    if (globalOverlayColor)
        return *globalOverlayColor;
    if (printing || !screenTextColor)
        return {0, 0, 0};
    return screenTextColor();
}

std::string BioImage::rotationFieldText() const
{
    double degrees = 0;
    if (correctionRotation)
        if (const std::optional<double> a = correctionRotation(*this))
            degrees = std::remainder(*a * 180.0 / M_PI, 360.0);  // -180..180
    return stringf("%.1f°", degrees);
}

void BioImage::updateRotationField()
{
    setItemString(13, rotationFieldText());
}

const std::int32_t* BioImage::stepValueList()
{
    static const std::int32_t steps[20] = {1,   5,   10,  20,  50,   100,  200,  300,  400,  500,
                                           600, 700, 800, 900, 1000, 1200, 1500, 2000, 2500, 3000};
    return steps;
}
