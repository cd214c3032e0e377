// The ensemble document window on the offscreen host: opening a document,
// the outline and the read-out, Delete of the selected rows, saving, closing
// with unsaved changes and dragging experiments between windows.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLineEdit>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <filesystem>
#include <fstream>

#include "ad/AdDialog.h"
#include "events/ensemble/EventEnsembleController.h"
#include "events/ensemble/EventEnsemblePlotController.h"
#include "events/tests/EnsembleFixture.h"
#include "events/tests/EventTraceFixture.h"
#include "foundation/tests/PrefTestSupport.h"
#include "platform/alertHost.h"
#include "platform/testing/kdtest.h"

namespace {

// A detector of 1000 samples at 0.1 ms with events at 100, 300, 500 in set 0.
struct Trace : eventtesting::Trace {
    // Builds a finished detection by hand instead of running a detector, so the event positions
    // are known exactly. At 0.1 ms per sample the three events lie at 10, 30 and 50 ms. The period
    // boundary of 0.025 s used further down therefore leaves one event before it and two after it.
    Trace()
    {
        name = "A1";
        unit = "mV";
        baseline.method = 3;
        // Sets 1 to 3 are switched off here, so only set 0 counts. A test that wants a second set
        // has to enable it and give it its events.
        for (int s = 1; s < 4; ++s)
            sets[s].enabled = false;
        sets[0].enabled = true;
        for (int p : {100, 300, 500}) {
            // The sample is raised to the same height that the unit records as its amplitude, so
            // the trace and the event list agree. The event spans five samples on either side: the
            // peak at 100 runs from 95 to 105.
            v[std::size_t(p)] = 4;
            Unit u;
            u.detected = 1;
            u.peakIndex = p;
            u.startIndex = p - 5;
            u.endIndex = p + 5;
            u.amplitude = 4;
            sets[0].events.push_back(u);
        }
        // The range is given as first and last index, so 0 to 999 covers all 1000 samples.
        rangeFirst = 0;
        rangeLast = 999;
        hasResult = true;
    }
};

// Gives a test a scratch folder, an alert log with no entries and a preset answer to the close
// question. The controllers that tests open stay registered in all(), and TearDown deletes those
// that a test has not deleted itself.
struct EnsembleWindow : ::testing::Test {
    // One folder per test: the tests run side by side.
    std::string dir = (std::filesystem::temp_directory_path() /
                       ::testing::UnitTest::GetInstance()->current_test_info()->name())
                          .string();
    void SetUp() override
    {
        std::filesystem::create_directories(dir);
        // The alert host is shared by the whole process. Without clearing it, alerts from an
        // earlier test would be counted by tests that check the number of records.
        kv::HeadlessAlertHost::shared().clear();
        kv::HeadlessAlertHost::shared().setEcho(false);
        // The answers of this hook are 0 for Cancel, 1 for Save and 2 for Don't Save. Setting it
        // for every test also replaces a lambda left by the test before, which may refer to that
        // test's local variables.
        EventEnsembleController::closeAsker() = [](EventEnsembleController&) { return 2; };
    }
    void TearDown() override
    {
        // The loop relies on the destructor taking the controller out of all(). If it did not, the
        // list would not shrink and the same pointer would be deleted again. Controllers go before
        // the folder that holds their documents.
        while (!EventEnsembleController::all().empty())
            delete EventEnsembleController::all().back();
        std::filesystem::remove_all(dir);
    }
    // Two experiments of the detector, the second with period boundaries.
    std::string savedDocument()
    {
        Trace d;
        auto* c = EventEnsembleController::initWithEventDetect(&d);
        // The second experiment comes from the same detection, so it has the same three events.
        // Only its boundary at 25 ms differs, which splits them one to two.
        auto x = std::make_unique<EventEnsembleExp>(d);
        x->name = "A2";
        x->periods = {0.025};
        c->addExp(std::move(x));
        c->finishAdd();
        const std::string path = dir + "/two.events";
        // A failed save prints the alert text that explains it. The check for an empty log keeps
        // the message from indexing a record that is not there.
        EXPECT_TRUE(c->saveToURL(path)) << (kv::HeadlessAlertHost::shared().records().empty()
                                                 ? std::string()
                                                 : kv::HeadlessAlertHost::shared().records()[0].request.message);
        // Alerts raised while the document was being made are dropped, so a test that counts
        // records sees only its own. The controller is deleted too, which leaves the caller with
        // just the file and no extra open window.
        kv::HeadlessAlertHost::shared().clear();
        delete c;
        return path;
    }
};

// Walks down the tree from the invisible root, taking one row number per level in column 0. For
// example, {0} is the first experiment and {0, 0} the first cell in it; an empty path gives the
// root index.
QModelIndex rowOf(QTreeView* v, std::initializer_list<int> path)
{
    QModelIndex i;
    for (int r : path)
        i = v->model()->index(r, 0, i);
    return i;
}

} // namespace

