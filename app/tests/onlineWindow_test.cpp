// The on-line window as the program makes it: with its stimulator, the window
// opened and shown builds the stimulator's outputs, and a sweep runs on the
// simulated board with the outputs built again for it.
#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "acquisition/Stimulator.h"
#include "ad/AdOnline.h"
#include "ad/AdOnlineSettings.h"
#include "devices/SimulatedAdBoard.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "layout/LayoutWindow.h"
#include "layout/LayoutWindowController.h"
#include "foundation/wincNS.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

// The windows on Qt and the on-line window's stimulator as the program makes them.
void installProgramStimulator()
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    AdOnline::makeStimulator() = [](AdOnlineStimulusOwner& owner) -> std::unique_ptr<AdOnlineStimulus> {
        return std::make_unique<Stimulator>(&owner);
    };
}

// The on-line window shown, with its stimulator's window loaded (hidden): that
// window's widget, none when either window is missing.
QWidget* showOnlineWindowWithStimulator(AdOnline& w, Stimulator*& stim)
{
    stim = dynamic_cast<Stimulator*>(w.stimulator());
    if (!stim || w.openOnlineWindow() != 0)
        return nullptr;
    w.setVisible(true);
    if (stim->openStimulatorWindow() != 0)
        return nullptr;
    auto* c = dynamic_cast<wincNS*>(stim->controller());
    return c ? c->widget() : nullptr;
}

TEST(OnlineWindowWithStimulator, ShowingBuildsTheOutputsAndASweepRuns)
{
    installProgramStimulator();
    SimulatedAdBoard board;
    {
        AdOnline w(&board);
        auto* stim = dynamic_cast<Stimulator*>(w.stimulator());
        ASSERT_NE(stim, nullptr);
        stim->setChannelEnabled(false, 0, true);
        stim->setChannelText(false, 0, "0.05,100");
        ASSERT_EQ(w.openOnlineWindow(), 0);
        w.setVisible(true);
        kv::qt::testing::pumpEvents();
        EXPECT_FALSE(w.hasNoData());
        EXPECT_FALSE(stim->hasNoData()) << "the outputs were built for the shown window";
        EXPECT_GE(stim->channelCount, 1);
        EXPECT_EQ(w.startSweep(true, nullptr, true), 0);
        EXPECT_TRUE(w.sweep().sweepArrived());
        EXPECT_EQ(w.finishSweep(true), 0);
        EXPECT_FALSE(w.acquiring());
        w.setVisible(false);
    }
    AdOnline::makeStimulator() = nullptr;
}

