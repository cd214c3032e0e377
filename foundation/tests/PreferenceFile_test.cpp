#include "foundation/PreferenceFile.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "foundation/LogWindow.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/qt/testing/qtTesting.h"
#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "platform/alertHost.h"
#include "platform/appleDouble.h"
#include "platform/keyed_archive.h"
#include "platform/plist.h"
#include "platform/byteOrder.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"

namespace fs = std::filesystem;
using kv::Bytes;
using kv::Value;

namespace {

fs::path sidecarOf(const fs::path& p)
{
    return p.parent_path() / ("._" + p.filename().string());
}

// The resource map inside a file's sidecar.
kv::ResourceMap resourcesOf(const fs::path& file)
{
    kv::forks::Sidecar side;
    kv::ResourceMap m;
    EXPECT_EQ(kv::forks::readSidecar(file.string(), side), 0);
    EXPECT_EQ(kv::ResourceMap::parse(side.resourceFork.data(), side.resourceFork.size(), m), 0);
    return m;
}

// Replaces the resource map of a file's sidecar.
void replaceResources(const fs::path& file, const kv::ResourceMap& m)
{
    kv::forks::Sidecar side;
    ASSERT_EQ(kv::forks::readSidecar(file.string(), side), 0);
    ASSERT_EQ(m.serialize(side.resourceFork), 0);
    ASSERT_EQ(kv::forks::writeSidecar(file.string(), side), 0);
}

class PreferenceFileTest : public ::testing::Test {
protected:
    void SetUp() override { file = folder / "lab.pref"; }
    void TearDown() override
    {
        for (std::int16_t id : added)
            removePreferenceRecord(kPrefRecordType, id);
    }
    void add(PreferenceRecord r)
    {
        added.push_back(r.id);
        addPreferenceRecord(std::move(r));
    }
    OwnPrefs prefs;
    PrefStore& store = prefs.store;
    kdtest::TempFolder temp;
    const fs::path& folder = temp.dir();
    // The default preference file goes to a configuration folder of the test's own.
    kdtest::ScopedEnv configHome{"XDG_CONFIG_HOME", (folder / "config").c_str()};
    fs::path file;
    std::vector<std::int16_t> added;
};

// A log window whose text is shown (it has its controller).
class ShownLog : public LogWindow {
public:
    bool hasController() override { return true; }
};

} // namespace

