/*
 * Swaps a plain line edit for a whole-number slide field; name, geometry and text are read off the
 * old widget before it is deleted, so callers must keep only the returned pointer.
 */
#include "analysis/SlideFieldNS.h"

#include <QLineEdit>

#include "foundation/SlideTextEditNS.h"

SlideTextEditNS* integerSlideFieldInPlaceOf(QLineEdit* field, double low, double high, double step)
{
    if (!field)
        return nullptr;
    auto* slide = new SlideTextEditNS(field->parentWidget());
    slide->setObjectName(field->objectName());
    slide->setGeometry(field->geometry());
    slide->QLineEdit::setText(field->text());
    // Only the first slot holds a field; the other steps and ranges merely fill the arrays.
    SlideTextEdit* const fields[4] = {slide->slideTextEdit(), nullptr, nullptr, nullptr};
    const bool integer[4] = {true, true, true, true};
    const double steps[4] = {step, 1, 1, 1};
    const vec2<double> ranges[4] = {{low, high}, {0, 1}, {0, 1}, {0, 1}};
    const char* const formats[4] = {nullptr, nullptr, nullptr, nullptr};
    setupSlideTextEdits(fields, integer, steps, ranges, formats, 0, nullptr, nullptr, nullptr);
    delete field;
    slide->show();
    return slide;
}
