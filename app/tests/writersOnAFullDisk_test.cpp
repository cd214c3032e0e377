// Every PDF and text writer of the windows, onto a disk that fills before the
// new file is whole (a file size limit stands in for it) and onto names that
// cannot be written: the earlier file keeps its bytes, no temporary is left,
// and the menu road says why.
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/appMenus.h"
#include "app/kelvMain.h"
#include "eeg/NihonKodenEEGfile_m00.h"
#include "eeg/edfExport.h"
#include "formats/tiffWriter.h"
#include "foundation/LogWindow.h"
#include "foundation/MyTextEditWindowDeleteOnMouseInGoAway.h"
#include "foundation/Pref.h"
#include "foundation/PreferenceFile.h"
#include "foundation/fileT.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "layout/LayoutHostNS.h"
#include "layout/LayoutWindow.h"
#include "platform/alertHost.h"
#include "platform/appleDouble.h"
#include "platform/fileIO.h"
#include "platform/panels.h"
#include "platform/tempFolder.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/unwritableTargets.h"
#include "platform/url.h"

namespace qtt = kv::qt::testing;

namespace {

struct Writers : ::testing::Test {
    kdtest::TempFolder temp;
    kv::AlertHost* previousAlerts = nullptr;
    PrefStore prefs;
    kv::HeadlessAlertHost& alerts = kv::HeadlessAlertHost::shared();

    void SetUp() override
    {
        qtt::host();
        wincNS::installAsDefaultController();
        PrefStore::setCurrent(&prefs);
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        BioImageNS::install();
        installLayoutDocuments();
        buildApplicationMenus();
        alerts.clear();
        alerts.setEcho(false);
        previousAlerts = kv::AlertHost::setCurrent(&alerts);
    }
    void TearDown() override
    {
        exportSubmenu().target = nullptr;
        kv::AlertHost::setCurrent(previousAlerts);
        alerts.setEcho(true);
        PrefStore::setCurrent(nullptr);
    }
    std::vector<std::string> alertTexts() const
    {
        std::vector<std::string> t;
        for (const auto& r : alerts.records())
            t.push_back(r.request.message);
        return t;
    }
};

// A window of one kind and the writer's menu road on it.
struct Writer {
    const char* what;
    // Opens the window; answers its controller.
    std::function<windowControllerT*()> open;
    // The menu command, with the save panel already told where.
    std::function<void(windowControllerT&)> run;
    std::function<void()> close;
};

// A 1 MB tmpfs mounted under dir while it lives (only where the process may
// mount, as root), holding an earlier out.pdf of 500,000 bytes and a file that
// fills the rest.
struct SmallDisk {
    std::filesystem::path dir;
    bool mounted = false;
    explicit SmallDisk(std::filesystem::path at) : dir(std::move(at))
    {
        std::filesystem::create_directories(dir);
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted)
            return;
        std::string earlier(500000, '\0');
        for (std::size_t i = 0; i < earlier.size(); ++i)
            earlier[i] = char((i * 2654435761u) >> 13);
        std::ofstream(dir / "out.pdf", std::ios::binary) << earlier;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(dir.c_str(), MNT_DETACH);
    }
    // Fills the disk up to room bytes short of full.
    void leave(std::size_t room)
    {
        const std::string fill = (dir / "fill").string();
        const int fd = ::open(fill.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return;
        const std::vector<char> block(4096, 'f');
        off_t size = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;)
            size += n;
        // The disk counts whole pages.
        const off_t freed = off_t((room + 4095) / 4096 * 4096);
        (void)!::ftruncate(fd, size > freed ? size - freed : 0);
        ::close(fd);
    }
};

// What a folder holds, each file by its size and a digest of its bytes (the
// earlier files are large).
std::map<std::string, std::string> held(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> h;
    for (const auto& [name, bytes] : kdtest::folderContents(dir))
        h[name] = std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>()(bytes));
    return h;
}

void exportPdfFromTheMenu(windowControllerT& c)
{
    exportSubmenu().target = &c;
    exportSubmenu().doMenuCommand(msgExportPdfPanel);
}

