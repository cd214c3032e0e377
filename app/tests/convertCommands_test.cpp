// File ▸ Convert: CZI files to NIfTI volumes or compressed copies, NRRD volumes
// to gzip-compressed NIfTI, from the menu through the open panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <filesystem>
#include <fstream>

#include "app/appMenus.h"
#include "app/convertCommands.h"
#include "app/kelv_cocoa.h"
#include "formats/czi/CZICompress.h"
#include "formats/czi/CziContainer.h"
#include "formats/nifti/BioImageNii.h"
#include "foundation/LogWindow.h"
#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "platform/alertHost.h"
#include "platform/panels.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

namespace fs = std::filesystem;
namespace qtt = kv::qt::testing;

namespace {

// Drives the Convert submenu the way a user would: a test scripts the panel's answer, sends the
// menu item to the delegate, then pumps events until the run ends and looks at the files, the
// progress window and the recorded alerts. The helpers find the item, write small CZI files and
// find the window on screen. The fixture puts its own panel and alert hosts in place and blanks
// the CZI preferences, so the panel's answer and any preference a test depends on must be set
// before the item is run.
kv::host::MenuItem* convertItem(const std::string& title)
{
    kv::host::Menu* file = mainMenu()->item(1)->submenu();
    for (int i = 0; file && i < file->itemCount(); ++i)
        if (file->item(i)->title() == "Convert")
            if (kv::host::Menu* sub = file->item(i)->submenu())
                for (int j = 0; j < sub->itemCount(); ++j)
                    if (sub->item(j)->title() == title)
                        return sub->item(j);
    return nullptr;
}

// Writes one Gray8 sub-block per plane, all covering the same rectangle and told apart by their Z
// index. Each plane is filled with 10 * z + 1, so three planes hold 1, 11 and 21; from z = 26 on
// the value would wrap in its byte. An ASSERT that fails here returns from this helper only, and
// the calling test goes on.
void writeCzi(const std::string& path, int w, int h, int planes)
{
    czi::Writer out;
    ASSERT_EQ(out.create(path), 0);
    for (int z = 0; z < planes; ++z) {
        czi::SubBlockInfo i;
        i.pixelType = czi::PixelType::Gray8;
        i.logicalRect = {0, 0, w, h};
        i.physicalWidth = w;
        i.physicalHeight = h;
        i.dimensions = {{'Z', z, 1, 1, 0}};
        std::vector<std::uint8_t> d(std::size_t(w * h), std::uint8_t(10 * z + 1));
        ASSERT_EQ(out.addSubBlock(i, d), 0);
    }
    ASSERT_EQ(out.close(), 0);
}

// Only a visible window counts, so nullptr means that nothing is shown, even if a hidden progress
// window still exists. The button is part of the match because the tests go on to use it.
QWidget* progressWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Converting" && w->findChild<QPushButton*>())
            return w;
    return nullptr;
}

struct ConvertCommand : ::testing::Test {
    kdtest::TempFolder temp;
    // The host pointer set in SetUp points at this member, which is why TearDown has to put the
    // previous host back before the fixture is destroyed.
    kv::ScriptedPanelHost panels;
    kv::PanelHost* previousPanels = nullptr;
    kv::AlertHost* previousAlerts = nullptr;
    std::unique_ptr<kelv_cocoa> delegate;

    void SetUp() override
    {
        qtt::host();
        kv::qt::installDialogHost();
        wincNS::installAsDefaultController();
        kelv_cocoa::Environment env;
        env.withWindows = false;
        delegate = std::make_unique<kelv_cocoa>(env);
        buildApplicationMenus();
        // The headless host is shared by the whole process; without clearing it, alerts of an
        // earlier test would be counted in this one.
        kv::HeadlessAlertHost::shared().clear();
        kv::HeadlessAlertHost::shared().setEcho(false);
        previousAlerts = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
        previousPanels = kv::PanelHost::setCurrent(&panels);
        // An empty value makes a preference count as missing, so each test starts from the
        // defaults and not from what an earlier test stored.
        for (const kv::convert::CziPreference& p : kv::convert::cziPreferences())
            Pref(kv::Value(std::string(p.key))).setValue(kv::Value());
    }
    void TearDown() override
    {
        kv::PanelHost::setCurrent(previousPanels);
        kv::AlertHost::setCurrent(previousAlerts);
    }
    // Calls the delegate directly, without going through the Qt action or the front window. A
    // missing item ends only this function, with the title in the failure text.
    void run(const char* title)
    {
        kv::host::MenuItem* item = convertItem(title);
        ASSERT_NE(item, nullptr) << title;
        delegate->menuAction(item);
    }
};

} // namespace

