#pragma once
// The blend modes Qt's painter does not have (hue, saturation, colour,
// luminosity, plus-darker), the soft light of the system's drawing, whose curve
// for dark backdrops differs from Qt's, and colour dodge and burn, which Qt's
// 8-bit arithmetic gets several levels wrong near white: drawn into a layer,
// then blended into the target image pixel by pixel.
#include <QImage>
#include <QPainter>
#include <QRect>

#include "platform/canvas.h"

namespace kv::qtblend {

bool needsOwnBlend(BlendMode mode);
// Blends layer (premultiplied ARGB32, the size of target) into target inside
// area; targets of 32-bit RGB, ARGB or premultiplied ARGB pixels. False when
// the target's layout is not one of those.
bool blendLayer(uchar* targetBits, qsizetype targetBytesPerLine, QImage::Format targetFormat,
                const QImage& layer, const QRect& area, BlendMode mode);

// Draws q into dest of the painter's user space (world: the user transform to
// use) with a blend of our own; false, with nothing drawn, when the painter's
// target is not an image of one of the layouts above.
bool drawBlended(QPainter& painter, const QTransform& world, const QRectF& dest, const QImage& q, BlendMode mode);

} // namespace kv::qtblend
