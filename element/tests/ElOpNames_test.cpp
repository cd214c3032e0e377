#include "element/tests/ElOpTestSupport.h"

#include "element/ElOpNames.h"
#include "element/ViewElOpSaveAs.h"
#include "platform/panels.h"

#include <ctime>
#include "platform/status.h"
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using ElOpNames = TempFolder;

TEST_F(ElOpNames, AutomaticNamesOfADay)
{
    EXPECT_EQ(autoNameDateCode(2026, 12, 17), "6D17");
    EXPECT_EQ(autoNameDateCode(2029, 10, 3), "9O03");
    EXPECT_EQ(autoNameDateCode(2030, 11, 30), "0N30");
    EXPECT_EQ(autoNameDateCode(2021, 9, 1), "1901");

    ElOpFile folder(dir.string());
    EXPECT_EQ(autoDataFileNameFor(folder, "dtf", "6D17"), "6D1701.dtf");
    for (int i = 1; i <= 99; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "6D17%02d.dtf", i);
        touch(path(n));
    }
    EXPECT_EQ(autoDataFileNameFor(folder, "dtf", "6D17"), "6D17a0.dtf");
    // Beside a file that is not a folder, the same names.
    EXPECT_EQ(autoDataFileNameFor(ElOpFile(path("other.dtf")), "dtf", "6D17"), "6D17a0.dtf");
    for (char c = 'a'; c <= 'z'; ++c)
        for (int d = 0; d <= 9; ++d)
            touch(path(std::string("6D17") + c + char('0' + d) + ".dtf"));
    EXPECT_EQ(autoDataFileNameFor(folder, "dtf", "6D17"), "");  // all 359 taken

    TestElement e;
    e.setFilePath(path("x.dat"));
    e.fpos = 7;
    e.assignAutoFileName();
    EXPECT_EQ(e.datafile.extension(), "dat");
    EXPECT_EQ(e.datafile.folder(), dir.string());
    EXPECT_EQ(e.fpos, -1);
}

