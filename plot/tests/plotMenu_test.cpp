// The base plot's context menu: fit types, line width and marker size, and the
// marker styles of one or several series, built on the Qt host's menus.
#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/graph.h"
#include "plot/graph/plotXY.h"

namespace {

// Builds the "styles" property for n series. Entry 1 is a circle and the others are squares, so a
// test can tell whether a menu shows the style of the right series.
kv::Value styles(int n)
{
    kv::Value a = kv::Value::array();
    for (int i = 0; i < n; ++i) {
        kv::Value s = kv::Value::dictionary();
        s.set("markerType", i == 1 ? "circle" : "square");
        s.set("pattern", "fill");
        a.append(s);
    }
    return a;
}

TEST(PlotMenu, FitItemsInMenuOrderWithTheCurrentTypeOn)
{
    kv::qt::testing::host();
    graph::Graph g(nullptr);
    graph::Plot& p = *g.plots.at(0);
    p.fitType = 3;
    auto menu = kv::host::host()->createMenu("");
    auto fit = kv::host::host()->createMenu("fit");
    p.buildContextMenu(menu.get(), fit.get());
    std::vector<long> tags;
    for (int i = 0; i < fit->itemCount(); ++i) {
        tags.push_back(fit->item(i)->tag());
        // The check mark goes by the tag, not by the position: type 3 is the third item, at
        // position 2.
        EXPECT_EQ(fit->item(i)->isChecked(), fit->item(i)->tag() == 3);
    }
    // Types 3 and 2 change places in the menu, so code that took an item's position for its fit
    // type would mix them up.
    EXPECT_EQ(tags, (std::vector<long>{0, 1, 3, 2, 4, 5, 6}));
    // The fit items went to the menu passed second. The plot has no styles yet, so the line width
    // is all that the main menu gets.
    ASSERT_EQ(menu->itemCount(), 1);
    EXPECT_EQ(menu->item(0)->title(), "line width (1.0)..");

    fit->item(4)->setChecked(false);
    p.contextMenuAction(fit->item(4)); // "double exponential (no offset)"
    EXPECT_EQ(p.fitType, 4);
    EXPECT_FALSE(p.recalcFlag);
    p.drawMode = 2;
    // The menu is emptied first so that the count covers this build alone. A null fit menu is
    // accepted and just leaves the fit items out.
    menu->removeAllItems();
    p.buildContextMenu(menu.get(), nullptr);
    EXPECT_EQ(menu->itemCount(), 0); // bars draw no line
}

TEST(PlotMenu, StyleItemsOfOneAndOfThreeSeries)
{
    kv::qt::testing::host();
    graph::Graph g(nullptr);
    graph::Plot& p = *g.plots.at(0);
    p.properties.set("styles", styles(1));
    auto menu = kv::host::host()->createMenu("");
    p.buildContextMenu(menu.get(), nullptr);
    kv::host::MenuItem* style = menu->item(menu->itemCount() - 1);
    ASSERT_EQ(style->title(), "style");
    kv::host::Menu* sub = style->submenu();
    ASSERT_NE(sub, nullptr);
    std::vector<std::string> titles;
    for (int i = 0; i < sub->itemCount(); ++i)
        if (!sub->item(i)->isSeparator())
            titles.push_back(sub->item(i)->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"square", "circle", "fill", "open"}));

    p.contextMenuAction(sub->item(1)); // "circle" for series 0
    EXPECT_EQ(*p.properties.get("styles").at(0).get("markerType").asString(), "circle");

    p.properties.set("styles", styles(3));
    auto menu3 = kv::host::host()->createMenu("");
    p.buildContextMenu(menu3.get(), nullptr);
    // With more than one series the style item holds a submenu per series. The titles count from
    // 1, so the submenu at index 2 is "3".
    kv::host::Menu* sub3 = menu3->item(menu3->itemCount() - 1)->submenu();
    ASSERT_NE(sub3, nullptr);
    ASSERT_EQ(sub3->itemCount(), 3);
    EXPECT_EQ(sub3->item(2)->title(), "3");
    EXPECT_TRUE(sub3->item(1)->submenu()->item(1)->isChecked()); // series 2 is a circle

    // A style index outside the array changes nothing.
    kv::host::MenuItem* open = sub3->item(2)->submenu()->item(4);
    ASSERT_EQ(open->title(), "open");
    // The action finds the style to change through the item's tag. Only indices 0 to 2 exist here,
    // and since entry 2 starts as "fill", a wrongly applied "open" would show in the check below.
    open->setTag(9);
    p.contextMenuAction(open);
    EXPECT_EQ(*p.properties.get("styles").at(2).get("pattern").asString(), "fill");
}

TEST(PlotMenu, LineWidthAskedThroughTheTextDialog)
{
    kv::qt::testing::host();
    graph::Graph g(nullptr);
    graph::Plot& p = *g.plots.at(0);
    auto menu = kv::host::host()->createMenu("");
    p.buildContextMenu(menu.get(), nullptr);
    std::string asked;
    // The dialog is a hook shared by the whole program, and this one writes to a local variable by
    // reference. It must be replaced before the test returns, or a later call would write to a
    // dead variable.
    graph::setTextInputDialog([&](const std::string& prompt, const std::string&, kv::host::Window*) {
        asked = prompt;
        return std::optional<std::string>("2.5");
    });
    p.contextMenuAction(menu->item(0));
    EXPECT_EQ(asked, "line width?");
    EXPECT_EQ(p.lineWidth, 2.5);
    // An empty optional stands for a cancelled dialog, which is not the same as an empty text.
    graph::setTextInputDialog([](const std::string&, const std::string&, kv::host::Window*) {
        return std::optional<std::string>();
    });
    p.contextMenuAction(menu->item(0)); // cancelled: unchanged
    EXPECT_EQ(p.lineWidth, 2.5);
    // Clears the stub so that tests run later in the same process do not get its answer.
    graph::setTextInputDialog({});
}

} // namespace
