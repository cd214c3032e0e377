// The record store's window on a data file of three records: one group shown
// at a time with its outline beside the traces, the group stepper, the export
// items and their validation by the selection, the text export of the
// selected records and the record store file written when the window closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "ad/AdDialogOffline.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdMeta.h"
#include "ad/AdMetaBrowser.h"
#include "ad/AdMetaBrowserNS.h"
#include "ad/AdMetaExport.h"
#include "ad/AdMetaWindowController.h"
#include "ad/AdPeakDialog.h"
#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "platform/byteOrder.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "ad/tests/storedRecord.h"
#include "recordFixture.h"

namespace {

struct StoreWindow : kdtest::TempFolderTest {
    void SetUp() override
    {
        kdtest::TempFolderTest::SetUp();
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        AdDialog::options() = AdOptions{};
        AdDialog::options().saveBackParameters = false;
        file = path("cells.dta");
        ASSERT_TRUE(kdtest::writeFileBytes(file, kdtest::readFileBytes(KD_TEST_DATA_DIR "/recording.dta")));
        int st = -1;
        w = AdMeta::openItem(file, -1, st);
        ASSERT_EQ(st, 0);
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override
    {
        delete w;
        AdDialog::options() = AdOptions{};
    }
    int send(std::int64_t code, kv::host::Menu* menu = nullptr)
    {
        messageT m;
        m.code = code;
        m.objectRef = menu;
        return w->message(&m);
    }
    int query(long tag)
    {
        messageT q;
        q.code = msgMenuQuery;
        q.param1 = tag;
        return w->message(&q);
    }
    adtest::PrefScope prefs;
    std::string file;
    AdMeta* w = nullptr;
};

TEST_F(StoreWindow, ShowsOneGroupAtATimeBesideItsOutline)
{
    ASSERT_NE(w->browser, nullptr);
    EXPECT_TRUE(w->hasController());
    EXPECT_EQ(w->groups.count(), 3u);
    EXPECT_EQ(w->currentGroup, 0);
    EXPECT_EQ(w->dataId(), "REC0000001");
    EXPECT_EQ(w->pointsPerChannel(), 5000);
    ASSERT_NE(w->channelSamples(0), nullptr);
    kv::host::View* stepper = w->contentView()->viewWithTag(1);
    ASSERT_NE(stepper, nullptr);
    EXPECT_FALSE(stepper->isHidden());
    EXPECT_EQ(kv::host::dialogHost()->integerValue(stepper), 1);
    // Stepping the records steps the groups; past the last answers 261 and stays.
    EXPECT_EQ(w->showRecord(1, 1, false), 0);
    EXPECT_EQ(w->currentGroup, 1);
    EXPECT_EQ(w->dataId(), "REC0000002");
    EXPECT_EQ(kv::host::dialogHost()->integerValue(stepper), 2);
    EXPECT_EQ(w->showRecord(1, 5, false), 261);
    EXPECT_EQ(w->currentGroup, 1);
    // The stepper chooses a group.
    kv::host::dialogHost()->setIntegerValue(stepper, 3);
    w->doCommand(1);
    EXPECT_EQ(w->currentGroup, 2);
    EXPECT_EQ(w->dataId(), "REC0000003");
}

// Unlike the overlaid-sweep window, a store's window shows the peak switch
// and the mean, overlay and count controls; the switch shows the peaks.
TEST_F(StoreWindow, ShowsThePeakSwitchAndTheRecordActions)
{
    kv::host::View* content = w->contentView();
    ASSERT_NE(content, nullptr);
    for (long tag : {48L, 44L, 45L, 46L, 47L, 16L, 53L}) {
        kv::host::View* v = content->viewWithTag(tag);
        ASSERT_NE(v, nullptr) << tag;
        EXPECT_FALSE(v->isHidden()) << tag;
    }
    kv::host::View* peak = content->viewWithTag(48);
    const bool was = w->showPeaks;
    kv::host::dialogHost()->setState(peak, was ? 0 : 1);
    w->doCommand(48);
    EXPECT_EQ(w->showPeaks, !was);
    w->updateWindowControls(false);
    EXPECT_FALSE(peak->isHidden());
    EXPECT_EQ(kv::host::dialogHost()->state(peak), was ? 0 : 1);
}

// A store reopened shows its group's peaks with the peak switch on, as a
// record window does for a record whose peaks measure a channel.
TEST_F(StoreWindow, AReopenedStoreShowsThePeakSwitchOnForItsPeaks)
{
    kv::host::View* peak = w->contentView()->viewWithTag(48);
    ASSERT_NE(peak, nullptr);
    w->peak(0).channel = 0;
    kv::host::dialogHost()->setState(peak, 1);
    w->doCommand(48);
    ASSERT_TRUE(w->showPeaks);
    delete w;
    int st = -1;
    w = AdMeta::openItem(file, -1, st);
    ASSERT_EQ(st, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->peak(0).channel, 0);
    EXPECT_TRUE(w->showPeaks);
    peak = w->contentView()->viewWithTag(48);
    ASSERT_NE(peak, nullptr);
    EXPECT_EQ(kv::host::dialogHost()->state(peak), 1);
}

// The window is split: the controls and traces on the left, the packet list
// on the right. A resize goes to the sweep side and the list keeps its width;
// the window is never narrower than the sweep side with the divider; the
// window keeps the sweep side's size; the list has its "loading" notice.
TEST_F(StoreWindow, ASplitViewKeepsThePacketListsWidthAndBoundsTheWindow)
{
    auto* c = dynamic_cast<AdMetaWindowController*>(w->controller());
    ASSERT_NE(c, nullptr);
    QSplitter* split = c->splitView();
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->count(), 2);
    QWidget* sweepSide = c->mainViewOfSplitView();
    EXPECT_EQ(split->widget(0), sweepSide);
    EXPECT_TRUE(sweepSide->isAncestorOf(c->mainSweep()));
    ASSERT_NE(c->packetList(), nullptr);
    EXPECT_TRUE(split->widget(1)->isAncestorOf(c->packetList()));
    EXPECT_EQ(&c->packetList()->browser(), w->browser);
    QWidget* top = c->widget();
    top->show();
    kv::qt::testing::pumpEvents();

