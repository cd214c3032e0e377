// The image operation dialogs on the offscreen host: typed values are clamped
// and written back, sliders and texts follow each other, the subsample links
// spread a percentage over the axes, and Cancel keeps the start values.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

#include "foundation/wincNS.h"
#include "neuron/ns/src/gui/image_dialogs.h"
#include "neuron/tests/dialogTestSupport.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// Tests each dialog as a user would work it: steps() takes the actions first, and the blocking run
// call that follows carries them out while the dialog is up. What one step types is checked in a
// later one, after the dialog has taken the text in. Every list of steps ends by pressing button
// 1, for which the run reports success, or button 2, for which it reports a cancel; without that
// the run would not come back. Controls are found by dialog name and tag.
void setUp()
{
    nstest::setUpDialogs();
}

using nstest::dialog;
using nstest::steps;
using nstest::tagged;

std::string text(const char* name, int tag)
{
    return nstest::dialogText(name, tag);
}

void type(const char* name, int tag, const char* what)
{
    nstest::typeInto(name, tag, what);
}

void click(const char* name, int tag)
{
    nstest::press(name, tag);
}

} // namespace

TEST(ImageDialogs, BrightnessAndContrastClampTheTextAndFollowTheSliders)
{
    setUp();
    const char* n = "BRIGHTNESS_CONTRAST";
    // The 7s are neither a result nor a reset value of this dialog, so an output left unwritten
    // would show.
    nsdouble brightness = 7, contrast = 7;
    steps({[&] { type(n, 1126, "150"); },
           [&] {
               EXPECT_EQ(text(n, 1126), "100");
               // The slider counts from 0 while the text is centred on 0: text 100 stands at
               // position 200, and position 50 reads as 50 - 100 = -50 in the contrast text.
               EXPECT_EQ(tagged<QSlider>(n, 1151)->value(), 200);
               tagged<QSlider>(n, 1152)->setValue(50);  // the contrast slider moved by hand
           },
           [&] {
               EXPECT_EQ(text(n, 1153), "-50");
               click(n, 1);
           }});
    EXPECT_EQ(brightness_contrast_dialog_run(nullptr, &brightness, &contrast), 1);
    // The two texts are not scaled alike: 100 in the brightness field comes back as 0.5, and -50
    // in the contrast field as -0.5.
    EXPECT_DOUBLE_EQ(brightness, 0.5);
    EXPECT_DOUBLE_EQ(contrast, -0.5);

    steps({[&] { type(n, 1153, "-30"); }, [&] { click(n, 2); }});
    EXPECT_EQ(brightness_contrast_dialog_run(nullptr, &brightness, &contrast), 0);
    // A cancelled run writes 0 to both outputs, replacing the 0.5 and -0.5 of the run before as
    // well as dropping the typed -30.
    EXPECT_EQ(brightness, 0.0);
    EXPECT_EQ(contrast, 0.0);
}

TEST(ImageDialogs, DynamicRangeComesBackInOrder)
{
    setUp();
    const char* n = "DYNAMIC_RANGE";
    nsfloat minimum = -1, maximum = -1;
    steps({[&] { type(n, 1154, "200"); },
           [&] {
               EXPECT_EQ(tagged<QSlider>(n, 1155)->value(), 200);
               type(n, 1156, "300");
           },
           [&] {
               EXPECT_EQ(text(n, 1156), "255");
               tagged<QSlider>(n, 1157)->setValue(10);
           },
           [&] {
               EXPECT_EQ(text(n, 1156), "10");
               click(n, 1);
           }});
    EXPECT_EQ(dynamic_range_dialog_run(nullptr, &minimum, &maximum), 1);
    // The field for the minimum held 200 and the one for the maximum ended at 10; OK hands them
    // back swapped, so callers get minimum <= maximum here.
    EXPECT_EQ(minimum, 10.0f);
    EXPECT_EQ(maximum, 200.0f);

    steps({[&] { type(n, 1154, "20"); }, [&] { click(n, 2); }});
    EXPECT_EQ(dynamic_range_dialog_run(nullptr, &minimum, &maximum), 0);
    // Cancel gives the full range 0 to 255, not the 10 and 200 accepted earlier.
    EXPECT_EQ(minimum, 0.0f);
    EXPECT_EQ(maximum, 255.0f);
}