TEST_F(EnsembleWindow, OpensADocumentWithItsTreeAndReadOut)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->window()->windowTitle().toStdString(), "two.events");
    QAbstractItemModel* m = c->outlineView()->model();
    ASSERT_EQ(m->rowCount(QModelIndex()), 2);
    // The number in brackets is the count of cells in the experiment. It drops to 0 in the delete
    // test once the only cell is gone.
    EXPECT_EQ(m->data(rowOf(c->outlineView(), {0})).toString().toStdString(), "A1 (roi# 1)");
    const QModelIndex cell = rowOf(c->outlineView(), {0, 0});
    EXPECT_EQ(m->data(cell).toString().toStdString(), "roi1");
    EXPECT_EQ(m->rowCount(cell), 3);  // one channel of one set shows its events
    // Two periods in the second experiment: one count per period.
    EXPECT_EQ(c->readOut(), "total events: [4, 2]");
}

// The read-out counts each event set in its own brackets, one count per
// period, with nothing before the first count.
TEST_F(EnsembleWindow, TheReadOutGroupsTheCountsOfEachSet)
{
    struct Case {
        bool secondSet, periods;
        const char* readOut;
    } cases[] = {
        {false, false, "total events: [3]"},
        {true, false, "total events: [3] [2]"},
        // A second experiment split at 25 ms: set 1 has its events at 10 | 30, 50 ms,
        // set 2 at 20 | 40 ms; the first experiment's all count in the first period.
        {false, true, "total events: [4, 2]"},
        {true, true, "total events: [4, 2] [3, 1]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.readOut);
        Trace d;
        if (k.secondSet) {
            d.sets[1].enabled = true;
            for (int p : {200, 400}) {
                // Copying an existing unit keeps its amplitude and detected flag, and only the
                // three indices are moved. The new events lie at 20 and 40 ms, one on each side of
                // the 25 ms boundary.
                EventDetect::Unit u = d.sets[0].events[0];
                u.peakIndex = p;
                u.startIndex = p - 5;
                u.endIndex = p + 5;
                d.sets[1].events.push_back(u);
                d.v[std::size_t(p)] = 4;
            }
        }
        auto* c = EventEnsembleController::initWithEventDetect(&d);
        ASSERT_TRUE(c);
        if (k.periods) {
            auto x = std::make_unique<EventEnsembleExp>(d);
            x->name = "A2";
            x->periods = {0.025};
            c->addExp(std::move(x));
            c->finishAdd();
        }
        EXPECT_EQ(c->readOut(), k.readOut);
        // The controller is deleted within the pass, while the detection it was opened on still
        // exists, and the next case starts without this window.
        delete c;
    }
}

// Delete with only a cell row selected removes that cell, never every experiment.
TEST_F(EnsembleWindow, DeleteRemovesWhatIsSelected)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    QTreeView* v = c->outlineView();
    c->deleteSelected();  // nothing selected: nothing removed
    EXPECT_EQ(c->ensemble()->exps.size(), 2u);
    // The Rows flag widens the selection from one index to the whole row. The path names the first
    // cell, not its experiment, so the experiment must outlive the deletion.
    v->selectionModel()->select(rowOf(v, {0, 0}), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    v->setFocus();
    // The key goes through the outline view rather than straight to deleteSelected(), so the link
    // between the Delete key and the removal is covered as well.
    QTest::keyClick(v, Qt::Key_Delete);
    ASSERT_EQ(c->ensemble()->exps.size(), 2u);
    // The emptied experiment stays in the list with no cells, and the second experiment keeps its
    // own cell.
    EXPECT_TRUE(c->ensemble()->exps[0]->cells.empty());
    EXPECT_EQ(c->ensemble()->exps[1]->cells.size(), 1u);
    EXPECT_TRUE(c->ensemble()->isDirty);
    EXPECT_EQ(v->model()->data(rowOf(v, {0})).toString().toStdString(), "A1 (roi# 0)");
}

TEST_F(EnsembleWindow, AFailedSaveIsReportedAndChangesNothing)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    c->ensemble()->isDirty = true;
    // The subfolder is not created anywhere, so the file cannot be opened for writing. After the
    // failure the dirty flag, the url and the title must all still describe the old document;
    // otherwise the unsaved work would look saved or be tied to a path that does not exist.
    EXPECT_FALSE(c->saveToURL(dir + "/missing-folder/x.events"));
    auto records = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].request.message.find("Could not write the file"), std::string::npos);
    EXPECT_TRUE(c->ensemble()->isDirty);
    EXPECT_EQ(c->url(), dir + "/two.events");
    EXPECT_EQ(c->window()->windowTitle().toStdString(), "two.events");
}

