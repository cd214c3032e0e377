// The colour table editor: where the edited table is registered, the store
// rules of its three lists, formulas and closing with OK or Cancel.
#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "image/display/EditCLUT.h"
#include "image/display/ImageBase.h"
#include "image/document/BioImage.h"

namespace {

// A table with a single colour entry whose red value equals its index, so that tables with
// different indexes also differ in content.
ColorLutRef fixed(const std::string& name, std::int16_t index)
{
    auto l = std::make_shared<ColorLut>(name, index);
    l->setRgbs({ColorLut::Entry{std::uint16_t(index), 0, 0}});
    return l;
}

// Built-in tables 10 and 8000, user tables 30 and 20, an image with its own table 40.
class EditCLUTTest : public ::testing::Test {
protected:
    // The store belongs to the fixture and is made current only for the length of a test, so the
    // preferences written here never reach the store that was current before.
    PrefStore store;
    PrefStore* previous = nullptr;
    BioImage image{1};
    void SetUp() override
    {
        previous = PrefStore::current();
        store.setPref(kv::Value::dictionary());
        PrefStore::setCurrent(&store);
        ColorLut::setResourceFolder("/nonexistent");
        ColorLut::reloadAppProper();
        // lutsAppProper() gives a reference, so the assignment replaces the shared built-in list
        // itself. This list and the user list are given in descending order on purpose: a test
        // that sees them ascending knows the editor sorted them.
        ColorLut::lutsAppProper() = {fixed("grey", 8000), fixed("app10", 10)};
        ColorLut::setLutsUserPref({fixed("user30", 30), fixed("user20", 20)});
        image.ownLuts = {fixed("file40", 40)};
    }
    void TearDown() override
    {
        // The built-in list is shared by all tests of the process, so it is loaded again after the
        // folder is reset. The previous store must be made current before the fixture goes, or the
        // current pointer would be left pointing at a destroyed member.
        ColorLut::setResourceFolder("");
        ColorLut::reloadAppProper();
        PrefStore::setCurrent(previous);
    }
    // The image's current index must be set before the editor is made, since that index decides
    // which table is edited. The lists are looked at only after awakeFromNib() has run.
    EditCLUT open(std::int16_t currentIndex)
    {
        image.displayRange->lutIndex = currentIndex;
        EditCLUT e(&image);
        e.awakeFromNib();
        return e;
    }
    // Keeps the order of the list, so comparing the result checks the sorting and the place of
    // added tables as well as which tables are there.
    static std::vector<int> indexes(const ColorLutList& list)
    {
        std::vector<int> out;
        for (const ColorLutRef& l : list)
            out.push_back(l->index);
        return out;
    }
};

} // namespace

TEST_F(EditCLUTTest, OpensOnTheCurrentTableWithSortedLists)
{
    // The row is counted in the sorted list: table 30 is stored first in the user list but stands
    // in row 1 behind table 20. A list of -1 means that no list holds the index.
    struct Case {
        std::int16_t index;
        const char* category;
        int list, row;
    };
    const Case cases[] = {
        {10, "app proper", EditCLUT::App, 0},
        {30, "user pref", EditCLUT::User, 1},
        {40, "file proper", EditCLUT::File, 0},
        {77, "not registered", -1, -1},
    };
    for (const Case& c : cases) {
        EditCLUT e = open(c.index);
        EXPECT_EQ(indexes(e.luts[EditCLUT::App]), (std::vector<int>{10, 8000}));
        EXPECT_EQ(indexes(e.luts[EditCLUT::User]), (std::vector<int>{20, 30}));
        // Holds for index 77 too: an index found in no list still gives a table to edit, which
        // carries that index.
        ASSERT_TRUE(e.clut);
        EXPECT_EQ(e.clut->index, c.index);
        EXPECT_EQ(e.category, c.category);
        EXPECT_EQ(e.notRegistered, c.list < 0);
        EXPECT_FALSE(e.dirty);
        EXPECT_FALSE(e.updateOriginalEnabled);
        if (c.list >= 0)
            EXPECT_EQ(e.selectedRow[c.list], c.row) << c.index;
    }
    // the edited table is a copy
    EditCLUT e = open(30);
    // Compares the pointers, not the contents: if both were one object, edits would reach the list
    // before they are written back, and Cancel could not drop them.
    EXPECT_NE(e.clut, e.luts[EditCLUT::User][1]);
}

