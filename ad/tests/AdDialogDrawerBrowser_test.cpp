// The record browser beside a plain record window: the records of its data
// file with their ids, times and comments; choosing a row shows that record;
// rows drag out as their id and file; a dropped file is taken only when it is
// an existing A/D data file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <ctime>
#include <fstream>
#include <regex>

#include "ad/AdDialogDrawerBrowser.h"
#include "ad/AdDialogOffline.h"
#include "ad/AdPeakDialog.h"
#include "ad/AdPeakDialogNS.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/tests/bytesPasteboard.h"
#include "ad/tests/recordFixture.h"
#include "foundation/MyOutlineViewNS.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

using adtest::BytesPasteboard;

// Record i was taken an hour, a minute and a second after record i - 1.
std::time_t recordTime(int i)
{
    return 1700000000 + 3661 * i;
}

// A data file of records REC0000001.. with a ramp each, one comment.
std::string writeFile(const std::string& name, int records)
{
    const std::string path = kdtest::testPath(name);
    std::remove(path.c_str());
    for (int i = 1; i <= records; ++i) {
        std::vector<std::int16_t> s(100);
        for (int k = 0; k < 100; ++k)
            s[k] = std::int16_t(k * i);
        auto r = adtest::record(i, {s});
        r->exp_time = std::int32_t(recordTime(i));
        r->setFilePath(path);
        EXPECT_EQ(r->datafile.create('keLv', 'kvAd'), 0);
        if (i == 2)
            r->setCommentf("second sweep");
        EXPECT_EQ(r->saveToDataFile(2), 0);
    }
    return path;
}

struct DrawerBrowser : ::testing::Test {
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    }
    adtest::PrefScope prefs;
};

TEST_F(DrawerBrowser, ListsTheFilesRecordsAndShowsTheChosenOne)
{
    const std::string path = writeFile("three.dta", 3);
    int st = -1;
    AdDialogOffline* w = AdDialogOffline::openItem(path, -1, st);
    ASSERT_NE(w, nullptr) << st;
    kv::qt::testing::pumpEvents();
    AdDialog::DrawerBrowser::BrowserT& b = w->drawerBrowser().browser;
    ASSERT_NE(b.root(), nullptr) << "the browser is shown beside the window";
    ASSERT_EQ(b.root()->children().size(), 3u);
    auto cell = [&](int index, int column) {
        kv::Value v;
        EXPECT_EQ(b.itemData(b.rowOfElementIndex(index), column, v, false), 0);
        return v.asString() ? *v.asString() : std::string();
    };
    EXPECT_EQ(cell(0, kColumnDataId), "REC0000001");
    EXPECT_EQ(cell(1, kColumnComment), "second sweep");
    EXPECT_TRUE(std::regex_match(cell(2, kColumnTime), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
    // The local clock time of the record's acquisition.
    for (int index = 0; index < 3; ++index) {
        const std::time_t t = recordTime(index + 1);
        std::tm tm{};
        localtime_r(&t, &tm);
        char clock[16];
        std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
        EXPECT_EQ(cell(index, kColumnTime), clock) << index;
    }
    kv::Value none;
    EXPECT_EQ(b.itemData(b.rowOfElementIndex(0), kColumnTime, none, true), kErrDataBrowserPropertyNotSupported);
    EXPECT_EQ(b.currentRow(), b.rowOfElementIndex(0)) << "the window's record is the selected row";
    // The outline on screen selects it too.
    MyOutlineViewNS* view = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->objectName() == "drawerBrowser")
            view = dynamic_cast<MyOutlineViewNS*>(t);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view->selectionModel()->selectedRows()[0].row(), 0);
    // Choosing the third row shows the third record, and the selection follows stepping.
    b.itemSelected(b.rowOfElementIndex(2));
    EXPECT_EQ(w->dataId(), "REC0000003");
    EXPECT_EQ(w->channelSamples(0)[10], 30);
    EXPECT_EQ(b.currentRow(), b.rowOfElementIndex(2));
    // A dragged row: its data id as text and its file's path.
    BytesPasteboard drag;
    listT<std::uint64_t> rows;
    rows.appendCopy(b.rowOfElementIndex(1));
    ASSERT_TRUE(b.writeDragItems(rows, &drag));
    EXPECT_EQ(drag.text(), "REC0000002");
    const auto bytes = drag.data("elopBrowser");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), path);
    w->close();
    kv::qt::testing::pumpEvents();
}

