// The "A/D Option" menu and the record window's messages: the items with
// their tags, keys and tool tips, their validation against the window, the
// menu's place in the menu bar while a record window is main, and the window's
// answers to the queries, the export items and the log.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include "ad/AdDialogOffline.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdMeta.h"
#include "ad/AdPeakDialog.h"
#include "ad/AdPeakDialogNS.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/AdPrint.h"
#include "ad/AdPreferences.h"
#include "ad/AdPulseRaw.h"
#include "foundation/alert.h"
#include "foundation/wincNS.h"
#include "platform/alertHost.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/recordingUrlOpener.h"
#include "recordFixture.h"

namespace {

struct OptionMenuTest : ::testing::Test {
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        AdDialog::options() = AdOptions{};
        AdDialog::options().saveBackParameters = false;  // the test file stays as it is
        const std::string file = kdtest::testPath("options.dta");
        ASSERT_TRUE(kdtest::writeFileBytes(file, kdtest::readFileBytes(KD_TEST_DATA_DIR "/recording.dta")));
        int st = -1;
        w = AdDialogOffline::openItem(file, -1, st);
        ASSERT_EQ(st, 0);
        bar = kv::host::host()->createMenu("bar");
        bar->addItem("File", "", "", 0, 0);
        windowMenu = kv::host::host()->createMenu("Window");
        bar->addItem("Window", "", "", 0, 0)->setSubmenu(windowMenu.get());
        AdDialog::OptionMenu::setMenuBar([this] { return bar.get(); }, [this] { return windowMenu.get(); });
    }
    void TearDown() override
    {
        AdDialog::optionMenu().remove();
        AdDialog::OptionMenu::setMenuBar(nullptr, nullptr);
        delete w;
        AdDialog::options() = AdOptions{};
    }
    // The window's answer to the menu query of an item (0 enables), with its check mark.
    std::pair<int, bool> query(long tag)
    {
        kv::host::MenuItem* item = nullptr;
        AdDialog::optionMenu().build();
        for (int i = 0; i < AdDialog::optionMenu().nsMenu->itemCount(); ++i)
            if (AdDialog::optionMenu().nsMenu->item(i)->tag() == tag)
                item = AdDialog::optionMenu().nsMenu->item(i);
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = tag;
        q.objectRef = item;
        const int answer = w->message(&q);
        return {answer, item && item->isChecked()};
    }
    int send(std::int64_t code)
    {
        messageT m;
        m.code = code;
        return w->message(&m);
    }
    adtest::PrefScope prefs;
    AdDialogOffline* w = nullptr;
    std::unique_ptr<kv::host::Menu> bar, windowMenu;
};

TEST_F(OptionMenuTest, TheMenuHoldsEveryItemWithItsTagKeyAndToolTip)
{
    AdDialog::OptionMenu& m = AdDialog::optionMenu();
    m.build();
    ASSERT_NE(m.nsMenu, nullptr);
    EXPECT_EQ(m.nsMenu->title(), "A/D Option");
    const std::vector<std::pair<std::string, long>> want = {
        {"save back parameters", 31028}, {"keep previous disp range", 31198},
        {"keep previous peak condition", 31205}, {"use independent peak param", 31072},
        {"set to independent peak param", 31071}, {"keep previous digital filter", 31204},
        {"auto goto next packet", 31003}, {"settings...", 31073}, {"extract data...", 31070},
        {"Event detection...", 31075}, {"mask...", 31125}, {"frequency chart", 31069}, {"FFT", 31009},
        {"time correlation", 31052}};
    ASSERT_EQ(m.nsMenu->itemCount(), int(want.size()));
    for (int i = 0; i < m.nsMenu->itemCount(); ++i) {
        kv::host::MenuItem* it = m.nsMenu->item(i);
        EXPECT_EQ(it->title(), want[std::size_t(i)].first);
        EXPECT_EQ(it->tag(), want[std::size_t(i)].second);
        EXPECT_EQ(it->action(), "menuAction:");
    }
    EXPECT_EQ(m.nsMenu->item(9)->keyEquivalent(), "t");
    EXPECT_EQ(m.nsMenu->item(4)->toolTip(), "Set the current peak parameters as the independent peak parameter.");
    EXPECT_EQ(m.nsMenu->item(5)->toolTip(),
              "When checked, current digital filter parameters is set to next selected sweep.");
}

