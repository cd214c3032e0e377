// The window side of the mask editor: events of the image window as points of
// its image view (origin top left, y down).
#include "analysis/MaskEditor.h"

#include <QColor>
#include <QAbstractButton>
#include <QCheckBox>
#include <QPointer>
#include <QColorDialog>
#include <QPixmap>
#include <QWidget>

#include "foundation/Pref.h"
#include "foundation/smallControlsNS.h"
#include "foundation/wincNS.h"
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

// The system's colour dialog; the prompt's leading line break only spaced it on
// the old panel, so the title shows the words.
std::optional<RGBColor> pickColor(const RGBColor& current, const std::string& prompt)
{
    const QColor start = QColor::fromRgba64(current.red, current.green, current.blue);
    const QColor chosen = QColorDialog::getColor(start, nullptr, QString::fromStdString(prompt).trimmed());
    if (!chosen.isValid())
        return std::nullopt;
    const QRgba64 c = chosen.rgba64();
    return RGBColor{c.red(), c.green(), c.blue()};
}

// A colour well shows its colour; a plain button shows it as a swatch icon.
void showWellColor(kv::host::View& v, const RGBColor& c)
{
    auto* qv = dynamic_cast<kv::qt::QtView*>(&v);
    QWidget* w = qv ? qv->widget() : nullptr;
    const QColor colour = QColor::fromRgba64(c.red, c.green, c.blue);
    if (auto* well = dynamic_cast<ColorWellNS*>(w)) {
        well->setColor(colour);
    } else if (auto* b = dynamic_cast<QAbstractButton*>(w)) {
        QPixmap swatch(b->iconSize());
        swatch.fill(colour);
        b->setIcon(QIcon(swatch));
    }
}

// The save panel's option view, its check box bound to the preference it is named by.
class ExportOptionViewNS : public MaskEditor::ExportOptionView {
public:
    explicit ExportOptionViewNS(QWidget* view) : view_(view)
    {
        for (QCheckBox* box : view_->findChildren<QCheckBox*>()) {
            const std::string key = box->objectName().toStdString();
            box->setChecked(Pref(kv::Value(key)).boolForKey(false));
            QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) { Pref(kv::Value(key)).setValue(kv::Value(on)); });
        }
    }
    ~ExportOptionViewNS() override { delete view_.data(); }
    kv::host::View* view() override { return view_ ? kv::qt::QtView::of(view_) : nullptr; }

private:
    QPointer<QWidget> view_;
};

std::unique_ptr<MaskEditor::ExportOptionView> makeExportOptionView()
{
    QWidget* loaded = wincNS::loadWindowFile("maskExportView");
    if (!loaded)
        return nullptr;
    return std::make_unique<ExportOptionViewNS>(loaded);
}

} // namespace

bool kdMaskEditorNSInstalled = (MaskEditor::viewPointOfEvent() = viewPointOf, MaskEditor::colorPicker() = pickColor,
                                MaskEditor::showWellColor() = showWellColor,
                                MaskEditor::exportOptionView() = makeExportOptionView, true);
