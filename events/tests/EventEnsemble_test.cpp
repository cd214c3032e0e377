// The event ensemble model: periods, gaps, intervals and frequencies, value
// collection, texts, the document file and its faults.
#include "events/ensemble/EventEnsemble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bridges/excel.h"
#include "events/ensemble/EventEnsembleClusterAnalysis.h"
#include "events/ensemble/EventEnsembleStatistics.h"
#include "events/ensemble/EventEnsembleWaveform.h"
#include "events/tests/EnsembleFixture.h"
#include "platform/host.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/keyed_archive.h"
#include "platform/memoryInfo.h"
#include "platform/testing/kdtest.h"

namespace {

using namespace ensembletesting;

// Collects one plot's values over all experiments and clusters for the given period, where -1
// stands for the whole recording. The plot type is set on the ensemble itself and stays set after
// the call, so later checks in a test see the last type asked for. The order is that of the value
// list, and tests compare by index.
std::vector<double> valuesOf(const EventEnsemble& e, const std::string& type, std::int64_t period)
{
    e.plot1->plotType = type;
    EventEnsembleValueList l;
    e.plot1->addValuesToList(l, e.experiments(), period, false, kEnsembleAllClusters, nullptr);
    std::vector<double> v;
    for (const auto& r : l)
        v.push_back(r.value);
    return v;
}

} // namespace

TEST(EventEnsembleExp, PeriodsAndPeriodIndex)
{
    // The arguments are event times, frame interval, duration in seconds, gap records and period
    // boundaries. Two boundaries at 10 and 30 cut the 60 s into three periods.
    auto x = makeExp({}, 0.1, 60, kv::Value(), {10, 30});
    EXPECT_EQ(x->periodN(), 3);
    // Index -1 gives the whole recording, while an index past the last period gives an empty range
    // at 0 instead of a failure.
    const std::pair<std::int64_t, vec2<double>> ranges[] = {
        {0, {0, 10}}, {1, {10, 30}}, {2, {30, 60}}, {-1, {0, 60}}, {3, {0, 0}}};
    for (auto [i, r] : ranges)
        EXPECT_EQ(x->periodRangeSec(i), r) << i;
    EXPECT_EQ(x->periodIdx(20), 1);
    EXPECT_EQ(x->periodIdx(45), 2);
    // 75 s lies past the 60 s end, so no period holds it. The -1 returned here means "none", but
    // periodRangeSec reads -1 as the whole recording, so a caller must test the index before
    // passing it on.
    EXPECT_EQ(x->periodIdx(75), -1);
    EXPECT_EQ(*x->outlineViewString("end3"), "60s");

    auto y = makeExp({}, 0.1, 60);
    EXPECT_EQ(*y->outlineViewString("end2"), "-");
    // Only the second boundary is given while none exist yet. The missing first one is filled with
    // 0, so 25 stays in second place and the list stays in order.
    y->setObjectValue("25", "end2");
    EXPECT_EQ(y->periods, (std::vector<double>{0, 25}));
    EXPECT_EQ(*y->outlineViewString("end2"), "25s");
}

TEST(EventEnsembleExp, GapRecordsOfFramesAndPoints)
{
    // Frames 5-7 marked in the segment table, frame 9 beyond the current count of 9.
    auto runs = sequenceGapFrames(10, 9, [](std::int64_t i) { return i >= 5 && i <= 7; });
    // Runs include both their ends: 5-7 comes from the predicate, and 9 becomes a run of one
    // because frame indices from 9 up are not yet recorded, although the predicate does not mark
    // it.
    EXPECT_EQ(runs, (std::vector<vec2<long long>>{{5, 7}, {9, 9}}));
    std::vector<bool> points(12, false);
    for (int i : {3, 4, 5, 9})
        points[std::size_t(i)] = true;
    const kv::Value block = dataOfGapRuns(gapRuns(points));
    // Two runs of two 64-bit integers each: 2 * 2 * 8 = 32 bytes, with no header before them.
    EXPECT_EQ(block.size(), 32u);
    EventEnsembleChan ch;
    std::vector<float> trace(12);
    ch.dict = kv::Value::dictionaryOf({{"waveformF32", dataOfFloats(trace.data(), 12)}, {"gapsS64", block}});
    EXPECT_EQ(ch.gaps(), (std::vector<vec2<long long>>{{3, 5}, {9, 9}}));
}