TEST_F(PreferenceFileTest, FirstSaveCreatesTheFileWithItsCodesRecordsAndDataForkCopies)
{
    const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Kelv Desk";
    fs::remove_all(config);
    ASSERT_EQ(defaultPreferenceFilePath(), (config / "Kelv Desk.pref").string());
    add({.id = 2500, .size = 968, .rule = PrefRecordRule::ExactSize, .startFromExisting = true,
         .write = [](Bytes& b) { b.assign(968, 0x25); return true; }});
    ShownLog log;
    log.appendText("first line\n");
    Pref("AdOnlineCount").setValue(3);

    ASSERT_EQ(savePreferenceFile(defaultPreferenceFilePath()), 0) << lastErrorMessage();
    const fs::path pref = config / "Kelv Desk.pref";
    ASSERT_TRUE(fs::exists(pref));
    Bytes side = kdtest::readFileBytes(sidecarOf(pref));
    ASSERT_GE(side.size(), 26u);
    EXPECT_EQ(kv::loadBE32(side.data() + 0), 0x00051607u);  // AppleDouble version 2
    EXPECT_EQ(kv::loadBE32(side.data() + 4), 0x00020000u);
    kv::forks::FinderInfo info;
    ASSERT_EQ(kv::forks::readFinderInfo(pref.string(), info), 0);
    EXPECT_EQ(info.type(), kv::fourCharCode("kvPf"));
    EXPECT_EQ(info.creator(), kv::fourCharCode("keLv"));
    EXPECT_TRUE(isPreferenceFile(pref.string()));

    kv::ResourceMap m = resourcesOf(pref);
    for (std::int16_t id : {2002, 2006, 2500, 3001})
        EXPECT_NE(m.find(kPrefRecordType, id), nullptr) << id;
    EXPECT_EQ(m.find(kPrefRecordType, 2003), nullptr);
    EXPECT_EQ(m.find(kPrefRecordType, 2500)->data, Bytes(968, 0x25));

    Value data;
    ASSERT_EQ(kv::archive::decode(kdtest::readFileBytes(pref), data), 0);
    EXPECT_EQ(data.get("kelvPref_6b765072_2500"), Value(Bytes(968, 0x25)));
    EXPECT_TRUE(data.get("kelvPref_6b765072_2002").isData());
    EXPECT_TRUE(data.get("kelvPref_6b765072_2006").isData());
    EXPECT_EQ(data.get("AdOnlineCount"), Value(3));
    EXPECT_EQ(preferenceCopyKey(kPrefRecordType, 2500), "kelvPref_6b765072_2500");

    Value dict;
    ASSERT_EQ(kv::archive::decode(m.find(kPrefRecordType, 3001)->data, dict), 0);
    EXPECT_EQ(dict.get("AdOnlineCount"), Value(3));

    // An independent reader takes the data fork for a keyed archive.
    if (std::system("/usr/bin/python3 -c 'import plistlib' 2>/dev/null") == 0) {
        std::string cmd = "/usr/bin/python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\"));"
                          " sys.exit(0 if d[\"$archiver\"]==\"NSKeyedArchiver\" and len(d[\"$objects\"])>5 else 1)' '" +
                          pref.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

TEST_F(PreferenceFileTest, RecordsAreSizedByTheirRulesWhenRead)
{
    struct Case {
        PrefRecordRule rule;
        std::size_t size, stored;
        bool taken;
    };
    const Case cases[] = {
        {PrefRecordRule::ZeroExtendOrCut, 428, 300, true},  // 128 zero bytes added
        {PrefRecordRule::ZeroExtendOrCut, 428, 500, true},  // cut
        {PrefRecordRule::AtLeastSize, 232, 200, false},
        {PrefRecordRule::AtLeastSize, 232, 300, true},
        {PrefRecordRule::ExactSize, 968, 967, false},
        {PrefRecordRule::ExactSize, 968, 968, true},
        {PrefRecordRule::ExactSize, 968, 969, false},
    };
    for (const Case& c : cases) {
        add({.id = 2114, .size = c.size, .rule = c.rule, .write = [&](Bytes& b) {
                 b.assign(c.stored, 0x5A);
                 return true;
             }});
        ASSERT_EQ(savePreferenceFile(file.string()), 0);
        std::optional<Bytes> got;
        add({.id = 2114, .size = c.size, .rule = c.rule, .read = [&](const Bytes& b) { got = b; }});
        loadPreferenceFile(file.string(), false);
        ASSERT_EQ(got.has_value(), c.taken) << c.size << " from " << c.stored;
        if (!got)
            continue;
        ASSERT_EQ(got->size(), c.size);
        std::size_t kept = std::min(c.size, c.stored);
        EXPECT_EQ(Bytes(got->begin(), got->begin() + static_cast<std::ptrdiff_t>(kept)), Bytes(kept, 0x5A));
        EXPECT_EQ(Bytes(got->begin() + static_cast<std::ptrdiff_t>(kept), got->end()), Bytes(c.size - kept, 0));
    }
}

TEST_F(PreferenceFileTest, LoadMergesTheDictionaryAndFallsBackToTheDataFork)
{
    Pref("fromFile").setValue("file");
    Pref("both").setValue(1);
    ASSERT_EQ(savePreferenceFile(file.string()), 0);

    // Entries from the file win; those made before the load survive.
    store.setPref(Value::dictionaryOf({{"both", 2}, {"early", true}}));
    loadPreferenceFile(file.string(), true);
    EXPECT_EQ(store.pref().get("fromFile"), Value("file"));
    EXPECT_EQ(store.pref().get("both"), Value(1));
    EXPECT_EQ(store.pref().get("early"), Value(true));
    EXPECT_TRUE(store.pref().isMutable());

    // Without record 3001 the dictionary comes from the data fork; the record
    // copies found there are entries like any other.
    kv::ResourceMap m = resourcesOf(file);
    ASSERT_TRUE(m.remove(kPrefRecordType, 3001));
    replaceResources(file, m);
    store.setPref(Value::dictionary());
    loadPreferenceFile(file.string(), true);
    EXPECT_EQ(store.pref().get("fromFile"), Value("file"));
    EXPECT_TRUE(store.pref().get("kelvPref_6b765072_2002").isData());

    // A copy without its sidecar still gives its dictionary.
    fs::remove(sidecarOf(file));
    store.setPref(Value::dictionary());
    loadPreferenceFile(file.string(), true);
    EXPECT_EQ(store.pref().get("fromFile"), Value("file"));

    // A partial load leaves the dictionary alone and skips whole-load records.
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    bool wholeOnlyRead = false;
    add({.id = 2201, .size = 4, .wholeLoadOnly = true, .read = [&](const Bytes&) { wholeOnlyRead = true; }});
    add({.id = 2201, .size = 4, .wholeLoadOnly = true, .write = [](Bytes&) { return true; },
         .read = [&](const Bytes&) { wholeOnlyRead = true; }});
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    store.setPref(Value::dictionary());
    loadPreferenceFile(file.string(), false);
    EXPECT_EQ(store.pref().size(), 0u);
    EXPECT_FALSE(wholeOnlyRead);
    loadPreferenceFile(file.string(), true);
    EXPECT_TRUE(wholeOnlyRead);
}

TEST_F(PreferenceFileTest, SavesKeepOtherRecordsAndLeaveNoStaleBytes)
{
    for (int i = 0; i < 2000; ++i)
        Pref("key" + std::to_string(i)).setValue(std::string(50, 'x'));
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    const auto bigSize = fs::file_size(file);

    kv::ResourceMap m = resourcesOf(file);
    m.put(kPrefRecordType, 4242, Bytes{4, 2});  // written by another version of the program
    replaceResources(file, m);

    store.setPref(Value::dictionaryOf({{"only", 1}}));
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    EXPECT_LT(fs::file_size(file), bigSize / 10);
    Value data;
    ASSERT_EQ(kv::archive::decode(kdtest::readFileBytes(file), data), 0);
    EXPECT_FALSE(data.contains("key1"));
    EXPECT_EQ(resourcesOf(file).find(kPrefRecordType, 4242)->data, (Bytes{4, 2}));
}

TEST_F(PreferenceFileTest, AFailedSaveAnswers266AndLeavesTheOldFile)
{
    Pref("keep").setValue(1);
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    const Bytes before = kdtest::readFileBytes(file);

    // The data fork cannot be replaced: a folder stands in its place.
    const fs::path blocked = folder / "blocked.pref";
    fs::create_directories(blocked / "inside");
    EXPECT_EQ(savePreferenceFile(blocked.string()), 266);
    EXPECT_EQ(lastErrorMessage(),
              "Failed to write to the preference file 'blocked.pref'. A folder exists with that name.");
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));

    EXPECT_EQ(savePreferenceFile((folder / "missing" / "x.pref").string()), 266);
    EXPECT_EQ(lastErrorMessage(), "Failed to write to the preference file 'x.pref'. It is suggested to remove it.");

    // Nothing is left half-written beside the file.
    EXPECT_EQ(kdtest::readFileBytes(file), before);
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find(".pref."), std::string::npos) << e.path();
}

