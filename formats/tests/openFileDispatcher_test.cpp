// The open-file road: the dispatch table, parameter files, text files, the
// fallback open with and without Java, and the choice among the TIFF readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include <QImage>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include "formats/BioImageTiff.h"
#include "formats/DialogReadTiffFormatNS.h"
#include "platform/qt/qtDialogHost.h"
#include "formats/BioImageTiffMultiFrame.h"
#include "formats/fallbackOpen.h"
#include "formats/openFileDispatcher.h"
#include "formats/openTiffFile.h"
#include "formats/tests/tiffTestSupport.h"
#include "foundation/Pref.h"
#include "foundation/PreferenceFile.h"
#include "foundation/wincNS.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/alert.h"
#include "foundation/log.h"
#include "image/document/BioImageNS.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/alertHost.h"
#include "platform/appleDouble.h"
#include "platform/byteOrder.h"
#include "platform/host.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/tempFolder.h"
#include "platform/url.h"
#include "platform/testing/macFileReferences.h"

namespace {

namespace fs = std::filesystem;

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A grey 8-bit TIFF of 4 x 3 pixels per page; stamps, when given, as DateTime of each page.
void writeTiff(const std::string& path, int pages, const std::vector<std::string>& stamps = {},
               const std::string& description = {})
{
    TiffBuilder b;
    std::uint32_t next = 4;
    for (int p = 0; p < pages; ++p) {
        std::vector<unsigned char> pixels(12);
        for (int i = 0; i < 12; ++i)
            pixels[std::size_t(i)] = std::uint8_t(p * 10 + i);
        const std::uint32_t at = b.addData(pixels);
        std::vector<TiffBuilder::Tag> tags = {
            TiffBuilder::longTag(256, 4), TiffBuilder::longTag(257, 3),  TiffBuilder::shortTag(258, 8),
            TiffBuilder::shortTag(259, 1), TiffBuilder::shortTag(262, 1), TiffBuilder::longTag(273, at),
            TiffBuilder::shortTag(277, 1), TiffBuilder::longTag(278, 3),  TiffBuilder::longTag(279, 12)};
        if (p < int(stamps.size()))
            tags.push_back(TiffBuilder::asciiTag(306, stamps[std::size_t(p)]));
        if (p == 0 && !description.empty())
            tags.push_back(TiffBuilder::asciiTag(270, description));
        next = b.addDirectory(tags, next);
    }
    ASSERT_TRUE(kdtest::writeFileBytes(path, b.bytes));
}

// Own image data file records of 8 x 6 pixels, one per data id.
void writeOwnRecords(const std::string& path, const std::vector<std::string>& ids)
{
    fs::remove(path);
    ElOpFile(path).create();
    for (const std::string& id : ids) {
        BioImage im(1);
        ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 6, 1, 2, 1), 0);
        im.dataIdString(id.c_str(), false);
        im.setFilePath(path);
        ASSERT_EQ(im.saveToDataFile(2), 0);
    }
}

// A parameter file of blocks {length, tag, payload}, little-endian.
void writeParamFile(const std::string& path, const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& blocks)
{
    std::vector<std::uint8_t> out;
    for (const auto& [tag, payload] : blocks) {
        kv::appendLE32(out, std::uint32_t(payload.size()));
        kv::appendLE32(out, tag);
        out.insert(out.end(), payload.begin(), payload.end());
    }
    ASSERT_TRUE(kdtest::writeFileBytes(path, out));
}

std::vector<std::uint8_t> bytesOf(const std::string& s)
{
    return {s.begin(), s.end()};
}

std::vector<std::uint8_t> le64(std::int64_t v)
{
    std::vector<std::uint8_t> b;
    kv::appendLE64(b, std::uint64_t(v));
    return b;
}

// An own data file of the records "FIRST" and "SECOND"; the second one's
// position (the first one's length), 0 when it cannot be read back.
std::int64_t writeTwoRecords(const std::string& data)
{
    writeOwnRecords(data, {"FIRST", "SECOND"});
    BioImage first(1);
    ElOpInfo at;
    at.file = ElOpFile(data);
    at.value = 0;
    if (first.openDataFile(at, false, false) != 0)
        return 0;
    return std::int64_t(first.packedSize());
}

// The log's text while it lives.
struct LogText : kv::log::Sink {
    std::string text;
    kv::log::Sink* before = kv::log::setSink(this);
    ~LogText() override { kv::log::setSink(before); }
    void write(std::string_view t) override { text += t; }
};

bool windowTitled(const std::string& title)
{
    for (kv::host::Window* w : kv::host::appWindows())
        if (w->title() == title)
            return true;
    return false;
}

// An executable script in folder.
void writeScript(const std::string& path, const std::string& body)
{
    writeText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

class OpenFile : public kdtest::TempFolderTest {
protected:
    void SetUp() override
    {
        kv::qt::testing::host();
        savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        forgetJavaAvailability();
        setTiffFormatDialogFactory(nullptr);
        storePendingText("");
    }
    void TearDown() override
    {
        ::setenv("PATH", savedPath_.c_str(), 1);
        ::unsetenv("KELVDESK_RESOURCES");
        forgetJavaAvailability();
        tiffFamilyReaders() = defaultTiffFamilyReaders();
        setTiffFormatDialogFactory(nullptr);
    }
    // A search path holding only the folder of the fake programs (and the shell's tools).
    std::string fakePrograms(bool withJava)
    {
        const std::string bin = path("bin");
        fs::create_directories(bin);
        if (withJava)
            writeScript(bin + "/java", "exit 0\n");
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        if (!withJava && fs::exists("/usr/bin/java"))
            ::setenv("PATH", bin.c_str(), 1);
        return bin;
    }
    std::string savedPath_;
    OwnPrefs prefs_;
};

} // namespace

