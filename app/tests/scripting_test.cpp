// The scripting object model over real image windows, and kelvdesk-ctl calling
// it on a private session bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "ad/AdDialogOffline.h"
#include "app/ScriptingNS.h"
#include "app/scriptingModel.h"
#include "element/ElOp.h"
#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/fileIO.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqPlot.h"
#include "plot/graph/PlotWindow.h"
#include "platform/qt/qtAlertHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/status.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/childProcess.h"
#include "platform/testing/kdtest.h"

using namespace kv::scripting;

namespace {

// Two visible image windows of three frames, their files in a temporary folder,
// and a visible window that is no image.
struct TwoImages {
    kdtest::TempFolder temp;
    std::unique_ptr<BioImage> a, b;
    windowT plain;

    TwoImages()
    {
        kv::qt::testing::host();
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        ColorLut::reloadAppProper();
        kv::qt::installDialogHost();
        BioImageNS::install();
        a = make("cells.dts");
        b = make("beads.dts");
        auto* w = new QWidget(nullptr, Qt::Window);
        w->setWindowTitle(QStringLiteral("notes"));
        (new wincNS)->initWithWindow(w, &plain);
        w->show();
        kv::qt::testing::pumpEvents(20);
    }
    ~TwoImages()
    {
        a->close();
        b->close();
        plain.close();
        kv::qt::testing::pumpEvents(0);
    }
    std::unique_ptr<BioImage> make(const std::string& file)
    {
        auto im = std::make_unique<BioImage>(1);
        EXPECT_EQ(im->setupFormat({1, 1}, 1, 16, 8, 1, 3, 1), 0);
        for (int f = 0; f < 3; ++f) {
            auto* p = static_cast<std::uint8_t*>(im->frameData(f, 0, 0, 0));
            for (int i = 0; i < 16 * 8; ++i)
                p[i] = std::uint8_t(i + 40 * f);
        }
        im->datafile = ElOpFile(temp.path(file));
        EXPECT_EQ(im->openImageWindow(true, &file, nullptr, false, -1, false), 0);
        return im;
    }
};

// The number of pages and the sample bits of a TIFF file, read by tifffile.
std::string tiffPagesAndBits(const std::string& path)
{
    kdtest::ChildRun r = kdtest::runChild(
        {"/usr/bin/python3", "-c",
         "import sys, tifffile\nwith tifffile.TiffFile(sys.argv[1]) as t:\n"
         "    print(len(t.pages), t.pages[0].bitspersample)",
         path});
    return r.exitCode == 0 ? r.out : "failed: " + r.out;
}

}  // namespace

TEST(Scripting, ListsIndexAndNameAccessAndTheExistsRule)
{
    TwoImages s;
    const auto images = orderedImages();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(nameOf(images[0]) + " " + nameOf(images[1]), "cells.dts beads.dts");
    // Documents are every visible window, the one that is no image included.
    const auto docs = orderedDocuments();
    EXPECT_EQ(docs.size(), 3u);
    std::vector<std::string> names;
    for (windowControllerT* c : docs)
        names.push_back(nameOf(c));
    EXPECT_NE(std::find(names.begin(), names.end(), "notes"), names.end());
    EXPECT_TRUE(orderedAds().empty());

    struct Case {
        std::int64_t index;
        const char* name;
        bool exists;
        windowControllerT* want;
        int error;
    } cases[] = {
        {1, "", true, images[1], 0},
        {2, "", true, nullptr, 0},           // outside the list under "exists": no object, no error
        {2, "", false, nullptr, -1728},      // under any other command: "No such image."
        {-1, "beads.dts", false, images[1], 0},
        {-1, "missing.dts", true, nullptr, 0},
        {-1, "missing.dts", false, nullptr, -1728},
    };
    for (const Case& c : cases) {
        ScriptError e;
        EXPECT_EQ(element("images", c.index, c.name, c.exists, e), c.want) << c.index << " " << c.name;
        EXPECT_EQ(e.number, c.error) << c.index << " " << c.name;
        if (c.error) {
            EXPECT_EQ(e.text, "No such image.");
        }
    }
}

