// Every window file the program loads lays its texts out so that each can be read
// whole: each label, button, field and pop-up shows its whole text, lies inside its
// window and overlaps no other, as the window first shows; and no control shown
// offers a placeholder title ("option 2") that tells the user nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "foundation/WindowFileLoaderNS.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// Panels of one place that a window shows one at a time, the others hidden: the
// window is looked at with each of them shown alone.
struct OneAtATime {
    const char* file;
    std::vector<const char*> panels;
    const char* why;
};
const OneAtATime kOneAtATime[] = {
    {"BioImageUtilPanel", {"bnRGB", "bnF1F2", "bnF1F2F3", "bnF1F2F3F4", "bnF12345"},
     "the channel buttons of the image's channel count"},
    {"DialogBioImageFilter", {"emptyView", "sobelView", "laplacianView", "cannyView"},
     "the parameters of the chosen edge detector"},
    {"DialogSeqImagePlotButterworth", {"viewNone", "viewButterworth", "viewMovingAverage"},
     "the parameters of the chosen filter kind"},
};

// Panels hidden while the window is in use, and why.
struct Hidden {
    const char* file;
    const char* panel;
    const char* why;
};
const Hidden kHidden[] = {
    {"BioImageUtilPanel", "boxFlim",
     "shown only for an image with lifetime data, and then placed by the panel's own layout under the boxes shown"},
};

std::vector<std::string> faultsOf(QWidget* window)
{
    if (!kv::qt::testing::showAndWait(window))
        return {"the window does not show"};
    std::vector<std::string> faults = kv::qt::testing::textLayoutFaults(window);
    static const QRegularExpression placeholder(QStringLiteral("^option [0-9A-Z]+( on| off)?$"));
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(window) && placeholder.match(b->text()).hasMatch())
            faults.push_back(b->objectName().toStdString() + " is titled \"" + b->text().toStdString() + '"');
    window->close();
    return faults;
}

} // namespace

TEST(WindowFiles, EveryWindowShowsEachTextWholeInsideItsWindowApartFromTheOthers)
{
    kv::qt::testing::host();
    const QDir folder(QStringLiteral(KD_SOURCE_DIR "/resources/ui"));
    const QStringList files = folder.entryList({QStringLiteral("*.ui")}, QDir::Files, QDir::Name);
    ASSERT_GT(files.size(), 100);
    for (const QString& fileName : files) {
        const std::string name = QFileInfo(fileName).completeBaseName().toStdString();
        SCOPED_TRACE(name);
        QFile file(folder.filePath(fileName));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        WindowFileLoaderNS loader;
        std::unique_ptr<QWidget> window(loader.load(&file));
        ASSERT_TRUE(window);
        for (const Hidden& h : kHidden)
            if (name == h.file) {
                QWidget* panel = window->findChild<QWidget*>(h.panel);
                ASSERT_TRUE(panel) << h.panel;
                panel->hide();
            }
        std::vector<QWidget*> alternatives;
        for (const OneAtATime& a : kOneAtATime)
            if (name == a.file)
                for (const char* p : a.panels) {
                    QWidget* panel = window->findChild<QWidget*>(p);
                    ASSERT_TRUE(panel) << p;
                    alternatives.push_back(panel);
                }
        if (alternatives.empty()) {
            for (const std::string& fault : faultsOf(window.get()))
                ADD_FAILURE() << fault;
            continue;
        }
        for (QWidget* shown : alternatives) {
            for (QWidget* panel : alternatives)
                panel->setVisible(panel == shown);
            for (const std::string& fault : faultsOf(window.get()))
                ADD_FAILURE() << shown->objectName().toStdString() << " shown: " << fault;
        }
    }
}

// The dialogs that carry a "?" help button in a corner show it whole, as large as
// the style draws a button of its title, inside the window and clear of the other
// controls, with the corner it was asked for.
TEST(WindowFiles, ACornerHelpButtonIsWholeAndClearOfTheOtherControls)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    wincNS::installAsDefaultController();
    const struct {
        const char* nib;
        int placement;
    } dialogs[] = {
        {"DialogPeakReplot", 0},
        {"DialogEventDetect", 0},
        {"DialogBioImageSettingMask", -3},
        {"DialogBioImageBackgroundPref", 0},
        {"DialogSeqImagePictPref", 0},
        {"DlgSeqImagePlotAnalyze", 0},
        {"DialogSeqPlotToIgor", 0},
        {"DialogBioImageLink", 0},
        {"DialogCreateLineCompressImage", 0},
        {"DialogFitToAStructureModel", -4},
        {"DialogAdExportToIgor", -4},
        {"DialogEventDetectIgor", -4},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.nib);
        windowT w;
        ASSERT_EQ(w.loadNibWindow(d.nib, nullptr, nullptr, "imaging.html#top", d.placement), 0);
        auto* c = dynamic_cast<wincNS*>(w.controller());
        ASSERT_TRUE(c && c->widget());
        QWidget* window = c->widget();
        QAbstractButton* help = kv::qt::testing::helpButton(window);
        ASSERT_TRUE(help);
        ASSERT_TRUE(kv::qt::testing::showAndWait(window));
        for (const std::string& fault : kv::qt::testing::textLayoutFaults(window))
            ADD_FAILURE() << fault;
        EXPECT_GE(help->height(), help->minimumSizeHint().height());
        EXPECT_GE(help->width(), help->minimumSizeHint().height());
        // In its corner: the bottom right unless asked otherwise, a few points from the edges.
        const QRect r(help->mapTo(window, QPoint(0, 0)), help->size());
        const bool right = d.placement == 0 || d.placement == -2 || d.placement == -4;
        const bool bottom = d.placement == 0 || d.placement == -3 || d.placement == -4;
        EXPECT_LE(right ? window->width() - r.right() - 1 : r.left(), 8) << r.x() << "," << r.y();
        EXPECT_LE(bottom ? window->height() - r.bottom() - 1 : r.top(), 8) << r.x() << "," << r.y();
        window->close();
    }
}
