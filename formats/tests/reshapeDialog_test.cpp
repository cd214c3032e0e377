// The reshape dialog of an image window: what it proposes, what it stores,
// the save panel of an image without a file, and the command it runs.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <filesystem>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "formats/reshape/reshapeDialog.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tests/DialogTesting.h"
#include "platform/alertHost.h"
#include "platform/panels.h"
#include "platform/testing/kdtest.h"

namespace {
using namespace dialogtesting;

constexpr const char* kDialog = "DialogBioImageReshape";

// A window that answers the z-range query as a 3-D viewer following its peer does.
class ViewerStandIn : public windowT {
public:
    // The viewer answers for this one image; its address is what the query is matched against.
    BioImage* image = nullptr;
    kv::Value param = kv::Value::dictionaryOf({{"zstackFrom", kv::Value(5)}, {"zstackTo", kv::Value(20)}});
    int message(messageT* m) override
    {
        // The query carries the image's address as an integer in param1, so a query about another
        // image, or with another code, falls through to windowT. The null test comes first because
        // m is read straight after it.
        if (m && m->code == 31139 && m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(image))) {
            m->object = param;
            return 0;
        }
        return windowT::message(m);
    }
};

struct ReshapeDialog : ::testing::Test {
    PrefStore store;
    kv::ScriptedPanelHost panels;
    kv::HeadlessAlertHost alerts;
    kv::PanelHost* previousPanels = nullptr;
    kv::AlertHost* previousAlerts = nullptr;
    std::unique_ptr<SeqImageOffline> image;

    void SetUp() override
    {
        installDialogHosts();
        PrefStore::setCurrent(&store);
        // setCurrent hands back the host it replaces; TearDown needs both pointers to put things
        // back for the tests that follow.
        previousPanels = kv::PanelHost::setCurrent(&panels);
        previousAlerts = kv::AlertHost::setCurrent(&alerts);
        alerts.setEcho(false);
    }
    void TearDown() override
    {
        if (image)
            image->windowT::close();
        kv::PanelHost::setCurrent(previousPanels);
        kv::AlertHost::setCurrent(previousAlerts);
        PrefStore::setCurrent(nullptr);
    }
    // Opens an 8 x 6 image of 8-bit pixels with one frame. The title "cell.tif" is what the name
    // of the new image is built from later.
    void makeImage(int channels, int planes)
    {
        image = std::make_unique<SeqImageOffline>(false);
        ASSERT_EQ(image->setupFormat({1, 1}, kPixelU8, 8, 6, channels, 1, planes), 0);
        const std::string title = "cell.tif";
        ASSERT_EQ(image->openImageWindow(true, &title, nullptr, false, 0, false), 0);
    }
    // Reads the preference afresh at each call, so a test sees what the dialog has written up to
    // that moment.
    kv::Value stored() const { return Pref(kv::Value("BioImagereshape")).value(); }
};

// A copy of the control states, taken while the dialog is open and checked after the modal call
// has returned. enabled has a fifth entry for the merge box, whose tick is not recorded.
struct Shown {
    int zfrom = 0, zto = 0;
    bool checked[4] = {}, enabled[5] = {};
};

Shown look()
{
    Shown s;
    s.zfrom = child<QSpinBox>(kDialog, "zfrom")->value();
    s.zto = child<QSpinBox>(kDialog, "zto")->value();
    const char* boxes[5] = {"ch1", "ch2", "ch3", "ch4", "merge"};
    for (int i = 0; i < 5; ++i) {
        auto* b = child<QAbstractButton>(kDialog, boxes[i]);
        if (i < 4)
            s.checked[i] = b->isChecked();
        s.enabled[i] = b->isEnabled();
    }
    return s;
}

TEST_F(ReshapeDialog, FirstUseProposesEveryPlaneAndTheChannelsThereAre)
{
    makeImage(2, 30);
    Shown seen;
    int destinationIndex = -1;
    bool entireFrame = false;
    // The steps are queued before reshapeBioImage, because that call does not return until the
    // dialog has been answered.
    soonSteps(kDialog, {[&] {
                  seen = look();
                  destinationIndex = child<QComboBox>(kDialog, "destination")->currentIndex();
                  entireFrame = child<QCheckBox>(kDialog, "entireFrame")->isChecked();
                  pressAsUser(kDialog, "cancel");
              }});
    EXPECT_EQ(reshapeBioImage(*image), kStatusCancelled);
    // Planes count from 1 in the dialog, so 30 planes are proposed as 1 to 30.
    EXPECT_EQ(seen.zfrom, 1);
    EXPECT_EQ(seen.zto, 30);
    EXPECT_TRUE(seen.checked[0] && seen.checked[1]);
    EXPECT_TRUE(seen.enabled[0] && seen.enabled[1] && seen.enabled[4]);
    EXPECT_FALSE(seen.enabled[2] || seen.enabled[3]);
    EXPECT_FALSE(seen.checked[2] || seen.checked[3]) << "a channel the image lacks shows ticked";
    EXPECT_EQ(destinationIndex, 0);
    EXPECT_TRUE(entireFrame);
    // Cancel stores nothing.
    EXPECT_FALSE(stored().isDictionary() && stored().contains("zto") && stored().get("zto").intValue() == 30);
}