// The windows of every kind with a writer, and the writers' menu roads on them.
struct WindowWriters {
    kdtest::TempFolder& temp;
    std::unique_ptr<MyTextEditWindowDeleteOnMouseInGoAway> text;
    std::unique_ptr<LogWindow> log;
    std::unique_ptr<BioImage> image;
    LayoutWindowT* layout = nullptr;
    std::vector<Writer> writers;

    explicit WindowWriters(kdtest::TempFolder& t) : temp(t)
    {
        const std::string notes = temp.path("notes.txt");
        const auto openText = [this, notes] {
            std::ofstream(notes, std::ios::binary | std::ios::trunc) << "a note\n";
            text = std::make_unique<MyTextEditWindowDeleteOnMouseInGoAway>();
            EXPECT_EQ(text->readFile(notes), 0);
            EXPECT_EQ(text->openWindow(windowRect(50, 50, 280, 380), "notes.txt", true), 0);
            for (int i = 0; i < 2000; ++i)  // more than the small disk's room
                text->appendText("more words of the note\n");
            return text->controller();
        };
        const auto closeText = [this] {
            text->isDirty_ = false;
            text.reset();
        };
        const auto openLog = [this] {
            log = std::make_unique<LogWindow>();
            log->appendText("first line\nsecond line\n");
            for (int i = 0; i < 2000; ++i)
                log->appendText("another line of the log\n");
            EXPECT_EQ(log->openWindow({100, 100, 300, 200}, "Log", true), 0);
            return log->controller();
        };
        const auto openImage = [this] {
            image = std::make_unique<BioImage>(1);
            EXPECT_EQ(image->setupFormat({1, 1}, 1, 200, 150, 1, 2, 1), 0);
            image->displayRanges[0].setDisplayRange(0, 255);
            // Noise: a picture larger than the room the small disk leaves.
            if (auto* p = static_cast<std::uint8_t*>(image->frameData(0, 0, 0, 0)))
                for (int i = 0; i < 200 * 150; ++i)
                    p[i] = std::uint8_t((unsigned(i) * 2654435761u) >> 24);
            const std::string title = "cells.tif";
            EXPECT_EQ(image->openImageWindow(true, &title, nullptr, false, -1, false), 0);
            return image->controller();
        };
        const auto openLayout = [this] {
            auto* w = new KVLayoutFile;
            EXPECT_TRUE(w->construct());
            w->document->addBoxAt({300, 400});
            QImage noise(200, 150, QImage::Format_RGBA8888);
            for (int y = 0; y < noise.height(); ++y)
                for (int x = 0; x < noise.width(); ++x)
                    noise.setPixel(x, y, qRgb(int(unsigned(x * 2654435761u + y * 40503u) >> 24), y, x & 255));
            w->document->addImage(layoutImageFromQImage(noise, 200, 150), nullptr, false);
            w->document->addRightArrowAt({60, 300});
            layout = w;
            return w->controller();
        };
        const auto closeLayout = [this] {
            layout->document->isDirty = false;
            layout->requestClose();
            layout = nullptr;
        };
        const auto saveFromTheMenu = [](windowControllerT& c) { c.performAction("save:"); };
        const auto saveAsFromTheMenu = [](windowControllerT& c) { c.performAction("saveAs:"); };
        const auto logTextExport = [this](windowControllerT&) {
            messageT m;
            m.code = msgExportTextFile;
            log->message(&m);
        };
        writers = {
            {"a text window's PDF", openText, exportPdfFromTheMenu, closeText},
            {"a text window's Save", openText, saveFromTheMenu, closeText},
            {"a text window's Save as", openText, saveAsFromTheMenu, closeText},
            {"the Log's PDF", openLog, exportPdfFromTheMenu, [this] { log.reset(); }},
            {"the Log's text file", openLog, logTextExport, [this] { log.reset(); }},
            {"an image's PDF", openImage, exportPdfFromTheMenu, [this] { image.reset(); }},
            {"a layout's PDF", openLayout, exportPdfFromTheMenu, closeLayout},
        };
    }
    // The text window's Save writes its own file: the case's target becomes its file.
    void aimTheSave(const Writer& w, const std::string& target)
    {
        if (std::string(w.what) != "a text window's Save")
            return;
        text->file.setURL(kv::fileUrl(target));
        struct stat sb {};
        if (::stat(target.c_str(), &sb) == 0)
            text->fileModTime = std::uint64_t(sb.st_mtime) + 2082844800u;
    }
};