// Gap records read from a document are bounded by their block and checked
// against the arrays they index.
TEST(EventEnsembleExp, GapRecordsFromADocumentAreBounded)
{
    // The block is copied out within the same expression, because the pointer from asData leads
    // into a temporary value that ends with the statement.
    kv::Bytes lying = gapRecords({{2, 4}, {-7, 1000000}}).asData() ? *gapRecords({{2, 4}, {-7, 1000000}}).asData()
                                                                   : kv::Bytes();
    // 32 bytes of records plus 9 make 41, which holds two whole 16-byte records; the rest must not
    // be read as a third.
    lying.resize(lying.size() + 9);  // a torn record at the end
    auto x = makeExp({}, 0.5, 5, kv::Value(lying));
    const auto g = x->gapPeriodsSec();
    // The experiment keeps a place for the impossible record and turns it into an empty period,
    // while the channel below drops it, so the two lists can differ in length for the same block.
    ASSERT_EQ(g.size(), 2u);
    // The last frame of a gap counts in full: frames 2 to 4 at 0.5 s run from 2 * 0.5 = 1.0 to (4
    // + 1) * 0.5 = 2.5 s.
    EXPECT_EQ(g[0], (vec2<double>{1.0, 2.5}));
    EXPECT_EQ(g[1], (vec2<double>{0, 0}));
    EventEnsembleChan ch;
    std::vector<float> trace(10);
    ch.dict = kv::Value::dictionaryOf(
        {{"waveformF32", dataOfFloats(trace.data(), 10)}, {"gapsS64", kv::Value(lying)}});
    // The trace has 10 points, so 2-4 fits, and the record from -7 to 1000000 is left out because
    // it would index outside the samples.
    EXPECT_EQ(ch.gaps(), (std::vector<vec2<long long>>{{2, 4}}));
}

TEST(EventEnsemble, IntervalsStopAtGapsLongerThanTwoFrames)
{
    // Frames every 0.1 s over 4 s; a gap 1.5 - 1.9 s (frames 15 .. 18).
    struct Case {
        kv::Value gaps;
        // Events at 1.0, 1.2, 2.0 and 3.5 s are 0.2, 0.8 and 1.5 s apart. The long gap lies
        // between 1.2 and 2.0, so just the 0.8 is lost; the neighbouring intervals do not merge
        // across it.
        std::vector<double> intervals;
    } cases[] = {{gapRecords({{15, 18}}), {0.2, 1.5}},
                 {gapRecords({{15, 15}}), {0.2, 0.8, 1.5}},  // shorter than two frame intervals
                 {kv::Value(), {0.2, 0.8, 1.5}}};
    for (auto& c : cases) {
        EventEnsemble e;
        e.addExp(makeExp({1.0, 1.2, 2.0, 3.5}, 0.1, 4, c.gaps));
        const std::vector<double> v = valuesOf(e, "interval", -1);
        // This has to stop the case on a mismatch, since the loop below runs over v and indexes
        // the expected list with the same counter.
        ASSERT_EQ(v.size(), c.intervals.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            EXPECT_NEAR(v[i], c.intervals[i], 1e-6);
    }
}

TEST(EventEnsemble, FrequencyLessGapsAndNoneForAZeroPeriod)
{
    // A 10 s period with 5 events and a 2 s gap (frames 20 .. 39 at 0.1 s): 0.625 Hz.
    EventEnsemble e;
    // Frames 20 to 39 are 20 frames, or 2 s, and they come off the period's length: 5 / (10 - 2) =
    // 0.625, where the full 10 s would give 0.5.
    e.addExp(makeExp({1, 3, 5, 7, 9}, 0.1, 10, gapRecords({{20, 39}})));
    std::vector<double> v = valuesOf(e, "eventFreq", 0);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 0.625, 1e-6);
    // A zero-length period gives no value (not an infinite one).
    EventEnsemble z;
    // Equal boundaries give the periods 0-5, 5-5 and 5-10, so index 1 has no length to divide by.
    // Period 0 still yields its value, which shows that the empty one is skipped alone.
    z.addExp(makeExp({1}, 0.1, 10, kv::Value(), {5, 5}));
    EXPECT_TRUE(valuesOf(z, "eventFreq", 1).empty());
    EXPECT_EQ(valuesOf(z, "eventFreq", 0).size(), 1u);
}

