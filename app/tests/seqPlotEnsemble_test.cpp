// "Create event detect Ensemble" of a sequence plot: a file of three trials,
// two of them with the plot's event detection stored, opens an ensemble of
// those two records when the user takes every segment, or of the shown trial
// only; the shown trial's experiment has a cell per ROI with the plot's events.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QMimeData>
#include <QTreeView>

#include "app/seqPlotEnsemble.h"
#include "events/ensemble/EventEnsembleController.h"
#include "events/tests/EnsembleFixture.h"
#include "foundation/messageT.h"
#include "image/document/ImageOptions.h"
#include "image/sequence/SeqImage.h"
#include "platform/alertHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlotWithCorrelation.h"
#include "seqplot/SeqPlots.h"

namespace {

// Eleven frames a second apart of 8 x 8 pixels and one ROI; the pixels hold
// 100 (r + 1) and 108 (r + 1) in frames 4 to 6. A trial with detection has
// the raw plot's detector find that step.
void setUpTrial(SeqImage& s, int r, bool detect)
{
    ASSERT_EQ(s.setupFormat({1, 1}, 2, 8, 8, 1, 11, 1), 0);
    ASSERT_EQ(s.allocateData(), 0);
    s.setLoaded(true);
    s.fixedInterval = 1000;
    for (int f = 0; f < 11; ++f) {
        auto* p = static_cast<std::uint16_t*>(s.frameData(f, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        std::fill(p, p + 64, std::uint16_t(100 * (r + 1) + (f >= 4 && f <= 6 ? 8 * (r + 1) : 0)));
    }
    s.rois().plist.appendCopy(new Roi(rectT<double>(1, 2, 4, 3)));
    s.dataIdString(("TRIAL_000" + std::to_string(r + 1)).c_str(), false);
    auto* plot = dynamic_cast<SeqPlotBase*>(s.raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(plot->allocateValues(true), 0);
    for (int f = 0; f < 11; ++f)
        plot->setStoredValue(0, f, 0, f >= 4 && f <= 6 ? 8.0f * float(r + 1) : 0.0f);
    plot->releaseFilteredValues();
    if (detect) {
        plot->addEventDetection()->sets[0].threshold = 4;
        plot->eventsStale = true;
        plot->redetectEvents();
        ASSERT_EQ(plot->eventDetectors.size(), 1u);
        ASSERT_EQ(plot->eventDetectors[0]->sets[0].events.size(), 1u);
    }
}

std::vector<std::string> expNames(const EventEnsembleController& c)
{
    return ensembletesting::expNames(*c.ensemble());
}

}  // namespace

TEST(SeqPlotEnsemble, TheEnsembleCommandTakesTheRecordsWithDetectionsOrTheShownTrial)
{
    kv::qt::testing::host();
    installSeqPlots();
    installSeqPlotWindows();
    installSequenceEnsembles();
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    kdtest::TempFolder dir;
    const std::string path = dir.path("trials.dts");
    for (int r = 0; r < 3; ++r) {
        SeqImage s;
        setUpTrial(s, r, r != 1);
        s.setFilePath(path);
        ASSERT_EQ(s.appendToDataFile(), 0);
    }
    SeqImage shown;
    setUpTrial(shown, 0, true);
    shown.setFilePath(path);
    shown.fpos = 0;
    shown.timeCoursesPending = 0;
    auto* plot = dynamic_cast<SeqPlotBase*>(shown.raw1Plot.get());
    ASSERT_NE(plot, nullptr);
    ASSERT_EQ(plot->openWindow(true), 0);

    // The file is read, never written.
    const std::vector<std::uint8_t> before = kdtest::readFileBytes(path);
    const EnsembleSequenceRecords records = ensembleRecordsOf(shown);
    EXPECT_EQ(records.recordsWithDetections, 2);
    EXPECT_EQ(kdtest::readFileBytes(path), before);

    for (long answer : {kv::kAlertFirstButtonReturn, kv::kAlertSecondButtonReturn}) {
        SCOPED_TRACE(answer);
        kv::HeadlessAlertHost::shared().clear();
        kv::HeadlessAlertHost::shared().pushResponse(answer);
        messageT m{31077};
        EXPECT_EQ(plot->message(&m), 0);
        ASSERT_EQ(EventEnsembleController::all().size(), 1u);
        EventEnsembleController* c = EventEnsembleController::all().back();
        ASSERT_EQ(kv::HeadlessAlertHost::shared().records().size(), 1u);
        EXPECT_EQ(kv::HeadlessAlertHost::shared().records()[0].request.message, "Events from all segments in the file?");
        if (answer == kv::kAlertFirstButtonReturn) {
            EXPECT_EQ(expNames(*c), (std::vector<std::string>{"TRIAL_0001", "TRIAL_0003"}));
        } else {
            ASSERT_EQ(expNames(*c), std::vector<std::string>{"TRIAL_0001"});
            const EventEnsembleExp& x = *c->ensemble()->exps[0];
            ASSERT_EQ(x.cells.size(), 1u);
            EXPECT_EQ(x.totalDurationSec, 10);
            const EventEnsembleChan* ch = x.cells[0]->channel(plot->name);
            ASSERT_NE(ch, nullptr);
            ASSERT_FALSE(ch->detectSets.empty());
            EXPECT_EQ(ch->detectSets[0]->events.size(), 1u);
            const rectT<double> roi = x.cells[0]->roiPix();
            EXPECT_EQ((std::vector<double>{roi.o.x, roi.o.y, roi.s.x, roi.s.y}), (std::vector<double>{1, 2, 4, 3}));
        }
        // The records' experiments hold the events their files stored.
        for (const auto& x : c->ensemble()->exps) {
            const EventEnsembleChan* ch = x->cells.empty() ? nullptr : x->cells[0]->channel(plot->name);
            ASSERT_NE(ch, nullptr) << x->name;
            ASSERT_FALSE(ch->detectSets.empty()) << x->name;
            EXPECT_EQ(ch->detectSets[0]->events.size(), 1u) << x->name;
        }
        delete c;
    }
    EXPECT_EQ(kdtest::readFileBytes(path), before);

    // The plot dragged onto a window adds its sequence.
    auto* c = new EventEnsembleController();
    SeqPlotBaseNS* ns = dynamic_cast<SeqPlotBaseNS*>(plot->controller());
    ASSERT_NE(ns, nullptr);
    const kv::host::PasteboardWriters items = ns->graphViewExtraPasteboardItems(nullptr);
    ASSERT_EQ(items.size(), 1u);
    QMimeData mime;
    for (const auto& [type, bytes] : items[0].data)
        mime.setData(QString::fromStdString(type), QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().pushResponse(kv::kAlertSecondButtonReturn);
    QAbstractItemModel* model = c->outlineView()->model();
    EXPECT_TRUE(model->canDropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_TRUE(model->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(expNames(*c), std::vector<std::string>{"TRIAL_0001"});
    delete c;
    plot->close();
}

// A sparse sequence has no ROIs: its experiment takes a cell per spike of each
// of the sparse plot's two spike lists, placed at the spike's point.
// Frames without times of their own: the experiment lasts the lines of every
// data frame of the cycle at the line time (1 ms here), the dark and extra
// frames and a single wavelength's F2 frames left out.
TEST(SeqPlotEnsemble, ASequenceWithoutFrameTimesLastsItsDataFramesLines)
{
    installSeqPlots();
    struct Case {
        std::int32_t flags, wavelengths, firstF2, lastF2;
        double seconds;
    } cases[] = {
        {0, 1, 0, 0, 0.088},                                              // 8 lines x 11 frames
        {Fura2Exp::expDark | Fura2Exp::expExtra3, 1, 0, 0, 0.072},        // 2 auxiliary frames
        {Fura2Exp::expLastRoiBackground, 1, 0, 0, 0.088},                 // not a frame
        {0, 1, 1, 1, 0.072},                                              // both F2 frames
        {Fura2Exp::expExtra1, 2, 1, 1, 0.080},                            // F2 frames only count alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        SeqImage seq;
        setUpTrial(seq, 0, false);
        seq.fixedInterval = 0;
        ASSERT_EQ(seq.timeOfFrame(10), 0);
        seq.expFlags = c.flags;
        seq.wavelengthCount = c.wavelengths;
        seq.firstF2 = c.firstF2;
        seq.lastF2 = c.lastF2;
        const std::unique_ptr<EventEnsembleExp> x = ensembleRecordsOf(seq).current();
        ASSERT_TRUE(x);
        EXPECT_NEAR(x->totalDurationSec, c.seconds, 1e-12);
    }
}

// A cell's ROI in micrometres takes the sequence's pixel width across and
// the width times the pixel aspect ratio down.
TEST(SeqPlotEnsemble, ACellsRoiInMicrometresFollowsThePixelAspectRatio)
{
    installSeqPlots();
    SeqImage seq;
    setUpTrial(seq, 0, false);
    seq.scaleBar.pixelSizeUm = 0.5f;
    seq.pixelAspectRatio = 3;
    const std::unique_ptr<EventEnsembleExp> x = ensembleRecordsOf(seq).current();
    ASSERT_TRUE(x);
    ASSERT_EQ(x->cells.size(), 1u);
    const rectT<double> um = x->cells[0]->roiUm();
    EXPECT_EQ((std::vector<double>{um.o.x, um.o.y, um.s.x, um.s.y}), (std::vector<double>{0.5, 3, 2, 4.5}));
}

TEST(SeqPlotEnsemble, ASparseSequencesSpikesAreItsCells)
{
    installSeqPlots();
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 2, 3, 1, 2, 30, 1), 0);
    seq.fixedPixelCount = 3;
    ASSERT_EQ(seq.allocateData(), 0);
    seq.setLoaded(true);
    seq.fixedInterval = 10;
    for (int k = 0; k < 3; ++k)
        seq.pointList.appendCopy(vec3<unsigned short>{std::uint16_t(12 + k), 40, 0});
    for (int f = 0; f < 30; ++f)
        for (int c = 0; c < 2; ++c) {
            auto* p = static_cast<std::uint16_t*>(seq.frameData(f, c, 0, 0));
            ASSERT_NE(p, nullptr);
            for (int k = 0; k < 3; ++k)
                p[k] = std::uint16_t(100 + (f % 10 == 5 ? 400 : 0) * (k + c));
        }
    auto* plot = dynamic_cast<SeqPlotWithCorrelation*>(seq.sparsePlot.get());
    ASSERT_NE(plot, nullptr);
    plot->detectSpikesAllRois(EventDetect::defaultParams());
    ASSERT_EQ(plot->spikeLists[1].size(), 3u);
    EXPECT_TRUE(sequenceHoldsDetections(seq));
    const std::unique_ptr<EventEnsembleExp> x = ensembleRecordsOf(seq).current();
    ASSERT_TRUE(x);
    ASSERT_EQ(x->cells.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const EventEnsembleChan* ch = x->cells[k]->channel(plot->name);
        ASSERT_NE(ch, nullptr);
        const rectT<double> r = x->cells[k]->roiPix();
        EXPECT_EQ((std::vector<double>{r.o.x, r.o.y, r.s.x, r.s.y}), (std::vector<double>{12.0 + double(k % 3), 40, 0, 0}));
    }
}
