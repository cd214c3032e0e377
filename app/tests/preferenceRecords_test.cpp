// The settings records of the preference file as the program installs them at
// start: every record of the table is written by its owner, and a fresh state
// loaded from the file has each owner's settings back; a file that holds the
// records alone, as an earlier version wrote it, still gives them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acquisition/camera/BioImageDialog.h"
#include "ad/AdOnline.h"
#include "ad/AdPeak.h"
#include "app/programHooks.h"
#include "devices/SimulatedAdBoard.h"
#include "foundation/Pref.h"
#include "foundation/PreferenceFile.h"
#include "foundation/tests/PrefTestSupport.h"
#include "image/document/BioImage.h"
#include "image/document/ImageOptions.h"
#include "image/document/MemoOptions.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePrefs.h"
#include "numeric/eventDetect.h"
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
        {2115, 54},  {2116, 50},  {2120, 704}, {2201, 2766}, {2203, 278}, {2204, 282}, {2205, 232},  {2206, 120},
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

    // A dialog's own copy under its key wins over the record.
    const kv::Bytes own = patterned(BioImageDialog::panelRecordSize, 9);
    setPanelKey(0, own);
    ASSERT_EQ(loadPreferenceFile(file, true), 0);
    EXPECT_EQ(panelRecordOfKey(0), own);
}