TEST_F(EditCLUTTest, OnlyUserAndFileTablesCanBeWrittenBack)
{
    EditCLUT e = open(10);
    e.paramChanged();
    EXPECT_TRUE(e.dirty);
    EXPECT_FALSE(e.updateOriginalEnabled);  // a built-in table
    e.putToUserPref();
    // The added table goes to the end; the list is not sorted again while the editor is open.
    EXPECT_EQ(indexes(e.luts[EditCLUT::User]), (std::vector<int>{20, 30, 10}));
    e.paramChanged();
    EXPECT_EQ(e.category, "app proper");  // the built-in list is searched first
    EXPECT_FALSE(e.updateOriginalEnabled);

    // selecting a user table edits it; changed, it can be written back
    e.selectionChanged(EditCLUT::User, 0);
    EXPECT_EQ(e.clut->index, 20);
    EXPECT_FALSE(e.dirty);
    EXPECT_EQ(e.category, "user pref");
    // Being a user table is not enough: writing back also needs a change, which paramChanged()
    // reports below.
    EXPECT_FALSE(e.updateOriginalEnabled);
    e.clut->name = "renamed";
    e.paramChanged();
    EXPECT_TRUE(e.updateOriginalEnabled);
    e.updateOriginal();
    EXPECT_FALSE(e.dirty);
    EXPECT_EQ(e.luts[EditCLUT::User][0]->name, "renamed");
    // The list receives a copy again, so edits made after the update stay out of it until the next
    // one.
    EXPECT_NE(e.luts[EditCLUT::User][0], e.clut);

    // selecting the table already edited changes nothing
    e.clut->name = "again";
    e.paramChanged();
    e.selectionChanged(EditCLUT::User, 0);
    EXPECT_TRUE(e.dirty);
    // Had the selection loaded the row again, the name would be back to "renamed" and the unstored
    // edit lost.
    EXPECT_EQ(e.clut->name, "again");
}

TEST_F(EditCLUTTest, UpdateOriginalReplacesTheFirstOfTwoWithTheSameIndex)
{
    // Nothing forbids two tables with one index. Both keep their relative order when the editor
    // sorts, so "first" stays in row 0 and is the one replaced, with no third table added.
    ColorLut::setLutsUserPref({fixed("first", 30), fixed("second", 30)});
    EditCLUT e = open(30);
    e.clut->name = "edited";
    e.paramChanged();
    e.updateOriginal();
    ASSERT_EQ(e.luts[EditCLUT::User].size(), 2u);
    EXPECT_EQ(e.luts[EditCLUT::User][0]->name, "edited");
    EXPECT_EQ(e.luts[EditCLUT::User][1]->name, "second");
}

TEST_F(EditCLUTTest, FormulasAreComputedThroughTheFormulaLanguage)
{
    EditCLUT e = open(40);
    e.clut->formulaR = "x";
    e.clut->formulaG = "65535-x";
    e.clut->formulaB = "x*(";  // does not compile: zero
    e.formulaChanged();
    EXPECT_TRUE(e.clut->byFormula);
    EXPECT_TRUE(e.dirty);
    EXPECT_TRUE(e.updateOriginalEnabled);
    // x runs from 0 to 65535 over the 256 entries, so entry i has x = 257 * i. Entry 0 gives red 0
    // and green 65535; the broken blue formula gives 0 without spoiling the other two.
    EXPECT_EQ(e.clut->rgbU16(0), (ColorLut::Entry{0, 65535, 0}));
    EXPECT_EQ(e.clut->rgbU16(255), (ColorLut::Entry{65535, 0, 0}));
    EXPECT_EQ(e.clut->rgbU16(1).x, 257);
    e.clut->formulaR = "x/2";
    e.formulaChanged();  // the colours are computed again
    // 65535 / 2 is 32767.5, which is rounded up and not cut off.
    EXPECT_EQ(e.clut->rgbU16(255).x, 32768);
}

TEST_F(EditCLUTTest, RemovingTakesTheClickedRowOfTheFileOrUserList)
{
    EditCLUT e = open(10);
    e.putToFileProper();
    // The arguments are the clicked rows of the file list and of the user list, -1 for none.
    // removeLut() works on the rows noted here, so this call has to come first.
    e.menuWillOpen(-1, -1);
    e.removeLut();  // nothing clicked: nothing removed
    EXPECT_EQ(e.luts[EditCLUT::User].size(), 2u);
    EXPECT_EQ(e.luts[EditCLUT::File].size(), 2u);
    e.menuWillOpen(1, 0);  // the file table's row wins
    e.removeLut();
    // Table 10 had been appended as row 1 of the file list, and that row is gone; row 0 of the
    // user list, passed along with it, is untouched.
    EXPECT_EQ(indexes(e.luts[EditCLUT::File]), (std::vector<int>{40}));
    EXPECT_EQ(e.luts[EditCLUT::User].size(), 2u);
    e.menuWillOpen(-1, 1);
    e.removeLut();
    EXPECT_EQ(indexes(e.luts[EditCLUT::User]), (std::vector<int>{20}));
    e.menuWillOpen(0, 0);  // the file table's first row is a row like the others
    e.removeLut();
    EXPECT_TRUE(e.luts[EditCLUT::File].empty());
    EXPECT_EQ(indexes(e.luts[EditCLUT::User]), (std::vector<int>{20}));
}

