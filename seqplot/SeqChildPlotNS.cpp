// The smoothing dialog "DialogSeqImagePlotSmooth" of smoothed child plots: the
// algorithm (tag 3), the Savitzky-Golay order (6, shown for that algorithm
// only), the points or passes with their label (7) and hint (12), the end
// effect, OK (1) and Cancel (2). OK stores the choices as the smoothing settings.
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/Pref.h"
#include "seqplot/SeqChildPlot.h"

namespace {

// Shows the dialog modally, starting from the stored preferences, and writes them back only after
// OK, so Cancel leaves them as they were. The choices reach the smoother through these
// preferences, where smoothCommand reads them, and not through the plot.
int runSmoothingDialog(SeqChildPlot& /*plot*/)
{
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("DialogSeqImagePlotSmooth"));
    dialog.setWindowTitle(QStringLiteral("Smooth"));
    // The layout and the widgets have the dialog as parent, so they are destroyed with it at the
    // end of the function and need no delete.
    auto* grid = new QGridLayout(&dialog);
    auto* algorithm = new QComboBox(&dialog);
    algorithm->setProperty("tag", 3);
    // The item data is the algorithm code that is stored and later turned into a flag; the
    // position in the list has no meaning of its own.
    algorithm->addItem(QStringLiteral("binomial"), 1);
    algorithm->addItem(QStringLiteral("Savitzky-Golay"), 2);
    algorithm->addItem(QStringLiteral("box (sliding average)"), 3);
    auto* order = new QComboBox(&dialog);
    order->setProperty("tag", 6);
    order->addItem(QStringLiteral("2nd order"), 0);
    order->addItem(QStringLiteral("4th order"), 1);
    auto* pointsLabel = new QLabel(&dialog);
    pointsLabel->setProperty("tag", 7);
    auto* points = new QLineEdit(&dialog);
    points->setProperty("tag", 8);
    auto* hint = new QLabel(&dialog);
    hint->setProperty("tag", 12);
    auto* endEffect = new QLineEdit(&dialog);
    endEffect->setProperty("tag", 9);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setProperty("tag", 1);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setProperty("tag", 2);
    grid->addWidget(new QLabel(QStringLiteral("Algorithm:"), &dialog), 0, 0);
    grid->addWidget(algorithm, 0, 1);
    grid->addWidget(order, 0, 2);
    grid->addWidget(pointsLabel, 1, 0);
    grid->addWidget(points, 1, 1);
    grid->addWidget(hint, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("End effect:"), &dialog), 2, 0);
    grid->addWidget(endEffect, 2, 1);
    grid->addWidget(cancel, 3, 1);
    grid->addWidget(ok, 3, 2);

    const int a0 = Pref("DialogSeqImagePlotSmooth_algorithm", 0).intValue(0);
    // A stored value outside 1 to 3, such as the default 0, selects binomial.
    algorithm->setCurrentIndex(std::max(0, algorithm->findData(a0 >= 1 && a0 <= 3 ? a0 : 1)));
    // Selected by position, not by item data, so the 2nd order entry must stay first and the 4th
    // order second.
    order->setCurrentIndex(Pref("DialogSeqImagePlotSmooth_savitzkyOrder", 0).intValue(0) != 0 ? 1 : 0);
    points->setText(QString::number(Pref("DialogSeqImagePlotSmooth_smoothPoints", 0).intValue(0)));
    endEffect->setText(QString::number(Pref("DialogSeqImagePlotSmooth_endEffect", 0).intValue(0)));
    // The labels follow the algorithm.
    auto follow = [&] {
        const SeqChildPlot::SmoothingLabels l = SeqChildPlot::smoothingLabels(algorithm->currentData().toInt());
        order->setVisible(l.orderShown);
        pointsLabel->setText(QString::fromStdString(l.pointsLabel));
        hint->setText(QString::fromStdString(l.hint));
    };
    // Needed once by hand: the algorithm was selected before the signal was connected, so nothing
    // has set the labels yet.
    follow();
    // The lambda refers to locals of this function, which stay alive because exec returns only
    // once the dialog is finished.
    QObject::connect(algorithm, &QComboBox::currentIndexChanged, &dialog, [&](int) { follow(); });
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return 257;
    Pref("DialogSeqImagePlotSmooth_algorithm").setValue(algorithm->currentData().toInt());
    Pref("DialogSeqImagePlotSmooth_savitzkyOrder").setValue(order->currentData().toInt());
    // Text that is not an integer is stored as 0, here and for the end effect.
    Pref("DialogSeqImagePlotSmooth_smoothPoints").setValue(points->text().toInt());
    Pref("DialogSeqImagePlotSmooth_endEffect").setValue(endEffect->text().toInt());
    return 0;
}

} // namespace

// Has to run before a smoothed child plot is set up; without it setUpChild asks nothing and
// smooths with the stored preferences.
void installSmoothingDialog()
{
    SeqChildPlot::smoothingDialog = runSmoothingDialog;
}