    kv::qt::testing::pumpEvents(100);
    const int list = c->packetList()->width(), side = sweepSide->width();
    ASSERT_GT(list, 0);
    EXPECT_EQ(c->minWindowSize(), QSize(side + split->handleWidth(), 20));
    top->resize(top->width() + 150, top->height() + 40);
    kv::qt::testing::pumpEvents(100);
    EXPECT_EQ(c->packetList()->width(), list);
    EXPECT_EQ(sweepSide->width(), side + 150);
    // The bound is the sweep side where the divider was last left.
    split->setSizes({side + 60, list + 90});
    Q_EMIT split->splitterMoved(side + 60, 1);
    EXPECT_EQ(sweepSide->width(), side + 60);
    EXPECT_EQ(top->minimumSize(), QSize(side + 60 + split->handleWidth(), 20));
    top->resize(10, top->height());
    kv::qt::testing::pumpEvents(100);
    EXPECT_EQ(top->width(), side + 60 + split->handleWidth());
    // The size the window keeps is the sweep side's.
    kv::host::View* kept = w->viewForInitialSize();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->frame().w, sweepSide->width());

    QLabel* loading = c->loadingPacketList();
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->text(), QStringLiteral("loading"));
    EXPECT_TRUE(loading->isHidden());
}

TEST_F(StoreWindow, TheSplitViewStandsBelowTheWindowsMenuBar)
{
    auto* c = dynamic_cast<AdMetaWindowController*>(w->controller());
    ASSERT_NE(c, nullptr);
    QWidget* top = c->widget();
    QSplitter* split = c->splitView();
    ASSERT_TRUE(top && split);
    EXPECT_EQ(top->property("kdDocumentWindow").toBool(), true);
    // The program's menu bar, as the running program puts it over a document window.
    auto* bar = new QMenuBar(top);
    bar->setObjectName(QStringLiteral("kd.menuBar"));
    bar->setGeometry(0, 0, top->width(), 24);
    bar->show();
    top->resize(top->width(), top->height() + 24);
    kv::qt::testing::pumpEvents();
    EXPECT_EQ(split->y(), 24);
    EXPECT_EQ(split->height(), top->height() - 24);
    EXPECT_EQ(split->width(), top->width());
    // An FFT belt stands right over the sweep view, on the sweep side.
    QWidget* sweep = c->mainSweep();
    const int sweepTop = sweep->y();
    kv::host::View* beltSwitch = w->contentView()->viewWithTag(501);
    ASSERT_NE(beltSwitch, nullptr);
    kv::host::dialogHost()->setState(beltSwitch, 1);
    EXPECT_TRUE(w->doCommand(501));
    QWidget* belt = c->fftSpectraView(0);
    ASSERT_NE(belt, nullptr);
    EXPECT_EQ(belt->parentWidget(), sweep->parentWidget());
    EXPECT_EQ(belt->y(), sweepTop);
    EXPECT_EQ(sweep->y(), sweepTop + 50);
}

