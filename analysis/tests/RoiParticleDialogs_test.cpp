// The dialogs of the ROI placement by watershed and of the AFM analysis on the offscreen host.
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

#include "analysis/AfmAnalysis.h"
#include "analysis/AutoRoiWatershed.h"
#include "analysis/RoiAnalysisDialogsController.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "image/tools/ResultImage.h"

namespace {

// The code serves both as the message's code and as the index of the entry in the command table,
// so it must be a valid index there. The entry's own result is handed back for the caller to
// check.
int runCommand(SeqImage& seq, std::int64_t code)
{
    messageT m;
    m.code = code;
    return imageCommandTable()[code].perform(seq, m);
}

// A one-channel 40 x 30 u16 frame with blobs of 90 at (10, 20) and 70 at (30, 5).
void blobs(SeqImage& seq)
{
    // A fatal assertion leaves just this helper, not the test that called it, so a failed setup is
    // reported and the test runs on.
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 40, 30, 1, 1, 1), 0);
    auto* p = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, 0));
    // The values drop by 5 per step of |dx| + |dy|, so a blob has 13 pixels: 90, 85 and 80 in the
    // first, 70, 65 and 60 in the second. A threshold of 50 takes in both blobs, one of 80 just
    // the first.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            p[y * 40 + x] = std::abs(x - 10) + std::abs(y - 20) <= 2 ? 90 - 5 * (std::abs(x - 10) + std::abs(y - 20))
                            : std::abs(x - 30) + std::abs(y - 5) <= 2 ? 70 - 5 * (std::abs(x - 30) + std::abs(y - 5))
                                                                      : 0;
}

} // namespace

TEST(RoiParticleDialogs, PlacementPreviewsCancelRestoresOkKeeps)
{
    dialogtesting::installDialogHosts();
    installRoiAnalysisDialogs();
    SeqImage seq;
    blobs(seq);
    seq.rois().plist.appendCopy(new Roi(rectT<double>(1, 2, 3, 4)));
    const char* d = "DialogAutoPlaceRoiWatershed";
    // Starts as true, so the check for false below also proves that the first step ran.
    bool channelShown = true;
    std::string count;
    // The steps are queued before the command runs, because the command returns only with the
    // dialog's outcome. They write to locals captured by reference, which are read right after it.
    dialogtesting::soonSteps(d, {[&] {
                                     channelShown = dialogtesting::child<QComboBox>(d, "channel")->isVisible();
                                     dialogtesting::typeInto(d, "roiWidth", "5");
                                 },
                                 [&] { dialogtesting::typeInto(d, "threshold", "50"); },
                                 [&] { dialogtesting::typeInto(d, "minSize", "1"); },
                                 [&] {
                                     count = dialogtesting::child<QLabel>(d, "result")->text().toStdString();
                                     dialogtesting::click(d, "cancel");
                                 }});
    ASSERT_EQ(runCommand(seq, 31176), 0);
    EXPECT_FALSE(channelShown);  // one channel: no channel choice
    EXPECT_EQ(count, "2");
    ASSERT_EQ(seq.rois().count(), 1);  // Cancel: the ROI the sequence had
    EXPECT_EQ(seq.rois().at(0)->elements.at(0)->rect.o.x, 1);

    // The second blob peaks at 70 and drops out at 80, which leaves a single placement.
    dialogtesting::soonSteps(d, {[&] { dialogtesting::typeInto(d, "threshold", "80"); },
                                 [&] { dialogtesting::typeInto(d, "minSize", "1"); },
                                 [&] { dialogtesting::click(d, "ok"); }});
    ASSERT_EQ(runCommand(seq, 31176), 0);
    ASSERT_EQ(seq.rois().count(), 1);  // only the blob above 80
    const rectT<double> r = seq.rois().at(0)->elements.at(0)->rect;
    // The placed ROI is centred on the peak at (10, 20), so its origin lies half the placement
    // size before it.
    EXPECT_EQ(r.o.x, 10 - clickPlacementRoiSize.x / 2);
    EXPECT_EQ(r.o.y, 20 - clickPlacementRoiSize.y / 2);
}

TEST(RoiParticleDialogs, AfmDialogFitsAndCancels)
{
    dialogtesting::installDialogHosts();
    installRoiAnalysisDialogs();
    SeqImage seq;
    blobs(seq);
    const char* d = "DialogAFManalysis";
    dialogtesting::soonSteps(d, {[&] { dialogtesting::click(d, "cancel"); }});
    // A cancelled analysis returns 257, whereas the placement command above returns 0 on Cancel.
    EXPECT_EQ(runCommand(seq, 31135), 257);
    // The counter and the image list outlive a test, so the checks compare against their state
    // just before this run.
    const std::int32_t before = afmAnalysisCount;
    const std::size_t images = adoptedResultImages().size();
    dialogtesting::soonSteps(d, {[&] { dialogtesting::typeInto(d, "threshold", "5"); },
                                 [&] { dialogtesting::click(d, "initialFit"); },
                                 [&] { dialogtesting::click(d, "ok"); }});
    EXPECT_EQ(runCommand(seq, 31135), 0);
    EXPECT_EQ(afmAnalysisCount, before + 1);
    ASSERT_EQ(adoptedResultImages().size(), images + 1);  // the flattened image, made once
    EXPECT_EQ(adoptedResultImages().back()->pixelType_(), 6);
    EXPECT_EQ(adoptedResultImages().back()->activeLutIndex, 8001);
    // Emptied so that the image made here does not stay in the shared list.
    adoptedResultImages().clear();
}