TEST_F(EnsembleWindow, ClosingAsksWhenThereAreUnsavedChanges)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    c->ensemble()->isDirty = true;
    int asked = 0;
    // The comma expression counts the question and then returns the answer, here 0 for Cancel.
    EventEnsembleController::closeAsker() = [&](EventEnsembleController&) { return ++asked, 0; };
    EXPECT_FALSE(c->windowShouldClose());  // Cancel
    EventEnsembleController::closeAsker() = [&](EventEnsembleController&) { return ++asked, 1; };
    // An empty string stands for a cancelled save panel. The document already has a path, so Save
    // must succeed without the panel; if it did ask for a name, the empty answer would make the
    // save fail and the test with it.
    EventEnsembleController::savePanel() = [](EventEnsembleController&) { return std::string(); };
    c->ensemble()->isDirty = true;
    EXPECT_TRUE(c->windowShouldClose());  // Save to its own file
    // windowShouldClose() only gives the decision and leaves the controller alive, so its ensemble
    // can still be read here.
    EXPECT_FALSE(c->ensemble()->isDirty);
    EXPECT_EQ(asked, 2);
}

// At Quit each window with unsaved changes asks once more, with no Cancel to
// offer; Save saves it, Don't Save leaves the file as it was, a clean window
// is not asked.
TEST_F(EnsembleWindow, QuittingAsksAboutEachUnsavedEnsembleWithoutACancel)
{
    auto* saved = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(saved);
    // Three controllers are opened on one path, and they must be separate objects with dirty flags
    // of their own. The handler tells them apart by address.
    auto* dropped = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(dropped);
    auto* clean = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(clean);
    saved->ensemble()->isDirty = dropped->ensemble()->isDirty = true;
    std::vector<EventEnsembleController*> asked;
    EventEnsembleController::closeAsker() = [&](EventEnsembleController& c) {
        // Cancel is withheld only while the program terminates. The check after the call makes
        // sure that closeOffersCancel() returns to true and does not stay switched off.
        EXPECT_FALSE(c.closeOffersCancel());
        asked.push_back(&c);
        return &c == saved ? 1 : 2;
    };
    EventEnsembleController::savePanel() = [](EventEnsembleController&) { return std::string(); };
    EventEnsembleController::appWillTerminate();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(saved->ensemble()->isDirty) << "saved";
    // On this path Don't Save leaves the dirty flag set. The refuseQuitApplication() path differs:
    // there the same answer clears it, so that termination does not ask a second time.
    EXPECT_TRUE(dropped->ensemble()->isDirty) << "not saved: Don't Save";
    EXPECT_TRUE(saved->closeOffersCancel()) << "closing later offers Cancel again";
}

