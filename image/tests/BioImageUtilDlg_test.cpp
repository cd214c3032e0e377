// The utility panel: subject tracking, coalesced refreshes, box stacking, the
// hand-over between running copies, the comment field, the control events and
// the display range box acting on the subject.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/DistributedNotification.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageDataBrowser.h"
#include "image/document/BioImageUtilDialogLutBoxView.h"
#include "image/document/BioImageUtilDlg.h"
#include "platform/dispatch.h"
#include "image/tests/KeptState.h"

namespace {

struct FakeHost : BioImageUtilDlg::Host {
    int updates = 0, redraws = 0, hiddenSequenceControls = 0;
    bool visible = false;
    vec2<double> where{0, 0};
    int update(BioImage& image) override
    {
        ++updates;
        return &image == BioImageUtilDlg::shared().subject() ? 0 : 256;
    }
    void setPanelVisible(bool show) override { visible = show; }
    bool panelVisible() const override { return visible; }
    vec2<double> origin() const override { return where; }
    void moveOrigin(vec2<double> p) override { where = p; }
    void redraw() override { ++redraws; }
    void hideSequenceControls() override { ++hiddenSequenceControls; }
    int infoTexts = 0;
    void updateInfoText() override { ++infoTexts; }
};

class UtilPanel : public testing::Test {
protected:
    FakeHost host;
    BioImage im{1};
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    // An open panel window gets its host and fields back afterwards.
    BioImageUtilDlg::Host* keptHost = panel.host();
    kdtest::KeptValue<std::function<double(int)>> keptFields{panel.fieldValue};
    double field = 0;

    void SetUp() override
    {
        kv::dispatch::setMainThread();
        kv::dispatch::drainMainQueue();
        panel.setHost(&host);
        panel.fieldValue = [this](int) { return field; };
    }
    void TearDown() override
    {
        panel.dropImage(&im);
        kv::dispatch::drainMainQueue();
        panel.setHost(keptHost);
    }
    void makeStack(int channels, int frames, int planes)
    {
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 8, 8, channels, frames, planes), 0);
        panel.setUtilPanelImage(&im, false);
        kv::dispatch::drainMainQueue();
        host.updates = host.hiddenSequenceControls = 0;
    }
};

TEST_F(UtilPanel, FollowsTheSubjectAndCoalescesRefreshRequests)
{
    makeStack(1, 3, 1);
    EXPECT_EQ(panel.subject(), &im);
    EXPECT_TRUE(host.visible);
    panel.requestRefresh();
    panel.requestRefresh();
    EXPECT_EQ(host.updates, 0);  // nothing before the main queue runs
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(host.updates, 1);
    EXPECT_EQ(host.hiddenSequenceControls, 1);  // the plain image's refresh hides them
    panel.setUtilPanelImage(&im, false);  // same subject, not forced: no refresh
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(host.updates, 1);
    panel.setUtilPanelImage(&im, true);
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(host.updates, 2);

    panel.dropImage(&im);  // the subject goes away: the panel hides
    kv::dispatch::drainMainQueue();
    EXPECT_EQ(panel.subject(), nullptr);
    EXPECT_FALSE(host.visible);
    EXPECT_FALSE(panel.doCommand(4));
}

// The side panel's browser keeps the image it showed once the panel is hidden
// and the subject changed; the image going away still clears it.
TEST_F(UtilPanel, AnImageGoingAwayLeavesTheDataBrowserEvenWhenNoLongerTheSubject)
{
    const kdtest::KeptValue keptSidePanel{panel.sidePanelShown};
    bool sidePanel = true;
    panel.sidePanelShown = [&] { return sidePanel; };
    panel.dataBrowser();  // the side panel's browser exists
    {
        BioImage shown(1);
        ASSERT_EQ(shown.setupFormat({1, 1}, 1, 8, 8, 1, 2, 1), 0);
        panel.setUtilPanelImage(&shown, false);
        EXPECT_EQ(panel.dataBrowser().image(), &shown);
        sidePanel = false;
        panel.setUtilPanelImage(nullptr, false);
        EXPECT_EQ(panel.dataBrowser().image(), &shown);
    }
    EXPECT_EQ(panel.dataBrowser().image(), nullptr);
    kv::dispatch::drainMainQueue();
}

