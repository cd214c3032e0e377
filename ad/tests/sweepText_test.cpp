// Text export of a record's sweeps.
#include "ad/AdMetaExport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "ad/tests/storedRecord.h"
#include "element/ElOpRecords.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"

namespace {

namespace fs = std::filesystem;

class SweepText : public kdtest::TempFolderTest {
protected:
    // Three channels in mV of 5 points at 1 ms (counts 10 i + c, scale 0.5).
    std::unique_ptr<AdConv> add(const char* id, const char* comment = "")
    {
        auto r = storedRecord(path("cells.dta"), id, 3, 5, [&](AdConv& a) {
            a.setDivider(std::int32_t(std::lround(1.0 / a.boardClock())));
            a.setPointCount(5);
            EXPECT_EQ(a.allocateData(), 0);
            std::strcpy(a.comment, comment);
            for (int c = 0; c < 3; ++c) {
                a.channels[c].scale = 0.5;
                for (int i = 0; i < 5; ++i)
                    a.rawChannel(c)[i] = std::int16_t(10 * i + c);
            }
        });
        EXPECT_EQ(r->loadRecord(1, 0, false), 0);
        return r;
    }
    AdSweepTextOptions options(std::uint8_t channels)
    {
        AdSweepTextOptions o;
        o.channels = channels;
        return o;
    }
};

}  // namespace

