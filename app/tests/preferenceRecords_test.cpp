// The settings records of the preference file as the program installs them at
// start: every record of the table is written by its owner, and a fresh state
// loaded from the file has each owner's settings back; a file that holds the
// records alone, as an earlier version wrote it, still gives them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acquisition/camera/BioImageDialog.h"
#include "ad/AdDialogNS.h"
#include "ad/AdDialogOffline.h"
#include "ad/AdOnline.h"
#include "ad/AdPeak.h"
#include "ad/AdPreferences.h"
#include "ad/EventDetectAD.h"
#include "app/programHooks.h"
#include "devices/SimulatedAdBoard.h"
#include "foundation/Pref.h"
#include "foundation/PreferenceFile.h"
#include "foundation/tests/PrefTestSupport.h"
#include "formats/openFileDispatcher.h"
#include "foundation/LogWindow.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "image/document/BioImageView.h"
#include "image/document/ImageOptionMenus.h"
#include "image/document/ImageOptions.h"
#include "image/document/MemoOptions.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/sequence/SeqImagePrefs.h"
#include "image/tests/DialogTesting.h"
#include "image/tests/KeptState.h"
#include "image/tests/MenuTesting.h"
#include "numeric/eventDetect.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/appleDouble.h"
#include "platform/fileIO.h"
#include "platform/resourceMap.h"
#include "platform/testing/kdtest.h"
#include "volume/display/BioImage3D.h"

namespace {

// One record: what its owner holds is changed, put back to something else
// (the fresh state) and compared after the load.
struct RecordCase {
    std::int16_t id;
    std::size_t size;  // 0: any size
    std::function<void()> change, fresh;
    std::function<bool()> changed;
};

// The camera dialogs' panel record under its preference key ("100" of "BioImageDialog_panel%d").
kv::Bytes panelRecordOfKey(int unit)
{
    const kv::Value dict = Pref(kv::Value("BioImageDialog_panel" + std::to_string(unit))).value();
    const kv::Bytes* b = dict.get("100").asData();
    return b ? *b : kv::Bytes();
}

kv::ResourceMap recordsOf(const std::string& path)
{
    kv::forks::Sidecar side;
    kv::ResourceMap map;
    EXPECT_EQ(kv::forks::readSidecar(path, side), 0);
    EXPECT_EQ(kv::ResourceMap::parse(side.resourceFork.data(), side.resourceFork.size(), map), 0);
    return map;
}

// The settings the records carry are the process's own: they come back after each test.
struct KeptSettings {
    OwnPrefs prefs;
    kdtest::KeptValue<bool> saveBack{ImageOptions::saveBackParameters};
    kdtest::KeptValue<bool> onDisk{ImageOptions::framesMayStayOnDisk};
    kdtest::KeptValue<bool> trackingOff{ImageOptions::mouseTrackingOff};
    kdtest::KeptValue<float> rate{ImageOptions::animationRate};
    kdtest::KeptValue<MemoOutOptions> memo{MemoOutOptions::shared()};
    kdtest::KeptValue<bool> compress{BioImage::globalCompressOnSave};
    kdtest::KeptValue<bool> keepMaster{BioImage::globalKeepOnReload};
    kdtest::KeptValue<std::remove_reference_t<decltype(BioImage::globalKeepOptions)>> keepItems{
        BioImage::globalKeepOptions};
    kdtest::KeptValue<PeakDefaultsRect> peakRect{peakDefaultsRect()};
    kdtest::KeptValue<EventDetect::ParamRecord> eventDefaults{EventDetect::defaultParams()};
    kdtest::KeptValue<EventDetect::DialogBlock> eventDialog{EventDetect::dialogSettings()};
    kdtest::KeptValue<BioImage3D::Record> view{BioImage3D::defaultRecord()};
    kdtest::KeptValue<std::array<std::uint8_t, 868>> header{copiedImageHeader};
    kdtest::KeptValue<bool> headerValid{copiedImageHeaderValid};
    kdtest::KeptValue<DigitalFilterParams> filter{DigitalFilterParams::shared};
    kdtest::KeptValue<SequenceSettings> sequence{sequenceSettings};
    kdtest::KeptValue<std::array<PeakColour, 8>> traces{adChannelColors()};
};

// The on-line A/D window of a simulated board is the program's for the test.
struct SharedOnline {
    SimulatedAdBoard board;
    AdOnline online{&board};
    AdOnline* kept = AdOnline::shared();
    SharedOnline() { AdOnline::shared() = &online; }
    ~SharedOnline() { AdOnline::shared() = kept; }
};

kv::Bytes patterned(std::size_t n, std::uint8_t seed)
{
    kv::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(seed + i * 7);
    return b;
}

void setPanelKey(int unit, const kv::Bytes& record)
{
    kv::Value dict = kv::Value::dictionary();
    dict.set("100", kv::Value(record));
    Pref(kv::Value("BioImageDialog_panel" + std::to_string(unit))).setValue(dict);
}

} // namespace

