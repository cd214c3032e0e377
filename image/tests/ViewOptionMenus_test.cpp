// The image option menus of the menu bar: inserted once in front of the
// application's option menu, rebuilt at each showing, validated strictly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/ImageOptionMenus.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/tests/KeptState.h"
#include "image/tests/MenuTesting.h"

namespace qtt = kv::qt::testing;
using menutesting::itemWithTag;

namespace {

std::vector<std::string> titles(kv::host::Menu* m)
{
    std::vector<std::string> out;
    for (int i = 0; m && i < m->itemCount(); ++i)
        out.push_back(m->item(i)->title());
    return out;
}

} // namespace

TEST(ImageOptionMenus, InsertedOnceBeforeTheOptionMenuAndRebuiltAtEachShowing)
{
    keptstate::KeptUserInterface keptUi;
    qtt::host();
    kv::qt::QtMenu bar("");
    kv::qt::QtMenu options("Option");
    bar.addItem("File", "", "", 0, 0);
    bar.addItem("Option", "", "", 0, 0)->setSubmenu(&options);
    bar.addItem("Window", "", "", 0, 0);
    setImageOptionMenuBar([&] { return static_cast<kv::host::Menu*>(&bar); },
                          [&] { return static_cast<kv::host::Menu*>(&options); });

    showImageOptionMenus(true);
    showImageOptionMenus(true);  // a second image window activated
    EXPECT_EQ(titles(&bar), (std::vector<std::string>{"File", "ImageOption(general)", "ImageOption(each image)",
                                                      "Option", "Window"}));
    kv::host::Menu* general = bar.item(1)->submenu();
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(titles(general),
              (std::vector<std::string>{"Save back parameters", "automatic synch image/movie frame", "ROI",
                                        "Keep params among segments", "Export Image Format...", "Time Stamp...",
                                        "Animation Rate...", "Mouse Cursor Shape NOT Change",
                                        "Position Length Measure Options...", "Show subregion boundary"}));
    EXPECT_EQ(titles(general->item(3)->submenu()).at(2), "   ROIs");
    kv::host::Menu* local = bar.item(2)->submenu();
    ASSERT_NE(local, nullptr);
    kv::host::MenuItem* filter = itemWithTag(local, 31013);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->keyEquivalent(), "f");
    EXPECT_EQ(filter->keyModifiers(), unsigned(kv::host::ModControl));
    EXPECT_EQ(itemWithTag(local, 31137)->title().rfind("line edge detection", 0), 0u);
    // The cluster analysis, grey for a one-channel image, says in its tip what it needs.
    EXPECT_NE(itemWithTag(local, 31124)->toolTip().find("two or more channels"), std::string::npos);
    EXPECT_EQ(local->item(local->itemCount() - 1)->title(), "backteria tracker");

    showImageOptionMenus(false);
    EXPECT_EQ(titles(&bar), (std::vector<std::string>{"File", "Option", "Window"}));
    EXPECT_EQ(globalOptionMenu().nsMenu, nullptr);
    EXPECT_EQ(localOptionMenu().nsMenu, nullptr);
    showImageOptionMenus(true);
    ASSERT_EQ(bar.itemCount(), 5);
    EXPECT_EQ(bar.item(1)->submenu()->itemCount(), 10);
    showImageOptionMenus(false);
    setImageOptionMenuBar(nullptr, nullptr);
}

// The toolkit activates the next window before the last one resigns: the
// resigning window must not take away the menus the new one showed.
TEST(ImageOptionMenus, AWindowThatResignsAfterTheNextOneShowedThemLeavesThem)
{
    keptstate::KeptUserInterface keptUi;
    qtt::host();
    kv::qt::QtMenu bar("");
    bar.addItem("File", "", "", 0, 0);
    setImageOptionMenuBar([&] { return static_cast<kv::host::Menu*>(&bar); }, nullptr);
    const int first = 0, second = 0, panel = 0;
    const std::vector<std::string> shown{"File", "ImageOption(general)", "ImageOption(each image)"};
    const std::vector<std::string> none{"File"};
    struct Step {
        const int* window;
        bool show;
        const std::vector<std::string>& after;
    } steps[] = {
        {&first, true, shown},   // the first image window becomes main
        {&second, true, shown},  // the second one becomes main ...
        {&first, false, shown},  // ... and only then the first resigns
        {&panel, true, shown},   // the utility panel becomes main
        {&second, false, shown},
        {&panel, false, none},   // a plot window becomes main
        {&first, true, shown},
        {&first, false, none},   // the usual order: resign, then activate
        {&second, true, shown},
    };
    for (const Step& s : steps) {
        showImageOptionMenus(s.show, s.window);
        const char* who = s.window == &first ? "first" : (s.window == &second ? "second" : "panel");
        EXPECT_EQ(titles(&bar), s.after) << who << (s.show ? " shows" : " hides");
    }
    showImageOptionMenus(false);  // without a window: gone whoever showed them
    EXPECT_EQ(titles(&bar), none);
    setImageOptionMenuBar(nullptr, nullptr);
}

TEST(ImageOptionMenus, ItemsAreEnabledOnlyForAnAnswerOfZeroAndNeedAMainWindow)
{
    keptstate::KeptUserInterface keptUi;
    qtt::host();
    kv::qt::QtMenu bar("");
    setImageOptionMenuBar([&] { return static_cast<kv::host::Menu*>(&bar); }, nullptr);
    showImageOptionMenus(true);
    ASSERT_EQ(bar.itemCount(), 2);  // no option menu: at the end, in order
    EXPECT_EQ(bar.item(0)->title(), "ImageOption(general)");

    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 4, 4, 1, 1, 1), 0);
    BioImage::LocalOptionMenu& local = localOptionMenu();
    local.target = &im;
    local.updateItemStates();
    // One channel: "Intensity Scattered Plots" is not handled (270) and so disabled here.
    EXPECT_FALSE(itemWithTag(local.nsMenu, 31022)->isEnabled());
    EXPECT_TRUE(itemWithTag(local.nsMenu, 31105)->isEnabled());
    EXPECT_FALSE(itemWithTag(local.nsMenu, 31133)->isEnabled());  // in the 3D submenu: one plane
    // A code nobody answers stays disabled.
    EXPECT_FALSE(itemWithTag(local.nsMenu, 31206)->isEnabled());

    if (kv::host::host()->mainWindow() == nullptr)
        EXPECT_EQ(local.performItem(31105), -9874);
    EXPECT_EQ(local.performItem(0), -9874);
    showImageOptionMenus(false);
    setImageOptionMenuBar(nullptr, nullptr);
}
