// The digital filter chain dialog: rows per filter, kind changes with the
// stored defaults of each kind, added rows, OK, Cancel, one dialog at a time.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Pref.h"
#include "foundation/windowT.h"
#include "image/sequence/SeqImage.h"
#include "image/tests/DialogTesting.h"
#include "numeric/digitalFilterChain.h"

namespace {
using namespace dialogtesting;

// The helpers and soonSteps() find the open dialog by this name; under another name the steps
// would have no dialog to act on.
constexpr const char* kName = "DialogDigitalFilters";

// Gives each test its own empty store as the current one. OK writes a default for each kind into
// the current store, so with a shared store one test's defaults would turn up in another that
// expects the built-in ones.
struct FiltersDialog : ::testing::Test {
    PrefStore prefs;
    PrefStore* previous = nullptr;
    void SetUp() override
    {
        installDialogHosts();
        // Read before setCurrent() replaces it, because TearDown() hands it back and the store
        // held by the fixture is destroyed with the test.
        previous = PrefStore::current();
        PrefStore::setCurrent(&prefs);
    }
    void TearDown() override { PrefStore::setCurrent(previous); }
};

// Builds a filter from its kind, its option and at most five parameters. Values past the fifth are
// ignored, and parameters not given keep what DigitalFilter starts with, as in filter(0, 5).
DigitalFilter filter(int type, int option, std::vector<double> p = {})
{
    DigitalFilter f;
    f.type = type;
    f.option = option;
    for (std::size_t i = 0; i < p.size() && i < 5; ++i)
        f.params[i] = p[i];
    return f;
}

// Looks the row up again on each call, so a step sees the rows as they are after an earlier step
// added one or changed a kind. Null without an open dialog or a row of that number.
QWidget* row(int i)
{
    QWidget* d = openDialog(kName);
    return d ? d->findChild<QWidget*>(QString("row%1").arg(i)) : nullptr;
}

// Counts row0, row1 and so on up to the first missing number; without an open dialog the answer is
// 0.
int rowCount()
{
    int n = 0;
    while (row(n))
        ++n;
    return n;
}

// Null when the row is missing or holds no child of that name and type; choose() and typeInto()
// check for it before they use the widget.
template <class W>
W* inRow(int i, const char* name)
{
    QWidget* r = row(i);
    return r ? r->findChild<W*>(name) : nullptr;
}

// Picks a pop-up item with the keyboard, as the user does (one step, one action).
void choose(QComboBox* c, int index)
{
    // A failed ASSERT leaves only this helper, so the calling step still goes on to its next
    // statement.
    ASSERT_NE(c, nullptr);
    c->setFocus();
    // setCurrentIndex() does not emit activated(), while a key press does. The box is therefore
    // set to the neighbour and the key makes the last move: for index 3 it is set to 2, then Down
    // selects 3.
    if (index > 0) {
        c->setCurrentIndex(index - 1);
        QTest::keyClick(c, Qt::Key_Down);
    } else {
        // Item 0 has no item above it to come down from, so it is reached with Up from item 1; the
        // box needs two items for that.
        c->setCurrentIndex(1);
        QTest::keyClick(c, Qt::Key_Up);
    }
}

// A kind's position in the pop-up is also its DigitalFilter::type: choosing item 4 gives a filter
// of type 4 in BuiltInDefaultsWithoutStoredOnes.
void chooseKind(int rowIndex, int kind) { choose(inRow<QComboBox>(rowIndex, "kind"), kind); }

// With everything selected the first key replaces the old text. The keys arrive one at a time, so
// the dialog also sees the values in between: "25" passes through 2.
void typeInto(QLineEdit* e, const char* text)
{
    ASSERT_NE(e, nullptr);
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
}

void pressButton(const char* name)
{
    auto* b = child<QPushButton>(kName, name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
}

// Answers "?" for a null pointer or another kind of widget, so a missing field shows as a failed
// comparison and not as a crash.
std::string text(QWidget* w)
{
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText().toStdString();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text().toStdString();
    return "?";
}

// The raw bytes of one kind's stored default, or an empty vector when nothing is stored as data.
// Reading them with at() then throws instead of running past the end.
std::vector<std::uint8_t> stored(const std::string& name)
{
    const kv::Value v = Pref(kv::Value("DigitalFilter_" + name)).value();
    const kv::Bytes* b = v.isData() ? v.asData() : nullptr;
    return b ? *b : std::vector<std::uint8_t>();
}

// The sizes are asserted first because the loop indexes both chains by the length of a. The
// doubles are compared exactly, so a parameter that went through rounded text would fail.
void expectSame(const DigitalFilterChain& a, const DigitalFilterChain& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].type, b[i].type) << i;
        EXPECT_EQ(a[i].option, b[i].option) << i;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(a[i].params[k], b[i].params[k]) << i << " p" << k;
    }
}

} // namespace