// The stimulator's window beside the on-line window: listed in bold in the
// Window menu, typing a text enables apply without changing the outputs,
// Return applies it, a failing text shows its marker, the traces are drawn
// (a digital output among them) and closing only hides the window.
TEST(OnlineWindowWithStimulator, TheStimulatorWindowEditsAppliesAndDrawsTheOutputs)
{
    installProgramStimulator();
    SimulatedAdBoard board;
    {
        AdOnline w(&board);
        Stimulator* stim = nullptr;
        QWidget* top = showOnlineWindowWithStimulator(w, stim);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(stim->window()->title(), "stimulator");

        messageT entry;
        entry.code = 30065;
        EXPECT_EQ(stim->message(&entry), 0);
        EXPECT_TRUE(entry.object.get("isBold").boolValue());

        stim->setVisible(true);
        ASSERT_TRUE(kv::qt::testing::showAndWait(top));
        auto* text = qobject_cast<QLineEdit*>(wincNS::childWithTag(top, 66));
        auto* apply = qobject_cast<QPushButton*>(wincNS::childWithTag(top, Stimulator::tagApply));
        auto* marker = wincNS::childWithTag(top, 81);
        ASSERT_TRUE(text && apply && marker);
        EXPECT_EQ(text->text().toStdString(), "0,30;.5*sin(.1m),120;0");
        stim->apply();
        EXPECT_FALSE(apply->isEnabled());
        const std::vector<std::int16_t> before(stim->rawChannel(0), stim->rawChannel(0) + stim->points);

        // Typing inside the text keeps the caret where it is.
        text->setFocus();
        text->setCursorPosition(2);
        QTest::keyClicks(text, "5");
        EXPECT_EQ(text->text().toStdString(), "0,530;.5*sin(.1m),120;0");
        EXPECT_EQ(stim->analog[0].unit.cmdStr, "0,530;.5*sin(.1m),120;0");
        EXPECT_TRUE(apply->isEnabled());
        EXPECT_EQ(std::vector<std::int16_t>(stim->rawChannel(0), stim->rawChannel(0) + stim->points), before)
            << "editing alone leaves the outputs";

        QTest::keyClick(text, Qt::Key_Return);
        EXPECT_FALSE(stim->changed);
        EXPECT_FALSE(apply->isEnabled());
        EXPECT_EQ(stim->rawChannel(0)[3000], 0) << "the new text holds 0 for 530 ms";

        // A text that fails shows its marker; the others go on.
        text->selectAll();
        QTest::keyClicks(text, "1e3");
        QTest::keyClick(text, Qt::Key_Return);
        EXPECT_EQ(stim->analog[0].status, 264);
        EXPECT_FALSE(marker->isHidden());

        // A digital output joins the traces on its shared display channel.
        auto* ttl = qobject_cast<QCheckBox*>(wincNS::childWithTag(top, 73));
        ASSERT_NE(ttl, nullptr);
        stim->setChannelText(true, 0, "0,10;1,20;0");
        ttl->click();
        EXPECT_TRUE(stim->digital[0].unit.useSw);
        ASSERT_EQ(stim->channelCount, 4);  // three analog outputs, the digital display channel
        stim->renderSweepBitmap(400, 200, false);
        const kv::Color k = AdDialog::channelColor(3);
        bool digitalDrawn = false;
        for (int y = 0; y < 200 && !digitalDrawn; ++y)
            for (int x = 0; x < 400 && !digitalDrawn; ++x) {
                const std::uint8_t* p = stim->sweepBitmap.rgba.data() + (std::size_t(y) * 400 + x) * 4;
                digitalDrawn = std::abs(p[0] - int(k.red * 255)) < 40 && std::abs(p[1] - int(k.green * 255)) < 40 &&
                               std::abs(p[2] - int(k.blue * 255)) < 40;
            }
        EXPECT_TRUE(digitalDrawn) << "the digital output is drawn in its display channel's colour";

        // The second digital output is dashed (2 on, 1 off): its high level has gaps all along.
        stim->setChannelEnabled(true, 0, false);
        stim->setChannelText(true, 1, "0,1;1,1");
        stim->setChannelEnabled(true, 1, true);
        stim->renderSweepBitmap(400, 200, false);
        int mostDrawn = 0, gapsThere = 0;
        for (int y = 0; y < 200; ++y) {
            int drawn = 0, gaps = 0;
            for (int x = 0; x < 400; ++x) {
                const std::uint8_t* p = stim->sweepBitmap.rgba.data() + (std::size_t(y) * 400 + x) * 4;
                const bool ink = std::abs(p[0] - int(k.red * 255)) < 40 && std::abs(p[1] - int(k.green * 255)) < 40 &&
                                 std::abs(p[2] - int(k.blue * 255)) < 40;
                gaps += !ink && x > 0 && std::abs(p[-4] - int(k.red * 255)) < 40 &&
                        std::abs(p[-3] - int(k.green * 255)) < 40 && std::abs(p[-2] - int(k.blue * 255)) < 40;
                drawn += ink;
            }
            if (drawn > mostDrawn)
                mostDrawn = drawn, gapsThere = gaps;
        }
        EXPECT_GT(mostDrawn, 100);
        EXPECT_GT(gapsThere, mostDrawn / 4) << "drawn dashed, not solid";

        stim->requestClose();
        EXPECT_FALSE(top->isVisible());
        EXPECT_TRUE(stim->hasController()) << "closing only hides the window";
        w.setVisible(false);
    }
    AdOnline::makeStimulator() = nullptr;
}

TEST(OnlineWindowToLayout, PrintToLayoutRunsItsCountOfSweepsEachIntoTheFrontLayout)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    LayoutWindowController::alertForTests = [](const std::string&) { return 1000L; };
    struct Reset {
        ~Reset() { LayoutWindowController::alertForTests = nullptr; }
    } reset;
    kv::qt::testing::NewWindowsClosed openedHere;
    SimulatedAdBoard board;
    AdOnline w(&board);
    ASSERT_EQ(w.openOnlineWindow(), 0);
    w.setVisible(true);
    kv::qt::testing::pumpEvents();
    LayoutWindowT* layout = frontLayoutWindow();
    ASSERT_NE(layout, nullptr);
    auto pictures = [&] {
        std::size_t n = 0;
        for (const LayoutElementRef& e : layout->document->elements)
            n += dynamic_cast<LayoutElementFile*>(e.get()) != nullptr;
        return n;
    };
    const std::size_t before = pictures();
    w.layoutRepeatCount = 2;
    const int begun = board.beginCount.load();
    ASSERT_TRUE(w.doCommand(43));
    EXPECT_EQ(board.beginCount.load() - begun, 2) << "a sweep for each picture";
    EXPECT_EQ(pictures(), before + 2);
    EXPECT_FALSE(w.acquiring());
    w.setVisible(false);
}