TEST(PreferenceRecords, EveryRecordOfTheTableComesBackToItsOwner)
{
    KeptSettings kept;
    SharedOnline on;
    AdOnline& online = on.online;
    addProgramPreferenceRecords();

    const int lastSlot = AdOnline::slotCount - 1;
    const EventDetect::ParamRecord defaults = EventDetect::defaultParams();
    const std::vector<RecordCase> cases = {
        {2099, 0, [&] { online.slots[lastSlot].unit.scale = 0.125; },
         [&] { online.slots[lastSlot].unit.scale = 1; }, [&] { return online.slots[lastSlot].unit.scale == 0.125; }},
        // The on-line window's own detector, made by the load when it has none.
        {2118, 538, [&] { online.eventDetector(true)->sets[2].threshold = 7.25f; },
         [&] { online.deleteEventDetector(); },
         [&] {
             const EventDetectAD* d = online.eventDetector(false);
             return d && d->sets[2].threshold == 7.25f;
         }},
        {2114, 428, [] { peakDefaultsRect() = PeakDefaultsRect{20, 30, 300, 200}; },
         [] { peakDefaultsRect() = PeakDefaultsRect{}; },
         [] {
             const PeakDefaultsRect& r = peakDefaultsRect();
             return r.x == 20 && r.y == 30 && r.width == 300 && r.height == 200;
         }},
        {2120, 704,
         [] {
             EventDetect::defaultParams()[100] ^= 0x5A;
             EventDetect::dialogSettings()[165] = 0x77;
         },
         [&] {
             EventDetect::defaultParams() = defaults;
             EventDetect::dialogSettings()[165] = 0;
         },
         [&] {
             return EventDetect::defaultParams()[100] == (defaults[100] ^ 0x5A) &&
                    EventDetect::dialogSettings()[165] == 0x77;
         }},
        {2203, 278,
         [] {
             ImageOptions::saveBackParameters = true;
             ImageOptions::framesMayStayOnDisk = true;
             ImageOptions::mouseTrackingOff = true;
             ImageOptions::animationRate = 7.5f;
             BioImage::globalKeepOnReload = true;
             BioImage::globalKeepOptions = ImageOptions::bitKeepMask;
             MemoOutOptions::shared().showBinning = false;
             MemoOutOptions::shared().memoSeparator = 2;
             BioImage::globalCompressOnSave = true;
         },
         [] {
             ImageOptions::saveBackParameters = false;
             ImageOptions::framesMayStayOnDisk = false;
             ImageOptions::mouseTrackingOff = false;
             ImageOptions::animationRate = 0;
             BioImage::globalKeepOnReload = false;
             BioImage::globalKeepOptions = 0;
             MemoOutOptions::shared() = MemoOutOptions();
             MemoOutOptions::shared().showBackground = false;
             BioImage::globalCompressOnSave = false;
         },
         [] {
             const MemoOutOptions& m = MemoOutOptions::shared();
             return ImageOptions::saveBackParameters && ImageOptions::framesMayStayOnDisk &&
                    ImageOptions::mouseTrackingOff && ImageOptions::animationRate == 7.5f &&
                    BioImage::globalKeepOnReload && BioImage::globalKeepOptions == ImageOptions::bitKeepMask &&
                    !m.showBinning && m.showBackground && m.memoSeparator == 2 && BioImage::globalCompressOnSave;
         }},
        {2205, 232, [] { BioImage3D::defaultRecord()[200] = 0x42; },
         [] { BioImage3D::defaultRecord()[200] = 0; }, [] { return BioImage3D::defaultRecord()[200] == 0x42; }},
        {2208, 868,
         [] {
             copiedImageHeader.fill(0);
             copiedImageHeader[10] = 3;
             copiedImageHeaderValid = true;
         },
         [] {
             copiedImageHeader.fill(0);
             copiedImageHeaderValid = false;
         },
         [] { return copiedImageHeaderValid && copiedImageHeader[10] == 3; }},
        {2210, 648, [] { DigitalFilterParams::shared.binx = 5; }, [] { DigitalFilterParams::shared.binx = 2; },
         [] { return DigitalFilterParams::shared.binx == 5; }},
    };
    // Without their windows the camera dialogs' records are what their keys hold.
    const kv::Bytes panel0 = patterned(BioImageDialog::panelRecordSize, 1),
                    panel1 = patterned(BioImageDialog::panelRecordSize, 2);
    setPanelKey(0, panel0);
    setPanelKey(1, panel1);

    for (const RecordCase& c : cases)
        c.change();
    const std::string file = kdtest::testPath("lab.pref");
    ASSERT_EQ(savePreferenceFile(file), 0);

    // Every record of the table is in the file, at its size (the log's text,
    // 2006, is written where the program has its log).
    const kv::ResourceMap map = recordsOf(file);
    const std::map<std::int16_t, std::size_t> table = {
        {2002, 8},   {2500, 968}, {2099, 0},   {2109, 360}, {2110, 728}, {2112, 692},  {2113, 3200}, {2114, 428},
        {2115, 54},  {2116, 50},  {2118, 538}, {2120, 704}, {2201, 2766}, {2203, 278}, {2204, 282}, {2205, 232},  {2206, 120},
        {2207, 178}, {2208, 868}, {2209, 164}, {2210, 648}, {2215, 2766}, {2216, 2766}, {2800, 0},   {3001, 0}};
    for (auto [id, size] : table) {
        const kv::Resource* r = map.find(kPrefRecordType, id);
        EXPECT_NE(r, nullptr) << id;
        if (!r)
            continue;
        if (size)
            EXPECT_EQ(r->data.size(), size) << id;
        else
            EXPECT_FALSE(r->data.empty()) << id;
    }
    // The dialogs' records and their keys agree; 2216 repeats 2215.
    for (auto [id, panel] : {std::pair{2201, &panel0}, {2215, &panel1}, {2216, &panel1}})
        if (const kv::Resource* r = map.find(kPrefRecordType, std::int16_t(id)))
            EXPECT_EQ(r->data, *panel) << id;

    // The detector's settings are also the board's "eventDetect" entry.
    const kv::Bytes* eventDetect =
        Pref("AdOnlinePref").value().get(online.boardName()).get("eventDetect").asData();
    ASSERT_NE(eventDetect, nullptr);
    if (const kv::Resource* r = map.find(kPrefRecordType, 2118))
        EXPECT_EQ(*eventDetect, r->data);

    for (const RecordCase& c : cases) {
        c.fresh();
        EXPECT_FALSE(c.changed()) << c.id << ": the fresh state differs";
    }
    ASSERT_EQ(loadPreferenceFile(file, true), 0);
    for (const RecordCase& c : cases)
        EXPECT_TRUE(c.changed()) << c.id;
    EXPECT_EQ(panelRecordOfKey(0), panel0);
    EXPECT_EQ(panelRecordOfKey(1), panel1);

    // With no image header copied the record is written all the same, and
    // reading it back copies nothing.
    copiedImageHeader.fill(0);
    copiedImageHeaderValid = false;
    ASSERT_EQ(savePreferenceFile(file), 0);
    const kv::Resource* header = recordsOf(file).find(kPrefRecordType, 2208);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->data, kv::Bytes(868, 0));
    ASSERT_EQ(loadPreferenceFile(file, true), 0);
    EXPECT_FALSE(copiedImageHeaderValid);
}

