#pragma once
// Radio matrices of the dialog windows on Qt: a widget with the matrix's tag
// holding radio buttons whose "cellTag" property is the cell's tag. A click on
// a cell acts for the matrix, so the dialog's loop sees the matrix's tag.
#include <QAbstractButton>
#include <QRadioButton>
#include <QVariant>
#include <QWidget>

#include "foundation/wincNS.h"

namespace dialogmatrix {

inline QWidget* tagged(QWidget* root, long tag)
{
    if (!root)
        return nullptr;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (QVariant t = w->property("tag"); t.isValid() && t.toLongLong() == tag)
            return w;
    return nullptr;
}

// The tag of the checked cell; 0 when none is checked.
inline long selectedCell(QWidget* root, long matrixTag)
{
    if (QWidget* m = tagged(root, matrixTag))
        for (QRadioButton* r : m->findChildren<QRadioButton*>())
            if (r->isChecked())
                return long(r->property("cellTag").toLongLong());
    return 0;
}

inline void selectCell(QWidget* root, long matrixTag, long cell)
{
    if (QWidget* m = tagged(root, matrixTag))
        for (QRadioButton* r : m->findChildren<QRadioButton*>())
            r->setChecked(r->property("cellTag").toLongLong() == cell);
}

// Makes every cell of the matrix act for the matrix in the controller's loop.
inline void connectCells(wincNS* controller, QWidget* root, long matrixTag)
{
    QWidget* m = tagged(root, matrixTag);
    if (!m)
        return;
    for (QRadioButton* r : m->findChildren<QRadioButton*>())
        QObject::connect(r, &QAbstractButton::clicked, controller, [controller, m] { controller->action(m); });
}

} // namespace dialogmatrix
