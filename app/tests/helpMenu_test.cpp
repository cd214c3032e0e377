// The Help menu opens manual pages through the URL opener.
#include <gtest/gtest.h>

#include <vector>

#include "app/appMenus.h"
#include "app/helpMenu.h"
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
    buildApplicationMenus();
    kv::host::Menu* help = helpMenu();
    ASSERT_NE(help, nullptr);
    ASSERT_EQ(help->itemCount(), 11);
    EXPECT_EQ(help->item(0)->title(), "Contents");
    EXPECT_EQ(help->item(10)->title(), "History");

    kdtest::RecordingUrlOpener opener;
    opener.answer = kStatusError;  // a browser that fails is not reported
    {
        kdtest::UseAsCurrent<kv::UrlOpener> openerInUse(opener);
        for (int i = 0; i < help->itemCount(); ++i)
            EXPECT_TRUE(performApplicationAction(help->item(i)));
    }

    ASSERT_EQ(opener.urls.size(), 11u);
    const std::string folder = "file://" + kv::resourcesFolder() + "/Kelv%20Desk%20manual/";
    EXPECT_EQ(opener.urls[0].rfind(folder, 0), 0u) << opener.urls[0];
    EXPECT_EQ(opener.urls[0].substr(folder.size()), "contents.html");
    EXPECT_EQ(opener.urls[5].substr(folder.size()), "imaging.html#imageOptionMenu");
    EXPECT_EQ(opener.urls[8].substr(folder.size()), "general.html#anchor6194491");
    EXPECT_EQ(kv::help::pageUrl(""), "");
}
