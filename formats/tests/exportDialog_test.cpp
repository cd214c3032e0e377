// The export dialog: its rules on the preferences, the panel's defaults, and
// the driver's file naming, questions and cancelling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <filesystem>
#include <optional>

#include "formats/BioImageExportDialogView.h"
#include "formats/BioImageExportDialogViewNS.h"
#include "formats/imageExportCommands.h"
#include "formats/packetExport.h"
#include "formats/tests/writerTestSupport.h"
#include "foundation/fileT.h"
#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/messageT.h"
#include "platform/alertHost.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"
#include "platform/status.h"
#include "platform/url.h"
#include "platform/testing/unwritableTargets.h"

extern bool kdNiftiExportInstalled;

namespace {

struct ScriptedPanels {
    kv::ScriptedPanelHost panels;
    kv::PanelHost* old = kv::PanelHost::setCurrent(&panels);
    ~ScriptedPanels() { kv::PanelHost::setCurrent(old); }
};

ExportChoices choices(const std::string& path, std::int64_t first, std::int64_t last, bool pack, bool hyperstack)
{
    ExportChoices c;
    c.path = path;
    c.first = first;
    c.last = last;
    c.pref = PrefBase::mergeDefaults(kv::Value(), BioImageExportDialogView::defaultPrefs());
    c.pref.set("packIntoStack", kv::Value(pack));
    c.pref.set("ImageJHyperstack", kv::Value(hyperstack));
    c.pref.set("tiffFormat", kv::Value(3));
    return c;
}

} // namespace

TEST(ExportDialog, HyperstackSwitchSetsTheTiffFormat)
{
    struct Case {
        int pixelType, displayMode, formatWhenOff;
    };
    const Case cases[] = {{1, 0, 1}, {2, 0, 3}, {6, 0, 6}, {2, 3, 6}};  // float pixels stay float
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel type " << c.pixelType << " display mode " << c.displayMode);
        BioImage im(c.pixelType);
        fillImage(im, c.pixelType, 2, 2, 2, 1, 1, [](int, int, int, int k) { return k; });
        im.displayMode_ = c.displayMode;
        BioImageExportDialogView v(&im, BioImageExportDialogView::formatTiff);
        v.awakeFromNib();
        v.set("ImageJHyperstack", kv::Value(true));
        v.adjustButtons();
        EXPECT_EQ(v.integer("tiffFormat"), 0);
        v.set("ImageJHyperstack", kv::Value(false));
        v.adjustButtons();
        EXPECT_EQ(v.integer("tiffFormat"), c.formatWhenOff);
    }
}

TEST(ExportDialog, PanelOffersTheTitleAndCancelWritesNothing)
{
    ScriptedPanels s;
    s.panels.cancel();
    BioImage im(1);
    fillImage(im, 1, 2, 2, 1, 1, 1, [](int, int, int, int k) { return k; });
    im.title = "Untitled 3";
    EXPECT_EQ(exportImageDialog(im, BioImageExportDialogView::formatTiff, "tif"), 257);
    ASSERT_EQ(s.panels.seen().size(), 1u);
    // The proposed name carries the one extension the panel allows, so taken
    // as it is it is written as it reads (not "Untitled 3.tiff.tif").
    const kv::PanelOptions tiff = s.panels.seen()[0];
    EXPECT_EQ(tiff.defaultName, "Untitled 3.tif");
    ASSERT_EQ(tiff.allowedTypes.size(), 1u);
    EXPECT_EQ(kv::pathForSaveFormat(tiff.defaultName, {{"", {tiff.allowedTypes[0].extension}}}, 0), "Untitled 3.tif");
    EXPECT_EQ(s.panels.seen()[0].title, "Export Image data");
    EXPECT_EQ(s.panels.seen()[0].message, "File name?");

    // Other formats propose their own extension, in the folder of the image's
    // file; a window that shows its file is named after it.
    im.datafile = ElOpFile("/data/cells/run1.tif");
    im.title = "run1.tif";
    s.panels.cancel();
    EXPECT_EQ(exportImageDialog(im, BioImageExportDialogView::formatText, "txt"), 257);
    ASSERT_EQ(s.panels.seen().size(), 2u);
    EXPECT_EQ(s.panels.seen()[1].defaultName, "run1.txt");
    EXPECT_EQ(s.panels.seen()[1].directory, std::optional<std::string>("/data/cells"));
}