TEST_F(PreferenceFileTest, TheLogTextTravelsWithTheFile)
{
    ShownLog log;
    log.appendText("line one\nline two µ\n");
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    log.clear();
    loadPreferenceFile(file.string(), false);  // a partial load leaves the log alone
    EXPECT_EQ(log.text(), "");
    loadPreferenceFile(file.string(), true);
    EXPECT_EQ(log.text(), "line one\nline two µ\n");

    // The plain-text record serves when the archived one is missing.
    kv::ResourceMap m = resourcesOf(file);
    m.remove(kPrefRecordType, 2006);
    const std::string plain = "older text";
    m.put(kPrefRecordType, 2003, Bytes(plain.begin(), plain.end()));
    replaceResources(file, m);
    loadPreferenceFile(file.string(), true);
    EXPECT_EQ(log.text(), "older text");
}

TEST_F(PreferenceFileTest, ASaveOverAFileAnotherCopyWroteKeepsWhatThatCopyChanged)
{
    ShownLog log;
    std::string block = "mine";
    PreferenceRecord r;
    r.id = 2901;
    r.rule = PrefRecordRule::AnySize;
    r.write = [&](Bytes& b) {
        b.assign(block.begin(), block.end());
        return true;
    };
    r.read = [&](const Bytes& b) { block.assign(b.begin(), b.end()); };
    add(r);
    store.setPref(Value::dictionaryOf({{"kept", Value(1)}, {"changedHere", Value(1)}}));
    log.appendText("start\n");
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    loadPreferenceFile(file.string(), true); // as at launch

    // Another copy writes the file: its log line, a changed entry and block, a new entry.
    kv::ResourceMap m = resourcesOf(file);
    Bytes dict;
    ASSERT_EQ(kv::archive::encode(Value::dictionaryOf({{"kept", Value(2)}, {"changedHere", Value(1)},
                                                       {"theirs", Value("b")}}),
                                  dict),
              0);
    m.put(kPrefRecordType, 3001, dict);
    m.put(kPrefRecordType, 2901, Bytes{'t', 'h', 'e', 'i', 'r', 's'});
    m.remove(kPrefRecordType, 2006);
    const std::string theirLog = "start\nfrom the other copy\n";
    m.put(kPrefRecordType, 2003, Bytes(theirLog.begin(), theirLog.end()));
    replaceResources(file, m);

    // This copy changes one entry and writes a line, then saves.
    store.setPref(setDictionaryValue(store.pref(), "changedHere", Value(3)));
    log.appendText("mine\n");
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    kv::ResourceMap after = resourcesOf(file);
    Value saved;
    ASSERT_EQ(kv::archive::decode(after.find(kPrefRecordType, 3001)->data, saved), 0);
    EXPECT_EQ(saved.get("kept"), Value(2));        // theirs: not changed here
    EXPECT_EQ(saved.get("theirs"), Value("b"));    // theirs: new
    EXPECT_EQ(saved.get("changedHere"), Value(3)); // changed here
    const Bytes& b = after.find(kPrefRecordType, 2901)->data;
    EXPECT_EQ(std::string(b.begin(), b.end()), "theirs");
    EXPECT_EQ(block, "theirs"); // read back: this copy now holds what the file holds
    EXPECT_EQ(log.text(), "start\nfrom the other copy\nmine\n");
    loadPreferenceFile(file.string(), true);
    EXPECT_EQ(log.text(), "start\nfrom the other copy\nmine\n");
}

