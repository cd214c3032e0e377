#pragma once
// The placement rules of platform/windowPlacement.h applied to Qt's top-level
// widgets: every window, dialog, panel and message box is placed when it is
// first shown, and stored frames pass through the same rules.
#include <QRect>
#include <QSize>

#include "platform/host.h"

class QWidget;

namespace kv::qt {

// Installs the application-wide watch that places each top-level widget at its
// first show (the Qt host installs it with itself).
void installWindowPlacement();

// The visible frame (program coordinates) of the screen that holds most of the
// frame; the main screen's when none does.
host::Rect visibleFrameAround(const host::Rect& frame);

// A widget's content geometry (Qt coordinates, as QWidget::geometry) read from a
// file or the preferences, fitted to the screen with room for the title bar.
// The numbers are taken as they come: huge, negative or not finite ones too.
QRect storedGeometryOnScreen(double x, double y, double width, double height);
// A stored content size fitted to the screen, the title bar and borders kept.
QSize storedSizeOnScreen(double width, double height);

// The widget property of windows that keep their size when placed: those
// sized to their content that cannot show the rest of it otherwise (the image
// window, sized to its picture; the A/D record window, sized to its sweeps).
// Only their place is fitted: the title bar on the screen, the top-left corner
// inside it.
inline constexpr const char* keepsSizeProperty = "kdKeepsSize";

// Places a shown window now as it would have been at its first show: one that
// belongs to another (openBeside) beside that window.
void placeBesideOwner(QWidget* w);

// The top-level widget w belongs to owner (a plot, a panel or a result of the
// window owner): shown for the first time, it opens beside owner, over no other
// window where the screen has room; shown already, it moves there now; shown
// before its owner, it moves there when the owner first shows. None: w is
// placed as any other window.
void openBeside(QWidget* w, QWidget* owner);
// The window w opens beside (none: it is placed as any other).
QWidget* besideOwnerOf(const QWidget* w);

// Brings a shown window that the program grew past the screen's bottom (or
// whose title bar lies above the screen's top) back onto the screen, its size
// kept, as far as the screen's top allows.
void keepOnScreen(QWidget* w);

// Whether the widget is a tool window (a panel that floats beside the
// documents): other windows are kept from lying under it.
bool isToolWindow(const QWidget* w);

} // namespace kv::qt