TEST(Scripting, FrameMagnificationAndZFrameCountFromOne)
{
    TwoImages s;
    windowControllerT* c = orderedImages().at(0);
    ScriptError e;
    setProperty(c, "frame", kv::Value(std::int64_t(3)), e);
    EXPECT_EQ(s.a->currentFrame, 2);
    setProperty(c, "frame", kv::Value(std::int64_t(1)), e);
    EXPECT_EQ(s.a->currentFrame, 0);
    EXPECT_EQ(getProperty(c, "frame", e).intValue(), 1);
    setProperty(c, "magnification", kv::Value(200.7), e);
    EXPECT_EQ(getProperty(c, "magnification", e).intValue(), 200);
    EXPECT_EQ(getProperty(c, "zFrame", e).intValue(), 1);
    EXPECT_EQ(e.number, 0);
    getProperty(c, "colour", e);
    EXPECT_EQ(e.number, -1728);
}

TEST(Scripting, TiffExportWritesOneStackBesideTheFileOrGoesThroughTheFormat)
{
    TwoImages s;
    windowControllerT* c = orderedImages().at(0);
    kv::Value args = kv::Value::dictionary();
    args.set("FileType", kv::Value("tiff"));
    ASSERT_EQ(exportWindow(c, args), 0);
    const std::string stack = s.temp.path("cells.tiff");
    ASSERT_TRUE(std::filesystem::exists(stack));
    EXPECT_EQ(tiffPagesAndBits(stack), "3 8\n");

    // With a format, into the file named (its extension replaced).
    args.set("tiffFormat", kv::Value("gray 16"));
    args.set("File", kv::Value(s.temp.path("out/sixteen.png")));
    std::filesystem::create_directories(s.temp.path("out"));
    ASSERT_EQ(exportWindow(c, args), 0);
    std::string written;
    for (const auto& e : std::filesystem::directory_iterator(s.temp.path("out")))
        written = e.path().string();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(std::filesystem::path(written).filename().string().rfind("sixteen", 0), 0u) << written;
    EXPECT_EQ(tiffPagesAndBits(written).substr(tiffPagesAndBits(written).find(' ')), " 16\n");

    // A type nobody knows writes nothing and says so, not done.
    for (const char* type : {"jpeg2000", "bogus", ""}) {
        SCOPED_TRACE(type);
        args.set("FileType", kv::Value(type));
        std::vector<std::string> files;
        EXPECT_EQ(exportWindow(c, args, &files), 266);
        EXPECT_EQ(lastErrorMessage(), std::string("Can't export as \"") + type +
                                          "\": the file types are pdf, igor and excel, and tiff and movie for an image.");
        EXPECT_TRUE(files.empty());
    }
    EXPECT_EQ(exportWindow(orderedDocuments().at(2), args), 266);  // a window that is no image
}

// A value that is no whole number within range (nan, infinities, 1e300, the
// least 64-bit integer) is refused with a script error and changes nothing.
TEST(Scripting, FramesZoomsAndDataNumbersRefuseValuesOutOfRange)
{
    TwoImages s;
    windowControllerT* c = orderedImages().at(0);
    ScriptError ok;
    setProperty(c, "frame", kv::Value(std::int64_t(2)), ok);
    setProperty(c, "magnification", kv::Value(std::int64_t(150)), ok);
    ASSERT_EQ(ok.number, 0);
    const struct {
        kv::Value value;
        const char* text;
    } values[] = {
        {kv::Value(std::nan("")), "nan"},
        {kv::Value(HUGE_VAL), "inf"},
        {kv::Value(-HUGE_VAL), "-inf"},
        {kv::Value(1e300), "1e+300"},
        {kv::Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {kv::Value(4294967297.0), "4.29497e+09"},
        {kv::Value("two"), "\"two\""},
    };
    for (const char* property : {"frame", "zFrame", "magnification"})
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(property) + " " + v.text);
            ScriptError e;
            setProperty(c, property, v.value, e);
            EXPECT_EQ(e.number, -1700);
            EXPECT_EQ(e.text, std::string("Can't set ") + property + " to " + v.text + ".");
        }
    EXPECT_EQ(s.a->currentFrame, 1);
    EXPECT_EQ(getProperty(c, "magnification", ok).intValue(), 150);
    EXPECT_EQ(getProperty(c, "zFrame", ok).intValue(), 1);
}

