// Igor Pro's wave files and packed experiments reach the A/D record windows by
// the open-file road (File > Open, the command line); neuron model files are
// answered with where they go instead of the converter's message.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <QApplication>
#include <QWidget>

#include "ad/AdDialogOffline.h"
#include "ad/AdFftWindows.h"
#include "ad/tests/logCapture.h"
#include "formats/adDataReaders.h"
#include "formats/openFileDispatcher.h"
#include "image/tests/DialogTesting.h"
#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "platform/dialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

#include "app/tests/openedWindows.h"

namespace {

AdDialogOffline* newRecord(const std::set<windowT*>& before)
{
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (windowT* w = *all.at(i); !before.count(w))
            if (auto* r = dynamic_cast<AdDialogOffline*>(w))
                return r;
    return nullptr;
}

TEST(IgorFilesOpen, WavesBecomeTheChannelsOfARecordAndOtherFilesAreToldWhy)
{
    const std::string data = kdtest::testdataDir();
    if (data.empty() || !std::filesystem::exists(data + "/igor/win-version5.ibw"))
        GTEST_SKIP() << kdtest::noTestdataMessage;
    kv::qt::testing::host();
    kv::qt::testing::NewWindowsClosed closed;
    wincNS::installAsDefaultController();
    PrefStore prefs;
    PrefStore::setCurrent(&prefs);
    installAdDataReaders();

    struct Case {
        const char* file;
        int status;
        int channels;        // of the record opened (status 0)
        double firstValue;   // channel 1's first sample, in its units
        double interval;     // the record's sampling interval in seconds: the wave's x step
        const char* message; // the answer's text (status 266)
    };
    const Case cases[] = {
        {"igor/win-version5.ibw", 0, 1, 5.0, 1.0, nullptr},
        {"igor/mac-version5.ibw", 0, 1, 5.0, 1.0, nullptr},  // big-endian
        {"igor/win-version2.ibw", 0, 1, 5.0, 1.0, nullptr},
        {"igor/polar-graphs-demo.pxp", 0, 8, 0.3, 0.0490873852, nullptr},
        {"igor/win-double.ibw", 266, 0, 0, 0, "\"win-double.ibw\": wave must be 16bit integer or 32bit float in Igor."},
        {"igor/mac-version3Dependent.ibw", 266, 0, 0, 0, "Unreadable Igor binary file format (version 3)."},
        {"swc/Pvalb_469628681_m.swc", 266, 0, 0, 0,
         "\"Pvalb_469628681_m.swc\": SWC neuron models are imported into a neuron tracing window with its File "
         "menu's \"Import SWC...\"."},
        {"hoc/hh.hoc", 266, 0, 0, 0,
         "\"hh.hoc\": HOC files are written by the neuron tracing window's \"Save Neurites\"; the program does not "
         "read them."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::set<windowT*> before = windowsNow();
        PacketLocation at(data + "/" + c.file);
        const kvStatus st = openFileDispatcher(at);
        ASSERT_EQ(st, c.status) << lastErrorMessage();
        AdDialogOffline* record = newRecord(before);
        if (c.status != 0) {
            EXPECT_EQ(lastErrorMessage(), c.message);
            EXPECT_TRUE(record == nullptr || !record->window() || !record->window()->isVisible());
            continue;
        }
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->window(), nullptr);
        EXPECT_EQ(record->window()->title(), std::filesystem::path(c.file).filename().string());
        EXPECT_EQ(record->channelCount, c.channels);
        const AdConv::Channel& ch = record->channels[0];
        const std::int16_t* row = record->rawChannel(0);
        ASSERT_NE(row, nullptr);
        EXPECT_NEAR(ch.physical(row[0]), c.firstValue, 1e-3 * std::max(1.0, std::abs(c.firstValue)))
            << "count " << row[0] << " scale " << ch.scale;
        // Every wave's step is the record's interval, also one that no ITC16 divider holds (1 s).
        EXPECT_NEAR(record->samplingInterval(), c.interval, 1e-3 * c.interval);
        EXPECT_NEAR(record->duration, double(record->points) * c.interval, c.interval);
        EXPECT_GE(record->duration, 5 * c.interval);
        record->requestClose();
        kv::qt::testing::pumpEvents(20);
    }
    PrefStore::setCurrent(nullptr);
}

} // namespace

