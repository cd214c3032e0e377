// The window files of the ROI measurement, particle, tracking and correlation
// dialogs and of the ratio, filter and record mask dialogs: every control lies
// inside its window and shows its whole text apart from the others.
#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/WindowFileLoaderNS.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

std::unique_ptr<QWidget> load(const char* name)
{
    QFile file(QStringLiteral(KD_SOURCE_DIR "/resources/ui/") + QLatin1String(name) + QStringLiteral(".ui"));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    WindowFileLoaderNS loader;
    return std::unique_ptr<QWidget>(loader.load(&file));
}

// The width a control needs to show its text on one line: the text itself for
// a label and a push button (whose frame may be drawn narrower than the style
// asks for), the indicator and the text for a check box or radio button.
int neededWidth(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->wordWrap() || label->textFormat() == Qt::RichText || label->text().isEmpty())
            return 0;
        return label->fontMetrics().horizontalAdvance(label->text()) + label->indent() + 2 * label->margin();
    }
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
        return static_cast<QAbstractButton*>(w)->text().isEmpty() ? 0 : w->sizeHint().width();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text().isEmpty() ? 0 : button->fontMetrics().horizontalAdvance(button->text()) + 6;
    return 0;
}

} // namespace

TEST(DialogLayouts, EveryControlLiesInsideItsWindowAndShowsItsWholeText)
{
    kv::qt::testing::host();
    const char* const dialogs[] = {
        "DialogSeqImageParticleAnalysis", "DialogSeqImageAnalyze", "DialogTrackROIs",
        "DialogQdotTracker", "DialogQdotTrackerOptions", "SeqImageClusterAnalysis",
        "SeqImageWatershedSegmentation", "DialogAutoPlaceRoiWatershed", "DialogAFManalysis",
        "bacteriaTracker", "cellpose", "DialogBioImageSettingMask", "DialogSeqImageRoiID",
        "DialogClickPlaceRoi", "DialogDivideROI", "DialogSeqImageRoiCol", "DialogSeqImageCorrelation",
        "kv_correlationExportSpikeEventListNS", "DialogCalciumConc", "DialogBioImageFilter", "adMaskDialog",
    };
    for (const char* name : dialogs) {
        std::unique_ptr<QWidget> window = load(name);
        ASSERT_TRUE(window) << name;
        // The layouts of the windows that have them place the controls.
        if (QLayout* layout = window->layout())
            layout->activate();
        // The filter dialog shows one edge detector's parameters at a time, in one place.
        for (const char* other : {"sobelView", "laplacianView", "cannyView"})
            if (QWidget* v = window->findChild<QWidget*>(other))
                v->hide();
        EXPECT_EQ(kv::qt::testing::textLayoutFaults(window.get()), std::vector<std::string>{}) << name;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(window.get()))
                continue;
            const std::string what = std::string(name) + " " + w->objectName().toStdString();
            // No control offers a placeholder title ("option 22") that tells the user nothing.
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_FALSE(QRegularExpression(QStringLiteral("^option [0-9A-Z]+( on| off)?$"))
                                 .match(button->text())
                                 .hasMatch())
                    << what;
            }
            // Inside the parent that holds it, so nothing is cut at the window's edge.
            if (QWidget* parent = w->parentWidget()) {
                EXPECT_TRUE(parent->rect().contains(w->geometry())) << what;
            }
            if (const int need = neededWidth(w)) {
                EXPECT_GE(w->width(), need) << what << " \"" << w->property("text").toString().toStdString() << '"';
            }
        }
    }
}