TEST_F(PreferenceFileTest, TheLaunchPicksTheFileThatLaterSavesGoTo)
{
    Pref("marker").setValue("picked");
    const fs::path picked = folder / "picked.pref";
    ASSERT_EQ(savePreferenceFile(picked.string()), 0);
    store.setPref(Value::dictionary());

    // Alt held: the file picked in the panel is loaded and becomes the current file.
    PreferenceLaunchChoice alt;
    alt.alternateKeyHeld = true;
    alt.askForFile = [&]() -> std::optional<std::string> { return picked.string(); };
    std::uint64_t stamp = 1;
    EXPECT_EQ(choosePreferenceFileAtLaunch(alt, &stamp), 0);
    EXPECT_EQ(stamp, 0u);  // no manual page here
    EXPECT_EQ(currentPreferenceFile().pathString('/').value_or(""), picked.string());
    EXPECT_EQ(store.pref().get("marker"), Value("picked"));
    Pref("marker").setValue("saved later");
    ASSERT_EQ(savePreferenceFile(currentPreferenceFile()), 0);
    Value data;
    ASSERT_EQ(kv::archive::decode(kdtest::readFileBytes(picked), data), 0);
    EXPECT_EQ(data.get("marker"), Value("saved later"));

    // Cancelled panel: a preference file among the launch documents is taken off the list.
    std::vector<std::string> docs = {(folder / "image.tif").string(), (folder / "Other.KVPREF").string()};
    PreferenceLaunchChoice fromDocs;
    fromDocs.alternateKeyHeld = true;
    fromDocs.askForFile = [] { return std::optional<std::string>(); };
    fromDocs.documents = &docs;
    choosePreferenceFileAtLaunch(fromDocs);
    EXPECT_EQ(currentPreferenceFile().pathString('/').value_or(""), (folder / "Other.KVPREF").string());
    EXPECT_EQ(docs.size(), 1u);

    PreferenceLaunchChoice plain;
    choosePreferenceFileAtLaunch(plain);
    EXPECT_EQ(currentPreferenceFile().pathString('/').value_or(""), defaultPreferenceFilePath());
    currentPreferenceFile().clear();
}

TEST_F(PreferenceFileTest, DamagedFilesLoadAsNothingWithoutCrashing)
{
    add({.id = 2114, .size = 428, .write = [](Bytes& b) { b.assign(428, 1); return true; },
         .read = [](const Bytes& b) { ASSERT_EQ(b.size(), 428u); }});
    ShownLog log;
    log.appendText("text");
    for (int i = 0; i < 50; ++i)
        Pref("k" + std::to_string(i)).setValue(i);
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    const Bytes data = kdtest::readFileBytes(file), side = kdtest::readFileBytes(sidecarOf(file));
    kv::HeadlessAlertHost::shared().setEcho(false);  // each damaged file is named in an alert
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        Bytes d = data, s = side;
        for (int k = 0; k < 4; ++k) {
            d[rng() % d.size()] = static_cast<std::uint8_t>(rng());
            s[rng() % s.size()] = static_cast<std::uint8_t>(rng());
        }
        if (round % 3 == 0)
            d.resize(rng() % d.size());
        if (round % 5 == 0)
            s.resize(rng() % s.size());
        kdtest::writeFileBytes(file, d);
        kdtest::writeFileBytes(sidecarOf(file), s);
        EXPECT_EQ(loadPreferenceFile(file.string(), true), 0);
    }
    kv::HeadlessAlertHost::shared().setEcho(true);
    kv::HeadlessAlertHost::shared().clear();
}

