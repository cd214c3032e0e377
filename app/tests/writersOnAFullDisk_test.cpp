// Every PDF and text writer of the windows, onto a disk that fills before the
// new file is whole (a file size limit stands in for it) and onto names that
// cannot be written: the earlier file keeps its bytes, no temporary is left,
// and the menu road says why.
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/appMenus.h"
#include "app/kelvMain.h"
#include "foundation/LogWindow.h"
#include "foundation/MyTextEditWindowDeleteOnMouseInGoAway.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "layout/LayoutHostNS.h"
#include "layout/LayoutWindow.h"
#include "platform/alertHost.h"
#include "platform/panels.h"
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

} // namespace

TEST_F(Writers, EveryWriterOntoAFullDiskKeepsTheEarlierFileAndSaysWhy)
{
    std::unique_ptr<MyTextEditWindowDeleteOnMouseInGoAway> text;
    std::unique_ptr<LogWindow> log;
    std::unique_ptr<BioImage> image;
    LayoutWindowT* layout = nullptr;
    const std::string notes = temp.path("notes.txt");
    const auto openText = [&] {
        std::ofstream(notes, std::ios::binary | std::ios::trunc) << "a note\n";
        text = std::make_unique<MyTextEditWindowDeleteOnMouseInGoAway>();
        EXPECT_EQ(text->readFile(notes), 0);
        EXPECT_EQ(text->openWindow(windowRect(50, 50, 280, 380), "notes.txt", true), 0);
        for (int i = 0; i < 2000; ++i)  // more than the small disk's room
            text->appendText("more words of the note\n");
        return text->controller();
    };
    const auto closeText = [&] {
        text->isDirty_ = false;
        text.reset();
    };
    const auto openLog = [&] {
        log = std::make_unique<LogWindow>();
        log->appendText("first line\nsecond line\n");
        for (int i = 0; i < 2000; ++i)
            log->appendText("another line of the log\n");
        EXPECT_EQ(log->openWindow({100, 100, 300, 200}, "Log", true), 0);
        return log->controller();
    };
    const auto openImage = [&] {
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
    const auto openLayout = [&] {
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
    const auto closeLayout = [&] {
        layout->document->isDirty = false;
        layout->requestClose();
        layout = nullptr;
    };
    const auto saveFromTheMenu = [&](windowControllerT& c) { c.performAction("save:"); };
    const auto saveAsFromTheMenu = [&](windowControllerT& c) { c.performAction("saveAs:"); };
    const auto logTextExport = [&](windowControllerT&) {
        messageT m;
        m.code = msgExportTextFile;
        log->message(&m);
    };
    const std::vector<Writer> writers = {
        {"a text window's PDF", openText, exportPdfFromTheMenu, closeText},
        {"a text window's Save", openText, saveFromTheMenu, closeText},
        {"a text window's Save as", openText, saveAsFromTheMenu, closeText},
        {"the Log's PDF", openLog, exportPdfFromTheMenu, [&] { log.reset(); }},
        {"the Log's text file", openLog, logTextExport, [&] { log.reset(); }},
        {"an image's PDF", openImage, exportPdfFromTheMenu, [&] { image.reset(); }},
        {"a layout's PDF", openLayout, exportPdfFromTheMenu, closeLayout},
    };
    // Where the test may mount one (as root): a real disk of 1 MB, full or a
    // few KB short of full, holding an earlier 500,000-byte file.
    struct Target {
        std::string what, path;
        bool sizeLimit;                  // run under a FileSizeLimit
        std::optional<std::size_t> room; // on the small disk, with this room left
    };
    std::vector<Target> targets;
    for (const kdtest::UnwritableTarget& t : kdtest::unwritableTargets(temp.dir() / "targets", "out.pdf"))
        targets.push_back({t.what, t.path, t.diskFull, std::nullopt});
    SmallDisk disk(temp.dir() / "targets" / "small disk");
    if (disk.mounted)
        for (const std::size_t room : {std::size_t(0), std::size_t(4096)})
            targets.push_back({room ? "a real disk a few KB short of full" : "a real disk, full",
                               (disk.dir / "out.pdf").string(), false, room});
    for (const Writer& w : writers) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(w.what) + ": " + t.what);
            if (t.room)
                disk.leave(*t.room);
            const bool full = t.sizeLimit || t.room.has_value();
            windowControllerT* c = w.open();
            ASSERT_NE(c, nullptr);
            // The text window's Save writes its own file: the target is its file.
            if (std::string(w.what) == "a text window's Save") {
                text->file.setURL(kv::fileUrl(t.path));
                struct stat sb {};
                if (::stat(t.path.c_str(), &sb) == 0)
                    text->fileModTime = std::uint64_t(sb.st_mtime) + 2082844800u;
            }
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
            // A PDF writer that stopped says the disk is full (under the size
            // limit too); a text writer says what the file layer answers: a
            // full disk where one is full, else that the file grew past what it may be.
            const bool pdf = std::string(w.what).find("PDF") != std::string::npos;
            if (full && !said.empty()) {
                EXPECT_EQ(said[0], pdf || t.room ? "Disk space full!" : "File I/O error");
            }
            w.close();
        }
    }
}
