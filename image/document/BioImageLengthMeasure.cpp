// The position/length measurement: Shift-clicked points logged with their
// positions, the distances between them and, optionally, the angles at them.
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"

std::function<void(BioImage&, bool)> BioImage::PositionLengthMeasure::showLabel;

namespace {

bool lengthOn() { return Pref(kv::Value("BioImage_positionLengthMeasure_length")).boolForKey(true); }

} // namespace

void BioImage::PositionLengthMeasure::addPoint(double clickX, double clickY, double pixelX, double pixelY)
{
    const double size = owner ? double(owner->scaleBar.pixelSizeUm) : 0;
    const char* unit = size > 0 ? "µm" : "pix";
    if (size > 0) {
        pixelX *= size;
        pixelY *= size;
    }
    markPoints.appendCopy({clickX, clickY});
    reportedPoints.appendCopy({pixelX, pixelY});
    const std::int64_t n = reportedPoints.count();
    const int layout = Pref(kv::Value("BioImage_positionLengthMeasure_format")).intValue(3);
    const char* lead = n > 1 && (layout == 1 || layout == 2) ? "\t" : "\n";
    std::string line = layout == 1 ? stringf("%@(%.1f, %.1f) ", lead, pixelX, pixelY)
                                   : stringf("%@%.1f\t%.1f\t", lead, pixelX, pixelY);
    line += unit;
    if (n == 1 && owner && showLabel)
        showLabel(*owner, true);
    if (n > 1) {
        const vec2<double> a = *reportedPoints.at(n - 2), b = *reportedPoints.at(n - 1);
        if (lengthOn())
            totalLength += std::hypot(b.x - a.x, b.y - a.y);
        if (n >= 3 && Pref(kv::Value("BioImage_positionLengthMeasure_showAngle")).boolForKey(false)) {
            const vec2<double> o = *reportedPoints.at(n - 3);
            const double ux = o.x - a.x, uy = o.y - a.y, vx = b.x - a.x, vy = b.y - a.y;
            const double angle = std::abs(std::atan2(ux * vy - uy * vx, ux * vx + uy * vy)) * 180.0 / M_PI;
            line += stringf("\n%.1f°", angle);
        }
    }
    kv::log::printText(false, line);
    if (owner)
        owner->setNeedsDisplayInRect(nullptr);
}

void BioImage::PositionLengthMeasure::finish()
{
    const double size = owner ? double(owner->scaleBar.pixelSizeUm) : 0;
    if (lengthOn() && reportedPoints.count() > 1)
        kv::log::printFormat(false, "\ntotal length: %.1f %@\n", totalLength, size > 0 ? "µm" : "pix");
    markPoints.clear();
    reportedPoints.clear();
    totalLength = 0;
    if (owner && showLabel)
        showLabel(*owner, false);
}