TEST_F(PreferenceFileTest, CorrelationSettingsAreReadOnlyFromATag8Record)
{
    fcsSettings s;
    s.m29 = 2.5;
    s.range[3].count = 12;
    add(fcsSettingsPreferenceRecord(s));
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    EXPECT_EQ(resourcesOf(file).find(kPrefRecordType, 2800)->data.size(), 348u);

    s = fcsSettings();
    loadPreferenceFile(file.string(), false);
    EXPECT_EQ(s.m29, 2.5);
    EXPECT_EQ(s.range[3].count, 12);

    kv::ResourceMap m = resourcesOf(file);
    Bytes other = m.find(kPrefRecordType, 2800)->data;
    other[0] = 7;
    m.put(kPrefRecordType, 2800, other);
    replaceResources(file, m);
    s = fcsSettings();
    loadPreferenceFile(file.string(), false);
    EXPECT_EQ(s.m29, 0);
}

TEST_F(PreferenceFileTest, EveryWindowStoresItsSettingsBeforeTheFileIsWritten)
{
    kv::qt::testing::host();
    wincNS::setUiDirectory(KD_TEST_DATA_DIR);
    wincNS::installAsDefaultController();
    struct storingWindow : windowT {
        storingWindow() : windowT("TestDialog") {}
        int message(messageT* m) override
        {
            if (m->code == msgStorePreferences)
                Pref("fromWindow").setValue(Value::dictionaryOf({{"width", 240}}));
            return windowT::message(m);
        }
    } w;
    ASSERT_TRUE(w.hasController());
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    Value data;
    ASSERT_EQ(kv::archive::decode(kdtest::readFileBytes(file), data), 0);
    EXPECT_EQ(data.get("fromWindow").get("width"), Value(240));
    setWindowControllerFactory(nullptr);
    kv::qt::testing::pumpEvents();
}

TEST(PreferenceRecords, SweepWindowRectangleAndEventDetectionLayouts)
{
    // Negative extents are normalised, coordinates truncated toward zero.
    Bytes b = sweepWindowRecord(rectT<double>(100.9, 200.5, -50.7, 30.2), true);
    ASSERT_EQ(b.size(), 50u);
    std::int16_t q[5];
    std::memcpy(q, b.data(), 10);
    EXPECT_EQ(q[0], 200);  // top
    EXPECT_EQ(q[1], 50);   // left: 100.9 - 50.7
    EXPECT_EQ(q[2], 230);  // bottom
    EXPECT_EQ(q[3], 100);  // right
    EXPECT_EQ(q[4], 1);
    EXPECT_EQ(Bytes(b.begin() + 10, b.end()), Bytes(40, 0));

    struct hooked : rectT<double> {
        int calls = 0;
        rectT<double>& adjustX() override { calls += 1; return *this; }
        rectT<double>& adjustY() override { calls += 10; return *this; }
    } r;
    bool flag = false;
    Bytes swapped = b;  // left and right given the other way round still read the same
    std::swap(swapped[2], swapped[6]);
    std::swap(swapped[3], swapped[7]);
    readSweepWindowRecord(swapped, r, flag);
    EXPECT_EQ(r.o, (vec2<double>{50, 200}));
    EXPECT_EQ(r.s, (vec2<double>{50, 30}));
    EXPECT_EQ(r.calls, 11);
    EXPECT_TRUE(flag);
    readSweepWindowRecord(Bytes(4, 0), r, flag);  // short: zero-extended
    EXPECT_FALSE(flag);

    std::uint8_t defaults[282], dialog[166], d2[282], g2[166];
    std::memset(defaults, 1, sizeof defaults);
    std::memset(dialog, 2, sizeof dialog);
    Bytes e = eventDetectionRecord(defaults, dialog);
    ASSERT_EQ(e.size(), 704u);
    EXPECT_EQ(e[281], 1);
    EXPECT_EQ(e[282], 2);
    EXPECT_EQ(e[448], 0);
    readEventDetectionRecord(e, d2, g2);
    EXPECT_EQ(std::memcmp(d2, defaults, 282), 0);
    EXPECT_EQ(std::memcmp(g2, dialog, 166), 0);
}

TEST_F(PreferenceFileTest, ADictionaryThatCannotBeArchivedKeepsTheOldDataFork)
{
    Pref("good").setValue(1);
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    const Bytes before = kdtest::readFileBytes(file);
    Pref("bad").setValue(Value(kv::Uid{3}));  // a bare archive reference cannot be archived
    EXPECT_EQ(savePreferenceFile(file.string()), 0);
    EXPECT_EQ(kdtest::readFileBytes(file), before);
}