TEST(DispatchTable, RowsAndTheirOrder)
{
    struct Case {
        std::uint32_t type, creator;
        const char* name;
        bool slot;
        DispatchRow row;
    };
    const std::uint32_t none = 0;
    const Case cases[] = {
        {none, none, "image.tif", false, DispatchRow::tiff},
        {none, none, "image.TIF", false, DispatchRow::tiff},
        {none, none, "scan.gel", false, DispatchRow::tiff},
        {none, none, "scan.GEL", false, DispatchRow::tiff},
        {none, none, "a.lsm", false, DispatchRow::tiff},
        {kv::fourCharCode("TIFF"), none, "noext", false, DispatchRow::tiff},
        {none, none, "cell.dtf", false, DispatchRow::ownImage},
        {kv::fourCharCode("kvBI"), none, "cell", false, DispatchRow::ownImage},
        // the type code comes before the extension
        {kv::fourCharCode("kvBI"), none, "cell.tif", false, DispatchRow::ownImage},
        {none, none, "notes.txt", false, DispatchRow::text},
        {kv::fourCharCode("TEXT"), none, "readme", false, DispatchRow::text},
        {none, none, "brain.nii.GZ", false, DispatchRow::nifti},
        {none, kv::fourCharCode("Puls"), "run.dat", false, DispatchRow::adDataFile},
        {none, none, "run.dat", false, DispatchRow::unknown},
        {none, none, "x.kvpref", false, DispatchRow::preferenceFile},
        {none, none, "head.mha", false, DispatchRow::metaImage},
        {none, none, "a.czi", false, DispatchRow::czi},
        {none, none, "movie.MOV", false, DispatchRow::movie},
        {none, none, "data.xyz", false, DispatchRow::unknown},
        {none, none, "picture.png", false, DispatchRow::unknown},
        // with a result slot the interactive rows are passed over
        {none, none, "x.dta", true, DispatchRow::unknown},
        {none, none, "x.cimg", true, DispatchRow::unknown},
        {none, none, "x.layout", true, DispatchRow::unknown},
        {none, none, "x.kvpref", true, DispatchRow::unknown},
        {none, none, "x.layout", false, DispatchRow::layout},
        {none, none, "x.pic", true, DispatchRow::pic},
        // EEG recordings: BDF files take the EDF road, in any case
        {none, none, "rec.edf", false, DispatchRow::eeg},
        {none, none, "rec.BDF", false, DispatchRow::eeg},
        {none, none, "rec.Bdf", false, DispatchRow::eeg},
        {none, none, "rec.EEG", false, DispatchRow::eeg},
        {none, none, "rec.m00", false, DispatchRow::eeg},
        // Igor's files go to the A/D records; neuron models are told where they go
        {none, none, "win-version5.ibw", false, DispatchRow::igorWave},
        {none, none, "demo.PXP", false, DispatchRow::igorWave},
        {none, none, "cell.swc", false, DispatchRow::neuronModel},
        {none, none, "hh.hoc", false, DispatchRow::neuronModel},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(dispatchRowFor(c.type, c.creator, c.name, c.slot)), int(c.row)) << c.name;
}

// A preference file opened while the program runs whose sidecar is cut gives
// what its data fork keeps, with the damage said (not "File I/O error"); one
// of bytes that are no preference file says it holds nothing to read, and no
// other reader takes it.
TEST_F(OpenFile, APreferenceFileWithACutSidecarOrNoSettingsIsSaidSo)
{
    OwnPrefs prefs;
    Pref("lastFolder").setValue("/data/run 7");
    const std::string good = path("good.kvpref");
    ASSERT_EQ(savePreferenceFile(good), 0);
    const std::vector<std::uint8_t> side = kdtest::readFileBytes(kv::forks::sidecarPath(good));
    const std::string cut = path("cut.kvpref");
    fs::copy_file(good, cut);
    kdtest::writeFileBytes(kv::forks::sidecarPath(cut), std::vector<std::uint8_t>(side.begin(), side.begin() + side.size() * 3 / 4));
    kdtest::writeFileBytes(path("garbage.kvpref"), std::vector<std::uint8_t>(5000, 0xA7));
    kv::HeadlessAlertHost::shared().setEcho(false);
    kv::HeadlessAlertHost::shared().clear();
    kv::AlertHost* previous = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    PacketLocation c(cut);
    EXPECT_EQ(openFileDispatcher(c), 0) << lastErrorMessage();
    ASSERT_EQ(kv::HeadlessAlertHost::shared().records().size(), 1u);
    EXPECT_EQ(kv::HeadlessAlertHost::shared().records()[0].request.message,
              "The preference file 'cut.kvpref' is damaged: its settings were read from the copy the file keeps of them.");
    kv::HeadlessAlertHost::shared().clear();
    PacketLocation g(path("garbage.kvpref"));
    EXPECT_EQ(openFileDispatcher(g), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "The preference file 'garbage.kvpref' holds no settings that can be read.");
    kv::AlertHost::setCurrent(previous);
    kv::HeadlessAlertHost::shared().setEcho(true);
    kv::HeadlessAlertHost::shared().clear();
}

TEST_F(OpenFile, AParameterFileOpensTheElementItNamesAndRefusesAnythingElse)
{
    const std::string data = path("run.dtf");
    const std::int64_t second = writeTwoRecords(data);
    ASSERT_GT(second, 0);

    const std::string url = kv::fileUrl(data).text;
    const std::string prm = path("x.kvprm");
    writeParamFile(prm, {{16, bytesOf(url)}, {15, le64(second)}});
    PacketLocation l(prm);
    std::unique_ptr<BioImage> image;
    ASSERT_EQ(openFileDispatcher(l, &image, true, nullptr, true), 0) << lastErrorMessage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->dataId(), "SECOND");
    EXPECT_EQ(l.path(), data);
    EXPECT_EQ(l.position, second);

    struct Bad {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blocks;
    };
    fs::create_directory(path("folder.dtf"));
    fs::create_symlink(path("loop_b.dtf"), path("loop_a.dtf"));
    fs::create_symlink(path("loop_a.dtf"), path("loop_b.dtf"));
    const Bad bad[] = {
        {"no data file", {{15, le64(0)}}},
        {"a missing file", {{16, bytesOf(kv::fileUrl(path("gone.dtf")).text)}}},
        {"a folder", {{16, bytesOf(kv::fileUrl(path("folder.dtf")).text)}}},
        {"a cycle of links", {{16, bytesOf(kv::fileUrl(path("loop_a.dtf")).text)}}},
        {"a Mac bookmark", {{16, bytesOf(std::string("book\0\0\0\0mark", 12))}}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        writeParamFile(prm, b.blocks);
        PacketLocation p(prm);
        std::unique_ptr<BioImage> none;
        EXPECT_EQ(openFileDispatcher(p, &none, true, nullptr, true), 256);
        EXPECT_FALSE(none);
    }
    // a block whose length runs past the end of the file
    std::vector<std::uint8_t> lying;
    kv::appendLE32(lying, 0x7FFFFFF0u);
    kv::appendLE32(lying, 16);
    lying.resize(40, 'x');
    ASSERT_TRUE(kdtest::writeFileBytes(prm, lying));
    PacketLocation p(prm);
    EXPECT_EQ(openFileDispatcher(p, nullptr, true, nullptr, true), 256);
}