TEST_F(EditCLUTTest, OkStoresTheListsAndCancelStoresNothing)
{
    int asked = 0;
    // Stands for a user who answers no. It counts the questions, so the tests below can also show
    // that none was asked.
    auto refuse = [&](const std::string& q) {
        EXPECT_EQ(q, EditCLUT::unstoredChangesText);
        ++asked;
        return false;
    };
    {
        // Cancel after putting a table to the user list: the preference stays
        EditCLUT e = open(40);
        e.putToUserPref();
        EXPECT_TRUE(e.okOrCancel(2, refuse));
        // Still 30 before 20: the editor sorted its own list, and Cancel stores neither that order
        // nor the added table.
        EXPECT_EQ(indexes(ColorLut::lutsUserPref()), (std::vector<int>{30, 20}));
        EXPECT_EQ(indexes(image.ownLuts), (std::vector<int>{40}));
    }
    {
        // OK with unstored changes asks; refused, the editor stays open and nothing is stored
        EditCLUT e = open(10);
        e.putToFileProper();
        e.paramChanged();
        EXPECT_FALSE(e.okOrCancel(1, refuse));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(indexes(image.ownLuts), (std::vector<int>{40}));
        EXPECT_TRUE(e.okOrCancel(1, [](const std::string&) { return true; }));
        EXPECT_EQ(indexes(image.ownLuts), (std::vector<int>{40, 10}));
    }
    {
        // OK without changes stores both lists without asking, the user list in its order
        EditCLUT e = open(30);
        // The user list goes from 20, 30 to 20, 30, 30, and removing row 0 leaves 30, 30. The
        // duplicate is stored as it is.
        e.putToUserPref();
        e.menuWillOpen(-1, 0);
        e.removeLut();
        EXPECT_TRUE(e.okOrCancel(1, refuse));
        // Still 1 from the block before: putting and removing tables does not count as an unstored
        // change of the edited table.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(indexes(ColorLut::lutsUserPref()), (std::vector<int>{30, 30}));
        EXPECT_TRUE(store.pref().get("ColotLut_UserPref").isArray());
    }
}

// ---- the editor's window, on the offscreen host

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "image/display/EditCLUTController.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"

TEST_F(EditCLUTTest, WindowShowsTheListsAndStoresOnOk)
{
    keptstate::KeptUserInterface keptUi;
    dialogtesting::installDialogHosts();
    using dialogtesting::child;
    const char* kName = "EditCLUT";
    std::string category, formulaShown;
    bool updateEnabled = true;
    int userRows = 0;
    // Queued before the modal run because that call returns only when the dialog closes; the timer
    // starts the steps from inside its loop. Each button click is a step of its own, so the loop
    // has dealt with one control before the next is used. The second step overwrites what the
    // first read, so the checks after the run see the state after the edit.
    dialogtesting::soonSteps(kName, {[&] {
                                         category = child<QLabel>(kName, "indexCategory")->text().toStdString();
                                         updateEnabled = child<QPushButton>(kName, "updateOriginal")->isEnabled();
                                         auto* user = child<QTableView>(kName, "tvUser");
                                         userRows = user->model()->rowCount();
                                         user->selectRow(1);  // the table of index 30
                                         auto* r = child<QLineEdit>(kName, "formulaR");
                                         r->setText("x/2");
                                         // setText() alone does not emit textEdited, so the signal
                                         // is sent by hand to make the edit look typed.
                                         Q_EMIT r->textEdited(r->text());
                                     },
                                     [&] {
                                         category = child<QLabel>(kName, "indexCategory")->text().toStdString();
                                         updateEnabled = child<QPushButton>(kName, "updateOriginal")->isEnabled();
                                         dialogtesting::click(kName, "updateOriginal");
                                     },
                                     [&] { dialogtesting::click(kName, "ok"); }});
    // An index in no list, so the dialog opens without a user table selected and the category
    // changes only through the row selected in the first step.
    image.displayRange->lutIndex = 77;
    int asked = 0;
    // Takes hold of the present handler before it is replaced: the new one refers to the local
    // counter and must not stay in place after this test.
    const kdtest::KeptValue keptConfirm{EditCLUTController::confirmUnstoredChanges()};
    EditCLUTController::confirmUnstoredChanges() = [&](const std::string&) {
        ++asked;
        return true;
    };
    EXPECT_EQ(EditCLUTController::runModalWithImage(&image), 1);
    EXPECT_EQ(userRows, 2);
    EXPECT_EQ(category, "user pref");
    EXPECT_TRUE(updateEnabled);
    EXPECT_EQ(asked, 0);  // written back: nothing left unstored
    const ColorLutList user = ColorLut::lutsUserPref();
    ASSERT_EQ(user.size(), 2u);
    // Row 1 now holds table 30, though it was stored first: OK stored the list in the editor's
    // sorted order.
    EXPECT_EQ(user[1]->index, 30);
    EXPECT_EQ(user[1]->formulaR.value_or(""), "x/2");
    // SetUp gave this table one entry only, so the value shows that the formula's colours were
    // stored along with its text.
    EXPECT_EQ(user[1]->rgbU16(255).x, 32768);
}