TEST_F(PreferenceFileTest, TheStampIsTheManualPageTimeInSecondsSince1904)
{
    const fs::path page = folder / "history.html";
    kdtest::writeFileBytes(page, Bytes{'<', 'p', '>'});
    fs::last_write_time(page, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1000000000))));
    setManualHistoryPage(page.string());
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    setManualHistoryPage("");
    std::uint64_t stamp = 0;
    loadPreferenceFile(file.string(), false, &stamp);
    EXPECT_EQ(stamp, 1000000000u + 2082844800u);
    EXPECT_EQ(resourcesOf(file).find(kPrefRecordType, 2002)->data.size(), 8u);
}

TEST_F(PreferenceFileTest, UpdateWritesTheCurrentFileAndSaveAsWritesTheChosenOneOnly)
{
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> panelsInUse(panels);
    currentPreferenceFile().setURL(kv::fileUrl(file.string()));

    Pref("marker").setValue("updated");
    ASSERT_EQ(updatePreferenceFile(), 0) << lastErrorMessage();
    Value data;
    ASSERT_EQ(kv::archive::decode(kdtest::readFileBytes(file), data), 0);
    EXPECT_EQ(data.get("marker"), Value("updated"));
    EXPECT_NE(resourcesOf(file).find(kPrefRecordType, 3001), nullptr);

    // Save as: the panel's settings, the chosen file written, the current file untouched.
    const fs::path other = folder / "my preference.kvpref";
    Pref("marker").setValue("saved as");
    panels.choose(other.string());
    ASSERT_EQ(savePreferenceAs(), 0) << lastErrorMessage();
    ASSERT_EQ(panels.seen().size(), 1u);
    const kv::PanelOptions shown = panels.seen()[0];
    EXPECT_FALSE(shown.isOpenPanel);
    EXPECT_EQ(shown.defaultName, "my preference");
    EXPECT_EQ(shown.message, "Save personal preference");
    ASSERT_EQ(shown.allowedTypes.size(), 1u);
    EXPECT_EQ(shown.allowedTypes[0].extension, "kvpref");
    ASSERT_EQ(kv::archive::decode(kdtest::readFileBytes(other), data), 0);
    EXPECT_EQ(data.get("marker"), Value("saved as"));
    EXPECT_TRUE(isPreferenceFile(other.string()));
    ASSERT_EQ(kv::archive::decode(kdtest::readFileBytes(file), data), 0);
    EXPECT_EQ(data.get("marker"), Value("updated"));
    EXPECT_EQ(currentPreferenceFile().pathString('/').value_or(""), file.string());

    // Cancelled: nothing written.
    fs::remove(other);
    panels.cancel();
    EXPECT_EQ(savePreferenceAs(), kStatusCancelled);
    EXPECT_FALSE(fs::exists(other));

    // Without a current file (a launch that set none) the update fails and says so.
    currentPreferenceFile().clear();
    EXPECT_EQ(updatePreferenceFile(), kStatusMessageStored);
}

namespace {

// The bytes of a resource fork with the length of one record's data made
// larger than the data it holds (it runs into the record after it).
Bytes withRecordLongerThanItsData(const Bytes& fork, const Bytes& recordData)
{
    Bytes out = fork;
    auto at = std::search(out.begin(), out.end(), recordData.begin(), recordData.end());
    EXPECT_NE(at, out.end());
    if (at == out.end() || at - out.begin() < 4)
        return out;
    std::uint8_t* length = &*at - 4;
    kv::storeBE32(length, kv::loadBE32(length) + 100);
    return out;
}

std::vector<std::string> alertTexts()
{
    std::vector<std::string> t;
    for (const auto& r : kv::HeadlessAlertHost::shared().records())
        t.push_back(r.request.message);
    return t;
}

} // namespace

