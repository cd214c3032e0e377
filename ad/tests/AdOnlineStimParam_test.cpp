// The on-line window's stimulus parameter sets: the outline beside its
// controls makes, renames, selects and deletes groups and sets, a selected set
// brings back its settings with the window's trace places, and the library is
// kept in the preference file, one per board name.
#include <gtest/gtest.h>

#include <optional>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "ad/AdOnline.h"
#include "ad/AdOnlineNS.h"
#include "ad/AdPreferences.h"
#include "ad/StimParamNS.h"
#include "devices/SimulatedAdBoard.h"
#include "foundation/PreferenceFile.h"
#include "foundation/tests/PrefTestSupport.h"
#include "platform/appleDouble.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/resourceMap.h"
#include "platform/testing/kdtest.h"

namespace {

struct StimParamOutline : ::testing::Test {
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        w = std::make_unique<AdOnline>(&board);
        kept = AdOnline::shared();
        AdOnline::shared() = w.get();
        ASSERT_EQ(w->openOnlineWindow(), 0);
        auto* c = dynamic_cast<AdOnlineNS*>(w->controller());
        ASSERT_NE(c, nullptr);
        top = c->widget();
        outline = c->stimParamOutlineView;
        ASSERT_NE(outline, nullptr);
        EXPECT_EQ(c->stimparam(), &w->stimparam);
        EXPECT_TRUE(outline->isHeaderHidden());
    }
    void TearDown() override
    {
        AdOnline::shared() = kept;
        w.reset();
    }
    QPushButton* button(const char* name) { return top->findChild<QPushButton*>(name); }

    OwnPrefs prefs;
    SimulatedAdBoard board;
    std::unique_ptr<AdOnline> w;
    AdOnline* kept = nullptr;
    QWidget* top = nullptr;
    StimParamOutlineViewNS* outline = nullptr;
};

TEST_F(StimParamOutline, MakesRenamesSelectsAndDeletesGroupsAndSets)
{
    QPushButton* del = button("deleteParamButton");
    QPushButton* upd = button("updateParamButton");
    ASSERT_TRUE(del && upd && button("newUnitButton") && button("newGroupButton"));
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(upd->isEnabled());

    // A set with nothing selected goes into a new group and is selected once shown.
    w->repeatCount = 3;
    QTest::mouseClick(button("newUnitButton"), Qt::LeftButton);
    ASSERT_EQ(outline->topLevelItemCount(), 1);
    QTreeWidgetItem* group = outline->topLevelItem(0);
    ASSERT_EQ(group->childCount(), 1);
    EXPECT_EQ(group->text(0).toStdString(), "untitled group");
    EXPECT_EQ(group->child(0)->text(0).toStdString(), "untitled");
    EXPECT_TRUE(group->isExpanded());
    EXPECT_EQ(outline->currentItem(), group->child(0));
    EXPECT_EQ(w->stimparam.curUnit(), w->stimparam.bunches[0]->units[0].get());
    EXPECT_TRUE(del->isEnabled());
    EXPECT_TRUE(upd->isEnabled());

    // Renaming a row renames its set; collapsing a group is kept with it.
    group->child(0)->setText(0, "train");
    EXPECT_EQ(w->stimparam.bunches[0]->units[0]->title, "train");
    group->setExpanded(false);
    EXPECT_FALSE(w->stimparam.bunches[0]->isContainerOpen);
    group->setExpanded(true);

    // Selecting the set again brings back its settings.
    w->repeatCount = 9;
    outline->setCurrentItem(group);
    EXPECT_FALSE(upd->isEnabled()) << "a group is not updated";
    EXPECT_EQ(w->repeatCount, 9) << "selecting a group applies nothing";
    outline->setCurrentItem(group->child(0));
    EXPECT_EQ(w->repeatCount, 3);

    // Update takes the window's settings into the selected set.
    w->repeatCount = 5;
    QTest::mouseClick(upd, Qt::LeftButton);
    w->repeatCount = 1;
    outline->setCurrentItem(group);
    outline->setCurrentItem(outline->topLevelItem(0)->child(0));
    EXPECT_EQ(w->repeatCount, 5);

    // A second set goes into the selected set's group; deleting the group takes both.
    QTest::mouseClick(button("newUnitButton"), Qt::LeftButton);
    ASSERT_EQ(outline->topLevelItemCount(), 1);
    EXPECT_EQ(outline->topLevelItem(0)->childCount(), 2);
    QTest::mouseClick(button("newGroupButton"), Qt::LeftButton);
    EXPECT_EQ(outline->topLevelItemCount(), 2);
    outline->setCurrentItem(outline->topLevelItem(0));
    QTest::mouseClick(del, Qt::LeftButton);
    ASSERT_EQ(outline->topLevelItemCount(), 1);
    EXPECT_EQ(outline->topLevelItem(0)->childCount(), 0);
    EXPECT_EQ(w->stimparam.bunches.size(), 1u);
    EXPECT_FALSE(del->isEnabled());
}

TEST_F(StimParamOutline, ASelectedSetKeepsTheTracePlacesAndWhenAskedTheHardwareGains)
{
    for (bool keepGains : {false, true}) {
        SCOPED_TRACE(keepGains);
        w->channels[0].scale = 1.0;
        w->stimparam.bunches.clear();
        StimParamUnit* unit = w->stimparam.newUnitToBunch(nullptr, w.get());
        w->keepHardwareGains = keepGains;
        w->channels[0].scale = 2.5;
        w->channels[0].displayBottom = -1000;
        w->channels[0].displaySpan = 0;
        w->tracePositions[0] = 0.25f;
        ASSERT_EQ(w->applyStimulusSet(*unit), 0);
        EXPECT_EQ(w->channels[0].displayBottom, -1000);
        EXPECT_EQ(w->channels[0].displaySpan, 1) << "a span of at least 1";
        EXPECT_FLOAT_EQ(w->tracePositions[0], 0.25f);
        EXPECT_DOUBLE_EQ(w->channels[0].scale, keepGains ? 2.5 : 1.0);
    }
}