TEST_F(SweepText, ColumnsHeadersAndMarks)
{
    auto r = add("A0001", "before mark2.5msec after");
    ASSERT_NEAR(r->samplingInterval(), 0.001, 1e-12);
    struct Case {
        const char* what;
        std::uint8_t channels;
        bool time, header, whole;
        double from, to;  // the shown range
        const char* file;
    };
    const Case cases[] = {
        {"time and header, channels 1 and 3", 0b101, true, true, true, 0, 0,
         "lapse[s]\tA0001-1[mV]\tA0001-3[mV]\tmark (1: mark, 2: overlap timing with other data\n"
         "0.000000\t0.000000\t1.000000\t0\n0.001000\t5.000000\t6.000000\t0\n"
         "0.002000\t10.000000\t11.000000\t1\n0.003000\t15.000000\t16.000000\t0\n"
         "0.004000\t20.000000\t21.000000\t0\n"},
        {"no time column: no leading tab; a range before the mark has no mark column", 0b010, false, true, false,
         -1.0, 0.0015, "A0001-2[mV]\n0.500000\n5.500000\n"},
        {"a range past the end is clamped", 0b001, false, false, false, 0.0035, 9.0, "15.000000\n20.000000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AdSweepTextOptions o = options(c.channels);
        o.timeColumn = c.time;
        o.headerLine = c.header;
        o.wholeSweep = c.whole;
        r->shownFrom = c.from;
        r->shownTo = c.to;
        ASSERT_EQ(writeSweepText(*r, path("out.txt"), o), 0);
        EXPECT_EQ(fileText(path("out.txt")), c.file);
    }
    AdSweepTextOptions ms = options(1);
    ms.timeUnit = -1;
    ASSERT_EQ(writeSweepText(*r, path("ms.txt"), ms), 0);
    EXPECT_EQ(fileText(path("ms.txt")).substr(0, 30), "lapse[ms]\tA0001-1[mV]\tmark (1:");

    // A file that cannot be made is reported with its name.
    EXPECT_EQ(writeSweepText(*r, path("no/such/folder.txt"), ms), kStatusMessageStored);
    EXPECT_NE(lastErrorMessage().find("folder.txt"), std::string::npos);
}

TEST_F(SweepText, SweepRunsAreNamedAndTheShownRecordComesBack)
{
    auto first = add("R0001");
    add("R0002");
    add("R0003");
    // No channel: the message and no file.
    EXPECT_EQ(exportSweepTexts(*first, path("run.txt"), options(0)), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "No channel is selected.");
    EXPECT_FALSE(fs::exists(path("run.txt")));

    AdSweepTextOptions o = options(1);
    o.namesFromDataIds = false;
    o.sweepCount = 3;
    o.headerLine = false;
    o.timeColumn = false;
    ASSERT_EQ(exportSweepTexts(*first, path("run.txt"), o), 0);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(fs::exists(path("run" + std::to_string(i) + ".txt"))) << i;
    EXPECT_FALSE(fs::exists(path("run4.txt")));
    EXPECT_EQ(first->dataId(), "R0001");

    // Every sweep of the file, named by data ids, from the second record on.
    auto second = add("R0002");
    second->loadRecord(1, 0, false);
    o.allSweeps = o.separateFiles = o.namesFromDataIds = true;
    o.sweepCount = 1;
    ASSERT_EQ(exportSweepTexts(*second, path("x.txt"), o), 0);
    for (const char* id : {"R0001", "R0002", "R0003"})
        EXPECT_TRUE(fs::exists(path(std::string(id) + ".txt"))) << id;
    EXPECT_EQ(second->dataId(), "R0002");

    // The options' place in the settings record; a count below 2 reads as 1.
    std::uint8_t record[692] = {};
    o.timeUnit = -2;
    o.sweepCount = 0;
    o.pack(record, true);
    AdSweepTextOptions back;
    back.unpack(record, true);
    EXPECT_EQ(record[344], 1);
    EXPECT_EQ(record[346], 0b111001);
    EXPECT_EQ(back.sweepCount, 1);
    EXPECT_EQ(back.timeUnit, -2);
    EXPECT_TRUE(back.wholeSweep && back.allSweeps && back.separateFiles && back.namesFromDataIds);
    EXPECT_FALSE(back.timeColumn || back.headerLine);
}

namespace {

// A window that answers the exposure inquiry with one exposure.
class ExposedWindow : public windowT {
public:
    ExposedWindow() : windowT("TestDialog") {}
    double start = 0, duration = 0;
    int message(messageT* m) override
    {
        if (m->code == msgExpTimeInquiry) {
            ExpTimeInquiry e;
            e.setExpTimeSec(start);
            e.setDurationSec(duration);
            static_cast<std::vector<ExpTimeInquiry>*>(m->objectRef)->push_back(e);
            return 0;
        }
        return windowT::message(m);
    }
};

}  // namespace

// A text file that cannot be written says so and leaves what stood at its name
// as it was: an older file of that name stays whole when the disk fills.
TEST_F(SweepText, AFileThatCannotBeWrittenSaysSoAndLeavesWhatStoodThere)
{
    auto r = add("W0001");
    kdtest::TempFolder targets;
    for (const kdtest::UnwritableTarget& t : kdtest::unwritableTargets(targets.dir(), "W0001.txt")) {
        SCOPED_TRACE(t.what);
        const auto before = kdtest::folderContents(targets.dir());
        lastErrorMessage("", std::nullopt);
        int st;
        {
            std::optional<kdtest::FileSizeLimit> full;
            if (t.diskFull)
                full.emplace(64);
            st = exportSweepTexts(*r, t.path, options(0b111));
        }
        EXPECT_EQ(st, kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "The text file \"" + t.path + "\" could not be written.");
        EXPECT_EQ(kdtest::folderContents(targets.dir()), before);
    }
}

TEST_F(SweepText, SamplesDuringOtherExposuresAreMarked)
{
    kv::qt::testing::host();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/foundation/tests/data");
    wincNS::installAsDefaultController();
    auto r = add("E0001", "mark1msec");
    ExposedWindow w;
    w.start = double(r->exp_time) + r->exp_time_subsec / 65535.0 + 0.0005;  // samples 0 .. 2
    w.duration = 0.002;
    AdSweepTextOptions o = options(1);
    o.timeColumn = o.headerLine = false;
    ASSERT_EQ(writeSweepText(*r, path("e.txt"), o), 0);
    EXPECT_EQ(fileText(path("e.txt")), "0.000000\t2\n5.000000\t3\n10.000000\t2\n15.000000\t0\n20.000000\t0\n");
    setWindowControllerFactory(nullptr);
}

namespace {

// A save panel that works its options view as a user would before choosing a file.
class UsingPanel : public kv::PanelHost {
public:
    std::function<void(QWidget*)> use;
    std::string chosen;
    kv::PanelOptions seen;
    std::optional<std::vector<std::string>> runPanel(const kv::PanelOptions& o) override
    {
        seen = o;
        auto* v = dynamic_cast<kv::qt::QtView*>(o.accessoryView);
        if (use)
            use(v ? v->widget() : nullptr);
        return std::vector<std::string>{chosen};
    }
};

template <class W>
W* named(QWidget* view, const char* name)
{
    W* w = view ? view->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(w, nullptr) << name;
    return w;
}

}  // namespace

// The Export submenu's "text file..." runs the save panel with its options
// view: the record's channels and point counts shown, the sweep choice kept
// consistent, and what the user set there written and kept for the next panel.
TEST_F(SweepText, ThePanelsOptionsViewChoosesWhatIsWritten)
{
    kv::qt::testing::host();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    auto r = add("P0001");
    add("P0002");
    r->shownFrom = 0.001;
    r->shownTo = 0.003;
    AdSweepTextOptions& kept = AdSweepTextOptions::current();
    const AdSweepTextOptions before = kept;
    kept = options(0b001);
    UsingPanel panel;
    kdtest::UseAsCurrent<kv::PanelHost> use(panel);
    panel.chosen = path("picked.txt");
    panel.use = [](QWidget* view) {
        ASSERT_NE(view, nullptr);
        // Three channels: the other boxes cannot be used.
        EXPECT_TRUE(named<QCheckBox>(view, "channel3")->isEnabled());
        EXPECT_FALSE(named<QCheckBox>(view, "channel4")->isEnabled());
        EXPECT_EQ(named<QLabel>(view, "wholePoints")->text(), "5 points");
        EXPECT_EQ(named<QLabel>(view, "rangePoints")->text(), "3 points");
        // Separate files only with every sweep of the file; the count hides meanwhile.
        auto* separate = named<QCheckBox>(view, "separateFiles");
        auto* count = named<QLineEdit>(view, "sweepCount");
        EXPECT_FALSE(separate->isEnabled());
        named<QRadioButton>(view, "allSweeps")->click();
        ASSERT_TRUE(separate->isEnabled());
        separate->click();
        EXPECT_TRUE(separate->isChecked());
        EXPECT_FALSE(named<QCheckBox>(view, "countedSweeps")->isChecked());
        EXPECT_TRUE(count->isHidden());
        named<QRadioButton>(view, "fromCurrent")->click();
        EXPECT_FALSE(separate->isChecked());
        EXPECT_FALSE(count->isHidden());
        // Channel 2 in place of 1, the shown range, milliseconds, no header, the chosen name.
        named<QCheckBox>(view, "channel1")->click();
        named<QCheckBox>(view, "channel2")->click();
        named<QRadioButton>(view, "shownRange")->click();
        named<QComboBox>(view, "timeUnit")->setCurrentIndex(1);
        named<QCheckBox>(view, "headerLine")->click();
        named<QCheckBox>(view, "namesFromDataIds")->click();
    };
    ASSERT_EQ(runTextExportPanel(*r), 0);
    EXPECT_EQ(panel.seen.message, "Export as text file(s).");
    EXPECT_EQ(panel.seen.defaultName, "P0001.txt");
    EXPECT_EQ(fileText(path("picked.txt")), "1.000000\t5.500000\n2.000000\t10.500000\n3.000000\t15.500000\n");
    EXPECT_EQ(kept.channels, 0b010);
    EXPECT_FALSE(kept.wholeSweep || kept.headerLine || kept.allSweeps || kept.namesFromDataIds);
    EXPECT_EQ(kept.timeUnit, -1);

    // The whole sweep shown: the range cannot be chosen and shows no count.
    r->shownFrom = 0;
    r->shownTo = r->duration;
    panel.use = [](QWidget* view) {
        EXPECT_FALSE(named<QRadioButton>(view, "shownRange")->isEnabled());
        EXPECT_TRUE(named<QLabel>(view, "rangePoints")->isHidden());
        named<QCheckBox>(view, "channel2")->click(); // no channel left
    };
    EXPECT_EQ(runTextExportPanel(*r), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "No channel is selected.");

    // Options that tick none of the record's channels (the first export) offer them all.
    kept = options(0);
    kept.headerLine = false;
    kept.timeColumn = false;
    panel.use = [](QWidget* view) {
        for (const char* box : {"channel1", "channel2", "channel3"})
            EXPECT_TRUE(named<QCheckBox>(view, box)->isChecked()) << box;
        EXPECT_FALSE(named<QCheckBox>(view, "channel4")->isChecked());
    };
    ASSERT_EQ(runTextExportPanel(*r), 0) << lastErrorMessage();
    EXPECT_EQ(kept.channels, 0b111);
    kept = before;
}