TEST_F(OptionMenuTest, ItemsAreCheckedAndEnabledByTheWindow)
{
    EXPECT_EQ(query(31028), (std::pair<int, bool>{0, false}));
    EXPECT_EQ(query(31003), (std::pair<int, bool>{0, true}));
    EXPECT_EQ(query(31205).first, 0);
    // Switching the independent peak settings on checks its item and greys "keep previous peak condition".
    EXPECT_EQ(send(31072), 0);
    EXPECT_EQ(query(31072), (std::pair<int, bool>{0, true}));
    EXPECT_NE(query(31205).first, 0);
    EXPECT_TRUE(w->isItemChecked(305));
    // "set to independent peak param" only while every peak setting is held.
    EXPECT_NE(query(31071).first, 0);
    for (auto& p : w->peaks)
        p->frozen = true;
    EXPECT_EQ(query(31071).first, 0);
    EXPECT_EQ(send(31204), 0);
    EXPECT_EQ(query(31204), (std::pair<int, bool>{0, true}));
    EXPECT_EQ(query(31070).first, 0);
    EXPECT_EQ(query(31125).first, 0);
    EXPECT_EQ(query(31073).first, 0);
    EXPECT_EQ(query(31009), (std::pair<int, bool>{0, false}));
    // Without detected events the event items are off.
    EXPECT_NE(query(31078).first, 0);
    EXPECT_NE(query(31079).first, 0);
}

TEST_F(OptionMenuTest, TheMenuStandsBeforeTheWindowMenuWhileARecordWindowIsMain)
{
    w->activate(true);
    ASSERT_EQ(bar->itemCount(), 3);
    EXPECT_EQ(bar->item(1)->title(), "A/D Option");
    EXPECT_EQ(bar->item(1)->submenu(), AdDialog::optionMenu().nsMenu);
    w->activate(true);
    EXPECT_EQ(bar->itemCount(), 3);
    w->activate(false);
    EXPECT_EQ(bar->itemCount(), 2);
    EXPECT_FALSE(AdDialog::optionMenu().isInstalled());
}

TEST_F(OptionMenuTest, ItsKeyWorksWhileTheMenuStandsInTheMenuBar)
{
    // Command-T ("Event detection...") is taken as the menu's key only while the
    // menu is in the bar; without a key window the item is not performed.
    kv::qt::QtHost* h = kv::qt::testing::host();
    const QKeySequence eventDetection(Qt::CTRL | Qt::Key_T);
    EXPECT_FALSE(h->performKeyEquivalent(eventDetection));
    w->activate(true);
    EXPECT_TRUE(h->performKeyEquivalent(eventDetection));
    w->activate(false);
    EXPECT_FALSE(h->performKeyEquivalent(eventDetection));
    w->activate(true);
    EXPECT_TRUE(h->performKeyEquivalent(eventDetection));
}

TEST_F(OptionMenuTest, QueriesExportItemsAndTheLayoutCount)
{
    std::int64_t answer = 0;
    messageT m;
    m.code = 31056;
    m.resultPtr = &answer;
    EXPECT_EQ(w->message(&m), 0);
    EXPECT_EQ(answer, std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<AdDialog*>(w))));
    m.code = 31043;
    EXPECT_EQ(w->message(&m), 0);
    EXPECT_EQ(answer, std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<AdConv*>(w))));
    auto menu = kv::host::host()->createMenu("Export");
    messageT e;
    e.code = msgAddExportItems;
    e.objectRef = menu.get();
    w->message(&e);
    ASSERT_EQ(menu->itemCount(), 2);
    EXPECT_EQ(menu->item(0)->title(), "Detected Events (binary)");
    EXPECT_EQ(menu->item(1)->tag(), 31079);
    e.code = msgAddImportItems;
    w->message(&e);
    EXPECT_EQ(menu->item(2)->title(), "Detected Events (binary)...");
    EXPECT_EQ(menu->item(2)->tag(), 31080);
    // "text file..." of the Export submenu asks where to write the record's sweeps.
    {
        kv::ScriptedPanelHost panels;
        kdtest::UseAsCurrent<kv::PanelHost> use(panels);
        panels.cancel();
        EXPECT_EQ(send(30015), 257);
        ASSERT_EQ(panels.seen().size(), 1u);
        EXPECT_EQ(panels.seen()[0].defaultName, w->dataId() + ".txt");
    }
    w->layoutRepeatCount = 4;
    EXPECT_EQ(send(31044), 0);
    EXPECT_EQ(w->layoutRepeatCount, 4);
    // The contextual menu starts with Copy and "append to Layout", then "export".
    struct Submenu : menuT {};
    AdDialog::makeExportSubmenu() = [] { return std::make_unique<Submenu>(); };
    menuT context;
    context.createMenu("");
    EXPECT_TRUE(w->addExportMenu(false, &context));
    ASSERT_GE(context.nsMenu->itemCount(), 3);
    EXPECT_EQ(context.nsMenu->item(0)->tag(), 30027);
    EXPECT_EQ(context.nsMenu->item(1)->title(), "append to Layout");
    EXPECT_EQ(context.nsMenu->item(2)->title(), "export");
    AdDialog::makeExportSubmenu() = nullptr;
}