TEST_F(FiltersDialog, EmptyChainShowsOneNoneRowAndOkLeavesItEmpty)
{
    DigitalFilterChain chain;
    int rows = 0;
    bool relayoutShown = true;
    std::string kind, title;
    // Queued before the dialog is run: runDigitalFiltersDialog() returns only when the dialog has
    // ended, so the steps have to be waiting by then.
    soonSteps(kName, {[&] {
        rows = rowCount();
        relayoutShown = child<QPushButton>(kName, "relayout")->isVisible();  // "Apply again": two filters or more
        kind = text(inRow<QComboBox>(0, "kind"));
        title = openDialog(kName)->windowTitle().toStdString();
        pressButton("ok");
    }});
    const std::string given = "Filter: plot ()";
    // The result is 0 after OK, 257 after Cancel and 256 when another such dialog is already open.
    EXPECT_EQ(runDigitalFiltersDialog(chain, nullptr, {}, &given), 0);
    EXPECT_EQ(rows, 1);
    EXPECT_FALSE(relayoutShown);
    EXPECT_EQ(kind, "none");
    EXPECT_EQ(title, given);
    EXPECT_TRUE(chain.empty());
    // The record has 8 bytes up to the end of its length, then 56: kind at 12, option at 16,
    // parameter count at 20 and five doubles from 24, so 24 + 5 * 8 = 64. Parameter 4 therefore
    // starts at 24 + 4 * 8 = 56.
    const std::vector<std::uint8_t> none = stored("none");
    ASSERT_EQ(none.size(), 64u);
    EXPECT_EQ(none[4], 56);   // the record's length
    EXPECT_EQ(none[12], 0);   // kind none
    EXPECT_EQ(none[16], 5);   // its window
    EXPECT_EQ(none[20], 5);   // five parameters
}

TEST_F(FiltersDialog, OkDropsOnlyTrailingNoneFiltersAndStoresEachKind)
{
    // Of the three none filters only those at 3 and 4 go, since no real filter follows them. The
    // one at 1 stays, because dropping it would move the median; 5 filters become 3.
    DigitalFilterChain chain = {filter(1, 7), filter(0, 5), filter(7, 9), filter(0, 5), filter(0, 5)};
    int rows = 0;
    bool relayoutShown = false;
    std::string window;
    soonSteps(kName, {[&] {
                          rows = rowCount();
                          relayoutShown = child<QPushButton>(kName, "relayout")->isVisible();
                          // Read before the typing replaces it, so this is the window the chain
                          // came in with.
                          window = text(inRow<QLineEdit>(2, "window"));
                          typeInto(inRow<QLineEdit>(2, "window"), "11");
                      },
                      [&] { pressButton("ok"); }});
    EXPECT_EQ(runDigitalFiltersDialog(chain, nullptr, {}, nullptr), 0);
    EXPECT_EQ(rows, 5);
    EXPECT_TRUE(relayoutShown);
    EXPECT_EQ(window, "9");
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0].type, 1);
    EXPECT_EQ(chain[1].type, 0);
    EXPECT_EQ(chain[2].type, 7);
    EXPECT_EQ(chain[2].option, 11);
    EXPECT_EQ(stored("Median").at(16), 11);
    EXPECT_EQ(stored("Moving average").at(16), 7);
}