TEST(ImageDialogs, SubsampleSizesPercentagesAndLinks)
{
    setUp();
    const char* n = "SUBSAMPLE";
    NsImage image;
    ns_image_construct(&image);
    ASSERT_EQ(ns_image_create(&image, NS_PIXEL_LUM_U16, 512, 256, 10, 1), 0u);
    nsdouble p[3] = {0, 0, 0};
    // Unlinked: each field acts on its own axis; sizes above the image's are
    // cut back and percentages above 100 too.
    steps({[&] {
               EXPECT_EQ(text(n, 1007), "512");
               EXPECT_EQ(text(n, 1010), "512");
               EXPECT_EQ(text(n, 1011), "100.00");
               // 512 x 256 x 10 pixels of two bytes are 2,621,440 bytes, and divided by 1024 twice
               // that is 2.5 MB.
               EXPECT_EQ(text(n, 1016), "2.5 MB (2,621,440)");
               EXPECT_TRUE(tagged<QCheckBox>(n, 1020)->isEnabled());
               // isVisibleTo() asks whether the link mark would show within its dialog, whatever
               // the state of the dialog itself.
               EXPECT_FALSE(tagged<QWidget>(n, 1021)->isVisibleTo(dialog(n)));
               type(n, 1010, "600");
           },
           [&] {
               EXPECT_EQ(text(n, 1010), "512");
               type(n, 1012, "64");
           },
           [&] {
               // The height of 64 out of 256 is 25 percent; the width's percentage must not move
               // with it.
               EXPECT_EQ(text(n, 1013), "25.00");
               EXPECT_EQ(text(n, 1011), "100.00");
               type(n, 1015, "150");
           },
           [&] {
               EXPECT_EQ(text(n, 1015), "100.00");
               type(n, 1015, "50");
           },
           [&] {
               EXPECT_EQ(text(n, 1014), "5");
               // The result is now 512 x 64 x 5 pixels of two bytes, 327,680 bytes or 320 KB.
               EXPECT_EQ(text(n, 1017), "320.0 KB (327,680)");
               click(n, 1);
           }});
    EXPECT_TRUE(subsample_dialog_run(nullptr, &image, p));
    EXPECT_DOUBLE_EQ(p[0], 100);
    EXPECT_DOUBLE_EQ(p[1], 25);
    EXPECT_DOUBLE_EQ(p[2], 50);

    // All axes linked: a new width of 256 halves every axis; the x-y box is
    // disabled meanwhile. The link is remembered after OK.
    steps({[&] { click(n, 1022); },
           [&] {
               EXPECT_FALSE(tagged<QCheckBox>(n, 1020)->isEnabled());
               EXPECT_TRUE(tagged<QWidget>(n, 1023)->isVisibleTo(dialog(n)));
               type(n, 1010, "256");
           },
           [&] {
               EXPECT_EQ(text(n, 1011), "50.00");
               EXPECT_EQ(text(n, 1013), "50.00");
               EXPECT_EQ(text(n, 1015), "50.00");
               EXPECT_EQ(text(n, 1012), "128");
               click(n, 1);
           }});
    EXPECT_TRUE(subsample_dialog_run(nullptr, &image, p));
    EXPECT_DOUBLE_EQ(p[0], 50);
    EXPECT_DOUBLE_EQ(p[1], 50);
    EXPECT_DOUBLE_EQ(p[2], 50);

    // Still linked on the next use; x-y linked alone spreads over x and y only.
    // Cancel leaves -1 and forgets the change of the links.
    steps({[&] {
               EXPECT_TRUE(tagged<QCheckBox>(n, 1022)->isChecked());
               // Unticking the link of all axes has to come in a step before the x-y box is
               // clicked, since that box is disabled while all axes are linked.
               click(n, 1022);
           },
           [&] { click(n, 1020); },
           [&] {
               type(n, 1013, "10");
           },
           [&] {
               // The 10 was typed for y and has reached x, while z stays at its full 100.
               EXPECT_EQ(text(n, 1011), "10.00");
               EXPECT_EQ(text(n, 1015), "100.00");
               click(n, 2);
           }});
    EXPECT_FALSE(subsample_dialog_run(nullptr, &image, p));
    EXPECT_EQ(p[0], -1);
    EXPECT_EQ(p[1], -1);
    EXPECT_EQ(p[2], -1);
    steps({[&] {
               EXPECT_TRUE(tagged<QCheckBox>(n, 1022)->isChecked());
               EXPECT_FALSE(tagged<QCheckBox>(n, 1020)->isChecked());
               // Accepted with OK, this leaves no axis linked for a later use of the dialog, the
               // state in which the first run of this test expects to find it.
               click(n, 1022);
           },
           [&] { click(n, 1); }});
    EXPECT_TRUE(subsample_dialog_run(nullptr, &image, p));
    ns_image_destruct(&image);
}