TEST(PreferenceRecords, AFileWithTheRecordsAloneStillLoads)
{
    // An earlier version's file: records in the resource fork, no preference
    // dictionary, an empty data fork.
    KeptSettings kept;
    addProgramPreferenceRecords();
    std::uint8_t options[ImageOptions::recordSize] = {};
    ImageOptions::saveBackParameters = true;
    writeImageOptions(options);
    kv::ResourceMap map;
    map.put(kPrefRecordType, 2203, kv::Bytes(options, options + sizeof options));
    const kv::Bytes panel = patterned(BioImageDialog::panelRecordSize, 5);
    map.put(kPrefRecordType, 2201, panel);
    // A shorter 3-D view record than its size is not taken; a zero header is none.
    map.put(kPrefRecordType, 2205, kv::Bytes(100, 1));
    map.put(kPrefRecordType, 2208, kv::Bytes(868, 0));
    // The on-line window's detector settings, without a board entry to hold them.
    SharedOnline on;
    on.online.eventDetector(true)->sets[1].threshold = -3.5f;
    kv::Bytes detector(538, 0);
    on.online.eventDetector(false)->paramsToRecord(detector.data(), true);
    on.online.deleteEventDetector();
    map.put(kPrefRecordType, 2118, detector);
    const std::string file = kdtest::testPath("old.pref");
    kv::forks::Sidecar side;
    side.hasResourceFork = true;
    ASSERT_EQ(map.serialize(side.resourceFork), 0);
    ASSERT_EQ(kv::forks::writeSidecar(file, side), 0);
    ASSERT_EQ(kv::writeFileAtomically(file, nullptr, 0), 0);

    ImageOptions::saveBackParameters = false;
    copiedImageHeaderValid = false;
    const BioImage3D::Record view = BioImage3D::defaultRecord();
    ASSERT_EQ(loadPreferenceFile(file, true), 0);
    EXPECT_TRUE(ImageOptions::saveBackParameters);
    EXPECT_EQ(panelRecordOfKey(0), panel) << "the dialog takes the record when its key holds none";
    EXPECT_TRUE(panelRecordOfKey(1).empty());
    EXPECT_EQ(BioImage3D::defaultRecord(), view);
    EXPECT_FALSE(copiedImageHeaderValid);
    ASSERT_NE(on.online.eventDetector(false), nullptr) << "the load makes the detector";
    EXPECT_EQ(on.online.eventDetector(false)->sets[1].threshold, -3.5f);

    // A dialog's own copy under its key wins over the record.
    const kv::Bytes own = patterned(BioImageDialog::panelRecordSize, 9);
    setPanelKey(0, own);
    ASSERT_EQ(loadPreferenceFile(file, true), 0);
    EXPECT_EQ(panelRecordOfKey(0), own);
}

