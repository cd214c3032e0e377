// The program's named images of buttons: every name draws, template images
// (and cursors' glyphs) follow the appearance, the pairs' glyphs are bright, dim
// or dark, and a button given an image shows it (its alternate while on) with
// its title as its tool tip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include <string>

#include "platform/qt/qtButtonImages.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

using kv::qt::namedImage;
using kv::qt::testing::iconLuminance;

TEST(ButtonImages, TemplatesFollowTheAppearanceAndThePairsKeepTheirGlyphs)
{
    kv::qt::testing::app();
    // The template images, and the tracing tools' cursors (black glyphs outlined in
    // white), drawn as templates too.
    const char* templates[] = {"go forward template", "go back template", "skip to end template",
                               "skip to start template", "go up template", "go down template",
                               "icon optimize", "icon optimize h", "icon openhand",
                               "cur00002", "cur00003", "cur00004", "cur00005", "cur00007", "cursor1",
                               "cursor2",  "cur_forw", "spine_to", "magnet_t"};
    for (const char* n : templates) {
        const QIcon icon = namedImage(n);
        ASSERT_FALSE(icon.isNull()) << n;
        const double light = iconLuminance(icon);
        EXPECT_GE(light, 0) << n;
        EXPECT_LT(light, 0.3) << n;  // dark text on light buttons
    }
    {
        kv::qt::testing::DarkAppearance dark;
        ASSERT_TRUE(kv::qt::paletteIsDark());
        for (const char* n : templates)
            EXPECT_GT(iconLuminance(namedImage(n)), 0.7) << n;
    }
    // The pairs: a bright, a dim and a dark glyph whatever the appearance.
    for (const char* base : {"iconmonstr-sort-2-240", "iconmonstr-redo-7-240", "iconmonstr-synchronization-4-240",
                             "iconmonstr-x-mark-thin-240"}) {
        const double bright = iconLuminance(namedImage(std::string(base) + " bright"));
        const double dark = iconLuminance(namedImage(std::string(base) + " dark"));
        EXPECT_GT(bright, 0.8) << base;
        EXPECT_LT(dark, 0.2) << base;
        kv::qt::testing::DarkAppearance inDark;
        EXPECT_DOUBLE_EQ(iconLuminance(namedImage(std::string(base) + " bright")), bright) << base;
    }
    const double dim = iconLuminance(namedImage("iconOpenHand dimm"));
    EXPECT_GT(dim, iconLuminance(namedImage("iconOpenHand dark")) + 0.3);
    EXPECT_LT(dim, 0.8);
    // Names no image has, and names that would reach outside the cursors' folder.
    for (const char* n : {"", "iconmonstr-sort-2-240", "iconmonstr-sort-2-240 grey", "no such image", "../cursors/cursor1",
                          "ui/BioImageWindow"})
        EXPECT_TRUE(namedImage(n).isNull()) << n;
}

TEST(ButtonImages, AButtonShowsItsImageItsAlternateWhileOnAndItsTitleAsToolTip)
{
    kv::qt::testing::app();
    QPushButton shift("S");
    ASSERT_TRUE(kv::qt::setButtonImage(&shift, "iconOpenHand dark", "iconOpenHand dimm"));
    EXPECT_TRUE(shift.text().isEmpty());
    EXPECT_EQ(shift.toolTip(), "S");
    const double normal = iconLuminance(shift.icon());
    // Held down, the button that is not checkable shows the alternate image.
    auto mouse = [&](QEvent::Type type) {
        QMouseEvent e(type, QPointF(3, 3), shift.mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&shift, &e);
    };
    mouse(QEvent::MouseButtonPress);
    EXPECT_GT(iconLuminance(shift.icon()), normal + 0.3);
    mouse(QEvent::MouseButtonRelease);
    EXPECT_DOUBLE_EQ(iconLuminance(shift.icon()), normal);
    // Given its images again, it still has one alternate.
    ASSERT_TRUE(kv::qt::setButtonImage(&shift, "iconOpenHand dark", "iconOpenHand dimm"));
    EXPECT_EQ(shift.toolTip(), "S");
    mouse(QEvent::MouseButtonPress);
    EXPECT_GT(iconLuminance(shift.icon()), normal + 0.3);
    mouse(QEvent::MouseButtonRelease);
    EXPECT_DOUBLE_EQ(iconLuminance(shift.icon()), normal);

    // A checkable button: the alternate image is its on state's; a tool tip of its own stays.
    QPushButton reset("Reg");
    reset.setCheckable(true);
    reset.setToolTip("reset");
    ASSERT_TRUE(kv::qt::setButtonImage(&reset, "iconmonstr-x-mark-thin-240 bright", "iconmonstr-x-mark-thin-240 dark"));
    EXPECT_EQ(reset.toolTip(), "reset");
    EXPECT_GT(iconLuminance(reset.icon(), QIcon::Off), iconLuminance(reset.icon(), QIcon::On) + 0.5);

    // A tool button keeps its title beside the image it shows alone.
    QToolButton tool;
    tool.setText("Zoom");
    ASSERT_TRUE(kv::qt::setButtonImage(&tool, "go up template"));
    EXPECT_EQ(tool.text(), "Zoom");
    EXPECT_EQ(tool.toolButtonStyle(), Qt::ToolButtonIconOnly);

    // A name without an image leaves the button as it was.
    QPushButton plain("All");
    EXPECT_FALSE(kv::qt::setButtonImage(&plain, "no such image"));
    EXPECT_EQ(plain.text(), "All");
    EXPECT_TRUE(plain.icon().isNull());
    EXPECT_FALSE(kv::qt::setButtonImage(nullptr, "go up template"));
}

} // namespace