// A parameter file written on a Mac names its data file by a bookmark (block
// 16) or an alias record (block 5): the file is found at the path they hold,
// else by its name beside the parameter file or below its folder (and the log
// says which file was taken); an alias leading nowhere is the outcome (-43).
TEST_F(OpenFile, AMacParameterFileOpensItsDataFileByItsBookmarkOrAlias)
{
    const std::string data = path("run.dtf");
    const std::int64_t second = writeTwoRecords(data);
    ASSERT_GT(second, 0);
    std::vector<std::string> components;
    for (const auto& c : fs::path(data))
        if (c != "/")
            components.push_back(c.string());
    const std::vector<std::uint8_t> here = kdtest::macBookmark(components);
    const std::vector<std::uint8_t> onTheMac = kdtest::macBookmark({"Users", "me", "Desktop", "run.dtf"});
    const std::vector<std::uint8_t> goneOnTheMac = kdtest::macBookmark({"Users", "me", "Desktop", "gone.dtf"});
    using Blocks = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;
    struct Case {
        const char* what;
        Blocks blocks;
        kvStatus status;
        bool byName;
    } cases[] = {
        {"a bookmark of its path", {{16, here}, {15, le64(second)}}, 0, false},
        {"a bookmark of a Mac's path, the file beside", {{16, onTheMac}, {15, le64(second)}}, 0, true},
        {"an alias of its path", {{5, kdtest::macAlias(data, 2)}, {15, le64(second)}}, 0, false},
        {"an alias of a Mac's path, the file beside", {{5, kdtest::macAlias("/Users/me/run.dtf", 3)}, {15, le64(second)}}, 0, true},
        {"a bookmark leading nowhere, then an alias", {{16, goneOnTheMac}, {5, kdtest::macAlias(data)}, {15, le64(second)}}, 0, false},
        {"a bookmark leading nowhere", {{16, goneOnTheMac}}, kStatusError, false},
        {"an alias leading nowhere", {{5, kdtest::macAlias("/Users/me/gone.dtf")}}, kMacFileNotFoundErr, false},
    };
    const std::string prm = path("x.kvprm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeParamFile(prm, c.blocks);
        LogText log;
        const ParamFileTarget t = readParamFileTarget(prm);
        EXPECT_EQ(t.status, c.status);
        if (c.status != 0)
            continue;
        EXPECT_EQ(t.path, data);
        EXPECT_EQ(t.position, second);
        EXPECT_EQ(log.text.find(data) != std::string::npos, c.byName) << log.text;
    }
    // Opened: the element it names, from the data file beside it.
    writeParamFile(prm, {{16, onTheMac}, {15, le64(second)}});
    PacketLocation l(prm);
    std::unique_ptr<BioImage> image;
    ASSERT_EQ(openFileDispatcher(l, &image, true, nullptr, true), 0) << lastErrorMessage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->dataId(), "SECOND");
    EXPECT_EQ(l.path(), data);
}

TEST_F(OpenFile, TextFilesOpenInTextWindowsAndLineCompressedImagesAsImages)
{
    const std::string notes = path("notes.txt");
    writeText(notes, "first line\nsecond line\n");
    PacketLocation n(notes);
    ASSERT_EQ(openFileDispatcher(n), 0);
    EXPECT_TRUE(windowTitled("notes.txt"));
    // with no window asked for (a headless caller), plain text opens nothing
    const std::string quiet = path("quiet.txt");
    writeText(quiet, "first line\n");
    PacketLocation qn(quiet);
    std::unique_ptr<BioImage> none;
    EXPECT_EQ(openFileDispatcher(qn, &none, true, nullptr, true), 270);
    EXPECT_FALSE(none);
    EXPECT_FALSE(windowTitled("quiet.txt"));

    // nothing to show: success, and nothing opens
    const std::string empty = path("empty.txt");
    writeText(empty, "line compress image format\n0.5 0 0.01 4\n");
    PacketLocation e(empty);
    std::unique_ptr<BioImage> image;
    EXPECT_EQ(openFileDispatcher(e, &image, true, nullptr, true), 0);
    EXPECT_FALSE(image);

    const std::string lc = path("scan.txt");
    writeText(lc, "line compress image format\n0.25 3 0.002 2\n1 2 3\n4 5 6.5\n");
    PacketLocation s(lc);
    ASSERT_EQ(openFileDispatcher(s, &image, true, nullptr, true), 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->sensorRect.s.x, 3);
    EXPECT_EQ(image->sensorRect.s.y, 2);
    const float* p = static_cast<const float*>(image->frameData(0, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p[5], 6.5f);
    EXPECT_FLOAT_EQ(image->scaleBar.pixelSizeUm, 0.25f);

    // a row interval no tick count holds leaves the frame interval as it was
    for (const char* interval : {"1e300", "-1e300", "1e40"}) {
        SCOPED_TRACE(interval);
        writeText(lc, std::string("line compress image format\n0.25 2 ") + interval + " 1\n1 2\n");
        PacketLocation w(lc);
        ASSERT_EQ(openFileDispatcher(w, &image, true, nullptr, true), 0);
        ASSERT_TRUE(image);
        EXPECT_GE(image->frameIntervalTicks, 0);
        EXPECT_EQ(image->frameIntervalTicks, SeqImageOffline().frameIntervalTicks);
    }

    // a count that the file cannot hold is refused before anything is allocated
    writeText(lc, "line compress image format\n1 2000000000 1 2000000000\n1 2\n");
    LineCompressedText t = readLineCompressedText(lc);
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.width * t.height, 0);
}

TEST_F(OpenFile, UnknownExtensionsEndWithTheFallbacksOutcome)
{
    const std::string a = path("scan.xyz"), b = path("other.abc");
    writeText(a, "not an image");
    writeText(b, "not an image either");

    // Without Java: the Java message names the extension; Java is looked for once.
    fakePrograms(false);
    PacketLocation la(a), lb(b);
    EXPECT_EQ(openFileDispatcher(la), 266);
    EXPECT_EQ(lastErrorMessage(), javaMissingMessage("xyz"));
    EXPECT_NE(lastErrorMessage().find("File extension \"xyz\" cannot be read. On this Mac, Java is not installed."),
              std::string::npos);
    EXPECT_EQ(openFileDispatcher(lb), 266);
    EXPECT_EQ(lastErrorMessage(), javaMissingMessage("abc"));
    EXPECT_EQ(javaChecks(), 1);

    // With Java, a converter that cannot read the file: exactly its log text.
    forgetJavaAvailability();
    const std::string bin = fakePrograms(true);
    writeScript(bin + "/bfconvert", "echo \"Unknown file format: $1\"\nexit 1\n");
    PacketLocation lc(a);
    EXPECT_EQ(openFileDispatcher(lc), 266);
    EXPECT_EQ(lastErrorMessage(), "Unknown file format: " + a + "\n");

    // A converter that writes an OME-TIFF: the image takes the name of the file asked for.
    const std::string made = path("made.tif");
    writeTiff(made, 1);
    writeScript(bin + "/bfconvert", "cp '" + made + "' \"$2\"\n");
    BioImageNS::install();
    PacketLocation ld(a);
    EXPECT_EQ(openFileDispatcher(ld), 0) << lastErrorMessage();
    EXPECT_TRUE(windowTitled("scan.xyz"));
    // the log never outlives the call
    for (const auto& e : fs::directory_iterator(kv::userTemporaryFolder()))
        EXPECT_NE(e.path().extension(), ".txt") << e.path();
    BioImage::makeImageWindowController = nullptr;
}

TEST_F(OpenFile, PicturesTheSystemReadsOpenWithoutAMessage)
{
    const std::string png = path("photo.png");
    QImage picture(5, 4, QImage::Format_RGB888);
    picture.fill(QColor(10, 20, 30));
    ASSERT_TRUE(picture.save(QString::fromStdString(png)));
    fakePrograms(false);
    BioImageNS::install();
    PacketLocation l(png);
    EXPECT_EQ(openFileDispatcher(l), 0);
    EXPECT_TRUE(windowTitled("photo.png"));
    EXPECT_EQ(javaChecks(), 0);
    BioImage::makeImageWindowController = nullptr;
}

