// The appearance test on the toolkit: the application looks dark when its window
// background is darker than its text.
#include <QGuiApplication>
#include <QPalette>

#include "foundation/drawing.h"

bool isDarkAppearance()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QPalette p = QGuiApplication::palette();
    return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}