TEST(ExportDialog, FramesGoToOneFileOrOneFileEach)
{
    struct Case {
        std::int64_t first, last;
        bool pack, hyperstack;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {2, 4, false, false, {"cell.3.tif", "cell.4.tif", "cell.5.tif"}},
        {2, 4, true, false, {"cell.tif"}},
        {3, 3, false, false, {"cell.tif"}},
        {0, 5, false, true, {"cell.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frames " << c.first << ".." << c.last << (c.pack ? " packed" : "")
                                        << (c.hyperstack ? " hyperstack" : ""));
        const std::string dir = outputFolder("dialog");
        BioImage im(2);
        fillImage(im, 2, 3, 3, 1, 6, 1, [](int f, int, int, int k) { return 10 * f + k; });
        im.setCurrentFrame(1, false);
        EXPECT_EQ(exportImage(im, BioImageExportDialogView::formatTiff, choices(dir + "/cell.tif", c.first, c.last,
                                                                               c.pack, c.hyperstack)),
                  0);
        EXPECT_EQ(dataFilesIn(dir), c.files);
        EXPECT_EQ(im.currentFrame, 1);
        if (c.files.size() == 3) {
            const std::vector<unsigned char> b = kdtest::readFileBytes(dir + "/cell.4.tif");
            EXPECT_EQ(le16(b, writtenPages(b).at(0).find(273)->value), 30);  // frame 4 (1-based)
        }
    }
}

TEST(ExportDialog, AppendingAsksFirstAndOnlyFourChannelsAskToSwap)
{
    auto& alerts = kv::HeadlessAlertHost::shared();
    const std::string dir = outputFolder("dialogappend");
    const std::string path = dir + "/data.dtf";
    int asked = 0;
    askSwapChannels = [&](BioImage&) {
        ++asked;
        return 1;
    };
    for (int channels : {2, 4}) {
        BioImage im(1);
        fillImage(im, 1, 2, 2, channels, 2, 1, [](int, int, int, int k) { return k; });
        im.dataIdString("CELL__0001", false);
        ExportChoices c = choices(path, 0, 1, false, false);
        EXPECT_EQ(exportImage(im, BioImageExportDialogView::formatDataFile, c), 0);
        const auto size = std::filesystem::file_size(path);
        alerts.pushResponse(1001);  // Cancel
        EXPECT_EQ(exportImage(im, BioImageExportDialogView::formatDataFile, c), 257);
        EXPECT_EQ(std::filesystem::file_size(path), size);
        std::filesystem::remove(path);
    }
    EXPECT_EQ(asked, 1);  // only the four-channel image, and not after a Cancel
    askSwapChannels = nullptr;
}

TEST(ExportDialog, AccessoryControlsFollowTheRules)
{
    installBioImageExportDialogViewNS();
    BioImage im(1);
    fillImage(im, 1, 2, 2, 1, 4, 1, [](int, int, int, int k) { return k; });
    BioImageExportDialogView v(&im, BioImageExportDialogView::formatTiff);
    v.set("ImageJHyperstack", kv::Value(false));
    v.set("tiffFormat", kv::Value(3));
    v.frameFieldMax = 4;
    v.awakeFromNib();  // gray 16 is not offered for 8-bit images: colour 8 instead
    v.view = BioImageExportDialogView::makeView(v);
    ASSERT_NE(v.view, nullptr);
    auto* q = dynamic_cast<kv::qt::QtView*>(v.view->view());
    ASSERT_NE(q, nullptr);
    QWidget* w = q->widget();
    EXPECT_TRUE(w->findChild<QRadioButton*>("tiffFormat4")->isChecked());
    EXPECT_FALSE(w->findChild<QRadioButton*>("tiffFormat3")->isEnabled());
    EXPECT_FALSE(w->findChild<QRadioButton*>("tiffFormat6")->isEnabled());
    w->findChild<QCheckBox*>("ImageJHyperstack")->click();
    EXPECT_TRUE(w->findChild<QRadioButton*>("tiffFormat0")->isChecked());
    EXPECT_EQ(v.integer("tiffFormat"), 0);
    w->findChild<QPushButton*>("allFrames")->click();
    EXPECT_EQ(v.frTo, 4);
    EXPECT_EQ(w->findChild<QSpinBox*>("frTo")->value(), 4);
}

TEST(ExportDialog, TheSwapQuestionAnswersTheTagOfItsButton)
{
    installSwapChannelsQuestion();
    BioImage im(1);
    fillImage(im, 1, 2, 2, 4, 1, 1, [](int, int, int, int k) { return k; });
    for (const int tag : {2, 1}) {
        QTimer::singleShot(0, [tag] {
            QWidget* d = QApplication::activeModalWidget();
            ASSERT_TRUE(d);
            EXPECT_EQ(d->objectName(), "DialogBioImageSaveAsSwapF1F3");
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->property("tag").toInt() == tag)
                    b->click();
        });
        EXPECT_EQ(askSwapChannels(im), tag);
    }
    askSwapChannels = nullptr;
}

