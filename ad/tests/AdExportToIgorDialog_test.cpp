// The export-to-Igor dialog of A/D records on the offscreen host: it shows the
// remembered settings (the new-layout box as stored), hides the rows of absent
// channels, keeps everything on Cancel, and exports the ticked channels.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "ad/AdConv.h"
#include "ad/AdIgor.h"
#include "ad/tests/recordFixture.h"
#include "foundation/messageT.h"
#include "bridges/igor.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// Found afresh on each call, so it gives null before the dialog opens and after it closes. A
// visible top-level widget counts if it has the object name or holds a child check box called
// newLayout.
QWidget* exportDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->objectName() == "DialogAdExportToIgor" || w->findChild<QCheckBox*>("newLayout")))
            return w;
    return nullptr;
}

// Looks a control up by both widget type and its "tag" property. A widget without that property
// reads as tag 0, so only nonzero tags identify a control.
template <class W>
W* tagged(int tag)
{
    QWidget* d = exportDialog();
    if (!d)
        return nullptr;
    for (W* w : d->findChildren<W*>())
        if (w->property("tag").toInt() == tag)
            return w;
    return nullptr;
}

// Queue the action before opening the dialog: the opening call does not return until the dialog
// closes, and the timer fires inside its event loop.
void soon(std::function<void()> act)
{
    QTimer::singleShot(50, std::move(act));
}

// Puts the global settings back when the test ends, also when a failed ASSERT leaves it early.
struct Settings {
    AdExportToIgorSettings kept = adExportToIgorSettings;
    ~Settings() { adExportToIgorSettings = kept; }
};

void twoChannelRecord(AdConv& r)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    wincNS::installAsDefaultController();
    r.divider = 100;
    r.setChannelCount(2);
    r.setPointCount(4);
    ASSERT_EQ(r.allocateData(), 0);
    r.dataIdString("D7", false);
    r.setLoaded(true);
}

} // namespace

TEST(AdExportToIgorDialog, ShowsTheRememberedSettingsAndCancelKeepsThem)
{
    // Must come before the assignments below, since it copies the settings at construction.
    Settings keep;
    adExportToIgorSettings = AdExportToIgorSettings{};
    adExportToIgorSettings.newLayout = true;
    adExportToIgorSettings.layout = true;
    AdConv r(7);
    twoChannelRecord(r);
    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    bool looked = false;
    soon([&] {
        looked = true;
        QCheckBox* newLayout = tagged<QCheckBox>(16);
        ASSERT_TRUE(newLayout);
        EXPECT_TRUE(newLayout->isChecked());  // as stored
        EXPECT_TRUE(newLayout->isEnabled());
        ASSERT_TRUE(tagged<QLineEdit>(10));
        EXPECT_EQ(tagged<QLineEdit>(10)->text().toStdString(), "100.0");  // 0.1 s in ms
        EXPECT_EQ(tagged<QLineEdit>(23)->text().toStdString(), "adD7_1");
        // A channel's controls lie 9 tags after those of the channel before: name fields at 23, 32
        // and 41, check boxes at 22, 31 and 40.
        EXPECT_TRUE(tagged<QLineEdit>(23 + 9)->isVisibleTo(exportDialog()));
        EXPECT_FALSE(tagged<QLineEdit>(23 + 18)->isVisibleTo(exportDialog()));  // no third channel
        EXPECT_FALSE(tagged<QCheckBox>(22 + 18)->isEnabled());
        tagged<QCheckBox>(16)->click();  // the box is cleared, then Cancel
        soon([] { tagged<QPushButton>(2)->click(); });
    });
    // Returns once the queued Cancel click has closed the dialog; 257 is the result for Cancel.
    EXPECT_EQ(runAdExportToIgorDialog(r, 1), 257);
    // The channel is a local whose address was handed over, so it is detached before it goes out
    // of scope.
    igor::setChannel(nullptr);
    EXPECT_TRUE(looked);
    EXPECT_TRUE(adExportToIgorSettings.newLayout);
    EXPECT_TRUE(igorPro.traffic.empty());
}

TEST(AdExportToIgorDialog, ExportsTheTickedChannelsAndRemembersTheChoice)
{
    Settings keep;
    adExportToIgorSettings = AdExportToIgorSettings{};
    adExportToIgorSettings.display = false;
    AdConv r(7);
    twoChannelRecord(r);
    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    soon([&] {
        ASSERT_TRUE(tagged<QCheckBox>(22 + 9));
        tagged<QCheckBox>(22 + 9)->click();  // channel 2 off
        soon([] {
            QLineEdit* name = tagged<QLineEdit>(23);
            ASSERT_TRUE(name);
            // The space is not kept: the wave is expected to arrive as first_wave.
            name->setText("first wave");
            tagged<QPushButton>(1)->click();
        });
    });
    // the record window's Export to Igor opens the dialog
    auto w = adtest::record(1, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    messageT m;
    m.code = 30018;
    EXPECT_EQ(w->message(&m), 0) << lastErrorMessage();
    igor::setChannel(nullptr);
    ASSERT_EQ(igorPro.waves.size(), 1u);
    EXPECT_EQ(igorPro.waves[0].name, "first_wave");
    const std::vector<double> v = igorPro.waves[0].values();  // counts 1..4 times the channel's scale
    ASSERT_EQ(v.size(), 4u);
    // Samples 1 and 4 differ by a factor of 4 under any common scale, so the scale itself need not
    // be known. All zeros would pass too, which the next check rules out.
    EXPECT_DOUBLE_EQ(v[3], 4 * v[0]);
    EXPECT_NE(v[0], 0);
    // Indices count from 0, so channels[1] is the second channel, unticked above.
    EXPECT_EQ(adExportToIgorSettings.channels[1].exportOn, 0);
    EXPECT_EQ(adExportToIgorSettings.channels[0].exportOn, 1);
}
