// The Help menu opens manual pages through the URL opener.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/appMenus.h"
#include "app/helpMenu.h"
#include "platform/alertHost.h"
#include "platform/host.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"
#include "platform/resourceFolder.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/recordingUrlOpener.h"

namespace {


kv::host::Menu* helpMenu()
{
    kv::host::Menu* bar = mainMenu();
    for (int i = 0; bar && i < bar->itemCount(); ++i)
        if (bar->item(i)->title() == "Help")
            return bar->item(i)->submenu();
    return nullptr;
}

}  // namespace

TEST(HelpMenu, EachItemOpensItsManualPageWithItsAnchor)
{
    kv::qt::testing::host();
    // An installed manual with every page the menu names.
    kdtest::TempFolder resources;
    const std::string manual = resources.dir().string() + "/Kelv Desk manual";
    std::filesystem::create_directories(manual);
    for (const kv::help::Page& p : kv::help::pages) {
        const std::string page = p.page;
        kdtest::writeFileBytes(manual + "/" + page.substr(0, page.find('#')), {'<', '/', '>'});
    }
    ::setenv("KD_RESOURCES", resources.dir().c_str(), 1);
    buildApplicationMenus();
    kv::host::Menu* help = helpMenu();
    ASSERT_NE(help, nullptr);
    ASSERT_EQ(help->itemCount(), kv::help::pageCount);
    EXPECT_EQ(help->item(0)->title(), "Contents");
    EXPECT_EQ(help->item(kv::help::pageCount - 1)->title(), "History");

    // No browser can be started: each item says so, in the opener's words.
    kdtest::RecordingUrlOpener opener;
    opener.answer = kStatusError;
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    {
        kdtest::UseAsCurrent<kv::UrlOpener> openerInUse(opener);
        kdtest::UseAsCurrent<kv::AlertHost> alerts(kv::HeadlessAlertHost::shared());
        for (int i = 0; i < help->itemCount(); ++i)
            EXPECT_TRUE(performApplicationAction(help->item(i)));
    }
    const auto said = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(said.size(), std::size_t(kv::help::pageCount));
    for (const auto& a : said)
        EXPECT_EQ(a.request.message, "no browser");

    ASSERT_EQ(opener.urls.size(), std::size_t(kv::help::pageCount));
    const std::string folder = "file://" + kv::resourcesFolder() + "/Kelv%20Desk%20manual/";
    EXPECT_EQ(opener.urls[0].rfind(folder, 0), 0u) << opener.urls[0];
    EXPECT_EQ(opener.urls[0].substr(folder.size()), "contents.html");
    EXPECT_EQ(opener.urls[5].substr(folder.size()), "imaging.html#imageOptionMenu");
    EXPECT_EQ(kv::help::pageUrl(""), "");
    ::unsetenv("KD_RESOURCES");
}

// The help items of the option menus carry the titles of those menus; a page
// the installed manual lacks is said in a message, not opened into nothing.
TEST(HelpMenu, ItemsNameTheMenusThereAreAndAMissingPageIsSaid)
{
    kv::qt::testing::host();
    std::vector<std::string> titles;
    for (const kv::help::Page& p : kv::help::pages)
        titles.push_back(p.title);
    for (const char* menu : {"ImageOption(general) Menu", "ImageOption(each image) Menu", "A/D Option Menu"})
        EXPECT_NE(std::find(titles.begin(), titles.end(), menu), titles.end()) << menu;
    EXPECT_EQ(std::find(titles.begin(), titles.end(), std::string("Misc Option Menu")), titles.end());

    kdtest::TempFolder empty;
    ::setenv("KD_RESOURCES", empty.dir().c_str(), 1);
    kdtest::RecordingUrlOpener opener;
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    {
        kdtest::UseAsCurrent<kv::UrlOpener> openerInUse(opener);
        kdtest::UseAsCurrent<kv::AlertHost> alerts(kv::HeadlessAlertHost::shared());
        kv::help::openPage("contents.html");
    }
    ::unsetenv("KD_RESOURCES");
    EXPECT_TRUE(opener.urls.empty());
    const auto records = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].request.message.find("\"contents.html\" is not installed"), std::string::npos)
        << records[0].request.message;
}

// Where no browser is installed, xdg-open finds no program for the page and
// says so on standard error only: the item says it in a sentence.
TEST(HelpMenu, AnItemWhereNoBrowserIsInstalledSaysSo)
{
    kv::qt::testing::host();
    kdtest::TempFolder temp;
    const std::string manual = temp.dir().string() + "/Kelv Desk manual";
    std::filesystem::create_directories(manual);
    kdtest::writeFileBytes(manual + "/contents.html", {'<', '/', '>'});
    const std::string bin = temp.path("bin");
    std::filesystem::create_directories(bin);
    {
        const std::string script = "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
        kdtest::writeFileBytes(bin + "/xdg-open", std::vector<std::uint8_t>(script.begin(), script.end()));
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    kdtest::ScopedEnv searchPath("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    ::setenv("KD_RESOURCES", temp.dir().c_str(), 1);
    kv::HeadlessAlertHost::shared().clear();
    kv::HeadlessAlertHost::shared().setEcho(false);
    {
        kdtest::UseAsCurrent<kv::AlertHost> alerts(kv::HeadlessAlertHost::shared());
        kv::help::openPage("contents.html");
    }
    const std::string url = kv::help::pageUrl("contents.html");
    ::unsetenv("KD_RESOURCES");
    const auto records = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].request.message, "No web browser or other program that opens \"" + url + "\" is installed.");
    kv::HeadlessAlertHost::shared().clear();
}
