// A real sequence sent to Igor Pro with the A/D sweep recorded alongside it:
// the sweep's window moves to the linked record, its channels go as waves and
// graphs of their own and as traces under the ratio graph.
#include <gtest/gtest.h>

#include <cstring>

#include "ad/AdDialogOffline.h"
#include "app/PacketLocation.h"
#include "app/tests/openedWindows.h"
#include "bridges/igor.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/host.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlots.h"
#include "seqplot/SeqPlotsToIgor.h"

// Opens an image stack and a recording file through the Qt test host, writes known values into two
// of the stack's plots, and exports the plots twice into a recording channel, with and without the
// linked sweep. The export reads global settings, so these are set before the runs and put back
// before the first check on the results; a failed check therefore cannot leave them changed. The
// checks then look up command texts in the two saved lists, where position stands for sending
// order.
TEST(SequenceToIgor, TheLinkedSweepGoesAlongWithItsChannelsUnderTheRatioGraph)
{
    KD_REQUIRE_TESTDATA(data);
    kv::qt::testing::host();
    kv::qt::testing::NewWindowsClosed closeWhenDone;
    OwnPrefs prefs;
    kv::qt::installDialogHost();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    installSeqPlots();
    installMediaFormatReaders();

    // Taken before anything is opened, because newImage tells the new window from those already
    // present by this set.
    const std::set<windowT*> before = windowsNow();
    PacketLocation l(data + "/imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif");
    ASSERT_EQ(openFileDispatcher(l), 0);
    SeqImage* stack = nullptr;
    // A zero status from the dispatcher does not yet mean that the window exists, so events are
    // pumped for up to 10 seconds. The condition also stores the pointer used below.
    ASSERT_TRUE(kv::qt::testing::pumpUntil(
        [&] { return (stack = dynamic_cast<SeqImage*>(newImage(before))) != nullptr; }, 10000));
    ASSERT_GT(stack->frameCount(), 1);
    int st = 0;
    AdDialogOffline* record = AdDialogOffline::openItem(KD_SOURCE_DIR "/ad/tests/data/recording.dta", -1, st);
    ASSERT_NE(record, nullptr) << st;
    kv::qt::testing::pumpEvents(50);
    ASSERT_EQ(record->dataId(), "REC0000001");
    // Copies exactly the ten characters, without a terminator. The open record stands at
    // REC0000001, so the later check for REC0000002 can only hold if the export moved it.
    std::memcpy(stack->linkedAdId_, "REC0000002", 10);

    // One ROI with ready raw and ratio values.
    stack->rois().plist.appendCopy(new Roi(rectT<double>(2, 2, 4, 4)));
    for (SeqPlot* p : {stack->raw1Plot.get(), stack->ratioPlot.get()}) {
        auto* plot = dynamic_cast<SeqPlotCurFrame*>(p);
        ASSERT_NE(plot, nullptr);
        ASSERT_EQ(plot->allocateValues(true), 0);
        // Frame 0 holds 1, frame 1 holds 2 and so on, so the values rise from frame to frame.
        for (std::int64_t f = 0; f < stack->frameCount(); ++f)
            plot->setStoredValue(0, f, 0, float(f + 1));
        plot->valuesReady = true;
        plot->setDisplayedYRange(0, 10);
    }
    stack->timeCoursesPending = 0;

    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    Pref(kv::Value(std::string("DialogSeqPlotToIgor_createFolder"))).setValue(kv::Value(false));
    SeqPlotIgorOptions& o = SeqPlotIgorOptions::current;
    // A full copy, since the next line resets every option to its default.
    const SeqPlotIgorOptions kept = o;
    o = SeqPlotIgorOptions();
    o.seqImage = o.note = o.fullImage = false;
    o.adExportValue = 1;
    const std::uint8_t shown = sequenceSettings.showLinkedAdSweep;
    auto run = [&](bool show) {
        sequenceSettings.showLinkedAdSweep = show;
        // Both lists are emptied first, so that what is read after a run belongs to that run
        // alone.
        igorPro.traffic.clear();
        igorPro.waves.clear();
        return exportPlotsToIgor(*stack);
    };
    const int linked = run(true);
    // Copied at once, because the second run clears the channel's list.
    const std::vector<std::string> sent = igorPro.traffic;
    const int alone = run(false);
    const std::vector<std::string> sentAlone = igorPro.traffic;
    sequenceSettings.showLinkedAdSweep = shown;
    o = kept;
    igor::setChannel(nullptr);
    std::memset(stack->linkedAdId_, 0, sizeof stack->linkedAdId_);

    ASSERT_EQ(linked, 0) << lastErrorMessage();
    EXPECT_EQ(record->dataId(), "REC0000002") << "the window shows the linked record";
    const std::string id = stack->dataId().substr(0, 10);
    const std::string ad0 = igor::legalName(id + "_ad0");
    // Gives the index of the first command containing the text, or -1 if there is none. The signed
    // result lets one search serve for presence, absence and order.
    auto find = [](const std::vector<std::string>& all, const std::string& part) {
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].find(part) != std::string::npos)
                return std::ptrdiff_t(i);
        return std::ptrdiff_t(-1);
    };
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(find(sent, "LoadWave " + igor::legalName(id + "_ad" + std::to_string(c))), 0) << c;
    const std::ptrdiff_t graph = find(sent, "Display " + ad0 + " as \"plot" + ad0 + "_0\";DoWindow/C plot" + ad0 +
                                               "_0;ModifyGraph rgb=(65535,2560,2560),lsize=0.1;SetAxis left ");
    // The ratio axis keeps 0.26 to 1 of the height and the A/D axis checked below takes 0 to 0.24,
    // which leaves a gap of 0.02 between them.
    const std::ptrdiff_t traces =
        find(sent, "ModifyGraph axisEnab(left)={0.26,1};AppendToGraph /L=ad0 /C=(65535,2560,2560) " + ad0 + ";");
    EXPECT_GE(graph, 0);
    EXPECT_GT(traces, graph) << "the ratio graph takes the waves sent before it";
    EXPECT_GE(find(sent, "ModifyGraph freePos(ad2)=40,axisEnab(ad2)={0, 0.24},lsize(" +
                             igor::legalName(id + "_ad2") + ")=0.1"),
              0);
    EXPECT_LT(find(sent, "Label left \"F\""), traces) << "the raw graph has no A/D traces";

    // Without the linked sweep shown, nothing of it goes.
    ASSERT_EQ(alone, 0);
    EXPECT_LT(find(sentAlone, "_ad0"), 0);
    // The ratio graph must still be there, otherwise an export that sent nothing would also pass
    // the check above.
    EXPECT_GE(find(sentAlone, "Label left \"ratio"), 0);
}
