// The record window's tools: the mask over a threshold, the extraction of a
// copy, a section or a resampling, sound playback of the shown range, the
// note line and the peak log with kinetics.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cmath>

#include "ad/AdDialogOffline.h"
#include "ad/AdSound.h"
#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "recordFixture.h"

namespace {

using adtest::record;
using adtest::samplesOf;
using Segments = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(Mask, HitsAreMarkedWithTheirTailAndOldSegmentsStay)
{
    // 30 samples of 0 with hits at 15 and 16 (above 100), tail 3.
    std::vector<std::int16_t> s(30, 0);
    s[15] = s[16] = 200;
    EXPECT_EQ(AdDialog::maskedSegments(s.data(), 30, 100, true, 3, {}), (Segments{{0, 2}, {15, 19}}));
    // Below the threshold instead: every sample but the hits, and their tails.
    EXPECT_EQ(AdDialog::maskedSegments(s.data(), 30, 100, false, 3, {}), (Segments{{0, 29}}));
    // A second application keeps the first's segments.
    EXPECT_EQ(AdDialog::maskedSegments(s.data(), 30, 100, true, 3, {{0, 3}, {22, 25}}),
              (Segments{{0, 3}, {15, 19}, {22, 25}}));
    // A tail of 1 ms at 0.1 ms per sample marks the first 10 samples however low they are.
    auto r = record(1, {std::vector<std::int16_t>(50, -1000)});
    ASSERT_TRUE(r->applyMask(0, true, 1e6, 1));
    EXPECT_EQ(r->excludedIntervals, (Segments{{0, 9}}));
    EXPECT_FALSE(r->applyMask(3, true, 0, 1));
    EXPECT_EQ(r->excludedIntervals, (Segments{{0, 9}}));
}

// The mask dialog's channel pop-up names the channels from "ch1" on: it shows
// the remembered channel, and the channel chosen there is the one masked.
TEST(Mask, TheDialogMasksTheChannelChosenInItsPopUp)
{
    adtest::PrefScope prefs;
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    wincNS::installAsDefaultController();
    std::vector<std::int16_t> quiet(50, 0), hit(50, 0);
    hit[20] = 500;
    auto r = record(1, {quiet, hit});
    auto control = [](int tag) -> QWidget* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "mask")
                for (QWidget* c : w->findChildren<QWidget*>())
                    if (c->property("tag").toInt() == tag)
                        return c;
        return nullptr;
    };
    int shown = -2;
    QTimer::singleShot(50, [&] {
        auto* channel = qobject_cast<QComboBox*>(control(3));
        ASSERT_TRUE(channel);
        shown = channel->currentIndex();
        channel->setCurrentIndex(1);  // "ch2"
        qobject_cast<QLineEdit*>(control(7))->setText("100");
        qobject_cast<QLineEdit*>(control(8))->setText("0");
        qobject_cast<QPushButton*>(control(4))->click();  // apply
        QTimer::singleShot(50, [&] { qobject_cast<QPushButton*>(control(1))->click(); });
    });
    EXPECT_EQ(r->runMaskDialog(), 0);
    EXPECT_EQ(shown, 0) << "the remembered channel 0 is \"ch1\"";
    EXPECT_EQ(r->excludedIntervals, (Segments{{20, 20}}));
    EXPECT_EQ(Pref("AdDialogMaskChan", 0).intValue(-1), 1);
}

kv::Value extraction(bool cut, bool extract, double from, double to, double interval, double average)
{
    using E = kv::Entry;
    return kv::Value::dictionaryOf({E{"isCut", cut}, E{"isExtract", extract}, E{"cutFromSec", from},
                                    E{"cutToSec", to}, E{"intervalSec", interval}, E{"averageDurSec", average}});
}