TEST_F(ConvertCommand, CziToNiftiRunsInTheBackgroundWithProgressAndAbort)
{
    const std::string a = temp.path("a.czi"), b = temp.path("b.czi");
    writeCzi(a, 8, 6, 3);
    writeCzi(b, 4, 4, 2);
    // The wording depends on the number of files: one gives "file", two give "and other" and
    // "files". Only the first name is spelled out, without its folder.
    EXPECT_EQ(kv::convert::progressMessage({a}, "nii"), "Converting \"a.czi\" to .nii file.");
    EXPECT_EQ(kv::convert::progressMessage({a, b}, "nii.gz"), "Converting \"a.czi\" and other to .nii.gz files.");

    // kinds 1 and 2, with a binning of 0 (counted as 1)
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        const std::string ext = kind == 1 ? "nii" : "nii.gz";
        Pref(kv::Value("ConvertCZI_kind")).setValue(kv::Value(kind));
        Pref(kv::Value("ConvertCZItoNII_bin")).setValue(kv::Value(0));
        // The answer has to be scripted before the item runs, because the panel is asked inside
        // the menu action.
        panels.choose(std::vector<std::string>{a, b});
        run("Zeiss CZI..");
        const kv::PanelOptions seen = panels.seen().back();
        EXPECT_EQ(seen.message, "Select .czi files to convert");
        EXPECT_EQ(seen.prompt, "Convert");
        EXPECT_TRUE(seen.allowsMultipleSelection);
        ASSERT_EQ(seen.allowedTypes.size(), 1u);
        EXPECT_EQ(seen.allowedTypes[0].extension, "czi");
        EXPECT_NE(seen.accessoryView, nullptr);
        // every missing preference was stored with its default before the panel ran
        EXPECT_EQ(Pref(kv::Value("ConvertCZItoNII_chan3")).value(), kv::Value(true));
        EXPECT_EQ(Pref(kv::Value("ConvertCZI_invertZ")).value(), kv::Value(false));
        EXPECT_EQ(Pref(kv::Value("ConvertCZItoNII_pixelSizeUm")).value(), kv::Value(1));
        // The files are written while events are pumped; opening them before the run has ended
        // could meet a missing or half-written volume.
        ASSERT_TRUE(qtt::pumpUntil([] { return !kv::convert::runUnderWay(); }, 20000));
        for (const auto& [source, w, planes] : {std::tuple{a, 8, 3}, std::tuple{b, 4, 2}}) {
            // Dropping three characters leaves the dot in place: "a.czi" becomes "a." and then
            // "a.nii" or "a.nii.gz".
            const std::string out = source.substr(0, source.size() - 3) + ext;
            BioImageNii nii;
            ASSERT_EQ(nii.openFile(out, nullptr), 0) << out;
            // The widths come out as 8 and 4, unchanged from the sources, which is how a binning
            // of 0 is seen to act as 1.
            EXPECT_EQ(nii.subRect(0).s.x, w);
            EXPECT_EQ(nii.planeCount, planes);
        }
        EXPECT_EQ(progressWindow(), nullptr) << "the progress window closes after the last file";
        EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
    }

    // the progress window and its abort button; a file that cannot be opened
    fs::remove(temp.path("a.nii.gz"));
    Pref(kv::Value("ConvertCZI_kind")).setValue(kv::Value(2));
    const std::string bad = temp.path("bad.czi");
    { std::ofstream(bad) << "no CZI"; }
    panels.choose(std::vector<std::string>{bad});
    run("Zeiss CZI..");
    // No events are pumped between the menu action and this look, so the window must already be up
    // when the action returns.
    QWidget* progress = progressWindow();
    ASSERT_NE(progress, nullptr);
    EXPECT_NE(progress->findChild<QLabel*>()->text().toStdString().find("\"bad.czi\""), std::string::npos);
    QPushButton* abort = progress->findChild<QPushButton*>();
    EXPECT_EQ(abort->text(), "abort");
    EXPECT_EQ(abort->size(), QSize(70, 20));
    // QRect::right() is the last column inside the rectangle, hence the + 1. A 70 wide button
    // starting at x = 100 has right() 169 and ends at 170, so the window must be at least 190
    // wide.
    EXPECT_GE(progress->width(), abort->geometry().right() + 1 + 20);
    abort->click();
    // The flag is raised within the click itself, before any further events are handled.
    EXPECT_NE(*kv::convert::abortFlag(), 0);
    ASSERT_TRUE(qtt::pumpUntil([] { return !kv::convert::runUnderWay(); }, 20000));
    // a file that cannot be opened is named in one message when the run ends
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    // The loop above left no alerts, so this one belongs to the bad file. It is reported even
    // though abort was pressed.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].request.message.find("\"bad.czi\""), std::string::npos) << alerts[0].request.message;
}

