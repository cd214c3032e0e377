#pragma once
// Pictures of layouts to and from QImage.
#include <QImage>

#include "layout/LayoutHost.h"

// The picture of a QImage; its size in points is given, else taken from its resolution.
LayoutImage layoutImageFromQImage(const QImage& image, double pointWidth = 0, double pointHeight = 0);
QImage qImageOfLayoutImage(const kv::host::Image& image);