TEST(Extraction, CopiesSectionsAndResamplingsIntoNewOfflineWindows)
{
    // 100 samples at 0.1 ms: 10 ms; sample i is i.
    std::vector<std::int16_t> ramp(100);
    for (int i = 0; i < 100; ++i)
        ramp[std::size_t(i)] = std::int16_t(i);
    auto r = record(9, {ramp});
    const double D = r->duration;
    struct Case {
        kv::Value settings;
        std::vector<std::int16_t> want;
    };
    std::vector<std::int16_t> tail(ramp.begin() + 50, ramp.end());
    // Windows of 10 samples every 2 ms from 0: means 4.5 -> 4, 24, 44, 64, 84; the window at 10 ms would pass the end.
    const std::vector<Case> cases = {
        {extraction(false, false, 0, 0, 0, 0), ramp},
        {extraction(true, false, 0, D, 0, 0), ramp},
        {extraction(true, false, 0.005, 1, 0, 0), tail},
        {extraction(false, true, 0, 0, 0.002, 0.001), {4, 24, 44, 64, 84}},
        {extraction(false, true, 0, 0, 0.002, 0.00001), {0, 0, 0, 0, 0}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        int st = -1;
        std::unique_ptr<AdDialogOffline> w(r->extractedRecord(cases[i].settings, st));
        ASSERT_EQ(st, 0) << i;
        ASSERT_TRUE(w) << i;
        EXPECT_TRUE(w->deleteOnClose && w->isListed);
        EXPECT_TRUE(w->databuf_valid);
        EXPECT_EQ(samplesOf(*w, 0), cases[i].want) << i;
        w->deleteOnClose = false;
    }
    // An empty range, or an interval that does not advance, makes nothing.
    for (const kv::Value& bad : {extraction(true, false, 0.004, 0.004, 0, 0), extraction(false, true, 0, 0, 0, 0.001),
                                 extraction(false, true, 0, 0, -1, 0.001)}) {
        int st = 0;
        EXPECT_EQ(r->extractedRecord(bad, st), nullptr);
        EXPECT_EQ(st, 256);
    }
}

TEST(Extraction, SamplingIntervalTicksFollowTheBoard)
{
    AdConv r(7);
    r.divider = 100;
    r.setDuration(1);
    EXPECT_EQ(setSamplingIntervalTicks(r, 100000), 0);  // 1 ms
    EXPECT_EQ(r.divider, 1000);
    EXPECT_EQ(r.pointsPerChannel(), 1000);
    AdConv pcn(0);
    EXPECT_EQ(setSamplingIntervalTicks(pcn, 100000), 256);
}

// An output that keeps what it is given.
struct RecordingOut : AudioOut {
    static inline std::vector<std::int64_t> sizes;
    static inline std::vector<std::int16_t> frames;
    static inline int channels = 0;
    int open(const Format& f) override
    {
        channels = f.channels;
        sizes.clear();
        frames.clear();
        return 0;
    }
    int enqueue(const std::int16_t* p, std::int64_t bytes) override
    {
        sizes.push_back(bytes);
        frames.insert(frames.end(), p, p + bytes / 2);
        ++queued;
        return 0;
    }
    void start(std::function<void()> refill) override
    {
        while (queued-- > 0 && running)
            refill();
    }
    void stop(bool) override { running = false; }
    int queued = 0;
    bool running = true;
};

struct Sound : ::testing::Test {
    void SetUp() override
    {
        saved = AudioOut::factory();
        AudioOut::factory() = [] { return std::make_unique<RecordingOut>(); };
    }
    void TearDown() override { AudioOut::factory() = saved; }
    std::function<std::unique_ptr<AudioOut>()> saved;  // the program's own output
};

TEST_F(Sound, BuffersOfLongStereoSoundHold81920Frames)
{
    std::vector<std::int16_t> a(300000, 0), b(300000, 0);
    TraceSoundPlayer p;
    p.prepare({a.data(), b.data()}, 300000, 2, {{}, {}}, 10000);
    bool done = false;
    p.start([&] { done = true; });
    EXPECT_EQ(p.bufferSize, 327680);
    EXPECT_EQ(p.framesPerBuffer, 81920);
    ASSERT_FALSE(RecordingOut::sizes.empty());
    EXPECT_EQ(RecordingOut::sizes.front(), 327680);
    EXPECT_EQ(RecordingOut::frames.size(), 600000u);
    EXPECT_TRUE(done);
    EXPECT_FALSE(p.playing);
    EXPECT_EQ(TraceSoundPlayer::bufferBytes(1000), 16384);
    EXPECT_EQ(TraceSoundPlayer::bufferBytes(20000), 20000);
}

TEST_F(Sound, TheShownRangeMapsOntoTheFullRangeAndIsCopied)
{
    TraceSoundPlayer::Mapping m{-100, 200, -32767, 65534};
    EXPECT_EQ(TraceSoundPlayer::mapped(-100, m), -32767);
    EXPECT_EQ(TraceSoundPlayer::mapped(100, m), 32767);
    EXPECT_EQ(TraceSoundPlayer::mapped(0, m), 0);
    EXPECT_EQ(TraceSoundPlayer::mapped(30000, m), 32767);
    EXPECT_EQ(TraceSoundPlayer::mapped(-30000, m), -32767);
    EXPECT_EQ(TraceSoundPlayer::mapped(5, TraceSoundPlayer::Mapping{0, 0, -32767, 65534}), -32767);

    // Panel 1 shows channel 0 over counts -100 .. 99 (position and span 200); panel 2 is empty: mono.
    std::vector<std::int16_t> s(40, 0);
    s[5] = -100;
    s[6] = 99;
    auto r = record(1, {s});
    r->dispChannel2 = 5;
    r->channels[0].displayMode = 1;
    r->channels[0].displayBottom = -100;
    r->channels[0].displaySpan = 200;
    r->setTimeRange(0, 0.00385);  // samples 0 .. 38
    r->playSound(true);
    ASSERT_TRUE(r->soundPlayer);
    EXPECT_EQ(RecordingOut::channels, 1);
    ASSERT_EQ(RecordingOut::frames.size(), 39u);
    EXPECT_EQ(RecordingOut::frames[5], -32767);
    EXPECT_EQ(RecordingOut::frames[6], 32767);
    // The player keeps its own copy of the played samples.
    std::vector<std::int16_t> src(20, 7);
    TraceSoundPlayer p;
    p.prepare({src.data()}, 20, 1, {TraceSoundPlayer::Mapping{0, 14, 0, 14}}, 1000);
    src.assign(20, 0);
    p.start(nullptr);
    EXPECT_EQ(RecordingOut::frames.front(), 7);
    // Ten samples or fewer play nothing.
    RecordingOut::frames.clear();
    r->setTimeRange(0, 0.00095);
    r->playSound(true);
    EXPECT_TRUE(RecordingOut::frames.empty());
}

TEST(NoteLine, SwitchesChooseTheFieldsAndTheLogFollows)
{
    adtest::PrefScope prefs;
    auto r = record(3, {{0, 0, 0}, {0, 0, 0}});
    r->channels[0].scale = 0.5;
    r->exp_time = 0;
    using E = kv::Entry;
    Pref("ad_noteFormat").setValue(kv::Value::dictionaryOf({E{"dataId", true}, E{"exptime", false},
                                                             E{"channum", true}, E{"freq", true},
                                                             E{"duration", false}, E{"gainInfo", false}}));
    EXPECT_EQ(r->noteText(), "REC0000003\tchan#=2\tfreq=0.100ms\t\n\n\n");
    // A dictionary without switches: everything, gain information too.
    Pref("ad_noteFormat").setValue(kv::Value::dictionary());
    const std::string all = r->noteText();
    EXPECT_NE(all.find("ch[1], gain="), std::string::npos);
    EXPECT_NE(all.find("duration=0.00s\t"), std::string::npos);
}

TEST(PeakLog, ValuesByTypeAndTheKineticsOfAPeak)
{
    adtest::PrefScope prefs;
    // A triangle from 0 up to 100 at sample 10 and back down to 0 at sample 20, then flat.
    std::vector<std::int16_t> s(40, 0);
    for (int i = 0; i <= 10; ++i)
        s[std::size_t(i)] = s[std::size_t(20 - i)] = std::int16_t(10 * i);
    auto r = record(5, {s});
    r->channels[0].scale = 1;
    AdPeak::Peak& p = r->peak(0);
    p.channel = 0;
    p.type = AdPeak::positivePeak;
    p.baseLevel = 0;
    p.peakLevel = 100;
    p.peakIndex = 10;
    using E = kv::Entry;
    Pref("ad_noteFormat").setValue(kv::Value::dictionaryOf({E{"peak", false}, E{"base", true}}));
    Pref("AdPeakKineticsPercentFrom").setValue(10);
    Pref("AdPeakKineticsPercentTo").setValue(90);
    EXPECT_EQ(r->peakLogText(true), "[1]base [mV]\t\n0\t\n");
    // Levels 10 and 90: reached backward at samples 1 and 9, forward at 19 and 11; half at 5 and 15.
    EXPECT_EQ(r->peakKineticsText(0, false, true),
              "1.000000\t0.80\t100.000000\t0.80\t100.000000\t1.80\t1.00");
    const std::string h = r->peakKineticsText(0, true, false);
    EXPECT_EQ(h.rfind("data id\tkinetics [msec]: peak at\tpeak amp\tbase\trise time(10.0\u201490.0%)\tmax slope", 0), 0u)
        << h;
    // A trace that never comes back down cannot give its fall.
    std::vector<std::int16_t> step(40, 100);
    for (int i = 0; i < 10; ++i)
        step[std::size_t(i)] = std::int16_t(10 * i);
    adtest::fill(*r, 5, {step});
    r->channels[0].scale = 1;
    const std::string t = r->peakKineticsText(0, false, true);
    EXPECT_NE(t.find("\tnot determined\tnot determined\tnot determined"), std::string::npos) << t;
    // A count peak writes its count as an integer.
    p.type = AdPeak::eventCount;
    p.peakLevel = 7;
    EXPECT_EQ(r->peakLogText(false), "7\t\n");
    // A peak on a channel the record lacks is left out.
    p.channel = 4;
    EXPECT_EQ(r->peakLogText(true), "\n\n");
}

}  // namespace