// A tmpfs mounted read-only under dir while it lives (only where the process
// may mount, as root, whom a folder's permission bits do not stop), holding
// an earlier out.pdf.
struct ReadOnlyDisk {
    std::filesystem::path dir;
    bool mounted = false;
    explicit ReadOnlyDisk(std::filesystem::path at) : dir(std::move(at))
    {
        std::filesystem::create_directories(dir);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0)
            return;
        std::ofstream(dir / "out.pdf", std::ios::binary) << "the earlier file\n";
        mounted = ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        if (!mounted)
            ::umount2(dir.c_str(), MNT_DETACH);
    }
    ~ReadOnlyDisk()
    {
        if (mounted)
            ::umount2(dir.c_str(), MNT_DETACH);
    }
};

} // namespace

TEST_F(Writers, EveryWriterOntoAFullDiskKeepsTheEarlierFileAndSaysWhy)
{
    WindowWriters table(temp);
    const std::vector<Writer>& writers = table.writers;
    // Where the test may mount one (as root): a real disk of 1 MB, full or a
    // few KB short of full, holding an earlier 500,000-byte file, and a
    // read-only disk. Each case with the sentence every writer says.
    struct Target {
        std::string what, path;
        bool sizeLimit;                  // run under a FileSizeLimit
        std::optional<std::size_t> room; // on the small disk, with this room left
        std::string said;                // what every writer says; empty: see below
    };
    std::vector<Target> targets;
    for (const kdtest::UnwritableTarget& t : kdtest::unwritableTargets(temp.dir() / "targets", "out.pdf"))
        targets.push_back({t.what, t.path, t.diskFull, std::nullopt,
                           t.diskFull                                     ? ""
                           : std::string(t.what).find("folder stands") != std::string::npos
                               ? "A folder exists with that name."
                               : "The folder was not found (a part of the path is not a folder)."});
    // A name longer than a file system takes.
    targets.push_back({"a name of 256 characters", (temp.dir() / "targets" / (std::string(252, 'n') + ".pdf")).string(),
                       false, std::nullopt, "The file name is not valid (it may be too long)."});
    SmallDisk disk(temp.dir() / "targets" / "small disk");
    if (disk.mounted)
        for (const std::size_t room : {std::size_t(0), std::size_t(4096)})
            targets.push_back({room ? "a real disk a few KB short of full" : "a real disk, full",
                               (disk.dir / "out.pdf").string(), false, room, "Disk space full!"});
    ReadOnlyDisk locked(temp.dir() / "targets" / "read-only disk");
    if (locked.mounted)
        targets.push_back({"a read-only disk", (locked.dir / "out.pdf").string(), false, std::nullopt,
                           "Volume is locked!"});
    for (const Writer& w : writers) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(w.what) + ": " + t.what);
            if (t.room)
                disk.leave(*t.room);
            windowControllerT* c = w.open();
            ASSERT_NE(c, nullptr);
            table.aimTheSave(w, t.path);
            const auto before = held(temp.dir() / "targets");
            // A panel of the case's own: a road that asks for none leaves no answer behind.
            kv::ScriptedPanelHost panels;
            kdtest::UseAsCurrent<kv::PanelHost> panelsInUse{panels};
            panels.choose(t.path);
            alerts.clear();
            {
                std::optional<kdtest::FileSizeLimit> limit;
                if (t.sizeLimit)
                    limit.emplace(512);
                w.run(*c);
            }
            EXPECT_EQ(held(temp.dir() / "targets"), before)
                << "the earlier file as it was, and no temporary beside it";
            const std::vector<std::string> said = alertTexts();
            EXPECT_EQ(said.size(), 1u) << "the failure is said, once";
            // Under the size limit a PDF writer that stopped says the disk is
            // full; a text writer says what the file layer answers, that the
            // file grew past what it may be. Every other case: its sentence,
            // the same from every window.
            const bool pdf = std::string(w.what).find("PDF") != std::string::npos;
            if (!said.empty())
                EXPECT_EQ(said[0], !t.said.empty() ? t.said : pdf ? "Disk space full!" : "File I/O error");
            w.close();
        }
    }
}

