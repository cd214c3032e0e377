// The analysis dialog's window side: the measure boxes filled with the colours
// of their bands on the plot.
#include <QWidget>

#include "foundation/windowT.h"
#include "platform/qt/qtDialogHost.h"
#include "seqplot/SeqImagePlotAnalyzeDialog.h"
#include "seqplot/SeqPlotAnalyze.h"

void installPlotAnalyzeDialogWindow()
{
    installPlotAnalyzeDialog();
    SeqImagePlotAnalyzeDialog::colorBoxes = [](SeqImagePlotAnalyzeDialog& d) {
        kv::host::View* content = d.contentView();
        if (!content)
            return;
        for (int i = 0; i < 7; ++i)
            if (QWidget* box = kv::qt::widgetOf(content->viewWithTag(901 + i))) {
                const kv::Color c = SeqPlotAnalyze::bandColor(i, false);
                box->setAutoFillBackground(true);
                box->setStyleSheet(QString("background-color: rgba(%1,%2,%3,%4);")
                                       .arg(int(c.red * 255))
                                       .arg(int(c.green * 255))
                                       .arg(int(c.blue * 255))
                                       .arg(int(c.alpha * 255)));
            }
    };
}
