#include <gtest/gtest.h>
#include <QLabel>
#include <QWidget>


#include <memory>
#include <vector>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/wincNS.h"
#include "image/document/BioImage.h"
#include "image/document/DialogBioImageLink.h"
#include "image/document/ImageLink.h"

#include "DialogTesting.h"
#include "foundation/tests/PrefTestSupport.h"
#include "image/tests/KeptState.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/recordingUrlOpener.h"

namespace {

// A time-based window that, like a real one, syncs its own links when moved.
struct FakeWindow : TimeBasedWindow {
    double t = 0, u = 0;
    std::vector<std::pair<double, double>> seeks;
    ImageLink link;
    FakeWindow() { link.ownerController = this; }
    double curRelSec() override { return t; }
    double topUnixSec() override { return u; }
    int seekToSec(double sec, double fromUnixSec) override
    {
        seeks.push_back({sec, fromUnixSec});
        t = sec;
        syncLinkedSequences(link);
        return 0;
    }
    ImageLink* seqLink() override { return &link; }
};

struct Windows {
    std::vector<TimeBasedWindow*> list;
    decltype(timeBasedWindows) kept = timeBasedWindows;
    explicit Windows(std::vector<TimeBasedWindow*> l) : list(std::move(l))
    {
        timeBasedWindows = [this] { return list; };
    }
    ~Windows() { timeBasedWindows = kept; }
};

TEST(ImageLinks, LinksThatWouldMakeACycleAreRefused)
{
    FakeWindow a, b, c;
    EXPECT_EQ(linkImages(a.link, &a.link), 256);  // no link to itself
    ASSERT_EQ(linkImages(a.link, &b.link), 0);
    EXPECT_EQ(b.link.source, &a.link);
    EXPECT_EQ(linkImages(b.link, &a.link), 256);  // A follows B: B cannot follow A
    EXPECT_EQ(b.link.target, nullptr);
    ASSERT_EQ(linkImages(b.link, &c.link), 0);
    EXPECT_EQ(linkImages(c.link, &a.link), 256);  // through the chain A -> B -> C
    EXPECT_EQ(linkImages(c.link, &a.link), 256);
    EXPECT_EQ(linkImages(a.link, &b.link), 0);    // the same target again changes nothing

    // A second follower of C is allowed; C remembers the first only.
    FakeWindow d;
    ASSERT_EQ(linkImages(d.link, &c.link), 0);
    EXPECT_EQ(c.link.source, &b.link);
    // Relinking A from B to C unlinks B's side first.
    ASSERT_EQ(linkImages(a.link, &d.link), 0);
    EXPECT_EQ(b.link.source, nullptr);
    EXPECT_EQ(unlinkImages(a.link, &b.link), 256);  // not A's target
    EXPECT_EQ(unlinkImages(a.link, &d.link), 0);
    EXPECT_EQ(a.link.target, nullptr);
    EXPECT_EQ(d.link.source, nullptr);

    // Two images' overlays: the drawing's image follows the record's owner.
    BioImage x(1), y(1);
    ASSERT_EQ(x.linkOverlay(&y), 0);
    EXPECT_EQ(x.overlayLink.linked, &y);
    EXPECT_EQ(y.linkOverlay(&x), 256);
    EXPECT_EQ(y.overlayLink.linked, nullptr);
    ASSERT_EQ(x.linkOverlay(nullptr), 0);
    EXPECT_EQ(x.overlayLink.linked, nullptr);
}

TEST(ImageLinks, AnOverlayImageGoingAwayLeavesNoImagePointingAtIt)
{
    BioImage x(1), y(1), w(1);
    FakeWindow ofY;
    ofY.link.owner = &y;  // y's window: the second follower is found through it
    Windows all({&ofY});
    {
        auto z = std::make_unique<BioImage>(1);
        ASSERT_EQ(x.linkOverlay(z.get()), 0);
        ASSERT_EQ(y.linkOverlay(z.get()), 0);
        ASSERT_EQ(z->linkOverlay(&w), 0);
        EXPECT_EQ(w.overlayLink.followers, 1);
    }
    for (BioImage* im : {&x, &y}) {
        EXPECT_EQ(im->overlayLink.target, nullptr);
        EXPECT_EQ(im->overlayLink.linked, nullptr);
    }
    EXPECT_EQ(w.overlayLink.followers, 0);
    EXPECT_EQ(w.overlayLink.source, nullptr);
    EXPECT_EQ(x.linkOverlay(&w), 0);  // the survivors link again as usual
}

TEST(ImageLinks, AutoLinkMovesEveryOtherTimeWindowWithoutEcho)
{
    OwnPrefs prefs;
    FakeWindow a, b, c;
    a.t = 12.5;
    a.u = 1.7e9;
    Windows all({&a, &b, &c});
    ASSERT_EQ(syncLinkedSequences(a.link), 0);
    ASSERT_EQ(b.seeks.size(), 1u);  // each moved once, no echo from their own syncing
    EXPECT_EQ(b.seeks[0], std::make_pair(12.5, 1.7e9));
    EXPECT_EQ(c.seeks.size(), 1u);
    EXPECT_TRUE(a.seeks.empty());
}

TEST(ImageLinks, AnExplicitLinkMovesItsTargetByTheTargetsOwnSettings)
{
    OwnPrefs prefs;
    Pref(kv::Value("autoSeqLink")).setValue(kv::Value(false));
    FakeWindow a, b, c;
    Windows all({&a, &b, &c});
    a.t = 3;
    a.u = 1000;
    EXPECT_EQ(syncLinkedSequences(a.link), 256);  // no target
    ASSERT_EQ(linkImages(a.link, &b.link), 0);
    b.link.timeOffset = 2;
    b.link.absoluteTime = 1;
    ASSERT_EQ(syncLinkedSequences(a.link), 0);
    ASSERT_EQ(b.seeks.size(), 1u);
    EXPECT_EQ(b.seeks[0], std::make_pair(5.0, 1000.0));
    EXPECT_TRUE(c.seeks.empty());
    // Relative time; the moved window moves its own target in turn.
    b.link.absoluteTime = 0;
    ASSERT_EQ(linkImages(b.link, &c.link), 0);
    ASSERT_EQ(syncLinkedSequences(a.link), 0);
    EXPECT_EQ(b.seeks.back(), std::make_pair(5.0, -1.0));
    ASSERT_EQ(c.seeks.size(), 1u);
    EXPECT_EQ(c.seeks[0].first, 5.0);
    EXPECT_TRUE(a.seeks.empty());
}

TEST(ImageLinks, DialogCancelPutsBackTheDraggedOverlayAndScaleXFollowsWithXEqY)
{
    keptstate::KeptUserInterface keptUi;
    dialogtesting::installDialogHosts();
    OwnPrefs prefs;
    BioImage im(1), other(1);
    ASSERT_EQ(im.linkOverlay(&other), 0);
    im.overlayLink.offset[0] = 3;
    im.overlayLink.offset[1] = 4;
    im.zoomPercent = 200;
    DialogBioImageLink d(im);
    ASSERT_EQ(d.load(), 0);

    d.beginDrag({10, 10});
    d.dragTo({30, 50});
    EXPECT_EQ(im.overlayLink.offset[0], 13);
    EXPECT_EQ(im.overlayLink.offset[1], 24);
    EXPECT_EQ(d.window.itemDoubleValue(16), 13);  // shown while dragging
    d.endDrag();

    d.window.setItemString(18, "2.5");
    EXPECT_EQ(d.control(18), 0);
    EXPECT_EQ(im.overlayLink.scale[0], 2.5);
    EXPECT_EQ(im.overlayLink.scale[1], 2.5);  // x = y is on by default
    d.window.setItemString(19, "4");
    d.control(19);
    EXPECT_EQ(im.overlayLink.scale[0], 2.5);
    EXPECT_EQ(im.overlayLink.scale[1], 4);
    d.control(6);  // unlinks the overlay
    EXPECT_EQ(im.overlayLink.linked, nullptr);
    EXPECT_EQ(d.control(2), 2);

    d.cancel();
    EXPECT_EQ(im.overlayLink.offset[0], 3);
    EXPECT_EQ(im.overlayLink.offset[1], 4);
    EXPECT_EQ(im.overlayLink.scale[0], 1);
    EXPECT_EQ(im.overlayLink.scale[1], 1);
    EXPECT_EQ(im.overlayLink.linked, &other);  // relinked as before
}

// The time offset field shows only with a sequence link, and its caption with it.
TEST(ImageLinks, TheTimeOffsetCaptionShowsWithItsField)
{
    keptstate::KeptUserInterface keptUi;
    dialogtesting::installDialogHosts();
    OwnPrefs prefs;
    BioImage im(1);
    FakeWindow followed;
    DialogBioImageLink d(im);
    ASSERT_EQ(d.load(), 0);
    auto* controller = dynamic_cast<wincNS*>(d.window.nsWindowController);
    ASSERT_NE(controller, nullptr);
    QWidget* field = nullptr;
    for (QWidget* w : controller->widget()->findChildren<QWidget*>())
        if (w->property("tag").toLongLong() == 32)
            field = w;
    auto* caption = controller->widget()->findChild<QLabel*>("timeOffsetLabel");
    ASSERT_TRUE(field && caption);
    EXPECT_TRUE(field->isHidden());
    EXPECT_TRUE(caption->isHidden());
    ASSERT_EQ(linkImages(im.overlayLink2, &followed.link), 0);
    d.refresh();
    EXPECT_FALSE(field->isHidden());
    EXPECT_FALSE(caption->isHidden());
    d.cancel();
}

// The dialog's "?" opens the manual's section on overlays and links.
TEST(ImageLinks, TheDialogsQuestionMarkOpensItsManualSection)
{
    keptstate::KeptUserInterface keptUi;
    dialogtesting::installDialogHosts();
    OwnPrefs prefs;
    kdtest::RecordingUrlOpener browser;
    kdtest::UseAsCurrent<kv::UrlOpener> useBrowser(browser);
    BioImage im(1);
    DialogBioImageLink d(im);
    ASSERT_EQ(d.load(), 0);
    auto* controller = dynamic_cast<wincNS*>(d.window.nsWindowController);
    ASSERT_NE(controller, nullptr);
    QAbstractButton* help = kv::qt::testing::helpButton(controller->widget());
    ASSERT_NE(help, nullptr);
    help->click();
    ASSERT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(browser.urls[0], helpPageUrl("imaging.html#imageOverlayAndLinking"));
    d.cancel();
}

} // namespace