// Every writer onto a name that is a symbolic link writes the file the link
// leads to (and the link stays a link, with nothing left beside either), onto
// a link that leads nowhere makes the file it names, and onto a valid name of
// 251 to 255 characters writes it.
TEST_F(Writers, EveryWriterOntoALinkWritesTheFileItLeadsTo)
{
    namespace fs = std::filesystem;
    WindowWriters table(temp);
    const fs::path place = temp.dir() / "place";
    struct Target {
        std::string what, chosen, written;  // the name chosen, and the file that gets the bytes
    };
    const std::vector<Target> targets = {
        {"a link", "link.pdf", "real/target.pdf"},
        {"a link to a link in another folder", "links/second.pdf", "real/target.pdf"},
        {"a link that leads nowhere", "dangling.pdf", "real/new.pdf"},
        {"a name of 255 characters", std::string(251, 'x') + ".pdf", std::string(251, 'x') + ".pdf"},
    };
    for (const Writer& w : table.writers) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(w.what) + ": " + t.what);
            fs::remove_all(place);
            fs::create_directories(place / "real");
            fs::create_directories(place / "links");
            std::ofstream(place / "real/target.pdf", std::ios::binary) << "old real target\n";
            fs::create_symlink("real/target.pdf", place / "link.pdf");
            fs::create_symlink((place / "link.pdf").string(), place / "links/second.pdf");
            fs::create_symlink("real/new.pdf", place / "dangling.pdf");
            windowControllerT* c = w.open();
            ASSERT_NE(c, nullptr);
            const std::string chosen = (place / t.chosen).string();
            table.aimTheSave(w, chosen);
            kv::ScriptedPanelHost panels;
            kdtest::UseAsCurrent<kv::PanelHost> panelsInUse{panels};
            panels.choose(chosen);
            alerts.clear();
            w.run(*c);
            EXPECT_EQ(alertTexts(), std::vector<std::string>{}) << "nothing to say";
            const std::map<std::string, std::string> now = kdtest::folderContents(place);
            const std::string bytes = now.count(t.written) ? now.at(t.written) : std::string();
            const bool pdf = std::string(w.what).find("PDF") != std::string::npos;
            EXPECT_TRUE(bytes.size() > 100 && bytes != "old real target\n" && (!pdf || bytes.rfind("%PDF-", 0) == 0))
                << "the file the name leads to is the new one: " << bytes.substr(0, 40);
            for (const char* link : {"link.pdf", "links/second.pdf", "dangling.pdf"})
                EXPECT_TRUE(fs::is_symlink(fs::symlink_status(place / link))) << link << " stays a link";
            // Every name under the folder, links as links.
            std::set<std::string> names;
            for (const auto& e : fs::recursive_directory_iterator(place))
                names.insert(e.path().lexically_relative(place).string());
            std::set<std::string> expected{"real", "links", "real/target.pdf", t.written, "link.pdf",
                                           "links/second.pdf", "dangling.pdf"};
            EXPECT_EQ(names, expected) << "nothing else: no temporary left, no file beside the link";
            w.close();
        }
    }
}