// A TIFF the program's reader refuses (1-bit samples) opens through the system
// image reader, and the log says so with the reader's reason and what the
// system reader made of it; a picture no reader of the program takes does not.
TEST_F(OpenFile, ATiffOpenedByTheSystemReaderInsteadIsToldInTheLog)
{
    struct Sink : kv::log::Sink {
        std::string text;
        void write(std::string_view t) override { text += t; }
    } sink;
    kv::log::Sink* old = kv::log::setSink(&sink);
    fakePrograms(false);
    BioImageNS::install();
    QImage bits(9, 4, QImage::Format_Mono);
    bits.fill(1);
    const std::string tiff = path("bilevel.tif"), png = path("bilevel.png");
    ASSERT_TRUE(bits.save(QString::fromStdString(tiff), "TIFF"));
    ASSERT_TRUE(bits.save(QString::fromStdString(png), "PNG"));
    PacketLocation l(tiff);
    EXPECT_EQ(openFileDispatcher(l), 0);
    EXPECT_TRUE(windowTitled("bilevel.tif"));
    EXPECT_EQ(sink.text.rfind("\"bilevel.tif\": Unsupported TIFF format: 1 byts pixel data. The system image reader "
                              "opened it instead, as 9 x 4 pixels, 1 channel of 8-bit samples",
                              0),
              0u)
        << sink.text;
    sink.text.clear();
    PacketLocation p(png);
    EXPECT_EQ(openFileDispatcher(p), 0);
    EXPECT_EQ(sink.text, "");
    kv::log::setSink(old);
    BioImage::makeImageWindowController = nullptr;
}

// ---- the TIFF family ----

namespace {

// Answers the dialog's items in order and records what it was shown.
class ScriptedDialog : public TiffFormatDialog {
public:
    struct Log {
        std::vector<long> answers;
        std::vector<std::string> secondNames;
        std::string fileName;  // the file the dialog was told it asks about
        std::map<long, bool> hidden;
        int runs = 0;
        std::optional<std::string> secondFile;
        bool checked30 = true;
    };
    explicit ScriptedDialog(Log& log) : log_(log) {}
    void setHidden(long tag, bool h) override { log_.hidden[tag] = h; }
    void setEnabled(long, bool) override {}
    void setSecondFileName(const std::string& n) override { log_.secondNames.push_back(n); }
    void setFileName(const std::string& n) override { log_.fileName = n; }
    long run() override { return log_.runs < int(log_.answers.size()) ? log_.answers[std::size_t(log_.runs++)] : 2; }
    bool isChecked(long) override { return log_.checked30; }
    void endEditing() override {}
    std::optional<std::string> chooseSecondFile(const std::string&) override { return log_.secondFile; }

private:
    Log& log_;
};

} // namespace

TEST_F(OpenFile, NumberedFilesAreTheOnesWithANeighbour)
{
    writeTiff(path("cell001.tif"), 1);
    writeTiff(path("cell002.tif"), 1);
    writeTiff(path("b001.tif"), 1);
    writeTiff(path("b000.tif"), 1);
    writeTiff(path("cell.tif"), 1);
    writeTiff(path("alone007.tif"), 1);
    EXPECT_TRUE(isNumberedTiffFile(path("cell001.tif")));
    EXPECT_TRUE(isNumberedTiffFile(path("b001.tif")));
    EXPECT_FALSE(isNumberedTiffFile(path("cell.tif")));
    EXPECT_FALSE(isNumberedTiffFile(path("alone007.tif")));
}

namespace {

// A one-page grey 8-bit member of a numbered series, 4 x 3 pixels of value v;
// damage: "cut" (its strip runs past the end of the file) or "jpeg" (a
// compression the reader does not decode).
void writeMember(const std::string& path, int v, const std::string& damage = {})
{
    TiffBuilder b;
    const std::uint32_t at = b.addData(std::vector<unsigned char>(12, std::uint8_t(v)));
    b.addDirectory({TiffBuilder::longTag(256, 4), TiffBuilder::longTag(257, 3), TiffBuilder::shortTag(258, 8),
                    TiffBuilder::shortTag(259, damage == "jpeg" ? 7 : 1), TiffBuilder::shortTag(262, 1),
                    TiffBuilder::longTag(273, damage == "cut" ? 4000 : at), TiffBuilder::shortTag(277, 1),
                    TiffBuilder::longTag(278, 3), TiffBuilder::longTag(279, 12)},
                   4);
    std::vector<std::uint8_t> bytes = b.bytes;
    if (damage == "header")
        bytes.resize(8);  // cut before its directory
    ASSERT_TRUE(kdtest::writeFileBytes(path, bytes));
}

} // namespace

TEST_F(OpenFile, NumberedSeriesOpenAsOneStackAndStopAtAMemberThatCannotBeRead)
{
    struct Collect : kv::log::Sink {
        std::string text;
        void write(std::string_view t) override { text += t; }
    } sink;
    auto open = [&](const std::string& file, ImageSlot& image) {
        sink.text.clear();
        kv::log::Sink* old = kv::log::setSink(&sink);
        PacketLocation l(file);
        const kvStatus st = openTiffFile(l, nullptr, image, true);
        kv::log::setSink(old);
        return st;
    };
    // Without a dialog the series opens as the stack the preferences ask for,
    // from any of its files; with a condition file its values are taken.
    for (const bool condition : {false, true}) {
        SCOPED_TRACE(condition ? "condition file" : "no condition file");
        const std::string folder = path(condition ? "cond" : "plain");
        fs::create_directories(folder);
        writeMember(folder + "/s001.tif", 5);
        writeMember(folder + "/s002.tif", 7);
        if (condition)
            writeText(folder + "/scan-condition.txt", "Pixel Size 250 nm Step Size 2 um");
        for (const char* from : {"/s001.tif", "/s002.tif"}) {
            ImageSlot image;
            ASSERT_EQ(open(folder + from, image), 0) << lastErrorMessage();
            ASSERT_TRUE(dynamic_cast<BioImageTiffMultifile*>(image.get()));
            ASSERT_EQ(image->planeCount, 2);
            EXPECT_EQ(static_cast<const std::uint8_t*>(image->frameData(0, 0, 0, 1))[11], 7);
            if (condition) {
                EXPECT_FLOAT_EQ(image->zStepUm, 2.0f);
            }
        }
    }
    // A member that cannot be read ends the open with the reader's message,
    // never with blank planes or with the first file alone.
    struct Bad {
        const char* damage;
        kvStatus status;
        const char* message;  // null: the status's own sentence
        bool logged;          // "ends early" in the log
    };
    for (const Bad& c : {Bad{"cut", kStatusMessageStored,
                             "The file \"s002.tif\" of the numbered series is cut: it ends inside its page 1.", true},
                         Bad{"header", kStatusMessageStored,
                             "The file \"s002.tif\" of the numbered series is cut: its pages cannot be found.", false},
                         Bad{"jpeg", kStatusMessageStored, "Unsupported TIFF format: unknown compression (7)", false}}) {
        SCOPED_TRACE(c.damage);
        const std::string folder = path(std::string("bad-") + c.damage);
        fs::create_directories(folder);
        writeMember(folder + "/s001.tif", 5);
        writeMember(folder + "/s002.tif", 7, c.damage);
        writeMember(folder + "/s003.tif", 9);
        storePendingText("");
        ImageSlot image;
        EXPECT_EQ(open(folder + "/s001.tif", image), c.status);
        EXPECT_FALSE(image);
        if (c.message) {
            EXPECT_EQ(lastErrorMessage(), c.message);
        }
        EXPECT_EQ(sink.text, c.logged ? "The file " + folder + "/s002.tif ends early: 0 pages read.\n" : std::string());
    }
    // a time lapse whose second file has fewer planes than the first
    const std::string lapse = path("lapse");
    fs::create_directories(lapse);
    writeTiff(lapse + "/t001.tif", 2);
    writeTiff(lapse + "/t002.tif", 1);
    sink.text.clear();
    kv::log::Sink* old = kv::log::setSink(&sink);
    BioImageTiffMultifile short2;
    EXPECT_EQ(short2.openNumbered(lapse + "/t001.tif", true, false, nullptr, false, 1, 0, 0), 266);
    EXPECT_EQ(lastErrorMessage(), "The file \"t002.tif\" of the numbered series is cut: 1 of its 2 pages could be read.");
    kv::log::setSink(old);
    EXPECT_EQ(sink.text, "The file " + lapse + "/t002.tif ends early: 1 pages read, 2 expected.\n");
}