TEST_F(OptionMenuTest, LoggingStepsToTheNextRecordAndStaysOnTheLast)
{
    std::string text;
    messageT m;
    m.code = msgLog;
    m.param1 = reinterpret_cast<std::int64_t>(&text);
    ASSERT_EQ(w->message(&m), 0);
    EXPECT_EQ(text.rfind("REC0000001\t", 0), 0u) << text;
    EXPECT_EQ(w->dataId(), "REC0000002");
    w->message(&m);
    EXPECT_EQ(w->dataId(), "REC0000003");
    w->message(&m);
    EXPECT_EQ(text.rfind("REC0000003\t", 0), 0u);
    EXPECT_EQ(w->dataId(), "REC0000003");
    EXPECT_TRUE(w->databuf_valid);
    // Without the option the record stays.
    AdDialog::options().autoGotoNextPacket = false;
    w->showRecord(0, 0, false);
    w->message(&m);
    EXPECT_EQ(w->dataId(), "REC0000001");
}

TEST_F(OptionMenuTest, TheMeanActionAddsTheCountedRecordsToTheAveragedWindow)
{
    AdDialogMean& mean = sharedMeanWindow();
    mean.setVisible(false);
    w->meanRepeatCount = 2;
    AdDialog::options().autoGotoNextPacket = false;
    EXPECT_EQ(w->repeatRecordAction(44), 0);
    EXPECT_EQ(mean.averagedCount, 2u);
    EXPECT_EQ(w->dataId(), "REC0000002");
    EXPECT_EQ(mean.dataId(), "1-2");
    ASSERT_NE(mean.window(), nullptr);
    EXPECT_EQ(mean.window()->title(), "Average");
    // The multi-sweep action likewise fills the window titled by its kind.
    AdDialogMultiSweep& multi = sharedMultiSweepWindow();
    w->multiSweepRepeatCount = 1;
    EXPECT_EQ(w->repeatRecordAction(16), 0);
    ASSERT_NE(multi.window(), nullptr);
    EXPECT_EQ(multi.window()->title(), "MultiSweep");
    multi.setVisible(false);
    // The averaged window was brought to the front: its activation comes and goes within the test.
    kv::qt::testing::pumpEvents(20);
    mean.setVisible(false);
    kv::qt::testing::pumpEvents(20);
}