// The writers of files that are no window's text or picture, onto a link to
// an earlier file: the EDF export, a TIFF with its type codes (in the sidecar
// beside the file the link leads to), the preference file and a layout
// package (a link to a package folder): each writes where the link leads and
// the link stays.
TEST_F(Writers, EveryFileWriterOntoALinkWritesWhereItLeads)
{
    namespace fs = std::filesystem;
    const fs::path place = temp.dir() / "files";
    fs::create_directories(place / "real");
    const std::string m00 = "TimePoints=4 Channels=1 BeginSweep[ms]=0.00 SamplingInterval[ms]=2.000 Bins/uV=1.000 "
                            "Time=10:11:12\nA\n1\n2\n3\n4\n";
    std::ofstream(place / "rec.m00", std::ios::binary) << m00;
    NihonKodenEEGfile_m00 recording;
    ASSERT_EQ(recording.openFile((place / "rec.m00").string()), 0);
    BioImage image(1);
    ASSERT_EQ(image.setupFormat({1, 1}, 1, 16, 8, 1, 2, 1), 0);
    auto* layoutWindow = new KVLayoutFile;
    ASSERT_TRUE(layoutWindow->construct());
    layoutWindow->document->addBoxAt({300, 400});
    const struct {
        const char* what;
        const char* name;  // the file (or package) the link leads to, under real/
        std::function<kvStatus(const std::string&)> write;
        const char* begins;  // the new bytes' first ones
    } writers[] = {
        {"the EDF export", "rec.edf", [&](const std::string& p) { return writeEDFRecording(recording, p); }, "0 "},
        {"a TIFF file", "cells.tif",
         [&](const std::string& p) {
             fileT f(kv::fileUrl(p));
             return kvStatus(writeTiffFile(image, 0, false, f, 0, 0, 0, 0, kv::fourCharCode("keLv"), false, false));
         },
         "II"},
        {"the preference file", "Kelv Desk.pref", [](const std::string& p) { return savePreferenceFile(p); }, ""},
        {"a layout package", "fig.layout",
         [&](const std::string& p) { return kvStatus(layoutWindow->document->save(p, false, true)); }, ""},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        const fs::path real = place / "real" / w.name, link = place / (std::string("link-") + w.name);
        const bool package = std::string(w.name).find(".layout") != std::string::npos;
        if (package) {
            fs::create_directories(real);
            std::ofstream(real / "parameters", std::ios::binary) << "old";
        } else {
            std::ofstream(real, std::ios::binary) << "old";
        }
        fs::create_symlink(fs::path("real") / w.name, link);
        ASSERT_EQ(w.write(link.string()), 0) << lastErrorMessage();
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link stays a link";
        const std::string bytes = kdtest::folderContents(place / "real")[package ? std::string(w.name) + "/parameters"
                                                                                 : std::string(w.name)];
        EXPECT_NE(bytes, "old") << "the file the link leads to is the new one";
        EXPECT_EQ(bytes.substr(0, std::strlen(w.begins)), w.begins);
        // Nothing beside the link: no temporary, no sidecar.
        for (const auto& e : fs::directory_iterator(place))
            EXPECT_TRUE(e.path() == place / "real" || e.path() == place / "rec.m00" ||
                        e.path().filename().string().rfind("link-", 0) == 0)
                << e.path();
    }
    kv::forks::FinderInfo codes;
    bool found = false;
    EXPECT_EQ(kv::forks::readFinderInfo((place / "link-cells.tif").string(), codes, &found), 0);
    EXPECT_TRUE(found && codes.creator() == kv::fourCharCode("keLv")) << "the codes read through the link";
    EXPECT_TRUE(fs::exists(place / "real" / "._cells.tif")) << "the sidecar beside the file it describes";
    layoutWindow->document->isDirty = false;
    layoutWindow->requestClose();
}