TEST_F(OpenFile, ANumberedSeriesConfirmedInTheDialogOpensInAWindow)
{
    BioImageNS::install();
    writeMember(path("s001.tif"), 5);
    writeMember(path("s002.tif"), 7);
    ScriptedDialog::Log log;
    log.answers = {1};
    setTiffFormatDialogFactory([&] { return std::make_unique<ScriptedDialog>(log); });
    PacketLocation l(path("s001.tif"));
    std::unique_ptr<BioImage> image;
    ASSERT_EQ(openFileDispatcher(l, &image, true, nullptr, false), 0) << lastErrorMessage();
    EXPECT_EQ(log.runs, 1);
    EXPECT_EQ(log.fileName, "s001.tif");
    ASSERT_TRUE(dynamic_cast<BioImageTiffMultifile*>(image.get()));
    EXPECT_EQ(image->planeCount, 2);
    EXPECT_TRUE(image->hasController());
    image.reset();
    BioImage::makeImageWindowController = nullptr;
}

// A plain file beside a namesake with the next number down (p3.tif beside
// p2.tif) is asked about in the format dialog, which says that it found a
// series and which files it holds: OK takes both as one stack, the choice to
// open the file alone opens the file asked for. The question has the keyboard
// whatever window had it.
TEST_F(OpenFile, TheFormatDialogNamesTheSeriesAndCanOpenTheFileAlone)
{
    writeMember(path("p2.tif"), 5);
    writeMember(path("p3.tif"), 7);
    kv::qt::installDialogHost();
    wincNS::installAsDefaultController();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    setTiffFormatDialogFactory(makeReadTiffFormatDialog);
    ASSERT_TRUE(makeReadTiffFormatDialog());
    QWidget log;
    auto* typing = new QTextEdit(&log);
    kv::qt::testing::showAndWait(&log);
    log.activateWindow();
    typing->setFocus();
    kv::qt::testing::pumpEvents(20);
    ASSERT_EQ(QApplication::focusWidget(), typing);

    auto tagged = [](QWidget* w, long tag) -> QWidget* {
        for (QWidget* c : w->findChildren<QWidget*>())
            if (c->property("tag").toInt() == tag)
                return c;
        return nullptr;
    };
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "the file alone" : "the series");
        std::string said, choice;
        bool focused = false;
        QTimer answer;
        answer.setInterval(100);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* d = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == "Read TIFF format: p3.tif")
                    d = w;
            if (!d)
                return;
            QWidget* focus = QApplication::focusWidget();
            focused = QApplication::activeWindow() == d && focus && d->isAncestorOf(focus);
            auto* text = qobject_cast<QLabel*>(tagged(d, 41));
            auto* box = qobject_cast<QCheckBox*>(tagged(d, 40));
            auto* ok = qobject_cast<QPushButton*>(tagged(d, 1));
            ASSERT_TRUE(text && box && ok);
            said = text->isVisible() ? text->text().toStdString() : std::string();
            choice = box->isVisible() ? box->text().toStdString() : std::string();
            if (box->isChecked() != alone)
                box->click();  // the dialog asks again with it
            else
                ok->click();
        });
        answer.start();
        ImageSlot image;
        PacketLocation l(path("p3.tif"));
        ASSERT_EQ(openTiffFile(l, nullptr, image, true), 0) << lastErrorMessage();
        answer.stop();
        EXPECT_EQ(said, "A numbered series of 2 files was found: p2.tif, p3.tif.");
        EXPECT_EQ(choice, "Open only p3.tif, not the series");
        EXPECT_TRUE(focused) << "the question has the keyboard";
        ASSERT_TRUE(image);
        if (alone) {
            EXPECT_FALSE(dynamic_cast<BioImageTiffMultifile*>(image.get()));
            EXPECT_EQ(image->planeCount, 1);
            EXPECT_EQ(static_cast<const std::uint8_t*>(image->frameData(0, 0, 0, -1))[0], 7) << "p3.tif's pixels";
        } else {
            ASSERT_TRUE(dynamic_cast<BioImageTiffMultifile*>(image.get()));
            EXPECT_EQ(image->planeCount, 2);
        }
    }
    // How a longer series is told.
    EXPECT_EQ(numberedSeriesSentence({"s001.tif", "s002.tif", "s003.tif", "s004.tif"}),
              "A numbered series of 4 files was found: s001.tif \u2026 s004.tif.");
    log.close();
}

TEST_F(OpenFile, MultiPageFilesAreTimeLapsesByTheirStampsElseZStacks)
{
    std::vector<MultiFrameRequest> seen;
    tiffFamilyReaders().openMultiFrame = [&](const MultiFrameRequest& q, ImageSlot& out) -> kvStatus {
        seen.push_back(q);
        out = std::make_unique<BioImageTiff>();
        return 0;
    };
    writeTiff(path("z.tif"), 2);
    writeTiff(path("t.tif"), 3, {"2024:05:01 10:00:00", "2024:05:01 10:00:01", "2024:05:01 10:00:02"});
    for (const char* name : {"z.tif", "t.tif"}) {
        PacketLocation l(path(name));
        ImageSlot image;
        ASSERT_EQ(openTiffFile(l, nullptr, image, true), 0);
        EXPECT_TRUE(image);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].intervalSec, 0);
    EXPECT_EQ(seen[0].zSpacingUm, 1);
    EXPECT_DOUBLE_EQ(seen[1].intervalSec, 1);
    EXPECT_EQ(seen[1].zSpacingUm, 0);
}