TEST(OnlineWindowWithStimulator, EachSavedSweepCarriesItsStimulusAndNumberInItsComment)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    AdOnline::makeStimulator() = [](AdOnlineStimulusOwner& owner) -> std::unique_ptr<AdOnlineStimulus> {
        return std::make_unique<Stimulator>(&owner);
    };
    struct Reset {
        ~Reset() { AdOnline::makeStimulator() = nullptr; }
    } reset;
    SimulatedAdBoard board;
    AdOnline w(&board);
    const std::string path = kdtest::testPath("stimulated.dta");
    std::remove(path.c_str());
    w.setFilePath(path);
    auto* stim = dynamic_cast<Stimulator*>(w.stimulator());
    ASSERT_NE(stim, nullptr);
    // Analog output 0 and digital output 1 on, the others off.
    for (int i = 0; i < 4; ++i) {
        stim->setChannelEnabled(false, i, i == 0);
        stim->setChannelEnabled(true, i, i == 1);
    }
    stim->setChannelText(false, 0, "0.05,100");
    stim->setChannelText(true, 1, "0.02,1");
    ASSERT_EQ(w.openOnlineWindow(), 0);
    w.setVisible(true);
    kv::qt::testing::pumpEvents();
    w.stimulusComment = true;
    w.repeatUnlimited = false;
    w.repeatCount = 2;
    w.intervalFormula = "0";
    kv::host::dialogHost()->setState(w.contentView()->viewWithTag(2009), 1);
    ASSERT_TRUE(w.doCommand(2009));
    w.autoSave = true;
    for (int tick = 0; tick < 50 && w.autoTrigger; ++tick)
        w.idle();
    ASSERT_FALSE(w.autoTrigger) << "two sweeps and the run ends";
    ElOp file;
    file.setFilePath(path);
    std::vector<ElOp::PacketDescription> saved;
    ASSERT_EQ(file.listPackets(saved), 0);
    ASSERT_EQ(saved.size(), 2u);
    auto endsWith = [](const std::string& s, const std::string& end) {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    };
    EXPECT_TRUE(endsWith(saved[0].text, "DA0:\"0.05,100\" TTL1:\"0.02,1\" ")) << saved[0].text;
    EXPECT_TRUE(endsWith(saved[1].text, "DA0:\"0.05,100\" TTL1:\"0.02,1\" #2")) << saved[1].text;
    w.setVisible(false);
}

// The stimulator window's record texts follow each generation: its duration and
// sampling interval are the on-line record's, and the whole-record button
// offers the sweep just built when the shown range is another.
TEST(OnlineWindowWithStimulator, TheRecordTextsFollowTheBuiltOutputs)
{
    installProgramStimulator();
    SimulatedAdBoard board;
    {
        AdOnline w(&board);
        Stimulator* stim = nullptr;
        QWidget* top = showOnlineWindowWithStimulator(w, stim);
        ASSERT_NE(top, nullptr);
        // Built again after the on-line sampling changed.
        ASSERT_EQ(w.setDivider(w.divider * 2), 0);
        ASSERT_EQ(stim->generate(-1), 0);
        EXPECT_EQ(stim->divider, w.divider);
        auto* durationText = qobject_cast<QLabel*>(wincNS::childWithTag(top, 63));
        ASSERT_NE(durationText, nullptr);
        EXPECT_EQ(durationText->text().toStdString(),
                  stringf("duration %4.2f[sec]  interval%7.3f [msec]", stim->duration, w.samplingInterval() * 1000));
        QWidget* whole = wincNS::childWithTag(top, 50);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole->isEnabled(), stim->shownFrom != 0 || stim->shownTo != stim->duration);
    }
    AdOnline::makeStimulator() = nullptr;
}

// Pumps events until the stimulator window's content stands at (x, y), within
// `acrossSlack` across and one point down (a generous limit, for a loaded
// machine); whether it got there.
bool stimulatorWindowAt(Stimulator& stim, double x, double y, double acrossSlack)
{
    return kv::qt::testing::pumpUntil(
        [&] {
            rectT<double> frame;
            bool shown = false;
            return stim.windowFrame(frame, shown) && std::abs(frame.o.x - x) <= acrossSlack &&
                   std::abs(frame.o.y - y) <= 1;
        },
        30000);
}