// Quit asks each window that holds unsaved work the close question with its
// Cancel: Cancel, or a save that did not happen, keeps the program running;
// Save and Don't Save let it quit, and nothing is asked again when it does.
TEST_F(EnsembleWindow, QuitAsksTheCloseQuestionWithCancel)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    EXPECT_FALSE(EventEnsembleController::refuseQuitApplication()) << "nothing unsaved";
    struct Row {
        int answer;          // 0 Cancel, 1 Save, 2 Don't Save
        const char* chosen;  // the save panel's answer for an unsaved new one
        bool refuses, dirtyAfter;
    };
    const std::string newPath = dir + "/new.events";
    // The rows are Cancel, Don't Save, Save with the panel cancelled, and Save to a new path. The
    // third refuses to quit just as Cancel does, because nothing was written and the work would be
    // lost.
    for (const Row& r : {Row{0, "", true, true}, Row{2, "", false, false}, Row{1, "", true, true},
                         Row{1, newPath.c_str(), false, false}}) {
        SCOPED_TRACE(testing::Message() << "answer " << r.answer << " panel '" << r.chosen << "'");
        // A controller made without a document has no path, so Save has to go through the save
        // panel. The window opened above has no changes, which is why one question is expected and
        // not two.
        auto* fresh = new EventEnsembleController();
        fresh->ensemble()->isDirty = true;
        int asked = 0;
        bool cancelOffered = false;
        EventEnsembleController::closeAsker() = [&](EventEnsembleController& e) {
            ++asked;
            cancelOffered = e.closeOffersCancel();
            return r.answer;
        };
        const std::string chosen = r.chosen;
        // The path is captured by value because the handler stays installed after this pass of the
        // loop, when the local string is gone.
        EventEnsembleController::savePanel() = [chosen](EventEnsembleController&) { return chosen; };
        EXPECT_EQ(EventEnsembleController::refuseQuitApplication(), r.refuses);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(cancelOffered);
        EXPECT_EQ(fresh->ensemble()->isDirty, r.dirtyAfter);
        // Termination is only tried when quitting was allowed. After a refusal the window is still
        // dirty and would be asked about again, which would spoil the count.
        if (!r.refuses) {
            EventEnsembleController::appWillTerminate();
            EXPECT_EQ(asked, 1) << "asked once";
        }
        // Without this, a window left dirty by a refused row would be asked about in the next row
        // too, and the count there would be 2.
        delete fresh;
    }
    EXPECT_TRUE(std::filesystem::exists(newPath));
}

TEST_F(EnsembleWindow, UnreadableDocumentsAreToldAndEmptyOnesOpenEmpty)
{
    const std::string bad = dir + "/bad.events", empty = dir + "/empty.events";
    std::ofstream(bad) << "not an archive";
    // The braces matter: with parentheses the statement would declare a variable called empty
    // instead of creating the file. The temporary stream closes at once and leaves a file of zero
    // bytes.
    std::ofstream{empty};
    EXPECT_FALSE(EventEnsembleController::initWithURL(bad));
    // The unreadable file gives a null controller and exactly one alert. The file of zero bytes is
    // treated differently and opens as an ensemble without experiments.
    ASSERT_EQ(kv::HeadlessAlertHost::shared().records().size(), 1u);
    auto* c = EventEnsembleController::initWithURL(empty);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->outlineView()->model()->rowCount(QModelIndex()), 0);
}