// The size the record keeps is the sweep side's, so that the window opened
// again with the record's settings is as wide as it was, not wider by the list.
TEST_F(StoreWindow, TheRecordKeepsTheSweepSidesSizeAndTheWindowOpensAgainAsItWas)
{
    auto* c = dynamic_cast<AdMetaWindowController*>(w->controller());
    ASSERT_NE(c, nullptr);
    QWidget* top = c->widget();
    top->show();
    kv::qt::testing::pumpEvents(100);
    const QSize opened = top->size();
    top->resize(opened.width() + 120, opened.height() + 30);
    w->moveTo(60, 80);
    kv::qt::testing::pumpEvents(100);
    const QSize window = top->size(), side = c->mainViewOfSplitView()->size();
    std::vector<std::uint8_t> h(AdConv::adHeaderSize, 0);
    w->paramsToRecord(h.data());
    const bool le = w->isIntel;
    EXPECT_EQ(std::int16_t(kv::load16(&h[460], le)), 60);
    EXPECT_EQ(std::int16_t(kv::load16(&h[462], le)), 80);
    EXPECT_EQ(std::int16_t(kv::load16(&h[466], le)), side.width());
    EXPECT_EQ(std::int16_t(kv::load16(&h[468], le)), side.height());

    top->resize(opened);
    w->moveTo(200, 150);
    ASSERT_EQ(w->paramsFromRecord(h.data()), 0);
    ASSERT_EQ(w->openWindow(), 0);
    kv::qt::testing::pumpEvents(100);
    EXPECT_EQ(top->size(), window);
    const windowRect r = w->contentRectTopLeft();
    EXPECT_DOUBLE_EQ(r.o.x, 60);
    EXPECT_DOUBLE_EQ(r.o.y, 80);
}

// "fit" fits the samples of the record shown; the store's count fields start
// at 0, below their range, and then act on the shown record alone.
TEST_F(StoreWindow, FitFitsTheShownSamplesAndACountBelowOneActsOnOneRecord)
{
    const std::int16_t* s = w->channelSamples(0);
    ASSERT_NE(s, nullptr);
    const auto [lo, hi] = std::minmax_element(s, s + w->pointsPerChannel());
    ASSERT_LT(*lo, *hi);
    w->dispChannel1 = 0;
    w->doCommand(25);
    EXPECT_EQ(w->channels[0].displayBottom, *lo);
    EXPECT_EQ(w->channels[0].displaySpan, *hi - *lo);
    EXPECT_EQ(w->channels[0].maxCount, *hi);

    AdDialogMean& mean = sharedMeanWindow();
    mean.setVisible(false);
    mean.releaseData();
    mean.averagedCount = 0;
    ASSERT_EQ(w->meanRepeatCount, 0);
    for (const bool next : {false, true}) {
        AdDialog::options().autoGotoNextPacket = next;
        const std::string shown = w->dataId();
        mean.averagedCount = 0;
        EXPECT_EQ(w->repeatRecordAction(44), 0) << next;
        EXPECT_EQ(mean.averagedCount, 1u) << next;
        EXPECT_EQ(w->dataId(), next ? "REC0000002" : shown) << next;
    }
    mean.setVisible(false);
    kv::qt::testing::pumpEvents(20);
}