namespace {

// The log's text while it lives.
struct LogCollector : kv::log::Sink {
    LogCollector() : kept(kv::log::setSink(this)) {}
    ~LogCollector() override { kv::log::setSink(kept); }
    void write(std::string_view t) override { text += t; }
    std::string text;
    kv::log::Sink* kept;
};

int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

// Every export of the image's File > Export submenu, asked to write a file it
// cannot: each says why, and what stood at the chosen name stays as it was,
// with nothing left beside it.
TEST(ExportDialog, AnExportThatCannotWriteItsFileSaysSoAndLeavesWhatStoodThere)
{
    installImageExportCommands();
    ASSERT_TRUE(kdNiftiExportInstalled);
    ScriptedPanels s;
    kv::HeadlessAlertHost::shared().setEcho(false);
    kdtest::UseAsCurrent<kv::AlertHost> alerts(kv::HeadlessAlertHost::shared());
    LogCollector log;
    struct Command {
        const char* title;
        std::int64_t code;
        const char* name;
    } const commands[] = {{"text file...", 30015, "cells.txt"}, {"Kelv Desk format...", 31083, "cells.dtf"},
                          {"TIFF...", 31084, "cells.tif"},      {"binary...", 31085, "cells.raw"},
                          {"Movie file...", 31086, "cells.mov"}, {"as .nii file...", 31088, "cells.nii"}};
    for (const Command& c : commands) {
        kdtest::TempFolder temp;
        for (const kdtest::UnwritableTarget& t : kdtest::unwritableTargets(temp.dir(), c.name)) {
            SCOPED_TRACE(std::string(c.title) + ": " + t.what);
            BioImage im(2);
            fillImage(im, 2, 16, 16, 1, 1, 1, [](int, int, int, int k) { return 40 * k; });
            if (c.code == 31083 && t.diskFull) {
                // Only a data file is added to: the older file is one, holding a packet.
                std::filesystem::remove(t.path);
                BioImage older(2);
                fillImage(older, 2, 4, 4, 1, 1, 1, [](int, int, int, int k) { return k; });
                fileT olderFile(kv::fileUrl(t.path));
                ASSERT_EQ(appendDataPacket(older, olderFile, -1, -1), 0);
            }
            const auto before = kdtest::folderContents(temp.dir());
            s.panels.choose(t.path);
            lastErrorMessage("", std::nullopt);
            messageT m;
            m.code = c.code;
            int st;
            {
                std::optional<kdtest::FileSizeLimit> full;
                if (t.diskFull)
                    full.emplace(256);
                st = im.handleMessage(&m);
            }
            EXPECT_EQ(st, kStatusMessageStored);
            EXPECT_FALSE(lastErrorMessage().empty());
            // The reason, not just that something failed.
            EXPECT_EQ(lastErrorMessage().find("general error"), std::string::npos) << lastErrorMessage();
            EXPECT_EQ(kdtest::folderContents(temp.dir()), before);
            // The log tells of no file that was not written.
            EXPECT_EQ(occurrences(log.text, "output a file"), occurrences(log.text, "could not output a file '")) << log.text;
            if (c.code == 30015 || c.code == 31084 || c.code == 31085)
                EXPECT_EQ(occurrences(log.text, "could not output a file '" + std::string(c.name) + "'"), 1) << log.text;
            log.text.clear();
        }
    }

    // One file per frame: a frame whose file cannot be written fails the
    // export, and the frames after it are still written.
    kdtest::TempFolder frames;
    std::filesystem::create_directories(frames.path("cell.3.tif"));
    BioImage im(2);
    fillImage(im, 2, 3, 3, 1, 6, 1, [](int f, int, int, int k) { return 10 * f + k; });
    kv::HeadlessAlertHost::shared().pushResponse(kv::kAlertFirstButtonReturn + 1);  // Replace what stands there
    EXPECT_NE(exportImage(im, BioImageExportDialogView::formatTiff, choices(frames.path("cell.tif"), 2, 4, false, false)),
              0);
    for (const char* written : {"cell.4.tif", "cell.5.tif"})
        EXPECT_GT(kdtest::readFileBytes(frames.path(written)).size(), 8u) << written;
    // The log names the files written and the one that failed.
    EXPECT_EQ(occurrences(log.text, "output files 'cell.4.tif', 'cell.5.tif'; could not output a file 'cell.3.tif' as "
                                    "TIFF format; "),
              1)
        << log.text;
}

// A format stored by an earlier export that the image cannot take is moved to
// one it can, and the box for colour from the channels' data shows only where
// there are three channels to take it from.
TEST(ExportDialog, AStoredFormatTheImageCannotTakeAndTheChannelBoxFollowTheImage)
{
    struct Case {
        int pixelType, displayMode, channels, storedFormat, format;
        bool channelBoxHidden;
    };
    const Case cases[] = {
        {2, 0, 1, 6, 3, true},   // float on a 16-bit image: gray 16
        {1, 0, 1, 6, 4, true},   // on an 8-bit image gray 16 is not offered either: colour 8
        {2, 3, 2, 6, 6, true},   // a computed display is float
        {6, 0, 1, 6, 6, true},   // so are float pixels (a calculator's result)
        {6, 0, 1, 0, 6, true},   // whose native format is gray 32 float
        {2, 0, 3, 4, 4, false},  // three channels: the box shows
        {2, 0, 2, 4, 4, true},
        {1, 0, 4, 3, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel type " << c.pixelType << ", " << c.channels << " channels, stored "
                                        << c.storedFormat);
        BioImage im(c.pixelType);
        fillImage(im, c.pixelType, 2, 2, c.channels, 1, 1, [](int, int, int, int k) { return k; });
        im.displayMode_ = c.displayMode;
        BioImageExportDialogView v(&im, BioImageExportDialogView::formatTiff);
        v.set("ImageJHyperstack", kv::Value(false));
        v.set("tiffFormat", kv::Value(std::int64_t(c.storedFormat)));
        v.awakeFromNib();
        v.adjustButtons();
        EXPECT_EQ(v.integer("tiffFormat"), c.format);
        EXPECT_EQ(v.rgbFromDataHidden, c.channelBoxHidden);
    }
}

// In segment mode a count of one segment goes to one file only when the
// image stands at its last frame; elsewhere it is written as the segment's
// file of its frame.
TEST(ExportDialog, ASegmentOfOneIsOneFileOnlyAtTheLastFrame)
{
    for (const std::int64_t current : {std::int64_t(5), std::int64_t(0), std::int64_t(3)}) {
        SCOPED_TRACE(testing::Message() << "current frame " << current);
        const std::string dir = outputFolder("dialogsegment");
        BioImage im(2);
        fillImage(im, 2, 3, 3, 1, 6, 1, [](int f, int, int, int k) { return 10 * f + k; });
        im.setCurrentFrame(current, false);
        ExportChoices c = choices(dir + "/cell.tif", 0, 5, false, false);
        c.segmentCount = 1;
        EXPECT_EQ(exportImage(im, BioImageExportDialogView::formatTiff, c), 0);
        EXPECT_EQ(dataFilesIn(dir), current == 5 ? std::vector<std::string>{"cell.tif"}
                                                 : std::vector<std::string>{"cell.1.1.tif"});
        EXPECT_EQ(im.currentFrame, current);
    }
}

// Every way the driver lays frames and channels out in files, onto a folder
// that already holds every file it would make: the files beside the chosen
// one (which the panel asked about) are named in one question before anything
// is written; Cancel keeps them all, Replace writes them all and the log
// names each file written.
TEST(ExportDialog, FilesAnExportWouldReplaceAreAskedAboutOnceBeforeAnyIsWritten)
{
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    kdtest::UseAsCurrent<kv::AlertHost> current(alerts);
    LogCollector log;
    struct Case {
        const char* what;
        int format, channels;
        std::int64_t first, last;
        int segments;
        bool pack, hyperstack;
        const char* chosen;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"a file a frame", BioImageExportDialogView::formatTiff, 1, 0, 5, 0, false, false, "tl.tif",
         {"tl.1.tif", "tl.2.tif", "tl.3.tif", "tl.4.tif", "tl.5.tif", "tl.6.tif"}},
        {"a file a frame of three channels", BioImageExportDialogView::formatTiff, 3, 1, 2, 0, false, false, "tl.tif",
         {"tl.2.tif", "tl.2_F2.tif", "tl.2_F3.tif", "tl.3.tif", "tl.3_F2.tif", "tl.3_F3.tif"}},
        {"one file of three channels", BioImageExportDialogView::formatTiff, 3, 0, 5, 0, true, false, "c.tiff",
         {"c.tiff", "c_F2.tif", "c_F3.tif"}},
        {"one frame of three channels", BioImageExportDialogView::formatTiff, 3, 4, 4, 0, false, false, "c.tif",
         {"c.tif", "c_F2.tif", "c_F3.tif"}},
        {"a hyperstack", BioImageExportDialogView::formatTiff, 3, 0, 5, 0, false, true, "h.tif", {"h.tif"}},
        {"a segment a file", BioImageExportDialogView::formatTiff, 1, 0, 5, 1, false, false, "s.tif", {"s.1.1.tif"}},
        {"text, a file a frame", BioImageExportDialogView::formatText, 1, 2, 3, 0, false, false, "t.txt",
         {"t.3.txt", "t.4.txt"}},
        {"binary, a file a frame", BioImageExportDialogView::formatBinary, 1, 0, 1, 0, false, false, "b.raw",
         {"b.1.raw", "b.2.raw"}},
    };
    const std::string old = "an older file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kdtest::TempFolder temp;
        std::vector<std::string> besides;
        for (const std::string& f : c.files) {
            kdtest::writeFileBytes(temp.path(f), std::vector<unsigned char>(old.begin(), old.end()));
            if (f != c.chosen)
                besides.push_back(temp.path(f));
        }
        BioImage im(2);
        fillImage(im, 2, 3, 3, c.channels, 6, 1, [](int f, int, int, int k) { return 10 * f + k; });
        im.setCurrentFrame(1, false);
        ExportChoices choice = choices(temp.path(c.chosen), c.first, c.last, c.pack, c.hyperstack);
        choice.segmentCount = c.segments;