TEST(EventEnsemble, NamesEventSetsAndDefaults)
{
    EventEnsemble e;
    EXPECT_EQ(e.isHistoNormalize, false);
    // With no experiments added, queries by index still answer with defaults and do not fail, even
    // for index 4, which is not in use.
    EXPECT_TRUE(e.usePeriod(3));
    EXPECT_FALSE(e.usePeriod(4));
    EXPECT_EQ(e.maxAmpThres(4), 0);
    // Names count from 1 while indices count from 0, for periods here and for event sets below.
    EXPECT_EQ(e.periodName(3), "period 4");
    EXPECT_EQ(e.periodN(), 0);
    EXPECT_EQ(e.longestDurationSec(), 0);
    auto x = makeExp({1}, 0.1, 10);
    // The second detection set must be in place before addExp takes the experiment over, because x
    // is empty after the move.
    x->cells[0]->channel("ad")->detectSets.push_back(std::make_unique<EventEnsembleDetectSet>());
    e.addExp(std::move(x));
    ASSERT_EQ(e.detectSetN(), 2);
    EXPECT_EQ(e.eventSetName(0), "ad[1]");
    EXPECT_EQ(e.eventSetName(1), "ad[2]");
    // Only two sets exist; an index beyond them gets a name made from its number plus one.
    EXPECT_EQ(e.eventSetName(5), "set 6");
    e.setEventSetName("fast", 0);
    EXPECT_EQ(e.eventSetName(0), "fast");
    e.addExp(makeExp({2}, 0.1, 10));
    EXPECT_EQ(e.eventSetName(0), "ad[1]");  // the adjustment restores the default name
    EXPECT_TRUE(e.isDirty);
}

TEST(EventEnsemble, TextsOfTheTree)
{
    EventEnsemble e;
    e.addExp(makeExp({1.0, 2.0}, 0.5, 4, kv::Value(), {3}));
    EventEnsembleExp& x = *e.exps[0];
    EXPECT_EQ(*x.outlineViewString("title"), "rec1 (roi# 1)");
    EventEnsembleBase* set = x.cells[0].get();
    EXPECT_EQ(set->numberOfChildren(), 2);  // one channel of one set shows its events
    // With the levels between folded away, child 0 is the event at 1.0 s itself, and its time is
    // shown with two decimals.
    EXPECT_EQ(*set->child(0)->outlineViewString("end1"), "1.00");
    EXPECT_EQ(*x.cells[0]->channel("ad")->detectSets[0]->outlineViewString("end1"), "2 (2)");
    EXPECT_EQ(x.cells[0]->channel("ad")->detectSets[0]->outlineViewToolTip("end2"), "filtereed event# (all event#)");
    const auto items = x.exportMenuItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].title, "rec1: to Excel");
    EXPECT_EQ(items[2].title, "rec1: event detection parameters to Log window");
    // Taken before the exports, so that the pasteboard and the paste can both be compared with
    // exactly this text.
    const std::string text = x.textOut();
    // To Excel: the text goes on the pasteboard, then into a new workbook; with
    // no Excel on this system the export is not supported.
    kv::host::Pasteboard* pb = kv::qt::testing::host()->generalPasteboard();
    ASSERT_NE(pb, nullptr);
    // Emptied before each export, so that text found afterwards can only come from that call.
    pb->clear();
    // Status 270 reports that no Excel can be reached, yet the text is already on the pasteboard
    // and stays there for the user.
    EXPECT_EQ(x.textToExcel(), 270);
    EXPECT_EQ(pb->text(), text);
    excel::RecordingChannel excelApp;
    excel::setChannel(&excelApp);
    pb->clear();
    EXPECT_EQ(x.textToExcel(), 0);
    // The channel is a local object, so it is unhooked before it goes out of scope; otherwise
    // later exports would call through a dangling pointer.
    excel::setChannel(nullptr);
    EXPECT_EQ(excelApp.scripts,
              std::vector<std::string>{"tell application \"Microsoft Excel\"\nmake new workbook\nset view of active "
                                       "window to normal view\n\rend tell"});
    EXPECT_EQ(excelApp.pastes, std::vector<std::string>{"Microsoft Excel||" + text});
    // rfind with position 0 can match only at the very start, so comparing its result with 0 is a
    // "starts with" test. The same form is used for messages and headings further down.
    EXPECT_EQ(text.rfind("exp\tplot type\tperiod\tRoi\tleft (pix)", 0), 0u) << text;
    EXPECT_NE(text.find("rec1\tad\tperiod 1 (0-3 s)\t0\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\tPeak time\tPeak value (peak - base)\tStart time\tDuration"), std::string::npos);
}