TEST_F(ReshapeDialog, AViewerThatFollowsItsPeerProposesItsPlanes)
{
    makeImage(1, 30);
    ViewerStandIn viewer;
    viewer.image = image.get();
    ASSERT_EQ(viewer.loadNibWindow(kDialog), 0);  // any window will do
    Shown seen;
    soonSteps(kDialog, {[&] {
                  seen = look();
                  pressAsUser(kDialog, "cancel");
              }});
    EXPECT_EQ(reshapeBioImage(*image), kStatusCancelled);
    viewer.close();
    // The viewer's 5 and 20 win over the 1 and 30 that an image of 30 planes would get by itself.
    EXPECT_EQ(seen.zfrom, 5);
    EXPECT_EQ(seen.zto, 20);
    // One channel: no channel box and no merge box can be changed.
    for (bool e : seen.enabled)
        EXPECT_FALSE(e);
}

TEST_F(ReshapeDialog, OkStoresTheSettingsAndMakesTheNewImage)
{
    makeImage(1, 4);
    // An earlier, partial preference: ch1 off, ch3 on and a bin factor of 2. It has no zto, so the
    // 4 expected below comes from the image's plane count.
    Pref(kv::Value("BioImagereshape"))
        .setValue(kv::Value::dictionaryOf(
            {{"ch1", kv::Value(false)}, {"ch3", kv::Value(true)}, {"downSampleBin", kv::Value(2)}}));
    // The new image is an offline sequence in a window of its own, which it goes with.
    const std::set<windowT*> before = dialogtesting::imageWindowsNow();
    // The bin factor is left as stored; the steps change just the choice of binning and the turn,
    // then press OK.
    soonSteps(kDialog, {[&] {
                  child<QCheckBox>(kDialog, "downSampleIsBin")->setChecked(true);
                  child<QDoubleSpinBox>(kDialog, "rotateZ")->setValue(90);
                  pressAsUser(kDialog, "ok");
              }});
    ASSERT_EQ(reshapeBioImage(*image), 0);
    const kv::Value s = stored();
    EXPECT_TRUE(s.get("downSampleIsBin").boolValue());
    EXPECT_EQ(s.get("rotateZ").doubleValue(), 90.0);
    EXPECT_EQ(s.get("zto").intValue(), 4);
    EXPECT_FALSE(s.get("ch1").boolValue());  // stored as shown; the single channel is reshaped anyway
    EXPECT_TRUE(s.get("ch3").boolValue());   // kept for an image that has a third channel
    // Found by comparison with the set taken before the dialog ran: the new image's window is the
    // one that was not there.
    BioImage* made = dialogtesting::newImageWindow(before);
    ASSERT_NE(made, nullptr);
    std::unique_ptr<BioImage> owned(made);  // deleted at the end, as its window would
    BioImage& out = *made;
    EXPECT_EQ(out.title, "cell.tif reshaped");
    EXPECT_EQ(out.firstSubRect().s.x, 3);  // 8 x 6 binned by 2 and turned: 3 x 4
    EXPECT_EQ(out.firstSubRect().s.y, 4);
    // The bin factor applies along the planes too: 4 planes by 2 leave 2, and a turn about z does
    // not change that.
    EXPECT_EQ(out.planeCount, 2);
    out.windowT::close();
}

TEST_F(ReshapeDialog, FilesOfAnImageWithoutAFileAskWhere)
{
    makeImage(2, 3);
    // The panel's answer is queued before the dialog runs. The dialog itself ends with OK here, so
    // the cancelled status below comes from the save panel.
    panels.cancel();
    soonSteps(kDialog, {[&] {
                  child<QComboBox>(kDialog, "destination")->setCurrentIndex(1);
                  pressAsUser(kDialog, "ok");
              }});
    EXPECT_EQ(reshapeBioImage(*image), kStatusCancelled);
    ASSERT_EQ(panels.seen().size(), 1u);
    // An image without a file gives no base name, so the panel proposes the bare extension.
    EXPECT_EQ(panels.seen()[0].defaultName, ".nii.gz");
    EXPECT_EQ(panels.seen()[0].message, "export as .nii.gz");
    EXPECT_EQ(stored().get("destination").intValue(), 1);  // stored before the panel

    const std::string dir = kdtest::testPath("chosen");
    std::filesystem::create_directories(dir);
    // The chosen name serves as a stem: with two channels, stack.nrrd becomes stack_ch1.nrrd and
    // stack_ch2.nrrd, and no file called stack.nrrd is expected.
    panels.choose(dir + "/stack.nrrd");
    soonSteps(kDialog, {[&] {
                  child<QComboBox>(kDialog, "destination")->setCurrentIndex(2);
                  pressAsUser(kDialog, "ok");
              }});
    EXPECT_EQ(reshapeBioImage(*image), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/stack_ch1.nrrd"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/stack_ch2.nrrd"));
}

} // namespace