TEST_F(StimParamOutline, TheLibraryIsKeptInThePreferenceFileBesideTheBoardsOtherSettings)
{
    addAdPreferenceRecords();
    const std::string board = w->boardName();
    kv::Value stored = kv::Value::dictionary();
    kv::Value entry = kv::Value::dictionary();
    entry.set("other", kv::Value(5));
    stored.set(board, entry);
    kv::Value another = kv::Value::dictionary();
    another.set("stimulator", kv::Value(kv::Bytes{1, 2, 3}));
    stored.set("another board", another);
    Pref("AdOnlinePref").setValue(stored);

    StimParamUnit* u = w->stimparam.newUnitToBunch(nullptr, w.get());
    u->title = "ramp";
    w->stimparam.bunches[0]->title = "day 1";
    w->stimparam.newUnitToBunch(w->stimparam.bunches[0].get(), w.get())->title = "steps";
    std::vector<std::uint8_t> library;
    w->stimparam.flatten(library);

    const std::string path = kdtest::testPath("stim.kvpref");
    ASSERT_EQ(savePreferenceFile(path), 0);
    kv::forks::Sidecar side;
    ASSERT_EQ(kv::forks::readSidecar(path, side), 0);
    kv::ResourceMap map;
    ASSERT_EQ(kv::ResourceMap::parse(side.resourceFork.data(), side.resourceFork.size(), map), 0);
    const kv::Resource* r = map.find(kStimulatorRecordType, 1000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data, library);
    const kv::Value now = Pref("AdOnlinePref").value();
    ASSERT_NE(now.get(board).get("stimulator").asData(), nullptr);
    EXPECT_EQ(*now.get(board).get("stimulator").asData(), library);
    EXPECT_EQ(now.get(board).get("other").intValue(), 5) << "the board's other settings stay";
    EXPECT_EQ(*now.get("another board").get("stimulator").asData(), (kv::Bytes{1, 2, 3}));

    // Saving again leaves the library as the type's only record; records of other types stay.
    map.put(kStimulatorRecordType, 1001, {9});
    map.put(kStimulatorRecordType, -5, {9});
    map.put(kv::fourCharCode("xtra"), 1001, {7});
    kv::Bytes fork;
    ASSERT_EQ(map.serialize(fork), 0);
    ASSERT_EQ(kv::forks::writeResourceFork(path, fork), 0);
    ASSERT_EQ(savePreferenceFile(path), 0);
    ASSERT_EQ(kv::forks::readSidecar(path, side), 0);
    ASSERT_EQ(kv::ResourceMap::parse(side.resourceFork.data(), side.resourceFork.size(), map), 0);
    EXPECT_EQ(map.count(kStimulatorRecordType), 1u);
    ASSERT_NE(map.find(kStimulatorRecordType, 1000), nullptr);
    EXPECT_EQ(map.find(kStimulatorRecordType, 1000)->data, library);
    EXPECT_NE(map.find(kv::fourCharCode("xtra"), 1001), nullptr);

    // Read back with the preference file, and shown in the outline.
    w->stimparam.bunches.clear();
    outline->reloadData();
    ASSERT_EQ(loadPreferenceFile(path, true), 0);
    ASSERT_EQ(w->stimparam.bunches.size(), 1u);
    EXPECT_EQ(w->stimparam.bunches[0]->title, "day 1");
    ASSERT_EQ(w->stimparam.bunches[0]->units.size(), 2u);
    EXPECT_EQ(w->stimparam.bunches[0]->units[1]->title, "steps");
    ASSERT_EQ(outline->topLevelItemCount(), 1);
    EXPECT_EQ(outline->topLevelItem(0)->child(0)->text(0).toStdString(), "ramp");

    // The preference entry alone gives the library; without it and without the resource, 256.
    w->stimparam.bunches.clear();
    EXPECT_EQ(w->readStimulusLibrary(nullptr), 0);
    EXPECT_EQ(w->stimparam.bunches.size(), 1u);
    Pref("AdOnlinePref").setValue(kv::Value::dictionary());
    w->stimparam.bunches.clear();
    EXPECT_EQ(w->readStimulusLibrary(nullptr), 256);
    EXPECT_TRUE(w->stimparam.bunches.empty());
}

// The on-line window's library goes with its window, while the outline's
// widget is deleted later from the event loop: the outline must not reach it.
TEST(StimParamOutlineLifetime, ALibraryGoneBeforeItsOutlineIsNoLongerReached)
{
    kv::qt::testing::host();
    std::optional<StimParam> library;
    library.emplace();
    library->newGroup();
    auto view = std::make_unique<StimParamOutlineViewNS>();
    view->setupWitnOutlineView(&*library, nullptr);
    EXPECT_EQ(view->topLevelItemCount(), 1);

    library.reset();
    EXPECT_EQ(view->topLevelItemCount(), 0) << "rows of a gone library are dropped";

    // A new library in the same memory is not the old outline's.
    library.emplace();
    bool reloaded = false;
    library->reloadView = [&reloaded] { reloaded = true; };
    view->newGroup();
    EXPECT_TRUE(library->bunches.empty());
    view.reset();
    EXPECT_TRUE(library->reloadView) << "the outline's end must leave another library alone";
    library->reloadView();
    EXPECT_TRUE(reloaded);
}

}  // namespace
