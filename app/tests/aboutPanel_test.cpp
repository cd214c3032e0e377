// The about panel: its texts, the timed close of the launch panel and the click
// that closes the About menu's panel.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "app/aboutPanel.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/dialogHost.h"
#include "platform/host.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/status.h"

namespace qtt = kv::qt::testing;
using namespace kv::about;

namespace {

struct AboutPanel : ::testing::Test {
    void SetUp() override
    {
        qtt::host();
        kv::qt::installDialogHost();
        wincNS::installAsDefaultController();
    }
    void TearDown() override
    {
        stopAboutDialog();
        setOnlineFlags(true, kStatusError);
    }
    static QWidget* panelWidget()
    {
        windowT* w = aboutWindow();
        auto* c = w ? dynamic_cast<wincNS*>(w->nsWindowController) : nullptr;
        return c ? c->widget() : nullptr;
    }
    static kv::host::View* item(long tag) { return aboutWindow()->contentView()->viewWithTag(tag); }
};

}  // namespace

TEST_F(AboutPanel, TextsSayOffLineHereAndNameTheDevicesOnLine)
{
    // This system: support present, the hardware answering an error.
    setOnlineFlags(true, kStatusError);
    EXPECT_FALSE(isOnlineMode());
    EXPECT_EQ(versionText(), "version 11/16/2026");
    EXPECT_EQ(deviceText(), "\n\roff-line only");

    setOnlineFlags(true, 0);
    EXPECT_TRUE(isOnlineMode());
    setDeviceNames({[] { return std::string("ORCA-Flash"); }, [] { return std::string("Lambda 10-3"); }});
    EXPECT_EQ(deviceText(), "\nORCA-Flash\nLambda 10-3");
    setDeviceNames({[] { return std::string(); }, [] { return std::string("Lambda 10-3"); }});
    EXPECT_EQ(deviceText(), "\nLambda 10-3");
    setOnlineFlags(false, 0);
    EXPECT_FALSE(isOnlineMode());
    setDeviceNames({});
}

TEST_F(AboutPanel, TheLaunchPanelClosesOnItsTimerWithoutItsButton)
{
    showAboutDialog(0.05);
    windowT* first = aboutWindow();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(panelWidget(), nullptr);
    EXPECT_TRUE(item(3)->isHidden());
        EXPECT_EQ(kv::host::dialogHost()->stringValue(item(1)), "version 11/16/2026");
    // The carriage return breaks the line: no stray character shows.
    EXPECT_EQ(kv::host::dialogHost()->stringValue(item(2)), "\n\noff-line only");
    // A second show keeps the panel shown and re-arms the timer.
    showAboutDialog(0.05);
    EXPECT_EQ(aboutWindow(), first);
    QPointer<QWidget> widget = panelWidget();
    EXPECT_TRUE(qtt::pumpUntil([] { return aboutWindow() == nullptr; }));
    qtt::pumpEvents();
    EXPECT_TRUE(widget.isNull());
}

TEST_F(AboutPanel, AMousePressAnywhereClosesTheMenuPanel)
{
    openAboutPanel();
    ASSERT_NE(aboutWindow(), nullptr);
    EXPECT_FALSE(item(3)->isHidden());
    qtt::pumpEvents(20);
    EXPECT_NE(aboutWindow(), nullptr);  // nothing but a press closes it

    QWidget other;
    other.resize(50, 50);
    ASSERT_TRUE(qtt::showAndWait(&other));
    QTest::mousePress(&other, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(qtt::pumpUntil([] { return aboutWindow() == nullptr; }));
    // Closed by other means, the panel leaves later presses alone.
    openAboutPanel();
    stopAboutDialog();
    openAboutPanel();
    ASSERT_NE(aboutWindow(), nullptr);
    QTest::mousePress(&other, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(qtt::pumpUntil([] { return aboutWindow() == nullptr; }));
}

// The panel's close button closes it.
TEST_F(AboutPanel, ItsCloseButtonClosesThePanel)
{
    openAboutPanel();
    ASSERT_NE(panelWidget(), nullptr);
    QPointer<QWidget> widget = panelWidget();
    widget->close();
    EXPECT_TRUE(qtt::pumpUntil([] { return aboutWindow() == nullptr; }));
    qtt::pumpEvents();
    EXPECT_TRUE(widget.isNull() || !widget->isVisible());
}