TEST_F(ConvertCommand, CziKindZeroOpensACompressionWindowPerFile)
{
    std::vector<std::string> files;
    for (const char* n : {"x.czi", "y.czi", "z.czi"}) {
        files.push_back(temp.path(n));
        writeCzi(files.back(), 4, 3, 2);
    }
    Pref(kv::Value("ConvertCZI_kind")).setValue(kv::Value(0));
    panels.choose(files);
    run("Zeiss CZI..");
    // Kind 0 does not go through the background run, so neither the run flag nor the progress
    // window can tell when it is done. The test therefore polls for the output files: "x.czi"
    // loses four characters and becomes "x_compress.czi".
    EXPECT_FALSE(kv::convert::runUnderWay());
    EXPECT_EQ(progressWindow(), nullptr);
    ASSERT_TRUE(qtt::pumpUntil(
        [&] {
            for (const std::string& f : files)
                if (!fs::exists(f.substr(0, f.size() - 4) + "_compress.czi"))
                    return false;
            return true;
        },
        20000));
    // a cancelled panel converts nothing
    panels.cancel();
    // Kind 1 would write x.nii beside x.czi, so the missing file shows that the cancelled panel
    // stopped the command.
    Pref(kv::Value("ConvertCZI_kind")).setValue(kv::Value(1));
    run("Zeiss CZI..");
    EXPECT_FALSE(kv::convert::runUnderWay());
    EXPECT_FALSE(fs::exists(temp.path("x.nii")));
}

TEST_F(ConvertCommand, NrrdFilesBecomeNiftiBesideThemAndAFailureStopsNoOther)
{
    KD_REQUIRE_TESTDATA(root);
    const std::string a = temp.path("a.nrrd"), b = temp.path("b.nrrd"), bad = temp.path("bad.nrrd");
    // The volumes are copied because the results are written beside their sources, which must not
    // happen in the test data folder.
    fs::copy_file(root + "/nrrd/brain3_uchar_raw.nrrd", a);
    fs::copy_file(root + "/nrrd/brain3_float_gzip.nrrd", b);
    { std::ofstream(bad) << "NRRD0004\ntype: float\n"; }
    // The bad file stands between the two good ones, so b.nii.gz can only appear if the run
    // carries on after a failure.
    panels.choose(std::vector<std::string>{a, bad, b});
    run("nrrd -> nii.gz");
    const kv::PanelOptions seen = panels.seen().back();
    EXPECT_EQ(seen.message, "Select .nrrd files to convert");
    EXPECT_EQ(seen.prompt, "Convert .nrrd to .nii.gz");
    ASSERT_EQ(seen.allowedTypes.size(), 1u);
    EXPECT_EQ(seen.allowedTypes[0].extension, "nrrd");
    // the converter is waited for off the main thread, under the progress window
    EXPECT_NE(progressWindow(), nullptr);
    ASSERT_TRUE(qtt::pumpUntil([] { return !kv::convert::runUnderWay(); }, 60000));
    EXPECT_EQ(progressWindow(), nullptr);
    EXPECT_TRUE(fs::exists(temp.path("a.nii.gz")));
    EXPECT_TRUE(fs::exists(temp.path("b.nii.gz")));
    EXPECT_FALSE(fs::exists(temp.path("bad.nii.gz")));
    // rfind with position 0 can match only at the very start, so this tests for the prefix "error:
    // ".
    EXPECT_EQ(lastErrorMessage().rfind("error: ", 0), 0u) << lastErrorMessage();
    const auto alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].request.message.find("\"bad.nrrd\""), std::string::npos);
}

TEST_F(ConvertCommand, ItemsOfTheApplicationReachItWithAWindowInFront)
{
    // the Log window is the main window: items that carry an action of the
    // application's and no tag pass it by (it takes every message)
    LogWindow log;
    ASSERT_EQ(log.openWindow({100, 100, 300, 200}, "Log", true), 0);
    QWidget* top = static_cast<kv::qt::QtWindow*>(log.window())->widget();
    qtt::showAndWait(top);
    top->activateWindow();
    // The Log window must really be active before the item is triggered; otherwise the test would
    // pass without a window in the way.
    ASSERT_TRUE(qtt::pumpUntil([&] { return QApplication::activeWindow() == top; }, 2000));
    const std::size_t before = panels.seen().size();
    panels.cancel();
    // A missing item gives a null pointer that the cast passes on, so the check below covers both
    // a missing item and one of another type.
    auto* item = dynamic_cast<kv::qt::QtMenuItem*>(convertItem("nrrd -> nii.gz"));
    ASSERT_NE(item, nullptr);
    // Triggers the Qt action instead of calling the delegate as run() does, since the route past
    // the front window is what is tested here.
    item->action_()->trigger();
    qtt::pumpEvents();
    ASSERT_EQ(panels.seen().size(), before + 1);
    EXPECT_EQ(panels.seen().back().message, "Select .nrrd files to convert");
}