// A sidecar cut short, overwritten with noise, or with one record longer than
// its bytes: the records that are whole are read, the data fork's copies give
// the rest, the user is told, and the damaged file is kept beside the one the
// next save writes. With the data fork damaged too, nothing can be read, and
// that is said.
TEST_F(PreferenceFileTest, ADamagedSidecarGivesBackWhatTheDataForkHolds)
{
    Bytes read2114;
    add({.id = 2114, .size = 428, .write = [](Bytes& b) {
             b.assign(428, 0);
             for (std::size_t i = 0; i < b.size(); ++i)
                 b[i] = std::uint8_t(i * 13 + 1);
             return true;
         },
         .read = [&](const Bytes& b) { read2114 = b; }});
    ShownLog log;
    log.appendText("the week's notes\n");
    Pref("lastFolder").setValue("/data/run 7");
    currentPreferenceFile().setURL(kv::fileUrl(file.string()));
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    const Bytes data = kdtest::readFileBytes(file), side = kdtest::readFileBytes(sidecarOf(file));
    kv::forks::Sidecar good;
    ASSERT_EQ(kv::forks::readSidecar(file.string(), good), 0);
    const Bytes logRecord = resourcesOf(file).find(kPrefRecordType, 2006)->data;
    kv::HeadlessAlertHost::shared().setEcho(false);

    struct Case {
        std::string what;
        std::function<void(Bytes& data, Bytes& side)> damage;
        bool recovered;
        bool logLost = false;  // its copy in the data fork damaged too
    };
    std::mt19937 rng(5);
    const std::vector<Case> cases = {
        {"cut by 1000 bytes", [](Bytes&, Bytes& s) { s.resize(s.size() - 1000); }, true},
        {"random bytes",
         [&](Bytes&, Bytes& s) {
             for (std::uint8_t& b : s)
                 b = std::uint8_t(rng());
         },
         true},
        {"a record longer than its bytes",
         [&](Bytes&, Bytes& s) {
             kv::forks::Sidecar damaged = good;
             damaged.resourceFork = withRecordLongerThanItsData(good.resourceFork, logRecord);
             s = kv::forks::encodeSidecar(damaged);
         },
         true},
        {"cut, with the data fork's copy of the Log's record overwritten in its middle",
         [&](Bytes& d, Bytes& s) {
             s.resize(s.size() - 1000);
             auto at = std::search(d.begin(), d.end(), logRecord.begin(), logRecord.end());
             ASSERT_NE(at, d.end());
             std::fill(at + logRecord.size() / 4, at + logRecord.size() * 3 / 4, std::uint8_t(0x55));
         },
         true, true},
        {"both files cut in half",
         [](Bytes& d, Bytes& s) {
             d.resize(d.size() / 2);
             s.resize(s.size() / 2);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes d = data, s = side;
        c.damage(d, s);
        kdtest::writeFileBytes(file, d);
        kdtest::writeFileBytes(sidecarOf(file), s);
        fs::remove(folder / "lab.pref.damaged");
        fs::remove(folder / "._lab.pref.damaged");
        read2114.clear();
        log.clear();
        store.setPref(Value::dictionary());
        kv::HeadlessAlertHost::shared().clear();

        EXPECT_EQ(loadPreferenceFile(currentPreferenceFile(), true), 0);
        const std::vector<std::string> alerts = alertTexts();
        EXPECT_EQ(alerts.size(), 1u);
        const std::string said = alerts.empty() ? std::string() : alerts[0];
        if (c.recovered) {
            EXPECT_EQ(read2114.size(), 428u);
            EXPECT_EQ(read2114.size() > 1 ? read2114[1] : 0, 14);
            EXPECT_EQ(log.text(), c.logLost ? "" : "the week's notes\n");
            EXPECT_EQ(store.pref().get("lastFolder"), Value("/data/run 7"));
            EXPECT_FALSE(store.pref().contains(preferenceCopyKey(kPrefRecordType, 2114)))
                << "the records' copies are not preference entries";
            if (c.logLost)
                EXPECT_EQ(said, "The preference file 'lab.pref' is damaged: the Log's earlier lines could not be read "
                                "and are lost; its other settings were read from the copy the file keeps of them. The "
                                "damaged file is kept as 'lab.pref.damaged'.");
            else
                EXPECT_EQ(said, "The preference file 'lab.pref' is damaged: its settings were read from the copy the "
                                "file keeps of them. The damaged file is kept as 'lab.pref.damaged'.");
        } else {
            EXPECT_TRUE(read2114.empty());
            EXPECT_EQ(said, "The preference file 'lab.pref' is damaged and could not be read: every setting is at "
                               "its default. The damaged file is kept as 'lab.pref.damaged'.");
        }
        // The damaged file is kept as it was, and the next save writes a whole one.
        EXPECT_EQ(kdtest::readFileBytes(folder / "lab.pref.damaged"), d);
        EXPECT_EQ(kdtest::readFileBytes(folder / "._lab.pref.damaged"), s);
        ASSERT_EQ(savePreferenceFile(currentPreferenceFile()), 0);
        EXPECT_NE(resourcesOf(file).find(kPrefRecordType, 2114), nullptr);
        EXPECT_EQ(kdtest::readFileBytes(folder / "._lab.pref.damaged"), s);
    }
    // A whole file loads without a word.
    kv::HeadlessAlertHost::shared().clear();
    EXPECT_EQ(loadPreferenceFile(currentPreferenceFile(), true), 0);
    EXPECT_TRUE(alertTexts().empty());
    kv::HeadlessAlertHost::shared().setEcho(true);
    currentPreferenceFile().clear();
}

// A preference file opened while the program runs that holds nothing to read
// (random bytes, no bytes, far more bytes than a preference file has) is said
// so; one whose sidecar is cut gives what its data fork keeps, with the
// sentence of the start. The program's own file is not touched.
TEST_F(PreferenceFileTest, AFileOpenedWhileRunningThatHoldsNothingIsSaidSo)
{
    add({.id = 2114, .size = 428, .write = [](Bytes& b) { b.assign(428, 7); return true; },
         .read = [](const Bytes&) {}});
    Pref("lastFolder").setValue("/data/run 7");
    currentPreferenceFile().setURL(kv::fileUrl(file.string()));
    ASSERT_EQ(savePreferenceFile(file.string()), 0);
    const Bytes data = kdtest::readFileBytes(file), side = kdtest::readFileBytes(sidecarOf(file));
    std::mt19937 rng(3);
    Bytes noise(5000);
    for (std::uint8_t& b : noise)
        b = std::uint8_t(rng());
    kdtest::writeFileBytes(folder / "garbage.kvpref", noise);
    kdtest::writeFileBytes(folder / "empty.kvpref", Bytes());
    { std::ofstream(folder / "huge.kvpref"); }
    fs::resize_file(folder / "huge.kvpref", std::uintmax_t(300) << 20);  // zeros, sparse
    kdtest::writeFileBytes(folder / "cut.kvpref", data);
    kdtest::writeFileBytes(sidecarOf(folder / "cut.kvpref"), Bytes(side.begin(), side.begin() + side.size() * 3 / 4));
    kv::HeadlessAlertHost::shared().setEcho(false);
    for (const char* name : {"garbage.kvpref", "empty.kvpref", "huge.kvpref"}) {
        SCOPED_TRACE(name);
        kv::HeadlessAlertHost::shared().clear();
        EXPECT_EQ(loadPreferenceFile((folder / name).string(), false), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "The preference file '" + std::string(name) + "' holds no settings that can be read.");
        EXPECT_TRUE(alertTexts().empty());
    }
    kv::HeadlessAlertHost::shared().clear();
    EXPECT_EQ(loadPreferenceFile((folder / "cut.kvpref").string(), false), 0);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{"The preference file 'cut.kvpref' is damaged: its settings were "
                                                     "read from the copy the file keeps of them."});
    EXPECT_EQ(kdtest::readFileBytes(file), data);
    EXPECT_EQ(kdtest::readFileBytes(sidecarOf(file)), side);
    EXPECT_FALSE(fs::exists(folder / "cut.kvpref.damaged"));
    kv::HeadlessAlertHost::shared().setEcho(true);
    kv::HeadlessAlertHost::shared().clear();
    currentPreferenceFile().clear();
}

// On a full disk or a read-only volume the save says why it could not write
// and leaves the file as it was (it is whole: nothing asks to remove it).
TEST_F(PreferenceFileTest, AFullOrReadOnlyHomeNamesTheReasonAndKeepsTheFile)
{
    const fs::path home = folder / "home";
    fs::create_directories(home);
    if (::mount("tmpfs", home.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "a small disk needs the right to mount one";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{home};
    const fs::path pref = home / "Kelv Desk.pref";
    Pref("run").setValue(1);
    ASSERT_EQ(savePreferenceFile(pref.string()), 0);
    const Bytes data = kdtest::readFileBytes(pref), side = kdtest::readFileBytes(sidecarOf(pref));
    Pref("run").setValue(2);

    // Full: a file takes the rest of the disk.
    {
        std::ofstream fill(home / "fill", std::ios::binary);
        const std::string block(4096, 'f');
        while (fill.write(block.data(), block.size()))
            ;
    }
    EXPECT_EQ(savePreferenceFile(pref.string()), 266);
    EXPECT_EQ(lastErrorMessage(), "Failed to write to the preference file 'Kelv Desk.pref'. Disk space full!");
    EXPECT_EQ(kdtest::readFileBytes(pref), data);
    EXPECT_EQ(kdtest::readFileBytes(sidecarOf(pref)), side);

    // Read-only.
    fs::remove(home / "fill");
    ASSERT_EQ(::mount("tmpfs", home.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k"), 0);
    EXPECT_EQ(savePreferenceFile(pref.string()), 266);
    EXPECT_EQ(lastErrorMessage(), "Failed to write to the preference file 'Kelv Desk.pref'. Volume is locked!");
    EXPECT_EQ(kdtest::readFileBytes(pref), data);
    EXPECT_EQ(kdtest::readFileBytes(sidecarOf(pref)), side);
}