TEST_F(StoreWindow, ExportItemsFollowTheSelectionAndWriteTheSelectedRecords)
{
    auto menu = kv::host::host()->createMenu("export");
    menu->addItem("text", "menuAction:", "", 30015, 0);
    menu->addItem("Igor", "menuAction:", "", 30018, 0);
    EXPECT_EQ(send(30013, menu.get()), 0);
    std::vector<std::pair<std::string, long>> items;
    for (int i = 0; i < menu->itemCount(); ++i)
        items.emplace_back(menu->item(i)->title(), menu->item(i)->tag());
    const std::vector<std::pair<std::string, long>> want = {
        {"text", 30015},
        {"text file(s) from multiply selected records...", 30016},
        {"Igor", 30018},
        {"to Igor from multiply selected records...", 30019},
        {"Igor binary file(s) (.ibw or .pxp)...", 30021},
        {"Axon ABF file(s)", 31055},
        {"Detected Events (binary)", 31078},
        {"Detected Events (text)", 31079}};
    EXPECT_EQ(items, want);

    // One row selected (the shown group's): text needs two, the Igor files one.
    EXPECT_EQ(w->browser->selectedRowCount(), 1u);
    EXPECT_NE(query(30016), 0);
    EXPECT_NE(query(30019), 0);
    EXPECT_EQ(query(30021), 0);
    EXPECT_EQ(query(31055), 0);
    w->browser->outline()->selectAll();
    EXPECT_EQ(w->browser->selectedRowCount(), 3u);
    EXPECT_EQ(query(30016), 0);

    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    const std::string out = path("texts");
    panels.choose(out);
    EXPECT_EQ(send(30016), 0);
    ASSERT_FALSE(panels.seen().empty());
    EXPECT_EQ(panels.seen()[0].title, "export as text file(s)");
    EXPECT_EQ(panels.seen()[0].defaultName, "cells_REC0000001");
    for (const char* name : {"REC0000001_1.txt", "REC0000002_3.txt", "REC0000003_2.txt"})
        EXPECT_TRUE(std::filesystem::exists(out + "/" + name)) << name;
    panels.cancel();
    EXPECT_EQ(send(30016), 257);
}

// Sending the selected records to Igor when they cannot be read again (their
// file went away) says why, as the store's other exports do.
TEST_F(StoreWindow, SendingRecordsToIgorThatCannotBeReadSaysWhy)
{
    w->browser->outline()->selectAll();
    ASSERT_EQ(query(30019), 0);
    std::filesystem::remove(file);
    storePendingText(std::string());
    EXPECT_EQ(send(30019), kStatusMessageStored);
    EXPECT_FALSE(lastErrorMessage().empty());
}

TEST_F(StoreWindow, ClosingKeepsARealGroupingInTheRecordStoreFile)
{
    // Records 2 and 3 averaged in one mean group.
    AdMultiT* second = w->groups.at(1);
    ASSERT_EQ(second->means.front()->addRecord(*w->groups.at(2)->firstRecord(), false), 0);
    w->groups.markForRemoval({2, -1, -1});
    w->groups.removeMarked();
    // Quitting, which closes no window, keeps it too.
    send(msgTerminating);
    {
        AdMeta quit;
        ASSERT_EQ(quit.openDataFile(ElOpFile(file)), 0);
        ASSERT_EQ(quit.groups.count(), 2u);
        EXPECT_EQ(quit.groups.at(1)->means.front()->count(), 2);
    }
    std::filesystem::remove(file + ".meta");
    EXPECT_EQ(send(30042), 0);
    AdMeta back;
    ASSERT_EQ(back.openDataFile(ElOpFile(file)), 0);
    ASSERT_EQ(back.groups.count(), 2u);
    EXPECT_EQ(back.groups.at(1)->means.front()->count(), 2);
}

}  // namespace

namespace {

TEST_F(StoreWindow, ARecordOfTheStoresSeriesOpensInAWindowOfItsOwn)
{
    EXPECT_EQ(AdDialogOffline::findByDataID("REC0000003", false), nullptr);
    std::unique_ptr<AdDialogOffline> found(AdDialogOffline::findByDataID("rec0000003", true));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->dataId(), "REC0000003");
    EXPECT_TRUE(found->isRecordShown());
    EXPECT_EQ(found->pointsPerChannel(), 5000);
    // Now an open window shows it: that window answers, loading or not.
    EXPECT_EQ(AdDialogOffline::findByDataID("REC0000003", false), found.get());
    EXPECT_EQ(AdDialogOffline::findByDataID("XYZ0000003", true), nullptr);
    EXPECT_EQ(AdDialogOffline::findByDataID("REC0000009", true), nullptr);
    found->deleteOnClose = false;
}

}  // namespace