namespace {

// The Igor wave of win-version5.ibw (its first sample 5) opened as a user
// opens it, with the hosts and preferences of a test's length.
struct WaveRecord {
    explicit WaveRecord(const std::string& data)
    {
        dialogtesting::installDialogHosts();
        wincNS::installAsDefaultController();
        PrefStore::setCurrent(&prefs);
        installAdDataReaders();
        const std::set<windowT*> before = windowsNow();
        PacketLocation at(data + "/igor/win-version5.ibw");
        if (openFileDispatcher(at) == 0)
            record = newRecord(before);
    }
    ~WaveRecord()
    {
        if (record)
            record->requestClose();
        kv::qt::testing::pumpEvents(20);
        PrefStore::setCurrent(nullptr);
    }
    // The samples it opened with are still there.
    void expectTraceKept() const
    {
        EXPECT_TRUE(record->databuf_valid);
        const std::int16_t* row = record->rawChannel(0);
        ASSERT_NE(row, nullptr);
        EXPECT_NEAR(record->channels[0].physical(row[0]), 5.0, 1e-3);
    }
    kv::qt::testing::NewWindowsClosed closed;
    PrefStore prefs;
    AdDialogOffline* record = nullptr;
};

// An Igor wave's record lies in no data file: leaving its record number field
// (as a click on "grid" does) with another number must not load a record from a
// file and drop the samples; the trace stays, and event detection has data.
TEST(IgorFilesOpen, ARecordFromAWaveKeepsItsSamplesWhenItsRecordFieldIsLeft)
{
    const std::string data = kdtest::testdataDir();
    if (data.empty() || !std::filesystem::exists(data + "/igor/win-version5.ibw"))
        GTEST_SKIP() << kdtest::noTestdataMessage;
    WaveRecord wave(data);
    AdDialogOffline* record = wave.record;
    ASSERT_NE(record, nullptr) << lastErrorMessage();
    kv::host::View* field = record->contentView() ? record->contentView()->viewWithTag(1) : nullptr;
    ASSERT_NE(field, nullptr);
    kv::host::dialogHost()->setIntegerValue(field, record->ownDataIdNumber() + 1);
    record->doCommand(1);
    kv::qt::testing::pumpEvents(20);
    wave.expectTraceKept();
}

// A wave of 5 points is too short for a spectrum: Option > FFT says why and opens
// no window, and asking again says it again.
TEST(IgorFilesOpen, TheFftOfAFivePointWaveSaysWhyNoSpectrumIsShown)
{
    const std::string data = kdtest::testdataDir();
    if (data.empty() || !std::filesystem::exists(data + "/igor/win-version5.ibw"))
        GTEST_SKIP() << kdtest::noTestdataMessage;
    WaveRecord wave(data);
    ASSERT_NE(wave.record, nullptr) << lastErrorMessage();
    kv::qt::testing::pumpEvents(20);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        messageT m;
        m.code = 31009;
        EXPECT_EQ(wave.record->message(&m), kStatusMessageStored);
        EXPECT_EQ(lastErrorMessage(), "The FFT needs at least 10 points per channel to compute a spectrum: this "
                                      "record has 5, so no spectrum can be shown.");
        EXPECT_EQ(wave.record->fftWindow, nullptr);
        kv::qt::testing::pumpEvents(5);
        for (QWidget* t : QApplication::topLevelWidgets())
            EXPECT_FALSE(t->isVisible() && t->objectName() == "AdFFT") << "an FFT window opened";
    }
}

// An Igor wave's record lies in no data file, so it has no next record:
// placed on a layout (Layout > "append to Layout") or logged with "auto goto
// next packet" on, it stays as it was, its samples and trace kept, and can be
// placed again; the log says why it did not move on. Asked for more records
// than it has, the run says so instead of an error of no kind.
TEST(IgorFilesOpen, ARecordFromAWaveStaysShownWhenAskedToGoToTheNextRecord)
{
    const std::string data = kdtest::testdataDir();
    if (data.empty() || !std::filesystem::exists(data + "/igor/win-version5.ibw"))
        GTEST_SKIP() << kdtest::noTestdataMessage;
    AdOptions& options = AdDialog::options();
    const bool keptAutoGoto = options.autoGotoNextPacket;
    options.autoGotoNextPacket = true;
    const auto keptPlacement = AdDialog::layoutPlacement();
    int placed = 0;
    AdDialog::layoutPlacement() = [&placed](const AdDialog::LayoutPlacement& p) {
        placed += p.image ? 1 : 0;
        return 0;
    };
    {
        WaveRecord wave(data);
        AdDialogOffline* record = wave.record;
        ASSERT_NE(record, nullptr) << lastErrorMessage();
        {
            adtest::LogCapture log;
            for (int i = 1; i <= 2; ++i) {
                SCOPED_TRACE(i);
                messageT append;
                append.code = 31044;  // Layout > "append to Layout"
                EXPECT_EQ(record->message(&append), 0);
                EXPECT_EQ(placed, i);
                wave.expectTraceKept();
            }
            EXPECT_NE(log.text.find("win-version5.ibw: no next record"), std::string::npos) << log.text;
            std::string note;
            messageT logged;
            logged.code = 30047;  // the record's note line to the log
            logged.param1 = std::int64_t(reinterpret_cast<std::intptr_t>(&note));
            EXPECT_EQ(record->message(&logged), 0);
            wave.expectTraceKept();
        }
        record->layoutRepeatCount = 3;
        EXPECT_EQ(record->repeatRecordAction(43), 266);
        EXPECT_EQ(lastErrorMessage(),
                  "\"win-version5.ibw\" is not a record of a data file: it has no next record, and it stays shown.");
        EXPECT_EQ(placed, 3);
        wave.expectTraceKept();
    }
    AdDialog::layoutPlacement() = keptPlacement;
    options.autoGotoNextPacket = keptAutoGoto;
}

} // namespace
