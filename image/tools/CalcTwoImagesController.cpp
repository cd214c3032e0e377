#include "image/tools/CalcTwoImagesController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "image/tools/CalcTwoImages.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtHost.h"

namespace {

QWidget* tagged(QWidget* root, long tag)
{
    for (QWidget* w : root->findChildren<QWidget*>())
        if (QVariant t = w->property("tag"); t.isValid() && t.toLongLong() == tag)
            return w;
    return nullptr;
}

std::string windowTitleOf(BioImage& image)
{
    kv::host::Window* w = image.window();
    return w ? w->title() : image.shownTitle;
}

long runDialog(BioImage& current, const std::vector<BioImage*>& candidates, CalcTwoImagesSettings& s,
               BioImage** second)
{
    *second = nullptr;
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogBioImageCalc2images", controller) != 0 || !controller->widget())
        return 0;
    QWidget* root = controller->widget();
    auto* operation = qobject_cast<QComboBox*>(tagged(root, 6));
    auto* images = qobject_cast<QComboBox*>(tagged(root, 9));
    QWidget* modeBox = tagged(root, 19);
    QWidget* failure = tagged(root, 22);
    auto* allFrames = qobject_cast<QAbstractButton*>(tagged(root, 24));
    auto* formula = qobject_cast<QLineEdit*>(tagged(root, 21));
    if (!operation || !images || !modeBox || !allFrames || !formula)
        return 0;
    QRadioButton* cells[2] = {nullptr, nullptr};
    for (QRadioButton* r : modeBox->findChildren<QRadioButton*>()) {
        const long cell = r->property("cellTag").toLongLong();
        if (cell == 1 || cell == 2)
            cells[cell - 1] = r;
        // A cell reports the group: the loop sees tag 19.
        QObject::connect(r, &QAbstractButton::clicked, controller, [controller, modeBox] { controller->action(modeBox); });
    }

    // The second-image pop-up: one item per image; the item's data is its place in the list.
    const CalcGeometry own = calcGeometry(current);
    images->clear();
    int firstEnabled = -1, chosenBefore = -1;
    auto* model = qobject_cast<QStandardItemModel*>(images->model());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string title = windowTitleOf(*candidates[i]);
        images->addItem(QString::fromStdString(title), qlonglong(i));
        const bool equal = calcGeometry(*candidates[i]) == own;
        if (model)
            model->item(int(i))->setEnabled(equal);
        if (equal && firstEnabled < 0)
            firstEnabled = int(i);
        if (equal && candidates[i] == s.secondImage && title == s.secondTitle)
            chosenBefore = int(i);
    }
    // The image chosen last time while its window is open, else the first that fits.
    images->setCurrentIndex(chosenBefore >= 0 ? chosenBefore : firstEnabled);
    for (int i = 0; i < operation->count(); ++i)
        operation->setItemData(i, i + 1);
    auto chosen = [&]() -> BioImage* {
        const int i = images->currentIndex();
        if (i < 0 || (model && !model->item(i)->isEnabled()))
            return nullptr;
        return candidates[std::size_t(images->itemData(i).toLongLong())];
    };

    dialog.setItemString(18, windowTitleOf(current));
    dialog.setItemInteger(24, s.allFrames ? 1 : 0);
    dialog.setItemString(15, calcCoefficientText(s.coefficient1));
    dialog.setItemString(17, calcCoefficientText(s.coefficient2));
    dialog.setItemInteger(12, s.shiftX);
    dialog.setItemInteger(13, s.shiftY);
    operation->setCurrentIndex(operation->findData(s.operation));
    dialog.setItemString(21, s.formulaText);

    bool formulaMode = s.formulaMode;
    bool checkFailed = false;
    for (;;) {
        if (cells[formulaMode ? 1 : 0])
            cells[formulaMode ? 1 : 0]->setChecked(true);
        if (failure)
            failure->setVisible(checkFailed);
        allFrames->setEnabled(calcAllFramesEnabled(current, chosen()));
        const long tag = dialog.modalLoop(false);
        if (tag == 1)
            break;
        if (tag == 2 || tag == 0)
            return 2;  // Cancel, or the window went away
        const long cell = cells[1] && cells[1]->isChecked() ? 2 : 1;
        formulaMode = calcDialogFormulaMode(tag, cell, formulaMode);
        if (tag == 23)
            checkFailed = !calcFormulaCompiles(formula->text().toStdString());
    }

    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
    s.formulaMode = formulaMode;
    if (formulaMode)
        s.formulaText = formula->text().toStdString();
    *second = chosen();
    s.secondImage = *second;
    s.secondTitle = *second ? windowTitleOf(**second) : std::string();
    s.allFrames = dialog.isItemChecked(24);
    s.coefficient1 = dialog.itemDoubleValue(15);
    s.coefficient2 = dialog.itemDoubleValue(17);
    // Shifts as whole numbers; anything beyond 32 bits lies outside every image anyway.
    auto shift = [&](long tag) {
        const double v = dialog.itemDoubleValue(tag);
        return std::isfinite(v) ? std::int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0)) : 0;
    };
    s.shiftX = shift(12);
    s.shiftY = shift(13);
    if (const QVariant op = operation->currentData(); op.isValid())
        s.operation = int(op.toLongLong());
    return 1;
}

} // namespace

void installCalcTwoImagesDialog()
{
    calcTwoImagesDialog() = runDialog;
}

// Programs that link the dialog get it from the start.
bool kdCalcTwoImagesDialogInstalled = (installCalcTwoImagesDialog(), true);