TEST_F(FiltersDialog, CancelAfterEditsKindChangesAndAddedRowsGivesTheChainBack)
{
    // A separate copy to compare with, because the dialog works on the chain it is given while it
    // is open.
    const DigitalFilterChain before = {filter(3, 1, {2, 150, 30, 1, 3}), filter(2, 8)};
    DigitalFilterChain chain = before;
    int applied = 0;
    std::size_t sizeSeen = 0;
    soonSteps(kName, {[&] { typeInto(inRow<QLineEdit>(0, "frequency"), "77"); },
                      [&] { chooseKind(1, 5); },  // Bessel
                      [&] { pressButton("add"); },
                      [&] {
                          // The added row is already in the caller's chain here, 2 + 1 = 3, so
                          // Cancel has to put the old filters back and not merely leave the chain
                          // alone.
                          sizeSeen = chain.size();
                          pressButton("cancel");
                      }});
    EXPECT_EQ(runDigitalFiltersDialog(chain, nullptr, [&] { ++applied; }, nullptr), 257);
    // A lower bound, because "77" alone is two keys and each may apply.
    EXPECT_GE(applied, 3);
    EXPECT_EQ(sizeSeen, 3u);
    expectSame(chain, before);
}

TEST_F(FiltersDialog, EveryChangeIsInTheChainWhenApplied)
{
    DigitalFilterChain chain = {filter(3, 0, {4, 150, 150, 0, 3})};
    std::vector<double> frequencies;
    std::vector<int> passes;
    // Both start as the opposite of what is expected, so the test fails if the step that reads
    // them does not run.
    bool bandViewShown = false, cutoffViewShown = true;
    soonSteps(kName, {[&] { typeInto(inRow<QLineEdit>(0, "frequency"), "25"); },
                      [&] { choose(inRow<QComboBox>(0, "passType"), 2); },
                      [&] {
                          bandViewShown = inRow<QWidget>(0, "bandLabels")->isVisible();
                          cutoffViewShown = inRow<QWidget>(0, "cutoffLabel")->isVisible();
                          pressButton("ok");
                      }});
    // Reads the chain inside the callback, which shows that a change is stored before the caller
    // is told of it.
    auto apply = [&] {
        frequencies.push_back(chain[0].params[1]);
        passes.push_back(chain[0].option);
    };
    EXPECT_EQ(runDigitalFiltersDialog(chain, nullptr, apply, nullptr), 0);
    // Two keys and one pop-up change make at least three calls.
    ASSERT_GE(frequencies.size(), 3u);
    EXPECT_EQ(frequencies[0], 2);  // the first key
    EXPECT_EQ(frequencies.back(), 25);
    EXPECT_EQ(passes.back(), 2);
    EXPECT_TRUE(bandViewShown);
    EXPECT_FALSE(cutoffViewShown);
    EXPECT_EQ(chain[0].option, 2);
    EXPECT_EQ(chain[0].params[1], 25);
    EXPECT_EQ(chain[0].params[2], 150);  // shown shortened ("2e+02"), kept exact while not edited
}