// With all 359 automatic names of today taken, naming is refused with a
// sentence: the data file stays as it was (not a hidden file of the extension
// alone), and the save panel offers no automatic name.
TEST_F(ElOpNames, AllNamesOfTodayTakenRefusesAndKeepsTheFile)
{
    const std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    const std::string today = autoNameDateCode(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    for (int i = 1; i <= 99; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%02d.dat", i);
        touch(path(today + n));
    }
    for (char c = 'a'; c <= 'z'; ++c)
        for (int d = 0; d <= 9; ++d)
            touch(path(today + c + char('0' + d) + ".dat"));
    TestElement e;
    e.setFilePath(path("x.dat"));
    e.fpos = 7;
    lastErrorMessage("", std::nullopt);
    EXPECT_EQ(e.assignAutoFileName(), kStatusMessageStored);
    EXPECT_NE(lastErrorMessage().find("All 359 automatic file names of today are taken"), std::string::npos)
        << lastErrorMessage();
    EXPECT_EQ(e.datafile.path(), path("x.dat"));
    EXPECT_EQ(e.fpos, 7);

    ViewElOpSaveAs v;
    v.eo = &e;
    v.updateAutoNames(ElOpFile(path("x.dat")));
    EXPECT_EQ(v.autoName, "");
    EXPECT_EQ(e.datafile.path(), path("x.dat"));

    // One name freed: it is taken.
    fs::remove(path(today + "42.dat"));
    EXPECT_EQ(e.assignAutoFileName(), 0);
    EXPECT_EQ(e.datafile.name(), today + "42.dat");
}

// A record saved without a folder of its own goes to the Desktop, which a fresh
// account may not have yet: it is made with the record's file, whether it is
// ~/Desktop or the folder the XDG user directories name.
TEST_F(ElOpNames, ARecordWithoutAFolderIsSavedOnTheDesktopEvenWhenThereIsNoneYet)
{
    const struct {
        const char* userDirs; // the line in user-dirs.dirs; null: no such file
        const char* desktop;
    } cases[] = {
        {nullptr, "Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", "Schreibtisch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        const fs::path home = dir / (std::string("home-") + c.desktop);
        fs::create_directories(home / ".config");
        if (c.userDirs)
            std::ofstream(home / ".config" / "user-dirs.dirs") << "# made by xdg-user-dirs-update\n" << c.userDirs << "\n";
        kdtest::ScopedEnv h("HOME", home.c_str());
        kdtest::ScopedEnv x("XDG_CONFIG_HOME", nullptr);
        TestElement e;
        e.assignAutoFileName();
        EXPECT_EQ(e.datafile.folder(), (home / c.desktop).string());
        EXPECT_FALSE(fs::exists(home / c.desktop)); // naming the record makes nothing yet
        EXPECT_EQ(c.userDirs ? e.datafile.create('KELV', 'DATA') : e.datafile.create(), 0);
        EXPECT_TRUE(fs::is_regular_file(e.datafile.path()));
    }
}

TEST_F(ElOpNames, NumberedFileNames)
{
    const struct { const char* from; long step; bool keep; const char* to; } cases[] = {
        {"img009.tif", 1, true, "img010.tif"},
        {"img9.tif", 1, false, "img10.tif"},
        {"img010.tif", -1, true, "img009.tif"},
        {"a.b12", 2, true, "a.b12"},  // the extension's digits are not the number
        {"run7", 3, false, "run10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        std::string n = c.from;
        int st = incrementNumberedFileName(n, c.step, c.keep);
        if (std::string(c.from) == "a.b12") {
            EXPECT_EQ(st, 256);
            continue;
        }
        EXPECT_EQ(st, 0);
        EXPECT_EQ(n, c.to);
    }
    std::string stem;
    int digits = 0;
    EXPECT_TRUE(splitTrailingNumber("cell0042.dtf", &stem, &digits));
    EXPECT_EQ(stem, "cell");
    EXPECT_EQ(digits, 4);
    EXPECT_EQ(numberedFileName("cell", 7, 3, ".dtf"), "cell007.dtf");
    EXPECT_EQ(numberedFileName("cell", 7, 0, ".dtf"), "cell7.dtf");

    for (int i : {3, 4, 5, 6, 8})
        touch(path("s00" + std::to_string(i) + ".tif"));
    ElOpFile f(path("s005.tif"));
    long first = 0, last = 5;
    ASSERT_EQ(findNumberedFileRange(f, first, last, true), 0);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 6);
    EXPECT_EQ(f.name(), "s007.tif");
    ElOpFile missing(path("s001.tif"));
    EXPECT_EQ(findNumberedFileRange(missing, first, last, true), 256);
    touch(path("plain.tif"));
    ElOpFile plain(path("plain.tif"));
    EXPECT_EQ(findNumberedFileRange(plain, first, last, true), 256);
}

TEST_F(ElOpNames, SavePanelSuggestions)
{
    touch(path("run007.dtf"));
    touch(path("run008.dtf"));
    touch(path("cell.dtf"));
    TestElement e;
    e.setFilePath(path("orig.dat"));
    ViewElOpSaveAs v;
    v.eo = &e;
    v.updateAutoNames(ElOpFile(path("run007.dtf")));
    EXPECT_EQ(v.autoName2, "run009.dtf");
    EXPECT_FALSE(v.autoName2Hidden);
    EXPECT_EQ(v.autoName.size(), std::string("6D1701.dat").size());  // today's first free name
    EXPECT_EQ(e.datafile.name(), "orig.dat");                         // the element's file is kept
    EXPECT_EQ(e.fpos, -1);
    v.updateAutoNames(ElOpFile(path("cell.dtf")));
    EXPECT_EQ(v.autoName2, "cell2.dtf");
    v.updateAutoNames(ElOpFile(path("new.dtf")));
    EXPECT_TRUE(v.autoName2Hidden);

    EXPECT_EQ(v.userEnteredFilename("typed.dtf", false), "typed.dtf");
    EXPECT_EQ(v.userEnteredFilename("typed.dtf", true), "__tmpname");
    EXPECT_EQ(v.fname, "typed.dtf");
    EXPECT_EQ(v.action(2323), 2323);
    EXPECT_EQ(v.action(5), 0);
}

// A panel that answers as a user would.
class ScriptedPanel : public ElOpSavePanelHost {
public:
    int result = 1;
    std::string typed;
    int appendAnswer = 0;
    Setup seen;
    int runModal(const Setup& s, ViewElOpSaveAs& a, std::string& folder) override
    {
        seen = s;
        a.userEnteredFilename(typed, true);
        folder = s.folder;
        return result;
    }
    int confirmAppend(const std::string&) override { return appendAnswer; }
};

TEST_F(ElOpNames, SaveAsChoosesTheFile)
{
    TestElement e;
    e.setFilePath(path("orig.dat"));
    ElOpFile chosen;
    // The program's plain save panel: cancelled, then a chosen file.
    kv::ScriptedPanelHost plain;
    kv::PanelHost::setCurrent(&plain);
    plain.cancel();
    EXPECT_EQ(e.saveAs(chosen, true), 257);
    EXPECT_EQ(chosen.path(), path("orig.dat"));
    plain.choose(path("plain.dat"));
    EXPECT_EQ(e.saveAs(chosen, true), 0);
    EXPECT_EQ(chosen.path(), path("plain.dat"));
    ASSERT_EQ(plain.seen().size(), 2u);
    EXPECT_EQ(plain.seen()[1].prompt, "Select");
    EXPECT_EQ(plain.seen()[1].message, "Select (to append) or Input a file name");
    EXPECT_EQ(plain.seen()[1].defaultName, "orig");
    ASSERT_EQ(plain.seen()[1].allowedTypes.size(), 1u);
    EXPECT_EQ(plain.seen()[1].allowedTypes[0].extension, "dat");
    kv::PanelHost::setCurrent(nullptr);

    ScriptedPanel panel;
    setElOpSavePanelHost(&panel);
    panel.typed = "next.dat";
    EXPECT_EQ(e.saveAs(chosen, true), 0);
    EXPECT_EQ(chosen.path(), path("next.dat"));
    EXPECT_EQ(panel.seen.prompt, "Select");
    EXPECT_EQ(panel.seen.name, "orig");
    EXPECT_EQ(panel.seen.extension, "dat");
    touch(path("next.dat"));
    panel.appendAnswer = 257;
    EXPECT_EQ(e.saveAs(chosen, false), 257);
    EXPECT_EQ(chosen.path(), path("next.dat"));
    panel.result = 0;
    EXPECT_EQ(e.saveAs(chosen, false), 257);
    EXPECT_EQ(chosen.path(), path("orig.dat"));
    setElOpSavePanelHost(nullptr);
}

}  // namespace

namespace {

TEST_F(ElOpNames, FileReadsAndWrites)
{
    ElOpFile f(path("io.bin"));
    ASSERT_EQ(f.createForWriting(), 0);
    std::vector<std::uint8_t> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i);
    ASSERT_EQ(f.writeUncached(data.size(), data.data()), 0);
    ASSERT_EQ(f.sync(), 0);
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(f.fileSize(), 1000);
    ASSERT_EQ(f.openRead(), 0);
    std::vector<std::uint8_t> back(1000);
    ASSERT_EQ(f.readForkWithProgress(back.size(), back.data(), true, nullptr, nullptr), 0);
    EXPECT_EQ(back, data);
    ASSERT_EQ(f.setPosition(990), 0);
    EXPECT_EQ(f.read(20, back.data()), 260);  // short
    ASSERT_EQ(f.setPosition(990), 0);
    EXPECT_EQ(f.readForkWithProgress(20, back.data(), false, nullptr, nullptr), 260);
    f.close();
    EXPECT_EQ(ElOpFile(path("none/x.dat")).resolveFSRef(), 266);
    EXPECT_EQ(ElOpFile().resolveFSRef(), 256);
    EXPECT_EQ(ElOpFile(path("missing.bin")).openRead(), -43);
    EXPECT_EQ(f.deleteFile(), 0);
    EXPECT_FALSE(f.exists());
}

}  // namespace
