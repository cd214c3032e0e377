// The camera window as a scientist uses it with the simulated camera: open it,
// focus live, stop, take frames and save them into one image data file.
#include <QApplication>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>

#include "acquisition/camera/BioImageDialog.h"
#include "element/ViewElOpSaveAs.h"
#include "formats/openFileDispatcher.h"
#include "foundation/messageT.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "image/tests/KeptState.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace qtt = kv::qt::testing;

namespace {

// The save panel as a user answers it: the typed name, and yes to appending.
class TypedSavePanel : public ElOpSavePanelHost {
public:
    std::string typed;
    int runModal(const Setup& s, ViewElOpSaveAs& a, std::string& folder) override
    {
        a.userEnteredFilename(typed, true);
        folder = s.folder;
        return 1;
    }
    int confirmAppend(const std::string&) override { return 0; }
};

kv::host::View* control(BioImageDialog& d, long tag)
{
    return d.contentView() ? d.contentView()->viewWithTag(tag) : nullptr;
}

std::string text(BioImageDialog& d, long tag)
{
    kv::host::View* v = control(d, tag);
    return v ? kv::host::dialogHost()->stringValue(v) : std::string();
}

void click(BioImageDialog& d, long tag)
{
    kv::host::View* v = control(d, tag);
    ASSERT_NE(v, nullptr) << tag;
    kv::host::dialogHost()->performClick(v);
}

} // namespace

TEST(CameraWindow, FocusLiveTakeFramesAndSaveThemIntoOneFile)
{
    keptstate::KeptUserInterface keptUi;
    qtt::host();
    qtt::NewWindowsClosed windowsClosed;
    OwnPrefs prefs;
    kv::qt::installDialogHost();
    wincNS::installAsDefaultController();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    kdtest::TempFolder temp;
    TypedSavePanel panel;
    setElOpSavePanelHost(&panel);

    makeCameraDialogs();
    BioImageDialog& d = *cameraDialog(0);
    d.fullImage.quietAlerts = true;
    ASSERT_EQ(d.openWindow(), 0);
    d.setVisible(true);
    ASSERT_TRUE(cameraDialogWindowVisible(0));
    // The Window menu lists the camera window.
    messageT entry;
    entry.code = msgWindowMenuEntry;
    EXPECT_EQ(d.message(&entry), 0);
    EXPECT_EQ(entry.objectRef, d.window());
    EXPECT_EQ(text(d, 28), "take");
    EXPECT_EQ(text(d, 34), "focus");
    EXPECT_FALSE(control(d, 37)->isEnabled());  // nothing to save yet

    // Focus with 10 ms frames: the live picture runs in the full-frame window.
    kv::host::dialogHost()->setDoubleValue(control(d, 81), 10);
    d.doCommand(81);
    EXPECT_EQ(d.fullImage.exposureMs[1], 10.0f);
    click(d, 32);  // auto gain
    EXPECT_TRUE(d.fullImage.autoGain);
    click(d, 34);
    EXPECT_TRUE(d.state & camState::focusing);
    EXPECT_EQ(text(d, 34), "stop");
    EXPECT_FALSE(control(d, 28)->isEnabled());  // no take while focusing
    ASSERT_TRUE(qtt::pumpUntil([&] { return d.fullImage.framesShown >= 10; }, 10000));
    ASSERT_TRUE(d.fullImage.window());
    EXPECT_TRUE(d.fullImage.window()->isVisible());
    EXPECT_NE(text(d, 51), "min/max - / -");
    click(d, 34);  // stop
    ASSERT_TRUE(qtt::pumpUntil([&] { return d.state == 0; }, 10000));
    EXPECT_EQ(d.fullImage.runStatus, 0);
    EXPECT_EQ(text(d, 34), "focus");

    // Three takes, each saved into the same data file.
    kv::host::dialogHost()->setDoubleValue(control(d, 41), 20);
    d.doCommand(41);
    const std::string path = temp.path("takes.dtf");
    panel.typed = "takes.dtf";
    std::vector<std::uintmax_t> sizes;
    for (int i = 0; i < 3; ++i) {
        click(d, 28);
        ASSERT_TRUE(qtt::pumpUntil([&] { return d.state == 0; }, 10000)) << i;
        EXPECT_EQ(d.fullImage.runStatus, 0);
        EXPECT_TRUE(control(d, 37)->isEnabled());
        // The panel starts in the image's folder, which the first save sets.
        if (i == 0)
            d.fullImage.datafile = ElOpFile(path);
        click(d, 37);
        ASSERT_TRUE(std::filesystem::exists(path));
        sizes.push_back(std::filesystem::file_size(path));
    }
    EXPECT_GT(sizes[1], sizes[0]);
    EXPECT_EQ(sizes[2] - sizes[1], sizes[1] - sizes[0]);  // one record per take
    EXPECT_EQ(d.fullImage.history.count(), 2);  // the focus settings and the take settings

    // The file opens again with the frame that was taken.
    std::unique_ptr<BioImage> again;
    PacketLocation at(path);
    ASSERT_EQ(openFileDispatcher(at, &again, true, nullptr, false), 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixelsPerFrame(), d.fullImage.pixelsPerFrame());
    EXPECT_EQ(again->pixelType_(), 2);

    setElOpSavePanelHost(nullptr);
    deleteCameraDialogs();
}