// Print and Duplicate of a record window tell the user when they fail: the
// printer cannot be opened, the record cannot be read again from its file.
TEST_F(OptionMenuTest, APrintOrDuplicateThatFailsSaysSo)
{
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    kv::AlertHost* kept = kv::AlertHost::setCurrent(&alerts);
    auto keptPrinter = MacFrameInSheet::printerCanvasMaker();
    const std::string file = kdtest::testPath("options.dta");
    struct Case {
        const char* action;
        std::function<void()> breakIt;
    } cases[] = {
        {"print:",
         [] {
             MacFrameInSheet::printerCanvasMaker() = [](double, double, int& status) {
                 status = 256;  // as a printer that will not open
                 return std::unique_ptr<kv::Canvas>();
             };
         }},
        {"duplicateInstance:", [&] { std::filesystem::resize_file(file, 100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        windowControllerT* controller = w->controller();
        ASSERT_NE(controller, nullptr);
        c.breakIt();
        alerts.clear();
        EXPECT_TRUE(controller->performAction(c.action));
        ASSERT_EQ(alerts.records().size(), 1u);
        EXPECT_FALSE(alerts.records()[0].request.message.empty());
    }
    MacFrameInSheet::printerCanvasMaker() = keptPrinter;
    kv::AlertHost::setCurrent(kept);
}

TEST_F(OptionMenuTest, TheCombinedWindowsAreMadeAtTheirStoredPlacesTitledByTheirKindByTheirFirstRecords)
{
    AdDialogMean& mean = sharedMeanWindow();
    AdDialogMultiSweep& multi = sharedMultiSweepWindow();
    ASSERT_FALSE(mean.hasController());
    ASSERT_FALSE(multi.hasController());
    const kv::host::Rect v = kv::host::mainScreen().visibleFrame;
    // As read from the preferences: a place on the screen, and one far off it
    // whose width and height count from its right and bottom edges.
    mean.storedFrame = rectT<double>(130, 150, 250, 200);
    multi.storedFrame = rectT<double>(v.w + 5000, 180, -250, -200);
    // Until the first records reach them, the place written with the
    // preferences is the stored one.
    EXPECT_NEAR(mean.frameForRecord().o.x, 130, 1);
    EXPECT_NEAR(mean.frameForRecord().o.y, 150, 1);
    // The first record of each makes its window and shows it at its stored
    // place, titled by its kind; the place it has when the preferences are
    // written is then its window's.
    w->meanRepeatCount = 1;
    w->multiSweepRepeatCount = 1;
    AdDialog::options().autoGotoNextPacket = false;
    EXPECT_EQ(w->repeatRecordAction(44), 0);
    EXPECT_EQ(w->repeatRecordAction(16), 0);
    kv::qt::testing::pumpEvents(20);
    ASSERT_TRUE(mean.hasController());
    ASSERT_TRUE(multi.hasController());
    EXPECT_EQ(mean.window()->title(), "Average");
    EXPECT_EQ(multi.window()->title(), "MultiSweep");
    EXPECT_TRUE(mean.window()->isVisible());
    EXPECT_TRUE(multi.window()->isVisible());
    const kv::host::Rect f = multi.window()->frame();
    EXPECT_LE(std::min(f.x, f.x + f.w), v.maxX()) << "kept on the screen";
    // With what the shown window has (its menu bar) the content's corner is still the stored one.
    EXPECT_NEAR(mean.contentRectTopLeft().o.x, 130, 1);
    EXPECT_NEAR(mean.contentRectTopLeft().o.y, 150, 1);
    mean.moveTo(210, 240);
    EXPECT_NEAR(mean.frameForRecord().o.x, 210, 1);
    EXPECT_NEAR(mean.frameForRecord().o.y, 240, 1);
    mean.setVisible(false);
    multi.setVisible(false);
    kv::qt::testing::pumpEvents(20);
}

}  // namespace

namespace {

TEST_F(OptionMenuTest, ARecordIsFoundByItsDataIdInTheWindowOfItsSeries)
{
    EXPECT_EQ(AdDialogOffline::findByDataID("REC0000001", true), w);
    // Another record of the series: the window whose file holds it, left as it was.
    EXPECT_EQ(AdDialogOffline::findByDataID("rec0000003", false), w);
    EXPECT_EQ(w->dataId(), "REC0000001");
    EXPECT_EQ(AdDialogOffline::findByDataID("XYZ0000003", true), nullptr);
    EXPECT_EQ(AdDialogOffline::findByDataID("REC0000009", true), nullptr);
    EXPECT_EQ(AdDialogOffline::findByDataID("", true), nullptr);
    // With load the window shows it; an id of four characters compares no series.
    EXPECT_EQ(AdDialogOffline::findByDataID("REC0000003", true), w);
    EXPECT_EQ(w->dataId(), "REC0000003");
    EXPECT_EQ(AdDialogOffline::findByDataID("0002", false), nullptr);  // no record has that whole id
}

TEST_F(OptionMenuTest, DuplicatesOpenOnTheSameRecordEachTwentyPointsFurther)
{
    w->moveTo(100, 120);
    kv::qt::testing::pumpEvents(10);
    const windowRect r0 = w->contentRectTopLeft();
    auto copies = [&] {
        std::vector<AdDialogOffline*> list;
        const listT<windowT*> all = windowT::allWindows();
        for (std::int64_t i = 0; i < all.count(); ++i)
            if (auto* o = dynamic_cast<AdDialogOffline*>(*all.at(i)); o && o != w)
                list.push_back(o);
        return list;
    };
    messageT m;
    m.code = 30043;
    ASSERT_EQ(w->message(&m), 0);
    kv::qt::testing::pumpEvents(10);
    std::vector<AdDialogOffline*> made = copies();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->dataId(), w->dataId());
    EXPECT_TRUE(made[0]->deleteOnClose);
    const windowRect r1 = made[0]->contentRectTopLeft();
    EXPECT_NEAR(r1.o.x - r0.o.x, 20, 1);
    EXPECT_NEAR(r1.o.y - r0.o.y, 20, 1);
    ASSERT_EQ(made[0]->message(&m), 0);
    kv::qt::testing::pumpEvents(10);
    made = copies();
    ASSERT_EQ(made.size(), 2u);
    for (AdDialogOffline* c : made) {
        const windowRect r = c->contentRectTopLeft();
        const double d = r.o.x - r0.o.x;
        EXPECT_TRUE(std::fabs(d - 20) <= 1 || std::fabs(d - 40) <= 1) << d;
        c->deleteOnClose = false;
        delete c;
    }
}

}  // namespace

namespace {

// Clicks the tagged buttons of the visible dialog named name in turn once it
// shows (a dialog that never shows is given up after five seconds).
void clickWhenShown(const char* name, std::vector<long> tags)
{
    auto* poll = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [=]() mutable {
        if (tags.empty() || ++*ticks > 500) {
            poll->deleteLater();
            return;
        }
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == name)
                for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
                    if (b->property("tag").toLongLong() == tags.front()) {
                        tags.erase(tags.begin());
                        b->click();
                        return;
                    }
    });
    poll->start(10);
}

