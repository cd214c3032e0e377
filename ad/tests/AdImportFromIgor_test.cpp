// Igor Pro waves imported as a new record window through the import dialog,
// and the multi-sweep window exported one wave per sweep, on the offscreen host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <functional>
#include <map>

#include "ad/AdDialogOffline.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdIgor.h"
#include "ad/tests/recordFixture.h"
#include "bridges/igor.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"

namespace {

// An Igor Pro that lists its waves by name and saves them on request.
struct IgorPro : igor::RecordingChannel {
    std::map<std::string, igor::Wave> saved;
    int fetchWave(const std::string& name, igor::Wave& out) override
    {
        const auto it = saved.find(name);
        if (it == saved.end())
            return int(storePendingText("no such wave"));
        out = it->second;
        return 0;
    }
    void add(const std::string& name, const std::vector<float>& v)
    {
        igor::Wave w;
        igor::makeWave(w, name, v.data(), std::int64_t(v.size()), "pA", "ms", false, 0.5, 0, 0, 1);
        saved[name] = w;
        replies.push_back(name);
    }
};

QWidget* dialogNamed(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name)
            return w;
    return nullptr;
}

template <class W>
W* tagged(const char* dialog, int tag)
{
    QWidget* d = dialogNamed(dialog);
    for (W* w : d ? d->findChildren<W*>() : QList<W*>())
        if (w->property("tag").toInt() == tag)
            return w;
    return nullptr;
}

void soon(std::function<void()> act)
{
    QTimer::singleShot(50, std::move(act));
}

std::vector<AdDialogOffline*> recordWindows()
{
    std::vector<AdDialogOffline*> list;
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (auto* o = dynamic_cast<AdDialogOffline*>(*all.at(i)))
            list.push_back(o);
    return list;
}

struct ImportTest : ::testing::Test {
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        igor::setChannel(&igorPro);
    }
    void TearDown() override { igor::setChannel(nullptr); }
    IgorPro igorPro;
};

constexpr const char* kImport = "DialogAdImportFromIgor";

} // namespace