namespace {

// A dark sequence with one ROI in its window beside the utility panel, the
// image option menus in a bar: what shows the settings the records carry.
struct SequenceOnScreen {
    keptstate::KeptUserInterface keptUi;
    kv::qt::QtMenu bar{""};
    std::unique_ptr<SeqImageOffline> seq;
    BioImageNS* controller = nullptr;

    SequenceOnScreen()
    {
        kv::qt::testing::app();
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        dialogtesting::installDialogHosts();
        BioImageNS::install();
        BioImageUtilPanelNS::install();
        setImageOptionMenuBar([this] { return static_cast<kv::host::Menu*>(&bar); },
                              [] { return static_cast<kv::host::Menu*>(nullptr); });
    }
    ~SequenceOnScreen()
    {
        close();
        globalOptionMenu().target = nullptr;
        showImageOptionMenus(false);
        setImageOptionMenuBar(nullptr, nullptr);
    }
    void open()
    {
        seq = std::make_unique<SeqImageOffline>(false);
        ASSERT_EQ(seq->setupFormat({1, 1}, 1, 80, 90, 1, 1, 1), 0);
        std::memset(seq->frameData(0, 0, 0, 0), 0, 80 * 90);
        seq->displayRanges[0].setDisplayRange(0, 255);
        seq->highlightOff = 1;  // the active ROI does not blink
        seq->rois().appendCopy(Roi(rectT<double>(10, 10, 50, 70)));
        const std::string title = "kept";
        ASSERT_EQ(seq->openImageWindow(true, &title, nullptr, false, -1, false), 0);
        controller = dynamic_cast<BioImageNS*>(seq->controller());
        ASSERT_NE(controller, nullptr);
        controller->imageView()->resize(80, 90);
        kv::qt::testing::pumpEvents(20);
    }
    void close()
    {
        if (seq)
            seq->close();
        seq.reset();
        controller = nullptr;
        kv::qt::testing::pumpEvents(5);
    }
    // The general option menu as opening it validates it against the window.
    kv::host::MenuItem* menuItem(long tag)
    {
        showImageOptionMenus(true);
        globalOptionMenu().target = controller;
        globalOptionMenu().updateItemStates();
        return menutesting::itemWithTag(globalOptionMenu().nsMenu, tag);
    }
    int choose(long tag)
    {
        menuItem(tag);
        return globalOptionMenu().performItem(tag);
    }
    bool panelBoxTicked(int tag)
    {
        BioImageUtilPanelNS* panel = BioImageUtilPanelNS::instance();
        auto* box = panel ? qobject_cast<QAbstractButton*>(panel->control(tag)) : nullptr;
        return box && box->isChecked();
    }
    // The drawing: the width of the ROI's left edge on the row through its
    // middle, and how many pixels are drawn inside it (its number).
    struct Drawn {
        int edgeWidth = 0, inside = 0;
    };
    Drawn drawn()
    {
        QWidget* view = controller->imageView();
        view->update();
        kv::qt::testing::pumpEvents(20);
        const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        auto lit = [&](int x, int y) {
            const QRgb p = shot.pixel(x, y);
            return std::max({qRed(p), qGreen(p), qBlue(p)}) > 80;
        };
        int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (lit(x, y)) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        Drawn d;
        if (right < 0)
            return d;
        const int middle = top + 3 * (bottom - top) / 4;  // below the number
        for (int x = left; x <= right && lit(x, middle); ++x)
            ++d.edgeWidth;
        for (int y = top + 5; y < bottom - 5; ++y)
            for (int x = left + 5; x < right - 5; ++x)
                d.inside += lit(x, y) ? 1 : 0;
        return d;
    }
};

} // namespace

