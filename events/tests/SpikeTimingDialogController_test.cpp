// The spike timing window on the offscreen host: a ".spike" file opened in
// it, its rows and columns, the commands of its menu, saving, a viewer of its
// pairs, and rows dragged between its windows (outside data refused).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QTreeView>

#include <filesystem>
#include <memory>

#include "events/SpikeTimingDialogController.h"
#include "platform/dispatch.h"
#include "platform/status.h"

namespace {

std::unique_ptr<SpikeTimingSum> pair(const std::string& name, double shift)
{
    auto s = std::make_unique<SpikeTimingSum>();
    s->pairName = name;
    s->expName = "exp";
    s->name1 = "a";
    s->name2 = "b";
    for (int i = 0; i < 40; ++i) {
        s->train1.push_back(0.1 + i * 0.25);
        s->train2.push_back(0.1 + i * 0.25 + shift);
    }
    s->duration = 10;
    s->dirty = true;
    return s;
}

struct SpikeWindow : ::testing::Test {
    std::string dir = (std::filesystem::temp_directory_path() /
                       ("spikewin-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())))
                          .string();
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override
    {
        while (!SpikeTimingDialogController::all().empty())
            delete SpikeTimingDialogController::all().back();
        SpikeTimingDialogController::savePanel() = nullptr;
        SpikeTimingDialogController::deleteAsker() = nullptr;
        std::filesystem::remove_all(dir);
    }
    std::string file(std::initializer_list<const char*> names)
    {
        SpikeTimingBrowser b;
        double shift = 0.002;
        for (const char* n : names) {
            b.appendSum(pair(n, shift));
            shift += 0.003;
        }
        const std::string path = dir + "/pairs.spike";
        EXPECT_EQ(b.save(path), 0);
        return path;
    }
    static void drain()
    {
        QApplication::processEvents();
        kv::dispatch::drainMainQueue();
        QApplication::processEvents();
    }
};

} // namespace

TEST_F(SpikeWindow, OpensAFileSortedWithItsColumns)
{
    SpikeTimingDialogController* w = nullptr;
    ASSERT_EQ(SpikeTimingDialogController::openFile(file({"[2]1-3", "[1]2-3", "[1]1-3"}), &w), 0);
    ASSERT_NE(w, nullptr);
    QAbstractItemModel* m = w->outlineView()->model();
    ASSERT_EQ(m->rowCount({}), 3);
    EXPECT_EQ(m->index(0, 0, {}).data().toString(), QStringLiteral("[1]1-3"));
    EXPECT_EQ(m->index(2, 0, {}).data().toString(), QStringLiteral("[2]1-3"));
    EXPECT_EQ(m->headerData(4, Qt::Horizontal).toString(), QStringLiteral("SI, peak0-peak1, T, b, N, J"));
    // The SI column of a lag-locked pair: its index and the thresholds.
    EXPECT_FALSE(m->index(0, 4, {}).data().toString().isEmpty());
    EXPECT_EQ(w->window()->windowTitle(), QStringLiteral("pairs.spike"));
    EXPECT_TRUE(w->control(1605)->isEnabled());

    // Sorting pair first.
    static_cast<QCheckBox*>(w->control(1610))->setChecked(true);
    EXPECT_EQ(m->index(1, 0, {}).data().toString(), QStringLiteral("[2]1-3"));

    // A file that is not one, and a damaged one, open nothing.
    const std::string bad = dir + "/bad.spike";
    ASSERT_EQ(SpikeTimingBrowser().save(bad), 0);
    std::filesystem::resize_file(bad, 20);
    EXPECT_EQ(SpikeTimingDialogController::openFile(bad), kStatusError);
    EXPECT_EQ(SpikeTimingDialogController::all().size(), 1u);
}

TEST_F(SpikeWindow, MenuCommands)
{
    SpikeTimingDialogController* w = nullptr;
    ASSERT_EQ(SpikeTimingDialogController::openFile(file({"A", "B", "C"}), &w), 0);
    EXPECT_EQ(w->message(30017), 0);
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("spike pair\tSI\tCV5\tCV1")));
    EXPECT_EQ(w->message(31286), 0);
    const QString tau = QApplication::clipboard()->text();
    EXPECT_LT(tau.indexOf(QStringLiteral("C\t")), tau.indexOf(QStringLiteral("A\t")));

    // A viewer of the pairs: never saved, so no "save" and no repeat timer; save as offers untitled.spike.
    EXPECT_EQ(w->message(31285), 0);
    ASSERT_EQ(SpikeTimingDialogController::all().size(), 2u);
    SpikeTimingDialogController* v = SpikeTimingDialogController::all().back();
    EXPECT_EQ(v->browser().sums.size(), 3u);
    EXPECT_FALSE(v->validate(30008));
    EXPECT_FALSE(v->control(1605)->isEnabled());
    std::string offered;
    SpikeTimingDialogController::savePanel() = [&](const std::string& s) {
        offered = s;
        return std::string();
    };
    EXPECT_EQ(v->message(30009), kStatusCancelled);
    EXPECT_EQ(offered, "untitled.spike");
    const std::string saved = dir + "/viewer.spike";
    SpikeTimingDialogController::savePanel() = [&](const std::string&) { return saved; };
    EXPECT_EQ(v->message(30009), 0);
    EXPECT_TRUE(v->validate(30008));
    EXPECT_TRUE(v->control(1605)->isEnabled());
    EXPECT_EQ(v->window()->windowTitle(), QStringLiteral("viewer.spike"));