TEST_F(OpenFile, TheFormatDialogDecidesWhenTheMultiFrameReaderRefuses)
{
    writeTiff(path("stack.tif"), 2);
    tiffFamilyReaders().openMultiFrame = [](const MultiFrameRequest&, ImageSlot&) -> kvStatus { return 256; };

    // Cancel: 257, nothing opens, and the dispatcher neither converts nor falls back.
    ScriptedDialog::Log cancel;
    cancel.answers = {2};
    setTiffFormatDialogFactory([&] { return std::make_unique<ScriptedDialog>(cancel); });
    fakePrograms(true);
    PacketLocation l(path("stack.tif"));
    std::unique_ptr<BioImage> image;
    EXPECT_EQ(openFileDispatcher(l, &image, true, nullptr, true), 257);
    EXPECT_FALSE(image);
    EXPECT_EQ(javaChecks(), 0);

    // Time lapse, a second file, then OK with "one segment": the multi-frame open
    // gets the interval and the second file; the dialog showed the second name.
    Pref("tiffMultiframeInSingleSeg").setValue(kv::Value(true));
    Pref("tiffMultiframeTimeIntervalSec").setValue(kv::Value(0.5));
    std::vector<MultiFrameRequest> seen;
    int calls = 0;
    tiffFamilyReaders().openMultiFrame = [&](const MultiFrameRequest& q, ImageSlot& out) -> kvStatus {
        if (calls++ == 0)
            return 256;  // the first, automatic try refuses the file
        seen.push_back(q);
        out = std::make_unique<BioImageTiff>();
        return 0;
    };
    ScriptedDialog::Log ok;
    ok.answers = {13, 30, 1};
    ok.secondFile = path("more.tif");
    setTiffFormatDialogFactory([&] { return std::make_unique<ScriptedDialog>(ok); });
    ImageSlot slot;
    EXPECT_EQ(openTiffFile(l, nullptr, slot, true), 0);
    EXPECT_TRUE(slot);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_DOUBLE_EQ(seen[0].intervalSec, 0.5);
    EXPECT_EQ(seen[0].secondFile.value_or(""), path("more.tif"));
    ASSERT_EQ(ok.secondNames.size(), 3u);
    EXPECT_EQ(ok.secondNames[2], "more.tif");
    EXPECT_TRUE(Pref("tiffMultiframeTimeLapse").boolForKey(false));
    Pref("tiffMultiframeInSingleSeg").setValue(kv::Value(false));

    // Without a dialog (no user interface) the file opens as a single image.
    setTiffFormatDialogFactory(nullptr);
    tiffFamilyReaders().openMultiFrame = [](const MultiFrameRequest&, ImageSlot&) -> kvStatus { return 256; };
    ImageSlot single;
    EXPECT_EQ(openTiffFile(l, nullptr, single, true), 0);
    EXPECT_TRUE(dynamic_cast<BioImageTiff*>(single.get()));
}

TEST_F(OpenFile, PagesNoReaderDecodesAreNotAskedAbout)
{
    // Two pages of 4 x 3 samples of the given depth, sample format and compression.
    auto write = [](const std::string& file, std::uint32_t bits, std::uint32_t format, std::uint32_t compression) {
        TiffBuilder b;
        std::uint32_t next = 4;
        const std::uint32_t bytes = 12 * bits / 8;
        for (int p = 0; p < 2; ++p) {
            const std::uint32_t at = b.addData(std::vector<unsigned char>(bytes, 0));
            next = b.addDirectory({TiffBuilder::longTag(256, 4), TiffBuilder::longTag(257, 3),
                                   TiffBuilder::shortTag(258, bits), TiffBuilder::shortTag(259, compression),
                                   TiffBuilder::shortTag(262, 1), TiffBuilder::longTag(273, at),
                                   TiffBuilder::shortTag(277, 1), TiffBuilder::longTag(278, 3),
                                   TiffBuilder::longTag(279, bytes), TiffBuilder::shortTag(339, format)},
                                  next);
        }
        ASSERT_TRUE(kdtest::writeFileBytes(file, b.bytes));
    };
    // numpy's default float64 volumes, as tifffile writes them, and a JPEG stack
    write(path("f64.tif"), 64, 3, 1);
    write(path("jpeg.tif"), 8, 1, 7);
    write(path("fine.tif"), 8, 1, 1);
    ScriptedDialog::Log log;
    log.answers = {1, 1, 1};
    setTiffFormatDialogFactory([&] { return std::make_unique<ScriptedDialog>(log); });
    struct Case {
        const char* name;
        const char* message;
    };
    for (const Case& c : {Case{"f64.tif", "Unsupported TIFF format: 64 byts pixel data"},
                          Case{"jpeg.tif", "Unsupported TIFF format: unknown compression (7)"}}) {
        SCOPED_TRACE(c.name);
        PacketLocation l(path(c.name));
        ImageSlot image;
        EXPECT_EQ(openTiffFile(l, nullptr, image, true), kStatusMessageStored);
        EXPECT_FALSE(image);
        EXPECT_EQ(lastErrorMessage(), c.message);
        EXPECT_EQ(log.runs, 0);
    }
    // A file whose pages can be read is still asked about when the multi-frame reader refuses it.
    tiffFamilyReaders().openMultiFrame = [](const MultiFrameRequest&, ImageSlot&) -> kvStatus { return 256; };
    PacketLocation l(path("fine.tif"));
    ImageSlot image;
    EXPECT_EQ(openTiffFile(l, nullptr, image, true), 0);
    EXPECT_TRUE(image);
    EXPECT_EQ(log.runs, 1);
}

TEST(TiffDialogControls, HiddenControlsFollowTheFilesState)
{
    struct Case {
        bool numbered;
        int asStack;
        bool failed, hasTime;
        bool h10, h20, h21, h16, hideBox1;
    };
    const Case cases[] = {
        {false, 0, true, true, false, false, true, false, false},
        {false, 0, true, false, false, false, false, false, false},
        {true, 0, true, true, true, true, true, false, true},
        {true, 0, false, true, false, false, true, false, true},
        {true, 1, true, false, false, false, false, false, false},
        {true, 1, false, false, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        const TiffDialogControls d = tiffDialogControls(c.numbered, c.asStack, c.failed, c.hasTime);
        SCOPED_TRACE(testing::Message() << c.numbered << c.asStack << c.failed << c.hasTime);
        EXPECT_EQ(d.hide10, c.h10);
        EXPECT_EQ(d.hide12, c.h10);
        EXPECT_EQ(d.hide20, c.h20);
        EXPECT_EQ(d.hide21, c.h21);
        EXPECT_EQ(d.hide16, c.h16);
        EXPECT_EQ(d.hide13, c.h16);
        EXPECT_EQ(d.hideBox1, c.hideBox1);
    }
}

TEST(ImageJDescription, ValuesAndWhereEachPageGoes)
{
    const ImageJDescription d = parseImageJDescription(
        "ImageJ=1.54f\nimages=24\nchannels=2\nslices=3\nframes=4\nhyperstack=true\nfinterval=0.25\n"
        "spacing=0.001\nunit=cm\nmin=10\nmax=200\n");
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.slices, 3);
    EXPECT_EQ(d.frames, 4);
    EXPECT_DOUBLE_EQ(d.frameIntervalSec.value_or(0), 0.25);
    EXPECT_DOUBLE_EQ(d.zIntervalUm(), 10);
    EXPECT_DOUBLE_EQ(d.max.value_or(0), 200);
    struct Page {
        int page, c, z, t;
    };
    for (const Page& p : {Page{0, 0, 0, 0}, Page{1, 1, 0, 0}, Page{2, 0, 1, 0}, Page{6, 0, 0, 1}, Page{23, 1, 2, 3}}) {
        const HyperstackPlace at = hyperstackPlace(d, p.page);
        EXPECT_EQ(at.channel, p.c) << p.page;
        EXPECT_EQ(at.slice, p.z) << p.page;
        EXPECT_EQ(at.frame, p.t) << p.page;
    }
    EXPECT_EQ(parseImageJDescription("slices=0\nunit=parsec\nspacing=2\n").slices, 1);
    EXPECT_EQ(parseImageJDescription("unit=parsec\nspacing=2\n").zIntervalUm(), 0);
}

