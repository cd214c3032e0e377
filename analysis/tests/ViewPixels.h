#pragma once
// The colour a grabbed image view shows for a pixel of its image (plane 0).
#include <QColor>
#include <QImage>

#include "image/document/BioImage.h"

inline QColor colourAtPixel(BioImage& image, const QImage& shot, int x, int y)
{
    for (int vy = 0; vy < shot.height(); ++vy)
        for (int vx = 0; vx < shot.width(); ++vx) {
            vec2<double> in;
            std::int32_t sub = -1;
            if (image.viewPointToPixel({vx + 0.5, vy + 0.5}, &sub, nullptr, &in, nullptr) == 0 && int(in.x) == x &&
                int(in.y) == y)
                return shot.pixelColor(vx, vy);
        }
    return QColor();
}