TEST_F(OptionMenuTest, CancellingTheSettingsDialogKeepsTheColours)
{
    resetAdChannelColors();
    AdPeakControls::colourPicker() = [](PeakColour& c) {
        c = PeakColour{7, 7, 7};
        return true;
    };
    clickWhenShown("DialogSettingsAD", {4, 2});  // the first trace colour well, then Cancel
    EXPECT_EQ(send(31073), 257);
    EXPECT_EQ(adChannelColors()[0], (PeakColour{65535, 2560, 2560}));
    clickWhenShown("DialogSettingsAD", {4, 1});
    EXPECT_EQ(send(31073), 0);
    EXPECT_EQ(adChannelColors()[0], (PeakColour{7, 7, 7}));
    resetAdChannelColors();
    installAdPeakDialogs();
}

}  // namespace

namespace {

TEST_F(OptionMenuTest, SaveAsAppendsTheChosenRecordsOfTheFile)
{
    std::vector<ElOp::PacketDescription> listed;
    ASSERT_EQ(w->listPackets(listed), 0);
    ASSERT_EQ(listed.size(), 3u);
    kdtest::KeptValue keep(ElOp::packetChooser());
    ElOp::packetChooser() = [&](ElOp&, const std::vector<ElOp::PacketDescription>& packets, bool single,
                                std::vector<std::int64_t>& chosen) {
        EXPECT_FALSE(single);
        EXPECT_EQ(packets.size(), 3u);
        chosen = {packets[0].position, packets[2].position};
        return 0;
    };
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    const std::string copy = kdtest::testPath("chosen.dta");
    std::remove(copy.c_str());
    panels.choose(copy);
    EXPECT_EQ(send(30009), 0);
    AdConv back;
    back.setFilePath(copy);
    std::vector<ElOp::PacketDescription> saved;
    ASSERT_EQ(back.listPackets(saved), 0);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].text.substr(0, 10), "REC0000001");
    EXPECT_EQ(saved[1].text.substr(0, 10), "REC0000003");
    // The window stays on its own file and record.
    EXPECT_EQ(w->datafile.path(), kdtest::testPath("options.dta"));
    EXPECT_EQ(w->dataId(), "REC0000001");
}

// The samples of every channel of a record.
std::vector<std::vector<std::int16_t>> allSamples(AdConv& r)
{
    std::vector<std::vector<std::int16_t>> all;
    for (int c = 0; c < r.channelCount; ++c)
        all.push_back(adtest::samplesOf(r, c));
    return all;
}

// A record built from others is no record of its source's file: its Save As
// must not offer that file's packets.
void refusePacketChoice(std::string who)
{
    ElOp::packetChooser() = [who](ElOp&, const std::vector<ElOp::PacketDescription>&, bool,
                                  std::vector<std::int64_t>& chosen) {
        ADD_FAILURE() << who << "'s Save As offered the packets of its source's file";
        chosen.clear();
        return 0;
    };
}