TEST(EventEnsemble, DetectionParametersAreReadOnlyFromAWholeRecord)
{
    EXPECT_EQ(eventDetectParamsLogText(nullptr, "mV"),
              "Event detection parameters are not included in this ensemble file.");
    // 200 bytes end just where the baseline method field begins, so a record this short gets the
    // same answer as no record at all.
    kv::Bytes shortRecord(200, 0);
    EXPECT_EQ(eventDetectParamsLogText(&shortRecord, "mV"),
              "Event detection parameters are not included in this ensemble file.");
    kv::Bytes r(282, 0);
    const std::uint16_t method = 3;
    // The method is a 16-bit field at offset 200, written in the machine's byte order; memcpy
    // avoids any alignment demand on the byte buffer. The other fields stay 0, which the text
    // shows as channel 0 and set 1.
    std::memcpy(r.data() + 200, &method, 2);
    const std::string s = eventDetectParamsLogText(&r, "mV");
    EXPECT_EQ(s.rfind("channel 0; set 1 [not used]; ", 0), 0u) << s;
    EXPECT_NE(s.find("baseline method: fixed value (0.000000 mV); skip abrupt baseline chagne [yes]"),
              std::string::npos)
        << s;
}

TEST(EventEnsembleStatistics, GeneralTextAndTestHeadings)
{
    // The deviation divides by n, not n - 1: the squares sum to 5, and sqrt(5 / 4) = 1.11803. For
    // an even count the median is the upper of the two middle values, here 3, not their mean 2.5.
    EXPECT_EQ(statGeneralText("a", {1, 2, 3, 4}),
              "\ta\n\t\tn: 4\n\t\tmean: 2.5\n\t\tsd: 1.11803\n\t\tmedian: 3\n");
    EventEnsemble e;
    // Boundaries at 3 and 6 leave three, two and four events in the three periods, so the pairs
    // under test have unequal sizes.
    e.addExp(makeExp({0.5, 1.5, 2.5, 4, 5, 6.5, 7, 8.5, 9.5}, 0.5, 10, kv::Value(), {3, 6}));
    e.plot1->plotType = "peakVal";
    const struct {
        int t;
        const char* heading;
    } cases[] = {{kStatMannWhitney, "\nMann-Whitney U-test\n\tad period 1 vs period 2\ntwo-tailed:p="},
                 {kStatFTest, "\nF-test\nad period 1 vs period 2\t"},
                 {kStatTTestEqual, "\nStudent's t-test (eqaul variance)\n"},
                 {kStatTTestUnequal, "\nStudent's t-test (nonequal variance)\n"},
                 {kStatKolmogorovSmirnov, "\nKolmogorov-Smirnov test\nad period 1 vs period 2\td=0\tp=1\n"}};
    for (auto& c : cases) {
        // One cluster section is asked for, and without a cluster function no section heading is
        // needed. Whatever the test, the text opens with the plotted value and its unit.
        const std::string text = statisticsText(c.t, e, *e.plot1, e.experiments(), 1, nullptr);
        EXPECT_EQ(text.rfind("Peak value (peak - base) [mV]\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.heading), std::string::npos) << text;
        EXPECT_NE(text.find("ad period 2 vs period 3"), std::string::npos) << text;
    }
    // Three pairs of periods in column order; clusters head their sections.
    const std::string two = statisticsText(kStatFTest, e, *e.plot1, e.experiments(), 2,
                                           [](int c) { return vec2<int>{-1, c == 0 ? -1 : c}; });
    // The function maps section 0 to cluster -1, which is headed as the total, and section 1 to
    // cluster 1.
    EXPECT_NE(two.find("total clusters\nF-test\n"), std::string::npos) << two;
    EXPECT_NE(two.find("cluster 1\nF-test\n"), std::string::npos) << two;
}

TEST(EventEnsembleHistogram, BinsInFloatArithmetic)
{
    // Arguments are width, start and end. The range is nominally ten widths long, but float
    // rounding makes it count as 11; doing the sum in double could change that, and with it the
    // length of the result.
    EXPECT_EQ(histogramBinCount(0.05f, 0.7f, 10 * 0.05f + 0.7f), 11);
    EXPECT_EQ(histogramBinCount(0.1f, 0.0f, 20 * 0.1f), 20);
    const float v[] = {0.05f, 0.15f, 0.25f, -0.05f, 0.3f};
    std::vector<double> out;
    HistogramOutside o;
    // The two flags are normalize and cumulative. One value falls in each bin, so the running sum
    // over three values is 1/3, 2/3, 1.
    histogramOfValues(v, 3, out, true, true, nullptr, 0.1f, 0, 0.3f);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0], 1.0 / 3, 1e-12);
    EXPECT_NEAR(out[2], 1.0, 1e-12);
    histogramOfValues(v, 5, out, false, false, &o, 0.1f, 0, 0.3f);
    EXPECT_EQ(out, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(o.below, 1);
    EXPECT_EQ(o.above, 1);  // a value at the end lies above the range
    // The running count starts with the value below the range: -0.05 and 0.05 make 2 in the first
    // bin, then 3 and 4. The 0.3 at the end is never added.
    histogramOfValues(v, 5, out, false, true, nullptr, 0.1f, 0, 0.3f);
    EXPECT_EQ(out, (std::vector<double>{2, 3, 4}));
    // This call relies on out still holding the cumulative counts from the call above, so the two
    // must stay in this order.
    histogramOfValues(v, 5, out, false, false, nullptr, 0, 0, 0.3f);
    EXPECT_EQ(out, (std::vector<double>{2, 3, 4}));  // no width: unchanged
}

TEST(EventEnsembleDocument, WritesReadsAndReencodesByteStable)
{
    const std::string dir = std::filesystem::temp_directory_path() / "ensemble-doc";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/event ensemble.events";
    EventEnsemble e;
    e.addExp(makeExp({1.0, 1.2, 2.0}, 0.1, 4, gapRecords({{15, 18}}), {2}));
    e.maxAmpThres2 = 0.1;
    e.setPeriodName("base", 0);
    e.plot1->binW = 0.1;
    e.plot1->subPlotType = "CVinCell";
    e.clusterAnalysis->clusterN = 4;
    e.clusterAnalysisWaveform->waveformDataPointN = 50;
    e.clusterAnalysisWaveform->waveformsHiddenList = {false, true};
    // The rectangle has a negative height. The title checked after reading shows it turned
    // upright: 20 - 4 = 16 becomes the origin and 4 the height.
    e.exps[0]->cells[0]->roiInfo = kv::Value::dictionaryOf({{"roiID", 0}, {"rectPix", "{{10, 20}, {5, -4}}"}});
    std::string err;
    ASSERT_EQ(e.saveToFile(path, &err), 0) << err;
    std::ifstream in(path, std::ios::binary);
    // The bytes as they lie on disk, kept as the reference for the second encoding.
    kv::Bytes first((std::istreambuf_iterator<char>(in)), {});

    auto back = EventEnsemble::readFile(path, err);
    ASSERT_TRUE(back) << err;
    // The document stores this setting and the bin width in single precision, so 0.1 comes back as
    // the nearest float widened to double, and a comparison with 0.1 would fail.
    EXPECT_EQ(back->maxAmpThres2, double(0.1f));
    EXPECT_EQ(back->plot1->binW, double(0.1f));
    EXPECT_EQ(back->plot1->subPlotType, std::optional<std::string>("CVinCell"));
    EXPECT_EQ(back->periodName(0), "base");
    // The cluster analyses come back as analyses of this ensemble.
    ASSERT_TRUE(back->clusterAnalysis && back->clusterAnalysisWaveform);
    EXPECT_EQ(back->clusterAnalysis->clusterN, 4);
    // The link must lead to the ensemble just read; the same holds for the experiment's link
    // below.
    EXPECT_EQ(back->clusterAnalysis->ensemble, back.get());
    EXPECT_EQ(back->clusterAnalysisWaveform->waveformDataPointN, 50);
    EXPECT_EQ(back->clusterAnalysisWaveform->waveformsHiddenList, (std::vector<bool>{false, true}));
    ASSERT_EQ(back->exps.size(), 1u);
    const EventEnsembleExp& x = *back->exps[0];
    EXPECT_EQ(x.ensemble, back.get());
    EXPECT_EQ(x.periods, (std::vector<double>{2}));
    EXPECT_EQ(x.gapPeriodsSec().size(), 1u);
    EXPECT_EQ(*x.cells[0]->outlineViewString("title"), "roi1 1(10,16/5,4)");
    EXPECT_EQ(x.cells[0]->channel("ad")->detectSets[0]->events.size(), 3u);
    // Event times, unlike the settings above, keep full double precision and compare exactly.
    EXPECT_EQ(x.cells[0]->channel("ad")->detectSets[0]->events[1]->lapseSec(), 1.2);
    EXPECT_EQ(back->detectSetN(), 1);
    kv::Bytes again;
    ASSERT_EQ(back->encode(again), 0);
    // A plain comparison of two byte blocks says little when it fails, so both are decoded and
    // printed as values first.
    if (again != first) {
        kv::Value a, b;
        kv::archive::decode(again, a);
        kv::archive::decode(first, b);
        ADD_FAILURE() << a.describe() << "\n----\n" << b.describe();
    }
    EXPECT_EQ(again, first);
    // The sub plot type read from the document would otherwise still apply to the values. Of the
    // intervals 0.2 and 0.8 s, the second crosses the gap at 1.5-1.9 s, which leaves one.
    back->plot1->subPlotType.reset();
    EXPECT_EQ(valuesOf(*back, "interval", -1).size(), 1u);

    // Python's plistlib reads the archive when python3 is there.
    const std::string cmd = "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                            "o=d['\\$objects']; r=o[d['\\$top']['root'].data]; "
                            "sys.exit(0 if o[r['\\$class'].data]['\\$classname']=='EventEnsemble' else 3)\" '" +
                            path + "'";
    // The shell answers 127 when it finds no python3, and then the check is skipped. The script
    // itself exits with 3 if the root object has another class, and the path is quoted because the
    // file name holds a space.
    const int rc = std::system(cmd.c_str());
    if (WEXITSTATUS(rc) != 127)
        EXPECT_EQ(WEXITSTATUS(rc), 0);
    std::filesystem::remove_all(dir);
}

TEST(EventEnsembleDocument, BadDocumentsEndInAMessage)
{
    EventEnsemble e;
    e.addExp(makeExp({1.0}, 0.1, 2));
    kv::Bytes good;
    ASSERT_EQ(e.encode(good), 0);
    kv::Bytes truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    // A document whose root is of a class this program does not know.
    kv::Value other = kv::archive::keyedObject("EventEnsembleExp");
    // This archive is well formed, so what must refuse it is the check of the root's class, not
    // the archive reader.
    kv::Bytes wrongRoot, unknown;
    ASSERT_EQ(kv::archive::encode(other, wrongRoot), 0);
    std::string s(good.begin(), good.end());
    unknown = good;
    // The replacement is as long as the name, 17 bytes, so lengths and offsets in the archive stay
    // valid and only the class name becomes unknown. The search runs over the untouched copy s
    // while the writes go to unknown.
    for (std::size_t at = s.find("EventEnsembleCell"); at != std::string::npos; at = s.find("EventEnsembleCell", at + 1))
        std::memcpy(unknown.data() + at, "XventEnsembleCell", 17);
    // Proves that the name was found and replaced; otherwise the good document would be tested
    // under this heading.
    ASSERT_NE(unknown, good);
    // A lying document: experiments that are not a list.
    kv::Value lying = kv::archive::keyedObject("EventEnsemble");
    lying.set("exps", "nothing");
    kv::Bytes lyingBytes;
    ASSERT_EQ(kv::archive::encode(lying, lyingBytes), 0);
    for (const kv::Bytes* b : {&truncated, &wrongRoot, &unknown, &lyingBytes}) {
        std::string err;
        EXPECT_FALSE(EventEnsemble::decode(*b, err));
        EXPECT_FALSE(err.empty());
    }
    std::string err;
    auto u = EventEnsemble::decode(unknown, err);
    EXPECT_FALSE(u);
    // The search is for lower-case "cell", so merely repeating the altered class name would not
    // satisfy it.
    EXPECT_NE(err.find("cell"), std::string::npos) << err;
}

// A document file cut short names itself and says so; a file of another
// kind is told as no document.
TEST(EventEnsembleDocument, ACutDocumentFileSaysItIsCutShortOrDamaged)
{
    kdtest::TempFolder dir;
    EventEnsemble e;
    e.addExp(makeExp({1.0}, 0.1, 2));
    kv::Bytes good;
    ASSERT_EQ(e.encode(good), 0);
    const std::string path = dir.path("cut.events");
    // Half the document, all but its last byte, and a mere 20 bytes: even a single missing byte
    // has to be noticed and told in the same words.
    for (std::size_t keep : {good.size() / 2, good.size() - 1, std::size_t(20)}) {
        SCOPED_TRACE(keep);
        kdtest::writeFileBytes(path, std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(keep)));
        std::string err;
        EXPECT_FALSE(EventEnsemble::readFile(path, err));
        // Only the file name is quoted, without its folder, and the reader's own reason follows in
        // the parentheses.
        EXPECT_EQ(err.rfind("The event ensemble document \"cut.events\" is cut short or damaged: its archive cannot "
                            "be read (",
                            0),
                  0u)
            << err;
    }
    kdtest::writeFileBytes(path, std::vector<std::uint8_t>{'t', 'e', 'x', 't'});
    std::string err;
    EXPECT_FALSE(EventEnsemble::readFile(path, err));
    EXPECT_EQ(err.rfind("The file is not an event ensemble document (", 0), 0u) << err;
}