TEST_F(ImportTest, TheChosenWavesBecomeTheChannelsOfANewRecordWindow)
{
    igorPro.add("up", {1, 2, 3, 4});
    igorPro.add("skipped", {9, 9});
    igorPro.add("down", {-4, -3});
    bool looked = false;
    soon([&] {
        auto* table = tagged<QTableWidget>(kImport, 3);
        ASSERT_TRUE(table);
        looked = true;
        ASSERT_EQ(table->rowCount(), 3);
        EXPECT_EQ(table->item(1, 0)->text().toStdString(), "skipped");
        EXPECT_FALSE(tagged<QPushButton>(kImport, 1)->isEnabled());  // nothing chosen yet
        // chosen bottom first: the channels follow the rows
        table->selectionModel()->select(table->model()->index(2, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        table->selectionModel()->select(table->model()->index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        tagged<QPushButton>(kImport, 1)->click();
    });
    const std::size_t before = recordWindows().size();
    ASSERT_EQ(importAdFromIgor(), 0) << lastErrorMessage();
    EXPECT_TRUE(looked);
    EXPECT_EQ(dialogNamed(kImport), nullptr);
    const std::vector<AdDialogOffline*> after = recordWindows();
    ASSERT_EQ(after.size(), before + 1);
    AdDialogOffline* w = after.back();
    EXPECT_EQ(w->dataId(), "up");
    ASSERT_TRUE(w->window());
    EXPECT_EQ(w->window()->title(), "up");
    EXPECT_TRUE(w->window()->isVisible());
    EXPECT_EQ(w->channelCount, 2);
    EXPECT_EQ(w->points, 4);
    EXPECT_NEAR(w->channels[0].physical(w->rawChannel(0)[3]), 4, 1e-3);
    EXPECT_NEAR(w->channels[1].physical(w->rawChannel(1)[0]), -4, 1e-3);
    EXPECT_STREQ(w->channels[1].unit, "pA");
    w->close();
    kv::qt::testing::pumpEvents(10);
}

TEST_F(ImportTest, CancelNoWavesAndNoIgorProOpenNothing)
{
    const std::size_t before = recordWindows().size();
    // an empty data folder
    EXPECT_EQ(importAdFromIgor(), 266);
    EXPECT_EQ(lastErrorMessage(), "No wave in Igor!");

    igorPro.add("up", {1, 2});
    soon([] {
        ASSERT_TRUE(tagged<QPushButton>(kImport, 4));
        tagged<QPushButton>(kImport, 4)->click();
    });
    EXPECT_EQ(importAdFromIgor(), 257);

    // a double-precision wave goes to a correlation viewer, which needs a lag
    // wave ("..._lapseMsec") among the chosen: without one nothing opens
    igor::Wave d;
    const double one = 1;
    igor::makeWave(d, "doubles", &one, 1, "", "", false, 1, 0, 0, 1);
    igorPro.saved["doubles"] = d;
    igorPro.replies = {"doubles"};
    soon([] {
        auto* table = tagged<QTableWidget>(kImport, 3);
        ASSERT_TRUE(table);
        table->selectRow(0);
        tagged<QPushButton>(kImport, 1)->click();
    });
    EXPECT_EQ(importAdFromIgor(), 256);
    kv::qt::testing::pumpEvents(10);
    EXPECT_EQ(recordWindows().size(), before);

    igor::setChannel(nullptr);
    EXPECT_EQ(importAdFromIgor(), 266);
    EXPECT_EQ(lastErrorMessage(), "Igor Pro is not found in this computer.");
}

TEST_F(ImportTest, TheMultiSweepWindowSendsOneWavePerSweep)
{
    AdExportToIgorSettings kept = adExportToIgorSettings;
    adExportToIgorSettings = AdExportToIgorSettings{};
    AdDialogMultiSweep multi;
    auto a = adtest::record(1, {{1, 2, 3}});
    auto b = adtest::record(2, {{4, 5, 6}});
    ASSERT_EQ(multi.addSweep(*a, false), 0);
    ASSERT_EQ(multi.addSweep(*b, false), 0);
    multi.currentGroup = 1;
    soon([] {
        QPushButton* go = tagged<QPushButton>("DialogAdExportToIgor", 1);
        ASSERT_TRUE(go);
        go->click();
    });
    messageT m;
    m.code = 30018;
    EXPECT_EQ(multi.message(&m), 0) << lastErrorMessage();
    adExportToIgorSettings = kept;
    ASSERT_EQ(igorPro.waves.size(), 2u);
    EXPECT_EQ(igorPro.waves[0].name, "ad1_2_11");
    EXPECT_EQ(igorPro.waves[1].name, "ad1_2_12");
    const std::vector<double> first = igorPro.waves[0].values(), second = igorPro.waves[1].values();
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_DOUBLE_EQ(first[2] / first[0], 3);  // counts 1..3
    EXPECT_DOUBLE_EQ(second[2] / second[0], 1.5);  // counts 4..6
    EXPECT_EQ(multi.currentGroup, 1);  // the shown sweep stays
    bool graphed = false;
    for (const std::string& t : igorPro.traffic)
        graphed = graphed || t.find("Display/L ad1_2_11,ad1_2_12 as") != std::string::npos;
    EXPECT_TRUE(graphed);

    // with a graph of its own, the later sweeps join the first one's
    igorPro.traffic.clear();
    AdChannelWave how;
    how.waveName = "s";
    how.display = true;
    ASSERT_EQ(multi.sendChannelToIgor(0, 0, 2, how), 0);
    bool joined = false;
    for (const std::string& t : igorPro.traffic)
        joined = joined || t == "AppendToGraph s2;ModifyGraph rgb=(0,0,0),lsize=0.1";
    EXPECT_TRUE(joined);
}