// The average carries its source's file but is no record of it: Save As writes
// the average itself, never the source's records; after another record joins,
// a second Save As writes the new average.
TEST_F(OptionMenuTest, SaveAsOfTheAverageWritesTheAverageItself)
{
    kdtest::KeptValue keep(ElOp::packetChooser());
    refusePacketChoice("the average");
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    AdDialogMean mean;
    ASSERT_EQ(mean.addRecord(*w, false), 0);
    std::vector<std::vector<std::vector<std::int16_t>>> sweeps{allSamples(*w)};
    for (const char* name : {"average2.dta", "average3.dta"}) {
        ASSERT_EQ(w->showRecord(1, 1, false), 0);
        sweeps.push_back(allSamples(*w));
        ASSERT_EQ(mean.addRecord(*w, false), 0);
        const auto average = allSamples(mean);
        for (const auto& sweep : sweeps)
            ASSERT_NE(average, sweep) << "the fixture's sweeps must differ from their average";
        const std::string path = kdtest::testPath(name);
        std::remove(path.c_str());
        panels.choose(path);
        messageT m;
        m.code = 30009;
        ASSERT_EQ(mean.message(&m), 0) << name;
        AdConv back;
        back.setFilePath(path);
        std::vector<ElOp::PacketDescription> saved;
        ASSERT_EQ(back.listPackets(saved), 0);
        ASSERT_EQ(saved.size(), 1u) << name;
        ASSERT_EQ(back.loadRecord(0, 0, false), 0);
        EXPECT_EQ(allSamples(back), average) << name;
        EXPECT_EQ(mean.datafile.path(), path);
    }
    EXPECT_EQ(w->datafile.path(), kdtest::testPath("options.dta"));
}

// The multi-sweep window holds no samples of its own: Save As writes each of
// its sweeps as one record (the sweep's own header and the samples it shows),
// after what the chosen file held before; a write that fails says so. A sweep
// may come from the file's record store window, which keeps no sample matrix
// of its own either: the sweep is what that window shows.
TEST_F(OptionMenuTest, SaveAsOfTheMultiSweepWindowWritesEverySweep)
{
    int st = -1;
    std::unique_ptr<AdMeta> meta(AdMeta::openItem(kdtest::testPath("options.dta"), -1, st));
    ASSERT_NE(meta, nullptr);
    ASSERT_EQ(meta->gotoRecordAndRefresh(1, 2), 0);
    kdtest::KeptValue keep(ElOp::packetChooser());
    refusePacketChoice("the multi-sweep window");
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    AdDialogMultiSweep multi;
    std::vector<std::vector<std::vector<std::int16_t>>> sweeps;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        if (i)
            ASSERT_EQ(w->showRecord(1, 1, false), 0);
        sweeps.push_back(allSamples(*w));
        ids.push_back(w->dataId());
        ASSERT_EQ(multi.addSweep(*w, false), 0);
    }
    sweeps.push_back(allSamples(*meta));
    ids.push_back(meta->dataId());
    ASSERT_EQ(ids.back(), "REC0000003");
    ASSERT_EQ(multi.addSweep(*meta, false), 0);
    // The chosen file already holds a record: it stays, the sweeps follow it.
    const std::string path = kdtest::testPath("sweeps.dta");
    ASSERT_TRUE(kdtest::writeFileBytes(path, kdtest::readFileBytes(KD_TEST_DATA_DIR "/recording.dta")));
    std::vector<ElOp::PacketDescription> before;
    {
        AdConv old;
        old.setFilePath(path);
        ASSERT_EQ(old.listPackets(before), 0);
    }
    panels.choose(path);
    messageT m;
    m.code = 30009;
    ASSERT_EQ(multi.message(&m), 0) << lastErrorMessage();
    AdConv back;
    back.setFilePath(path);
    std::vector<ElOp::PacketDescription> saved;
    ASSERT_EQ(back.listPackets(saved), 0);
    ASSERT_EQ(saved.size(), before.size() + sweeps.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(saved[i].position, before[i].position);
    for (std::size_t i = 0; i < sweeps.size(); ++i) {
        back.fpos = saved[before.size() + i].position;
        ASSERT_EQ(back.loadRecord(1, 0, false), 0) << i;
        EXPECT_EQ(back.dataId(), ids[i]);
        EXPECT_EQ(allSamples(back), sweeps[i]) << i;
    }
    // A sweep that cannot be written (its record lost its samples): the sweeps
    // written before it are taken back, the file stays as it was, and the user is told.
    const std::vector<std::uint8_t> kept = kdtest::readFileBytes(path);
    multi.groups.back()->members.front()->releaseData();
    panels.choose(path);
    EXPECT_EQ(multi.message(&m), kStatusMessageStored);
    EXPECT_EQ(kdtest::readFileBytes(path), kept);
    // A name that cannot be written to (a folder's): the failure is told, not swallowed.
    const std::string folder = kdtest::testPath("folder.dta");
    std::filesystem::create_directories(folder);
    storePendingText("");
    panels.choose(folder);
    EXPECT_EQ(multi.message(&m), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "A folder exists with that name.");
}

