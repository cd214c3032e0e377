// The colour picker of the event marks: Qt's colour dialog, opened at its
// default place with no title, starting from the mark's current colour.
#include <QColorDialog>

#include "element/ElOp.h"

namespace {

std::optional<kv::Color> pickColor(const kv::Color& now)
{
    const QColor start = QColor::fromRgbF(float(now.red), float(now.green), float(now.blue), float(now.alpha));
    const QColor chosen = QColorDialog::getColor(start, nullptr, QString());
    if (!chosen.isValid())
        return std::nullopt;
    return kv::Color{chosen.redF(), chosen.greenF(), chosen.blueF(), 1.0};
}

}  // namespace

extern bool kdElOpEventMarksNSInstalled;
bool kdElOpEventMarksNSInstalled = (ElOp::EventMarks::colorPicker() = pickColor, true);