TEST_F(DrawerBrowser, ADroppedFileIsTakenOnlyWhenItIsAnExistingAdDataFile)
{
    const std::string path = writeFile("mine.dta", 2);
    const std::string other = writeFile("other.dta", 1);
    const std::string text = kdtest::testPath("notes.dta");
    {
        std::ofstream out(text);
        out << "not a recording\n";
    }
    int st = -1;
    AdDialogOffline* w = AdDialogOffline::openItem(path, -1, st);
    ASSERT_NE(w, nullptr) << st;
    AdDialog::DrawerBrowser::BrowserT& b = w->drawerBrowser().browser;
    BytesPasteboard drop;
    for (const std::string& bad : {text, kdtest::testPath("missing.dta"), kdtest::testPath(""), std::string("")}) {
        drop.put("elopBrowser", bad);
        EXPECT_FALSE(b.acceptDrop(&drop, 0, -1)) << bad;
        EXPECT_EQ(w->datafile.path(), path);
    }
    EXPECT_FALSE(isAdDataFile(text));
    EXPECT_TRUE(isAdDataFile(other));
    drop.put("elopBrowser", other);
    EXPECT_TRUE(b.acceptDrop(&drop, 0, -1));
    EXPECT_EQ(w->datafile.path(), other);
    EXPECT_EQ(w->dataId(), "REC0000001");
    EXPECT_EQ(b.root()->children().size(), 1u) << "the dropped file's records";
    w->close();
    kv::qt::testing::pumpEvents();
}

// The record window's peak plot: dragging its marker to another unit shows
// that unit's sweep in the record window; the plot's restart button shows with
// the plot, and the record window's own controls stay as they are.
TEST_F(DrawerBrowser, DraggingThePeakPlotsMarkerShowsThatSweepInTheRecordWindow)
{
    const std::string path = writeFile("peaks.dta", 3);
    int st = -1;
    AdDialogOffline* w = AdDialogOffline::openItem(path, -1, st);
    ASSERT_NE(w, nullptr) << st;
    kv::qt::testing::pumpEvents();
    AdPeakPlot& plot = w->peakPlot();
    // One unit per record, a minute apart; the window ends on the last record.
    std::vector<std::int64_t> positions;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            ASSERT_EQ(w->showRecord(1, 1, false), 0);
        }
        w->exp_time = 1000000 + 60 * i;
        positions.push_back(w->fpos);
        ASSERT_EQ(plot.addUnit(*w), 0);
    }
    ASSERT_EQ(adtest::commentOf(*w), "");
    plot.timeStart = 0;
    plot.timeEnd = 400;
    const windowRect r(0, 0, 400, 100);  // x is seconds from the first unit
    // Before the second unit's lapse: the second record (the first unit after the time).
    ASSERT_TRUE(plot.dragMarkerTo(r, 30));
    EXPECT_EQ(w->fpos, positions[1]);
    EXPECT_EQ(std::string(w->data_id, 10), "REC0000002");
    EXPECT_EQ(adtest::commentOf(*w), "second sweep") << "the record window shows the sweep it was pointed at";
    EXPECT_FALSE(plot.dragMarkerTo(r, 30)) << "already shown";

    // The peak plot's restart button is the peak dialog's control 17, shown
    // only with the plot on; the record window's control 17 is channel 1's
    // maximum value and stays shown with its text either way.
    installAdPeakDialogs();
    AdPeakDialog& d = AdPeakDialog::shared();
    ASSERT_TRUE(d.loadWindow());
    auto* dialog = dynamic_cast<QWidget*>(d.controls);
    ASSERT_NE(dialog, nullptr);
    QWidget* restart = nullptr;
    for (QWidget* c : dialog->findChildren<QWidget*>())
        if (c->property("tag").toInt() == 17)
            restart = c;
    ASSERT_NE(restart, nullptr) << "the dialog's restart button";
    QLabel* max1 = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (QLabel* l = top->findChild<QLabel*>("max1"); l && l->property("tag").toInt() == 17)
            max1 = l;
    ASSERT_NE(max1, nullptr) << "the record window's maximum value of channel 1";
    w->updateWindowControls(false);
    const QString maxText = max1->text();
    ASSERT_FALSE(maxText.isEmpty());
    AdPeakControls& c = w->peakControls();
    c.peakDialogOn = true;
    for (const bool plotOn : {false, true, false}) {
        SCOPED_TRACE(plotOn ? "plot on" : "plot off");
        plot.enabled = plotOn ? 1 : 0;
        c.refreshPeakDialog(true);
        kv::qt::testing::pumpEvents();
        EXPECT_EQ(restart->isHidden(), !plotOn);
        EXPECT_FALSE(max1->isHidden()) << "the record window's label stays";
        EXPECT_EQ(max1->text(), maxText);
    }
    c.peakDialogOn = false;
    c.refreshPeakDialog(false);
    d.record = nullptr;
    w->close();
    kv::qt::testing::pumpEvents();
}

}  // namespace
