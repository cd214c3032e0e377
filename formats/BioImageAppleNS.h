#pragma once
// The system image reader on Qt: a QImage as the bitmap the platform-decoded
// image reads.
#include <QImage>

#include "formats/BioImageApple.h"

// Grey pictures (8 or 16 bits) give one sample per pixel; colour pictures give
// red, green, blue and, when they have one, alpha, at 8, 16 or 32-bit float
// depth. Rows are packed without padding. False for a null image, and for one
// the memory cannot hold converted.
bool systemImageFromQImage(const QImage& image, SystemImage& out);