TEST_F(FiltersDialog, SwitchingKindsBringsBackEachKindsDefault)
{
    // Butterworth values confirmed with OK once come back when a row returns
    // to Butterworth from a moving average.
    DigitalFilterChain first = {filter(3, 1, {3, 40, 20, 1, 2})};
    soonSteps(kName, {[&] { pressButton("ok"); }});
    ASSERT_EQ(runDigitalFiltersDialog(first, nullptr, {}, nullptr), 0);

    // The Butterworth row holds order 5, but coming back to the kind must give the stored order 3.
    // The moving average in row 0 has window 12, which is not taken for row 1 either: defaults
    // come from the store, not from other rows.
    DigitalFilterChain chain = {filter(1, 12), filter(3, 0, {5, 60, 10, 0, 1})};
    std::string order, window;
    soonSteps(kName, {[&] { chooseKind(1, 1); },  // Butterworth -> moving average
                      [&] {
                          window = text(inRow<QLineEdit>(1, "window"));
                          chooseKind(1, 3);  // and back
                      },
                      [&] {
                          order = text(inRow<QLineEdit>(1, "order"));
                          pressButton("ok");
                      }});
    EXPECT_EQ(runDigitalFiltersDialog(chain, nullptr, {}, nullptr), 0);
    EXPECT_EQ(window, "5");  // none stored: the built-in window
    EXPECT_EQ(order, "3");
    ASSERT_EQ(chain.size(), 2u);
    expectSame({chain[1]}, {filter(3, 1, {3, 40, 20, 1, 2})});
}

TEST_F(FiltersDialog, BuiltInDefaultsWithoutStoredOnes)
{
    // The fixture's store is empty, so changing none to FFT has only the built-in values to fall
    // back on.
    DigitalFilterChain chain = {filter(0, 5)};
    soonSteps(kName, {[&] { chooseKind(0, 4); }, [&] { pressButton("ok"); }});  // FFT
    EXPECT_EQ(runDigitalFiltersDialog(chain, nullptr, {}, nullptr), 0);
    ASSERT_EQ(chain.size(), 1u);
    expectSame(chain, {filter(4, 0, {4, 100, 100, 0, 3})});
}

TEST_F(FiltersDialog, WaveletOrderIsKeptAsItsPosition)
{
    // params[3] is the family's position in its pop-up, 4 here, and params[4] the order's
    // position: "204" is stored as 3, not as 204.
    DigitalFilterChain chain = {filter(6, 0, {0, 10, 10, 4, 0})};  // bspline
    int haarItems = 0;
    std::string haarItem, reopened;
    soonSteps(kName, {[&] { choose(inRow<QComboBox>(0, "waveletOrder"), 3); },  // "204"
                      [&] { pressButton("ok"); }});
    ASSERT_EQ(runDigitalFiltersDialog(chain, nullptr, {}, nullptr), 0);
    EXPECT_EQ(chain[0].params[4], 3);
    EXPECT_EQ(stored("Wavelet bspline").at(56), 0);  // p4 as float64: 3.0 = 0x4008000000000000
    EXPECT_EQ(stored("Wavelet bspline").at(63), 0x40);

    soonSteps(kName, {[&] {
                          reopened = text(inRow<QComboBox>(0, "waveletOrder"));
                          // Haar offers a single order, so position 3 left from bspline would lie
                          // past its list; the position has to return to 0.
                          choose(inRow<QComboBox>(0, "waveletFamily"), 2);  // haar
                      },
                      [&] {
                          haarItems = inRow<QComboBox>(0, "waveletOrder")->count();
                          haarItem = inRow<QComboBox>(0, "waveletOrder")->itemText(0).toStdString();
                          pressButton("ok");
                      }});
    ASSERT_EQ(runDigitalFiltersDialog(chain, nullptr, {}, nullptr), 0);
    EXPECT_EQ(reopened, "204");
    EXPECT_EQ(haarItems, 1);
    EXPECT_EQ(haarItem, "2");
    EXPECT_EQ(chain[0].params[3], 2);
    EXPECT_EQ(chain[0].params[4], 0);
    EXPECT_EQ(stored("Wavelet haar").size(), 64u);
}