        alerts.clear();
        alerts.pushResponse(kv::kAlertFirstButtonReturn);  // Cancel
        log.text.clear();
        const int cancelled = exportImage(im, c.format, choice);
        if (besides.empty()) {
            EXPECT_EQ(cancelled, 0);  // only the chosen file, which the panel asked about
            EXPECT_TRUE(alerts.records().empty());
            alerts.clear();
            continue;
        }
        EXPECT_EQ(cancelled, 257);
        ASSERT_EQ(alerts.records().size(), 1u);
        const std::string asked = alerts.records()[0].request.message;
        for (const std::string& p : besides)
            EXPECT_NE(asked.find(p), std::string::npos) << p << " in " << asked;
        EXPECT_EQ(asked.find(temp.path(c.chosen) + " "), std::string::npos) << asked;
        for (const std::string& f : c.files)
            EXPECT_EQ(kdtest::readFileBytes(temp.path(f)), std::vector<unsigned char>(old.begin(), old.end())) << f;
        EXPECT_EQ(log.text, "");

        alerts.clear();
        alerts.pushResponse(kv::kAlertFirstButtonReturn + 1);  // Replace
        EXPECT_EQ(exportImage(im, c.format, choice), 0) << lastErrorMessage();
        EXPECT_EQ(alerts.records().size(), 1u);
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dataFilesIn(temp.dir()), expected);
        for (const std::string& f : c.files) {
            EXPECT_NE(kdtest::readFileBytes(temp.path(f)), std::vector<unsigned char>(old.begin(), old.end())) << f;
            EXPECT_NE(log.text.find("'" + f + "'"), std::string::npos) << f << " in " << log.text;
        }
        EXPECT_EQ(log.text.find("could not"), std::string::npos) << log.text;
        EXPECT_EQ(im.currentFrame, 1);
    }
    alerts.clear();
}