TEST_F(OpenFile, FilesTheProgramCannotReadOpenNothing)
{
    fakePrograms(false);
    BioImageNS::install();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> cut = {'I', 'I', 42, 0, 0x40, 0, 0, 0};  // its directory lies past the end
    const Case cases[] = {{"garbage.tif", std::vector<std::uint8_t>(64, 0xAB)},
                          {"cut.tif", cut},
                          {"empty.tif", {}},
                          {"empty.dtf", {}},
                          {"garbage.dts", std::vector<std::uint8_t>(2000, 0x11)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kdtest::writeFileBytes(path(c.name), c.bytes));
        PacketLocation l(path(c.name));
        std::unique_ptr<BioImage> image;
        EXPECT_NE(openFileDispatcher(l, &image), 0);
        EXPECT_FALSE(image);
        EXPECT_FALSE(windowTitled(c.name));
        EXPECT_FALSE(lastErrorMessage().empty());
    }
    // A file that is not there (a name mistyped on the command line) is named and said missing.
    PacketLocation missing(path("gone.tif"));
    EXPECT_EQ(openFileDispatcher(missing), kStatusMessageStored);
    EXPECT_EQ(lastErrorMessage(), "\"gone.tif\" cannot be opened: it does not exist.");
    BioImage::makeImageWindowController = nullptr;
}

TEST_F(OpenFile, AFileAReaderRefusesGetsThatReadersMessageNamingTheFile)
{
    // Damaged, empty, text-only and folder ".tif" files are TIFF files the TIFF
    // reader refuses: its reason is told with the file's name, not that the
    // converter for unknown kinds is missing. Kinds no reader takes still get
    // the converter's text.
    fakePrograms(true);  // Java, but no converter
    std::vector<std::uint8_t> cut = {'I', 'I', 42, 0, 0x40, 0, 0, 0};
    const std::string text = "just some notes\n";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {{"cut.tif", cut},
                          {"empty.tif", {}},
                          {"notes.tif", std::vector<std::uint8_t>(text.begin(), text.end())},
                          {"garbage.tif", std::vector<std::uint8_t>(64, 0xAB)}};
    for (const Case& c : cases) {
        ASSERT_TRUE(kdtest::writeFileBytes(path(c.name), c.bytes));
        PacketLocation l(path(c.name));
        EXPECT_EQ(openFileDispatcher(l), 266) << c.name;
        EXPECT_EQ(lastErrorMessage().rfind(std::string("\"") + c.name + "\"", 0), 0u) << lastErrorMessage();
        EXPECT_EQ(lastErrorMessage().find("bfconvert"), std::string::npos) << lastErrorMessage();
    }
    fs::create_directories(path("folder.tif"));
    PacketLocation folder(path("folder.tif"));
    EXPECT_NE(openFileDispatcher(folder), 0);
    EXPECT_EQ(lastErrorMessage().rfind("\"folder.tif\"", 0), 0u) << lastErrorMessage();

    const std::string unknown = path("scan.xyz");
    writeText(unknown, "not an image");
    PacketLocation u(unknown);
    EXPECT_EQ(openFileDispatcher(u), 266);
    EXPECT_EQ(lastErrorMessage(), "File extension \"xyz\" cannot be read. The Bio-Formats converter \"bfconvert\" is not installed.");
}

// An own data file whose record cannot be read says why, with the file's name.
TEST_F(OpenFile, AnOwnDataFileThatCannotBeReadSaysWhy)
{
    fakePrograms(false);
    const std::string whole = path("whole.dtf");
    writeOwnRecords(whole, {"FIRST"});
    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(whole);
    const std::string size = std::to_string(bytes.size());
    const std::string text = "notes typed into a file named like an image\n";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"cut.dtf", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 100),
         "\"cut.dtf\": The file is cut short: its record at byte 0 holds " + size + " bytes, but the file ends " +
             std::to_string(bytes.size() - 100) + " bytes after the record's start."},
        {"header.dtf", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100),
         "\"header.dtf\": The file is cut short: it ends inside the header of its record at byte 0."},
        {"notes.dtf", std::vector<std::uint8_t>(text.begin(), text.end()),
         "\"notes.dtf\": The file holds no record of a Kelv Desk data file at byte 0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kdtest::writeFileBytes(path(c.name), c.bytes));
        PacketLocation l(path(c.name));
        std::unique_ptr<BioImage> image;
        EXPECT_EQ(openFileDispatcher(l, &image), 266);
        EXPECT_FALSE(image);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
}

// A file whose records before a cut one are whole opens them, and says that a
// cut record follows them, with the sentence of a cut first record.
TEST_F(OpenFile, AnOwnDataFileWithACutLastRecordOpensTheOthersAndSaysSo)
{
    fakePrograms(false);
    const std::string three = path("three.dtf");
    writeOwnRecords(three, {"FIRST", "SECOND", "THIRD"});
    const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(three);
    ASSERT_EQ(bytes.size() % 3, 0u);
    const std::size_t record = bytes.size() / 3;  // the records are alike
    const std::string r = std::to_string(record);
    struct Case {
        const char* name;
        std::size_t kept;          // bytes of the file kept
        std::int64_t elements;     // whole records listed
        std::string message;       // empty: no word
    };
    const Case cases[] = {
        {"whole.dtf", 3 * record, 3, ""},
        {"cut2.dtf", 2 * record - 64, 1,
         "\"cut2.dtf\": The file is cut short: its record at byte " + r + " holds " + r +
             " bytes, but the file ends " + std::to_string(record - 64) + " bytes after the record's start."},
        {"head2.dtf", record + 8, 1,
         "\"head2.dtf\": The file is cut short: it ends inside the header of its record at byte " + r + "."},
        {"cut3.dtf", 3 * record - 1, 2,
         "\"cut3.dtf\": The file is cut short: its record at byte " + std::to_string(2 * record) + " holds " + r +
             " bytes, but the file ends " + std::to_string(record - 1) + " bytes after the record's start."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kdtest::writeFileBytes(path(c.name),
                                           std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + long(c.kept))));
        PacketLocation l(path(c.name));
        std::unique_ptr<BioImage> image;
        storePendingText("");
        EXPECT_EQ(openFileDispatcher(l, &image), c.message.empty() ? 0 : 266);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->dataId(), "FIRST");
        EXPECT_EQ(image->elementCount(), c.elements);
        if (!c.message.empty())
            EXPECT_EQ(lastErrorMessage(), c.message);
    }
}

// A list of documents opens each once: a MetaImage's data file stands for the
// header beside it, whichever comes first; records of one file are documents of
// their own.
TEST_F(OpenFile, EachDocumentOfAListOnce)
{
    for (const char* name : {"vol.mhd", "vol.raw", "alone.raw", "takes.dtf"})
        writeText(path(name), "x");
    auto at = [&](const char* name, std::int64_t position) {
        PacketLocation l(path(name));
        l.position = position;
        return l;
    };
    const std::vector<PacketLocation> named = {at("vol.raw", 0),  at("takes.dtf", 0), at("vol.mhd", 0),
                                               at("alone.raw", 0), at("takes.dtf", 900), at("takes.dtf", 0),
                                               at("vol.raw", 0)};
    std::vector<std::string> kept;
    for (PacketLocation& l : eachDocumentOnce(named))
        kept.push_back(fs::path(l.path()).filename().string() + "@" + std::to_string(l.position));
    EXPECT_EQ(kept, (std::vector<std::string>{"vol.raw@0", "takes.dtf@0", "alone.raw@0", "takes.dtf@900"}));
}