// Each setting the menus change is kept at quit and is back at the next start,
// in the drawing, the menus and the utility panel alike; a preference file
// opened while the windows are open puts every one of them to what it holds.
TEST(PreferenceRecords, WhatTheDrawingTheMenusAndThePanelShowIsTheSettingInForce)
{
    KeptSettings kept;
    kdtest::KeptValue keptAsk(SeqImage::askRoiIdSize());
    kdtest::KeptValue keptInput(BioImageUtilDlg::runTextInputDialog);
    addProgramPreferenceRecords();
    SequenceOnScreen screen;
    SeqImage::askRoiIdSize() = [](SeqImage&, int) -> std::optional<int> { return 20; };
    BioImageUtilDlg::runTextInputDialog = [](const std::string&, const std::string&) {
        return std::optional<std::string>("3");
    };
    // The start values of a fresh home.
    auto startValues = [] {
        sequenceSettings.roiLineWidth = 1;
        sequenceSettings.roiNumberFontSize = 9;
        sequenceSettings.showRoiNumbers = 0;
        sequenceSettings.roiShapeFixed = 0;
        ImageOptions::saveBackParameters = false;
    };
    startValues();
    EXPECT_EQ(SequenceSettings().showRoiNumbers, 0) << "ROI numbers are off at the first start";

    struct Shown {
        std::string what;
        long tag;                                  // the menu item that changes it
        std::function<void(bool changed)> expect;  // the drawing, the menus and the panel
    };
    const std::vector<Shown> table = {
        {"ROI line thick", 31164,
         [&](bool changed) {
             EXPECT_EQ(screen.menuItem(31164)->title(), changed ? "ROI line thick: 3" : "ROI line thick: 1");
             const int width = screen.drawn().edgeWidth;
             if (changed)
                 EXPECT_GE(width, 3);
             else
                 EXPECT_LE(width, 2);
         }},
        {"Show ROI ID...", 31161,
         [&](bool changed) {
             EXPECT_EQ(screen.menuItem(31161)->isChecked(), changed);
             const int inside = screen.drawn().inside;
             if (changed)
                 EXPECT_GT(inside, 20) << "the number 1 at size 20";
             else
                 EXPECT_EQ(inside, 0);
         }},
        {"ROI shape is fixed", 31162, [&](bool changed) { EXPECT_EQ(screen.menuItem(31162)->isChecked(), changed); }},
        {"Save back parameters", 31028,
         [&](bool changed) {
             EXPECT_EQ(screen.menuItem(31028)->isChecked(), changed);
             EXPECT_EQ(screen.panelBoxTicked(500), changed);
         }},
    };
    auto expectAll = [&](bool changed, const char* when) {
        for (const Shown& s : table) {
            SCOPED_TRACE(s.what + std::string(", ") + when);
            s.expect(changed);
        }
    };

    screen.open();
    expectAll(false, "first start");
    const std::string fresh = kdtest::testPath("fresh.kvpref");
    ASSERT_EQ(savePreferenceFile(fresh), 0);
    for (const Shown& s : table)
        EXPECT_EQ(screen.choose(s.tag), 0) << s.what;
    expectAll(true, "changed");

    // Quit (the preference file is written), start again with the start values, read it.
    const std::string file = kdtest::testPath("Kelv Desk.pref");
    ASSERT_EQ(savePreferenceFile(file), 0);
    screen.close();
    startValues();
    ASSERT_EQ(loadPreferenceFile(file, true), 0);
    screen.open();
    expectAll(true, "after a start");

    // A preference file opened while the window and the panel are open.
    PacketLocation other(fresh);
    ASSERT_EQ(openFileDispatcher(other), 0);
    expectAll(false, "a file opened");
    PacketLocation again(file);
    ASSERT_EQ(openFileDispatcher(again), 0);
    expectAll(true, "the first file opened again");
}