TEST_F(FiltersDialog, OneDialogAtATime)
{
    DigitalFilterChain chain, other;
    int inner = -1;
    soonSteps(kName, {[&] {
        // Run from within a step, while the outer dialog is still open. It has to come back at
        // once with 256 and leave its own chain alone; the outer dialog is then cancelled so that
        // the test can end.
        inner = runDigitalFiltersDialog(other, nullptr, {}, nullptr);
        pressButton("cancel");
    }});
    EXPECT_EQ(runDigitalFiltersDialog(chain, nullptr, {}, nullptr), 257);
    EXPECT_EQ(inner, 256);
    EXPECT_TRUE(other.empty());
}

TEST_F(FiltersDialog, AnOwnerThatGoesAwayEndsTheDialogUntouched)
{
    DigitalFilterChain chain = {filter(1, 5)};
    // Held by a pointer so that a step can destroy the owner while the dialog still runs.
    auto owner = std::make_unique<windowT>();
    // The -1 differs from any count of calls, so the comparison at the end fails if the first step
    // does not run.
    int applied = 0, appliedWhenGone = -1;
    soonSteps(kName, {[&] {
                          owner.reset();
                          // The count at the moment the owner goes: adding a row afterwards must
                          // neither call back nor leave a second filter in the chain.
                          appliedWhenGone = applied;
                          pressButton("add");
                      },
                      [&] { pressButton("cancel"); }});
    EXPECT_EQ(runDigitalFiltersDialog(chain, owner.get(), [&] { ++applied; }, nullptr), 257);
    EXPECT_EQ(applied, appliedWhenGone);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].option, 5);
}

// The chain's trace is drawn in the owner window while the dialog is open: with
// the owner at the screen's right edge the dialog opens on another side of it,
// not over it, and wholly on the screen.
TEST_F(FiltersDialog, TheDialogLeavesItsOwnerInSight)
{
    SeqImage owner;
    ASSERT_EQ(owner.setupFormat({1, 1}, 2, 8, 6, 1, 2, 1), 0);
    ASSERT_EQ(owner.allocateData(), 0);
    owner.setLoaded(true);
    const std::string title = "plot";
    ASSERT_EQ(owner.openImageWindow(true, &title, nullptr, false, 0, false), 0);
    kv::host::Window* ow = owner.window();
    ASSERT_NE(ow, nullptr);
    const kv::host::Rect v = ow->screenVisibleFrame(), f = ow->frame();
    // The origin is the lower left corner: the right edge of the screen less the window's width
    // puts the window against that edge, and abs() covers a size given as negative.
    ow->setFrameOrigin(v.maxX() - std::abs(f.w), v.maxY() - std::abs(f.h) - 20);  // top right of the screen
    DigitalFilterChain chain;
    QRect dialog, ownerFrame, screen;
    soonSteps(kName, {[&] {
        QWidget* d = openDialog(kName);
        // Taken while the dialog is open, frame included, as the dialog is gone once Cancel has
        // been pressed.
        dialog = d->frameGeometry();
        screen = d->screen()->availableGeometry();
        pressButton("cancel");
    }});
    EXPECT_EQ(runDigitalFiltersDialog(chain, &owner, {}, nullptr), 257);
    // The owner's widget is found by the end of its title, and its frame is read after the dialog
    // has closed.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().endsWith("plot"))
            ownerFrame = w->frameGeometry();
    // A null rectangle overlaps nothing, so without this check a window that was not found would
    // pass the test below.
    ASSERT_FALSE(ownerFrame.isNull());
    // Side by side they may share an edge's width of two points, no more.
    const QRect both = dialog.intersected(ownerFrame);
    // One small side is enough: windows that touch along an edge share a strip that is long but at
    // most two points wide.
    EXPECT_TRUE(both.width() <= 2 || both.height() <= 2)
        << dialog.x() << "," << dialog.y() << " " << dialog.width() << "x" << dialog.height() << " over "
        << ownerFrame.x() << "," << ownerFrame.y() << " " << ownerFrame.width() << "x" << ownerFrame.height();
    EXPECT_TRUE(screen.contains(dialog));
}