TEST_F(EnsembleWindow, ExperimentsAreDraggedBetweenWindows)
{
    Trace d;
    auto* a = EventEnsembleController::initWithEventDetect(&d);
    auto* b = new EventEnsembleController();
    QAbstractItemModel* ma = a->outlineView()->model();
    // The model hands over a new QMimeData that the caller owns, hence the unique_ptr. It is
    // reused for both drops below.
    std::unique_ptr<QMimeData> m(ma->mimeData({ma->index(0, 0, QModelIndex())}));
    ASSERT_TRUE(m->hasFormat(QString::fromStdString(EventEnsembleController::experimentPasteboardType())));
    EXPECT_TRUE(m->hasText());
    QAbstractItemModel* mb = b->outlineView()->model();
    // Row and column -1 with an invalid parent is how Qt reports a drop on the view itself rather
    // than on or between rows.
    EXPECT_TRUE(mb->dropMimeData(m.get(), Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(b->ensemble()->exps.size(), 1u);
    EXPECT_EQ(b->ensemble()->exps[0]->cells[0]->channel("ad")->detectSets[0]->events.size(), 3u);
    // The drop into its own window is accepted and returns true, yet the count stays at 1. Code
    // that takes the return value as a sign that something was added would be wrong here.
    EXPECT_TRUE(ma->dropMimeData(m.get(), Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(a->ensemble()->exps.size(), 1u);  // back into its own window: nothing added
    QMimeData text;
    text.setText("plain");
    // The drag also carries text, so this shows that text alone is not enough: the experiment type
    // has to be present.
    EXPECT_FALSE(mb->canDropMimeData(&text, Qt::CopyAction, -1, -1, QModelIndex()));
}

TEST_F(EnsembleWindow, ThresholdsAndTheFrequencyFilterCountThroughTheControls)
{
    auto* c = EventEnsembleController::initWithURL(savedDocument());
    ASSERT_TRUE(c);
    // A threshold of 5 lies above the amplitude of 4, so all events drop out. The read-out still
    // lists both periods, with zeros.
    c->maxAmpThresField(0)->setText("5");
    c->filterChanged();  // the events' amplitude is 4
    EXPECT_EQ(c->ensemble()->maxAmpThres1, 5);
    EXPECT_EQ(c->readOut(), "total events: [0, 0]");
    c->maxAmpThresField(0)->setText("1");
    c->freqFilterHzField()->setText("1000");  // 30 Hz at most: every cell is filtered out
    c->filterChanged();
    EXPECT_EQ(c->readOut(), "total events: [0, 0]");
    c->freqFilterHzField()->setText("0");
    // filterChanged() is not called after this, so unchecking the box has to bring the counts up
    // to date by itself. The read-out returns to [4, 2]: a period that is not used is still
    // counted there.
    c->periodCheckbox(1)->setChecked(false);
    EXPECT_FALSE(c->ensemble()->usePeriod(1));
    EXPECT_EQ(c->readOut(), "total events: [4, 2]");
    EXPECT_EQ(c->maxAmpThresField(0)->text().toStdString(), "1");
}

// A document in the layout the Mac's keyed archiver writes (tests/data/
// make_mac_ensemble.py): its tree, names and saved window size.
TEST_F(EnsembleWindow, ReadsADocumentOfTheMacArchiverAndRestoresItsWindowSize)
{
    auto* c = EventEnsembleController::initWithURL(std::string(KD_TEST_DATA_DIR) + "/mac_ensemble.events");
    ASSERT_TRUE(c);
    EventEnsemble& e = *c->ensemble();
    ASSERT_EQ(e.exps.size(), 2u);
    EXPECT_EQ(e.periodName(1), "drug");
    EXPECT_EQ(e.exps[1]->name, "cell2");
    EXPECT_EQ(e.eventSetName(0), "ad");
    EXPECT_EQ(e.exps[0]->cells[0]->channel("ad")->detectSets[0]->yunitTitle, "mV");
    EXPECT_EQ(c->readOut(), "total events: [4, 2]");
    EXPECT_EQ(c->window()->width(), 800);
    EXPECT_EQ(c->window()->height(), 600);
    // Saved here and read again, it is the same ensemble.
    const std::string copy = dir + "/copy.events";
    ASSERT_TRUE(c->saveToURL(copy));
    std::string err;
    // The copy is read without a window, so the comparison depends on the file alone and not on
    // anything the open controller still holds.
    auto back = EventEnsemble::readFile(copy, err);
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(back->exps[1]->cells[0]->channel("ad")->detectSets[0]->events.size(), 3u);
    EXPECT_EQ(back->periodName(0), "control");
}

// The same document with a stored window size of a billion points each way (a
// damaged or hostile file) opens in a window no larger than the screen.
TEST_F(EnsembleWindow, AHugeStoredWindowSizeIsFittedToTheScreen)
{
    std::vector<std::uint8_t> bytes = kdtest::readFileBytes(std::string(KD_TEST_DATA_DIR) + "/mac_ensemble.events");
    // Both strings are ten characters long, so the new size overwrites the old one in place and no
    // other byte of the archive moves. A replacement of another length would damage the file in
    // ways this test is not about.
    const std::string from = "{800, 600}", to = "{1e9, 1e9}";
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    // Guards the copy below: if the fixture no longer held this text, the bytes would be written
    // past the end of the vector.
    ASSERT_NE(at, bytes.end());
    std::copy(to.begin(), to.end(), at);
    const std::string huge = dir + "/window-huge.events";
    ASSERT_TRUE(kdtest::writeFileBytes(huge, bytes));
    auto* c = EventEnsembleController::initWithURL(huge);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ensemble()->exps.size(), 2u);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(c->window()->width(), screen.width());
    EXPECT_LE(c->window()->height(), screen.height());
    // The lower bound catches a fit that shrinks the window to almost nothing instead of limiting
    // it to the screen.
    EXPECT_GT(c->window()->width(), 100);
}

namespace {

// A sequence as a window takes it: "shown" as it is, and one experiment named
// after each record of its file that holds detections.
EnsembleSequenceRecords sequenceOf(std::int64_t records, int* reads)
{
    EnsembleSequenceRecords s;
    s.current = [] {
        Trace d;
        auto x = std::make_unique<EventEnsembleExp>(d);
        x->name = "shown";
        return x;
    };
    s.recordsWithDetections = records;
    s.fromRecordsWithDetections = [records, reads] {
        ++*reads;
        std::vector<std::unique_ptr<EventEnsembleExp>> v;
        for (std::int64_t r = 0; r < records; ++r) {
            Trace d;
            v.push_back(std::make_unique<EventEnsembleExp>(d));
            v.back()->name = "record" + std::to_string(r + 1);
        }
        return v;
    };
    return s;
}

std::vector<std::string> expNames(const EventEnsembleController& c)
{
    return ensembletesting::expNames(*c.ensemble());
}

}  // namespace

TEST_F(EnsembleWindow, ASequenceGivesItsRecordsWithDetectionsOnlyWhenTheUserSaysOk)
{
    struct Case {
        std::int64_t records;
        long answer;  // 0: no question expected
        std::vector<std::string> names;
    };
    // The question comes up from two records on. With none or one there is nothing to choose, and
    // the window takes the sequence as it is shown.
    const Case cases[] = {
        {0, 0, {"shown"}},
        {1, 0, {"shown"}},
        {2, kv::kAlertFirstButtonReturn, {"record1", "record2"}},
        {3, kv::kAlertSecondButtonReturn, {"shown"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.records);
        kv::HeadlessAlertHost::shared().clear();
        // The answer must be queued before the window is opened, because the question is asked
        // during the call. For the cases without a question nothing is queued.
        if (k.answer)
            kv::HeadlessAlertHost::shared().pushResponse(k.answer);
        int reads = 0;
        auto* c = EventEnsembleController::initWithSeqPlot(sequenceOf(k.records, &reads));
        EXPECT_EQ(expNames(*c), k.names);
        // The records are read only after the first button. Answering No must not cost a pass
        // through the file.
        EXPECT_EQ(reads, k.answer == kv::kAlertFirstButtonReturn ? 1 : 0);
        const auto asked = kv::HeadlessAlertHost::shared().records();
        ASSERT_EQ(asked.size(), k.answer ? 1u : 0u);
        if (k.answer) {
            EXPECT_EQ(asked[0].request.message, "Events from all segments in the file?");
            EXPECT_EQ(asked[0].request.secondButton, "No");
        }
        EXPECT_EQ(c->outlineView()->model()->rowCount(), int(k.names.size()));
    }
}

TEST_F(EnsembleWindow, DroppedSequencePlotsAddTheirSequenceAndUnknownObjectsNothing)
{
    int reads = 0;
    const std::vector<std::uint8_t> known = {1, 2, 3, 4, 5, 6, 7, 8};
    auto& resolver = EventEnsembleController::seqPlotResolver();
    // The resolver is a shared hook, and the replacement captures local variables by reference.
    // The copy is put back at the end so that no later test calls into variables that are gone.
    const auto kept = resolver;
    resolver = [&](const std::vector<std::uint8_t>& b) -> std::optional<EnsembleSequenceRecords> {
        if (b != known)
            return std::nullopt;
        return sequenceOf(1, &reads);
    };
    auto* c = new EventEnsembleController();
    QAbstractItemModel* model = c->outlineView()->model();
    auto drop = [&](const std::string& type, const std::vector<std::uint8_t>& bytes) {
        QMimeData m;
        m.setData(QString::fromStdString(type), QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        // Acceptance depends on the type alone, so it holds for the unusable payloads below as
        // well. Whether the bytes lead to a sequence is decided only at the drop.
        EXPECT_TRUE(model->canDropMimeData(&m, Qt::CopyAction, -1, -1, QModelIndex()));
        return model->dropMimeData(&m, Qt::CopyAction, -1, -1, QModelIndex());
    };
    EXPECT_TRUE(drop(EventEnsembleController::seqPlotPasteboardType(), known));
    // The resolved sequence reports one record with detections, so the shown experiment is added
    // without a question.
    EXPECT_EQ(expNames(*c), std::vector<std::string>{"shown"});
    EXPECT_EQ(model->rowCount(), 1);
    // A plot that is no longer open, an A/D window of another process: nothing.
    drop(EventEnsembleController::seqPlotPasteboardType(), {9, 9, 9, 9, 9, 9, 9, 9});
    // The parentheses make sixteen bytes of 0xFF; braces would make a vector of two. The next
    // payload is only two bytes long, and both must be ignored without an alert.
    drop(AdDialog::pasteboardType(), std::vector<std::uint8_t>(16, 0xFF));
    drop(AdDialog::pasteboardType(), {1, 2});
    EXPECT_EQ(expNames(*c), std::vector<std::string>{"shown"});
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
    resolver = kept;
}

TEST(PlotTitleWithFilters, TheTitleTakesEachChainsFilterDescriptions)
{
    using F = DigitalFilter;
    const std::vector<F> none, skipped = {F{0, 0}};
    // The entry {0, 0} in the middle yields no text and no stray separator: the two descriptions
    // around it are joined by a single semicolon. A chain made only of such entries leaves the
    // title without brackets.
    const std::vector<F> first = {F{1, 5}, F{0, 0}, F{3, 1, {2, 50, 0, 1, 0}}};
    const std::vector<F> second = {F{7, 3}, F{4, 0, {4, 100.5, 0, 1, 0}}};
    struct Case {
        const std::vector<DigitalFilter>& a;
        const std::vector<DigitalFilter>* b;
        const char* title;
    } const cases[] = {
        {none, nullptr, "S1 F1 plot"},
        {skipped, &none, "S1 F1 plot"},
        {first, nullptr, "S1 F1 plot [Moving average (5); Butterworth (highpass 2 50 zero-phase distort)]"},
        {none, &second, "S1 F1 plot [Median (3); FFT (lowpass 4 100.5)]"},
        {skipped, &second, "S1 F1 plot [Median (3); FFT (lowpass 4 100.5)]"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(plotTitleWithFilters("S1 F1 plot", k.a, k.b), k.title);
}

TEST_F(EnsembleWindow, APeriodsColourWellKeepsTheChosenColourForThePlots)
{
    OwnPrefs prefs;
    Trace d;
    auto* c = EventEnsembleController::initWithEventDetect(&d);
    auto& chooser = EventEnsembleController::periodColorChooser();
    const auto kept = chooser;
    std::vector<int> asked;
    std::optional<kv::Color> answer = kv::Color{0.25, 0.5, 0.75, 1};
    // The handler reads answer by reference, so one lambda serves both clicks: first it returns a
    // colour, and after the reset an empty optional, which means cancelled.
    chooser = [&](EventEnsembleController&, int period, const kv::Color&) {
        asked.push_back(period);
        return answer;
    };
    // One period only: the first well is the only one enabled.
    ASSERT_NE(c->periodColorWell(0), nullptr);
    EXPECT_TRUE(c->periodColorWell(0)->isEnabled());
    EXPECT_FALSE(c->periodColorWell(1)->isEnabled());
    c->periodColorWell(0)->click();
    EXPECT_EQ(asked, std::vector<int>{0});
    EXPECT_EQ(ensemblePeriodColor(0), (kv::Color{0.25, 0.5, 0.75, 1}));
    // The icon must show the new colour, not just the stored value. Scaled to 255, 0.25, 0.5 and
    // 0.75 give 63.75, 127.5 and 191.25, which round to 64, 128 and 191.
    EXPECT_EQ(c->periodColorWell(0)->icon().pixmap(18, 12).toImage().pixel(4, 4), qRgb(64, 128, 191));
    // Cancelled: the colour stays.
    answer.reset();
    c->periodColorWell(0)->click();
    EXPECT_EQ(ensemblePeriodColor(0), (kv::Color{0.25, 0.5, 0.75, 1}));
    chooser = kept;
}