// A preference file opened while the program runs reads the settings of its
// records, and leaves this run's log (and the run's own preferences) as they
// are: only a file read at start brings its log back.
TEST(PreferenceRecords, AFileOpenedWhileTheProgramRunsLeavesThisRunsLog)
{
    KeptSettings kept;
    struct ShownLog : LogWindow {
        bool hasController() override { return true; }
    } log;
    log.appendText("the saved run\n");
    const std::string file = kdtest::testPath("saved run.kvpref");
    ASSERT_EQ(savePreferenceFile(file), 0);
    log.clear();
    log.appendText("this run\n");
    PacketLocation opened(file);
    ASSERT_EQ(openFileDispatcher(opened), 0);
    EXPECT_EQ(log.text(), "this run\n");
}

// The trace colours of the A/D records come with the preference file: one opened
// while a record's window shows draws its traces in the colours it holds, the
// colours the settings dialog then shows, and none in the colours of before.
TEST(PreferenceRecords, ARecordWindowDrawsItsTracesInTheColoursOfAFileOpenedWhileItShows)
{
    KeptSettings kept;
    addProgramPreferenceRecords();
    dialogtesting::installDialogHosts();
    constexpr PeakColour green{0, 65535, 0}, magenta{65535, 0, 65535};
    adChannelColors()[0] = green;
    const std::string file = kdtest::testPath("green.kvpref");
    ASSERT_EQ(savePreferenceFile(file), 0);
    adChannelColors()[0] = magenta;

    const std::string record = kdtest::testPath("colours.dta");
    ASSERT_TRUE(kdtest::writeFileBytes(record, kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta")));
    int st = -1;
    std::unique_ptr<AdDialogOffline> w(AdDialogOffline::openItem(record, -1, st));
    ASSERT_EQ(st, 0);
    ASSERT_NE(w, nullptr);
    auto* ns = dynamic_cast<AdDialogNS*>(w->controller());
    ASSERT_NE(ns, nullptr);
    kv::qt::testing::pumpEvents(20);
    // The pixels of the first channel's trace in either colour, as the sweep view shows them.
    auto drawn = [&](QRgb colour) {
        const QImage shot = ns->mainSweep()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += (shot.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        return n;
    };
    EXPECT_GT(drawn(qRgb(255, 0, 255)), 20);
    EXPECT_EQ(drawn(qRgb(0, 255, 0)), 0);

    PacketLocation opened(file);
    ASSERT_EQ(openFileDispatcher(opened), 0);
    kv::qt::testing::pumpEvents(20);
    EXPECT_EQ(currentAdSettings().traces[0], green);  // what the settings dialog shows
    EXPECT_GT(drawn(qRgb(0, 255, 0)), 20);
    EXPECT_EQ(drawn(qRgb(255, 0, 255)), 0);
    w.reset();
    kv::qt::testing::pumpEvents(5);
}