TEST(UtilPanelLayout, BoxesStackInOrderAndSetThePanelHeight)
{
    // Slots of 60 points with 10 between: slot k from 10 + 70k to 70 + 70k.
    const std::array<vec2<double>, utilPanelBoxCount> pos{{{10, 70}, {80, 140}, {150, 210}, {220, 280}, {290, 350}}};
    const double h = 400;
    UtilPanelLayout none = layoutUtilPanelBoxes(pos, h, false, false, false, false, 0);
    EXPECT_FALSE(none.shown[boxSegment] || none.shown[boxFrame] || none.shown[boxZstack]);
    EXPECT_EQ(none.contentHeight, 149);  // framePos[z-stack].x - 1

    UtilPanelLayout fz = layoutUtilPanelBoxes(pos, h, false, true, true, false, 0);
    EXPECT_EQ(fz.originY[boxFrame], h - 70);   // first slot
    EXPECT_EQ(fz.originY[boxZstack], h - 140); // second slot
    EXPECT_EQ(fz.contentHeight, 149);

    UtilPanelLayout all = layoutUtilPanelBoxes(pos, h, true, true, true, false, 0);
    EXPECT_EQ(all.originY[boxZstack], h - 210);
    EXPECT_EQ(all.contentHeight, 211);  // framePos[z-stack].y + 1

    UtilPanelLayout flim = layoutUtilPanelBoxes(pos, h, false, true, false, true, 50.5);
    EXPECT_EQ(flim.originY[boxFlim], 199);  // slot 2: trunc(400 - 150 - 50.5)
    EXPECT_EQ(flim.contentHeight, 150 + 50.5 + 1);
    UtilPanelLayout flim3 = layoutUtilPanelBoxes(pos, h, true, true, true, true, 50);
    EXPECT_EQ(flim3.originY[boxFlim], 400 - 220 - 50);  // slot 3 once three boxes are placed
}

TEST(UtilPanelZPosition, PlanesFromTheTopWithTheirStepOrOneMicrometre)
{
    // 30 planes without a known step count 1 µm apart (not -1: "-2.00 / -29.00 µm").
    BioImage im(1);
    im.planeCount = 30;
    im.currentZ = 2;
    EXPECT_EQ(zPositionText(im), "2.00 / 29.00 \u00b5m");
    im.planeCount = 4;
    im.currentZ = 9;
    im.zStepUm = 0.5f;
    EXPECT_EQ(zPositionText(im), "1.50 / 1.50 \u00b5m");
}

TEST(UtilPanelComment, KeepsAtMost127BytesCutAtACharacterBoundary)
{
    const std::string ascii(200, 'a');
    EXPECT_EQ(clippedComment(ascii), std::string(127, 'a'));
    std::string accents;  // 2-byte characters: byte 127 would be the first half of one
    for (int i = 0; i < 100; ++i)
        accents += "\xC3\xA9";
    EXPECT_EQ(clippedComment(accents).size(), 126u);
    const std::string mixed = std::string(125, 'a') + "\xE2\x82\xAC" + "b";  // euro sign over the cut
    EXPECT_EQ(clippedComment(mixed), std::string(125, 'a'));
    EXPECT_EQ(clippedComment(""), "");
    EXPECT_EQ(clippedComment("short \xC3\xA9"), "short \xC3\xA9");
}

TEST(UtilPanelLocation, StoredRectangleGivesTheTopLeftOfItsArea)
{
    vec2<double> p;
    ASSERT_TRUE(storedWindowCorner("{{100, 200}, {300, 400}}", p));
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 600);
    ASSERT_TRUE(storedWindowCorner("{{100, 200}, {-30, -40}}", p));
    EXPECT_EQ(p.x, 70);
    EXPECT_EQ(p.y, 200);
    EXPECT_FALSE(storedWindowCorner("nonsense", p));
}

TEST_F(UtilPanel, AnotherCopyShowingItsPanelTakesThisPanelsPlace)
{
    host.visible = true;
    host.where = {40, 500};
    DistributedNotification agent(nullptr, "test.BioIamgeUtilDlg");
    messageT m;
    m.code = 30068;
    m.object = kv::Value::dictionary();
    m.object.set("message", std::string("windowShown"));
    m.object.set("from", std::string("other-copy"));
    m.objectRef = &agent;
    EXPECT_EQ(panel.message(&m), 0);
    EXPECT_FALSE(host.visible);

    messageT move;
    move.code = 30068;
    move.object = kv::Value::dictionary();
    move.object.set("message", std::string("moveWindowOrigin"));
    move.object.set("origin", std::string("{12, 34}"));
    EXPECT_EQ(panel.message(&move), 0);
    EXPECT_EQ(host.where.x, 12);
    EXPECT_EQ(host.where.y, 34);

    messageT other;
    other.code = 31043;
    EXPECT_EQ(panel.message(&other), 270);
}