// A whole number the image does not hold (a frame past either end, a zoom
// its header cannot keep, a z slice it does not have) is refused with the
// range it does hold, and changes nothing; the integer part of a value that
// is not whole is what counts.
TEST(Scripting, FramesZoomsAndSlicesOutsideTheImageAreRefusedWithItsRange)
{
    TwoImages s;  // three frames, one z slice
    windowControllerT* c = orderedImages().at(0);
    ScriptError ok;
    setProperty(c, "frame", kv::Value(std::int64_t(2)), ok);
    setProperty(c, "magnification", kv::Value(std::int64_t(150)), ok);
    ASSERT_EQ(ok.number, 0);
    const std::string frames = ": the image's frames run from 1 to 3.";
    const std::string zooms = ": the zoom percentages run from 1 to 32767.";
    const std::string slices = ": the image's z slices run from 1 to 1.";
    const struct {
        const char* property;
        kv::Value value;
        std::string refusal;  // empty: taken
        std::int64_t after;   // the property read back
    } cases[] = {
        {"frame", kv::Value(std::int64_t(99)), "Can't set frame to 99" + frames, 2},
        {"frame", kv::Value(std::int64_t(4)), "Can't set frame to 4" + frames, 2},
        {"frame", kv::Value(std::int64_t(0)), "Can't set frame to 0" + frames, 2},
        {"frame", kv::Value(std::int64_t(-1)), "Can't set frame to -1" + frames, 2},
        {"frame", kv::Value(std::int64_t(-5)), "Can't set frame to -5" + frames, 2},
        {"frame", kv::Value(0.5), "Can't set frame to 0.5" + frames, 2},
        {"frame", kv::Value(3.9), "", 3},
        {"frame", kv::Value(std::int64_t(1)), "", 1},
        {"magnification", kv::Value(std::int64_t(2147483647)), "Can't set magnification to 2147483647" + zooms, 150},
        {"magnification", kv::Value(std::int64_t(32768)), "Can't set magnification to 32768" + zooms, 150},
        {"magnification", kv::Value(std::int64_t(0)), "Can't set magnification to 0" + zooms, 150},
        {"magnification", kv::Value(std::int64_t(-100)), "Can't set magnification to -100" + zooms, 150},
        {"magnification", kv::Value(32767.5), "", 32767},
        {"magnification", kv::Value(std::int64_t(1)), "", 1},
        {"zFrame", kv::Value(std::int64_t(2)), "Can't set zFrame to 2" + slices, 1},
        {"zFrame", kv::Value(std::int64_t(0)), "Can't set zFrame to 0" + slices, 1},
        {"zFrame", kv::Value(1.5), "", 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.property) + " " + std::to_string(k.value.doubleValue()));
        ScriptError e;
        setProperty(c, k.property, k.value, e);
        EXPECT_EQ(e.number, k.refusal.empty() ? 0 : -1700);
        EXPECT_EQ(e.text, k.refusal);
        EXPECT_EQ(getProperty(c, k.property, ok).intValue(), k.after);
    }
}

namespace {

// A record window over a data file of records: what the A/D window is to a script.
struct RecordWindow : windowT, ElOp {
    RecordWindow() : ElOp(5, 300) {}
    std::uint64_t storedByteSize() const override { return 16; }
};

// Writes a data file of one record for each id, in that order; false when it cannot.
bool writeRecords(const std::string& file, std::initializer_list<const char*> ids)
{
    std::ofstream{file};
    for (const char* id : ids) {
        RecordWindow r;
        r.setFilePath(file);
        r.dataIdString(id, false);
        if (r.allocateData() != 0)
            return false;
        r.setLoaded(true);
        if (r.saveToDataFile(2) != 0)
            return false;
    }
    return true;
}

// A record window at the first record of a file, in a window controller, as the
// A/D window is to a script; closed at its end.
struct OpenRecord {
    RecordWindow record;
    wincNS* controller = nullptr;
    explicit OpenRecord(const std::string& file)
    {
        record.setFilePath(file);
        if (record.readFromDataFile(0, 0, false) != 0)
            return;
        controller = new wincNS;
        controller->initWithWindow(new QWidget(nullptr, Qt::Window), static_cast<windowT*>(&record));
    }
    ~OpenRecord() { static_cast<windowT&>(record).close(); }
};

}  // namespace