// The save panel's name suggestions leave the record where it was: after Save
// As (and after a cancelled one) the window still steps to its next record.
TEST_F(OptionMenuTest, SaveAsKeepsTheRecordsPlaceInItsFile)
{
    kdtest::KeptValue keep(ElOp::packetChooser());
    ElOp::packetChooser() = [](ElOp&, const std::vector<ElOp::PacketDescription>& packets, bool,
                               std::vector<std::int64_t>& chosen) {
        chosen = {packets[0].position};
        return 0;
    };
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    const std::int64_t where = w->fpos;
    ASSERT_GE(where, 0);
    const std::string copy = kdtest::testPath("one.dta");
    std::remove(copy.c_str());
    panels.choose(copy);
    ASSERT_EQ(send(30009), 0);
    EXPECT_EQ(w->fpos, where);
    panels.cancel();
    ASSERT_EQ(send(30009), kStatusCancelled);
    EXPECT_EQ(w->fpos, where);
    ASSERT_EQ(w->showRecord(1, 1, false), 0);
    EXPECT_EQ(w->dataId(), "REC0000002");
}

}  // namespace

namespace {

// Once the dialog named name shows: types the texts into its tagged fields, then clicks the tagged button.
void typeAndClickWhenShown(const char* name, std::vector<std::pair<long, QString>> fields, long button)
{
    auto* poll = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [=]() {
        if (++*ticks > 500) {
            poll->deleteLater();
            return;
        }
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible() || top->objectName() != name)
                continue;
            for (const auto& [tag, text] : fields)
                for (QLineEdit* e : top->findChildren<QLineEdit*>())
                    if (e->property("tag").toLongLong() == tag)
                        e->setText(text);
            for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
                if (b->property("tag").toLongLong() == button) {
                    poll->stop();
                    poll->deleteLater();
                    b->click();
                    return;
                }
        }
    });
    poll->start(10);
}

TEST_F(OptionMenuTest, PulseRawDataOpensAfterItsDialog)
{
    // 200,000 bytes: 100,000 points, 10 s at the remembered 100 us.
    std::vector<std::uint8_t> bytes(200000);
    for (std::size_t i = 0; i < bytes.size() / 2; ++i) {
        const std::int16_t v = std::int16_t(i % 1000);
        std::memcpy(&bytes[2 * i], &v, 2);
    }
    const std::string file = kdtest::testPath("cell 3-a.dat");
    ASSERT_TRUE(kdtest::writeFileBytes(file, bytes));
    int st = -1;
    typeAndClickWhenShown("PulseRawDataReadDialog", {}, 2);
    EXPECT_EQ(AdDialogOffline::openPulseRaw(file, st), nullptr);
    EXPECT_EQ(st, 257);

    // 0.5 s to 1.0 s reads points 5000 to 10000.
    typeAndClickWhenShown("PulseRawDataReadDialog", {{12, "0.5"}, {14, "1.0"}}, 1);
    std::unique_ptr<AdDialogOffline> pulse(AdDialogOffline::openPulseRaw(file, st));
    ASSERT_EQ(st, 0);
    ASSERT_NE(pulse, nullptr);
    pulse->deleteOnClose = false;
    EXPECT_TRUE(pulse->isRecordShown());
    EXPECT_EQ(pulse->points, 5001);
    EXPECT_EQ(pulse->channelCount, 1);
    EXPECT_EQ(pulse->boardType, 2);
    EXPECT_EQ(pulse->rawChannel(0)[0], 0);  // point 5000
    EXPECT_EQ(pulse->rawChannel(0)[1], 1);
    EXPECT_DOUBLE_EQ(pulse->channels[0].scale, 0.003125);
    EXPECT_STREQ(pulse->channels[0].unit, "pA");
    EXPECT_EQ(pulse->dataId(), "cell_3_a_d");
    ASSERT_NE(pulse->window(), nullptr);
    EXPECT_EQ(pulse->window()->title(), "cell 3-a");
    // The gain and interval are remembered for the next file.
    EXPECT_EQ(pulseRawRemembered().intervalUs, 100);
    EXPECT_DOUBLE_EQ(pulseRawRemembered().gain, 100.0);
    EXPECT_FALSE(pulseRawRemembered().readAll);
    pulseRawRemembered() = PulseRawSettings{};
}

}  // namespace