TEST_F(UtilPanel, ChangedSubjectRebuildsItsInformationText)
{
    makeStack(1, 1, 1);
    BioImage another{1};
    messageT changed;
    changed.code = 31185;
    changed.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&another));
    panel.message(&changed);
    EXPECT_EQ(host.infoTexts, 0);
    changed.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&im));
    panel.message(&changed);
    EXPECT_EQ(host.infoTexts, 1);

    kv::Value extra = kv::Value::dictionary();
    kv::Value list = kv::Value::array();
    list.append(kv::Value(std::int64_t(1)));
    list.append(kv::Value(std::string()));
    list.append(kv::Value(std::string("x")));
    kv::Value inner = kv::Value::dictionary();
    inner.set("k", kv::Value(2.5));
    extra.set("b", list);
    extra.set("a", inner);
    EXPECT_EQ(describeObject(extra, ", ", "[%@:%@]", "%@"), "[a:[k:2.5]], [b:1, x]");
    EXPECT_EQ(describeObject(kv::Value(), ", ", "[%@:%@]", "%@"), "");
}

TEST_F(UtilPanel, FrameAndPlaneButtonsWrapAndClamp)
{
    makeStack(1, 3, 4);
    struct Step {
        long tag;
        std::int64_t frameBefore, frameAfter;
    } steps[] = {{4, 1, 2}, {4, 2, 0}, {10, 0, 2}, {10, 1, 0}};
    for (const Step& s : steps) {
        im.setCurrentFrame(s.frameBefore, false);
        EXPECT_TRUE(panel.doCommand(s.tag));
        EXPECT_EQ(im.currentFrame, s.frameAfter) << s.tag << " from " << s.frameBefore;
    }
    field = 2;  // the frame number field shows frame + 1
    EXPECT_TRUE(panel.doCommand(1));
    EXPECT_EQ(im.currentFrame, 1);

    im.currentZ = 9;  // above the last plane: the previous-plane button steps down from the last
    EXPECT_TRUE(panel.doCommand(43));
    EXPECT_EQ(im.currentZ, 2);
    im.currentZ = 3;
    EXPECT_TRUE(panel.doCommand(44));  // already at the last plane
    EXPECT_EQ(im.currentZ, 3);
    EXPECT_FALSE(panel.doCommand(203));  // the forward button is not the image's
}

TEST_F(UtilPanel, MergeModeChannelSwitchesShowHideAndPickTheCurrentChannel)
{
    makeStack(3, 1, 1);
    ASSERT_EQ(im.setDisplayMode(5, false), 0);
    std::memset(im.channelSwitches, 0, sizeof im.channelSwitches);
    im.selectDisplayChannel(0);
    EXPECT_TRUE(panel.doCommand(1032));  // channel 1 hidden: shown and made current
    EXPECT_EQ(im.channelSwitches[1], 1);
    EXPECT_EQ(im.selectedDisplayChannel, 1);
    EXPECT_TRUE(panel.doCommand(1032));  // shown and current: hidden, no other shown, stays current
    EXPECT_EQ(im.channelSwitches[1], 0);
    EXPECT_EQ(im.selectedDisplayChannel, 1);
    im.channelSwitches[0] = im.channelSwitches[2] = 1;
    im.channelSwitches[1] = 1;
    EXPECT_TRUE(panel.doCommand(1032));  // hidden: the next shown channel after it becomes current
    EXPECT_EQ(im.selectedDisplayChannel, 2);
    EXPECT_TRUE(panel.doCommand(1033));  // hidden: the search wraps to channel 0
    EXPECT_EQ(im.selectedDisplayChannel, 0);
}

TEST_F(UtilPanel, RangeBoxActsOnTheSubjectsRecord)
{
    BioImageUtilDialogLutBoxView box;
    EXPECT_EQ(box.lutRange().y, 0);  // no subject: zero ranges, no table, no drag
    EXPECT_FALSE(box.mouseDown({5, 10}, 1));
    makeStack(1, 1, 1);
    im.displayRange->rangeMin = 0;
    im.displayRange->rangeMax = 256;
    ASSERT_EQ(im.setDisplayRange(100, 200), 0);
    ASSERT_TRUE(box.mouseDown({5, box.lutBeltMax()}, 1));
    box.mouseDragged({5, 266 - 50});  // the maximum dragged below the minimum
    EXPECT_EQ(im.displayRange->dispMin, 50);
    EXPECT_EQ(im.displayRange->dispMax, 100);
    EXPECT_TRUE(im.displayRange->inverted);
    EXPECT_TRUE(box.isMin);
    int opened = 0;
    const kdtest::KeptValue keptOpener{BioImageUtilDialogLutBoxView::openHistogram()};
    BioImageUtilDialogLutBoxView::openHistogram() = [&](BioImage&) { ++opened; };
    EXPECT_FALSE(box.mouseDown({5, 140}, 2));
    EXPECT_EQ(opened, 1);
    BioImageUtilDialogLutBoxView::openHistogram() = nullptr;
    EXPECT_EQ(dispRangeTitle(50, 0, false), "50/0");
    EXPECT_EQ(dispRangeTitle(0.5, -1, true), "0.50/-1.00");
}

} // namespace