// A data number no record of the file has is refused with the numbers the
// file holds, and the record stays where it was; one it has is taken.
TEST(Scripting, ADataNumberTheFileHasNoRecordOfIsRefusedWithItsNumbers)
{
    kv::qt::testing::host();
    kdtest::TempFolder temp;
    const std::string file = temp.path("cell.dat");
    ASSERT_TRUE(writeRecords(file, {"CELL0003", "CELL0004", "CELL0006"}));
    OpenRecord cell(file);
    ASSERT_NE(cell.controller, nullptr);
    // Numbers from 10000 on end an id letter-coded ("a001" is 10001): the
    // number the record's dataID reads is the one that moves to it.
    const std::string coded = temp.path("coded.dat");
    ASSERT_TRUE(writeRecords(coded, {"TWORECa001", "TWORECa002"}));
    OpenRecord two(coded);
    ASSERT_NE(two.controller, nullptr);
    ScriptError read;
    EXPECT_EQ(getProperty(two.controller, "dataID", read).intValue(), 10002);
    const struct {
        OpenRecord& at;
        std::int64_t number;
        std::string refusal;
        const char* shown;
    } cases[] = {
        {cell, 4, "", "CELL0004"},
        {cell, 7, "Can't set dataID to 7: the file holds no record of that number (its records run from 3 to 6).",
         "CELL0004"},
        {cell, 5, "Can't set dataID to 5: the file holds no record of that number (its records run from 3 to 6).",
         "CELL0004"},
        {cell, 1, "Can't set dataID to 1: the file holds no record of that number (its records run from 3 to 6).",
         "CELL0004"},
        {cell, 6, "", "CELL0006"},
        {cell, 3, "", "CELL0003"},
        {two, 10002, "", "TWORECa002"},
        {two, 10001, "", "TWORECa001"},
        {two, 10003, "Can't set dataID to 10003: the file holds no record of that number (its records run from "
                     "10001 to 10002).", "TWORECa001"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.number);
        ScriptError e;
        setProperty(k.at.controller, "dataID", kv::Value(k.number), e);
        EXPECT_EQ(e.number, k.refusal.empty() ? 0 : -1700);
        EXPECT_EQ(e.text, k.refusal);
        EXPECT_EQ(k.at.record.dataId(), k.shown);
    }
    kv::qt::testing::pumpEvents(0);
}

// In an A/D window a data number the file holds shows that record, its samples
// and its browser row, as choosing the row does; one it does not hold leaves
// the record shown.
TEST(Scripting, ADataNumberSetOnAnADWindowShowsThatRecord)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    const std::string file = kdtest::testPath("scripted.dta");
    ASSERT_TRUE(kdtest::writeFileBytes(file, kdtest::readFileBytes(KD_SOURCE_DIR "/ad/tests/data/recording.dta")));
    int st = 0;
    AdDialogOffline* record = AdDialogOffline::openItem(file, -1, st);
    ASSERT_NE(record, nullptr);
    kv::qt::testing::pumpEvents(50);
    const struct {
        std::int64_t number;
        const char* shown;
        int error;
    } cases[] = {{2, "REC0000002", 0}, {9, "REC0000002", -1700}, {3, "REC0000003", 0}, {1, "REC0000001", 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.number);
        ScriptError e;
        setProperty(record->controller(), "dataID", kv::Value(k.number), e);
        kv::qt::testing::pumpEvents(20);
        EXPECT_EQ(e.number, k.error);
        EXPECT_EQ(record->dataId(), k.shown);
        EXPECT_TRUE(record->isRecordShown()) << "the window shows no samples";
        // The window's own numbers are those of the record it shows.
        AdDialogOffline fresh(false, false);
        fresh.setFile(record->datafile);
        ASSERT_EQ(fresh.readFromDataFile(0, 0, false), 0);
        ASSERT_EQ(fresh.findDataId(k.shown, true), 0);
        EXPECT_EQ(record->fpos, fresh.fpos);
        EXPECT_EQ(record->exp_time, fresh.exp_time);
        EXPECT_EQ(record->ownDataIdNumber(), fresh.ownDataIdNumber());
    }
    record->saveNeededFlag = false;
    static_cast<windowT*>(record)->requestClose();
    kv::qt::testing::pumpEvents(50);
}

TEST(Scripting, MovieExportWritesOneMovieBesideTheFile)
{
    TwoImages s;
    windowControllerT* c = orderedImages().at(1);
    kv::Value args = kv::Value::dictionary();
    args.set("FileType", kv::Value("movie"));
    args.set("speed", kv::Value(2.0));
    ASSERT_EQ(exportWindow(c, args), 0);
    EXPECT_GT(std::filesystem::file_size(s.temp.path("beads.mov")), 0u);
}