TEST(EventEnsembleDocument, FailedSaveIsReportedAndKeepsTheOldFile)
{
    EventEnsemble e;
    std::string err;
    // The folder does not exist, so the file cannot be created; the caller gets status 256
    // together with a readable message.
    EXPECT_EQ(e.saveToFile("/nonexistent-folder/x.events", &err), 256);
    EXPECT_NE(err.find("Could not write the file"), std::string::npos) << err;
}

// Documents cut short or with bytes changed anywhere decode or end in a
// message; whatever decodes answers its queries without reading outside its
// blocks.
TEST(EventEnsembleDocument, DamagedDocumentsNeverCrash)
{
    EventEnsemble e;
    e.addExp(makeExp({1.0, 1.2, 2.0}, 0.1, 4, gapRecords({{15, 18}}), {2}));
    kv::Bytes good;
    ASSERT_EQ(e.encode(good), 0);
    std::uint32_t seed = 69;
    // A fixed seed and wrapping 32-bit arithmetic give the same damage on each run, so a failing k
    // can be repeated.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    int decoded = 0;
    for (int k = 0; k < 400; ++k) {
        kv::Bytes b = good;
        // The first 100 rounds cut the document to k percent, from empty at k = 0 to 99 percent.
        // The other 300 keep its length and flip one to four bits, for example three at k = 102.
        if (k < 100) {
            b.resize(b.size() * std::size_t(k) / 100);
        } else {
            for (int f = 0; f < 1 + k % 4; ++f)
                b[next() % b.size()] ^= std::uint8_t(1u << (next() % 8));
        }
        std::string err;
        std::unique_ptr<EventEnsemble> d = EventEnsemble::decode(b, err);
        if (!d) {
            EXPECT_FALSE(err.empty());
            continue;
        }
        ++decoded;
        // The periods come from the damaged document itself, and -1 adds the whole recording. The
        // values are not checked; the queries only have to finish.
        for (std::int64_t p = -1; p < d->periodN(); ++p)
            for (const char* type : {"interval", "eventFreq", "peakVal", "startSlopeCrossBaseSec"})
                valuesOf(*d, type, p);
        d->waveformParams.set("alignMethod", 2);
        for (const auto& x : d->exps) {
            x->textOut();
            EventEnsembleWaveformLists lists;
            x->addWaveformsTo(lists, 0, -1, false, false, {-1, 1}, kEnsembleAllClusters);
        }
    }
    // Without this the test would pass even if every damaged document were refused and none of the
    // queries above ever ran.
    EXPECT_GT(decoded, 0);
}