namespace {

std::string fileComment(const std::string& file, int record)
{
    AdConv back;
    back.setFilePath(file);
    EXPECT_EQ(back.readFromDataFile(0, record, false), 0);
    return std::string(back.comment, strnlen(back.comment, sizeof back.comment));
}

TEST_F(StoreWindow, ShownSettingsGoBackIntoTheirGroupAndWithSaveBackIntoTheFile)
{
    // The window shows a copy of a group: its settings go back into that
    // group's first record when another group is shown, and a changed header
    // into the data file through that record only while "save back
    // parameters" is on.
    const std::string original = fileComment(file, 0);
    for (const bool saveBack : {false, true}) {
        AdDialog::options().saveBackParameters = saveBack;
        EXPECT_EQ(w->showRecord(0, 0, false), 0);
        const std::vector<std::uint8_t> before = kdtest::readFileBytes(file);
        w->setTimeRange(0.1, 0.2);
        w->setComment("changed in the store window");
        w->peakControls().markHeaderChanged();
        ASSERT_TRUE(w->isModified());
        w->storeBackSettings();
        EXPECT_FALSE(w->isModified());
        EXPECT_EQ(w->showRecord(1, 1, false), 0);
        EXPECT_DOUBLE_EQ(w->groups.at(0)->firstRecord()->shownFrom, 0.1);
        EXPECT_NE(w->groups.at(1)->firstRecord()->shownFrom, 0.1);  // not the group stepped to
        if (!saveBack) {
            EXPECT_EQ(kdtest::readFileBytes(file), before);
            EXPECT_EQ(fileComment(file, 0), original);
        } else {
            EXPECT_EQ(fileComment(file, 0), "changed in the store window");
            EXPECT_NE(fileComment(file, 1), "changed in the store window");
        }
    }
}

TEST_F(StoreWindow, KeepOptionsCarryTheShownSettingsToTheNextGroup)
{
    auto change = [&] {
        w->setTimeRange(0.1, 0.2);
        AdPeak::Peak& p = w->peak(0);
        p.channel = 1;
        p.type = AdPeak::positivePeak;
        p.measureWindow.start = 12;
    };
    auto commentOf = [](const AdConv& r) { return std::string(r.comment, strnlen(r.comment, sizeof r.comment)); };
    // Without the options the next group shows its own settings.
    EXPECT_EQ(w->showRecord(0, 0, false), 0);
    change();
    EXPECT_EQ(w->showRecord(1, 1, false), 0);
    const double ownFrom = w->shownFrom;
    ASSERT_NE(ownFrom, 0.1);
    EXPECT_NE(w->peak(0).measureWindow.start, 12);
    // "keep previous disp range": the shown range goes on to the third group, whose records keep their comments.
    AdDialog::options().keepPreviousDispRange = true;
    EXPECT_EQ(w->showRecord(0, 0, false), 0);
    change();
    const std::string third = commentOf(*w->groups.at(2)->firstRecord());
    EXPECT_EQ(w->showRecord(1, 2, false), 0);
    EXPECT_DOUBLE_EQ(w->shownFrom, 0.1);
    EXPECT_DOUBLE_EQ(w->AdDialogMultiSweep::groups.front()->first()->shownFrom, 0.1);
    EXPECT_EQ(commentOf(*w), third);
    EXPECT_NE(w->peak(0).measureWindow.start, 12);
    // "keep previous peak condition": the peaks go on, the range is the group's own.
    AdDialog::options().keepPreviousDispRange = false;
    AdDialog::options().keepPreviousPeakCondition = true;
    change();
    EXPECT_EQ(w->showRecord(1, -1, false), 0);
    EXPECT_DOUBLE_EQ(w->shownFrom, ownFrom);
    EXPECT_EQ(w->peak(0).measureWindow.start, 12);
    EXPECT_EQ(w->peak(0).channel, 1);
    EXPECT_EQ(w->AdDialogMultiSweep::groups.front()->first()->peak(0).measureWindow.start, 12);
}

}  // namespace