// "separatedSegment": one movie per data segment of the file, numbered from 1,
// from the first segment whichever one is shown.
TEST(Scripting, SeparatedSegmentsGiveOneNumberedMovieEach)
{
    TwoImages s;
    const std::string file = s.temp.path("trials.dts");
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 16, 8, 1, 2, 1), 0);
    for (int f = 0; f < 2; ++f) {
        auto* p = static_cast<std::uint8_t*>(im.frameData(f, 0, 0, 0));
        for (int i = 0; i < 16 * 8; ++i)
            p[i] = std::uint8_t(i + 60 * f);
    }
    im.setFilePath(file);
    std::ofstream{file};  // appending needs the data file there, empty
    for (int k = 0; k < 3; ++k) {
        std::snprintf(im.data_id, sizeof im.data_id, "trial%d", k + 1);
        ASSERT_EQ(im.saveToDataFile(2), 0) << k;
    }
    const std::string title = "trials.dts";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    kv::qt::testing::pumpEvents(20);
    windowControllerT* c = nullptr;
    for (windowControllerT* w : orderedImages())
        if (w->windowt() == &im)
            c = w;
    ASSERT_NE(c, nullptr);
    kv::Value args = kv::Value::dictionary();
    args.set("FileType", kv::Value("movie"));
    args.set("separatedSegment", kv::Value(true));
    args.set("File", kv::Value(s.temp.path("out/run.mov")));
    std::filesystem::create_directories(s.temp.path("out"));
    std::vector<std::string> written;
    ASSERT_EQ(exportWindow(c, args, &written), 0);
    EXPECT_EQ(written, (std::vector<std::string>{s.temp.path("out/run.1.mov"), s.temp.path("out/run.2.mov"),
                                                 s.temp.path("out/run.3.mov")}));
    for (const std::string& w : written)
        EXPECT_GT(std::filesystem::exists(w) ? std::filesystem::file_size(w) : 0u, 0u) << w;
    im.close();
}

namespace {

// A plot whose window, when shown, adds its controller to the plot query.
struct Plot : SeqPlot {
    Plot(SeqImage* s, windowControllerT* c, bool on) : SeqPlot(s, Kind::raw, 1, "raw", 0, 0), controller(c), shown(on)
    {
    }
    int message(messageT& m) override
    {
        if (m.code != msgCollectPlotWindows || !shown)
            return 270;
        static_cast<std::vector<windowControllerT*>*>(m.objectRef)->push_back(controller);
        return 0;
    }
    windowControllerT* controller;
    bool shown;
};

}  // namespace

TEST(Scripting, ASequenceListsItsShownPlotsAndOtherImagesNone)
{
    TwoImages s;
    SeqImage seq;
    ASSERT_EQ(seq.setupFormat({1, 1}, 1, 8, 8, 1, 2, 1), 0);
    const std::string title = "run.dts";
    ASSERT_EQ(seq.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    wincNS shownController, hiddenController;
    Plot shown(&seq, &shownController, true), hidden(&seq, &hiddenController, false);
    seq.plots.appendCopy(&shown);
    seq.plots.appendCopy(&hidden);
    EXPECT_EQ(orderedPlots(seq.controller()), (std::vector<windowControllerT*>{&shownController}));
    EXPECT_TRUE(orderedPlots(s.a->controller()).empty());
    seq.plots.clear();
    seq.close();
}

TEST(Scripting, DataIdNumberReplacesTheTrailingDigits)
{
    struct {
        const char* id;
        long num;
        const char* want;
    } cases[] = {{"ab012", 7, "ab017"}, {"ab012", 25, "ab025"}, {"ab012", 123, "ab123"}, {"ab1", 42, "a42"}, {"ab1", 4567, "4567"}};
    for (const auto& c : cases)
        EXPECT_EQ(dataIdWithNumber(c.id, c.num), c.want) << c.id << " " << c.num;
}

namespace {

// Takes every call of the scripting object and leaves the connection, soon
// after, without answering it.
class SilentScripting : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        QTimer::singleShot(50, [] { QDBusConnection::disconnectFromBus(QStringLiteral("kd-scripting-mute")); });
        return true;
    }
};

}  // namespace