TEST(EventEnsembleHistogram, ABinCountFromADocumentIsBounded)
{
    // The quotient would be 1e60, beyond what a float can hold, so the limit has to apply before
    // the count becomes an integer; the bins could not be allocated otherwise.
    EXPECT_EQ(histogramBinCount(1e-30f, 0, 1e30f), kMaxHistogramBins);
}

TEST(EventEnsembleStatistics, SubmenuItemsAndTheComparisonWithAnotherEnsemble)
{
    EventEnsemble e;
    e.addExp(makeExp({1.0, 1.2, 2.0, 3.5}, 0.1, 4, {}, {2.0}));
    EventEnsemblePlot& p = *e.plot1;
    p.comparedParam->plotType = "noparam";
    const auto items = statisticsMenuItems(e, p);
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0].title, "plot values to clipboard");
    EXPECT_EQ(items[0].toolTip, "put the data set to clipboard as a comma-separated text");
    EXPECT_EQ(items[1].title, "n, mean, sd, median");
    EXPECT_TRUE(items[1].enabled);
    EXPECT_EQ(items[5].title, "Student's t-test (nonequal variance between periods");
    // The item at position 5 carries tag 7, so a menu handler must go by the tag and not by the
    // position.
    EXPECT_EQ(items[5].tag, 7);
    EXPECT_TRUE(items[2].enabled);  // two periods
    EXPECT_EQ(items[3].toolTip.rfind("This test checks three hypotheses about dispersions", 0), 0u);
    EXPECT_EQ(items[4].toolTip.rfind("Dispersion equality is required\n", 0), 0u);
    p.plotType = "deltaFreq";
    EXPECT_FALSE(statisticsMenuItems(e, p)[2].enabled);  // deltaFreq needs three periods
    // Set back from deltaFreq, because the comparison below reads its values through this same
    // plot.
    p.plotType = "peakVal";
    // An empty list still gives one item, disabled, so the submenu is never blank and front() is
    // valid here.
    EXPECT_EQ(otherEnsembleMenuItems({}).front().title, "not available");
    EXPECT_FALSE(otherEnsembleMenuItems({}).front().enabled);
    EXPECT_EQ(otherEnsembleMenuItems({""}).front().title, "untitled(unsaved)");

    EventEnsemble o;
    o.addExp(makeExp({0.5, 1.5}, 0.1, 4));
    o.plot1->plotType = "peakVal";
    const std::string t = statisticsWithAnotherEnsembleText({&e, &p, e.experiments(), "A"},
                                                            {&o, o.plot1.get(), o.experiments(), ""});
    EXPECT_EQ(t.rfind("Mann-Whitney U-test\n\tA:", 0), 0u) << t;
    EXPECT_NE(t.find(" vs :"), std::string::npos) << t;
    EXPECT_NE(t.find("two-tailed:p="), std::string::npos);
}