namespace {

// A positive peak of the first channel measured 100-150 ms over the first 10 ms, its plot on.
void setReplotPeak(AdDialog& d)
{
    AdPeak::Peak& p = d.peak(0);
    p.channel = 0;
    p.type = AdPeak::positivePeak;
    p.measureWindow = {&d, 100, 50};
    p.baseWindow = {&d, 0, 10};
    p.preWidth.width = p.postWidth.width = 10;
    d.peakPlot().enabled = 1;
}

TEST_F(OptionMenuTest, ReplotMeasuresEverySweepOfTheFileAndComesBack)
{
    setReplotPeak(*w);
    // Measured on the window's own sweep, as a window whose peak panel is on
    // shows it (the panel's refresh measures the sweep shown).
    w->measureAllPeaks();
    std::uint8_t before[AdPeak::blockSize];
    w->peaksToBlock(before);
    // Measured again from the file's first sweep: one unit per sweep.
    clickWhenShown("DialogPeakReplot", {3, 4, 1});
    ASSERT_TRUE(w->peakControls().replot);
    EXPECT_EQ(w->peakControls().replot(), 0);
    const auto& units = w->peakPlot().units;
    ASSERT_EQ(units.size(), 3u);
    EXPECT_STREQ(units[0].dataId, "REC0000001");
    EXPECT_STREQ(units[2].dataId, "REC0000003");
    EXPECT_FALSE(units[1].isMissing(0));
    EXPECT_TRUE(Pref("DialogPeakReplot_replotRecalc", false).boolForKey(false));
    // The window is back on its sweep with its own peak settings.
    EXPECT_EQ(w->dataId(), "REC0000001");
    std::uint8_t after[AdPeak::blockSize];
    w->peaksToBlock(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    // Cancel leaves the plot as it was; the dialog's "?" opens the manual's section on the peak plot.
    kdtest::RecordingUrlOpener browser;
    kdtest::UseAsCurrent<kv::UrlOpener> useBrowser(browser);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&poll] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (QAbstractButton* help = top->isVisible() && top->objectName() == "DialogPeakReplot"
                                            ? kv::qt::testing::helpButton(top)
                                            : nullptr) {
                poll.stop();
                help->click();
                clickWhenShown("DialogPeakReplot", {2});
            }
    });
    poll.start(10);
    EXPECT_EQ(w->peakControls().replot(), 0);
    EXPECT_EQ(w->peakPlot().units.size(), 3u);
    ASSERT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(browser.urls[0], helpPageUrl("electrophysiology.html#peakPlot"));
}

TEST_F(OptionMenuTest, ReplotOfAFilesRecordStoreMeasuresEverySweepAndLeavesTheStoreAsItWas)
{
    // The file as File > Open shows it: its record store, whose window of
    // overlaid sweeps holds no sweep of its own to load.
    int st = -1;
    std::unique_ptr<AdMeta> meta(AdMeta::openItem(kdtest::testPath("options.dta"), -1, st));
    ASSERT_EQ(st, 0);
    ASSERT_NE(meta, nullptr);
    setReplotPeak(*w);
    setReplotPeak(*meta);
    // the settings with the results the store's window shows for them
    meta->refreshPeakDialog(false);
    std::uint8_t before[AdPeak::blockSize];
    meta->peaksToBlock(before);
    const std::string shown = meta->dataId();
    clickWhenShown("DialogPeakReplot", {3, 4, 1});
    EXPECT_EQ(meta->peakControls().replot(), 0);
    // the same measures as the record window's replot of the file
    clickWhenShown("DialogPeakReplot", {1});
    EXPECT_EQ(w->peakControls().replot(), 0);
    const auto& units = meta->peakPlot().units;
    const auto& record = w->peakPlot().units;
    ASSERT_EQ(units.size(), 3u);
    ASSERT_EQ(record.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_STREQ(units[k].dataId, record[k].dataId);
        EXPECT_FALSE(units[k].isMissing(0));
        EXPECT_EQ(units[k].peak[0], record[k].peak[0]);
        EXPECT_EQ(units[k].base[0], record[k].base[0]);
    }
    EXPECT_EQ(meta->dataId(), shown);
    std::uint8_t after[AdPeak::blockSize];
    meta->peaksToBlock(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}

}  // namespace