// kelvdesk-ctl against the scripting object on a bus of the test's own.
// While a question of the toolkit waits (the ROI line thickness asked as a
// text), the bus's close leaves the window it was asked over, as it leaves
// the owner of a dialog; the question itself answers as usual.
TEST(Scripting, ABusCloseWhileATextQuestionWaitsLeavesTheWindow)
{
    TwoImages s;
    ScriptingNS scripting;
    // Image 1 is the frontmost, the one opened last.
    QPointer<QWidget> image = kv::qt::widgetOf(s.b->window());
    ASSERT_TRUE(image);
    bool closedUnder = true;
    QTimer::singleShot(0, [&] {
        scripting.Close(QStringLiteral("images"), 1, QString());
        kv::qt::testing::pumpEvents(20);
        closedUnder = !image || !image->isVisible();
        if (auto* question = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            question->reject();
    });
    kv::qt::askText(image, QStringLiteral("ROI line thickness"), "ROI line thickness?", "1");
    EXPECT_FALSE(closedUnder);
    EXPECT_TRUE(image && image->isVisible());
    EXPECT_EQ(lastErrorMessage(), "\"beads.dts\" stays open while a dialog waits: answer the dialog first.");
    // Answered, the window closes by the same road.
    scripting.Close(QStringLiteral("images"), 1, QString());
    kv::qt::testing::pumpEvents(20);
    EXPECT_FALSE(image && image->isVisible());
}

TEST(Scripting, CommandLineClientOnThePrivateBus)
{
    TwoImages s;
    QProcess daemon;
    daemon.start(QStringLiteral(KD_DBUS_DAEMON), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return daemon.canReadLine(); }, 10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("kd-scripting-test"));
    ScriptingNS scripting;
    ASSERT_TRUE(scripting.registerOn(bus));

    // Runs the client while the event loop serves its calls: status, output, errors.
    auto ctl = [&](const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KELVDESK_CTL), args);
        kv::qt::testing::pumpUntil([&] { return p.state() == QProcess::NotRunning; }, 20000);
        p.waitForFinished(1000);
        return std::to_string(p.exitCode()) + " " + p.readAllStandardOutput().toStdString() +
               p.readAllStandardError().toStdString();
    };
    const std::string folder = s.temp.dir().string();
    const QString rec = QString::fromStdString(s.temp.path("rec.tif"));
    const QString nowhere = QString::fromStdString(s.temp.path("no folder/rec.tif"));
    struct {
        QStringList args;
        std::string want;
    } cases[] = {
        {{"list", "images"}, "0 cells.dts\nbeads.dts\n"},
        {{"exists", "image", "2"}, "0 true\n"},
        {{"exists", "image", "3"}, "0 false\n"},
        {{"get", "image", "3", "name"}, "1 kelvdesk-ctl: error -1728: No such image.\n"},
        {{"get", "image", "beads.dts", "name"}, "0 beads.dts\n"},
        {{"set", "image", "1", "frame", "2"}, "0 "},
        {{"get", "image", "1", "frame"}, "0 2\n"},
        // An export answers the files it wrote: the name given with the extension of the type.
        {{"export", "image", "2", "FileType=tiff", "tiffFormat=gray 8"}, "0 " + folder + "/beads.tiff\n"},
        {{"export", "image", "1", "FileType=tiff", "File=" + rec}, "0 " + folder + "/rec.tiff\n"},
        {{"export", "image", "1", "FileType=jpeg2000", "File=" + rec},
         "1 kelvdesk-ctl: error 266: Can't export as \"jpeg2000\": the file types are pdf, igor and excel, and tiff "
         "and movie for an image.\n"},
        {{"set", "image", "1", "frame", "nan"}, "1 kelvdesk-ctl: error -1700: Can't set frame to nan.\n"},
        {{"set", "image", "1", "frame", "99"},
         "1 kelvdesk-ctl: error -1700: Can't set frame to 99: the image's frames run from 1 to 3.\n"},
        // A file that cannot be written is a script error with the program's sentence.
        {{"export", "image", "1", "FileType=tiff", "File=" + nowhere},
         "1 kelvdesk-ctl: error -43: The file or its folder was not found.\n"},
        {{"frobnicate"}, "64 "},
    };
    for (const auto& c : cases) {
        std::string got = ctl(c.args);
        if (c.args[0] == QLatin1String("frobnicate"))
            got = got.substr(0, 3);
        EXPECT_EQ(got, c.want) << c.args.join(' ').toStdString();
    }
    EXPECT_EQ(s.a->currentFrame, 1);
    EXPECT_FALSE(std::filesystem::is_empty(s.temp.dir()));
    bool beads = false;
    for (const auto& e : std::filesystem::directory_iterator(s.temp.dir()))
        beads = beads || e.path().filename().string().rfind("beads", 0) == 0;
    EXPECT_TRUE(beads);

    // A program that takes the call and goes without answering (a dialog the
    // command opened, then a quit) is told as such, not as a program that is
    // not running.
    bus = QDBusConnection(QStringLiteral("kd-scripting-none"));  // the last reference to the first connection goes
    QDBusConnection::disconnectFromBus(QStringLiteral("kd-scripting-test"));
    SilentScripting silent;
    {
        // No copy of the connection outlives this block, so that leaving it closes it.
        QDBusConnection mute = QDBusConnection::connectToBus(address, QStringLiteral("kd-scripting-mute"));
        ASSERT_TRUE(mute.registerVirtualObject(QString::fromLatin1(ScriptingNS::kPath), &silent));
        // The name is free once the bus has seen the first connection go.
        ASSERT_TRUE(kv::qt::testing::pumpUntil(
            [&] { return mute.registerService(QString::fromLatin1(ScriptingNS::kService)); }, 10000));
    }
    const std::string unanswered = ctl({"export", "image", "1", "FileType=igor"});
    EXPECT_EQ(unanswered.rfind("1 kelvdesk-ctl: Kelv Desk did not answer in time", 0), 0u) << unanswered;
    QDBusConnection::disconnectFromBus(QStringLiteral("kd-scripting-mute"));
    daemon.kill();
    daemon.waitForFinished(3000);
}