namespace {

// A save panel that uses the option view below it as a user would, then
// answers with a path.
struct OptionPanel : kv::PanelHost {
    std::string answer;
    std::function<void(QWidget&)> use;
    std::vector<std::string> shown;  // the option controls' names, in order
    std::optional<std::vector<std::string>> runPanel(const kv::PanelOptions& o) override
    {
        auto* v = dynamic_cast<kv::qt::QtView*>(o.accessoryView);
        if (!v || !v->widget())
            return std::nullopt;
        shown.clear();
        for (QWidget* c : v->widget()->findChildren<QWidget*>())
            if (qobject_cast<QCheckBox*>(c) || qobject_cast<QComboBox*>(c))
                shown.push_back(c->objectName().toStdString());
        if (use)
            use(*v->widget());
        return std::vector<std::string>{answer};
    }
};

QCheckBox* box(QWidget& view, const char* name)
{
    auto* b = view.findChild<QCheckBox*>(QString::fromLatin1(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
}

TEST_F(StoreWindow, ExportPanelsShowTheirOptionsAndKeepWhatWasChosen)
{
    OptionPanel panel;
    kdtest::UseAsCurrent<kv::PanelHost> use(panel);
    w->browser->outline()->selectAll();
    // Text: the options start off; the ones ticked in the panel make this export and stay.
    panel.answer = path("texts");
    panel.use = [](QWidget& v) {
        EXPECT_FALSE(box(v, "ViewAdExportAsText_tab")->isChecked());
        box(v, "ViewAdExportAsText_singleFile")->click();
        box(v, "ViewAdExportAsText_titleAtTopLine")->click();
    };
    EXPECT_EQ(send(30016), 0);
    EXPECT_EQ(panel.shown, (std::vector<std::string>{"ViewAdExportAsText_tab", "ViewAdExportAsText_singleFile",
                                                     "ViewAdExportAsText_titleAtTopLine"}));
    const std::vector<std::uint8_t> text = kdtest::readFileBytes(path("texts") + "/REC0000001.txt");
    EXPECT_EQ(std::string(text.begin(), text.end()).rfind("REC0000001_1,REC0000001_2,REC0000001_3\n", 0), 0u);
    panel.answer = path("texts2");
    panel.use = [](QWidget& v) {
        EXPECT_TRUE(box(v, "ViewAdExportAsText_singleFile")->isChecked());
        EXPECT_TRUE(box(v, "ViewAdExportAsText_titleAtTopLine")->isChecked());
    };
    EXPECT_EQ(send(30016), 0);
    // Igor: the file type chosen in the pop-up menu.
    panel.answer = path("all.pxp");
    panel.use = [](QWidget& v) {
        auto* type = v.findChild<QComboBox*>("ViewAdExportAsIgorBinary_fileType");
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->currentIndex(), 0);
        EXPECT_EQ(type->count(), 3);
        type->setCurrentIndex(2);
        Q_EMIT type->activated(2);
    };
    EXPECT_EQ(send(30021), 0);
    EXPECT_TRUE(std::filesystem::exists(path("all.pxp")));
    EXPECT_EQ(Pref("ViewAdExportAsIgorBinary_fileType").intValue(0), 2);
    // ABF: the channels the records have can be switched, the others not.
    panel.answer = path("cells.abf");
    panel.use = [](QWidget& v) {
        for (int n = 1; n <= 8; ++n) {
            QCheckBox* b = box(v, ("exportABFchan" + std::to_string(n)).c_str());
            EXPECT_EQ(b->isEnabled(), n <= 3) << n;
            EXPECT_TRUE(b->isChecked()) << n;
        }
        box(v, "exportABFchan2")->click();
    };
    EXPECT_EQ(send(31055), 0);
    EXPECT_TRUE(std::filesystem::exists(path("cells.abf")));
    EXPECT_FALSE(Pref("exportABFchan2").boolForKey(true));
    EXPECT_TRUE(Pref("exportABFchan3").boolForKey(false));
}

}  // namespace

// "text file..." of a store window writes the shown record's sweeps, each
// sweep of the file in its own file, and the window keeps its record.
TEST_F(StoreWindow, TheShownRecordsSweepsExportAsText)
{
    AdSweepTextOptions& kept = AdSweepTextOptions::current();
    const AdSweepTextOptions before = kept;
    kept = AdSweepTextOptions{};
    kept.channels = 0b11;
    kept.allSweeps = kept.separateFiles = true;
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> use(panels);
    std::filesystem::create_directories(path("out"));
    panels.choose(path("out/run.txt"));
    ASSERT_EQ(query(30015), 0);
    EXPECT_EQ(send(30015), 0);
    ASSERT_EQ(panels.seen().size(), 1u);
    EXPECT_EQ(panels.seen()[0].defaultName, "REC0000001.txt");
    for (const char* id : {"REC0000001", "REC0000002", "REC0000003"}) {
        const std::string text = fileText(path("out/" + std::string(id) + ".txt"));
        EXPECT_EQ(text.substr(0, text.find('\n')), "lapse[s]\t" + std::string(id) + "-1[mV]\t" + id + "-2[mV]");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5001) << id;
    }
    EXPECT_EQ(query(30015), 0);
    EXPECT_EQ(w->AdDialogMultiSweep::groups[0]->first()->dataId(), "REC0000001");
    kept = before;
}