namespace {

namespace fs = std::filesystem;

// What stands at each name of a folder: its kind, and a file's bytes.
std::map<std::string, std::string> standing(const fs::path& folder)
{
    std::map<std::string, std::string> h;
    for (const auto& e : fs::directory_iterator(folder)) {
        const fs::file_status s = e.symlink_status();
        const std::string name = e.path().filename().string();
        if (fs::is_symlink(s))
            h[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (fs::is_character_file(s))
            h[name] = "device";
        else if (fs::is_fifo(s))
            h[name] = "pipe";
        else if (fs::is_regular_file(s))
            h[name] = std::string(std::istreambuf_iterator<char>(std::ifstream(e.path(), std::ios::binary).rdbuf()), {});
        else
            h[name] = "other";
    }
    return h;
}

} // namespace

// Every writer of the windows by its menu road onto what is no plain file of
// one name: a device node (made here, like /dev/null) and a link to it are
// written into, stay the device, and get nothing beside them (no temporary,
// no "._null"); a pipe a program reads gets the bytes; a pipe nobody reads is
// refused at once, said once; a file of two names is written into, so both
// names see the new bytes; a file a text window shows is refused as the
// image road refuses it.
TEST_F(Writers, EveryWriterOntoADeviceAPipeALinkedOrAShownFile)
{
    WindowWriters table(temp);
    const fs::path place = temp.dir() / "special";
    fs::create_directories(place);
    const bool nodes = ::mknod((place / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (nodes)
        ::chmod((place / "null").c_str(), 0666);
    else
        std::cout << "[  SKIPPED ] the device rows: mknod is refused here (" << std::strerror(errno) << ")\n";
    fs::create_symlink("null", place / "link-null.pdf");
    struct Target {
        const char* what;
        const char* chosen;
        const char* reader;  // a pipe a program reads
        const char* said;    // the refusal's sentence (its start); none: written
    };
    std::vector<Target> targets = {
        {"a pipe a program reads", "read.pdf", "read.pdf", nullptr},
        {"a link to a pipe nobody reads", "link-unread.pdf", nullptr,
         "\"link-unread.pdf\" cannot be written: it is a pipe that no program reads."},
        {"a file of two names", "linked.pdf", nullptr, nullptr},
        {"a file a text window shows", "shown.pdf", nullptr,
         "The export would replace the file \"shown.pdf\", which is open in a window."},
    };
    if (nodes) {
        targets.push_back({"a device", "null", nullptr, nullptr});
        targets.push_back({"a link to a device", "link-null.pdf", nullptr, nullptr});
    }
    installShownFileQuery();
    for (const Writer& w : table.writers) {
        for (const Target& t : targets) {
            const bool ownSave = std::string(w.what) == "a text window's Save";
            if (ownSave && std::string(t.chosen) == "shown.pdf")
                continue;  // its own file is the text window's to save
            SCOPED_TRACE(std::string(w.what) + ": " + t.what);
            for (const char* name : {"read.pdf", "unread.pdf", "linked.pdf", "other-name.pdf", "shown.pdf",
                                     "link-unread.pdf"})
                fs::remove(place / name);
            ASSERT_EQ(::mkfifo((place / "read.pdf").c_str(), 0600), 0);
            ASSERT_EQ(::mkfifo((place / "unread.pdf").c_str(), 0600), 0);
            fs::create_symlink("unread.pdf", place / "link-unread.pdf");
            std::ofstream(place / "linked.pdf", std::ios::binary) << "old bytes of both names\n";
            ASSERT_EQ(::link((place / "linked.pdf").c_str(), (place / "other-name.pdf").c_str()), 0);
            std::ofstream(place / "shown.pdf", std::ios::binary) << "a note shown in a window\n";
            auto shownWindow = std::make_unique<MyTextEditWindowDeleteOnMouseInGoAway>();
            ASSERT_EQ(shownWindow->readFile((place / "shown.pdf").string()), 0);
            ASSERT_EQ(shownWindow->openWindow(windowRect(400, 50, 200, 200), "shown.pdf", true), 0);
            windowControllerT* c = w.open();
            ASSERT_NE(c, nullptr);
            const std::string chosen = (place / t.chosen).string();
            table.aimTheSave(w, chosen);
            const auto before = standing(place);
            const auto temporariesBefore = standing(kv::userTemporaryFolder());
            std::optional<kdtest::PipeReader> reader;
            if (t.reader)
                reader.emplace((place / t.reader).string());
            kv::ScriptedPanelHost panels;
            kdtest::UseAsCurrent<kv::PanelHost> panelsInUse{panels};
            panels.choose(chosen);
            alerts.clear();
            w.run(*c);
            const std::string read = reader ? reader->finish() : std::string();
            const std::vector<std::string> said = alertTexts();
            const bool pdf = std::string(w.what).find("PDF") != std::string::npos;
            if (t.said) {
                ASSERT_EQ(said.size(), 1u) << "the refusal is said, once";
                EXPECT_EQ(said[0].rfind(t.said, 0), 0u) << said[0];
                EXPECT_EQ(standing(place), before) << "nothing written, nothing made beside";
            } else {
                EXPECT_EQ(said, std::vector<std::string>{}) << "nothing to say";
                auto now = standing(place), expected = before;
                if (std::string(t.chosen) == "linked.pdf") {
                    const std::string bytes = now["linked.pdf"];
                    EXPECT_TRUE(bytes.size() > 100 && (!pdf || bytes.rfind("%PDF-", 0) == 0)) << bytes.substr(0, 30);
                    EXPECT_EQ(now["other-name.pdf"], bytes) << "the other name sees the new bytes";
                    expected["linked.pdf"] = expected["other-name.pdf"] = bytes;
                }
                EXPECT_EQ(now, expected) << "the device and the pipe stay, nothing beside them";
                if (t.reader) {
                    EXPECT_TRUE(read.size() > 100 && (!pdf || read.rfind("%PDF-", 0) == 0)) << read.substr(0, 30);
                }
            }
            EXPECT_EQ(standing(kv::userTemporaryFolder()), temporariesBefore) << "nothing left in the temporary folder";
            shownWindow->isDirty_ = false;
            shownWindow.reset();
            w.close();
        }
    }
    kv::setShownFileQuery(nullptr);
}

// The TIFF writer onto a real disk that is full answers what the PDF writers
// answer for it, -34 ("Disk space full!"), and keeps the earlier file.
TEST_F(Writers, TheTiffWriterOnAFullDiskAnswersAsThePdfWriters)
{
    SmallDisk disk(temp.dir() / "small disk");
    if (!disk.mounted)
        GTEST_SKIP() << "no small disk can be mounted here (only as root)";
    BioImage image(1);
    ASSERT_EQ(image.setupFormat({1, 1}, 1, 400, 300, 1, 2, 1), 0);
    if (auto* p = static_cast<std::uint8_t*>(image.frameData(0, 0, 0, 0)))
        for (int i = 0; i < 400 * 300; ++i)
            p[i] = std::uint8_t((unsigned(i) * 2654435761u) >> 24);
    for (const std::size_t room : {std::size_t(0), std::size_t(4096)}) {
        SCOPED_TRACE(room);
        disk.leave(room);
        const auto before = held(disk.dir);
        fileT f(kv::fileUrl((disk.dir / "out.pdf").string()));
        EXPECT_EQ(writeTiffFile(image, 0, false, f, 0, 0, 0, 0, kv::fourCharCode("keLv"), false, false),
                  kMacDiskFullErr);
        EXPECT_EQ(held(disk.dir), before) << "the earlier file as it was, and no temporary beside it";
    }
}

// The preference file keeps its settings in a sidecar "._<name>": a name whose
// sidecar would pass the longest name a folder takes is refused, saying so,
// before anything is written; a layout saved onto a read-only disk says what
// every writer says there.
TEST_F(Writers, LongPreferenceNamesAndALayoutOnAReadOnlyDiskSayWhy)
{
    const fs::path place = temp.dir() / "names";
    fs::create_directories(place);
    for (const std::size_t length : {std::size_t(253), std::size_t(254), std::size_t(255)}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 7, 'p') + ".kvpref";
        lastErrorMessage("", std::nullopt);
        const kvStatus st = savePreferenceFile((place / name).string());
        if (length == 253) {
            EXPECT_EQ(st, 0) << lastErrorMessage();
            EXPECT_TRUE(fs::exists(place / ("._" + name)));
        } else {
            EXPECT_EQ(st, 266);
            EXPECT_NE(lastErrorMessage().find("Its name is too long for the file beside it that keeps its settings "
                                              "(\"._\" and the name): choose a name of at most 253 characters."),
                      std::string::npos)
                << lastErrorMessage();
            EXPECT_FALSE(fs::exists(place / name));
        }
    }
    ReadOnlyDisk locked(temp.dir() / "read-only disk");
    if (!locked.mounted)
        GTEST_SKIP() << "no read-only disk can be mounted here (only as root)";
    auto* w = new KVLayoutFile;
    ASSERT_TRUE(w->construct());
    w->document->addBoxAt({300, 400});
    lastErrorMessage("", std::nullopt);
    EXPECT_EQ(w->document->save((locked.dir / "fig.layout").string(), false, true), 266);
    EXPECT_EQ(lastErrorMessage(), "Volume is locked!");
    w->document->isDirty = false;
    w->requestClose();
}