// An export over the bus onto the file an open image window shows, by any
// spelling of its name (the name, "./" and "//", a link, a hard link), is
// refused with the sentence of the TIFF export, and the file stays as it was;
// onto another name the PDF is written.
TEST(Scripting, NoExportReplacesTheFileAnOpenImageShows)
{
    namespace fs = std::filesystem;
    TwoImages s;
    installShownFileQuery();
    const std::string shown = s.temp.path("beads.dts");
    std::ofstream(shown, std::ios::binary) << "the data of the beads";
    fs::create_symlink("beads.dts", s.temp.path("link.dts"));
    ASSERT_EQ(::link(shown.c_str(), s.temp.path("hard.dts").c_str()), 0);
    ASSERT_EQ(::link(shown.c_str(), s.temp.path("hard.tiff").c_str()), 0);
    windowControllerT* c = orderedImages().at(0);
    const struct {
        const char* type;
        std::string file;
        const char* named;  // as the sentence names it
    } cases[] = {
        {"pdf", shown, "beads.dts"},
        {"pdf", s.temp.dir().string() + "/./beads.dts", "beads.dts"},
        {"pdf", s.temp.dir().string() + "//beads.dts", "beads.dts"},
        {"pdf", s.temp.path("link.dts"), "link.dts"},
        {"pdf", s.temp.path("hard.dts"), "hard.dts"},
        {"tiff", s.temp.path("hard.tiff"), "hard.tiff"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.type) + " " + k.file);
        kv::Value args = kv::Value::dictionary();
        args.set("FileType", kv::Value(k.type));
        args.set("File", kv::Value(k.file));
        std::vector<std::string> files;
        lastErrorMessage("", std::nullopt);
        EXPECT_EQ(exportWindow(c, args, &files), 266);
        EXPECT_EQ(lastErrorMessage(), std::string("The export would replace the file \"") + k.named +
                                          "\", which is open in a window. Close its window or choose another name.");
        EXPECT_TRUE(files.empty());
        std::ifstream in(shown, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the data of the beads");
    }
    kv::Value args = kv::Value::dictionary();
    args.set("FileType", kv::Value("pdf"));
    args.set("File", kv::Value(s.temp.path("beads.pdf")));
    EXPECT_EQ(exportWindow(c, args), 0) << lastErrorMessage();
    EXPECT_TRUE(fs::exists(s.temp.path("beads.pdf")));
    kv::setShownFileQuery(nullptr);
}