// The stimulator window's place and whether it shows travel with the on-line
// settings, and a window that reads them goes back to that place.
TEST(OnlineWindowWithStimulator, TheStimulatorWindowKeepsItsPlaceInTheSettings)
{
    installProgramStimulator();
    SimulatedAdBoard board;
    {
        std::vector<std::uint8_t> header(kAdOnlineHeaderSize), settings(kAdOnlineSettingsSize);
        {
            AdOnline a(&board);
            auto* stim = dynamic_cast<Stimulator*>(a.stimulator());
            ASSERT_EQ(a.openOnlineWindow(), 0);
            ASSERT_EQ(stim->openStimulatorWindow(), 0);
            stim->placeWindow(rectT<double>(320, 210, 0, 0));
            stim->setVisible(true);
            // The window is placed again once its frame is known, some time
            // after it shows: wait for that place.
            EXPECT_TRUE(stimulatorWindowAt(*stim, 320, 210, 1));
            a.settingsToRecord(header.data(), settings.data());
            EXPECT_NEAR(a.stimulatorFrame.o.x, 320, 1);
            EXPECT_NEAR(a.stimulatorFrame.o.y, 210, 1);
            EXPECT_TRUE(a.stimulatorShown);
            stim->setVisible(false);
        }
        AdOnline b(&board);
        auto* stim = dynamic_cast<Stimulator*>(b.stimulator());
        ASSERT_EQ(b.openOnlineWindow(), 0);
        ASSERT_EQ(stim->openStimulatorWindow(), 0);
        ASSERT_EQ(b.settingsFromRecord(header.data(), settings.data(), false), 0);
        EXPECT_TRUE(b.stimulatorShown);
        stim->setVisible(true);
        EXPECT_TRUE(stimulatorWindowAt(*stim, 320, 210, 4));
        rectT<double> frame;
        bool shown = false;
        ASSERT_TRUE(stim->windowFrame(frame, shown));
        // Across, the window frame's left border may come in between (the
        // framework places the frame's edge where it measures the content's).
        EXPECT_NEAR(frame.o.x, 320, 4);
        EXPECT_NEAR(frame.o.y, 210, 1);
        stim->setVisible(false);
    }
    AdOnline::makeStimulator() = nullptr;
}

// The x, y, z fields take a number by dragging, in the last decimal place
// written, and keep a formula as typed; the preview number drags in whole
// sweeps from 0 up and rebuilds the outputs for each.
TEST(OnlineWindowWithStimulator, ParameterAndPreviewFieldsTakeNumbersByDragging)
{
    installProgramStimulator();
    SimulatedAdBoard board;
    {
        AdOnline w(&board);
        Stimulator* stim = nullptr;
        QWidget* top = showOnlineWindowWithStimulator(w, stim);
        ASSERT_NE(top, nullptr);
        stim->setVisible(true);
        ASSERT_TRUE(kv::qt::testing::showAndWait(top));
        auto* y = dynamic_cast<SlideTextEditNS*>(wincNS::childWithTag(top, 94));
        auto* x = dynamic_cast<SlideTextEditNS*>(wincNS::childWithTag(top, 92));
        auto* preview = dynamic_cast<SlideTextEditNS*>(wincNS::childWithTag(top, Stimulator::tagPreview));
        auto* apply = qobject_cast<QPushButton*>(wincNS::childWithTag(top, Stimulator::tagApply));
        ASSERT_TRUE(x && y && preview && apply);
        stim->apply();
        ASSERT_FALSE(apply->isEnabled());
        auto drag = [](SlideTextEditNS* f, double dy) {
            f->slideMouseDown({20, 10});
            f->slideMouseDragged({20, dy < 0 ? dy : f->height() + dy});
            f->slideMouseUp();
        };

        drag(y, -3);  // two steps up from 0.12
        EXPECT_EQ(y->stringValue(), "0.14");
        EXPECT_EQ(stim->paramText[1], "0.14");
        EXPECT_TRUE(apply->isEnabled()) << "a dragged value waits for apply like a typed one";

        x->selectAll();
        QTest::keyClicks(x, "2*y");
        EXPECT_EQ(stim->paramText[0], "2*y");
        drag(x, -6);
        EXPECT_EQ(x->stringValue(), "2*y") << "a formula is never replaced by a number";
        EXPECT_EQ(stim->paramText[0], "2*y");

        drag(preview, -3);
        EXPECT_EQ(stim->previewSweep, 2);
        EXPECT_EQ(preview->stringValue(), "2");
        drag(preview, 9);  // four steps down stop at sweep 0
        EXPECT_EQ(stim->previewSweep, 0);
        EXPECT_EQ(preview->stringValue(), "0");
        // A typed number counts when its edit ends, so typing is never overwritten.
        preview->setFocus();
        preview->selectAll();
        QTest::keyClicks(preview, "12");
        EXPECT_EQ(stim->previewSweep, 0);
        QTest::keyClick(preview, Qt::Key_Return);
        EXPECT_EQ(stim->previewSweep, 12);
        preview->selectAll();
        QTest::keyClicks(preview, "-");
        EXPECT_EQ(preview->stringValue(), "-");
        EXPECT_EQ(stim->previewSweep, 12);
        stim->setVisible(false);
        w.setVisible(false);
    }
    AdOnline::makeStimulator() = nullptr;
}

}  // namespace
