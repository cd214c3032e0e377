// The window side of the mask editor: events of the image window as points of
// its image view (origin top left, y down).
#include "analysis/MaskEditor.h"

#include <QWidget>

#include "image/document/BioImageNS.h"
#include "platform/qt/qtHost.h"

namespace {

std::optional<vec2<double>> viewPointOf(BioImage& image, const kv::host::ModalEvent& e)
{
    auto* view = dynamic_cast<QWidget*>(image.imageViewCore);
    if (!view)
        return std::nullopt;
    QWidget* top = view->window();
    kv::qt::QtWindow* win = kv::qt::QtWindow::of(top);
    if (!win)
        return std::nullopt;
    // The inverse of the host's window point of a widget point.
    const kv::host::Rect cf = win->contentFrameInWindow();
    const QPointF inTop(e.event.location.x - cf.x, cf.y + cf.h - e.event.location.y + win->menuBarInset());
    const QPointF p = view->mapFrom(top, inTop);
    return vec2<double>{p.x(), p.y()};
}

} // namespace

bool kdMaskEditorNSInstalled = (MaskEditor::viewPointOfEvent() = viewPointOf, true);