    // Delete asks first; a refused question removes nothing.
    v->outlineView()->selectionModel()->select(v->outlineView()->model()->index(0, 0, {}),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::string asked;
    SpikeTimingDialogController::deleteAsker() = [&](const std::string& q) {
        asked = q;
        return false;
    };
    EXPECT_EQ(v->message(30037), kStatusCancelled);
    EXPECT_EQ(asked, "remove the selected item?");
    EXPECT_EQ(v->browser().sums.size(), 3u);
    SpikeTimingDialogController::deleteAsker() = [](const std::string&) { return true; };
    EXPECT_EQ(v->message(30037), 0);
    EXPECT_EQ(v->browser().sums.size(), 2u);
}

TEST_F(SpikeWindow, RowsDraggedBetweenWindowsAndOutsideDataRefused)
{
    SpikeTimingDialogController *a = nullptr, *b = nullptr;
    ASSERT_EQ(SpikeTimingDialogController::openFile(file({"1-2", "1-3"}), &a), 0);
    b = new SpikeTimingDialogController;
    b->openWindow(0, 0, 0);
    QAbstractItemModel* ma = a->outlineView()->model();
    QAbstractItemModel* mb = b->outlineView()->model();
    std::unique_ptr<QMimeData> data(ma->mimeData({ma->index(1, 0, {})}));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->text().startsWith(QStringLiteral("spike pair")));
    ASSERT_TRUE(mb->dropMimeData(data.get(), Qt::CopyAction, -1, -1, {}));
    drain();
    ASSERT_EQ(mb->rowCount({}), 1);
    EXPECT_EQ(mb->index(0, 0, {}).data().toString(), QStringLiteral("1-3"));
    EXPECT_EQ(ma->rowCount({}), 2);

    // Within a window: a pair dropped onto a pair makes one sum of two children.
    std::unique_ptr<QMimeData> own(ma->mimeData({ma->index(1, 0, {})}));
    ASSERT_TRUE(ma->dropMimeData(own.get(), Qt::CopyAction, -1, -1, ma->index(0, 0, {})));
    drain();
    ASSERT_EQ(ma->rowCount({}), 1);
    EXPECT_EQ(ma->rowCount(ma->index(0, 0, {})), 2);

    // Data that names no browser of this program is refused.
    QMimeData foreign;
    QByteArray raw = data->data(QString::fromStdString(SpikeTimingDialogController::pasteboardType()));
    raw[0] = char(raw[0] ^ 0x33);
    foreign.setData(QString::fromStdString(SpikeTimingDialogController::pasteboardType()), raw);
    EXPECT_FALSE(mb->dropMimeData(&foreign, Qt::CopyAction, -1, -1, {}));
    QMimeData address;
    address.setData(QString::fromStdString(SpikeTimingDialogController::pasteboardType()), QByteArray(24, '\0'));
    EXPECT_FALSE(mb->dropMimeData(&address, Qt::CopyAction, -1, -1, {}));
    drain();
    EXPECT_EQ(mb->rowCount({}), 1);
}

TEST_F(SpikeWindow, EmptyWindowSavesA24ByteFile)
{
    auto* w = new SpikeTimingDialogController;
    w->openWindow(0, 0, 0);
    const std::string path = dir + "/empty.spike";
    SpikeTimingDialogController::savePanel() = [&](const std::string&) { return path; };
    ASSERT_EQ(w->message(30009), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 24u);
    std::filesystem::create_directories(dir + "/folder.spike");
    w->browser().filePath = dir + "/folder.spike";
    EXPECT_EQ(w->message(30008), kStatusError);
}

// The rows of a plot's browser shown in a tab of another window (the
// correlation window's spike-timing tab): the plot and the window go in either
// order, and a tab whose plot went first shows no rows and draws.
TEST(SpikeTimingTab, ThePlotAndTheWindowOfItsTabGoInEitherOrder)
{
    for (const bool plotFirst : {true, false}) {
        SCOPED_TRACE(plotFirst ? "the plot first" : "the window first");
        auto plot = std::make_unique<SpikeTimingBrowser>();
        plot->appendSum(pair("1-2", 0.002));
        plot->appendSum(pair("1-3", 0.005));
        auto tab = std::make_unique<QWidget>();
        new SpikeTimingDialogController(*plot, tab.get());  // goes with the tab
        auto* outline = tab->findChild<QTreeView*>();
        ASSERT_NE(outline, nullptr);
        ASSERT_EQ(outline->model()->rowCount({}), 2);
        if (plotFirst) {
            plot.reset();
            EXPECT_EQ(outline->model()->rowCount({}), 0);
            tab->resize(600, 300);
            EXPECT_FALSE(tab->grab().isNull());
        }
        tab.reset();
        EXPECT_TRUE(SpikeTimingDialogController::all().empty());
        plot.reset();
    }
}