TEST_F(OpenFile, AThreeChannelTiffShowsItsChannelsInRedGreenAndBlue)
{
    TiffBuilder b;
    const std::uint32_t at = b.addData(std::vector<unsigned char>(4 * 3 * 3, 90));
    std::vector<TiffBuilder::Tag> tags = {
        TiffBuilder::longTag(256, 4),  TiffBuilder::longTag(257, 3),     {258, 3, 3, TiffBuilder::u16({8, 8, 8})},
        TiffBuilder::shortTag(259, 1), TiffBuilder::shortTag(262, 2),    TiffBuilder::longTag(273, at),
        TiffBuilder::shortTag(277, 3), TiffBuilder::longTag(278, 3),     TiffBuilder::longTag(279, 36)};
    b.addDirectory(tags, 4);
    ASSERT_TRUE(kdtest::writeFileBytes(path("rgb.tif"), b.bytes));
    PacketLocation l(path("rgb.tif"));
    std::unique_ptr<BioImage> image;
    ASSERT_EQ(openFileDispatcher(l, &image, true, nullptr, true), 0) << lastErrorMessage();
    EXPECT_EQ(image->wavelengthCount, 3);
    EXPECT_EQ(image->displayMode(), 8);
    EXPECT_EQ(image->dataId(), "rgb");
}

TEST_F(OpenFile, HyperstacksAndMultiPageFilesOpenWithTheFamilysReaders)
{
    auto firstPixel = [](BioImage& im, std::int64_t t, int c, std::int64_t z) {
        auto* p = static_cast<const std::uint8_t*>(im.frameData(t, c, 0, z));
        return p ? int(p[0]) : -1;
    };
    auto waitForPlanes = [](BioImage& im) {
        if (im.loaderSemaphore) {
            im.loaderSemaphore->wait();
            im.loaderSemaphore->signal();
        }
    };
    writeTiff(path("hyper.tif"), 24, {},
              "ImageJ=1.54f\nimages=24\nchannels=2\nslices=3\nframes=4\nhyperstack=true\nspacing=0.001\nunit=cm\n");
    PacketLocation h(path("hyper.tif"));
    std::unique_ptr<BioImage> image;
    ASSERT_EQ(openFileDispatcher(h, &image, true, nullptr, true), 0) << lastErrorMessage();
    ASSERT_TRUE(dynamic_cast<BioImageTiffMultiFrame*>(image.get()));
    waitForPlanes(*image);
    EXPECT_EQ(image->wavelengthCount, 2);
    EXPECT_EQ(image->planeCount, 3);
    EXPECT_EQ(image->frameCount(), 4);
    EXPECT_EQ(firstPixel(*image, 0, 0, 0), 0);   // page 1
    EXPECT_EQ(firstPixel(*image, 0, 1, 0), 10);  // page 2
    EXPECT_EQ(firstPixel(*image, 0, 0, 1), 20);  // page 3
    EXPECT_EQ(firstPixel(*image, 1, 0, 0), 60);  // page 7
    EXPECT_FLOAT_EQ(image->zStepUm, 10.0f);

    // a description that announces more pages than the file has is cut to the pages there are
    writeTiff(path("short.tif"), 4, {}, "ImageJ=1.54f\nimages=400\nchannels=2\nslices=10\nframes=20\n");
    PacketLocation s(path("short.tif"));
    ASSERT_EQ(openFileDispatcher(s, &image, true, nullptr, true), 0) << lastErrorMessage();
    waitForPlanes(*image);
    EXPECT_LE(std::int64_t(image->wavelengthCount) * image->planeCount * image->frameCount(), 4);

    writeTiff(path("z.tif"), 2);
    writeTiff(path("t.tif"), 3, {"2024:05:01 10:00:00", "2024:05:01 10:00:01", "2024:05:01 10:00:02"});
    PacketLocation z(path("z.tif")), t(path("t.tif"));
    ASSERT_EQ(openFileDispatcher(z, &image, true, nullptr, true), 0);
    EXPECT_EQ(image->planeCount, 2);
    EXPECT_EQ(image->frameCount(), 1);
    ASSERT_EQ(openFileDispatcher(t, &image, true, nullptr, true), 0);
    EXPECT_EQ(image->frameCount(), 3);
    EXPECT_NEAR(image->timeOfFrame(2) - image->timeOfFrame(0), 2000, 1);
}

TEST_F(OpenFile, ImageJCountsThatLieGiveWayToTheImagesAnnounced)
{
    struct Collect : kv::log::Sink {
        std::string text;
        void write(std::string_view t) override { text += t; }
    } sink;
    struct Case {
        const char* name;
        int pages;
        const char* description;
        int channels;
        std::int64_t frames;
        bool logged;  // "ends early"
    };
    const Case cases[] = {
        // counts that cannot be, or that do not make the images announced: the images are frames
        {"many.tif", 30, "ImageJ=1.54f\nimages=30\nchannels=30\nhyperstack=true\n", 1, 30, false},
        {"none.tif", 30, "ImageJ=1.54f\nimages=30\nchannels=0\n", 1, 30, false},
        {"negative.tif", 30, "ImageJ=1.54f\nimages=30\nchannels=-1\nslices=1\n", 1, 30, false},
        {"images.tif", 30, "ImageJ=1.54f\nimages=30\n", 1, 30, false},
        {"product.tif", 30, "ImageJ=1.54f\nimages=30\nchannels=2\nframes=20\n", 1, 30, false},
        // counts that hold
        {"pairs.tif", 30, "ImageJ=1.54f\nimages=30\nchannels=2\nframes=15\n", 2, 15, false},
        // a stack cut short: its whole frames, and the log says what is missing
        {"cut.tif", 1, "ImageJ=1.54f\nimages=30\nframes=30\n", 1, 1, true},
        {"cutpairs.tif", 5, "ImageJ=1.54f\nimages=30\nchannels=2\nframes=15\n", 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeTiff(path(c.name), c.pages, {}, c.description);
        sink.text.clear();
        kv::log::Sink* old = kv::log::setSink(&sink);
        BioImageTiffMultiFrame image;
        const int status = image.readImageJFile(path(c.name), nullptr, nullptr, false);
        if (image.loaderSemaphore) {
            image.loaderSemaphore->wait();
            image.loaderSemaphore->signal();
        }
        kv::log::setSink(old);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(image.wavelengthCount, c.channels);
        EXPECT_EQ(image.planeCount, 1);
        EXPECT_EQ(image.frameCount(), c.frames);
        EXPECT_FALSE(image.loadFailed.load());
        // the last page read is where it belongs
        const std::int64_t last = c.channels * c.frames - 1;
        const auto* p = static_cast<const std::uint8_t*>(image.frameData(last / c.channels, int(last % c.channels), 0, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], std::uint8_t(last * 10));
        const std::string line = "The file " + path(c.name) + " ends early: " + std::to_string(c.pages) +
                                 " pages read, 30 expected.\n";
        EXPECT_EQ(sink.text, c.logged ? line : std::string());
    }
}
